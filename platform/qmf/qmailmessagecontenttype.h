/*
 * Gives a header field the reading of a media type. The two halves come from the field's content
 * and the rest from its named parameters, with no further state, so an object of this class can be
 * copied to and from a plain header field without losing anything.
 */
#ifndef QMAILMESSAGECONTENTTYPE_H
#define QMAILMESSAGECONTENTTYPE_H

#include "qmailmessageheaderfield.h"

// Content-Type: "type/subtype" with its parameters.
class QMailMessageContentType : public QMailMessageHeaderField
{
public:
    QMailMessageContentType();
    // For example "text/calendar;method=REQUEST;charset=UTF-8".
    explicit QMailMessageContentType(const QByteArray &text);
    // Not explicit, so a stored header field converts by itself where a content type is wanted.
    QMailMessageContentType(const QMailMessageHeaderField &field);

    QByteArray type() const;
    void setType(const QByteArray &type);
    QByteArray subType() const;
    void setSubType(const QByteArray &subType);

    // Empty when the field names no charset; no default is filled in here.
    QByteArray charset() const { return parameter("charset"); }
    void setCharset(const QByteArray &charset) { setParameter("charset", charset); }
    // The name parameter as given, an encoded word included.
    QByteArray name() const { return parameter("name"); }
    void setName(const QByteArray &name) { setParameter("name", name); }
    QByteArray boundary() const { return parameter("boundary"); }
    void setBoundary(const QByteArray &boundary) { setParameter("boundary", boundary); }
};

#endif // QMAILMESSAGECONTENTTYPE_H

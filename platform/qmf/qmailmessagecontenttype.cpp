/*
 * Splits a content type at its first slash and puts it together again. The base field's content is
 * the one place both halves live, so each setter reads the half it keeps before it writes the
 * whole.
 */
#include "qmailmessagecontenttype.h"

QMailMessageContentType::QMailMessageContentType()
    : QMailMessageHeaderField("Content-Type", QByteArray(), {})
{
}

QMailMessageContentType::QMailMessageContentType(const QByteArray &text)
    : QMailMessageHeaderField("Content-Type", text)
{
}

QMailMessageContentType::QMailMessageContentType(const QMailMessageHeaderField &field)
    : QMailMessageHeaderField(field)
{
    setId("Content-Type");
}

// Without a slash the whole content is the type: "Text/HTML" gives "text", and "text" alone gives
// "text" too.
QByteArray QMailMessageContentType::type() const
{
    const QByteArray text = content();
    const int slash = text.indexOf('/');
    return (slash < 0 ? text : text.left(slash)).trimmed().toLower();
}

void QMailMessageContentType::setType(const QByteArray &type)
{
    // The old subtype is carried over: "text/plain" with setType("image") becomes "image/plain".
    const QByteArray sub = subType();
    setContent(sub.isEmpty() ? type : type + '/' + sub);
}

QByteArray QMailMessageContentType::subType() const
{
    const QByteArray text = content();
    const int slash = text.indexOf('/');
    return slash < 0 ? QByteArray() : text.mid(slash + 1).trimmed().toLower();
}

void QMailMessageContentType::setSubType(const QByteArray &subType)
{
    const QByteArray main = type();
    // An empty subtype drops the slash as well, leaving "text" from "text/plain".
    setContent(subType.isEmpty() ? main : main + '/' + subType);
}

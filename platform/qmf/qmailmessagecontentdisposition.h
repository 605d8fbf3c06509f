/*
 * A typed view of a header field, adding no data of its own: the accessors read and write the
 * content and parameters that the base class holds, so changes made through either are seen by
 * both.
 */
#ifndef QMAILMESSAGECONTENTDISPOSITION_H
#define QMAILMESSAGECONTENTDISPOSITION_H

#include "qmailmessageheaderfield.h"

// Content-Disposition: inline or attachment, with filename and size.
class QMailMessageContentDisposition : public QMailMessageHeaderField
{
public:
    enum DispositionType { None = 0, Inline = 1, Attachment = 2 };

    QMailMessageContentDisposition();
    explicit QMailMessageContentDisposition(DispositionType type);
    explicit QMailMessageContentDisposition(const QByteArray &text);
    // Not explicit, so a plain header field can be passed where a disposition is expected.
    QMailMessageContentDisposition(const QMailMessageHeaderField &field);

    DispositionType type() const;
    void setType(DispositionType type);

    QByteArray filename() const { return parameter("filename"); }
    // The bytes are stored as given; the base class reads them as UTF-8 when it writes the field
    // out.
    void setFilename(const QByteArray &filename) { setParameter("filename", filename); }
    // -1 when the size parameter is missing.
    int size() const;
    void setSize(int size);
};

#endif // QMAILMESSAGECONTENTDISPOSITION_H

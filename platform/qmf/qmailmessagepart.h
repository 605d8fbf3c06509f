#ifndef QMAILMESSAGEPART_H
#define QMAILMESSAGEPART_H

#include "qmailmessagecontentdisposition.h"
#include "qmailmessagepartcontainer.h"

// One part of a message: a body, nested parts, or a reference to another
// stored message that stands for its text until the message is sent.
class QMailMessagePart : public QMailMessagePartContainer
{
public:
    enum ReferenceType { None = 0, MessageReference = 1, PartReference = 2 };

    QMailMessagePart() = default;

    static QMailMessagePart fromData(const QString &input, const QMailMessageContentDisposition &disposition,
                                     const QMailMessageContentType &type, QMailMessageBody::TransferEncoding encoding,
                                     QMailMessageBody::EncodingStatus status = QMailMessageBody::RequiresEncoding);
    static QMailMessagePart fromData(const QByteArray &input, const QMailMessageContentDisposition &disposition,
                                     const QMailMessageContentType &type, QMailMessageBody::TransferEncoding encoding,
                                     QMailMessageBody::EncodingStatus status = QMailMessageBody::RequiresEncoding);
    static QMailMessagePart fromFile(const QString &fileName, const QMailMessageContentDisposition &disposition,
                                     const QMailMessageContentType &type, QMailMessageBody::TransferEncoding encoding,
                                     QMailMessageBody::EncodingStatus status = QMailMessageBody::RequiresEncoding);
    // A message/rfc822 part whose content is the stored message, written out
    // when the message is put into transmission form.
    static QMailMessagePart fromMessageReference(const QMailMessageId &id,
                                                 const QMailMessageContentDisposition &disposition,
                                                 const QMailMessageContentType &type,
                                                 QMailMessageBody::TransferEncoding encoding);

    void setReference(const QMailMessageId &id, const QMailMessageContentType &type,
                      QMailMessageBody::TransferEncoding encoding);
    ReferenceType referenceType() const { return mReferenceType; }
    QMailMessageId messageReference() const { return mReference; }

    Location location() const { return containerLocation(); }

    QMailMessageContentDisposition contentDisposition() const;
    void setContentDisposition(const QMailMessageContentDisposition &disposition);
    QString contentID() const;
    void setContentID(const QString &id);
    QString contentLocation() const;
    void setContentLocation(const QString &location);
    QString contentDescription() const;
    void setContentDescription(const QString &description);

    // The name to show: the content type's name parameter, else the
    // disposition's filename, else the Content-ID, decoded; encoded words
    // are decoded.
    QString displayName() const;

private:
    static QMailMessagePart fromBody(const QMailMessageBody &body, const QMailMessageContentDisposition &disposition);

    friend class QMailMessageCodec;
    friend class QMailStorePrivate;
    ReferenceType mReferenceType = None;
    QMailMessageId mReference;
};

#endif // QMAILMESSAGEPART_H

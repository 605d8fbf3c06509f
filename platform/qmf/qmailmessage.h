#ifndef QMAILMESSAGE_H
#define QMAILMESSAGE_H

#include "qmailmessagemetadata.h"
#include "qmailmessagepart.h"
#include "qmailmessagepartcontainer.h"

#include <QByteArray>

// A whole message: metadata and content. From, To, Cc, Bcc, Reply-To,
// Subject and Date live in the metadata; the header field functions of a
// message reach them too.
class QMailMessage : public QMailMessageMetaData, public QMailMessagePartContainer
{
public:
    enum EncodingFormat { HeaderOnlyFormat = 1, StorageFormat = 2, TransmissionFormat = 3, IdentityFormat = 4 };

    QMailMessage() = default;
    // The stored message; an invalid id when there is none.
    explicit QMailMessage(const QMailMessageId &id);
    QMailMessage(const QString &serverUid, const QMailAccountId &accountId);

    void setId(const QMailMessageId &id) override;

    // Parses RFC 2822 text: headers, MIME structure, transfer encodings,
    // charsets and encoded words. Metadata the text does not carry is left
    // at its default.
    static QMailMessage fromRfc2822(const QByteArray &text);
    static QMailMessage fromRfc2822File(const QString &fileName);
    // HeaderOnlyFormat: the header block alone. TransmissionFormat: the
    // message to send, Bcc left out and referenced messages written in.
    // StorageFormat and IdentityFormat: like transmission but with Bcc.
    QByteArray toRfc2822(EncodingFormat format = TransmissionFormat) const;

    QMailMessageHeaderField headerField(const QString &name) const;
    QString headerFieldText(const QString &name) const;
    void setHeaderField(const QString &name, const QString &value);
    void appendHeaderField(const QString &name, const QString &value);
    void removeHeaderField(const QString &name);

    // The In-Reply-To header text.
    QString inReplyTo() const { return headerFieldText(QStringLiteral("In-Reply-To")); }
    void setInReplyTo(const QString &messageId) { setHeaderField(QStringLiteral("In-Reply-To"), messageId); }
};

typedef QList<QMailMessage> QMailMessageList;

#endif // QMAILMESSAGE_H

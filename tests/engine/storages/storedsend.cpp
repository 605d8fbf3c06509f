/*
 * Puts a mail with one attachment into the fixture's store and builds the command that sends it.
 * store() has to run first: it records the kind and the id the mail store assigned, and command()
 * and commandName() choose by that kind. A reply or forward needs two stored messages, the earlier
 * mail and the outgoing one that points at it, and both are built from the same template.
 */
#include "storedsend.h"

#include "easaccount.h"
#include "mailstoragedouble.h"
#include "mailstorefixture.h"
#include "sendmailcommand.h"
#include "smartreplycommand.h"

#include <qmailstore.h>

namespace {

// The text part is added first, so whatever the caller appends follows it inside the
// multipart/mixed message. Nothing is stored yet, and the returned message has no id.
QMailMessage mail(MailStoreFixture &fixture, const QString &subject)
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(fixture.accountId()));
    message.setParentFolderId(fixture.folderId(MailStoreFixture::kInboxId));
    message.setFrom(QMailAddress(QStringLiteral("Bob"), QStringLiteral("bob@example.test")));
    message.setTo({QMailAddress(QStringLiteral("john@example.test"))});
    message.setBcc({QMailAddress(QStringLiteral("eve@example.test"))});
    message.setSubject(subject);
    message.setStatus(QMailMessage::ContentAvailable, true);
    message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
    message.appendPart(QMailMessagePart::fromData(
            QByteArray("Here they are.\n"), QMailMessageContentDisposition(QMailMessageContentDisposition::None),
            QMailMessageContentType("text/plain; charset=UTF-8"), QMailMessageBody::EightBit));
    return message;
}

} // namespace

bool StoredSend::kindFromName(const QString &name, Kind *kind)
{
    // An unknown name leaves *kind untouched.
    if (name == QLatin1String("new"))
        *kind = NewMail;
    else if (name == QLatin1String("reply"))
        *kind = Reply;
    else if (name == QLatin1String("forward"))
        *kind = ForwardSentWhole;
    else
        return false;
    return true;
}

bool StoredSend::store(MailStoreFixture &fixture, Kind kind, const QMailMessagePart &attachment)
{
    mKind = kind;
    QMailMessage earlier = mail(fixture, QStringLiteral("The files"));
    earlier.setServerUid(QStringLiteral("earlier"));
    // The attachment goes into exactly one message: the earlier mail for a forward, otherwise the
    // outgoing one.
    if (kind == ForwardSentWhole)
        earlier.appendPart(attachment);
    // Adding the earlier mail gives it the id that the outgoing one refers to below, so it must be
    // stored first. For a new mail it is never stored.
    if (kind != NewMail && !fixture.mailStore()->addMessage(&earlier))
        return false;
    QMailMessage message = mail(fixture, kind == NewMail ? QStringLiteral("The files") : QStringLiteral("Re: files"));
    message.setStatus(QMailMessage::Outgoing, true);
    if (kind != NewMail) {
        message.setInResponseTo(earlier.id());
        message.setResponseType(kind == Reply ? QMailMessage::Reply : QMailMessage::Forward);
        // Refers to the earlier mail by its id instead of copying its content into this message.
        message.appendPart(QMailMessagePart::fromMessageReference(
                earlier.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
                QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
    }
    if (kind != ForwardSentWhole)
        message.appendPart(attachment);
    if (!fixture.mailStore()->addMessage(&message))
        return false;
    mId = message.id();
    return true;
}

QByteArray StoredSend::textLine(qint64 i)
{
    // The two escapes are ü and ß in Latin-1, so the line is not valid UTF-8. The literal is split
    // because a hex escape would otherwise take in the following "e" as another digit.
    return "Zeile " + QByteArray::number(i) + " gr\xfc\xdf" "e\n";
}

QString StoredSend::commandName() const
{
    return mKind == Reply ? QStringLiteral("SmartReply") : QStringLiteral("SendMail");
}

ComposeMailCommand *StoredSend::command(MailStoreFixture &fixture, EasAccount *account) const
{
    const QSharedPointer<MailStorage> storage = fixture.account()->mailStorage();
    const quint64 id = mId.toULongLong();
    if (mKind == NewMail)
        return new OnMailStorage<SendMailCommand>(storage, account->id(), id, false, nullptr);
    // Only a reply or forward asks the store; a new mail has already returned above.
    const EasEmailItem item = storage->smartQueryMessage(QString::number(id));
    if (!item.body().smartMimeData())
        return nullptr;
    if (mKind == ForwardSentWhole)
        return new OnMailStorage<SendMailCommand>(storage, account->id(), id, true, nullptr);
    auto *reply = new OnMailStorage<SmartReplyCommand>(storage, account->id(), id, nullptr, false, false);
    // The ids of the mail replied to come from the store's answer, not from what store() wrote.
    reply->setSource(item.collectionId(), item.replyToId(), QDateTime());
    return reply;
}

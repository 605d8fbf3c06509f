// Sends one mail with an attachment of the given size from the messaging
// store of a home of its own, as the daemon does, with the process's address
// space held to what it has when the send starts plus a margin smaller than
// the attachment. Exits with 0 when the server took the mail.
//
//   mailsender <port> <version> <attachment MB> <margin MB> [new|reply|forward]
//
// new: a new mail with the attachment (SendMail). reply: a reply that
// carries the attachment of its own (SmartReply). forward: a forward of a
// stored mail with the attachment, sent whole with it (SendMail), as when
// the server no longer holds the forwarded mail. A reply or forward is first
// asked of the store as the send's request asks it.
//
// The attachment's byte k is (k * 7) % 251.

#include "commandfixture.h"
#include "easaccount.h"
#include "mailstoragedouble.h"
#include "mailstorefixture.h"
#include "sendmailcommand.h"
#include "smartreplycommand.h"

#include <qmailstore.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

long addressSpaceKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool writeAttachment(const QString &path, int megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray piece(1024 * 1024, '\0');
    qint64 at = 0;
    for (int i = 0; i < megabytes; ++i) {
        for (int k = 0; k < piece.size(); ++k, ++at)
            piece[k] = char((at * 7) % 251);
        if (file.write(piece) != piece.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5 && arguments.size() != 6)
        return 2;
    const QString kind = arguments.value(5, QStringLiteral("new"));
    const int megabytes = arguments.at(3).toInt();
    MailStoreFixture fixture;
    if (!fixture.start())
        return 2;
    EasAccount *account = EasTest::startServerAccount(fixture.engine(), QStringLiteral("127.0.0.1"),
                                                      arguments.at(1).toInt());
    if (!account)
        return 2;
    account->setProtocolVersion(arguments.at(2) == QLatin1String("12.1") ? EasAccount::ProtocolVersion12_1
                                                                         : EasAccount::ProtocolVersion14_1);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("archive.bin"));
    if (!writeAttachment(path, megabytes))
        return 2;
    const auto mail = [&fixture](const QString &subject) {
        QMailMessage message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(QMailAccountId(fixture.accountId()));
        message.setParentFolderId(fixture.folderId(MailStoreFixture::kInboxId));
        message.setFrom(QMailAddress(QStringLiteral("Bob"), QStringLiteral("bob@example.test")));
        message.setTo({QMailAddress(QStringLiteral("john@example.test"))});
        message.setSubject(subject);
        message.setStatus(QMailMessage::ContentAvailable, true);
        message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
        message.appendPart(QMailMessagePart::fromData(
                QByteArray("Here they are.\n"), QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                QMailMessageContentType("text/plain; charset=UTF-8"), QMailMessageBody::EightBit));
        return message;
    };
    QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
    disposition.setFilename("archive.bin");
    const QMailMessagePart attachment = QMailMessagePart::fromFile(
            path, disposition, QMailMessageContentType("application/octet-stream"), QMailMessageBody::Base64);
    QMailMessage earlier = mail(QStringLiteral("The files"));
    if (kind == QLatin1String("forward"))
        earlier.appendPart(attachment);
    earlier.setServerUid(QStringLiteral("earlier"));
    if (kind != QLatin1String("new") && !fixture.mailStore()->addMessage(&earlier))
        return 2;
    QMailMessage message = mail(kind == QLatin1String("new") ? QStringLiteral("The files") : QStringLiteral("Re: files"));
    message.setStatus(QMailMessage::Outgoing, true);
    if (kind != QLatin1String("new")) {
        message.setInResponseTo(earlier.id());
        message.setResponseType(kind == QLatin1String("reply") ? QMailMessage::Reply : QMailMessage::Forward);
        message.appendPart(QMailMessagePart::fromMessageReference(
                earlier.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
                QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
    }
    if (kind != QLatin1String("forward"))
        message.appendPart(attachment);
    if (!fixture.mailStore()->addMessage(&message))
        return 2;
    const QMailMessageId id = message.id();
    message = QMailMessage();
    earlier = QMailMessage();

    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    limit.rlim_cur = rlim_t(addressSpaceKb() + arguments.at(4).toLong() * 1024) * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    const QSharedPointer<MailStorage> storage = fixture.account()->mailStorage();
    QScopedPointer<ComposeMailCommand> command;
    if (kind == QLatin1String("new")) {
        command.reset(new OnMailStorage<SendMailCommand>(storage, account->id(), id.toULongLong(), false, nullptr));
    } else {
        const EasEmailItem item = storage->smartQueryMessage(QString::number(id.toULongLong()));
        if (!item.body().smartMimeData())
            return 3;
        if (kind == QLatin1String("reply")) {
            auto *reply = new OnMailStorage<SmartReplyCommand>(storage, account->id(), id.toULongLong(), nullptr, false,
                                                               false);
            reply->setSource(item.collectionId(), item.replyToId(), QDateTime());
            command.reset(reply);
        } else {
            command.reset(new OnMailStorage<SendMailCommand>(storage, account->id(), id.toULongLong(), true, nullptr));
        }
    }
    FinishedSpy finished(command.data());
    command->start();
    const bool sent = finished.waitForEnd(120000) && finished.success();
    std::printf("%s\n", sent ? "sent" : "failed");
    return sent ? 0 : 1;
}

// Sends one mail with an attachment of the given size from the messaging
// store of a home of its own, as the daemon does, with the process's address
// space held to what it has when the send starts plus a margin smaller than
// the attachment. Exits with 0 when the server took the mail.
//
//   mailsender <port> <version> <attachment MB> <margin MB> [new|reply|forward][-text]
//   mailsender <port> <version> <attachment MB> <margin MB> read|read-draft|move
//
// With read or move, a server's mail (with read-draft a server's draft)
// whose attachment was downloaded is marked read, or moved, as the mail app does it; the change goes through
// its upload and the server's answer, then a read change of the server's
// comes for it. Exits with 0 when each step was stored.
//
// The kinds of mail are StoredSend's. The attachment's byte k is
// (k * 7) % 251; with -text it is 8-bit text, archive.txt, of the lines
// StoredSend::textLine() gives.

#include "commandfixture.h"
#include "composemailcommand.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "mailserverrecord.h"
#include "mailstorefixture.h"
#include "storedsend.h"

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

bool writeText(const QString &path, int megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray lines;
    for (qint64 i = 0, written = 0; written + lines.size() < megabytes * 1024LL * 1024; ++i) {
        lines += StoredSend::textLine(i);
        if (lines.size() >= 1024 * 1024) {
            if (file.write(lines) != lines.size())
                return false;
            written += lines.size();
            lines.clear();
        }
    }
    return file.write(lines) == lines.size();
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

// To what the process has now plus the margin.
bool limitAddressSpace(long marginMb)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    limit.rlim_cur = rlim_t(addressSpaceKb() + marginMb * 1024) * 1024;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

int changeLargeMail(MailStoreFixture &fixture, const QString &path, long marginMb, bool move, bool draft)
{
    if (!fixture.applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))))
        return 2;
    const QMailMessageId id = fixture.message(QStringLiteral("2")).id();
    const QStringList locations = fixture.store()->queryAttachmentsLocations(id.toULongLong(), true);
    if (locations.isEmpty()
        || !fixture.store()->updateMessagePartFromFile(id.toULongLong(), locations.first(),
                                                       QStringLiteral("application"), path, QStringLiteral("octet-stream")))
        return 2;
    if (draft) {
        // As the server gave it: the phone holds no edit of it.
        QMailMessage stored = fixture.message(QStringLiteral("2"));
        stored.setStatus(QMailMessage::Draft, true);
        MailServerRecord::recordServerVersion(stored);
        if (!fixture.mailStore()->updateMessage(&stored))
            return 2;
    }
    if (!limitAddressSpace(marginMb))
        return 2;
    const QString source = MailStoreFixture::kFolderId;
    const QString destination = move ? MailStoreFixture::kInboxId : source;
    QMailMessage message = fixture.message(QStringLiteral("2"));
    if (move) {
        message.setPreviousParentFolderId(message.parentFolderId());
        message.setParentFolderId(fixture.folderId(destination));
    } else {
        message.setStatus(QMailMessage::Read, true);
    }
    if (!fixture.mailStore()->updateMessage(&message))
        return 3;
    EasEmailItem back;
    back.setCollectionId(destination);
    if (move) {
        const QList<EasEmailItem> moves = fixture.store()->movedEmails();
        if (moves.size() != 1 || moves.first().destinationFolderId() != destination)
            return 4;
        EasEmailItem done = moves.first();
        done.setServerId(QStringLiteral("moved-2"));
        done.setCollectionId(destination);
        done.clearChangedFields();
        done.appendChangedField(EasTag::AirSyncServerId);
        done.setPreviousServerId(QStringLiteral("2"));
        if (!EasDatabase::instance()->updateMovedEmailItems(fixture.accountId(), {done})
            || !fixture.store()->updateMovedEmails({done}) || !fixture.store()->movedEmails().isEmpty())
            return 5;
        back.setServerId(done.serverId());
        back.setRead(true);
    } else {
        const QString folder = QString::number(fixture.folderId(source).toULongLong());
        QList<EasEmailItem> reads = fixture.store()->updatedEmails(folder);
        if (reads.size() != 1 || !reads.first().read())
            return 4;
        if (!fixture.store()->successfullyUpdatedEmails(reads) || !fixture.store()->updatedEmails(folder).isEmpty())
            return 5;
        back.setServerId(QStringLiteral("2"));
        back.setRead(false);
    }
    back.appendChangedField(EasTag::EmailRead);
    back.appendChangedField(EasTag::AirSyncServerId);
    if (!fixture.applyServerChanges({}, {back}))
        return 6;
    const QMailMessageMetaData stored = fixture.mailStore()->messageMetaData(id);
    if (stored.parentFolderId() != fixture.folderId(destination) || bool(stored.status() & QMailMessage::Read) != move)
        return 7;
    std::printf("changed\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5 && arguments.size() != 6)
        return 2;
    QString kindName = arguments.value(5, QStringLiteral("new"));
    const bool change = kindName == QLatin1String("read") || kindName == QLatin1String("read-draft")
            || kindName == QLatin1String("move");
    const bool text = kindName.endsWith(QLatin1String("-text"));
    if (text)
        kindName.chop(5);
    StoredSend::Kind kind = StoredSend::NewMail;
    if (!change && !StoredSend::kindFromName(kindName, &kind))
        return 2;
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
    const QString name = text ? QStringLiteral("archive.txt") : QStringLiteral("archive.bin");
    const QString path = folder.filePath(name);
    if (!(text ? writeText(path, megabytes) : writeAttachment(path, megabytes)))
        return 2;
    if (change)
        return changeLargeMail(fixture, path, arguments.at(4).toLong(), kindName == QLatin1String("move"),
                               kindName == QLatin1String("read-draft"));
    StoredSend send;
    {
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename(name.toLatin1());
        const QMailMessagePart attachment = text
                ? QMailMessagePart::fromFile(path, disposition,
                                             QMailMessageContentType("text/plain; charset=iso-8859-1"),
                                             QMailMessageBody::EightBit)
                : QMailMessagePart::fromFile(path, disposition, QMailMessageContentType("application/octet-stream"),
                                             QMailMessageBody::Base64);
        if (!send.store(fixture, kind, attachment))
            return 2;
    }

    if (!limitAddressSpace(arguments.at(4).toLong()))
        return 2;
    QScopedPointer<ComposeMailCommand> command(send.command(fixture, account));
    if (!command)
        return 3;
    FinishedSpy finished(command.data());
    command->start();
    const bool sent = finished.waitForEnd(120000) && finished.success();
    std::printf("%s\n", sent ? "sent" : "failed");
    return sent ? 0 : 1;
}

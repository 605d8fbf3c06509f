// Sends one mail with an attachment of the given size from the messaging
// store of a home of its own, as the daemon does, with the process's address
// space held to what it has when the send starts plus a margin smaller than
// the attachment. Exits with 0 when the server took the mail.
//
//   mailsender <port> <version> <attachment MB> <margin MB> [new|reply|forward]
//
// The kinds of mail are StoredSend's. The attachment's byte k is
// (k * 7) % 251.

#include "commandfixture.h"
#include "composemailcommand.h"
#include "easaccount.h"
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
    StoredSend::Kind kind;
    if (!StoredSend::kindFromName(arguments.value(5, QStringLiteral("new")), &kind))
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
    const QString path = folder.filePath(QStringLiteral("archive.bin"));
    if (!writeAttachment(path, megabytes))
        return 2;
    StoredSend send;
    {
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename("archive.bin");
        if (!send.store(fixture, kind,
                        QMailMessagePart::fromFile(path, disposition, QMailMessageContentType("application/octet-stream"),
                                                   QMailMessageBody::Base64)))
            return 2;
    }

    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    limit.rlim_cur = rlim_t(addressSpaceKb() + arguments.at(4).toLong() * 1024) * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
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

// The peak memory of sending one mail with an attachment of 30 and 100 MB
// from the messaging store, at 14.1 (the text as an opaque value in the
// SendMail document) and at 12.1 (the bare text), against a scripted server
// in a process of its own. The mail is stored first in the same process,
// whose peak is then set back to its state before the send. Prints each
// send's peak growth, the growth of reading the mail from the store alone
// (a floor the send cannot go under), and the ratio of the send's growth to
// the attachment (goal: within 1.5).
//
//   tests/support/run-test build/bench/bench_sendmail

#include "commandfixture.h"
#include "easaccount.h"
#include "fakeeasserver.h"
#include "mailstoragedouble.h"
#include "mailstorefixture.h"
#include "sendmailcommand.h"

#include <qmailstore.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>

namespace {

long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The peak so far set back to what the process holds now.
void resetPeak()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

int serve()
{
    FakeEasServer server;
    server.expect(QStringLiteral("SendMail"));
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Stores a mail with an attachment of this size, then sends it (or, with
// loadOnly, reads it from the store alone): the peak's growth in KB, -1 when
// it failed.
long send(const QString &version, int megabytes, int port, bool loadOnly)
{
    MailStoreFixture fixture;
    if (!fixture.start())
        return -1;
    EasAccount *account = EasTest::startServerAccount(fixture.engine(), QStringLiteral("127.0.0.1"), port);
    if (!account)
        return -1;
    account->setProtocolVersion(version == QLatin1String("12.1") ? EasAccount::ProtocolVersion12_1
                                                                 : EasAccount::ProtocolVersion14_1);
    QMailMessageId id;
    {
        QMailMessage message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(QMailAccountId(fixture.accountId()));
        message.setParentFolderId(fixture.folderId(MailStoreFixture::kInboxId));
        message.setFrom(QMailAddress(QStringLiteral("Bob"), QStringLiteral("bob@example.test")));
        message.setTo({QMailAddress(QStringLiteral("john@example.test"))});
        message.setBcc({QMailAddress(QStringLiteral("eve@example.test"))});
        message.setSubject(QStringLiteral("The files"));
        message.setStatus(QMailMessage::Outgoing | QMailMessage::ContentAvailable, true);
        message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
        message.appendPart(QMailMessagePart::fromData(
                QByteArray("Here they are.\n"), QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                QMailMessageContentType("text/plain; charset=UTF-8"), QMailMessageBody::EightBit));
        QByteArray content(megabytes * 1024 * 1024, '\0');
        for (int i = 0; i < content.size(); i += 4096)
            content[i] = char(i / 4096);
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename("archive.bin");
        message.appendPart(QMailMessagePart::fromData(content, disposition,
                                                      QMailMessageContentType("application/octet-stream"),
                                                      QMailMessageBody::Base64));
        if (!fixture.mailStore()->addMessage(&message))
            return -1;
        id = message.id();
    }
    resetPeak();
    const long before = statusKb("VmRSS:");
    if (loadOnly) {
        const QMailMessage read(id);
        if (!read.id().isValid())
            return -1;
        return statusKb("VmHWM:") - before;
    }
    OnMailStorage<SendMailCommand> command(fixture.account()->mailStorage(), account->id(), id.toULongLong(), false,
                                           nullptr);
    FinishedSpy finished(&command);
    command.start();
    if (!finished.waitForEnd(900000) || !finished.success())
        return -1;
    return statusKb("VmHWM:") - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("--serve"))
        return serve();
    if (arguments.size() == 6 && arguments.at(1) == QLatin1String("--send")) {
        const long grown = send(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt(),
                                arguments.at(5) == QLatin1String("load"));
        std::printf("%ld\n", grown);
        return grown < 0 ? 1 : 0;
    }

    const auto run = [&](const char *version, int megabytes, const char *mode) {
        // A home of its own, as each test has.
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("TMPDIR"), home.path());
        QProcess server;
        server.setProcessEnvironment(environment);
        server.start(arguments.first(), {QStringLiteral("--serve")});
        if (!server.waitForReadyRead(60000))
            return -1L;
        const QString port = QString::fromLatin1(server.readLine().trimmed());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(arguments.first(), {QStringLiteral("--send"), QLatin1String(version), QString::number(megabytes),
                                        port, QLatin1String(mode)});
        const bool done = child.waitForFinished(900000) && child.exitCode() == 0;
        server.kill();
        server.waitForFinished();
        if (!done)
            return -1L;
        return child.readAllStandardOutput().trimmed().toLong();
    };
    std::printf("%8s %12s %16s %16s %18s\n", "version", "attachment", "send peak (MB)", "read alone (MB)",
                "send / attachment");
    int failures = 0;
    for (const char *version : {"14.1", "12.1"}) {
        for (int megabytes : {30, 100}) {
            const long sent = run(version, megabytes, "send");
            const long read = run(version, megabytes, "load");
            if (sent < 0 || read < 0)
                ++failures;
            std::printf("%8s %9d MB %16.1f %16.1f %18.2f\n", version, megabytes, sent / 1024.0, read / 1024.0,
                        sent / 1024.0 / megabytes);
        }
    }
    std::printf("goal: the send's peak growth within 1.5x the attachment\n");
    return failures ? 1 : 0;
}

// The peak memory of sending one mail with an attachment of 30 and 100 MB
// from the messaging store, at 14.1 (the text as an opaque value in the
// SendMail document) and at 12.1 (the bare text), against a scripted server
// in a process of its own: a new mail, a reply that carries the attachment
// of its own, and a forward sent whole with the forwarded mail's attachment
// (StoredSend). The mail is stored first in the same process, whose peak is
// then set back to its state before the send. Prints each send's peak
// growth, the baseline of the same run: the growth of reading the mail from
// the store with its attachment held whole (what a send that holds the
// attachment cannot go under), and the ratios of the send's growth to the
// attachment (goal: within 1.5) and to the baseline.
//
//   tests/support/run-test build/bench/bench_sendmail

#include "benchrun.h"
#include "commandfixture.h"
#include "composemailcommand.h"
#include "easaccount.h"
#include "fakeeasserver.h"
#include "mailstorefixture.h"
#include "storedsend.h"

#include <qmailstore.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

int serve(const QString &command)
{
    FakeEasServer server;
    server.expect(command);
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Stores a mail of this kind with an attachment of this size, then sends it
// (or, with holdOnly, reads the attachment from the store whole): the
// peak's growth in KB, -1 when it failed.
long send(const QString &version, int megabytes, StoredSend::Kind kind, int port, bool holdOnly)
{
    MailStoreFixture fixture;
    if (!fixture.start())
        return -1;
    EasAccount *account = EasTest::startServerAccount(fixture.engine(), QStringLiteral("127.0.0.1"), port);
    if (!account)
        return -1;
    account->setProtocolVersion(version == QLatin1String("12.1") ? EasAccount::ProtocolVersion12_1
                                                                 : EasAccount::ProtocolVersion14_1);
    StoredSend stored;
    {
        QByteArray content(megabytes * 1024 * 1024, '\0');
        for (int i = 0; i < content.size(); i += 4096)
            content[i] = char(i / 4096);
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename("archive.bin");
        if (!stored.store(fixture, kind,
                          QMailMessagePart::fromData(content, disposition,
                                                     QMailMessageContentType("application/octet-stream"),
                                                     QMailMessageBody::Base64)))
            return -1;
    }
    BenchRun::resetPeak();
    const long before = BenchRun::statusKb("VmRSS:");
    if (holdOnly) {
        const QMailMessage read(stored.id());
        const QByteArray held = read.partAt(1).body().data(QMailMessageBody::Decoded);
        if (held.size() != megabytes * 1024 * 1024)
            return -1;
        return BenchRun::statusKb("VmHWM:") - before;
    }
    QScopedPointer<ComposeMailCommand> command(stored.command(fixture, account));
    if (!command)
        return -1;
    FinishedSpy finished(command.data());
    command->start();
    if (!finished.waitForEnd(900000) || !finished.success())
        return -1;
    return BenchRun::statusKb("VmHWM:") - before;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--serve"))
        return serve(arguments.at(2));
    StoredSend::Kind kind;
    if (arguments.size() == 7 && arguments.at(1) == QLatin1String("--send")
        && StoredSend::kindFromName(arguments.at(4), &kind)) {
        const long grown = send(arguments.at(2), arguments.at(3).toInt(), kind, arguments.at(6).toInt(),
                                arguments.at(5) == QLatin1String("hold"));
        std::printf("%ld\n", grown);
        return grown < 0 ? 1 : 0;
    }

    const auto run = [](const char *version, int megabytes, const char *kind, const char *mode) {
        const QString command = QLatin1String(kind) == QLatin1String("reply") ? QStringLiteral("SmartReply")
                                                                              : QStringLiteral("SendMail");
        return BenchRun::measure({QStringLiteral("--serve"), command},
                                 {QStringLiteral("--send"), QLatin1String(version), QString::number(megabytes),
                                  QLatin1String(kind), QLatin1String(mode)});
    };
    std::printf("%8s %8s %12s %16s %18s %18s %16s\n", "version", "mail", "attachment", "send peak (MB)",
                "held whole (MB)", "send / attachment", "send / held");
    int failures = 0;
    for (const char *version : {"14.1", "12.1"}) {
        for (int megabytes : {30, 100}) {
            const long held = run(version, megabytes, "new", "hold");
            for (const char *kind : {"new", "reply", "forward"}) {
                const long sent = run(version, megabytes, kind, "send");
                if (sent < 0 || held < 0) {
                    std::printf("%8s %8s %9d MB  failed\n", version, kind, megabytes);
                    ++failures;
                    continue;
                }
                std::printf("%8s %8s %9d MB %16.1f %18.1f %18.3f %16.3f\n", version, kind, megabytes, sent / 1024.0,
                            held / 1024.0, sent / 1024.0 / megabytes, double(sent) / qMax(1L, held));
                std::fflush(stdout);
            }
        }
    }
    std::printf("goal: the send's peak growth within 1.5x the attachment\n");
    return failures ? 1 : 0;
}

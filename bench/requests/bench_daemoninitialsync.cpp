// The first synchronisation of a mail folder of N mails through the daemon
// program, asked over D-Bus as a client asks it, beside a bare client
// (bare-sync.sh: curl, replies thrown away) doing the same rounds against the
// same loopback server in the same run. Prints both wall times, their ratio,
// the daemon's CPU time and its peak RSS.
//
// Unlike bench_initialsync the mails land in the messaging store: the whole
// road of the daemon process. Needs the loopback server; seeds a folder of
// its own in carol's mailbox and deletes it at the end.
//
// With --sizes (say 1000,5000,20000) it runs itself once per size, each a
// daemon of its own so that each peak RSS is that size's, and prints the
// daemon's CPU per 1,000 mails and its peak RSS per size, and both beside the
// smallest size's (goal: CPU per 1,000 mails within 20 %, RSS within 3 MB).
//
//   tests/support/run-test build/bench/bench_daemoninitialsync [--mails N | --sizes N,N,...]

#include "accountsfixture.h"
#include "commandfixture.h"
#include "daemonprocess.h"
#include "easaccount.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "initialsyncbench.h"
#include "realserver.h"
#include "servicesignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <qmailstore.h>

#include <algorithm>

#include <unistd.h>

namespace {
// User and system time of a process so far, from /proc.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

long peakRssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// One child run per size, then the table of what they printed.
int runSizes(const QString &sizes)
{
    struct Result
    {
        int mails;
        double cpu, wall, bareWall, rssMb;
    };
    QList<Result> results;
    for (const QString &size : sizes.split(QLatin1Char(','))) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A home, bus and messaging store of its own.
        child.start(QStringLiteral(EAS_BENCH_DIR "/../tests/support/run-test"),
                    {QCoreApplication::applicationFilePath(), QStringLiteral("--mails"), size});
        const bool finished = child.waitForFinished(-1);
        const QByteArray output = child.readAllStandardOutput();
        printf("%s\n", output.constData());
        fflush(stdout);
        if (!finished || child.exitCode() != 0) {
            printf("the run of %s mails failed (exit %d)\n", qPrintable(size), child.exitCode());
            return 1;
        }
        const int at = output.indexOf("RESULT ");
        const QList<QByteArray> fields = output.mid(at + 7).split('\n').value(0).split(' ');
        if (at < 0 || fields.size() < 5)
            return 1;
        results.append({fields.at(0).toInt(), fields.at(1).toDouble(), fields.at(2).toDouble(),
                        fields.at(3).toDouble(), fields.at(4).toDouble()});
    }
    const Result &first = results.first();
    const double firstPerThousand = first.cpu * 1000 / first.mails;
    printf("mails  | daemon wall s | bare wall s | daemon CPU s | CPU s per 1,000 | ratio to %d | peak RSS MB | beside %d\n",
           first.mails, first.mails);
    for (const Result &result : qAsConst(results)) {
        const double perThousand = result.cpu * 1000 / result.mails;
        printf("%6d | %13.2f | %11.2f | %12.2f | %15.3f | %10.2f | %11.1f | %+8.1f\n", result.mails, result.wall,
               result.bareWall, result.cpu, perThousand, perThousand / firstPerThousand, result.rssMb,
               result.rssMb - first.rssMb);
    }
    return 0;
}

int fail(const char *what, const QString &detail = QString())
{
    qCritical("%s %s", what, qPrintable(detail));
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int sizesOption = app.arguments().indexOf(QStringLiteral("--sizes"));
    if (sizesOption > 0 && sizesOption + 1 < app.arguments().size())
        return runSizes(app.arguments().at(sizesOption + 1));
    const int mails = InitialSyncBench::mailsOption(app.arguments());
    // Ten minutes, and more for a large folder: 20,000 mails take longer.
    const int limitMs = std::max(600000, mails * 90);

    RealServer server;
    QString why;
    if (!server.load(&why))
        return fail("no loopback server:", why);
    const QString user = server.value(QStringLiteral("EAS_USER3"));
    const QString password = server.value(QStringLiteral("EAS_PASSWORD3"));
    const QString folder = QStringLiteral("Tessaril-bench-") + QString::fromLatin1(InitialSyncBench::newDeviceId());
    // Set up before the seed: a seed that fails half-way leaves its folder.
    const auto deleteFolder = qScopeGuard([&] { server.deleteFolders(user, {folder}); });
    QString output;
    if (!server.seed({QStringLiteral("--user"), user, QStringLiteral("--folder"), folder, QStringLiteral("--mails"),
                      QString::number(mails), QStringLiteral("--events"), QStringLiteral("0"), QStringLiteral("--tasks"),
                      QStringLiteral("0"), QStringLiteral("--contacts"), QStringLiteral("0")},
                     &output))
        return fail("seed failed:", output);

    // The bare client first, as a device the server has never seen.
    QElapsedTimer bareTimer;
    bareTimer.start();
    QProcess bare;
    bare.setProcessChannelMode(QProcess::MergedChannels);
    bare.start(QStringLiteral(EAS_BENCH_DIR "/requests/bare-sync.sh"),
               {server.url().toString(), user, password, QString::fromLatin1(InitialSyncBench::newDeviceId()), folder});
    if (!bare.waitForFinished(limitMs) || bare.exitCode() != 0)
        return fail("bare client failed:", QString::fromLocal8Bit(bare.readAll()));
    const double bareWall = bareTimer.nsecsElapsed() / 1e9;
    const QByteArray bareOutput = bare.readAll().trimmed();

    // The daemon: only the e-mail service, the seeded folder chosen once the
    // folders are there, as the mail app chooses it.
    AccountsFixture accounts;
    const quint64 id = accounts.isValid() ? EasTest::addServerAccount(accounts, server.url().host(),
                                                                     server.url().port(80), user, password)
                                          : 0;
    if (!id)
        return fail("no accounts database, single sign-on or messaging account");
    const QString provider = QStringLiteral("tessarileas");
    accounts.setServiceEnabled(id, ExchangeActiveSync::calendarServiceName(provider), false);
    accounts.setServiceEnabled(id, ExchangeActiveSync::contactsServiceName(provider), false);
    accounts.setValues(id, ExchangeActiveSync::emailServiceName(provider), {{QStringLiteral("sync_past_time"), 0}});

    DaemonProcess daemon;
    daemon.setEnvironment(QStringLiteral("ULVO_DEVICE_MODEL"), QStringLiteral("Bench"));
    daemon.setEnvironment(QStringLiteral("ULVO_DEVICE_UID"), QString::fromLatin1(InitialSyncBench::newDeviceId()));
    if (!daemon.start())
        return fail("the daemon did not start:", daemon.errorOutput());
    ServiceSignals completions;
    // The time of the end itself.
    completions.setLinger(0);
    EasDBusInterfaceProxy &proxy = *completions.proxy();
    const double cpuBefore = cpuSeconds(daemon.processId());
    QElapsedTimer daemonTimer;
    daemonTimer.start();

    int status = completions.finish(proxy.sync(id), limitMs);
    QMailStore *store = QMailStore::instance();
    const QMailFolderIdList found = store->queryFolders(QMailFolderKey::parentAccountId(QMailAccountId(id))
                                                        & QMailFolderKey::displayName(folder));
    if (status == 0 && !found.isEmpty()) {
        QMailAccount mailAccount = store->account(QMailAccountId(id));
        mailAccount.setFoldersToSync({found.first()});
        store->updateAccount(&mailAccount, nullptr);
        status = completions.finish(proxy.sync(id), limitMs);
    }
    const double daemonWall = daemonTimer.nsecsElapsed() / 1e9;
    const double daemonCpu = cpuSeconds(daemon.processId()) - cpuBefore;
    const long peak = peakRssKb(daemon.processId());
    const int stored = found.isEmpty() ? 0 : store->countMessages(QMailMessageKey::parentFolderId(found.first()));
    proxy.quit().waitForFinished();
    daemon.waitForExit();
    if (status != 0)
        fprintf(stderr, "the daemon's log:\n%s\n", qPrintable(daemon.errorOutput().right(4000)));

    printf("mails seeded:        %d\n", mails);
    printf("bare client:         %.2f s wall (%s)\n", bareWall, bareOutput.constData());
    printf("daemon:              %.2f s wall, status %d, %d mails stored\n", daemonWall, status, stored);
    printf("ratio daemon/bare:   %.2f (goal <= 1.10)\n", daemonWall / bareWall);
    printf("daemon CPU:          %.2f s = %.1f %% of its wall time (goal <= 10 %%)\n", daemonCpu,
           100.0 * daemonCpu / daemonWall);
    printf("daemon peak RSS:     %.1f MB (goal <= 50 MB)\n", peak / 1024.0);
    printf("daemon CPU per 1,000 mails: %.3f s\n", daemonCpu * 1000 / mails);
    printf("RESULT %d %.3f %.3f %.3f %.1f\n", mails, daemonCpu, daemonWall, bareWall, peak / 1024.0);
    return status == 0 && stored == mails ? 0 : 2;
}

// The first synchronisation of a mail folder of 5,000 mails through the
// engine, beside a bare client (bare-sync.sh: curl, replies thrown away)
// doing the same rounds against the same loopback server, in the same run.
// Prints both wall times, their ratio, the engine's CPU time and its peak RSS,
// and fails when the engine brought another number of mails than the server
// holds in the folder.
//
// The mails go to a mail store in memory: the figures are the engine's road
// (requests, commands, parsing, engine database) without the messaging
// store. Needs the loopback server; seeds a folder of its own in alice's
// mailbox and removes it again.
//
//   tests/support/run-test build/bench/bench_initialsync [--mails N]

#include "commandfixture.h"
#include "deviceinformation.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "enginefixture.h"
#include "exchangeactivesync.h"
#include "initialsyncbench.h"
#include "realserver.h"
#include "requestfixture.h"
#include "scriptedmailstorage.h"
#include "syncrequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mails = InitialSyncBench::mailsOption(app.arguments());

    // A home of its own, as the tests have.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());

    RealServer server;
    QString why;
    if (!server.load(&why)) {
        qCritical("%s", qPrintable(why));
        return 1;
    }
    const QString user = server.value(QStringLiteral("EAS_USER"));
    const QString password = server.value(QStringLiteral("EAS_PASSWORD"));
    // Alice is shared with the tests: the mails go to a folder of this run's.
    const QString folder = QStringLiteral("Tessaril-bench-") + QString::fromLatin1(InitialSyncBench::newDeviceId());
    // Set up before the seed: a seed that fails half-way leaves its folder.
    const auto deleteFolder = qScopeGuard([&] { server.deleteFolders(user, {folder}); });
    QString output;
    if (!server.seed({QStringLiteral("--user"), user, QStringLiteral("--folder"), folder, QStringLiteral("--mails"),
                      QString::number(mails), QStringLiteral("--events"), QStringLiteral("0"), QStringLiteral("--tasks"),
                      QStringLiteral("0"), QStringLiteral("--contacts"), QStringLiteral("0")},
                     &output)) {
        qCritical("seed failed: %s", qPrintable(output));
        return 1;
    }
    int onServer = -1;
    if (!server.imapCount(user, password, folder, QStringLiteral("Seed message"), &onServer, &why)) {
        qCritical("the server cannot be asked for its mails: %s", qPrintable(why));
        return 1;
    }

    // The bare client first, as a device the server has never seen.
    QElapsedTimer bareTimer;
    bareTimer.start();
    QProcess bare;
    bare.setProcessChannelMode(QProcess::MergedChannels);
    bare.start(QStringLiteral(EAS_BENCH_DIR "/requests/bare-sync.sh"),
               {server.url().toString(), user, password, QString::fromLatin1(InitialSyncBench::newDeviceId()), folder});
    if (!bare.waitForFinished(600000) || bare.exitCode() != 0) {
        qCritical("bare client failed: %s", bare.readAll().constData());
        return 1;
    }
    const double bareWall = bareTimer.nsecsElapsed() / 1e9;
    const QByteArray bareOutput = bare.readAll().trimmed();

    // The engine: only the e-mail service, the seeded folder in a mail store in
    // memory.
    Request::setTimeScale(1);
    qputenv("ULVO_DEVICE_MODEL", "Bench");
    qputenv("ULVO_DEVICE_UID", InitialSyncBench::newDeviceId());
    DeviceInformation::refreshDeviceId();
    qputenv("EAS_NETWORK_ONLINE", "1");
    ScriptedMailStorage::install();
    EngineFixture engine;
    QVariantMap settings = EasTest::serverSettings(server.url().host(), server.url().port(80), false);
    if (!EasTest::addPasswordCredentials(settings, user, password)) {
        qCritical("no credentials in single sign-on");
        return 1;
    }
    const QString provider = QStringLiteral("tessarileas");
    const Accounts::AccountId id = engine.accounts().createAccount(provider, true, settings);
    engine.accounts().setServiceEnabled(id, ExchangeActiveSync::calendarServiceName(provider), false);
    engine.accounts().setServiceEnabled(id, ExchangeActiveSync::contactsServiceName(provider), false);
    engine.accounts().setValues(id, ExchangeActiveSync::emailServiceName(provider), {{QStringLiteral("sync_past_time"), 0}});
    if (!engine.start() || !engine.account(id)) {
        qCritical("the engine did not start");
        return 1;
    }
    EasAccount *account = engine.account(id);
    ScriptedMailStorage *store = ScriptedMailStorage::of(account);
    if (!store) {
        qCritical("the account has no mail store in memory");
        return 1;
    }
    store->onlyFolder = folder;

    const double cpuBefore = cpuSeconds();
    QElapsedTimer engineTimer;
    engineTimer.start();
    SyncRequest request(account->id(), 1);
    CompletedSpy completed(&request);
    request.start();
    if (!completed.waitForEnd(600000)) {
        qCritical("the synchronisation did not end");
        return 1;
    }
    const double engineWall = engineTimer.nsecsElapsed() / 1e9;
    const double engineCpu = cpuSeconds() - cpuBefore;
    const int stored = store->mails.size();

    printf("mails seeded:        %d, %d on the server\n", mails, onServer);
    printf("bare client:         %.2f s wall (%s)\n", bareWall, bareOutput.constData());
    printf("engine:              %.2f s wall, status %d, %d mails stored\n", engineWall, request.status(), stored);
    printf("ratio engine/bare:   %.2f (goal <= 1.10)\n", engineWall / bareWall);
    printf("engine CPU:          %.2f s = %.1f %% of its wall time (goal <= 10 %%)\n", engineCpu,
           100.0 * engineCpu / engineWall);
    printf("engine peak RSS:     %.1f MB (goal <= 50 MB)\n", peakRssKb() / 1024.0);
    ScriptedMailStorage::uninstall();
    if (request.status() != 0) {
        qCritical("FAILED: the synchronisation ended with status %d", request.status());
        return 2;
    }
    if (stored != onServer || stored != mails) {
        qCritical("FAILED: the engine brought %d mails, the server holds %d in the folder, %d were seeded", stored,
                  onServer, mails);
        return 3;
    }
    return 0;
}

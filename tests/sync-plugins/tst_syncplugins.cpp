#include "accountsfixture.h"
#include "clientplugin.h"
#include "commandfixture.h"
#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "realserver.h"
#include "servicesignals.h"
#include "syncpluginhost.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

// The sync framework's host loads the built plug-ins and runs them against
// the daemon program on the test's bus, over accounts of the test's own:
// dave of the loopback ActiveSync server, who is only read, or a scripted
// server that keeps a synchronisation waiting as long as a test needs.
namespace {
const int kSyncTimeout = 120000;
const QString kProvider = QStringLiteral("tessarileas");

// The plug-in of each kind: its file, its service bit and the name of its
// service in the accounts database.
struct Kind
{
    QLatin1String name;
    QLatin1String path;
    int service;
    QString (*accountsService)(const QString &provider);
};
const Kind kKinds[] = {
    {QLatin1String("email"), QLatin1String(EAS_EMAIL_PLUGIN), ExchangeActiveSync::EmailService,
     ExchangeActiveSync::emailServiceName},
    {QLatin1String("calendars"), QLatin1String(EAS_CALENDARS_PLUGIN), ExchangeActiveSync::CalendarService,
     ExchangeActiveSync::calendarServiceName},
    {QLatin1String("contacts"), QLatin1String(EAS_CONTACTS_PLUGIN), ExchangeActiveSync::ContactsService,
     ExchangeActiveSync::contactsServiceName},
};

const Kind &kindOf(const QString &name)
{
    for (const Kind &kind : kKinds) {
        if (kind.name == name)
            return kind;
    }
    qFatal("no plug-in of the kind %s", qPrintable(name));
}
} // namespace

class tst_SyncPlugins : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachKindSynchronisesTheAccount_data();
    void eachKindSynchronisesTheAccount();
    void profileWithoutUsableAccountFailsAtOnce_data();
    void profileWithoutUsableAccountFailsAtOnce();
    void disabledServiceIsNotSynchronised_data();
    void disabledServiceIsNotSynchronised();
    void failedRequestIsOneError();
    void otherRequestsDoNotEndTheRun();
    void abortCancelsTheRequest_data();
    void abortCancelsTheRequest();
    void abortEndsTheRunOfAStoppedDaemon_data();
    void abortEndsTheRunOfAStoppedDaemon();
    void noDaemonFailsAtOnce();
    void daemonLeavingEndsTheRunOnce();
    void lateNewsOfAnEarlierDaemonLeavesTheRunAlone();
    void secondStartWhileARunIsPendingLeavesNoRequestUnheard();
    void accountRemovedDuringItsRunEndsTheRunFailed();
    void daemonThatStopsMidRunEndsTheRunWithoutAnAbort();
    void liveDaemonKeepsALongRun();
    void daemonWhoseMainThreadHangsEndsTheRun();
    void accountWithoutCredentialsEndsTheRunFailed();
    void failedFolderListEndsTheRunFailed_data();
    void failedFolderListEndsTheRunFailed();
    void abortBeforeNewsOfARestartLeavesOtherCallersAlone();
    void switchedOffAfterTheStartIsNoSuccess_data();
    void switchedOffAfterTheStartIsNoSuccess();
    void serviceWithoutFoldersOnTheServerIsASuccess();
    void wipeOrderedDuringTheRunEndsItFailed();
    void runsOfOneAccountAtOnceEndEachOnItsOwn();
    void abortedRunsLeaveRoomForTheNext();
    void mailSyncWithoutAMailStoreIsNoSuccess();

private:
    // An account of the scripted server.
    quint64 addAccount();
    bool startDaemon();
    // Loads the kind's plug-in for a profile of the account; false on failure.
    bool load(const QString &kind, const QString &accountId);
    // Starts a run that waits for the scripted server's first answer, which
    // never comes, and waits until the daemon has taken it: its request id.
    qulonglong startWaitingRunOf(quint64 account);
    // The same for a new account of the scripted server, the daemon started
    // over it and the kind's plug-in loaded for it; the account is mAccount.
    qulonglong startWaitingRun(const QString &kind);
    // The id of the daemon's request for the account and the loaded plug-in's
    // service, as the daemon's log names it; 0 when it names none.
    qulonglong askedId(quint64 account);
    // A request of no account run to its end, after everything the daemon
    // was sent before: its id, 0 when it did not end.
    qulonglong probeDaemon();
    // The daemon has given out no request id so far.
    void verifyDaemonNotAsked();

    QScopedPointer<AccountsFixture> mAccounts;
    QScopedPointer<FakeEasServer> mServer;
    QScopedPointer<DaemonProcess> mDaemon;
    QScopedPointer<ServiceSignals> mService;
    QScopedPointer<SyncPluginHost> mHost;
    QString mKind;
    quint64 mAccount = 0;
};

void tst_SyncPlugins::init()
{
    // The daemons inherit a device that no server has seen.
    EasTest::becomeNewDevice();
    mAccounts.reset(new AccountsFixture);
    QVERIFY(mAccounts->isValid());
    mServer.reset(new FakeEasServer);
    QVERIFY(mServer->isListening());
    // The daemon's info messages name the services it is asked for.
    QSettings settings(QStringLiteral("eas-tessaril"), QString());
    settings.clear();
    settings.setValue(QStringLiteral("logging/Tessaril.eas"), QStringLiteral("i"));
    mHost.reset(new SyncPluginHost);
}

void tst_SyncPlugins::cleanup()
{
    // The plug-in goes before the daemon, which it would hear leave.
    mHost.reset();
    mService.reset();
    if (mDaemon && QTest::currentTestFailed())
        qWarning().noquote() << "The daemon's log:\n" << mDaemon->errorOutput().right(8000);
    mDaemon.reset();
    if (!QTest::currentTestFailed())
        EAS_VERIFY_SERVER(*mServer);
    mServer.reset();
    mAccounts.reset();
    const QStringList leaks = DaemonProcess::takeLeaks();
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

quint64 tst_SyncPlugins::addAccount()
{
    return EasTest::addServerAccount(*mAccounts, mServer->host(), mServer->port(), QStringLiteral("jo"),
                                     QStringLiteral("s3cret"));
}

bool tst_SyncPlugins::startDaemon()
{
    mDaemon.reset(new DaemonProcess);
    if (!mDaemon->start())
        return false;
    mService.reset(new ServiceSignals);
    // A second end of a request would follow its first closely.
    mService->setLinger(300);
    return mService->isValid();
}

bool tst_SyncPlugins::load(const QString &kind, const QString &accountId)
{
    mKind = kind;
    Buteo::SyncProfile profile(QStringLiteral("eas-%1").arg(kind));
    if (!accountId.isNull())
        profile.setKey(QStringLiteral("accountid"), accountId);
    QString why;
    const bool loaded = mHost->load(kindOf(kind).path, profile, &why);
    if (!loaded)
        qWarning().noquote() << why;
    return loaded;
}

qulonglong tst_SyncPlugins::startWaitingRunOf(quint64 account)
{
    mServer->expectOptions().silent();
    if (!mHost->startSync(Buteo::SyncProfile::ScheduledSync) || !mServer->waitForRequests(1))
        return 0;
    return askedId(account);
}

qulonglong tst_SyncPlugins::startWaitingRun(const QString &kind)
{
    mAccount = addAccount();
    if (!mAccount || !startDaemon() || !load(kind, QString::number(mAccount)))
        return 0;
    return startWaitingRunOf(mAccount);
}

qulonglong tst_SyncPlugins::askedId(quint64 account)
{
    const QRegularExpression asked(
            QStringLiteral("Sync Service: account:\\s+%1\\s+service:\\s+%2\\s+requestId:\\s+(\\d+)")
                    .arg(account)
                    .arg(kindOf(mKind).service));
    QRegularExpressionMatch match;
    const bool named = QTest::qWaitFor([&] {
        match = asked.match(mDaemon->errorOutput());
        return match.hasMatch();
    }, 20000);
    return named ? match.captured(1).toULongLong() : 0;
}

qulonglong tst_SyncPlugins::probeDaemon()
{
    const qulonglong id = ServiceSignals::idOf(mService->proxy()->foldersSync(0));
    return mService->waitForEnd(id).isEmpty() ? 0 : id;
}

void tst_SyncPlugins::verifyDaemonNotAsked()
{
    // The daemon's first id goes to the probe, and only the probe is heard of.
    const qulonglong probe = probeDaemon();
    QCOMPARE(probe, 1ULL);
    for (const ServiceSignals::Heard &heard : mService->heard())
        QCOMPARE(heard.requestId, probe);
}

// A run of each kind is one synchronisation of the account's service; it
// ends in success, with results of now that say whether it came on the
// profile's schedule.
void tst_SyncPlugins::eachKindSynchronisesTheAccount_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("scheduled");
    QTest::newRow("email-scheduled") << QStringLiteral("email") << true;
    QTest::newRow("calendars-scheduled") << QStringLiteral("calendars") << true;
    QTest::newRow("contacts-scheduled") << QStringLiteral("contacts") << true;
    QTest::newRow("email-manual") << QStringLiteral("email") << false;
}

void tst_SyncPlugins::eachKindSynchronisesTheAccount()
{
    QFETCH(QString, kind);
    QFETCH(bool, scheduled);
    RealServer server;
    EAS_REQUIRE_REAL_SERVER(server);
    const quint64 account =
            EasTest::addServerAccount(*mAccounts, server.url().host(), server.url().port(80),
                                      server.value(QStringLiteral("EAS_USER4")),
                                      server.value(QStringLiteral("EAS_PASSWORD4")));
    QVERIFY(account);
    DaemonProcess::addSecret(server.value(QStringLiteral("EAS_USER4")), server.value(QStringLiteral("EAS_PASSWORD4")));
    // A day of mail is enough to tell.
    mAccounts->setValues(account, ExchangeActiveSync::emailServiceName(kProvider),
                         {{QStringLiteral("sync_past_time"), 1}});
    QVERIFY(startDaemon());
    QVERIFY(load(kind, QString::number(account)));

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(mHost->startSync(scheduled ? Buteo::SyncProfile::ScheduledSync : Buteo::SyncProfile::ManualSync));
    QVERIFY(mHost->waitForOutcomes(1, kSyncTimeout));
    const SyncPluginHost::Outcome outcome = mHost->outcomes().first();
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QCOMPARE(outcome.profileName, QStringLiteral("eas-%1").arg(kind));
    QCOMPARE(outcome.message, QStringLiteral("Sync completed"));
    QCOMPARE(outcome.results.majorCode(), int(Buteo::SyncResults::SyncResultSucceeded));
    QCOMPARE(outcome.results.minorCode(), 0);
    QVERIFY(outcome.results.syncTime() >= before);
    QCOMPARE(outcome.results.isScheduled(), scheduled);

    // One request, of the plug-in's service, ended well, and once.
    const qulonglong id = askedId(account);
    QVERIFY(!mService->waitForEnd(id).isEmpty());
    QCOMPARE(mService->endedIds(), QList<qulonglong>{id});
    QCOMPARE(mService->endStatus(id), 0);
    QCOMPARE(mHost->outcomes().size(), 1);
}

// Without an account the plug-in can synchronise, startSync says no at once
// and the daemon hears nothing.
void tst_SyncPlugins::profileWithoutUsableAccountFailsAtOnce_data()
{
    QTest::addColumn<QString>("accountId");
    QTest::newRow("no-account-key") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("not-a-number") << QStringLiteral("12abc");
    QTest::newRow("negative") << QStringLiteral("-1");
    QTest::newRow("unknown-account") << QStringLiteral("999999");
    // Beyond the accounts database's ids: not another account's id cut short.
    QTest::newRow("wider-than-an-account-id") << QStringLiteral("%1").arg((quint64(1) << 32) + 1);
    QTest::newRow("disabled-account") << QStringLiteral("disabled");
}

void tst_SyncPlugins::profileWithoutUsableAccountFailsAtOnce()
{
    QFETCH(QString, accountId);
    const quint64 account = addAccount();
    QVERIFY(account);
    if (accountId == QLatin1String("disabled")) {
        const quint64 disabled = mAccounts->createAccount(kProvider, false);
        QVERIFY(disabled);
        accountId = QString::number(disabled);
    }
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("email"), accountId));

    QVERIFY(!mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(mHost->outcomes().isEmpty());
    verifyDaemonNotAsked();
    QVERIFY(mServer->requests().isEmpty());
}

// A kind whose service is switched off in the account starts nothing, while
// the account's other kinds still do.
void tst_SyncPlugins::disabledServiceIsNotSynchronised_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("email") << QStringLiteral("email");
    QTest::newRow("calendars") << QStringLiteral("calendars");
    QTest::newRow("contacts") << QStringLiteral("contacts");
}

void tst_SyncPlugins::disabledServiceIsNotSynchronised()
{
    QFETCH(QString, kind);
    const quint64 account = addAccount();
    QVERIFY(account);
    mAccounts->setServiceEnabled(account, kindOf(kind).accountsService(kProvider), false);
    QVERIFY(startDaemon());

    QVERIFY(load(kind, QString::number(account)));
    QVERIFY(!mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    verifyDaemonNotAsked();

    // Another kind of the same account is still synchronised.
    const QString other = kind == QLatin1String("email") ? QStringLiteral("contacts") : QStringLiteral("email");
    QVERIFY(load(other, QString::number(account)));
    QVERIFY(startWaitingRunOf(account) != 0);
}

// Whatever the daemon's failure, the run ends in one error, minor code 501.
// The account here is of another provider: the accounts database holds it
// and no service of this name, so only its global state counts and the run
// starts; the daemon does not serve it.
void tst_SyncPlugins::failedRequestIsOneError()
{
    QVERIFY(addAccount());
    const quint64 foreign = mAccounts->createAccount(QStringLiteral("otherprovider"));
    QVERIFY(foreign);
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("calendars"), QString::number(foreign)));

    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(mHost->waitForOutcomes(1, kSyncTimeout));
    const qulonglong id = askedId(foreign);
    QVERIFY(!mService->waitForEnd(id).isEmpty());
    QCOMPARE(mService->endedIds(), QList<qulonglong>{id});
    QVERIFY(mService->endStatus(id) != 0);
    QCOMPARE(mHost->outcomes().size(), 1);
    const SyncPluginHost::Outcome outcome = mHost->outcomes().first();
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.message, QStringLiteral("Sync failed"));
    QCOMPARE(outcome.minorCode, 501);
    QCOMPARE(outcome.results.majorCode(), int(Buteo::SyncResults::SyncResultFailed));
    QCOMPARE(outcome.results.minorCode(), 501);
    QVERIFY(outcome.results.isScheduled());
}

// The daemon's ends of other requests, of the same account or another, go
// past a running synchronisation; its own end still ends it.
void tst_SyncPlugins::otherRequestsDoNotEndTheRun()
{
    const quint64 account = addAccount();
    QVERIFY(account);
    FakeEasServer otherServer;
    QVERIFY(otherServer.isListening());
    EasTest::expectVersions(otherServer);
    otherServer.expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/initial.xml"));
    const quint64 other = EasTest::addServerAccount(*mAccounts, otherServer.host(), otherServer.port(),
                                                    QStringLiteral("jo"), QStringLiteral("s3cret"));
    QVERIFY(other);
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("contacts"), QString::number(account)));
    const qulonglong run = startWaitingRunOf(account);
    QVERIFY(run);

    // Another account's request ends well, one of the same account is cancelled.
    const qulonglong beside = ServiceSignals::idOf(mService->proxy()->foldersSync(other));
    QVERIFY(!mService->waitForEnd(beside).isEmpty());
    QCOMPARE(mService->endStatus(beside), 0);
    const qulonglong queued =
            ServiceSignals::idOf(mService->proxy()->syncService(account, ExchangeActiveSync::EmailService));
    QVERIFY(queued);
    mService->proxy()->cancelRequest(account, queued);
    QVERIFY(!mService->waitForEnd(queued).isEmpty());
    QVERIFY(mService->endStatus(queued) != 0);
    QVERIFY(mHost->outcomes().isEmpty());

    mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, kSyncTimeout));
    QVERIFY(!mService->waitForEnd(run).isEmpty());
    QCOMPARE(mService->endedIds(), (QList<qulonglong>{beside, queued, run}));
    EAS_VERIFY_SERVER(otherServer);
}

// An abort, or the loss of the internet connection, cancels the daemon's
// request; the daemon's end of it is the run's one error. Other changes of
// connectivity leave the run alone.
void tst_SyncPlugins::abortCancelsTheRequest_data()
{
    QTest::addColumn<bool>("byConnectivity");
    QTest::newRow("abort") << false;
    QTest::newRow("internet-lost") << true;
}

void tst_SyncPlugins::abortCancelsTheRequest()
{
    QFETCH(bool, byConnectivity);
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);

    mHost->setConnectivity(Sync::ConnectivityBluetooth, false);
    mHost->setConnectivity(Sync::ConnectivityInternet, true);
    // A cancel sent by now would reach the daemon before this request.
    const qulonglong probe = probeDaemon();
    QCOMPARE(mService->endedIds(), QList<qulonglong>{probe});
    if (byConnectivity)
        mHost->setConnectivity(Sync::ConnectivityInternet, false);
    else
        mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, kSyncTimeout));
    QVERIFY(!mService->waitForEnd(run).isEmpty());
    QCOMPARE(mService->endStatus(run), -4);
    QCOMPARE(mService->endedIds(), (QList<qulonglong>{probe, run}));
    QCOMPARE(mHost->outcomes().size(), 1);
    QCOMPARE(mHost->outcomes().first().succeeded, false);
    QCOMPARE(mHost->outcomes().first().minorCode, 501);
}

void tst_SyncPlugins::abortEndsTheRunOfAStoppedDaemon_data()
{
    QTest::addColumn<bool>("byConnectivity");
    QTest::newRow("abort") << false;
    QTest::newRow("internet-lost") << true;
}

// A daemon that stopped answering does not keep an aborted run going: it
// ends, failed, after the plug-in's own wait. The daemon, back, still ends
// the cancelled request, which ends nothing a second time.
void tst_SyncPlugins::abortEndsTheRunOfAStoppedDaemon()
{
    QFETCH(bool, byConnectivity);
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);
    mHost->setConnectivity(Sync::ConnectivityInternet, true);
    const auto unscaled = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    qputenv("EAS_TIME_SCALE", "0.001");
    const pid_t daemon = pid_t(mDaemon->processId());
    QCOMPARE(::kill(daemon, SIGSTOP), 0);
    const auto resumed = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });

    if (byConnectivity)
        mHost->setConnectivity(Sync::ConnectivityInternet, false);
    else
        mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, kSyncTimeout));
    QCOMPARE(mHost->outcomes().first().succeeded, false);
    QCOMPARE(mHost->outcomes().first().minorCode, 501);
    QCOMPARE(mHost->outcomes().first().results.majorCode(), int(Buteo::SyncResults::SyncResultFailed));

    QCOMPARE(::kill(daemon, SIGCONT), 0);
    QVERIFY(!mService->waitForEnd(run).isEmpty());
    QCOMPARE(mService->endStatus(run), -4);
    QCOMPARE(mHost->outcomes().size(), 1);
}

// No daemon on the bus: the call fails at once rather than after the bus's
// time-out, and the run does not start.
void tst_SyncPlugins::noDaemonFailsAtOnce()
{
    const quint64 account = addAccount();
    QVERIFY(account);
    QVERIFY(load(QStringLiteral("calendars"), QString::number(account)));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!mHost->startSync(Buteo::SyncProfile::ManualSync));
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(mHost->outcomes().isEmpty());
}

// A daemon that leaves the bus ends its requests unanswered: the run ends in
// one error. The next daemon gives out the same request ids again, and the
// end of its own request of that id does not end the run a second time.
void tst_SyncPlugins::daemonLeavingEndsTheRunOnce()
{
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);

    mDaemon->kill();
    QVERIFY(mHost->waitForOutcomes(1, kSyncTimeout));
    QCOMPARE(mHost->outcomes().first().succeeded, false);
    QCOMPARE(mHost->outcomes().first().minorCode, 501);
    QCOMPARE(mHost->outcomes().first().results.majorCode(), int(Buteo::SyncResults::SyncResultFailed));

    mServer->expectOptions().silent();
    QVERIFY(startDaemon());
    const qulonglong again =
            ServiceSignals::idOf(mService->proxy()->syncService(mAccount, ExchangeActiveSync::EmailService));
    QCOMPARE(again, run);
    QVERIFY(mServer->waitForRequests(2));
    mService->proxy()->cancelRequest(mAccount, again);
    QVERIFY(!mService->waitForEnd(again).isEmpty());
    QCOMPARE(mHost->outcomes().size(), 1);
}

// The plug-in hears of a daemon's leaving only when its thread next runs
// events: by then a new daemon may have taken the next run. Nothing here
// runs events between the end of one daemon and that run's start.
void tst_SyncPlugins::lateNewsOfAnEarlierDaemonLeavesTheRunAlone()
{
    mAccount = addAccount();
    QVERIFY(mAccount);
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("email"), QString::number(mAccount)));
    mService.reset();
    mDaemon->kill();

    mServer->expectOptions().silent();
    mDaemon.reset(new DaemonProcess);
    mDaemon->launch();
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QDeadlineTimer deadline(20000);
    while (!bus->isServiceRegistered(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME).value() && !deadline.hasExpired())
        QThread::msleep(20);
    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));

    QVERIFY(mServer->waitForRequests(1));
    mService.reset(new ServiceSignals);
    QVERIFY(mService->isValid());
    const qulonglong run = askedId(mAccount);
    QVERIFY(run);
    QVERIFY(probeDaemon());
    QVERIFY(mHost->outcomes().isEmpty());
    mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, kSyncTimeout));
    QVERIFY(!mService->waitForEnd(run).isEmpty());
    QCOMPARE(mService->endStatus(run), -4);
    QCOMPARE(mHost->outcomes().size(), 1);
}

// A start while the plug-in's run is still pending is refused and asks the
// daemon nothing: the pending run still ends once, on its own request's end.
void tst_SyncPlugins::secondStartWhileARunIsPendingLeavesNoRequestUnheard()
{
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);
    QVERIFY(!mHost->startSync(Buteo::SyncProfile::ManualSync));
    const qulonglong probe = probeDaemon();
    QCOMPARE(probe, run + 1);
    mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, 20000));
    QVERIFY(!mService->waitForEnd(run).isEmpty());
    QCOMPARE(mService->endStatus(run), -4);
    QTest::qWait(300);
    QCOMPARE(mHost->outcomes().size(), 1);
}

// The account goes while its synchronisation waits on the server: the run
// ends, failed, once; the next start says no.
void tst_SyncPlugins::accountRemovedDuringItsRunEndsTheRunFailed()
{
    const qulonglong run = startWaitingRun(QStringLiteral("contacts"));
    QVERIFY(run);
    mAccounts->removeAccount(mAccount);
    QVERIFY(mHost->waitForOutcomes(1, 20000));
    QCOMPARE(mHost->outcomes().first().succeeded, false);
    QCOMPARE(mHost->outcomes().first().minorCode, 501);
    QVERIFY(!mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QTest::qWait(300);
    QCOMPARE(mHost->outcomes().size(), 1);
}

// A daemon that stops answering in the middle of a run, with nobody aborting
// it: the scheduler still hears an end, failed, in the plug-in's own (scaled)
// time rather than never.
void tst_SyncPlugins::daemonThatStopsMidRunEndsTheRunWithoutAnAbort()
{
    const auto unscaled = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    qputenv("EAS_TIME_SCALE", "0.001");
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);
    const pid_t daemon = pid_t(mDaemon->processId());
    QCOMPARE(::kill(daemon, SIGSTOP), 0);
    const auto resumed = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });

    QVERIFY(mHost->waitForOutcomes(1, 20000));
    QCOMPARE(mHost->outcomes().first().succeeded, false);
    QCOMPARE(mHost->outcomes().first().minorCode, 501);
    // Back, the daemon finds the request cancelled rather than going on
    // with a run nobody hears.
    QCOMPARE(::kill(daemon, SIGCONT), 0);
    QVERIFY(!mService->waitForEnd(run).isEmpty());
    QCOMPARE(mService->endStatus(run), -4);
    QTest::qWait(300);
    QCOMPARE(mHost->outcomes().size(), 1);
}

// A daemon alive but slow, its request waiting on the server over many of
// the plug-in's (scaled) checks, keeps its run until its own end.
void tst_SyncPlugins::liveDaemonKeepsALongRun()
{
    const auto unscaled = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    qputenv("EAS_TIME_SCALE", "0.001");
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);
    QTest::qWait(500);
    QVERIFY(mHost->outcomes().isEmpty());
    mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, 20000));
    QVERIFY(!mService->waitForEnd(run).isEmpty());
    QCOMPARE(mService->endStatus(run), -4);
}

// A daemon whose main thread hangs (a deadlock, an endless loop) while its
// bus thread still answers: the run still ends, failed, rather than never.
void tst_SyncPlugins::daemonWhoseMainThreadHangsEndsTheRun()
{
    const auto unscaled = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    qputenv("EAS_TIME_SCALE", "0.001");
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);
    // Only the main thread stops: the process's other threads go on.
    const pid_t daemon = pid_t(mDaemon->processId());
    QCOMPARE(::ptrace(PTRACE_SEIZE, daemon, nullptr, nullptr), 0L);
    const auto released = qScopeGuard([daemon] { ::ptrace(PTRACE_DETACH, daemon, nullptr, nullptr); });
    QCOMPARE(::ptrace(PTRACE_INTERRUPT, daemon, nullptr, nullptr), 0L);
    int status = 0;
    QCOMPARE(::waitpid(daemon, &status, __WALL), daemon);
    QVERIFY(WIFSTOPPED(status));

    QVERIFY2(mHost->waitForOutcomes(1, 15000), "a daemon whose main thread hangs keeps the run for ever");
    QCOMPARE(mHost->outcomes().first().succeeded, false);
}

// An account whose credentials are missing: nothing reaches the server, and
// the run ends, failed, rather than waiting for credentials that never come.
void tst_SyncPlugins::accountWithoutCredentialsEndsTheRunFailed()
{
    QVariantMap settings = EasTest::serverSettings(mServer->host(), mServer->port(), false);
    mAccount = mAccounts->createAccount(kProvider, true, settings);
    QVERIFY(mAccount);
    QVERIFY(EngineFixture::addMailAccount(mAccount, QStringLiteral("jo")));
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("email"), QString::number(mAccount)));
    const bool started = mHost->startSync(Buteo::SyncProfile::ScheduledSync);
    if (started) {
        QVERIFY(mHost->waitForOutcomes(1, 30000));
        QCOMPARE(mHost->outcomes().first().succeeded, false);
        QCOMPARE(mHost->outcomes().first().minorCode, 501);
    }
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY2(!request.hasHeader("Authorization"), request.target.constData());
    // Whether the version probe goes out unasked is not the point here.
    mHost.reset();
    mService.reset();
    mDaemon.reset();
    mServer.reset(new FakeEasServer);
}

// A folder list the server does not give: the run ends, failed, once.
void tst_SyncPlugins::failedFolderListEndsTheRunFailed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("http-500") << QStringLiteral("500");
    QTest::newRow("http-503") << QStringLiteral("503");
    QTest::newRow("http-401") << QStringLiteral("401");
    QTest::newRow("http-403") << QStringLiteral("403");
    QTest::newRow("not-wbxml") << QStringLiteral("html");
    QTest::newRow("empty-body") << QStringLiteral("empty");
    QTest::newRow("broken-connection") << QStringLiteral("drop");
    QTest::newRow("hang-up") << QStringLiteral("hangup");
}

void tst_SyncPlugins::failedFolderListEndsTheRunFailed()
{
    QFETCH(QString, answer);
    mAccount = addAccount();
    QVERIFY(mAccount);
    mDaemon.reset(new DaemonProcess);
    mDaemon->setEnvironment(QStringLiteral("EAS_TIME_SCALE"), QStringLiteral("0.001"));
    QVERIFY(mDaemon->start());
    mService.reset(new ServiceSignals);
    mService->setLinger(300);
    QVERIFY(mService->isValid());
    QVERIFY(load(QStringLiteral("email"), QString::number(mAccount)));
    EasTest::expectVersions(*mServer);
    for (int i = 0; i < 12; ++i) {
        FakeEasServer::Exchange &exchange = mServer->expect(QStringLiteral("FolderSync"));
        if (answer == QLatin1String("html"))
            exchange.replyHeader("Content-Type", "text/html").replyBody("<html><body>Maintenance</body></html>");
        else if (answer == QLatin1String("empty"))
            exchange.replyStatus(200);
        else if (answer == QLatin1String("drop"))
            exchange.reply(QStringLiteral("foldersync/initial.xml")).drop();
        else if (answer == QLatin1String("hangup"))
            exchange.hangUp();
        else
            exchange.replyStatus(answer.toInt());
    }
    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(mHost->waitForOutcomes(1, 60000));
    const SyncPluginHost::Outcome outcome = mHost->outcomes().first();
    QVERIFY2(!outcome.succeeded, qPrintable(outcome.message));
    QCOMPARE(outcome.minorCode, 501);
    const qulonglong id = askedId(mAccount);
    QVERIFY(id);
    QVERIFY(mService->endStatus(id) != 0);
    QTest::qWait(300);
    QCOMPARE(mHost->outcomes().size(), 1);
    // The unused answers of the script are no fault of the daemon's.
    mHost.reset();
    mService.reset();
    mDaemon.reset();
    mServer.reset(new FakeEasServer);
}

// The daemon that took the run is gone and a new one has given the same id
// to another caller of the account (the mail app); the plug-in has not yet
// run the events that tell it so when the abort comes. The abort ends the
// plug-in's run and leaves the other caller's request alone.
void tst_SyncPlugins::abortBeforeNewsOfARestartLeavesOtherCallersAlone()
{
    const qulonglong run = startWaitingRun(QStringLiteral("email"));
    QVERIFY(run);
    mService.reset();
    mDaemon->kill();

    mServer->expectOptions().silent();
    mDaemon.reset(new DaemonProcess);
    mDaemon->launch();
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QDeadlineTimer deadline(20000);
    while (!bus->isServiceRegistered(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME).value() && !deadline.hasExpired())
        QThread::msleep(20);
    mService.reset(new ServiceSignals);
    QVERIFY(mService->isValid());
    const qulonglong other =
            ServiceSignals::idOf(mService->proxy()->syncService(mAccount, ExchangeActiveSync::ContactsService));
    QCOMPARE(other, run);

    mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, 20000));
    QCOMPARE(mHost->outcomes().first().succeeded, false);
    QTest::qWait(1000);
    QVERIFY2(mService->of(other).isEmpty(), "the abort cancelled another caller's request");
    QVERIFY(mServer->waitForRequests(2));
    mService->proxy()->cancelRequest(mAccount, other);
    QVERIFY(!mService->waitForEnd(other).isEmpty());
}

void tst_SyncPlugins::switchedOffAfterTheStartIsNoSuccess_data()
{
    QTest::addColumn<bool>("wholeAccount"); // else only its e-mail
    QTest::newRow("service") << false;
    QTest::newRow("account") << true;
}

// The user switches e-mail, or the whole account, off while the plug-in's
// run waits for the server: the scheduler must not hear "Sync completed"
// for a synchronisation that was not done, and nothing of a switched-off
// account is asked of the server after its version probe.
void tst_SyncPlugins::switchedOffAfterTheStartIsNoSuccess()
{
    QFETCH(bool, wholeAccount);
    mAccount = addAccount();
    QVERIFY(mAccount);
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("email"), QString::number(mAccount)));
    // Long enough for the daemon to take the switch before the reply.
    mServer->expectOptions()
            .delay(2000)
            .replyHeader("MS-ASProtocolVersions", "14.1")
            .replyHeader("MS-ASProtocolCommands", "Sync,FolderSync,Provision");
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/mail-folders-only.xml"));
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/no-changes.xml"));
    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    // The request has begun: its version probe waits for the server.
    QVERIFY(mServer->waitForRequests(1));
    if (wholeAccount)
        mAccounts->setEnabled(mAccount, false);
    else
        mAccounts->setServiceEnabled(mAccount, ExchangeActiveSync::emailServiceName(kProvider), false);

    QVERIFY(mHost->waitForOutcomes(1, 30000));
    QStringList asked;
    for (const FakeEasServer::Request &request : mServer->requests())
        asked.append(QString::fromLatin1(request.method + ' ' + request.target));
    const SyncPluginHost::Outcome outcome = mHost->outcomes().first();
    QVERIFY2(!outcome.succeeded, qPrintable(outcome.message + QLatin1Char('\n') + asked.join(QLatin1Char('\n'))));
    QCOMPARE(outcome.minorCode, 501);
    if (wholeAccount) {
        // Only the version probe, already on its way at the switch.
        QCOMPARE(asked.size(), 1);
    } else {
        // The road under test: the daemon took the switch before its collections.
        QVERIFY2(mDaemon->errorOutput().contains(QLatin1String("Email service is disabled")),
                 qPrintable(mDaemon->errorOutput().right(3000)));
        for (const FakeEasServer::Request &request : mServer->requests())
            QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("Sync"));
    }
    // Switched off on the device.
    const qulonglong id = askedId(mAccount);
    QVERIFY(!mService->waitForEnd(id).isEmpty());
    QCOMPARE(mService->endStatus(id), -16);
    mHost.reset();
    mService.reset();
    mDaemon.reset();
    mServer.reset(new FakeEasServer);
}

// A service the server simply has no folders of is synchronised all the
// same: the run ends in success.
void tst_SyncPlugins::serviceWithoutFoldersOnTheServerIsASuccess()
{
    mAccount = addAccount();
    QVERIFY(mAccount);
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("contacts"), QString::number(mAccount)));
    EasTest::expectVersions(*mServer);
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/mail-folders-only.xml"));
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/no-changes.xml"));
    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(mHost->waitForOutcomes(1, 30000));
    const SyncPluginHost::Outcome outcome = mHost->outcomes().first();
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    const qulonglong id = askedId(mAccount);
    QVERIFY(!mService->waitForEnd(id).isEmpty());
    QCOMPARE(mService->endStatus(id), 0);
}

// The server orders the device wiped in the middle of the run: the run ends,
// failed, once.
void tst_SyncPlugins::wipeOrderedDuringTheRunEndsItFailed()
{
    mAccount = addAccount();
    QVERIFY(mAccount);
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("contacts"), QString::number(mAccount)));
    EasTest::expectVersions(*mServer);
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(449);
    mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-remote-wipe.xml"));
    mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"));
    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(mHost->waitForOutcomes(1, 30000));
    const SyncPluginHost::Outcome outcome = mHost->outcomes().first();
    QVERIFY2(!outcome.succeeded, qPrintable(outcome.message));
    QCOMPARE(outcome.minorCode, 501);
    const qulonglong id = askedId(mAccount);
    QVERIFY(id);
    QTest::qWait(300);
    QCOMPARE(mHost->outcomes().size(), 1);
    QCOMPARE(mService->endStatus(id), -7);

    // The scheduler's next run of the wiped account takes nothing from the
    // server again and says so.
    const int asked = mServer->requests().size();
    if (mHost->startSync(Buteo::SyncProfile::ScheduledSync)) {
        QVERIFY(mHost->waitForOutcomes(2, 30000));
        QCOMPARE(mHost->outcomes().at(1).succeeded, false);
    }
    QTest::qWait(500);
    QCOMPARE(mServer->requests().size(), asked);
    mHost.reset();
    mService.reset();
    mDaemon.reset();
    mServer.reset(new FakeEasServer);
}

// Three profiles of one account run at once (e-mail twice, contacts): each
// run ends once, on its own abort, and no other's.
void tst_SyncPlugins::runsOfOneAccountAtOnceEndEachOnItsOwn()
{
    const qulonglong first = startWaitingRun(QStringLiteral("email"));
    QVERIFY(first);
    const auto loaded = [this](SyncPluginHost &host, const QString &kind) {
        Buteo::SyncProfile profile(QStringLiteral("eas-%1-2").arg(kind));
        profile.setKey(QStringLiteral("accountid"), QString::number(mAccount));
        QString why;
        const bool ok = host.load(kindOf(kind).path, profile, &why);
        if (!ok)
            qWarning().noquote() << why;
        return ok;
    };
    SyncPluginHost contacts;
    QVERIFY(loaded(contacts, QStringLiteral("contacts")));
    SyncPluginHost email;
    QVERIFY(loaded(email, QStringLiteral("email")));
    QVERIFY(contacts.startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(email.startSync(Buteo::SyncProfile::ManualSync));

    contacts.abortSync();
    QVERIFY(contacts.waitForOutcomes(1, 20000));
    QCOMPARE(contacts.outcomes().first().succeeded, false);
    QTest::qWait(300);
    QVERIFY(mHost->outcomes().isEmpty());
    QVERIFY(email.outcomes().isEmpty());

    mServer->expectOptions().silent();
    mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(1, 20000));
    QVERIFY(mServer->waitForRequests(2));
    QVERIFY(email.outcomes().isEmpty());
    email.abortSync();
    QVERIFY(email.waitForOutcomes(1, 20000));
    QTest::qWait(300);
    QCOMPARE(mHost->outcomes().size(), 1);
    QCOMPARE(contacts.outcomes().size(), 1);
    QCOMPARE(email.outcomes().size(), 1);
}

// Ten runs aborted while their request waits on the server, one after the
// other: each ends once, and the eleventh still reaches the server.
void tst_SyncPlugins::abortedRunsLeaveRoomForTheNext()
{
    QVERIFY(startWaitingRun(QStringLiteral("email")));
    for (int i = 1; i <= 10; ++i) {
        mHost->abortSync();
        QVERIFY(mHost->waitForOutcomes(i, 20000));
        QCOMPARE(mHost->outcomes().at(i - 1).succeeded, false);
        if (i < 10) {
            mServer->expectOptions().silent();
            QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
            QVERIFY2(mServer->waitForRequests(i + 1), qPrintable(QString::number(i)));
        }
    }
    mServer->expectOptions().silent();
    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(mServer->waitForRequests(11));
    mHost->abortSync();
    QVERIFY(mHost->waitForOutcomes(11, 20000));
    QTest::qWait(300);
    QCOMPARE(mHost->outcomes().size(), 11);
}

// The account's messaging account, where its mail is kept, is missing: an
// e-mail run can store no mail and must not end in "Sync completed".
void tst_SyncPlugins::mailSyncWithoutAMailStoreIsNoSuccess()
{
    QVariantMap settings = EasTest::serverSettings(mServer->host(), mServer->port(), false);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    mAccount = mAccounts->createAccount(kProvider, true, settings);
    QVERIFY(mAccount);
    QVERIFY(startDaemon());
    QVERIFY(load(QStringLiteral("email"), QString::number(mAccount)));
    EasTest::expectVersions(*mServer);
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/mail-folders-only.xml"));
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/no-changes.xml"));
    QVERIFY(mHost->startSync(Buteo::SyncProfile::ScheduledSync));
    QVERIFY(mHost->waitForOutcomes(1, 30000));
    const SyncPluginHost::Outcome outcome = mHost->outcomes().first();
    QVERIFY2(!outcome.succeeded, qPrintable(mDaemon->errorOutput().right(4000)));
    mHost.reset();
    mService.reset();
    mDaemon.reset();
    mServer.reset(new FakeEasServer);
}

QTEST_MAIN(tst_SyncPlugins)
#include "tst_syncplugins.moc"

#include "accountsfixture.h"
#include "commandfixture.h"
#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "fakeeasserver.h"
#include "identityremoval.h"
#include "plantedlink.h"
#include "requestfixture.h"
#include "servicesignals.h"
#include "signonfixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kProvider = QStringLiteral("tessarileas");
const QString kUser = QStringLiteral("jo");
const QString kPassword = QStringLiteral("Pa55-w0rd-s3cret");
} // namespace

class tst_Daemon : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestIdsCountAcrossMethods();
    void everyIdEndsOnce();
    void reconfigRereadsLogLevels();
    void queueRunsInOrderAndCancelEndsOnce();
    void secondDaemonExitsOnTheLock();
    void unopenableLockFileEndsTheDaemon();
    void startsAgainAfterBeingKilled();
    void quitsWithoutEnabledAccounts_data();
    void quitsWithoutEnabledAccounts();
    void takenServiceNameEndsTheDaemon();
    void logHoldsNoSecret_data();
    void logHoldsNoSecret();
    void unsafeLogFileIsRefused_data();
    void unsafeLogFileIsRefused();
    void callersTextAddsNoLogLine();
    void wipeRemovesTheRefusedPasswordAtNextStart();
    void pushStartsInEveryLife();

private:
    quint64 createAccount(bool enabled = true, FakeEasServer *server = nullptr);
    // What the running daemon says, heard from the first call on.
    ServiceSignals &service();
    EasDBusInterfaceProxy *proxy();

    QScopedPointer<AccountsFixture> mAccounts;
    QScopedPointer<FakeEasServer> mServer;
    QScopedPointer<ServiceSignals> mService;
};

void tst_Daemon::init()
{
    mAccounts.reset(new AccountsFixture);
    QVERIFY(mAccounts->isValid());
    mServer.reset(new FakeEasServer);
    QVERIFY(mServer->isListening());
    // Info messages too: the tests read some of them.
    QSettings settings(QStringLiteral("eas-tessaril"), QString());
    settings.clear();
    settings.setValue(QStringLiteral("logging/Tessaril.eas"), QStringLiteral("i"));
    DaemonProcess::addSecret(kUser, kPassword);
}

void tst_Daemon::cleanup()
{
    mService.reset();
    mServer.reset();
    mAccounts.reset();
    const QStringList leaks = DaemonProcess::takeLeaks();
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
}

quint64 tst_Daemon::createAccount(bool enabled, FakeEasServer *server)
{
    if (!server)
        server = mServer.data();
    QVariantMap settings = EasTest::serverSettings(server->host(), server->port(), false);
    if (!EasTest::addPasswordCredentials(settings, kUser, kPassword))
        return 0;
    return mAccounts->createAccount(kProvider, enabled, settings);
}

ServiceSignals &tst_Daemon::service()
{
    if (!mService) {
        mService.reset(new ServiceSignals);
        // A second report of an id from the other process would follow closely.
        mService->setLinger(200);
    }
    return *mService;
}

EasDBusInterfaceProxy *tst_Daemon::proxy()
{
    return service().proxy();
}

// One counter for every method that returns an id; the three void methods
// take none and reply without a value.
void tst_Daemon::requestIdsCountAcrossMethods()
{
    const quint64 account = createAccount();
    QVERIFY(account);
    DaemonProcess daemon;
    QVERIFY(daemon.start());

    QCOMPARE(ServiceSignals::idOf(proxy()->sync(account)), 1ULL);
    QDBusPendingReply<> cancel = proxy()->cancelRequest(account, 1000);
    cancel.waitForFinished();
    QVERIFY(!cancel.isError());
    QDBusPendingReply<> reconfig = proxy()->reconfig();
    reconfig.waitForFinished();
    QVERIFY(!reconfig.isError());
    QCOMPARE(ServiceSignals::idOf(proxy()->foldersSync(account)), 2ULL);
    QCOMPARE(ServiceSignals::idOf(proxy()->syncFolders(account, QList<qulonglong>{7, 12})), 3ULL);
    QCOMPARE(ServiceSignals::idOf(proxy()->syncFolders(account, QStringList{QStringLiteral("7")})), 4ULL);
    QCOMPARE(ServiceSignals::idOf(proxy()->syncService(account, ExchangeActiveSync::EmailService)), 5ULL);
    QCOMPARE(ServiceSignals::idOf(proxy()->provisionPolicy(account)), 6ULL);

    QDBusPendingReply<> quit = proxy()->quit();
    quit.waitForFinished();
    QVERIFY(!quit.isError());
    QCOMPARE(daemon.waitForExit(), 0);
    // The numeric folder ids reach the queue as their decimal text, in order.
    QVERIFY2(daemon.errorOutput().contains(QStringLiteral("Sync folders: account: %1 (7, 12)").arg(account)),
             qPrintable(daemon.errorOutput()));
}

// Whatever becomes of a request, its id gets one end, with the signal of
// its kind; a synchronisation's syncCompleted comes before its requestFinished.
void tst_Daemon::everyIdEndsOnce()
{
    const quint64 account = createAccount();
    QVERIFY(account);
    DaemonProcess daemon;
    QVERIFY(daemon.start());
    ServiceSignals &completions = service();
    QVERIFY(completions.isValid());

    const qulonglong sync = ServiceSignals::idOf(proxy()->sync(account));
    const qulonglong folders = ServiceSignals::idOf(proxy()->foldersSync(account));
    const qulonglong unknownAccount = ServiceSignals::idOf(proxy()->sync(account + 77));
    for (const qulonglong id : {sync, folders, unknownAccount})
        QVERIFY(!completions.waitForEnd(id).isEmpty());

    QCOMPARE(completions.endedIds().count(sync), 1);
    QCOMPARE(completions.endedIds().count(folders), 1);
    QCOMPARE(completions.endedIds().count(unknownAccount), 1);
    QCOMPARE(completions.endedIds().size(), 3);
    for (const qulonglong id : {sync, folders, unknownAccount}) {
        const QStringList order = completions.signalsOf(id);
        QCOMPARE(order.last(), QStringLiteral("requestFinished"));
        QCOMPARE(order.count(QStringLiteral("syncCompleted")), 1);
        QCOMPARE(order.indexOf(QStringLiteral("syncCompleted")), order.size() - 2);
    }
}

// An account's requests run one at a time in their order of arrival, beside
// those of other accounts. A cancel ends a waiting request at once and a
// running one (here while its protocol version is being settled) once it
// has stopped; each with one report, -4, and the next request goes on.
void tst_Daemon::queueRunsInOrderAndCancelEndsOnce()
{
    FakeEasServer otherServer;
    QVERIFY(otherServer.isListening());
    const quint64 account = createAccount();
    const quint64 other = createAccount(true, &otherServer);
    QVERIFY(account && other);
    mServer->expectOptions().silent();
    EasTest::expectVersions(*mServer);
    mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-protocol-error.xml"));
    EasTest::expectVersions(otherServer);
    otherServer.expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/initial.xml"));
    DaemonProcess daemon;
    QVERIFY(daemon.start());
    ServiceSignals &completions = service();
    QVERIFY(completions.isValid());

    const qulonglong running = ServiceSignals::idOf(proxy()->sync(account));
    QVERIFY(mServer->waitForRequests(1));
    const qulonglong next = ServiceSignals::idOf(proxy()->provisionPolicy(account));
    const qulonglong dropped = ServiceSignals::idOf(proxy()->syncService(account, ExchangeActiveSync::CalendarService));
    const qulonglong beside = ServiceSignals::idOf(proxy()->foldersSync(other));
    QVERIFY(!completions.waitForEnd(beside).isEmpty());
    QCOMPARE(completions.endedIds(), QList<qulonglong>{beside});

    proxy()->cancelRequest(account, dropped);
    QVERIFY(!completions.waitForEnd(dropped).isEmpty());
    QCOMPARE(completions.endedIds().size(), 2);
    QCOMPARE(completions.endedIds().last(), dropped);
    QCOMPARE(completions.heard().last().status(), -4);
    // The waiting requests have not reached the server.
    QCOMPARE(mServer->requests().size(), 1);

    proxy()->cancelRequest(account, running);
    QVERIFY(!completions.waitForEnd(running).isEmpty());
    QVERIFY(!completions.waitForEnd(next).isEmpty());
    QCOMPARE(completions.endedIds(), (QList<qulonglong>{beside, dropped, running, next}));
    for (const ServiceSignals::Heard &heard : completions.heard()) {
        if (heard.requestId == running && heard.signal == QLatin1String("requestFinished"))
            QCOMPARE(heard.status(), -4);
        if (heard.requestId == next)
            QCOMPARE(heard.signal, QStringLiteral("provisionRequestFinished"));
    }
    EAS_VERIFY_SERVER(*mServer);
    EAS_VERIFY_SERVER(otherServer);
}

void tst_Daemon::reconfigRereadsLogLevels()
{
    const quint64 account = createAccount();
    QVERIFY(account);
    QSettings settings(QStringLiteral("eas-tessaril"), QString());
    settings.setValue(QStringLiteral("logging/Tessaril.eas"), QStringLiteral("w"));
    settings.sync();
    DaemonProcess daemon;
    QVERIFY(daemon.start());
    QVERIFY(service().isValid());
    const QString line = QStringLiteral("Full sync: accountId:  %1").arg(account);

    QVERIFY(service().finish(proxy()->sync(account)) != INT_MIN);
    QVERIFY(!daemon.errorOutput().contains(line));

    settings.setValue(QStringLiteral("logging/Tessaril.eas"), QStringLiteral("i"));
    settings.sync();
    proxy()->reconfig().waitForFinished();
    QVERIFY(service().finish(proxy()->sync(account)) != INT_MIN);
    QCOMPARE(service().endedIds().size(), 2);
    QVERIFY2(daemon.errorOutput().contains(line), qPrintable(daemon.errorOutput()));
}

void tst_Daemon::secondDaemonExitsOnTheLock()
{
    QVERIFY(createAccount());
    DaemonProcess first;
    QVERIFY(first.start());

    DaemonProcess second;
    second.launch();
    QCOMPARE(second.waitForExit(), 1);
    QVERIFY2(second.errorOutput().contains(QStringLiteral("daemon already started. Exit")),
             qPrintable(second.errorOutput()));

    QVERIFY(first.isRunning());
    QCOMPARE(ServiceSignals::idOf(proxy()->sync(1)), 1ULL);
}

void tst_Daemon::unopenableLockFileEndsTheDaemon()
{
    QVERIFY(createAccount());
    DaemonProcess daemon;
    daemon.setEnvironment(QStringLiteral("EAS_LOCK_FILE"), QStringLiteral("/nonexistent/folder/eas.lock"));
    daemon.launch();
    QCOMPARE(daemon.waitForExit(), 1);
    QVERIFY2(daemon.errorOutput().contains(QStringLiteral("Error: can't open file: \"/nonexistent/folder/eas.lock\"")),
             qPrintable(daemon.errorOutput()));
}

// A killed daemon leaves its lock file and peer socket behind; neither stops
// the next one.
void tst_Daemon::startsAgainAfterBeingKilled()
{
    const quint64 account = createAccount();
    QVERIFY(account);
    {
        DaemonProcess killed;
        QVERIFY(killed.start());
        killed.kill();
    }
    QVERIFY(QFile::exists(QString::fromLocal8Bit(qgetenv("EAS_LOCK_FILE"))));
    QVERIFY(QFile::exists(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS.mid(10)));

    DaemonProcess daemon;
    QVERIFY(daemon.start());
    QCOMPARE(ServiceSignals::idOf(proxy()->sync(account)), 1ULL);
    QDBusConnection peer = QDBusConnection::connectToPeer(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS,
                                                          QStringLiteral("peer_bus"));
    QVERIFY2(peer.isConnected(), qPrintable(peer.lastError().message()));
    QDBusConnection::disconnectFromPeer(QStringLiteral("peer_bus"));
}

void tst_Daemon::quitsWithoutEnabledAccounts_data()
{
    QTest::addColumn<int>("accounts");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("quits");
    QTest::newRow("no account") << 0 << false << true;
    QTest::newRow("disabled account") << 1 << false << true;
    QTest::newRow("enabled account") << 1 << true << false;
}

void tst_Daemon::quitsWithoutEnabledAccounts()
{
    QFETCH(int, accounts);
    QFETCH(bool, enabled);
    QFETCH(bool, quits);
    if (accounts)
        QVERIFY(createAccount(enabled));
    const int interval = 300;
    DaemonProcess daemon(interval);
    QVERIFY(daemon.start());

    if (quits) {
        QCOMPARE(daemon.waitForExit(), 0);
        QVERIFY(daemon.errorOutput().contains(QStringLiteral("we don't have any enabled accounts, quiting")));
        return;
    }
    QTest::qWait(4 * interval);
    QVERIFY(daemon.isRunning());
    proxy()->quit().waitForFinished();
    QCOMPARE(daemon.waitForExit(), 0);
}

// Without its interface the daemon can serve no one: it ends with status 1
// instead of running on deaf.
void tst_Daemon::takenServiceNameEndsTheDaemon()
{
    QVERIFY(createAccount());
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("squatter"));
    QVERIFY(other.registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));

    DaemonProcess daemon;
    daemon.launch();
    QCOMPARE(daemon.waitForExit(), 1);
    QVERIFY2(daemon.errorOutput().contains(QStringLiteral("Cannot register service")),
             qPrintable(daemon.errorOutput()));

    other.unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
    QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
}

void tst_Daemon::logHoldsNoSecret_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("new-file") << false;
    QTest::newRow("earlier-file-others-could-read") << true;
}

// Every level of every category, appended to the log file the settings name:
// the account's password, the credentials the server is sent and the session
// cookie it sets never appear, and only the user may read the file.
void tst_Daemon::logHoldsNoSecret()
{
    const quint64 account = createAccount();
    QVERIFY(account);
    QTemporaryDir directory;
    const QString logPath = directory.filePath(QStringLiteral("eas.log"));
    {
        QSettings settings(QStringLiteral("eas-tessaril"), QString());
        settings.beginGroup(QStringLiteral("logging"));
        settings.setValue(QStringLiteral("Tessaril.eas"), QStringLiteral("d"));
        settings.setValue(QStringLiteral("Tessaril.easwbxml"), QStringLiteral("d"));
        settings.setValue(QStringLiteral("Tessaril.easnetwork"), QStringLiteral("d"));
        settings.setValue(QStringLiteral("Tessaril.logfile"), logPath);
    }
    QFETCH(bool, earlier);
    if (earlier) {
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an earlier run\n");
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    EasTest::expectVersions(*mServer);
    // A session cookie lets its holder act as the user too.
    mServer->expect(QStringLiteral("Provision")).replyStatus(500).replyHeader("Set-Cookie", "SESSION=c00k1e-5e55; Path=/");

    DaemonProcess daemon;
    QVERIFY(daemon.start({}));
    QVERIFY(service().isValid());
    const qulonglong sync = ServiceSignals::idOf(proxy()->sync(account));
    const qulonglong provision = ServiceSignals::idOf(proxy()->provisionPolicy(account));
    QVERIFY(!service().waitForEnd(sync).isEmpty());
    QVERIFY(!service().waitForEnd(provision).isEmpty());
    proxy()->quit().waitForFinished();
    QCOMPARE(daemon.waitForExit(), 0);

    // The server was sent the credentials the log must not show.
    QVERIFY(!mServer->requests().isEmpty());
    QVERIFY(mServer->requests().first().hasHeader("Authorization"));

    QFile log(logPath);
    // What people wrote may show in it: the user's alone.
    const QFile::Permissions user = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    QCOMPARE(log.permissions() & ~user, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QCOMPARE(text.startsWith("an earlier run\n"), earlier);
    // A line: the date, the level, the category, then the message; the
    // function and line the messages do not record leave no empty parts.
    QVERIFY(text.contains(" Info: Tessaril.eas: Initialization done\n"));
    QVERIFY(!text.contains(": , 0:"));
    QVERIFY(text.contains(" Debug: "));
    const QByteArray basic = (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64();
    QVERIFY(!text.contains(kPassword.toUtf8()));
    QVERIFY(!text.contains(basic));
    QVERIFY(!text.contains("Authorization"));
    QVERIFY(text.contains("Set-Cookie"));
    QVERIFY(!text.contains("c00k1e-5e55"));
}

void tst_Daemon::unsafeLogFileIsRefused_data()
{
    QTest::addColumn<QString>("standing"); // what stands where the log would go
    QTest::addColumn<QString>("why");
    QTest::newRow("link-at-the-name") << QStringLiteral("link") << QStringLiteral("a symbolic link stands there");
    QTest::newRow("link-in-place-of-the-folder")
        << QStringLiteral("folder-link") << QStringLiteral("a symbolic link stands in place of its folder");
    // No reader: a writer that waited would never start.
    QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("not a regular file");
    QTest::newRow("file-of-another-user") << QStringLiteral("other-user") << QStringLiteral("owned by another user");
}

// Whatever stands where the log would go, a link to the user's files (at
// its name or in place of its folder), a FIFO, or another user's file: the
// daemon starts, logs to standard error for that run and says why, and
// writes or changes nothing there.
void tst_Daemon::unsafeLogFileIsRefused()
{
    QFETCH(QString, standing);
    QFETCH(QString, why);
    QTemporaryDir directory;
    QString logPath = directory.filePath(QStringLiteral("eas.log"));
    QScopedPointer<PlantedLink> link;
    if (standing == QLatin1String("link")) {
        link.reset(new PlantedLink(logPath, PlantedLink::File));
    } else if (standing == QLatin1String("folder-link")) {
        link.reset(new PlantedLink(directory.filePath(QStringLiteral("logs")), PlantedLink::Folder));
        logPath = directory.filePath(QStringLiteral("logs/eas.log"));
    } else if (standing == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(logPath).constData(), 0644), 0);
    } else {
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("another user's\n"), 15);
        file.close();
        if (chown(QFile::encodeName(logPath).constData(), 65534, 65534) != 0)
            QSKIP("the test cannot give a file to another user");
    }
    QVERIFY(!link || link->planted());
    struct stat before = {};
    QVERIFY(link || lstat(QFile::encodeName(logPath).constData(), &before) == 0);
    {
        QSettings settings(QStringLiteral("eas-tessaril"), QString());
        settings.setValue(QStringLiteral("logging/Tessaril.logfile"), logPath);
    }

    // No account: the daemon ends by itself, after logging why.
    DaemonProcess daemon(300);
    QVERIFY(daemon.start({}));
    QCOMPARE(daemon.waitForExit(), 0);
    const QString output = daemon.errorOutput();
    QVERIFY2(output.contains(QStringLiteral("Cannot open the log file %1 (%2): logging to standard error")
                                     .arg(logPath, why)),
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("we don't have any enabled accounts, quiting")), qPrintable(output));
    if (link) {
        QVERIFY(link->targetUntouched());
        return;
    }
    QCOMPARE(QDir(directory.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("eas.log")});
    struct stat after;
    QCOMPARE(lstat(QFile::encodeName(logPath).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Any app on the bus names the folders to synchronise, and the daemon logs
// them: line breaks and other control characters in what it writes stay
// inside the one line of the call, escaped, and forge no line of their own
// in the log a user attaches to a bug report.
void tst_Daemon::callersTextAddsNoLogLine()
{
    const quint64 account = createAccount();
    QVERIFY(account);
    QTemporaryDir directory;
    const QString logPath = directory.filePath(QStringLiteral("eas.log"));
    {
        QSettings settings(QStringLiteral("eas-tessaril"), QString());
        settings.setValue(QStringLiteral("logging/Tessaril.logfile"), logPath);
    }
    const QString forged = QStringLiteral("Wed Dec 16 08:00:00 2026 Critical: Tessaril.eas: wipe acknowledged");
    const QString folder = QStringLiteral("1\n") + forged + QStringLiteral("\r\x1b[2K\u2028x");

    DaemonProcess daemon;
    QVERIFY(daemon.start({}));
    QVERIFY(service().isValid());
    QVERIFY(ServiceSignals::idOf(proxy()->syncFolders(account, QStringList{folder})));
    const auto logged = [&logPath] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains(QStringLiteral("wipe acknowledged")), 20000);
    proxy()->quit().waitForFinished();
    QCOMPARE(daemon.waitForExit(), 0);

    const QString text = logged();

    QVERIFY2(text.contains(QStringLiteral("(1\\n") + forged + QStringLiteral("\\r\\u001b[2K\\u2028x)")),
             qPrintable(text));
    QVERIFY(!text.contains(QLatin1Char('\n') + forged));
    QVERIFY(!text.contains(QLatin1Char('\r')));
}

// A wipe the server ordered, found at start while single sign-on cannot
// remove the password (its store held by another writer): the account and
// its data go at once, the password stays noted, and the next start, with no
// account left, removes it.
void tst_Daemon::wipeRemovesTheRefusedPasswordAtNextStart()
{
    QVariantMap settings = EasTest::serverSettings(mServer->host(), mServer->port(), false);
    QVERIFY(EasTest::addPasswordCredentials(settings, kUser, kPassword));
    settings.insert(QStringLiteral("remote_wipe_requested"), true);
    const quint64 account = mAccounts->createAccount(kProvider, true, settings);
    QVERIFY(account);
    const quint32 identity = mAccounts->storedValue(account, QString(), QStringLiteral("CredentialsId")).toUInt();
    QVERIFY(SignOnFixture::identityExists(identity));
    const QString refused = QStringLiteral("credentials %1 not removed; asked again at the next start").arg(identity);
    const QString removed = QStringLiteral("credentials %1 removed").arg(identity);
    {
        SignOnFixture::StoreWriter writer;
        QVERIFY(writer.isHeld());
        DaemonProcess daemon;
        QVERIFY(daemon.start());
        QTRY_VERIFY_WITH_TIMEOUT(daemon.errorOutput().contains(refused), 20000);
        QVERIFY(!mAccounts->accountExists(account));
        proxy()->quit().waitForFinished();
        QCOMPARE(daemon.waitForExit(), 0);
    }
    QVERIFY(SignOnFixture::identityExists(identity));
    QCOMPARE(IdentityRemoval::instance()->noted(), QList<quint32>{identity});

    mService.reset();
    DaemonProcess daemon;
    QVERIFY(daemon.start());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.errorOutput().contains(removed), 20000);
    proxy()->quit().waitForFinished();
    QCOMPARE(daemon.waitForExit(), 0);
    QVERIFY(!SignOnFixture::identityExists(identity));
    QCOMPARE(IdentityRemoval::instance()->noted(), QList<quint32>());
}

// On demand (EAS_PUSH_STARTS lives; tests/daemon/push-starts): the daemon
// started again and again over an account the sync daemon synchronises on
// its own schedule. Push comes on in every life: each sends a Ping.
void tst_Daemon::pushStartsInEveryLife()
{
    const int lives = qEnvironmentVariableIntValue("EAS_PUSH_STARTS");
    if (lives <= 0)
        QSKIP("EAS_PUSH_STARTS unset");
    const quint64 account = createAccount();
    QVERIFY(account);
    // Synchronised before: each life pings after its first synchronisation.
    mAccounts->setValues(account, QString(), {{QStringLiteral("firstSyncCompleted"), true}});
    QProcess syncDaemon;
    syncDaemon.setProcessChannelMode(QProcess::ForwardedChannels);
    syncDaemon.start(QStringLiteral(EAS_MSYNCD_PATH), {QStringLiteral("--synced-externally"), QString::number(account)});
    QVERIFY(syncDaemon.waitForStarted());
    EAS_TRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.meego.msyncd")),
                   20000);
    QStringList silent;
    for (int life = 1; life <= lives; ++life) {
        // A server of its own for each life: one that sent no Ping leaves
        // its script behind.
        FakeEasServer server;
        mAccounts->setValues(account, QString(), {{QStringLiteral("connection/port"), server.port()}});
        server.expectOptions()
                .replyHeader("MS-ASProtocolVersions", "14.1")
                .replyHeader("MS-ASProtocolCommands", "Sync,FolderSync,MoveItems,Ping");
        // The hierarchy, empty; the first life takes it once more.
        EasTest::expectScript(server, EasTest::repeated({QStringLiteral("FolderSync"), EasTest::folderSyncReply("F1")},
                                                        life == 1 ? 2 : 1));
        // Unanswered, it lasts until the daemon goes.
        server.expect(QStringLiteral("Ping")).silent();
        DaemonProcess daemon;
        daemon.setEnvironment(QStringLiteral("EAS_TIME_SCALE"), QStringLiteral("0.1"));
        QVERIFY(daemon.start());
        const bool pinged = QTest::qWaitFor(
                [&] {
                    const QList<FakeEasServer::Request> requests = server.requests();
                    return !requests.isEmpty() && requests.last().queryItem(QStringLiteral("Cmd")) == QLatin1String("Ping");
                },
                20000);
        if (pinged)
            EAS_VERIFY_SERVER(server);
        else
            silent.append(QString::number(life));
        proxy()->quit().waitForFinished();
        QCOMPARE(daemon.waitForExit(), 0);
        mService.reset();
    }
    syncDaemon.kill();
    syncDaemon.waitForFinished();
    QString figures = QStringLiteral("%1 of %2 daemon lives sent a Ping").arg(lives - silent.size()).arg(lives);
    if (!silent.isEmpty())
        figures += QStringLiteral("; none in life ") + silent.join(QStringLiteral(", "));
    qInfo().noquote() << figures;
    QVERIFY(silent.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Daemon)
#include "tst_daemon.moc"

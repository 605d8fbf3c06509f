#include "alwaysonmanager.h"
#include "contactsaccountconfiguration.h"
#include "signonfixture.h"
#include "baseprotocolcommand.h"
#include "calendarstorage.h"
#include "commandtestbase.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "foldersyncrequest.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "wbxmlfixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

// The push loop of an always-on account: when it pings, and which
// synchronisation each Ping outcome and each local change asks of the daemon.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
const QByteArray kHierarchy = EasTest::folderAdd("vevent%2Fpersonal", 8, "Calendar") + EasTest::folderAdd("con", 9, "Contacts");
// Long enough for a wrongly armed scaled timer to fire.
const int kQuietMs = 200;

// The Ping timer's intervals as the manager logged them, in order.
QList<int> pingWaits(const LogCapture &log)
{
    QList<int> waits;
    for (const LogCapture::Message &message : log.containing(QStringLiteral("Restart ping timer interval:")))
        waits.append(message.text.section(QLatin1Char(':'), -1).trimmed().toInt());
    return waits;
}
} // namespace

// Stands in for the daemon's own D-Bus service: notes what it is asked.
class RecordingDaemon : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "diz.ovirevarir.izovorade")
public:
    QStringList calls;

public slots:
    qulonglong sync(qulonglong) { calls << QStringLiteral("sync"); return 1; }
    qulonglong syncFolders(qulonglong, const QStringList &ids)
    {
        calls << QStringLiteral("syncFolders:") + ids.join(QLatin1Char(','));
        return 2;
    }
    qulonglong foldersSync(qulonglong) { calls << QStringLiteral("foldersSync"); return 3; }
};

class tst_AlwaysOnManager : public CommandTestBase
{
    Q_OBJECT
public:
    tst_AlwaysOnManager() : CommandTestBase(EasAccount::ProtocolVersion14_0) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noPingBeforeFirstSync();
    void pingOutcomeAsksForSync_data();
    void pingOutcomeAsksForSync();
    void everyPingEndBringsPushBack_data();
    void everyPingEndBringsPushBack();
    void pushEndsWithTheAccount_data();
    void pushEndsWithTheAccount();
    void localChangesSyncedAfterLastNotice();
    void alwaysOnOffStopsPinging();
    void changesKeptWhenDaemonUnreachable();
    void serverErrorsBackOff_data();
    void serverErrorsBackOff();
    void failedSyncPingsAgainWithBackOff_data();
    void failedSyncPingsAgainWithBackOff();
    void successfulSyncEndsBackOff();
    void refusedCredentialsStopPush_data();
    void refusedCredentialsStopPush();
    void failuresAfterAnsweredPingsBackOff_data();
    void failuresAfterAnsweredPingsBackOff();
    void pushComesBackAfterFailedDaemonCall_data();
    void pushComesBackAfterFailedDaemonCall();
    void incompleteFirstSyncIsAskedFor_data();
    void incompleteFirstSyncIsAskedFor();
    void renewedCredentialsBringPushBack();
    void refusedCredentialsAreNotTriedAgain_data();
    void refusedCredentialsAreNotTriedAgain();
    void pingWatchesFoldersOfCurrentSettings();
    void pushReturnsWithTheAccount();

private:
    static QDBusConnection daemonBus();
    int pingCount() const;
    // Switches the manager on and lets the full sync it asks for end.
    void startPushing();
    // A Ping the server holds, which leaves push waiting.
    void expectHeldPing();
    void finishSync(int status = 0);

    RecordingDaemon mDaemon;
    QScopedPointer<AlwaysOnManager> mManager;
};

void tst_AlwaysOnManager::initTestCase()
{
    QVERIFY(daemonBus().registerObject(ExchangeActiveSync::EAS_DBUS_PATH_NAME, &mDaemon,
                                       QDBusConnection::ExportAllSlots));
}

QDBusConnection tst_AlwaysOnManager::daemonBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("daemon-double"));
}

void tst_AlwaysOnManager::init()
{
    Request::setTimeScale(0.001);
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Ping")});
    EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"), EasTest::folderSyncReply("F1", kHierarchy)}});
    FolderSyncRequest folderSync(mAccount->id(), 1);
    QCOMPARE(EasTest::runRequest(folderSync), 0);
    mAccount->setFirstSyncCompleted(true);
    // Its configuration notices come late; each would arm the Ping.
    QTest::qWait(kQuietMs);
    // The engine's own service hands its name to the recording double.
    QDBusConnection(QStringLiteral("session_bus")).interface()->unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
    QVERIFY(daemonBus().registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
    mDaemon.calls.clear();
    mManager.reset(new AlwaysOnManager(mAccount->id()));
}

void tst_AlwaysOnManager::cleanup()
{
    mManager.reset();
    Request::setBackOffScale(1);
    daemonBus().unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
    CommandTestBase::cleanup();
}

int tst_AlwaysOnManager::pingCount() const
{
    int count = 0;
    for (const FakeEasServer::Request &request : mServer->requests())
        count += request.queryItem(QStringLiteral("Cmd")) == QLatin1String("Ping");
    return count;
}

void tst_AlwaysOnManager::finishSync(int status)
{
    emit RequestManager::instance()->syncStarted(mAccount->id(), 7);
    emit RequestManager::instance()->syncCompleted(mAccount->id(), 7, status);
}

void tst_AlwaysOnManager::startPushing()
{
    mManager->setAlwaysOnScheduling(true);
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    mDaemon.calls.clear();
    finishSync();
}

void tst_AlwaysOnManager::expectHeldPing()
{
    mServer->expect(QStringLiteral("Ping")).silent();
}

void tst_AlwaysOnManager::noPingBeforeFirstSync()
{
    mAccount->setFirstSyncCompleted(false);
    startPushing();
    QTest::qWait(kQuietMs);
    QCOMPARE(pingCount(), 0);
    expectHeldPing();
    mAccount->setFirstSyncCompleted(true);
    finishSync();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 1, 20000);
}

void tst_AlwaysOnManager::pingOutcomeAsksForSync_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("call"); // with the calendar's local id as %1

    // Only folders the engine knows are synced.
    // A reply of the loopback server: its mail folder is none the engine
    // knows, and only the calendar is synced.
    QTest::newRow("changes-2") << EasTest::fixtureWbxml(QStringLiteral("ping/changes.xml"))
                               << QStringLiteral("syncFolders:%1");
    QTest::newRow("hierarchy-7") << EasTest::pingStatusReply(7) << QStringLiteral("foldersSync");
}

void tst_AlwaysOnManager::pingOutcomeAsksForSync()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, call);

    EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), reply}});
    startPushing();
    const QString calendar = EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("vevent%2Fpersonal"));
    QVERIFY(!calendar.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls,
                              QStringList{call.contains(QLatin1String("%1")) ? call.arg(calendar) : call}, 20000);
    QCOMPARE(pingCount(), 1);
}

// With nothing else syncing, push comes back after every end of a Ping
// request: at once when the server named what to change (the resends of the
// request spent), otherwise after the wait of a failure. Waits are at a
// thousandth of the time.
void tst_AlwaysOnManager::everyPingEndBringsPushBack_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("wait"); // before the next Ping

    const auto pings = [](const QByteArray &reply, int times) {
        return EasTest::repeated({QStringLiteral("Ping"), reply}, times);
    };
    const auto fixture = [](const char *name) {
        return EasTest::fixtureWbxml(QStringLiteral("ping/") + QLatin1String(name));
    };
    // Each request sends six times before it ends with these.
    QTest::newRow("parameters-missing-3") << pings(EasTest::pingStatusReply(3), 6) << 0;
    QTest::newRow("syntax-error-4") << pings(EasTest::pingStatusReply(4), 6) << 0;
    QTest::newRow("heartbeat-refused-5") << pings(fixture("interval-out-of-range.xml"), 6) << 0;
    QTest::newRow("too-many-folders-6") << pings(fixture("too-many-folders.xml"), 6) << 0;
    QTest::newRow("server-error-8") << pings(EasTest::pingStatusReply(8), 6) << 1;
    QTest::newRow("retry-later-111") << pings(EasTest::pingStatusReply(111), 6) << 1;
    QTest::newRow("invalid-ids-106") << pings(EasTest::pingStatusReply(106), 1) << 1;
    QTest::newRow("unknown-status-77") << pings(EasTest::pingStatusReply(77), 1) << 1;
    QTest::newRow("http-500") << pings("http:500", 1) << 1;
    QTest::newRow("http-503") << pings("http:503", 1) << 1;
    QTest::newRow("broken-connection") << pings("drop", 1) << 1;
    // Tried once more at once, then ended.
    QTest::newRow("not-wbxml") << pings(EasTest::errorPage(), 2) << 1;
    QTest::newRow("empty-body") << pings(QByteArray(), 1) << 1;
}

void tst_AlwaysOnManager::everyPingEndBringsPushBack()
{
    QFETCH(Script, script);
    QFETCH(int, wait);

    // The request's own resends take milliseconds.
    Request::setBackOffScale(0.01);
    LogCapture log;
    EasTest::expectScript(*mServer, script);
    expectHeldPing();
    startPushing();
    EAS_TRY_COMPARE(pingCount(), script.size() + 1, 20000);
    QCOMPARE(pingWaits(log), (QList<int>{1, wait}));
    QVERIFY(mDaemon.calls.isEmpty());
}

void tst_AlwaysOnManager::pushEndsWithTheAccount_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("account-disabled") << false;
    QTest::newRow("account-removed") << true;
}

// The account's own push scheduler: the one end after which no Ping comes
// back.
void tst_AlwaysOnManager::pushEndsWithTheAccount()
{
    QFETCH(bool, removed);

    const quint64 id = mAccount->id();
    expectHeldPing();
    mAccount->setAlwaysOn(true);
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    finishSync();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 1, 20000);
    if (removed)
        accounts().removeAccount(id);
    else
        accounts().setEnabled(id, false);
    QTRY_VERIFY_WITH_TIMEOUT(!EasAccount::find(id) || !EasAccount::find(id)->enabled(), 20000);
    QTest::qWait(2 * kQuietMs);
    QCOMPARE(pingCount(), 1);
}

// Notices within the delay make one sync of every folder named, each once.
void tst_AlwaysOnManager::localChangesSyncedAfterLastNotice()
{
    mAccount->setFirstSyncCompleted(false); // no Ping in between
    startPushing();
    const QSharedPointer<CalendarStorage> calendar = mAccount->calendarStorage();
    QVERIFY(calendar);
    emit calendar->changesAvailable({QStringLiteral("a")});
    emit calendar->changesAvailable({QStringLiteral("b"), QStringLiteral("a")});
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("syncFolders:a,b")}, 20000);
    QTest::qWait(kQuietMs);
    QCOMPARE(mDaemon.calls.size(), 1);
}

void tst_AlwaysOnManager::alwaysOnOffStopsPinging()
{
    mServer->expect(QStringLiteral("Ping")).silent();
    startPushing();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 1, 20000);
    mManager->setAlwaysOnScheduling(false);
    // Off, a sync's end does not start pinging again.
    finishSync();
    QTest::qWait(kQuietMs);
    QCOMPARE(pingCount(), 1);
    QVERIFY(mManager->findChildren<Request *>().isEmpty() || mManager->findChildren<Request *>().first()->isCompleted());
}

// A failed call to the daemon keeps the changed folders for the next sync.
void tst_AlwaysOnManager::changesKeptWhenDaemonUnreachable()
{
    mAccount->setFirstSyncCompleted(false); // no Ping in between
    startPushing();
    QVERIFY(daemonBus().unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
    const QSharedPointer<CalendarStorage> calendar = mAccount->calendarStorage();
    emit calendar->changesAvailable({QStringLiteral("a")});
    QTest::qWait(kQuietMs);
    QVERIFY(mDaemon.calls.isEmpty());
    QVERIFY(daemonBus().registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
    emit calendar->changesAvailable({QStringLiteral("b")});
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("syncFolders:a,b")}, 20000);
}

// Each Ping the server fails with 106 or 110 is followed by the next three
// times later, up to a cap; stopping the failed request does not undo that.
// A Ping request that ended on replies that are not WBXML backs off alike,
// rather than leaving push off.
void tst_AlwaysOnManager::serverErrorsBackOff_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<int>>("waits"); // after the sync, then after each failed request

    Script errors = EasTest::repeated({QStringLiteral("Ping"), EasTest::pingStatusReply(110)}, 6);
    errors.insert(2, {QStringLiteral("Ping"), EasTest::pingStatusReply(106)});
    QTest::newRow("server-errors-capped") << errors << QList<int>{1, 1, 3, 9, 27, 81, 243, 243};
    // Each request tries twice, then ends.
    QTest::newRow("unreadable-replies") << EasTest::repeated({QStringLiteral("Ping"), EasTest::errorPage()}, 4)
                                        << QList<int>{1, 1, 3};
    // A Ping answered in between: the server is back, and so is the first
    // wait.
    const ScriptStep failed{QStringLiteral("Ping"), "http:500"};
    QTest::newRow("answered-ping-ends-back-off")
            << Script{failed, failed, {QStringLiteral("Ping"), EasTest::fixtureWbxml(QStringLiteral("ping/expired.xml"))},
                      failed}
            << QList<int>{1, 1, 3, 1};
}

void tst_AlwaysOnManager::serverErrorsBackOff()
{
    QFETCH(Script, script);
    QFETCH(QList<int>, waits);

    LogCapture log;
    EasTest::expectScript(*mServer, script);
    expectHeldPing();
    startPushing();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), script.size() + 1, 20000);
    QTest::qWait(kQuietMs);
    // At a thousandth of the time.
    QCOMPARE(pingWaits(log), waits);
    QVERIFY(mDaemon.calls.isEmpty());
}

// A synchronisation the server failed leaves push on: the Ping comes back
// after the back-off of server errors, which grows with each failure.
void tst_AlwaysOnManager::failedSyncPingsAgainWithBackOff_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("http-503") << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::ServiceUnavailableError);
    QTest::newRow("error-page-200") << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    QTest::newRow("server-error-110") << 110;
}

void tst_AlwaysOnManager::failedSyncPingsAgainWithBackOff()
{
    QFETCH(int, status);
    LogCapture log;
    expectHeldPing();
    expectHeldPing();
    mManager->setAlwaysOnScheduling(true);
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    finishSync(status);
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 1, 20000);
    finishSync(status);
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 2, 20000);
    QCOMPARE(pingWaits(log), (QList<int>{1, 3}));
}

// After a flaky stretch the server answers again: the next Ping leaves a
// second after the good synchronisation, not after the last wait.
void tst_AlwaysOnManager::successfulSyncEndsBackOff()
{
    const int unavailable = BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::ServiceUnavailableError);
    LogCapture log;
    for (int ping = 0; ping < 6; ++ping)
        expectHeldPing();
    mManager->setAlwaysOnScheduling(true);
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    for (int failures = 1; failures <= 5; ++failures) {
        finishSync(unavailable);
        QTRY_COMPARE_WITH_TIMEOUT(pingCount(), failures, 20000);
    }
    finishSync();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 6, 20000);
    QCOMPARE(pingWaits(log), (QList<int>{1, 3, 9, 27, 81, 1}));
}

void tst_AlwaysOnManager::refusedCredentialsStopPush_data()
{
    QTest::addColumn<bool>("byPing"); // else by a synchronisation
    QTest::newRow("sync-refused") << false;
    QTest::newRow("ping-refused") << true;
}

// Every Ping would be one more failed login.
void tst_AlwaysOnManager::refusedCredentialsStopPush()
{
    QFETCH(bool, byPing);
    const int refused = BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::AuthenticationRequiredError);
    if (byPing)
        EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), "http:401"}});
    mManager->setAlwaysOnScheduling(true);
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    finishSync(byPing ? 0 : refused);
    QTest::qWait(kQuietMs);
    QCOMPARE(pingCount(), byPing ? 1 : 0);
}

void tst_AlwaysOnManager::failuresAfterAnsweredPingsBackOff_data()
{
    QTest::addColumn<QByteArray>("reply");    // of every Ping
    QTest::addColumn<QString>("call");        // the synchronisation it asks for
    QTest::addColumn<int>("syncStatus");      // how that synchronisation ends

    const int unavailable = BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::ServiceUnavailableError);
    // The server answers the Ping at once, and the folder list it asks for
    // fails every time.
    QTest::newRow("hierarchy-7-folder-list-fails") << EasTest::pingStatusReply(7) << QStringLiteral("foldersSync")
                                                   << unavailable;
    // The server reports changes at once, and their synchronisation fails
    // every time (a folder whose Sync the server breaks on).
    QTest::newRow("changes-2-sync-fails") << EasTest::fixtureWbxml(QStringLiteral("ping/changes.xml"))
                                          << QStringLiteral("syncFolders") << unavailable;
    // The folder list goes through, and the server asks for it again at once.
    QTest::newRow("hierarchy-7-again-and-again") << EasTest::pingStatusReply(7) << QStringLiteral("foldersSync") << 0;
}

// A server that answers every Ping at once with work that then fails (or
// that it asks for again and again) gets no Ping and synchronisation each
// second for ever: the wait before the next Ping grows.
void tst_AlwaysOnManager::failuresAfterAnsweredPingsBackOff()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, call);
    QFETCH(int, syncStatus);

    const int rounds = 5;
    LogCapture log;
    EasTest::expectScript(*mServer, EasTest::repeated({QStringLiteral("Ping"), reply}, rounds));
    expectHeldPing();
    startPushing();
    for (int round = 1; round <= rounds; ++round) {
        EAS_TRY_COMPARE(mDaemon.calls.size(), 1, 20000);
        QVERIFY2(mDaemon.calls.first().startsWith(call), qPrintable(mDaemon.calls.first()));
        mDaemon.calls.clear();
        finishSync(syncStatus);
        EAS_TRY_COMPARE(pingCount(), round + 1, 20000);
    }
    const QList<int> waits = pingWaits(log);
    QCOMPARE(waits.size(), rounds + 1);
    // At a thousandth of the time: the first wait is a second.
    QStringList shown;
    for (int wait : waits)
        shown.append(QString::number(wait));
    QVERIFY2(waits.last() > waits.first(), qPrintable(QStringLiteral("waits before each Ping: ") + shown.join(QLatin1Char(','))));
}

void tst_AlwaysOnManager::pushComesBackAfterFailedDaemonCall_data()
{
    QTest::addColumn<QByteArray>("reply"); // of the first Ping; empty: the call is the switch-on's full sync

    QTest::newRow("full-sync-at-switch-on") << QByteArray();
    QTest::newRow("folder-list-after-7") << EasTest::pingStatusReply(7);
    QTest::newRow("folders-after-2") << EasTest::fixtureWbxml(QStringLiteral("ping/changes.xml"));
}

// The daemon's own service does not answer the call that follows a Ping (or
// the switch-on): push must not stay off for good. Once the service is back,
// a Ping comes again after a wait.
void tst_AlwaysOnManager::pushComesBackAfterFailedDaemonCall()
{
    QFETCH(QByteArray, reply);

    LogCapture log;
    if (!reply.isEmpty())
        EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), reply}});
    expectHeldPing();
    if (reply.isEmpty()) {
        QVERIFY(daemonBus().unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
        mManager->setAlwaysOnScheduling(true);
    } else {
        mManager->setAlwaysOnScheduling(true);
        EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
        mDaemon.calls.clear();
        QVERIFY(daemonBus().unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
        finishSync();
        EAS_TRY_COMPARE(pingCount(), 1, 20000);
    }
    EAS_TRY_VERIFY(!log.containing(QStringLiteral("failed:")).isEmpty(), 20000);
    QVERIFY(mDaemon.calls.isEmpty());
    QVERIFY(daemonBus().registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
    const int before = pingCount();
    EAS_TRY_VERIFY(pingCount() > before || !mDaemon.calls.isEmpty(), 20000);
}

void tst_AlwaysOnManager::incompleteFirstSyncIsAskedFor_data()
{
    QTest::addColumn<bool>("hierarchyRestart"); // else the switch-on's full sync fails

    // Ping 7, and the folder list's key is refused: the hierarchy starts
    // again from "0", the stores let go of the server's items, and the
    // account's first synchronisation is no longer complete.
    QTest::newRow("hierarchy-restarted-after-7") << true;
    // The account's first synchronisation failed (one folder the server
    // breaks on): it never completes on its own.
    QTest::newRow("first-sync-failed") << false;
}

// Push never pings an account whose first synchronisation is not complete;
// it must then ask for that synchronisation, or push stays off for good (and,
// after a hierarchy restart, the stores stay empty).
void tst_AlwaysOnManager::incompleteFirstSyncIsAskedFor()
{
    QFETCH(bool, hierarchyRestart);

    if (hierarchyRestart) {
        EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), EasTest::pingStatusReply(7)},
                                         {QStringLiteral("FolderSync"), EasTest::folderSyncStatusReply(9)},
                                         {QStringLiteral("FolderSync"), EasTest::folderSyncReply("F2", kHierarchy)}});
        startPushing();
        EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("foldersSync")}, 20000);
        mDaemon.calls.clear();
        // The folder list the daemon runs for that call.
        FolderSyncRequest folderSync(mAccount->id(), 8);
        emit RequestManager::instance()->syncStarted(mAccount->id(), 8);
        QCOMPARE(EasTest::runRequest(folderSync), 0);
        QVERIFY(!mAccount->firstSyncCompleted());
        emit RequestManager::instance()->syncCompleted(mAccount->id(), 8, 0);
    } else {
        mAccount->setFirstSyncCompleted(false);
        mManager->setAlwaysOnScheduling(true);
        EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
        mDaemon.calls.clear();
        finishSync(BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::ServiceUnavailableError));
    }
    EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
}

// A Ping refused on the account's credentials waits for new ones: the same
// credentials fetched again bring no Ping (each would be one more failed
// login), the new ones the user enters bring push back.
void tst_AlwaysOnManager::renewedCredentialsBringPushBack()
{
    const quint64 id = mAccount->id();
    mServer->expect(QStringLiteral("Ping")).replyStatus(401).replyHeader("WWW-Authenticate", "Basic realm=\"eas\"");
    const QByteArray renewed = "Basic " + QByteArray("jo:n3w").toBase64();
    mServer->expect(QStringLiteral("Ping")).withHeader("Authorization", renewed).silent();
    QSignalSpy fetched(mAccount, &EasAccount::credentialsChanged);
    startPushing();
    EAS_TRY_COMPARE(pingCount(), 1, 20000);
    // The refusal has the account fetch its credentials again: the same.
    EAS_TRY_VERIFY(fetched.count() > 0, 20000);
    QTest::qWait(kQuietMs);
    QCOMPARE(pingCount(), 1);

    // The user enters the new password in the account's settings.
    const quint32 identity = accounts().storedValue(id, QString(), QStringLiteral("CredentialsId")).toUInt();
    QVERIFY(identity);
    QVERIFY(SignOnFixture::setSecret(identity, QStringLiteral("n3w")));
    accounts().setValues(id, QStringLiteral("tessarileas-email"), {{QStringLiteral("credentials_update_counter"), 1}});
    EAS_TRY_COMPARE(mAccount->password(), QStringLiteral("n3w"), 20000);
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
}

void tst_AlwaysOnManager::refusedCredentialsAreNotTriedAgain_data()
{
    QTest::addColumn<QString>("event");
    // A phone moving between networks: each return would be one more failed
    // login, and servers lock the account after a few.
    QTest::newRow("network-back") << QStringLiteral("network");
    // A setting of the account that is not its credentials.
    QTest::newRow("settings-changed") << QStringLiteral("settings");
}

void tst_AlwaysOnManager::refusedCredentialsAreNotTriedAgain()
{
    QFETCH(QString, event);

    const quint64 id = mAccount->id();
    LogCapture log;
    EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), "http:401"}});
    startPushing();
    EAS_TRY_VERIFY(!log.containing(QStringLiteral("push waits for new ones")).isEmpty(), 20000);
    if (event == QLatin1String("network")) {
        emit RequestManager::instance()->networkStateChanged(id, false);
        emit RequestManager::instance()->networkStateChanged(id, true);
    } else {
        emit mAccount->emailConfigurationChanged(id);
    }
    QTest::qWait(kQuietMs);
    QCOMPARE(pingCount(), 1);
}

// Contacts switched on while a Ping is held: the server's contact changes
// must be pushed too, not only after the next synchronisation (status 1
// pings again with the folders of the start).
void tst_AlwaysOnManager::pingWatchesFoldersOfCurrentSettings()
{
    const quint64 id = mAccount->id();
    accounts().setServiceEnabled(id, QStringLiteral("tessarileas-contacts"), false);
    EAS_TRY_VERIFY(!mAccount->contactsConfiguration()->enabled(), 20000);
    QTest::qWait(kQuietMs);
    expectHeldPing();
    expectHeldPing();
    startPushing();
    EAS_TRY_COMPARE(pingCount(), 1, 20000);
    QVERIFY2(!mServer->requests().last().bodyXml().contains(QLatin1String("<Id>con</Id>")),
             qPrintable(mServer->requests().last().bodyXml()));

    accounts().setServiceEnabled(id, QStringLiteral("tessarileas-contacts"), true);
    EAS_TRY_VERIFY(mAccount->contactsConfiguration()->enabled(), 20000);
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
    QVERIFY2(mServer->requests().last().bodyXml().contains(QLatin1String("<Id>con</Id>")),
             qPrintable(mServer->requests().last().bodyXml()));
}

// Disabled while a Ping is held, the account sends nothing; enabled again,
// it synchronises and pings again.
void tst_AlwaysOnManager::pushReturnsWithTheAccount()
{
    const quint64 id = mAccount->id();
    expectHeldPing();
    expectHeldPing();
    mAccount->setAlwaysOn(true);
    AlwaysOnManager *manager = mAccount->alwaysOnManager();
    QVERIFY(manager);
    EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    mDaemon.calls.clear();
    finishSync();
    EAS_TRY_COMPARE(pingCount(), 1, 20000);
    accounts().setEnabled(id, false);
    EAS_TRY_VERIFY(!mAccount->enabled(), 20000);
    const auto pinging = [manager] {
        for (const Request *request : manager->findChildren<Request *>()) {
            if (!request->isCompleted())
                return true;
        }
        return false;
    };
    EAS_TRY_VERIFY(!pinging(), 20000);
    accounts().setEnabled(id, true);
    EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    finishSync();
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
}

QTEST_GUILESS_MAIN(tst_AlwaysOnManager)
#include "tst_alwaysonmanager.moc"

#include "alwaysonmanager.h"
#include "baseprotocolcommand.h"
#include "calendarstorage.h"
#include "commandtestbase.h"
#include "connectionaccountconfiguration.h"
#include "contactsaccountconfiguration.h"
#include "easaccountimpl.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "foldersyncrequest.h"
#include "logcapture.h"
#include "mailstorage.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "signonfixture.h"
#include "wbxmlfixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QtTest>

// The push loop of an always-on account: when it pings, and which
// synchronisation each Ping outcome and each local change asks of the daemon.
// Waits are at a thousandth of the time. That nothing more happens is read
// from what the manager decided at the event, never from a time waited out.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
const QByteArray kHierarchy = EasTest::folderAdd("vevent%2Fpersonal", 8, "Calendar") + EasTest::folderAdd("con", 9, "Contacts");
const int kRefused = BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::AuthenticationRequiredError);
const int kUnavailable = BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::ServiceUnavailableError);

// The Ping timer's intervals as the manager logged them, in order.
QList<int> pingWaits(const LogCapture &log)
{
    QList<int> waits;
    for (const LogCapture::Message &message : log.containing(QStringLiteral("Restart ping timer interval:")))
        waits.append(message.text.section(QLatin1Char(':'), -1).trimmed().toInt());
    return waits;
}

QByteArray pingReply(const QByteArray &content)
{
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                               "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
                               "<Ping xmlns=\"Ping:\">" + content + "</Ping>");
}

// A Ping answered with changes in this folder.
QByteArray changesIn(const QByteArray &folder)
{
    return pingReply("<Status>2</Status><Folders><Folder>" + folder + "</Folder></Folders>");
}

// The folders a Ping names.
int watchedCount(const FakeEasServer::Request &ping)
{
    return ping.bodyXml().count(QLatin1String("<Id>"));
}

// A Ping request of the manager is on its way.
bool pinging(const AlwaysOnManager *manager)
{
    for (const Request *request : manager->findChildren<Request *>()) {
        if (!request->isCompleted())
            return true;
    }
    return false;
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

    void pingOutcomeAsksForSync_data();
    void pingOutcomeAsksForSync();
    void everyPingEndBringsPushBack_data();
    void everyPingEndBringsPushBack();
    void incompleteFirstSyncIsAskedFor_data();
    void incompleteFirstSyncIsAskedFor();
    void pushEndsWithTheAccount_data();
    void pushEndsWithTheAccount();
    void pushReturnsWithTheAccount();
    void localChangesSyncedAfterLastNotice();
    void mailChangesSyncedWithoutPush();
    void alwaysOnOffStopsPinging();
    void pushComesBackAfterFailedDaemonCall_data();
    void pushComesBackAfterFailedDaemonCall();
    void serverErrorsBackOff_data();
    void serverErrorsBackOff();
    void failuresAfterAnsweredPingsBackOff_data();
    void failuresAfterAnsweredPingsBackOff();
    void failedSyncPingsAgainWithBackOff_data();
    void failedSyncPingsAgainWithBackOff();
    void successfulSyncEndsBackOff();
    void refusedCredentialsWaitForNewOnes_data();
    void refusedCredentialsWaitForNewOnes();
    void pingWatchesFoldersOfCurrentSettings();
    void pingsAnsweredAtOnceStayBounded_data();
    void pingsAnsweredAtOnceStayBounded();
    void lackingFoldersBringTheFolderListFirst();
    void folderLimitOutlivesThePingRequest();
    void folderLimitLeavesNoChosenFolderUnwatched();
    void lackingFolderAsksAgainAfterAFailedFolderList();
    void editedServerAddressMovesHeldPing();

private:
    static QDBusConnection daemonBus();
    int pingCount() const;
    QString calendarLocalId() const;
    // Switches the manager on and lets the full sync it asks for end.
    void startPushing();
    // A Ping the server holds, which leaves push waiting.
    void expectHeldPing();
    // A synchronisation the daemon ran, which stored something of the
    // server's or not.
    void finishSync(int status = 0, bool stored = false);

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

QString tst_AlwaysOnManager::calendarLocalId() const
{
    return EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("vevent%2Fpersonal"));
}

void tst_AlwaysOnManager::finishSync(int status, bool stored)
{
    emit RequestManager::instance()->syncStarted(mAccount->id(), 7);
    if (stored)
        emit RequestManager::instance()->serverChangesStored(mAccount->id(), 7);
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

void tst_AlwaysOnManager::pingOutcomeAsksForSync_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("call"); // with the calendar's local id as %1

    // A reply of the loopback server: its mail folder is none the engine
    // knows, and the folder list comes first.
    QTest::newRow("changes-2-folder-lacking") << EasTest::fixtureWbxml(QStringLiteral("ping/changes.xml"))
                                              << QStringLiteral("foldersSync");
    QTest::newRow("changes-2") << changesIn("vevent%2Fpersonal") << QStringLiteral("syncFolders:%1");
    QTest::newRow("hierarchy-7") << EasTest::pingStatusReply(7) << QStringLiteral("foldersSync");
}

void tst_AlwaysOnManager::pingOutcomeAsksForSync()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, call);

    EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), reply}});
    startPushing();
    const QString calendar = calendarLocalId();
    QVERIFY(!calendar.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls,
                              QStringList{call.contains(QLatin1String("%1")) ? call.arg(calendar) : call}, 20000);
    QCOMPARE(pingCount(), 1);
}

// With nothing else syncing, push comes back after every end of a Ping
// request: at once when the server named what to change (the resends of the
// request spent), otherwise after the wait of a failure.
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

void tst_AlwaysOnManager::incompleteFirstSyncIsAskedFor_data()
{
    QTest::addColumn<QString>("cause");

    // The switch-on's full sync went through, yet left a service unsynced.
    QTest::newRow("first-sync-incomplete") << QStringLiteral("incomplete");
    // The switch-on's full sync failed (one folder the server breaks on).
    QTest::newRow("first-sync-failed") << QStringLiteral("failed");
    // Ping 7, and the folder list's key is refused: the hierarchy starts
    // again from "0", the stores let go of the server's items, and the
    // account's first synchronisation is no longer complete.
    QTest::newRow("hierarchy-restarted-after-7") << QStringLiteral("restart");
}

// An account whose first synchronisation is not complete is never pinged:
// push asks for that synchronisation instead, and pings once it is through.
// Otherwise push would stay off for good, and after a hierarchy restart the
// stores would stay empty.
void tst_AlwaysOnManager::incompleteFirstSyncIsAskedFor()
{
    QFETCH(QString, cause);

    if (cause == QLatin1String("restart")) {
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
        finishSync(cause == QLatin1String("failed") ? kUnavailable : 0);
    }
    const int pings = pingCount();
    EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    // Asked for in place of the Ping.
    QCOMPARE(pingCount(), pings);
    QVERIFY(!pinging(mManager.data()));

    expectHeldPing();
    mAccount->setFirstSyncCompleted(true);
    finishSync();
    EAS_TRY_COMPARE(pingCount(), pings + 1, 20000);
}

void tst_AlwaysOnManager::pushEndsWithTheAccount_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("account-disabled") << false;
    QTest::newRow("account-removed") << true;
}

// The account's own push scheduler: the one end after which no Ping comes
// back, whatever happens next.
void tst_AlwaysOnManager::pushEndsWithTheAccount()
{
    QFETCH(bool, removed);

    const quint64 id = mAccount->id();
    expectHeldPing();
    mAccount->setAlwaysOn(true);
    QPointer<AlwaysOnManager> manager = mAccount->alwaysOnManager();
    QVERIFY(manager);
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    finishSync();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 1, 20000);
    LogCapture log;
    if (removed)
        accounts().removeAccount(id);
    else
        accounts().setEnabled(id, false);
    QTRY_VERIFY_WITH_TIMEOUT(!EasAccount::find(id) || !EasAccount::find(id)->enabled(), 20000);
    EAS_TRY_VERIFY(!manager || !pinging(manager), 20000);
    // Nothing the manager hears arms a Ping again.
    emit RequestManager::instance()->networkStateChanged(id, false);
    emit RequestManager::instance()->networkStateChanged(id, true);
    finishSync();
    QVERIFY(pingWaits(log).isEmpty());
    QVERIFY(!manager || !pinging(manager));
    QCOMPARE(pingCount(), 1);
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
    EAS_TRY_VERIFY(!pinging(manager), 20000);
    accounts().setEnabled(id, true);
    EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    finishSync();
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
}

// Notices within the delay make one sync of every folder named, each once,
// in place of the Ping; the Ping comes back after it.
void tst_AlwaysOnManager::localChangesSyncedAfterLastNotice()
{
    expectHeldPing();
    expectHeldPing();
    startPushing();
    EAS_TRY_COMPARE(pingCount(), 1, 20000);
    const QSharedPointer<CalendarStorage> calendar = mAccount->calendarStorage();
    QVERIFY(calendar);
    emit calendar->changesAvailable({QStringLiteral("a")});
    emit calendar->changesAvailable({QStringLiteral("b"), QStringLiteral("a")});
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("syncFolders:a,b")}, 20000);
    QVERIFY(!pinging(mManager.data()));
    finishSync();
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
    QCOMPARE(mDaemon.calls.size(), 1);
}

// An account that does not push has its local mail changes synced all the
// same, batched alike; nothing pings.
void tst_AlwaysOnManager::mailChangesSyncedWithoutPush()
{
    EasAccountImpl::setLocalMailChangesSynced(true);
    const auto off = qScopeGuard([] { EasAccountImpl::setLocalMailChangesSynced(false); });
    QVERIFY(!mAccount->alwaysOn());
    QVERIFY(!mAccount->alwaysOnManager());
    const QSharedPointer<MailStorage> mail = mAccount->mailStorage();
    QVERIFY(mail);
    emit mail->messagesChanged({QStringLiteral("a")});
    emit mail->messagesChanged({QStringLiteral("b"), QStringLiteral("a")});
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("syncFolders:a,b")}, 20000);
    AlwaysOnManager *manager = mAccount->alwaysOnManager();
    QVERIFY(manager);
    QVERIFY(!manager->alwaysOnScheduling());
    finishSync();
    emit mail->messagesChanged({QStringLiteral("c")});
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls.size(), 2, 20000);
    QCOMPARE(mDaemon.calls.last(), QStringLiteral("syncFolders:c"));
    QVERIFY(!pinging(manager));
    QCOMPARE(pingCount(), 0);
}

void tst_AlwaysOnManager::alwaysOnOffStopsPinging()
{
    LogCapture log;
    expectHeldPing();
    startPushing();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 1, 20000);
    const int armed = pingWaits(log).size();
    mManager->setAlwaysOnScheduling(false);
    QVERIFY(!pinging(mManager.data()));
    // Off, neither a sync's end nor the network's return starts pinging again.
    finishSync();
    emit RequestManager::instance()->networkStateChanged(mAccount->id(), false);
    emit RequestManager::instance()->networkStateChanged(mAccount->id(), true);
    QCOMPARE(pingWaits(log).size(), armed);
    QVERIFY(!pinging(mManager.data()));
    QCOMPARE(pingCount(), 1);
}

void tst_AlwaysOnManager::pushComesBackAfterFailedDaemonCall_data()
{
    QTest::addColumn<QByteArray>("reply"); // of the first Ping; empty: none
    QTest::addColumn<bool>("localChanges"); // the call is the sync of local changes
    QTest::addColumn<QString>("retried");   // asked for again once the service is back, with the calendar as %1

    QTest::newRow("full-sync-at-switch-on") << QByteArray() << false << QString();
    QTest::newRow("folder-list-after-7") << EasTest::pingStatusReply(7) << false << QString();
    QTest::newRow("folders-after-2") << EasTest::fixtureWbxml(QStringLiteral("ping/changes.xml")) << false
                                     << QStringLiteral("syncFolders:%1");
    QTest::newRow("local-changes") << QByteArray() << true << QStringLiteral("syncFolders:a,b");
}

// The daemon's own service does not answer a call: push comes back after
// the wait of a failure, and folders whose sync was asked for in vain are
// asked for again, ahead of the Ping, until the service answers.
void tst_AlwaysOnManager::pushComesBackAfterFailedDaemonCall()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, localChanges);
    QFETCH(QString, retried);

    LogCapture log;
    if (!reply.isEmpty())
        EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), reply}});
    // Stopped by the sync of the local changes.
    if (localChanges)
        expectHeldPing();
    expectHeldPing();
    if (reply.isEmpty() && !localChanges) {
        QVERIFY(daemonBus().unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
        mManager->setAlwaysOnScheduling(true);
    } else {
        mManager->setAlwaysOnScheduling(true);
        EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
        mDaemon.calls.clear();
        QVERIFY(daemonBus().unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
        finishSync();
        EAS_TRY_COMPARE(pingCount(), 1, 20000);
        if (localChanges) {
            const QSharedPointer<CalendarStorage> calendar = mAccount->calendarStorage();
            emit calendar->changesAvailable({QStringLiteral("a")});
            emit calendar->changesAvailable({QStringLiteral("b")});
        }
    }
    EAS_TRY_VERIFY(log.contains(QStringLiteral("failed:")), 20000);
    QVERIFY(daemonBus().registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME));
    if (!retried.isEmpty()) {
        const QString call = retried.contains(QLatin1String("%1")) ? retried.arg(calendarLocalId()) : retried;
        EAS_TRY_COMPARE(mDaemon.calls, QStringList{call}, 20000);
        finishSync();
    }
    EAS_TRY_COMPARE(pingCount(), reply.isEmpty() && !localChanges ? 1 : 2, 20000);
    QCOMPARE(mDaemon.calls.size(), retried.isEmpty() ? 0 : 1);
}

// Each Ping the server fails with 106 or 110 is followed by the next three
// times later, up to a cap; stopping the failed request does not undo that.
// A Ping request that ended on replies that are not WBXML backs off alike,
// rather than leaving push off. Only a Ping the server held ends the wait.
void tst_AlwaysOnManager::serverErrorsBackOff_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<int>>("held"); // Pings the server holds for their heartbeat, counted from 0
    QTest::addColumn<QList<int>>("waits"); // after the sync, then after each failed request

    Script errors = EasTest::repeated({QStringLiteral("Ping"), EasTest::pingStatusReply(110)}, 6);
    errors.insert(2, {QStringLiteral("Ping"), EasTest::pingStatusReply(106)});
    QTest::newRow("server-errors-capped") << errors << QList<int>() << QList<int>{1, 1, 3, 9, 27, 81, 243, 243};
    // Each request tries twice, then ends.
    QTest::newRow("unreadable-replies") << EasTest::repeated({QStringLiteral("Ping"), EasTest::errorPage()}, 4)
                                        << QList<int>() << QList<int>{1, 1, 3};
    const ScriptStep failed{QStringLiteral("Ping"), "http:500"};
    const Script answeredBetween{failed, failed,
                                 {QStringLiteral("Ping"), EasTest::fixtureWbxml(QStringLiteral("ping/expired.xml"))},
                                 failed};
    // The server is back, and so is the first wait.
    QTest::newRow("held-ping-ends-back-off") << answeredBetween << QList<int>{2} << QList<int>{1, 1, 3, 1};
    // Answered at once, the Ping shows nothing of a server that works.
    QTest::newRow("ping-answered-at-once-keeps-it") << answeredBetween << QList<int>() << QList<int>{1, 1, 3, 9};
}

void tst_AlwaysOnManager::serverErrorsBackOff()
{
    QFETCH(Script, script);
    QFETCH(QList<int>, held);
    QFETCH(QList<int>, waits);

    QCOMPARE(mAccount->heartbeatInterval(), 300);
    TestClock clock;
    QObject holding;
    connect(mServer, &FakeEasServer::requestArrived, &holding, [&] {
        if (held.contains(pingCount() - 1))
            clock.advance(300000);
    });
    LogCapture log;
    EasTest::expectScript(*mServer, script);
    expectHeldPing();
    startPushing();
    EAS_TRY_COMPARE(pingCount(), script.size() + 1, 20000);
    QCOMPARE(pingWaits(log), waits);
    QVERIFY(mDaemon.calls.isEmpty());
}

void tst_AlwaysOnManager::failuresAfterAnsweredPingsBackOff_data()
{
    QTest::addColumn<QByteArray>("reply"); // of every Ping
    QTest::addColumn<QString>("call");     // the synchronisation it asks for
    QTest::addColumn<int>("syncStatus");   // how that synchronisation ends
    QTest::addColumn<QList<int>>("waits"); // after the switch-on's sync, then after each synchronisation

    // The server answers the Ping at once, and the folder list it asks for
    // fails every time.
    QTest::newRow("hierarchy-7-folder-list-fails") << EasTest::pingStatusReply(7) << QStringLiteral("foldersSync")
                                                   << kUnavailable << QList<int>{1, 1, 3, 9, 27, 81};
    // The server reports changes at once, and their synchronisation fails
    // every time (a folder whose Sync the server breaks on).
    QTest::newRow("changes-2-sync-fails") << changesIn("vevent%2Fpersonal")
                                          << QStringLiteral("syncFolders") << kUnavailable
                                          << QList<int>{1, 1, 3, 9, 27, 81};
    // The folder list goes through, and the server asks for it again at
    // once: from the second time on, the list found nothing it wanted.
    QTest::newRow("hierarchy-7-again-and-again") << EasTest::pingStatusReply(7) << QStringLiteral("foldersSync") << 0
                                                 << QList<int>{1, 1, 1, 3, 9, 27};
}

// A server that answers every Ping at once with work that then fails (or
// that it asks for again and again) gets no Ping and synchronisation each
// second for ever: the wait before the next Ping grows.
void tst_AlwaysOnManager::failuresAfterAnsweredPingsBackOff()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, call);
    QFETCH(int, syncStatus);
    QFETCH(QList<int>, waits);

    const int rounds = waits.size() - 1;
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
    QCOMPARE(pingWaits(log), waits);
}

// A synchronisation the server failed leaves push on: the Ping comes back
// after the back-off of server errors, which grows with each failure.
void tst_AlwaysOnManager::failedSyncPingsAgainWithBackOff_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("http-503") << kUnavailable;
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
    LogCapture log;
    for (int ping = 0; ping < 6; ++ping)
        expectHeldPing();
    mManager->setAlwaysOnScheduling(true);
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
    for (int failures = 1; failures <= 5; ++failures) {
        finishSync(kUnavailable);
        QTRY_COMPARE_WITH_TIMEOUT(pingCount(), failures, 20000);
    }
    finishSync();
    QTRY_COMPARE_WITH_TIMEOUT(pingCount(), 6, 20000);
    QCOMPARE(pingWaits(log), (QList<int>{1, 3, 9, 27, 81, 1}));
}

void tst_AlwaysOnManager::refusedCredentialsWaitForNewOnes_data()
{
    QTest::addColumn<bool>("byPing"); // else by a synchronisation
    QTest::addColumn<QString>("event"); // what happens while push waits

    // The refusal has the account read its credentials again: the same.
    QTest::newRow("ping-refused") << true << QString();
    QTest::newRow("sync-refused") << false << QString();
    // A phone moving between networks: each return would be one more
    // failed login, and servers lock the account after a few.
    QTest::newRow("ping-refused-network-back") << true << QStringLiteral("network");
    QTest::newRow("sync-refused-network-back") << false << QStringLiteral("network");
    // A setting of the account that is not its credentials.
    QTest::newRow("ping-refused-settings-changed") << true << QStringLiteral("settings");
    // A local change waits too, and goes first once the credentials are new.
    QTest::newRow("ping-refused-local-change") << true << QStringLiteral("local-change");
}

// Credentials the server refused are not shown to it again, by a Ping or a
// synchronisation asked for: new ones the user enters bring push back.
void tst_AlwaysOnManager::refusedCredentialsWaitForNewOnes()
{
    QFETCH(bool, byPing);
    QFETCH(QString, event);

    const quint64 id = mAccount->id();
    LogCapture log;
    QSignalSpy fetched(mAccount, &EasAccount::credentialsChanged);
    if (byPing) {
        mServer->expect(QStringLiteral("Ping")).replyStatus(401).replyHeader("WWW-Authenticate", "Basic realm=\"eas\"");
        startPushing();
    } else {
        mManager->setAlwaysOnScheduling(true);
        EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("sync")}, 20000);
        mDaemon.calls.clear();
        finishSync(kRefused);
    }
    EAS_TRY_VERIFY(log.contains(QStringLiteral("push waits for new ones")), 20000);
    if (byPing)
        EAS_TRY_VERIFY(fetched.count() > 0, 20000);
    const int armed = pingWaits(log).size();
    const int pings = pingCount();
    if (event == QLatin1String("network")) {
        emit RequestManager::instance()->networkStateChanged(id, false);
        emit RequestManager::instance()->networkStateChanged(id, true);
    } else if (event == QLatin1String("settings")) {
        emit mAccount->emailConfigurationChanged(id);
    } else if (event == QLatin1String("local-change")) {
        emit mAccount->calendarStorage()->changesAvailable({QStringLiteral("a")});
        EAS_TRY_VERIFY(log.contains(QStringLiteral("its local changes wait")), 20000);
    }
    QCOMPARE(pingWaits(log).size(), armed);
    QCOMPARE(pingCount(), pings);
    QVERIFY(mDaemon.calls.isEmpty());

    // The user enters the new password in the account's settings.
    const QByteArray renewed = "Basic " + QByteArray("jo:n3w").toBase64();
    mServer->expect(QStringLiteral("Ping")).withHeader("Authorization", renewed).silent();
    const quint32 identity = accounts().storedValue(id, QString(), QStringLiteral("CredentialsId")).toUInt();
    QVERIFY(identity);
    QVERIFY(SignOnFixture::setSecret(identity, QStringLiteral("n3w")));
    accounts().setValues(id, QStringLiteral("tessarileas-email"), {{QStringLiteral("credentials_update_counter"), 1}});
    EAS_TRY_COMPARE(mAccount->password(), QStringLiteral("n3w"), 20000);
    if (event == QLatin1String("local-change")) {
        EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("syncFolders:a")}, 20000);
        QCOMPARE(pingCount(), pings);
        finishSync();
    }
    EAS_TRY_COMPARE(pingCount(), pings + 1, 20000);
}

// Contacts switched on while a Ping is held: the server's contact changes
// are pushed at once, not only after the Ping ends.
void tst_AlwaysOnManager::pingWatchesFoldersOfCurrentSettings()
{
    const quint64 id = mAccount->id();
    accounts().setServiceEnabled(id, QStringLiteral("tessarileas-contacts"), false);
    EAS_TRY_VERIFY(!mAccount->contactsConfiguration()->enabled(), 20000);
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

void tst_AlwaysOnManager::pingsAnsweredAtOnceStayBounded_data()
{
    QTest::addColumn<QByteArray>("folder"); // each Ping names
    QTest::addColumn<bool>("stored");       // each synchronisation stores something of the server's
    QTest::addColumn<QString>("call");      // each Ping asks for, %1 the calendar's local id; once: the first only
    QTest::addColumn<QList<int>>("waits");

    const QList<int> growing{1, 1, 3, 9, 27, 81, 243};
    QTest::newRow("only-a-folder-the-phone-lacks") << QByteArray("mail%2Flacking") << false
                                                   << QStringLiteral("once:foldersSync") << growing;
    QTest::newRow("a-folder-whose-syncs-bring-nothing") << QByteArray("vevent%2Fpersonal") << false
                                                        << QStringLiteral("syncFolders:%1") << growing;
    // Real changes come as fast as the server has them.
    QTest::newRow("a-folder-whose-syncs-bring-changes") << QByteArray("vevent%2Fpersonal") << true
                                                        << QStringLiteral("syncFolders:%1")
                                                        << QList<int>{1, 1, 1, 1, 1, 1, 1};
}

// A server that answers every Ping at once with changes: nothing but a
// synchronisation that stored something ends the wait, so the requests of a
// minute stay few. On the test clock, every Ping is answered at once.
void tst_AlwaysOnManager::pingsAnsweredAtOnceStayBounded()
{
    QFETCH(QByteArray, folder);
    QFETCH(bool, stored);
    QFETCH(QString, call);
    QFETCH(QList<int>, waits);

    TestClock clock;
    LogCapture log;
    const int answered = waits.size() - 1;
    EasTest::expectScript(*mServer, EasTest::repeated({QStringLiteral("Ping"), changesIn(folder)}, answered));
    expectHeldPing();
    startPushing();
    const bool once = call.startsWith(QLatin1String("once:"));
    const QString asked = QString(call).remove(QStringLiteral("once:")).arg(calendarLocalId());
    int calls = 0;
    for (int ping = 1; ping <= answered; ++ping) {
        EAS_TRY_COMPARE(pingCount(), ping, 20000);
        if (once && ping > 1) {
            EAS_TRY_COMPARE(pingWaits(log).size(), ping + 1, 20000);
            continue;
        }
        ++calls;
        EAS_TRY_COMPARE(mDaemon.calls.size(), calls, 20000);
        QCOMPARE(mDaemon.calls.last(), asked);
        finishSync(0, stored);
    }
    EAS_TRY_COMPARE(pingCount(), answered + 1, 20000);
    QCOMPARE(pingWaits(log), waits);

    // The requests of the first minute (a wait of 1 is a second).
    int requests = 0;
    int elapsed = 0;
    for (int i = 0; i < waits.size() && elapsed + waits.at(i) <= 60; ++i) {
        elapsed += waits.at(i);
        requests += (!once || i == 0) ? 2 : 1; // the Ping, and the call that followed it
    }
    if (!stored)
        QVERIFY2(requests <= 10, qPrintable(QString::number(requests)));
}

// A Ping naming a folder the phone lacks besides one it has: the folder
// list comes first, then the folder it has is synced.
void tst_AlwaysOnManager::lackingFoldersBringTheFolderListFirst()
{
    EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), EasTest::fixtureWbxml(QStringLiteral("ping/changes.xml"))}});
    startPushing();
    EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("foldersSync")}, 20000);
    finishSync();
    EAS_TRY_COMPARE(mDaemon.calls.size(), 2, 20000);
    QCOMPARE(mDaemon.calls.last(), QStringLiteral("syncFolders:") + calendarLocalId());
    QCOMPARE(pingCount(), 1);
}

// The server's limit of the folders a Ping may name holds for the account's
// next Ping requests, until the folder list changes.
void tst_AlwaysOnManager::folderLimitOutlivesThePingRequest()
{
    Request::setBackOffScale(0.01);
    const QByteArray limit = pingReply("<Status>6</Status><MaxFolders>1</MaxFolders>");
    const QByteArray calendar = changesIn("vevent%2Fpersonal");
    EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), limit}, {QStringLiteral("Ping"), calendar},
                                     {QStringLiteral("Ping"), calendar}});
    expectHeldPing();
    startPushing();
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
    EAS_TRY_COMPARE(mDaemon.calls.size(), 1, 20000);
    finishSync(0, true);
    // The next request's Ping names one folder, and is not refused.
    EAS_TRY_COMPARE(pingCount(), 3, 20000);
    const QList<FakeEasServer::Request> requests = mServer->requests();
    QCOMPARE(watchedCount(requests.at(requests.size() - 3)), 2);
    QCOMPARE(watchedCount(requests.at(requests.size() - 2)), 1);
    QCOMPARE(watchedCount(requests.last()), 1);

    // The folder list changes: the limit is asked again.
    EAS_TRY_COMPARE(mDaemon.calls.size(), 2, 20000);
    EasFolderItem added;
    added.setServerId(QStringLiteral("vevent%2Fwork"));
    added.setType(EasFolderItem::UserCreatedCalendarFolder);
    added.setDisplayName(QStringLiteral("Work"));
    QVERIFY(EasDatabase::instance()->folderItemsChanges(mAccount->id(), {added}, {}, {}));
    finishSync(0, true);
    EAS_TRY_COMPARE(pingCount(), 4, 20000);
    QVERIFY(watchedCount(mServer->requests().last()) > 1);
}

// The server's limit was met by the folders the settings chose then: once
// the settings leave fewer, which the limit holds, every folder they choose
// is watched again, a calendar of the user's among them.
void tst_AlwaysOnManager::folderLimitLeavesNoChosenFolderUnwatched()
{
    Request::setBackOffScale(0.01);
    EasFolderItem work;
    work.setServerId(QStringLiteral("vevent%2Fwork"));
    work.setType(EasFolderItem::UserCreatedCalendarFolder);
    work.setDisplayName(QStringLiteral("Work"));
    QVERIFY(EasDatabase::instance()->folderItemsChanges(mAccount->id(), {work}, {}, {}));
    const QByteArray limit = pingReply("<Status>6</Status><MaxFolders>2</MaxFolders>");
    EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), limit},
                                     {QStringLiteral("Ping"), changesIn("vevent%2Fpersonal")}});
    expectHeldPing();
    expectHeldPing();
    startPushing();
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
    QCOMPARE(watchedCount(mServer->requests().at(mServer->requests().size() - 2)), 3);
    QCOMPARE(watchedCount(mServer->requests().last()), 2);
    EAS_TRY_COMPARE(mDaemon.calls.size(), 1, 20000);
    finishSync(0, true);
    EAS_TRY_COMPARE(pingCount(), 3, 20000);

    // Without contacts the calendars alone are chosen: two, within the limit.
    accounts().setServiceEnabled(mAccount->id(), QStringLiteral("tessarileas-contacts"), false);
    EAS_TRY_VERIFY(!mAccount->contactsConfiguration()->enabled(), 20000);
    EAS_TRY_COMPARE(pingCount(), 4, 20000);
    const QString watched = mServer->requests().last().bodyXml();
    QVERIFY2(!watched.contains(QLatin1String("<Id>con</Id>")), qPrintable(watched));
    QVERIFY2(watched.contains(QLatin1String("<Id>vevent%2Fpersonal</Id>")), qPrintable(watched));
    QVERIFY2(watched.contains(QLatin1String("<Id>vevent%2Fwork</Id>")), qPrintable(watched));
}

// The folder list asked for a folder a Ping named failed (the server was
// busy): the next Ping naming it asks for the list again, after the wait.
void tst_AlwaysOnManager::lackingFolderAsksAgainAfterAFailedFolderList()
{
    Request::setBackOffScale(0.01);
    const QByteArray lacking = changesIn("mail%2Flacking");
    EasTest::expectScript(*mServer, {{QStringLiteral("Ping"), lacking}, {QStringLiteral("Ping"), lacking}});
    startPushing();
    EAS_TRY_COMPARE(mDaemon.calls, QStringList{QStringLiteral("foldersSync")}, 20000);
    finishSync(kUnavailable);
    EAS_TRY_COMPARE(pingCount(), 2, 20000);
    EAS_TRY_COMPARE(mDaemon.calls.size(), 2, 20000);
    QCOMPARE(mDaemon.calls.last(), QStringLiteral("foldersSync"));
}

// The user points the account at another server while a Ping is held: as
// for a change of the folders watched, the held one ends, and push comes
// back at the new address rather than after the old server's heartbeat.
void tst_AlwaysOnManager::editedServerAddressMovesHeldPing()
{
    expectHeldPing();
    startPushing();
    EAS_TRY_COMPARE(pingCount(), 1, 20000);

    FakeEasServer moved;
    QVERIFY(moved.isListening());
    moved.expect(QStringLiteral("Ping")).silent();
    accounts().setValues(mAccount->id(), QString(), {{QStringLiteral("connection/port"), moved.port()}});
    EAS_TRY_COMPARE(mAccount->connectionConfiguration()->portNumber(), int(moved.port()), 20000);
    EAS_TRY_VERIFY(!moved.requests().isEmpty(), 20000);
    QCOMPARE(moved.requests().first().queryItem(QStringLiteral("Cmd")), QStringLiteral("Ping"));
    QCOMPARE(pingCount(), 1);
}

QTEST_GUILESS_MAIN(tst_AlwaysOnManager)
#include "tst_alwaysonmanager.moc"

#include "accountstorage.h"
#include "baseprotocolcommand.h"
#include "commandfixture.h"
#include "easdatabase.h"
#include "easaccount.h"
#include "easaccountimpl.h"
#include "easdbusinterfaceproxy.h"
#include "easdbuspeerinterfaceproxy.h"
#include "enginefixture.h"
#include "fakeeasserver.h"
#include "foldersyncrequest.h"
#include "logcapture.h"
#include "meetingresponserequest.h"
#include "networkmanager.h"
#include "request.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "signonfixture.h"
#include "synchronizerstandin.h"
#include "syncrequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QtTest>

// Qt's bearer classes are deprecated, but they are what the network manager holds.
QT_WARNING_DISABLE_DEPRECATED

namespace {
const QString kProvider = QStringLiteral("tessarileas");
const int kTimeout = 20000;

// A request the test ends by hand. The log records the starts and the stops
// of running requests, in order, as "start <id>" and "stop <id>".
class ScriptedRequest : public Request
{
public:
    ScriptedRequest(quint64 accountId, quint64 requestId, QStringList *log)
        : Request(accountId, requestId, RequestManager::instance())
        , mLog(log)
    {
    }

    void finish(int status)
    {
        setStatus(status);
        reportRequestCompleted();
    }

protected:
    void startRequest() override { mLog->append(QStringLiteral("start %1").arg(id())); }
    void cancelRequest() override
    {
        if (started())
            mLog->append(QStringLiteral("stop %1").arg(id()));
    }
    void retrySend() override {}
    bool isCommandSupported() override { return true; }

private:
    QStringList *mLog;
};

// A scripted request of shared work: identical calls join it while it waits.
class ScriptedTwin : public ScriptedRequest
{
public:
    using ScriptedRequest::ScriptedRequest;
    QString workKey() const override { return QStringLiteral("scripted work"); }
};

// Whether the engine's service thread listens to the sync daemon's
// broadcasts: the bus holds its match rule for them.
bool serviceListensToSyncDaemon()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QMap<QString, QStringList> rulesByConnection;
    reply.arguments().first().value<QDBusArgument>() >> rulesByConnection;
    for (const QStringList &rules : qAsConst(rulesByConnection)) {
        for (const QString &rule : rules) {
            if (rule.contains(QLatin1String("member='syncedExternallyStatus'")))
                return true;
        }
    }
    return false;
}

struct Report
{
    quint64 accountId;
    qulonglong requestId;
    int status;
};
} // namespace

class tst_RequestManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void queuesRunOneRequestPerAccountInArrivalOrder();
    void unreadableRepliesFreeTheQueue();
    void parkedRequestsDrainInArrivalOrder();
    void unansweredCredentialsReadStillGetsReady_data();
    void unansweredCredentialsReadStillGetsReady();
    void credentialsReadOfOneAccountHoldsNoOther();
    void cancelEndsTheRequestOnce_data();
    void cancelEndsTheRequestOnce();
    void removedAccountEndsItsRequestsNewestFirst();
    void wipeEndsTheAccountsCallsAsWiped();
    void unknownAccountGetsNothingMade_data();
    void unknownAccountGetsNothingMade();
    void overLongListIsRefusedWhole_data();
    void overLongListIsRefusedWhole();
    void identicalCallsJoinTheWaitingRequest();
    void keptAnswersGoAheadOfTheNextSync();
    void joinedCallsEndOnceOnEveryRoad_data();
    void joinedCallsEndOnceOnEveryRoad();
    void joinedParkedCallsEndOnce_data();
    void joinedParkedCallsEndOnce();
    void expiredHeadIsCancelledByTheNextArrival_data();
    void expiredHeadIsCancelledByTheNextArrival();
    void blockingCallToOwnServiceIsAnswered();
    void syncDaemonStatusSwitchesAlwaysOn();
    void syncDaemonAnswerStartsPush_data();
    void syncDaemonAnswerStartsPush();
    void addressListEntriesReachPeers();

private:
    // Accounts A and B of the scripted server in the accounts database.
    bool createAccounts();
    // The engine over accounts A and B, made first unless they are; ready
    // when asked.
    bool startEngine(bool waitUntilReady = true);
    ScriptedRequest *admit(quint64 accountId, qulonglong requestId);
    // Reports of a request id so far, after the pending events ran.
    QList<Report> reportsOf(qulonglong requestId);
    bool waitForStart(qulonglong requestId);

    QScopedPointer<FakeEasServer> mServer;
    QScopedPointer<EngineFixture> mEngine;
    QScopedPointer<QSignalSpy> mFinished;
    RequestManager *mManager = nullptr;
    quint64 mA = 0;
    quint64 mB = 0;
    QStringList mLog;
};

void tst_RequestManager::init()
{
    Request::setTimeScale(1);
    mLog.clear();
    mServer.reset(new FakeEasServer);
    QVERIFY(mServer->isListening());
    // Each account settles its protocol version once, on its first request.
    for (int i = 0; i < 2; ++i)
        EasTest::expectVersions(*mServer);
    mEngine.reset(new EngineFixture);
}

void tst_RequestManager::cleanup()
{
    mA = 0;
    mB = 0;
    mFinished.reset();
    mEngine.reset();
    mServer.reset();
    mManager = nullptr;
    Request::setTimeScale(1);
    Request::setBackOffScale(1);
    EasAccountImpl::setCredentialsWait(20000);
}

bool tst_RequestManager::createAccounts()
{
    qputenv("EAS_NETWORK_ONLINE", "1");
    QVariantMap settings = EasTest::serverSettings(mServer->host(), mServer->port(), false);
    if (!EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")))
        return false;
    mA = mEngine->accounts().createAccount(kProvider, true, settings);
    mB = mEngine->accounts().createAccount(kProvider, true, settings);
    return mA && mB;
}

bool tst_RequestManager::startEngine(bool waitUntilReady)
{
    if (!mA && !createAccounts())
        return false;
    if (waitUntilReady ? !mEngine->start() : !mEngine->launch())
        return false;
    mManager = RequestManager::instance();
    mFinished.reset(new QSignalSpy(mManager, &RequestManager::requestFinished));
    return true;
}

ScriptedRequest *tst_RequestManager::admit(quint64 accountId, qulonglong requestId)
{
    auto *request = new ScriptedRequest(accountId, requestId, &mLog);
    mManager->processNewRequest(request);
    return request;
}

QList<Report> tst_RequestManager::reportsOf(qulonglong requestId)
{
    QCoreApplication::processEvents();
    QList<Report> reports;
    for (const QList<QVariant> &arguments : qAsConst(*mFinished)) {
        if (arguments.at(1).toULongLong() == requestId)
            reports.append({arguments.at(0).toULongLong(), requestId, arguments.at(2).toInt()});
    }
    return reports;
}

bool tst_RequestManager::waitForStart(qulonglong requestId)
{
    const QString entry = QStringLiteral("start %1").arg(requestId);
    return QTest::qWaitFor([&]() { return mLog.contains(entry); }, kTimeout);
}

// Only the head of an account's queue runs; the next starts when it ends.
// Accounts do not wait for each other. A status of 0 or 1 is reported as 0.
void tst_RequestManager::queuesRunOneRequestPerAccountInArrivalOrder()
{
    QVERIFY(startEngine());
    ScriptedRequest *a1 = admit(mA, 1);
    admit(mA, 2);
    ScriptedRequest *b3 = admit(mB, 3);
    admit(mA, 4);
    QVERIFY(waitForStart(1));
    QVERIFY(waitForStart(3));
    QVERIFY(!mLog.contains(QStringLiteral("start 2")));

    b3->finish(1);
    QCOMPARE(reportsOf(3).size(), 1);
    QCOMPARE(reportsOf(3).first().status, 0);
    QVERIFY(!mLog.contains(QStringLiteral("start 2")));

    a1->finish(-3);
    QCOMPARE(reportsOf(1).size(), 1);
    QCOMPARE(reportsOf(1).first().status, -3);
    QCOMPARE(reportsOf(1).first().accountId, mA);
    QVERIFY(waitForStart(2));
    QVERIFY(!mLog.contains(QStringLiteral("start 4")));
    EAS_VERIFY_SERVER(*mServer);
}

// A server that answers HTTP 200 with bytes that are not WBXML gets one more
// try; then the request ends with its status and the next request of the
// account runs.
void tst_RequestManager::unreadableRepliesFreeTheQueue()
{
    mServer.reset(new FakeEasServer);
    QVERIFY(mServer->isListening());
    EasTest::expectVersions(*mServer);
    QByteArray noise(512, '\0');
    QRandomGenerator noiseSource(2039);
    noiseSource.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    for (int i = 0; i < 2; ++i)
        mServer->expect(QStringLiteral("FolderSync")).replyBody(noise);
    // The one retry waits milliseconds; every other interval stays as it is.
    Request::setBackOffScale(0.001);
    QVERIFY(startEngine());
    mManager->processNewRequest(new FolderSyncRequest(mA, 1, mManager));
    admit(mA, 2);
    QVERIFY(waitForStart(2));
    QCOMPARE(reportsOf(1).size(), 1);
    QCOMPARE(reportsOf(1).first().status, int(BaseProtocolCommand::NotWbxmlReplyStatus));
    QTest::qWait(100);
    QCOMPARE(mServer->requests().size(), 3);
    EAS_VERIFY_SERVER(*mServer);
}

// Requests that come before the accounts are ready wait, unstarted, and are
// queued in their order of arrival when the accounts are.
void tst_RequestManager::parkedRequestsDrainInArrivalOrder()
{
    QVERIFY(startEngine(false));
    QVERIFY(!mManager->isReady());
    admit(mA, 1);
    admit(mB, 2);
    admit(mA, 3);
    QVERIFY(mLog.isEmpty());
    QVERIFY(mFinished->isEmpty());

    QVERIFY(waitForStart(1));
    QVERIFY(waitForStart(2));
    QVERIFY(mManager->isReady());
    QVERIFY(!mLog.contains(QStringLiteral("start 3")));
    QVERIFY(mFinished->isEmpty());
}

void tst_RequestManager::unansweredCredentialsReadStillGetsReady_data()
{
    QTest::addColumn<bool>("answeredAgain"); // the second read is answered

    QTest::newRow("first-read-unanswered") << true;
    QTest::newRow("no-read-answered") << false;
}

// A start whose credentials reads get no answer says so, asks again and,
// at the latest after its last try, gets ready: a request made meanwhile
// runs, and sends nothing until a read answers.
void tst_RequestManager::unansweredCredentialsReadStillGetsReady()
{
    QFETCH(bool, answeredAgain);
    QVERIFY(createAccounts());
    // The resumed service must answer one of the later reads in time, even on
    // a loaded machine: give those reads room.
    EasAccountImpl::setCredentialsWait(answeredAgain ? 4000 : 1500);
    LogCapture log;
    {
        SignOnFixture::StoppedSignOn signOn;
        QVERIFY(signOn.isStopped());
        QVERIFY(startEngine(false));
        admit(mA, 1);
        if (answeredAgain) {
            QTRY_VERIFY_WITH_TIMEOUT(!log.containing(QStringLiteral("did not answer for account")).isEmpty(),
                                     kTimeout);
            QVERIFY(!mManager->isReady());
            QVERIFY(mLog.isEmpty());
            signOn.resume();
        } else {
            // Ready after the last try, the request's version probe waits
            // for a read of its own, which has all the time it needs.
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("the request waits for them")), kTimeout);
            EasAccountImpl::setCredentialsWait(kTimeout);
            QVERIFY(mServer->requests().isEmpty());
            signOn.resume();
        }
        QVERIFY(waitForStart(1));
    }
    QVERIFY(mManager->isReady());
    QCOMPARE(mManager->account(mA)->password(), QStringLiteral("s3cret"));
    QCOMPARE(mServer->requests().first().header("Authorization"), "Basic " + QByteArray("jo:s3cret").toBase64());
}

// A credentials read of one account (a token refresh on a slow line, a
// read its requests wait for) holds that account's requests alone: another
// account whose credentials are in hand goes on meanwhile.
void tst_RequestManager::credentialsReadOfOneAccountHoldsNoOther()
{
    QVERIFY(startEngine());
    QVERIFY(!mManager->account(mB)->password().isEmpty());
    // Long waits: the read stays unanswered all through the test.
    EasAccountImpl::setCredentialsWait(60000);
    SignOnFixture::StoppedSignOn signOn;
    QVERIFY(signOn.isStopped());
    mManager->account(mA)->onAuthenticationFailedError();
    admit(mB, 2);
    QVERIFY2(QTest::qWaitFor([&]() { return mLog.contains(QStringLiteral("start 2")); }, 5000),
             "the other account's request waits for this account's credentials");
}

void tst_RequestManager::cancelEndsTheRequestOnce_data()
{
    QTest::addColumn<bool>("parked");
    QTest::addColumn<qulonglong>("cancelled");
    QTest::addColumn<QStringList>("log");
    // Waiting for the accounts: its caller still hears of it.
    QTest::newRow("parked") << true << 2ULL << QStringList{QStringLiteral("start 1")};
    QTest::newRow("waiting") << false << 2ULL << QStringList{QStringLiteral("start 1")};
    QTest::newRow("running") << false << 1ULL
                             << QStringList{QStringLiteral("start 1"), QStringLiteral("stop 1"),
                                            QStringLiteral("start 2")};
}

void tst_RequestManager::cancelEndsTheRequestOnce()
{
    QFETCH(bool, parked);
    QFETCH(qulonglong, cancelled);
    QFETCH(QStringList, log);
    QVERIFY(startEngine(!parked));
    admit(mA, 1);
    admit(mA, 2);
    if (!parked)
        QVERIFY(waitForStart(1));

    mManager->onCancelRequest(mA, cancelled);
    mManager->onCancelRequest(mA, cancelled);
    QCOMPARE(reportsOf(cancelled).size(), 1);
    QCOMPARE(reportsOf(cancelled).first().status, -4);

    QVERIFY(waitForStart(log.last().section(QLatin1Char(' '), 1).toULongLong()));
    QCOMPARE(mLog.join(QLatin1Char(',')), log.join(QLatin1Char(',')));
    QCOMPARE(reportsOf(cancelled).size(), 1);
}

// Waiting requests end before the running one is told to stop; parked ones
// are ended too, each with its own report.
void tst_RequestManager::removedAccountEndsItsRequestsNewestFirst()
{
    QVERIFY(startEngine());
    admit(mA, 1);
    admit(mA, 2);
    admit(mA, 3);
    admit(mB, 4);
    QVERIFY(waitForStart(1));
    QSignalSpy deleted(mManager, &RequestManager::accountDeleted);

    mEngine->accounts().removeAccount(mA);
    QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, kTimeout);
    QCOMPARE(deleted.first().first().toULongLong(), mA);
    QList<qulonglong> ended;
    for (const QList<QVariant> &arguments : qAsConst(*mFinished)) {
        ended.append(arguments.at(1).toULongLong());
        QCOMPARE(arguments.at(2).toInt(), -4);
    }
    QCOMPARE(ended, (QList<qulonglong>{3, 2, 1}));
    QVERIFY(mLog.contains(QStringLiteral("stop 1")));
    QVERIFY(waitForStart(4));
    QVERIFY(reportsOf(4).isEmpty());
}

// The server orders a wipe; its acknowledgement is with the server when the
// wipe runs, a moment after the order, and a call of the account waits
// behind. Every caller of the account hears the wipe, not a cancel.
void tst_RequestManager::wipeEndsTheAccountsCallsAsWiped()
{
    mServer.reset(new FakeEasServer);
    QVERIFY(mServer->isListening());
    EasTest::expectVersions(*mServer);
    QVERIFY(startEngine());
    EasAccount *account = mEngine->account(mA);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).replyBody(EasTest::folderSyncStatusReply(140));
    mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-remote-wipe.xml"));
    mServer->expect(QStringLiteral("Provision"))
            .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"))
            .reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"))
            .delay(3000);
    bool acknowledged = false;
    connect(mServer.data(), &FakeEasServer::requestArrived, this, [&] {
        if (acknowledged || mServer->requests().last().bodyXml().indexOf(QStringLiteral("RemoteWipe")) < 0
                || mServer->requests().last().queryItem(QStringLiteral("Cmd")) != QLatin1String("Provision"))
            return;
        int provisions = 0;
        for (const FakeEasServer::Request &sent : mServer->requests())
            provisions += sent.queryItem(QStringLiteral("Cmd")) == QLatin1String("Provision");
        if (provisions < 2)
            return;
        acknowledged = true;
        // The order's half second is over before the answer comes.
        if (QTimer *wipe = account->findChild<QTimer *>(QStringLiteral("remoteWipe")))
            wipe->start(0);
    });
    QSignalSpy deleted(mManager, &RequestManager::accountDeleted);
    mManager->processNewRequest(new FolderSyncRequest(mA, 1, mManager));
    admit(mA, 2);
    QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, kTimeout);
    QVERIFY(acknowledged);
    QTRY_COMPARE_WITH_TIMEOUT(reportsOf(1).size(), 1, kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(reportsOf(2).size(), 1, kTimeout);
    QCOMPARE(reportsOf(1).first().status, int(Request::RequestStatusRemoteWipe));
    QCOMPARE(reportsOf(2).first().status, int(Request::RequestStatusRemoteWipe));
}

void tst_RequestManager::unknownAccountGetsNothingMade_data()
{
    QTest::addColumn<bool>("removed"); // else an id the engine never had

    QTest::newRow("never-known") << false;
    QTest::newRow("removed") << true;
}

// Any app may name any account: a request for one the engine does not serve
// ends at once, and nothing is made for it, not even its network access.
void tst_RequestManager::unknownAccountGetsNothingMade()
{
    QFETCH(bool, removed);
    QVERIFY(startEngine());
    QSignalSpy synced(mManager, &RequestManager::syncCompleted);
    quint64 unknown = mA + mB + 1000;
    if (removed) {
        QSignalSpy deleted(mManager, &RequestManager::accountDeleted);
        mEngine->accounts().removeAccount(mB);
        QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, kTimeout);
        unknown = mB;
    }
    NetworkManager *network = mManager->networkManager();
    const auto held = [network] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return network->findChildren<QNetworkAccessManager *>(QString(), Qt::FindDirectChildrenOnly).size()
                + network->findChildren<QNetworkSession *>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    const int before = held();

    for (qulonglong id = 1; id <= 3; ++id)
        mManager->onFullSyncRequest(unknown, id);
    mManager->onSendMailRequest(unknown, 7, 4);
    for (qulonglong id = 1; id <= 4; ++id) {
        QCOMPARE(reportsOf(id).size(), 1);
        QCOMPARE(reportsOf(id).first().status, int(Request::RequestStatusFailed));
    }
    QCOMPARE(synced.size(), 3);
    QCOMPARE(held(), before);
}

void tst_RequestManager::overLongListIsRefusedWhole_data()
{
    QTest::addColumn<bool>("folders"); // syncFolders, else downloadMessages
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("status");

    QTest::newRow("messages-beyond-the-bound") << false << 1001 << int(Request::RequestStatusInvalidRequest);
    QTest::newRow("messages-far-beyond-the-bound") << false << 200000 << int(Request::RequestStatusInvalidRequest);
    // Taken, and refused by the mail store: no message has these ids.
    QTest::newRow("messages-at-the-bound") << false << 1000 << int(Request::RequestStatusMessageRefused);
    QTest::newRow("folders-beyond-the-bound") << true << 1001 << int(Request::RequestStatusInvalidRequest);
}

// One call names at most 1000 messages or folders; a longer list is refused
// whole, at once, with the signals of a refused start.
void tst_RequestManager::overLongListIsRefusedWhole()
{
    QFETCH(bool, folders);
    QFETCH(int, count);
    QFETCH(int, status);
    QVERIFY(startEngine());
    QSignalSpy synced(mManager, &RequestManager::syncCompleted);
    QList<qulonglong> messageIds;
    QStringList folderIds;
    for (int i = 0; i < count; ++i) {
        messageIds.append(900000 + i);
        folderIds.append(QString::number(900000 + i));
    }
    if (folders)
        mManager->onSyncFoldersRequest(mA, folderIds, 5);
    else
        mManager->onDownloadMessagesRequest(mA, messageIds, true, 5);
    QTRY_COMPARE_WITH_TIMEOUT(reportsOf(5).size(), 1, kTimeout);
    QCOMPARE(reportsOf(5).first().status, status);
    QCOMPARE(synced.size(), folders ? 1 : 0);
    if (folders)
        QCOMPARE(synced.first().at(2).toInt(), status);
    QVERIFY(mServer->requests().isEmpty());
}

// Calls for work that already waits (a synchronisation asked for again and
// again) join the waiting request instead of queueing one each: it answers
// each call with the signals of its own. A call cancelled ends alone, the
// first one's too, and the work stops once no call waits for it. A call of
// other work keeps its place.
void tst_RequestManager::identicalCallsJoinTheWaitingRequest()
{
    mServer.reset(new FakeEasServer);
    QVERIFY(mServer->isListening());
    EasTest::expectVersions(*mServer);
    EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"), EasTest::folderSyncReply("F1")}});
    QVERIFY(startEngine());
    QSignalSpy started(mManager, &RequestManager::syncStarted);
    QSignalSpy synced(mManager, &RequestManager::syncCompleted);
    const auto syncReports = [&](const QSignalSpy &spy, qulonglong requestId) {
        QList<int> statuses;
        for (const QList<QVariant> &arguments : spy) {
            if (arguments.at(1).toULongLong() == requestId)
                statuses.append(arguments.value(2).toInt());
        }
        return statuses;
    };
    ScriptedRequest *head = admit(mA, 1);
    QVERIFY(waitForStart(1));

    // Even ids ask for the folder hierarchy, odd ones for two folders, named
    // in any order and twice; a request of other work arrives between.
    const qulonglong calls = 400;
    for (qulonglong id = 2; id < calls; id += 2) {
        mManager->onFoldersSyncRequest(mA, id);
        mManager->onSyncFoldersRequest(mA, id % 4 ? QStringList{QStringLiteral("5"), QStringLiteral("3")}
                                                  : QStringList{QStringLiteral("3"), QStringLiteral("5"),
                                                                QStringLiteral("3")},
                                       id + 1);
        if (id == 100)
            admit(mA, 1000);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(mManager->findChildren<FolderSyncRequest *>().size(), 1);
    QCOMPARE(mManager->findChildren<SyncRequest *>().size(), 1);

    mManager->onCancelRequest(mA, 2);
    QCOMPARE(reportsOf(2).size(), 1);
    QCOMPARE(reportsOf(2).first().status, -4);
    QCOMPARE(syncReports(synced, 2), QList<int>{-4});
    // Every call for the folders, one after the other.
    for (qulonglong id = 3; id < calls; id += 2) {
        QCOMPARE(mManager->findChildren<SyncRequest *>().size(), 1);
        mManager->onCancelRequest(mA, id);
        QCOMPARE(reportsOf(id).size(), 1);
        QCOMPARE(reportsOf(id).first().status, -4);
        QCOMPARE(syncReports(synced, id), QList<int>{-4});
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(mManager->findChildren<SyncRequest *>().isEmpty());

    head->finish(0);
    QVERIFY(waitForStart(1000));
    QCOMPARE(reportsOf(2).size(), 1);
    QVERIFY(syncReports(started, 2).isEmpty());
    for (qulonglong id = 4; id < calls; id += 2) {
        QCOMPARE(reportsOf(id).size(), 1);
        QCOMPARE(reportsOf(id).first().status, 0);
        QCOMPARE(syncReports(started, id).size(), 1);
        QCOMPARE(syncReports(synced, id), QList<int>{0});
    }
    EAS_VERIFY_SERVER(*mServer);
}

// A meeting answer that could not go waits in the database; the next
// synchronisation asked for puts it in the queue ahead of itself, once
// however many are asked for. It is the daemon's own work: no call hears
// of its end, and ended by a stop it stays kept.
void tst_RequestManager::keptAnswersGoAheadOfTheNextSync()
{
    QVERIFY(startEngine());
    ScriptedRequest *head = admit(mA, 1);
    QVERIFY(waitForStart(1));
    EasDatabase::KeptAnswer answer;
    answer.eventId = QStringLiteral("event-1");
    answer.response = 1;
    QVERIFY(EasDatabase::instance()->keepAnswer(mA, answer));

    mManager->onFoldersSyncRequest(mA, 2);
    mManager->onSyncServiceRequest(mA, 3, 3);
    const QList<MeetingResponseRequest *> kept = mManager->findChildren<MeetingResponseRequest *>();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first()->id(), 0ull);

    mManager->onCancelRequest(mA, 0);
    mManager->onCancelRequest(mA, 2);
    mManager->onCancelRequest(mA, 3);
    head->finish(0);
    QCOMPARE(reportsOf(2).size(), 1);
    QCOMPARE(reportsOf(3).size(), 1);
    QVERIFY(reportsOf(0).isEmpty());
    QCOMPARE(EasDatabase::instance()->keptAnswers(mA).size(), 1);
    QVERIFY(EasDatabase::instance()->keptAnswers(mB).isEmpty());
    for (const FakeEasServer::Request &sent : mServer->requests())
        QVERIFY(sent.queryItem(QStringLiteral("Cmd")) != QLatin1String("MeetingResponse"));
}

void tst_RequestManager::joinedCallsEndOnceOnEveryRoad_data()
{
    QTest::addColumn<QString>("road");

    QTest::newRow("account-removed") << QStringLiteral("removed");
    QTest::newRow("other-account-does-not-join") << QStringLiteral("other-account");
    QTest::newRow("all-cancelled-then-asked-again") << QStringLiteral("cancel-all");
    QTest::newRow("head-expires-as-one-more-joins") << QStringLiteral("expiry");
    QTest::newRow("first-caller-cancels-then-run") << QStringLiteral("cancel-first");
}

// Every call a waiting request answers ends exactly once, whatever ends it.
void tst_RequestManager::joinedCallsEndOnceOnEveryRoad()
{
    QFETCH(QString, road);
    TestClock clock;
    QVERIFY(startEngine());
    ScriptedRequest *head = admit(mA, 1);
    QVERIFY(waitForStart(1));
    auto *twin = new ScriptedTwin(mA, 10, &mLog);
    mManager->processNewRequest(twin);
    for (qulonglong id = 11; id <= 12; ++id)
        mManager->processNewRequest(new ScriptedTwin(mA, id, &mLog));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<qulonglong> ids{10, 11, 12};
    int expected = 0;
    if (road == QLatin1String("removed")) {
        QSignalSpy deleted(mManager, &RequestManager::accountDeleted);
        mEngine->accounts().removeAccount(mA);
        QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, kTimeout);
        expected = -4;
        QVERIFY(!mLog.contains(QStringLiteral("start 10")));
    } else if (road == QLatin1String("other-account")) {
        mManager->processNewRequest(new ScriptedTwin(mB, 13, &mLog));
        QVERIFY(waitForStart(13));
        head->finish(0);
        QVERIFY(waitForStart(10));
        twin->finish(0);
        QCOMPARE(reportsOf(13).size(), 0);
    } else if (road == QLatin1String("cancel-all")) {
        for (const qulonglong id : ids)
            mManager->onCancelRequest(mA, id);
        expected = -4;
        mManager->processNewRequest(new ScriptedTwin(mA, 13, &mLog));
        head->finish(0);
        QVERIFY(waitForStart(13));
        QVERIFY(!mLog.contains(QStringLiteral("start 10")));
        QVERIFY(reportsOf(13).isEmpty());
    } else if (road == QLatin1String("expiry")) {
        clock.advance(Request::expiryInterval() + 1);
        QTest::ignoreMessage(QtWarningMsg,
                             "The first request in a queue 1 is still active. Trying to force request cancellation");
        mManager->processNewRequest(new ScriptedTwin(mA, 13, &mLog));
        ids.append(13);
        QVERIFY(waitForStart(10));
        twin->finish(0);
    } else {
        mManager->onCancelRequest(mA, 10);
        QCOMPARE(reportsOf(10).size(), 1);
        QCOMPARE(reportsOf(10).first().status, -4);
        head->finish(0);
        QVERIFY(waitForStart(10));
        twin->finish(0);
        QCOMPARE(reportsOf(10).size(), 1);
        ids.removeFirst();
    }
    for (const qulonglong id : ids) {
        QCOMPARE(reportsOf(id).size(), 1);
        QCOMPARE(reportsOf(id).first().status, expected);
        QCOMPARE(reportsOf(id).first().accountId, mA);
    }
}

void tst_RequestManager::joinedParkedCallsEndOnce_data()
{
    QTest::addColumn<QList<qulonglong>>("cancelled"); // while the engine is not ready

    QTest::newRow("none-cancelled") << QList<qulonglong>{};
    QTest::newRow("first-cancelled") << QList<qulonglong>{10};
    QTest::newRow("joined-cancelled") << QList<qulonglong>{11};
    QTest::newRow("all-cancelled") << QList<qulonglong>{11, 10, 12};
}

// Identical calls made before the engine is ready join the parked request;
// each ends exactly once, with the work's status or with its own cancel.
void tst_RequestManager::joinedParkedCallsEndOnce()
{
    QFETCH(QList<qulonglong>, cancelled);
    QVERIFY(startEngine(false));
    QVERIFY(!mManager->isReady());
    auto *twin = new ScriptedTwin(mA, 10, &mLog);
    mManager->processNewRequest(twin);
    for (qulonglong id = 11; id <= 12; ++id)
        mManager->processNewRequest(new ScriptedTwin(mA, id, &mLog));
    mManager->processNewRequest(new ScriptedTwin(mB, 13, &mLog));
    for (const qulonglong id : cancelled) {
        mManager->onCancelRequest(mA, id);
        QCOMPARE(reportsOf(id).size(), 1);
        QCOMPARE(reportsOf(id).first().status, -4);
    }
    QVERIFY(waitForStart(13));
    if (cancelled.size() == 3) {
        QVERIFY(!mLog.contains(QStringLiteral("start 10")));
    } else {
        QVERIFY(waitForStart(10));
        twin->finish(0);
    }
    for (qulonglong id = 10; id <= 12; ++id) {
        QCOMPARE(reportsOf(id).size(), 1);
        QCOMPARE(reportsOf(id).first().status, cancelled.contains(id) ? -4 : 0);
    }
    QVERIFY(reportsOf(13).isEmpty());
}

void tst_RequestManager::expiredHeadIsCancelledByTheNextArrival_data()
{
    // The head's progress: none, once at its start, or right before each
    // arrival of another request.
    QTest::addColumn<QString>("progress");
    QTest::addColumn<bool>("cancelled");

    QTest::newRow("no-progress") << QStringLiteral("none") << true;
    QTest::newRow("progress-only-at-start") << QStringLiteral("start") << true;
    QTest::newRow("progress-past-the-limit") << QStringLiteral("each") << false;
}

// A head that never ends is cancelled by the next request of its account
// once it has run longer than the expiry since its start or its last
// progress; one still receiving goes on while others arrive.
void tst_RequestManager::expiredHeadIsCancelledByTheNextArrival()
{
    QFETCH(QString, progress);
    QFETCH(bool, cancelled);

    TestClock clock;
    QVERIFY(startEngine());
    ScriptedRequest *head = admit(mA, 1);
    QVERIFY(waitForStart(1));
    if (progress != QLatin1String("none"))
        emit head->requestDownloadProgress(mA, 1, 1, 10);
    for (qulonglong arrival = 2; arrival <= 4; ++arrival) {
        clock.advance(Request::expiryInterval() + 1);
        if (progress == QLatin1String("each"))
            emit head->requestDownloadProgress(mA, 1, arrival, 10);
        if (cancelled) {
            QTest::ignoreMessage(QtWarningMsg,
                                 "The first request in a queue 1 is still active. Trying to force request cancellation");
            admit(mA, arrival);
            break;
        }
        admit(mA, arrival);
        QVERIFY(reportsOf(1).isEmpty());
    }
    if (!cancelled)
        head->finish(0);
    QCOMPARE(reportsOf(1).size(), 1);
    QCOMPARE(reportsOf(1).first().status, cancelled ? -4 : 0);
    QVERIFY(waitForStart(2));
}

// The engine asks its own service from the main thread and blocks until the
// id comes: the service thread answers without the main thread.
void tst_RequestManager::blockingCallToOwnServiceIsAnswered()
{
    QVERIFY(startEngine());
    EasDBusInterfaceProxy proxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME, ExchangeActiveSync::EAS_DBUS_PATH_NAME,
                                QDBusConnection::sessionBus());
    QDBusPendingReply<qulonglong> reply = proxy.foldersSync(mA);
    reply.waitForFinished();
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    QCOMPARE(reply.value(), 1ULL);
    // The request it made runs once the main thread is back in its loop.
    QTRY_COMPARE_WITH_TIMEOUT(reportsOf(1).size(), 1, kTimeout);
}

// The platform sync daemon's word on an account reaches its always-on switch.
void tst_RequestManager::syncDaemonStatusSwitchesAlwaysOn()
{
    QVERIFY(startEngine());
    SynchronizerStandIn syncDaemon;
    QVERIFY(syncDaemon.registerOn(QDBusConnection::sessionBus()));
    EasAccount *account = mManager->account(mA);
    QVERIFY(account);
    QVERIFY(!account->alwaysOn());

    // Said again until the service thread listens.
    QTRY_VERIFY_WITH_TIMEOUT((emit syncDaemon.syncedExternallyStatus(uint(mA), QStringLiteral("email"), true),
                              account->alwaysOn()), kTimeout);
    emit syncDaemon.syncedExternallyStatus(uint(mA), QStringLiteral("email"), false);
    QTRY_VERIFY_WITH_TIMEOUT(!account->alwaysOn(), kTimeout);
    QVERIFY(!mManager->account(mB)->alwaysOn());
}

void tst_RequestManager::syncDaemonAnswerStartsPush_data()
{
    QTest::addColumn<QString>("when"); // the sync daemon's answer comes

    // It overtook the subscription, as the account asked while the engine
    // started: lost.
    QTest::newRow("answer-before-listening") << QStringLiteral("ahead");
    QTest::newRow("answer-after-listening") << QStringLiteral("after");
    // The question went to nobody.
    QTest::newRow("sync-daemon-starts-later") << QStringLiteral("later");
}

// An account the sync daemon synchronises on its own schedule pushes in
// every life of the engine: its first synchronisation runs, then a Ping
// leaves.
void tst_RequestManager::syncDaemonAnswerStartsPush()
{
    QFETCH(QString, when);

    mServer.reset(new FakeEasServer);
    mServer->expectOptions()
            .replyHeader("MS-ASProtocolVersions", "14.1")
            .replyHeader("MS-ASProtocolCommands", "Sync,FolderSync,MoveItems,Ping");
    // The hierarchy, empty, and once more.
    EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"), EasTest::folderSyncReply("F1")},
                                     {QStringLiteral("FolderSync"), EasTest::folderSyncReply("F1")},
                                     {QStringLiteral("Ping"), EasTest::pingStatusReply(77)}});
    SynchronizerStandIn syncDaemon;
    if (when != QLatin1String("later"))
        QVERIFY(syncDaemon.registerOn(QDBusConnection::sessionBus()));
    QVERIFY(createAccounts());
    // Synchronised in an earlier life.
    mEngine->accounts().setValues(mA, QString(), {{QStringLiteral("firstSyncCompleted"), true}});
    syncDaemon.setSyncedExternally(uint(mA), true);
    if (when == QLatin1String("ahead"))
        syncDaemon.answerAhead(uint(mA));
    else if (when == QLatin1String("after"))
        syncDaemon.setHeld(true);

    if (when == QLatin1String("ahead")) {
        // Only the accounts' own start runs before the manager can hear that
        // its service thread listens: they are made, and ask, first, however
        // quick that thread is.
        QVERIFY(startEngine(false));
        QCoreApplication::sendPostedEvents(mEngine->storage(), QEvent::MetaCall);
        QCOMPARE(mManager->accounts().size(), 2);
    } else {
        QVERIFY(startEngine());
    }
    if (when == QLatin1String("after")) {
        EAS_TRY_VERIFY(serviceListensToSyncDaemon(), kTimeout);
        syncDaemon.setHeld(false);
    } else if (when == QLatin1String("later")) {
        EAS_TRY_VERIFY(serviceListensToSyncDaemon(), kTimeout);
        QVERIFY(syncDaemon.registerOn(QDBusConnection::sessionBus()));
    }
    const auto commands = [this] {
        QStringList sent;
        for (const FakeEasServer::Request &request : mServer->requests())
            sent.append(request.method == "OPTIONS" ? QStringLiteral("OPTIONS") : request.queryItem(QStringLiteral("Cmd")));
        return sent;
    };
    EAS_TRY_COMPARE(commands(), (QStringList{QStringLiteral("OPTIONS"), QStringLiteral("FolderSync"),
                                             QStringLiteral("FolderSync"), QStringLiteral("Ping")}),
                    kTimeout);
    EAS_VERIFY_SERVER(*mServer);
    QVERIFY(mManager->account(mA)->alwaysOn());
    QVERIFY(!mManager->account(mB)->alwaysOn());
}

// Every peer connection hears every entry, as the eleven strings without
// the picture.
void tst_RequestManager::addressListEntriesReachPeers()
{
    QVERIFY(startEngine());
    // The peer server listens before the service name is taken.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                 ExchangeActiveSync::EAS_DBUS_SERVICE_NAME), kTimeout);
    const QString name = QStringLiteral("peer_bus");
    QDBusConnection peer = QDBusConnection::connectToPeer(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS, name);
    QVERIFY2(peer.isConnected(), qPrintable(peer.lastError().message()));
    EasDBusPeerInterfaceProxy proxy(QString(), ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME, peer);
    QSignalSpy received(&proxy, &EasDBusPeerInterfaceProxy::galItemReceived);

    GalItem item;
    item.setDisplayName(QStringLiteral("Dana Ödegaard"));
    item.setEmailAddress(QStringLiteral("dana@example.test"));
    item.setPictureData(QByteArrayLiteral("\xff\xd8 picture"));
    // Sent again until the daemon's side of the new connection carries the interface.
    QTRY_VERIFY_WITH_TIMEOUT((emit mManager->galItemReceived(mA, 9, 3, item), !received.isEmpty()), kTimeout);
    QCOMPARE(received.first().at(0).toULongLong(), mA);
    QCOMPARE(received.first().at(1).toULongLong(), 9ULL);
    QCOMPARE(received.first().at(2).toULongLong(), 3ULL);
    const GalItem got = received.first().at(3).value<GalItem>();
    QCOMPARE(got.displayName(), item.displayName());
    QCOMPARE(got.emailAddress(), item.emailAddress());
    QVERIFY(got.pictureData().isEmpty());
    QDBusConnection::disconnectFromPeer(name);
}

QTEST_GUILESS_MAIN(tst_RequestManager)
#include "tst_requestmanager.moc"

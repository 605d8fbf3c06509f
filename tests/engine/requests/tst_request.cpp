/*
 * Drives one request at a time against a fake server and checks how it ends: its final status, how
 * many requests the server heard and which resend intervals were logged. A test queues the
 * expected exchanges on mServer first, since they are what the request meets once it runs. It then
 * either runs the request to its end with EasTest::runRequest(), or calls start() and watches with
 * a CompletedSpy where it has to step in midway. Time scales, the online state and the test clocks
 * are set through shared objects or static calls, so a test sets them before the request they are
 * meant for.
 */
#include "commandtestbase.h"
#include "easaccount.h"
#include "easaccountimpl.h"
#include "easdatabase.h"
#include "fakeeasserver.h"
#include "logcapture.h"
#include "networkmanager.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "signonfixture.h"
#include "sqlitefile.h"
#include "wallclockshift.h"
#include "wbxmlfixtures.h"

#include <QScopeGuard>
#include <QtTest>

// The request's life cycle over a scripted server: back-off, expiry, the
// single end on every road, and the pause under a provisioning child.
using Script = void (*)(FakeEasServer &, EasAccount *);
// A data column needs a registered type, and each lambda has a type of its own. The rows therefore
// convert their lambdas to this plain function pointer, which works only while they capture
// nothing.
Q_DECLARE_METATYPE(Script)

namespace {
// The key the account holds after the acknowledged provisioning in
// pausedRequestResumesWithTheFinalKey(). Elsewhere it serves as a stored key that differs from
// "0".
const QString kFinalPolicyKey = QStringLiteral("3942919513");
// Failures of the network layer end a request with 10000 plus Qt's error number, which keeps them
// apart from command statuses such as 1 or 141. Qt's number is not the HTTP code: a 403 is
// ContentAccessDenied, 201, and so ends as 10201, while a 503 is ServiceUnavailableError, 403, and
// ends as 10403.
const int kForbidden = 10000 + QNetworkReply::ContentAccessDenied;
const int kServiceUnavailable = 10000 + QNetworkReply::ServiceUnavailableError;
const int kServerError = 10000 + QNetworkReply::InternalServerError;

// The moment at which everyRoadEndsOnce() cancels. The data table carries it as an int, so rows
// cast it and the test compares the int with these names.
enum CancelAt {
    NoCancel,
    CancelBeforeStart,
    // Cancelled right after start() returns, before the test goes back to the event loop.
    CancelAfterStart,
    CancelWhenServerHeard, // once the server heard the row's number of requests
    // Cancelled from within the commandHandled signal, not after it.
    CancelAfterFirstOutcome,
};

// The manager belongs to the RequestManager singleton, so an online state forced through it is not
// limited to one request.
NetworkManager *network()
{
    return RequestManager::instance()->networkManager();
}

// The intervals the request logged for its resend timer, in order.
QList<int> resendIntervals(const LogCapture &log)
{
    QList<int> intervals;
    // The interval is the last word of the message: a text that ends in "timer interval: 15" gives
    // 15. A last word that is not a number gives 0, so a changed log format shows up as a wrong
    // list instead of a shorter one.
    for (const LogCapture::Message &message : log.containing(QStringLiteral("timer interval:")))
        intervals.append(message.text.section(QLatin1Char(' '), -1).toInt());
    return intervals;
}

// The first step of provisioning, sent with the key "0" whatever key the account has stored. The
// exchange is returned so that the caller can add the reply, or silence.
FakeEasServer::Exchange &expectPolicyRequest(FakeEasServer &server)
{
    return server.expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", "0")
            .withBody(QStringLiteral("provision/request-policy.xml"));
}

// The request that asks whether a wipe is ordered. Only its body is checked, not the policy key
// header.
FakeEasServer::Exchange &expectRemoteWipeRequest(FakeEasServer &server)
{
    return server.expect(QStringLiteral("Provision")).withBody(QStringLiteral("provision/request-remote-wipe.xml"));
}

// Forget the negotiated version, so that the request negotiates.
void forgetVersion(EasAccount *account)
{
    account->setProtocolVersion(EasAccount::ProtocolVersionUndefined);
    account->setSupportedCommands(QStringList());
}
} // namespace

// The account, the fake server and the engine come from the base class. Each slot named with _data
// fills the table for the slot of the same name without it, which then runs once per row.
class tst_Request : public CommandTestBase
{
    Q_OBJECT
public:
    // 14.0: the Provision body carries no device information, which differs
    // from machine to machine.
    tst_Request() : CommandTestBase(EasAccount::ProtocolVersion14_0) {}

private slots:
    void init();

    void backOffTriplesUntilTheSixthResendEndsTheRequest();
    void backOffStopsGrowingAtItsCap();
    void connectedStartResetsTheBackOff();
    void waitForASessionCountsTowardExpiry();
    void durationsIgnoreTheTimeOfDay_data();
    void durationsIgnoreTheTimeOfDay();

    void everyRoadEndsOnce_data();
    void everyRoadEndsOnce();

    void commandStatusLeadsIntoProvisioning_data();
    void commandStatusLeadsIntoProvisioning();
    void pausedRequestResumesWithTheFinalKey();
    void remoteWipeIsRecordedBeforeItIsAcknowledged();
    void callBetweenWipeOrderAndWipeSendsNothing();
    void requestUnderWaySendsNothingOnceAWipeIsOrdered_data();
    void requestUnderWaySendsNothingOnceAWipeIsOrdered();
    void refusedDatabaseEndsRequestsUnsent_data();
    void refusedDatabaseEndsRequestsUnsent();
    void provisioningRoundsAreBounded_data();
    void provisioningRoundsAreBounded();
};

// Runs before each test function and each data row, so a test that changes the scale or the
// command list does not pass that on to the next. At 0.1 the first resend wait of 5 s takes 500
// ms. Both commands have to be on offer, because a request for a command missing from the list
// ends as not supported without being sent.
void tst_Request::init()
{
    Request::setTimeScale(0.1);
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Provision")});
}

void tst_Request::backOffTriplesUntilTheSixthResendEndsTheRequest()
{
    Request::setTimeScale(0.001);
    // Exactly as many replies as sends are allowed: a seventh send would find no exchange and
    // would also break the count below.
    for (int send = 0; send < 6; ++send)
        mServer->expect(QStringLiteral("FolderSync")).replyStatus(503);
    // The intervals are read back from the log, so the capture has to exist before the request
    // starts.
    LogCapture log;
    SingleCommandRequest request(mAccount->id());
    // Giving up has no status of its own here: the request ends with the error of its last reply,
    // 10403.
    QCOMPARE(EasTest::runRequest(request), kServiceUnavailable);
    QVERIFY(!request.successfullyFinished());
    QCOMPARE(mServer->requests().size(), 6);
    // 5 s, 15 s, 45 s, 135 s and 405 s, in milliseconds here; the wait after
    // the sixth send ends in the end of the request.
    QCOMPARE(resendIntervals(log), (QList<int>{5, 15, 45, 135, 405, 405}));
}

void tst_Request::backOffStopsGrowingAtItsCap()
{
    Request::setTimeScale(0.001);
    LogCapture log;
    SingleCommandRequest request(mAccount->id());
    // The timer is armed directly, with nothing sent. The event loop does not run between the
    // calls, so no wait runs out and each call only moves the back-off on. Tripling alone would
    // give 1215 as the sixth value; the cap holds it at 405, which is 5 times 3 to the fourth.
    for (int arm = 0; arm < 8; ++arm)
        request.armResendTimer();
    request.cancel();
    QCOMPARE(resendIntervals(log), (QList<int>{5, 15, 45, 135, 405, 405, 405, 405}));
}

void tst_Request::connectedStartResetsTheBackOff()
{
    Request::setTimeScale(0.001);
    // Online but without a session: start() cannot send and only arms the resend timer, which
    // moves the back-off on like a failed send.
    network()->setOnlineState(NetworkManager::ForcedOnlineUnconnected);
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(503);
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/initial.xml"));
    LogCapture log;
    SingleCommandRequest request(mAccount->id());
    CompletedSpy completed(&request);
    request.start();
    request.start();
    // Still before the event loop has run, so these two intervals come from the two start() calls
    // alone.
    QCOMPARE(resendIntervals(log), (QList<int>{5, 15}));
    network()->setOnlineState(NetworkManager::ForcedOnline);
    QVERIFY(completed.waitForEnd());
    QCOMPARE(request.status(), 1);
    QVERIFY(request.successfullyFinished());
    // The 503 met after the session came is followed by a wait of 5 again. Without the reset it
    // would have been 45, the next step after 15.
    QCOMPARE(resendIntervals(log), (QList<int>{5, 15, 5}));
}

void tst_Request::waitForASessionCountsTowardExpiry()
{
    Request::setTimeScale(0.001);
    // Expiry is measured on this clock and moves only by advance(), while the resend timer still
    // fires in the event loop. That lets the test reach the exact edge of the interval.
    TestClock clock;
    network()->setOnlineState(NetworkManager::ForcedOnlineUnconnected);
    SingleCommandRequest request(mAccount->id());
    CompletedSpy completed(&request);
    request.start();
    // The request has not begun for want of a session, yet its expiry already counts from here.
    QVERIFY(!request.started());
    clock.advance(Request::expiryInterval());
    // The limit itself still belongs to the request's lifetime: it is expired only one millisecond
    // past the interval.
    QVERIFY(!request.isExpired());
    // Past 300 s, scaled: the queue's head may now be cancelled.
    clock.advance(1);
    QVERIFY(request.isExpired());
    // The next attempt after the expiry ends it.
    QVERIFY(completed.waitForEnd());
    QCOMPARE(request.status(), int(Request::RequestStatusNetworkUnavailable));
    QVERIFY(mServer->requests().isEmpty());
}

void tst_Request::durationsIgnoreTheTimeOfDay_data()
{
    QTest::addColumn<qint64>("jump");
    // The qint64 factor gives the whole product the type of the column. QtTest insists on that
    // exact type, so a plain int streamed into the row would be refused.
    const qint64 day = 24 * 3600 * qint64(1000);
    QTest::newRow("date-set-back-a-day") << -day;
    QTest::newRow("date-set-forward-a-day") << day;
}

// The date set back or forward while an exchange is held: the expiry and the
// exchange's time-out count on as if nothing happened, on the test's clock
// and on the system's.
void tst_Request::durationsIgnoreTheTimeOfDay()
{
    QFETCH(qint64, jump);

    // The silent exchange keeps the request under way for as long as the test needs it.
    mServer->expect(QStringLiteral("FolderSync")).silent();
    {
        // The block ends the life of the test clock and of the first date shift, so that the
        // second half runs on the system's clock from the true date.
        TestClock clock;
        SingleCommandRequest request(mAccount->id());
        CompletedSpy completed(&request);
        request.start();
        QVERIFY(mServer->waitForRequests(1));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        WallClockShift shift(jump);
        // Proves that the shift took hold; without it the rest would pass with the date unchanged.
        // Ten minutes of slack cover the time spent between the two readings.
        QVERIFY(qAbs(QDateTime::currentMSecsSinceEpoch() - before - jump) < 600000);
        clock.advance(Request::expiryInterval());
        QVERIFY(!request.isExpired());
        clock.advance(1);
        QVERIFY(request.isExpired());
        // Nothing else would end this request, as the server stays silent and the test clock
        // stands still.
        request.cancel();
        QVERIFY(completed.waitForEnd());
        QCOMPARE(request.status(), int(Request::RequestStatusCancelled));
    }

    // The system's clock, both waits a few seconds.
    BaseProtocolCommand::setTimeScale(0.01);
    mServer->expect(QStringLiteral("FolderSync")).silent();
    SingleCommandRequest request(mAccount->id());
    CompletedSpy completed(&request);
    // Has to be set before the message can appear. QtTest also fails the function if the message
    // does not come, so this line checks that the exchange itself was given up.
    QTest::ignoreMessage(QtWarningMsg, "No whole reply in time, giving up the exchange");
    request.start();
    // The server counts over the whole function: the first request is the one from the block
    // above, the second is this one.
    QVERIFY(mServer->waitForRequests(2));
    WallClockShift shift(jump);
    QVERIFY(!request.isExpired());
    // The result is kept and checked later because QVERIFY returns from the function on failure,
    // which would skip putting the scale back.
    const bool ended = completed.waitForEnd(20000);
    BaseProtocolCommand::setTimeScale(1.0);
    QVERIFY(ended);
    QCOMPARE(request.status(), 10000 + int(QNetworkReply::TimeoutError));
}

void tst_Request::everyRoadEndsOnce_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("cancelAt");
    // The total the server may have heard when all is over. For CancelWhenServerHeard it is also
    // the number that triggers the cancel.
    QTest::addColumn<int>("heard");
    QTest::addColumn<int>("status");

    QTest::newRow("success") << Script([](FakeEasServer &server, EasAccount *) {
        server.expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/initial.xml"));
    }) << int(NoCancel) << 1 << 1;
    QTest::newRow("command-not-offered") << Script([](FakeEasServer &, EasAccount *account) {
        account->setSupportedCommands({QStringLiteral("Sync")});
    }) << int(NoCancel) << 0 << int(Request::RequestStatusCommandNotSupported);
    QTest::newRow("offline") << Script([](FakeEasServer &, EasAccount *) {
        network()->setOnlineState(NetworkManager::ForcedOffline);
    }) << int(NoCancel) << 0 << int(Request::RequestStatusNetworkUnavailable);
    // Neither answer names a usable version. OPTIONS offers 2.5 alone, so the request goes on to
    // probe with FolderSync, and the 2.5 and 16.0 found there do not help either: two requests,
    // and no command.
    QTest::newRow("no-known-version") << Script([](FakeEasServer &server, EasAccount *account) {
        forgetVersion(account);
        server.expectOptions().replyHeader("MS-ASProtocolVersions", "2.5");
        server.expect(QStringLiteral("FolderSync")).replyHeader("MS-ASProtocolVersions", "2.5,16.0");
    }) << int(NoCancel) << 2 << int(Request::RequestStatusNoProtocolVersion);
    QTest::newRow("both-probes-fail") << Script([](FakeEasServer &server, EasAccount *account) {
        forgetVersion(account);
        server.expectOptions().replyStatus(500);
        server.expect(QStringLiteral("FolderSync")).replyStatus(500);
    }) << int(NoCancel) << 2 << kServerError;
    // The request is paused while its child provisions. The child's failure becomes the status of
    // the paused request, which does not send its FolderSync again.
    QTest::newRow("provisioning-child-fails") << Script([](FakeEasServer &server, EasAccount *) {
        server.expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/provisioning-required.xml"));
        expectPolicyRequest(server).reply(QStringLiteral("provision/response-protocol-error.xml"));
    }) << int(NoCancel) << 2 << int(Request::RequestStatusInvalidRequest);

    const int cancelled = Request::RequestStatusCancelled;
    QTest::newRow("cancel-before-start") << Script([](FakeEasServer &, EasAccount *) {})
                                         << int(CancelBeforeStart) << 0 << cancelled;
    QTest::newRow("cancel-while-waiting-for-a-session") << Script([](FakeEasServer &, EasAccount *) {
        network()->setOnlineState(NetworkManager::ForcedOnlineUnconnected);
    }) << int(CancelAfterStart) << 0 << cancelled;
    // One request heard means that the cancelled probe must not lead on to a FolderSync with the
    // cached version 14.0.
    QTest::newRow("cancel-during-options-with-cached-versions") << Script([](FakeEasServer &server,
                                                                             EasAccount *account) {
        forgetVersion(account);
        account->setLastKnownVersions({QStringLiteral("14.0")});
        account->setLastKnownSupportedCommands({QStringLiteral("FolderSync")});
        server.expectOptions().silent();
    }) << int(CancelWhenServerHeard) << 1 << cancelled;
    // The failed OPTIONS moves the negotiation on to a FolderSync sent with version 12.0. The
    // cancel comes while that second probe is held.
    QTest::newRow("cancel-during-folder-sync-probe") << Script([](FakeEasServer &server, EasAccount *account) {
        forgetVersion(account);
        server.expectOptions().replyStatus(500);
        server.expect(QStringLiteral("FolderSync")).withHeader("MS-ASProtocolVersion", "12.0").silent();
    }) << int(CancelWhenServerHeard) << 2 << cancelled;
    QTest::newRow("cancel-while-command-runs") << Script([](FakeEasServer &server, EasAccount *) {
        server.expect(QStringLiteral("FolderSync")).silent();
    }) << int(CancelWhenServerHeard) << 1 << cancelled;
    QTest::newRow("cancel-during-resend-wait") << Script([](FakeEasServer &server, EasAccount *) {
        server.expect(QStringLiteral("FolderSync")).replyStatus(503);
    }) << int(CancelAfterFirstOutcome) << 1 << cancelled;
    // The cancel goes to the paused parent while its child waits for a reply. The parent has to
    // end once, and the end of the child must not wake it again.
    QTest::newRow("cancel-under-provisioning-child") << Script([](FakeEasServer &server, EasAccount *) {
        server.expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/provisioning-required.xml"));
        expectPolicyRequest(server).silent();
    }) << int(CancelWhenServerHeard) << 2 << cancelled;
    // A 141 makes the request queue another send with the key "0". The cancel falls between the
    // outcome and that send, which must then not happen.
    QTest::newRow("cancel-while-141-resume-is-queued") << Script([](FakeEasServer &server, EasAccount *) {
        server.expect(QStringLiteral("FolderSync")).replyBody(EasTest::folderSyncStatusReply(141));
    }) << int(CancelAfterFirstOutcome) << 1 << cancelled;
}

void tst_Request::everyRoadEndsOnce()
{
    QFETCH(Script, script);
    QFETCH(int, cancelAt);
    QFETCH(int, heard);
    QFETCH(int, status);

    Request::setTimeScale(0.02);
    // No exchange runs out on a busy machine: the OPTIONS probe's is short.
    TestClock clock;
    script(*mServer, mAccount);
    SingleCommandRequest request(mAccount->id());
    CompletedSpy completed(&request);
    // Set up before start(), so that no outcome can slip past it.
    QSignalSpy handled(&request, &SingleCommandRequest::commandHandled);
    if (cancelAt == CancelAfterFirstOutcome) {
        // The direct connection runs cancel() inside the signal, ahead of whatever the request
        // does or queues after emitting it.
        connect(&request, &SingleCommandRequest::commandHandled, &request, &Request::cancel,
                Qt::DirectConnection);
    }
    if (cancelAt == CancelBeforeStart) {
        // start() is not called at all on this road, yet the end still has to be reported, once.
        request.cancel();
    } else {
        request.start();
        if (cancelAt == CancelAfterStart) {
            request.cancel();
        } else if (cancelAt == CancelWhenServerHeard) {
            QVERIFY(mServer->waitForRequests(heard));
            request.cancel();
        } else if (cancelAt == CancelAfterFirstOutcome) {
            // At once, before anything queued by the outcome runs.
            QVERIFY(handled.wait(20000) || !handled.isEmpty());
        }
    }
    QVERIFY(completed.waitForEnd());
    QCOMPARE(completed.first().value(1).toULongLong(), request.id());
    QCOMPARE(request.status(), status);
    // Nothing more goes out once it ended, not even after a resend interval.
    QTest::qWait(Request::scaled(5000) + 50);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(mServer->requests().size(), heard);
}

void tst_Request::commandStatusLeadsIntoProvisioning_data()
{
    QTest::addColumn<int>("httpStatus");
    // 0 in the rows whose HTTP status is not 200: these are answered without a scripted body.
    QTest::addColumn<int>("commandStatus");
    QTest::addColumn<QString>("storedKey");
    QTest::addColumn<QString>("followUp"); // "policy", "remote-wipe", "resend" or none
    QTest::addColumn<int>("status");

    // Each provisioning child is answered with a protocol error (Status 2),
    // which ends the policy child with -3 and the remote-wipe child with 2.
    const int invalid = Request::RequestStatusInvalidRequest;
    QTest::newRow("139-not-provisionable") << 200 << 139 << QString() << QString() << 139;
    QTest::newRow("140-remote-wipe") << 200 << 140 << QString() << QStringLiteral("remote-wipe") << 2;
    // The stored key is left aside: the command goes out again at once with "0" and no
    // provisioning in between, and the status 1 is that of the second reply.
    QTest::newRow("141-legacy-device") << 200 << 141 << kFinalPolicyKey << QStringLiteral("resend") << 1;
    QTest::newRow("142-not-provisioned") << 200 << 142 << QString() << QStringLiteral("policy") << invalid;
    QTest::newRow("143-policy-refresh") << 200 << 143 << kFinalPolicyKey << QStringLiteral("policy") << invalid;
    QTest::newRow("144-invalid-policy-key") << 200 << 144 << kFinalPolicyKey << QStringLiteral("policy") << invalid;
    QTest::newRow("145-externally-managed") << 200 << 145 << QString() << QStringLiteral("policy") << invalid;
    // A 403 is read in two ways. Without a stored key it may mean that a wipe is pending, so the
    // server is asked; with a key, as in the next row, it is a plain refusal and ends the request
    // with 10201.
    QTest::newRow("403-without-policy-key") << 403 << 0 << QString() << QStringLiteral("remote-wipe") << 2;
    QTest::newRow("403-with-policy-key") << 403 << 0 << kFinalPolicyKey << QString() << kForbidden;
    QTest::newRow("449-retry-with") << 449 << 0 << kFinalPolicyKey << QStringLiteral("policy") << invalid;
    // Another 4xx carries the same network error as 449, but asks for no provisioning.
    QTest::newRow("422-other-4xx") << 422 << 0 << kFinalPolicyKey << QString()
                                   << 10000 + int(QNetworkReply::UnknownContentError);
}

void tst_Request::commandStatusLeadsIntoProvisioning()
{
    QFETCH(int, httpStatus);
    QFETCH(int, commandStatus);
    QFETCH(QString, storedKey);
    QFETCH(QString, followUp);
    QFETCH(int, status);

    mAccount->setPolicyKey(storedKey);
    FakeEasServer::Exchange &first = mServer->expect(QStringLiteral("FolderSync")).replyStatus(httpStatus);
    // Only a 200 carries a command status in its body; for the other codes the HTTP status alone
    // has to decide.
    if (httpStatus == 200)
        first.replyBody(EasTest::folderSyncStatusReply(commandStatus));
    if (followUp == QLatin1String("policy")) {
        expectPolicyRequest(*mServer).replyBody(EasTest::provisionStatusReply(2));
    } else if (followUp == QLatin1String("remote-wipe")) {
        expectRemoteWipeRequest(*mServer).replyBody(EasTest::provisionStatusReply(2));
    } else if (followUp == QLatin1String("resend")) {
        // The command again, with the policy key "0".
        mServer->expect(QStringLiteral("FolderSync"))
                .withHeader("X-MS-PolicyKey", "0")
                .reply(QStringLiteral("foldersync/initial.xml"));
    }

    SingleCommandRequest request(mAccount->id());
    QCOMPARE(EasTest::runRequest(request), status);
    // The command itself, plus one follow-up where the row names one. A follow-up that leads to
    // yet another request would fail here.
    QCOMPARE(mServer->requests().size(), followUp.isEmpty() ? 1 : 2);
}

void tst_Request::pausedRequestResumesWithTheFinalKey()
{
    // Four exchanges in this order: the refused command, the request for the policy, its
    // acknowledgement under the temporary key, and the same command under the final key.
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/provisioning-required.xml"));
    expectPolicyRequest(*mServer).reply(QStringLiteral("provision/response-policy.xml"));
    // The temporary key is acknowledged; the reply carries the final one.
    mServer->expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", "1307199584")
            .reply(QStringLiteral("provision/response-acknowledged.xml"));
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("X-MS-PolicyKey", kFinalPolicyKey.toUtf8())
            .reply(QStringLiteral("foldersync/initial.xml"));

    SingleCommandRequest request(mAccount->id());
    QCOMPARE(EasTest::runRequest(request), 1);
    QVERIFY(request.successfullyFinished());
    QCOMPARE(mAccount->policyKey(), kFinalPolicyKey);
    // Index 2 is the acknowledgement. The header was matched above; this checks that the temporary
    // key is in the body as well.
    QVERIFY2(mServer->requests().value(2).bodyXml().contains(QStringLiteral("<PolicyKey>1307199584</PolicyKey>")),
             qPrintable(mServer->requests().value(2).bodyXml()));
}

void tst_Request::remoteWipeIsRecordedBeforeItIsAcknowledged()
{
    auto *impl = qobject_cast<EasAccountImpl *>(mAccount);
    QVERIFY(impl);
    // Without a stored key the 403 leads to the question about a remote wipe; with one the request
    // would simply end.
    mAccount->setPolicyKey(QString());
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(403);
    expectRemoteWipeRequest(*mServer).reply(QStringLiteral("provision/response-remote-wipe.xml"));
    mServer->expect(QStringLiteral("Provision"))
            .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"))
            .reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"));
    bool recordedAtAcknowledgement = false;
    connect(mServer, &FakeEasServer::requestArrived, this, [&] {
        // The third request is the acknowledgement. The flag has to be read at this very moment:
        // read after the end, it could not tell whether the order was recorded before or after the
        // server was told.
        if (mServer->requests().size() == 3)
            recordedAtAcknowledgement = impl->isRemoteWipeRequested();
    });

    SingleCommandRequest request(mAccount->id());
    // Not set yet, so a true value at the acknowledgement can only come from this run.
    QVERIFY(!impl->isRemoteWipeRequested());
    QCOMPARE(EasTest::runRequest(request), int(Request::RequestStatusRemoteWipe));
    QVERIFY(recordedAtAcknowledgement);
}

// The wipe runs a moment after its order: a call that comes meanwhile must
// not reach the server with the account's credentials, nor be told success.
void tst_Request::callBetweenWipeOrderAndWipeSendsNothing()
{
    // Without a version the request would have to negotiate first, so the empty request list below
    // also rules out an OPTIONS probe.
    forgetVersion(mAccount);
    QVERIFY(mAccount->remoteWipeRequested());
    // The wipe itself is not this test's: it waits while the call comes.
    QTimer *wipe = mAccount->findChild<QTimer *>(QStringLiteral("remoteWipe"));
    QVERIFY(wipe);
    wipe->stop();

    SingleCommandRequest request(mAccount->id());
    QCOMPARE(EasTest::runRequest(request), int(Request::RequestStatusRemoteWipe));
    QVERIFY(mServer->requests().isEmpty());
}

void tst_Request::requestUnderWaySendsNothingOnceAWipeIsOrdered_data()
{
    QTest::addColumn<QString>("road");

    // The back-off's resend after a 503.
    QTest::newRow("resend") << QStringLiteral("resend");
    // The command again once a policy child renewed the key; the order comes
    // while the child's acknowledgement is with the server.
    QTest::newRow("resume-after-provisioning") << QStringLiteral("provisioning");
    // The command again with the key "0" a 141 asks for.
    QTest::newRow("resume-after-141") << QStringLiteral("141");
    // A command that waited for the account's credentials, once they came.
    QTest::newRow("credentials-came") << QStringLiteral("credentials");
}

// Whatever a request already under way still has to send stays on the
// phone once a wipe is ordered, and the request ends as the wipe's.
void tst_Request::requestUnderWaySendsNothingOnceAWipeIsOrdered()
{
    QFETCH(QString, road);
    Request::setTimeScale(0.02);
    // Taken before the engine may restart, since the credentials road fetches its account anew by
    // this id.
    const quint64 id = mAccount->id();
    // No count can equal -1, so a road on which the order was not given cannot pass by chance.
    int heardAtOrder = -1;
    bool ordered = false;
    // Notes how much the server had heard, then orders the wipe. mAccount is looked up when this
    // runs, so after an engine restart the order goes to the new account object.
    const auto orderWipe = [&] {
        heardAtOrder = mServer->requests().size();
        ordered = mAccount->remoteWipeRequested();
        // The wipe itself is not this test's.
        if (QTimer *wipe = mAccount->findChild<QTimer *>(QStringLiteral("remoteWipe")))
            wipe->stop();
    };

    QScopedPointer<SignOnFixture::StoppedSignOn> signOn;
    // Puts the wait back on every way out of the function, including a failed check further down.
    const auto credentialsWait = qScopeGuard([] { EasAccountImpl::setCredentialsWait(20000); });
    if (road == QLatin1String("credentials")) {
        // The engine starts again with the credentials store not answering:
        // the account is ready without them, after a few short waits.
        EasAccountImpl::setCredentialsWait(300);
        signOn.reset(new SignOnFixture::StoppedSignOn);
        QVERIFY(signOn->isStopped());
        QVERIFY(engine().restart());
        mAccount = engine().account(id);
        QVERIFY(mAccount);
        // Set again on the new account object, as for the other roads, so that the request is held
        // back by the credentials and not by a negotiation.
        mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_0);
        mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Provision")});
        QVERIFY(mAccount->awaitsCredentials());
        // The short wait was meant for the restart only. From here on the request has to stay held
        // until the test lets the sign-on go on.
        EasAccountImpl::setCredentialsWait(EasTest::CommandTimeout);
    }

    SingleCommandRequest request(id);
    if (road == QLatin1String("resend")) {
        mServer->expect(QStringLiteral("FolderSync")).replyStatus(503);
        // Orders the wipe inside the signal for the 503, before the wait for the resend can run
        // out.
        connect(&request, &SingleCommandRequest::commandHandled, this, orderWipe, Qt::DirectConnection);
    } else if (road == QLatin1String("provisioning")) {
        mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/provisioning-required.xml"));
        expectPolicyRequest(*mServer).reply(QStringLiteral("provision/response-policy.xml"));
        mServer->expect(QStringLiteral("Provision"))
                .withHeader("X-MS-PolicyKey", "1307199584")
                .reply(QStringLiteral("provision/response-acknowledged.xml"));
        connect(mServer, &FakeEasServer::requestArrived, this, [&] {
            if (mServer->requests().size() == 3)
                orderWipe();
        });
    } else if (road == QLatin1String("141")) {
        mServer->expect(QStringLiteral("FolderSync")).replyBody(EasTest::folderSyncStatusReply(141));
        // Before the queued resume runs.
        connect(&request, &SingleCommandRequest::commandHandled, this, orderWipe, Qt::DirectConnection);
    }

    LogCapture log;
    CompletedSpy completed(&request);
    request.start();
    if (signOn) {
        // The order of these steps is the point of this road: first the request is known to be
        // waiting, then the wipe is ordered, and only then can the credentials arrive.
        EAS_TRY_VERIFY(log.contains(QStringLiteral("the request waits for them")), 20000);
        orderWipe();
        signOn->resume();
    }
    QVERIFY(completed.waitForEnd());
    QVERIFY(ordered);
    QCOMPARE(request.status(), int(Request::RequestStatusRemoteWipe));
    // Nothing after the order, not even after a resend interval.
    QTest::qWait(Request::scaled(5000) + 50);
    // The count at the order is the final one: 1 for the resend and the 141, 3 for the
    // provisioning, 0 for the credentials.
    QCOMPARE(mServer->requests().size(), heardAtOrder);
    QCOMPARE(completed.count(), 1);
}

void tst_Request::refusedDatabaseEndsRequestsUnsent_data()
{
    QTest::addColumn<QString>("fixture"); // none: a file whose header was overwritten

    QTest::newRow("newer-version") << QStringLiteral("version-12.sql");
    QTest::newRow("damaged") << QString();
}

// What the engine would read of the account is not known: neither a key
// "0" nor anything else goes to the server, and the caller is told why.
void tst_Request::refusedDatabaseEndsRequestsUnsent()
{
    QFETCH(QString, fixture);
    // The engine has to let go of its database before the file is replaced beneath it; the next
    // instance() call opens the new one.
    EasDatabase::releaseInstance();
    const QString path = engineDatabasePath();
    // The side files go too, or SQLite could apply a write-ahead log of the old database to the
    // new file.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    if (fixture.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Two pages' worth of one repeated byte, without the header that SQLite requires at the
        // start of a database.
        file.write(QByteArray(8192, '\x5a'));
    } else {
        QVERIFY(SqliteFile::buildFromFixture(fixture, path));
    }
    LogCapture log;
    QVERIFY(!EasDatabase::instance()->isUsable());

    SingleCommandRequest request(mAccount->id());
    const int status = EasTest::runRequest(request);

    // The refused file is replaced by a fresh database before any result is compared. A failed
    // QCOMPARE returns at once and would leave the file to the tests that follow.
    EasDatabase::releaseInstance();
    QFile::remove(path);
    EasDatabase::instance();
    QCOMPARE(status, int(Request::RequestStatusDatabaseUnusable));
    QVERIFY(mServer->requests().isEmpty());
    QVERIFY(log.contains(QStringLiteral("ended: the engine database is not used")));
}

void tst_Request::provisioningRoundsAreBounded_data()
{
    QTest::addColumn<int>("commandStatus");
    // Whether a provisioning child runs and ends well between the commands. A 141 needs no child,
    // as the command is simply sent again.
    QTest::addColumn<bool>("provisionSucceeds");

    QTest::newRow("141-again-and-again") << 141 << false;
    QTest::newRow("142-after-each-successful-provisioning") << 142 << true;
}

void tst_Request::provisioningRoundsAreBounded()
{
    QFETCH(int, commandStatus);
    QFETCH(bool, provisionSucceeds);

    // Three rounds are followed; the fourth ask ends the request with it.
    for (int round = 0; round < 4; ++round) {
        mServer->expect(QStringLiteral("FolderSync")).replyBody(EasTest::folderSyncStatusReply(commandStatus));
        // No child follows the fourth ask, so only three are scripted.
        if (provisionSucceeds && round < 3)
            expectPolicyRequest(*mServer).reply(QStringLiteral("provision/response-no-policy.xml"));
    }
    SingleCommandRequest request(mAccount->id());
    QCOMPARE(EasTest::runRequest(request), commandStatus);
    // Four commands in both rows, and with 142 three provisioning requests between them, which
    // makes 7. One round more or less changes the count.
    QCOMPARE(mServer->requests().size(), provisionSucceeds ? 7 : 4);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(tst_Request)
#include "tst_request.moc"

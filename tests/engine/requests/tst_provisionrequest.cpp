/*
 * Scripts a fake server's answers to the Provision command, runs one request against them, and
 * compares how the request ended with what it left on the account. A test first registers the
 * expected exchanges on mServer in the order the request will send them, then starts the request
 * and waits for its end. The data functions supply reply bodies or fixture names together with the
 * expected results. init() sets the policy key, the supported commands and the time scale anew
 * before each row, so a row can tell a key that was replaced or cleared from one left alone.
 */
#include "commandtestbase.h"
#include "easaccount.h"
#include "easaccountimpl.h"
#include "fakeeasserver.h"
#include "provisionrequest.h"
#include "requestfixture.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// The provisioning request queued on its own: the policy road (request,
// acknowledgement of the temporary key) and the remote-wipe road, with the
// outcome of each Provision and Policy status.
namespace {
// Has to match the key in response-policy.xml. policyOutcomes() repeats the digits in a literal
// when it checks the acknowledgement body, so both change together.
const QString kTemporaryPolicyKey = QStringLiteral("1307199584");
const QString kFinalPolicyKey = QStringLiteral("3942919513");
// Stored by init() before each row. A row that expects it afterwards states that the request did
// not touch the account's key.
const QString kOldPolicyKey = QStringLiteral("1111");

// The content is spliced in as it stands, so it must be well-formed XML. Empty content gives a
// Provision element without any Status, which the "without-status" rows rely on.
QByteArray provision(const QByteArray &content)
{
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                               "\"http://www.microsoft.com/\">\n<Provision xmlns=\"Provision:\">"
                               + content + "</Provision>");
}

// The outer Provision status is fixed at 1, so these replies vary only inside the Policy element.
// With type MS-WAP-Provisioning-XML, status 1 and key 2222, the reply is a successful Provision
// holding one policy of that type and key.
QByteArray policyReply(const QByteArray &type, int policyStatus, const QByteArray &key = QByteArray())
{
    QByteArray policy = "<Status>1</Status><Policies><Policy><PolicyType>" + type + "</PolicyType><Status>"
            + QByteArray::number(policyStatus) + "</Status>";
    // An empty key leaves the element out altogether instead of sending an empty one;
    // "acknowledged-without-key" depends on that.
    if (!key.isEmpty())
        policy += "<PolicyKey>" + key + "</PolicyKey>";
    return provision(policy + "</Policy></Policies>");
}

const QByteArray kEasPolicy = "MS-EAS-Provisioning-WBXML";
} // namespace

class tst_ProvisionRequest : public CommandTestBase
{
    Q_OBJECT
public:
    // 14.0: the Provision body carries no device information.
    tst_ProvisionRequest() : CommandTestBase(EasAccount::ProtocolVersion14_0) {}

private slots:
    void init();

    void policyOutcomes_data();
    void policyOutcomes();
    void remoteWipeOutcomes_data();
    void remoteWipeOutcomes();
    void wipeOrderedInAPolicyAnswerIsCarriedOut_data();
    void wipeOrderedInAPolicyAnswerIsCarriedOut();
    void wipeRunsWhenItsAcknowledgementFails_data();
    void wipeRunsWhenItsAcknowledgementFails();
    void resendsRunOutWithTheProvisionStatus_data();
    void resendsRunOutWithTheProvisionStatus();
    void failedExchangeEndsWithoutResend();
    void serverWithoutProvisionAsksNothing();
    void cancelWhileTheCommandRunsEndsCancelled();

private:
    // Runs the request to its end; false when it did not end once.
    bool run(ProvisionRequest &request);
};

void tst_ProvisionRequest::init()
{
    // The scale is static and applies to all requests. Setting it here also undoes the smaller
    // value that resendsRunOutWithTheProvisionStatus() leaves behind.
    Request::setTimeScale(0.01);
    CommandTestBase::init();
    // The account is used right below. A failed check in init() makes QtTest skip the test
    // function instead of running it on a null pointer.
    QVERIFY(mAccount);
    // Without Provision in this list the request ends successfully without sending anything, as
    // serverWithoutProvisionAsksNothing() shows, and the scripted exchanges would never take
    // place.
    mAccount->setSupportedCommands({QStringLiteral("Provision")});
    mAccount->setPolicyKey(kOldPolicyKey);
}

// The spy is created before start() so that an end reported early is not missed; a request that
// has nothing to send needs no server round trip.
bool tst_ProvisionRequest::run(ProvisionRequest &request)
{
    CompletedSpy completed(&request);
    request.start();
    return completed.waitForEnd();
}

void tst_ProvisionRequest::policyOutcomes_data()
{
    QTest::addColumn<QByteArray>("policyReply");
    QTest::addColumn<QByteArray>("acknowledgementReply"); // empty: no acknowledgement expected
    QTest::addColumn<int>("status");
    // This is not the Status inside the Policy element: "policy-data-corrupt" sends 4 there under
    // a Provision status of 1 and expects 1. A successful acknowledgement gives 3 when it brings a
    // final key and 4 when it brings none.
    QTest::addColumn<int>("policyStatus");
    QTest::addColumn<QString>("policyKey");

    const QByteArray policy = EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"));
    // The columns are declared int and QtTest matches streamed values by exact type, so the status
    // constants are converted first.
    const int failed = Request::RequestStatusFailed;
    const int provisionFailed = Request::RequestStatusProvisionFailed;

    // The one row in which a new key replaces the old one.
    QTest::newRow("acknowledged-with-final-key")
            << policy << EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml")) << 0 << 3
            << kFinalPolicyKey;
    // Success without a new key keeps the old one; the temporary key must not end up on the
    // account either.
    QTest::newRow("acknowledged-without-key")
            << policy << policyReply(kEasPolicy, 1) << 0 << 4 << kOldPolicyKey;
    // This row and the next both succeed without an acknowledgement, but this answer empties the
    // stored key, while a bare Provision status of 1 leaves it in place.
    QTest::newRow("no-policy-for-client")
            << EasTest::fixtureWbxml(QStringLiteral("provision/response-no-policy.xml")) << QByteArray() << 0 << 1
            << QString();
    QTest::newRow("no-policies-at-all") << provision("<Status>1</Status>") << QByteArray() << 0 << 1
                                        << kOldPolicyKey;
    // The key 2222 belongs to a policy type the request does not take, so it is neither
    // acknowledged nor stored.
    QTest::newRow("only-a-policy-of-another-type")
            << policyReply("MS-WAP-Provisioning-XML", 1, "2222") << QByteArray() << provisionFailed << 1
            << kOldPolicyKey;
    QTest::newRow("policy-data-corrupt") << policyReply(kEasPolicy, 4) << QByteArray() << provisionFailed << 1
                                         << kOldPolicyKey;

    // A Provision status that leaves no usable policy is never success.
    QTest::newRow("request-without-status") << provision(QByteArray()) << QByteArray() << failed << 0
                                            << kOldPolicyKey;
    QTest::newRow("request-protocol-error") << EasTest::provisionStatusReply(2) << QByteArray()
                                            << int(Request::RequestStatusInvalidRequest) << 2 << kOldPolicyKey;
    QTest::newRow("request-server-error") << EasTest::provisionStatusReply(3) << QByteArray() << failed << 3
                                          << kOldPolicyKey;
    // 141 becomes the request's status unchanged, while 177 below turns into the general
    // provisioning failure. policyStatus() reports the server's number in both cases.
    QTest::newRow("request-legacy-device-141") << EasTest::provisionStatusReply(141) << QByteArray() << 141
                                               << 141 << kOldPolicyKey;
    QTest::newRow("request-unknown-status") << EasTest::provisionStatusReply(177) << QByteArray()
                                            << provisionFailed << 177 << kOldPolicyKey;
    // From here on the policy itself arrives and the acknowledgement fails. The old key expected
    // in these rows shows that the temporary key is not stored along the way.
    QTest::newRow("acknowledgement-without-status") << policy << provision(QByteArray()) << failed << 0
                                                    << kOldPolicyKey;
    QTest::newRow("acknowledgement-139") << policy << EasTest::provisionStatusReply(139) << 139 << 139
                                         << kOldPolicyKey;
    QTest::newRow("acknowledgement-141") << policy << EasTest::provisionStatusReply(141) << 141 << 141
                                         << kOldPolicyKey;
    QTest::newRow("acknowledgement-145") << policy << EasTest::provisionStatusReply(145) << 145 << 145
                                         << kOldPolicyKey;
    // The same body counts as success when it answers the first request ("no-policies-at-all"),
    // but an acknowledgement must be answered with a policy.
    QTest::newRow("acknowledgement-without-policy") << policy << provision("<Status>1</Status>") << failed << 1
                                                    << kOldPolicyKey;
    QTest::newRow("acknowledgement-of-invalid-key") << policy << policyReply(kEasPolicy, 5) << provisionFailed
                                                    << 1 << kOldPolicyKey;
}

void tst_ProvisionRequest::policyOutcomes()
{
    QFETCH(QByteArray, policyReply);
    QFETCH(QByteArray, acknowledgementReply);
    QFETCH(int, status);
    QFETCH(int, policyStatus);
    QFETCH(QString, policyKey);

    // The account holds key 1111 at this point, yet the policy request has to go out with key 0.
    mServer->expect(QStringLiteral("Provision"))
            .withHeader("X-MS-PolicyKey", "0")
            .withBody(QStringLiteral("provision/request-policy.xml"))
            .replyBody(policyReply);
    if (!acknowledgementReply.isEmpty()) {
        mServer->expect(QStringLiteral("Provision"))
                .withHeader("X-MS-PolicyKey", kTemporaryPolicyKey.toUtf8())
                .replyBody(acknowledgementReply);
    }
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::PolicyProvisioning);
    QVERIFY(run(request));
    QCOMPARE(request.status(), status);
    // On the policy road success is status 0; on the wipe road it is 1, see remoteWipeOutcomes().
    QCOMPARE(request.successfullyFinished(), status == 0);
    QCOMPARE(request.policyStatus(), policyStatus);
    QCOMPARE(mAccount->policyKey(), policyKey);
    if (!acknowledgementReply.isEmpty()) {
        // The temporary key goes back with the check's result (1 to 3).
        const QString acknowledgement = mServer->requests().value(1).bodyXml();
        QVERIFY2(acknowledgement.contains(QStringLiteral("<PolicyKey>1307199584</PolicyKey>")),
                 qPrintable(acknowledgement));
        QVERIFY2(acknowledgement.contains(QRegularExpression(QStringLiteral("<Status>[123]</Status>"))),
                 qPrintable(acknowledgement));
    }
}

// Here the Provision status comes through as the request's status: 1 stays 1 and counts as
// success, and 3 stays 3, whereas the policy road turns 3 into RequestStatusFailed.
void tst_ProvisionRequest::remoteWipeOutcomes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<int>("status");

    QTest::newRow("wipe-ordered") << EasTest::fixtureWbxml(QStringLiteral("provision/response-remote-wipe.xml"))
                                  << true << int(Request::RequestStatusRemoteWipe);
    QTest::newRow("no-wipe-needed") << EasTest::provisionStatusReply(1) << false << 1;
    QTest::newRow("without-status") << provision(QByteArray()) << false << int(Request::RequestStatusFailed);
    QTest::newRow("server-error") << EasTest::provisionStatusReply(3) << false << 3;
}

void tst_ProvisionRequest::remoteWipeOutcomes()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, acknowledged);
    QFETCH(int, status);

    // The wipe flag is read through the implementation class; the cast gives null if the account
    // is of another class, hence the check.
    auto *impl = qobject_cast<EasAccountImpl *>(mAccount);
    QVERIFY(impl);
    mServer->expect(QStringLiteral("Provision"))
            .withBody(QStringLiteral("provision/request-remote-wipe.xml"))
            .replyBody(reply);
    if (acknowledged) {
        mServer->expect(QStringLiteral("Provision"))
                .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"))
                .reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"));
    }
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::RemoteWipeProvisioning);
    QVERIFY(run(request));
    QCOMPARE(request.status(), status);
    QCOMPARE(request.successfullyFinished(), status == 1);
    // The acknowledged column serves twice: a wipe is flagged on the account exactly in the row
    // where an acknowledgement is expected.
    QCOMPARE(impl->isRemoteWipeRequested(), acknowledged);
}

void tst_ProvisionRequest::wipeOrderedInAPolicyAnswerIsCarriedOut_data()
{
    QTest::addColumn<QStringList>("replies"); // to the policy request, then to its acknowledgement

    const QString wipe = QStringLiteral("provision/response-remote-wipe.xml");
    QTest::newRow("in-the-policy-answer") << QStringList{wipe};
    // Two replies make three exchanges: the policy request, the acknowledgement of the temporary
    // key that is answered with the wipe, and the acknowledgement of the wipe.
    QTest::newRow("in-the-acknowledgement-answer") << QStringList{QStringLiteral("provision/response-policy.xml"), wipe};
}

// A lost phone must not keep its data because the order came on the policy
// road rather than the wipe road.
void tst_ProvisionRequest::wipeOrderedInAPolicyAnswerIsCarriedOut()
{
    QFETCH(QStringList, replies);

    auto *impl = qobject_cast<EasAccountImpl *>(mAccount);
    QVERIFY(impl);
    for (const QString &reply : replies)
        mServer->expect(QStringLiteral("Provision")).reply(reply);
    mServer->expect(QStringLiteral("Provision"))
            .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"))
            .reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"));
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::PolicyProvisioning);
    QVERIFY(run(request));
    QCOMPARE(request.status(), int(Request::RequestStatusRemoteWipe));
    QVERIFY(!request.successfullyFinished());
    QVERIFY(impl->isRemoteWipeRequested());
    // The pending wipe is seen as a running timer among the account's children, looked up by
    // object name. Renaming the timer makes the lookup return null and fails the test.
    const auto *wipeTimer = mAccount->findChild<QTimer *>(QStringLiteral("remoteWipe"));
    QVERIFY(wipeTimer && wipeTimer->isActive());
    // In the second row a temporary key had already arrived; the wipe must keep it from being
    // stored.
    QCOMPARE(mAccount->policyKey(), kOldPolicyKey);
}

void tst_ProvisionRequest::wipeRunsWhenItsAcknowledgementFails_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("httpStatus"); // of the acknowledgement; 0: the connection breaks

    // Two roads times two failures give four rows, from "wipe-road-http-500" to "policy-road-cut".
    for (int type : {int(ProvisionRequest::RemoteWipeProvisioning), int(ProvisionRequest::PolicyProvisioning)}) {
        const char *road = type == ProvisionRequest::RemoteWipeProvisioning ? "wipe-road" : "policy-road";
        QTest::addRow("%s-http-500", road) << type << 500;
        QTest::addRow("%s-cut", road) << type << 0;
    }
}

// The order counts, not the server's receipt of its acknowledgement.
void tst_ProvisionRequest::wipeRunsWhenItsAcknowledgementFails()
{
    QFETCH(int, type);
    QFETCH(int, httpStatus);

    auto *impl = qobject_cast<EasAccountImpl *>(mAccount);
    QVERIFY(impl);
    // No body is checked here because the two roads open with different requests; only the
    // acknowledgement is the same for both.
    mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-remote-wipe.xml"));
    // Kept as a reference so that the branch below completes the registered exchange itself and
    // not a copy of it.
    FakeEasServer::Exchange &acknowledgement = mServer->expect(QStringLiteral("Provision"))
            .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"));
    if (httpStatus)
        acknowledgement.replyStatus(httpStatus);
    else
        acknowledgement.drop();
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::ProvisionRequestType(type));
    QVERIFY(run(request));
    QVERIFY(!request.successfullyFinished());
    QVERIFY(impl->isRemoteWipeRequested());
    const auto *wipeTimer = mAccount->findChild<QTimer *>(QStringLiteral("remoteWipe"));
    QVERIFY(wipeTimer && wipeTimer->isActive());
}

// The body is the road's first request, and each resend has to repeat it.
void tst_ProvisionRequest::resendsRunOutWithTheProvisionStatus_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("body");

    QTest::newRow("policy") << int(ProvisionRequest::PolicyProvisioning)
                            << QStringLiteral("provision/request-policy.xml");
    QTest::newRow("remote-wipe") << int(ProvisionRequest::RemoteWipeProvisioning)
                                 << QStringLiteral("provision/request-remote-wipe.xml");
}

void tst_ProvisionRequest::resendsRunOutWithTheProvisionStatus()
{
    QFETCH(int, type);
    QFETCH(QString, body);

    // Ten times shorter than the scale from init(), because this test waits through all the resend
    // delays.
    Request::setTimeScale(0.001);
    // The first send and five resends.
    for (int send = 0; send < 6; ++send)
        mServer->expect(QStringLiteral("Provision")).withBody(body).replyBody(EasTest::provisionStatusReply(111));
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::ProvisionRequestType(type));
    QVERIFY(run(request));
    QCOMPARE(request.status(), 111);
    QVERIFY(!request.successfullyFinished());
    // Pins the limit from both sides: giving up early leaves fewer than six requests, one resend
    // too many makes seven.
    QCOMPARE(mServer->requests().size(), 6);
}

void tst_ProvisionRequest::failedExchangeEndsWithoutResend()
{
    mServer->expect(QStringLiteral("Provision")).replyStatus(500);
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::PolicyProvisioning);
    QVERIFY(run(request));
    // A transport failure is reported as 10000 plus Qt's network error code; InternalServerError
    // is 401, so the status is 10401.
    QCOMPARE(request.status(), 10000 + int(QNetworkReply::InternalServerError));
    // No Provision status was received, which reads as 0, just as for a reply without a Status.
    QCOMPARE(request.policyStatus(), 0);
}

void tst_ProvisionRequest::serverWithoutProvisionAsksNothing()
{
    // Replaces the list from init(). The outcome equals that of a server that has no policy:
    // status 0 and policy status 1.
    mAccount->setSupportedCommands({QStringLiteral("Sync")});
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::PolicyProvisioning);
    QVERIFY(run(request));
    QCOMPARE(request.status(), 0);
    QVERIFY(request.successfullyFinished());
    QCOMPARE(request.policyStatus(), 1);
    QVERIFY(mServer->requests().isEmpty());
}

// run() does not fit here, since the cancel has to fall between the start and the end.
void tst_ProvisionRequest::cancelWhileTheCommandRunsEndsCancelled()
{
    mServer->expect(QStringLiteral("Provision")).silent();
    ProvisionRequest request(mAccount->id(), 9, ProvisionRequest::PolicyProvisioning);
    CompletedSpy completed(&request);
    request.start();
    // The silent server holds the command open. Cancelling before it has arrived would test a
    // request that had not yet sent anything.
    QVERIFY(mServer->waitForRequests(1));
    request.cancel();
    QVERIFY(completed.waitForEnd());
    QCOMPARE(request.status(), int(Request::RequestStatusCancelled));
}

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// below it.
QTEST_MAIN(tst_ProvisionRequest)
#include "tst_provisionrequest.moc"

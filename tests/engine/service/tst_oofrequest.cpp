#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easaccountimpl.h"
#include "easdbusinterfaceproxy.h"
#include "fakeeasserver.h"
#include "oofrequest.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "servicesignals.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// Reading and writing the out-of-office reply through the daemon's interface,
// against a scripted server: which Settings answers count, what the bus
// carries (ISO times in UTC, the internal reply kept) and what goes out.
namespace {
QByteArray settingsReply(const QByteArray &content)
{
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                               "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
                               "<Settings xmlns=\"Settings:\">" + content + "</Settings>");
}

void answer(FakeEasServer::Exchange &exchange, const QByteArray &reply)
{
    if (reply.startsWith("http:"))
        exchange.replyStatus(reply.mid(5).toInt());
    else
        exchange.replyBody(reply).replyHeader("Content-Type", "application/vnd.ms-sync.wbxml");
}
} // namespace

class tst_OofRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_OofRequest() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();
    void cleanup();

    void getReportsStateBeforeFinished_data();
    void getReportsStateBeforeFinished();
    void readReplyKeepsInternalText();
    void setSendsTheGivenState_data();
    void setSendsTheGivenState();
    void cancelWhileSendingEndsCancelled();
    void provisioningOrderedInTheAnswerIsFollowed_data();
    void provisioningOrderedInTheAnswerIsFollowed();

private:
    QScopedPointer<ServiceSignals> mService;
};

void tst_OofRequest::init()
{
    Request::setTimeScale(0.001);
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands({QStringLiteral("Settings"), QStringLiteral("Provision")});
    mService.reset(new ServiceSignals);
    QVERIFY(mService->isValid());
}

void tst_OofRequest::cleanup()
{
    mService.reset();
    CommandTestBase::cleanup();
}

void tst_OofRequest::getReportsStateBeforeFinished_data()
{
    QTest::addColumn<QByteArray>("reply"); // WBXML, or "http:<status>"
    QTest::addColumn<int>("status");

    QTest::newRow("read") << EasTest::fixtureWbxml(QStringLiteral("settings/oof-get-time-range.xml")) << 0;
    QTest::newRow("access-denied-3")
            << EasTest::fixtureWbxml(QStringLiteral("settings/oof-settings-access-denied.xml")) << 3;
    QTest::newRow("oof-status-5") << settingsReply("<Status>1</Status><Oof><Status>5</Status></Oof>") << 5;
    // A reply that says neither yes nor no is no success.
    QTest::newRow("no-status") << settingsReply("<Oof><Get><OofState>1</OofState></Get></Oof>") << -2;
    QTest::newRow("unreadable-reply")
            << EasTest::fixtureWbxml(QStringLiteral("settings/oof-get-time-range.xml")).chopped(2) << -2;
    QTest::newRow("error-page") << EasTest::errorPage() << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    QTest::newRow("http-500") << QByteArray("http:500")
                              << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::InternalServerError);
}

// The state leaves only for a read that succeeded, and ahead of the end.
void tst_OofRequest::getReportsStateBeforeFinished()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);

    answer(mServer->expect(QStringLiteral("Settings")).withBody(QStringLiteral("settings/oof-get.xml")), reply);
    const QList<ServiceSignals::Heard> heard =
            mService->waitForEnd(ServiceSignals::idOf(mService->proxy()->getOofState(mAccount->id())));
    QVERIFY(!heard.isEmpty());
    QCOMPARE(heard.last().signal, QStringLiteral("requestFinished"));
    QCOMPARE(heard.last().arguments.first().toInt(), status);
    QCOMPARE(heard.size(), status == 0 ? 2 : 1);
    if (status != 0)
        return;
    // Times as ISO 8601 in UTC, whole seconds.
    QCOMPARE(heard.first().arguments,
             (QVariantList{true, true, QStringLiteral("2024-07-01T07:00:00Z"), QStringLiteral("2024-07-15T07:00:00Z"),
                           QStringLiteral("I am on holiday until 15 July. Please contact Carl Dahl."), true, false,
                           QStringLiteral("Thank you for your message. I will answer after 15 July.")}));
}

// Out-of-office on with the internal reply marked off: the text still comes
// back, so that writing back what was read does not wipe it.
void tst_OofRequest::readReplyKeepsInternalText()
{
    answer(mServer->expect(QStringLiteral("Settings")),
           settingsReply("<Status>1</Status><Oof><Status>1</Status><Get><OofState>1</OofState>"
                         "<OofMessage><AppliesToInternal/><Enabled>0</Enabled>"
                         "<ReplyMessage>Gone fishing</ReplyMessage></OofMessage></Get></Oof>"));
    const QList<ServiceSignals::Heard> heard =
            mService->waitForEnd(ServiceSignals::idOf(mService->proxy()->getOofState(mAccount->id())));
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard.first().arguments,
             (QVariantList{true, false, QString(), QString(), QStringLiteral("Gone fishing"), false, false, QString()}));
}

void tst_OofRequest::setSendsTheGivenState_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("body"); // the fixture the request must match

    const QString timeRange = QStringLiteral("settings/oof-set-time-range.xml");
    QTest::newRow("utc") << true << "2024-06-01T06:30:00Z" << "" << timeRange;
    QTest::newRow("with-offset") << true << "2024-06-01T08:30:00+02:00" << "" << timeRange;
    QTest::newRow("without-offset-is-utc") << true << "2024-06-01T06:30:00" << "" << timeRange;
    QTest::newRow("unreadable-end-is-none") << true << "2024-06-01T06:30:00Z" << "next monday" << timeRange;
    QTest::newRow("off") << false << "" << "" << "settings/oof-set-off.xml";
}

// The times go out in UTC whatever offset they came with. The request holds
// the internal reply as on whenever there is text for it, even with
// out-of-office off.
void tst_OofRequest::setSendsTheGivenState()
{
    QFETCH(bool, enabled);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, body);

    answer(mServer->expect(QStringLiteral("Settings")).withBody(body),
           EasTest::fixtureWbxml(QStringLiteral("settings/oof-set-done.xml")));
    bool internalEnabled = false;
    const QMetaObject::Connection seen =
            connect(RequestManager::instance(), &RequestManager::requestFinished, this, [&internalEnabled]() {
                if (auto *request = RequestManager::instance()->findChild<OofRequest *>())
                    internalEnabled = request->getOofState().internalMessageEnabled();
            });
    const QList<ServiceSignals::Heard> heard = mService->waitForEnd(ServiceSignals::idOf(
            mService->proxy()->setOofState(mAccount->id(), enabled, true, start, end,
                                           QStringLiteral("Away until Monday"), true, false,
                                           QStringLiteral("Back on Monday"))));
    disconnect(seen);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().arguments.first().toInt(), 0);
    QVERIFY(internalEnabled);
}

// A cancel while the Settings exchange runs ends the request with -4, once.
void tst_OofRequest::cancelWhileSendingEndsCancelled()
{
    mServer->expect(QStringLiteral("Settings")).silent();
    const qulonglong id = ServiceSignals::idOf(mService->proxy()->getOofState(mAccount->id()));
    QVERIFY(id);
    QVERIFY(mServer->waitForRequests(1));
    mService->proxy()->cancelRequest(mAccount->id(), id);
    const QList<ServiceSignals::Heard> heard = mService->waitForEnd(id);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().arguments.first().toInt(), -4);
}

void tst_OofRequest::provisioningOrderedInTheAnswerIsFollowed_data()
{
    QTest::addColumn<int>("settingsStatus");
    QTest::addColumn<bool>("wipe");
    QTest::addColumn<int>("status");

    // The policy child is answered with a protocol error, which ends it,
    // and the request, as an invalid request.
    QTest::newRow("not-provisioned-142") << 142 << false << int(Request::RequestStatusInvalidRequest);
    // A lost phone whose user only looks at the out-of-office reply is
    // wiped too.
    QTest::newRow("remote-wipe-140") << 140 << true << int(Request::RequestStatusRemoteWipe);
}

// As in the answer to any command, the server may order provisioning or a
// wipe in the one to Settings.
void tst_OofRequest::provisioningOrderedInTheAnswerIsFollowed()
{
    QFETCH(int, settingsStatus);
    QFETCH(bool, wipe);
    QFETCH(int, status);

    auto *impl = qobject_cast<EasAccountImpl *>(mAccount);
    QVERIFY(impl);
    answer(mServer->expect(QStringLiteral("Settings")),
           settingsReply("<Status>" + QByteArray::number(settingsStatus) + "</Status>"));
    if (wipe) {
        mServer->expect(QStringLiteral("Provision"))
                .withBody(QStringLiteral("provision/request-remote-wipe.xml"))
                .reply(QStringLiteral("provision/response-remote-wipe.xml"));
        mServer->expect(QStringLiteral("Provision"))
                .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"))
                .reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"));
    } else {
        mServer->expect(QStringLiteral("Provision")).withHeader("X-MS-PolicyKey", "0")
                .replyBody(EasTest::provisionStatusReply(2));
    }
    const QList<ServiceSignals::Heard> heard =
            mService->waitForEnd(ServiceSignals::idOf(mService->proxy()->getOofState(mAccount->id())));
    QVERIFY(!heard.isEmpty());
    QCOMPARE(heard.last().arguments.first().toInt(), status);
    QCOMPARE(impl->isRemoteWipeRequested(), wipe);
}

QTEST_GUILESS_MAIN(tst_OofRequest)
#include "tst_oofrequest.moc"

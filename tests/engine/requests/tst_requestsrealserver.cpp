#include "commandfixture.h"
#include "easaccount.h"
#include "enginefixture.h"
#include "logcapture.h"
#include "provisionrequest.h"
#include "realserver.h"
#include "requestfixture.h"
#include "syncrequest.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

// Requests against the loopback ActiveSync server, as a device it has never
// seen. Nothing on the server is changed.
class tst_RequestsRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstRequestNegotiatesAndCaches();
    void provisionPolicyFindsNoPolicy_data();
    void provisionPolicyFindsNoPolicy();
    void wrongPasswordIsOneFailedLogin();

private:
    RealServer mServer;
    QScopedPointer<EngineFixture> mEngine;
    EasAccount *mAccount = nullptr;
};

void tst_RequestsRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
}

void tst_RequestsRealServer::init()
{
    Request::setTimeScale(1);
    EasTest::becomeNewDevice();
    mEngine.reset(new EngineFixture);
    const QUrl url = mServer.url();
    mAccount = EasTest::startServerAccount(*mEngine, url.host(), url.port(80), false,
                                           mServer.value(QStringLiteral("EAS_USER4")),
                                           mServer.value(QStringLiteral("EAS_PASSWORD4")));
    QVERIFY(mAccount);
}

void tst_RequestsRealServer::cleanup()
{
    mAccount = nullptr;
    mEngine.reset();
}

void tst_RequestsRealServer::firstRequestNegotiatesAndCaches()
{
    LogCapture log;
    QCOMPARE(mAccount->protocolVersion(), EasAccount::ProtocolVersionUndefined);
    for (int run = 0; run < 2; ++run) {
        SingleCommandRequest request(mAccount->id());
        QCOMPARE(EasTest::runRequest(request), 1);
    }
    QCOMPARE(mAccount->protocolVersion(), EasAccount::ProtocolVersion14_1);
    QVERIFY(mAccount->commandIsSupported(QStringLiteral("FolderSync")));
    QVERIFY2(mAccount->lastKnownVersions().contains(QStringLiteral("14.1")),
             qPrintable(mAccount->lastKnownVersions().join(QLatin1Char(','))));
    QVERIFY2(mAccount->lastKnownSupportedCommands().contains(QStringLiteral("FolderSync")),
             qPrintable(mAccount->lastKnownSupportedCommands().join(QLatin1Char(','))));
    // Only the first request asked: the second found the version set.
    QCOMPARE(log.containing(QStringLiteral("Starting version negotiation")).size(), 1);
    QCOMPARE(log.containing(QStringLiteral("version negotiation with OPTIONS finished, success: true")).size(), 1);
}

void tst_RequestsRealServer::provisionPolicyFindsNoPolicy_data()
{
    QTest::addColumn<bool>("exchange");

    // The server's command list decides: SOGo's names no Provision, so
    // nothing is asked; Horde's does.
    QTest::newRow("negotiated-command-list") << false;
    // Asked all the same, it answers with a Policy of status 2.
    QTest::newRow("provision-exchange") << true;
}

void tst_RequestsRealServer::provisionPolicyFindsNoPolicy()
{
    QFETCH(bool, exchange);

    LogCapture log;
    if (exchange) {
        mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
        mAccount->setSupportedCommands({QStringLiteral("Provision")});
    }
    ProvisionRequest request(mAccount->id(), 1, ProvisionRequest::PolicyProvisioning);
    QCOMPARE(EasTest::runRequest(request), 0);
    QVERIFY(request.successfullyFinished());
    QCOMPARE(request.policyStatus(), int(ProvisionRequest::PolicyStatusNotRequired));
    QVERIFY(request.provisionPolicies().isEmpty());
    QCOMPARE(log.contains(QStringLiteral("No policy")), exchange || mServer.kind() == RealServer::Horde);
}

// A wrong password: a whole synchronisation ends with the refusal after one
// failed login, as the server's access log counts them, and no probe
// follows. Servers lock an account after a few failed logins.
void tst_RequestsRealServer::wrongPasswordIsOneFailedLogin()
{
    const QString user = mServer.value(QStringLiteral("EAS_USER4"));
    mAccount = nullptr;
    mEngine.reset(new EngineFixture);
    const QUrl url = mServer.url();
    mAccount = EasTest::startServerAccount(*mEngine, url.host(), url.port(80), false, user,
                                           QStringLiteral("wrong%1").arg(QRandomGenerator::global()->generate(), 0, 16));
    QVERIFY(mAccount);
    QFile accessLog(mServer.value(QStringLiteral("EAS_SERVER_STATE")) + QStringLiteral("/log/nginx-access.log"));
    QVERIFY2(accessLog.open(QIODevice::ReadOnly), qPrintable(accessLog.fileName()));
    accessLog.seek(accessLog.size());

    SyncRequest request(mAccount->id(), 1);
    QCOMPARE(EasTest::runRequest(request),
             BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::AuthenticationRequiredError));
    int refused = 0;
    int probes = 0;
    for (const QByteArray &line : accessLog.readAll().split('\n')) {
        // Lines of other tests' requests as this user carry other answers.
        if (line.contains(" - " + user.toUtf8() + " [") && line.contains("\" 401 "))
            ++refused;
        if (line.contains("DeviceId=" + mAccount->deviceId().toUtf8()))
            ++probes;
    }
    QCOMPARE(refused, 1);
    QCOMPARE(probes, 0);
}

QTEST_MAIN(tst_RequestsRealServer)
#include "tst_requestsrealserver.moc"

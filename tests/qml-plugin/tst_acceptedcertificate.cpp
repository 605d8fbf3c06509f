#include "commandfixture.h"
#include "fakeeasserver.h"
#include "qmlfixture.h"

#include <QSslConfiguration>
#include <QtTest>

// The credential check told to ignore TLS errors, against scripted servers
// whose certificates are not trusted: it accepts one certificate, the one it
// names for the screen to keep, and refuses another before any credential
// goes to it.
namespace {
const int kDone = QmlFixture::Done;
const int kHandshake = 6;
// SHA-256 of tests/fixtures/tls/server.pem and names-server.pem.
const QString kLocalhostCertificate = QStringLiteral(
        "E3:DB:5C:FD:D2:D4:93:91:84:99:09:B5:48:49:E3:FF:C0:16:87:FF:31:F4:22:D9:09:E7:DF:E0:28:4E:E0:38");
const QString kNamesCertificate = QStringLiteral(
        "5D:2E:85:6F:FF:6B:DA:AD:AC:06:5B:B9:46:BB:03:AE:34:7F:D2:DC:13:98:58:34:79:A7:0D:12:5E:C5:5C:E1");
} // namespace

class tst_AcceptedCertificate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondCertificateAfterOneWasAcceptedIsRefused();
    void trustedCertificateIsTheOneAccepted();

private:
    // Checks against the server with errors ignored: the error of the one
    // end, or kDone.
    int check(FakeEasServer &server);

    QSslConfiguration mDefaultTls;
    QScopedPointer<QmlFixture> mQml;
    QScopedPointer<FakeEasServer> mLocalhost;
    QScopedPointer<FakeEasServer> mNamed;
    QObject *mCheck = nullptr;
};

void tst_AcceptedCertificate::initTestCase()
{
    mDefaultTls = QSslConfiguration::defaultConfiguration();
}

void tst_AcceptedCertificate::init()
{
    mLocalhost.reset(new FakeEasServer(FakeEasServer::Https));
    mNamed.reset(new FakeEasServer(FakeEasServer::Https));
    mNamed->setCertificate(QStringLiteral("tls/names-server.pem"), QStringLiteral("tls/names-server.key"));
    mQml.reset(new QmlFixture);
    mCheck = mQml->create(QStringLiteral("CheckCredentials {}"));
    QVERIFY(mCheck);
}

void tst_AcceptedCertificate::cleanup()
{
    mQml.reset();
    QSslConfiguration::setDefaultConfiguration(mDefaultTls);
    EAS_VERIFY_SERVER(*mLocalhost);
    EAS_VERIFY_SERVER(*mNamed);
}

int tst_AcceptedCertificate::check(FakeEasServer &server)
{
    return mQml->waitForEnd(mCheck, SIGNAL(checkCredentialsDone()), SIGNAL(checkCredentialsFailed(int)),
                            QStringLiteral("checkCredentials('jo', 's3cret', 'localhost', %1, true, '', true)")
                                    .arg(server.port()));
}

void tst_AcceptedCertificate::secondCertificateAfterOneWasAcceptedIsRefused()
{
    QSignalSpy changed(mCheck, SIGNAL(acceptedCertificateChanged()));
    mLocalhost->expectOptions().replyHeader("MS-ASProtocolVersions", "14.1");
    QCOMPARE(check(*mLocalhost), kDone);
    QCOMPARE(mCheck->property("acceptedCertificate").toString(), kLocalhostCertificate);
    QCOMPARE(changed.count(), 1);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("another certificate than the one accepted")));
    QCOMPARE(check(*mNamed), kHandshake);
    QCOMPARE(mNamed->requests().size(), 0);
    QCOMPARE(mCheck->property("acceptedCertificate").toString(), kLocalhostCertificate);

    // As the screen keeps it, and the user takes the new one.
    mCheck->setProperty("acceptedCertificate", kLocalhostCertificate.toLower());
    mLocalhost->expectOptions().replyHeader("MS-ASProtocolVersions", "14.1");
    QCOMPARE(check(*mLocalhost), kDone);
    mCheck->setProperty("acceptedCertificate", QString());
    mNamed->expectOptions().replyHeader("MS-ASProtocolVersions", "14.1");
    QCOMPARE(check(*mNamed), kDone);
    QCOMPARE(mCheck->property("acceptedCertificate").toString(), kNamesCertificate);
}

// A server that needed no errors ignored names its certificate too, so
// that one with errors showing up later is not taken.
void tst_AcceptedCertificate::trustedCertificateIsTheOneAccepted()
{
    QVERIFY(EasTest::trustCertificates(FakeEasServer::caCertificatePath()));
    mLocalhost->expectOptions().replyHeader("MS-ASProtocolVersions", "14.1");
    QCOMPARE(check(*mLocalhost), kDone);
    QCOMPARE(mCheck->property("acceptedCertificate").toString(), kLocalhostCertificate);
}

QTEST_GUILESS_MAIN(tst_AcceptedCertificate)
#include "tst_acceptedcertificate.moc"

/*
 * Runs the CheckCredentials QML type against servers and reduces each check to one number, either
 * kDone or the error code of its failure signal. probeAnswers() takes its scripts from a table,
 * fills in the real server's data and sends the traffic through a proxy that knows just two
 * addresses. The other two tests use a FakeEasServer that takes the request and stays silent, to
 * see the check end by timeout or by cancelling. The default TLS configuration and EAS_TIME_SCALE
 * belong to the whole process, so cleanup() restores them after each test.
 */
#include "commandfixture.h"
#include "fakeeasserver.h"
#include "hostmapproxy.h"
#include "qmlfixture.h"
#include "realserver.h"
#include "wbxmlfixtures.h"

#include <QSslConfiguration>
#include <QtTest>

// The credential probe against the loopback ActiveSync server, as alice,
// from QML. Hosts that do not exist go through a proxy that knows none.
namespace {
const int kTimeout = 30000;
// Shares the result column with the Error values, so it has to differ from each of them.
const int kDone = QmlFixture::Done;
// These have to equal the numbers that checkCredentialsFailed(int) carries. They are cast to int
// in the table and in the comparisons because QCOMPARE and the test columns want matching types.
enum Error { Input = 1, Canceled = 3, Auth = 4, Handshake = 6, Network = 7 };
const QString kUtf8PassPhrase = QStringLiteral("Zażółć ключ €");
} // namespace

class tst_CheckCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void probeAnswers_data();
    void probeAnswers();
    void silentServerTimesOut();
    void cancelEndsTheCheckOnce();

private:
    // Runs the script on the check: the error of its one end, or kDone.
    int run(QObject *check, const QString &script);

    RealServer mServer;
    // The configuration as it was before any test ran, put back by cleanup().
    QSslConfiguration mDefaultTls;
    QScopedPointer<QmlFixture> mQml;
    QScopedPointer<HostMapProxy> mHosts;
};

void tst_CheckCredentials::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mDefaultTls = QSslConfiguration::defaultConfiguration();
}

void tst_CheckCredentials::init()
{
    // The old proxy is replaced only here, after cleanup() has dropped the fixture that used it.
    mHosts.reset(new HostMapProxy);
    mQml.reset(new QmlFixture);
}

void tst_CheckCredentials::cleanup()
{
    // Done here and not at the end of the test, because a failed QVERIFY returns early while
    // cleanup() still runs.
    qunsetenv("EAS_TIME_SCALE");
    mQml.reset();
    QSslConfiguration::setDefaultConfiguration(mDefaultTls);
}

// Either signal ends the wait: checkCredentialsDone() gives kDone, checkCredentialsFailed(int)
// gives its argument.
int tst_CheckCredentials::run(QObject *check, const QString &script)
{
    return mQml->waitForEnd(check, SIGNAL(checkCredentialsDone()), SIGNAL(checkCredentialsFailed(int)), script,
                            kTimeout);
}

void tst_CheckCredentials::probeAnswers_data()
{
    // Names and types have to match the QFETCH lines in probeAnswers().
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("trustServer");
    QTest::addColumn<int>("result");

    // %1 user, %2 password, %3 host, %4 port, %5 TLS host, %6 TLS port, %7 the
    // client certificate under a pass phrase beyond Latin-1.
    QTest::newRow("success") << "checkCredentials('%1', '%2', '%3', %4, false, '', false)" << false << kDone;
    QTest::newRow("success-over-tls") << "checkCredentials('%1', '%2', '%5', %6, true, '', false)" << true << kDone;
    // The prefix makes the password wrong whatever the real one is, while the user name stays
    // valid.
    QTest::newRow("wrong-password") << "checkCredentials('%1', 'not-%2', '%3', %4, false, '', false)" << false
                                    << int(Auth);
    QTest::newRow("untrusted-certificate") << "checkCredentials('%1', '%2', '%5', %6, true, '', false)" << false
                                           << int(Handshake);
    // The same call as the row above except for the last argument, which accepts the certificate
    // although its CA is not trusted.
    QTest::newRow("untrusted-certificate-accepted")
            << "checkCredentials('%1', '%2', '%5', %6, true, '', true)" << false << kDone;
    // The proxy has no entry for this host, so the failure does not depend on the DNS of the
    // machine running the test.
    QTest::newRow("unreachable-host") << "checkCredentials('%1', '%2', 'nowhere.example.test', 443, true, '', false)"
                                      << false << int(Network);
    // The phrase is joined in directly and holds no percent sign, so the placeholder loop leaves
    // it alone. The outer QString keeps the column type right even where + yields a string
    // builder.
    QTest::newRow("client-certificate")
            << QString(QStringLiteral("checkCredentials('%1', '%2', '%5', %6, true, '', false, '%7', '")
                       + kUtf8PassPhrase + QStringLiteral("')"))
            << true << kDone;
    QTest::newRow("wrong-pass-phrase") << "checkCredentials('%1', '%2', '%5', %6, true, '', false, '%7', 'guess')"
                                       << true << int(Input);
    // The last three rows each leave out one required value, which has to be reported as Input.
    QTest::newRow("no-password") << "checkCredentials('%1', '', '%3', %4, false, '', false)" << false << int(Input);
    QTest::newRow("no-host") << "checkCredentials('%1', '%2', '', %4, false, '', false)" << false << int(Input);
    QTest::newRow("no-token") << "checkOAuthCredentials('', '%3', %4, false, false)" << false << int(Input);
}

void tst_CheckCredentials::probeAnswers()
{
    QFETCH(QString, call);
    QFETCH(bool, trustServer);
    QFETCH(int, result);
    if (trustServer)
        QVERIFY(EasTest::trustCertificates(mServer.caCertificatePath()));
    mQml->setNetworkProxy(mHosts->proxy());
    // Both addresses map to themselves and other hosts stay unknown. The arguments 80 and 443 are
    // used only when the URL names no port.
    mHosts->map(mServer.url().host(), mServer.url().port(80), mServer.url().port(80));
    mHosts->map(mServer.tlsUrl().host(), mServer.tlsUrl().port(443), mServer.tlsUrl().port(443));

    QObject *check = mQml->create(QStringLiteral("CheckCredentials {}"));
    QVERIFY(check);
    const QStringList values{mServer.value(QStringLiteral("EAS_USER1")),
                             mServer.value(QStringLiteral("EAS_PASSWORD1")),
                             mServer.url().host(),
                             QString::number(mServer.url().port(80)),
                             mServer.tlsUrl().host(),
                             QString::number(mServer.tlsUrl().port(443)),
                             EasTest::fixturePath(QStringLiteral("tls/client-utf8.p12"))};
    QString script = call;
    // Replaces %1 to %7 in turn, so 'not-%2' becomes the password with not- before it. Unlike
    // QString::arg(), this accepts rows that use only some of the placeholders. A value must not
    // itself contain a later placeholder, and a tenth would clash, since %1 also matches the start
    // of %10.
    for (int i = 0; i < values.size(); ++i)
        script.replace(QLatin1Char('%') + QString::number(i + 1), values.at(i));
    // True for wrong-pass-phrase alone: client-certificate also has %7 but succeeds, and the other
    // Input rows have no %7. Announcing the message for those would fail them, as it never comes.
    if (result == Input && call.contains(QLatin1String("%7"))) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Problem loading certificate/key")));
    }
    QCOMPARE(run(check, script), result);
    // Bad input has to be caught before any connection is made, so the proxy must have seen no
    // tunnel.
    if (result == Input)
        QVERIFY(mHosts->tunnels().isEmpty());
}

void tst_CheckCredentials::silentServerTimesOut()
{
    // Set before the check is created; cleanup() unsets it.
    qputenv("EAS_TIME_SCALE", "0.01");
    FakeEasServer server;
    // The server takes the OPTIONS request and never answers, so the end has to come from the
    // check itself. It is reported as Network (7), like an unreachable host.
    server.expectOptions().silent();
    QObject *check = mQml->create(QStringLiteral("CheckCredentials {}"));
    QVERIFY(check);
    QCOMPARE(run(check, QStringLiteral("checkCredentials('jo', 's3cret', '%1', %2, false, '', false)")
                                .arg(server.host())
                                .arg(server.port())),
             int(Network));
    EAS_VERIFY_SERVER(server);
}

void tst_CheckCredentials::cancelEndsTheCheckOnce()
{
    FakeEasServer server;
    server.expectOptions().silent();
    QObject *check = mQml->create(QStringLiteral("CheckCredentials {}"));
    QVERIFY(check);
    QSignalSpy failed(check, SIGNAL(checkCredentialsFailed(int)));
    // Cancelling while nothing runs must not report a failure.
    mQml->evaluate(check, QStringLiteral("cancelCheck()"));
    QCOMPARE(failed.count(), 0);
    mQml->evaluate(check, QStringLiteral("checkCredentials('jo', 's3cret', '%1', %2, false, '', false)")
                                  .arg(server.host())
                                  .arg(server.port()));
    // Waiting for the request makes sure that the cancel below meets a check already on its way,
    // and that there is a request to inspect.
    QVERIFY(server.waitForRequests(1));
    const FakeEasServer::Request request = server.requests().first();
    // HTTP Basic authentication: user and password joined by a colon, then Base64.
    QCOMPARE(request.header("Authorization"), "Basic " + QByteArray("jo:s3cret").toBase64());
    QCOMPARE(request.header("User-Agent"), QByteArray("Vorka-AS"));
    QCOMPARE(request.path(), QStringLiteral("/Microsoft-Server-ActiveSync"));
    mQml->evaluate(check, QStringLiteral("cancelCheck()"));
    // Lets the event loop run a little longer, so that a second failure signal, for instance from
    // the aborted request, would be counted.
    QTest::qWait(100);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toInt(), int(Canceled));
    EAS_VERIFY_SERVER(server);
}

QTEST_GUILESS_MAIN(tst_CheckCredentials)
#include "tst_checkcredentials.moc"

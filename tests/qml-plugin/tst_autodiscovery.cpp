/*
 * Runs an AutoDiscovery QML object through whole discoveries and compares the way each one ends. A
 * test writes the expected traffic as a list of Step values; script() turns them into expected
 * requests on three local servers and into host mappings in a proxy, so it has to run before the
 * discovery starts. The object is then driven by QML snippets, and waitForEnd() gives its end as a
 * number to compare with Error. The proxy, servers and engine are new for each run, and cleanup()
 * checks that the servers saw what was scripted.
 */
#include "commandfixture.h"
#include "fakeeasserver.h"
#include "hostmapproxy.h"
#include "qmlfixture.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// Autodiscovery from an e-mail address, against scripted servers over TLS
// that stand for the candidate hosts. Names the named server's certificate
// covers: example.test, other.test and their hosts; the other TLS server
// shows a certificate for "localhost" only, so any of those names fails its
// check there.
namespace {
const char *const kPath = "/autodiscover/autodiscover.xml";
// Basic login with the plain user name, which a Step expects unless told otherwise. kAddressForm
// is the same password with the whole e-mail address as the user name.
const QByteArray kLoginForm = "Basic " + QByteArray("jo:s3cret").toBase64();
const QByteArray kAddressForm = "Basic " + QByteArray("jo@example.test:s3cret").toBase64();

// The numbers autoDiscoveryFailed(int) carries, with Done taken from the fixture for the end
// without an error.
enum Error {
    Done = QmlFixture::Done,
    Input = 1,
    NotSupported = 3,
    Canceled = 4,
    Handshake = 5,
    Network = 6,
    UntrustedRedirect = 7,
    InsecureServer = 8,
};

// A file that cannot be opened gives an empty array.
QByteArray fixture(const QString &name)
{
    QFile file(EasTest::fixturePath(QStringLiteral("autodiscover/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings answer with its MobileSync server wrapped in elements so
// that its Type and Url lie this deep, the root being at depth 1.
QByteArray nestedSettings(int depth)
{
    // Autodiscover, Response, Action, Settings, Server and Type make six levels without any
    // wrapper. A depth of 16 therefore needs ten Group elements: they take levels 5 to 14, Server
    // is at 15, and Type and Url are at 16.
    const int wrappers = depth - 6;
    QByteArray inner = "<Server><Type>MobileSync</Type><Url>https://deep.example.test/eas</Url></Server>";
    for (int i = 0; i < wrappers; ++i)
        inner = "<Group>" + inner + "</Group>";
    return "<Autodiscover><Response><Action><Settings>" + inner + "</Settings></Action></Response></Autodiscover>";
}

// One candidate host's part of a discovery.
struct Step
{
    // Answer replies with the fields below. WrongCertificate sends the host to the localhost
    // server and expects no request there. Silent expects the request but leaves it without a
    // reply.
    enum Kind { Answer, WrongCertificate, Silent };
    QString host;
    // Also picks the server and method in script(): 80 means the plain server and GET, other ports
    // mean TLS and POST.
    quint16 port = 443;
    Kind kind = Answer;
    QString path = QString::fromLatin1(kPath);
    int status = 200;
    QByteArray location;
    QByteArray body;
    // Not looked at for port 80, where script() demands that no such header is sent.
    QByteArray authorization = kLoginForm;

    // Like the other setters it returns the step itself, so calls can be chained on the temporary
    // that https() or http() returns; the list then takes a copy.
    Step &answer(int httpStatus, const QByteArray &bytes = QByteArray())
    {
        status = httpStatus;
        body = bytes;
        return *this;
    }
    Step &redirect(const QByteArray &target)
    {
        status = 302;
        location = target;
        return *this;
    }
    // For requests that follow a redirect; a first request to a candidate host uses kPath.
    Step &at(const QString &requestPath)
    {
        path = requestPath;
        return *this;
    }
    Step &carrying(const QByteArray &value)
    {
        authorization = value;
        return *this;
    }
};

Step https(const char *host)
{
    Step step;
    step.host = QString::fromLatin1(host);
    return step;
}

Step http(const char *host)
{
    Step step = https(host);
    step.port = 80;
    return step;
}

Step wrongCertificate(const char *host)
{
    Step step = https(host);
    step.kind = Step::WrongCertificate;
    return step;
}

Step silent(const char *host)
{
    Step step = https(host);
    step.kind = Step::Silent;
    return step;
}

using Steps = QList<Step>;
} // namespace

// Lets QtTest keep a Steps value in a data column. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Steps)

class tst_AutoDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestCarriesTheEscapedAddress();
    void candidatesAreTriedInOrder();
    void refusedLoginIsRetriedWithTheAddress();
    void tokenIsNeverRetried();
    void discoveryOutcome_data();
    void discoveryOutcome();
    void untrustedEndWaitsForTheUsersWord_data();
    void untrustedEndWaitsForTheUsersWord();
    void deepAnswersAreRefused_data();
    void deepAnswersAreRefused();
    void cancelEndsTheRequestOnce();
    void inputIsCheckedBeforeAnyTraffic_data();
    void inputIsCheckedBeforeAnyTraffic();

private:
    // Scripts the servers and maps the steps' hosts to them.
    void script(const Steps &steps);
    QObject *discovery();
    // The error of the discovery's end, or Done; the script, when given,
    // runs first.
    int waitForEnd(QObject *discovery, const QString &script = QString());

    // Replaced in init() before each test function and each data row, so neither expectations nor
    // mappings carry over from one run to the next.
    QScopedPointer<QmlFixture> mQml;
    QScopedPointer<HostMapProxy> mHosts;
    QScopedPointer<FakeEasServer> mNamed;
    QScopedPointer<FakeEasServer> mLocalhost;
    QScopedPointer<FakeEasServer> mPlain;
};

// Both issuers are trusted, so a wrongCertificate() host fails on its name alone and not on an
// unknown issuer.
void tst_AutoDiscovery::initTestCase()
{
    QVERIFY(EasTest::trustCertificates(EasTest::fixturePath(QStringLiteral("tls/names-ca.pem"))));
    QVERIFY(EasTest::trustCertificates(FakeEasServer::caCertificatePath()));
}

void tst_AutoDiscovery::init()
{
    mHosts.reset(new HostMapProxy);
    mNamed.reset(new FakeEasServer(FakeEasServer::Https));
    mNamed->setCertificate(QStringLiteral("tls/names-server.pem"), QStringLiteral("tls/names-server.key"));
    mLocalhost.reset(new FakeEasServer(FakeEasServer::Https));
    mPlain.reset(new FakeEasServer(FakeEasServer::Http));
    mQml.reset(new QmlFixture);
    // The engine sends its traffic through the proxy, which is how names such as example.test
    // reach servers on local ports.
    mQml->setNetworkProxy(mHosts->proxy());
}

void tst_AutoDiscovery::cleanup()
{
    // Done here and not at the end of the test, because cleanup() also runs after a failed check;
    // a value left behind would change the timing of later rows.
    qunsetenv("EAS_TIME_SCALE");
    // The engine goes first, so the discovery can send nothing more while the servers are being
    // checked.
    mQml.reset();
    EAS_VERIFY_SERVER(*mNamed);
    EAS_VERIFY_SERVER(*mLocalhost);
    EAS_VERIFY_SERVER(*mPlain);
}

// Expectations are added in list order, so two steps for one host stand for a first request and
// the one after it. Only hosts named in a step are mapped; rows leave a host out to have it fail.
void tst_AutoDiscovery::script(const Steps &steps)
{
    for (const Step &step : steps) {
        // The certificate is looked at before the port, since a WrongCertificate step has port 443
        // too and would otherwise go to the named server.
        FakeEasServer *server = step.kind == Step::WrongCertificate ? mLocalhost.data()
                : step.port == 80                                   ? mPlain.data()
                                                                    : mNamed.data();
        mHosts->map(step.host, step.port, server->port());
        // The client gives up during the TLS handshake, so no HTTP request gets as far as being
        // expected.
        if (step.kind == Step::WrongCertificate)
            continue;
        // Several hosts share one server, and the Host header is what shows which of them the
        // client meant.
        FakeEasServer::Exchange &exchange =
                server->expectRequest(step.port == 80 ? "GET" : "POST", step.path)
                        .withHeader("Host", step.host.toLatin1());
        // Credentials must not travel over plain http, so there even their presence is an error.
        if (step.port == 80)
            exchange.withoutHeader("Authorization");
        else
            exchange.withHeader("Authorization", step.authorization);
        if (step.kind == Step::Silent) {
            exchange.silent();
            continue;
        }
        exchange.replyStatus(step.status).replyBody(step.body);
        // A 401 has to name a login scheme, and Basic is the one the expected headers use.
        if (step.status == 401)
            exchange.replyHeader("WWW-Authenticate", "Basic realm=\"mail\"");
        if (!step.location.isEmpty())
            exchange.replyHeader("Location", step.location);
    }
}

// The user name differs from the address used in the tests, so the login form and the address form
// can be told apart.
QObject *tst_AutoDiscovery::discovery()
{
    return mQml->create(QStringLiteral("AutoDiscovery { userName: \"jo\" }"));
}

int tst_AutoDiscovery::waitForEnd(QObject *discovery, const QString &script)
{
    return mQml->waitForEnd(discovery, SIGNAL(autoDiscoveryDone()), SIGNAL(autoDiscoveryFailed(int)), script);
}

// The address goes into the document as text, whatever it holds; the answer's
// first MobileSync server is the result.
void tst_AutoDiscovery::requestCarriesTheEscapedAddress()
{
    const QByteArray reply = fixture(QStringLiteral("settings.xml"));
    // The password holds markup characters as well, but it goes into the header as it is and is
    // not escaped.
    const QByteArray authorization = "Basic " + QByteArray("jo:pa<ss>").toBase64();
    script({https("example.test").answer(200, reply).carrying(authorization)});
    QObject *object = discovery();
    QVERIFY(object);
    mQml->evaluate(object, QStringLiteral("startAutoDiscovery('a&b<c>\"d@example.test', 'pa<ss>')"));
    QCOMPARE(waitForEnd(object), int(Done));

    // value(0) gives an empty request if none arrived, so the comparisons fail instead of reading
    // past the end of the list.
    const FakeEasServer::Request request = mNamed->requests().value(0);
    QCOMPARE(request.header("Content-Type"), QByteArray("text/xml"));
    QCOMPARE(request.body,
             QByteArray("<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/mobilesync/"
                        "requestschema/2006\"><Request><EMailAddress>a&amp;b&lt;c&gt;&quot;d@example.test"
                        "</EMailAddress><AcceptableResponseSchema>http://schemas.microsoft.com/exchange/"
                        "autodiscover/mobilesync/responseschema/2006</AcceptableResponseSchema></Request>"
                        "</Autodiscover>"));
    QCOMPARE(object->property("server").toString(), QStringLiteral("eas.example.test"));
    QCOMPARE(object->property("uriPath").toString(), QStringLiteral("/Microsoft-Server-ActiveSync"));
    QCOMPARE(object->property("port").toInt(), 443);
    QCOMPARE(object->property("secureConnection").toBool(), true);
    // The login form was accepted, so the user name stays as it was.
    QCOMPARE(object->property("userName").toString(), QStringLiteral("jo"));
}

void tst_AutoDiscovery::candidatesAreTriedInOrder()
{
    // Neither a 404 nor a 500 ends the discovery; both lead on to the next candidate.
    script({https("example.test").answer(404), https("autodiscover.example.test").answer(500),
            http("autodiscover.example.test").answer(200, fixture(QStringLiteral("settings.xml")))});
    QObject *object = discovery();
    QVERIFY(object);
    mQml->evaluate(object, QStringLiteral("startAutoDiscovery('jo@example.test', 's3cret')"));
    // The plain-http answer proves nothing of its sender: no settings from it.
    QCOMPARE(waitForEnd(object), int(NotSupported));
    // The requests are spread over two servers, which cannot show their order between them. The
    // proxy sees all three connections in the order they were opened.
    QCOMPARE(mHosts->tunnels(), (QStringList{QStringLiteral("example.test:443"),
                                             QStringLiteral("autodiscover.example.test:443"),
                                             QStringLiteral("autodiscover.example.test:80")}));
    QCOMPARE(object->property("server").toString(), QString());
}

// The login form first, then the address form for the same URL; the next
// URL starts again with the login form. Success with the address form
// makes the address the user name.
void tst_AutoDiscovery::refusedLoginIsRetriedWithTheAddress()
{
    // Four requests to one server, in this order: login and address form for the bare domain, then
    // both again for the autodiscover host. Only the last is accepted.
    script({https("example.test").answer(401), https("example.test").answer(401).carrying(kAddressForm),
            https("autodiscover.example.test").answer(401),
            https("autodiscover.example.test")
                    .answer(200, fixture(QStringLiteral("settings.xml")))
                    .carrying(kAddressForm)});
    QObject *object = mQml->create(QStringLiteral("AutoDiscovery { userName: \"jo\"; domain: \"\" }"));
    QVERIFY(object);
    QSignalSpy userName(object, SIGNAL(userNameChanged(QString)));
    mQml->evaluate(object, QStringLiteral("startAutoDiscovery('jo@example.test', 's3cret')"));
    QCOMPARE(waitForEnd(object), int(Done));
    QCOMPARE(object->property("userName").toString(), QStringLiteral("jo@example.test"));
    QCOMPARE(object->property("domain").toString(), QString());
    // Both hosts were tried with the address, but the property changes once, on success, and not
    // with each retry.
    QCOMPARE(userName.count(), 1);
}

// A refused token moves on at once; success leaves no login behind.
void tst_AutoDiscovery::tokenIsNeverRetried()
{
    const QByteArray bearer = "Bearer t0ken";
    // One step for example.test: a second request there after the 401 would not match the script.
    script({https("example.test").answer(401).carrying(bearer),
            https("autodiscover.example.test").answer(200, fixture(QStringLiteral("settings.xml"))).carrying(bearer)});
    // The domain starts out filled, so that finding it empty afterwards shows it was cleared.
    QObject *object = mQml->create(QStringLiteral("AutoDiscovery { userName: \"jo\"; domain: \"CORP\" }"));
    QVERIFY(object);
    mQml->evaluate(object, QStringLiteral("startAutoDiscoveryOAuth('jo@example.test', 't0ken')"));
    QCOMPARE(waitForEnd(object), int(Done));
    QCOMPARE(object->property("userName").toString(), QString());
    QCOMPARE(object->property("domain").toString(), QString());
    QCOMPARE(object->property("server").toString(), QStringLiteral("eas.example.test"));
}

// Each row names only the hosts that take part. A candidate left out fails to connect, and that
// counts in the error: with all three hosts answering uselessly the end is NotSupported, with one
// of them missing it is Network.
void tst_AutoDiscovery::discoveryOutcome_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("server");

    const QByteArray settings = fixture(QStringLiteral("settings.xml"));
    const QByteArray other = "https://eas.other.test/autodiscover/autodiscover.xml";

    // Hostile answers.
    QTest::newRow("other-domain-from-http")
            << Steps{http("autodiscover.example.test").redirect(other)} << int(UntrustedRedirect) << QString();
    QTest::newRow("other-domain-from-https")
            << Steps{https("example.test").redirect(other)} << int(UntrustedRedirect) << QString();
    // The target is https and within the address's own domain, so it is followed without a
    // question, and the login goes to it.
    QTest::newRow("same-domain-from-http")
            << Steps{http("autodiscover.example.test").redirect("https://mail.example.test/ad.xml"),
                     https("mail.example.test").at(QStringLiteral("/ad.xml")).answer(200, settings)}
            << int(Done) << QStringLiteral("eas.example.test");
    // The target has no host and is resolved against the URL that was asked, so the second request
    // goes to example.test again.
    QTest::newRow("relative-target")
            << Steps{https("example.test").redirect("/ews/ad.xml"),
                     https("example.test").at(QStringLiteral("/ews/ad.xml")).answer(200, settings)}
            << int(Done) << QStringLiteral("eas.example.test");
    // A step down to plain http is not put to the user as a question. The target stays without a
    // step because no request should go there.
    QTest::newRow("redirect-to-plain-http")
            << Steps{https("example.test").redirect("http://autodiscover.example.test/ad.xml")} << int(Network)
            << QString();
    // These are the same settings that give Done over https; taken from port 80 they yield no
    // server.
    QTest::newRow("settings-over-plain-http")
            << Steps{http("autodiscover.example.test").answer(200, settings)} << int(Network) << QString();
    // The redirect here is not an HTTP one: the answer's body names an address in other.test, and
    // that needs the user's word as well.
    QTest::newRow("redirect-address-to-other-domain")
            << Steps{https("example.test").answer(200, fixture(QStringLiteral("redirect.xml")))}
            << int(UntrustedRedirect) << QString();
    QByteArray sameDomain = fixture(QStringLiteral("redirect.xml"));
    // With the new address inside example.test, the discovery goes on at mail.example.test by
    // itself.
    sameDomain.replace("jo@other.test", "jo@mail.example.test");
    QTest::newRow("redirect-address-in-the-domain")
            << Steps{https("example.test").answer(200, sameDomain), https("mail.example.test").answer(200, settings)}
            << int(Done) << QStringLiteral("eas.example.test");
    Steps loop;
    // Eleven requests are expected: the first one and ten redirects followed. The eleventh
    // redirect is where the client stops.
    for (int hop = 0; hop <= 10; ++hop)
        loop.append(https("example.test").redirect(kPath));
    QTest::newRow("loop") << loop << int(Network) << QString();
    Steps hops;
    // The same count without repeating a URL, so the limit cannot come from spotting a loop. Hop 0
    // sends kPath to /hop1, hop 1 sends /hop1 to /hop2, and hop 10 points at /hop11, which has no
    // step.
    for (int hop = 0; hop <= 10; ++hop) {
        hops.append(https("example.test")
                            .at(hop ? QStringLiteral("/hop%1").arg(hop) : QString::fromLatin1(kPath))
                            .redirect(QStringLiteral("/hop%1").arg(hop + 1).toLatin1()));
    }
    QTest::newRow("eleven-hops") << hops << int(Network) << QString();
    // Keeps the requests for kPath and /hop1 to /hop9. The last of them redirects to /hop10, the
    // tenth redirect, and that one is still followed and answered.
    Steps ten = hops.mid(0, 10);
    ten.append(https("example.test").at(QStringLiteral("/hop10")).answer(200, settings));
    QTest::newRow("ten-hops") << ten << int(Done) << QStringLiteral("eas.example.test");
    QTest::newRow("doctype") << Steps{https("example.test").answer(200, fixture(QStringLiteral("doctype.xml")))}
                             << int(Network) << QString();
    QByteArray huge = settings;
    // Blanks in front of an element leave the XML as valid as it was, so only the size, 2097152
    // bytes more, sets this body apart from the accepted one.
    huge.insert(huge.indexOf("<Culture>"), QByteArray(2 * 1024 * 1024, ' '));
    QTest::newRow("two-mib-body") << Steps{https("example.test").answer(200, huge)} << int(Network) << QString();
    // A host that never replies must not hold up the discovery for good; the next candidate still
    // gets its turn.
    QTest::newRow("silent-server") << Steps{silent("example.test"), https("autodiscover.example.test").answer(200, settings)}
                                   << int(Done) << QStringLiteral("eas.example.test");
    QTest::newRow("tls-error-on-bare-domain")
            << Steps{wrongCertificate("example.test"), https("autodiscover.example.test").answer(200, settings)}
            << int(Done) << QStringLiteral("eas.example.test");
    // The other candidates are missing as well, yet the end is Handshake: a certificate error is
    // reported ahead of a host that could not be reached.
    QTest::newRow("tls-error-and-nothing-else") << Steps{wrongCertificate("example.test")} << int(Handshake)
                                                << QString();

    // How a discovery without result ends.
    QTest::newRow("three-bodies-not-xml")
            << Steps{https("example.test").answer(200, "<html>"),
                     https("autodiscover.example.test").answer(200, "<html>"),
                     http("autodiscover.example.test").answer(200, "<html>")}
            << int(NotSupported) << QString();
    // The bare domain has no step, which makes this Network where the row above, with the same two
    // later answers, is NotSupported.
    QTest::newRow("host-not-found-then-not-xml")
            << Steps{https("autodiscover.example.test").answer(200, "<html>"),
                     http("autodiscover.example.test").answer(200, "<html>")}
            << int(Network) << QString();
    // The 401 on the last URL decides the error, although the two hosts before it gave answers of
    // no use.
    QTest::newRow("refused-on-the-last-url")
            << Steps{https("example.test").answer(200, "<html>"),
                     https("autodiscover.example.test").answer(200, "<html>"),
                     http("autodiscover.example.test").answer(401)}
            << int(Input) << QString();
    // Well-formed XML with another root, or with the right root and nothing in it, counts the same
    // as a body that is not XML.
    QTest::newRow("not-autodiscover")
            << Steps{https("example.test").answer(200, "<Discover/>"),
                     https("autodiscover.example.test").answer(200, "<Autodiscover/>"),
                     http("autodiscover.example.test").answer(200, "<html>")}
            << int(NotSupported) << QString();
}

void tst_AutoDiscovery::discoveryOutcome()
{
    QFETCH(Steps, steps);
    QFETCH(int, error);
    QFETCH(QString, server);
    // A silent step ends only by a timeout. The scale is set for such rows alone, and before the
    // discovery starts.
    for (const Step &step : qAsConst(steps)) {
        if (step.kind == Step::Silent)
            qputenv("EAS_TIME_SCALE", "0.02");
    }
    script(steps);
    QObject *object = discovery();
    QVERIFY(object);
    mQml->evaluate(object, QStringLiteral("startAutoDiscovery('jo@example.test', 's3cret')"));
    QCOMPARE(waitForEnd(object), error);
    QCOMPARE(object->property("server").toString(), server);
    // Nothing, and so no credentials, went where the user was not asked.
    const QUrl redirect(object->property("redirectUrl").toString());
    // The object offers a URL to ask about in exactly the rows that end with UntrustedRedirect.
    QCOMPARE(redirect.isEmpty(), error != UntrustedRedirect);
    // The proxy lists connections as host:port, so 443 is filled in when the URL names no port:
    // the first row looks for eas.other.test:443.
    if (!redirect.isEmpty())
        QVERIFY(!mHosts->tunnels().contains(QStringLiteral("%1:%2").arg(redirect.host()).arg(redirect.port(443))));
}

void tst_AutoDiscovery::untrustedEndWaitsForTheUsersWord_data()
{
    QTest::addColumn<Steps>("asked");     // up to the question
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("question"); // redirectUrl, or the server on plain http
    QTest::addColumn<Steps>("confirmed"); // after the user's yes

    const QByteArray settings = fixture(QStringLiteral("settings.xml"));
    QTest::newRow("redirect-from-https")
            << Steps{https("example.test").redirect("https://eas.other.test/ad.xml")} << int(UntrustedRedirect)
            << QStringLiteral("https://eas.other.test/ad.xml")
            << Steps{https("eas.other.test").at(QStringLiteral("/ad.xml")).answer(200, settings)};
    // The question can also come from the last candidate. The first two requests go to the TLS
    // server and the third to the plain one.
    QTest::newRow("redirect-from-plain-http")
            << Steps{https("example.test").answer(404), https("autodiscover.example.test").answer(404),
                     http("autodiscover.example.test").redirect("https://eas.other.test/ad.xml")}
            << int(UntrustedRedirect) << QStringLiteral("https://eas.other.test/ad.xml")
            << Steps{https("eas.other.test").at(QStringLiteral("/ad.xml")).answer(200, settings)};
    // The other domain's hosts are all agreed to.
    QTest::newRow("redirect-address")
            << Steps{https("example.test").answer(200, fixture(QStringLiteral("redirect.xml")))}
            << int(UntrustedRedirect) << QStringLiteral("https://other.test/autodiscover/autodiscover.xml")
            << Steps{https("other.test").answer(404), https("autodiscover.other.test").answer(200, settings)};
    QByteArray plain = settings;
    // Only the server's own URL changes to plain http; the settings themselves still arrive over
    // https. The port is one that neither scheme uses by default, so it has to come from the URL.
    plain.replace("https://eas.example.test/", "http://eas.example.test:8080/");
    // The confirmed steps are empty because a yes here takes the server already found and sends no
    // further request.
    QTest::newRow("server-on-plain-http")
            << Steps{https("example.test").answer(200, plain)} << int(InsecureServer)
            << QStringLiteral("eas.example.test") << Steps{};
}

// The discovery ends with a question for the screen; only the user's yes
// sends the credentials on, or takes the server.
void tst_AutoDiscovery::untrustedEndWaitsForTheUsersWord()
{
    QFETCH(Steps, asked);
    QFETCH(int, error);
    QFETCH(QString, question);
    QFETCH(Steps, confirmed);

    // The steps for after the yes are scripted from the start, so their hosts can already be
    // reached; the count below then shows that the client held back by itself.
    script(asked + confirmed);
    QObject *object = discovery();
    QVERIFY(object);
    mQml->evaluate(object, QStringLiteral("startAutoDiscovery('jo@example.test', 's3cret')"));
    QCOMPARE(waitForEnd(object), error);
    // Both servers are added up because a row may use port 80: redirect-from-plain-http has two
    // requests on one and one on the other.
    QCOMPARE(mNamed->requests().size() + mPlain->requests().size(), asked.size());
    if (error == UntrustedRedirect) {
        QCOMPARE(object->property("redirectUrl").toString(), question);
    } else {
        QCOMPARE(object->property("server").toString(), question);
        QCOMPARE(object->property("secureConnection").toBool(), false);
        QCOMPARE(object->property("port").toInt(), 8080);
    }

    QCOMPARE(waitForEnd(object, QStringLiteral("confirm()")), int(Done));
    QCOMPARE(object->property("server").toString(), QStringLiteral("eas.example.test"));
    // After a redirect to another address, the requests must carry that address and no longer the
    // one the user typed.
    if (QByteArray(QTest::currentDataTag()) == "redirect-address")
        QVERIFY(mNamed->requests().constLast().body.contains("<EMailAddress>jo@other.test</EMailAddress>"));
    // A second yes has nothing left to agree to.
    QSignalSpy ended(object, SIGNAL(autoDiscoveryFailed(int)));
    mQml->evaluate(object, QStringLiteral("confirm()"));
    // Gives a failure that comes late, through the event loop, time to show up before the count is
    // checked.
    QTest::qWait(50);
    QCOMPARE(ended.count(), 0);
}

void tst_AutoDiscovery::deepAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("refused");

    // Depths 16 and 17 lie on either side of the limit, with answers that differ in one Group
    // element only.
    QTest::newRow("at-the-bound") << nestedSettings(16) << false;
    QTest::newRow("past-the-bound") << nestedSettings(17) << true;
    // Of this a tree builder once took seconds, and of four times as much
    // minutes, on the screen's thread.
    QTest::newRow("150-kB-of-nesting") << QByteArray("<Autodiscover>") + QByteArray("<a>").repeated(50000) << true;
}

// The reader stops at the bound, however deep the answer goes on.
void tst_AutoDiscovery::deepAnswersAreRefused()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, refused);

    script({https("example.test").answer(200, answer)});
    // The unclosed elements of the last row would be an error for any parser that read to the end.
    // The expected warning shows that the depth ended it, and QtTest fails the test if the warning
    // does not come.
    if (refused) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("parsing error at line 1 , column \\d+ : "
                                                               "\"elements nested deeper than 16\"")));
    }
    QObject *object = discovery();
    QVERIFY(object);
    mQml->evaluate(object, QStringLiteral("startAutoDiscovery('jo@example.test', 's3cret')"));
    QCOMPARE(waitForEnd(object), refused ? int(Network) : int(Done));
    QCOMPARE(object->property("server").toString(), refused ? QString() : QStringLiteral("deep.example.test"));
}

void tst_AutoDiscovery::cancelEndsTheRequestOnce()
{
    script({silent("example.test")});
    QObject *object = discovery();
    QVERIFY(object);
    QSignalSpy failed(object, SIGNAL(autoDiscoveryFailed(int)));
    // With no discovery running there is nothing to cancel, so no signal may follow.
    mQml->evaluate(object, QStringLiteral("cancelAutoDiscovery()"));
    QCOMPARE(failed.count(), 0);
    mQml->evaluate(object, QStringLiteral("startAutoDiscovery('jo@example.test', 's3cret')"));
    // Waits until the server has the request, so that the cancel meets one under way and not one
    // still to be sent.
    QVERIFY(mNamed->waitForRequests(1));
    mQml->evaluate(object, QStringLiteral("cancelAutoDiscovery()"));
    // Leaves time for a second signal, such as one from the aborted request, which would bring the
    // count to 2.
    QTest::qWait(100);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toInt(), int(Canceled));
}

void tst_AutoDiscovery::inputIsCheckedBeforeAnyTraffic_data()
{
    // Holds a whole QML snippet, so a row can also change a property before its call, as the first
    // one does.
    QTest::addColumn<QString>("call");
    QTest::newRow("no-user-name") << "userName = ''; startAutoDiscovery('jo@example.test', 's3cret')";
    QTest::newRow("no-at-sign") << "startAutoDiscovery('example.test', 's3cret')";
    QTest::newRow("leading-at-sign") << "startAutoDiscovery('@example.test', 's3cret')";
    QTest::newRow("trailing-at-sign") << "startAutoDiscovery('jo@', 's3cret')";
    QTest::newRow("no-token") << "startAutoDiscoveryOAuth('jo@example.test', '')";
}

void tst_AutoDiscovery::inputIsCheckedBeforeAnyTraffic()
{
    QFETCH(QString, call);
    QObject *object = discovery();
    QVERIFY(object);
    QSignalSpy failed(object, SIGNAL(autoDiscoveryFailed(int)));
    mQml->evaluate(object, call);
    // Checked without turning the event loop: the failure has to be emitted within the call
    // itself.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toInt(), int(Input));
    // Not even a connection may have been opened, which the proxy would have listed.
    QVERIFY(mHosts->tunnels().isEmpty());
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_AutoDiscovery)
#include "tst_autodiscovery.moc"

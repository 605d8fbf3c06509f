/*
 * Runs a small protocol command through the real engine against a local fake server and checks
 * what is sent, how the run ends and what the account keeps. TestCommand and its two subclasses
 * fill in the parts the base class leaves open: start() composes and posts a request,
 * handleFinished() takes the reply. A test starts an account, tells the server which exchanges to
 * expect, starts the command and waits with a FinishedSpy. init() gives each test row a new engine
 * and server, and cleanup() checks the server before both go. Settings shared by the whole
 * process, such as the time scale, the proxy and content logging, have to be set back by the test
 * that changes them.
 */
#include "baseprotocolcommand.h"
#include "commandfixture.h"
#include "connectionaccountconfiguration.h"
#include "deviceinformation.h"
#include "easaccount.h"
#include "enginefixture.h"
#include "fakeeasserver.h"
#include "foldersyncresponseparser.h"
#include "hostmapproxy.h"
#include "logcapture.h"
#include "networkmanager.h"
#include "requestmanager.h"
#include "signonfixture.h"
#include "wbxmlfixtures.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QtTest>

namespace {
// Besides starting accounts, the provider name leads to the stored credentials mark: the tests
// look it up under the service name made of the provider and "-email".
const QString kPasswordProvider = QStringLiteral("tessarileas");
const QString kOAuthProvider = QStringLiteral("tessarileas-oauth");
// Used in two places that have to agree: initTestCase() writes it to the keys file, and the
// session data under which tokens are provided is made from it.
const QString kClientId = QStringLiteral("client-7");
// Sent by TestCommand and also handed to withBody(), so the server compares the arriving request
// with the same fixture the command was built from.
const QString kRequestBody = QStringLiteral("foldersync/request-key-0.xml");

// The least command: sends one FolderSync body and takes any answer as Status 1.
class TestCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    using BaseProtocolCommand::BaseProtocolCommand;
    using BaseProtocolCommand::post;
    using BaseProtocolCommand::sendCustomRequest;

    // Tells the base class whether the request may go out a second time by itself. Tests set the
    // flag before start() to play a command that changes data on the server.
    bool sendsOnce() const override { return once; }

    // The base class calls this again when a run has to repeat its request, after a redirect or
    // with a refreshed token, so the request is composed from the account's current settings each
    // time. If beginRequest() refuses, nothing is posted here.
    void start() override
    {
        // Counted before the request is composed, so the number covers attempts that send nothing.
        // A run without repetition leaves it at 1, one followed redirect makes it 2.
        ++starts;
        QNetworkRequest request;
        if (beginRequest(request, QStringLiteral("FolderSync")))
            postBody(request, body, "Sending test command:");
    }

    // Gives tests a composed request without sending it, for those that call post() or
    // sendCustomRequest() directly.
    bool configure(QNetworkRequest &request) { return configureNetworkRequest(request, QStringLiteral("Sync")); }

    int starts = 0;
    bool once = false;
    // Encoded when the command is created. A test may empty it before start() to play an encoder
    // that failed.
    QByteArray body = EasTest::fixtureWbxml(kRequestBody);

protected:
    // When replyArrived() says no, the base class has taken over, by ending the run or by starting
    // it again, and this method must not end it a second time. Otherwise the status is set before
    // end(), because receivers of finished() read it from their slots.
    void handleFinished(QNetworkReply *reply) override
    {
        if (!replyArrived(reply, "Received test reply:"))
            return;
        replyBody = reply->readAll();
        mStatus = 1;
        end(true);
    }

public:
    // Stays empty unless a reply was accepted, so it also shows that a refused second send did not
    // spoil the first exchange.
    QByteArray replyBody;
};

// Holds replies of a few bytes only.
class SmallReplyCommand : public TestCommand
{
    Q_OBJECT
public:
    using TestCommand::TestCommand;

protected:
    // Small enough for a reply of one megabyte to pass it quickly, which lets a test run into the
    // limit many times in a row.
    qint64 replySizeLimit() const override { return 4096; }
};

// Reads its reply as a FolderSync answer.
class ParsingCommand : public TestCommand
{
    Q_OBJECT
public:
    using TestCommand::TestCommand;

    // Chooses how a reply without a body is taken: as a complete answer with nothing to say, or as
    // one that cannot be read.
    bool emptyIsUnreadable = false;

protected:
    // parseReply() deals with failed exchanges and unreadable bodies itself, and a no from it
    // means there is nothing left to do here. Success means that the reply was read, not that the
    // server agreed: a FolderSync answer with Status 9 still ends with true and leaves 9 in
    // status().
    void handleFinished(QNetworkReply *reply) override
    {
        FolderSyncResponseParser parser;
        if (!parseReply(reply, "Received test reply:", parser,
                         emptyIsUnreadable ? EmptyReply::Unreadable : EmptyReply::Complete))
            return;
        mStatus = parser.status();
        end(true);
    }
};
} // namespace

class tst_BaseProtocolCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestIsComposedFromTheAccount_data();
    void requestIsComposedFromTheAccount();
    void missingCredentialsSendNoAuthorization();

    void failedExchangeEndsWithNetworkStatus_data();
    void failedExchangeEndsWithNetworkStatus();
    void refusedConnectionEndsWithNetworkStatus();
    void stopEndsTheRun();
    void stopOfAnIdleCommandStillAnswers();
    void nothingSentIsMinusTwo();
    void emptyBodyIsNotSent();
    void replyReading_data();
    void replyReading();
    void secondSendWhileInFlightIsRefused();
    void finishedIsTheLastStep();
    void progressCountersStartUnknown();
    void listenerOfTheSentRequestMayWaitForTheReply();
    void changingRequestGoesOnce_data();
    void changingRequestGoesOnce();
    void heldReplyTimesOut_data();
    void heldReplyTimesOut();
    void endlessReplyEndsAtTheLimit();
    void everyEndFreesItsConnection_data();
    void everyEndFreesItsConnection();
    void everyFailedAnswerFreesItsConnection_data();
    void everyFailedAnswerFreesItsConnection();

    void redirectMovesTheAccount_data();
    void redirectMovesTheAccount();
    void redirectsAreBounded();
    void redirectToInsecureConnectionIsRefused();
    void redirectElsewhereNeedsCertificateChecks_data();
    void redirectElsewhereNeedsCertificateChecks();

    void expiredTokenIsRefreshedOnce_data();
    void expiredTokenIsRefreshedOnce();
    void passwordAccountFailsOnUnauthorized_data();
    void passwordAccountFailsOnUnauthorized();
    void changingRequestFailsOnUnauthorized();
    void oldUsersSessionCookieIsNotKept();
    void otherSchemeChallengeIsAnswered_data();
    void otherSchemeChallengeIsAnswered();
    void staleCredentialsMarkNeedsTheServersWord_data();
    void staleCredentialsMarkNeedsTheServersWord();
    void stopWhileWaitingForTokenEndsAtOnce();

    void certificateChecks_data();
    void certificateChecks();
    void certificateMetFirstIsTheOnlyOneAccepted_data();
    void certificateMetFirstIsTheOnlyOneAccepted();
    void certificateChecksSwitchedBackOnHoldAtOnce_data();
    void certificateChecksSwitchedBackOnHoldAtOnce();
    void uncheckedCertificatesAreSaidOncePerStart();
    void clientCertificateIsPresented();
    void unusableClientCertificateSendsNothing_data();
    void unusableClientCertificateSendsNothing();

    void credentialsNeverReachTheLog();
    void failedReplyShowsItsSizeUnlessAsked();

private:
    // The default password appears again in the expected Authorization headers, so changing it
    // here means changing those too.
    EasAccount *startAccount(const FakeEasServer &server, const QString &userName = QStringLiteral("jo"),
                             const QString &password = QStringLiteral("s3cret"));
    // Settings of an account of the OAuth provider holding the token "tok-1".
    QVariantMap oauthSettings(const FakeEasServer &server, quint32 *identity);
    // Hands the identity back as well, because a test that wants a newer token has to store it for
    // the same identity.
    EasAccount *startOAuthAccount(const FakeEasServer &server, quint32 *identity);

    // Has to live as long as the test object: the environment variable set in initTestCase() names
    // a file inside this directory.
    QTemporaryDir mKeys;
    QSslConfiguration mDefaultSsl;
    QScopedPointer<EngineFixture> mEngine;
    QScopedPointer<FakeEasServer> mServer;
};

void tst_BaseProtocolCommand::initTestCase()
{
    QVERIFY(mKeys.isValid());
    // The settings object is local, so its destructor writes the file by the end of this function,
    // before the first engine is created. The variables below are set at this point for the same
    // reason.
    QSettings keys(mKeys.filePath(QStringLiteral("keys.conf")), QSettings::IniFormat);
    keys.setValue(QStringLiteral("tessarileas/client_id"), kClientId);
    qputenv("TESSARIL_KEYS_FILE", QFile::encodeName(mKeys.filePath(QStringLiteral("keys.conf"))));
    qputenv("EAS_NETWORK_ONLINE", "1");
    // Kept for cleanup(), which restores it after each test. It has to be taken before a test
    // changes what is trusted.
    mDefaultSsl = QSslConfiguration::defaultConfiguration();
}

void tst_BaseProtocolCommand::init()
{
    mEngine.reset(new EngineFixture);
    mServer.reset(new FakeEasServer);
    // A server without a port would make the tests fail much later with misleading network errors,
    // so this is settled first.
    QVERIFY(mServer->isListening());
}

void tst_BaseProtocolCommand::cleanup()
{
    // The server is checked while it still exists, and the engine goes before the server it talks
    // to. The TLS default is put back so that a change made for one row does not decide the result
    // of the next.
    EAS_VERIFY_SERVER(*mServer);
    mEngine.reset();
    mServer.reset();
    QSslConfiguration::setDefaultConfiguration(mDefaultSsl);
}

EasAccount *tst_BaseProtocolCommand::startAccount(const FakeEasServer &server, const QString &userName,
                                                  const QString &password)
{
    return EasTest::startServerAccount(*mEngine, server.host(), server.port(), false, userName, password);
}

QVariantMap tst_BaseProtocolCommand::oauthSettings(const FakeEasServer &server, quint32 *identity)
{
    *identity = SignOnFixture::createOAuthIdentity();
    // The identity is checked first, so no token is stored for identity 0. On failure the map
    // comes back empty, which callers have to take as "no account"; the identity is written in
    // either case.
    if (!*identity || !SignOnFixture::provideOAuthToken(*identity, SignOnFixture::serviceOAuthSessionData(kClientId),
                                                        QStringLiteral("tok-1")))
        return QVariantMap();
    QVariantMap settings = EasTest::serverSettings(server.host(), server.port(), false);
    settings.insert(QStringLiteral("CredentialsId"), *identity);
    settings.insert(QStringLiteral("default_credentials_username"), QStringLiteral("jo@example.test"));
    return settings;
}

EasAccount *tst_BaseProtocolCommand::startOAuthAccount(const FakeEasServer &server, quint32 *identity)
{
    const QVariantMap settings = oauthSettings(server, identity);
    // Null means that the sign-on data could not be set up. Callers check the pointer before they
    // use the account.
    return settings.isEmpty() ? nullptr : mEngine->startWith(kOAuthProvider, settings);
}

// Composition

void tst_BaseProtocolCommand::requestIsComposedFromTheAccount_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("versionHeader");
    QTest::addColumn<QString>("policyKey");

    // A null header value stands for "not sent at all". Version 0 expects the version header to be
    // missing, and a null policy key does the same for the policy header.
    QTest::newRow("no-version-no-policy") << QStringLiteral("jo") << 0 << QByteArray() << QString();
    QTest::newRow("12.0-with-policy") << QStringLiteral("jo") << int(EasAccount::ProtocolVersion12_0)
                                      << QByteArray("12.0") << QStringLiteral("3942919513");
    QTest::newRow("14.1") << QStringLiteral("jo") << int(EasAccount::ProtocolVersion14_1)
                          << QByteArray("14.1") << QString();
    // The name holds characters with a meaning of their own in a query: backslash, plus,
    // ampersand, space and a percent sequence. Sent unescaped, "%41" would arrive as "A" and the
    // part after the ampersand as another item.
    QTest::newRow("user-name-with-escapes") << QStringLiteral("CORP\\jo+x@example.test%41 b&c")
                                            << int(EasAccount::ProtocolVersion14_0) << QByteArray("14.0") << QString();
}

void tst_BaseProtocolCommand::requestIsComposedFromTheAccount()
{
    QFETCH(QString, userName);
    QFETCH(int, version);
    QFETCH(QByteArray, versionHeader);
    QFETCH(QString, policyKey);

    EasAccount *account = startAccount(*mServer, userName);
    QVERIFY(account);
    // Version and policy key are set on the running account, so the request shows that they are
    // read when the command starts and not when the account does.
    account->setProtocolVersion(EasAccount::ProtocolVersion(version));
    if (!policyKey.isEmpty())
        account->setPolicyKey(policyKey);

    mServer->expect(QStringLiteral("FolderSync")).withBody(kRequestBody);
    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());

    // value(0) gives an empty request if none arrived, so the comparisons below fail with a
    // message instead of reading past the end of the list.
    const FakeEasServer::Request request = mServer->requests().value(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QStringLiteral("/Microsoft-Server-ActiveSync"));
    // Compared as a list, so the order of the query items counts as well as their presence.
    QCOMPARE(request.queryKeys(), (QStringList{QStringLiteral("Cmd"), QStringLiteral("User"),
                                               QStringLiteral("DeviceId"), QStringLiteral("DeviceType")}));
    QCOMPARE(request.queryItem(QStringLiteral("Cmd")), QStringLiteral("FolderSync"));
    QCOMPARE(request.queryItem(QStringLiteral("User")), userName);
    QCOMPARE(request.queryItem(QStringLiteral("DeviceId")), DeviceInformation::deviceId());
    QCOMPARE(request.queryItem(QStringLiteral("DeviceType")), QStringLiteral("VodaziraZE"));

    QCOMPARE(request.header("Connection"), QByteArray("Keep-Alive"));
    QCOMPARE(request.header("User-Agent"), QByteArray("VodaziraZE/2.0-EAS-0.5.18.3"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/vnd.ms-sync.wbxml"));
    // The host alone, although the port is not the scheme's own.
    QCOMPARE(request.header("Host"), QByteArray("127.0.0.1"));
    // Presence and value are checked separately: a header that is sent empty would pass the
    // comparison of values alone.
    QCOMPARE(request.hasHeader("MS-ASProtocolVersion"), !versionHeader.isNull());
    QCOMPARE(request.header("MS-ASProtocolVersion"), versionHeader);
    // The expected value is built from the same parts: the Base64 form of "jo:s3cret" for the
    // plain name, with the whole text taken as UTF-8.
    QCOMPARE(request.header("Authorization"), "Basic " + QString(userName + QStringLiteral(":s3cret")).toUtf8().toBase64());
    QCOMPARE(request.hasHeader("X-MS-PolicyKey"), !policyKey.isEmpty());
    QCOMPARE(request.header("X-MS-PolicyKey"), policyKey.toUtf8());
}

void tst_BaseProtocolCommand::missingCredentialsSendNoAuthorization()
{
    // The settings are used without addPasswordCredentials(), so the account has nothing to sign
    // in with. The request still goes out, without the header rather than with an empty one, and
    // it is left to the server to refuse.
    EasAccount *account = mEngine->startWith(kPasswordProvider,
                                             EasTest::serverSettings(mServer->host(), mServer->port(), false));
    QVERIFY(account);
    QVERIFY(account->authenticationCookie().isEmpty());

    mServer->expect(QStringLiteral("FolderSync")).withoutHeader("Authorization");
    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
}

// Status of the exchange

void tst_BaseProtocolCommand::failedExchangeEndsWithNetworkStatus_data()
{
    // Two ranges of status: 10000 plus Qt's error code when Qt reports an error, and 20000 plus
    // the HTTP status when Qt sees none but the answer is still no success. InternalServerError is
    // 401 in Qt, so HTTP 500 ends as 10401, while a 302 ends as 20302.
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delivery");

    const int refused = int(BaseProtocolCommand::Delivery::Refused);
    // Qt has no code of its own for 449 or 451. Both come back as UnknownContentError, which is
    // 299, so both rows expect 10299.
    QTest::newRow("retry-with-449") << 449 << false << 10000 + int(QNetworkReply::UnknownContentError) << refused;
    // Without a location there is nowhere to move to, and the redirect ends like another refused
    // request.
    QTest::newRow("redirect-without-location-451") << 451 << false << 10000 + int(QNetworkReply::UnknownContentError)
                                                   << refused;
    QTest::newRow("forbidden-403") << 403 << false << 10000 + int(QNetworkReply::ContentAccessDenied) << refused;
    QTest::newRow("server-error-500") << 500 << false << 10000 + int(QNetworkReply::InternalServerError) << refused;
    QTest::newRow("unavailable-503") << 503 << false << 10000 + int(QNetworkReply::ServiceUnavailableError)
                                     << refused;
    QTest::newRow("insufficient-storage-507") << 507 << false << 10000 + int(QNetworkReply::UnknownServerError)
                                              << refused;
    // The server may have carried it out.
    QTest::newRow("dropped-connection") << 200 << true << 10000 + int(QNetworkReply::RemoteHostClosedError)
                                        << int(BaseProtocolCommand::Delivery::Unknown);
    // No meaning in the protocol, so no success, whatever the body.
    QTest::newRow("found-302") << 302 << false << 20302 << refused;
    // Qt counts the 2xx range as success, so the command has to turn these down itself. The
    // delivery is unknown and not refused, because the server may well have acted on the request.
    QTest::newRow("odd-success-299") << 299 << false << 20299 << int(BaseProtocolCommand::Delivery::Unknown);
    QTest::newRow("no-content-204") << 204 << false << 20204 << int(BaseProtocolCommand::Delivery::Unknown);
}

void tst_BaseProtocolCommand::failedExchangeEndsWithNetworkStatus()
{
    QFETCH(int, httpStatus);
    QFETCH(bool, drop);
    QFETCH(int, status);
    QFETCH(int, delivery);

    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // The exchange stays with the server, and the reference allows the row to change it after it
    // was queued.
    FakeEasServer::Exchange &exchange = mServer->expect(QStringLiteral("FolderSync")).replyStatus(httpStatus);
    if (drop)
        exchange.drop();

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), status);
    // Success and status alone would not tell a caller whether sending again could do something
    // twice. That is what the delivery is for, so each row fixes it too.
    QCOMPARE(int(command.delivery()), delivery);
    QCOMPARE(command.starts, 1);
}

void tst_BaseProtocolCommand::refusedConnectionEndsWithNetworkStatus()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // Nothing is expected to listen on port 1, so the connection is refused. As no connection came
    // about, the delivery is NotSent, unlike the dropped connection, where the request had already
    // gone.
    account->connectionConfiguration()->setPortNumber(1);

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::ConnectionRefusedError));
    QCOMPARE(command.delivery(), BaseProtocolCommand::Delivery::NotSent);
}

void tst_BaseProtocolCommand::stopEndsTheRun()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).silent();

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    // Waits until the request is at the server. Stopping earlier would test the end of a request
    // that has not left yet.
    QVERIFY(mServer->waitForRequests(1));
    command.stop();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // 10000 plus 5, the number of Qt's OperationCanceledError.
    QCOMPARE(command.status(), 10005);
}

void tst_BaseProtocolCommand::stopOfAnIdleCommandStillAnswers()
{
    // No account has been started here, which does not matter to a command that is stopped before
    // it ran.
    TestCommand command(77, nullptr);
    FinishedSpy finished(&command);
    command.stop();
    // Counted without waiting, so stop() has to emit finished() before it returns.
    QCOMPARE(finished.count(), 1);
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10005);
}

void tst_BaseProtocolCommand::nothingSentIsMinusTwo()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // Going offline drops the account's network access: nothing can be sent.
    NetworkManager *network = RequestManager::instance()->networkManager();
    network->networkSession(account->id());
    network->setOnlineState(NetworkManager::ForcedOffline);

    TestCommand command(account->id(), nullptr);
    QNetworkRequest request;
    // Composing a request works without network access. The refusal comes from the sending step,
    // which is what the next lines try in two ways.
    QVERIFY(command.configure(request));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Network manager is null for account")));
    QVERIFY(!command.sendCustomRequest(request, "OPTIONS", QByteArray()));
    QCOMPARE(command.status(), -2);

    // A failed post leaves the status to its caller.
    TestCommand other(account->id(), nullptr);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Network manager is null for account")));
    QTest::ignoreMessage(QtCriticalMsg, "No reply");
    // Unlike sendCustomRequest(), which sets -2 itself, post() returns false and leaves the status
    // at its initial 0. Code that calls post() has to set a status and end the run on its own.
    QVERIFY(!other.post(request, QByteArray("x")));
    QCOMPARE(other.status(), 0);
    // The network manager belongs to the shared request manager, so it is switched back to online
    // here.
    network->setOnlineState(NetworkManager::ForcedOnline);
}

void tst_BaseProtocolCommand::emptyBodyIsNotSent()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // What a command gets when the encoder cannot build its document.
    TestCommand command(account->id(), nullptr);
    command.body.clear();
    FinishedSpy finished(&command);
    // The message comes from the sending step, which has to end the run as well: a command that
    // merely returned would leave its caller waiting for finished().
    QTest::ignoreMessage(QtCriticalMsg, "No request body");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

void tst_BaseProtocolCommand::replyReading_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("emptyIsUnreadable");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");

    const QByteArray reply = EasTest::fixtureWbxml(QStringLiteral("foldersync/invalid-sync-key.xml"));
    // Success is true although the server answers with Status 9: the reply was read, and the
    // number in it is for the caller to judge.
    QTest::newRow("parsed") << 200 << reply << false << true << 9;
    // Servers answer "nothing to say" with an empty body.
    QTest::newRow("empty-body-is-complete") << 200 << QByteArray() << false << true << 0;
    // The same empty body as in the row before. The flag alone makes the difference between a
    // complete answer with status 0 and an unreadable one with -2.
    QTest::newRow("empty-body-is-no-answer") << 200 << QByteArray() << true << false << -2;
    // A server's error page with 200 is the server's trouble, not a reply
    // the command cannot read.
    QTest::newRow("error-page-not-wbxml") << 200 << QByteArray("<!DOCTYPE html>\n<html>Service down</html>") << false
                                          << false << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    // Stray bytes are no WBXML either, even when the first could be a
    // version byte.
    QByteArray noise(256, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. The fill
    // works in 32-bit units, and 256 bytes are 64 of them.
    QRandomGenerator noiseSource(39);
    noiseSource.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QTest::newRow("random-bytes") << 200 << noise << false << false << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    QTest::newRow("random-bytes-after-a-version-byte")
            << 200 << QByteArray(1, '\x03') + noise << false << false << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    // Empty bodies count as complete for an ordinary 200 alone. Here and in the next row the HTTP
    // status decides first and gives 20000 plus its number.
    QTest::newRow("empty-body-of-a-redirect") << 302 << QByteArray() << false << false << 20302;
    QTest::newRow("empty-body-of-an-odd-success") << 299 << QByteArray() << false << false << 20299;
    // One byte short, the body is still recognisable as WBXML but does not end. It gets -2, which
    // keeps it apart from the status for replies that are no WBXML at all.
    QTest::newRow("cut-short") << 200 << reply.left(reply.size() - 1) << false << false << -2;
    // The body of a failed exchange is not read.
    QTest::newRow("server-error-500-with-body") << 500 << reply << false << false
                                                << 10000 + int(QNetworkReply::InternalServerError);
}

void tst_BaseProtocolCommand::replyReading()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, emptyIsUnreadable);
    QFETCH(bool, success);
    QFETCH(int, status);

    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(httpStatus).replyBody(body);
    ParsingCommand command(account->id(), nullptr);
    command.emptyIsUnreadable = emptyIsUnreadable;
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(finished.success(), success);
    QCOMPARE(command.status(), status);
}

void tst_BaseProtocolCommand::secondSendWhileInFlightIsRefused()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // The delay keeps the first exchange open while the calls below try to send beside it.
    mServer->expect(QStringLiteral("FolderSync")).delay(200).reply(QStringLiteral("wbxml/foldersync-response.xml"));

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QNetworkRequest request;
    QVERIFY(command.configure(request));
    QTest::ignoreMessage(QtCriticalMsg, "Already active");
    // A refused send must leave the running exchange alone. The checks at the end show it: the
    // first reply arrives whole, the run succeeds and the server has seen one request.
    QVERIFY(!command.post(request, QByteArray("x")));
    QTest::ignoreMessage(QtCriticalMsg, "Already active");
    QVERIFY(!command.sendCustomRequest(request, "OPTIONS", QByteArray()));
    // Nor does a second start disturb it.
    command.start();

    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(command.replyBody, EasTest::fixtureWbxml(QStringLiteral("wbxml/foldersync-response.xml")));
    QCOMPARE(mServer->requests().size(), 1);
}

void tst_BaseProtocolCommand::finishedIsTheLastStep()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(500);
    mServer->expect(QStringLiteral("FolderSync"));

    // The receiver starts the same command again from its slot.
    TestCommand command(account->id(), nullptr);
    // Created before the restarting slot is connected, so the spy records the first end before the
    // slot begins the second run.
    FinishedSpy finished(&command);
    // This works only if the command is idle again by the time it emits finished(). Work done
    // after the signal would hit the run that the slot has just started.
    connect(&command, &BaseProtocolCommand::finished, this, [&command](bool success) {
        if (!success)
            command.start();
    });
    command.start();
    QVERIFY(finished.wait(EasTest::CommandTimeout));
    // The two ends may both arrive during the first wait. Waiting again without asking would then
    // run into the time limit.
    if (finished.count() < 2)
        QVERIFY(finished.wait(EasTest::CommandTimeout));
    QCOMPARE(finished.count(), 2);
    QVERIFY(finished.success());
    QCOMPARE(command.status(), 1);
}

void tst_BaseProtocolCommand::progressCountersStartUnknown()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    const QByteArray body(4000, 'x');
    mServer->expect(QStringLiteral("FolderSync")).replyBody(body);

    TestCommand command(account->id(), nullptr);
    QSignalSpy started(&command, &BaseProtocolCommand::started);
    int receivedAtStart = 0;
    int totalAtStart = 0;
    // The counters are read inside the slot, as they have moved on by the end of the run. The
    // local variables begin at 0, so a slot that did not run cannot pass for the expected -1.
    connect(&command, &BaseProtocolCommand::started, this, [&] {
        receivedAtStart = command.bytesReceived();
        totalAtStart = command.bytesTotal();
    });
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(started.count(), 1);
    QCOMPARE(receivedAtStart, -1);
    QCOMPARE(totalAtStart, -1);
    // Once the reply is in, both counters hold its full size, here 4000. The total is known
    // because the server sent the length.
    QCOMPARE(command.bytesReceived(), qint64(body.size()));
    QCOMPARE(command.bytesTotal(), qint64(body.size()));
}

// A listener of requestSent may do long work there, even wait in the event
// loop until the reply is in (the next window's Sync goes while a window is
// stored): the reply is then finished and deleted under it, which must not
// happen inside the reply's own signal.
void tst_BaseProtocolCommand::listenerOfTheSentRequestMayWaitForTheReply()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("wbxml/foldersync-response.xml"));

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    int sent = 0;
    bool endedWhileListening = false;
    connect(&command, &BaseProtocolCommand::requestSent, this, [&] {
        ++sent;
        // Runs a nested event loop inside the slot, in which the reply arrives, is handled and
        // finished() is emitted. When the wait returns, the code that emitted requestSent goes on
        // and must not touch a reply that is gone by then.
        endedWhileListening = QTest::qWaitFor([&] { return finished.count() > 0; }, EasTest::CommandTimeout);
    });
    command.start();
    QVERIFY(finished.waitForEnd());
    // Covers the case in which the end is seen before requestSent has been delivered; the two need
    // not come in a fixed order for this test.
    QVERIFY(QTest::qWaitFor([&] { return sent > 0; }, EasTest::CommandTimeout));
    QCOMPARE(sent, 1);
    QVERIFY(endedWhileListening);
    QVERIFY(finished.success());
    QCOMPARE(command.replyBody, EasTest::fixtureWbxml(QStringLiteral("wbxml/foldersync-response.xml")));
}

// Transport bounds

void tst_BaseProtocolCommand::changingRequestGoesOnce_data()
{
    // The number of requests is what the server should see in total, the first one that it hangs
    // up on included.
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("requests");

    // Qt's HTTP layer itself sends a request again whose connection closed
    // without an answer; one that changes the server's data must not go twice.
    QTest::newRow("changes-the-server") << true << 1;
    QTest::newRow("reads-only") << false << 2;
}

void tst_BaseProtocolCommand::changingRequestGoesOnce()
{
    QFETCH(bool, once);
    QFETCH(int, requests);

    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // The server takes the request and closes the connection without a word. A second exchange is
    // queued just for the row in which the repetition is wanted, and it checks that the body goes
    // along again.
    mServer->expect(QStringLiteral("FolderSync")).hangUp();
    if (!once)
        mServer->expect(QStringLiteral("FolderSync")).withBody(kRequestBody);

    TestCommand command(account->id(), nullptr);
    command.once = once;
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(finished.success(), !once);
    QCOMPARE(mServer->requests().size(), requests);
    // Looks at the last request received, which is the repeated one where there are two: it has to
    // carry the full body and not what a half-read buffer had left.
    QCOMPARE(mServer->requests().constLast().body, command.body);
    // The server had the request in hand when the connection closed, so the command cannot say
    // whether it was carried out.
    if (once)
        QCOMPARE(command.delivery(), BaseProtocolCommand::Delivery::Unknown);
}

void tst_BaseProtocolCommand::heldReplyTimesOut_data()
{
    QTest::addColumn<QString>("held");

    QTest::newRow("no-answer") << QStringLiteral("silent");
    // Bytes keep coming, the reply never ends.
    QTest::newRow("one-byte-at-a-time") << QStringLiteral("drip");
    // The request never leaves: the server takes the connection and never
    // answers the TLS handshake.
    QTest::newRow("handshake-never-answered") << QStringLiteral("handshake");
}

// Whatever held the exchange, the account's next one goes through.
void tst_BaseProtocolCommand::heldReplyTimesOut()
{
    QFETCH(QString, held);

    // Created for each row, but used by the handshake row alone. The others talk to the plain
    // server from init().
    FakeEasServer secureServer(FakeEasServer::Https);
    FakeEasServer *server = mServer.data();
    EasAccount *account = nullptr;
    if (held == QLatin1String("handshake")) {
        server = &secureServer;
        QVariantMap settings = EasTest::serverSettings(server->host(), server->port(), true);
        settings.insert(QStringLiteral("connection/accept_all_certificates"), true);
        QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
        account = mEngine->startWith(kPasswordProvider, settings);
        // Set after the account has started and before the command runs, so it is the command's
        // own connection that gets stuck in the handshake.
        server->holdNewConnections(true);
    } else {
        account = startAccount(*mServer);
        FakeEasServer::Exchange &exchange = mServer->expect(QStringLiteral("FolderSync"));
        if (held == QLatin1String("drip"))
            exchange.drip(20);
        else
            exchange.silent();
    }
    QVERIFY(account);

    // Shrinks the time a command waits for a whole reply. Elsewhere in these tests 0.0001 makes 30
    // ms, so 0.001 makes about 300 ms out of five minutes. The scale is static and applies to
    // every command in the process.
    BaseProtocolCommand::setTimeScale(0.001);
    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtWarningMsg, "No whole reply in time, giving up the exchange");
    command.start();
    QVERIFY(finished.waitForEnd());
    // Back to full length before the next exchange, which would otherwise have to finish within
    // the short time too.
    BaseProtocolCommand::setTimeScale(1.0);
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::TimeoutError));
    // The same delivery for all three rows, even where the handshake kept the request from
    // leaving: a time-out does not tell the command how far the exchange got.
    QCOMPARE(command.delivery(), BaseProtocolCommand::Delivery::Unknown);
    if (held == QLatin1String("drip"))
        QVERIFY(command.bytesReceived() > 0);

    // The server stops holding connections, and the same account sends once more. This fails if
    // the exchange given up still occupies the transport.
    server->holdNewConnections(false);
    server->expect(QStringLiteral("FolderSync"));
    TestCommand next(account->id(), nullptr);
    FinishedSpy nextFinished(&next);
    next.start();
    QVERIFY(nextFinished.waitForEnd());
    QVERIFY(nextFinished.success());
    // The handshake row uses its own server, which cleanup() knows nothing about.
    EAS_VERIFY_SERVER(*server);
}

void tst_BaseProtocolCommand::everyEndFreesItsConnection_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("once");

    // Makes eight rows, four kinds of end with the flag off and on. The flag is part of the test
    // because a body sent once takes another way through the transport; its rows are named like
    // "stop-body-sent-once".
    for (const bool once : {false, true}) {
        const char *body = once ? "-body-sent-once" : "";
        for (const char *end : {"answer", "http-error", "stop", "time-out"})
            QTest::newRow(qPrintable(QLatin1String(end) + QLatin1String(body))) << QString::fromLatin1(end) << once;
    }
}

// The client keeps a handful of connections per host: an exchange that ends
// without giving its connection back stops the account after a few ends.
void tst_BaseProtocolCommand::everyEndFreesItsConnection()
{
    QFETCH(QString, end);
    QFETCH(bool, once);

    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    const bool held = end == QLatin1String("stop") || end == QLatin1String("time-out");
    if (end == QLatin1String("time-out")) {
        // Half of the scale used for a single time-out, about 150 ms, as this row waits for it ten
        // times.
        BaseProtocolCommand::setTimeScale(0.0005);
        for (int i = 0; i < 10; ++i)
            QTest::ignoreMessage(QtWarningMsg, "No whole reply in time, giving up the exchange");
    }
    // Ten ends are more than the six connections Qt opens to one host. If each end kept its
    // connection, a later request of this loop would not reach the server.
    for (int i = 0; i < 10; ++i) {
        FakeEasServer::Exchange &exchange = mServer->expect(QStringLiteral("FolderSync"));
        if (held)
            exchange.silent();
        else if (end == QLatin1String("http-error"))
            exchange.replyStatus(500);
        TestCommand command(account->id(), nullptr);
        command.once = once;
        FinishedSpy finished(&command);
        command.start();
        // Makes sure the request got through before the end is brought about, and is also where a
        // blocked transport shows first.
        QVERIFY(mServer->waitForRequests(i + 1));
        if (end == QLatin1String("stop"))
            command.stop();
        QVERIFY2(finished.waitForEnd(), qPrintable(QStringLiteral("end %1").arg(i + 1)));
        QCOMPARE(finished.success(), end == QLatin1String("answer"));
        // One kept for the next exchange at most.
        QTRY_VERIFY2(mServer->openConnections() <= 1,
                     qPrintable(QStringLiteral("%1 connections open after end %2")
                                        .arg(mServer->openConnections())
                                        .arg(i + 1)));
    }
    BaseProtocolCommand::setTimeScale(1.0);

    mServer->expect(QStringLiteral("FolderSync"));
    TestCommand next(account->id(), nullptr);
    FinishedSpy nextFinished(&next);
    next.start();
    QVERIFY(nextFinished.waitForEnd());
    QVERIFY(nextFinished.success());
    // Ten from the loop and the one after it: no request was repeated and none got lost.
    QCOMPARE(mServer->requests().size(), 11);
}

void tst_BaseProtocolCommand::everyFailedAnswerFreesItsConnection_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("httpStatus");

    // The status 0 in these rows is not used; the name in the first column selects the behaviour.
    // The two size rows differ in how the reply comes, without an end in the first and as one
    // whole body in the second.
    QTest::newRow("beyond-the-size-limit") << QStringLiteral("too-large") << 0;
    QTest::newRow("whole-answer-beyond-the-size-limit") << QStringLiteral("large") << 0;
    QTest::newRow("endless-till-the-time-out") << QStringLiteral("endless-time-out") << 0;
    QTest::newRow("endless-till-stopped") << QStringLiteral("endless-stop") << 0;
    QTest::newRow("html-page") << QStringLiteral("html") << 0;
    for (const int status : {400, 401, 403, 449, 451, 500, 503})
        QTest::newRow(qPrintable(QStringLiteral("http-%1").arg(status))) << QStringLiteral("status") << status;
}

// The other ends of an exchange, each many times in a row: every request
// reaches the server, the next one too, over at most one connection kept. A
// reply without a length still arriving when the run gives it up (beyond
// the size limit, or late) must not hold back the account's next request.
void tst_BaseProtocolCommand::everyFailedAnswerFreesItsConnection()
{
    QFETCH(QString, end);
    QFETCH(int, httpStatus);

    // Enough ends for a cut that leaves the transport stuck to show.
    const int ends = 20;
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // Both kinds run with SmallReplyCommand and its limit of 4096 bytes. The endless rows keep the
    // default limit, so that it is the time or the stop that normally ends them.
    const bool limited = end == QLatin1String("too-large") || end == QLatin1String("large");
    if (limited) {
        // Announced once per run in advance, since each of the twenty replies is given up with its
        // own warning.
        for (int i = 0; i < ends; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Reply of \\d+ bytes and more")));
    }
    if (end == QLatin1String("endless-time-out")) {
        // 30 ms: the filler seldom reaches the size limit first, and where a
        // fast machine's does, that end must free the connection too.
        BaseProtocolCommand::setTimeScale(0.0001);
        for (int i = 0; i < ends; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                    "^(No whole reply in time, giving up the exchange|Reply of \\d+ bytes and more)")));
    }
    for (int i = 0; i < ends; ++i) {
        FakeEasServer::Exchange &exchange = mServer->expect(QStringLiteral("FolderSync"));
        if (end == QLatin1String("too-large") || end.startsWith(QLatin1String("endless-")))
            exchange.endless();
        else if (end == QLatin1String("large"))
            exchange.replyBody(QByteArray(1024 * 1024, '\x03'));
        else if (end == QLatin1String("html"))
            exchange.replyHeader("Content-Type", "text/html").replyBody(QByteArray("<html>busy</html>"));
        else
            exchange.replyStatus(httpStatus).replyBody(QByteArray(2000, 'x'));
        // The casts and the common base type are there for the conditional expression, whose
        // branches create different classes. The command is destroyed at the end of each round,
        // after the spy that refers to it.
        QScopedPointer<TestCommand> command(limited
                                                    ? new SmallReplyCommand(account->id(), nullptr)
                                                    : end == QLatin1String("html")
                                                    ? static_cast<TestCommand *>(new ParsingCommand(account->id(), nullptr))
                                                    : new TestCommand(account->id(), nullptr));
        FinishedSpy finished(command.data());
        command->start();
        QVERIFY2(mServer->waitForRequests(i + 1), qPrintable(QStringLiteral("request %1 never came, %2 connections open")
                                                                    .arg(i + 1)
                                                                    .arg(mServer->openConnections())));
        if (end == QLatin1String("endless-stop")) {
            // Waits for the first bytes, so that the stop cuts a reply that is arriving and not a
            // request without an answer, which everyEndFreesItsConnection() covers.
            QTRY_VERIFY(command->bytesReceived() > 0);
            command->stop();
        }
        // The message tells a run that did not end from one that ended more than once, as both
        // make the wait or the checks fail.
        QVERIFY2(finished.waitForEnd(), qPrintable(QStringLiteral("end %1: finished() came %2 times, status %3")
                                                           .arg(i + 1)
                                                           .arg(finished.size())
                                                           .arg(command->status())));
        QVERIFY(!finished.success());
        QTRY_VERIFY2(mServer->openConnections() <= 1,
                     qPrintable(QStringLiteral("%1 connections open after end %2")
                                        .arg(mServer->openConnections())
                                        .arg(i + 1)));
    }
    BaseProtocolCommand::setTimeScale(1.0);

    mServer->expect(QStringLiteral("FolderSync"));
    TestCommand next(account->id(), nullptr);
    FinishedSpy nextFinished(&next);
    next.start();
    QVERIFY(nextFinished.waitForEnd());
    QVERIFY2(nextFinished.success(), qPrintable(QStringLiteral("the next request ended with %1").arg(next.status())));
    // Twenty ends and one more request. A hidden repetition, for example after the 401, would
    // raise the number.
    QCOMPARE(mServer->requests().size(), ends + 1);
}

void tst_BaseProtocolCommand::endlessReplyEndsAtTheLimit()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).endless();

    ParsingCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    // This test keeps the default limit, so the reply really has to grow to that size before it is
    // given up.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Reply of \\d+ bytes and more")));
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), int(BaseProtocolCommand::ReplyTooLargeStatus));
    // Stopped as it arrived: not much beyond the limit was held.
    qInfo() << "bytes held when the reply was given up:" << command.bytesReceived();
    QVERIFY(command.bytesReceived() > BaseProtocolCommand::DefaultReplySizeLimit);
    // Allows up to one and a half times the limit. Data arrives in blocks, so the count passes the
    // limit by some amount, but a reply that was collected further would exceed this bound.
    QVERIFY(command.bytesReceived() < BaseProtocolCommand::DefaultReplySizeLimit / 2 * 3);
}

// Redirects

void tst_BaseProtocolCommand::redirectMovesTheAccount_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("to-another-port") << false;
    QTest::newRow("to-a-secure-server") << true;
}

void tst_BaseProtocolCommand::redirectMovesTheAccount()
{
    QFETCH(bool, secure);
    // Needed by the secure target, whose certificate is checked when the account moves there. It
    // has to be in place before the account starts.
    QVERIFY(EasTest::trustCertificates(FakeEasServer::caCertificatePath()));
    FakeEasServer target(secure ? FakeEasServer::Https : FakeEasServer::Http);
    QVERIFY(target.isListening());
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);

    // Host and port come from the target that is actually running, since the test servers do not
    // use fixed ports.
    const QByteArray location = QStringLiteral("%1://%2:%3/Microsoft-Server-ActiveSync")
            .arg(secure ? QStringLiteral("https") : QStringLiteral("http"), target.host())
            .arg(target.port()).toUtf8();
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(451).replyHeader("X-MS-Location", location);
    // The request has to arrive unchanged, body included, but with the new server's name in the
    // Host header.
    target.expect(QStringLiteral("FolderSync")).withBody(kRequestBody).withHeader("Host", target.host().toUtf8());

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    // The base class follows the redirect by calling start() again after it has changed the
    // account, so the second request is composed from the new address.
    QCOMPARE(command.starts, 2);
    EAS_VERIFY_SERVER(target);

    // Every later command of the account goes there too.
    const QSharedPointer<ConnectionAccountConfiguration> connection = account->connectionConfiguration();
    QCOMPARE(connection->serverAddress(), target.host());
    QCOMPARE(connection->portNumber(), int(target.port()));
    QCOMPARE(connection->scheme(), secure ? QStringLiteral("https") : QStringLiteral("http"));
    // The new address must also be stored with the account. Otherwise a restart of the engine
    // would go back to the old server and be redirected again.
    QCOMPARE(mEngine->accounts().storedValue(account->id(), QString(),
                                             QStringLiteral("connection/port")).toInt(), int(target.port()));
}

void tst_BaseProtocolCommand::redirectsAreBounded()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // The server redirects to itself, so the loop ends only through the command's own limit.
    const QByteArray self = QStringLiteral("http://127.0.0.1:%1/Microsoft-Server-ActiveSync").arg(mServer->port()).toUtf8();
    // The first answer and five redirects followed; the sixth is not.
    for (int i = 0; i < 6; ++i)
        mServer->expect(QStringLiteral("FolderSync")).replyStatus(451).replyHeader("X-MS-Location", self);

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Too many redirects")));
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::TooManyRedirectsError));
    // The first request and five that follow redirects. The sixth answer is again a redirect and
    // ends the run with Qt's code for too many, 10011 in all.
    QCOMPARE(command.starts, 6);

    // The count starts again with the next run.
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(451).replyHeader("X-MS-Location", self);
    mServer->expect(QStringLiteral("FolderSync"));
    command.start();
    // Uses wait() and not waitForEnd(), because the spy already holds the end of the first run and
    // the next signal is the one that matters.
    QVERIFY(finished.wait(EasTest::CommandTimeout));
    QVERIFY(finished.success());
}

void tst_BaseProtocolCommand::redirectToInsecureConnectionIsRefused()
{
    QVERIFY(EasTest::trustCertificates(FakeEasServer::caCertificatePath()));
    FakeEasServer secureServer(FakeEasServer::Https);
    QVERIFY(secureServer.isListening());
    EasAccount *account = EasTest::startServerAccount(*mEngine, secureServer.host(), secureServer.port(), true);
    QVERIFY(account);

    const QByteArray location = QStringLiteral("http://127.0.0.1:%1/Microsoft-Server-ActiveSync")
            .arg(mServer->port()).toUtf8();
    // The redirect comes from a server whose certificate was checked. It is refused for its scheme
    // alone, as the target would be ready to answer.
    secureServer.expect(QStringLiteral("FolderSync")).replyStatus(451).replyHeader("X-MS-Location", location);

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtWarningMsg, "Refusing a redirect from a secure to an insecure connection");
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::InsecureRedirectError));
    EAS_VERIFY_SERVER(secureServer);
    // Nothing may reach the plain server, since the request would carry the password readable. The
    // account has to keep its scheme and port as well, or the next command would go there.
    QVERIFY(mServer->requests().isEmpty());
    QCOMPARE(account->connectionConfiguration()->scheme(), QStringLiteral("https"));
    QCOMPARE(account->connectionConfiguration()->portNumber(), int(secureServer.port()));
}

void tst_BaseProtocolCommand::redirectElsewhereNeedsCertificateChecks_data()
{
    QTest::addColumn<bool>("acceptAll");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("followed");
    QTest::newRow("checked-to-another-host") << false << "https://other.test/Microsoft-Server-ActiveSync" << true;
    QTest::newRow("unchecked-to-another-host") << true << "https://other.test/Microsoft-Server-ActiveSync" << false;
    // Another port on the same host name is followed even without certificate checks. It is a new
    // host name that needs them.
    QTest::newRow("unchecked-to-another-port")
            << true << "https://mail.example.test:8443/Microsoft-Server-ActiveSync" << true;
}

// Without certificate checks anyone on the way may answer with a redirect:
// the account must not take its password to a host of the answerer's choice.
void tst_BaseProtocolCommand::redirectElsewhereNeedsCertificateChecks()
{
    QFETCH(bool, acceptAll);
    QFETCH(QString, location);
    QFETCH(bool, followed);

    QVERIFY(EasTest::trustCertificates(EasTest::fixturePath(QStringLiteral("tls/names-ca.pem"))));
    FakeEasServer source(FakeEasServer::Https);
    FakeEasServer target(FakeEasServer::Https);
    // Both servers show the same certificate, and the checked row moves from one name to the
    // other, so it has to be valid for both names.
    for (FakeEasServer *server : {&source, &target}) {
        QVERIFY(server->isListening());
        server->setCertificate(QStringLiteral("tls/names-server.pem"), QStringLiteral("tls/names-server.key"));
    }
    HostMapProxy hosts;
    // The names are mapped to the local servers by a proxy, as they lead nowhere otherwise. The
    // other host and the other port both end at the second server, so it sees the request
    // whichever way the account was moved.
    hosts.map(QStringLiteral("mail.example.test"), 443, source.port());
    hosts.map(QStringLiteral("other.test"), 443, target.port());
    hosts.map(QStringLiteral("mail.example.test"), 8443, target.port());
    const QNetworkProxy applicationProxy = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(hosts.proxy());
    // The proxy applies to the whole process. The guard restores it on each way out, including the
    // return hidden in a failing check.
    const auto restoreProxy = qScopeGuard([&applicationProxy]() { QNetworkProxy::setApplicationProxy(applicationProxy); });

    QVariantMap settings = EasTest::serverSettings(QStringLiteral("mail.example.test"), 443, true);
    settings.insert(QStringLiteral("connection/accept_all_certificates"), acceptAll);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);

    source.expect(QStringLiteral("FolderSync")).replyStatus(451).replyHeader("X-MS-Location", location.toUtf8());
    if (followed)
        target.expect(QStringLiteral("FolderSync")).withBody(kRequestBody);

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    if (!followed)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not following a redirect to")));
    command.start();
    QVERIFY(finished.waitForEnd());
    EAS_VERIFY_SERVER(source);
    EAS_VERIFY_SERVER(target);
    const QUrl moved(location);
    const QSharedPointer<ConnectionAccountConfiguration> connection = account->connectionConfiguration();
    if (followed) {
        QVERIFY(finished.success());
        QCOMPARE(connection->serverAddress(), moved.host());
        // 443 is the default for a location without a port: other.test gives 443, while the last
        // row gives its explicit 8443.
        QCOMPARE(connection->portNumber(), moved.port(443));
        return;
    }
    // The redirect's own status, and the account where it was.
    QVERIFY(!finished.success());
    // The redirect is treated as an answer that was not followed, so the status is the one of a
    // plain 451: 10000 plus 299.
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::UnknownContentError));
    QCOMPARE(command.starts, 1);
    QVERIFY(target.requests().isEmpty());
    QCOMPARE(connection->serverAddress(), QStringLiteral("mail.example.test"));
    // The stored address is checked beside the one in memory, so the refused host cannot come into
    // use with the next start.
    QCOMPARE(mEngine->accounts().storedValue(account->id(), QString(), QStringLiteral("connection/server_address"))
                     .toString(),
             QStringLiteral("mail.example.test"));
}

// Access tokens

void tst_BaseProtocolCommand::expiredTokenIsRefreshedOnce_data()
{
    QTest::addColumn<bool>("newTokenAccepted");
    QTest::newRow("new-token-accepted") << true;
    QTest::newRow("new-token-refused") << false;
}

void tst_BaseProtocolCommand::expiredTokenIsRefreshedOnce()
{
    QFETCH(bool, newTokenAccepted);
    quint32 identity = 0;
    EasAccount *account = startOAuthAccount(*mServer, &identity);
    QVERIFY(account);
    // The sign-on service has a fresh token by the time the engine asks.
    QVERIFY(SignOnFixture::provideOAuthToken(identity, SignOnFixture::serviceOAuthSessionData(kClientId),
                                             QStringLiteral("tok-2")));

    mServer->expect(QStringLiteral("FolderSync")).withHeader("Authorization", "Bearer tok-1")
            .replyStatus(401).replyHeader("WWW-Authenticate", "Bearer");
    FakeEasServer::Exchange &retry = mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("Authorization", "Bearer tok-2");
    // In this row the server refuses the fresh token too. No third exchange is queued, so the
    // command has to give up at that point and not ask for tokens in a loop.
    if (!newTokenAccepted)
        retry.replyStatus(401).replyHeader("WWW-Authenticate", "Bearer");

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(finished.success(), newTokenAccepted);
    // Authentication errors are 204 in Qt, so the refused row ends with 10204. The other ends with
    // 1, as TestCommand sets it.
    QCOMPARE(command.status(), newTokenAccepted ? 1 : 10000 + int(QNetworkReply::AuthenticationRequiredError));
    QCOMPARE(mServer->requests().size(), 2);
    // A refused fresh token asks the user to sign in again: nothing else
    // would bring one the server takes.
    QCOMPARE(mEngine->accounts().storedValue(account->id(), kOAuthProvider + QStringLiteral("-email"),
                                             QStringLiteral("CredentialsNeedUpdate")).toBool(), !newTokenAccepted);
}

void tst_BaseProtocolCommand::passwordAccountFailsOnUnauthorized_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::newRow("basic") << QByteArray("Basic realm=\"eas\"");
    // A challenge for a token does not make a password account ask for one. The run has to end the
    // same way as with the matching scheme.
    QTest::newRow("bearer") << QByteArray("Bearer");
}

// The password the request carried was refused: it is not sent again, which
// would be one more failed login.
void tst_BaseProtocolCommand::passwordAccountFailsOnUnauthorized()
{
    QFETCH(QByteArray, challenge);
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(401).replyHeader("WWW-Authenticate", challenge);
    QSignalSpy fetched(account, &EasAccount::credentialsChanged);

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::AuthenticationRequiredError));
    // Neither the command nor the transport may try again: start() ran once, and the server saw
    // one request.
    QCOMPARE(command.starts, 1);
    QCOMPARE(mServer->requests().size(), 1);
    EAS_VERIFY_SERVER(*mServer);
}

// Qt answers a password challenge by sending the request again; a request
// sent once ends as refused, with the server's answer.
void tst_BaseProtocolCommand::changingRequestFailsOnUnauthorized()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(401).replyHeader("WWW-Authenticate",
                                                                              "Basic realm=\"mail\"");

    TestCommand command(account->id(), nullptr);
    command.once = true;
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::AuthenticationRequiredError));
    // A 401 means that the request was not carried out, so a caller may send it again after
    // signing in. A connection that closed without an answer would have to say Unknown.
    QCOMPARE(command.delivery(), BaseProtocolCommand::Delivery::Refused);
    QCOMPARE(mServer->requests().size(), 1);
}

// The answer to a request sent as the old user arrives after the user name
// changed: the session it opens is the old user's, not the new one's.
void tst_BaseProtocolCommand::oldUsersSessionCookieIsNotKept()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // The delay leaves time to change the user while the first request is open. The second
    // exchange belongs to the new user, and the third is the one that must come without the
    // cookie.
    mServer->expect(QStringLiteral("FolderSync")).delay(400).replyHeader("Set-Cookie", "SESSION=jo-5e55; Path=/");
    mServer->expect(QStringLiteral("FolderSync"));
    mServer->expect(QStringLiteral("FolderSync")).withoutHeader("Cookie");

    TestCommand asJo(account->id(), nullptr);
    FinishedSpy joFinished(&asJo);
    asJo.start();
    QVERIFY(mServer->waitForRequests(1));
    mEngine->accounts().setValues(account->id(), QString(),
                                  {{QStringLiteral("default_credentials_username"), QStringLiteral("ann")}});
    // The changed setting reaches the account through the event loop. Starting the next command
    // before that would still send it as the old user.
    QTRY_COMPARE(account->userName(), QStringLiteral("ann"));
    TestCommand asAnn(account->id(), nullptr);
    FinishedSpy annFinished(&asAnn);
    asAnn.start();
    QVERIFY(annFinished.waitForEnd());
    // Both answers have to be in before the last command starts. Without the old user's answer
    // there would be no cookie yet that could be sent by mistake.
    QVERIFY(joFinished.waitForEnd());

    TestCommand next(account->id(), nullptr);
    FinishedSpy nextFinished(&next);
    next.start();
    QVERIFY(nextFinished.waitForEnd());
    QCOMPARE(mServer->requests().size(), 3);
    // The third request uses the new name with the unchanged password, which shows that the
    // credentials were composed anew.
    QCOMPARE(mServer->requests().at(2).header("Authorization"), "Basic " + QByteArray("ann:s3cret").toBase64());
    QVERIFY2(!mServer->requests().at(2).hasHeader("Cookie"), mServer->requests().at(2).header("Cookie").constData());
}

void tst_BaseProtocolCommand::otherSchemeChallengeIsAnswered_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("answerScheme");
    QTest::newRow("ntlm") << QByteArray("NTLM") << QByteArray("NTLM ");
}

// A server that takes no Basic credentials asks for its own scheme: that is
// no refusal of the password, and the challenge is answered.
void tst_BaseProtocolCommand::otherSchemeChallengeIsAnswered()
{
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, answerScheme);
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    // The first answer names a scheme other than the Basic one the request used. The second
    // exchange takes the request that the transport sends in reply to it.
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(401).replyHeader("WWW-Authenticate", challenge);
    mServer->expect(QStringLiteral("FolderSync"));

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    // The mark must stay off, since a challenge for another scheme says nothing about whether the
    // password is right.
    QVERIFY(!mEngine->accounts().storedValue(account->id(), kPasswordProvider + QStringLiteral("-email"),
                                             QStringLiteral("CredentialsNeedUpdate")).toBool());
    QCOMPARE(mServer->requests().size(), 2);
    // Checks the beginning of the header alone, as what follows the scheme name is part of the
    // exchange and not fixed.
    QVERIFY2(mServer->requests().at(1).header("Authorization").startsWith(answerScheme),
             mServer->requests().at(1).header("Authorization").constData());
}

void tst_BaseProtocolCommand::staleCredentialsMarkNeedsTheServersWord_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cleared");
    // The content type decides here, even with an empty body. Both rows are a plain 200 and a
    // success to TestCommand, which does not look into the body.
    QTest::newRow("wbxml-answer") << QByteArray("application/vnd.ms-sync.wbxml") << QByteArray() << true;
    // A portal or proxy in the way answers anything with its own page.
    QTest::newRow("portal-page") << QByteArray("text/html")
                                 << QByteArray("<html><body>Sign in to the guest network</body></html>") << false;
}

// Only an answer of the server itself shows that the credentials work.
void tst_BaseProtocolCommand::staleCredentialsMarkNeedsTheServersWord()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, cleared);
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    account->credentialsNeedUpdate();
    const QString service = kPasswordProvider + QStringLiteral("-email");
    // Confirms that the mark is really set. Otherwise the row that expects it cleared would pass
    // without the command having done anything.
    QVERIFY(mEngine->accounts().storedValue(account->id(), service, QStringLiteral("CredentialsNeedUpdate")).toBool());

    mServer->expect(QStringLiteral("FolderSync")).replyHeader("Content-Type", contentType).replyBody(body);
    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    // Read from the stored accounts and not from the running one, so a mark removed in memory
    // alone would not count as cleared.
    QCOMPARE(!mEngine->accounts().storedValue(account->id(), service, QStringLiteral("CredentialsNeedUpdate")).toBool(),
             cleared);
}

void tst_BaseProtocolCommand::stopWhileWaitingForTokenEndsAtOnce()
{
    quint32 identity = 0;
    EasAccount *account = startOAuthAccount(*mServer, &identity);
    QVERIFY(account);
    // One exchange is all that is queued. A request sent after the stop would find nothing waiting
    // for it at the server.
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(401).replyHeader("WWW-Authenticate", "Bearer");

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    // Begins at -1, so the later comparison with 0 also proves that the slot ran at all.
    int finishedBeforeStop = -1;
    // Runs just before the command hears the account's answer.
    connect(account, &EasAccount::credentialsChanged, this, [&](EasAccountId id) {
        if (id != account->id())
            return;
        // An answer about another account is not this command's.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Unexpected account id 424242 !=")));
        // Emitted from within the slot, so this lambda is entered again for the foreign id and
        // returns at the check above. The command hears it too, complains and goes on waiting.
        emit account->credentialsChanged(424242);
        // Taken between the foreign answer and the stop: 0 means that the command was still
        // running and that it is stop() that ended it.
        finishedBeforeStop = finished.count();
        command.stop();
    });
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(finishedBeforeStop, 0);
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), 10005);
    // The answer that came after the stop started nothing.
    QCOMPARE(command.starts, 1);
    QCOMPARE(mServer->requests().size(), 1);
}

// Certificates

void tst_BaseProtocolCommand::certificateChecks_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("acceptAll");
    QTest::addColumn<QString>("accepted"); // the fingerprint stored with the setting
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("kept");     // stored afterwards

    // SHA-256 of tests/fixtures/tls/server.pem, which the server shows, and
    // of another certificate.
    const QString shown = QStringLiteral(
            "E3:DB:5C:FD:D2:D4:93:91:84:99:09:B5:48:49:E3:FF:C0:16:87:FF:31:F4:22:D9:09:E7:DF:E0:28:4E:E0:38");
    const QString other = QStringLiteral(
            "5D:2E:85:6F:FF:6B:DA:AD:AC:06:5B:B9:46:BB:03:AE:34:7F:D2:DC:13:98:58:34:79:A7:0D:12:5E:C5:5C:E1");
    // The handshake error is 6 in Qt, which makes 10006. Rows with status 1 are those in which the
    // request went through.
    const int handshakeFailed = 10000 + int(QNetworkReply::SslHandshakeFailedError);
    QTest::newRow("trusted") << true << QStringLiteral("localhost") << false << QString() << 1 << QString();
    QTest::newRow("untrusted") << false << QStringLiteral("localhost") << false << QString() << handshakeFailed
                               << QString();
    // The authority is trusted here, but the server is addressed by a name its certificate does
    // not cover. The same certificate passes in the first row as localhost.
    QTest::newRow("host-name-mismatch") << true << QStringLiteral("127.0.0.1") << false << QString()
                                        << handshakeFailed << QString();
    QTest::newRow("untrusted-accepted") << false << QStringLiteral("localhost") << true << shown << 1 << shown;
    // The fingerprint is stored in lower case and has to match all the same. It is also left as it
    // was written, not replaced by the upper-case form.
    QTest::newRow("mismatch-accepted") << true << QStringLiteral("127.0.0.1") << true << shown.toLower() << 1
                                       << shown.toLower();
    // Accepting certificates is tied to the stored fingerprint: another one fails even with the
    // setting on, and the failed attempt must not overwrite what is stored.
    QTest::newRow("another-accepted") << false << QStringLiteral("localhost") << true << other << handshakeFailed
                                      << other;
    // Errors are ignored for a certificate only with the setting on.
    QTest::newRow("accepted-but-setting-off") << false << QStringLiteral("localhost") << false << shown
                                              << handshakeFailed << shown;
    // An account set up before certificates were told apart keeps the
    // first one it meets.
    QTest::newRow("none-accepted-yet") << false << QStringLiteral("localhost") << true << QString() << 1 << shown;
}

void tst_BaseProtocolCommand::certificateChecks()
{
    QFETCH(bool, trusted);
    QFETCH(QString, host);
    QFETCH(bool, acceptAll);
    QFETCH(QString, accepted);
    QFETCH(int, status);
    QFETCH(QString, kept);

    // Trust is set up before the server and the account exist, so it applies to the first
    // connection already.
    if (trusted)
        QVERIFY(EasTest::trustCertificates(FakeEasServer::caCertificatePath()));
    FakeEasServer secureServer(FakeEasServer::Https);
    QVERIFY(secureServer.isListening());
    QVariantMap settings = EasTest::serverSettings(host, secureServer.port(), true);
    settings.insert(QStringLiteral("connection/accept_all_certificates"), acceptAll);
    // A null text leaves the key out of the settings altogether, which is how an account looks
    // that has not accepted a certificate yet.
    if (!accepted.isNull())
        settings.insert(QStringLiteral("connection/accepted_certificate"), accepted);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);
    // For a failing handshake no exchange is queued, because the request must not leave. The count
    // further down confirms it with 0 requests, so the password was not sent either.
    if (status == 1)
        secureServer.expect(QStringLiteral("FolderSync"));

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    if (status != 1)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SSL errors:")));
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(command.status(), status);
    EAS_VERIFY_SERVER(secureServer);
    QCOMPARE(secureServer.requests().size(), status == 1 ? 1 : 0);
    // Read after the run, as the run itself may store the fingerprint: with the setting on and
    // nothing stored before, the one just met is kept.
    QCOMPARE(mEngine->accounts()
                     .storedValue(account->id(), QString(), QStringLiteral("connection/accepted_certificate"))
                     .toString(),
             kept);
}

void tst_BaseProtocolCommand::certificateMetFirstIsTheOnlyOneAccepted_data()
{
    QTest::addColumn<bool>("firstPassesItsChecks");
    // In this row the certificate is accepted because of the setting. In the other it passes on
    // its own, and still has to be remembered as the accepted one.
    QTest::newRow("first-needs-errors-ignored") << false;
    // An account set up before certificates were told apart, whose server
    // needs nothing ignored: a stranger's later is no more welcome.
    QTest::newRow("first-passes-its-checks") << true;
}

// The first certificate met stands for the one accepted from then on: a
// stranger's that fails its checks gets neither the request nor the
// password.
void tst_BaseProtocolCommand::certificateMetFirstIsTheOnlyOneAccepted()
{
    QFETCH(bool, firstPassesItsChecks);
    if (firstPassesItsChecks)
        QVERIFY(EasTest::trustCertificates(FakeEasServer::caCertificatePath()));
    FakeEasServer first(FakeEasServer::Https);
    FakeEasServer stranger(FakeEasServer::Https);
    // Gives the second server a certificate from another authority, which is not trusted in either
    // row, so its checks fail and the stored fingerprint is what decides.
    stranger.setCertificate(QStringLiteral("tls/names-server.pem"), QStringLiteral("tls/names-server.key"));
    QVariantMap settings = EasTest::serverSettings(first.host(), first.port(), true);
    settings.insert(QStringLiteral("connection/accept_all_certificates"), true);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);
    first.expect(QStringLiteral("FolderSync"));
    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());

    // The same name, another port: whoever answers there shows another
    // certificate.
    account->connectionConfiguration()->setPortNumber(stranger.port());
    TestCommand again(account->id(), nullptr);
    FinishedSpy refused(&again);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SSL errors:")));
    again.start();
    QVERIFY(refused.waitForEnd());
    QCOMPARE(again.status(), 10000 + int(QNetworkReply::SslHandshakeFailedError));
    EAS_VERIFY_SERVER(first);
    EAS_VERIFY_SERVER(stranger);
    QCOMPARE(stranger.requests().size(), 0);
}

void tst_BaseProtocolCommand::certificateChecksSwitchedBackOnHoldAtOnce_data()
{
    QTest::addColumn<bool>("serviceWrittenToo");
    QTest::addColumn<bool>("requestRunning");
    // The rows differ in what is written when the setting changes: the account's global key alone,
    // or a key of the mail service as well. Both ways have to reach the connection.
    QTest::newRow("as-the-settings-screens-save") << true << false;
    QTest::newRow("global-key-alone") << false << false;
    // A Ping holds its connection for long; an idle one opened beside it
    // must not serve the next request.
    QTest::newRow("beside-a-running-request") << false << true;
}

// The user switches "accept all certificates" off again: the next request
// is checked, also where a connection opened with the errors ignored is
// still there to be used.
void tst_BaseProtocolCommand::certificateChecksSwitchedBackOnHoldAtOnce()
{
    QFETCH(bool, serviceWrittenToo);
    QFETCH(bool, requestRunning);
    // The fingerprint of the certificate the test server shows, stored from the start, so the
    // first two commands are accepted by the setting.
    const QString shown = QStringLiteral(
            "E3:DB:5C:FD:D2:D4:93:91:84:99:09:B5:48:49:E3:FF:C0:16:87:FF:31:F4:22:D9:09:E7:DF:E0:28:4E:E0:38");
    FakeEasServer secureServer(FakeEasServer::Https);
    QVERIFY(secureServer.isListening());
    QVariantMap settings = EasTest::serverSettings(secureServer.host(), secureServer.port(), true);
    settings.insert(QStringLiteral("connection/accept_all_certificates"), true);
    settings.insert(QStringLiteral("connection/accepted_certificate"), shown);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);
    // Two at once open two connections, both idle afterwards.
    secureServer.expect(QStringLiteral("FolderSync"));
    secureServer.expect(QStringLiteral("FolderSync"));
    TestCommand command(account->id(), nullptr);
    TestCommand beside(account->id(), nullptr);
    FinishedSpy finished(&command);
    FinishedSpy besideFinished(&beside);
    command.start();
    beside.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(besideFinished.waitForEnd());
    // Both have to succeed first. They show that the certificate is accepted now, and so the
    // failure at the end comes from the changed setting.
    QVERIFY(finished.success() && besideFinished.success());

    TestCommand running(account->id(), nullptr);
    FinishedSpy runningFinished(&running);
    if (requestRunning) {
        // This request gets no answer and keeps its connection busy, while the other one opened
        // earlier stays idle and could be picked for the next request.
        secureServer.expect(QStringLiteral("FolderSync")).silent();
        running.start();
        QVERIFY(secureServer.waitForRequests(3));
    }

    // Set up before the settings change, so the signal cannot be missed however soon it comes.
    QSignalSpy reread(account->connectionConfiguration().data(),
                      &ConnectionAccountConfiguration::connectionConfigurationChanged);
    mEngine->accounts().setValues(account->id(), QString(),
                                  {{QStringLiteral("connection/accept_all_certificates"), false}});
    // The value written has no meaning for the connection. Writing to the mail service is the
    // point, as it causes a second notification beside that of the global key.
    if (serviceWrittenToo)
        mEngine->accounts().setValues(account->id(), QStringLiteral("tessarileas-email"),
                                      {{QStringLiteral("unrelated"), 1}});
    QVERIFY(reread.wait(EasTest::CommandTimeout));
    QVERIFY(!account->connectionConfiguration()->acceptAllCertificates());

    // Taken after the setting changed and compared after the last command: an equal count means
    // that the request did not slip through over a connection opened earlier.
    const int sent = secureServer.requests().size();
    secureServer.expect(QStringLiteral("FolderSync"));
    TestCommand again(account->id(), nullptr);
    FinishedSpy checked(&again);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SSL errors:")));
    again.start();
    QVERIFY(checked.waitForEnd());
    QCOMPARE(secureServer.requests().size(), sent);
    QCOMPARE(again.status(), 10000 + int(QNetworkReply::SslHandshakeFailedError));

    if (requestRunning) {
        // Ends the silent request before the local server and command are destroyed.
        running.stop();
        QVERIFY(runningFinished.waitForEnd());
    }
}

void tst_BaseProtocolCommand::uncheckedCertificatesAreSaidOncePerStart()
{
    // Created before the accounts and the engine start, because the warning is given at start and
    // not with the first request.
    LogCapture log;
    const QString said = QStringLiteral("accepts its server's certificate unchecked");
    QVariantMap unchecked = EasTest::serverSettings(mServer->host(), mServer->port(), true);
    unchecked.insert(QStringLiteral("connection/accept_all_certificates"), true);
    // Two accounts, and just one of them has the setting on. Finding the warning once shows that
    // the other account gives none, and the id in the text shows which one it is about.
    const auto uncheckedId = mEngine->accounts().createAccount(kPasswordProvider, true, unchecked);
    const auto checkedId = mEngine->accounts().createAccount(
            kPasswordProvider, true, EasTest::serverSettings(mServer->host(), mServer->port(), true));
    QVERIFY(uncheckedId && checkedId);
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(uncheckedId);
    QVERIFY(account);
    QCOMPARE(log.containing(said).size(), 1);
    QCOMPARE(log.containing(said).value(0).type, QtWarningMsg);
    QVERIFY(log.containing(said).value(0).text.contains(QString::number(uncheckedId)));

    // The settings read again say nothing new.
    QSignalSpy reread(account->connectionConfiguration().data(),
                      &ConnectionAccountConfiguration::connectionConfigurationChanged);
    // Writes an unrelated key to make the account read its settings again. The wait makes sure
    // that this has happened before the log is counted a second time.
    mEngine->accounts().setValues(uncheckedId, QStringLiteral("tessarileas-email"), {{QStringLiteral("unrelated"), 1}});
    QVERIFY(reread.wait(EasTest::CommandTimeout));
    QCOMPARE(log.containing(said).size(), 1);
}

void tst_BaseProtocolCommand::clientCertificateIsPresented()
{
    FakeEasServer secureServer(FakeEasServer::Https);
    // The pass phrase of the certificate file is kept as an identity of its own, apart from the
    // account's password. The settings refer to it by SslCertCredentialsId.
    const quint32 passPhrase = SignOnFixture::createPasswordIdentity(QString(), QStringLiteral("client pass"));
    QVERIFY(passPhrase);
    QVariantMap settings = EasTest::serverSettings(secureServer.host(), secureServer.port(), true);
    // The test authority is not trusted in this test, so the server's certificate is let through
    // by the setting. What is checked is the other direction.
    settings.insert(QStringLiteral("connection/accept_all_certificates"), true);
    settings.insert(QStringLiteral("connection/ssl_certificate_path"), EasTest::fixturePath(QStringLiteral("tls/client.p12")));
    settings.insert(QStringLiteral("SslCertCredentialsId"), passPhrase);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);
    QCOMPARE(account->sslCertificatePassword(), QStringLiteral("client pass"));
    secureServer.expect(QStringLiteral("FolderSync"));

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    EAS_VERIFY_SERVER(secureServer);
    // Read from the server's side, which proves that the certificate was presented in the
    // handshake and not merely loaded by the client.
    QCOMPARE(secureServer.requests().value(0).peerCertificate.subjectInfo(QSslCertificate::CommonName),
             QStringList{QStringLiteral("Test Device")});
}

void tst_BaseProtocolCommand::unusableClientCertificateSendsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("passPhrase");
    QTest::addColumn<QString>("reason");

    // No separate reason is expected for a damaged file or a wrong pass phrase, just the general
    // message. The missing file is the one case with a message of its own before it.
    QTest::newRow("broken-file") << EasTest::fixturePath(QStringLiteral("tls/broken.p12"))
                                 << QStringLiteral("client pass") << QString();
    QTest::newRow("wrong-pass-phrase") << EasTest::fixturePath(QStringLiteral("tls/client.p12"))
                                       << QStringLiteral("guess") << QString();
    QTest::newRow("missing-file") << EasTest::fixturePath(QStringLiteral("tls/none.p12"))
                                  << QStringLiteral("client pass") << QStringLiteral("Certificate file not found");
}

void tst_BaseProtocolCommand::unusableClientCertificateSendsNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, passPhrase);
    QFETCH(QString, reason);

    const quint32 passPhraseId = SignOnFixture::createPasswordIdentity(QString(), passPhrase);
    QVERIFY(passPhraseId);
    // The connection is a plain one, where a client certificate would not be used. The command
    // still refuses to send, so the certificate is loaded before the request goes, whatever the
    // scheme.
    QVariantMap settings = EasTest::serverSettings(mServer->host(), mServer->port(), false);
    settings.insert(QStringLiteral("connection/ssl_certificate_path"), path);
    settings.insert(QStringLiteral("SslCertCredentialsId"), passPhraseId);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);

    TestCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    // The text is matched at the end of the message, because something may stand before it. Rows
    // with an empty reason skip this, as an empty pattern would match an arbitrary message.
    if (!reason.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(reason + QStringLiteral("$")));
    QTest::ignoreMessage(QtCriticalMsg, "Problem loading certificate/key");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

// Logging

void tst_BaseProtocolCommand::credentialsNeverReachTheLog()
{
    // Captures from before the accounts exist, so the log also covers what is written while the
    // credentials are read.
    LogCapture log;
    const QString password = QStringLiteral("Pw-7f3a9c");
    QVariantMap settings = EasTest::serverSettings(mServer->host(), mServer->port(), false);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), password));
    // Both accounts are created before the one start of the engine, so each of them reads its
    // credentials while the log is captured.
    const auto id = mEngine->accounts().createAccount(kPasswordProvider, true, settings);
    quint32 identity = 0;
    const auto tokenId = mEngine->accounts().createAccount(kOAuthProvider, true, oauthSettings(*mServer, &identity));
    QVERIFY(id && tokenId && identity);
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(id);
    EasAccount *tokenAccount = mEngine->account(tokenId);
    QVERIFY(account && tokenAccount);

    // Refusals, redirects and answers all leave traces at debug level.
    const QByteArray self = QStringLiteral("http://127.0.0.1:%1/Microsoft-Server-ActiveSync").arg(mServer->port()).toUtf8();
    // A session cookie lets its holder act as the user too.
    const QByteArray cookie = "SESSION=c00k1e-5e55; Path=/; HttpOnly";
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(451).replyHeader("X-MS-Location", self)
            .replyHeader("Set-Cookie", cookie);
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("wbxml/foldersync-response.xml"))
            .replyHeader("Set-Cookie", cookie);
    // Two refusals for the token account: the first makes it fetch a token and try again, the
    // second ends the run. The two exchanges before belong to the password account, a redirect and
    // the answer after it.
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(401).replyHeader("WWW-Authenticate", "Bearer");
    mServer->expect(QStringLiteral("FolderSync")).replyStatus(401).replyHeader("WWW-Authenticate", "Bearer");
    for (EasAccount *each : {account, tokenAccount}) {
        TestCommand command(each->id(), nullptr);
        FinishedSpy finished(&command);
        command.start();
        QVERIFY(finished.waitForEnd());
    }

    // Shows that the trace is really written and captured. Without this, an empty log would pass
    // the search for secrets below.
    QVERIFY(log.contains(QStringLiteral("AS Command URL:")));
    // The cookie header appears in the trace with its value masked. The check ties the test to the
    // exact form in which Qt prints the pair.
    QVERIFY(log.contains(QStringLiteral("QPair(\"Set-Cookie\",\"***\")")));
    // Looks for the password as typed and also in its encoded form, since the Base64 text in the
    // header gives it away just as well. The header name is searched too, so that not even a
    // masked line of it appears.
    const QStringList secrets{password, QString::fromLatin1(account->authenticationCookie()),
                              QStringLiteral("tok-1"), QStringLiteral("Authorization"),
                              QStringLiteral("c00k1e-5e55")};
    for (const QString &secret : secrets) {
        const auto found = log.containing(secret);
        // The failure message repeats the line that was found, which tells where it was logged.
        // These values are made up for the test.
        QVERIFY2(found.isEmpty(), qPrintable(secret + QStringLiteral(" logged: ") + found.value(0).text));
    }
}

// A failed exchange's body may be a mail the server sends back: its size
// stands in the trace, its bytes only when the setting asks for them.
void tst_BaseProtocolCommand::failedReplyShowsItsSizeUnlessAsked()
{
    EasAccount *account = startAccount(*mServer);
    QVERIFY(account);
    const QByteArray page = "<html>Dear Anna, the plan for Zurich is ready.</html>";
    LogCapture log;
    // Runs the same exchange with the setting off and then on. The log is emptied in between, or
    // the second round would find the lines of the first.
    for (const bool shown : {false, true}) {
        EasTest::setContentLogged(shown);
        log.clear();
        mServer->expect(QStringLiteral("FolderSync")).replyStatus(500).replyBody(page);
        TestCommand command(account->id(), nullptr);
        FinishedSpy finished(&command);
        command.start();
        QVERIFY(finished.waitForEnd());
        QCOMPARE(command.status(), 10000 + int(QNetworkReply::InternalServerError));
        QVERIFY(log.contains(QStringLiteral("Headers: ")));
        // The two checks are opposites: with the setting off the size appears and the text does
        // not, and with it on the text takes the place of the size.
        QCOMPARE(log.contains(QStringLiteral("Dear Anna")), shown);
        QCOMPARE(log.contains(QStringLiteral("Body: (%1 bytes)").arg(page.size())), !shown);
    }
    // The setting is not tied to the account, so it is switched off again for the tests that
    // follow.
    EasTest::setContentLogged(false);
}

QTEST_GUILESS_MAIN(tst_BaseProtocolCommand)
#include "tst_baseprotocolcommand.moc"

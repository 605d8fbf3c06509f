/*
 * Checks how a password or OAuth token gets from the single sign-on store into a running account,
 * and from there into the requests sent to a server. A case usually stores an identity, starts the
 * engine with settings that name it by CredentialsId, then reads the account's getters, its
 * signals and the CredentialsNeedUpdate value stored for the service. Calling
 * onAuthenticationFailedError makes an account fetch again without a restart. The later cases add
 * a fake server, whose expectations are set before a command starts, and stop the sign-on service
 * to fix the order in which answers and refusals arrive.
 */
#include "accountstorage.h"
#include "commandfixture.h"
#include "connectionaccountconfiguration.h"
#include "easaccount.h"
#include "easaccountimpl.h"
#include "enginefixture.h"
#include "fakeeasserver.h"
#include "foldersynccommand.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "signonfixture.h"

#include <QtTest>

namespace {
// In milliseconds, and only an upper limit: the waits end as soon as the signal or condition
// comes, so a large value costs time only when a case fails.
const int kTimeout = 20000;
// The service that CredentialsNeedUpdate is read for is the provider's name with "-email" added,
// so this one gives tessarileas-email.
const QString kPasswordProvider = QStringLiteral("tessarileas");
const QString kOAuthProvider = QStringLiteral("tessarileas-oauth");
// Goes both into the key file the engine is pointed to and into the session data a token is stored
// under. The two have to agree for a stored token to be found.
const QString kClientId = QStringLiteral("client-7");

// Every token in these cases is stored under this data, so it belongs to kClientId, whatever
// client id the engine itself manages to read.
QVariantMap oauthSessionData()
{
    return SignOnFixture::serviceOAuthSessionData(kClientId);
}
} // namespace

// The key file is shared by all cases, while the engine is made anew for each, so no account or
// fetch carries over from one case to the next.
class tst_Credentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init and cleanup around every data row as well, so each row of failures, for
    // example, starts an engine of its own.
    void init();
    void cleanup();
    void passwordArrivesThroughSignOn();
    void tokenArrivesThroughSignOn();
    void missingClientIdStillAsks();
    void failures_data();
    void failures();
    void retriesWhileFetchingStartOneFetch();
    void certificatePassPhraseArrivesWithPassword();
    void unansweredStoreHoldsRequestsUntilItAnswers_data();
    void unansweredStoreHoldsRequestsUntilItAnswers();
    void editedUserNameOrDomainReachesNextRequest_data();
    void editedUserNameOrDomainReachesNextRequest();
    void refusalOfReplacedPasswordLeavesAccountSignedIn();
    void sessionCookieStaysWithItsUser();
    void secretsStayOutOfLogs();

private:
    // Lives as long as the test object, because the file in it is written once and read by the
    // engines of all cases.
    QTemporaryDir mKeys;
    // Set between init and cleanup only.
    QScopedPointer<EngineFixture> mEngine;
};

void tst_Credentials::initTestCase()
{
    QVERIFY(mKeys.isValid());
    // The file is complete once this object is destroyed at the end of the function, which is
    // before the first init. In the INI format the key becomes client_id=client-7 in the section
    // [tessarileas].
    QSettings keys(mKeys.filePath(QStringLiteral("keys.conf")), QSettings::IniFormat);
    keys.setValue(QStringLiteral("tessarileas/client_id"), kClientId);
}

void tst_Credentials::init()
{
    // Set again for each case, because missingClientIdStillAsks leaves the variable pointing at a
    // file that does not exist.
    qputenv("TESSARIL_KEYS_FILE", QFile::encodeName(mKeys.filePath(QStringLiteral("keys.conf"))));
    mEngine.reset(new EngineFixture);
}

void tst_Credentials::cleanup()
{
    mEngine.reset();
    // The wait is static and outlives the engine, so the 300 ms of
    // unansweredStoreHoldsRequestsUntilItAnswers would shorten the later cases too. It is put back
    // here and not at the end of that case, since a failing QVERIFY returns early while cleanup
    // still runs.
    EasAccountImpl::setCredentialsWait(20000);
}

void tst_Credentials::passwordArrivesThroughSignOn()
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    QVERIFY(identity);
    EasAccount *account = mEngine->startWith(kPasswordProvider, {
        {QStringLiteral("CredentialsId"), identity},
        {QStringLiteral("default_credentials_username"), QStringLiteral("jo")},
        {QStringLiteral("connection/domain"), QStringLiteral("CORP")},
    });
    QVERIFY(account);
    QVERIFY(!account->useOAuth());
    QCOMPARE(account->password(), QStringLiteral("s3cret"));
    // The cookie is the Base64 form of domain, backslash, user name, colon and password. The
    // doubled backslash is C++ escaping, so what gets encoded is CORP\jo:s3cret.
    QCOMPARE(account->authenticationCookie(), QByteArray("CORP\\jo:s3cret").toBase64());

    // Asked again, the flow runs again and announces the result.
    QSignalSpy changed(account, &EasAccount::credentialsChanged);
    account->onAuthenticationFailedError();
    QVERIFY(changed.wait(kTimeout));
    // The signal's first argument is the id of the account it speaks for.
    QCOMPARE(changed.first().first().toULongLong(), account->id());
    QVERIFY(account->isReady());
}

void tst_Credentials::tokenArrivesThroughSignOn()
{
    const quint32 identity = SignOnFixture::createOAuthIdentity();
    QVERIFY(identity);
    // The token must be in the store before the engine starts, as the start itself fetches it and
    // the checks below follow without another wait.
    QVERIFY(SignOnFixture::provideOAuthToken(identity, oauthSessionData(), QStringLiteral("tok-1")));
    EasAccount *account = mEngine->startWith(kOAuthProvider, {{QStringLiteral("CredentialsId"), identity}});
    QVERIFY(account);
    QVERIFY(account->useOAuth());
    QCOMPARE(account->accessToken(), QStringLiteral("tok-1"));
    // Unlike the password's cookie, the token is handed out as it is, without Base64.
    QCOMPARE(account->authenticationCookie(), QByteArray("tok-1"));
    QVERIFY(account->password().isEmpty());
}

void tst_Credentials::missingClientIdStillAsks()
{
    // The key provider failing is logged and the flow still runs; the plug-in
    // then has no token to give.
    qputenv("TESSARIL_KEYS_FILE", QFile::encodeName(mKeys.filePath(QStringLiteral("missing.conf"))));
    const quint32 identity = SignOnFixture::createOAuthIdentity();
    // A token does exist, but under client-7, which the engine cannot learn from the missing key
    // file. That the access token ends up empty therefore shows that the client id matters to the
    // lookup.
    QVERIFY(SignOnFixture::provideOAuthToken(identity, oauthSessionData(), QStringLiteral("tok-2")));
    // Has to come before the start, which writes the message. Qt Test also fails the case if the
    // message never appears, so this line checks the logging as well.
    QTest::ignoreMessage(QtCriticalMsg, "failed to retrieve client_id");
    EasAccount *account = mEngine->startWith(kOAuthProvider, {{QStringLiteral("CredentialsId"), identity}});
    QVERIFY(account);
    QVERIFY(account->isReady());
    QVERIFY(account->accessToken().isEmpty());
    // Without a token the account is ready all the same, and the mark is what tells that the user
    // has to sign in again.
    QVERIFY(mEngine->accounts().storedValue(account->id(), QStringLiteral("tessarileas-oauth-email"),
                                            QStringLiteral("CredentialsNeedUpdate")).toBool());
}

void tst_Credentials::failures_data()
{
    QTest::addColumn<QString>("provider");
    // 0 none, 1 an id nobody stored, 2 a password identity without secret,
    // 3 an OAuth 2 identity that never got a token
    QTest::addColumn<int>("identity");
    // Whether the failed fetch leaves CredentialsNeedUpdate set. In these rows that follows the
    // provider: both OAuth rows are marked, the three password rows are not.
    QTest::addColumn<bool>("marked");

    QTest::newRow("token-never-fetched") << kOAuthProvider << 3 << true;
    QTest::newRow("no-identity") << kPasswordProvider << 0 << false;
    QTest::newRow("identity-not-stored") << kPasswordProvider << 1 << false;
    QTest::newRow("identity-without-secret") << kPasswordProvider << 2 << false;
    QTest::newRow("oauth-no-identity") << kOAuthProvider << 0 << true;
}

void tst_Credentials::failures()
{
    QFETCH(QString, provider);
    QFETCH(int, identity);
    QFETCH(bool, marked);

    // For identity 0 the id stays 0 and is still passed as CredentialsId below, so the setting is
    // present but names no identity.
    quint32 credentialsId = 0;
    if (identity == 1)
        credentialsId = 4242;
    else if (identity == 2)
        credentialsId = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QString());
    else if (identity == 3)
        credentialsId = SignOnFixture::createOAuthIdentity();
    // Creating an identity yields 0 when it fails, which would quietly turn the row into a second
    // no-identity row.
    QVERIFY(identity == 0 || credentialsId);

    EasAccount *account = mEngine->startWith(provider, {{QStringLiteral("CredentialsId"), credentialsId}});
    QVERIFY(account);
    const quint64 id = account->id();
    // Ready, but with the failure told rather than with empty credentials.
    QVERIFY(account->isReady());
    QVERIFY(account->password().isEmpty());
    QVERIFY(account->accessToken().isEmpty());
    QVERIFY(account->authenticationCookie().isEmpty());
    const QString service = provider + QStringLiteral("-email");
    // Compared in both directions, so a password account that gets marked fails the case just as
    // an OAuth account that does not.
    QCOMPARE(mEngine->accounts().storedValue(id, service, QStringLiteral("CredentialsNeedUpdate")).toBool(), marked);
    if (marked) {
        QCOMPARE(mEngine->accounts().storedValue(id, service, QStringLiteral("CredentialsNeedUpdateFrom")).toString(),
                 QStringLiteral("tesaril-eas"));
    }

    // Both spies are made after the start, so they record the second fetch alone. That fetch must
    // end in credentialsFailed without a credentialsChanged, and leave the account ready again.
    QSignalSpy failed(account, &EasAccount::credentialsFailed);
    QSignalSpy changed(account, &EasAccount::credentialsChanged);
    account->onAuthenticationFailedError();
    QVERIFY(failed.wait(kTimeout));
    QCOMPARE(failed.first().first().toULongLong(), id);
    QVERIFY(changed.isEmpty());
    QVERIFY(account->isReady());
}

void tst_Credentials::retriesWhileFetchingStartOneFetch()
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    EasAccount *account = mEngine->startWith(kPasswordProvider, {{QStringLiteral("CredentialsId"), identity}});
    QVERIFY(account);
    QSignalSpy changed(account, &EasAccount::credentialsChanged);
    QSignalSpy readiness(account, &EasAccount::readyChanged);

    account->onAuthenticationFailedError();
    // Placed between the two calls because the second one, meeting the fetch of the first, has to
    // write this warning. If it began a fetch of its own instead, the expected message would be
    // missing and the case would fail.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("credentials retrieving is in progress for account %1").arg(account->id())));
    account->onAuthenticationFailedError();
    QVERIFY(!account->isReady());
    QVERIFY(changed.wait(kTimeout));
    QVERIFY(account->isReady());
    // One change when the first call makes the account unready and one when the fetch ends. A
    // second fetch would show up as further changes here or as another credentialsChanged below.
    QCOMPARE(readiness.count(), 2);
    QCOMPARE(changed.count(), 1);
}

void tst_Credentials::certificatePassPhraseArrivesWithPassword()
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    // The certificate's identity has no user name, only the pass phrase as its secret.
    const quint32 certificate = SignOnFixture::createPasswordIdentity(QString(), QStringLiteral("pass phrase"));
    QVERIFY(identity && certificate);
    EasAccount *account = mEngine->startWith(kPasswordProvider, {{QStringLiteral("CredentialsId"), identity},
                                                        {QStringLiteral("SslCertCredentialsId"), certificate}});
    QVERIFY(account);
    QCOMPARE(account->sslCertificatePassword(), QStringLiteral("pass phrase"));
    QCOMPARE(account->password(), QStringLiteral("s3cret"));

    // Ready only when both answers are in.
    QSignalSpy changed(account, &EasAccount::credentialsChanged);
    QSignalSpy certificateChanged(account, &EasAccount::sslCertificateCredentialsChanged);
    // Stays at -1 as long as the account has not become ready again, which keeps that apart from
    // becoming ready with 0 answers in.
    int answersWhenReady = -1;
    // readyChanged also comes when the account stops being ready, hence the test of isReady. With
    // one password answer and one certificate answer in, the sum is 1 + 1 = 2; becoming ready
    // after the first answer alone would record 1.
    connect(account, &EasAccount::readyChanged, this, [&] {
        if (account->isReady())
            answersWhenReady = changed.count() + certificateChanged.count();
    });
    account->onAuthenticationFailedError();
    QVERIFY(!account->isReady());
    QTRY_COMPARE_WITH_TIMEOUT(answersWhenReady, 2, kTimeout);
}

void tst_Credentials::unansweredStoreHoldsRequestsUntilItAnswers_data()
{
    QTest::addColumn<bool>("answers"); // the store answers the read the request asks for

    QTest::newRow("store-answers-later") << true;
    QTest::newRow("store-never-answers") << false;
}

// A store that does not answer costs the user neither a failed login nor a
// request for a password that was right: the account gets ready without
// credentials, its requests wait for them and read them again, and go once
// they came.
void tst_Credentials::unansweredStoreHoldsRequestsUntilItAnswers()
{
    QFETCH(bool, answers);

    FakeEasServer server;
    QVariantMap settings = EasTest::serverSettings(server.host(), server.port(), false);
    // The identity has to be stored now, since the sign-on service is stopped further down and
    // would not answer the request to create it.
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    qputenv("EAS_NETWORK_ONLINE", "1");
    // The start gives up after three short waits.
    EasAccountImpl::setCredentialsWait(300);
    LogCapture log;
    // Stopped before the engine starts, so that the start's own reads go unanswered. Three waits
    // of 300 ms end after about 0.9 s, where the usual 20000 ms would take a minute.
    SignOnFixture::StoppedSignOn signOn;
    QVERIFY(signOn.isStopped());
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);

    // Without an answer the wait stays at 300 ms and the server expects nothing, so the request
    // gives up quickly and any request arriving at the server is an error.
    if (answers) {
        // The read the request asks for has all the time it needs.
        EasAccountImpl::setCredentialsWait(EasTest::CommandTimeout);
        server.expect(QStringLiteral("FolderSync"))
                .withHeader("Authorization", "Basic " + QByteArray("jo:s3cret").toBase64())
                .replyBody(EasTest::folderSyncReply("1"));
    }
    FolderSyncCommand command(account->id(), nullptr);
    command.setSyncKey(QStringLiteral("0"));
    FinishedSpy finished(&command);
    // Counted after the start and before the command, so that the start's lines are not taken for
    // the command's. If the start left 3, the log must hold 6 in the end.
    const int readsBefore = log.containing(QStringLiteral("did not answer for account")).size();
    command.start();
    if (answers) {
        // Resumed only after the command has started, so the request meets a silent store first
        // and has to wait for its answer.
        signOn.resume();
        QVERIFY(finished.waitForEnd());
        QVERIFY(finished.success());
        // Read again: the start's reads were let go.
        QCOMPARE(account->password(), QStringLiteral("s3cret"));
    } else {
        QVERIFY(finished.waitForEnd());
        QVERIFY(!finished.success());
        QCOMPARE(command.status(), -2);
        // The command fails without ever reaching the server: nothing is sent while the
        // credentials are missing.
        QCOMPARE(server.requests().size(), 0);
        // Read again, and given up after as many waits as at the start.
        QCOMPARE(log.containing(QStringLiteral("did not answer for account")).size(), readsBefore + 3);
        QVERIFY(account->isReady());
    }
    EAS_VERIFY_SERVER(server);
    // Holds for both rows: a store that stays silent is no proof of a wrong password, so the user
    // must not be asked for one.
    QVERIFY(!mEngine->accounts().storedValue(account->id(), QStringLiteral("tessarileas-email"),
                                             QStringLiteral("CredentialsNeedUpdate")).toBool());
}

void tst_Credentials::editedUserNameOrDomainReachesNextRequest_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected"); // what Basic carries afterwards

    QTest::newRow("domain") << QStringLiteral("connection/domain") << QStringLiteral("NEWCORP")
                            << QByteArray("NEWCORP\\jo:s3cret");
    QTest::newRow("user-name") << QStringLiteral("default_credentials_username") << QStringLiteral("joanna")
                               << QByteArray("joanna:s3cret");
}

// The user corrects the user name or the domain in the settings, the
// password staying as it was: the next request carries what the user sees,
// not the old pair, which the server would refuse and the user be asked for
// a password that was right.
void tst_Credentials::editedUserNameOrDomainReachesNextRequest()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    FakeEasServer server;
    QVariantMap settings = EasTest::serverSettings(server.host(), server.port(), false);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    qputenv("EAS_NETWORK_ONLINE", "1");
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);
    QCOMPARE(account->authenticationCookie(), QByteArray("jo:s3cret").toBase64());

    // Neither the identity nor credentials_update_counter is touched, so the cookie has to follow
    // the name or domain alone. The change reaches the account through the event loop, and a
    // request sent before that would still carry the old pair, hence the wait below.
    mEngine->accounts().setValues(account->id(), QString(), {{key, value}});
    // Seen by the engine's account object.
    QTRY_VERIFY_WITH_TIMEOUT((key == QLatin1String("connection/domain")
                              ? account->connectionConfiguration()->domainName()
                              : account->userName()) == value, kTimeout);

    server.expect(QStringLiteral("FolderSync"))
            .withHeader("Authorization", "Basic " + expected.toBase64())
            .replyBody(EasTest::folderSyncReply("1"));
    FolderSyncCommand command(account->id(), nullptr);
    command.setSyncKey(QStringLiteral("0"));
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    EAS_VERIFY_SERVER(server);
    QVERIFY(finished.success());
    QVERIFY(!mEngine->accounts().storedValue(account->id(), QStringLiteral("tessarileas-email"),
                                             QStringLiteral("CredentialsNeedUpdate")).toBool());
}

// The user enters the new password while a request with the old one is on
// its way, and its refusal comes before the new one is read: once the new
// one works, the account is not left marked as wanting credentials.
void tst_Credentials::refusalOfReplacedPasswordLeavesAccountSignedIn()
{
    FakeEasServer server;
    QVariantMap settings = EasTest::serverSettings(server.host(), server.port(), false);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("old")));
    qputenv("EAS_NETWORK_ONLINE", "1");
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);
    const quint64 id = account->id();
    // The identity added to the settings by addPasswordCredentials. Its secret is replaced in
    // place later, so the account's CredentialsId stays the same.
    const quint32 identity = settings.value(QStringLiteral("CredentialsId")).toUInt();

    // The delay of 1500 ms is the time in which the new password is stored, the sign-on service
    // stopped and the account told. All three have to be done before the 401 goes out, or the case
    // no longer tests the order it is about.
    server.expect(QStringLiteral("FolderSync"))
            .withHeader("Authorization", "Basic " + QByteArray("jo:old").toBase64())
            .replyStatus(401)
            .replyHeader("WWW-Authenticate", "Basic realm=\"eas\"")
            .delay(1500);
    FolderSyncCommand refused(id, nullptr);
    refused.setSyncKey(QStringLiteral("0"));
    FinishedSpy refusedEnd(&refused);
    refused.start();
    // The request must have reached the server with the old password before the secret changes;
    // otherwise it might go out with the new one.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, kTimeout);

    // The settings store the new password and tell the account, whose read
    // of it the store answers only after the refusal came.
    QVERIFY(SignOnFixture::setSecret(identity, QStringLiteral("new")));
    QScopedPointer<SignOnFixture::StoppedSignOn> signOn(new SignOnFixture::StoppedSignOn);
    QVERIFY(signOn->isStopped());
    mEngine->accounts().setValues(id, QStringLiteral("tessarileas-email"),
                                  {{QStringLiteral("credentials_update_counter"), 1}});
    // The refusal is handled while the read of the new password is still unanswered. Only then is
    // the service resumed, so the new password arrives last.
    QVERIFY(refusedEnd.waitForEnd());
    QVERIFY(!refusedEnd.success());
    signOn->resume();
    QTRY_COMPARE_WITH_TIMEOUT(account->password(), QStringLiteral("new"), kTimeout);

    server.expect(QStringLiteral("FolderSync"))
            .withHeader("Authorization", "Basic " + QByteArray("jo:new").toBase64())
            .replyBody(EasTest::folderSyncReply("1"));
    FolderSyncCommand next(id, nullptr);
    next.setSyncKey(QStringLiteral("0"));
    FinishedSpy nextEnd(&next);
    next.start();
    QVERIFY(nextEnd.waitForEnd());
    EAS_VERIFY_SERVER(server);
    QVERIFY(nextEnd.success());
    // Read after a request with the new password has succeeded, so what counts is the final state:
    // the late refusal of jo:old must not outlast it.
    QVERIFY(!mEngine->accounts().storedValue(id, QStringLiteral("tessarileas-email"),
                                             QStringLiteral("CredentialsNeedUpdate")).toBool());
}

// A session the server opened for one user is not the next user's: once the
// account signs in as someone else, the old user's cookie stays behind.
void tst_Credentials::sessionCookieStaysWithItsUser()
{
    FakeEasServer server;
    QVariantMap settings = EasTest::serverSettings(server.host(), server.port(), false);
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("s3cret")));
    qputenv("EAS_NETWORK_ONLINE", "1");
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);
    const quint64 id = account->id();
    const quint32 identity = settings.value(QStringLiteral("CredentialsId")).toUInt();

    // Path=/ makes the cookie valid for every address on this server, so its absence from the next
    // request cannot be put down to a different path.
    server.expect(QStringLiteral("FolderSync"))
            .replyHeader("Set-Cookie", "session=of-jo; Path=/")
            .replyBody(EasTest::folderSyncReply("1"));
    FolderSyncCommand first(id, nullptr);
    first.setSyncKey(QStringLiteral("0"));
    FinishedSpy firstEnd(&first);
    first.start();
    QVERIFY(firstEnd.waitForEnd());
    QVERIFY(firstEnd.success());

    // The user signs in as someone else, name and password.
    QVERIFY(SignOnFixture::setSecret(identity, QStringLiteral("an0ther")));
    mEngine->accounts().setValues(id, QString(), {{QStringLiteral("default_credentials_username"), QStringLiteral("ann")}});
    mEngine->accounts().setValues(id, QStringLiteral("tessarileas-email"),
                                  {{QStringLiteral("credentials_update_counter"), 1}});
    // Password and user name are written separately and may arrive one after the other. Both are
    // awaited, as a request in between could pair ann with s3cret or jo with an0ther.
    QTRY_COMPARE_WITH_TIMEOUT(account->password(), QStringLiteral("an0ther"), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(account->userName(), QStringLiteral("ann"), kTimeout);

    // The User parameter shows that the request is made as ann, and only then does the missing
    // Cookie header mean that jo's session was dropped.
    server.expect(QStringLiteral("FolderSync"))
            .withQuery(QStringLiteral("User"), QStringLiteral("ann"))
            .withoutHeader("Cookie")
            .replyBody(EasTest::folderSyncReply("1"));
    FolderSyncCommand next(id, nullptr);
    next.setSyncKey(QStringLiteral("0"));
    FinishedSpy nextEnd(&next);
    next.start();
    QVERIFY(nextEnd.waitForEnd());
    EAS_VERIFY_SERVER(server);
}

// Logs are read by others than the user (bug reports): the password, the
// header made of it and the policy key appear in none of their lines, on a
// road that succeeds and on one the server refuses.
void tst_Credentials::secretsStayOutOfLogs()
{
    // Made before the server and the engine, so that the lines written while the account starts
    // and fetches its password are searched too.
    LogCapture log;
    FakeEasServer server;
    QVariantMap settings = EasTest::serverSettings(server.host(), server.port(), false);
    // The password and the policy key are unusual enough that finding one in a log line is no
    // coincidence.
    QVERIFY(EasTest::addPasswordCredentials(settings, QStringLiteral("jo"), QStringLiteral("Zq9s3cretW")));
    settings.insert(QStringLiteral("policyKey"), QStringLiteral("3942919513"));
    qputenv("EAS_NETWORK_ONLINE", "1");
    EasAccount *account = mEngine->startWith(kPasswordProvider, settings);
    QVERIFY(account);

    // The two expectations are for the two rounds of the loop below: the first request succeeds,
    // the second is refused with 401.
    server.expect(QStringLiteral("FolderSync")).replyBody(EasTest::folderSyncReply("1"));
    server.expect(QStringLiteral("FolderSync"))
            .replyStatus(401)
            .replyHeader("WWW-Authenticate", "Basic realm=\"eas\"");
    for (int i = 0; i < 2; ++i) {
        FolderSyncCommand command(account->id(), nullptr);
        command.setSyncKey(QStringLiteral("0"));
        FinishedSpy finished(&command);
        command.start();
        // Only the end is awaited and not success, since the second command is meant to fail.
        QVERIFY(finished.waitForEnd());
    }
    // An empty log would pass the search below without proving anything.
    QVERIFY(!log.messages().isEmpty());
    // The password does not appear literally in its Base64 form, so the header's value has to be
    // searched for separately.
    const QByteArray cookie = QByteArray("jo:Zq9s3cretW").toBase64();
    for (const QString &secret : {QStringLiteral("Zq9s3cretW"), QString::fromLatin1(cookie),
                                  QStringLiteral("3942919513")}) {
        const QList<LogCapture::Message> found = log.containing(secret);
        // The message is built even when nothing was found on Qt versions that evaluate it up
        // front, and first() must not be called on an empty list, hence the second test of
        // isEmpty.
        QVERIFY2(found.isEmpty(), qPrintable(found.isEmpty() ? QString() : found.first().text));
    }
}

// Runs the cases under a QCoreApplication, which gives the signals and waits their event loop
// without needing a display.
QTEST_GUILESS_MAIN(tst_Credentials)
#include "tst_credentials.moc"

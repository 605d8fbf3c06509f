/*
 * Turns the sign-on client library's asynchronous requests into blocking calls for tests. Storing,
 * querying and handing over tokens go through runUntilEither(), and a signal spy set up before the
 * request tells whether success came, so an error and a time-out look alike to the caller. An
 * identity has to be created first; its id is what the other functions take. StoreWriter and
 * StoppedSignOn put the daemon's store or its process out of reach and undo that in their
 * destructors.
 */
#include "signonfixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>
#include <SignOn/AuthSession>
#include <SignOn/Identity>
#include <SignOn/IdentityInfo>

#include <csignal>

namespace {

// Long enough for the daemon to start and load its plug-ins.
const int kTimeout = 20000;
// A named connection leaves the default one alone. StoreWriter's constructor and destructor find
// the same connection by this name, so only one StoreWriter may live at a time.
const QString kWriterConnection = QStringLiteral("signon-store-writer");

// Starts an operation and runs the event loop until the object answers with
// either signal (or time is up).
template<typename Object, typename Success, typename Failure, typename Start>
void runUntilEither(Object *object, Success success, Failure failure, Start start)
{
    // The loop is also the context of the connections and the timer, so they go away with it and
    // no late signal reaches the lambda's references to these locals.
    QEventLoop loop;
    bool answered = false;
    auto stop = [&] {
        answered = true;
        loop.quit();
    };
    QObject::connect(object, success, &loop, stop);
    QObject::connect(object, failure, &loop, stop);
    QTimer::singleShot(kTimeout, &loop, &QEventLoop::quit);
    start();
    // An answer that came inside start() has already called quit(), which does nothing to a loop
    // not yet running; exec() would then sit out the full 20 s.
    if (!answered)
        loop.exec();
}

// Returns the id carried by credentialsStored, or 0 after three failed attempts. An error moves on
// to the next attempt at once, a silent daemon costs 20 s each time, so the worst case is 60 s.
quint32 storeIdentity(const SignOn::IdentityInfo &info)
{
    // The sign-on daemon is started anew on demand once idle, and on a busy
    // machine may miss the first request of its new life.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QScopedPointer<SignOn::Identity> identity(SignOn::Identity::newIdentity(info));
        // The spy has to exist before the request starts, or it could miss the signal that marks
        // success.
        QSignalSpy stored(identity.data(), &SignOn::Identity::credentialsStored);
        runUntilEither(identity.data(), &SignOn::Identity::credentialsStored, &SignOn::Identity::error,
                       [&] { identity->storeCredentials(); });
        if (!stored.isEmpty())
            return stored.first().first().toUInt();
    }
    return 0;
}

// What the daemon keeps of the identity; false when it knows no such identity.
bool queryInfo(SignOn::Identity *identity, SignOn::IdentityInfo *result)
{
    // Only the info signal counts as success. On an error or a time-out the result is left as the
    // caller passed it.
    QSignalSpy info(identity, &SignOn::Identity::info);
    runUntilEither(identity, &SignOn::Identity::info, &SignOn::Identity::error, [&] { identity->queryInfo(); });
    if (info.isEmpty())
        return false;
    *result = info.first().first().value<SignOn::IdentityInfo>();
    return true;
}

// Builds the description only; nothing reaches the daemon until storeIdentity() sends it. The
// identity allows one method with one mechanism, so a session has to ask for that pair.
SignOn::IdentityInfo openIdentity(const QString &method, const QString &mechanism)
{
    SignOn::IdentityInfo info;
    info.setCaption(QStringLiteral("eas test"));
    info.setAccessControlList(QStringList() << QStringLiteral("*"));
    info.setMethod(method, QStringList() << mechanism);
    return info;
}

} // namespace

quint32 SignOnFixture::createPasswordIdentity(const QString &userName, const QString &secret)
{
    SignOn::IdentityInfo info = openIdentity(QStringLiteral("password"), QStringLiteral("password"));
    info.setUserName(userName);
    // The second argument asks the daemon to keep the secret in its store along with the identity.
    info.setSecret(secret, true);
    return storeIdentity(info);
}

bool SignOnFixture::setSecret(quint32 identityId, const QString &secret)
{
    QScopedPointer<SignOn::Identity> identity(SignOn::Identity::existingIdentity(identityId));
    if (!identity)
        return false;
    // Starts from what the daemon holds, so that the update carries the user name, methods and
    // access list along with the new secret.
    SignOn::IdentityInfo changed;
    if (!queryInfo(identity.data(), &changed))
        return false;
    changed.setSecret(secret, true);
    QSignalSpy stored(identity.data(), &SignOn::Identity::credentialsStored);
    runUntilEither(identity.data(), &SignOn::Identity::credentialsStored, &SignOn::Identity::error,
                   [&] { identity->storeCredentials(changed); });
    return !stored.isEmpty();
}

quint32 SignOnFixture::createOAuthIdentity()
{
    return storeIdentity(openIdentity(QStringLiteral("oauth2"), QStringLiteral("web_server")));
}

// Runs one session of the plug-in with the tokens in its input. True means that the plug-in
// answered with a response; an error or 20 s of silence gives false.
bool SignOnFixture::provideOAuthToken(quint32 identityId, const QVariantMap &sessionData,
                                      const QString &accessToken)
{
    QScopedPointer<SignOn::Identity> identity(SignOn::Identity::existingIdentity(identityId));
    if (!identity)
        return false;
    SignOn::AuthSession *session = identity->createSession(QStringLiteral("oauth2"));
    if (!session)
        return false;
    QSignalSpy response(session, &SignOn::AuthSession::response);

    // The caller's map stays as it is. Entries of the same names in the copy are replaced by those
    // set below.
    QVariantMap data = sessionData;
    QVariantMap tokens;
    tokens.insert(QStringLiteral("AccessToken"), accessToken);
    // The refresh token is derived from the access token: "abc" gives "refresh-abc". The explicit
    // QString makes a plain string of the concatenation before it goes into the variant map.
    tokens.insert(QStringLiteral("RefreshToken"), QString(QStringLiteral("refresh-") + accessToken));
    tokens.insert(QStringLiteral("ExpiresIn"), 3600);
    data.insert(QStringLiteral("ProvidedTokens"), tokens);
    // Forbids the sign-on to put up a dialog, which nobody would answer in a test.
    data.insert(QStringLiteral("UiPolicy"), int(SignOn::NoUserInteractionPolicy));
    runUntilEither(session, &SignOn::AuthSession::response, &SignOn::AuthSession::error,
                   [&] { session->process(SignOn::SessionData(data), QStringLiteral("web_server")); });
    identity->destroySession(session);
    return !response.isEmpty();
}

// Describes client and provider only; provideOAuthToken() adds the tokens and the interaction
// policy to its own copy. Host and paths are kept apart, and response type and scope are string
// lists even where they hold one entry.
QVariantMap SignOnFixture::serviceOAuthSessionData(const QString &clientId)
{
    QVariantMap data;
    data.insert(QStringLiteral("ClientId"), clientId);
    data.insert(QStringLiteral("Host"), QStringLiteral("login.microsoftonline.com"));
    data.insert(QStringLiteral("AuthPath"), QStringLiteral("common/oauth2/v2.0/authorize"));
    data.insert(QStringLiteral("TokenPath"), QStringLiteral("common/oauth2/v2.0/token"));
    data.insert(QStringLiteral("RedirectUri"),
                QStringLiteral("https://login.microsoftonline.com/common/oauth2/nativeclient"));
    data.insert(QStringLiteral("ResponseType"), QStringList{QStringLiteral("code")});
    data.insert(QStringLiteral("Scope"), QStringList{QStringLiteral("https://outlook.office.com/EAS.AccessAsUser.All"),
                                                     QStringLiteral("offline_access")});
    return data;
}

// False also when the daemon reports an error or stays silent for 20 s, so a stopped daemon looks
// like a missing identity.
bool SignOnFixture::identityExists(quint32 identityId)
{
    QScopedPointer<SignOn::Identity> identity(SignOn::Identity::existingIdentity(identityId));
    if (!identity)
        return false;
    SignOn::IdentityInfo info;
    return queryInfo(identity.data(), &info);
}

// For an identity made by this fixture the list is the single entry "*". An empty list can also
// mean that the daemon did not answer.
QStringList SignOnFixture::accessControlList(quint32 identityId)
{
    QScopedPointer<SignOn::Identity> identity(SignOn::Identity::existingIdentity(identityId));
    SignOn::IdentityInfo info;
    if (!identity || !queryInfo(identity.data(), &info))
        return QStringList();
    return info.accessControlList();
}

SignOnFixture::StoreWriter::StoreWriter()
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kWriterConnection);
    database.setDatabaseName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/signond/signon.db"));
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. If opening or locking fails, isHeld() is false, so a test should check it first.
    mHeld = database.open() && QSqlQuery(database).exec(QStringLiteral("BEGIN IMMEDIATE"));
}

SignOnFixture::StoreWriter::~StoreWriter()
{
    {
        // The inner block ends the life of this handle before removeDatabase(), which requires
        // that no handle to the connection is left.
        QSqlDatabase database = QSqlDatabase::database(kWriterConnection);
        QSqlQuery(database).exec(QStringLiteral("ROLLBACK"));
        database.close();
    }
    QSqlDatabase::removeDatabase(kWriterConnection);
}

bool SignOnFixture::StoreWriter::isHeld() const
{
    return mHeld;
}

SignOnFixture::StoppedSignOn::StoppedSignOn()
{
    // Any call starts it.
    identityExists(1);
    // The bus knows the process behind the service name. identityExists() has waited for the
    // daemon, so the name normally has an owner by now.
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(
            QStringLiteral("com.google.code.AccountsSSO.SingleSignOn"));
    // The pid is kept only if the signal was delivered, which makes a non-zero mPid the mark of a
    // daemon to be resumed. A stopped process keeps its bus connection and name, so the bus starts
    // no second daemon.
    if (pid.isValid() && pid.value() > 0 && ::kill(pid_t(pid.value()), SIGSTOP) == 0)
        mPid = pid.value();
}

SignOnFixture::StoppedSignOn::~StoppedSignOn()
{
    resume();
}

bool SignOnFixture::StoppedSignOn::isStopped() const
{
    return mPid > 0;
}

void SignOnFixture::StoppedSignOn::resume()
{
    if (mPid > 0)
        ::kill(pid_t(mPid), SIGCONT);
    // Clearing the pid makes a second call, such as the destructor's after an explicit resume(),
    // do nothing.
    mPid = 0;
}

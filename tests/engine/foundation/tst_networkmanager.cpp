/*
 * Runs the engine's network manager against a local HTTP server that refuses each request with a
 * Basic challenge, and checks whether the challenge is answered, with which credentials and how
 * often. The tests of challenges post through the manager, let the server note the Authorization
 * header of what arrives, and compare that list with the expected logins. The others drive online
 * states, sessions and account deletion, and watch which session objects survive and which signals
 * follow. The engine and the server are built anew for each test, while the credentials wait is
 * static and has to be put back.
 */
#include "easaccount.h"
#include "easaccountimpl.h"
#include "enginefixture.h"
#include "networkmanager.h"
#include "protocolutils.h"
#include "requestmanager.h"
#include "signonfixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// QNetworkSession, which several tests below use, is marked deprecated in Qt; without this the
// build output fills with warnings.
QT_WARNING_DISABLE_DEPRECATED

namespace {
// Milliseconds. An upper bound for a single wait, not for a whole test, so a test with several
// waits may take longer.
const int kTimeout = 20000;

// Refuses every request with a Basic challenge and notes what credentials
// came with each.
class ChallengingServer : public QTcpServer
{
    Q_OBJECT
public:
    ChallengingServer()
    {
        // Takes every pending connection in one go, so that none is left over when several came in
        // before the slot ran.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        });
        // No port is given, so the system picks a free one and url() reads it back. A failure to
        // listen shows in init().
        listen(QHostAddress::LocalHost);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/Microsoft-Server-ActiveSync").arg(serverPort())); }

    // The Authorization header of every request, empty where none came.
    QList<QByteArray> authorizations;
    // The answer to this request (counted from 1) waits for release().
    int held = 0;

    // Refuses the held request now. Without a held one it does nothing, and clearing the pointer
    // keeps a second call from answering the same socket twice.
    void release()
    {
        if (mHeld)
            refuse(mHeld);
        mHeld = nullptr;
    }

signals:
    void requestArrived();

private:
    // A request may come in pieces, so this can run several times for one request: the bytes
    // gather per socket until the headers and the announced body are complete. With the blank line
    // at offset 200 and a Content-Length of 4, nothing is noted before 200 + 4 + 4 = 208 bytes are
    // there.
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = mBuffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray authorization;
        int length = 0;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        for (const QByteArray &line : buffer.left(end).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Only the comparison is in lower case. The value is cut from the untouched line,
            // since Base64 depends on case; 14 is the length of the header's name with its colon,
            // as 15 is below.
            if (trimmed.toLower().startsWith("authorization:"))
                authorization = trimmed.mid(14).trimmed();
            if (trimmed.toLower().startsWith("content-length:"))
                length = trimmed.mid(15).trimmed().toInt();
        }
        if (buffer.size() < end + 4 + length)
            return;
        buffer.remove(0, end + 4 + length);
        // Appended before the comparison with held, so the size is this request's number: with
        // held at 2, the first request is refused at once and the second waits. The size is at
        // least 1 here, so a held of 0 holds nothing back.
        authorizations.append(authorization);
        if (authorizations.size() == held)
            mHeld = socket;
        else
            refuse(socket);
        // Comes after the append, so whoever waits for the signal already finds this request in
        // authorizations.
        emit requestArrived();
    }

    void refuse(QTcpSocket *socket)
    {
        // The empty body ends the client's reply at once, and closing the connection makes an
        // answer to the challenge arrive on a new socket with its own buffer.
        socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"eas\"\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket *, QByteArray> mBuffers;
    QTcpSocket *mHeld = nullptr;
};
} // namespace

class tst_NetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void challengesAreAnsweredTwice_data();
    void challengesAreAnsweredTwice();
    void challengeWithoutPasswordIsNotAnswered_data();
    void challengeWithoutPasswordIsNotAnswered();
    void tokenAccountsNeverAnswer();
    void untaggedReplyIsNotAnswered();
    void offlineDropsPairsAndOnlineMakesThem();
    void firstPostWhileOfflineIsSent();
    void sessionStatesAreReported();
    void deletedAccountLosesItsPair();
    void nonAsciiChallengeAnswerMatchesSentCredentials();

private:
    NetworkManager *networkManager() { return RequestManager::instance()->networkManager(); }
    QNetworkReply *post(quint64 accountId, bool tag = true);

    QScopedPointer<EngineFixture> mEngine;
    QScopedPointer<ChallengingServer> mServer;
};

void tst_NetworkManager::init()
{
    mEngine.reset(new EngineFixture);
    mServer.reset(new ChallengingServer);
    QVERIFY(mServer->isListening());
}

// Runs after a failed test as well, so the short wait set by
// challengeWithoutPasswordIsNotAnswered() can't leak into the next test. The engine goes first,
// while the server its requests talk to still exists.
void tst_NetworkManager::cleanup()
{
    mEngine.reset();
    mServer.reset();
    EasAccountImpl::setCredentialsWait(20000);
}

// Returns null when the manager has no pair for the account, as
// offlineDropsPairsAndOnlineMakesThem() shows; otherwise the caller owns the reply. The tag is
// what links the reply to its account when a challenge comes, and passing false leaves it out.
QNetworkReply *tst_NetworkManager::post(quint64 accountId, bool tag)
{
    QNetworkRequest request(mServer->url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/vnd.ms-sync.wbxml"));
    // The length is given because the body ends in a zero byte: measured as a C string it would be
    // 3 bytes, not 4.
    QNetworkReply *reply = networkManager()->post(accountId, request, QByteArray("\x03\x01\x6a\x00", 4));
    if (reply && tag)
        ProtocolUtils::setAccountId(reply, accountId);
    return reply;
}

void tst_NetworkManager::challengesAreAnsweredTwice_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("passwordChanges");

    // The user column holds the login as it is sent: the domain and a backslash go before the
    // name, and an empty domain adds neither.
    QTest::newRow("domain") << QStringLiteral("CORP") << QByteArray("CORP\\jo") << true;
    QTest::newRow("no-domain") << QString() << QByteArray("jo") << true;
    // Qt would not send the failed password again: the second challenge is the last.
    QTest::newRow("same-password") << QStringLiteral("CORP") << QByteArray("CORP\\jo") << false;
}

// Follows one request to its end. The first try carries no credentials and each answered challenge
// adds a try, so a password changed in between gives three entries (none, old, new) and an
// unchanged one gives two (none, old).
void tst_NetworkManager::challengesAreAnsweredTwice()
{
    QFETCH(QString, domain);
    QFETCH(QByteArray, user);
    QFETCH(bool, passwordChanges);

    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("old"));
    QVERIFY(identity);
    const auto id = mEngine->accounts().createAccount(QStringLiteral("tessarileas"), true, {
        {QStringLiteral("CredentialsId"), identity},
        {QStringLiteral("default_credentials_username"), QStringLiteral("jo")},
        {QStringLiteral("connection/domain"), domain},
    });
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    QSignalSpy fetched(account, &EasAccount::credentialsChanged);

    // The user stores a new password while the first answer is on its way.
    mServer->held = passwordChanges ? 2 : 0;
    QScopedPointer<QNetworkReply> reply(post(id));
    QVERIFY(reply);
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    QSignalSpy arrived(mServer.data(), &ChallengingServer::requestArrived);
    if (passwordChanges) {
        // The size is checked before each wait, so requests that arrived earlier count and the
        // wait can't miss its signal. At 2 the server holds the request that carries the old
        // password.
        while (mServer->authorizations.size() < 2)
            QVERIFY(arrived.wait(kTimeout));
        QVERIFY(SignOnFixture::setSecret(identity, QStringLiteral("new")));
        // Makes the account read its credentials again. The new password must be in place before
        // release(), or the second challenge would still find the old one.
        account->onAuthenticationFailedError();
        QVERIFY(fetched.wait(kTimeout));
        QCOMPARE(account->password(), QStringLiteral("new"));
        mServer->release();
    }
    // Taken before the refusals are worked through, so the loop further down sees only fetches
    // that came after this point.
    const int fetchedBefore = fetched.count();
    // Also a check: the test fails if the announced message is never logged.
    QTest::ignoreMessage(QtWarningMsg, "too many failed authentication attempts");
    QVERIFY(finished.wait(kTimeout));

    // Given up: the request fails and the user is asked for new credentials.
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    const QByteArray old = "Basic " + QByteArray(user + ":old").toBase64();
    const QByteArray renewed = "Basic " + QByteArray(user + ":new").toBase64();
    QCOMPARE(mServer->authorizations, passwordChanges ? (QList<QByteArray>{QByteArray(), old, renewed})
                                                      : (QList<QByteArray>{QByteArray(), old}));
    QVERIFY(mEngine->accounts().storedValue(id, QStringLiteral("tessarileas-email"),
                                            QStringLiteral("CredentialsNeedUpdate")).toBool());
    // The challenges after the first fetched the credentials again.
    while (fetched.count() == fetchedBefore)
        QVERIFY(fetched.wait(kTimeout));

    // The next request counts from nothing again.
    mServer->authorizations.clear();
    mServer->held = 0;
    QScopedPointer<QNetworkReply> next(post(id));
    QSignalSpy nextFinished(next.data(), &QNetworkReply::finished);
    QTest::ignoreMessage(QtWarningMsg, "too many failed authentication attempts");
    QVERIFY(nextFinished.wait(kTimeout));
    // One try without credentials and one with the password now stored, which doesn't change
    // again. A count of failures carried over from the first request would leave no second entry.
    QCOMPARE(mServer->authorizations.size(), 2);
    QCOMPARE(mServer->authorizations.at(1), passwordChanges ? renewed : old);
}

void tst_NetworkManager::challengeWithoutPasswordIsNotAnswered_data()
{
    QTest::addColumn<bool>("storeAnswers"); // false: it never answers the start's reads
    QTest::addColumn<bool>("marked");       // the user is asked for credentials

    // The credentials may well be right: they are read again instead.
    QTest::newRow("store-never-answered") << false << false;
    QTest::newRow("store-holds-no-secret") << true << true;
}

// An empty password is never sent: the server counts it as a failed login.
void tst_NetworkManager::challengeWithoutPasswordIsNotAnswered()
{
    QFETCH(bool, storeAnswers);
    QFETCH(bool, marked);

    // Two ways to end up without a password: an identity stored with no secret, or one with a
    // secret whose store is stopped before the engine starts.
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"),
                                                                   storeAnswers ? QString() : QStringLiteral("s3cret"));
    QVERIFY(identity);
    const auto id = mEngine->accounts().createAccount(QStringLiteral("tessarileas"), true, {
        {QStringLiteral("CredentialsId"), identity},
        {QStringLiteral("default_credentials_username"), QStringLiteral("jo")},
    });
    QScopedPointer<SignOnFixture::StoppedSignOn> signOn(storeAnswers ? nullptr : new SignOnFixture::StoppedSignOn);
    QVERIFY(!signOn || signOn->isStopped());
    // The start gives up after three short waits; the read the challenge
    // asks for stays pending. A store that answers is given the whole wait:
    // a busy machine's store may well take longer than the short one.
    EasAccountImpl::setCredentialsWait(storeAnswers ? kTimeout : 300);
    QVERIFY(mEngine->start());
    // Long again before the challenge, so the read it starts is still waiting when isReady() is
    // checked at the end; with 300 it could have given up by then.
    EasAccountImpl::setCredentialsWait(kTimeout);
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    QVERIFY(account->password().isEmpty());

    QScopedPointer<QNetworkReply> reply(post(id));
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("no password to answer the server's challenge for account %1").arg(id)));
    QVERIFY(finished.wait(kTimeout));
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    // A single empty entry means one request went out and no answer followed.
    QCOMPARE(mServer->authorizations, QList<QByteArray>{QByteArray()});
    QCOMPARE(mEngine->accounts().storedValue(id, QStringLiteral("tessarileas-email"),
                                             QStringLiteral("CredentialsNeedUpdate")).toBool(), marked);
    // Unread credentials are read again.
    QCOMPARE(account->isReady(), storeAnswers);
}

// The server offers only Basic, which an account of this provider must not answer: one request
// without credentials, then the error.
void tst_NetworkManager::tokenAccountsNeverAnswer()
{
    const auto id = mEngine->accounts().createAccount(QStringLiteral("tessarileas-oauth"));
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    // Without a token to be had, the fresh fetch it asks for fails.
    QSignalSpy failed(account, &EasAccount::credentialsFailed);

    QScopedPointer<QNetworkReply> reply(post(id));
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    QVERIFY(finished.wait(kTimeout));
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    QCOMPARE(mServer->authorizations, QList<QByteArray>{QByteArray()});
    // The signal may have come before the reply finished, and waiting then would look for a second
    // one; hence the count first.
    QVERIFY(failed.count() == 1 || failed.wait(kTimeout));
}

// The account and its password exist, but the reply has no account id, so the lookup runs with 0,
// finds nothing and the challenge stays unanswered.
void tst_NetworkManager::untaggedReplyIsNotAnswered()
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    const auto id = mEngine->accounts().createAccount(QStringLiteral("tessarileas"), true,
                                                      {{QStringLiteral("CredentialsId"), identity}});
    QVERIFY(mEngine->start());

    QTest::ignoreMessage(QtCriticalMsg, "No account for account id 0");
    QScopedPointer<QNetworkReply> reply(post(id, false));
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    QVERIFY(finished.wait(kTimeout));
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    QCOMPARE(mServer->authorizations.size(), 1);
}

// Follows the pair of account 5 through offline and back. The sessions need only an id, so no
// account is created.
void tst_NetworkManager::offlineDropsPairsAndOnlineMakesThem()
{
    NetworkManager *manager = networkManager();
    manager->setOnlineState(NetworkManager::ForcedOnline);
    QNetworkSession *first = manager->networkSession(5);
    QVERIFY(first);
    QCOMPARE(manager->networkSession(5), first);
    QSignalSpy stateChanged(manager, &NetworkManager::networkStateChanged);
    QSignalSpy relayed(RequestManager::instance(), &RequestManager::networkStateChanged);

    manager->setOnlineState(NetworkManager::ForcedOffline);
    QVERIFY(!manager->isOnline());
    QCOMPARE(stateChanged.count(), 1);
    QCOMPARE(stateChanged.first(), (QVariantList{quint64(5), false}));
    QCOMPARE(relayed.count(), 1);

    // The pair went with the network: nothing can be posted.
    QTest::ignoreMessage(QtCriticalMsg, "Network manager is null for account 5");
    QVERIFY(!post(5));
    // A session is always there to ask.
    QNetworkSession *second = manager->networkSession(5);
    QVERIFY(second);
    QVERIFY(second != first);

    // Gives account 6 a session while offline, so that going online has two accounts to report.
    manager->networkSession(6);
    stateChanged.clear();
    manager->setOnlineState(NetworkManager::ForcedOnline);
    QCOMPARE(stateChanged.count(), 2);
    QCOMPARE(stateChanged.at(0), (QVariantList{quint64(5), true}));
    QCOMPARE(stateChanged.at(1), (QVariantList{quint64(6), true}));
    QScopedPointer<QNetworkReply> reply(post(5));
    QVERIFY(reply);
}

// Unlike account 5 above, account 9 had no pair for the offline state to drop, so its first post
// makes one and reaches the server. No such account exists, so the challenge ends it after one
// request.
void tst_NetworkManager::firstPostWhileOfflineIsSent()
{
    networkManager()->setOnlineState(NetworkManager::ForcedOffline);
    QScopedPointer<QNetworkReply> reply(post(9));
    QVERIFY(reply);
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    QTest::ignoreMessage(QtCriticalMsg, "No account for account id 9");
    QVERIFY(finished.wait(kTimeout));
    QCOMPARE(mServer->authorizations.size(), 1);
}

// Emits the session's own signal by hand, so no real network change is needed. Only Connected
// counts as online; Connecting keeps the session, while Disconnected drops it and the next call
// makes another.
void tst_NetworkManager::sessionStatesAreReported()
{
    NetworkManager *manager = networkManager();
    QNetworkSession *session = manager->networkSession(3);
    QSignalSpy stateChanged(manager, &NetworkManager::networkStateChanged);

    emit session->stateChanged(QNetworkSession::Connecting);
    QCOMPARE(stateChanged.takeFirst(), (QVariantList{quint64(3), false}));
    QCOMPARE(manager->networkSession(3), session);

    emit session->stateChanged(QNetworkSession::Connected);
    QCOMPARE(stateChanged.takeFirst(), (QVariantList{quint64(3), true}));

    emit session->stateChanged(QNetworkSession::Disconnected);
    QCOMPARE(stateChanged.takeFirst(), (QVariantList{quint64(3), false}));
    QVERIFY(manager->networkSession(3) != session);
}

void tst_NetworkManager::deletedAccountLosesItsPair()
{
    NetworkManager *manager = networkManager();
    // A QPointer turns null when its object is destroyed, which is how the last check sees the
    // deletion.
    QPointer<QNetworkSession> session = manager->networkSession(4);
    emit RequestManager::instance()->accountDeleted(4);
    QVERIFY(manager->networkSession(4) != session);
    // The old session is deleted through a deferred event. No event loop runs here, so the event
    // has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!session);
}

// The challenge's answer carries the very bytes the account's own header
// carries (UTF-8): a password with a character outside Latin-1 would else
// reach the server as "?" and be one more failed login.
void tst_NetworkManager::nonAsciiChallengeAnswerMatchesSentCredentials()
{
    // The name stays within Latin-1, but the last two characters of the password lie outside it,
    // so only UTF-8 carries the whole login.
    const QString user = QStringLiteral("j\u00f6rg");
    const QString secret = QStringLiteral("p\u00e4ss\u20ac\u043a");
    const quint32 identity = SignOnFixture::createPasswordIdentity(user, secret);
    QVERIFY(identity);
    const auto id = mEngine->accounts().createAccount(QStringLiteral("tessarileas"), true, {
        {QStringLiteral("CredentialsId"), identity},
        {QStringLiteral("default_credentials_username"), user},
    });
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    QCOMPARE(account->password(), secret);
    const QByteArray expected = "Basic " + QByteArray(user.toUtf8() + ':' + secret.toUtf8()).toBase64();
    QCOMPARE(QByteArray("Basic ") + account->authenticationCookie(), expected);

    QScopedPointer<QNetworkReply> reply(post(id));
    QVERIFY(reply);
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    QVERIFY(finished.wait(kTimeout));
    // Only the first answer matters here, so the number of tries is left open; the check also
    // guards the access to entry 1.
    QVERIFY(mServer->authorizations.size() >= 2);
    QCOMPARE(mServer->authorizations.at(1), expected);
}

QTEST_GUILESS_MAIN(tst_NetworkManager)
#include "tst_networkmanager.moc"

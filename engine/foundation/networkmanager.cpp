#include "networkmanager.h"

#include "connectionaccountconfiguration.h"
#include "debugtools.h"
#include "easaccount.h"
#include "protocolutils.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

QT_WARNING_DISABLE_DEPRECATED

namespace {
// A challenge is answered twice; the third for the same account gives up.
const int kMaxAnsweredChallenges = 2;

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

// A refreshed token is the same user.
QByteArray signedInAs(const EasAccount &account)
{
    return QCryptographicHash::hash(account.useOAuth() ? account.userName().toUtf8() : account.authenticationCookie(),
                                    QCryptographicHash::Sha256);
}
} // namespace

NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent)
{
    const QByteArray forced = qgetenv("EAS_NETWORK_ONLINE");
    if (forced == "1")
        mOnlineState = ForcedOnline;
    else if (forced == "0")
        mOnlineState = ForcedOffline;

    connect(&mConfigurationManager, &QNetworkConfigurationManager::onlineStateChanged,
            this, [this](bool online) {
                if (mOnlineState == OnlineFromSystem)
                    onOnlineStateChanged(online);
            });
}

NetworkManager::OnlineState NetworkManager::onlineState() const
{
    return mOnlineState;
}

void NetworkManager::setOnlineState(OnlineState state)
{
    const bool wasOnline = isOnline();
    mOnlineState = state;
    if (isOnline() != wasOnline)
        onOnlineStateChanged(isOnline());
}

bool NetworkManager::isOnline()
{
    switch (mOnlineState) {
    case ForcedOnline:
    case ForcedOnlineUnconnected: return true;
    case ForcedOffline: return false;
    case OnlineFromSystem: break;
    }
    return mConfigurationManager.isOnline();
}

bool NetworkManager::isConnected(const QNetworkSession *session) const
{
    switch (mOnlineState) {
    case ForcedOnline: return true;
    case ForcedOffline:
    case ForcedOnlineUnconnected: return false;
    case OnlineFromSystem: break;
    }
    return session->state() == QNetworkSession::Connected;
}

QNetworkSession *NetworkManager::createNetworkSession(quint64)
{
    // Never opened: it only follows the device's default network.
    auto *session = new QNetworkSession(mConfigurationManager.defaultConfiguration(), this);
    connect(session, &QNetworkSession::stateChanged,
            this, &NetworkManager::onNetworkStateChanged, Qt::UniqueConnection);
    return session;
}

QNetworkAccessManager *NetworkManager::createAccessManager()
{
    auto *accessManager = new QNetworkAccessManager(this);
    connect(accessManager, &QNetworkAccessManager::authenticationRequired,
            this, &NetworkManager::onAuthenticationRequired, Qt::UniqueConnection);
    return accessManager;
}

NetworkManager::Pair NetworkManager::createNetworkManager(quint64 accountId)
{
    return Pair(createAccessManager(), createNetworkSession(accountId));
}

// A dropped pair is never reused; replies still being delivered keep their
// access manager until the event loop runs.
void NetworkManager::deleteNetworkManager(PairMap::iterator entry, bool remove)
{
    for (QObject *object : {static_cast<QObject *>(entry->first), static_cast<QObject *>(entry->second)}) {
        if (object) {
            QObject::disconnect(object, nullptr, nullptr, nullptr);
            object->deleteLater();
        }
    }
    entry->first = nullptr;
    entry->second = nullptr;
    if (remove)
        mPairs.erase(entry);
}

QNetworkAccessManager *NetworkManager::networkManager(quint64 accountId)
{
    PairMap::iterator entry = mPairs.find(accountId);
    if (entry == mPairs.end())
        return mPairs.insert(accountId, createNetworkManager(accountId))->first;
    if (!isOnline() || (entry->first && entry->second))
        return entry->first;
    deleteNetworkManager(entry, false);
    *entry = createNetworkManager(accountId);
    return entry->first;
}

QNetworkAccessManager *NetworkManager::senderFor(quint64 accountId)
{
    releaseRetired();
    QNetworkAccessManager *accessManager = networkManager(accountId);
    if (!accessManager) {
        qCCritical(easNetwork) << "Network manager is null for account" << accountId;
        return nullptr;
    }
    mFailedAuthentications[accountId] = 0;
    forgetOtherUsersCookies(accountId, accessManager);
    return accessManager;
}

// A session the server opened for one user is not the next one's: the
// account's cookies go once its user name, domain or password changed.
void NetworkManager::forgetOtherUsersCookies(quint64 accountId, QNetworkAccessManager *accessManager)
{
    const EasAccount *account = EasAccount::find(accountId);
    if (!account)
        return;
    const QByteArray user = signedInAs(*account);
    auto known = mSignedInAs.find(accountId);
    if (known == mSignedInAs.end()) {
        mSignedInAs.insert(accountId, user);
        return;
    }
    if (*known == user)
        return;
    qCInfo(easNetwork) << "Credentials of account" << accountId << "changed: its cookies are dropped";
    *known = user;
    accessManager->setCookieJar(new QNetworkCookieJar);
}

QNetworkRequest NetworkManager::withManualCookies(const QNetworkRequest &request) const
{
    QNetworkRequest manual(request);
    manual.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return manual;
}

// An answer that arrives after the credentials changed opened the old
// user's session: its cookies would go out with the new user's requests.
QNetworkReply *NetworkManager::keepCookiesOfSender(quint64 accountId, QNetworkReply *reply)
{
    if (!reply)
        return nullptr;
    const EasAccount *account = EasAccount::find(accountId);
    const QByteArray sender = account ? signedInAs(*account) : QByteArray();
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, accountId, sender]() {
        const QList<QNetworkCookie> cookies
                = qvariant_cast<QList<QNetworkCookie>>(reply->header(QNetworkRequest::SetCookieHeader));
        QNetworkCookieJar *jar = reply->manager() ? reply->manager()->cookieJar() : nullptr;
        if (cookies.isEmpty() || !jar)
            return;
        const EasAccount *account = EasAccount::find(accountId);
        if (account && signedInAs(*account) != sender) {
            qCInfo(easNetwork) << "cookies of an answer to account" << accountId
                               << "sent with its former credentials are not kept";
            return;
        }
        jar->setCookiesFromUrl(cookies, reply->url());
    });
    return reply;
}

QNetworkReply *NetworkManager::post(quint64 accountId, const QNetworkRequest &request, const QByteArray &body)
{
    QNetworkAccessManager *accessManager = senderFor(accountId);
    return accessManager ? keepCookiesOfSender(accountId, accessManager->post(withManualCookies(request), body))
                         : nullptr;
}

QNetworkReply *NetworkManager::post(quint64 accountId, const QNetworkRequest &request, QIODevice *body)
{
    QNetworkAccessManager *accessManager = senderFor(accountId);
    return accessManager ? keepCookiesOfSender(accountId, accessManager->post(withManualCookies(request), body))
                         : nullptr;
}

QNetworkReply *NetworkManager::sendCustomRequest(quint64 accountId, const QNetworkRequest &request,
                                                 const QByteArray &verb, QBuffer *body)
{
    QNetworkAccessManager *accessManager = senderFor(accountId);
    return accessManager
            ? keepCookiesOfSender(accountId, accessManager->sendCustomRequest(withManualCookies(request), verb, body))
            : nullptr;
}

void NetworkManager::dropConnections(quint64 accountId)
{
    releaseRetired();
    PairMap::iterator entry = mPairs.find(accountId);
    if (entry == mPairs.end() || !entry->first)
        return;
    QNetworkAccessManager *accessManager = entry->first;
    const QList<QNetworkReply *> replies = accessManager->findChildren<QNetworkReply *>();
    const bool running = std::any_of(replies.cbegin(), replies.cend(),
                                     [](const QNetworkReply *reply) { return reply->isRunning(); });
    if (!running) {
        accessManager->clearConnectionCache();
        return;
    }
    // Clearing would stall the running reply (a Ping may run for long): it
    // keeps its client to its end, and later requests take a new one.
    qCInfo(easNetwork) << "Connections of account" << accountId << "left to its running replies";
    mRetired.append(accessManager);
    entry->first = createAccessManager();
}

// A client is deleted once its replies are: their owners may still be
// reading them.
void NetworkManager::releaseRetired()
{
    for (auto it = mRetired.begin(); it != mRetired.end();) {
        if (!*it || (*it)->findChildren<QNetworkReply *>().isEmpty()) {
            if (*it)
                (*it)->deleteLater();
            it = mRetired.erase(it);
        } else {
            ++it;
        }
    }
}

QNetworkSession *NetworkManager::networkSession(quint64 accountId)
{
    PairMap::iterator entry = mPairs.find(accountId);
    if (entry != mPairs.end()) {
        if (entry->second)
            return entry->second;
        deleteNetworkManager(entry, true);
    }
    return mPairs.insert(accountId, createNetworkManager(accountId))->second;
}

void NetworkManager::onOnlineStateChanged(bool isOnline)
{
    qCInfo(eas) << this << "Device is online:" << boolText(isOnline);
    onCheckNetworkState();
}

void NetworkManager::onCheckNetworkState()
{
    qCInfo(eas) << this << "Checking connection state";
    // Receivers of the signal may add entries; walk a copy of the ids.
    const QList<quint64> accountIds = mPairs.keys();
    for (const quint64 accountId : accountIds) {
        PairMap::iterator entry = mPairs.find(accountId);
        if (entry == mPairs.end())
            continue;
        if (QNetworkSession *session = entry->second) {
            const bool connected = isConnected(session);
            qCInfo(eas) << this << "Session state for account" << accountId << ", state" << int(session->state())
                        << "session connected:" << boolText(connected);
            if (!connected)
                deleteNetworkManager(entry, false);
        } else {
            qCInfo(eas) << this << "No active network session!";
            deleteNetworkManager(entry, false);
        }
        if (isOnline() && (!entry->first || !entry->second)) {
            *entry = createNetworkManager(accountId);
            qCInfo(eas) << this << "New network manager created for account" << accountId;
        }
        emit networkStateChanged(accountId, isOnline());
    }
}

void NetworkManager::onNetworkStateChanged(QNetworkSession::State state)
{
    qCInfo(eas) << this << "New network session state:" << int(state);
    const QObject *session = sender();
    PairMap::iterator entry = mPairs.begin();
    while (entry != mPairs.end() && entry->second != session)
        ++entry;
    if (entry == mPairs.end())
        return;

    const quint64 accountId = entry.key();
    if (state == QNetworkSession::Invalid || state == QNetworkSession::NotAvailable
            || state == QNetworkSession::Disconnected) {
        qCInfo(eas) << this << "Deleting connection for account:" << accountId;
        deleteNetworkManager(entry, false);
    }
    if (accountId != 0)
        emit networkStateChanged(accountId, state == QNetworkSession::Connected);
}

void NetworkManager::onAccountDeleted(EasAccountId accountId)
{
    PairMap::iterator entry = mPairs.find(accountId);
    if (entry != mPairs.end())
        deleteNetworkManager(entry, true);
    mFailedAuthentications.remove(accountId);
    mSignedInAs.remove(accountId);
}

void NetworkManager::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    const quint64 accountId = ProtocolUtils::accountId(reply);
    qCInfo(eas) << this << "accountId: " << accountId;
    ProtocolUtils::setChallenged(reply);
    EasAccount *account = EasAccount::find(accountId);
    if (!account) {
        qCCritical(eas) << "No account for account id" << accountId;
        return;
    }
    // A token is never answered here: a fresh one is fetched instead.
    if (account->useOAuth()) {
        account->onAuthenticationFailedError();
        return;
    }

    const QString password = account->password();
    // An empty password is no credential: answering with it is a failed
    // login the server counts. Unread credentials are read again, and only
    // the store's word that there are none asks the user for them.
    if (password.isEmpty()) {
        qCWarning(easNetwork) << "no password to answer the server's challenge for account" << accountId;
        if (account->awaitsCredentials())
            account->onAuthenticationFailedError();
        else
            account->credentialsNeedUpdate();
        return;
    }

    // The request carried these very credentials, and the server refused
    // them: another try is one more failed login, which servers count
    // towards locking the account. The request ends with the refusal.
    const QByteArray sent = reply->request().rawHeader(ProtocolUtils::HeaderAuthorization);
    if (!sent.isEmpty() && sent == ProtocolUtils::AuthorizationBasicPrefix + account->authenticationCookie()) {
        qCWarning(easNetwork) << "the server refused the credentials sent";
        account->credentialsNeedUpdate();
        // Perhaps the password changed meanwhile: the next request takes it.
        account->onAuthenticationFailedError();
        return;
    }

    int &failures = mFailedAuthentications[accountId];
    if (failures > 0) {
        // Perhaps the password changed meanwhile: fetch it again for the next try.
        account->onAuthenticationFailedError();
    }
    ++failures;
    // Qt writes Basic and Digest credentials as Latin-1, '?' for what it
    // lacks: handed the bytes of the account's own header as Latin-1
    // characters, it sends them as they are (UTF-8). NTLM and Negotiate
    // encode the text themselves. The challenge's header is not at hand
    // here; only Basic and Digest challenges name a realm.
    const bool ownEncoding = !authenticator->options().contains(QStringLiteral("realm"));
    const QByteArray pair = QByteArray::fromBase64(account->authenticationCookie());
    const int colon = pair.indexOf(':');
    const QString user = ownEncoding ? QString::fromUtf8(pair.left(colon)) : QString::fromLatin1(pair.left(colon));
    const QString secret = ownEncoding ? password : QString::fromLatin1(pair.mid(colon + 1));
    // The authenticator holds what Qt last sent (our answer, or its cache).
    // Qt does not send credentials that just failed once more: answering with
    // them would end the request as if unanswered, so it is the last try.
    const bool repeated = authenticator->user() == user && authenticator->password() == secret;
    if (failures > kMaxAnsweredChallenges || repeated) {
        qCWarning(easNetwork) << "too many failed authentication attempts";
        account->credentialsNeedUpdate();
        return;
    }

    authenticator->setUser(user);
    authenticator->setPassword(secret);
}

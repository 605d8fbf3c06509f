#include "easaccountimpl.h"

#include "accountservices.h"
#include "accountstorageimpl.h"
#include "alwaysonmanager.h"
#include "calendaraccountconfigurationimpl.h"
#include "calendarstorage.h"
#include "connectionaccountconfigurationimpl.h"
#include "contactsaccountconfigurationimpl.h"
#include "contactstorage.h"
#include "debugtools.h"
#include "deviceinformation.h"
#include "easdatabase.h"
#include "emailaccountconfigurationimpl.h"
#include "exchangeactivesyncutils.h"
#include "identityremoval.h"
#include "mailstorage.h"
#include "provisionmanagerimpl.h"
#include "scheduleaccountconfigurationimpl.h"
#include "storagesfactory.h"

#include <Accounts/Account>
#include <Accounts/Manager>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <SignOn/Identity>
#include <tessarilkeyprovider.h>

#include <cstdlib>

namespace {
const QString kFirstSyncCompleted = QStringLiteral("firstSyncCompleted");
const QString kRemoteWipeRequested = QStringLiteral("remote_wipe_requested");
const QString kLastSynchronized = QStringLiteral("lastSynchronized");
const QString kOAuthPrefix = QStringLiteral("auth/oauth2/web_server/");
const QString kDeviceId = QStringLiteral("device_id");
// What the server takes.
const int kMaxDeviceIdLength = 32;
const int kRemoteWipeDelay = 500;
// The credentials store answers in well under a second. A read it never
// answers would hold every request of the daemon: after the third wait the
// account is ready again, still without credentials. Its requests then wait
// for them and read them again (awaitsCredentials()); none goes without.
int gCredentialsWaitMs = 20000;
bool gLocalMailChangesSynced = true;
const int kCredentialsAsks = 3;

QStringList splitList(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char(','));
}
} // namespace

EasAccountImpl::EasAccountImpl(Accounts::Account *account, quint64 id, QObject *parent)
    : EasAccount(id, parent)
    , mAccount(account)
{
    initialize();
}

EasAccountImpl::~EasAccountImpl()
{
    clearSignOnIdentity();
    clearSslCredSignOnIdentity();
}

void EasAccountImpl::setCredentialsWait(int milliseconds)
{
    gCredentialsWaitMs = milliseconds;
}

void EasAccountImpl::initialize()
{
    mCredentialsWait = new QTimer(this);
    mCredentialsWait->setSingleShot(true);
    connect(mCredentialsWait, &QTimer::timeout, this, &EasAccountImpl::onCredentialsWaitExpired);

    mCalendarConfiguration.reset(new CalendarAccountConfigurationImpl(mAccount, id(), this));
    connect(mCalendarConfiguration.data(), &CalendarAccountConfiguration::calendarConfigurationChanged,
            this, &EasAccount::calendarConfigurationChanged);
    mContactsConfiguration.reset(new ContactsAccountConfigurationImpl(mAccount, id(), this));
    connect(mContactsConfiguration.data(), &ContactsAccountConfiguration::contactsConfigurationChanged,
            this, &EasAccount::contactsConfigurationChanged);
    mConnectionConfiguration.reset(new ConnectionAccountConfigurationImpl(mAccount, id(), this));
    connect(mConnectionConfiguration.data(), &ConnectionAccountConfiguration::connectionConfigurationChanged,
            this, &EasAccount::connectionConfigurationChanged);
    mEmailConfiguration.reset(new EmailAccountConfigurationImpl(mAccount, id(), this));
    connect(mEmailConfiguration.data(), &EmailAccountConfiguration::emailConfigurationChanged,
            this, &EasAccountImpl::onEmailConfigurationChanged);
    connect(mEmailConfiguration.data(), &EmailAccountConfiguration::passwordChanged,
            this, &EasAccountImpl::retrieveCredentials);
    mScheduleConfiguration.reset(new ScheduleAccountConfigurationImpl(mAccount, id(), this));
    connect(mScheduleConfiguration.data(), &ScheduleAccountConfiguration::scheduleConfigurationChanged,
            this, &EasAccount::scheduleConfigurationChanged);

    askSyncedExternally();

    chooseDeviceId();
    mCalendarStorage = StoragesFactory::createCalendarStorage(*this, this);
    retrieveCredentials();
    onEmailConfigurationChanged(id());

    if (isRemoteWipeRequested())
        startRemoteWipeTimeout();
}

void EasAccountImpl::onEmailConfigurationChanged(EasAccountId accountId)
{
    if (accountId != id())
        return;
    if (!mEmailConfiguration) {
        qCCritical(eas) << "Email configuration is null";
    } else if (mEmailConfiguration->enabled()) {
        qCInfo(eas) << "email service is enabled in account" << accountId;
        if (!mMailStorage) {
            mMailStorage.reset(StoragesFactory::createMailStorage(this, this));
            if (mMailStorage)
                connect(mMailStorage.data(), &MailStorage::messagesChanged, this, &EasAccountImpl::onLocalMailChanges);
        }
    } else {
        qCInfo(eas) << "email service is disabled in account" << accountId;
        mMailStorage.reset();
    }
    emit emailConfigurationChanged(accountId);
}

void EasAccountImpl::setAlwaysOn(bool on)
{
    EasAccount::setAlwaysOn(on);
    schedulePush();
    saveUnsavedTexts();
    for (const Accounts::Service &service : AccountServices::ofType(mAccount, AccountServices::EmailType)) {
        mAccount->selectService(service);
        if (mAccount->valueAsBool(QStringLiteral("hasPersistentConnection")) != alwaysOn()) {
            mAccount->setValue(QStringLiteral("hasPersistentConnection"), alwaysOn());
            mAccount->syncAndBlock();
            break;
        }
    }
}

// The push scheduler comes with the first push asked of an enabled account,
// and stays.
void EasAccountImpl::schedulePush()
{
    const bool on = alwaysOn() && enabled();
    if (AlwaysOnManager *manager = alwaysOnManager()) {
        manager->setAlwaysOnScheduling(on);
    } else if (on) {
        manager = new AlwaysOnManager(id(), this);
        setAlwaysOnManager(manager);
        manager->setAlwaysOnScheduling(true);
    }
}

// A mail removed on the phone would otherwise stay on the server until the
// next scheduled run: every account has its local mail changes synced soon,
// pushing or not, through the push scheduler's batching.
void EasAccountImpl::setLocalMailChangesSynced(bool on)
{
    gLocalMailChangesSynced = on;
}

void EasAccountImpl::onLocalMailChanges(const QStringList &localFolderIds)
{
    if (!gLocalMailChangesSynced || !enabled())
        return;
    AlwaysOnManager *manager = alwaysOnManager();
    if (!manager) {
        manager = new AlwaysOnManager(id(), this);
        setAlwaysOnManager(manager);
        manager->setAlwaysOnScheduling(alwaysOn());
    }
    manager->onChangesAvailable(localFolderIds);
}

bool EasAccountImpl::enabled() const
{
    mAccount->selectService();
    return mAccount->enabled();
}

QString EasAccountImpl::userName() const
{
    return globalText(QStringLiteral("default_credentials_username"));
}

QString EasAccountImpl::password() const
{
    return mPassword;
}

QString EasAccountImpl::accessToken() const
{
    return mAccessToken;
}

bool EasAccountImpl::useOAuth() const
{
    return getSsoMethod() == QLatin1String("oauth2");
}

QString EasAccountImpl::serverAddress() const
{
    mAccount->selectService();
    mAccount->beginGroup(QStringLiteral("network"));
    QString address;
    if (mAccount->contains(QStringLiteral("server_address")))
        address = mAccount->valueAsString(QStringLiteral("server_address"));
    mAccount->endGroup();
    return address;
}

// Read from the global settings, where the account setup keeps them, rather
// than from whatever service the shared account object last had selected.
bool EasAccountImpl::serverConflictPolicy() const
{
    mAccount->selectService();
    return mAccount->valueAsInt(QStringLiteral("conflict_policy")) == 1;
}

EasAccount::ProtocolVersion EasAccountImpl::preferredProtocolVersion() const
{
    return toProtocolVersion(globalText(QStringLiteral("connection/preferred_protocol_version")).toLatin1());
}

QString EasAccountImpl::sslCertificatePassword() const
{
    return mSslCertificatePassword;
}

QSharedPointer<CalendarAccountConfiguration> EasAccountImpl::calendarConfiguration() const
{
    return mCalendarConfiguration;
}

QSharedPointer<ContactsAccountConfiguration> EasAccountImpl::contactsConfiguration() const
{
    return mContactsConfiguration;
}

QSharedPointer<EmailAccountConfiguration> EasAccountImpl::emailConfiguration() const
{
    return mEmailConfiguration;
}

QSharedPointer<ScheduleAccountConfiguration> EasAccountImpl::scheduleConfiguration() const
{
    return mScheduleConfiguration;
}

QSharedPointer<ConnectionAccountConfiguration> EasAccountImpl::connectionConfiguration() const
{
    return mConnectionConfiguration;
}

QSharedPointer<MailStorage> EasAccountImpl::mailStorage() const
{
    return mMailStorage;
}

QSharedPointer<CalendarStorage> EasAccountImpl::calendarStorage() const
{
    return mCalendarStorage;
}

QSharedPointer<ContactStorage> EasAccountImpl::contactStorage()
{
    if (!mContactStorage)
        mContactStorage = StoragesFactory::createContactStorage(*this, this);
    return mContactStorage;
}

QString EasAccountImpl::deviceId() const
{
    const QString own = globalText(kDeviceId);
    return own.isEmpty() ? DeviceInformation::deviceId() : own;
}

namespace {
// The server knows an account that has talked to it by the device id it
// presented then.
bool inUse(Accounts::Account *account)
{
    account->selectService();
    return !account->valueAsString(QStringLiteral("policyKey")).isEmpty()
            || !account->valueAsString(QStringLiteral("last_known_versions")).isEmpty()
            || account->valueAsBool(kFirstSyncCompleted);
}

QString mailboxOf(Accounts::Account *account)
{
    account->selectService();
    const QString user = account->valueAsString(QStringLiteral("default_credentials_username")).trimmed();
    const QString host = account->valueAsString(QStringLiteral("connection/server_address")).trimmed();
    return user.isEmpty() || host.isEmpty() ? QString() : QString(user + QLatin1Char('@') + host).toCaseFolded();
}
} // namespace

// The server keeps one sync state and one policy key per user and device
// id: a second account of one mailbox under the phone's id would reset the
// first one's. An account in use keeps the id it presented; a new one whose
// mailbox another account of the phone's id already has gets its own.
void EasAccountImpl::chooseDeviceId()
{
    if (!globalText(kDeviceId).isEmpty() || inUse(mAccount))
        return;
    const QString mailbox = mailboxOf(mAccount);
    Accounts::Manager *manager = mAccount->manager();
    if (mailbox.isEmpty() || !manager)
        return;
    bool taken = false;
    for (const Accounts::AccountId otherId : manager->accountList()) {
        if (otherId == mAccount->id())
            continue;
        Accounts::Account *other = manager->account(otherId);
        if (!other || !AccountStorageImpl::isEasProvider(other) || mailboxOf(other) != mailbox)
            continue;
        other->selectService();
        if (!other->valueAsString(kDeviceId).isEmpty())
            continue;
        // Of two new ones, the older keeps the phone's id.
        if (inUse(other) || otherId < mAccount->id()) {
            taken = true;
            break;
        }
    }
    mAccount->selectService();
    if (!taken)
        return;
    const QByteArray digest = QCryptographicHash::hash(
            DeviceInformation::deviceId().toUtf8() + ':' + QByteArray::number(id()), QCryptographicHash::Sha256);
    const QString own = QString::fromLatin1(digest.toHex().toUpper()).left(kMaxDeviceIdLength);
    qCInfo(eas) << "account" << id() << "shares its mailbox with another account: it presents its own device id";
    storeGlobalText(kDeviceId, own);
}

// Made once for the account: a new install, even of the same phone, gets a
// new one.
QString EasAccountImpl::clientIdPrefix()
{
    const QString key = QStringLiteral("client_id_prefix");
    QString prefix = globalText(key);
    if (prefix.isEmpty()) {
        prefix = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'))
                + QLatin1Char('-');
        storeGlobalText(key, prefix);
    }
    return prefix;
}

QString EasAccountImpl::policyKey() const
{
    return globalText(QStringLiteral("policyKey"));
}

void EasAccountImpl::setPolicyKey(const QString &policyKey)
{
    storeGlobalText(QStringLiteral("policyKey"), policyKey);
}

QStringList EasAccountImpl::lastKnownVersions() const
{
    return splitList(globalText(QStringLiteral("last_known_versions")));
}

void EasAccountImpl::setLastKnownVersions(const QStringList &versions)
{
    storeGlobalText(QStringLiteral("last_known_versions"), versions.join(QLatin1Char(',')));
}

QStringList EasAccountImpl::lastKnownSupportedCommands() const
{
    return splitList(globalText(QStringLiteral("last_known_supported_commands")));
}

void EasAccountImpl::setLastKnownSupportedCommands(const QStringList &commands)
{
    storeGlobalText(QStringLiteral("last_known_supported_commands"), commands.join(QLatin1Char(',')));
}

QString EasAccountImpl::globalText(const QString &key) const
{
    const auto unsaved = mUnsavedTexts.constFind(key);
    if (unsaved != mUnsavedTexts.cend())
        return *unsaved;
    mAccount->selectService();
    return mAccount->valueAsString(key);
}

// Saves only a real change, so an unchanged value costs no database write.
// A value the database refuses is kept for the process's life and saved
// again with the next change: a policy key or a ClientId prefix falling
// back would bring a new provisioning or duplicate uploads.
bool EasAccountImpl::storeGlobalText(const QString &key, const QString &text)
{
    saveUnsavedTexts();
    if (globalText(key) == text)
        return !mUnsavedTexts.contains(key);
    // Saved before its own device id, a sign of use would make the account
    // present the phone's id after a restart.
    if (key != kDeviceId && mUnsavedTexts.contains(kDeviceId)) {
        mUnsavedTexts.insert(key, text);
        return false;
    }
    if (!AccountServices::store(mAccount, Accounts::Service(), key, text)) {
        qCWarning(eas) << "the accounts database did not save" << key << "of account" << id()
                       << ": kept in memory, saved again later";
        mUnsavedTexts.insert(key, text);
        return false;
    }
    mUnsavedTexts.remove(key);
    return true;
}

void EasAccountImpl::saveUnsavedTexts()
{
    // The device id first: the other values tell that the account used it.
    const auto deviceId = mUnsavedTexts.find(kDeviceId);
    if (deviceId != mUnsavedTexts.end()) {
        if (!AccountServices::store(mAccount, Accounts::Service(), kDeviceId, *deviceId))
            return;
        mUnsavedTexts.erase(deviceId);
    }
    for (auto it = mUnsavedTexts.begin(); it != mUnsavedTexts.end();) {
        if (!AccountServices::store(mAccount, Accounts::Service(), it.key(), it.value()))
            return;
        qCInfo(eas) << "saved" << it.key() << "of account" << id() << "at last";
        it = mUnsavedTexts.erase(it);
    }
}

// Only the time of the e-mail service is kept, whatever flag is asked for.
QDateTime EasAccountImpl::lastSyncTime(Service) const
{
    const Accounts::Service service = AccountServices::find(mAccount, AccountServices::EmailType);
    if (!service.isValid())
        return QDateTime();
    mAccount->selectService(service);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(mAccount->value(kLastSynchronized).toUInt(), Qt::UTC);
    qCInfo(eas) << "Last synchronized of" << service.displayName() << "is" << time.toLocalTime();
    return time;
}

void EasAccountImpl::setLastSyncTime(Service service, const QDateTime &time)
{
    if (!time.isValid() || !(service & ServiceContacts))
        return;
    const quint32 seconds = quint32(time.toSecsSinceEpoch());
    saveUnsavedTexts();
    for (const Accounts::Service &emailService : AccountServices::ofType(mAccount, AccountServices::EmailType)) {
        qCInfo(eas) << "Update last synchronized" << time.toLocalTime()
                    << "for service" << emailService.displayName();
        mAccount->selectService(emailService);
        if (mAccount->value(kLastSynchronized).toUInt() != seconds) {
            mAccount->setValue(kLastSynchronized, seconds);
            mAccount->syncAndBlock();
            break;
        }
    }
}

bool EasAccountImpl::firstSyncCompleted() const
{
    mAccount->selectService();
    return mAccount->valueAsBool(kFirstSyncCompleted);
}

void EasAccountImpl::setFirstSyncCompleted(bool completed)
{
    saveUnsavedTexts();
    if (firstSyncCompleted() != completed && !mUnsavedTexts.contains(kDeviceId))
        AccountServices::store(mAccount, Accounts::Service(), kFirstSyncCompleted, completed);
    // The services keep their own flag; an enabled one is told even when the
    // account's flag did not change.
    if (mCalendarConfiguration && mCalendarConfiguration->enabled())
        mCalendarConfiguration->setFirstSyncCompleted(completed);
    if (mContactsConfiguration && mContactsConfiguration->enabled())
        mContactsConfiguration->setFirstSyncCompleted(completed);
    if (mEmailConfiguration && mEmailConfiguration->enabled())
        mEmailConfiguration->setFirstSyncCompleted(completed);
}

ProvisionManager *EasAccountImpl::provisionManager()
{
    if (!mProvisionManager)
        mProvisionManager = new ProvisionManagerImpl(this);
    return mProvisionManager;
}

bool EasAccountImpl::isReady() const
{
    return mPendingRequests == 0;
}

bool EasAccountImpl::awaitsCredentials() const
{
    return !mCredentialsAnswered && authenticationCookie().isEmpty();
}

void EasAccountImpl::addPendingRequest()
{
    if (mPendingRequests++ != 0)
        return;
    mCredentialsWait->start(gCredentialsWaitMs);
    emit readyChanged();
}

void EasAccountImpl::removePendingRequest()
{
    if (mPendingRequests <= 0 || --mPendingRequests != 0)
        return;
    mCredentialsWait->stop();
    mCredentialsWaits = 0;
    emit readyChanged();
}

// A reply lost on a busy bus, or a store that hangs, would otherwise keep
// the account, and with it every request of the daemon, waiting for ever.
void EasAccountImpl::onCredentialsWaitExpired()
{
    const bool giveUp = ++mCredentialsWaits >= kCredentialsAsks;
    qCWarning(eas).nospace() << "The credentials store did not answer for account " << id() << " within "
                             << gCredentialsWaitMs << " ms"
                             << (giveUp ? ", the last try: requests wait until a later read answers"
                                        : ": asking again");
    const int unanswered = (mSession ? 1 : 0) + (mSslCertSession ? 1 : 0);
    const bool password = mSession;
    const bool certificate = mSslCertSession;
    // Their late answers reach nobody.
    clearSignOnIdentity();
    clearSslCredSignOnIdentity();
    // Asked again before the old reads are let go: the account stays unready.
    if (!giveUp) {
        if (password)
            retrieveCredentials();
        else if (certificate)
            retrieveSslCertificateCredentials();
        mCredentialsWait->start(gCredentialsWaitMs);
    } else if (password) {
        emit credentialsFailed(id());
    }
    for (int i = 0; i < unanswered; ++i)
        removePendingRequest();
}

// Credentials

quint32 EasAccountImpl::getCredentialsId() const
{
    mAccount->selectService();
    return mAccount->value(QStringLiteral("CredentialsId")).toUInt();
}

quint32 EasAccountImpl::getSslCertificateCredentialsId() const
{
    mAccount->selectService();
    return mAccount->value(QStringLiteral("SslCertCredentialsId")).toUInt();
}

QString EasAccountImpl::getSsoMethod() const
{
    return globalText(QStringLiteral("auth/method"));
}

QString EasAccountImpl::getSsoMechanism() const
{
    return globalText(QStringLiteral("auth/mechanism"));
}

void EasAccountImpl::onAuthenticationFailedError()
{
    retrieveCredentials();
}

void EasAccountImpl::retrieveCredentials()
{
    if (mSession) {
        qCWarning(eas) << "credentials retrieving is in progress for account" << id();
        return;
    }
    // The wiped account's credentials are on their way out.
    if (mWiping) {
        qCWarning(eas) << "credentials are being wiped for account" << id();
        emit credentialsFailed(id());
        return;
    }
    const quint32 credentialsId = getCredentialsId();
    mIdentity = SignOn::Identity::existingIdentity(credentialsId, this);
    if (!mIdentity) {
        qCCritical(eas) << "can't find SignOn::Identity for credentials id=" << credentialsId;
        addPendingRequest();
        QMetaObject::invokeMethod(this, &EasAccountImpl::onCredentialsUnavailable, Qt::QueuedConnection);
        return;
    }
    mSession = mIdentity->createSession(getSsoMethod());
    if (!mSession) {
        qCCritical(eas) << "can't create an AuthSession";
        clearSignOnIdentity();
        addPendingRequest();
        QMetaObject::invokeMethod(this, &EasAccountImpl::onCredentialsUnavailable, Qt::QueuedConnection);
        return;
    }
    connect(mSession.data(), &SignOn::AuthSession::response, this, &EasAccountImpl::onSignOnResponse);
    connect(mSession.data(), &SignOn::AuthSession::error, this, &EasAccountImpl::onSignOnError);

    const SignOn::SessionData data = sessionData();
    mCredentialsAnswered = false;
    addPendingRequest();
    mSession->process(data, getSsoMechanism());

    retrieveSslCertificateCredentials();
}

void EasAccountImpl::retrieveSslCertificateCredentials()
{
    if (mSslCertSession) {
        qCWarning(eas) << "ssl credentials retrieving is in progress for account" << id();
        return;
    }
    const quint32 credentialsId = getSslCertificateCredentialsId();
    if (credentialsId == 0) {
        qCDebug(eas) << "ssl credentials empty, assuming no certificate required for account" << id();
        return;
    }
    if (!mSslCertIdentity)
        mSslCertIdentity = SignOn::Identity::existingIdentity(credentialsId, this);
    if (!mSslCertIdentity) {
        qCCritical(eas) << "can't find SignOn::Identity for ssl credentials id=" << credentialsId;
        return;
    }
    mSslCertSession = mSslCertIdentity->createSession(getSsoMethod());
    if (!mSslCertSession) {
        qCCritical(eas) << "can't create an AuthSession to retrieve SSL certificate credentials";
        clearSslCredSignOnIdentity();
        return;
    }
    connect(mSslCertSession.data(), &SignOn::AuthSession::response,
            this, &EasAccountImpl::onSslCredSignOnResponse);
    connect(mSslCertSession.data(), &SignOn::AuthSession::error,
            this, &EasAccountImpl::onSslCredSignOnError);

    const SignOn::SessionData data = sessionData();
    addPendingRequest();
    mSslCertSession->process(data, getSsoMechanism());
}

SignOn::SessionData EasAccountImpl::sessionData() const
{
    SignOn::SessionData data;
    if (useOAuth())
        addOAuthData(data);
    data.setUiPolicy(SignOn::NoUserInteractionPolicy);
    return data;
}

void EasAccountImpl::addOAuthData(SignOn::SessionData &data) const
{
    QVariantMap entries;
    char *clientId = nullptr;
    if (TessarilKeyProvider_storedKey("tessarileas", "", "client_id", &clientId) == 0) {
        entries.insert(QStringLiteral("ClientId"), QString::fromUtf8(clientId));
        std::free(clientId);
    } else {
        qCCritical(eas) << "failed to retrieve client_id";
    }

    mAccount->selectService();
    for (const char *key : {"Host", "RedirectUri", "AuthPath", "TokenPath"}) {
        const QString name = QLatin1String(key);
        entries.insert(name, mAccount->valueAsString(kOAuthPrefix + name));
    }
    for (const char *key : {"Scope", "ResponseType"}) {
        const QString name = QLatin1String(key);
        entries.insert(name, mAccount->value(kOAuthPrefix + name).toStringList());
    }
    data += SignOn::SessionData(entries);
}

void EasAccountImpl::onSignOnResponse(const SignOn::SessionData &data)
{
    const bool oauth = useOAuth();
    const QString secret = data.getProperty(oauth ? QStringLiteral("AccessToken")
                                                  : QStringLiteral("Secret")).toString();
    clearSignOnIdentity();
    mCredentialsAnswered = true;
    if (secret.isEmpty()) {
        // Empty credentials would only be refused by the server; say so now.
        qCCritical(eas) << "SignOn response without" << (oauth ? "access token" : "secret")
                        << "for account" << id();
        failCredentials();
    } else {
        if (oauth)
            mAccessToken = secret;
        else
            mPassword = secret;
        emit credentialsChanged(id());
    }
    removePendingRequest();
}

void EasAccountImpl::onSignOnError(const SignOn::Error &error)
{
    qCCritical(eas) << "Received a SignOn error: type=" << error.type() << ", message:" << error.message();
    clearSignOnIdentity();
    mCredentialsAnswered = true;
    failCredentials();
    removePendingRequest();
}

void EasAccountImpl::onCredentialsUnavailable()
{
    mCredentialsAnswered = true;
    failCredentials();
    removePendingRequest();
}

// The cached credentials and the cookie stay as they were.
void EasAccountImpl::failCredentials()
{
    if (useOAuth())
        credentialsNeedUpdate();
    emit credentialsFailed(id());
}

void EasAccountImpl::onSslCredSignOnResponse(const SignOn::SessionData &data)
{
    mSslCertificatePassword = data.getProperty(QStringLiteral("Secret")).toString();
    clearSslCredSignOnIdentity();
    emit sslCertificateCredentialsChanged(id());
    removePendingRequest();
}

void EasAccountImpl::onSslCredSignOnError(const SignOn::Error &error)
{
    qCCritical(eas) << "SSL credentials flow received a SignOn error: type=" << error.type()
                    << ", message:" << error.message();
    clearSslCredSignOnIdentity();
    removePendingRequest();
}

namespace {
// Releases an identity and its session from inside their own signals: the
// pointers are cleared at once and nothing of them reaches the account again.
void releaseIdentity(QObject *receiver, SignOn::Identity *&identity, QPointer<SignOn::AuthSession> &session)
{
    if (!identity)
        return;
    if (session) {
        session->disconnect(receiver);
        identity->destroySession(session.data());
        session = nullptr;
    }
    identity->disconnect(receiver);
    identity->deleteLater();
    identity = nullptr;
}
} // namespace

void EasAccountImpl::clearSignOnIdentity()
{
    releaseIdentity(this, mIdentity, mSession);
}

void EasAccountImpl::clearSslCredSignOnIdentity()
{
    releaseIdentity(this, mSslCertIdentity, mSslCertSession);
}

void EasAccountImpl::credentialsNeedUpdate()
{
    saveUnsavedTexts();
    for (const Accounts::Service &service : AccountServices::ofType(mAccount, AccountServices::EmailType)) {
        qWarning() << "tessaril-eas: setting CredentialsNeedUpdate on account:" << mAccount->id();
        mAccount->selectService(service);
        mAccount->setValue(QStringLiteral("CredentialsNeedUpdate"), true);
        mAccount->setValue(QStringLiteral("CredentialsNeedUpdateFrom"), QStringLiteral("tesaril-eas"));
        mAccount->selectService();
        mAccount->syncAndBlock();
    }
}

void EasAccountImpl::credentialsAccepted()
{
    saveUnsavedTexts();
    bool cleared = false;
    for (const Accounts::Service &service : AccountServices::ofType(mAccount, AccountServices::EmailType)) {
        mAccount->selectService(service);
        if (!mAccount->valueAsBool(QStringLiteral("CredentialsNeedUpdate")))
            continue;
        qCInfo(eas) << "credentials of account" << id() << "work again: clearing CredentialsNeedUpdate";
        mAccount->setValue(QStringLiteral("CredentialsNeedUpdate"), false);
        mAccount->remove(QStringLiteral("CredentialsNeedUpdateFrom"));
        cleared = true;
    }
    mAccount->selectService();
    if (cleared)
        mAccount->syncAndBlock();
}

// Remote wipe

bool EasAccountImpl::remoteWipeRequested()
{
    saveUnsavedTexts();
    // Saved first, so that a wipe cut short by a stop runs again at the next start.
    if (!AccountServices::store(mAccount, Accounts::Service(), kRemoteWipeRequested, true))
        return false;
    return startRemoteWipeTimeout();
}

bool EasAccountImpl::wipeOrdered() const
{
    return mWiping || mRemoteWipeTimer || isRemoteWipeRequested();
}

bool EasAccountImpl::isRemoteWipeRequested() const
{
    mAccount->selectService();
    return mAccount->valueAsBool(kRemoteWipeRequested);
}

bool EasAccountImpl::startRemoteWipeTimeout()
{
    if (!mRemoteWipeTimer) {
        mRemoteWipeTimer = new QTimer(this);
        mRemoteWipeTimer->setObjectName(QStringLiteral("remoteWipe"));
        mRemoteWipeTimer->setSingleShot(true);
        mRemoteWipeTimer->setInterval(kRemoteWipeDelay);
        connect(mRemoteWipeTimer.data(), &QTimer::timeout, this, &EasAccountImpl::onRemoteWipeTimeout);
    }
    mRemoteWipeTimer->start();
    return true;
}

void EasAccountImpl::onRemoteWipeTimeout()
{
    // A credentials fetch under way would be cut short by the account's end: let it end.
    if (mSession) {
        mRemoteWipeTimer->start();
        return;
    }
    qCInfo(eas) << "trying to wipe the account" << id();
    // The data goes at once, the credentials as soon as single sign-on lets
    // them.
    if (!removeCertificate({getCredentialsId()})) {
        qCCritical(eas) << "wipe of account" << id() << "postponed to the next start";
        return;
    }
    mRemoteWipeTimer->deleteLater();
    mRemoteWipeTimer = nullptr;
    mWiping = true;
    wipeData();
    IdentityRemoval::instance()->removeNoted();
}

bool EasAccountImpl::removeCertificate(const QList<quint32> &identityIds)
{
    // Noted first, the removal of the identities outlives the account.
    if (!IdentityRemoval::instance()->note(identityIds + QList<quint32>{getSslCertificateCredentialsId()}))
        return false;
    // Only a copy in the service's own folder is the service's to remove: a
    // certificate that could not be copied is named where the user keeps it.
    const QString copy = mConnectionConfiguration->userCertificatePath();
    if (copy.isEmpty() || QFileInfo(copy).absolutePath() != QDir(ExchangeActiveSync::certificatesFolder()).absolutePath())
        return true;
    if (QFile::exists(copy) && !QFile::remove(copy))
        qCCritical(eas) << "can't remove the client certificate of account" << id();
    return true;
}

void EasAccountImpl::wipeData()
{
    // What the attachments folder holds, whatever another app put there,
    // never keeps the account's data on the phone: what stays is logged.
    removeAttachmentsFolder(id());
    if (!EasDatabase::instance()->clearAccount(id())) {
        qCCritical(eas) << "failed to clear data for account" << id();
        return;
    }
    mAccount->remove();
    mAccount->syncAndBlock();
}

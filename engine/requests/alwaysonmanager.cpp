#include "alwaysonmanager.h"

#include "accountdirectory.h"
#include "baseprotocolcommand.h"
#include "calendarstorage.h"
#include "contactstorage.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "networkmanager.h"
#include "pingrequest.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

QT_WARNING_DISABLE_DEPRECATED

namespace {
const int kRePingUnitMs = 1000;
const int kInternalSyncDelayMs = 3000;

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

// Every Ping would show the refused credentials again, and servers lock an
// account after a few failed logins: push waits for new ones, or for a
// synchronisation that gets through.
bool credentialsRefused(int status)
{
    return status == BaseProtocolCommand::NetworkErrorBase + QNetworkReply::AuthenticationRequiredError;
}

// Tells new credentials from refused ones without keeping a secret.
QByteArray credentialsDigest(const EasAccount *account)
{
    return QCryptographicHash::hash(account ? account->authenticationCookie() : QByteArray(),
                                    QCryptographicHash::Sha256);
}
} // namespace

AlwaysOnManager::AlwaysOnManager(quint64 accountId, QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
{
    connectToSignals();
    mRePingTimer.setSingleShot(true);
    mRePingTimer.setInterval(Request::scaled(mTimeoutFactor * kRePingUnitMs));
    connect(&mRePingTimer, &QTimer::timeout, this, &AlwaysOnManager::rePing);
    mInternalSyncTimer.setSingleShot(true);
    mInternalSyncTimer.setInterval(Request::scaled(kInternalSyncDelayMs));
    connect(&mInternalSyncTimer, &QTimer::timeout, this, &AlwaysOnManager::onStartInternalSync);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        mDaemonInterface = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                                     ExchangeActiveSync::EAS_DBUS_PATH_NAME, bus, this);
    } else {
        qCCritical(eas) << "Cannot connect to Dbus";
    }
}

AlwaysOnManager::~AlwaysOnManager() = default;

void AlwaysOnManager::connectToSignals()
{
    AccountDirectory *directory = AccountDirectory::instance();
    connect(directory, &AccountDirectory::syncStarted, this, &AlwaysOnManager::onSyncStarted);
    connect(directory, &AccountDirectory::syncCompleted, this, &AlwaysOnManager::onSyncCompleted);
    connect(directory, &AccountDirectory::serverChangesStored, this, &AlwaysOnManager::onServerChangesStored);
    connect(directory, &AccountDirectory::networkStateChanged, this, &AlwaysOnManager::onNetworkStateChanged);

    EasAccount *account = directory->account(mAccountId);
    if (!account) {
        qCCritical(eas) << "AlwaysOnManager: account object is null:" << mAccountId;
        return;
    }
    connect(account, &EasAccount::emailConfigurationChanged, this, &AlwaysOnManager::onConfigAccountChanged);
    connect(account, &EasAccount::calendarConfigurationChanged, this, &AlwaysOnManager::onConfigAccountChanged);
    connect(account, &EasAccount::contactsConfigurationChanged, this, &AlwaysOnManager::onConfigAccountChanged);
    connect(account, &EasAccount::connectionConfigurationChanged, this, &AlwaysOnManager::onConfigAccountChanged);
    connect(account, &EasAccount::credentialsChanged, this, &AlwaysOnManager::onCredentialsChanged);

    const QSharedPointer<ContactStorage> contacts = account->contactStorage();
    if (!contacts) {
        qCCritical(eas) << "contacts storage is null for account" << mAccountId;
        return;
    }
    connect(contacts.data(), &ContactStorage::changesAvailable, this, &AlwaysOnManager::onChangesAvailable);
    const QSharedPointer<CalendarStorage> calendar = account->calendarStorage();
    if (!calendar) {
        qCCritical(eas) << "No calendar storage for account:" << mAccountId;
        return;
    }
    connect(calendar.data(), &CalendarStorage::changesAvailable, this, &AlwaysOnManager::onChangesAvailable);
}

bool AlwaysOnManager::networkConnected() const
{
    AccountDirectory *directory = AccountDirectory::instance();
    const QNetworkSession *session = directory->networkSession(mAccountId);
    return session && directory->networkManager()->isConnected(session);
}

void AlwaysOnManager::setAlwaysOnScheduling(bool on)
{
    qCInfo(eas) << "start, enabledAlwaysOn:" << boolText(on);
    mNetworkEnabled = networkConnected();
    if (on == mAlwaysOn)
        return;
    mAlwaysOn = on;
    if (on)
        startFullSyncRequest();
    else
        stopPingRequest();
}

bool AlwaysOnManager::alwaysOnScheduling() const
{
    return mAlwaysOn;
}

void AlwaysOnManager::restartPingTimer()
{
    armPing(Request::scaled(mTimeoutFactor * kRePingUnitMs));
}

void AlwaysOnManager::armPing(int interval)
{
    if (!mNetworkEnabled || mSyncInProgress) {
        qCWarning(eas) << "Tried to restart Ping timer, but mNetworkEnabled:" << boolText(mNetworkEnabled)
                       << ", mSyncInProgress:" << boolText(mSyncInProgress);
        return;
    }
    if (!mAlwaysOn) {
        qCInfo(eas) << "Tried Start reping timer, but Always on is disabled";
        return;
    }
    if (!mRefusedCredentials.isEmpty()) {
        qCInfo(eas) << "Tried Start reping timer, but push waits for new credentials";
        return;
    }
    // A configuration notice during a Ping would otherwise cut it short and
    // send another.
    if (mPingRequest && !mPingRequest->isCompleted()) {
        qCInfo(eas) << "Tried Start reping timer, but ping request is running";
        return;
    }
    if (mRePingTimer.isActive()) {
        qCInfo(eas) << "Tried Start reping timer, but timer is active alredy";
        return;
    }
    mRePingTimer.setInterval(interval);
    qCInfo(eas) << "Restart ping timer interval:" << interval;
    mRePingTimer.start();
}

void AlwaysOnManager::rePing()
{
    if (!mNetworkEnabled) {
        qCInfo(eas) << "network is disabled. Ping request is not started";
        return;
    }
    EasAccount *account = EasAccount::find(mAccountId);
    if (!account) {
        qCCritical(eas) << "account object is null:" << mAccountId;
        return;
    }
    // Local changes whose sync could not be asked for go before the Ping.
    if (!mChangedFolderIds.isEmpty() && !mInternalSyncTimer.isActive()) {
        onStartInternalSync();
        return;
    }
    // Nothing else would ask for it: a hierarchy started anew or a failed
    // first synchronisation would leave the stores empty and push off.
    if (!account->firstSyncCompleted()) {
        qCInfo(eas) << "Initial sync is not completed: asking for it before the first Ping";
        startFullSyncRequest();
        return;
    }
    stopPingRequest();
    mPingRequest = new PingRequest(mAccountId, 0, this);
    applyFolderLimit(mPingRequest);
    connect(mPingRequest.data(), &Request::requestCompleted, this, &AlwaysOnManager::onPingRequestCompleted);
    connect(mPingRequest.data(), &PingRequest::pingHeld, this, &AlwaysOnManager::onPingHeld);
    mPingRequest->start();
    qCInfo(eas) << "ping request started";
}

void AlwaysOnManager::stopPingRequest()
{
    if (PingRequest *request = mPingRequest.data()) {
        mPingRequest.clear();
        // Its own cancellation is no outcome to act on: the back-off stays.
        disconnect(request, nullptr, this, nullptr);
        request->cancel();
        request->deleteLater();
    }
    mRePingTimer.stop();
}

// Push comes back after every end but the account's own: at once when the
// server named what to change, which the next Ping takes afresh, after the
// sync it asked for, or after a wait that grows while Pings keep failing.
// An answer that asks for work is no success: the wait stays until that
// work went through.
void AlwaysOnManager::onPingRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    if (!mPingRequest || accountId != mAccountId)
        return;
    const int status = mPingRequest->status();
    qCInfo(eas) << " requestId:" << requestId << "status:" << status;
    keepFolderLimit(mPingRequest);
    const EasAccount *account = EasAccount::find(mAccountId);
    if (!account || !account->enabled() || account->wipeOrdered()) {
        qCInfo(eas) << "account" << mAccountId << "is gone, disabled or being wiped: push ends with it";
        return;
    }
    mHierarchyAnswers = status == 7 ? mHierarchyAnswers + 1 : 0;
    switch (status) {
    case 2: {
        const QMap<QString, QString> localIds = EasDatabase::instance()->serverToLocalFolderIds(mAccountId);
        const QStringList known = folderList();
        QStringList folders;
        QStringList lacking;
        for (const QString &serverId : mPingRequest->responseFolders()) {
            const QString localId = localIds.value(serverId);
            if (!localId.isEmpty())
                folders.append(localId);
            else if (!known.contains(serverId) && !mListedFor.contains(serverId) && !mListingFor.contains(serverId))
                lacking.append(serverId);
        }
        mAwaitingChanges = mPingRequest->answeredEarly();
        if (!lacking.isEmpty()) {
            // The named folders the account has are synced after the list.
            qCInfo(eas) << "the Ping named folders the account lacks:" << lacking << "- asking for the folder list";
            for (const QString &serverId : qAsConst(lacking))
                mListingFor.insert(serverId);
            keepChangedFolders(folders);
            startFoldersSyncRequest();
            break;
        }
        if (folders.isEmpty()) {
            // An empty list would sync the default folders.
            qCWarning(eas) << "the Ping named no folder the account syncs: push waits";
            mAwaitingChanges = false;
            backOffPing();
            break;
        }
        startSyncFoldersRequest(folders);
        break;
    }
    case 7:
        startFoldersSyncRequest();
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        // Its resends are spent; a new Ping reads the heartbeat and the
        // folders again.
        armPing(0);
        break;
    default:
        if (credentialsRefused(status)) {
            waitForNewCredentials();
            break;
        }
        qCInfo(eas) << "Ping failed. mTimeoutFactor:" << mTimeoutFactor;
        backOffPing();
        break;
    }
}

void AlwaysOnManager::onPingHeld()
{
    mTimeoutFactor = 1;
    mHierarchyAnswers = 0;
}

void AlwaysOnManager::waitForNewCredentials()
{
    qCWarning(eas).nospace() << "the server refused the credentials of account " << mAccountId
                             << ": push waits for new ones";
    mRefusedCredentials = credentialsDigest(EasAccount::find(mAccountId));
    mRePingTimer.stop();
}

// Each refusal has the account read its credentials again: only others than
// those refused bring push back, the wait of a failure still in force.
void AlwaysOnManager::onCredentialsChanged(EasAccountId accountId)
{
    if (accountId != mAccountId || mRefusedCredentials.isEmpty())
        return;
    if (credentialsDigest(EasAccount::find(mAccountId)) == mRefusedCredentials) {
        qCInfo(eas) << "account" << mAccountId << "read the credentials the server refused: push still waits";
        return;
    }
    qCInfo(eas) << "account" << mAccountId << "has new credentials: push comes back";
    mRefusedCredentials.clear();
    backOffPing();
}

void AlwaysOnManager::onSyncStarted(EasAccountId accountId, qulonglong requestId)
{
    if (accountId != mAccountId)
        return;
    qCInfo(eas) << "AlwaysOnManager: sync started for account" << accountId << "requestId" << requestId;
    mSyncInProgress = true;
    mChangesStored = false;
    stopPingRequest();
}

void AlwaysOnManager::onSyncCompleted(EasAccountId accountId, qulonglong requestId, int status)
{
    if (accountId != mAccountId)
        return;
    qCInfo(eas) << "AlwaysOnManager: sync completed. accountId" << accountId << "requestId" << requestId
                << "status" << status;
    mSyncInProgress = false;
    const bool awaited = std::exchange(mAwaitingChanges, false);
    // Only a folder list that went through settles what a Ping named: after
    // a failure the next Ping naming them asks again.
    const QSet<QString> listed = std::exchange(mListingFor, {});
    if (status == 0) {
        mListedFor += listed;
        mRefusedCredentials.clear();
        if (awaited && !mChangesStored) {
            qCInfo(eas) << "the synchronisation a Ping answered at once asked for brought nothing: push waits";
            backOffPing();
            return;
        }
        const EasAccount *account = EasAccount::find(mAccountId);
        // A folder list the server asks for again at once found nothing it
        // wanted, and an account not wholly synced has its full sync next:
        // neither ends the wait.
        if (account && account->firstSyncCompleted() && mHierarchyAnswers < 2) {
            mTimeoutFactor = 1;
            restartPingTimer();
        } else {
            backOffPing();
        }
        return;
    }
    if (credentialsRefused(status)) {
        waitForNewCredentials();
        return;
    }
    // A failed synchronisation does not end push.
    qCInfo(eas) << "sync failed. mTimeoutFactor:" << mTimeoutFactor;
    backOffPing();
}

void AlwaysOnManager::onServerChangesStored(EasAccountId accountId)
{
    if (accountId == mAccountId)
        mChangesStored = true;
}

QStringList AlwaysOnManager::folderList() const
{
    QStringList ids;
    for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(mAccountId))
        ids.append(folder.serverId());
    ids.sort();
    return ids;
}

void AlwaysOnManager::keepFolderLimit(const PingRequest *request)
{
    if (!request->foldersLimited())
        return;
    mFolderLimited = true;
    mMaxPingFolders = request->maxFolders();
    mLimitedFolderList = folderList();
}

void AlwaysOnManager::applyFolderLimit(PingRequest *request)
{
    if (!mFolderLimited)
        return;
    if (folderList() != mLimitedFolderList) {
        qCInfo(eas) << "the folder list changed: the server's folder limit for Ping is asked again";
        mFolderLimited = false;
        return;
    }
    request->limitFolders(mMaxPingFolders);
}

void AlwaysOnManager::backOffPing()
{
    restartPingTimer();
    mTimeoutFactor = qMin(mTimeoutFactor * 3, MaxTimeoutFactor);
}

void AlwaysOnManager::onNetworkStateChanged(EasAccountId accountId, bool enabled)
{
    if (accountId != mAccountId)
        return;
    qCInfo(eas) << "network state changed. accountId:" << accountId << "; enabled:" << boolText(enabled);
    if (enabled == mNetworkEnabled)
        return;
    mNetworkEnabled = enabled;
    if (!enabled) {
        stopPingRequest();
    } else if (mChangedFolderIds.isEmpty()) {
        restartPingTimer();
    } else {
        qCInfo(eas) << "we have some local changes to sync";
        mInternalSyncTimer.start();
    }
}

void AlwaysOnManager::onConfigAccountChanged(qulonglong accountId)
{
    if (accountId != mAccountId)
        return;
    qCInfo(eas) << "Account config changed for account:" << accountId;
    // Without a running Ping the next one reads the settings anyway.
    if (mPingRequest && !mPingRequest->isCompleted())
        mPingRequest->followSettings();
}

void AlwaysOnManager::onChangesAvailable(const QStringList &localFolderIds)
{
    qCInfo(eas) << "changes available in folders:" << localFolderIds;
    for (const QString &id : localFolderIds) {
        if (!mChangedFolderIds.contains(id))
            mChangedFolderIds.append(id);
    }
    if (mNetworkEnabled)
        mInternalSyncTimer.start();
}

void AlwaysOnManager::onStartInternalSync()
{
    if (!mNetworkEnabled || mChangedFolderIds.isEmpty())
        return;
    // Kept for the synchronisation that comes with the account's return.
    const EasAccount *account = EasAccount::find(mAccountId);
    if (!account || !account->enabled()) {
        qCInfo(eas) << "account" << mAccountId << "is disabled: its local changes wait";
        return;
    }
    if (!mRefusedCredentials.isEmpty()) {
        qCInfo(eas) << "account" << mAccountId << "waits for new credentials: its local changes wait";
        return;
    }
    stopPingRequest();
    qCInfo(eas) << "starting internal sync for folders:" << mChangedFolderIds;
    const QStringList folders = mChangedFolderIds;
    mChangedFolderIds.clear();
    startSyncFoldersRequest(folders);
}

void AlwaysOnManager::startFullSyncRequest()
{
    if (mDaemonInterface)
        watchCall(mDaemonInterface->sync(mAccountId), "Internal full sync request:");
    else
        qCCritical(eas) << "No D-Bus interface for the full sync of account" << mAccountId;
}

void AlwaysOnManager::startSyncFoldersRequest(const QStringList &folderIds)
{
    if (mDaemonInterface) {
        watchCall(mDaemonInterface->syncFolders(mAccountId, folderIds), "Internal sync folders request", folderIds);
    } else {
        qCCritical(eas) << "No D-Bus interface to sync the folders of account" << mAccountId;
        keepChangedFolders(folderIds);
    }
}

void AlwaysOnManager::startFoldersSyncRequest()
{
    if (mDaemonInterface)
        watchCall(mDaemonInterface->foldersSync(mAccountId), "Internal folders request");
    else
        qCCritical(eas) << "No D-Bus interface for the folder sync of account" << mAccountId;
}

void AlwaysOnManager::keepChangedFolders(const QStringList &folderIds)
{
    // Asked for again with the next try of push, after the wait of a failure.
    QStringList pending = folderIds;
    for (const QString &id : qAsConst(mChangedFolderIds)) {
        if (!pending.contains(id))
            pending.append(id);
    }
    mChangedFolderIds = pending;
}

void AlwaysOnManager::watchCall(const QDBusPendingCall &call, const char *what, const QStringList &changedFolders)
{
    // Not waited for here: the daemon's own service answers, and the manager
    // follows the synchronisation through syncStarted and syncCompleted.
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, what, changedFolders](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                QDBusPendingReply<qulonglong> reply = *finished;
                if (reply.isError()) {
                    qCWarning(eas) << what << "failed:" << reply.error().message();
                    mListingFor.clear();
                    keepChangedFolders(changedFolders);
                    backOffPing();
                    return;
                }
                qCInfo(eas) << what << (reply.count() > 0 ? reply.value() : 0);
            });
}

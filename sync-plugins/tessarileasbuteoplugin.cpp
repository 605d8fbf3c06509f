#include "tessarileasbuteoplugin.h"

#include "easdaemonwatcher.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"

#include <Accounts/Account>
#include <Accounts/Manager>
#include <Accounts/Service>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QScopedPointer>

Q_LOGGING_CATEGORY(lcEas, "buteo.plugin.eas", QtWarningMsg)

namespace {
// The minor code of every failed run, whatever the daemon's status was.
const int kSyncFailedMinorCode = 501;

// How long an aborted run waits for the daemon to end its request: a daemon
// that stopped answering must not keep the run going.
const int kAbortWaitMs = 5000;

// A daemon busy with a long synchronisation still answers pings at once: its
// bus library does, off its main thread. One that does not has stopped.
const int kPingIntervalMs = 30000;
const int kPingReplyMs = 25000;
// A loaded machine delays even a live daemon's answer by some hundred
// milliseconds, whatever the time scale.
const int kPingReplyFloorMs = 2000;

// Under the daemon's own time scale, which tests shorten.
int scaled(int milliseconds)
{
    bool ok = false;
    const double scale = qEnvironmentVariable("EAS_TIME_SCALE").toDouble(&ok);
    return ok && scale > 0 ? qMax(1, int(milliseconds * scale)) : milliseconds;
}
} // namespace

TessarileasButeoPlugin::TessarileasButeoPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                                               Buteo::PluginCbInterface *callbacks, const QString &serviceName)
    : Buteo::ClientPlugin(pluginName, profile, callbacks)
    , mServiceName(serviceName)
    , mConnection(QDBusConnection::sessionBus())
{
    mAbortWait.setSingleShot(true);
    connect(&mAbortWait, &QTimer::timeout, this, &TessarileasButeoPlugin::onAbortWaitExpired);
    mPingWait.setSingleShot(true);
    connect(&mPingWait, &QTimer::timeout, this, &TessarileasButeoPlugin::pingDaemon);
}

TessarileasButeoPlugin::~TessarileasButeoPlugin() = default;

bool TessarileasButeoPlugin::init()
{
    uninit();
    bool ok = false;
    mAccountId = profile().key(QStringLiteral("accountid")).toULongLong(&ok);
    if (!ok)
        mAccountId = 0;
    if (!mConnection.isConnected()) {
        qCWarning(lcEas) << "Cannot connect to Dbus";
        return false;
    }
    mProxy = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                       ExchangeActiveSync::EAS_DBUS_PATH_NAME, mConnection, this);
    connect(mProxy, &EasDBusInterfaceProxy::requestFinished, this, &TessarileasButeoPlugin::syncStatusChanged);
    // A daemon that leaves the bus never ends its requests, and the next one
    // hands out the same ids again.
    mDaemonWatcher = new EasDaemonWatcher(mConnection, this);
    connect(mDaemonWatcher, &EasDaemonWatcher::daemonLost, this, &TessarileasButeoPlugin::onDaemonLost);
    return true;
}

bool TessarileasButeoPlugin::uninit()
{
    delete mDaemonWatcher;
    mDaemonWatcher = nullptr;
    delete mProxy;
    mProxy = nullptr;
    mRequestId = 0;
    mAbortWait.stop();
    stopPinging();
    return true;
}

bool TessarileasButeoPlugin::startSync()
{
    qCDebug(lcEas) << "Start" << mServiceName << "sync for account" << mAccountId;
    if (!mProxy)
        return false;
    // A second request would leave the first one's end unheard.
    if (mRequestId != 0) {
        qCDebug(lcEas) << "A run is already pending, request" << mRequestId;
        return false;
    }
    if (mAccountId == 0 || mAccountId > std::numeric_limits<quint32>::max() || !checkAccount(quint32(mAccountId))) {
        qCDebug(lcEas) << "Account not enabled for" << mServiceName << "sync, aborting";
        return false;
    }
    mScheduledRun = profile().syncType() == Buteo::SyncProfile::ScheduledSync;
    QDBusPendingReply<qulonglong> reply = mProxy->syncService(mAccountId, getService());
    reply.waitForFinished();
    mRequestId = reply.isValid() ? reply.value() : 0;
    mDaemonOwner = reply.reply().service();
    if (mRequestId == 0) {
        qCDebug(lcEas) << "Invalid request id" << reply.error().message();
        return false;
    }
    mPingWait.start(scaled(kPingIntervalMs));
    return true;
}

bool TessarileasButeoPlugin::checkAccount(quint32 accountId) const
{
    Accounts::Manager manager;
    QScopedPointer<Accounts::Account> account(Accounts::Account::fromId(&manager, accountId));
    if (!account)
        return false;
    bool serviceEnabled = true;
    // An account whose provider defines no such service has only its global state.
    const Accounts::Service service = manager.service(accountsServiceName(account->providerName()));
    if (service.isValid()) {
        account->selectService(service);
        serviceEnabled = account->enabled();
    }
    account->selectService();
    return serviceEnabled && account->enabled();
}

QString TessarileasButeoPlugin::accountsServiceName(const QString &provider) const
{
    switch (getService()) {
    case ExchangeActiveSync::EmailService:
        return ExchangeActiveSync::emailServiceName(provider);
    case ExchangeActiveSync::CalendarService:
        return ExchangeActiveSync::calendarServiceName(provider);
    case ExchangeActiveSync::ContactsService:
        return ExchangeActiveSync::contactsServiceName(provider);
    default:
        return QString();
    }
}

void TessarileasButeoPlugin::syncStatusChanged(qulonglong accountId, qulonglong requestId, int status)
{
    if (mRequestId == 0 || accountId != mAccountId || requestId != mRequestId) {
        qCDebug(lcEas) << "SyncStatusChanged event ignored, different account id or request id, current account is"
                       << mAccountId << "and requestId is" << requestId;
        return;
    }
    endRun(status == 0);
}

void TessarileasButeoPlugin::onDaemonLost()
{
    if (mRequestId == 0)
        return;
    // The news of an earlier daemon's leaving can come after the daemon that
    // took this run has answered.
    if (const QDBusConnectionInterface *bus = mConnection.interface()) {
        const QDBusReply<QString> owner = bus->serviceOwner(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
        if (owner.isValid() && owner.value() == mDaemonOwner)
            return;
    }
    qCDebug(lcEas) << "The daemon left the bus during request" << mRequestId;
    endRun(false);
}

bool TessarileasButeoPlugin::daemonOwnerPresent() const
{
    const QDBusConnectionInterface *bus = mConnection.interface();
    if (!bus || mDaemonOwner.isEmpty())
        return false;
    const QDBusReply<bool> registered = bus->isServiceRegistered(mDaemonOwner);
    return registered.isValid() && registered.value();
}

void TessarileasButeoPlugin::pingDaemon()
{
    if (mRequestId == 0)
        return;
    // Answered by the daemon's main thread, not only by its bus thread.
    const QDBusMessage ping = QDBusMessage::createMethodCall(mDaemonOwner, ExchangeActiveSync::EAS_DBUS_PATH_NAME,
                                                             ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                                             QStringLiteral("ping"));
    mPing = new QDBusPendingCallWatcher(mConnection.asyncCall(ping, qMax(scaled(kPingReplyMs), kPingReplyFloorMs)),
                                       this);
    connect(mPing, &QDBusPendingCallWatcher::finished, this, &TessarileasButeoPlugin::onPingAnswered);
}

void TessarileasButeoPlugin::onPingAnswered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    if (call != mPing)
        return;
    mPing = nullptr;
    if (mRequestId == 0)
        return;
    if (call->isError()) {
        qCWarning(lcEas) << "The daemon did not answer during request" << mRequestId << call->error().message();
        // Should it wake up, it does not go on with a run nobody hears.
        if (daemonOwnerPresent())
            cancelAtOwner();
        endRun(false);
        return;
    }
    mPingWait.start(scaled(kPingIntervalMs));
}

void TessarileasButeoPlugin::stopPinging()
{
    mPingWait.stop();
    // Its answer, should one still come, ends nothing.
    delete mPing;
    mPing = nullptr;
}

void TessarileasButeoPlugin::endRun(bool succeeded)
{
    // Cleared first: whoever hears the end may start the next run at once.
    mRequestId = 0;
    mAbortWait.stop();
    stopPinging();
    if (succeeded) {
        updateResults(Buteo::SyncResults(QDateTime::currentDateTime(), Buteo::SyncResults::SyncResultSucceeded, 0));
        Q_EMIT success(getProfileName(), QStringLiteral("Sync completed"));
    } else {
        updateResults(Buteo::SyncResults(QDateTime::currentDateTime(), Buteo::SyncResults::SyncResultFailed,
                                         kSyncFailedMinorCode));
        Q_EMIT error(getProfileName(), QStringLiteral("Sync failed"), kSyncFailedMinorCode);
    }
}

void TessarileasButeoPlugin::updateResults(const Buteo::SyncResults &results)
{
    mResults = results;
    mResults.setScheduled(mScheduledRun);
}

void TessarileasButeoPlugin::abortSync(Sync::SyncStatus status)
{
    qCDebug(lcEas) << "Aborting sync with status" << status;
    if (!mProxy || mRequestId == 0 || mAbortWait.isActive())
        return;
    // A daemon that came after the one that took the request may have given
    // its id to another caller: the cancel goes to the taker alone.
    if (!daemonOwnerPresent()) {
        qCDebug(lcEas) << "The daemon that took request" << mRequestId << "is gone";
        endRun(false);
        return;
    }
    // The daemon ends the cancelled request with a status of its own, which
    // ends the run.
    cancelAtOwner();
    mAbortWait.start(scaled(kAbortWaitMs));
}

void TessarileasButeoPlugin::cancelAtOwner()
{
    // Not waited for: the daemon may have stopped answering.
    EasDBusInterfaceProxy(mDaemonOwner, ExchangeActiveSync::EAS_DBUS_PATH_NAME, mConnection)
            .cancelRequest(mAccountId, mRequestId);
}

void TessarileasButeoPlugin::onAbortWaitExpired()
{
    if (mRequestId == 0)
        return;
    qCWarning(lcEas) << "The daemon did not end the cancelled request" << mRequestId << "in time";
    endRun(false);
}

bool TessarileasButeoPlugin::cleanUp()
{
    return true;
}

Buteo::SyncResults TessarileasButeoPlugin::getSyncResults() const
{
    return mResults;
}

void TessarileasButeoPlugin::connectivityStateChanged(Sync::ConnectivityType type, bool state)
{
    qCDebug(lcEas) << "Connectivity change:" << type << state;
    if (type == Sync::ConnectivityInternet && !state) {
        qCDebug(lcEas) << "We lost connectivity during sync, aborting";
        abortSync(Sync::SyncConnectionError);
    }
}

int TessarileasButeoPlugin::getService() const
{
    return -1;
}

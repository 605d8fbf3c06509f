/*
 * Runs one provisioning check at a time over the session bus and turns the daemon's answer into
 * checkProvisionDone or checkProvisionFailed. The reply to the call made in checkSettings brings
 * only a request id; the result follows as a D-Bus signal and is matched by account and request
 * id. A check ends through end(), which clears the id and moves mAttempt on, so that late replies
 * and results no longer match. The policies and the status of the result stay in members, from
 * which the property getters read.
 */
#include "checkprovision.h"

#include "easdaemonwatcher.h"
#include "easdbusinterfaceproxy.h"
#include "pluginnetwork.h"
#include "tessarileaslogging.h"

#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
// Provisioning may negotiate the version and take two exchanges, each with
// its retries, before the daemon answers.
const int kGuardInterval = 120000;
} // namespace

CheckProvision::CheckProvision(QObject *parent)
    : QObject(parent)
    , mConnection(QDBusConnection::sessionBus())
{
    mGuard.setSingleShot(true);
    connect(&mGuard, &QTimer::timeout, this, &CheckProvision::onGuardTimeout);
    // Registered before the signal is connected: QtDBus has to know how to unpack the map to
    // deliver a signal that carries it.
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("FailedPolicyMap");
    qDBusRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>();
    // Without the bus mProxy stays null, and checkSettings then reports a system error at once.
    if (!mConnection.isConnected()) {
        qCritical() << "Cannot connect to DBus";
        return;
    }
    mProxy = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                       ExchangeActiveSync::EAS_DBUS_PATH_NAME, mConnection, this);
    connect(mProxy, &EasDBusInterfaceProxy::provisionRequestFinished,
            this, &CheckProvision::onProvisionRequestFinished);
    mWatcher = new EasDaemonWatcher(mConnection, this);
    connect(mWatcher, &EasDaemonWatcher::daemonLost, this, &CheckProvision::onDaemonLost);
}

CheckProvision::~CheckProvision() = default;

CheckProvision::ProvisionStatus CheckProvision::provisionStatus() const
{
    return ProvisionStatus(mProvisionStatus);
}

// A policy missing from the map and a value that does not convert both give an invalid QVariant,
// which the getters turn into false or 0. With no entry for key 3, minPasswordLength is 0.
QVariant CheckProvision::policy(int key, int type) const
{
    QVariant value = mFailedPolicies.value(key);
    if (!value.isValid() || !value.convert(type))
        return QVariant();
    return value;
}

bool CheckProvision::devicePassword() const
{
    return policy(1, QMetaType::Bool).toBool();
}

bool CheckProvision::alphanumericDevicePassword() const
{
    return policy(2, QMetaType::Bool).toBool();
}

int CheckProvision::minPasswordLength() const
{
    return policy(3, QMetaType::Int).toInt();
}

int CheckProvision::minPasswordComplexCharacters() const
{
    return policy(4, QMetaType::Int).toInt();
}

int CheckProvision::maxInactivityTimeDeviceLock() const
{
    return policy(5, QMetaType::Int).toInt();
}

void CheckProvision::checkSettings(int accountId)
{
    if (!mProxy) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "called in invalid state";
        emit checkProvisionFailed(CHECKPROVISION_ERROR_SYSTEM);
        return;
    }
    // A new check replaces the running one, which ends without a signal of its own.
    if (mChecking) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "Ongoing request" << mRequestId << "ignored";
        cancelCheck();
    }
    mAccountId = quint64(qint64(accountId));
    mChecking = true;
    // The guard covers the call too: a frozen daemon answers it late or never.
    mGuard.start(PluginNetwork::scaled(kGuardInterval));
    // end() counts up as well: a first check gets 1, cancelling it makes 2, and the next check
    // gets 3, so a reply that carries 1 is known to be late. The account id is captured too,
    // because mAccountId may belong to another check by then.
    const quint64 attempt = ++mAttempt;
    auto *watcher = new QDBusPendingCallWatcher(mProxy->provisionPolicy(mAccountId), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, attempt, accountId = mAccountId](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        QDBusPendingReply<qulonglong> reply = *finished;
        // An error reply reads as 0 here, so a failed call and a reply without an id take the same
        // path below.
        const quint64 requestId = reply.isValid() ? reply.value() : 0;
        if (attempt != mAttempt) {
            // Given up on already: the daemon need not go on with it.
            if (requestId != 0)
                mProxy->cancelRequest(accountId, requestId);
            return;
        }
        if (requestId == 0) {
            // Without an id no result can come: the screen must not wait.
            qCWarning(tessarilEas) << "the daemon took no provisioning:" << reply.error().message();
            fail();
            return;
        }
        mRequestId = requestId;
    });
}

void CheckProvision::onProvisionRequestFinished(qulonglong accountId, qulonglong requestId, int status,
                                                const ExchangeActiveSync::FailedPolicyMap &provisionPolicy,
                                                int policyStatus)
{
    if (accountId != mAccountId) {
        qCDebug(tessarilEas) << Q_FUNC_INFO << "Request with unknown account id" << accountId << "ignored";
        return;
    }
    // mRequestId is 0 once a check has ended, so the result of a cancelled one stops here.
    if (requestId != mRequestId) {
        qCDebug(tessarilEas) << Q_FUNC_INFO << "Unknown request with id" << requestId << "ignored";
        return;
    }
    mFailedPolicies = provisionPolicy;
    // The state is reset before a signal goes out, so a slot may call checkSettings again without
    // cancelling a check that is already over.
    end();
    if (status == 0) {
        mProvisionStatus = policyStatus;
        // The status is stored first, since the properties are read again on this signal.
        emit checkProvisionDone();
    } else if (status == -2) {
        emit checkProvisionFailed(CHECKPROVISION_ERROR_SYSTEM);
    } else if (status == -1) {
        emit checkProvisionFailed(CHECKPROVISION_ERROR_PROTOCOL);
    } else {
        // Only -1 and -2 have an error of their own; another nonzero status, such as 3, counts as
        // a network error.
        emit checkProvisionFailed(CHECKPROVISION_ERROR_NETWORK);
    }
}

void CheckProvision::onDaemonLost()
{
    // Before an id is known, the outcome is left to the pending call's own reply or to the guard.
    if (mRequestId == 0)
        return;
    qCWarning(tessarilEas) << Q_FUNC_INFO << "the daemon left during request" << mRequestId;
    fail();
}

void CheckProvision::onGuardTimeout()
{
    qCWarning(tessarilEas) << "no answer to provisioning request" << mRequestId << "in time, cancelled";
    // Cancelling emits nothing, so the failure is reported separately afterwards.
    cancelCheck();
    emit checkProvisionFailed(CHECKPROVISION_ERROR_SYSTEM);
}

void CheckProvision::end()
{
    mGuard.stop();
    ++mAttempt;
    mRequestId = 0;
    mChecking = false;
}

void CheckProvision::fail()
{
    end();
    emit checkProvisionFailed(CHECKPROVISION_ERROR_SYSTEM);
}

// Does nothing when no check runs. If the id is not known yet, there is nothing to name to the
// daemon; the reply handler in checkSettings then cancels the request when its id arrives.
void CheckProvision::cancelCheck()
{
    if (!mChecking)
        return;
    if (mRequestId != 0 && mProxy)
        mProxy->cancelRequest(mAccountId, mRequestId);
    end();
}

#include "checkprovision.h"

#include "easdaemonwatcher.h"
#include "easdbusinterfaceproxy.h"
#include "tessarileaslogging.h"

#include <QDBusMetaType>
#include <QDBusPendingReply>

CheckProvision::CheckProvision(QObject *parent)
    : QObject(parent)
    , mConnection(QDBusConnection::sessionBus())
{
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("FailedPolicyMap");
    qDBusRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>();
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
    if (mRequestId != 0) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "Ongoing request" << mRequestId << "ignored";
        mProxy->cancelRequest(mAccountId, mRequestId);
        mRequestId = 0;
    }
    mAccountId = quint64(qint64(accountId));
    QDBusPendingReply<qulonglong> reply = mProxy->provisionPolicy(mAccountId);
    reply.waitForFinished();
    mRequestId = reply.isValid() ? reply.value() : 0;
    if (mRequestId == 0) {
        // Without an id no result can come: the screen must not wait.
        qCWarning(tessarilEas) << Q_FUNC_INFO << "the daemon took no provisioning:" << reply.error().message();
        emit checkProvisionFailed(CHECKPROVISION_ERROR_SYSTEM);
    }
}

void CheckProvision::onProvisionRequestFinished(qulonglong accountId, qulonglong requestId, int status,
                                                const ExchangeActiveSync::FailedPolicyMap &provisionPolicy,
                                                int policyStatus)
{
    if (accountId != mAccountId) {
        qCDebug(tessarilEas) << Q_FUNC_INFO << "Request with unknown account id" << accountId << "ignored";
        return;
    }
    if (requestId != mRequestId) {
        qCDebug(tessarilEas) << Q_FUNC_INFO << "Unknown request with id" << requestId << "ignored";
        return;
    }
    mFailedPolicies = provisionPolicy;
    mRequestId = 0;
    if (status == 0) {
        mProvisionStatus = policyStatus;
        emit checkProvisionDone();
    } else if (status == -2) {
        emit checkProvisionFailed(CHECKPROVISION_ERROR_SYSTEM);
    } else if (status == -1) {
        emit checkProvisionFailed(CHECKPROVISION_ERROR_PROTOCOL);
    } else {
        emit checkProvisionFailed(CHECKPROVISION_ERROR_NETWORK);
    }
}

void CheckProvision::onDaemonLost()
{
    if (mRequestId == 0)
        return;
    qCWarning(tessarilEas) << Q_FUNC_INFO << "the daemon left during request" << mRequestId;
    mRequestId = 0;
    emit checkProvisionFailed(CHECKPROVISION_ERROR_SYSTEM);
}

void CheckProvision::cancelCheck()
{
    if (mRequestId == 0 || !mProxy)
        return;
    mProxy->cancelRequest(mAccountId, mRequestId);
    mRequestId = 0;
}

#ifndef CHECKPROVISION_H
#define CHECKPROVISION_H

#include "exchangeactivesync.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

class EasDaemonWatcher;
class EasDBusInterfaceProxy;

// Asks the daemon to provision an account and tells which password and lock
// policies of the server the device does not meet. A check the daemon
// cannot take, loses by leaving the bus, or leaves unanswered for 120 s
// fails with CHECKPROVISION_ERROR_SYSTEM.
class CheckProvision : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ProvisionStatus provisionStatus READ provisionStatus NOTIFY checkProvisionDone)
    Q_PROPERTY(bool devicePassword READ devicePassword NOTIFY checkProvisionDone)
    Q_PROPERTY(bool alphanumericDevicePassword READ alphanumericDevicePassword NOTIFY checkProvisionDone)
    Q_PROPERTY(int minPasswordLength READ minPasswordLength NOTIFY checkProvisionDone)
    Q_PROPERTY(int minPasswordComplexCharacters READ minPasswordComplexCharacters NOTIFY checkProvisionDone)
    Q_PROPERTY(int maxInactivityTimeDeviceLock READ maxInactivityTimeDeviceLock NOTIFY checkProvisionDone)

public:
    enum ProvisionStatus {
        PROVISION_POLICY_NOT_SET = 0,
        PROVISION_POLICY_NOT_REQUIRED = 1,
        PROVISION_POLICY_REQUIRED_NOT_ENABLED = 2,
        PROVISION_POLICY_REQUIRED_SUCCESS = 3,
        PROVISION_POLICY_REQUIRED_FAILED = 4,
        PROVISION_POLICY_REQUIRED_NOT_IMPLEMENTED = 5,
    };
    Q_ENUM(ProvisionStatus)

    enum CheckProvisionError {
        CHECKPROVISION_ERROR_SYSTEM = 0,
        CHECKPROVISION_ERROR_PROTOCOL = 1,
        CHECKPROVISION_ERROR_NETWORK = 2,
    };
    Q_ENUM(CheckProvisionError)

    explicit CheckProvision(QObject *parent = nullptr);
    ~CheckProvision() override;

    ProvisionStatus provisionStatus() const;
    bool devicePassword() const;
    bool alphanumericDevicePassword() const;
    int minPasswordLength() const;
    int minPasswordComplexCharacters() const;
    int maxInactivityTimeDeviceLock() const;

signals:
    void checkProvisionDone();
    void checkProvisionFailed(int error);

private slots:
    void onProvisionRequestFinished(qulonglong accountId, qulonglong requestId, int status,
                                    const ExchangeActiveSync::FailedPolicyMap &provisionPolicy, int policyStatus);

public:
    Q_INVOKABLE void checkSettings(int accountId);
    Q_INVOKABLE void cancelCheck();

private:
    void onDaemonLost();
    void onGuardTimeout();
    // Ends the check, so that a late answer to it is ignored.
    void end();
    void fail();
    QVariant policy(int key, int type) const;

    quint64 mAccountId = 0;
    quint64 mRequestId = 0;
    // Tells a call's late answer from the current one's.
    quint64 mAttempt = 0;
    bool mChecking = false;
    QTimer mGuard;
    QDBusConnection mConnection;
    EasDBusInterfaceProxy *mProxy = nullptr;
    EasDaemonWatcher *mWatcher = nullptr;
    ExchangeActiveSync::FailedPolicyMap mFailedPolicies;
    int mProvisionStatus = PROVISION_POLICY_NOT_SET;
};

#endif // CHECKPROVISION_H

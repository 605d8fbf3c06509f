#ifndef PROVISIONMANAGERIMPL_H
#define PROVISIONMANAGERIMPL_H

#include "provisionmanager.h"

// The policy check against the platform's device lock and the account's sync
// windows. It reports what is not met and enforces nothing.
class ProvisionManagerImpl : public ProvisionManager
{
    Q_OBJECT
public:
    // Failed-policy numbers: the keys of the failed-policy map.
    enum FailedPolicy {
        DevicePasswordEnabled = 1,
        AlphanumericDevicePasswordRequired = 2,
        MinDevicePasswordLength = 3,
        MinDevicePasswordComplexCharacters = 4,
        MaxInactivityTimeDeviceLock = 5,
        AllowBluetooth = 6,
        AllowBrowser = 7,
        AllowCamera = 8,
        AllowConsumerEmail = 9,
        AllowHTMLEmail = 11,
        AllowInternetSharing = 12,
        AllowPOPIMAPEmail = 14,
        AllowRemoteDesktop = 15,
        AllowTextMessaging = 20,
        AllowUnsignedApplications = 21,
        AllowUnsignedInstallationPackages = 22,
        AllowWiFi = 23,
        AttachmentsEnabled = 24,
        RequireDeviceEncryption = 26,
        RequireEncryptedSMIMEMessages = 27,
        RequireManualSyncWhenRoaming = 28,
        RequireSignedSMIMEMessages = 29,
        DevicePasswordExpiration = 31,
        DevicePasswordHistory = 32,
        MaxAttachmentSize = 33,
        MaxCalendarAgeFilter = 34,
        MaxDevicePasswordFailedAttempts = 35,
        MaxEmailAgeFilter = 36,
        MaxEmailBodyTruncationSize = 37,
        MaxEmailHTMLBodyTruncationSize = 38,
        ApplicationList = 42,
    };
    Q_ENUM(FailedPolicy)

    explicit ProvisionManagerImpl(EasAccount *account);

    int verifyPolicy(const EasProvisionDoc &policy, QMap<int, QVariant> &failedPolicies) const override;

private:
    EasAccount *mAccount; // the owner
};

#endif // PROVISIONMANAGERIMPL_H

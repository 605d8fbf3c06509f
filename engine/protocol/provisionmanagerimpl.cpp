/*
 * Compares a server policy document with the device lock settings and the account's sync windows.
 * verifyPolicy() first goes through the policies one by one and records each unmet one, then tests
 * the password group as a whole, and last derives the status from both. Many policies are not
 * compared with the device at all: they count as met only at the value that asks for nothing.
 */
#include "provisionmanagerimpl.h"

#include "calendaraccountconfiguration.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easprovisiondoc.h"
#include "emailaccountconfiguration.h"

#include <devicelock.h>
#include <devicelocksettings.h>

namespace {

// Inactivity time-outs the device lock can be asked for; from 9999 seconds on
// the server means "no time-out".
const unsigned int kLongestInactivityTimeout = 9998;

enum AcknowledgementStatus {
    AllPoliciesApplied = 1,
    SomePoliciesNotApplied = 2,
    CriticalPoliciesNotApplied = 3,
};

} // namespace

ProvisionManagerImpl::ProvisionManagerImpl(EasAccount *account)
    : ProvisionManager(account)
    , mAccount(account)
{
}

// Entries are added and none removed, so the caller should pass an empty map: one left from an
// earlier check would turn a result of 1 into 2.
int ProvisionManagerImpl::verifyPolicy(const EasProvisionDoc &policy, QMap<int, QVariant> &failedPolicies) const
{
    // A policy the device does not meet is reported with the server's value.
    auto fail = [&failedPolicies](FailedPolicy key, const QVariant &value) { failedPolicies.insert(key, value); };
    // The device is not asked: any ban by the server counts as unmet and is stored as false.
    auto requireAllowed = [&fail](bool allowed, FailedPolicy key) {
        if (!allowed)
            fail(key, false);
    };
    // The mirror case: any demand by the server counts as unmet and is stored as true.
    auto requireNotRequired = [&fail](bool required, FailedPolicy key) {
        if (required)
            fail(key, true);
    };

    if (policy.allowBluetooth() != EasProvisionDoc::BluetoothAllowed)
        fail(AllowBluetooth, int(policy.allowBluetooth()));
    requireAllowed(policy.allowBrowser(), AllowBrowser);
    requireAllowed(policy.allowCamera(), AllowCamera);
    requireAllowed(policy.allowConsumerEmail(), AllowConsumerEmail);
    requireAllowed(policy.allowHTMLEmail(), AllowHTMLEmail);
    requireAllowed(policy.allowInternetSharing(), AllowInternetSharing);
    requireAllowed(policy.allowPOPIMAPEmail(), AllowPOPIMAPEmail);
    requireAllowed(policy.allowRemoteDesktop(), AllowRemoteDesktop);
    requireNotRequired(policy.requireEncryptedSMIMEMessages(), RequireEncryptedSMIMEMessages);
    requireNotRequired(policy.requireSignedSMIMEMessages(), RequireSignedSMIMEMessages);
    requireNotRequired(policy.requireDeviceEncryption(), RequireDeviceEncryption);
    requireNotRequired(policy.requireManualSyncWhenRoaming(), RequireManualSyncWhenRoaming);
    requireAllowed(policy.allowTextMessaging(), AllowTextMessaging);
    requireAllowed(policy.allowUnsignedInstallationPackages(), AllowUnsignedInstallationPackages);
    requireAllowed(policy.allowWiFi(), AllowWiFi);
    // Both lists share one number; the approved list wins.
    if (!policy.unapprovedInROMApplicationList().isEmpty())
        fail(ApplicationList, policy.unapprovedInROMApplicationList());
    // insert() replaces the value under an existing key, so this check has to stay after the
    // unapproved list.
    if (!policy.approvedApplicationList().isEmpty())
        fail(ApplicationList, policy.approvedApplicationList());
    requireAllowed(policy.attachmentsEnabled(), AttachmentsEnabled);
    if (policy.maxAttachmentSize() != 0)
        fail(MaxAttachmentSize, policy.maxAttachmentSize());

    // An age filter is met when the account syncs no further back than it.
    int calendarWindow = 0;
    // 0 stands when the account or its configuration is missing; no positive filter is below it,
    // so the filter is met.
    int emailWindow = 0;
    if (mAccount) {
        if (const auto calendar = mAccount->calendarConfiguration())
            calendarWindow = calendar->syncPastTime();
        if (const auto email = mAccount->emailConfiguration())
            emailWindow = email->syncPastTime();
    }
    // A filter of 3 against a window of 5 is unmet and stored as 3; against a window of 2 it is
    // met. Filter 0 sets no limit.
    if (policy.maxCalendarAgeFilter() != 0 && int(policy.maxCalendarAgeFilter()) < calendarWindow)
        fail(MaxCalendarAgeFilter, int(policy.maxCalendarAgeFilter()));
    if (policy.maxEmailAgeFilter() != 0 && int(policy.maxEmailAgeFilter()) < emailWindow)
        fail(MaxEmailAgeFilter, int(policy.maxEmailAgeFilter()));

    // Here -1 is the value that asks for nothing, so 0 is reported as well.
    if (policy.maxEmailBodyTruncationSize() != -1)
        fail(MaxEmailBodyTruncationSize, policy.maxEmailBodyTruncationSize());
    if (policy.maxEmailHTMLBodyTruncationSize() != -1)
        fail(MaxEmailHTMLBodyTruncationSize, policy.maxEmailHTMLBodyTruncationSize());
    requireNotRequired(policy.alphanumericDevicePasswordRequired(), AlphanumericDevicePasswordRequired);
    if (policy.minDevicePasswordComplexCharacters() != 1)
        fail(MinDevicePasswordComplexCharacters, policy.minDevicePasswordComplexCharacters());
    if (policy.devicePasswordExpiration() != 0)
        fail(DevicePasswordExpiration, policy.devicePasswordExpiration());
    if (policy.devicePasswordHistory() != 0)
        fail(DevicePasswordHistory, policy.devicePasswordHistory());

    const PexaDeviceLock::DeviceLock deviceLock(nullptr);
    const PexaDeviceLock::DeviceLockSettings lockSettings(nullptr);

    // Compared with the device: the ban is met as long as sideloading is switched off.
    if (!policy.allowUnsignedApplications() && lockSettings.sideloadingAllowed())
        fail(AllowUnsignedApplications, false);

    int result = 0;
    // With the password not required, length, attempts and time-out go unchecked and cannot lead
    // to status 3.
    if (policy.devicePasswordEnabled()) {
        const int length = int(policy.minDevicePasswordLength());
        const int attempts = int(policy.maxDevicePasswordFailedAttempts());
        const unsigned int timeout = policy.maxInactivityTimeDeviceLock();
        // A device that never locks by itself (negative minutes) meets no time-out.
        const quint32 lockAfter = quint32(lockSettings.automaticLocking()) * 60u;
        // A lock after 5 minutes gives 300: a server time-out of 600 is met, one of 120 is not.
        // With -1 minutes the unsigned product wraps to 4294967236, above all time-outs that get
        // compared.
        const bool timeoutMet = timeout == 0 || timeout > kLongestInactivityTimeout || timeout >= lockAfter;

        const bool lockEnabled = deviceLock.isEnabled();
        if (!(timeoutMet && lockEnabled && length <= lockSettings.currentCodeLength()
              && attempts <= lockSettings.maximumAttempts())) {
            qCWarning(eas) << "some or all critical password policies are not applied";
            if (!lockEnabled)
                fail(DevicePasswordEnabled, true);
            // Reached when any of the four demands failed, so the length may be reported although
            // it did not cause the failure: 6 is listed with a minimum of 5 and a current code of
            // 8 if, say, the lock is off.
            if ((lockSettings.minimumCodeLength() > 0 && length > lockSettings.minimumCodeLength())
                || length > lockSettings.currentCodeLength())
                fail(MinDevicePasswordLength, length);
            if (attempts > lockSettings.maximumAttempts())
                fail(MaxDevicePasswordFailedAttempts, policy.maxDevicePasswordFailedAttempts());
            if (!timeoutMet)
                fail(MaxInactivityTimeDeviceLock, timeout);
            result = CriticalPoliciesNotApplied;
        }
    }
    // Status 3 stands once set; otherwise a single entry in the map is enough for 2.
    if (!result)
        result = failedPolicies.isEmpty() ? AllPoliciesApplied : SomePoliciesNotApplied;

    for (auto it = failedPolicies.cbegin(); it != failedPolicies.cend(); ++it)
        qCDebug(eas) << "Failed policy:" << it.key() << "with value" << it.value();
    return result;
}

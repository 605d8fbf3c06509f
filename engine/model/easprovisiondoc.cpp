/*
 * Resets a policy document and decides whether two documents hold the same policies. Both work on
 * the whole document: the reset replaces every field at once, and the comparison yields true only
 * when no field differs. No policy is weighed against another, so the result says that something
 * changed, not whether the rules became stricter or looser.
 */
#include "easprovisiondoc.h"

// Assigning a fresh document takes the starting values from the member initialisers in the header,
// so a policy added there with an initialiser is reset without a change here.
void EasProvisionDoc::clear()
{
    *this = EasProvisionDoc();
}

// Unlike clear(), this list is kept by hand: a new policy member must be added to it as well, or
// two documents that differ only in that policy would count as equal.
bool EasProvisionDoc::operator==(const EasProvisionDoc &other) const
{
    // The chain stops at the first difference, so the cheap bool and number tests run before the
    // two string lists at the end. An unset value equals only another unset one: BluetoothUnset
    // (-1) differs from BluetoothDisabled (0), although neither allows Bluetooth.
    return mAllowBrowser == other.mAllowBrowser
            && mAllowCamera == other.mAllowCamera
            && mAllowConsumerEmail == other.mAllowConsumerEmail
            && mAllowDesktopSync == other.mAllowDesktopSync
            && mAllowHTMLEmail == other.mAllowHTMLEmail
            && mAllowInternetSharing == other.mAllowInternetSharing
            && mAllowIrDA == other.mAllowIrDA
            && mAllowPOPIMAPEmail == other.mAllowPOPIMAPEmail
            && mAllowRemoteDesktop == other.mAllowRemoteDesktop
            && mAllowSimpleDevicePassword == other.mAllowSimpleDevicePassword
            && mAllowSMIMESoftCerts == other.mAllowSMIMESoftCerts
            && mAllowStorageCard == other.mAllowStorageCard
            && mAllowTextMessaging == other.mAllowTextMessaging
            && mAllowUnsignedApplications == other.mAllowUnsignedApplications
            && mAllowUnsignedInstallationPackages == other.mAllowUnsignedInstallationPackages
            && mAllowWiFi == other.mAllowWiFi
            && mAlphanumericDevicePasswordRequired == other.mAlphanumericDevicePasswordRequired
            && mAttachmentsEnabled == other.mAttachmentsEnabled
            && mDevicePasswordEnabled == other.mDevicePasswordEnabled
            && mPasswordRecoveryEnabled == other.mPasswordRecoveryEnabled
            && mRequireDeviceEncryption == other.mRequireDeviceEncryption
            && mRequireEncryptedSMIMEMessages == other.mRequireEncryptedSMIMEMessages
            && mRequireManualSyncWhenRoaming == other.mRequireManualSyncWhenRoaming
            && mRequireSignedSMIMEMessages == other.mRequireSignedSMIMEMessages
            && mRequireStorageCardEncryption == other.mRequireStorageCardEncryption
            && mAllowBluetooth == other.mAllowBluetooth
            && mDevicePasswordExpiration == other.mDevicePasswordExpiration
            && mDevicePasswordHistory == other.mDevicePasswordHistory
            && mMaxAttachmentSize == other.mMaxAttachmentSize
            && mMaxCalendarAgeFilter == other.mMaxCalendarAgeFilter
            && mMaxDevicePasswordFailedAttempts == other.mMaxDevicePasswordFailedAttempts
            && mMaxEmailAgeFilter == other.mMaxEmailAgeFilter
            && mMaxInactivityTimeDeviceLock == other.mMaxInactivityTimeDeviceLock
            && mMinDevicePasswordComplexCharacters == other.mMinDevicePasswordComplexCharacters
            && mMinDevicePasswordLength == other.mMinDevicePasswordLength
            && mAllowSMIMEEncryptionAlgorithmNegotiation == other.mAllowSMIMEEncryptionAlgorithmNegotiation
            && mMaxEmailBodyTruncationSize == other.mMaxEmailBodyTruncationSize
            && mMaxEmailHTMLBodyTruncationSize == other.mMaxEmailHTMLBodyTruncationSize
            && mRequireEncryptionSMIMEAlgorithm == other.mRequireEncryptionSMIMEAlgorithm
            && mRequireSignedSMIMEAlgorithm == other.mRequireSignedSMIMEAlgorithm
            && mApprovedApplicationList == other.mApprovedApplicationList
            && mUnapprovedInROMApplicationList == other.mUnapprovedInROMApplicationList;
}

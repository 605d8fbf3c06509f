/*
 * Holds the policies of one document as plain values that are set one at a time, then read,
 * compared or reset as a whole. Nothing here enforces a policy or checks one against another; a
 * minimum password length can be stored while passwords are not enabled. The policies with an enum
 * type start at an unset marker, whereas switches start at false and numbers at 0, so for these a
 * policy that was never set looks like one set to that value. The two application lists can be
 * replaced at once or grown entry by entry.
 */
#ifndef EASPROVISIONDOC_H
#define EASPROVISIONDOC_H

#include "airsyncoptions.h"

#include <QStringList>

// One policy document the server sends when it provisions the device. Values
// are stored as sent, without range checks; -1 marks a policy not sent.
class EasProvisionDoc
{
public:
    // Not a yes or no: a test for non-zero would take both -1 (unset) and 1 (hands-free only) for
    // full permission, so compare with the enumerators.
    enum AllowBluetoothValues : int {
        BluetoothUnset = -1,
        BluetoothDisabled = 0,
        BluetoothHandsFreeOnly = 1,
        BluetoothAllowed = 2,
    };

    // The fixed int type lets a number outside the listed ones be cast in and kept, so a switch
    // over this enum needs a default branch.
    enum SMIMEEncryptionAlgorithmNegotiation : int {
        NegotiationUnset = -1,
        NoNegotiation = 0,
        StrongAlgorithmsOnly = 1,
        AnyAlgorithm = 2,
    };

    // The numbers are no scale of strength: Des (1), with its 56-bit key, comes before
    // Rc2With128Bits (2). Picking an algorithm by the larger or smaller number would go wrong.
    enum EncryptionSMIMEAlgorithm : int {
        EncryptionAlgorithmUnset = -1,
        TripleDes = 0,
        Des = 1,
        Rc2With128Bits = 2,
        Rc2With64Bits = 3,
        Rc2With40Bits = 4,
    };

    // Here 0 is a real algorithm, Sha1, so testing the value for zero does not tell whether the
    // policy was set; compare with SignedAlgorithmUnset.
    enum SignedSMIMEAlgorithm : int {
        SignedAlgorithmUnset = -1,
        Sha1 = 0,
        Md5 = 1,
    };

    // The switches below have no third state. false is the strict side of an Allow policy but the
    // lax side of a Require policy, so a blank document reads as "camera not allowed" and, at the
    // same time, "device encryption not required".
    bool allowBrowser() const { return mAllowBrowser; }
    void setAllowBrowser(bool value) { mAllowBrowser = value; }
    bool allowCamera() const { return mAllowCamera; }
    void setAllowCamera(bool value) { mAllowCamera = value; }
    bool allowConsumerEmail() const { return mAllowConsumerEmail; }
    void setAllowConsumerEmail(bool value) { mAllowConsumerEmail = value; }
    bool allowDesktopSync() const { return mAllowDesktopSync; }
    void setAllowDesktopSync(bool value) { mAllowDesktopSync = value; }
    bool allowHTMLEmail() const { return mAllowHTMLEmail; }
    void setAllowHTMLEmail(bool value) { mAllowHTMLEmail = value; }
    bool allowInternetSharing() const { return mAllowInternetSharing; }
    void setAllowInternetSharing(bool value) { mAllowInternetSharing = value; }
    bool allowIrDA() const { return mAllowIrDA; }
    void setAllowIrDA(bool value) { mAllowIrDA = value; }
    bool allowPOPIMAPEmail() const { return mAllowPOPIMAPEmail; }
    void setAllowPOPIMAPEmail(bool value) { mAllowPOPIMAPEmail = value; }
    bool allowRemoteDesktop() const { return mAllowRemoteDesktop; }
    void setAllowRemoteDesktop(bool value) { mAllowRemoteDesktop = value; }
    bool allowSimpleDevicePassword() const { return mAllowSimpleDevicePassword; }
    void setAllowSimpleDevicePassword(bool value) { mAllowSimpleDevicePassword = value; }
    bool allowSMIMESoftCerts() const { return mAllowSMIMESoftCerts; }
    void setAllowSMIMESoftCerts(bool value) { mAllowSMIMESoftCerts = value; }
    bool allowStorageCard() const { return mAllowStorageCard; }
    void setAllowStorageCard(bool value) { mAllowStorageCard = value; }
    bool allowTextMessaging() const { return mAllowTextMessaging; }
    void setAllowTextMessaging(bool value) { mAllowTextMessaging = value; }
    bool allowUnsignedApplications() const { return mAllowUnsignedApplications; }
    void setAllowUnsignedApplications(bool value) { mAllowUnsignedApplications = value; }
    bool allowUnsignedInstallationPackages() const { return mAllowUnsignedInstallationPackages; }
    void setAllowUnsignedInstallationPackages(bool value) { mAllowUnsignedInstallationPackages = value; }
    bool allowWiFi() const { return mAllowWiFi; }
    void setAllowWiFi(bool value) { mAllowWiFi = value; }
    bool alphanumericDevicePasswordRequired() const { return mAlphanumericDevicePasswordRequired; }
    void setAlphanumericDevicePasswordRequired(bool value) { mAlphanumericDevicePasswordRequired = value; }
    bool attachmentsEnabled() const { return mAttachmentsEnabled; }
    void setAttachmentsEnabled(bool value) { mAttachmentsEnabled = value; }
    bool devicePasswordEnabled() const { return mDevicePasswordEnabled; }
    // Independent of the other password policies: turning it off leaves the stored length, history
    // and expiration as they were, so a reader has to check this switch itself.
    void setDevicePasswordEnabled(bool value) { mDevicePasswordEnabled = value; }
    bool passwordRecoveryEnabled() const { return mPasswordRecoveryEnabled; }
    void setPasswordRecoveryEnabled(bool value) { mPasswordRecoveryEnabled = value; }
    bool requireDeviceEncryption() const { return mRequireDeviceEncryption; }
    void setRequireDeviceEncryption(bool value) { mRequireDeviceEncryption = value; }
    bool requireEncryptedSMIMEMessages() const { return mRequireEncryptedSMIMEMessages; }
    void setRequireEncryptedSMIMEMessages(bool value) { mRequireEncryptedSMIMEMessages = value; }
    bool requireManualSyncWhenRoaming() const { return mRequireManualSyncWhenRoaming; }
    void setRequireManualSyncWhenRoaming(bool value) { mRequireManualSyncWhenRoaming = value; }
    bool requireSignedSMIMEMessages() const { return mRequireSignedSMIMEMessages; }
    void setRequireSignedSMIMEMessages(bool value) { mRequireSignedSMIMEMessages = value; }
    bool requireStorageCardEncryption() const { return mRequireStorageCardEncryption; }
    void setRequireStorageCardEncryption(bool value) { mRequireStorageCardEncryption = value; }
    AllowBluetoothValues allowBluetooth() const { return mAllowBluetooth; }
    void setAllowBluetooth(AllowBluetoothValues value) { mAllowBluetooth = value; }
    unsigned int devicePasswordExpiration() const { return mDevicePasswordExpiration; }
    // The unsigned policies have no room for -1: passing it would store 4294967295 with a 32-bit
    // unsigned int.
    void setDevicePasswordExpiration(unsigned int value) { mDevicePasswordExpiration = value; }
    unsigned int devicePasswordHistory() const { return mDevicePasswordHistory; }
    void setDevicePasswordHistory(unsigned int value) { mDevicePasswordHistory = value; }
    unsigned int maxAttachmentSize() const { return mMaxAttachmentSize; }
    void setMaxAttachmentSize(unsigned int value) { mMaxAttachmentSize = value; }
    AirSyncOptions::FilterType maxCalendarAgeFilter() const { return mMaxCalendarAgeFilter; }
    // Uses the same filter type as the sync options, so the limit and a chosen filter can be
    // compared without conversion. FilterUnset stands for no limit given.
    void setMaxCalendarAgeFilter(AirSyncOptions::FilterType value) { mMaxCalendarAgeFilter = value; }
    unsigned int maxDevicePasswordFailedAttempts() const { return mMaxDevicePasswordFailedAttempts; }
    void setMaxDevicePasswordFailedAttempts(unsigned int value) { mMaxDevicePasswordFailedAttempts = value; }
    AirSyncOptions::FilterType maxEmailAgeFilter() const { return mMaxEmailAgeFilter; }
    void setMaxEmailAgeFilter(AirSyncOptions::FilterType value) { mMaxEmailAgeFilter = value; }
    unsigned int maxInactivityTimeDeviceLock() const { return mMaxInactivityTimeDeviceLock; }
    void setMaxInactivityTimeDeviceLock(unsigned int value) { mMaxInactivityTimeDeviceLock = value; }
    unsigned int minDevicePasswordComplexCharacters() const { return mMinDevicePasswordComplexCharacters; }
    void setMinDevicePasswordComplexCharacters(unsigned int value) { mMinDevicePasswordComplexCharacters = value; }
    unsigned int minDevicePasswordLength() const { return mMinDevicePasswordLength; }
    void setMinDevicePasswordLength(unsigned int value) { mMinDevicePasswordLength = value; }
    SMIMEEncryptionAlgorithmNegotiation allowSMIMEEncryptionAlgorithmNegotiation() const { return mAllowSMIMEEncryptionAlgorithmNegotiation; }
    void setAllowSMIMEEncryptionAlgorithmNegotiation(SMIMEEncryptionAlgorithmNegotiation value) { mAllowSMIMEEncryptionAlgorithmNegotiation = value; }
    int maxEmailBodyTruncationSize() const { return mMaxEmailBodyTruncationSize; }
    // Signed, unlike the attachment size, so a negative number is stored unchanged and not turned
    // into a huge size.
    void setMaxEmailBodyTruncationSize(int value) { mMaxEmailBodyTruncationSize = value; }
    int maxEmailHTMLBodyTruncationSize() const { return mMaxEmailHTMLBodyTruncationSize; }
    void setMaxEmailHTMLBodyTruncationSize(int value) { mMaxEmailHTMLBodyTruncationSize = value; }
    EncryptionSMIMEAlgorithm requireEncryptionSMIMEAlgorithm() const { return mRequireEncryptionSMIMEAlgorithm; }
    void setRequireEncryptionSMIMEAlgorithm(EncryptionSMIMEAlgorithm value) { mRequireEncryptionSMIMEAlgorithm = value; }
    SignedSMIMEAlgorithm requireSignedSMIMEAlgorithm() const { return mRequireSignedSMIMEAlgorithm; }
    void setRequireSignedSMIMEAlgorithm(SignedSMIMEAlgorithm value) { mRequireSignedSMIMEAlgorithm = value; }

    // Hash values of the ApprovedApplicationList, in reply order.
    QStringList approvedApplicationList() const { return mApprovedApplicationList; }
    // Drops the hashes collected so far, whereas appendHash() adds to them.
    void setApprovedApplicationList(const QStringList &hashes) { mApprovedApplicationList = hashes; }
    // Does not look for duplicates: the same hash appended twice is stored twice, and the document
    // then differs from one that has it once.
    void appendHash(const QString &hash) { mApprovedApplicationList.append(hash); }
    // ApplicationName values of the UnapprovedInROMApplicationList, in reply order.
    QStringList unapprovedInROMApplicationList() const { return mUnapprovedInROMApplicationList; }
    void setUnapprovedInROMApplicationList(const QStringList &names) { mUnapprovedInROMApplicationList = names; }
    // Adds to whatever is there, so a document reused for another reply must be cleared first, or
    // the old names stay in front of the new ones.
    void appendAppName(const QString &name) { mUnapprovedInROMApplicationList.append(name); }

    // Empties both application lists as well as putting each policy back to its starting value.
    void clear();

    // Lists compare in order: the same hashes in another order differ.
    bool operator==(const EasProvisionDoc &other) const;
    // Defined through operator==, so the two cannot disagree and only that one needs care when a
    // policy is added.
    bool operator!=(const EasProvisionDoc &other) const { return !(*this == other); }

private:
    // Each member has its initialiser here because clear() and a new document both depend on it; a
    // bool or number without one would hold an indeterminate value.
    bool mAllowBrowser = false;
    bool mAllowCamera = false;
    bool mAllowConsumerEmail = false;
    bool mAllowDesktopSync = false;
    bool mAllowHTMLEmail = false;
    bool mAllowInternetSharing = false;
    bool mAllowIrDA = false;
    bool mAllowPOPIMAPEmail = false;
    bool mAllowRemoteDesktop = false;
    bool mAllowSimpleDevicePassword = false;
    bool mAllowSMIMESoftCerts = false;
    bool mAllowStorageCard = false;
    bool mAllowTextMessaging = false;
    bool mAllowUnsignedApplications = false;
    bool mAllowUnsignedInstallationPackages = false;
    bool mAllowWiFi = false;
    bool mAlphanumericDevicePasswordRequired = false;
    bool mAttachmentsEnabled = false;
    bool mDevicePasswordEnabled = false;
    bool mPasswordRecoveryEnabled = false;
    bool mRequireDeviceEncryption = false;
    bool mRequireEncryptedSMIMEMessages = false;
    bool mRequireManualSyncWhenRoaming = false;
    bool mRequireSignedSMIMEMessages = false;
    bool mRequireStorageCardEncryption = false;
    // The enum policies start at their Unset marker, so a reader can tell "not set" from the real
    // value 0.
    AllowBluetoothValues mAllowBluetooth = BluetoothUnset;
    // 0 is the starting value and may also have been set, so it does not prove that the policy was
    // given.
    unsigned int mDevicePasswordExpiration = 0;
    unsigned int mDevicePasswordHistory = 0;
    unsigned int mMaxAttachmentSize = 0;
    AirSyncOptions::FilterType mMaxCalendarAgeFilter = AirSyncOptions::FilterUnset;
    unsigned int mMaxDevicePasswordFailedAttempts = 0;
    AirSyncOptions::FilterType mMaxEmailAgeFilter = AirSyncOptions::FilterUnset;
    unsigned int mMaxInactivityTimeDeviceLock = 0;
    unsigned int mMinDevicePasswordComplexCharacters = 0;
    unsigned int mMinDevicePasswordLength = 0;
    SMIMEEncryptionAlgorithmNegotiation mAllowSMIMEEncryptionAlgorithmNegotiation = NegotiationUnset;
    // Starts at 0, not at -1, so an untouched size cannot be told from one set to 0.
    int mMaxEmailBodyTruncationSize = 0;
    int mMaxEmailHTMLBodyTruncationSize = 0;
    EncryptionSMIMEAlgorithm mRequireEncryptionSMIMEAlgorithm = EncryptionAlgorithmUnset;
    SignedSMIMEAlgorithm mRequireSignedSMIMEAlgorithm = SignedAlgorithmUnset;
    // Starts empty, and an empty list looks the same whether no list was set or one without
    // entries was; there is no separate flag for it.
    QStringList mApprovedApplicationList;
    QStringList mUnapprovedInROMApplicationList;
};

#endif // EASPROVISIONDOC_H

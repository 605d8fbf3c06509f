/*
 * Turns a Provision reply into its statuses, its list of policies and a remote-wipe flag. While
 * the base class walks through the elements, onContent() writes policy texts into mCurrentDocument
 * through the table in policyFields(). Closing Data hands the document to mCurrentPolicy, and
 * closing Policy appends that to mPolicyList, so a policy is listed only once it is complete.
 * mPosition tells a policy's Status from the one of the whole reply and shows, at ProvisionEnded,
 * that the reply has closed. Text that does not convert is logged and the parse goes on.
 */
#include "provisionresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

#include <QHash>

namespace {

// One policy of the document: how its text is read and stored.
struct PolicyField {
    bool (*store)(EasProvisionDoc &, const QString &); // false when the text does not convert
    const char *warning;
};

// A boolean policy arrives as a number; anything above 0 is true.
template<void (EasProvisionDoc::*set)(bool)>
bool storeBool(EasProvisionDoc &doc, const QString &text)
{
    // 0 gives false, 1 and 2 give true. On text that does not convert the setter is not called, so
    // the document keeps the value it had; the other store functions do the same.
    int value = 0;
    if (!ParserBase::stringToInt(text, value, 10))
        return false;
    (doc.*set)(value > 0);
    return true;
}

template<void (EasProvisionDoc::*set)(unsigned int)>
bool storeUint(EasProvisionDoc &doc, const QString &text)
{
    unsigned int value = 0;
    if (!ParserBase::stringToUint(text, value, 10))
        return false;
    (doc.*set)(value);
    return true;
}

// Signed, so that -1 can come through: ProvisionManagerImpl::verifyPolicy() takes it as no limit
// for the two truncation sizes.
template<void (EasProvisionDoc::*set)(int)>
bool storeInt(EasProvisionDoc &doc, const QString &text)
{
    int value = 0;
    if (!ParserBase::stringToInt(text, value, 10))
        return false;
    (doc.*set)(value);
    return true;
}

// Enumerated policies keep the number received, in range or not.
template<typename Enum, void (EasProvisionDoc::*set)(Enum)>
bool storeEnum(EasProvisionDoc &doc, const QString &text)
{
    unsigned int value = 0;
    if (!ParserBase::stringToUint(text, value, 10))
        return false;
    (doc.*set)(Enum(int(value)));
    return true;
}

// These texts only word the log; which conversion runs is set by the store function beside them.
const char kNotBool[] = "Cannot convert to bool: ";
const char kNotInt[] = "Cannot convert to int: ";
const char kNotUint[] = "Cannot convert to uint:";

using D = EasProvisionDoc;

// Built on the first call and shared by every parser. To support another policy, add a row:
// onContent() finds it by the combined page and token code and calls the store function, in which
// the setter is fixed as a template argument. A policy without a row is reported as unexpected
// content.
const QHash<quint32, PolicyField> &policyFields()
{
    static const QHash<quint32, PolicyField> fields = {
        {EasTag::ProvisionDevicePasswordEnabled, {storeBool<&D::setDevicePasswordEnabled>, kNotInt}},
        {EasTag::ProvisionAlphanumericDevicePasswordRequired, {storeBool<&D::setAlphanumericDevicePasswordRequired>, kNotBool}},
        {EasTag::ProvisionRequireStorageCardEncryption, {storeBool<&D::setRequireStorageCardEncryption>, kNotBool}},
        {EasTag::ProvisionPasswordRecoveryEnabled, {storeBool<&D::setPasswordRecoveryEnabled>, kNotBool}},
        {EasTag::ProvisionAttachmentsEnabled, {storeBool<&D::setAttachmentsEnabled>, kNotBool}},
        {EasTag::ProvisionMinDevicePasswordLength, {storeUint<&D::setMinDevicePasswordLength>, kNotUint}},
        {EasTag::ProvisionMaxInactivityTimeDeviceLock, {storeUint<&D::setMaxInactivityTimeDeviceLock>, kNotUint}},
        {EasTag::ProvisionMaxDevicePasswordFailedAttempts, {storeUint<&D::setMaxDevicePasswordFailedAttempts>, kNotUint}},
        {EasTag::ProvisionMaxAttachmentSize, {storeUint<&D::setMaxAttachmentSize>, kNotUint}},
        {EasTag::ProvisionAllowSimpleDevicePassword, {storeBool<&D::setAllowSimpleDevicePassword>, kNotBool}},
        {EasTag::ProvisionDevicePasswordExpiration, {storeUint<&D::setDevicePasswordExpiration>, kNotUint}},
        {EasTag::ProvisionDevicePasswordHistory, {storeUint<&D::setDevicePasswordHistory>, kNotUint}},
        {EasTag::ProvisionAllowStorageCard, {storeBool<&D::setAllowStorageCard>, kNotBool}},
        {EasTag::ProvisionAllowCamera, {storeBool<&D::setAllowCamera>, kNotBool}},
        {EasTag::ProvisionRequireDeviceEncryption, {storeBool<&D::setRequireDeviceEncryption>, kNotBool}},
        {EasTag::ProvisionAllowUnsignedApplications, {storeBool<&D::setAllowUnsignedApplications>, kNotBool}},
        {EasTag::ProvisionAllowUnsignedInstallationPackages, {storeBool<&D::setAllowUnsignedInstallationPackages>, kNotBool}},
        {EasTag::ProvisionMinDevicePasswordComplexCharacters, {storeUint<&D::setMinDevicePasswordComplexCharacters>, kNotUint}},
        {EasTag::ProvisionAllowWiFi, {storeBool<&D::setAllowWiFi>, kNotBool}},
        {EasTag::ProvisionAllowTextMessaging, {storeBool<&D::setAllowTextMessaging>, kNotBool}},
        {EasTag::ProvisionAllowPOPIMAPEmail, {storeBool<&D::setAllowPOPIMAPEmail>, kNotBool}},
        {EasTag::ProvisionAllowBluetooth, {storeEnum<D::AllowBluetoothValues, &D::setAllowBluetooth>, "Cannot convert to uint: "}},
        {EasTag::ProvisionAllowIrDA, {storeBool<&D::setAllowIrDA>, kNotBool}},
        {EasTag::ProvisionRequireManualSyncWhenRoaming, {storeBool<&D::setRequireManualSyncWhenRoaming>, kNotBool}},
        {EasTag::ProvisionAllowDesktopSync, {storeBool<&D::setAllowDesktopSync>, kNotBool}},
        {EasTag::ProvisionMaxCalendarAgeFilter, {storeEnum<AirSyncOptions::FilterType, &D::setMaxCalendarAgeFilter>, kNotUint}},
        {EasTag::ProvisionAllowHTMLEmail, {storeBool<&D::setAllowHTMLEmail>, kNotBool}},
        {EasTag::ProvisionMaxEmailAgeFilter, {storeEnum<AirSyncOptions::FilterType, &D::setMaxEmailAgeFilter>, kNotUint}},
        {EasTag::ProvisionMaxEmailBodyTruncationSize, {storeInt<&D::setMaxEmailBodyTruncationSize>, kNotUint}},
        {EasTag::ProvisionMaxEmailHTMLBodyTruncationSize, {storeInt<&D::setMaxEmailHTMLBodyTruncationSize>, kNotUint}},
        {EasTag::ProvisionRequireSignedSMIMEMessages, {storeBool<&D::setRequireSignedSMIMEMessages>, kNotBool}},
        {EasTag::ProvisionRequireEncryptedSMIMEMessages, {storeBool<&D::setRequireEncryptedSMIMEMessages>, kNotBool}},
        {EasTag::ProvisionRequireSignedSMIMEAlgorithm, {storeEnum<D::SignedSMIMEAlgorithm, &D::setRequireSignedSMIMEAlgorithm>, kNotBool}},
        {EasTag::ProvisionRequireEncryptionSMIMEAlgorithm, {storeEnum<D::EncryptionSMIMEAlgorithm, &D::setRequireEncryptionSMIMEAlgorithm>, kNotBool}},
        {EasTag::ProvisionAllowSMIMEEncryptionAlgorithmNegotiation, {storeEnum<D::SMIMEEncryptionAlgorithmNegotiation, &D::setAllowSMIMEEncryptionAlgorithmNegotiation>, kNotInt}},
        {EasTag::ProvisionAllowSMIMESoftCerts, {storeBool<&D::setAllowSMIMESoftCerts>, kNotBool}},
        {EasTag::ProvisionAllowBrowser, {storeBool<&D::setAllowBrowser>, kNotBool}},
        {EasTag::ProvisionAllowConsumerEmail, {storeBool<&D::setAllowConsumerEmail>, kNotBool}},
        {EasTag::ProvisionAllowRemoteDesktop, {storeBool<&D::setAllowRemoteDesktop>, kNotBool}},
        {EasTag::ProvisionAllowInternetSharing, {storeBool<&D::setAllowInternetSharing>, kNotBool}},
    };
    return fields;
}

// Elements that need nothing at their start or end beyond the element stack:
// the policies, their lists and the Provision elements handled elsewhere.
bool isKnownPassive(quint32 code)
{
    // Belongs to another page than Provision, so it has to be tested before the page check turns
    // it away.
    if (code == EasTag::SettingsStatus)
        return true;
    if (EasTag::page(code) != EasTag::ProvisionPage)
        return false;
    // The range test works on the token without its page and relies on PolicyType and Hash being
    // the first and last of the run. An element inside the run passes here without a warning even
    // when policyFields() has no row for it.
    const quint32 token = EasTag::token(code);
    // The document browsing token is no policy of this protocol.
    return token >= EasTag::token(EasTag::ProvisionPolicyType) && token <= EasTag::token(EasTag::ProvisionHash)
            && code != EasTag::ProvisionDocumentBrowseEnabled;
}

void warnUnknown(unsigned int codePage, unsigned int token)
{
    qCWarning(eas).nospace() << ", codePage: " << codePage << ", token: " << token;
}

} // namespace

ProvisionResponseParser::ProvisionResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

ProvisionResponseParser::~ProvisionResponseParser() = default;

bool ProvisionResponseParser::ready() const
{
    // A reply that stops before Provision closes leaves mPosition elsewhere and does not become
    // ready.
    return WbxmlParserBase::ready() && mPosition == ProvisionEnded;
}

void ProvisionResponseParser::parse(const QByteArray &data)
{
    // Returns before reset(), so the results of an earlier parse stay readable after an empty
    // input.
    if (data.isEmpty()) {
        qCWarning(eas) << "data is empty";
        return;
    }
    reset();
    // A parser used before starts from a clean framework state too.
    mState = StateNew;
    mStack.clear();
    WbxmlParserBase::parse(data);
}

int ProvisionResponseParser::status() const
{
    return mStatus;
}

int ProvisionResponseParser::deviceInformatonStatus() const
{
    return mDeviceInformationStatus;
}

bool ProvisionResponseParser::remoteWipeRecieved() const
{
    return mRemoteWipeReceived;
}

QList<EasPolicyContainer> ProvisionResponseParser::policyList() const
{
    return mPolicyList;
}

void ProvisionResponseParser::reset()
{
    mPosition = OutsidePolicies;
    mStatus = 0;
    mDeviceInformationStatus = 0;
    mPolicyList.clear();
    mCurrentPolicy.clear();
    mCurrentDocument.clear();
    // Without this, a wipe order from an earlier reply would be reported again for the next one.
    mRemoteWipeReceived = false;
}

void ProvisionResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);

    const quint32 code = EasTag::code(codePage, token);
    switch (code) {
    case EasTag::ProvisionProvision:
        break;
    case EasTag::ProvisionPolicies:
        // From here a Status belongs to a policy, until Policies closes.
        mPosition = InsidePolicies;
        break;
    case EasTag::ProvisionPolicy:
        // Otherwise a policy lacking a type, key or Data would inherit those of the policy before
        // it.
        mCurrentPolicy.clear();
        break;
    case EasTag::ProvisionData:
        // The document starts afresh for each Data, so no value of the previous policy carries
        // over.
        mCurrentDocument.clear();
        break;
    case EasTag::ProvisionRemoteWipe:
        // Set at the start, so an empty element counts as well.
        mRemoteWipeReceived = true;
        break;
    default:
        if (!isKnownPassive(code))
            warnUnknown(codePage, token);
        break;
    }
}

void ProvisionResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    const quint32 code = EasTag::code(codePage, token);
    switch (code) {
    case EasTag::ProvisionProvision:
        mPosition = ProvisionEnded;
        break;
    case EasTag::ProvisionPolicies:
        mPosition = OutsidePolicies;
        break;
    case EasTag::ProvisionPolicy:
        // Data has closed by now, as it lies inside Policy, so the entry appended includes its
        // document. Two Policy elements give two entries in reply order.
        mPolicyList.append(mCurrentPolicy);
        break;
    case EasTag::ProvisionData:
        // The hand-over happens at the end of Data, after all its texts were stored; a Policy
        // without Data keeps the one left by clear().
        mCurrentPolicy.setData(mCurrentDocument);
        break;
    default:
        if (!isKnownPassive(code))
            warnUnknown(codePage, token);
        break;
    }

    WbxmlParserBase::onEndElement(codePage, token);
}

void ProvisionResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                        const QByteArray &data)
{
    Q_UNUSED(data)
    const quint32 code = EasTag::code(codePage, token);
    // The table goes first, so the switch below sees only codes without a row; a case added there
    // for a policy that has one would not be reached.
    const auto field = policyFields().constFind(code);
    if (field != policyFields().cend()) {
        if (!field->store(mCurrentDocument, text))
            qCWarning(eas).nospace().noquote() << field->warning << text;
        return;
    }

    unsigned int number = 0;
    switch (code) {
    // Containers: text directly inside them carries nothing and is passed over without a warning.
    case EasTag::ProvisionProvision:
    case EasTag::ProvisionPolicies:
    case EasTag::ProvisionPolicy:
    case EasTag::ProvisionData:
    case EasTag::ProvisionRemoteWipe:
    case EasTag::ProvisionEASProvisionDoc:
    case EasTag::ProvisionUnapprovedInROMApplicationList:
    case EasTag::ProvisionApprovedApplicationList:
        break;
    case EasTag::ProvisionPolicyType:
        mCurrentPolicy.setPolicyType(text);
        break;
    case EasTag::ProvisionPolicyKey:
        mCurrentPolicy.setPolicyKey(text);
        break;
    // The same element serves two levels. With Status 1 directly under Provision and Status 2
    // inside a Policy, mStatus becomes 1 and the policy's status 2, as the opening of Policies
    // moves mPosition and its end moves it back. Text that does not convert changes neither.
    case EasTag::ProvisionStatus:
        if (!stringToUint(text, number, 10)) {
            qCWarning(eas).nospace().noquote() << kNotUint << text;
        } else if (mPosition != OutsidePolicies) {
            mCurrentPolicy.setStatus(EasPolicyContainer::ResponseStatus(number));
        } else {
            mStatus = int(number);
        }
        break;
    // The lists only group their entries: an entry counts wherever it stands.
    case EasTag::ProvisionApplicationName:
        mCurrentDocument.appendAppName(text);
        break;
    case EasTag::ProvisionHash:
        mCurrentDocument.appendHash(text);
        break;
    // The answer about the device information, kept apart from the Provision status; text that
    // does not convert leaves it as it was, 0 after reset().
    case EasTag::SettingsStatus:
        if (stringToUint(text, number, 10))
            mDeviceInformationStatus = int(number);
        else
            qCWarning(eas).nospace().noquote() << kNotUint << text;
        break;
    default:
        qCWarning(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << codePage
                                           << ", token: " << token;
        break;
    }
}

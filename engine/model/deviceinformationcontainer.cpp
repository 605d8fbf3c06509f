/*
 * Holds the values that describe this device to the server and writes them as the
 * DeviceInformation element of a Settings request. The values come from the setters or from
 * defaultInitialize(), and encode() reads whatever is stored at the time of the call. The setters
 * check nothing; the protocol version given to encode() decides which values are written.
 */
#include "deviceinformationcontainer.h"

#include "deviceinformation.h"
#include "eastags.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

DeviceInformationContainer::DeviceInformationContainer(QObject *parent)
    : AsProtocolItem(parent)
{
}

bool DeviceInformationContainer::enableOutboundSMS() const { return mEnableOutboundSMS; }
void DeviceInformationContainer::setEnableOutboundSMS(bool enable) { mEnableOutboundSMS = enable; }
QString DeviceInformationContainer::model() const { return mModel; }
void DeviceInformationContainer::setModel(const QString &model) { mModel = model; }
QString DeviceInformationContainer::imei() const { return mImei; }
void DeviceInformationContainer::setIMEI(const QString &imei) { mImei = imei; }
QString DeviceInformationContainer::friendlyName() const { return mFriendlyName; }
void DeviceInformationContainer::setFriendlyName(const QString &friendlyName) { mFriendlyName = friendlyName; }
QString DeviceInformationContainer::os() const { return mOs; }
void DeviceInformationContainer::setOS(const QString &os) { mOs = os; }
QString DeviceInformationContainer::osLanguage() const { return mOsLanguage; }
void DeviceInformationContainer::setOSLanguage(const QString &osLanguage) { mOsLanguage = osLanguage; }
QString DeviceInformationContainer::phoneNumber() const { return mPhoneNumber; }
void DeviceInformationContainer::setPhoneNumber(const QString &phoneNumber) { mPhoneNumber = phoneNumber; }
QString DeviceInformationContainer::userAgent() const { return mUserAgent; }
void DeviceInformationContainer::setUserAgent(const QString &userAgent) { mUserAgent = userAgent; }
QString DeviceInformationContainer::mobileOperator() const { return mMobileOperator; }
void DeviceInformationContainer::setMobileOperator(const QString &mobileOperator) { mMobileOperator = mobileOperator; }

// Overwrites every field, so values set by hand have to be set after this call. Phone number and
// operator are emptied rather than left alone, which keeps older values from being sent.
void DeviceInformationContainer::defaultInitialize()
{
    mEnableOutboundSMS = false;
    mPhoneNumber.clear();
    mMobileOperator.clear();
    mModel = DeviceInformation::model();
    mImei = DeviceInformation::imei();
    mFriendlyName = DeviceInformation::friendlyName();
    mOs = DeviceInformation::os();
    mOsLanguage = DeviceInformation::osLanguage();
    mUserAgent = DeviceInformation::userAgent();
}

// Afterwards encode() has no text left to write; from 14.0 on the SMS switch is still sent, as 0.
void DeviceInformationContainer::clear()
{
    mEnableOutboundSMS = false;
    mModel.clear();
    mImei.clear();
    mFriendlyName.clear();
    mOs.clear();
    mOsLanguage.clear();
    mPhoneNumber.clear();
    mUserAgent.clear();
    mMobileOperator.clear();
}

void DeviceInformationContainer::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    // The two elements opened here stay open around all the values and are matched by the two
    // close() calls at the end.
    writer.open(EasTag::SettingsDeviceInformation);
    writer.open(EasTag::SettingsSet);

    writer.textIfAny(EasTag::SettingsModel, mModel);
    writer.textIfAny(EasTag::SettingsIMEI, mImei);
    writer.textIfAny(EasTag::SettingsFriendlyName, mFriendlyName);
    writer.textIfAny(EasTag::SettingsOS, mOs);
    writer.textIfAny(EasTag::SettingsOSLanguage, mOsLanguage);
    writer.textIfAny(EasTag::SettingsPhoneNumber, mPhoneNumber);

    // 12.0 knows nothing after the phone number; 14.0 adds SMS and operator.
    if (version > EasAccount::ProtocolVersion12_0)
        writer.textIfAny(EasTag::SettingsUserAgent, mUserAgent);
    // A version between the two, such as 12.1, gets the user agent but neither of these. The SMS
    // switch is written even when it is off, since 0 is an answer too, while an empty operator is
    // left out.
    if (writer.since14_0()) {
        writer.number(EasTag::SettingsEnableOutboundSMS, mEnableOutboundSMS ? 1 : 0);
        writer.textIfAny(EasTag::SettingsMobileOperator, mMobileOperator);
    }

    // Closes Set first, then DeviceInformation.
    writer.close();
    writer.close();
}

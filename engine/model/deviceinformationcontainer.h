#ifndef DEVICEINFORMATIONCONTAINER_H
#define DEVICEINFORMATIONCONTAINER_H

#include "asprotocolitem.h"
#include "easaccount.h"

#include <QString>

// The device-information values of a Settings request, and their encoding.
class DeviceInformationContainer : public AsProtocolItem
{
    Q_OBJECT
public:
    explicit DeviceInformationContainer(QObject *parent = nullptr);

    bool enableOutboundSMS() const;
    void setEnableOutboundSMS(bool enable);
    QString model() const;
    void setModel(const QString &model);
    QString imei() const;
    void setIMEI(const QString &imei);
    QString friendlyName() const;
    void setFriendlyName(const QString &friendlyName);
    QString os() const;
    void setOS(const QString &os);
    QString osLanguage() const;
    void setOSLanguage(const QString &osLanguage);
    QString phoneNumber() const;
    void setPhoneNumber(const QString &phoneNumber);
    QString userAgent() const;
    void setUserAgent(const QString &userAgent);
    QString mobileOperator() const;
    void setMobileOperator(const QString &mobileOperator);

    // This device's own values; no phone number or operator.
    void defaultInitialize();
    void clear();

    // Writes DeviceInformation > Set with what the protocol version knows;
    // empty values are left out.
    using AsProtocolItem::encode;
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;

private:
    bool mEnableOutboundSMS = false;
    QString mModel;
    QString mImei;
    QString mFriendlyName;
    QString mOs;
    QString mOsLanguage;
    QString mPhoneNumber;
    QString mUserAgent;
    QString mMobileOperator;
};

#endif // DEVICEINFORMATIONCONTAINER_H

#ifndef DEVICEINFORMATION_H
#define DEVICEINFORMATION_H

#include <QString>

// How the device names itself to the server and in the data it produces.
class DeviceInformation
{
public:
    static QString model();
    static QString deviceModel();
    // The device's unique id, sent where the protocol asks for the IMEI.
    static QString imei();
    static QString friendlyName();
    static QString os();
    static QString osLanguage();
    static QString userAgent();

    // The id is kept once computed; refreshing recomputes it, for a server
    // that refused it.
    static void refreshDeviceId();
    static QString deviceId();

    // The PRODID of the iCalendar data the engine builds.
    static QString prodId();
};

#endif // DEVICEINFORMATION_H

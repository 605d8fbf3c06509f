#ifndef PEXADEVICELOCK_DEVICELOCK_H
#define PEXADEVICELOCK_DEVICELOCK_H

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace PexaDeviceLock {

// Whether a lock code is in force on the device.
//
// The device's lock state and settings live in an INI file: the path in
// PEXA_DEVICELOCK_FILE when set, else pexa/devicelock.conf in the user's
// configuration folder. Group "lock":
//   enabled=true|false            a lock code is in force (default false)
//   currentCodeLength=N           length of the code in use (default 0)
//   minimumCodeLength=N           shortest code the device accepts (default 0)
//   maximumAttempts=N             failed attempts before the device acts;
//                                 0 for no limit (default 0)
//   automaticLocking=N            minutes idle before the device locks;
//                                 -1 for never (default -1)
//   sideloadingAllowed=true|false applications from outside the store
//                                 (default true)
// A machine without the file has no lock and lets its user install anything.
// The values are read when the object is made.
class DeviceLock : public QObject
{
    Q_OBJECT
public:
    explicit DeviceLock(QObject *parent = nullptr);
    ~DeviceLock() override;

    bool isEnabled() const;

    // The file the lock state and settings are read from.
    static QString settingsPath();
    // Replaces the file's entries with these (names as above), for tests and
    // for setting up a machine; false when the file cannot be written.
    static bool store(const QVariantMap &values);

private:
    bool mEnabled = false;
};

} // namespace PexaDeviceLock

#endif // PEXADEVICELOCK_DEVICELOCK_H

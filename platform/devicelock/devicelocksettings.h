#ifndef PEXADEVICELOCK_DEVICELOCKSETTINGS_H
#define PEXADEVICELOCK_DEVICELOCKSETTINGS_H

#include <QObject>

namespace PexaDeviceLock {

// What the device lock enforces, read from the file DeviceLock describes
// when the object is made.
class DeviceLockSettings : public QObject
{
    Q_OBJECT
public:
    explicit DeviceLockSettings(QObject *parent = nullptr);
    ~DeviceLockSettings() override;

    // Minutes idle before the device locks itself; -1 for never.
    int automaticLocking() const;
    int currentCodeLength() const;
    // The shortest code the device itself accepts; 0 when it sets none.
    int minimumCodeLength() const;
    // Failed unlock attempts the device allows; 0 for no limit.
    int maximumAttempts() const;
    bool sideloadingAllowed() const;

private:
    int mAutomaticLocking = -1;
    int mCurrentCodeLength = 0;
    int mMinimumCodeLength = 0;
    int mMaximumAttempts = 0;
    bool mSideloadingAllowed = true;
};

} // namespace PexaDeviceLock

#endif // PEXADEVICELOCK_DEVICELOCKSETTINGS_H

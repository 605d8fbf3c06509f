#ifndef ULVODEVICEINFO_H
#define ULVODEVICEINFO_H

#include <QString>

// The device's model and unique id.
//
// The model is the one given to the constructor, else the machine's own
// (firmware product name, or the device tree's model on boards without one);
// the unique id is the machine id of the installed system. Either is empty
// when the system has none. ULVO_DEVICE_MODEL and ULVO_DEVICE_UID, when set,
// replace what the system says (for tests and for machines that lie).
class UlvoDeviceInfo
{
public:
    explicit UlvoDeviceInfo(const QString &modelName = QString());

    QString deviceModel() const;
    QString deviceUid() const;

private:
    QString mModelName;
};

#endif // ULVODEVICEINFO_H

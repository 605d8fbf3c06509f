/*
 * Finds the device's model and unique id by trying sources in a fixed order, anew on each call. A
 * set environment variable wins; the model then takes the constructor's name if there is one; last
 * come system files, read until one yields text.
 */
#include "ulvodeviceinfo.h"

#include <QFile>
#include <QStringList>

namespace {

// The first line of the first readable, non-empty file.
QString firstLineOf(const QStringList &paths)
{
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The device tree ends its texts with a NUL.
        QString line = QString::fromUtf8(file.readLine()).remove(QChar(0)).trimmed();
        // A file that opens but has only blanks or NULs in its first line falls through to the
        // next path.
        if (!line.isEmpty())
            return line;
    }
    return QString();
}

} // namespace

UlvoDeviceInfo::UlvoDeviceInfo(const QString &modelName)
    : mModelName(modelName)
{
}

QString UlvoDeviceInfo::deviceModel() const
{
    if (qEnvironmentVariableIsSet("ULVO_DEVICE_MODEL"))
        return qEnvironmentVariable("ULVO_DEVICE_MODEL");
    if (!mModelName.isEmpty())
        return mModelName;
    return firstLineOf({QStringLiteral("/sys/class/dmi/id/product_name"),
                        QStringLiteral("/proc/device-tree/model")});
}

QString UlvoDeviceInfo::deviceUid() const
{
    if (qEnvironmentVariableIsSet("ULVO_DEVICE_UID"))
        return qEnvironmentVariable("ULVO_DEVICE_UID");
    return firstLineOf({QStringLiteral("/etc/machine-id"),
                        QStringLiteral("/var/lib/dbus/machine-id")});
}

/*
 * Reads from an INI file whether a lock code is in force and can replace that file's content. The
 * constructor takes the value once, so an existing object does not notice a later store().
 */
#include "devicelock.h"

#include <QSettings>
#include <QStandardPaths>

namespace PexaDeviceLock {

DeviceLock::DeviceLock(QObject *parent)
    : QObject(parent)
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    mEnabled = settings.value(QStringLiteral("lock/enabled"), false).toBool();
}

DeviceLock::~DeviceLock() = default;

bool DeviceLock::isEnabled() const
{
    return mEnabled;
}

QString DeviceLock::settingsPath()
{
    if (qEnvironmentVariableIsSet("PEXA_DEVICELOCK_FILE"))
        return qEnvironmentVariable("PEXA_DEVICELOCK_FILE");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/pexa/devicelock.conf");
}

bool DeviceLock::store(const QVariantMap &values)
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    // Clears every group, so an entry missing from values falls back to its default at the next
    // read.
    settings.clear();
    settings.beginGroup(QStringLiteral("lock"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace PexaDeviceLock

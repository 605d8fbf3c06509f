/*
 * Reads the lock's limits from group "lock" of the file that DeviceLock::settingsPath() names and
 * serves them from members. The file is read once, in the constructor, so a changed file shows
 * only in a new object.
 */
#include "devicelocksettings.h"

#include "devicelock.h"

#include <QSettings>

namespace PexaDeviceLock {

namespace {

// An entry that is absent or not a whole number keeps the default.
int intValue(const QSettings &settings, const QString &key, int fallback)
{
    bool ok = false;
    // Text such as "abc", or the invalid value of an absent key, sets ok to false; "-1" converts
    // and is returned as it is.
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

DeviceLockSettings::DeviceLockSettings(QObject *parent)
    : QObject(parent)
{
    QSettings settings(DeviceLock::settingsPath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("lock"));
    // Each member goes in as its own fallback, so the header's initial values are the defaults,
    // such as -1 here.
    mAutomaticLocking = intValue(settings, QStringLiteral("automaticLocking"), mAutomaticLocking);
    mCurrentCodeLength = intValue(settings, QStringLiteral("currentCodeLength"), mCurrentCodeLength);
    mMinimumCodeLength = intValue(settings, QStringLiteral("minimumCodeLength"), mMinimumCodeLength);
    mMaximumAttempts = intValue(settings, QStringLiteral("maximumAttempts"), mMaximumAttempts);
    mSideloadingAllowed = settings.value(QStringLiteral("sideloadingAllowed"), mSideloadingAllowed).toBool();
}

DeviceLockSettings::~DeviceLockSettings() = default;

int DeviceLockSettings::automaticLocking() const
{
    return mAutomaticLocking;
}

int DeviceLockSettings::currentCodeLength() const
{
    return mCurrentCodeLength;
}

int DeviceLockSettings::minimumCodeLength() const
{
    return mMinimumCodeLength;
}

int DeviceLockSettings::maximumAttempts() const
{
    return mMaximumAttempts;
}

bool DeviceLockSettings::sideloadingAllowed() const
{
    return mSideloadingAllowed;
}

} // namespace PexaDeviceLock

/*
 * Holds a profile's name, keys and run type by value, so a copy changes independently of its
 * source.
 */
#include "syncprofile.h"

namespace Buteo {

SyncProfile::SyncProfile(const QString &name)
    : mName(name)
{
}

QString SyncProfile::name() const
{
    return mName;
}

QString SyncProfile::key(const QString &name, const QString &defaultValue) const
{
    // A key set to empty text still counts as present, so defaultValue is not used for it.
    return mKeys.value(name, defaultValue);
}

void SyncProfile::setKey(const QString &name, const QString &value)
{
    mKeys.insert(name, value);
}

void SyncProfile::removeKey(const QString &name)
{
    mKeys.remove(name);
}

SyncProfile::SyncType SyncProfile::syncType() const
{
    return mSyncType;
}

void SyncProfile::setSyncType(SyncType type)
{
    mSyncType = type;
}

} // namespace Buteo

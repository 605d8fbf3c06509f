/*
 * Carries how one run ended as plain values; the constructor leaves the scheduled flag false, so a
 * plug-in reporting a scheduled run must call setScheduled() as well.
 */
#include "syncresults.h"

namespace Buteo {

SyncResults::SyncResults(const QDateTime &syncTime, int majorCode, int minorCode)
    : mSyncTime(syncTime)
    , mMajorCode(majorCode)
    , mMinorCode(minorCode)
{
}

QDateTime SyncResults::syncTime() const
{
    return mSyncTime;
}

int SyncResults::majorCode() const
{
    return mMajorCode;
}

int SyncResults::minorCode() const
{
    return mMinorCode;
}

bool SyncResults::isScheduled() const
{
    return mScheduled;
}

void SyncResults::setScheduled(bool scheduled)
{
    mScheduled = scheduled;
}

} // namespace Buteo

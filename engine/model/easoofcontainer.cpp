/*
 * Compares two out-of-office states over all their fields, including message texts and times whose
 * switches are off.
 */
#include "easoofcontainer.h"

bool EasOofContainer::operator==(const EasOofContainer &other) const
{
    // QDateTime compares moments, not spellings: 10:00 UTC equals 12:00 at UTC+2. Message texts
    // must match exactly.
    return mOofEnabled == other.mOofEnabled && mTimeRangeEnabled == other.mTimeRangeEnabled
            && mInternalMessageEnabled == other.mInternalMessageEnabled
            && mExternalMessageEnabled == other.mExternalMessageEnabled
            && mExternalMessageToAnyone == other.mExternalMessageToAnyone && mStartTime == other.mStartTime
            && mEndTime == other.mEndTime && mInternalMessage == other.mInternalMessage
            && mExternalMessage == other.mExternalMessage;
}

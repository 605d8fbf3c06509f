/*
 * Resets a flag to its initial state and compares two flags over all their fields. Dates and times
 * compare as text, so two spellings of one moment differ.
 */
#include "easflagcontainer.h"

void EasFlagContainer::clear()
{
    *this = EasFlagContainer();
}

bool EasFlagContainer::operator==(const EasFlagContainer &other) const
{
    // The empty marker takes part as well: two flags with the same subject and dates still differ
    // when only one is marked as having content.
    return mSubject == other.mSubject && mFlagType == other.mFlagType
            && mDateCompleted == other.mDateCompleted && mCompleteTime == other.mCompleteTime
            && mStartDate == other.mStartDate && mDueDate == other.mDueDate
            && mUtcStartDate == other.mUtcStartDate && mUtcDueDate == other.mUtcDueDate
            && mReminderTime == other.mReminderTime && mOrdinalDate == other.mOrdinalDate
            && mSubOrdinalDate == other.mSubOrdinalDate && mStatus == other.mStatus
            && mReminderSet == other.mReminderSet
            && mIsEmptyContainer == other.mIsEmptyContainer;
}

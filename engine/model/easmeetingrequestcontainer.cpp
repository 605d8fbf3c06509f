/*
 * Resets a meeting request to its initial state and compares two requests by value, with every
 * field taking part.
 */
#include "easmeetingrequestcontainer.h"

void EasMeetingRequestContainer::clear()
{
    *this = EasMeetingRequestContainer();
}

bool EasMeetingRequestContainer::operator==(const EasMeetingRequestContainer &other) const
{
    // Validity counts too, so a request marked valid differs from an unmarked one with the same
    // content. Times and the time zone compare as exact text, not as moments, and the recurrence
    // lists must match element by element in the same order.
    return mElementValid == other.mElementValid && mRecurrenceId == other.mRecurrenceId
            && mStartTime == other.mStartTime && mDtStamp == other.mDtStamp
            && mEndTime == other.mEndTime && mLocation == other.mLocation
            && mOrganizer == other.mOrganizer && mTimeZone == other.mTimeZone
            && mGlobalObjId == other.mGlobalObjId && mAllDayEvent == other.mAllDayEvent
            && mResponseRequested == other.mResponseRequested
            && mDisallowNewTimeProposal == other.mDisallowNewTimeProposal
            && mReminder == other.mReminder && mSensitivity == other.mSensitivity
            && mInstanceType == other.mInstanceType && mBusyStatus == other.mBusyStatus
            && mMeetingMessageType == other.mMeetingMessageType
            && mRecurrences == other.mRecurrences;
}

/*
 * Resets an attendee to the header's defaults and compares all four fields, with email and name
 * matched case-sensitively.
 */
#include "easattendeecontainer.h"

void EasAttendeeContainer::clear()
{
    *this = EasAttendeeContainer();
}

bool EasAttendeeContainer::operator==(const EasAttendeeContainer &other) const
{
    return mEmail == other.mEmail && mName == other.mName
            && mAttendeeStatus == other.mAttendeeStatus && mAttendeeType == other.mAttendeeType;
}

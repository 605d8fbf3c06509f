/*
 * Carries the values of one Result from the parser to the command's caller; the command also fills
 * such objects itself for answers that got none.
 */
#include "meetingresponseresultcontainer.h"

QString MeetingResponseResultContainer::requestId() const
{
    return mRequestId;
}

void MeetingResponseResultContainer::setRequestId(const QString &id)
{
    mRequestId = id;
}

QString MeetingResponseResultContainer::longId() const
{
    return mLongId;
}

void MeetingResponseResultContainer::setLongId(const QString &id)
{
    mLongId = id;
}

QString MeetingResponseResultContainer::calendarId() const
{
    return mCalendarId;
}

void MeetingResponseResultContainer::setCalendarId(const QString &id)
{
    mCalendarId = id;
}

Eas::MeetingResponseStatus MeetingResponseResultContainer::status() const
{
    return mStatus;
}

void MeetingResponseResultContainer::setStatus(Eas::MeetingResponseStatus status)
{
    mStatus = status;
}

// Assigning a fresh object resets members added later as well, so no value leaks from one Result
// into the next.
void MeetingResponseResultContainer::clear()
{
    *this = MeetingResponseResultContainer();
}

#ifndef MEETINGRESPONSERESULTCONTAINER_H
#define MEETINGRESPONSERESULTCONTAINER_H

#include "eas.h"

#include <QString>

// The server's Result for one answer to a meeting request.
class MeetingResponseResultContainer
{
public:
    QString requestId() const { return mRequestId; }
    void setRequestId(const QString &id) { mRequestId = id; }
    QString longId() const { return mLongId; }
    void setLongId(const QString &id) { mLongId = id; }
    // The meeting's id in the user's calendar.
    QString calendarId() const { return mCalendarId; }
    void setCalendarId(const QString &id) { mCalendarId = id; }
    // Whatever number the reply carries, kept as a number: a server may send
    // one that Eas::MeetingResponseStatus does not name.
    int status() const { return mStatus; }
    void setStatus(int status) { mStatus = status; }

    void clear() { *this = MeetingResponseResultContainer(); }

    bool operator==(const MeetingResponseResultContainer &other) const
    {
        return mRequestId == other.mRequestId && mLongId == other.mLongId && mCalendarId == other.mCalendarId
                && mStatus == other.mStatus;
    }

private:
    QString mRequestId;
    QString mLongId;
    QString mCalendarId;
    int mStatus = Eas::MeetingResponseStatusUndefined;
};

#endif // MEETINGRESPONSERESULTCONTAINER_H

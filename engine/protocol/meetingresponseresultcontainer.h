#ifndef MEETINGRESPONSERESULTCONTAINER_H
#define MEETINGRESPONSERESULTCONTAINER_H

#include "eas.h"

#include <QString>

// The server's Result for one answer to a meeting request.
class MeetingResponseResultContainer
{
public:
    QString requestId() const;
    void setRequestId(const QString &id);
    QString longId() const;
    void setLongId(const QString &id);
    // The meeting's id in the user's calendar.
    QString calendarId() const;
    void setCalendarId(const QString &id);
    // Whatever number the reply carries; see Eas::MeetingResponseStatus.
    Eas::MeetingResponseStatus status() const;
    void setStatus(Eas::MeetingResponseStatus status);

    void clear();

    bool operator==(const MeetingResponseResultContainer &other) const
    {
        return mRequestId == other.mRequestId && mLongId == other.mLongId && mCalendarId == other.mCalendarId
                && mStatus == other.mStatus;
    }

private:
    QString mRequestId;
    QString mLongId;
    QString mCalendarId;
    Eas::MeetingResponseStatus mStatus = Eas::MeetingResponseStatusUndefined;
};

#endif // MEETINGRESPONSERESULTCONTAINER_H

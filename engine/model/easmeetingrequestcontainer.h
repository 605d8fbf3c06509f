/*
 * Keeps the details of a meeting request as a value object: a caller fills it through the setters,
 * marks it valid, and can then copy, compare or reset it. Times are stored as text and flags as
 * small numbers, without conversion or range checks. Validity is a separate mark that is not
 * derived from the other fields, so filling them does not change it. Some fields start at an unset
 * marker, while others start at 0, which is also a real value, so for those a missing element
 * cannot be told from a 0.
 */
#ifndef EASMEETINGREQUESTCONTAINER_H
#define EASMEETINGREQUESTCONTAINER_H

#include "eascalendaritemcommon.h"
#include "easrecurrencecontainer.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The MeetingRequest of a mail that invites to, updates or cancels a meeting.
class EasMeetingRequestContainer
{
public:
    // The same protocol numbers as an event's.
    using Sensitivity = EasCalendarItemCommon::Sensitivity;
    using BusyStatus = EasCalendarItemCommon::BusyStatus;

    // There is no unset enumerator: a request whose instance type was never given reads as
    // SingleMeeting.
    enum InstanceType : int {
        SingleMeeting = 0,
        RecurringSeries = 1,
        SeriesOccurrence = 2,
        SeriesException = 3,
    };

    // As with the instance type, 0 is both a real kind and the starting value, so
    // SilentUpdateMessage may also mean that no type was given.
    enum MeetingMessageType : int {
        SilentUpdateMessage = 0,
        InitialRequestMessage = 1,
        FullUpdateMessage = 2,
        InformationalUpdateMessage = 3,
        OutdatedMessage = 4,
        DelegatorsCopyMessage = 5,
        DelegatedMessage = 6,
    };

    // Only a valid meeting request is written into a request.
    bool elementValid() const { return mElementValid; }
    // Must be called with true once the request is filled; no other setter does it. Passing false
    // keeps the other fields, unlike clear().
    void setElementValid(bool valid) { mElementValid = valid; }
    QString recurrenceId() const { return mRecurrenceId; }
    void setRecurrenceId(const QString &recurrenceId) { mRecurrenceId = recurrenceId; }
    QString startTime() const { return mStartTime; }
    void setStartTime(const QString &time) { mStartTime = time; }
    QString dtStamp() const { return mDtStamp; }
    void setDtStamp(const QString &stamp) { mDtStamp = stamp; }
    QString endTime() const { return mEndTime; }
    void setEndTime(const QString &time) { mEndTime = time; }
    QString location() const { return mLocation; }
    void setLocation(const QString &location) { mLocation = location; }
    QString organizer() const { return mOrganizer; }
    void setOrganizer(const QString &organizer) { mOrganizer = organizer; }
    // The time-zone blob as base64 text.
    QString timeZone() const { return mTimeZone; }
    void setTimeZone(const QString &timeZone) { mTimeZone = timeZone; }
    // Held as raw bytes, unlike the time zone, so it may contain zero bytes and needs no text
    // encoding.
    QByteArray globalObjId() const { return mGlobalObjId; }
    void setGlobalObjId(const QByteArray &id) { mGlobalObjId = id; }
    unsigned char allDayEvent() const { return mAllDayEvent; }
    // Stores the number as given: 2 would be kept as 2, so readers that want a yes or no have to
    // decide how to treat values above 1.
    void setAllDayEvent(unsigned char allDay) { mAllDayEvent = allDay; }
    unsigned char responseRequested() const { return mResponseRequested; }
    void setResponseRequested(unsigned char requested) { mResponseRequested = requested; }
    unsigned char disallowNewTimeProposal() const { return mDisallowNewTimeProposal; }
    void setDisallowNewTimeProposal(unsigned char disallow) { mDisallowNewTimeProposal = disallow; }
    int reminder() const { return mReminder; }
    void setReminder(int reminder) { mReminder = reminder; }
    Sensitivity sensitivity() const { return mSensitivity; }
    void setSensitivity(Sensitivity sensitivity) { mSensitivity = sensitivity; }
    InstanceType instanceType() const { return mInstanceType; }
    void setInstanceType(InstanceType type) { mInstanceType = type; }
    BusyStatus busyStatus() const { return mBusyStatus; }
    void setBusyStatus(BusyStatus status) { mBusyStatus = status; }
    MeetingMessageType meetingMessageType() const { return mMeetingMessageType; }
    void setMeetingMessageType(MeetingMessageType type) { mMeetingMessageType = type; }
    QList<EasRecurrenceContainer> recurrences() const { return mRecurrences; }
    // Replaces the whole list; to add one recurrence, take a copy with recurrences(), append to it
    // and set it back.
    void setRecurrences(const QList<EasRecurrenceContainer> &recurrences) { mRecurrences = recurrences; }

    // Also withdraws the valid mark, so a reused container has to be marked again after it is
    // refilled.
    void clear();

    // Useful for finding out whether a stored request really changed, since no field is left out
    // of the comparison.
    bool operator==(const EasMeetingRequestContainer &other) const;

private:
    bool mElementValid = false;
    QString mRecurrenceId;
    QString mStartTime;
    QString mDtStamp;
    QString mEndTime;
    QString mLocation;
    QString mOrganizer;
    QString mTimeZone;
    QByteArray mGlobalObjId;
    unsigned char mAllDayEvent = 0;
    unsigned char mResponseRequested = 0;
    unsigned char mDisallowNewTimeProposal = 0;
    // -1 means that no reminder was given, which leaves 0 free as a real value.
    int mReminder = -1;
    // The shared calendar enums bring their own Unset value, so sensitivity and busy status can be
    // told apart from any value that was set, unlike the two enums declared in this class.
    Sensitivity mSensitivity = EasCalendarItemCommon::SensitivityUnset;
    InstanceType mInstanceType = SingleMeeting;
    BusyStatus mBusyStatus = EasCalendarItemCommon::BusyStatusUnset;
    MeetingMessageType mMeetingMessageType = SilentUpdateMessage;
    QList<EasRecurrenceContainer> mRecurrences;
};

#endif // EASMEETINGREQUESTCONTAINER_H

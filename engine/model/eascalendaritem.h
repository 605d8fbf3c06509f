/*
 * Holds one calendar event as plain values that callers fill through setters and read back through
 * getters. Apart from the time zone, which is cut at its first NUL byte, values are stored as
 * given, so checking them is up to the caller. Fields start out null, unset or at a marker such as
 * -1, which lets a reader see what was never supplied. The exception list needs a flag of its own
 * for that, because an empty list looks the same either way. A reset clears all of this but leaves
 * the inherited identity in place.
 */
#ifndef EASCALENDARITEM_H
#define EASCALENDARITEM_H

#include "easattendeecontainer.h"
#include "easbodycontainer.h"
#include "eascalendaritemcommon.h"
#include "easexceptioncontainer.h"
#include "easgeneralitem.h"
#include "easitemscommon.h"
#include "easrecurrencecontainer.h"

#include <QByteArray>
#include <QStringList>

// One calendar event as the protocol's Calendar class describes it, with the
// time stamps the engine keeps for its own change tracking.
class EasCalendarItem : public EasGeneralItem
{
public:
    // Marks a local calendar event without a stored change time.
    static constexpr quint32 TimestampInvalid = 0xFFFFFFFF;

    // Sets just the local time stamp; the event's other fields take the defaults written at their
    // declarations.
    EasCalendarItem();

    // Gives direct access to the stored body: a change through the reference changes the event at
    // once. It must not be used after the event is gone, and clear() also resets the body it
    // refers to.
    EasBodyContainer &body() { return mBody; }
    // Chosen for a const event; it returns a copy, so changing the result leaves the event alone.
    EasBodyContainer body() const { return mBody; }
    void setBody(const EasBodyContainer &body) { mBody = body; }
    void clearBodyContainer() { mBody.clear(); }
    // This setter and the next three each pass one value on to the stored body, where setBody
    // replaces the whole container.
    void setBodyContainerType(EasBodyContainer::BodyType type) { mBody.setType(type); }
    void setBodyContainerData(const QString &data) { mBody.setData(data); }
    // The caller supplies the size; nothing in this class works it out from the data.
    void setBodyContainerEstimatedDataSize(int size) { mBody.setEstimatedDataSize(size); }
    void setBodyContainerTruncated(bool truncated) { mBody.setTruncated(truncated); }

    EasRecurrenceContainer recurrence() const { return mRecurrence; }
    void setRecurrence(const EasRecurrenceContainer &recurrence) { mRecurrence = recurrence; }

    // The time-zone blob as base64 text, exactly as carried.
    QString timezone() const { return mTimezone; }
    // Takes the text up to the first NUL byte; a null array gives a null text.
    void setTimezone(const QByteArray &timezone);

    QString organizerName() const { return mOrganizerName; }
    void setOrganizerName(const QString &value) { mOrganizerName = value; }
    QString organizerEmail() const { return mOrganizerEmail; }
    void setOrganizerEmail(const QString &value) { mOrganizerEmail = value; }
    // The time stamps from here on are texts as well. No setter parses them or compares them, so
    // an end before the start is stored like any other value.
    QString dtStamp() const { return mDtStamp; }
    void setDtStamp(const QString &value) { mDtStamp = value; }
    QString endTime() const { return mEndTime; }
    void setEndTime(const QString &value) { mEndTime = value; }
    QString location() const { return mLocation; }
    void setLocation(const QString &value) { mLocation = value; }
    QString subject() const { return mSubject; }
    void setSubject(const QString &value) { mSubject = value; }
    QString startTime() const { return mStartTime; }
    void setStartTime(const QString &value) { mStartTime = value; }
    QString uid() const { return mUid; }
    void setUid(const QString &value) { mUid = value; }
    QString appointmentReplyTime() const { return mAppointmentReplyTime; }
    void setAppointmentReplyTime(const QString &value) { mAppointmentReplyTime = value; }
    QString onlineMeetingExternalLink() const { return mOnlineMeetingExternalLink; }
    void setOnlineMeetingExternalLink(const QString &value) { mOnlineMeetingExternalLink = value; }
    QString onlineMeetingConfLink() const { return mOnlineMeetingConfLink; }
    void setOnlineMeetingConfLink(const QString &value) { mOnlineMeetingConfLink = value; }


    QStringList categories() const { return mCategories; }
    void setCategories(const QStringList &categories) { mCategories = categories; }
    // Refers to the event's own list. Copy it first if the old entries are still needed after
    // setAttendees or clear().
    const QList<EasAttendeeContainer> &attendees() const { return mAttendees; }
    void setAttendees(const QList<EasAttendeeContainer> &attendees) { mAttendees = attendees; }
    const QList<EasExceptionContainer> &exceptions() const { return mExceptions; }
    // Both mark the event as having an exception list, even an empty one, so
    // that the store can tell it from an event for which none was given.
    void setExceptions(const QList<EasExceptionContainer> &exceptions);
    // Adds to the entries already there, where setExceptions replaces them: after a list of two,
    // one append leaves three.
    void appendException(const EasExceptionContainer &exception);
    // Once true, it stays true even after setExceptions with an empty list; it takes clear() or
    // the assignment of another event to make it false again.
    bool hasExceptions() const { return mHasExceptions; }

    EasCalendarItemCommon::AllDayEvent allDayEvent() const { return mAllDayEvent; }
    void setAllDayEvent(EasCalendarItemCommon::AllDayEvent value) { mAllDayEvent = value; }
    EasCalendarItemCommon::BusyStatus busyStatus() const { return mBusyStatus; }
    void setBusyStatus(EasCalendarItemCommon::BusyStatus value) { mBusyStatus = value; }
    EasCalendarItemCommon::Sensitivity sensitivity() const { return mSensitivity; }
    void setSensitivity(EasCalendarItemCommon::Sensitivity value) { mSensitivity = value; }
    EasCalendarItemCommon::MeetingStatus meetingStatus() const { return mMeetingStatus; }
    // The number is not normalised. If a caller stores 9, the getter returns 9, which does not
    // equal MeetingStatusOrganized (1) although it means the same, so readers have to handle both
    // forms.
    void setMeetingStatus(EasCalendarItemCommon::MeetingStatus value) { mMeetingStatus = value; }
    EasCalendarItemCommon::ResponseType responseType() const { return mResponseType; }
    void setResponseType(EasCalendarItemCommon::ResponseType value) { mResponseType = value; }
    EasItemsCommon::NativeBodyType nativeBodyType() const { return mNativeBodyType; }
    void setNativeBodyType(EasItemsCommon::NativeBodyType value) { mNativeBodyType = value; }
    EasItemsCommon::TBoolean responseRequested() const { return mResponseRequested; }
    void setResponseRequested(EasItemsCommon::TBoolean value) { mResponseRequested = value; }
    EasItemsCommon::TBoolean disallowNewTimeProposal() const { return mDisallowNewTimeProposal; }
    void setDisallowNewTimeProposal(EasItemsCommon::TBoolean value) { mDisallowNewTimeProposal = value; }
    // Minutes before the start; -1 for no reminder.
    int reminder() const { return mReminder; }
    // 0 is a real value, a reminder at the start itself, so test for -1 and not for zero.
    void setReminder(int minutes) { mReminder = minutes; }

    // Time of the local event's last change, seconds since the epoch.
    quint32 localTimestamp() const { return mLocalTimestamp; }
    // Unsigned 32-bit seconds last until February 2106. The top value is taken by
    // TimestampInvalid, which leaves 4294967294 as the latest time that can be stored.
    void setLocalTimestamp(quint32 timestamp) { mLocalTimestamp = timestamp; }
    // Creation time given to an event the server adds; 0 when not set.
    qint64 createdTimestamp() const { return mCreatedTimestamp; }
    void setCreatedTimestamp(qint64 timestamp) { mCreatedTimestamp = timestamp; }

    // Resets the event's own fields; the ids and collection stay with the item.
    void clear();

private:
    EasBodyContainer mBody;
    EasRecurrenceContainer mRecurrence;
    QString mTimezone;
    QString mOrganizerName;
    QString mOrganizerEmail;
    QString mDtStamp;
    QString mEndTime;
    QString mLocation;
    QString mSubject;
    QString mStartTime;
    QString mUid;
    QString mAppointmentReplyTime;
    QString mOnlineMeetingExternalLink;
    QString mOnlineMeetingConfLink;

    QStringList mCategories;
    QList<EasAttendeeContainer> mAttendees;
    QList<EasExceptionContainer> mExceptions;
    // In this field and the next four, 0 is a real protocol value, such as NotAllDayEvent, so
    // absence needs the separate -1.
    EasCalendarItemCommon::AllDayEvent mAllDayEvent = EasCalendarItemCommon::AllDayEventUnset;
    EasCalendarItemCommon::BusyStatus mBusyStatus = EasCalendarItemCommon::BusyStatusUnset;
    EasCalendarItemCommon::Sensitivity mSensitivity = EasCalendarItemCommon::SensitivityUnset;
    EasCalendarItemCommon::MeetingStatus mMeetingStatus = EasCalendarItemCommon::MeetingStatusUnset;
    EasCalendarItemCommon::ResponseType mResponseType = EasCalendarItemCommon::ResponseTypeUnset;
    EasItemsCommon::NativeBodyType mNativeBodyType = EasItemsCommon::NativeBodyTypeUnspecified;
    // Three states are needed here and in the next field: a plain bool could not tell an absent
    // element from a false one.
    EasItemsCommon::TBoolean mResponseRequested = EasItemsCommon::TUndefined;
    EasItemsCommon::TBoolean mDisallowNewTimeProposal = EasItemsCommon::TUndefined;
    bool mHasExceptions = false;
    int mReminder = -1;
    // Has no default here because the constructor sets it. A further constructor would have to do
    // the same, or the value would be left indeterminate.
    quint32 mLocalTimestamp;
    qint64 mCreatedTimestamp = 0;
};

#endif // EASCALENDARITEM_H

/*
 * Carries the values of one exception as a plain value type: a caller sets fields one by one,
 * reads them back, and copies or clears the whole. Times are kept as the text they were given,
 * with no parsing or check here. The enum fields and the reminder start at a value that stands for
 * "not set", while categories and attendees each have a separate flag, because an empty list can
 * be a deliberate value for them. The body is a nested container that can be changed in place or
 * through the forwarding setters.
 */
#ifndef EASEXCEPTIONCONTAINER_H
#define EASEXCEPTIONCONTAINER_H

#include "easattendeecontainer.h"
#include "easbodycontainer.h"
#include "eascalendaritemcommon.h"

#include <QList>
#include <QStringList>

// One changed or deleted occurrence of a recurring event.
class EasExceptionContainer
{
public:
    // A non-const exception picks this overload, and edits through the reference land in the
    // exception itself. A const one gives out a copy, so changes made to that copy never reach the
    // exception.
    EasBodyContainer &body() { return mBody; }
    EasBodyContainer body() const { return mBody; }
    void setBody(const EasBodyContainer &body) { mBody = body; }
    // Resets the body alone; the other fields and the two list flags stay as they are.
    void clearBodyContainer() { mBody.clear(); }
    void setBodyContainerType(EasBodyContainer::BodyType type) { mBody.setType(type); }
    void setBodyContainerData(const QString &data) { mBody.setData(data); }
    void setBodyContainerEstimatedDataSize(int size) { mBody.setEstimatedDataSize(size); }
    void setBodyContainerTruncated(bool truncated) { mBody.setTruncated(truncated); }

    // The start time the replaced occurrence has in the series; names the occurrence.
    QString exceptionStartTime() const { return mExceptionStartTime; }
    void setExceptionStartTime(const QString &time) { mExceptionStartTime = time; }
    QString subject() const { return mSubject; }
    void setSubject(const QString &subject) { mSubject = subject; }
    QString startTime() const { return mStartTime; }
    void setStartTime(const QString &time) { mStartTime = time; }
    QString endTime() const { return mEndTime; }
    void setEndTime(const QString &time) { mEndTime = time; }
    QString location() const { return mLocation; }
    void setLocation(const QString &location) { mLocation = location; }
    QString dtStamp() const { return mDtStamp; }
    void setDtStamp(const QString &stamp) { mDtStamp = stamp; }
    QString uid() const { return mUid; }
    void setUid(const QString &uid) { mUid = uid; }
    QString appointmentReplyTime() const { return mAppointmentReplyTime; }
    void setAppointmentReplyTime(const QString &time) { mAppointmentReplyTime = time; }
    QString onlineMeetingExternalLink() const { return mOnlineMeetingExternalLink; }
    void setOnlineMeetingExternalLink(const QString &link) { mOnlineMeetingExternalLink = link; }
    QString onlineMeetingConfLink() const { return mOnlineMeetingConfLink; }
    void setOnlineMeetingConfLink(const QString &link) { mOnlineMeetingConfLink = link; }

    QStringList categories() const { return mCategories; }
    // Marks the exception as carrying its own categories, even none.
    void setCategories(const QStringList &categories);
    // False means that setCategories() has not been called since construction or clear(), which
    // tells an untouched empty list from one set to empty.
    bool hasCategories() const { return mHasCategories; }
    // Returns a reference to the member, unlike categories(), so it must not outlive the exception
    // and it shows later changes to the list.
    const QList<EasAttendeeContainer> &attendees() const { return mAttendees; }
    // Marks the exception as carrying its own attendee list, even an empty one.
    void setAttendees(const QList<EasAttendeeContainer> &attendees);
    bool hasAttendees() const { return mHasAttendees; }

    EasCalendarItemCommon::Sensitivity sensitivity() const { return mSensitivity; }
    void setSensitivity(EasCalendarItemCommon::Sensitivity value) { mSensitivity = value; }
    EasCalendarItemCommon::BusyStatus busyStatus() const { return mBusyStatus; }
    void setBusyStatus(EasCalendarItemCommon::BusyStatus value) { mBusyStatus = value; }
    EasCalendarItemCommon::AllDayEvent allDayEvent() const { return mAllDayEvent; }
    void setAllDayEvent(EasCalendarItemCommon::AllDayEvent value) { mAllDayEvent = value; }
    EasCalendarItemCommon::MeetingStatus meetingStatus() const { return mMeetingStatus; }
    void setMeetingStatus(EasCalendarItemCommon::MeetingStatus value) { mMeetingStatus = value; }
    EasCalendarItemCommon::ResponseType responseType() const { return mResponseType; }
    void setResponseType(EasCalendarItemCommon::ResponseType value) { mResponseType = value; }

    // 1 when the occurrence was deleted; other values than 0 and 1 are refused.
    unsigned char deleted() const { return mDeleted; }
    void setDeleted(unsigned char deleted);
    int reminder() const { return mReminder; }
    void setReminder(int minutes) { mReminder = minutes; }

    // Also puts mHasAttendees and mHasCategories back to false, which calling their setters with
    // empty lists would not do.
    void clear();

private:
    EasBodyContainer mBody;
    QString mExceptionStartTime;
    QString mSubject;
    QString mStartTime;
    QString mEndTime;
    QString mLocation;
    QString mDtStamp;
    QString mUid;
    QString mAppointmentReplyTime;
    QString mOnlineMeetingExternalLink;
    QString mOnlineMeetingConfLink;
    QStringList mCategories;
    QList<EasAttendeeContainer> mAttendees;
    // The Unset enumerators let a reader tell a field that was never filled from one that was
    // given a real value.
    EasCalendarItemCommon::Sensitivity mSensitivity = EasCalendarItemCommon::SensitivityUnset;
    EasCalendarItemCommon::BusyStatus mBusyStatus = EasCalendarItemCommon::BusyStatusUnset;
    EasCalendarItemCommon::AllDayEvent mAllDayEvent = EasCalendarItemCommon::AllDayEventUnset;
    EasCalendarItemCommon::MeetingStatus mMeetingStatus = EasCalendarItemCommon::MeetingStatusUnset;
    EasCalendarItemCommon::ResponseType mResponseType = EasCalendarItemCommon::ResponseTypeUnset;
    unsigned char mDeleted = 0;
    // Starting at -1 keeps a reminder that was never set apart from one of 0 minutes.
    int mReminder = -1;
    // Only setAttendees() raises this flag, and no setter lowers it again; clear() or assigning
    // another exception does.
    bool mHasAttendees = false;
    bool mHasCategories = false;
};

#endif // EASEXCEPTIONCONTAINER_H

/*
 * Holds a mail's follow-up flag as a value that is filled through setters, compared, copied and
 * reset. Dates and times stay the text they were given; nothing here parses them or checks that
 * they agree with each other or with the status. Whether the flag counts as having content is a
 * separate marker that the filling code must maintain itself.
 */
#ifndef EASFLAGCONTAINER_H
#define EASFLAGCONTAINER_H

#include <QString>

// The follow-up Flag of a mail, built from Email and Tasks elements.
class EasFlagContainer
{
public:
    // Unset is -1 because 0 is already a real state: a flag that was cleared differs from one
    // whose status was never given.
    enum FlagStatus : int {
        FlagStatusUnset = -1,
        FlagCleared = 0,
        FlagComplete = 1,
        FlagActive = 2,
    };

    QString subject() const { return mSubject; }
    void setSubject(const QString &subject) { mSubject = subject; }
    QString flagType() const { return mFlagType; }
    void setFlagType(const QString &flagType) { mFlagType = flagType; }
    QString dateCompleted() const { return mDateCompleted; }
    void setDateCompleted(const QString &date) { mDateCompleted = date; }
    QString completeTime() const { return mCompleteTime; }
    void setCompleteTime(const QString &time) { mCompleteTime = time; }
    QString startDate() const { return mStartDate; }
    void setStartDate(const QString &date) { mStartDate = date; }
    QString dueDate() const { return mDueDate; }
    void setDueDate(const QString &date) { mDueDate = date; }
    QString utcStartDate() const { return mUtcStartDate; }
    void setUtcStartDate(const QString &date) { mUtcStartDate = date; }
    QString utcDueDate() const { return mUtcDueDate; }
    void setUtcDueDate(const QString &date) { mUtcDueDate = date; }
    QString reminderTime() const { return mReminderTime; }
    void setReminderTime(const QString &time) { mReminderTime = time; }
    QString ordinalDate() const { return mOrdinalDate; }
    void setOrdinalDate(const QString &date) { mOrdinalDate = date; }
    QString subOrdinalDate() const { return mSubOrdinalDate; }
    void setSubOrdinalDate(const QString &date) { mSubOrdinalDate = date; }
    FlagStatus status() const { return mStatus; }
    void setStatus(FlagStatus status) { mStatus = status; }
    unsigned char reminderSet() const { return mReminderSet; }
    void setReminderSet(unsigned char reminderSet) { mReminderSet = reminderSet; }
    // True until a reader gives the flag content; only a non-empty flag is written.
    bool isEmptyContainer() const { return mIsEmptyContainer; }
    // No other setter touches this marker. After setSubject() alone the flag still reports itself
    // empty, so code that fills a flag must also pass false here.
    void setIsEmptyContainer(bool empty) { mIsEmptyContainer = empty; }

    // Brings back the unset status and the empty marker together with the blank texts.
    void clear();

    bool operator==(const EasFlagContainer &other) const;

private:
    QString mSubject;
    QString mFlagType;
    QString mDateCompleted;
    QString mCompleteTime;
    QString mStartDate;
    QString mDueDate;
    QString mUtcStartDate;
    QString mUtcDueDate;
    QString mReminderTime;
    QString mOrdinalDate;
    QString mSubOrdinalDate;
    FlagStatus mStatus = FlagStatusUnset;
    // Kept as a number, not a bool; 0 is also the starting value, so "not set" and "set to 0" look
    // the same.
    unsigned char mReminderSet = 0;
    bool mIsEmptyContainer = true;
};

#endif // EASFLAGCONTAINER_H

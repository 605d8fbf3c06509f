/*
 * Holds a recurrence rule as independent values, each with its own getter and setter. Setting one
 * field neither changes nor checks another, so callers must keep the combination consistent. The
 * member initializers define the empty rule, which clear() restores and operator== can be used to
 * test for.
 */
#ifndef EASRECURRENCECONTAINER_H
#define EASRECURRENCECONTAINER_H

#include <QString>

// One recurrence rule of an event or of a meeting request. Five setters refuse
// values outside the protocol's range, so a rule never holds one.
class EasRecurrenceContainer
{
public:
    // Daily is 0, so the absence of a rule needs -1. The values skip 4 and can't be used as a
    // dense index.
    enum RecurrenceType : int {
        NoRecurrence = -1,
        RecursDaily = 0,
        RecursWeekly = 1,
        RecursMonthly = 2,
        RecursMonthlyOnNthDay = 3,
        RecursYearly = 5,
        RecursYearlyOnNthDay = 6,
    };

    // The protocol's calendar system numbers.
    enum CalendarType : int {
        DefaultCalendar = 0,
        GregorianCalendar = 1,
        GregorianUsCalendar = 2,
        JapaneseEmperorCalendar = 3,
        TaiwanCalendar = 4,
        KoreanTangunCalendar = 5,
        HijriCalendar = 6,
        ThaiCalendar = 7,
        HebrewLunarCalendar = 8,
        GregorianMiddleEastFrenchCalendar = 9,
        GregorianArabicCalendar = 10,
        GregorianTransliteratedEnglishCalendar = 11,
        GregorianTransliteratedFrenchCalendar = 12,
        // 13 is left out, and so are 16 to 19 further down.
        JapaneseLunarCalendar = 14,
        ChineseLunarCalendar = 15,
        KoreanLunarCalendar = 20,
    };

    enum FirstDayOfWeek : int {
        // Zero already means Sunday, so unset has to be a value of its own.
        FirstDayOfWeekUnset = -1,
        Sunday = 0,
        Monday = 1,
        Tuesday = 2,
        Wednesday = 3,
        Thursday = 4,
        Friday = 5,
        Saturday = 6,
    };

    QString recurrenceId() const { return mRecurrenceId; }
    void setRecurrenceId(const QString &recurrenceId) { mRecurrenceId = recurrenceId; }
    QString until() const { return mUntil; }
    // Kept as text and not parsed, so two spellings of the same moment compare as different.
    void setUntil(const QString &until) { mUntil = until; }
    RecurrenceType type() const { return mType; }
    // Fields set for an earlier type stay in place until they are overwritten or clear() is
    // called.
    void setType(RecurrenceType type) { mType = type; }
    CalendarType calendarType() const { return mCalendarType; }
    void setCalendarType(CalendarType type) { mCalendarType = type; }
    FirstDayOfWeek firstDayOfWeek() const { return mFirstDayOfWeek; }
    void setFirstDayOfWeek(FirstDayOfWeek day) { mFirstDayOfWeek = day; }
    int interval() const { return mInterval; }
    void setInterval(int interval) { mInterval = interval; }
    int occurrences() const { return mOccurrences; }
    void setOccurrences(int occurrences) { mOccurrences = occurrences; }

    unsigned char leapMonth() const { return mLeapMonth; }
    void setLeapMonth(unsigned char leapMonth);
    // 1 to 4, 5 for the last week.
    int weekOfMonth() const { return mWeekOfMonth; }
    // Zero is accepted and equals the initial value, so it puts the field back to unset.
    void setWeekOfMonth(int week);
    int dayOfMonth() const { return mDayOfMonth; }
    void setDayOfMonth(int day);
    // Bit mask, 1 Sunday to 64 Saturday; 127 the last day of the month.
    int dayOfWeek() const { return mDayOfWeek; }
    // Monday and Wednesday together are 2 + 8 = 10. A FirstDayOfWeek value d corresponds to bit 1
    // << d.
    void setDayOfWeek(int mask);
    int monthOfYear() const { return mMonthOfYear; }
    void setMonthOfYear(int month);

    void clear();

    bool operator==(const EasRecurrenceContainer &other) const;

private:
    QString mRecurrenceId;
    QString mUntil;
    RecurrenceType mType = NoRecurrence;
    CalendarType mCalendarType = DefaultCalendar;
    FirstDayOfWeek mFirstDayOfWeek = FirstDayOfWeekUnset;
    unsigned char mLeapMonth = 0;
    // Starts at -1, so an interval explicitly set to 0 still differs from one never set.
    int mInterval = -1;
    int mOccurrences = 0;
    int mWeekOfMonth = 0;
    int mDayOfMonth = 0;
    int mDayOfWeek = 0;
    int mMonthOfYear = 0;
};

#endif // EASRECURRENCECONTAINER_H

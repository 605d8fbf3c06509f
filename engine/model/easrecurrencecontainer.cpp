/*
 * Stores the range-limited parts of a recurrence rule, and resets and compares whole rules. The
 * setters here pass their value through accept() and store it only when it returns true. A refused
 * value is logged, the field keeps what it held, and the caller gets no result.
 */
#include "easrecurrencecontainer.h"

#include "debugtools.h"

namespace {

// Compared as unsigned so that every negative value is refused too.
bool accept(int value, unsigned int maximum, const char *message)
{
    // With a maximum of 31, -1 converts to 4294967295 and is refused, while 0 passes.
    if (static_cast<unsigned int>(value) <= maximum)
        return true;
    qCCritical(eas) << message << value;
    return false;
}

} // namespace

void EasRecurrenceContainer::setLeapMonth(unsigned char leapMonth)
{
    if (accept(leapMonth, 1, "Tried to set LeapMonth value to"))
        mLeapMonth = leapMonth;
}

void EasRecurrenceContainer::setWeekOfMonth(int week)
{
    if (accept(week, 5, "Tried to set WeekOfMonth value to"))
        mWeekOfMonth = week;
}

void EasRecurrenceContainer::setDayOfMonth(int day)
{
    if (accept(day, 31, "Tried to set DayOfMonth value to"))
        mDayOfMonth = day;
}

void EasRecurrenceContainer::setDayOfWeek(int mask)
{
    // 127 is all seven day bits set (1 + 2 + 4 + 8 + 16 + 32 + 64), so 128 is the first mask
    // refused.
    if (accept(mask, 127, "Tried to set DayOfWeek value to"))
        mDayOfWeek = mask;
}

void EasRecurrenceContainer::setMonthOfYear(int month)
{
    if (accept(month, 12, "Tried to set MonthOfYear value to"))
        mMonthOfYear = month;
}

void EasRecurrenceContainer::clear()
{
    *this = EasRecurrenceContainer();
}

bool EasRecurrenceContainer::operator==(const EasRecurrenceContainer &other) const
{
    // A new field needs its own term here, whereas clear() picks it up from its initializer.
    return mRecurrenceId == other.mRecurrenceId && mUntil == other.mUntil && mType == other.mType
            && mCalendarType == other.mCalendarType && mFirstDayOfWeek == other.mFirstDayOfWeek
            && mLeapMonth == other.mLeapMonth && mInterval == other.mInterval
            && mOccurrences == other.mOccurrences && mWeekOfMonth == other.mWeekOfMonth
            && mDayOfMonth == other.mDayOfMonth && mDayOfWeek == other.mDayOfWeek
            && mMonthOfYear == other.mMonthOfYear;
}

/*
 * Implements the parts of the calendar event that do more than store a value.
 */
#include "eascalendaritem.h"

EasCalendarItem::EasCalendarItem()
    : mLocalTimestamp(TimestampInvalid)
{
}

void EasCalendarItem::setTimezone(const QByteArray &timezone)
{
    if (timezone.isNull()) {
        mTimezone = QString();
        return;
    }
    // Bytes "AB\0C" give "AB"; with no NUL, the whole array is taken.
    const int end = timezone.indexOf('\0');
    mTimezone = QString::fromUtf8(timezone.constData(), end < 0 ? timezone.size() : end);
    // Keeps a given but empty value distinct from the null one above.
    if (mTimezone.isNull())
        mTimezone = QLatin1String("");
}

void EasCalendarItem::setExceptions(const QList<EasExceptionContainer> &exceptions)
{
    mExceptions = exceptions;
    mHasExceptions = true;
}

void EasCalendarItem::appendException(const EasExceptionContainer &exception)
{
    mHasExceptions = true;
    mExceptions.append(exception);
}

void EasCalendarItem::clear()
{
    // Copied first, since the next assignment overwrites inherited fields too.
    const EasGeneralItem ids(*this);
    // The assignment keeps longId and localStorageAccountId, the second one the rest.
    *this = EasCalendarItem();
    EasGeneralItem::operator=(ids);
}

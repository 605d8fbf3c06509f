/*
 * Records which list fields were set explicitly, guards the deleted value and resets the whole
 * exception.
 */
#include "easexceptioncontainer.h"

#include "debugtools.h"

void EasExceptionContainer::setAttendees(const QList<EasAttendeeContainer> &attendees)
{
    mAttendees = attendees;
    mHasAttendees = true;
}

void EasExceptionContainer::setCategories(const QStringList &categories)
{
    mCategories = categories;
    mHasCategories = true;
}

void EasExceptionContainer::setDeleted(unsigned char deleted)
{
    if (deleted > 1) {
        // The cast to int makes the log show a number, not a character. A value such as 2 is
        // refused and mDeleted keeps its earlier 0 or 1.
        qCCritical(eas) << "Tried to set deleted value to" << int(deleted);
        return;
    }
    mDeleted = deleted;
}

void EasExceptionContainer::clear()
{
    *this = EasExceptionContainer();
}

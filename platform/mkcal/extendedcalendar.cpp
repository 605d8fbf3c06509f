#include "extendedcalendar.h"

#include "extendedstorage.h"

namespace mKCal {

ExtendedCalendar::ExtendedCalendar(const QTimeZone &timeZone)
    : KCalendarCore::MemoryCalendar(timeZone)
{
    // The storage's modified queries and its users' echo checks read it.
    setUpdateLastModifiedOnChange(true);
}

ExtendedCalendar::~ExtendedCalendar() = default;

QSharedPointer<ExtendedStorage> ExtendedCalendar::defaultStorage(const Ptr &calendar)
{
    if (!calendar)
        return QSharedPointer<ExtendedStorage>();
    return QSharedPointer<ExtendedStorage>(new ExtendedStorage(calendar, ExtendedStorage::defaultDatabasePath()));
}

bool ExtendedCalendar::addEvent(const KCalendarCore::Event::Ptr &event, const QString &notebookUid)
{
    if (!event || notebookUid.isEmpty())
        return false;
    if (!hasValidNotebook(notebookUid) && !addNotebook(notebookUid, true))
        return false;
    if (!KCalendarCore::MemoryCalendar::addEvent(event))
        return false;
    return setNotebook(event, notebookUid);
}

KCalendarCore::Incidence::Ptr ExtendedCalendar::dissociateSingleOccurrence(const KCalendarCore::Incidence::Ptr &incidence,
                                                                         const QDateTime &recurrenceId)
{
    if (!incidence || !incidence->recurs() || !recurrenceId.isValid())
        return KCalendarCore::Incidence::Ptr();
    const KCalendarCore::Incidence::Ptr exception = KCalendarCore::Calendar::createException(incidence, recurrenceId);
    if (!exception)
        return exception;
    // The series no longer has that occurrence: the exception stands for it.
    if (incidence->allDay())
        incidence->recurrence()->addExDate(recurrenceId.date());
    else
        incidence->recurrence()->addExDateTime(recurrenceId);
    return exception;
}

void ExtendedCalendar::close()
{
    mClosing = true;
    KCalendarCore::MemoryCalendar::close();
    mClosing = false;
}

} // namespace mKCal

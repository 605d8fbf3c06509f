#ifndef MKCAL_EXTENDEDCALENDAR_H
#define MKCAL_EXTENDEDCALENDAR_H

#include <KCalendarCore/MemoryCalendar>

#include <QSharedPointer>

namespace mKCal {

class ExtendedStorage;

// The in-memory calendar a storage loads incidences into and saves from.
class ExtendedCalendar : public KCalendarCore::MemoryCalendar
{
    Q_OBJECT
public:
    typedef QSharedPointer<ExtendedCalendar> Ptr;

    explicit ExtendedCalendar(const QTimeZone &timeZone);
    ~ExtendedCalendar() override;

    // The storage of the user's calendar file for this calendar; not open yet.
    static QSharedPointer<ExtendedStorage> defaultStorage(const Ptr &calendar);

    using KCalendarCore::MemoryCalendar::addEvent;
    // Adds the event to the calendar, in the given notebook.
    bool addEvent(const KCalendarCore::Event::Ptr &event, const QString &notebookUid);

    // A new exception incidence for one occurrence of a recurring incidence,
    // not yet in the calendar, and the occurrence excluded from the series;
    // null when the incidence does not recur.
    KCalendarCore::Incidence::Ptr dissociateSingleOccurrence(const KCalendarCore::Incidence::Ptr &incidence,
                                                             const QDateTime &recurrenceId);

    // Drops every loaded incidence; the storage keeps what was saved.
    void close() override;
    bool isClosing() const { return mClosing; }

private:
    bool mClosing = false;
};

} // namespace mKCal

#endif // MKCAL_EXTENDEDCALENDAR_H

#ifndef MKCAL_EXTENDEDCALENDAR_H
#define MKCAL_EXTENDEDCALENDAR_H

#include <KCalendarCore/MemoryCalendar>

#include <QHash>
#include <QSharedPointer>

namespace mKCal {

class ExtendedStorage;

// The in-memory calendar a storage loads incidences into and saves from.
// Notebooks hold their incidences each: an incidence added to one notebook
// with the uid and recurrence id of one in another (a user's copy, an
// invitation landing in two calendars) is a second incidence, a twin, not a
// move. A look-up by uid gives the incidence of the notebook that held the
// uid first in this calendar; a twin is reached through incidences(notebook).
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

    using KCalendarCore::MemoryCalendar::incidences;
    KCalendarCore::Incidence::List incidences(const QString &notebook) const override;
    // The incidence with this uid and recurrence id in that notebook.
    KCalendarCore::Incidence::Ptr incidence(const QString &uid, const QDateTime &recurrenceId,
                                            const QString &notebook) const;
    using KCalendarCore::MemoryCalendar::incidence;
    KCalendarCore::Event::Ptr event(const QString &uid, const QDateTime &recurrenceId = {}) const override;
    bool setNotebook(const KCalendarCore::Incidence::Ptr &incidence, const QString &notebook) override;
    QString notebook(const KCalendarCore::Incidence::Ptr &incidence) const override;
    using KCalendarCore::MemoryCalendar::notebook;
    bool deleteIncidence(const KCalendarCore::Incidence::Ptr &incidence) override;
    // Only the instances of the incidence's own notebook.
    bool deleteIncidenceInstances(const KCalendarCore::Incidence::Ptr &incidence) override;
    // An edit names only the uid and recurrence id: every twin of them is
    // reported changed, so no edit of one goes unsaved.
    void incidenceUpdated(const QString &uid, const QDateTime &recurrenceId) override;

    // A new exception incidence for one occurrence of a recurring incidence,
    // not yet in the calendar, and the occurrence excluded from the series;
    // null when the incidence does not recur. Of an all-day series, the
    // occurrence is the day the series shows at that time.
    KCalendarCore::Incidence::Ptr dissociateSingleOccurrence(const KCalendarCore::Incidence::Ptr &incidence,
                                                             const QDateTime &recurrenceId);

    // Drops every loaded incidence; the storage keeps what was saved.
    void close() override;
    bool isClosing() const { return mClosing; }

private:
    // The other incidences of this uid and recurrence id, in any notebook.
    KCalendarCore::Incidence::List sameKey(const KCalendarCore::Incidence::Ptr &incidence) const;

    // The notebook of each incidence; the base calendar keeps one per uid.
    QHash<const KCalendarCore::Incidence *, QString> mNotebookOf;
    // The incidences whose uid another notebook held first.
    QHash<const KCalendarCore::Incidence *, KCalendarCore::Incidence::Ptr> mTwins;
    bool mClosing = false;
};

} // namespace mKCal

#endif // MKCAL_EXTENDEDCALENDAR_H

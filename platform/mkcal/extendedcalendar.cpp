/*
 * Lays a notebook per incidence over a base calendar that knows one notebook per uid.
 * setNotebook() decides whether an incidence moves its uid or becomes a twin, and records the
 * result in mNotebookOf and mTwins; the look-ups by notebook read both maps. Deleting one of
 * several incidences with the same key takes them all out for a moment, because the base finds
 * them by key only. The maps are keyed by address, so an entry must go when its incidence leaves
 * the calendar.
 */
#include "extendedcalendar.h"

#include "extendedstorage.h"

#include <QSet>

#include <functional>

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
    // Known before the addition is announced: a same-uid event of another
    // notebook stays where it is.
    mNotebookOf.insert(event.data(), notebookUid);
    if (!KCalendarCore::MemoryCalendar::addEvent(event)) {
        // The entry was made ahead of the addition, so a refused event must not leave its address
        // behind.
        mNotebookOf.remove(event.data());
        return false;
    }
    return setNotebook(event, notebookUid);
}

KCalendarCore::Incidence::List ExtendedCalendar::incidences(const QString &notebook) const
{
    KCalendarCore::Incidence::List list;
    QSet<const KCalendarCore::Incidence *> listed;
    for (const KCalendarCore::Incidence::Ptr &incidence : KCalendarCore::MemoryCalendar::incidences(notebook)) {
        // The base lists by its one notebook per uid, so its answer is checked against each
        // incidence's own notebook; twins are added from mTwins below.
        if (this->notebook(incidence) == notebook) {
            list.append(incidence);
            listed.insert(incidence.data());
        }
    }
    for (const KCalendarCore::Incidence::Ptr &twin : mTwins) {
        if (this->notebook(twin) == notebook && !listed.contains(twin.data()))
            list.append(twin);
    }
    return list;
}

KCalendarCore::Incidence::Ptr ExtendedCalendar::incidence(const QString &uid, const QDateTime &recurrenceId,
                                                          const QString &notebook) const
{
    const KCalendarCore::Incidence::Ptr first = incidence(uid, recurrenceId);
    // With no incidence of this key at all there is no twin to look for, and null is returned.
    if (!first || this->notebook(first) == notebook)
        return first;
    for (const KCalendarCore::Incidence::Ptr &twin : mTwins) {
        if (twin->uid() == uid && twin->recurrenceId() == recurrenceId && this->notebook(twin) == notebook)
            return twin;
    }
    return KCalendarCore::Incidence::Ptr();
}

KCalendarCore::Event::Ptr ExtendedCalendar::event(const QString &uid, const QDateTime &recurrenceId) const
{
    const KCalendarCore::Event::Ptr found = KCalendarCore::MemoryCalendar::event(uid, recurrenceId);
    // The base may find a twin first. The event that is no twin is preferred, and the twin is
    // returned only when no other is left.
    if (!found || !mTwins.contains(found.data()))
        return found;
    for (const KCalendarCore::Event::Ptr &event : rawEvents()) {
        if (event->uid() == uid && event->recurrenceId() == recurrenceId && !mTwins.contains(event.data()))
            return event;
    }
    return found;
}

KCalendarCore::Incidence::List ExtendedCalendar::sameKey(const KCalendarCore::Incidence::Ptr &incidence) const
{
    KCalendarCore::Incidence::List list;
    // Spares the scan over all incidences in a calendar without twins.
    if (mTwins.isEmpty())
        return list;
    for (const KCalendarCore::Incidence::Ptr &other : rawIncidences()) {
        if (other != incidence && other->uid() == incidence->uid() && other->recurrenceId() == incidence->recurrenceId())
            list.append(other);
    }
    return list;
}

bool ExtendedCalendar::setNotebook(const KCalendarCore::Incidence::Ptr &incidence, const QString &notebook)
{
    if (!incidence)
        return false;
    // The base calendar keeps one notebook per uid, and moves the whole uid
    // to a notebook given to any incidence of it.
    const QString held = KCalendarCore::MemoryCalendar::notebook(incidence->uid());
    const QString current = mNotebookOf.value(incidence.data());
    // Only a holder may take the uid to another notebook. Uid u is held in A and addEvent() puts a
    // copy in B: the copy's current is already B, not A, so it is no holder and becomes a twin.
    const bool holder = !current.isEmpty() && current == held && !mTwins.contains(incidence.data());
    bool twin = false;
    if (!notebook.isEmpty() && !held.isEmpty() && held != notebook && !holder) {
        // The uid counts as held only while some incidence that is no twin still stands in that
        // notebook. If none does, the new notebook takes the uid over by a plain move.
        for (const KCalendarCore::Incidence::Ptr &other : rawIncidences()) {
            if (other != incidence && other->uid() == incidence->uid() && !mTwins.contains(other.data())
                    && mNotebookOf.value(other.data()) == held) {
                twin = true;
                break;
            }
        }
    }
    if (twin) {
        mNotebookOf.insert(incidence.data(), notebook);
        mTwins.insert(incidence.data(), incidence);
        // The base is not told of the notebook, as it would move the whole uid; the notification
        // lets a storage observing the calendar queue the incidence.
        notifyIncidenceChanged(incidence);
        return true;
    }
    mTwins.remove(incidence.data());
    KCalendarCore::Incidence::List moved{incidence};
    // A series takes its exceptions along, but only those of the notebook it leaves; twins stay
    // where they are.
    if (holder && !incidence->hasRecurrenceId()) {
        for (const KCalendarCore::Incidence::Ptr &instance : instances(incidence)) {
            if (!mTwins.contains(instance.data()) && mNotebookOf.value(instance.data()) == held)
                moved.append(instance);
        }
    }
    // The former notebooks, put back when the base refuses the move. An empty value means that
    // there was no entry.
    QHash<const KCalendarCore::Incidence *, QString> before;
    for (const KCalendarCore::Incidence::Ptr &one : moved) {
        before.insert(one.data(), mNotebookOf.value(one.data()));
        if (!notebook.isEmpty())
            mNotebookOf.insert(one.data(), notebook);
    }
    if (!KCalendarCore::MemoryCalendar::setNotebook(incidence, notebook)) {
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.value().isEmpty())
                mNotebookOf.remove(it.key());
            else
                mNotebookOf.insert(it.key(), it.value());
        }
        return false;
    }
    return true;
}

QString ExtendedCalendar::notebook(const KCalendarCore::Incidence::Ptr &incidence) const
{
    // An incidence without an entry, such as one just added without a notebook, gets the base's
    // answer for its uid.
    const auto it = mNotebookOf.constFind(incidence.data());
    return it != mNotebookOf.cend() ? it.value() : KCalendarCore::MemoryCalendar::notebook(incidence);
}

bool ExtendedCalendar::deleteIncidence(const KCalendarCore::Incidence::Ptr &incidence)
{
    if (!incidence)
        return false;
    // The base calendar deletes the first incidence of the uid and
    // recurrence id it finds: the others step aside meanwhile.
    const KCalendarCore::Incidence::List others = sameKey(incidence);
    const bool tracking = deletionTracking();
    // Runs a step without notifications or deletion tracking, so that a storage does not take the
    // reshuffling for real additions and deletions.
    auto quietly = [&](const std::function<void()> &step) {
        setObserversEnabled(false);
        setDeletionTracking(false);
        step();
        setDeletionTracking(tracking);
        setObserversEnabled(true);
    };
    if (!others.isEmpty()) {
        quietly([&]() {
            // A stub without recurrence takes no instances along.
            for (int i = 0; i <= others.size(); ++i) {
                // With one other incidence the loop runs twice and empties the key. This incidence
                // is then put back alone, so the real deletion below can only hit it, and the
                // others return afterwards.
                const KCalendarCore::Incidence::Ptr stub(incidence->clone());
                stub->recurrence()->clear();
                KCalendarCore::MemoryCalendar::deleteIncidence(stub);
            }
            KCalendarCore::MemoryCalendar::addIncidence(incidence);
        });
    }
    const bool deleted = KCalendarCore::MemoryCalendar::deleteIncidence(incidence);
    // Only after the deletion: the storage asks for the incidence's notebook while it is being
    // notified.
    mNotebookOf.remove(incidence.data());
    mTwins.remove(incidence.data());
    if (!others.isEmpty()) {
        quietly([&]() {
            for (const KCalendarCore::Incidence::Ptr &other : others)
                KCalendarCore::MemoryCalendar::addIncidence(other);
        });
    }
    return deleted;
}

bool ExtendedCalendar::deleteIncidenceInstances(const KCalendarCore::Incidence::Ptr &incidence)
{
    const QString own = notebook(incidence);
    for (const KCalendarCore::Incidence::Ptr &instance : instances(incidence)) {
        // Goes through this class's deleteIncidence(), so a twin of an instance in another
        // notebook survives.
        if (notebook(instance) == own)
            deleteIncidence(instance);
    }
    return true;
}

void ExtendedCalendar::incidenceUpdated(const QString &uid, const QDateTime &recurrenceId)
{
    KCalendarCore::MemoryCalendar::incidenceUpdated(uid, recurrenceId);
    const KCalendarCore::Incidence::Ptr first = incidence(uid, recurrenceId);
    if (!first)
        return;
    // The base call has dealt with one incidence of the key; the rest get the same new time and
    // notification here.
    for (const KCalendarCore::Incidence::Ptr &twin : sameKey(first)) {
        if (updateLastModifiedOnChange())
            twin->setLastModified(QDateTime::currentDateTimeUtc());
        notifyIncidenceChanged(twin);
    }
}

KCalendarCore::Incidence::Ptr ExtendedCalendar::dissociateSingleOccurrence(const KCalendarCore::Incidence::Ptr &incidence,
                                                                         const QDateTime &recurrenceId)
{
    if (!incidence || !incidence->recurs() || !recurrenceId.isValid())
        return KCalendarCore::Incidence::Ptr();
    // An all-day series' occurrence is the day its start's zone shows at
    // that time, whatever zone the time is given in; the exception names it
    // as the series does.
    QDateTime occurrence = recurrenceId;
    if (incidence->allDay()) {
        occurrence = incidence->dtStart();
        // For a series starting in Helsinki's zone, 22:00 UTC on 9 March is midnight of 10 March
        // there, so the occurrence is 10 March at the start's time of day.
        occurrence.setDate(recurrenceId.toTimeZone(occurrence.timeZone()).date());
    }
    const KCalendarCore::Incidence::Ptr exception = KCalendarCore::Calendar::createException(incidence, occurrence);
    if (!exception)
        return exception;
    // The series no longer has that occurrence: the exception stands for it.
    if (incidence->allDay())
        incidence->recurrence()->addExDate(occurrence.date());
    else
        incidence->recurrence()->addExDateTime(occurrence);
    return exception;
}

void ExtendedCalendar::close()
{
    // While this is set the storage ignores notifications, so unloading is not saved as deletions.
    mClosing = true;
    KCalendarCore::MemoryCalendar::close();
    mNotebookOf.clear();
    mTwins.clear();
    mClosing = false;
}

} // namespace mKCal

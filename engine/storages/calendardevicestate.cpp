/*
 * Tells what the device did to a notebook's events since the last synchronisation, from their
 * last-modified stamps, the stamps in the database and the storage's record of writes. since()
 * fixes where a look starts; look() or lookAt() then fills the stamp map and the sets of written
 * uids, and of(), ofEvent() and held() judge from these until endLook() clears them, so a look has
 * to come first. kept() runs a whole look itself and puts the states to CalendarAgreement. Events
 * that stay on the device are marked by hold() and listed in a property of their notebook.
 */
#include "calendardevicestate.h"

#include "calendaragreement.h"
#include "calendareventproperties.h"
#include "calendarstorageimpl.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"

#include <QJsonArray>
#include <QJsonDocument>

using CalendarEventProperties::set;
using CalendarEventProperties::text;
using KCalendarCore::Event;
using KCalendarCore::Incidence;

namespace {

// Set while the notebook's next look compares every event with the version
// last synchronised: the calendar file was put back from a copy older than
// the mappings.
const QByteArray kLookAtEveryEvent("lookAtEveryEvent");
// The storage's write sequence the query behind the notebook's sync time
// began at; empty when that time came from elsewhere.
const QByteArray kSyncSequence("syncSequence");
// The events of the notebook held on the device, by uid; absent where an
// earlier build left none.
const QByteArray kHeldEvents("heldEvents");

// The common filters of the look; false with the reason logged.
bool considered(const Incidence::Ptr &incidence, CalendarDeviceState::Written written)
{
    const char *prefix = written == CalendarDeviceState::Written::Inserted ? "Skipping locally added item:"
            : written == CalendarDeviceState::Written::Modified            ? "Skipping locally updated item:"
                                                                           : "Skipping locally deleted item:";
    if (incidence->type() != KCalendarCore::IncidenceBase::TypeEvent) {
        qCDebug(eas) << prefix << incidence->uid() << "due to non-event type";
        return false;
    }
    if (incidence->isReadOnly()) {
        qCDebug(eas) << prefix << incidence->uid() << "due to read-only";
        return false;
    }
    // Stamps, mappings and write records are all looked up by uid, so an event without one could
    // not be matched with anything.
    if (incidence->uid().isEmpty()) {
        qCDebug(eas) << prefix << "due to empty UID";
        return false;
    }
    return true;
}

// The incidence's stamp into its event's, the newest of its incidences.
void foldStamp(const Incidence::Ptr &incidence, QMap<QString, unsigned int> &stamps)
{
    if (incidence->type() != KCalendarCore::IncidenceBase::TypeEvent || incidence->isReadOnly())
        return;
    const unsigned int stamp = CalendarStorageImpl::timeToStamp(incidence->lastModified());
    if (stamp == EasDatabase::TimestampInvalid) {
        qCDebug(eas) << "invalid last-modified time in incidence" << incidence->uid();
        return;
    }
    // A series and its changed occurrences share one uid, and the largest stamp wins: 100, then
    // 140, then 120 leaves 140. That way an edit of a single occurrence shows on the whole series.
    const unsigned int cached = stamps.value(incidence->uid(), EasDatabase::TimestampInvalid);
    if (cached == EasDatabase::TimestampInvalid || stamp > cached)
        stamps.insert(incidence->uid(), stamp);
}

bool unreadableSeries(const Incidence::Ptr &incidence)
{
    return !text(incidence, ExchangeActiveSync::CalendarUnreadableSeriesPropertyName).isEmpty();
}

} // namespace

CalendarDeviceState::CalendarDeviceState(CalendarStorageImpl &store)
    : mStore(store)
{
}

// Callers here pass the last sync time plus one. After a sync at 1000 since is 1001 and the limit
// becomes 1000, so a "strictly after" query finds what was written from 1001 on.
CalendarDeviceState::Since CalendarDeviceState::since(const QString &notebookUid, long long since) const
{
    Since from;
    // The storage answers "strictly after" a time; the caller's "since" is in.
    from.limit = QDateTime::fromSecsSinceEpoch(static_cast<quint32>(since) - 1LL, Qt::UTC);
    const mKCal::Notebook::Ptr notebook =
            mStore.mStorage ? mStore.mStorage->notebook(notebookUid) : mKCal::Notebook::Ptr();
    // The flag goes before any recorded sequence: the look then starts at the epoch and finds
    // events however old their last write is.
    if (notebook && !notebook->customProperty(kLookAtEveryEvent, QString()).isEmpty()) {
        from.limit = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        from.everyEvent = true;
        return from;
    }
    // The recorded sequence belongs to one sync time only. It is used when the notebook's date
    // fits, 1000 + 1 against a since of 1001; for any other start, or without a notebook, the look
    // goes by the time limit.
    if (!notebook || !notebook->syncDate().isValid()
        || static_cast<quint32>(notebook->syncDate().toSecsSinceEpoch()) + 1LL != since)
        return from;
    from.bySequence = syncedAt(notebook, &from.sequence);
    return from;
}

// Ends the comparison of every event as well, so this belongs after a synchronisation, not before
// its look. Only the notebook object changes here; storing it is left to the caller.
void CalendarDeviceState::setSynced(const mKCal::Notebook::Ptr &notebook, const QString &sequence)
{
    notebook->setCustomProperty(kSyncSequence, sequence);
    notebook->setCustomProperty(kLookAtEveryEvent, QString());
}

bool CalendarDeviceState::syncedAt(const mKCal::Notebook::Ptr &notebook, quint64 *sequence)
{
    // An empty or unreadable number leaves this false and the sequence 0, which sends since() back
    // to the time limit.
    bool recorded = false;
    *sequence = notebook ? notebook->customProperty(kSyncSequence, QString()).toULongLong(&recorded) : 0;
    return recorded;
}

void CalendarDeviceState::lookAtEveryEvent(const mKCal::Notebook::Ptr &notebook)
{
    notebook->setCustomProperty(kLookAtEveryEvent, QStringLiteral("1"));
}

// Asks the storage for one kind of write, by sequence where since() found one and by time
// otherwise. False means that the query failed, not that nothing was written.
bool CalendarDeviceState::written(Written kind, Incidence::List *list, const QString &notebookUid,
                                  const Since &from) const
{
    const mKCal::ExtendedStorage::Ptr &storage = mStore.mStorage;
    // A file put back from a copy holds events last written with server
    // versions that are no longer the last: each is compared.
    const QSet<quint64> skipped = from.everyEvent ? QSet<quint64>() : mStore.mEchoWrites;
    switch (kind) {
    case Written::Inserted:
        return from.bySequence ? storage->insertedIncidences(list, from.sequence, notebookUid, skipped)
                               : storage->insertedIncidences(list, from.limit, notebookUid, skipped);
    case Written::Modified:
        return from.bySequence ? storage->modifiedIncidences(list, from.sequence, notebookUid, skipped)
                               : storage->modifiedIncidences(list, from.limit, notebookUid, skipped);
    case Written::Deleted:
        return from.bySequence ? storage->deletedIncidences(list, from.sequence, notebookUid, skipped)
                               : storage->deletedIncidences(list, from.limit, notebookUid, skipped);
    }
    return false;
}

// Fills the three sets the states are judged by. An empty uids means the whole notebook. The sets
// are cleared first, so after a false they hold at most part of this look and nothing of an
// earlier one.
bool CalendarDeviceState::readWrites(const QString &notebookUid, const Since &from, const QStringList &uids)
{
    mWrittenSince.clear();
    mWrittenElsewhere.clear();
    mOccurrenceRemoved.clear();
    const mKCal::ExtendedStorage::Ptr &storage = mStore.mStorage;
    const QSet<QString> named(uids.cbegin(), uids.cend());
    if (from.bySequence) {
        QHash<QString, QSet<quint64>> writes;
        if (!storage->writesAfter(&writes, notebookUid, from.sequence, uids))
            return false;
        // One write that is not an echo is enough. With writes 41 and 42 of an event and only 41
        // among the echoes, 42 makes the event count as written; with both among them it does not.
        for (auto it = writes.cbegin(); it != writes.cend(); ++it) {
            // This store's own writes of server versions are no change of
            // the device's.
            if (!std::all_of(it->cbegin(), it->cend(),
                             [this](quint64 sequence) { return mStore.mEchoWrites.contains(sequence); }))
                mWrittenSince.insert(it.key());
        }
    } else {
        // Without a sequence the storage is asked by time. These queries take no uids, so the
        // named ones are picked out afterwards.
        QStringList changed;
        Incidence::List deleted;
        const QSet<quint64> skipped = from.everyEvent ? QSet<quint64>() : mStore.mEchoWrites;
        if (!storage->incidenceUids(&changed, notebookUid, from.limit, skipped)
            || !storage->deletedIncidences(&deleted, from.limit, notebookUid, skipped))
            return false;
        for (const QString &uid : qAsConst(changed)) {
            if (named.isEmpty() || named.contains(uid))
                mWrittenSince.insert(uid);
        }
        for (const Incidence::Ptr &incidence : qAsConst(deleted)) {
            if (named.isEmpty() || named.contains(incidence->uid()))
                mWrittenSince.insert(incidence->uid());
        }
    }
    // What another process wrote since the records began is a change of the
    // device's whatever its stamp; what an answered upload's query read went
    // up with it.
    long long time = 0;
    if (mStore.syncTime(notebookUid, time)) {
        const Since synced = since(notebookUid, time + 1);
        // The latest of the three starting points counts. With 120 for the sync, 100 for the start
        // of the records and 135 for the answered upload, only writes after 135 are looked at.
        const quint64 after = std::max({synced.sequence, mStore.mWritesFrom, mStore.mUploadedFrom.value(notebookUid)});
        mWrittenElsewhere = writtenSince(notebookUid, after, uids);
    }
    Incidence::List removed;
    if (!written(Written::Deleted, &removed, notebookUid, from))
        return false;
    // Deleting a changed occurrence leaves a record with a recurrence id while the series itself
    // lives on. Its uid is remembered because ofEvent() takes this as an edit of the series even
    // when the stamps agree.
    for (const Incidence::Ptr &record : qAsConst(removed)) {
        if (record->hasRecurrenceId())
            mOccurrenceRemoved.insert(record->uid());
    }
    return true;
}

QSet<QString> CalendarDeviceState::writtenSince(const QString &notebookUid, quint64 sequence,
                                                const QStringList &uids) const
{
    QSet<QString> found;
    QHash<QString, QSet<quint64>> writes;
    // A failed read gives an empty set, just as if nobody else had written.
    if (!mStore.mStorage->writesAfter(&writes, notebookUid, sequence, uids))
        return found;
    for (auto it = writes.cbegin(); it != writes.cend(); ++it) {
        if (std::any_of(it->cbegin(), it->cend(), [this](quint64 write) { return mStore.writtenElsewhere(write); }))
            found.insert(it.key());
    }
    return found;
}

QStringList CalendarDeviceState::writtenMeanwhile(const QString &notebookUid, quint64 sequence,
                                                  const QSet<QString> &uids) const
{
    // All the notebook's writes since: few, where the events may be many.
    const QSet<QString> written = writtenSince(notebookUid, sequence, QStringList()) & uids;
    return QStringList(written.cbegin(), written.cend());
}

bool CalendarDeviceState::look(const QString &notebookUid, const Since &from)
{
    // The writes come first because they name the events to load, and the stamps last because they
    // are read from the loaded events. After a false the sets may be partly filled until endLook()
    // clears them.
    if (!readWrites(notebookUid, from, QStringList())
        || !mStore.mStorage->loadNotebookIncidences(notebookUid, QStringList(mWrittenSince.cbegin(), mWrittenSince.cend())))
        return false;
    readStamps(notebookUid);
    return true;
}

// Like look(), but for the named events only, and always from the last synchronisation. Without a
// known sync time there is nothing to compare with, and it fails.
bool CalendarDeviceState::lookAt(const QString &notebookUid, const QString &folderId, const QStringList &localIds)
{
    Q_UNUSED(folderId)
    long long time = 0;
    if (!mStore.syncTime(notebookUid, time) || !readWrites(notebookUid, since(notebookUid, time + 1), localIds))
        return false;
    // The notebook's own first: a look-up by uid gives the event of the
    // notebook read first, and another calendar may hold a copy.
    if (!mStore.mStorage->loadNotebookIncidences(notebookUid, localIds))
        return false;
    for (const QString &uid : localIds) {
        // Loading by uid alone is the last resort, for an event found neither in this notebook nor
        // in any calendar read so far. ofEvent() needs that event to tell one moved out from one
        // unchanged.
        if (!mStore.mCalendar->incidence(uid, QDateTime(), notebookUid) && !mStore.mCalendar->event(uid))
            mStore.mStorage->load(uid);
        const Incidence::Ptr event = mStore.mCalendar->incidence(uid, QDateTime(), notebookUid);
        if (event)
            readStamps(event.staticCast<Event>());
    }
    return true;
}

void CalendarDeviceState::endLook()
{
    mStamps.clear();
    mWrittenSince.clear();
    mWrittenElsewhere.clear();
    mOccurrenceRemoved.clear();
}

unsigned int CalendarDeviceState::stamp(const QString &uid) const
{
    // The invalid value also stands for an event whose stamps were not read yet, so reading them
    // has to come before any comparison.
    return mStamps.value(uid, EasDatabase::TimestampInvalid);
}

void CalendarDeviceState::readStamps(const QString &notebookUid)
{
    for (const Incidence::Ptr &incidence : mStore.mCalendar->incidences(notebookUid))
        foldStamp(incidence, mStamps);
}

void CalendarDeviceState::foldStamps(const Event::Ptr &event, QMap<QString, unsigned int> &stamps) const
{
    if (!event)
        return;
    foldStamp(event, stamps);
    for (const Incidence::Ptr &instance : mStore.mCalendar->instances(event))
        foldStamp(instance, stamps);
}

unsigned int CalendarDeviceState::storedStamp(const QString &uid, const QString &folderId) const
{
    return EasDatabase::instance()->calendarItemUpdateTime(mStore.mAccount.id(), uid, folderId);
}

// A hold lasts only for the version it was made for. An event held at stamp 500 and then edited at
// 620 no longer matches and counts as a change again, without anyone removing the mark. A write by
// another process ends the hold even if the stamp stayed the same. Occurrences are not held on
// their own; the mark sits on the series.
bool CalendarDeviceState::held(const Incidence::Ptr &incidence) const
{
    if (incidence->hasRecurrenceId() || mWrittenElsewhere.contains(incidence->uid()))
        return false;
    const QString version = text(incidence, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName);
    return !version.isEmpty() && version.toUInt() == stamp(incidence->uid());
}

// Judges one row of a written() query; the order of the tests matters. A deletion is settled
// first, as it needs only the mapping. The hold comes before the stamps, because a held event may
// well differ from the database and would otherwise be taken for an edit.
CalendarDeviceState::State CalendarDeviceState::of(const Incidence::Ptr &incidence, Written written,
                                                   const QString &folderId) const
{
    if (!considered(incidence, written))
        return State::Unchanged;
    const unsigned int stored = storedStamp(incidence->uid(), folderId);
    if (written == Written::Deleted) {
        // Only an event mapped in this folder has something to delete on the server.
        if (stored != EasDatabase::TimestampInvalid)
            return State::Removed;
        qCCritical(eas) << "No timestamp in DB for locally deleted item:" << incidence->uid();
        return State::Unchanged;
    }
    if (held(incidence)) {
        qCDebug(eas) << "Event" << incidence->uid() << "stays on the device until it is changed:"
                     << text(incidence, ExchangeActiveSync::CalendarDeviceOnlyPropertyName);
        return unreadableSeries(incidence) ? State::Unsendable : State::Held;
    }
    if (stored == EasDatabase::TimestampInvalid) {
        if (written == Written::Inserted)
            return State::New;
        // The device's own event, never uploaded or gone from the server,
        // goes up as a new one, and so does one the user moved here from
        // another folder of the account. One with the server's mark was
        // stored by a synchronisation cut short before mapping it: the
        // server sends it again.
        if (!incidence->hasRecurrenceId()
            && (text(incidence, ExchangeActiveSync::CalendarRemoteUidPropertyName).isEmpty()
                || storedStamp(incidence->uid(), QString()) != EasDatabase::TimestampInvalid))
            return State::New;
        qCCritical(eas) << "No timestamp in DB for locally updated item:" << incidence->uid();
        return State::Unchanged;
    }
    // An event whose upload is still due counts as edited whatever its stamp. Otherwise the stamps
    // decide: 500 in the database against 500 on the event is no change, against 620 it is one. A
    // write by another process counts even with equal stamps.
    if (stored == NotUploadedStamp || stored != stamp(incidence->uid())
        || mWrittenElsewhere.contains(incidence->uid()))
        return unreadableSeries(incidence) ? State::Unsendable : State::Edited;
    qCDebug(eas) << "No local updates detected for:" << incidence->uid();
    return State::Unchanged;
}

bool CalendarDeviceState::removedIn(const QString &uid, const QString &notebookUid) const
{
    // The storage looks deletions up by incidence, so a bare event carrying the uid stands in for
    // the one that is gone.
    Event::Ptr probe(new Event);
    probe->setUid(uid);
    return mStore.mStorage->incidenceDeletedDate(probe, notebookUid).isValid();
}

// Judges an event by its uid, without a row of a query, so it relies on the sets and stamps of a
// look() or lookAt() that covered it.
CalendarDeviceState::State CalendarDeviceState::ofEvent(const QString &localId, const QString &folderId,
                                                        const QString &notebookUid) const
{
    if (localId.isEmpty())
        return State::Unchanged;
    const Incidence::Ptr event = mStore.mCalendar->incidence(localId, QDateTime(), notebookUid);
    // Missing from the notebook has several meanings, tried from the surest on: a deletion
    // recorded in this very notebook, the event alive in another calendar, which is a move, and
    // last any deletion record at all. With none of these it counts as unchanged, so that an event
    // merely not found is not deleted on the server.
    if (!event) {
        if (removedIn(localId, notebookUid))
            return State::Removed;
        if (mStore.mCalendar->event(localId))
            return State::MovedOut;
        return mStore.hasDeletionRecord(localId) ? State::Removed : State::Unchanged;
    }
    const unsigned int stored = storedStamp(localId, folderId);
    if (held(event))
        return unreadableSeries(event) ? State::Unsendable : State::Held;
    // Only what was written since the last synchronisation, by others than
    // this store's server versions, can be a change of the device's.
    if (stored != NotUploadedStamp && !mWrittenSince.contains(localId))
        return State::Unchanged;
    if (stored == NotUploadedStamp || stored != stamp(localId) || mWrittenElsewhere.contains(localId)
        || mOccurrenceRemoved.contains(localId))
        return unreadableSeries(event) ? State::Unsendable : State::Edited;
    return State::Unchanged;
}

// Finds events that changed notebooks: out gets those mapped to this folder but no longer in its
// notebook, in those that are here but mapped to another folder. Either may be null. When the look
// goes by sequence, in is drawn from mWrittenSince, so a look has to be under way.
void CalendarDeviceState::moved(const QString &notebookUid, const QString &folderId, const Since &from,
                                QStringList *out, QStringList *in)
{
    const quint64 accountId = mStore.mAccount.id();
    const mKCal::ExtendedStorage::Ptr &storage = mStore.mStorage;
    const mKCal::ExtendedCalendar::Ptr &calendar = mStore.mCalendar;
    // Where the writes since the look's start are known, a move is one of
    // them; otherwise (a time set elsewhere, a file put back) every mapping
    // and every event of the notebook is read.
    const bool whole = !from.bySequence || from.everyEvent;
    QStringList heldList;
    if (whole && !storage->incidenceUids(&heldList, notebookUid))
        qCWarning(eas) << "Cannot list the events of notebook" << notebookUid << ", reading each";
    const QSet<QString> inNotebook(heldList.cbegin(), heldList.cend());
    QStringList candidates;
    if (whole) {
        candidates = EasDatabase::instance()->localCalendarIds(accountId, folderId);
    } else {
        // Moved away by the user: written since in another notebook by
        // another process. Where this store's writes since are known, only
        // the others' are read, not the rows of another folder's windows.
        quint64 current = 0;
        QSet<quint64> others;
        // The store's own writes are known only from mWritesFrom on; a look that starts earlier
        // cannot tell them apart by sequence alone and reads all later writes instead.
        const bool known = from.sequence >= mStore.mWritesFrom && storage->writeSequence(&current);
        // With a start at 200, a current sequence of 204 and own writes 201 and 203, only 202 and
        // 204 are left to look up. If none is left, the other notebooks are not read at all.
        for (quint64 sequence = from.sequence + 1; known && sequence <= current; ++sequence) {
            if (!mStore.mOwnWrites.contains(sequence))
                others.insert(sequence);
        }
        QSet<QString> elsewhere;
        for (const mKCal::Notebook::Ptr &notebook : storage->notebooks()) {
            if (notebook->uid() == notebookUid || (known && others.isEmpty()))
                continue;
            QHash<QString, QSet<quint64>> writes;
            if (!(known ? storage->writesAt(&writes, notebook->uid(), others)
                        : storage->writesAfter(&writes, notebook->uid(), from.sequence)))
                continue;
            for (auto it = writes.cbegin(); it != writes.cend(); ++it) {
                if (!std::all_of(it->cbegin(), it->cend(),
                                 [this](quint64 sequence) { return mStore.mOwnWrites.contains(sequence); }))
                    elsewhere.insert(it.key());
            }
        }
        const QStringList uids(elsewhere.cbegin(), elsewhere.cend());
        // Narrows the events written elsewhere to those mapped to this folder; the others never
        // belonged to it and cannot have left it.
        candidates = EasDatabase::instance()->localToServerCalendarIds(accountId, folderId, uids).keys();
        storage->loadNotebookIncidences(notebookUid, candidates);
    }
    for (const QString &localId : qAsConst(candidates)) {
        // An event still in the notebook has not moved, whether the list of uids or the loaded
        // calendar shows it.
        if (!out || inNotebook.contains(localId) || calendar->incidence(localId, QDateTime(), notebookUid))
            continue;
        Event::Ptr event = calendar->event(localId);
        if (event && calendar->notebook(event) == notebookUid)
            continue;
        if (!event) {
            storage->load(localId);
            event = calendar->event(localId);
        }
        Event::Ptr probe(new Event);
        probe->setUid(localId);
        if (event) {
            qCInfo(eas) << "Event" << localId << "moved into another calendar: deleted for folder" << folderId;
            // An event that exists only outside this notebook is a deletion for this folder; its
            // new folder takes it up through that folder's own in list.
            out->append(localId);
        } else if (!storage->incidenceDeletedDate(probe, notebookUid).isValid()
                   && storage->incidenceDeletedDate(probe).isValid()) {
            qCInfo(eas) << "Event" << localId << "moved into another calendar and removed there: deleted for folder"
                        << folderId;
            out->append(localId);
        }
    }
    if (!in)
        return;
    // Only the notebook's events this folder does not map can have come from
    // another folder: the account's other mappings are read for those alone.
    const QStringList here = whole ? heldList : QStringList(mWrittenSince.cbegin(), mWrittenSince.cend());
    QSet<QString> mappedHere;
    if (whole) {
        mappedHere = QSet<QString>(candidates.cbegin(), candidates.cend());
    } else {
        const QStringList mapped = EasDatabase::instance()->localToServerCalendarIds(accountId, folderId, here).keys();
        mappedHere = QSet<QString>(mapped.cbegin(), mapped.cend());
    }
    QStringList unmappedHere;
    for (const QString &localId : here) {
        if (!mappedHere.contains(localId))
            unmappedHere.append(localId);
    }
    // The empty folder id asks for mappings in any folder of the account. An event without one is
    // new on the device rather than moved, and written() finds it.
    const QMap<QString, QString> mappedElsewhere =
            EasDatabase::instance()->localToServerCalendarIds(accountId, QString(), unmappedHere);
    for (const QString &localId : qAsConst(unmappedHere)) {
        if (!mappedElsewhere.contains(localId))
            continue;
        storage->loadNotebookIncidences(notebookUid, {localId});
        const Incidence::Ptr event = calendar->incidence(localId, QDateTime(), notebookUid);
        if (!event || !considered(event, Written::Inserted))
            continue;
        // held() compares with the stamp, so the stamps are read first. A held event is not
        // reported as moved in, as it is not to go up.
        readStamps(event.staticCast<Event>());
        if (held(event))
            continue;
        qCInfo(eas) << "Event" << localId << "moved here from another folder: new to folder" << folderId;
        in->append(localId);
    }
}

// Collects what must survive when the server deletes or lists a folder again: in events the uids
// that stay on the device, in serverIds the server ids whose mappings are still needed. Both are
// added to, not replaced, and after a false they may hold part of the result.
bool CalendarDeviceState::kept(const QString &notebookUid, const QString &folderId, bool serverDeleted, Kept *kept)
{
    const CalendarAgreement::Server server =
            serverDeleted ? CalendarAgreement::Server::Deleted : CalendarAgreement::Server::ListedAgain;
    long long time = 0;
    if (!mStore.syncTime(notebookUid, time))
        return false;
    const Since from = since(notebookUid, time + 1);
    mStore.readCalendarAfresh();
    if (!look(notebookUid, from)) {
        endLook();
        return false;
    }
    // Taken after the calendar was read afresh, so that it is the one look() has filled.
    const QSharedPointer<mKCal::ExtendedCalendar> calendar = mStore.mCalendar;
    QSet<QString> mapped;
    const auto keep = [&](const Incidence::Ptr &incidence, State state) {
        const QString uid = incidence->uid();
        // Whether the event is mapped matters to the decision: a held event without a mapping is
        // treated as new and stays even when the server deletes the folder.
        const bool onServer = storedStamp(uid, folderId) != EasDatabase::TimestampInvalid;
        switch (CalendarAgreement::decide(state, onServer, server)) {
        case CalendarAgreement::Outcome::KeepSame:
        case CalendarAgreement::Outcome::ChangeGoesUp:
        case CalendarAgreement::Outcome::GoesUpAsNew:
            // A row may describe an event that is no longer in the notebook; only one still there
            // can be kept.
            if (calendar->incidence(uid, QDateTime(), notebookUid))
                kept->events.insert(uid);
            if (onServer)
                mapped.insert(uid);
            break;
        case CalendarAgreement::Outcome::DeletionGoesUp:
            mapped.insert(uid);
            break;
        case CalendarAgreement::Outcome::Remove:
            // A listing that leaves the event out may be cut by time: the
            // deletion keeps its mapping, and the Sync that follows the
            // listing settles it once the listing is known whole.
            if (state == State::Removed || state == State::MovedOut)
                mapped.insert(uid);
            break;
        case CalendarAgreement::Outcome::ServersVersion:
            break;
        }
    };
    for (const Written kind : {Written::Inserted, Written::Modified, Written::Deleted}) {
        Incidence::List rows;
        if (!written(kind, &rows, notebookUid, from)) {
            endLook();
            return false;
        }
        for (const Incidence::Ptr &row : qAsConst(rows)) {
            // A deleted occurrence carries the uid of its series and would come out as Removed,
            // giving up the whole series. As Edited the series stays, and its change goes up.
            const State state = of(row, kind, folderId);
            // An occurrence of the device's own makes its series the device's.
            keep(row, row->hasRecurrenceId() && state != State::Unchanged && state != State::Unsendable
                              ? State::Edited : state);
        }
    }
    // A series that lost an occurrence is kept even where of() found no stamp in the database for
    // the deletion row, as long as the series itself is still in the notebook.
    for (const QString &uid : qAsConst(mOccurrenceRemoved)) {
        if (calendar->incidence(uid, QDateTime(), notebookUid))
            keep(calendar->incidence(uid, QDateTime(), notebookUid), State::Edited);
    }
    QStringList out;
    QStringList in;
    moved(notebookUid, folderId, from, &out, &in);
    for (const QString &uid : qAsConst(out))
        mapped.insert(uid);
    for (const QString &uid : qAsConst(in))
        kept->events.insert(uid);
    // Held since an earlier synchronisation, however old.
    const QStringList listed = heldIn(notebookUid);
    // Held events may have been written long before the look began, so look() need not have loaded
    // them. The list may also name events no longer held, which is why each one is tested again.
    mStore.mStorage->loadNotebookIncidences(notebookUid, listed);
    for (const QString &uid : listed) {
        const Incidence::Ptr event = calendar->incidence(uid, QDateTime(), notebookUid);
        if (!event)
            continue;
        readStamps(event.staticCast<Event>());
        // A series the device could not read is not worth keeping against a new listing: the
        // server's version replaces it.
        if (held(event) && !unreadableSeries(event))
            keep(event, State::Held);
    }
    const QStringList mappedIds(mapped.cbegin(), mapped.cend());
    const QMap<QString, QString> serverIds =
            EasDatabase::instance()->localToServerCalendarIds(mStore.mAccount.id(), folderId, mappedIds);
    kept->serverIds += serverIds.values();
    endLook();
    return true;
}

QStringList CalendarDeviceState::heldIn(const QString &notebookUid)
{
    const mKCal::Notebook::Ptr notebook = mStore.mStorage->notebook(notebookUid);
    if (!notebook)
        return QStringList();
    const QString list = notebook->customProperty(kHeldEvents, QString());
    // A missing property gives a null string, whereas an empty list is stored as "[]". Only the
    // first leads to the full read below, which then stores its result, so that it is done once
    // per notebook.
    if (!list.isNull()) {
        QStringList uids;
        for (const QJsonValue &uid : QJsonDocument::fromJson(list.toUtf8()).array())
            uids.append(uid.toString());
        return uids;
    }
    // An earlier build marked events without listing them: each is read once.
    QStringList held;
    mStore.mStorage->loadNotebookIncidences(notebookUid);
    for (const Incidence::Ptr &incidence : mStore.mCalendar->incidences(notebookUid)) {
        if (!incidence->hasRecurrenceId()
            && !text(incidence, ExchangeActiveSync::CalendarDeviceOnlyPropertyName).isEmpty())
            held.append(incidence->uid());
    }
    setHeldIn(notebookUid, held);
    return held;
}

void CalendarDeviceState::listHeld(const mKCal::Notebook::Ptr &notebook, const QStringList &uids)
{
    // A JSON array brings each uid back whole, whatever separators or quotes it contains. The
    // notebook is only changed here, not stored.
    notebook->setCustomProperty(
            kHeldEvents, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(uids)).toJson(QJsonDocument::Compact)));
}

void CalendarDeviceState::setHeldIn(const QString &notebookUid, const QStringList &uids)
{
    const mKCal::Notebook::Ptr notebook = mStore.mStorage->notebook(notebookUid);
    if (!notebook)
        return;
    listHeld(notebook, uids);
    if (!mStore.mStorage->updateNotebook(notebook))
        qCWarning(eas) << "Failed to list the events held on the device in notebook" << notebookUid;
}

// Marks the event as held in its present version. The stamps must have been read before, or the
// mark would carry the invalid stamp. False means the same reason and version were there already;
// true means the marks changed, and the event itself is not stored here.
bool CalendarDeviceState::hold(const Event::Ptr &event, const QString &reason)
{
    const unsigned int version = stamp(event->uid());
    const QString versionText = QString::number(version);
    if (text(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName) == reason
        && text(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName) == versionText)
        return false;
    // The mark is none of the user's changes: the event keeps its stamp.
    const QDateTime modified = event->lastModified();
    set(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName, reason);
    set(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName, versionText);
    // Setting properties may touch the last-modified time. A new time would no longer match the
    // version just written, and held() would end the hold at once.
    event->setLastModified(modified);
    const QString notebookUid = mStore.mCalendar->notebook(event);
    QStringList listed = heldIn(notebookUid);
    if (!listed.contains(event->uid())) {
        // Those no longer marked leave the list as it grows.
        QStringList still;
        for (const QString &uid : qAsConst(listed)) {
            const Incidence::Ptr other = mStore.mCalendar->incidence(uid, QDateTime(), notebookUid);
            // An event that is not loaded stays listed, as its mark cannot be seen from here.
            if (!other || !text(other, ExchangeActiveSync::CalendarDeviceOnlyPropertyName).isEmpty())
                still.append(uid);
        }
        setHeldIn(notebookUid, still << event->uid());
    }
    return true;
}

// Takes both marks off and tells whether there were any. The notebook's list is left alone:
// readers test the event again, and hold() drops the uid when it next adds one.
bool CalendarDeviceState::release(const Incidence::Ptr &event)
{
    if (text(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName).isEmpty()
        && text(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName).isEmpty())
        return false;
    const QDateTime modified = event->lastModified();
    set(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName, QString());
    set(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName, QString());
    // Put back so that ending a hold does not look like an edit by the user.
    event->setLastModified(modified);
    return true;
}

// Without the server's mark a resync keeps the event as the device's own,
// and an edit after the last sync time is what the next query finds. It is
// no longer a series the device could not read: it goes up as it is.
void CalendarDeviceState::makeDevicesOwn(const Event::Ptr &event, const QDateTime &now)
{
    // Groups the two changes, so that observers hear of them once, at endUpdates().
    event->startUpdates();
    set(event, ExchangeActiveSync::CalendarRemoteUidPropertyName, QString());
    set(event, ExchangeActiveSync::CalendarUnreadableSeriesPropertyName, QString());
    event->updated();
    event->endUpdates();
    // Set last, so that a time given to the event while the update is announced does not stand.
    // Without the server's mark and without a mapping, of() then finds the event as New.
    event->setLastModified(now);
}

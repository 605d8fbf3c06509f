// Local change detection, the echo filter and the upload bookkeeping.
#include "calendarstorageimpl.h"

#include "calendaraccountconfiguration.h"
#include "calendareventproperties.h"
#include "debugprinters.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"

#include <QSet>

#include <numeric>

using CalendarEventProperties::set;
using CalendarEventProperties::text;
using KCalendarCore::Event;
using KCalendarCore::Incidence;
using State = CalendarDeviceState::State;
using Written = CalendarDeviceState::Written;

namespace {

// Times the store's marks are written again when another process keeps
// writing their events meanwhile.
const int kMarkAttempts = 3;

QStringList idsOf(const QList<EasCalendarItem> &items)
{
    QStringList ids;
    for (const EasCalendarItem &item : items)
        ids.append(item.localId());
    return ids;
}

} // namespace

// Returns whether the save itself succeeded; a failure to note the newest write in the engine
// database is only logged. The writer name is set for this one save and cleared at once, so that a
// later save through the same storage is not recorded under it.
bool CalendarStorageImpl::saveOwnWrite(bool echo, QStringList *changedElsewhere)
{
    // The file records the write as this store's in the write itself: no
    // end of the process, nor a transaction of ours rolled back, parts them.
    mStorage->setWriterName(writerName(mAccount.id(), echo));
    // The two saves fail differently: with changedElsewhere, a false answer that names events
    // means another process got there first, while a false answer with an empty list means the
    // write itself failed. saveMarks() relies on this to decide whether another try makes sense.
    const bool ok = changedElsewhere ? mStorage->saveIfUnchanged(changedElsewhere) : mStorage->save();
    mStorage->setWriterName(QString());
    // A save with nothing to write takes no sequence: the last is known.
    const quint64 sequence = mStorage->lastWriteSequence();
    // The check for a known sequence also keeps a save that wrote nothing from relabelling the
    // write before it. If write 41 carried a mark and an echo save then finds nothing to store,
    // the last sequence is still 41; without the check 41 would join mEchoWrites.
    if (ok && sequence != 0 && !mOwnWrites.contains(sequence)) {
        mOwnWrites.insert(sequence);
        // An echo goes into both sets: mEchoWrites is a subset of mOwnWrites, and
        // writtenElsewhere() needs to ask only the larger one.
        if (echo)
            mEchoWrites.insert(sequence);
        // A file that later lacks it was put back from an older copy.
        if (!EasDatabase::instance()->setNewestCalendarWrite(mAccount.id(), sequence))
            qCWarning(eas) << "Failed to record the calendar write" << sequence;
    }
    return ok;
}

// For account 7 the name ends in "/7", and for its echoes in "/7/echoes". readOwnWrites() finds
// the records in the calendar file by these very names, so with another format it would not find
// those already there and would begin new ones.
QString CalendarStorageImpl::writerName(quint64 accountId, bool echo)
{
    const QString name = QStringLiteral("tessarileas/%1").arg(accountId);
    return echo ? name + QLatin1String("/echoes") : name;
}

// The lower bound is exclusive. With mWritesFrom at 40 and 42 among the own writes, 40 and 42 give
// false and 41 gives true. Until readOwnWrites() has run, mWritesFrom is the largest number there
// is, so no write counts as another process's.
bool CalendarStorageImpl::writtenElsewhere(quint64 sequence) const
{
    return sequence > mWritesFrom && !mOwnWrites.contains(sequence);
}

void CalendarStorageImpl::readOwnWrites()
{
    quint64 current = 0;
    // The maximum marks a record not yet read. When the storage cannot tell its sequence, the
    // maximum stays and a later call tries again.
    if (mWritesFrom != std::numeric_limits<quint64>::max() || !mStorage->writeSequence(&current))
        return;
    const quint64 accountId = mAccount.id();
    QSet<quint64> own;
    QSet<quint64> echoes;
    quint64 from = 0;
    quint64 echoesFrom = 0;
    bool begun = false;
    bool echoesBegun = false;
    // The fallback is in place before anything can fail: an early return below leaves empty sets
    // and a record that begins at the current sequence. What was written up to now then counts as
    // nobody's in particular, and only later writes can be told apart.
    mWritesFrom = current;
    mOwnWrites.clear();
    mEchoWrites.clear();
    if (!mStorage->writesOf(writerName(accountId, false), &own, &from, &begun)
        || !mStorage->writesOf(writerName(accountId, true), &echoes, &echoesFrom, &echoesBegun)) {
        qCWarning(eas) << "Cannot read the record of the calendar writes, it begins afresh";
        return;
    }
    EasDatabase::CalendarWrites kept;
    const bool keptRead = EasDatabase::instance()->calendarWrites(accountId, &kept);
    // Without a record in the file, the one from the engine database is taken over if it fits this
    // file; otherwise the record starts at the current sequence with no own writes.
    if (!begun) {
        // Earlier builds kept the record in the engine database; it holds
        // for this file only while the file numbers no write beyond it.
        from = current;
        if (keptRead && kept.recorded) {
            // The highest own write kept, or the start of the record when it holds none. With the
            // file at 50, a record from 30 with writes 35 and 48 is taken over; one that names
            // write 60 cannot belong to this file's numbering and is passed over.
            const quint64 newest = kept.own.isEmpty() ? kept.from
                                                      : *std::max_element(kept.own.cbegin(), kept.own.cend());
            if (std::max(kept.from, newest) <= current) {
                from = kept.from;
                // The engine database lists the echoes among the own writes, while the file
                // records each kind under its own name. They are parted here and joined again for
                // mOwnWrites below.
                own = kept.own - kept.echoes;
                echoes = kept.echoes;
            }
        }
        // Both records have to be begun before the old one is forgotten below. If either fails,
        // the copy in the engine database is still there for the next start, and this run goes on
        // with the fallback set above.
        if (!mStorage->recordWritesFrom(writerName(accountId, false), from, own)
            || !mStorage->recordWritesFrom(writerName(accountId, true), from, echoes)) {
            qCWarning(eas) << "Cannot begin the record of the calendar writes";
            return;
        }
        EasDatabase::instance()->forgetCalendarWrites(accountId);
    }
    mWritesFrom = from;
    mOwnWrites = own + echoes;
    mEchoWrites = echoes;
    // The highest own write the file knows of, or the start of the record when there is none.
    const quint64 newest = std::accumulate(mOwnWrites.cbegin(), mOwnWrites.cend(), from,
                                           [](quint64 a, quint64 b) { return std::max(a, b); });
    if (keptRead && kept.newest > newest) {
        qCWarning(eas) << "The calendar file lacks the daemon's write" << kept.newest
                       << ": put back from an older copy, every event is compared with its last synchronised version";
        // The full comparison is asked for before the newest number is lowered, so that an
        // interruption between the two repeats the comparison rather than losing it. With 52 noted
        // and only 48 in the file, 48 is noted now; the next start then finds nothing amiss.
        lookAtEveryEvent();
        EasDatabase::instance()->setNewestCalendarWrite(accountId, newest);
    }
}

// Because a retry drops the events read before, mark has to load the events it needs itself on
// each run and must not hold on to pointers from an earlier one. The list it gets is empty on the
// first run.
bool CalendarStorageImpl::saveMarks(const std::function<bool(const QStringList &)> &mark)
{
    QStringList changedElsewhere;
    for (int attempt = 1;; ++attempt) {
        // Nothing to mark is a success, and no write is made.
        if (!mark(changedElsewhere))
            return true;
        // Emptied once mark has seen it, so that the test after the save judges this try alone and
        // not names left from the last one.
        changedElsewhere.clear();
        if (saveOwnWrite(false, &changedElsewhere))
            return true;
        // A failed save that names no events is not a conflict, and trying again would not help.
        // Conflicts are tried again until kMarkAttempts runs out; with 3, mark runs at most three
        // times.
        if (changedElsewhere.isEmpty() || attempt == kMarkAttempts)
            return false;
        qCInfo(eas) << "Events" << changedElsewhere << "were written on the device meanwhile, marking again";
        // Without this the calendar would still hold the outdated copies, and the next try would
        // put its marks on those.
        readCalendarAfresh();
    }
}

// Looks through the default and the user-created calendar folders and reports all notebooks with
// changes in one signal. It only detects; the items themselves are built by queryLocalUpdates().
void CalendarStorageImpl::handleLocalUpdates()
{
    qCInfo(eas) << "Handle local updates";
    const QSharedPointer<CalendarAccountConfiguration> configuration = mAccount.calendarConfiguration();
    if (!configuration) {
        qCCritical(eas) << "No calendar config";
        return;
    }
    if (!configuration->enabled()) {
        qCInfo(eas) << "Calendar disabled";
        return;
    }
    const QList<EasFolderItem> folders =
            EasDatabase::instance()->folderItemsByFolderType(mAccount.id(), EasFolderItem::DefaultCalendarFolder)
            + EasDatabase::instance()->folderItemsByFolderType(mAccount.id(), EasFolderItem::UserCreatedCalendarFolder);
    QStringList result;
    for (const EasFolderItem &folder : folders) {
        if (folder.localId().isEmpty()) {
            qCWarning(eas) << "No notebook UID";
            continue;
        }
        long long time = 0;
        // Without a sync time there is no point to look from, so the folder is left out of this
        // round and the others are still checked.
        if (!syncTime(folder.localId(), time)) {
            qCWarning(eas) << "No sync time:" << time << "for" << folder.localId();
            continue;
        }
        // queryLocalUpdates() returns a time one second before its own stamp, and the one added
        // here undoes that. A query stamped 1000 returns 999; once that is the sync time, the look
        // starts at 1000, the second in which the query ran.
        if (hasLocalUpdates(folder.localId(), time + 1)) {
            qCInfo(eas) << "Found local updates in:" << folder.localId();
            result.append(folder.localId());
        } else {
            qCInfo(eas) << "No local updates in:" << folder.localId();
        }
    }
    if (!result.isEmpty())
        emit changesAvailable(result);
    else
        qCInfo(eas) << "No local updates are valid to upsync.";
}

// Classifies the written events as queryLocalUpdates() does, but converts nothing and stops at the
// first change that has to go up. A failure also gives false, so the answer means "no change
// found", not "certainly none".
bool CalendarStorageImpl::hasLocalUpdates(const QString &notebookUid, long long since)
{
    qCInfo(eas) << "hasLocalUpdates(): checking notebook:" << notebookUid << "for changes since:" << since;
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    if (notebookUid.isEmpty()) {
        qCCritical(eas) << "No notebook UID";
        return false;
    }
    const CalendarDeviceState::Since from = mDeviceState.since(notebookUid, since);
    const QString folderId = EasDatabase::instance()->localToServerFolderIds(mAccount.id()).value(notebookUid);
    // Every exit after this point goes through finish, which closes the calendar and ends the look
    // begun below. The returns above need none of it, as nothing has been read yet.
    auto finish = [this](bool answer) {
        mCalendar->close();
        mDeviceState.endLook();
        return answer;
    };
    readCalendarAfresh();
    if (!mDeviceState.look(notebookUid, from)) {
        qCCritical(eas) << "Can't load the changed incidences of notebook" << notebookUid;
        return finish(false);
    }
    // The first change of the device's found answers.
    for (const Written kind : {Written::Inserted, Written::Modified, Written::Deleted}) {
        Incidence::List rows;
        if (!mDeviceState.written(kind, &rows, notebookUid, from)) {
            qCCritical(eas) << "Failed to query the written items";
            return finish(false);
        }
        for (const Incidence::Ptr &incidence : qAsConst(rows)) {
            // Only these three states call for an upload. An event in another state, such as
            // Unsendable, was written too but gives nothing to send, and reporting it would start
            // a synchronisation for nothing.
            const State state = mDeviceState.of(incidence, kind, folderId);
            if (state == State::New || state == State::Edited || state == State::Removed) {
                qCDebug(eas) << "local change of item:" << incidence->uid();
                return finish(true);
            }
        }
        // Moves between calendars are asked for separately from the written rows. Either direction
        // counts: an event moved out is a deletion for this folder, one moved in an addition.
        if (kind == Written::Modified) {
            QStringList movedOut;
            QStringList movedIn;
            mDeviceState.moved(notebookUid, folderId, from, &movedOut, &movedIn);
            if (!movedOut.isEmpty() || !movedIn.isEmpty())
                return finish(true);
        }
    }
    return finish(false);
}

// Collects what the device has to send for one folder: events read and classified, converted into
// items, exceptions folded into their series, and new events recorded before they go up. added,
// changed and queryTime are written only at the very end, once nothing can fail any more.
bool CalendarStorageImpl::queryLocalUpdates(const QString &collectionServerId, long long since, long long &queryTime,
                                            QList<EasCalendarItem> &added, QList<EasCalendarItem> &changed,
                                            QStringList &deletedIds)
{
    qCInfo(eas) << "Getting local updates for folder:" << collectionServerId << ", after:" << since;
    // A disabled calendar is no failure: the answer is true, with the lists and queryTime as the
    // caller passed them.
    if (!mEnabled) {
        qCInfo(eas) << "Calendar sync disabled";
        return true;
    }
    // One let go after a failed write is opened again.
    if (!mStorage && (!initStorage() || !mStorage)) {
        qCCritical(eas) << "No storage";
        return false;
    }
    // Taken before the queries: an edit made while they run falls after the
    // next query's limit too, and the echo filter drops what was seen twice.
    const unsigned int stamp = timeToStamp(QDateTime::currentDateTimeUtc());
    qCInfo(eas) << "Query time:" << stamp;
    const quint64 accountId = mAccount.id();
    const QString uid = EasDatabase::instance()->serverToLocalFolderIds(accountId).value(collectionServerId);
    if (uid.isEmpty()) {
        qCCritical(eas) << "No notebook ID:" << collectionServerId;
        return false;
    }
    const CalendarDeviceState::Since from = mDeviceState.since(uid, since);
    // The query of an upload: once answered, the next look starts where it
    // began. One runs at a time for a folder.
    quint64 sequence = 0;
    // Read before the look, so that whatever is written while the query runs lies beyond this
    // sequence and is seen by the next one. When the sequence is unknown, an older entry is
    // removed, since it would belong to another query's time.
    if (mStorage->writeSequence(&sequence))
        mQueriedAt.insert(uid, qMakePair(static_cast<long long>(stamp) - 1, sequence));
    else
        mQueriedAt.remove(uid);
    auto finish = [this](bool answer) {
        mCalendar->close();
        mDeviceState.endLook();
        return answer;
    };
    readCalendarAfresh();
    if (!mDeviceState.look(uid, from)) {
        qCCritical(eas) << "Failed loading the changes of notebook:" << uid;
        return finish(false);
    }
    Incidence::List inserted;
    Incidence::List modified;
    Incidence::List deleted;
    // All three kinds are read before any is judged, so that a failure leaves no half-built
    // upload.
    if (!mDeviceState.written(Written::Inserted, &inserted, uid, from)
        || !mDeviceState.written(Written::Modified, &modified, uid, from)
        || !mDeviceState.written(Written::Deleted, &deleted, uid, from)) {
        qCCritical(eas) << "Failed to query the written items";
        return finish(false);
    }

    // Keyed by local id, so that an exception finds the item of its series and an event that turns
    // up twice stays one item.
    QMap<QString, EasCalendarItem> addedMap;
    QMap<QString, EasCalendarItem> changedMap;
    QVector<Incidence::Ptr> addedExceptions;
    QVector<Incidence::Ptr> changedExceptions;
    QVector<Incidence::Ptr> deletedExceptions;
    QStringList deletedUids;
    // Events held on the device, with why.
    QMap<QString, QString> uncarried;
    const QString unreadable = QStringLiteral("The event's recurrence on the server could not be read");
    // Takes whole events and series, not single exceptions. The event ends in the given map, in
    // uncarried with the reason it is held, or, when the conversion fails for another cause than
    // its rule, in neither.
    auto convertInto = [&](const Incidence::Ptr &incidence, QMap<QString, EasCalendarItem> &map) {
        // Sent as the single event the phone keeps, it would flatten the
        // server's series.
        if (!text(incidence, ExchangeActiveSync::CalendarUnreadableSeriesPropertyName).isEmpty()) {
            uncarried.insert(incidence->uid(), unreadable);
            return;
        }
        EasCalendarItem item;
        if (!convert(incidence.staticCast<Event>(), item, true)) {
            qCCritical(eas) << "failed to convert new item:" << incidence->uid();
            // The rule is tried by itself to learn whether it made the conversion fail. Only then
            // is the event held on the device; any other failure is logged and leaves no mark.
            if (incidence->recurs() && !applyRecurrence(incidence.staticCast<Event>(), item))
                uncarried.insert(incidence->uid(), QStringLiteral("The server cannot carry the event's recurrence"));
            return;
        }
        item.setCollectionId(collectionServerId);
        // The version read now is the one uploaded.
        item.setLocalTimestamp(mDeviceState.stamp(incidence->uid()));
        map.insert(incidence->uid(), item);
    };
    // A series goes with all its exceptions: the server replaces the ones it
    // has by those the change carries.
    for (const Written kind : {Written::Inserted, Written::Modified}) {
        for (const Incidence::Ptr &incidence : kind == Written::Inserted ? inserted : modified) {
            const State state = mDeviceState.of(incidence, kind, collectionServerId);
            // The mark goes on the series, which is looked up below without a recurrence id, so an
            // exception in this state adds nothing here.
            if (state == State::Unsendable && !incidence->hasRecurrenceId())
                uncarried.insert(incidence->uid(), unreadable);
            if (state != State::New && state != State::Edited)
                continue;
            // Exceptions are only gathered here. Their series may come later in the rows, and
            // which item they belong to is known only when both maps are complete.
            if (!incidence->hasRecurrenceId())
                convertInto(incidence, state == State::New ? addedMap : changedMap);
            else if (state == State::New)
                addedExceptions.append(incidence);
            else
                changedExceptions.append(incidence);
        }
    }
    // An event moved here from another folder of the account goes up as new
    // with its exceptions, edited or not.
    QStringList movedOut;
    QStringList movedIn;
    mDeviceState.moved(uid, collectionServerId, from, &movedOut, &movedIn);
    for (const QString &localId : qAsConst(movedIn)) {
        const Incidence::Ptr event = mCalendar->incidence(localId, QDateTime(), uid);
        // An event already taken as new or edited has its item, and its place in that map is kept.
        if (event && !addedMap.contains(localId) && !changedMap.contains(localId))
            convertInto(event, addedMap);
    }
    // An event may be mapped in two folders while it moves between them: ids
    // are this folder's. Only the ids of what goes up are read: this look
    // runs before every window of a folder taken from the start.
    QStringList goingUp = movedOut;
    for (const Incidence::Ptr &incidence : qAsConst(deleted))
        goingUp.append(incidence->uid());
    const QMap<QString, QString> localToServer =
            EasDatabase::instance()->localToServerCalendarIds(accountId, collectionServerId, goingUp);
    for (const Incidence::Ptr &incidence : qAsConst(deleted)) {
        if (mDeviceState.of(incidence, Written::Deleted, collectionServerId) != State::Removed)
            continue;
        // Removing one occurrence is no deletion for the server: it goes up as a change of the
        // series, made in processExceptionsChanges().
        if (incidence->hasRecurrenceId()) {
            deletedExceptions.append(incidence);
            continue;
        }
        const QString serverId = localToServer.value(incidence->uid());
        if (!serverId.isEmpty())
            deletedIds.append(serverId);
        else
            qCWarning(eas) << "No server ID for uid" << incidence->uid();
        // Noted even without a server id: processExceptionsChanges() then skips the exceptions of
        // this event instead of trying to load a series that is gone.
        deletedUids.append(incidence->uid());
    }
    // For this folder a moved event is a deletion. One without a server id here has nothing to
    // delete, and one already listed as removed is not listed twice.
    for (const QString &localId : qAsConst(movedOut)) {
        const QString serverId = localToServer.value(localId);
        if (!serverId.isEmpty() && !deletedIds.contains(serverId)) {
            deletedIds.append(serverId);
            deletedUids.append(localId);
        }
    }
    qCInfo(eas) << "addedCalendarItems=" << addedMap.size() << "updatedCalendarItems=" << changedMap.size()
                << "deletedCalendarItems=" << deletedUids.size();
    qCInfo(eas) << "addedExceptions=" << addedExceptions.size() << "updatedExceptions=" << changedExceptions.size()
                << "deletedExceptions=" << deletedExceptions.size();
    // Needs both maps and deletedUids complete. Each call may add a series to changedMap, where
    // the next one finds it: if one occurrence of an otherwise unchanged series was edited and
    // another deleted, the first adds the series and the second joins the same item, so one change
    // goes up.
    processExceptionsChanges(addedExceptions, addedMap, changedMap, deletedUids, collectionServerId, false);
    processExceptionsChanges(changedExceptions, addedMap, changedMap, deletedUids, collectionServerId, false);
    processExceptionsChanges(deletedExceptions, addedMap, changedMap, deletedUids, collectionServerId, true);
    // An item sent as new carries no server id, not even when the event was moved here from a
    // folder where it has one.
    for (EasCalendarItem &item : addedMap)
        item.setServerId(QString());
    // Gathered only now, because the exceptions may have brought further series into changedMap.
    QStringList changedIds;
    for (const EasCalendarItem &item : qAsConst(changedMap))
        changedIds.append(item.localId());
    const QMap<QString, QString> changedToServer =
            EasDatabase::instance()->localToServerCalendarIds(accountId, collectionServerId, changedIds);
    for (EasCalendarItem &item : changedMap)
        item.setServerId(changedToServer.value(item.localId()));
    // A series whose rule the server cannot carry, or the phone could not
    // read, stays on the device as the user made it, marked so at the
    // version read, until the user changes it; one another process wrote
    // since is read by the next look.
    const bool marked = saveMarks([&](const QStringList &changedElsewhere) {
        bool any = false;
        for (auto it = uncarried.cbegin(); it != uncarried.cend(); ++it) {
            // The version judged above is no longer the stored one, so the reason may not hold for
            // it.
            if (changedElsewhere.contains(it.key()))
                continue;
            // On a second try the calendar was emptied by saveMarks(), and the event has to be
            // loaded again.
            if (!mCalendar->incidence(it.key(), QDateTime(), uid))
                mStorage->loadNotebookIncidences(uid, {it.key()});
            const Incidence::Ptr event = mCalendar->incidence(it.key(), QDateTime(), uid);
            if (!event)
                continue;
            qCWarning(eas) << "Event" << it.key() << "stays on the device:" << it.value();
            // hold() stands on the left so that it runs for each event. The other way round, the
            // first event marked would end the evaluation, and the rest would stay unmarked.
            any = mDeviceState.hold(event.staticCast<Event>(), it.value()) || any;
        }
        return any;
    });
    if (!marked)
        qCWarning(eas) << "Failed to mark the events that stay on the device";
    // The content key lets a later update recognise the server's copy of an event whose answer got
    // lost. It has to be on record before the upload starts, which is why a failure here gives up
    // the whole query.
    QMap<QString, QString> sent;
    for (auto it = addedMap.cbegin(); it != addedMap.cend(); ++it)
        sent.insert(it.key(), sentContentKey(it.value()));
    if (!EasDatabase::instance()->recordUnconfirmedAdds(accountId, collectionServerId, sent)) {
        qCCritical(eas) << "Failed to record the new items";
        return finish(false);
    }
    added.append(addedMap.values());
    changed.append(changedMap.values());
    // The same value as kept with the write sequence in mQueriedAt above; setSyncTime() can match
    // the two only while both are computed alike.
    queryTime = static_cast<long long>(stamp) - 1;
    return finish(true);
}

// Puts each exception into the item of its series: one already going up as new or changed, or else
// the unchanged series, converted here and added as a change. Exceptions of a deleted series are
// dropped, as they go with it.
void CalendarStorageImpl::processExceptionsChanges(const QVector<Incidence::Ptr> &exceptions,
                                                   QMap<QString, EasCalendarItem> &addedMap,
                                                   QMap<QString, EasCalendarItem> &changedMap,
                                                   const QStringList &deletedUids, const QString &collectionServerId,
                                                   bool deleted)
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return;
    }
    for (const Incidence::Ptr &exception : exceptions) {
        const QString uid = exception->uid();
        const QDateTime recurrenceId = exception->recurrenceId();
        mStorage->load(uid, recurrenceId);
        Event::Ptr event = mCalendar->event(uid, recurrenceId);
        if (!event) {
            // A deleted exception is normally no longer stored, so the row from the deletion query
            // stands in for it. An exception said to exist but not found has nothing to send.
            if (!deleted) {
                qCCritical(eas) << "exception event is null for local id" << uid << "and recurrenceId"
                                << recurrenceId.toString();
                continue;
            }
            event = exception.staticCast<Event>();
        }
        if (addedMap.contains(uid)) {
            if (!applyException(event, deleted, addedMap[uid]))
                qCCritical(eas) << "failed to applyException" << uid << "to calendar item";
        } else if (changedMap.contains(uid)) {
            if (!applyException(event, deleted, changedMap[uid]))
                qCCritical(eas) << "failed to applyException" << uid << "to updated calendar item"
                                << changedMap[uid].serverId();
        } else if (deletedUids.contains(uid)) {
            qCInfo(eas) << "skipping exception of the deleted event" << uid;
        } else {
            // Nothing of the series itself changed, but an exception cannot go up alone, so the
            // whole series is sent around it.
            mStorage->load(uid);
            const Event::Ptr series = mCalendar->event(uid);
            if (!series) {
                qCCritical(eas) << "event is null for local id" << uid;
                continue;
            }
            EasCalendarItem item;
            if (!convert(series, item, true)) {
                qCCritical(eas) << "failed to convert item:" << uid;
                continue;
            }
            item.setCollectionId(collectionServerId);
            item.setLocalTimestamp(mDeviceState.stamp(uid));
            // The series enters changedMap only once the exception is applied; a failure sends no
            // change without its cause.
            if (applyException(event, deleted, item))
                changedMap.insert(uid, item);
            else
                qCCritical(eas) << "failed to applyException" << uid << recurrenceId << "for calendar item"
                                << item.serverId();
        }
    }
}


// Called with what the server accepted. It clears the record of unconfirmed adds, notes where the
// next look may start, and takes the store's marks off the events. The result tells only whether
// the events' stamps could be read; other failures are logged.
bool CalendarStorageImpl::uploadedLocalChanges(const QString &collectionId, QList<EasCalendarItem> &added,
                                               QList<EasCalendarItem> &changed, QStringList &deletedIds)
{
    qCInfo(eas) << "Successfully uploaded calendar changes:" << "Added:" << added << "Updated:" << changed
                << "Deleted:" << deletedIds;
    // The items carry the stamp of the version read for the upload, its own
    // last write: an edit made since must still count as not sent.
    auto readStamps = [](const QList<EasCalendarItem> &items) {
        QList<quint32> stamps;
        for (const EasCalendarItem &item : items)
            stamps.append(item.localTimestamp());
        return stamps;
    };
    QStringList confirmed = QStringList() << idsOf(added) << idsOf(changed);
    QStringList deletedLocalIds;
    if (!deletedIds.isEmpty()) {
        const QMap<QString, QString> serverToLocal =
                EasDatabase::instance()->serverToLocalCalendarIds(mAccount.id(), collectionId, deletedIds);
        for (const QString &serverId : deletedIds)
            deletedLocalIds.append(serverToLocal.value(serverId));
    }
    // An id with no mapping in this folder came back as an empty string. If "a" maps to "u1" and
    // "b" to nothing, the list is "u1" and an empty entry, of which "u1" stays.
    deletedLocalIds.removeAll(QString());
    if (!EasDatabase::instance()->clearUnconfirmedAdds(mAccount.id(), confirmed + deletedLocalIds, collectionId))
        qCWarning(eas) << "failed to clear the record of events sent as new";
    const QString notebookUid = EasDatabase::instance()->serverToLocalFolderIds(mAccount.id()).value(collectionId);
    // There is no entry when the storage could not tell its sequence at the query; then nothing is
    // noted here for the next look.
    if (mQueriedAt.contains(notebookUid))
        mUploadedFrom.insert(notebookUid, mQueriedAt.value(notebookUid).second);
    // Copied first, because updateItemsTimestamps() overwrites the stamps in the items.
    const QList<quint32> addedStamps = readStamps(added);
    const QList<quint32> changedStamps = readStamps(changed);
    const bool ok = updateItemsTimestamps(added, changed);
    // What reached the server is held on the device no longer; an event
    // that left the account's calendars is the user's own from now on.
    const bool marked = !ok || saveMarks([&](const QStringList &) {
        // Runs only when the stamps could be read. Both loops report whether they changed
        // anything, so that an upload without marks to clear causes no write.
        bool written = false;
        for (const QString &uid : qAsConst(confirmed)) {
            // updateItemsTimestamps() leaves its events loaded, so the first try mostly finds
            // them; after a conflict the calendar is empty and they are loaded again.
            if (!mCalendar->event(uid))
                mStorage->load(uid);
            const Event::Ptr event = mCalendar->event(uid);
            written = (event && CalendarDeviceState::release(event)) || written;
        }
        for (const QString &uid : qAsConst(deletedLocalIds)) {
            mStorage->load(uid);
            const Event::Ptr event = mCalendar->event(uid);
            // An event truly deleted is not found here. One still found was moved away and loses
            // the server's UID, unless it has none.
            if (!event || text(event, ExchangeActiveSync::CalendarRemoteUidPropertyName).isEmpty())
                continue;
            // The time is put back after the property changes, so that clearing the mark does not
            // date the event as edited by the user.
            const QDateTime modified = event->lastModified();
            set(event, ExchangeActiveSync::CalendarRemoteUidPropertyName, QString());
            event->setLastModified(modified);
            written = true;
        }
        return written;
    });
    if (!marked)
        qCWarning(eas) << "Failed to clear the marks of the uploaded events";
    // Without a storage the stamps fail and the marks are skipped, so this point can be reached
    // with no calendar.
    if (mCalendar)
        mCalendar->close();
    // Puts the uploaded versions' stamps back. If the version sent was stamped 500 and the user
    // edited it at 520 meanwhile, the items now say 520; back at 500, the edit still counts as
    // later than what was sent. Only items that came without a valid stamp keep the one just read.
    auto restore = [](QList<EasCalendarItem> &items, const QList<quint32> &stamps) {
        for (int i = 0; i < items.size(); ++i) {
            if (stamps.at(i) != EasDatabase::TimestampInvalid)
                items[i].setLocalTimestamp(stamps.at(i));
        }
    };
    restore(added, addedStamps);
    restore(changed, changedStamps);
    return ok;
}

// Holds back events the server refused, so that they are not offered again until the user changes
// them. items and reasons belong together by position; a missing reason is logged and stored as an
// empty text.
bool CalendarStorageImpl::keepOnDevice(const QList<EasCalendarItem> &items, const QStringList &reasons)
{
    if (items.isEmpty())
        return true;
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    // The refused events alone, with their exceptions for their stamps.
    readCalendarAfresh();
    const bool ok = saveMarks([&](const QStringList &) {
        bool marked = false;
        for (int i = 0; i < items.size(); ++i) {
            const QString uid = items.at(i).localId();
            mStorage->load(uid);
            const Event::Ptr event = mCalendar->event(uid);
            // Has to come before the comparison below, which asks mDeviceState for the stamp of
            // this uid.
            if (event)
                mDeviceState.readStamps(event);
            // Read for the upload at its own last write: a later stamp, or a
            // write of another process since that read, is an edit made since.
            const QString notebookUid = event ? mCalendar->notebook(event) : QString();
            const auto queried = mQueriedAt.constFind(notebookUid);
            // An event uploaded at stamp 500 and still at 500 is held; at 520 it was edited since
            // and is left unmarked, so that the new version can go up. With no known write
            // sequence for the notebook, the stamp alone decides.
            if (!event || mDeviceState.stamp(uid) > items.at(i).localTimestamp()
                || (queried != mQueriedAt.cend()
                    && !mDeviceState.writtenSince(notebookUid, queried->second, {uid}).isEmpty())) {
                qCInfo(eas) << "Event" << uid << "refused by the server is changed or gone since, nothing to hold";
                continue;
            }
            qCWarning(eas) << "Event" << uid << "stays on the device until it is changed:" << reasons.value(i);
            marked = mDeviceState.hold(event, reasons.value(i)) || marked;
        }
        return marked;
    });
    // After a failed write the calendar in memory still carries marks the storage does not have,
    // so the storage is set up again instead of the calendar just being closed.
    if (!ok) {
        qCCritical(eas) << "Failed to mark the events the server refused";
        initStorage();
    } else {
        mCalendar->close();
    }
    mDeviceState.endLook();
    return ok;
}

// Turns events the server no longer has into the device's own, to go up as new. Events gone on the
// device too are passed over and are no failure; when none is left, nothing is written and the
// answer is true.
bool CalendarStorageImpl::readdLocalItems(const QStringList &localIds)
{
    if (localIds.isEmpty())
        return true;
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    // Without the server's mark a resync keeps the event as the device's
    // own, and an edit after the last sync time is what the next query finds.
    readCalendarAfresh();
    const bool ok = saveMarks([&](const QStringList &) {
        // Taken inside the callback, so that a second try dates the events at its own time and not
        // at that of the write that failed.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        bool made = false;
        for (const QString &uid : localIds) {
            mStorage->load(uid);
            const Event::Ptr event = mCalendar->event(uid);
            if (!event) {
                qCWarning(eas) << "Event" << uid << "to add again is gone on the device too";
                continue;
            }
            qCInfo(eas) << "Event" << uid << "is gone on the server, it goes up again as a new one";
            CalendarDeviceState::makeDevicesOwn(event, now);
            made = true;
        }
        return made;
    });
    if (!ok) {
        qCCritical(eas) << "Failed to save the events to add again";
        initStorage();
        return false;
    }
    mCalendar->close();
    return true;
}

// Works in two passes: the stamps of all events are read first, and only then are the items
// changed. A load that fails therefore leaves both lists as they were.
bool CalendarStorageImpl::updateItemsTimestamps(QList<EasCalendarItem> &added, QList<EasCalendarItem> &changed)
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    // The calendar stays open: the caller may still have to save it.
    QMap<QString, unsigned int> stamps;
    for (const QList<EasCalendarItem> *items : {&added, &changed}) {
        for (const EasCalendarItem &item : *items) {
            // Events already in the calendar are not loaded again; the caller may have several
            // items to ask about and goes on using the same calendar afterwards.
            if (!mCalendar->event(item.localId()) && !mStorage->load(item.localId())) {
                qCCritical(eas) << "Cant load event" << item.localId();
                return false;
            }
            mDeviceState.foldStamps(mCalendar->event(item.localId()), stamps);
        }
    }
    for (EasCalendarItem &item : added) {
        // An item for which no stamp was gathered gets TimestampInvalid, the value
        // uploadedLocalChanges() tests for when it restores the stamps.
        const unsigned int stamp = stamps.value(item.localId(), EasDatabase::TimestampInvalid);
        qCDebug(eas) << "Updating stamp for added item:" << item.localId() << ", stamp:" << stamp;
        item.setLocalTimestamp(stamp);
    }
    for (EasCalendarItem &item : changed) {
        const unsigned int stamp = stamps.value(item.localId(), EasDatabase::TimestampInvalid);
        qCDebug(eas) << "Updating stamp for updated item:" << item.localId() << ", stamp:" << stamp;
        item.setLocalTimestamp(stamp);
    }
    return true;
}

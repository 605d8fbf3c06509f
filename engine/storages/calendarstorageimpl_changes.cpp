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

namespace {

enum class LocalCheck { New, Updated, Deleted };

// The common filters of the three checks; false with the reason logged.
bool considered(const Incidence::Ptr &incidence, LocalCheck check)
{
    const char *prefix = check == LocalCheck::New ? "Skipping locally added item:"
            : check == LocalCheck::Updated        ? "Skipping locally updated item:"
                                                  : "Skipping locally deleted item:";
    if (incidence->type() != KCalendarCore::IncidenceBase::TypeEvent) {
        qCDebug(eas) << prefix << incidence->uid() << "due to non-event type";
        return false;
    }
    if (incidence->isReadOnly()) {
        qCDebug(eas) << prefix << incidence->uid() << "due to read-only";
        return false;
    }
    if (incidence->uid().isEmpty()) {
        qCDebug(eas) << prefix << incidence->uid()
                     << (check == LocalCheck::New ? "due to empty local id" : "due to empty UID");
        return false;
    }
    return true;
}

QStringList idsOf(const QList<EasCalendarItem> &items)
{
    QStringList ids;
    for (const EasCalendarItem &item : items)
        ids.append(item.localId());
    return ids;
}

} // namespace

// Queries include the caller's "since" itself: the storage answers "strictly
// after" a time.
QDateTime CalendarStorageImpl::queryLimit(long long since)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<quint32>(since) - 1LL, Qt::UTC);
}

unsigned int CalendarStorageImpl::eventTimestamp(const QString &uid) const
{
    return mTimestampCache.value(uid, EasDatabase::TimestampInvalid);
}

void CalendarStorageImpl::updateTimestampCache(const QString &notebookUid)
{
    collectTimestamps(notebookUid, mTimestampCache);
}

bool CalendarStorageImpl::saveOwnWrite(bool echo, QStringList *changedElsewhere)
{
    // The file records the write as this store's in the write itself: no
    // end of the process, nor a transaction of ours rolled back, parts them.
    mStorage->setWriterName(writerName(mAccount.id(), echo));
    const bool ok = changedElsewhere ? mStorage->saveIfUnchanged(changedElsewhere) : mStorage->save();
    mStorage->setWriterName(QString());
    // A save with nothing to write takes no sequence: the last is known.
    const quint64 sequence = mStorage->lastWriteSequence();
    if (ok && sequence != 0 && !mOwnWrites.contains(sequence)) {
        mOwnWrites.insert(sequence);
        if (echo)
            mEchoWrites.insert(sequence);
        // A file that later lacks it was put back from an older copy.
        if (!EasDatabase::instance()->setNewestCalendarWrite(mAccount.id(), sequence))
            qCWarning(eas) << "Failed to record the calendar write" << sequence;
    }
    return ok;
}

QString CalendarStorageImpl::writerName(quint64 accountId, bool echo)
{
    const QString name = QStringLiteral("tessarileas/%1").arg(accountId);
    return echo ? name + QLatin1String("/echoes") : name;
}

bool CalendarStorageImpl::writtenElsewhere(quint64 sequence) const
{
    return sequence > mWritesFrom && !mOwnWrites.contains(sequence);
}

void CalendarStorageImpl::readOwnWrites()
{
    quint64 current = 0;
    if (mWritesFrom != std::numeric_limits<quint64>::max() || !mStorage->writeSequence(&current))
        return;
    const quint64 accountId = mAccount.id();
    QSet<quint64> own;
    QSet<quint64> echoes;
    quint64 from = 0;
    quint64 echoesFrom = 0;
    bool begun = false;
    bool echoesBegun = false;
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
    if (!begun) {
        // Earlier builds kept the record in the engine database; it holds
        // for this file only while the file numbers no write beyond it.
        from = current;
        if (keptRead && kept.recorded) {
            const quint64 newest = kept.own.isEmpty() ? kept.from
                                                      : *std::max_element(kept.own.cbegin(), kept.own.cend());
            if (std::max(kept.from, newest) <= current) {
                from = kept.from;
                own = kept.own - kept.echoes;
                echoes = kept.echoes;
            }
        }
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
    const quint64 newest = std::accumulate(mOwnWrites.cbegin(), mOwnWrites.cend(), from,
                                           [](quint64 a, quint64 b) { return std::max(a, b); });
    if (keptRead && kept.newest > newest) {
        qCWarning(eas) << "The calendar file lacks the daemon's write" << kept.newest
                       << ": put back from an older copy, every event is compared with its last synchronised version";
        lookAtEveryEvent();
        EasDatabase::instance()->setNewestCalendarWrite(accountId, newest);
    }
}

QSet<QString> CalendarStorageImpl::eventsWrittenElsewhere(const QString &notebookUid, const QStringList &uids,
                                                          QSet<QString> *serverVersionsOnly)
{
    QSet<QString> found;
    long long time = 0;
    if (!mStorage || !syncTime(notebookUid, time))
        return found;
    const ChangesSince from = changesSince(notebookUid, time + 1);
    QHash<QString, QSet<quint64>> writes;
    // What the query of an answered upload read went up with it.
    const quint64 after = std::max({from.sequence, mWritesFrom, mUploadedFrom.value(notebookUid)});
    if (!mStorage->writesAfter(&writes, notebookUid, after, uids))
        return found;
    for (auto it = writes.cbegin(); it != writes.cend(); ++it) {
        if (std::any_of(it->cbegin(), it->cend(), [this](quint64 sequence) { return writtenElsewhere(sequence); }))
            found.insert(it.key());
        else if (std::all_of(it->cbegin(), it->cend(), [this](quint64 sequence) { return mEchoWrites.contains(sequence); }))
            serverVersionsOnly->insert(it.key());
    }
    return found;
}

bool CalendarStorageImpl::writtenSince(Written kind, Incidence::List *list, const QString &notebookUid,
                                       const ChangesSince &from) const
{
    switch (kind) {
    case Written::Inserted:
        return from.bySequence ? mStorage->insertedIncidences(list, from.sequence, notebookUid, mEchoWrites)
                               : mStorage->insertedIncidences(list, from.limit, notebookUid, mEchoWrites);
    case Written::Modified:
        return from.bySequence ? mStorage->modifiedIncidences(list, from.sequence, notebookUid, mEchoWrites)
                               : mStorage->modifiedIncidences(list, from.limit, notebookUid, mEchoWrites);
    case Written::Deleted:
        return from.bySequence ? mStorage->deletedIncidences(list, from.sequence, notebookUid, mEchoWrites)
                               : mStorage->deletedIncidences(list, from.limit, notebookUid, mEchoWrites);
    }
    return false;
}

bool CalendarStorageImpl::loadChangedSince(const QString &notebookUid, const ChangesSince &from)
{
    // Named by the store's index, then each read once; this store's own
    // writes of server versions are no change of the device's: not read.
    QSet<QString> uids;
    mWrittenElsewhere.clear();
    if (from.bySequence) {
        QHash<QString, QSet<quint64>> writes;
        if (!mStorage->writesAfter(&writes, notebookUid, from.sequence))
            return false;
        for (auto it = writes.cbegin(); it != writes.cend(); ++it) {
            const auto echo = [this](quint64 sequence) { return mEchoWrites.contains(sequence); };
            if (!std::all_of(it->cbegin(), it->cend(), echo))
                uids.insert(it.key());
            if (std::any_of(it->cbegin(), it->cend(), [this](quint64 sequence) { return writtenElsewhere(sequence); }))
                mWrittenElsewhere.insert(it.key());
        }
    } else {
        QStringList changed;
        Incidence::List deleted;
        QSet<QString> serverVersionsOnly;
        if (!mStorage->incidenceUids(&changed, notebookUid, from.limit, mEchoWrites)
            || !mStorage->deletedIncidences(&deleted, from.limit, notebookUid, mEchoWrites))
            return false;
        uids = QSet<QString>(changed.cbegin(), changed.cend());
        for (const Incidence::Ptr &incidence : qAsConst(deleted))
            uids.insert(incidence->uid());
        // Stamps tell the rest; what another process wrote since the records
        // began is a change whatever its stamp.
        mWrittenElsewhere = eventsWrittenElsewhere(notebookUid, QStringList(), &serverVersionsOnly);
    }
    for (const QString &uid : qAsConst(uids)) {
        if (!mStorage->load(uid))
            return false;
    }
    updateTimestampCache(notebookUid);
    return true;
}

void CalendarStorageImpl::collectTimestamps(const QString &notebookUid, QMap<QString, unsigned int> &stamps) const
{
    for (const Incidence::Ptr &incidence : mCalendar->incidences(notebookUid))
        foldTimestamp(incidence, stamps);
}

void CalendarStorageImpl::collectTimestamps(const Event::Ptr &event, QMap<QString, unsigned int> &stamps) const
{
    if (!event)
        return;
    foldTimestamp(event, stamps);
    for (const Incidence::Ptr &instance : mCalendar->instances(event))
        foldTimestamp(instance, stamps);
}

void CalendarStorageImpl::foldTimestamp(const Incidence::Ptr &incidence, QMap<QString, unsigned int> &stamps)
{
    if (incidence->type() != KCalendarCore::IncidenceBase::TypeEvent || incidence->isReadOnly())
        return;
    const QDateTime lastModified = incidence->lastModified();
    if (!lastModified.isValid()) {
        qCDebug(eas) << "last modified is invalid in incidence" << incidence->uid();
        return;
    }
    const unsigned int stamp = timeToStamp(lastModified);
    if (stamp == EasDatabase::TimestampInvalid) {
        qCDebug(eas) << "invalid timestamp for incidence" << incidence->uid();
        return;
    }
    const unsigned int cached = stamps.value(incidence->uid(), EasDatabase::TimestampInvalid);
    if (cached == EasDatabase::TimestampInvalid || stamp > cached)
        stamps.insert(incidence->uid(), stamp);
}

bool CalendarStorageImpl::checkNewLocalItem(const Incidence::Ptr &incidence, const QString &collectionId,
                                            bool *mapped) const
{
    if (!considered(incidence, LocalCheck::New))
        return false;
    const unsigned int stored =
            EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), incidence->uid(), collectionId);
    if (mapped)
        *mapped = stored != EasDatabase::TimestampInvalid;
    if (heldOnDevice(incidence))
        return false;
    if (stored == EasDatabase::TimestampInvalid)
        return true;
    if (stored != eventTimestamp(incidence->uid()) || mWrittenElsewhere.contains(incidence->uid())) {
        if (incidence->hasRecurrenceId())
            qCDebug(eas) << "Updated exception:" << incidence->uid() << "recurrenceId=" << incidence->recurrenceId();
        return true;
    }
    if (!incidence->hasRecurrenceId())
        qCDebug(eas) << "Skipping locally added item:" << incidence->uid() << "due to modified timestamp match";
    return false;
}

bool CalendarStorageImpl::checkUpdatedLocalItem(const Incidence::Ptr &incidence, const QString &collectionId,
                                                bool *mapped) const
{
    if (!considered(incidence, LocalCheck::Updated))
        return false;
    const unsigned int stored =
            EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), incidence->uid(), collectionId);
    if (mapped)
        *mapped = stored != EasDatabase::TimestampInvalid;
    if (heldOnDevice(incidence))
        return false;
    if (stored == EasDatabase::TimestampInvalid) {
        // The device's own event, never uploaded or gone from the server,
        // goes up as a new one, and so does one the user moved here from
        // another folder of the account. One with the server's mark was
        // stored by a synchronisation cut short before mapping it: the
        // server sends it again.
        if (!incidence->hasRecurrenceId()
            && (text(incidence, ExchangeActiveSync::CalendarRemoteUidPropertyName).isEmpty()
                || EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), incidence->uid())
                        != EasDatabase::TimestampInvalid))
            return true;
        qCCritical(eas) << "No timestamp in DB for locally updated item:" << incidence->uid();
        return false;
    }
    if (stored != eventTimestamp(incidence->uid()) || mWrittenElsewhere.contains(incidence->uid()))
        return true;
    qCDebug(eas) << "No local updates detected for locally updated item:" << incidence->uid();
    return false;
}

bool CalendarStorageImpl::heldOnDevice(const Incidence::Ptr &incidence) const
{
    if (incidence->hasRecurrenceId() || mWrittenElsewhere.contains(incidence->uid()))
        return false;
    const QString version = text(incidence, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName);
    if (version.isEmpty() || version.toUInt() != eventTimestamp(incidence->uid()))
        return false;
    qCDebug(eas) << "Event" << incidence->uid() << "stays on the device until it is changed:"
                 << text(incidence, ExchangeActiveSync::CalendarDeviceOnlyPropertyName);
    return true;
}

bool CalendarStorageImpl::markDeviceOnly(const Incidence::Ptr &event, const QString &reason, unsigned int version)
{
    const QString versionText = reason.isNull() ? QString() : QString::number(version);
    if (text(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName) == reason
        && text(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName) == versionText)
        return false;
    // The mark is none of the user's changes: the event keeps its stamp.
    const QDateTime modified = event->lastModified();
    set(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName, reason);
    set(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName, versionText);
    event->setLastModified(modified);
    return true;
}

void CalendarStorageImpl::movedEvents(const QString &notebookUid, QStringList *out, QStringList *in)
{
    const quint64 accountId = mAccount.id();
    const QString folderId = EasDatabase::instance()->localToServerFolderIds(accountId).value(notebookUid);
    // The notebook's own, from the store's index: only the others are read.
    QStringList heldList;
    if (!mStorage->incidenceUids(&heldList, notebookUid))
        qCWarning(eas) << "Cannot list the events of notebook" << notebookUid << ", reading each";
    const QSet<QString> held(heldList.cbegin(), heldList.cend());
    const QStringList mappedList = EasDatabase::instance()->localCalendarIds(accountId, folderId);
    for (const QString &localId : mappedList) {
        if (!out || held.contains(localId))
            continue;
        Event::Ptr event = mCalendar->event(localId);
        if (event && mCalendar->notebook(event) == notebookUid)
            continue;
        if (!event) {
            mStorage->load(localId);
            event = mCalendar->event(localId);
        }
        Event::Ptr probe(new Event);
        probe->setUid(localId);
        if (event) {
            qCInfo(eas) << "Event" << localId << "moved into another calendar: deleted for folder" << folderId;
            out->append(localId);
        } else if (!mStorage->incidenceDeletedDate(probe, notebookUid).isValid()
                   && mStorage->incidenceDeletedDate(probe).isValid()) {
            qCInfo(eas) << "Event" << localId << "moved into another calendar and removed there: deleted for folder"
                        << folderId;
            out->append(localId);
        }
    }
    if (!in)
        return;
    // Only the notebook's events this folder does not map can have come from
    // another folder: the account's other mappings are read for those alone.
    const QSet<QString> mappedHere(mappedList.cbegin(), mappedList.cend());
    QStringList unmappedHere;
    for (const QString &localId : qAsConst(heldList)) {
        if (!mappedHere.contains(localId))
            unmappedHere.append(localId);
    }
    const QMap<QString, QString> mappedElsewhere =
            EasDatabase::instance()->localToServerCalendarIds(accountId, QString(), unmappedHere);
    for (const QString &localId : qAsConst(unmappedHere)) {
        if (!mappedElsewhere.contains(localId))
            continue;
        mStorage->load(localId);
        const Incidence::Ptr event = mCalendar->incidence(localId, QDateTime(), notebookUid);
        if (!event || !considered(event, LocalCheck::New))
            continue;
        collectTimestamps(event.staticCast<Event>(), mTimestampCache);
        if (heldOnDevice(event))
            continue;
        qCInfo(eas) << "Event" << localId << "moved here from another folder: new to folder" << folderId;
        in->append(localId);
    }
}

bool CalendarStorageImpl::checkDeletedLocalItem(const Incidence::Ptr &incidence, const QString &collectionId) const
{
    if (!considered(incidence, LocalCheck::Deleted))
        return false;
    if (EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), incidence->uid(), collectionId)
        != EasDatabase::TimestampInvalid)
        return true;
    qCCritical(eas) << "No timestamp in DB for locally deleted item:" << incidence->uid();
    return false;
}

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
        if (!syncTime(folder.localId(), time)) {
            qCWarning(eas) << "No sync time:" << time << "for" << folder.localId();
            continue;
        }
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
    const ChangesSince from = changesSince(notebookUid, since);
    const QString folderId = EasDatabase::instance()->localToServerFolderIds(mAccount.id()).value(notebookUid);
    auto finish = [this](bool answer) {
        mCalendar->close();
        mTimestampCache.clear();
        mWrittenElsewhere.clear();
        return answer;
    };
    readCalendarAfresh();
    if (!loadChangedSince(notebookUid, from)) {
        qCCritical(eas) << "Can't load the changed incidences of notebook" << notebookUid;
        return finish(false);
    }

    Incidence::List inserted;
    if (!writtenSince(Written::Inserted, &inserted, notebookUid, from)) {
        qCCritical(eas) << "Failed to query new items";
        return finish(false);
    }
    for (const Incidence::Ptr &incidence : qAsConst(inserted)) {
        if (checkNewLocalItem(incidence, folderId)) {
            qCDebug(eas) << "new local item:" << incidence->uid();
            return finish(true);
        }
    }
    Incidence::List modified;
    if (!writtenSince(Written::Modified, &modified, notebookUid, from)) {
        qCCritical(eas) << "Failed to query updated items";
        return finish(false);
    }
    QSet<QString> seen;
    for (const Incidence::Ptr &incidence : qAsConst(modified)) {
        if (seen.contains(incidence->uid()))
            continue;
        seen.insert(incidence->uid());
        if (checkUpdatedLocalItem(incidence, folderId)) {
            qCDebug(eas) << "updated local item:" << incidence->uid();
            return finish(true);
        }
    }
    QStringList movedOut;
    QStringList movedIn;
    movedEvents(notebookUid, &movedOut, &movedIn);
    if (!movedOut.isEmpty() || !movedIn.isEmpty())
        return finish(true);
    Incidence::List deleted;
    if (!writtenSince(Written::Deleted, &deleted, notebookUid, from)) {
        qCCritical(eas) << "Failed to query deleted items";
        return finish(false);
    }
    seen.clear();
    for (const Incidence::Ptr &incidence : qAsConst(deleted)) {
        if (seen.contains(incidence->uid()))
            continue;
        seen.insert(incidence->uid());
        if (checkDeletedLocalItem(incidence, folderId)) {
            qCDebug(eas) << "deleted local item:" << incidence->uid();
            return finish(true);
        }
    }
    return finish(false);
}

bool CalendarStorageImpl::queryLocalUpdates(const QString &collectionServerId, long long since, long long &queryTime,
                                            QList<EasCalendarItem> &added, QList<EasCalendarItem> &changed,
                                            QStringList &deletedIds)
{
    return readLocalUpdates(collectionServerId, since, queryTime, added, changed, deletedIds, false);
}

bool CalendarStorageImpl::readLocalUpdates(const QString &collectionServerId, long long since, long long &queryTime,
                                           QList<EasCalendarItem> &added, QList<EasCalendarItem> &changed,
                                           QStringList &deletedIds, bool keepRead)
{
    qCInfo(eas) << "Getting local updates for folder:" << collectionServerId << ", after:" << since;
    if (!mEnabled) {
        qCInfo(eas) << "Calendar sync disabled";
        return true;
    }
    if (!mStorage) {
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
    const ChangesSince from = changesSince(uid, since);
    // The query of an upload: once answered, the next look starts where it
    // began. One runs at a time for a folder.
    quint64 sequence = 0;
    if (!keepRead && mStorage->writeSequence(&sequence))
        mQueriedAt.insert(uid, qMakePair(static_cast<long long>(stamp) - 1, sequence));
    else if (!keepRead)
        mQueriedAt.remove(uid);
    auto fail = [this]() {
        mCalendar->close();
        mTimestampCache.clear();
        mWrittenElsewhere.clear();
        return false;
    };
    readCalendarAfresh();
    if (!loadChangedSince(uid, from)) {
        qCCritical(eas) << "Failed loading the changes of notebook:" << uid;
        return fail();
    }
    Incidence::List inserted;
    Incidence::List modified;
    Incidence::List deleted;
    if (!writtenSince(Written::Inserted, &inserted, uid, from)) {
        qCCritical(eas) << "Failed to query new items";
        return fail();
    }
    if (!writtenSince(Written::Modified, &modified, uid, from)) {
        qCCritical(eas) << "Failed to query updated items";
        return fail();
    }
    if (!writtenSince(Written::Deleted, &deleted, uid, from)) {
        qCCritical(eas) << "Failed to query deleted items";
        return fail();
    }

    QMap<QString, EasCalendarItem> addedMap;
    QMap<QString, EasCalendarItem> changedMap;
    QVector<Incidence::Ptr> addedExceptions;
    QVector<Incidence::Ptr> changedExceptions;
    QVector<Incidence::Ptr> deletedExceptions;
    QStringList deletedUids;
    // Events held on the device, with why.
    QMap<QString, QString> uncarried;
    auto convertInto = [&](const Incidence::Ptr &incidence, bool withExceptions, QMap<QString, EasCalendarItem> &map) {
        // Sent as the single event the phone keeps, it would flatten the
        // server's series.
        if (!text(incidence, ExchangeActiveSync::CalendarUnreadableSeriesPropertyName).isEmpty()) {
            uncarried.insert(incidence->uid(), QStringLiteral("The event's recurrence on the server could not be read"));
            return;
        }
        EasCalendarItem item;
        if (!convert(incidence.staticCast<Event>(), item, withExceptions)) {
            qCCritical(eas) << "failed to convert new item:" << incidence->uid();
            if (incidence->recurs() && !applyRecurrence(incidence.staticCast<Event>(), item))
                uncarried.insert(incidence->uid(), QStringLiteral("The server cannot carry the event's recurrence"));
            return;
        }
        item.setCollectionId(collectionServerId);
        // The version read now is the one uploaded.
        item.setLocalTimestamp(eventTimestamp(incidence->uid()));
        map.insert(incidence->uid(), item);
    };
    for (const Incidence::Ptr &incidence : qAsConst(inserted)) {
        bool known = false;
        if (!checkNewLocalItem(incidence, collectionServerId, &known)) {
            qCDebug(eas) << "No local updates detected for locally added item:" << incidence->uid();
            continue;
        }
        if (incidence->hasRecurrenceId()) {
            if (known) {
                qCDebug(eas) << "Updated exception:" << incidence->uid() << "recurrenceId=" << incidence->recurrenceId();
                changedExceptions.append(incidence);
            } else {
                qCDebug(eas) << "New exception:" << incidence->uid() << "recurrenceId=" << incidence->recurrenceId();
                addedExceptions.append(incidence);
            }
            continue;
        }
        qCDebug(eas) << "new item:" << incidence->uid();
        convertInto(incidence, true, known ? changedMap : addedMap);
    }
    for (const Incidence::Ptr &incidence : qAsConst(modified)) {
        bool known = false;
        if (!checkUpdatedLocalItem(incidence, collectionServerId, &known)) {
            qCDebug(eas) << "No local updates detected for:" << incidence->uid();
            continue;
        }
        // A series goes with all its exceptions: the server replaces the
        // ones it has by those the change carries.
        if (incidence->hasRecurrenceId())
            changedExceptions.append(incidence);
        else
            convertInto(incidence, true, known ? changedMap : addedMap);
    }
    // An event moved here from another folder of the account goes up as new
    // with its exceptions, edited or not.
    QStringList movedOut;
    QStringList movedIn;
    movedEvents(uid, &movedOut, &movedIn);
    for (const QString &localId : qAsConst(movedIn)) {
        const Incidence::Ptr event = mCalendar->incidence(localId, QDateTime(), uid);
        if (event && !addedMap.contains(localId) && !changedMap.contains(localId))
            convertInto(event, true, addedMap);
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
        if (!checkDeletedLocalItem(incidence, collectionServerId)) {
            qCDebug(eas) << "No local updates detected for deleted item:" << incidence->uid();
            continue;
        }
        if (incidence->hasRecurrenceId()) {
            deletedExceptions.append(incidence);
            continue;
        }
        const QString serverId = localToServer.value(incidence->uid());
        if (!serverId.isEmpty())
            deletedIds.append(serverId);
        else
            qCWarning(eas) << "No server ID for uid" << incidence->uid();
        deletedUids.append(incidence->uid());
    }
    for (const QString &localId : qAsConst(movedOut)) {
        const QString serverId = localToServer.value(localId);
        if (!serverId.isEmpty() && !deletedIds.contains(serverId)) {
            deletedIds.append(serverId);
            deletedUids.append(localId);
        }
    }
    // A series whose rule the server cannot carry, or the phone could not
    // read, stays on the device as the user made it, marked so, until the
    // user changes it.
    bool marked = false;
    for (auto it = uncarried.cbegin(); it != uncarried.cend(); ++it) {
        const Event::Ptr event = mCalendar->event(it.key());
        if (!event)
            continue;
        qCWarning(eas) << "Event" << it.key() << "stays on the device:" << it.value();
        marked = markDeviceOnly(event, it.value(), eventTimestamp(it.key())) || marked;
    }
    if (marked && !saveOwnWrite())
        qCWarning(eas) << "Failed to mark the events that stay on the device";
    qCInfo(eas) << "addedCalendarItems=" << addedMap.size() << "updatedCalendarItems=" << changedMap.size()
                << "deletedCalendarItems=" << deletedUids.size();
    qCInfo(eas) << "addedExceptions=" << addedExceptions.size() << "updatedExceptions=" << changedExceptions.size()
                << "deletedExceptions=" << deletedExceptions.size();
    processExceptionsChanges(addedExceptions, addedMap, changedMap, deletedUids, collectionServerId, false);
    processExceptionsChanges(changedExceptions, addedMap, changedMap, deletedUids, collectionServerId, false);
    processExceptionsChanges(deletedExceptions, addedMap, changedMap, deletedUids, collectionServerId, true);
    for (EasCalendarItem &item : addedMap)
        item.setServerId(QString());
    QStringList changedIds;
    for (const EasCalendarItem &item : qAsConst(changedMap))
        changedIds.append(item.localId());
    const QMap<QString, QString> changedToServer =
            EasDatabase::instance()->localToServerCalendarIds(accountId, collectionServerId, changedIds);
    for (EasCalendarItem &item : changedMap)
        item.setServerId(changedToServer.value(item.localId()));
    // A version read in its own second may be followed by an edit of the
    // same stamp: it is put a second back, so such an edit still counts as
    // not sent. At worst the item goes once more unchanged.
    for (QMap<QString, EasCalendarItem> *map : {&addedMap, &changedMap}) {
        for (EasCalendarItem &item : *map) {
            if (item.localTimestamp() == stamp)
                item.setLocalTimestamp(item.localTimestamp() - 1);
        }
    }
    QMap<QString, QString> sent;
    for (auto it = addedMap.cbegin(); it != addedMap.cend(); ++it)
        sent.insert(it.key(), sentContentKey(it.value()));
    if (!EasDatabase::instance()->recordUnconfirmedAdds(accountId, collectionServerId, sent)) {
        qCCritical(eas) << "Failed to record the new items";
        return fail();
    }
    added.append(addedMap.values());
    changed.append(changedMap.values());
    queryTime = static_cast<long long>(stamp) - 1;
    if (!keepRead)
        mCalendar->close();
    mTimestampCache.clear();
    mWrittenElsewhere.clear();
    return true;
}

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
            item.setLocalTimestamp(eventTimestamp(uid));
            if (applyException(event, deleted, item))
                changedMap.insert(uid, item);
            else
                qCCritical(eas) << "failed to applyException" << uid << recurrenceId << "for calendar item"
                                << item.serverId();
        }
    }
}

bool CalendarStorageImpl::uploadedLocalChanges(const QString &collectionId, QList<EasCalendarItem> &added,
                                               QList<EasCalendarItem> &changed, QStringList &deletedIds)
{
    qCInfo(eas) << "Successfully uploaded calendar changes:" << "Added:" << added << "Updated:" << changed
                << "Deleted:" << deletedIds;
    // The items carry the stamp of the version read for the upload: an edit
    // made since must still count as not sent.
    auto readStamps = [](const QList<EasCalendarItem> &items) {
        QList<quint32> stamps;
        for (const EasCalendarItem &item : items)
            stamps.append(item.localTimestamp());
        return stamps;
    };
    QStringList confirmed = QStringList() << idsOf(added) << idsOf(changed);
    if (!deletedIds.isEmpty()) {
        const QMap<QString, QString> serverToLocal =
                EasDatabase::instance()->serverToLocalCalendarIds(mAccount.id(), collectionId, deletedIds);
        for (const QString &serverId : deletedIds)
            confirmed.append(serverToLocal.value(serverId));
    }
    if (!EasDatabase::instance()->clearUnconfirmedAdds(mAccount.id(), confirmed, collectionId))
        qCWarning(eas) << "failed to clear the record of events sent as new";
    const QString notebookUid = EasDatabase::instance()->serverToLocalFolderIds(mAccount.id()).value(collectionId);
    if (mQueriedAt.contains(notebookUid))
        mUploadedFrom.insert(notebookUid, mQueriedAt.value(notebookUid).second);
    const QList<quint32> addedStamps = readStamps(added);
    const QList<quint32> changedStamps = readStamps(changed);
    const bool ok = updateItemsTimestamps(added, changed);
    // What reached the server is held on the device no longer; an event
    // that left the account's calendars is the user's own from now on.
    bool written = false;
    for (const QList<EasCalendarItem> *list : {&added, &changed}) {
        for (const EasCalendarItem &item : *list) {
            const Event::Ptr event = ok ? mCalendar->event(item.localId()) : Event::Ptr();
            written = (event && markDeviceOnly(event, QString(), 0)) || written;
        }
    }
    for (int i = added.size() + changed.size(); ok && i < confirmed.size(); ++i) {
        if (confirmed.at(i).isEmpty())
            continue;
        mStorage->load(confirmed.at(i));
        const Event::Ptr event = mCalendar->event(confirmed.at(i));
        if (!event || text(event, ExchangeActiveSync::CalendarRemoteUidPropertyName).isEmpty())
            continue;
        const QDateTime modified = event->lastModified();
        set(event, ExchangeActiveSync::CalendarRemoteUidPropertyName, QString());
        event->setLastModified(modified);
        written = true;
    }
    if (written && !saveOwnWrite())
        qCWarning(eas) << "Failed to clear the marks of the uploaded events";
    if (mCalendar)
        mCalendar->close();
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
    for (const EasCalendarItem &item : items) {
        mStorage->load(item.localId());
        if (const Event::Ptr event = mCalendar->event(item.localId()))
            collectTimestamps(mCalendar->notebook(event), mTimestampCache);
    }
    bool marked = false;
    for (int i = 0; i < items.size(); ++i) {
        const QString uid = items.at(i).localId();
        const Event::Ptr event = mCalendar->event(uid);
        // A version read in its own second was put a second back, so any
        // later stamp is an edit made since.
        if (!event || eventTimestamp(uid) > items.at(i).localTimestamp()) {
            qCInfo(eas) << "Event" << uid << "refused by the server is changed or gone since, nothing to hold";
            continue;
        }
        qCWarning(eas) << "Event" << uid << "stays on the device until it is changed:" << reasons.value(i);
        marked = markDeviceOnly(event, reasons.value(i), eventTimestamp(uid)) || marked;
    }
    const bool ok = !marked || saveOwnWrite();
    if (!ok) {
        qCCritical(eas) << "Failed to mark the events the server refused";
        initStorage();
    } else {
        mCalendar->close();
    }
    mTimestampCache.clear();
    return ok;
}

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
    const QDateTime now = QDateTime::currentDateTimeUtc();
    readCalendarAfresh();
    for (const QString &uid : localIds) {
        mStorage->load(uid);
        const Event::Ptr event = mCalendar->event(uid);
        if (!event) {
            qCWarning(eas) << "Event" << uid << "to add again is gone on the device too";
            continue;
        }
        qCInfo(eas) << "Event" << uid << "is gone on the server, it goes up again as a new one";
        makeDevicesOwn(event, now);
    }
    if (!saveOwnWrite()) {
        qCCritical(eas) << "Failed to save the events to add again";
        initStorage();
        return false;
    }
    mCalendar->close();
    return true;
}

// Without the server's mark a resync keeps the event as the device's own,
// and an edit after the last sync time is what the next query finds.
void CalendarStorageImpl::makeDevicesOwn(const Event::Ptr &event, const QDateTime &now)
{
    event->startUpdates();
    set(event, ExchangeActiveSync::CalendarRemoteUidPropertyName, QString());
    event->updated();
    event->endUpdates();
    event->setLastModified(now);
}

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
            if (!mCalendar->event(item.localId()) && !mStorage->load(item.localId())) {
                qCCritical(eas) << "Cant load event" << item.localId();
                return false;
            }
            collectTimestamps(mCalendar->event(item.localId()), stamps);
        }
    }
    for (EasCalendarItem &item : added) {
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

// One update of a Sync reply: which server items the calendar takes, which
// give way to the device's changes still to go up, and the server's removals.
#include "calendarstorageimpl.h"

#include "calendaragreement.h"
#include "calendareventproperties.h"
#include "debugprinters.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using CalendarEventProperties::text;
using KCalendarCore::Event;
using KCalendarCore::Incidence;

using State = CalendarDeviceState::State;

namespace {

// Times a window is decided again when another process keeps writing its
// events meanwhile; then the synchronisation fails and is tried again later.
const int kWindowAttempts = 3;

QStringList serverIdsOf(const QList<EasCalendarItem> &added, const QList<EasCalendarItem> &changed,
                        const QStringList &deleted)
{
    QStringList ids = deleted;
    for (const QList<EasCalendarItem> *items : {&added, &changed}) {
        for (const EasCalendarItem &item : *items)
            ids.append(item.serverId());
    }
    return ids;
}

} // namespace

// Another process may write the window's events between this store's read
// and its write: then nothing is written and the window is decided again on
// the events as stored now.
bool CalendarStorageImpl::updateItems(const QString &collectionId, QList<EasCalendarItem> &added,
                                      QList<EasCalendarItem> &changed,
                                      const QStringList &deleted, QStringList &staleIds,
                                      EasItemsCommon::ServerAdds adds)
{
    EasItemsCommon::mergeRepeatedIds(added, changed);
    const QList<EasCalendarItem> addedAsSent = added;
    const QList<EasCalendarItem> changedAsSent = changed;
    const QStringList staleBefore = staleIds;
    for (int attempt = 1;; ++attempt) {
        QStringList changedElsewhere;
        const bool ok = updateWindow(collectionId, added, changed, deleted, staleIds, adds, changedElsewhere);
        if (ok || changedElsewhere.isEmpty() || attempt == kWindowAttempts)
            return ok;
        qCInfo(eas) << "Events" << changedElsewhere << "were written on the device while the window was stored,"
                    << "deciding again";
        added = addedAsSent;
        changed = changedAsSent;
        staleIds = staleBefore;
    }
}

bool CalendarStorageImpl::updateWindow(const QString &collectionId, QList<EasCalendarItem> &added,
                                       QList<EasCalendarItem> &changed,
                                       const QStringList &deleted, QStringList &staleIds,
                                       EasItemsCommon::ServerAdds adds, QStringList &changedElsewhere)
{
    if (!mEnabled) {
        qCInfo(eas) << "Calendar sync disabled";
        return true;
    }
    if (added.isEmpty() && changed.isEmpty() && deleted.isEmpty()) {
        qCDebug(eas) << "nothing to update";
        return true;
    }
    const quint64 accountId = mAccount.id();
    const QStringList windowIds = serverIdsOf(added, changed, deleted);
    const QMap<QString, QString> collectionOfItem =
            EasDatabase::instance()->serverCalendarIdToCollectionIds(accountId, collectionId, deleted);
    QStringList collectionIds;
    auto collect = [&collectionIds](const QString &folder, const QString &serverId) {
        if (folder.isEmpty())
            qCWarning(eas) << "Empty collection Id for item" << serverId;
        else
            collectionIds.append(folder);
    };
    for (const EasCalendarItem &item : qAsConst(added))
        collect(item.collectionId(), item.serverId());
    for (const EasCalendarItem &item : qAsConst(changed))
        collect(item.collectionId(), item.serverId());
    for (const QString &serverId : deleted)
        collect(collectionOfItem.value(serverId), serverId);
    if (collectionIds.isEmpty()) {
        qCInfo(eas) << "Empty collection list";
        return true;
    }
    // One let go after a failed write is opened again.
    if (!mStorage && (!initStorage() || !mStorage)) {
        qCCritical(eas) << "No storage";
        return false;
    }
    collectionIds.removeDuplicates();
    // A server numbers each folder's items on its own.
    QMap<QString, QString> serverToLocal =
            EasDatabase::instance()->serverToLocalCalendarIds(accountId, collectionId, windowIds);
    // While a folder is taken again, a server item new to the device may be
    // one of the device's own events: those are matched against every
    // mapping and every event of the folder.
    const bool matchOwnEvents = adds != EasItemsCommon::PlainAdds
            && std::any_of(added.cbegin(), added.cend(), [&serverToLocal](const EasCalendarItem &item) {
                   return !serverToLocal.contains(item.serverId());
               });
    if (matchOwnEvents)
        serverToLocal = EasDatabase::instance()->serverToLocalCalendarIds(accountId, collectionId);
    // Every decision below reads the events as stored now, with what another
    // process wrote since they were last read: the events the window names,
    // or the whole notebooks when the device's own are matched.
    readCalendarAfresh();
    const auto loadFolders = [&]() {
        for (const QString &folderId : qAsConst(collectionIds)) {
            const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId, folderId);
            if (!mStorage->loadNotebookIncidences(folder.localId())) {
                qCCritical(eas) << "Cant load notebook incidences for collection" << folderId;
                mCalendar->close();
                return false;
            }
            qCInfo(eas) << "Loaded notebook incidences for collection" << folderId << "with notebook id:"
                        << folder.localId();
        }
        return true;
    };
    if (matchOwnEvents && !loadFolders())
        return false;
    QHash<QString, QString> folderOfNotebook;
    for (const EasFolderItem &folder : EasDatabase::instance()->calendarFolderItems(accountId))
        folderOfNotebook.insert(folder.localId(), folder.serverId());
    const QString notebookUid = folderOfNotebook.key(collectionId);
    QStringList named;
    for (const QString &serverId : windowIds)
        named.append(serverToLocal.value(serverId));
    named.removeAll(QString());
    // The window's events of this folder's calendar, as the device holds
    // them: another calendar may hold a copy of the same UID.
    if (!mDeviceState.lookAt(notebookUid, collectionId, named)) {
        qCCritical(eas) << "Cant load the events of the window";
        mCalendar->close();
        mDeviceState.endLook();
        return false;
    }
    // A server version of an event the device changed, removed or holds
    // gives way: that state goes up next, or stays until the user changes
    // it. An edit of a series the device could not read never goes up: the
    // server's versions win over it.
    const auto stateOf = [&](const QString &serverId) {
        return mDeviceState.ofEvent(serverToLocal.value(serverId), collectionId, notebookUid);
    };
    using Agreement = CalendarAgreement;
    const auto outcome = [&](const QString &serverId, Agreement::Server server) {
        return Agreement::decide(stateOf(serverId), true, server);
    };
    const auto givesWay = [&](const QString &serverId, Agreement::Server server) {
        const Agreement::Outcome decided = outcome(serverId, server);
        return decided != Agreement::Outcome::ServersVersion && decided != Agreement::Outcome::Remove;
    };

    QMap<QString, QString> relisted;
    const QList<EasCalendarItem> renamed = adds == EasItemsCommon::PlainAdds
            ? QList<EasCalendarItem>()
            : keepDeviceChanges(collectionId, added, serverToLocal, [&](const QString &serverId) {
                  return givesWay(serverId, Agreement::Server::ListedAgain);
              }, &relisted);
    // Those the device left untouched take the listing's version in place,
    // as if listed under their old ids.
    for (auto it = relisted.cbegin(); it != relisted.cend(); ++it)
        serverToLocal.insert(it.key(), serverToLocal.value(it.value()));
    // An event that left the calendar without a removal record has nothing
    // to go up: the server's item brings it back as a new event, its
    // mapping replaced.
    const auto goneWithoutRecord = [this, &serverToLocal](const QString &serverId) {
        const QString localId = serverToLocal.value(serverId);
        // Also in a notebook of another folder.
        if (!mCalendar->event(localId))
            mStorage->load(localId);
        if (mCalendar->event(localId) || hasDeletionRecord(localId))
            return false;
        qCInfo(eas) << "Event" << localId << "of server item" << serverId
                    << "is gone from the calendar without a removal, adding it again";
        return true;
    };
    for (auto it = changed.begin(); it != changed.end();) {
        if (!serverToLocal.contains(it->serverId())) {
            qCInfo(eas) << "Found previously purged item:" << it->serverId() << "->" << it->localId()
                        << ", making addedItem.";
        } else if (!goneWithoutRecord(it->serverId())) {
            ++it;
            continue;
        }
        added.append(*it);
        it = changed.erase(it);
    }
    // An Add the server repeats for an event already mapped (a Sync resent
    // after a lost reply, a folder taken again) changes that event rather
    // than making a second one: the event is listed again, not changed.
    QSet<QString> listedAgain;
    for (auto it = added.begin(); it != added.end();) {
        if (it->serverId().isEmpty() || !serverToLocal.contains(it->serverId()) || goneWithoutRecord(it->serverId())) {
            ++it;
            continue;
        }
        qCInfo(eas) << "Server added an already mapped item:" << it->serverId() << ", making changedItem.";
        listedAgain.insert(it->serverId());
        changed.append(*it);
        it = added.erase(it);
    }
    // No server version overwrites a change of the device still to go up;
    // that change goes up next. A server removal of such an event leaves it
    // to the device: its mapping goes, and the change goes up as a new event.
    QStringList removed = deleted;
    // Set when an event written here has a state of the device's to go up.
    bool devicesOwnMade = false;
    if (!changed.isEmpty() || !deleted.isEmpty()) {
        for (auto it = changed.begin(); it != changed.end();) {
            const State state = stateOf(it->serverId());
            if (state == State::Unsendable)
                qCInfo(eas) << "Server item" << it->serverId() << "replaces the device's edit of a series the device"
                            << "could not read: that edit cannot go up";
            if (!givesWay(it->serverId(), listedAgain.contains(it->serverId()) ? Agreement::Server::ListedAgain
                                                                               : Agreement::Server::Changed)) {
                ++it;
                continue;
            }
            qCInfo(eas) << "Server item" << it->serverId() << "is changed on the device, keeping that";
            it = changed.erase(it);
        }
        // An event the user moved into another calendar only loses its
        // mapping: in a calendar of the device's own it is the user's, in
        // another folder's it goes up there as new unless it did already.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (auto it = removed.begin(); it != removed.end();) {
            const QString localId = serverToLocal.value(*it);
            Event::Ptr event = localId.isEmpty() ? Event::Ptr()
                                                 : mCalendar->incidence(localId, QDateTime(), notebookUid).staticCast<Event>();
            if (!event && !localId.isEmpty())
                event = mCalendar->event(localId);
            const QString heldIn = event ? mCalendar->notebook(event) : QString();
            const State state = stateOf(*it);
            if (state == State::Unsendable)
                qCInfo(eas) << "Server removed item" << *it << ": the device's edit of a series the device could not"
                            << "read cannot go up, it goes too";
            // One held on the device and untouched since goes with the server's.
            if (!event || (!givesWay(*it, Agreement::Server::Deleted) && heldIn == notebookUid)) {
                ++it;
                continue;
            }
            if (heldIn == notebookUid)
                qCInfo(eas) << "Server removed item" << *it << "is changed on the device, it goes up again as a new one";
            else if (folderOfNotebook.contains(heldIn))
                qCInfo(eas) << "Server removed item" << *it << "was moved into another folder's calendar, it stays there";
            else
                qCInfo(eas) << "Server removed item" << *it << "is in a calendar of the device's own, it stays there";
            if (heldIn == notebookUid || !folderOfNotebook.contains(heldIn)
                || EasDatabase::instance()->calendarItemUpdateTime(accountId, localId, folderOfNotebook.value(heldIn))
                        == EasDatabase::TimestampInvalid) {
                CalendarDeviceState::makeDevicesOwn(event, now);
                devicesOwnMade = true;
            }
            it = removed.erase(it);
        }
    }

    // An Add whose answer has not come may reach the device from the server
    // first, in any window.
    if (!added.isEmpty()) {
        for (const QString &folderId : QSet<QString>(collectionIds.cbegin(), collectionIds.cend()))
            mSentByContent.unite(EasDatabase::instance()->unconfirmedAdds(accountId, folderId));
    }
    // Only after a lost reply may a server event be one of the device's
    // events not recorded as sent; otherwise two like events are two events.
    if (adds == EasItemsCommon::RetakenAfterLostReply && !added.isEmpty()) {
        // Those no mapping of the account names, and of them the ones
        // without the server's mark: the store's index tells them, and they
        // alone are read, also when the window comes again and again.
        const auto unmappedOf = [accountId](QStringList uids) {
            const QMap<QString, QString> mapped =
                    EasDatabase::instance()->localToServerCalendarIds(accountId, QString(), uids);
            uids.erase(std::remove_if(uids.begin(), uids.end(),
                                      [&mapped](const QString &uid) { return mapped.contains(uid); }),
                       uids.end());
            return uids;
        };
        const auto unsent = [](const Incidence::Ptr &event) {
            return !event->hasRecurrenceId() && text(event, ExchangeActiveSync::CalendarRemoteUidPropertyName).isEmpty();
        };
        for (const QString &folderId : QSet<QString>(collectionIds.cbegin(), collectionIds.cend())) {
            const QString notebook = EasDatabase::instance()->folderItemByServerId(accountId, folderId).localId();
            QStringList stored;
            if (!mStorage->incidenceUids(&stored, notebook)) {
                qCCritical(eas) << "Cannot list the events of notebook" << notebook;
                mCalendar->close();
                mDeviceState.endLook();
                return false;
            }
            const QSet<QString> present(stored.cbegin(), stored.cend());
            const QStringList mappedHere = EasDatabase::instance()->localCalendarIds(accountId, folderId);
            const QSet<QString> mapped(mappedHere.cbegin(), mappedHere.cend());
            stored.erase(std::remove_if(stored.begin(), stored.end(),
                                        [&mapped](const QString &uid) { return mapped.contains(uid); }),
                         stored.end());
            const QStringList unmapped = unmappedOf(stored);
            mStorage->loadNotebookIncidences(notebook, unmapped);
            for (const QString &uid : unmapped) {
                const Incidence::Ptr event = mCalendar->incidence(uid, QDateTime(), notebook);
                if (event && event->type() == KCalendarCore::IncidenceBase::TypeEvent && unsent(event))
                    mUnsentEvents.insert(event->summary(), event.staticCast<Event>());
            }
            // Removed on the device after the upload whose answer was lost:
            // the server's copy is that event, and the removal goes up once
            // mapped.
            Incidence::List records;
            if (!mStorage->deletedIncidences(&records, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), notebook))
                continue;
            QStringList removedUids;
            for (const Incidence::Ptr &record : qAsConst(records))
                removedUids.append(record->uid());
            const QStringList removedUnmapped = unmappedOf(removedUids);
            for (const Incidence::Ptr &record : qAsConst(records)) {
                if (record->type() != KCalendarCore::IncidenceBase::TypeEvent || !unsent(record)
                    || !removedUnmapped.contains(record->uid()) || present.contains(record->uid()))
                    continue;
                mUnsentEvents.insert(record->summary(), record.staticCast<Event>());
                mUnsentRemoved.insert(record->uid(), notebook);
            }
        }
    }

    QVector<Incidence::Ptr> purge;
    mUpdateDeletions.clear();
    bool ok = true;
    if (!handleAddedCalendarItems(added, serverToLocal, staleIds)) {
        qCCritical(eas) << "Failed adding calendar items";
        ok = false;
    } else if (!handleUpdatedCalendarItems(changed, serverToLocal, staleIds)) {
        qCCritical(eas) << "Failed updating calendar items";
        ok = false;
    } else if (!handleDeletedCalendarItems(removed, serverToLocal, staleIds, purge)) {
        qCCritical(eas) << "Failed deleting calendar items";
        ok = false;
    } else {
        qCInfo(eas) << "Finished handling items updates";
    }
    // The stamps come from the calendar before the save, so that nothing is
    // stored that the caller could not record: a failure up to the save leaves
    // the storage as it was.
    // The device's own events the server named keep what the device holds
    // and are mapped with a stamp no version has: their state goes up next,
    // a change made after the lost answer or their removal with it.
    QList<EasCalendarItem> kept;
    for (auto it = added.begin(); ok && it != added.end();) {
        if (!mKeptOwnIds.contains(it->localId())) {
            ++it;
            continue;
        }
        kept.append(*it);
        kept.last().setLocalTimestamp(CalendarDeviceState::NotUploadedStamp);
        mHeldSyncTimes.insert(EasDatabase::instance()->serverToLocalFolderIds(accountId).value(it->collectionId()));
        it = added.erase(it);
    }
    if (ok && !updateItemsTimestamps(added, changed)) {
        qCCritical(eas) << "failed to update timestamps";
        ok = false;
    }
    if (ok && !saveOwnWrite(!devicesOwnMade, &changedElsewhere)) {
        if (changedElsewhere.isEmpty())
            qCCritical(eas) << "Failed to save";
        ok = false;
    }
    mUnsentEvents.clear();
    mUnsentRemoved.clear();
    mKeptOwnIds.clear();
    mSentByContent.clear();
    mDeviceState.endLook();
    if (!ok) {
        mUpdateDeletions.clear();
        initStorage();
        return false;
    }
    added += kept;
    for (auto it = changed.begin(); it != changed.end();) {
        const QString oldId = relisted.value(it->serverId());
        if (oldId.isEmpty()) {
            ++it;
            continue;
        }
        staleIds.append(oldId);
        added.append(*it);
        it = changed.erase(it);
    }
    purge += mUpdateDeletions;
    mUpdateDeletions.clear();
    // The kept events move to the server's new ids, their stamps as they
    // were: their changes are still to go up.
    for (const EasCalendarItem &item : renamed)
        staleIds.append(serverToLocal.key(item.localId()));
    added += renamed;
    // Only the record of the deletions made here is left on failure; the
    // caller drops their mappings, so they never count as local deletions.
    if (!purge.isEmpty() && !mStorage->purgeDeletedIncidences(Incidence::List(purge.cbegin(), purge.cend())))
        qCCritical(eas) << "failed to purge remotely deleted incidences from storage";
    mCalendar->close();
    return true;
}

QList<EasCalendarItem> CalendarStorageImpl::keepDeviceChanges(const QString &collectionId,
                                                              QList<EasCalendarItem> &added,
                                                              const QMap<QString, QString> &serverToLocal,
                                                              const std::function<bool(const QString &)> &givesWay,
                                                              QMap<QString, QString> *relisted)
{
    QSet<QString> folders;
    for (const EasCalendarItem &item : qAsConst(added))
        folders.insert(item.collectionId());
    // Another folder may hold items of the same server ids.
    const QMap<QString, QString> folderOf =
            EasDatabase::instance()->serverCalendarIdToCollectionIds(mAccount.id(), collectionId, serverToLocal.keys());
    // The events removed on the device are known by their deletion records.
    QHash<QString, Incidence::Ptr> removed;
    for (const QString &folder : qAsConst(folders)) {
        Incidence::List records;
        const QString notebook = EasDatabase::instance()->folderItemByServerId(mAccount.id(), folder).localId();
        if (!mStorage->deletedIncidences(&records, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), notebook))
            continue;
        for (const Incidence::Ptr &record : qAsConst(records)) {
            if (!record->hasRecurrenceId())
                removed.insert(record->uid(), record);
        }
    }
    QSet<QString> listed;
    for (const EasCalendarItem &item : qAsConst(added))
        listed.insert(item.serverId());
    // The mapped events by their UID; twins of one UID are several, each
    // to be taken once.
    struct Kept {
        QString localId;
        QString serverId;
        Incidence::Ptr event;
    };
    QHash<QString, QList<Kept>> keptByUid;
    for (auto it = serverToLocal.cbegin(); it != serverToLocal.cend(); ++it) {
        // One listed again under its own id is not free for another id.
        if (!folders.contains(folderOf.value(it.key())) || listed.contains(it.key()))
            continue;
        Incidence::Ptr event = mCalendar->event(it.value());
        if (!event)
            event = removed.value(it.value());
        if (!event)
            continue;
        const QString remoteUid = text(event, ExchangeActiveSync::CalendarRemoteUidPropertyName);
        keptByUid[remoteUid.isEmpty() ? event->uid() : remoteUid].append({it.value(), it.key(), event});
    }
    // Each new server id takes its own kept event: the one alike in content
    // first, then any left, so that two never become one.
    const auto alike = [](const Incidence::Ptr &event, const EasCalendarItem &item) {
        return event->summary() == item.subject() && event->location() == item.location();
    };
    QHash<QString, QPair<QString, QString>> pairOf;
    for (const bool byContent : {true, false}) {
        for (const EasCalendarItem &item : qAsConst(added)) {
            if (item.uid().isEmpty() || serverToLocal.contains(item.serverId()) || pairOf.contains(item.serverId()))
                continue;
            const auto candidates = keptByUid.find(item.uid());
            if (candidates == keptByUid.end())
                continue;
            for (int i = 0; i < candidates->size(); ++i) {
                if (byContent && !alike(candidates->at(i).event, item))
                    continue;
                pairOf.insert(item.serverId(), {candidates->at(i).localId, candidates->at(i).serverId});
                candidates->removeAt(i);
                break;
            }
        }
    }
    QList<EasCalendarItem> renamed;
    for (auto it = added.begin(); it != added.end();) {
        const QString mapped = serverToLocal.value(it->serverId());
        if (!mapped.isEmpty() && givesWay(it->serverId())) {
            qCInfo(eas) << "Server added item" << it->serverId() << "is changed on the device, keeping that";
            it = added.erase(it);
            continue;
        }
        const QPair<QString, QString> known = pairOf.value(it->serverId());
        const QString &localId = known.first;
        if (localId.isEmpty()) {
            ++it;
            continue;
        }
        if (!givesWay(known.second)) {
            qCInfo(eas) << "Server added item" << it->serverId() << "is the event" << localId
                        << "under a new server id, taking the server's version";
            relisted->insert(it->serverId(), known.second);
            ++it;
            continue;
        }
        qCInfo(eas) << "Server added item" << it->serverId() << "is the event" << localId
                    << "changed on the device, under a new server id";
        EasCalendarItem item = *it;
        item.setLocalId(localId);
        item.setLocalTimestamp(EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), localId));
        renamed.append(item);
        it = added.erase(it);
    }
    return renamed;
}

bool CalendarStorageImpl::handleAddedCalendarItems(QList<EasCalendarItem> &items,
                                                   const QMap<QString, QString> &serverToLocal, QStringList &staleIds)
{
    return storeItems(items, serverToLocal, staleIds, true);
}

bool CalendarStorageImpl::handleUpdatedCalendarItems(QList<EasCalendarItem> &items,
                                                     const QMap<QString, QString> &serverToLocal, QStringList &staleIds)
{
    return storeItems(items, serverToLocal, staleIds, false);
}

bool CalendarStorageImpl::storeItems(QList<EasCalendarItem> &items, const QMap<QString, QString> &serverToLocal,
                                     QStringList &staleIds, bool isNew)
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    const QMap<QString, QString> folders = EasDatabase::instance()->serverToLocalFolderIds(mAccount.id());
    bool result = true;
    bool stored = false;
    for (EasCalendarItem &item : items) {
        const QString notebookUid = folders.value(item.collectionId());
        if (notebookUid.isEmpty()) {
            qCCritical(eas) << "No local folder for item:" << item;
            return false;
        }
        bool stale = false;
        const bool ok = storeEvent(item, notebookUid, isNew, serverToLocal, stale);
        if (stale)
            staleIds.append(item.serverId());
        if (!ok) {
            qCCritical(eas) << (isNew ? "Failed adding calendar item:" : "Failed updating calendar item:") << item;
            result = false;
            break;
        }
        stored = true;
        qCDebug(eas) << (isNew ? "Added:" : "Updated:") << notebookUid << ", :" << item;
    }
    qCInfo(eas) << "Updates:" << stored << ", result:" << result;
    return result;
}

bool CalendarStorageImpl::hasDeletionRecord(const QString &uid) const
{
    if (mCalendar->deletedEvent(uid))
        return true;
    Event::Ptr probe(new Event);
    probe->setUid(uid);
    return mStorage->incidenceDeletedDate(probe).isValid();
}

bool CalendarStorageImpl::handleDeletedCalendarItems(const QStringList &serverIds,
                                                     const QMap<QString, QString> &serverToLocal, QStringList &staleIds,
                                                     QVector<Incidence::Ptr> &purge)
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    qCDebug(eas) << "Events to be deleted:" << serverIds;
    bool result = true;
    bool deletedAny = false;
    for (const QString &serverId : serverIds) {
        const QString localId = serverToLocal.value(serverId);
        if (localId.isEmpty()) {
            qCCritical(eas) << "No mapping:" << serverId << ". Ignoring this event.";
            continue;
        }
        mStorage->load(localId);
        const Event::Ptr event = mCalendar->event(localId);
        if (event) {
            const Incidence::List instances = mCalendar->instances(event);
            if (event->recurs() && !mCalendar->deleteEventInstances(event)) {
                qCWarning(eas) << "Failed deleting event occurrences:" << serverId << "with local id:" << localId;
                result = false;
                break;
            }
            if (!mCalendar->deleteEvent(event)) {
                qCWarning(eas) << "Failed deleting event:" << serverId << "with local id:" << localId;
                result = false;
                break;
            }
            purge.append(event);
            for (const Incidence::Ptr &instance : instances)
                purge.append(instance);
            deletedAny = true;
            continue;
        }
        if (!hasDeletionRecord(localId)) {
            qCWarning(eas) << "Event not found:" << serverId << "with local id:" << localId;
            staleIds.append(serverId);
            continue;
        }
        qCInfo(eas) << "Event was already locally deleted:" << serverId << "with local id:" << localId;
        const Event::Ptr deletedEvent = mCalendar->deletedEvent(localId);
        if (deletedEvent && deletedEvent->recurs())
            mCalendar->deleteEventInstances(deletedEvent);
    }
    qCInfo(eas) << "Save:" << deletedAny << ", result:" << result;
    return result;
}

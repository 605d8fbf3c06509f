/*
 * Runs an engine with one account and stands in for the synchronisation request around its
 * calendar store. Server data goes to the store first and then to EasDatabase, which keeps the
 * mapping from server ids to local ids that later lookups read. Local changes go the other way:
 * localChanges() queries them and acceptUpload() records them as taken by the server and moves the
 * sync time on. start() has to succeed before the store is used, because the store and account
 * pointers are null until then.
 */
#include "calendarstorefixture.h"

#include "easaccount.h"
#include "easdatabase.h"
#include "eastimezone.h"
#include "exchangeactivesyncutils.h"
#include "syncresponseparser.h"
#include "wbxmlfixtures.h"

#include <KCalendarCore/Event>

const QString CalendarStoreFixture::kFolderId = QStringLiteral("vevent%2Fpersonal");

CalendarStoreFixture::CalendarStoreFixture()
    : mEngine(new EngineFixture)
{
}

CalendarStoreFixture::~CalendarStoreFixture()
{
    // The fixture's hold on the store ends before the engine that supplied its account is torn
    // down.
    mStore.reset();
    mEngine.reset();
}

bool CalendarStoreFixture::start()
{
    mAccount = mEngine->startWith(QStringLiteral("tessarileas"),
                                  {{QStringLiteral("connection/emailaddress"), QStringLiteral("carol@example.test")}});
    if (!mAccount)
        return false;
    EasFolderItem folder;
    folder.setServerId(kFolderId);
    folder.setServerParentId(QStringLiteral("0"));
    folder.setDisplayName(QStringLiteral("Personal Calendar"));
    folder.setType(EasFolderItem::DefaultCalendarFolder);
    // addFolder() gives its folders the key 0 instead, which in ActiveSync means a folder not
    // synchronised yet.
    folder.setSyncKey(QStringLiteral("1"));
    mStore = mAccount->calendarStorage();
    // Both calls get the same list, and the store has to come first: it fills in the folder's
    // local id, which the database then records.
    QList<EasFolderItem> added{folder};
    QList<EasFolderItem> changed;
    if (!mStore || !mStore->updateFolders(added, changed, {}))
        return false;
    // The notebook lookup goes through the database, so it also proves that the mapping was
    // recorded with a local id.
    return EasDatabase::instance()->folderItemsChanges(accountId(), added, changed, {}) && !notebookUid().isEmpty();
}

bool CalendarStoreFixture::restart(const std::function<void()> &whileStopped)
{
    // Read before the account pointer is cleared, since accountId() gives 0 without an account.
    const quint64 id = accountId();
    // The store and the account belong to the running engine, so both are let go before it stops.
    // If the restart fails they stay null.
    mStore.reset();
    mAccount = nullptr;
    if (!mEngine->restart(whileStopped))
        return false;
    mAccount = mEngine->account(id);
    mStore = mAccount ? mAccount->calendarStorage() : QSharedPointer<CalendarStorage>();
    return !mStore.isNull();
}

CalendarStorageImpl *CalendarStoreFixture::store() const
{
    // The cast is unchecked and relies on the account's calendar storage being a
    // CalendarStorageImpl; a null store stays null.
    return static_cast<CalendarStorageImpl *>(mStore.data());
}

quint64 CalendarStoreFixture::accountId() const
{
    return mAccount ? mAccount->id() : 0;
}

QString CalendarStoreFixture::notebookUid() const
{
    // Looked up on each call rather than cached, so it follows what the database holds now.
    return EasDatabase::instance()->folderItemByServerId(accountId(), kFolderId).localId();
}

QString CalendarStoreFixture::addFolder(const QString &serverId, const QString &name)
{
    EasFolderItem folder;
    folder.setServerId(serverId);
    folder.setServerParentId(QStringLiteral("0"));
    folder.setDisplayName(name);
    folder.setType(EasFolderItem::UserCreatedCalendarFolder);
    folder.setSyncKey(QStringLiteral("0"));
    QList<EasFolderItem> added{folder};
    QList<EasFolderItem> changed;
    if (!mStore->updateFolders(added, changed, {})
        || !EasDatabase::instance()->folderItemsChanges(accountId(), added, changed, {}))
        return QString();
    // The item was built without a local id; this is the one the store wrote into the list.
    return added.first().localId();
}

QList<EasCalendarItem> CalendarStoreFixture::serverAdds(const QString &fixture)
{
    SyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    QList<EasCalendarItem> items;
    for (const SyncCollection &collection : parser.collections())
        items += collection.addedCalendarItems();
    // Whatever folder the reply named, the items now belong to the fixture's, and
    // applyServerChanges() picks its folder from this id.
    for (EasCalendarItem &item : items)
        item.setCollectionId(kFolderId);
    return items;
}

EasCalendarItem CalendarStoreFixture::zonedSeries(const QString &serverId, bool allDay, const QTimeZone &zone)
{
    // Times are sent in UTC. In a zone three hours ahead, the 07:00 start on 1 June becomes 04:00,
    // and the all-day start on 10 June becomes 21:00 on 9 June.
    const auto wire = [](const QDateTime &time) { return ExchangeActiveSync::dateTimeToString(time.toUTC()); };
    const QDate meetingDay(2026, 6, 1);
    const QDate conferenceDay(2026, 6, 10);
    EasCalendarItem item;
    item.setServerId(serverId);
    item.setCollectionId(kFolderId);
    item.setUid(serverId + QStringLiteral("-uid"));
    EasRecurrenceContainer recurrence;
    recurrence.setInterval(1);
    if (allDay) {
        item.setSubject(QStringLiteral("Conference"));
        item.setStartTime(wire(QDateTime(conferenceDay, QTime(0, 0), zone)));
        // The end is exclusive: midnight of the following day, so each occurrence covers one day
        // and the five run from 10 to 14 June.
        item.setEndTime(wire(QDateTime(conferenceDay.addDays(1), QTime(0, 0), zone)));
        item.setAllDayEvent(EasCalendarItemCommon::IsAllDayEvent);
        recurrence.setType(EasRecurrenceContainer::RecursDaily);
        recurrence.setOccurrences(5);
    } else {
        item.setSubject(QStringLiteral("Standup"));
        item.setStartTime(wire(QDateTime(meetingDay, QTime(7, 0), zone)));
        item.setEndTime(wire(QDateTime(meetingDay, QTime(8, 0), zone)));
        item.setAllDayEvent(EasCalendarItemCommon::NotAllDayEvent);
        recurrence.setType(EasRecurrenceContainer::RecursWeekly);
        // The days are a bit mask in which Sunday is 1 and Monday 2. 1 June 2026 is a Monday, so
        // the four occurrences fall on 1, 8, 15 and 22 June.
        recurrence.setDayOfWeek(2);
        recurrence.setOccurrences(4);
    }
    item.setRecurrence(recurrence);
    // This event only carries the zone into the encoder through its start time and is never
    // stored. The all-day series uses it too.
    KCalendarCore::Event zoned;
    zoned.setDtStart(QDateTime(meetingDay, QTime(7, 0), zone));
    item.setTimezone(EasTimeZone::encode(zoned));
    return item;
}

bool CalendarStoreFixture::applyServerChanges(QList<EasCalendarItem> added, QList<EasCalendarItem> changed,
                                              const QStringList &deleted, EasItemsCommon::ServerAdds adds,
                                              const QString &folderId)
{
    QStringList stale;
    QString folder = folderId.isEmpty() ? kFolderId : folderId;
    // A given folderId wins over the items. Without one, the last item that names a collection
    // decides: items in "a", "" and "b" give "b".
    for (const EasCalendarItem &item : added + changed)
        folder = item.collectionId().isEmpty() || !folderId.isEmpty() ? folder : item.collectionId();
    const bool stored = mStore->updateItems(folder, added, changed, deleted, stale, adds);
    // When the store refuses the changes, no mappings are recorded for them, but the stale ids are
    // still passed on. The lists are the method's own copies, so the caller's items don't change.
    EasDatabase::instance()->calendarItemsChanges(accountId(), stored ? added : QList<EasCalendarItem>(),
                                                  stored ? changed : QList<EasCalendarItem>(),
                                                  stored ? deleted : QStringList(), stale, folder);
    return stored;
}

CalendarStoreFixture::LocalChanges CalendarStoreFixture::localChanges(const QString &folderId)
{
    LocalChanges changes;
    long long since = 0;
    const QString notebook = EasDatabase::instance()->folderItemByServerId(accountId(), folderId).localId();
    // The query starts one past the stored sync time: 100 asks from 101. If the sync time can't be
    // read, the query is skipped and queried stays false.
    changes.queried = mStore->syncTime(notebook, since)
            && mStore->queryLocalUpdates(folderId, since + 1, changes.queryTime, changes.added, changes.changed,
                                         changes.deleted);
    return changes;
}

bool CalendarStoreFixture::acceptUpload(LocalChanges changes, const QString &folderId)
{
    // The ids go into this method's copy of the changes, so the caller doesn't see them. The
    // counter runs on across calls: uploaded-1, uploaded-2 and so on.
    for (EasCalendarItem &item : changes.added)
        item.setServerId(QStringLiteral("uploaded-%1").arg(mNextServerId++));
    if (!mStore->uploadedLocalChanges(folderId, changes.added, changes.changed, changes.deleted))
        return false;
    const QString notebook = EasDatabase::instance()->folderItemByServerId(accountId(), folderId).localId();
    // The sync time moves to the moment of the query, not of the upload, so edits made in between
    // are left for the next localChanges(). It moves only once the mappings are recorded.
    return EasDatabase::instance()->calendarItemsChanges(accountId(), changes.added, changes.changed,
                                                         changes.deleted, {}, folderId)
            && mStore->setSyncTime(notebook, changes.queryTime);
}

// The storage is built on the calendar, so the calendar member has to stay declared before it.
CalendarClient::CalendarClient()
    : calendar(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()))
    , storage(mKCal::ExtendedCalendar::defaultStorage(calendar))
{
    storage->open();
}

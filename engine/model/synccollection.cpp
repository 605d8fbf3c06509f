/*
 * Holds one collection of a sync exchange: the request state and commands that encode() writes,
 * and the items a reply brings. The append functions sort items into added, changed and fetched
 * lists by kind and stamp them with the collection and server id, so mId must be set first.
 * mServerItemLists records which lists hold a server id, letting a repeat replace the earlier
 * item, changed mails excepted, and a Delete withdraw added and changed ones. Copying and clear()
 * go through the fields one by one.
 */
#include "synccollection.h"

#include "debugtools.h"
#include "eastags.h"
#include "requestwriter.h"

using EasTag::AirSyncClass;
using EasTag::AirSyncCollection;
using EasTag::AirSyncCollectionId;
using EasTag::AirSyncCommands;
using EasTag::AirSyncConversationMode;
using EasTag::AirSyncDeletesAsMoves;
using EasTag::AirSyncGetChanges;
using EasTag::AirSyncServerId;
using EasTag::AirSyncSyncKey;
using EasTag::AirSyncWindowSize;

namespace {

// Drops every item of a server id from one list.
template<typename Item>
void dropServerItem(QList<Item> &list, quint16 &lists, quint16 listBit, const QString &serverId)
{
    if (!(lists & listBit))
        return;
    lists &= quint16(~listBit);
    // Backwards, because removeAt() shifts the items behind the removed one and a forward walk
    // would skip one.
    for (int i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).serverId() == serverId)
            list.removeAt(i);
    }
}

// Stores a server item under its ids and returns the stored item.
// One reply naming a server id twice in one list means its later item: two
// would become two local items, one of them never mapped. A mail's Change
// carries only what changed, so each stays, in order (keepEarlier). The
// lists each id is in are kept as bits, so only a repeated id costs a walk
// of its list.
template<typename Item>
Item &appendServerItem(QList<Item> &list, QHash<QString, quint16> &listsOfId, quint16 listBit, Item &&item,
                       const QString &collectionId, const QString &serverId, bool keepEarlier = false)
{
    // An id seen for the first time gets an entry with no bits set, so nothing is dropped for it.
    quint16 &lists = listsOfId[serverId];
    if (!keepEarlier)
        dropServerItem(list, lists, listBit, serverId);
    lists |= listBit;
    // QList copies what it appends; an empty item taking the values over
    // spares copying every field of a large item. Assignment keeps the
    // target's own account and long id, so they come along by hand.
    static const Item empty;
    // Read before the move below, after which item no longer has values to rely on.
    const QString longId = item.longId();
    const quint64 localAccount = item.localStorageAccountId();
    list.append(empty);
    Item &stored = list.last();
    stored = std::move(item);
    stored.setLongId(longId);
    stored.setLocalStorageAccountId(localAccount);
    stored.setCollectionId(collectionId);
    stored.setServerId(serverId);
    return stored;
}

// One id can be in several lists: added and changed mails give 1 + 2 = 3. A new list needs a bit
// of its own, and a line in appendDeletedIds() if a Delete is to withdraw its items.
enum ServerItemList : quint16 {
    AddedEmailsList = 1 << 0,
    ChangedEmailsList = 1 << 1,
    FetchedEmailsList = 1 << 2,
    AddedCalendarsList = 1 << 3,
    ChangedCalendarsList = 1 << 4,
    FetchedCalendarsList = 1 << 5,
    AddedContactsList = 1 << 6,
    ChangedContactsList = 1 << 7,
    FetchedContactsList = 1 << 8,
};

} // namespace

SyncCollection::SyncCollection(QObject *parent)
    : AsProtocolItem(parent)
{
}

// The copy has no parent, so whoever makes it owns it.
SyncCollection::SyncCollection(const SyncCollection &other)
    : AsProtocolItem(nullptr)
{
    assign(other);
}

SyncCollection &SyncCollection::operator=(const SyncCollection &other)
{
    if (this != &other)
        assign(other);
    return *this;
}

// A new field must be added here and in clear(), or copies lose it and a reused collection keeps
// the old value.
void SyncCollection::assign(const SyncCollection &other)
{
    mId = other.mId;
    mLocalId = other.mLocalId;
    mClass = other.mClass;
    mSyncKey = other.mSyncKey;
    mWindowSize = other.mWindowSize;
    mStatus = other.mStatus;
    mQueryTime = other.mQueryTime;
    mGetChanges = other.mGetChanges;
    mDeletesAsMoves = other.mDeletesAsMoves;
    mConversationMode = other.mConversationMode;
    mMoreAvailable = other.mMoreAvailable;
    // The commands are shared, not duplicated: a change to one shows in both collections.
    mCommands = other.mCommands;
    mAddedEmails = other.mAddedEmails;
    mChangedEmails = other.mChangedEmails;
    mFetchedEmails = other.mFetchedEmails;
    mDeletedIds = other.mDeletedIds;
    mAddedCalendarItems = other.mAddedCalendarItems;
    mChangedCalendarItems = other.mChangedCalendarItems;
    mFetchedCalendars = other.mFetchedCalendars;
    mAddedContacts = other.mAddedContacts;
    mChangedContacts = other.mChangedContacts;
    mFetchedContacts = other.mFetchedContacts;
    mAddCmdResponses = other.mAddCmdResponses;
    mChangeCmdResponses = other.mChangeCmdResponses;
    mDeleteCmdResponses = other.mDeleteCmdResponses;
    mServerItemLists = other.mServerItemLists;
    mChangesBeforeAdd = other.mChangesBeforeAdd;
    mLeftOutIds = other.mLeftOutIds;

    // Options belong to one collection through their parent, so the copy needs an object of its
    // own. They are copied setting by setting; a new setting needs a line here.
    AirSyncOptions *options = nullptr;
    if (other.mOptions) {
        const AirSyncOptions &source = *other.mOptions;
        options = new AirSyncOptions;
        options->setMaxItems(source.maxItems());
        options->setConflicts(source.conflicts());
        options->setClass(source.getClass());
        options->setFilter(source.filter());
        options->setMimeSupport(source.mimeSupport());
        options->setMimeTruncation(source.mimeTruncation());
        options->appendBodyPreferences(source.bodyPreference());
        options->appendBodyPartPreferences(source.bodyPartPreference());
        options->setRightsManagmentSupport(source.rightsManagmentSupport());
    }
    setOptions(options);
}

SyncCollection::~SyncCollection() = default;

void SyncCollection::setOptions(AirSyncOptions *options)
{
    // Setting the same object again would otherwise schedule the options in use for deletion.
    if (options == mOptions)
        return;
    // Deleted later rather than at once, so a pointer to the old options lasts until control
    // returns to the event loop.
    if (mOptions)
        mOptions->deleteLater();
    mOptions = options;
    if (mOptions)
        mOptions->setParent(this);
}

void SyncCollection::appendCommand(SyncCommandBase *command)
{
    if (!command) {
        qCCritical(eas) << "No command to append";
        return;
    }
    // The collection takes the command over; the caller must neither delete it nor append the same
    // raw pointer again, as two separate counts would delete it twice.
    mCommands.append(QSharedPointer<SyncCommandBase>(command));
}

void SyncCollection::appendCommands(const Commands &commands)
{
    mCommands.append(commands);
}

bool SyncCollection::hasServerChanges() const
{
    // Fetched items and command responses do not count as server changes.
    return !mAddedEmails.isEmpty() || !mChangedEmails.isEmpty() || !mDeletedIds.isEmpty()
            || !mAddedCalendarItems.isEmpty() || !mChangedCalendarItems.isEmpty() || !mAddedContacts.isEmpty()
            || !mChangedContacts.isEmpty();
}

void SyncCollection::appendAddedEmails(EasEmailItem item, const QString &serverId)
{
    // Counts the changes of this id that came before the Add. Change, Change, Add stores 2; a
    // further Change leaves the 2, so the first two entries of the id in mChangedEmails are the
    // earlier ones and the third came after the Add.
    int changes = 0;
    if (mServerItemLists.value(serverId) & ChangedEmailsList) {
        for (const EasEmailItem &changed : qAsConst(mChangedEmails))
            changes += changed.serverId() == serverId;
    }
    if (changes)
        mChangesBeforeAdd.insert(serverId, changes);
    else
        mChangesBeforeAdd.remove(serverId);
    appendServerItem(mAddedEmails, mServerItemLists, AddedEmailsList, std::move(item), mId, serverId);
}

void SyncCollection::appendChangedEmails(EasEmailItem item, const QString &serverId)
{
    EasEmailItem &stored = appendServerItem(mChangedEmails, mServerItemLists, ChangedEmailsList, std::move(item),
                                            mId, serverId, true);
    stored.appendChangedField(AirSyncCollectionId);
    stored.appendChangedField(AirSyncServerId);
}

void SyncCollection::appendDeletedIds(const QString &serverId)
{
    // An item added and deleted in one reply was never there for the device,
    // and a change before the Delete was of the item deleted: neither may
    // land on one added after the Delete.
    const auto lists = mServerItemLists.find(serverId);
    // find() adds no entry for an unknown id, and through *lists the bits are cleared in place.
    // Fetched items stay.
    if (lists != mServerItemLists.end()) {
        dropServerItem(mAddedEmails, *lists, AddedEmailsList, serverId);
        dropServerItem(mChangedEmails, *lists, ChangedEmailsList, serverId);
        dropServerItem(mAddedCalendarItems, *lists, AddedCalendarsList, serverId);
        dropServerItem(mChangedCalendarItems, *lists, ChangedCalendarsList, serverId);
        dropServerItem(mAddedContacts, *lists, AddedContactsList, serverId);
        dropServerItem(mChangedContacts, *lists, ChangedContactsList, serverId);
    }
    // The changes counted here were just dropped, so a later Add must start without them.
    mChangesBeforeAdd.remove(serverId);
    // The id is recorded even when its Add was in this reply: Add, Delete, Add leaves one added
    // item and one deleted id.
    mDeletedIds.append(serverId);
}

void SyncCollection::appendFetchedEmails(EasEmailItem item, const QString &serverId)
{
    appendServerItem(mFetchedEmails, mServerItemLists, FetchedEmailsList, std::move(item), mId, serverId);
}

void SyncCollection::appendAddedCalendars(EasCalendarItem item, const QString &serverId)
{
    // Uses the query time as it is now: 1000 gives 1000 - 1 = 999. Setting mQueryTime afterwards
    // does not reach items already stored.
    appendServerItem(mAddedCalendarItems, mServerItemLists, AddedCalendarsList, std::move(item), mId, serverId)
            .setCreatedTimestamp(mQueryTime - 1);
}

void SyncCollection::appendChangedCalendars(EasCalendarItem item, const QString &serverId)
{
    appendServerItem(mChangedCalendarItems, mServerItemLists, ChangedCalendarsList, std::move(item), mId, serverId);
}

void SyncCollection::appendFetchedCalendars(EasCalendarItem item, const QString &serverId)
{
    appendServerItem(mFetchedCalendars, mServerItemLists, FetchedCalendarsList, std::move(item), mId, serverId);
}

void SyncCollection::appendAddedContacts(EasContactsItem item, const QString &serverId)
{
    appendServerItem(mAddedContacts, mServerItemLists, AddedContactsList, std::move(item), mId, serverId);
}

void SyncCollection::appendChangedContacts(EasContactsItem item, const QString &serverId)
{
    appendServerItem(mChangedContacts, mServerItemLists, ChangedContactsList, std::move(item), mId, serverId);
}

void SyncCollection::appendFetchedContacts(EasContactsItem item, const QString &serverId)
{
    appendServerItem(mFetchedContacts, mServerItemLists, FetchedContactsList, std::move(item), mId, serverId);
}

void SyncCollection::clear()
{
    // Deleted at once, unlike in setOptions(), so pointers to the options are invalid after
    // clear().
    delete mOptions;
    mOptions = nullptr;
    mId.clear();
    mLocalId.clear();
    mClass.clear();
    mSyncKey.clear();
    mWindowSize = 0;
    mStatus = 0;
    mQueryTime = 0;
    mGetChanges = false;
    mDeletesAsMoves = true;
    mConversationMode = false;
    mMoreAvailable = false;
    mCommands.clear();
    mAddedEmails.clear();
    mChangedEmails.clear();
    mFetchedEmails.clear();
    mDeletedIds.clear();
    mAddedCalendarItems.clear();
    mChangedCalendarItems.clear();
    mFetchedCalendars.clear();
    mAddedContacts.clear();
    mChangedContacts.clear();
    mFetchedContacts.clear();
    mAddCmdResponses.clear();
    mChangeCmdResponses.clear();
    mDeleteCmdResponses.clear();
    // Must be cleared together with the lists: without the bits, a repeat of an id still in a list
    // would be stored twice.
    mServerItemLists.clear();
    mChangesBeforeAdd.clear();
    mLeftOutIds.clear();
}

void SyncCollection::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    writer.open(AirSyncCollection);
    writer.text(AirSyncSyncKey, mSyncKey);
    writer.text(AirSyncCollectionId, mId);
    if (mWindowSize != 0)
        writer.number(AirSyncWindowSize, mWindowSize);
    if (writer.only12())
        writer.textIfAny(AirSyncClass, mClass);
    // The protocol's default is true; only false is sent.
    if (!mDeletesAsMoves)
        writer.number(AirSyncDeletesAsMoves, 0);
    // Written for both values, so the request does not lean on a protocol default.
    writer.number(AirSyncGetChanges, mGetChanges ? 1 : 0);
    if (mConversationMode && writer.since14_0())
        writer.empty(AirSyncConversationMode);
    // The options append at the current node and must return to it, as the commands follow in the
    // same container.
    if (mOptions)
        mOptions->encode(encoder, version);
    if (!mCommands.isEmpty()) {
        writer.open(AirSyncCommands);
        for (const QSharedPointer<SyncCommandBase> &command : mCommands) {
            // appendCommands() takes its list unchecked, so an entry may be null.
            if (command)
                command->encode(encoder, version);
        }
        writer.close();
    }
    writer.close();
}

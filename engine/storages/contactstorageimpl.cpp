/*
 * Keeps the contacts folders of one account as collections in the platform's contacts store, tied
 * to the server's folders by ids kept in the collections' extended metadata. Folder changes enter
 * through updateFolders(), which takes adds, then updates, then removals, all resolving ids
 * through mFolderMap while the call runs. A removal first moves or keeps what only the device
 * held, then drops the collection, its pictures and its database records, and starts over when a
 * contact changes in between. An observer, present only while the account's configuration asks for
 * it, reports the user's own edits as local folder ids.
 */
#include "contactstorageimpl.h"

#include "contactagreement.h"
#include "contactmanagerengine.h"
#include "contactsaccountconfiguration.h"
#include "contactsobserver.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"

#include <QContactCollection>
#include <QContactManager>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>

QTCONTACTS_USE_NAMESPACE
using QtContactsSqliteExtensions::ContactManagerEngine;

const QString ContactStorageImpl::EngineName = QStringLiteral("dar.idurozizud.areduvir.ididuv");

namespace {

// These keys are stored with the collections, and later runs find a folder's collection by
// AccountId and ServerId. With another spelling, collections already stored would no longer be
// matched, and their folders would be made a second time.
const QString AccountIdKey = QStringLiteral("AccountId");
const QString ApplicationNameKey = QStringLiteral("ApplicationName");
const QString ServerIdKey = QStringLiteral("ServerId");
const QString ServerParentIdKey = QStringLiteral("ServerParentId");
const QString SyncKeyKey = QStringLiteral("SyncKey");
const QString FolderTypeKey = QStringLiteral("FolderType");

// The caller owns the manager: the destructor deletes the member's one, and
// cleanUpDeletedAccounts() holds its own in a scoped pointer.
QContactManager *newManager()
{
    return QContactManager::fromUri(QContactManager::buildUri(ContactStorageImpl::EngineName, {}));
}

// For a removal only the server id arrives and the type is looked up, so a scratch item is asked.
// Removals are thus picked by the same isContacts() test as adds and updates.
bool isContactsType(EasFolderItem::FolderType type)
{
    EasFolderItem folder;
    folder.setType(type);
    return folder.isContacts();
}

} // namespace

// The manager must exist before initializeObserver() runs, since the observer is built on it and
// none is made without it. Later changes of the configuration reach the observer through the
// connection made here.
ContactStorageImpl::ContactStorageImpl(EasAccount &account, QObject *parent)
    : ContactStorage(parent)
    , mAccount(account)
    , mApplicationName(QStringLiteral("tessaril-eas"))
    , mManager(newManager())
{
    initializeObserver();
    if (const auto configuration = mAccount.contactsConfiguration()) {
        connect(configuration.data(), &ContactsAccountConfiguration::contactsConfigurationChanged, this,
                &ContactStorageImpl::onContactsConfigurationChanged);
    }
}

ContactStorageImpl::~ContactStorageImpl()
{
    delete mManager;
}

ContactManagerEngine *ContactStorageImpl::extension() const
{
    ContactManagerEngine *engine = mManager ? QtContactsSqliteExtensions::contactManagerEngine(*mManager) : nullptr;
    if (!engine)
        qCCritical(eas) << "The contacts engine" << EngineName << "is not available";
    return engine;
}

// The result carries no collection id, so saving it makes a new collection; handleAddedFolders()
// sets the id of one left behind to write over that instead. The account id is stored as an int,
// and the lookups here compare it after the same cast.
QContactCollection ContactStorageImpl::populateCollection(const EasFolderItem &folder) const
{
    QContactCollection collection;
    QString name = folder.displayName();
    if (name.isEmpty() && folder.type() == EasFolderItem::DefaultContactsFolder)
        name = QStringLiteral("Exchange Contacts");
    collection.setMetaData(QContactCollection::KeyName, name);
    collection.setExtendedMetaData(AccountIdKey, int(mAccount.id()));
    collection.setExtendedMetaData(ApplicationNameKey, mApplicationName);
    collection.setExtendedMetaData(ServerIdKey, folder.serverId());
    collection.setExtendedMetaData(ServerParentIdKey, folder.serverParentId());
    collection.setExtendedMetaData(SyncKeyKey, folder.syncKey());
    collection.setExtendedMetaData(FolderTypeKey, int(folder.type()));
    return collection;
}

// Both keys must match, as two accounts may each have a folder with a server id such as "5". Every
// call reads all collections again, so the answer also reflects what the user or another app did
// meanwhile.
QContactCollection ContactStorageImpl::folderCollection(const QString &serverId) const
{
    if (!mManager)
        return QContactCollection();
    const auto collections = mManager->collections();
    for (const QContactCollection &collection : collections) {
        if (collection.extendedMetaData(ServerIdKey).toString() == serverId
            && collection.extendedMetaData(AccountIdKey).toInt() == int(mAccount.id())) {
            return collection;
        }
    }
    return QContactCollection();
}

// Only the pointer is kept, so the caller's map must live until endFolderSteps() is called with
// the same pointer. A null pointer ends the steps, and in both cases the collections remembered so
// far are forgotten.
void ContactStorageImpl::beginFolderSteps(const QMap<QString, QString> *folderIds)
{
    mStepFolderIds = folderIds;
    mStepCollections.clear();
    mStepCollectionsRead = false;
}

void ContactStorageImpl::endFolderSteps(const QMap<QString, QString> *folderIds)
{
    // Another reply's steps may have begun meanwhile.
    if (mStepFolderIds == folderIds)
        ContactStorageImpl::beginFolderSteps(nullptr);
}

// The handlers need mFolderMap, which is filled only for the length of this call. The first
// failure ends it, and groups already written stay: collections made for adds are found again by
// server id when the same folders are added once more.
bool ContactStorageImpl::updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                                       const QStringList &deleted)
{
    mFolderMap = mStepFolderIds ? *mStepFolderIds : EasDatabase::instance()->serverToLocalFolderIds(mAccount.id());
    // Let go after the call: held here, the caller's map would be copied
    // whole at its next write.
    const auto release = qScopeGuard([this]() { mFolderMap.clear(); });
    if (!handleAddedFolders(added)) {
        qCCritical(eas) << "Failed to add contacts folders";
        return false;
    }
    // A folder may move under one the same changes add. Not copied for adds
    // alone: a large tree's map is shared with the caller's.
    for (int i = 0; i < added.size() && !(changed.isEmpty() && deleted.isEmpty()); ++i) {
        if (added.at(i).isContacts() && !added.at(i).localId().isEmpty())
            mFolderMap.insert(added.at(i).serverId(), added.at(i).localId());
    }
    if (!handleUpdatedFolders(changed)) {
        qCCritical(eas) << "Failed to update contacts folders";
        return false;
    }
    // Removals come last so that contacts kept from a removed folder can move into a collection
    // which the same changes have just added.
    if (!handleDeletedFolders(deleted)) {
        qCCritical(eas) << "Failed to update contacts folders";
        return false;
    }
    return true;
}

// Works in passes: reuse or save collections, write the new ones together, hand out local ids,
// then resolve parents. Local ids are set only after the writes have succeeded, so a failed call
// leaves the items without ids of collections that undo() took away.
bool ContactStorageImpl::handleAddedFolders(QList<EasFolderItem> &folders)
{
    QList<QPair<QContactCollectionId, QString>> saved;
    // A process ended between saving the collection and recording the
    // folder left it behind, empty: it is taken again, not made twice. The
    // collections are read once, not once for each folder of a large tree.
    QHash<QString, QString> made;
    QHash<QString, QContactCollectionId> read;
    // While a reply comes in steps this is the member, so later steps reuse what the first one
    // read; otherwise it is the local hash, read afresh in each call.
    QHash<QString, QContactCollectionId> &strays = mStepFolderIds ? mStepCollections : read;
    const bool any = std::any_of(folders.cbegin(), folders.cend(),
                                 [](const EasFolderItem &folder) { return folder.isContacts(); });
    // A list without contacts folders skips the read altogether, as reading the collections would
    // serve nothing.
    if (any && !(mStepFolderIds && mStepCollectionsRead)) {
        strays.clear();
        const auto collections = mManager ? mManager->collections() : QList<QContactCollection>();
        for (const QContactCollection &collection : collections) {
            const QString serverId = collection.extendedMetaData(ServerIdKey).toString();
            // The first collection of a server id wins, as in folderCollection(). Without the
            // contains() test, insert() would replace it with a later one.
            if (collection.extendedMetaData(AccountIdKey).toInt() == int(mAccount.id()) && !strays.contains(serverId))
                strays.insert(serverId, collection.id());
        }
        mStepCollectionsRead = mStepFolderIds != nullptr;
    }
    // The remembered collections are marked unread first: they may name ones removed here, and a
    // later step would otherwise try to save over a collection that no longer exists.
    const auto undo = [&]() {
        mStepCollectionsRead = false;
        for (const auto &done : qAsConst(saved)) {
            if (!mManager || !mManager->removeCollection(done.first))
                qCWarning(eas) << "Failed to clean up added folder collection: " << done.first.toString();
        }
    };
    // The new collections go in one write: a write commits to disk, which
    // a large tree would pay for each folder.
    ContactManagerEngine *engine = mManager ? QtContactsSqliteExtensions::contactManagerEngine(*mManager) : nullptr;
    QList<QContactCollection> fresh;
    QList<int> freshIndexes;
    // Each folder's index with the collection it got.
    QList<QPair<int, QContactCollectionId>> placed;
    // For example, take folder 0 with a collection left behind, folder 1 not of contacts and
    // folder 2 new. Folder 0 is saved at once and placed as (0, its id), folder 1 is skipped, and
    // folder 2 goes into fresh with freshIndexes {2}. After the common write it is placed as (2,
    // its new id).
    for (int i = 0; i < folders.size(); ++i) {
        EasFolderItem &folder = folders[i];
        if (!folder.isContacts())
            continue;
        QContactCollection collection = populateCollection(folder);
        const QContactCollectionId stray = strays.value(folder.serverId());
        if (!stray.isNull()) {
            collection.setId(stray);
        } else if (engine) {
            fresh.append(collection);
            freshIndexes.append(i);
            continue;
        }
        // Reached for a collection that is taken again, where the id set above makes this an
        // update, and for new ones when the engine's extension is not there to write them
        // together.
        if (!mManager || !mManager->saveCollection(&collection)) {
            qCWarning(eas) << "Failed to save new folder as local collection: " << folder.displayName();
            undo();
            return false;
        }
        saved.append({collection.id(), folder.serverId()});
        placed.append({i, collection.id()});
    }
    if (!fresh.isEmpty()) {
        // The hash is keyed by pointers to the elements of fresh, so that list must not grow or be
        // copied from here until the ids are read. The ids of the new collections are read from
        // those same elements after the write. The null lists stand for collections without
        // contacts.
        QHash<QContactCollection *, QList<QContact> *> added;
        for (QContactCollection &collection : fresh)
            added.insert(&collection, nullptr);
        QContactManager::Error error = QContactManager::NoError;
        if (!engine->storeChanges(&added, nullptr, {}, ContactManagerEngine::PreserveRemoteChanges, false, &error)) {
            qCWarning(eas) << "Failed to save new folders as local collections:" << error;
            undo();
            return false;
        }
        for (int k = 0; k < fresh.size(); ++k) {
            saved.append({fresh.at(k).id(), folders.at(freshIndexes.at(k)).serverId()});
            placed.append({freshIndexes.at(k), fresh.at(k).id()});
        }
    }
    for (const auto &done : qAsConst(placed)) {
        EasFolderItem &folder = folders[done.first];
        const QString localId = done.second.toString();
        folder.setLocalId(localId);
        // Later steps of the same reply do not read the collections again, so the ones made now
        // are added to what was read.
        if (!strays.contains(folder.serverId()))
            strays.insert(folder.serverId(), done.second);
        made.insert(folder.serverId(), localId);
        qCInfo(eas) << "New folder " << folder.displayName() << " assigned local id " << localId;
    }
    // Parents need a pass of their own because a child may be listed before its parent. With B
    // under A and the list {B, A}, A's local id is in made only after the loop above. A parent not
    // added here comes from mFolderMap, and an unknown one gives an empty id.
    for (EasFolderItem &folder : folders) {
        if (folder.isContacts())
            folder.setLocalParentId(made.value(folder.serverParentId(), mFolderMap.value(folder.serverParentId())));
    }
    // Done last, so that no collection is observed which undo() would have removed again.
    if (mObserver) {
        for (const auto &done : qAsConst(saved))
            mObserver->observeCollection(done.first);
    }
    return true;
}

// A server id missing from mFolderMap fails the whole call, while a collection that cannot be
// saved is logged and the next folder is taken. A folder whose collection is gone passes without a
// write, since no collection is made here.
bool ContactStorageImpl::handleUpdatedFolders(QList<EasFolderItem> &folders)
{
    for (EasFolderItem &folder : folders) {
        if (!folder.isContacts())
            continue;
        if (!mFolderMap.contains(folder.serverId())) {
            qCCritical(eas) << "Cannot find folder " << folder.serverId();
            return false;
        }
        folder.setLocalParentId(mFolderMap.value(folder.serverParentId()));
        // By its local id: the hierarchy started again may bring the folder
        // under a new server id.
        QContactCollection collection = mManager ? mManager->collection(QContactCollectionId::fromString(
                                                           mFolderMap.value(folder.serverId())))
                                                 : QContactCollection();
        if (!collection.id().isNull()) {
            // The remembered collections are keyed by server id, so a folder that changes its id
            // makes them out of date.
            if (collection.extendedMetaData(ServerIdKey).toString() != folder.serverId())
                mStepCollectionsRead = false;
            collection.setMetaData(QContactCollection::KeyName, folder.displayName());
            collection.setExtendedMetaData(ServerIdKey, folder.serverId());
            collection.setExtendedMetaData(ServerParentIdKey, folder.serverParentId());
            collection.setExtendedMetaData(SyncKeyKey, folder.syncKey());
            collection.setExtendedMetaData(FolderTypeKey, int(folder.type()));
            if (!mManager->saveCollection(&collection))
                qCWarning(eas) << "Failed to save updates to contacts collection for folder" << folder.displayName();
        }
        qCInfo(eas) << "Folder " << folder.displayName() << " was updated";
    }
    return true;
}

bool ContactStorageImpl::handleDeletedFolders(const QStringList &serverIds)
{
    // Collections go, or become the phone's own: they are read again.
    if (!serverIds.isEmpty())
        mStepCollectionsRead = false;
    for (const QString &serverId : serverIds) {
        const EasFolderItem::FolderType type = EasDatabase::instance()->folderTypeByServerId(mAccount.id(), serverId);
        if (!isContactsType(type))
            continue;
        const QString localId = mFolderMap.value(serverId);
        if (localId.isEmpty()) {
            qCCritical(eas) << "Cannot find folder " << serverId << " for delete";
            return false;
        }
        EasFolderItem folder;
        folder.setType(type);
        folder.setServerId(serverId);
        folder.setLocalId(localId);
        // The address book may change a contact after the read of the
        // folder's contacts: the engine then keeps what it would drop, and
        // the device's contacts are read again, for as many rounds as the
        // user keeps writing.
        for (;;) {
            // Both flags start afresh each round. Suppose two contacts are moved out and the user
            // edits a third before the removal: removeCollection() fails with changedMeanwhile
            // set, so neither the break nor the error is taken. The next round moves the third
            // contact as well, and the removal can then succeed.
            bool stays = false;
            bool changedMeanwhile = false;
            if (!keepDevicesContacts(serverId, serverIds, &stays, &changedMeanwhile)) {
                qCCritical(eas) << "Failed to clear folder " << serverId;
                return false;
            }
            // The collection was made the phone's own and must not be removed, so
            // removeCollection() is passed over.
            if (stays && !changedMeanwhile)
                break;
            if (!changedMeanwhile && removeCollection(folder, &changedMeanwhile))
                break;
            if (!changedMeanwhile) {
                qCCritical(eas) << "Failed to clear folder " << serverId;
                return false;
            }
        }
        // The folder's records go with it, also those of contacts sent into
        // it as new and mapped in another folder: a folder of the same id
        // later would take the contacts kept by them for the server's own.
        EasDatabase *database = EasDatabase::instance();
        // The records go only after the loop, because keepDevicesContacts() and removeCollection()
        // look up the folder's contacts and pictures in them. A failure before this point leaves
        // them in place for another try.
        const QStringList sentAsNew = database->unconfirmedAdds(mAccount.id(), serverId).values();
        if (!database->clearContactsFolder(mAccount.id(), serverId)
            || !database->clearUnconfirmedAdds(mAccount.id(), sentAsNew, serverId)) {
            qCCritical(eas) << "Failed to forget the contacts of folder " << serverId;
            return false;
        }
        qCInfo(eas) << "Folder " << serverId << " with local id " << localId << " was removed";
    }
    return true;
}

// The pointer also picks the policy. Without it the collection goes whatever the device changed in
// it; with it the engine refuses when there are such changes. The flag is written only after a
// refusal with LockedError, so the caller must set it to false beforehand.
bool ContactStorageImpl::deleteCollection(QContactManager &manager, const QContactCollectionId &collectionId,
                                          bool *changedMeanwhile)
{
    ContactManagerEngine *engine = QtContactsSqliteExtensions::contactManagerEngine(manager);
    if (!engine) {
        qCCritical(eas) << "The contacts engine" << EngineName << "is not available";
        return false;
    }
    QContactManager::Error error = QContactManager::NoError;
    const bool removed = engine->storeChanges(nullptr, nullptr, {collectionId},
                                              changedMeanwhile ? ContactManagerEngine::PreserveLocalChanges
                                                               : ContactManagerEngine::PreserveRemoteChanges,
                                              true, &error);
    if (!changedMeanwhile || removed || error != QContactManager::LockedError)
        return removed;
    // The engine tells a contact changed here as a lock, as it tells a write
    // lock another process holds past the busy time-out: only the first is
    // read again.
    QList<QContact> added, modified, deleted, unmodified;
    *changedMeanwhile = engine->fetchCollectionChanges(collectionId, &added, &modified, &deleted, &unmodified, &error)
            && !(added.isEmpty() && modified.isEmpty());
    // False also when a contact was changed, so the caller has to read the flag to tell a reason
    // for another round from a real failure. Contacts merely deleted on the device do not count as
    // a change worth keeping.
    return false;
}

// The folder the server removed takes the server's contacts untouched
// since the last sync, with what only the phone held of them; the device's
// own and those it changed since move to an address book of the account
// that stays, and go up there as new.
bool ContactStorageImpl::keepDevicesContacts(const QString &serverId, const QStringList &removed, bool *stays,
                                             bool *changedMeanwhile)
{
    ContactManagerEngine *engine = extension();
    if (!engine)
        return false;
    const QContactCollection collection = folderCollection(serverId);
    // Without a collection there is nothing to keep. This is a success with stays unset, so
    // removeCollection() follows and takes the folder as removed.
    if (collection.id().isNull())
        return true;
    QList<QContact> added, modified, deleted, unmodified;
    QContactManager::Error error = QContactManager::NoError;
    if (!engine->fetchCollectionChanges(collection.id(), &added, &modified, &deleted, &unmodified, &error)) {
        qCCritical(eas) << "Unable to read the contacts of folder" << serverId << ":" << error;
        return false;
    }
    QStringList localIds;
    for (const QContact &contact : added + modified)
        localIds.append(contact.id().toString());
    const QMap<QString, QString> mapped =
            EasDatabase::instance()->localToServerContactIds(mAccount.id(), serverId, localIds);
    QList<QContact> devices;
    QList<QContact> dropped = deleted + unmodified;
    // Contacts deleted on the device or untouched are dropped without asking. For the others the
    // decision rests on whether the database maps them to a server contact of this folder, and any
    // outcome but Remove keeps the contact.
    for (const QContact &contact : added + modified) {
        const ContactAgreement::Outcome outcome = ContactAgreement::decide(
                ContactAgreement::phone(mapped.contains(contact.id().toString()), true),
                ContactAgreement::Server::Deleted);
        if (outcome == ContactAgreement::Outcome::Remove)
            dropped.append(contact);
        else
            devices.append(contact);
    }
    if (devices.isEmpty())
        return true;
    // The whole list of removed folders is passed, not just this one. When folders 5 and 7 go
    // together, contacts of 5 must not move into 7, which is removed in its turn.
    const QContactCollection target = remainingCollection(removed);
    if (target.id().isNull()) {
        *stays = true;
        return keepAsPhonesOwn(collection, devices, dropped, changedMeanwhile);
    }
    // Only the collection changes and the contact ids stay. That lets removeCollection() see these
    // contacts living elsewhere and spare their picture files.
    for (QContact &contact : devices)
        contact.setCollectionId(target.id());
    // Saved as the address book saves: the device's change, to go up.
    if (!mManager->saveContacts(&devices)) {
        qCCritical(eas) << "Unable to keep the contacts only the device held in folder" << serverId << ":"
                        << mManager->error();
        return false;
    }
    qCInfo(eas) << "Moved" << devices.size() << "contacts only the device held in folder" << serverId
                << "to collection" << target.id().toString();
    return true;
}

// No address book of the account stays: the folder's one stays as the
// phone's own, of no account, which nothing of the account (its syncs, its
// removal, a folder of the same id later) finds.
bool ContactStorageImpl::keepAsPhonesOwn(QContactCollection collection, const QList<QContact> &devices,
                                         const QList<QContact> &dropped, bool *changedMeanwhile)
{
    if (!keepOnlyDevicesContacts(collection, devices, dropped, changedMeanwhile))
        return false;
    // The keys must still be in place here: the next round finds the collection by its account and
    // server id, and would take the folder as gone without them.
    if (*changedMeanwhile)
        return true;
    // The map is edited and written back whole, which takes out the account's keys and leaves any
    // others the collection carries.
    QVariantMap extended = collection.extendedMetaData();
    for (const QString &key : {AccountIdKey, ApplicationNameKey, ServerIdKey, ServerParentIdKey, SyncKeyKey,
                               FolderTypeKey})
        extended.remove(key);
    collection.setMetaData(QContactCollection::KeyExtended, extended);
    if (!mManager->saveCollection(&collection)) {
        qCCritical(eas) << "Unable to make collection" << collection.id().toString() << "the phone's own:"
                        << mManager->error();
        return false;
    }
    qCWarning(eas) << "No address book of the account stays: collection" << collection.id().toString()
                   << "stays as the phone's own with" << devices.size() << "contacts only the device held";
    return true;
}

QContactCollection ContactStorageImpl::remainingCollection(const QStringList &removed) const
{
    QContactCollection any;
    // The manager is used unchecked: the caller has already had an engine from extension(), which
    // gives one only when there is a manager. The default folder is returned as soon as it is met;
    // otherwise the first that qualifies is the answer.
    for (const QContactCollection &collection : mManager->collections()) {
        const QString serverId = collection.extendedMetaData(ServerIdKey).toString();
        if (collection.extendedMetaData(AccountIdKey).toInt() != int(mAccount.id()) || serverId.isEmpty()
            || removed.contains(serverId))
            continue;
        if (collection.extendedMetaData(FolderTypeKey).toInt() == int(EasFolderItem::DefaultContactsFolder))
            return collection;
        if (any.id().isNull())
            any = collection;
    }
    return any;
}

// Passes no changedMeanwhile, so contacts added or changed on the device go with the collection
// too.
bool ContactStorageImpl::cleanUpFolder(const EasFolderItem &folder)
{
    return removeCollection(folder);
}

bool ContactStorageImpl::removeCollection(const EasFolderItem &folder, bool *changedMeanwhile)
{
    mStepCollectionsRead = false;
    // Without the engine nothing can be told gone.
    if (!extension())
        return false;
    const QContactCollection collection = folderCollection(folder.serverId());
    EasDatabase *database = EasDatabase::instance();
    const QStringList localIds = database->localContactIds(mAccount.id(), folder.serverId());
    const QMap<QString, QUrl> avatars = database->localContactIdsToAvatarsUrls(mAccount.id());
    QStringList validIds;
    QList<QContactId> contactIds;
    for (const QString &localId : localIds) {
        const QContactId contactId = QContactId::fromString(localId);
        if (contactId.isNull()) {
            qCCritical(eas) << "Invalid database contact id:" << localId;
            continue;
        }
        validIds.append(localId);
        contactIds.append(contactId);
    }
    // One moved into another address book (by the user, or kept when
    // another folder went) lives on there with its picture.
    QSet<QString> elsewhere;
    if (!contactIds.isEmpty()) {
        // Ids no longer in the store come back as contacts with a null id, hence the test below.
        // With the folder's collection itself gone, any contact still found counts as living
        // elsewhere.
        for (const QContact &contact : mManager->contacts(contactIds)) {
            if (!contact.id().isNull() && contact.collectionId() != collection.id())
                elsewhere.insert(contact.id().toString());
        }
    }
    // The paths are only gathered here and the files go after the collection has, so a failed
    // removal leaves the contacts with their pictures. Of contacts a, b and c with b moved away,
    // the files of a and c are listed.
    QStringList avatarPaths;
    for (const QString &localId : qAsConst(validIds)) {
        const QUrl avatar = avatars.value(localId);
        if (avatar.isLocalFile() && !elsewhere.contains(localId)) {
            qCInfo(eas) << "Removing avatar file" << avatar.toLocalFile() << "for contact" << localId;
            avatarPaths.append(avatar.toLocalFile());
        }
    }
    if (collection.id().isNull()) {
        // Gone already (removed by the user or another app): that is what
        // was asked, and failing here would hold up the whole hierarchy.
        qCWarning(eas) << "unable to find contact collection for removed folder: " << folder.serverId()
                       << ", taking it as removed";
        removeAvatars(avatarPaths);
        return true;
    }
    if (!deleteCollection(*mManager, collection.id(), changedMeanwhile)) {
        if (changedMeanwhile && *changedMeanwhile) {
            qCInfo(eas) << "contacts of folder" << folder.serverId() << "changed on the device as it went, read again";
            return false;
        }
        qCCritical(eas) << "unable to delete contact collection: " << collection.id().toString()
                        << " for removed folder: " << folder.serverId();
        return false;
    }
    removeAvatars(avatarPaths);
    return true;
}

// Needs no account object, as the accounts are gone: collections are found by the stored account
// id alone. One that cannot be deleted makes the result false but does not stop the rest.
bool ContactStorageImpl::cleanUpDeletedAccounts(const QList<unsigned long long> &accountIds)
{
    if (accountIds.isEmpty())
        return true;
    QScopedPointer<QContactManager> manager(newManager());
    // A manager can be returned even when the wanted engine is not available, so its name is
    // compared as well.
    if (!manager || manager->managerName() != EngineName) {
        qCCritical(eas) << "The contact manager is not initialized";
        return false;
    }
    bool cleaned = true;
    const auto collections = manager->collections();
    for (unsigned long long accountId : accountIds) {
        for (const QContactCollection &collection : collections) {
            if (collection.extendedMetaData(AccountIdKey).toInt() != int(accountId))
                continue;
            if (!deleteCollection(*manager, collection.id())) {
                qCCritical(eas) << "unable to delete contact collection: " << collection.id().toString()
                                << " for removed account: " << accountId;
                cleaned = false;
            }
        }
        QDir(QDir::homePath() + QDir::separator() + avatarsDirInHome(accountId)).removeRecursively();
    }
    return cleaned;
}

// For account 3 the last part is "account-3". The suffix is joined to DB_PATH with no separator in
// between, and callers put the home directory in front.
QString ContactStorageImpl::avatarsDirInHome(unsigned long long accountId)
{
    return QLatin1String(EasDatabase::DB_PATH) + QStringLiteral(".avatars") + QDir::separator()
        + QStringLiteral("account-%1").arg(accountId);
}

// Lies beside the accounts' folders and not inside one, so cleanUpDeletedAccounts() does not take
// these pictures along with an account's.
QString ContactStorageImpl::ownAvatarsDirInHome()
{
    return QLatin1String(EasDatabase::DB_PATH) + QStringLiteral(".avatars") + QDir::separator()
        + QStringLiteral("phone");
}

// A file that cannot be removed, or is already missing, is logged and the rest are still tried;
// callers are not told.
void ContactStorageImpl::removeAvatars(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!QFile::remove(path))
            qCCritical(eas) << "Failed to remove avatar file " << path;
    }
}

void ContactStorageImpl::setFailedLocalChangesIds(const QStringList &)
{
}

void ContactStorageImpl::onSyncCompleted(EasAccountId accountId, qulonglong requestId, int status)
{
    if (accountId == mAccount.id())
        qCInfo(eas) << "syncCompleted" << requestId << "status" << status << "for account" << accountId;
}

// May be called repeatedly: an existing observer is kept. It is made only when contacts are
// enabled, local changes are to be synced and there is a manager.
void ContactStorageImpl::initializeObserver()
{
    const auto configuration = mAccount.contactsConfiguration();
    if (!configuration) {
        qCCritical(eas) << "ContactsAccountConfiguration is null";
        return;
    }
    if (!configuration->enabled() || !configuration->syncLocalContacts() || mObserver || !mManager)
        return;
    mObserver = new ContactsObserver(mAccount.id(), mApplicationName, *mManager, this);
    connect(mObserver, &ContactsObserver::localChangesAvailable, this, &ContactStorageImpl::onLocalChangesAvailable);
}

// The object lives on until the event loop deletes it, so it is disconnected first to keep late
// signals from arriving. Clearing the pointer at once lets initializeObserver() make a new one
// before then.
void ContactStorageImpl::releaseObserver()
{
    if (!mObserver)
        return;
    QObject::disconnect(mObserver, nullptr, nullptr, nullptr);
    mObserver->deleteLater();
    mObserver = nullptr;
}

void ContactStorageImpl::onContactsConfigurationChanged(EasAccountId accountId)
{
    if (accountId != mAccount.id())
        return;
    qCInfo(eas) << "contacts configuration changed for account " << accountId;
    const auto configuration = mAccount.contactsConfiguration();
    if (configuration && configuration->enabled()) {
        if (configuration->syncLocalContacts())
            initializeObserver();
        else
            releaseObserver();
    } else {
        releaseObserver();
    }
}

// Translates the observer's server ids to local ones, dropping unknown folders and repeats. For
// {"5", "7", "5"} with only 5 known, the signal carries one id; with none known it is not sent.
void ContactStorageImpl::onLocalChangesAvailable(QStringList serverFolderIds)
{
    const QMap<QString, QString> folders = EasDatabase::instance()->serverToLocalFolderIds(mAccount.id());
    QStringList localIds;
    for (const QString &serverId : qAsConst(serverFolderIds)) {
        const QString localId = folders.value(serverId);
        if (!localId.isEmpty() && !localIds.contains(localId))
            localIds.append(localId);
    }
    if (localIds.isEmpty())
        return;
    qCInfo(eas) << "Changes available in folders: " << localIds;
    emit changesAvailable(localIds);
}

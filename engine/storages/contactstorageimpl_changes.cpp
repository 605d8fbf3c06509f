// Contacts store: server changes into the collection, local changes out.
#include "contactstorageimpl.h"

#include "contactagreement.h"
#include "contactmanagerengine.h"
#include "contactphoneonly.h"
#include "contactsobserver.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "qcontactstatusflags.h"
#include "synccommandadd.h"

#include <QContact>
#include <QContactAvatar>
#include <QContactCollection>
#include <QContactManager>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <functional>

QTCONTACTS_USE_NAMESPACE
using QtContactsSqliteExtensions::ContactManagerEngine;

namespace {

// A contact of a batch that the batch removes.
QContact removal(const QContactId &id)
{
    QContact contact;
    contact.setId(id);
    QContactStatusFlags flags;
    flags.setFlag(QContactStatusFlags::IsDeleted, true);
    contact.saveDetail(&flags, QContact::IgnoreAccessConstraints);
    return contact;
}

// What tells a contact by its content: a server's copy of a contact the
// device uploaded reads the same on these fields.
QString contentKey(const EasContactsItem &item)
{
    const QStringList fields{item.firstName(), item.middleName(), item.lastName(), item.suffix(),
                             item.companyName(), item.jobTitle(),
                             ContactStorageImpl::getRawEmailAddress(item.email1Address()),
                             ContactStorageImpl::getRawEmailAddress(item.email2Address()),
                             ContactStorageImpl::getRawEmailAddress(item.email3Address()),
                             item.mobilePhoneNumber(), item.homePhoneNumber(), item.businessPhoneNumber()};
    for (const QString &field : fields) {
        if (!field.isEmpty())
            return fields.join(QChar(0x1f));
    }
    return QString();
}

// Whether a server's copy of this content is the device's contact of that
// content: the same names, company and title, and each e-mail address and
// number the copy holds the same, one at least where the device has any. A
// server that keeps fewer slots leaves the others empty.
bool sameContent(const QString &server, const QString &device)
{
    const int firstSlot = 6;
    const QStringList copy = server.split(QChar(0x1f));
    const QStringList own = device.split(QChar(0x1f));
    if (server.isEmpty() || copy.size() != own.size())
        return false;
    bool ownSlots = false;
    bool shared = false;
    for (int i = 0; i < copy.size(); ++i) {
        if (i >= firstSlot) {
            ownSlots = ownSlots || !own.at(i).isEmpty();
            shared = shared || (!copy.at(i).isEmpty() && copy.at(i) == own.at(i));
        }
        if (copy.at(i) != own.at(i) && (i < firstSlot || !copy.at(i).isEmpty()))
            return false;
    }
    return shared || !ownSlots;
}

QStringList serverIdsOf(const QList<EasContactsItem> &items)
{
    QStringList ids;
    for (const EasContactsItem &item : items)
        ids.append(item.serverId());
    return ids;
}

} // namespace

bool ContactStorageImpl::reconcileServerChanges(const QString &folderServerId, QList<EasContactsItem> &added,
                                                QList<EasContactsItem> &changed, QStringList &removed,
                                                QList<EasContactsItem> &matched, bool byContent)
{
    ContactManagerEngine *engine = extension();
    const QContactCollection collection = folderCollection(folderServerId);
    if (!engine || collection.id().isNull())
        return true;
    // Read from the engine's file as the window is stored: the address book
    // (another process) may have changed a contact while it was on its way.
    // The marks of the changes that reached the server are gone by now. Only
    // the window's contacts are read, unless the device's own new contacts
    // are matched by content: then every one of the folder.
    // A server numbers each folder's contacts on its own.
    const QMap<QString, QString> known = EasDatabase::instance()->serverToLocalContactIds(
            mAccount.id(), folderServerId, serverIdsOf(added + changed) + removed);
    QList<QContact> deviceMade, modified, deleted, unmodified;
    QContactManager::Error error = QContactManager::NoError;
    QList<QContactId> windowContacts;
    for (const QString &localId : known)
        windowContacts.append(QContactId::fromString(localId));
    const bool read = byContent
            ? engine->fetchCollectionChanges(collection.id(), &deviceMade, &modified, &deleted, &unmodified, &error)
            : engine->fetchContactChanges(windowContacts, &deviceMade, &modified, &deleted, nullptr, &error);
    if (!read) {
        qCCritical(eas) << "Unable to read the local changes of folder" << folderServerId << ":" << error;
        return false;
    }
    // A Change of a server id unknown here is an Add: one of the device's
    // new contacts, sent here before its answer came, among them.
    for (auto it = changed.begin(); it != changed.end();) {
        if (known.contains(it->serverId())) {
            ++it;
            continue;
        }
        added.append(*it);
        added.last().setLocalId(QString());
        it = changed.erase(it);
    }
    // The device's new contacts by the content they went up with: the server
    // may send one before its answer comes, or after it was lost, and the
    // user may have changed or removed one since.
    QMultiMap<QString, QString> sentByContent;
    if (!added.isEmpty())
        sentByContent = EasDatabase::instance()->unconfirmedAdds(mAccount.id(), folderServerId);
    QStringList localIds = sentByContent.values();
    for (const QContact &contact : deviceMade + modified + deleted)
        localIds.append(contact.id().toString());
    const QMap<QString, QString> mapped =
            EasDatabase::instance()->localToServerContactIds(mAccount.id(), folderServerId, localIds);
    QSet<QString> changedHere;
    QMap<QString, QString> unmappedByContent;
    for (const QContact &contact : deviceMade + modified) {
        const QString localId = contact.id().toString();
        if (mapped.contains(localId))
            changedHere.insert(localId);
        else if (byContent)
            unmappedByContent.insert(contentKey(convertContact(contact)), localId);
    }
    // A contact the address book moved into another collection stays there:
    // its removal from this folder goes up instead of the server's version.
    QList<QContact> window;
    if (!windowContacts.isEmpty()
        && !engine->fetchContactChanges(windowContacts, &window, &window, &window, &window, &error)) {
        qCCritical(eas) << "Unable to read the contacts of the window of folder" << folderServerId << ":" << error;
        return false;
    }
    for (const QContact &contact : qAsConst(window)) {
        if (contact.collectionId() != collection.id())
            changedHere.insert(contact.id().toString());
    }
    unmappedByContent.remove(QString());
    QSet<QString> removedHere;
    for (const QContact &contact : deleted) {
        if (mapped.contains(contact.id().toString()))
            removedHere.insert(contact.id().toString());
    }
    const auto outcome = [&](const QString &serverId, ContactAgreement::Server server) {
        const QString localId = known.value(serverId);
        return ContactAgreement::decide(
                ContactAgreement::phone(!localId.isEmpty(), changedHere.contains(localId), removedHere.contains(localId)),
                server);
    };
    for (auto it = removed.begin(); it != removed.end();) {
        if (outcome(*it, ContactAgreement::Server::Deleted) != ContactAgreement::Outcome::GoesUpAsNew) {
            ++it;
            continue;
        }
        qCInfo(eas) << "Server removed contact" << *it << "is changed on the device, it goes up again as a new one";
        it = removed.erase(it);
    }
    changedHere += removedHere;
    for (auto it = changed.begin(); it != changed.end();) {
        if (outcome(it->serverId(), ContactAgreement::Server::Changed) == ContactAgreement::Outcome::ServersVersion) {
            ++it;
            continue;
        }
        qCInfo(eas) << "Server changed contact" << it->serverId() << "is changed on the device, keeping that";
        it = changed.erase(it);
    }
    if (added.isEmpty())
        return true;
    QSet<QString> taken;
    QList<EasContactsItem> remaining;
    for (EasContactsItem &item : added) {
        const QString localId = known.value(item.serverId());
        if (!localId.isEmpty()
            && outcome(item.serverId(), ContactAgreement::Server::ListedAgain) != ContactAgreement::Outcome::KeepSame) {
            // The server's item as it was before the device's own change,
            // which goes up next.
            qCInfo(eas) << "Server added contact" << item.serverId() << "is changed on the device, keeping that";
            continue;
        }
        const QString content = contentKey(item);
        QString same;
        if (localId.isEmpty() && byContent) {
            for (auto it = unmappedByContent.begin(); it != unmappedByContent.end(); ++it) {
                if (sameContent(content, it.key())) {
                    same = it.value();
                    unmappedByContent.erase(it);
                    break;
                }
            }
        }
        if (same.isEmpty() && localId.isEmpty()) {
            for (auto it = sentByContent.cbegin(); it != sentByContent.cend(); ++it) {
                if (sameContent(content, it.key()) && !mapped.contains(it.value()) && !taken.contains(it.value())) {
                    same = it.value();
                    break;
                }
            }
        }
        if (same.isEmpty() || taken.contains(same)) {
            remaining.append(item);
            continue;
        }
        taken.insert(same);
        // An upload whose answer was lost made it on the server already.
        qCInfo(eas) << "Server added contact" << item.serverId() << "is the device's own" << same;
        item.setLocalId(same);
        item.setCollectionId(folderServerId);
        item.setConfirmedSlots(ContactPhoneOnly::record(item));
        matched.append(item);
    }
    added = remaining;
    return true;
}

// A server may number its contacts anew when a folder is listed from "0":
// one kept over the listing for what only the phone holds is then found by
// its content: first by the whole version the server last held, as the user
// may have edited it since (the edit goes up under the new id), then by
// what it holds now, which the server's copy may carry already. A copy two
// kept contacts answer alike, or a contact two copies answer alike, is no
// one's, unless the copies are identical and those contacts answer them
// alone: then any pairing is right. Others rather than guessed go up as new
// once the listing is whole.
bool ContactStorageImpl::followNewServerIds(const QString &folderServerId, const QList<EasContactsItem> &added,
                                            const QSet<QString> &listed)
{
    const QStringList window = serverIdsOf(added);
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> known = database->serverToLocalContactIds(mAccount.id(), folderServerId, window);
    if (known.size() == window.size())
        return true;
    const QSet<QString> named = listed + QSet<QString>(window.cbegin(), window.cend());
    const QMap<QString, QString> mapped = database->localToServerContactIds(mAccount.id(), folderServerId);
    QList<QContactId> unnamed;
    QStringList unnamedIds;
    for (auto it = mapped.cbegin(); it != mapped.cend(); ++it) {
        if (!named.contains(it.value())) {
            unnamed.append(QContactId::fromString(it.key()));
            unnamedIds.append(it.key());
        }
    }
    if (unnamed.isEmpty())
        return true;
    const QMap<QString, QString> records = database->confirmedContactSlots(mAccount.id(), unnamedIds);
    const QMap<QString, QUrl> avatars = database->localContactIdsToAvatarsUrls(mAccount.id(), unnamedIds);
    ContactManagerEngine *engine = extension();
    if (!engine)
        return true;
    // One the user deleted is followed too, for its deletion to go up.
    QList<QContact> held;
    QContactManager::Error error = QContactManager::NoError;
    if (!engine->fetchContactChanges(unnamed, &held, &held, &held, &held, &error)) {
        qCCritical(eas) << "Unable to read the kept contacts of folder" << folderServerId << ":" << error;
        return false;
    }
    const QContactCollectionId collection = folderCollection(folderServerId).id();
    QMap<QString, ContactPhoneOnly> kept;
    for (const QContact &contact : qAsConst(held)) {
        const QString localId = contact.id().toString();
        if (contact.collectionId() == collection)
            kept.insert(localId, ContactPhoneOnly(contact, records.value(localId), avatars.value(localId)));
    }
    QList<const EasContactsItem *> copies;
    for (const EasContactsItem &item : added) {
        if (!known.contains(item.serverId()))
            copies.append(&item);
    }
    QMap<QString, QString> newIds;
    const auto follow = [&](const std::function<bool(const EasContactsItem &, const ContactPhoneOnly &)> &same) {
        // Only pairs that answer each other alone are taken; taking them may
        // leave others alone.
        for (bool more = true; more;) {
            more = false;
            QMultiHash<const EasContactsItem *, QString> byCopy;
            QMultiHash<QString, const EasContactsItem *> byContact;
            for (const EasContactsItem *copy : qAsConst(copies)) {
                for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
                    if (same(*copy, it.value())) {
                        byCopy.insert(copy, it.key());
                        byContact.insert(it.key(), copy);
                    }
                }
            }
            const auto take = [&](const EasContactsItem *copy, const QString &localId) {
                qCInfo(eas) << "Server added contact" << copy->serverId() << "is the kept" << localId << "of"
                            << mapped.value(localId);
                newIds.insert(mapped.value(localId), copy->serverId());
                copies.removeOne(copy);
                kept.remove(localId);
                more = true;
            };
            for (const EasContactsItem *copy : byCopy.uniqueKeys()) {
                const QString localId = byCopy.value(copy);
                if (byCopy.count(copy) == 1 && byContact.count(localId) == 1)
                    take(copy, localId);
            }
            if (more)
                continue;
            // Identical copies answered alike by contacts that answer them
            // alone are twins: any pairing is right, one to one.
            QHash<QString, QList<const EasContactsItem *>> alike;
            for (const EasContactsItem *copy : qAsConst(copies))
                alike[ContactPhoneOnly::record(*copy)].append(copy);
            for (const QList<const EasContactsItem *> &twins : qAsConst(alike)) {
                QStringList answering = byCopy.values(twins.first());
                answering.sort();
                const QSet<const EasContactsItem *> group(twins.cbegin(), twins.cend());
                const bool paired = !answering.isEmpty()
                        && std::all_of(twins.cbegin(), twins.cend(), [&](const EasContactsItem *copy) {
                               QStringList own = byCopy.values(copy);
                               own.sort();
                               return own == answering;
                           })
                        && std::all_of(answering.cbegin(), answering.cend(), [&](const QString &localId) {
                               const QList<const EasContactsItem *> answered = byContact.values(localId);
                               return std::all_of(answered.cbegin(), answered.cend(),
                                                  [&group](const EasContactsItem *copy) { return group.contains(copy); });
                           });
                if (!paired)
                    continue;
                for (int i = 0; i < twins.size() && i < answering.size(); ++i)
                    take(twins.at(i), answering.at(i));
                break;
            }
        }
    };
    follow([](const EasContactsItem &copy, const ContactPhoneOnly &contact) { return contact.isRecordedVersion(copy); });
    follow([](const EasContactsItem &copy, const ContactPhoneOnly &contact) { return contact.holdsContentOf(copy); });
    return database->renameContactsItems(mAccount.id(), folderServerId, newIds);
}

void ContactStorageImpl::sortServerChanges(const QString &folderServerId, QList<EasContactsItem> &added,
                                           QList<EasContactsItem> &changed) const
{
    const QMap<QString, QString> known = EasDatabase::instance()->serverToLocalContactIds(
            mAccount.id(), folderServerId, serverIdsOf(added + changed));
    QList<EasContactsItem> stillAdded;
    QList<EasContactsItem> stillChanged;
    QList<EasContactsItem> changesOfUnknown;
    for (const EasContactsItem &item : qAsConst(changed)) {
        if (known.contains(item.serverId())) {
            stillChanged.append(item);
            continue;
        }
        qCInfo(eas) << "Server changed contact" << item.serverId() << "is not known here, adding it";
        changesOfUnknown.append(item);
        changesOfUnknown.last().setLocalId(QString());
    }
    for (const EasContactsItem &item : qAsConst(added)) {
        if (!known.contains(item.serverId())) {
            stillAdded.append(item);
            continue;
        }
        qCInfo(eas) << "Server added contact" << item.serverId() << "is known already, applying it as a change";
        stillChanged.append(item);
    }
    added = stillAdded + changesOfUnknown;
    changed = stillChanged;
}

bool ContactStorageImpl::updateItems(const QString &folderServerId, QList<EasContactsItem> &added,
                                     QList<EasContactsItem> &changed, const QStringList &deleted,
                                     EasItemsCommon::ServerAdds adds, const QSet<QString> *listed)
{
    EasItemsCommon::mergeRepeatedIds(added, changed);
    mReplacedAvatars.clear();
    mWrittenAvatars.clear();
    // Avatar files written for a batch that is not stored serve nobody.
    auto fail = [this](const char *message, const QString &value = QString()) {
        if (value.isEmpty())
            qCCritical(eas) << message;
        else
            qCWarning(eas) << message << value;
        removeAvatars(mWrittenAvatars);
        mWrittenAvatars.clear();
        mReplacedAvatars.clear();
        return false;
    };

    if (listed && adds != EasItemsCommon::PlainAdds && !followNewServerIds(folderServerId, added, *listed))
        return fail("Failed to find the kept contacts in the listing");
    QList<EasContactsItem> matched;
    QStringList removed = deleted;
    if ((!added.isEmpty() || !changed.isEmpty() || !removed.isEmpty())
        && !reconcileServerChanges(folderServerId, added, changed, removed, matched,
                                   adds == EasItemsCommon::RetakenAfterLostReply))
        return fail("Failed to read the local changes");
    sortServerChanges(folderServerId, added, changed);
    QList<QContact> addedContacts;
    if (!handleAddedContacts(added, addedContacts) || addedContacts.size() < added.size())
        return fail("Failed to prepare added contacts");
    QList<QContact> changedContacts;
    if (!handleUpdatedContacts(folderServerId, changed, changedContacts) || changedContacts.size() != changed.size())
        return fail("Failed to prepare updated contacts");
    QList<QContact> deletedContacts;
    QStringList deletedAvatars;
    if (!handleDeletedContacts(folderServerId, removed, deletedContacts, deletedAvatars))
        return fail("Failed to prepare deleted contacts");

    QList<QContact> batch = addedContacts + changedContacts + deletedContacts;
    QContactCollection collection = folderCollection(folderServerId);
    if (collection.id().isNull() && mManager) {
        const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(mAccount.id(), folderServerId);
        if (folder.isContacts()) {
            qDebug() << QStringLiteral("Creating missing QContactCollection for contacts folder: ") + folder.displayName();
            QContactCollection recreated = populateCollection(folder);
            if (mManager->saveCollection(&recreated)) {
                mFolderMap.insert(folder.serverId(), recreated.id().toString());
                if (mObserver)
                    mObserver->observeCollection(recreated.id());
                qCInfo(eas) << "Recreated folder " << folder.displayName() << " assigned local id "
                            << recreated.id().toString();
                collection = recreated;
            } else {
                qCWarning(eas) << "Failed to save recreated folder as local collection: " << folder.displayName();
            }
        }
    }
    if (collection.id().isNull() && !batch.isEmpty()) {
        qCWarning(eas) << "Failed to find local collection for remote folder: " << folderServerId;
        return fail("Failed to save contact changes for collection: ", folderServerId);
    }
    if (!batch.isEmpty()) {
        ContactManagerEngine *engine = extension();
        QHash<QContactCollection *, QList<QContact> *> modified{{&collection, &batch}};
        QContactManager::Error error = QContactManager::NoError;
        // A contact the address book changes between the read of the local
        // changes and this write keeps its change too: the engine tells it
        // in the write's own transaction.
        if (!engine
            || !engine->storeChanges(nullptr, &modified, {}, ContactManagerEngine::PreserveLocalChanges, false,
                                     &error)) {
            return fail("Failed to save contact changes for collection: ", folderServerId);
        }
    }
    for (int i = 0; i < added.size(); ++i) {
        const QContactId id = batch.at(i).id();
        if (id.isNull()) {
            qCCritical(eas) << "invalid contact id for added contact at " << i;
            continue;
        }
        added[i].setLocalId(id.toString());
        qCInfo(eas) << "New contact " << id.toString() << " was saved for item " << added.at(i).serverId();
    }
    for (int i = 0; i < changed.size(); ++i) {
        const QContactId id = batch.at(added.size() + i).id();
        if (id.isNull()) {
            qCCritical(eas) << "invalid contact id for updated contact at " << i;
            continue;
        }
        changed[i].setLocalId(id.toString());
        qCInfo(eas) << "Updated contact " << id.toString() << " for item " << changed.at(i).serverId();
    }
    added += matched;
    removeAvatars(mReplacedAvatars + deletedAvatars);
    mReplacedAvatars.clear();
    mWrittenAvatars.clear();
    return true;
}

bool ContactStorageImpl::handleAddedContacts(QList<EasContactsItem> &items, QList<QContact> &contacts)
{
    if (!mManager) {
        qCCritical(eas) << "The contact manager is not initialized";
        return false;
    }
    qCInfo(eas) << "Need to add " << items.size();
    for (int i = 0; i < items.size(); ++i) {
        const QContact contact = prepareContact(items[i]);
        if (contact.isEmpty()) {
            qCCritical(eas) << "Empty contact prepared for " << items.at(i).serverId() << " at " << i;
            continue;
        }
        contacts.append(contact);
    }
    return true;
}

bool ContactStorageImpl::readContactMaps(const QString &folderServerId, const QStringList &serverIds,
                                         QMap<QString, QUrl> *avatars, QMap<QString, QString> *records)
{
    if (!mManager) {
        qCCritical(eas) << "The contact manager is not initialized";
        return false;
    }
    EasDatabase *database = EasDatabase::instance();
    mContactMap = database->serverToLocalContactIds(mAccount.id(), folderServerId, serverIds);
    *avatars = database->localContactIdsToAvatarsUrls(mAccount.id(), mContactMap.values());
    if (records)
        *records = database->confirmedContactSlots(mAccount.id(), mContactMap.values());
    return true;
}

bool ContactStorageImpl::handleUpdatedContacts(const QString &folderServerId, QList<EasContactsItem> &items,
                                               QList<QContact> &contacts)
{
    QMap<QString, QUrl> avatars;
    QMap<QString, QString> records;
    if (!readContactMaps(folderServerId, serverIdsOf(items), &avatars, &records))
        return false;
    for (EasContactsItem &item : items) {
        const QString localId = mContactMap.value(item.serverId());
        if (localId.isEmpty()) {
            qCCritical(eas) << "Cannot map contact with identifer " << item.serverId();
            return false;
        }
        item.setLocalId(localId);
        item.setAvatarUrl(avatars.value(localId));
        item.setConfirmedSlots(records.value(localId));
        QContact contact = prepareContact(item);
        if (contact.isEmpty()) {
            // The contact went away on the phone: the server's version comes
            // back as a new one rather than as an empty contact.
            qCWarning(eas) << "Contact" << localId << "of item" << item.serverId() << "is gone, storing it anew";
            item.setLocalId(QString());
            contact = prepareContact(item);
        }
        contacts.append(contact);
    }
    return true;
}

bool ContactStorageImpl::handleDeletedContacts(const QString &folderServerId, const QStringList &serverIds,
                                               QList<QContact> &contacts, QStringList &avatarPaths)
{
    QMap<QString, QUrl> avatars;
    if (!readContactMaps(folderServerId, serverIds, &avatars))
        return false;
    for (const QString &serverId : serverIds) {
        const QString localId = mContactMap.value(serverId);
        const QContactId id = QContactId::fromString(localId);
        if (id.isNull()) {
            // Nothing here to remove; failing would keep the old sync key
            // and bring the same delete back for ever.
            qCInfo(eas) << "Cannot map contact with identifer " << serverId << ", nothing to remove";
            continue;
        }
        qCInfo(eas) << "Contact " << localId << " to remove";
        contacts.append(removal(id));
        const QUrl avatar = avatars.value(localId);
        if (avatar.isLocalFile()) {
            avatarPaths.append(avatar.toLocalFile());
            qCInfo(eas) << "Avatar file " << avatar.toLocalFile() << " to remove";
        }
    }
    return true;
}

bool ContactStorageImpl::dropServerContacts(const QString &folderServerId, QStringList *kept,
                                            const QSet<QString> *listed)
{
    const QContactCollection collection = folderCollection(folderServerId);
    if (collection.id().isNull())
        return true;
    ContactManagerEngine *engine = extension();
    if (!engine)
        return false;
    QList<QContact> added, modified, deleted, unmodified;
    QContactManager::Error error = QContactManager::NoError;
    if (!engine->fetchCollectionChanges(collection.id(), &added, &modified, &deleted, &unmodified, &error)) {
        qCCritical(eas) << "Unable to read the contacts of folder" << folderServerId << ":" << error;
        return false;
    }
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> mapped = database->localToServerContactIds(mAccount.id(), folderServerId);
    const QMap<QString, QUrl> avatars = database->localContactIdsToAvatarsUrls(mAccount.id());
    QSet<QContactId> untouched;
    for (const QContact &contact : qAsConst(unmodified))
        untouched.insert(contact.id());
    QSet<QContactId> removedHere;
    for (const QContact &contact : qAsConst(deleted))
        removedHere.insert(contact.id());
    // Before a listing every mapped contact is listed again; after a whole
    // one, one it left out is deleted on the server.
    const auto serverSide = [&mapped, listed](const QString &localId) {
        return listed && !listed->contains(mapped.value(localId)) ? ContactAgreement::Server::Deleted
                                                                  : ContactAgreement::Server::ListedAgain;
    };
    QList<QContact> batch;
    QMap<QContactId, QString> avatarPaths;
    for (const QContact &contact : added + modified + unmodified + deleted) {
        const QString localId = contact.id().toString();
        const bool isMapped = mapped.contains(localId);
        const bool changed = !untouched.contains(contact.id());
        // One the server wrote without its mapping (a process ended in
        // between) is the server's: the listing brings it again.
        if (!isMapped && !changed) {
            batch.append(removal(contact.id()));
            continue;
        }
        const ContactAgreement::Outcome outcome = ContactAgreement::decide(
                ContactAgreement::phone(isMapped, changed, removedHere.contains(contact.id())), serverSide(localId));
        switch (outcome) {
        case ContactAgreement::Outcome::KeepSame:
        case ContactAgreement::Outcome::ChangeGoesUp:
        case ContactAgreement::Outcome::DeletionGoesUp:
            if (isMapped && kept) {
                kept->append(mapped.value(localId));
                continue;
            }
            if (!isMapped)
                continue;
            break;
        case ContactAgreement::Outcome::GoesUpAsNew:
            qCInfo(eas) << "Contact" << localId << "of" << mapped.value(localId)
                        << "is gone on the server and changed on the device, it goes up again as a new one";
            continue;
        case ContactAgreement::Outcome::Unchanged:
        case ContactAgreement::Outcome::ServersVersion:
        case ContactAgreement::Outcome::Remove:
            break;
        }
        if (removedHere.contains(contact.id()))
            continue;
        batch.append(removal(contact.id()));
        const QUrl avatar = avatars.value(localId);
        if (avatar.isLocalFile())
            avatarPaths.insert(contact.id(), avatar.toLocalFile());
    }
    if (!batch.isEmpty()) {
        QContactCollection target = collection;
        QHash<QContactCollection *, QList<QContact> *> changes{{&target, &batch}};
        // One the address book changes after the read above keeps the change:
        // the server's copy of it is gone, and unmapped it goes up as new.
        if (!engine->storeChanges(nullptr, &changes, {}, ContactManagerEngine::PreserveLocalChanges, false,
                                  &error)) {
            qCCritical(eas) << "Unable to drop the server's contacts of folder" << folderServerId << ":" << error;
            return false;
        }
        // One the engine kept for such a change is decided again as changed,
        // and keeps its picture.
        QList<QContactId> batchIds;
        for (const QContact &contact : qAsConst(batch))
            batchIds.append(contact.id());
        for (const QContact &contact : mManager->contacts(batchIds)) {
            if (contact.id().isNull())
                continue;
            avatarPaths.remove(contact.id());
            const QString localId = contact.id().toString();
            const bool isMapped = mapped.contains(localId);
            const ContactAgreement::Outcome outcome =
                    ContactAgreement::decide(ContactAgreement::phone(isMapped, true), serverSide(localId));
            if (kept && isMapped && outcome == ContactAgreement::Outcome::ChangeGoesUp) {
                qCInfo(eas) << "Contact" << localId << "changed on the device as it went, it stays mapped";
                kept->append(mapped.value(localId));
            }
        }
        removeAvatars(avatarPaths.values());
    }
    return true;
}

bool ContactStorageImpl::keepOnlyDevicesContacts(QContactCollection collection, QList<QContact> devices,
                                                 const QList<QContact> &dropped, bool *changedMeanwhile)
{
    ContactManagerEngine *engine = extension();
    if (!engine)
        return false;
    const QMap<QString, QUrl> avatars = EasDatabase::instance()->localContactIdsToAvatarsUrls(mAccount.id());
    QContactManager::Error error = QContactManager::NoError;
    // Those to drop go first, as read: one the address book changed since
    // stays, and the caller reads the collection again.
    if (!dropped.isEmpty()) {
        QList<QContact> removals;
        QList<QContactId> ids;
        for (const QContact &contact : dropped) {
            removals.append(removal(contact.id()));
            ids.append(contact.id());
        }
        QHash<QContactCollection *, QList<QContact> *> changes{{&collection, &removals}};
        if (!engine->storeChanges(nullptr, &changes, {}, ContactManagerEngine::PreserveLocalChanges, false, &error)) {
            qCCritical(eas) << "Unable to drop the server's contacts of collection" << collection.id().toString()
                            << ":" << error;
            return false;
        }
        QSet<QContactId> stayed;
        for (const QContact &contact : mManager->contacts(ids)) {
            if (!contact.id().isNull())
                stayed.insert(contact.id());
        }
        QStringList gone;
        for (const QContactId &id : qAsConst(ids)) {
            const QUrl avatar = avatars.value(id.toString());
            if (!stayed.contains(id) && avatar.isLocalFile())
                gone.append(avatar.toLocalFile());
        }
        removeAvatars(gone);
        if (!stayed.isEmpty()) {
            qCInfo(eas) << "Contacts of collection" << collection.id().toString()
                        << "changed on the device as it went, read again";
            *changedMeanwhile = true;
            return true;
        }
    }
    const QString accountAvatars = QDir::homePath() + QDir::separator() + avatarsDirInHome(mAccount.id())
            + QDir::separator();
    QStringList written;
    QStringList replaced;
    for (QContact &contact : devices) {
        QList<QContactDetail> details = contact.details();
        for (QContactDetail &detail : details) {
            if (detail.type() == QContactDetail::TypeGuid || detail.type() == QContactDetail::TypeSyncTarget)
                contact.removeDetail(&detail, QContact::IgnoreAccessConstraints);
        }
        // The account's pictures go with the account.
        QContactAvatar avatar = contact.detail<QContactAvatar>();
        const QString path = avatar.imageUrl().toLocalFile();
        if (!path.startsWith(accountAvatars))
            continue;
        QFile file(path);
        const QUrl url = file.open(QIODevice::ReadOnly) ? saveAvatar(file.readAll(), ownAvatarsDirInHome()) : QUrl();
        if (url.isEmpty()) {
            qCWarning(eas) << "Unable to keep the picture" << path << "of contact" << contact.id().toString();
            continue;
        }
        written.append(url.toLocalFile());
        replaced.append(path);
        avatar.setImageUrl(url);
        contact.saveDetail(&avatar, QContact::IgnoreAccessConstraints);
    }
    QList<QContact> batch = devices;
    // The device's changes stay marked: moved into an address book of an
    // account, the contacts go up there as new.
    QHash<QContactCollection *, QList<QContact> *> changes{{&collection, &batch}};
    if (!engine->storeChanges(nullptr, &changes, {}, ContactManagerEngine::PreserveRemoteChanges, false, &error)) {
        qCCritical(eas) << "Unable to keep the contacts only the device held in collection"
                        << collection.id().toString() << ":" << error;
        removeAvatars(written);
        return false;
    }
    removeAvatars(replaced);
    return true;
}

bool ContactStorageImpl::queryChanges(const EasFolderItem &folder, QList<EasContactsItem> *added,
                                      QList<EasContactsItem> *changed, QStringList *deleted)
{
    qCInfo(eas) << "query changes for folder " << folder.serverId();
    if (!mManager) {
        qCCritical(eas) << "The contact manager is not initialized";
        return false;
    }
    const QContactCollection collection = folderCollection(folder.serverId());
    if (collection.id().isNull()) {
        qCCritical(eas) << "Unable to find local collection matching server id: " << folder.serverId();
        return false;
    }
    ContactManagerEngine *engine = extension();
    if (!engine)
        return false;
    QList<QContact> addedContacts, modifiedContacts, deletedContacts, unmodifiedContacts;
    QContactManager::Error error = QContactManager::NoError;
    if (!engine->fetchCollectionChanges(collection.id(), &addedContacts, &modifiedContacts, &deletedContacts,
                                        &unmodifiedContacts, &error)) {
        qCCritical(eas) << "Unable to fetch contact changes for local collection: " << collection.id().toString()
                        << " matching server id: " << folder.serverId() << " : " << error;
        return false;
    }
    const QMap<QString, QString> serverIds =
        EasDatabase::instance()->localToServerContactIds(mAccount.id(), folder.serverId());
    // A new contact matched to the server's copy of it after a lost answer
    // is the server's now: what it holds goes up as a change. A changed one
    // without a server copy (the server lost it) goes up as a new one.
    for (const QContact &contact : qAsConst(addedContacts)) {
        if (serverIds.contains(contact.id().toString()))
            modifiedContacts.append(contact);
    }
    for (const QContact &contact : qAsConst(modifiedContacts)) {
        if (!serverIds.contains(contact.id().toString()))
            addedContacts.append(contact);
    }
    if (added) {
        added->clear();
        QMap<QString, QString> sent;
        for (const QContact &contact : qAsConst(addedContacts)) {
            if (serverIds.contains(contact.id().toString()))
                continue;
            EasContactsItem item = convertContact(contact);
            // It stays on the device, new, and goes up once it holds more.
            if (!SyncCommandAdd::carriesContactData(item)) {
                qCInfo(eas) << "contact" << item.localId() << "holds nothing the server keeps, not sent";
                continue;
            }
            added->append(item);
            mReadForUpload.insert(contact.id().toString(), contact);
            added->last().setCollectionId(folder.serverId());
            sent.insert(added->last().localId(), contentKey(added->last()));
            qCInfo(eas) << "added contacts item local id=" << added->last().localId();
        }
        sent.remove(QString());
        if (!EasDatabase::instance()->recordUnconfirmedAdds(mAccount.id(), folder.serverId(), sent))
            return false;
    }
    if (changed) {
        changed->clear();
        for (const QContact &contact : qAsConst(modifiedContacts)) {
            const QString localId = contact.id().toString();
            if (!serverIds.contains(localId))
                continue;
            changed->append(convertContact(contact));
            mReadForUpload.insert(localId, contact);
            changed->last().setCollectionId(folder.serverId());
            changed->last().setServerId(serverIds.value(localId));
            qCInfo(eas) << "updated contact item local id=" << localId;
        }
    }
    if (deleted) {
        deleted->clear();
        for (const QContact &contact : qAsConst(deletedContacts)) {
            const QString localId = contact.id().toString();
            if (serverIds.contains(localId))
                deleted->append(serverIds.value(localId));
        }
        // A new contact removed before the server's copy of it was known
        // leaves no trace here; mapped to that copy, its removal goes up.
        QSet<QString> held;
        for (const QList<QContact> *list : {&addedContacts, &modifiedContacts, &deletedContacts, &unmodifiedContacts}) {
            for (const QContact &contact : *list)
                held.insert(contact.id().toString());
        }
        const QList<QString> sent =
                EasDatabase::instance()->unconfirmedAdds(mAccount.id(), folder.serverId()).values();
        for (const QString &localId : QSet<QString>(sent.cbegin(), sent.cend())) {
            if (serverIds.contains(localId) && !held.contains(localId)) {
                qCInfo(eas) << "contact" << localId << "was removed before its server copy was known";
                deleted->append(serverIds.value(localId));
            }
        }
        // One the address book moved into another collection, and may have
        // removed there, is deleted for this folder; its new folder sends it
        // as new.
        QList<QContactId> notHeld;
        for (auto it = serverIds.cbegin(); it != serverIds.cend(); ++it) {
            if (!held.contains(it.key()) && !deleted->contains(it.value()))
                notHeld.append(QContactId::fromString(it.key()));
        }
        QList<QContact> elsewhere;
        if (!notHeld.isEmpty()
            && !engine->fetchContactChanges(notHeld, &elsewhere, &elsewhere, &elsewhere, &elsewhere, &error)) {
            qCCritical(eas) << "Unable to read the contacts moved out of collection" << collection.id().toString()
                            << ":" << error;
            return false;
        }
        for (const QContact &contact : qAsConst(elsewhere)) {
            qCInfo(eas) << "contact" << contact.id().toString() << "moved into another collection: deleted for folder"
                        << folder.serverId();
            deleted->append(serverIds.value(contact.id().toString()));
        }
    }
    return true;
}

void ContactStorageImpl::recordTakenUploads(QList<EasContactsItem> &added, QList<EasContactsItem> &changed,
                                            const QStringList &untaken)
{
    QList<EasContactsItem *> taken;
    for (EasContactsItem &item : added)
        taken.append(&item);
    for (EasContactsItem &item : changed) {
        if (!untaken.contains(item.serverId()))
            taken.append(&item);
    }
    if (taken.isEmpty())
        return;
    QStringList localIds;
    for (const EasContactsItem *item : qAsConst(taken))
        localIds.append(item->localId());
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> records = database->confirmedContactSlots(mAccount.id(), localIds);
    for (EasContactsItem *item : qAsConst(taken))
        item->setConfirmedSlots(ContactPhoneOnly::uploadRecord(*item, records.value(item->localId())));
}

bool ContactStorageImpl::changedSinceRead(const QString &localId)
{
    const auto read = mReadForUpload.find(localId);
    if (read == mReadForUpload.end())
        return false;
    const QContact asRead = read.value();
    mReadForUpload.erase(read);
    // Gone (a removal leaves no live contact) or written since.
    return mManager && mManager->contact(QContactId::fromString(localId)) != asRead;
}

void ContactStorageImpl::uploadedLocalChanges(const QStringList &added, const QStringList &changed,
                                              const QStringList &deleted, const QString &collectionId)
{
    // What went up is what the contact held when it was read for the upload:
    // one the address book wrote or removed since keeps its marks, and its
    // record as sent new, and goes up again.
    QStringList all;
    for (const QString &localId : added + changed) {
        if (changedSinceRead(localId))
            qCInfo(eas) << "contact" << localId << "changed on the device since it went up, it goes up again";
        else
            all.append(localId);
    }
    all += deleted;
    if (!EasDatabase::instance()->clearUnconfirmedAdds(mAccount.id(), all, collectionId))
        qCWarning(eas) << "Unable to clear the record of contacts sent as new";
    // One moved into another folder keeps the marks of its Add there.
    QSet<QString> moved;
    const QContactCollectionId here = folderCollection(collectionId).id();
    if (mManager && !collectionId.isEmpty() && !deleted.isEmpty()) {
        QList<QContactId> deletedIds;
        for (const QString &entry : deleted)
            deletedIds.append(QContactId::fromString(entry));
        for (const QContact &contact : mManager->contacts(deletedIds)) {
            if (!contact.id().isNull() && contact.collectionId() != here)
                moved.insert(contact.id().toString());
        }
    }
    QList<QContactId> ids;
    for (const QString &entry : all) {
        if (moved.contains(entry))
            continue;
        const QContactId id = QContactId::fromString(entry);
        if (id.isNull()) {
            qCWarning(eas) << "QContactId is null for specified id" << entry;
            continue;
        }
        ids.append(id);
    }
    ContactManagerEngine *engine = extension();
    QContactManager::Error error = QContactManager::NoError;
    if (!engine || !engine->clearChangeFlags(ids, &error)) {
        qCWarning(eas) << "Unable to clear change flags for successfully upsynced contacts:"
                       << all.join(QLatin1Char(',')) << ": " << error;
    }
}

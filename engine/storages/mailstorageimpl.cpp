#include "mailstorageimpl.h"

#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"

#include <qmailstore.h>

#include <QSet>

#include <algorithm>
#include <type_traits>

namespace {

// FolderHierarchy element codes of a changed folder.
const unsigned int kFolderDisplayName = 0x0707;
const unsigned int kFolderServerId = 0x0708;
const unsigned int kFolderParentId = 0x0709;
const unsigned int kFolderType = 0x070A;

// The server id of a folder made from the server's hierarchy; folders made
// on the phone have none.
const QString kFolderServerIdField = QStringLiteral("eas-server-id");

const quint64 kUserFolderRights = QMailFolder::DeletionPermitted | QMailFolder::RenamePermitted
        | QMailFolder::ChildCreationPermitted;

// The messaging store's flag of a protocol folder type; 0 for none.
quint64 folderTypeFlag(EasFolderItem::FolderType type)
{
    switch (type) {
    case EasFolderItem::DefaultInboxFolder:
        return QMailFolder::Incoming;
    case EasFolderItem::DefaultDraftsFolder:
        return QMailFolder::Drafts;
    case EasFolderItem::DefaultDeletedItemsFolder:
        return QMailFolder::Trash;
    case EasFolderItem::DefaultSentItemsFolder:
        return QMailFolder::Sent;
    case EasFolderItem::DefaultOutboxFolder:
        return QMailFolder::Outgoing;
    default:
        return 0;
    }
}

// The flags a folder's type gives it, which a new type replaces.
const quint64 kTypeFlags = QMailFolder::Incoming | QMailFolder::Drafts | QMailFolder::Trash | QMailFolder::Sent
        | QMailFolder::Outgoing | QMailFolder::DeletionPermitted;

quint64 typeFlags(EasFolderItem::FolderType type)
{
    return type == EasFolderItem::UserCreatedGenericFolder || type == EasFolderItem::UserCreatedMailFolder
            ? quint64(QMailFolder::DeletionPermitted)
            : folderTypeFlag(type);
}

} // namespace

QString MailStorageImpl::folderServerId(const QMailFolder &folder)
{
    return folder.customField(kFolderServerIdField);
}

namespace {

QMailFolderId folderId(const QString &localId)
{
    return QMailFolderId(localId.toULongLong());
}

QString localId(const QMailFolderId &id)
{
    return QString::number(id.toULongLong());
}

} // namespace

MailStorageImpl::MailStorageImpl(EasAccount *account, QObject *parent)
    : MailStorage(account, parent)
{
    initializeStorage();
}

MailStorageImpl::~MailStorageImpl() = default;

quint64 MailStorageImpl::accountId() const
{
    return account() ? account()->id() : 0;
}

void MailStorageImpl::initializeStorage()
{
    if (!account()) {
        qCCritical(eas) << "can't initialize MailStorage. EasAccount is null";
        return;
    }
    mMailStore = QMailStore::instance();
    if (!mMailStore) {
        qCCritical(eas) << "can't initialize MailStorage. mMailStore is null";
        return;
    }
    connect(mMailStore, &QMailStore::foldersAdded, this, &MailStorageImpl::onFoldersAdded);
    connect(mMailStore, &QMailStore::foldersRemoved, this, &MailStorageImpl::onFoldersRemoved);
    connect(mMailStore, &QMailStore::messagesAdded, this, &MailStorageImpl::onMessagesTouched);
    connect(mMailStore, &QMailStore::messagesUpdated, this, &MailStorageImpl::onMessagesTouched);
    connect(mMailStore, &QMailStore::messagesUpdated, this, &MailStorageImpl::onMessagesUpdated);
    connect(mMailStore, &QMailStore::messageRemovalRecordsAdded, this, &MailStorageImpl::onRemovalRecordsAdded);

    EasDatabase *database = EasDatabase::instance();
    mMailAccountId = mMailStore->account(QMailAccountId(accountId())).id();
    if (mMailAccountId.isValid()) {
        database->setEmailAccountId(accountId(), mMailAccountId.toULongLong());
        handleUnsavedFolders();
    } else {
        mMailAccountId = mMailStore->account(QMailAccountId(database->emailAccountId(accountId()))).id();
    }

    if (mMailAccountId.isValid()) {
        QMailAccount mailAccount = mMailStore->account(mMailAccountId);
        if (!(mailAccount.status() & QMailAccount::CanCreateFolders)) {
            mailAccount.setStatus(QMailAccount::CanCreateFolders, true);
            if (mMailStore->updateAccount(&mailAccount, nullptr))
                qCInfo(eas) << "Legacy account" << mMailAccountId.toULongLong()
                            << "updated. Exchange account now able to create folders.";
            else
                qCCritical(eas) << "Legacy account" << mMailAccountId.toULongLong()
                                << "was not updated. Exchange account is not able to create folders while "
                                   "CanCreateFolders is not set.";
        }
    }
    updateUserCreatedFoldersStatus();
}

void MailStorageImpl::updateUserCreatedFoldersStatus()
{
    for (const EasFolderItem &item : EasDatabase::instance()->emailFolderItems(accountId())) {
        if (item.type() != EasFolderItem::UserCreatedGenericFolder
            && item.type() != EasFolderItem::UserCreatedMailFolder)
            continue;
        if (item.localId().isEmpty()) {
            qCInfo(eas) << "local folder id is empty in EAS database, skipping.";
            continue;
        }
        const QMailFolderId id = folderId(item.localId());
        if (!id.isValid()) {
            qCInfo(eas) << "Invalid folder id, skipping user created mail folder.";
            continue;
        }
        QMailFolder folder = mMailStore ? mMailStore->folder(id) : QMailFolder();
        if (!folder.id().isValid() || (folder.status() & kUserFolderRights) == kUserFolderRights)
            continue;
        folder.setStatus(folder.status() | kUserFolderRights);
        if (!mMailStore->updateFolder(&folder))
            qCWarning(eas) << "Failed to update UserCreatedMail folder" << item.localId();
    }
}

bool MailStorageImpl::initialized() const
{
    return mMailAccountId.isValid();
}

// Folders the engine database marks as not yet saved are made or updated, and
// folders it forgot because the server removed them go, first: a folder the
// server made again under the same id is a new one, not the old one taken
// again. Folders the user made locally carry no server id and stay, and
// nothing is removed when the database gives no folders at all: that is a
// failed read, not an empty mailbox.
void MailStorageImpl::handleUnsavedFolders()
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return;
    }
    if (!initialized()) {
        qCCritical(eas) << "MailStore is not initialized yet";
        return;
    }
    EasDatabase *database = EasDatabase::instance();
    const QList<EasFolderItem> items = database->emailFolderItems(accountId());

    QList<EasFolderItem> toAdd;
    QList<EasFolderItem> toUpdate;
    for (EasFolderItem item : items) {
        if (item.savedInStorage())
            continue;
        if (item.localId().isEmpty()) {
            toAdd.append(item);
        } else {
            item.appendChangedField(kFolderDisplayName);
            if (!item.serverParentId().isEmpty())
                item.appendChangedField(kFolderParentId);
            item.appendChangedField(kFolderType);
            toUpdate.append(item);
        }
    }
    QList<QMailFolderId> toRemove;
    const QMap<QString, QString> localToServer = database->localToServerFolderIds(accountId());
    if (!localToServer.isEmpty()) {
        const QMailFolderIdList ids = mMailStore->queryFolders(QMailFolderKey::parentAccountId(mMailAccountId));
        for (const QMailFolderId &id : ids) {
            if (!localToServer.contains(localId(id))
                && !mMailStore->folder(id).customField(kFolderServerIdField).isEmpty())
                toRemove.append(id);
        }
    }
    qCInfo(eas) << "Need to add" << toAdd.size() << ", update" << toUpdate.size() << "and remove"
                << toRemove.size() << "email folders";

    if (!deleteFolderItems(toRemove)) {
        qCCritical(eas) << "failed to remove folders";
        return;
    }
    if (!updateFolders(toAdd, toUpdate, QStringList())) {
        qCCritical(eas) << "failed to update folders";
        return;
    }

    toUpdate += toAdd;
    for (EasFolderItem &item : toUpdate) {
        item.clearChangedFields();
        item.setSavedInStorage(true);
    }
    if (!database->folderItemsChanges(accountId(), QList<EasFolderItem>(), toUpdate, QStringList()))
        qCCritical(eas) << "failed to update folder items";
}

void MailStorageImpl::beginFolderSteps(const QMap<QString, QString> *folderIds)
{
    mStepFolderIds = folderIds;
    mStepHeld.clear();
    mStepHeldRead = false;
    mStepSettled = false;
}

void MailStorageImpl::endFolderSteps(const QMap<QString, QString> *folderIds)
{
    // Another reply's steps may have begun meanwhile.
    if (mStepFolderIds == folderIds)
        MailStorageImpl::beginFolderSteps(nullptr);
}

bool MailStorageImpl::updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                                    const QStringList &deleted)
{
    QMap<QString, QString> serverToLocal =
            mStepFolderIds ? *mStepFolderIds : EasDatabase::instance()->serverToLocalFolderIds(accountId());
    for (EasFolderItem &item : added)
        item.setLocalParentId(serverToLocal.value(item.serverParentId()));

    if (!addFolderItems(added, serverToLocal)) {
        qCCritical(eas) << "failed to add folder items";
        // The folder-sync key stays, so the same adds come again.
        rollBackAddedFolderItems(added);
        return false;
    }
    // A folder may move under one the same changes add. Not copied for adds
    // alone: a large tree's map is shared with the caller's.
    for (int i = 0; i < added.size() && !(changed.isEmpty() && deleted.isEmpty()); ++i) {
        const EasFolderItem &item = added.at(i);
        if (item.isEmail() && !item.localId().isEmpty())
            serverToLocal.insert(item.serverId(), item.localId());
    }
    if (!updateFolderItems(changed, serverToLocal)) {
        qCCritical(eas) << "failed to update folder items";
        rollBackAddedFolderItems(added);
        return false;
    }
    if (!deleted.isEmpty() && !deleteFolderItems(deleted, serverToLocal)) {
        qCCritical(eas) << "failed to delete folder items";
        rollBackAddedFolderItems(added);
        return false;
    }
    // Between a reply's steps only a folder of a standard kind, a new type
    // or a removal can change which folders are the standard ones: the
    // account's folders are not searched again for each step.
    const auto standardKind = [](const EasFolderItem &item) {
        return item.isEmail()
                && (folderTypeFlag(item.type()) != 0 || item.changedFields().contains(kFolderType));
    };
    const bool settle = !mStepFolderIds || !mStepSettled || !deleted.isEmpty()
            || std::any_of(added.cbegin(), added.cend(), standardKind)
            || std::any_of(changed.cbegin(), changed.cend(), standardKind);
    if ((!added.isEmpty() || !changed.isEmpty() || !deleted.isEmpty()) && settle) {
        if (!settleStandardFolders({})) {
            qCCritical(eas) << "failed to commit special folders for account" << mMailAccountId.toULongLong();
            rollBackAddedFolderItems(added);
            return false;
        }
        mStepSettled = mStepFolderIds != nullptr;
    }
    return true;
}

void MailStorageImpl::rollBackAddedFolderItems(QList<EasFolderItem> &items)
{
    QList<QMailFolderId> ids;
    for (EasFolderItem &item : items) {
        if (item.isEmail() && !item.localId().isEmpty()) {
            ids.append(folderId(item.localId()));
            item.setLocalId(QString());
        }
    }
    if (!deleteFolderItems(ids))
        qCCritical(eas) << "failed to remove added items";
}

// A folder whose parent comes later in the same list waits for it, so that
// it lands under its parent whatever order the server lists them in.
bool MailStorageImpl::addFolderItems(QList<EasFolderItem> &items, const QMap<QString, QString> &serverToLocal)
{
    QMap<QString, QString> created;
    QList<int> pending;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).isEmail())
            pending.append(i);
    }
    QSet<QString> pendingServerIds;
    for (int i : qAsConst(pending))
        pendingServerIds.insert(items.at(i).serverId());
    QHash<QString, QMailFolderId> read;
    QHash<QString, QMailFolderId> &held = mStepFolderIds ? mStepHeld : read;
    if (!pending.isEmpty() && !(mStepFolderIds && mStepHeldRead)) {
        held = heldFolders(serverToLocal);
        mStepHeldRead = mStepFolderIds != nullptr;
    }

    mAddingFolders = true;
    mNoticeDuringAdd = false;
    bool ok = true;
    while (ok && !pending.isEmpty()) {
        QList<int> waiting;
        for (int index : qAsConst(pending)) {
            EasFolderItem &item = items[index];
            const QString serverParent = item.serverParentId();
            if (item.localParentId().isEmpty() && !serverParent.isEmpty()) {
                if (created.contains(serverParent)) {
                    item.setLocalParentId(created.value(serverParent));
                } else if (pendingServerIds.contains(serverParent) && serverParent != item.serverId()) {
                    waiting.append(index);
                    continue;
                }
            }
            QMailFolderId id = held.value(item.serverId());
            // Held since an earlier step: the user may have removed it.
            if (id.isValid() && mStepFolderIds && !mMailStore->folder(id).id().isValid())
                id = QMailFolderId();
            if (!id.isValid()) {
                QScopedPointer<QMailFolder> folder(mailFolderFromFolderItem(item));
                if (!folder || !mMailStore->addFolder(folder.data())) {
                    ok = false;
                    break;
                }
                id = folder->id();
                if (mAddedFolderIds.contains(id))
                    mAddedFolderIds.removeAll(id);
                else
                    mOwnAddedFolderIds.insert(id);
                if (mStepFolderIds)
                    held.insert(item.serverId(), id);
            }
            item.setLocalId(localId(id));
            created.insert(item.serverId(), item.localId());
            pendingServerIds.remove(item.serverId());
        }
        if (waiting.size() == pending.size()) {
            // A parent that never comes (a cycle): the rest go to the top level.
            for (int index : qAsConst(waiting))
                pendingServerIds.remove(items.at(index).serverId());
        }
        pending = waiting;
    }
    mAddingFolders = false;
    if (mNoticeDuringAdd && !mAddedFolderIds.isEmpty())
        emit changesAvailable();
    mNoticeDuringAdd = false;
    return ok;
}

// The account's folders by the server ids they carry. A process ended
// between storing a server's folder and recording it leaves the folder
// behind: the next folder update takes it again rather than making it twice,
// with the stray one never synchronised. Only the folders the engine
// database does not map are read, so that a large tree is not read whole
// for each change.
QHash<QString, QMailFolderId> MailStorageImpl::heldFolders(const QMap<QString, QString> &serverToLocal) const
{
    const QMailFolderIdList ids = mMailStore->queryFolders(QMailFolderKey::parentAccountId(mMailAccountId));
    const QSet<QMailFolderId> present(ids.cbegin(), ids.cend());
    QHash<QString, QMailFolderId> held;
    QSet<QMailFolderId> mapped;
    for (auto it = serverToLocal.cbegin(); it != serverToLocal.cend(); ++it) {
        const QMailFolderId id = folderId(it.value());
        if (present.contains(id)) {
            held.insert(it.key(), id);
            mapped.insert(id);
        }
    }
    for (const QMailFolderId &id : ids) {
        if (mapped.contains(id))
            continue;
        const QString serverId = mMailStore->folder(id).customField(kFolderServerIdField);
        if (!serverId.isEmpty() && !held.contains(serverId))
            held.insert(serverId, id);
    }
    return held;
}

QMailFolder *MailStorageImpl::mailFolderFromFolderItem(const EasFolderItem &item) const
{
    const quint64 typeFlag = typeFlags(item.type());
    if (!typeFlag)
        return nullptr;
    const QMailFolderId parentId = folderId(item.localParentId());
    quint64 status = QMailFolder::RenamePermitted | QMailFolder::MessagesPermitted
            | QMailFolder::ChildCreationPermitted | typeFlag;
    if (!parentId.isValid())
        status |= QMailFolder::SynchronizationEnabled;
    else if (mMailStore)
        status |= mMailStore->folder(parentId).status() & QMailFolder::SynchronizationEnabled;
    auto *folder = new QMailFolder(item.displayName(), parentId, mMailAccountId);
    folder->setStatus(status);
    // Tells the server's folders from those made on the phone.
    folder->setCustomField(kFolderServerIdField, item.serverId());
    return folder;
}

bool MailStorageImpl::updateFolderItems(const QList<EasFolderItem> &items,
                                        const QMap<QString, QString> &serverToLocal)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    for (const EasFolderItem &item : items) {
        const QString local = serverToLocal.value(item.serverId());
        if (local.isEmpty() || !item.isEmail())
            continue;
        const QMailFolderId id = folderId(local);
        if (!id.isValid()) {
            qCWarning(eas) << "invalid local folder id" << local;
            continue;
        }
        QMailFolder folder = mMailStore->folder(id);
        // A folder the store lost cannot take the change.
        if (!folder.id().isValid())
            return false;
        setChangesToFolder(&folder, item, serverToLocal);
        // The hierarchy started again may bring the folder under a new id.
        folder.setCustomField(kFolderServerIdField, item.serverId());
        if (!mMailStore->updateFolder(&folder))
            return false;
    }
    return true;
}

void MailStorageImpl::setChangesToFolder(QMailFolder *folder, const EasFolderItem &item,
                                         const QMap<QString, QString> &serverToLocal) const
{
    if (!folder) {
        qCCritical(eas) << "folder is null";
        return;
    }
    for (unsigned int code : item.changedFields()) {
        switch (code) {
        case kFolderDisplayName:
            folder->setDisplayName(item.displayName());
            break;
        case kFolderParentId:
            // The protocol's top level is "0"; other ids need not be numbers.
            if (!item.serverParentId().isEmpty() && item.serverParentId() != QLatin1String("0")) {
                // Under a folder of no mail it goes to the top, as an added one does.
                const QMailFolderId parent = folderId(serverToLocal.value(item.serverParentId()));
                if (!parent.isValid())
                    qCInfo(eas) << "parent" << item.serverParentId() << "of folder" << item.serverId()
                                << "is no mail folder, keeping the folder at the top";
                folder->setParentFolderId(parent);
            } else {
                qCInfo(eas) << "Server folder id is 0, so it means it is a root folder";
                folder->setParentFolderId(QMailFolderId());
            }
            break;
        case kFolderType:
            // A folder the server gives another type is no longer one of
            // the old type: the standard folders follow the flags.
            if (const quint64 flags = typeFlags(item.type()))
                folder->setStatus((folder->status() & ~kTypeFlags) | flags);
            break;
        case kFolderServerId:
            break;
        default:
            qCWarning(eas) << "unhandled field:" << code;
        }
    }
}

bool MailStorageImpl::deleteFolderItems(const QStringList &serverIds, const QMap<QString, QString> &serverToLocal)
{
    QList<QMailFolderId> ids;
    for (const QString &serverId : serverIds) {
        if (!EasFolderItem::isEmailFolder(EasDatabase::instance()->folderTypeByServerId(accountId(), serverId)))
            continue;
        const QString local = serverToLocal.value(serverId);
        if (local.isEmpty())
            qCCritical(eas) << "local id is not found for a server id" << serverId;
        else
            ids.append(folderId(local));
    }
    return deleteFolderItems(ids);
}

bool MailStorageImpl::deleteFolderItems(const QList<QMailFolderId> &ids)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    if (ids.isEmpty())
        return true;
    // Folders go: the held ones are read again.
    mStepHeldRead = false;
    const auto subtree = [this, &ids]() {
        // Each folder once: parents that loop must not keep the walk going.
        QList<QMailFolderId> all;
        QSet<QMailFolderId> seen;
        for (QList<QMailFolderId> level = ids; !level.isEmpty();) {
            QList<QMailFolderId> next;
            for (const QMailFolderId &id : qAsConst(level)) {
                if (!seen.contains(id)) {
                    seen.insert(id);
                    next.append(id);
                }
            }
            all += next;
            level = next.isEmpty() ? next : mMailStore->queryFolders(QMailFolderKey::parentFolderId(next));
        }
        return all;
    };
    // A folder the user makes in the subtree meanwhile is decided too.
    QList<QMailFolderId> going;
    for (QList<QMailFolderId> all = subtree();;) {
        if (!keepPhoneOnlyContent(all, QSet<QMailFolderId>(ids.cbegin(), ids.cend()), &going))
            return false;
        const QSet<QMailFolderId> decided(all.cbegin(), all.cend());
        all = subtree();
        if (std::all_of(all.cbegin(), all.cend(), [&decided](const QMailFolderId &id) { return decided.contains(id); }))
            break;
    }
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> localToServer = database->localToServerFolderIds(accountId());
    QStringList serverIds;
    for (const QMailFolderId &id : qAsConst(going)) {
        const QString serverId =
                localToServer.value(localId(id), mMailStore->folder(id).customField(kFolderServerIdField));
        if (!serverId.isEmpty())
            serverIds.append(serverId);
    }
    if (!mMailStore->removeFolders(QMailFolderKey::id(going), QMailStore::NoRemovalRecord))
        return false;
    // The mappings of their mails go with them, once what only the phone
    // held there is kept: a folder the server makes later under one of
    // these ids holds none of these mails.
    for (const QString &serverId : qAsConst(serverIds)) {
        if (!database->clearEmailFolder(accountId(), serverId)) {
            qCCritical(eas) << "failed to forget the mails of removed folder" << serverId;
            return false;
        }
    }
    return true;
}

// The server's folders go, but not what only the phone holds in them: a
// folder the user made, and one of the server's it keeps (still in the
// engine database and not named to go), moves up to the nearest folder that
// stays (or the top) with its mails, a mail moved in on the phone goes back
// to its source folder, where the server still holds it, and a mail the
// server never had, a server's draft the user edited and a mail that a mail
// waiting to be sent carries go to the nearest folder that stays, else to
// the account's Drafts, always one that stays (the phone's own where the
// server has none left).
bool MailStorageImpl::keepPhoneOnlyContent(const QList<QMailFolderId> &subtree, const QSet<QMailFolderId> &named,
                                           QList<QMailFolderId> *goingFolders)
{
    const QMap<QString, QString> localToServer = EasDatabase::instance()->localToServerFolderIds(accountId());
    QHash<QMailFolderId, QMailFolder> folders;
    QSet<QMailFolderId> gone;
    for (const QMailFolderId &id : subtree) {
        const QMailFolder folder = mMailStore->folder(id);
        folders.insert(id, folder);
        const bool mapped = localToServer.contains(localId(id));
        if (mapped ? named.contains(id) : !folder.customField(kFolderServerIdField).isEmpty())
            gone.insert(id);
    }
    *goingFolders = gone.values();
    const auto remaining = [&folders, &gone](QMailFolderId id) {
        for (int steps = 0; id.isValid() && gone.contains(id); ++steps)
            id = steps < gone.size() ? folders.value(id).parentFolderId() : QMailFolderId();
        return id;
    };
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (gone.contains(it.key()) || !gone.contains(it->parentFolderId()))
            continue;
        it->setParentFolderId(remaining(it->parentFolderId()));
        qCInfo(eas) << "the parent of folder" << localId(it.key()) << "goes, keeping the folder under"
                    << localId(it->parentFolderId());
        if (!mMailStore->updateFolder(&*it)) {
            qCCritical(eas) << "failed to keep folder" << localId(it.key());
            return false;
        }
    }
    if (goingFolders->isEmpty())
        return true;
    // The Drafts must be one that stays, as every standard folder must.
    if (!settleStandardFolders(gone))
        return false;
    const QMailFolderId drafts = mMailStore->account(mMailAccountId).standardFolder(QMailFolder::DraftsFolder);
    const MailServerRecord record = serverRecord();
    const MailServerRecord::Holds phonesOwn = MailServerRecord::NeverOnServer | MailServerRecord::EditedDraft
            | MailServerRecord::WaitingToGo | MailServerRecord::NeededBySend;
    QSet<QMailMessageId> kept;
    // The mails that go with their folder, as read: one the user saved
    // since the read is decided again rather than removed with its folder.
    // The folder's removal takes them, so that a folder that cannot go
    // keeps its mails.
    QHash<QMailMessageId, quint64> going;
    const auto decide = [&](int, QMailMessageMetaData &message) {
        const QMailFolderId previous = message.previousParentFolderId();
        if (!gone.contains(message.parentFolderId())) {
            // Moved out of a removed folder: no source left to move it from,
            // nor a copy on the server.
            if (!gone.contains(previous))
                return Decision::Leave;
            MailServerRecord::makePhonesOwn(message);
            kept.insert(message.id());
            return Decision::Write;
        }
        QMailFolderId target;
        if (previous.isValid() && !gone.contains(previous)) {
            target = previous;
            message.setPreviousParentFolderId(QMailFolderId());
        } else if (const MailServerRecord::Holds holds = record.held(message, phonesOwn) & phonesOwn) {
            target = remaining(message.parentFolderId());
            if (!target.isValid())
                target = drafts;
            // The messaging store's own folder of the device's mails, which
            // every store has and the mail app lists.
            if (!target.isValid())
                target = QMailFolderId(QMailFolderId::LocalStorageFolderId);
            MailServerRecord::keepServerDropped(message, holds, target);
        }
        if (!target.isValid()) {
            going.insert(message.id(), message.version());
            return Decision::Leave;
        }
        going.remove(message.id());
        message.setParentFolderId(target);
        kept.insert(message.id());
        return Decision::Write;
    };
    // A mail written into the folders since it was read is decided in the
    // next round, for as many rounds as the user keeps writing.
    for (;;) {
        QList<QMailMessageId> undecided;
        for (const QMailMessageId &id : mMailStore->queryMessages(
                     QMailMessageKey::parentAccountId(mMailAccountId)
                     & (QMailMessageKey::parentFolderId(*goingFolders)
                        | QMailMessageKey::previousParentFolderId(*goingFolders)))) {
            const auto read = going.constFind(id);
            if (read == going.cend() || mMailStore->messageMetaData(id).version() != *read)
                undecided.append(id);
        }
        if (undecided.isEmpty())
            break;
        if (!decideAndWrite<QMailMessageMetaData>(undecided, decide)) {
            qCCritical(eas) << "failed to keep the device's mails of removed folders";
            return false;
        }
    }
    if (!kept.isEmpty())
        qCInfo(eas) << "kept" << kept.size() << "mails of the device out of folders the server removed";
    return true;
}

EasFolderItem MailStorageImpl::folderItemFromFolderId(const QMailFolderId &id) const
{
    EasFolderItem item;
    if (!id.isValid()) {
        qCWarning(eas) << "local folder id is invalid";
        return item;
    }
    const QMailFolder folder = mMailStore->folder(id);
    item.setLocalId(localId(id));
    item.setLocalStorageAccountId(mMailAccountId.toULongLong());
    item.setLocalParentId(localId(folder.parentFolderId()));
    item.setDisplayName(folder.displayName());
    const quint64 status = folder.status();
    if (status & QMailFolder::Incoming)
        item.setType(EasFolderItem::DefaultInboxFolder);
    else if (status & QMailFolder::Drafts)
        item.setType(EasFolderItem::DefaultDraftsFolder);
    else if (status & QMailFolder::Trash)
        item.setType(EasFolderItem::DefaultDeletedItemsFolder);
    else if (status & QMailFolder::Sent)
        item.setType(EasFolderItem::DefaultSentItemsFolder);
    else if (status & QMailFolder::Outgoing)
        item.setType(EasFolderItem::DefaultOutboxFolder);
    else
        item.setType(EasFolderItem::UserCreatedMailFolder);
    return item;
}

QList<EasFolderItem> MailStorageImpl::foldersToSynchronize()
{
    QList<EasFolderItem> folders;
    if (!mMailAccountId.isValid() || !mMailStore)
        return folders;
    const QMailAccount mailAccount = mMailStore->account(mMailAccountId);
    for (const QMailFolderId &id : mailAccount.foldersToSync())
        folders.append(EasDatabase::instance()->folderItemByLocalId(accountId(), localId(id)));
    return folders;
}

void MailStorageImpl::onFoldersAdded(const QMailFolderIdList &ids)
{
    qCDebug(eas) << "ids =" << ids;
    if (ids.isEmpty()) {
        qCWarning(eas) << "foldersAdded received with an empty ids list";
        return;
    }
    bool appended = false;
    for (const QMailFolderId &id : ids) {
        if (mOwnAddedFolderIds.contains(id)) {
            mOwnAddedFolderIds.remove(id);
            continue;
        }
        if (mMailStore && mMailStore->folder(id).parentAccountId() == mMailAccountId && mMailAccountId.isValid()) {
            mAddedFolderIds.append(id);
            appended = true;
        }
    }
    if (!appended)
        return;
    // During an add the notice may be for the folder being added; the add
    // takes its own folders out and tells of the rest when it is done.
    if (mAddingFolders)
        mNoticeDuringAdd = true;
    else
        emit changesAvailable();
}

void MailStorageImpl::onFoldersRemoved(const QMailFolderIdList &ids)
{
    qCDebug(eas) << "ids=" << ids;
    if (ids.isEmpty()) {
        qCWarning(eas) << "foldersRemoved received with an empty ids list";
        return;
    }
    const QMap<QString, QString> localToServer = EasDatabase::instance()->localToServerFolderIds(accountId());
    bool appended = false;
    for (const QMailFolderId &id : ids) {
        const QString serverId = localToServer.value(localId(id));
        if (serverId.isEmpty()) {
            qCDebug(eas) << "server id is not found for local id" << id;
            continue;
        }
        mDeletedFolderServerIds.append(serverId);
        appended = true;
    }
    if (appended)
        emit changesAvailable();
}

QList<EasFolderItem> MailStorageImpl::addedFolders()
{
    QList<EasFolderItem> folders;
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return folders;
    }
    for (const QMailFolderId &id : qAsConst(mAddedFolderIds))
        folders.append(folderItemFromFolderId(id));
    return folders;
}

bool MailStorageImpl::purgeAddedFolders()
{
    mAddedFolderIds.clear();
    return true;
}

QStringList MailStorageImpl::deletedFolders()
{
    return mDeletedFolderServerIds;
}

bool MailStorageImpl::purgeDeletedFolders()
{
    mDeletedFolderServerIds.clear();
    return true;
}

bool MailStorageImpl::purgeDeletedEmails(const QString &localFolderId, const QStringList &serverIds)
{
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    // No ids would purge the account's every record.
    if (serverIds.isEmpty())
        return true;
    // Only the records read go: a server id may name another folder's mail
    // too, whose record, the user's, may come while this runs. A record went
    // up in the folder the server holds its mail in, not always the one it
    // names.
    const QSet<QString> purged(serverIds.cbegin(), serverIds.cend());
    const QMap<QString, QString> serverToLocal = EasDatabase::instance()->serverToLocalFolderIds(accountId());
    QMailMessageRemovalRecordList sent;
    for (const QMailMessageRemovalRecord &record : mMailStore->messageRemovalRecords(mMailAccountId, QMailFolderId())) {
        if (purged.contains(record.serverUid())
                && (!record.parentFolderId().isValid() || removedMailFolder(record, serverToLocal) == localFolderId))
            sent.append(record);
    }
    return sent.isEmpty() || mMailStore->purgeMessageRemovalRecords(sent);
}

void MailStorageImpl::cleanUpFolder(const EasFolderItem &folder, QStringList *kept, const QSet<QString> *listed)
{
    if (!folder.isEmail()) {
        qCInfo(eas) << "tried to clean up non-email folder";
        return;
    }
    const QMailFolderId id = folderId(folder.localId());
    if (!id.isValid()) {
        qCCritical(eas) << "invalid folder id" << folder.localId();
        return;
    }
    if (!mMailStore) {
        qCCritical(eas) << "QMailStore is null";
        return;
    }
    const QMailMessageKey account = QMailMessageKey::parentAccountId(mMailAccountId);
    if (kept) {
        // The folder's mails moved away or removed on the device: those
        // changes go up once the folder is taken again.
        for (const QMailMessageId &mail : mMailStore->queryMessages(QMailMessageKey::previousParentFolderId(id) & account))
            kept->append(QMailMessageMetaData(mail).serverUid());
        kept->append(deletedEmails(folder.localId()));
    }
    // The listing's mails are those mapped to its server ids; a server's
    // mail stored without its mapping goes, as it came again mapped.
    QSet<QMailMessageId> listedMails;
    if (listed) {
        const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalEmailIds(accountId(), folder.serverId());
        for (auto it = mapped.cbegin(); it != mapped.cend(); ++it) {
            if (listed->contains(it.key()))
                listedMails.insert(QMailMessageId(it.value().toULongLong()));
        }
    }
    QList<QMailMessageId> serverMails;
    for (const QMailMessageId &mail : mMailStore->queryMessages(
                 QMailMessageKey::parentFolderId(id) & account
                 & QMailMessageKey::serverUid(QStringLiteral(""), QMailDataComparator::NotEqual))) {
        if (!listedMails.contains(mail))
            serverMails.append(mail);
    }
    // Only the server's mails go, each as it was read, and not what the
    // phone holds beyond the server's last version of it. A mail moved here
    // on the device is still the source folder's mail on the server: its
    // move goes up with that folder's id. A read change goes up once the
    // folder is taken again. Content the device holds (a fetched body, a
    // downloaded attachment), a server's draft the user edited and a mail a
    // mail waiting to be sent carries stay with their mappings, to be
    // matched by server id when the listing names them; a whole listing
    // leaving them out makes the edited draft the device's own, keeps the
    // carried mail until its send has gone, and lets the content go.
    const MailServerRecord record = serverRecord();
    MailServerRecord::Holds stays = MailServerRecord::NeverOnServer | MailServerRecord::Move;
    MailServerRecord::Holds ownNow = MailServerRecord::EditedDraft | MailServerRecord::WaitingToGo
            | MailServerRecord::NeededBySend;
    if (kept) {
        stays |= MailServerRecord::ReadChange;
        if (!listed) {
            stays |= MailServerRecord::FetchedBody | MailServerRecord::Download | ownNow;
            ownNow = MailServerRecord::NothingHeld;
        }
    }
    const bool removed = decideAndWrite<QMailMessageMetaData>(serverMails, [&](int, QMailMessageMetaData &message) {
        const MailServerRecord::Holds held = record.held(message);
        if (held & stays) {
            if (kept && !(held & MailServerRecord::Move))
                kept->append(message.serverUid());
            return Decision::Leave;
        }
        if (held & ownNow) {
            qCInfo(eas) << "the server no longer lists mail" << message.serverUid() << "holding" << int(held & ownNow)
                        << "on the device only: keeping it on the device";
            MailServerRecord::keepServerDropped(message, held & ownNow);
            return Decision::Write;
        }
        return Decision::Remove;
    });
    if (!removed)
        qCCritical(eas) << "failed to remove messages in folder" << folder.localId();
    if (kept)
        kept->removeAll(QString());
}

QStringList MailStorageImpl::serverIdsReceivedBefore(const QString &localFolderId, const QDateTime &time) const
{
    QStringList serverIds;
    const QMailFolderId folder = folderId(localFolderId);
    if (!mMailStore || !folder.isValid())
        return serverIds;
    for (const QMailMessageId &id : mMailStore->queryMessages(
                 QMailMessageKey::parentAccountId(mMailAccountId) & QMailMessageKey::parentFolderId(folder)
                 & QMailMessageKey::serverUid(QStringLiteral(""), QMailDataComparator::NotEqual)
                 & QMailMessageKey::receptionTimeStamp(time, QMailDataComparator::LessThan)))
        serverIds.append(mMailStore->messageMetaData(id).serverUid());
    return serverIds;
}

MailServerRecord MailStorageImpl::serverRecord() const
{
    return MailServerRecord(mMailStore, mMailAccountId);
}

template<class Message>
bool MailStorageImpl::decideAndWrite(const QList<QMailMessageId> &ids,
                                     const std::function<Decision(int, Message &)> &decide,
                                     const QList<QStringList> &serverIds, QList<int> *written)
{
    // Times a batch is decided again while another process keeps writing
    // its mails; then it fails, and is tried again later.
    const int attempts = 3;
    QList<int> pending;
    for (int i = 0; i < ids.size(); ++i)
        pending.append(i);
    // The mail each id named when first read.
    QHash<QMailMessageId, QPair<QMailAccountId, QString>> firstRead;
    for (int attempt = 1;;) {
        QList<Message> read;
        QList<int> decided;
        QList<Decision> decisions;
        // A batch naming a mail again has it decided again once the earlier
        // decision is written, on what that left.
        QSet<QMailMessageId> inPass;
        QList<int> later;
        for (int i : qAsConst(pending)) {
            if (inPass.contains(ids.at(i))) {
                later.append(i);
                continue;
            }
            inPass.insert(ids.at(i));
            Message message(ids.at(i));
            if (!message.id().isValid()) {
                qCWarning(eas) << "messageId" << ids.at(i).toULongLong() << "is not stored";
                continue;
            }
            const QPair<QMailAccountId, QString> mail(message.parentAccountId(), message.serverUid());
            if (firstRead.value(message.id(), mail) != mail) {
                qCInfo(eas) << "message" << message.id().toULongLong() << "is another mail now, leaving it";
                continue;
            }
            if (!serverIds.isEmpty() && !isMailOf(message, serverIds.at(i))) {
                qCInfo(eas) << "message" << message.id().toULongLong() << "is not the mail of server id"
                            << serverIds.at(i) << "now, leaving it";
                continue;
            }
            firstRead.insert(message.id(), mail);
            // The device's edit of a server's draft stays known over the
            // content the engine writes into it.
            bool serverDraft = false;
            if constexpr (std::is_same<Message, QMailMessage>::value)
                serverDraft = !MailServerRecord::holdsUsersContent(message);
            const Decision decision = decide(i, message);
            if (decision == Decision::Leave)
                continue;
            if constexpr (std::is_same<Message, QMailMessage>::value) {
                if (serverDraft)
                    MailServerRecord::recordServerVersion(message);
            }
            read.append(message);
            decided.append(i);
            decisions.append(decision);
        }
        QList<Message *> updated;
        QList<QMailMessageMetaData> removed;
        for (int k = 0; k < read.size(); ++k) {
            if (decisions.at(k) == Decision::Write)
                updated.append(&read[k]);
            else
                removed.append(read.at(k));
        }
        QMailMessageIdList changedElsewhere;
        QMailMessageIdList removedElsewhere;
        if ((!updated.isEmpty() && !mMailStore->updateMessagesIfUnchanged(updated, &changedElsewhere))
            || (!removed.isEmpty()
                && !mMailStore->removeMessagesIfUnchanged(removed, QMailStore::NoRemovalRecord, &removedElsewhere))) {
            return false;
        }
        changedElsewhere += removedElsewhere;
        for (int k = 0; written && k < read.size(); ++k) {
            if (!changedElsewhere.contains(read.at(k).id()))
                written->append(decided.at(k));
        }
        if (!changedElsewhere.isEmpty()) {
            if (attempt == attempts) {
                qCWarning(eas) << "Mails" << changedElsewhere << "keep being written on the device, storing them later";
                return false;
            }
            ++attempt;
            qCInfo(eas) << "Mails" << changedElsewhere << "were written on the device while the batch was stored,"
                        << "deciding again";
        }
        pending = later;
        for (int k = 0; k < read.size(); ++k) {
            if (changedElsewhere.contains(read.at(k).id()))
                pending.append(decided.at(k));
        }
        if (pending.isEmpty())
            return true;
        std::sort(pending.begin(), pending.end());
    }
}

template bool MailStorageImpl::decideAndWrite<QMailMessage>(
        const QList<QMailMessageId> &, const std::function<Decision(int, QMailMessage &)> &,
        const QList<QStringList> &, QList<int> *);
template bool MailStorageImpl::decideAndWrite<QMailMessageMetaData>(
        const QList<QMailMessageId> &, const std::function<Decision(int, QMailMessageMetaData &)> &,
        const QList<QStringList> &, QList<int> *);

bool MailStorageImpl::isMailOf(const QMailMessageMetaData &message, const QStringList &serverIds) const
{
    if (message.parentAccountId() != mMailAccountId)
        return false;
    return serverIds.isEmpty() ? !message.serverUid().isEmpty() : serverIds.contains(message.serverUid());
}

// The account's messaging accounts: the one of its own number, and one of
// another number an older build made for it, which its store took over.
QList<QMailAccountId> MailStorageImpl::mailAccountsOf(unsigned long long accountId)
{
    QList<QMailAccountId> ids;
    if (QMailAccountId(accountId).isValid())
        ids.append(QMailAccountId(accountId));
    const quint64 former = EasDatabase::instance()->formerEmailAccountId(accountId);
    if (former && QMailStore::instance()->account(QMailAccountId(former)).id().isValid())
        ids.append(QMailAccountId(former));
    return ids;
}

bool MailStorageImpl::cleanUpAccounts(const QList<unsigned long long> &accountIds)
{
    QMailStore *store = QMailStore::instance();
    if (!store) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    bool result = true;
    for (unsigned long long id : accountIds) {
        for (const QMailAccountId &mailAccountId : mailAccountsOf(id)) {
            if (!store->removeFolders(QMailFolderKey::parentAccountId(mailAccountId), QMailStore::NoRemovalRecord)) {
                qCCritical(eas) << "failed to remove folders in account" << id;
                result = false;
            }
        }
    }
    return result;
}

bool MailStorageImpl::cleanUpDeletedAccounts(const QList<unsigned long long> &accountIds)
{
    if (accountIds.isEmpty())
        return true;
    QMailStore *store = QMailStore::instance();
    if (!store) {
        qCCritical(eas) << "QMailStore is null";
        return false;
    }
    bool result = true;
    for (unsigned long long id : accountIds) {
        // The messaging account of the same id, or one an older build made
        // for it, stands for the deleted account alone: it goes with its
        // folders and mails.
        for (const QMailAccountId &mailAccountId : mailAccountsOf(id)) {
            if (!store->removeAccount(mailAccountId)) {
                qCCritical(eas) << "failed to remove the messaging account" << mailAccountId.toULongLong()
                                << "of account" << id;
                result = false;
            }
        }
        // Other apps can write the attachments folder: what stays of it is
        // logged, and never keeps the account's rows for another start.
        EasAccount::removeAttachmentsFolder(id);
    }
    return result;
}

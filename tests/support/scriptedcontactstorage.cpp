/*
 * Passes the contacts engine's calls on to a real store, which each object owns as its child, and
 * lets a test step in at two of them. install() puts a maker into the factory, and of() later
 * finds the resulting store behind an account. Only updateItems() can be made to fail; it and
 * queryChanges() also run a test's hook first. The other overrides forward their arguments and
 * results unaltered.
 */
#include "scriptedcontactstorage.h"

#include "contactstorageimpl.h"
#include "easaccount.h"
#include "storagesfactory.h"

ScriptedContactStorage::ScriptedContactStorage(EasAccount &account, QObject *parent)
    : ContactStorage(parent)
    , mReal(new ContactStorageImpl(account, this))
{
    // The engine listens to this object and not to the real store inside it, so the signal has to
    // be passed on or local changes would go unnoticed.
    connect(mReal, &ContactStorage::changesAvailable, this, &ContactStorage::changesAvailable);
}

void ScriptedContactStorage::install()
{
    StoragesFactory::setContactStorageMaker([](EasAccount &account, QObject *parent) -> ContactStorage * {
        return new ScriptedContactStorage(account, parent);
    });
}

void ScriptedContactStorage::uninstall()
{
    // Puts a default-constructed maker in place of the lambda. Stores already made stay as they
    // are.
    StoragesFactory::setContactStorageMaker(StoragesFactory::ContactStorageMaker());
}

ScriptedContactStorage *ScriptedContactStorage::of(EasAccount *account)
{
    // The cast gives null when the account's store is of another kind, for instance when the
    // account was made before install().
    return account ? qobject_cast<ScriptedContactStorage *>(account->contactStorage().data()) : nullptr;
}

bool ScriptedContactStorage::updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                                           const QStringList &deleted)
{
    return mReal->updateFolders(added, changed, deleted);
}

bool ScriptedContactStorage::updateItems(const QString &folderServerId, QList<EasContactsItem> &added,
                                         QList<EasContactsItem> &changed, const QStringList &deleted,
                                         EasItemsCommon::ServerAdds adds, const QSet<QString> *listed)
{
    // The hook runs before the flags are tested, so it can still set refuseServerChanges for this
    // very call.
    if (beforeStoring)
        beforeStoring();
    if (refuseServerChanges)
        return false;
    // The real store stands first in the condition, so with failAfterStoring set it has done its
    // work before the result turns false. A failure of its own stays a failure.
    return mReal->updateItems(folderServerId, added, changed, deleted, adds, listed) && !failAfterStoring;
}

bool ScriptedContactStorage::dropServerContacts(const QString &folderServerId, QStringList *kept,
                                                const QSet<QString> *listed)
{
    return mReal->dropServerContacts(folderServerId, kept, listed);
}

bool ScriptedContactStorage::cleanUpFolder(const EasFolderItem &folder)
{
    return mReal->cleanUpFolder(folder);
}

bool ScriptedContactStorage::queryChanges(const EasFolderItem &folder, QList<EasContactsItem> *added,
                                          QList<EasContactsItem> *changed, QStringList *deleted)
{
    if (beforeQuerying)
        beforeQuerying();
    return mReal->queryChanges(folder, added, changed, deleted);
}

void ScriptedContactStorage::uploadedLocalChanges(const QStringList &added, const QStringList &changed,
                                                  const QStringList &deleted, const QString &collectionId)
{
    mReal->uploadedLocalChanges(added, changed, deleted, collectionId);
}

void ScriptedContactStorage::recordTakenUploads(QList<EasContactsItem> &added, QList<EasContactsItem> &changed,
                                                const QStringList &untaken)
{
    mReal->recordTakenUploads(added, changed, untaken);
}

void ScriptedContactStorage::setFailedLocalChangesIds(const QStringList &ids)
{
    mReal->setFailedLocalChangesIds(ids);
}

void ScriptedContactStorage::onSyncCompleted(EasAccountId accountId, qulonglong requestId, int status)
{
    mReal->onSyncCompleted(accountId, requestId, status);
}

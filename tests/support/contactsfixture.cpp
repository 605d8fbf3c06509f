/*
 * Brings up engine accounts with their contacts stores and plays the server's part of a
 * synchronisation on them. Each step goes to the store first and to the engine database only if
 * the store took it. Accounts are addressed by their place in a list of ids that start() or
 * startWithServer() fills, so one of these must succeed before folders or changes are applied.
 */
#include "contactsfixture.h"

#include "commandfixture.h"
#include "contactstorageimpl.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "synccollection.h"
#include "syncresponseparser.h"
#include "wbxmlfixtures.h"

bool ContactsFixture::start(int accounts)
{
    const QString provider = QStringLiteral("tessarileas");
    for (int i = 0; i < accounts; ++i) {
        const Accounts::AccountId id = mEngine.accounts().createAccount(provider);
        if (!id)
            return false;
        // Saved before the engine starts, so the accounts already have the setting when it loads
        // them.
        mEngine.accounts().setValues(id, ExchangeActiveSync::contactsServiceName(provider),
                                     {{QStringLiteral("sync_local"), true}});
        mAccountIds.append(id);
    }
    if (!mEngine.start())
        return false;
    // A running engine is not enough: each account must also have a contacts store of the expected
    // class.
    for (int i = 0; i < accounts; ++i) {
        if (!store(i))
            return false;
    }
    return true;
}

bool ContactsFixture::startWithServer(const QString &host, int port, const QString &userName,
                                      const QString &password)
{
    EasAccount *started = EasTest::startServerAccount(mEngine, host, port, false, userName, password);
    if (!started)
        return false;
    mAccountIds.append(started->id());
    return store() != nullptr;
}

EngineFixture &ContactsFixture::engine()
{
    return mEngine;
}

EasAccount *ContactsFixture::account(int index) const
{
    // After start(2) the indexes 0 and 1 are valid and 2 gives null. Only the upper bound is
    // checked, so an index must not be negative.
    return index < mAccountIds.size() ? mEngine.account(mAccountIds.at(index)) : nullptr;
}

ContactStorageImpl *ContactsFixture::store(int index) const
{
    EasAccount *owner = account(index);
    // Null both for an unknown account and for a storage of another class.
    return owner ? qobject_cast<ContactStorageImpl *>(owner->contactStorage().data()) : nullptr;
}

EasFolderItem ContactsFixture::addFolder(const QString &serverId, const QString &name,
                                         EasFolderItem::FolderType type, int index)
{
    EasFolderItem folder;
    folder.setServerId(serverId);
    // In ActiveSync the parent id "0" is the root of the folder hierarchy.
    folder.setServerParentId(QStringLiteral("0"));
    folder.setDisplayName(name);
    folder.setType(type);
    QList<EasFolderItem> added{folder};
    QList<EasFolderItem> changed;
    // If the store refuses the folder, the database is not asked, and the caller gets a
    // default-constructed item.
    if (!store(index)->updateFolders(added, changed, QStringList())
        || !EasDatabase::instance()->addFolderItems(account(index)->id(), added)) {
        return EasFolderItem();
    }
    // The list holds a copy of the folder, so whatever the calls above filled in is found there
    // and not in the local variable.
    return added.first();
}

bool ContactsFixture::applyServerChanges(const QString &folderServerId, QList<EasContactsItem> &added,
                                         QList<EasContactsItem> &changed, const QStringList &deleted, int index,
                                         EasItemsCommon::ServerAdds adds, const QSet<QString> *listed)
{
    // Stopping here keeps the database from recording mappings for contacts that the store did not
    // take.
    if (!store(index)->updateItems(folderServerId, added, changed, deleted, adds, listed))
        return false;
    // The mappings are recorded with the folder's id in each item. The lists are the caller's own,
    // so the ids stay in them afterwards.
    for (EasContactsItem &item : added)
        item.setCollectionId(folderServerId);
    for (EasContactsItem &item : changed)
        item.setCollectionId(folderServerId);
    return EasDatabase::instance()->contactsItemsChanges(account(index)->id(), added, changed, deleted, folderServerId);
}

QList<EasContactsItem> ContactsFixture::serverContacts(const QString &fixture)
{
    SyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    const QList<SyncCollection> collections = parser.collections();
    // Only the first collection of the reply is read; a reply without collections gives an empty
    // list.
    return collections.isEmpty() ? QList<EasContactsItem>() : collections.first().addedContacts();
}

/*
 * Runs an engine with one account, optionally bound to a messaging account, and feeds its mail
 * store as the synchronisation requests would. Replies are parsed into items and placed in the
 * captured folder, the store takes them, and EasDatabase then records which local id belongs to
 * which server id. Lookups by server id go through that record, so they find only what was applied
 * by way of the database as well. start() has to succeed before the store is used.
 */
#include "mailstorefixture.h"

#include "easaccount.h"
#include "stubaccount.h"
#include "easdatabase.h"
#include "foldertreechanges.h"
#include "itemoperationsresponseparser.h"
#include "syncresponseparser.h"
#include "wbxmlfixtures.h"

#include <qmailstore.h>

const QString MailStoreFixture::kInboxId = QStringLiteral("mail%2Finbox");
const QString MailStoreFixture::kFolderId = QStringLiteral("mail%2F4e899606a0801d6b8a4c000083ecc375");

namespace {

// The account as the mail store sees it, less its calendar store.
class AccountWithoutCalendar : public StubAccount
{
public:
    // The base class gets only the account's id; the overrides below forward to the real account,
    // and the rest is answered by StubAccount.
    explicit AccountWithoutCalendar(EasAccount *account) : StubAccount(account->id()), mAccount(account) {}

    QString userName() const override { return mAccount->userName(); }
    QString serverAddress() const override { return mAccount->serverAddress(); }
    QSharedPointer<EmailAccountConfiguration> emailConfiguration() const override
    {
        return mAccount->emailConfiguration();
    }

private:
    // Not owned: the real account has to outlive this wrapper.
    EasAccount *mAccount;
};

} // namespace

MailStoreFixture::MailStoreFixture()
    : mEngine(new EngineFixture)
{
}

MailStoreFixture::~MailStoreFixture()
{
    // The second store holds a plain pointer to its wrapper account, and the wrapper one to the
    // engine's account, so they go in that order, with the engine last.
    mStoreWithoutCalendar.reset();
    mAccountWithoutCalendar.reset();
    mStore.reset();
    mEngine.reset();
}

bool MailStoreFixture::start(bool withMailAccount)
{
    const Accounts::AccountId id = mEngine->accounts().createAccount(
            QStringLiteral("tessarileas"),
            true, {{QStringLiteral("connection/emailaddress"), QStringLiteral("bob@example.test")}});
    if (!id)
        return false;
    // The account and its messaging account are both set up before the engine starts, so it finds
    // them in place.
    if (withMailAccount && !EngineFixture::addMailAccount(id))
        return false;
    if (!mEngine->start())
        return false;
    mAccount = mEngine->account(id);
    mStore = mAccount ? mAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!mStore)
        return false;
    // An unbound store gets no folders, so the Inbox and the captured folder don't exist in this
    // case.
    if (!withMailAccount)
        return true;
    return addFolders({folderItem(kInboxId, QStringLiteral("0"), QStringLiteral("Inbox"),
                                  EasFolderItem::DefaultInboxFolder),
                       folderItem(kFolderId, QStringLiteral("0"), QStringLiteral("mailstore"),
                                  EasFolderItem::UserCreatedMailFolder)});
}

EasFolderItem MailStoreFixture::folderItem(const QString &serverId, const QString &parentId, const QString &name,
                                           EasFolderItem::FolderType type)
{
    EasFolderItem folder;
    folder.setServerId(serverId);
    folder.setServerParentId(parentId);
    folder.setDisplayName(name);
    folder.setType(type);
    folder.setSyncKey(QStringLiteral("0"));
    return folder;
}

bool MailStoreFixture::addFolders(QList<EasFolderItem> folders)
{
    QList<EasFolderItem> changed;
    // The list is the method's own copy. The store goes first, so that what it writes into the
    // items, such as their local ids, reaches the database.
    if (!mStore->updateFolders(folders, changed, {}))
        return false;
    for (EasFolderItem &folder : folders)
        folder.setSavedInStorage(true);
    return EasDatabase::instance()->folderItemsChanges(accountId(), folders, changed, {});
}

bool MailStoreFixture::removeFolders(const QStringList &serverIds)
{
    // The tree is expanded before anything is removed, because the subfolders are found from the
    // recorded folders. Removing a folder with one child passes both ids to the store and the
    // database.
    const QStringList going = FolderTreeChanges::withSubtrees(accountId(), serverIds);
    QList<EasFolderItem> none;
    QList<EasFolderItem> unchanged;
    return mStore->updateFolders(none, unchanged, going)
            && EasDatabase::instance()->folderItemsChanges(accountId(), {}, {}, going);
}

MailStorageImpl *MailStoreFixture::store() const
{
    // Unchecked, like the calendar fixture's: the account's mail storage has to be a
    // MailStorageImpl. Null stays null.
    return static_cast<MailStorageImpl *>(mStore.data());
}

QMailStore *MailStoreFixture::mailStore() const
{
    return QMailStore::instance();
}

quint64 MailStoreFixture::accountId() const
{
    return mAccount ? mAccount->id() : 0;
}

QMailFolderId MailStoreFixture::folderId(const QString &serverId) const
{
    // The database keeps local ids as text. An empty one converts to 0, which makes an invalid
    // folder id.
    return QMailFolderId(EasDatabase::instance()->folderItemByServerId(accountId(), serverId).localId().toULongLong());
}

namespace {

QList<SyncCollection> replyCollections(const QByteArray &wbxml)
{
    SyncResponseParser parser;
    parser.parse(wbxml);
    return parser.collections();
}

QList<SyncCollection> replyCollections(const QString &fixture)
{
    return replyCollections(EasTest::fixtureWbxml(fixture));
}

} // namespace

QList<EasEmailItem> MailStoreFixture::serverAdds(const QString &fixture)
{
    return serverAdds(EasTest::fixtureWbxml(fixture));
}

QList<EasEmailItem> MailStoreFixture::serverAdds(const QByteArray &wbxml)
{
    QList<EasEmailItem> items;
    for (const SyncCollection &collection : replyCollections(wbxml))
        items += collection.addedEmails();
    // The reply's own folder is overridden, so captured mail lands in the fixture's folder
    // whichever collection it came from.
    for (EasEmailItem &item : items)
        item.setCollectionId(kFolderId);
    return items;
}

QList<EasEmailItem> MailStoreFixture::serverChanges(const QString &fixture)
{
    QList<EasEmailItem> items;
    for (const SyncCollection &collection : replyCollections(fixture))
        items += collection.changedEmails();
    for (EasEmailItem &item : items)
        item.setCollectionId(kFolderId);
    return items;
}

bool MailStoreFixture::applyServerChanges(QList<EasEmailItem> added, QList<EasEmailItem> changed,
                                          const QStringList &deleted)
{
    // The store runs first and a failure ends here, so the database never maps mails that were not
    // stored. Both get the same lists, which are copies of the caller's.
    if (!mStore->updateEmails(added, changed, deleted))
        return false;
    return EasDatabase::instance()->emailItemsChanges(accountId(), added, changed, deleted);
}

QList<EasEmailItem> MailStoreFixture::fetchedMails(const QByteArray &wbxml)
{
    ItemOperationsResponseParser parser;
    parser.parse(wbxml);
    QList<EasEmailItem> items;
    for (const ItemOperationsFetchItem &result : parser.fetchItems()) {
        EasEmailItem item = result.emailItem();
        // The server id is taken from the fetch result and put on the mail, since applyFetched()
        // uses it to find the stored message.
        item.setServerId(result.serverId());
        item.setCollectionId(kFolderId);
        items.append(item);
    }
    return items;
}

bool MailStoreFixture::applyFetched(QList<EasEmailItem> fetched)
{
    // A fetched mail carries no local id, so it is looked up from the server id. The mail has to
    // be stored and mapped beforehand; otherwise the id comes out as 0.
    for (EasEmailItem &item : fetched)
        item.setLocalId(QString::number(message(item.serverId()).id().toULongLong()));
    // Stays empty: fetched mails are passed as changes to existing messages, not as new ones.
    QList<EasEmailItem> added;
    if (!mStore->updateEmails(added, fetched, {}))
        return false;
    return EasDatabase::instance()->emailItemsChanges(accountId(), added, fetched, {});
}

QMailMessage MailStoreFixture::message(const QString &serverId) const
{
    // A server id without a mapping gives an empty string, which converts to 0, and the result is
    // a message with an invalid id. Callers can test the id for this.
    const QString localId = EasDatabase::instance()->serverToLocalEmailIds(accountId()).value(serverId);
    return QMailMessage(QMailMessageId(localId.toULongLong()));
}

MailStorageImpl *MailStoreFixture::storeWithoutCalendar()
{
    // Made on the first call and reused after it, so later calls return the same store. The
    // wrapper needs the account that start() sets, and it has to exist before the store that
    // points to it. The fixture keeps ownership of both.
    if (!mStoreWithoutCalendar) {
        mAccountWithoutCalendar.reset(new AccountWithoutCalendar(mAccount));
        mStoreWithoutCalendar.reset(new MailStorageImpl(mAccountWithoutCalendar.data()));
    }
    return mStoreWithoutCalendar.data();
}

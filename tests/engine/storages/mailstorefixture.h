#ifndef MAILSTOREFIXTURE_H
#define MAILSTOREFIXTURE_H

#include "enginefixture.h"
#include "mailstorageimpl.h"

#include <QScopedPointer>

class EasAccount;
class QMailStore;

// The mail store of an enabled account bound to its messaging account, with
// an Inbox and the folder of the loopback server's captured mail added as the
// folder-sync request adds them, over a messaging store of the test's own
// home. Make one per test function.
class MailStoreFixture
{
public:
    // Server ids of the two folders.
    static const QString kInboxId;
    static const QString kFolderId;

    MailStoreFixture();
    ~MailStoreFixture();

    // False when the account, its messaging account or the store could not
    // be made. Without a messaging account the store stays unbound.
    bool start(bool withMailAccount = true);

    EngineFixture &engine() { return *mEngine; }
    EasAccount *account() const { return mAccount; }
    quint64 accountId() const;
    MailStorageImpl *store() const;
    QMailStore *mailStore() const;
    // The messaging-store folder of a server folder id.
    QMailFolderId folderId(const QString &serverId) const;

    // Adds folders and records them as the folder-sync request does.
    bool addFolders(QList<EasFolderItem> folders);
    // The server removes folders, and with them the folders the database
    // holds under them: removed from the store and the database as the
    // folder-sync request removes them.
    bool removeFolders(const QStringList &serverIds);
    static EasFolderItem folderItem(const QString &serverId, const QString &parentId, const QString &name,
                                    EasFolderItem::FolderType type);

    // The mails of a Sync reply fixture, in the captured folder.
    static QList<EasEmailItem> serverAdds(const QString &fixture);
    static QList<EasEmailItem> serverChanges(const QString &fixture);
    // The same of a Sync reply's WBXML.
    static QList<EasEmailItem> serverAdds(const QByteArray &wbxml);
    // The mails of an ItemOperations reply, as a body fetch gets them.
    static QList<EasEmailItem> fetchedMails(const QByteArray &wbxml);
    // Stores fetched mails over the stored ones of their server ids, as the
    // message download does.
    bool applyFetched(QList<EasEmailItem> fetched);
    // Stores server changes and records their mappings as the
    // synchronisation request does.
    bool applyServerChanges(QList<EasEmailItem> added, QList<EasEmailItem> changed = {},
                            const QStringList &deleted = {});
    // The stored message of a server id.
    QMailMessage message(const QString &serverId) const;

    // A second store of the same account whose calendar store is missing,
    // as when the calendar storage failed to open.
    MailStorageImpl *storeWithoutCalendar();

private:
    QScopedPointer<EngineFixture> mEngine;
    EasAccount *mAccount = nullptr;
    QSharedPointer<MailStorage> mStore;
    QScopedPointer<EasAccount> mAccountWithoutCalendar;
    QScopedPointer<MailStorageImpl> mStoreWithoutCalendar;
};

#endif // MAILSTOREFIXTURE_H

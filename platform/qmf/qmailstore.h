#ifndef QMAILSTORE_H
#define QMAILSTORE_H

#include "qmailaccount.h"
#include "qmailaccountconfiguration.h"
#include "qmailaccountkey.h"
#include "qmailaccountsortkey.h"
#include "qmailfolder.h"
#include "qmailfolderkey.h"
#include "qmailfoldersortkey.h"
#include "qmailmessage.h"
#include "qmailmessagekey.h"
#include "qmailmessageremovalrecord.h"
#include "qmailmessagesortkey.h"

#include <QObject>

#include <functional>

class QMailStorePrivate;

// The messaging store of the user: accounts, folders, messages and removal
// records in one SQLite file shared by every process. Writes run in
// transactions that wait for each other. Every change is announced by the
// signals below, in the process that made it (from its event loop, right
// after the call) and in every other process that has the store open.
class QMailStore : public QObject
{
    Q_OBJECT
public:
    enum MessageRemovalOption { NoRemovalRecord = 1, CreateRemovalRecord = 2 };
    enum ErrorCode {
        NoError = 0, InvalidId, ConstraintFailure, ContentInaccessible, NotYetImplemented, ContentNotRemoved,
        FrameworkFault, StorageInaccessible
    };
    enum InitializationState { Uninitialized, InitializationFailed, Initialized };

    // The process's store, opened on first use. TESSARIL_QMF_DB names the
    // file; else "qmf/database/qmailstore.db" in the user's data folder.
    static QMailStore *instance();
    static QString databasePath();
    ~QMailStore() override;

    InitializationState initializationState() const;
    ErrorCode lastError() const;

    bool addAccount(QMailAccount *account, QMailAccountConfiguration *config = nullptr);
    bool updateAccount(QMailAccount *account, QMailAccountConfiguration *config = nullptr);
    bool updateAccountConfiguration(QMailAccountConfiguration *config);
    // Removes the accounts with their folders, messages and removal records.
    bool removeAccounts(const QMailAccountKey &key);
    bool removeAccount(const QMailAccountId &id);
    QMailAccount account(const QMailAccountId &id) const;
    QMailAccountConfiguration accountConfiguration(const QMailAccountId &id) const;
    QMailAccountIdList queryAccounts(const QMailAccountKey &key = QMailAccountKey(),
                                     const QMailAccountSortKey &sortKey = QMailAccountSortKey(),
                                     uint limit = 0, uint offset = 0) const;
    int countAccounts(const QMailAccountKey &key = QMailAccountKey()) const;

    // Gives the folder its id.
    bool addFolder(QMailFolder *folder);
    bool updateFolder(QMailFolder *folder);
    // The folders go with their subfolders and messages.
    bool removeFolders(const QMailFolderKey &key, MessageRemovalOption option = NoRemovalRecord);
    bool removeFolder(const QMailFolderId &id, MessageRemovalOption option = NoRemovalRecord);
    QMailFolder folder(const QMailFolderId &id) const;
    QMailFolderIdList queryFolders(const QMailFolderKey &key = QMailFolderKey(),
                                   const QMailFolderSortKey &sortKey = QMailFolderSortKey(),
                                   uint limit = 0, uint offset = 0) const;
    int countFolders(const QMailFolderKey &key = QMailFolderKey()) const;

    // Gives each message its id; all or none are stored.
    bool addMessage(QMailMessage *message);
    bool addMessages(const QList<QMailMessage *> &messages);
    bool updateMessage(QMailMessage *message);
    bool updateMessages(const QList<QMailMessage *> &messages);
    // Metadata only; the stored content stays.
    bool updateMessage(QMailMessageMetaData *metaData);
    bool updateMessages(const QList<QMailMessageMetaData *> &metaData);
    // For a writer that decides on what it read: each message is written
    // only while the stored one is still the version it was read as (see
    // QMailMessageMetaData::version()). One that any process wrote or
    // removed since is left as it is and named in changedElsewhere; the
    // others are written, all or none, and take their new version.
    bool updateMessagesIfUnchanged(const QList<QMailMessage *> &messages, QMailMessageIdList *changedElsewhere);
    bool updateMessagesIfUnchanged(const QList<QMailMessageMetaData *> &metaData,
                                   QMailMessageIdList *changedElsewhere);
    // The same for removals: a message written since it was read stays.
    bool removeMessagesIfUnchanged(const QList<QMailMessageMetaData> &messages, MessageRemovalOption option,
                                   QMailMessageIdList *changedElsewhere);
    // For tests: runs as a conditional write begins, before its
    // transaction, as if another process wrote then.
    static void setConditionalWriteHook(const std::function<void()> &hook);
    // For tests: runs as each query goes to the database (every read, and
    // every write but the messages' own rows), so that a test can tell how
    // often a caller reads the store.
    static void setQueryHook(const std::function<void()> &hook);
    // Sets or clears the status bits of mask on every matching message.
    bool updateMessagesMetaData(const QMailMessageKey &key, quint64 mask, bool set);
    // CreateRemovalRecord leaves a record for every removed message that
    // has a server uid.
    bool removeMessages(const QMailMessageKey &key, MessageRemovalOption option = NoRemovalRecord);
    bool removeMessage(const QMailMessageId &id, MessageRemovalOption option = NoRemovalRecord);
    QMailMessage message(const QMailMessageId &id) const;
    QMailMessage message(const QString &serverUid, const QMailAccountId &accountId) const;
    QMailMessageMetaData messageMetaData(const QMailMessageId &id) const;
    QMailMessageMetaData messageMetaData(const QString &serverUid, const QMailAccountId &accountId) const;
    QMailMessageIdList queryMessages(const QMailMessageKey &key = QMailMessageKey(),
                                     const QMailMessageSortKey &sortKey = QMailMessageSortKey(),
                                     uint limit = 0, uint offset = 0) const;
    int countMessages(const QMailMessageKey &key = QMailMessageKey()) const;

    // Every record of the account, or of one folder of it.
    QMailMessageRemovalRecordList messageRemovalRecords(const QMailAccountId &accountId,
                                                        const QMailFolderId &folderId = QMailFolderId()) const;
    bool addMessageRemovalRecord(const QMailMessageRemovalRecord &record);
    // Drops the account's records with these server uids; all of them when
    // the list is empty.
    bool purgeMessageRemovalRecords(const QMailAccountId &accountId, const QStringList &serverUids = QStringList());
    // Drops these records alone, each by its account, folder and server
    // uid: a record of the same uid in another folder, made meanwhile, stays.
    bool purgeMessageRemovalRecords(const QMailMessageRemovalRecordList &records);

signals:
    void accountsAdded(const QMailAccountIdList &ids);
    void accountsUpdated(const QMailAccountIdList &ids);
    void accountsRemoved(const QMailAccountIdList &ids);
    void foldersAdded(const QMailFolderIdList &ids);
    void foldersUpdated(const QMailFolderIdList &ids);
    void foldersRemoved(const QMailFolderIdList &ids);
    void messagesAdded(const QMailMessageIdList &ids);
    void messagesUpdated(const QMailMessageIdList &ids);
    void messagesRemoved(const QMailMessageIdList &ids);
    void messageRemovalRecordsAdded(const QMailAccountIdList &ids);
    void messageRemovalRecordsRemoved(const QMailAccountIdList &ids);

private:
    explicit QMailStore(QObject *parent = nullptr);
    friend class QMailStorePrivate;
    QMailStorePrivate *d;
};

#endif // QMAILSTORE_H

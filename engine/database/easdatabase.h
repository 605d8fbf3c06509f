#ifndef EASDATABASE_H
#define EASDATABASE_H

#include "easaccountid.h"
#include "eascalendaritem.h"
#include "easfolderitem.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

class DatabaseTransaction;
class EasContactsItem;
class EasEmailItem;
class EasGeneralItem;

// The engine's own SQLite database: the accounts it serves, each account's
// folder hierarchy with its sync keys, and the server-id to local-id mappings
// of calendar events, contacts and e-mails. Lives on the main thread; reach it
// through instance() at every use, which reopens a connection released while
// idle. Every operation that writes more than one row is one transaction, so
// a crash leaves the file as it was before the operation or after it.
// Defined across one source per topic, named at each section below.
class EasDatabase : public QObject
{
    Q_OBJECT
public:
    // Marks a local calendar event without a stored change time.
    static constexpr quint32 TimestampInvalid = EasCalendarItem::TimestampInvalid;
    // The database folder, relative to the home directory.
    static const char *const DB_PATH;

    // The file and its connection (easdatabase.cpp).
    static EasDatabase *instance();
    static void initializeInstance(QObject *parent, const char *directory, const char *fileName);
    static void releaseInstance();
    // How long the connection stays open after its last use (60 s).
    static int idleInterval();
    static void setIdleInterval(int msec);

    explicit EasDatabase(QObject *parent = nullptr);
    ~EasDatabase() override;

    // Whether the file is in use. One the engine refuses (of a schema newer
    // than it knows, of no known version, whose migration could not finish)
    // or finds damaged is left as it is: nothing reads or writes it until
    // the next start looks at it again. What would be read from it is not
    // known, so no operation may take a failed read for an empty one.
    bool isUsable() const;
    // Why the file is not in use; empty while it is.
    QString refusal() const;

    // One transaction around several operations, committed by the caller;
    // the operations inside it join it.
    std::unique_ptr<DatabaseTransaction> transaction();

    // Accounts (easdatabase_accounts.cpp).
    bool initializeAccountsTable(quint64 accountId, quint64 emailAccountId) const;
    quint64 emailAccountId(quint64 accountId) const;
    void setEmailAccountId(quint64 accountId, quint64 emailAccountId);
    // The messaging account of another number that an older build made for
    // the account, and that its mail store took over; 0 when there is none,
    // or when another account names that number too (its own, or taken over
    // as well): then it is not this account's alone.
    quint64 formerEmailAccountId(quint64 accountId) const;
    void initializeAccount(quint64 accountId);
    bool removeAccount(quint64 accountId);
    bool clearAccount(quint64 accountId);
    // Removes the local data and rows of every account but those given; an
    // empty list removes all, so only a list read whole may be given.
    bool cleanUp(const QList<quint64> &accountIds);

    // Folder hierarchy and sync keys (easdatabase_folders.cpp).
    bool initializeCollectionsTable(quint64 accountId) const;
    // A null string when the key cannot be read: "0" would have the server
    // start the account over.
    QString folderSyncKey(quint64 accountId) const;
    bool setFolderSyncKey(quint64 accountId, const QString &syncKey);
    EasFolderItem::FolderType folderTypeByServerId(quint64 accountId, const QString &serverId);
    bool setSavedInStorage(quint64 accountId, const QString &localId, bool saved);
    // The folder's key back to "0" and its mappings gone, but those of the
    // kept server ids.
    bool resetCalendarFolderSync(quint64 accountId, const EasFolderItem &folder, const QStringList &kept = {});
    EasFolderItem folderItemByLocalId(quint64 accountId, const QString &localId) const;
    EasFolderItem folderItemByServerId(quint64 accountId, const QString &serverId) const;
    // The account's mail folders, each with its server parent.
    QList<EasFolderItem> emailFolderItems(quint64 accountId) const;
    QList<EasFolderItem> calendarFolderItems(quint64 accountId) const;
    QList<EasFolderItem> folderItemsByFolderType(quint64 accountId, EasFolderItem::FolderType type) const;
    // Every folder of the account, with its parent's ids.
    QList<EasFolderItem> accountFolderItems(quint64 accountId) const;
    QMap<QString, QString> serverToLocalFolderIds(quint64 accountId) const;
    QMap<QString, QString> localToServerFolderIds(quint64 accountId) const;
    bool addFolderItems(quint64 accountId, const QList<EasFolderItem> &items);
    bool updateFolderItems(quint64 accountId, const QList<EasFolderItem> &items);
    bool deleteFolderItems(quint64 accountId, const QStringList &serverIds);
    // Folders the server now names by other server ids (new id by old one):
    // their rows, their children's parent ids, their items' mappings and
    // their marks of a Sync being stored or taken again follow, all or
    // nothing. No new id may be an old id of the account's.
    bool changeFolderServerIds(quint64 accountId, const QMap<QString, QString> &newIdsByOld);
    bool folderItemsChanges(quint64 accountId, const QList<EasFolderItem> &added,
                            const QList<EasFolderItem> &updated, const QStringList &deleted);
    // The changes and the FolderSync key that describes the hierarchy with
    // them, all or nothing.
    bool folderItemsChanges(quint64 accountId, const QList<EasFolderItem> &added,
                            const QList<EasFolderItem> &updated, const QStringList &deleted,
                            const QString &folderSyncKey);

    // Item id mappings (easdatabase_items.cpp): the outcome of one Sync
    // response per kind of item.
    // The changes and deletions of one collection when it is given: two
    // folders may hold items of one server id.
    bool calendarItemsChanges(quint64 accountId, const QList<EasCalendarItem> &added,
                              const QList<EasCalendarItem> &changed, const QStringList &deleted,
                              const QStringList &stale, const QString &collectionId = QString());
    bool contactsItemsChanges(quint64 accountId, const QList<EasContactsItem> &added,
                              const QList<EasContactsItem> &changed, const QStringList &deleted,
                              const QString &collectionId = QString());
    // The deletions of one collection when it is given: a server may number
    // each folder's mails on its own, so a server id alone names no mail.
    bool emailItemsChanges(quint64 accountId, const QList<EasEmailItem> &added,
                           const QList<EasEmailItem> &changed, const QStringList &deleted,
                           const QString &collectionId = QString());
    bool addCalendarItems(quint64 accountId, const QList<EasCalendarItem> &items);
    bool addContactsItems(quint64 accountId, const QList<EasContactsItem> &items);
    bool addEmailItems(quint64 accountId, const QList<EasEmailItem> &items);
    bool updateCalendarItems(quint64 accountId, const QList<EasCalendarItem> &items,
                             const QString &collectionId = QString());
    bool updateContactsItems(quint64 accountId, const QList<EasContactsItem> &items,
                             const QString &collectionId = QString());
    // The folder's contacts of these server ids (old to new) go under new ones.
    bool renameContactsItems(quint64 accountId, const QString &collectionId, const QMap<QString, QString> &newIds);
    // Mails are named by their local id: items without one are passed over.
    bool updateEmailItems(quint64 accountId, const QList<EasEmailItem> &items);
    // All or nothing: every moved e-mail must find exactly one row.
    bool updateMovedEmailItems(quint64 accountId, const QList<EasEmailItem> &items);

    // Item id mappings: clearing a collection.
    bool clearCalendarFolder(quint64 accountId, const QString &collectionId);
    bool clearContactsFolder(quint64 accountId, const QString &collectionId);
    bool clearEmailFolder(quint64 accountId, const QString &collectionId);
    bool clearFolder(quint64 accountId, const QString &collectionId, const char *table,
                     const char *collectionColumn, const char *accountColumn);

    // Item id mappings: deleting by server id.
    bool deleteCalendarItems(quint64 accountId, const QStringList &serverIds, const QString &collectionId = QString());
    bool deleteContactsItems(quint64 accountId, const QStringList &serverIds, const QString &collectionId = QString());
    bool deleteEmailItems(quint64 accountId, const QStringList &serverIds, const QString &collectionId = QString());

    // Item id mappings: single values; a null string when no row gives one.
    QString serverCalendarIdToCollectionId(quint64 accountId, const QString &serverId) const;
    QString localToServerCalendarId(quint64 accountId, const QString &localId) const;
    QString folderServerIdByEmailServerId(quint64 accountId, const QString &serverId) const;
    QString folderServerIdByContactLocalId(quint64 accountId, const QString &serverId) const;
    // Of one collection's mapping when it is given: an event moved between
    // folders is mapped in both until its removal from the old one is taken.
    uint calendarItemUpdateTime(quint64 accountId, const QString &localId,
                                const QString &collectionId = QString()) const;
    // The mail's server id and collection; both empty when it is not mapped.
    // A server id alone may name mails of several collections.
    EasEmailItem emailItemByLocalId(quint64 accountId, const QString &localId) const;
    // The same for an event: several calendars may hold its server id.
    EasCalendarItem calendarItemByLocalId(quint64 accountId, const QString &localId) const;

    // Item id mappings: local ids of one collection.
    QStringList localCalendarIds(quint64 accountId, const QString &collectionId) const;
    QStringList localContactIds(quint64 accountId, const QString &collectionId) const;
    QStringList localEmailIds(quint64 accountId, const QString &collectionId) const;

    // Item id mappings: whole per-account maps.
    QMap<QString, QString> serverToLocalEmailIds(quint64 accountId, const QString &collectionId = QString()) const;
    // Only the named server ids of the folder (of every folder when the
    // collection is empty): a window's look-ups cost what the window holds,
    // not what the folder holds.
    QMap<QString, QString> serverToLocalEmailIds(quint64 accountId, const QString &collectionId,
                                                 const QStringList &serverIds) const;
    QMap<QString, QString> localToServerEmailIds(quint64 accountId) const;
    QMap<QString, QString> serverToLocalCalendarIds(quint64 accountId) const;
    QMap<QString, QString> localToServerCalendarIds(quint64 accountId) const;
    QMap<QString, QString> serverCalendarIdToCollectionIds(quint64 accountId) const;
    QMap<QString, QString> serverToLocalContactIds(quint64 accountId) const;
    QMap<QString, QString> localToServerContactIds(quint64 accountId, const QString &collectionId) const;
    // The same for one folder, or a window's ids of it only.
    QMap<QString, QString> serverToLocalCalendarIds(quint64 accountId, const QString &collectionId) const;
    QMap<QString, QString> serverToLocalCalendarIds(quint64 accountId, const QString &collectionId,
                                                    const QStringList &serverIds) const;
    QMap<QString, QString> localToServerCalendarIds(quint64 accountId, const QString &collectionId,
                                                    const QStringList &localIds) const;
    QMap<QString, QString> serverCalendarIdToCollectionIds(quint64 accountId, const QString &collectionId,
                                                           const QStringList &serverIds) const;
    QMap<QString, QString> serverToLocalContactIds(quint64 accountId, const QString &collectionId,
                                                   const QStringList &serverIds) const;
    QMap<QString, QString> localToServerContactIds(quint64 accountId, const QString &collectionId,
                                                   const QStringList &localIds) const;
    QMap<QString, QUrl> localContactIdsToAvatarsUrls(quint64 accountId) const;
    QMap<QString, QUrl> localContactIdsToAvatarsUrls(quint64 accountId, const QStringList &localIds) const;
    // The record of the slot values the server's last version of each of
    // these contacts held, by local id; none for a contact without one.
    QMap<QString, QString> confirmedContactSlots(quint64 accountId, const QStringList &localIds) const;

    // Collections whose Sync reply is being stored (easdatabase_applying.cpp):
    // marked before the local stores change, cleared with the key that
    // describes them. A mark left by a process that died means the stores may
    // hold changes the key does not cover.
    bool markCollectionApplying(quint64 accountId, const QString &serverId);
    bool clearCollectionsApplying(quint64 accountId, const QStringList &serverIds);
    QStringList applyingCollections(quint64 accountId) const;
    // The same for the folder hierarchy, from its FolderSync's sending until
    // a reply came: a mark left means the server may have carried out a
    // FolderSync whose reply the device never got.
    bool markHierarchyApplying(quint64 accountId, bool applying);
    bool hierarchyApplying(quint64 accountId) const;
    // Collections taken again from "0" whose server items are still coming:
    // the stores keep the device's changes over the server's adds until the
    // last window is in, also when another request brings it. Each with how
    // it is taken again: its server items dropped first, or kept in place
    // while the listing comes, after a lost reply or a refused key.
    enum class Retake { ItemsDropped = 0, AfterLostReply = 1, AfterRefusedKey = 2 };
    bool markCollectionRetaken(quint64 accountId, const QString &serverId, Retake retake);
    bool clearCollectionRetaken(quint64 accountId, const QString &serverId);
    QMap<QString, Retake> retakenCollections(quint64 accountId) const;
    // Contacts and events that went up as new in a Sync whose answer has not
    // come, by the content they went up with (one row for each content
    // sent), so that the server's copy a resync brings is known as theirs
    // whatever the user did to them since. Cleared once the server's answer
    // is stored.
    bool recordUnconfirmedAdds(quint64 accountId, const QString &collectionId,
                               const QMap<QString, QString> &contentOfLocalId);
    // Content -> local ids of the collection.
    QMultiMap<QString, QString> unconfirmedAdds(quint64 accountId, const QString &collectionId) const;
    // Of one collection when it is given: an event moved between folders
    // may await the answers of both.
    bool clearUnconfirmedAdds(quint64 accountId, const QStringList &localIds,
                              const QString &collectionId = QString());
    // Once a folder taken again after a lost answer holds all the server's
    // items: those sent as new that none of them was found to be never
    // reached the server, and their records could only be taken for a later
    // item of the same content.
    bool clearUnmatchedUnconfirmedAdds(quint64 accountId, const QString &collectionId);
    // Items of a collection whose server version the device asks for (a
    // conflict the server won without sending its version): asked until the
    // answer to a Sync that asked is stored.
    bool askServerVersions(quint64 accountId, const QString &collectionId, const QStringList &serverIds);
    QStringList askedServerVersions(quint64 accountId, const QString &collectionId) const;
    bool clearAskedServerVersions(quint64 accountId, const QString &collectionId, const QStringList &serverIds);

    // The calendar store's own writes to the calendar storage, by the
    // storage's write sequence, as earlier builds recorded them
    // (easdatabase_calendarwrites.cpp); the calendar file records them now,
    // and these are read once to begin its record. Known from a sequence on:
    // none is known up to it.
    struct CalendarWrites
    {
        bool recorded = false; // false: the records have not begun
        quint64 from = 0;
        QSet<quint64> own;
        QSet<quint64> echoes; // of own, those that stored server versions alone, as sent
        quint64 newest = 0; // the newest the calendar file must hold; 0: none known
    };
    bool calendarWrites(quint64 accountId, CalendarWrites *writes) const;
    // Forgets the record of earlier builds, the newest write kept.
    bool forgetCalendarWrites(quint64 accountId);
    bool setNewestCalendarWrite(quint64 accountId, quint64 sequence);

    // Mails handed to the server (easdatabase_sends.cpp): recorded before
    // the mail leaves, cleared once it is known that the server did not take
    // it, or when the record can no longer serve (the message has left the
    // Outbox or was thrown away, its wait ended). A send the server took
    // stays, as gone, for a later attempt at the same message. A
    // Synchronisation of Sent Items that brings the mail back marks it gone.
    struct SendInFlight
    {
        // Kept in the column "found", whose 0 and 1 mean what they meant
        // before there was a third.
        enum State {
            AwaitingCopy = 0, // may have gone: its copy in Sent Items tells
            Gone = 1,         // the server took it, or its copy was found
            NoCopy = 2,       // may have gone, with no copy kept to tell
        };
        QString localId;   // the message in the mail store
        QString messageId; // its Message-ID header; a message of another is another mail
        qint64 sentAt = 0; // the last attempt, ms since the epoch
        State state = AwaitingCopy;
    };
    // Replaces the account's record of the same message.
    bool recordSendInFlight(quint64 accountId, const SendInFlight &send);
    bool clearSendInFlight(quint64 accountId, const QString &localId);
    // The records of these Message-IDs: gone.
    bool markSendsFound(quint64 accountId, const QStringList &messageIds);
    QList<SendInFlight> sendsInFlight(quint64 accountId) const;

    // Mails moved between folders whose MoveItems answer never came
    // (easdatabase_moves.cpp): recorded before the move leaves, cleared once
    // its answer is read or the server's listings tell where the mail is.
    struct MoveInFlight
    {
        QString sourceFolderId;      // server ids of the folders
        QString destinationFolderId;
        QString serverId;            // the mail's id in the source folder
        QString localId;             // the message in the mail store
        QString identity;            // what tells the mail apart in a listing (MailStorage::mailIdentity)
        // Deleted on the device, its deletion sent to the source folder: it
        // goes again under the mail's new id, should the destination hold it.
        bool deleted = false;
    };
    // Replaces the records of the same mails (source folder and server id).
    bool recordMovesInFlight(quint64 accountId, const QList<MoveInFlight> &moves);
    bool clearMoveInFlight(quint64 accountId, const QString &sourceFolderId, const QString &serverId);
    bool markMoveDeleted(quint64 accountId, const QString &sourceFolderId, const QString &serverId);
    // The moves from or to these folders: with a folder gone, no listing
    // settles them.
    bool clearMovesOfFolders(quint64 accountId, const QStringList &serverIds);
    QList<MoveInFlight> movesInFlight(quint64 accountId) const;

    // Answers to meetings the daemon took and has not ended yet
    // (easdatabase_answers.cpp): recorded when the answer is asked for,
    // updated at each step that went, removed once the answer ended, sent
    // or refused for good. What stays goes again at a later chance.
    struct KeptAnswer
    {
        qint64 id = 0;                 // the record's own, given when kept
        quint64 requestMessageId = 0;  // the invitation mail answered, or
        QString eventId;               // the calendar event answered
        qint64 instanceId = 0;         // the occurrence, seconds since the epoch; 0: the series
        int response = 0;              // EasItemsCommon::UserResponseType
        quint64 replyMessageId = 0;    // the reply mail; 0: none goes
        bool taken = false;            // the server took the answer: only the mail is left
        QString organizer;             // set once the mail carries its calendar part, addressed to them
        QString meetingUid;            // the meeting's UID, whichever way it was answered; empty: unknown
    };
    // The new record's id; 0 when it could not be kept.
    qint64 keepAnswer(quint64 accountId, const KeptAnswer &answer);
    bool updateKeptAnswer(quint64 accountId, const KeptAnswer &answer);
    bool forgetAnswer(quint64 accountId, qint64 id);
    // In the order they were kept.
    QList<KeptAnswer> keptAnswers(quint64 accountId) const;

public slots:
    void onAccountAdded(EasAccountId accountId);
    void onAccountDeleted(EasAccountId accountId);

protected slots:
    void onReleaseDatabaseTimer();

private:
    // The file and its connection.
    void init(const char *directory, const char *fileName);
    void initializeDB(const char *directory, const char *fileName);
    void initializeDbConnection(const char *directory, const char *fileName);
    bool openDbConnection();
    // Stops every use of the file for the rest of the run, and says why.
    void refuse(const QString &why) const;
    // A read or write that failed because the file is damaged refuses it.
    void noteFailure(const QSqlError &error) const;
    bool checkIntact();
    void startDataBaseTimer(unsigned int msec);
    bool execBatch(const QString &statement, const QList<QVariantList> &columns, const char *failure,
                   quint64 accountId);

    // The schema and its migrations (easdatabase_schema.cpp).
    bool upgradeDb();
    bool createTables();
    bool createVersionsTable(int version);
    bool upgradeDbToVersion2();
    bool upgradeDbToVersion3();
    bool upgradeDbToVersion4();
    bool upgradeDbToVersion5();
    bool upgradeDbToVersion6();
    bool upgradeDbToVersion7();
    bool upgradeDbToVersion8();
    bool upgradeDbToVersion9();
    bool upgradeDbToVersion10();
    bool upgradeDbToVersion11();
    // A migration that only adds the table this statement creates.
    bool addTable(const QString &statement, int version);
    bool saveDbVersion(int version);

    // Folders.
    EasFolderItem folderItemBy(quint64 accountId, const QString &id, bool byServerId) const;
    QList<EasFolderItem> folderItems(const QString &statement, const QVariantList &values,
                                     const EasFolderItem &prototype, const char *failure) const;

    // Item id mappings.
    bool deleteItems(quint64 accountId, const QStringList &serverIds, const char *table,
                     const char *what, const QString &collectionId = QString());
    QString singleValue(quint64 accountId, const QString &key, const char *resultColumn,
                        const char *table, const char *matchColumn, const char *duplicateWarning,
                        bool nonEmpty, const char *failure) const;
    void itemByLocalId(quint64 accountId, const QString &localId, const char *table,
                       EasGeneralItem &item) const;
    QStringList localIds(quint64 accountId, const QString &collectionId, const char *table,
                         bool emptyMeansAll, const char *failure) const;
    QMap<QString, QString> idMap(quint64 accountId, const char *keyColumn, const char *valueColumn,
                                 const char *table, const QString &collectionId,
                                 const char *failure) const;
    // Only the rows of these keys, one look-up each.
    QMap<QString, QString> idMap(quint64 accountId, const char *keyColumn, const char *valueColumn,
                                 const char *table, const QString &collectionId, const QStringList &keys,
                                 const char *failure) const;

    QSqlDatabase mDatabase;
    QTimer mDatabaseTimer;
    // Nesting depth of the open transaction guards (see DatabaseTransaction).
    mutable int mTransactionDepth = 0;
    mutable QString mRefusal;
};

#endif // EASDATABASE_H

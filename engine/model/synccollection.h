#ifndef SYNCCOLLECTION_H
#define SYNCCOLLECTION_H

#include "airsyncoptions.h"
#include "airsyncresponseadditem.h"
#include "airsyncresponsechangeitem.h"
#include "airsyncresponsedeleteitem.h"
#include "asprotocolitem.h"
#include "easaccount.h"
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easemailitem.h"
#include "synccommandbase.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

// One Collection of a Sync exchange, in both directions. A request collection
// carries what the client asks for one folder (sync key, flags, options and
// its own commands); a response collection holds what the server answered.
//
// Collections travel by value: a copy owns a copy of the options (sharing
// their body preferences) and shares the command objects, so the answers to
// the commands can be matched with what was sent. Two collections are equal
// when their ids are.
class SyncCollection : public AsProtocolItem
{
    Q_OBJECT

public:
    using Commands = QList<QSharedPointer<SyncCommandBase>>;

    explicit SyncCollection(QObject *parent = nullptr);
    // The copy has no Qt parent: whoever holds the copy owns it.
    SyncCollection(const SyncCollection &other);
    // Takes the other's values; the target keeps its Qt parent.
    SyncCollection &operator=(const SyncCollection &other);
    ~SyncCollection() override;

    bool operator==(const SyncCollection &other) const { return mId == other.mId; }

    AirSyncOptions *options() const { return mOptions; }
    // Takes the options; the previous ones are released later.
    void setOptions(AirSyncOptions *options);

    QString id() const { return mId; }
    void setId(const QString &id) { mId = id; }
    // The folder in the local store; never sent.
    QString localId() const { return mLocalId; }
    void setLocalId(const QString &localId) { mLocalId = localId; }
    QString getClass() const { return mClass; }
    void setClass(const QString &collectionClass) { mClass = collectionClass; }
    QString syncKey() const { return mSyncKey; }
    void setSyncKey(const QString &syncKey) { mSyncKey = syncKey; }
    // 0: not sent.
    unsigned int windowSize() const { return mWindowSize; }
    void setWindowSize(unsigned int windowSize) { mWindowSize = windowSize; }
    unsigned int status() const { return mStatus; }
    void setStatus(unsigned int status) { mStatus = status; }
    // When the local store was asked for the changes carried by the commands.
    qint64 queryTime() const { return mQueryTime; }
    void setQueryTime(qint64 queryTime) { mQueryTime = queryTime; }
    bool getChanges() const { return mGetChanges; }
    void setGetChanges(bool getChanges) { mGetChanges = getChanges; }
    bool deletesAsMoves() const { return mDeletesAsMoves; }
    void setDeletesAsMoves(bool deletesAsMoves) { mDeletesAsMoves = deletesAsMoves; }
    bool conversationMode() const { return mConversationMode; }
    void setConversationMode(bool conversationMode) { mConversationMode = conversationMode; }
    bool moreAvailable() const { return mMoreAvailable; }
    void setMoreAvailable(bool moreAvailable) { mMoreAvailable = moreAvailable; }

    Commands commands() const { return mCommands; }
    // Takes ownership of a new command.
    void appendCommand(SyncCommandBase *command);
    void appendCommands(const Commands &commands);
    void clearCommands() { mCommands.clear(); }

    // What the server sent. Each appender stores a copy of the item with this
    // collection's id and the given server id.
    const QList<EasEmailItem> &addedEmails() const { return mAddedEmails; }
    const QList<EasEmailItem> &changedEmails() const { return mChangedEmails; }
    const QList<EasEmailItem> &fetchedEmails() const { return mFetchedEmails; }
    const QStringList &deletedIds() const { return mDeletedIds; }
    const QList<EasCalendarItem> &addedCalendarItems() const { return mAddedCalendarItems; }
    const QList<EasCalendarItem> &changedCalendarItems() const { return mChangedCalendarItems; }
    const QList<EasCalendarItem> &fetchedCalendars() const { return mFetchedCalendars; }
    const QList<EasContactsItem> &addedContacts() const { return mAddedContacts; }
    const QList<EasContactsItem> &changedContacts() const { return mChangedContacts; }
    const QList<EasContactsItem> &fetchedContacts() const { return mFetchedContacts; }
    // An item added, changed or deleted by the server (fetches do not count).
    bool hasServerChanges() const;

    void appendAddedEmails(EasEmailItem item, const QString &serverId);
    // How many of this reply's Changes of a mail came before its Add.
    int changesBeforeAdd(const QString &serverId) const { return mChangesBeforeAdd.value(serverId); }
    // Also records the collection id and server id as changed fields. A
    // mail changed twice keeps both changes, in order.
    void appendChangedEmails(EasEmailItem item, const QString &serverId);
    void appendFetchedEmails(EasEmailItem item, const QString &serverId);
    // Drops this reply's earlier Adds and Changes of the same item.
    void appendDeletedIds(const QString &serverId);
    // The event counts as created just before the local changes were read.
    void appendAddedCalendars(EasCalendarItem item, const QString &serverId);
    void appendChangedCalendars(EasCalendarItem item, const QString &serverId);
    void appendFetchedCalendars(EasCalendarItem item, const QString &serverId);
    void appendAddedContacts(EasContactsItem item, const QString &serverId);
    void appendChangedContacts(EasContactsItem item, const QString &serverId);
    void appendFetchedContacts(EasContactsItem item, const QString &serverId);

    // The server's answers to the client's own commands.
    const QList<AirSyncResponseAddItem> &getAddCmdResponses() const { return mAddCmdResponses; }
    const QList<AirSyncResponseChangeItem> &getChangeCmdResponses() const { return mChangeCmdResponses; }
    const QList<AirSyncResponseDeleteItem> &getDeleteCmdResponses() const { return mDeleteCmdResponses; }
    void appendAirSyncResponseAddedItem(const AirSyncResponseAddItem &response) { mAddCmdResponses.append(response); }
    void appendAirSyncResponseChangedItem(const AirSyncResponseChangeItem &response)
    {
        mChangeCmdResponses.append(response);
    }
    void appendAirSyncResponseDeletedItem(const AirSyncResponseDeleteItem &response)
    {
        mDeleteCmdResponses.append(response);
    }

    // The items of the reply left out for an id the device could not send
    // back as it came (cut at the identifier bound), in reply order.
    const QStringList &leftOutIds() const { return mLeftOutIds; }
    void appendLeftOutId(const QString &serverId) { mLeftOutIds.append(serverId); }

    // Back to the constructed state; the options are deleted at once.
    void clear();

    using AsProtocolItem::encode;
    // Writes the Collection element at the encoder's current node.
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;

private:
    void assign(const SyncCollection &other);

    QPointer<AirSyncOptions> mOptions;
    QString mId;
    QString mLocalId;
    QString mClass;
    QString mSyncKey;
    unsigned int mWindowSize = 0;
    unsigned int mStatus = 0;
    qint64 mQueryTime = 0;
    bool mGetChanges = false;
    bool mDeletesAsMoves = true;
    bool mConversationMode = false;
    bool mMoreAvailable = false;
    Commands mCommands;
    QList<EasEmailItem> mAddedEmails;
    QList<EasEmailItem> mChangedEmails;
    QList<EasEmailItem> mFetchedEmails;
    QStringList mDeletedIds;
    QList<EasCalendarItem> mAddedCalendarItems;
    QList<EasCalendarItem> mChangedCalendarItems;
    QList<EasCalendarItem> mFetchedCalendars;
    QList<EasContactsItem> mAddedContacts;
    QList<EasContactsItem> mChangedContacts;
    QList<EasContactsItem> mFetchedContacts;
    QList<AirSyncResponseAddItem> mAddCmdResponses;
    QList<AirSyncResponseChangeItem> mChangeCmdResponses;
    QList<AirSyncResponseDeleteItem> mDeleteCmdResponses;
    // Per server id, the item lists that hold it (one bit each).
    QHash<QString, quint16> mServerItemLists;
    QHash<QString, int> mChangesBeforeAdd;
    QStringList mLeftOutIds;
};

#endif // SYNCCOLLECTION_H

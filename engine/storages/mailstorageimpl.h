#ifndef MAILSTORAGEIMPL_H
#define MAILSTORAGEIMPL_H

#include "mailserverrecord.h"
#include "mailstorage.h"

#include <qmailaccount.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>

#include <qmailmessageremovalrecord.h>

#include <QHash>
#include <QMap>
#include <QSet>

#include <functional>

class QMailStore;

// The account's mail store over the platform's messaging store. A folder's and
// a message's local id is the messaging store's id in decimal. The server's
// read state is kept in two flags, Read and ReadElsewhere, stored equal: a
// difference is the user's read change waiting for upload. A local move shows
// as a valid previous folder, a local deletion as a removal record.
class MailStorageImpl : public MailStorage
{
    Q_OBJECT
public:
    MailStorageImpl(EasAccount *account, QObject *parent = nullptr);
    ~MailStorageImpl() override;

    bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                       const QStringList &deleted) override;
    void beginFolderSteps(const QMap<QString, QString> *folderIds) override;
    void endFolderSteps(const QMap<QString, QString> *folderIds) override;
    bool updateEmails(QList<EasEmailItem> &added, QList<EasEmailItem> &changed, const QStringList &deleted,
                      const QString &collectionId = QString()) override;
    bool addSearchResults(QList<EasEmailItem> &found, QList<unsigned long long> &localIds) override;
    bool successfullyUpdatedEmails(QList<EasEmailItem> &emails) override;
    QList<EasEmailItem> addedEmails(const QString &localFolderId) override;
    QList<EasEmailItem> updatedEmails(const QString &localFolderId) override;
    QList<EasEmailItem> movedEmails() override;
    QStringList deletedEmails(const QString &localFolderId) override;
    bool purgeDeletedEmails(const QString &localFolderId, const QStringList &serverIds) override;
    QList<EasFolderItem> addedFolders() override;
    bool purgeAddedFolders() override;
    QStringList deletedFolders() override;
    bool purgeDeletedFolders() override;
    bool deleteEmailsByLocalIds(const QList<unsigned long long> &localIds) override;
    EasEmailItem queryMessage(const QString &localMessageId) override;
    EasEmailItem smartQueryMessage(const QString &localMessageId) override;
    OutgoingMime outgoingMime(const QString &localMessageId, bool smart) override;
    QString outgoingMessageId(const QString &localMessageId) override;
    bool isDiscarded(const QString &localMessageId) const override;
    bool holdsMessage(unsigned long long localMessageId, MessageKind kind, const QString &mark) const override;
    QList<unsigned long long> foreignMessages(const QList<unsigned long long> &localMessageIds) const override;
    bool hasLeftOutbox(const QString &localMessageId) const override;
    bool setAsideUnconfirmedSend(const QString &localMessageId) override;
    bool isReply(const QString &localMessageId) const override;
    bool isForward(const QString &localMessageId) const override;
    bool initialized() const override;
    bool updateMovedEmails(const QList<EasEmailItem> &emails) override;
    bool undoRefusedMoves(const QList<EasEmailItem> &emails) override;
    QString mailIdentity(const QString &localMessageId) const override;
    QString mailIdentity(const EasEmailItem &serverMail) const override;
    bool addDeletion(const QString &localFolderId, const QString &serverId) override;
    bool updateBodyPart(unsigned long long localMessageId, const EasBodyContainer &body) override;
    bool updateMessagePart(unsigned long long localMessageId, const QString &location, const QString &contentType,
                           const QByteArray &data, const QString &subtype) override;
    bool updateMessagePartFromFile(unsigned long long localMessageId, const QString &location,
                                   const QString &contentType, const QString &fileName,
                                   const QString &subtype) override;
    bool updateCalendarResponsePart(unsigned long long replyMessageId, unsigned long long invitationMessageId,
                                    EasItemsCommon::UserResponseType response, qint64 instanceId,
                                    QString *organizer) override;
    QString invitationText(unsigned long long invitationMessageId) override;
    bool updateCalendarResponsePart(unsigned long long replyMessageId, const QString &iCalendar,
                                    const QString &folderServerId, EasItemsCommon::UserResponseType response,
                                    qint64 instanceId, QString *organizer) override;
    QStringList queryAttachmentsLocations(unsigned long long localMessageId, bool includeAvailable) override;
    bool isAttachmentDownloaded(unsigned long long localMessageId, const QString &location) override;
    int isAttachmentPart(unsigned long long localMessageId, const QString &location) override;
    QString fileReferenceFromLocation(unsigned long long localMessageId, const QString &location) override;
    QString serverUidFromMessageId(unsigned long long localMessageId) override;
    int estimatedDataSizeFromLocation(unsigned long long localMessageId, const QString &location) override;
    void cleanUpFolder(const EasFolderItem &folder, QStringList *kept = nullptr,
                       const QSet<QString> *listed = nullptr) override;
    QStringList serverIdsReceivedBefore(const QString &localFolderId, const QDateTime &time) const override;
    QList<EasFolderItem> foldersToSynchronize() override;

    // Removes the folders and messages of these accounts (wipe, reset).
    static bool cleanUpAccounts(const QList<unsigned long long> &accountIds);
    // The messaging framework removes a deleted account's mail itself.
    static bool cleanUpDeletedAccounts(const QList<unsigned long long> &accountIds);

    // The Bcc header lines of the message, folded lines included; "" without.
    static QByteArray getBccHeader(const QMailMessage &message);

protected slots:
    void onFoldersAdded(const QMailFolderIdList &ids);
    void onFoldersRemoved(const QMailFolderIdList &ids);

protected:
    void initializeStorage();
    void handleUnsavedFolders();
    void updateUserCreatedFoldersStatus();

    // Folders.
    bool addFolderItems(QList<EasFolderItem> &items, const QMap<QString, QString> &serverToLocal);
    bool updateFolderItems(const QList<EasFolderItem> &items, const QMap<QString, QString> &serverToLocal);
    bool deleteFolderItems(const QStringList &serverIds, const QMap<QString, QString> &serverToLocal);
    bool deleteFolderItems(const QList<QMailFolderId> &ids);
    // Of folders about to go, the named ones with the folders under them:
    // sets going to the server's named ones and the server's folders the
    // engine database no longer maps, saves what else is in the subtree and
    // removes the other mails of the folders going, each only as it was
    // read; false when a save failed.
    bool keepPhoneOnlyContent(const QList<QMailFolderId> &subtree, const QSet<QMailFolderId> &named,
                              QList<QMailFolderId> *going);
    // The record of what the server last held of the account's mails.
    MailServerRecord serverRecord() const;
    void rollBackAddedFolderItems(QList<EasFolderItem> &items);
    QMailFolder *mailFolderFromFolderItem(const EasFolderItem &item) const;
    QHash<QString, QMailFolderId> heldFolders(const QMap<QString, QString> &serverToLocal) const;
    void setChangesToFolder(QMailFolder *folder, const EasFolderItem &item,
                            const QMap<QString, QString> &serverToLocal) const;
    EasFolderItem folderItemFromFolderId(const QMailFolderId &id) const;
    // The server id a folder made from the server's hierarchy carries; ""
    // for the phone's folders.
    static QString folderServerId(const QMailFolder &folder);
    // Makes the account's standard folders the server's folders of their
    // kinds, passing over those about to go: of several the one of the
    // least server id; of none a folder of the phone's own, at the top,
    // which hands its mails to the server's folder once one comes. False
    // when the store refused a write.
    bool settleStandardFolders(const QSet<QMailFolderId> &going);

    // What a batch does to a message it read.
    enum class Decision { Leave, Write, Remove };
    // Reads each message afresh, lets decide say what becomes of it (given
    // its index in ids), and writes or removes it only while no other
    // process wrote it since the read; one written meanwhile is read and
    // decided again, and one whose id another mail took meanwhile is left
    // alone. Given serverIds, a message is decided only while it is this
    // account's mail of one of its index's server ids (any server id when
    // none are listed): the store gives a removed mail's id to the next it
    // adds. written gets the indexes written or removed. False when the
    // store fails or other writes keep coming.
    template<class Message>
    bool decideAndWrite(const QList<QMailMessageId> &ids, const std::function<Decision(int, Message &)> &decide,
                        const QList<QStringList> &serverIds = {}, QList<int> *written = nullptr);

    // Messages from the server.
    bool addEmailItems(QList<EasEmailItem> &items);
    bool updateEmailItems(QList<EasEmailItem> &items, const QMap<QString, QString> &serverToLocal);
    bool deleteEmailItems(const QList<QMailMessageId> &ids);
    // Removes the stored mails of these server ids, each still that mail.
    bool deleteServerMails(const QStringList &serverIds, const QMap<QString, QString> &serverToLocal);
    // Mails the server dropped, kept for a send that has gone since, go.
    void dropMailsKeptPastTheirSend();
    void rollBackAddedEmailItems(QList<EasEmailItem> &items);
    QMailMessage *mailMessageFromEmailItem(const EasEmailItem &item) const;
    // The messages of the items with these status flags; false, and none,
    // when one cannot be made.
    bool messagesFromEmailItems(const QList<EasEmailItem> &items, quint64 status,
                                QList<QMailMessage *> *messages) const;
    void setMessageBody(QMailMessage &message, const EasBodyContainer &body, bool takePreview) const;
    // The item's attachments as placeholders, each over the part the
    // message holds of it; byName matches parts a MIME body brought too.
    unsigned int setAttachmentsToMailMessage(QMailMessage *message, const EasEmailItem &item,
                                             bool byName = true) const;
    void setChangesToEmailMessage(QMailMessage &message, const EasEmailItem &item) const;

    // Messages read back. From the metadata alone, without the body's text
    // and the attachments, for a change of state or folder.
    EasEmailItem mailItemFromMetaData(const QMailMessageMetaData &message, const QMap<QString, QString> &localToServer,
                                      bool markReadChanged) const;
    EasEmailItem mailItemFromEmailMessageId(const QMailMessageId &id, const QMap<QString, QString> &localToServer,
                                            bool markReadChanged, bool smart) const;
    // The message as a send writes it: for a smart send without the part
    // that holds the answered message, when it has one.
    QMailMessage messageToSend(const QMailMessage &message, bool smart, bool &smartMime) const;
    bool mergeICalIntoResponsePart(unsigned long long replyMessageId, const QString &iCalendar,
                                   const QString &folderServerId, EasItemsCommon::UserResponseType response,
                                   qint64 instanceId, QString *organizer);

private:
    static QList<QMailAccountId> mailAccountsOf(unsigned long long accountId);
    // The messages that may hold one kind of local change: every message of
    // the account until the first query of that kind, then those added or
    // updated since (the store announces them) and those that held the
    // change at the last query. A sync's rounds so read what changed, not
    // the whole account each time.
    struct ChangeCandidates {
        bool known = false;
        QSet<quint64> ids;
    };
    // The account's messages that match change, read from the candidates.
    QMailMessageIdList queryLocalChanges(ChangeCandidates &candidates, const QMailMessageKey &change);
    void onMessagesTouched(const QMailMessageIdList &ids);
    // Tells of the folders whose mail now differs from what the server has.
    void onMessagesUpdated(const QMailMessageIdList &ids);
    void onRemovalRecordsAdded(const QMailAccountIdList &ids);
    // Adds a removal record that the sync writing it sends up itself: its
    // notice is no news.
    bool addOwnRemovalRecord(const QMailMessageRemovalRecord &record);

    quint64 accountId() const;
    // The invitation part of a meeting mail, and the mail made
    // multipart/alternative around it; false without a calendar store.
    bool addInvitationPart(QMailMessage &message, const EasEmailItem &item) const;
    void setCustomFields(QMailMessage &message, const EasEmailItem &item) const;
    void setFolderFlags(QMailMessage &message) const;
    // What the message of a mapping's local id is. The store gives a removed
    // message's id to a message it adds later, so a mapping kept for a
    // removal may name another mail by it.
    enum class MappedMail { Stored, Gone, Other };
    MappedMail mappedMail(const QString &localId, const QString &serverId) const;
    // Whether the message is this account's mail of one of these server
    // ids, or of any server id when none are given.
    bool isMailOf(const QMailMessageMetaData &message, const QStringList &serverIds) const;
    // The local folder whose collection the server holds a removed mail in.
    QString removedMailFolder(const QMailMessageRemovalRecord &record,
                              const QMap<QString, QString> &serverToLocalFolders) const;
    EasEmailItem queryMessage(const QString &localMessageId, bool smart);
    // The part at this location, or null with the message logged.
    // The part's body made by makeBody for its type, and its size.
    bool setMessagePart(unsigned long long localMessageId, const QString &location, const QString &contentType,
                        const QString &subtype, qint64 size,
                        const std::function<QMailMessageBody(const QMailMessageContentType &)> &makeBody);
    static void setPartBody(QMailMessage &message, const QString &location, const QString &contentType,
                            const QString &subtype, qint64 size,
                            const std::function<QMailMessageBody(const QMailMessageContentType &)> &makeBody);
    static const QMailMessagePart *findPart(const QMailMessage &message, const QString &location,
                                            const char *missing);

    QMailStore *mMailStore = nullptr;
    QMailAccountId mMailAccountId;
    QList<QMailFolderId> mAddedFolderIds;
    QSet<QMailFolderId> mOwnAddedFolderIds;
    QStringList mDeletedFolderServerIds;
    // Set while this store adds folders: a notice that arrives meanwhile may
    // be for one of them, and is judged when the adds are done.
    bool mAddingFolders = false;
    bool mNoticeDuringAdd = false;
    // While a reply's folders come in steps (beginFolderSteps()): the
    // caller's folder ids, and the held folders once read.
    const QMap<QString, QString> *mStepFolderIds = nullptr;
    QHash<QString, QMailFolderId> mStepHeld;
    bool mStepHeldRead = false;
    bool mStepSettled = false;
    // The statuses of the folders one batch of messages goes to, read once
    // for the batch.
    mutable QHash<quint64, quint64> mBatchFolderStatus;
    ChangeCandidates mReadChanges;
    ChangeCandidates mMoves;
    // Messages this store marked as sent up, until the store announces the
    // write: a sync's own mark is no news.
    QSet<quint64> mOwnReadMarks;
    // Removal records this store wrote, by local folder and server id, while
    // the store holds them.
    QSet<QPair<quint64, QString>> mOwnRemovals;
};

#endif // MAILSTORAGEIMPL_H

#ifndef MAILSTORAGE_H
#define MAILSTORAGE_H

#include "easbodycontainer.h"
#include "easemailitem.h"
#include "easfolderitem.h"
#include "easitemscommon.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class EasAccount;

// The account's mail in the platform's messaging store: its mail folders, the
// server's mails both ways, and the user's local reads, moves and deletions.
// Messages are also named by the messaging store's numeric id. Lists passed by
// non-const reference are in-out: the store writes back the local ids it
// assigned.
class MailStorage : public QObject
{
    Q_OBJECT
public:
    explicit MailStorage(EasAccount *account, QObject *parent = nullptr) : QObject(parent), mAccount(account) {}
    ~MailStorage() override = default;

    // Not owned.
    EasAccount *account() const { return mAccount; }

    // Adds, updates and removes the folders of mail folders; folders of other
    // kinds are passed over.
    virtual bool updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                               const QStringList &deleted) = 0;
    // A reply's folders stored over several updateFolders() calls: until
    // endFolderSteps() the store takes the folders' local ids from
    // folderIds, the server ids to local ids the caller keeps as the engine
    // database holds them, and reads the folders it holds itself once,
    // keeping them by what it writes. The account's requests run one at a
    // time: no other folder change comes between the calls.
    virtual void beginFolderSteps(const QMap<QString, QString> *folderIds) { Q_UNUSED(folderIds) }
    virtual void endFolderSteps(const QMap<QString, QString> *folderIds) { Q_UNUSED(folderIds) }
    // Stores the server's added, changed and deleted mails, those of one
    // collection when it is given: a server may number each folder's mails on
    // its own, so a server id alone names no mail. A changed item found by
    // its server id gets the local id of the message it changed.
    virtual bool updateEmails(QList<EasEmailItem> &added, QList<EasEmailItem> &changed,
                              const QStringList &deleted, const QString &collectionId = QString()) = 0;
    // Stores mailbox search results as temporary messages.
    virtual bool addSearchResults(QList<EasEmailItem> &found, QList<unsigned long long> &localIds) = 0;
    // These uploaded read-state changes reached the server.
    virtual bool successfullyUpdatedEmails(QList<EasEmailItem> &emails) = 0;
    virtual QList<EasEmailItem> addedEmails(const QString &localFolderId) = 0;
    // Mails of the folder (local id) whose read state changed locally.
    virtual QList<EasEmailItem> updatedEmails(const QString &localFolderId) = 0;
    // Mails of the account moved locally between folders.
    virtual QList<EasEmailItem> movedEmails() = 0;
    // Server ids of the folder's mails deleted locally.
    virtual QStringList deletedEmails(const QString &localFolderId) = 0;
    // Forgets these local deletions of the folder (local id): the server has them.
    virtual bool purgeDeletedEmails(const QString &localFolderId, const QStringList &serverIds) = 0;
    // Folders others added to or removed from the messaging store.
    virtual QList<EasFolderItem> addedFolders() = 0;
    virtual bool purgeAddedFolders() = 0;
    virtual QStringList deletedFolders() = 0;
    virtual bool purgeDeletedFolders() = 0;
    virtual bool deleteEmailsByLocalIds(const QList<unsigned long long> &localIds) = 0;
    // The message of this local id (decimal text) as an item whose body Data
    // holds its whole MIME text; an empty item for an id that names none.
    virtual EasEmailItem queryMessage(const QString &localMessageId) = 0;
    // The same for a smart reply or forward, without the MIME text (the send
    // reads it through outgoingMime): whether it goes as one, its source.
    virtual EasEmailItem smartQueryMessage(const QString &localMessageId) = 0;
    // An outgoing message as a send posts it, read from the store at once.
    struct OutgoingMime
    {
        // The MIME text byte for byte as the store writes it for sending,
        // the Bcc header carried in front; empty for an id that names none.
        // A text with large attachments is written to file instead, and
        // mime holds its head alone, through the empty line that ends it.
        QByteArray mime;
        // The whole text from its start, when it went to a file.
        QSharedPointer<QIODevice> file;
        // The answered message is left out, for the server to add.
        bool smart = false;
        // The addresses the text goes to, read from the text: every To, Cc
        // and Bcc field of its head.
        QStringList recipients;
        // Attachments the text would carry without their content, never
        // downloaded: such a text must not go.
        int missingAttachments = 0;
    };
    // With smart, as smartQueryMessage leaves out the answered message.
    virtual OutgoingMime outgoingMime(const QString &localMessageId, bool smart) = 0;
    // The Message-ID of an outgoing message, which it is given first when it
    // has none: the server's copy in Sent Items is found by it. Empty when
    // the message is not there or cannot be changed.
    virtual QString outgoingMessageId(const QString &localMessageId) = 0;
    // The message is gone from the store, or lies in its Trash.
    virtual bool isDiscarded(const QString &localMessageId) const = 0;
    // What a message named by a caller must be, beyond the account's own.
    enum MessageKind {
        AnyMessage,
        // A meeting answer's mail: written on the device, not sent, and
        // marked for the answer to the meeting (MESSAGE_MEETING_ANSWER_FIELD
        // holds the mark given).
        MeetingAnswerMessage,
        // Waiting to be sent: in the account's Outbox, as the message
        // server hands it over; carrying the Message-ID given, when one is.
        OutboxMessage,
    };
    // Whether the message of this local id belongs to the account and is of
    // the kind; false for an id that names no message. Apps name messages
    // of a store every app shares: the requests take only the account's.
    // The mark tells the mail meant from another of its kind (see
    // MessageKind): the user may change a mail while its send waits, and the
    // store gives a freed local id to the next message.
    virtual bool holdsMessage(unsigned long long localMessageId, MessageKind kind, const QString &mark) const = 0;
    // Of these local ids, those that name no message of the account (an
    // AnyMessage check of each), in their order, from one look at the
    // store: a call may name many.
    virtual QList<unsigned long long> foreignMessages(const QList<unsigned long long> &localMessageIds) const = 0;
    // The message waits no longer in the Outbox: discarded, sent, or taken
    // out of it.
    virtual bool hasLeftOutbox(const QString &localMessageId) const = 0;
    // Takes an outgoing message whose send may have gone out of the Outbox,
    // back among the drafts and marked so: it goes again only when the user
    // sends it. False when the store refused.
    virtual bool setAsideUnconfirmedSend(const QString &localMessageId) = 0;
    virtual bool isReply(const QString &localMessageId) const = 0;
    virtual bool isForward(const QString &localMessageId) const = 0;
    // Bound to the account's messaging-framework account.
    virtual bool initialized() const = 0;
    // Moves messages after a move on the server, with their new server ids.
    // A message the user moved on meanwhile keeps that move, now from the
    // folder the server moved it to.
    virtual bool updateMovedEmails(const QList<EasEmailItem> &emails) = 0;
    // Undoes the local moves the server refused for want of their mail in the
    // source folder (server id and source folder of each).
    virtual bool undoRefusedMoves(const QList<EasEmailItem> &emails) = 0;
    // What tells a mail apart in a folder's listing once a move gave it a
    // new server id: its subject, sender and time of arrival, which a move
    // keeps. Empty for a message not there, or one without any of them.
    virtual QString mailIdentity(const QString &localMessageId) const
    {
        Q_UNUSED(localMessageId)
        return QString();
    }
    virtual QString mailIdentity(const EasEmailItem &serverMail) const
    {
        Q_UNUSED(serverMail)
        return QString();
    }
    // Has the server's mail of this id in the folder (local id) removed on
    // the server at the next synchronisation, as a deletion on the device.
    virtual bool addDeletion(const QString &localFolderId, const QString &serverId)
    {
        Q_UNUSED(localFolderId)
        Q_UNUSED(serverId)
        return false;
    }
    virtual bool updateBodyPart(unsigned long long localMessageId, const EasBodyContainer &body) = 0;
    // Puts downloaded data into the part at this location.
    virtual bool updateMessagePart(unsigned long long localMessageId, const QString &location,
                                   const QString &contentType, const QByteArray &data,
                                   const QString &subtype) = 0;
    // The same with the content of a downloaded file, which stays where it
    // is; a store that cannot take a file reads it.
    virtual bool updateMessagePartFromFile(unsigned long long localMessageId, const QString &location,
                                           const QString &contentType, const QString &fileName,
                                           const QString &subtype)
    {
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly)
                && updateMessagePart(localMessageId, location, contentType, file.readAll(), subtype);
    }
    // The meeting-response part of a reply, from the invitation it answers or
    // from given iCalendar text, when one can be made: to the occurrence
    // that starts at instanceId (seconds since the epoch), or to the whole
    // meeting for 0. The reply is addressed to the meeting's organizer alone,
    // whose address organizer, when given, receives. False, the reply
    // unchanged, when the meeting names no organizer.
    virtual bool updateCalendarResponsePart(unsigned long long replyMessageId,
                                            unsigned long long invitationMessageId,
                                            EasItemsCommon::UserResponseType response, qint64 instanceId,
                                            QString *organizer) = 0;
    // A meeting text of a stored event: what it leaves out is read from the
    // copy in the calendar of folderServerId.
    virtual bool updateCalendarResponsePart(unsigned long long replyMessageId, const QString &iCalendar,
                                            const QString &folderServerId, EasItemsCommon::UserResponseType response,
                                            qint64 instanceId, QString *organizer) = 0;
    // The iCalendar text of the meeting an invitation mail names; empty when
    // it holds none.
    virtual QString invitationText(unsigned long long invitationMessageId) = 0;
    virtual QStringList queryAttachmentsLocations(unsigned long long localMessageId, bool includeAvailable) = 0;
    virtual bool isAttachmentDownloaded(unsigned long long localMessageId, const QString &location) = 0;
    // 1 an attachment, 0 not one, -1 no such message or part.
    virtual int isAttachmentPart(unsigned long long localMessageId, const QString &location) = 0;
    virtual QString fileReferenceFromLocation(unsigned long long localMessageId, const QString &location) = 0;
    // The location of the attachment that holds the file reference now: the
    // one given while it still does, else the one the server's new list of
    // parts put it at; empty when no part holds it.
    QString locationOfFileReference(unsigned long long localMessageId, const QString &location,
                                    const QString &fileReference)
    {
        if (fileReference.isEmpty() || fileReferenceFromLocation(localMessageId, location) == fileReference)
            return fileReference.isEmpty() ? QString() : location;
        for (const QString &other : queryAttachmentsLocations(localMessageId, true)) {
            if (fileReferenceFromLocation(localMessageId, other) == fileReference)
                return other;
        }
        return QString();
    }
    // The server's id of the message; empty for an unknown message.
    virtual QString serverUidFromMessageId(unsigned long long localMessageId) = 0;
    // -1 when there is no such part.
    virtual int estimatedDataSizeFromLocation(unsigned long long localMessageId, const QString &location) = 0;
    // Removes the server's messages of a mail folder; a message without a
    // server id stays whatever is asked. With kept, the mails read or
    // unread on the device and those moved into the folder on the device
    // stay, and the server ids of the folder's mails read, removed or moved
    // away on the device are listed there: those changes go up after the
    // folder is taken again. Without listed, the mails whose content the
    // device holds stay too and are listed there, for the listing to find
    // them. With listed, only the server's mails of other server ids go.
    virtual void cleanUpFolder(const EasFolderItem &folder, QStringList *kept = nullptr,
                               const QSet<QString> *listed = nullptr) = 0;
    // The server ids of the folder's mails that arrived before the time: a
    // listing cut by time leaves them out.
    virtual QStringList serverIdsReceivedBefore(const QString &localFolderId, const QDateTime &time) const = 0;
    // The account's mail folders chosen for synchronisation.
    virtual QList<EasFolderItem> foldersToSynchronize() = 0;

signals:
    // A folder of the account was added or removed by someone else.
    void changesAvailable();
    // Mail of these local folders was read, moved or removed on the device,
    // and the server has yet to hear of it.
    void messagesChanged(const QStringList &localFolderIds);

private:
    EasAccount *mAccount;
};

#endif // MAILSTORAGE_H

/*
 * Defines how work for an account's mail reaches its service and how results come back. Work comes
 * in through virtual slots, declared first without an action id and then, for some of the
 * operations, again with one. Results go out through signals, of which only the search matches and
 * the remaining count have a form that names the action. A service derives its own class,
 * overrides the slots it supports and passes itself to the protected constructor.
 */
#ifndef QMAILMESSAGESOURCE_H
#define QMAILMESSAGESOURCE_H

#include "qmailmessagekey.h"
#include "qmailmessagepartcontainer.h"
#include "qmailmessagesortkey.h"
#include "qmailretrievalaction.h"
#include "qmailstore.h"

#include <QObject>
#include <QPair>
#include <QVariant>

class QMailMessageService;

// What an account's service does for retrievals, folder and message changes
// on the server, searches and protocol requests. Each operation returns
// false when it refuses the action (then it emits nothing, and the server
// ends the action failed) and otherwise ends it later through the service's
// actionCompleted. The forms with an action id call the forms without.
class QMailMessageSource : public QObject
{
    Q_OBJECT
public:
    ~QMailMessageSource() override;

    // How the server removes messages the client deletes before it calls
    // deleteMessages.
    virtual QMailStore::MessageRemovalOption messageRemovalOption() const;

public slots:
    // The result is seen only by a direct call: over a queued connection Qt drops a slot's return
    // value, and the refusal with it.
    virtual bool retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending);
    virtual bool retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                                     const QMailMessageSortKey &sort);
    // Many folders share one minimum and one sort key, so these cannot differ between the folders
    // of a single call.
    virtual bool retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds,
                                      uint minimum, const QMailMessageSortKey &sort);
    virtual bool retrieveNewMessages(const QMailAccountId &accountId, const QMailFolderIdList &folderIds);
    virtual bool retrieveMessages(const QMailMessageIdList &messageIds,
                                  QMailRetrievalAction::RetrievalSpecification spec);
    virtual bool retrieveMessagePart(const QMailMessagePartContainer::Location &partLocation);
    virtual bool retrieveMessageRange(const QMailMessageId &messageId, uint minimum);
    virtual bool retrieveMessagePartRange(const QMailMessagePartContainer::Location &partLocation, uint minimum);
    virtual bool retrieveAll(const QMailAccountId &accountId);
    virtual bool exportUpdates(const QMailAccountId &accountId);
    virtual bool synchronize(const QMailAccountId &accountId);
    virtual bool deleteMessages(const QMailMessageIdList &ids);
    virtual bool copyMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId);
    virtual bool moveMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId);
    // Two masks let one call turn some flags on and others off.
    virtual bool flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask);
    virtual bool createFolder(const QString &name, const QMailAccountId &accountId, const QMailFolderId &parentId);
    virtual bool createStandardFolders(const QMailAccountId &accountId);
    virtual bool deleteFolder(const QMailFolderId &folderId);
    virtual bool renameFolder(const QMailFolderId &folderId, const QString &name);
    // Both ids have the same type, so the compiler does not notice a swap: the folder to move
    // comes first, its new parent second.
    virtual bool moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId);
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                                const QMailMessageSortKey &sort);
    // Takes no limit, and is overridden apart from the form above: a service that overrides only
    // one of them still refuses the other.
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                                const QMailMessageSortKey &sort);
    virtual bool countMessages(const QMailMessageKey &filter, const QString &bodyText);
    // Takes no argument, so the call itself cannot say which search is meant.
    virtual bool cancelSearch();
    virtual bool prepareMessages(const QList<QPair<QMailMessagePartContainer::Location,
                                                   QMailMessagePartContainer::Location>> &ids);
    virtual bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data);

    // From here on operations are repeated with an action id. A subclass that overrides one form
    // hides the others of that name from calls through its own type, unless a using declaration
    // brings them back. Calls through QMailMessageSource find them all.
    virtual bool retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending,
                                    quint64 action);
    virtual bool retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                                     const QMailMessageSortKey &sort, quint64 action);
    virtual bool retrieveMessages(const QMailMessageIdList &messageIds,
                                  QMailRetrievalAction::RetrievalSpecification spec, quint64 action);
    virtual bool retrieveMessagePart(const QMailMessagePartContainer::Location &partLocation, quint64 action);
    virtual bool retrieveAll(const QMailAccountId &accountId, quint64 action);
    virtual bool exportUpdates(const QMailAccountId &accountId, quint64 action);
    virtual bool synchronize(const QMailAccountId &accountId, quint64 action);
    virtual bool deleteMessages(const QMailMessageIdList &ids, quint64 action);
    virtual bool createFolder(const QString &name, const QMailAccountId &accountId, const QMailFolderId &parentId,
                              quint64 action);
    virtual bool deleteFolder(const QMailFolderId &folderId, quint64 action);
    virtual bool renameFolder(const QMailFolderId &folderId, const QString &name, quint64 action);
    virtual bool moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId, quint64 action);
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                                const QMailMessageSortKey &sort, quint64 action);
    // Not to be confused with the other four-argument form: the number here comes last and is an
    // action id, while there it comes third and is the limit.
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                                const QMailMessageSortKey &sort, quint64 action);
    virtual bool countMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 action);
    virtual bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data,
                                 quint64 action);

signals:
    // Carries no ids, so a receiver learns that there is new mail but not which messages it is.
    void newMessagesAvailable();
    void messagesDeleted(const QMailMessageIdList &ids);
    void messagesCopied(const QMailMessageIdList &ids);
    void messagesMoved(const QMailMessageIdList &ids);
    void messagesFlagged(const QMailMessageIdList &ids);
    void messagesPrepared(const QMailMessageIdList &ids);
    // This signal and remainingMessagesCount are overloaded, so a connect by function pointer has
    // to name the form, for example with qOverload. A receiver of one form does not hear the
    // other.
    void matchingMessageIds(const QMailMessageIdList &ids);
    void matchingMessageIds(const QMailMessageIdList &ids, quint64 action);
    void remainingMessagesCount(uint count);
    void remainingMessagesCount(uint count, quint64 action);
    // Neither this nor protocolResponse carries an action id, so a receiver cannot tell from the
    // signal alone which request is answered.
    void messagesCount(uint count);
    void protocolResponse(const QString &response, const QVariant &data);

protected:
    // Protected, so that a source is made only as the base of a service's own class.
    explicit QMailMessageSource(QMailMessageService *service);
};

#endif // QMAILMESSAGESOURCE_H

/*
 * Declares the message source the framework calls for incoming mail and folder work, overriding
 * the forms without an action id. The bool a request returns tells whether it was taken, and
 * actionCompleted tells how it ended. The two-argument search is the common path of the overridden
 * searches and the count.
 */
#ifndef ACTIVESYNCSERVICESOURCE_H
#define ACTIVESYNCSERVICESOURCE_H

#include <qmailmessagesource.h>

class ActiveSyncClient;
class QMailMessageService;

// Turns each retrieval, synchronisation, search, folder action and protocol
// request of the account into one daemon request of the client, or ends it
// at once where the daemon has nothing to do.
class ActiveSyncServiceSource : public QMailMessageSource
{
    Q_OBJECT
public:
    // The service goes to the framework's base class. The client must not be null, as the account
    // checks dereference it without a test.
    ActiveSyncServiceSource(QMailMessageService *service, ActiveSyncClient *client);

    // Deletions reach the server through the store's removal records.
    QMailStore::MessageRemovalOption messageRemovalOption() const override;

    // No override and no slot: the limit is used as given, while the forms below bring it to at
    // most 99 first.
    bool searchMessages(const QString &bodyText, qulonglong limit);

    // The forms with an action id stay the framework's.
    using QMailMessageSource::countMessages;
    using QMailMessageSource::createFolder;
    using QMailMessageSource::deleteFolder;
    using QMailMessageSource::deleteMessages;
    using QMailMessageSource::exportUpdates;
    using QMailMessageSource::moveFolder;
    using QMailMessageSource::protocolRequest;
    using QMailMessageSource::renameFolder;
    using QMailMessageSource::retrieveAll;
    using QMailMessageSource::retrieveFolderList;
    using QMailMessageSource::retrieveMessageList;
    using QMailMessageSource::retrieveMessagePart;
    using QMailMessageSource::retrieveMessages;
    using QMailMessageSource::searchMessages;
    using QMailMessageSource::synchronize;

public slots:
    // folderId and descending have no effect: the account's folders are synchronised as a whole.
    bool retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending) override;
    // minimum and sort have no effect; only the folder is passed on.
    bool retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                             const QMailMessageSortKey &sort) override;
    bool retrieveMessages(const QMailMessageIdList &messageIds,
                          QMailRetrievalAction::RetrievalSpecification spec) override;
    bool retrieveMessagePart(const QMailMessagePartContainer::Location &partLocation) override;
    bool retrieveAll(const QMailAccountId &accountId) override;
    bool exportUpdates(const QMailAccountId &accountId) override;
    bool synchronize(const QMailAccountId &accountId) override;
    // ids has no effect: the store's removal records decide what is deleted.
    bool deleteMessages(const QMailMessageIdList &ids) override;
    bool createFolder(const QString &name, const QMailAccountId &accountId, const QMailFolderId &parentId) override;
    bool renameFolder(const QMailFolderId &folderId, const QString &name) override;
    bool deleteFolder(const QMailFolderId &folderId) override;
    bool moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId) override;
    // filter and sort have no effect; the text and the limit make up the search.
    bool searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                        const QMailMessageSortKey &sort) override;
    bool searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                        const QMailMessageSortKey &sort) override;
    bool countMessages(const QMailMessageKey &filter, const QString &bodyText) override;
    bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data) override;

signals:
    void actionCompleted(bool success);
    void actionCompleted(bool success, qulonglong action);

private slots:
    void onSearchMessagesCompleted(uint remainingCount, const QList<qulonglong> &matchingIds);

private:
    // Choose this one when a request names an account, hasValidClient when it does not.
    bool isValidAccount(const QMailAccountId &accountId) const;
    bool hasValidClient() const;

    // Not owned: the client must outlive the requests made here.
    ActiveSyncClient *mClient;
};

#endif // ACTIVESYNCSERVICESOURCE_H

/*
 * Declares the client's side of retrieval: each slot starts an action and returns without waiting,
 * and the outcome arrives through the signals of the base class. Starting a second retrieval on
 * the same object gives up following the first. The RetrievalSpecification values travel as
 * integers, so client and server must agree on them.
 */
#ifndef QMAILRETRIEVALACTION_H
#define QMAILRETRIEVALACTION_H

#include "qmailmessagepartcontainer.h"
#include "qmailserviceaction.h"

// Brings folders and messages from an account's server into the store.
class QMailRetrievalAction : public QMailServiceAction
{
    Q_OBJECT
public:
    // How much of a message to retrieve.
    enum RetrievalSpecification { Flags = 0, MetaData = 1, Content = 2, Auto = 3 };

    explicit QMailRetrievalAction(QObject *parent = nullptr);

public slots:
    void retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending = true);
    void retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum = 0);
    void retrieveMessages(const QMailMessageIdList &messageIds, RetrievalSpecification spec = MetaData);
    void retrieveMessagePart(const QMailMessagePartContainer::Location &partLocation);
    void retrieveAll(const QMailAccountId &accountId);
    void exportUpdates(const QMailAccountId &accountId);
    void synchronize(const QMailAccountId &accountId, uint minimum = 0);
};

#endif // QMAILRETRIEVALACTION_H

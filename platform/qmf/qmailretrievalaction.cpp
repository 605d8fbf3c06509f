/*
 * Turns each retrieval request into a call of the server method with the same name, with arguments
 * of types that D-Bus can carry. The base class adds the action id, sends the call and follows its
 * outcome, so nothing here waits or returns a result.
 */
#include "qmailretrievalaction.h"

QMailRetrievalAction::QMailRetrievalAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

void QMailRetrievalAction::retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                                              bool descending)
{
    start(QStringLiteral("retrieveFolderList"),
          {number(accountId.toULongLong()), number(folderId.toULongLong()), descending});
}

void QMailRetrievalAction::retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                                               uint minimum)
{
    start(QStringLiteral("retrieveMessageList"),
          {number(accountId.toULongLong()), number(folderId.toULongLong()), minimum});
}

void QMailRetrievalAction::retrieveMessages(const QMailMessageIdList &messageIds, RetrievalSpecification spec)
{
    // Ids travel as plain 64-bit numbers; the base constructor registers this list type with
    // D-Bus, without which the call could not be marshalled. An empty list is still sent, with its
    // element type intact.
    QList<qulonglong> ids;
    for (const QMailMessageId &id : messageIds)
        ids.append(id.toULongLong());
    // The enumeration is not a D-Bus type, so its value is sent as an int: Content goes out as 2.
    start(QStringLiteral("retrieveMessages"), {QVariant::fromValue(ids), int(spec)});
}

void QMailRetrievalAction::retrieveMessagePart(const QMailMessagePartContainer::Location &partLocation)
{
    start(QStringLiteral("retrieveMessagePart"), {partLocation.toString(true)});
}

void QMailRetrievalAction::retrieveAll(const QMailAccountId &accountId)
{
    start(QStringLiteral("retrieveAll"), {number(accountId.toULongLong())});
}

void QMailRetrievalAction::exportUpdates(const QMailAccountId &accountId)
{
    start(QStringLiteral("exportUpdates"), {number(accountId.toULongLong())});
}

void QMailRetrievalAction::synchronize(const QMailAccountId &accountId, uint minimum)
{
    start(QStringLiteral("synchronize"), {number(accountId.toULongLong()), minimum});
}

/*
 * Turns each folder or message operation into a call of start(), with the operation's name and its
 * arguments as a list of variants. Ids travel as plain numbers, and the order of the list follows
 * the parameters of the method. Nothing is returned here.
 */
#include "qmailstorageaction.h"

QMailStorageAction::QMailStorageAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

void QMailStorageAction::onlineCreateFolder(const QString &name, const QMailAccountId &accountId,
                                            const QMailFolderId &parentId)
{
    start(QStringLiteral("onlineCreateFolder"), {name, number(accountId.toULongLong()), number(parentId.toULongLong())});
}

void QMailStorageAction::onlineRenameFolder(const QMailFolderId &folderId, const QString &name)
{
    start(QStringLiteral("onlineRenameFolder"), {number(folderId.toULongLong()), name});
}

void QMailStorageAction::onlineDeleteFolder(const QMailFolderId &folderId)
{
    start(QStringLiteral("onlineDeleteFolder"), {number(folderId.toULongLong())});
}

void QMailStorageAction::onlineMoveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId)
{
    start(QStringLiteral("onlineMoveFolder"), {number(folderId.toULongLong()), number(newParentId.toULongLong())});
}

void QMailStorageAction::onlineDeleteMessages(const QMailMessageIdList &ids)
{
    QList<qulonglong> numbers;
    for (const QMailMessageId &id : ids)
        numbers.append(id.toULongLong());
    // The whole list is wrapped as one argument, whatever its length, so the argument count stays
    // at one.
    start(QStringLiteral("onlineDeleteMessages"), {QVariant::fromValue(numbers)});
}

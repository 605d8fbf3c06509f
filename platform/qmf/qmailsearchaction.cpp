/*
 * Starts searches and counts at the message server and passes on what it reports while they run.
 * Besides the signals the base class follows, it listens for matches and for the remaining count,
 * and lets through only those of its own current action.
 */
#include "qmailsearchaction.h"

QMailSearchAction::QMailSearchAction(QObject *parent)
    : QMailServiceAction(parent)
{
    // The slot's parameter types must fit the arguments of the D-Bus signal, the action id first,
    // or the signal is not delivered.
    listen(QStringLiteral("matchingMessageIds"), SLOT(onMatchingMessageIds(qulonglong, QList<qulonglong>)));
    listen(QStringLiteral("remainingMessagesCount"), SLOT(onRemainingMessagesCount(qulonglong, uint)));
}

void QMailSearchAction::searchMessages(const QMailAccountId &accountId, const QString &bodyText, quint64 limit)
{
    start(QStringLiteral("searchMessages"), {number(accountId.toULongLong()), bodyText, number(limit)});
}

void QMailSearchAction::searchMessages(const QMailAccountId &accountId, const QString &bodyText)
{
    // The search without a limit has a method name of its own at the server instead of a special
    // limit value.
    start(QStringLiteral("searchAllMessages"), {number(accountId.toULongLong()), bodyText});
}

void QMailSearchAction::countMessages(const QMailAccountId &accountId, const QString &bodyText)
{
    start(QStringLiteral("countMessages"), {number(accountId.toULongLong()), bodyText});
}

void QMailSearchAction::onMatchingMessageIds(qulonglong action, const QList<qulonglong> &ids)
{
    // Other actions' matches arrive here too, and late ones may follow the end of this action;
    // both are dropped.
    if (action != actionId() || !isRunning())
        return;
    QMailMessageIdList list;
    for (qulonglong id : ids)
        list.append(QMailMessageId(id));
    emit messageIdsMatched(list);
}

void QMailSearchAction::onRemainingMessagesCount(qulonglong action, uint count)
{
    if (action == actionId() && isRunning())
        emit remainingMessagesCount(count);
}

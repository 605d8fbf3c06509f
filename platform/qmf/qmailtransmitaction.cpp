/*
 * Starts the sending of an account's messages through the service action base and passes on which
 * of them went out or failed. Both notices carry an action id; one that belongs to another action,
 * or comes while this one is not running, is dropped.
 */
#include "qmailtransmitaction.h"

namespace {
QMailMessageIdList messageIds(const QList<qulonglong> &ids)
{
    QMailMessageIdList list;
    for (qulonglong id : ids)
        list.append(QMailMessageId(id));
    return list;
}
} // namespace

QMailTransmitAction::QMailTransmitAction(QObject *parent)
    : QMailServiceAction(parent)
{
    // SLOT() turns the signature into text, so it has to match the slot's declaration when either
    // is changed.
    listen(QStringLiteral("messagesTransmitted"), SLOT(onMessagesTransmitted(qulonglong, QList<qulonglong>)));
    listen(QStringLiteral("messagesFailedTransmission"),
           SLOT(onMessagesFailedTransmission(qulonglong, QList<qulonglong>, int)));
}

void QMailTransmitAction::transmitMessages(const QMailAccountId &accountId)
{
    start(QStringLiteral("transmitMessages"), {number(accountId.toULongLong())});
}

void QMailTransmitAction::onMessagesTransmitted(qulonglong action, const QList<qulonglong> &ids)
{
    if (action == actionId() && isRunning())
        emit messagesTransmitted(messageIds(ids));
}

void QMailTransmitAction::onMessagesFailedTransmission(qulonglong action, const QList<qulonglong> &ids, int code)
{
    if (action == actionId() && isRunning())
        emit messagesFailedTransmission(messageIds(ids), static_cast<QMailServiceAction::Status::ErrorCode>(code));
}

/*
 * Keeps a table of messages being sent, so that a later read can tell how each send stands.
 * recordSendInFlight() writes a row, markSendsFound() finds rows by message id and sets them to
 * Gone, sendsInFlight() reads an account's rows back, and clearSendInFlight() deletes by local id.
 * The three writers call startDataBaseTimer() first; the const reader does not. A failed query is
 * logged, and a writer then returns false.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase_p.h"

#include <QSqlQuery>

using namespace EasDatabaseSql;

bool EasDatabase::recordSendInFlight(quint64 accountId, const SendInFlight &send)
{
    startDataBaseTimer(idleInterval());
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    // The old row goes in the same transaction as the insert, so recording the same local id again
    // replaces its row instead of adding a second. commit() is reached only when both steps
    // succeeded.
    if (!transaction.isActive() || !clearSendInFlight(accountId, send.localId))
        return false;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("INSERT INTO %1 ( %2, %3, %4, %5, %6 ) VALUES ( ?, ?, ?, ?, ? )")
                      .arg(kSends, kAccountId, kLocalId, kMessageId, kSentAt, kFound));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(send.localId));
    query.addBindValue(textValue(send.messageId));
    query.addBindValue(send.sentAt);
    query.addBindValue(int(send.state));
    if (!query.exec()) {
        qCCritical(eas) << "can't record the send of message" << send.localId << "Error:" << errorOf(query);
        return false;
    }
    return transaction.commit();
}

bool EasDatabase::clearSendInFlight(quint64 accountId, const QString &localId)
{
    startDataBaseTimer(idleInterval());
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(kSends, kAccountId, kLocalId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(localId));
    if (!query.exec()) {
        qCCritical(eas) << "can't clear the send of message" << localId << "Error:" << errorOf(query);
        return false;
    }
    // Deleting nothing is a success too, which recordSendInFlight() relies on for a message's
    // first send.
    return true;
}

bool EasDatabase::markSendsFound(quint64 accountId, const QStringList &messageIds)
{
    startDataBaseTimer(idleInterval());
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    // An empty list just commits, and an id that matches no row is no error. The first failed
    // update returns before commit().
    for (const QString &messageId : messageIds) {
        QSqlQuery query(mDatabase);
        query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %4=?")
                          .arg(kSends, kFound, kAccountId, kMessageId));
        query.addBindValue(int(SendInFlight::Gone));
        query.addBindValue(idValue(accountId));
        query.addBindValue(textValue(messageId));
        if (!query.exec()) {
            qCCritical(eas) << "can't mark a send found. Error:" << errorOf(query);
            return false;
        }
    }
    return transaction.commit();
}

// The list is empty both when nothing is in flight and when the read failed; only the log tells
// these apart.
QList<EasDatabase::SendInFlight> EasDatabase::sendsInFlight(quint64 accountId) const
{
    QList<SendInFlight> sends;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5 WHERE %6=?")
                      .arg(kLocalId, kMessageId, kSentAt, kFound, kSends, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the sends in flight. Error:" << errorOf(query);
        return sends;
    }
    while (query.next()) {
        SendInFlight send;
        send.localId = usableText(query.value(0));
        send.messageId = usableText(query.value(1));
        send.sentAt = query.value(2).toLongLong();
        const int state = query.value(3).toInt();
        // Only the exact NoCopy number reads as NoCopy. Any other nonzero number reads as Gone,
        // and a null column, which toInt() turns into 0, as AwaitingCopy.
        send.state = state == SendInFlight::NoCopy ? SendInFlight::NoCopy
                : state != 0                       ? SendInFlight::Gone
                                                   : SendInFlight::AwaitingCopy;
        sends.append(send);
    }
    return sends;
}

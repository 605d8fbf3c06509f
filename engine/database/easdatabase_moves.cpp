/*
 * Keeps a table of mail moves in flight, one row per account, source folder and server id. A move
 * is recorded, may be flagged as deleted while it is pending, and leaves the table when it is
 * cleared or when either of its folders goes. The writers hand execBatch one value list per
 * placeholder, so the order of values must follow the order of the question marks. Texts are
 * written and looked up through textValue, so a null id matches the empty text it was stored as.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase_p.h"

#include <QSqlQuery>

using namespace EasDatabaseSql;

// Replaces rather than adds: the table has no unique key, so recording a move again without the
// delete would leave two rows for it. An empty list succeeds without touching the database.
bool EasDatabase::recordMovesInFlight(quint64 accountId, const QList<MoveInFlight> &moves)
{
    if (moves.isEmpty())
        return true;
    startDataBaseTimer(idleInterval());
    // Must name the same three columns as the DELETE. For account 7, mails "a" and "b" of folder
    // "f" become the lists {7, 7}, {"f", "f"} and {"a", "b"}.
    const auto keyOf = [accountId](const MoveInFlight &move) {
        return QVariantList{idValue(accountId), textValue(move.sourceFolderId), textValue(move.serverId)};
    };
    const auto rowOf = [accountId](const MoveInFlight &move) {
        return QVariantList{idValue(accountId),      textValue(move.sourceFolderId), textValue(move.destinationFolderId),
                            textValue(move.serverId), textValue(move.localId),        textValue(move.identity),
                            move.deleted ? 1 : 0};
    };
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    // The chain stops at the first failure, so the commit is reached only when both the delete and
    // the insert succeeded.
    return transaction.isActive()
            && execBatch(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=? AND %4=?")
                                 .arg(kMoves, kAccountId, kCollectionId, kServerId),
                         columnsOf(moves, keyOf), "can't replace the moves in flight of account", accountId)
            && execBatch(QStringLiteral("INSERT INTO %1 ( %2, %3, %4, %5, %6, %7, %8 ) VALUES ( ?, ?, ?, ?, ?, ?, ? )")
                                 .arg(kMoves, kAccountId, kCollectionId, kDestinationId, kServerId, kLocalId, kContent,
                                      kDeleted),
                         columnsOf(moves, rowOf), "can't record the moves in flight of account", accountId)
            && transaction.commit();
}

bool EasDatabase::clearMoveInFlight(quint64 accountId, const QString &sourceFolderId, const QString &serverId)
{
    startDataBaseTimer(idleInterval());
    return execBatch(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=? AND %4=?")
                             .arg(kMoves, kAccountId, kCollectionId, kServerId),
                     {{idValue(accountId)}, {textValue(sourceFolderId)}, {textValue(serverId)}},
                     "can't clear a move in flight of account", accountId);
}

bool EasDatabase::clearMovesOfFolders(quint64 accountId, const QStringList &serverIds)
{
    if (serverIds.isEmpty())
        return true;
    // The folder id is bound twice, once as source and once as destination: deleting folder "5"
    // drops moves from "5" to "9" and from "9" to "5".
    const auto row = [accountId](const QString &serverId) {
        return QVariantList{idValue(accountId), textValue(serverId), textValue(serverId)};
    };
    return execBatch(QStringLiteral("DELETE FROM %1 WHERE %2=? AND ( %3=? OR %4=? )")
                             .arg(kMoves, kAccountId, kCollectionId, kDestinationId),
                     columnsOf(serverIds, row), "can't clear the moves of deleted folders of account", accountId);
}

// Keeps the row, so movesInFlight still returns the move, now with its deleted flag set.
bool EasDatabase::markMoveDeleted(quint64 accountId, const QString &sourceFolderId, const QString &serverId)
{
    startDataBaseTimer(idleInterval());
    return execBatch(QStringLiteral("UPDATE %1 SET %2=1 WHERE %3=? AND %4=? AND %5=?")
                             .arg(kMoves, kDeleted, kAccountId, kCollectionId, kServerId),
                     {{idValue(accountId)}, {textValue(sourceFolderId)}, {textValue(serverId)}},
                     "can't mark a moved mail deleted for account", accountId);
}

// A failed read is logged and returns an empty list, the same result as an account without moves.
QList<EasDatabase::MoveInFlight> EasDatabase::movesInFlight(quint64 accountId) const
{
    QList<MoveInFlight> moves;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2, %3, %4, %5, %6 FROM %7 WHERE %8=?")
                      .arg(kCollectionId, kDestinationId, kServerId, kLocalId, kContent, kDeleted, kMoves, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the moves in flight. Error:" << errorOf(query);
        return moves;
    }
    while (query.next()) {
        MoveInFlight move;
        // The indexes follow the column order of the SELECT; the identity is kept in the content
        // column.
        move.sourceFolderId = usableText(query.value(0));
        move.destinationFolderId = usableText(query.value(1));
        move.serverId = usableText(query.value(2));
        move.localId = usableText(query.value(3));
        move.identity = usableText(query.value(4));
        move.deleted = query.value(5).toInt() != 0;
        moves.append(move);
    }
    return moves;
}

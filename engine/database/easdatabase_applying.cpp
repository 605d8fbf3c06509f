/*
 * Records work that is under way, so that it can be picked up if it is cut short: collections
 * being applied, collections taken again, items sent as new without a confirmation, and server
 * versions asked for. Each kind has its own table with methods that add, read and clear its rows.
 * Marks for the folder hierarchy share the table of the collections and are told apart by a
 * reserved server id. Inserts avoid duplicates, either by a NOT EXISTS test or by deleting the
 * earlier row first, and the methods that take lists build one row of values per item for
 * execBatch.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase_p.h"

#include <QSqlQuery>

using namespace EasDatabaseSql;

// Marking a collection twice leaves one row and returns true both times, since the insert selects
// nothing when the pair is already there.
bool EasDatabase::markCollectionApplying(quint64 accountId, const QString &serverId)
{
    startDataBaseTimer(idleInterval());
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("INSERT INTO %1 ( %2, %3 ) SELECT ?, ? WHERE NOT EXISTS "
                                 "( SELECT 1 FROM %1 WHERE %2=? AND %3=? )")
                      .arg(kApplying, kAccountId, kServerId));
    // The pair is bound twice: first as the values to insert, then for the NOT EXISTS test.
    query.addBindValue(idValue(accountId));
    query.addBindValue(serverId);
    query.addBindValue(idValue(accountId));
    query.addBindValue(serverId);
    if (!query.exec()) {
        qCCritical(eas) << "can't mark collection" << serverId << "Error:" << errorOf(query);
        return false;
    }
    return transaction.commit();
}

// The marks go together: the first DELETE that fails returns before the commit. A server id
// without a mark is no error.
bool EasDatabase::clearCollectionsApplying(quint64 accountId, const QStringList &serverIds)
{
    startDataBaseTimer(idleInterval());
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (const QString &serverId : serverIds) {
        QSqlQuery query(mDatabase);
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(kApplying, kAccountId, kServerId));
        query.addBindValue(idValue(accountId));
        query.addBindValue(serverId);
        if (!query.exec()) {
            qCCritical(eas) << "can't clear the mark of collection" << serverId << "Error:" << errorOf(query);
            return false;
        }
    }
    return transaction.commit();
}

namespace {
// No collection has an empty server id.
const QString &hierarchyMark()
{
    // This value shares the column with real server ids, so applyingCollections has to filter it
    // out, and both the writing and the reading side have to take it from here.
    static const QString mark = QStringLiteral("");
    return mark;
}
} // namespace

bool EasDatabase::markHierarchyApplying(quint64 accountId, bool applying)
{
    return applying ? markCollectionApplying(accountId, hierarchyMark())
                    : clearCollectionsApplying(accountId, {hierarchyMark()});
}

// A failed query also returns false, so false does not prove that the hierarchy was fully applied.
bool EasDatabase::hierarchyApplying(quint64 accountId) const
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2=? AND %3=?").arg(kApplying, kAccountId, kServerId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(hierarchyMark());
    if (!query.exec()) {
        qCCritical(eas) << "can't read the mark of the folder hierarchy. Error:" << errorOf(query);
        return false;
    }
    return query.next();
}

QStringList EasDatabase::applyingCollections(quint64 accountId) const
{
    QStringList serverIds;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(kServerId, kApplying, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the collections being applied. Error:" << errorOf(query);
        return serverIds;
    }
    while (query.next()) {
        // The hierarchy's mark lies in the same table but names no collection, so callers must not
        // get it as one.
        if (query.value(0).toString() != hierarchyMark())
            serverIds.append(query.value(0).toString());
    }
    return serverIds;
}

// Leaves one mark per collection, with the newest reason: the old row is deleted before the new
// one is inserted. clearCollectionRetaken opens no transaction of its own, so its DELETE belongs
// to the one opened here and the old mark is not given up without the new one.
bool EasDatabase::markCollectionRetaken(quint64 accountId, const QString &serverId, Retake retake)
{
    startDataBaseTimer(idleInterval());
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive() || !clearCollectionRetaken(accountId, serverId))
        return false;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("INSERT INTO %1 ( %2, %3, %4 ) VALUES ( ?, ?, ? )")
                      .arg(kRetaken, kAccountId, kServerId, kLostReply));
    query.addBindValue(idValue(accountId));
    query.addBindValue(serverId);
    query.addBindValue(int(retake));
    if (!query.exec()) {
        qCCritical(eas) << "can't mark collection" << serverId << "as taken again. Error:" << errorOf(query);
        return false;
    }
    return transaction.commit();
}

bool EasDatabase::clearCollectionRetaken(quint64 accountId, const QString &serverId)
{
    startDataBaseTimer(idleInterval());
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(kRetaken, kAccountId, kServerId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(serverId);
    if (!query.exec()) {
        qCCritical(eas) << "can't clear the retake mark of collection" << serverId << "Error:" << errorOf(query);
        return false;
    }
    return true;
}

// Returns the server ids with the reason each was taken again. A failed query gives an empty map,
// as if nothing had been marked.
QMap<QString, EasDatabase::Retake> EasDatabase::retakenCollections(quint64 accountId) const
{
    QMap<QString, Retake> retaken;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4=?").arg(kServerId, kLostReply, kRetaken, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the collections taken again. Error:" << errorOf(query);
        return retaken;
    }
    while (query.next()) {
        const int retake = query.value(1).toInt();
        // The column holds the number of a Retake, and any nonzero number other than
        // AfterRefusedKey reads as AfterLostReply. Reasons survive the round trip through
        // markCollectionRetaken only while ItemsDropped is 0 and the other two are nonzero.
        retaken.insert(query.value(0).toString(),
                       retake == int(Retake::AfterRefusedKey) ? Retake::AfterRefusedKey
                               : retake != 0                  ? Retake::AfterLostReply
                                                              : Retake::ItemsDropped);
    }
    return retaken;
}

// Takes a map from local id to the content sent. An item sent again with the same content adds no
// row, while the same item with new content adds a second one. So after "a" is sent with content
// X, then X, then Y, there are two rows.
bool EasDatabase::recordUnconfirmedAdds(quint64 accountId, const QString &collectionId,
                                        const QMap<QString, QString> &contentOfLocalId)
{
    if (contentOfLocalId.isEmpty())
        return true;
    startDataBaseTimer(idleInterval());
    // Seven values for seven markers: four to insert, then three for the NOT EXISTS test. The test
    // leaves out the collection, so a local id and content already recorded in another collection
    // are not added again.
    const auto row = [accountId, &collectionId, &contentOfLocalId](const QString &localId) {
        const QVariant content = textValue(contentOfLocalId.value(localId));
        return QVariantList{idValue(accountId), textValue(collectionId), textValue(localId), content,
                            idValue(accountId), textValue(localId), content};
    };
    return execBatch(QStringLiteral("INSERT INTO %1 ( %2, %3, %4, %5 ) SELECT ?, ?, ?, ? WHERE NOT EXISTS "
                                    "( SELECT 1 FROM %1 WHERE %2=? AND %4=? AND %5=? )")
                             .arg(kUnconfirmedAdds, kAccountId, kCollectionId, kLocalId, kContent),
                     columnsOf(contentOfLocalId.keys(), row), "can't record the items sent as new for account",
                     accountId);
}

// The map runs the other way from the one recorded, from content to local id. It is a multimap
// because two items can have the same content, and a plain map would keep just one of them.
QMultiMap<QString, QString> EasDatabase::unconfirmedAdds(quint64 accountId, const QString &collectionId) const
{
    QMultiMap<QString, QString> sent;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4=? AND %5=?")
                      .arg(kContent, kLocalId, kUnconfirmedAdds, kAccountId, kCollectionId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(collectionId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the items sent as new. Error:" << errorOf(query);
        return sent;
    }
    while (query.next())
        sent.insert(usableText(query.value(0)), usableText(query.value(1)));
    return sent;
}

// With a collection id only that collection's rows go; with none, the rows of these local ids go
// in whichever collection they were recorded.
bool EasDatabase::clearUnconfirmedAdds(quint64 accountId, const QStringList &localIds,
                                       const QString &collectionId)
{
    if (localIds.isEmpty())
        return true;
    startDataBaseTimer(idleInterval());
    const auto row = [accountId, &collectionId](const QString &localId) {
        QVariantList values{idValue(accountId), textValue(localId)};
        // The number of values has to match the markers in the statement, so the third one is
        // added only when inCollection has a collection to ask for.
        if (!collectionId.isEmpty())
            values.append(textValue(collectionId));
        return values;
    };
    return execBatch(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(kUnconfirmedAdds, kAccountId, kLocalId)
                             + inCollection(collectionId),
                     columnsOf(localIds, row), "can't clear the items sent as new for account", accountId);
}

// Drops the records of items that the account no longer has. If a, b and c were sent, and contacts
// hold a and the calendar holds b, only the row of c is deleted.
bool EasDatabase::clearUnmatchedUnconfirmedAdds(quint64 accountId, const QString &collectionId)
{
    startDataBaseTimer(idleInterval());
    QSqlQuery query(mDatabase);
    // The IS NOT NULL tests are needed: in SQL, NOT IN against a list that contains a NULL is
    // never true, so a single row without a local id would keep this from deleting anything. The
    // account is bound three times, once for each table.
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=? AND %4 NOT IN ( SELECT %4 FROM %5 WHERE %2=? "
                                 "AND %4 IS NOT NULL UNION SELECT %4 FROM %6 WHERE %2=? AND %4 IS NOT NULL )")
                      .arg(kUnconfirmedAdds, kAccountId, kCollectionId, kLocalId, kContacts, kCalendar));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(collectionId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't clear the unmatched items sent as new. Error:" << errorOf(query);
        return false;
    }
    return true;
}

// Asking again for a version already recorded adds no row. The three values are therefore given
// twice, for the insert and for the test.
bool EasDatabase::askServerVersions(quint64 accountId, const QString &collectionId, const QStringList &serverIds)
{
    if (serverIds.isEmpty())
        return true;
    startDataBaseTimer(idleInterval());
    const auto row = [accountId, &collectionId](const QString &serverId) {
        return QVariantList{idValue(accountId), textValue(collectionId), textValue(serverId),
                            idValue(accountId), textValue(collectionId), textValue(serverId)};
    };
    return execBatch(QStringLiteral("INSERT INTO %1 ( %2, %3, %4 ) SELECT ?, ?, ? WHERE NOT EXISTS "
                                    "( SELECT 1 FROM %1 WHERE %2=? AND %3=? AND %4=? )")
                             .arg(kAskedVersions, kAccountId, kCollectionId, kServerId),
                     columnsOf(serverIds, row), "can't record the server versions asked for account", accountId);
}

QStringList EasDatabase::askedServerVersions(quint64 accountId, const QString &collectionId) const
{
    QStringList asked;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                      .arg(kServerId, kAskedVersions, kAccountId, kCollectionId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(collectionId));
    if (!query.exec()) {
        qCCritical(eas) << "can't read the server versions asked. Error:" << errorOf(query);
        return asked;
    }
    while (query.next())
        asked.append(usableText(query.value(0)));
    return asked;
}

// Removes only the server ids passed in, so versions asked for and still open stay recorded. An
// empty list touches nothing.
bool EasDatabase::clearAskedServerVersions(quint64 accountId, const QString &collectionId,
                                           const QStringList &serverIds)
{
    if (serverIds.isEmpty())
        return true;
    startDataBaseTimer(idleInterval());
    const auto row = [accountId, &collectionId](const QString &serverId) {
        return QVariantList{idValue(accountId), textValue(collectionId), textValue(serverId)};
    };
    return execBatch(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=? AND %4=?")
                             .arg(kAskedVersions, kAccountId, kCollectionId, kServerId),
                     columnsOf(serverIds, row), "can't clear the server versions asked for account", accountId);
}

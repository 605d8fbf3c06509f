/*
 * Stores each account's folder hierarchy and its FolderSync key, both in the collections table.
 * The key lives in a row of its own, marked by kSyncKeyRowType, which is made on demand and left
 * out when all folders are listed. Folder readers build a statement and hand it to folderItems,
 * which copies a prototype for each row and fills in the columns that were selected. Writers of
 * several rows or tables nest their transactions through mTransactionDepth, so that
 * folderItemsChanges can add, update and delete folders and store the new key as one change.
 * Server ids also occur in other tables, and changeFolderServerIds renames them there too.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase_p.h"
#include "eastags.h"
#include "protocolutils.h"

#include <QSqlQuery>
#include <QSqlRecord>

using namespace EasDatabaseSql;

// Folder hierarchy and sync keys.

namespace {

// The type of the row that holds an account's FolderSync key.
const int kSyncKeyRowType = 0;

// Looks up the account's FolderSync key row; false when the query fails.
bool selectSyncKeyRow(QSqlQuery &query, quint64 accountId)
{
    // A file that cannot be read fails here already, with the reason.
    if (!query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                               .arg(kSyncKey, kCollections, kAccountId, kType))) {
        qCCritical(eas) << "can't get a folderSyncKey. Error:" << errorOf(query);
        return false;
    }
    query.addBindValue(idValue(accountId));
    query.addBindValue(kSyncKeyRowType);
    if (!query.exec()) {
        qCCritical(eas) << "can't get a folderSyncKey. Error:" << errorOf(query);
        return false;
    }
    return true;
}

} // namespace

// Makes the key row with the initial sync key unless the account has one. An existing key is never
// reset here, so this can be called before each read or write.
bool EasDatabase::initializeCollectionsTable(quint64 accountId) const
{
    QSqlQuery query(mDatabase);
    if (!selectSyncKeyRow(query, accountId)) {
        noteFailure(query.lastError());
        return false;
    }
    if (query.next())
        return true;
    query.finish();

    const QVariant empty = textValue(QString());
    query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kCollections));
    // The INSERT names no columns, so the ten values have to keep the table's order, the same as
    // in addFolderItems: row id, account, server id, server parent, local id, local parent, sync
    // key, type, display name, saved flag. Each entry has to be a QVariant, since the loop can
    // only deduce the list when its elements have one type.
    for (const QVariant &value : {nullId(), idValue(accountId), empty, empty, empty, empty,
                                  textValue(QLatin1String(ProtocolUtils::InitialSyncKey)),
                                  QVariant(kSyncKeyRowType), empty, QVariant(0)}) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        qCCritical(eas) << "can't create a folderSyncKey row. Error:" << errorOf(query);
        return false;
    }
    return true;
}

// A null string means the key could not be read; an account that has not synced yet gets the
// initial key instead. Callers need this difference, because going on with the initial key after a
// mere read failure would start the hierarchy from scratch.
QString EasDatabase::folderSyncKey(quint64 accountId) const
{
    if (!isUsable())
        return QString();
    if (!initializeCollectionsTable(accountId)) {
        qCCritical(eas) << "collections table is not initialized for account" << accountId;
        return QString();
    }
    QSqlQuery query(mDatabase);
    if (!selectSyncKeyRow(query, accountId)) {
        noteFailure(query.lastError());
        return QString();
    }
    QString syncKey = QLatin1String(ProtocolUtils::InitialSyncKey);
    if (query.next())
        readText(query.value(kSyncKey), syncKey);
    // A stored value that reads as null counts as no key yet, which keeps null free to mean
    // failure.
    return syncKey.isNull() ? QLatin1String(ProtocolUtils::InitialSyncKey) : syncKey;
}

// The row is made first, since an UPDATE without a matching row would succeed and lose the key.
// Both steps share a transaction, which joins that of clearAccount or folderItemsChanges when they
// call this.
bool EasDatabase::setFolderSyncKey(quint64 accountId, const QString &syncKey)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    if (!initializeCollectionsTable(accountId)) {
        qCCritical(eas) << "collections table is not initialized for account" << accountId;
        return false;
    }
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %4=?")
                      .arg(kCollections, kSyncKey, kAccountId, kType));
    query.addBindValue(textValue(syncKey));
    query.addBindValue(idValue(accountId));
    query.addBindValue(kSyncKeyRowType);
    if (!query.exec()) {
        qCCritical(eas) << "can't update table" << kCollections << "Error:" << errorOf(query);
        return false;
    }
    return transaction.commit();
}

// Finds the folder by local id, unlike updateFolderItems, which goes by server id. A local id that
// matches no row returns true as well.
bool EasDatabase::setSavedInStorage(quint64 accountId, const QString &localId, bool saved)
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %4=?")
                      .arg(kCollections, kSavedInStorage, kAccountId, kLocalId));
    query.addBindValue(saved);
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(localId));
    if (!query.exec()) {
        qCCritical(eas) << "can't update folder items" << localId << "for account" << accountId
                        << ". Error:" << errorOf(query);
        return false;
    }
    return true;
}

// The inverse of localToServerFolderIds: the same table and call with the two id columns swapped.
QMap<QString, QString> EasDatabase::serverToLocalFolderIds(quint64 accountId) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kCollections.data(), QString(),
                 "can't execute collections table query. Error:");
}

QMap<QString, QString> EasDatabase::localToServerFolderIds(quint64 accountId) const
{
    return idMap(accountId, kLocalId.data(), kServerId.data(), kCollections.data(), QString(),
                 "can't execute collections table query. Error:");
}

// Returns UnknownFolderType both when no folder has this server id and when the query fails.
EasFolderItem::FolderType EasDatabase::folderTypeByServerId(quint64 accountId, const QString &serverId)
{
    int type = EasFolderItem::UnknownFolderType;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                      .arg(kType, kCollections, kAccountId, kServerId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(serverId));
    if (!query.exec()) {
        qCCritical(eas) << "can't execute collections table query. Error:" << errorOf(query);
        return EasFolderItem::UnknownFolderType;
    }
    while (query.next())
        readInt(query.value(kType), type);
    return EasFolderItem::FolderType(type);
}

// Makes the next sync of this calendar start over. The sync key goes back to the initial one and
// the folder's stored items are removed, except those whose server ids are in kept. Both happen
// under one transaction, since a fresh key with old rows, or an old key without rows, would no
// longer fit together.
bool EasDatabase::resetCalendarFolderSync(quint64 accountId, const EasFolderItem &folder, const QStringList &kept)
{
    qCDebug(eas) << "Resetting Calendar sync for account:" << accountId << ", local id " << folder.localId();
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %4=?")
                      .arg(kCollections, kSyncKey, kServerId, kAccountId));
    query.addBindValue(textValue(QLatin1String(ProtocolUtils::InitialSyncKey)));
    query.addBindValue(textValue(folder.serverId()));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't clear calendar sync key for account" << accountId << ". Error:" << errorOf(query);
        return false;
    }
    // What is left after taking out the kept ids is to be deleted: with a, b and c stored and b
    // kept, a and c go.
    QStringList gone = serverToLocalCalendarIds(accountId, folder.serverId()).keys();
    for (const QString &serverId : kept)
        gone.removeAll(serverId);
    // Without kept items the folder is cleared as a whole; otherwise just the listed items are
    // deleted.
    if (kept.isEmpty() ? !clearCalendarFolder(accountId, folder.serverId())
                       : !deleteCalendarItems(accountId, gone, folder.serverId())) {
        qCCritical(eas) << "can't clear Calendar folder for account" << accountId << ".";
        return false;
    }
    return transaction.commit();
}

// Looks a folder up by one of its two ids and reads the other from the row. When nothing matches
// or the query fails, the item comes back as constructed, so callers have to check it before use.
EasFolderItem EasDatabase::folderItemBy(quint64 accountId, const QString &id, bool byServerId) const
{
    EasFolderItem item;
    const QLatin1String otherId = byServerId ? kLocalId : kServerId;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE %7=? AND %8=?")
                      .arg(otherId, kSyncKey, kType, kDisplayName, kSavedInStorage, kCollections,
                           kAccountId, byServerId ? kServerId : kLocalId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(id));
    if (!query.exec()) {
        qCCritical(eas) << "can't execute collections table query. Error:" << errorOf(query);
        return item;
    }
    while (query.next()) {
        QString text;
        // Each setter runs only when its column could be read, so an unreadable value leaves the
        // item's own default in place.
        if (readText(query.value(otherId), text)) {
            if (byServerId)
                item.setLocalId(text);
            else
                item.setServerId(text);
        }
        if (readText(query.value(kSyncKey), text))
            item.setSyncKey(text);
        if (readText(query.value(kDisplayName), text))
            item.setDisplayName(text);
        int type = 0;
        if (readInt(query.value(kType), type))
            item.setType(EasFolderItem::FolderType(type));
        bool saved = false;
        if (readBool(query.value(kSavedInStorage), saved))
            item.setSavedInStorage(saved);
        // The id used for the search is not among the selected columns, so it is taken from the
        // argument. This happens inside the loop, and an item that was not found does not get the
        // id.
        if (byServerId)
            item.setServerId(id);
        else
            item.setLocalId(id);
    }
    return item;
}

EasFolderItem EasDatabase::folderItemByLocalId(quint64 accountId, const QString &localId) const
{
    return folderItemBy(accountId, localId, false);
}

EasFolderItem EasDatabase::folderItemByServerId(quint64 accountId, const QString &serverId) const
{
    return folderItemBy(accountId, serverId, true);
}

// Runs a folder query for the list readers below. The values are bound in order, so they have to
// follow the markers in the statement. The prototype supplies what the statement does not select,
// and failure is the text logged before the error. A failed query gives an empty list.
QList<EasFolderItem> EasDatabase::folderItems(const QString &statement, const QVariantList &values,
                                              const EasFolderItem &prototype, const char *failure) const
{
    QList<EasFolderItem> items;
    QSqlQuery query(mDatabase);
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qCCritical(eas) << failure << errorOf(query);
        return items;
    }
    const QSqlRecord record = query.record();
    // The callers select different columns: folderItemsByFolderType, for one, leaves out both
    // parents and the type. Asking QSqlQuery for a column that is not in the result logs a warning
    // and gives an invalid value, so these three are looked up first.
    const auto has = [&record](const QLatin1String &column) { return record.indexOf(column) >= 0; };
    while (query.next()) {
        // Starting from a copy keeps the prototype's values for whatever this row does not set,
        // such as the type in folderItemsByFolderType.
        EasFolderItem item = prototype;
        QString text;
        if (readText(query.value(kServerId), text))
            item.setServerId(text);
        if (has(kServerParentId) && readText(query.value(kServerParentId), text))
            item.setServerParentId(text);
        if (readText(query.value(kSyncKey), text))
            item.setSyncKey(text);
        if (readText(query.value(kLocalId), text))
            item.setLocalId(text);
        if (has(kLocalParentId) && readText(query.value(kLocalParentId), text))
            item.setLocalParentId(text);
        if (readText(query.value(kDisplayName), text))
            item.setDisplayName(text);
        bool saved = false;
        if (readBool(query.value(kSavedInStorage), saved))
            item.setSavedInStorage(saved);
        int type = 0;
        if (has(kType) && readInt(query.value(kType), type))
            item.setType(EasFolderItem::FolderType(type));
        items.append(item);
    }
    return items;
}

QList<EasFolderItem> EasDatabase::emailFolderItems(quint64 accountId) const
{
    // A folder type that is missing here does not show up among the mail folders, even if its row
    // is stored.
    const int types[] = {EasFolderItem::UserCreatedGenericFolder, EasFolderItem::DefaultInboxFolder,
                         EasFolderItem::DefaultDraftsFolder, EasFolderItem::DefaultDeletedItemsFolder,
                         EasFolderItem::DefaultSentItemsFolder, EasFolderItem::DefaultOutboxFolder,
                         EasFolderItem::UserCreatedMailFolder};
    QVariantList values{idValue(accountId)};
    QStringList markers;
    // Builds one marker per type next to its value, so the list above can change without touching
    // the statement. With seven types the IN list gets seven markers and values holds eight
    // entries, the account first.
    for (int type : types) {
        values << type;
        markers << QStringLiteral("?");
    }
    // The first arg call fills %1 to %9, the second %10 and %11. The markers are only question
    // marks; the types themselves are bound.
    const QString statement = QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7 FROM %8 WHERE %9=? AND %10 IN (%11)")
                                  .arg(kServerId, kServerParentId, kSyncKey, kLocalId, kDisplayName,
                                       kSavedInStorage, kType, kCollections, kAccountId)
                                  .arg(kType, markers.join(QStringLiteral(", ")));
    return folderItems(statement, values, EasFolderItem(), "can't execute collections table query. Error:");
}

QList<EasFolderItem> EasDatabase::calendarFolderItems(quint64 accountId) const
{
    const QString statement = QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7, %8 FROM %9 WHERE %10=? AND %11 IN (?, ?)")
                                  .arg(kServerId, kServerParentId, kSyncKey, kLocalId, kLocalParentId,
                                       kDisplayName, kSavedInStorage, kType, kCollections)
                                  .arg(kAccountId, kType);
    // The storage account id is not a column of the query, so each calendar folder gets it from
    // the prototype.
    EasFolderItem prototype;
    prototype.clear();
    prototype.setLocalStorageAccountId(accountId);
    return folderItems(statement,
                       {idValue(accountId), int(EasFolderItem::DefaultCalendarFolder),
                        int(EasFolderItem::UserCreatedCalendarFolder)},
                       prototype, "SQL request failed:");
}

QList<EasFolderItem> EasDatabase::folderItemsByFolderType(quint64 accountId, EasFolderItem::FolderType type) const
{
    const QString statement = QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE %7=? AND %8=?")
                                  .arg(kServerId, kSyncKey, kLocalId, kDisplayName, kSavedInStorage,
                                       kCollections, kAccountId, kType);
    // The type is the same for all rows and is not selected, so it comes from the prototype.
    EasFolderItem prototype;
    prototype.setType(type);
    return folderItems(statement, {idValue(accountId), int(type)}, prototype,
                       "can't execute collections table query. Error:");
}

QList<EasFolderItem> EasDatabase::accountFolderItems(quint64 accountId) const
{
    // Here %8 stands for the type both as a selected column and in the condition. The condition
    // keeps out the row of the FolderSync key, which would otherwise appear as a folder without a
    // server id.
    const QString statement = QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7, %8 FROM %9 WHERE %10=? AND %8<>?")
                                      .arg(kServerId, kServerParentId, kSyncKey, kLocalId, kLocalParentId,
                                           kDisplayName, kSavedInStorage, kType)
                                      .arg(kCollections, kAccountId);
    return folderItems(statement, {idValue(accountId), kSyncKeyRowType}, EasFolderItem(),
                       "can't execute collections table query. Error:");
}

// Adds the folders in one batch. The values follow the table's column order, with a null row id in
// front, so a change to the table has to be made here and in initializeCollectionsTable.
bool EasDatabase::addFolderItems(quint64 accountId, const QList<EasFolderItem> &items)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId](const EasFolderItem &item) {
        return QVariantList{nullId(), idValue(accountId), textValue(item.serverId()),
                            textValue(item.serverParentId()), textValue(item.localId()),
                            textValue(item.localParentId()), textValue(item.syncKey()), int(item.type()),
                            textValue(item.displayName()), item.savedInStorage()};
    };
    return execBatch(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kCollections),
                     columnsOf(items, row), "can't add folder items for account", accountId);
}

// Writes only what an item says has changed, so each item gets a statement of its own. An item
// with local id 42 and a changed display name sets the saved flag, the local id and the name, then
// binds server id and account for the condition. One failure returns before the commit and so
// affects the whole list.
bool EasDatabase::updateFolderItems(quint64 accountId, const QList<EasFolderItem> &items)
{
    if (items.isEmpty())
        return true;
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (const EasFolderItem &item : items) {
        // The saved flag is written every time, changed or not, so the item has to carry its right
        // value. It also gives the SET list a first entry, after which each further column can
        // simply start with a comma.
        QString statement = QStringLiteral("UPDATE %1 SET %2=?").arg(kCollections, kSavedInStorage);
        QVariantList values{item.savedInStorage()};
        // Adds a column and its value together, which keeps the markers and the bound values in
        // step.
        const auto set = [&statement, &values](const QLatin1String &column, const QString &value) {
            statement += QStringLiteral(", %1=?").arg(column);
            values << textValue(value);
        };
        // Local ids are not part of changedFields, so an empty one means leave the stored id
        // alone. They cannot be cleared this way.
        if (!item.localId().isEmpty())
            set(kLocalId, item.localId());
        if (!item.localParentId().isEmpty())
            set(kLocalParentId, item.localParentId());
        const QList<unsigned int> fields = item.changedFields();
        for (unsigned int code : fields) {
            switch (code) {
            // The sync key has a tag in two code pages, and both end up in the same column.
            case EasTag::AirSyncSyncKey:
            case EasTag::FolderHierarchySyncKey:
                set(kSyncKey, item.syncKey());
                break;
            case EasTag::FolderHierarchyDisplayName:
                set(kDisplayName, item.displayName());
                break;
            case EasTag::FolderHierarchyParentId:
                set(kServerParentId, item.serverParentId());
                break;
            case EasTag::FolderHierarchyServerId:
                // The row is found by it.
                break;
            case EasTag::FolderHierarchyType:
                statement += QStringLiteral(", %1=?").arg(kType);
                values << int(item.type());
                break;
            default:
                qCWarning(eas) << "unhandled tag id" << code;
                break;
            }
        }
        // These two values have to come last, as their markers follow all those of the SET list.
        statement += QStringLiteral(" WHERE %1=? AND %2=?").arg(kServerId, kAccountId);
        values << textValue(item.serverId()) << idValue(accountId);

        QSqlQuery query(mDatabase);
        query.prepare(statement);
        for (const QVariant &value : qAsConst(values))
            query.addBindValue(value);
        if (!query.exec()) {
            qCCritical(eas) << "can't update folder items for account" << accountId << ". Error:" << errorOf(query);
            return false;
        }
    }
    return transaction.commit();
}

// Moves recorded for these folders go in the same transaction, so none is left that points to a
// deleted folder.
bool EasDatabase::deleteFolderItems(quint64 accountId, const QStringList &serverIds)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && deleteItems(accountId, serverIds, kCollections.data(), "folder")
           && clearMovesOfFolders(accountId, serverIds) && transaction.commit();
}

// Renames folders on the server side without losing what is stored under them. For account 4 and a
// map from "a" to "b", the columns are ["b"], [4] and ["a"], which fit the new id, the account and
// the old id in the statement below.
bool EasDatabase::changeFolderServerIds(quint64 accountId, const QMap<QString, QString> &newIdsByOld)
{
    if (newIdsByOld.isEmpty())
        return true;
    QVariantList newIds;
    QVariantList accounts;
    QVariantList oldIds;
    for (auto it = newIdsByOld.cbegin(); it != newIdsByOld.cend(); ++it) {
        newIds << textValue(it.value());
        accounts << idValue(accountId);
        oldIds << textValue(it.key());
    }
    const QList<QVariantList> columns{newIds, accounts, oldIds};
    // Every pair is a table and a column in it that holds a folder's server id. A table with two
    // such columns is listed twice, like kCollections with a folder's own id and its parent's. A
    // new column of this kind has to be added here, or its rows keep pointing to the old id.
    const QPair<QLatin1String, QLatin1String> places[] = {
        {kCollections, kServerId}, {kCollections, kServerParentId}, {kCalendar, kCollectionId},
        {kContacts, kCollectionId}, {kEmails, kCollectionId},       {kApplying, kServerId},
        {kRetaken, kServerId},     {kUnconfirmedAdds, kCollectionId}, {kMoves, kCollectionId},
        {kMoves, kDestinationId},  {kAskedVersions, kCollectionId},
    };
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    // Each place runs the whole batch of renames. The first that fails returns before the commit,
    // so the tables do not end up naming the same folder differently.
    for (const auto &place : places) {
        const QString statement =
                QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %2=?").arg(place.first, place.second, kAccountId);
        if (!execBatch(statement, columns, "can't change folder server ids for account", accountId))
            return false;
    }
    return transaction.commit();
}

// Applies one set of hierarchy changes in a fixed order: additions, updates, deletions. Each step
// opens a transaction at the shared depth or runs within this one, and a step that fails skips the
// rest and the commit.
bool EasDatabase::folderItemsChanges(quint64 accountId, const QList<EasFolderItem> &added,
                                     const QList<EasFolderItem> &updated, const QStringList &deleted)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && addFolderItems(accountId, added) && updateFolderItems(accountId, updated)
           && deleteFolderItems(accountId, deleted) && transaction.commit();
}

// Stores the key together with the changes it stands for. A new key without its changes would make
// the next FolderSync start after them and the folders would be missed; changes without the key
// would be sent again.
bool EasDatabase::folderItemsChanges(quint64 accountId, const QList<EasFolderItem> &added,
                                     const QList<EasFolderItem> &updated, const QStringList &deleted,
                                     const QString &folderSyncKey)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && folderItemsChanges(accountId, added, updated, deleted)
           && setFolderSyncKey(accountId, folderSyncKey) && transaction.commit();
}

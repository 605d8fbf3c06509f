/*
 * Keeps the mapping between server ids, local ids and folders for calendar, contacts and email
 * items, in one SQLite table per kind. The public look-ups mainly pick a table, the columns and an
 * error text, and leave the query to shared helpers such as singleValue(), localIds() and the two
 * idMap() forms. A failed read is logged and gives an empty, partial or invalid result, so a
 * caller cannot tell it from a missing mapping. Writes return a bool and treat an empty list as
 * done, which lets the methods ending in ItemsChanges chain add, update and delete inside one
 * DatabaseTransaction and commit only if all of them succeed.
 */
#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easdatabase_p.h"
#include "easemailitem.h"
#include "eastags.h"

#include <QSqlQuery>
#include <QUrl>

using namespace EasDatabaseSql;

namespace {

// Turns the texts idMap() read into URLs under the same keys. An entry that parses to an empty URL
// is dropped, so a caller finds no key at all rather than a key with an empty QUrl.
QMap<QString, QUrl> avatarUrls(const QMap<QString, QString> &texts)
{
    QMap<QString, QUrl> urls;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QUrl url(it.value(), QUrl::TolerantMode);
        if (!url.isEmpty())
            urls.insert(it.key(), url);
    }
    return urls;
}

} // namespace

// Item id mappings.

bool EasDatabase::clearFolder(quint64 accountId, const QString &collectionId, const char *table,
                              const char *collectionColumn, const char *accountColumn)
{
    // An empty folder id deletes nothing and counts as success. This is the opposite of
    // deleteItems(), where an empty folder id lifts the restriction to a folder.
    if (collectionId.isEmpty())
        return true;
    QSqlQuery query(mDatabase);
    // SQL placeholders can stand for values only, not for table or column names, so the names are
    // put into the text and the two ids are bound. The binds below follow the order of the
    // placeholders: folder first, then account.
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?")
                      .arg(QLatin1String(table), QLatin1String(collectionColumn), QLatin1String(accountColumn)));
    query.addBindValue(textValue(collectionId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't delete items for account" << accountId << "in folder" << collectionId
                        << ", table" << table << ". Error:" << errorOf(query);
        return false;
    }
    return true;
}

// The three folder clears differ only in the table they pass. The account is always part of the
// condition, so the same folder id under another account keeps its rows.
bool EasDatabase::clearCalendarFolder(quint64 accountId, const QString &collectionId)
{
    return clearFolder(accountId, collectionId, kCalendar.data(), kCollectionId.data(), kAccountId.data());
}

bool EasDatabase::clearContactsFolder(quint64 accountId, const QString &collectionId)
{
    return clearFolder(accountId, collectionId, kContacts.data(), kCollectionId.data(), kAccountId.data());
}

bool EasDatabase::clearEmailFolder(quint64 accountId, const QString &collectionId)
{
    return clearFolder(accountId, collectionId, kEmails.data(), kCollectionId.data(), kAccountId.data());
}

// Deletes by server id with one statement run as a batch, one row of values per id. With an empty
// collectionId, items of that server id go from whichever folder of the account holds them.
bool EasDatabase::deleteItems(quint64 accountId, const QStringList &serverIds, const char *table,
                              const char *what, const QString &collectionId)
{
    if (serverIds.isEmpty())
        return true;
    // The values stand in the order of the placeholders: server id, account, then the folder if
    // there is one. The folder is added under the same condition on which the statement needs its
    // third placeholder; if the two got out of step, the batch would have a wrong number of
    // values.
    const auto row = [accountId, &collectionId](const QString &serverId) {
        QVariantList values{textValue(serverId), idValue(accountId)};
        if (!collectionId.isEmpty())
            values.append(textValue(collectionId));
        return values;
    };
    const QString statement =
            QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(QLatin1String(table), kServerId, kAccountId)
            + inCollection(collectionId);
    // Held in a local variable because execBatch() gets a bare pointer into it, which must stay
    // valid until the call returns. For "email" the text is "can't delete email items for
    // account".
    const QByteArray failure = QByteArray("can't delete ") + what + " items for account";
    return execBatch(statement, columnsOf(serverIds, row), failure.constData(), accountId);
}

bool EasDatabase::deleteCalendarItems(quint64 accountId, const QStringList &serverIds, const QString &collectionId)
{
    return deleteItems(accountId, serverIds, kCalendar.data(), "calendar", collectionId);
}

bool EasDatabase::deleteContactsItems(quint64 accountId, const QStringList &serverIds, const QString &collectionId)
{
    return deleteItems(accountId, serverIds, kContacts.data(), "contacts", collectionId);
}

bool EasDatabase::deleteEmailItems(quint64 accountId, const QStringList &serverIds, const QString &collectionId)
{
    return deleteItems(accountId, serverIds, kEmails.data(), "email", collectionId);
}

// Returns resultColumn of the row whose matchColumn equals key. A null string means that the query
// failed or no row qualified. With nonEmpty false, a row with an empty value still gives a
// non-null empty string, so callers can tell it from no row by isNull(). With nonEmpty true, such
// rows are passed over.
QString EasDatabase::singleValue(quint64 accountId, const QString &key, const char *resultColumn,
                                 const char *table, const char *matchColumn,
                                 const char *duplicateWarning, bool nonEmpty, const char *failure) const
{
    QString result;
    QSqlQuery query(mDatabase);
    // Named, as the index over account, folder and server id covers a folder
    // look-up: SQLite would take it with only the account usable and walk
    // every item of the account.
    query.prepare(QStringLiteral("SELECT %1 FROM %2 INDEXED BY %2_%4_idx WHERE %3=? AND %4=?")
                      .arg(QLatin1String(resultColumn), QLatin1String(table), kAccountId,
                           QLatin1String(matchColumn)));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(key));
    // SQLite rejects a statement whose INDEXED BY names an index that does not exist. A new
    // matchColumn therefore needs an index called table_column_idx on its table, or the look-up
    // ends here with a null result.
    if (!query.exec()) {
        qCCritical(eas) << failure << errorOf(query);
        return QString();
    }
    while (query.next()) {
        QString value;
        if (!readText(query.value(QLatin1String(resultColumn)), value))
            continue;
        if (nonEmpty && value.isEmpty())
            continue;
        // A non-null result means that an earlier row already qualified. With rows "5" and "7",
        // the second one logs the warning and "7" is returned. Passing nullptr as the warning
        // keeps the same choice but makes it silent.
        if (duplicateWarning && !result.isNull())
            qCWarning(eas) << duplicateWarning << key;
        // A null text is replaced by an empty one, as null is kept for "nothing found" both in the
        // return value and in the duplicate check above.
        result = value.isNull() ? QStringLiteral("") : value;
    }
    return result;
}

// A server id may be stored under several folders. That is logged, and the folder of the last row
// read is returned. A row without a folder id counts as no row.
QString EasDatabase::serverCalendarIdToCollectionId(quint64 accountId, const QString &serverId) const
{
    return singleValue(accountId, serverId, kCollectionId.data(), kCalendar.data(), kServerId.data(),
                       "EAS collection id not unique for server id:", true,
                       "Calendar table query failed, error:");
}

QString EasDatabase::localToServerCalendarId(quint64 accountId, const QString &localId) const
{
    return singleValue(accountId, localId, kServerId.data(), kCalendar.data(), kLocalId.data(),
                       "EAS server id not unique for local id:", true, "EAS DB query failed, error:");
}

// Duplicates are not logged here, and a mail stored with an empty folder id gives an empty but
// non-null string, while an unknown mail gives a null one.
QString EasDatabase::folderServerIdByEmailServerId(quint64 accountId, const QString &serverId) const
{
    return singleValue(accountId, serverId, kCollectionId.data(), kEmails.data(), kServerId.data(),
                       nullptr, false, "can't execute emails table query. Error:");
}

// Fills the ids of an item the caller has created. On a failed query or without a matching row the
// item stays as it was passed in, and the local id is not set either, although the caller supplied
// it.
void EasDatabase::itemByLocalId(quint64 accountId, const QString &localId, const char *table,
                                EasGeneralItem &item) const
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4=? AND %5=?")
                      .arg(kServerId, kCollectionId, QLatin1String(table), kAccountId, kLocalId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(localId));
    if (!query.exec()) {
        qCCritical(eas) << "can't execute" << table << "table query. Error:" << errorOf(query);
        return;
    }
    // As every look-up here, a later duplicate row wins.
    while (query.next()) {
        QString text;
        // Each column is taken over only if it can be read. Otherwise the item keeps what an
        // earlier row or its default state gave it, so one bad column does not wipe the other id.
        if (readText(query.value(0), text))
            item.setServerId(text);
        if (readText(query.value(1), text))
            item.setCollectionId(text);
        item.setLocalId(localId);
    }
}

// The result is a default-constructed item with at most the three ids filled in. Other fields of
// the mail are not stored in this mapping and have to come from elsewhere.
EasEmailItem EasDatabase::emailItemByLocalId(quint64 accountId, const QString &localId) const
{
    EasEmailItem item;
    itemByLocalId(accountId, localId, kEmails.data(), item);
    return item;
}

EasCalendarItem EasDatabase::calendarItemByLocalId(quint64 accountId, const QString &localId) const
{
    EasCalendarItem item;
    itemByLocalId(accountId, localId, kCalendar.data(), item);
    return item;
}

// The key is matched against the server id column, as the parameter name says, not against the
// local id that the method name mentions.
QString EasDatabase::folderServerIdByContactLocalId(quint64 accountId, const QString &serverId) const
{
    return singleValue(accountId, serverId, kCollectionId.data(), kContacts.data(), kServerId.data(),
                       nullptr, false, "can't execute contacts table query. Error:");
}

// Unlike the id look-ups, this returns the first row with a usable timestamp and reads no further.
// TimestampInvalid stands for a failed query, a missing row and a row without a usable value
// alike.
uint EasDatabase::calendarItemUpdateTime(quint64 accountId, const QString &localId,
                                         const QString &collectionId) const
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                          .arg(kTimestamp, kCalendar, kAccountId, kLocalId)
                  + inCollection(collectionId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(localId));
    // The bind has to follow the same condition as the text from inCollection(), so that the
    // number of values matches the number of placeholders.
    if (!collectionId.isEmpty())
        query.addBindValue(textValue(collectionId));
    if (!query.exec()) {
        qCCritical(eas) << "SQL query failed, error:" << errorOf(query);
        return TimestampInvalid;
    }
    while (query.next()) {
        const QVariant value = query.value(kTimestamp);
        if (!value.isValid() || value.isNull())
            continue;
        bool ok = false;
        // Read as a signed 64-bit number and checked before it is narrowed to uint. Converted
        // directly, a stored -1 would wrap to 4294967295 and pass for a very late time; here the
        // row is skipped and the next one is tried.
        const qint64 number = value.toLongLong(&ok);
        if (!ok || number < 0 || number > qint64(TimestampInvalid))
            continue;
        qCDebug(eas) << "Timestamp for:" << localId << ", account:" << accountId << "is:" << number;
        return uint(number);
    }
    qCDebug(eas) << "No timestamp for:" << localId << ", account:" << accountId;
    return TimestampInvalid;
}

// Lists the local ids of one folder. The flag emptyMeansAll decides what an empty folder id means:
// the whole account if true, otherwise a search for rows with that empty id.
QStringList EasDatabase::localIds(quint64 accountId, const QString &collectionId, const char *table,
                                  bool emptyMeansAll, const char *failure) const
{
    QStringList ids;
    QString statement = QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(kLocalId, QLatin1String(table), kAccountId);
    // The folder condition is left out only if both hold: emptyMeansAll is set and the id is
    // empty. For "7" the filter applies with either flag. The result is kept in a variable because
    // the statement text and the bind below must agree on it.
    const bool filter = !(emptyMeansAll && collectionId.isEmpty());
    if (filter)
        statement += QStringLiteral(" AND %1=?").arg(kCollectionId);
    QSqlQuery query(mDatabase);
    query.prepare(statement);
    query.addBindValue(idValue(accountId));
    if (filter)
        query.addBindValue(textValue(collectionId));
    if (!query.exec()) {
        qCCritical(eas) << failure << errorOf(query);
        return ids;
    }
    while (query.next()) {
        // Items without a usable local id are left out, so the list can be shorter than the number
        // of rows in the folder.
        const QString localId = usableText(query.value(kLocalId));
        if (!localId.isEmpty())
            ids.append(localId);
    }
    return ids;
}

QStringList EasDatabase::localCalendarIds(quint64 accountId, const QString &collectionId) const
{
    return localIds(accountId, collectionId, kCalendar.data(), false,
                    "can't execute calendar table query. Error:");
}

// Of the three lists, only this one takes an empty collectionId as a request for all contacts of
// the account.
QStringList EasDatabase::localContactIds(quint64 accountId, const QString &collectionId) const
{
    return localIds(accountId, collectionId, kContacts.data(), true,
                    "can't execute contacts table query. Error:");
}

QStringList EasDatabase::localEmailIds(quint64 accountId, const QString &collectionId) const
{
    return localIds(accountId, collectionId, kEmails.data(), false,
                    "can't execute emails table query. Error:");
}

// Reads a whole folder, or the whole account if collectionId is empty, into a map from keyColumn
// to valueColumn. To resolve a few known ids, the overload with keys avoids going through all
// these rows.
QMap<QString, QString> EasDatabase::idMap(quint64 accountId, const char *keyColumn,
                                          const char *valueColumn, const char *table,
                                          const QString &collectionId, const char *failure) const
{
    QMap<QString, QString> ids;
    QString statement = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4=?")
                            .arg(QLatin1String(keyColumn), QLatin1String(valueColumn),
                                 QLatin1String(table), kAccountId);
    if (!collectionId.isEmpty())
        statement += QStringLiteral(" AND %1=?").arg(kCollectionId);
    QSqlQuery query(mDatabase);
    query.prepare(statement);
    query.addBindValue(idValue(accountId));
    if (!collectionId.isEmpty())
        query.addBindValue(textValue(collectionId));
    if (!query.exec()) {
        qCCritical(eas) << failure << errorOf(query);
        return ids;
    }
    while (query.next()) {
        const QString key = usableText(query.value(QLatin1String(keyColumn)));
        const QString value = usableText(query.value(QLatin1String(valueColumn)));
        // A pair with one side missing is no mapping and is dropped. QMap::insert() replaces an
        // existing key, so if server id "5" occurs in two folders and the whole account is read,
        // one entry is left, that of the later row.
        if (!key.isEmpty() && !value.isEmpty())
            ids.insert(key, value);
    }
    return ids;
}

QMap<QString, QString> EasDatabase::serverToLocalEmailIds(quint64 accountId, const QString &collectionId) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kEmails.data(), collectionId,
                 "can't execute emails table query. Error:");
}

// Resolves only the given keys, with a statement prepared once and run again for each key. Keys
// without a usable value are missing from the map, so a caller has to check contains() or expect a
// default value.
QMap<QString, QString> EasDatabase::idMap(quint64 accountId, const char *keyColumn, const char *valueColumn,
                                          const char *table, const QString &collectionId, const QStringList &keys,
                                          const char *failure) const
{
    QMap<QString, QString> ids;
    // No keys means an empty result, not the whole account, which is what the overload without
    // keys would read.
    if (keys.isEmpty())
        return ids;
    // The key's own index: left to itself, SQLite may read every row of the
    // account through the folder index, which covers some of these columns.
    QString statement = QStringLiteral("SELECT %1 FROM %2 INDEXED BY %2_%4_idx WHERE %3=? AND %4=?")
                            .arg(QLatin1String(valueColumn), QLatin1String(table), kAccountId, QLatin1String(keyColumn));
    if (!collectionId.isEmpty())
        statement += QStringLiteral(" AND %1=?").arg(kCollectionId);
    QSqlQuery query(mDatabase);
    // Rows are read once from first to last, so Qt need not cache them for going back. The setting
    // has to come before the statement is prepared.
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        qCCritical(eas) << failure << errorOf(query);
        return ids;
    }
    for (const QString &key : keys) {
        // A key listed twice is looked up once if the first look-up found a value. An empty key is
        // skipped, since it would match rows that lack this id.
        if (key.isEmpty() || ids.contains(key))
            continue;
        // Positions count from 0 in the order of the placeholders: account, key, folder. Position
        // 2 exists only if the folder condition was added above.
        query.bindValue(0, idValue(accountId));
        query.bindValue(1, textValue(key));
        if (!collectionId.isEmpty())
            query.bindValue(2, textValue(collectionId));
        if (!query.exec()) {
            qCCritical(eas) << failure << errorOf(query);
            // The map may already hold the keys resolved before the failure. It is returned as it
            // is, so a missing key does not prove that the table has no row for it.
            return ids;
        }
        while (query.next()) {
            const QString value = usableText(query.value(0));
            if (!value.isEmpty())
                ids.insert(key, value);
        }
    }
    return ids;
}

// Answers for the listed mails only. With a collectionId given, a mail that lies in another folder
// is missing from the result even if its server id is known.
QMap<QString, QString> EasDatabase::serverToLocalEmailIds(quint64 accountId, const QString &collectionId,
                                                          const QStringList &serverIds) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kEmails.data(), collectionId, serverIds,
                 "can't execute emails table query. Error:");
}

// Covers all folders of the account, as the empty QString leaves out the folder condition in
// idMap().
QMap<QString, QString> EasDatabase::localToServerEmailIds(quint64 accountId) const
{
    return idMap(accountId, kLocalId.data(), kServerId.data(), kEmails.data(), QString(),
                 "can't execute emails table query. Error:");
}

QMap<QString, QString> EasDatabase::serverToLocalCalendarIds(quint64 accountId) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kCalendar.data(), QString(),
                 "Calendar table query failed, error:");
}

QMap<QString, QString> EasDatabase::localToServerCalendarIds(quint64 accountId) const
{
    return idMap(accountId, kLocalId.data(), kServerId.data(), kCalendar.data(), QString(),
                 "EAS DB query failed, error:");
}

QMap<QString, QString> EasDatabase::serverToLocalCalendarIds(quint64 accountId, const QString &collectionId) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kCalendar.data(), collectionId,
                 "Calendar table query failed, error:");
}

QMap<QString, QString> EasDatabase::serverToLocalCalendarIds(quint64 accountId, const QString &collectionId,
                                                            const QStringList &serverIds) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kCalendar.data(), collectionId, serverIds,
                 "Calendar table query failed, error:");
}

QMap<QString, QString> EasDatabase::localToServerCalendarIds(quint64 accountId, const QString &collectionId,
                                                            const QStringList &localIds) const
{
    return idMap(accountId, kLocalId.data(), kServerId.data(), kCalendar.data(), collectionId, localIds,
                 "Calendar table query failed, error:");
}

// Each server id maps to a single folder here. If the same id is stored in several folders, the
// later row decides, and unlike in serverCalendarIdToCollectionId() nothing is logged.
QMap<QString, QString> EasDatabase::serverCalendarIdToCollectionIds(quint64 accountId) const
{
    return idMap(accountId, kServerId.data(), kCollectionId.data(), kCalendar.data(), QString(),
                 "Calendar table query failed, error:");
}

// With a collectionId given, the only value that can come back is that folder, so the keys of the
// map tell which of the server ids are stored in it. With an empty one, the map tells where each
// event lies.
QMap<QString, QString> EasDatabase::serverCalendarIdToCollectionIds(quint64 accountId, const QString &collectionId,
                                                                   const QStringList &serverIds) const
{
    return idMap(accountId, kServerId.data(), kCollectionId.data(), kCalendar.data(), collectionId, serverIds,
                 "Calendar table query failed, error:");
}

QMap<QString, QString> EasDatabase::serverToLocalContactIds(quint64 accountId) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kContacts.data(), QString(),
                 "can't execute contacts table query. Error:");
}

QMap<QString, QString> EasDatabase::serverToLocalContactIds(quint64 accountId, const QString &collectionId,
                                                           const QStringList &serverIds) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kContacts.data(), collectionId, serverIds,
                 "can't execute contacts table query. Error:");
}

QMap<QString, QString> EasDatabase::localToServerContactIds(quint64 accountId, const QString &collectionId,
                                                           const QStringList &localIds) const
{
    return idMap(accountId, kLocalId.data(), kServerId.data(), kContacts.data(), collectionId, localIds,
                 "can't execute contacts table query. Error:");
}

QMap<QString, QString> EasDatabase::localToServerContactIds(quint64 accountId, const QString &collectionId) const
{
    return idMap(accountId, kLocalId.data(), kServerId.data(), kContacts.data(), collectionId,
                 "can't execute contacts table query. Error:");
}

// Contacts without an avatar are missing from the map: idMap() drops the empty texts, and
// avatarUrls() drops what parses to an empty URL.
QMap<QString, QUrl> EasDatabase::localContactIdsToAvatarsUrls(quint64 accountId) const
{
    return avatarUrls(idMap(accountId, kLocalId.data(), kAvatarUrl.data(), kContacts.data(), QString(),
                            "can't execute contacts table query. Error:"));
}

QMap<QString, QUrl> EasDatabase::localContactIdsToAvatarsUrls(quint64 accountId, const QStringList &localIds) const
{
    return avatarUrls(idMap(accountId, kLocalId.data(), kAvatarUrl.data(), kContacts.data(), QString(), localIds,
                            "can't execute contacts table query. Error:"));
}

// Returns the stored text of each contact as it is. A contact without one is missing from the map
// rather than mapped to an empty text, because idMap() drops empty values.
QMap<QString, QString> EasDatabase::confirmedContactSlots(quint64 accountId, const QStringList &localIds) const
{
    return idMap(accountId, kLocalId.data(), kConfirmedSlots.data(), kContacts.data(), QString(), localIds,
                 "can't execute contacts table query. Error:");
}

bool EasDatabase::addCalendarItems(quint64 accountId, const QList<EasCalendarItem> &items)
{
    if (items.isEmpty())
        return true;
    // The INSERT names no columns, so these values must match the table's columns in number and
    // order: row id, account, server id, folder, local id, timestamp. A column added to the table
    // needs a value here and a further placeholder below.
    const auto row = [accountId](const EasCalendarItem &item) {
        return QVariantList{nullId(), idValue(accountId), textValue(item.serverId()),
                            textValue(item.collectionId()), textValue(item.localId()), uint(item.localTimestamp())};
    };
    // With OR REPLACE, a row that collides with a unique key takes the place of the old row
    // instead of making the insert fail. The old row is removed as a whole, so nothing of it is
    // merged into the new one.
    return execBatch(QStringLiteral("INSERT OR REPLACE INTO %1 VALUES (?, ?, ?, ?, ?, ?)").arg(kCalendar), columnsOf(items, row),
                     "can't add calendar items for account", accountId);
}

bool EasDatabase::addContactsItems(quint64 accountId, const QList<EasContactsItem> &items)
{
    if (items.isEmpty())
        return true;
    // Seven values in table order, with the avatar URL and the slots record last. The record is
    // written as the item carries it; only updateContactsItems() falls back to the stored one.
    const auto row = [accountId](const EasContactsItem &item) {
        return QVariantList{nullId(), idValue(accountId), textValue(item.serverId()),
                            textValue(item.collectionId()), textValue(item.localId()),
                            textValue(item.avatarUrl().toString()), recordValue(item.confirmedSlots())};
    };
    return execBatch(QStringLiteral("INSERT OR REPLACE INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?)").arg(kContacts), columnsOf(items, row),
                     "can't add contacts items for account", accountId);
}

bool EasDatabase::addEmailItems(quint64 accountId, const QList<EasEmailItem> &items)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId](const EasEmailItem &item) {
        return QVariantList{nullId(), idValue(accountId), textValue(item.serverId()),
                            textValue(item.collectionId()), textValue(item.localId())};
    };
    return execBatch(QStringLiteral("INSERT OR REPLACE INTO %1 VALUES (?, ?, ?, ?, ?)").arg(kEmails), columnsOf(items, row),
                     "can't add email items for account", accountId);
}

// Finds each row by the item's server id and writes the ids and the timestamp anew. The parameter
// collectionId is the folder the row is in now, while item.collectionId() is the one it gets: with
// "7" as the parameter and "9" in the item, the event moves from 7 to 9.
bool EasDatabase::updateCalendarItems(quint64 accountId, const QList<EasCalendarItem> &items,
                                      const QString &collectionId)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId, &collectionId](const EasCalendarItem &item) {
        // The server id and the account appear twice, first as new values for SET, then as the key
        // for WHERE. As both server ids are the same, this statement cannot change an item's
        // server id. That makes seven values, or eight with a folder.
        QVariantList values{idValue(accountId), textValue(item.serverId()), textValue(item.collectionId()),
                            textValue(item.localId()), uint(item.localTimestamp()), textValue(item.serverId()),
                            idValue(accountId)};
        if (!collectionId.isEmpty())
            values.append(textValue(collectionId));
        return values;
    };
    return execBatch(QStringLiteral("UPDATE %1 SET %2=?, %3=?, %4=?, %5=?, %6=? WHERE %7=? AND %8=?")
                                 .arg(kCalendar, kAccountId, kServerId, kCollectionId, kLocalId, kTimestamp,
                                      kServerId, kAccountId)
                         + inCollection(collectionId),
                     columnsOf(items, row), "can't update calendar items for account", accountId);
}

bool EasDatabase::updateContactsItems(quint64 accountId, const QList<EasContactsItem> &items,
                                      const QString &collectionId)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId, &collectionId](const EasContactsItem &item) {
        // COALESCE in the statement keeps the stored record only if the bound one is SQL NULL, so
        // recordValue() has to give null, not an empty text, for a contact without a record. The
        // avatar URL has no such fallback: an item without one overwrites the stored URL.
        QVariantList values{idValue(accountId), textValue(item.serverId()), textValue(item.collectionId()),
                            textValue(item.localId()), textValue(item.avatarUrl().toString()),
                            recordValue(item.confirmedSlots()), textValue(item.serverId()), idValue(accountId)};
        if (!collectionId.isEmpty())
            values.append(textValue(collectionId));
        return values;
    };
    // A change without a record (the device's own, answered) keeps the one
    // of the server's last version.
    return execBatch(QStringLiteral("UPDATE %1 SET %2=?, %3=?, %4=?, %5=?, %6=?, %7=COALESCE(?, %7) WHERE %8=? AND %9=?")
                                 .arg(kContacts, kAccountId, kServerId, kCollectionId, kLocalId, kAvatarUrl,
                                      kConfirmedSlots, kServerId, kAccountId)
                         + inCollection(collectionId),
                     columnsOf(items, row), "can't update contacts items for account", accountId);
}

// Gives contacts of one folder new server ids; newIds maps the old id to the new one. Only the
// server id column is written, so the local id, the avatar and the slots record stay attached to
// the contact.
bool EasDatabase::renameContactsItems(quint64 accountId, const QString &collectionId,
                                      const QMap<QString, QString> &newIds)
{
    if (newIds.isEmpty())
        return true;
    // In the statement %2 is the server id column both in SET and in WHERE, so the new id is bound
    // first and the old one last. For the entry "5:1" to "5:9", the row holding "5:1" becomes
    // "5:9".
    const auto row = [accountId, &collectionId, &newIds](const QString &oldId) {
        return QVariantList{textValue(newIds.value(oldId)), idValue(accountId), textValue(collectionId),
                            textValue(oldId)};
    };
    return execBatch(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %4=? AND %2=?")
                             .arg(kContacts, kServerId, kAccountId, kCollectionId),
                     columnsOf(newIds.keys(), row), "can't rename contacts items for account", accountId);
}

// Writes folder changes only, and finds the mail by its local id. All items share one transaction,
// and a failure returns before commit(), so the changes of a list are committed together or not at
// all.
bool EasDatabase::updateEmailItems(quint64 accountId, const QList<EasEmailItem> &items)
{
    if (items.isEmpty())
        return true;
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (const EasEmailItem &item : items) {
        // Only a move to another collection changes the mapping, and only
        // of the mail the store changed: a server id alone may name mails
        // of several collections.
        if (item.localId().isEmpty())
            continue;
        // The SET part depends on which fields the item reports as changed, so the statement is
        // built and run for each item instead of as one batch.
        QStringList assignments;
        QVariantList values;
        const QList<unsigned int> fields = item.changedFields();
        for (unsigned int code : fields) {
            if (code == EasTag::AirSyncCollectionId) {
                assignments << QStringLiteral("%1=?").arg(kCollectionId);
                values << textValue(item.collectionId());
            }
        }
        // Without an assignment the SET clause would be empty, which is not valid SQL. A mail with
        // other changes only, such as its read state, needs no write here.
        if (assignments.isEmpty())
            continue;
        // Added after the loop over the fields, because the placeholders of WHERE come after those
        // of SET.
        values << textValue(item.localId()) << idValue(accountId);

        QSqlQuery query(mDatabase);
        query.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3=? AND %4=?")
                          .arg(kEmails, assignments.join(QStringLiteral(", ")), kLocalId, kAccountId));
        for (const QVariant &value : qAsConst(values))
            query.addBindValue(value);
        if (!query.exec()) {
            qCCritical(eas) << "can't update email items for account" << accountId << ". Error:" << errorOf(query);
            return false;
        }
    }
    return transaction.commit();
}

// Gives moved mails their new server id and folder in two steps: it first finds the row id of
// every mail by its old ids, then updates by row id. As all rows are found before the first write,
// two mails that swap server ids cannot be mistaken for each other halfway through.
bool EasDatabase::updateMovedEmailItems(quint64 accountId, const QList<EasEmailItem> &items)
{
    if (items.isEmpty())
        return true;

    // Parallel lists: entry i of each must belong to the same mail, as the batch takes one value
    // from every list per run.
    QVariantList serverIds;
    QVariantList collectionIds;
    QVariantList rowIds;
    bool eachFoundOne = true;
    for (const EasEmailItem &item : items) {
        serverIds << textValue(item.serverId());
        collectionIds << textValue(item.collectionId());

        // The mail of the folder it left: other folders may have mails of the
        // same server id.
        QString statement = QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?").arg(kId, kEmails, kAccountId, kServerId);
        if (!item.sourceFolderId().isEmpty())
            statement += QStringLiteral(" AND %1=?").arg(kCollectionId);
        QSqlQuery query(mDatabase);
        query.prepare(statement);
        query.addBindValue(idValue(accountId));
        // The search uses the id the mail had before the move, as the table still holds that one.
        // The new id was put into serverIds above.
        query.addBindValue(textValue(item.previousServerId()));
        if (!item.sourceFolderId().isEmpty())
            query.addBindValue(textValue(item.sourceFolderId()));
        if (!query.exec()) {
            qCCritical(eas) << "can't select email items for account" << accountId << ". Error:" << errorOf(query);
            return false;
        }
        int found = 0;
        while (query.next()) {
            const QVariant value = query.value(kId);
            bool ok = false;
            const qint64 rowId = value.toLongLong(&ok);
            // A row whose id is not a number is logged and not counted. If it was the only match,
            // the mail counts as not found and the whole update is refused below.
            if (!value.isValid() || value.isNull() || !ok) {
                qCWarning(eas) << "can't get email id value from query. easDbId:" << value;
                continue;
            }
            rowIds << rowId;
            ++found;
        }
        // Checked per mail, not by comparing totals. If the first of two mails matches two rows
        // and the second none, there are two row ids for two mails, yet the second mail's new ids
        // would be written to a row of the first.
        if (found != 1)
            eachFoundOne = false;
    }

    // One mail without exactly one row stops the whole list. Nothing has been written by then, so
    // the table stays as it was.
    if (!eachFoundOne) {
        qCCritical(eas) << "selected eas DB ids are not bind properly to email server ids"
                           "                                 for account"
                        << accountId << ". Check duplications in Eas DB";
        return false;
    }

    // The account is the same for every row, but the batch needs a list as long as the others.
    // After the check above, rowIds has exactly one entry per item.
    QVariantList accounts;
    for (int i = 0; i < rowIds.size(); ++i)
        accounts << idValue(accountId);
    return execBatch(QStringLiteral("UPDATE %1 SET %2=?, %3=? WHERE %4=? AND %5=?")
                         .arg(kEmails, kServerId, kCollectionId, kAccountId, kId),
                     {serverIds, collectionIds, accounts, rowIds}, "can't update email items for account",
                     accountId);
}

// Applies the outcome of one calendar response. The result covers the added, changed and deleted
// items only, not the removal of the stale mappings.
bool EasDatabase::calendarItemsChanges(quint64 accountId, const QList<EasCalendarItem> &added,
                                       const QList<EasCalendarItem> &changed, const QStringList &deleted,
                                       const QStringList &stale, const QString &collectionId)
{
    // Mappings of events the calendar store no longer has go first, on their
    // own: that this fails does not make the response's changes fail, nor does
    // a failure of those bring the stale mappings back.
    deleteCalendarItems(accountId, stale, collectionId);
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    // The && chain stops at the first failure, before commit(). Deletes run last, so an event
    // listed both as changed and as deleted ends up without a mapping. Added items are not bound
    // to collectionId, as each carries its own folder.
    return transaction.isActive() && addCalendarItems(accountId, added)
           && updateCalendarItems(accountId, changed, collectionId)
           && deleteCalendarItems(accountId, deleted, collectionId) && transaction.commit();
}

// Works as calendarItemsChanges() does, but without stale mappings: the three steps take effect
// together, and an empty list passes as a successful step.
bool EasDatabase::contactsItemsChanges(quint64 accountId, const QList<EasContactsItem> &added,
                                       const QList<EasContactsItem> &changed, const QStringList &deleted,
                                       const QString &collectionId)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && addContactsItems(accountId, added)
           && updateContactsItems(accountId, changed, collectionId)
           && deleteContactsItems(accountId, deleted, collectionId) && transaction.commit();
}

bool EasDatabase::emailItemsChanges(quint64 accountId, const QList<EasEmailItem> &added,
                                    const QList<EasEmailItem> &changed, const QStringList &deleted,
                                    const QString &collectionId)
{
    // updateEmailItems() opens a DatabaseTransaction of its own on the same mTransactionDepth, so
    // it runs nested inside this one, and the commit() at the end of this chain must stay the last
    // step.
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    // Changes come before deletes, and the deletes look only in collectionId if it is given. A
    // mail that the changes have just moved from folder "5" to "7" is therefore not hit by a
    // delete of its server id in "5".
    return transaction.isActive() && addEmailItems(accountId, added) && updateEmailItems(accountId, changed)
           && deleteEmailItems(accountId, deleted, collectionId) && transaction.commit();
}

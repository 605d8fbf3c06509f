#include "easdatabase.h"

#include "calendaraccountconfiguration.h"
#include "databasetransaction.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase_p.h"
#include "protocolutils.h"

#include <QSqlQuery>

#include <iterator>

using namespace EasDatabaseSql;

namespace {

const int kCurrentVersion = 11;
// Folder types of the contacts folders (default and user-created).
const int kContactsFolderType = 9;
const int kUserContactsFolderType = 14;

// Ends a migration once its new version is recorded: commits its transaction,
// where it has one, and says so.
bool finishMigration(bool versionSaved, int version, DatabaseTransaction *transaction)
{
    if (!versionSaved) {
        qCCritical(eas) << "Failed to save new version";
        return false;
    }
    if (transaction && !transaction->commit())
        return false;
    qCInfo(eas) << "Successfully migrated EAS DB to version" << version;
    return true;
}

QString sendsTable()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 TEXT, %4 TEXT, %5 INTEGER, %6 INTEGER );")
        .arg(kSends, kAccountId, kLocalId, kMessageId, kSentAt, kFound);
}

QString movesTable()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 TEXT, %4 TEXT, %5 TEXT, %6 TEXT, %7 TEXT, "
                          "%8 INTEGER );")
        .arg(kMoves, kAccountId, kCollectionId, kDestinationId, kServerId, kLocalId, kContent, kDeleted);
}

QString calendarWritesTable()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 INTEGER, %4 INTEGER );")
        .arg(kCalendarWrites, kAccountId, kSequence, kKind);
}

} // namespace

bool EasDatabase::createTables()
{
    const QString statements[] = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 INTEGER );")
            .arg(kAccounts, kAccountId, kEmailAccountId),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "%3 INTEGER, %4 TEXT, %5 TEXT, %6 TEXT, %7 TEXT, %8 TEXT, %9 INTEGER, "
                       "%10 TEXT, %11 INTEGER );")
            .arg(kCollections, kId, kAccountId, kServerId, kServerParentId, kLocalId,
                 kLocalParentId, kSyncKey, kType)
            .arg(kDisplayName, kSavedInStorage),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "%3 INTEGER, %4 TEXT, %5 TEXT, %6 TEXT , %7 INTEGER );")
            .arg(kCalendar, kId, kAccountId, kServerId, kCollectionId, kLocalId, kTimestamp),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "%3 INTEGER, %4 TEXT, %5 TEXT, %6 TEXT, %7 TEXT, %8 TEXT );")
            .arg(kContacts, kId, kAccountId, kServerId, kCollectionId, kLocalId, kAvatarUrl, kConfirmedSlots),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "%3 INTEGER, %4 TEXT, %5 TEXT, %6 TEXT );")
            .arg(kEmails, kId, kAccountId, kServerId, kCollectionId, kLocalId),
        // Collections whose Sync reply was being stored, and those being
        // taken again from "0". Created on every start like the indexes, so
        // readers of older files are unaffected.
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 TEXT );")
            .arg(kApplying, kAccountId, kServerId),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 TEXT, %4 INTEGER );")
            .arg(kRetaken, kAccountId, kServerId, kLostReply),
        // Contacts and events that went up as new without a confirmed answer.
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 TEXT, %4 TEXT, %5 TEXT );")
            .arg(kUnconfirmedAdds, kAccountId, kCollectionId, kLocalId, kContent),
        sendsTable(),
        movesTable(),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 TEXT, %4 TEXT );")
            .arg(kAskedVersions, kAccountId, kCollectionId, kServerId),
        calendarWritesTable(),
        // Each contact's own server versions tell what the server keeps of it.
        QStringLiteral("DROP TABLE IF EXISTS %1;").arg(kKeptSlots),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER PRIMARY KEY AUTOINCREMENT, %3 INTEGER, %4 INTEGER, "
                       "%5 TEXT, %6 INTEGER, %7 INTEGER, %8 INTEGER, %9 INTEGER, %10 TEXT, %11 TEXT );")
            .arg(kAnswers, kId, kAccountId, kRequestMessage, kEventId, kInstanceId, kResponse, kReply, kTaken)
            .arg(kOrganizer, kMeetingUid),
    };
    const QLatin1String names[] = {kAccounts, kCollections, kCalendar,        kContacts, kEmails,
                                   kApplying, kRetaken,     kUnconfirmedAdds, kSends,    kMoves,
                                   kAskedVersions, kCalendarWrites, kKeptSlots, kAnswers};

    static_assert(std::size(statements) == std::size(names), "one name for each table");
    for (size_t i = 0; i < std::size(names); ++i) {
        QSqlQuery query(mDatabase);
        if (!query.exec(statements[i])) {
            qCCritical(eas) << "can't create table" << names[i] << "Error:" << errorOf(query);
            return false;
        }
    }

    // Every sync looks items up one by one, by server id and by local id:
    // without these a look-up reads the whole table. Indexes leave the
    // schema version and every reader of the file unchanged.
    for (const QLatin1String &table : {kCollections, kCalendar, kContacts, kEmails}) {
        for (const QLatin1String &column : {kServerId, kLocalId}) {
            QSqlQuery query(mDatabase);
            const QString statement = QStringLiteral("CREATE INDEX IF NOT EXISTS %1_%2_idx ON %1 ( %3, %2 );")
                                          .arg(table, column, kAccountId);
            if (!query.exec(statement)) {
                qCCritical(eas) << "can't create index on" << table << "Error:" << errorOf(query);
                return false;
            }
        }
    }
    // One row per server id of a folder: a second would map one server item
    // to two local ones, and its deletion would leave one behind.
    for (const QLatin1String &table : {kCalendar, kContacts, kEmails}) {
        QSqlQuery query(mDatabase);
        const QString statement = QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_unique_idx ON %1 ( %2, %3, %4 );")
                                      .arg(table, kAccountId, kCollectionId, kServerId);
        if (!query.exec(statement)) {
            qCCritical(eas) << "can't create unique index on" << table << "Error:" << errorOf(query);
            return false;
        }
    }
    return true;
}

bool EasDatabase::upgradeDb()
{
    const QStringList tables = mDatabase.tables(QSql::Tables);
    if (tables.isEmpty()) {
        qCInfo(eas) << "no tables in the DB";
        if (!createVersionsTable(kCurrentVersion)) {
            refuse(QStringLiteral("its versions table cannot be made"));
            return false;
        }
        return true;
    }

    int version = 0;
    if (tables.contains(kVersions)) {
        QSqlQuery query(mDatabase);
        if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(kDbVersion, kVersions))) {
            refuse(QStringLiteral("its version cannot be read: %1").arg(errorOf(query)));
            return false;
        }
        bool found = false;
        while (query.next())
            found = readInt(query.value(kDbVersion), version) || found;
        // Written by no build of the engine: nothing tells which schema it has.
        if (!found) {
            refuse(QStringLiteral("its versions table holds no version"));
            return false;
        }
    } else {
        // A file from before versioning. It is marked 1 until each migration
        // records its own number, so an interrupted upgrade resumes next time.
        if (!createVersionsTable(1)) {
            refuse(QStringLiteral("its versions table cannot be made"));
            return false;
        }
        version = 1;
    }

    qCInfo(eas) << "version number" << version;
    // A later build wrote it (the engine was downgraded since): its tables
    // mean what this engine does not know.
    if (version > kCurrentVersion) {
        refuse(QStringLiteral("wrong DB version %1, newer than this engine's %2").arg(version).arg(kCurrentVersion));
        return false;
    }
    if (version < 1) {
        refuse(QStringLiteral("wrong DB version %1").arg(version));
        return false;
    }

    bool (EasDatabase::*const migrations[])() = {
        &EasDatabase::upgradeDbToVersion2, &EasDatabase::upgradeDbToVersion3,
        &EasDatabase::upgradeDbToVersion4, &EasDatabase::upgradeDbToVersion5, &EasDatabase::upgradeDbToVersion6,
        &EasDatabase::upgradeDbToVersion7, &EasDatabase::upgradeDbToVersion8, &EasDatabase::upgradeDbToVersion9,
        &EasDatabase::upgradeDbToVersion10, &EasDatabase::upgradeDbToVersion11,
    };
    // Each step is its own transaction: the one that could not finish (a
    // full disk) leaves the file at the version before it, taken up again
    // from there at the next start.
    for (int target = version + 1; target <= kCurrentVersion; ++target) {
        if (!(this->*migrations[target - 2])()) {
            refuse(QStringLiteral("its migration to version %1 could not finish").arg(target));
            return false;
        }
    }
    return true;
}

bool EasDatabase::createVersionsTable(int version)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(mDatabase);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER );").arg(kVersions, kDbVersion))) {
        qCCritical(eas) << "can't create table" << kVersions << "Error:" << errorOf(query);
        return false;
    }
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(kDbVersion, kVersions))) {
        qCCritical(eas) << "can't add version row" << "Error:" << errorOf(query);
        return false;
    }
    if (!query.next()) {
        query.finish();
        query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?)").arg(kVersions));
        query.addBindValue(version);
        if (!query.exec()) {
            qCCritical(eas) << "can't add version row" << "Error:" << errorOf(query);
            return false;
        }
    }
    query.finish();
    return transaction.commit();
}

bool EasDatabase::saveDbVersion(int version)
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=?").arg(kVersions, kDbVersion));
    query.addBindValue(version);
    const bool ok = query.exec();
    if (!ok)
        qCCritical(eas) << "failed to update the DB version";
    return ok;
}

bool EasDatabase::upgradeDbToVersion2()
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    const QString alter = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3");
    QSqlQuery query(mDatabase);
    if (!query.exec(alter.arg(kCollections, kDisplayName, QLatin1String("TEXT")))) {
        qCCritical(eas) << "failed to add displayname column" << errorOf(query);
        return false;
    }
    // Folders known before this column existed were all in their local stores.
    if (!query.exec(alter.arg(kCollections, kSavedInStorage, QLatin1String("INTEGER"))
                    + QLatin1String(" DEFAULT 1"))) {
        qCCritical(eas) << "failed to add savedInStorage column" << errorOf(query);
        return false;
    }
    if (!saveDbVersion(2)) {
        qCCritical(eas) << "failed to set DB Version to 2";
        return false;
    }
    return transaction.commit();
}

bool EasDatabase::upgradeDbToVersion3()
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(mDatabase);
    if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                        .arg(kCalendar, kTimestamp, QLatin1String("INTEGER")))) {
        qCCritical(eas) << "Failed to add timestamp column:" << errorOf(query);
        return false;
    }

    // Events synchronised so far count as unchanged since their account's
    // last sync. Only the accounts that have events need a time.
    QList<quint64> eventAccounts;
    if (!query.exec(QStringLiteral("SELECT DISTINCT %1 FROM %2").arg(kAccountId, kCalendar))) {
        qCCritical(eas) << "SQL query failed:" << errorOf(query);
        return false;
    }
    while (query.next()) {
        quint64 id = 0;
        if (readId(query.value(kAccountId), id))
            eventAccounts.append(id);
    }
    query.finish();

    QVariantList times;
    QVariantList accountIds;
    for (quint64 id : qAsConst(eventAccounts)) {
        EasAccount *account = EasAccount::find(id);
        if (!account)
            continue;
        const QSharedPointer<CalendarAccountConfiguration> calendar = account->calendarConfiguration();
        if (!calendar || !calendar->enabled())
            continue;
        const QDateTime lastSync = account->lastSyncTime(EasAccount::Service(4));
        const qint64 seconds = lastSync.isValid() ? lastSync.toSecsSinceEpoch() : -1;
        times << ((seconds < 0 || seconds > qint64(TimestampInvalid)) ? TimestampInvalid : uint(seconds));
        accountIds << idValue(id);
    }
    if (!accountIds.isEmpty()) {
        QSqlQuery update(mDatabase);
        update.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(kCalendar, kTimestamp, kAccountId));
        update.addBindValue(times);
        update.addBindValue(accountIds);
        if (!update.execBatch())
            qCCritical(eas) << "SQL query failed:" << errorOf(update);
    }

    return finishMigration(saveDbVersion(3), 3, &transaction);
}

bool EasDatabase::upgradeDbToVersion4()
{
    return finishMigration(saveDbVersion(4), 4, nullptr);
}

bool EasDatabase::upgradeDbToVersion5()
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    // Contacts are synchronised again from scratch, with no mapping to match.
    QSqlQuery query(mDatabase);
    if (!query.exec(QStringLiteral("DELETE FROM %1").arg(kContacts))) {
        qCCritical(eas) << "Failed to clear the contacts table:" << errorOf(query);
        return false;
    }
    query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? OR %4=?")
                      .arg(kCollections, kSyncKey, kType, kType));
    query.addBindValue(textValue(QLatin1String(ProtocolUtils::InitialSyncKey)));
    query.addBindValue(kContactsFolderType);
    query.addBindValue(kUserContactsFolderType);
    if (!query.exec()) {
        qCCritical(eas) << "Failed to clear the contacts folder synckeys:" << errorOf(query);
        return false;
    }
    return finishMigration(saveDbVersion(5), 5, &transaction);
}

bool EasDatabase::upgradeDbToVersion6()
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    // The later row of a server id is the one the stores were last told of.
    for (const QLatin1String &table : {kCalendar, kContacts, kEmails}) {
        QSqlQuery query(mDatabase);
        const QString statement = QStringLiteral("DELETE FROM %1 WHERE %2 NOT IN "
                                                 "( SELECT MAX(%2) FROM %1 GROUP BY %3, %4, %5 );")
                                      .arg(table, kId, kAccountId, kCollectionId, kServerId);
        if (!query.exec(statement)) {
            qCCritical(eas) << "Failed to drop repeated rows of" << table << ":" << errorOf(query);
            return false;
        }
    }
    return finishMigration(saveDbVersion(6), 6, &transaction);
}

bool EasDatabase::upgradeDbToVersion7()
{
    return addTable(sendsTable(), 7);
}

bool EasDatabase::upgradeDbToVersion8()
{
    return addTable(movesTable(), 8);
}

bool EasDatabase::upgradeDbToVersion9()
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    // Contacts synchronised so far have no record: none of their values
    // counts as held by the server.
    QSqlQuery query(mDatabase);
    if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT").arg(kContacts, kConfirmedSlots))) {
        qCCritical(eas) << "Failed to add the confirmed slots column:" << errorOf(query);
        return false;
    }
    return finishMigration(saveDbVersion(9), 9, &transaction);
}

bool EasDatabase::upgradeDbToVersion10()
{
    // No write of the daemon's is known before the table: the records begin
    // where the calendar store first finds it empty.
    return addTable(calendarWritesTable(), 10);
}

bool EasDatabase::upgradeDbToVersion11()
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    // Answers kept so far name no meeting: they are matched by what they
    // answered, as before.
    if (mDatabase.tables(QSql::Tables).contains(kAnswers)) {
        QSqlQuery query(mDatabase);
        if (!query.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT").arg(kAnswers, kMeetingUid))) {
            qCCritical(eas) << "Failed to add the meeting uid column:" << errorOf(query);
            return false;
        }
    }
    return finishMigration(saveDbVersion(11), 11, &transaction);
}

bool EasDatabase::addTable(const QString &statement, int version)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(mDatabase);
    if (!query.exec(statement)) {
        qCCritical(eas) << "Failed to create a table for version" << version << ":" << errorOf(query);
        return false;
    }
    return finishMigration(saveDbVersion(version), version, &transaction);
}

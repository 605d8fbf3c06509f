#include "easdatabase.h"

#include "calendaraccountconfiguration.h"
#include "databasetransaction.h"
#include "easaccount.h"
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easemailitem.h"
#include "eastags.h"
#include "debugtools.h"
#include "storagesfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

// The tables, columns and value conversions every topic of the database uses.
namespace EasDatabaseSql {

// The protocol's sync key of a collection that has never been synchronised.
inline const QLatin1String kInitialSyncKey("0");

inline const QLatin1String kVersions("versions");
inline const QLatin1String kAccounts("accounts");
inline const QLatin1String kCollections("collections");
inline const QLatin1String kCalendar("calendar");
inline const QLatin1String kContacts("contacts");
inline const QLatin1String kEmails("emails");
inline const QLatin1String kApplying("applying_collections");

inline const QLatin1String kDbVersion("db_version");
inline const QLatin1String kId("id");
inline const QLatin1String kAccountId("account_id");
inline const QLatin1String kEmailAccountId("email_account_id");
inline const QLatin1String kServerId("server_id");
inline const QLatin1String kServerParentId("server_parent_id");
inline const QLatin1String kLocalId("local_id");
inline const QLatin1String kLocalParentId("local_parent_id");
inline const QLatin1String kSyncKey("synckey");
inline const QLatin1String kType("type");
inline const QLatin1String kDisplayName("display_name");
inline const QLatin1String kSavedInStorage("saved_in_storage");
inline const QLatin1String kCollectionId("collection_id");
inline const QLatin1String kTimestamp("timestamp");
inline const QLatin1String kAvatarUrl("avatar_url");

// SQLite integers are signed 64-bit: ids are stored by their bit pattern, so
// that an id above 2^63 comes back unchanged.
inline QVariant idValue(quint64 id)
{
    return QVariant(qint64(id));
}

inline bool readId(const QVariant &value, quint64 &id)
{
    if (!value.isValid() || value.isNull())
        return false;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (ok)
        id = quint64(number);
    return ok;
}

// A null text would be stored as NULL and then match no "column=?" look-up.
inline QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

inline bool readText(const QVariant &value, QString &text)
{
    if (!value.isValid() || !value.canConvert<QString>())
        return false;
    text = value.toString();
    return true;
}

inline QString usableText(const QVariant &value)
{
    QString text;
    readText(value, text);
    return text;
}

inline bool readInt(const QVariant &value, int &number)
{
    if (!value.isValid() || value.isNull())
        return false;
    bool ok = false;
    const int converted = value.toInt(&ok);
    if (ok)
        number = converted;
    return ok;
}

inline bool readBool(const QVariant &value, bool &flag)
{
    if (!value.isValid() || value.isNull() || !value.canConvert<bool>())
        return false;
    flag = value.toBool();
    return true;
}

inline QVariant nullId()
{
    return QVariant(QVariant::LongLong);
}

// Turns one row of values per item into the one list per "?" that a batch binds.
template<typename Item, typename RowOf>
QList<QVariantList> columnsOf(const QList<Item> &items, RowOf rowOf)
{
    QList<QVariantList> columns;
    for (const Item &item : items) {
        const QVariantList row = rowOf(item);
        while (columns.size() < row.size())
            columns.append(QVariantList());
        for (int i = 0; i < row.size(); ++i)
            columns[i].append(row.at(i));
    }
    return columns;
}

inline QString errorOf(const QSqlQuery &query)
{
    return query.lastError().text();
}

} // namespace EasDatabaseSql

using namespace EasDatabaseSql;

namespace {

const char kConnectionName[] = "tessaril-eas-db";
const char kDefaultFileName[] = "tessaril_eas.db";

EasDatabase *easDatabaseInstance = nullptr;
int gIdleInterval = 60000;

// A write-ahead log commits without the rollback journal's flushes. A commit
// in the log survives a killed process at normal sync; only the rarer loss of
// power may take back the last ones, and the file stays whole. Sync is a
// setting of the connection, so every open sets it.
bool openWithLog(QSqlDatabase &database)
{
    if (!database.open())
        return false;
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        qCWarning(eas) << "can't set the database's journal:" << errorOf(query);
    return true;
}

} // namespace

const char *const EasDatabase::DB_PATH = ".local/share/system/privileged/eas-tessaril/";
bool EasDatabase::TestMode = false;

EasDatabase *EasDatabase::instance()
{
    if (!easDatabaseInstance) {
        easDatabaseInstance = new EasDatabase(QCoreApplication::instance());
        easDatabaseInstance->init(nullptr, nullptr);
    }
    easDatabaseInstance->startDataBaseTimer(gIdleInterval);
    return easDatabaseInstance;
}

void EasDatabase::initializeInstance(QObject *parent, const char *directory, const char *fileName)
{
    if (easDatabaseInstance) {
        qCCritical(eas) << "easDatabaseInstance is already initialized";
        return;
    }
    easDatabaseInstance = new EasDatabase(parent);
    easDatabaseInstance->init(directory, fileName);
}

void EasDatabase::releaseInstance()
{
    qCInfo(eas) << "Release EAS data base";
    delete easDatabaseInstance;
    easDatabaseInstance = nullptr;
}

void EasDatabase::initTestMode()
{
    TestMode = true;
}

int EasDatabase::idleInterval()
{
    return gIdleInterval;
}

void EasDatabase::setIdleInterval(int msec)
{
    gIdleInterval = msec;
}

EasDatabase::EasDatabase(QObject *parent)
    : QObject(parent)
{
    mDatabaseTimer.setSingleShot(true);
    connect(&mDatabaseTimer, &QTimer::timeout, this, &EasDatabase::onReleaseDatabaseTimer);
}

EasDatabase::~EasDatabase()
{
    // Deleted with its parent too: never leave the singleton pointer dangling.
    if (easDatabaseInstance == this)
        easDatabaseInstance = nullptr;
    mDatabase.close();
    mDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(kConnectionName));
}

void EasDatabase::init(const char *directory, const char *fileName)
{
    initializeDB(directory ? directory : DB_PATH, fileName ? fileName : kDefaultFileName);
}

void EasDatabase::initializeDB(const char *directory, const char *fileName)
{
    qCInfo(eas) << "Initialize EAS data base";
    initializeDbConnection(directory, fileName);
    if (!mDatabase.isValid()) {
        qCCritical(eas) << "invalid Eas Database connection";
        return;
    }
    if (!upgradeDb()) {
        qCCritical(eas) << "failed to migrate existing DB to the latest DB version";
        return;
    }
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return;
    if (createTables())
        transaction.commit();
}

void EasDatabase::initializeDbConnection(const char *directory, const char *fileName)
{
    mDatabase = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kConnectionName));

    const QString path = QDir::homePath() + QDir::separator() + QString::fromUtf8(directory);
    if (!QDir().mkpath(path)) {
        qCCritical(eas) << "can't create path:" << path;
        return;
    }
    // Mail, calendar and contact ids are nobody else's business.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        qCWarning(eas) << "can't restrict access to" << path;

    const QString file = path + QString::fromUtf8(fileName);
    qCInfo(eas) << "EAS DB:" << file;
    mDatabase.setDatabaseName(QDir::toNativeSeparators(file));
    if (!openWithLog(mDatabase))
        qCCritical(eas) << "can't open EAS Database. Error:" << mDatabase.lastError().text();
}

bool EasDatabase::openDbConnection()
{
    if (mDatabase.isOpen())
        return true;
    if (openWithLog(mDatabase))
        return true;
    qCCritical(eas) << "can't open EAS Database. Error:" << mDatabase.lastError().text();
    return false;
}

void EasDatabase::startDataBaseTimer(unsigned int msec)
{
    if (!openDbConnection())
        qCCritical(eas) << "failed to open DB connection";
    mDatabaseTimer.start(int(msec));
}

void EasDatabase::onReleaseDatabaseTimer()
{
    // Closing would roll back a transaction a caller still holds open.
    if (mTransactionDepth > 0) {
        mDatabaseTimer.start(gIdleInterval);
        return;
    }
    mDatabase.close();
    qCInfo(eas) << "database is released";
}

namespace {

const int kCurrentVersion = 6;
// Folder types of the contacts folders (default and user-created).
const int kContactsFolderType = 9;
const int kUserContactsFolderType = 14;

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
                       "%3 INTEGER, %4 TEXT, %5 TEXT, %6 TEXT, %7 TEXT );")
            .arg(kContacts, kId, kAccountId, kServerId, kCollectionId, kLocalId, kAvatarUrl),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "%3 INTEGER, %4 TEXT, %5 TEXT, %6 TEXT );")
            .arg(kEmails, kId, kAccountId, kServerId, kCollectionId, kLocalId),
        // Collections whose Sync reply was being stored. Created on every
        // start like the indexes, so readers of older files are unaffected.
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( %2 INTEGER, %3 TEXT );")
            .arg(kApplying, kAccountId, kServerId),
    };
    const QLatin1String names[] = {kAccounts, kCollections, kCalendar, kContacts, kEmails, kApplying};

    for (int i = 0; i < 6; ++i) {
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
        const bool created = createVersionsTable(kCurrentVersion);
        if (!created)
            qCCritical(eas) << "failed to create versions table";
        return created;
    }

    int version = 0;
    if (tables.contains(kVersions)) {
        QSqlQuery query(mDatabase);
        if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(kDbVersion, kVersions))) {
            qCCritical(eas) << "failed to execute sql query on versions table";
            return false;
        }
        while (query.next())
            readInt(query.value(kDbVersion), version);
    } else {
        // A file from before versioning. It is marked 1 until each migration
        // records its own number, so an interrupted upgrade resumes next time.
        if (!createVersionsTable(1)) {
            qCCritical(eas) << "failed to create versions table";
            return false;
        }
        version = 1;
    }

    qCInfo(eas) << "version number" << version;
    if (version < 1 || version > kCurrentVersion) {
        qCCritical(eas) << "wrong DB version" << version;
        return false;
    }

    bool (EasDatabase::*const migrations[])() = {
        &EasDatabase::upgradeDbToVersion2, &EasDatabase::upgradeDbToVersion3,
        &EasDatabase::upgradeDbToVersion4, &EasDatabase::upgradeDbToVersion5, &EasDatabase::upgradeDbToVersion6,
    };
    for (int target = version + 1; target <= kCurrentVersion; ++target) {
        if (!(this->*migrations[target - 2])())
            return false;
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

    if (!saveDbVersion(3)) {
        qCCritical(eas) << "Failed to save new version";
        return false;
    }
    if (!transaction.commit())
        return false;
    qCInfo(eas) << "Successfully migrated EAS DB to version 3";
    return true;
}

bool EasDatabase::upgradeDbToVersion4()
{
    if (!saveDbVersion(4)) {
        qCCritical(eas) << "Failed to save new version";
        return false;
    }
    qCInfo(eas) << "Successfully migrated EAS DB to version 4";
    return true;
}

bool EasDatabase::upgradeDbToVersion5()
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    if (TestMode) {
        qCInfo(eas) << "Running in test mode, skip contact deletion";
    } else {
        // Contacts are synchronised again from scratch, with no mapping to match.
        QSqlQuery query(mDatabase);
        if (!query.exec(QStringLiteral("DELETE FROM %1").arg(kContacts))) {
            qCCritical(eas) << "Failed to clear the contacts table:" << errorOf(query);
            return false;
        }
        query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? OR %4=?")
                          .arg(kCollections, kSyncKey, kType, kType));
        query.addBindValue(textValue(kInitialSyncKey));
        query.addBindValue(kContactsFolderType);
        query.addBindValue(kUserContactsFolderType);
        if (!query.exec()) {
            qCCritical(eas) << "Failed to clear the contacts folder synckeys:" << errorOf(query);
            return false;
        }
    }
    if (!saveDbVersion(5)) {
        qCCritical(eas) << "Failed to save new version";
        return false;
    }
    if (!transaction.commit())
        return false;
    qCInfo(eas) << "Successfully migrated EAS DB to version 5";
    return true;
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
    if (!saveDbVersion(6)) {
        qCCritical(eas) << "Failed to save new version";
        return false;
    }
    if (!transaction.commit())
        return false;
    qCInfo(eas) << "Successfully migrated EAS DB to version 6";
    return true;
}

// Accounts.

bool EasDatabase::initializeAccountsTable(quint64 accountId, quint64 emailAccountId) const
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(kEmailAccountId, kAccounts, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't execute accounts table query. Error:" << errorOf(query);
        return false;
    }
    if (query.next())
        return true;
    query.finish();

    query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?)").arg(kAccounts));
    query.addBindValue(idValue(accountId));
    query.addBindValue(idValue(emailAccountId));
    if (!query.exec()) {
        qCCritical(eas) << "Can't add an account row for account" << accountId << ". Error:" << errorOf(query);
        return false;
    }
    return true;
}

quint64 EasDatabase::emailAccountId(quint64 accountId) const
{
    if (!initializeAccountsTable(accountId, 0)) {
        qCCritical(eas) << "accounts table is not initialized";
        return 0;
    }
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(kEmailAccountId, kAccounts, kAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't execute accounts table query. Error:" << errorOf(query);
        return 0;
    }
    quint64 emailId = 0;
    if (query.next() && !readId(query.value(kEmailAccountId), emailId))
        emailId = 0;
    return emailId;
}

void EasDatabase::setEmailAccountId(quint64 accountId, quint64 emailAccountId)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return;
    if (!initializeAccountsTable(accountId, emailAccountId)) {
        qCCritical(eas) << "accounts table is not initialized.";
        return;
    }
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=?").arg(kAccounts, kEmailAccountId, kAccountId));
    query.addBindValue(idValue(emailAccountId));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't update table" << kAccounts << "Error:" << errorOf(query);
        return;
    }
    transaction.commit();
}

void EasDatabase::initializeAccount(quint64 accountId)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return;
    if (!initializeAccountsTable(accountId, 0))
        qCWarning(eas) << "failed to initialize accounts table for account" << accountId;
    if (!initializeCollectionsTable(accountId))
        qCWarning(eas) << "failed to initialize collections table for account" << accountId;
    transaction.commit();
}

void EasDatabase::onAccountAdded(EasAccountId accountId)
{
    startDataBaseTimer(idleInterval());
    initializeAccount(accountId);
}

void EasDatabase::onAccountDeleted(EasAccountId accountId)
{
    if (!StoragesFactory::cleanUpDeletedAccounts({accountId})) {
        qCWarning(eas) << "failed to clean up storages";
        return;
    }
    removeAccount(accountId);
}

bool EasDatabase::removeAccount(quint64 accountId)
{
    startDataBaseTimer(idleInterval());
    const QLatin1String tables[] = {kAccounts, kCalendar, kContacts, kCollections, kEmails, kApplying};
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (const QLatin1String &table : tables) {
        QSqlQuery query(mDatabase);
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(table, kAccountId));
        query.addBindValue(idValue(accountId));
        if (!query.exec()) {
            qCCritical(eas).noquote() << QStringLiteral("can't delete rows from %1 table. Error:").arg(table)
                                      << errorOf(query);
            return false;
        }
    }
    return transaction.commit();
}

bool EasDatabase::clearAccount(quint64 accountId)
{
    if (!StoragesFactory::cleanUpAccounts({accountId})) {
        qCWarning(eas) << "failed to clean up storages";
        return false;
    }

    // The account's rows go and its fresh sync-key row comes in one step.
    bool cleared = false;
    {
        DatabaseTransaction transaction(mDatabase, mTransactionDepth);
        cleared = transaction.isActive() && removeAccount(accountId)
                  && setFolderSyncKey(accountId, kInitialSyncKey) && transaction.commit();
    }
    if (!cleared)
        qCCritical(eas) << "can't clear the rows of account" << accountId;

    EasAccount *account = EasAccount::find(accountId);
    if (!account) {
        qCCritical(eas) << "Account does not exist" << accountId;
        return false;
    }
    // The local stores are empty now, whatever happened to the rows.
    account->setFirstSyncCompleted(false);
    return cleared;
}

bool EasDatabase::cleanUp(const QList<quint64> &accountIds)
{
    QList<quint64> vanished;
    {
        QSqlQuery query(mDatabase);
        if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(kAccountId, kAccounts))) {
            qCCritical(eas) << "can't execute accounts table query. Error:" << errorOf(query);
            return false;
        }
        while (query.next()) {
            quint64 id = 0;
            if (readId(query.value(kAccountId), id) && !accountIds.contains(id))
                vanished.append(id);
        }
    }
    if (vanished.isEmpty())
        return true;

    // No account at all is what a failed read of the accounts database looks
    // like; wiping every account on that word would lose all local data.
    if (accountIds.isEmpty()) {
        qCWarning(eas) << "no account to keep given, clean-up refused";
        return false;
    }

    qCInfo(eas) << "accounts for clean up:" << vanished;
    if (!StoragesFactory::cleanUpDeletedAccounts(vanished)) {
        qCWarning(eas) << "failed to clean up storages";
        return false;
    }
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (quint64 id : qAsConst(vanished)) {
        if (!removeAccount(id))
            return false;
    }
    return transaction.commit();
}

// Folder hierarchy and sync keys.

namespace {

// The type of the row that holds an account's FolderSync key.
const int kSyncKeyRowType = 0;

} // namespace

bool EasDatabase::initializeCollectionsTable(quint64 accountId) const
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                      .arg(kSyncKey, kCollections, kAccountId, kType));
    query.addBindValue(idValue(accountId));
    query.addBindValue(kSyncKeyRowType);
    if (!query.exec()) {
        qCCritical(eas) << "can't get a folderSyncKey. Error:" << errorOf(query);
        return false;
    }
    if (query.next())
        return true;
    query.finish();

    const QVariant empty = textValue(QString());
    query.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kCollections));
    for (const QVariant &value : {nullId(), idValue(accountId), empty, empty, empty, empty,
                                  textValue(kInitialSyncKey), QVariant(kSyncKeyRowType), empty,
                                  QVariant(0)}) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        qCCritical(eas) << "can't create a folderSyncKey row. Error:" << errorOf(query);
        return false;
    }
    return true;
}

QString EasDatabase::folderSyncKey(quint64 accountId) const
{
    QString syncKey = kInitialSyncKey;
    if (!initializeCollectionsTable(accountId)) {
        qCCritical(eas) << "collections table is not initialized for account" << accountId;
        return syncKey;
    }
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                      .arg(kSyncKey, kCollections, kAccountId, kType));
    query.addBindValue(idValue(accountId));
    query.addBindValue(kSyncKeyRowType);
    if (!query.exec()) {
        qCCritical(eas) << "can't get a folderSyncKey. Error:" << errorOf(query);
        return syncKey;
    }
    if (query.next())
        readText(query.value(kSyncKey), syncKey);
    return syncKey;
}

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

bool EasDatabase::resetCalendarFolderSync(quint64 accountId, const EasFolderItem &folder)
{
    qCDebug(eas) << "Resetting Calendar sync for account:" << accountId << ", local id " << folder.localId();
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=? WHERE %3=? AND %4=?")
                      .arg(kCollections, kSyncKey, kServerId, kAccountId));
    query.addBindValue(textValue(kInitialSyncKey));
    query.addBindValue(textValue(folder.serverId()));
    query.addBindValue(idValue(accountId));
    if (!query.exec()) {
        qCCritical(eas) << "can't clear calendar sync key for account" << accountId << ". Error:" << errorOf(query);
        return false;
    }
    if (!clearCalendarFolder(accountId, folder.serverId())) {
        qCCritical(eas) << "can't clear Calendar folder for account" << accountId << ".";
        return false;
    }
    return transaction.commit();
}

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
    const auto has = [&record](const QLatin1String &column) { return record.indexOf(column) >= 0; };
    while (query.next()) {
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
    const int types[] = {EasFolderItem::UserCreatedGenericFolder, EasFolderItem::DefaultInboxFolder,
                         EasFolderItem::DefaultDraftsFolder, EasFolderItem::DefaultDeletedItemsFolder,
                         EasFolderItem::DefaultSentItemsFolder, EasFolderItem::DefaultOutboxFolder,
                         EasFolderItem::UserCreatedMailFolder};
    QVariantList values{idValue(accountId)};
    QStringList markers;
    for (int type : types) {
        values << type;
        markers << QStringLiteral("?");
    }
    const QString statement = QStringLiteral("SELECT %1, %2, %3, %4, %5, %6 FROM %7 WHERE %8=? AND %9 IN (%10)")
                                  .arg(kServerId, kSyncKey, kLocalId, kDisplayName, kSavedInStorage, kType,
                                       kCollections, kAccountId, kType)
                                  .arg(markers.join(QStringLiteral(", ")));
    return folderItems(statement, values, EasFolderItem(), "can't execute collections table query. Error:");
}

QList<EasFolderItem> EasDatabase::calendarFolderItems(quint64 accountId) const
{
    const QString statement = QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7, %8 FROM %9 WHERE %10=? AND %11 IN (?, ?)")
                                  .arg(kServerId, kServerParentId, kSyncKey, kLocalId, kLocalParentId,
                                       kDisplayName, kSavedInStorage, kType, kCollections)
                                  .arg(kAccountId, kType);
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
    EasFolderItem prototype;
    prototype.setType(type);
    return folderItems(statement, {idValue(accountId), int(type)}, prototype,
                       "can't execute collections table query. Error:");
}

bool EasDatabase::execBatch(const QString &statement, const QList<QVariantList> &columns,
                            const char *failure, quint64 accountId)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    QSqlQuery query(mDatabase);
    query.prepare(statement);
    for (const QVariantList &column : columns)
        query.addBindValue(column);
    if (!query.execBatch()) {
        qCCritical(eas) << failure << accountId << ". Error:" << errorOf(query);
        return false;
    }
    return transaction.commit();
}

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

bool EasDatabase::updateFolderItems(quint64 accountId, const QList<EasFolderItem> &items)
{
    if (items.isEmpty())
        return true;
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive())
        return false;
    for (const EasFolderItem &item : items) {
        QString statement = QStringLiteral("UPDATE %1 SET %2=?").arg(kCollections, kSavedInStorage);
        QVariantList values{item.savedInStorage()};
        const auto set = [&statement, &values](const QLatin1String &column, const QString &value) {
            statement += QStringLiteral(", %1=?").arg(column);
            values << textValue(value);
        };
        if (!item.localId().isEmpty())
            set(kLocalId, item.localId());
        if (!item.localParentId().isEmpty())
            set(kLocalParentId, item.localParentId());
        const QList<unsigned int> fields = item.changedFields();
        for (unsigned int code : fields) {
            switch (code) {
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
            default:
                qCWarning(eas) << "unhandled tag id" << code;
                break;
            }
        }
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

bool EasDatabase::deleteFolderItems(quint64 accountId, const QStringList &serverIds)
{
    return deleteItems(accountId, serverIds, kCollections.data(), "folder");
}

bool EasDatabase::folderItemsChanges(quint64 accountId, const QList<EasFolderItem> &added,
                                     const QList<EasFolderItem> &updated, const QStringList &deleted)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && addFolderItems(accountId, added) && updateFolderItems(accountId, updated)
           && deleteFolderItems(accountId, deleted) && transaction.commit();
}

bool EasDatabase::folderItemsChanges(quint64 accountId, const QList<EasFolderItem> &added,
                                     const QList<EasFolderItem> &updated, const QStringList &deleted,
                                     const QString &folderSyncKey)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && folderItemsChanges(accountId, added, updated, deleted)
           && setFolderSyncKey(accountId, folderSyncKey) && transaction.commit();
}

// Item id mappings.

bool EasDatabase::clearFolder(quint64 accountId, const QString &collectionId, const char *table,
                              const char *collectionColumn, const char *accountColumn)
{
    if (collectionId.isEmpty())
        return true;
    QSqlQuery query(mDatabase);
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

bool EasDatabase::deleteItems(quint64 accountId, const QStringList &serverIds, const char *table,
                              const char *what, const QString &collectionId)
{
    if (serverIds.isEmpty())
        return true;
    const auto row = [accountId, &collectionId](const QString &serverId) {
        QVariantList values{textValue(serverId), idValue(accountId)};
        if (!collectionId.isEmpty())
            values.append(textValue(collectionId));
        return values;
    };
    QString statement = QStringLiteral("DELETE FROM %1 WHERE %2=? AND %3=?").arg(QLatin1String(table), kServerId, kAccountId);
    if (!collectionId.isEmpty())
        statement += QStringLiteral(" AND %1=?").arg(kCollectionId);
    const QByteArray failure = QByteArray("can't delete ") + what + " items for account";
    return execBatch(statement, columnsOf(serverIds, row), failure.constData(), accountId);
}

bool EasDatabase::deleteCalendarItems(quint64 accountId, const QStringList &serverIds)
{
    return deleteItems(accountId, serverIds, kCalendar.data(), "calendar");
}

bool EasDatabase::deleteContactsItems(quint64 accountId, const QStringList &serverIds)
{
    return deleteItems(accountId, serverIds, kContacts.data(), "contacts");
}

bool EasDatabase::deleteEmailItems(quint64 accountId, const QStringList &serverIds, const QString &collectionId)
{
    return deleteItems(accountId, serverIds, kEmails.data(), "email", collectionId);
}

QString EasDatabase::singleValue(quint64 accountId, const QString &key, const char *resultColumn,
                                 const char *table, const char *matchColumn,
                                 const char *duplicateWarning, bool nonEmpty, const char *failure) const
{
    QString result;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                      .arg(QLatin1String(resultColumn), QLatin1String(table), kAccountId,
                           QLatin1String(matchColumn)));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(key));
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
        if (duplicateWarning && !result.isNull())
            qCWarning(eas) << duplicateWarning << key;
        result = value.isNull() ? QStringLiteral("") : value;
    }
    return result;
}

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

QString EasDatabase::folderServerIdByEmailServerId(quint64 accountId, const QString &serverId) const
{
    return singleValue(accountId, serverId, kCollectionId.data(), kEmails.data(), kServerId.data(),
                       nullptr, false, "can't execute emails table query. Error:");
}

EasEmailItem EasDatabase::emailItemByLocalId(quint64 accountId, const QString &localId) const
{
    EasEmailItem item;
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4=? AND %5=?")
                      .arg(kServerId, kCollectionId, kEmails, kAccountId, kLocalId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(localId));
    if (!query.exec()) {
        qCCritical(eas) << "can't execute emails table query. Error:" << errorOf(query);
        return item;
    }
    // As every look-up here, a later duplicate row wins.
    while (query.next()) {
        QString text;
        if (readText(query.value(0), text))
            item.setServerId(text);
        if (readText(query.value(1), text))
            item.setCollectionId(text);
        item.setLocalId(localId);
    }
    return item;
}

QString EasDatabase::folderServerIdByContactLocalId(quint64 accountId, const QString &serverId) const
{
    return singleValue(accountId, serverId, kCollectionId.data(), kContacts.data(), kServerId.data(),
                       nullptr, false, "can't execute contacts table query. Error:");
}

uint EasDatabase::calendarItemUpdateTime(quint64 accountId, const QString &localId) const
{
    QSqlQuery query(mDatabase);
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                      .arg(kTimestamp, kCalendar, kAccountId, kLocalId));
    query.addBindValue(idValue(accountId));
    query.addBindValue(textValue(localId));
    if (!query.exec()) {
        qCCritical(eas) << "SQL query failed, error:" << errorOf(query);
        return TimestampInvalid;
    }
    while (query.next()) {
        const QVariant value = query.value(kTimestamp);
        if (!value.isValid() || value.isNull())
            continue;
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (!ok || number < 0 || number > qint64(TimestampInvalid))
            continue;
        qCDebug(eas) << "Timestamp for:" << localId << ", account:" << accountId << "is:" << number;
        return uint(number);
    }
    qCDebug(eas) << "No timestamp for:" << localId << ", account:" << accountId;
    return TimestampInvalid;
}

QStringList EasDatabase::localIds(quint64 accountId, const QString &collectionId, const char *table,
                                  bool emptyMeansAll, const char *failure) const
{
    QStringList ids;
    QString statement = QStringLiteral("SELECT %1 FROM %2 WHERE %3=?").arg(kLocalId, QLatin1String(table), kAccountId);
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

QMap<QString, QString> EasDatabase::serverToLocalEmailIds(quint64 accountId, const QString &collectionId,
                                                          const QStringList &serverIds) const
{
    QMap<QString, QString> ids;
    if (serverIds.isEmpty())
        return ids;
    QString statement = QStringLiteral("SELECT %1 FROM %2 WHERE %3=? AND %4=?")
                            .arg(kLocalId, kEmails, kAccountId, kServerId);
    if (!collectionId.isEmpty())
        statement += QStringLiteral(" AND %1=?").arg(kCollectionId);
    QSqlQuery query(mDatabase);
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        qCCritical(eas) << "can't execute emails table query. Error:" << errorOf(query);
        return ids;
    }
    for (const QString &serverId : serverIds) {
        if (serverId.isEmpty() || ids.contains(serverId))
            continue;
        query.bindValue(0, idValue(accountId));
        query.bindValue(1, textValue(serverId));
        if (!collectionId.isEmpty())
            query.bindValue(2, textValue(collectionId));
        if (!query.exec()) {
            qCCritical(eas) << "can't execute emails table query. Error:" << errorOf(query);
            return ids;
        }
        while (query.next()) {
            const QString value = usableText(query.value(0));
            if (!value.isEmpty())
                ids.insert(serverId, value);
        }
    }
    return ids;
}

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

QMap<QString, QString> EasDatabase::serverCalendarIdToCollectionIds(quint64 accountId) const
{
    return idMap(accountId, kServerId.data(), kCollectionId.data(), kCalendar.data(), QString(),
                 "Calendar table query failed, error:");
}

QMap<QString, QString> EasDatabase::serverToLocalContactIds(quint64 accountId) const
{
    return idMap(accountId, kServerId.data(), kLocalId.data(), kContacts.data(), QString(),
                 "can't execute contacts table query. Error:");
}

QMap<QString, QString> EasDatabase::localToServerContactIds(quint64 accountId, const QString &collectionId) const
{
    return idMap(accountId, kLocalId.data(), kServerId.data(), kContacts.data(), collectionId,
                 "can't execute contacts table query. Error:");
}

QMap<QString, QUrl> EasDatabase::localContactIdsToAvatarsUrls(quint64 accountId) const
{
    QMap<QString, QUrl> urls;
    const QMap<QString, QString> texts = idMap(accountId, kLocalId.data(), kAvatarUrl.data(),
                                               kContacts.data(), QString(),
                                               "can't execute contacts table query. Error:");
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QUrl url(it.value(), QUrl::TolerantMode);
        if (!url.isEmpty())
            urls.insert(it.key(), url);
    }
    return urls;
}

bool EasDatabase::addCalendarItems(quint64 accountId, const QList<EasCalendarItem> &items)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId](const EasCalendarItem &item) {
        return QVariantList{nullId(), idValue(accountId), textValue(item.serverId()),
                            textValue(item.collectionId()), textValue(item.localId()), uint(item.localTimestamp())};
    };
    return execBatch(QStringLiteral("INSERT OR REPLACE INTO %1 VALUES (?, ?, ?, ?, ?, ?)").arg(kCalendar), columnsOf(items, row),
                     "can't add calendar items for account", accountId);
}

bool EasDatabase::addContactsItems(quint64 accountId, const QList<EasContactsItem> &items)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId](const EasContactsItem &item) {
        return QVariantList{nullId(), idValue(accountId), textValue(item.serverId()),
                            textValue(item.collectionId()), textValue(item.localId()),
                            textValue(item.avatarUrl().toString())};
    };
    return execBatch(QStringLiteral("INSERT OR REPLACE INTO %1 VALUES (?, ?, ?, ?, ?, ?)").arg(kContacts), columnsOf(items, row),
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

bool EasDatabase::updateCalendarItems(quint64 accountId, const QList<EasCalendarItem> &items)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId](const EasCalendarItem &item) {
        return QVariantList{idValue(accountId), textValue(item.serverId()), textValue(item.collectionId()),
                            textValue(item.localId()), uint(item.localTimestamp()), textValue(item.serverId()),
                            idValue(accountId)};
    };
    return execBatch(QStringLiteral("UPDATE %1 SET %2=?, %3=?, %4=?, %5=?, %6=? WHERE %7=? AND %8=?")
                         .arg(kCalendar, kAccountId, kServerId, kCollectionId, kLocalId, kTimestamp,
                              kServerId, kAccountId),
                     columnsOf(items, row), "can't update calendar items for account", accountId);
}

bool EasDatabase::updateContactsItems(quint64 accountId, const QList<EasContactsItem> &items)
{
    if (items.isEmpty())
        return true;
    const auto row = [accountId](const EasContactsItem &item) {
        return QVariantList{idValue(accountId), textValue(item.serverId()), textValue(item.collectionId()),
                            textValue(item.localId()), textValue(item.avatarUrl().toString()),
                            textValue(item.serverId()), idValue(accountId)};
    };
    return execBatch(QStringLiteral("UPDATE %1 SET %2=?, %3=?, %4=?, %5=?, %6=? WHERE %7=? AND %8=?")
                         .arg(kContacts, kAccountId, kServerId, kCollectionId, kLocalId, kAvatarUrl,
                              kServerId, kAccountId),
                     columnsOf(items, row), "can't update contacts items for account", accountId);
}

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
        QStringList assignments;
        QVariantList values;
        const QList<unsigned int> fields = item.changedFields();
        for (unsigned int code : fields) {
            if (code == EasTag::AirSyncCollectionId) {
                assignments << QStringLiteral("%1=?").arg(kCollectionId);
                values << textValue(item.collectionId());
            }
        }
        if (assignments.isEmpty())
            continue;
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

bool EasDatabase::updateMovedEmailItems(quint64 accountId, const QList<EasEmailItem> &items)
{
    if (items.isEmpty())
        return true;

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
            if (!value.isValid() || value.isNull() || !ok) {
                qCWarning(eas) << "can't get email id value from query. easDbId:" << value;
                continue;
            }
            rowIds << rowId;
            ++found;
        }
        if (found != 1)
            eachFoundOne = false;
    }

    if (!eachFoundOne) {
        qCCritical(eas) << "selected eas DB ids are not bind properly to email server ids"
                           "                                 for account"
                        << accountId << ". Check duplications in Eas DB";
        return false;
    }

    QVariantList accounts;
    for (int i = 0; i < rowIds.size(); ++i)
        accounts << idValue(accountId);
    return execBatch(QStringLiteral("UPDATE %1 SET %2=?, %3=? WHERE %4=? AND %5=?")
                         .arg(kEmails, kServerId, kCollectionId, kAccountId, kId),
                     {serverIds, collectionIds, accounts, rowIds}, "can't update email items for account",
                     accountId);
}

bool EasDatabase::calendarItemsChanges(quint64 accountId, const QList<EasCalendarItem> &added,
                                       const QList<EasCalendarItem> &changed, const QStringList &deleted,
                                       const QStringList &stale)
{
    // Mappings of events the calendar store no longer has go first, on their
    // own: that this fails does not make the response's changes fail, nor does
    // a failure of those bring the stale mappings back.
    deleteCalendarItems(accountId, stale);
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && addCalendarItems(accountId, added) && updateCalendarItems(accountId, changed)
           && deleteCalendarItems(accountId, deleted) && transaction.commit();
}

bool EasDatabase::contactsItemsChanges(quint64 accountId, const QList<EasContactsItem> &added,
                                       const QList<EasContactsItem> &changed, const QStringList &deleted)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && addContactsItems(accountId, added) && updateContactsItems(accountId, changed)
           && deleteContactsItems(accountId, deleted) && transaction.commit();
}

bool EasDatabase::emailItemsChanges(quint64 accountId, const QList<EasEmailItem> &added,
                                    const QList<EasEmailItem> &changed, const QStringList &deleted,
                                    const QString &collectionId)
{
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    return transaction.isActive() && addEmailItems(accountId, added) && updateEmailItems(accountId, changed)
           && deleteEmailItems(accountId, deleted, collectionId) && transaction.commit();
}

std::unique_ptr<DatabaseTransaction> EasDatabase::transaction()
{
    startDataBaseTimer(gIdleInterval);
    return std::make_unique<DatabaseTransaction>(mDatabase, mTransactionDepth);
}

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
    while (query.next())
        serverIds.append(query.value(0).toString());
    return serverIds;
}

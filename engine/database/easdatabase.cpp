#include "easdatabase.h"

#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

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
    mDatabaseTimer.setParent(this);
    mDatabaseTimer.setObjectName(QStringLiteral("idleRelease"));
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

std::unique_ptr<DatabaseTransaction> EasDatabase::transaction()
{
    startDataBaseTimer(gIdleInterval);
    return std::make_unique<DatabaseTransaction>(mDatabase, mTransactionDepth);
}

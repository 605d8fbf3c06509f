/*
 * Opens the engine's SQLite file, checks and upgrades it, and holds its connection open only
 * around use. The first instance() call, or initializeInstance() before it, runs the start-up:
 * connect, check, upgrade, switch the journal, make the tables. A refusal recorded on the way
 * closes the connection and lasts as long as the object. Later calls of instance() and
 * transaction() reopen a released connection and restart a single-shot timer, whose timeout closes
 * it again. The timer and the transaction guards share mTransactionDepth, which keeps the
 * connection open while a guard is active.
 */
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

// SQLite's result codes of a file that is not a whole database.
const int kSqliteCorrupt = 11;
const int kSqliteNotADatabase = 26;

// A write-ahead log commits without the rollback journal's flushes. A commit
// in the log survives a killed process at normal sync; only the rarer loss of
// power may take back the last ones, and the file stays whole. Sync is a
// setting of the connection, so every open sets it. Switching to the log
// writes the file: only a file the engine took gets it.
void setLog(QSqlDatabase &database)
{
    QSqlQuery query(database);
    // A failure is only logged, since the journal mode affects speed and durability, not whether
    // the file can be used.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        qCWarning(eas) << "can't set the database's journal:" << errorOf(query);
}

bool openWithLog(QSqlDatabase &database)
{
    if (!database.open())
        return false;
    setLog(database);
    return true;
}

bool damaged(const QSqlError &error)
{
    // An error without a numeric code converts to 0 and so does not count as damage.
    const int code = error.nativeErrorCode().toInt();
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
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

// Has to run before the first instance() call, which would otherwise create the object with the
// default directory and file name. The idle timer is not started here but by the next instance()
// call.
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

// A timer already running keeps its old interval; the new one applies from the next start.
void EasDatabase::setIdleInterval(int msec)
{
    gIdleInterval = msec;
}

EasDatabase::EasDatabase(QObject *parent)
    : QObject(parent)
{
    // The timer is a member as well as a child. Members are destroyed before the QObject base, and
    // the timer then leaves its parent's child list, so it is not deleted twice.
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
    // Qt wants no QSqlDatabase handle left on a connection when it is removed, so the member is
    // emptied first.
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
        refuse(QStringLiteral("it has no connection"));
        return;
    }
    if (!mDatabase.isOpen()) {
        refuse(QStringLiteral("it cannot be opened: %1").arg(mDatabase.lastError().text()));
        return;
    }
    // Nothing is written before the file is known whole and of a version
    // this engine can take.
    if (!checkIntact() || !upgradeDb())
        return;
    setLog(mDatabase);
    DatabaseTransaction transaction(mDatabase, mTransactionDepth);
    if (!transaction.isActive() || !createTables() || !transaction.commit())
        refuse(QStringLiteral("its tables cannot be made"));
}

bool EasDatabase::checkIntact()
{
    // The argument 1 stops the check at the first problem. A whole file gives the single row "ok";
    // no row at all leaves the verdict null, which is refused as well.
    QSqlQuery query(mDatabase);
    if (!query.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
        refuse(damaged(query.lastError())
                       ? QStringLiteral("the file is damaged: %1").arg(errorOf(query))
                       : QStringLiteral("it cannot be read: %1").arg(errorOf(query)));
        return false;
    }
    const QString verdict = query.next() ? query.value(0).toString() : QString();
    if (verdict != QLatin1String("ok")) {
        refuse(QStringLiteral("the file is damaged: %1").arg(verdict));
        return false;
    }
    return true;
}

bool EasDatabase::isUsable() const
{
    return mRefusal.isEmpty();
}

QString EasDatabase::refusal() const
{
    return mRefusal;
}

// The first reason is kept and later calls do nothing. Const so that failed reads can refuse the
// file too, which is why mRefusal is mutable.
void EasDatabase::refuse(const QString &why) const
{
    if (!mRefusal.isEmpty())
        return;
    mRefusal = why;
    qCCritical(eas).noquote() << "the engine database" << mDatabase.databaseName()
                              << "is left as it is and not used until the next start:" << why;
    // A closed connection cannot read or write it.
    QSqlDatabase database = mDatabase;
    database.close();
}

void EasDatabase::noteFailure(const QSqlError &error) const
{
    // Other errors leave the file in use, as they say nothing about its content.
    if (damaged(error))
        refuse(QStringLiteral("the file is damaged: %1").arg(error.text()));
}

void EasDatabase::initializeDbConnection(const char *directory, const char *fileName)
{
    mDatabase = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kConnectionName));

    const QString path = QDir::homePath() + QDir::separator() + QString::fromUtf8(directory);
    if (!QDir().mkpath(path)) {
        qCCritical(eas) << "can't create path:" << path;
        // The connection is valid but not open at this point, which initializeDB() turns into a
        // refusal.
        return;
    }
    // Mail, calendar and contact ids are nobody else's business.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        qCWarning(eas) << "can't restrict access to" << path;

    // The name is appended without a separator, so the directory must end with one, as DB_PATH
    // does.
    const QString file = path + QString::fromUtf8(fileName);
    qCInfo(eas) << "EAS DB:" << file;
    mDatabase.setDatabaseName(QDir::toNativeSeparators(file));
    // Opened without setLog(), which would write to a file not yet checked. The caller tests the
    // result through isOpen().
    mDatabase.open();
}

bool EasDatabase::openDbConnection()
{
    // Tested before anything else, so that a refused file is not reopened by a later use.
    if (!mRefusal.isEmpty())
        return false;
    if (mDatabase.isOpen())
        return true;
    if (openWithLog(mDatabase))
        return true;
    qCCritical(eas) << "can't open EAS Database. Error:" << mDatabase.lastError().text();
    return false;
}

void EasDatabase::startDataBaseTimer(unsigned int msec)
{
    // A refusal was already logged by refuse(), so only other failures are reported. Starting a
    // running timer begins its interval anew, so the connection closes a full interval after the
    // last use.
    if (!openDbConnection() && mRefusal.isEmpty())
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

// Each entry of columns holds one placeholder's values for all rows, in the order of the
// placeholders: two lists of three values run the statement three times. The account id serves the
// log message only.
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
    // SQLite gets the rows one by one, so earlier ones may already be written when one fails; the
    // enclosing transaction is what can take them back.
    if (!query.execBatch()) {
        qCCritical(eas) << failure << accountId << ". Error:" << errorOf(query);
        return false;
    }
    return transaction.commit();
}

std::unique_ptr<DatabaseTransaction> EasDatabase::transaction()
{
    // Comes first because a guard cannot begin on a closed connection. The pointer is never null,
    // but callers must check isActive(), and the guard must not outlive this object, whose depth
    // counter it refers to.
    startDataBaseTimer(gIdleInterval);
    return std::make_unique<DatabaseTransaction>(mDatabase, mTransactionDepth);
}

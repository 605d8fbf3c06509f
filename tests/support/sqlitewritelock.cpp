/*
 * Takes the write lock of an SQLite file through a private connection and shortens the busy
 * time-outs of the process's other open connections to it. The constructor records the old values
 * by connection name; the destructor releases the lock first and then puts them back.
 */
#include "sqlitewritelock.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

// The random part of the name keeps the connections of several locks apart.
SqliteWriteLock::SqliteWriteLock(const QString &path)
    : mConnection(QStringLiteral("write-lock-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Canonical paths let a relative path or a symbolic link match the same file. The file must
    // exist, as the canonical path is empty otherwise.
    const QString file = QFileInfo(path).canonicalFilePath();
    for (const QString &name : QSqlDatabase::connectionNames()) {
        QSqlDatabase other = QSqlDatabase::database(name, false);
        if (!other.isOpen() || QFileInfo(other.databaseName()).canonicalFilePath() != file)
            continue;
        QSqlQuery query(other);
        // Read before it is overwritten: a connection at 5000 ms goes to 20 and returns to 5000
        // later.
        if (query.exec(QStringLiteral("PRAGMA busy_timeout")) && query.next())
            mTimeouts.insert(name, query.value(0).toInt());
        query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(BusyTimeoutMs));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mConnection);
    db.setDatabaseName(path);
    mHeld = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
}

SqliteWriteLock::~SqliteWriteLock()
{
    {
        QSqlDatabase db = QSqlDatabase::database(mConnection, false);
        if (mHeld)
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
    }
    QSqlDatabase::removeDatabase(mConnection);
    // Looked up by name again, since a connection may have been closed meanwhile; those are
    // skipped.
    for (auto it = mTimeouts.cbegin(); it != mTimeouts.cend(); ++it) {
        QSqlDatabase other = QSqlDatabase::database(it.key(), false);
        if (other.isOpen())
            QSqlQuery(other).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(it.value()));
    }
}

// The first open match wins and the names come in no set order, so the prefix should fit one
// connection only. Empty when none fits.
QString SqliteWriteLock::fileOf(const QString &connectionPrefix)
{
    for (const QString &name : QSqlDatabase::connectionNames()) {
        const QSqlDatabase db = QSqlDatabase::database(name, false);
        if (name.startsWith(connectionPrefix) && db.isOpen())
            return db.databaseName();
    }
    return QString();
}

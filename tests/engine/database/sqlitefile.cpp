/*
 * Wraps one SQLite connection per object and turns statements and query results into plain strings
 * that tests can compare. The constructor opens the file and the destructor closes it, with
 * failures kept as text in mError. The free functions at the end open a short-lived connection to
 * the engine's database file for a single call.
 */
#include "sqlitefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

SqliteFile::SqliteFile(const QString &path)
{
    if (sqlite3_open(QFile::encodeName(path).constData(), &mHandle) != SQLITE_OK) {
        mError = QString::fromUtf8(sqlite3_errmsg(mHandle));
        // SQLite usually hands back a handle even when opening fails. It carries the message, so
        // the text is read first and the handle closed after.
        sqlite3_close(mHandle);
        mHandle = nullptr;
    }
}

SqliteFile::~SqliteFile()
{
    // Closing a null handle does nothing, so this also suits a file that failed to open.
    sqlite3_close(mHandle);
}

bool SqliteFile::isOpen() const
{
    return mHandle;
}

bool SqliteFile::exec(const QString &sql)
{
    char *error = nullptr;
    // Execution stops at the first statement that fails; those before it stay in effect unless the
    // text opened a transaction.
    if (sqlite3_exec(mHandle, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    mError = QString::fromUtf8(error);
    sqlite3_free(error);
    return false;
}

QStringList SqliteFile::rows(const QString &sql)
{
    QStringList result;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(mHandle, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        mError = QString::fromUtf8(sqlite3_errmsg(mHandle));
        // The error becomes a row, so a comparison with expected rows fails and shows the reason.
        result << QStringLiteral("ERROR: ") + mError;
        return result;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            // Keeps NULL distinct from empty text, which leaves nothing between two bars.
            if (sqlite3_column_type(statement, i) == SQLITE_NULL)
                columns << QStringLiteral("NULL");
            else
                columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
        }
        result << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(statement);
    return result;
}

QString SqliteFile::lastError() const
{
    return mError;
}

bool SqliteFile::buildFromFixture(const QString &fixtureName, const QString &path)
{
    QFile fixture(QStringLiteral(EAS_FIXTURES_DIR "/database/") + fixtureName);
    if (!fixture.open(QIODevice::ReadOnly))
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Without this the fixture's statements would run on top of an existing database.
    QFile::remove(path);
    SqliteFile file(path);
    return file.isOpen() && file.exec(QString::fromUtf8(fixture.readAll()));
}

bool SqliteFile::copyFixture(const QString &fixtureName, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::copy() refuses to overwrite an existing file.
    QFile::remove(path);
    return QFile::copy(QStringLiteral(EAS_FIXTURES_DIR "/database/") + fixtureName, path)
           && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

QString engineDatabasePath()
{
    return QDir::homePath() + QStringLiteral("/.local/share/system/privileged/eas-tessaril/tessaril_eas.db");
}

bool seedEngineDatabase(const char *sql)
{
    SqliteFile file(engineDatabasePath());
    if (file.exec(QString::fromUtf8(sql)))
        return true;
    qWarning() << file.lastError();
    return false;
}

QStringList engineDatabaseRows(const char *sql)
{
    SqliteFile file(engineDatabasePath());
    return file.rows(QString::fromUtf8(sql));
}

/*
 * Wraps one prepared SQLite statement on the connection that a Qt database already holds, going
 * past Qt's own query classes. The constructor prepares the text and leaves the statement null on
 * failure. After that the caller binds values and calls exec(), as often as needed. lastInsertId()
 * and rowsAffected() ask the connection, so read them before another write runs on it.
 */
#include "qmailsqlstatement.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

QMailSqlStatement::QMailSqlStatement(const QSqlDatabase &database, const QString &text)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return;
    // The variant stores the pointer itself, so constData() points to a sqlite3 * and has to be
    // dereferenced once.
    mDatabase = *static_cast<sqlite3 *const *>(handle.constData());
    if (!mDatabase)
        return;
    const QByteArray utf8 = text.toUtf8();
    mResult = sqlite3_prepare_v3(mDatabase, utf8.constData(), utf8.size() + 1, SQLITE_PREPARE_PERSISTENT,
                                 &mStatement, nullptr);
    if (mResult != SQLITE_OK) {
        mError = QString::fromUtf8(sqlite3_errmsg(mDatabase));
        sqlite3_finalize(mStatement);
        mStatement = nullptr;
    }
}

QMailSqlStatement::~QMailSqlStatement()
{
    sqlite3_finalize(mStatement);
}

void QMailSqlStatement::bind(int position, qint64 value)
{
    sqlite3_bind_int64(mStatement, position, value);
}

void QMailSqlStatement::bind(int position, const QString &text)
{
    if (text.isNull())
        sqlite3_bind_null(mStatement, position);
    else
        sqlite3_bind_text16(mStatement, position, text.utf16(), text.size() * int(sizeof(QChar)), SQLITE_TRANSIENT);
}

void QMailSqlStatement::bind(int position, const QByteArray &data)
{
    if (data.isNull())
        sqlite3_bind_null(mStatement, position);
    else
        sqlite3_bind_blob(mStatement, position, data.constData(), data.size(), SQLITE_TRANSIENT);
}

void QMailSqlStatement::bindNull(int position)
{
    sqlite3_bind_null(mStatement, position);
}

bool QMailSqlStatement::exec()
{
    mResult = sqlite3_step(mStatement);
    // The message is read before the reset. A statement that yields a row ends in SQLITE_ROW and
    // counts as failed.
    mError = mResult == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(mDatabase));
    sqlite3_reset(mStatement);
    sqlite3_clear_bindings(mStatement);
    return mResult == SQLITE_DONE;
}

qint64 QMailSqlStatement::lastInsertId() const
{
    return sqlite3_last_insert_rowid(mDatabase);
}

int QMailSqlStatement::rowsAffected() const
{
    return sqlite3_changes(mDatabase);
}

QString QMailSqlStatement::errorText() const
{
    if (!mDatabase)
        return QStringLiteral("no SQLite connection");
    return mError;
}

bool QMailSqlStatement::constraintFailed() const
{
    // Extended codes keep the primary code in the low byte: 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    return (mResult & 0xff) == SQLITE_CONSTRAINT;
}

#ifndef RAWSQLITE_H
#define RAWSQLITE_H

// The benchmarks' baseline: a bare SQLite connection with statements
// prepared once, set up like a connection of the code measured (its journal
// mode, synchronous level, tables and indexes). Every failure is fatal.

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

class RawSqlite
{
public:
    // A new file at path, with the settings and the schema (the tables
    // whose name matches, with their indexes) of the given connection.
    RawSqlite(const QString &path, QSqlDatabase like, const QString &tables = QStringLiteral("%"))
    {
        if (sqlite3_open(path.toUtf8().constData(), &mDb) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
        QSqlQuery query(like);
        for (const QString &pragma : {QStringLiteral("journal_mode"), QStringLiteral("synchronous")}) {
            if (!query.exec(QStringLiteral("PRAGMA ") + pragma) || !query.next())
                qFatal("cannot read %s", qPrintable(pragma));
            mSettings << pragma + QLatin1Char('=') + query.value(0).toString();
            run(QStringLiteral("PRAGMA ") + mSettings.last());
        }
        query.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name LIKE ? AND sql IS NOT NULL "
                                     "ORDER BY type DESC"));
        query.addBindValue(tables);
        query.exec();
        while (query.next())
            run(query.value(0).toString());
    }
    ~RawSqlite()
    {
        for (sqlite3_stmt *statement : qAsConst(mStatements))
            sqlite3_finalize(statement);
        sqlite3_close(mDb);
    }
    RawSqlite(const RawSqlite &) = delete;
    RawSqlite &operator=(const RawSqlite &) = delete;

    QString settings() const { return mSettings.join(QStringLiteral(", ")); }
    sqlite3 *handle() const { return mDb; }

    void run(const QString &statement)
    {
        if (sqlite3_exec(mDb, statement.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("%s: %s", qPrintable(statement), sqlite3_errmsg(mDb));
    }
    // Kept until the connection closes.
    sqlite3_stmt *prepare(const QString &statement)
    {
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v2(mDb, statement.toUtf8().constData(), -1, &prepared, nullptr) != SQLITE_OK)
            qFatal("%s: %s", qPrintable(statement), sqlite3_errmsg(mDb));
        mStatements << prepared;
        return prepared;
    }
    // Runs a bound statement that gives no rows and makes it ready again.
    void step(sqlite3_stmt *statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            qFatal("bare write failed: %s", sqlite3_errmsg(mDb));
        sqlite3_reset(statement);
    }
    // Binds as Qt SQL stores the value: null, blob, text or integer.
    static void bind(sqlite3_stmt *statement, int position, const QVariant &value)
    {
        if (value.isNull()) {
            sqlite3_bind_null(statement, position);
        } else if (value.type() == QVariant::ByteArray) {
            const QByteArray data = value.toByteArray();
            sqlite3_bind_blob(statement, position, data.constData(), data.size(), SQLITE_TRANSIENT);
        } else if (value.type() == QVariant::String) {
            const QString text = value.toString();
            sqlite3_bind_text16(statement, position, text.utf16(), text.size() * 2, SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(statement, position, value.toLongLong());
        }
    }

private:
    sqlite3 *mDb = nullptr;
    QList<sqlite3_stmt *> mStatements;
    QStringList mSettings;
};

#endif // RAWSQLITE_H

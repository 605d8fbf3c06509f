#ifndef QMAILSQLSTATEMENT_H
#define QMAILSQLSTATEMENT_H

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// A write the store runs for every message, prepared once on the store's
// connection and bound in place: Qt SQL's binding builds a placeholder name
// and a variant for every value. Runs in the connection's transaction; the
// values land as Qt SQL would write them (text, blob, integer, null).
class QMailSqlStatement
{
public:
    QMailSqlStatement(const QSqlDatabase &database, const QString &text);
    ~QMailSqlStatement();
    QMailSqlStatement(const QMailSqlStatement &) = delete;
    QMailSqlStatement &operator=(const QMailSqlStatement &) = delete;

    bool isValid() const { return mStatement != nullptr; }

    // Positions count from 1, as in SQLite.
    void bind(int position, qint64 value);
    void bind(int position, const QString &text);
    void bind(int position, const QByteArray &data);
    void bindNull(int position);

    // Runs with the bound values, then forgets them.
    bool exec();
    qint64 lastInsertId() const;
    int rowsAffected() const;
    QString errorText() const;
    bool constraintFailed() const;

private:
    sqlite3 *mDatabase = nullptr;
    sqlite3_stmt *mStatement = nullptr;
    int mResult = 0;
    QString mError;
};

#endif // QMAILSQLSTATEMENT_H

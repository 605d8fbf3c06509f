#ifndef DATABASETRANSACTION_H
#define DATABASETRANSACTION_H

#include <QSqlDatabase>

// Makes one database operation all or nothing. Guards nest: only the
// outermost one begins and commits, so an operation built from others is
// still a single transaction. A guard that ends without commit() rolls the
// outermost transaction back.
class DatabaseTransaction
{
public:
    DatabaseTransaction(QSqlDatabase database, int &depth);
    ~DatabaseTransaction();

    // False when the transaction could not be begun.
    bool isActive() const;
    // Commits when this is the outermost guard; true when nothing failed.
    bool commit();

private:
    Q_DISABLE_COPY(DatabaseTransaction)

    QSqlDatabase mDatabase;
    int &mDepth;
    bool mOutermost = false;
    bool mActive = false;
    bool mCommitted = false;
};

#endif // DATABASETRANSACTION_H

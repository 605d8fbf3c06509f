/*
 * Turns a caller-owned depth counter into nested transactions: the guard that finds it at 0 talks
 * to the database, the others only count.
 */
#include "databasetransaction.h"

#include "debugtools.h"

#include <QSqlError>

DatabaseTransaction::DatabaseTransaction(QSqlDatabase database, int &depth)
    : mDatabase(database)
    , mDepth(depth)
{
    mOutermost = (mDepth == 0);
    if (mOutermost) {
        mActive = mDatabase.transaction();
        if (!mActive)
            qCCritical(eas) << "can't begin transaction. Error:" << mDatabase.lastError().text();
    } else {
        mActive = true;
    }
    // A guard whose begin failed never counts itself, and its destructor returns before the
    // decrement, so the depth stays balanced.
    if (mActive)
        ++mDepth;
}

DatabaseTransaction::~DatabaseTransaction()
{
    if (!mActive)
        return;
    --mDepth;
    if (mOutermost && !mCommitted && !mDatabase.rollback())
        qCCritical(eas) << "can't roll back transaction. Error:" << mDatabase.lastError().text();
}

bool DatabaseTransaction::isActive() const
{
    return mActive;
}

bool DatabaseTransaction::commit()
{
    if (!mActive || mCommitted)
        return false;
    // On failure mCommitted stays false, so the destructor still rolls back.
    if (mOutermost && !mDatabase.commit()) {
        qCCritical(eas) << "can't commit transaction. Error:" << mDatabase.lastError().text();
        return false;
    }
    mCommitted = true;
    return true;
}

#include "storecleaner.h"

#include "debugtools.h"

namespace {
StoreCleaner::CleanUp gDeletedAccounts = nullptr;
StoreCleaner::CleanUp gKeptAccounts = nullptr;

// Without registered stores nothing was cleaned, and saying so keeps the
// caller from dropping the rows that still lead to the stores' data.
bool run(StoreCleaner::CleanUp cleanUp, const QList<quint64> &accountIds)
{
    if (!cleanUp) {
        qCWarning(eas) << "no local stores to clean up";
        return false;
    }
    return cleanUp(accountIds);
}
} // namespace

void StoreCleaner::setCleanUps(CleanUp deletedAccounts, CleanUp keptAccounts)
{
    gDeletedAccounts = deletedAccounts;
    gKeptAccounts = keptAccounts;
}

bool StoreCleaner::cleanUpDeletedAccounts(const QList<quint64> &accountIds)
{
    return run(gDeletedAccounts, accountIds);
}

bool StoreCleaner::cleanUpAccounts(const QList<quint64> &accountIds)
{
    return run(gKeptAccounts, accountIds);
}

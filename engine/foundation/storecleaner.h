#ifndef STORECLEANER_H
#define STORECLEANER_H

#include <QList>

// The database's door to the clean-up of the local stores (mail, calendars,
// contacts) when accounts go or are wiped. The stores stand above the
// database; the room that makes them registers their clean-up.
class StoreCleaner
{
public:
    using CleanUp = bool (*)(const QList<quint64> &accountIds);

    static void setCleanUps(CleanUp deletedAccounts, CleanUp keptAccounts);

    // Removes what the local stores keep for accounts that no longer exist.
    static bool cleanUpDeletedAccounts(const QList<quint64> &accountIds);
    // Empties the local stores of accounts that stay (wipe, reset).
    static bool cleanUpAccounts(const QList<quint64> &accountIds);
};

#endif // STORECLEANER_H

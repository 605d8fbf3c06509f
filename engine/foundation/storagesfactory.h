#ifndef STORAGESFACTORY_H
#define STORAGESFACTORY_H

#include <QList>

// Makes and cleans the local stores of accounts.
class StoragesFactory
{
public:
    // Removes what the local stores keep for accounts that no longer exist.
    static bool cleanUpDeletedAccounts(const QList<quint64> &accountIds);
    // Empties the local stores of existing accounts.
    static bool cleanUpAccounts(const QList<quint64> &accountIds);
};

#endif // STORAGESFACTORY_H

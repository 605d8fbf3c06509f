#include "storagesfactory.h"

// The local stores do not exist yet, so there is nothing of theirs to clean.
bool StoragesFactory::cleanUpDeletedAccounts(const QList<quint64> &)
{
    return true;
}

bool StoragesFactory::cleanUpAccounts(const QList<quint64> &)
{
    return true;
}

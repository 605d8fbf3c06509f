#include "contactstorageimpl.h"

ContactStorageImpl::ContactStorageImpl(EasAccount &account, QObject *parent)
    : ContactStorage(parent)
    , mAccount(account)
{
}

bool ContactStorageImpl::cleanUpDeletedAccounts(const QList<quint64> &)
{
    return true;
}

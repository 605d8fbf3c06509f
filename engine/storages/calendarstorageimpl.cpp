#include "calendarstorageimpl.h"

CalendarStorageImpl::CalendarStorageImpl(EasAccount &account, QObject *parent)
    : CalendarStorage(parent)
    , mAccount(account)
{
}

bool CalendarStorageImpl::init()
{
    return true;
}

bool CalendarStorageImpl::cleanUpDeletedAccounts(const QList<quint64> &)
{
    return true;
}

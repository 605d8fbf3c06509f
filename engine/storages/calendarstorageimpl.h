#ifndef CALENDARSTORAGEIMPL_H
#define CALENDARSTORAGEIMPL_H

#include "calendarstorage.h"

class EasAccount;

// Not yet bound to the calendar storage: holds the account and keeps nothing.
class CalendarStorageImpl : public CalendarStorage
{
    Q_OBJECT
public:
    CalendarStorageImpl(EasAccount &account, QObject *parent = nullptr);

    bool init() override;

    static bool cleanUpDeletedAccounts(const QList<quint64> &accountIds);

private:
    [[maybe_unused]] EasAccount &mAccount;
};

#endif // CALENDARSTORAGEIMPL_H

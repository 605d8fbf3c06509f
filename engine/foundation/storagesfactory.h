#ifndef STORAGESFACTORY_H
#define STORAGESFACTORY_H

#include <QList>
#include <QSharedPointer>

class AccountStorage;
class CalendarStorage;
class ContactStorage;
class EasAccount;
class MailStorage;
class QObject;

// The one place that names the implementations of the storage interfaces,
// and the clean-up of the local stores for a list of accounts.
class StoragesFactory
{
public:
    static AccountStorage *createAccountStorage(QObject *parent);
    static MailStorage *createMailStorage(EasAccount *account, QObject *parent);
    // Null when the calendar storage cannot be prepared.
    static QSharedPointer<CalendarStorage> createCalendarStorage(EasAccount &account, QObject *parent);
    static QSharedPointer<ContactStorage> createContactStorage(EasAccount &account, QObject *parent);

    // Removes what the local stores keep for accounts that no longer exist.
    static bool cleanUpDeletedAccounts(const QList<quint64> &accountIds);
    // Empties the local stores of accounts that stay (wipe, reset).
    static bool cleanUpAccounts(const QList<quint64> &accountIds);
};

#endif // STORAGESFACTORY_H

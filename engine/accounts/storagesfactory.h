#ifndef STORAGESFACTORY_H
#define STORAGESFACTORY_H

#include <QList>
#include <QSharedPointer>

#include <functional>

class AccountStorage;
class CalendarStorage;
class ContactStorage;
class EasAccount;
class MailStorage;
class QObject;

// The one place that names the implementations of the storage interfaces,
// and the clean-up of the local stores for a list of accounts, which it
// registers as the database's StoreCleaner.
class StoragesFactory
{
public:
    static AccountStorage *createAccountStorage(QObject *parent);
    static MailStorage *createMailStorage(EasAccount *account, QObject *parent);
    // Tests put a mail store of their own in the place of the messaging
    // store's: accounts that make their mail store afterwards get the
    // maker's. An empty maker restores the real one.
    using MailStorageMaker = std::function<MailStorage *(EasAccount *account, QObject *parent)>;
    static void setMailStorageMaker(const MailStorageMaker &maker);
    // Null when the calendar storage cannot be prepared.
    static QSharedPointer<CalendarStorage> createCalendarStorage(EasAccount &account, QObject *parent);
    static QSharedPointer<ContactStorage> createContactStorage(EasAccount &account, QObject *parent);
    // The same for the contacts store.
    using ContactStorageMaker = std::function<ContactStorage *(EasAccount &account, QObject *parent)>;
    static void setContactStorageMaker(const ContactStorageMaker &maker);

    // Removes what the local stores keep for accounts that no longer exist.
    static bool cleanUpDeletedAccounts(const QList<quint64> &accountIds);
    // Empties the local stores of accounts that stay (wipe, reset).
    static bool cleanUpAccounts(const QList<quint64> &accountIds);
};

#endif // STORAGESFACTORY_H

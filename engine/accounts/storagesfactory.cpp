/*
 * Creates the account, mail, calendar and contacts stores and cleans up the local ones. Mail and
 * contacts consult a replaceable maker at each creation, so a change of maker leaves existing
 * stores as they are. The two public clean-ups share one helper and differ only in their mail
 * step. Both are handed to StoreCleaner during static initialisation, without an explicit call.
 */
#include "storagesfactory.h"

#include "accountstorageimpl.h"
#include "calendarstorageimpl.h"
#include "contactstorageimpl.h"
#include "debugtools.h"
#include "mailstorageimpl.h"
#include "storecleaner.h"

AccountStorage *StoragesFactory::createAccountStorage(QObject *parent)
{
    return new AccountStorageImpl(parent);
}

namespace {
StoragesFactory::MailStorageMaker &mailStorageMaker()
{
    // Built on first use and returned by reference, so the setter and createMailStorage() work on
    // the same object; until one is set it is empty and tests false.
    static StoragesFactory::MailStorageMaker maker;
    return maker;
}
} // namespace

MailStorage *StoragesFactory::createMailStorage(EasAccount *account, QObject *parent)
{
    if (mailStorageMaker())
        return mailStorageMaker()(account, parent);
    return new MailStorageImpl(account, parent);
}

void StoragesFactory::setMailStorageMaker(const MailStorageMaker &maker)
{
    mailStorageMaker() = maker;
}

QSharedPointer<CalendarStorage> StoragesFactory::createCalendarStorage(EasAccount &account, QObject *parent)
{
    QSharedPointer<CalendarStorage> storage(new CalendarStorageImpl(account, parent));
    // The shared pointer already owns the storage here, so the reset() after a failed init()
    // deletes it and the caller receives null.
    if (!storage->init()) {
        qCWarning(eas) << "Cannot init calendar storage";
        storage.reset();
    }
    return storage;
}

namespace {
StoragesFactory::ContactStorageMaker &contactStorageMaker()
{
    static StoragesFactory::ContactStorageMaker maker;
    return maker;
}
} // namespace

QSharedPointer<ContactStorage> StoragesFactory::createContactStorage(EasAccount &account, QObject *parent)
{
    if (contactStorageMaker())
        return QSharedPointer<ContactStorage>(contactStorageMaker()(account, parent));
    return QSharedPointer<ContactStorage>(new ContactStorageImpl(account, parent));
}

void StoragesFactory::setContactStorageMaker(const ContactStorageMaker &maker)
{
    contactStorageMaker() = maker;
}

namespace {

// Every store is cleaned whatever the others did; one failure fails the whole.
bool cleanUpStores(bool mailCleaned, const QList<quint64> &accountIds)
{
    // The caller has already run the mail step, as it depends on whether the accounts are deleted
    // or stay; the calendar and contacts calls are the same for both.
    if (!mailCleaned)
        qCWarning(eas) << "failed to clean up MailStorage";
    // Kept in a variable of its own: called inside the final && it would be skipped after a mail
    // failure.
    const bool calendarsCleaned = CalendarStorageImpl::cleanUpDeletedAccounts(accountIds);
    if (!calendarsCleaned)
        qCWarning(eas) << "failed to clean up CalendarStorage";
    const bool contactsCleaned = ContactStorageImpl::cleanUpDeletedAccounts(accountIds);
    if (!contactsCleaned)
        qCWarning(eas) << "failed to clean up ContactStorage";
    // Mail true, calendars false, contacts true gives false, although mail and contacts were
    // cleaned.
    return mailCleaned && calendarsCleaned && contactsCleaned;
}

// The database below cleans the stores up through its own door.
const bool gCleanUps = (StoreCleaner::setCleanUps(&StoragesFactory::cleanUpDeletedAccounts,
                                                  &StoragesFactory::cleanUpAccounts), true);

} // namespace

bool StoragesFactory::cleanUpDeletedAccounts(const QList<quint64> &accountIds)
{
    return cleanUpStores(MailStorageImpl::cleanUpDeletedAccounts(accountIds), accountIds);
}

bool StoragesFactory::cleanUpAccounts(const QList<quint64> &accountIds)
{
    return cleanUpStores(MailStorageImpl::cleanUpAccounts(accountIds), accountIds);
}

#ifndef CONTACTSTORAGEIMPL_H
#define CONTACTSTORAGEIMPL_H

#include "contactstorage.h"

class EasAccount;

// Not yet bound to the contacts store: holds the account and keeps nothing.
class ContactStorageImpl : public ContactStorage
{
    Q_OBJECT
public:
    ContactStorageImpl(EasAccount &account, QObject *parent = nullptr);

    static bool cleanUpDeletedAccounts(const QList<quint64> &accountIds);

private:
    [[maybe_unused]] EasAccount &mAccount;
};

#endif // CONTACTSTORAGEIMPL_H

/*
 * Declares the contacts settings backed by the accounts database, with the copied values and the
 * objects they are read through.
 */
#ifndef CONTACTSACCOUNTCONFIGURATIONIMPL_H
#define CONTACTSACCOUNTCONFIGURATIONIMPL_H

#include "contactsaccountconfiguration.h"

#include <Accounts/Account>
#include <Accounts/Service>

namespace Accounts {
class Manager;
}

// The contacts service's settings of one account.
class ContactsAccountConfigurationImpl : public ContactsAccountConfiguration
{
    Q_OBJECT
public:
    ContactsAccountConfigurationImpl(Accounts::Account *account, quint64 accountId, QObject *parent = nullptr);

    bool enabled() const override;
    bool syncLocalContacts() const override;
    bool firstSyncCompleted() const override;
    void setFirstSyncCompleted(bool completed) override;

private slots:
    void onContactsAccountUpdated(Accounts::AccountId id);

private:
    // Shared by the constructor and the update slot, so the first read and later ones give the
    // same result.
    void updateConfiguration();

    // Stays with the caller, who must keep it alive while this object exists.
    Accounts::Account *mAccount;
    // A child of this object, deleted with it.
    Accounts::Manager *mManager;
    Accounts::Service mScope;
    bool mEnabled = false;
    bool mSyncLocalContacts = false;
    bool mFirstSyncCompleted = false;
};

#endif // CONTACTSACCOUNTCONFIGURATIONIMPL_H

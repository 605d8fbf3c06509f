/*
 * Holds one account's contacts settings in memory, as read from the account's contacts service.
 * The service is looked up once, in the constructor, by a name that depends on the account's
 * provider; the values are read there and again whenever the manager reports an update of this
 * account. Only the mark of the completed first sync is written back.
 */
#include "contactsaccountconfigurationimpl.h"

#include "accountservices.h"
#include "debugtools.h"
#include "easaccount.h"
#include "exchangeactivesync.h"

#include <Accounts/Manager>

ContactsAccountConfigurationImpl::ContactsAccountConfigurationImpl(Accounts::Account *account,
                                                                   quint64 accountId, QObject *parent)
    : ContactsAccountConfiguration(accountId, parent)
    , mAccount(account)
    , mManager(new Accounts::Manager(AccountServices::SyncType, this))
{
    connect(mManager, &Accounts::Manager::accountUpdated,
            this, &ContactsAccountConfigurationImpl::onContactsAccountUpdated);

    // Must come before the first read, which selects this service.
    mScope = AccountServices::find(mAccount, AccountServices::SyncType,
                                   ExchangeActiveSync::contactsServiceName(mAccount->providerName()));
    if (mScope.isValid())
        qCInfo(eas) << "contacts service found";

    updateConfiguration();
}

bool ContactsAccountConfigurationImpl::enabled() const { return mEnabled; }
bool ContactsAccountConfigurationImpl::syncLocalContacts() const { return mSyncLocalContacts; }
bool ContactsAccountConfigurationImpl::firstSyncCompleted() const { return mFirstSyncCompleted; }

void ContactsAccountConfigurationImpl::setFirstSyncCompleted(bool completed)
{
    // Returns before the store when the mark already has this value, so repeated calls cost no
    // write.
    if (completed == mFirstSyncCompleted)
        return;
    AccountServices::store(mAccount, mScope, QStringLiteral("firstSyncCompleted"), completed);
    mFirstSyncCompleted = completed;
}

void ContactsAccountConfigurationImpl::onContactsAccountUpdated(Accounts::AccountId id)
{
    if (id != accountId())
        return;
    qCInfo(eas) << "updating contacts account config";
    updateConfiguration();
}

void ContactsAccountConfigurationImpl::updateConfiguration()
{
    // Selected anew at each read, as other users of the same account object may have changed the
    // selection. Missing keys then read as false.
    mAccount->selectService(mScope);
    mEnabled = mAccount->valueAsBool(QStringLiteral("enabled"));
    mSyncLocalContacts = mAccount->valueAsBool(QStringLiteral("sync_local"));
    mFirstSyncCompleted = mAccount->valueAsBool(QStringLiteral("firstSyncCompleted"));
    // Emitted after the last member is set, so that receivers see no mix of old and new values.
    emit contactsConfigurationChanged(accountId());
}

/*
 * Keeps one account's calendar settings as a copy in memory, read from the account's calendar
 * service. The constructor finds that service and reads once; after that, each update the manager
 * reports for this account leads to a full re-read and a change signal. The getters only return
 * the copy, and the one setter stores the value in the account before changing the copy.
 */
#include "calendaraccountconfigurationimpl.h"

#include "accountservices.h"
#include "debugtools.h"
#include "easaccount.h"
#include "exchangeactivesync.h"

#include <Accounts/Manager>

CalendarAccountConfigurationImpl::CalendarAccountConfigurationImpl(Accounts::Account *account,
                                                                   quint64 accountId, QObject *parent)
    : CalendarAccountConfiguration(accountId, parent)
    , mAccount(account)
    , mManager(new Accounts::Manager(AccountServices::SyncType, this))
{
    connect(mManager, &Accounts::Manager::accountUpdated,
            this, &CalendarAccountConfigurationImpl::onCalendarAccountUpdated);

    mScope = AccountServices::find(mAccount, AccountServices::SyncType,
                                   ExchangeActiveSync::calendarServiceName(mAccount->providerName()));
    if (mScope.isValid())
        qCInfo(eas) << "calendar service found";

    // Needs mScope from above. The signal it emits comes before anyone outside can connect, so the
    // first values must be taken from the getters.
    updateConfiguration();
}

bool CalendarAccountConfigurationImpl::enabled() const { return mEnabled; }
int CalendarAccountConfigurationImpl::syncPastTime() const { return mSyncPastTime; }
QString CalendarAccountConfigurationImpl::calendarName() const { return mCalendarName; }
bool CalendarAccountConfigurationImpl::firstSyncCompleted() const { return mFirstSyncCompleted; }

void CalendarAccountConfigurationImpl::setFirstSyncCompleted(bool completed)
{
    // An unchanged value is not stored again.
    if (completed == mFirstSyncCompleted)
        return;
    AccountServices::store(mAccount, mScope, QStringLiteral("firstSyncCompleted"), completed);
    mFirstSyncCompleted = completed;
}

void CalendarAccountConfigurationImpl::onCalendarAccountUpdated(Accounts::AccountId id)
{
    if (id != accountId())
        return;
    qCInfo(eas) << "updating calendar account config";
    updateConfiguration();
}

void CalendarAccountConfigurationImpl::updateConfiguration()
{
    // The selection is state of the account object and decides where the reads below look; an
    // invalid scope selects the account's global settings.
    mAccount->selectService(mScope);
    mEnabled = mAccount->valueAsBool(QStringLiteral("enabled"));
    mSyncPastTime = mAccount->valueAsInt(QStringLiteral("sync_past_time"));
    mCalendarName = mAccount->valueAsString(QStringLiteral("name"));
    mFirstSyncCompleted = mAccount->valueAsBool(QStringLiteral("firstSyncCompleted"));
    emit calendarConfigurationChanged(accountId());
}

/*
 * Copies one account's schedule settings into fields, so the getters answer without reading the
 * account again. The constructor loads them once, and an accountUpdated signal for the same
 * account loads them anew and then tells the listeners.
 */
#include "scheduleaccountconfigurationimpl.h"

#include "accountservices.h"

#include <Accounts/Manager>

ScheduleAccountConfigurationImpl::ScheduleAccountConfigurationImpl(Accounts::Account *account,
                                                                   quint64 accountId, QObject *parent)
    : ScheduleAccountConfiguration(accountId, parent)
    , mAccount(account)
    , mManager(new Accounts::Manager(AccountServices::EmailType, this))
{
    connect(mManager, &Accounts::Manager::accountUpdated,
            this, &ScheduleAccountConfigurationImpl::onAccountUpdated);
    // The signal sent by this first load comes before the creator can connect, so the creator has
    // to read the getters itself.
    updateConfiguration();
}

bool ScheduleAccountConfigurationImpl::enabled() const { return mEnabled; }
int ScheduleAccountConfigurationImpl::offPeakSchedule() const { return mOffPeakSchedule; }
int ScheduleAccountConfigurationImpl::peakSchedule() const { return mPeakSchedule; }
int ScheduleAccountConfigurationImpl::peakDays() const { return mPeakDays; }
int ScheduleAccountConfigurationImpl::peakStartTime() const { return mPeakStartTime; }
int ScheduleAccountConfigurationImpl::peakEndTime() const { return mPeakEndTime; }

void ScheduleAccountConfigurationImpl::onAccountUpdated(Accounts::AccountId id)
{
    // The manager reports updates of other accounts as well.
    if (id != accountId())
        return;
    updateConfiguration();
}

void ScheduleAccountConfigurationImpl::updateConfiguration()
{
    // The selection stays on the account object after the load, so other code sharing it must
    // select its own service before reading.
    mAccount->selectService(mScope);
    mEnabled = mAccount->valueAsBool(QStringLiteral("schedule/enabled"));
    // Kept as text by the settings screen; anything but a number reads as 0.
    mOffPeakSchedule = mAccount->valueAsString(QStringLiteral("schedule/off_peak_schedule")).toInt(nullptr, 10);
    mPeakSchedule = mAccount->valueAsInt(QStringLiteral("schedule/peak_schedule"));
    mPeakDays = mAccount->valueAsInt(QStringLiteral("schedule/peak_days"));
    mPeakStartTime = mAccount->valueAsInt(QStringLiteral("schedule/peak_start_tm"));
    mPeakEndTime = mAccount->valueAsInt(QStringLiteral("schedule/peak_end_tm"));
    // Sent after the fields are filled, so listeners read the new values; it is also sent when
    // none of them changed.
    emit scheduleConfigurationChanged(accountId());
}

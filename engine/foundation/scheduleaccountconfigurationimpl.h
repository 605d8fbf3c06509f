/*
 * Declares the cached form of the schedule settings: updateConfiguration fills the fields from the
 * account, and the getters just return them.
 */
#ifndef SCHEDULEACCOUNTCONFIGURATIONIMPL_H
#define SCHEDULEACCOUNTCONFIGURATIONIMPL_H

#include "scheduleaccountconfiguration.h"

#include <Accounts/Account>
#include <Accounts/Service>

namespace Accounts {
class Manager;
}

// The peak-schedule settings of one account (global scope).
class ScheduleAccountConfigurationImpl : public ScheduleAccountConfiguration
{
    Q_OBJECT
public:
    ScheduleAccountConfigurationImpl(Accounts::Account *account, quint64 accountId, QObject *parent = nullptr);

    bool enabled() const override;
    int offPeakSchedule() const override;
    int peakSchedule() const override;
    int peakDays() const override;
    int peakStartTime() const override;
    int peakEndTime() const override;

private slots:
    void onAccountUpdated(Accounts::AccountId id);

private:
    void updateConfiguration();

    // Used without a null check on each load and not deleted here, so it must outlive this object.
    Accounts::Account *mAccount;
    // Child of this object, deleted with it.
    Accounts::Manager *mManager;
    // Never assigned, so it stays an invalid service, which selects the account's global settings.
    Accounts::Service mScope;
    bool mEnabled = false;
    int mOffPeakSchedule = 0;
    int mPeakSchedule = 0;
    int mPeakDays = 0;
    int mPeakStartTime = 0;
    int mPeakEndTime = 0;
};

#endif // SCHEDULEACCOUNTCONFIGURATIONIMPL_H

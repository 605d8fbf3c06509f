/*
 * Declares the calendar settings backed by the accounts database: the copied values, and beside
 * them the account, service and manager they come from.
 */
#ifndef CALENDARACCOUNTCONFIGURATIONIMPL_H
#define CALENDARACCOUNTCONFIGURATIONIMPL_H

#include "calendaraccountconfiguration.h"

#include <Accounts/Account>
#include <Accounts/Service>

namespace Accounts {
class Manager;
}

// The calendar service's settings of one account.
class CalendarAccountConfigurationImpl : public CalendarAccountConfiguration
{
    Q_OBJECT
public:
    CalendarAccountConfigurationImpl(Accounts::Account *account, quint64 accountId, QObject *parent = nullptr);

    bool enabled() const override;
    int syncPastTime() const override;
    QString calendarName() const override;
    bool firstSyncCompleted() const override;
    void setFirstSyncCompleted(bool completed) override;

private slots:
    void onCalendarAccountUpdated(Accounts::AccountId id);

private:
    // Reads all values anew and emits the change signal, even when no value differs.
    void updateConfiguration();

    bool mFirstSyncCompleted = false;
    // Not deleted by this class but used at every re-read, so it must stay alive as long as this
    // object.
    Accounts::Account *mAccount;
    Accounts::Manager *mManager;
    Accounts::Service mScope;
    bool mEnabled = false;
    int mSyncPastTime = 0;
    QString mCalendarName;
};

#endif // CALENDARACCOUNTCONFIGURATIONIMPL_H

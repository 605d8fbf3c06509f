/*
 * Declares one account's calendar settings as an abstract interface, so that its users need not
 * know where the values are stored.
 */
#ifndef CALENDARACCOUNTCONFIGURATION_H
#define CALENDARACCOUNTCONFIGURATION_H

#include "baseaccountconfiguration.h"

class CalendarAccountConfiguration : public BaseAccountConfiguration
{
    Q_OBJECT
public:
    using BaseAccountConfiguration::BaseAccountConfiguration;

    virtual bool enabled() const = 0;
    virtual int syncPastTime() const = 0;
    virtual QString calendarName() const = 0;
    virtual bool firstSyncCompleted() const = 0;
    virtual void setFirstSyncCompleted(bool completed) = 0;

signals:
    // Carries only the account id; the values are read through the getters.
    void calendarConfigurationChanged(EasAccountId accountId);
};

#endif // CALENDARACCOUNTCONFIGURATION_H

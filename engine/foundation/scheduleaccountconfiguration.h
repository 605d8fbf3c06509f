/*
 * Read-only view of one account's peak and off-peak schedule; the change signal carries the
 * account id but no values, so listeners call the getters again when it arrives.
 */
#ifndef SCHEDULEACCOUNTCONFIGURATION_H
#define SCHEDULEACCOUNTCONFIGURATION_H

#include "baseaccountconfiguration.h"

class ScheduleAccountConfiguration : public BaseAccountConfiguration
{
    Q_OBJECT
public:
    using BaseAccountConfiguration::BaseAccountConfiguration;

    virtual bool enabled() const = 0;
    virtual int offPeakSchedule() const = 0;
    virtual int peakSchedule() const = 0;
    virtual int peakDays() const = 0;
    virtual int peakStartTime() const = 0;
    virtual int peakEndTime() const = 0;

signals:
    void scheduleConfigurationChanged(EasAccountId accountId);
};

#endif // SCHEDULEACCOUNTCONFIGURATION_H

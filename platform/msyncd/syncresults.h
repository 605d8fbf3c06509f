#ifndef SYNCRESULTS_H
#define SYNCRESULTS_H

#include <QDateTime>

namespace Buteo {

// How one run of a profile ended, as a plug-in reports it: when, a major code
// (succeeded or failed), a minor code that says more, and whether the run
// came on the profile's schedule.
class SyncResults
{
public:
    enum MajorCode {
        SyncResultSucceeded = 0,
        SyncResultFailed = 1
    };

    SyncResults() = default;
    SyncResults(const QDateTime &syncTime, int majorCode, int minorCode);

    QDateTime syncTime() const;
    int majorCode() const;
    int minorCode() const;
    bool isScheduled() const;
    void setScheduled(bool scheduled);

private:
    QDateTime mSyncTime;
    int mMajorCode = SyncResultSucceeded;
    int mMinorCode = 0;
    bool mScheduled = false;
};

} // namespace Buteo

#endif // SYNCRESULTS_H

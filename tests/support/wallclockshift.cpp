#include "wallclockshift.h"

#include <QAtomicInteger>

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

// The process's own definitions of the C library's wall clock reads take
// the place of the library's for every caller, Qt included; each passes on
// to the library's, adding the offset to the time of day alone.

namespace {
QAtomicInteger<qint64> gOffsetMs;

using ClockGetTime = int (*)(clockid_t, struct timespec *);
using GetTimeOfDay = int (*)(struct timeval *, void *);

ClockGetTime libraryClockGetTime()
{
    static const auto real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

GetTimeOfDay libraryGetTimeOfDay()
{
    static const auto real = reinterpret_cast<GetTimeOfDay>(dlsym(RTLD_NEXT, "gettimeofday"));
    return real;
}

bool isWallClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}
} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *time) noexcept
{
    const int result = libraryClockGetTime()(clock, time);
    const qint64 offset = gOffsetMs.loadRelaxed();
    if (result != 0 || !isWallClock(clock) || offset == 0)
        return result;
    qint64 nanoseconds = qint64(time->tv_sec) * 1000000000 + time->tv_nsec + offset * 1000000;
    time->tv_sec = time_t(nanoseconds / 1000000000);
    time->tv_nsec = long(nanoseconds % 1000000000);
    return result;
}

extern "C" int gettimeofday(struct timeval *time, void *zone) noexcept
{
    const int result = libraryGetTimeOfDay()(time, zone);
    const qint64 offset = gOffsetMs.loadRelaxed();
    if (result != 0 || offset == 0)
        return result;
    const qint64 microseconds = qint64(time->tv_sec) * 1000000 + time->tv_usec + offset * 1000;
    time->tv_sec = time_t(microseconds / 1000000);
    time->tv_usec = suseconds_t(microseconds % 1000000);
    return result;
}

WallClockShift::WallClockShift(qint64 milliseconds)
{
    gOffsetMs.storeRelaxed(milliseconds);
}

WallClockShift::~WallClockShift()
{
    gOffsetMs.storeRelaxed(0);
}

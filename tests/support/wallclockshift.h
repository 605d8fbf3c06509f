#ifndef WALLCLOCKSHIFT_H
#define WALLCLOCKSHIFT_H

#include <QtGlobal>

// Sets this process's time of day off by an offset while it lives, as a
// user or the network setting the date would: every read of the wall clock
// (QDateTime::currentDateTime() and the like) sees it, while the monotonic
// clock that timers and QElapsedTimer read goes on untouched. One at a time.
class WallClockShift
{
public:
    explicit WallClockShift(qint64 milliseconds);
    ~WallClockShift();

    WallClockShift(const WallClockShift &) = delete;
    WallClockShift &operator=(const WallClockShift &) = delete;
};

#endif // WALLCLOCKSHIFT_H

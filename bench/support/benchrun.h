#ifndef BENCHRUN_H
#define BENCHRUN_H

#include <QStringList>

// A measurement in processes of its own, both this program started again
// with other arguments: a scripted server that prints its port on its first
// line and serves until it is stopped, and the measured process, given the
// port as its last argument, that prints its figure. Both live in a home of
// their own, as each test has.
class BenchRun
{
public:
    // The figure the measured process printed; -1 when it or the server failed.
    static long measure(const QStringList &serverArguments, const QStringList &arguments);
    // A field of this process's /proc status in KB ("VmHWM:" the peak,
    // "VmRSS:" now); -1 when it cannot be read.
    static long statusKb(const char *field);
    // The peak so far set back to what the process holds now.
    static void resetPeak();
};

#endif // BENCHRUN_H

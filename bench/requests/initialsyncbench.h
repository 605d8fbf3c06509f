#ifndef INITIALSYNCBENCH_H
#define INITIALSYNCBENCH_H

// What the first-synchronisation benchmarks share: their one option and the
// device ids they present to the server.

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringList>

namespace InitialSyncBench {
// The number after --mails, or 5,000.
inline int mailsOption(const QStringList &arguments)
{
    const int option = arguments.indexOf(QStringLiteral("--mails"));
    return option > 0 && option + 1 < arguments.size() ? arguments.at(option + 1).toInt() : 5000;
}

// A device the server has never seen.
inline QByteArray newDeviceId()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}
} // namespace InitialSyncBench

#endif // INITIALSYNCBENCH_H

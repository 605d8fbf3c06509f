#ifndef INITIALSYNCBENCH_H
#define INITIALSYNCBENCH_H

// What the first-synchronisation benchmarks share: their one option, the
// device ids they present to the server and the calendars and address books
// of their own they fill on it (EAS_BENCH_DIR names bench/).

#include "realserver.h"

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

// A calendar ("events") or address book ("contacts") of the run's own, filled
// over DAV (dav-collection.sh, SOGo only) and shown to ActiveSync once it is
// full; false, with the output, when it is not.
inline bool makeCollection(const RealServer &server, const QString &user, const QString &password,
                           const QString &kind, const QString &name, int items, QString *output)
{
    const QString script = QStringLiteral(EAS_BENCH_DIR "/requests/dav-collection.sh");
    // Events cost the server some 50 ms each, contacts less.
    return RealServer::runProgram(script,
                                  {QStringLiteral("make"), server.value(QStringLiteral("EAS_DAV_URL")), user, password,
                                   kind, name, QString::number(items)},
                                  120000 + items * 200, output)
        && RealServer::runProgram(script,
                                  {QStringLiteral("show"), server.value(QStringLiteral("EAS_SOGO_URL")), user,
                                   password, kind, name},
                                  120000, output);
}

// Removes the user's calendars and address books whose name starts with the
// prefix, with their items.
inline void removeCollections(const RealServer &server, const QString &user, const QString &password,
                              const QString &prefix)
{
    QString output;
    if (!RealServer::runProgram(QStringLiteral(EAS_BENCH_DIR "/requests/dav-collection.sh"),
                                {QStringLiteral("remove"), server.value(QStringLiteral("EAS_DAV_URL")), user, password,
                                 prefix},
                                300000, &output))
        qWarning("collections %s* not removed: %s", qPrintable(prefix), qPrintable(output));
}
} // namespace InitialSyncBench

#endif // INITIALSYNCBENCH_H

/*
 * Records the daemon's signals in one list as they arrive and answers questions by going through
 * that list. The constructor connects the proxy's signals to add(), except progress reports, which
 * are kept by request. The waiting methods poll with QTest::qWait(), which runs the event loop and
 * so lets the signals in. Sync signals are recorded but do not count as the end of a request.
 */
#include "daemoncompletions.h"

#include "easdbusinterfaceproxy.h"

#include <QElapsedTimer>
#include <QTest>

#include <climits>

DaemonCompletions::DaemonCompletions(EasDBusInterfaceProxy *proxy)
{
    // With this object as the context, the connections end when it is destroyed, so no lambda runs
    // on a dead object.
    connect(proxy, &EasDBusInterfaceProxy::requestFinished, this,
            [this](qulonglong, qulonglong id, int status) { add("requestFinished", id, status); });
    connect(proxy, &EasDBusInterfaceProxy::provisionRequestFinished, this,
            [this](qulonglong, qulonglong id, int status, const ExchangeActiveSync::FailedPolicyMap &, int) {
                add("provisionRequestFinished", id, status);
            });
    connect(proxy, &EasDBusInterfaceProxy::requestProgress, this,
            [this](qulonglong, qulonglong id, qlonglong total, qlonglong received) {
                // The signal brings the total first; the pair stores what was received first.
                progress[id].append({received, total});
            });
    // This signal has no status, so 0 only fills the field.
    connect(proxy, &EasDBusInterfaceProxy::syncStarted, this,
            [this](qulonglong, qulonglong id) { add("syncStarted", id, 0); });
    connect(proxy, &EasDBusInterfaceProxy::syncCompleted, this,
            [this](qulonglong, qulonglong id, int status) { add("syncCompleted", id, status); });
}

// An id that was reported twice is listed twice.
QList<qulonglong> DaemonCompletions::endedIds() const
{
    QList<qulonglong> ids;
    for (const Entry &entry : entries) {
        if (entry.signal != "syncStarted" && entry.signal != "syncCompleted")
            ids.append(entry.id);
    }
    return ids;
}

QStringList DaemonCompletions::signalsOf(qulonglong id) const
{
    QStringList names;
    for (const Entry &entry : entries) {
        if (entry.id == id)
            names.append(QString::fromLatin1(entry.signal));
    }
    return names;
}

int DaemonCompletions::endStatus(qulonglong id) const
{
    for (const Entry &entry : entries) {
        if (entry.id == id && entry.signal != "syncStarted" && entry.signal != "syncCompleted")
            return entry.status;
    }
    return INT_MIN;
}

bool DaemonCompletions::waitForEnds(int count, int timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (endedIds().size() < count && timer.elapsed() < timeout)
        QTest::qWait(20);
    // A second report of an id would follow closely.
    QTest::qWait(200);
    // Counted afresh, so an end that came in during the last wait is included. Reports are
    // counted, not different ids.
    return endedIds().size() >= count;
}

bool DaemonCompletions::waitForEnd(qulonglong id, qint64 timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!endedIds().contains(id) && timer.elapsed() < timeout)
        QTest::qWait(5);
    return endedIds().contains(id);
}

void DaemonCompletions::add(const QByteArray &signal, qulonglong id, int status)
{
    entries.append({signal, id, status});
}

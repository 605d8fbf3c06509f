#ifndef DAEMONCOMPLETIONS_H
#define DAEMONCOMPLETIONS_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

class EasDBusInterfaceProxy;

// Every result signal one daemon published, in order of arrival. Ids start
// at 1 with each run of the daemon: keep one of these per run.
class DaemonCompletions : public QObject
{
public:
    explicit DaemonCompletions(EasDBusInterfaceProxy *proxy);

    struct Entry
    {
        QByteArray signal;
        qulonglong id;
        int status;
    };
    QList<Entry> entries;
    // The progress reports of each request, (received, total) in order.
    QHash<qulonglong, QList<QPair<qlonglong, qlonglong>>> progress;

    // The ends of requests: requestFinished and provisionRequestFinished.
    QList<qulonglong> endedIds() const;
    // The signals of one request, in their order.
    QStringList signalsOf(qulonglong id) const;
    // The status of its end; INT_MIN while it has none.
    int endStatus(qulonglong id) const;
    // Waits until count requests have ended, and a moment longer for a
    // second report of one of them.
    bool waitForEnds(int count, int timeout = 20000);
    // Waits until the request has ended; false when it has not in time.
    bool waitForEnd(qulonglong id, qint64 timeout);

private:
    void add(const QByteArray &signal, qulonglong id, int status);
};

#endif // DAEMONCOMPLETIONS_H

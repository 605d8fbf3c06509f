#ifndef SCRIPTEDDAEMON_H
#define SCRIPTEDDAEMON_H

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantList>

class ScriptedDaemonObject;

// The daemon's bus name served by the test itself, for the moments a real
// daemon does not give on demand: it records every call, answers request
// ids 1, 2, 3 … from each appearance on, and sends the result signals the
// test asks for. Calls are answered on a thread of its own, since a client
// of the daemon blocks its thread for the id.
class ScriptedDaemon
{
public:
    struct Call
    {
        QString method;
        QVariantList arguments;
        // The id answered; 0 for a call that returns none.
        quint64 requestId = 0;
    };

    ScriptedDaemon();
    ~ScriptedDaemon();

    // Takes the daemon's bus name on a new connection; ids start at 1, and
    // no request ends by itself.
    bool appear();
    // Gives the name up, as a daemon that ends.
    void leave();
    // Answers every id-returning call with an error from now on.
    void setRefusing(bool refusing);
    // How the requests of a method end from now on, right after their ids
    // went out: not at all (the test ends them), finished with a status for
    // the account the call names first, or with the daemon leaving the bus.
    enum Ending { Open, Finished, Leaves };
    void setEnding(const QString &method, Ending ending, int status = 0);

    QList<Call> calls() const;
    // The calls of one method, in order.
    QList<Call> calls(const QString &method) const;
    void clearCalls();

    void requestFinished(quint64 accountId, quint64 requestId, int status);
    void requestProgress(quint64 accountId, quint64 requestId, qint64 maxValue, qint64 currentValue);
    void syncStarted(quint64 accountId, quint64 requestId);
    void syncCompleted(quint64 accountId, quint64 requestId, int status);
    void searchMessagesFinished(quint64 accountId, quint64 requestId, int status, uint remainingCount,
                                const QList<qulonglong> &matchingIds);

private:
    friend class ScriptedDaemonObject;
    void send(const QString &signal, const QVariantList &arguments);

    QThread mThread;
    ScriptedDaemonObject *mObject = nullptr;
    QString mConnectionName;
    int mAppearances = 0;

    mutable QMutex mMutex;
    QList<Call> mCalls;
    quint64 mLastId = 0;
    bool mRefusing = false;
    QHash<QString, QPair<Ending, int>> mEndings;
};

#endif // SCRIPTEDDAEMON_H

#ifndef SYNCWATCHER_H
#define SYNCWATCHER_H

#include <QObject>
#include <QScopedPointer>

class EasDBusInterfaceProxy;
class QDBusPendingCallWatcher;

// Asks the daemon on the session bus to synchronise one account and prints
// the daemon's own reports of it until the request has finished.
class SyncWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SyncWatcher(quint64 accountId, QObject *parent = nullptr);
    ~SyncWatcher() override;

    void start();

signals:
    // The request's status; -1 when the daemon could not be asked.
    void done(int status);

private:
    void onRequestStarted(QDBusPendingCallWatcher *call);
    bool ours(qulonglong accountId, qulonglong requestId) const;

    quint64 mAccountId;
    qulonglong mRequestId = 0;
    QScopedPointer<EasDBusInterfaceProxy> mProxy;
};

#endif // SYNCWATCHER_H

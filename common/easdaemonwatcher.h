#ifndef EASDAEMONWATCHER_H
#define EASDAEMONWATCHER_H

#include "tessarileascommon_global.h"

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

// Tells a client that the daemon it was waiting on is gone. Request ids
// restart with every run of the daemon, so a client that hears daemonLost()
// ends its pending requests and forgets their ids: a new daemon's id 1 is
// not the old one.
class TESSARIL_EAS_COMMON_EXPORT EasDaemonWatcher : public QObject
{
    Q_OBJECT

public:
    explicit EasDaemonWatcher(const QDBusConnection &connection = QDBusConnection::sessionBus(),
                              QObject *parent = nullptr);
    ~EasDaemonWatcher() override;

    bool isDaemonRegistered() const;

Q_SIGNALS:
    // The daemon's bus name lost its owner, or passed to another process.
    void daemonLost();
    // The daemon's bus name gained an owner.
    void daemonAppeared();

private:
    void onOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

    QDBusConnection mConnection;
    QDBusServiceWatcher *mWatcher;
};

#endif // EASDAEMONWATCHER_H

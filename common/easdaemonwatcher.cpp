/*
 * Turns changes in the ownership of the daemon's bus name into two signals, and answers on request
 * whether the name is owned now. The watcher reports only changes, so a daemon already running at
 * construction raises no signal.
 */
#include "easdaemonwatcher.h"

#include "exchangeactivesync.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

EasDaemonWatcher::EasDaemonWatcher(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , mConnection(connection)
    , mWatcher(new QDBusServiceWatcher(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME, connection,
                                       QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(mWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &EasDaemonWatcher::onOwnerChanged);
}

EasDaemonWatcher::~EasDaemonWatcher() = default;

bool EasDaemonWatcher::isDaemonRegistered() const
{
    // The interface is null without a bus connection; a failed query also reads as false.
    const QDBusConnectionInterface *bus = mConnection.interface();
    return bus && bus->isServiceRegistered(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME).value();
}

void EasDaemonWatcher::onOwnerChanged(const QString &, const QString &oldOwner, const QString &newOwner)
{
    // A change of owner ends the old daemon's requests as surely as its exit.
    if (!oldOwner.isEmpty())
        Q_EMIT daemonLost();
    // In a direct handover both owners are set, so daemonLost() goes out before daemonAppeared().
    if (!newOwner.isEmpty())
        Q_EMIT daemonAppeared();
}

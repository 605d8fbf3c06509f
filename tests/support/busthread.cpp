#include "busthread.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

void BusThread::settle()
{
    // The session bus's interface object lives on the bus thread; a call
    // queued there runs after the deletions queued before it.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (bus && bus->thread() != QThread::currentThread())
        QMetaObject::invokeMethod(bus, [] {}, Qt::BlockingQueuedConnection);
}

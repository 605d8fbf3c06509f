#include "synchronizerstandin.h"

SynchronizerStandIn::SynchronizerStandIn(QObject *parent)
    : QObject(parent)
{
}

bool SynchronizerStandIn::registerOn(const QDBusConnection &connection)
{
    QDBusConnection bus(connection);
    if (!bus.registerObject(QStringLiteral("/synchronizer"), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    if (!bus.registerService(QStringLiteral("com.meego.msyncd"))) {
        bus.unregisterObject(QStringLiteral("/synchronizer"));
        return false;
    }
    return true;
}

void SynchronizerStandIn::setSyncedExternally(uint accountId, bool synced)
{
    if (synced)
        mSyncedExternally.insert(accountId);
    else
        mSyncedExternally.remove(accountId);
}

void SynchronizerStandIn::isSyncedExternally(uint accountId, const QString &clientProfileName)
{
    emit syncedExternallyStatus(accountId, clientProfileName, mSyncedExternally.contains(accountId));
}

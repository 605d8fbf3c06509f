#include "easdbuspeerinterfaceproxy.h"

#include <QDBusMetaType>

EasDBusPeerInterfaceProxy::EasDBusPeerInterfaceProxy(const QString &service, const QString &path,
                                                     const QDBusConnection &connection, QObject *parent)
    : QDBusAbstractInterface(service, path, staticInterfaceName(), connection, parent)
{
    // galItemReceived can only be relayed once GalItem is known to D-Bus.
    qRegisterMetaType<GalItem>("GalItem");
    qDBusRegisterMetaType<GalItem>();
}

EasDBusPeerInterfaceProxy::~EasDBusPeerInterfaceProxy() = default;

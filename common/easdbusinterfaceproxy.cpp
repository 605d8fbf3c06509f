#include "easdbusinterfaceproxy.h"

#include <QDBusMetaType>

EasDBusInterfaceProxy::EasDBusInterfaceProxy(const QString &service, const QString &path,
                                             const QDBusConnection &connection, QObject *parent)
    : QDBusAbstractInterface(service, path, staticInterfaceName(), connection, parent)
{
    // provisionRequestFinished can only be relayed once its map type is known
    // to D-Bus under the name the signal is declared with.
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("FailedPolicyMap");
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("ExchangeActiveSync::FailedPolicyMap");
    qDBusRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>();
}

EasDBusInterfaceProxy::~EasDBusInterfaceProxy() = default;

#ifndef EASDBUSPEERINTERFACEPROXY_H
#define EASDBUSPEERINTERFACEPROXY_H

#include "galitem.h"
#include "tessarileascommon_global.h"

#include <QDBusAbstractInterface>

// Client side of the daemon's peer-to-peer interface, which carries the
// entries of global-address-list searches. The service may be empty.
class TESSARIL_EAS_COMMON_EXPORT EasDBusPeerInterfaceProxy : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    static inline const char *staticInterfaceName() { return "diz.ovirevarir.izovoradep2p"; }

    EasDBusPeerInterfaceProxy(const QString &service, const QString &path,
                              const QDBusConnection &connection, QObject *parent = nullptr);
    ~EasDBusPeerInterfaceProxy() override;

Q_SIGNALS:
    // matchingId is the entry's index within the requested result range.
    void galItemReceived(qulonglong accountId, qulonglong requestId, qulonglong matchingId,
                         const GalItem &item);
};

#endif // EASDBUSPEERINTERFACEPROXY_H

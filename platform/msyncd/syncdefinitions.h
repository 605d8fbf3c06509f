#ifndef SYNCDEFINITIONS_H
#define SYNCDEFINITIONS_H

#include <QMetaType>

// Values the sync framework and its plug-ins share.
namespace Sync {

// The ways a device reaches its peers; the framework tells a running plug-in
// when one of them comes or goes.
enum ConnectivityType {
    ConnectivityUsb = 0,
    ConnectivityBluetooth = 1,
    ConnectivityInternet = 2
};

// Why a run is aborted (abortSync): by the user or the framework, or because
// the device lost its connection.
enum SyncStatus {
    SyncAborted = 1,
    SyncConnectionError = 11
};

} // namespace Sync

Q_DECLARE_METATYPE(Sync::ConnectivityType)
Q_DECLARE_METATYPE(Sync::SyncStatus)

#endif // SYNCDEFINITIONS_H

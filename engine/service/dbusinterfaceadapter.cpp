#include "dbusinterfaceadapter.h"

#include <QMetaObject>

DBusInterfaceAdapter::DBusInterfaceAdapter(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

// The thread's slots live beside the adaptor, in the service thread: a direct call.
qulonglong DBusInterfaceAdapter::call(const char *method, QGenericArgument first, QGenericArgument second,
                                      QGenericArgument third)
{
    qulonglong requestId = 0;
    QMetaObject::invokeMethod(parent(), method, Qt::DirectConnection, Q_RETURN_ARG(qulonglong, requestId),
                              first, second, third);
    return requestId;
}

void DBusInterfaceAdapter::quit()
{
    QMetaObject::invokeMethod(parent(), "quit", Qt::DirectConnection);
}

void DBusInterfaceAdapter::reconfig()
{
    QMetaObject::invokeMethod(parent(), "reconfig", Qt::DirectConnection);
}

void DBusInterfaceAdapter::cancelRequest(qulonglong accountId, qulonglong requestId)
{
    QMetaObject::invokeMethod(parent(), "cancelRequest", Qt::DirectConnection, Q_ARG(qulonglong, accountId),
                              Q_ARG(qulonglong, requestId));
}

qulonglong DBusInterfaceAdapter::sync(qulonglong accountId)
{
    return call("sync", Q_ARG(qulonglong, accountId));
}

qulonglong DBusInterfaceAdapter::foldersSync(qulonglong accountId)
{
    return call("foldersSync", Q_ARG(qulonglong, accountId));
}

qulonglong DBusInterfaceAdapter::syncFolders(qulonglong accountId, const QList<qulonglong> &folderIds)
{
    return call("syncFolders", Q_ARG(qulonglong, accountId), Q_ARG(QList<qulonglong>, folderIds));
}

qulonglong DBusInterfaceAdapter::syncFolders(qulonglong accountId, const QStringList &folderIds)
{
    return call("syncFolders", Q_ARG(qulonglong, accountId), Q_ARG(QStringList, folderIds));
}

qulonglong DBusInterfaceAdapter::syncService(qulonglong accountId, int service)
{
    return call("syncService", Q_ARG(qulonglong, accountId), Q_ARG(int, service));
}

qulonglong DBusInterfaceAdapter::provisionPolicy(qulonglong accountId)
{
    return call("provisionPolicy", Q_ARG(qulonglong, accountId));
}

qulonglong DBusInterfaceAdapter::downloadMessagePart(qulonglong accountId, qulonglong messageId,
                                                     const QString &location)
{
    return call("downloadMessagePart", Q_ARG(qulonglong, accountId), Q_ARG(qulonglong, messageId),
                Q_ARG(QString, location));
}

qulonglong DBusInterfaceAdapter::downloadMessages(qulonglong accountId, const QList<qulonglong> &messageIds,
                                                  bool fullContentDownload)
{
    return call("downloadMessages", Q_ARG(qulonglong, accountId), Q_ARG(QList<qulonglong>, messageIds),
                Q_ARG(bool, fullContentDownload));
}

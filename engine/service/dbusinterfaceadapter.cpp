#include "dbusinterfaceadapter.h"

#include <QMetaObject>

DBusInterfaceAdapter::DBusInterfaceAdapter(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

// The thread's slots live beside the adaptor, in the service thread: a direct call.
qulonglong DBusInterfaceAdapter::call(const char *method, QGenericArgument first, QGenericArgument second,
                                      QGenericArgument third, QGenericArgument fourth)
{
    qulonglong requestId = 0;
    QMetaObject::invokeMethod(parent(), method, Qt::DirectConnection, Q_RETURN_ARG(qulonglong, requestId),
                              first, second, third, fourth);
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

qulonglong DBusInterfaceAdapter::createFolder(qulonglong accountId, const QString &name,
                                              const QString &parentFolderId, uint folderType)
{
    return call("createFolder", Q_ARG(qulonglong, accountId), Q_ARG(QString, name), Q_ARG(QString, parentFolderId),
                Q_ARG(uint, folderType));
}

qulonglong DBusInterfaceAdapter::updateFolder(qulonglong accountId, const QString &folderId,
                                              const QString &parentFolderId, const QString &name)
{
    return call("updateFolder", Q_ARG(qulonglong, accountId), Q_ARG(QString, folderId),
                Q_ARG(QString, parentFolderId), Q_ARG(QString, name));
}

qulonglong DBusInterfaceAdapter::deleteFolder(qulonglong accountId, const QString &folderId)
{
    return call("deleteFolder", Q_ARG(qulonglong, accountId), Q_ARG(QString, folderId));
}

/*
 * Hands calls that arrive over D-Bus on to the adaptor's parent object. Each slot looks up the
 * parent's slot of the same name at run time through QMetaObject::invokeMethod and runs it
 * directly on the calling thread. Slots that start a request go through the header's call()
 * template, which brings back the request id for the D-Bus reply; quit, reconfig and cancelRequest
 * answer with nothing. The adaptor keeps no state of its own, so a slot added here needs a
 * counterpart on the parent with the same name and parameter types.
 */
#include "dbusinterfaceadapter.h"

#include <QMetaObject>

DBusInterfaceAdapter::DBusInterfaceAdapter(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    // With relaying on, a signal of the parent whose signature matches one of this class's signals
    // goes out through the adaptor by itself. The call has to sit in this constructor: in the base
    // constructor metaObject() would not yet describe this class.
    setAutoRelaySignals(true);
}

void DBusInterfaceAdapter::quit()
{
    // The name is looked up from the parent's own class upwards, so a quit slot declared there is
    // found before QThread::quit(), which would end the event loop instead.
    QMetaObject::invokeMethod(parent(), "quit", Qt::DirectConnection);
}

void DBusInterfaceAdapter::reconfig()
{
    QMetaObject::invokeMethod(parent(), "reconfig", Qt::DirectConnection);
}

void DBusInterfaceAdapter::cancelRequest(qulonglong accountId, qulonglong requestId)
{
    // The id names an earlier request and no new one is made, so nothing comes back; a failed
    // lookup shows only as Qt's warning.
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
    // The type names in Q_ARG are part of the lookup: QList<qulonglong> picks the parent's numeric
    // overload and QStringList the textual one.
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

qulonglong DBusInterfaceAdapter::createFolder(qulonglong accountId, const QString &name,
                                              const QString &parentFolderId, uint folderType)
{
    return call("createFolder", Q_ARG(qulonglong, accountId), Q_ARG(QString, name), Q_ARG(QString, parentFolderId),
                Q_ARG(uint, folderType));
}

qulonglong DBusInterfaceAdapter::updateFolder(qulonglong accountId, const QString &folderId,
                                              const QString &parentFolderId, const QString &name)
{
    // The name goes last here but second in createFolder. All three texts have the same type, so a
    // swapped pair would still compile and still match the slot.
    return call("updateFolder", Q_ARG(qulonglong, accountId), Q_ARG(QString, folderId),
                Q_ARG(QString, parentFolderId), Q_ARG(QString, name));
}

qulonglong DBusInterfaceAdapter::deleteFolder(qulonglong accountId, const QString &folderId)
{
    return call("deleteFolder", Q_ARG(qulonglong, accountId), Q_ARG(QString, folderId));
}

qulonglong DBusInterfaceAdapter::sendMail(qulonglong accountId, qulonglong messageId)
{
    return call("sendMail", Q_ARG(qulonglong, accountId), Q_ARG(qulonglong, messageId));
}

qulonglong DBusInterfaceAdapter::meetingResponse(qulonglong accountId, qulonglong requestMessageId,
                                                 int userResponse, qlonglong instanceId, qulonglong replyMessageId)
{
    // The lookup compares type names and converts no integers: if userResponse or instanceId
    // changed its width on one side only, the call would still compile and fail at run time.
    return call("meetingResponse", Q_ARG(qulonglong, accountId), Q_ARG(qulonglong, requestMessageId),
                Q_ARG(int, userResponse), Q_ARG(qlonglong, instanceId), Q_ARG(qulonglong, replyMessageId));
}

qulonglong DBusInterfaceAdapter::meetingResponseCalendar(qulonglong accountId, const QString &requestEventId,
                                                         int userResponse, qlonglong instanceId,
                                                         qulonglong replyMessageId)
{
    return call("meetingResponseCalendar", Q_ARG(qulonglong, accountId), Q_ARG(QString, requestEventId),
                Q_ARG(int, userResponse), Q_ARG(qlonglong, instanceId), Q_ARG(qulonglong, replyMessageId));
}

qulonglong DBusInterfaceAdapter::searchMessages(qulonglong accountId, const QString &bodyText, qulonglong limit)
{
    return call("searchMessages", Q_ARG(qulonglong, accountId), Q_ARG(QString, bodyText), Q_ARG(qulonglong, limit));
}

qulonglong DBusInterfaceAdapter::searchGAL(qulonglong accountId, const QString &queryString, int rangeMin,
                                           int rangeMax, bool rebuildResults, bool deepTraversal)
{
    return call("searchGAL", Q_ARG(qulonglong, accountId), Q_ARG(QString, queryString), Q_ARG(int, rangeMin),
                Q_ARG(int, rangeMax), Q_ARG(bool, rebuildResults), Q_ARG(bool, deepTraversal));
}

qulonglong DBusInterfaceAdapter::getOofState(qulonglong accountId)
{
    return call("getOofState", Q_ARG(qulonglong, accountId));
}

qulonglong DBusInterfaceAdapter::setOofState(qulonglong accountId, bool enabled, bool timeRangeEnabled,
                                             const QString &startTime, const QString &endTime,
                                             const QString &internalMessage, bool externalMessageEnabled,
                                             bool externalMessageToAnyone, const QString &externalMessage)
{
    // These are nine arguments and invokeMethod takes at most ten, so call() has room for one more
    // parameter.
    return call("setOofState", Q_ARG(qulonglong, accountId), Q_ARG(bool, enabled), Q_ARG(bool, timeRangeEnabled),
                Q_ARG(QString, startTime), Q_ARG(QString, endTime), Q_ARG(QString, internalMessage),
                Q_ARG(bool, externalMessageEnabled), Q_ARG(bool, externalMessageToAnyone),
                Q_ARG(QString, externalMessage));
}

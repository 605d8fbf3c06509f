/*
 * Runs the daemon's D-Bus service on a thread of its own and passes traffic both ways. A client's
 * call comes through the adaptor into a slot here, which draws a request id, emits a signal with
 * the arguments and returns the id. Results come back through the report slots, which emit on the
 * adaptor, or on the peer adaptor for address-book items. run() sets up the peer server first and
 * the session-bus service after it, and clears both away before it returns. The adaptors exist
 * only while run() is at work, so the report slots test for them.
 */
#include "dbusinterfacethread.h"

#include "dbusinterfaceadapter.h"
#include "dbuspeerinterfaceadapter.h"
#include "requestmanager.h"
#include "debugtools.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusServer>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopedPointer>

namespace {
// registerService() opens the session-bus connection under this name, and ping() and
// unregisterService() fetch it again by the name, so no other connection in the process may use
// it.
const QString ServiceConnectionName = QStringLiteral("session_bus");
const QString SyncDaemonService = QStringLiteral("com.meego.msyncd");
const QString SyncDaemonPath = QStringLiteral("/synchronizer");
const QString SyncDaemonInterface = QStringLiteral("com.meego.msyncd");
// Where the bus library reports a connection's end.
const QString DBusLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString DBusLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");

// Out-of-office times cross the bus as ISO 8601 text in UTC, whole seconds;
// empty text is no time. Text without an offset is taken as UTC, not as the
// daemon's local time.
QDateTime fromIsoText(const QString &text)
{
    // Text without an offset parses as local time, Z as UTC and +02:00 as a fixed offset. Text
    // that cannot be parsed gives an invalid time, which is returned as it is.
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    // setTimeSpec() keeps the clock reading and changes only its meaning: 09:00:00 becomes
    // 09:00:00 UTC. toUTC() would shift it by the daemon's own offset instead. A time that came
    // with an offset is left alone.
    if (time.isValid() && time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time;
}

QString toIsoText(const QDateTime &time)
{
    // Here the instant is kept and the clock reading changes: 09:00:00+02:00 goes out as
    // 07:00:00Z.
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}
}

// The peer object is made before run() starts, because run() hangs the peer adaptor on it and each
// peer connection then exports it.
DBusInterfaceThread::DBusInterfaceThread(RequestManager *manager, QObject *parent)
    : QThread(parent)
    , mManager(manager)
    , mPeerObject(new QObject(this))
{
    setObjectName(QStringLiteral("DBusInterfaceThread"));
    // QtDBus can marshal a custom type such as FailedPolicyMap only once it is registered, so this
    // comes before run() makes and exports the adaptors.
    registerEasDBusTypes();
}

// Defaulted in this file, where QDBusServiceWatcher is a complete type, as the smart pointer
// mSyncDaemonWatcher needs for its delete. It does not wait for run(): the thread must have
// finished first, since destroying a running QThread is fatal.
DBusInterfaceThread::~DBusInterfaceThread() = default;

qulonglong DBusInterfaceThread::queryRequestId()
{
    ++mRequestId;
    // 0 is skipped because the adaptor returns it when no slot answered. At the counter's largest
    // value the increment wraps to 0 and the id given is 1. All request slots and accounts draw
    // from this one counter.
    if (mRequestId == 0)
        mRequestId = 1;
    return mRequestId;
}

void DBusInterfaceThread::run()
{
    // Made before the server, so that the peer object already has its adaptor when
    // newP2PConnection() exports it to the first client.
    mPeerAdapter = new DBusPeerInterfaceAdapter(mPeerObject);

    // Whatever follows the address's first ten characters is used as the socket file's path, so
    // the address constant must keep a prefix of just that length. mkpath() makes the directory
    // with any missing parents; if it fails, the server is still tried.
    const QString socketPath = ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS.mid(10);
    if (!QDir().mkpath(QFileInfo(socketPath).absolutePath()))
        qCWarning(eas) << "Could not create directory for p2p bus socket";
    // A server that does not open is only logged: the session-bus service still starts, but
    // address-book items have no connection to go out on. The scoped pointer keeps the server
    // listening until run() returns.
    QScopedPointer<QDBusServer> server(new QDBusServer(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS));
    if (server->isConnected())
        qCDebug(eas) << "p2p bus for GAL created";
    else
        qCWarning(eas) << "Could not create p2p bus:" << server->lastError().message();
    connect(server.data(), &QDBusServer::newConnection, this, &DBusInterfaceThread::newP2PConnection);

    // Has to exist before registerService() exports this object's adaptors.
    mAdapter = new DBusInterfaceAdapter(this);

    if (registerService()) {
        // Blocks until the loop is told to exit and returns the code given then; the code decides
        // only how the end is logged, and the cleanup is the same for each.
        const int code = exec();
        if (code == 0 || code == 1)
            qCInfo(eas) << "exec returned:" << code;
        else
            qCCritical(eas) << "exec returned:" << code;
        unregisterService();
    } else {
        emit serviceFailed();
    }

    // Closes the connections whose clients are still there; those whose clients left were let go
    // by their watch objects in newP2PConnection().
    for (const QString &name : qAsConst(mPeerNames))
        QDBusConnection::disconnectFromPeer(name);
    mPeerNames.clear();
    // The adaptors are deleted on the thread that made them and set to null, so that a report
    // arriving afterwards finds no adaptor and is dropped instead of using a deleted one.
    delete mAdapter;
    mAdapter = nullptr;
    delete mPeerAdapter;
    mPeerAdapter = nullptr;
}

bool DBusInterfaceThread::registerService()
{
    // A named connection is separate from QDBusConnection::sessionBus(), so closing it later
    // leaves other users of the bus in this process alone.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                               ServiceConnectionName);
    if (!connection.isConnected()) {
        qCCritical(eas) << "Session bus is not connected" << connection.lastError().message();
        return false;
    }
    // The object goes up before the name is claimed, so a client that sees the service name finds
    // the object in place. ExportAdaptors shows the adaptors only, not this class's own slots and
    // signals.
    if (!connection.registerObject(ExchangeActiveSync::EAS_DBUS_PATH_NAME, this,
                                   QDBusConnection::ExportAdaptors)) {
        qCCritical(eas) << "Cannot register object";
        return false;
    }
    mRegistered = true;
    // Queued by default: a second owner waits for the name instead of failing.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection.interface()->registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                                QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply is an error on the bus; a valid one can still say that the name is taken.
    // Both end in false, on which run() emits serviceFailed and never enters its loop.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        qCCritical(eas) << "Cannot register service: " << connection.lastError().message();
        return false;
    }

    if (!QDBusConnection(ServiceConnectionName).isConnected())
        qCWarning(eas) << "Cannot connect to Dbus";
    // Made on this thread, so it reports here; before the subscription below,
    // so that a sync daemon started once that is in place is never missed.
    mSyncDaemonWatcher.reset(new QDBusServiceWatcher(SyncDaemonService, connection,
                                                     QDBusServiceWatcher::WatchForRegistration));
    // listeningToSyncDaemon can come more than once: after the subscription below, and again
    // whenever the sync daemon takes its name, as after a restart. Receivers must cope with
    // repeats. With the watcher as context, the connection ends when the watcher is reset.
    connect(mSyncDaemonWatcher.get(), &QDBusServiceWatcher::serviceRegistered, mSyncDaemonWatcher.get(),
            [this] { emit listeningToSyncDaemon(); });
    // The bus signal is tied straight to this class's alwaysOnStatus signal, so the argument types
    // must match what the sync daemon sends. The daemon need not be running yet. If subscribing
    // fails, the service carries on without it and the result is still true.
    if (connection.connect(SyncDaemonService, SyncDaemonPath, SyncDaemonInterface,
                           QStringLiteral("syncedExternallyStatus"), this,
                           SIGNAL(alwaysOnStatus(uint, QString, bool))))
        emit listeningToSyncDaemon();
    else
        qCWarning(eas) << "Cannot listen to the sync daemon:" << connection.lastError().message();
    return true;
}

// A manager made again in the same process (the engine's tests) serves on a
// fresh connection: this one keeps nothing of the old service.
void DBusInterfaceThread::unregisterService()
{
    mSyncDaemonWatcher.reset();
    {
        // The inner block ends this copy before disconnectFromBus(): a connection closes only when
        // the last QDBusConnection that refers to it is gone.
        QDBusConnection connection(ServiceConnectionName);
        // Must name the same service, path, interface, signal and receiver as the connect in
        // registerService(), or that subscription is not found.
        connection.disconnect(SyncDaemonService, SyncDaemonPath, SyncDaemonInterface,
                              QStringLiteral("syncedExternallyStatus"), this,
                              SIGNAL(alwaysOnStatus(uint, QString, bool)));
        if (mRegistered)
            connection.unregisterObject(ExchangeActiveSync::EAS_DBUS_PATH_NAME);
        connection.interface()->unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
    }
    QDBusConnection::disconnectFromBus(ServiceConnectionName);
}

void DBusInterfaceThread::newP2PConnection(const QDBusConnection &connection)
{
    QDBusConnection peer(connection);
    const QString name = peer.name();
    // Qt keeps a peer's connection until told: each is let go when its own
    // client goes. Only its own end may free it: Qt may still be readying a
    // newer connection whose socket has already closed.
    mPeerNames.append(name);
    // One watch stands for one client. The connection's Disconnected signal calls its
    // deleteLater(), and its destroyed signal then runs the lambda, which has the connection's
    // name by capture; the D-Bus signal itself does not say which peer has gone.
    auto *watch = new QObject(this);
    connect(watch, &QObject::destroyed, this, [this, name] {
        QDBusConnection::disconnectFromPeer(name);
        mPeerNames.removeOne(name);
        qCDebug(eas) << "p2p connections left:" << mPeerNames.size();
    });
    if (!peer.connect(QString(), DBusLocalPath, DBusLocalInterface, QStringLiteral("Disconnected"), watch,
                      SLOT(deleteLater())))
        qCWarning(eas) << "Cannot follow the p2p connection:" << peer.lastError().message();
    // The peers share one object and so one adaptor: a single galItemReceived goes to each
    // connection the object is registered on, and clients have to pick out their items by the ids.
    if (peer.registerObject(ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME, mPeerObject,
                            QDBusConnection::ExportAdaptors))
        qCDebug(eas) << "Registered object to new p2p connection";
    else
        qCWarning(eas) << "Could not register object to p2p connection:" << peer.lastError().message();
}

QStringList DBusInterfaceThread::peerConnections() const
{
    return mPeerNames;
}

// Hides QThread::quit(): it passes a client's wish on as a signal and leaves the event loop
// running. Code that wants to end the loop must call QThread::quit() by its full name, or exit().
void DBusInterfaceThread::quit()
{
    emit requestedQuit();
}

void DBusInterfaceThread::ping()
{
    if (!calledFromDBus())
        return;
    // The reply waits for the main thread's turn: a hung main thread leaves
    // the caller without one.
    setDelayedReply(true);
    // Built now, because message() is valid only while the call is being handled.
    const QDBusMessage reply = message().createReply();
    const QPointer<DBusInterfaceThread> self(this);
    // Two queued hops: the first runs on the manager's thread, the second comes back to this
    // object's thread to send the reply. The QPointer covers the first, as this object may be gone
    // when the manager's turn comes; in the second, Qt itself drops a queued call whose receiver
    // has been deleted.
    QMetaObject::invokeMethod(mManager, [self, reply] {
        if (self)
            QMetaObject::invokeMethod(self, [reply] { QDBusConnection(ServiceConnectionName).send(reply); },
                                      Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void DBusInterfaceThread::reconfig()
{
    emit requestedReconfig();
}

void DBusInterfaceThread::cancelRequest(qulonglong accountId, qulonglong requestId)
{
    emit requestedCancelRequest(accountId, requestId);
}

qulonglong DBusInterfaceThread::sync(qulonglong accountId)
{
    // The request slots below follow the same steps: draw an id, emit, return the id. The account
    // is not checked here, so the id says only that the request was passed on.
    const qulonglong requestId = queryRequestId();
    emit requestedSync(accountId, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::foldersSync(qulonglong accountId)
{
    const qulonglong requestId = queryRequestId();
    emit requestedFoldersSync(accountId, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::syncFolders(qulonglong accountId, const QList<qulonglong> &folderIds)
{
    const qulonglong requestId = queryRequestId();
    // Both overloads end in the same signal, so the numbers become decimal text: 12 and 7 give
    // "12" and "7", in the order sent and with duplicates kept.
    QStringList ids;
    ids.reserve(folderIds.size());
    for (const qulonglong id : folderIds)
        ids.append(QString::number(id, 10));
    emit requestedSyncFolders(accountId, ids, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::syncFolders(qulonglong accountId, const QStringList &folderIds)
{
    const qulonglong requestId = queryRequestId();
    emit requestedSyncFolders(accountId, folderIds, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::syncService(qulonglong accountId, int service)
{
    const qulonglong requestId = queryRequestId();
    emit requestedSyncService(accountId, service, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::provisionPolicy(qulonglong accountId)
{
    const qulonglong requestId = queryRequestId();
    emit requestedProvisionPolicy(accountId, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::downloadMessagePart(qulonglong accountId, qulonglong messageId,
                                                    const QString &location)
{
    const qulonglong requestId = queryRequestId();
    emit requestedDownloadMessagePart(accountId, messageId, location, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::downloadMessages(qulonglong accountId, const QList<qulonglong> &messageIds,
                                                 bool fullContentDownload)
{
    const qulonglong requestId = queryRequestId();
    emit requestedDownloadMessages(accountId, messageIds, fullContentDownload, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::createFolder(qulonglong accountId, const QString &name,
                                             const QString &parentFolderId, uint folderType)
{
    const qulonglong requestId = queryRequestId();
    emit requestedCreateFolder(accountId, name, parentFolderId, folderType, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::updateFolder(qulonglong accountId, const QString &folderId,
                                             const QString &parentFolderId, const QString &name)
{
    const qulonglong requestId = queryRequestId();
    emit requestedUpdateFolder(accountId, folderId, parentFolderId, name, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::deleteFolder(qulonglong accountId, const QString &folderId)
{
    const qulonglong requestId = queryRequestId();
    emit requestedDeleteFolder(accountId, folderId, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::sendMail(qulonglong accountId, qulonglong messageId)
{
    const qulonglong requestId = queryRequestId();
    emit requestedSendMail(accountId, messageId, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::meetingResponse(qulonglong accountId, qulonglong requestMessageId,
                                                int userResponse, qlonglong instanceId, qulonglong replyMessageId)
{
    const qulonglong requestId = queryRequestId();
    // The signal's order differs from the slot's: requestId comes second, and instanceId stands
    // before userResponse. These are all integers, so a swapped pair could still compile.
    emit requestedMeetingResponse(accountId, requestId, requestMessageId, instanceId, userResponse,
                                  replyMessageId);
    return requestId;
}

qulonglong DBusInterfaceThread::meetingResponseCalendar(qulonglong accountId, const QString &requestEventId,
                                                        int userResponse, qlonglong instanceId,
                                                        qulonglong replyMessageId)
{
    const qulonglong requestId = queryRequestId();
    emit requestedMeetingResponseCalendar(accountId, requestId, requestEventId, instanceId, userResponse,
                                          replyMessageId);
    return requestId;
}

qulonglong DBusInterfaceThread::searchMessages(qulonglong accountId, const QString &bodyText, qulonglong limit)
{
    const qulonglong requestId = queryRequestId();
    emit requestedSearchMessages(accountId, bodyText, limit, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::searchGAL(qulonglong accountId, const QString &queryString, int rangeMin,
                                          int rangeMax, bool rebuildResults, bool deepTraversal)
{
    const qulonglong requestId = queryRequestId();
    emit requestedSearchGAL(accountId, queryString, rangeMin, rangeMax, rebuildResults, deepTraversal, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::getOofState(qulonglong accountId)
{
    const qulonglong requestId = queryRequestId();
    emit requestedGetOofState(accountId, requestId);
    return requestId;
}

qulonglong DBusInterfaceThread::setOofState(qulonglong accountId, bool enabled, bool timeRangeEnabled,
                                            const QString &startTime, const QString &endTime,
                                            const QString &internalMessage, bool externalMessageEnabled,
                                            bool externalMessageToAnyone, const QString &externalMessage)
{
    const qulonglong requestId = queryRequestId();
    // The container needs one value the client does not send, the internal reply's switch. With
    // enabled false and the text "Away" it is on, with enabled false and no text it is off, and
    // with enabled true it is on either way. The times are set even when the time range is off.
    EasOofContainer state;
    state.setOofEnabled(enabled);
    state.setTimeRangeEnabled(timeRangeEnabled);
    state.setStartTime(fromIsoText(startTime));
    state.setEndTime(fromIsoText(endTime));
    // The internal reply is on whenever there is one to give: left off, a
    // later read would not offer the text back and a write would wipe it.
    state.setInternalMessageEnabled(enabled || !internalMessage.isEmpty());
    state.setInternalMessage(internalMessage);
    state.setExternalMessageEnabled(externalMessageEnabled);
    state.setExternalMessageToAnyone(externalMessageToAnyone);
    state.setExternalMessage(externalMessage);
    emit requestedSetOofState(accountId, requestId, state);
    return requestId;
}

// Results reported after the service stopped, or before it ran, are lost.
DBusInterfaceAdapter *DBusInterfaceThread::adapter() const
{
    // The pointer is returned even when it is null, so each caller has to test it before emitting.
    if (!mAdapter)
        qCCritical(eas) << "No adapter";
    return mAdapter;
}

void DBusInterfaceThread::reportRequestFinished(EasAccountId accountId, qulonglong requestId, int status)
{
    // Logged before the adaptor is looked up, so the outcome is on record even when no client can
    // be told.
    qCInfo(eas) << "reporting request " << requestId << "finished with status" << status;
    if (DBusInterfaceAdapter *out = adapter())
        emit out->requestFinished(accountId, requestId, status);
}

void DBusInterfaceThread::reportRequestProgress(EasAccountId accountId, qulonglong requestId, qlonglong maxValue,
                                                qlonglong currentValue)
{
    if (DBusInterfaceAdapter *out = adapter())
        emit out->requestProgress(accountId, requestId, maxValue, currentValue);
}

void DBusInterfaceThread::reportProvisionRequestFinished(EasAccountId accountId, qulonglong requestId, int status,
                                                         const ExchangeActiveSync::FailedPolicyMap &provisionPolicy,
                                                         int policyStatus)
{
    qCInfo(eas) << "reporting provision request finished";
    if (DBusInterfaceAdapter *out = adapter())
        emit out->provisionRequestFinished(accountId, requestId, status, provisionPolicy, policyStatus);
}

void DBusInterfaceThread::reportSearchMessagesFinished(EasAccountId accountId, qulonglong requestId, int status,
                                                       uint remainingCount, const QList<qulonglong> &matchingIds)
{
    qCInfo(eas) << "reporting search request finished with status" << status << "Matching ids:" << matchingIds;
    if (DBusInterfaceAdapter *out = adapter())
        emit out->searchMessagesFinished(accountId, requestId, status, remainingCount, matchingIds);
}

void DBusInterfaceThread::reportSearchGALFinished(EasAccountId accountId, qulonglong requestId, int status,
                                                  uint totalItemsCount, const QList<qulonglong> &matchingIds)
{
    qCInfo(eas) << "reporting search request finished with status" << status << "Number of items found:"
                << totalItemsCount;
    if (DBusInterfaceAdapter *out = adapter())
        emit out->searchGALFinished(accountId, requestId, status, int(totalItemsCount), matchingIds);
}

void DBusInterfaceThread::reportGalItemReceived(qulonglong accountId, qulonglong requestId, qulonglong matchingId,
                                                const GalItem &galItem)
{
    qCInfo(eas) << "sending GalItem with matching id" << matchingId;
    // adapter() looks after the session-bus adaptor only, so the peer adaptor needs this test of
    // its own.
    if (!mPeerAdapter) {
        qCCritical(eas) << "No p2p adapter";
        return;
    }
    emit mPeerAdapter->galItemReceived(accountId, requestId, matchingId, galItem);
}

void DBusInterfaceThread::reportSyncStarted(EasAccountId accountId, qulonglong requestId)
{
    qCInfo(eas) << "reporting sync started" << requestId << "for account:" << accountId;
    if (DBusInterfaceAdapter *out = adapter())
        emit out->syncStarted(accountId, requestId);
}

void DBusInterfaceThread::reportSyncCompleted(EasAccountId accountId, qulonglong requestId, int status)
{
    qCInfo(eas) << "reporting sync completed" << requestId << "for account:" << accountId << "with status"
                << status;
    if (DBusInterfaceAdapter *out = adapter())
        emit out->syncCompleted(accountId, requestId, status);
}

void DBusInterfaceThread::reportGetOofFinished(EasAccountId accountId, qulonglong requestId,
                                               const EasOofContainer &state)
{
    qCInfo(eas) << "reporting oof status for account:" << accountId;
    // The container's internal reply switch is not sent, since the signal has no field for it;
    // setOofState() works it out again from what a client writes back.
    DBusInterfaceAdapter *out = adapter();
    if (!out)
        return;
    // The internal text goes out as stored: what a client reads it writes back.
    emit out->getOofFinished(accountId, requestId, state.oofEnabled(), state.timeRangeEnabled(),
                             toIsoText(state.startTime()), toIsoText(state.endTime()), state.internalMessage(),
                             state.externalMessageEnabled(), state.externalMessageToAnyone(),
                             state.externalMessage());
}

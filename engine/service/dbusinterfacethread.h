#ifndef DBUSINTERFACETHREAD_H
#define DBUSINTERFACETHREAD_H

#include "easaccountid.h"
#include "easdbustypes.h"
#include "easoofcontainer.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QStringList>
#include <QThread>

#include <memory>

class DBusInterfaceAdapter;
class DBusPeerInterfaceAdapter;
class QDBusServiceWatcher;
class RequestManager;

// The daemon's face on the session bus, on a thread of its own. A method call
// takes a request id, hands the operation to the request manager by a queued
// signal and returns the id at once: the thread never waits for the main
// thread, so the main thread may call its own service and wait for the id.
// Results come back to the report slots and leave as the adaptors' signals.
class DBusInterfaceThread : public QThread, protected QDBusContext
{
    Q_OBJECT
public:
    DBusInterfaceThread(RequestManager *manager, QObject *parent = nullptr);
    ~DBusInterfaceThread() override;

    qulonglong queryRequestId();
    // The names of the peer connections served now; on this thread only.
    QStringList peerConnections() const;

signals:
    void requestedQuit();
    void requestedReconfig();
    void requestedCancelRequest(EasAccountId accountId, qulonglong requestId);
    void requestedSync(EasAccountId accountId, qulonglong requestId);
    void requestedFoldersSync(EasAccountId accountId, qulonglong requestId);
    void requestedSyncFolders(EasAccountId accountId, const QStringList &folderIds, qulonglong requestId);
    void requestedSyncService(EasAccountId accountId, int service, qulonglong requestId);
    void requestedProvisionPolicy(EasAccountId accountId, qulonglong requestId);
    void requestedDownloadMessagePart(EasAccountId accountId, qulonglong messageId, const QString &location,
                                      qulonglong requestId);
    void requestedDownloadMessages(EasAccountId accountId, const QList<qulonglong> &messageIds,
                                   bool fullContentDownload, qulonglong requestId);
    void requestedCreateFolder(EasAccountId accountId, const QString &name, const QString &parentFolderId,
                               uint folderType, qulonglong requestId);
    void requestedUpdateFolder(EasAccountId accountId, const QString &folderId, const QString &parentFolderId,
                               const QString &name, qulonglong requestId);
    void requestedDeleteFolder(EasAccountId accountId, const QString &folderId, qulonglong requestId);
    void requestedSendMail(EasAccountId accountId, qulonglong messageId, qulonglong requestId);
    void requestedMeetingResponse(EasAccountId accountId, qulonglong requestId, qulonglong requestMessageId,
                                  qlonglong instanceId, int userResponse, qulonglong replyMessageId);
    void requestedMeetingResponseCalendar(EasAccountId accountId, qulonglong requestId,
                                          const QString &requestEventId, qlonglong instanceId, int userResponse,
                                          qulonglong replyMessageId);
    void requestedSearchMessages(EasAccountId accountId, const QString &bodyText, qulonglong limit,
                                 qulonglong requestId);
    void requestedSearchGAL(EasAccountId accountId, const QString &queryString, int rangeMin, int rangeMax,
                            bool rebuildResults, bool deepTraversal, qulonglong requestId);
    void requestedGetOofState(EasAccountId accountId, qulonglong requestId);
    void requestedSetOofState(EasAccountId accountId, qulonglong requestId, const EasOofContainer &state);
    void alwaysOnStatus(uint accountId, const QString &syncType, bool status);
    // alwaysOnStatus relays the sync daemon's broadcasts from now on; one
    // sent before is lost. Again whenever the sync daemon comes on the bus:
    // a question asked while it was away went unanswered.
    void listeningToSyncDaemon();
    // The service could not be put on the bus: the daemon cannot serve anyone.
    void serviceFailed();

public slots:
    void reportRequestFinished(EasAccountId accountId, qulonglong requestId, int status);
    void reportRequestProgress(EasAccountId accountId, qulonglong requestId, qlonglong maxValue,
                               qlonglong currentValue);
    void reportProvisionRequestFinished(EasAccountId accountId, qulonglong requestId, int status,
                                        const ExchangeActiveSync::FailedPolicyMap &provisionPolicy,
                                        int policyStatus);
    void reportSearchMessagesFinished(EasAccountId accountId, qulonglong requestId, int status,
                                      uint remainingCount, const QList<qulonglong> &matchingIds);
    void reportSearchGALFinished(EasAccountId accountId, qulonglong requestId, int status,
                                 uint totalItemsCount, const QList<qulonglong> &matchingIds);
    void reportGalItemReceived(qulonglong accountId, qulonglong requestId, qulonglong matchingId,
                               const GalItem &galItem);
    void reportSyncStarted(EasAccountId accountId, qulonglong requestId);
    void reportSyncCompleted(EasAccountId accountId, qulonglong requestId, int status);
    void reportGetOofFinished(EasAccountId accountId, qulonglong requestId, const EasOofContainer &state);
    void newP2PConnection(const QDBusConnection &connection);

    // The methods of the main interface: its adaptor calls the slot of the
    // same name.
    void quit();
    void ping();
    void reconfig();
    void cancelRequest(qulonglong accountId, qulonglong requestId);
    qulonglong sync(qulonglong accountId);
    qulonglong foldersSync(qulonglong accountId);
    qulonglong syncFolders(qulonglong accountId, const QList<qulonglong> &folderIds);
    qulonglong syncFolders(qulonglong accountId, const QStringList &folderIds);
    qulonglong syncService(qulonglong accountId, int service);
    qulonglong provisionPolicy(qulonglong accountId);
    qulonglong downloadMessagePart(qulonglong accountId, qulonglong messageId, const QString &location);
    qulonglong downloadMessages(qulonglong accountId, const QList<qulonglong> &messageIds, bool fullContentDownload);
    qulonglong createFolder(qulonglong accountId, const QString &name, const QString &parentFolderId,
                            uint folderType);
    qulonglong updateFolder(qulonglong accountId, const QString &folderId, const QString &parentFolderId,
                            const QString &name);
    qulonglong deleteFolder(qulonglong accountId, const QString &folderId);
    qulonglong sendMail(qulonglong accountId, qulonglong messageId);
    qulonglong meetingResponse(qulonglong accountId, qulonglong requestMessageId, int userResponse,
                               qlonglong instanceId, qulonglong replyMessageId);
    qulonglong meetingResponseCalendar(qulonglong accountId, const QString &requestEventId, int userResponse,
                                       qlonglong instanceId, qulonglong replyMessageId);
    qulonglong searchMessages(qulonglong accountId, const QString &bodyText, qulonglong limit);
    qulonglong searchGAL(qulonglong accountId, const QString &queryString, int rangeMin, int rangeMax,
                         bool rebuildResults, bool deepTraversal);
    qulonglong getOofState(qulonglong accountId);
    qulonglong setOofState(qulonglong accountId, bool enabled, bool timeRangeEnabled, const QString &startTime,
                           const QString &endTime, const QString &internalMessage, bool externalMessageEnabled,
                           bool externalMessageToAnyone, const QString &externalMessage);

protected:
    void run() override;

private:
    DBusInterfaceAdapter *adapter() const;
    bool registerService();
    void unregisterService();

    qulonglong mRequestId = 0;
    RequestManager *mManager;
    DBusInterfaceAdapter *mAdapter = nullptr;
    DBusPeerInterfaceAdapter *mPeerAdapter = nullptr;
    QObject *mPeerObject;
    std::unique_ptr<QDBusServiceWatcher> mSyncDaemonWatcher;
    QStringList mPeerNames;
    bool mRegistered = false;
};

#endif // DBUSINTERFACETHREAD_H

#ifndef REQUESTMANAGER_H
#define REQUESTMANAGER_H

#include "accountdirectory.h"
#include "easaccountid.h"
#include "easoofcontainer.h"
#include "exchangeactivesync.h"
#include "galitem.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>

class AccountStorage;
class DBusInterfaceThread;
class EasAccount;
class NetworkManager;
class Request;

// The process-wide hub of the daemon: owns the account storage, the D-Bus
// service thread and the network manager; turns each operation into a
// request and runs the requests of an account one at a time, first in first
// out; reports the end of each request once, -4 for a cancelled one, also
// while it still waits for the accounts. Nothing is reported after quit.
// It is the engine's AccountDirectory.
class RequestManager : public AccountDirectory
{
    Q_OBJECT
public:
    static RequestManager *instance();
    // Schedules the end of the singleton, and with it of the application.
    static void releaseInstance();
    ~RequestManager() override;

    NetworkManager *networkManager() override;
    virtual QList<EasAccount *> accounts() const;
    EasAccount *account(quint64 id) override;
    virtual void init();
    virtual bool isReady() const;
    // Whether a new request of the account runs, or waits until it is ready.
    bool isReadyFor(quint64 accountId) const;

    void quitApplication();
    void processNewRequest(Request *request);

public slots:
    void onFullSyncRequest(EasAccountId accountId, qulonglong requestId);
    void onSyncFoldersRequest(EasAccountId accountId, const QStringList &folderIds, qulonglong requestId);
    void onSyncServiceRequest(EasAccountId accountId, int service, qulonglong requestId);
    void onFoldersSyncRequest(EasAccountId accountId, qulonglong requestId);
    void onProvisionPolicyRequest(EasAccountId accountId, qulonglong requestId);
    void onDownloadMessagePartRequest(EasAccountId accountId, qulonglong messageId, const QString &location,
                                      qulonglong requestId);
    void onDownloadMessagesRequest(EasAccountId accountId, const QList<qulonglong> &messageIds,
                                   bool fullContentDownload, qulonglong requestId);
    void onCreateFolderRequest(EasAccountId accountId, const QString &name, const QString &parentFolderId,
                               uint folderType, qulonglong requestId);
    void onUpdateFolderRequest(EasAccountId accountId, const QString &folderId, const QString &parentFolderId,
                               const QString &name, qulonglong requestId);
    void onDeleteFolderRequest(EasAccountId accountId, const QString &folderId, qulonglong requestId);
    void onSendMailRequest(EasAccountId accountId, qulonglong messageId, qulonglong requestId);
    void onMeetingResponseRequest(EasAccountId accountId, qulonglong requestId, qulonglong requestMessageId,
                                  qlonglong instanceId, int userResponse, qulonglong replyMessageId);
    void onMeetingResponseCalendarRequest(EasAccountId accountId, qulonglong requestId,
                                          const QString &requestEventId, qlonglong instanceId, int userResponse,
                                          qulonglong replyMessageId);
    void onGetOofRequest(EasAccountId accountId, qulonglong requestId);
    void onSetOofStateRequest(EasAccountId accountId, qulonglong requestId, const EasOofContainer &state);
    void onSearchMessagesRequest(EasAccountId accountId, const QString &bodyText, qulonglong limit,
                                 qulonglong requestId);
    void onSearchGALRequest(EasAccountId accountId, const QString &queryString, int rangeMin, int rangeMax,
                            bool rebuildResults, bool deepTraversal, qulonglong requestId);
    void onCancelRequest(EasAccountId accountId, qulonglong requestId);
    void onQuitRequest();
    void onReconfigRequest();

signals:
    void requestFinished(EasAccountId accountId, qulonglong requestId, int status);
    void requestProgress(EasAccountId accountId, qulonglong requestId, qlonglong maxValue, qlonglong currentValue);
    void provisionRequestFinished(EasAccountId accountId, qulonglong requestId, int status,
                                  const ExchangeActiveSync::FailedPolicyMap &provisionPolicy, int policyStatus);
    void searchMessagesFinished(EasAccountId accountId, qulonglong requestId, int status, uint remainingCount,
                                const QList<qulonglong> &matchingIds);
    void searchGALFinished(EasAccountId accountId, qulonglong requestId, int status, uint totalItemCount,
                           const QList<qulonglong> &matchingIds);
    void galItemReceived(qulonglong accountId, qulonglong requestId, qulonglong matchingId, const GalItem &galItem);
    void oofStateFetched(EasAccountId accountId, qulonglong requestId, const EasOofContainer &state);
    void accountDeleted(EasAccountId accountId);

protected slots:
    virtual void onAccountStorageReady();
    virtual void onAccountUpdated(EasAccountId accountId);
    virtual void onAccountDeleted(EasAccountId accountId, bool wiped);

protected:
    explicit RequestManager(QObject *parent = nullptr);

private slots:
    void onRequestCompleted(EasAccountId accountId, qulonglong requestId);
    void onGetOofRequestCompleted(EasAccountId accountId, qulonglong requestId);
    void onSearchRequestCompleted(EasAccountId accountId, qulonglong requestId);
    void onSearchGalRequestCompleted(EasAccountId accountId, qulonglong requestId);
    void onGalItemReceivedSignal(quint64 matchingId, const GalItem &galItem);
    void onRequestDownloadProgress(EasAccountId accountId, qulonglong requestId, qlonglong bytesReceived,
                                   qlonglong bytesTotal);
    void onCheckAccountsCount();
    void onAlwaysOnStatus(uint accountId, const QString &syncType, bool status);
    void onListeningToSyncDaemon();
    void onServiceFailed();

private:
    template<class SyncKind>
    void processNewSyncRequest(SyncKind *request);
    void addRequestInQueue(Request *request);
    // A synchronisation at the head of the queue gives its turn between two
    // windows to the other requests right behind it (a send above all).
    static bool isSyncKind(const Request *request);
    static void offerTurn(const QList<Request *> &queue);
    void onTurnGiven(EasAccountId accountId, qulonglong requestId);
    // Starts the head of the queue, or lets it go on after its turn.
    static void runHead(const QList<Request *> &queue);
    // True when a request of the same account and work (Request::workKey)
    // still waits, unstarted: it answers this call too, and the new request
    // is dropped.
    bool joinWaitingTwin(Request *request);
    // The ids of the calls a request answers: its own, while its caller has
    // not cancelled it, then those that joined it.
    QList<qulonglong> answeredIds(Request *request) const;
    // Cancels one call that a request answers together with others: it ends
    // alone, and the request goes on while it answers anyone. False when no
    // such call has the id.
    bool cancelSharedCall(EasAccountId accountId, qulonglong requestId);
    void cancelExpiredHead(quint64 accountId);
    // True when a call names more messages or folders than any call may:
    // then no request is made, and the call's end is reported at once with
    // RequestStatusInvalidRequest (a synchronisation's with syncCompleted too).
    bool refusedAsTooLong(EasAccountId accountId, qulonglong requestId, int count, const char *what, bool sync);
    // Searches wait in the queues like the rest, without the progress relay
    // and the check for an expired head.
    void processNewSearchRequest(Request *request);
    bool endRequest(Request *request, EasAccountId accountId);
    // status: what the requests end with.
    void cancelPending(EasAccountId accountId, qulonglong requestId, bool anyId, int status);
    void checkAccountsCount();

    AccountStorage *mAccountStorage = nullptr;
    DBusInterfaceThread *mDBusThread = nullptr;
    NetworkManager *mNetworkManager = nullptr;
    QList<Request *> mPendingRequests;
    QMap<quint64, QList<Request *>> mQueues;
    // By account and work, the last admitted request of that work; it may
    // have started since, and is then no twin.
    QHash<QPair<quint64, QString>, Request *> mWorks;
    // What answeredIds() gives for the requests that others joined.
    QHash<Request *, QList<qulonglong>> mAnswers;
    int mAccountsCheckInterval;
    // Set when the manager goes because the daemon ends: its exit status.
    int mExitCode = -1;
};

#endif // REQUESTMANAGER_H

/*
 * Turns calls that arrive from the D-Bus thread into request objects and runs those of one account
 * in turn, while different accounts run side by side. A request whose account is not ready is
 * parked in mPendingRequests; the others enter mQueues, where the head is the one at work. When a
 * request ends, its completion slot emits the result towards the D-Bus thread, then endRequest()
 * removes it and starts or resumes the next. mWorks and mAnswers let one waiting request answer
 * several calls for the same work. The singleton also decides when the application ends.
 */
#include "requestmanager.h"

#include "accountstorage.h"
#include "airsyncbasepreference.h"
#include "dbusinterfacethread.h"
#include "debugtools.h"
#include "easaccount.h"
#include "eastags.h"
#include "fetchmessagesrequest.h"
#include "fetchpartrequest.h"
#include "foldercreaterequest.h"
#include "folderdeleterequest.h"
#include "foldersyncrequest.h"
#include "folderupdaterequest.h"
#include "galsearchrequest.h"
#include "meetingresponserequest.h"
#include "networkmanager.h"
#include "oofrequest.h"
#include "provisionrequest.h"
#include "request.h"
#include "searchrequest.h"
#include "sendmailrequest.h"
#include "storagesfactory.h"
#include "syncrequest.h"

#include <QCoreApplication>
#include <QTimer>

#include <limits>
#include <type_traits>

QT_WARNING_DISABLE_DEPRECATED

namespace {
// Set by instance() and cleared by the destructor of the same object, so between releaseInstance()
// and the deletion itself instance() still returns the old manager.
RequestManager *gInstance = nullptr;

// The lower rooms find the accounts through the manager, made on their first
// call as on anyone's.
const bool gDirectoryMaker = (AccountDirectory::setMaker([]() -> AccountDirectory * {
    return RequestManager::instance();
}), true);

// In milliseconds; also the pause before the check is repeated while the accounts are still being
// read.
const int DefaultAccountsCheckInterval = 5000;
// Bytes per exchange of an attachment download.
const unsigned int DownloadPartSize = 65536;
// The messages or folders one call may name. Any app may call: a longer
// list is refused whole, before anything is read for it.
const int MaxNamedIds = 1000;

// The wait before the daemon looks for enabled accounts; the environment
// variable EAS_ACCOUNTS_CHECK_INTERVAL (milliseconds) shortens it for tests.
int accountsCheckInterval()
{
    // ok stays false for an unset or non-numeric variable. A value of 200 gives 200 ms and 0 is
    // accepted as no wait, while -1 falls back to 5000.
    bool ok = false;
    const int interval = qEnvironmentVariableIntValue("EAS_ACCOUNTS_CHECK_INTERVAL", &ok);
    return ok && interval >= 0 ? interval : DefaultAccountsCheckInterval;
}
} // namespace

// Makes the manager on the first call. That call has to come from the application's thread, since
// a QObject and its parent must live in the same one and nothing here locks gInstance. A nested
// call from within init() gets the manager that is still being set up instead of making a second
// one.
RequestManager *RequestManager::instance()
{
    if (!gInstance) {
        // Published before init(), which makes the accounts: they ask for it.
        gInstance = new RequestManager(QCoreApplication::instance());
        gInstance->init();
    }
    return gInstance;
}

// The deletion is left to the event loop, so a slot of the manager may call this and still return
// into a living object. A second call before then causes no second deletion.
void RequestManager::releaseInstance()
{
    if (gInstance)
        gInstance->deleteLater();
}

// Wires both directions between the manager and the D-Bus thread: the requested... signals lead to
// the on... slots here, and the manager's result signals lead back to the report... slots. The
// accounts are left to init(), because making them needs instance() to return this object already.
RequestManager::RequestManager(QObject *parent)
    : AccountDirectory(parent)
    , mAccountsCheckInterval(accountsCheckInterval())
{
    // A signal that crosses threads is queued with copies of its arguments, which Qt can only make
    // for registered types. FailedPolicyMap is registered under both spellings, so that either
    // name resolves.
    qRegisterMetaType<EasAccountId>("EasAccountId");
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("FailedPolicyMap");
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("ExchangeActiveSync::FailedPolicyMap");
    qRegisterMetaType<EasOofContainer>("EasOofContainer");
    qRegisterMetaType<GalItem>("GalItem");
    qRegisterMetaType<QList<qulonglong>>("QList<qulonglong>");
    setObjectName(QStringLiteral("RequestManager"));

    mDBusThread = new DBusInterfaceThread(this, nullptr);
    // A QThread object belongs to the thread that made it, not to the one it runs. Moved into
    // itself, it has its slots run in the D-Bus thread, and the connections below become queued
    // both ways: the manager's slots stay on the manager's thread, and its maps need no lock.
    mDBusThread->moveToThread(mDBusThread);

    connect(mDBusThread, &DBusInterfaceThread::requestedSync, this, &RequestManager::onFullSyncRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedFoldersSync, this, &RequestManager::onFoldersSyncRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedSyncFolders, this, &RequestManager::onSyncFoldersRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedSyncService, this, &RequestManager::onSyncServiceRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedProvisionPolicy,
            this, &RequestManager::onProvisionPolicyRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedCreateFolder, this, &RequestManager::onCreateFolderRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedUpdateFolder, this, &RequestManager::onUpdateFolderRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedDeleteFolder, this, &RequestManager::onDeleteFolderRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedSendMail, this, &RequestManager::onSendMailRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedMeetingResponse,
            this, &RequestManager::onMeetingResponseRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedMeetingResponseCalendar,
            this, &RequestManager::onMeetingResponseCalendarRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedGetOofState, this, &RequestManager::onGetOofRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedSetOofState, this, &RequestManager::onSetOofStateRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedSearchMessages, this, &RequestManager::onSearchMessagesRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedSearchGAL, this, &RequestManager::onSearchGALRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedDownloadMessagePart,
            this, &RequestManager::onDownloadMessagePartRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedDownloadMessages,
            this, &RequestManager::onDownloadMessagesRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedCancelRequest, this, &RequestManager::onCancelRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedQuit, this, &RequestManager::onQuitRequest);
    connect(mDBusThread, &DBusInterfaceThread::requestedReconfig, this, &RequestManager::onReconfigRequest);
    connect(mDBusThread, &DBusInterfaceThread::alwaysOnStatus, this, &RequestManager::onAlwaysOnStatus);
    connect(mDBusThread, &DBusInterfaceThread::listeningToSyncDaemon,
            this, &RequestManager::onListeningToSyncDaemon);
    connect(mDBusThread, &DBusInterfaceThread::serviceFailed, this, &RequestManager::onServiceFailed);

    connect(this, &RequestManager::requestFinished, mDBusThread, &DBusInterfaceThread::reportRequestFinished);
    connect(this, &RequestManager::provisionRequestFinished,
            mDBusThread, &DBusInterfaceThread::reportProvisionRequestFinished);
    connect(this, &RequestManager::searchMessagesFinished,
            mDBusThread, &DBusInterfaceThread::reportSearchMessagesFinished);
    connect(this, &RequestManager::searchGALFinished, mDBusThread, &DBusInterfaceThread::reportSearchGALFinished);
    connect(this, &RequestManager::galItemReceived, mDBusThread, &DBusInterfaceThread::reportGalItemReceived);
    connect(this, &RequestManager::requestProgress, mDBusThread, &DBusInterfaceThread::reportRequestProgress);
    connect(this, &RequestManager::syncStarted, mDBusThread, &DBusInterfaceThread::reportSyncStarted);
    connect(this, &RequestManager::syncCompleted, mDBusThread, &DBusInterfaceThread::reportSyncCompleted);
    connect(this, &RequestManager::oofStateFetched, mDBusThread, &DBusInterfaceThread::reportGetOofFinished);

    // Started only after every connection above is made: a signal emitted before its connection
    // exists would be lost, and with it a caller's request.
    mDBusThread->start();
    checkAccountsCount();
}

// Stops the D-Bus thread first, so that no call arrives during the teardown and its object can be
// deleted from this thread. Then the requests go, and last the exit of the application is arranged
// if one was asked for.
RequestManager::~RequestManager()
{
    mDBusThread->exit(1);
    mDBusThread->wait();
    delete mDBusThread;
    // Requests still held go while they can reach their accounts through the
    // singleton; their ends are not reported any more.
    QList<Request *> held = mPendingRequests;
    for (const QList<Request *> &queue : qAsConst(mQueues))
        held += queue;
    // Emptied before the deletions, so that nothing reached through the manager meanwhile can find
    // a pointer to a request already deleted; the local list keeps them all.
    mPendingRequests.clear();
    mQueues.clear();
    mWorks.clear();
    mAnswers.clear();
    for (Request *request : qAsConst(held)) {
        // Without this a signal from a request being deleted would still run the completion slots,
        // which would emit results and look into the emptied queues.
        disconnect(request, nullptr, this, nullptr);
        delete request;
    }
    if (gInstance == this)
        gInstance = nullptr;
    // Only a manager that ends the daemon ends the application; one deleted
    // by its owner (a test) leaves the event loops alone.
    if (mExitCode >= 0) {
        const int code = mExitCode;
        // The timer's context is the application, and the code is captured by value, because this
        // manager no longer exists when the 500 ms are over.
        QTimer::singleShot(500, QCoreApplication::instance(), [code]() { QCoreApplication::exit(code); });
    }
}

// Second step of construction, run by instance() once gInstance is set. Both readiness signals
// lead to one slot, which looks at every parked request again and so does not need to know which
// account became ready.
void RequestManager::init()
{
    mAccountStorage = StoragesFactory::createAccountStorage(this);
    connect(mAccountStorage, &AccountStorage::accountDeleted, this, &RequestManager::onAccountDeleted);
    connect(mAccountStorage, &AccountStorage::accountUpdated, this, &RequestManager::onAccountUpdated);
    connect(mAccountStorage, &AccountStorage::ready, this, &RequestManager::onAccountStorageReady);
    connect(mAccountStorage, &AccountStorage::readinessChanged, this, &RequestManager::onAccountStorageReady);
    qCInfo(eas) << "Initialization done";
}

// Here and in the getters below the null test covers calls made before init() has stored
// mAccountStorage, for example by accounts while they are being made: they get false, an empty
// list or null.
bool RequestManager::isReady() const
{
    return mAccountStorage && mAccountStorage->isReady();
}

// Decides between queueing and parking a new request; onAccountStorageReady() asks again for the
// parked ones.
bool RequestManager::isReadyFor(quint64 accountId) const
{
    return mAccountStorage && mAccountStorage->isReadyFor(accountId);
}

QList<EasAccount *> RequestManager::accounts() const
{
    return mAccountStorage ? mAccountStorage->accounts() : QList<EasAccount *>();
}

EasAccount *RequestManager::account(quint64 id)
{
    return mAccountStorage ? mAccountStorage->account(id) : nullptr;
}

// Made on first use, so its link to accountDeleted exists only from then on. Callers should come
// through here instead of reading mNetworkManager, which may still be null.
NetworkManager *RequestManager::networkManager()
{
    if (!mNetworkManager) {
        mNetworkManager = new NetworkManager(this);
        connect(this, &RequestManager::accountDeleted, mNetworkManager, &NetworkManager::onAccountDeleted);
        connect(mNetworkManager, &NetworkManager::networkStateChanged,
                this, &RequestManager::networkStateChanged);
    }
    return mNetworkManager;
}

// Ends the daemon through the manager's deletion: the destructor sees an exit code of 0 or more
// and schedules the exit. A code already set is kept, so a quit call after onServiceFailed() still
// ends with 1.
void RequestManager::quitApplication()
{
    qCInfo(eas) << "closing application";
    if (mExitCode < 0)
        mExitCode = 0;
    releaseInstance();
}

void RequestManager::onFullSyncRequest(EasAccountId accountId, qulonglong requestId)
{
    qCInfo(eas) << "Full sync: accountId: " << accountId << "requestId:" << requestId;
    processNewSyncRequest(new SyncRequest(accountId, requestId, this));
}

void RequestManager::onSyncFoldersRequest(EasAccountId accountId, const QStringList &folderIds,
                                          qulonglong requestId)
{
    // Checked before a request object exists, so a refusal leaves nothing to queue or delete; the
    // true asks for the synchronisation signals as well.
    if (refusedAsTooLong(accountId, requestId, folderIds.size(), "folders", true))
        return;
    qCInfo(eas).nospace().noquote() << "Sync folders: account: " << accountId << " ("
                                    << folderIds.join(QStringLiteral(", ")) << ") requestId: " << requestId;
    auto *request = new SyncRequest(accountId, requestId, this);
    request->setSyncFolders(folderIds);
    processNewSyncRequest(request);
}

void RequestManager::onSyncServiceRequest(EasAccountId accountId, int service, qulonglong requestId)
{
    qCInfo(eas) << "Sync Service: account: " << accountId << "service:" << service << "requestId:" << requestId;
    auto *request = new SyncRequest(accountId, requestId, this);
    request->setSyncService(service);
    processNewSyncRequest(request);
}

void RequestManager::onFoldersSyncRequest(EasAccountId accountId, qulonglong requestId)
{
    qCInfo(eas) << "FoldersSync requested: accountId: " << accountId << "requestId:" << requestId;
    processNewSyncRequest(new FolderSyncRequest(accountId, requestId, this));
}

void RequestManager::onProvisionPolicyRequest(EasAccountId accountId, qulonglong requestId)
{
    qCInfo(eas) << "provision policy requested for account" << accountId << "requestId:" << requestId;
    processNewRequest(new ProvisionRequest(accountId, requestId, ProvisionRequest::PolicyProvisioning, this));
}

void RequestManager::onCreateFolderRequest(EasAccountId accountId, const QString &name,
                                           const QString &parentFolderId, uint folderType, qulonglong requestId)
{
    qCInfo(eas) << "Create folder request: account: " << accountId << "name:" << name << "parent:" << parentFolderId
                << "type:" << folderType << "requestId:" << requestId;
    processNewRequest(new FolderCreateRequest(accountId, parentFolderId, name, folderType, requestId, this));
}

void RequestManager::onUpdateFolderRequest(EasAccountId accountId, const QString &folderId,
                                           const QString &parentFolderId, const QString &name, qulonglong requestId)
{
    qCInfo(eas) << "Rename folder request: account: " << accountId << "folder:" << folderId
                << "parent:" << parentFolderId << "name:" << name << "requestId:" << requestId;
    processNewRequest(new FolderUpdateRequest(accountId, folderId, parentFolderId, name, requestId, this));
}

void RequestManager::onDeleteFolderRequest(EasAccountId accountId, const QString &folderId, qulonglong requestId)
{
    qCInfo(eas) << "Delete folder request: account: " << accountId << "folder:" << folderId
                << "requestId:" << requestId;
    processNewRequest(new FolderDeleteRequest(accountId, folderId, requestId, this));
}

void RequestManager::onSendMailRequest(EasAccountId accountId, qulonglong messageId, qulonglong requestId)
{
    qCInfo(eas) << "Send mail: accountId: " << accountId << "messageId:" << messageId << "requestId:" << requestId;
    processNewRequest(new SendMailRequest(accountId, requestId, messageId, this));
}

namespace {
// Both ends of the range are allowed values.
bool isUserResponse(int userResponse)
{
    return userResponse >= EasItemsCommon::UserResponseMin && userResponse <= EasItemsCommon::UserResponseMax;
}
} // namespace

void RequestManager::onMeetingResponseRequest(EasAccountId accountId, qulonglong requestId,
                                              qulonglong requestMessageId, qlonglong instanceId, int userResponse,
                                              qulonglong replyMessageId)
{
    qCInfo(eas) << "MeetingResponse requested: accountId: " << accountId << "requestId:" << requestId
                << "requestMessageId:" << requestMessageId << "instanceId:" << instanceId
                << "userResponse:" << userResponse << "replyMessageId:" << replyMessageId;
    // There is no request to report through yet, so the refusal is emitted directly, as the same
    // requestFinished that a completed request would give. Every call thus gets an answer for its
    // id.
    if (requestMessageId == 0 || !isUserResponse(userResponse)) {
        qCCritical(eas) << "Wrong args, userResponse:" << userResponse << ", requestMessageId:" << requestMessageId;
        emit requestFinished(accountId, requestId, Request::RequestStatusInvalidRequest);
        return;
    }
    auto *request = new MeetingResponseRequest(accountId, requestId, this);
    request->appendRequest(userResponse, requestMessageId, instanceId, replyMessageId);
    processNewRequest(request);
}

void RequestManager::onMeetingResponseCalendarRequest(EasAccountId accountId, qulonglong requestId,
                                                      const QString &requestEventId, qlonglong instanceId,
                                                      int userResponse, qulonglong replyMessageId)
{
    qCInfo(eas) << "MeetingResponse requested: accountId: " << accountId << "requestId:" << requestId
                << "requestEventId:" << requestEventId << "instanceId:" << instanceId
                << "userResponse:" << userResponse << "replyMessageId:" << replyMessageId;
    // The same test as for a message, except that an event is named by a string, so empty takes
    // the place of 0.
    if (requestEventId.isEmpty() || !isUserResponse(userResponse)) {
        qCCritical(eas) << "Wrong args, userResponse:" << userResponse << ", requestEventId:" << requestEventId;
        emit requestFinished(accountId, requestId, Request::RequestStatusInvalidRequest);
        return;
    }
    auto *request = new MeetingResponseRequest(accountId, requestId, this);
    request->appendRequestEvent(userResponse, requestEventId, instanceId, replyMessageId);
    processNewRequest(request);
}

void RequestManager::onGetOofRequest(EasAccountId accountId, qulonglong requestId)
{
    qCDebug(eas) << "Get OOF: accountId:" << accountId << "requestId:" << requestId;
    auto *request = new OofRequest(accountId, requestId, OofRequest::Get, this);
    // Before the common completion slot: the state leaves ahead of requestFinished.
    connect(request, &Request::requestCompleted, this, &RequestManager::onGetOofRequestCompleted);
    processNewRequest(request);
}

void RequestManager::onSetOofStateRequest(EasAccountId accountId, qulonglong requestId,
                                          const EasOofContainer &state)
{
    qCDebug(eas) << "Set OOF: accountId:" << accountId << "requestId:" << requestId << "enabled:"
                 << state.oofEnabled();
    auto *request = new OofRequest(accountId, requestId, OofRequest::Set, this);
    request->setOofState(state);
    processNewRequest(request);
}

// Publishes the state and nothing more: onRequestCompleted() is connected to the same signal
// later, so it runs next, emits requestFinished and takes the request off the queue. A failed get
// emits no state, and its caller hears only the status.
void RequestManager::onGetOofRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    auto *request = qobject_cast<OofRequest *>(sender());
    if (!request) {
        qCCritical(eas) << "Unexpected sender";
        return;
    }
    qCInfo(eas) << "Finished: accountId:" << accountId << ", requestId:" << requestId << ", status:"
                << request->status();
    if (request->status() == Request::RequestStatusSuccess)
        emit oofStateFetched(request->accountId(), request->id(), request->getOofState());
}

void RequestManager::onSearchMessagesRequest(EasAccountId accountId, const QString &bodyText, qulonglong limit,
                                             qulonglong requestId)
{
    qCInfo(eas) << "Search messages: account: " << accountId << "limit:" << limit << "requestId:" << requestId;
    SearchQuery query;
    query.setFreeText(bodyText);
    query.appendClass(QStringLiteral("Email"));
    SearchOptions options;
    options.setDeepTraversal(true);
    // The range is inclusive: a limit of N asks for 0 to N - 1, and 0 for none.
    options.setLowIndexRange(0);
    // The limit is 64 bits wide but the index is an int. A limit of 25 gives 24, and one of
    // 5000000000 is held at 2147483647 instead of wrapping to an unrelated number.
    options.setHighIndexRange(limit == 0 ? -1 : int(qMin<qulonglong>(limit - 1, std::numeric_limits<int>::max())));
    options.setMimeSupport(SearchOptions::MimeSupportSmimeOnly);
    auto *plain = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPreference));
    plain->setType(EasBodyContainer::PlainTextBody);
    plain->setTruncationSize(255);
    options.appendBodyPreference(plain);
    auto *mime = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPreference));
    mime->setType(EasBodyContainer::MimeBody);
    options.appendBodyPreference(mime);
    auto *request = new SearchRequest(accountId, requestId, query, options, this);
    // Connected before the request is handed over, since it may start, and even end, inside the
    // call below.
    connect(request, &Request::requestCompleted, this, &RequestManager::onSearchRequestCompleted);
    processNewSearchRequest(request);
}

void RequestManager::onSearchGALRequest(EasAccountId accountId, const QString &queryString, int rangeMin,
                                        int rangeMax, bool rebuildResults, bool deepTraversal, qulonglong requestId)
{
    // What the user looks for is the user's own: it stays out of the log.
    qCInfo(eas) << "Address-book search: account:" << accountId << ", requestId:" << requestId
                << ", range:" << rangeMin << rangeMax << ", rebuild:" << rebuildResults << ", deep:" << deepTraversal;
    SearchOptions options;
    options.setDeepTraversal(deepTraversal);
    options.setRebuildResults(rebuildResults);
    options.setLowIndexRange(rangeMin);
    options.setHighIndexRange(rangeMax);
    auto *request = new GalSearchRequest(accountId, requestId, queryString, options, this);
    connect(request, &Request::requestCompleted, this, &RequestManager::onSearchGalRequestCompleted);
    connect(request, &GalSearchRequest::galItemReceived, this, &RequestManager::onGalItemReceivedSignal);
    processNewSearchRequest(request);
}

// Queues or parks a search. Unlike processNewRequest() it does not join equal work and does not
// connect onRequestCompleted(): the search slots emit their own result signals and call
// endRequest() themselves, and a second completion slot would report and remove the request twice.
void RequestManager::processNewSearchRequest(Request *request)
{
    if (isReadyFor(request->accountId()))
        addRequestInQueue(request);
    else
        mPendingRequests.append(request);
}

// Whatever successfullyFinished() accepts goes out as 0, any other status as it is. The result is
// emitted before endRequest(), which may start the account's next request, so the reports leave in
// the order in which the work ended.
void RequestManager::onSearchRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    auto *request = qobject_cast<SearchRequest *>(sender());
    if (!request) {
        qCCritical(eas) << "Unexpected sender";
        return;
    }
    qCInfo(eas) << "onSearchRequestCompleted:" << requestId << "for account" << accountId;
    if (requestId != request->id())
        qCCritical(eas) << "Wrong requestId" << requestId;
    const int status = request->successfullyFinished() ? 0 : request->status();
    emit searchMessagesFinished(request->accountId(), request->id(), status, uint(request->remainingCount()),
                                request->matchingIds());
    endRequest(request, accountId);
}

// Passes the status on unchanged, unlike the message search. The entries are not part of this
// report: they have gone out one by one through onGalItemReceivedSignal() before the request
// completed, and only their ids and the total follow here.
void RequestManager::onSearchGalRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    auto *request = qobject_cast<GalSearchRequest *>(sender());
    if (!request) {
        qCCritical(eas) << "Unexpected sender";
        return;
    }
    qCInfo(eas) << "Finished: accountId:" << accountId << ", requestId:" << requestId << ", status:"
                << request->status();
    emit searchGALFinished(request->accountId(), request->id(), request->status(),
                           uint(request->totalItemsCount()), request->matchingIds());
    endRequest(request, accountId);
}

// The request's signal carries only the entry and its index, so the account and request ids are
// taken from the sender. That works because the request emits on this thread, as a direct call.
void RequestManager::onGalItemReceivedSignal(quint64 matchingId, const GalItem &galItem)
{
    auto *request = qobject_cast<GalSearchRequest *>(sender());
    if (!request) {
        qCCritical(eas) << "Unexpected sender";
        return;
    }
    qCInfo(eas) << "Got gal item for accountId:" << request->accountId() << ", requestId:" << request->id()
                << ", matchingId:" << matchingId;
    emit galItemReceived(request->accountId(), request->id(), matchingId, galItem);
}

void RequestManager::onDownloadMessagePartRequest(EasAccountId accountId, qulonglong messageId,
                                                  const QString &location, qulonglong requestId)
{
    qCInfo(eas).nospace() << "Download attachment: account: " << accountId << ", message: " << messageId
                          << ", location: " << location << ", requestId: " << requestId;
    auto *request = new FetchPartRequest(accountId, requestId, messageId, location, this);
    request->setPartSize(DownloadPartSize);
    processNewRequest(request);
}

void RequestManager::onDownloadMessagesRequest(EasAccountId accountId, const QList<qulonglong> &messageIds,
                                               bool fullContentDownload, qulonglong requestId)
{
    if (refusedAsTooLong(accountId, requestId, messageIds.size(), "messages", false))
        return;
    qCInfo(eas).nospace() << "Download Messages: account: " << accountId << " " << messageIds
                          << ", fullContent: " << fullContentDownload << ", requestId: " << requestId;
    processNewRequest(new FetchMessagesRequest(accountId, requestId, messageIds, fullContentDownload, this));
}

// Refuses a call that names too many ids and reports it in place of the request that is never
// made. A list of 1000 passes and one of 1001 is refused. True tells the caller to return at once,
// since the answer has been given.
bool RequestManager::refusedAsTooLong(EasAccountId accountId, qulonglong requestId, int count, const char *what,
                                      bool sync)
{
    if (count <= MaxNamedIds)
        return false;
    qCWarning(eas) << "Request" << requestId << "of account" << accountId << "refused: it names" << count << what
                   << ", more than" << MaxNamedIds;
    // The signals a synchronisation refused at its start would give.
    if (sync)
        emit syncCompleted(accountId, requestId, Request::RequestStatusInvalidRequest);
    emit requestFinished(accountId, requestId, Request::RequestStatusInvalidRequest);
    return true;
}

// Prepares a SyncRequest or FolderSyncRequest and passes it to processNewRequest(). Its signals
// are repeated for each id in answeredIds(), looked up when the signal fires and not when it is
// connected, so calls that join while the request waits hear them too. The lambdas have the
// manager as their context, which lets joinWaitingTwin() cut them with a single disconnect if this
// request is itself the one that joins.
template<class SyncKind>
void RequestManager::processNewSyncRequest(SyncKind *request)
{
    // Answers to meetings that could not go before go ahead of the sync.
    for (MeetingResponseRequest *kept : MeetingResponseRequest::keptAnswers(request->accountId(), this))
        processNewRequest(kept);
    connect(request, &SyncKind::syncStarted, this, [this, request](EasAccountId accountId, qulonglong) {
        for (const qulonglong id : answeredIds(request))
            emit syncStarted(accountId, id);
    });
    connect(request, &SyncKind::syncCompleted, this, [this, request](EasAccountId accountId, qulonglong, int status) {
        for (const qulonglong id : answeredIds(request))
            emit syncCompleted(accountId, id, status);
    });
    // FolderSyncRequest does not fit this connection, so for it the branch must be discarded at
    // compile time; a plain if would not build.
    if constexpr (std::is_same_v<SyncKind, SyncRequest>) {
        connect(request, &SyncRequest::serverChangesStored, this, [this, request](EasAccountId accountId, qulonglong) {
            for (const qulonglong id : answeredIds(request))
                emit serverChangesStored(accountId, id);
        });
    }
    processNewRequest(request);
}

// Sends a new request one of three ways: it joins a waiting one of the same work, is parked until
// its account is ready, or enters the queue. Joining is tried first, even for an account that is
// not ready, so repeated calls do not pile up among the parked requests. After a join the request
// is already marked for deletion and must not be used.
void RequestManager::processNewRequest(Request *request)
{
    const quint64 accountId = request->accountId();
    if (joinWaitingTwin(request)) {
        cancelExpiredHead(accountId);
        return;
    }
    // Connected before the parking test, so that a parked request can report its end when it is
    // cancelled and needs no wiring when it is queued later.
    connect(request, &Request::requestCompleted, this, &RequestManager::onRequestCompleted);
    connect(request, &Request::requestDownloadProgress, this, &RequestManager::onRequestDownloadProgress);
    if (auto *sync = qobject_cast<SyncRequest *>(request))
        connect(sync, &SyncRequest::turnGiven, this, &RequestManager::onTurnGiven);
    if (!isReadyFor(accountId)) {
        qCInfo(eas) << "Request" << request->id() << "of account" << accountId
                    << "waits until its account is ready";
        mPendingRequests.append(request);
        return;
    }
    addRequestInQueue(request);
    cancelExpiredHead(accountId);
}

// Calls that repeat work already waiting (a sync asked for again and again)
// add nothing to the queue: the waiting request answers them all, and its
// work, not begun, covers everything before each of them.
bool RequestManager::joinWaitingTwin(Request *request)
{
    // An empty key means the work cannot be shared: such a request is neither joined nor entered
    // in mWorks.
    const QString work = request->workKey();
    if (work.isEmpty())
        return false;
    const QPair<quint64, QString> key(request->accountId(), work);
    Request *twin = mWorks.value(key);
    const auto queue = mQueues.constFind(request->accountId());
    // One that gave its turn to others has begun its work too.
    const bool running = twin && queue != mQueues.constEnd() && (queue->first() == twin || twin->started());
    if (!twin || running) {
        // The entry always names the newest request of this work. While sync 5 runs, sync 6 takes
        // over the entry and waits; sync 7 then finds 6, which has not begun, and joins it.
        // Joining 5 would miss changes made since it began.
        mWorks.insert(key, request);
        return false;
    }
    qCInfo(eas) << "Request" << request->id() << "of account" << request->accountId() << "joins waiting request"
                << twin->id() << "of the same work";
    QList<qulonglong> &answers = mAnswers[twin];
    // The list is made at the first join and starts with the waiting request's own id: 6 joined by
    // 7 and then 8 gives 6, 7, 8.
    if (answers.isEmpty())
        answers.append(twin->id());
    answers.append(request->id());
    // The joined request never starts. Its connections go first, so that it reports nothing of its
    // own, while its id lives on in mAnswers.
    disconnect(request, nullptr, this, nullptr);
    request->deleteLater();
    return true;
}

// A request that nobody joined has no entry and answers for its own id. An entry that
// cancelSharedCall() has emptied is still found and gives an empty list, so a request stopped for
// want of callers reports to no one.
QList<qulonglong> RequestManager::answeredIds(Request *request) const
{
    return mAnswers.value(request, QList<qulonglong>{request->id()});
}

// Takes one caller out of a shared request while the work goes on for the others: with the answers
// 6, 7, 8, cancelling 7 reports 7 as cancelled and leaves 6 and 8 waiting. This holds for 6 too,
// although it is the id of the request itself. False means that the id is in no shared list and
// has to be looked for elsewhere.
bool RequestManager::cancelSharedCall(EasAccountId accountId, qulonglong requestId)
{
    for (auto answers = mAnswers.begin(); answers != mAnswers.end(); ++answers) {
        Request *request = answers.key();
        if (request->accountId() != accountId || !answers->removeOne(requestId))
            continue;
        qCInfo(eas) << "Cancel request" << requestId << "for account:" << accountId << ", answered by request"
                    << request->id();
        // Callers of a synchronisation get syncCompleted ahead of requestFinished, as they do when
        // a call is refused for its length.
        if (qobject_cast<SyncRequest *>(request) || qobject_cast<FolderSyncRequest *>(request))
            emit syncCompleted(accountId, requestId, Request::RequestStatusCancelled);
        emit requestFinished(accountId, requestId, Request::RequestStatusCancelled);
        // Work that no caller waits for any more stops.
        if (answers->isEmpty())
            request->cancel();
        // Leaves the loop for good: the cancel may have ended the request, and endRequest()
        // removes its entry from mAnswers, so the iterator must not be used again.
        return true;
    }
    return false;
}

// Keeps a head that has outlived its time from blocking its account for ever. It is called when a
// new request has joined or been queued, so a stuck head is noticed at the next such call for that
// account.
void RequestManager::cancelExpiredHead(quint64 accountId)
{
    const auto queue = mQueues.constFind(accountId);
    if (queue != mQueues.constEnd() && !queue->isEmpty() && queue->first()->isExpired()) {
        Request *head = queue->first();
        qCWarning(eas) << "The first request in a queue" << head->id()
                       << "is still active. Trying to force request cancellation";
        head->cancel();
    }
}

// An account has an entry in mQueues only while it has requests, so finding one means that it is
// busy and the new request has to wait. Otherwise the request becomes the head and starts at once.
void RequestManager::addRequestInQueue(Request *request)
{
    const quint64 accountId = request->accountId();
    auto queue = mQueues.find(accountId);
    if (queue != mQueues.end()) {
        queue->append(request);
        qCWarning(eas) << "Account" << accountId << "is busy, request" << request->id() << "added to queue";
        // The head may be a synchronisation that can let others go first, and the new arrival may
        // be the first reason to do so.
        offerTurn(*queue);
        return;
    }
    // Entered before the start: a request that ends inside start() reaches endRequest(), which has
    // to find it in the queue.
    mQueues.insert(accountId, {request});
    request->start();
}

// Common end of all requests except the searches. It reports to every caller of the request, with
// a success of any form as 0, and only then calls endRequest(), which forgets the list of callers.
void RequestManager::onRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    auto *request = qobject_cast<Request *>(sender());
    if (!request) {
        qCCritical(eas) << "Unexpected sender";
        return;
    }
    qCInfo(eas) << "onRequestCompleted:" << requestId << "for account" << accountId;
    if (requestId != request->id())
        qCCritical(eas) << "Wrong requestId" << requestId;
    const int status = request->successfullyFinished() ? 0 : request->status();
    for (const qulonglong id : answeredIds(request)) {
        // The daemon's own work: no caller waits for it.
        if (id == 0)
            continue;
        // Provisioning has a report of its own, with the policies and their status, and gives no
        // requestFinished.
        if (auto *provision = qobject_cast<ProvisionRequest *>(request))
            emit provisionRequestFinished(request->accountId(), id, status, provision->provisionPolicies(),
                                          provision->policyStatus());
        else
            emit requestFinished(request->accountId(), id, status);
    }
    endRequest(request, accountId);
}

// Removes an ended request from everything that refers to it and lets the account's next request
// run. True means that it was found, parked or queued. It is deleted through the event loop
// because it is usually the sender of the signal being handled, and its code continues after this
// returns.
bool RequestManager::endRequest(Request *request, EasAccountId accountId)
{
    mAnswers.remove(request);
    const QPair<quint64, QString> work(request->accountId(), request->workKey());
    // Only its own entry is removed. If sync 6 took over the entry while sync 5 ran, the end of 5
    // must leave it, or later calls could no longer join 6.
    if (!work.second.isEmpty() && mWorks.value(work) == request)
        mWorks.remove(work);
    // A parked request ends only when it is cancelled: it leaves the pending list.
    if (mPendingRequests.removeAll(request) > 0) {
        request->deleteLater();
        return true;
    }
    auto queue = mQueues.find(accountId);
    if (queue == mQueues.end()) {
        qCWarning(eas) << "Request queue does not exist for account" << accountId;
        return false;
    }
    if (!queue->contains(request)) {
        qCCritical(eas) << "Queue not contains request:" << request->id();
        return false;
    }
    // This happens when a waiting request is cancelled. The head is then still at work, and
    // runHead() below leaves it alone.
    if (queue->first() != request)
        qCInfo(eas) << "The first request in a queue" << queue->first()->id() << "does not match completed requests"
                    << request->id();
    queue->removeAll(request);
    request->deleteLater();
    if (queue->isEmpty()) {
        // An empty queue must not stay: addRequestInQueue() would take the account for busy,
        // append the next request and never start it.
        mQueues.erase(queue);
        return true;
    }
    // Comes last, since the next request may end at once and change or remove this queue.
    runHead(*queue);
    return true;
}

// Both kinds count as synchronisation when turns are shared out, although only a SyncRequest can
// give its turn away.
bool RequestManager::isSyncKind(const Request *request)
{
    return qobject_cast<const SyncRequest *>(request) || qobject_cast<const FolderSyncRequest *>(request);
}

// Tells a synchronisation at the head whether it is worth pausing. Only the entry right behind it
// counts: with a mail send there the answer is yes, with another synchronisation there, or
// nothing, it is no. It is asked again whenever the queue grows or gets a new head, so the answer
// stays current.
void RequestManager::offerTurn(const QList<Request *> &queue)
{
    if (auto *sync = qobject_cast<SyncRequest *>(queue.first()))
        sync->setOthersWaiting(queue.size() > 1 && !isSyncKind(queue.at(1)));
}

// Sets the head going, whatever state it is in. A synchronisation that gave its turn has started
// before and must be resumed, not started again; a fresh request is started; one already at work
// is left as it is. The queue passed in may change during the call, so nothing reads it
// afterwards.
void RequestManager::runHead(const QList<Request *> &queue)
{
    offerTurn(queue);
    Request *head = queue.first();
    auto *sync = qobject_cast<SyncRequest *>(head);
    if (sync && sync->waitsForTurn())
        sync->resumeTurn();
    else if (!head->started())
        head->start();
}

// Handles a synchronisation that has paused to let others go first. Moving it back in the queue is
// enough: as the requests ahead of it end, endRequest() brings it to the front again and runHead()
// resumes it.
void RequestManager::onTurnGiven(EasAccountId accountId, qulonglong requestId)
{
    auto *request = qobject_cast<SyncRequest *>(sender());
    if (!request)
        return;
    const auto queue = mQueues.find(accountId);
    if (queue == mQueues.end() || queue->isEmpty() || queue->first() != request) {
        // Not at the head, or without a queue, there is no one to go first. It has paused all the
        // same, and without this call it might never go on.
        request->resumeTurn();
        return;
    }
    // It goes behind the other requests that waited right behind it, ahead
    // of the next synchronisation.
    int behind = 1;
    // With the queue sync 1, mail 2, folder 3, sync 4 the loop stops at index 3, and the move to
    // index 2 gives mail 2, folder 3, sync 1, sync 4. If nothing can go first, behind stays 1, the
    // move changes nothing and runHead() resumes the same synchronisation.
    while (behind < queue->size() && !isSyncKind(queue->at(behind)))
        ++behind;
    qCInfo(eas) << "Request" << requestId << "of account" << accountId << "lets" << behind - 1
                << "waiting request(s) go first";
    queue->move(0, behind - 1);
    runHead(*queue);
}

// Progress goes to every caller that the request answers; without a known sender only the id in
// the signal is served.
void RequestManager::onRequestDownloadProgress(EasAccountId accountId, qulonglong requestId,
                                               qlonglong bytesReceived, qlonglong bytesTotal)
{
    auto *request = qobject_cast<Request *>(sender());
    const QList<qulonglong> ids = request ? answeredIds(request) : QList<qulonglong>{requestId};
    for (const qulonglong id : ids)
        emit requestProgress(accountId, id, bytesTotal, bytesReceived);
}

// Every id handed out gets its report: a parked request is cancelled, not
// dropped, so its caller hears -4 instead of waiting for ever.
void RequestManager::cancelPending(EasAccountId accountId, qulonglong requestId, bool anyId, int status)
{
    // A copy, because a parked request that ends when cancelled is taken out of mPendingRequests
    // by endRequest() while this loop runs. With anyId the request id is ignored and all of the
    // account's parked requests are cancelled.
    const QList<Request *> pending = mPendingRequests;
    for (Request *request : pending) {
        if (request->accountId() == accountId && (anyId || request->id() == requestId))
            request->cancelAs(status);
    }
}

// Looks for the id in three places. Shared lists come first, since a joined call has no request
// object left and cancelling the shared request itself would end the work for the other callers
// too. Then come the parked requests, and last the queue.
void RequestManager::onCancelRequest(EasAccountId accountId, qulonglong requestId)
{
    if (cancelSharedCall(accountId, requestId))
        return;
    cancelPending(accountId, requestId, false, Request::RequestStatusCancelled);
    const auto queue = mQueues.constFind(accountId);
    if (queue == mQueues.constEnd()) {
        qCWarning(eas) << "Request queue does not exist for account" << accountId;
        return;
    }
    // Also a copy: cancelling may end the request at once, which changes the queue or removes it.
    const QList<Request *> requests = *queue;
    for (Request *request : requests) {
        if (request->id() == requestId) {
            qCInfo(eas) << "Cancel request" << requestId << "for account:" << accountId;
            request->cancel();
            return;
        }
    }
}

void RequestManager::onQuitRequest()
{
    qCInfo(eas) << "Quit request";
    quitApplication();
}

void RequestManager::onReconfigRequest()
{
    qCInfo(eas) << "Applying config";
    DebugTools::init();
}

// Runs on every change of readiness and may find nothing to do. The loop goes over a copy, as
// entries leave the list on the way, and requests of accounts still not ready stay parked in their
// old order.
void RequestManager::onAccountStorageReady()
{
    // In their order of arrival, the requests of each account that is ready.
    const QList<Request *> pending = mPendingRequests;
    for (Request *request : pending) {
        if (!isReadyFor(request->accountId()))
            continue;
        mPendingRequests.removeOne(request);
        // Straight into the queue, not through processNewRequest(): the connections and the entry
        // in mWorks were made when the request arrived, and a second set would report everything
        // twice.
        addRequestInQueue(request);
    }
}

// An update may have disabled the last enabled account, so the count is looked at again.
void RequestManager::onAccountUpdated(EasAccountId accountId)
{
    Q_UNUSED(accountId);
    checkAccountsCount();
}

void RequestManager::onAccountDeleted(EasAccountId accountId, bool wiped)
{
    // Callers of a wiped account hear of the wipe, whichever of their
    // requests saw the order.
    const int status = wiped ? Request::RequestStatusRemoteWipe : Request::RequestStatusCancelled;
    // The parked requests go first, with anyId set, so the 0 passed as the request id does not
    // matter.
    cancelPending(accountId, 0, true, status);
    const auto queue = mQueues.constFind(accountId);
    if (queue != mQueues.constEnd()) {
        // Waiting requests end before the running head is told to stop.
        const QList<Request *> requests = *queue;
        // From the back to the front: if the head were cancelled first, endRequest() would start
        // the next request for an account that is gone, only for it to be cancelled in turn. The
        // copy stays valid while the queue shrinks.
        for (auto it = requests.crbegin(); it != requests.crend(); ++it)
            (*it)->cancelAs(status);
    } else {
        qCInfo(eas) << "Request queue does not exist for account" << accountId;
    }
    checkAccountsCount();
    // Sent after the requests have been told to stop, so listeners such as the network manager
    // hear of the deletion last.
    emit accountDeleted(accountId);
}

// Only starts the wait; the count is read when the time is up, so an account enabled meanwhile
// still keeps the daemon running. Calls may overlap, each with its own timer, and each check reads
// the count afresh.
void RequestManager::checkAccountsCount()
{
    qCInfo(eas) << "requesting to check accounts count";
    QTimer::singleShot(mAccountsCheckInterval, this, &RequestManager::onCheckAccountsCount);
}

void RequestManager::onCheckAccountsCount()
{
    if (!mAccountStorage)
        return;
    // Accounts still being read at the start are not yet counted.
    if (!mAccountStorage->isReady()) {
        // Asks again after the same wait, until the storage is ready, instead of taking a count of
        // 0 for the absence of accounts.
        checkAccountsCount();
        return;
    }
    if (mAccountStorage->enabledAccountsCount() <= 0) {
        qCInfo(eas) << "we don't have any enabled accounts, quiting";
        quitApplication();
    }
}

// Hands the sync daemon's word on to the account. The account may be unknown, for instance deleted
// while the signal was queued between the threads, and the status is then dropped.
void RequestManager::onAlwaysOnStatus(uint accountId, const QString &syncType, bool status)
{
    qCInfo(eas) << "onAlwaysOnStatus" << accountId << syncType << (status ? "true" : "false");
    EasAccount *easAccount = account(accountId);
    if (!easAccount) {
        qCInfo(eas) << "Not found account with ID:" << accountId;
        return;
    }
    easAccount->setAlwaysOn(status);
}

// The accounts asked as they were made, maybe before the service thread
// listened, and the sync daemon does not say it again unasked.
void RequestManager::onListeningToSyncDaemon()
{
    const QList<EasAccount *> known = accounts();
    qCInfo(eas) << "asking the sync daemon again about" << known.size() << "accounts";
    for (const EasAccount *easAccount : known)
        easAccount->askSyncedExternally();
}

// Without its interface the daemon serves no one: it ends, with status 1.
void RequestManager::onServiceFailed()
{
    qCCritical(eas) << "D-Bus service could not be registered, closing application";
    // Set before the release, since the destructor reads it to decide whether, and with what
    // status, the application ends.
    mExitCode = 1;
    releaseInstance();
}

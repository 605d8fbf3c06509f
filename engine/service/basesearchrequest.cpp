/*
 * Drives one search until it completes, sending it again where the server's answer calls for that.
 * onCommandFinished() judges the command's status; on success handleStore() judges the store's own
 * status and passes the results to takeResults(), waits for a resend, or runs a folder
 * synchronisation. retrySend() and onFolderSyncRequestCompleted() both lead back to
 * startSearchCommand(). Paths that give up end in reportRequestCompleted(), with the outcome in
 * the request's status.
 */
#include "basesearchrequest.h"

#include "debugtools.h"
#include "eas.h"
#include "foldersyncrequest.h"
#include "protocolutils.h"
#include "searchstorestatus.h"

namespace {
// Folder synchronisations one search follows; a server that keeps asking
// for one after that is not followed round.
const int kMaxFolderSyncs = 3;
} // namespace

BaseSearchRequest::BaseSearchRequest(quint64 accountId, quint64 requestId, const SearchQuery &query,
                                     const SearchOptions &options, SearchCommand::SearchType store, QObject *parent)
    : Request(accountId, requestId, parent)
    , mQuery(query)
    , mOptions(options)
    , mStore(store)
{
}

const SearchOptions &BaseSearchRequest::options() const
{
    return mOptions;
}

QString BaseSearchRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandSearch);
}

void BaseSearchRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "account not found";
        fail();
        return;
    }
    startSearchCommand();
}

void BaseSearchRequest::cancelRequest()
{
    qCInfo(eas) << "Cancel Search request";
    // The folder synchronisation stops too: no search may follow it.
    dropFolderSyncRequest();
    // The finished signal stays connected, so whatever the stopped command reports still goes
    // through onCommandFinished().
    if (mSearchCommand)
        mSearchCommand->stop();
}

void BaseSearchRequest::fail()
{
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void BaseSearchRequest::startSearchCommand()
{
    dropCommand(mSearchCommand);
    mSearchCommand = new SearchCommand(accountId(), this, mQuery, mOptions, mStore);
    connect(mSearchCommand.data(), &SearchCommand::finished, this, &BaseSearchRequest::onCommandFinished,
            Qt::DirectConnection);
    mSearchCommand->start();
}

void BaseSearchRequest::dropFolderSyncRequest()
{
    FolderSyncRequest *child = mFolderSyncRequest.data();
    if (!child)
        return;
    mFolderSyncRequest.clear();
    // Disconnected before cancel(), or a completion raised by the cancelled child would reach
    // onFolderSyncRequestCompleted() and could start a search or end this request.
    disconnect(child, nullptr, this, nullptr);
    child->cancel();
    child->deleteLater();
}

void BaseSearchRequest::onCommandFinished(bool success)
{
    SearchCommand *command = mSearchCommand.data();
    if (provisioningTookOver(mSearchCommand))
        return;
    if (!command) {
        qCCritical(eas) << "Search command is null";
        fail();
        return;
    }
    const int commandStatus = command->status();
    // Stored before the switch, because endWithoutResults() looks at this status when the resends
    // run out.
    setStatus(commandStatus);
    switch (commandStatus) {
    case Eas::SearchStatusSuccess:
        if (success) {
            handleStore();
            return;
        }
        break;
    case Eas::SearchStatusServerError:
        qCWarning(eas) << "we should try to send command again later. Timeout (in mseconds):"
                       << ProtocolUtils::CommandsRetryTimeout;
        startResendTimer();
        return;
    default:
        if (handleCommonStatus(commandStatus))
            return;
        break;
    }
    qCWarning(eas) << "Search command ended with status" << commandStatus << "success:" << success;
    // A run that failed before any status (unsent, unreadable) is a failure too.
    if (commandStatus == 0)
        setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void BaseSearchRequest::handleStore()
{
    const int storeStatus = mSearchCommand->storeStatus();
    switch (searchStoreOutcome(storeStatus)) {
    case SearchStoreOutcome::Results:
        // No completion is reported here after the results are handed over; that is left to
        // takeResults().
        takeResults(*mSearchCommand);
        return;
    case SearchStoreOutcome::Resend:
        startResendTimer();
        return;
    case SearchStoreOutcome::FolderSync:
        if (mStore != SearchCommand::Mailbox) {
            qCCritical(eas) << "No folders to synchronise for store status" << storeStatus;
            break;
        }
        // The count covers the whole request. The first three demands each start a
        // synchronisation; at the fourth mFolderSyncs is 3, so the request fails.
        if (mFolderSyncs >= kMaxFolderSyncs) {
            qCWarning(eas) << "Server asks for a folder sync again after" << kMaxFolderSyncs << "of them";
            break;
        }
        qCInfo(eas) << "Required Folder Sync";
        // Resends made before the synchronisation do not count against the search that follows it.
        resetResends();
        startFolderSyncRequest();
        return;
    case SearchStoreOutcome::Empty:
        qCWarning(eas) << "No results with store status:" << storeStatus;
        endWithoutResults();
        return;
    case SearchStoreOutcome::Refused:
        break;
    case SearchStoreOutcome::Unknown:
        qCCritical(eas) << "Unhandled store status:" << storeStatus;
        break;
    }
    fail();
}

// The command may have succeeded while its store gave nothing. For the mailbox store such a
// success becomes a failure; otherwise the request completes with the status it already has.
void BaseSearchRequest::endWithoutResults()
{
    if (mStore == SearchCommand::Mailbox && successfullyFinished())
        setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void BaseSearchRequest::startFolderSyncRequest()
{
    // The ended search command is dropped before folders synchronise. The child gets this
    // request's own id, which its completion is later checked against.
    dropCommand(mSearchCommand);
    dropFolderSyncRequest();
    ++mFolderSyncs;
    mFolderSyncRequest = new FolderSyncRequest(accountId(), id(), this);
    connect(mFolderSyncRequest.data(), &Request::requestCompleted, this,
            &BaseSearchRequest::onFolderSyncRequestCompleted, Qt::DirectConnection);
    mFolderSyncRequest->start();
}

void BaseSearchRequest::onFolderSyncRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    Q_UNUSED(accountId);
    // A late completion must not start a search for a request that has already completed.
    if (isCompleted())
        return;
    if (requestId != id()) {
        qCCritical(eas) << "received wrong request id from FolderSyncRequest:" << requestId;
        return;
    }
    FolderSyncRequest *child = mFolderSyncRequest.data();
    if (!child) {
        qCCritical(eas) << "folder sync request is null";
        fail();
        return;
    }
    if (child->successfullyFinished()) {
        startSearchCommand();
        return;
    }
    setStatus(child->status());
    qCWarning(eas) << "Unsuccess FolderSync request status: " << status();
    reportRequestCompleted();
}

void BaseSearchRequest::retrySend()
{
    // Once no resend is left, the request ends as one without results instead of searching again.
    if (!takeResend()) {
        endWithoutResults();
        return;
    }
    startSearchCommand();
}

#include "searchrequest.h"

#include "debugtools.h"
#include "eas.h"
#include "easaccount.h"
#include "foldersyncrequest.h"
#include "mailstorage.h"
#include "protocolutils.h"
#include "searchcommand.h"
#include "searchstorestatus.h"

namespace {
// Folder synchronisations one search follows; a server that keeps asking
// for one after that is not followed round.
const int kMaxFolderSyncs = 3;
} // namespace

SearchRequest::SearchRequest(quint64 accountId, quint64 requestId, const SearchQuery &query,
                             const SearchOptions &options, QObject *parent)
    : Request(accountId, requestId, parent)
    , mQuery(query)
    , mOptions(options)
{
}

int SearchRequest::remainingCount() const
{
    return mRemainingCount;
}

QList<qulonglong> SearchRequest::matchingIds() const
{
    return mMatchingIds;
}

QString SearchRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandSearch);
}

void SearchRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "account not found";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    if (mOptions.highIndexRange() < mOptions.lowIndexRange()) {
        qCInfo(eas) << "Search asks for no results, nothing sent";
        setStatus(RequestStatusSuccess);
        reportRequestCompleted();
        return;
    }
    startSearchCommand();
}

void SearchRequest::dropSearchCommand()
{
    if (!mSearchCommand)
        return;
    disconnect(mSearchCommand.data(), nullptr, this, nullptr);
    mSearchCommand->stop();
    mSearchCommand->deleteLater();
    mSearchCommand.clear();
}

void SearchRequest::dropFolderSyncRequest()
{
    if (!mFolderSyncRequest)
        return;
    FolderSyncRequest *child = mFolderSyncRequest.data();
    mFolderSyncRequest.clear();
    disconnect(child, nullptr, this, nullptr);
    child->cancel();
    child->deleteLater();
}

void SearchRequest::startSearchCommand()
{
    dropSearchCommand();
    mSearchCommand = new SearchCommand(accountId(), this, mQuery, mOptions, SearchCommand::Mailbox);
    connect(mSearchCommand.data(), &SearchCommand::finished, this, &SearchRequest::onCommandFinished,
            Qt::DirectConnection);
    mState = Searching;
    mSearchCommand->start();
}

void SearchRequest::cancelRequest()
{
    qCInfo(eas) << "Cancel Search request";
    // The folder synchronisation stops too: no search may follow it.
    dropFolderSyncRequest();
    if (mSearchCommand)
        mSearchCommand->stop();
}

void SearchRequest::reportRequestCompleted()
{
    mState = Idle;
    Request::reportRequestCompleted();
}

void SearchRequest::fail()
{
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void SearchRequest::onCommandFinished(bool success)
{
    SearchCommand *command = mSearchCommand.data();
    if (command && checkProvisionStatus(command)) {
        qCInfo(eas) << "Provision request started";
        mSearchCommand.clear();
        disconnect(command, nullptr, this, nullptr);
        command->deleteLater();
        return;
    }
    if (!success) {
        // A run that failed before any status (unsent, unreadable) is a failure too.
        const int commandStatus = command ? command->status() : 0;
        setStatus(commandStatus ? commandStatus : int(RequestStatusFailed));
        qCWarning(eas) << "Search command failed with status" << status();
        reportRequestCompleted();
        return;
    }
    if (mState == SynchronisingFolders) {
        qCCritical(eas) << "received command finished in FolderSync state";
        fail();
        return;
    }
    if (mState != Searching || !command) {
        qCCritical(eas) << "Wrong state:" << mState;
        fail();
        return;
    }
    qCInfo(eas) << "Search command finished successfully";
    const int commandStatus = command->status();
    setStatus(commandStatus);
    switch (commandStatus) {
    case Eas::SearchStatusSuccess:
        handleStore();
        return;
    case Eas::SearchStatusServerError:
        qCWarning(eas) << "we should try to send command again later. Timeout (in mseconds):"
                       << ProtocolUtils::CommandsRetryTimeout;
        startResendTimer();
        return;
    default:
        if (handleCommonStatus(commandStatus))
            return;
        qCCritical(eas) << "Unhandled Search status: " << commandStatus;
        if (commandStatus == 0)
            setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
}

void SearchRequest::handleStore()
{
    const int storeStatus = mSearchCommand->storeStatus();
    switch (searchStoreOutcome(storeStatus)) {
    case SearchStoreOutcome::Results:
        storeResults();
        return;
    case SearchStoreOutcome::Resend:
        startResendTimer();
        return;
    case SearchStoreOutcome::FolderSync:
        if (mFolderSyncs >= kMaxFolderSyncs) {
            qCWarning(eas) << "Server asks for a folder sync again after" << kMaxFolderSyncs << "of them";
            break;
        }
        qCInfo(eas) << "Required Folder Sync";
        mAttempts = 0;
        startFolderSyncRequest();
        return;
    case SearchStoreOutcome::Refused:
        break;
    case SearchStoreOutcome::Empty:
    case SearchStoreOutcome::Unknown:
        // No results the request could stand behind.
        qCWarning(eas) << "No results with store status:" << storeStatus;
        break;
    }
    fail();
}

void SearchRequest::storeResults()
{
    QList<EasEmailItem> items = mSearchCommand->emailItems();
    EasAccount *easAccount = account();
    QSharedPointer<MailStorage> storage;
    if (easAccount)
        storage = easAccount->mailStorage();
    if (!storage) {
        qCCritical(eas) << "MailStorage is null";
        fail();
        return;
    }
    QList<unsigned long long> localIds;
    if (!storage->addSearchResults(items, localIds)) {
        qCCritical(eas) << "Search results could not be stored";
        fail();
        return;
    }
    for (const unsigned long long id : qAsConst(localIds))
        mMatchingIds.append(id);
    mRemainingCount = mSearchCommand->remainingCount();
    reportRequestCompleted();
}

void SearchRequest::startFolderSyncRequest()
{
    if (mSearchCommand) {
        disconnect(mSearchCommand.data(), nullptr, this, nullptr);
        mSearchCommand->deleteLater();
        mSearchCommand.clear();
    }
    dropFolderSyncRequest();
    ++mFolderSyncs;
    mFolderSyncRequest = new FolderSyncRequest(accountId(), id(), this);
    connect(mFolderSyncRequest.data(), &Request::requestCompleted, this,
            &SearchRequest::onFolderSyncRequestCompleted, Qt::DirectConnection);
    mState = SynchronisingFolders;
    mFolderSyncRequest->start();
}

void SearchRequest::onFolderSyncRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    Q_UNUSED(accountId);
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

void SearchRequest::retrySend()
{
    const quint32 attempt = mAttempts++;
    if (attempt >= quint32(ProtocolUtils::CommandMaxRetriesCount)) {
        qCWarning(eas) << "no more attempts, failing request";
        // Resends for a store status leave the command's 1 behind: no success.
        if (successfullyFinished())
            setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    qCInfo(eas) << "trying to send command again. Attempt: " << mAttempts;
    switch (mState) {
    case Searching:
        startSearchCommand();
        break;
    case SynchronisingFolders:
        qCCritical(eas) << "tried to resend command in FolderSyncState state";
        fail();
        break;
    case Idle:
        break;
    }
}

#include "galsearchrequest.h"

#include "baseprotocolcommand.h"
#include "debugtools.h"
#include "eas.h"
#include "protocolutils.h"
#include "searchcommand.h"
#include "searchquery.h"
#include "searchstorestatus.h"

namespace {
const int kStoppedStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;
} // namespace

GalSearchRequest::GalSearchRequest(quint64 accountId, quint64 requestId, const QString &queryString,
                                   const SearchOptions &options, QObject *parent)
    : Request(accountId, requestId, parent)
    , mQueryString(queryString)
    , mOptions(options)
{
}

int GalSearchRequest::totalItemsCount() const
{
    return mTotalItemsCount;
}

QList<qulonglong> GalSearchRequest::matchingIds() const
{
    return mMatchingIds;
}

QString GalSearchRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandSearch);
}

void GalSearchRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "account not found";
        fail();
        return;
    }
    if (mSearchCommand) {
        disconnect(mSearchCommand.data(), nullptr, this, nullptr);
        mSearchCommand->stop();
        mSearchCommand->deleteLater();
    }
    SearchQuery query;
    query.setGalQuery(mQueryString);
    mSearchCommand = new SearchCommand(accountId(), this, query, mOptions, SearchCommand::GAL);
    connect(mSearchCommand.data(), &SearchCommand::finished, this, &GalSearchRequest::onCommandFinished,
            Qt::DirectConnection);
    mSearchCommand->start();
}

void GalSearchRequest::cancelRequest()
{
    qCInfo(eas) << "Cancel GalSearch request";
    if (mSearchCommand)
        mSearchCommand->stop();
}

void GalSearchRequest::fail()
{
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void GalSearchRequest::onCommandFinished(bool success)
{
    SearchCommand *command = mSearchCommand.data();
    if (command && checkProvisionStatus(command)) {
        qCInfo(eas) << "Provision request started";
        mSearchCommand.clear();
        disconnect(command, nullptr, this, nullptr);
        command->deleteLater();
        return;
    }
    if (!command) {
        qCCritical(eas) << "Search command is null";
        fail();
        return;
    }
    qCInfo(eas) << "Search command finished successfully";
    const int commandStatus = command->status();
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
    case kStoppedStatus:
        setStatus(RequestStatusCancelled);
        reportRequestCompleted();
        return;
    default:
        if (handleCommonStatus(commandStatus))
            return;
        break;
    }
    qCWarning(eas) << "Unhandled Search status: " << commandStatus;
    qCWarning(eas) << "Command completed success:" << (success ? "true" : "false");
    // A run that failed before any status is no success on the bus.
    if (commandStatus == 0)
        setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void GalSearchRequest::handleStore()
{
    const int storeStatus = mSearchCommand->storeStatus();
    switch (searchStoreOutcome(storeStatus)) {
    case SearchStoreOutcome::Results:
        deliverEntries();
        return;
    case SearchStoreOutcome::Resend:
        startResendTimer();
        return;
    case SearchStoreOutcome::Empty:
        reportRequestCompleted();
        return;
    case SearchStoreOutcome::Refused:
        break;
    case SearchStoreOutcome::FolderSync:
    case SearchStoreOutcome::Unknown:
        // No folder synchronisation for the address book.
        qCCritical(eas) << "Unhandled status:" << storeStatus;
        break;
    }
    fail();
}

void GalSearchRequest::deliverEntries()
{
    const QList<EasGalItem> entries = mSearchCommand->galItems();
    mTotalItemsCount = mSearchCommand->totalCount();
    // Without a range the server starts at its first match.
    quint64 matchingId = quint64(qMax(0, mOptions.lowIndexRange()));
    for (const EasGalItem &entry : entries) {
        mMatchingIds.append(matchingId);
        emit galItemReceived(matchingId, entry);
        ++matchingId;
    }
    setStatus(RequestStatusSuccess);
    reportRequestCompleted();
}

void GalSearchRequest::retrySend()
{
    const quint32 attempt = mAttempts++;
    if (attempt >= quint32(ProtocolUtils::CommandMaxRetriesCount)) {
        qCWarning(eas) << "no more attempts, failing request";
        reportRequestCompleted();
        return;
    }
    qCInfo(eas) << "trying to send command again. Attempt: " << mAttempts;
    if (mSearchCommand) {
        mSearchCommand->start();
    } else {
        qCWarning(eas) << "command is null, starting request from scratch";
        startRequest();
    }
}

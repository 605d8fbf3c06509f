/*
 * Runs a fetch command for a derived request and turns its end into the request's end. Control
 * comes back through onCommandFinished(), which passes the result to the virtual hooks in order:
 * takeReply() for a successful run, then storeFetched() or takeOtherStatus() by status, and last
 * fetchEnded(). A hook that returns true has taken over, and nothing more is done with that result
 * here.
 */
#include "downloadrequest.h"

#include "debugtools.h"
#include "eas.h"
#include "fetchitemcommand.h"
#include "mailstorage.h"
#include "protocolutils.h"

DownloadRequest::DownloadRequest(quint64 accountId, quint64 requestId, QObject *parent)
    : Request(accountId, requestId, parent)
{
}

QString DownloadRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandItemOperations);
}

void DownloadRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

QSharedPointer<MailStorage> DownloadRequest::mailStorageToStart(const char *noAccount)
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!storage) {
        qCCritical(eas) << (easAccount ? "MailStorage is null" : noAccount);
        // The request is completed here, so a caller that gets null has only to return.
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
    }
    return storage;
}

FetchItemCommand *DownloadRequest::makeCommand()
{
    dropCommand(mCommand);
    mCommand = new FetchItemCommand(accountId(), this);
    mCommand->setStore(QLatin1String(ProtocolUtils::StorageMailbox));
    connect(mCommand.data(), &BaseProtocolCommand::finished, this, &DownloadRequest::onCommandFinished,
            Qt::QueuedConnection);
    return mCommand.data();
}

void DownloadRequest::onCommandFinished(bool success)
{
    // A stopped command's end arrives after the cancel has ended the request.
    if (isCompleted())
        return;
    // Asked before the null check and the hooks, so a run that provisioning has taken over neither
    // fails the request nor stores anything.
    if (provisioningTookOver(mCommand))
        return;
    if (!mCommand) {
        qCCritical(eas) << "No command object";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    if (success && takeReply())
        return;
    const int commandStatus = mCommand->status();
    setStatus(commandStatus);
    switch (commandStatus) {
    case Eas::ItemOperationsStatusUndefined:
    case Eas::ItemOperationsStatusSuccess:
        // The command's status is already set on the request; without the override below, a failed
        // run with status 1 would end as a success.
        if (success) {
            storeFetched();
        } else {
            qCCritical(eas) << "Success: " << "false" << ", status:" << Eas::ItemOperationsStatus(commandStatus);
            setStatus(RequestStatusFailed);
        }
        break;
    default:
        // No fetchEnded() after true: it would complete a request that is still going on or has
        // already ended.
        if (takeOtherStatus(commandStatus))
            return;
        break;
    }
    fetchEnded();
}

bool DownloadRequest::takeReply()
{
    return false;
}

void DownloadRequest::storeFetched()
{
    qCCritical(eas) << "No content expected from a fetch";
    setStatus(RequestStatusFailed);
}

bool DownloadRequest::takeOtherStatus(int status)
{
    if (handleCommonStatus(status))
        return true;
    qCWarning(eas) << "unhandled status" << status;
    return false;
}

void DownloadRequest::fetchEnded()
{
    reportRequestCompleted();
}

void DownloadRequest::retrySend()
{
    resendCommand(mCommand);
}

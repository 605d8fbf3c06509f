#include "foldersyncrequest.h"

#include "debugtools.h"
#include "protocolutils.h"

FolderSyncRequest::FolderSyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : Request(accountId, requestId, parent)
{
}

void FolderSyncRequest::startRequest()
{
    qCCritical(eas) << "Folder synchronisation is not available in this build: request" << id() << "for account"
                    << accountId() << "ends failed";
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void FolderSyncRequest::cancelRequest()
{
}

void FolderSyncRequest::retrySend()
{
}

QString FolderSyncRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandFolderSync);
}

void FolderSyncRequest::reportRequestCompleted()
{
    if (!isCompleted())
        emit syncCompleted(accountId(), id(), status());
    Request::reportRequestCompleted();
}

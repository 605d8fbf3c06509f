#include "syncrequest.h"

#include "debugtools.h"
#include "protocolutils.h"

SyncRequest::SyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : Request(accountId, requestId, parent)
{
}

void SyncRequest::setSyncFolders(const QStringList &folderIds)
{
    mFolderIds = folderIds;
}

void SyncRequest::setSyncService(int services)
{
    mServices = services;
}

void SyncRequest::startRequest()
{
    qCCritical(eas) << "Synchronisation is not available in this build: request" << id() << "for account"
                    << accountId() << "ends failed";
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void SyncRequest::cancelRequest()
{
}

void SyncRequest::retrySend()
{
}

QString SyncRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandSync);
}

void SyncRequest::reportRequestCompleted()
{
    if (!isCompleted())
        emit syncCompleted(accountId(), id(), status());
    Request::reportRequestCompleted();
}

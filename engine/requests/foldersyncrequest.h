#ifndef FOLDERSYNCREQUEST_H
#define FOLDERSYNCREQUEST_H

#include "request.h"

// A synchronisation of the account's folder hierarchy. Not built yet: the
// request ends failed once it has passed the base's checks.
class FolderSyncRequest : public Request
{
    Q_OBJECT
public:
    FolderSyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent = nullptr);

signals:
    void syncStarted(EasAccountId accountId, qulonglong requestId);
    void syncCompleted(EasAccountId accountId, qulonglong requestId, int status);

protected:
    void startRequest() override;
    void cancelRequest() override;
    void retrySend() override;
    QString commandName() const override;
    void reportRequestCompleted() override;
};

#endif // FOLDERSYNCREQUEST_H

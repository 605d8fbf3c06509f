#ifndef SYNCREQUEST_H
#define SYNCREQUEST_H

#include "request.h"

#include <QStringList>

// A synchronisation of an account, of some of its folders or of some of its
// services. The synchronisation itself is not built yet: the request ends
// failed once it has passed the base's checks.
class SyncRequest : public Request
{
    Q_OBJECT
public:
    SyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent = nullptr);

    void setSyncFolders(const QStringList &folderIds);
    void setSyncService(int services);

signals:
    void syncStarted(EasAccountId accountId, qulonglong requestId);
    void syncCompleted(EasAccountId accountId, qulonglong requestId, int status);

protected:
    void startRequest() override;
    void cancelRequest() override;
    void retrySend() override;
    QString commandName() const override;
    void reportRequestCompleted() override;

private:
    QStringList mFolderIds;
    int mServices = 0;
};

#endif // SYNCREQUEST_H

#ifndef REQUESTMANAGER_H
#define REQUESTMANAGER_H

#include "easaccountid.h"

#include <QObject>

class EasAccount;

// The process-wide dispatcher of requests; owns the per-account queues.
class RequestManager : public QObject
{
    Q_OBJECT
public:
    static RequestManager *instance();

    virtual EasAccount *account(quint64 id);

signals:
    void accountDeleted(EasAccountId accountId);
    void networkStateChanged(EasAccountId accountId, bool online);

protected:
    explicit RequestManager(QObject *parent = nullptr);
};

#endif // REQUESTMANAGER_H

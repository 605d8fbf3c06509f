#ifndef REQUESTMANAGER_H
#define REQUESTMANAGER_H

#include "easaccountid.h"

#include <QObject>

class AccountStorage;
class EasAccount;
class NetworkManager;
class QNetworkSession;

// The process-wide hub of the engine: owns the account storage and the
// network manager, through which the rest of the engine reaches accounts and
// their network access.
class RequestManager : public QObject
{
    Q_OBJECT
public:
    static RequestManager *instance();
    ~RequestManager() override;

    virtual NetworkManager *networkManager();
    virtual EasAccount *account(quint64 id);
    virtual void init();

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    QNetworkSession *networkSession(quint64 accountId);
QT_WARNING_POP

signals:
    void accountDeleted(EasAccountId accountId);
    void networkStateChanged(EasAccountId accountId, bool online);

protected slots:
    virtual void onAccountDeleted(EasAccountId accountId);

protected:
    explicit RequestManager(QObject *parent = nullptr);

private:
    AccountStorage *mAccountStorage = nullptr;
    NetworkManager *mNetworkManager = nullptr;
};

#endif // REQUESTMANAGER_H

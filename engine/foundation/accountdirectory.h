#ifndef ACCOUNTDIRECTORY_H
#define ACCOUNTDIRECTORY_H

#include "easaccountid.h"

#include <QObject>

class EasAccount;
class NetworkManager;
class QNetworkSession;

// The lower rooms' one door to the accounts the engine serves and to its
// network access. The top of the engine (the request manager) is the
// directory; it registers its maker, so the first call makes it.
class AccountDirectory : public QObject
{
    Q_OBJECT
public:
    using Maker = AccountDirectory *(*)();

    // Null only while no maker is registered.
    static AccountDirectory *instance();
    static void setMaker(Maker maker);

    // Null when there is no account of that id.
    virtual EasAccount *account(quint64 id) = 0;
    virtual NetworkManager *networkManager() = 0;
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    QNetworkSession *networkSession(quint64 accountId);
QT_WARNING_POP

signals:
    void syncStarted(EasAccountId accountId, qulonglong requestId);
    void syncCompleted(EasAccountId accountId, qulonglong requestId, int status);
    // A synchronisation stored an item the server added, changed or deleted.
    void serverChangesStored(EasAccountId accountId, qulonglong requestId);
    void networkStateChanged(EasAccountId accountId, bool enabled);

protected:
    explicit AccountDirectory(QObject *parent = nullptr) : QObject(parent) {}
};

#endif // ACCOUNTDIRECTORY_H

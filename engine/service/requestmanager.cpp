#include "requestmanager.h"

#include "accountstorage.h"
#include "debugtools.h"
#include "networkmanager.h"
#include "storagesfactory.h"

#include <QCoreApplication>

QT_WARNING_DISABLE_DEPRECATED

namespace {
RequestManager *gInstance = nullptr;
}

RequestManager *RequestManager::instance()
{
    if (!gInstance) {
        // Published before init(), which makes the accounts: they ask for it.
        gInstance = new RequestManager(QCoreApplication::instance());
        gInstance->init();
    }
    return gInstance;
}

RequestManager::RequestManager(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("RequestManager"));
    qRegisterMetaType<EasAccountId>("EasAccountId");
}

RequestManager::~RequestManager()
{
    if (gInstance == this)
        gInstance = nullptr;
}

void RequestManager::init()
{
    mAccountStorage = StoragesFactory::createAccountStorage(this);
    connect(mAccountStorage, &AccountStorage::accountDeleted, this, &RequestManager::onAccountDeleted);
    qCInfo(eas) << "Initialization done";
}

EasAccount *RequestManager::account(quint64 id)
{
    return mAccountStorage ? mAccountStorage->account(id) : nullptr;
}

NetworkManager *RequestManager::networkManager()
{
    if (!mNetworkManager) {
        mNetworkManager = new NetworkManager(this);
        connect(this, &RequestManager::accountDeleted, mNetworkManager, &NetworkManager::onAccountDeleted);
        connect(mNetworkManager, &NetworkManager::networkStateChanged,
                this, &RequestManager::networkStateChanged);
    }
    return mNetworkManager;
}

QNetworkSession *RequestManager::networkSession(quint64 accountId)
{
    return networkManager()->networkSession(accountId);
}

void RequestManager::onAccountDeleted(EasAccountId accountId)
{
    emit accountDeleted(accountId);
}

/*
 * Gets the directory by calling the registered maker afresh each time, and passes session requests
 * on to the directory's network manager.
 */
#include "accountdirectory.h"

#include "networkmanager.h"

QT_WARNING_DISABLE_DEPRECATED

namespace {
AccountDirectory::Maker gMaker = nullptr;
}

AccountDirectory *AccountDirectory::instance()
{
    return gMaker ? gMaker() : nullptr;
}

void AccountDirectory::setMaker(Maker maker)
{
    gMaker = maker;
}

QNetworkSession *AccountDirectory::networkSession(quint64 accountId)
{
    return networkManager()->networkSession(accountId);
}

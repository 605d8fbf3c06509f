#include "provisionmanagerimpl.h"

#include "easaccount.h"

ProvisionManagerImpl::ProvisionManagerImpl(EasAccount *account)
    : ProvisionManager(account)
    , mAccount(account)
{
}

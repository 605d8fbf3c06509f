/*
 * Makes the account the QObject parent, which deletes the manager with it.
 */
#include "provisionmanager.h"

#include "easaccount.h"

ProvisionManager::ProvisionManager(EasAccount *account)
    : QObject(account)
{
}

#ifndef PROVISIONMANAGERIMPL_H
#define PROVISIONMANAGERIMPL_H

#include "provisionmanager.h"

class EasAccount;

class ProvisionManagerImpl : public ProvisionManager
{
    Q_OBJECT
public:
    explicit ProvisionManagerImpl(EasAccount *account);

private:
    [[maybe_unused]] EasAccount *mAccount; // read by the policy checks
};

#endif // PROVISIONMANAGERIMPL_H

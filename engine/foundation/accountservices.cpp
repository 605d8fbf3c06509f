/*
 * Looks through an account's services by type and writes single settings into one service's scope.
 */
#include "accountservices.h"

#include <Accounts/Account>

const QString AccountServices::EmailType = QStringLiteral("e-mail");
const QString AccountServices::SyncType = QStringLiteral("sync");

Accounts::Service AccountServices::find(const Accounts::Account *account, const QString &type,
                                        const QString &name)
{
    for (const Accounts::Service &service : account->services()) {
        // A null name matches any service of the type; an empty name that is not null matches only
        // a service whose name is empty.
        if (service.serviceType() == type && (name.isNull() || service.name() == name))
            return service;
    }
    return Accounts::Service();
}

Accounts::ServiceList AccountServices::ofType(const Accounts::Account *account, const QString &type)
{
    Accounts::ServiceList services;
    for (const Accounts::Service &service : account->services()) {
        if (service.serviceType() == type)
            services.append(service);
    }
    return services;
}

bool AccountServices::store(Accounts::Account *account, const Accounts::Service &scope,
                            const QString &key, const QVariant &value)
{
    // setValue() writes to the selected service, so the selection comes first; it stays on the
    // account afterwards.
    account->selectService(scope);
    account->setValue(key, value);
    return account->syncAndBlock();
}

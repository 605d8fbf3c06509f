#ifndef ACCOUNTSERVICES_H
#define ACCOUNTSERVICES_H

#include <Accounts/Service>
#include <QVariant>

namespace Accounts {
class Account;
}

// Finding an account's services in the accounts database; all comparisons are
// exact and case-sensitive.
namespace AccountServices {

extern const QString EmailType;
extern const QString SyncType;

// The first service of the type (and of the name, when one is given); an
// empty service, the account's global scope, when none matches.
Accounts::Service find(const Accounts::Account *account, const QString &type,
                       const QString &name = QString());

// Every service of the type, in the account's order.
Accounts::ServiceList ofType(const Accounts::Account *account, const QString &type);

// Writes one key in the scope and saves at once; false when the save failed.
bool store(Accounts::Account *account, const Accounts::Service &scope, const QString &key,
           const QVariant &value);

} // namespace AccountServices

#endif // ACCOUNTSERVICES_H

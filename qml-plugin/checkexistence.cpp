#include "checkexistence.h"

#include <Accounts/Account>
#include <Accounts/Manager>
#include <QDebug>

namespace {
const QString kEmailServiceType = QStringLiteral("e-mail");

// The account of an id, or null with a warning.
Accounts::Account *fetch(Accounts::Manager *manager, Accounts::AccountId id)
{
    Accounts::Account *account = manager->account(id);
    if (!account)
        qWarning() << "[qmr-eas] Can't get account " << id << ". Error:" << manager->lastError().message();
    return account;
}
} // namespace

CheckExistence::CheckExistence(QObject *parent)
    : QObject(parent)
    , mManager(new Accounts::Manager(kEmailServiceType, this))
{
    const Accounts::AccountIdList ids = mManager->accountListEnabled();
    for (Accounts::AccountId id : ids) {
        if (Accounts::Account *account = fetch(mManager, id))
            mKnownEmails.append(account->valueAsString(QStringLiteral("connection/emailaddress")));
    }
}

bool CheckExistence::alreadyCreated(const QString &username, const QString &server, const QString &domain)
{
    if (username.isEmpty() || server.isEmpty())
        return false;
    const Accounts::AccountIdList ids = mManager->accountListEnabled(kEmailServiceType);
    for (Accounts::AccountId id : ids) {
        Accounts::Account *account = fetch(mManager, id);
        if (!account)
            continue;
        account->selectService();
        if (account->valueAsString(QStringLiteral("connection/username")) == username
                && account->valueAsString(QStringLiteral("connection/server_address"))
                           .compare(server, Qt::CaseInsensitive) == 0
                && account->valueAsString(QStringLiteral("connection/domain"))
                           .compare(domain, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool CheckExistence::knownEmail(const QString &email)
{
    return !email.isEmpty() && mKnownEmails.contains(email);
}

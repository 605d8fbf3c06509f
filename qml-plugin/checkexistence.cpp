/*
 * Compares what is typed on the set-up screen with the enabled accounts of two providers in the
 * accounts database. The constructor reads the e-mail addresses once, and knownEmail answers from
 * that list, while alreadyCreated walks the accounts again at each call. Logins are first brought
 * to one form by sentLogin, so a domain typed apart equals one typed before the user, and sameName
 * then does the comparing.
 */
#include "checkexistence.h"

#include <Accounts/Account>
#include <Accounts/Manager>
#include <QDebug>

namespace {
const QString kProviders[] = {QStringLiteral("tessarileas"), QStringLiteral("tessarileas-oauth")};

// The enabled accounts of the service, or a warning for each that cannot be
// read.
QList<Accounts::Account *> serviceAccounts(Accounts::Manager *manager)
{
    QList<Accounts::Account *> accounts;
    // Every enabled account, also one whose e-mail service is off.
    const Accounts::AccountIdList ids = manager->accountListEnabled(QString());
    for (Accounts::AccountId id : ids) {
        Accounts::Account *account = manager->account(id);
        if (!account) {
            qWarning() << "[qmr-eas] Can't get account " << id << ". Error:" << manager->lastError().message();
            continue;
        }
        if (std::find(std::begin(kProviders), std::end(kProviders), account->providerName()) != std::end(kProviders))
            accounts.append(account);
    }
    return accounts;
}

// Names in which only the part that is a domain ("user@domain" or
// "DOMAIN\user") may differ in case.
bool sameName(const QString &stored, const QString &given)
{
    // With equal sizes, a separator at the same place also means that the parts on both sides of
    // it have equal lengths.
    if (stored.size() != given.size())
        return false;
    const int at = stored.lastIndexOf(QLatin1Char('@'));
    if (at >= 0 && given.lastIndexOf(QLatin1Char('@')) == at)
        return stored.leftRef(at) == given.leftRef(at)
                && stored.midRef(at).compare(given.midRef(at), Qt::CaseInsensitive) == 0;
    // Here the domain comes first: "CORP\ann" matches "corp\ann", but "corp\Ann" does not.
    const int slash = stored.indexOf(QLatin1Char('\\'));
    if (slash >= 0 && given.indexOf(QLatin1Char('\\')) == slash)
        return stored.leftRef(slash).compare(given.leftRef(slash), Qt::CaseInsensitive) == 0
                && stored.midRef(slash) == given.midRef(slash);
    return stored == given;
}

// The login as the server gets it: a domain typed apart goes before the user.
QString sentLogin(const QString &username, const QString &domain)
{
    // "ann" with the domain "corp" becomes "corp\ann". A name that already holds a backslash keeps
    // its own domain, so none is put before it twice.
    if (domain.isEmpty() || username.contains(QLatin1Char('\\')))
        return username;
    return domain + QLatin1Char('\\') + username;
}
} // namespace

CheckExistence::CheckExistence(QObject *parent)
    : QObject(parent)
    , mManager(new Accounts::Manager(this))
{
    for (Accounts::Account *account : serviceAccounts(mManager)) {
        // Without an argument this selects the account's global settings, from which the
        // connection values are read.
        account->selectService();
        mKnownEmails.append(account->valueAsString(QStringLiteral("connection/emailaddress")));
    }
}

bool CheckExistence::alreadyCreated(const QString &username, const QString &server, const QString &domain)
{
    // A half-filled form matches nothing.
    if (username.isEmpty() || server.isEmpty())
        return false;
    for (Accounts::Account *account : serviceAccounts(mManager)) {
        account->selectService();
        if (sameName(sentLogin(account->valueAsString(QStringLiteral("connection/username")),
                               account->valueAsString(QStringLiteral("connection/domain"))),
                     sentLogin(username, domain))
                && account->valueAsString(QStringLiteral("connection/server_address"))
                           .compare(server, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool CheckExistence::knownEmail(const QString &email)
{
    if (email.isEmpty())
        return false;
    for (const QString &known : qAsConst(mKnownEmails)) {
        if (sameName(known, email))
            return true;
    }
    return false;
}

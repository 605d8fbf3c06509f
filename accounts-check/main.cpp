// Exits with status 0 when the accounts database holds an enabled account of
// this service, 1 when it holds none, and 2 when the database cannot be read
// (locked by another process, damaged): then nobody can tell.

#include <Accounts/Account>
#include <Accounts/Manager>
#include <QCoreApplication>
#include <QDebug>

namespace {
const QString EAS_PROVIDER_NAME = QStringLiteral("tessarileas");
const QString EAS_OAUTH_PROVIDER_NAME = QStringLiteral("tessarileas-oauth");

enum ExitStatus {
    AccountFound = 0,
    NoAccount = 1,
    CannotTell = 2
};

int cannotTell(const Accounts::Error &error)
{
    qWarning() << "[Tessaril-EAS] accounts check: cannot tell whether an account exists, the accounts database"
                  " cannot be read:" << error.message();
    return CannotTell;
}

bool unreadable(const Accounts::Error &error)
{
    return error.type() == Accounts::Error::Database || error.type() == Accounts::Error::DatabaseLocked;
}
} // namespace

int main(int argc, char **argv)
{
    // The accounts library needs the application object; its loop never runs.
    QCoreApplication app(argc, argv);
    qDebug() << "[Tessaril-EAS] accounts check: checking accounts in the system";

    // One read and no change to hear: the check needs no bus.
    Accounts::Manager manager(Accounts::Manager::DisableNotifications);
    // A database that cannot be opened leaves no manager behind, and the
    // list would be empty as if there were no account.
    if (manager.lastError().type() != Accounts::Error::NoError)
        return cannotTell(manager.lastError());
    // Only the global enabled state counts, not that of the account's services.
    const Accounts::AccountIdList ids = manager.accountListEnabled(QString());
    Accounts::Error missed;
    for (const Accounts::AccountId id : ids) {
        Accounts::Account *account = manager.account(id);
        if (!account) {
            qDebug() << "[Tessaril-EAS] accounts check: failed to get account from manager" << id;
            if (unreadable(manager.lastError()))
                missed = manager.lastError();
            continue;
        }
        const QString provider = account->providerName();
        if (provider == EAS_PROVIDER_NAME || provider == EAS_OAUTH_PROVIDER_NAME) {
            qDebug() << "[Tessaril-EAS] accounts check: found tessaril-eas account" << account->displayName();
            return AccountFound;
        }
    }
    // An account that could not be read may be one of ours.
    if (missed.type() != Accounts::Error::NoError)
        return cannotTell(missed);
    qDebug() << "[Tessaril-EAS] accounts check: no tessaril-eas account found";
    return NoAccount;
}

// Exits with status 0 when the accounts database holds an enabled account of
// this service, 1 otherwise.

#include <Accounts/Account>
#include <Accounts/Manager>
#include <QCoreApplication>
#include <QDebug>

namespace {
const QString EAS_PROVIDER_NAME = QStringLiteral("tessarileas");
const QString EAS_OAUTH_PROVIDER_NAME = QStringLiteral("tessarileas-oauth");
} // namespace

int main(int argc, char **argv)
{
    // The accounts library needs the application object; its loop never runs.
    QCoreApplication app(argc, argv);
    qDebug() << "[Tessaril-EAS] accounts check: checking accounts in the system";

    Accounts::Manager manager;
    // Only the global enabled state counts, not that of the account's services.
    const Accounts::AccountIdList ids = manager.accountListEnabled(QString());
    for (const Accounts::AccountId id : ids) {
        Accounts::Account *account = manager.account(id);
        if (!account) {
            qDebug() << "[Tessaril-EAS] accounts check: failed to get account from manager" << id;
            continue;
        }
        const QString provider = account->providerName();
        if (provider == EAS_PROVIDER_NAME || provider == EAS_OAUTH_PROVIDER_NAME) {
            qDebug() << "[Tessaril-EAS] accounts check: found tessaril-eas account" << account->displayName();
            return 0;
        }
    }
    qDebug() << "[Tessaril-EAS] accounts check: no tessaril-eas account found";
    return 1;
}

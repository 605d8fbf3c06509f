#ifndef ACCOUNTSTORAGEIMPL_H
#define ACCOUNTSTORAGEIMPL_H

#include "accountstorage.h"

#include <Accounts/Account>
#include <QHash>

namespace Accounts {
class Manager;
}

// The providers of the service's accounts: password and OAuth 2 sign-in.
extern const QString EAS_PROVIDER_NAME;
extern const QString EAS_OAUTH_PROVIDER_NAME;

// Follows the service's accounts in the platform's accounts database and
// holds one account object for each enabled one.
class AccountStorageImpl : public AccountStorage
{
    Q_OBJECT
public:
    explicit AccountStorageImpl(QObject *parent = nullptr);
    ~AccountStorageImpl() override;

    QList<EasAccount *> accounts() const override;
    EasAccount *account(quint64 id) const override;
    int enabledAccountsCount() const override;
    bool isReady() const override;
    bool isReadyFor(quint64 id) const override;
    // Whether the account is one of those this service serves.
    static bool isEasProvider(const Accounts::Account *account);

private slots:
    void onAccountCreated(Accounts::AccountId id);
    void onAccountRemoved(Accounts::AccountId id);
    void onAccountUpdated(Accounts::AccountId id);
    void onEmailAccountUpdated(Accounts::AccountId id);
    void initializeAccounts();
    void updateReady();

private:
    bool isEasAccount(Accounts::AccountId id) const;
    void hold(Accounts::Account *account);
    void createIfEnabled(Accounts::AccountId id);

    bool mReady = false;
    // The start's reads of the accounts so far, and whether they are over:
    // not ready before.
    int mScans = 0;
    bool mScanned = false;
    Accounts::Manager *mManager;
    // Only a fresh manager tells whether it could open the database.
    const bool mDatabaseOpened;
    QHash<quint64, EasAccount *> mAccounts;
};

#endif // ACCOUNTSTORAGEIMPL_H

#ifndef ACCOUNTSFIXTURE_H
#define ACCOUNTSFIXTURE_H

#include <Accounts/Account>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QVariantMap>

namespace Accounts {
class Manager;
}

// An accounts database of its own in a temporary folder, reading the
// service's provider and service definitions from the source tree. Make it
// before any Accounts::Manager that should use it, and drop every such
// manager before the fixture goes.
//
// Changes go through the fixture's own manager and are saved at once, as the
// account setup of the platform would make them.
class AccountsFixture
{
public:
    AccountsFixture();
    ~AccountsFixture();

    bool isValid() const;

    // A stored account of the provider, enabled or not, with every service of
    // it enabled and the given settings of the global scope.
    Accounts::AccountId createAccount(const QString &provider, bool enabled = true,
                                      const QVariantMap &settings = QVariantMap());
    // Writes settings of one service ("" for the global scope) and saves.
    void setValues(Accounts::AccountId id, const QString &service, const QVariantMap &settings);
    void setEnabled(Accounts::AccountId id, bool enabled);
    void setServiceEnabled(Accounts::AccountId id, const QString &service, bool enabled);
    void removeAccount(Accounts::AccountId id);

    // What is stored now, read through a fresh manager.
    QVariant storedValue(Accounts::AccountId id, const QString &service, const QString &key) const;
    bool accountExists(Accounts::AccountId id) const;

private:
    Accounts::Account *account(Accounts::AccountId id);

    QTemporaryDir mDirectory;
    QScopedPointer<Accounts::Manager> mManager;
    bool mIdsApart = false;
};

#endif // ACCOUNTSFIXTURE_H

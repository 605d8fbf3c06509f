#include "accountsfixture.h"

#include <Accounts/Manager>
#include <Accounts/Service>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {

Accounts::Service serviceOf(Accounts::Account *account, const QString &name)
{
    for (const Accounts::Service &service : account->services()) {
        if (service.name() == name)
            return service;
    }
    return Accounts::Service();
}

// Every fixture of a process numbers its accounts apart from the others: the
// accounts library of a process shares one bus connection, so a change of an
// earlier fixture still on its way must not land on a new account of the
// same number.
bool startAccountIdsAfter(const QString &directory, int lastId)
{
    const QString name = QStringLiteral("accounts-fixture");
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(directory + QStringLiteral("/accounts.db"));
        if (database.open()) {
            QSqlQuery query(database);
            done = query.exec(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('Accounts', %1)")
                                  .arg(lastId));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

int gFixtures = 0;

// The bus connection of the accounts library hands a change to the managers
// rule by rule, in the order the rules were first made. The engine makes its
// manager of all services first and keeps it, so it always hears a change
// before the managers of its accounts' configurations, which read through its
// account objects. Tests make and drop managers all the time; a manager of
// all services kept for the whole process keeps that order for them too.
void keepAllServicesRuleFirst()
{
    static Accounts::Manager *anchor = new Accounts::Manager;
    Q_UNUSED(anchor);
}

} // namespace

AccountsFixture::AccountsFixture()
{
    const QString definitions = QStringLiteral(EAS_ACCOUNTS_DEFINITIONS_DIR);
    qputenv("ACCOUNTS", QFile::encodeName(mDirectory.path()));
    qputenv("AG_PROVIDERS", QFile::encodeName(definitions + QStringLiteral("/providers")));
    qputenv("AG_SERVICES", QFile::encodeName(definitions + QStringLiteral("/services")));
    // Nothing of the machine's own definitions leaks in.
    qputenv("AG_SERVICE_TYPES", QFile::encodeName(mDirectory.path()));
    qputenv("AG_APPLICATIONS", QFile::encodeName(mDirectory.path()));
    keepAllServicesRuleFirst();
    mManager.reset(new Accounts::Manager);
    // The manager made the database; its first account takes the next free number.
    mIdsApart = startAccountIdsAfter(mDirectory.path(), 1000 * ++gFixtures);
}

AccountsFixture::~AccountsFixture()
{
    mManager.reset();
}

bool AccountsFixture::isValid() const
{
    return mDirectory.isValid() && mManager && mIdsApart;
}

Accounts::Account *AccountsFixture::account(Accounts::AccountId id)
{
    return mManager->account(id);
}

Accounts::AccountId AccountsFixture::createAccount(const QString &provider, bool enabled,
                                                   const QVariantMap &settings)
{
    Accounts::Account *account = mManager->createAccount(provider);
    if (!account)
        return 0;
    for (const Accounts::Service &service : account->services()) {
        account->selectService(service);
        account->setEnabled(true);
    }
    account->selectService();
    account->setEnabled(enabled);
    account->setDisplayName(provider);
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        account->setValue(it.key(), it.value());
    if (!account->syncAndBlock())
        return 0;
    return account->id();
}

void AccountsFixture::setValues(Accounts::AccountId id, const QString &service, const QVariantMap &settings)
{
    Accounts::Account *stored = account(id);
    QVERIFY(stored);
    stored->selectService(service.isEmpty() ? Accounts::Service() : serviceOf(stored, service));
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        stored->setValue(it.key(), it.value());
    QVERIFY(stored->syncAndBlock());
}

void AccountsFixture::setEnabled(Accounts::AccountId id, bool enabled)
{
    Accounts::Account *stored = account(id);
    QVERIFY(stored);
    stored->selectService();
    stored->setEnabled(enabled);
    QVERIFY(stored->syncAndBlock());
}

void AccountsFixture::setServiceEnabled(Accounts::AccountId id, const QString &service, bool enabled)
{
    Accounts::Account *stored = account(id);
    QVERIFY(stored);
    const Accounts::Service scope = serviceOf(stored, service);
    QVERIFY(scope.isValid());
    stored->selectService(scope);
    stored->setEnabled(enabled);
    QVERIFY(stored->syncAndBlock());
}

void AccountsFixture::removeAccount(Accounts::AccountId id)
{
    Accounts::Account *stored = account(id);
    QVERIFY(stored);
    stored->remove();
    QVERIFY(stored->syncAndBlock());
}

QVariant AccountsFixture::storedValue(Accounts::AccountId id, const QString &service, const QString &key) const
{
    Accounts::Manager manager;
    QScopedPointer<Accounts::Account> stored(Accounts::Account::fromId(&manager, id));
    if (!stored)
        return QVariant();
    stored->selectService(service.isEmpty() ? Accounts::Service() : serviceOf(stored.data(), service));
    return stored->value(key);
}

bool AccountsFixture::accountExists(Accounts::AccountId id) const
{
    Accounts::Manager manager;
    return manager.accountList().contains(id);
}

#include "accountstorageimpl.h"

#include "accountservices.h"
#include "debugtools.h"
#include "easaccountimpl.h"
#include "easdatabase.h"
#include "identityremoval.h"

#include <Accounts/Manager>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

const QString EAS_PROVIDER_NAME = QStringLiteral("tessarileas");
const QString EAS_OAUTH_PROVIDER_NAME = QStringLiteral("tessarileas-oauth");

namespace {

const QString kAccountsReader = QStringLiteral("accounts-reader");
// A writer's commit is over well within this; a lock held longer leaves the
// clean-up to the next start.
const int kAccountsReadTimeoutMs = 1000;
// Reads of the accounts at the start before the daemon goes on with what it
// could read.
const int kAccountsReads = 3;
const int kAccountsReadAgainMs = 1000;

// Where the accounts library keeps its database.
QString accountsDatabasePath()
{
    const QByteArray folder = qgetenv("ACCOUNTS");
    if (!folder.isEmpty())
        return QFile::decodeName(folder) + QStringLiteral("/accounts.db");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/libaccounts-glib/accounts.db");
}

// Every account id of the accounts database, read from its file; false when
// it cannot be read. The accounts library answers a read that failed after
// it opened the database, a locked one too, with an empty list, which must
// not pass for every account being gone.
bool readAccountIds(QList<quint64> &ids)
{
    bool read = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kAccountsReader);
        database.setDatabaseName(accountsDatabasePath());
        database.setConnectOptions(
                QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kAccountsReadTimeoutMs));
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(QStringLiteral("SELECT id FROM Accounts"))) {
                while (query.next())
                    ids.append(query.value(0).toULongLong());
                // A step that fails ends the rows as their end would.
                read = !query.lastError().isValid();
            }
            if (!read)
                qCWarning(eas) << "can't read the accounts database:" << query.lastError().text();
        } else {
            qCWarning(eas) << "can't open the accounts database:" << database.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(kAccountsReader);
    return read;
}

} // namespace

AccountStorageImpl::AccountStorageImpl(QObject *parent)
    : AccountStorage(parent)
    , mManager(new Accounts::Manager(this))
    , mDatabaseOpened(mManager->lastError().type() == Accounts::Error::NoError)
{
    // Only a manager of a service type hears updates and enabling; the
    // manager of all types hears creation and removal. The e-mail manager's
    // reports therefore stand for the account's: an update or a change of its
    // enabled state is announced as an update, also for a disabled account.
    auto *emailManager = new Accounts::Manager(AccountServices::EmailType, this);
    connect(emailManager, &Accounts::Manager::accountUpdated,
            this, &AccountStorageImpl::onEmailAccountUpdated, Qt::QueuedConnection);
    connect(mManager, &Accounts::Manager::accountCreated, this, &AccountStorageImpl::onAccountCreated);
    connect(mManager, &Accounts::Manager::accountRemoved, this, &AccountStorageImpl::onAccountRemoved);
    connect(mManager, &Accounts::Manager::accountUpdated, this, &AccountStorageImpl::onAccountUpdated);
    connect(emailManager, &Accounts::Manager::accountUpdated, this, &AccountStorageImpl::onAccountUpdated);
    connect(mManager, &Accounts::Manager::enabledEvent, this, &AccountStorageImpl::onAccountCreated);
    connect(emailManager, &Accounts::Manager::enabledEvent, this, &AccountStorageImpl::onAccountUpdated);

    QTimer::singleShot(0, this, &AccountStorageImpl::initializeAccounts);
}

// The account objects work on the accounts manager's account objects: they go first.
AccountStorageImpl::~AccountStorageImpl()
{
    qDeleteAll(mAccounts);
}

QList<EasAccount *> AccountStorageImpl::accounts() const
{
    return mAccounts.values();
}

EasAccount *AccountStorageImpl::account(quint64 id) const
{
    return mAccounts.value(id);
}

int AccountStorageImpl::enabledAccountsCount() const
{
    return mAccounts.size();
}

bool AccountStorageImpl::isReady() const
{
    return mReady;
}

bool AccountStorageImpl::isReadyFor(quint64 id) const
{
    const EasAccount *held = mAccounts.value(id);
    return mScanned && (!held || held->isReady());
}

bool AccountStorageImpl::isEasProvider(const Accounts::Account *account)
{
    const QString provider = account->providerName();
    return provider == EAS_PROVIDER_NAME || provider == EAS_OAUTH_PROVIDER_NAME;
}

bool AccountStorageImpl::isEasAccount(Accounts::AccountId id) const
{
    const Accounts::Account *account = mManager->account(id);
    return account && isEasProvider(account);
}

void AccountStorageImpl::hold(Accounts::Account *account)
{
    auto *easAccount = new EasAccountImpl(account, account->id(), this);
    mAccounts.insert(account->id(), easAccount);
    connect(easAccount, &EasAccount::readyChanged, this, &AccountStorageImpl::updateReady);
}

void AccountStorageImpl::initializeAccounts()
{
    EasDatabase *database = EasDatabase::instance();
    connect(this, &AccountStorage::accountAdded, database, &EasDatabase::onAccountAdded, Qt::UniqueConnection);
    connect(this, &AccountStorage::accountDeleted, database, &EasDatabase::onAccountDeleted, Qt::UniqueConnection);

    // Every account of the service that still exists keeps its data, also a
    // disabled one: only accounts gone from the accounts database are cleaned.
    QList<quint64> accountsToKeep;
    // A database the manager could not open lists no account at all, which
    // must not be taken for every account being gone.
    bool readFailed = !mDatabaseOpened;
    if (readFailed)
        qCWarning(eas) << "can't open the accounts database";
    for (const Accounts::AccountId id : mManager->accountList()) {
        Accounts::Account *account = mManager->account(id);
        if (!account) {
            qCWarning(eas) << "Can't get account " << id << ". Error:" << mManager->lastError().message();
            readFailed = true;
            continue;
        }
        if (!isEasProvider(account))
            continue;
        accountsToKeep.append(id);
        account->selectService();
        // A wipe the server ordered is finished even when the account was
        // disabled meanwhile: its data is kept, so nothing else would remove it.
        const bool wipePending = account->valueAsBool(QStringLiteral("remote_wipe_requested"));
        if ((account->enabled() || wipePending) && !mAccounts.contains(id)) {
            hold(account);
            qCInfo(eas) << "initialized EAS account with id" << id;
        }
    }

    // Only an account the accounts database itself no longer holds is gone.
    QList<quint64> stored;
    if (!readFailed && !readAccountIds(stored))
        readFailed = true;
    for (const quint64 id : qAsConst(stored)) {
        if (!accountsToKeep.contains(id))
            accountsToKeep.append(id);
    }

    // A read a busy database made fail lists enabled accounts as missing,
    // and their requests would find no account: read again before getting
    // ready, a few times.
    if (readFailed && ++mScans < kAccountsReads) {
        qCWarning(eas) << "accounts not all readable, reading them again in" << kAccountsReadAgainMs << "ms";
        QTimer::singleShot(kAccountsReadAgainMs, this, &AccountStorageImpl::initializeAccounts);
        return;
    }
    mScanned = true;
    // An account that could not be read may still exist: wiping its data on
    // that word could not be undone, so the clean-up waits for the next start.
    if (readFailed)
        qCWarning(eas) << "accounts not all readable, clean-up skipped";
    else if (!database->cleanUp(accountsToKeep))
        qCWarning(eas) << "failed to clean up DBs";
    // Credentials a wipe left behind, refused or cut short the last time.
    IdentityRemoval::instance()->removeNoted();
    qCInfo(eas) << "Storage is initialized";
    updateReady();
}

void AccountStorageImpl::onAccountCreated(Accounts::AccountId id)
{
    if (!isEasAccount(id))
        return;
    qCInfo(eas) << "received account created: " << id;
    Accounts::Account *account = mManager->account(id);
    if (!account) {
        qCWarning(eas) << "Can't get account " << id << ". Error:" << mManager->lastError().message();
        return;
    }
    account->selectService();
    if (!account->enabled()) {
        qCInfo(eas) << "account" << id << "disabled";
        return;
    }
    if (mAccounts.contains(id))
        return;
    hold(account);
    qCInfo(eas) << "created EAS account with id" << id;
    updateReady();
    emit accountAdded(id);
}

// An account enabled after the start is made by whichever event comes first.
void AccountStorageImpl::createIfEnabled(Accounts::AccountId id)
{
    Accounts::Account *account = mManager->account(id);
    if (!account || mAccounts.contains(id))
        return;
    account->selectService();
    if (account->enabled())
        onAccountCreated(id);
}

void AccountStorageImpl::onAccountUpdated(Accounts::AccountId id)
{
    if (!isEasAccount(id))
        return;
    qCInfo(eas) << "received account" << id << "updated";
    createIfEnabled(id);
    // Push follows the account's switch: a disabled account sends nothing.
    if (auto *account = qobject_cast<EasAccountImpl *>(mAccounts.value(id)))
        account->schedulePush();
    emit accountUpdated(id);
}

void AccountStorageImpl::onEmailAccountUpdated(Accounts::AccountId id)
{
    if (!isEasAccount(id))
        return;
    qCInfo(eas) << "account" << id << "updated";
    createIfEnabled(id);
}

void AccountStorageImpl::onAccountRemoved(Accounts::AccountId id)
{
    qCInfo(eas) << "received account removed: " << id;
    EasAccount *account = mAccounts.take(id);
    if (!account)
        return;
    const bool wiped = account->wipeOrdered();
    if (auto *held = qobject_cast<EasAccountImpl *>(account)) {
        if (held->removeCertificate())
            IdentityRemoval::instance()->removeNoted();
        else
            qCCritical(eas) << "the client certificate's pass phrase of account" << id << "stays";
    }
    account->deleteLater();
    updateReady();
    emit accountDeleted(id, wiped);
}

void AccountStorageImpl::updateReady()
{
    if (!mScanned)
        return;
    const bool wasReady = mReady;
    mReady = std::all_of(mAccounts.cbegin(), mAccounts.cend(),
                         [](const EasAccount *account) { return account->isReady(); });
    emit readinessChanged();
    if (!mReady || wasReady)
        return;
    qCInfo(eas) << "All accounts ready";
    emit ready();
}

/*
 * Runs the engine's request manager inside a test process and takes it down again. The constructor
 * sets process-wide switches before the manager exists; launch() obtains the manager, start() also
 * waits for its storage to report ready, and startWith() creates the accounts first. The manager
 * is held by a QPointer, so storage() and account() give null once it is gone.
 */
#include "enginefixture.h"

#include "accountstorage.h"
#include "easaccount.h"
#include "easaccountimpl.h"
#include "requestmanager.h"

#include <QSignalSpy>
#include <qmailstore.h>

EngineFixture::EngineFixture()
{
    // The engine of a test must not end the test process when it holds no
    // enabled account for a while.
    if (!qEnvironmentVariableIsSet("EAS_ACCOUNTS_CHECK_INTERVAL"))
        qputenv("EAS_ACCOUNTS_CHECK_INTERVAL", "3600000");
    qRegisterMetaType<Accounts::AccountId>("Accounts::AccountId");
    // The tests run the engine's requests themselves: a synchronisation of
    // its own after a local mail change would run between them.
    EasAccountImpl::setLocalMailChangesSynced(false);
}

EngineFixture::~EngineFixture()
{
    // The manager goes while mAccounts still exists, as members are destroyed after this body.
    // Deletions it queued with deleteLater() are carried out by the next line, without waiting for
    // an event loop.
    delete mManager.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

AccountsFixture &EngineFixture::accounts()
{
    return mAccounts;
}

AccountStorage *EngineFixture::launch()
{
    mManager = RequestManager::instance();
    return storage();
}

AccountStorage *EngineFixture::start()
{
    AccountStorage *accountStorage = launch();
    if (!accountStorage)
        return nullptr;
    QSignalSpy ready(accountStorage, &AccountStorage::ready);
    if (!ready.wait(20000))
        return nullptr;
    return accountStorage;
}

EasAccount *EngineFixture::startWith(const QString &provider, const QVariantMap &settings)
{
    const Accounts::AccountId id = mAccounts.createAccount(provider, true, settings);
    // An id of 0 means that no account was created. Both accounts are in place before the engine
    // starts.
    if (!id || !addMailAccount(id) || !start())
        return nullptr;
    return account(id);
}

bool EngineFixture::restart(const std::function<void()> &whileStopped)
{
    delete mManager.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (whileStopped)
        whileStopped();
    return start() != nullptr;
}

bool EngineFixture::addMailAccount(quint64 id, const QString &fromAddress)
{
    QMailAccount mailAccount;
    mailAccount.setId(QMailAccountId(id));
    mailAccount.setMessageType(QMailMessage::Email);
    if (!fromAddress.isEmpty())
        mailAccount.setFromAddress(QMailAddress(fromAddress));
    mailAccount.setStatus(QMailAccount::Enabled | QMailAccount::MessageSource | QMailAccount::CanRetrieve
                                  | QMailAccount::MessageSink | QMailAccount::CanTransmit,
                          true);
    QMailAccountConfiguration configuration;
    configuration.addServiceConfiguration(QStringLiteral("tessarileas-email"));
    // The store has to keep the id set above, since the two accounts belong together by number;
    // another id counts as failure.
    return QMailStore::instance()->addAccount(&mailAccount, &configuration) && mailAccount.id() == QMailAccountId(id);
}

AccountStorage *EngineFixture::storage() const
{
    return mManager ? mManager->findChild<AccountStorage *>() : nullptr;
}

EasAccount *EngineFixture::account(quint64 id) const
{
    return mManager ? mManager->account(id) : nullptr;
}

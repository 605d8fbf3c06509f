#include "accountstorage.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "enginefixture.h"
#include "logcapture.h"
#include "requestmanager.h"
#include "signonfixture.h"
#include "sqlitefile.h"

#include <Accounts/Manager>

#include <QtTest>

namespace {
const int kTimeout = 20000;
const QString kPasswordProvider = QStringLiteral("tessarileas");
const QString kOAuthProvider = QStringLiteral("tessarileas-oauth");
}

class tst_AccountStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startHoldsEnabledAccountsOfBothProviders();
    void startCleansOnlyAccountsGoneFromDatabase();
    void startWithNoAccountOfTheServiceLeft_data();
    void startWithNoAccountOfTheServiceLeft();
    void accountsReadFailingAfterOpeningRemovesNothing();
    void unreadableAccountsAreReadAgainBeforeReady();
    void accountsFollowTheDatabaseWhileRunning();
    void readyAgainAfterAnotherCredentialsFetch();
    void removedAccountLeavesNoCertificatePassphrase();
    void removedAccountLeavesNoCertificateCopy_data();
    void removedAccountLeavesNoCertificateCopy();

private:
    quint32 passwordIdentity();

    QScopedPointer<EngineFixture> mEngine;
    AccountsFixture *mAccounts = nullptr;
};

void tst_AccountStorage::init()
{
    mEngine.reset(new EngineFixture);
    QVERIFY(mEngine->accounts().isValid());
    mAccounts = &mEngine->accounts();
}

void tst_AccountStorage::cleanup()
{
    mEngine.reset();
}

quint32 tst_AccountStorage::passwordIdentity()
{
    return SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("secret"));
}

void tst_AccountStorage::startHoldsEnabledAccountsOfBothProviders()
{
    const quint32 identity = passwordIdentity();
    QVERIFY(identity);
    const auto password = mAccounts->createAccount(kPasswordProvider, true, {{QStringLiteral("CredentialsId"), identity}});
    const auto oauth = mAccounts->createAccount(kOAuthProvider);
    const auto disabled = mAccounts->createAccount(kPasswordProvider, false);
    const auto foreign = mAccounts->createAccount(QStringLiteral("someone-else"));
    QVERIFY(password && oauth && disabled && foreign);

    AccountStorage *storage = mEngine->launch();
    QVERIFY(storage);
    QVERIFY(!storage->isReady());
    QSignalSpy added(storage, &AccountStorage::accountAdded);
    // Ready exactly when every held account has its credentials settled.
    bool allReadyWhenAnnounced = false;
    connect(storage, &AccountStorage::ready, this, [&] {
        allReadyWhenAnnounced = !storage->accounts().isEmpty();
        for (EasAccount *account : storage->accounts())
            allReadyWhenAnnounced &= account->isReady();
    });
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));
    QVERIFY(allReadyWhenAnnounced);
    QVERIFY(storage->isReady());

    QCOMPARE(storage->enabledAccountsCount(), 2);
    QVERIFY(storage->account(password));
    QVERIFY(storage->account(oauth));
    QVERIFY(!storage->account(disabled));
    QVERIFY(!storage->account(foreign));
    QCOMPARE(storage->account(oauth)->id(), quint64(oauth));
    QCOMPARE(RequestManager::instance()->account(password), storage->account(password));
    // The accounts found at start are not announced one by one.
    QCOMPARE(added.count(), 0);
    QCOMPARE(ready.count(), 1);
}

void tst_AccountStorage::startCleansOnlyAccountsGoneFromDatabase()
{
    const auto enabled = mAccounts->createAccount(kPasswordProvider);
    const auto disabled = mAccounts->createAccount(kOAuthProvider, false);
    const auto removed = mAccounts->createAccount(kPasswordProvider);
    QVERIFY(enabled && disabled && removed);
    mAccounts->removeAccount(removed);

    EasDatabase *database = EasDatabase::instance();
    for (const quint64 id : {quint64(enabled), quint64(disabled), quint64(removed)}) {
        database->initializeAccount(id);
        QVERIFY(database->setFolderSyncKey(id, QStringLiteral("kept-%1").arg(id)));
    }

    AccountStorage *storage = mEngine->launch();
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));

    // A restart must not lose the data of an account that merely is disabled.
    QCOMPARE(database->folderSyncKey(enabled), QStringLiteral("kept-%1").arg(enabled));
    QCOMPARE(database->folderSyncKey(disabled), QStringLiteral("kept-%1").arg(disabled));
    QCOMPARE(database->folderSyncKey(removed), QStringLiteral("0"));
}

void tst_AccountStorage::startWithNoAccountOfTheServiceLeft_data()
{
    QTest::addColumn<bool>("readable");

    // Switched off, so the daemon ended, then deleted: it was the last one.
    QTest::newRow("last-account-deleted") << true;
    // A database that cannot be opened lists no account either.
    QTest::newRow("accounts-database-unreadable") << false;
}

void tst_AccountStorage::startWithNoAccountOfTheServiceLeft()
{
    QFETCH(bool, readable);
    const auto removed = mAccounts->createAccount(kPasswordProvider, false);
    QVERIFY(removed && mAccounts->createAccount(QStringLiteral("someone-else")));
    mAccounts->removeAccount(removed);
    EasDatabase *database = EasDatabase::instance();
    database->initializeAccount(removed);
    QVERIFY(database->setFolderSyncKey(removed, QStringLiteral("kept")));

    QTemporaryDir unreadable;
    const QByteArray accountsFolder = qgetenv("ACCOUNTS");
    if (!readable) {
        QFile garbage(unreadable.filePath(QStringLiteral("accounts.db")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
        qputenv("ACCOUNTS", QFile::encodeName(unreadable.path()));
    }
    AccountStorage *storage = mEngine->launch();
    qputenv("ACCOUNTS", accountsFolder);
    QVERIFY(storage);
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));

    QCOMPARE(storage->enabledAccountsCount(), 0);
    QCOMPARE(database->folderSyncKey(removed), readable ? QStringLiteral("0") : QStringLiteral("kept"));
}

void tst_AccountStorage::accountsReadFailingAfterOpeningRemovesNothing()
{
    const auto kept = mAccounts->createAccount(kPasswordProvider, false);
    const auto removed = mAccounts->createAccount(kPasswordProvider, false);
    QVERIFY(kept && removed);
    mAccounts->removeAccount(removed);
    EasDatabase *database = EasDatabase::instance();
    for (const quint64 id : {quint64(kept), quint64(removed)}) {
        database->initializeAccount(id);
        QVERIFY(database->setFolderSyncKey(id, QStringLiteral("kept")));
    }

    // The storage's managers have opened the database; the scan, from the
    // event loop, finds no accounts table, and the accounts library lists
    // nothing as it would for a read that a lock made it give up.
    AccountStorage *storage = mEngine->launch();
    QVERIFY(storage);
    SqliteFile accounts(QFile::decodeName(qgetenv("ACCOUNTS")) + QStringLiteral("/accounts.db"));
    QVERIFY2(accounts.exec(QStringLiteral("ALTER TABLE Accounts RENAME TO Elsewhere")), qPrintable(accounts.lastError()));
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));
    QVERIFY2(accounts.exec(QStringLiteral("ALTER TABLE Elsewhere RENAME TO Accounts")), qPrintable(accounts.lastError()));

    QCOMPARE(database->folderSyncKey(kept), QStringLiteral("kept"));
    QCOMPARE(database->folderSyncKey(removed), QStringLiteral("kept"));
}

// The start's read of the accounts fails (the accounts library lists
// nothing, as for a busy database): the storage says so and reads again,
// and gets ready holding the enabled account.
void tst_AccountStorage::unreadableAccountsAreReadAgainBeforeReady()
{
    const auto id = mAccounts->createAccount(kPasswordProvider, true,
                                             {{QStringLiteral("CredentialsId"), passwordIdentity()}});
    QVERIFY(id);
    LogCapture log;
    AccountStorage *storage = mEngine->launch();
    QVERIFY(storage);
    SqliteFile accounts(QFile::decodeName(qgetenv("ACCOUNTS")) + QStringLiteral("/accounts.db"));
    QVERIFY2(accounts.exec(QStringLiteral("ALTER TABLE Accounts RENAME TO Elsewhere")), qPrintable(accounts.lastError()));
    QSignalSpy ready(storage, &AccountStorage::ready);
    const bool readAgain = QTest::qWaitFor(
            [&] { return !log.containing(QStringLiteral("reading them again")).isEmpty() || !ready.isEmpty(); },
            kTimeout);
    QVERIFY2(accounts.exec(QStringLiteral("ALTER TABLE Elsewhere RENAME TO Accounts")), qPrintable(accounts.lastError()));
    QVERIFY(readAgain);
    QVERIFY(ready.isEmpty());
    QVERIFY(ready.wait(kTimeout));
    QVERIFY(storage->account(id));
    QCOMPARE(storage->enabledAccountsCount(), 1);
}

void tst_AccountStorage::accountsFollowTheDatabaseWhileRunning()
{
    const auto first = mAccounts->createAccount(kPasswordProvider);
    AccountStorage *storage = mEngine->launch();
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));
    QSignalSpy added(storage, &AccountStorage::accountAdded);
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    // Hears a change after the engine's own managers have.
    Accounts::Manager witness(QStringLiteral("e-mail"));
    QSignalSpy enabledEvents(&witness, &Accounts::Manager::enabledEvent);

    // Created enabled: held, announced once, ready again once its credentials settle.
    const auto created = mAccounts->createAccount(kOAuthProvider);
    QVERIFY(added.wait(kTimeout));
    QCOMPARE(added.takeFirst().first().toULongLong(), quint64(created));
    QVERIFY(storage->account(created));
    QVERIFY(ready.wait(kTimeout));
    QCOMPARE(EasDatabase::instance()->folderSyncKey(created), QStringLiteral("0"));

    // Created disabled: nothing; enabled later: announced exactly once, though
    // both the enabling and the update are reported.
    const auto later = mAccounts->createAccount(kPasswordProvider, false);
    mAccounts->setEnabled(later, true);
    QVERIFY(added.wait(kTimeout));
    QVERIFY(ready.wait(kTimeout)); // comes after every report of the change
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.first().first().toULongLong(), quint64(later));
    EasAccount *laterAccount = storage->account(later);
    QVERIFY(laterAccount);

    // Disabled while running: still held and counted, and reported as updated.
    QSignalSpy updated(storage, &AccountStorage::accountUpdated);
    mAccounts->setEnabled(later, false);
    while (laterAccount->enabled())
        QVERIFY(enabledEvents.wait(kTimeout));
    QCOMPARE(storage->account(later), laterAccount);
    QCOMPARE(storage->enabledAccountsCount(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(updated.contains(QVariantList{quint64(later)}), kTimeout);
    QCOMPARE(added.count(), 1);

    // An account the storage does not hold goes without a word.
    const auto foreign = mAccounts->createAccount(QStringLiteral("someone-else"));
    mAccounts->removeAccount(foreign);

    // Removed: announced once, already gone for whoever hears it.
    bool goneWhenAnnounced = false;
    connect(storage, &AccountStorage::accountDeleted, this, [&](EasAccountId id) {
        goneWhenAnnounced = !storage->account(id);
    });
    QSignalSpy destroyed(laterAccount, &QObject::destroyed);
    mAccounts->removeAccount(later);
    QVERIFY(deleted.wait(kTimeout));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().first().toULongLong(), quint64(later));
    QVERIFY(goneWhenAnnounced);
    QCOMPARE(storage->enabledAccountsCount(), 2);
    QVERIFY(destroyed.wait(kTimeout));
    QVERIFY(storage->account(first));
}

void tst_AccountStorage::readyAgainAfterAnotherCredentialsFetch()
{
    const quint32 identity = passwordIdentity();
    const auto id = mAccounts->createAccount(kPasswordProvider, true, {{QStringLiteral("CredentialsId"), identity}});
    AccountStorage *storage = mEngine->launch();
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));
    EasAccount *account = storage->account(id);
    QVERIFY(account);
    QVERIFY(account->isReady());

    account->onAuthenticationFailedError();
    QVERIFY(!account->isReady());
    QCOMPARE(ready.count(), 1);
    QVERIFY(ready.wait(kTimeout));
    QCOMPARE(ready.count(), 2);
    QVERIFY(storage->isReady());
}

// The pass phrase of an account's client certificate is kept in single
// sign-on under the account's own SslCertCredentialsId, which only this
// service knows: the account's removal takes it along, and nothing of
// another account.
void tst_AccountStorage::removedAccountLeavesNoCertificatePassphrase()
{
    const quint32 passphrase = SignOnFixture::createPasswordIdentity(QStringLiteral("eas-certificate"),
                                                                     QStringLiteral("p12-s3cret"));
    const quint32 othersPassphrase = SignOnFixture::createPasswordIdentity(QStringLiteral("eas-certificate"),
                                                                           QStringLiteral("other-s3cret"));
    QVERIFY(passphrase && othersPassphrase);
    const auto id = mAccounts->createAccount(kPasswordProvider, true,
                                             {{QStringLiteral("SslCertCredentialsId"), passphrase}});
    const auto other = mAccounts->createAccount(kPasswordProvider, true,
                                                {{QStringLiteral("SslCertCredentialsId"), othersPassphrase}});
    AccountStorage *storage = mEngine->launch();
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));
    QVERIFY(storage->account(id) && storage->account(other));
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    mAccounts->removeAccount(id);
    QVERIFY(deleted.wait(kTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(!SignOnFixture::identityExists(passphrase), kTimeout);
    QVERIFY(SignOnFixture::identityExists(othersPassphrase));
}

void tst_AccountStorage::removedAccountLeavesNoCertificateCopy_data()
{
    QTest::addColumn<bool>("copied");
    QTest::newRow("copy-in-the-services-folder") << true;
    // A certificate that could not be copied is named where the user keeps it.
    QTest::newRow("users-own-file") << false;
}

// The settings screens copy the client certificate, with its private key,
// into the service's private folder and name the copy in
// connection/ssl_certificate_path: the account's removal takes the copy
// along, and leaves another account's, and the user's own file.
void tst_AccountStorage::removedAccountLeavesNoCertificateCopy()
{
    QFETCH(bool, copied);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/eas");
    QVERIFY(QDir().mkpath(folder));
    QTemporaryDir usersFolder;
    QVERIFY(usersFolder.isValid());
    const QString copy = (copied ? folder : usersFolder.path()) + QStringLiteral("/client.p12");
    const QString othersCopy = folder + QStringLiteral("/other.p12");
    for (const QString &path : {copy, othersCopy}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PKCS#12 with a private key");
    }
    const auto id = mAccounts->createAccount(kPasswordProvider, true,
                                             {{QStringLiteral("connection/ssl_certificate_path"), copy}});
    const auto other = mAccounts->createAccount(kPasswordProvider, true,
                                                {{QStringLiteral("connection/ssl_certificate_path"), othersCopy}});
    AccountStorage *storage = mEngine->launch();
    QSignalSpy ready(storage, &AccountStorage::ready);
    QVERIFY(ready.wait(kTimeout));
    QVERIFY(storage->account(id) && storage->account(other));
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    mAccounts->removeAccount(id);
    QVERIFY(deleted.wait(kTimeout));
    QCOMPARE(QFile::exists(copy), !copied);
    QVERIFY(QFile::exists(othersCopy));
    QFile::remove(copy);
    QFile::remove(othersCopy);
}

QTEST_GUILESS_MAIN(tst_AccountStorage)
#include "tst_accountstorage.moc"

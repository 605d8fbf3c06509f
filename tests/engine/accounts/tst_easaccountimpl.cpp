/*
 * Runs an engine against an accounts database and checks what one account object reads from it,
 * writes back to it and keeps in memory. Each test gets a new engine fixture. Most tests call
 * start(), which creates the account, starts the engine and remembers the account's id, so that
 * stored values can be compared with what the account's getters say. Tests that need a particular
 * state before the engine runs create the account themselves and start the engine afterwards.
 * Three of the tests at the end make SQLite refuse writes through a trigger while the engine is
 * running, and check that the value in use is not lost.
 */
#include "accountservices.h"
#include "alwaysonmanager.h"
#include "calendarstorage.h"
#include "contactstorage.h"
#include "deviceinformation.h"
#include "easaccount.h"
#include "emailaccountconfiguration.h"
#include "enginefixture.h"
#include "mailstorage.h"
#include "synchronizerstandin.h"

#include <Accounts/Manager>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Milliseconds, so 20 seconds. It bounds the waits for reports that come through the event loop; a
// wait that succeeds ends earlier.
const int kTimeout = 20000;
const QString kProvider = QStringLiteral("tessarileas");
// Service name under which per-service values are stored. The tests pass an empty service name
// instead to reach the account's global values.
const QString kEmail = QStringLiteral("tessarileas-email");
}

class tst_EasAccountImpl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsGlobalSettings_data();
    void readsGlobalSettings();
    void protocolStateIsSavedAsText();
    void lastSyncTimeLivesInEmailService();
    void mailStoreFollowsEmailService();
    void objectsAreMadeOnce();
    void asksSyncDaemonAtStart();
    void alwaysOnIsSavedInEmailService();
    void pushSchedulerRunsOnlyWhileEnabled();
    void twoAccountsOfOneMailboxAreTwoDevices();
    void ownDeviceIdOutlivesFailingAccountsDatabase();
    void policyKeyOutlivesFailingAccountsDatabase();
    void clientIdPrefixHoldsWhileAccountsDatabaseFails();

private:
    // Returns null if the engine gives no account, so callers check the result before using it.
    EasAccount *start(const QVariantMap &global = QVariantMap());

    QScopedPointer<EngineFixture> mEngine;
    // Id of the account under test. It is not cleared between tests, as QtTest runs them on one
    // object: a test must call start() or set it before reading stored values. The tests with two
    // accounts keep the ids in locals.
    Accounts::AccountId mId = 0;
};

void tst_EasAccountImpl::init()
{
    // QtTest calls this before every test function and every data row, so the three rows of
    // readsGlobalSettings do not share an engine.
    mEngine.reset(new EngineFixture);
}

void tst_EasAccountImpl::cleanup()
{
    // Destroying the fixture here ends the old engine before init() builds the next one. With the
    // reset in init() alone, the new fixture would be constructed while the old one still existed.
    mEngine.reset();
}

EasAccount *tst_EasAccountImpl::start(const QVariantMap &global)
{
    EasAccount *account = mEngine->startWith(kProvider, global);
    // A failed start leaves 0 rather than the id of an earlier test's account.
    mId = account ? Accounts::AccountId(account->id()) : 0;
    return account;
}

void tst_EasAccountImpl::readsGlobalSettings_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("serverWins");
    QTest::addColumn<int>("preferredVersion");
    QTest::addColumn<QString>("policyKey");

    // The version text "14.1" is expected as 0x1401: the major number's decimal digits are read as
    // hex digits in the high byte (0x14, not 0x0E), and the minor number is in the low byte.
    QTest::newRow("set") << QVariantMap{{QStringLiteral("default_credentials_username"), QStringLiteral("jo")},
                                        {QStringLiteral("network/server_address"), QStringLiteral("mail.example.org")},
                                        {QStringLiteral("conflict_policy"), 1},
                                        {QStringLiteral("connection/preferred_protocol_version"), QStringLiteral("14.1")},
                                        {QStringLiteral("policyKey"), QStringLiteral("3942919513")}}
                         << QStringLiteral("jo") << QStringLiteral("mail.example.org") << true << 0x1401
                         << QStringLiteral("3942919513");
    // With nothing stored, the strings are empty, the server does not win conflicts and the
    // preferred version is 0.
    QTest::newRow("absent") << QVariantMap() << QString() << QString() << false << 0 << QString();
    // Values that are present but not usable count like absent ones: a conflict policy of 2 is not
    // "server wins", although it is non-zero, and "14" without a minor part gives version 0.
    QTest::newRow("odd") << QVariantMap{{QStringLiteral("conflict_policy"), 2},
                                        {QStringLiteral("connection/preferred_protocol_version"), QStringLiteral("14")}}
                         << QString() << QString() << false << 0 << QString();
}

void tst_EasAccountImpl::readsGlobalSettings()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, user);
    QFETCH(QString, server);
    QFETCH(bool, serverWins);
    QFETCH(int, preferredVersion);
    QFETCH(QString, policyKey);

    EasAccount *account = start(settings);
    QVERIFY(account);
    QCOMPARE(account->userName(), user);
    QCOMPARE(account->serverAddress(), server);
    QCOMPARE(account->serverConflictPolicy(), serverWins);
    // The cast is needed because QCOMPARE wants both sides of one type and the data column holds
    // an int.
    QCOMPARE(int(account->preferredProtocolVersion()), preferredVersion);
    QCOMPARE(account->policyKey(), policyKey);
    QVERIFY(account->enabled());
}

void tst_EasAccountImpl::protocolStateIsSavedAsText()
{
    // The empty part between the two commas must survive as an entry of its own, so "Sync,,Ping"
    // gives three entries, not two.
    EasAccount *account = start({{QStringLiteral("last_known_supported_commands"), QStringLiteral("Sync,,Ping")}});
    QVERIFY(account);
    AccountsFixture &accounts = mEngine->accounts();

    QCOMPARE(account->lastKnownSupportedCommands(),
             (QStringList{QStringLiteral("Sync"), QString(), QStringLiteral("Ping")}));
    // A missing value must give an empty list. Simply splitting an empty string at commas would
    // give a list with one empty entry.
    QCOMPARE(account->lastKnownVersions(), QStringList());

    account->setLastKnownVersions({QStringLiteral("12.1"), QStringLiteral("14.0")});
    // The value is read from the store as well as through the getter, so a setter that only
    // changed memory would fail here.
    QCOMPARE(accounts.storedValue(mId, QString(), QStringLiteral("last_known_versions")).toString(),
             QStringLiteral("12.1,14.0"));
    QCOMPARE(account->lastKnownVersions(), (QStringList{QStringLiteral("12.1"), QStringLiteral("14.0")}));

    account->setPolicyKey(QStringLiteral("77"));
    QCOMPARE(accounts.storedValue(mId, QString(), QStringLiteral("policyKey")).toString(), QStringLiteral("77"));
    // The way back for the empty list: after three commands were stored, setting none must read as
    // no entries, not as one empty entry.
    account->setLastKnownSupportedCommands({});
    QCOMPARE(account->lastKnownSupportedCommands(), QStringList());
}

void tst_EasAccountImpl::lastSyncTimeLivesInEmailService()
{
    EasAccount *account = start();
    QVERIFY(account);
    AccountsFixture &accounts = mEngine->accounts();
    const QString key = QStringLiteral("lastSynchronized");

    // Never synchronised reads as the epoch, not as an invalid time.
    QCOMPARE(account->lastSyncTime(EasAccount::Service(4)), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));

    // Whole seconds in UTC, because the time is stored as a count of seconds: this one is
    // 1735787045, and it converts back without loss.
    const QDateTime time(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    account->setLastSyncTime(EasAccount::Service(1), time);
    // Two calls that must store nothing: the one above has a flag other than 4, and this one has
    // the right flag but an invalid time. The single check below covers both.
    account->setLastSyncTime(EasAccount::Service(4), QDateTime());
    QVERIFY(!accounts.storedValue(mId, kEmail, key).isValid());

    account->setLastSyncTime(EasAccount::Service(4), time);
    QCOMPARE(accounts.storedValue(mId, kEmail, key).toUInt(), quint32(time.toSecsSinceEpoch()));
    // Whatever flag is asked for, the e-mail service's time answers.
    QCOMPARE(account->lastSyncTime(EasAccount::Service(2)), time);
}

void tst_EasAccountImpl::mailStoreFollowsEmailService()
{
    // The start() helper does not fit here, since the service has to be off before the engine
    // first reads the account.
    mId = mEngine->accounts().createAccount(kProvider);
    mEngine->accounts().setServiceEnabled(mId, kEmail, false);
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(mId);
    QVERIFY(account);
    QVERIFY(!account->mailStorage());
    QVERIFY(account->calendarStorage());

    QSignalSpy changed(account, &EasAccount::emailConfigurationChanged);
    // A second manager on the same database, independent of the engine. It has to exist before the
    // write below so that its spy sees the update.
    Accounts::Manager witness(QStringLiteral("e-mail"));
    QSignalSpy updates(&witness, &Accounts::Manager::accountUpdated);
    // A report of the change made before the start may still be on its way:
    // wait for the effect, each report giving the engine a turn.
    mEngine->accounts().setServiceEnabled(mId, kEmail, true);
    // Each wait() runs the event loop, which lets the engine handle its own reports too. The
    // condition is tested again after every report, so an early one about the old state only costs
    // another round.
    while (!account->mailStorage())
        QVERIFY(updates.wait(kTimeout));
    // One switch of the service gives one signal, even if a late report of the earlier change also
    // arrived. The count is cumulative, hence 2 after switching off.
    QCOMPARE(changed.count(), 1);

    mEngine->accounts().setServiceEnabled(mId, kEmail, false);
    while (account->mailStorage())
        QVERIFY(updates.wait(kTimeout));
    QCOMPARE(changed.count(), 2);
}

void tst_EasAccountImpl::objectsAreMadeOnce()
{
    EasAccount *account = start();
    QVERIFY(account);
    ProvisionManager *provisionManager = account->provisionManager();
    QVERIFY(provisionManager);
    QCOMPARE(account->provisionManager(), provisionManager);
    QSharedPointer<ContactStorage> contacts = account->contactStorage();
    QVERIFY(contacts);
    QCOMPARE(account->contactStorage(), contacts);
    // A lone account uses the device's own id unchanged. A second account of the same mailbox gets
    // a different one, as twoAccountsOfOneMailboxAreTwoDevices checks.
    QCOMPARE(account->deviceId(), DeviceInformation::deviceId());
    QCOMPARE(account->deviceType(), QStringLiteral("VodaziraZE"));
}

void tst_EasAccountImpl::asksSyncDaemonAtStart()
{
    SynchronizerStandIn synchronizer;
    QVERIFY(synchronizer.registerOn(QDBusConnection::sessionBus()));
    QSignalSpy answered(&synchronizer, &SynchronizerStandIn::syncedExternallyStatus);

    EasAccount *account = start();
    QVERIFY(account);
    // The engine asks once more when its service thread listens.
    QVERIFY(!answered.isEmpty() || answered.wait(kTimeout));
    QCOMPARE(answered.first().at(0).toUInt(), uint(mId));
    QCOMPARE(answered.first().at(1).toString(), QStringLiteral("tessarileas-email"));

    // The name belongs to the session bus connection, which later tests in this process share, so
    // it is given back here.
    QDBusConnection::sessionBus().unregisterService(QStringLiteral("com.meego.msyncd"));
    QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/synchronizer"));
}

void tst_EasAccountImpl::alwaysOnIsSavedInEmailService()
{
    mId = mEngine->accounts().createAccount(kProvider);
    // The notice of this write must be out before the engine listens: handed
    // to the engine's account later, it would put back the value the engine
    // replaced, and the account would take a later write for no change.
    Accounts::Manager watcher(AccountServices::EmailType);
    // The watcher is set up before the write; otherwise the notice could pass unseen and the wait
    // would time out.
    QSignalSpy noticed(&watcher, &Accounts::Manager::accountUpdated);
    mEngine->accounts().setValues(mId, kEmail, {{QStringLiteral("hasPersistentConnection"), true}});
    QVERIFY(noticed.wait(kTimeout));
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(mId);
    QVERIFY(account);
    AccountsFixture &accounts = mEngine->accounts();
    const QString key = QStringLiteral("hasPersistentConnection");

    // Push starts off at every start.
    QVERIFY(!account->alwaysOn());
    // The stored true has been overwritten, not merely ignored. Starting from true is what makes
    // this check tell: a value that was off before would prove nothing.
    QCOMPARE(accounts.storedValue(mId, kEmail, key), QVariant(false));

    account->setAlwaysOn(true);
    QCOMPARE(accounts.storedValue(mId, kEmail, key), QVariant(true));
    QVERIFY(account->alwaysOnManager());
    QVERIFY(account->alwaysOnManager()->alwaysOnScheduling());

    account->setAlwaysOn(false);
    QCOMPARE(accounts.storedValue(mId, kEmail, key), QVariant(false));
    // Switching push off keeps the scheduler object and only stops its scheduling, so the pointer
    // can still be used here.
    QVERIFY(!account->alwaysOnManager()->alwaysOnScheduling());
}

void tst_EasAccountImpl::pushSchedulerRunsOnlyWhileEnabled()
{
    EasAccount *account = start();
    QVERIFY(account);
    AccountsFixture &accounts = mEngine->accounts();

    accounts.setEnabled(mId, false);
    // The change is written to the database and reaches the account through the event loop, so it
    // has to be polled for.
    QTRY_VERIFY_WITH_TIMEOUT(!account->enabled(), kTimeout);
    // A disabled account accepts the wish for push, but no scheduler is created for it.
    account->setAlwaysOn(true);
    QVERIFY(account->alwaysOn());
    QVERIFY(!account->alwaysOnManager());

    accounts.setEnabled(mId, true);
    QTRY_VERIFY_WITH_TIMEOUT(account->enabled(), kTimeout);
    // The call made while the account was disabled left no scheduler, so push is requested again
    // now that it is enabled.
    account->setAlwaysOn(true);
    AlwaysOnManager *manager = account->alwaysOnManager();
    QVERIFY(manager);
    // As a QObject child, the scheduler is deleted together with its account; users of the pointer
    // must not delete it.
    QCOMPARE(manager->parent(), account);
    QVERIFY(manager->alwaysOnScheduling());

    // Disabled, the next configuration notice switches push off; the
    // scheduler stays, idle.
    accounts.setEnabled(mId, false);
    QTRY_VERIFY_WITH_TIMEOUT(!account->enabled(), kTimeout);
    // The test emits the account's signal itself in place of a real configuration change. The
    // checks follow without a wait, so the reaction has to happen within the emit.
    emit account->calendarConfigurationChanged(account->id());
    QVERIFY(!account->alwaysOn());
    QCOMPARE(account->alwaysOnManager(), manager);
    QVERIFY(!manager->alwaysOnScheduling());
}

// The server keeps one synchronisation state and one policy key per user
// and device id: two accounts of one mailbox under one device id would
// reset each other's sync keys at every folder list from "0".
void tst_EasAccountImpl::twoAccountsOfOneMailboxAreTwoDevices()
{
    // Same user and same server: this is what makes the two accounts one mailbox.
    const QVariantMap same{{QStringLiteral("default_credentials_username"), QStringLiteral("jo")},
                           {QStringLiteral("connection/server_address"), QStringLiteral("mail.example.org")}};
    const Accounts::AccountId first = mEngine->accounts().createAccount(kProvider, true, same);
    const Accounts::AccountId second = mEngine->accounts().createAccount(kProvider, true, same);
    QVERIFY(first && second);
    QVERIFY(mEngine->start());
    EasAccount *a = mEngine->account(first);
    EasAccount *b = mEngine->account(second);
    QVERIFY(a && b);
    QVERIFY(!a->deviceId().isEmpty());
    QVERIFY2(a->deviceId() != b->deviceId(), qPrintable(a->deviceId()));
    // Each stays its own across a restart.
    const QString before = a->deviceId();
    // The id was copied as a string beforehand, and the account is looked up again by its number,
    // because a pointer taken before the restart need not be valid after it.
    QVERIFY(mEngine->restart());
    QCOMPARE(mEngine->account(first)->deviceId(), before);
}

// The second account's own id is made while the accounts database refuses
// writes; the account talks to the server with it, and the database works
// again by the end of its first sync. The server knows it by that id only.
void tst_EasAccountImpl::ownDeviceIdOutlivesFailingAccountsDatabase()
{
    const QVariantMap same{{QStringLiteral("default_credentials_username"), QStringLiteral("jo")},
                           {QStringLiteral("connection/server_address"), QStringLiteral("mail.example.org")}};
    const Accounts::AccountId first = mEngine->accounts().createAccount(kProvider, true, same);
    QVERIFY(first);
    QVERIFY(mEngine->start());
    EasAccount *a = mEngine->account(first);
    QVERIFY(a);
    a->setLastKnownVersions({QStringLiteral("14.1")});
    // Created disabled, so that the engine takes it up only when it is enabled below, with the
    // trigger already in place.
    const Accounts::AccountId second = mEngine->accounts().createAccount(kProvider, false, same);
    QVERIFY(second);
    QString presented;
    {
        // A named connection leaves Qt's default one alone. The block makes the connection and
        // query objects go out of scope before removeDatabase(), which would otherwise find the
        // connection in use; the name can then be added again by the next test.
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(QFile::decodeName(qgetenv("ACCOUNTS")) + QStringLiteral("/accounts.db"));
        QVERIFY(writer.open());
        QSqlQuery query(writer);
        // All but the switch that enables the account.
        QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Settings WHEN NEW.key != 'enabled' "
                                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
                 qPrintable(query.lastError().text()));
        mEngine->accounts().setEnabled(second, true);
        QTRY_VERIFY(mEngine->account(second));
        EasAccount *b = mEngine->account(second);
        presented = b->deviceId();
        // Also refused, since its key is not 'enabled': the account goes on working while nothing
        // it stores gets through.
        b->setLastKnownVersions({QStringLiteral("14.1")});
        // The trigger must be gone before the first sync is marked complete, for that is the point
        // by which the id has to reach the database. The restart then shows whether it did.
        QVERIFY(query.exec(QStringLiteral("DROP TRIGGER refuse")));
        b->setFirstSyncCompleted(true);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    QVERIFY(presented != a->deviceId());
    QVERIFY(mEngine->restart());
    QVERIFY(mEngine->account(second));
    QCOMPARE(mEngine->account(second)->deviceId(), presented);
}

// The accounts database refuses the write of the key the server gave (a
// full or damaged disk): the account goes on with that key, not with the
// one the server has replaced, which would bring a new provisioning at
// every request.
void tst_EasAccountImpl::policyKeyOutlivesFailingAccountsDatabase()
{
    EasAccount *account = start({{QStringLiteral("policyKey"), QStringLiteral("111")}});
    QVERIFY(account);
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(QFile::decodeName(qgetenv("ACCOUNTS")) + QStringLiteral("/accounts.db"));
        QVERIFY(writer.open());
        QSqlQuery query(writer);
        // An SQLite trigger names a single event, so each kind of write gets its own. All three
        // matter because the key "111" already exists and could be replaced by any of them. arg()
        // fills both places, giving refuse_INSERT BEFORE INSERT.
        for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
            QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON Settings "
                                               "BEGIN SELECT RAISE(ABORT, 'disk full'); END").arg(QLatin1String(event))),
                     qPrintable(query.lastError().text()));
        }
        account->setPolicyKey(QStringLiteral("222"));
        for (const char *event : {"INSERT", "UPDATE", "DELETE"})
            QVERIFY(query.exec(QStringLiteral("DROP TRIGGER refuse_%1").arg(QLatin1String(event))));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    // The database works again here but still holds "111"; the getter must not fall back to it.
    QCOMPARE(account->policyKey(), QStringLiteral("222"));
}

// The prefix names the phone's new items to the server, which tells a
// resent Add by it: made while the database refuses writes, it is still one.
void tst_EasAccountImpl::clientIdPrefixHoldsWhileAccountsDatabaseFails()
{
    EasAccount *account = start();
    QVERIFY(account);
    QString first;
    QString second;
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(QFile::decodeName(qgetenv("ACCOUNTS")) + QStringLiteral("/accounts.db"));
        QVERIFY(writer.open());
        QSqlQuery query(writer);
        QVERIFY2(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Settings "
                                           "BEGIN SELECT RAISE(ABORT, 'disk full'); END")),
                 qPrintable(query.lastError().text()));
        // Asked twice while writes fail: a prefix made afresh on each call would differ the second
        // time.
        first = account->clientIdPrefix();
        second = account->clientIdPrefix();
        QVERIFY(query.exec(QStringLiteral("DROP TRIGGER refuse")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    // Two empty strings would also compare equal, so the prefix is checked for content first.
    QVERIFY(!first.isEmpty());
    QCOMPARE(second, first);
}

// Needs no display: it sets up a QCoreApplication, whose event loop the spies, polling and D-Bus
// calls rely on. The moc output is included below because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(tst_EasAccountImpl)
#include "tst_easaccountimpl.moc"

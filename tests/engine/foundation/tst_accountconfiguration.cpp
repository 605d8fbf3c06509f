/*
 * Runs the engine against accounts in a store the tests can write to, and checks how each
 * configuration object of an account reads, announces and saves its values. A test seeds an
 * account, obtains its EasAccount from the engine fixture, then either changes the store and
 * watches the signals, or calls setters and looks at what was stored. Updates arrive through the
 * event loop, so tests that write to the store wait on a second accounts manager or on a signal
 * before they compare anything. The fixture is rebuilt for each test and data row, while the id of
 * the account under test is kept in a member that the store calls use.
 */
#include "calendaraccountconfiguration.h"
#include "connectionaccountconfiguration.h"
#include "contactsaccountconfiguration.h"
#include "easaccount.h"
#include "emailaccountconfiguration.h"
#include "enginefixture.h"
#include "scheduleaccountconfiguration.h"
#include "signonfixture.h"

#include <Accounts/Manager>
#include <QtTest>

namespace {
// Upper limit in milliseconds for one QSignalSpy::wait(). A wait returns as soon as its signal
// arrives, so only a failing test spends the full time.
const int kTimeout = 20000;
// The provider id creates the accounts. The three service names below select the scope of a stored
// key, and an empty scope addresses the keys of the account itself.
const QString kProvider = QStringLiteral("tessarileas");
const QString kEmail = QStringLiteral("tessarileas-email");
const QString kCalendar = QStringLiteral("tessarileas-calendar");
const QString kContacts = QStringLiteral("tessarileas-contacts");

using Getter = std::function<QVariant(EasAccount *)>;

// Every configuration value the engine reads, by a short name.
const QHash<QString, Getter> &getters()
{
    // Built on the first call and shared by all data rows. Each lambda asks the account for its
    // configuration when it runs, so it returns the current value. The keys must match the "value"
    // column of readsEveryKey_data(); looking up an unknown name yields an empty function.
    static const QHash<QString, Getter> table = {
        {QStringLiteral("email.enabled"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->enabled()); }},
        {QStringLiteral("email.conversationMode"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->conversationMode()); }},
        {QStringLiteral("email.saveInSentItems"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->saveInSentItems()); }},
        {QStringLiteral("email.signatureEnabled"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->signatureEnabled()); }},
        {QStringLiteral("email.firstSyncCompleted"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->firstSyncCompleted()); }},
        {QStringLiteral("email.signature"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->signature()); }},
        {QStringLiteral("email.previewSize"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->previewSize()); }},
        {QStringLiteral("email.syncPastTime"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->syncPastTime()); }},
        {QStringLiteral("email.emailAddress"), [](EasAccount *a) { return QVariant(a->emailConfiguration()->emailAddress()); }},
        {QStringLiteral("calendar.enabled"), [](EasAccount *a) { return QVariant(a->calendarConfiguration()->enabled()); }},
        {QStringLiteral("calendar.syncPastTime"), [](EasAccount *a) { return QVariant(a->calendarConfiguration()->syncPastTime()); }},
        {QStringLiteral("calendar.calendarName"), [](EasAccount *a) { return QVariant(a->calendarConfiguration()->calendarName()); }},
        {QStringLiteral("calendar.firstSyncCompleted"), [](EasAccount *a) { return QVariant(a->calendarConfiguration()->firstSyncCompleted()); }},
        {QStringLiteral("contacts.enabled"), [](EasAccount *a) { return QVariant(a->contactsConfiguration()->enabled()); }},
        {QStringLiteral("contacts.syncLocalContacts"), [](EasAccount *a) { return QVariant(a->contactsConfiguration()->syncLocalContacts()); }},
        {QStringLiteral("contacts.firstSyncCompleted"), [](EasAccount *a) { return QVariant(a->contactsConfiguration()->firstSyncCompleted()); }},
        {QStringLiteral("connection.acceptAllCertificates"), [](EasAccount *a) { return QVariant(a->connectionConfiguration()->acceptAllCertificates()); }},
        {QStringLiteral("connection.secureConnection"), [](EasAccount *a) { return QVariant(a->connectionConfiguration()->secureConnection()); }},
        {QStringLiteral("connection.portNumber"), [](EasAccount *a) { return QVariant(a->connectionConfiguration()->portNumber()); }},
        {QStringLiteral("connection.serverAddress"), [](EasAccount *a) { return QVariant(a->connectionConfiguration()->serverAddress()); }},
        {QStringLiteral("connection.domainName"), [](EasAccount *a) { return QVariant(a->connectionConfiguration()->domainName()); }},
        {QStringLiteral("connection.userCertificatePath"), [](EasAccount *a) { return QVariant(a->connectionConfiguration()->userCertificatePath()); }},
        {QStringLiteral("schedule.enabled"), [](EasAccount *a) { return QVariant(a->scheduleConfiguration()->enabled()); }},
        {QStringLiteral("schedule.offPeakSchedule"), [](EasAccount *a) { return QVariant(a->scheduleConfiguration()->offPeakSchedule()); }},
        {QStringLiteral("schedule.peakSchedule"), [](EasAccount *a) { return QVariant(a->scheduleConfiguration()->peakSchedule()); }},
        {QStringLiteral("schedule.peakDays"), [](EasAccount *a) { return QVariant(a->scheduleConfiguration()->peakDays()); }},
        {QStringLiteral("schedule.peakStartTime"), [](EasAccount *a) { return QVariant(a->scheduleConfiguration()->peakStartTime()); }},
        {QStringLiteral("schedule.peakEndTime"), [](EasAccount *a) { return QVariant(a->scheduleConfiguration()->peakEndTime()); }},
    };
    return table;
}
} // namespace

// QtTest runs the private slots as tests on one object and pairs each X with its X_data(), which
// supplies the rows. Members therefore outlive a single test unless init() or cleanup() resets
// them.
class tst_AccountConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsEveryKey_data();
    void readsEveryKey();
    void emailSignalsOnlyRealChanges_data();
    void emailSignalsOnlyRealChanges();
    void otherConfigurationsSignalEveryUpdate();
    void changedCredentialsAreFetchedOnce();
    void connectionWritesAreSaved();
    void firstSyncCompletedIsSavedPerService();

private:
    // Starts the engine with one account holding the given account-wide values and records its id
    // in mId. It can return null, so callers check the result before using it.
    EasAccount *start(const QVariantMap &global = QVariantMap());

    QScopedPointer<EngineFixture> mEngine;
    // Set by start(), or directly by readsEveryKey(). cleanup() leaves it alone, so a new test
    // must set it before passing it to the store.
    Accounts::AccountId mId = 0;
};

void tst_AccountConfiguration::init()
{
    // QtTest calls this before every data row as well as every plain test, so settings written by
    // one row can't be held by the engine object of the next.
    mEngine.reset(new EngineFixture);
}

void tst_AccountConfiguration::cleanup()
{
    // Runs after a failed test too. Destroying the fixture here means the old one is gone before
    // init() constructs its successor; reset() in init() alone would build the new one first.
    mEngine.reset();
}

EasAccount *tst_AccountConfiguration::start(const QVariantMap &global)
{
    EasAccount *account = mEngine->startWith(kProvider, global);
    // A null account gives id 0, which is what the QVERIFY(mId) in readsEveryKey() treats as
    // invalid. The check on the pointer is left to the caller because QVERIFY only returns from
    // the function it stands in.
    mId = account ? Accounts::AccountId(account->id()) : 0;
    return account;
}

void tst_AccountConfiguration::readsEveryKey_data()
{
    // Rows stream their cells in this order and with exactly these types. The last two columns
    // hold QVariant, so a plain string or number must be wrapped before it is streamed.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");

    // Left empty on purpose: as a scope it means the account's own keys rather than those of a
    // service.
    const QString global;
    // The row name doubles as the name looked up in getters(), so this helper fits only one row
    // per getter.
    auto row = [](const char *name, const QString &scope, const char *key, const QVariant &stored,
                  const QVariant &expected) {
        QTest::newRow(name) << QString::fromLatin1(name) << scope << QString::fromLatin1(key) << stored << expected;
    };
    // A new row should store a value that differs from what the getter returns for a missing key;
    // otherwise it passes even if the key is never read.
    row("email.enabled", kEmail, "enabled", false, false);
    row("email.conversationMode", kEmail, "conversation_mode", true, true);
    row("email.saveInSentItems", kEmail, "save_in_sent_items", true, true);
    row("email.signatureEnabled", kEmail, "signatureEnabled", true, true);
    row("email.firstSyncCompleted", kEmail, "firstSyncCompleted", true, true);
    row("email.signature", kEmail, "signature", QStringLiteral("-- jo"), QStringLiteral("-- jo"));
    row("email.previewSize", kEmail, "preview_size", 2048, 2048);
    row("email.syncPastTime", kEmail, "sync_past_time", 4, 4);
    // The email configuration exposes this value, but it comes from an account-wide connection
    // key, not from the email service.
    row("email.emailAddress", global, "connection/emailaddress", QStringLiteral("jo@example.org"), QStringLiteral("jo@example.org"));
    row("calendar.enabled", kCalendar, "enabled", false, false);
    row("calendar.syncPastTime", kCalendar, "sync_past_time", 5, 5);
    row("calendar.calendarName", kCalendar, "name", QStringLiteral("Work"), QStringLiteral("Work"));
    row("calendar.firstSyncCompleted", kCalendar, "firstSyncCompleted", true, true);
    row("contacts.enabled", kContacts, "enabled", false, false);
    row("contacts.syncLocalContacts", kContacts, "sync_local", true, true);
    row("contacts.firstSyncCompleted", kContacts, "firstSyncCompleted", true, true);
    row("connection.acceptAllCertificates", global, "connection/accept_all_certificates", true, true);
    row("connection.secureConnection", global, "connection/secure_connection", true, true);
    row("connection.portNumber", global, "connection/port", 8443, 8443);
    row("connection.serverAddress", global, "connection/server_address", QStringLiteral("mail.example.org"), QStringLiteral("mail.example.org"));
    row("connection.domainName", global, "connection/domain", QStringLiteral("CORP"), QStringLiteral("CORP"));
    row("connection.userCertificatePath", global, "connection/ssl_certificate_path", QStringLiteral("/c.p12"), QStringLiteral("/c.p12"));
    row("schedule.enabled", global, "schedule/enabled", true, true);
    // The number is stored as text here and must come back as an integer: "15" reads as 15.
    row("schedule.offPeakSchedule", global, "schedule/off_peak_schedule", QStringLiteral("15"), 15);
    // Text that is no number reads as 0. The row is written out because its name has a suffix that
    // getters() doesn't know, so the getter name has to be given separately.
    QTest::newRow("schedule.offPeakSchedule-not-a-number") << QStringLiteral("schedule.offPeakSchedule") << global
                    << QStringLiteral("schedule/off_peak_schedule") << QVariant(QStringLiteral("soon")) << QVariant(0);
    row("schedule.peakSchedule", global, "schedule/peak_schedule", 30, 30);
    row("schedule.peakDays", global, "schedule/peak_days", 62, 62);
    row("schedule.peakStartTime", global, "schedule/peak_start_tm", 480, 480);
    row("schedule.peakEndTime", global, "schedule/peak_end_tm", 1080, 1080);
}

void tst_AccountConfiguration::readsEveryKey()
{
    QFETCH(QString, value);
    QFETCH(QString, scope);
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);

    // The account and its key exist before the engine starts, so this covers the initial load and
    // not the reaction to a later change.
    mId = mEngine->accounts().createAccount(kProvider);
    QVERIFY(mId);
    mEngine->accounts().setValues(mId, scope, {{key, stored}});
    QVERIFY(mEngine->start());
    EasAccount *account = mEngine->account(mId);
    QVERIFY(account);
    const Getter getter = getters().value(value);
    // Catches a row whose name is missing from getters(); calling the empty function would throw
    // instead of failing with a clear message.
    QVERIFY(getter);
    QCOMPARE(getter(account), expected);
}

void tst_AccountConfiguration::emailSignalsOnlyRealChanges_data()
{
    // emailService and global are the values written after the start; announcements is the number
    // of emailConfigurationChanged signals they may cause in total.
    QTest::addColumn<QVariantMap>("emailService");
    QTest::addColumn<QVariantMap>("global");
    QTest::addColumn<int>("announcements");

    // Every row writes at least one email service key, since the test waits for an update of that
    // service. The "unrelated" key provides one without touching a value the engine reads.
    QTest::newRow("nothing") << QVariantMap{{QStringLiteral("unrelated"), 1}} << QVariantMap() << 0;
    // This value is taken over without an announcement; the test checks separately that the getter
    // returns 6.
    QTest::newRow("sync-past-time-only") << QVariantMap{{QStringLiteral("sync_past_time"), 6}} << QVariantMap() << 0;
    QTest::newRow("address-only") << QVariantMap{{QStringLiteral("unrelated"), 1}}
                                  << QVariantMap{{QStringLiteral("connection/emailaddress"), QStringLiteral("new@example.org")}} << 1;
    // Two values change, one account-wide and one in the service, yet a single signal covers both.
    QTest::newRow("address-and-signature") << QVariantMap{{QStringLiteral("signature"), QStringLiteral("bye")}}
                                  << QVariantMap{{QStringLiteral("connection/emailaddress"), QStringLiteral("new@example.org")}} << 1;
    QTest::newRow("two-service-keys") << QVariantMap{{QStringLiteral("signature"), QStringLiteral("bye")},
                                                     {QStringLiteral("preview_size"), 100}} << QVariantMap() << 1;
}

void tst_AccountConfiguration::emailSignalsOnlyRealChanges()
{
    QFETCH(QVariantMap, emailService);
    QFETCH(QVariantMap, global);
    QFETCH(int, announcements);

    EasAccount *account = start();
    QVERIFY(account);
    QSharedPointer<EmailAccountConfiguration> email = account->emailConfiguration();
    QSignalSpy changed(email.data(), &EmailAccountConfiguration::emailConfigurationChanged);
    QSignalSpy passwordChanged(email.data(), &EmailAccountConfiguration::passwordChanged);
    // Created after the engine's, it hears an update after they have.
    Accounts::Manager witness(QStringLiteral("e-mail"));
    // The libaccounts manager emits accountUpdated only when it was created for a service type,
    // and only for updates of that type, hence the "e-mail" argument.
    QSignalSpy updates(&witness, &Accounts::Manager::accountUpdated);

    // Global keys alone are not reported; the service key that the settings
    // screen saves with them is.
    if (!global.isEmpty())
        mEngine->accounts().setValues(mId, QString(), global);
    // Written last because this is the write that gets reported. In the opposite order the engine
    // could handle the update before the new address is in the store.
    mEngine->accounts().setValues(mId, kEmail, emailService);
    // Needed for the rows that expect 0 as well: without proof that an update went through, a
    // count of zero would also hold when nothing had been delivered yet.
    QVERIFY(updates.wait(kTimeout));

    QCOMPARE(changed.count(), announcements);
    QVERIFY(passwordChanged.isEmpty());
    // The new value must be readable even though this row expects no signal.
    if (emailService.contains(QStringLiteral("sync_past_time")))
        QCOMPARE(email->syncPastTime(), 6);
    if (!global.isEmpty())
        QCOMPARE(email->emailAddress(), QStringLiteral("new@example.org"));
}

void tst_AccountConfiguration::otherConfigurationsSignalEveryUpdate()
{
    EasAccount *account = start();
    QVERIFY(account);
    QSignalSpy calendar(account->calendarConfiguration().data(), &CalendarAccountConfiguration::calendarConfigurationChanged);
    QSignalSpy contacts(account->contactsConfiguration().data(), &ContactsAccountConfiguration::contactsConfigurationChanged);
    QSignalSpy connection(account->connectionConfiguration().data(), &ConnectionAccountConfiguration::connectionConfigurationChanged);
    QSignalSpy schedule(account->scheduleConfiguration().data(), &ScheduleAccountConfiguration::scheduleConfigurationChanged);
    // The account passes on the calendar configuration's signal, so one calendar update should
    // count once on each of the two objects.
    QSignalSpy accountCalendar(account, &EasAccount::calendarConfigurationChanged);
    // The email service and the calendar and contacts services are reported under different types,
    // so each group needs its own witness to wait on.
    Accounts::Manager emailWitness(QStringLiteral("e-mail"));
    QSignalSpy emailUpdates(&emailWitness, &Accounts::Manager::accountUpdated);
    Accounts::Manager syncWitness(QStringLiteral("sync"));
    QSignalSpy syncUpdates(&syncWitness, &Accounts::Manager::accountUpdated);

    // Nothing the engine reads changes: the configurations say so anyway.
    mEngine->accounts().setValues(mId, kEmail, {{QStringLiteral("unrelated"), 1}});
    QVERIFY(emailUpdates.wait(kTimeout));
    // Connection and schedule follow updates of the email service, while the calendar must stay
    // silent until a "sync" update arrives.
    QCOMPARE(connection.count(), 1);
    QCOMPARE(schedule.count(), 1);
    QCOMPARE(calendar.count(), 0);

    mEngine->accounts().setValues(mId, kCalendar, {{QStringLiteral("unrelated"), 1}});
    QVERIFY(syncUpdates.wait(kTimeout));
    QCOMPARE(calendar.count(), 1);
    // Only a calendar key was written, but the contacts configuration announces the update too, as
    // it doesn't check which service or value changed.
    QCOMPARE(contacts.count(), 1);
    QCOMPARE(accountCalendar.count(), 1);

    // A real change is read.
    mEngine->accounts().setValues(mId, kCalendar, {{QStringLiteral("name"), QStringLiteral("Home")}});
    // wait() looks for a new emission after it is called, so the one recorded for the previous
    // write doesn't satisfy it.
    QVERIFY(syncUpdates.wait(kTimeout));
    QCOMPARE(account->calendarConfiguration()->calendarName(), QStringLiteral("Home"));
}

void tst_AccountConfiguration::changedCredentialsAreFetchedOnce()
{
    // The identity has to exist first, because its id goes into the account's values as
    // CredentialsId when the account is set up.
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    QVERIFY(identity);
    EasAccount *account = start({{QStringLiteral("CredentialsId"), identity}});
    QVERIFY(account);
    QSharedPointer<EmailAccountConfiguration> email = account->emailConfiguration();
    QSignalSpy passwordChanged(email.data(), &EmailAccountConfiguration::passwordChanged);
    QSignalSpy credentialsChanged(account, &EasAccount::credentialsChanged);
    Accounts::Manager witness(QStringLiteral("e-mail"));
    QSignalSpy updates(&witness, &Accounts::Manager::accountUpdated);

    // The account setup stored new credentials: they are fetched again.
    mEngine->accounts().setValues(mId, kEmail, {{QStringLiteral("credentials_update_counter"), 1}});
    // Waits for the account's signal and not for the store update, since fetching the credentials
    // can finish later than the update that triggered it.
    QVERIFY(credentialsChanged.wait(kTimeout));
    QCOMPARE(passwordChanged.count(), 1);

    // Once fetched, further updates do not fetch again.
    updates.clear();
    mEngine->accounts().setValues(mId, kEmail, {{QStringLiteral("unrelated"), 2}});
    QVERIFY(updates.wait(kTimeout));
    // The spies were not cleared, so 1 is the total over both updates: one fetch for the counter
    // and none for the unrelated key.
    QCOMPARE(passwordChanged.count(), 1);
    QCOMPARE(credentialsChanged.count(), 1);
}

void tst_AccountConfiguration::connectionWritesAreSaved()
{
    // Starts with a secure connection, so the later switch to "http" must turn a stored true into
    // false.
    EasAccount *account = start({{QStringLiteral("connection/secure_connection"), true}});
    QVERIFY(account);
    QSharedPointer<ConnectionAccountConfiguration> connection = account->connectionConfiguration();
    QSignalSpy changed(connection.data(), &ConnectionAccountConfiguration::connectionConfigurationChanged);

    connection->setScheme(QStringLiteral("https"));
    connection->setPortNumber(8443);
    connection->setServerAddress(QStringLiteral("moved.example.org"));
    // The setters take effect on the object at once, with no wait for the store to report the
    // change.
    QCOMPARE(connection->scheme(), QStringLiteral("https"));
    QCOMPARE(connection->portNumber(), 8443);
    QCOMPARE(connection->serverAddress(), QStringLiteral("moved.example.org"));
    // The configuration's own writes must not be announced by the setters themselves.
    QVERIFY(changed.isEmpty());

    AccountsFixture &accounts = mEngine->accounts();
    // The scheme is not stored as text: "https" is saved as true under this key, and "http"
    // further down as false.
    QCOMPARE(accounts.storedValue(mId, QString(), QStringLiteral("connection/secure_connection")), QVariant(true));
    QCOMPARE(accounts.storedValue(mId, QString(), QStringLiteral("connection/port")), QVariant(8443));
    QCOMPARE(accounts.storedValue(mId, QString(), QStringLiteral("connection/server_address")),
             QVariant(QStringLiteral("moved.example.org")));

    connection->setScheme(QStringLiteral("http"));
    QCOMPARE(accounts.storedValue(mId, QString(), QStringLiteral("connection/secure_connection")), QVariant(false));
}

void tst_AccountConfiguration::firstSyncCompletedIsSavedPerService()
{
    EasAccount *account = start();
    QVERIFY(account);
    Accounts::Manager witness(QStringLiteral("sync"));
    QSignalSpy updates(&witness, &Accounts::Manager::accountUpdated);
    mEngine->accounts().setServiceEnabled(mId, kContacts, false);
    // The engine has to learn that contacts are disabled before the flag is set; without this wait
    // it could still count the service as enabled and write to it.
    QVERIFY(updates.wait(kTimeout));
    QVERIFY(!account->contactsConfiguration()->enabled());

    // One call saves the flag for the account and for each enabled service, under the same key in
    // different scopes.
    account->setFirstSyncCompleted(true);
    AccountsFixture &accounts = mEngine->accounts();
    const QString key = QStringLiteral("firstSyncCompleted");
    QCOMPARE(accounts.storedValue(mId, QString(), key), QVariant(true));
    QCOMPARE(accounts.storedValue(mId, kEmail, key), QVariant(true));
    QCOMPARE(accounts.storedValue(mId, kCalendar, key), QVariant(true));
    // An invalid QVariant means nothing was stored for the disabled service, which is stricter
    // than a stored false.
    QVERIFY(!accounts.storedValue(mId, kContacts, key).isValid());
    QVERIFY(account->firstSyncCompleted());
    QVERIFY(account->calendarConfiguration()->firstSyncCompleted());

    // The account's flag already set, enabled services are still told.
    account->calendarConfiguration()->setFirstSyncCompleted(false);
    // Setting the flag on one configuration saves it in that service's scope, which leaves the
    // account's flag true and the calendar's false for the next step.
    QCOMPARE(accounts.storedValue(mId, kCalendar, key), QVariant(false));
    // Returning early because the account's flag is already true would leave the calendar at
    // false.
    account->setFirstSyncCompleted(true);
    QCOMPARE(accounts.storedValue(mId, kCalendar, key), QVariant(true));
}

// Provides a QCoreApplication, whose event loop the waits rely on, without needing a display.
QTEST_GUILESS_MAIN(tst_AccountConfiguration)
#include "tst_accountconfiguration.moc"

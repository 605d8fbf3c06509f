/*
 * Creates the plug-in's QML types by name and puts questions to CheckExistence in JavaScript,
 * against a temporary accounts database. QtTest runs init() before each data row as well as each
 * plain test, so every run starts from the same six accounts, and the expected answers in
 * existingLoginIsFound_data() hold for just that set. Each test body makes its own QML fixture
 * after the database is in place and loses it before cleanup() drops the database.
 */
#include "accountsfixture.h"
#include "qmlfixture.h"

#include <QtTest>

// The plug-in as the settings screens load it, and its check for accounts
// that already exist.
namespace {
const QString kProvider = QStringLiteral("tessarileas");
const QString kOAuthProvider = QStringLiteral("tessarileas-oauth");

// Builds the global settings of one account. The e-mail key is put in even when the address is
// empty, so ann, lee and pia are accounts with an empty address.
QVariantMap login(const QString &user, const QString &server, const QString &domain, const QString &email)
{
    QVariantMap settings{{QStringLiteral("connection/username"), user},
                         {QStringLiteral("connection/server_address"), server},
                         {QStringLiteral("connection/emailaddress"), email}};
    // Null and empty differ here: QString() leaves the key out, while an empty, non-null string
    // would be passed on as a domain.
    if (!domain.isNull())
        settings.insert(QStringLiteral("connection/domain"), domain);
    return settings;
}
} // namespace

class tst_QmlPlugin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typesLoadUnderTheModule_data();
    void typesLoadUnderTheModule();
    void existingLoginIsFound_data();
    void existingLoginIsFound();
    void knownAddressesAreThoseAtCreation();

private:
    // Held for one run only, so the account that one test adds is not there for the next.
    QScopedPointer<AccountsFixture> mAccounts;
};

void tst_QmlPlugin::init()
{
    // The fixture's constructor sets the environment that the accounts library reads, so it has to
    // come before any object that opens the accounts.
    mAccounts.reset(new AccountsFixture);
    QVERIFY(mAccounts->isValid());
    // Server in mixed case and the domain in its own setting: the rows about jo change the case of
    // one part at a time.
    QVERIFY(mAccounts->createAccount(kProvider, true,
                                     login(QStringLiteral("jo"), QStringLiteral("Mail.Example.test"),
                                           QStringLiteral("CORP"), QStringLiteral("jo@example.test"))));
    // No domain and no address: the counterpart for rows that ask with and without a domain.
    QVERIFY(mAccounts->createAccount(kProvider, true,
                                     login(QStringLiteral("ann"), QStringLiteral("mail.example.test"), QString(),
                                           QString())));
    // Complete but disabled, so neither its login nor its address may count as taken.
    QVERIFY(mAccounts->createAccount(kProvider, false,
                                     login(QStringLiteral("max"), QStringLiteral("mail.example.test"),
                                           QString(), QStringLiteral("max@example.test"))));
    // Its calendars and contacts are still the server's: the login is taken.
    const Accounts::AccountId kim = mAccounts->createAccount(
            kOAuthProvider, true,
            login(QStringLiteral("kim"), QStringLiteral("mail.example.test"), QString(),
                  QStringLiteral("kim@example.test")));
    // createAccount() returns 0 when the account could not be stored.
    QVERIFY(kim);
    // createAccount() enables each service, so mail is switched off afterwards. The name is put
    // together from the provider's, here "tessarileas-oauth-email".
    mAccounts->setServiceEnabled(kim, kOAuthProvider + QStringLiteral("-email"), false);
    // The login itself is an address, so the part after the @ is a domain inside the user name.
    QVERIFY(mAccounts->createAccount(kProvider, true,
                                     login(QStringLiteral("lee@example.test"), QStringLiteral("mail.example.test"),
                                           QString(), QString())));
    // The stored user name is CORP\pia, with one backslash and no domain setting beside it.
    QVERIFY(mAccounts->createAccount(kProvider, true,
                                     login(QStringLiteral("CORP\\pia"), QStringLiteral("mail.example.test"),
                                           QString(), QString())));
}

void tst_QmlPlugin::cleanup()
{
    mAccounts.reset();
}

void tst_QmlPlugin::typesLoadUnderTheModule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    for (const char *name : {"AutoDiscovery", "CheckCredentials", "CheckProvision", "CheckExistence", "OofSettings", "CertificateHelper"})
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(name);
    // The one row where the QML name and the C++ class name differ, in the case of "GAL".
    QTest::newRow("GalSearchModel") << QStringLiteral("GalSearchModel") << QStringLiteral("GALSearchModel");
}

void tst_QmlPlugin::typesLoadUnderTheModule()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QmlFixture qml;
    // Nothing stands between the braces: an object that declares properties of its own can get a
    // generated class name, and the comparison below would fail.
    QObject *object = qml.create(name + QStringLiteral(" {}"));
    QVERIFY(object);
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
}

// Each row is an expression evaluated on a CheckExistence object; alreadyCreated() takes user,
// server and domain in that order. Together the rows fix the rule that servers and domains match
// in any case, while user names must match exactly.
void tst_QmlPlugin::existingLoginIsFound_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("found");

    QTest::newRow("same-login") << "alreadyCreated('jo', 'Mail.Example.test', 'CORP')" << true;
    QTest::newRow("server-in-other-case") << "alreadyCreated('jo', 'mail.example.TEST', 'CORP')" << true;
    QTest::newRow("domain-in-other-case") << "alreadyCreated('jo', 'Mail.Example.test', 'corp')" << true;
    QTest::newRow("user-in-other-case") << "alreadyCreated('JO', 'Mail.Example.test', 'CORP')" << false;
    // A domain left out is no wildcard: jo is stored with CORP, so jo without a domain is another
    // login.
    QTest::newRow("no-domain-against-domain") << "alreadyCreated('jo', 'Mail.Example.test', '')" << false;
    QTest::newRow("no-domain-against-none") << "alreadyCreated('ann', 'mail.example.test', '')" << true;
    QTest::newRow("domain-against-none") << "alreadyCreated('ann', 'mail.example.test', 'CORP')" << false;
    QTest::newRow("disabled-account") << "alreadyCreated('max', 'mail.example.test', '')" << false;
    QTest::newRow("mail-service-off") << "alreadyCreated('kim', 'mail.example.test', '')" << true;
    QTest::newRow("login-domain-in-other-case") << "alreadyCreated('lee@Example.TEST', 'mail.example.test', '')"
                                                << true;
    QTest::newRow("login-user-in-other-case") << "alreadyCreated('Lee@example.test', 'mail.example.test', '')"
                                              << false;
    // Escaped twice: four backslashes in C++ are two in the JavaScript text and one in the string,
    // so the user asked for is corp\pia.
    QTest::newRow("login-windows-domain-in-other-case")
            << "alreadyCreated('corp\\\\pia', 'mail.example.test', '')" << true;
    QTest::newRow("login-windows-user-in-other-case")
            << "alreadyCreated('CORP\\\\Pia', 'mail.example.test', '')" << false;
    // A domain before the backslash counts the same as one given apart: CORP\jo with no domain
    // matches the stored jo with CORP. The next row asks the same the other way round.
    QTest::newRow("domain-apart-against-domain-in-login")
            << "alreadyCreated('CORP\\\\jo', 'Mail.Example.test', '')" << true;
    QTest::newRow("domain-in-login-against-domain-apart")
            << "alreadyCreated('pia', 'mail.example.test', 'corp')" << true;
    QTest::newRow("empty-user") << "alreadyCreated('', 'mail.example.test', '')" << false;
    // ann exists without a domain, so the empty server alone must make the answer false.
    QTest::newRow("empty-server") << "alreadyCreated('ann', '', '')" << false;
    QTest::newRow("known-address") << "knownEmail('jo@example.test')" << true;
    // Addresses follow the same rule as logins: the part before the @ is compared exactly, the
    // part after it in any case.
    QTest::newRow("address-in-other-case") << "knownEmail('Jo@example.test')" << false;
    QTest::newRow("address-domain-in-other-case") << "knownEmail('jo@EXAMPLE.test')" << true;
    QTest::newRow("address-of-account-with-mail-off") << "knownEmail('kim@example.test')" << true;
    // ann, lee and pia have empty addresses, and an empty question must not match them.
    QTest::newRow("empty-address") << "knownEmail('')" << false;
    QTest::newRow("address-of-disabled-account") << "knownEmail('max@example.test')" << false;
}

void tst_QmlPlugin::existingLoginIsFound()
{
    QFETCH(QString, call);
    QFETCH(bool, found);
    QmlFixture qml;
    QObject *check = qml.create(QStringLiteral("CheckExistence {}"));
    QVERIFY(check);
    const QVariant result = qml.evaluate(check, call);
    // An invalid QVariant also gives false from toBool(), so without this check a call that
    // returned nothing could pass the rows that expect false.
    QCOMPARE(result.userType(), int(QMetaType::Bool));
    QCOMPARE(result.toBool(), found);
}

// The addresses are read once; logins at every call.
void tst_QmlPlugin::knownAddressesAreThoseAtCreation()
{
    QmlFixture qml;
    QObject *check = qml.create(QStringLiteral("CheckExistence {}"));
    QVERIFY(check);
    // Stored only after the check object exists. The accounts of init() could not show the
    // difference, since they are there before it.
    QVERIFY(mAccounts->createAccount(kProvider, true,
                                     login(QStringLiteral("liv"), QStringLiteral("eas.other.test"), QString(),
                                           QStringLiteral("liv@other.test"))));
    // Both questions go to the same object, so the different answers come from when it reads, not
    // from what is stored.
    QCOMPARE(qml.evaluate(check, QStringLiteral("alreadyCreated('liv', 'eas.other.test', '')")).toBool(), true);
    QCOMPARE(qml.evaluate(check, QStringLiteral("knownEmail('liv@other.test')")).toBool(), false);
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_QmlPlugin)
#include "tst_qmlplugin.moc"

/*
 * Checks how a provisioning document is compared with what the device and the account allow. The
 * table rows store device lock settings, build a document, pick the account with the wanted sync
 * window and call verifyPolicy, which returns a verdict and fills a map of policy number to value.
 * In the rows here 1 means the map stayed empty, 2 that something was not met, and 3 that one of
 * the device lock policies 1, 3, 5 or 35 was among it. The engine and its three accounts are set
 * up once and shared by all tests.
 */
#include "devicelock.h"
#include "easaccount.h"
#include "easprovisiondoc.h"
#include "enginefixture.h"
#include "exchangeactivesync.h"
#include "provisionmanager.h"

#include <QtTest>

using DocumentChange = void (*)(EasProvisionDoc &);
// Lets a plain function pointer be a test column. Only lambdas without captures convert to it, so
// the changes below cannot refer to local variables.
Q_DECLARE_METATYPE(DocumentChange)
using FailedPolicies = QMap<int, QVariant>;

namespace {

const QString kProvider = QStringLiteral("tessarileas");

// A document every device meets.
EasProvisionDoc permissiveDocument()
{
    // A document left at its defaults fails 18 policies on a device without a lock, as the row
    // defaults shows, so each has to be opened here before a single one can be tested.
    EasProvisionDoc doc;
    doc.setAllowBluetooth(EasProvisionDoc::BluetoothAllowed);
    doc.setAllowBrowser(true);
    doc.setAllowCamera(true);
    doc.setAllowConsumerEmail(true);
    doc.setAllowHTMLEmail(true);
    doc.setAllowInternetSharing(true);
    doc.setAllowPOPIMAPEmail(true);
    doc.setAllowRemoteDesktop(true);
    doc.setAllowTextMessaging(true);
    doc.setAllowUnsignedApplications(true);
    doc.setAllowUnsignedInstallationPackages(true);
    doc.setAllowWiFi(true);
    doc.setAttachmentsEnabled(true);
    doc.setMaxCalendarAgeFilter(AirSyncOptions::NoFilter);
    doc.setMaxEmailAgeFilter(AirSyncOptions::NoFilter);
    // -1 passes, whereas 0, the default, and 1024 are reported as limits not met.
    doc.setMaxEmailBodyTruncationSize(-1);
    doc.setMaxEmailHTMLBodyTruncationSize(-1);
    doc.setMinDevicePasswordComplexCharacters(1);
    return doc;
}

// Each entry as key=type:value, so that a value of the wrong type shows.
QByteArray describe(const FailedPolicies &map)
{
    QStringList entries;
    // QMap iterates in ascending key order, so the text does not depend on the order in which
    // policies were found.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // QVariant turns a list into text only when it holds exactly one string, so a longer list
        // would come out empty. Joined by hand, the hashes a1 and b2 under 42 give
        // 42=QStringList:a1,b2.
        const QString value = it.value().userType() == QMetaType::QStringList
                ? it.value().toStringList().join(QLatin1Char(','))
                : it.value().toString();
        entries << QStringLiteral("%1=%2:%3").arg(it.key()).arg(QLatin1String(it.value().typeName()), value);
    }
    return entries.join(QLatin1Char(' ')).toUtf8();
}

// A lock that meets the password policies of the row all-met. automaticLocking counts minutes
// while the document's timeout counts seconds: 5 is 300 seconds, which fits a timeout of 900 but
// not one of 60.
QVariantMap lockedDevice(int automaticLocking = 5)
{
    return {{QStringLiteral("enabled"), true},
            {QStringLiteral("currentCodeLength"), 6},
            {QStringLiteral("minimumCodeLength"), 4},
            {QStringLiteral("maximumAttempts"), 10},
            {QStringLiteral("automaticLocking"), automaticLocking}};
}

} // namespace

class tst_ProvisionManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void policiesAgainstDevice_data();
    void policiesAgainstDevice();
    void passwordPoliciesAgainstDeviceLock_data();
    void passwordPoliciesAgainstDeviceLock();
    void earlierEntriesCountAndStay();

private:
    // An account whose calendar and e-mail sync windows are both syncWindow.
    EasAccount *accountWithWindow(int syncWindow) const;

    QScopedPointer<EngineFixture> mEngine;
    QMap<int, quint64> mAccounts; // sync window to account id
};

void tst_ProvisionManager::initTestCase()
{
    mEngine.reset(new EngineFixture);
    // 0 sets no window, and 4 and 6 lie on either side of the age filter of 5 used below.
    for (const int window : {0, 4, 6}) {
        const Accounts::AccountId id = mEngine->accounts().createAccount(kProvider);
        QVERIFY(id);
        // Calendar and e-mail get the same window under separate services, so either age filter
        // can be tested with one account.
        mEngine->accounts().setValues(id, ExchangeActiveSync::calendarServiceName(kProvider),
                                      {{QStringLiteral("sync_past_time"), window}});
        mEngine->accounts().setValues(id, ExchangeActiveSync::emailServiceName(kProvider),
                                      {{QStringLiteral("sync_past_time"), window}});
        mAccounts.insert(window, id);
    }
    QVERIFY(mEngine->start());
}

void tst_ProvisionManager::cleanupTestCase()
{
    mEngine.reset();
}

EasAccount *tst_ProvisionManager::accountWithWindow(int syncWindow) const
{
    // A window that initTestCase did not set up gives the id 0; callers check the pointer they
    // get.
    return mEngine->account(mAccounts.value(syncWindow));
}

void tst_ProvisionManager::policiesAgainstDevice_data()
{
    QTest::addColumn<DocumentChange>("change");
    QTest::addColumn<bool>("permissive");
    QTest::addColumn<QVariantMap>("deviceLock");
    QTest::addColumn<int>("syncWindow");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("failed");

    const QVariantMap noLock;
    const QVariantMap noSideloading = {{QStringLiteral("sideloadingAllowed"), false}};
    // Given the pointer type by name, since streaming a bare lambda would add a value of the
    // closure's type, not of the column's.
    const DocumentChange unchanged = [](EasProvisionDoc &) {};

    QTest::newRow("permissive-without-lock") << unchanged << true << noLock << 0 << 1 << QByteArray();
    QTest::newRow("permissive-with-lock") << unchanged << true << lockedDevice() << 6 << 1 << QByteArray();
    // The age filters 34 and 36 are at -1 here and fail even for an account without a window,
    // where a filter of 5 passes.
    QTest::newRow("defaults") << unchanged << false << noLock << 0 << 2
        << QByteArray("4=uint:0 6=int:-1 7=bool:false 8=bool:false 9=bool:false 11=bool:false "
                      "12=bool:false 14=bool:false 15=bool:false 20=bool:false 21=bool:false "
                      "22=bool:false 23=bool:false 24=bool:false 34=int:-1 36=int:-1 37=int:0 38=int:0");
    // Differs from the row above by entry 21 alone: where the device forbids sideloading, a ban on
    // unsigned applications is already met. Entry 22, unsigned packages, stays.
    QTest::newRow("defaults-without-sideloading") << unchanged << false << noSideloading << 0 << 2
        << QByteArray("4=uint:0 6=int:-1 7=bool:false 8=bool:false 9=bool:false 11=bool:false "
                      "12=bool:false 14=bool:false 15=bool:false 20=bool:false "
                      "22=bool:false 23=bool:false 24=bool:false 34=int:-1 36=int:-1 37=int:0 38=int:0");

    // One policy not met at a time, each under its number with its value type.
    struct Single {
        const char *name;
        DocumentChange change;
        const char *entry;
    };
    const Single singles[] = {
        {"alphanumeric-password", [](EasProvisionDoc &d) { d.setAlphanumericDevicePasswordRequired(true); }, "2=bool:true"},
        {"complex-characters", [](EasProvisionDoc &d) { d.setMinDevicePasswordComplexCharacters(3); }, "4=uint:3"},
        {"bluetooth-hands-free", [](EasProvisionDoc &d) { d.setAllowBluetooth(EasProvisionDoc::BluetoothHandsFreeOnly); }, "6=int:1"},
        {"bluetooth-out-of-range", [](EasProvisionDoc &d) { d.setAllowBluetooth(EasProvisionDoc::AllowBluetoothValues(7)); }, "6=int:7"},
        {"browser", [](EasProvisionDoc &d) { d.setAllowBrowser(false); }, "7=bool:false"},
        {"camera", [](EasProvisionDoc &d) { d.setAllowCamera(false); }, "8=bool:false"},
        {"consumer-email", [](EasProvisionDoc &d) { d.setAllowConsumerEmail(false); }, "9=bool:false"},
        {"html-email", [](EasProvisionDoc &d) { d.setAllowHTMLEmail(false); }, "11=bool:false"},
        {"internet-sharing", [](EasProvisionDoc &d) { d.setAllowInternetSharing(false); }, "12=bool:false"},
        {"pop-imap", [](EasProvisionDoc &d) { d.setAllowPOPIMAPEmail(false); }, "14=bool:false"},
        {"remote-desktop", [](EasProvisionDoc &d) { d.setAllowRemoteDesktop(false); }, "15=bool:false"},
        {"text-messaging", [](EasProvisionDoc &d) { d.setAllowTextMessaging(false); }, "20=bool:false"},
        {"unsigned-applications", [](EasProvisionDoc &d) { d.setAllowUnsignedApplications(false); }, "21=bool:false"},
        {"unsigned-packages", [](EasProvisionDoc &d) { d.setAllowUnsignedInstallationPackages(false); }, "22=bool:false"},
        {"wifi", [](EasProvisionDoc &d) { d.setAllowWiFi(false); }, "23=bool:false"},
        {"attachments", [](EasProvisionDoc &d) { d.setAttachmentsEnabled(false); }, "24=bool:false"},
        {"device-encryption", [](EasProvisionDoc &d) { d.setRequireDeviceEncryption(true); }, "26=bool:true"},
        {"encrypted-smime", [](EasProvisionDoc &d) { d.setRequireEncryptedSMIMEMessages(true); }, "27=bool:true"},
        {"manual-sync-roaming", [](EasProvisionDoc &d) { d.setRequireManualSyncWhenRoaming(true); }, "28=bool:true"},
        {"signed-smime", [](EasProvisionDoc &d) { d.setRequireSignedSMIMEMessages(true); }, "29=bool:true"},
        {"password-expiration", [](EasProvisionDoc &d) { d.setDevicePasswordExpiration(90); }, "31=uint:90"},
        {"password-history", [](EasProvisionDoc &d) { d.setDevicePasswordHistory(5); }, "32=uint:5"},
        {"attachment-size", [](EasProvisionDoc &d) { d.setMaxAttachmentSize(4294967295u); }, "33=uint:4294967295"},
        {"body-truncation", [](EasProvisionDoc &d) { d.setMaxEmailBodyTruncationSize(0); }, "37=int:0"},
        {"html-truncation", [](EasProvisionDoc &d) { d.setMaxEmailHTMLBodyTruncationSize(1024); }, "38=int:1024"},
        {"unapproved-applications", [](EasProvisionDoc &d) { d.appendAppName(QStringLiteral("Game")); }, "42=QStringList:Game"},
        {"both-application-lists", [](EasProvisionDoc &d) {
             // Names and hashes share number 42. With both present the hashes win: the entry is
             // a1,b2 and Game is left out.
             d.appendAppName(QStringLiteral("Game"));
             d.appendHash(QStringLiteral("a1"));
             d.appendHash(QStringLiteral("b2"));
         }, "42=QStringList:a1,b2"},
    };
    // The base is permissive with no lock and no window, so the one expected entry can come only
    // from the row's own change.
    for (const Single &single : singles)
        QTest::newRow(single.name) << single.change << true << noLock << 0 << 2 << QByteArray(single.entry);

    // An age filter fails only when the account syncs further back than it.
    const DocumentChange calendarFiveDays = [](EasProvisionDoc &d) { d.setMaxCalendarAgeFilter(AirSyncOptions::FilterType(5)); };
    const DocumentChange emailFiveDays = [](EasProvisionDoc &d) { d.setMaxEmailAgeFilter(AirSyncOptions::FilterType(5)); };
    // Window 6 reaches further back than filter 5 and fails; 4 does not, and 0 passes as well.
    QTest::newRow("calendar-age-wider-window") << calendarFiveDays << true << noLock << 6 << 2 << QByteArray("34=int:5");
    QTest::newRow("calendar-age-narrower-window") << calendarFiveDays << true << noLock << 4 << 1 << QByteArray();
    QTest::newRow("calendar-age-no-window") << calendarFiveDays << true << noLock << 0 << 1 << QByteArray();
    QTest::newRow("email-age-wider-window") << emailFiveDays << true << noLock << 6 << 2 << QByteArray("36=int:5");
    QTest::newRow("email-age-narrower-window") << emailFiveDays << true << noLock << 4 << 1 << QByteArray();

    QTest::newRow("alphanumeric-and-complex") << DocumentChange([](EasProvisionDoc &d) {
        d.setAlphanumericDevicePasswordRequired(true);
        d.setMinDevicePasswordComplexCharacters(3);
    }) << true << noLock << 0 << 2 << QByteArray("2=bool:true 4=uint:3");

    // The camera alone would give 2. The password policies raise the verdict to 3, and the camera
    // entry is still listed, so the check does not stop at a critical failure.
    QTest::newRow("critical-with-others") << DocumentChange([](EasProvisionDoc &d) {
        d.setAllowCamera(false);
        d.setDevicePasswordEnabled(true);
        d.setMinDevicePasswordLength(4);
    }) << true << noLock << 0 << 3 << QByteArray("1=bool:true 3=int:4 8=bool:false");
}

void tst_ProvisionManager::policiesAgainstDevice()
{
    QFETCH(DocumentChange, change);
    QFETCH(bool, permissive);
    QFETCH(QVariantMap, deviceLock);
    QFETCH(int, syncWindow);
    QFETCH(int, result);
    QFETCH(QByteArray, failed);

    QVERIFY(PexaDeviceLock::DeviceLock::store(deviceLock));
    EasAccount *account = accountWithWindow(syncWindow);
    QVERIFY(account);
    EasProvisionDoc document = permissive ? permissiveDocument() : EasProvisionDoc();
    change(document);

    // Has to start empty, as entries already present would count towards the verdict.
    FailedPolicies map;
    QCOMPARE(account->provisionManager()->verifyPolicy(document, map), result);
    QCOMPARE(describe(map), failed);
}

void tst_ProvisionManager::passwordPoliciesAgainstDeviceLock_data()
{
    QTest::addColumn<QVariantMap>("deviceLock");
    QTest::addColumn<bool>("required");
    QTest::addColumn<uint>("length");
    QTest::addColumn<uint>("attempts");
    QTest::addColumn<uint>("timeout");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("failed");

    const QVariantMap noLock = {{QStringLiteral("enabled"), false},
                                {QStringLiteral("currentCodeLength"), 0},
                                {QStringLiteral("minimumCodeLength"), 0},
                                {QStringLiteral("maximumAttempts"), 10}};
    QVariantMap lowDeviceMinimum = lockedDevice();
    // The code in use has 6 characters, but the device would accept 2, which is less than the 4
    // the rows ask for.
    lowDeviceMinimum.insert(QStringLiteral("minimumCodeLength"), 2);

    QTest::newRow("all-met") << lockedDevice(5) << true << 4u << 8u << 900u << 1 << QByteArray();
    QTest::newRow("timeout-below-automatic-locking") << lockedDevice(5) << true << 4u << 8u << 60u << 3
                                                     << QByteArray("5=uint:60");
    // Attempts of 8 are still within 10 and the timeout is 0, so only the missing lock and the
    // code length are reported.
    QTest::newRow("no-lock-in-force") << noLock << true << 4u << 8u << 0u << 3
                                      << QByteArray("1=bool:true 3=int:4");
    // 0 and 9999 both mean that the policy sets no timeout, so 60 minutes of automatic locking
    // pass.
    QTest::newRow("timeout-0-means-none") << lockedDevice(60) << true << 4u << 8u << 0u << 1 << QByteArray();
    QTest::newRow("timeout-9999-means-none") << lockedDevice(60) << true << 4u << 8u << 9999u << 1 << QByteArray();
    // 60 minutes are 3600 seconds: a timeout of 3599 is one second short, and 3600 just passes.
    QTest::newRow("timeout-3599") << lockedDevice(60) << true << 4u << 8u << 3599u << 3
                                  << QByteArray("5=uint:3599");
    QTest::newRow("timeout-3600") << lockedDevice(60) << true << 4u << 8u << 3600u << 1 << QByteArray();
    // -1 means the device does not lock by itself, so even 9998, one below the value for no
    // timeout, is not met.
    QTest::newRow("device-never-locks") << lockedDevice(-1) << true << 4u << 8u << 9998u << 3
                                        << QByteArray("5=uint:9998");
    QTest::newRow("too-many-attempts") << lockedDevice() << true << 4u << 12u << 900u << 3
                                       << QByteArray("35=uint:12");
    QTest::newRow("code-shorter-than-policy") << lockedDevice() << true << 8u << 8u << 900u << 3
                                              << QByteArray("3=int:8");
    // The minimum of 2 is too low, but the current code of 6 covers the 4 asked for, so nothing is
    // reported.
    QTest::newRow("current-code-long-enough") << lowDeviceMinimum << true << 4u << 8u << 900u << 1 << QByteArray();
    // The same low minimum is reported once another lock policy fails: the 12 attempts against 10
    // bring entry 3 with them.
    QTest::newRow("device-minimum-reported-on-failure") << lowDeviceMinimum << true << 4u << 12u << 900u << 3
                                                        << QByteArray("3=int:4 35=uint:12");
    // Length 8 would fail against this lock, but without a required password the lock policies do
    // not count.
    QTest::newRow("not-required") << noLock << false << 8u << 3u << 60u << 1 << QByteArray();
}

void tst_ProvisionManager::passwordPoliciesAgainstDeviceLock()
{
    QFETCH(QVariantMap, deviceLock);
    QFETCH(bool, required);
    QFETCH(uint, length);
    QFETCH(uint, attempts);
    QFETCH(uint, timeout);
    QFETCH(int, result);
    QFETCH(QByteArray, failed);

    QVERIFY(PexaDeviceLock::DeviceLock::store(deviceLock));
    // Everything outside the password group passes, so any entry comes from the four values set
    // below.
    EasProvisionDoc document = permissiveDocument();
    document.setDevicePasswordEnabled(required);
    document.setMinDevicePasswordLength(length);
    document.setMaxDevicePasswordFailedAttempts(attempts);
    document.setMaxInactivityTimeDeviceLock(timeout);

    EasAccount *account = accountWithWindow(0);
    QVERIFY(account);
    FailedPolicies map;
    QCOMPARE(account->provisionManager()->verifyPolicy(document, map), result);
    QCOMPARE(describe(map), failed);
}

void tst_ProvisionManager::earlierEntriesCountAndStay()
{
    QVERIFY(PexaDeviceLock::DeviceLock::store(QVariantMap()));
    EasAccount *account = accountWithWindow(0);
    QVERIFY(account);
    ProvisionManager *manager = account->provisionManager();
    // The account is the parent and deletes the manager with itself, so the pointer must not be
    // deleted here.
    QCOMPARE(manager->parent(), account);

    // Carries entry 7 over from an earlier check. The permissive document adds nothing, yet the
    // verdict is 2, because it goes by the whole map and entries that are now met are not removed.
    FailedPolicies map{{7, false}};
    QCOMPARE(manager->verifyPolicy(permissiveDocument(), map), 2);
    QCOMPARE(describe(map), QByteArray("7=bool:false"));

    // A policy found again takes the value of this document.
    map = {{6, 0}};
    EasProvisionDoc document = permissiveDocument();
    document.setAllowBluetooth(EasProvisionDoc::BluetoothHandsFreeOnly);
    // Policy 6 was in the map with 0. It fails again with 1, so its value is replaced and no
    // second entry appears.
    QCOMPARE(manager->verifyPolicy(document, map), 2);
    QCOMPARE(describe(map), QByteArray("6=int:1"));
}

QTEST_GUILESS_MAIN(tst_ProvisionManager)
#include "tst_provisionmanager.moc"

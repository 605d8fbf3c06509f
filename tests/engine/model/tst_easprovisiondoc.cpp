/*
 * Checks that a policy document stores, compares and copies its policies and its two application
 * lists. A table row carries a pair of functions, one that changes a policy and one that reads it
 * back, so a single slot can test all listed policies without knowing their types. Separate tests
 * cover the equality of new and cleared documents, the comparison of the lists, and enumeration
 * values without a name of their own. The documents are local to each test, so nothing carries
 * over between rows.
 */
#include "easprovisiondoc.h"

#include "valuechecks.h"

#include <QtTest>

using PolicyChange = void (*)(EasProvisionDoc &);
using PolicyCheck = bool (*)(const EasProvisionDoc &);
// Both pointer types need registering, as a row holds one of each: the change takes a modifiable
// document, the check a constant one.
Q_DECLARE_METATYPE(PolicyChange)
Q_DECLARE_METATYPE(PolicyCheck)

// One row per policy: set it away from its default and read it back.
#define POLICY_ROW(getter, setter, value) \
    QTest::newRow(#getter) << PolicyChange([](EasProvisionDoc &d) { d.setter(value); }) \
                           << PolicyCheck([](const EasProvisionDoc &d) { return d.getter() == value; })

class tst_EasProvisionDoc : public QObject
{
    Q_OBJECT

private slots:
    void newAndClearedDocumentsAreEqual();
    void everyPolicyIsStoredComparedAndCopied_data();
    void everyPolicyIsStoredComparedAndCopied();
    void listsCompareInOrder_data();
    void listsCompareInOrder();
    void valuesOutsideTheirListAreKept();
};

void tst_EasProvisionDoc::newAndClearedDocumentsAreEqual()
{
    // A policy, an age filter and a list entry are set first, so that clear() has different kinds
    // of member to reset before the comparison with a new document.
    EasProvisionDoc cleared;
    cleared.setAllowBluetooth(EasProvisionDoc::BluetoothAllowed);
    cleared.setMaxEmailAgeFilter(AirSyncOptions::OneWeekFilter);
    cleared.appendHash(QStringLiteral("abc"));
    cleared.clear();

    const EasProvisionDoc fresh;
    QVERIFY(cleared == fresh);
    // Both operators are called, since an operator!= written separately could disagree with
    // operator==.
    QVERIFY(!(cleared != fresh));
    QCOMPARE(fresh.allowBluetooth(), EasProvisionDoc::BluetoothUnset);
    QCOMPARE(fresh.maxCalendarAgeFilter(), AirSyncOptions::FilterUnset);
    QCOMPARE(fresh.maxEmailAgeFilter(), AirSyncOptions::FilterUnset);
    QCOMPARE(fresh.allowSMIMEEncryptionAlgorithmNegotiation(), EasProvisionDoc::NegotiationUnset);
    QCOMPARE(fresh.requireEncryptionSMIMEAlgorithm(), EasProvisionDoc::EncryptionAlgorithmUnset);
    QCOMPARE(fresh.requireSignedSMIMEAlgorithm(), EasProvisionDoc::SignedAlgorithmUnset);

    // The counterpart to the equality above: one changed policy must be enough to make a document
    // differ from a new one and from a cleared one.
    EasProvisionDoc bluetooth;
    bluetooth.setAllowBluetooth(EasProvisionDoc::BluetoothAllowed);
    QVERIFY(bluetooth != fresh);
    QVERIFY(bluetooth != cleared);
}

void tst_EasProvisionDoc::everyPolicyIsStoredComparedAndCopied_data()
{
    QTest::addColumn<PolicyChange>("change");
    QTest::addColumn<PolicyCheck>("check");

    // The macro turns this row into setAllowBrowser(true) and allowBrowser() == true, and names it
    // after the getter. Since the test first expects the check to fail on a new document, a value
    // equal to the policy's default can't be used in a row; for these switches that means true.
    POLICY_ROW(allowBrowser, setAllowBrowser, true);
    POLICY_ROW(allowCamera, setAllowCamera, true);
    POLICY_ROW(allowConsumerEmail, setAllowConsumerEmail, true);
    POLICY_ROW(allowDesktopSync, setAllowDesktopSync, true);
    POLICY_ROW(allowHTMLEmail, setAllowHTMLEmail, true);
    POLICY_ROW(allowInternetSharing, setAllowInternetSharing, true);
    POLICY_ROW(allowIrDA, setAllowIrDA, true);
    POLICY_ROW(allowPOPIMAPEmail, setAllowPOPIMAPEmail, true);
    POLICY_ROW(allowRemoteDesktop, setAllowRemoteDesktop, true);
    POLICY_ROW(allowSimpleDevicePassword, setAllowSimpleDevicePassword, true);
    POLICY_ROW(allowSMIMESoftCerts, setAllowSMIMESoftCerts, true);
    POLICY_ROW(allowStorageCard, setAllowStorageCard, true);
    POLICY_ROW(allowTextMessaging, setAllowTextMessaging, true);
    POLICY_ROW(allowUnsignedApplications, setAllowUnsignedApplications, true);
    POLICY_ROW(allowUnsignedInstallationPackages, setAllowUnsignedInstallationPackages, true);
    POLICY_ROW(allowWiFi, setAllowWiFi, true);
    POLICY_ROW(alphanumericDevicePasswordRequired, setAlphanumericDevicePasswordRequired, true);
    POLICY_ROW(attachmentsEnabled, setAttachmentsEnabled, true);
    POLICY_ROW(devicePasswordEnabled, setDevicePasswordEnabled, true);
    POLICY_ROW(passwordRecoveryEnabled, setPasswordRecoveryEnabled, true);
    POLICY_ROW(requireDeviceEncryption, setRequireDeviceEncryption, true);
    POLICY_ROW(requireEncryptedSMIMEMessages, setRequireEncryptedSMIMEMessages, true);
    POLICY_ROW(requireManualSyncWhenRoaming, setRequireManualSyncWhenRoaming, true);
    POLICY_ROW(requireSignedSMIMEMessages, setRequireSignedSMIMEMessages, true);
    POLICY_ROW(requireStorageCardEncryption, setRequireStorageCardEncryption, true);
    POLICY_ROW(allowBluetooth, setAllowBluetooth, EasProvisionDoc::BluetoothHandsFreeOnly);
    POLICY_ROW(devicePasswordExpiration, setDevicePasswordExpiration, 90u);
    POLICY_ROW(devicePasswordHistory, setDevicePasswordHistory, 5u);
    POLICY_ROW(maxAttachmentSize, setMaxAttachmentSize, 1048576u);
    POLICY_ROW(maxCalendarAgeFilter, setMaxCalendarAgeFilter, AirSyncOptions::OneMonthFilter);
    POLICY_ROW(maxDevicePasswordFailedAttempts, setMaxDevicePasswordFailedAttempts, 8u);
    // NoFilter is a value of its own and differs from the FilterUnset of a new document, so it
    // works as a change.
    POLICY_ROW(maxEmailAgeFilter, setMaxEmailAgeFilter, AirSyncOptions::NoFilter);
    POLICY_ROW(maxInactivityTimeDeviceLock, setMaxInactivityTimeDeviceLock, 900u);
    POLICY_ROW(minDevicePasswordComplexCharacters, setMinDevicePasswordComplexCharacters, 3u);
    POLICY_ROW(minDevicePasswordLength, setMinDevicePasswordLength, 6u);
    POLICY_ROW(allowSMIMEEncryptionAlgorithmNegotiation, setAllowSMIMEEncryptionAlgorithmNegotiation,
               EasProvisionDoc::NoNegotiation);
    // -1 has to be told apart from the value of a new document, so the default of this limit can't
    // be -1.
    POLICY_ROW(maxEmailBodyTruncationSize, setMaxEmailBodyTruncationSize, -1);
    POLICY_ROW(maxEmailHTMLBodyTruncationSize, setMaxEmailHTMLBodyTruncationSize, 51200);
    POLICY_ROW(requireEncryptionSMIMEAlgorithm, setRequireEncryptionSMIMEAlgorithm, EasProvisionDoc::TripleDes);
    POLICY_ROW(requireSignedSMIMEAlgorithm, setRequireSignedSMIMEAlgorithm, EasProvisionDoc::Md5);
    // The list has one entry because the preprocessor splits macro arguments at commas inside
    // braces; a longer list would have to be wrapped in parentheses.
    POLICY_ROW(approvedApplicationList, setApprovedApplicationList, QStringList{QStringLiteral("3F2A")});
    POLICY_ROW(unapprovedInROMApplicationList, setUnapprovedInROMApplicationList, QStringList{QStringLiteral("Browser")});
}

void tst_EasProvisionDoc::everyPolicyIsStoredComparedAndCopied()
{
    QFETCH(PolicyChange, change);
    QFETCH(PolicyCheck, check);

    EasProvisionDoc document;
    // Guards the row itself: if the check already held for a new document, its success after the
    // change would say nothing about the setter.
    QVERIFY(!check(document));
    change(document);
    QVERIFY(check(document));
    // Passes on the change function and not the changed document, so the helper applies it to
    // documents of its own.
    verifyFieldIsCompared(change);
}

void tst_EasProvisionDoc::listsCompareInOrder_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("equal");

    const QString a = QStringLiteral("A1");
    const QString b = QStringLiteral("B2");
    QTest::newRow("same-order") << QStringList{a, b} << QStringList{a, b} << true;
    QTest::newRow("other-order") << QStringList{a, b} << QStringList{b, a} << false;
    // Repeated entries count, so A1 alone isn't equal to A1 twice.
    QTest::newRow("one-more") << QStringList{a} << QStringList{a, a} << false;
    QTest::newRow("case-differs") << QStringList{a} << QStringList{a.toLower()} << false;
    // QString's operator== treats a null and an empty text as equal, and the document's comparison
    // is expected to follow it.
    QTest::newRow("null-and-empty-text") << QStringList{QString()} << QStringList{QLatin1String("")} << true;
}

void tst_EasProvisionDoc::listsCompareInOrder()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, equal);

    // One side is built as the reply reader does, one entry at a time.
    EasProvisionDoc approvedOne, approvedTwo, unapprovedOne, unapprovedTwo;
    // Appending must keep order and repeats, or the lists read back below wouldn't match first.
    // For the row other-order, the appended A1, B2 meets the stored B2, A1 and the documents must
    // differ.
    for (const QString &entry : first) {
        approvedOne.appendHash(entry);
        unapprovedOne.appendAppName(entry);
    }
    // The two lists are put into separate documents, so a difference in one can't hide that the
    // other is left out of the comparison.
    approvedTwo.setApprovedApplicationList(second);
    unapprovedTwo.setUnapprovedInROMApplicationList(second);
    QCOMPARE(approvedOne.approvedApplicationList(), first);
    QCOMPARE(unapprovedOne.unapprovedInROMApplicationList(), first);
    QCOMPARE(approvedOne == approvedTwo, equal);
    QCOMPARE(approvedOne != approvedTwo, !equal);
    QCOMPARE(unapprovedOne == unapprovedTwo, equal);
}

// A number without an enumerator must come through the setter and the copy as it is, neither
// clamped nor replaced by the unset value: 7 goes in and 7 comes out.
void tst_EasProvisionDoc::valuesOutsideTheirListAreKept()
{
    EasProvisionDoc document;
    document.setAllowBluetooth(static_cast<EasProvisionDoc::AllowBluetoothValues>(7));
    document.setMaxEmailAgeFilter(static_cast<AirSyncOptions::FilterType>(42));

    const EasProvisionDoc copy(document);
    // The casts to int compare the raw numbers, for which the enumerations have no names.
    QCOMPARE(int(copy.allowBluetooth()), 7);
    QCOMPARE(int(copy.maxEmailAgeFilter()), 42);
}

QTEST_GUILESS_MAIN(tst_EasProvisionDoc)
#include "tst_easprovisiondoc.moc"

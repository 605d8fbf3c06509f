/*
 * Feeds binary provision replies to ProvisionResponseParser and checks what it keeps: overall
 * status, list of policies, device information status and remote wipe flag. Replies come either
 * from XML fixtures or from short XML fragments that the helpers wrap and convert to WBXML.
 * describe() flattens a policy document into one line of text holding just what differs from a
 * default document, so one comparison covers all the fields it lists. The data-driven tests pair a
 * _data function, which fills the rows, with a function of the same name that parses each row with
 * a new parser. The last test reuses one parser to show that nothing survives from an earlier
 * reply.
 */
#include "provisionresponseparser.h"
#include "wbxmlfixtures.h"

#include <QtTest>

namespace {

// The root is pasted in unescaped after the prologue, so it must be one well-formed element that
// declares its own namespace.
QByteArray wbxml(const QByteArray &root)
{
    return EasTest::xmlToWbxml(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
        + root);
}

// Adds no Status of its own: the caller decides whether the reply has a top-level Status, and
// whether it stands before or after Policies.
QByteArray document(const QByteArray &provisionContent)
{
    return wbxml("<Provision xmlns=\"Provision:\">" + provisionContent + "</Provision>");
}

// A reply with one policy whose document holds the given elements.
QByteArray policyDocument(const QByteArray &elements)
{
    // Both Status elements and the key are fixed at 1, so the rows using this differ in the policy
    // document alone. The elements are inserted as they are and must be well-formed.
    return document("<Status>1</Status><Policies><Policy><PolicyType>MS-EAS-Provisioning-WBXML</PolicyType>"
                    "<Status>1</Status><PolicyKey>1</PolicyKey><Data><EASProvisionDoc>"
                    + elements + "</EASProvisionDoc></Data></Policy></Policies>");
}

// The fields of a document that differ from the defaults, as name=value.
QByteArray describe(const EasProvisionDoc &doc)
{
    using Field = QPair<const char *, qint64 (*)(const EasProvisionDoc &)>;
// The name is made from the getter itself, so text and call cannot drift apart. The lambda
// captures nothing and can therefore be stored as a plain function pointer. Widening to qint64
// keeps -1 and 4294967295 apart, which a 32-bit type could not do.
#define FIELD(getter) Field(#getter, [](const EasProvisionDoc &d) { return qint64(d.getter()); })
    // The order here is the order of the output, and the expected strings in the tests rely on it.
    // A getter missing from this table is not compared at all, so a new policy field needs an
    // entry here.
    static const Field fields[] = {
        FIELD(allowBluetooth), FIELD(allowBrowser), FIELD(allowCamera), FIELD(allowConsumerEmail),
        FIELD(allowDesktopSync), FIELD(allowHTMLEmail), FIELD(allowInternetSharing), FIELD(allowIrDA),
        FIELD(allowPOPIMAPEmail), FIELD(allowRemoteDesktop), FIELD(allowSimpleDevicePassword),
        FIELD(allowSMIMEEncryptionAlgorithmNegotiation), FIELD(allowSMIMESoftCerts), FIELD(allowStorageCard),
        FIELD(allowTextMessaging), FIELD(allowUnsignedApplications), FIELD(allowUnsignedInstallationPackages),
        FIELD(allowWiFi), FIELD(alphanumericDevicePasswordRequired), FIELD(attachmentsEnabled),
        FIELD(devicePasswordEnabled), FIELD(devicePasswordExpiration), FIELD(devicePasswordHistory),
        FIELD(maxAttachmentSize), FIELD(maxCalendarAgeFilter), FIELD(maxDevicePasswordFailedAttempts),
        FIELD(maxEmailAgeFilter), FIELD(maxEmailBodyTruncationSize), FIELD(maxEmailHTMLBodyTruncationSize),
        FIELD(maxInactivityTimeDeviceLock), FIELD(minDevicePasswordComplexCharacters),
        FIELD(minDevicePasswordLength), FIELD(passwordRecoveryEnabled), FIELD(requireDeviceEncryption),
        FIELD(requireEncryptedSMIMEMessages), FIELD(requireEncryptionSMIMEAlgorithm),
        FIELD(requireManualSyncWhenRoaming), FIELD(requireSignedSMIMEAlgorithm),
        FIELD(requireSignedSMIMEMessages), FIELD(requireStorageCardEncryption),
    };
#undef FIELD
    // The baseline is whatever a default-constructed document returns, not zero. A field set to
    // its default therefore looks the same as one never set, while a 0 is printed when the default
    // is something else, as with maxEmailAgeFilter=0.
    const EasProvisionDoc defaults;
    QByteArrayList entries;
    for (const Field &field : fields) {
        if (field.second(doc) != field.second(defaults))
            entries << QByteArray(field.first) + '=' + QByteArray::number(field.second(doc));
    }
    // The lists follow the numeric fields and are tested for being non-empty rather than compared
    // with the defaults.
    if (!doc.approvedApplicationList().isEmpty())
        entries << "approvedApplicationList=" + doc.approvedApplicationList().join(QLatin1Char(',')).toUtf8();
    if (!doc.unapprovedInROMApplicationList().isEmpty())
        entries << "unapprovedInROMApplicationList="
                        + doc.unapprovedInROMApplicationList().join(QLatin1Char(',')).toUtf8();
    // A document equal to the defaults in all these respects gives an empty array, which is what
    // rows with an empty expected value compare against.
    return entries.join(' ');
}

} // namespace

class tst_ProvisionResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void policyDocumentFromServer();
    void policiesKeepTheirOwnDocuments();
    void statusBelongsToWhereItStands_data();
    void statusBelongsToWhereItStands();
    void policyValuesAreConverted_data();
    void policyValuesAreConverted();
    void remoteWipeIsNoted_data();
    void remoteWipeIsNoted();
    void incompleteRepliesAreNotReady_data();
    void incompleteRepliesAreNotReady();
    void parseStartsAfresh();
};

// Checks a full policy reply from end to end, with one policy and a device information status
// beside the top-level status.
void tst_ProvisionResponseParser::policyDocumentFromServer()
{
    ProvisionResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 1);
    QCOMPARE(parser.deviceInformatonStatus(), 1);
    QVERIFY(!parser.remoteWipeRecieved());

    const QList<EasPolicyContainer> policies = parser.policyList();
    QCOMPARE(policies.size(), 1);
    QCOMPARE(policies.first().policyType(), QStringLiteral("MS-EAS-Provisioning-WBXML"));
    QCOMPARE(policies.first().policyKey(), QStringLiteral("1307199584"));
    QCOMPARE(policies.first().status(), EasPolicyContainer::StatusSuccess);
    // Fields missing from this text are checked too: alphanumericDevicePasswordRequired or
    // maxAttachmentSize, for instance, would show up here if parsing had moved them off their
    // defaults.
    QCOMPARE(describe(policies.first().data()),
             QByteArray("allowBluetooth=2 allowBrowser=1 allowCamera=1 allowConsumerEmail=1 allowDesktopSync=1 "
                        "allowHTMLEmail=1 allowInternetSharing=1 allowIrDA=1 allowPOPIMAPEmail=1 "
                        "allowRemoteDesktop=1 allowSimpleDevicePassword=1 allowSMIMEEncryptionAlgorithmNegotiation=2 "
                        "allowSMIMESoftCerts=1 allowStorageCard=1 allowTextMessaging=1 "
                        "allowUnsignedApplications=1 allowUnsignedInstallationPackages=1 allowWiFi=1 "
                        "attachmentsEnabled=1 devicePasswordEnabled=1 devicePasswordExpiration=90 "
                        "devicePasswordHistory=5 maxCalendarAgeFilter=4 maxDevicePasswordFailedAttempts=8 "
                        "maxEmailAgeFilter=5 maxEmailBodyTruncationSize=-1 maxEmailHTMLBodyTruncationSize=51200 "
                        "maxInactivityTimeDeviceLock=900 minDevicePasswordComplexCharacters=3 "
                        "minDevicePasswordLength=6 passwordRecoveryEnabled=1 requireDeviceEncryption=1 "
                        "requireEncryptionSMIMEAlgorithm=0 requireSignedSMIMEAlgorithm=0 "
                        "approvedApplicationList=3F8A2C13C0E55AEB2D6A1B0E4CB2E81D1E8C5C71 "
                        "unapprovedInROMApplicationList=Solitaire,Internet Sharing"));
}

// Guards against policies sharing state: each must end up with its own key, status and document.
void tst_ProvisionResponseParser::policiesKeepTheirOwnDocuments()
{
    ProvisionResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("provision/response-two-policies.xml")));
    QVERIFY(parser.ready());
    // The reply with a single policy gives 1 here; this one leaves the value at 0.
    QCOMPARE(parser.deviceInformatonStatus(), 0);

    const QList<EasPolicyContainer> policies = parser.policyList();
    QCOMPARE(policies.size(), 2);
    QCOMPARE(policies.at(0).policyKey(), QStringLiteral("1111"));
    QCOMPARE(policies.at(0).status(), EasPolicyContainer::StatusSuccess);
    // If the document were carried over from one policy to the next, allowCamera=1 would also turn
    // up in the second description, which must hold allowWiFi=1 and nothing else.
    QCOMPARE(describe(policies.at(0).data()),
             QByteArray("allowCamera=1 devicePasswordEnabled=1 minDevicePasswordLength=4"));
    QCOMPARE(policies.at(1).policyType(), QStringLiteral("MS-WAP-Provisioning-XML"));
    QCOMPARE(policies.at(1).policyKey(), QStringLiteral("2222"));
    // A policy with a failure status stays in the list with its key and document; it neither
    // disappears nor makes the parser unready.
    QCOMPARE(policies.at(1).status(), EasPolicyContainer::StatusUnknownPolicyType);
    QCOMPARE(describe(policies.at(1).data()), QByteArray("allowWiFi=1"));
    QVERIFY(policies.at(0) != policies.at(1));
}

// Status occurs both directly under Provision and inside each Policy. The rows vary which of them
// are present and in what order, to show that neither value overwrites the other.
void tst_ProvisionResponseParser::statusBelongsToWhereItStands_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("policyStatuses");
    QTest::addColumn<QString>("policyKey");

    const QByteArray policy = "<Policies><Policy><PolicyType>MS-EAS-Provisioning-WBXML</PolicyType>"
                              "<Status>1</Status><PolicyKey>3942919513</PolicyKey></Policy></Policies>";
    QTest::newRow("provision-and-policy")
        << EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml")) << 1 << QByteArray("1")
        << QStringLiteral("3942919513");
    // Without a Status directly under Provision the overall status is 0; the policy's 1 must not
    // leak upwards.
    QTest::newRow("policy-only") << document(policy) << 0 << QByteArray("1") << QStringLiteral("3942919513");
    // Here the outer Status follows the policies, so the parser has to be back at the Provision
    // level once Policies closes: 3 goes to the reply and the policy keeps 1.
    QTest::newRow("after-policies") << document(policy + "<Status>3</Status>") << 3 << QByteArray("1")
                                    << QStringLiteral("3942919513");
    // The policy is listed with status 2 although it has no key, so the expected key is empty.
    QTest::newRow("no-policy-for-client")
        << EasTest::fixtureWbxml(QStringLiteral("provision/response-no-policy.xml")) << 1 << QByteArray("2")
        << QString();
    // An empty policyStatuses means that no policy is listed at all. The reply still counts as
    // ready, with its error in status().
    QTest::newRow("protocol-error") << EasTest::fixtureWbxml(QStringLiteral("provision/response-protocol-error.xml"))
                                    << 2 << QByteArray() << QString();
    QTest::newRow("common-status") << document("<Status>142</Status>") << 142 << QByteArray() << QString();
}

void tst_ProvisionResponseParser::statusBelongsToWhereItStands()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, policyStatuses);
    QFETCH(QString, policyKey);

    ProvisionResponseParser parser;
    parser.parse(reply);
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), status);
    // Joining the statuses checks their number and values together: one policy of status 1 gives
    // "1", no policy gives an empty text.
    QByteArrayList statuses;
    for (const EasPolicyContainer &policy : parser.policyList())
        statuses << QByteArray::number(policy.status());
    QCOMPARE(statuses.join(','), policyStatuses);
    // first() must not be called on an empty list, so rows without a policy leave policyKey
    // unchecked.
    if (!parser.policyList().isEmpty())
        QCOMPARE(parser.policyList().first().policyKey(), policyKey);
}

// Each row gives the elements of a policy document, the describe() text expected after parsing,
// and the exact warnings expected on the way. An empty stored text means the fields kept their
// defaults.
void tst_ProvisionResponseParser::policyValuesAreConverted_data()
{
    QTest::addColumn<QByteArray>("elements");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArrayList>("warnings");

    // Boolean fields are read as numbers: 2 is stored as true, while 0 and -1 in the next rows
    // give false without a warning.
    QTest::newRow("bool-2-is-true") << QByteArray("<AllowCamera>2</AllowCamera>") << QByteArray("allowCamera=1")
                                    << QByteArrayList();
    QTest::newRow("bool-0") << QByteArray("<AllowCamera>0</AllowCamera>") << QByteArray() << QByteArrayList();
    QTest::newRow("bool-minus-1") << QByteArray("<AllowCamera>-1</AllowCamera>") << QByteArray() << QByteArrayList();
    // A word is not a number even when it reads "true": it brings a warning and the field keeps
    // its default.
    QTest::newRow("bool-word") << QByteArray("<AllowCamera>true</AllowCamera>") << QByteArray()
                               << QByteArrayList{"Cannot convert to bool: true"};
    // The warning speaks of int, not bool: this field goes through a different conversion from
    // AllowCamera.
    QTest::newRow("password-enabled-word") << QByteArray("<DevicePasswordEnabled>yes</DevicePasswordEnabled>")
                                           << QByteArray() << QByteArrayList{"Cannot convert to int: yes"};
    // The value is stored as sent, with no check against the range of known settings; code that
    // uses it has to expect numbers such as 7.
    QTest::newRow("bluetooth-out-of-range") << QByteArray("<AllowBluetooth>7</AllowBluetooth>")
                                            << QByteArray("allowBluetooth=7") << QByteArrayList();
    QTest::newRow("bluetooth-negative") << QByteArray("<AllowBluetooth>-1</AllowBluetooth>") << QByteArray()
                                        << QByteArrayList{"Cannot convert to uint: -1"};
    // This size is signed: -1 is a valid value and is stored, whereas AllowBluetooth above rejects
    // it.
    QTest::newRow("truncation-minus-1") << QByteArray("<MaxEmailBodyTruncationSize>-1</MaxEmailBodyTruncationSize>")
                                        << QByteArray("maxEmailBodyTruncationSize=-1") << QByteArrayList();
    // 4294967295 is the largest 32-bit unsigned value and must be kept unchanged; the next row
    // goes one higher, which no longer fits, so it warns and leaves the default.
    QTest::newRow("uint-largest") << QByteArray("<MaxAttachmentSize>4294967295</MaxAttachmentSize>")
                                  << QByteArray("maxAttachmentSize=4294967295") << QByteArrayList();
    // There is no space after the colon here, unlike in the AllowBluetooth warning. The texts are
    // compared in full, so the difference matters.
    QTest::newRow("uint-overflow") << QByteArray("<MaxAttachmentSize>4294967296</MaxAttachmentSize>") << QByteArray()
                                   << QByteArrayList{"Cannot convert to uint:4294967296"};
    QTest::newRow("uint-word") << QByteArray("<MinDevicePasswordLength>four</MinDevicePasswordLength>")
                               << QByteArray() << QByteArrayList{"Cannot convert to uint:four"};
    // Empty elements leave the defaults in place and, unlike words, cause no warning.
    QTest::newRow("empty-element") << QByteArray("<MinDevicePasswordLength/><AllowCamera/>") << QByteArray()
                                   << QByteArrayList();
    QTest::newRow("age-filter-0") << QByteArray("<MaxEmailAgeFilter>0</MaxEmailAgeFilter>")
                                  << QByteArray("maxEmailAgeFilter=0") << QByteArrayList();
    QTest::newRow("negotiation-word") << QByteArray("<AllowSMIMEEncryptionAlgorithmNegotiation>x"
                                                    "</AllowSMIMEEncryptionAlgorithmNegotiation>")
                                      << QByteArray() << QByteArrayList{"Cannot convert to int: x"};
    // A Hash is stored in the approved list even when it stands inside the unapproved one; the
    // ApplicationName beside it goes to the unapproved list.
    QTest::newRow("hash-in-unapproved-list")
        << QByteArray("<UnapprovedInROMApplicationList><Hash>AB12</Hash><ApplicationName>Game</ApplicationName>"
                      "</UnapprovedInROMApplicationList>")
        << QByteArray("approvedApplicationList=AB12 unapprovedInROMApplicationList=Game") << QByteArrayList();
    // An unknown element is skipped with three warnings, the middle one carrying its text "1". Its
    // neighbours on both sides must still be stored. They are printed in table order, so allowIrDA
    // comes first although AllowWiFi was sent first.
    QTest::newRow("unknown-token-between-policies")
        << QByteArray("<AllowWiFi>1</AllowWiFi><DocumentBrowseEnabled>1</DocumentBrowseEnabled><AllowIrDA>1</AllowIrDA>")
        << QByteArray("allowIrDA=1 allowWiFi=1")
        << QByteArrayList{", codePage: 14, token: 18", "Unexpected content: 1, codePage: 14, token: 18",
                          ", codePage: 14, token: 18"};
}

void tst_ProvisionResponseParser::policyValuesAreConverted()
{
    QFETCH(QByteArray, elements);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArrayList, warnings);

    // Has to come before parse(). QTest also fails a test when an announced message never arrives,
    // so the listed warnings are required, not just tolerated.
    for (const QByteArray &warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, warning.constData());
    ProvisionResponseParser parser;
    parser.parse(policyDocument(elements));
    QVERIFY(parser.ready());
    QCOMPARE(parser.policyList().size(), 1);
    QCOMPARE(describe(parser.policyList().first().data()), stored);
}

void tst_ProvisionResponseParser::remoteWipeIsNoted_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("remoteWipe");

    QTest::newRow("wipe-ordered") << QStringLiteral("provision/response-remote-wipe.xml") << true;
    // Once the wipe has been acknowledged, the reply must not raise the flag again.
    QTest::newRow("wipe-acknowledged") << QStringLiteral("provision/response-remote-wipe-acknowledged.xml") << false;
    QTest::newRow("policy") << QStringLiteral("provision/response-policy.xml") << false;
}

void tst_ProvisionResponseParser::remoteWipeIsNoted()
{
    QFETCH(QString, fixture);
    QFETCH(bool, remoteWipe);

    ProvisionResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    QVERIFY(parser.ready());
    // The status is 1 in all three rows, so a wipe order can be recognised by the flag alone and
    // not by the status.
    QCOMPARE(parser.status(), 1);
    QCOMPARE(parser.remoteWipeRecieved(), remoteWipe);
}

// ready() must stay false for input that is empty, malformed, cut short or meant for another
// command.
void tst_ProvisionResponseParser::incompleteRepliesAreNotReady_data()
{
    QTest::addColumn<QByteArray>("reply");

    const QByteArray policy = EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"));
    // If the fixture failed to load, the cut rows would be empty too and pass without testing
    // anything.
    QVERIFY(!policy.isEmpty());
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not-wbxml") << QByteArray("<Provision>1</Provision>");
    // Each cut leaves more elements open, the last one only Provision.
    QTest::newRow("cut-in-document") << policy.left(policy.size() / 2);
    QTest::newRow("provision-not-closed") << policy.left(policy.size() - 1);
    // Valid WBXML with a Status of 1, but the root is not Provision, so a complete document alone
    // is not enough for ready().
    QTest::newRow("other-command") << wbxml("<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status></FolderSync>");
}

void tst_ProvisionResponseParser::incompleteRepliesAreNotReady()
{
    QFETCH(QByteArray, reply);

    ProvisionResponseParser parser;
    parser.parse(reply);
    QVERIFY(!parser.ready());
}

// Parses three replies with one parser: a cut one, the same one complete, then one of another
// kind. Each result must depend on the latest input alone.
void tst_ProvisionResponseParser::parseStartsAfresh()
{
    ProvisionResponseParser parser;
    const QByteArray policy = EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"));
    parser.parse(policy.left(policy.size() - 3));
    QVERIFY(!parser.ready());

    parser.parse(policy);
    QVERIFY(parser.ready());
    // One policy, not two: anything collected from the cut reply has been dropped.
    QCOMPARE(parser.policyList().size(), 1);

    parser.parse(EasTest::fixtureWbxml(QStringLiteral("provision/response-remote-wipe.xml")));
    QVERIFY(parser.ready());
    QVERIFY(parser.remoteWipeRecieved());
    // The previous reply left a policy and a device information status of 1 in the parser; both
    // must be reset, not merely left untouched because the new reply lacks them.
    QVERIFY(parser.policyList().isEmpty());
    QCOMPARE(parser.deviceInformatonStatus(), 0);
}

// Runs without a GUI application. The moc file is included below because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(tst_ProvisionResponseParser)
#include "tst_provisionresponseparser.moc"

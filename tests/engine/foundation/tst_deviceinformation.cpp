/*
 * Covers the identity a device shows to the server: its id, its descriptive names and the settings
 * block that carries such details in WBXML. The id is built from a model and a unique id, which
 * the tests supply through two environment variables, and it is kept until refreshDeviceId() is
 * called. The settings block is filled by hand or by defaultInitialize(), encoded for a protocol
 * version and turned back into XML, so that it can be checked as text.
 */
#include "deviceinformation.h"
#include "deviceinformationcontainer.h"
#include "eastags.h"
#include "wbxmlencoder.h"
#include "wbxmlfixtures.h"

#include <QDeviceInfo>
#include <QtTest>

class tst_DeviceInformation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void deviceIdFromModelAndUid_data();
    void deviceIdFromModelAndUid();
    void deviceIdIsKeptUntilRefreshed();
    void namesOfTheDevice();
    void settingsBlockPerVersion_data();
    void settingsBlockPerVersion();
    void settingsBlockOfThisDevice();
};

namespace {
// Goes through the XML form so that a mismatch shows up as readable text, not as bytes.
QString encoded(const DeviceInformationContainer &container, EasAccount::ProtocolVersion version)
{
    WbxmlEncoder encoder;
    container.encode(encoder, version);
    return EasTest::wbxmlToXml(encoder.encoded());
}
} // namespace

void tst_DeviceInformation::initTestCase()
{
    // The row with the empty model waits for an info message, which a disabled category would not
    // deliver.
    QLoggingCategory::setFilterRules(QStringLiteral("Tessaril.eas.info=true"));
}

// Takes back the variables but not the id derived from them, so a test that relies on deviceId()
// has to refresh it first.
void tst_DeviceInformation::cleanup()
{
    qunsetenv("ULVO_DEVICE_MODEL");
    qunsetenv("ULVO_DEVICE_UID");
}

void tst_DeviceInformation::deviceIdFromModelAndUid_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("deviceId");

    const QString imei = QStringLiteral("356938035643809");
    const QString forty = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
    QTest::newRow("punctuation-removed") << QStringLiteral("Ab1 Cd2-(Ef3) Gh") << imei
                                         << QString(QStringLiteral("Ab1Cd2Ef3Gh") + imei);
    // The unique id is kept whole and the model gives way: 32 minus the 15 digits leaves 17 of its
    // 40 characters.
    QTest::newRow("long-model-cut") << forty << imei << QString(forty.left(17) + imei);
    // This unique id has 32 characters, which leaves no room for the model.
    QTest::newRow("uid-fills-all") << QStringLiteral("Phone") << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4")
                                   << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
    // The server refuses more than 32 characters, whatever the platform says.
    QTest::newRow("uid-too-long") << QStringLiteral("Phone") << forty << forty.left(32);
    QTest::newRow("empty-model") << QString() << imei << QString(QStringLiteral("KQ") + imei);
    // The prefix stands in for an empty model only. This one is not empty until its punctuation is
    // removed, so nothing precedes the unique id.
    QTest::newRow("model-only-punctuation") << QStringLiteral("-- ()") << imei << imei;
    QTest::newRow("no-uid") << QStringLiteral("Phone 1") << QString() << QStringLiteral("Phone1");
}

void tst_DeviceInformation::deviceIdFromModelAndUid()
{
    QFETCH(QString, model);
    QFETCH(QString, uid);
    QFETCH(QString, deviceId);

    qputenv("ULVO_DEVICE_MODEL", model.toUtf8());
    qputenv("ULVO_DEVICE_UID", uid.toUtf8());
    if (model.isEmpty())
        QTest::ignoreMessage(QtInfoMsg, "device model is empty, using hardcoded device ID prefix instead");
    // Without the refresh the id of the previous row would be returned.
    DeviceInformation::refreshDeviceId();
    QCOMPARE(DeviceInformation::deviceId(), deviceId);
    QVERIFY(DeviceInformation::deviceId().size() <= 32);
}

void tst_DeviceInformation::deviceIdIsKeptUntilRefreshed()
{
    qputenv("ULVO_DEVICE_MODEL", "First");
    qputenv("ULVO_DEVICE_UID", "1");
    DeviceInformation::refreshDeviceId();
    QCOMPARE(DeviceInformation::deviceId(), QStringLiteral("First1"));

    // A changed variable alone has no effect on the kept id, as the next line shows.
    qputenv("ULVO_DEVICE_MODEL", "Second");
    QCOMPARE(DeviceInformation::deviceId(), QStringLiteral("First1"));
    DeviceInformation::refreshDeviceId();
    QCOMPARE(DeviceInformation::deviceId(), QStringLiteral("Second1"));
}

void tst_DeviceInformation::namesOfTheDevice()
{
    QDeviceInfo info;
    QCOMPARE(DeviceInformation::userAgent(), QStringLiteral("VodaziraZE/2.0-EAS-0.5.18.3"));
    QCOMPARE(DeviceInformation::model(), info.productName());
    QCOMPARE(DeviceInformation::friendlyName(), info.model());
    QCOMPARE(DeviceInformation::os(), QStringLiteral("%1 v%2 Fw%3").arg(info.operatingSystemName(),
                                                                         info.version(QDeviceInfo::Os),
                                                                         info.version(QDeviceInfo::Firmware)));
    QCOMPARE(DeviceInformation::osLanguage(), QLocale::languageToString(QLocale::system().language()));

    const QString prodId = QStringLiteral("-//%1 %2//EAS Calendar 0.5.18.3//EN")
            .arg(info.operatingSystemName(), info.model());
    QCOMPARE(DeviceInformation::prodId(), prodId);
    // Asked twice, since the text must not change on a repeated call.
    QCOMPARE(DeviceInformation::prodId(), prodId);
}

void tst_DeviceInformation::settingsBlockPerVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("fixture");

    QTest::newRow("12.0") << int(EasAccount::ProtocolVersion12_0) << QStringLiteral("settings/device-information-12.0.xml");
    QTest::newRow("12.1") << int(EasAccount::ProtocolVersion12_1) << QStringLiteral("settings/device-information-12.1.xml");
    // 14.0 shares the 14.1 fixture: the two blocks must be the same, while 12.0 and 12.1 have a
    // fixture each.
    QTest::newRow("14.0") << int(EasAccount::ProtocolVersion14_0) << QStringLiteral("settings/device-information-14.1.xml");
    QTest::newRow("14.1") << int(EasAccount::ProtocolVersion14_1) << QStringLiteral("settings/device-information-14.1.xml");
}

void tst_DeviceInformation::settingsBlockPerVersion()
{
    QFETCH(int, version);
    QFETCH(QString, fixture);

    // Fields are filled alike for each version, so an element missing from a fixture is one that
    // the version leaves out, not one without a value.
    DeviceInformationContainer container;
    container.setModel(QStringLiteral("Phone 1"));
    container.setIMEI(QStringLiteral("356938035643809"));
    container.setFriendlyName(QStringLiteral("Jo's phone"));
    container.setOS(QStringLiteral("Linux v6.1 Fw1.2"));
    container.setOSLanguage(QStringLiteral("English"));
    container.setPhoneNumber(QStringLiteral("+358401234567"));
    container.setUserAgent(DeviceInformation::userAgent());
    container.setEnableOutboundSMS(true);
    container.setMobileOperator(QStringLiteral("Operator"));

    QCOMPARE(encoded(container, EasAccount::ProtocolVersion(version)), EasTest::fixtureXml(fixture));

    // The encoder is left where it was: the block closes both its elements.
    WbxmlEncoder encoder;
    // This element is current when encode() starts. If the block left one of its own open,
    // whatever a caller appends next would land inside it.
    encoder.appendElement(EasTag::SettingsPage, EasTag::token(EasTag::SettingsSettings), true);
    WBXMLTreeNode *settings = encoder.currentNode();
    container.encode(encoder, EasAccount::ProtocolVersion(version));
    QCOMPARE(encoder.currentNode(), settings);

    container.clear();
    QVERIFY(!container.enableOutboundSMS());
    QVERIFY(container.model().isEmpty() && container.userAgent().isEmpty() && container.mobileOperator().isEmpty());
}

void tst_DeviceInformation::settingsBlockOfThisDevice()
{
    // Set without a refresh: the IMEI is expected to follow the variable, not the kept device id.
    qputenv("ULVO_DEVICE_UID", "356938035643809");
    DeviceInformationContainer container;
    // Values for defaultInitialize() to wipe: the checks below expect the number and the operator
    // empty and the flag off.
    container.setPhoneNumber(QStringLiteral("+1"));
    container.setMobileOperator(QStringLiteral("Operator"));
    container.setEnableOutboundSMS(true);
    container.defaultInitialize();

    QCOMPARE(container.model(), DeviceInformation::model());
    QCOMPARE(container.imei(), QStringLiteral("356938035643809"));
    QCOMPARE(container.friendlyName(), DeviceInformation::friendlyName());
    QCOMPARE(container.os(), DeviceInformation::os());
    QCOMPARE(container.osLanguage(), DeviceInformation::osLanguage());
    QCOMPARE(container.userAgent(), DeviceInformation::userAgent());
    QVERIFY(container.phoneNumber().isEmpty());
    QVERIFY(container.mobileOperator().isEmpty());

    const QString xml = encoded(container, EasAccount::ProtocolVersion14_1);
    // A flag that is off is still written, as 0, whereas an empty number or operator has no
    // element at all.
    QVERIFY2(xml.contains(QStringLiteral("<EnableOutboundSMS>0</EnableOutboundSMS>")), qPrintable(xml));
    QVERIFY(xml.contains(QStringLiteral("<IMEI>356938035643809</IMEI>")));
    QVERIFY(!xml.contains(QStringLiteral("PhoneNumber")));
    QVERIFY(!xml.contains(QStringLiteral("MobileOperator")));
}

QTEST_GUILESS_MAIN(tst_DeviceInformation)
#include "tst_deviceinformation.moc"

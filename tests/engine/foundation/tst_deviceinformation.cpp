#include "deviceinformation.h"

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
};

void tst_DeviceInformation::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("Tessaril.eas.info=true"));
}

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
    QTest::newRow("long-model-cut") << forty << imei << QString(forty.left(17) + imei);
    QTest::newRow("uid-fills-all") << QStringLiteral("Phone") << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4")
                                   << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
    // The server refuses more than 32 characters, whatever the platform says.
    QTest::newRow("uid-too-long") << QStringLiteral("Phone") << forty << forty.left(32);
    QTest::newRow("empty-model") << QString() << imei << QString(QStringLiteral("KQ") + imei);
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
    QCOMPARE(DeviceInformation::prodId(), prodId);
}

QTEST_GUILESS_MAIN(tst_DeviceInformation)
#include "tst_deviceinformation.moc"

/*
 * Checks where the device's id and model come from: the system's files, the caller's argument or
 * the environment. The expected values are read from the same system files at run time, so the
 * tests hold on different machines.
 */
#include "ulvodeviceinfo.h"

#include <QtTest>

class tst_UlvoDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void uidIsTheMachineId();
    void modelComesFromSystemOrCaller();
    void environmentOverrides();
};

void tst_UlvoDeviceInfo::uidIsTheMachineId()
{
    QFile machineId(QStringLiteral("/etc/machine-id"));
    if (!machineId.open(QIODevice::ReadOnly))
        QSKIP("this system has no machine id");
    const QString expected = QString::fromLatin1(machineId.readAll()).trimmed();
    UlvoDeviceInfo info;
    QCOMPARE(info.deviceUid(), expected);
    // A second object must give the same id; it may not be made up anew for each instance.
    QCOMPARE(UlvoDeviceInfo().deviceUid(), info.deviceUid());
}

void tst_UlvoDeviceInfo::modelComesFromSystemOrCaller()
{
    QFile productName(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (productName.open(QIODevice::ReadOnly))
        QCOMPARE(UlvoDeviceInfo().deviceModel(), QString::fromUtf8(productName.readAll()).trimmed());
    QCOMPARE(UlvoDeviceInfo(QStringLiteral("Given 1")).deviceModel(), QStringLiteral("Given 1"));
}

void tst_UlvoDeviceInfo::environmentOverrides()
{
    // A variable that is set but empty still wins: the model becomes the empty string, not
    // "Given".
    qputenv("ULVO_DEVICE_MODEL", "");
    qputenv("ULVO_DEVICE_UID", "42");
    UlvoDeviceInfo info(QStringLiteral("Given"));
    QCOMPARE(info.deviceModel(), QString());
    QCOMPARE(info.deviceUid(), QStringLiteral("42"));
    qunsetenv("ULVO_DEVICE_MODEL");
    qunsetenv("ULVO_DEVICE_UID");
}

QTEST_GUILESS_MAIN(tst_UlvoDeviceInfo)
#include "tst_ulvodeviceinfo.moc"

/*
 * Checks that lock settings written through DeviceLock::store come back through freshly made
 * DeviceLock and DeviceLockSettings objects, and that defaults apply where the file or a usable
 * value is absent. The tests share one piece of state outside the process, the file that
 * settingsPath() names, which an environment variable can redirect. Qt Test calls cleanup() after
 * each test function, even a failed one, so a stored file does not leak into the next.
 */
#include "devicelock.h"
#include "devicelocksettings.h"

#include <QtTest>

using PexaDeviceLock::DeviceLock;
using PexaDeviceLock::DeviceLockSettings;

class tst_DeviceLock : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void machineWithoutFileHasNoLock();
    void readsTheSettingsFile();
    void malformedNumbersKeepDefaults();
    void environmentNamesAnotherFile();
};

void tst_DeviceLock::cleanup()
{
    // Remove before unsetting: settingsPath() follows the variable, so a test that stopped with it
    // set still has its own file targeted here.
    QFile::remove(DeviceLock::settingsPath());
    qunsetenv("PEXA_DEVICELOCK_FILE");
}

void tst_DeviceLock::machineWithoutFileHasNoLock()
{
    QVERIFY(!QFile::exists(DeviceLock::settingsPath()));
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(DeviceLock::settingsPath().startsWith(configFolder));
    QVERIFY(!DeviceLock().isEnabled());
    const DeviceLockSettings settings;
    QCOMPARE(settings.automaticLocking(), -1);
    QCOMPARE(settings.currentCodeLength(), 0);
    QCOMPARE(settings.minimumCodeLength(), 0);
    QCOMPARE(settings.maximumAttempts(), 0);
    QVERIFY(settings.sideloadingAllowed());
}

void tst_DeviceLock::readsTheSettingsFile()
{
    // Every value differs from the default checked in machineWithoutFileHasNoLock, so a key that
    // was not read would show up.
    QVERIFY(DeviceLock::store({{QStringLiteral("enabled"), true},
                                       {QStringLiteral("currentCodeLength"), 6},
                                       {QStringLiteral("minimumCodeLength"), 4},
                                       {QStringLiteral("maximumAttempts"), 10},
                                       {QStringLiteral("automaticLocking"), 5},
                                       {QStringLiteral("sideloadingAllowed"), false}}));
    QVERIFY(DeviceLock().isEnabled());
    const DeviceLockSettings settings;
    QCOMPARE(settings.automaticLocking(), 5);
    QCOMPARE(settings.currentCodeLength(), 6);
    QCOMPARE(settings.minimumCodeLength(), 4);
    QCOMPARE(settings.maximumAttempts(), 10);
    QVERIFY(!settings.sideloadingAllowed());

    // Each object reads the file as it is when made; a store replaces it whole.
    QVERIFY(DeviceLock::store({{QStringLiteral("enabled"), false},
                                       {QStringLiteral("currentCodeLength"), 0}}));
    QVERIFY(!DeviceLock().isEnabled());
    QCOMPARE(DeviceLockSettings().currentCodeLength(), 0);
    // The first store set 4 and the second left the key out, so 0 shows that old keys are not
    // merged in.
    QCOMPARE(DeviceLockSettings().minimumCodeLength(), 0);
    QCOMPARE(settings.currentCodeLength(), 6);
}

void tst_DeviceLock::malformedNumbersKeepDefaults()
{
    QVERIFY(DeviceLock::store({{QStringLiteral("maximumAttempts"), QStringLiteral("ten")},
                                       {QStringLiteral("automaticLocking"), QString()}}));
    const DeviceLockSettings settings;
    QCOMPARE(settings.maximumAttempts(), 0);
    // This default is the telling one: QString::toInt() gives 0 on failure, which maximumAttempts
    // could not tell from its own default of 0.
    QCOMPARE(settings.automaticLocking(), -1);
}

void tst_DeviceLock::environmentNamesAnotherFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lock.conf"));
    qputenv("PEXA_DEVICELOCK_FILE", path.toLocal8Bit());
    QCOMPARE(DeviceLock::settingsPath(), path);
    QVERIFY(DeviceLock::store({{QStringLiteral("enabled"), true}, {QStringLiteral("minimumCodeLength"), 8}}));
    QVERIFY(QFile::exists(path));
    // With the variable gone the default path applies again, and finding no lock there shows the
    // store went only to the named file.
    qunsetenv("PEXA_DEVICELOCK_FILE");
    QVERIFY(!DeviceLock().isEnabled());
    qputenv("PEXA_DEVICELOCK_FILE", path.toLocal8Bit());
    QVERIFY(DeviceLock().isEnabled());
    QCOMPARE(DeviceLockSettings().minimumCodeLength(), 8);
}

QTEST_GUILESS_MAIN(tst_DeviceLock)
#include "tst_devicelock.moc"

#include "easdaemonwatcher.h"
#include "exchangeactivesync.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QtTest>

// The daemon's name is taken by connections of this process, each its own
// bus client, so that the watcher sees owners come, go and change.
class tst_EasDaemonWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameGoneOrPassedOnLosesTheDaemon();

private:
    static QDBusConnection ownerConnection(const QString &name)
    {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    }
    // The connection closes only with its last handle.
    static void drop(QDBusConnection &connection)
    {
        const QString name = connection.name();
        connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }
};

void tst_EasDaemonWatcher::nameGoneOrPassedOnLosesTheDaemon()
{
    const QString service = ExchangeActiveSync::EAS_DBUS_SERVICE_NAME;
    EasDaemonWatcher watcher;
    QSignalSpy lost(&watcher, &EasDaemonWatcher::daemonLost);
    QSignalSpy appeared(&watcher, &EasDaemonWatcher::daemonAppeared);
    QVERIFY(!watcher.isDaemonRegistered());

    QDBusConnection first = ownerConnection(QStringLiteral("first-daemon"));
    QVERIFY(first.registerService(service));
    QVERIFY(appeared.wait(20000));
    QVERIFY(watcher.isDaemonRegistered());
    QCOMPARE(lost.count(), 0);

    // A second daemon taking over the name (the first one hung) is a loss too.
    QDBusConnection second = ownerConnection(QStringLiteral("second-daemon"));
    QCOMPARE(second.interface()->registerService(service, QDBusConnectionInterface::QueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement).value(),
             QDBusConnectionInterface::ServiceQueued);
    drop(first);
    QVERIFY(lost.wait(20000));
    QCOMPARE(lost.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(appeared.count(), 2, 20000);

    drop(second);
    QVERIFY(lost.wait(20000));
    QCOMPARE(lost.count(), 2);
    QVERIFY(!watcher.isDaemonRegistered());
}

QTEST_MAIN(tst_EasDaemonWatcher)
#include "tst_easdaemonwatcher.moc"

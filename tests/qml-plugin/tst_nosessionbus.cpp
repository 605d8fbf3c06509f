/*
 * Calls the daemon's clients with a session bus address that leads nowhere and checks that each
 * script signals one failure before it returns. main() sets the address before the application
 * object and any client exist, because Qt keeps the session connection it first makes for the
 * whole process.
 */
#include "qmlfixture.h"

#include <QtTest>

// The daemon's clients in a process without a session bus: each call fails
// at once instead of leaving the screen waiting.
class tst_NoSessionBus : public QObject
{
    Q_OBJECT

private slots:
    void callsFailAtOnce_data();
    void callsFailAtOnce();
};

void tst_NoSessionBus::callsFailAtOnce_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("failure");

    QTest::newRow("provisioning") << "CheckProvision {}" << "checkSettings(1)"
                                  << QByteArray(SIGNAL(checkProvisionFailed(int)));
    QTest::newRow("address-book") << "GalSearchModel { accountId: 1 }" << "search('jo')"
                                  << QByteArray(SIGNAL(searchFailed()));
    // Two calls in one script, which together must still report a single failure.
    QTest::newRow("address-book-page") << "GalSearchModel { accountId: 1 }" << "fetchMore(); search('jo')"
                                       << QByteArray(SIGNAL(searchFailed()));
    QTest::newRow("out-of-office") << "OofSettings {}" << "retrieveOofSettings(1)"
                                   << QByteArray(SIGNAL(retrieveOofSettingsCompleted(bool)));
}

void tst_NoSessionBus::callsFailAtOnce()
{
    QFETCH(QString, type);
    QFETCH(QString, call);
    QFETCH(QByteArray, failure);
    QmlFixture qml;
    // The out-of-office type makes its proxy at its first call.
    const bool lazy = type.startsWith(QLatin1String("OofSettings"));
    // The other types complain while they are being created, so the message has to be announced
    // before create().
    if (!lazy)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Cannot connect to D-?Bus")));
    QObject *client = qml.create(type);
    QVERIFY(client);
    QSignalSpy failed(client, failure.constData());
    if (lazy) {
        QTest::ignoreMessage(QtCriticalMsg, "Cannot connect to DBus");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("mEasDBusInterface is null!")));
    }
    qml.evaluate(client, call);
    // No event loop has run since the call, so the signal must have come from within it.
    QCOMPARE(failed.count(), 1);
    // toInt() turns false into 0 as well, so one comparison serves both signatures.
    if (failure.contains("(int)") || failure.contains("(bool)"))
        QCOMPARE(failed.first().first().toInt(), 0);
}

int main(int argc, char **argv)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QCoreApplication app(argc, argv);
    tst_NoSessionBus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nosessionbus.moc"

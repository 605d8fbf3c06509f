/*
 * Pins the D-Bus peer address to a socket at a fixed path under the user's generic data directory,
 * behind a prefix of ten characters.
 */
#include "exchangeactivesync.h"

#include <QStandardPaths>
#include <QtTest>

class tst_ExchangeActiveSync : public QObject
{
    Q_OBJECT

private slots:
    void peerAddressIsUnderGenericDataLocation();
};

void tst_ExchangeActiveSync::peerAddressIsUnderGenericDataLocation()
{
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty location would let the prefix check below compare two empty strings and pass.
    QVERIFY(!dataLocation.isEmpty());
    QCOMPARE(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS,
             QStringLiteral("unix:path=") + dataLocation
                 + QStringLiteral("/system/privileged/eas-tessaril/eas.sock"));
    // The server listens on what follows the fixed-size prefix.
    QCOMPARE(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS.mid(10).left(dataLocation.size()), dataLocation);
}

QTEST_GUILESS_MAIN(tst_ExchangeActiveSync)
#include "tst_exchangeactivesync.moc"

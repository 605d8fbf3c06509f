/*
 * Pins how a GalItem travels over D-Bus: eleven texts in a fixed order, without the picture. A
 * QDBusServer and a client connection in the same process form a peer link, set up once in
 * initTestCase. sendItem emits a signal at the server's end, and the tests read it at the client's
 * end, either raw through RawReceiver or converted by the proxy. Type registration has to precede
 * the first send, and cleanupTestCase lets go of both ends before it deletes the server.
 */
#include "busthread.h"
#include "easdbuspeerinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "galitem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kPeerInterface = QStringLiteral("diz.ovirevarir.izovoradep2p");

// The eleven texts in the order they travel.
QStringList wireOrder(const GalItem &item)
{
    return {item.displayName(), item.phone(), item.office(), item.title(), item.company(),
            item.alias(), item.firstName(), item.lastName(), item.homePhone(), item.mobilePhone(),
            item.emailAddress()};
}

GalItem fullItem()
{
    // The texts are all distinct and the setters run in the reverse of the wire order, so swapped
    // fields cannot compare equal by chance.
    GalItem item;
    item.setEmailAddress(QStringLiteral("ann.lee@example.com"));
    item.setMobilePhone(QStringLiteral("+1 555 0102"));
    item.setHomePhone(QStringLiteral("+1 555 0101"));
    item.setLastName(QStringLiteral("Lee"));
    item.setFirstName(QStringLiteral("Ann"));
    item.setAlias(QStringLiteral("alee"));
    item.setCompany(QStringLiteral("Tessaril"));
    item.setTitle(QStringLiteral("Engineer"));
    item.setOffice(QStringLiteral("B2.14"));
    item.setPhone(QStringLiteral("+1 555 0100"));
    item.setDisplayName(QStringLiteral("Ann Lee"));
    item.setPictureData(QByteArrayLiteral("\xff\xd8\xff\xe0 jpeg"));
    return item;
}

} // namespace

// Catches the raw signal, before any GalItem conversion.
class RawReceiver : public QObject
{
    Q_OBJECT
public:
    QDBusMessage last;
signals:
    void received();
public slots:
    // A slot that takes a QDBusMessage gets the whole message, with the item still unconverted. It
    // is stored before the signal goes out so that sendRaw finds it once the spy wakes.
    void onMessage(const QDBusMessage &message)
    {
        last = message;
        emit received();
    }
};

class tst_GalItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void wireFormIsElevenTextsInFieldOrder_data();
    void wireFormIsElevenTextsInFieldOrder();
    void readingKeepsReceiversPicture();
    void roundTripThroughPeerProxy();

private:
    QDBusMessage sendRaw(const GalItem &item);
    void sendItem(const GalItem &item);

    QTemporaryDir mDir;
    QDBusServer *mServer = nullptr;
    // QDBusConnection has no default constructor; one with an empty name serves as a disconnected
    // placeholder until initTestCase assigns the real link.
    QDBusConnection mDaemonSide = QDBusConnection(QString());
    QDBusConnection mClientSide = QDBusConnection(QString());
    RawReceiver mRaw;
};

void tst_GalItem::initTestCase()
{
    // The sending side registers the marshalling, as the daemon does.
    qRegisterMetaType<GalItem>("GalItem");
    qDBusRegisterMetaType<GalItem>();

    QVERIFY(mDir.isValid());
    mServer = new QDBusServer(QStringLiteral("unix:path=") + mDir.filePath(QStringLiteral("eas.sock")), this);
    QVERIFY(mServer->isConnected());
    // Has to be connected before connectToPeer, or the server's end of the link could be missed.
    connect(mServer, &QDBusServer::newConnection, this,
            [this](const QDBusConnection &connection) { mDaemonSide = connection; });
    mClientSide = QDBusConnection::connectToPeer(mServer->address(), QStringLiteral("peer_bus"));
    QVERIFY(mClientSide.isConnected());
    // The client can be connected before the server has reported its end; this wait runs the event
    // loop until the lambda has stored it.
    QTRY_VERIFY_WITH_TIMEOUT(mDaemonSide.isConnected(), 10000);
    QVERIFY(mClientSide.connect(QString(), QStringLiteral("/"), kPeerInterface,
                                QStringLiteral("galItemReceived"), &mRaw,
                                SLOT(onMessage(QDBusMessage))));
}

void tst_GalItem::cleanupTestCase()
{
    // Read first, since disconnectFromPeer needs the name and the handle is cleared on the next
    // line.
    const QString daemonSideName = mDaemonSide.name();
    mDaemonSide = QDBusConnection(QString());
    mClientSide = QDBusConnection(QString());
    QDBusConnection::disconnectFromPeer(daemonSideName);
    QDBusConnection::disconnectFromPeer(QStringLiteral("peer_bus"));
    delete mServer;
    mServer = nullptr;
    BusThread::settle();
}

void tst_GalItem::sendItem(const GalItem &item)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/"), kPeerInterface,
                                                     QStringLiteral("galItemReceived"));
    // Three different numbers, so an exchanged pair shows in the round trip; qulonglong travels as
    // D-Bus type t.
    signal << QVariant::fromValue(qulonglong(7)) << QVariant::fromValue(qulonglong(12))
           << QVariant::fromValue(qulonglong(3)) << QVariant::fromValue(item);
    QVERIFY(mDaemonSide.send(signal));
}

QDBusMessage tst_GalItem::sendRaw(const GalItem &item)
{
    // The spy exists before the send so that no arrival is missed. On a timeout the returned
    // message is empty, so callers check the signature or the argument count before they take
    // argument 3.
    QSignalSpy received(&mRaw, &RawReceiver::received);
    sendItem(item);
    if (!received.wait(10000))
        return QDBusMessage();
    return mRaw.last;
}

void tst_GalItem::wireFormIsElevenTextsInFieldOrder_data()
{
    QTest::addColumn<GalItem>("item");
    QTest::addColumn<QStringList>("wire");

    QTest::newRow("all-fields-and-picture") << fullItem()
        << QStringLiteral("Ann Lee|+1 555 0100|B2.14|Engineer|Tessaril|alee|Ann|Lee|"
                          "+1 555 0101|+1 555 0102|ann.lee@example.com").split(QLatin1Char('|'));
    QTest::newRow("default") << GalItem() << QStringList(QVector<QString>(11).toList());
}

void tst_GalItem::wireFormIsElevenTextsInFieldOrder()
{
    QFETCH(GalItem, item);
    QFETCH(QStringList, wire);

    const QDBusMessage message = sendRaw(item);
    QCOMPARE(message.signature(), QStringLiteral("ttt(sssssssssss)"));
    // const matters: it selects the reading overloads of beginStructure and endStructure. Reading
    // to atEnd, not a fixed eleven times, brings surplus fields into the comparison too.
    const QDBusArgument argument = message.arguments().at(3).value<QDBusArgument>();
    QStringList received;
    argument.beginStructure();
    while (!argument.atEnd()) {
        QString text;
        argument >> text;
        received << text;
    }
    argument.endStructure();
    QCOMPARE(received, wire);
}

void tst_GalItem::readingKeepsReceiversPicture()
{
    const QDBusMessage message = sendRaw(fullItem());
    QCOMPARE(message.arguments().size(), 4);

    GalItem target;
    // Reading replaces the texts, alias included, and leaves alone what is not on the wire.
    target.setPictureData(QByteArrayLiteral("kept"));
    target.setAlias(QStringLiteral("overwritten"));
    message.arguments().at(3).value<QDBusArgument>() >> target;
    QCOMPARE(wireOrder(target), wireOrder(fullItem()));
    QCOMPARE(target.pictureData(), QByteArrayLiteral("kept"));
}

void tst_GalItem::roundTripThroughPeerProxy()
{
    // The service name is empty because a peer link has no bus names. sendItem emits on "/", so
    // the path constant has to name that same object for the signal to arrive.
    EasDBusPeerInterfaceProxy proxy(QString(), ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME, mClientSide);
    QSignalSpy received(&proxy, &EasDBusPeerInterfaceProxy::galItemReceived);
    sendItem(fullItem());
    QVERIFY(received.wait(10000));
    QCOMPARE(received.count(), 1);

    const QVariantList arguments = received.first();
    QCOMPARE(arguments.at(0).value<qulonglong>(), qulonglong(7));
    QCOMPARE(arguments.at(1).value<qulonglong>(), qulonglong(12));
    QCOMPARE(arguments.at(2).value<qulonglong>(), qulonglong(3));
    const GalItem item = arguments.at(3).value<GalItem>();
    QCOMPARE(wireOrder(item), wireOrder(fullItem()));
    QVERIFY(item.pictureData().isEmpty());
}

QTEST_GUILESS_MAIN(tst_GalItem)
#include "tst_galitem.moc"

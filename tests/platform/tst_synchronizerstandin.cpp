#include "synchronizerstandin.h"

#include <QDBusMessage>
#include <QtTest>

// Hears the stand-in's broadcast the way the engine's D-Bus thread does.
class Listener : public QObject
{
    Q_OBJECT
public slots:
    void onStatus(uint accountId, const QString &profile, bool state)
    {
        answers.append(QVariantList{accountId, profile, state});
        emit heard();
    }
signals:
    void heard();

public:
    QList<QVariantList> answers;
};

class tst_SynchronizerStandIn : public QObject
{
    Q_OBJECT

private slots:
    void answersOnTheBus();
};

void tst_SynchronizerStandIn::answersOnTheBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    SynchronizerStandIn synchronizer;
    QVERIFY(synchronizer.registerOn(bus));
    SynchronizerStandIn second;
    QVERIFY(!second.registerOn(bus));
    synchronizer.setSyncedExternally(7, true);

    Listener listener;
    QVERIFY(bus.connect(QStringLiteral("com.meego.msyncd"), QStringLiteral("/synchronizer"),
                        QStringLiteral("com.meego.msyncd"), QStringLiteral("syncedExternallyStatus"),
                        &listener, SLOT(onStatus(uint,QString,bool))));
    QSignalSpy heard(&listener, &Listener::heard);

    for (uint id : {7u, 8u}) {
        QDBusMessage question = QDBusMessage::createMethodCall(
                QStringLiteral("com.meego.msyncd"), QStringLiteral("/synchronizer"),
                QStringLiteral("com.meego.msyncd"), QStringLiteral("isSyncedExternally"));
        question << id << QStringLiteral("tessarileas-email");
        QVERIFY(bus.send(question));
    }
    // Both answers may arrive within one wait, so the count is looked at before waiting again; two
    // fixed waits could time out with everything already there.
    while (heard.count() < 2)
        QVERIFY(heard.wait(20000));
    // Each question has its own answer; the order they come in is not the point.
    QCOMPARE(listener.answers.size(), 2);
    QVERIFY(listener.answers.contains(QVariantList{7u, QStringLiteral("tessarileas-email"), true}));
    // Account 8 was never set, so its answer is false.
    QVERIFY(listener.answers.contains(QVariantList{8u, QStringLiteral("tessarileas-email"), false}));
}

QTEST_GUILESS_MAIN(tst_SynchronizerStandIn)
#include "tst_synchronizerstandin.moc"

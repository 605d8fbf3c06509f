/*
 * Treats the add, change and delete answers as plain value objects and checks what a new one
 * holds, what clear() leaves and what a copy carries. Each test builds its own objects, so the
 * slots share no state and can run in any order. Unset means status 0 and null texts, and clear()
 * has to bring a filled answer back to exactly that.
 */
#include "airsyncresponseadditem.h"
#include "airsyncresponsechangeitem.h"
#include "airsyncresponsedeleteitem.h"

#include <QtTest>

class tst_AirSyncResponseItems : public QObject
{
    Q_OBJECT

private slots:
    void newAnswerIsUnset();
    void clearedAddAnswerIsLikeNew();
    void copiesCarryServerId();
};

void tst_AirSyncResponseItems::newAnswerIsUnset()
{
    const AirSyncResponseAddItem add;
    // The u suffix gives the literal the unsigned type of status(), since QCOMPARE compares two
    // values of one type.
    QCOMPARE(add.status(), 0u);
    QVERIFY(add.getClass().isNull());
    QVERIFY(add.clientId().isNull());
    QVERIFY(add.serverId().isEmpty());

    const AirSyncResponseChangeItem change;
    QCOMPARE(change.status(), 0u);
    QVERIFY(change.getClass().isNull());
    QVERIFY(change.serverId().isEmpty());

    const AirSyncResponseDeleteItem removal;
    QCOMPARE(removal.status(), 0u);
    QVERIFY(removal.serverId().isEmpty());
}

void tst_AirSyncResponseItems::clearedAddAnswerIsLikeNew()
{
    AirSyncResponseAddItem add;
    add.setServerId(QStringLiteral("2:15"));
    add.setStatus(1);
    add.setClass(QStringLiteral("Calendar"));
    add.setClientId(QStringLiteral("local-15"));
    add.clear();

    const AirSyncResponseAddItem fresh;
    QCOMPARE(add.serverId(), fresh.serverId());
    // A null QString equals an empty one under QCOMPARE, so the line above cannot tell them apart.
    // This one checks that clear() restores the same null state a new answer has.
    QCOMPARE(add.serverId().isNull(), fresh.serverId().isNull());
    QCOMPARE(add.status(), fresh.status());
    QCOMPARE(add.getClass(), fresh.getClass());
    QVERIFY(add.getClass().isNull());
    QCOMPARE(add.clientId(), fresh.clientId());
    QVERIFY(add.clientId().isNull());

    AirSyncResponseChangeItem change;
    change.setServerId(QStringLiteral("5:1"));
    change.setStatus(7);
    change.setClass(QStringLiteral("Email"));
    change.clear();
    QVERIFY(change.serverId().isNull());
    QCOMPARE(change.status(), 0u);
    QVERIFY(change.getClass().isNull());

    AirSyncResponseDeleteItem removal;
    removal.setServerId(QStringLiteral("5:2"));
    removal.setStatus(8);
    removal.clear();
    QVERIFY(removal.serverId().isNull());
    QCOMPARE(removal.status(), 0u);
}

void tst_AirSyncResponseItems::copiesCarryServerId()
{
    AirSyncResponseAddItem add;
    add.setServerId(QStringLiteral("2:15"));
    add.setStatus(1);
    add.setClientId(QStringLiteral("local-15"));
    const AirSyncResponseAddItem addCopy(add);
    QCOMPARE(addCopy.serverId(), QStringLiteral("2:15"));
    QCOMPARE(addCopy.status(), 1u);
    QCOMPARE(addCopy.clientId(), QStringLiteral("local-15"));

    AirSyncResponseDeleteItem removal;
    removal.setServerId(QStringLiteral("5:2"));
    const AirSyncResponseDeleteItem removalCopy(removal);
    QCOMPARE(removalCopy.serverId(), QStringLiteral("5:2"));

    AirSyncResponseChangeItem change;
    change.setServerId(QStringLiteral("5:1"));
    // The list stores a copy of the change answer, so the id read back has been through copying
    // inside a container.
    const QList<AirSyncResponseChangeItem> answers{change};
    QCOMPARE(answers.first().serverId(), QStringLiteral("5:1"));
}

QTEST_GUILESS_MAIN(tst_AirSyncResponseItems)
#include "tst_airsyncresponseitems.moc"

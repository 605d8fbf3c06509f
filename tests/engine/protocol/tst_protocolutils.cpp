/*
 * Checks that an account id stored on a QObject as the dynamic property AsAccountId reads back
 * unchanged, and that an object without a usable tag reads as 0.
 */
#include "protocolutils.h"

#include <QtTest>

class tst_ProtocolUtils : public QObject
{
    Q_OBJECT

private slots:
    void tagReadsBackEveryId_data();
    void tagReadsBackEveryId();
    void untaggedObjectReadsZero();
    void nullObjectReadsZeroWithWarning();
    void tagOfAnotherIntegerTypeReadsZero_data();
    void tagOfAnotherIntegerTypeReadsZero();
};

void tst_ProtocolUtils::tagReadsBackEveryId_data()
{
    QTest::addColumn<quint64>("id");
    // 0 has no row, since it is also what an object without a tag gives.
    QTest::newRow("one") << quint64(1);
    // One more than the largest 32-bit value; it would read back as 0 if the id were narrowed to
    // 32 bits on the way.
    QTest::newRow("above-32-bits") << quint64(0x100000000ULL);
    QTest::newRow("largest") << std::numeric_limits<quint64>::max();
}

void tst_ProtocolUtils::tagReadsBackEveryId()
{
    QFETCH(quint64, id);
    QObject object;
    ProtocolUtils::setAccountId(&object, id);
    QCOMPARE(ProtocolUtils::accountId(&object), id);
    QCOMPARE(object.property("AsAccountId").value<quint64>(), id);
}

void tst_ProtocolUtils::untaggedObjectReadsZero()
{
    QObject object;
    QCOMPARE(ProtocolUtils::accountId(&object), quint64(0));
}

void tst_ProtocolUtils::nullObjectReadsZeroWithWarning()
{
    // Has to come before the call; the test fails if the announced warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "No object");
    QCOMPARE(ProtocolUtils::accountId(nullptr), quint64(0));
    QTest::ignoreMessage(QtWarningMsg, "No object");
    ProtocolUtils::setAccountId(nullptr, 3);
}

void tst_ProtocolUtils::tagOfAnotherIntegerTypeReadsZero_data()
{
    QTest::addColumn<QVariant>("tag");
    // 7 would convert to quint64 without loss in each of these rows, so the 0 expected shows that
    // the stored type itself must match.
    QTest::newRow("signed-64") << QVariant::fromValue<qint64>(7);
    QTest::newRow("unsigned-32") << QVariant::fromValue<quint32>(7);
    QTest::newRow("text") << QVariant(QStringLiteral("7"));
}

void tst_ProtocolUtils::tagOfAnotherIntegerTypeReadsZero()
{
    QFETCH(QVariant, tag);
    QObject object;
    object.setProperty("AsAccountId", tag);
    QCOMPARE(ProtocolUtils::accountId(&object), quint64(0));
}

QTEST_GUILESS_MAIN(tst_ProtocolUtils)
#include "tst_protocolutils.moc"

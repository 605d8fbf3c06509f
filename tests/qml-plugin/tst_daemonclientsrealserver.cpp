/*
 * Drives the provisioning, address-book and out-of-office types from QML through the daemon to the
 * server and checks what comes back. The server is required once, in initTestCase(), while init()
 * and cleanup() start and stop the daemon and renew the QML fixture around each test. A test
 * starts a request with evaluate() and hands the object to waitForOne(), which turns the ending
 * signal into a value to compare. Only the out-of-office test changes a setting that cleanup() has
 * to put back, which needs the daemon and the QML fixture still up.
 */
#include "qmlfixture.h"
#include "realserver.h"
#include "realserverdaemon.h"

#include <QtTest>

// The settings screens' daemon clients from QML, through the daemon program,
// against the loopback ActiveSync server, as dave. dave is always back in
// the office at the end.
namespace {
const int kTimeout = 30000;

// The first argument of the signal's first emission, waiting for it; an
// invalid value when it does not come, or comes more than once.
QVariant waitForOne(QObject *object, const char *signal)
{
    // The spy starts here, after the caller has made its request, so an emission during the
    // request itself would be missed. The callers rely on the answer arriving through the event
    // loop.
    QSignalSpy spy(object, signal);
    if (spy.isEmpty() && !spy.wait(kTimeout))
        return QVariant();
    // Gives a repeated signal the time to arrive, so that ending twice counts as a failure.
    QTest::qWait(100);
    if (spy.count() != 1)
        return QVariant();
    // A signal without arguments, such as checkProvisionDone(), gives true, which sets it apart
    // from the invalid value of a timeout.
    return spy.first().isEmpty() ? QVariant(true) : spy.first().first();
}
} // namespace

class tst_DaemonClientsRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void provisioningEndsOnce();
    void secondProvisioningReplacesTheFirst();
    void addressBookFindsTheUser();
    void outOfOfficeReadThenWriteKeepsTheInternalReply();

private:
    bool setOofOff();

    RealServer mServer;
    RealServerDaemon mDaemon;
    QScopedPointer<QmlFixture> mQml;
    quint64 mAccount = 0;
};

void tst_DaemonClientsRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
}

void tst_DaemonClientsRealServer::init()
{
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("4"), &why), qPrintable(why));
    mAccount = mDaemon.accountId();
    mQml.reset(new QmlFixture);
}

void tst_DaemonClientsRealServer::cleanup()
{
    // setOofOff() runs only after the out-of-office test, also when that test failed halfway. mQml
    // is null when init() stopped before making it, and then there is nothing to undo. The result
    // is kept and checked last, because a failed QVERIFY2 returns at once and would skip the
    // teardown.
    const bool oofOff = !mQml
            || qstrcmp(QTest::currentTestFunction(), "outOfOfficeReadThenWriteKeepsTheInternalReply") != 0
            || setOofOff();
    mQml.reset();
    mDaemon.stop();
    QVERIFY2(oofOff, "dave's out-of-office is still on");
}

bool tst_DaemonClientsRealServer::setOofOff()
{
    QObject *settings = mQml->create(QStringLiteral("OofSettings { oofEnabled: false }"));
    if (!settings)
        return false;
    mQml->evaluate(settings, QStringLiteral("sendOofSettings(%1)").arg(mAccount));
    // A signal that does not come gives an invalid value, which toBool() turns into false, so a
    // timeout counts as not switched off.
    return waitForOne(settings, SIGNAL(sendSettingsCompleted(bool))).toBool();
}

void tst_DaemonClientsRealServer::provisioningEndsOnce()
{
    QObject *check = mQml->create(QStringLiteral("CheckProvision {}"));
    QVERIFY(check);
    mQml->evaluate(check, QStringLiteral("checkSettings(%1)").arg(mAccount));
    QCOMPARE(waitForOne(check, SIGNAL(checkProvisionDone())), QVariant(true));
    const int status = check->property("provisionStatus").toInt();
    // Any of these three values passes; another one is printed with the failure.
    QVERIFY2(status == 1 || status == 3 || status == 4, qPrintable(QString::number(status)));
}

// The first check is cancelled on the daemon; only the second one reports.
void tst_DaemonClientsRealServer::secondProvisioningReplacesTheFirst()
{
    QObject *check = mQml->create(QStringLiteral("CheckProvision {}"));
    QVERIFY(check);
    // Watches from before the script, since the replaced check could report its failure at any
    // time after the second call.
    QSignalSpy failed(check, SIGNAL(checkProvisionFailed(int)));
    // Both calls are in one script, so the event loop does not run between them and the first
    // check cannot have ended when the second begins. arg() fills in both places.
    mQml->evaluate(check, QStringLiteral("checkSettings(%1); checkSettings(%1)").arg(mAccount));
    QCOMPARE(waitForOne(check, SIGNAL(checkProvisionDone())), QVariant(true));
    QCOMPARE(failed.count(), 0);
}

// The entries reach their rows, whenever they come after the end.
void tst_DaemonClientsRealServer::addressBookFindsTheUser()
{
    QObject *model = mQml->create(QStringLiteral("GalSearchModel { accountId: %1 }").arg(mAccount));
    QVERIFY(model);
    mQml->evaluate(model, QStringLiteral("search('%1')").arg(mDaemon.user().name));
    // searchUpdated() carries no argument, so a valid value means just that it came once.
    QVERIFY(waitForOne(model, SIGNAL(searchUpdated())).isValid());
    const int rows = mQml->evaluate(model, QStringLiteral("rowCount()")).toInt();
    QVERIFY(rows >= 1);
    QStringList addresses;
    for (int row = 0; row < rows; ++row) {
        // A row can exist before its entry has arrived, so each one is waited for before its
        // address is read.
        QTRY_VERIFY_WITH_TIMEOUT(
                !mQml->evaluate(model, QStringLiteral("get(%1, 266)").arg(row)).toString().isEmpty(), kTimeout);
        addresses.append(mQml->evaluate(model, QStringLiteral("getContact(%1).EmailAddress").arg(row)).toString());
    }
    const QString address = mDaemon.user().name + QLatin1Char('@') + mServer.value(QStringLiteral("EAS_DOMAIN"));
    // The name may match other users as well, so the address has to be among the results, not the
    // only one.
    QVERIFY2(addresses.contains(address), qPrintable(addresses.join(QLatin1Char(','))));
}

// A screen writes back what it read: the internal reply stays.
void tst_DaemonClientsRealServer::outOfOfficeReadThenWriteKeepsTheInternalReply()
{
    const QString token = RealServer::newToken("tqml") + QStringLiteral(" is away");
    // 10:00 two hours ahead of UTC.
    const QDateTime start(QDate::currentDate().addDays(1), QTime(10, 0), Qt::OffsetFromUTC, 7200);
    QObject *writer = mQml->create(QStringLiteral("OofSettings { oofEnabled: true; timeRangeEnabled: true; "
                                                  "internalMessage: \"%1\"; externalMessageEnabled: true; "
                                                  "externalMessage: \"Away\" }")
                                           .arg(token));
    QVERIFY(writer);
    // Set from C++ so that the QDateTime goes in with its offset from UTC. The end is seven days
    // later at the same hour.
    writer->setProperty("startTime", start);
    writer->setProperty("endTime", start.addDays(7));
    mQml->evaluate(writer, QStringLiteral("sendOofSettings(%1)").arg(mAccount));
    QCOMPARE(waitForOne(writer, SIGNAL(sendSettingsCompleted(bool))), QVariant(true));

    // The first round checks what the writer stored and sends it back from the reader untouched.
    // The second reads it with a new object, so its values can only come from the daemon, and
    // stops before writing again.
    for (int round = 0; round < 2; ++round) {
        QObject *reader = mQml->create(QStringLiteral("OofSettings {}"));
        QVERIFY(reader);
        mQml->evaluate(reader, QStringLiteral("retrieveOofSettings(%1)").arg(mAccount));
        QCOMPARE(waitForOne(reader, SIGNAL(retrieveOofSettingsCompleted(bool))), QVariant(true));
        QCOMPARE(reader->property("oofEnabled").toBool(), true);
        QCOMPARE(reader->property("internalMessage").toString(), token);
        // Compared in UTC, as the time may come back with another offset. 10:00 at 7200 seconds
        // ahead is 08:00 UTC, which the next check states outright.
        QCOMPARE(reader->property("startTime").toDateTime().toUTC(), start.toUTC());
        QCOMPARE(reader->property("startTime").toDateTime().toUTC().time(), QTime(8, 0));
        if (round == 1)
            break;
        mQml->evaluate(reader, QStringLiteral("sendOofSettings(%1)").arg(mAccount));
        QCOMPARE(waitForOne(reader, SIGNAL(sendSettingsCompleted(bool))), QVariant(true));
    }
}

QTEST_GUILESS_MAIN(tst_DaemonClientsRealServer)
#include "tst_daemonclientsrealserver.moc"

/*
 * Runs the QML types that call the daemon while it is absent, killed in mid-request or stopped,
 * and checks how each call ends. init() builds the account, the silent server and the QML fixture
 * but starts no daemon, so a test that needs one calls startDaemon() first. The tests with a
 * _data() slot share the table of addClients() and differ in what happens to the daemon around the
 * call. cleanup() takes down the clients first, then the daemon, then the server and the accounts.
 */
#include "accountsfixture.h"
#include "commandfixture.h"
#include "daemonprocess.h"
#include "fakeeasserver.h"
#include "qmlfixture.h"
#include "servicesignals.h"

#include <QtTest>

#include <csignal>

// The types that call the daemon, when it is not there, when it goes in
// the middle of a request, and when it never answers. The daemon's account
// talks to a scripted server that never answers.
namespace {
const int kTimeout = 20000;
} // namespace

class tst_DaemonClients : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noDaemonFailsAtOnce_data();
    void noDaemonFailsAtOnce();
    void daemonStoppedMidRequestFails_data();
    void daemonStoppedMidRequestFails();
    void outOfOfficeGuardCancelsTheRequest();
    void frozenDaemonDoesNotHoldTheScreen_data();
    void frozenDaemonDoesNotHoldTheScreen();

private:
    void addClients();
    bool startDaemon();

    QScopedPointer<AccountsFixture> mAccounts;
    QScopedPointer<FakeEasServer> mServer;
    QScopedPointer<DaemonProcess> mDaemon;
    QScopedPointer<QmlFixture> mQml;
    quint64 mAccount = 0;
};

void tst_DaemonClients::init()
{
    mAccounts.reset(new AccountsFixture);
    QVERIFY(mAccounts->isValid());
    mServer.reset(new FakeEasServer);
    // None of these requests gets an answer, so what the daemon asks stays open until something
    // other than the server ends it.
    for (int i = 0; i < 4; ++i)
        mServer->expectOptions().silent();
    mAccount = EasTest::addServerAccount(*mAccounts, mServer->host(), mServer->port(), QStringLiteral("jo"),
                                         QStringLiteral("s3cret"));
    // An id of 0 means that there is no account, and the test stops here.
    QVERIFY(mAccount);
    mQml.reset(new QmlFixture);
}

void tst_DaemonClients::cleanup()
{
    // Done here and not at the end of the test that sets it, because a failed check returns from
    // the test early and the value would reach the next ones.
    qunsetenv("EAS_TIME_SCALE");
    mQml.reset();
    // The log has to be read before the reset below destroys the process object. Only its last
    // 20000 characters are shown.
    if (mDaemon && QTest::currentTestFailed())
        qWarning().noquote() << "The daemon's log:\n" << mDaemon->errorOutput().right(20000);
    mDaemon.reset();
    mServer.reset();
    mAccounts.reset();
}

bool tst_DaemonClients::startDaemon()
{
    mDaemon.reset(new DaemonProcess);
    return mDaemon->start();
}

// In "type" and "call", %1 stands for the account id, which the tests fill in. "argument" is what
// the failure signal must carry first; an invalid QVariant, as for searchFailed(), means that it
// carries nothing and the comparison is left out.
void tst_DaemonClients::addClients()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<QVariant>("argument");

    QTest::newRow("provisioning") << "CheckProvision {}" << "checkSettings(%1)"
                                  << QByteArray(SIGNAL(checkProvisionFailed(int))) << QVariant(0);
    QTest::newRow("address-book") << "GalSearchModel { accountId: %1 }" << "search('jo')"
                                  << QByteArray(SIGNAL(searchFailed())) << QVariant();
    QTest::newRow("out-of-office-read") << "OofSettings {}" << "retrieveOofSettings(%1)"
                                        << QByteArray(SIGNAL(retrieveOofSettingsCompleted(bool))) << QVariant(false);
    QTest::newRow("out-of-office-write") << "OofSettings { oofEnabled: true }" << "sendOofSettings(%1)"
                                         << QByteArray(SIGNAL(sendSettingsCompleted(bool))) << QVariant(false);
}

void tst_DaemonClients::noDaemonFailsAtOnce_data()
{
    addClients();
}

// A screen never waits for an answer that cannot come.
void tst_DaemonClients::noDaemonFailsAtOnce()
{
    QFETCH(QString, type);
    QFETCH(QString, call);
    QFETCH(QByteArray, failure);
    QFETCH(QVariant, argument);
    // replace() rather than arg(), since most of the types hold no %1 and arg() warns when there
    // is nothing to fill in.
    QObject *client = mQml->create(QString(type).replace(QStringLiteral("%1"), QString::number(mAccount)));
    QVERIFY(client);
    QSignalSpy failed(client, failure.constData());
    // This has to come before the call that prints the message. An announced message that never
    // comes fails the test too.
    if (type.startsWith(QLatin1String("OofSettings")))
        QTest::ignoreMessage(QtCriticalMsg, "Can not execute DBus OoF call");
    mQml->evaluate(client, call.arg(mAccount));
    // The signal may already have come during the call. wait() looks only for a new emission and
    // would then run to its timeout, so the count is checked first.
    QVERIFY(failed.count() == 1 || failed.wait(kTimeout));
    // Leaves time for a second, unwanted emission to show up in the count.
    QTest::qWait(50);
    QCOMPARE(failed.count(), 1);
    if (argument.isValid())
        QCOMPARE(failed.first().first(), argument);
}

void tst_DaemonClients::daemonStoppedMidRequestFails_data()
{
    addClients();
}

void tst_DaemonClients::daemonStoppedMidRequestFails()
{
    QFETCH(QString, type);
    QFETCH(QString, call);
    QFETCH(QByteArray, failure);
    QFETCH(QVariant, argument);
    QVERIFY(startDaemon());
    QObject *client = mQml->create(QString(type).replace(QStringLiteral("%1"), QString::number(mAccount)));
    QVERIFY(client);
    QSignalSpy failed(client, failure.constData());
    mQml->evaluate(client, call.arg(mAccount));
    // The daemon took it and waits for the server.
    QVERIFY(mServer->waitForRequests(1));
    // Nothing has failed yet, so the failure awaited below can only follow the kill.
    QCOMPARE(failed.count(), 0);
    mDaemon->kill();
    QVERIFY(failed.wait(kTimeout));
    QTest::qWait(50);
    QCOMPARE(failed.count(), 1);
    if (argument.isValid())
        QCOMPARE(failed.first().first(), argument);
}

// A change reported as failed must not land later: the guard cancels the
// daemon's request.
void tst_DaemonClients::outOfOfficeGuardCancelsTheRequest()
{
    QVERIFY(startDaemon());
    ServiceSignals service;
    QVERIFY(service.isValid());
    // Set once the daemon is running, so it changes the environment of this process and not the
    // daemon's.
    qputenv("EAS_TIME_SCALE", "0.01");
    QObject *settings = mQml->create(QStringLiteral("OofSettings { oofEnabled: true; internalMessage: \"Away\" }"));
    QVERIFY(settings);
    QSignalSpy completed(settings, SIGNAL(sendSettingsCompleted(bool)));
    mQml->evaluate(settings, QStringLiteral("sendOofSettings(%1)").arg(mAccount));
    // 2 is a write under way and 0 is idle, as in the State enum of tst_oofsettings.cpp.
    QCOMPARE(settings->property("state").toInt(), 2);
    QVERIFY(completed.wait(kTimeout));
    QCOMPARE(completed.first().first().toBool(), false);
    QCOMPARE(settings->property("state").toInt(), 0);
    // Cancelled, the daemon's request ends at once.
    QTRY_COMPARE_WITH_TIMEOUT(service.endedIds().size(), 1, kTimeout);
    QVERIFY(service.endStatus(service.endedIds().first()) != 0);
}

void tst_DaemonClients::frozenDaemonDoesNotHoldTheScreen_data()
{
    addClients();
}

// A daemon that is there but answers nothing: the call returns to the
// screen at once, still waiting, instead of holding the screen's thread
// until the bus gives up on the call.
void tst_DaemonClients::frozenDaemonDoesNotHoldTheScreen()
{
    QFETCH(QString, type);
    QFETCH(QString, call);
    QFETCH(QByteArray, failure);
    QVERIFY(startDaemon());
    QObject *client = mQml->create(QString(type).replace(QStringLiteral("%1"), QString::number(mAccount)));
    QVERIFY(client);
    QSignalSpy failed(client, failure.constData());
    const pid_t daemon = pid_t(mDaemon->processId());
    QCOMPARE(::kill(daemon, SIGSTOP), 0);
    // A stopped process does not act on an ordinary request to terminate until it is continued.
    // The guard continues it even when a check below returns early, and before cleanup() takes the
    // daemon down.
    const auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
    mQml->evaluate(client, call.arg(mAccount));
    // No event loop runs between the call and this check, so it sees only what the call itself
    // reported.
    QCOMPARE(failed.count(), 0);
}

QTEST_GUILESS_MAIN(tst_DaemonClients)
#include "tst_daemonclients.moc"

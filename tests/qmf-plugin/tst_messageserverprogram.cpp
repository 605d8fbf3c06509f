/*
 * Runs the message server executable as a child process and drives it from here with
 * QMailTransmitAction. initTestCase() adds the account and brings up the scripted daemon before it
 * starts the server, and both tests then share them. One test answers the daemon's sendMail call
 * itself and follows the message out of the Outbox; the other transmits for an account id this
 * test never added.
 */
#include "actionwatch.h"
#include "enginefixture.h"
#include "scripteddaemon.h"

#include <qmailstore.h>
#include <qmailtransmitaction.h>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

// The message server as the program other processes use: this test is such
// a process, sending through it to a daemon the test scripts.
namespace {
const quint64 kAccount = 42;
} // namespace

class tst_MessageServerProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void anotherProcessTransmitsThroughIt();
    void accountWithoutServiceFailsAtOnce();

private:
    ScriptedDaemon mDaemon;
    QProcess mServer;
};

void tst_MessageServerProgram::initTestCase()
{
    QVERIFY(EngineFixture::addMailAccount(kAccount, QStringLiteral("jo@example.test")));
    QVERIFY(mDaemon.appear());
    mServer.setProcessChannelMode(QProcess::ForwardedChannels);
    mServer.start(QStringLiteral(EAS_MESSAGESERVER_PATH), {QStringLiteral("--plugins"),
                                                           QStringLiteral(EAS_QMF_PLUGINS_DIR)});
    QVERIFY(mServer.waitForStarted());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A started process is not yet reachable, so the tests wait until its service name is on the
    // session bus.
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QMailServiceAction::serverServiceName()).value(), 20000);
}

void tst_MessageServerProgram::cleanupTestCase()
{
    mServer.terminate();
    QVERIFY(mServer.waitForFinished());
}

void tst_MessageServerProgram::anotherProcessTransmitsThroughIt()
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(kAccount));
    message.setSubject(QStringLiteral("Einladung"));
    // The closing check needs Outbox set here, since it proves that sending cleared the flag.
    message.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing, true);
    QVERIFY(QMailStore::instance()->addMessage(&message));

    QMailTransmitAction action;
    ActionWatch watch(&action);
    QSignalSpy transmitted(&action, &QMailTransmitAction::messagesTransmitted);
    action.transmitMessages(QMailAccountId(kAccount));
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls(QStringLiteral("sendMail")).size(), 1, 20000);
    const ScriptedDaemon::Call send = mDaemon.calls(QStringLiteral("sendMail")).first();
    QCOMPARE(send.arguments.at(0).toULongLong(), kAccount);
    QCOMPARE(send.arguments.at(1).toULongLong(), message.id().toULongLong());
    // The id recorded with the call ties this answer to the waiting send.
    mDaemon.requestFinished(kAccount, send.requestId, 0);

    QVERIFY(watch.waitForEnd());
    QVERIFY(watch.succeeded());
    QCOMPARE(transmitted.size(), 1);
    QCOMPARE(transmitted.first().first().value<QMailMessageIdList>(), QMailMessageIdList{message.id()});
    // Read back from the store, because the local message object still holds the flags set above.
    QVERIFY(!(QMailStore::instance()->messageMetaData(message.id()).status() & QMailMessage::Outbox));
}

void tst_MessageServerProgram::accountWithoutServiceFailsAtOnce()
{
    QMailTransmitAction action;
    ActionWatch watch(&action);
    // 42 + 1 = 43, an id without an account here.
    action.transmitMessages(QMailAccountId(kAccount + 1));
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    // Comparing the whole list also rejects a second error.
    QCOMPARE(watch.errorCodes(), QList<QMailServiceAction::Status::ErrorCode>{
                                         QMailServiceAction::Status::ErrConfiguration});
}

QTEST_MAIN(tst_MessageServerProgram)
#include "tst_messageserverprogram.moc"

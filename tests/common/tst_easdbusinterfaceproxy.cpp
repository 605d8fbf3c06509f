/*
 * Checks the D-Bus proxy against a recorder that plays the daemon on a second bus connection of
 * the same process. For methods, a table row calls the proxy, the recorder stores the message and
 * answers, and the test compares member, signature and arguments with the row. For signals the
 * path is reversed: the daemon side sends a message and a spy on the proxy must see the same
 * values. A last test covers a missing daemon and one that appears later. It needs a running
 * session bus.
 */
#include "dbusargumenttexts.h"
#include "easdbusinterfaceproxy.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QMetaMethod>
#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using ExchangeActiveSync::FailedPolicyMap;
using namespace DBusArgumentTexts;
using ProxyCall = std::function<QDBusPendingCall(EasDBusInterfaceProxy &)>;
// The callable travels from the data table to the test inside a QVariant, which needs the type
// declared to Qt's meta-type system.
Q_DECLARE_METATYPE(ProxyCall)

namespace {

// Written out instead of taken from ExchangeActiveSync: the proxy is built with that header's
// constants, so a changed constant there makes the calls miss the recorder and the tests fail.
const QString kService = QStringLiteral("diz.ovirevarir.izovorade");
const QString kInterface = QStringLiteral("diz.ovirevarir.izovorade");
// The type matters as much as the number: QVariant::fromValue turns it into an unsigned 64-bit
// reply, which QDBusPendingReply<qulonglong> requires.
const qulonglong kIssuedId = 4242;

// Turns mixed argument types into plain strings, so that whole lists can be compared and a
// mismatch is readable in the test output.
QStringList argumentTexts(const QVariantList &values)
{
    QStringList texts;
    for (const QVariant &value : values)
        texts << argumentText(value);
    return texts;
}

// Stands in for the daemon: records every call made to "/" and answers it
// with the reply the test chose.
class DaemonRecorder : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return QString(); }

    // Accepts whatever member and signature arrive, so a wrong call shows up as a failed
    // comparison in the test and not as a bus error. Returning true tells Qt that the message has
    // been answered.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QVariantList replyArguments;
        {
            // The lock covers the state shared with setReply and takeCalls, whichever thread Qt
            // delivers the call on, and is released before the reply is sent.
            QMutexLocker locker(&mMutex);
            mCalls << message;
            // An invalid QVariant stands for a reply without arguments, as cancelRequest, quit and
            // reconfig expect.
            if (mReply.isValid())
                replyArguments << mReply;
        }
        connection.send(message.createReply(replyArguments));
        return true;
    }

    // The reply stays in force until the next setReply; cleanup does not reset it, so a test that
    // reads a reply has to set its own first.
    void setReply(const QVariant &reply)
    {
        QMutexLocker locker(&mMutex);
        mReply = reply;
    }

    QList<QDBusMessage> takeCalls()
    {
        QMutexLocker locker(&mMutex);
        // Hands over the recorded calls and empties the list in one step, so the next caller sees
        // only what came afterwards.
        return std::exchange(mCalls, {});
    }

private:
    QMutex mMutex;
    QVariant mReply;
    QList<QDBusMessage> mCalls;
};

bool waitForReply(const QDBusPendingCall &call)
{
    if (call.isFinished())
        return true;
    // Waiting through a spy keeps the event loop running, so the recorder in this same process can
    // still answer. The result is false after ten seconds without a reply.
    QDBusPendingCallWatcher watcher(call);
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    return finished.wait(10000);
}

} // namespace

// The connection and the recorder last for the whole run, while the bus name and the proxy are
// made anew by init and removed by cleanup around each data row.
class tst_EasDBusInterfaceProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void methodReachesDaemonWithItsArguments_data();
    void methodReachesDaemonWithItsArguments();
    void signalIsRelayedWithItsArguments_data();
    void signalIsRelayedWithItsArguments();
    void noDaemonGivesRequestIdZero();

private:
    // QDBusConnection has no default constructor; this placeholder is replaced in initTestCase.
    QDBusConnection mDaemonBus = QDBusConnection(QString());
    DaemonRecorder mRecorder;
    EasDBusInterfaceProxy *mProxy = nullptr;
};

void tst_EasDBusInterfaceProxy::initTestCase()
{
    // A connection of its own makes the daemon side a separate bus client, so messages really pass
    // through the bus between it and the proxy's session connection.
    mDaemonBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("daemon-side"));
    QVERIFY(mDaemonBus.isConnected());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(mDaemonBus.registerVirtualObject(QStringLiteral("/"), &mRecorder));
}

void tst_EasDBusInterfaceProxy::init()
{
    // The name is taken before the proxy exists, so the proxy finds its daemon present from the
    // start.
    QVERIFY(mDaemonBus.registerService(kService));
    mProxy = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                       ExchangeActiveSync::EAS_DBUS_PATH_NAME,
                                       QDBusConnection::sessionBus(), this);
}

void tst_EasDBusInterfaceProxy::cleanup()
{
    delete mProxy;
    mProxy = nullptr;
    mDaemonBus.unregisterService(kService);
    // Calls left over from a failed test would otherwise break the count of exactly one in the
    // next.
    mRecorder.takeCalls();
}

void tst_EasDBusInterfaceProxy::methodReachesDaemonWithItsArguments_data()
{
    QTest::addColumn<ProxyCall>("call");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("returnsRequestId");

    // The signature pins the wire types: in "tatb" for downloadMessages, t is the account, at the
    // array of ids and b the flag. A changed C++ parameter type fails here even when the printed
    // values stay equal.
    const auto row = [](const char *name, ProxyCall call, const char *member, const char *signature,
                        const QStringList &arguments, bool returnsRequestId) {
        QTest::newRow(name) << call << QString::fromLatin1(member) << QString::fromLatin1(signature)
                            << arguments << returnsRequestId;
    };
    using P = EasDBusInterfaceProxy;
    row("cancelRequest", [](P &p) { return p.cancelRequest(7, 99); },
        "cancelRequest", "tt", texts({"7", "99"}), false);
    row("createFolder", [](P &p) { return p.createFolder(7, QStringLiteral("Trips"), QStringLiteral("5"), 12u); },
        "createFolder", "tssu", texts({"7", "Trips", "5", "12"}), true);
    row("deleteFolder", [](P &p) { return p.deleteFolder(7, QStringLiteral("14")); },
        "deleteFolder", "ts", texts({"7", "14"}), true);
    row("downloadMessagePart", [](P &p) { return p.downloadMessagePart(7, 301, QStringLiteral("1.2")); },
        "downloadMessagePart", "tts", texts({"7", "301", "1.2"}), true);
    row("downloadMessages", [](P &p) { return p.downloadMessages(7, {301, 302}, true); },
        "downloadMessages", "tatb", texts({"7", "[301,302]", "true"}), true);
    row("foldersSync", [](P &p) { return p.foldersSync(7); },
        "foldersSync", "t", texts({"7"}), true);
    row("getOofState", [](P &p) { return p.getOofState(7); },
        "getOofState", "t", texts({"7"}), true);
    // The -1 goes through the signed 64-bit x, next to the unsigned t arguments.
    row("meetingResponse", [](P &p) { return p.meetingResponse(7, 301, 2, -1, 0); },
        "meetingResponse", "ttixt", texts({"7", "301", "2", "-1", "0"}), true);
    row("meetingResponseCalendar",
        [](P &p) { return p.meetingResponseCalendar(7, QStringLiteral("uid-1"), 3, 1706702400, 44); },
        "meetingResponseCalendar", "tsixt", texts({"7", "uid-1", "3", "1706702400", "44"}), true);
    row("provisionPolicy", [](P &p) { return p.provisionPolicy(7); },
        "provisionPolicy", "t", texts({"7"}), true);
    row("quit", [](P &p) { return p.quit(); }, "quit", "", texts({}), false);
    row("reconfig", [](P &p) { return p.reconfig(); }, "reconfig", "", texts({}), false);
    row("searchGAL", [](P &p) { return p.searchGAL(7, QStringLiteral("ann"), 0, 49, true, false); },
        "searchGAL", "tsiibb", texts({"7", "ann", "0", "49", "true", "false"}), true);
    row("searchMessages", [](P &p) { return p.searchMessages(7, QStringLiteral("invoice"), 100); },
        "searchMessages", "tst", texts({"7", "invoice", "100"}), true);
    row("sendMail", [](P &p) { return p.sendMail(7, 301); },
        "sendMail", "tt", texts({"7", "301"}), true);
    row("setOofState",
        [](P &p) {
            return p.setOofState(7, true, false, QStringLiteral("2024-01-31T12:00:00"),
                                 QStringLiteral("2024-02-07T12:00:00"), QStringLiteral("away"),
                                 true, false, QStringLiteral("out"));
        },
        "setOofState", "tbbsssbbs",
        texts({"7", "true", "false", "2024-01-31T12:00:00", "2024-02-07T12:00:00", "away", "true", "false", "out"}),
        true);
    // The largest unsigned 64-bit value shows that an account id is neither narrowed nor made
    // signed on its way.
    row("sync", [](P &p) { return p.sync(18446744073709551615ULL); },
        "sync", "t", texts({"18446744073709551615"}), true);
    // Both overloads print as [12,13]; only the signatures, "tas" for texts and "tat" for numbers,
    // tell which one was sent.
    row("syncFolders-texts", [](P &p) { return p.syncFolders(7, texts({"12", "13"})); },
        "syncFolders", "tas", texts({"7", "[12,13]"}), true);
    row("syncFolders-numbers", [](P &p) { return p.syncFolders(7, QList<qulonglong>{12, 13}); },
        "syncFolders", "tat", texts({"7", "[12,13]"}), true);
    // The bits of the two data kinds combine to 6, so one int asks for both in a single request.
    row("syncService", [](P &p) { return p.syncService(7, ExchangeActiveSync::CalendarService
                                                              | ExchangeActiveSync::ContactsService); },
        "syncService", "ti", texts({"7", "6"}), true);
    row("updateFolder",
        [](P &p) { return p.updateFolder(7, QStringLiteral("14"), QStringLiteral("5"), QStringLiteral("Trips")); },
        "updateFolder", "tsss", texts({"7", "14", "5", "Trips"}), true);
}

void tst_EasDBusInterfaceProxy::methodReachesDaemonWithItsArguments()
{
    QFETCH(ProxyCall, call);
    QFETCH(QString, member);
    QFETCH(QString, signature);
    QFETCH(QStringList, arguments);
    QFETCH(bool, returnsRequestId);

    mRecorder.setReply(returnsRequestId ? QVariant::fromValue(kIssuedId) : QVariant());
    const QDBusPendingCall pending = call(*mProxy);
    QVERIFY(waitForReply(pending));
    QVERIFY2(!pending.isError(), qPrintable(pending.error().message()));

    const QList<QDBusMessage> calls = mRecorder.takeCalls();
    // Exactly one message: a repeated call or an additional one to the recorder fails too.
    QCOMPARE(calls.size(), 1);
    const QDBusMessage &received = calls.first();
    QCOMPARE(received.interface(), kInterface);
    QCOMPARE(received.path(), QStringLiteral("/"));
    QCOMPARE(received.member(), member);
    QCOMPARE(received.signature(), signature);
    QCOMPARE(argumentTexts(received.arguments()), arguments);

    if (returnsRequestId)
        QCOMPARE(QDBusPendingReply<qulonglong>(pending).value(), kIssuedId);
    else
        QVERIFY(pending.reply().arguments().isEmpty());
}

void tst_EasDBusInterfaceProxy::signalIsRelayedWithItsArguments_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("sent");
    QTest::addColumn<QStringList>("relayed");

    const QVariant account = QVariant::fromValue(qulonglong(7));
    // The highest 64-bit id, used in each row, would show any narrowing in a relay.
    const QVariant request = QVariant::fromValue(qulonglong(18446744073709551615ULL));
    const QVariant ids = QVariant::fromValue(QList<qulonglong>{301, 302});
    // Values of three types under one map; the expected text names each type, so a value relayed
    // under another type fails the comparison.
    const FailedPolicyMap policies{{2, true}, {9, 4}, {23, texts({"a.exe", "b.exe"})}};

    QTest::newRow("getOofFinished") << QStringLiteral("getOofFinished")
        << QVariantList{account, request, true, false, QStringLiteral("2024-01-31T12:00:00"),
                        QStringLiteral("2024-02-07T12:00:00"), QStringLiteral("away"), false, true,
                        QStringLiteral("out")}
        << texts({"7", "18446744073709551615", "true", "false", "2024-01-31T12:00:00",
                 "2024-02-07T12:00:00", "away", "false", "true", "out"});
    QTest::newRow("provisionRequestFinished") << QStringLiteral("provisionRequestFinished")
        << QVariantList{account, request, 0, QVariant::fromValue(policies), 2}
        << texts({"7", "18446744073709551615", "0",
                 "{2=bool:true;9=int:4;23=QStringList:[a.exe,b.exe]}", "2"});
    QTest::newRow("provisionRequestFinished-nothing-failed") << QStringLiteral("provisionRequestFinished")
        << QVariantList{account, request, 0, QVariant::fromValue(FailedPolicyMap()), 0}
        << texts({"7", "18446744073709551615", "0", "{}", "0"});
    QTest::newRow("requestFinished") << QStringLiteral("requestFinished")
        << QVariantList{account, request, -9}
        << texts({"7", "18446744073709551615", "-9"});
    // 5000000000 does not fit in 32 bits and -1 needs a sign, so both counts must stay signed
    // 64-bit.
    QTest::newRow("requestProgress") << QStringLiteral("requestProgress")
        << QVariantList{account, request, QVariant::fromValue(qlonglong(5000000000)),
                        QVariant::fromValue(qlonglong(-1))}
        << texts({"7", "18446744073709551615", "5000000000", "-1"});
    QTest::newRow("searchGALFinished") << QStringLiteral("searchGALFinished")
        << QVariantList{account, request, 0, 120, ids}
        << texts({"7", "18446744073709551615", "0", "120", "[301,302]"});
    // 3000000000 is above the signed int limit of 2147483647 and arrives intact only as an
    // unsigned int.
    QTest::newRow("searchMessagesFinished") << QStringLiteral("searchMessagesFinished")
        << QVariantList{account, request, 0, QVariant::fromValue(uint(3000000000u)), ids}
        << texts({"7", "18446744073709551615", "0", "3000000000", "[301,302]"});
    QTest::newRow("syncCompleted") << QStringLiteral("syncCompleted")
        << QVariantList{account, request, 10007}
        << texts({"7", "18446744073709551615", "10007"});
    QTest::newRow("syncStarted") << QStringLiteral("syncStarted")
        << QVariantList{account, request}
        << texts({"7", "18446744073709551615"});
}

void tst_EasDBusInterfaceProxy::signalIsRelayedWithItsArguments()
{
    QFETCH(QString, name);
    QFETCH(QVariantList, sent);
    QFETCH(QStringList, relayed);

    QMetaMethod signal;
    const QMetaObject *meta = mProxy->metaObject();
    // The signal is known only by its name in the row, so it is looked up at run time; starting at
    // methodOffset skips what the proxy inherits. A name not found leaves the method invalid and
    // fails the check below.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal && meta->method(i).name() == name.toLatin1())
            signal = meta->method(i);
    }
    QVERIFY(signal.isValid());
    QSignalSpy spy(mProxy, signal);
    QVERIFY(spy.isValid());

    // Sent from the connection that owns the service name, so it reaches the proxy as the daemon's
    // own signal.
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/"), kInterface, name);
    message.setArguments(sent);
    QVERIFY(mDaemonBus.send(message));
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(argumentTexts(spy.first()), relayed);
}

void tst_EasDBusInterfaceProxy::noDaemonGivesRequestIdZero()
{
    // init has already taken the name, so it is given up first, and the session connection
    // confirms that the bus sees it gone.
    mDaemonBus.unregisterService(kService);
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));

    EasDBusInterfaceProxy proxy(kService, QStringLiteral("/"), QDBusConnection::sessionBus());
    QDBusPendingReply<qulonglong> reply = proxy.sync(7);
    // Blocking is fine here, since nobody in this process has to answer: the error comes from
    // elsewhere.
    reply.waitForFinished();
    QVERIFY(reply.isError());
    // value() of a failed reply is a default-constructed number, so a caller that reads only the
    // id gets 0.
    QCOMPARE(reply.value(), qulonglong(0));
    QVERIFY(mRecorder.takeCalls().isEmpty());

    // The same proxy reaches a daemon that appears later.
    QVERIFY(mDaemonBus.registerService(kService));
    mRecorder.setReply(QVariant::fromValue(kIssuedId));
    reply = proxy.sync(7);
    // Now the recorder has to answer, so the wait goes through the event loop instead of blocking.
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply.value(), kIssuedId);
}

// Provides the application object and event loop that the spies need, without a display.
QTEST_GUILESS_MAIN(tst_EasDBusInterfaceProxy)
#include "tst_easdbusinterfaceproxy.moc"

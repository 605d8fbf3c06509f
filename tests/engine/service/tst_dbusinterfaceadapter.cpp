/*
 * Runs the D-Bus service thread on the session bus and calls it through the generated proxy, to
 * see that a method arrives as the right signal with the right arguments. A table row pairs a
 * proxy call with the name of the signal and its arguments written as texts, and the test compares
 * these with what a spy recorded. Two further tests cover the numbering of requests and the peer
 * connections of clients that have gone. init() and cleanup() give each row a new thread, so
 * request ids start at 1 again.
 */
#include "busthread.h"
#include "dbusargumenttexts.h"
#include "dbusinterfacethread.h"
#include "easdbusinterfaceproxy.h"

#include <QDBusConnectionInterface>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using DBusArgumentTexts::texts;
using ProxyCall = std::function<QDBusPendingCall(EasDBusInterfaceProxy &)>;
Q_DECLARE_METATYPE(ProxyCall)

namespace {

// In milliseconds, and an upper limit: the waits that use it go on as soon as their condition
// holds.
const int kTimeout = 10000;

// The out-of-office settings as their fields joined by "|".
QString requestArgumentText(const QVariant &value)
{
    // The container is a type of its own, so it is written out here; other values go to the shared
    // helper.
    if (value.userType() == qMetaTypeId<EasOofContainer>()) {
        const EasOofContainer oof = value.value<EasOofContainer>();
        // A time that could not be read becomes a dash, so a row can state that it is invalid.
        // Flags are written as 1 or 0.
        const auto time = [](const QDateTime &t) { return t.isValid() ? t.toString(Qt::ISODate) : QStringLiteral("-"); };
        return QStringList{QString::number(oof.oofEnabled()), QString::number(oof.timeRangeEnabled()),
                           time(oof.startTime()), time(oof.endTime()), oof.internalMessage(),
                           QString::number(oof.externalMessageEnabled()),
                           QString::number(oof.externalMessageToAnyone()), oof.externalMessage()}
            .join(QLatin1Char('|'));
    }
    return DBusArgumentTexts::argumentText(value);
}

// Finds the signal by name alone, so a row need not spell out its parameter types. An unknown name
// gives an invalid QMetaMethod, which the caller checks for before it sets up the spy.
QMetaMethod threadSignal(const QByteArray &name)
{
    const QMetaObject &meta = DBusInterfaceThread::staticMetaObject;
    // Starts at the class's own methods, so the signals inherited from QThread and QObject are
    // left out.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal && meta.method(i).name() == name)
            return meta.method(i);
    }
    return QMetaMethod();
}

} // namespace

// The adaptor and the proxy are both written from the interface description:
// what is left to show is that a client's call reaches the service thread's
// slot of that name with its arguments in place, and leaves as the request the
// manager gets.
class tst_DBusInterfaceAdapter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void callReachesTheThreadAsItsRequest_data();
    void callReachesTheThreadAsItsRequest();
    void onlyCallsWithAReplyTakeAnId();
    void goneClientsLeaveNoConnectionBehind();

private:
    QScopedPointer<DBusInterfaceThread> mThread;
    QScopedPointer<EasDBusInterfaceProxy> mProxy;
};

void tst_DBusInterfaceAdapter::init()
{
    // Both types are arguments of the thread's signals. QSignalSpy can store them as QVariant only
    // once they are registered.
    qRegisterMetaType<EasAccountId>("EasAccountId");
    qRegisterMetaType<EasOofContainer>("EasOofContainer");
    mThread.reset(new DBusInterfaceThread(nullptr));
    // A QThread object belongs to the thread that created it. Moving it into itself makes its
    // queued slots run in the service thread, and goneClientsLeaveNoConnectionBehind() needs that
    // for its blocking call. It is done from here because an object can only be moved away by the
    // thread it lives in.
    mThread->moveToThread(mThread.data());
    mThread->start();
    // start() returns before the thread has registered its name on the bus, and a call made
    // earlier would find no service.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     ExchangeActiveSync::EAS_DBUS_SERVICE_NAME),
                             kTimeout);
    mProxy.reset(new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                           ExchangeActiveSync::EAS_DBUS_PATH_NAME,
                                           QDBusConnection::sessionBus()));
}

void tst_DBusInterfaceAdapter::cleanup()
{
    mProxy.reset();
    if (mThread) {
        // Ends the thread's event loop; wait() then lets run() return. The order matters because
        // destroying a QThread that is still running aborts the program.
        mThread->exit(1);
        QVERIFY(mThread->wait(kTimeout));
        mThread.reset();
    }
}

void tst_DBusInterfaceAdapter::callReachesTheThreadAsItsRequest_data()
{
    QTest::addColumn<ProxyCall>("call");
    QTest::addColumn<QByteArray>("request");
    // "#" stands for the request id the call was answered with.
    QTest::addColumn<QStringList>("arguments");

    using P = EasDBusInterfaceProxy;
    // Takes the call as a ProxyCall so that a plain lambda in a row is converted to the type of
    // the column.
    const auto row = [](const char *name, ProxyCall call, const char *request, const QStringList &arguments) {
        QTest::newRow(name) << call << QByteArray(request) << arguments;
    };
    row("quit", [](P &p) { return p.quit(); }, "requestedQuit", {});
    row("reconfig", [](P &p) { return p.reconfig(); }, "requestedReconfig", {});
    // No request id among the arguments: the 99 is the id of the request to cancel, and the call
    // itself gets none.
    row("cancelRequest", [](P &p) { return p.cancelRequest(7, 99); }, "requestedCancelRequest", texts({"7", "99"}));
    // The largest unsigned 64-bit number, which would come out changed if the account id passed
    // through a signed or narrower type on its way.
    row("sync", [](P &p) { return p.sync(18446744073709551615ULL); },
        "requestedSync", texts({"18446744073709551615", "#"}));
    row("foldersSync", [](P &p) { return p.foldersSync(7); }, "requestedFoldersSync", texts({"7", "#"}));
    // Two forms of the same method, one with numbers and one with texts, end in the same signal.
    // The list is written as one argument in brackets.
    row("syncFolders-numbers", [](P &p) { return p.syncFolders(7, QList<qulonglong>{7, 12}); },
        "requestedSyncFolders", texts({"7", "[7,12]", "#"}));
    // The non-ASCII letter and the slash must come through unchanged.
    row("syncFolders-texts", [](P &p) { return p.syncFolders(7, texts({"12", "Ünter/7"})); },
        "requestedSyncFolders", texts({"7", "[12,Ünter/7]", "#"}));
    // The service is an enum for the caller and reaches the signal as its number, here 2.
    row("syncService", [](P &p) { return p.syncService(7, ExchangeActiveSync::CalendarService); },
        "requestedSyncService", texts({"7", "2", "#"}));
    row("provisionPolicy", [](P &p) { return p.provisionPolicy(7); }, "requestedProvisionPolicy", texts({"7", "#"}));
    row("downloadMessagePart", [](P &p) { return p.downloadMessagePart(7, 301, QStringLiteral("1.2")); },
        "requestedDownloadMessagePart", texts({"7", "301", "1.2", "#"}));
    row("downloadMessages", [](P &p) { return p.downloadMessages(7, {301, 302}, true); },
        "requestedDownloadMessages", texts({"7", "[301,302]", "true", "#"}));
    row("createFolder", [](P &p) { return p.createFolder(7, QStringLiteral("Reisen é"), QStringLiteral("5"), 12u); },
        "requestedCreateFolder", texts({"7", "Reisen é", "5", "12", "#"}));
    row("updateFolder",
        [](P &p) { return p.updateFolder(7, QStringLiteral("14"), QStringLiteral("5"), QStringLiteral("Trips")); },
        "requestedUpdateFolder", texts({"7", "14", "5", "Trips", "#"}));
    row("deleteFolder", [](P &p) { return p.deleteFolder(7, QStringLiteral("14")); },
        "requestedDeleteFolder", texts({"7", "14", "#"}));
    row("sendMail", [](P &p) { return p.sendMail(7, 301); }, "requestedSendMail", texts({"7", "301", "#"}));
    // The manager takes the request id second and the instance before the answer.
    row("meetingResponse", [](P &p) { return p.meetingResponse(7, 301, 2, -1, 44); },
        "requestedMeetingResponse", texts({"7", "#", "301", "-1", "2", "44"}));
    // As with meetingResponse, the order changes on the way: the call has the answer 3 before the
    // instance 1706702400, and the signal has them the other way round.
    row("meetingResponseCalendar",
        [](P &p) { return p.meetingResponseCalendar(7, QStringLiteral("uid-1"), 3, 1706702400, 0); },
        "requestedMeetingResponseCalendar", texts({"7", "#", "uid-1", "1706702400", "3", "0"}));
    row("searchMessages", [](P &p) { return p.searchMessages(7, QStringLiteral("invoice"), 100); },
        "requestedSearchMessages", texts({"7", "invoice", "100", "#"}));
    // The two flags differ, so swapping them would show, as it would for the bounds 0 and 49.
    row("searchGAL", [](P &p) { return p.searchGAL(7, QStringLiteral("ann"), 0, 49, true, false); },
        "requestedSearchGAL", texts({"7", "ann", "0", "49", "true", "false", "#"}));
    row("getOofState", [](P &p) { return p.getOofState(7); }, "requestedGetOofState", texts({"7", "#"}));
    // Eight single values of the call arrive as one container. The end, "next week", is not a date
    // the service can read and becomes a dash, while the start and the other fields are kept.
    row("setOofState",
        [](P &p) {
            return p.setOofState(7, true, true, QStringLiteral("2024-01-31T12:00:00Z"), QStringLiteral("next week"),
                                 QStringLiteral("away"), true, false, QStringLiteral("out"));
        },
        "requestedSetOofState", texts({"7", "#", "1|1|2024-01-31T12:00:00Z|-|away|1|0|out"}));
}

void tst_DBusInterfaceAdapter::callReachesTheThreadAsItsRequest()
{
    QFETCH(ProxyCall, call);
    QFETCH(QByteArray, request);
    QFETCH(QStringList, arguments);

    const QMetaMethod signal = threadSignal(request);
    QVERIFY(signal.isValid());
    // The thread emits before it answers, and the answer is read here after
    // it came: the spy is filled by then.
    QSignalSpy spy(mThread.data(), signal);
    QVERIFY(spy.isValid());

    QDBusPendingCall pending = call(*mProxy);
    // Blocks the test's thread. The spy still records the signal, since QSignalSpy connects
    // directly and stores the arguments in the thread that emits.
    pending.waitForFinished();
    QVERIFY2(!pending.isError(), qPrintable(pending.error().message()));

    const bool takesId = arguments.contains(QStringLiteral("#"));
    // A call that starts a request is answered with its id alone, the others with an empty reply.
    QCOMPARE(pending.reply().arguments().size(), takesId ? 1 : 0);
    if (takesId) {
        // The first id the service gives out.
        QCOMPARE(QDBusPendingReply<qulonglong>(pending).value(), qulonglong(1));
        // Replaces just the elements that consist of the sign alone: 7 and # become 7 and 1, while
        // a text that merely contained the sign would stay.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^#$")), QStringLiteral("1"));
    }
    // Exactly one signal for one call, so a call that was passed on twice would fail here.
    QCOMPARE(spy.count(), 1);
    QStringList received;
    for (const QVariant &value : spy.first())
        received << requestArgumentText(value);
    QCOMPARE(received, arguments);
}

void tst_DBusInterfaceAdapter::onlyCallsWithAReplyTakeAnId()
{
    // Reading value() waits for the reply, so the three calls reach the service one after the
    // other.
    QCOMPARE(mProxy->sync(7).value(), qulonglong(1));
    QDBusPendingReply<> cancelled = mProxy->cancelRequest(7, 1);
    cancelled.waitForFinished();
    QVERIFY(!cancelled.isError());
    // The id is 2 and not 3: the cancelRequest() in between used up no number.
    QCOMPARE(mProxy->searchGAL(7, QStringLiteral("ann"), 0, 9, false, false).value(), qulonglong(2));
}

// Each client of the peer socket is served on a connection of its own, which
// Qt keeps until told: a client that goes leaves nothing of it behind, however
// many come and go.
void tst_DBusInterfaceAdapter::goneClientsLeaveNoConnectionBehind()
{
    // The list belongs to the service thread and is read there. The blocking call returns once the
    // lambda has run, so writing to a local variable by reference is sound; called from the
    // service thread itself, it would wait for itself.
    const auto served = [this] {
        QStringList names;
        QMetaObject::invokeMethod(mThread.data(), [&] { names = mThread->peerConnections(); },
                                  Qt::BlockingQueuedConnection);
        return names;
    };
    QStringList clients;
    for (int i = 0; i < 20; ++i) {
        // Qt files connections by name, so each client needs a name of its own. A repeated name
        // would give back the existing connection instead of a new client.
        clients.append(QStringLiteral("short-lived-client-%1").arg(i));
        // This object is a handle on a connection Qt holds by name. The connection stays open when
        // the handle goes at the end of the loop body, until disconnectFromPeer() is called.
        const QDBusConnection peer = QDBusConnection::connectToPeer(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS,
                                                                     clients.last());
        QVERIFY2(peer.isConnected(), qPrintable(peer.lastError().message()));
    }
    // A client may be connected before the service has recorded it, so the count is polled until
    // it reaches 20.
    QTRY_COMPARE_WITH_TIMEOUT(served().size(), clients.size(), kTimeout);
    const QStringList held = served();
    // Shows that looking a held connection up by name gives that name back. Without this, the
    // empty names expected at the end could also come from names that Qt had never known.
    for (const QString &name : held)
        QCOMPARE(QDBusConnection(name).name(), name);

    for (const QString &name : qAsConst(clients))
        QDBusConnection::disconnectFromPeer(name);
    // The service learns of a closed socket in its own thread and some time later, hence the
    // polling here too.
    QTRY_VERIFY_WITH_TIMEOUT(served().isEmpty(), kTimeout);
    // Qt holds none of them any more.
    for (const QString &name : held)
        QVERIFY2(QDBusConnection(name).name().isEmpty(), qPrintable(name));
    BusThread::settle();
}

QTEST_GUILESS_MAIN(tst_DBusInterfaceAdapter)
#include "tst_dbusinterfaceadapter.moc"

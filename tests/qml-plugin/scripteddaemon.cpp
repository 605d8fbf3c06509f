/*
 * Claims the daemon's name on the session bus and listens on its peer socket, records the calls a
 * client makes and sends the results a test chooses. Calls reach Service on a worker thread and
 * are stored under its mutex; the test's thread reads copies of them. Results go out from the
 * test's thread through sendAndHear(), which waits until this process has received the signal or
 * ten seconds have passed. A failure has to be asked for before the client makes the call it
 * should hit.
 */
#include "scripteddaemon.h"

#include "busthread.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServer>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QThread>

#include <functional>

namespace ScriptedDaemonDetail {

// The main interface, answering on the daemon's own thread.
class Service : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "diz.ovirevarir.izovorade")

public:
    // Guards the fields below: the slots change them on the daemon's thread while the test's
    // thread reads them or sets failNext.
    mutable QMutex mutex;
    QList<ScriptedDaemon::Search> searches;
    QList<QPair<qulonglong, qulonglong>> cancels;
    QList<QVariantList> oofWrites;
    // Raised before use, so the first id is 1 and 0 stays free as the return value of a refused
    // call.
    qulonglong lastId = 0;
    bool failNext = false;

public slots:
    qulonglong searchGAL(qulonglong accountId, const QString &queryString, int rangeMin, int rangeMax,
                         bool rebuildResults, bool deepTraversal)
    {
        Q_UNUSED(accountId)
        Q_UNUSED(deepTraversal)
        QMutexLocker locker(&mutex);
        if (refused())
            return 0;
        searches.append({queryString, rangeMin, rangeMax, rebuildResults, ++lastId});
        return lastId;
    }
    qulonglong provisionPolicy(qulonglong accountId)
    {
        Q_UNUSED(accountId)
        QMutexLocker locker(&mutex);
        return refused() ? 0 : ++lastId;
    }
    qulonglong getOofState(qulonglong accountId)
    {
        Q_UNUSED(accountId)
        QMutexLocker locker(&mutex);
        return refused() ? 0 : ++lastId;
    }
    qulonglong setOofState(qulonglong accountId, bool enabled, bool timeRangeEnabled, const QString &startTime,
                           const QString &endTime, const QString &internalMessage, bool externalMessageEnabled,
                           bool externalMessageToAnyone, const QString &externalMessage)
    {
        QMutexLocker locker(&mutex);
        if (refused())
            return 0;
        oofWrites.append({accountId, enabled, timeRangeEnabled, startTime, endTime, internalMessage,
                          externalMessageEnabled, externalMessageToAnyone, externalMessage});
        return ++lastId;
    }
    // Leaves failNext alone and hands out no id, so a failure asked for stays waiting for the next
    // call that returns one.
    void cancelRequest(qulonglong accountId, qulonglong requestId)
    {
        QMutexLocker locker(&mutex);
        cancels.append({accountId, requestId});
    }

private:
    // To be called with the mutex held, since it reads and clears failNext. The flag serves one
    // call: the error sent here takes the place of the normal reply, so the 0 the slot then
    // returns does not reach the client.
    bool refused()
    {
        if (!failNext)
            return false;
        failNext = false;
        sendErrorReply(QDBusError::Failed, QStringLiteral("scripted failure"));
        return true;
    }
};

class PeerSide : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "diz.ovirevarir.izovoradep2p")
public:
    using QObject::QObject;
signals:
    void galItemReceived(qulonglong accountId, qulonglong requestId, qulonglong matchingId, const GalItem &item);
};

// Counts a D-Bus signal as the test's process hears it.
class Ear : public QObject
{
    Q_OBJECT
public:
    int heard = 0;
public slots:
    void hear() { ++heard; }
};

} // namespace ScriptedDaemonDetail

using namespace ScriptedDaemonDetail;

namespace {
// Runs send and turns the event loop until the signal arrives or 10 seconds pass. If the
// connection cannot be listened on, the result is false and send is not run.
bool sendAndHear(QDBusConnection connection, const QString &interface, const QString &name,
                 const std::function<void()> &send)
{
    Ear ear;
    // Hooked up before send(), since an earlier signal would not be counted. The empty service
    // name accepts any sender, which a peer connection needs because it has no bus names.
    if (!connection.connect(QString(), QStringLiteral("/"), interface, name, &ear, SLOT(hear())))
        return false;
    send();
    const bool heard = QTest::qWaitFor([&] { return ear.heard > 0; }, 10000);
    // The client's slot runs in the same round of dispatch.
    QCoreApplication::processEvents();
    connection.disconnect(QString(), QStringLiteral("/"), interface, name, &ear, SLOT(hear()));
    return heard;
}

const QString kInterface = QStringLiteral("diz.ovirevarir.izovorade");
} // namespace

ScriptedDaemon::ScriptedDaemon()
    : mConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("scripted-daemon")))
    , mThread(new QThread(this))
    , mService(new Service)
{
    // QtDBus can only marshal types it has been told of, so this comes before any object is
    // registered or signal sent.
    qDBusRegisterMetaType<QList<qulonglong>>();
    qRegisterMetaType<GalItem>("GalItem");
    qDBusRegisterMetaType<GalItem>();
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("FailedPolicyMap");
    qDBusRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>();
    // The Service has no parent, because an object with one cannot be moved to another thread. Its
    // deletion is tied to the thread's end instead.
    mService->moveToThread(mThread);
    connect(mThread, &QThread::finished, mService, &QObject::deleteLater);
    mThread->start();

    const QString address = ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS;
    // The file path is taken to start after ten characters, the length of a prefix such as
    // unix:path=. Its directory must exist, and a socket file left behind would keep the server
    // from binding.
    QDir().mkpath(QFileInfo(address.mid(10)).absolutePath());
    QFile::remove(address.mid(10));
    mServer = new QDBusServer(address, this);
    mPeerObject = new PeerSide(this);
    connect(mServer, &QDBusServer::newConnection, this, [this](const QDBusConnection &connection) {
        // The same PeerSide is exported on each new connection, so one emit reaches them all. The
        // copy is there because the argument is const and registerObject() is not.
        QDBusConnection(connection).registerObject(QStringLiteral("/"), mPeerObject, QDBusConnection::ExportAllSignals);
    });
    bool registered = false;
    // Blocks until the lambda has run on the service's thread, which is why it may write to a
    // local variable. Without the thread started above, this would wait for ever.
    QMetaObject::invokeMethod(mService, [this, &registered] {
        registered = mConnection.registerObject(QStringLiteral("/"), mService, QDBusConnection::ExportAllSlots);
    }, Qt::BlockingQueuedConnection);
    // The name is claimed last, once the object is registered, so a client that sees the name
    // finds the slots behind it.
    mValid = mServer->isConnected() && registered
            && mConnection.registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
}

ScriptedDaemon::~ScriptedDaemon()
{
    // The name and the object leave the bus before the thread stops, because the Service is
    // deleted as the thread finishes.
    mConnection.unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
    mConnection.unregisterObject(QStringLiteral("/"));
    QDBusConnection::disconnectFromBus(QStringLiteral("scripted-daemon"));
    delete mServer;
    mServer = nullptr;
    mThread->quit();
    mThread->wait();
    BusThread::settle();
}

bool ScriptedDaemon::isValid() const
{
    return mValid;
}

QList<ScriptedDaemon::Search> ScriptedDaemon::searches() const
{
    QMutexLocker locker(&mService->mutex);
    return mService->searches;
}

bool ScriptedDaemon::waitForSearches(int count)
{
    return QTest::qWaitFor([&] { return searches().size() >= count; }, 10000);
}

QList<QPair<qulonglong, qulonglong>> ScriptedDaemon::cancels() const
{
    QMutexLocker locker(&mService->mutex);
    return mService->cancels;
}

QList<QVariantList> ScriptedDaemon::oofWrites() const
{
    QMutexLocker locker(&mService->mutex);
    return mService->oofWrites;
}

qulonglong ScriptedDaemon::lastId() const
{
    QMutexLocker locker(&mService->mutex);
    return mService->lastId;
}

void ScriptedDaemon::failNextCall()
{
    QMutexLocker locker(&mService->mutex);
    mService->failNext = true;
}

bool ScriptedDaemon::broadcast(const QString &name, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/"), kInterface, name);
    message.setArguments(arguments);
    // Sent on the daemon's own connection but listened for on the one clients use, so true means
    // the signal has crossed the bus.
    return sendAndHear(QDBusConnection::sessionBus(), kInterface, name, [&] { mConnection.send(message); });
}

bool ScriptedDaemon::finishSearch(qulonglong requestId, int status, int total, const QList<qulonglong> &ids)
{
    return broadcast(QStringLiteral("searchGALFinished"),
                     {Account, requestId, status, total, QVariant::fromValue(ids)});
}

bool ScriptedDaemon::sendEntry(qulonglong requestId, qulonglong matchingId, const QString &name)
{
    GalItem item;
    item.setDisplayName(name);
    item.setEmailAddress(name.toLower() + QStringLiteral("@example.test"));
    // Without a connection of this name the Ear cannot be hooked up, and the result is false with
    // nothing sent.
    return sendAndHear(QDBusConnection(QStringLiteral("peer_bus")), QStringLiteral("diz.ovirevarir.izovoradep2p"),
                       QStringLiteral("galItemReceived"), [&] {
                           emit static_cast<PeerSide *>(mPeerObject)->galItemReceived(Account, requestId,
                                                                                     matchingId, item);
                       });
}

bool ScriptedDaemon::finishProvision(qulonglong accountId, qulonglong requestId, int status,
                                     const ExchangeActiveSync::FailedPolicyMap &policies, int policyStatus)
{
    return broadcast(QStringLiteral("provisionRequestFinished"),
                     {accountId, requestId, status, QVariant::fromValue(policies), policyStatus});
}


bool ScriptedDaemon::finishRequest(qulonglong accountId, qulonglong requestId, int status)
{
    return broadcast(QStringLiteral("requestFinished"), {accountId, requestId, status});
}

bool ScriptedDaemon::sendOof(qulonglong requestId, const QVariantList &settings)
{
    // The list starts 7, request id, and the settings follow. The type is spelt out because a bare
    // brace list cannot stand to the left of +.
    return broadcast(QStringLiteral("getOofFinished"), QVariantList{Account, requestId} + settings);
}

void ScriptedDaemonTest::init()
{
    // The daemon comes first so that QML objects find it on the bus; a failed check leaves init()
    // before the engine is made.
    mDaemon.reset(new ScriptedDaemon);
    QVERIFY(mDaemon->isValid());
    mQml.reset(new QmlFixture);
}

bool ScriptedDaemonTest::answered(QObject *client)
{
    // A call's watcher goes once its answer is handled.
    return QTest::qWaitFor([client] { return client->findChildren<QDBusPendingCallWatcher *>().isEmpty(); }, 10000);
}

void ScriptedDaemonTest::cleanup()
{
    mQml.reset();
    mDaemon.reset();
}

#include "scripteddaemon.moc"

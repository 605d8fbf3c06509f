/*
 * Plays the daemon on the session bus for the tests. A virtual object in its own thread receives
 * the calls, records them under the mutex, answers them and, if told so, ends the request at once.
 * The test's thread sets the script, reads the record and sends signals over the same connection.
 * appear() and leave() bracket the life of one connection and one object.
 */
#include "scripteddaemon.h"

#include "exchangeactivesync.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMutexLocker>

class ScriptedDaemonObject : public QDBusVirtualObject
{
public:
    explicit ScriptedDaemonObject(ScriptedDaemon *daemon) : mDaemon(daemon) {}

    QString introspect(const QString &) const override { return QString(); }

    // Returns false for what is not a method call on the daemon's interface, which leaves the
    // message to Qt's own handling. Anything else is accepted, whatever its member name or
    // arguments.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage
            || message.interface() != QLatin1String(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME))
            return false;
        // These three calls get an empty reply and use up no request id.
        const bool returnsId = message.member() != QLatin1String("cancelRequest")
                               && message.member() != QLatin1String("quit")
                               && message.member() != QLatin1String("reconfig");
        ScriptedDaemon::Call call;
        call.method = message.member();
        call.arguments = message.arguments();
        bool refuse = false;
        QPair<ScriptedDaemon::Ending, int> ending{ScriptedDaemon::Open, 0};
        {
            // The script is read and the call recorded under one lock, and before the reply goes
            // out: a client that has its id can be sure the call is in calls(). A refused call is
            // recorded too, with id 0, and does not advance mLastId.
            QMutexLocker locker(&mDaemon->mMutex);
            refuse = returnsId && mDaemon->mRefusing;
            if (returnsId && !refuse) {
                call.requestId = ++mDaemon->mLastId;
                ending = mDaemon->mEndings.value(call.method, ending);
            }
            mDaemon->mCalls.append(call);
        }
        if (refuse)
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("refused")));
        else if (returnsId)
            connection.send(message.createReply(QVariant::fromValue<qulonglong>(call.requestId)));
        else
            connection.send(message.createReply());
        // Comes after the reply on the same connection, so the client has the id on its way before
        // the signal or the loss of the name. The account is the call's first argument; a call
        // without arguments yields 0.
        if (ending.first == ScriptedDaemon::Finished)
            mDaemon->requestFinished(call.arguments.value(0).toULongLong(), call.requestId, ending.second);
        else if (ending.first == ScriptedDaemon::Leaves)
            QDBusConnection(connection).unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
        return true;
    }

private:
    ScriptedDaemon *mDaemon;
};

ScriptedDaemon::ScriptedDaemon()
{
    // QtDBus can only marshal this list, which searchMessagesFinished sends, once its type is
    // registered.
    qDBusRegisterMetaType<QList<qulonglong>>();
    mThread.start();
}

ScriptedDaemon::~ScriptedDaemon()
{
    leave();
    // The thread must have finished before mThread is destroyed: Qt aborts when a running QThread
    // is destroyed.
    mThread.quit();
    mThread.wait();
}

// Starts from a clean bus state, whether or not the daemon was there before. Ids and endings are
// reset; recorded calls and the refusing flag stay as they were.
bool ScriptedDaemon::appear()
{
    leave();
    {
        QMutexLocker locker(&mMutex);
        mLastId = 0;
        mEndings.clear();
    }
    // A new name for each appearance, since connectToBus would return an existing connection of
    // the same name.
    mConnectionName = QStringLiteral("scripted-daemon-%1").arg(++mAppearances);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, mConnectionName);
    mObject = new ScriptedDaemonObject(this);
    // Calls are then handled in mThread, even while the test's thread blocks on a reply.
    mObject->moveToThread(&mThread);
    // The object is in place before the name is taken, so nobody who sees the name finds the path
    // empty.
    return connection.registerVirtualObject(ExchangeActiveSync::EAS_DBUS_PATH_NAME, mObject)
           && connection.registerService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
}

// Does nothing when the daemon is not on the bus, so calling it twice is fine.
void ScriptedDaemon::leave()
{
    if (mConnectionName.isEmpty())
        return;
    QDBusConnection connection(mConnectionName);
    connection.unregisterService(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME);
    connection.unregisterObject(ExchangeActiveSync::EAS_DBUS_PATH_NAME);
    QDBusConnection::disconnectFromBus(mConnectionName);
    mConnectionName.clear();
    // Delivered calls may still be on their way in its thread.
    QMetaObject::invokeMethod(mObject, [object = mObject] { delete object; }, Qt::QueuedConnection);
    mObject = nullptr;
}

void ScriptedDaemon::setRefusing(bool refusing)
{
    QMutexLocker locker(&mMutex);
    mRefusing = refusing;
}

void ScriptedDaemon::setEnding(const QString &method, Ending ending, int status)
{
    QMutexLocker locker(&mMutex);
    mEndings.insert(method, {ending, status});
}

QList<ScriptedDaemon::Call> ScriptedDaemon::calls() const
{
    QMutexLocker locker(&mMutex);
    return mCalls;
}

QList<ScriptedDaemon::Call> ScriptedDaemon::calls(const QString &method) const
{
    // calls() locks and returns a copy; taking mMutex here as well would deadlock, as it is not
    // recursive.
    QList<Call> matching;
    for (const Call &call : calls()) {
        if (call.method == method)
            matching.append(call);
    }
    return matching;
}

void ScriptedDaemon::clearCalls()
{
    QMutexLocker locker(&mMutex);
    mCalls.clear();
}

void ScriptedDaemon::send(const QString &signal, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(ExchangeActiveSync::EAS_DBUS_PATH_NAME,
                                                      ExchangeActiveSync::EAS_DBUS_SERVICE_NAME, signal);
    message.setArguments(arguments);
    QDBusConnection(mConnectionName).send(message);
}

void ScriptedDaemon::requestFinished(quint64 accountId, quint64 requestId, int status)
{
    // The explicit types fix the signal's D-Bus signature, here tti; a receiver connected for
    // other types would not get it.
    send(QStringLiteral("requestFinished"),
         {QVariant::fromValue<qulonglong>(accountId), QVariant::fromValue<qulonglong>(requestId), status});
}

void ScriptedDaemon::requestProgress(quint64 accountId, quint64 requestId, qint64 maxValue, qint64 currentValue)
{
    send(QStringLiteral("requestProgress"),
         {QVariant::fromValue<qulonglong>(accountId), QVariant::fromValue<qulonglong>(requestId),
          QVariant::fromValue<qlonglong>(maxValue), QVariant::fromValue<qlonglong>(currentValue)});
}

void ScriptedDaemon::syncStarted(quint64 accountId, quint64 requestId)
{
    send(QStringLiteral("syncStarted"),
         {QVariant::fromValue<qulonglong>(accountId), QVariant::fromValue<qulonglong>(requestId)});
}

void ScriptedDaemon::syncCompleted(quint64 accountId, quint64 requestId, int status)
{
    send(QStringLiteral("syncCompleted"),
         {QVariant::fromValue<qulonglong>(accountId), QVariant::fromValue<qulonglong>(requestId), status});
}

void ScriptedDaemon::searchMessagesFinished(quint64 accountId, quint64 requestId, int status, uint remainingCount,
                                            const QList<qulonglong> &matchingIds)
{
    send(QStringLiteral("searchMessagesFinished"),
         {QVariant::fromValue<qulonglong>(accountId), QVariant::fromValue<qulonglong>(requestId), status,
          remainingCount, QVariant::fromValue(matchingIds)});
}

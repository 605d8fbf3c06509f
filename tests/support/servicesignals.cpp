/*
 * Records the signals the service sends over D-Bus, so that a test can start a request, wait for
 * its end and then look at what was heard. The constructor connects the session bus proxy, and
 * listenToPeer() adds entries from a direct connection to the daemon. All of them pass through
 * add() into one list in order of arrival, which the query methods filter by request id. Waiting
 * runs a local event loop, since signals are delivered only while events are processed; add() ends
 * that loop when a request's final signal arrives.
 */
#include "servicesignals.h"

#include "busthread.h"
#include "easdbusinterfaceproxy.h"
#include "easdbuspeerinterfaceproxy.h"
#include "exchangeactivesync.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <climits>

namespace {
// The signals that end a request for waitForEnd(), endOf() and endedIds(). syncCompleted is not
// among them, so a wait goes on past it until one of these comes.
const QStringList kEnds = {QStringLiteral("requestFinished"), QStringLiteral("searchMessagesFinished"),
                           QStringLiteral("searchGALFinished"), QStringLiteral("provisionRequestFinished")};
} // namespace

ServiceSignals::ServiceSignals()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Gives the service up to 20 seconds to appear on the bus. The proxy is made and connected
    // even if it does not, so a test has to ask isValid().
    mValid = QTest::qWaitFor([&bus]() {
        return bus.interface()->isServiceRegistered(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME).value();
    }, 20000);
    mProxy.reset(new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                           ExchangeActiveSync::EAS_DBUS_PATH_NAME, bus));
    EasDBusInterfaceProxy *proxy = mProxy.data();
    // The first number of each signal is dropped and the second is the request id. In signals with
    // a status, the status is stored as the first argument, where Heard::status() looks for it.
    connect(proxy, &EasDBusInterfaceProxy::requestFinished, this,
            [this](qulonglong, qulonglong id, int status) { add(QStringLiteral("requestFinished"), id, {status}); });
    connect(proxy, &EasDBusInterfaceProxy::requestProgress, this,
            [this](qulonglong, qulonglong id, qlonglong maxValue, qlonglong currentValue) {
                add(QStringLiteral("requestProgress"), id, {maxValue, currentValue});
            });
    connect(proxy, &EasDBusInterfaceProxy::provisionRequestFinished, this,
            [this](qulonglong, qulonglong id, int status, const ExchangeActiveSync::FailedPolicyMap &, int policy) {
                add(QStringLiteral("provisionRequestFinished"), id, {status, policy});
            });
    connect(proxy, &EasDBusInterfaceProxy::searchMessagesFinished, this,
            [this](qulonglong, qulonglong id, int status, uint remaining, const QList<qulonglong> &ids) {
                add(QStringLiteral("searchMessagesFinished"), id, {status, remaining, QVariant::fromValue(ids)});
            });
    connect(proxy, &EasDBusInterfaceProxy::searchGALFinished, this,
            [this](qulonglong, qulonglong id, int status, int total, const QList<qulonglong> &ids) {
                add(QStringLiteral("searchGALFinished"), id, {status, total, QVariant::fromValue(ids)});
            });
    connect(proxy, &EasDBusInterfaceProxy::syncStarted, this,
            [this](qulonglong, qulonglong id) { add(QStringLiteral("syncStarted"), id, {}); });
    connect(proxy, &EasDBusInterfaceProxy::syncCompleted, this,
            [this](qulonglong, qulonglong id, int status) { add(QStringLiteral("syncCompleted"), id, {status}); });
    // This signal has no status; its first argument is a flag, so Heard::status() gives 0 for it.
    connect(proxy, &EasDBusInterfaceProxy::getOofFinished, this,
            [this](qulonglong, qulonglong id, bool enabled, bool timeRange, const QString &start, const QString &end,
                   const QString &internal, bool externalEnabled, bool toAnyone, const QString &external) {
                add(QStringLiteral("getOofFinished"), id,
                    {enabled, timeRange, start, end, internal, externalEnabled, toAnyone, external});
            });
}

ServiceSignals::~ServiceSignals()
{
    // The peer proxy uses the peer connection, so it goes before the connection is closed. The
    // name is set even when listenToPeer() failed, so a half-made connection is closed as well.
    mPeerProxy.reset();
    if (!mPeerName.isEmpty()) {
        QDBusConnection::disconnectFromPeer(mPeerName);
        BusThread::settle();
    }
}

int ServiceSignals::Heard::status() const
{
    // Other signals give 0 because their first argument means something else: a progress report
    // with the arguments 10 and 4 must not read as status 10.
    return kEnds.contains(signal) || signal == QLatin1String("syncCompleted") ? arguments.value(0).toInt() : 0;
}

bool ServiceSignals::isValid() const
{
    return mValid;
}

EasDBusInterfaceProxy *ServiceSignals::proxy() const
{
    return mProxy.data();
}

bool ServiceSignals::listenToPeer()
{
    // The object's address makes the name, so two listeners alive at the same time do not share a
    // connection.
    mPeerName = QStringLiteral("peer_bus_%1").arg(quintptr(this), 0, 16);
    QDBusConnection peer = QDBusConnection::connectToPeer(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS, mPeerName);
    if (!peer.isConnected())
        return false;
    // The daemon registers its object on a new connection a moment later;
    // entries sent before that reach no one.
    const bool registered = QTest::qWaitFor([&peer]() {
        // Asks the object to describe itself until the answer names the peer interface. An error
        // reply, as long as the object is not there, only means another try, for up to 20 seconds.
        const QDBusMessage reply = peer.call(QDBusMessage::createMethodCall(
                QString(), ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME,
                QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && reply.arguments().first().toString().contains(
                        QLatin1String(EasDBusPeerInterfaceProxy::staticInterfaceName()));
    }, 20000);
    if (!registered)
        return false;
    // The service name is empty because a peer connection has no bus daemon and so no names to
    // address.
    mPeerProxy.reset(new EasDBusPeerInterfaceProxy(QString(), ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME, peer));
    connect(mPeerProxy.data(), &EasDBusPeerInterfaceProxy::galItemReceived, this,
            [this](qulonglong, qulonglong id, qulonglong matchingId, const GalItem &item) {
                add(QStringLiteral("galItemReceived"), id, {matchingId, QVariant::fromValue(item)});
            });
    return true;
}

void ServiceSignals::setLinger(int milliseconds)
{
    // The time waitForEnd() keeps listening after the end. D-Bus keeps order only within one
    // connection, so entries from the peer may arrive after the end heard on the session bus.
    mLinger = milliseconds;
}

qulonglong ServiceSignals::idOf(const QDBusPendingCall &call)
{
    QDBusPendingReply<qulonglong> reply(call);
    // Blocks until the call is answered. A failed call gives 0, which waitForEnd() takes as no
    // request and answers at once with an empty list.
    reply.waitForFinished();
    return reply.isValid() ? reply.value() : 0;
}

QList<ServiceSignals::Heard> ServiceSignals::heard() const
{
    return mHeard;
}

QList<ServiceSignals::Heard> ServiceSignals::of(qulonglong requestId) const
{
    QList<Heard> own;
    for (const Heard &heard : mHeard) {
        if (heard.requestId == requestId)
            own.append(heard);
    }
    return own;
}

// Returns at once, apart from the linger, if the end was already heard, so a request may finish
// before the wait begins. An empty list means that no end came in time. A negative timeout is
// raised to 0, because QDeadlineTimer would take it as forever.
QList<ServiceSignals::Heard> ServiceSignals::waitForEnd(qulonglong requestId, int timeout)
{
    if (!requestId)
        return {};
    // Woken by the end itself rather than by polling: a poll's sleeps would
    // hold back what else this process serves meanwhile (a proxy between
    // the daemon and its server) and would see the end late.
    const QDeadlineTimer deadline(qMax(timeout, 0));
    // The condition is tested again after each wake-up, since the end of any request quits the
    // loop. Each new round waits only for the time that remains.
    while (endStatus(requestId) == INT_MIN && !deadline.hasExpired()) {
        QEventLoop loop;
        // add() reaches the loop through this list. The loop lives on the stack, so it must be
        // taken out again before the round ends, or add() would use a dead pointer.
        mEndLoops.append(&loop);
        QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
        mEndLoops.removeOne(&loop);
    }
    if (endStatus(requestId) == INT_MIN)
        return {};
    // The linger comes on top of the timeout, and the list is collected after it, so late signals
    // are included.
    if (mLinger > 0)
        QTest::qWait(mLinger);
    return of(requestId);
}

int ServiceSignals::finish(const QDBusPendingCall &call, int timeout)
{
    const qulonglong requestId = idOf(call);
    // INT_MIN stands both for a call that failed and for an end that did not come, which keeps
    // them apart from a status of 0.
    return waitForEnd(requestId, timeout).isEmpty() ? INT_MIN : endStatus(requestId);
}

// The ids come in the order in which the ends were heard, whoever started the requests.
QList<qulonglong> ServiceSignals::endedIds() const
{
    QList<qulonglong> ids;
    for (const Heard &heard : mHeard) {
        if (kEnds.contains(heard.signal))
            ids.append(heard.requestId);
    }
    return ids;
}

QStringList ServiceSignals::signalsOf(qulonglong requestId) const
{
    QStringList names;
    for (const Heard &heard : mHeard) {
        // Progress reports are left out, so the list shows only the order of the other signals,
        // whatever the number of reports.
        if (heard.requestId == requestId && heard.signal != QLatin1String("requestProgress"))
            names.append(heard.signal);
    }
    return names;
}

ServiceSignals::Heard ServiceSignals::endOf(qulonglong requestId) const
{
    for (const Heard &heard : mHeard) {
        if (heard.requestId == requestId && kEnds.contains(heard.signal))
            return heard;
    }
    // Without an end the signal name is empty, which endStatus() turns into INT_MIN. If several
    // ends were heard, the first one counts.
    return {QString(), requestId, {}};
}

int ServiceSignals::endStatus(qulonglong requestId) const
{
    const Heard end = endOf(requestId);
    return end.signal.isEmpty() ? INT_MIN : end.status();
}

QList<QPair<qlonglong, qlonglong>> ServiceSignals::progressOf(qulonglong requestId) const
{
    QList<QPair<qlonglong, qlonglong>> reports;
    for (const Heard &heard : mHeard) {
        // Turns the pair round: the signal has the maximum first, the result the current value.
        // The arguments 10 and 4 become the pair 4, 10.
        if (heard.requestId == requestId && heard.signal == QLatin1String("requestProgress"))
            reports.append({heard.arguments.at(1).toLongLong(), heard.arguments.at(0).toLongLong()});
    }
    return reports;
}

void ServiceSignals::add(const QString &signal, qulonglong requestId, const QVariantList &arguments)
{
    // The entry must be in the list before the loops quit, because a woken waitForEnd() looks
    // there for its end. All waiting loops are woken, and each checks for its own request.
    mHeard.append({signal, requestId, arguments});
    if (kEnds.contains(signal)) {
        for (QEventLoop *loop : qAsConst(mEndLoops))
            loop->quit();
    }
}

#include "servicesignals.h"

#include "easdbusinterfaceproxy.h"
#include "easdbuspeerinterfaceproxy.h"
#include "exchangeactivesync.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QTest>

namespace {
// Long enough for a second end of the same request to show.
const int kLingerMs = 100;
const QStringList kEnds = {QStringLiteral("requestFinished"), QStringLiteral("searchMessagesFinished"),
                           QStringLiteral("searchGALFinished"), QStringLiteral("provisionRequestFinished")};
} // namespace

ServiceSignals::ServiceSignals()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    mValid = QTest::qWaitFor([&bus]() {
        return bus.interface()->isServiceRegistered(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME).value();
    }, 20000);
    mProxy.reset(new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                           ExchangeActiveSync::EAS_DBUS_PATH_NAME, bus));
    EasDBusInterfaceProxy *proxy = mProxy.data();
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
    connect(proxy, &EasDBusInterfaceProxy::getOofFinished, this,
            [this](qulonglong, qulonglong id, bool enabled, bool timeRange, const QString &start, const QString &end,
                   const QString &internal, bool externalEnabled, bool toAnyone, const QString &external) {
                add(QStringLiteral("getOofFinished"), id,
                    {enabled, timeRange, start, end, internal, externalEnabled, toAnyone, external});
            });
}

ServiceSignals::~ServiceSignals()
{
    mPeerProxy.reset();
    if (!mPeerName.isEmpty())
        QDBusConnection::disconnectFromPeer(mPeerName);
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
    mPeerName = QStringLiteral("peer_bus_%1").arg(quintptr(this), 0, 16);
    QDBusConnection peer = QDBusConnection::connectToPeer(ExchangeActiveSync::EAS_DBUS_PEER_ADDRESS, mPeerName);
    if (!peer.isConnected())
        return false;
    // The daemon registers its object on a new connection a moment later;
    // entries sent before that reach no one.
    const bool registered = QTest::qWaitFor([&peer]() {
        const QDBusMessage reply = peer.call(QDBusMessage::createMethodCall(
                QString(), ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME,
                QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && reply.arguments().first().toString().contains(
                        QLatin1String(EasDBusPeerInterfaceProxy::staticInterfaceName()));
    }, 20000);
    if (!registered)
        return false;
    mPeerProxy.reset(new EasDBusPeerInterfaceProxy(QString(), ExchangeActiveSync::EAS_DBUS_PEER_PATH_NAME, peer));
    connect(mPeerProxy.data(), &EasDBusPeerInterfaceProxy::galItemReceived, this,
            [this](qulonglong, qulonglong id, qulonglong matchingId, const GalItem &item) {
                add(QStringLiteral("galItemReceived"), id, {matchingId, QVariant::fromValue(item)});
            });
    return true;
}

qulonglong ServiceSignals::idOf(const QDBusPendingCall &call)
{
    QDBusPendingReply<qulonglong> reply(call);
    reply.waitForFinished();
    return reply.isValid() ? reply.value() : 0;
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

QList<ServiceSignals::Heard> ServiceSignals::waitForEnd(qulonglong requestId, int timeout)
{
    const auto ended = [this, requestId]() {
        for (const Heard &heard : qAsConst(mHeard)) {
            if (heard.requestId == requestId && kEnds.contains(heard.signal))
                return true;
        }
        return false;
    };
    if (!requestId || !QTest::qWaitFor(ended, timeout))
        return {};
    QTest::qWait(kLingerMs);
    return of(requestId);
}

void ServiceSignals::add(const QString &signal, qulonglong requestId, const QVariantList &arguments)
{
    mHeard.append({signal, requestId, arguments});
}

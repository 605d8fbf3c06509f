/*
 * Listens on a loopback port and gathers each client's HTTP request head until its blank line. A
 * CONNECT whose target is in the map gets a second socket to the mapped loopback port, and from
 * then on bytes are relayed both ways; other requests are refused. What is known of a client
 * before its tunnel starts is kept as dynamic properties on its socket. The map is read when a
 * head is complete, so a name must be mapped before a client asks for it.
 */
#include "hostmapproxy.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {
// Relays one direction only, so a tunnel needs two calls. Bytes already waiting in the source
// raise no new signal here; the caller has to forward them.
void pipe(QTcpSocket *from, QTcpSocket *to)
{
    QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
}
} // namespace

HostMapProxy::HostMapProxy(QObject *parent)
    : QObject(parent)
    , mServer(new QTcpServer(this))
{
    connect(mServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = mServer->nextPendingConnection())
            onNewConnection(socket);
    });
    mServer->listen(QHostAddress::LocalHost);
}

HostMapProxy::~HostMapProxy()
{
    mServer->close();
}

void HostMapProxy::map(const QString &host, quint16 port, quint16 loopbackPort)
{
    // The key has the form of a lower-cased CONNECT target: host "Example.test" with port 443 is
    // stored as "example.test:443".
    mMap.insert(host.toLower() + QLatin1Char(':') + QString::number(port), loopbackPort);
}

QNetworkProxy HostMapProxy::proxy() const
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), mServer->serverPort());
    // Without the caching capability Qt tunnels plain http as well; with the
    // look-up capability it leaves the names to the proxy.
    proxy.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
    return proxy;
}

QStringList HostMapProxy::tunnels() const
{
    return mTunnels;
}

void HostMapProxy::onNewConnection(QTcpSocket *client)
{
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QTcpSocket::readyRead, this, [this, client] { onClientHead(client); });
}

void HostMapProxy::onClientHead(QTcpSocket *client)
{
    // A refused client keeps its readyRead connection, so whatever it sends later must not be
    // parsed as a second head.
    if (client->property("tunnel").toBool())
        return;
    QByteArray head = client->property("head").toByteArray() + client->readAll();
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        client->setProperty("head", head);
        return;
    }
    client->setProperty("tunnel", true);
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = QString::fromLatin1(requestLine.value(1)).toLower();
    // Recorded before the look-up, so refused targets are listed too.
    mTunnels.append(target);
    if (requestLine.value(0) != "CONNECT" || !mMap.contains(target)) {
        client->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    // Drops only the connections to this proxy; the deleteLater one has the client as its receiver
    // and stays.
    client->disconnect(this);
    auto *upstream = new QTcpSocket(client);
    const QByteArray rest = head.mid(end + 4);
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!rest.isEmpty())
            upstream->write(rest);
        pipe(client, upstream);
        pipe(upstream, client);
        // Nothing reads the client between the end of its head and this point, so bytes that came
        // meanwhile are sent on here, after the rest of the head's data to keep their order.
        if (client->bytesAvailable())
            upstream->write(client->readAll());
    });
    connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
    upstream->connectToHost(QHostAddress::LocalHost, mMap.value(target));
}

#ifndef HOSTMAPPROXY_H
#define HOSTMAPPROXY_H

// A tunnelling proxy on loopback that sends chosen host names to loopback
// ports (library eas-test-support), for clients that must reach names such
// as "autodiscover.example.test" while keeping the name in the URL, the
// Host header and the TLS check. A client uses it through proxy():
//
//   HostMapProxy hosts;
//   hosts.map(QStringLiteral("example.test"), 443, secureServer.port());
//   manager.setProxy(hosts.proxy());
//
// A name it does not know answers as a name that does not resolve (Qt's
// HostNotFoundError).

#include <QHash>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

class HostMapProxy : public QObject
{
    Q_OBJECT
public:
    explicit HostMapProxy(QObject *parent = nullptr);
    ~HostMapProxy() override;

    // Connections to host:port reach 127.0.0.1:loopbackPort instead.
    void map(const QString &host, quint16 port, quint16 loopbackPort);
    // An HTTP proxy that only tunnels, for plain http too.
    QNetworkProxy proxy() const;
    // "host:port" of each connection asked for, in order.
    QStringList tunnels() const;

private:
    void onNewConnection(QTcpSocket *client);
    void onClientHead(QTcpSocket *client);

    QTcpServer *mServer;
    QHash<QString, quint16> mMap;
    QStringList mTunnels;
};

#endif // HOSTMAPPROXY_H

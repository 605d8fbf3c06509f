#ifndef CUTTINGPROXY_H
#define CUTTINGPROXY_H

// A loopback proxy between the engine and a real server that breaks chosen
// exchanges (library eas-test-support): it drops the connection after a
// number of bytes of a reply, or once a request came without passing it on,
// answers 503 in the server's place, holds a reply back or loses it, puts a body of its
// own in place of a reply, or stops listening so that a connection is refused. Point an account at 127.0.0.1:port() and arm the next fault:
//
//   CuttingProxy proxy(QStringLiteral("127.0.0.1"), 8080);
//   proxy.cutNextReply(QStringLiteral("Sync"), 0);   // the request reaches
//                                                     // the server, no byte
//                                                     // of its answer comes back
//
// Each armed fault meets the next exchange of its command (any command when
// the name is empty) once; the others pass unchanged.

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

class CuttingProxy : public QObject
{
    Q_OBJECT
public:
    CuttingProxy(const QString &targetHost, quint16 targetPort, QObject *parent = nullptr);
    ~CuttingProxy() override;

    bool isListening() const;
    quint16 port() const;

    // The request goes to the server; its reply is cut after this many bytes
    // (headers included). More bytes than the reply has: the whole reply
    // passes, then the connection drops.
    void cutNextReply(const QString &command, qint64 afterBytes);
    // The request goes to the server; its reply is cut half-way through its
    // body (by its Content-Length), so the client has the headers and a body
    // it cannot read. A reply without a body passes whole.
    void cutNextReplyHalfWay(const QString &command);
    // The request never reaches the server: this HTTP status comes back
    // (503), with the body when one is given.
    void answerNext(const QString &command, int httpStatus, const QByteArray &body = QByteArray());
    // The whole request comes to the proxy, which closes the connection
    // without passing it on: the server never sees it.
    void dropNextRequest(const QString &command);
    // The reply comes this many milliseconds late.
    void delayNext(const QString &command, int milliseconds);
    // The request goes to the server; no byte of its reply comes back, and
    // the connection drops this many milliseconds after the reply began: an
    // answer lost after the client waited for it.
    void loseNextReply(const QString &command, int milliseconds);
    // The request goes to the server; a 200 reply with this body comes back
    // in place of the server's. A body is sent as WBXML when it is WBXML,
    // else as an HTML page.
    void replaceNextReply(const QString &command, const QByteArray &body);
    // The exchange of this command passes on a connection closed after it;
    // from then on nothing listens, so the next request's connection is
    // refused before it reaches the server.
    void refuseAfter(const QString &command);

    // Drops the faults that have not met an exchange, and listens again.
    void disarm();
    // Faults still armed, and those that met an exchange.
    int armed() const;
    int applied() const;
    // Commands of the requests that passed, in order ("Sync", "FolderSync").
    QStringList commands() const;
    // Bytes of the server's replies that reached the client.
    qint64 replyBytes() const;
    // Seconds during which the server had an exchange in hand: from a
    // request's first byte to the last byte of its reply, overlaps once.
    double serverSeconds() const;

signals:
    // A request's headers came, before they go on to the server; its fault,
    // if any, is chosen already.
    void exchangeBegun(const QString &command);

private:
    enum class Kind { Cut, CutHalfWay, Answer, Delay, Lose, Refuse, Drop, Replace };
    struct Fault
    {
        Kind kind;
        QString command;
        qint64 value;
        QByteArray body = QByteArray();
    };
    struct Link
    {
        QTcpSocket *client = nullptr;
        QTcpSocket *server = nullptr;
        QByteArray head;      // headers of the next request, as far as they came
        qint64 bodyLeft = 0;  // body bytes of the current request still to pass
        bool hasFault = false;
        Fault fault{Kind::Cut, QString(), 0};
        qint64 replyBytes = 0;
        QByteArray replyHead; // a reply's headers, as far as they came, while its cut is not placed
        bool answered = false;
        // Of the exchange in hand, on the proxy's clock; -1 before any.
        qint64 begunAt = -1;
        qint64 lastReplyAt = -1;
    };

    void onNewConnection();
    void onClientData(Link *link);
    void beginExchange(Link *link, QByteArray &headers);
    // Stops listening and closes every connection but this one.
    void refuseFrom(Link *kept);
    void onServerData(Link *link);
    void passUntilCut(Link *link, const QByteArray &bytes);
    static bool dropping(const Link *link);
    static QByteArray reply(const QByteArray &status, const QByteArray &body);
    void close(Link *link);
    void endExchange(Link *link);

    QString mTargetHost;
    quint16 mTargetPort;
    QTcpServer *mServer = nullptr;
    quint16 mPort = 0;
    QList<Fault> mFaults;
    QList<Link *> mLinks;
    QStringList mCommands;
    int mApplied = 0;
    qint64 mReplyBytes = 0;
    QElapsedTimer mClock;
    // Exchanges ended, as (begun, last reply byte) in milliseconds.
    QList<QPair<qint64, qint64>> mExchanges;
};

#endif // CUTTINGPROXY_H

#ifndef FAKEEASSERVER_H
#define FAKEEASSERVER_H

// A scripted ActiveSync server on loopback (library eas-test-support), for
// what a real server cannot be made to do on demand: retry and redirect
// answers, authentication refusals, server errors, empty or broken bodies,
// silence and dropped connections. A test reads as a dialogue:
//
//   mServer.expect("FolderSync")
//          .withBody("foldersync/request-key-0.xml")
//          .reply("foldersync/response-initial.xml");
//   mServer.expectOptions()
//          .replyHeader("MS-ASProtocolVersions", "12.1,14.1");
//   ... run the command ...
//   EAS_VERIFY_SERVER(mServer);      // in cleanup(), or at the test's end
//
// Requests must come in the scripted order. A request that no expectation
// waits for is answered with HTTP 500 and noted; a request that differs from
// its expectation (query item, header or body) is noted and still answered
// as scripted. problems() lists both, and every expectation still unmet.
//
// Over HTTPS the server shows the certificate tests/fixtures/tls/server.pem,
// issued for "localhost" only by tests/fixtures/tls/ca.pem; it asks for a
// client certificate without requiring one.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QStringList>
#include <QTest>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;

#define EAS_VERIFY_SERVER(server) \
    QVERIFY2((server).problems().isEmpty(), qPrintable((server).problems().join(QLatin1Char('\n'))))

class FakeEasServer : public QObject
{
    Q_OBJECT
public:
    enum Transport { Http, Https };

    // One request as it arrived.
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QSslCertificate peerCertificate; // the client certificate, over HTTPS

        QString path() const;
        // The query item's value fully decoded; null when absent.
        QString queryItem(const QString &key) const;
        // The names of the query items in the order sent.
        QStringList queryKeys() const;
        // The header's value (names compare without case); null when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        // The body decoded from WBXML to XML; empty when it does not decode.
        QString bodyXml() const;
    };

    // One scripted step: what the request must carry, and the answer.
    class Exchange
    {
    public:
        Exchange &withQuery(const QString &key, const QString &value);
        Exchange &withHeader(const QByteArray &name, const QByteArray &value);
        Exchange &withoutHeader(const QByteArray &name);
        // The body must decode to the XML of this fixture (tests/fixtures/...).
        Exchange &withBody(const QString &fixture);

        // 200 with the fixture's XML encoded as WBXML.
        Exchange &reply(const QString &fixture);
        // This HTTP status (200 when never set), empty body unless given.
        Exchange &replyStatus(int httpStatus);
        Exchange &replyHeader(const QByteArray &name, const QByteArray &value);
        Exchange &replyBody(const QByteArray &bytes);
        // Answers after this many milliseconds.
        Exchange &delay(int milliseconds);
        // Breaks the connection in the middle of the answer.
        Exchange &drop();
        // Never answers; the connection stays open.
        Exchange &silent();
        // Closes the connection without a byte of answer, as a server that
        // took the request and failed.
        Exchange &hangUp();
        // Answers 200 with a long body, one byte each this many milliseconds,
        // until the client goes.
        Exchange &drip(int milliseconds);
        // Answers 200 with a body that never ends (no length, filler bytes as
        // fast as the client takes them), until the client goes.
        Exchange &endless();

    private:
        friend class FakeEasServer;
        QByteArray method;
        QString command;
        QString path;
        QList<QPair<QString, QString>> queryItems;
        QList<QPair<QByteArray, QByteArray>> requiredHeaders;
        QList<QByteArray> absentHeaders;
        QString bodyFixture;
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> replyHeaders;
        QByteArray replyBytes;
        int delayMs = 0;
        bool dropConnection = false;
        bool noAnswer = false;
        bool closeUnanswered = false;
        int dripMs = 0;
        bool endlessBody = false;
    };

    explicit FakeEasServer(Transport transport = Http, QObject *parent = nullptr);
    ~FakeEasServer() override;

    bool isListening() const;
    quint16 port() const;
    // The name to reach it by: "127.0.0.1" over HTTP, "localhost" (the name
    // in its certificate) over HTTPS.
    QString host() const;
    static QString caCertificatePath();

    // A POST whose query item Cmd is the command.
    Exchange &expect(const QString &command);
    // An OPTIONS request.
    Exchange &expectOptions();
    // Any request of this method for this path ("GET", "/autodiscover/...").
    Exchange &expectRequest(const QByteArray &method, const QString &path);
    // Over HTTPS, shows this certificate and key (fixtures under
    // tests/fixtures) in place of the one for "localhost".
    void setCertificate(const QString &certificateFixture, const QString &keyFixture);
    // Connections made while held are taken and never read nor answered:
    // over HTTPS the handshake never ends, so no request gets through; over
    // HTTP the request only fills the connection. Connections already open
    // go on as before.
    void holdNewConnections(bool hold);

    // Connections open at the server's end now; a client's close counts
    // once the event loop has delivered it.
    int openConnections() const;

    QList<Request> requests() const;
    // Waits until this many requests have arrived in all.
    bool waitForRequests(int count, int timeout = 20000);
    QStringList problems() const;

signals:
    void requestArrived();

private:
    void onNewConnection(QTcpSocket *socket);
    void onData(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void send(QTcpSocket *socket, int status, const QList<QPair<QByteArray, QByteArray>> &headers,
              const QByteArray &body);
    void check(const Exchange &exchange, const Request &request);
    void stream(QTcpSocket *socket, const Exchange &exchange);

    Transport mTransport;
    QTcpServer *mServer = nullptr;
    QList<QSharedPointer<Exchange>> mExpected;
    QList<Request> mRequests;
    QStringList mProblems;
    QHash<QTcpSocket *, QByteArray> mBuffers;
    QList<QPointer<QTcpSocket>> mSockets;
    bool mHolding = false;
};

#endif // FAKEEASSERVER_H

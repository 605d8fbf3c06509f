/*
 * Plays an HTTP or HTTPS server on the loopback interface that answers from a script. A test
 * queues the exchanges it expects and shapes each with chained setters; incoming bytes are
 * buffered per socket, split into requests, recorded and held against the head of the queue. A
 * match is taken off, checked and handled as scripted, while a mismatch gets a 500 and leaves the
 * queue alone. Deviations are collected as text for problems(), which a test reads at its end. An
 * event loop must turn for the server to work.
 */
#include "fakeeasserver.h"

#include "wbxmlfixtures.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot read" << path;
        // A certificate or key built from these empty bytes is null; the warning above is the only
        // sign at this point.
        return QByteArray();
    }
    return file.readAll();
}

// Hands out each connection as an encrypting socket with the test certificate.
class TlsServer : public QTcpServer
{
public:
    explicit TlsServer(QObject *parent)
        : QTcpServer(parent)
        , mCertificate(readFile(EasTest::fixturePath(QStringLiteral("tls/server.pem"))))
        , mKey(readFile(EasTest::fixturePath(QStringLiteral("tls/server.key"))), QSsl::Rsa)
    {
    }

    void setCertificate(const QString &certificateFixture, const QString &keyFixture)
    {
        // Holds for connections accepted from now on, since each socket is given its certificate
        // and key when it comes in. The key has to be RSA.
        mCertificate = QSslCertificate(readFile(EasTest::fixturePath(certificateFixture)));
        mKey = QSslKey(readFile(EasTest::fixturePath(keyFixture)), QSsl::Rsa);
    }

    // While set, connections are accepted but their TLS handshake is not started, so the client is
    // left waiting for it.
    bool holding = false;

protected:
    void incomingConnection(qintptr handle) override
    {
        // The base class would create a plain QTcpSocket here, so the encrypting one is made by
        // hand and queued with addPendingConnection().
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(mCertificate);
        socket->setPrivateKey(mKey);
        // Asks for a client certificate, takes any, requires none.
        socket->setPeerVerifyMode(QSslSocket::QueryPeer);
        // With the errors ignored the handshake goes on, and the certificate the client showed
        // ends up in Request::peerCertificate.
        connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors),
                socket, [socket] { socket->ignoreSslErrors(); });
        addPendingConnection(socket);
        if (!holding)
            socket->startServerEncryption();
    }

private:
    QSslCertificate mCertificate;
    QSslKey mKey;
};

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 449: return "Retry With";
    case 451: return "Redirect";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

// Names a request in problem texts: "POST Cmd=Sync" with a command, "GET /x" without one, and
// plain "OPTIONS".
QString describe(const FakeEasServer::Request &request)
{
    QString text = QString::fromLatin1(request.method);
    const QString command = request.queryItem(QStringLiteral("Cmd"));
    if (!command.isNull())
        text += QStringLiteral(" Cmd=") + command;
    else if (request.method != "OPTIONS")
        text += QLatin1Char(' ') + request.path();
    return text;
}

// The query as a web server reads it: a "+" stands for a blank.
QUrlQuery serverQuery(const QByteArray &target)
{
    // QUrlQuery leaves a "+" as it is, so it is replaced while the query is still encoded. A real
    // plus arrives as %2B and survives: "a+b%2Bc" reads as "a b+c".
    QByteArray query = QUrl::fromEncoded(target).query(QUrl::FullyEncoded).toLatin1();
    query.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(query));
}

} // namespace

// Request

QString FakeEasServer::Request::path() const
{
    return QUrl::fromEncoded(target).path();
}

QString FakeEasServer::Request::queryItem(const QString &key) const
{
    const QUrlQuery query = serverQuery(target);
    // A missing key gives a null string, which describe() relies on to tell that there is no
    // command.
    if (!query.hasQueryItem(key))
        return QString();
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QStringList FakeEasServer::Request::queryKeys() const
{
    // Keeps the order of the query, and a repeated key appears repeatedly.
    QStringList keys;
    const auto items = serverQuery(target).queryItems();
    for (const auto &item : items)
        keys.append(item.first);
    return keys;
}

QByteArray FakeEasServer::Request::header(const QByteArray &name) const
{
    // The first header of that name counts, whatever its case.
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

// Tells an absent header from an empty one, which header() alone cannot do.
bool FakeEasServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString FakeEasServer::Request::bodyXml() const
{
    return EasTest::wbxmlToXml(body);
}

// Exchange

FakeEasServer::Exchange &FakeEasServer::Exchange::withQuery(const QString &key, const QString &value)
{
    // Only the items listed are compared; others in the request's query are not reported.
    queryItems.append({key, value});
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::withHeader(const QByteArray &name, const QByteArray &value)
{
    requiredHeaders.append({name, value});
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::withoutHeader(const QByteArray &name)
{
    absentHeaders.append(name);
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::withBody(const QString &fixture)
{
    // While this is empty, check() does not look at the body.
    bodyFixture = fixture;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::reply(const QString &fixture)
{
    replyBytes = EasTest::fixtureWbxml(fixture);
    // A later replyBody() replaces the bytes but leaves this content type in place.
    replyHeaders.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/vnd.ms-sync.wbxml")));
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::replyStatus(int httpStatus)
{
    status = httpStatus;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::replyHeader(const QByteArray &name, const QByteArray &value)
{
    // Headers are added, not replaced. Content-Length comes from send() and does not belong here.
    replyHeaders.append({name, value});
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::replyBody(const QByteArray &bytes)
{
    replyBytes = bytes;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::delay(int milliseconds)
{
    // Puts off whatever answer is scripted, a hang-up or a stream included, but has no effect on a
    // silent exchange.
    delayMs = milliseconds;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::drop()
{
    dropConnection = true;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::silent()
{
    // When several of these modes are set, answer() decides by a fixed order: silent, hangUp, drip
    // or endless, drop, and last the ordinary reply.
    noAnswer = true;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::hangUp()
{
    closeUnanswered = true;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::drip(int milliseconds)
{
    dripMs = milliseconds;
    return *this;
}

FakeEasServer::Exchange &FakeEasServer::Exchange::endless()
{
    endlessBody = true;
    return *this;
}

// Server

FakeEasServer::FakeEasServer(Transport transport, QObject *parent)
    : QObject(parent)
    , mTransport(transport)
    , mServer(transport == Https ? new TlsServer(this) : new QTcpServer(this))
{
    connect(mServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = mServer->nextPendingConnection())
            onNewConnection(socket);
    });
    // No port is given, so the system picks a free one, which port() reports.
    mServer->listen(QHostAddress::LocalHost);
}

FakeEasServer::~FakeEasServer()
{
    mServer->close();
}

bool FakeEasServer::isListening() const
{
    return mServer->isListening();
}

quint16 FakeEasServer::port() const
{
    return mServer->serverPort();
}

QString FakeEasServer::host() const
{
    return mTransport == Https ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
}

QString FakeEasServer::caCertificatePath()
{
    return EasTest::fixturePath(QStringLiteral("tls/ca.pem"));
}

FakeEasServer::Exchange &FakeEasServer::expect(const QString &command)
{
    auto exchange = QSharedPointer<Exchange>::create();
    exchange->method = "POST";
    exchange->command = command;
    // The queue holds shared pointers, so the returned reference stays valid while more exchanges
    // are added. Once the request has come the exchange leaves the queue and may be freed, so the
    // chain of setters must be finished before that.
    mExpected.append(exchange);
    return *exchange;
}

FakeEasServer::Exchange &FakeEasServer::expectOptions()
{
    auto exchange = QSharedPointer<Exchange>::create();
    exchange->method = "OPTIONS";
    mExpected.append(exchange);
    return *exchange;
}

FakeEasServer::Exchange &FakeEasServer::expectRequest(const QByteArray &method, const QString &path)
{
    auto exchange = QSharedPointer<Exchange>::create();
    exchange->method = method;
    // With a path set, the match goes by path and not by the Cmd item.
    exchange->path = path;
    mExpected.append(exchange);
    return *exchange;
}

void FakeEasServer::setCertificate(const QString &certificateFixture, const QString &keyFixture)
{
    // The cast holds because the constructor makes a TlsServer for Https; over plain HTTP the call
    // does nothing.
    if (mTransport == Https)
        static_cast<TlsServer *>(mServer)->setCertificate(certificateFixture, keyFixture);
}

QList<FakeEasServer::Request> FakeEasServer::requests() const
{
    return mRequests;
}

bool FakeEasServer::waitForRequests(int count, int timeout)
{
    QSignalSpy arrived(this, &FakeEasServer::requestArrived);
    // Counts all requests since the server was made, so it may return at once. The timeout starts
    // anew with each arrival: for 3 requests, one of them already there, and 1000 ms, the wait can
    // come close to 2 seconds.
    while (mRequests.size() < count) {
        if (!arrived.wait(timeout))
            return false;
    }
    return true;
}

QStringList FakeEasServer::problems() const
{
    // Works on a copy, so a call in mid-test lists the exchanges still waiting without recording
    // them for good.
    QStringList problems = mProblems;
    for (const auto &exchange : mExpected) {
        problems.append(QStringLiteral("expected request never came: %1 %2")
                        .arg(QString::fromLatin1(exchange->method),
                             exchange->path.isEmpty() ? exchange->command : exchange->path));
    }
    return problems;
}

void FakeEasServer::holdNewConnections(bool hold)
{
    // Decided when a connection comes in: one taken while holding stays unread after the hold is
    // lifted.
    mHolding = hold;
    if (mTransport == Https)
        static_cast<TlsServer *>(mServer)->holding = hold;
}

int FakeEasServer::openConnections() const
{
    // A socket that was deleted has left a null pointer here; held connections count as open.
    return int(std::count_if(mSockets.cbegin(), mSockets.cend(), [](const QPointer<QTcpSocket> &socket) {
        return socket && socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void FakeEasServer::onNewConnection(QTcpSocket *socket)
{
    // Clears out the entries of sockets deleted since the last connection.
    mSockets.removeAll(nullptr);
    mSockets.append(socket);
    // Connected before the check for holding, so that a held socket is deleted after its end too.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (mHolding)
        return;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { mBuffers.remove(socket); });
}

void FakeEasServer::onData(QTcpSocket *socket)
{
    mBuffers[socket] += socket->readAll();
    // An answer may drop the connection, and its buffer with it.
    while (mBuffers.contains(socket)) {
        // Fetched anew in each turn, because the entry may be gone after an answer.
        QByteArray &buffer = mBuffers[socket];
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        // value() gives an empty array for a missing part, so a malformed request line is reported
        // as an unexpected request instead of failing here.
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // Without a Content-Length the body counts as empty.
        int length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines.at(i).left(colon).trimmed();
            const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toInt();
            if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
                mProblems.append(QStringLiteral("chunked request bodies are not understood"));
        }
        // With the blank line at offset 120 and a length of 50, 174 bytes are needed. Until then
        // the bytes stay buffered and the headers are parsed again on the next read.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        // Taken out before answer() runs: an abort there can remove the buffer through
        // disconnected(), and the reference must not be used after that. Bytes of a following
        // request stay for the next turn.
        buffer.remove(0, headEnd + 4 + length);
        if (auto *ssl = qobject_cast<QSslSocket *>(socket))
            request.peerCertificate = ssl->peerCertificate();

        // Recorded whether expected or not. The signal comes last, so whoever waits for it finds
        // the request recorded and answer() already run.
        mRequests.append(request);
        answer(socket, request);
        emit requestArrived();
    }
}

void FakeEasServer::answer(QTcpSocket *socket, const Request &request)
{
    // The method must agree. Then a path, if set, decides; else a POST must have the expected Cmd,
    // and for other methods the method is enough. If Sync is expected and Ping comes, Ping gets a
    // 500 and Sync is still awaited.
    const bool expected = !mExpected.isEmpty() && mExpected.first()->method == request.method
            && (!mExpected.first()->path.isEmpty()
                        ? mExpected.first()->path == request.path()
                        : request.method != "POST"
                                  || mExpected.first()->command == request.queryItem(QStringLiteral("Cmd")));
    if (!expected) {
        mProblems.append(QStringLiteral("unexpected request: %1%2").arg(describe(request),
                         mExpected.isEmpty() ? QString()
                                             : QStringLiteral(" (waiting for %1 %2)")
                                               .arg(QString::fromLatin1(mExpected.first()->method),
                                                    mExpected.first()->command)));
        send(socket, 500, {}, QByteArray());
        return;
    }

    const QSharedPointer<Exchange> exchange = mExpected.takeFirst();
    // Differences are only noted; the scripted answer follows all the same, so the exchanges after
    // it can still take place.
    check(*exchange, request);
    // The connection stays open, and later requests on it are still read.
    if (exchange->noAnswer)
        return;

    // The client may go away during a delay, so the socket is tracked rather than held by a bare
    // pointer. The lambda's copy of the shared pointer keeps the exchange alive, which is no
    // longer in the queue.
    QPointer<QTcpSocket> target(socket);
    auto respond = [this, target, exchange] {
        if (!target)
            return;
        if (exchange->closeUnanswered) {
            target->abort();
        } else if (exchange->dripMs > 0 || exchange->endlessBody) {
            stream(target, *exchange);
        } else if (exchange->dropConnection) {
            // Cut in the middle of the answer: a connection closed before any
            // answer would have the client send the request again.
            target->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n\x03\x01\x6a");
            target->flush();
            target->abort();
        } else
            send(target, exchange->status, exchange->replyHeaders, exchange->replyBytes);
    };
    if (exchange->delayMs > 0)
        QTimer::singleShot(exchange->delayMs, this, respond);
    else
        respond();
}

void FakeEasServer::stream(QTcpSocket *socket, const Exchange &exchange)
{
    if (exchange.dripMs > 0) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms-sync.wbxml\r\n"
                      "Content-Length: 1000000\r\n\r\n");
        // As a child of the socket the timer ends with it. At drip(100) ten bytes go out per
        // second, so the declared million would take 100000 seconds.
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("\x03", 1); });
        timer->start(exchange.dripMs);
        return;
    }
    // No length: the body ends only with the connection.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms-sync.wbxml\r\nConnection: close\r\n\r\n");
    const QByteArray filler(256 * 1024, '\x03');
    // Keeps about 1 MiB (4 times 256 KiB) queued and refills whenever some of it was written, so
    // the body has no end while memory use stays bounded by how fast the client reads.
    const auto more = [socket, filler] {
        while (socket->bytesToWrite() < 4 * filler.size())
            socket->write(filler);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // The first filling is done by hand; from then on bytesWritten drives it.
    more();
}

void FakeEasServer::check(const Exchange &exchange, const Request &request)
{
    const QString name = describe(request);
    for (const auto &item : exchange.queryItems) {
        // An absent item reads as a null string, which equals an expected empty value; the header
        // check below asks for presence as well.
        const QString value = request.queryItem(item.first);
        if (value != item.second) {
            mProblems.append(QStringLiteral("%1: query item %2 is \"%3\", expected \"%4\"")
                             .arg(name, item.first, value, item.second));
        }
    }
    for (const auto &header : exchange.requiredHeaders) {
        const QByteArray value = request.header(header.first);
        if (!request.hasHeader(header.first) || value != header.second) {
            mProblems.append(QStringLiteral("%1: header %2 is \"%3\", expected \"%4\"")
                             .arg(name, QString::fromLatin1(header.first), QString::fromLatin1(value),
                                  QString::fromLatin1(header.second)));
        }
    }
    for (const QByteArray &header : exchange.absentHeaders) {
        if (request.hasHeader(header))
            mProblems.append(QStringLiteral("%1: unexpected header %2").arg(name, QString::fromLatin1(header)));
    }
    if (!exchange.bodyFixture.isEmpty()) {
        // Both sides are compared as XML text, which also makes the report readable. An empty
        // expected text counts as a difference, so a fixture that yields nothing cannot pass
        // against an empty body.
        const QString expected = EasTest::fixtureXml(exchange.bodyFixture);
        const QString actual = request.bodyXml();
        if (expected.isEmpty() || actual != expected) {
            mProblems.append(QStringLiteral("%1: body differs from %2\n--- sent:\n%3\n--- expected:\n%4")
                             .arg(name, exchange.bodyFixture, actual, expected));
        }
    }
}

void FakeEasServer::send(QTcpSocket *socket, int status, const QList<QPair<QByteArray, QByteArray>> &headers,
                         const QByteArray &body)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // Sent for an empty body too, as 0, so the client knows where the answer ends and can use the
    // connection again.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &header : headers)
        response += header.first + ": " + header.second + "\r\n";
    response += "\r\n" + body;
    socket->write(response);
}

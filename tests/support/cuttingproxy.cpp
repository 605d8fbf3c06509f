/*
 * Relays bytes between loopback clients and one target server and spoils chosen HTTP exchanges on
 * the way. Each accepted client is paired with its own server socket in a Link. Client data is
 * split into requests by Content-Length, and when a request's headers are complete the first
 * queued fault that fits its command moves into the Link, where it steers the handling of the
 * request and its reply. The work runs from socket signals and timers, so an event loop must turn.
 * A Link lives until close() takes it off the shared list.
 */
#include "cuttingproxy.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

CuttingProxy::CuttingProxy(const QString &targetHost, quint16 targetPort, QObject *parent)
    : QObject(parent)
    , mTargetHost(targetHost)
    , mTargetPort(targetPort)
    , mServer(new QTcpServer(this))
{
    connect(mServer, &QTcpServer::newConnection, this, &CuttingProxy::onNewConnection);
    mServer->listen(QHostAddress::LocalHost);
    // Kept apart because serverPort() gives 0 once the server is closed, and disarm() must listen
    // on the same port again.
    mPort = mServer->serverPort();
    mClock.start();
}

CuttingProxy::~CuttingProxy()
{
    // Iterates over a copy, since close() removes each link from mLinks.
    const QList<Link *> links = mLinks;
    for (Link *link : links)
        close(link);
}

bool CuttingProxy::isListening() const
{
    return mServer->isListening();
}

quint16 CuttingProxy::port() const
{
    return mPort;
}

void CuttingProxy::cutNextReply(const QString &command, qint64 afterBytes)
{
    mFaults.append({Kind::Cut, command, afterBytes});
}

void CuttingProxy::cutNextReplyHalfWay(const QString &command)
{
    mFaults.append({Kind::CutHalfWay, command, 0});
}

void CuttingProxy::answerNext(const QString &command, int httpStatus, const QByteArray &body)
{
    // The status travels in the field that holds a byte count for a cut and milliseconds for a
    // delay.
    mFaults.append({Kind::Answer, command, httpStatus, body});
}

QByteArray CuttingProxy::reply(const QByteArray &status, const QByteArray &body)
{
    QByteArray head = "HTTP/1.1 " + status + "\r\n";
    // A WBXML body goes as the server's own reply would; any other as a
    // proxy's error page.
    if (!body.isEmpty())
        head += body.startsWith(QByteArray("\x03\x01\x6a", 3)) ? "Content-Type: application/vnd.ms-sync.wbxml\r\n"
                                                               : "Content-Type: text/html\r\n";
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void CuttingProxy::dropNextRequest(const QString &command)
{
    mFaults.append({Kind::Drop, command, 0});
}

bool CuttingProxy::dropping(const Link *link)
{
    // hasFault has to be asked first: link->fault keeps the value of an earlier exchange.
    return link->hasFault && link->fault.kind == Kind::Drop;
}

void CuttingProxy::delayNext(const QString &command, int milliseconds)
{
    mFaults.append({Kind::Delay, command, milliseconds});
}

void CuttingProxy::loseNextReply(const QString &command, int milliseconds)
{
    mFaults.append({Kind::Lose, command, milliseconds});
}

void CuttingProxy::replaceNextReply(const QString &command, const QByteArray &body)
{
    mFaults.append({Kind::Replace, command, 0, body});
}

void CuttingProxy::refuseAfter(const QString &command)
{
    mFaults.append({Kind::Refuse, command, 0});
}

void CuttingProxy::disarm()
{
    // A fault already taken into a Link is out of this list and still runs its course.
    mFaults.clear();
    if (!mServer->isListening())
        mServer->listen(QHostAddress::LocalHost, mPort);
}

int CuttingProxy::armed() const
{
    return mFaults.size();
}

int CuttingProxy::applied() const
{
    // Counted when a fault is matched to a request, before it has taken effect.
    return mApplied;
}

QStringList CuttingProxy::commands() const
{
    return mCommands;
}

qint64 CuttingProxy::replyBytes() const
{
    return mReplyBytes;
}

// Merges the intervals sorted by their start and adds only the part beyond what is covered
// already. With (0,100), (50,150) and (200,250) it adds 100, 50 and 50, which gives 0.2 seconds.
double CuttingProxy::serverSeconds() const
{
    QList<QPair<qint64, qint64>> exchanges = mExchanges;
    for (const Link *link : mLinks) {
        if (link->begunAt >= 0 && link->lastReplyAt >= link->begunAt)
            exchanges.append({link->begunAt, link->lastReplyAt});
    }
    std::sort(exchanges.begin(), exchanges.end());
    qint64 busy = 0;
    qint64 coveredTo = -1;
    for (const auto &exchange : qAsConst(exchanges)) {
        const qint64 from = qMax(exchange.first, coveredTo);
        if (exchange.second > from)
            busy += exchange.second - from;
        coveredTo = qMax(coveredTo, exchange.second);
    }
    return busy / 1000.0;
}

void CuttingProxy::endExchange(Link *link)
{
    // An exchange that got no reply byte leaves no interval. Resetting to -1 below lets
    // beginExchange() and close() both call this without counting an exchange twice.
    if (link->begunAt >= 0 && link->lastReplyAt >= link->begunAt)
        mExchanges.append({link->begunAt, link->lastReplyAt});
    link->begunAt = -1;
    link->lastReplyAt = -1;
}

void CuttingProxy::onNewConnection()
{
    while (QTcpSocket *client = mServer->nextPendingConnection()) {
        auto *link = new Link;
        link->client = client;
        link->server = new QTcpSocket(this);
        // A relay adds no wait of its own: without this, the tail of a reply
        // waits for the peer's delayed acknowledgement.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(link->server, &QTcpSocket::connected, link->server,
                [server = link->server] { server->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        mLinks.append(link);
        connect(client, &QTcpSocket::readyRead, this, [this, link] { onClientData(link); });
        connect(client, &QTcpSocket::disconnected, this, [this, link] { close(link); });
        connect(link->server, &QTcpSocket::readyRead, this, [this, link] { onServerData(link); });
        connect(link->server, &QTcpSocket::disconnected, this, [this, link] { close(link); });
        // Returns before the connection stands; a request written meanwhile waits in the socket's
        // write buffer.
        link->server->connectToHost(mTargetHost, mTargetPort);
    }
}

void CuttingProxy::onClientData(Link *link)
{
    QByteArray data = link->client->readAll();
    // Requests on one connection come one after the other: the headers, then
    // Content-Length bytes of body.
    while (!data.isEmpty()) {
        // The body may come in pieces. Of a 10-byte body with 4 bytes in this read, 4 are passed
        // and bodyLeft stays at 6 for the next readyRead.
        if (link->bodyLeft > 0) {
            const QByteArray body = data.left(int(qMin<qint64>(link->bodyLeft, data.size())));
            data.remove(0, body.size());
            link->bodyLeft -= body.size();
            if (!link->answered)
                link->server->write(body);
            // A request to be dropped is swallowed up to its last body byte, and only then is the
            // connection closed.
            if (dropping(link) && link->bodyLeft == 0) {
                close(link);
                return;
            }
            continue;
        }
        // The blank line may be split between two reads, so the search runs over all that was
        // gathered; what follows the headers goes back into data.
        link->head += data;
        data.clear();
        const int end = link->head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray headers = link->head.left(end + 4);
        data = link->head.mid(end + 4);
        link->head.clear();
        // Takes the headers by reference, as a Refuse fault rewrites them before they are passed
        // on.
        beginExchange(link, headers);
        if (dropping(link)) {
            if (link->bodyLeft == 0) {
                close(link);
                return;
            }
            continue;
        }
        if (link->answered)
            return;
        link->server->write(headers);
    }
}

void CuttingProxy::beginExchange(Link *link, QByteArray &headers)
{
    // From "POST /x?Cmd=Sync&User=u HTTP/1.1" the text between "?" and the last blank is parsed,
    // which gives "Sync". Without a Cmd the method is recorded instead, but the command stays
    // empty for the matching below, so only a fault with an empty name fits.
    const QByteArray line = headers.left(headers.indexOf("\r\n"));
    const int query = line.indexOf('?');
    const int space = line.lastIndexOf(' ');
    QString command;
    if (query > 0 && space > query)
        command = QUrlQuery(QString::fromLatin1(line.mid(query + 1, space - query - 1))).queryItemValue(QStringLiteral("Cmd"));
    mCommands.append(command.isEmpty() ? QString::fromLatin1(line.left(line.indexOf(' '))) : command);
    // Files the previous exchange of this connection before its start time is overwritten.
    endExchange(link);
    link->begunAt = mClock.elapsed();
    link->bodyLeft = 0;
    for (const QByteArray &header : headers.split('\n')) {
        // 15 is the length of "content-length:"; trimmed() also removes the "\r" that splitting at
        // "\n" leaves.
        if (header.toLower().startsWith("content-length:"))
            link->bodyLeft = header.mid(15).trimmed().toLongLong();
    }
    link->hasFault = false;
    link->replyBytes = 0;
    link->replyHead.clear();
    // The oldest fitting fault wins and is taken out, so two cuts armed for one command meet its
    // first and its second request.
    for (int i = 0; i < mFaults.size(); ++i) {
        if (mFaults.at(i).command.isEmpty() || mFaults.at(i).command == command) {
            link->fault = mFaults.takeAt(i);
            link->hasFault = true;
            ++mApplied;
            break;
        }
    }
    // A fault armed from here meets a later exchange.
    emit exchangeBegun(mCommands.last());
    if (dropping(link))
        link->answered = true;
    if (link->hasFault && link->fault.kind == Kind::Answer) {
        link->answered = true;
        link->client->write(reply(QByteArray::number(link->fault.value) + " Fault", link->fault.body));
        link->client->flush();
        link->client->disconnectFromHost();
    }
    if (link->hasFault && link->fault.kind == Kind::Refuse) {
        // The server closes this connection after its answer, so the client
        // cannot send on it again.
        QList<QByteArray> lines = headers.split('\n');
        // Goes backwards so that a removal does not shift the lines still to be looked at.
        for (int i = lines.size() - 1; i >= 0; --i) {
            if (lines.at(i).toLower().startsWith("connection:"))
                lines.removeAt(i);
        }
        headers = lines.join('\n');
        headers.insert(headers.indexOf("\r\n") + 2, "Connection: close\r\n");
        refuseFrom(link);
    }
}

void CuttingProxy::refuseFrom(Link *kept)
{
    // Closing the server only ends listening; accepted connections live on and are closed one by
    // one below.
    mServer->close();
    const QList<Link *> links = mLinks;
    for (Link *link : links) {
        if (link != kept)
            close(link);
    }
}

void CuttingProxy::onServerData(Link *link)
{
    const QByteArray bytes = link->server->readAll();
    // Moved on with each piece, also when a fault withholds the bytes, so the exchange lasts until
    // the server's last byte.
    link->lastReplyAt = mClock.elapsed();
    if (!link->hasFault) {
        // Only exchanges without a fault add to this total.
        mReplyBytes += bytes.size();
        link->client->write(bytes);
        return;
    }
    switch (link->fault.kind) {
    case Kind::Cut:
        passUntilCut(link, bytes);
        return;
    case Kind::CutHalfWay: {
        // Held until the headers tell the body's length.
        link->replyHead += bytes;
        const int end = link->replyHead.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qint64 length = 0;
        for (const QByteArray &header : link->replyHead.left(end).split('\n')) {
            if (header.toLower().startsWith("content-length:"))
                length = header.mid(15).trimmed().toLongLong();
        }
        // From here the fault is a plain cut. With headers of 200 bytes, blank line included, and
        // a length of 301, the cut falls at 200 + 150 = 350. A missing or zero length puts it out
        // of reach.
        link->fault.kind = Kind::Cut;
        link->fault.value = length > 0 ? end + 4 + qMax<qint64>(1, length / 2) : std::numeric_limits<qint64>::max();
        const QByteArray head = link->replyHead;
        link->replyHead.clear();
        passUntilCut(link, head);
        return;
    }
    case Kind::Delay: {
        // The timer captures the socket, not the link, which close() may delete in the meantime;
        // as context object the socket also cancels the timer when it is destroyed.
        QTcpSocket *client = link->client;
        QTimer::singleShot(int(link->fault.value), client, [client, bytes] { client->write(bytes); });
        return;
    }
    case Kind::Lose: {
        // True only for the first piece, so one timer is started per reply.
        if (link->replyBytes == 0) {
            QTcpSocket *client = link->client;
            QTimer::singleShot(int(link->fault.value), client, [client] { client->abort(); });
        }
        link->replyBytes += bytes.size();
        return;
    }
    case Kind::Replace:
        // The server's reply began: the fault's stands in for it.
        if (link->replyBytes == 0) {
            link->client->write(reply("200 OK", link->fault.body));
            link->client->flush();
            link->client->disconnectFromHost();
        }
        link->replyBytes += bytes.size();
        return;
    case Kind::Answer:
    case Kind::Drop:
        return;
    case Kind::Refuse:
        // This fault did its work when the request came; the reply passes whole.
        link->client->write(bytes);
        return;
    }
}

void CuttingProxy::passUntilCut(Link *link, const QByteArray &bytes)
{
    // With a cut at 100 and pieces of 60 and 70 bytes, the first passes whole and the second gives
    // 40. A cut at 0 passes nothing and aborts on the first piece.
    const qint64 room = link->fault.value - link->replyBytes;
    if (room > 0)
        link->client->write(bytes.left(int(qMin<qint64>(room, bytes.size()))));
    link->replyBytes += bytes.size();
    if (link->replyBytes >= link->fault.value) {
        // abort() discards unsent bytes, so the permitted part is pushed out first.
        link->client->flush();
        // This can emit disconnected() at once, and close() then deletes the link: it must not be
        // used after this call, here or in onServerData().
        link->client->abort();
    }
}

void CuttingProxy::close(Link *link)
{
    // Both sockets report their end here, so a second call must find the link gone; only the
    // pointer is compared.
    if (!mLinks.removeOne(link))
        return;
    endExchange(link);
    // Without this, the aborts below would call close() again through disconnected().
    link->client->disconnect(this);
    link->server->disconnect(this);
    // What the server sent before it closed still reaches the client.
    link->client->flush();
    link->client->abort();
    link->server->abort();
    // The call may come from a signal of one of these sockets, so they are deleted only when
    // control is back in the event loop.
    link->client->deleteLater();
    link->server->deleteLater();
    delete link;
}

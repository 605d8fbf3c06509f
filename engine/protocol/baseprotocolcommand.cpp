/*
 * Runs one HTTP exchange of an ActiveSync command for an account, from composing the request to
 * judging the reply. begin() opens a run and end() closes it with finished(); in between
 * beginRequest() composes, postBody() or postWithoutBody() sends, and the reply's signals lead to
 * handleFinished() or handleError(). mReply holds the one exchange in flight and mActive marks the
 * run, which may go on without a reply while it waits for credentials. A redirect or new
 * credentials start the whole command over, so that the request is composed again from the
 * account's current settings. The account is looked up by its id at each use and may be gone by
 * then.
 */
#include "baseprotocolcommand.h"

#include "accountdirectory.h"
#include "connectionaccountconfiguration.h"
#include "debugtools.h"
#include "deviceinformation.h"
#include "easaccount.h"
#include "exchangeactivesyncutils.h"
#include "mailstorage.h"
#include "networkmanager.h"
#include "oneshotbody.h"
#include "parserbase.h"
#include "protocolutils.h"
#include "wbxmllogger.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>
#include <QUrlQuery>

#include <limits>

namespace {
// Servers redirect once when a mailbox moved; more is a loop.
const int kMaxRedirects = 5;
const int kTraceDashes = 30;
// Bodies up to this size are traced as element trees; of larger ones, and
// of a failed exchange's body, a prefix this long when content is logged.
const int kTraceTreeLimit = 64 * 1024;
const int kTracePrefix = 512;
// Shared by the commands of the whole process. It scales what exchangeTimeout() returns, but not a
// value given to setExchangeTimeoutOverride().
double gTimeScale = 1.0;
// Null means that now() reads the system's clock.
BaseProtocolCommand::Clock gClock = nullptr;

// Reply headers as the trace shows them: a value that lets its holder act
// as the user (credentials, a session cookie) stands as "***".
QList<QNetworkReply::RawHeaderPair> tracedHeaders(const QNetworkReply *reply)
{
    static const char *const secrets[] = {ProtocolUtils::HeaderAuthorization, "Proxy-Authorization", "Cookie",
                                          "Set-Cookie"};
    // The list is a copy, so masking a value here leaves the reply's own headers as they are.
    QList<QNetworkReply::RawHeaderPair> headers = reply->rawHeaderPairs();
    for (QNetworkReply::RawHeaderPair &header : headers) {
        for (const char *secret : secrets) {
            // HTTP header names have no fixed case: "set-cookie" must be masked like "Set-Cookie".
            if (qstricmp(header.first.constData(), secret) == 0)
                header.second = QByteArrayLiteral("***");
        }
    }
    return headers;
}

// Errors of a request that never reached the server.
bool neverSent(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    // A timeout or a connection closed by the server stays out of the list: the request may have
    // arrived and been acted on before it.
    default:
        return false;
    }
}

// The protocol's WBXML opens with a version byte (0x01 to 0x03), the
// unknown public identifier and UTF-8 as its character set; text, such as
// an HTML page, or stray bytes do not.
bool isWbxml(const QByteArray &body)
{
    // The size is tested first, which keeps the at() calls in range. The bytes 03 01 6A 00 pass; a
    // page that opens with "<" (0x3C) fails on its first byte.
    return body.size() >= 4 && uchar(body.at(0)) >= 0x01 && uchar(body.at(0)) <= 0x03 && body.at(1) == 0x01
        && body.at(2) == 0x6A;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

BaseProtocolCommand::BaseProtocolCommand(quint64 accountId, QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
{
    // onExchangeTimeout() starts the timer again itself when time is left, so it must not repeat
    // on its own.
    mExchangeTimer.setSingleShot(true);
    connect(&mExchangeTimer, &QTimer::timeout, this, &BaseProtocolCommand::onExchangeTimeout);
}

BaseProtocolCommand::~BaseProtocolCommand()
{
    // An exchange still running is aborted, and no finished() is emitted for it.
    releaseReply();
}

// begin() does not reset the status, so until something sets it anew it still tells of an earlier
// run.
int BaseProtocolCommand::status() const
{
    return mStatus;
}

bool BaseProtocolCommand::isActive() const
{
    return mActive;
}

int BaseProtocolCommand::httpStatus() const
{
    return mHttpStatus;
}

BaseProtocolCommand::Delivery BaseProtocolCommand::delivery() const
{
    // mPosted turns true as soon as there is a reply object, before any byte has left; the error
    // then tells the failures that came ahead of the request.
    if (!mPosted || neverSent(mReplyError))
        return Delivery::NotSent;
    // Errors below 100 are the connection's (a time-out among them): the
    // reply may be cut. From 100 on they name the HTTP status the server
    // answered with.
    const bool answered = mReplyError == QNetworkReply::NoError || mReplyError >= 100;
    // A 503 answer comes with ServiceUnavailableError (403) and counts as Refused. If the
    // connection breaks after a 302 status line, the error is RemoteHostClosedError (2), so the
    // result is Unknown.
    if (answered && mHttpStatus >= 300)
        return Delivery::Refused;
    // A complete 200 reply ends here too: its HTTP status refuses nothing, and what the command
    // achieved is told by its body.
    return Delivery::Unknown;
}

void BaseProtocolCommand::setTimeScale(double scale)
{
    gTimeScale = scale;
}

void BaseProtocolCommand::setClock(Clock clock)
{
    gClock = clock;
}

int BaseProtocolCommand::scaledTimeout(int milliseconds)
{
    // At least 1 ms: 400 ms at a scale of 0.001 would round to 0, and a timer of 0 ms fires as
    // soon as the event loop runs.
    return qMax(1, qRound(milliseconds * gTimeScale));
}

qint64 BaseProtocolCommand::now()
{
    if (gClock)
        return gClock();
    // Durations only: the date may be set back or forward at any time.
    QElapsedTimer clock;
    // start() stamps the timer with the present reading, which msecsSinceReference() then returns.
    // Its zero point is arbitrary, so only differences between two results mean something.
    clock.start();
    return clock.msecsSinceReference();
}

int BaseProtocolCommand::exchangeTimeout() const
{
    return DefaultExchangeTimeout;
}

// A limit of zero or less switches the check in withinSizeLimit() off.
qint64 BaseProtocolCommand::replySizeLimit() const
{
    return DefaultReplySizeLimit;
}

// When this is true, post() streams a body through a OneShotBody, which Qt may not buffer. A
// challenge for credentials then ends in ContentReSendError, which onReplyError() turns back into
// the refusal.
bool BaseProtocolCommand::sendsOnce() const
{
    return false;
}

// When this is true, the command passes endForWipe() although the account is to be wiped.
bool BaseProtocolCommand::goesDuringWipe() const
{
    return false;
}

// Takes effect the next time the timer is armed; zero or less brings back the command's own
// timeout.
void BaseProtocolCommand::setExchangeTimeoutOverride(int milliseconds)
{
    mTimeoutOverride = milliseconds;
}

// Set only by the upload progress of a body of known size, so it stays false for a request without
// a body, even after its reply has come.
bool BaseProtocolCommand::isRequestSent() const
{
    return mRequestSent;
}

// -1 until the first progress report of a run. For a reply beyond the limit it is at least the
// size that broke the limit.
qint64 BaseProtocolCommand::bytesReceived() const
{
    return mBytesReceived;
}

// Also -1 while Qt does not know the size, as for a reply without Content-Length.
qint64 BaseProtocolCommand::bytesTotal() const
{
    return mBytesTotal;
}

quint64 BaseProtocolCommand::accountId() const
{
    return mAccountId;
}

EasAccount *BaseProtocolCommand::account() const
{
    return EasAccount::find(mAccountId);
}

// The pointer is null when the account no longer exists, so callers have to check it.
QSharedPointer<MailStorage> BaseProtocolCommand::mailStorage() const
{
    EasAccount *easAccount = account();
    return easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
}

bool BaseProtocolCommand::begin()
{
    // A run in progress is left alone: its state and its reply must not be reset under it.
    if (mActive)
        return false;
    // Set ahead of started(), so that a listener that tries to begin the command again is refused
    // instead of opening a second run inside the first.
    mActive = true;
    mHttpStatus = 0;
    mPosted = false;
    mRequestSent = false;
    mReplyError = QNetworkReply::NoError;
    mBytesReceived = -1;
    mBytesTotal = -1;
    emit started();
    return true;
}

void BaseProtocolCommand::end(bool success)
{
    // Ending twice does nothing, so a late failure cannot emit a second finished() for the same
    // run.
    if (!mActive)
        return;
    // The run is closed before the signal: a listener of finished() may start the command again at
    // once, which begin() accepts only when mActive is false and post() only when mReply is null.
    finishRun();
    emit finished(success);
}

// Runs whose reply was empty or could not be parsed end here as well, so NotSentStatus does not
// prove that the server saw nothing; delivery() answers that question.
void BaseProtocolCommand::endUnsent()
{
    mStatus = NotSentStatus;
    end(false);
}

bool BaseProtocolCommand::isWbxmlReply(const QByteArray &body, const QString &contentType)
{
    // The bytes decide, and the content type can only veto: a reply with a missing or unusual type
    // passes if it opens like WBXML.
    return isWbxml(body) && !contentType.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive);
}

void BaseProtocolCommand::endNotWbxml(const QString &contentType)
{
    qCWarning(eas) << "The reply is not WBXML, content type:" << contentType;
    mStatus = NotWbxmlReplyStatus;
    end(false);
}

// On true the request is ready and the run is open. On false the caller just returns: either
// another run is under way, or this one has ended, or it waits for credentials. The wipe is
// checked before the credentials, so that a command which must not go out does not ask for them
// either.
bool BaseProtocolCommand::beginRequest(QNetworkRequest &request, const QString &command, RequestForm form)
{
    if (!begin()) {
        qCCritical(eas) << "Cannot begin";
        return false;
    }
    if (endForWipe())
        return false;
    // The run stays open in this case: credentialsUpdated() starts the command again or fails it.
    if (waitForCredentials())
        return false;
    if (!composeRequest(request, command, form)) {
        qCCritical(eas) << "failed to setup network request";
        endUnsent();
        return false;
    }
    return true;
}

// On false the run has already ended and finished() was emitted, so the caller must not end it
// again. The title serves the log only.
bool BaseProtocolCommand::postBody(const QNetworkRequest &request, const QByteArray &body, const char *title)
{
    if (body.isEmpty()) {
        // An empty POST would ask the server something else.
        qCCritical(eas) << "No request body";
        endUnsent();
        return false;
    }
    if (request.header(QNetworkRequest::ContentTypeHeader).toByteArray() == ProtocolUtils::ContentTypeWbxml)
        traceRequest(kTraceDashes, title, body);
    else
        qCDebug(easNetwork) << title << "bytes:" << body.size(); // a mail's text stays out of the log
    if (!post(request, body)) {
        endUnsent();
        return false;
    }
    return true;
}

// Takes ownership of the body on every path: it is deleted when nothing can be sent, and otherwise
// belongs to the reply. The caller must not touch it afterwards.
bool BaseProtocolCommand::postBody(const QNetworkRequest &request, OneShotBody *body, const char *title)
{
    qCDebug(easNetwork) << title << "bytes:" << body->size();
    NetworkManager *network = AccountDirectory::instance()->networkManager();
    if (mReply || body->size() == 0) {
        qCCritical(easNetwork) << (mReply ? "Already active" : "No request body");
        delete body;
        endUnsent();
        return false;
    }
    QNetworkRequest once(request);
    // Without buffering Qt cannot measure a sequential body by reading it ahead, so the length has
    // to come with the request.
    once.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    once.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    mReply = network->post(accountId(), once, body);
    // The reply reads from the body while it uploads, so the body has to live as long as the reply
    // does.
    if (mReply)
        body->setParent(mReply);
    else
        delete body;
    ProtocolUtils::setAccountId(mReply, accountId());
    // A null reply from the network manager is caught in here, and the run then ends as unsent.
    if (!connectReply()) {
        endUnsent();
        return false;
    }
    return true;
}

// For a request that has no body on purpose, which postBody() would refuse.
bool BaseProtocolCommand::postWithoutBody(const QNetworkRequest &request, const char *title)
{
    qCDebug(easNetwork) << title;
    if (!post(request, QByteArray())) {
        endUnsent();
        return false;
    }
    return true;
}

// True only for status 200 without a network error, and then the run is still open. On false it
// has ended, and the reply is already handed to deleteLater(). The body is only traced; null
// leaves it out of the trace.
bool BaseProtocolCommand::checkReply(QNetworkReply *reply, const char *title, const QByteArray *body)
{
    traceReply(title, reply, body);
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) {
        if (mHttpStatus == 200)
            return true;
        // No answer of the protocol, whatever its body: a redirect it does
        // not define, or a success it does not know.
        qCWarning(eas) << "HTTP status" << mHttpStatus << "is no answer of the protocol";
        // A 204 answer, for example, gives HttpStatusBase + 204.
        mStatus = HttpStatusBase + mHttpStatus;
        end(false);
        return false;
    }
    // onReplyFinished() recorded the status.
    qCWarning(eas) << "Network error:" << networkErrorName(error);
    end(false);
    return false;
}

// The body stays unread in the reply, for a command that wants to read it itself.
bool BaseProtocolCommand::replyArrived(QNetworkReply *reply, const char *title)
{
    return checkReply(reply, title, nullptr);
}

// True does not end the run: the caller evaluates the parser and then has to call end() itself. On
// false the run has ended.
bool BaseProtocolCommand::parseReply(QNetworkReply *reply, const char *title, ParserBase &parser, EmptyReply empty)
{
    QByteArray body;
    if (!takeReplyBody(reply, title, body, empty))
        return false;
    // Only EmptyReply::Complete lets an empty body get this far. The parser has then seen nothing,
    // so its state says nothing about the reply.
    if (body.isEmpty())
        return true;
    parser.parse(body);
    return replyParsed(parser.ready());
}

bool BaseProtocolCommand::takeReplyBody(QNetworkReply *reply, const char *title, QByteArray &body, EmptyReply empty)
{
    // Read before the check, so that the trace can show the body of a failed exchange too. From
    // here on the reply is drained and the bytes are in the caller's array.
    body = reply->readAll();
    if (!checkReply(reply, title, &body))
        return false;
    if (body.isEmpty()) {
        if (empty == EmptyReply::Complete)
            return true;
        qCWarning(eas) << "The reply is empty";
        endUnsent();
        return false;
    }
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // Tested only after the HTTP status was found to be 200, so an error page is reported by its
    // status and not as a reply of the wrong kind.
    if (!isWbxmlReply(body, contentType)) {
        endNotWbxml(contentType);
        return false;
    }
    return true;
}

bool BaseProtocolCommand::replyParsed(bool ready)
{
    if (ready)
        return true;
    qCWarning(eas) << "Failed to parse the reply";
    // Not 0, which callers would take for a reply without a Status.
    endUnsent();
    return false;
}

void BaseProtocolCommand::finishRun()
{
    releaseReply();
    // A run may end while it waits for credentials; a link left behind would start the command
    // again when they arrive.
    stopWaitingForCredentials();
    mActive = false;
    // retryCommand() does not come through here, so the count adds up over the restarts of one
    // run, and kMaxRedirects bounds them together.
    mRedirects = 0;
}

void BaseProtocolCommand::releaseReply()
{
    mExchangeTimer.stop();
    if (mReply) {
        // Only the command's own links: Qt's transport hears the abort of
        // the reply through one of its own, which frees the connection.
        QObject::disconnect(mReply, nullptr, this, nullptr);
        // One that reported its error is ending already.
        if (!mReply->isFinished() && mReply->error() == QNetworkReply::NoError)
            abortReply();
        // This may run inside a signal of the reply itself, where deleting it at once would crash.
        mReply->deleteLater();
    }
    // The reply lives on until the event loop deletes it, but a post() before that must find the
    // place free.
    mReply.clear();
}

void BaseProtocolCommand::abortReply()
{
    // Read before abort(), whose signals may end the run on the spot: a listener that starts the
    // command again would reset the flag.
    const bool sent = mRequestSent;
    // A reply that ends only with its connection's close keeps that
    // connection after an abort, and the account's next request waits on it.
    const bool endsWithClose = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        && !mReply->header(QNetworkRequest::ContentLengthHeader).isValid()
        && !mReply->hasRawHeader("Transfer-Encoding");
    mReply->abort();
    // Qt keeps a request that never reached its connection (a handshake
    // unanswered) and sends it later without its body, ahead of the next.
    if (!sent || endsWithClose)
        AccountDirectory::instance()->networkManager()->dropConnections(accountId());
}

void BaseProtocolCommand::stop()
{
    // A reply in flight reports its cancellation through its error signal,
    // which ends the run.
    if (mReply && !waitingForCredentials() && !mReply->isFinished()) {
        // The links are still in place here, so abort() leads through onReplyError() and
        // handleError() to end(), which emits finished(). Doing more here would report the end
        // twice.
        abortReply();
        return;
    }
    // Reached when no reply is running, or when the run waits for credentials. A reply kept
    // through that wait has no links to this command any more, so its abort would go unheard.
    finishRun();
    mStatus = NetworkErrorBase + QNetworkReply::OperationCanceledError;
    emit finished(false);
}

// Starts over without finished(), so listeners see the restart as part of the same run. mActive
// has to fall first, or begin() would refuse. mRedirects and mAccessTokenRefreshTried keep their
// values, which stops the restarts from going on without end.
void BaseProtocolCommand::retryCommand()
{
    mActive = false;
    releaseReply();
    start();
}

// Called by composeRequest() once Cmd, User, DeviceId and DeviceType are in the query; by default
// it adds nothing.
void BaseProtocolCommand::configureCommandSpecificQueryValues(QUrlQuery &)
{
}

// Unlike postBody(), this does not end the run on false; that is left to the caller.
bool BaseProtocolCommand::post(const QNetworkRequest &request, const QByteArray &body)
{
    if (mReply) {
        qCCritical(easNetwork) << "Already active";
        return false;
    }
    NetworkManager *network = AccountDirectory::instance()->networkManager();
    if (sendsOnce() && !body.isEmpty()) {
        // Qt copies a body it may buffer, and rewinds the copy at will.
        QNetworkRequest once(request);
        once.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        once.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *device = new OneShotBody(body);
        mReply = network->post(accountId(), once, device);
        if (mReply)
            device->setParent(mReply);
        else
            delete device;
    } else {
        mReply = network->post(accountId(), request, body);
    }
    ProtocolUtils::setAccountId(mReply, accountId());
    return connectReply();
}

// False leaves the run open for the caller to end. Without a body the device passed on is null.
bool BaseProtocolCommand::sendCustomRequest(const QNetworkRequest &request, const QByteArray &verb,
                                            const QByteArray &body)
{
    if (mReply) {
        qCCritical(easNetwork) << "Already active";
        return false;
    }
    QBuffer *buffer = nullptr;
    if (!body.isEmpty()) {
        buffer = new QBuffer;
        // The buffer holds its own reference to the bytes, so the caller's array may go away while
        // the request is being sent.
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
    }
    mReply = AccountDirectory::instance()->networkManager()->sendCustomRequest(accountId(), request, verb, buffer);
    if (!mReply) {
        mStatus = NotSentStatus;
        if (buffer)
            buffer->deleteLater();
        return false;
    }
    ProtocolUtils::setAccountId(mReply, accountId());
    if (buffer)
        buffer->setParent(mReply);
    return connectReply();
}

bool BaseProtocolCommand::connectReply()
{
    if (!mReply) {
        qCCritical(easNetwork) << "No reply";
        return false;
    }
    // From here on delivery() says NotSent only for an error that neverSent() lists.
    mPosted = true;
    if (readBufferSize() > 0) {
        // Qt's transport holds back its reading only for a bound set once
        // the exchange has started, which it does from the event loop.
        mReply->setReadBufferSize(readBufferSize());
        QPointer<QNetworkReply> reply = mReply;
        // The reply is the timer's context, so the call is dropped if the reply is deleted before
        // the event loop gets to it.
        QTimer::singleShot(0, mReply, [reply] { reply->setReadBufferSize(reply->readBufferSize()); });
    }
    // After deferTimeout() the exchange runs without a time limit until awaitReply() is called.
    if (!mTimeoutDeferred)
        armExchangeTimer();
    // Qt reports an error ahead of finished(). The default handleError() ends the run and cuts
    // these links, so onReplyFinished() is then not called for the failed reply.
    connect(mReply, &QNetworkReply::finished, this, &BaseProtocolCommand::onReplyFinished);
    connect(mReply, &QNetworkReply::errorOccurred, this, &BaseProtocolCommand::onReplyError);
    connect(mReply, &QNetworkReply::downloadProgress, this, &BaseProtocolCommand::onReplyDownloadProgress);
    connect(mReply, &QNetworkReply::readyRead, this, &BaseProtocolCommand::onReplyReadyRead);
    // The headers, before the first piece of the body.
    connect(mReply, &QNetworkReply::metaDataChanged, this, &BaseProtocolCommand::onReplyReadyRead);
    // This has to stay a direct connection: ignoreSslErrors() takes effect only when it is called
    // while the signal is being emitted.
    connect(mReply, &QNetworkReply::sslErrors, this, &BaseProtocolCommand::onSslErrors);
    connect(mReply, &QNetworkReply::encrypted, this, &BaseProtocolCommand::onEncrypted);
    connect(mReply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        // With a body of 10000 bytes, a report of 4096 is passed over and the one of 10000 counts;
        // a repeat of it is dropped because mRequestSent is set by then.
        if (total <= 0 || sent < total || mRequestSent)
            return;
        mRequestSent = true;
        // From the event loop: a listener may work long or wait there, and
        // the reply must not be deleted inside its own signal.
        QMetaObject::invokeMethod(this, &BaseProtocolCommand::requestSent, Qt::QueuedConnection);
    });
    return true;
}

void BaseProtocolCommand::armExchangeTimer()
{
    const int interval = mTimeoutOverride > 0 ? mTimeoutOverride : scaledTimeout(exchangeTimeout());
    // Kept beside the timer so that onExchangeTimeout() can check against now() whether the time
    // is really up.
    mExchangeDeadline = now() + interval;
    mExchangeTimer.start(interval);
}

// May be called before or after posting: the flag keeps connectReply() from arming the timer, and
// the stop covers one that already runs. The flag outlasts the run, until awaitReply() clears it.
void BaseProtocolCommand::deferTimeout()
{
    mTimeoutDeferred = true;
    mExchangeTimer.stop();
}

void BaseProtocolCommand::awaitReply()
{
    mTimeoutDeferred = false;
    // The full interval counts from this call. With no exchange under way nothing is armed, and
    // the next connectReply() does it.
    if (mActive && mReply)
        armExchangeTimer();
}

void BaseProtocolCommand::onReplyDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    mBytesReceived = bytesReceived;
    mBytesTotal = bytesTotal;
    // The announced size counts as well as what has arrived: with a limit of 1000, a report of 200
    // out of 5000 ends the run at once. An unknown total is -1, so the received bytes decide.
    if (!withinSizeLimit(qMax(bytesReceived, bytesTotal)))
        return;
    handleDownloadProgress(bytesReceived, bytesTotal);
}

void BaseProtocolCommand::onReplyReadyRead()
{
    // Also called when the headers arrive, possibly with no body bytes yet. The handler may end
    // the run, which is why both mActive and mReply are tested again below.
    if (mReply)
        handleReadyRead(mReply);
    // Progress comes a few times a second at most; every piece of the reply
    // comes here.
    if (mActive && mReply)
        withinSizeLimit(mReply->bytesAvailable());
}

void BaseProtocolCommand::handleReadyRead(QNetworkReply *reply)
{
    Q_UNUSED(reply);
}

// 0 leaves the reply's buffer unbounded. With a positive value Qt stops reading from the
// connection when the buffer is full, so the command has to take the bytes out in
// handleReadyRead().
qint64 BaseProtocolCommand::readBufferSize() const
{
    return 0;
}

// On false the run has ended and the reply is released, so the caller must not go on with it.
bool BaseProtocolCommand::withinSizeLimit(qint64 bytes)
{
    const qint64 limit = replySizeLimit();
    if (limit <= 0 || bytes <= limit)
        return true;
    // Checked as it arrives: an endless reply must not fill the memory.
    qCWarning(eas) << "Reply of" << bytes << "bytes and more, beyond the limit of" << limit;
    mBytesReceived = qMax(mBytesReceived, bytes);
    mStatus = ReplyTooLargeStatus;
    end(false);
    return false;
}

void BaseProtocolCommand::onExchangeTimeout()
{
    // A timer may fire early, and a test's clock stands still.
    const qint64 left = mExchangeDeadline - now();
    // If the timer fires with 10 ms still to go, it is set again for those 10 ms. The value is
    // capped because QTimer takes an int.
    if (left > 0) {
        mExchangeTimer.start(int(qMin<qint64>(left, std::numeric_limits<int>::max())));
        return;
    }
    qCWarning(eas) << "No whole reply in time, giving up the exchange";
    // Set by hand, because the links to the reply are cut below and no signal will record the
    // error. TimeoutError is below 100, so delivery() reports Unknown: the server may have acted
    // on the request.
    mReplyError = QNetworkReply::TimeoutError;
    mStatus = NetworkErrorBase + QNetworkReply::TimeoutError;
    if (mReply && !mReply->isFinished()) {
        // Its cancellation is not the outcome.
        QObject::disconnect(mReply, nullptr, this, nullptr);
        abortReply();
    }
    // releaseReply() finds the reply finished by the abort above and does not abort it again.
    end(false);
}

void BaseProtocolCommand::recordReply()
{
    if (!mReply)
        return;
    // Stays 0 when the exchange broke off before a status line arrived, since an invalid attribute
    // converts to 0.
    mHttpStatus = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    mReplyError = mReply->error();
}

void BaseProtocolCommand::handleDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    qCDebug(easNetwork) << "progress" << bytesReceived << "/" << bytesTotal;
}

void BaseProtocolCommand::onReplyFinished()
{
    if (!mReply) {
        qCCritical(eas) << "No reply";
        return;
    }
    recordReply();
    // The reply is whole, so the time the command spends on it must not count as a timeout.
    mExchangeTimer.stop();
    const QNetworkReply::NetworkError error = mReply->error();
    // Noting the credentials has to come before handleFinished(), which may read the body that
    // noteCredentialsAccepted() peeks at, or release the reply.
    if (error != QNetworkReply::NoError)
        mStatus = NetworkErrorBase + error;
    else
        noteCredentialsAccepted();
    handleFinished(mReply);
}

// A refusal counts only for the credentials it was sent with: the ones the
// account holds now got through, so a mark left by older ones goes.
void BaseProtocolCommand::noteCredentialsAccepted()
{
    EasAccount *easAccount = account();
    if (!easAccount || mHttpStatus < 200 || mHttpStatus >= 300)
        return;
    // A portal or proxy in the way answers with its own page: only the
    // server's own answer tells that the credentials work.
    const QString contentType = mReply->header(QNetworkRequest::ContentTypeHeader).toString();
    // Any one of these signs is enough. peek() leaves the bytes in the reply, so the command can
    // still read the whole body.
    const bool serversAnswer = contentType.startsWith(QLatin1String("application/vnd.ms-sync"), Qt::CaseInsensitive)
            || mReply->hasRawHeader(ProtocolUtils::HeaderAsProtocolVersions)
            || mReply->hasRawHeader(ProtocolUtils::HeaderAsProtocolCommands)
            || isWbxmlReply(mReply->peek(64), contentType);
    if (!serversAnswer)
        return;
    // Builds the header that a request would carry now, to compare it with the one this request
    // carried. If the password changed while the exchange ran, the two differ, and the success
    // says nothing about the new one.
    QNetworkRequest current;
    setAuthorization(current, easAccount);
    const QByteArray header = current.rawHeader(ProtocolUtils::HeaderAuthorization);
    if (!header.isEmpty() && header == mReply->request().rawHeader(ProtocolUtils::HeaderAuthorization))
        easAccount->credentialsAccepted();
}

// Only logs and leaves the run open; a command has to evaluate the reply and call end() in its own
// version.
void BaseProtocolCommand::handleFinished(QNetworkReply *reply)
{
    qCDebug(easNetwork) << "accountId:" << ProtocolUtils::accountId(reply);
}

void BaseProtocolCommand::handleError(QNetworkReply::NetworkError networkError)
{
    qCWarning(easNetwork) << "handleError: Network error:" << networkErrorName(networkError);
    // With NoError the status set earlier stays as it is; the run ends as failed either way.
    if (networkError != QNetworkReply::NoError)
        mStatus = NetworkErrorBase + networkError;
    end(false);
}

void BaseProtocolCommand::onReplyError(QNetworkReply::NetworkError networkError)
{
    // Has to come first: the handling below may end the run and release the reply, and delivery()
    // relies on these values afterwards.
    recordReply();
    // Answering a challenge means sending the request again, which a body
    // sent once refuses: the server's refusal stays the answer.
    if (networkError == QNetworkReply::ContentReSendError && ProtocolUtils::challenged(mReply)) {
        // With this error (204) and status 401, delivery() reports Refused, and the switch below
        // can refresh an access token just as for an ordinary 401.
        networkError = QNetworkReply::AuthenticationRequiredError;
        mReplyError = networkError;
        mHttpStatus = 401;
    }
    if (easNetwork().isDebugEnabled()) {
        qCDebug(easNetwork) << "networkError" << networkErrorName(networkError);
        if (mReply) {
            qCDebug(easNetwork) << "Headers: " << tracedHeaders(mReply);
            if (DebugTools::logsContent())
                qCDebug(easNetwork) << "Body starts: " << mReply->peek(kTracePrefix);
            else
                qCDebug(easNetwork).noquote() << "Body:" << DebugTools::contentSize(mReply->bytesAvailable());
        }
    }

    switch (networkError) {
    case QNetworkReply::UnknownContentError:
        // The protocol's redirect answer (HTTP 451) arrives as this error.
        qCDebug(easNetwork) << "We should redirect our requests to a different URL";
        // Qt uses this error for other statuses it has no name for as well, so only the header
        // tells that it is a redirect.
        if (mReply && mReply->hasRawHeader(ProtocolUtils::HeaderXMSLocation))
            followRedirect(networkError);
        else
            handleError(networkError);
        break;
    case QNetworkReply::AuthenticationRequiredError:
        refreshAccessToken(networkError);
        break;
    default:
        handleError(networkError);
        break;
    }
}

void BaseProtocolCommand::followRedirect(QNetworkReply::NetworkError networkError)
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        handleError(networkError);
        return;
    }
    const QSharedPointer<ConnectionAccountConfiguration> configuration = easAccount->connectionConfiguration();
    if (!configuration) {
        qCCritical(eas) << "No connection config";
        handleError(networkError);
        return;
    }
    // The fifth redirect in a run is still followed; the sixth takes the count to 6 and ends it.
    if (++mRedirects > kMaxRedirects) {
        qCWarning(eas) << "Too many redirects, giving up after" << kMaxRedirects;
        handleError(QNetworkReply::TooManyRedirectsError);
        return;
    }

    const QByteArray value = mReply->rawHeader(ProtocolUtils::HeaderXMSLocation);
    qCDebug(easNetwork) << "we have a correct header" << value;
    const QUrl location(QString::fromUtf8(value.constData()), QUrl::TolerantMode);
    const QString host = location.host(QUrl::FullyDecoded);
    // -1 stands for a value that names no port; the account's own port then stays.
    const int port = location.port(-1);
    const QString scheme = location.scheme();
    qCDebug(easNetwork) << "new account serverAddress:" << host << "port:" << port << "scheme:" << scheme;

    // The credentials would go out in clear.
    if (configuration->scheme() == QLatin1String("https") && scheme == QLatin1String("http")) {
        qCWarning(eas) << "Refusing a redirect from a secure to an insecure connection";
        handleError(QNetworkReply::InsecureRedirectError);
        return;
    }
    // Without a certificate check anyone on the way may have answered, and
    // the account would take its password to the new host for good.
    QUrl current;
    // Passing the address through QUrl gives it the same normal form as location.host(), so that
    // "MAIL" and "mail" are not taken for two hosts.
    current.setHost(configuration->serverAddress(), QUrl::DecodedMode);
    if (configuration->acceptAllCertificates() && !host.isEmpty() && location.host() != current.host()) {
        qCWarning(eas) << "Not following a redirect to" << host << "of account" << mAccountId
                       << "while the server's certificate is not checked";
        handleError(networkError);
        return;
    }

    // Only the parts that the header names are replaced; its path and query are not used. The new
    // values go into the account's configuration, from which composeRequest() builds the URL when
    // the command starts again.
    if (!host.isEmpty())
        configuration->setServerAddress(host);
    if (port > 0)
        configuration->setPortNumber(port);
    if (!scheme.isEmpty())
        configuration->setScheme(scheme);
    retryCommand();
}

void BaseProtocolCommand::refreshAccessToken(QNetworkReply::NetworkError networkError)
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        handleError(networkError);
        return;
    }
    // Only an access token can be renewed without the user; with a password the refusal is the
    // outcome.
    if (!easAccount->useOAuth()) {
        handleError(networkError);
        return;
    }
    // Neither retryCommand() nor finishRun() clears this flag, so a second refusal after the
    // restart ends here instead of asking for yet another token.
    if (mAccessTokenRefreshTried) {
        // Nothing refreshes a refused fresh token: the user signs in again,
        // and push waits for it.
        qCWarning(eas) << "The server refused the refreshed access token of account" << mAccountId;
        easAccount->credentialsNeedUpdate();
        handleError(networkError);
        return;
    }

    qCDebug(eas) << "Refreshing access token";
    mAccessTokenRefreshTried = true;
    // Connected before the account is asked below, so that an answer given within that very call
    // is heard too.
    listenForCredentials(easAccount);
    // The reply is kept, silent, until the account answers.
    QObject::disconnect(mReply, nullptr, this, nullptr);
    // A refresh or a sign-in can take longer than an exchange may; the timer would end the run in
    // the middle of it.
    mExchangeTimer.stop();
    easAccount->onAuthenticationFailedError();
}

// Every road a command goes out by (its start, a resend, a resume, a retry
// once the credentials came) passes here: nothing of an account to be wiped
// leaves with its credentials but the wipe's own answer.
bool BaseProtocolCommand::endForWipe()
{
    EasAccount *easAccount = account();
    // Without an account this does not stop the command; composeRequest() fails for it later. On
    // true the run has ended and the caller must return.
    if (!easAccount || !easAccount->wipeOrdered() || goesDuringWipe())
        return false;
    qCWarning(eas) << "Account" << mAccountId << "is being wiped: the command is not sent";
    mStatus = WipeOrderedStatus;
    end(false);
    return true;
}

// Nothing goes that the server would refuse for want of credentials: the
// run waits for the account's next read of them, and starts again once they
// came.
bool BaseProtocolCommand::waitForCredentials()
{
    EasAccount *easAccount = account();
    if (!easAccount || !easAccount->awaitsCredentials())
        return false;
    qCInfo(eas) << "The credentials of account" << mAccountId << "are not read yet: the request waits for them";
    // Sets up the links first, as the request to the account below may be answered at once.
    listenForCredentials(easAccount);
    easAccount->onAuthenticationFailedError();
    return true;
}

// The two handles also serve as the mark of a waiting run, which waitingForCredentials() and
// stop() go by.
void BaseProtocolCommand::listenForCredentials(EasAccount *easAccount)
{
    mCredentialsChangedConnection = connect(easAccount, &EasAccount::credentialsChanged,
                                            this, &BaseProtocolCommand::onCredentialsChanged);
    mCredentialsFailedConnection = connect(easAccount, &EasAccount::credentialsFailed,
                                           this, &BaseProtocolCommand::onCredentialsFailed);
}

void BaseProtocolCommand::onCredentialsChanged(EasAccountId accountId)
{
    qCDebug(eas) << "Credentials arrived, sending";
    credentialsUpdated(accountId, true);
}

void BaseProtocolCommand::onCredentialsFailed(EasAccountId accountId)
{
    qCDebug(eas) << "Credentials did not arrive, failing";
    credentialsUpdated(accountId, false);
}

void BaseProtocolCommand::credentialsUpdated(EasAccountId accountId, bool success)
{
    // Another account's signal is ignored, and the wait goes on.
    if (accountId != mAccountId) {
        qCCritical(eas) << "Unexpected account id" << accountId << "!=" << mAccountId;
        return;
    }
    if (!qobject_cast<EasAccount *>(sender()))
        qCCritical(eas) << "Sender is not an instance of EasAccount";
    // Done before the outcome is handled: a restarted run must not count as waiting, and a later
    // change of credentials must not start it a second time.
    stopWaitingForCredentials();
    // On failure mReply tells the two kinds of wait apart: waitForCredentials() held the request
    // back before there was a reply, while refreshAccessToken() kept the one that carried the
    // refusal.
    if (success)
        retryCommand();
    else if (!mReply)
        endUnsent(); // never sent: no refusal to report
    else
        handleError(QNetworkReply::AuthenticationRequiredError);
}

bool BaseProtocolCommand::waitingForCredentials() const
{
    return bool(mCredentialsChangedConnection) || bool(mCredentialsFailedConnection);
}

void BaseProtocolCommand::stopWaitingForCredentials()
{
    // Disconnecting an empty handle does nothing, so finishRun() may come here when no wait was
    // on.
    QObject::disconnect(mCredentialsChangedConnection);
    QObject::disconnect(mCredentialsFailedConnection);
    mCredentialsChangedConnection = QMetaObject::Connection();
    mCredentialsFailedConnection = QMetaObject::Connection();
}

void BaseProtocolCommand::onSslErrors(const QList<QSslError> &errors)
{
    qCDebug(easNetwork) << "Received SSL errors:" << errors;
    handleSslErrors(errors);
}

// Covers a handshake without SSL errors, for which handleSslErrors() is not called: an account
// that accepts all certificates and has none recorded takes this one.
void BaseProtocolCommand::onEncrypted()
{
    EasAccount *easAccount = account();
    const QSharedPointer<ConnectionAccountConfiguration> configuration =
            easAccount ? easAccount->connectionConfiguration() : nullptr;
    if (configuration && mReply)
        holdToFirstCertificate(*configuration, mReply->sslConfiguration().peerCertificate());
}

// Returns the fingerprint of the certificate shown, or an empty string if there is none. It is
// recorded only if the account accepts all certificates and has none recorded yet; a later,
// different one leaves the record alone, and the caller compares.
QString BaseProtocolCommand::holdToFirstCertificate(ConnectionAccountConfiguration &configuration,
                                                    const QSslCertificate &shown)
{
    const QString fingerprint =
            shown.isNull() ? QString() : ExchangeActiveSync::certificateFingerprint(shown.toDer());
    if (!fingerprint.isEmpty() && configuration.acceptAllCertificates()
            && configuration.acceptedCertificate().isEmpty()) {
        // Set up before certificates were told apart: the first one met,
        // whether or not it passed its checks, stands for the one the user
        // accepted.
        qCWarning(easNetwork) << "Account" << mAccountId << "holds its server to certificate" << fingerprint
                              << "from now on";
        configuration.setAcceptedCertificate(fingerprint);
    }
    return fingerprint;
}

// Returning without ignoreSslErrors() lets Qt fail the handshake. That arrives in onReplyError()
// as SslHandshakeFailedError, and delivery() then says NotSent.
void BaseProtocolCommand::handleSslErrors(const QList<QSslError> &errors)
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(easNetwork) << "No account";
        return;
    }
    const QSharedPointer<ConnectionAccountConfiguration> configuration = easAccount->connectionConfiguration();
    if (!configuration) {
        qCCritical(easNetwork) << "No connection config";
        return;
    }
    if (!mReply) {
        qCCritical(easNetwork) << "Reply is null";
        return;
    }
    if (configuration->acceptAllCertificates()) {
        const QString fingerprint =
                holdToFirstCertificate(*configuration, mReply->sslConfiguration().peerCertificate());
        // The test for empty comes first, so that a missing certificate cannot match an empty
        // record.
        if (!fingerprint.isEmpty()
                && fingerprint.compare(configuration->acceptedCertificate(), Qt::CaseInsensitive) == 0) {
            mReply->ignoreSslErrors(errors);
            return;
        }
        qCWarning(easNetwork) << "Account" << mAccountId << "refuses certificate" << fingerprint
                              << ": it is not the one accepted";
    }
    qCWarning(easNetwork) << "SSL errors:" << errors;
}

const char *BaseProtocolCommand::networkErrorName(QNetworkReply::NetworkError networkError)
{
    // valueToKey() returns null for a value that the enum does not name.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(networkError);
    return name ? name : "UnknownNetworkError";
}

void BaseProtocolCommand::traceRequest(int dashes, const char *title, const QByteArray &body)
{
    if (!easNetwork().isDebugEnabled())
        return;
    const QByteArray line(dashes, '-');
    qCDebug(easNetwork).noquote() << line;
    qCDebug(easNetwork).noquote() << title;
    // The element tree needs both log categories: easNetwork, checked above, and easWbxml.
    if (easWbxml().isDebugEnabled())
        WbxmlLogger::dumpWbxmlData(QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug(easWbxml()), body);
    qCDebug(easNetwork).noquote() << line;
}

void BaseProtocolCommand::traceReply(const char *title, QNetworkReply *reply, const QByteArray *body)
{
    if (!easNetwork().isDebugEnabled())
        return;
    const QByteArray line(25, '=');
    qCDebug(easNetwork).noquote() << line;
    qCDebug(easNetwork).noquote() << title;
    qCDebug(easNetwork) << "Network error: " << networkErrorName(reply->error());
    qCDebug(easNetwork) << "Headers: " << tracedHeaders(reply);
    if (body) {
        qCDebug(easNetwork) << "Length: " << body->size();
        // A body of 70000 bytes is over the limit of 65536: at most its first 512 bytes are
        // logged, as hex, and only if content may be logged. An empty array passes to the other
        // branch.
        if (body->size() > kTraceTreeLimit) {
            if (DebugTools::logsContent())
                qCDebug(easNetwork) << "Body starts: " << body->left(kTracePrefix).toHex();
        } else if (easWbxml().isDebugEnabled())
            WbxmlLogger::dumpWbxmlData(QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug(easWbxml()), *body);
    }
    qCDebug(easNetwork).noquote() << line;
}

// Request composition

void BaseProtocolCommand::queryAddItem(QUrlQuery &query, const QString &key, const QString &value)
{
    // Encoded here: QUrlQuery would leave "+" (a blank to most servers) and
    // read "%41" as an escape.
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

// Encodes an id that may already hold escapes without encoding those twice: "a:b" becomes "a%3Ab",
// and "a%3Ab" stays as it is. A "%" without two hex digits after it is data, so "5%" becomes
// "5%25".
void BaseProtocolCommand::queryAddServerId(QUrlQuery &query, const QString &key, const QString &serverId)
{
    const QByteArray utf8 = serverId.toUtf8();
    QByteArray encoded;
    for (int i = 0; i < utf8.size(); ++i) {
        const uchar byte = uchar(utf8.at(i));
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
                || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        // The bound keeps the look-ahead inside the array: in "a%4" the "%" is at 1 and 1 + 2 < 3
        // fails, so it is encoded.
        const bool escape = byte == '%' && i + 2 < utf8.size() && isHexDigit(utf8.at(i + 1))
                && isHexDigit(utf8.at(i + 2));
        // Of an escape only the "%" is copied here; its two digits follow as unreserved
        // characters. Other bytes get two upper-case digits: 0x0A gives "a", padded to "0a", then
        // "%0A".
        if (unreserved || escape)
            encoded += char(byte);
        else
            encoded += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    query.addQueryItem(key, QString::fromLatin1(encoded));
}

void BaseProtocolCommand::queryAddCommand(QUrlQuery &query, const QString &value)
{
    queryAddItem(query, QStringLiteral("Cmd"), value);
}

void BaseProtocolCommand::queryAddUser(QUrlQuery &query, const QString &value)
{
    queryAddItem(query, QStringLiteral("User"), value);
}

void BaseProtocolCommand::queryAddDeviceId(QUrlQuery &query, const QString &value)
{
    queryAddItem(query, QStringLiteral("DeviceId"), value);
}

void BaseProtocolCommand::queryAddDeviceType(QUrlQuery &query, const QString &value)
{
    queryAddItem(query, QStringLiteral("DeviceType"), value);
}

bool BaseProtocolCommand::configureNetworkRequest(QNetworkRequest &request, const QString &command)
{
    return composeRequest(request, command, RequestForm::Command);
}

// Writes to the request only after the last check that can fail, so on false it is unchanged. The
// run is not ended here; beginRequest() does that.
bool BaseProtocolCommand::composeRequest(QNetworkRequest &request, const QString &command, RequestForm form)
{
    const bool protocolCommand = form == RequestForm::Command;
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        return false;
    }
    const QSharedPointer<ConnectionAccountConfiguration> configuration = easAccount->connectionConfiguration();
    if (!configuration) {
        qCCritical(eas) << "No connection config";
        return false;
    }
    if (protocolCommand && command.isEmpty()) {
        qCCritical(eas) << "command is empty";
        return false;
    }

    QUrl url;
    url.setScheme(configuration->scheme());
    // DecodedMode takes the configured text literally, so a "%" in it is not read as the start of
    // an escape.
    url.setHost(configuration->serverAddress(), QUrl::DecodedMode);
    url.setPort(configuration->portNumber());
    url.setPath(configuration->serverPath(), QUrl::DecodedMode);
    if (protocolCommand) {
        QUrlQuery query;
        queryAddCommand(query, command);
        queryAddUser(query, easAccount->userName());
        queryAddDeviceId(query, easAccount->deviceId());
        queryAddDeviceType(query, easAccount->deviceType());
        // Comes after the common values and before the query enters the URL, so what the command
        // adds here is sent with them.
        configureCommandSpecificQueryValues(query);
        url.setQuery(query);
        qCDebug(easNetwork) << "AS Command URL: " << url.toString();
    } else {
        qCDebug(easNetwork) << "AS OPTIONS URL: " << url.toString();
    }

    const QString certificatePath = configuration->userCertificatePath();
    if (!certificatePath.isEmpty()) {
        QSslCertificate certificate;
        QSslKey key;
        if (!getSslCredentials(certificatePath, easAccount->sslCertificatePassword(), &certificate, &key)) {
            qCCritical(eas) << "Problem loading certificate/key";
            return false;
        }
        // Starts from the request's own configuration, so that its other TLS settings are kept.
        QSslConfiguration sslConfiguration = request.sslConfiguration();
        sslConfiguration.setLocalCertificate(certificate);
        sslConfiguration.setPrivateKey(key);
        request.setSslConfiguration(sslConfiguration);
    }

    request.setUrl(url);
    request.setRawHeader(ProtocolUtils::HeaderConnection, ProtocolUtils::KeepAlive);
    request.setHeader(QNetworkRequest::UserAgentHeader, DeviceInformation::userAgent());
    if (protocolCommand) {
        // postBody() compares this header to decide how to trace: a command that sets another type
        // afterwards has only the size of its body logged.
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(ProtocolUtils::ContentTypeWbxml));
        // A null version (none negotiated yet) removes the header.
        request.setRawHeader(ProtocolUtils::HeaderAsProtocolVersion, easAccount->encodedProtocolVersion());
    }
    request.setRawHeader(ProtocolUtils::HeaderHostName, url.host().toUtf8());
    setAuthorization(request, easAccount);
    const QString policyKey = easAccount->policyKey();
    if (protocolCommand && !policyKey.isEmpty())
        request.setRawHeader(ProtocolUtils::HeaderAsPolicyKey, policyKey.toUtf8());
    return true;
}

// Used for sending and by noteCredentialsAccepted() for comparing, so equal credentials must give
// the same bytes each time. Without a cookie the request gets no such header, which the comparison
// takes as nothing to confirm.
void BaseProtocolCommand::setAuthorization(QNetworkRequest &request, const EasAccount *account)
{
    const QByteArray cookie = account->authenticationCookie();
    if (cookie.isEmpty())
        return;
    const char *prefix = account->useOAuth() ? ProtocolUtils::AuthorizationBearerPrefix
                                             : ProtocolUtils::AuthorizationBasicPrefix;
    request.setRawHeader(ProtocolUtils::HeaderAuthorization, prefix + cookie);
}

// The certificate and the key are of use only when this returns true.
bool BaseProtocolCommand::getSslCredentials(const QString &path, const QString &passPhrase,
                                            QSslCertificate *certificate, QSslKey *key)
{
    if (path.isEmpty()) {
        qCritical() << Q_FUNC_INFO << "Empty certificate path!";
        return false;
    }
    QFile file(path);
    if (!file.exists()) {
        qCritical() << Q_FUNC_INFO << "Certificate file not found";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << Q_FUNC_INFO << "Can't open certificate file";
        return false;
    }
    // Fills the key and the certificate from one PKCS#12 file, and returns false if the pass
    // phrase does not open it. The null leaves out the file's list of CA certificates.
    return QSslCertificate::importPkcs12(&file, key, certificate, nullptr, passPhrase.toUtf8());
}

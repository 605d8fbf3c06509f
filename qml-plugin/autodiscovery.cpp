/*
 * Finds an account's ActiveSync server by asking candidate addresses in turn. Both start methods
 * reset the state, build the authorization and fill mCandidates, whose head is the request in
 * flight. An answer leads to success, to a redirect, to a question for the user, or to
 * sendNextRequest, which drops the head and asks the next one. When the list runs out, the last
 * network error and the TLS flag choose the error reported. A question keeps the state, so that
 * confirm() can go on where the discovery stopped.
 */
#include "autodiscovery.h"

#include "pluginnetwork.h"
#include "tessarileaslogging.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <deque>

namespace {
const QString kRequestSchema =
        QStringLiteral("http://schemas.microsoft.com/exchange/autodiscover/mobilesync/requestschema/2006");
const QString kResponseSchema =
        QStringLiteral("http://schemas.microsoft.com/exchange/autodiscover/mobilesync/responseschema/2006");
const QString kHttps = QStringLiteral("https");
const int kMaxRedirects = 10;
// A settings answer is a few hundred bytes.
const qint64 kMaxBody = 1024 * 1024;

// The domain part of an address; empty when it has none.
QString domainOf(const QString &email)
{
    // The first @ divides the address and needs something before it: a@b gives b, while @b, a and
    // a@ give an empty string.
    const int at = email.indexOf(QLatin1Char('@'));
    return at >= 1 ? email.mid(at + 1) : QString();
}

QByteArray requestBody(const QString &email)
{
    QByteArray body;
    QXmlStreamWriter writer(&body);
    writer.writeStartElement(QStringLiteral("Autodiscover"));
    // Written after the root's start, so the declaration lands on Autodiscover itself and holds
    // for the children, which carry no prefix.
    writer.writeDefaultNamespace(kRequestSchema);
    writer.writeStartElement(QStringLiteral("Request"));
    writer.writeTextElement(QStringLiteral("EMailAddress"), email);
    writer.writeTextElement(QStringLiteral("AcceptableResponseSchema"), kResponseSchema);
    writer.writeEndElement();
    writer.writeEndElement();
    return body;
}

// A real answer nests six deep; this leaves room for what servers add.
const int kMaxDepth = 16;

// What an answer says, in the terms of its document: the first Response of
// the root, its first Action, that one's first Redirect and first Settings,
// and every Server in those Settings with its first Type and Url.
struct AnswerContent
{
    // The flags mark that an element was seen, not that it had text: an empty first Type still
    // keeps a second one from being read.
    struct Server
    {
        QString type;
        QString url;
        bool hasType = false;
        bool hasUrl = false;
    };
    QString root;
    QString redirect;
    // readAnswer holds pointers to the strings in here while it gathers their text; a vector could
    // move them when a Server is added.
    std::deque<Server> servers; // stays in place as it grows
};

// Reads the answer in one pass, element depth bounded, with no DOCTYPE;
// false with the reader's error otherwise.
bool readAnswer(QXmlStreamReader &reader, AnswerContent &content)
{
    // An element gets a role by its name and its parent's role, except Server, which counts at any
    // depth inside Settings. What is below an Other element outside Settings is therefore passed
    // over.
    enum Role { Other, Root, Response, Action, Redirect, Settings, Server };
    struct Open
    {
        Role role;
        int server; // which Server it is; -1 for other elements
    };
    // The path from the root to the current element. Its size is the depth, taken before a new
    // element is appended.
    QVector<Open> open;
    // Texts being gathered, with the depth of the element they are of.
    QVector<QPair<int, QString *>> captures;
    // Once set, the seen flags stay set: a second Response becomes Other, and its Action is then
    // not recognised either.
    bool seenResponse = false;
    bool seenAction = false;
    bool seenRedirect = false;
    bool seenSettings = false;
    bool inSettings = false;

    // With namespaces not resolved, a prefix the server left undeclared is no error, and elements
    // are told apart by name alone.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // An error makes atEnd() true, so the loop stops and the result is false. With no
            // DOCTYPE the document cannot define entities to expand.
            reader.raiseError(QStringLiteral("DOCTYPE refused"));
            break;
        case QXmlStreamReader::StartElement: {
            // Counted without the new element: sixteen may be open, the seventeenth is refused.
            if (open.size() >= kMaxDepth) {
                reader.raiseError(QStringLiteral("elements nested deeper than %1").arg(kMaxDepth));
                break;
            }
            const QStringRef name = reader.name();
            const Role parent = open.isEmpty() ? Other : open.last().role;
            Open element{Other, -1};
            if (open.isEmpty()) {
                element.role = Root;
                content.root = name.toString();
            } else if (parent == Root && !seenResponse && name == QLatin1String("Response")) {
                seenResponse = true;
                element.role = Response;
            } else if (parent == Response && !seenAction && name == QLatin1String("Action")) {
                seenAction = true;
                element.role = Action;
            } else if (parent == Action && !seenRedirect && name == QLatin1String("Redirect")) {
                seenRedirect = true;
                element.role = Redirect;
                // Below Autodiscover, Response and Action the stored depth is 3. Closing Redirect
                // leaves three elements open again, and that match ends the capture.
                captures.append({open.size(), &content.redirect});
            } else if (parent == Action && !seenSettings && name == QLatin1String("Settings")) {
                seenSettings = true;
                element.role = Settings;
            } else if (inSettings && name == QLatin1String("Server")) {
                element.role = Server;
                element.server = int(content.servers.size());
                content.servers.emplace_back();
            } else if (parent == Server) {
                AnswerContent::Server &server = content.servers[std::size_t(open.last().server)];
                if (!server.hasType && name == QLatin1String("Type")) {
                    server.hasType = true;
                    captures.append({open.size(), &server.type});
                } else if (!server.hasUrl && name == QLatin1String("Url")) {
                    server.hasUrl = true;
                    captures.append({open.size(), &server.url});
                }
            }
            // Stays on through the elements nested in Settings, so a Server is found below
            // wrappers as well.
            inSettings = inSettings || element.role == Settings;
            open.append(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            // Read before removeLast(), while the closing element is still the last one.
            inSettings = inSettings && open.last().role != Settings;
            open.removeLast();
            while (!captures.isEmpty() && captures.last().first == open.size())
                captures.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Text may arrive in several pieces, and text of nested elements counts too, so it is
            // appended to each capture still open.
            for (const auto &capture : qAsConst(captures))
                capture.second->append(reader.text());
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}
} // namespace

AutoDiscovery::AutoDiscovery(QObject *parent)
    : QObject(parent)
{
    // One timer serves every request: sendRequest starts it anew, resetNetworkReply stops it.
    mTimeout.setSingleShot(true);
    connect(&mTimeout, &QTimer::timeout, this, &AutoDiscovery::onTimeout);
}

AutoDiscovery::~AutoDiscovery() = default;

QString AutoDiscovery::server() const
{
    return mServer;
}

QString AutoDiscovery::uriPath() const
{
    return mUriPath;
}

int AutoDiscovery::port() const
{
    return mPort;
}

bool AutoDiscovery::secureConnection() const
{
    return mSecureConnection;
}

QString AutoDiscovery::userName() const
{
    return mUserName;
}

void AutoDiscovery::setUserName(const QString &userName)
{
    if (userName == mUserName)
        return;
    mUserName = userName;
    emit userNameChanged(mUserName);
}

QString AutoDiscovery::domain() const
{
    return mDomain;
}

void AutoDiscovery::setDomain(const QString &domain)
{
    if (domain == mDomain)
        return;
    mDomain = domain;
    emit domainChanged(mDomain);
}

QString AutoDiscovery::redirectUrl() const
{
    return mRedirectUrl;
}

// Puts back all state of a discovery but leaves mUserName and mDomain, which are set beforehand
// and read by startAutoDiscovery right after.
void AutoDiscovery::reset()
{
    // Made here, not at construction, for the engine's factory to be known.
    if (!mNetworkAccessManager)
        mNetworkAccessManager = PluginNetwork::createManager(this);
    // Drops cached logins and connections, so that a new password is not judged by an earlier try.
    mNetworkAccessManager->clearAccessCache();
    mServer.clear();
    mUriPath.clear();
    mPort = 443;
    mSecureConnection = true;
    mEmailAddress.clear();
    mPrimaryAuthorization.clear();
    mSecondaryAuthorization.clear();
    mCurrentAuthorization.clear();
    mCandidates.clear();
    resetNetworkReply();
    mLastNetworkError = QNetworkReply::NoError;
    mUserDomains.clear();
    mRedirects = 0;
    mTlsFailed = false;
    mRedirectUrl.clear();
    mQuestion = Question::None;
}

void AutoDiscovery::startAutoDiscovery(const QString &email, const QString &password)
{
    reset();
    if (mUserName.isEmpty()) {
        emit autoDiscoveryFailed(AUTODISCOVERY_ERROR_INPUT);
        return;
    }
    const QString login = mDomain.isEmpty() ? mUserName : mDomain + QLatin1Char('\\') + mUserName;
    mPrimaryAuthorization = PluginNetwork::basicAuthorization(login, password);
    mSecondaryAuthorization = PluginNetwork::basicAuthorization(email, password);
    startAutoDiscoveryCommon(email);
}

void AutoDiscovery::startAutoDiscoveryOAuth(const QString &email, const QString &token)
{
    reset();
    if (token.isEmpty()) {
        emit autoDiscoveryFailed(AUTODISCOVERY_ERROR_INPUT);
        return;
    }
    // mSecondaryAuthorization stays empty, which marks a token run from here on: no second login
    // is tried, and succeed() clears user name and domain.
    mPrimaryAuthorization = "Bearer " + token.toUtf8();
    startAutoDiscoveryCommon(email);
}

void AutoDiscovery::startAutoDiscoveryCommon(const QString &email)
{
    mCurrentAuthorization = mPrimaryAuthorization;
    if (!restartFrom(email)) {
        emit autoDiscoveryFailed(AUTODISCOVERY_ERROR_INPUT);
        return;
    }
    // Needed before sendRequest, which would otherwise stop to ask about the very first https
    // candidate.
    mUserDomains.append(domainOf(email));
    sendRequest(mCandidates.first());
}

// Changes nothing when it returns false, so parseResponse can go on with the candidates left after
// an address without a domain.
bool AutoDiscovery::restartFrom(const QString &email)
{
    const QString domain = domainOf(email);
    if (domain.isEmpty())
        return false;
    mEmailAddress = email;
    const QString path = QStringLiteral("/autodiscover/autodiscover.xml");
    // Asked in this order. The last is plain http and is asked only for a redirect it may give: it
    // gets no credentials, and settings from it are ignored.
    mCandidates = {
        QUrl(QStringLiteral("https://") + domain + path),
        QUrl(QStringLiteral("https://autodiscover.") + domain + path),
        QUrl(QStringLiteral("http://autodiscover.") + domain + path),
    };
    return true;
}

// The dot is part of the compared ending: for the domain example.com, mail.example.com matches and
// badexample.com does not.
bool AutoDiscovery::isUserDomain(const QString &host) const
{
    for (const QString &domain : mUserDomains) {
        if (host.compare(domain, Qt::CaseInsensitive) == 0
                || host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The url must already be the head of mCandidates, since the reply handlers and confirm() read it
// from there.
void AutoDiscovery::sendRequest(const QUrl &url)
{
    resetNetworkReply();
    // Covers redirects and new candidates alike. Plain http passes without a question because no
    // credentials go with it.
    if (url.scheme() == kHttps && !isUserDomain(url.host())) {
        // Whoever sent us there, the credentials go nowhere unasked.
        qCWarning(tessarilEas) << Q_FUNC_INFO << "asking before sending credentials to" << url.host();
        mRedirectUrl = url.toString();
        ask(Question::Redirect, AUTODISCOVERY_ERROR_UNTRUSTED_REDIRECT);
        return;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    // Redirects are judged here, one by one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The bare GET keeps both the address and the authorization out of clear text.
    if (url.scheme() != kHttps) {
        mReply = mNetworkAccessManager->get(request);
    } else {
        const QByteArray body = requestBody(mEmailAddress);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, QByteArray::number(body.size()));
        request.setRawHeader("Authorization", mCurrentAuthorization);
        mReply = mNetworkAccessManager->post(request, body);
    }
    if (!mReply) {
        emit autoDiscoveryFailed(AUTODISCOVERY_ERROR_INTERNAL);
        return;
    }
    connect(mReply, &QNetworkReply::finished, this, &AutoDiscovery::onRequestFinished);
    connect(mReply, &QNetworkReply::errorOccurred, this, &AutoDiscovery::onRequestFailed);
    connect(mReply, &QNetworkReply::downloadProgress, this, &AutoDiscovery::onDownloadProgress);
    mTimeout.start(PluginNetwork::scaled(PluginNetwork::RequestTimeout));
}

void AutoDiscovery::resetNetworkReply(bool abort)
{
    // Stopped along with the reply, so a timeout cannot strike the request that follows.
    mTimeout.stop();
    PluginNetwork::dropReply(mReply, this, abort);
}

void AutoDiscovery::onTimeout()
{
    if (!mReply)
        return;
    qCWarning(tessarilEas) << Q_FUNC_INFO << "no answer from" << mCandidates.value(0).host();
    resetNetworkReply(true);
    // The timer is our own, so no error code comes from the reply; sendNextRequest needs one to
    // report a network error at the end.
    mLastNetworkError = QNetworkReply::TimeoutError;
    sendNextRequest();
}

void AutoDiscovery::onDownloadProgress(qint64 received, qint64 total)
{
    // The total is -1 when the length is unknown, and then only the bytes received count. A
    // declared length above the limit ends the request before the whole body has come.
    if (received <= kMaxBody && total <= kMaxBody)
        return;
    qCWarning(tessarilEas) << Q_FUNC_INFO << "answer larger than" << kMaxBody << "bytes, skipped";
    resetNetworkReply(true);
    sendNextRequest();
}

void AutoDiscovery::onRequestFailed(QNetworkReply::NetworkError code)
{
    // An abort raises this code, and whoever aborted has its own next step; going on here as well
    // would skip a candidate.
    if (code == QNetworkReply::OperationCanceledError)
        return;
    mLastNetworkError = code;
    if (code == QNetworkReply::SslHandshakeFailedError) {
        // A web host of the bare domain often shows another name's
        // certificate: the autodiscover host may still be sound.
        qCWarning(tessarilEas) << Q_FUNC_INFO << "TLS handshake failed with" << mCandidates.value(0).host();
        mTlsFailed = true;
    } else if (code == QNetworkReply::AuthenticationRequiredError && !mSecondaryAuthorization.isEmpty()
               && mCandidates.value(0).scheme() == kHttps) {
        // With candidates A and B, a refusal by A makes the list A, A, B: sendNextRequest drops
        // the first A and asks A again with the address as login. A second refusal puts the first
        // login back for B. Where both logins are equal, A is not asked twice.
        if (mCurrentAuthorization != mSecondaryAuthorization) {
            mCurrentAuthorization = mSecondaryAuthorization;
            mCandidates.insert(1, mCandidates.first());
        } else {
            mCurrentAuthorization = mPrimaryAuthorization;
        }
    }
    sendNextRequest();
}

// HTTP redirects and redirects to another address share one count for the whole discovery: the
// tenth is followed, the eleventh not. This ends a loop of servers that point at each other.
bool AutoDiscovery::countRedirect()
{
    if (++mRedirects <= kMaxRedirects)
        return true;
    qCWarning(tessarilEas) << Q_FUNC_INFO << "more than" << kMaxRedirects << "redirects, not followed";
    return false;
}

void AutoDiscovery::onRequestFinished()
{
    QNetworkReply *reply = mReply;
    if (!reply)
        return;
    const QUrl url = mCandidates.first();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        // A relative target such as /new keeps the host of the candidate that was asked.
        const QUrl resolved = url.resolved(target);
        qCDebug(tessarilEas) << Q_FUNC_INFO << url.host() << "redirected to" << resolved.toDisplayString();
        if (!resolved.isValid() || resolved.host().isEmpty()) {
            sendNextRequest();
            return;
        }
        if (resolved.scheme() != kHttps) {
            qCWarning(tessarilEas) << Q_FUNC_INFO << "not following a redirect without TLS";
            sendNextRequest();
            return;
        }
        // Counted only here, so the targets refused above use up none of the ten.
        if (!countRedirect()) {
            sendNextRequest();
            return;
        }
        // Takes the place of the candidate that redirected: if the target fails, the next address
        // in the list follows, not the old one again.
        mCandidates.first() = resolved;
        sendRequest(resolved);
        return;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    qCDebug(tessarilEas) << Q_FUNC_INFO << "http status:" << status.toInt();
    if (!status.isValid()) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "invalid http status attribute";
        sendNextRequest();
        return;
    }
    // Over plain http only a redirect is of use, since nothing vouches for who sent the answer.
    if (status.toInt() != 200 || url.scheme() != kHttps) {
        if (status.toInt() == 200)
            qCWarning(tessarilEas) << Q_FUNC_INFO << "settings over plain http ignored";
        sendNextRequest();
        return;
    }
    const Answer answer = parseResponse(reply->readAll());
    // Redirected goes the same way as Unusable: parseResponse has refilled the list so that
    // dropping its head leads to the first new candidate.
    if (answer != Answer::Settings) {
        sendNextRequest();
        return;
    }
    if (!mSecureConnection) {
        // The password would cross the network in clear at every sync.
        qCWarning(tessarilEas) << Q_FUNC_INFO << "the server found speaks plain http:" << mServer;
        // Server, port and path are already stored, so after confirm() they only need to be
        // announced.
        ask(Question::InsecureServer, AUTODISCOVERY_ERROR_INSECURE_SERVER);
        return;
    }
    succeed();
}

void AutoDiscovery::succeed()
{
    // Leaves the user name and domain matching the login in use: both empty for a token,
    // mEmailAddress without a domain for the second login, and untouched when the first one
    // worked.
    if (mSecondaryAuthorization.isEmpty()) {
        setUserName(QString());
        setDomain(QString());
    } else if (mCurrentAuthorization == mSecondaryAuthorization) {
        setUserName(mEmailAddress);
        setDomain(QString());
    }
    resetNetworkReply();
    emit autoDiscoveryDone();
}

AutoDiscovery::Answer AutoDiscovery::parseResponse(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    AnswerContent content;
    if (!readAnswer(reader, content)) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "Autodiscover response parsing error at line" << reader.lineNumber()
                               << ", column" << reader.columnNumber() << ":" << reader.errorString();
        return Answer::Unusable;
    }
    if (content.root != QLatin1String("Autodiscover")) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "Not an autodiscover response";
        return Answer::Unusable;
    }
    // A redirect goes before any Server in the same answer.
    const QString redirect = content.redirect.trimmed();
    if (!redirect.isEmpty()) {
        // The answer names another address of the user: its domain's
        // candidates come next, in place of the ones left.
        qCDebug(tessarilEas) << Q_FUNC_INFO << "Autodiscover redirect to" << redirect;
        // Kept because restartFrom replaces the list. Put back in front of the three new
        // candidates, it is what sendNextRequest drops.
        const QString head = mCandidates.first().toString();
        // The count is tested first: past the limit the list stays as it was, and its remaining
        // candidates are still asked.
        if (!countRedirect() || !restartFrom(redirect)) {
            qCWarning(tessarilEas) << Q_FUNC_INFO << "Autodiscover redirect not followed";
            return Answer::Unusable;
        }
        mCandidates.prepend(QUrl(head));
        return Answer::Redirected;
    }

    QUrl url;
    // The first MobileSync entry decides, even if its Url turns out unusable; later ones are not
    // tried.
    for (const AnswerContent::Server &server : content.servers) {
        if (server.type == QLatin1String("MobileSync")) {
            url = QUrl(server.url, QUrl::TolerantMode);
            break;
        }
    }
    if (!url.isValid() || url.isEmpty()) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "Can't find server url";
        return Answer::Unusable;
    }
    qCDebug(tessarilEas) << Q_FUNC_INFO << "Discovered server URL" << url;
    mSecureConnection = url.scheme() == kHttps;
    mServer = url.host(QUrl::FullyDecoded);
    // The default, 443 or 80 by scheme, applies only when the url names no port.
    mPort = url.port(mSecureConnection ? 443 : 80);
    mUriPath = url.path(QUrl::FullyDecoded);
    return Answer::Settings;
}

void AutoDiscovery::sendNextRequest()
{
    resetNetworkReply();
    // The head is the candidate just done with, so a single entry means none is left.
    if (mCandidates.size() > 1) {
        mCandidates.removeFirst();
        sendRequest(mCandidates.first());
        return;
    }
    mCandidates.clear();
    // Stands when the last network error fits neither test below. That error is not cleared
    // between candidates, so one from an early candidate can still decide after a later one
    // answered without usable settings.
    int error = AUTODISCOVERY_ERROR_NOT_SUPPORTED;
    if (PluginNetwork::isNetworkLevelError(mLastNetworkError))
        error = AUTODISCOVERY_ERROR_NETWORK;
    else if (mLastNetworkError >= QNetworkReply::ContentAccessDenied
             && mLastNetworkError <= QNetworkReply::AuthenticationRequiredError)
        error = AUTODISCOVERY_ERROR_INPUT;
    // A refused login says more than a certificate; a certificate more than
    // a missing host.
    if (mTlsFailed && error != AUTODISCOVERY_ERROR_INPUT)
        error = AUTODISCOVERY_ERROR_SLL_HANDSHAKE;
    fail(error);
}

void AutoDiscovery::fail(int error)
{
    resetNetworkReply();
    mCandidates.clear();
    emit autoDiscoveryFailed(error);
}

// An end that keeps what confirm() needs to go on.
void AutoDiscovery::ask(Question question, int error)
{
    resetNetworkReply();
    // Set before the signal, so a handler may call confirm() from within it.
    mQuestion = question;
    emit autoDiscoveryFailed(error);
}

void AutoDiscovery::confirm()
{
    const Question question = mQuestion;
    // Cleared before acting: a second confirm() does nothing, and sendRequest is free to set a new
    // question.
    mQuestion = Question::None;
    switch (question) {
    case Question::None:
        return;
    case Question::Redirect:
        // sendRequest now lets this host pass, and hosts below it too, until the next reset().
        mUserDomains.append(mCandidates.first().host());
        mRedirectUrl.clear();
        sendRequest(mCandidates.first());
        return;
    case Question::InsecureServer:
        succeed();
        return;
    }
}

void AutoDiscovery::cancelAutoDiscovery()
{
    // Leaves confirm() nothing to act on. While a question waits, no request is in flight and no
    // signal follows, as ask() has already reported that end.
    mCandidates.clear();
    mQuestion = Question::None;
    if (!mReply)
        return;
    resetNetworkReply(true);
    emit autoDiscoveryFailed(AUTODISCOVERY_ERROR_CANCELED);
}

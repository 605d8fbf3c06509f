/*
 * Tests a login against an ActiveSync server by sending one OPTIONS request and looking for the
 * protocol versions header in the reply. The public check methods turn their input into an
 * Authorization header, and checkCredentialsCommon builds the TLS settings and the URL and sends
 * the request. From there the outcome comes through the reply's signals, the timer or cancelCheck,
 * and is reported as checkCredentialsDone or as checkCredentialsFailed with a code. One request is
 * tracked at a time in mReply, and a new check drops the previous one first. The accepted
 * certificate fingerprint outlives a single check, so later checks are compared with it.
 */
#include "checkcredentials.h"

#include "exchangeactivesyncutils.h"
#include "pluginnetwork.h"
#include "tessarileaslogging.h"

#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>

CheckCredentials::CheckCredentials(QObject *parent)
    : QObject(parent)
{
    mTimeout.setSingleShot(true);
    connect(&mTimeout, &QTimer::timeout, this, &CheckCredentials::onTimeout);
}

CheckCredentials::~CheckCredentials() = default;

QString CheckCredentials::acceptedCertificate() const
{
    return mAcceptedCertificate;
}

void CheckCredentials::setAcceptedCertificate(const QString &fingerprint)
{
    if (fingerprint == mAcceptedCertificate)
        return;
    mAcceptedCertificate = fingerprint;
    emit acceptedCertificateChanged();
}

void CheckCredentials::checkCredentials(const QString &user, const QString &password, const QString &host,
                                        int port, bool isSecure, const QString &domain, bool ignoreSSLErrors,
                                        const QString &sslCertificatePath, const QString &sslCertificatePassword)
{
    if (user.isEmpty() || password.isEmpty()) {
        emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_INPUT);
        return;
    }
    // The domain goes in front of the user name with a backslash: domain "corp" and user "anna"
    // give "corp\anna", while an empty domain leaves "anna".
    const QString login = domain.isEmpty() ? user : domain + QLatin1Char('\\') + user;
    checkCredentialsCommon(PluginNetwork::basicAuthorization(login, password), host, port, isSecure,
                           ignoreSSLErrors, sslCertificatePath, sslCertificatePassword);
}

void CheckCredentials::checkOAuthCredentials(const QString &token, const QString &host, int port, bool isSecure,
                                             bool ignoreSSLErrors, const QString &sslCertificatePath,
                                             const QString &sslCertificatePassword)
{
    if (token.isEmpty()) {
        emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_INPUT);
        return;
    }
    checkCredentialsCommon("Bearer " + token.toUtf8(), host, port, isSecure, ignoreSSLErrors, sslCertificatePath,
                           sslCertificatePassword);
}

void CheckCredentials::checkCredentialsCommon(const QByteArray &authorization, const QString &host, int port,
                                              bool isSecure, bool ignoreSSLErrors,
                                              const QString &sslCertificatePath,
                                              const QString &sslCertificatePassword)
{
    if (host.isEmpty()) {
        emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_INPUT);
        return;
    }
    mIgnoreSslErrors = ignoreSSLErrors;
    resetNetworkReply();
    // A manager keeps connections and login data between requests. With a new one for each check,
    // the result depends on the values given now and not on an earlier attempt. The old reply is
    // dropped first, since replies are children of their manager.
    delete mNetworkAccessManager;
    mNetworkAccessManager = PluginNetwork::createManager(this);

    // Verified even when errors are to be ignored: only a verification
    // reports the certificate, for it to be compared.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!sslCertificatePath.isEmpty()) {
        QSslCertificate certificate;
        QSslKey key;
        if (!getSslCredentials(sslCertificatePath, sslCertificatePassword, &certificate, &key)) {
            qCritical() << Q_FUNC_INFO << "Problem loading certificate/key";
            emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_INPUT);
            return;
        }
        // An import can succeed and still leave nothing usable, so both parts are checked before
        // they go into the TLS settings.
        if (certificate.isNull() || key.isNull()) {
            qCritical() << Q_FUNC_INFO << "Can't initialise certificate/private key";
            emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_INPUT);
            return;
        }
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
    }

    QUrl url;
    const QString scheme = isSecure ? QStringLiteral("https") : QStringLiteral("http");
    url.setScheme(scheme);
    url.setHost(host);
    if (port > 0 && port != (isSecure ? 443 : 80))
        url.setPort(port);
    url.setPath(QStringLiteral("/Microsoft-Server-ActiveSync"));

    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setRawHeader("Authorization", authorization);
    request.setRawHeader("User-Agent", "Vorka-AS");
    request.setRawHeader("Connection", "Close");
    // OPTIONS has no method of its own in QNetworkAccessManager, hence the custom request.
    mReply = mNetworkAccessManager->sendCustomRequest(request, "OPTIONS");
    if (!mReply) {
        emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_INTERNAL);
        return;
    }
    // The slot has to run directly within this signal, because ignoreSslErrors works only if
    // called before the handshake goes on.
    connect(mReply, &QNetworkReply::sslErrors, this, &CheckCredentials::onIgnoreSSLErrors);
    connect(mReply, &QNetworkReply::finished, this, &CheckCredentials::onRequestFinished);
    connect(mReply, &QNetworkReply::errorOccurred, this, &CheckCredentials::onRequestFailed);
    mTimeout.start(PluginNetwork::scaled(PluginNetwork::RequestTimeout));
}

bool CheckCredentials::getSslCredentials(const QString &path, const QString &password,
                                         QSslCertificate *certificate, QSslKey *key)
{
    if (path.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "Empty certificate path!";
        return false;
    }
    QFile file(path);
    if (!file.exists()) {
        qWarning() << Q_FUNC_INFO << "Certificate file not found";
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << Q_FUNC_INFO << "Can't open certificate file";
        return false;
    }
    // Fills key and certificate only on success. The phrase is encoded as UTF-8, the same as in
    // CertificateHelper, so a phrase accepted there opens the file here too.
    return QSslCertificate::importPkcs12(&file, key, certificate, nullptr, password.toUtf8());
}

void CheckCredentials::onIgnoreSSLErrors(const QList<QSslError> &errors)
{
    // Returning without ignoring the errors lets Qt end the handshake, and onRequestFailed then
    // reports the handshake error.
    if (!mIgnoreSslErrors || !mReply)
        return;
    if (!acceptShownCertificate()) {
        qCWarning(tessarilEas) << Q_FUNC_INFO << "the server shows another certificate than the one accepted";
        return;
    }
    qCDebug(tessarilEas) << Q_FUNC_INFO << "Accepting untrusted certificates by user choice.";
    // Ignores just the errors reported here, not TLS errors in general.
    mReply->ignoreSslErrors(errors);
}

bool CheckCredentials::acceptShownCertificate()
{
    // Null when the server has shown no certificate, as on plain http; then there is nothing to
    // accept.
    const QSslCertificate shown = mReply->sslConfiguration().peerCertificate();
    if (shown.isNull())
        return false;
    const QString fingerprint = ExchangeActiveSync::certificateFingerprint(shown.toDer());
    // With no fingerprint set yet, the certificate shown becomes the accepted one and the
    // comparison below succeeds. From then on a different certificate gives false until another
    // fingerprint is set.
    if (mAcceptedCertificate.isEmpty())
        setAcceptedCertificate(fingerprint);
    // Spaces around the accepted value and letter case do not count, so " AB12 " matches "ab12".
    return fingerprint.compare(mAcceptedCertificate.trimmed(), Qt::CaseInsensitive) == 0;
}

void CheckCredentials::onRequestFinished()
{
    if (!mReply)
        return;
    // A certificate without errors is the one accepted too: the daemon then
    // takes no other, should one with errors show up later.
    if (mIgnoreSslErrors && mAcceptedCertificate.isEmpty())
        acceptShownCertificate();
    if (mReply->error() == QNetworkReply::NoError) {
        // Read before the reply is dropped in the next line. A successful answer without this
        // header does not come from an ActiveSync endpoint and is reported as a protocol error.
        const bool versions = mReply->hasRawHeader("MS-ASProtocolVersions");
        resetNetworkReply();
        if (versions) {
            emit checkCredentialsDone();
        } else {
            qCritical() << Q_FUNC_INFO << "Server returned an invalid protocol response!";
            emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_PROTOCOL);
        }
        return;
    }
    // Emits nothing, because onRequestFailed is connected to errorOccurred and reports the
    // failure; a signal here would announce it twice.
    resetNetworkReply();
}

void CheckCredentials::onRequestFailed(QNetworkReply::NetworkError code)
{
    qWarning() << Q_FUNC_INFO << "NetworkError == "
               << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    resetNetworkReply();
    // The fallback for whatever the tests below do not match. Handshake and login failures are
    // tested before the network group so that they keep their own codes.
    int error = CHECKCREDENTIALS_ERROR_PROTOCOL;
    if (code == QNetworkReply::SslHandshakeFailedError) {
        error = CHECKCREDENTIALS_ERROR_SLL_HANDSHAKE;
    } else if (code == QNetworkReply::AuthenticationRequiredError) {
        qWarning() << Q_FUNC_INFO << "looks like AuthenticationRequiredError happened";
        error = CHECKCREDENTIALS_ERROR_AUTH;
    } else if (PluginNetwork::isNetworkLevelError(code)) {
        error = CHECKCREDENTIALS_ERROR_NETWORK;
    }
    emit checkCredentialsFailed(error);
}

void CheckCredentials::onTimeout()
{
    if (!mReply)
        return;
    // Ends the connection first, then reports the timeout through onRequestFailed, so that the
    // choice of error code stays in one place.
    resetNetworkReply(true);
    onRequestFailed(QNetworkReply::TimeoutError);
}

void CheckCredentials::cancelCheck()
{
    // With no check running, cancelling is silent and no failure signal is sent.
    if (!mReply)
        return;
    resetNetworkReply(true);
    emit checkCredentialsFailed(CHECKCREDENTIALS_ERROR_CANCELED);
}

void CheckCredentials::resetNetworkReply(bool abort)
{
    // The timer belongs to the request being dropped; left running, it could end the next check
    // too early.
    mTimeout.stop();
    PluginNetwork::dropReply(mReply, this, abort);
}

#include "optionscommand.h"

#include "connectionaccountconfiguration.h"
#include "debugtools.h"
#include "deviceinformation.h"
#include "easaccount.h"
#include "protocolutils.h"

#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>

OptionsCommand::OptionsCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
    mTimeoutTimer.setSingleShot(true);
    mTimeoutTimer.setInterval(ProtocolUtils::CommandsOptionsTimeout);
    connect(&mTimeoutTimer, &QTimer::timeout, this, &OptionsCommand::onTimeoutTimer);
    // However a run ends (a stop included), its time-out goes with it.
    connect(this, &BaseProtocolCommand::finished, &mTimeoutTimer, &QTimer::stop);
}

QString OptionsCommand::versions() const
{
    return mVersions;
}

QStringList OptionsCommand::supportedCommands() const
{
    return mSupportedCommands;
}

void OptionsCommand::setTimeoutInterval(int milliseconds)
{
    mTimeoutTimer.setInterval(milliseconds);
}

void OptionsCommand::start()
{
    if (!begin()) {
        qCCritical(eas) << "Cannot begin";
        return;
    }
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        endUnsent();
        return;
    }
    const QSharedPointer<ConnectionAccountConfiguration> configuration = easAccount->connectionConfiguration();
    if (!configuration) {
        qCCritical(eas) << "No connection config";
        endUnsent();
        return;
    }

    QUrl url;
    url.setScheme(configuration->scheme());
    url.setHost(configuration->serverAddress(), QUrl::DecodedMode);
    url.setPort(configuration->portNumber());
    url.setPath(configuration->serverPath(), QUrl::DecodedMode);
    qCDebug(easNetwork) << "AS OPTIONS URL: " << url.toString();

    QNetworkRequest request;
    const QString certificatePath = configuration->userCertificatePath();
    if (!certificatePath.isEmpty()) {
        QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
        sslConfiguration.setPeerVerifyMode(configuration->acceptAllCertificates() ? QSslSocket::VerifyNone
                                                                                : QSslSocket::VerifyPeer);
        QSslCertificate certificate;
        QSslKey key;
        if (!getSslCredentials(certificatePath, easAccount->sslCertificatePassword(), &certificate, &key)) {
            qCCritical(easNetwork) << "Problem loading certificate/key";
            endUnsent();
            return;
        }
        sslConfiguration.setLocalCertificate(certificate);
        sslConfiguration.setPrivateKey(key);
        request.setSslConfiguration(sslConfiguration);
    }

    request.setUrl(url);
    request.setRawHeader(ProtocolUtils::HeaderConnection, ProtocolUtils::KeepAlive);
    request.setRawHeader(ProtocolUtils::HeaderHostName, url.host().toUtf8());
    setAuthorization(request, easAccount);
    request.setHeader(QNetworkRequest::UserAgentHeader, DeviceInformation::userAgent());

    if (!sendCustomRequest(request, ProtocolUtils::CommandOptionsVerb, QByteArray())) {
        qCCritical(easNetwork) << "Sending custom request failed";
        endUnsent();
        return;
    }
    mTimeoutTimer.start();
}

void OptionsCommand::handleFinished(QNetworkReply *reply)
{
    mTimeoutTimer.stop();
    mVersions.clear();
    if (!account()) {
        qCCritical(eas) << "No account";
        endUnsent();
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError) {
        qCCritical(eas) << "Network error: " << networkErrorName(error);
        mStatus = NetworkErrorBase + error;
    } else {
        qCDebug(easNetwork) << "Headers: " << reply->rawHeaderPairs();
        mVersions = QString::fromUtf8(reply->rawHeader(ProtocolUtils::HeaderAsProtocolVersions));
        const QByteArray commands = reply->rawHeader(ProtocolUtils::HeaderAsProtocolCommands);
        if (!commands.isEmpty())
            mSupportedCommands = QString::fromUtf8(commands).split(QLatin1Char(','));
    }
    end(error == QNetworkReply::NoError);
}

void OptionsCommand::handleError(QNetworkReply::NetworkError networkError)
{
    qCWarning(eas) << "Network error: " << networkErrorName(networkError);
    mTimeoutTimer.stop();
    mVersions.clear();
    if (networkError != QNetworkReply::NoError)
        mStatus = NetworkErrorBase + networkError;
    end(false);
}

void OptionsCommand::onTimeoutTimer()
{
    qCWarning(eas) << "Network error: timeout";
    mTimeoutTimer.stop();
    mVersions.clear();
    mStatus = NetworkErrorBase + QNetworkReply::TimeoutError;
    end(false);
}

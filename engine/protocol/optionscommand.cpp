#include "optionscommand.h"

#include "debugtools.h"
#include "protocolutils.h"

#include <QNetworkRequest>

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
    QNetworkRequest request;
    if (!beginRequest(request, QString(), RequestForm::Discovery))
        return;
    // Whatever ends this run, no versions of an earlier one are left.
    mVersions.clear();
    if (!sendCustomRequest(request, ProtocolUtils::CommandOptionsVerb, QByteArray())) {
        qCCritical(easNetwork) << "Sending custom request failed";
        endUnsent();
        return;
    }
    mTimeoutTimer.start();
}

void OptionsCommand::handleFinished(QNetworkReply *reply)
{
    if (!replyArrived(reply, "Received OPTIONS reply:"))
        return;
    mVersions = QString::fromUtf8(reply->rawHeader(ProtocolUtils::HeaderAsProtocolVersions));
    const QByteArray commands = reply->rawHeader(ProtocolUtils::HeaderAsProtocolCommands);
    if (!commands.isEmpty())
        mSupportedCommands = QString::fromUtf8(commands).split(QLatin1Char(','));
    end(true);
}

void OptionsCommand::onTimeoutTimer()
{
    qCWarning(eas) << "Network error: timeout";
    mStatus = NetworkErrorBase + QNetworkReply::TimeoutError;
    end(false);
}

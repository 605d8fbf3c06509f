/*
 * Sends an OPTIONS request without a body and takes the server's versions and commands from two
 * reply headers. start() clears the versions before it sends, and handleFinished() fills them once
 * a reply has arrived.
 */
#include "optionscommand.h"

#include "debugtools.h"
#include "protocolutils.h"

#include <QNetworkRequest>

OptionsCommand::OptionsCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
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
    setExchangeTimeoutOverride(milliseconds);
}

int OptionsCommand::exchangeTimeout() const
{
    return ProtocolUtils::CommandsOptionsTimeout;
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
}

void OptionsCommand::handleFinished(QNetworkReply *reply)
{
    if (!replyArrived(reply, "Received OPTIONS reply:"))
        return;
    mVersions = QString::fromUtf8(reply->rawHeader(ProtocolUtils::HeaderAsProtocolVersions));
    const QByteArray commands = reply->rawHeader(ProtocolUtils::HeaderAsProtocolCommands);
    // A reply without this header keeps the earlier list, unlike the versions; splitting an empty
    // value would give a list of one empty string. Entries are cut at the commas and not trimmed.
    if (!commands.isEmpty())
        mSupportedCommands = QString::fromUtf8(commands).split(QLatin1Char(','));
    end(true);
}

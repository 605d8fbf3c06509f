#include "foldersynccustomcommand.h"

#include "debugtools.h"
#include "foldersynccommand.h"
#include "protocolutils.h"

#include <QNetworkRequest>

FolderSyncCustomCommand::FolderSyncCustomCommand(quint64 accountId, EasAccount::ProtocolVersion version,
                                                 QObject *parent)
    : BaseProtocolCommand(accountId, parent)
    , mProtocolVersion(version)
{
}

QString FolderSyncCustomCommand::versions() const
{
    return mVersions;
}

QStringList FolderSyncCustomCommand::supportedCommands() const
{
    return mSupportedCommands;
}

void FolderSyncCustomCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandFolderSync)))
        return;
    // The version probed, not the account's.
    request.setRawHeader(ProtocolUtils::HeaderAsProtocolVersion, EasAccount::encodedProtocolVersion(mProtocolVersion));

    const QByteArray body = FolderSyncCommand::encodeBody(QLatin1String(ProtocolUtils::InitialSyncKey));
    traceRequest(37, "Sending folder sync command with 0 key via POST:", body);

    if (!post(request, body))
        endUnsent();
}

void FolderSyncCustomCommand::handleFinished(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    traceReply("Received folder sync command for 0 key reply:", reply, nullptr);
    if (error != QNetworkReply::NoError) {
        qCCritical(eas) << "Network error: " << networkErrorName(error);
        mStatus = NetworkErrorBase + error;
    } else {
        const QByteArray commands = reply->rawHeader(ProtocolUtils::HeaderAsProtocolCommands);
        if (!commands.isEmpty())
            mSupportedCommands = QString::fromUtf8(commands).split(QLatin1Char(','));
        mVersions = QString::fromUtf8(reply->rawHeader(ProtocolUtils::HeaderAsProtocolVersions));
    }
    end(error == QNetworkReply::NoError);
}

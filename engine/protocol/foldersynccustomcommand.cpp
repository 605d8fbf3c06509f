#include "foldersynccustomcommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "protocolutils.h"
#include "wbxmlencoder.h"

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
    if (!begin()) {
        qCCritical(eas) << "Cannot begin";
        return;
    }
    QNetworkRequest request;
    if (!configureNetworkRequest(request, QLatin1String(ProtocolUtils::CommandFolderSync))) {
        qCCritical(eas) << "failed to setup network request";
        mStatus = NotSentStatus;
        end(false);
        return;
    }
    // The version probed, not the account's.
    request.setRawHeader(ProtocolUtils::HeaderAsProtocolVersion, EasAccount::encodedProtocolVersion(mProtocolVersion));

    WbxmlEncoder encoder;
    encoder.appendElement(EasTag::FolderHierarchyPage, EasTag::token(EasTag::FolderHierarchyFolderSync), true);
    encoder.appendTextElement(EasTag::FolderHierarchyPage, EasTag::token(EasTag::FolderHierarchySyncKey),
                              QLatin1String(ProtocolUtils::InitialSyncKey));
    const QByteArray body = encoder.encoded();
    traceRequest(37, "Sending folder sync command with 0 key via POST:", body);

    if (!post(request, body)) {
        mStatus = NotSentStatus;
        end(false);
    }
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

/*
 * Finds out what a server supports by sending a FolderSync under a given protocol version and
 * reading the reply's headers. The request body is the one FolderSyncCommand builds, with the
 * initial key, so no stored sync key is needed or changed.
 */
#include "foldersynccustomcommand.h"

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

    postBody(request, FolderSyncCommand::encodeBody(QLatin1String(ProtocolUtils::InitialSyncKey)),
             "Sending folder sync command with 0 key via POST:");
}

void FolderSyncCustomCommand::handleFinished(QNetworkReply *reply)
{
    // Only the headers count; the body is not read.
    if (!replyArrived(reply, "Received folder sync command for 0 key reply:"))
        return;
    const QByteArray commands = reply->rawHeader(ProtocolUtils::HeaderAsProtocolCommands);
    // Splitting an empty string would give a list with one empty entry, so without the header the
    // list stays as it was. "Sync,Ping" gives two entries.
    if (!commands.isEmpty())
        mSupportedCommands = QString::fromUtf8(commands).split(QLatin1Char(','));
    mVersions = QString::fromUtf8(reply->rawHeader(ProtocolUtils::HeaderAsProtocolVersions));
    // The run succeeds even when the headers are absent; versions() is then empty, which a caller
    // has to check.
    end(true);
}

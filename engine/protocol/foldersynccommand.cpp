#include "foldersynccommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "foldersyncresponseparser.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

namespace {
QStringList folderNames(const QList<EasFolderItem> &folders)
{
    QStringList names;
    for (const EasFolderItem &folder : folders)
        names.append(folder.serverId() + QLatin1Char(' ') + folder.displayName());
    return names;
}
} // namespace

FolderSyncCommand::FolderSyncCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
}

void FolderSyncCommand::setSyncKey(const QString &syncKey)
{
    mSyncKey = syncKey;
}

QString FolderSyncCommand::syncKey() const
{
    return mSyncKey;
}

QList<EasFolderItem> FolderSyncCommand::addedItems() const
{
    return mAddedItems;
}

QList<EasFolderItem> FolderSyncCommand::updatedItems() const
{
    return mUpdatedItems;
}

QStringList FolderSyncCommand::deletedItems() const
{
    return mDeletedItems;
}

void FolderSyncCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandFolderSync)))
        return;
    if (mSyncKey.isEmpty()) {
        qCCritical(eas) << "No sync key";
        endUnsent();
        return;
    }
    postBody(request, encodeBody(mSyncKey), "Sending folder sync command via POST:");
}

QByteArray FolderSyncCommand::encodeBody(const QString &syncKey)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::FolderHierarchyFolderSync);
    writer.text(EasTag::FolderHierarchySyncKey, syncKey);
    return encoder.encoded();
}

void FolderSyncCommand::handleFinished(QNetworkReply *reply)
{
    FolderSyncResponseParser parser;
    if (!parseReply(reply, "Received folder sync command reply:", parser))
        return;

    mStatus = parser.status();
    // An empty key would block every later FolderSync of the account: the
    // key sent stays the valid one.
    if (!parser.syncKey().isEmpty())
        mSyncKey = parser.syncKey();
    mAddedItems = parser.addedItems();
    mUpdatedItems = parser.updatedItems();
    mDeletedItems = parser.deletedItems();
    qCInfo(eas) << "Status:" << mStatus << "SyncKey:" << mSyncKey << "added:" << folderNames(mAddedItems)
                << "updated:" << folderNames(mUpdatedItems) << "deleted:" << mDeletedItems;
    end(true);
}

bool FolderSyncCommand::sendsOnce() const
{
    return !mSyncKey.isEmpty() && mSyncKey != QLatin1String(ProtocolUtils::InitialSyncKey);
}

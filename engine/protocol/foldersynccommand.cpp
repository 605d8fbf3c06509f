#include "foldersynccommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "foldersyncresponseparser.h"
#include "protocolutils.h"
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

    const QByteArray body = encodeBody(mSyncKey);
    if (body.isEmpty()) {
        qCCritical(eas) << "No folder sync request body";
        endUnsent();
        return;
    }
    traceRequest(37, "Sending folder sync command via POST:", body);
    if (!post(request, body))
        endUnsent();
}

QByteArray FolderSyncCommand::encodeBody(const QString &syncKey)
{
    WbxmlEncoder encoder;
    encoder.appendElement(EasTag::FolderHierarchyPage, EasTag::token(EasTag::FolderHierarchyFolderSync), true);
    encoder.appendTextElement(EasTag::FolderHierarchyPage, EasTag::token(EasTag::FolderHierarchySyncKey), syncKey);
    return encoder.encoded();
}

void FolderSyncCommand::handleFinished(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray body = reply->readAll();
    traceReply("Received folder sync command reply:", reply, &body);
    if (error != QNetworkReply::NoError) {
        mStatus = NetworkErrorBase + error;
        end(false);
        return;
    }

    FolderSyncResponseParser parser;
    parser.parse(body);
    if (!parser.ready()) {
        qCInfo(eas) << "Failed to parse folder sync command response!";
        endUnsent();
        return;
    }

    qCInfo(eas) << "Successfully parsed folder sync command response!";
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

#include "foldersynccommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "foldersyncresponseparser.h"
#include "protocolutils.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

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
    if (!begin()) {
        qCCritical(eas) << "Cannot begin";
        return;
    }
    if (mSyncKey.isEmpty()) {
        qCCritical(eas) << "No sync key";
        mStatus = NotSentStatus;
        end(false);
        return;
    }
    QNetworkRequest request;
    if (!configureNetworkRequest(request, QLatin1String(ProtocolUtils::CommandFolderSync))) {
        qCCritical(eas) << "failed to setup network request";
        mStatus = NotSentStatus;
        end(false);
        return;
    }

    WbxmlEncoder encoder;
    encoder.appendElement(EasTag::FolderHierarchyPage, EasTag::token(EasTag::FolderHierarchyFolderSync), true);
    encoder.appendTextElement(EasTag::FolderHierarchyPage, EasTag::token(EasTag::FolderHierarchySyncKey), mSyncKey);
    const QByteArray body = encoder.encoded();
    traceRequest(37, "Sending folder sync command via POST:", body);

    if (!post(request, body)) {
        mStatus = NotSentStatus;
        end(false);
    }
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
        mStatus = NotSentStatus;
        end(false);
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
    qCInfo(eas) << "Status:" << mStatus << "SyncKey:" << mSyncKey << "added:" << mAddedItems.size()
                << "updated:" << mUpdatedItems.size() << "deleted:" << mDeletedItems;
    end(true);
}

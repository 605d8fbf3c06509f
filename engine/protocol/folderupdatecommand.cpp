/*
 * Changes a folder's name and parent in one request on top of the shared change steps. The reply
 * holds just a status and a new sync key, so the inherited handleFinished() reads it.
 */
#include "folderupdatecommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

FolderUpdateCommand::FolderUpdateCommand(quint64 accountId, const QString &serverId, const QString &parentId,
                                         const QString &displayName, QObject *parent)
    : FolderChangeCommand(accountId, "update", parent)
    , mServerId(serverId)
    , mParentId(parentId)
    , mDisplayName(displayName)
{
}

FolderUpdateCommand::~FolderUpdateCommand() = default;

// Parent and name both go out every time: a plain rename has to pass the folder's present parent,
// and a plain move its present name.
QByteArray FolderUpdateCommand::encodeBody(const QString &syncKey, const QString &serverId, const QString &parentId,
                                           const QString &displayName)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::FolderHierarchyFolderUpdate);
    writer.text(EasTag::FolderHierarchySyncKey, syncKey);
    writer.text(EasTag::FolderHierarchyServerId, serverId);
    writer.text(EasTag::FolderHierarchyParentId, parentId);
    writer.text(EasTag::FolderHierarchyDisplayName, displayName);
    return encoder.encoded();
}

void FolderUpdateCommand::start()
{
    QNetworkRequest request;
    if (!beginChange(request, QLatin1String(ProtocolUtils::CommandFolderUpdate)))
        return;
    // The short circuit matters: a failed check has already ended the run, so with both ids empty
    // the second check must not end it again.
    if (!checkInput(mServerId, "Invalid folder id") || !checkInput(mParentId, "Invalid parent folder id"))
        return;
    postChange(request, encodeBody(syncKey(), mServerId, mParentId, mDisplayName));
}

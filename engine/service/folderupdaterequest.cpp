#include "folderupdaterequest.h"

#include "debugtools.h"
#include "eastags.h"
#include "folderupdatecommand.h"
#include "protocolutils.h"

FolderUpdateRequest::FolderUpdateRequest(quint64 accountId, const QString &folderId, const QString &parentFolderId,
                                         const QString &name, quint64 requestId, QObject *parent)
    : FolderChangeRequest(accountId, requestId, "update", "changed", parent)
    , mLocalId(folderId)
    , mParentLocalId(parentFolderId)
    , mDisplayName(name)
{
}

QString FolderUpdateRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandFolderUpdate);
}

EasFolderItem::FolderType FolderUpdateRequest::folderType() const
{
    return mFolder.type();
}

FolderChangeCommand *FolderUpdateRequest::makeCommand()
{
    if (!checkName(mDisplayName) || !lookUpFolder(mLocalId, mFolder)
        || !lookUpParent(mParentLocalId, mParentServerId))
        return nullptr;
    return new FolderUpdateCommand(accountId(), mFolder.serverId(), mParentServerId, mDisplayName, this);
}

const QVector<FolderChangeRequest::StatusOutcome> &FolderUpdateRequest::statusOutcomes() const
{
    static const QVector<StatusOutcome> outcomes{
        {2, RequestStatusInvalidRequest, "Folder with this name already exists on a server, need to request a new name:"},
        {3, RequestStatusInvalidRequest, "Folder id is a special folder:"},
        {4, RequestStatusInvalidRequest, "Folder does not exist:"},
        {5, RequestStatusInvalidRequest, "Parent folder does not exist:"},
        {10, RequestStatusFailed, "Sent a bad request. Tried to update a default folder?"},
    };
    return outcomes;
}

QString FolderUpdateRequest::describe() const
{
    return QStringLiteral("%1 (%2) as \"%3\" below %4 (%5)")
            .arg(mLocalId, mFolder.serverId(), mDisplayName, mParentLocalId, mParentServerId);
}

bool FolderUpdateRequest::localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                                       QList<EasFolderItem> &updated, QStringList &deleted)
{
    Q_UNUSED(command);
    Q_UNUSED(added);
    Q_UNUSED(deleted);
    // Both are sent every time, so both are recorded every time.
    EasFolderItem folder = mFolder;
    folder.setDisplayName(mDisplayName);
    folder.appendChangedField(EasTag::FolderHierarchyDisplayName);
    folder.setServerParentId(mParentServerId);
    folder.appendChangedField(EasTag::FolderHierarchyParentId);
    if (mParentLocalId != QLatin1String("0"))
        folder.setLocalParentId(mParentLocalId);
    updated.append(folder);
    return true;
}

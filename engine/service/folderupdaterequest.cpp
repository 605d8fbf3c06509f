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

bool FolderUpdateRequest::mapStatus(int status, int &requestStatus) const
{
    requestStatus = RequestStatusInvalidRequest;
    switch (status) {
    case 2:
        qCWarning(eas) << "Folder with a name" << mDisplayName << "already exists on a server, need to request a new name";
        return true;
    case 3:
        qCCritical(eas) << "Folder id is a special folder.";
        return true;
    case 4:
        qCCritical(eas) << "Folder does not exist:" << mLocalId << mFolder.serverId();
        return true;
    case 5:
        qCCritical(eas) << "Parent folder does not exist:" << mParentLocalId << mParentServerId;
        return true;
    case 10:
        qCCritical(eas) << "Sent a bad request. Tried to update a default folder?";
        requestStatus = RequestStatusFailed;
        return true;
    default:
        return false;
    }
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

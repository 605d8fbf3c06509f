#include "folderdeleterequest.h"

#include "debugtools.h"
#include "folderdeletecommand.h"
#include "protocolutils.h"

FolderDeleteRequest::FolderDeleteRequest(quint64 accountId, const QString &folderId, quint64 requestId,
                                         QObject *parent)
    : FolderChangeRequest(accountId, requestId, "delete", "deleted", parent)
    , mLocalId(folderId)
{
}

QString FolderDeleteRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandFolderDelete);
}

EasFolderItem::FolderType FolderDeleteRequest::folderType() const
{
    return mFolder.type();
}

FolderChangeCommand *FolderDeleteRequest::makeCommand()
{
    if (!lookUpFolder(mLocalId, mFolder))
        return nullptr;
    return new FolderDeleteCommand(accountId(), mFolder.serverId(), this);
}

bool FolderDeleteRequest::mapStatus(int status, int &requestStatus) const
{
    requestStatus = RequestStatusInvalidRequest;
    switch (status) {
    case 3:
        qCCritical(eas) << "Folder id is a special folder.";
        return true;
    case 4:
        qCCritical(eas) << "Folder does not exist:" << mLocalId << mFolder.serverId();
        return true;
    case 10:
        qCCritical(eas) << "Sent a bad request. Tried to delete a default folder?";
        requestStatus = RequestStatusFailed;
        return true;
    default:
        return false;
    }
}

bool FolderDeleteRequest::localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                                       QList<EasFolderItem> &updated, QStringList &deleted)
{
    Q_UNUSED(command);
    Q_UNUSED(added);
    Q_UNUSED(updated);
    deleted.append(mFolder.serverId());
    return true;
}

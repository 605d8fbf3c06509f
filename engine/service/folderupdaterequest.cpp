/*
 * Renames or moves a folder with one command that carries both the name and the parent.
 * makeCommand() resolves the folder and the parent to server ids and refuses a move that would
 * make a loop; after the reply, localChanges() hands back a copy of the folder with the new values
 * and the tags of the changed fields. updateKind() holds the meaning of the server's error codes.
 */
#include "folderupdaterequest.h"

#include "eastags.h"
#include "debugtools.h"
#include "foldertreechanges.h"
#include "folderupdatecommand.h"
#include "protocolutils.h"

namespace {
const FolderChangeRequest::Kind &updateKind()
{
    static const FolderChangeRequest::Kind kind{
        ProtocolUtils::CommandFolderUpdate,
        "update",
        "changed",
        {
            {2, Request::RequestStatusInvalidRequest,
             "Folder with this name already exists on a server, need to request a new name:"},
            {3, Request::RequestStatusInvalidRequest, "Folder id is a special folder:"},
            {4, Request::RequestStatusInvalidRequest, "Folder does not exist:"},
            {5, Request::RequestStatusInvalidRequest, "Parent folder does not exist:"},
            {10, Request::RequestStatusFailed, "Sent a bad request. Tried to update a default folder?"},
        },
    };
    return kind;
}
} // namespace

FolderUpdateRequest::FolderUpdateRequest(quint64 accountId, const QString &folderId, const QString &parentFolderId,
                                         const QString &name, quint64 requestId, QObject *parent)
    : FolderChangeRequest(accountId, requestId, updateKind(), folderId, parentFolderId, name, parent)
{
}

FolderChangeCommand *FolderUpdateRequest::makeCommand()
{
    // The order counts: each check runs only if the one before it passed, and the loop test below
    // needs the server ids of both folders.
    if (!checkName() || !lookUpFolder() || !lookUpParent())
        return nullptr;
    // Under itself or below it the folder would leave the tree in a loop
    // that the server may well accept.
    if (FolderTreeChanges::withSubtrees(accountId(), {mFolder.serverId()}).contains(mParentServerId)) {
        // With folder 5 holding 7, a move of 5 under 7 finds 7 in the list for 5 and stops here.
        qCWarning(eas) << "refusing to move folder" << mFolder.serverId() << "under" << mParentServerId
                       << ": it would be below itself";
        fail(RequestStatusInvalidRequest);
        return nullptr;
    }
    return new FolderUpdateCommand(accountId(), mFolder.serverId(), mParentServerId, mDisplayName, this);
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
    // Each new value goes with its field tag, which marks it as changed in the updated entry.
    folder.appendChangedField(EasTag::FolderHierarchyDisplayName);
    folder.setServerParentId(mParentServerId);
    folder.appendChangedField(EasTag::FolderHierarchyParentId);
    if (mParentLocalId != QLatin1String("0"))
        folder.setLocalParentId(mParentLocalId);
    updated.append(folder);
    return true;
}

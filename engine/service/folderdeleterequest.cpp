/*
 * Deletes one folder on the server and then names the local folders to drop with it. makeCommand()
 * sends the server id of the folder that lookUpFolder() found, and localChanges() lists that
 * folder and everything below it; deleteKind() says what the server's error codes mean.
 */
#include "folderdeleterequest.h"

#include "folderdeletecommand.h"
#include "foldertreechanges.h"
#include "protocolutils.h"

namespace {
const FolderChangeRequest::Kind &deleteKind()
{
    static const FolderChangeRequest::Kind kind{
        ProtocolUtils::CommandFolderDelete,
        "delete",
        "deleted",
        {
            {3, Request::RequestStatusInvalidRequest, "Folder id is a special folder:"},
            {4, Request::RequestStatusInvalidRequest, "Folder does not exist:"},
            {10, Request::RequestStatusFailed, "Sent a bad request. Tried to delete a default folder?"},
        },
    };
    return kind;
}
} // namespace

FolderDeleteRequest::FolderDeleteRequest(quint64 accountId, const QString &folderId, quint64 requestId,
                                         QObject *parent)
    : FolderChangeRequest(accountId, requestId, deleteKind(), folderId, QString(), QString(), parent)
{
}

FolderChangeCommand *FolderDeleteRequest::makeCommand()
{
    // Null ends the attempt: without a found folder there is no server id to send.
    if (!lookUpFolder())
        return nullptr;
    return new FolderDeleteCommand(accountId(), mFolder.serverId(), this);
}

bool FolderDeleteRequest::localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                                       QList<EasFolderItem> &updated, QStringList &deleted)
{
    Q_UNUSED(command);
    Q_UNUSED(added);
    Q_UNUSED(updated);
    // The server removed the folder's subfolders with it.
    deleted = FolderTreeChanges::withSubtrees(accountId(), {mFolder.serverId()});
    // With folder 5 holding 7, and 7 holding 9, deleted now names all three.
    return true;
}

/*
 * Asks the server to create a folder and, once it answers, describes the new folder as an addition
 * to the local ones. The constructor only records the wanted type and name in mFolder;
 * makeCommand() checks them and builds the command, and localChanges() completes a copy of mFolder
 * with the server id from the reply. createKind() supplies the wording and the meaning of the
 * server's error codes.
 */
#include "foldercreaterequest.h"

#include "debugtools.h"
#include "foldercreatecommand.h"
#include "protocolutils.h"

namespace {
const FolderChangeRequest::Kind &createKind()
{
    // Built once, on the first call, and valid from then on. A row pairs a server status with the
    // status the request ends with and a message: 12 leads to RequestStatusFailed, 2 to
    // RequestStatusInvalidRequest.
    static const FolderChangeRequest::Kind kind{
        ProtocolUtils::CommandFolderCreate,
        "create",
        "created",
        {
            {2, Request::RequestStatusInvalidRequest,
             "Folder with this name already exists on a server, need to request a new name:"},
            {3, Request::RequestStatusInvalidRequest, "Parent folder is a recipient information folder:"},
            {5, Request::RequestStatusInvalidRequest, "Invalid parent folder id:"},
            {10, Request::RequestStatusFailed, "Sent a bad request. Tried to create a default folder?"},
            {12, Request::RequestStatusFailed, "Unusual back-end issue on the server:"},
        },
    };
    return kind;
}
} // namespace

FolderCreateRequest::FolderCreateRequest(quint64 accountId, const QString &parentFolderId, const QString &name,
                                         unsigned int folderType, quint64 requestId, QObject *parent)
    : FolderChangeRequest(accountId, requestId, createKind(), QString(), parentFolderId, name, parent)
{
    switch (folderType) {
    case 0:
        mFolder.setType(EasFolderItem::UserCreatedMailFolder);
        break;
    case 1:
        mFolder.setType(EasFolderItem::UserCreatedCalendarFolder);
        break;
    case 2:
        mFolder.setType(EasFolderItem::UserCreatedContactsFolder);
        break;
    default:
        // Nobody can be connected to the request yet, so the bad type is only recorded here;
        // makeCommand() fails the request when it runs.
        qCWarning(eas) << "Unsupported folder type received in folder create request:" << folderType;
        mFolder.setType(EasFolderItem::UnknownFolderType);
        break;
    }
    mFolder.setDisplayName(mDisplayName);
}

FolderChangeCommand *FolderCreateRequest::makeCommand()
{
    if (!checkName())
        return nullptr;
    if (mFolder.type() == EasFolderItem::UnknownFolderType) {
        qCCritical(eas) << "Unsupported custom folder type in folder create request";
        fail(RequestStatusInvalidRequest);
        return nullptr;
    }
    if (!lookUpParent())
        return nullptr;
    return new FolderCreateCommand(accountId(), mParentServerId, mDisplayName, mFolder.type(), this);
}

bool FolderCreateRequest::localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                                       QList<EasFolderItem> &updated, QStringList &deleted)
{
    Q_UNUSED(updated);
    Q_UNUSED(deleted);
    // The cast relies on the command being the one makeCommand() built.
    const QString serverId = static_cast<const FolderCreateCommand &>(command).serverId();
    if (serverId.isEmpty()) {
        qCCritical(eas) << "No ServerId of the new folder in the reply";
        fail(RequestStatusFailed);
        return false;
    }
    EasFolderItem folder = mFolder;
    folder.setServerId(serverId);
    folder.setServerParentId(mParentServerId);
    added.append(folder);
    return true;
}

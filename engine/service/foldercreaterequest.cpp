#include "foldercreaterequest.h"

#include "debugtools.h"
#include "foldercreatecommand.h"
#include "protocolutils.h"

FolderCreateRequest::FolderCreateRequest(quint64 accountId, const QString &parentFolderId, const QString &name,
                                         unsigned int folderType, quint64 requestId, QObject *parent)
    : FolderChangeRequest(accountId, requestId, "create", "created", parent)
    , mDisplayName(name)
    , mParentLocalId(parentFolderId)
{
    switch (folderType) {
    case 0:
        mFolderType = EasFolderItem::UserCreatedMailFolder;
        break;
    case 1:
        mFolderType = EasFolderItem::UserCreatedCalendarFolder;
        break;
    case 2:
        mFolderType = EasFolderItem::UserCreatedContactsFolder;
        break;
    default:
        qCWarning(eas) << "Unsupported folder type received in folder create request:" << folderType;
        break;
    }
}

QString FolderCreateRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandFolderCreate);
}

EasFolderItem::FolderType FolderCreateRequest::folderType() const
{
    return EasFolderItem::FolderType(mFolderType);
}

FolderChangeCommand *FolderCreateRequest::makeCommand()
{
    if (!checkName(mDisplayName))
        return nullptr;
    if (!mFolderType) {
        qCCritical(eas) << "Unsupported custom folder type in folder create request";
        fail(RequestStatusInvalidRequest);
        return nullptr;
    }
    if (!lookUpParent(mParentLocalId, mParentServerId))
        return nullptr;
    return new FolderCreateCommand(accountId(), mParentServerId, mDisplayName, mFolderType, this);
}

const QVector<FolderChangeRequest::StatusOutcome> &FolderCreateRequest::statusOutcomes() const
{
    static const QVector<StatusOutcome> outcomes{
        {2, RequestStatusInvalidRequest, "Folder with this name already exists on a server, need to request a new name:"},
        {3, RequestStatusInvalidRequest, "Parent folder is a recipient information folder:"},
        {5, RequestStatusInvalidRequest, "Invalid parent folder id:"},
        {10, RequestStatusFailed, "Sent a bad request. Tried to create a default folder?"},
        {12, RequestStatusFailed, "Unusual back-end issue on the server:"},
    };
    return outcomes;
}

QString FolderCreateRequest::describe() const
{
    return QStringLiteral("\"%1\" type %2 below %3 (%4)")
            .arg(mDisplayName, QString::number(mFolderType), mParentLocalId, mParentServerId);
}

bool FolderCreateRequest::localChanges(const FolderChangeCommand &command, QList<EasFolderItem> &added,
                                       QList<EasFolderItem> &updated, QStringList &deleted)
{
    Q_UNUSED(updated);
    Q_UNUSED(deleted);
    const QString serverId = static_cast<const FolderCreateCommand &>(command).serverId();
    if (serverId.isEmpty()) {
        qCCritical(eas) << "No ServerId of the new folder in the reply";
        fail(RequestStatusFailed);
        return false;
    }
    EasFolderItem folder;
    folder.setServerId(serverId);
    folder.setDisplayName(mDisplayName);
    folder.setType(folderType());
    folder.setServerParentId(mParentServerId);
    added.append(folder);
    return true;
}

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

const QVector<FolderChangeRequest::StatusOutcome> &FolderDeleteRequest::statusOutcomes() const
{
    static const QVector<StatusOutcome> outcomes{
        {3, RequestStatusInvalidRequest, "Folder id is a special folder:"},
        {4, RequestStatusInvalidRequest, "Folder does not exist:"},
        {10, RequestStatusFailed, "Sent a bad request. Tried to delete a default folder?"},
    };
    return outcomes;
}

QString FolderDeleteRequest::describe() const
{
    return QStringLiteral("%1 (%2)").arg(mLocalId, mFolder.serverId());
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

/*
 * Deletes one folder by its server id on top of the shared change steps. There is no reply handler
 * here: the answer holds just a status and a new sync key, which the inherited handleFinished()
 * takes.
 */
#include "folderdeletecommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

FolderDeleteCommand::FolderDeleteCommand(quint64 accountId, const QString &serverId, QObject *parent)
    : FolderChangeCommand(accountId, "delete", parent)
    , mServerId(serverId)
{
}

FolderDeleteCommand::~FolderDeleteCommand() = default;

QString FolderDeleteCommand::serverId() const
{
    return mServerId;
}

QByteArray FolderDeleteCommand::encodeBody(const QString &syncKey, const QString &serverId)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::FolderHierarchyFolderDelete);
    writer.text(EasTag::FolderHierarchySyncKey, syncKey);
    writer.text(EasTag::FolderHierarchyServerId, serverId);
    return encoder.encoded();
}

void FolderDeleteCommand::start()
{
    QNetworkRequest request;
    if (!beginChange(request, QLatin1String(ProtocolUtils::CommandFolderDelete)))
        return;
    // Comes after beginChange(), since checkInput() ends the run when the id is empty and so needs
    // one begun.
    if (!checkInput(mServerId, "Invalid folder id"))
        return;
    postChange(request, encodeBody(syncKey(), mServerId));
}

/*
 * Creates a folder in one exchange on top of the shared change steps: start() checks the folder
 * type and the parent id, encodes the body and posts it, and handleFinished() reads the reply with
 * a parser that also knows the new folder's server id.
 */
#include "foldercreatecommand.h"

#include "debugtools.h"
#include "easfolderitem.h"
#include "eastags.h"
#include "foldercreateresponseparser.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

FolderCreateCommand::FolderCreateCommand(quint64 accountId, const QString &parentId, const QString &displayName,
                                         unsigned int folderType, QObject *parent)
    : FolderChangeCommand(accountId, "create", parent)
    , mFolderType(folderType)
    , mParentId(parentId)
    , mDisplayName(displayName)
{
}

FolderCreateCommand::~FolderCreateCommand() = default;

QString FolderCreateCommand::serverId() const
{
    return mServerId;
}

QByteArray FolderCreateCommand::encodeBody(const QString &syncKey, const QString &parentId,
                                           const QString &displayName, unsigned int folderType)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder);
    writer.open(EasTag::FolderHierarchyFolderCreate);
    writer.text(EasTag::FolderHierarchySyncKey, syncKey);
    writer.text(EasTag::FolderHierarchyParentId, parentId);
    writer.text(EasTag::FolderHierarchyDisplayName, displayName);
    writer.number(EasTag::FolderHierarchyType, folderType);
    return encoder.encoded();
}

void FolderCreateCommand::start()
{
    QNetworkRequest request;
    if (!beginChange(request, QLatin1String(ProtocolUtils::CommandFolderCreate)))
        return;
    // Both ends are included. In ActiveSync the user-created mail, calendar and contacts folders
    // are types 12, 13 and 14, so 11 and 15 end the run here with status -3.
    if (mFolderType < EasFolderItem::UserCreatedMailFolder || mFolderType > EasFolderItem::UserCreatedContactsFolder) {
        qCCritical(eas) << "Only creation of UserCreatedMail, UserCreatedCalendar or UserCreatedContacts folders is"
                           " supported";
        endInvalid();
        return;
    }
    // The top of the hierarchy has to be given as "0"; an empty parent id ends the run.
    if (!checkInput(mParentId, "Invalid parent folder id"))
        return;
    postChange(request, encodeBody(syncKey(), mParentId, mDisplayName, mFolderType));
}

// Overrides the base handler because the parser used there has no place for a server id.
void FolderCreateCommand::handleFinished(QNetworkReply *reply)
{
    FolderCreateResponseParser parser;
    if (!readReply(reply, parser))
        return;
    // A parsed reply gets here whatever Status it carries, so a caller has to look at status()
    // before relying on the id, which is empty when the reply named none.
    mServerId = parser.serverId();
    qCInfo(eas) << "Status:" << status() << "SyncKey:" << syncKey() << "ServerId:" << mServerId;
    end(true);
}

/*
 * Collects the folders of a FolderSync reply into three lists while the base class walks through
 * the elements. Leaves fill the one working folder mFolder, and the end of Add, Update or Delete
 * files it in the matching list and clears it for the next. The results are complete once ready()
 * returns true.
 */
#include "foldersyncresponseparser.h"

#include "debugtools.h"
#include "eastags.h"
#include "parserconversions_p.h"

using namespace EasTag;

namespace {

const int kLastFolderType = EasFolderItem::RecipientInformationCacheFolder;

} // namespace

FolderSyncResponseParser::FolderSyncResponseParser(QObject *parent)
    : FolderHierarchyParserBase(parent)
{
}

FolderSyncResponseParser::~FolderSyncResponseParser() = default;

void FolderSyncResponseParser::parse(const QByteArray &data)
{
    // Without data no FolderSync element will ever end, so the state that ready() waits for is set
    // here.
    if (data.isEmpty())
        mParseState = FolderSyncDone;
    // Cleared before the base class parses, since its events fill these same fields; a reused
    // parser would otherwise add to the previous reply.
    mStatus = 0;
    mSyncKey = QString();
    mAddedItems.clear();
    mUpdatedItems.clear();
    mDeletedItems.clear();
    WbxmlParserBase::parse(data);
}

bool FolderSyncResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mParseState == FolderSyncDone;
}

void FolderSyncResponseParser::onFolderElementStart(unsigned int tag)
{
    switch (tag) {
    case FolderHierarchyFolderSync:
        mParseState = InFolderSync;
        mSection = FolderSyncSection;
        break;
    case FolderHierarchyChanges:
        mSection = ChangesSection;
        break;
    case FolderHierarchyAdd:
        mSection = AddSection;
        // Dropped at the start of each folder, so that one refused id costs that folder alone.
        mFolderLeftOut = false;
        break;
    case FolderHierarchyDelete:
        mSection = DeleteSection;
        mFolderLeftOut = false;
        break;
    case FolderHierarchyUpdate:
        mSection = UpdateSection;
        mFolderLeftOut = false;
        break;
    default:
        break;
    }
}

void FolderSyncResponseParser::onFolderElementEnd(unsigned int tag)
{
    switch (tag) {
    case FolderHierarchyFolderSync:
        mParseState = FolderSyncDone;
        mSection = OutsideSection;
        break;
    case FolderHierarchyChanges:
        mSection = FolderSyncSection;
        break;
    case FolderHierarchyAdd:
        if (!mFolderLeftOut)
            mAddedItems.append(mFolder);
        mFolder.clear();
        mSection = ChangesSection;
        break;
    case FolderHierarchyDelete:
        // A deletion keeps nothing but the server id; other leaves read for it go with the clear
        // below.
        if (!mFolderLeftOut)
            mDeletedItems.append(mFolder.serverId());
        mFolder.clear();
        mSection = ChangesSection;
        break;
    case FolderHierarchyUpdate:
        if (!mFolderLeftOut)
            mUpdatedItems.append(mFolder);
        mFolder.clear();
        mSection = ChangesSection;
        break;
    default:
        break;
    }
}

bool FolderSyncResponseParser::acceptFolderId(const QString &text)
{
    // The device could never name this folder to the server: it is left
    // out, and the others and the new key still apply.
    if (sendableIdentifier(text, "folder id", "Folder left out:"))
        return true;
    // Returning false makes the base skip the value, and the flag then keeps the whole folder out
    // of its list when its element ends. A refused parent id has the same effect as a refused
    // server id.
    mFolderLeftOut = true;
    return false;
}

void FolderSyncResponseParser::recordUpdatedField(unsigned int code)
{
    // Only updates need the list of sent fields; Add and Delete share the leaf handlers but record
    // nothing.
    if (mSection == UpdateSection)
        mFolder.appendChangedField(code);
}

void FolderSyncResponseParser::onFolderContent(unsigned int tag, const QString &text)
{
    switch (tag) {
    case FolderHierarchyDisplayName:
        mFolder.setDisplayName(text);
        recordUpdatedField(tag);
        break;
    case FolderHierarchyServerId:
        mFolder.setServerId(text);
        recordUpdatedField(tag);
        break;
    case FolderHierarchyParentId:
        mFolder.setServerParentId(text);
        recordUpdatedField(tag);
        break;
    case FolderHierarchyType: {
        int type = 0;
        if (!ParserConversions::toInt(text, type, "Cannot convert to int: "))
            break;
        // The range check comes before the cast, so no number outside the enum's span is stored.
        // With -1 the folder keeps the type it had, yet an update still records the element as
        // sent.
        if (type >= 0 && type <= kLastFolderType)
            mFolder.setType(EasFolderItem::FolderType(type));
        else
            qCWarning(eas) << "Unknown folder type:" << text;
        recordUpdatedField(tag);
        break;
    }
    case FolderHierarchyStatus:
        ParserConversions::toInt(text, mStatus, "Cannot convert to int: ");
        break;
    case FolderHierarchySyncKey:
        mSyncKey = text;
        break;
    // Accepted without use; without this case the default would log it as unexpected.
    case FolderHierarchyCount:
        break;
    default:
        warnUnexpectedContent(tag, text);
        break;
    }
}

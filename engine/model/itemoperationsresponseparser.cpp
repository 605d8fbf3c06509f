/*
 * Turns the start, content and end events of a WBXML reply into results. Start tags set
 * mParseState to the open operation, mInProperties while Properties is open, and mSection to a
 * body or attachment container outside it. Content goes into the single mFetch, mMove,
 * mEmptyFolder or mAttachment being built, or to mEmailParser inside the Properties of a mail. End
 * tags append a copy to the matching list and clear the working object. The item's class and ids
 * have to arrive before Properties, since they decide whether the mail parser is fed.
 */
#include "itemoperationsresponseparser.h"

#include "debugtools.h"
#include "eastags.h"
#include "parserconversions_p.h"

using namespace EasTag;

namespace {

const char kIntMessage[] = "Cannot convert to int: ";
const char kUintMessage[] = "Cannot convert to uint: ";
const char kBoolMessage[] = "Cannot convert to bool: ";

// ItemOperations and AirSyncBase elements that this parser reads or skips
// itself, never forwarding them into a mail's Properties.
bool isOwnElement(unsigned int tag)
{
    switch (tag) {
    case AirSyncBaseContentType:
    case ItemOperationsStore:
    case ItemOperationsOptions:
    case ItemOperationsRange:
    case ItemOperationsTotal:
    case ItemOperationsData:
    case ItemOperationsStatus:
    case ItemOperationsResponse:
    case ItemOperationsVersion:
    case ItemOperationsSchema:
    case ItemOperationsPart:
    case ItemOperationsDeleteSubFolders:
    case ItemOperationsUserName:
    case ItemOperationsPassword:
    case ItemOperationsDstFldId:
    case ItemOperationsConversationId:
    case ItemOperationsMoveAlways:
        return true;
    default:
        return false;
    }
}

// Any non-zero number counts as true, so "2" gives true and "0" false. When the text is no number,
// value is left untouched and the caller skips its setter.
bool toFlag(const QString &text, bool &value)
{
    int number = 0;
    if (!ParserConversions::toInt(text, number, kBoolMessage))
        return false;
    value = number != 0;
    return true;
}

} // namespace

ItemOperationsResponseParser::ItemOperationsResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
    // Makes the mail parser record which elements arrived; onEndElement repeats this call after
    // each reset so that later mails are recorded as well.
    mEmailParser.setChangeItem(true);
}

ItemOperationsResponseParser::~ItemOperationsResponseParser() = default;

// Both conditions count: the base parser must be ready, and the closing ItemOperations tag must
// have been seen or the input have been empty.
bool ItemOperationsResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mParseState == StateFinished;
}

void ItemOperationsResponseParser::parse(const QByteArray &data)
{
    // Empty input brings no end tag that could finish the parse, so the final state is set here
    // and an empty reply can count as complete.
    if (data.isEmpty())
        mParseState = StateFinished;
    WbxmlParserBase::parse(data);
}

// Returns true for everything inside Properties, even when the class is not Email. The events of a
// contact, for instance, are thus swallowed here instead of being mistaken for a Body or
// Attachment of the fetch itself. The end and content variants follow the same rule.
bool ItemOperationsResponseParser::forwardedStart(unsigned int codePage, unsigned int token)
{
    if (!mInProperties)
        return false;
    if (mFetch.getClass() == ItemOperationsFetchItem::EmailClass)
        mEmailParser.onStartElement(codePage, token);
    return true;
}

bool ItemOperationsResponseParser::forwardedEnd(unsigned int codePage, unsigned int token)
{
    if (!mInProperties)
        return false;
    if (mFetch.getClass() == ItemOperationsFetchItem::EmailClass)
        mEmailParser.onEndElement(codePage, token);
    return true;
}

bool ItemOperationsResponseParser::forwardedContent(unsigned int codePage, unsigned int token,
                                                    const QString &text, const QByteArray &data)
{
    if (!mInProperties)
        return false;
    if (mFetch.getClass() == ItemOperationsFetchItem::EmailClass)
        mEmailParser.onContent(codePage, token, text, data);
    return true;
}

void ItemOperationsResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    const unsigned int tag = code(codePage, token);
    switch (tag) {
    case ItemOperationsItemOperations:
        mParseState = StateOperations;
        return;
    case ItemOperationsFetch:
        mParseState = StateFetch;
        // Forgets the Class of the previous Fetch, so the fallback at Properties judges this one
        // alone. mFetch needs no clearing here, as the end tag of the previous Fetch did that.
        mFetchHasClass = false;
        return;
    case ItemOperationsMove:
        mParseState = StateMove;
        return;
    case ItemOperationsEmptyFolderContents:
        mParseState = StateEmptyFolder;
        return;
    case ItemOperationsProperties:
        // Set before any child element arrives, since the forwarding methods test it. With a
        // ServerId but no Class element the fetch becomes Email; a Class that was sent but is
        // unknown still sets mFetchHasClass, so it stays NoClass and the item's elements are
        // dropped.
        mInProperties = true;
        // Servers may leave out the Class of a fetched item; the engine
        // fetches items (not files or documents) only as mails.
        if (!mFetchHasClass && (!mFetch.serverId().isEmpty() || !mFetch.longId().isEmpty()))
            mFetch.setClass(QStringLiteral("Email"));
        return;
    // mSection is set only when the element was not taken for Properties. A Body within a mail
    // therefore leaves mSection alone, and its text cannot land in the fetch's own body.
    case AirSyncBaseBody:
        if (!forwardedStart(codePage, token))
            mSection = BodySection;
        return;
    case AirSyncBaseBodyPart:
        if (!forwardedStart(codePage, token))
            mSection = BodyPartSection;
        return;
    case AirSyncBaseAttachments:
        if (!forwardedStart(codePage, token))
            mSection = AttachmentsSection;
        return;
    default:
        if (!isOwnElement(tag))
            forwardedStart(codePage, token);
        return;
    }
}

void ItemOperationsResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    const unsigned int tag = code(codePage, token);
    switch (tag) {
    case ItemOperationsItemOperations:
        mParseState = StateFinished;
        break;
    // The list takes its copy before clear(); the emptied mFetch then serves the next Fetch. Move
    // and EmptyFolderContents work the same way.
    case ItemOperationsFetch:
        mParseState = StateOperations;
        mFetchItems.append(mFetch);
        mFetch.clear();
        break;
    case ItemOperationsMove:
        mParseState = StateOperations;
        mMoveItems.append(mMove);
        mMove.clear();
        break;
    case ItemOperationsEmptyFolderContents:
        mParseState = StateOperations;
        mEmptyFolderItems.append(mEmptyFolder);
        mEmptyFolder.clear();
        break;
    case ItemOperationsProperties:
        // Cleared first, so elements between here and the end of Fetch belong to the fetch again.
        // The mail is then copied into mFetch before reset() prepares the parser for the next one.
        mInProperties = false;
        if (mFetch.getClass() == ItemOperationsFetchItem::EmailClass) {
            mFetch.setEmailItem(mEmailParser.mailItem());
            mEmailParser.reset();
            mEmailParser.setChangeItem(true);
        }
        break;
    case AirSyncBaseBody:
    case AirSyncBaseBodyPart:
    case AirSyncBaseAttachments:
        if (!forwardedEnd(codePage, token))
            mSection = NoSection;
        break;
    // Outside Properties each Attachment end tag delivers what mAttachment has gathered and
    // empties it, so two attachments in a row do not mix their fields.
    case AirSyncBaseAttachment:
        if (!forwardedEnd(codePage, token)) {
            mFetch.appendAttachment(mAttachment);
            mAttachment.clear();
        }
        break;
    default:
        if (!isOwnElement(tag))
            forwardedEnd(codePage, token);
        break;
    }
    WbxmlParserBase::onEndElement(codePage, token);
}

void ItemOperationsResponseParser::onContent(unsigned int codePage, unsigned int token,
                                             const QString &text, const QByteArray &data)
{
    const unsigned int tag = code(codePage, token);
    // A refused identifier is dropped before the switch, so it reaches neither the results nor the
    // mail parser; the target field keeps its earlier value and parsing goes on.
    if (((tag == AirSyncServerId || tag == AirSyncCollectionId) && !acceptIdentifier(text, "identifier"))
        || ((tag == SearchLongId || tag == AirSyncBaseFileReference) && !acceptIdentifier(text, "reference", 0)))
        return;
    switch (tag) {
    case AirSyncServerId:
        mFetch.setServerId(text);
        return;
    // The flag is set even if setClass() does not know the text, which keeps the Email fallback
    // from overriding a class the server did name.
    case AirSyncClass:
        mFetch.setClass(text);
        mFetchHasClass = true;
        return;
    // The same element serves two operations, so the open one decides which result gets the
    // folder; in any other state the id is ignored.
    case AirSyncCollectionId:
        if (mParseState == StateEmptyFolder)
            mEmptyFolder.setCollectionId(text);
        else if (mParseState == StateFetch)
            mFetch.setCollectionId(text);
        return;
    case SearchLongId:
        if (mParseState == StateFetch)
            mFetch.setLongId(text);
        return;
    // The position picks the target: the mail inside Properties, the current attachment inside
    // Attachments, otherwise the fetch itself.
    case AirSyncBaseFileReference:
        if (mParseState != StateFetch)
            return;
        // Handed on whatever the class: it names what was fetched.
        if (mInProperties)
            mEmailParser.onContent(codePage, token, text, data);
        else if (mSection == AttachmentsSection)
            mAttachment.setFileReference(text);
        else
            mFetch.setFileReference(text);
        return;
    case AirSyncBaseAttachment:
        if (mInProperties)
            mEmailParser.onContent(codePage, token, text, data);
        return;
    case AirSyncBaseContentType:
        mFetch.setContentType(text);
        return;
    case DocumentLibraryLinkId:
        mFetch.setLinkId(text);
        return;
    case Email2UmAttOrder:
        if (!mInProperties)
            readAttachmentContent(tag, text);
        return;
    case AirSyncBaseBody:
    case AirSyncBaseAttachments:
    case AirSyncBaseBodyPart:
        return;
    default:
        break;
    }

    // Tested before forwarding because elements such as Range, Total or Data may stand inside
    // Properties yet describe the fetch, not the mail.
    if (codePage == ItemOperationsPage) {
        readFetchContent(tag, text);
        return;
    }
    if (forwardedContent(codePage, token, text, data))
        return;
    // Both readers may be called with the same tag: they handle different tags, so at most one of
    // them stores the text.
    readBodyContent(tag, text);
    readAttachmentContent(tag, text);
}

// The ItemOperations elements, never forwarded.
void ItemOperationsResponseParser::readFetchContent(unsigned int tag, const QString &text)
{
    switch (tag) {
    case ItemOperationsRange:
        mFetch.setRange(text);
        break;
    case ItemOperationsTotal: {
        int total = 0;
        if (ParserConversions::toInt(text, total, kIntMessage))
            mFetch.setTotal(total);
        break;
    }
    case ItemOperationsData:
        mFetch.setData(text);
        break;
    // One Status element exists at several levels, and mParseState tells them apart. Directly
    // under ItemOperations it is the status of the whole reply; inside Fetch, Move or
    // EmptyFolderContents it belongs to that result. Text that is not a number changes nothing.
    case ItemOperationsStatus: {
        int status = 0;
        if (!ParserConversions::toInt(text, status, kIntMessage))
            break;
        if (mParseState == StateOperations)
            mStatus = status;
        else if (mParseState == StateMove)
            mMove.setStatus(status);
        else if (mParseState == StateFetch)
            mFetch.setStatus(status);
        else if (mParseState == StateEmptyFolder)
            mEmptyFolder.setStatus(status);
        break;
    }
    case ItemOperationsVersion:
        mFetch.setVersion(text);
        break;
    case ItemOperationsPart: {
        int part = 0;
        if (!ParserConversions::toInt(text, part, kIntMessage))
            break;
        // Only a Body outside Properties sets BodySection, so a Part there names the body's part;
        // any other Part is stored as the part of the fetch.
        if (mSection == BodySection)
            mFetch.setBodyPart(part);
        else
            mFetch.setPart(part);
        break;
    }
    case ItemOperationsConversationId:
        mMove.setConversationId(text);
        break;
    default:
        break;
    }
}

// A Body or BodyPart outside Properties.
void ItemOperationsResponseParser::readBodyContent(unsigned int tag, const QString &text)
{
    // With neither container open, both are false and values such as Type, Data or Preview are
    // dropped.
    const bool inBody = mSection == BodySection;
    const bool inBodyPart = mSection == BodyPartSection;
    switch (tag) {
    case AirSyncBaseType: {
        int type = 0;
        if (!ParserConversions::toInt(text, type, kIntMessage))
            break;
        if (inBody)
            mFetch.setBodyType(EasBodyContainer::BodyType(type));
        else if (inBodyPart)
            mFetch.setBodyPartType(EasBodyContainer::BodyType(type));
        break;
    }
    case AirSyncBaseData:
        if (inBody)
            mFetch.setBodyData(text);
        else if (inBodyPart)
            mFetch.setBodyPartData(text);
        break;
    // Bodies and attachments share this element, so the attachment's size is stored here too and
    // readAttachmentContent needs no case for it.
    case AirSyncBaseEstimatedDataSize: {
        int size = 0;
        if (!ParserConversions::toInt(text, size, kIntMessage))
            break;
        if (inBody)
            mFetch.setBodyDataSize(size);
        else if (inBodyPart)
            mFetch.setBodyPartDataSize(size);
        else if (mSection == AttachmentsSection)
            mAttachment.setEstimatedDataSize(size);
        break;
    }
    case AirSyncBaseTruncated: {
        bool truncated = false;
        if (!toFlag(text, truncated))
            break;
        if (inBody)
            mFetch.setBodyTruncated(truncated);
        else if (inBodyPart)
            mFetch.setBodyPartTruncated(truncated);
        break;
    }
    case AirSyncBasePreview:
        if (inBody)
            mFetch.setBodyPreview(text);
        else if (inBodyPart)
            mFetch.setBodyPartPreview(text);
        break;
    case AirSyncBaseStatus: {
        unsigned int status = 0;
        if (ParserConversions::toUint(text, status, kUintMessage))
            mFetch.setBodyPartStatus(EasBodyPartContainer::BodyPartStatus(status));
        break;
    }
    default:
        break;
    }
}

// An Attachment outside Properties.
void ItemOperationsResponseParser::readAttachmentContent(unsigned int tag, const QString &text)
{
    switch (tag) {
    case AirSyncBaseDisplayName:
        mAttachment.setDisplayName(text);
        break;
    case AirSyncBaseMethod: {
        unsigned int method = 0;
        if (ParserConversions::toUint(text, method, kUintMessage))
            mAttachment.setMethod(EasAttachmentContainer::Method(method));
        break;
    }
    case AirSyncBaseContentId:
        mAttachment.setContentId(text);
        break;
    case AirSyncBaseContentLocation:
        mAttachment.setContentLocation(text);
        break;
    case AirSyncBaseIsInline: {
        bool isInline = false;
        if (toFlag(text, isInline))
            mAttachment.setIsInline(isInline);
        break;
    }
    // The section is tested first, so outside Attachments the text is not even converted. Both
    // elements hold a number and differ only in the setter chosen below.
    case Email2UmAttDuration:
    case Email2UmAttOrder: {
        int value = 0;
        if (mSection != AttachmentsSection || !ParserConversions::toInt(text, value, kIntMessage))
            break;
        if (tag == Email2UmAttDuration)
            mAttachment.setAttachmentDuration(value);
        else
            mAttachment.setAttachmentOrder(value);
        break;
    }
    default:
        break;
    }
}

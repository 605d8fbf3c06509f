/*
 * Turns the element events of a Sync reply into collections, using a small state machine. Start
 * tags set the parse state and the current command, content is stored according to both, and end
 * tags file the finished item or answer and step the state back. Elements of other code pages
 * inside ApplicationData are passed to the mail, contacts or calendar parser, which are members
 * reused from item to item. The handlers share the current collection, server id, body and
 * left-out flag, so the order of filing and resetting matters.
 */
#include "syncresponseparser.h"

#include "debugtools.h"
#include "eastags.h"
#include "parserconversions_p.h"

using namespace EasTag;

SyncResponseParser::SyncResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

SyncResponseParser::~SyncResponseParser() = default;

void SyncResponseParser::parse(const QByteArray &data)
{
    // An empty body brings no end of Sync to set this state, so it is set here; ready() then rests
    // on the base parser alone.
    if (data.isEmpty())
        mParseState = SyncDone;
    // Results of an earlier reply go before the base parse, during which the handlers fill these
    // fields again.
    mStatus = 0;
    mLimit = 0;
    mCollections.clear();
    WbxmlParserBase::parse(data);
}

bool SyncResponseParser::ready() const
{
    // The base parser's word is not enough: a reply that stops inside Sync leaves the state at
    // InSync, InCollection or InResponses and is not ready.
    return WbxmlParserBase::ready() && mParseState == SyncDone;
}

void SyncResponseParser::setAppDataType(unsigned int codePage)
{
    switch (codePage) {
    case EmailPage:
    case Email2Page:
        mAppDataType = EmailAppData;
        break;
    case ContactsPage:
    case Contacts2Page:
        mAppDataType = ContactsAppData;
        break;
    case CalendarPage:
        mAppDataType = CalendarAppData;
        break;
    // Other pages, AirSyncBase among them, leave the type as it is, so the choice waits for an
    // element that tells the kind of item.
    default:
        break;
    }
}

// The generic lambda is compiled once per parser class, so the three need no common interface
// here. While the type is NoAppData the call is dropped.
template<typename Call>
void SyncResponseParser::withAppDataParser(Call &&call)
{
    // The parsers are members: each call below goes straight to its class.
    switch (mAppDataType) {
    case EmailAppData:
        call(mEmailParser);
        break;
    case ContactsAppData:
        call(mContactsParser);
        break;
    case CalendarAppData:
        call(mCalendarParser);
        break;
    default:
        break;
    }
}

void SyncResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    if (codePage != AirSyncPage) {
        if (!mInAppData) {
            qCWarning(eas).nospace() << "Unexpected element, page: " << codePage << ", token: " << token;
            return;
        }
        // Containers count too: an item may start with one (an empty Flag
        // may even be all a change carries).
        if (mAppDataType == NoAppData)
            setAppDataType(codePage);
        withAppDataParser([=](auto &parser) { parser.onStartElement(codePage, token); });
        return;
    }

    switch (code(codePage, token)) {
    case AirSyncSync:
        mParseState = InSync;
        break;
    case AirSyncResponses:
        mParseState = InResponses;
        break;
    // The mail parser is reused, so its change flag is set at the start of the command, before the
    // item's fields arrive. An Add after a Change must clear it again, or the new mail would be
    // read as a change.
    case AirSyncAdd:
        mCommand = AddCommand;
        mEmailParser.setChangeItem(false);
        break;
    case AirSyncChange:
        mCommand = ChangeCommand;
        mEmailParser.setChangeItem(true);
        break;
    case AirSyncDelete:
        mCommand = DeleteCommand;
        mEmailParser.setChangeItem(false);
        break;
    case AirSyncFetch:
        mCommand = FetchCommand;
        mEmailParser.setChangeItem(false);
        break;
    case AirSyncCollection:
        // Starts from an empty collection, so a field this one lacks does not show a value from
        // the one before.
        mCollection.clear();
        mParseState = InCollection;
        break;
    case AirSyncMoreAvailable:
        qCInfo(eas) << "MORE_AVAILABLE";
        mCollection.setMoreAvailable(true);
        break;
    case AirSyncApplicationData:
        mInAppData = true;
        // Body fields set aside for an earlier item must not reach this one.
        mBody.clear();
        break;
    case AirSyncSoftDelete:
        mCommand = SoftDeleteCommand;
        break;
    default:
        break;
    }
}

void SyncResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    if (codePage != AirSyncPage) {
        if (!mInAppData) {
            qCWarning(eas).nospace() << "Unhandled end element, page: " << codePage << ", token: " << token;
        } else {
            withAppDataParser([=](auto &parser) { parser.onEndElement(codePage, token); });
        }
        WbxmlParserBase::onEndElement(codePage, token);
        return;
    }

    switch (code(codePage, token)) {
    case AirSyncSync:
        mParseState = SyncDone;
        break;
    case AirSyncResponses:
        // Back inside the Collection: a Status after the answers is still the collection's.
        mParseState = InCollection;
        break;
    // In Responses the answer is complete only here, after its ClientId, ServerId and Status.
    // Outside Responses the added item was already filed at the end of its ApplicationData, so
    // only the command is reset.
    case AirSyncAdd:
        mCommand = NoCommand;
        if (mParseState == InResponses) {
            if (!mItemLeftOut)
                mCollection.appendAirSyncResponseAddedItem(mAddResponse);
            mAddResponse.clear();
            mItemLeftOut = false;
        }
        break;
    case AirSyncChange:
        mCommand = NoCommand;
        if (mParseState == InResponses) {
            if (!mItemLeftOut)
                mCollection.appendAirSyncResponseChangedItem(mChangeResponse);
            // The answer object is reused: without clearing, a Change answer lacking a Status
            // would repeat the previous one's.
            mChangeResponse.clear();
            mItemLeftOut = false;
        }
        break;
    case AirSyncDelete:
        if (mParseState == InResponses) {
            if (!mItemLeftOut)
                mCollection.appendAirSyncResponseDeletedItem(mDeleteResponse);
            mDeleteResponse.clear();
            mItemLeftOut = false;
        } else {
            // A deletion is filed at its own end tag, as it needs no ApplicationData. This must
            // come before mCommand is reset, because the filing reads it.
            appendCurrentCmdToContainer();
        }
        mCommand = NoCommand;
        break;
    case AirSyncFetch:
        mCommand = NoCommand;
        break;
    case AirSyncCollection:
        // The finished collection is stored before it is cleared. Back in InSync, a Status that
        // follows belongs to the whole reply.
        mCollections.append(mCollection);
        mCollection.clear();
        mParseState = InSync;
        break;
    case AirSyncApplicationData:
        // Files the item while mAppDataType still names its parser; resetting the type first would
        // leave the parsed item unfiled. mCommand stays set until the command's own end tag.
        appendCurrentCmdToContainer();
        mAppDataType = NoAppData;
        mInAppData = false;
        break;
    case AirSyncSoftDelete:
        appendCurrentCmdToContainer();
        mCommand = NoCommand;
        break;
    default:
        break;
    }
    WbxmlParserBase::onEndElement(codePage, token);
}

void SyncResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                   const QByteArray &data)
{
    if (codePage != AirSyncPage) {
        if (mInAppData) {
            // A refused file reference is dropped alone, and the rest of the item is still read.
            if (code(codePage, token) == AirSyncBaseFileReference && !acceptIdentifier(text, "file reference", 0))
                return;
            parseAppData(codePage, token, text, data);
        } else {
            qCWarning(eas).nospace().noquote() << "Unexpected page: " << codePage << ", token: " << token
                                               << ", content: " << text;
        }
        return;
    }

    const unsigned int tag = code(codePage, token);
    if (tag == AirSyncServerId) {
        // One item, or one answer to the device's own change, of an id the
        // device could never send back is left out: the others and the
        // collection's new key still apply.
        mItemLeftOut = !sendableIdentifier(text, answersClientChange() ? "answer's item id" : "item id",
                                           "Item left out:");
        if (mItemLeftOut) {
            mCollection.appendLeftOutId(text.left(MaxIdentifierLength));
            // A refused sync key or collection id never reaches its setter below, so the
            // collection does not take it over.
            return;
        }
    } else if ((tag == AirSyncSyncKey || tag == AirSyncCollectionId) && !acceptIdentifier(text, "identifier")) {
        return;
    }
    switch (tag) {
    case AirSyncSyncKey:
        qCInfo(eas).noquote() << "SYNC_KEY = " << text;
        mCollection.setSyncKey(text);
        break;
    case AirSyncClientId:
        if (mParseState == InResponses && mCommand == AddCommand) {
            qCInfo(eas).noquote() << "CLIENT_ID " << text;
            // A ServerId wins in either order: ClientId fills only an empty id, and a ServerId
            // read later overwrites it.
            mAddResponse.setClientId(text);
        } else if (mParseState == InResponses && mCommand == DeleteCommand && mDeleteResponse.serverId().isEmpty()) {
            // Horde names the deleted item there.
            mDeleteResponse.setServerId(text);
        }
        break;
    case AirSyncServerId:
        // Items the server sends, and fetched items, keep their id in mServerId until they are
        // filed; answers to the device's own commands carry it in their answer object.
        if (!answersClientChange())
            mServerId = text;
        else if (mCommand == AddCommand)
            mAddResponse.setServerId(text);
        else if (mCommand == ChangeCommand)
            mChangeResponse.setServerId(text);
        else
            mDeleteResponse.setServerId(text);
        break;
    case AirSyncStatus:
        readStatus(text);
        break;
    case AirSyncClass:
        readClass(text);
        break;
    case AirSyncCollectionId:
        qCInfo(eas).noquote() << "COLLECTION_ID = " << text;
        mCollection.setId(text);
        break;
    case AirSyncApplicationData:
        break;
    case AirSyncLimit:
        if (ParserConversions::toInt(text, mLimit, "Cannot convert to int: "))
            qCInfo(eas).noquote() << "MORE_LIMIT = " << text;
        break;
    default:
        qCWarning(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << codePage
                                           << ", token: " << token;
        break;
    }
}

void SyncResponseParser::readStatus(const QString &text)
{
    unsigned int status = 0;
    // Text that is no number leaves the earlier status in place.
    if (!ParserConversions::toUint(text, status, "Cannot convert to uint: "))
        return;
    // The same Status tag has three owners, told apart by the state. For example, directly inside
    // Collection it goes to mCollection, after the Collection's end to mStatus, and inside an Add
    // answer to mAddResponse.
    if (mParseState == InCollection) {
        mCollection.setStatus(status);
    } else if (mParseState == InSync) {
        mStatus = status;
    } else if (mParseState == InResponses) {
        // The status of a Fetch answer is not kept: a fetched item either comes or not.
        if (mCommand == AddCommand)
            mAddResponse.setStatus(status);
        else if (mCommand == ChangeCommand)
            mChangeResponse.setStatus(status);
        else if (mCommand == DeleteCommand)
            mDeleteResponse.setStatus(status);
    }
}

void SyncResponseParser::readClass(const QString &text)
{
    // A Class met elsewhere, such as in a Delete or Fetch answer, is ignored.
    if (mParseState == InCollection) {
        qCInfo(eas).noquote() << "CLASS = " << text;
        mCollection.setClass(text);
    } else if (mParseState == InResponses && mCommand == AddCommand) {
        qCInfo(eas).noquote() << "CmdAdd CLASS = " << text;
        mAddResponse.setClass(text);
    } else if (mParseState == InResponses && mCommand == ChangeCommand) {
        qCInfo(eas).noquote() << "CmdChange CLASS = " << text;
        mChangeResponse.setClass(text);
    }
}

void SyncResponseParser::parseAppData(unsigned int codePage, unsigned int token, const QString &text,
                                      const QByteArray &data)
{
    if (mAppDataType == NoAppData)
        setAppDataType(codePage);
    // Body data that comes before the first mail element goes to mBody; once such an element has
    // set the type, further body fields go straight to the mail parser.
    if (mAppDataType == NoAppData)
        parseBodyFields(codePage, token, text, data);
    else
        withAppDataParser([&](auto &parser) { parser.onContent(codePage, token, text, data); });
}

void SyncResponseParser::parseBodyFields(unsigned int codePage, unsigned int token, const QString &text,
                                         const QByteArray &data)
{
    using ParserConversions::setInt;
    const char intMessage[] = "Cannot convert to int: ";
    const unsigned int tag = code(codePage, token);
    switch (tag) {
    case AirSyncBaseType:
        setInt(mBody, &EasBodyContainer::setType, text, intMessage);
        break;
    case AirSyncBaseBody:
        break;
    case AirSyncBaseData:
        // Takes the raw bytes rather than the text, and appends, so data arriving in several
        // pieces adds up.
        mBody.appendBytes(data);
        break;
    case AirSyncBaseEstimatedDataSize:
        setInt(mBody, &EasBodyContainer::setEstimatedDataSize, text, intMessage);
        break;
    case AirSyncBaseTruncated:
        ParserConversions::setBool(mBody, &EasBodyContainer::setTruncated, text, "Cannot convert to bool: ");
        break;
    case AirSyncBasePreview:
        mBody.setPreview(text);
        break;
    case AirSyncBaseBodyPart:
        setInt(mBody, &EasBodyContainer::setPart, text, intMessage);
        break;
    default:
        qCWarning(eas) << "unhandled field:" << tag;
        break;
    }
}

template<typename Parser, typename Item>
void SyncResponseParser::appendItem(Parser &parser, ItemAppender<Item> added, ItemAppender<Item> changed,
                                    ItemAppender<Item> fetched)
{
    // A body read before the item's kind was known belongs to the item.
    if (!mBody.isEmpty()) {
        // Has to happen before takeItem() below, or the item would be filed without its body.
        parser.setBodyContainer(mBody);
        mBody.clear();
    }
    // The command picks the list: with ChangeCommand a mail goes to appendChangedEmails. With
    // NoCommand or a delete command the pointer is null and the item is dropped.
    const ItemAppender<Item> append = mCommand == AddCommand       ? added
                                      : mCommand == ChangeCommand  ? changed
                                      : mCommand == FetchCommand   ? fetched
                                                                   : nullptr;
    if (append && !mItemLeftOut)
        (mCollection.*append)(parser.takeItem(), mServerId);
    // Runs for dropped and left-out items too, so their fields do not leak into the next item of
    // this kind.
    parser.reset();
}

// Called at the end of ApplicationData, of SoftDelete, and of a Delete outside Responses. The data
// type set by the item's elements selects the parser and its three target lists.
void SyncResponseParser::appendCurrentCmdToContainer()
{
    switch (mAppDataType) {
    case EmailAppData:
        appendItem(mEmailParser, &SyncCollection::appendAddedEmails,
                   &SyncCollection::appendChangedEmails, &SyncCollection::appendFetchedEmails);
        break;
    case ContactsAppData:
        appendItem(mContactsParser, &SyncCollection::appendAddedContacts,
                   &SyncCollection::appendChangedContacts, &SyncCollection::appendFetchedContacts);
        break;
    case CalendarAppData:
        appendItem(mCalendarParser, &SyncCollection::appendAddedCalendars,
                   &SyncCollection::appendChangedCalendars, &SyncCollection::appendFetchedCalendars);
        break;
    default:
        // No parser was picked. Deletes and soft deletes share one list of ids; an Add or Change
        // whose data named no known page is not filed.
        if ((mCommand == DeleteCommand || mCommand == SoftDeleteCommand) && !mItemLeftOut)
            mCollection.appendDeletedIds(mServerId);
        break;
    }
    // Both belong to the item just handled: a kept id could be filed with the next item, and a
    // kept flag could suppress it.
    mServerId = QString();
    mItemLeftOut = false;
}

bool SyncResponseParser::answersClientChange() const
{
    // Fetch is not counted although its answer also stands in Responses: it brings an item, which
    // is filed under mServerId like those the server sends by itself.
    return mParseState == InResponses
            && (mCommand == AddCommand || mCommand == ChangeCommand || mCommand == DeleteCommand);
}

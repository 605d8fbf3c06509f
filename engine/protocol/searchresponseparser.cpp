/*
 * Turns the element events of a Search reply into status values, counts and lists of items. The
 * position tells whose Status is being read, and the result kind, set by Class, by a GAL field or
 * by the code page of a property, selects the parser that gets the events inside Properties. Ids
 * are held as pending until the Result element closes; then storeResult() joins them to the
 * finished item and clears the way for the next one. The item parsers are members reused from
 * result to result, so each must be reset once its item is taken.
 */
#include "searchresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

#include <limits>

using namespace EasTag;

namespace {

void warnUnexpectedElement(unsigned int codePage, unsigned int token)
{
    qCWarning(eas).nospace() << "Unexpected element, page: " << codePage << ", token: " << token;
}

// Elements this parser reads itself, inside Properties too.
bool isOwnElement(quint32 element)
{
    switch (element) {
    case SearchSearch:
    case SearchStore:
    case SearchRange:
    case SearchStatus:
    case SearchResponse:
    case SearchResult:
    case SearchProperties:
    case SearchTotal:
    case SearchLongId:
    case AirSyncClass:
    case AirSyncCollectionId:
        return true;
    default:
        // Relies on the GAL codes from DisplayName to Data being consecutive; a field outside that
        // run would need a case of its own above.
        return element >= GALDisplayName && element <= GALData;
    }
}

bool readUnsigned(const QString &text, int &value)
{
    unsigned int number = 0;
    // On failure the value is left alone, so the caller keeps what it had. The second test refuses
    // numbers such as 3000000000, which fit an unsigned int but would turn negative as an int.
    if (!ParserBase::stringToUint(text, number, 10) || number > unsigned(std::numeric_limits<int>::max())) {
        qCWarning(eas).nospace().noquote() << "Cannot convert to uint: " << text;
        return false;
    }
    value = int(number);
    return true;
}

// The item may be a reference into the parser, so it is copied into the list before the parser is
// reset. The ids are set on the copy because they come from outside Properties and the item parser
// does not see them.
template<typename Item, typename Parser>
void takeItem(QList<Item> &items, const Item &item, Parser &parser, const QString &longId,
              const QString &collectionId)
{
    items.append(item);
    items.last().setLongId(longId);
    items.last().setCollectionId(collectionId);
    parser.reset();
}

} // namespace

SearchResponseParser::SearchResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

SearchResponseParser::~SearchResponseParser() = default;

bool SearchResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mPosition == SearchDone;
}

void SearchResponseParser::parse(const QByteArray &data)
{
    // An empty reply brings no closing Search element, so the position that ready() waits for is
    // set here.
    if (data.isEmpty())
        mPosition = SearchDone;
    // The results of an earlier reply must go before the base class starts reading, since the
    // events of the new one append to the same lists.
    mStatus = 0;
    mStoreStatus = 0;
    mLowIndexRange = -1;
    mHighIndexRange = -1;
    mTotal = 0;
    mEmailItems.clear();
    mCalendarItems.clear();
    mContactItems.clear();
    mGalItems.clear();
    mGalEntry.clear();
    WbxmlParserBase::parse(data);
}

int SearchResponseParser::kindOfPage(unsigned int codePage)
{
    switch (codePage) {
    case EmailPage:
    case Email2Page:
        return EmailKind;
    case ContactsPage:
    case Contacts2Page:
        return ContactKind;
    case CalendarPage:
        return CalendarKind;
    default:
        return NoKind;
    }
}

// Returns null for a result of no known kind, of an unread Class or from the address book, so
// callers must test it. Their other properties are then skipped without a warning.
AppDataParserBase *SearchResponseParser::itemParser()
{
    switch (mResultKind) {
    case EmailKind:
        return &mEmailParser;
    case ContactKind:
        return &mContactsParser;
    case CalendarKind:
        return &mCalendarParser;
    default:
        return nullptr;
    }
}

void SearchResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    const quint32 element = code(codePage, token);
    switch (element) {
    case SearchSearch:
        mPosition = InSearch;
        return;
    case SearchStore:
        mPosition = InStore;
        return;
    case SearchResult:
        mPosition = InResult;
        // Each result names its own kind; one without a known kind is dropped,
        // not filed with the result before it.
        mResultKind = NoKind;
        return;
    case SearchProperties:
        mInProperties = true;
        return;
    default:
        break;
    }
    // GAL fields stop here as well, so they never reach the guess by page; readGalField() sets
    // their kind when the content arrives.
    if (isOwnElement(element))
        return;
    if (mInProperties) {
        // Only an undecided result is guessed. If the first property is on Contacts2Page, the
        // result becomes a contact, and later elements from other pages still go to the contacts
        // parser. A property on a page that tells nothing is dropped and the next one is tried.
        if (mResultKind == NoKind)
            mResultKind = kindOfPage(codePage);
        if (AppDataParserBase *parser = itemParser())
            parser->onStartElement(codePage, token);
        return;
    }
    warnUnexpectedElement(codePage, token);
}

void SearchResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    const quint32 element = code(codePage, token);
    switch (element) {
    case SearchSearch:
        mPosition = SearchDone;
        break;
    case SearchStore:
        mPosition = InSearch;
        break;
    case SearchProperties:
        mInProperties = false;
        break;
    case SearchResult:
        storeResult();
        // Going back to the store level lets a Status that follows the results still count as the
        // store's.
        mPosition = InStore;
        break;
    default:
        if (isOwnElement(element))
            break;
        if (mInProperties) {
            if (AppDataParserBase *parser = itemParser())
                parser->onEndElement(codePage, token);
        } else {
            warnUnexpectedElement(codePage, token);
        }
        break;
    }
    WbxmlParserBase::onEndElement(codePage, token);
}

void SearchResponseParser::storeResult()
{
    switch (mResultKind) {
    case EmailKind:
        takeItem(mEmailItems, mEmailParser.mailItem(), mEmailParser, mPendingLongId, mPendingCollectionId);
        break;
    case ContactKind:
        takeItem(mContactItems, mContactsParser.contactItem(), mContactsParser, mPendingLongId,
                 mPendingCollectionId);
        break;
    case CalendarKind:
        takeItem(mCalendarItems, mCalendarParser.calendarItem(), mCalendarParser, mPendingLongId,
                 mPendingCollectionId);
        break;
    case GalKind:
        mGalItems.append(mGalEntry);
        mGalEntry.clear();
        break;
    default:
        break;
    }
    // Cleared for dropped results too, or their ids would be attached to the next result that
    // lacks its own.
    mPendingLongId.clear();
    mPendingCollectionId.clear();
}

bool SearchResponseParser::readGalField(quint32 element, const QString &text, const QByteArray &data)
{
    switch (element) {
    case GALDisplayName:
        mGalEntry.setDisplayName(text);
        break;
    case GALPhone:
        mGalEntry.setPhone(text);
        break;
    case GALOffice:
        mGalEntry.setOffice(text);
        break;
    case GALTitle:
        mGalEntry.setTitle(text);
        break;
    case GALCompany:
        mGalEntry.setCompany(text);
        break;
    case GALAlias:
        mGalEntry.setAlias(text);
        break;
    case GALFirstName:
        mGalEntry.setFirstName(text);
        break;
    case GALLastName:
        mGalEntry.setLastName(text);
        break;
    case GALHomePhone:
        mGalEntry.setHomePhone(text);
        break;
    case GALMobilePhone:
        mGalEntry.setMobilePhone(text);
        break;
    case GALEmailAddress:
        mGalEntry.setEmailAddress(text);
        break;
    case GALStatus: {
        int status = 0;
        if (readUnsigned(text, status))
            mGalEntry.setPictureStatus(status);
        break;
    }
    case GALData:
        // A long picture may arrive split.
        mGalEntry.setPictureData(mGalEntry.pictureData() + data);
        break;
    default:
        return false;
    }
    // Any GAL field marks the whole result as an address-book entry, whatever kind was set before,
    // so it needs no Class. A picture status that cannot be read still counts as such a field.
    mResultKind = GalKind;
    return true;
}

void SearchResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                     const QByteArray &data)
{
    const quint32 element = code(codePage, token);
    // A refused identifier returns before anything is stored, so the pending id keeps its former
    // value. A refused file reference is withheld from the item parser in the same way.
    if ((element == AirSyncCollectionId && !acceptIdentifier(text, "identifier"))
        || ((element == SearchLongId || element == AirSyncBaseFileReference) && !acceptIdentifier(text, "reference", 0)))
        return;
    switch (element) {
    case AirSyncClass:
        if (text == QLatin1String("Email")) {
            mResultKind = EmailKind;
        } else if (text == QLatin1String("Calendar")) {
            mResultKind = CalendarKind;
        } else if (text == QLatin1String("Contacts")) {
            mResultKind = ContactKind;
        } else {
            qCWarning(eas).nospace().noquote() << "Unhandled Class: " << text;
            // Unlike NoKind, this value blocks the guess by page, so even properties on the mail
            // page are not read as a mail.
            mResultKind = UnknownKind;
        }
        return;
    case AirSyncCollectionId:
        mPendingCollectionId = text;
        return;
    case SearchRange: {
        const QStringList parts = text.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        int low = 0;
        int high = 0;
        // "0-49" gives 0 and 49. Both parts are read into locals first, so a text such as "0-x" or
        // "5" changes neither end of the stored range.
        if (parts.size() == 2 && stringToInt(parts.at(0), low, 10) && stringToInt(parts.at(1), high, 10)) {
            mLowIndexRange = low;
            mHighIndexRange = high;
        } else {
            qCWarning(eas).nospace().noquote() << "Cannot parse range: " << text;
        }
        return;
    }
    case SearchStatus: {
        int status = 0;
        if (!readUnsigned(text, status))
            return;
        // The same tag serves the reply and the store, and only the position tells them apart. A
        // Status met while inside a Result is ignored.
        if (mPosition == InSearch)
            mStatus = status;
        else if (mPosition == InStore)
            mStoreStatus = status;
        return;
    }
    case SearchTotal:
        readUnsigned(text, mTotal);
        return;
    case SearchLongId:
        mPendingLongId = text;
        return;
    default:
        break;
    }
    // Tried before the item parsers, so address-book fields are read here even when the result
    // already has another kind.
    if (readGalField(element, text, data))
        return;
    if (mInProperties) {
        if (AppDataParserBase *parser = itemParser())
            parser->onContent(codePage, token, text, data);
        return;
    }
    qCWarning(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << codePage
                                       << ", token: " << token;
}

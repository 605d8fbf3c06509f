/*
 * Turns the start, content and end events of a contact's elements into values of one
 * EasContactsItem. Plain text elements are looked up by code in a hash of setters and stored at
 * once. The lists, numbers, flags and body values go through a second set of tables that hold one
 * small handler per element. Categories and children are gathered in member lists and reach the
 * item only when the enclosing element ends. Both lookups are static and shared by the parser
 * objects, so what belongs to one contact is held in the members, and reset() has to run between
 * two contacts.
 */
#include "contactsappdataparser.h"

#include "appdatatables_p.h"
#include "eastags.h"
#include "parserconversions_p.h"

using namespace EasTag;
using ParserConversions::setBool;
using ParserConversions::setInt;

namespace {

const char kIntMessage[] = "Cannot convert to int:";

using TextSetter = void (EasContactsItem::*)(const QString &);

// The contact's plain text elements and the setter of each.
const QHash<quint32, TextSetter> &textSetters()
{
    using I = EasContactsItem;
    // Built on the first call and only read afterwards. The keys join code page and token in one
    // number, so equal tokens of the Contacts and Contacts2 pages don't collide.
    static const QHash<quint32, TextSetter> setters = {
        {ContactsAnniversary, &I::setAnniversary},
        {ContactsAssistantName, &I::setAssistantName},
        {ContactsAssistantTelephoneNumber, &I::setAssistantPhoneNumber},
        {ContactsBirthday, &I::setBirthday},
        {ContactsBusiness2PhoneNumber, &I::setBusiness2PhoneNumber},
        {ContactsBusinessCity, &I::setBusinessAddressCity},
        {ContactsBusinessCountry, &I::setBusinessAddressCountry},
        {ContactsBusinessPostalCode, &I::setBusinessAddressPostalCode},
        {ContactsBusinessState, &I::setBusinessAddressState},
        {ContactsBusinessStreet, &I::setBusinessAddressStreet},
        {ContactsBusinessFaxNumber, &I::setBusinessFaxNumber},
        {ContactsBusinessPhoneNumber, &I::setBusinessPhoneNumber},
        {ContactsCarPhoneNumber, &I::setCarPhoneNumber},
        {ContactsCompanyName, &I::setCompanyName},
        {ContactsDepartment, &I::setDepartment},
        {ContactsEmail1Address, &I::setEmail1Address},
        {ContactsEmail2Address, &I::setEmail2Address},
        {ContactsEmail3Address, &I::setEmail3Address},
        {ContactsFileAs, &I::setFileAs},
        {ContactsFirstName, &I::setFirstName},
        {ContactsHome2PhoneNumber, &I::setHome2PhoneNumber},
        {ContactsHomeCity, &I::setHomeAddressCity},
        {ContactsHomeCountry, &I::setHomeAddressCountry},
        {ContactsHomePostalCode, &I::setHomeAddressPostalCode},
        {ContactsHomeState, &I::setHomeAddressState},
        {ContactsHomeStreet, &I::setHomeAddressStreet},
        {ContactsHomeFaxNumber, &I::setHomeFaxNumber},
        {ContactsHomePhoneNumber, &I::setHomePhoneNumber},
        {ContactsJobTitle, &I::setJobTitle},
        {ContactsLastName, &I::setLastName},
        {ContactsMiddleName, &I::setMiddleName},
        {ContactsMobilePhoneNumber, &I::setMobilePhoneNumber},
        {ContactsOfficeLocation, &I::setOfficeLocation},
        {ContactsOtherCity, &I::setOtherAddressCity},
        {ContactsOtherCountry, &I::setOtherAddressCountry},
        {ContactsOtherPostalCode, &I::setOtherAddressPostalCode},
        {ContactsOtherState, &I::setOtherAddressState},
        {ContactsOtherStreet, &I::setOtherAddressStreet},
        {ContactsPagerNumber, &I::setPagerNumber},
        {ContactsRadioPhoneNumber, &I::setRadioPhoneNumber},
        {ContactsSpouse, &I::setSpouse},
        {ContactsSuffix, &I::setSuffix},
        {ContactsTitle, &I::setTitle},
        {ContactsWebPage, &I::setWebPage},
        {ContactsYomiCompanyName, &I::setYomiCompanyName},
        {ContactsYomiFirstName, &I::setYomiFirstName},
        {ContactsYomiLastName, &I::setYomiLastName},
        {ContactsPicture, &I::setPicture},
        {ContactsAlias, &I::setAlias},
        {Contacts2CustomerId, &I::setCustomerId},
        {Contacts2GovernmentId, &I::setGovernmentId},
        {Contacts2IMAddress, &I::setImAddress},
        {Contacts2IMAddress2, &I::setImAddress2},
        {Contacts2IMAddress3, &I::setImAddress3},
        {Contacts2ManagerName, &I::setManagerName},
        {Contacts2CompanyMainPhone, &I::setCompanyMainPhone},
        {Contacts2AccountName, &I::setAccountName},
        {Contacts2NickName, &I::setNickName},
        {Contacts2MMS, &I::setMms},
    };
    return setters;
}

} // namespace

ContactsAppDataParser::ContactsAppDataParser(QObject *parent)
    : AppDataParserBase(parent)
{
}

ContactsAppDataParser::~ContactsAppDataParser() = default;

// Sets the body as a whole. Call it after reset(), which clears the item and would take the body
// with it.
void ContactsAppDataParser::setBodyContainer(const EasBodyContainer &body)
{
    mContactItem.setBody(body);
}

// Needed after takeItem(): the item has been moved from, and its values can't be relied on until
// clear() has run. The two lists are emptied as well, so that entries of a contact that broke off
// don't stay behind.
void ContactsAppDataParser::reset()
{
    mContactItem.clear();
    mCategories.clear();
    mChildren.clear();
}

// The handlers capture nothing and get the parser as an argument, which is why one static set can
// serve every instance. A handler that captured a parser would stay tied to the first one that
// called this.
const AppDataTables<ContactsAppDataParser> &ContactsAppDataParser::tables()
{
    using P = ContactsAppDataParser;
    using T = const QString &;
    using B = const QByteArray &;
    static const AppDataTables<P> tables = [] {
        AppDataTables<P> t;
        // A list starts empty at its opening element, so a second Categories element in the same
        // contact replaces the first one's entries rather than adding to them.
        t.starts = {
            {ContactsCategories, [](P &p) { p.mCategories.clear(); }},
            {ContactsChildren, [](P &p) { p.mChildren.clear(); }},
        };
        // For a contact with the categories "Work" and "Home", two content events fill mCategories
        // and this end event stores both at once. If no Category came in between, an empty list is
        // stored.
        t.ends = {
            {ContactsCategories, [](P &p) { p.mContactItem.setCategories(p.mCategories); }},
            {ContactsChildren, [](P &p) { p.mContactItem.setChildren(p.mChildren); }},
        };
        t.contents = {
            {ContactsCategory, [](P &p, T t, B) { p.mCategories.append(t); }},
            {ContactsChild, [](P &p, T t, B) { p.mChildren.append(t); }},
            {ContactsWeightedRank, [](P &p, T t, B) {
                 // Numbers and flags arrive as text too, so they go through setInt() or setBool(),
                 // which get the item and the setter to use.
                 setInt(p.mContactItem, &EasContactsItem::setWeightedRank, t, kIntMessage);
             }},
            {AirSyncBaseType, [](P &p, T t, B) {
                 setInt(p.mContactItem, &EasContactsItem::setBodyContainerType, t, kIntMessage);
             }},
            {AirSyncBaseData, [](P &p, T t, B) { p.mContactItem.setBodyContainerData(t); }},
            {AirSyncBaseEstimatedDataSize, [](P &p, T t, B) {
                 setInt(p.mContactItem, &EasContactsItem::setBodyContainerEstimatedDataSize, t, kIntMessage);
             }},
            {AirSyncBaseTruncated, [](P &p, T t, B) {
                 setBool(p.mContactItem, &EasContactsItem::setBodyContainerTruncated, t, "Cannot convert to bool: ");
             }},
            {AirSyncBaseNativeBodyType, [](P &p, T t, B) {
                 setInt(p.mContactItem, &EasContactsItem::setNativeBodyType, t, kIntMessage);
             }},
            {AirSyncBasePreview, [](P &p, T t, B) { p.mContactItem.setBodyContainerPreview(t); }},
            // The element's own text is the number of the part that holds the notes.
            {AirSyncBaseBodyPart, [](P &p, T t, B) {
                 setInt(p.mContactItem, &EasContactsItem::setBodyContainerPart, t, kIntMessage);
             }},
        };
        // Body has no handler of its own; its values come in the child elements handled above.
        t.ignored = {AirSyncBaseBody};
        // The text elements are stored by onContent() before it asks these tables, so here only
        // their codes are entered. Taking them from textSetters() keeps the two in step: a new
        // text element needs one line there and none here.
        for (auto it = textSetters().cbegin(); it != textSetters().cend(); ++it)
            t.ignored.insert(it.key());
        // Comes last, once all four parts are filled.
        t.build();
        return t;
    }();
    return tables;
}

void ContactsAppDataParser::onStartElement(unsigned int codePage, unsigned int token)
{
    tables().start(*this, codePage, token);
}

void ContactsAppDataParser::onEndElement(unsigned int codePage, unsigned int token)
{
    tables().end(*this, codePage, token);
}

void ContactsAppDataParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                      const QByteArray &data)
{
    // value() gives a null member pointer for a code that isn't in the hash, and that sends the
    // element on to the tables. FirstName, for example, ends here with setFirstName(), while
    // Category has no text setter and is appended by its handler. An element entered in both
    // places would never reach its handler.
    if (const TextSetter setter = textSetters().value(EasTag::code(codePage, token)))
        (mContactItem.*setter)(text);
    else
        tables().content(*this, codePage, token, text, data);
}

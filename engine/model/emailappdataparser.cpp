/*
 * Turns the element events of one mail into an EasEmailItem by way of tables that map an element
 * code to a small handler for its start, its end or its content. Content handlers store a leaf in
 * the item or in the working container it belongs to, and end handlers pass filled containers on
 * to their parent. Two pieces of state steer leaves that occur in several places: mSection for
 * AirSyncBase elements and mInMeetingRequest for recurrence data. reset() has to run between two
 * items, and setChangeItem() after it, as reset() switches recording off.
 */
#include "emailappdataparser.h"

#include "appdatatables_p.h"
#include "eastags.h"
#include "parserconversions_p.h"

using namespace EasTag;
using ParserConversions::setBool;
using ParserConversions::setInt;
using ParserConversions::setUint;
using ParserConversions::toUint;
using Rule = EasRecurrenceContainer;

namespace {

// Warning texts of the conversions, as the logs have always read them.
const char kUintA[] = "Cannot convert to uint:";
const char kUintB[] = "Cannot convert to uint: ";
const char kIntC[] = "Cannot convert to int:";
const char kIntD[] = "Cannot convert to int: ";
const char kBoolE[] = "Cannot convert to bool:";
const char kBoolF[] = "Cannot convert to bool: ";

// A number without a target is still checked, so that the log shows it.
void toInt(const QString &text, const char *message)
{
    int number = 0;
    ParserConversions::toInt(text, number, message);
}

// Shares its name with the three-argument conversion brought in by the using-declaration; the
// number of arguments picks the one called. toUint(t, kUintB) only checks, while toUint(t, v,
// kUintB) also puts the value in v and tells whether it converted.
void toUint(const QString &text, const char *message)
{
    unsigned int number = 0;
    ParserConversions::toUint(text, number, message);
}

} // namespace

EmailAppDataParser::EmailAppDataParser(QObject *parent)
    : AppDataParserBase(parent)
    , mTables(tables())
{
}

EmailAppDataParser::~EmailAppDataParser() = default;

// Writes to the item directly, past the section handling and the change recording. It has to come
// after reset(), which clears the item, and a Body element that ends later sets the body again.
void EmailAppDataParser::setBodyContainer(const EasBodyContainer &body)
{
    mMailItem.setBody(body);
}

// Needed also when the previous item broke off halfway: mSection and mInMeetingRequest are
// otherwise put back only by the end handlers.
void EmailAppDataParser::reset()
{
    mChangeItem = false;
    mInMeetingRequest = false;
    mSection = NoSection;
    // After takeItem() the item has been moved from and its content is unspecified; clearing gives
    // it a known state again.
    mMailItem.clear();
    // Each working container is cleared when its element starts. The lists
    // are cleared here too: an element outside its parent (a Category
    // outside Categories) fills them, and nothing of one item may reach the next.
    if (!mCategories.isEmpty())
        mCategories.clear();
    if (!mRecurrences.isEmpty())
        mRecurrences.clear();
    if (!mAttachments.isEmpty())
        mAttachments.clear();
}

// Being a member, this function lets the lambdas below touch the private fields of the parser they
// are given. None of them captures anything: one set of tables serves all parsers, and the parser
// at work comes in as the argument p.
const AppDataTables<EmailAppDataParser> &EmailAppDataParser::tables()
{
    using P = EmailAppDataParser;
    using T = const QString &;
    using B = const QByteArray &;
    // Built at the first call alone; the language guarantees a single run even if two threads
    // arrive together.
    static const AppDataTables<P> tables = [] {
        AppDataTables<P> t;
        t.starts = {
            {EmailCategories, [](P &p) { p.mCategories.clear(); }},
            {EmailMeetingRequest, [](P &p) {
                 p.mInMeetingRequest = true;
                 p.mMeetingRequest.clear();
             }},
            {EmailRecurrences, [](P &p) { p.mRecurrences.clear(); }},
            {EmailRecurrence, [](P &p) { p.mRecurrence.clear(); }},
            {EmailFlag, [](P &p) { p.mFlag.clear(); }},
            {AirSyncBaseBody, [](P &p) {
                 // Type, Data and other AirSyncBase leaves have the same code in a body, a body
                 // part and an attachment; the section set here is what tells them apart.
                 p.mSection = BodySection;
                 p.mBody.clear();
             }},
            {AirSyncBaseAttachment, [](P &p) {
                 p.mSection = AttachmentSection;
                 p.mAttachment.clear();
             }},
            {AirSyncBaseBodyPart, [](P &p) {
                 p.mSection = BodyPartSection;
                 p.mBodyPart.clear();
             }},
        };
        // The handlers build on each other from the inside out: Recurrence adds its rule to
        // mRecurrences, Recurrences hands the list to the request, and MeetingRequest hands the
        // request to the item. A container still open when its parent ends would be missing from
        // it.
        t.ends = {
            {EmailCategories, [](P &p) {
                 p.mMailItem.setCategories(p.mCategories);
                 p.mCategories.clear();
                 // An empty Categories in a change clears them: it has no leaf to record.
                 if (p.mChangeItem)
                     p.mMailItem.appendChangedField(EmailCategories);
             }},
            {EmailMeetingRequest, [](P &p) {
                 p.mInMeetingRequest = false;
                 p.mMailItem.setMeetingRequest(p.mMeetingRequest);
                 p.mMeetingRequest.clear();
             }},
            {EmailRecurrences, [](P &p) {
                 // The same element code serves both parents; the flag, set at the start of
                 // MeetingRequest and dropped at its end, picks the one that gets the list.
                 if (p.mInMeetingRequest)
                     p.mMeetingRequest.setRecurrences(p.mRecurrences);
                 else
                     p.mMailItem.setRecurrences(p.mRecurrences);
                 p.mRecurrences.clear();
             }},
            {EmailRecurrence, [](P &p) {
                 p.mRecurrences.append(p.mRecurrence);
                 p.mRecurrence.clear();
             }},
            {EmailFlag, [](P &p) {
                 // Goes over even when no leaf was read; the leaf handlers of the flag are what
                 // marks it as not empty.
                 p.mMailItem.setFlag(p.mFlag);
                 p.mFlag.clear();
                 // An empty Flag in a change clears the flag: it has no leaf to record.
                 if (p.mChangeItem)
                     p.mMailItem.appendChangedField(EmailFlag);
             }},
            {AirSyncBaseBody, [](P &p) {
                 p.mMailItem.setBody(p.mBody);
                 p.mBody.clear();
                 p.mSection = NoSection;
             }},
            {AirSyncBaseAttachments, [](P &p) {
                 p.mMailItem.setAttachments(p.mAttachments);
                 // Attachments has no start handler, so this clear, together with reset(), is what
                 // keeps the entries of one list out of the next.
                 p.mAttachments.clear();
             }},
            {AirSyncBaseAttachment, [](P &p) {
                 p.mAttachments.append(p.mAttachment);
                 p.mAttachment.clear();
                 // mSection holds a single value and no stack: a section that ends leaves none
                 // open, so the three sections must not nest.
                 p.mSection = NoSection;
             }},
            {AirSyncBaseBodyPart, [](P &p) {
                 p.mMailItem.setBodyPart(p.mBodyPart);
                 p.mBodyPart.clear();
                 p.mSection = NoSection;
             }},
        };
        // Each handler gets the leaf both as text (t) and as bytes (d). GlobalObjId,
        // ConversationId and ConversationIndex use the bytes, by way of ownedBytes(). An entry
        // with an empty body, such as the one for Email2UmAttOrder, accepts the element and drops
        // its value.
        t.contents = {
            // Email
            {EmailDateReceived, [](P &p, T t, B) { p.mMailItem.setDateReceived(t); }},
            {EmailDisplayTo, [](P &p, T t, B) { p.mMailItem.setDisplayTo(t); }},
            {EmailImportance, [](P &p, T t, B) { setUint(p.mMailItem, &EasEmailItem::setImportance, t, kUintA); }},
            {EmailMessageClass, [](P &p, T t, B) { p.mMailItem.setMessageClass(t); }},
            {EmailSubject, [](P &p, T t, B) { p.mMailItem.setSubject(t); }},
            {EmailRead, [](P &p, T t, B) { setBool(p.mMailItem, &EasEmailItem::setRead, t, kBoolE); }},
            {EmailTo, [](P &p, T t, B) { p.mMailItem.setRecipientsTo(t); }},
            {EmailCc, [](P &p, T t, B) { p.mMailItem.setRecipientsCc(t); }},
            {EmailFrom, [](P &p, T t, B) { p.mMailItem.setFromAddress(t); }},
            {EmailReplyTo, [](P &p, T t, B) { p.mMailItem.setReplyTo(t); }},
            {EmailAllDayEvent, [](P &p, T t, B) {
                 setUint(p.mMeetingRequest, &EasMeetingRequestContainer::setAllDayEvent, t, kUintA);
             }},
            {EmailCategory, [](P &p, T t, B) { p.mCategories.append(t); }},
            {EmailDTStamp, [](P &p, T t, B) { p.mMeetingRequest.setDtStamp(t); }},
            {EmailEndTime, [](P &p, T t, B) { p.mMeetingRequest.setEndTime(t); }},
            {EmailInstanceType, [](P &p, T t, B) {
                 setUint(p.mMeetingRequest, &EasMeetingRequestContainer::setInstanceType, t, kUintA);
             }},
            {EmailBusyStatus, [](P &p, T t, B) {
                 setUint(p.mMeetingRequest, &EasMeetingRequestContainer::setBusyStatus, t, kUintA);
             }},
            {EmailLocation, [](P &p, T t, B) { p.mMeetingRequest.setLocation(t); }},
            {EmailOrganizer, [](P &p, T t, B) { p.mMeetingRequest.setOrganizer(t); }},
            {EmailRecurrenceId, [](P &p, T t, B) {
                 // Inside a request the id goes to the request, even while one of its Recurrence
                 // elements is open; only without a request does it go to the rule.
                 if (p.mInMeetingRequest)
                     p.mMeetingRequest.setRecurrenceId(t);
                 else
                     p.mRecurrence.setRecurrenceId(t);
             }},
            {EmailReminder, [](P &p, T t, B) {
                 setInt(p.mMeetingRequest, &EasMeetingRequestContainer::setReminder, t, kIntC);
             }},
            {EmailResponseRequested, [](P &p, T t, B) {
                 setUint(p.mMeetingRequest, &EasMeetingRequestContainer::setResponseRequested, t, kUintA);
             }},
            {EmailRecurrenceType, [](P &p, T t, B) { setUint(p.mRecurrence, &Rule::setType, t, kUintA); }},
            {EmailRecurrenceUntil, [](P &p, T t, B) { p.mRecurrence.setUntil(t); }},
            {EmailRecurrenceOccurrences, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setOccurrences, t, kIntC); }},
            {EmailRecurrenceInterval, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setInterval, t, kIntC); }},
            {EmailRecurrenceDayOfWeek, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setDayOfWeek, t, kIntC); }},
            {EmailRecurrenceDayOfMonth, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setDayOfMonth, t, kIntC); }},
            {EmailRecurrenceWeekOfMonth, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setWeekOfMonth, t, kIntC); }},
            {EmailRecurrenceMonthOfYear, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setMonthOfYear, t, kIntC); }},
            {EmailStartTime, [](P &p, T t, B) { p.mMeetingRequest.setStartTime(t); }},
            {EmailSensitivity, [](P &p, T t, B) {
                 setUint(p.mMeetingRequest, &EasMeetingRequestContainer::setSensitivity, t, kUintA);
             }},
            {EmailTimeZone, [](P &p, T t, B) { p.mMeetingRequest.setTimeZone(t); }},
            {EmailGlobalObjId, [](P &p, T, B d) { p.mMeetingRequest.setGlobalObjId(ParserConversions::ownedBytes(d)); }},
            {EmailThreadTopic, [](P &p, T t, B) { p.mMailItem.setThreadTopic(t); }},
            {EmailInternetCPID, [](P &p, T t, B) { p.mMailItem.setInternetCPID(t); }},
            // Any value of its own makes a flag that is written back.
            {EmailFlagStatus, [](P &p, T t, B) {
                 // Converted here instead of through setUint, as success has two effects: the
                 // status is set and the flag is marked as not empty. Text that fails to convert
                 // changes neither.
                 unsigned int v = 0;
                 if (toUint(t, v, kUintB)) {
                     p.mFlag.setStatus(EasFlagContainer::FlagStatus(v));
                     p.mFlag.setIsEmptyContainer(false);
                 }
             }},
            {EmailContentClass, [](P &p, T t, B) { p.mMailItem.setContentClass(t); }},
            {EmailFlagType, [](P &p, T t, B) {
                 p.mFlag.setFlagType(t);
                 p.mFlag.setIsEmptyContainer(false);
             }},
            {EmailCompleteTime, [](P &p, T t, B) {
                 p.mFlag.setCompleteTime(t);
                 p.mFlag.setIsEmptyContainer(false);
             }},
            {EmailDisallowNewTimeProposal, [](P &p, T t, B) {
                 // Reduces the number to 0 or 1 before storing it: 0 stays 0, 1 stays 1 and 2
                 // becomes 1. Text that does not convert leaves the field alone.
                 unsigned int v = 0;
                 if (toUint(t, v, kUintA))
                     p.mMeetingRequest.setDisallowNewTimeProposal(v != 0 ? 1 : 0);
             }},

            // AirSyncBase: the open section decides which container gets the value.
            {AirSyncBaseType, [](P &p, T t, B) {
                 if (p.mSection == BodySection)
                     setUint(p.mBody, &EasBodyContainer::setType, t, kUintB);
                 else if (p.mSection == BodyPartSection)
                     setUint(p.mBodyPart, &EasBodyPartContainer::setType, t, kUintB);
                 else
                     toUint(t, kUintB);
             }},
            // The body's Data stays bytes: MIME comes in its own charsets.
            {AirSyncBaseData, [](P &p, T t, B d) {
                 // The body takes the raw bytes d, the body part the text t. In any other section
                 // this handler drops the data without a warning.
                 if (p.mSection == BodySection)
                     p.mBody.appendBytes(d);
                 else if (p.mSection == BodyPartSection)
                     p.mBodyPart.setData(t);
             }},
            {AirSyncBaseEstimatedDataSize, [](P &p, T t, B) {
                 if (p.mSection == BodySection)
                     setInt(p.mBody, &EasBodyContainer::setEstimatedDataSize, t, kIntD);
                 else if (p.mSection == BodyPartSection)
                     setInt(p.mBodyPart, &EasBodyPartContainer::setEstimatedDataSize, t, kIntD);
                 else if (p.mSection == AttachmentSection)
                     setInt(p.mAttachment, &EasAttachmentContainer::setEstimatedDataSize, t, kIntD);
                 else
                     toInt(t, kIntD);
             }},
            {AirSyncBaseTruncated, [](P &p, T t, B) {
                 if (p.mSection == BodySection)
                     setBool(p.mBody, &EasBodyContainer::setTruncated, t, kBoolF);
                 else if (p.mSection == BodyPartSection)
                     setBool(p.mBodyPart, &EasBodyPartContainer::setTruncated, t, kBoolF);
                 else
                     toInt(t, kBoolF);
             }},
            {AirSyncBaseDisplayName, [](P &p, T t, B) { p.mAttachment.setDisplayName(t); }},
            {AirSyncBaseFileReference, [](P &p, T t, B) { p.mAttachment.setFileReference(t); }},
            {AirSyncBaseMethod, [](P &p, T t, B) {
                 // Leaves that go to an attachment alone, such as this one and DisplayName, do not
                 // look at mSection. One that comes outside an attachment lands in mAttachment and
                 // is wiped when the next Attachment starts.
                 setUint(p.mAttachment, &EasAttachmentContainer::setMethod, t, kUintB);
             }},
            {AirSyncBaseContentId, [](P &p, T t, B) { p.mAttachment.setContentId(t); }},
            {AirSyncBaseContentLocation, [](P &p, T t, B) { p.mAttachment.setContentLocation(t); }},
            {AirSyncBaseIsInline, [](P &p, T t, B) {
                 setBool(p.mAttachment, &EasAttachmentContainer::setIsInline, t, kBoolF);
             }},
            {AirSyncBaseNativeBodyType, [](P &p, T t, B) {
                 setUint(p.mMailItem, &EasEmailItem::setNativeBodyType, t, kUintB);
             }},
            {AirSyncBasePreview, [](P &p, T t, B) {
                 if (p.mSection == BodySection)
                     p.mBody.setPreview(t);
                 else if (p.mSection == BodyPartSection)
                     p.mBodyPart.setPreview(t);
             }},
            {AirSyncBaseStatus, [](P &p, T t, B) {
                 // Taken for a body part alone; a Status inside Body or an attachment is checked
                 // as a number and dropped.
                 if (p.mSection == BodyPartSection)
                     setUint(p.mBodyPart, &EasBodyPartContainer::setStatus, t, kUintB);
                 else
                     toUint(t, kUintB);
             }},

            // Email2
            {Email2UmCallerID, [](P &p, T t, B) { p.mMailItem.setCallerId(t); }},
            {Email2UmUserNotes, [](P &p, T t, B) { p.mMailItem.setUserNotes(t); }},
            {Email2UmAttDuration, [](P &, T, B) {}},
            {Email2UmAttOrder, [](P &, T, B) {}},
            {Email2ConversationId, [](P &p, T, B d) { p.mMailItem.setConversationId(ParserConversions::ownedBytes(d)); }},
            {Email2ConversationIndex, [](P &p, T, B d) { p.mMailItem.setConversationIndex(ParserConversions::ownedBytes(d)); }},
            {Email2LastVerbExecuted, [](P &p, T t, B) {
                 setUint(p.mMailItem, &EasEmailItem::setLastVerbExecuted, t, kUintA);
             }},
            {Email2LastVerbExecutionTime, [](P &p, T t, B) { p.mMailItem.setLastVerbExecutedTime(t); }},
            {Email2ReceivedAsBcc, [](P &p, T t, B) { setBool(p.mMailItem, &EasEmailItem::setReceivedAsBcc, t, kBoolF); }},
            {Email2Sender, [](P &p, T t, B) { p.mMailItem.setSender(t); }},
            {Email2CalendarType, [](P &p, T t, B) { setUint(p.mRecurrence, &Rule::setCalendarType, t, kUintB); }},
            {Email2IsLeapMonth, [](P &p, T t, B) { setUint(p.mRecurrence, &Rule::setLeapMonth, t, kUintA); }},
            {Email2AccountId, [](P &p, T t, B) { p.mMailItem.setAccountId(t); }},
            {Email2FirstDayOfWeek, [](P &p, T t, B) { setUint(p.mRecurrence, &Rule::setFirstDayOfWeek, t, kUintB); }},
            {Email2MeetingMessageType, [](P &p, T t, B) {
                 // The page does not decide the container: this Email2 leaf fills the meeting
                 // request, while CalendarType and IsLeapMonth above fill the recurrence rule.
                 setUint(p.mMeetingRequest, &EasMeetingRequestContainer::setMeetingMessageType, t, kUintB);
             }},
        };
        // Text directly inside a container is as unexpected as an unknown element.
        t.warnContainerText = true;
        // Has to follow the filling of the three lists and the flag; the tables are const once
        // returned, so no entry can be added later.
        t.build();
        return t;
    }();
    return tables;
}

void EmailAppDataParser::onStartElement(unsigned int codePage, unsigned int token)
{
    mTables.start(*this, codePage, token);
}

void EmailAppDataParser::onEndElement(unsigned int codePage, unsigned int token)
{
    mTables.end(*this, codePage, token);
}

// The table call has to stay first in the condition: it is what stores the value, and with
// mChangeItem in front, && would skip it for every item that is not a change. code() makes one
// number of page and token, the form in which the changed fields hold an element.
void EmailAppDataParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                   const QByteArray &data)
{
    // Recorded whether or not the value converted: the server did send the element.
    if (mTables.content(*this, codePage, token, text, data) && mChangeItem)
        mMailItem.appendChangedField(code(codePage, token));
}

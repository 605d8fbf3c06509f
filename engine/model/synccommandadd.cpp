/*
 * Turns the mails, events or contacts of one command into the Add or Change elements of a Sync
 * request. encode() picks the list to send, encodeItems() opens the element and writes the item's
 * identifier, and the encoder for that class fills in ApplicationData. Nested parts such as
 * bodies, attendees and recurrences are written by the file-local helpers. Elements nest through
 * the shared WbxmlEncoder, so whatever a function opens it must close before it returns. The order
 * of the calls is the order of the elements on the wire, and unset values or an older protocol
 * version leave elements out.
 */
#include "synccommandadd.h"

#include "debugtools.h"
#include "eastags.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"

#include <QCryptographicHash>

#include <algorithm>
#include <initializer_list>

using namespace EasTag;

namespace {

// How a body treats data that is empty but not null.
enum class EmptyData { Written, Skipped };

// Shared by mails, events, event exceptions and contacts. The caller's EmptyData choice matters
// only for data that is empty but not null; the type is written for each body that has one.
void writeBody(RequestWriter &writer, const EasBodyContainer &body, EmptyData emptyData)
{
    // Returning before open() keeps a body that was not set from leaving an empty Body element
    // behind.
    if (body.type() == EasBodyContainer::BodyTypeUnset)
        return;
    writer.open(AirSyncBaseBody);
    writer.number(AirSyncBaseType, body.type());
    if (body.estimatedDataSize() != 0)
        writer.number(AirSyncBaseEstimatedDataSize, body.estimatedDataSize());
    const QString data = body.data();
    // Three cases: "abc" is written in both modes, an empty non-null string only with Written, and
    // a null string in neither. Code that fills a body must therefore keep null and empty apart,
    // since only the empty one can reach the server as an empty Data element.
    if (!data.isEmpty() || (!data.isNull() && emptyData == EmptyData::Written))
        writer.text(AirSyncBaseData, data);
    if (writer.since14_0())
        writer.textIfAny(AirSyncBasePreview, body.preview());
    writer.close();
}

// Opens the Attendees element without looking at the list, so both callers check for a non-empty
// list first. Email and name are passed on unconditionally, the status only when it was set.
void writeAttendees(RequestWriter &writer, const QList<EasAttendeeContainer> &attendees)
{
    writer.open(CalendarAttendees);
    for (const EasAttendeeContainer &attendee : attendees) {
        writer.open(CalendarAttendee);
        writer.text(CalendarAttendeeEmail, attendee.email());
        writer.text(CalendarAttendeeName, attendee.name());
        if (attendee.attendeeStatus() != EasAttendeeContainer::AttendeeStatusUnSet)
            writer.number(CalendarAttendeeStatus, attendee.attendeeStatus());
        writer.close();
    }
    writer.close();
}

// Expects a flag that holds something: encodeEmailItem() tests isEmptyContainer() first, as
// otherwise a bare Flag element could be written here.
void writeFlag(RequestWriter &writer, const EasFlagContainer &flag)
{
    writer.open(EmailFlag);
    if (flag.status() != EasFlagContainer::FlagStatusUnset)
        writer.number(EmailFlagStatus, flag.status());
    writer.textIfAny(EmailFlagType, flag.flagType());
    writer.textIfAny(EmailCompleteTime, flag.completeTime());
    writer.textIfAny(TasksSubject, flag.subject());
    writer.textIfAny(TasksDateCompleted, flag.dateCompleted());
    writer.textIfAny(TasksStartDate, flag.startDate());
    writer.textIfAny(TasksDueDate, flag.dueDate());
    writer.textIfAny(TasksUTCStartDate, flag.utcStartDate());
    writer.textIfAny(TasksUTCDueDate, flag.utcDueDate());
    // 0 and 1 are both real answers and are sent; a larger value counts as not set and leaves the
    // element out.
    if (flag.reminderSet() <= 1)
        writer.number(TasksReminderSet, flag.reminderSet());
    writer.textIfAny(TasksReminderTime, flag.reminderTime());
    writer.textIfAny(TasksOrdinalDate, flag.ordinalDate());
    writer.textIfAny(TasksSubOrdinalDate, flag.subOrdinalDate());
    writer.close();
}

// The caller checks that the list is not empty. File reference, method and estimated size are
// written for each attachment, whatever their value; the other fields depend on being filled in.
void writeAttachments(RequestWriter &writer, const QList<EasAttachmentContainer> &attachments)
{
    writer.open(AirSyncBaseAttachments);
    for (const EasAttachmentContainer &attachment : attachments) {
        writer.open(AirSyncBaseAttachment);
        writer.textIfAny(AirSyncBaseDisplayName, attachment.displayName());
        writer.text(AirSyncBaseFileReference, attachment.fileReference());
        writer.number(AirSyncBaseMethod, attachment.method());
        writer.number(AirSyncBaseEstimatedDataSize, attachment.estimatedDataSize());
        writer.textIfAny(AirSyncBaseContentId, attachment.contentId());
        writer.textIfAny(AirSyncBaseContentLocation, attachment.contentLocation());
        if (attachment.isInline())
            writer.empty(AirSyncBaseIsInline);
        // Duration and order share one rule: zero means there is nothing to say, and the Email2
        // elements are written from protocol 14.0 on. An attachment with order 2 sent to an older
        // server simply loses that element.
        if (attachment.attachmentDuration() != 0 && writer.since14_0())
            writer.number(Email2UmAttDuration, attachment.attachmentDuration());
        if (attachment.attachmentOrder() != 0 && writer.since14_0())
            writer.number(Email2UmAttOrder, attachment.attachmentOrder());
        writer.close();
    }
    writer.close();
}

// Called only when the request reports elementValid(). Instance type, time zone and object id are
// written unconditionally, while the other fields have an unset state or a version that keeps them
// out.
void writeMeetingRequest(RequestWriter &writer, const EasMeetingRequestContainer &request)
{
    writer.open(EmailMeetingRequest);
    if (request.allDayEvent() <= 1)
        writer.number(EmailAllDayEvent, request.allDayEvent());
    writer.textIfAny(EmailStartTime, request.startTime());
    writer.textIfAny(EmailDTStamp, request.dtStamp());
    writer.textIfAny(EmailEndTime, request.endTime());
    writer.number(EmailInstanceType, request.instanceType());
    writer.textIfAny(EmailLocation, request.location());
    writer.textIfAny(EmailOrganizer, request.organizer());
    // Zero is a valid reminder and is sent; only a negative value means that there is none.
    if (request.reminder() >= 0)
        writer.number(EmailReminder, request.reminder());
    if (request.responseRequested() <= 1)
        writer.number(EmailResponseRequested, request.responseRequested());
    if (request.sensitivity() != EasCalendarItemCommon::SensitivityUnset)
        writer.number(EmailSensitivity, request.sensitivity());
    if (request.busyStatus() != EasCalendarItemCommon::BusyStatusUnset)
        writer.number(EmailBusyStatus, request.busyStatus());
    writer.text(EmailTimeZone, request.timeZone());
    // The local copy keeps the bytes alive while the raw pointers taken from it below are in use.
    const QByteArray globalObjId = request.globalObjId();
    // The id ends at its first zero byte, or at the array's size if it has none. Four bytes 'a',
    // 'b', 0, 0 give a length of 2 and the text "ab"; converting with the full size would carry
    // the zero characters into the string.
    writer.text(EmailGlobalObjId, QString::fromUtf8(globalObjId.constData(),
                                                    int(qstrnlen(globalObjId.constData(), uint(globalObjId.size())))));
    if (request.disallowNewTimeProposal() <= 1 && writer.since14_0())
        writer.number(EmailDisallowNewTimeProposal, request.disallowNewTimeProposal());
    if (writer.since14_1())
        writer.number(Email2MeetingMessageType, request.meetingMessageType());
    writer.close();
}

// The recurrence of a meeting request in a mail. Numbers are sent from 0 upwards and do not depend
// on the recurrence type, unlike writeCalendarRecurrence(), which wants most of them above 0 and
// suited to the type. The two are not interchangeable.
void writeEmailRecurrences(RequestWriter &writer, const QList<EasRecurrenceContainer> &recurrences)
{
    writer.open(EmailRecurrences);
    for (const EasRecurrenceContainer &recurrence : recurrences) {
        writer.open(EmailRecurrence);
        writer.number(EmailRecurrenceType, recurrence.type());
        if (recurrence.interval() >= 0)
            writer.number(EmailRecurrenceInterval, recurrence.interval());
        writer.textIfAny(EmailRecurrenceUntil, recurrence.until());
        if (recurrence.occurrences() >= 0)
            writer.number(EmailRecurrenceOccurrences, recurrence.occurrences());
        if (recurrence.weekOfMonth() >= 0)
            writer.number(EmailRecurrenceWeekOfMonth, recurrence.weekOfMonth());
        if (recurrence.dayOfMonth() >= 0)
            writer.number(EmailRecurrenceDayOfMonth, recurrence.dayOfMonth());
        if (recurrence.dayOfWeek() >= 0)
            writer.number(EmailRecurrenceDayOfWeek, recurrence.dayOfWeek());
        if (recurrence.monthOfYear() >= 0)
            writer.number(EmailRecurrenceMonthOfYear, recurrence.monthOfYear());
        writer.textIfAny(EmailRecurrenceId, recurrence.recurrenceId());
        // The default calendar is left implicit here, whereas writeCalendarRecurrence() writes the
        // calendar type for monthly and yearly rules even when it is the default.
        if (recurrence.calendarType() != EasRecurrenceContainer::DefaultCalendar && writer.since14_0())
            writer.number(Email2CalendarType, recurrence.calendarType());
        if (recurrence.leapMonth() && writer.since14_0())
            writer.number(Email2IsLeapMonth, 1);
        if (recurrence.firstDayOfWeek() != EasRecurrenceContainer::FirstDayOfWeekUnset && writer.since14_1())
            writer.number(Email2FirstDayOfWeek, recurrence.firstDayOfWeek());
        writer.close();
    }
    writer.close();
}

// Writes the rule of an event, sending the position fields only for the recurrence types listed
// beside them. For example, a RecursWeekly rule with dayOfWeek 10 and dayOfMonth 5 gives DayOfWeek
// 10 and no DayOfMonth, so values left over from another type do not reach the server. A new
// recurrence type has to be added to each list that applies to it.
void writeCalendarRecurrence(RequestWriter &writer, const EasRecurrenceContainer &recurrence)
{
    using R = EasRecurrenceContainer;
    const R::RecurrenceType t = recurrence.type();
    // Tells whether the rule's type is among those listed; the type is captured by value once, so
    // the tests below all judge the same one.
    const auto typeIn = [t](std::initializer_list<R::RecurrenceType> types) {
        return std::find(types.begin(), types.end(), t) != types.end();
    };

    writer.open(CalendarRecurrence);
    writer.number(CalendarRecurrenceType, t);
    // A count of zero or less means no count, and the end date is then considered further down.
    // With occurrences 10 and an end date set, only the 10 is sent; with occurrences 0, the date
    // is.
    const bool counted = recurrence.occurrences() > 0;
    if (counted)
        writer.number(CalendarRecurrenceOccurrences, recurrence.occurrences());
    // The interval applies to all types and, unlike the position fields, is sent even when it is
    // 0.
    if (recurrence.interval() >= 0)
        writer.number(CalendarRecurrenceInterval, recurrence.interval());
    if (typeIn({R::RecursMonthly, R::RecursMonthlyOnNthDay, R::RecursYearlyOnNthDay}) && recurrence.weekOfMonth() > 0)
        writer.number(CalendarRecurrenceWeekOfMonth, recurrence.weekOfMonth());
    if (typeIn({R::RecursDaily, R::RecursWeekly, R::RecursMonthly, R::RecursMonthlyOnNthDay, R::RecursYearlyOnNthDay})
        && recurrence.dayOfWeek() > 0) {
        writer.number(CalendarRecurrenceDayOfWeek, recurrence.dayOfWeek());
    }
    if (typeIn({R::RecursYearly, R::RecursYearlyOnNthDay}) && recurrence.monthOfYear() > 0)
        writer.number(CalendarRecurrenceMonthOfYear, recurrence.monthOfYear());
    if (typeIn({R::RecursMonthly, R::RecursYearly, R::RecursYearlyOnNthDay}) && recurrence.dayOfMonth() > 0)
        writer.number(CalendarRecurrenceDayOfMonth, recurrence.dayOfMonth());
    // A rule ends by a count or by a date, never both.
    if (!counted)
        writer.textIfAny(CalendarRecurrenceUntil, recurrence.until());
    // Daily and weekly rules carry no calendar type; the other four types listed here state it
    // from 14.0 on.
    if (typeIn({R::RecursMonthly, R::RecursMonthlyOnNthDay, R::RecursYearly, R::RecursYearlyOnNthDay})
        && writer.since14_0()) {
        writer.number(CalendarCalendarType, recurrence.calendarType());
    }
    if (recurrence.leapMonth() && writer.since14_0())
        writer.number(CalendarIsLeapMonth, 1);
    if (recurrence.firstDayOfWeek() != R::FirstDayOfWeekUnset && writer.since14_1())
        writer.number(CalendarFirstDayOfWeek, recurrence.firstDayOfWeek());
    writer.close();
}

// Each exception always gets its Deleted value and its original start time, which names the
// occurrence it replaces. The remaining fields are written only where the exception sets them, so
// an absent element means that the exception says nothing about it.
void writeExceptions(RequestWriter &writer, const QList<EasExceptionContainer> &exceptions)
{
    writer.open(CalendarExceptions);
    for (const EasExceptionContainer &exception : exceptions) {
        writer.open(CalendarException);
        writer.number(CalendarExceptionDeleted, exception.deleted() ? 1 : 0);
        writer.text(CalendarExceptionStartTime, exception.exceptionStartTime());
        writer.textIfAny(CalendarSubject, exception.subject());
        writer.textIfAny(CalendarStartTime, exception.startTime());
        writer.textIfAny(CalendarEndTime, exception.endTime());
        // Same mode as the body of the event itself in encodeCalendarItem(): a body with a type
        // but empty data is sent without a Data element.
        writeBody(writer, exception.body(), EmptyData::Skipped);
        writer.textIfAny(CalendarLocation, exception.location());
        writer.listIfAny(CalendarCategories, CalendarCategory, exception.categories());
        if (exception.sensitivity() != EasCalendarItemCommon::SensitivityUnset)
            writer.number(CalendarSensitivity, exception.sensitivity());
        if (exception.busyStatus() != EasCalendarItemCommon::BusyStatusUnset)
            writer.number(CalendarBusyStatus, exception.busyStatus());
        if (exception.allDayEvent() != EasCalendarItemCommon::AllDayEventUnset)
            writer.number(CalendarAllDayEvent, exception.allDayEvent());
        writer.textIfAny(CalendarDTStamp, exception.dtStamp());
        if (exception.reminder() >= 0)
            writer.number(CalendarReminder, exception.reminder());
        if (exception.meetingStatus() != EasCalendarItemCommon::MeetingStatusUnset)
            writer.number(CalendarMeetingStatus, exception.meetingStatus());
        // Attendees of a single occurrence need 14.0, although the event's own attendees are
        // written for every version.
        if (!exception.attendees().isEmpty() && writer.since14_0())
            writeAttendees(writer, exception.attendees());
        writer.close();
    }
    writer.close();
}

// One row of the contact tables: an element and the getter that feeds it. The same rows drive both
// the writing and the test for content, so a field added to a table is covered by both.
struct ContactText
{
    // Handed to the writer as it is. One table mixes entries of the Contacts and Contacts2 pages,
    // so the code alone has to identify the element.
    quint32 code;
    // The getter must be const and return QString by value; one that returns a reference does not
    // fit this pointer type and fails to compile.
    QString (EasContactsItem::*get)() const;
};

// Contacts page texts before Categories and Children, in token order.
const ContactText kContactTextsFirst[] = {
    {ContactsAnniversary, &EasContactsItem::anniversary},
    {ContactsAssistantName, &EasContactsItem::assistantName},
    {ContactsAssistantTelephoneNumber, &EasContactsItem::assistantPhoneNumber},
    {ContactsBirthday, &EasContactsItem::birthday},
    {ContactsBusiness2PhoneNumber, &EasContactsItem::business2PhoneNumber},
    {ContactsBusinessCity, &EasContactsItem::businessAddressCity},
    {ContactsBusinessCountry, &EasContactsItem::businessAddressCountry},
    {ContactsBusinessPostalCode, &EasContactsItem::businessAddressPostalCode},
    {ContactsBusinessState, &EasContactsItem::businessAddressState},
    {ContactsBusinessStreet, &EasContactsItem::businessAddressStreet},
    {ContactsBusinessFaxNumber, &EasContactsItem::businessFaxNumber},
    {ContactsBusinessPhoneNumber, &EasContactsItem::businessPhoneNumber},
    {ContactsCarPhoneNumber, &EasContactsItem::carPhoneNumber},
};

// The remaining texts, Contacts page then Contacts2 page, in token order.
const ContactText kContactTextsAfterLists[] = {
    {ContactsCompanyName, &EasContactsItem::companyName},
    {ContactsDepartment, &EasContactsItem::department},
    {ContactsEmail1Address, &EasContactsItem::email1Address},
    {ContactsEmail2Address, &EasContactsItem::email2Address},
    {ContactsEmail3Address, &EasContactsItem::email3Address},
    {ContactsFileAs, &EasContactsItem::fileAs},
    {ContactsFirstName, &EasContactsItem::firstName},
    {ContactsHome2PhoneNumber, &EasContactsItem::home2PhoneNumber},
    {ContactsHomeCity, &EasContactsItem::homeAddressCity},
    {ContactsHomeCountry, &EasContactsItem::homeAddressCountry},
    {ContactsHomePostalCode, &EasContactsItem::homeAddressPostalCode},
    {ContactsHomeState, &EasContactsItem::homeAddressState},
    {ContactsHomeStreet, &EasContactsItem::homeAddressStreet},
    {ContactsHomeFaxNumber, &EasContactsItem::homeFaxNumber},
    {ContactsHomePhoneNumber, &EasContactsItem::homePhoneNumber},
    {ContactsJobTitle, &EasContactsItem::jobTitle},
    {ContactsLastName, &EasContactsItem::lastName},
    {ContactsMiddleName, &EasContactsItem::middleName},
    {ContactsMobilePhoneNumber, &EasContactsItem::mobilePhoneNumber},
    {ContactsOfficeLocation, &EasContactsItem::officeLocation},
    {ContactsOtherCity, &EasContactsItem::otherAddressCity},
    {ContactsOtherCountry, &EasContactsItem::otherAddressCountry},
    {ContactsOtherPostalCode, &EasContactsItem::otherAddressPostalCode},
    {ContactsOtherState, &EasContactsItem::otherAddressState},
    {ContactsOtherStreet, &EasContactsItem::otherAddressStreet},
    {ContactsPagerNumber, &EasContactsItem::pagerNumber},
    {ContactsRadioPhoneNumber, &EasContactsItem::radioPhoneNumber},
    {ContactsSpouse, &EasContactsItem::spouse},
    {ContactsSuffix, &EasContactsItem::suffix},
    {ContactsTitle, &EasContactsItem::title},
    {ContactsWebPage, &EasContactsItem::webPage},
    {ContactsYomiCompanyName, &EasContactsItem::yomiCompanyName},
    {ContactsYomiFirstName, &EasContactsItem::yomiFirstName},
    {ContactsYomiLastName, &EasContactsItem::yomiLastName},
    {ContactsPicture, &EasContactsItem::picture},
    {Contacts2CustomerId, &EasContactsItem::customerId},
    {Contacts2GovernmentId, &EasContactsItem::governmentId},
    {Contacts2IMAddress, &EasContactsItem::imAddress},
    {Contacts2IMAddress2, &EasContactsItem::imAddress2},
    {Contacts2IMAddress3, &EasContactsItem::imAddress3},
    {Contacts2ManagerName, &EasContactsItem::managerName},
    {Contacts2CompanyMainPhone, &EasContactsItem::companyMainPhone},
    {Contacts2AccountName, &EasContactsItem::accountName},
    {Contacts2NickName, &EasContactsItem::nickName},
    {Contacts2MMS, &EasContactsItem::mms},
};

// Taking the array by reference lets the compiler deduce its length, so a table can grow without a
// count to keep in step.
template<std::size_t Count>
void writeContactTexts(RequestWriter &writer, const EasContactsItem &item, const ContactText (&texts)[Count])
{
    // The inner parentheses are needed: a call binds tighter than the member pointer operator, so
    // the getter must be bound to the item before it is called.
    for (const ContactText &field : texts)
        writer.textIfAny(field.code, (item.*field.get)());
}

// Stops at the first field with text; a null and an empty string both count as no text.
template<std::size_t Count>
bool anyContactText(const EasContactsItem &item, const ContactText (&texts)[Count])
{
    for (const ContactText &field : texts) {
        if (!(item.*field.get)().isEmpty())
            return true;
    }
    return false;
}

} // namespace

// True as soon as one table text, a category, a child or some body text is present. A body that
// has only a type does not count, although encodeContactsItem() would still write a Body element
// for it. A field written outside the two tables must be added here by hand.
bool SyncCommandAdd::carriesContactData(const EasContactsItem &item)
{
    return anyContactText(item, kContactTextsFirst) || anyContactText(item, kContactTextsAfterLists)
        || !item.categories().isEmpty() || !item.children().isEmpty() || !item.body().data().isEmpty();
}

SyncCommandAdd::SyncCommandAdd(QObject *parent)
    : SyncCommandBase(parent)
{
}

SyncCommandAdd::~SyncCommandAdd() = default;

// Gives the same result for the same local id and prefix, so the id in a server's answer can be
// matched by computing it again. The result is at most 64 characters long. A prefix of 10 with a
// local id of 20 stays readable at 30 characters; with a local id of 60 the sum would be 70, so
// the prefix is followed by the digest instead, 50 in all.
QString SyncCommandAdd::clientIdOf(const QString &localId) const
{
    const int longest = 64;
    const QString id = mClientIdPrefix + localId;
    if (id.size() <= longest)
        return id;
    // A local id too long for the room left is stood in for by its digest.
    const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(localId.toUtf8(), QCryptographicHash::Sha1).toHex());
    // The SHA-1 digest is 40 hexadecimal characters, which leaves 24 for the prefix. A prefix of
    // 30 is cut to 24 so that the total is exactly 64; the digest itself is kept whole because it
    // is what tells the items apart.
    return QString(mClientIdPrefix.left(longest - digest.size()) + digest);
}

// Only one list is sent, the first that is not empty in the order mails, events, contacts, so a
// command should hold items of a single class. With all three empty, the contacts branch loops
// over nothing and writes nothing.
void SyncCommandAdd::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    if (!mEmailItems.isEmpty())
        encodeItems(mEmailItems, ProtocolUtils::ClassEmail, &SyncCommandAdd::encodeEmailItem, encoder, version);
    else if (!mCalendarItems.isEmpty())
        encodeItems(mCalendarItems, ProtocolUtils::ClassCalendar, &SyncCommandAdd::encodeCalendarItem, encoder, version);
    else
        encodeItems(mContactsItems, ProtocolUtils::ClassContacts, &SyncCommandAdd::encodeContactsItem, encoder, version);
}

// The loop common to the three classes; the member pointer supplies the part that differs. An item
// is rejected before its element is opened, so skipping it leaves the encoder at the level where
// it was and the next item can follow.
template<typename Item>
void SyncCommandAdd::encodeItems(const QList<Item> &items, const char *itemClass,
                                 void (SyncCommandAdd::*encodeItem)(const Item &, WbxmlEncoder &,
                                                                    EasAccount::ProtocolVersion) const,
                                 WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    for (const Item &item : items) {
        switch (type()) {
        case AddCommand:
            // Without a client id the server's answer could never be matched
            // to the item, so the item waits for a later sync.
            if (item.localId().isEmpty()) {
                qCCritical(eas) << "local id shouldn't be empty for Add command";
                continue;
            }
            writer.open(AirSyncAdd);
            // From 14.0 on an Add names its class. A Change does not, as it refers to the item by
            // server id.
            if (writer.since14_0())
                writer.text(AirSyncClass, QLatin1String(itemClass));
            writer.text(AirSyncClientId, clientIdOf(item.localId()));
            break;
        case ChangeCommand:
            // An item refused by the id check is passed over and the rest of the list is still
            // sent.
            if (!RequestWriter::carriesIds({item.serverId()}, "Change"))
                continue;
            writer.open(AirSyncChange);
            writer.text(AirSyncServerId, item.serverId());
            break;
        default:
            // The type belongs to the command and not to the item, so going on with the next item
            // would not help; nothing has been opened at this point.
            qCCritical(eas) << "Wrong command type";
            return;
        }
        (this->*encodeItem)(item, encoder, version);
        // Ends the Add or Change opened in the switch. This relies on the item encoder having
        // closed its own ApplicationData.
        writer.close();
    }
}

// Makes its own writer on the same encoder, so ApplicationData lands inside the element
// encodeItems() has just opened. The read state is always written; normal importance is left out.
void SyncCommandAdd::encodeEmailItem(const EasEmailItem &item, WbxmlEncoder &encoder,
                                     EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    writer.open(AirSyncApplicationData);
    writer.textIfAny(EmailTo, item.recipientsTo());
    writer.textIfAny(EmailCc, item.recipientsCc());
    writer.textIfAny(EmailFrom, item.fromAddress());
    writer.textIfAny(EmailSubject, item.subject());
    writer.textIfAny(EmailReplyTo, item.replyTo());
    writer.textIfAny(EmailDateReceived, item.dateReceived());
    writer.textIfAny(EmailDisplayTo, item.displayTo());
    writer.textIfAny(EmailThreadTopic, item.threadTopic());
    if (item.importance() != EasEmailItem::NormalImportance)
        writer.number(EmailImportance, item.importance());
    writer.number(EmailRead, item.read() ? 1 : 0);
    writer.textIfAny(EmailMessageClass, item.messageClass());
    writer.textIfAny(EmailContentClass, item.contentClass());
    writer.textIfAny(EmailInternetCPID, item.internetCPID());
    if (writer.since14_0()) {
        writer.textIfAny(Email2Sender, item.sender());
        // The cast checks both ends at once: -1 becomes a huge unsigned number and fails the test,
        // just like a value above LastVerbForward.
        if (unsigned(item.lastVerbExecuted()) <= EasEmailItem::LastVerbForward)
            writer.number(Email2LastVerbExecuted, item.lastVerbExecuted());
        writer.textIfAny(Email2LastVerbExecutionTime, item.lastVerbExecutedTime());
        if (item.receivedAsBcc())
            writer.empty(Email2ReceivedAsBcc);
    }
    if (item.nativeBodyType() != EasItemsCommon::NativeBodyTypeUnspecified)
        writer.number(AirSyncBaseNativeBodyType, item.nativeBodyType());
    // For mails an empty body is content in its own right, so empty non-null data is still sent.
    writeBody(writer, item.body(), EmptyData::Written);
    if (!item.flag().isEmptyContainer())
        writeFlag(writer, item.flag());
    // Mail categories go through list() without a check for emptiness, while events and contacts
    // use listIfAny().
    if (writer.since14_0())
        writer.list(EmailCategories, EmailCategory, item.categories());
    if (!item.attachments().isEmpty())
        writeAttachments(writer, item.attachments());
    if (item.meetingRequest().elementValid())
        writeMeetingRequest(writer, item.meetingRequest());
    if (!item.recurrences().isEmpty())
        writeEmailRecurrences(writer, item.recurrences());
    writer.close();
}

// Start and end time are written unconditionally, while other fields are tested for being set.
// Exceptions come after the recurrence, whose single occurrences they modify.
void SyncCommandAdd::encodeCalendarItem(const EasCalendarItem &item, WbxmlEncoder &encoder,
                                        EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    writer.open(AirSyncApplicationData);
    writer.textIfAny(CalendarTimeZone, item.timezone());
    if (item.allDayEvent() != EasCalendarItemCommon::AllDayEventUnset)
        writer.number(CalendarAllDayEvent, item.allDayEvent());
    writeBody(writer, item.body(), EmptyData::Skipped);
    if (item.busyStatus() != EasCalendarItemCommon::BusyStatusUnset)
        writer.number(CalendarBusyStatus, item.busyStatus());
    writer.textIfAny(CalendarOrganizerName, item.organizerName());
    writer.textIfAny(CalendarOrganizerEmail, item.organizerEmail());
    writer.textIfAny(CalendarDTStamp, item.dtStamp());
    writer.text(CalendarEndTime, item.endTime());
    writer.textIfAny(CalendarLocation, item.location());
    // A reminder of 0 is sent; a negative one means that the event has none.
    if (item.reminder() >= 0)
        writer.number(CalendarReminder, item.reminder());
    if (item.sensitivity() != EasCalendarItemCommon::SensitivityUnset)
        writer.number(CalendarSensitivity, item.sensitivity());
    writer.textIfAny(CalendarSubject, item.subject());
    writer.text(CalendarStartTime, item.startTime());
    writer.textIfAny(CalendarUID, item.uid());
    if (item.meetingStatus() != EasCalendarItemCommon::MeetingStatusUnset)
        writer.number(CalendarMeetingStatus, item.meetingStatus());
    if (item.responseRequested() != EasItemsCommon::TUndefined && writer.since14_0())
        writer.number(CalendarResponseRequested, item.responseRequested());
    if (!item.attendees().isEmpty())
        writeAttendees(writer, item.attendees());
    writer.listIfAny(CalendarCategories, CalendarCategory, item.categories());
    // The type has to be tested here, because writeCalendarRecurrence() writes whatever type it is
    // given.
    if (item.recurrence().type() != EasRecurrenceContainer::NoRecurrence)
        writeCalendarRecurrence(writer, item.recurrence());
    if (!item.exceptions().isEmpty())
        writeExceptions(writer, item.exceptions());
    writer.close();
}

// The two tables are split around Categories and Children so that the elements leave in token
// order, with the body last. A new text field belongs in the table, and at the place, that its
// token calls for.
void SyncCommandAdd::encodeContactsItem(const EasContactsItem &item, WbxmlEncoder &encoder,
                                        EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    writer.open(AirSyncApplicationData);
    writeContactTexts(writer, item, kContactTextsFirst);
    writer.listIfAny(ContactsCategories, ContactsCategory, item.categories());
    writer.listIfAny(ContactsChildren, ContactsChild, item.children());
    writeContactTexts(writer, item, kContactTextsAfterLists);
    writeBody(writer, item.body(), EmptyData::Written);
    writer.close();
}

/*
 * Turns the element events of one calendar event into an EasCalendarItem by looking each event up
 * in a static table of small handlers. Start handlers empty a working value (attendee, category
 * list, recurrence, exception), content handlers fill it, and end handlers store it in its parent.
 * The section flag, switched at the start and end of Exceptions, decides whether shared values
 * land on the event or on the current exception. The result therefore depends on events arriving
 * in document order, and on reset() running between items, since taking the item moves it out.
 */
#include "calendarappdataparser.h"

#include "appdatatables_p.h"
#include "eastags.h"
#include "parserconversions_p.h"

using namespace EasTag;
using ParserConversions::setInt;
using Rule = EasRecurrenceContainer;

namespace {

// Every number of an event goes through this one conversion and message.
const char kIntMessage[] = "Cannot convert to int:";

// Callers use the value only when this returns true, so text that is not a number leaves the field
// as it was.
bool toInt(const QString &text, int &value)
{
    return ParserConversions::toInt(text, value, kIntMessage);
}

} // namespace

CalendarAppDataParser::CalendarAppDataParser(QObject *parent)
    : AppDataParserBase(parent)
{
}

CalendarAppDataParser::~CalendarAppDataParser() = default;

void CalendarAppDataParser::setBodyContainer(const EasBodyContainer &body)
{
    // Call this after reset(), which clears the item. Body elements that arrive later through the
    // tables write to this same item.
    mCalendarItem.setBody(body);
}

void CalendarAppDataParser::reset()
{
    // Without this, an item abandoned inside Exceptions would send the next event's values to an
    // exception.
    mSection = EventSection;
    mCalendarItem.clear();
    // The working values are emptied as well, so nothing collected for one item can reach the next
    // if its closing element never came.
    mRecurrence.clear();
    mException.clear();
    mExceptions.clear();
    mAttendee.clear();
    mAttendees.clear();
    mCategories.clear();
}

const AppDataTables<CalendarAppDataParser> &CalendarAppDataParser::tables()
{
    using P = CalendarAppDataParser;
    using T = const QString &;
    using B = const QByteArray &;
    namespace C = EasCalendarItemCommon;
    // Built once, on the first event, and shared by all parser instances. The lambdas capture
    // nothing, which lets them convert to plain function pointers; the state they change is that
    // of the parser passed in.
    static const AppDataTables<P> tables = [] {
        AppDataTables<P> t;
        t.starts = {
            {CalendarAttendees, [](P &p) { p.mAttendees.clear(); }},
            {CalendarAttendee, [](P &p) { p.mAttendee.clear(); }},
            {CalendarCategories, [](P &p) { p.mCategories.clear(); }},
            {CalendarException, [](P &p) {
                 // The flag is copied from what the event holds at this moment, so it is inherited
                 // only if the event's AllDayEvent came before Exceptions. With 1 on the event, an
                 // exception starts at 1, and its own AllDayEvent of 0 then overwrites that.
                 p.mException.clear();
                 // An exception is all-day like its event unless it says otherwise.
                 p.mException.setAllDayEvent(p.mCalendarItem.allDayEvent());
             }},
            {CalendarExceptions, [](P &p) {
                 // From here on setOnEventOrException() picks the exception, and the end handlers
                 // of Attendees and Categories do the same.
                 p.mSection = ExceptionsSection;
                 p.mExceptions.clear();
             }},
            // An exception's empty Location or Subject clears the event's value.
            {CalendarLocation, [](P &p) {
                 // Done at the start because it must happen even when no text follows. Text that
                 // does follow overwrites it through the content table.
                 if (p.mSection == ExceptionsSection)
                     p.mException.setLocation(QLatin1String(""));
             }},
            {CalendarSubject, [](P &p) {
                 if (p.mSection == ExceptionsSection)
                     p.mException.setSubject(QLatin1String(""));
             }},
            {CalendarRecurrence, [](P &p) { p.mRecurrence.clear(); }},
        };
        // Ends run after the children, so each working value is complete when it is copied to its
        // parent: Attendee into the attendee list, then that list into the event or exception.
        t.ends = {
            {CalendarAttendees, [](P &p) {
                 // The event and its exceptions share one working list. That works because the
                 // list is copied out here and emptied at the next Attendees start.
                 if (p.mSection == ExceptionsSection)
                     p.mException.setAttendees(p.mAttendees);
                 else
                     p.mCalendarItem.setAttendees(p.mAttendees);
             }},
            {CalendarAttendee, [](P &p) { p.mAttendees.append(p.mAttendee); }},
            {CalendarCategories, [](P &p) {
                 if (p.mSection == ExceptionsSection)
                     p.mException.setCategories(p.mCategories);
                 else
                     p.mCalendarItem.setCategories(p.mCategories);
             }},
            {CalendarException, [](P &p) { p.mExceptions.append(p.mException); }},
            {CalendarExceptions, [](P &p) {
                 // The collected exceptions go to the event in one step; the section then falls
                 // back, so that elements after Exceptions, such as a late Subject, reach the
                 // event again.
                 p.mCalendarItem.setExceptions(p.mExceptions);
                 p.mSection = EventSection;
             }},
            {CalendarRecurrence, [](P &p) { p.mCalendarItem.setRecurrence(p.mRecurrence); }},
        };
        // Handlers that name a target directly, such as the recurrence or an attendee, ignore the
        // section; those using setOnEventOrException() follow it.
        t.contents = {
            {CalendarTimeZone, [](P &p, T, B d) { p.mCalendarItem.setTimezone(ParserConversions::ownedBytes(d)); }},
            {CalendarAllDayEvent, [](P &p, T t, B) {
                 int v = 0;
                 // If the number is unreadable, an exception keeps the all-day flag it took over
                 // from its event.
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setAllDayEvent(C::AllDayEvent(v)); });
             }},
            {CalendarAttendeeEmail, [](P &p, T t, B) { p.mAttendee.setEmail(t); }},
            {CalendarAttendeeName, [](P &p, T t, B) { p.mAttendee.setName(t); }},
            {CalendarBusyStatus, [](P &p, T t, B) {
                 int v = 0;
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setBusyStatus(C::BusyStatus(v)); });
             }},
            {CalendarCategory, [](P &p, T t, B) { p.mCategories.append(t); }},
            {CalendarDTStamp, [](P &p, T t, B) { p.setOnEventOrException([&t](auto &e) { e.setDtStamp(t); }); }},
            {CalendarEndTime, [](P &p, T t, B) { p.setOnEventOrException([&t](auto &e) { e.setEndTime(t); }); }},
            {CalendarExceptionDeleted, [](P &p, T t, B) {
                 setInt(p.mException, &EasExceptionContainer::setDeleted, t, kIntMessage);
             }},
            {CalendarExceptionStartTime, [](P &p, T t, B) { p.mException.setExceptionStartTime(t); }},
            {CalendarLocation, [](P &p, T t, B) { p.setOnEventOrException([&t](auto &e) { e.setLocation(t); }); }},
            {CalendarMeetingStatus, [](P &p, T t, B) {
                 int v = 0;
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setMeetingStatus(C::MeetingStatus(v)); });
             }},
            {CalendarOrganizerEmail, [](P &p, T t, B) { p.mCalendarItem.setOrganizerEmail(t); }},
            {CalendarOrganizerName, [](P &p, T t, B) { p.mCalendarItem.setOrganizerName(t); }},
            {CalendarRecurrenceType, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setType, t, kIntMessage); }},
            {CalendarRecurrenceUntil, [](P &p, T t, B) { p.mRecurrence.setUntil(t); }},
            {CalendarRecurrenceOccurrences, [](P &p, T t, B) {
                 // Recurrence values gather in the working recurrence and reach the event only
                 // when Recurrence ends.
                 setInt(p.mRecurrence, &Rule::setOccurrences, t, kIntMessage);
             }},
            {CalendarRecurrenceInterval, [](P &p, T t, B) {
                 setInt(p.mRecurrence, &Rule::setInterval, t, kIntMessage);
             }},
            {CalendarRecurrenceDayOfWeek, [](P &p, T t, B) {
                 setInt(p.mRecurrence, &Rule::setDayOfWeek, t, kIntMessage);
             }},
            {CalendarRecurrenceDayOfMonth, [](P &p, T t, B) {
                 setInt(p.mRecurrence, &Rule::setDayOfMonth, t, kIntMessage);
             }},
            {CalendarRecurrenceWeekOfMonth, [](P &p, T t, B) {
                 setInt(p.mRecurrence, &Rule::setWeekOfMonth, t, kIntMessage);
             }},
            {CalendarRecurrenceMonthOfYear, [](P &p, T t, B) {
                 setInt(p.mRecurrence, &Rule::setMonthOfYear, t, kIntMessage);
             }},
            {CalendarReminder, [](P &p, T t, B) {
                 int v = 0;
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setReminder(v); });
             }},
            {CalendarSensitivity, [](P &p, T t, B) {
                 int v = 0;
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setSensitivity(C::Sensitivity(v)); });
             }},
            {CalendarSubject, [](P &p, T t, B) { p.setOnEventOrException([&t](auto &e) { e.setSubject(t); }); }},
            {CalendarStartTime, [](P &p, T t, B) { p.setOnEventOrException([&t](auto &e) { e.setStartTime(t); }); }},
            {CalendarUID, [](P &p, T t, B) { p.setOnEventOrException([&t](auto &e) { e.setUid(t); }); }},
            {CalendarAttendeeStatus, [](P &p, T t, B) {
                 // Belongs to the attendee being read, which joins the list at its end element, so
                 // the order of the fields inside Attendee does not matter.
                 setInt(p.mAttendee, &EasAttendeeContainer::setAttendeeStatus, t, kIntMessage);
             }},
            {CalendarAttendeeType, [](P &p, T t, B) {
                 setInt(p.mAttendee, &EasAttendeeContainer::setAttendeeType, t, kIntMessage);
             }},
            {CalendarDisallowNewTimeProposal, [](P &p, T t, B) {
                 int v = 0;
                 // 1 becomes TTrue, while 0 or a negative number becomes TFalse. A missing or
                 // unreadable element sets neither, so the field stays as clear() left it.
                 if (toInt(t, v))
                     p.mCalendarItem.setDisallowNewTimeProposal(v > 0 ? EasItemsCommon::TTrue : EasItemsCommon::TFalse);
             }},
            {CalendarResponseRequested, [](P &p, T t, B) {
                 int v = 0;
                 if (toInt(t, v))
                     p.mCalendarItem.setResponseRequested(v > 0 ? EasItemsCommon::TTrue : EasItemsCommon::TFalse);
             }},
            {CalendarAppointmentReplyTime, [](P &p, T t, B) {
                 p.setOnEventOrException([&t](auto &e) { e.setAppointmentReplyTime(t); });
             }},
            {CalendarResponseType, [](P &p, T t, B) {
                 int v = 0;
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setResponseType(C::ResponseType(v)); });
             }},
            {CalendarCalendarType, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setCalendarType, t, kIntMessage); }},
            {CalendarIsLeapMonth, [](P &p, T t, B) { setInt(p.mRecurrence, &Rule::setLeapMonth, t, kIntMessage); }},
            {CalendarFirstDayOfWeek, [](P &p, T t, B) {
                 setInt(p.mRecurrence, &Rule::setFirstDayOfWeek, t, kIntMessage);
             }},
            {CalendarOnlineMeetingConfLink, [](P &p, T t, B) {
                 p.setOnEventOrException([&t](auto &e) { e.setOnlineMeetingConfLink(t); });
             }},
            {CalendarOnlineMeetingExternalLink, [](P &p, T t, B) {
                 p.setOnEventOrException([&t](auto &e) { e.setOnlineMeetingExternalLink(t); });
             }},

            // AirSyncBase: the body of the event or of the exception.
            {AirSyncBaseType, [](P &p, T t, B) {
                 int v = 0;
                 // The enclosing Body element has no handlers, so each part of the body is written
                 // straight into the event or exception as it arrives, without a working value.
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setBodyContainerType(EasBodyContainer::BodyType(v)); });
             }},
            {AirSyncBaseData, [](P &p, T t, B) {
                 p.setOnEventOrException([&t](auto &e) { e.setBodyContainerData(t); });
             }},
            {AirSyncBaseEstimatedDataSize, [](P &p, T t, B) {
                 int v = 0;
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setBodyContainerEstimatedDataSize(v); });
             }},
            {AirSyncBaseTruncated, [](P &p, T t, B) {
                 int v = 0;
                 // Any positive number counts as truncated; 0 and negative numbers do not.
                 if (toInt(t, v))
                     p.setOnEventOrException([v](auto &e) { e.setBodyContainerTruncated(v > 0); });
             }},
            {AirSyncBaseNativeBodyType, [](P &p, T t, B) {
                 setInt(p.mCalendarItem, &EasCalendarItem::setNativeBodyType, t, kIntMessage);
             }},
        };
        // Listing these keeps their start, end and text out of the log of unhandled fields. Their
        // values are dropped, but children with entries of their own, such as Data inside Body,
        // are still handled.
        t.ignored = {
            AirSyncBaseBodyPreference, AirSyncBaseTruncationSize, AirSyncBaseAllOrNone, AirSyncBaseBody,
            AirSyncBaseAttachments, AirSyncBaseAttachment, AirSyncBaseDisplayName,
            AirSyncBaseFileReference, AirSyncBaseMethod, AirSyncBaseContentId,
            AirSyncBaseContentLocation, AirSyncBaseIsInline, AirSyncBaseContentType, AirSyncBasePreview,
            AirSyncBaseBodyPartPreference, AirSyncBaseBodyPart, AirSyncBaseStatus,
        };
        // Must come last: events are looked up in the merged entries and masks only, so a handler
        // added after this would never run.
        t.build();
        return t;
    }();
    return tables;
}

void CalendarAppDataParser::onStartElement(unsigned int codePage, unsigned int token)
{
    // Elements listed without a start handler pass silently; unlisted ones are logged and skipped,
    // and parsing goes on.
    tables().start(*this, codePage, token);
}

void CalendarAppDataParser::onEndElement(unsigned int codePage, unsigned int token)
{
    tables().end(*this, codePage, token);
}

void CalendarAppDataParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                      const QByteArray &data)
{
    // The returned flag is not needed, because the table itself logs unlisted elements. Text
    // directly inside a known container passes silently, as warnContainerText keeps its default of
    // false.
    tables().content(*this, codePage, token, text, data);
}

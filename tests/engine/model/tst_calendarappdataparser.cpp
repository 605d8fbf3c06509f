/*
 * Feeds small calendar XML fragments through AppDataDriver into a CalendarAppDataParser and
 * compares the EasCalendarItem that comes out. Most tests go through readEvent(), which uses a new
 * parser for one event, while the last one keeps a single parser over two events and resets it in
 * between. A recurring theme is the border between an event and its exceptions, because both use
 * the same element names, such as Subject and AllDayEvent. The other theme is how unset values
 * (-1, null text, Unset) stay apart from values that were sent as 0 or empty.
 */
#include "appdatadriver.h"
#include "calendarappdataparser.h"

#include <QtTest>

namespace {

// Reads one event from the child elements given, without the enclosing ApplicationData. Parser and
// driver live only for this call, so nothing can carry over from an earlier read. The event is
// assigned even when the driver is not ready, so callers wrap the call in QVERIFY and look at the
// fields only after it has passed.
bool readEvent(const QByteArray &children, EasCalendarItem &event)
{
    CalendarAppDataParser parser;
    AppDataDriver driver(parser);
    driver.parse(appData(children));
    event = parser.calendarItem();
    return driver.ready();
}

// The tests treat this as plain text: it goes into the TimeZone element and has to come back from
// timezone() unchanged.
const char kBerlin[] = "xP///wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAoAAAAFAAMAAAAA"
                       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAMAAAAFAAIA"
                       "AAAAAAAAxP///w==";

// A recurring meeting as the loopback server sends it: a moved and a
// deleted occurrence, two attendees, a category, a reminder.
QByteArray weeklyReview()
{
    // The first run of literals is wrapped in QByteArray so that + has an object to work on; two
    // bare string literals cannot be added. The exception start times fit the series: it begins on
    // 4 March at 09:00 and repeats weekly, so 18 March (deleted) is two weeks on and 25 March
    // (moved to 13:00) is three. Changing the event's start or interval means changing these too,
    // and the expected values in readsRecurringMeeting() with them.
    return QByteArray("<calendar:AllDayEvent>0</calendar:AllDayEvent>"
                      "<calendar:DTStamp>20240301T080000Z</calendar:DTStamp>"
                      "<calendar:StartTime>20240304T090000Z</calendar:StartTime>"
                      "<calendar:EndTime>20240304T100000Z</calendar:EndTime>"
                      "<calendar:TimeZone>") + kBerlin + "</calendar:TimeZone>"
           "<calendar:Organizer_Email>dave@example.test</calendar:Organizer_Email>"
           "<calendar:Organizer_Name>Dave Dunn</calendar:Organizer_Name>"
           "<calendar:Attendees>"
           "<calendar:Attendee><calendar:Attendee_Email>alice@example.test</calendar:Attendee_Email>"
           "<calendar:Attendee_Name>Alice</calendar:Attendee_Name><calendar:Attendee_Status>3</calendar:Attendee_Status>"
           "<calendar:Attendee_Type>1</calendar:Attendee_Type></calendar:Attendee>"
           "<calendar:Attendee><calendar:Attendee_Email>bob@example.test</calendar:Attendee_Email>"
           "<calendar:Attendee_Name>Bob</calendar:Attendee_Name><calendar:Attendee_Status>5</calendar:Attendee_Status>"
           "<calendar:Attendee_Type>2</calendar:Attendee_Type></calendar:Attendee>"
           "</calendar:Attendees>"
           "<calendar:BusyStatus>2</calendar:BusyStatus>"
           "<calendar:MeetingStatus>1</calendar:MeetingStatus>"
           "<calendar:Subject>Weekly review</calendar:Subject>"
           "<calendar:Location>Room 4</calendar:Location>"
           "<calendar:UID>parsers-weekly-review</calendar:UID>"
           "<calendar:Recurrence><calendar:Recurrence_DayOfWeek>2</calendar:Recurrence_DayOfWeek>"
           "<calendar:Recurrence_Interval>1</calendar:Recurrence_Interval>"
           "<calendar:Recurrence_Type>1</calendar:Recurrence_Type>"
           "<calendar:Recurrence_Occurrences>10</calendar:Recurrence_Occurrences></calendar:Recurrence>"
           "<base:Body><base:Type>1</base:Type><base:EstimatedDataSize>17</base:EstimatedDataSize>"
           "<base:Data>Numbers and plans</base:Data></base:Body>"
           "<calendar:Sensitivity>0</calendar:Sensitivity>"
           "<calendar:Categories><calendar:Category>Work</calendar:Category></calendar:Categories>"
           "<calendar:Reminder>15</calendar:Reminder>"
           "<calendar:Exceptions>"
           "<calendar:Exception><calendar:Exception_StartTime>20240325T090000Z</calendar:Exception_StartTime>"
           "<calendar:AllDayEvent>0</calendar:AllDayEvent><calendar:DTStamp>20240301T080000Z</calendar:DTStamp>"
           "<calendar:StartTime>20240325T130000Z</calendar:StartTime><calendar:EndTime>20240325T140000Z</calendar:EndTime>"
           "<calendar:BusyStatus>2</calendar:BusyStatus><calendar:MeetingStatus>0</calendar:MeetingStatus>"
           "<calendar:Subject>Weekly review (moved)</calendar:Subject><calendar:Sensitivity>0</calendar:Sensitivity>"
           "</calendar:Exception>"
           "<calendar:Exception><calendar:Exception_Deleted>1</calendar:Exception_Deleted>"
           "<calendar:Exception_StartTime>20240318T090000Z</calendar:Exception_StartTime></calendar:Exception>"
           "</calendar:Exceptions>"
           "<base:NativeBodyType>1</base:NativeBodyType>";
}

} // namespace

// Qt Test runs the private slots one by one. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once for each row.
class tst_CalendarAppDataParser : public QObject
{
    Q_OBJECT

private slots:
    void readsRecurringMeeting();
    void exceptionTakesAllDayOfEventBeforeIt_data();
    void exceptionTakesAllDayOfEventBeforeIt();
    void exceptionKeepsItsOwnValues();
    void readsTriStateFlags_data();
    void readsTriStateFlags();
    void refusesBadNumbers();
    void logsAndSkipsUnknownElements();
    void resetStartsNextEvent();
};

void tst_CalendarAppDataParser::readsRecurringMeeting()
{
    EasCalendarItem event;
    QVERIFY(readEvent(weeklyReview(), event));

    QCOMPARE(event.allDayEvent(), EasCalendarItemCommon::NotAllDayEvent);
    QCOMPARE(event.dtStamp(), QStringLiteral("20240301T080000Z"));
    QCOMPARE(event.startTime(), QStringLiteral("20240304T090000Z"));
    QCOMPARE(event.endTime(), QStringLiteral("20240304T100000Z"));
    QCOMPARE(event.timezone(), QString::fromLatin1(kBerlin));
    QCOMPARE(event.organizerEmail(), QStringLiteral("dave@example.test"));
    QCOMPARE(event.organizerName(), QStringLiteral("Dave Dunn"));
    QCOMPARE(event.busyStatus(), EasCalendarItemCommon::BusyStatusBusy);
    // The first exception comes later in the XML with a MeetingStatus of 0 and a Subject of its
    // own. The event still has to show 1 (organized) and the plain subject, which proves that
    // elements inside an Exception do not overwrite those of the event.
    QCOMPARE(event.meetingStatus(), EasCalendarItemCommon::MeetingStatusOrganized);
    QCOMPARE(event.subject(), QStringLiteral("Weekly review"));
    QCOMPARE(event.location(), QStringLiteral("Room 4"));
    QCOMPARE(event.uid(), QStringLiteral("parsers-weekly-review"));
    QCOMPARE(event.sensitivity(), EasCalendarItemCommon::SensitivityNormal);
    // One Category child gives a list with one entry; the Categories element around it adds none.
    QCOMPARE(event.categories(), QStringList{QStringLiteral("Work")});
    QCOMPARE(event.reminder(), 15);
    QCOMPARE(event.nativeBodyType(), EasItemsCommon::PlainTextNativeBodyType);
    QCOMPARE(event.body().type(), EasBodyContainer::PlainTextBody);
    QCOMPARE(event.body().estimatedDataSize(), 17);
    QCOMPARE(event.body().data(), QStringLiteral("Numbers and plans"));

    QCOMPARE(event.attendees().size(), 2);
    QCOMPARE(event.attendees().at(0).email(), QStringLiteral("alice@example.test"));
    QCOMPARE(event.attendees().at(0).name(), QStringLiteral("Alice"));
    // Attendee statuses are sent as numbers and read as enum values: 3 is accepted here, and Bob's
    // 5 below is not responded.
    QCOMPARE(event.attendees().at(0).attendeeStatus(), EasAttendeeContainer::AcceptAttendeeStatus);
    QCOMPARE(event.attendees().at(0).attendeeType(), EasAttendeeContainer::RequiredAttendeeType);
    QCOMPARE(event.attendees().at(1).email(), QStringLiteral("bob@example.test"));
    QCOMPARE(event.attendees().at(1).attendeeStatus(), EasAttendeeContainer::NotRespondedAttendeeStatus);
    QCOMPARE(event.attendees().at(1).attendeeType(), EasAttendeeContainer::OptionalAttendeeType);

    const EasRecurrenceContainer rule = event.recurrence();
    QCOMPARE(rule.type(), EasRecurrenceContainer::RecursWeekly);
    QCOMPARE(rule.dayOfWeek(), 2);
    QCOMPARE(rule.interval(), 1);
    QCOMPARE(rule.occurrences(), 10);

    QVERIFY(event.hasExceptions());
    QCOMPARE(event.exceptions().size(), 2);
    // Exceptions keep the order of the XML and are not sorted by date: the one for 25 March is
    // first because it was sent first, although 18 March is earlier.
    const EasExceptionContainer moved = event.exceptions().at(0);
    QCOMPARE(moved.exceptionStartTime(), QStringLiteral("20240325T090000Z"));
    QCOMPARE(moved.startTime(), QStringLiteral("20240325T130000Z"));
    QCOMPARE(moved.endTime(), QStringLiteral("20240325T140000Z"));
    QCOMPARE(moved.subject(), QStringLiteral("Weekly review (moved)"));
    QCOMPARE(moved.busyStatus(), EasCalendarItemCommon::BusyStatusBusy);
    QCOMPARE(moved.meetingStatus(), EasCalendarItemCommon::MeetingStatusAppointment);
    // No Exception_Deleted was sent for this occurrence, and the flag then reads 0. It has no
    // separate unset value here, unlike the all-day flag of an exception, which can be -1.
    QCOMPARE(int(moved.deleted()), 0);
    // The event has a location and two attendees, but the exception does not take them over. A
    // null location and hasAttendees() being false tell the reader of the item that the exception
    // said nothing about them.
    QVERIFY(moved.location().isNull());
    QVERIFY(!moved.hasAttendees());
    const EasExceptionContainer deleted = event.exceptions().at(1);
    QCOMPARE(int(deleted.deleted()), 1);
    QCOMPARE(deleted.exceptionStartTime(), QStringLiteral("20240318T090000Z"));
    // Nothing of the first exception carries over.
    QVERIFY(deleted.subject().isNull());
    QVERIFY(deleted.startTime().isNull());
    // The first exception had a BusyStatus of 2, so Unset here shows that each exception starts
    // from defaults and not from the one before it.
    QCOMPARE(deleted.busyStatus(), EasCalendarItemCommon::BusyStatusUnset);
}

// An exception without an AllDayEvent of its own takes the value the event has at that point of
// the XML. The order of elements therefore matters, and the rows differ mainly in that order.
void tst_CalendarAppDataParser::exceptionTakesAllDayOfEventBeforeIt_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<int>("exceptionAllDay");

    const QByteArray exceptions("<calendar:Exceptions><calendar:Exception>"
                                "<calendar:Exception_StartTime>20240412T000000Z</calendar:Exception_StartTime>"
                                "</calendar:Exception></calendar:Exceptions>");
    const QByteArray allDay("<calendar:AllDayEvent>1</calendar:AllDayEvent>");
    // The event's 1 is already known when the exception is read, so the exception reports 1.
    QTest::newRow("event-value-first") << allDay + exceptions << 1;
    // With the same elements the other way round, the event has no value yet when the exception is
    // read. The exception stays at -1 and is not filled in later, when the event's 1 arrives.
    QTest::newRow("event-value-after") << exceptions + allDay << -1;
    // A 0 sent inside the exception is a real value, not a missing one, so it must not be replaced
    // by the event's 1.
    QTest::newRow("own-value-wins")
        << allDay + "<calendar:Exceptions><calendar:Exception><calendar:AllDayEvent>0</calendar:AllDayEvent>"
                    "</calendar:Exception></calendar:Exceptions>"
        << 0;
}

void tst_CalendarAppDataParser::exceptionTakesAllDayOfEventBeforeIt()
{
    QFETCH(QByteArray, children);
    QFETCH(int, exceptionAllDay);

    EasCalendarItem event;
    QVERIFY(readEvent(children, event));
    // This holds for all three rows. In the last one it also shows that the 0 inside the exception
    // has not changed the event's own flag.
    QCOMPARE(event.allDayEvent(), EasCalendarItemCommon::IsAllDayEvent);
    QCOMPARE(event.exceptions().size(), 1);
    QCOMPARE(int(event.exceptions().first().allDayEvent()), exceptionAllDay);
}

// Looks at the border from both sides: what the first exception sends must not reach the event or
// the second exception, and the event's subject and location must stay as sent.
void tst_CalendarAppDataParser::exceptionKeepsItsOwnValues()
{
    EasCalendarItem event;
    QVERIFY(readEvent("<calendar:Subject>Series</calendar:Subject><calendar:Location>Room 1</calendar:Location>"
                      "<calendar:Exceptions>"
                      "<calendar:Exception><calendar:Location/><calendar:Subject>x</calendar:Subject>"
                      "<calendar:Attendees><calendar:Attendee><calendar:Attendee_Email>guest@example.test"
                      "</calendar:Attendee_Email></calendar:Attendee></calendar:Attendees>"
                      "<calendar:Categories><calendar:Category>Moved</calendar:Category></calendar:Categories>"
                      "<base:Body><base:Type>1</base:Type><base:Data>note</base:Data></base:Body>"
                      "<calendar:Reminder>5</calendar:Reminder></calendar:Exception>"
                      "<calendar:Exception><calendar:Exception_Deleted>1</calendar:Exception_Deleted></calendar:Exception>"
                      "</calendar:Exceptions>",
                      event));

    QCOMPARE(event.subject(), QStringLiteral("Series"));
    QCOMPARE(event.location(), QStringLiteral("Room 1"));
    // Attendees, Categories, Body and Reminder occur only inside the first exception, so the event
    // must still have its defaults for them. For the reminder that is -1, which keeps it apart
    // from a reminder of 0 minutes.
    QVERIFY(event.attendees().isEmpty());
    QVERIFY(event.categories().isEmpty());
    QVERIFY(event.body().data().isNull());
    QCOMPARE(event.reminder(), -1);

    const EasExceptionContainer first = event.exceptions().at(0);
    // An empty Location element gives text that is empty but not null, while the second exception
    // below, which has no such element, gives null. Callers can thus tell a location that was
    // cleared for one occurrence from one that was not mentioned. Testing isEmpty() alone would
    // accept both.
    QVERIFY(!first.location().isNull());
    QVERIFY(first.location().isEmpty());
    QCOMPARE(first.subject(), QStringLiteral("x"));
    QVERIFY(first.hasAttendees());
    QCOMPARE(first.attendees().size(), 1);
    QCOMPARE(first.attendees().first().email(), QStringLiteral("guest@example.test"));
    QVERIFY(first.hasCategories());
    QCOMPARE(first.categories(), QStringList{QStringLiteral("Moved")});
    QCOMPARE(first.body().data(), QStringLiteral("note"));
    QCOMPARE(first.reminder(), 5);
    const EasExceptionContainer second = event.exceptions().at(1);
    QVERIFY(second.location().isNull());
    QVERIFY(!second.hasAttendees());
    // hasCategories() and the list are checked separately, because an empty list by itself does
    // not say whether the element was sent.
    QVERIFY(!second.hasCategories());
    QVERIFY(second.categories().isEmpty());
}

void tst_CalendarAppDataParser::readsTriStateFlags_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<int>("responseRequested");
    QTest::addColumn<int>("disallowNewTime");

    // Without the elements both flags are -1, which is neither yes nor no. A change that made them
    // default to 0 would fail in this row.
    QTest::newRow("absent") << QByteArray() << -1 << -1;
    QTest::newRow("zero") << QByteArray("<calendar:ResponseRequested>0</calendar:ResponseRequested>"
                                        "<calendar:DisallowNewTimeProposal>0</calendar:DisallowNewTimeProposal>")
                          << 0 << 0;
    // The second flag is sent as 3 and expected as 1, so a number other than 0 and 1 is brought
    // down to 1 and not stored as it came.
    QTest::newRow("one") << QByteArray("<calendar:ResponseRequested>1</calendar:ResponseRequested>"
                                       "<calendar:DisallowNewTimeProposal>3</calendar:DisallowNewTimeProposal>")
                         << 1 << 1;
}

void tst_CalendarAppDataParser::readsTriStateFlags()
{
    QFETCH(QByteArray, children);
    QFETCH(int, responseRequested);
    QFETCH(int, disallowNewTime);

    EasCalendarItem event;
    // The extra Subject gives the document a child element even in the row where no flag is sent.
    QVERIFY(readEvent(children + "<calendar:Subject>s</calendar:Subject>", event));
    QCOMPARE(int(event.responseRequested()), responseRequested);
    QCOMPARE(int(event.disallowNewTimeProposal()), disallowNewTime);
}

void tst_CalendarAppDataParser::refusesBadNumbers()
{
    // Expected messages have to be registered before the parse that logs them. The text must match
    // exactly, and a registered message that never arrives fails the test, so these lines check
    // the logging as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg, "Cannot convert to int: \"abc\"");
    QTest::ignoreMessage(QtCriticalMsg, "Tried to set LeapMonth value to 2");
    EasCalendarItem event;
    QVERIFY(readEvent("<calendar:Reminder>abc</calendar:Reminder>"
                      "<calendar:Recurrence><calendar:IsLeapMonth>2</calendar:IsLeapMonth>"
                      "<calendar:Recurrence_Type>5</calendar:Recurrence_Type></calendar:Recurrence>",
                      event));
    // A number that cannot be read leaves the reminder at its unset value of -1, not at 0.
    QCOMPARE(event.reminder(), -1);
    // The value 2 is refused and the field keeps 0. The Recurrence_Type after it is still read, so
    // one bad value does not end the recurrence.
    QCOMPARE(int(event.recurrence().leapMonth()), 0);
    QCOMPARE(event.recurrence().type(), EasRecurrenceContainer::RecursYearly);

    // Counterpart to the refused 2: a 1 is accepted. The event is overwritten by the result of a
    // new parser, so nothing of the first read remains in it.
    QVERIFY(readEvent("<calendar:Recurrence><calendar:IsLeapMonth>1</calendar:IsLeapMonth></calendar:Recurrence>",
                      event));
    QCOMPARE(int(event.recurrence().leapMonth()), 1);
}

void tst_CalendarAppDataParser::logsAndSkipsUnknownElements()
{
    // The old Calendar body and the client id are not read; text directly
    // inside a known container is dropped silently.
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 1035 , codePage 4 , token 11");
    // The field number is the code page times 256 plus the token: 4 * 256 + 11 = 1035. Each
    // skipped element has three registered messages, the long form twice and the short form once.
    // Every registration accounts for one message, which is why the long line has to appear twice.
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 1035");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 1035 , codePage 4 , token 11");
    // The same sum for the second skipped element: 4 * 256 + 60 = 1084.
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 1084 , codePage 4 , token 60");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 1084");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 1084 , codePage 4 , token 60");
    EasCalendarItem event;
    QVERIFY(readEvent("<calendar:Body>old</calendar:Body><calendar:ClientUid>c1</calendar:ClientUid>"
                      "<calendar:Categories>stray</calendar:Categories>"
                      "<base:Body><base:Preview>not kept</base:Preview></base:Body>"
                      "<calendar:Subject>kept</calendar:Subject>",
                      event));
    QCOMPARE(event.subject(), QStringLiteral("kept"));
    QVERIFY(event.body().data().isNull());
    // The calendar parser does not keep a Preview, although the element belongs to a Body it
    // reads. The contacts parser does store it.
    QVERIFY(event.body().preview().isNull());
    // Subject has been stored by now, yet no field is listed as changed: reading an item does not
    // fill this list.
    QVERIFY(event.changedFields().isEmpty());
}

void tst_CalendarAppDataParser::resetStartsNextEvent()
{
    CalendarAppDataParser parser;
    QList<EasCalendarItem> events;
    // The callback takes the finished event before it resets the parser; in the other order it
    // would store an empty one. It captures parser and events by reference, so both are declared
    // before the driver and outlive it.
    AppDataDriver driver(parser, [&] {
        events << parser.calendarItem();
        parser.reset();
    });
    driver.parse(appDataDocument("<ApplicationData>" + weeklyReview() + "</ApplicationData>"
                                 "<ApplicationData><calendar:Subject>Lunch</calendar:Subject></ApplicationData>"));
    QVERIFY(driver.ready());

    QCOMPARE(events.size(), 2);
    const EasCalendarItem &second = events.at(1);
    // The second event sends a subject and nothing else. Whatever else it held would be left over
    // from the weekly meeting, which is why the checks below go through the parts that one had
    // filled.
    QCOMPARE(second.subject(), QStringLiteral("Lunch"));
    QVERIFY(second.attendees().isEmpty());
    QVERIFY(second.exceptions().isEmpty());
    QVERIFY(!second.hasExceptions());
    QVERIFY(second.categories().isEmpty());
    QCOMPARE(second.recurrence().type(), EasRecurrenceContainer::NoRecurrence);
    QVERIFY(second.timezone().isNull());
}

// Starts the tests with a QCoreApplication only, as they need no display. The moc file is included
// after it because the class with Q_OBJECT is defined in this .cpp and must be complete before the
// generated code.
QTEST_GUILESS_MAIN(tst_CalendarAppDataParser)

#include "tst_calendarappdataparser.moc"

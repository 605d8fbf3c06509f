/*
 * Feeds calendar items in server form through the store into the device calendar, then checks both
 * what was stored and what converts back to the server's form. The items come from an XML sync
 * response or are built in code; applyServerChanges() stores them, and storedEvent() follows the
 * mapping from server id to local id and reads the event through a calendar client of its own. The
 * tests share the fixture pointer, which is renewed before each test and data row, and the
 * process-wide TZ variable, which cleanup() sets back to UTC. A few tests call the store's
 * updateItems() directly, because they need the lists it changes or its failure result.
 */
#include "calendarstorefixture.h"

#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"
#include "eastimezone.h"
#include "logcapture.h"

#include <KCalendarCore/Event>

#include <QScopeGuard>
#include <QtEndian>
#include <QtTest>

#include <ctime>

using KCalendarCore::Event;

namespace {

// The tests count on exactly four adds in this response: a weekly meeting with exceptions, an
// all-day event, a last-Friday series and an all-day weekly series. Another add would break the
// counts of 4 below.
const QString kEvents = QStringLiteral("calendar/sync-14.1-events.xml");

// Takes the first match. An unknown id gives a default-constructed item rather than an error, so a
// mistyped id shows up later as failing comparisons.
EasCalendarItem itemOf(const QList<EasCalendarItem> &items, const QString &serverId)
{
    for (const EasCalendarItem &item : items) {
        if (item.serverId() == serverId)
            return item;
    }
    return EasCalendarItem();
}

// Builds a timed single event without zone, recurrence, exceptions or attendees; tests add what
// they need. The times are taken as text in the server's form, such as 20260604T090000Z, and are
// not checked here, which lets failedUpdateStoresNothing() put in a start that is not a time.
EasCalendarItem plainItem(const QString &serverId, const QString &start, const QString &end)
{
    EasCalendarItem item;
    item.setServerId(serverId);
    item.setCollectionId(CalendarStoreFixture::kFolderId);
    item.setSubject(QStringLiteral("Item ") + serverId);
    item.setStartTime(start);
    item.setEndTime(end);
    item.setAllDayEvent(EasCalendarItemCommon::NotAllDayEvent);
    return item;
}

// Turns attendees into lines of text so that QCOMPARE can name the first one that differs. The
// order is kept, so a round trip that reorders the attendees fails the comparison.
QStringList attendeesText(const QList<EasAttendeeContainer> &attendees)
{
    QStringList text;
    for (const EasAttendeeContainer &attendee : attendees)
        text << QStringLiteral("%1 <%2> type %3 status %4")
                        .arg(attendee.name(), attendee.email())
                        .arg(attendee.attendeeType())
                        .arg(attendee.attendeeStatus());
    return text;
}

// Turns exceptions into comparable text. For attendees it compares just the number, not the names.
QStringList exceptionsText(const QList<EasExceptionContainer> &exceptions)
{
    QStringList text;
    for (const EasExceptionContainer &exception : exceptions) {
        // A deleted occurrence is described by its original start alone; the other fields of such
        // an exception take no part in the comparison.
        if (exception.deleted()) {
            text << QStringLiteral("deleted %1").arg(exception.exceptionStartTime());
            continue;
        }
        text << QStringLiteral("%1: %2 %3-%4 at %5, %6 attendees")
                        .arg(exception.exceptionStartTime(), exception.subject(), exception.startTime(),
                             exception.endTime(), exception.location())
                        .arg(exception.attendees().size());
    }
    // Sorting makes the comparison independent of order: the exceptions converted from the
    // calendar may come in another order than the server listed them.
    text.sort();
    return text;
}

} // namespace

// QtTest calls init() and cleanup() around each data row as well as around each plain test, so the
// rows of one test do not share a fixture. A slot ending in _data supplies the rows for the slot
// of the same name without that ending.
class tst_CalendarServerEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverEventsRoundTrip_data();
    void serverEventsRoundTrip();
    void eventsKeepTheirZoneAcrossDaylightSaving();
    void eventOfZoneBeyondAnyZoneIsStoredInUtc();
    void allDayEndIsExclusiveOnTheWireOnly();
    void deletedExceptionOfAllDaySeriesIsAnExceptionDate();
    void allDayExceptionDateIsTakenInTheEventZone();
    void allDaySeriesEndsOnItsLastDay_data();
    void allDaySeriesEndsOnItsLastDay();
    void recurrenceRules_data();
    void recurrenceRules();
    void repeatedServerAddChangesTheMappedEvent();
    void eventListedAgainAsHeldIsNotWritten_data();
    void eventListedAgainAsHeldIsNotWritten();
    void retakeCleanUpReadsOnlyWhatGoes();
    void serverItemNamingNoEventIsAdded_data();
    void serverItemNamingNoEventIsAdded();
    void serverChangeReplacesTheSeries_data();
    void serverChangeReplacesTheSeries();
    void failedUpdateStoresNothing();
    void unreadableRecurrenceLeavesASingleEvent();
    void serverDeleteRemovesTheEventAndItsExceptions();
    void remoteUidIsStoredUnderAnXName();
    void reminderComesFromTheFirstEnabledAlarm_data();
    void reminderComesFromTheFirstEnabledAlarm();

private:
    // Without a recurrence id this gives the series or single event itself; with one, the
    // exception that replaces the occurrence originally starting at that time. Gives null when
    // nothing is found, so callers check the result before they use it.
    Event::Ptr storedEvent(const QString &serverId, const QDateTime &recurrenceId = QDateTime());

    // Set by init() and emptied by cleanup(). allDaySeriesEndsOnItsLastDay() swaps it once more,
    // after it has changed the time zone.
    QScopedPointer<CalendarStoreFixture> mFixture;
};

void tst_CalendarServerEvents::initTestCase()
{
    // All-day dates are floating local midnights: read them in a known zone.
    qputenv("TZ", "UTC");
}

void tst_CalendarServerEvents::init()
{
    mFixture.reset(new CalendarStoreFixture);
    // When this fails, QtTest skips the test function, so the tests can use the fixture without
    // checking it again.
    QVERIFY(mFixture->start());
}

void tst_CalendarServerEvents::cleanup()
{
    // The fixture goes first, so it is torn down in the zone it ran in. Then the zone is put back,
    // also after a failed test, or the zone of one data row would leak into the next test.
    // qputenv() changes just the environment; tzset() makes the C library read it again.
    mFixture.reset();
    qputenv("TZ", "UTC");
    tzset();
}

Event::Ptr tst_CalendarServerEvents::storedEvent(const QString &serverId, const QDateTime &recurrenceId)
{
    // The lookup needs both halves of the stored state: the id mapping in the database and the
    // event in the calendar. If either is lacking, the result is null.
    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(serverId);
    if (localId.isEmpty())
        return Event::Ptr();
    // A new client reads what was saved, not what the store under test may still hold in memory.
    // The shared pointer keeps the event alive after the client is gone at the end of the method.
    CalendarClient client;
    client.storage->load(localId, recurrenceId);
    return client.calendar->event(localId, recurrenceId);
}

void tst_CalendarServerEvents::serverEventsRoundTrip_data()
{
    QTest::addColumn<QString>("serverId");
    QTest::newRow("recurring-meeting-with-exceptions") << "fixture-weekly-meeting";
    QTest::newRow("all-day-private") << "fixture-all-day";
    QTest::newRow("last-friday-confidential-new-york") << "fixture-last-friday";
    QTest::newRow("all-day-weekly-with-exceptions") << "fixture-all-day-weekly";
}

// Stores the server's items, converts one back and compares it field by field with what the server
// sent. A field lost or altered on either way would otherwise go up to the server with the next
// local change.
void tst_CalendarServerEvents::serverEventsRoundTrip()
{
    QFETCH(QString, serverId);
    const QList<EasCalendarItem> adds = CalendarStoreFixture::serverAdds(kEvents);
    QCOMPARE(adds.size(), 4);
    // All four items are stored for each row, although a row examines one of them, so the lookup
    // by server id also has to pick the right event among several.
    QVERIFY(mFixture->applyServerChanges(adds));
    const EasCalendarItem server = itemOf(adds, serverId);
    const Event::Ptr event = storedEvent(serverId);
    QVERIFY(event);

    EasCalendarItem local;
    QVERIFY(mFixture->store()->convert(event, local, true));
    QCOMPARE(local.serverId(), serverId);
    QCOMPARE(local.subject(), server.subject());
    QCOMPARE(local.location(), server.location());
    QCOMPARE(local.startTime(), server.startTime());
    QCOMPARE(local.endTime(), server.endTime());
    QCOMPARE(local.allDayEvent(), server.allDayEvent());
    QCOMPARE(local.busyStatus(), server.busyStatus());
    QCOMPARE(local.sensitivity(), server.sensitivity());
    QCOMPARE(local.meetingStatus(), server.meetingStatus());
    QCOMPARE(local.reminder(), server.reminder());
    QCOMPARE(local.uid(), server.uid());
    QCOMPARE(local.organizerName(), server.organizerName());
    QCOMPARE(local.organizerEmail(), server.organizerEmail());
    QCOMPARE(attendeesText(local.attendees()), attendeesText(server.attendees()));
    QCOMPARE(local.categories(), server.categories());
    QCOMPARE(local.body().data(), server.body().data());
    QCOMPARE(local.recurrence().type(), server.recurrence().type());
    QCOMPARE(local.recurrence().dayOfWeek(), server.recurrence().dayOfWeek());
    QCOMPARE(local.recurrence().weekOfMonth(), server.recurrence().weekOfMonth());
    QCOMPARE(local.recurrence().occurrences(), server.recurrence().occurrences());
    QCOMPARE(local.recurrence().until(), server.recurrence().until());
    QCOMPARE(local.recurrence().interval(), server.recurrence().interval() == -1 ? -1 : server.recurrence().interval());
    QCOMPARE(exceptionsText(local.exceptions()), exceptionsText(server.exceptions()));
}

// Checks that a series keeps its wall-clock time, not its UTC time, when the clocks change. The
// meeting starts in winter time, at 09:30 or 08:30 UTC; after 29 March the same 09:30 is 07:30
// UTC. A series stored in UTC would drift by an hour.
void tst_CalendarServerEvents::eventsKeepTheirZoneAcrossDaylightSaving()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    const Event::Ptr meeting = storedEvent(QStringLiteral("fixture-weekly-meeting"));
    QVERIFY(meeting);
    // The blob names no zone: any with Berlin's offsets and changes will do.
    const QTimeZone zone = meeting->dtStart().timeZone();
    // Offsets are in seconds: one hour in January and two in July. Checking both seasons tells a
    // real daylight saving zone from a fixed offset.
    QCOMPARE(zone.offsetFromUtc(QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC)), 3600);
    QCOMPARE(zone.offsetFromUtc(QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC)), 7200);
    QCOMPARE(meeting->dtStart().time(), QTime(9, 30));
    // Six Mondays from 16 March: 30 March deleted, 6 April moved; the clocks
    // change on 29 March, and the occurrences stay at 09:30 local time.
    const QDateTime afterChange(QDate(2026, 4, 13), QTime(9, 30), QTimeZone("Europe/Berlin"));
    QVERIFY(meeting->recursAt(afterChange));
    // Checks the test's own date: 13 April has to lie in summer time, or the check above would
    // prove nothing about the clock change.
    QCOMPARE(afterChange.toUTC().time(), QTime(7, 30));
    // The deleted occurrence falls on the day after the clock change, so its exception date
    // matches only if it too was worked out with the summer offset.
    QVERIFY(!meeting->recursAt(QDateTime(QDate(2026, 3, 30), QTime(9, 30), QTimeZone("Europe/Berlin"))));
    // An exception is found by the start the occurrence had in the series, 6 April 09:30, not by
    // its new time on 7 April.
    const Event::Ptr moved = storedEvent(QStringLiteral("fixture-weekly-meeting"),
                                         QDateTime(QDate(2026, 4, 6), QTime(9, 30), QTimeZone("Europe/Berlin")));
    QVERIFY(moved);
    QCOMPARE(moved->summary(), QStringLiteral("Weekly planning (moved)"));
    QCOMPARE(moved->dtStart().toUTC(), QDateTime(QDate(2026, 4, 7), QTime(12, 0), Qt::UTC));
    QCOMPARE(moved->attendees().size(), 1);

    const Event::Ptr review = storedEvent(QStringLiteral("fixture-last-friday"));
    QVERIFY(review);
    // Five hours behind UTC, New York's winter offset; it shows that the second series got a zone
    // of its own and not that of the meeting.
    QCOMPARE(review->dtStart().timeZone().offsetFromUtc(QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC)), -5 * 3600);
    QCOMPARE(review->secrecy(), KCalendarCore::Incidence::SecrecyConfidential);
    // Last Friday of May 2026 is the 29th, 16:00 in New York summer time.
    QVERIFY(review->recursAt(QDateTime(QDate(2026, 5, 29), QTime(16, 0), QTimeZone("America/New_York"))));
    // The 22nd is the fourth Friday of a month with five, 1, 8, 15, 22 and 29 May. A rule stored
    // as "fourth Friday" instead of "last Friday" would wrongly match here.
    QVERIFY(!review->recursAt(QDateTime(QDate(2026, 5, 22), QTime(16, 0), QTimeZone("America/New_York"))));
}

// A zone that cannot be represented must not cost the user the event: it is stored in UTC at the
// same instant, with a warning. The bias used is far out of range; turned into seconds it comes to
// about 51 thousand million, which does not fit into 32 bits.
void tst_CalendarServerEvents::eventOfZoneBeyondAnyZoneIsStoredInUtc()
{
    // The server's Berlin blob with a standard bias of 0x33000000 minutes.
    QByteArray blob = QByteArray::fromBase64(
            itemOf(CalendarStoreFixture::serverAdds(kEvents), QStringLiteral("fixture-weekly-meeting")).timezone().toLatin1());
    // Guards the patch below, which writes at a fixed offset and relies on this layout.
    QCOMPARE(blob.size(), 172);
    // The field is little-endian, so the value is converted first; the patched bytes are then the
    // same on any host.
    const qint32 bias = qToLittleEndian<qint32>(0x33000000);
    blob.replace(84, int(sizeof bias), reinterpret_cast<const char *>(&bias), int(sizeof bias));
    EasCalendarItem item = plainItem(QStringLiteral("beyond-any-zone"), QStringLiteral("20260604T090000Z"),
                                     QStringLiteral("20260604T100000Z"));
    item.setTimezone(blob.toBase64());

    // Has to be set before the call that logs. It also acts as a check: QtTest fails the test if
    // the announced warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Time zone of event \"beyond-any-zone\" lies beyond any zone")));
    QVERIFY(mFixture->applyServerChanges({item}));
    const Event::Ptr event = storedEvent(item.serverId());
    QVERIFY(event);
    // The offset shows the fallback to UTC; the next two lines show that start and end are still
    // the instants the server named.
    QCOMPARE(event->dtStart().offsetFromUtc(), 0);
    QCOMPARE(event->dtStart().toUTC(), QDateTime(QDate(2026, 6, 4), QTime(9, 0), Qt::UTC));
    QCOMPARE(event->dtEnd().toUTC(), QDateTime(QDate(2026, 6, 4), QTime(10, 0), Qt::UTC));
}

// The server names the midnight after the last day as the end, while the calendar keeps the last
// day itself. This holiday covers 1 and 2 June: it is stored with an end of 2 June and goes back
// out with 3 June 00:00. Leaving out the shift in one direction would make the event a day longer
// or shorter with each sync.
void tst_CalendarServerEvents::allDayEndIsExclusiveOnTheWireOnly()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    const Event::Ptr holiday = storedEvent(QStringLiteral("fixture-all-day"));
    QVERIFY(holiday);
    QVERIFY(holiday->allDay());
    QCOMPARE(holiday->dtStart().date(), QDate(2026, 6, 1));
    QCOMPARE(holiday->dtEnd().date(), QDate(2026, 6, 2));
    QCOMPARE(holiday->secrecy(), KCalendarCore::Incidence::SecrecyPrivate);
    EasCalendarItem item;
    QVERIFY(mFixture->store()->convert(holiday, item, true));
    QCOMPARE(item.startTime(), QStringLiteral("20260601T000000Z"));
    QCOMPARE(item.endTime(), QStringLiteral("20260603T000000Z"));
}

void tst_CalendarServerEvents::deletedExceptionOfAllDaySeriesIsAnExceptionDate()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    const Event::Ptr series = storedEvent(QStringLiteral("fixture-all-day-weekly"));
    QVERIFY(series);
    // The server's deleted occurrence carries no all-day flag of its own.
    QVERIFY(series->recurrence()->exDates().contains(QDate(2026, 6, 12)));
    // An all-day series excludes days, not points in time, so the exclusion has to be in the list
    // of dates and the list of date-times has to stay empty.
    QVERIFY(series->recurrence()->exDateTimes().isEmpty());
    QVERIFY(!series->recursOn(QDate(2026, 6, 12), QTimeZone::utc()));
    // A later Friday still occurs, so the deletion took out one day and did not end the series.
    QVERIFY(series->recursOn(QDate(2026, 6, 26), QTimeZone::utc()));
}

// Checks that the start, end, deleted day and changed day of an all-day series are all read as
// dates in the event's zone. Reading the UTC date instead would put each a day early, on a
// Thursday, where this Friday series has no occurrence.
void tst_CalendarServerEvents::allDayExceptionDateIsTakenInTheEventZone()
{
    // Exchange sends all-day times as the local midnight in the event's zone:
    // 22:00 UTC the day before, in Berlin summer time.
    EasCalendarItem item = plainItem(QStringLiteral("berlin-all-day"), QStringLiteral("20260604T220000Z"),
                                     QStringLiteral("20260605T220000Z"));
    // The server's Berlin zone: bias -60, last Sunday of October and March.
    item.setTimezone(itemOf(CalendarStoreFixture::serverAdds(kEvents), QStringLiteral("fixture-weekly-meeting"))
                             .timezone().toLatin1());
    item.setAllDayEvent(EasCalendarItemCommon::IsAllDayEvent);
    EasRecurrenceContainer weekly;
    weekly.setType(EasRecurrenceContainer::RecursWeekly);
    // 32 is the bit for Friday. With four occurrences the series falls on 5, 12, 19 and 26 June.
    weekly.setDayOfWeek(32);
    weekly.setOccurrences(4);
    item.setRecurrence(weekly);
    EasExceptionContainer moved;
    // 22:00 UTC on 18 June is midnight of 19 June in Berlin. Despite the variable's name, this
    // exception stays on its day and changes the subject.
    moved.setExceptionStartTime(QStringLiteral("20260618T220000Z"));
    moved.setStartTime(QStringLiteral("20260618T220000Z"));
    moved.setEndTime(QStringLiteral("20260619T220000Z"));
    moved.setAllDayEvent(EasCalendarItemCommon::IsAllDayEvent);
    moved.setSubject(QStringLiteral("Office visit"));
    EasExceptionContainer deleted;
    deleted.setDeleted(1);
    // Midnight of 12 June in Berlin, the second occurrence.
    deleted.setExceptionStartTime(QStringLiteral("20260611T220000Z"));
    item.setExceptions({moved, deleted});
    QVERIFY(mFixture->applyServerChanges({item}));

    const Event::Ptr series = storedEvent(item.serverId());
    QVERIFY(series);
    QCOMPARE(series->dtStart().date(), QDate(2026, 6, 5));
    // The end sent, 5 June 22:00 UTC, is midnight of 6 June in Berlin. As it is exclusive, the
    // last day is 5 June, the same as the first.
    QCOMPARE(series->dtEnd().date(), QDate(2026, 6, 5));
    QVERIFY(series->recurrence()->exDates().contains(QDate(2026, 6, 12)));
    // The exception of an all-day series is looked up by a floating local midnight, here in the
    // UTC set for the test process.
    const Event::Ptr exception = storedEvent(item.serverId(), QDateTime(QDate(2026, 6, 19), QTime(0, 0), Qt::LocalTime));
    QVERIFY(exception);
    QVERIFY(exception->allDay());
    QCOMPARE(exception->dtStart().date(), QDate(2026, 6, 19));
    QCOMPARE(exception->dtEnd().date(), QDate(2026, 6, 19));
    QCOMPARE(exception->summary(), QStringLiteral("Office visit"));
}

// Crosses three phone zones with three event zones, nine rows. In December Los Angeles is 8 hours
// behind UTC and Auckland 13 ahead, so a date read in the wrong zone can slip either way.
void tst_CalendarServerEvents::allDaySeriesEndsOnItsLastDay_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<QByteArray>("eventZone");

    for (const QByteArray phone : {"UTC", "America/Los_Angeles", "Pacific/Auckland"}) {
        for (const QByteArray event : {"UTC", "Pacific/Auckland", "Europe/Berlin"})
            QTest::newRow(QByteArray(phone + " phone, " + event + " event").constData()) << phone << event;
    }
}

// A daily all-day series of 25 to 31 December: its end is a day of the
// event's zone, wherever the phone is.
void tst_CalendarServerEvents::allDaySeriesEndsOnItsLastDay()
{
    QFETCH(QByteArray, phoneZone);
    QFETCH(QByteArray, eventZone);

    qputenv("TZ", phoneZone);
    tzset();
    // The fixture made by init() was started in UTC, so it is replaced once the new zone is in
    // force. reset() destroys the old fixture before start() is called on the new one.
    mFixture.reset(new CalendarStoreFixture);
    QVERIFY(mFixture->start());
    const QTimeZone zone(eventZone);
    // Gives the start of a December day in the event's zone as UTC text. For Auckland, day 25 is
    // 11:00 UTC on 24 December; for Berlin it is 23:00 UTC on the 24th.
    const auto midnight = [&zone](int day) {
        return ExchangeActiveSync::dateTimeToString(QDateTime(QDate(2026, 12, day), QTime(0, 0), zone).toUTC());
    };
    EasCalendarItem item = plainItem(QStringLiteral("holidays"), midnight(25), midnight(26));
    item.setAllDayEvent(EasCalendarItemCommon::IsAllDayEvent);
    // A UTC event is sent without a zone, as plainItem() leaves it. For the others a throwaway
    // event carries the zone to the encoder, which takes an event as its argument.
    if (eventZone != "UTC") {
        Event zoned;
        zoned.setDtStart(QDateTime(QDate(2026, 12, 25), QTime(0, 0), zone));
        item.setTimezone(EasTimeZone::encode(zoned));
    }
    EasRecurrenceContainer daily;
    daily.setType(EasRecurrenceContainer::RecursDaily);
    daily.setInterval(1);
    // The end of the series is the start of its last occurrence, and that day still counts. For
    // Auckland it is 11:00 UTC on 30 December, so taking the UTC date would drop the 31st.
    daily.setUntil(midnight(31));
    item.setRecurrence(daily);
    QVERIFY(mFixture->applyServerChanges({item}));

    const Event::Ptr series = storedEvent(item.serverId());
    QVERIFY(series);
    // As a calendar lays the series out.
    QList<QDate> days;
    // The window runs from 20 December to 9 January in the phone's zone, wider than the series on
    // both sides, so a surplus day at either end would be seen.
    const QDateTime from(QDate(2026, 12, 20), QTime(0, 0), Qt::LocalTime);
    for (const QDateTime &occurrence : series->recurrence()->timesInInterval(from, from.addDays(20)))
        days.append(occurrence.date());
    // The count and both ends together pin the result: seven days from 25 to 31 December.
    QCOMPARE(days.size(), 7);
    QCOMPARE(days.first(), QDate(2026, 12, 25));
    QCOMPARE(days.last(), QDate(2026, 12, 31));
}

void tst_CalendarServerEvents::recurrenceRules_data()
{
    QTest::addColumn<int>("type");
    // A sum of one bit per day, from Sunday as 1 and Monday as 2 up to Saturday as 64. So 62 is
    // 2+4+8+16+32, Monday to Friday; 42 is 2+8+32, Monday, Wednesday and Friday; 65 is 1+64, both
    // weekend days.
    QTest::addColumn<int>("dayOfWeek");
    // 1 to 4 count from the start of the month, so 2 with Tuesday gives 2TU; 5 stands for the last
    // such day and has to become -1, not a fifth one that many months lack.
    QTest::addColumn<int>("weekOfMonth");
    QTest::addColumn<int>("dayOfMonth");
    QTest::addColumn<int>("monthOfYear");
    // The parts are split at the semicolons and searched for one by one, so their order does not
    // matter. Within a BYDAY list the order does matter, as the whole part is matched as text.
    QTest::addColumn<QString>("rule");

    // Starts on Wednesday 2026-01-07.
    QTest::newRow("daily-weekdays") << 0 << 62 << 0 << 0 << 0 << "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR";
    QTest::newRow("weekly-mon-wed-fri") << 1 << 42 << 0 << 0 << 0 << "FREQ=WEEKLY;BYDAY=MO,WE,FR";
    QTest::newRow("weekly-sunday-and-saturday") << 1 << 65 << 0 << 0 << 0 << "FREQ=WEEKLY;BYDAY=SA,SU";
    QTest::newRow("monthly-on-the-15th") << 2 << 0 << 0 << 15 << 0 << "FREQ=MONTHLY;BYMONTHDAY=15";
    QTest::newRow("monthly-second-tuesday") << 3 << 4 << 2 << 0 << 0 << "FREQ=MONTHLY;BYDAY=2TU";
    QTest::newRow("monthly-last-friday") << 3 << 32 << 5 << 0 << 0 << "FREQ=MONTHLY;BYDAY=-1FR";
    QTest::newRow("monthly-last-saturday") << 3 << 64 << 5 << 0 << 0 << "FREQ=MONTHLY;BYDAY=-1SA";
    QTest::newRow("yearly-on-7-january") << 5 << 0 << 0 << 7 << 1 << "FREQ=YEARLY;BYMONTHDAY=7;BYMONTH=1";
    QTest::newRow("yearly-last-thursday-of-november") << 6 << 16 << 5 << 0 << 11 << "FREQ=YEARLY;BYDAY=-1TH;BYMONTH=11";
}

// Checks each rule in both directions: the server's numbers become the expected iCalendar rule,
// and the stored event converts back to the same numbers.
void tst_CalendarServerEvents::recurrenceRules()
{
    QFETCH(int, type);
    QFETCH(int, dayOfWeek);
    QFETCH(int, weekOfMonth);
    QFETCH(int, dayOfMonth);
    QFETCH(int, monthOfYear);
    QFETCH(QString, rule);

    EasCalendarItem item = plainItem(QStringLiteral("rule"), QStringLiteral("20260107T090000Z"),
                                     QStringLiteral("20260107T100000Z"));
    EasRecurrenceContainer recurrence;
    recurrence.setType(static_cast<EasRecurrenceContainer::RecurrenceType>(type));
    recurrence.setDayOfWeek(dayOfWeek);
    recurrence.setWeekOfMonth(weekOfMonth);
    recurrence.setDayOfMonth(dayOfMonth);
    recurrence.setMonthOfYear(monthOfYear);
    recurrence.setInterval(1);
    recurrence.setOccurrences(10);
    item.setRecurrence(recurrence);
    QVERIFY(mFixture->applyServerChanges({item}));

    const Event::Ptr event = storedEvent(QStringLiteral("rule"));
    QVERIFY(event);
    // Has to come before the next line, which dereferences the default rule; an event without
    // rules has none.
    QCOMPARE(event->recurrence()->rRules().size(), 1);
    const QString stored = event->recurrence()->defaultRRuleConst()->rrule();
    for (const QString &part : rule.split(QLatin1Char(';')))
        QVERIFY2(stored.contains(part), qPrintable(stored));

    EasCalendarItem back;
    QVERIFY(mFixture->store()->convert(event, back, true));
    // Compares the whole container, so it also covers the interval of 1 and the count of 10, which
    // the expected rule text does not mention.
    QCOMPARE(back.recurrence(), recurrence);
}

// An add for a server id that is already mapped has to update the event it is mapped to. Storing
// it as new would leave the user with duplicates after a listing is repeated.
void tst_CalendarServerEvents::repeatedServerAddChangesTheMappedEvent()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    QList<EasCalendarItem> again = CalendarStoreFixture::serverAdds(kEvents);
    for (EasCalendarItem &item : again)
        item.setSubject(item.subject() + QStringLiteral(" (again)"));
    QVERIFY(mFixture->applyServerChanges(again));

    CalendarClient client;
    QVERIFY(client.storage->loadNotebookIncidences(mFixture->notebookUid()));
    int series = 0;
    for (const KCalendarCore::Incidence::Ptr &incidence : client.calendar->incidences(mFixture->notebookUid())) {
        // Exceptions are incidences of their own with a recurrence id; they are left out, so the
        // count is one per server item.
        if (!incidence->hasRecurrenceId())
            ++series;
    }
    QCOMPARE(series, 4);
    QCOMPARE(storedEvent(QStringLiteral("fixture-all-day"))->summary(), QStringLiteral("Company holiday (again)"));
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).size(), 4);
}

// A folder taken again lists every event: one the device holds as the server
// has it is not written again; any difference is, the zone of the same
// instant too.
void tst_CalendarServerEvents::eventListedAgainAsHeldIsNotWritten_data()
{
    QTest::addColumn<QString>("subject");
    // Sends the second listing with the Berlin zone, while the start and end stay the same
    // instants.
    QTest::addColumn<bool>("berlin");
    QTest::addColumn<bool>("written");
    QTest::newRow("as-held") << QString() << false << false;
    QTest::newRow("subject") << QStringLiteral("Moved to the annex") << false << true;
    QTest::newRow("zone") << QString() << true << true;
}

void tst_CalendarServerEvents::eventListedAgainAsHeldIsNotWritten()
{
    QFETCH(QString, subject);
    QFETCH(bool, berlin);
    QFETCH(bool, written);
    EasCalendarItem item = plainItem(QStringLiteral("listed-again"), QStringLiteral("20260604T090000Z"),
                                     QStringLiteral("20260604T100000Z"));
    QVERIFY(mFixture->applyServerChanges({item}));
    if (!subject.isEmpty())
        item.setSubject(subject);
    if (berlin)
        item.setTimezone(
                itemOf(CalendarStoreFixture::serverAdds(kEvents), QStringLiteral("fixture-weekly-meeting")).timezone().toLatin1());
    // Each write of the calendar file touches its change stamp.
    CalendarClient client;
    // The stamp serves as a write detector: it is removed after the first store, so if it exists
    // after the second, the calendar was written. The removal has to succeed, which also proves
    // that the first store did leave a stamp.
    const QString stamp = client.storage->databasePath() + QStringLiteral(".changed");
    QVERIFY(QFile::remove(stamp));

    QVERIFY(mFixture->applyServerChanges({item}, {}, {}, EasItemsCommon::RetakenAfterLostReply));
    QCOMPARE(QFile::exists(stamp), written);
    const Event::Ptr event = storedEvent(item.serverId());
    QVERIFY(event);
    QCOMPARE(event->summary(), item.subject());
    QCOMPARE(event->dtStart().toUTC(), QDateTime(QDate(2026, 6, 4), QTime(9, 0), Qt::UTC));
    // In the zone row the instant checked above is unchanged, but the offset has to go from 0 to
    // Berlin's summer 7200 seconds. This shows that the difference in zone alone was seen and
    // stored.
    QCOMPARE(event->dtStart().offsetFromUtc(), berlin ? 7200 : 0);
}

// The clean-up after a folder is taken again finds what the listing left
// out from the mappings and the store's index: of 1,000 events it reads the
// one that goes.
void tst_CalendarServerEvents::retakeCleanUpReadsOnlyWhatGoes()
{
    QList<EasCalendarItem> many;
    for (int i = 0; i < 1000; ++i)
        many.append(plainItem(QStringLiteral("many-%1").arg(i), QStringLiteral("20260604T090000Z"),
                              QStringLiteral("20260604T100000Z")));
    QVERIFY(mFixture->applyServerChanges(many));
    QVERIFY(mFixture->store()->setSyncTime(mFixture->notebookUid(), QDateTime::currentSecsSinceEpoch()));
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId());
    const QString gone = mapped.value(QStringLiteral("many-500"));
    // The ids the new listing named: all the mapped ones but one, which makes many-500 the event
    // to remove.
    QSet<QString> listed;
    for (const QString &serverId : mapped.keys())
        listed.insert(serverId);
    listed.remove(QStringLiteral("many-500"));

    // Capturing starts after the thousand events are stored, so messages from storing them are not
    // counted.
    LogCapture log;
    QLoggingCategory::setFilterRules(QStringLiteral("mkcal.debug=true"));
    // Debug output is switched off again by a guard because a failing QCOMPARE returns from the
    // method at once.
    const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QStringLiteral("mkcal.debug=false")); });
    QStringList kept;
    mFixture->store()->cleanUpFolder(
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId),
            &kept, &listed);
    // The calendar library logs this line for an incidence it reads, so the number of lines is the
    // number of reads. It is counted before the checks below, which load events themselves and
    // would add to it.
    QCOMPARE(log.containing(QStringLiteral("Parsing an incidence")).size(), 1);
    QVERIFY(kept.isEmpty());
    QVERIFY(!storedEvent(QStringLiteral("many-500")));
    CalendarClient client;
    QVERIFY(client.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QCOMPARE(client.calendar->events().size(), mapped.size() - 1);
    QVERIFY(!client.calendar->event(gone));
}

void tst_CalendarServerEvents::serverItemNamingNoEventIsAdded_data()
{
    QTest::addColumn<bool>("mapped");   // the item was stored, then its event left without a removal record
    QTest::addColumn<bool>("asChange"); // the server's item comes as a Change, else as an Add

    QTest::newRow("change-without-mapping") << false << true;
    QTest::newRow("change-of-event-gone-without-record") << true << true;
    QTest::newRow("add-of-event-gone-without-record") << true << false;
}

// Nothing of the device waits to go up for such an item: the server's
// version is stored as a new event, mapped in place of the old one.
void tst_CalendarServerEvents::serverItemNamingNoEventIsAdded()
{
    QFETCH(bool, mapped);
    QFETCH(bool, asChange);

    const EasCalendarItem item = plainItem(QStringLiteral("purged"), QStringLiteral("20260107T090000Z"),
                                           QStringLiteral("20260107T100000Z"));
    // Stays empty in the row without a mapping; the new local id is then just required not to be
    // empty.
    QString goneId;
    if (mapped) {
        QVERIFY(mFixture->applyServerChanges({item}));
        goneId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(item.serverId());
        CalendarClient client;
        QVERIFY(client.storage->load(goneId));
        const Event::Ptr event = client.calendar->event(goneId);
        // Deleting and saving still leaves a record of the deletion, and the purge on the next
        // line removes that too. The id mapping stays and now points to an event that no longer
        // exists.
        QVERIFY(event && client.calendar->deleteEvent(event) && client.storage->save());
        QVERIFY(client.storage->purgeDeletedIncidences({event}));
    }
    QList<EasCalendarItem> added;
    QList<EasCalendarItem> changed;
    (asChange ? changed : added).append(item);
    QStringList stale;
    // Called directly because the lists are passed by reference and changed: the test has to see
    // that the item ends up in the added list with a local id, even when it came in as a change.
    QVERIFY(mFixture->store()->updateItems(CalendarStoreFixture::kFolderId, added, changed, {}, stale));
    QVERIFY(changed.isEmpty());
    QVERIFY(stale.isEmpty());
    QCOMPARE(added.size(), 1);
    QVERIFY(!added.first().localId().isEmpty() && added.first().localId() != goneId);
    CalendarClient client;
    client.storage->load(added.first().localId());
    QVERIFY(client.calendar->event(added.first().localId()));
    // The database is told separately about what the store added. This call writes the new
    // mapping, using the local id the store filled in.
    QVERIFY(EasDatabase::instance()->calendarItemsChanges(mFixture->accountId(), added, {}, {}, {}));
    // Comparing the whole map shows that the new pair took the place of the old one and did not
    // join it.
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()),
             (QMap<QString, QString>{{item.serverId(), added.first().localId()}}));
}

void tst_CalendarServerEvents::serverChangeReplacesTheSeries_data()
{
    QTest::addColumn<bool>("withRule"); // the server's Change still carries the recurrence

    QTest::newRow("exceptions-dropped") << true;
    // The server made the series a single event: no rule, no exceptions.
    QTest::newRow("recurrence-dropped") << false;
}

// A change from the server describes the full series, so whatever it no longer mentions has to go:
// the deleted day, the moved occurrence and, in the second row, the rule itself.
void tst_CalendarServerEvents::serverChangeReplacesTheSeries()
{
    QFETCH(bool, withRule);

    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    EasCalendarItem meeting = itemOf(CalendarStoreFixture::serverAdds(kEvents), QStringLiteral("fixture-weekly-meeting"));
    meeting.setExceptions({});
    if (!withRule)
        meeting.setRecurrence(EasRecurrenceContainer());
    meeting.setSubject(QStringLiteral("Weekly planning, no exceptions"));
    QVERIFY(mFixture->applyServerChanges({}, {meeting}));

    const Event::Ptr series = storedEvent(meeting.serverId());
    QCOMPARE(series->summary(), QStringLiteral("Weekly planning, no exceptions"));
    QCOMPARE(series->recurrence()->rRules().size(), withRule ? 1 : 0);
    QCOMPARE(series->recurs(), withRule);
    // The 30 March deletion is no longer part of the series, so that occurrence is back when the
    // rule remains.
    QVERIFY(series->recurrence()->exDateTimes().isEmpty());
    CalendarClient client;
    QVERIFY(client.storage->loadNotebookIncidences(mFixture->notebookUid()));
    // The moved occurrence of 6 April was an incidence of its own and has to be gone as well.
    QVERIFY(client.calendar->instances(client.calendar->event(series->uid())).isEmpty());
    KCalendarCore::Incidence::List deleted;
    QVERIFY(client.storage->deletedIncidences(&deleted, QDateTime::fromSecsSinceEpoch(0), mFixture->notebookUid()));
    // Removing that exception must leave no deletion record, since such records stand for
    // deletions made on the device that are still to be uploaded.
    QVERIFY(deleted.isEmpty());
}

// An update is stored whole or not at all. The good item comes first in the list, so the failure
// on the second must not leave the first one behind.
void tst_CalendarServerEvents::failedUpdateStoresNothing()
{
    EasCalendarItem good = plainItem(QStringLiteral("good"), QStringLiteral("20260107T090000Z"),
                                     QStringLiteral("20260107T100000Z"));
    EasCalendarItem bad = plainItem(QStringLiteral("bad"), QStringLiteral("20260107T090000Z"),
                                    QStringLiteral("20260107T100000Z"));
    bad.setStartTime(QStringLiteral("not a time"));
    QList<EasCalendarItem> added{good, bad};
    QList<EasCalendarItem> changed;
    QStringList stale;
    QVERIFY(!mFixture->store()->updateItems(CalendarStoreFixture::kFolderId, added, changed, {}, stale));

    CalendarClient client;
    QVERIFY(client.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QVERIFY(client.calendar->incidences(mFixture->notebookUid()).isEmpty());
    // Besides the loaded events, the store's list of insertions since the epoch is checked, so no
    // trace of the good item remains there either.
    KCalendarCore::Incidence::List inserted;
    QVERIFY(client.storage->insertedIncidences(&inserted, QDateTime::fromSecsSinceEpoch(0), mFixture->notebookUid()));
    QVERIFY(inserted.isEmpty());

    // The store still works after the failure.
    QVERIFY(mFixture->applyServerChanges({good}));
    QVERIFY(storedEvent(QStringLiteral("good")));
}

// A rule the calendar cannot read costs the series its occurrences, never
// the rest of the window.
void tst_CalendarServerEvents::unreadableRecurrenceLeavesASingleEvent()
{
    const EasCalendarItem good = plainItem(QStringLiteral("good"), QStringLiteral("20260107T090000Z"),
                                           QStringLiteral("20260107T100000Z"));
    EasCalendarItem bad = plainItem(QStringLiteral("bad"), QStringLiteral("20260108T090000Z"),
                                    QStringLiteral("20260108T100000Z"));
    // The day of the month is never set, so this monthly rule names no day it could fall on.
    EasRecurrenceContainer monthlyOnDayZero;
    monthlyOnDayZero.setType(EasRecurrenceContainer::RecursMonthly);
    monthlyOnDayZero.setInterval(1);
    bad.setRecurrence(monthlyOnDayZero);
    // The item also deletes an occurrence of the series that cannot be built. This exception has
    // nothing left to refer to and must not make the whole update fail.
    EasExceptionContainer deleted;
    deleted.setDeleted(1);
    deleted.setExceptionStartTime(QStringLiteral("20260208T090000Z"));
    bad.setExceptions({deleted});

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Keeping server item \"bad\" as a single event")));
    QVERIFY(mFixture->applyServerChanges({good, bad}));
    QVERIFY(storedEvent(QStringLiteral("good")));
    const Event::Ptr single = storedEvent(QStringLiteral("bad"));
    QVERIFY(single);
    // The event itself survives at its own start, without any recurrence.
    QVERIFY(!single->recurs());
    QCOMPARE(single->dtStart().toUTC(), QDateTime(QDate(2026, 1, 8), QTime(9, 0), Qt::UTC));
}

void tst_CalendarServerEvents::serverDeleteRemovesTheEventAndItsExceptions()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    // Read before the deletion, because the mapping is removed along with the event.
    const QString localId =
            EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(QStringLiteral("fixture-weekly-meeting"));
    QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("fixture-weekly-meeting")}));
    CalendarClient client;
    QVERIFY(client.storage->loadNotebookIncidences(mFixture->notebookUid()));
    // Exceptions have the same uid as their series, so this loop would also find the moved
    // occurrence if it were left behind.
    for (const KCalendarCore::Incidence::Ptr &incidence : client.calendar->incidences(mFixture->notebookUid()))
        QVERIFY(incidence->uid() != localId);
    // The server's deletion is not kept as a local one to upload.
    KCalendarCore::Incidence::List deleted;
    QVERIFY(client.storage->deletedIncidences(&deleted, QDateTime::fromSecsSinceEpoch(0), mFixture->notebookUid()));
    QVERIFY(deleted.isEmpty());
    QVERIFY(!EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).contains(QStringLiteral("fixture-weekly-meeting")));
}

// The calendar gives the event a uid of its own and keeps the server's one in a custom property.
// Code that needs the server's uid has to read that property, not uid().
void tst_CalendarServerEvents::remoteUidIsStoredUnderAnXName()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    const Event::Ptr meeting = storedEvent(QStringLiteral("fixture-weekly-meeting"));
    QVERIFY(meeting->uid() != QStringLiteral("fixture-weekly-meeting"));
    // The property name is written out here and taken from the constant in the next check, so a
    // change of the constant's value alone makes the test fail.
    QCOMPARE(meeting->nonKDECustomProperty("X-EAS-UID"), QStringLiteral("fixture-weekly-meeting"));
    QCOMPARE(meeting->nonKDECustomProperty(QByteArray(ExchangeActiveSync::CalendarRemoteUidPropertyName.data())),
             QStringLiteral("fixture-weekly-meeting"));
    const QString ical = mFixture->store()->getEventIcal(meeting->uid(), CalendarStoreFixture::kFolderId);
    QVERIFY2(ical.contains(QStringLiteral("UID:fixture-weekly-meeting")), qPrintable(ical));
    // The exported text leaves the device, where the local uid means nothing, so it must not
    // appear as the uid there.
    QVERIFY(!ical.contains(QStringLiteral("UID:") + meeting->uid()));
    // Read from storage again after the export, to show that exporting does not change the uid of
    // the stored event.
    QCOMPARE(storedEvent(QStringLiteral("fixture-weekly-meeting"))->uid(), meeting->uid());
}

void tst_CalendarServerEvents::reminderComesFromTheFirstEnabledAlarm_data()
{
    // Negative offsets lie before the start. Each entry pairs with the one at the same position in
    // the enabled list, so both lists need the same length.
    QTest::addColumn<QList<int>>("offsets"); // seconds from the start
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<int>("reminder");

    QTest::newRow("fifteen-minutes-before") << QList<int>{-900} << QList<bool>{true} << 15;
    // The first alarm is disabled, so the second counts: 300 seconds are 5 minutes.
    QTest::newRow("disabled-skipped") << QList<int>{-900, -300} << QList<bool>{false, true} << 5;
    // An alarm two minutes after the start cannot be expressed as minutes before it, so the next
    // one is used: 60 seconds, 1 minute.
    QTest::newRow("after-the-start-skipped") << QList<int>{120, -60} << QList<bool>{true, true} << 1;
    // Half a minute after the start still counts as a reminder at the start and gives 0, unlike
    // the 120 seconds above.
    QTest::newRow("within-the-first-minute") << QList<int>{30} << QList<bool>{true} << 0;
    // Without an alarm the value is -1, which keeps "no reminder" apart from 0, a reminder at the
    // start.
    QTest::newRow("none") << QList<int>() << QList<bool>() << -1;
}

// Works on an event built in memory that is never saved, as this concerns just the conversion
// towards the server.
void tst_CalendarServerEvents::reminderComesFromTheFirstEnabledAlarm()
{
    QFETCH(QList<int>, offsets);
    QFETCH(QList<bool>, enabled);
    QFETCH(int, reminder);

    Event::Ptr event(new Event);
    event->setUid(QStringLiteral("local"));
    event->setDtStart(QDateTime(QDate(2026, 1, 7), QTime(9, 0), Qt::UTC));
    for (int i = 0; i < offsets.size(); ++i) {
        const KCalendarCore::Alarm::Ptr alarm = event->newAlarm();
        alarm->setType(KCalendarCore::Alarm::Display);
        alarm->setStartOffset(KCalendarCore::Duration(offsets.at(i), KCalendarCore::Duration::Seconds));
        alarm->setEnabled(enabled.at(i));
    }
    EasCalendarItem item;
    QVERIFY(mFixture->store()->convert(event, item, true));
    QCOMPARE(item.reminder(), reminder);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_CalendarServerEvents)
#include "tst_calendarserverevents.moc"

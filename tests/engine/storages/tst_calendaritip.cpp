/*
 * Checks the iCalendar texts the calendar store exchanges with meeting organizers. A request or
 * cancellation is built from a meeting request by iTIPRequestData, or a request from a stored
 * event by getEventIcal; encodeMeetingResponse turns such a text into a reply, and occurrenceName
 * names one occurrence of it. The results are mostly parsed back with libical and compared
 * property by property through the small helpers at the top. Each data row runs against its own
 * CalendarStoreFixture, made in init and dropped in cleanup. The process runs in UTC, and tests
 * that depend on the phone's zone hold a PhoneZone while they run. A warning the store should log
 * is announced before the call that logs it, so the test also fails when the warning does not
 * come.
 */
#include "calendarstorefixture.h"
#include "phonezone.h"

#include "easdatabase.h"
#include "easmeetingrequestcontainer.h"
#include "eastimezone.h"
#include "exchangeactivesyncutils.h"

#include <KCalendarCore/Event>

#include <QtEndian>
#include <QtTest>

#include <libical/ical.h>

namespace {

// The blob Exchange sends for a zone: its Windows names and yearly rules.
QString blobOf(const QByteArray &ianaId)
{
    // The event is just a carrier for the zone: nothing but its start is set, so the blob can
    // depend on nothing else. The start lies in January 2026, near the dates the tests use.
    KCalendarCore::Event event;
    event.setDtStart(QDateTime(QDate(2026, 1, 15), QTime(10, 0), QTimeZone(ianaId)));
    return QString::fromLatin1(EasTimeZone::encode(event));
}

// The blob with one of its biases (at byte 0, 84 or 168) replaced.
QString withBias(const QString &blob, int at, qint32 bias)
{
    // The offsets count bytes of the decoded blob, so the base64 is undone before the edit and
    // redone after it. The blob must reach at least to at + 4.
    QByteArray raw = QByteArray::fromBase64(blob.toLatin1());
    // The blob keeps its numbers little-endian whatever the host's byte order is.
    const qint32 little = qToLittleEndian(bias);
    // Four bytes replace four bytes, so the fields behind the bias keep their places. With at 168
    // and bias -60, the bytes 168 to 171 become C4 FF FF FF.
    raw.replace(at, int(sizeof little), reinterpret_cast<const char *>(&little), int(sizeof little));
    return QString::fromLatin1(raw.toBase64());
}

// The offset a VTIMEZONE's observance of a kind changes to, in seconds, and
// its rule ("" without).
QPair<int, QString> observance(icalcomponent *vtimezone, icalcomponent_kind kind)
{
    // A missing observance gives offset 0 and no rule. A test that expects another offset, such as
    // 9 * 3600 for Tokyo, therefore also checks that the observance is there.
    icalcomponent *component = icalcomponent_get_first_component(vtimezone, kind);
    if (!component)
        return {};
    // Both pointers belong to the calendar and must not be freed here. They are valid until the
    // caller frees the calendar.
    icalproperty *offset = icalcomponent_get_first_property(component, ICAL_TZOFFSETTO_PROPERTY);
    icalproperty *rule = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY);
    // The rule is the text libical writes for the parsed value, so its parts come in libical's
    // order, not necessarily in the order the store wrote them. The string sits in a buffer that
    // libical reuses, hence the copy into a QString at once.
    return {offset ? icalproperty_get_tzoffsetto(offset) : 0,
            rule ? QString::fromUtf8(icalproperty_get_value_as_string(rule)) : QString()};
}

// Builds the invitation most tests start from. Times are UTC texts in the server's long form, such
// as 2026-05-01T10:00:00.000Z. All-day flag, sensitivity and recurrence stay unset, and the tests
// add what they need. An empty blob is allowed and means no usable zone.
EasMeetingRequestContainer request(const QString &start, const QString &end, const QString &blob)
{
    EasMeetingRequestContainer meeting;
    meeting.setStartTime(start);
    meeting.setEndTime(end);
    meeting.setDtStamp(QStringLiteral("2026-03-01T09:00:00.000Z"));
    meeting.setTimeZone(blob);
    // A bare address, so the organizer has no name unless a test sets a mailbox text of its own.
    meeting.setOrganizer(QStringLiteral("bob@example.test"));
    meeting.setLocation(QStringLiteral("Room 4"));
    // The id from which the meeting's UID is read: the tests expect UID:fixture-meeting for it, so
    // the two must change together.
    meeting.setGlobalObjId(QByteArray("BAAAAIIA4AB0xbcQGoLgCAAAAAAAAAAAAAAAAAAAAAAAAAAAMwAAAHZDYWwtVWlkAQAAAGZpeHR1cmUtbWVldGluZwA="));
    return meeting;
}

// The first property of a kind in the first VEVENT, as text; empty when none.
QString eventProperty(icalcomponent *calendar, icalproperty_kind kind)
{
    // Looks at the first VEVENT alone. Where a second event would matter, the tests count the
    // events as well.
    icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    icalproperty *property = event ? icalcomponent_get_first_property(event, kind) : nullptr;
    // The text holds name, parameters and value, as in DTSTART;TZID=Europe/Berlin:20260305T100000,
    // so a comparison covers the parameters too. libical ends it with a line break, which
    // trimmed() takes off. A missing property and a missing event both give an empty string, so
    // comparing with an empty string checks for absence.
    return property ? QString::fromUtf8(icalproperty_as_ical_string(property)).trimmed() : QString();
}

// The TZID of the calendar's VTIMEZONE: the zone its series is written in;
// empty when it has none.
QString zoneOf(icalcomponent *calendar)
{
    // Takes the first VTIMEZONE. A text that describes several zones has to be walked through, as
    // sendersZoneAmongSeveral does.
    icalcomponent *vtimezone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT);
    return vtimezone ? QString::fromUtf8(icalproperty_get_tzid(
                               icalcomponent_get_first_property(vtimezone, ICAL_TZID_PROPERTY)))
                     : QString();
}

// The first VEVENT's ORGANIZER: its address and its CN ("" without).
QPair<QString, QString> organizerOf(icalcomponent *calendar)
{
    // Address and name are returned as copies, so the caller may free the calendar before
    // comparing them.
    icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    icalproperty *organizer = event ? icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY) : nullptr;
    // Without an ORGANIZER both parts are empty; with an unnamed one the address is still filled.
    if (!organizer)
        return {};
    // The name is a parameter of the property, not part of its value. libical gives it without the
    // quotes that a name with a comma needs in the text, so the tests compare with Doe, Jo.
    icalparameter *cn = icalproperty_get_first_parameter(organizer, ICAL_CN_PARAMETER);
    // The address is the property's whole value and keeps its mailto: prefix.
    return {QString::fromUtf8(icalproperty_get_organizer(organizer)),
            cn ? QString::fromUtf8(icalparameter_get_cn(cn)) : QString()};
}

// Lets a data row give a list of texts in place. An empty pair of braces gives an empty list,
// which makes the loops over it check nothing. The texts are read as Latin-1.
QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromLatin1(text);
    return list;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without that ending, which then runs once per row,
// so the two names must stay paired. Slots without a table run once.
class tst_CalendarITip : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init.
    void initTestCase();
    // Runs before each row, not just before each test function, so rows of one table share no
    // fixture.
    void init();
    void cleanup();

    void requestCarriesTheZoneOfTheBlob_data();
    void requestCarriesTheZoneOfTheBlob();
    void requestWithoutKnownZoneIsInUtc_data();
    void requestWithoutKnownZoneIsInUtc();
    void requestFields_data();
    void requestFields();
    void organizerFromMailboxText_data();
    void organizerFromMailboxText();
    void replyAnswersTheRequest_data();
    void replyAnswersTheRequest();
    void refusedRequestsGetNoReply_data();
    void refusedRequestsGetNoReply();
    void eventIcalCanBeAnswered();
    void invitationReplyCarriesTheMeetingsTitle();
    void cancellationSaysCancelled();
    void occurrenceAnswerNamesTheOccurrence_data();
    void occurrenceAnswerNamesTheOccurrence();
    void linesInMeetingTextsStayInTheirProperty();
    void sendersSeriesWithChangedOccurrence_data();
    void sendersSeriesWithChangedOccurrence();
    void sendersZoneAmongSeveral();
    void allDayOccurrenceOfASeriesBegunOnAClockChange();
    void senderUidStaysInItsProperty();
    void movedOccurrenceWhereverThePhoneIs_data();
    void movedOccurrenceWhereverThePhoneIs();
    void occurrenceIsNamedAsTheServerWritesIt_data();
    void occurrenceIsNamedAsTheServerWritesIt();
    void answerIsBuiltFromTheCopyOfTheFolderItNames_data();
    void answerIsBuiltFromTheCopyOfTheFolderItNames();
    void answerReadsTheMeetingFromTheFolderItNames_data();
    void answerReadsTheMeetingFromTheFolderItNames();

private:
    // Holds the store under test and its account for the current row. It is empty between cleanup
    // and the next init, and occurrenceIsNamedAsTheServerWritesIt replaces it in the middle of a
    // row.
    QScopedPointer<CalendarStoreFixture> mFixture;
};

void tst_CalendarITip::initTestCase()
{
    // Fixes local time before a fixture or a local QDateTime exists, so results do not depend on
    // the zone of the machine that runs the tests. allDayOccurrenceOfASeriesBegunOnAClockChange
    // relies on it: it takes midnight UTC as the phone's midnight.
    qputenv("TZ", "UTC");
}

void tst_CalendarITip::init()
{
    // The fixture is made and started in two steps because start() can fail and report it, which a
    // constructor could not do through QVERIFY.
    mFixture.reset(new CalendarStoreFixture);
    QVERIFY(mFixture->start());
}

void tst_CalendarITip::cleanup()
{
    // Runs after a failed row too, so the next row does not begin with this row's fixture.
    mFixture.reset();
}

void tst_CalendarITip::requestCarriesTheZoneOfTheBlob_data()
{
    // The start is the UTC text the server sends, localStart the wall clock expected in DTSTART.
    // The two offsets are seconds east of UTC, and an empty rule means the observance must have no
    // RRULE.
    QTest::addColumn<QString>("blob");
    QTest::addColumn<QString>("tzid");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("localStart");
    QTest::addColumn<int>("daylightOffset");
    QTest::addColumn<QString>("daylightRule");
    QTest::addColumn<int>("standardOffset");
    QTest::addColumn<QString>("standardRule");

    // 20 March: summer time in New York since the second Sunday, not yet in
    // Europe (last Sunday).
    QTest::newRow("new-york-second-sunday") << blobOf("America/New_York") << "America/New_York"
                                            << "2026-03-20T14:00:00.000Z" << "20260320T100000"
                                            << -4 * 3600 << "FREQ=YEARLY;BYDAY=2SU;BYMONTH=3"
                                            << -5 * 3600 << "FREQ=YEARLY;BYDAY=1SU;BYMONTH=11";
    // On 1 May Berlin is two hours ahead of UTC, so 10:00 UTC is written as 12:00. Both changes
    // fall on a last Sunday, which the rule counts from the month's end as -1SU.
    QTest::newRow("berlin-last-sunday") << blobOf("Europe/Berlin") << "Europe/Berlin"
                                        << "2026-05-01T10:00:00.000Z" << "20260501T120000"
                                        << 2 * 3600 << "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3"
                                        << 3600 << "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10";
    // No transitions: the daylight bias is never in force, whatever it holds;
    // Exchange sends -60 for a zone without daylight time.
    QTest::newRow("tokyo-as-exchange-sends-it") << withBias(blobOf("Asia/Tokyo"), 168, -60) << "Asia/Tokyo"
                                                << "2026-05-01T01:00:00.000Z" << "20260501T100000" << 9 * 3600
                                                << QString() << 9 * 3600 << QString();
    // The bias is 855638016 minutes, whose seconds do not fit 32 bits. At this place it must not
    // matter, while the same number as Berlin's standard bias, in requestWithoutKnownZoneIsInUtc,
    // makes the store give up the zone.
    QTest::newRow("tokyo-unused-daylight-bias-0x33000000") << withBias(blobOf("Asia/Tokyo"), 168, 0x33000000)
                                                           << "Asia/Tokyo" << "2026-05-01T01:00:00.000Z"
                                                           << "20260501T100000" << 9 * 3600 << QString()
                                                           << 9 * 3600 << QString();
}

void tst_CalendarITip::requestCarriesTheZoneOfTheBlob()
{
    QFETCH(QString, blob);
    QFETCH(QString, tzid);
    QFETCH(QString, start);
    QFETCH(QString, localStart);
    QFETCH(int, daylightOffset);
    QFETCH(QString, daylightRule);
    QFETCH(int, standardOffset);
    QFETCH(QString, standardRule);

    // The start serves as the end too: this test looks at the zone and the start and at nothing
    // that depends on the length.
    const QString text = mFixture->store()->iTIPRequestData(request(start, start, blob), QStringLiteral("Planning"),
                                                            QStringLiteral("Agenda"));
    // The caller owns the parsed calendar and frees it at the end. The components and properties
    // taken from it are borrowed and go with it.
    icalcomponent *calendar = icalparser_parse_string(text.toUtf8().constData());
    // On failure the whole text is printed, since a null pointer alone would not tell what was
    // wrong with it.
    QVERIFY2(calendar, qPrintable(text));
    icalcomponent *vtimezone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT);
    QVERIFY2(vtimezone, qPrintable(text));
    QCOMPARE(zoneOf(calendar), tzid);
    // Both kinds must be there even for Tokyo, which has no clock change: its two observances
    // carry the same nine hours and no rule. A missing one would come back as 0 seconds.
    QCOMPARE(observance(vtimezone, ICAL_XDAYLIGHT_COMPONENT), qMakePair(daylightOffset, daylightRule));
    QCOMPARE(observance(vtimezone, ICAL_XSTANDARD_COMPONENT), qMakePair(standardOffset, standardRule));
    // The whole line is compared, so a start written in UTC with a Z would fail even though it
    // names the same instant.
    QCOMPARE(eventProperty(calendar, ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART;TZID=%1:%2").arg(tzid, localStart));

    // libical, reading the zone it was given, finds the instant the server sent.
    icaltimezone *parsedZone = icaltimezone_new();
    // The zone takes ownership of the component it is given. It gets a clone, because the original
    // still belongs to the calendar and would otherwise be freed twice.
    icaltimezone_set_component(parsedZone, icalcomponent_new_clone(vtimezone));
    icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    icaltimetype dtstart = icalcomponent_get_dtstart(event);
    // The zone is set by hand so that the conversion uses the rules written in the text, not a
    // zone libical may know under the same name.
    dtstart.zone = parsedZone;
    const icaltimetype utc = icaltime_convert_to_zone(dtstart, icaltimezone_get_utc_timezone());
    // Brings the server's text into libical's short form before comparing:
    // 2026-03-20T14:00:00.000Z becomes 20260320T140000Z.
    QCOMPARE(QString::fromLatin1(icaltime_as_ical_string(utc)),
             QString(start).remove(QLatin1Char('-')).remove(QLatin1Char(':')).remove(QStringLiteral(".000")));
    // Comes after the last use of dtstart, which points to this zone. The 1 asks libical to free
    // the structure itself as well as what it holds, the cloned component included.
    icaltimezone_free(parsedZone, 1);
    icalcomponent_free(calendar);
}

void tst_CalendarITip::requestWithoutKnownZoneIsInUtc_data()
{
    // The second column is a regular expression; its ^ ties it to the beginning of the message.
    QTest::addColumn<QString>("blob");
    QTest::addColumn<QString>("warning");

    // A blob as the loopback server writes it: offsets, but no zone names.
    QTest::newRow("no-zone-names") << CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"))
                                              .first().timezone()
                                   << "^No timezone name$";
    // Berlin's, named, with a standard bias of 0x33000000 minutes.
    QTest::newRow("biases-beyond-any-zone") << withBias(blobOf("Europe/Berlin"), 84, 0x33000000)
                                            << "^MS timezone info in invitation lies beyond any zone:";
}

void tst_CalendarITip::requestWithoutKnownZoneIsInUtc()
{
    QFETCH(QString, blob);
    QFETCH(QString, warning);

    // Stands before the call because Qt Test matches messages as they arrive. A warning that does
    // not come fails the row, so this checks how the store gave up the zone, not just that it did.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const QString text = mFixture->store()->iTIPRequestData(
            request(QStringLiteral("2026-05-01T10:00:00.000Z"), QStringLiteral("2026-05-01T11:00:00.000Z"), blob),
            QStringLiteral("Planning"), QString());
    // An unusable zone does not cost the user the invitation: the text is still made, with its
    // times in UTC. For the Berlin row this means 10:00Z, not the 12:00 that Berlin's clocks would
    // show.
    QVERIFY(!text.contains(QStringLiteral("BEGIN:VTIMEZONE")));
    QVERIFY2(text.contains(QStringLiteral("DTSTART:20260501T100000Z")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("DTEND:20260501T110000Z")), qPrintable(text));
}

void tst_CalendarITip::requestFields_data()
{
    // The numbers are cast to the enumerations as they are. A recurrenceType of -1 means no
    // recurrence at all, while a sensitivity of -1 is set on the meeting and must come out as
    // CLASS:PUBLIC.
    QTest::addColumn<int>("sensitivity");
    QTest::addColumn<int>("recurrenceType");
    // A sum of one bit per weekday, from 1 for Sunday and 2 for Monday up to 64 for Saturday.
    QTest::addColumn<int>("dayOfWeek");
    QTest::addColumn<int>("weekOfMonth");
    QTest::addColumn<QString>("recurrenceId");
    // Parts of the text that must occur, not whole lines; the last column lists parts that must
    // not occur anywhere, so RRULE there also rules out a rule in any other form.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("plain") << -1 << -1 << 0 << 0 << QString()
                           << lines({"METHOD:REQUEST", "ORGANIZER:mailto:bob@example.test", "CLASS:PUBLIC",
                                          "UID:fixture-meeting", "X-EAS-UID:fixture-meeting",
                                          "X-MICROSOFT-CDO-ALLDAYEVENT:FALSE", "SUMMARY:Planning", "LOCATION:Room 4",
                                          "SEQUENCE:0", "STATUS:CONFIRMED"})
                           << lines({"RRULE", "RECURRENCE-ID"});
    // The absent part matters here: a second CLASS line would pass a check that looked just for
    // the right one.
    QTest::newRow("confidential") << 3 << -1 << 0 << 0 << QString() << lines({"CLASS:CONFIDENTIAL"})
                                  << lines({"CLASS:PUBLIC"});
    QTest::newRow("personal-is-private") << 1 << -1 << 0 << 0 << QString() << lines({"CLASS:PRIVATE"})
                                         << lines({});
    // 42 is 2 + 8 + 32, that is Monday, Wednesday and Friday.
    QTest::newRow("weekly-mon-wed-fri") << 0 << 1 << 42 << 0 << QString()
                                        << lines({"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR"}) << lines({});
    // A weekly recurrence that names no day cannot be written as a rule. The store warns and
    // leaves the rule out, but still makes the text, as a single meeting.
    QTest::newRow("weekly-without-days") << 0 << 1 << 0 << 0 << QString() << lines({}) << lines({"RRULE"});
    // Week 5 stands for the last one of the month, not the fifth, hence -1MO. A rule with 5MO
    // would skip the months that have four Mondays.
    QTest::newRow("monthly-last-monday") << 0 << 3 << 2 << 5 << QString()
                                         << lines({"RRULE:FREQ=MONTHLY;BYDAY=-1MO"}) << lines({});
    // An invitation to one occurrence of a series: it names its place in the series and has no
    // rule of its own. The time ends in Z because these rows give no zone.
    QTest::newRow("one-occurrence") << 0 << -1 << 0 << 0 << "2026-05-08T10:00:00.000Z"
                                    << lines({"RECURRENCE-ID:20260508T100000Z"}) << lines({});
}

void tst_CalendarITip::requestFields()
{
    QFETCH(int, sensitivity);
    QFETCH(int, recurrenceType);
    QFETCH(int, dayOfWeek);
    QFETCH(int, weekOfMonth);
    QFETCH(QString, recurrenceId);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);

    // Given as a plain string, the expected message must match the whole warning, not a part of
    // it.
    if (recurrenceType == 1 && dayOfWeek == 0)
        QTest::ignoreMessage(QtWarningMsg, "No required day-of-week");
    // The empty blob keeps the expected lines free of zones and offsets. It costs the warning
    // about the time zone in each row, announced just below.
    EasMeetingRequestContainer meeting = request(QStringLiteral("2026-05-01T10:00:00.000Z"),
                                                 QStringLiteral("2026-05-01T11:00:00.000Z"), QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed parsing MS timezone info in invitation")));
    meeting.setSensitivity(static_cast<EasCalendarItemCommon::Sensitivity>(sensitivity));
    meeting.setRecurrenceId(recurrenceId);
    // For -1 the recurrence list is left untouched, which is the case of a meeting that does not
    // repeat.
    if (recurrenceType >= 0) {
        EasRecurrenceContainer recurrence;
        recurrence.setType(static_cast<EasRecurrenceContainer::RecurrenceType>(recurrenceType));
        recurrence.setDayOfWeek(dayOfWeek);
        recurrence.setWeekOfMonth(weekOfMonth);
        meeting.setRecurrences({recurrence});
    }
    const QString text = mFixture->store()->iTIPRequestData(meeting, QStringLiteral("Planning"), QStringLiteral("Agenda"));
    // Parsed just to see that the text is well-formed; the checks below work on the text itself.
    icalcomponent *calendar = icalparser_parse_string(text.toUtf8().constData());
    QVERIFY(calendar);
    icalcomponent_free(calendar);
    // Long lines are folded by a line break followed by a space. Without joining them again, an
    // expected part could be cut in two and not be found.
    const QString unfolded = QString(text).remove(QStringLiteral("\r\n "));
    for (const QString &line : expected)
        QVERIFY2(unfolded.contains(line), qPrintable(line + QStringLiteral(" in\n") + text));
    for (const QString &line : absent)
        QVERIFY2(!unfolded.contains(line), qPrintable(line + QStringLiteral(" in\n") + text));
}

// The organizer a meeting request names in mailbox form.
void tst_CalendarITip::organizerFromMailboxText_data()
{
    // The mailbox is the form mail headers use, with an optional name before the address in angle
    // brackets.
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("name-and-address") << "Some Name <some.name@example.test>" << "mailto:some.name@example.test"
                                      << "Some Name";
    // No name is made up from the address: the expected name stays empty.
    QTest::newRow("bare-address") << "bob@example.test" << "mailto:bob@example.test" << "";
    // The quotes belong to the mailbox syntax, not to the name, and the comma inside them does not
    // separate two addresses.
    QTest::newRow("quoted-name-with-comma") << "\"Doe, Jo\" <jo.doe@example.test>" << "mailto:jo.doe@example.test"
                                            << "Doe, Jo";
    // Read as UTF-8 explicitly; the name has to pass unharmed from the mailbox text into CN and
    // back through the parser.
    QTest::newRow("non-ascii-name") << QString::fromUtf8("Jörg Müller <joerg@example.test>")
                                    << "mailto:joerg@example.test" << QString::fromUtf8("Jörg Müller");
}

void tst_CalendarITip::organizerFromMailboxText()
{
    QFETCH(QString, mailbox);
    QFETCH(QString, address);
    QFETCH(QString, name);

    EasMeetingRequestContainer meeting = request(QStringLiteral("2026-03-20T14:00:00.000Z"),
                                                 QStringLiteral("2026-03-20T15:00:00.000Z"), blobOf("Europe/Berlin"));
    // Replaces the bare address that request() filled in.
    meeting.setOrganizer(mailbox);
    const QString text = mFixture->store()->iTIPRequestData(meeting, QStringLiteral("Planning"), QStringLiteral("Agenda"));
    icalcomponent *calendar = icalparser_parse_string(text.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(text));
    const QPair<QString, QString> organizer = organizerOf(calendar);
    // The pair holds copies, so the calendar can go before the comparisons, which leave the
    // function when they fail.
    icalcomponent_free(calendar);
    QCOMPARE(organizer.first, address);
    QCOMPARE(organizer.second, name);
}

void tst_CalendarITip::replyAnswersTheRequest_data()
{
    // The number is the value of EasItemsCommon::UserResponseType that the reply is asked for. The
    // values 0 and 4, just outside these three, are tried in refusedRequestsGetNoReply.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("partStat");
    QTest::newRow("accepted") << 1 << "ACCEPTED";
    QTest::newRow("tentative") << 2 << "TENTATIVE";
    QTest::newRow("declined") << 3 << "DECLINED";
}

void tst_CalendarITip::replyAnswersTheRequest()
{
    QFETCH(int, answer);
    QFETCH(QString, partStat);

    EasMeetingRequestContainer meeting = request(QStringLiteral("2026-03-20T14:00:00.000Z"),
                                                 QStringLiteral("2026-03-20T15:00:00.000Z"), blobOf("America/New_York"));
    // The comma makes this a name that must be quoted in the request, so the reply shows that it
    // is read from there and written again whole.
    meeting.setOrganizer(QStringLiteral("\"Brown, Bob\" <bob@example.test>"));
    // An update of the meeting: its third version.
    const QString requestText = mFixture->store()->iTIPRequestData(meeting, QStringLiteral("Planning"),
                                                                   QStringLiteral("Agenda"))
                                        .replace(QStringLiteral("SEQUENCE:0"), QStringLiteral("SEQUENCE:3"));
    // The reply is made from the request's text, not from the meeting container, so what the store
    // wrote above is also tested as input.
    const QString reply = mFixture->store()->encodeMeetingResponse(
            requestText, static_cast<EasItemsCommon::UserResponseType>(answer));
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(reply));
    QCOMPARE(icalcomponent_get_method(calendar), ICAL_METHOD_REPLY);
    // The start below refers to a TZID, so the zone's description has to travel with the reply.
    QVERIFY(icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT));
    // The whole line is compared: the answering address carries its PARTSTAT and no other
    // parameter.
    QCOMPARE(eventProperty(calendar, ICAL_ATTENDEE_PROPERTY),
             QStringLiteral("ATTENDEE;PARTSTAT=%1:MAILTO:carol@example.test").arg(partStat));
    QCOMPARE(eventProperty(calendar, ICAL_UID_PROPERTY), QStringLiteral("UID:fixture-meeting"));
    QCOMPARE(eventProperty(calendar, ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART;TZID=America/New_York:20260320T100000"));
    // The reply repeats the version it answers, so the organizer can tell an answer to an older
    // version from one to the current. A reply that always wrote 0 would pass with an unchanged
    // request, hence the 3 put in above.
    QCOMPARE(eventProperty(calendar, ICAL_SEQUENCE_PROPERTY), QStringLiteral("SEQUENCE:3"));
    QCOMPARE(organizerOf(calendar), qMakePair(QStringLiteral("mailto:bob@example.test"), QStringLiteral("Brown, Bob")));
    QCOMPARE(eventProperty(calendar, ICAL_SUMMARY_PROPERTY), QStringLiteral("SUMMARY:Planning"));
    // X-EAS-UID is in the requests the store writes, as requestFields shows, but has no place in
    // what the organizer gets. The all-day mark checked next does stay.
    QVERIFY(!reply.contains(QStringLiteral("X-EAS-UID")));
    QVERIFY(reply.contains(QStringLiteral("X-MICROSOFT-CDO-ALLDAYEVENT:FALSE")));
    icalcomponent_free(calendar);
}

void tst_CalendarITip::refusedRequestsGetNoReply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("warning");

    // Complete apart from the two places filled in per row, so each row is refused for the one
    // thing it changes. The lines end in CR LF, as iCalendar asks.
    const QString request = QStringLiteral("BEGIN:VCALENDAR\r\nMETHOD:%1\r\nVERSION:%2\r\nBEGIN:VEVENT\r\n"
                                           "UID:x\r\nDTSTART:20260501T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // 0 and 4 lie on either side of the valid answers 1 to 3; the request itself is in order in
    // both rows.
    QTest::newRow("answer-undefined") << request.arg(QLatin1String("REQUEST"), QLatin1String("2.0")) << 0
                                      << "Wrong user response:";
    QTest::newRow("answer-out-of-range") << request.arg(QLatin1String("REQUEST"), QLatin1String("2.0")) << 4
                                         << "Wrong user response:";
    QTest::newRow("publish") << request.arg(QLatin1String("PUBLISH"), QLatin1String("2.0")) << 1
                             << "Wrong method property in request:";
    QTest::newRow("version-1") << request.arg(QLatin1String("REQUEST"), QLatin1String("1.0")) << 1
                               << "Wrong version in request:";
    // Takes the line out together with its line break, so no blank line is left that could make
    // the text fail for another reason.
    QTest::newRow("no-method") << QString(request.arg(QLatin1String("REQUEST"), QLatin1String("2.0"))).remove(QStringLiteral("METHOD:REQUEST\r\n"))
                               << 1 << "No method property in request";
    // The answer is a valid one, so it is the missing text that must be refused.
    QTest::newRow("empty") << QString() << 1 << "No request ICalendar data";
}

void tst_CalendarITip::refusedRequestsGetNoReply()
{
    QFETCH(QString, text);
    QFETCH(int, answer);
    QFETCH(QString, warning);
    // The text is escaped because it is meant literally. Without an anchor it may stand anywhere
    // in the message, so details after the colon do not matter.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    // A refusal is a null string, not merely an empty one, and the test holds the store to that
    // difference.
    QVERIFY(mFixture->store()->encodeMeetingResponse(text, static_cast<EasItemsCommon::UserResponseType>(answer)).isNull());
}

void tst_CalendarITip::eventIcalCanBeAnswered()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"))));
    // The server and the phone name an event by different ids. This map, filled when the server's
    // changes are applied, leads from one to the other.
    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId())
                                    .value(QStringLiteral("fixture-weekly-meeting"));
    const QString ical = mFixture->store()->getEventIcal(localId, CalendarStoreFixture::kFolderId);
    QVERIFY2(ical.contains(QStringLiteral("METHOD:REQUEST")), qPrintable(ical));
    // Kept beside the reply because the expected version is read from the request instead of being
    // written down here.
    icalcomponent *request = icalparser_parse_string(ical.toUtf8().constData());
    QVERIFY(request);
    // The calendar library's own top-level property.
    QTest::ignoreMessage(QtWarningMsg, "Unknown property in request, type: X");
    const QString reply = mFixture->store()->encodeMeetingResponse(ical, EasItemsCommon::UserResponseAccepted);
    QVERIFY2(!reply.isEmpty(), qPrintable(ical));
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY(calendar);
    QCOMPARE(eventProperty(calendar, ICAL_UID_PROPERTY), QStringLiteral("UID:fixture-weekly-meeting"));
    QVERIFY(eventProperty(calendar, ICAL_ATTENDEE_PROPERTY).contains(QStringLiteral("PARTSTAT=ACCEPTED")));
    QVERIFY(eventProperty(calendar, ICAL_RRULE_PROPERTY).contains(QStringLiteral("FREQ=WEEKLY")));
    // The event's organizer, version and title, as RFC 5546 asks of a reply.
    QCOMPARE(organizerOf(calendar).first.toLower(), QStringLiteral("mailto:carol@example.test"));
    const QString sequence = eventProperty(request, ICAL_SEQUENCE_PROPERTY);
    // A request may leave SEQUENCE out, which iCalendar defines as version 0. The reply is
    // expected to write that 0 out.
    QCOMPARE(eventProperty(calendar, ICAL_SEQUENCE_PROPERTY), sequence.isEmpty() ? QStringLiteral("SEQUENCE:0") : sequence);
    QCOMPARE(eventProperty(calendar, ICAL_SUMMARY_PROPERTY), QStringLiteral("SUMMARY:Weekly planning"));
    icalcomponent_free(calendar);
    icalcomponent_free(request);

    // An id that is not in the storage gives a warning and a null text, not a crash or an empty
    // calendar.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not found in Calendar storage")));
    QVERIFY(mFixture->store()->getEventIcal(QStringLiteral("no-such-event"), CalendarStoreFixture::kFolderId).isNull());
}

// An invitation mail's subject is not the meeting's title: the reply takes
// the title of the stored meeting of the same UID.
void tst_CalendarITip::invitationReplyCarriesTheMeetingsTitle()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"))));
    // The subject differs from the stored title Weekly planning and contains it, so a reply that
    // copied the subject would be caught by the exact comparison of SUMMARY below.
    const QString requestText = mFixture->store()
                                        ->iTIPRequestData(request(QStringLiteral("2026-03-20T14:00:00.000Z"),
                                                                  QStringLiteral("2026-03-20T15:00:00.000Z"),
                                                                  blobOf("Europe/Berlin")),
                                                          QStringLiteral("Invitation: \"Weekly planning\""),
                                                          QStringLiteral("Agenda"))
                                        .replace(QStringLiteral("fixture-meeting"), QStringLiteral("fixture-weekly-meeting"));
    // A declined answer is used here, while eventIcalCanBeAnswered accepts. The title has to come
    // from the stored meeting for this answer as well.
    const QString reply = mFixture->store()->encodeMeetingResponse(requestText, EasItemsCommon::UserResponseDeclined);
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(reply));
    QCOMPARE(eventProperty(calendar, ICAL_SUMMARY_PROPERTY), QStringLiteral("SUMMARY:Weekly planning"));
    QCOMPARE(eventProperty(calendar, ICAL_UID_PROPERTY), QStringLiteral("UID:fixture-weekly-meeting"));
    QCOMPARE(organizerOf(calendar).first, QStringLiteral("mailto:bob@example.test"));
    icalcomponent_free(calendar);

    // A request without an organizer: the meeting's own.
    const QString withoutOrganizer = QString(requestText).remove(QRegularExpression(QStringLiteral("ORGANIZER[^\r\n]*\r\n")));
    // Makes sure that the removal worked. With a leftover organizer the next check would test the
    // wrong case.
    QVERIFY(!withoutOrganizer.contains(QStringLiteral("ORGANIZER")));
    // The reply and its UTF-8 bytes are temporaries that live until the end of this statement,
    // which is long enough for the parser.
    calendar = icalparser_parse_string(
            mFixture->store()->encodeMeetingResponse(withoutOrganizer, EasItemsCommon::UserResponseDeclined).toUtf8().constData());
    QVERIFY(calendar);
    // Without an organizer in the request the reply still needs an addressee, and the stored
    // meeting of the same UID supplies both address and name.
    QCOMPARE(organizerOf(calendar), qMakePair(QStringLiteral("mailto:carol@example.test"), QStringLiteral("Carol Clark")));
    icalcomponent_free(calendar);
}

// A cancellation offers nothing to accept.
void tst_CalendarITip::cancellationSaysCancelled()
{
    // The last argument makes the text a cancellation. The subject keeps its Canceled: prefix as
    // the mail would have it; what the text is follows from the argument.
    const QString text = mFixture->store()->iTIPRequestData(
            request(QStringLiteral("2026-05-01T10:00:00.000Z"), QStringLiteral("2026-05-01T11:00:00.000Z"),
                    blobOf("Europe/Berlin")),
            QStringLiteral("Canceled: Planning"), QStringLiteral("Agenda"), true);
    icalcomponent *calendar = icalparser_parse_string(text.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(text));
    QCOMPARE(icalcomponent_get_method(calendar), ICAL_METHOD_CANCEL);
    // Checked beside the method, because the two are written in different places: METHOD belongs
    // to the calendar, STATUS to the event.
    QCOMPARE(eventProperty(calendar, ICAL_STATUS_PROPERTY), QStringLiteral("STATUS:CANCELLED"));
    // The same UID as in the invitation is what ties the cancellation to the meeting it cancels.
    QCOMPARE(eventProperty(calendar, ICAL_UID_PROPERTY), QStringLiteral("UID:fixture-meeting"));
    icalcomponent_free(calendar);
}

void tst_CalendarITip::occurrenceAnswerNamesTheOccurrence_data()
{
    // The part before the dash chooses where the request comes from: event- takes a stored event
    // of the server, invitation- builds a text from a meeting request.
    QTest::addColumn<QString>("meeting");
    // Byte arrays are written out as such in the rows, because a bare string literal is streamed
    // as a QString and would not fit this column.
    QTest::addColumn<QByteArray>("phoneZone");
    // Seconds since the epoch of the occurrence that is answered; 0 means the whole series.
    QTest::addColumn<qint64>("instance");
    // Property lines the reply must have. A %1 stands for the TZID found in the reply, used where
    // the stored event's zone is not spelled out here.
    QTest::addColumn<QStringList>("expected");

    const auto utc = [](int year, int month, int day, int hour, int minute) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toSecsSinceEpoch();
    };
    // A Thursday at 10:00 in Berlin, first in winter time, answered in summer.
    QTest::newRow("invitation-whole-series") << "invitation-weekly" << QByteArray("UTC") << qint64(0)
                                             << lines({"DTSTART;TZID=Europe/Berlin:20260305T100000",
                                                       "RRULE:FREQ=WEEKLY;BYDAY=TH"});
    // The series starts at 09:00 UTC in winter, this occurrence is at 08:00 UTC, and both are
    // 10:00 in Berlin. The distance is 28 days less an hour, so a match by whole days of 24 hours
    // would miss it. The phone's own zone must not show in the reply.
    QTest::newRow("invitation-occurrence") << "invitation-weekly" << QByteArray("America/Los_Angeles")
                                           << utc(2026, 4, 2, 8, 0)
                                           << lines({"RECURRENCE-ID;TZID=Europe/Berlin:20260402T100000",
                                                     "DTSTART;TZID=Europe/Berlin:20260402T100000",
                                                     "DTEND;TZID=Europe/Berlin:20260402T110000"});
    // The stored Monday series in its own zone, and the occurrence moved to
    // Tuesday afternoon.
    QTest::newRow("event-occurrence") << "event-weekly" << QByteArray("UTC") << utc(2026, 4, 13, 7, 30)
                                      << lines({"RECURRENCE-ID;TZID=%1:20260413T093000",
                                                "DTSTART;TZID=%1:20260413T093000", "DTEND;TZID=%1:20260413T103000"});
    // RECURRENCE-ID keeps the place in the series, Monday 09:30, while start and end tell the
    // moved times. The instance too is the original time, 07:30 UTC on the Monday, not the new
    // one.
    QTest::newRow("event-moved-occurrence") << "event-weekly" << QByteArray("UTC") << utc(2026, 4, 6, 7, 30)
                                            << lines({"RECURRENCE-ID;TZID=%1:20260406T093000",
                                                      "DTSTART;TZID=%1:20260407T140000",
                                                      "DTEND;TZID=%1:20260407T150000"});
    // An all-day occurrence is its day wherever the phone is: the calendar
    // keeps the day floating, and its start is the phone's midnight; the
    // meeting's own midnight names it too.
    for (const QByteArray &zone : {QByteArray("UTC"), QByteArray("Europe/Berlin"), QByteArray("America/Los_Angeles"),
                                   QByteArray("Pacific/Auckland")}) {
        // The same day is a different instant for each phone: midnight of 2 April is 1 April 11:00
        // UTC in Auckland and 2 April 07:00 UTC in Los Angeles. The expected lines are the same
        // for all of them.
        const qint64 phoneMidnight = QDateTime(QDate(2026, 4, 2), QTime(0, 0), QTimeZone(zone)).toSecsSinceEpoch();
        QTest::addRow("invitation-all-day-occurrence-%s", zone.constData())
                << "invitation-all-day" << zone << phoneMidnight
                << lines({"RECURRENCE-ID;TZID=Europe/Berlin:20260402T000000",
                          "DTSTART;TZID=Europe/Berlin:20260402T000000", "DTEND;TZID=Europe/Berlin:20260403T000000"});
        // 22:00 UTC on 1 April is midnight in Berlin, where the meeting is. On the phone in Los
        // Angeles it is 15:00 on 1 April, so taking the phone's date would name the wrong day.
        QTest::addRow("invitation-all-day-at-its-own-midnight-%s", zone.constData())
                << "invitation-all-day" << zone << utc(2026, 4, 1, 22, 0)
                << lines({"RECURRENCE-ID;TZID=Europe/Berlin:20260402T000000",
                          "DTSTART;TZID=Europe/Berlin:20260402T000000"});
        // Unlike the invitation, the stored all-day event is written with plain dates and no zone.
        // The end date is the day after, because DTEND is exclusive.
        const qint64 friday = QDateTime(QDate(2026, 6, 26), QTime(0, 0), QTimeZone(zone)).toSecsSinceEpoch();
        QTest::addRow("event-all-day-occurrence-%s", zone.constData())
                << "event-all-day" << zone << friday
                << lines({"RECURRENCE-ID;VALUE=DATE:20260626", "DTSTART;VALUE=DATE:20260626",
                          "DTEND;VALUE=DATE:20260627"});
    }
}

// The organizer reads which occurrence the answer is for, at its own times,
// and no rule that would make it an answer to the series.
void tst_CalendarITip::occurrenceAnswerNamesTheOccurrence()
{
    QFETCH(QString, meeting);
    QFETCH(QByteArray, phoneZone);
    QFETCH(qint64, instance);
    QFETCH(QStringList, expected);

    // Needs a name so that it lives until the end of the function; a temporary would be gone
    // before the store is asked.
    const PhoneZone phone(phoneZone);
    QString requestText;
    if (meeting.startsWith(QLatin1String("event-"))) {
        QVERIFY(mFixture->applyServerChanges(
                CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"))));
        const QString serverId = meeting == QLatin1String("event-weekly") ? QStringLiteral("fixture-weekly-meeting")
                                                                          : QStringLiteral("fixture-all-day-weekly");
        requestText = mFixture->store()->getEventIcal(
                EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(serverId),
                CalendarStoreFixture::kFolderId);
        // The calendar library's own top-level property.
        QTest::ignoreMessage(QtWarningMsg, "Unknown property in request, type: X");
    } else {
        // In both forms the series begins on Thursday 5 March in Berlin, which is one hour ahead
        // of UTC then. The all-day one runs from midnight, 23:00 UTC the day before, to the next
        // midnight; the other starts at 10:00, which is 09:00 UTC.
        const bool allDay = meeting == QLatin1String("invitation-all-day");
        EasMeetingRequestContainer series = allDay
                ? request(QStringLiteral("2026-03-04T23:00:00.000Z"), QStringLiteral("2026-03-05T23:00:00.000Z"),
                          blobOf("Europe/Berlin"))
                : request(QStringLiteral("2026-03-05T09:00:00.000Z"), QStringLiteral("2026-03-05T10:00:00.000Z"),
                          blobOf("Europe/Berlin"));
        series.setAllDayEvent(allDay ? 1 : 0);
        EasRecurrenceContainer weekly;
        weekly.setType(EasRecurrenceContainer::RecursWeekly);
        // 16 is the bit for Thursday, the weekday of the first meeting.
        weekly.setDayOfWeek(16);
        series.setRecurrences({weekly});
        requestText = mFixture->store()->iTIPRequestData(series, QStringLiteral("Store check"),
                                                         QStringLiteral("Agenda"));
    }
    const QString reply = mFixture->store()->encodeMeetingResponse(requestText, EasItemsCommon::UserResponseDeclined,
                                                                   instance);
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    // Prints the request, not the reply: when the store refuses, there is no reply to look at.
    QVERIFY2(calendar, qPrintable(requestText));
    const QString tzid = zoneOf(calendar);
    // eventProperty reads the first event, so a second one would go unnoticed without this count.
    QCOMPARE(icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT), 1);
    // A property that is missing adds an empty string, which matches no expected line.
    const QStringList found{eventProperty(calendar, ICAL_RECURRENCEID_PROPERTY),
                            eventProperty(calendar, ICAL_DTSTART_PROPERTY),
                            eventProperty(calendar, ICAL_DTEND_PROPERTY), eventProperty(calendar, ICAL_RRULE_PROPERTY)};
    for (const QString &line : expected)
        QVERIFY2(found.contains(QString(line).replace(QLatin1String("%1"), tzid)), qPrintable(reply));
    // A rule is there exactly when the whole series is answered and a RECURRENCE-ID exactly when
    // one occurrence is. Both together would leave open what the answer is for.
    QCOMPARE(eventProperty(calendar, ICAL_RRULE_PROPERTY).isEmpty(), instance != 0);
    QCOMPARE(eventProperty(calendar, ICAL_RECURRENCEID_PROPERTY).isEmpty(), instance == 0);
    QVERIFY(eventProperty(calendar, ICAL_ATTENDEE_PROPERTY).contains(QStringLiteral("PARTSTAT=DECLINED")));
    icalcomponent_free(calendar);
}

// What a sender wrote with line breaks stays in its property: the reply's
// event has its own properties and no others.
void tst_CalendarITip::linesInMeetingTextsStayInTheirProperty()
{
    EasMeetingRequestContainer meeting = request(QStringLiteral("2026-03-20T14:00:00.000Z"),
                                                 QStringLiteral("2026-03-20T15:00:00.000Z"), blobOf("Europe/Berlin"));
    // If the line break passed through as it is, the rest of the address would become an ATTENDEE
    // line of its own.
    meeting.setOrganizer(QStringLiteral("Alice <alice@example.test\r\nATTENDEE:mailto:eve@evil.test>"));
    meeting.setLocation(QStringLiteral("Room 4\r\nX-INJECTED:1"));
    // With its line breaks kept raw, this title would close the event and open a second one, which
    // the count of events below would show.
    const QString requestText = mFixture->store()->iTIPRequestData(
            meeting, QStringLiteral("Planning\r\nEND:VEVENT\r\nBEGIN:VEVENT"), QStringLiteral("Agenda"));
    // The server's event of a sender's meeting.
    QList<EasCalendarItem> events = CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"));
    // Taken by reference, so the changes land in the list that is applied afterwards; the other
    // events go to the store as they are.
    for (EasCalendarItem &event : events) {
        if (event.serverId() != QLatin1String("fixture-weekly-meeting"))
            continue;
        event.setOrganizerEmail(QStringLiteral("carol@example.test\r\nX-INJECTED:2"));
        EasAttendeeContainer eve;
        eve.setName(QStringLiteral("Eve\r\nX-INJECTED:3"));
        // A line feed alone here, CR LF in the other values: both ways of breaking a line have to
        // be dealt with.
        eve.setEmail(QStringLiteral("eve@evil.test\nX-INJECTED:4"));
        // The new attendee is added to those the event has, so the meeting otherwise keeps its
        // people.
        event.setAttendees(event.attendees() + QList<EasAttendeeContainer>{eve});
    }
    QVERIFY(mFixture->applyServerChanges(events));
    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId())
                                    .value(QStringLiteral("fixture-weekly-meeting"));
    // The calendar library's own top-level property.
    QTest::ignoreMessage(QtWarningMsg, "Unknown property in request, type: X");
    // Two sources, the invitation and the stored event, go through the same checks. Just the
    // stored one carries the calendar library's property, so the warning is announced once
    // although two replies are made.
    for (const QString &text : {requestText, mFixture->store()->getEventIcal(localId, CalendarStoreFixture::kFolderId)}) {
        const QString reply = mFixture->store()->encodeMeetingResponse(text, EasItemsCommon::UserResponseAccepted);
        // The request is checked as well as the reply, since a text that is wrong already could
        // still give a tidy reply.
        for (const QString &sent : {text, reply}) {
            icalcomponent *calendar = icalparser_parse_string(sent.toUtf8().constData());
            QVERIFY2(calendar, qPrintable(sent));
            QCOMPARE(icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT), 1);
            icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
            // Walks the properties by name instead of searching the text, because the sender's
            // words may well stand inside a value. The events have other X- properties of their
            // own, so their mere presence is no error. Adding or removing properties within the
            // loop would disturb libical's iterator.
            for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p;
                 p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY))
                QVERIFY2(!QByteArray(icalproperty_get_x_name(p)).startsWith("X-INJECTED"),
                         icalproperty_as_ical_string(p));
            icalcomponent_free(calendar);
        }
    }
}

namespace {
// A sender's own calendar part of a weekly series (Thursdays 10:00 in
// Berlin) with one changed occurrence, as calendar programs write a series
// whose occurrence was moved: the series first, then the occurrence.
const char kSendersSeries[] =
        "BEGIN:VCALENDAR\r\n"
        "METHOD:REQUEST\r\n"
        "PRODID:-//Example//Sender//EN\r\n"
        "VERSION:2.0\r\n"
        "BEGIN:VTIMEZONE\r\n"
        "TZID:Europe/Berlin\r\n"
        "BEGIN:DAYLIGHT\r\n"
        "TZOFFSETFROM:+0100\r\n"
        "TZOFFSETTO:+0200\r\n"
        "TZNAME:CEST\r\n"
        "DTSTART:19700329T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
        "END:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\n"
        "TZOFFSETFROM:+0200\r\n"
        "TZOFFSETTO:+0100\r\n"
        "TZNAME:CET\r\n"
        "DTSTART:19701025T030000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
        "END:STANDARD\r\n"
        "END:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:sender-series\r\n"
        "DTSTAMP:20260301T090000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:20260305T100000\r\n"
        "DTEND;TZID=Europe/Berlin:20260305T110000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=TH\r\n"
        "SUMMARY:Planning\r\n"
        "ORGANIZER;CN=Bob:mailto:bob@example.test\r\n"
        "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:%1\r\n"
        "SEQUENCE:0\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:sender-series\r\n"
        "DTSTAMP:20260301T090000Z\r\n"
        "RECURRENCE-ID;TZID=Europe/Berlin:20260319T100000\r\n"
        "DTSTART;TZID=Europe/Berlin:20260320T150000\r\n"
        "DTEND;TZID=Europe/Berlin:20260320T160000\r\n"
        "SUMMARY:Planning\r\n"
        "ORGANIZER;CN=Bob:mailto:bob@example.test\r\n"
        "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:%1\r\n"
        "SEQUENCE:0\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r\n";
} // namespace

void tst_CalendarITip::sendersSeriesWithChangedOccurrence_data()
{
    // 0 asks for the whole series, as in the tests above. An empty recurrenceId or rule means that
    // the reply must not have that property.
    QTest::addColumn<qint64>("instance");
    QTest::addColumn<QString>("recurrenceId");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("start");
    QTest::newRow("whole-series") << qint64(0) << QString() << QStringLiteral("RRULE:FREQ=WEEKLY;BYDAY=TH")
                                  << QStringLiteral("DTSTART;TZID=Europe/Berlin:20260305T100000");
    // 08:00 UTC is 10:00 in Berlin on 2 April, after the change to summer time on 29 March. The
    // text lists no event for this day, so its times have to be worked out from the series.
    QTest::newRow("other-occurrence")
            << QDateTime(QDate(2026, 4, 2), QTime(8, 0), Qt::UTC).toSecsSinceEpoch()
            << QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20260402T100000") << QString()
            << QStringLiteral("DTSTART;TZID=Europe/Berlin:20260402T100000");
    // The sender's own times of the occurrence it moved.
    QTest::newRow("changed-occurrence")
            << QDateTime(QDate(2026, 3, 19), QTime(9, 0), Qt::UTC).toSecsSinceEpoch()
            << QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20260319T100000") << QString()
            << QStringLiteral("DTSTART;TZID=Europe/Berlin:20260320T150000");
}

// An answer to the series answers the series, whatever occurrence the
// sender's text lists after it; an answer to one occurrence names that one.
void tst_CalendarITip::sendersSeriesWithChangedOccurrence()
{
    QFETCH(qint64, instance);
    QFETCH(QString, recurrenceId);
    QFETCH(QString, rule);
    QFETCH(QString, start);
    // The text names the attendee in both events as %1, and one arg() call fills in both.
    const QString text = QString::fromLatin1(kSendersSeries).arg(QStringLiteral("fixture@example.test"));
    const QString reply = mFixture->store()->encodeMeetingResponse(text, EasItemsCommon::UserResponseAccepted, instance);
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(reply));
    // The first and the last row would fail if the reply were built from whichever event comes
    // last or first in the text: the series is expected in one, the changed occurrence in the
    // other.
    QCOMPARE(eventProperty(calendar, ICAL_RECURRENCEID_PROPERTY), recurrenceId);
    QCOMPARE(eventProperty(calendar, ICAL_RRULE_PROPERTY), rule);
    QCOMPARE(eventProperty(calendar, ICAL_DTSTART_PROPERTY), start);
    icalcomponent_free(calendar);
}

// A sender's text that describes two zones: the occurrence is written in
// the zone its series starts in, at that zone's wall clock, wherever the
// phone is, and that zone is described in the reply.
void tst_CalendarITip::sendersZoneAmongSeveral()
{
    // Berlin and Los Angeles are nine hours apart on that day, so a reply written at the phone's
    // wall clock would show clearly.
    const PhoneZone phone("America/Los_Angeles");
    QString text = QString::fromLatin1(kSendersSeries).arg(QStringLiteral("fixture@example.test"));
    // The series alone, its end in another zone, as Outlook writes a meeting
    // whose end zone differs; its own zone named as Windows names it.
    text.replace(QRegularExpression(QStringLiteral("BEGIN:VEVENT\r\nUID:sender-series\r\nDTSTAMP:20260301T090000Z\r\nRECURRENCE-ID.*END:VEVENT\r\n"),
                                    QRegularExpression::DotMatchesEverythingOption),
                 QString());
    // Renames the description and all references to it in one go. It has to come before the next
    // replacement, which searches for the new name.
    text.replace(QStringLiteral("Europe/Berlin"), QStringLiteral("W. Europe Standard Time"));
    // 11:00 in Berlin and 10:00 in the second zone are the same instant in March before the clocks
    // change, so the meeting still lasts one hour.
    text.replace(QStringLiteral("DTEND;TZID=W. Europe Standard Time:20260305T110000"),
                 QStringLiteral("DTEND;TZID=GMT Standard Time:20260305T100000"));
    // The text has one VTIMEZONE at this point, so the second is added once, behind it. The end
    // refers to it, and without a description its time would be undefined.
    text.replace(QStringLiteral("END:VTIMEZONE\r\n"),
                 QStringLiteral("END:VTIMEZONE\r\nBEGIN:VTIMEZONE\r\nTZID:GMT Standard Time\r\nBEGIN:STANDARD\r\n"
                                "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\nDTSTART:19701025T020000\r\n"
                                "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
                                "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nDTSTART:19700329T010000\r\n"
                                "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"));
    // Confirms that the changed occurrence is gone; otherwise the test would run on a text it was
    // not written for.
    QCOMPARE(text.count(QStringLiteral("BEGIN:VEVENT")), 1);
    const qint64 instance = QDateTime(QDate(2026, 4, 2), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
    const QString reply = mFixture->store()->encodeMeetingResponse(text, EasItemsCommon::UserResponseAccepted, instance);
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(reply));
    // The sender's own name of the zone is kept, not replaced by Europe/Berlin, so that it agrees
    // with the description in the same text.
    QCOMPARE(eventProperty(calendar, ICAL_RECURRENCEID_PROPERTY),
             QStringLiteral("RECURRENCE-ID;TZID=W. Europe Standard Time:20260402T100000"));
    QCOMPARE(eventProperty(calendar, ICAL_DTSTART_PROPERTY),
             QStringLiteral("DTSTART;TZID=W. Europe Standard Time:20260402T100000"));
    QStringList described;
    // Collects all described zones, since zoneOf would show the first alone and the order in the
    // reply is not prescribed.
    for (icalcomponent *zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone;
         zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT))
        described << QString::fromUtf8(icalproperty_get_tzid(icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY)));
    QVERIFY2(described.contains(QStringLiteral("W. Europe Standard Time")), qPrintable(reply));
    icalcomponent_free(calendar);
}

// A weekly all-day meeting that began on the Sunday Berlin's clocks went
// forward, 23 hours long that day: each later occurrence is a whole day.
void tst_CalendarITip::allDayOccurrenceOfASeriesBegunOnAClockChange()
{
    // Midnight of 29 March is 23:00 UTC the day before, in winter time; the next midnight is 22:00
    // UTC, already in summer time.
    EasMeetingRequestContainer series = request(QStringLiteral("2026-03-28T23:00:00.000Z"),
                                                QStringLiteral("2026-03-29T22:00:00.000Z"), blobOf("Europe/Berlin"));
    series.setAllDayEvent(1);
    EasRecurrenceContainer weekly;
    weekly.setType(EasRecurrenceContainer::RecursWeekly);
    // 1 is the bit for Sunday.
    weekly.setDayOfWeek(1);
    series.setRecurrences({weekly});
    const QString requestText = mFixture->store()->iTIPRequestData(series, QStringLiteral("Offsite"),
                                                                   QStringLiteral("Agenda"));
    // Midnight in UTC, which is the phone's zone here. It is 02:00 on 5 April in Berlin, so the
    // instant is not the meeting's own midnight but still has to name that day.
    const qint64 sunday = QDateTime(QDate(2026, 4, 5), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const QString reply = mFixture->store()->encodeMeetingResponse(requestText, EasItemsCommon::UserResponseDeclined,
                                                                   sunday);
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(requestText));
    QCOMPARE(eventProperty(calendar, ICAL_RECURRENCEID_PROPERTY),
             QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20260405T000000"));
    QCOMPARE(eventProperty(calendar, ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART;TZID=Europe/Berlin:20260405T000000"));
    // Adding the first day's 23 hours to the start would give 23:00 on 5 April. The end has to be
    // counted in days, which gives the midnight after.
    QCOMPARE(eventProperty(calendar, ICAL_DTEND_PROPERTY), QStringLiteral("DTEND;TZID=Europe/Berlin:20260406T000000"));
    icalcomponent_free(calendar);
}

// The uid a sender wrote into the meeting's GlobalObjId, line breaks and
// all, stays the UID: it adds no property to the invitation nor the reply.
void tst_CalendarITip::senderUidStaysInItsProperty()
{
    // The layout in which a GlobalObjId carries a foreign uid, as far as this test needs it: forty
    // leading bytes, a marker, four bytes, then the uid up to a zero byte.
    QByteArray blob(40, '\x04');
    blob += "vCal-Uid";
    // The length is given because the bytes contain zeros, at the first of which the constructor
    // would otherwise stop.
    blob += QByteArray("\x01\x00\x00\x00", 4);
    // If its breaks were kept raw, this uid would end the event, begin another and give that one a
    // different UID.
    blob += QByteArray("meeting-1\r\nX-INJECTED:1\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:other") + '\0';
    EasMeetingRequestContainer meeting = request(QStringLiteral("2026-03-20T14:00:00.000Z"),
                                                 QStringLiteral("2026-03-20T15:00:00.000Z"), blobOf("Europe/Berlin"));
    meeting.setGlobalObjId(blob.toBase64());
    const QString requestText = mFixture->store()->iTIPRequestData(meeting, QStringLiteral("Planning"),
                                                                   QStringLiteral("Agenda"));
    const QString reply = mFixture->store()->encodeMeetingResponse(requestText, EasItemsCommon::UserResponseAccepted);
    for (const QString &sent : {requestText, reply}) {
        icalcomponent *calendar = icalparser_parse_string(sent.toUtf8().constData());
        QVERIFY2(calendar, qPrintable(sent));
        QCOMPARE(icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT), 1);
        // Looks for the name at the beginning of a line, where it would be a property. Within the
        // UID's value it may stand, and a folded line begins with a space, so neither trips the
        // check.
        QVERIFY2(!sent.contains(QStringLiteral("\nX-INJECTED")), qPrintable(sent));
        icalcomponent_free(calendar);
    }
}

void tst_CalendarITip::movedOccurrenceWhereverThePhoneIs_data()
{
    QTest::addColumn<QString>("serverId");
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<QStringList>("expected");
    // The expected lines do not depend on the zone in the loop: that is the point of repeating
    // both cases for each phone.
    for (const QByteArray &zone : {QByteArray("UTC"), QByteArray("Europe/Berlin"), QByteArray("America/Los_Angeles"),
                                   QByteArray("Pacific/Auckland")}) {
        // The Monday 6 April occurrence the server moved to Tuesday 14:00.
        QTest::addRow("timed-%s", zone.constData())
                << "fixture-weekly-meeting" << zone
                << lines({"RECURRENCE-ID;TZID=%1:20260406T093000", "DTSTART;TZID=%1:20260407T140000",
                          "DTEND;TZID=%1:20260407T150000"});
        // The all-day Friday 19 June occurrence moved to Saturday 20 June.
        QTest::addRow("all-day-%s", zone.constData())
                << "fixture-all-day-weekly" << zone
                << lines({"RECURRENCE-ID;VALUE=DATE:20260619", "DTSTART;VALUE=DATE:20260620",
                          "DTEND;VALUE=DATE:20260621"});
    }
}

// An answer to an occurrence the server moved names it by its place in the
// series and tells its own times, wherever the phone is.
void tst_CalendarITip::movedOccurrenceWhereverThePhoneIs()
{
    QFETCH(QString, serverId);
    QFETCH(QByteArray, phoneZone);
    QFETCH(QStringList, expected);
    // In force before the events are stored and before the all-day instance is computed below, so
    // both see the same phone.
    const PhoneZone phone(phoneZone);
    const bool allDay = serverId == QLatin1String("fixture-all-day-weekly");
    QList<EasCalendarItem> events = CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"));
    for (EasCalendarItem &event : events) {
        // The timed series goes in as the sample data has it, with its move already there. Just
        // the all-day row needs one made for it.
        if (!allDay || event.serverId() != serverId)
            continue;
        QList<EasExceptionContainer> exceptions = event.exceptions();
        for (EasExceptionContainer &exception : exceptions) {
            // An exception is found by its original start, its place in the series, which stays
            // the same when the times are moved.
            if (exception.exceptionStartTime() == QLatin1String("20260619T000000Z")) {
                exception.setStartTime(QStringLiteral("20260620T000000Z"));
                exception.setEndTime(QStringLiteral("20260621T000000Z"));
            }
        }
        // exceptions() was copied into a local list, so the edited list has to be put back for the
        // change to count.
        event.setExceptions(exceptions);
    }
    QVERIFY(mFixture->applyServerChanges(events));
    const QString requestText = mFixture->store()->getEventIcal(
            EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(serverId),
            CalendarStoreFixture::kFolderId);
    QTest::ignoreMessage(QtWarningMsg, "Unknown property in request, type: X");
    // The all-day occurrence is named by midnight in the phone's zone, which LocalTime follows, so
    // the instant differs from row to row. The timed one is a fixed instant, 07:30 UTC or 09:30 in
    // the series' zone. Both give the original day, not the one moved to.
    const qint64 instance = allDay ? QDateTime(QDate(2026, 6, 19), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch()
                                   : QDateTime(QDate(2026, 4, 6), QTime(7, 30), Qt::UTC).toSecsSinceEpoch();
    const QString reply = mFixture->store()->encodeMeetingResponse(requestText, EasItemsCommon::UserResponseDeclined,
                                                                   instance);
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(requestText));
    // Empty when the reply describes no zone. That does no harm for the all-day rows, whose
    // expected lines have no %1.
    const QString tzid = zoneOf(calendar);
    const QStringList found{eventProperty(calendar, ICAL_RECURRENCEID_PROPERTY),
                            eventProperty(calendar, ICAL_DTSTART_PROPERTY),
                            eventProperty(calendar, ICAL_DTEND_PROPERTY)};
    for (const QString &line : expected)
        QVERIFY2(found.contains(QString(line).replace(QLatin1String("%1"), tzid)),
                 qPrintable(found.join(QLatin1Char('\n')) + QLatin1String("\n---\n") + reply));
    icalcomponent_free(calendar);
}

void tst_CalendarITip::occurrenceIsNamedAsTheServerWritesIt_data()
{
    // The meeting column chooses the source: stored- for an event from the server, own- for one
    // made on the phone, invitation- for a meeting text. The last two columns are the same
    // occurrence seen from both sides; for all-day rows they share the date but often not the
    // instant.
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<QString>("meeting");
    QTest::addColumn<QByteArray>("eventZone");
    QTest::addColumn<QDateTime>("occurrence"); // as the calendar app names it
    QTest::addColumn<QDateTime>("named"); // as the server writes its start

    for (const QByteArray phone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland"}) {
        const QTimeZone phoneZone(phone);
        // Starts a row and fills in its first column, then returns it so that the caller can
        // stream the others. The zones go into the tag to keep the tags distinct.
        const auto row = [&phone](const char *name, const QByteArray &eventZone) -> QTestData & {
            const QByteArray tag = QByteArray(name) + ", " + phone + " phone, " + eventZone + " event";
            return QTest::newRow(tag.constData()) << phone;
        };
        // The calendar keeps an all-day occurrence as its day at the phone's
        // midnight; the server names it by the midnight of the event's zone.
        for (const QByteArray event : {"Europe/Berlin", "Pacific/Auckland", "America/Los_Angeles"}) {
            const QTimeZone eventZone(event);
            // With the phone in UTC and the event in Auckland, twelve hours ahead in June, the
            // calendar gives 12 June 00:00 UTC and the server's name is 11 June 12:00 UTC.
            row("stored all-day occurrence", event)
                    << QStringLiteral("stored-all-day") << event
                    << QDateTime(QDate(2026, 6, 12), QTime(0, 0), phoneZone)
                    << QDateTime(QDate(2026, 6, 12), QTime(0, 0), eventZone);
            // A timed occurrence is one instant for both sides, so here the name must come back
            // unchanged whatever the phone's zone.
            row("stored timed occurrence", event)
                    << QStringLiteral("stored-timed") << event
                    << QDateTime(QDate(2026, 6, 8), QTime(7, 0), eventZone)
                    << QDateTime(QDate(2026, 6, 8), QTime(7, 0), eventZone);
        }
        // A meeting text names its all-day days in its own zone, the instant
        // given as the phone's midnight or the meeting's.
        const QTimeZone berlin("Europe/Berlin");
        row("invitation all-day occurrence", "Europe/Berlin")
                << QStringLiteral("invitation-all-day") << QByteArray("Europe/Berlin")
                << QDateTime(QDate(2026, 4, 2), QTime(0, 0), phoneZone)
                << QDateTime(QDate(2026, 4, 2), QTime(0, 0), berlin);
        // The instant is already the name the server uses. It must not be shifted again by the
        // distance between the two zones.
        row("invitation all-day occurrence at its own midnight", "Europe/Berlin")
                << QStringLiteral("invitation-all-day") << QByteArray("Europe/Berlin")
                << QDateTime(QDate(2026, 4, 2), QTime(0, 0), berlin)
                << QDateTime(QDate(2026, 4, 2), QTime(0, 0), berlin);
        row("invitation timed occurrence", "Europe/Berlin")
                << QStringLiteral("invitation-timed") << QByteArray("Europe/Berlin")
                << QDateTime(QDate(2026, 4, 2), QTime(10, 0), berlin)
                << QDateTime(QDate(2026, 4, 2), QTime(10, 0), berlin);
        // The phone's own all-day series went up in the phone's zone.
        row("own all-day occurrence", phone)
                << QStringLiteral("own-all-day") << phone
                << QDateTime(QDate(2026, 6, 12), QTime(0, 0), phoneZone)
                << QDateTime(QDate(2026, 6, 12), QTime(0, 0), phoneZone);
    }
    // Either side of the date line, and zones a whole day apart: the phone's
    // midnight of a day is the meeting's midnight of the day before or after.
    for (const QByteArray phone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland",
                                   "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        // In December midnight of the 17th in Auckland is 11:00 UTC on the 16th, which is midnight
        // of the 16th in Pago Pago. The meeting falls on Thursdays and the 16th is a Wednesday, so
        // the 17th is meant, although the instant fits the day before exactly. Kiritimati and Pago
        // Pago are even 25 hours apart.
        for (const QByteArray event : {"Pacific/Pago_Pago", "Pacific/Honolulu", "Pacific/Auckland",
                                       "Pacific/Kiritimati"}) {
            const QByteArray tag = "invitation all-day occurrence in December, " + phone + " phone, " + event
                    + " event";
            QTest::newRow(tag.constData())
                    << phone << QStringLiteral("invitation-all-day") << event
                    << QDateTime(QDate(2026, 12, 17), QTime(0, 0), QTimeZone(phone))
                    << QDateTime(QDate(2026, 12, 17), QTime(0, 0), QTimeZone(event));
        }
    }
}

// The answer to one occurrence names it as the server knows it, or the
// server answers another day or none.
void tst_CalendarITip::occurrenceIsNamedAsTheServerWritesIt()
{
    QFETCH(QByteArray, phoneZone);
    QFETCH(QString, meeting);
    QFETCH(QByteArray, eventZone);
    QFETCH(QDateTime, occurrence);
    QFETCH(QDateTime, named);

    const PhoneZone phone(phoneZone);
    // init made a fixture while the phone was still in UTC, so the row gets a new one that lives
    // in the phone's zone from its start. The new fixture is constructed before the old one is
    // destroyed.
    mFixture.reset(new CalendarStoreFixture);
    QVERIFY(mFixture->start());
    QString text;
    if (meeting.startsWith(QLatin1String("stored-"))) {
        const bool allDay = meeting == QLatin1String("stored-all-day");
        QVERIFY(mFixture->applyServerChanges(
                {CalendarStoreFixture::zonedSeries(QStringLiteral("series"), allDay, QTimeZone(eventZone))}));
        text = mFixture->store()->getEventIcal(
                EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(QStringLiteral("series")),
                CalendarStoreFixture::kFolderId);
    } else if (meeting == QLatin1String("own-all-day")) {
        // Plays the calendar app: it writes through its own calendar and storage, not through the
        // store under test.
        CalendarClient app;
        KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
        event->setSummary(QStringLiteral("Holiday"));
        event->setDtStart(QDateTime(QDate(2026, 6, 10), QTime(0, 0), Qt::LocalTime));
        event->setAllDay(true);
        event->recurrence()->setDaily(1);
        // Five days from 10 June, so the 12 June of the row is the third occurrence.
        event->recurrence()->setDuration(5);
        QVERIFY(app.calendar->addEvent(event, mFixture->notebookUid()));
        // The store looks the event up in the storage, so it must be saved before its text is
        // asked for.
        QVERIFY(app.storage->save());
        text = mFixture->store()->getEventIcal(event->uid(), CalendarStoreFixture::kFolderId);
    } else {
        const bool allDay = meeting == QLatin1String("invitation-all-day");
        const QTimeZone zone(eventZone);
        const auto wire = [](const QDateTime &time) { return ExchangeActiveSync::dateTimeToString(time.toUTC()); };
        // Thursdays from 5 March, all day or at 10:00 in the meeting's zone.
        const QDateTime first(QDate(2026, 3, 5), allDay ? QTime(0, 0) : QTime(10, 0), zone);
        // The all-day end is one calendar day on, not 24 hours, so it is a midnight even across a
        // clock change.
        EasMeetingRequestContainer series = request(wire(first), wire(allDay ? first.addDays(1) : first.addSecs(3600)),
                                                    blobOf(eventZone));
        series.setAllDayEvent(allDay ? 1 : 0);
        EasRecurrenceContainer weekly;
        weekly.setType(EasRecurrenceContainer::RecursWeekly);
        weekly.setDayOfWeek(16);
        series.setRecurrences({weekly});
        text = mFixture->store()->iTIPRequestData(series, QStringLiteral("Store check"), QStringLiteral("Agenda"));
    }
    QVERIFY(!text.isEmpty());
    // The occurrence goes in as a bare instant without a zone, so the zone has to come from the
    // text. What comes back is the start in UTC, in the form the server uses.
    QCOMPARE(mFixture->store()->occurrenceName(text, occurrence.toSecsSinceEpoch()),
             ExchangeActiveSync::dateTimeToString(named.toUTC()));
    // The check that follows expects a time of T000000 in the event's zone, which fits the all-day
    // invitations.
    if (meeting != QLatin1String("invitation-all-day"))
        return;
    // The reply the organizer reads names the same day.
    const QString reply = mFixture->store()->encodeMeetingResponse(text, EasItemsCommon::UserResponseAccepted,
                                                                   occurrence.toSecsSinceEpoch());
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(text));
    const QString recurrenceId = eventProperty(calendar, ICAL_RECURRENCEID_PROPERTY);
    icalcomponent_free(calendar);
    // The date is read from a QDateTime that carries the event's zone, so it is the event's day
    // and not the phone's. Just the end is compared, which leaves the zone's name open.
    QVERIFY2(recurrenceId.endsWith(named.date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T000000")),
             qPrintable(recurrenceId));
}

void tst_CalendarITip::answerIsBuiltFromTheCopyOfTheFolderItNames_data()
{
    // The order must not matter to the result, so both are tried.
    QTest::addColumn<bool>("teamFirst"); // the team calendar's copy went up, and was mapped, first
    QTest::newRow("team-copy-mapped-first") << true;
    QTest::newRow("own-copy-mapped-first") << false;
}

// One meeting in two of the account's calendars under one UID, each copy
// with its own title: the answer names the event of one folder, and its
// reply is built from that folder's copy, not from whichever was stored first.
void tst_CalendarITip::answerIsBuiltFromTheCopyOfTheFolderItNames()
{
    QFETCH(bool, teamFirst);

    // Gives the uid of the new folder's notebook, or an empty string when it failed. The events
    // are added by notebook, while the folder is called by its id, team, further down.
    const QString team = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    const QString uid = QStringLiteral("planning-in-two-calendars");
    for (const QString &notebook : {mFixture->notebookUid(), team}) {
        CalendarClient app;
        KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
        // The same uid in both notebooks is the point of the test: from here on the uid alone does
        // not tell the copies apart.
        event->setUid(uid);
        event->setSummary(notebook == team ? QStringLiteral("Team planning") : QStringLiteral("Planning"));
        event->setOrganizer(KCalendarCore::Person(QStringLiteral("Carol"), QStringLiteral("carol@example.test")));
        event->setDtStart(QDateTime(QDate(2026, 4, 7), QTime(9, 0), Qt::UTC));
        event->setDtEnd(QDateTime(QDate(2026, 4, 7), QTime(10, 0), Qt::UTC));
        QVERIFY(app.calendar->addEvent(event, notebook));
        QVERIFY(app.storage->save());
    }
    // This order decides which copy is mapped first. Both events were stored in the loop above in
    // one fixed order, so the rows differ in nothing else.
    const QStringList order = teamFirst ? QStringList{QStringLiteral("team"), CalendarStoreFixture::kFolderId}
                                        : QStringList{CalendarStoreFixture::kFolderId, QStringLiteral("team")};
    for (const QString &folder : order) {
        const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(folder);
        QVERIFY(changes.queried);
        // Each folder must report its own copy and not the other folder's, or the mapping below
        // would be made for the wrong event.
        QCOMPARE(changes.added.size(), 1);
        QVERIFY(mFixture->acceptUpload(changes, folder));
    }

    // As the answer names the event: by the folder of its mapping.
    const EasCalendarItem named = EasDatabase::instance()->calendarItemByLocalId(mFixture->accountId(), uid);
    QVERIFY(!named.serverId().isEmpty());
    const QString ical = mFixture->store()->getEventIcal(uid, named.collectionId());
    // The line break in the second text ties it to the end of the title, so a longer title
    // beginning with Planning would not pass.
    QVERIFY2(ical.contains(named.collectionId() == QLatin1String("team") ? QStringLiteral("SUMMARY:Team planning")
                                                                          : QStringLiteral("SUMMARY:Planning\r\n")),
             qPrintable(named.collectionId() + QLatin1Char(' ') + ical));
}

void tst_CalendarITip::answerReadsTheMeetingFromTheFolderItNames_data()
{
    QTest::addColumn<bool>("teamFirst"); // the team calendar's copy was stored first
    QTest::addColumn<bool>("teamAnswered");
    // Four rows, each storing order with each answered folder. An implementation that took the
    // first or the last copy would fail in two of them.
    for (const bool teamFirst : {false, true}) {
        for (const bool teamAnswered : {false, true}) {
            const QByteArray tag = QByteArray(teamFirst ? "team copy first, " : "own copy first, ")
                    + (teamAnswered ? "team's answered" : "own answered");
            QTest::newRow(tag.constData()) << teamFirst << teamAnswered;
        }
    }
}

// One meeting from the server in two calendars under one UID, each copy
// with its own title and its own move of the second Monday: the reply to
// that Monday carries the title and times of the copy of the folder the
// answer names.
void tst_CalendarITip::answerReadsTheMeetingFromTheFolderItNames()
{
    QFETCH(bool, teamFirst);
    QFETCH(bool, teamAnswered);

    QVERIFY(!mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team")).isEmpty());
    const auto wire = [](const QDateTime &time) { return ExchangeActiveSync::dateTimeToString(time.toUTC()); };
    // The series is in UTC, so 07:00 is its usual start on that Monday and also the instant the
    // answer names.
    const QDateTime secondMonday(QDate(2026, 6, 8), QTime(7, 0), Qt::UTC);
    const auto copy = [&](bool team) {
        EasCalendarItem item = CalendarStoreFixture::zonedSeries(team ? QStringLiteral("team-planning")
                                                                      : QStringLiteral("own-planning"),
                                                                 false, QTimeZone("UTC"));
        // The two items differ in server id, folder and title and share the uid, so they are two
        // events to the server but one meeting to the phone.
        item.setCollectionId(team ? QStringLiteral("team") : CalendarStoreFixture::kFolderId);
        item.setUid(QStringLiteral("planning-in-two-calendars"));
        item.setSubject(team ? QStringLiteral("Team planning") : QStringLiteral("Planning"));
        EasExceptionContainer moved;
        moved.setExceptionStartTime(wire(secondMonday));
        // The team's copy moves the occurrence seven hours to 14:00, the own copy nine hours to
        // 16:00, each for one hour. The different times show which copy the reply was read from.
        moved.setStartTime(wire(secondMonday.addSecs(team ? 7 * 3600 : 9 * 3600)));
        moved.setEndTime(wire(secondMonday.addSecs(team ? 8 * 3600 : 10 * 3600)));
        item.setExceptions({moved});
        return item;
    };
    // Whatever teamFirst is, the pair holds both values once, so both copies are stored, in that
    // order and in separate rounds.
    for (const bool team : {teamFirst, !teamFirst})
        QVERIFY(mFixture->applyServerChanges({copy(team)}));

    const QString folder = teamAnswered ? QStringLiteral("team") : CalendarStoreFixture::kFolderId;
    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId())
                                    .value(teamAnswered ? QStringLiteral("team-planning")
                                                        : QStringLiteral("own-planning"));
    const QString text = mFixture->store()->getEventIcal(localId, folder);
    QVERIFY(!text.isEmpty());
    // The calendar library's own top-level property.
    QTest::ignoreMessage(QtWarningMsg, "Unknown property in request, type: X");
    // The folder is passed along with the text because the text's UID fits both copies. The
    // instance is the original 07:00, which both copies share, and not the moved time that differs
    // between them.
    const QString reply = mFixture->store()->encodeMeetingResponse(text, EasItemsCommon::UserResponseAccepted,
                                                                   secondMonday.toSecsSinceEpoch(), folder);
    icalcomponent *calendar = icalparser_parse_string(reply.toUtf8().constData());
    QVERIFY2(calendar, qPrintable(text));
    const QString summary = eventProperty(calendar, ICAL_SUMMARY_PROPERTY);
    const QString start = eventProperty(calendar, ICAL_DTSTART_PROPERTY);
    // The two texts were copied out above, so nothing below needs the calendar.
    icalcomponent_free(calendar);
    QCOMPARE(summary, teamAnswered ? QStringLiteral("SUMMARY:Team planning") : QStringLiteral("SUMMARY:Planning"));
    // The series is in UTC, so the moved start ends in Z. Title and time are checked apart, since
    // a reply could take one from the right copy and the other from the wrong one.
    QVERIFY2(start.endsWith(teamAnswered ? QStringLiteral("20260608T140000Z") : QStringLiteral("20260608T160000Z")),
             qPrintable(start));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_CalendarITip)
#include "tst_calendaritip.moc"

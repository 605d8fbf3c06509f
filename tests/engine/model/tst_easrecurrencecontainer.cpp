/*
 * Runs Qt Test checks on the containers for recurrence rules, attendees and exceptions: bounded
 * setters, defaults, comparison and clearing. The table-driven tests carry function pointers as
 * their data, so one test body serves many setters: the data function builds the rows, and the
 * test fetches a pointer and runs it or hands it to a shared check. Critical messages are caught
 * in one global list, which has to be emptied before the setter under test runs. The remaining
 * tests change a container directly and read it back.
 */
#include "easattendeecontainer.h"
#include "easexceptioncontainer.h"
#include "easrecurrencecontainer.h"

#include "valuechecks.h"

#include <QtTest>

#include <climits>

// Stores a value through one bounded setter, after a valid 1, and reads it back.
using BoundedSet = int (*)(int value);
using RuleChange = void (*)(EasRecurrenceContainer &);
using AttendeeChange = void (*)(EasAttendeeContainer &);
// Test columns store and fetch their values through Qt's meta-type system, which has to know these
// function pointer types before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(BoundedSet)
Q_DECLARE_METATYPE(RuleChange)
Q_DECLARE_METATYPE(AttendeeChange)

namespace {

// Critical messages caught since the last clear(), in the order they were logged. It is global
// because a Qt message handler is a plain function and can carry no state of its own.
QStringList gCriticals;

// Takes the place of the default handler, so messages of other types vanish without output while
// it is installed. Keep that stretch short.
void collectCriticals(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg)
        gCriticals.append(message);
}

} // namespace

// Qt Test pairs a slot ending in _data with the slot of the same name without the ending. Rename
// both together, or the test loses its rows.
class tst_EasRecurrenceContainer : public QObject
{
    Q_OBJECT

private slots:
    void boundedSettersRefuseAndLog_data();
    void boundedSettersRefuseAndLog();
    void newAndClearedRuleHaveDefaults();
    void ruleFieldsAreComparedAndCopied_data();
    void ruleFieldsAreComparedAndCopied();
    void attendeeFieldsAreComparedAndCopied_data();
    void attendeeFieldsAreComparedAndCopied();
    void attendeeEnumerationsHaveNames();
    void exceptionAttendeeListIsMarked();
    void exceptionClearResetsEveryField();
};

void tst_EasRecurrenceContainer::boundedSettersRefuseAndLog_data()
{
    QTest::addColumn<BoundedSet>("set");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("refusal");

    // Each of these lambdas starts from a fresh container and stores 1 first, which lies in range
    // for all six setters and differs from their default of 0. After a refused value the getter
    // must still give 1, so a setter that fell back to 0 would be noticed. The lambdas must
    // capture nothing, or they would not convert to BoundedSet.
    const BoundedSet weekOfMonth = [](int v) {
        EasRecurrenceContainer r; r.setWeekOfMonth(1); r.setWeekOfMonth(v); return r.weekOfMonth();
    };
    const BoundedSet dayOfMonth = [](int v) {
        EasRecurrenceContainer r; r.setDayOfMonth(1); r.setDayOfMonth(v); return r.dayOfMonth();
    };
    const BoundedSet dayOfWeek = [](int v) {
        EasRecurrenceContainer r; r.setDayOfWeek(1); r.setDayOfWeek(v); return r.dayOfWeek();
    };
    const BoundedSet monthOfYear = [](int v) {
        EasRecurrenceContainer r; r.setMonthOfYear(1); r.setMonthOfYear(v); return r.monthOfYear();
    };
    const BoundedSet leapMonth = [](int v) {
        EasRecurrenceContainer r; r.setLeapMonth(1); r.setLeapMonth(v); return int(r.leapMonth());
    };
    const BoundedSet deleted = [](int v) {
        EasExceptionContainer e; e.setDeleted(1); e.setDeleted(v); return int(e.deleted());
    };
    // An empty refusal marks a row whose value has to be accepted; the other rows hold the exact
    // message expected.
    const QString ok;

    // The rows sit on the edges of each range: 5 is the last week accepted and 6 the first
    // refused, and likewise 31 and 32, 12 and 13. For the day of the week 127 is 1+2+4+8+16+32+64,
    // so 128 is the first value to need an eighth bit.
    QTest::newRow("week-of-month-0") << weekOfMonth << 0 << ok;
    QTest::newRow("week-of-month-5-last") << weekOfMonth << 5 << ok;
    QTest::newRow("week-of-month-6") << weekOfMonth << 6 << QStringLiteral("Tried to set WeekOfMonth value to 6");
    QTest::newRow("week-of-month-negative") << weekOfMonth << -1 << QStringLiteral("Tried to set WeekOfMonth value to -1");
    // INT_MIN has no positive counterpart in an int, so a range check that negated the value would
    // go wrong here and not at -1.
    QTest::newRow("week-of-month-most-negative")
            << weekOfMonth << INT_MIN << QStringLiteral("Tried to set WeekOfMonth value to %1").arg(INT_MIN);
    QTest::newRow("day-of-month-31") << dayOfMonth << 31 << ok;
    QTest::newRow("day-of-month-32") << dayOfMonth << 32 << QStringLiteral("Tried to set DayOfMonth value to 32");
    QTest::newRow("day-of-week-127-last-day") << dayOfWeek << 127 << ok;
    QTest::newRow("day-of-week-128") << dayOfWeek << 128 << QStringLiteral("Tried to set DayOfWeek value to 128");
    QTest::newRow("day-of-week-negative") << dayOfWeek << -2 << QStringLiteral("Tried to set DayOfWeek value to -2");
    QTest::newRow("month-of-year-12") << monthOfYear << 12 << ok;
    QTest::newRow("month-of-year-13") << monthOfYear << 13 << QStringLiteral("Tried to set MonthOfYear value to 13");
    QTest::newRow("leap-month-0") << leapMonth << 0 << ok;
    QTest::newRow("leap-month-2") << leapMonth << 2 << QStringLiteral("Tried to set LeapMonth value to 2");
    QTest::newRow("deleted-0") << deleted << 0 << ok;
    QTest::newRow("deleted-2") << deleted << 2 << QStringLiteral("Tried to set deleted value to 2");
}

void tst_EasRecurrenceContainer::boundedSettersRefuseAndLog()
{
    QFETCH(BoundedSet, set);
    QFETCH(int, value);
    QFETCH(QString, refusal);

    gCriticals.clear();
    // The collector covers the setter calls alone. It is taken out before the first comparison
    // because a failing QCOMPARE returns from the function, which would leave it installed for the
    // tests that follow.
    const QtMessageHandler previous = qInstallMessageHandler(collectCriticals);
    const int stored = set(value);
    qInstallMessageHandler(previous);

    if (refusal.isEmpty()) {
        QCOMPARE(stored, value);
        QCOMPARE(gCriticals, QStringList());
    } else {
        QCOMPARE(stored, 1);
        // Comparing the whole list demands exactly one message: the valid 1 stored first must be
        // silent, and the refusal must not be logged twice.
        QCOMPARE(gCriticals, QStringList{refusal});
    }
}

void tst_EasRecurrenceContainer::newAndClearedRuleHaveDefaults()
{
    EasRecurrenceContainer rule;
    // The first round checks a new rule, then fills it and clears it; the second round runs the
    // same checks on the cleared rule. Both states are thus held to one list of defaults.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(rule.type(), EasRecurrenceContainer::NoRecurrence);
        QCOMPARE(rule.interval(), -1);
        QCOMPARE(rule.firstDayOfWeek(), EasRecurrenceContainer::FirstDayOfWeekUnset);
        QCOMPARE(rule.calendarType(), EasRecurrenceContainer::DefaultCalendar);
        QCOMPARE(int(rule.leapMonth()), 0);
        QCOMPARE(rule.occurrences(), 0);
        QCOMPARE(rule.weekOfMonth(), 0);
        QCOMPARE(rule.dayOfMonth(), 0);
        QCOMPARE(rule.dayOfWeek(), 0);
        QCOMPARE(rule.monthOfYear(), 0);
        QVERIFY(rule.until().isNull());
        QVERIFY(rule.recurrenceId().isNull());

        rule.setType(EasRecurrenceContainer::RecursYearlyOnNthDay);
        rule.setInterval(2);
        rule.setFirstDayOfWeek(EasRecurrenceContainer::Monday);
        rule.setOccurrences(10);
        rule.setWeekOfMonth(5);
        rule.setDayOfWeek(127);
        rule.setMonthOfYear(3);
        rule.setUntil(QStringLiteral("20301231T000000Z"));
        rule.clear();
    }
}

void tst_EasRecurrenceContainer::ruleFieldsAreComparedAndCopied_data()
{
    QTest::addColumn<RuleChange>("change");
    // The conversion to RuleChange is spelled out because << stores a value under its own type,
    // and a bare lambda does not have the type of the column. Each row changes a single field, so
    // a failing row names the field at fault.
    QTest::newRow("recurrence-id") << RuleChange([](EasRecurrenceContainer &r) {
        r.setRecurrenceId(QStringLiteral("20240101T090000Z"));
    });
    QTest::newRow("until") << RuleChange([](EasRecurrenceContainer &r) { r.setUntil(QStringLiteral("20301231")); });
    QTest::newRow("type") << RuleChange([](EasRecurrenceContainer &r) { r.setType(EasRecurrenceContainer::RecursWeekly); });
    QTest::newRow("calendar-type") << RuleChange([](EasRecurrenceContainer &r) {
        r.setCalendarType(EasRecurrenceContainer::HijriCalendar);
    });
    QTest::newRow("first-day") << RuleChange([](EasRecurrenceContainer &r) {
        r.setFirstDayOfWeek(EasRecurrenceContainer::Sunday);
    });
    QTest::newRow("leap-month") << RuleChange([](EasRecurrenceContainer &r) { r.setLeapMonth(1); });
    QTest::newRow("interval") << RuleChange([](EasRecurrenceContainer &r) { r.setInterval(3); });
    QTest::newRow("occurrences") << RuleChange([](EasRecurrenceContainer &r) { r.setOccurrences(4); });
    // Values for bounded setters have to stay in range here. A refused one would leave the rule as
    // it was, and the row would have no change to compare.
    QTest::newRow("week-of-month") << RuleChange([](EasRecurrenceContainer &r) { r.setWeekOfMonth(2); });
    QTest::newRow("day-of-month") << RuleChange([](EasRecurrenceContainer &r) { r.setDayOfMonth(15); });
    QTest::newRow("day-of-week") << RuleChange([](EasRecurrenceContainer &r) { r.setDayOfWeek(62); });
    QTest::newRow("month-of-year") << RuleChange([](EasRecurrenceContainer &r) { r.setMonthOfYear(6); });
}

void tst_EasRecurrenceContainer::ruleFieldsAreComparedAndCopied()
{
    QFETCH(RuleChange, change);
    verifyFieldIsCompared(change);
}

void tst_EasRecurrenceContainer::attendeeFieldsAreComparedAndCopied_data()
{
    QTest::addColumn<AttendeeChange>("change");
    QTest::newRow("email") << AttendeeChange([](EasAttendeeContainer &a) { a.setEmail(QStringLiteral("a@x")); });
    QTest::newRow("name") << AttendeeChange([](EasAttendeeContainer &a) { a.setName(QStringLiteral("Ann")); });
    QTest::newRow("status") << AttendeeChange([](EasAttendeeContainer &a) {
        a.setAttendeeStatus(EasAttendeeContainer::AcceptAttendeeStatus);
    });
    QTest::newRow("type") << AttendeeChange([](EasAttendeeContainer &a) {
        a.setAttendeeType(EasAttendeeContainer::OptionalAttendeeType);
    });
}

void tst_EasRecurrenceContainer::attendeeFieldsAreComparedAndCopied()
{
    QFETCH(AttendeeChange, change);
    verifyFieldIsCompared(change);
}

void tst_EasRecurrenceContainer::attendeeEnumerationsHaveNames()
{
    // valueToKey finds names only for enumerations known to the meta-object system, and gives a
    // null pointer for a value without a key, as for 7.
    QCOMPARE(QMetaEnum::fromType<EasAttendeeContainer::AttendeeType>().valueToKey(3),
             "ResourceAttendeeType");
    QCOMPARE(QMetaEnum::fromType<EasAttendeeContainer::AttendeeStatus>().valueToKey(-1),
             "AttendeeStatusUnSet");
    QCOMPARE(QMetaEnum::fromType<EasAttendeeContainer::AttendeeType>().valueToKey(7), nullptr);
}

void tst_EasRecurrenceContainer::exceptionAttendeeListIsMarked()
{
    EasExceptionContainer exception;
    QVERIFY(!exception.hasAttendees());
    // Setting an empty list still counts as having attendees, which keeps "no one is invited"
    // apart from "the list was not given". Only clear() takes the mark away again here.
    exception.setAttendees({});
    QVERIFY(exception.hasAttendees());
    exception.clear();
    QVERIFY(!exception.hasAttendees());
}

void tst_EasRecurrenceContainer::exceptionClearResetsEveryField()
{
    EasAttendeeContainer attendee;
    attendee.setEmail(QStringLiteral("b@x"));

    EasExceptionContainer exception;
    // body() must give access to the exception's own body: the text written through this call is
    // read back through the next one.
    exception.body().setData(QStringLiteral("moved to room 2"));
    QCOMPARE(exception.body().data(), QStringLiteral("moved to room 2"));
    exception.setExceptionStartTime(QStringLiteral("20240102T090000Z"));
    exception.setSubject(QStringLiteral("Weekly"));
    exception.setOnlineMeetingConfLink(QStringLiteral("conf"));
    exception.setCategories({QStringLiteral("Work")});
    exception.setAttendees({attendee});
    exception.setSensitivity(EasCalendarItemCommon::SensitivityPrivate);
    exception.setBusyStatus(EasCalendarItemCommon::BusyStatusBusy);
    exception.setAllDayEvent(EasCalendarItemCommon::IsAllDayEvent);
    exception.setMeetingStatus(EasCalendarItemCommon::MeetingStatusReceived);
    exception.setResponseType(EasCalendarItemCommon::ResponseTypeAccepted);
    exception.setDeleted(1);
    exception.setReminder(15);

    // The copy is taken while the fields are filled and has to carry both the attendees and the
    // mark that they were set.
    const EasExceptionContainer copy(exception);
    QCOMPARE(copy.attendees(), QList<EasAttendeeContainer>{attendee});
    QVERIFY(copy.hasAttendees());

    exception.clear();
    QVERIFY(exception.body().isEmpty());
    // isNull() is stricter than isEmpty(): a field reset to "" would be empty but not null, and
    // would fail here.
    QVERIFY(exception.exceptionStartTime().isNull());
    QVERIFY(exception.subject().isNull());
    QVERIFY(exception.onlineMeetingConfLink().isNull());
    QVERIFY(exception.categories().isEmpty());
    QVERIFY(exception.attendees().isEmpty());
    QCOMPARE(exception.sensitivity(), EasCalendarItemCommon::SensitivityUnset);
    QCOMPARE(exception.busyStatus(), EasCalendarItemCommon::BusyStatusUnset);
    QCOMPARE(exception.allDayEvent(), EasCalendarItemCommon::AllDayEventUnset);
    QCOMPARE(exception.meetingStatus(), EasCalendarItemCommon::MeetingStatusUnset);
    QCOMPARE(exception.responseType(), EasCalendarItemCommon::ResponseTypeUnset);
    QCOMPARE(int(exception.deleted()), 0);
    // A cleared reminder is -1 and not 0, so a reminder of 0 stays distinct from none.
    QCOMPARE(exception.reminder(), -1);
}

// The generated main() needs no display. The moc file is included below because the Q_OBJECT class
// is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_EasRecurrenceContainer)
#include "tst_easrecurrencecontainer.moc"

/*
 * Checks the static conversions in CalendarStorageImpl between calendar event fields and the
 * values exchanged with the server, on events built in memory without a calendar store. Most tests
 * are pairs: a slot ending in _data fills a table, and Qt Test runs the slot of the same name once
 * for each row. Busy status and sensitivity are checked for how a stored server value and the
 * user's current setting combine. Reminders, weekday masks and recurrence rules are checked for
 * the exact values they produce, including rules that must be refused.
 */
#include "calendarstorageimpl.h"

#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>

#include <QtTest>

using KCalendarCore::Event;
using KCalendarCore::Incidence;
using WDayPos = KCalendarCore::RecurrenceRule::WDayPos;

// The test table passes its cells through QVariant, which needs this declaration for the list type
// before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(QList<WDayPos>)

namespace {

// The event lasts one hour, from 09:00 UTC. The date matters to the recurrence test, where a rule
// without days takes its weekday or day of the month from it.
Event::Ptr eventOn(const QDate &date)
{
    Event::Ptr event(new Event);
    event->setUid(QStringLiteral("event"));
    event->setDtStart(QDateTime(date, QTime(9, 0), Qt::UTC));
    event->setDtEnd(QDateTime(date, QTime(10, 0), Qt::UTC));
    return event;
}

} // namespace

// The conversions of event fields that the server's events do not all show.
class tst_CalendarEventFields : public QObject
{
    Q_OBJECT

private slots:
    void busyStatusFollowsTheUsersStatus_data();
    void busyStatusFollowsTheUsersStatus();
    void sensitivityFollowsTheUsersSecrecy_data();
    void sensitivityFollowsTheUsersSecrecy();
    void reminderBecomesOneDisplayAlarm();
    void ruleDaysBecomeAMask_data();
    void ruleDaysBecomeAMask();
    void localRulesGetTheFieldsTheyLack_data();
    void localRulesGetTheFieldsTheyLack();
};

// "stored" is the server's value kept on the event, and a null string means the property is not
// set. "kept" tells whether the property is still there after the conversion. The stored value
// wins while it agrees with the event's status; otherwise the status decides and the property
// goes.
void tst_CalendarEventFields::busyStatusFollowsTheUsersStatus_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("kept");

    QTest::newRow("out-of-office-still-confirmed") << "3" << int(Incidence::StatusConfirmed) << 3 << true;
    // A stored 3 agrees with a confirmed event and is sent as it is, but once the user makes the
    // event tentative, 1 is sent and the 3 is dropped.
    QTest::newRow("out-of-office-made-tentative") << "3" << int(Incidence::StatusTentative) << 1 << false;
    QTest::newRow("free-still-none") << "0" << int(Incidence::StatusNone) << 0 << true;
    QTest::newRow("busy-made-free") << "2" << int(Incidence::StatusNone) << 0 << false;
    QTest::newRow("unknown-value-kept") << "7" << int(Incidence::StatusTentative) << 7 << true;
    // With nothing stored, confirmed gives 2; kept is false as there was no property to begin
    // with.
    QTest::newRow("absent-confirmed") << QString() << int(Incidence::StatusConfirmed) << 2 << false;
    QTest::newRow("not-a-number-canceled") << "busy" << int(Incidence::StatusCanceled) << -1 << false;
}

void tst_CalendarEventFields::busyStatusFollowsTheUsersStatus()
{
    QFETCH(QString, stored);
    QFETCH(int, status);
    QFETCH(int, sent);
    QFETCH(bool, kept);

    const Event::Ptr event = eventOn(QDate(2026, 1, 7));
    if (!stored.isNull())
        event->setNonKDECustomProperty("X-EAS-BUSY-STATUS", stored);
    event->setStatus(static_cast<Incidence::Status>(status));
    // The conversion may remove the property from the event, so the check on the property has to
    // come after it.
    QCOMPARE(int(CalendarStorageImpl::convertBusyStatus(event)), sent);
    QCOMPARE(!event->nonKDECustomProperty("X-EAS-BUSY-STATUS").isEmpty(), kept);
}

// Several server values can share one secrecy on the phone: both 0 and 1 show as public. A stored
// 1 therefore survives while the event is public, but gives way to 2 once the user makes it
// private. With nothing stored, public is sent as 0.
void tst_CalendarEventFields::sensitivityFollowsTheUsersSecrecy_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("secrecy");
    QTest::addColumn<int>("sent");

    QTest::newRow("personal-still-public") << "1" << int(Incidence::SecrecyPublic) << 1;
    QTest::newRow("personal-made-private") << "1" << int(Incidence::SecrecyPrivate) << 2;
    QTest::newRow("confidential-kept") << "3" << int(Incidence::SecrecyConfidential) << 3;
    QTest::newRow("absent-confidential") << QString() << int(Incidence::SecrecyConfidential) << 3;
    QTest::newRow("absent-public") << QString() << int(Incidence::SecrecyPublic) << 0;
}

void tst_CalendarEventFields::sensitivityFollowsTheUsersSecrecy()
{
    QFETCH(QString, stored);
    QFETCH(int, secrecy);
    QFETCH(int, sent);

    const Event::Ptr event = eventOn(QDate(2026, 1, 7));
    if (!stored.isNull())
        event->setNonKDECustomProperty("X-EAS-SENSITIVITY", stored);
    event->setSecrecy(static_cast<Incidence::Secrecy>(secrecy));
    QCOMPARE(int(CalendarStorageImpl::convertSensitivity(event)), sent);
}

void tst_CalendarEventFields::reminderBecomesOneDisplayAlarm()
{
    const Event::Ptr event = eventOn(QDate(2026, 1, 7));
    // Two calls in a row show that a reminder replaces the one before it: one alarm is left, with
    // the second call's offset.
    CalendarStorageImpl::applyReminder(event, 15);
    CalendarStorageImpl::applyReminder(event, 0);
    QCOMPARE(event->alarms().size(), 1);
    QCOMPARE(event->alarms().first()->type(), KCalendarCore::Alarm::Display);
    QVERIFY(event->alarms().first()->enabled());
    // Zero minutes is a real reminder, at the start of the event; a negative value is what removes
    // the alarm.
    QCOMPARE(event->alarms().first()->startOffset().asSeconds(), 0);
    CalendarStorageImpl::applyReminder(event, -1);
    QVERIFY(event->alarms().isEmpty());
}

// WDayPos takes the position first and then the day, 1 for Monday to 7 for Sunday. In the mask
// Sunday is 1, Monday 2, Tuesday 4 and so on to Saturday 64, so Tuesday and Thursday give 4 + 16 =
// 20, and all seven days give 127.
void tst_CalendarEventFields::ruleDaysBecomeAMask_data()
{
    QTest::addColumn<QList<WDayPos>>("days");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("position");

    QTest::newRow("second-tuesday-and-thursday") << QList<WDayPos>{WDayPos(2, 2), WDayPos(2, 4)} << true << 20 << 2;
    // One position has to serve for the whole mask, so days at different positions do not convert,
    // and both results stay 0.
    QTest::newRow("first-monday-second-tuesday") << QList<WDayPos>{WDayPos(1, 1), WDayPos(2, 2)} << false << 0 << 0;
    QTest::newRow("every-day") << QList<WDayPos>{WDayPos(0, 1), WDayPos(0, 2), WDayPos(0, 3), WDayPos(0, 4),
                                                 WDayPos(0, 5), WDayPos(0, 6), WDayPos(0, 7)}
                               << true << 127 << 0;
    // The last week is still -1 at this step; the recurrence test below expects it as week 5.
    QTest::newRow("last-friday") << QList<WDayPos>{WDayPos(-1, 5)} << true << 32 << -1;
    QTest::newRow("none") << QList<WDayPos>() << true << 0 << 0;
}

void tst_CalendarEventFields::ruleDaysBecomeAMask()
{
    QFETCH(QList<WDayPos>, days);
    QFETCH(bool, converts);
    QFETCH(int, mask);
    QFETCH(int, position);

    int gotMask = 0;
    int gotPosition = 0;
    // The expected warning must be announced before the call that logs it. Qt Test also fails the
    // row if the warning does not come.
    if (!converts)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed to convert daysOfWeek")));
    QCOMPARE(CalendarStorageImpl::convertDaysOfWeek(days, gotMask, &gotPosition), converts);
    QCOMPARE(gotMask, mask);
    QCOMPARE(gotPosition, position);
    // The way back is checked only for rows without a position, as it is called with position 0.
    // The lists are compared in order, so the days must come back from Monday to Sunday, and a
    // mask of 0 must give an empty list.
    if (converts && position == 0)
        QCOMPARE(CalendarStorageImpl::convertDaysOfWeek(mask, 0), days);
}

// Fields a local rule leaves out are filled from the event's start: a weekly rule without days
// gets 8, the bit for Wednesday, and a monthly one gets day 7. Fields that do not apply to the
// type stay 0. A refused rule leaves the type at -1.
void tst_CalendarEventFields::localRulesGetTheFieldsTheyLack_data()
{
    QTest::addColumn<QString>("rrule");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("dayOfWeek");
    QTest::addColumn<int>("weekOfMonth");
    QTest::addColumn<int>("dayOfMonth");
    QTest::addColumn<int>("monthOfYear");

    // The event starts on Wednesday 7 January 2026.
    QTest::newRow("weekly-without-days") << "FREQ=WEEKLY" << true << 1 << 8 << 0 << 0 << 0;
    QTest::newRow("monthly-without-days") << "FREQ=MONTHLY" << true << 2 << 0 << 0 << 7 << 0;
    // Position -1 becomes week 5, and Friday is 32 in the mask. The day of the month stays 0,
    // since the weekday and week already fix the date.
    QTest::newRow("monthly-last-friday") << "FREQ=MONTHLY;BYDAY=-1FR" << true << 3 << 32 << 5 << 0 << 0;
    // As a server's rule of several days at one position is stored.
    QTest::newRow("monthly-second-tuesday-and-thursday") << "FREQ=MONTHLY;BYDAY=2TU,2TH" << true << 3 << 20 << 2 << 0 << 0;
    // November is 11 and Thursday is 16; "last" is week 5 here as well.
    QTest::newRow("yearly-last-thursday-of-november") << "FREQ=YEARLY;BYMONTH=11;BYDAY=-1TH" << true << 6 << 16 << 5 << 0 << 11;
    // The protocol has one month a year: such a rule stays on the phone.
    QTest::newRow("yearly-two-months") << "FREQ=YEARLY;BYMONTH=1,7" << false << -1 << 0 << 0 << 0 << 0;
    QTest::newRow("yearly-two-month-days") << "FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=1,15" << false << -1 << 0 << 0 << 0 << 0;
}

void tst_CalendarEventFields::localRulesGetTheFieldsTheyLack()
{
    QFETCH(QString, rrule);
    QFETCH(bool, converts);
    QFETCH(int, type);
    QFETCH(int, dayOfWeek);
    QFETCH(int, weekOfMonth);
    QFETCH(int, dayOfMonth);
    QFETCH(int, monthOfYear);

    const Event::Ptr event = eventOn(QDate(2026, 1, 7));
    // The recurrence takes ownership of the rule in addRRule, so the test does not delete it.
    KCalendarCore::RecurrenceRule *rule = new KCalendarCore::RecurrenceRule;
    KCalendarCore::ICalFormat format;
    QVERIFY(format.fromString(rule, rrule));
    // The rule's text holds no start time, so the rule is given the event's.
    rule->setStartDt(event->dtStart());
    event->recurrence()->addRRule(rule);
    if (!converts)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be carried to the server")));
    EasCalendarItem item;
    // The fields below are compared for refused rules too, so a failed conversion must not leave a
    // half-filled recurrence in the item.
    QCOMPARE(CalendarStorageImpl::applyRecurrence(event, item), converts);
    QCOMPARE(int(item.recurrence().type()), type);
    QCOMPARE(item.recurrence().dayOfWeek(), dayOfWeek);
    QCOMPARE(item.recurrence().weekOfMonth(), weekOfMonth);
    QCOMPARE(item.recurrence().dayOfMonth(), dayOfMonth);
    QCOMPARE(item.recurrence().monthOfYear(), monthOfYear);
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_CalendarEventFields)
#include "tst_calendareventfields.moc"

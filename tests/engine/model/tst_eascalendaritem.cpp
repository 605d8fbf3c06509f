/*
 * Checks the state rules of a calendar event: the values that stand for "not set", what clear()
 * resets and what it keeps, and how time zone bytes become text. It also covers the mark that
 * tells an empty exception list from one that was never given, and the recurrence and body held
 * inside the event. Each slot builds its own event, so the slots share nothing and can run in any
 * order.
 */
#include "eascalendaritem.h"

#include <QtTest>

class tst_EasCalendarItem : public QObject
{
    Q_OBJECT

private slots:
    void newEventHasUnsetValues();
    void exceptionListIsMarkedEvenWhenEmpty();
    void timezoneStopsAtFirstNul_data();
    void timezoneStopsAtFirstNul();
    void clearKeepsIdsAndResetsEvent();
    void recurrenceKeepsLastDayOfMonth();
    void bodyCanBeChangedInPlace();
};

// The unset values are not uniform, and callers have to test for the right one: -1 for the
// reminder, a separate enumerator for most choices, and null for texts.
void tst_EasCalendarItem::newEventHasUnsetValues()
{
    const EasCalendarItem event;
    QCOMPARE(event.reminder(), -1);
    QCOMPARE(event.allDayEvent(), EasCalendarItemCommon::AllDayEventUnset);
    QCOMPARE(event.busyStatus(), EasCalendarItemCommon::BusyStatusUnset);
    QCOMPARE(event.sensitivity(), EasCalendarItemCommon::SensitivityUnset);
    QCOMPARE(event.meetingStatus(), EasCalendarItemCommon::MeetingStatusUnset);
    QCOMPARE(event.responseType(), EasCalendarItemCommon::ResponseTypeUnset);
    QCOMPARE(event.nativeBodyType(), EasItemsCommon::NativeBodyTypeUnspecified);
    QCOMPARE(event.responseRequested(), EasItemsCommon::TUndefined);
    QCOMPARE(event.disallowNewTimeProposal(), EasItemsCommon::TUndefined);
    QVERIFY(!event.hasExceptions());
    // The two timestamps differ when unset: the created one is 0, the local one is the largest
    // 32-bit value, 4294967295.
    QCOMPARE(event.createdTimestamp(), qint64(0));
    QCOMPARE(event.localTimestamp(), quint32(0xFFFFFFFF));
    QCOMPARE(event.body().type(), EasBodyContainer::BodyTypeUnset);
    QCOMPARE(event.recurrence().type(), EasRecurrenceContainer::NoRecurrence);
    QVERIFY(event.timezone().isNull());
    QVERIFY(event.subject().isNull());
}

// The mark is kept apart from the list's size. Setting an empty list turns it on, appending an
// exception does so too, and clear() turns it off.
void tst_EasCalendarItem::exceptionListIsMarkedEvenWhenEmpty()
{
    EasCalendarItem event;
    event.setExceptions({});
    QVERIFY(event.hasExceptions());

    event.clear();
    QVERIFY(!event.hasExceptions());

    EasExceptionContainer exception;
    exception.setExceptionStartTime(QStringLiteral("20240102T090000Z"));
    event.appendException(exception);
    QVERIFY(event.hasExceptions());
    QCOMPARE(event.exceptions().size(), 1);
    QCOMPARE(event.exceptions().first().exceptionStartTime(), QStringLiteral("20240102T090000Z"));

    // The second clear() starts with an entry in the list, so it shows that the entries go along
    // with the mark.
    event.clear();
    QVERIFY(!event.hasExceptions());
    QVERIFY(event.exceptions().isEmpty());
}

void tst_EasCalendarItem::timezoneStopsAtFirstNul_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNull");

    QTest::newRow("plain") << QByteArray("xP///w==") << QStringLiteral("xP///w==") << false;
    // The length is passed explicitly because the constructor would otherwise stop at the NUL
    // itself and the setter would never see it. Of the 9 bytes, the 4 before the NUL remain.
    QTest::newRow("nul-inside") << QByteArray("xP//\0/w==", 9) << QStringLiteral("xP//") << false;
    QTest::newRow("leading-nul") << QByteArray("\0abc", 4) << QString(QLatin1String("")) << false;
    // The two bytes C3 BC become one character, so the text is decoded as UTF-8 and not byte by
    // byte.
    QTest::newRow("utf8") << QByteArray("Z\xc3\xbcrich") << QStringLiteral("Z\u00fcrich") << false;
    QTest::newRow("empty") << QByteArray("") << QString(QLatin1String("")) << false;
    QTest::newRow("null") << QByteArray() << QString() << true;
}

void tst_EasCalendarItem::timezoneStopsAtFirstNul()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, isNull);

    EasCalendarItem event;
    // An earlier value is set first, so that null or empty input has to replace it and cannot pass
    // by leaving the event untouched.
    event.setTimezone(QByteArray("previous"));
    event.setTimezone(bytes);
    QCOMPARE(event.timezone(), text);
    // Comparing QStrings treats null and empty as equal, so this difference needs a check of its
    // own.
    QCOMPARE(event.timezone().isNull(), isNull);
}

// The server and local ids identify the event and survive clear(), which lets the same object be
// filled anew. The other fields are given values first, so that each reset can be seen.
void tst_EasCalendarItem::clearKeepsIdsAndResetsEvent()
{
    EasAttendeeContainer attendee;
    attendee.setEmail(QStringLiteral("a@x"));
    EasRecurrenceContainer rule;
    rule.setType(EasRecurrenceContainer::RecursDaily);

    EasCalendarItem event;
    event.setServerId(QStringLiteral("2:7"));
    event.setLocalId(QStringLiteral("uid-7"));
    event.setSubject(QStringLiteral("Review"));
    event.setOnlineMeetingConfLink(QStringLiteral("conf"));
    event.setAttendees({attendee});
    event.setCategories({QStringLiteral("Work")});
    event.setBodyContainerData(QStringLiteral("Agenda"));
    event.setBodyContainerType(EasBodyContainer::PlainTextBody);
    event.setRecurrence(rule);
    event.setTimezone(QByteArray("xP///w=="));
    event.setBusyStatus(EasCalendarItemCommon::BusyStatusBusy);
    event.setResponseRequested(EasItemsCommon::TTrue);
    event.setReminder(10);
    event.setLocalTimestamp(1700000000);
    event.setCreatedTimestamp(1699999999);

    event.clear();
    QCOMPARE(event.serverId(), QStringLiteral("2:7"));
    QCOMPARE(event.localId(), QStringLiteral("uid-7"));
    QVERIFY(event.subject().isNull());
    QVERIFY(event.onlineMeetingConfLink().isNull());
    QVERIFY(event.attendees().isEmpty());
    QVERIFY(event.categories().isEmpty());
    QVERIFY(event.body().isEmpty());
    QCOMPARE(event.recurrence().type(), EasRecurrenceContainer::NoRecurrence);
    QVERIFY(event.timezone().isNull());
    QCOMPARE(event.busyStatus(), EasCalendarItemCommon::BusyStatusUnset);
    QCOMPARE(event.responseRequested(), EasItemsCommon::TUndefined);
    QCOMPARE(event.reminder(), -1);
    QCOMPARE(event.localTimestamp(), quint32(0xFFFFFFFF));
    QCOMPARE(event.createdTimestamp(), qint64(0));
}

void tst_EasCalendarItem::recurrenceKeepsLastDayOfMonth()
{
    EasRecurrenceContainer rule;
    rule.setType(EasRecurrenceContainer::RecursMonthlyOnNthDay);
    // 127 is 1+2+4+8+16+32+64, all seven day bits at once. Together with week 5 it stands for the
    // last day of the month, and the value has to come through the event and its copy unchanged.
    rule.setWeekOfMonth(5);
    rule.setDayOfWeek(127);

    EasCalendarItem event;
    event.setRecurrence(rule);
    QCOMPARE(event.recurrence().dayOfWeek(), 127);
    QCOMPARE(event.recurrence(), rule);

    const EasCalendarItem copy(event);
    QCOMPARE(copy.recurrence(), rule);
}

// body() gives access to the event's own body and not to a copy: data written through it and
// values set by the event's forwarding setters end up in the same container.
void tst_EasCalendarItem::bodyCanBeChangedInPlace()
{
    EasCalendarItem event;
    event.body().setData(QStringLiteral("Notes"));
    event.setBodyContainerTruncated(true);
    event.setBodyContainerEstimatedDataSize(5000);
    QCOMPARE(event.body().data(), QStringLiteral("Notes"));
    QVERIFY(event.body().truncated());
    QCOMPARE(event.body().estimatedDataSize(), 5000);

    event.clearBodyContainer();
    QVERIFY(event.body().isEmpty());
}

QTEST_GUILESS_MAIN(tst_EasCalendarItem)
#include "tst_eascalendaritem.moc"

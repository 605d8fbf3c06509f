#include "calendareventproperties.h"
#include "calendarstorefixture.h"

#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"
#include "phonezone.h"

#include <KCalendarCore/Event>

#include <QtTest>

using KCalendarCore::Event;

namespace {

// A weekly meeting at 07:00 from Monday 1 June 2026, four times, or a
// conference of five days from 10 June; the occurrence the cases change is
// the second (8 June) or the third (12 June).
const QDate kMeetingDay(2026, 6, 1);
const QDate kConferenceDay(2026, 6, 10);
const QString kSeriesId = QStringLiteral("series");

QString wire(const QDateTime &time)
{
    return ExchangeActiveSync::dateTimeToString(time.toUTC());
}

// The changed occurrence in the series' zone: the second meeting, or the
// third conference day.
QDateTime changedOccurrence(bool allDaySeries, const QTimeZone &zone)
{
    return allDaySeries ? QDateTime(kConferenceDay.addDays(2), QTime(0, 0), zone)
                        : QDateTime(kMeetingDay.addDays(7), QTime(7, 0), zone);
}

EasCalendarItem serverSeries(bool allDay, const QTimeZone &zone)
{
    return CalendarStoreFixture::zonedSeries(kSeriesId, allDay, zone);
}

// What a calendar shows of the series and its changed occurrences from May
// to July: one entry a line, timed ones at their time in the event's zone.
QStringList shownEntries(const QString &notebookUid, const QString &localId, const QTimeZone &zone)
{
    CalendarClient app;
    app.storage->loadNotebookIncidences(notebookUid);
    const Event::Ptr series = app.calendar->event(localId);
    if (!series)
        return {QStringLiteral("no series")};
    const auto entry = [&zone](const Event::Ptr &event, const QDateTime &start) -> QString {
        const QString when = event->allDay() ? start.date().toString(Qt::ISODate) + QStringLiteral(" all-day")
                                             : start.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        return when + QLatin1Char(' ') + event->summary();
    };
    QStringList entries;
    const QDateTime from(QDate(2026, 5, 1), QTime(0, 0), Qt::UTC);
    for (const QDateTime &occurrence : series->recurrence()->timesInInterval(from, from.addMonths(3)))
        entries << entry(series, occurrence);
    for (const KCalendarCore::Incidence::Ptr &instance : app.calendar->instances(series))
        entries << entry(instance.staticCast<Event>(), instance->dtStart());
    entries.sort();
    return entries;
}

QStringList expectedEntries(bool allDaySeries, const QString &changed)
{
    QStringList entries;
    for (int i = 0; i < (allDaySeries ? 5 : 4); ++i) {
        if (i == (allDaySeries ? 2 : 1))
            entries << changed;
        else if (allDaySeries)
            entries << kConferenceDay.addDays(i).toString(Qt::ISODate) + QStringLiteral(" all-day Conference");
        else
            entries << kMeetingDay.addDays(7 * i).toString(Qt::ISODate) + QStringLiteral(" 07:00 Standup");
    }
    return entries;
}

// The changed occurrence as each case makes it, in the other kind than its
// series: the meeting of 8 June made an away day, the conference's third
// day given its keynote's hour.
QString changedEntry(bool allDaySeries)
{
    return allDaySeries ? QStringLiteral("2026-06-12 10:00 Keynote") : QStringLiteral("2026-06-08 all-day Away day");
}

void addZoneRows()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<QByteArray>("eventZone");
    QTest::addColumn<bool>("allDaySeries");

    for (const QByteArray phone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland"}) {
        for (const QByteArray event : {"Europe/Berlin", "Pacific/Auckland"}) {
            for (const bool allDay : {false, true}) {
                const QByteArray kinds = allDay ? "all-day series, timed occurrence, "
                                                : "timed series, all-day occurrence, ";
                const QByteArray tag = kinds + phone + " phone, " + event + " event";
                QTest::newRow(tag.constData()) << phone << event << allDay;
            }
        }
    }
}

} // namespace

// Changed occurrences of a series, both ways: each is filed
// under the occurrence it replaces, however it differs from it.
class tst_CalendarExceptions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void occurrenceOfTheOtherKindFromTheServer_data();
    void occurrenceOfTheOtherKindFromTheServer();
    void occurrenceOfTheOtherKindFromThePhone_data();
    void occurrenceOfTheOtherKindFromThePhone();
    void exceptionCarryingOnlyItsChangeKeepsItsOccurrencesTimes_data();
    void exceptionCarryingOnlyItsChangeKeepsItsOccurrencesTimes();
    void exceptionCarryingOnlyItsChangeShowsTheSeriesCurrentFields_data();
    void exceptionCarryingOnlyItsChangeShowsTheSeriesCurrentFields();

private:
    QScopedPointer<PhoneZone> mPhone;
    QScopedPointer<CalendarStoreFixture> mFixture;
};

// Every row names the phone's zone: the store starts in it.
void tst_CalendarExceptions::init()
{
    QFETCH(QByteArray, phoneZone);
    mPhone.reset(new PhoneZone(phoneZone));
    mFixture.reset(new CalendarStoreFixture);
    QVERIFY(mFixture->start());
}

void tst_CalendarExceptions::cleanup()
{
    mFixture.reset();
    mPhone.reset();
}

void tst_CalendarExceptions::occurrenceOfTheOtherKindFromTheServer_data()
{
    addZoneRows();
}

// The server writes each changed occurrence's all-day flag into its
// exception, whatever the series' is.
void tst_CalendarExceptions::occurrenceOfTheOtherKindFromTheServer()
{
    QFETCH(QByteArray, eventZone);
    QFETCH(bool, allDaySeries);

    const QTimeZone zone(eventZone);
    EasCalendarItem item = serverSeries(allDaySeries, zone);
    const QDateTime occurrence = changedOccurrence(allDaySeries, zone);
    EasExceptionContainer changed;
    changed.setExceptionStartTime(wire(occurrence));
    if (allDaySeries) {
        changed.setAllDayEvent(EasCalendarItemCommon::NotAllDayEvent);
        changed.setSubject(QStringLiteral("Keynote"));
        changed.setStartTime(wire(occurrence.addSecs(10 * 3600)));
        changed.setEndTime(wire(occurrence.addSecs(11 * 3600)));
    } else {
        changed.setAllDayEvent(EasCalendarItemCommon::IsAllDayEvent);
        changed.setSubject(QStringLiteral("Away day"));
        changed.setStartTime(wire(QDateTime(occurrence.date(), QTime(0, 0), zone)));
        changed.setEndTime(wire(QDateTime(occurrence.date().addDays(1), QTime(0, 0), zone)));
    }
    item.setExceptions({changed});
    QVERIFY(mFixture->applyServerChanges({item}));
    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(kSeriesId);
    const QStringList expected = expectedEntries(allDaySeries, changedEntry(allDaySeries));
    QCOMPARE(shownEntries(mFixture->notebookUid(), localId, zone), expected);

    // Sent again, it finds the changed occurrence it made.
    QVERIFY(mFixture->applyServerChanges({}, {item}));
    QCOMPARE(shownEntries(mFixture->notebookUid(), localId, zone), expected);

    // And it goes back up as the occurrence it replaces.
    CalendarClient app;
    QVERIFY(app.storage->load(localId));
    EasCalendarItem back;
    QVERIFY(mFixture->store()->convert(app.calendar->event(localId), back, true));
    QCOMPARE(back.exceptions().size(), 1);
    // The phone sends an all-day series at its own midnights.
    QCOMPARE(back.exceptions().first().exceptionStartTime(),
             allDaySeries ? wire(QDateTime(occurrence.date(), QTime(0, 0), Qt::LocalTime)) : wire(occurrence));
}

void tst_CalendarExceptions::occurrenceOfTheOtherKindFromThePhone_data()
{
    addZoneRows();
}

// The changed occurrence goes up under the occurrence it replaces, and the
// server's copy of the upload, all-day flags written into every exception,
// leaves the calendar as the user made it.
void tst_CalendarExceptions::occurrenceOfTheOtherKindFromThePhone()
{
    QFETCH(QByteArray, eventZone);
    QFETCH(bool, allDaySeries);

    const QTimeZone zone(eventZone);
    QString localId;
    QDateTime occurrence;
    {
        CalendarClient app;
        Event::Ptr series(new Event);
        if (allDaySeries) {
            series->setSummary(QStringLiteral("Conference"));
            series->setDtStart(QDateTime(kConferenceDay, QTime(0, 0), Qt::LocalTime));
            series->setDtEnd(QDateTime(kConferenceDay, QTime(0, 0), Qt::LocalTime));
            series->setAllDay(true);
            series->recurrence()->setDaily(1);
            series->recurrence()->setDuration(5);
        } else {
            series->setSummary(QStringLiteral("Standup"));
            series->setDtStart(QDateTime(kMeetingDay, QTime(7, 0), zone));
            series->setDtEnd(QDateTime(kMeetingDay, QTime(8, 0), zone));
            series->recurrence()->setWeekly(1);
            series->recurrence()->setDuration(4);
        }
        series->setLastModified(QDateTime::currentDateTimeUtc().addSecs(-2));
        QVERIFY(app.calendar->addEvent(series, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
        localId = series->uid();
    }
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QCOMPARE(changes.added.size(), 1);
    QVERIFY(mFixture->acceptUpload(changes));

    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        const Event::Ptr series = app.calendar->event(localId);
        QVERIFY(series);
        // The occurrence as the calendar lays the series out.
        const QDateTime from(QDate(2026, 5, 1), QTime(0, 0), Qt::UTC);
        for (const QDateTime &time : series->recurrence()->timesInInterval(from, from.addMonths(3))) {
            if (time.date() == changedOccurrence(allDaySeries, zone).date())
                occurrence = time;
        }
        QVERIFY(occurrence.isValid());
        const Event::Ptr exception = app.calendar->dissociateSingleOccurrence(series, occurrence).staticCast<Event>();
        QVERIFY(exception);
        exception->setAllDay(!allDaySeries);
        if (allDaySeries) {
            exception->setSummary(QStringLiteral("Keynote"));
            exception->setDtStart(QDateTime(occurrence.date(), QTime(10, 0), zone));
            exception->setDtEnd(QDateTime(occurrence.date(), QTime(11, 0), zone));
        } else {
            exception->setSummary(QStringLiteral("Away day"));
            exception->setDtStart(QDateTime(occurrence.toTimeZone(zone).date(), QTime(0, 0), Qt::LocalTime));
            exception->setDtEnd(exception->dtStart());
        }
        exception->setLastModified(QDateTime::currentDateTimeUtc().addSecs(2));
        QVERIFY(app.calendar->addEvent(exception, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
    }
    const QStringList expected = expectedEntries(allDaySeries, changedEntry(allDaySeries));
    QCOMPARE(shownEntries(mFixture->notebookUid(), localId, zone), expected);

    changes = mFixture->localChanges();
    QCOMPARE(changes.changed.size(), 1);
    const EasCalendarItem uploaded = changes.changed.first();
    QCOMPARE(uploaded.exceptions().size(), 1);
    const EasExceptionContainer exception = uploaded.exceptions().first();
    QCOMPARE(exception.exceptionStartTime(), wire(occurrence));
    QCOMPARE(int(exception.allDayEvent()), allDaySeries ? 0 : 1);
    QVERIFY(mFixture->acceptUpload(changes));

    QVERIFY(mFixture->applyServerChanges({}, {uploaded}));
    QCOMPARE(shownEntries(mFixture->notebookUid(), localId, zone), expected);
}

void tst_CalendarExceptions::exceptionCarryingOnlyItsChangeKeepsItsOccurrencesTimes_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<bool>("allDaySeries");
    QTest::addColumn<QTime>("movedTo");     // the exception's own start in the event's zone, if any
    QTest::addColumn<QString>("changed");   // the changed occurrence as the calendar shows it
    QTest::addColumn<int>("length");        // its length in seconds, or days when all-day

    for (const QByteArray phone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland"}) {
        QTest::newRow(QByteArray(phone + ", renamed meeting").constData())
                << phone << false << QTime() << QStringLiteral("2026-06-08 07:00 Renamed") << 3600;
        QTest::newRow(QByteArray(phone + ", renamed conference day").constData())
                << phone << true << QTime() << QStringLiteral("2026-06-12 all-day Renamed") << 0;
        // Moved without its end: the occurrence keeps its length.
        QTest::newRow(QByteArray(phone + ", meeting moved to 09:30").constData())
                << phone << false << QTime(9, 30) << QStringLiteral("2026-06-08 09:30 Renamed")
                << 3600;
    }
}

// The server sends of a changed occurrence only what changed: the times it
// leaves out are those of the occurrence, not the series' first.
void tst_CalendarExceptions::exceptionCarryingOnlyItsChangeKeepsItsOccurrencesTimes()
{
    QFETCH(bool, allDaySeries);
    QFETCH(QTime, movedTo);
    QFETCH(QString, changed);
    QFETCH(int, length);

    const QTimeZone zone("Europe/Berlin");
    EasCalendarItem item = serverSeries(allDaySeries, zone);
    const QDateTime occurrence = changedOccurrence(allDaySeries, zone);
    EasExceptionContainer renamed;
    renamed.setExceptionStartTime(wire(occurrence));
    // As the reader gives it: the series' flag, read before the exceptions.
    renamed.setAllDayEvent(item.allDayEvent());
    renamed.setSubject(QStringLiteral("Renamed"));
    if (movedTo.isValid())
        renamed.setStartTime(wire(QDateTime(occurrence.date(), movedTo, zone)));
    item.setExceptions({renamed});
    QVERIFY(mFixture->applyServerChanges({item}));

    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(kSeriesId);
    QCOMPARE(shownEntries(mFixture->notebookUid(), localId, zone), expectedEntries(allDaySeries, changed));
    CalendarClient app;
    QVERIFY(app.storage->load(localId));
    const KCalendarCore::Incidence::List instances = app.calendar->instances(app.calendar->event(localId));
    QCOMPARE(instances.size(), 1);
    const Event::Ptr exception = instances.first().staticCast<Event>();
    if (allDaySeries)
        QCOMPARE(exception->dtStart().date().daysTo(exception->dtEnd().date()), length);
    else
        QCOMPARE(exception->dtStart().secsTo(exception->dtEnd()), length);
}

namespace {

// The series' value of the field, first or as the organizer rewrote it.
void setSeriesField(EasCalendarItem &item, const QString &field, bool rewritten)
{
    const QString suffix = rewritten ? QStringLiteral(", second draft") : QString();
    if (field == QLatin1String("subject")) {
        item.setSubject(item.subject() + suffix);
    } else if (field == QLatin1String("location")) {
        item.setLocation(QStringLiteral("Room 4") + suffix);
    } else if (field == QLatin1String("notes")) {
        EasBodyContainer body;
        body.setType(EasBodyContainer::PlainTextBody);
        body.setData(QStringLiteral("Agenda") + suffix);
        item.setBody(body);
    } else if (field == QLatin1String("categories")) {
        item.setCategories(rewritten ? QStringList{QStringLiteral("Work"), QStringLiteral("Travel")}
                                     : QStringList{QStringLiteral("Work")});
    } else if (field == QLatin1String("reminder")) {
        item.setReminder(rewritten ? 30 : 15);
    } else if (field == QLatin1String("busy")) {
        item.setBusyStatus(rewritten ? EasCalendarItemCommon::BusyStatusOutOfOffice : EasCalendarItemCommon::BusyStatusBusy);
    } else if (field == QLatin1String("sensitivity")) {
        item.setSensitivity(rewritten ? EasCalendarItemCommon::SensitivityPrivate : EasCalendarItemCommon::SensitivityNormal);
    } else if (field == QLatin1String("attendees")) {
        QList<EasAttendeeContainer> attendees;
        for (const QString &name : rewritten ? QStringList{QStringLiteral("ann"), QStringLiteral("ben")}
                                             : QStringList{QStringLiteral("ann")}) {
            EasAttendeeContainer attendee;
            attendee.setName(name);
            attendee.setEmail(name + QStringLiteral("@example.test"));
            attendees << attendee;
        }
        item.setAttendees(attendees);
    } else if (field == QLatin1String("join link")) {
        item.setOnlineMeetingExternalLink(QStringLiteral("https://meet.example.test/j/4711") + suffix);
    } else if (field == QLatin1String("conference link")) {
        item.setOnlineMeetingConfLink(QStringLiteral("sip:4711@conf.example.test") + suffix);
    }
}

// The field as the calendar shows it.
QString shownField(const Event::Ptr &event, const QString &field)
{
    if (field == QLatin1String("subject"))
        return event->summary();
    if (field == QLatin1String("location"))
        return event->location();
    if (field == QLatin1String("notes"))
        return event->description();
    if (field == QLatin1String("categories"))
        return event->categories().join(QLatin1Char(','));
    if (field == QLatin1String("reminder"))
        return event->alarms().isEmpty() ? QStringLiteral("none")
                                         : QString::number(-event->alarms().first()->startOffset().asSeconds() / 60);
    if (field == QLatin1String("busy"))
        return QString::number(CalendarStorageImpl::convertBusyStatus(event));
    if (field == QLatin1String("sensitivity"))
        return QString::number(CalendarStorageImpl::convertSensitivity(event));
    if (field == QLatin1String("join link"))
        return CalendarEventProperties::text(event, ExchangeActiveSync::CalendarMeetingExtLinkParamName);
    if (field == QLatin1String("conference link"))
        return CalendarEventProperties::text(event, ExchangeActiveSync::CalendarMeetingConfLinkParamName);
    QStringList emails;
    for (const KCalendarCore::Attendee &attendee : event->attendees())
        emails << attendee.email();
    return emails.join(QLatin1Char(','));
}

// The series with the field, its occurrence changed by an exception that
// carries only its new title, or its new room when the title is the field.
EasCalendarItem seriesWithChangedOccurrence(bool allDaySeries, const QTimeZone &zone, const QString &field,
                                            bool rewritten)
{
    EasCalendarItem item = serverSeries(allDaySeries, zone);
    setSeriesField(item, field, rewritten);
    EasExceptionContainer changed;
    changed.setExceptionStartTime(wire(changedOccurrence(allDaySeries, zone)));
    changed.setAllDayEvent(item.allDayEvent());
    if (field == QLatin1String("subject"))
        changed.setLocation(QStringLiteral("Annex"));
    else
        changed.setSubject(QStringLiteral("Renamed"));
    item.setExceptions({changed});
    return item;
}

Event::Ptr onlyException(const QString &localId)
{
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr series = app.calendar->event(localId);
    const KCalendarCore::Incidence::List instances = series ? app.calendar->instances(series)
                                                            : KCalendarCore::Incidence::List();
    return instances.size() == 1 ? instances.first().staticCast<Event>() : Event::Ptr();
}

} // namespace

void tst_CalendarExceptions::exceptionCarryingOnlyItsChangeShowsTheSeriesCurrentFields_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<bool>("allDaySeries");
    QTest::addColumn<QString>("field");

    const QList<QByteArray> phones{"UTC", "Europe/Berlin", "Pacific/Auckland"};
    int row = 0;
    for (const char *field : {"subject", "location", "notes", "categories", "reminder", "busy", "sensitivity",
                              "attendees"}) {
        for (const bool allDay : {false, true}) {
            const QByteArray phone = phones.at(row++ % phones.size());
            const QByteArray tag = QByteArray(field) + (allDay ? ", conference day, " : ", meeting, ") + phone;
            QTest::newRow(tag.constData()) << phone << allDay << QString::fromLatin1(field);
        }
    }
    // The online meeting's links, in every phone zone.
    for (const char *field : {"join link", "conference link"}) {
        for (const QByteArray phone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland"}) {
            const QByteArray tag = QByteArray(field) + ", meeting, " + phone;
            QTest::newRow(tag.constData()) << phone << false << QString::fromLatin1(field);
        }
    }
}

// An exception carries only what changed in its occurrence: every field it
// leaves out is the series', as the series has it now. The organizer then
// rewrites the series and sends the exception again as it was: the changed
// occurrence shows the series' new value, not the one it held before.
void tst_CalendarExceptions::exceptionCarryingOnlyItsChangeShowsTheSeriesCurrentFields()
{
    QFETCH(bool, allDaySeries);
    QFETCH(QString, field);

    const QTimeZone zone("Europe/Berlin");
    QVERIFY(mFixture->applyServerChanges({seriesWithChangedOccurrence(allDaySeries, zone, field, false)}));
    const QString localId = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(kSeriesId);
    for (const bool rewritten : {false, true}) {
        if (rewritten)
            QVERIFY(mFixture->applyServerChanges({}, {seriesWithChangedOccurrence(allDaySeries, zone, field, true)}));
        CalendarClient app;
        QVERIFY(app.storage->load(localId));
        const Event::Ptr series = app.calendar->event(localId);
        const Event::Ptr exception = onlyException(localId);
        QVERIFY(series);
        QVERIFY(exception);
        QCOMPARE(field == QLatin1String("subject") ? exception->location() : exception->summary(),
                 field == QLatin1String("subject") ? QStringLiteral("Annex") : QStringLiteral("Renamed"));
        QVERIFY2(!shownField(series, field).isEmpty() && shownField(series, field) != QLatin1String("none"),
                 qPrintable(shownField(series, field)));
        QCOMPARE(shownField(exception, field), shownField(series, field));
    }
}

QTEST_GUILESS_MAIN(tst_CalendarExceptions)
#include "tst_calendarexceptions.moc"

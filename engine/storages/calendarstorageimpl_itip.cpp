// iTIP texts of meeting mails: requests from received invitations, replies to
// them, and one stored event as iCalendar.
#include "calendarstorageimpl.h"

#include "calendareventproperties.h"
#include "debugprinters.h"
#include "debugtools.h"
#include "deviceinformation.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "easmeetingrequestcontainer.h"
#include "eastimezone.h"
#include "emailaccountconfiguration.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"

#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/Person>

#include <QRegularExpression>
#include <QTimeZone>

#include <libical/ical.h>

namespace {

// Drops a zero milliseconds part before parsing, because libical reads the dashed form only
// without a fraction: "2024-03-05T09:00:00.000Z" becomes "2024-03-05T09:00:00Z". Another fraction
// such as ".500Z" does not match the pattern and stays in the text. Text libical cannot read comes
// back as a null time, so callers that care have to test for it, as recurrenceRule does for the
// end of a series.
icaltimetype toIcalTime(const QString &text, icaltimezone *zone)
{
    static const QRegularExpression kMilliseconds(
            QStringLiteral("([0-9]{4}\\-[0-9]{2}\\-[0-9]{2})T([0-9:]{8})\\.000Z"));
    QString compact = text;
    compact.replace(kMilliseconds, QStringLiteral("\\1T\\2Z"));
    icaltimetype time = icaltime_from_string(compact.toUtf8().constData());
    // With a zone the result is that zone's wall clock: 09:00 UTC becomes 10:00 in a zone one hour
    // ahead. A null time is left alone, since converting it would turn "no time" into a date.
    if (zone && !icaltime_is_null_time(time))
        time = icaltime_convert_to_zone(time, zone);
    return time;
}

// The bytes live only as long as the returned object. Calls such as utf8(x).constData() are fine
// as arguments because libical copies the string within the same expression; keeping that pointer
// for a later statement would leave it dangling.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// BYDAY entries of a protocol day mask, each at the given position (0: none).
void addDays(icalrecurrencetype &rule, int mask, int position)
{
    int index = 0;
    // Bit 0 of the mask is Sunday and bit 6 Saturday. The bound on index keeps one slot free for
    // the terminator written after the loop.
    for (int bit = 0; bit < 7 && index < ICAL_BY_DAY_SIZE - 1; ++bit) {
        if (!(mask & (1 << bit)))
            continue;
        const int weekday = bit + 1; // libical: 1 Sunday .. 7 Saturday
        // libical packs position and weekday into one number, eight per position. Mask 62 at
        // position 0 gives 2, 3, 4, 5, 6, Monday to Friday; mask 4 at position 2 gives 8 * 2 + 3 =
        // 19, the second Tuesday; mask 32 at position -1 gives -(8 + 6) = -14, the last Friday.
        rule.by_day[index++] = static_cast<short>(position < 0 ? -(8 * -position + weekday) : 8 * position + weekday);
    }
    // libical reads the array up to this marker. With an empty mask the marker lands in the first
    // slot, and the rule has no BYDAY at all.
    rule.by_day[index] = ICAL_RECURRENCE_ARRAY_MAX;
}

// One yearly transition rule from the blob's date: its month and the
// weekday of the week it names (5: the last one).
icalproperty *transitionRule(const MSSystemTime &date)
{
    icalrecurrencetype rule;
    icalrecurrencetype_clear(&rule);
    rule.freq = ICAL_YEARLY_RECURRENCE;
    rule.interval = 1;
    rule.by_month[0] = date.month;
    rule.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
    // Weeks 1 to 4 count from the start of the month, and any other value is taken as the last
    // week, which libical writes as -1.
    const int week = (date.day >= 1 && date.day <= 4) ? date.day : -1;
    // A weekday beyond Saturday names no day, rather than shifting past the mask.
    const int days = date.dayOfWeek >= 0 && date.dayOfWeek < 7 ? 1 << date.dayOfWeek : 0;
    // A date with month 3, weekday 0 and day 5 gives mask 1 and week -1, so by_day holds -(8 + 1)
    // = -9: the last Sunday of March each year.
    addDays(rule, days, week);
    return icalproperty_new_rrule(rule);
}

// Builds one half of a VTIMEZONE: the moment the clock changes and the offsets before and after
// it. The offsets go to libical as they are, and it counts them in seconds. The returned component
// has no parent, so the caller must attach or free it.
icalcomponent *transition(icalcomponent_kind kind, const MSSystemTime &date, int offsetFrom, int offsetTo,
                          bool withRule)
{
    icalcomponent *component = icalcomponent_new(kind);
    icaltimetype start = icaltime_null_time();
    // The start gives the rule its time of day and a year from which it applies; the month and
    // weekday of the change come from the rule. 1601 lies before any meeting, so later years are
    // covered. Without a rule this is the single change, after which offsetTo holds for good.
    start.year = 1601;
    start.month = 1;
    start.day = 1;
    start.hour = date.hour;
    start.minute = date.minute;
    start.second = date.second;
    icalcomponent_add_property(component, icalproperty_new_dtstart(start));
    icalcomponent_add_property(component, icalproperty_new_tzoffsetfrom(offsetFrom));
    icalcomponent_add_property(component, icalproperty_new_tzoffsetto(offsetTo));
    if (withRule)
        icalcomponent_add_property(component, transitionRule(date));
    return component;
}

// The VTIMEZONE of the blob and a libical zone on it; none when the blob
// cannot be read or names no known zone.
icalcomponent *requestTimeZone(const QString &blob, icaltimezone **zone)
{
    *zone = nullptr;
    // Both results go together: the early returns leave the zone null and return null, and success
    // sets both. The caller then owns two separate objects, the component to put into its calendar
    // and the zone to free.
    EasTimeZone timeZone;
    const QByteArray bytes = blob.toUtf8();
    if (!timeZone.parse(bytes)) {
        qCWarning(eas) << "Failed parsing MS timezone info in invitation:" << bytes;
        return nullptr;
    }
    const MSTimeZoneInformation &info = timeZone.msTimeZoneInformation();
    const std::optional<MSTimeZoneOffsets> offsets = timeZone.offsets();
    // The offsets can be missing even though the blob itself was parsed, so this is a second check
    // before any component is allocated and nothing has to be freed on the way out.
    if (!offsets) {
        qCWarning(eas) << "MS timezone info in invitation lies beyond any zone:" << info;
        return nullptr;
    }
    // The blob carries Windows zone names, while the TZID written below is an IANA name. The
    // standard name is tried first and the daylight name only if that gives nothing. The
    // transitions still come from the blob and not from the IANA zone.
    QByteArray name = QTimeZone::windowsIdToDefaultIanaId(info.stdName.toUtf8());
    if (name.isEmpty())
        name = QTimeZone::windowsIdToDefaultIanaId(info.dltName.toUtf8());
    if (name.isEmpty()) {
        qCWarning(eas) << "No timezone name";
        return nullptr;
    }
    const int standardOffset = offsets->standard;
    const int daylightOffset = offsets->daylight;
    // A record without transitions has one offset, and its dates make no rule.
    const bool rules = standardOffset != daylightOffset;
    icalcomponent *vtimezone = icalcomponent_new(ICAL_VTIMEZONE_COMPONENT);
    icalcomponent_add_property(vtimezone, icalproperty_new_tzid(name.constData()));
    // Standard time starts by leaving daylight time, so its "from" is the daylight offset, and the
    // daylight half below has the two the other way round. With 3600 and 7200 the standard half
    // goes from 7200 to 3600.
    icalcomponent_add_component(vtimezone, transition(ICAL_XSTANDARD_COMPONENT, info.stdDate, daylightOffset,
                                                      standardOffset, rules));
    icalcomponent_add_component(vtimezone, transition(ICAL_XDAYLIGHT_COMPONENT, info.dltTime, standardOffset,
                                                      daylightOffset, rules));
    *zone = icaltimezone_new();
    // The zone takes ownership of the component it is given, and the returned one will belong to
    // the caller's calendar. Sharing a single component would free it twice.
    icaltimezone_set_component(*zone, icalcomponent_new_clone(vtimezone));
    return vtimezone;
}

// Turns a protocol recurrence into an RRULE property, or returns null when a needed part is
// missing or the type is unknown. The caller then writes the event without that rule. A returned
// property belongs to the caller until it is added to a component.
icalproperty *recurrenceRule(const EasRecurrenceContainer &recurrence)
{
    if (const char *missing = CalendarStorageImpl::missingRecurrencePart(recurrence)) {
        // A weekly rule without days is common enough not to be critical.
        if (recurrence.type() == EasRecurrenceContainer::RecursWeekly)
            qCWarning(eas) << missing;
        else
            qCCritical(eas) << missing;
        return nullptr;
    }
    icalrecurrencetype rule;
    icalrecurrencetype_clear(&rule);
    // The protocol counts the last week of the month as 5, libical as -1. A fifth week with day
    // mask 32 thus becomes BYDAY=-1FR, which also finds a Friday in months that have only four.
    const int week = recurrence.weekOfMonth() == 5 ? -1 : recurrence.weekOfMonth();
    switch (recurrence.type()) {
    case EasRecurrenceContainer::RecursDaily:
        rule.freq = ICAL_DAILY_RECURRENCE;
        // A daily rule may be limited to certain days: mask 62 gives every day from Monday to
        // Friday. Position 0 is used because a daily or weekly rule has no "nth" weekday.
        if (recurrence.dayOfWeek() != 0)
            addDays(rule, recurrence.dayOfWeek(), 0);
        break;
    case EasRecurrenceContainer::RecursWeekly:
        rule.freq = ICAL_WEEKLY_RECURRENCE;
        addDays(rule, recurrence.dayOfWeek(), 0);
        break;
    case EasRecurrenceContainer::RecursMonthly:
        rule.freq = ICAL_MONTHLY_RECURRENCE;
        // by_month_day is a list that ends with the marker, like by_day. The entries not set here
        // keep the "unused" value from icalrecurrencetype_clear.
        rule.by_month_day[0] = static_cast<short>(recurrence.dayOfMonth());
        rule.by_month_day[1] = ICAL_RECURRENCE_ARRAY_MAX;
        break;
    case EasRecurrenceContainer::RecursMonthlyOnNthDay:
        rule.freq = ICAL_MONTHLY_RECURRENCE;
        addDays(rule, recurrence.dayOfWeek(), week);
        break;
    case EasRecurrenceContainer::RecursYearly:
        rule.freq = ICAL_YEARLY_RECURRENCE;
        rule.by_month_day[0] = static_cast<short>(recurrence.dayOfMonth());
        rule.by_month_day[1] = ICAL_RECURRENCE_ARRAY_MAX;
        rule.by_month[0] = static_cast<short>(recurrence.monthOfYear());
        rule.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
        break;
    case EasRecurrenceContainer::RecursYearlyOnNthDay:
        rule.freq = ICAL_YEARLY_RECURRENCE;
        rule.by_month[0] = static_cast<short>(recurrence.monthOfYear());
        rule.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
        if (recurrence.dayOfWeek() != 0)
            addDays(rule, recurrence.dayOfWeek(), week);
        break;
    default:
        qCWarning(eas) << "Unknown requrrence type" << recurrence.type();
        return nullptr;
    }
    // The first day of the week is only logged. The rule keeps libical's default week start.
    if (recurrence.firstDayOfWeek() != EasRecurrenceContainer::FirstDayOfWeekUnset)
        qCWarning(eas) << "Unsupported 1st day-of-week: " << recurrence.firstDayOfWeek();
    // Zero means the protocol gave no number of occurrences, and COUNT is left out.
    if (recurrence.occurrences() != 0)
        rule.count = recurrence.occurrences();
    // The end is read without a zone, so a text ending in Z stays UTC. An end that cannot be read
    // is logged and left out; the rule is still returned, and runs on unless it has a count.
    if (!recurrence.until().isEmpty()) {
        const icaltimetype until = toIcalTime(recurrence.until(), nullptr);
        if (icaltime_is_valid_time(until) && !icaltime_is_null_time(until))
            rule.until = until;
        else
            qCCritical(eas) << "Wrong until time:" << recurrence.until();
    }
    // Zero or a negative interval is written as 1, that is, every day, week, month or year.
    rule.interval = static_cast<short>(recurrence.interval() > 0 ? recurrence.interval() : 1);
    return icalproperty_new_rrule(rule);
}

// The organizer as a mail URI with the name as its CN, from the mailbox text
// of a meeting request: "Name <addr>", "\"Doe, Jo\" <addr>" or a bare address.
icalproperty *organizerProperty(const QString &mailbox)
{
    // A line break in the address would end the property there.
    QString text = ExchangeActiveSync::singleLine(mailbox).trimmed();
    // The scheme is cut off, seven characters in any case of letters, so that the name parser sees
    // a plain mailbox and the URI built below does not carry "mailto:" twice.
    if (text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        text.remove(0, 7);
    const KCalendarCore::Person person = KCalendarCore::Person::fromFullName(text);
    // Without an address there is no property and the caller goes on without an organizer. Empty
    // text is an ordinary case and passes silently; text that holds no address is logged.
    if (person.email().isEmpty()) {
        if (!text.isEmpty())
            qCWarning(eas) << "No organizer address in" << mailbox;
        return nullptr;
    }
    icalproperty *organizer = icalproperty_new_organizer(utf8(QLatin1String("mailto:") + person.email()).constData());
    if (!person.name().isEmpty())
        icalproperty_add_parameter(organizer, icalparameter_new_cn(utf8(person.name()).constData()));
    return organizer;
}

// Every meeting text the engine writes comes here: a control byte from a
// sender or the user goes no further, whatever property holds it.
QString serialise(icalcomponent *component)
{
    // The _r form returns a buffer the caller owns, hence the free below once the text has been
    // copied into a QString. The component is only read and stays with the caller.
    char *text = icalcomponent_as_ical_string_r(component);
    const QString result = ExchangeActiveSync::withoutControls(QString::fromUtf8(text));
    free(text);
    return result;
}

// How a meeting text writes its start: local time of a zone the text
// describes (TZID), UTC, or floating, the device's own time, as the
// calendar keeps all-day dates; a date-time or a date.
class TimeForm
{
public:
    TimeForm(icalproperty *start, icalcomponent *vtimezone)
    {
        // The start's value gives date or date-time and UTC or not. The zone comes from its TZID
        // parameter; without one, mZone stays null and the form is UTC or floating.
        const icaltimetype time = icalproperty_get_dtstart(start);
        mDate = time.is_date;
        mUtc = icaltime_is_utc(time);
        icalparameter *tzid = icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER);
        if (!tzid)
            return;
        mTzid = icalparameter_get_tzid(tzid);
        icalproperty *named = vtimezone ? icalcomponent_get_first_property(vtimezone, ICAL_TZID_PROPERTY) : nullptr;
        // A zone the text describes itself is preferred to libical's zone of the same name, so
        // that times are worked out by the sender's rules. The component is cloned because the
        // zone will free its own, while the original belongs to the parsed text.
        if (named && mTzid == icalproperty_get_tzid(named)) {
            mOwnZone = icaltimezone_new();
            icaltimezone_set_component(mOwnZone, icalcomponent_new_clone(vtimezone));
            mZone = mOwnZone;
        } else {
            mZone = icaltimezone_get_builtin_timezone(mTzid.constData());
        }
    }
    ~TimeForm()
    {
        // Only a zone built here is freed. A built-in one belongs to libical and is shared by the
        // whole process.
        if (mOwnZone)
            icaltimezone_free(mOwnZone, 1);
    }
    // A copy would hold the same mOwnZone, and both destructors would free it.
    TimeForm(const TimeForm &) = delete;
    TimeForm &operator=(const TimeForm &) = delete;

    bool isDate() const { return mDate; }

    // An instant in this form, as a date-time.
    icaltimetype time(qint64 seconds) const
    {
        // The instant 1709629200, 09:00 UTC on 5 March 2024, becomes 10:00 in a zone one hour
        // ahead.
        if (mZone) {
            icaltimetype local = icaltime_from_timet_with_zone(time_t(seconds), 0, mZone);
            // The TZID parameter names the zone; the value is its wall clock.
            local.zone = nullptr;
            return local;
        }
        if (mUtc)
            return icaltime_from_timet_with_zone(time_t(seconds), 0, icaltimezone_get_utc_timezone());
        // The floating form takes the device's wall clock and sets no zone, so the value is
        // written without a Z.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
        icaltimetype floating = icaltime_null_time();
        floating.year = local.date().year();
        floating.month = local.date().month();
        floating.day = local.date().day();
        floating.hour = local.time().hour();
        floating.minute = local.time().minute();
        floating.second = local.time().second();
        return floating;
    }

    // The day of an all-day occurrence that starts at the instant: midnight
    // in the device's zone, where the calendar keeps all-day dates floating,
    // or in the meeting's. A zone a whole day from the device's has the same
    // instant as the midnight of the day before; the device's names it.
    QDate day(qint64 seconds) const
    {
        // The device's midnight is tried first. For a device one hour ahead of UTC, 1709593200
        // (23:00 UTC on 4 March 2024) is midnight of 5 March, and that is the day.
        const QDateTime device = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
        if (device.time() == QTime(0, 0))
            return device.date();
        // On a device set to UTC the same instant reads 23:00, but a meeting zone one hour ahead
        // makes it midnight of 5 March. A floating form is left out of the test below, as it would
        // only repeat the device's clock.
        const icaltimetype inForm = time(seconds);
        if ((mZone || mUtc) && inForm.hour == 0 && inForm.minute == 0 && inForm.second == 0)
            return QDate(inForm.year, inForm.month, inForm.day);
        // The instant is midnight in neither zone, so the date on the device is used.
        return device.date();
    }

    // The instant the day begins in the meeting's zone, or in the device's
    // where the text has none.
    qint64 dayStart(const QDate &day) const
    {
        // The reverse of day() for a meeting with a zone: 5 March 2024 in a zone one hour ahead
        // gives 1709593200, an hour before midnight UTC.
        if (mZone) {
            icaltimetype midnight = icaltime_null_time();
            midnight.year = day.year();
            midnight.month = day.month();
            midnight.day = day.day();
            return icaltime_as_timet_with_zone(midnight, mZone);
        }
        return QDateTime(day, QTime(0, 0), mUtc ? Qt::UTC : Qt::LocalTime).toSecsSinceEpoch();
    }

    // A day at the time of day of like, a date for a date.
    static icaltimetype onDay(const QDate &date, const icaltimetype &like)
    {
        icaltimetype time = like;
        time.year = date.year();
        time.month = date.month();
        time.day = date.day();
        return time;
    }

    // A start or end property of this form's kind and zone holding time.
    icalproperty *property(icalproperty_kind kind, const icaltimetype &time) const
    {
        icalproperty *property = nullptr;
        // A kind other than DTSTART or DTEND is written as a RECURRENCE-ID. The returned property
        // has no parent yet, so the caller must add it to a component or free it.
        switch (kind) {
        case ICAL_DTSTART_PROPERTY:
            property = icalproperty_new_dtstart(time);
            break;
        case ICAL_DTEND_PROPERTY:
            property = icalproperty_new_dtend(time);
            break;
        default:
            property = icalproperty_new_recurrenceid(time);
            break;
        }
        // iCalendar allows TZID on date-times only; a plain date belongs to no zone.
        if (!mTzid.isEmpty() && !time.is_date)
            icalproperty_add_parameter(property, icalparameter_new_tzid(mTzid.constData()));
        return property;
    }

private:
    // The name as the text wrote it, kept apart from the zone because property() writes it back
    // unchanged. Empty for UTC and floating starts.
    QByteArray mTzid;
    // Points either to mOwnZone or to one of libical's built-in zones and is not freed through
    // this pointer.
    icaltimezone *mZone = nullptr;
    icaltimezone *mOwnZone = nullptr;
    bool mUtc = false;
    bool mDate = false;
};

// A date as start settles it. Otherwise the X property decides, because the requests built by
// iTIPRequestData carry their all-day flag there, beside the start.
bool isAllDay(icalcomponent *event, const TimeForm &form)
{
    if (form.isDate())
        return true;
    for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        // The first X property of this name gives the answer, and any value other than TRUE counts
        // as not all-day.
        if (QLatin1String(icalproperty_get_x_name(p)) == ExchangeActiveSync::CalendarMsAlldayParamName)
            return QLatin1String(icalproperty_get_x(p)) == QLatin1String("TRUE");
    }
    return false;
}

// The DTSTART, DTEND (when the series has an end) and RECURRENCE-ID of the
// occurrence of a meeting text's series that starts at instanceId, written
// as the series writes its start; a changed occurrence the calendar holds
// of the stored meeting has times of its own. Owned by the caller.
QList<icalproperty *> occurrenceProperties(icalcomponent *event, icalproperty *start, icalproperty *end,
                                           icalcomponent *vtimezone, const KCalendarCore::Calendar &calendar,
                                           const KCalendarCore::Event::Ptr &stored, qint64 instanceId)
{
    // The start's form decides how all three results are written. "named" is the start the series
    // itself gives the occurrence; it stays in the RECURRENCE-ID even when the occurrence has been
    // moved.
    const TimeForm form(start, vtimezone);
    const icaltimetype seriesStart = icalproperty_get_dtstart(start);
    const bool allDay = isAllDay(event, form);
    const QDate day = allDay ? form.day(instanceId) : QDate();
    const icaltimetype named = allDay ? form.onDay(day, seriesStart) : form.time(instanceId);

    // Until a change is found, the occurrence starts where the series puts it and lasts as long as
    // the series' first one: a series from 09:00 to 10:30 gives an occurrence at 09:00 an end of
    // 10:30.
    icaltimetype ownStart = named;
    icaltimetype ownEnd = end ? icaltime_add(named, icaltime_subtract(icalproperty_get_dtend(end), seriesStart))
                              : icaltime_null_time();
    // The calendar finds a changed occurrence by its original start. An all-day one is looked up
    // by midnight in the device's zone, a timed one by the instant itself.
    const QDateTime storedId = allDay ? QDateTime(day, QTime(0, 0), Qt::LocalTime)
                                      : QDateTime::fromSecsSinceEpoch(instanceId, Qt::UTC);
    const KCalendarCore::Event::Ptr changed = stored ? calendar.event(stored->uid(), storedId)
                                                     : KCalendarCore::Event::Ptr();
    // An all-day occurrence moved to 5 and 6 March ends on the 6th in the calendar and gets a
    // DTEND of the 7th. Start and end each take date or time of day from the series' own property.
    if (changed && allDay) {
        ownStart = form.onDay(changed->dtStart().date(), seriesStart);
        // The calendar's all-day end is the last day; the text's the day after.
        if (end)
            ownEnd = form.onDay(changed->dtEnd().date().addDays(1), icalproperty_get_dtend(end));
    } else if (changed) {
        ownStart = form.time(changed->dtStart().toSecsSinceEpoch());
        if (end)
            ownEnd = form.time(changed->dtEnd().toSecsSinceEpoch());
    }
    // The order is a contract with encodeMeetingResponse: start first, then the end if the series
    // has one, and the RECURRENCE-ID last. It takes the entries by position.
    QList<icalproperty *> properties{form.property(ICAL_DTSTART_PROPERTY, ownStart)};
    if (end)
        properties.append(form.property(ICAL_DTEND_PROPERTY, ownEnd));
    properties.append(form.property(ICAL_RECURRENCEID_PROPERTY, named));
    return properties;
}

// The changed occurrence among a sender's whose RECURRENCE-ID is the one
// named; null when the sender lists none such.
icalcomponent *changedOccurrence(const QList<icalcomponent *> &occurrences, icalproperty *named)
{
    const icaltimetype namedTime = icalproperty_get_recurrenceid(named);
    icalparameter *namedZone = icalproperty_get_first_parameter(named, ICAL_TZID_PARAMETER);
    const QByteArray namedTzid = namedZone ? icalparameter_get_tzid(namedZone) : "";
    for (icalcomponent *occurrence : occurrences) {
        // Each component passed in must have a RECURRENCE-ID, since the property is used
        // unchecked. encodeMeetingResponse collects only those that do.
        icalproperty *id = icalcomponent_get_first_property(occurrence, ICAL_RECURRENCEID_PROPERTY);
        icalparameter *zone = icalproperty_get_first_parameter(id, ICAL_TZID_PARAMETER);
        const icaltimetype time = icalproperty_get_recurrenceid(id);
        // Equal clock values are not enough: 09:00 UTC, 09:00 floating and 09:00 with a TZID are
        // different starts. Date or date-time, the UTC mark and the TZID text must therefore match
        // as well, and a missing TZID counts as empty text.
        if (icaltime_compare(time, namedTime) == 0 && time.is_date == namedTime.is_date
            && icaltime_is_utc(time) == icaltime_is_utc(namedTime)
            && (zone ? icalparameter_get_tzid(zone) : "") == namedTzid)
            return occurrence;
    }
    return nullptr;
}

} // namespace

// Builds the event first, then the calendar around it, and returns the text. Properties and
// components pass to the parent they are added to, so freeing the calendar at the end frees them
// all; only the zone is freed separately.
QString CalendarStorageImpl::iTIPRequestData(const EasMeetingRequestContainer &request, const QString &subject,
                                             const QString &body, bool cancellation)
{
    const QByteArray uid = ExchangeActiveSync::getCalendarUidFromGlobalObjId(request.globalObjId());
    icalcomponent *event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    if (icalproperty *organizer = organizerProperty(request.organizer()))
        icalcomponent_add_property(event, organizer);
    icalcomponent_add_property(event, icalproperty_new_description(utf8(body).constData()));
    icalcomponent_add_property(event, icalproperty_new_uid(uid.constData()));
    // The UID is written a second time under an X name. encodeMeetingResponse leaves this copy out
    // of its reply.
    icalproperty *easUid = icalproperty_new_x(uid.constData());
    icalproperty_set_x_name(easUid, ExchangeActiveSync::CalendarUidParamName.data());
    icalcomponent_add_property(event, easUid);
    // isAllDay reads this flag back when the request is answered, as the start alone need not show
    // that the meeting lasts all day.
    icalproperty *allDay = icalproperty_new_x(utf8(toICalString(request.allDayEvent() != 0)).constData());
    icalproperty_set_x_name(allDay, ExchangeActiveSync::CalendarMsAlldayParamName.data());
    icalcomponent_add_property(event, allDay);
    icalcomponent_add_property(event, icalproperty_new_summary(utf8(subject).constData()));

    icaltimezone *zone = nullptr;
    // This has to run before the start and end are made, because they are converted into the zone
    // it finds. Without a zone they stay as the request gave them.
    icalcomponent *vtimezone = requestTimeZone(request.timeZone(), &zone);
    icalproperty *start = icalproperty_new_dtstart(toIcalTime(request.startTime(), zone));
    icalproperty *end = icalproperty_new_dtend(toIcalTime(request.endTime(), zone));
    // In the zone the values are local clock times without a Z, so the TZID is what ties them to
    // an instant. A start of 09:00 UTC in a zone one hour ahead is written as 10:00 with that
    // zone's name.
    if (zone) {
        const char *tzid = icaltimezone_get_tzid(zone);
        icalproperty_add_parameter(start, icalparameter_new_tzid(tzid));
        icalproperty_add_parameter(end, icalparameter_new_tzid(tzid));
    }
    icalcomponent_add_property(event, start);
    icalcomponent_add_property(event, end);
    // Personal and private both become PRIVATE, confidential has a class of its own, and other
    // values are PUBLIC.
    icalproperty_class secrecy = ICAL_CLASS_PUBLIC;
    if (request.sensitivity() == EasCalendarItemCommon::SensitivityPersonal
            || request.sensitivity() == EasCalendarItemCommon::SensitivityPrivate)
        secrecy = ICAL_CLASS_PRIVATE;
    else if (request.sensitivity() == EasCalendarItemCommon::SensitivityConfidential)
        secrecy = ICAL_CLASS_CONFIDENTIAL;
    icalcomponent_add_property(event, icalproperty_new_class(secrecy));
    icalcomponent_add_property(event, icalproperty_new_priority(5));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(toIcalTime(request.dtStamp(), nullptr)));
    icalcomponent_add_property(event, icalproperty_new_transp(ICAL_TRANSP_OPAQUE));
    // A cancellation is marked twice, here and in the METHOD below. meetingCancelled accepts
    // either.
    icalcomponent_add_property(event, icalproperty_new_status(cancellation ? ICAL_STATUS_CANCELLED
                                                                        : ICAL_STATUS_CONFIRMED));
    icalcomponent_add_property(event, icalproperty_new_sequence(0));
    icalcomponent_add_property(event, icalproperty_new_location(utf8(request.location()).constData()));
    if (!request.recurrenceId().isEmpty())
        icalcomponent_add_property(event, icalproperty_new_recurrenceid(toIcalTime(request.recurrenceId(), nullptr)));

    icalcomponent *calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
    icalcomponent_add_property(calendar, icalproperty_new_method(cancellation ? ICAL_METHOD_CANCEL
                                                                             : ICAL_METHOD_REQUEST));
    icalcomponent_add_property(calendar, icalproperty_new_prodid(utf8(DeviceInformation::prodId()).constData()));
    icalcomponent_add_property(calendar, icalproperty_new_version(ExchangeActiveSync::CalendarICalVersion.data()));
    if (vtimezone)
        icalcomponent_add_component(calendar, vtimezone);
    icalcomponent_add_component(calendar, event);
    // The event already belongs to the calendar, but the pointer stays valid and rules can still
    // be added. Recurrences that give no rule are skipped.
    for (const EasRecurrenceContainer &recurrence : request.recurrences()) {
        if (icalproperty *rule = recurrenceRule(recurrence))
            icalcomponent_add_property(event, rule);
    }
    const QString text = serialise(calendar);
    // This frees the event and the VTIMEZONE too. The zone goes last because the start and end
    // values were converted into it and still refer to it; it holds its own clone of the
    // component.
    icalcomponent_free(calendar);
    if (zone)
        icaltimezone_free(zone, 1);
    qCInfo(eas) << "Generated request data:" << DebugTools::content(text);
    return text;
}

// Parses the request, picks the event to answer, copies what identifies it into a new event with
// the user as the only attendee, and wraps that in a REPLY. An instanceId of 0 answers the whole
// event, another value the occurrence that starts at that second. Failures are logged and give an
// empty string.
QString CalendarStorageImpl::encodeMeetingResponse(const QString &requestData, EasItemsCommon::UserResponseType response,
                                                   qint64 instanceId, const QString &folderServerId)
{
    qCDebug(eas) << "User response code: " << response << "occurrence:" << instanceId
                 << "Request data:" << DebugTools::content(requestData);
    const QSharedPointer<EmailAccountConfiguration> email = mAccount.emailConfiguration();
    if (!email) {
        qCWarning(eas) << "No email configuration";
        return QString();
    }
    if (email->emailAddress().isEmpty()) {
        qCWarning(eas) << "No email address";
        return QString();
    }
    if (requestData.isEmpty()) {
        qCWarning(eas) << "No request ICalendar data";
        return QString();
    }
    // The answer is checked before the request is parsed, so the returns up to here have no
    // libical object to free.
    icalparameter_partstat partStat;
    switch (response) {
    case EasItemsCommon::UserResponseAccepted:
        partStat = ICAL_PARTSTAT_ACCEPTED;
        break;
    case EasItemsCommon::UserResponseTentativelyAccepted:
        partStat = ICAL_PARTSTAT_TENTATIVE;
        break;
    case EasItemsCommon::UserResponseDeclined:
        partStat = ICAL_PARTSTAT_DECLINED;
        break;
    default:
        qCWarning(eas) << "Wrong user response:" << response;
        return QString();
    }
    icalcomponent *request = icalparser_parse_string(requestData.toUtf8().constData());
    if (!request) {
        qCWarning(eas) << "Failed parsing request data";
        return QString();
    }
    // The series is answered as a whole, and its occurrences by its start;
    // the sender may list changed occurrences beside it, in any order.
    icalcomponent *event = nullptr;
    icalcomponent *master = nullptr;
    QList<icalcomponent *> changedOccurrences;
    icalcomponent *vtimezone = nullptr;
    for (icalcomponent *c = icalcomponent_get_first_component(request, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(request, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(c);
        if (kind == ICAL_VEVENT_COMPONENT) {
            // "event" ends up as the last VEVENT and "master" as the first without a
            // RECURRENCE-ID. The master replaces the event further down; a request that holds only
            // single occurrences has none and is answered by its last one.
            event = c;
            if (icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY))
                changedOccurrences.append(c);
            else if (!master)
                master = c;
        }
        else if (kind == ICAL_VTIMEZONE_COMPONENT)
            vtimezone = c;
        else
            qCWarning(eas) << "Unknown component in request, type:" << icalcomponent_kind_to_string(kind);
    }
    icalproperty *method = nullptr;
    icalproperty *version = nullptr;
    for (icalproperty *p = icalcomponent_get_first_property(request, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(request, ICAL_ANY_PROPERTY)) {
        const icalproperty_kind kind = icalproperty_isa(p);
        if (kind == ICAL_METHOD_PROPERTY)
            method = p;
        else if (kind == ICAL_VERSION_PROPERTY)
            version = p;
        else if (kind != ICAL_PRODID_PROPERTY)
            qCWarning(eas) << "Unknown property in request, type:" << icalproperty_kind_to_string(kind);
    }
    // From here on a return has to free the parsed request, and the refusals below go through this
    // helper to do so. Values read from the request are copied into a QString before the call, so
    // they outlive it.
    auto refuse = [request](const char *message, const QString &value = QString()) {
        if (value.isNull())
            qCWarning(eas) << message;
        else
            qCWarning(eas) << message << value;
        icalcomponent_free(request);
        return QString();
    };
    if (!method)
        return refuse("No method property in request");
    // Only a REQUEST can be answered. A cancellation written by iTIPRequestData has METHOD CANCEL
    // and stops here, while getEventIcal adds REQUEST to its text for this check.
    if (icalproperty_get_method(method) != ICAL_METHOD_REQUEST)
        return refuse("Wrong method property in request:", QString::fromUtf8(icalproperty_get_value_as_string(method)));
    if (!version)
        return refuse("No version property in request");
    if (QString::fromUtf8(icalproperty_get_version(version)) != ExchangeActiveSync::CalendarICalVersion)
        return refuse("Wrong version in request:", QString::fromUtf8(icalproperty_get_version(version)));
    if (!event)
        return refuse("No event component in request");
    if (master)
        event = master;

    // Where a property occurs more than once, the last one counts. The search moves libical's
    // single cursor on the event, so it must not be called from inside another loop over the
    // event's properties.
    auto last = [event](icalproperty_kind kind) {
        icalproperty *found = nullptr;
        for (icalproperty *p = icalcomponent_get_first_property(event, kind); p;
             p = icalcomponent_get_next_property(event, kind))
            found = p;
        return found;
    };
    icalcomponent *reply = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    // A libical property belongs to one component, so the reply gets a clone and the request keeps
    // its own. Null is ignored, which lets optional properties be passed straight in.
    auto copy = [reply](icalproperty *property) {
        if (property)
            icalcomponent_add_property(reply, icalproperty_new_clone(property));
    };
    // The organizer answered, and which event and version of it. An
    // invitation's request carries the mail's subject ("Invitation: ..."):
    // the stored meeting has its title.
    icalproperty *uid = last(ICAL_UID_PROPERTY);
    // Besides finding the event, this loads its notebook into mCalendar, where
    // occurrenceProperties then looks for a changed occurrence. It may be null, and the reply then
    // relies on the request alone.
    const KCalendarCore::Event::Ptr stored = uid ? storedEvent(QString::fromUtf8(icalproperty_get_uid(uid)),
                                                               folderServerId)
                                                 : KCalendarCore::Event::Ptr();
    icalproperty *start = last(ICAL_DTSTART_PROPERTY);
    icalproperty *end = last(ICAL_DTEND_PROPERTY);
    icalproperty *rule = last(ICAL_RRULE_PROPERTY);
    icalproperty *recurrenceId = last(ICAL_RECURRENCEID_PROPERTY);
    // The properties of the one occurrence answered, which the reply carries
    // in place of the series' start, end and rule.
    QList<icalproperty *> occurrence;
    if (instanceId != 0 && start) {
        occurrence = occurrenceProperties(event, start, end, vtimezone, *mCalendar, stored, instanceId);
        // The reply concerns one occurrence: a rule would make it a series again, and the
        // RECURRENCE-ID comes from the list instead of the request.
        rule = nullptr;
        recurrenceId = nullptr;
        // The sender's own times of a changed occurrence it lists.
        if (icalcomponent *changed = changedOccurrence(changedOccurrences, occurrence.last())) {
            icalproperty *ownStart = icalcomponent_get_first_property(changed, ICAL_DTSTART_PROPERTY);
            icalproperty *ownEnd = icalcomponent_get_first_property(changed, ICAL_DTEND_PROPERTY);
            // The sender's times are taken only as a full set. If the series has an end and the
            // listed occurrence has none, the times worked out above stay, so that one start is
            // not paired with another's end.
            if (ownStart && (ownEnd || !end)) {
                // The replaced properties are in no component yet and have to be freed here. The
                // clones go back into the same places, which keeps start, end and RECURRENCE-ID in
                // order.
                icalproperty_free(occurrence.takeFirst());
                if (end)
                    icalproperty_free(occurrence.takeFirst());
                occurrence.prepend(icalproperty_new_clone(ownStart));
                if (end)
                    occurrence.insert(1, icalproperty_new_clone(ownEnd));
            }
        }
    }
    if (occurrence.isEmpty()) {
        copy(start);
        copy(end);
    } else {
        // Taking the start, and the end if there is one, leaves just the RECURRENCE-ID in the
        // list. It is added after the rule's place further down, and then the reply owns
        // everything the list held.
        icalcomponent_add_property(reply, occurrence.takeFirst());
        if (end)
            icalcomponent_add_property(reply, occurrence.takeFirst());
    }
    // The stamp is the time of this reply, in UTC, and not the one in the request.
    icalcomponent_add_property(reply, icalproperty_new_dtstamp(icaltime_current_time_with_zone(icaltimezone_get_utc_timezone())));
    // The request's organizer comes first. The stored meeting's is used only when the request
    // names none, and it may lack an address, in which case the reply has no organizer.
    if (icalproperty *organizer = last(ICAL_ORGANIZER_PROPERTY))
        copy(organizer);
    else if (icalproperty *meetings = stored ? organizerProperty(stored->organizer().fullName()) : nullptr)
        icalcomponent_add_property(reply, meetings);
    copy(uid);
    const QByteArray attendeeAddress = QStringLiteral("MAILTO:%1").arg(email->emailAddress()).toUtf8();
    // The request's own attendees are not copied: the reply speaks for this account's address
    // alone, and PARTSTAT carries the answer.
    icalproperty *attendee = icalproperty_new_attendee(attendeeAddress.constData());
    icalproperty_add_parameter(attendee, icalparameter_new_partstat(partStat));
    icalcomponent_add_property(reply, attendee);
    copy(last(ICAL_LOCATION_PROPERTY));
    if (stored && !stored->summary().isEmpty())
        icalcomponent_add_property(reply, icalproperty_new_summary(utf8(stored->summary()).constData()));
    else
        copy(last(ICAL_SUMMARY_PROPERTY));
    // The sequence number tells the organizer which version of the meeting was answered. A request
    // without one is answered as version 0.
    if (icalproperty *sequence = last(ICAL_SEQUENCE_PROPERTY))
        copy(sequence);
    else
        icalcomponent_add_property(reply, icalproperty_new_sequence(0));
    // This is the state of the meeting and not the user's answer, so it is CONFIRMED for a
    // declined meeting too.
    icalcomponent_add_property(reply, icalproperty_new_status(ICAL_STATUS_CONFIRMED));
    copy(last(ICAL_TRANSP_PROPERTY));
    copy(rule);
    copy(recurrenceId);
    for (icalproperty *named : qAsConst(occurrence))
        icalcomponent_add_property(reply, named);
    // The loop uses the event's cursor while copy() adds to the reply, so the walk is not
    // disturbed.
    for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        if (QLatin1String(icalproperty_get_x_name(p)) != ExchangeActiveSync::CalendarUidParamName)
            copy(p);
    }
    icalcomponent *calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
    icalcomponent_add_property(calendar, icalproperty_new_method(ICAL_METHOD_REPLY));
    icalcomponent_add_property(calendar, icalproperty_new_prodid(utf8(DeviceInformation::prodId()).constData()));
    icalcomponent_add_property(calendar, icalproperty_new_version(ExchangeActiveSync::CalendarICalVersion.data()));
    // The original belongs to the request, which is freed on its own below. Adding it here without
    // a clone would give it two owners.
    if (vtimezone)
        icalcomponent_add_component(calendar, icalcomponent_new_clone(vtimezone));
    icalcomponent_add_component(calendar, reply);
    const QString text = serialise(calendar);
    icalcomponent_free(request);
    icalcomponent_free(calendar);
    qCDebug(eas) << "Generated response:" << DebugTools::content(text);
    return text;
}

// Gives the formatted start by which an occurrence is named. A timed one keeps its instant. An
// all-day one is moved to the midnight of its day in the meeting's zone, which may differ from the
// device's midnight in instanceId. Without a readable text, a series or a start, instanceId is
// formatted as it is.
QString CalendarStorageImpl::occurrenceName(const QString &meetingText, long long instanceId) const
{
    icalcomponent *text = meetingText.isEmpty() ? nullptr : icalparser_parse_string(meetingText.toUtf8().constData());
    icalcomponent *series = nullptr;
    icalcomponent *vtimezone = nullptr;
    for (icalcomponent *c = text ? icalcomponent_get_first_component(text, ICAL_ANY_COMPONENT) : nullptr; c;
         c = icalcomponent_get_next_component(text, ICAL_ANY_COMPONENT)) {
        // The series is the first VEVENT without a RECURRENCE-ID; changed occurrences are passed
        // over because their start is not the series' start.
        if (icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT)
            vtimezone = c;
        else if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT && !series
                 && !icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY))
            series = c;
    }
    icalproperty *start = series ? icalcomponent_get_first_property(series, ICAL_DTSTART_PROPERTY) : nullptr;
    qint64 named = instanceId;
    if (start) {
        const TimeForm form(start, vtimezone);
        if (isAllDay(series, form)) {
            // For a device one hour ahead of UTC, 1709593200 is 5 March 2024. If the zone kept
            // beside the date is UTC, the result is that day's midnight there, 1709596800, one
            // hour later.
            const QDate day = form.day(instanceId);
            // The calendar keeps a server event's days as dates, and the
            // zone they begin in beside them; the device's own went up in
            // the device's zone.
            QTimeZone zone;
            for (icalproperty *p = icalcomponent_get_first_property(series, ICAL_X_PROPERTY); p;
                 p = icalcomponent_get_next_property(series, ICAL_X_PROPERTY)) {
                if (QLatin1String(icalproperty_get_x_name(p)) == ExchangeActiveSync::CalendarAllDayZonePropertyName)
                    zone = QTimeZone(QByteArray(icalproperty_get_x(p)));
            }
            // The zone beside the event is used only for plain dates, which say nothing of a zone
            // themselves. A start with a time, or a missing or unknown zone name, falls back to
            // the form's own start of day.
            named = form.isDate() && zone.isValid() ? QDateTime(day, QTime(0, 0), zone).toSecsSinceEpoch()
                                                    : form.dayStart(day);
        }
    }
    // start and series point into the parsed text, so it is freed only after their last use.
    if (text)
        icalcomponent_free(text);
    return formatTime(named);
}

// True when the text itself cancels the meeting, by METHOD CANCEL or the STATUS of its series, or
// when the calendar's copy is cancelled. Text that is empty or cannot be parsed gives false
// without a look at the calendar.
bool CalendarStorageImpl::meetingCancelled(const QString &meetingText, const QString &folderServerId)
{
    icalcomponent *text = meetingText.isEmpty() ? nullptr : icalparser_parse_string(meetingText.toUtf8().constData());
    if (!text)
        return false;
    icalproperty *method = icalcomponent_get_first_property(text, ICAL_METHOD_PROPERTY);
    bool cancelled = method && icalproperty_get_method(method) == ICAL_METHOD_CANCEL;
    QString uid;
    for (icalcomponent *c = icalcomponent_get_first_component(text, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(text, ICAL_VEVENT_COMPONENT)) {
        // The STATUS of a single occurrence is not taken as the state of the whole meeting. The
        // loop ends at the first event that is not such an occurrence.
        if (icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY))
            continue;
        icalproperty *status = icalcomponent_get_first_property(c, ICAL_STATUS_PROPERTY);
        cancelled = cancelled || (status && icalproperty_get_status(status) == ICAL_STATUS_CANCELLED);
        if (icalproperty *named = icalcomponent_get_first_property(c, ICAL_UID_PROPERTY))
            uid = QString::fromUtf8(icalproperty_get_uid(named));
        break;
    }
    icalcomponent_free(text);
    // A cancelled text settles the answer without loading any notebook, and without a UID there is
    // nothing to look up. The uid is a copy, so the text could be freed before this.
    if (cancelled || uid.isEmpty())
        return cancelled;
    const KCalendarCore::Event::Ptr stored = storedEvent(uid, folderServerId);
    return stored && stored->status() == KCalendarCore::Incidence::StatusCanceled;
}

// Finds an event by the server's UID, which is kept as a property beside the calendar's own. It
// loads the account's calendar folders one after another and returns the first match; an empty
// folderServerId searches them all. Folders that fail to load are skipped, and no match gives
// null. The loaded events stay in mCalendar.
KCalendarCore::Event::Ptr CalendarStorageImpl::storedEvent(const QString &remoteUid, const QString &folderServerId)
{
    if (!mStorage || remoteUid.isEmpty())
        return KCalendarCore::Event::Ptr();
    for (const EasFolderItem &folder : EasDatabase::instance()->calendarFolderItems(mAccount.id())) {
        if (!folderServerId.isEmpty() && folder.serverId() != folderServerId)
            continue;
        if (!mStorage->loadNotebookIncidences(folder.localId()))
            continue;
        for (const KCalendarCore::Event::Ptr &event : mCalendar->events()) {
            // mCalendar can also hold events of other notebooks, so the notebook is compared as
            // well. Changed occurrences are left out, because callers want the series itself.
            if (!event->hasRecurrenceId() && mCalendar->notebook(event) == folder.localId()
                && CalendarEventProperties::text(event, ExchangeActiveSync::CalendarRemoteUidPropertyName) == remoteUid)
                return event;
        }
    }
    return KCalendarCore::Event::Ptr();
}

// Writes one stored event, found by the calendar's own UID, as a request text that
// encodeMeetingResponse accepts. Returns an empty string when there is no storage or no such
// event.
QString CalendarStorageImpl::getEventIcal(const QString &uid, const QString &folderServerId) const
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return QString();
    }
    // A folder the database does not know gives an empty notebook UID, and the event is then
    // loaded and looked up by its UID alone.
    const QString notebookUid = EasDatabase::instance()->serverToLocalFolderIds(mAccount.id()).value(folderServerId);
    if (notebookUid.isEmpty())
        mStorage->load(uid);
    else
        mStorage->loadNotebookIncidences(notebookUid, {uid});
    const KCalendarCore::Event::Ptr event =
            notebookUid.isEmpty() ? mCalendar->event(uid)
                                  : mCalendar->incidence(uid, QDateTime(), notebookUid).dynamicCast<KCalendarCore::Event>();
    if (!event) {
        qCWarning(eas) << "Event" << uid << "not found in Calendar storage";
        return QString();
    }
    // The UID is changed on a clone, since mCalendar still holds the original under its local UID.
    // The server's UID goes into the text because storedEvent searches by it when the reply is
    // built.
    const KCalendarCore::Event::Ptr clone(event->clone());
    const QString remoteUid = CalendarEventProperties::text(clone, ExchangeActiveSync::CalendarRemoteUidPropertyName);
    if (!remoteUid.isEmpty())
        clone->setUid(remoteUid);
    KCalendarCore::ICalFormat format;
    const QString ical = format.toICalString(clone);
    // A meeting reply is built from this text, and a reply answers a REQUEST.
    icalcomponent *calendar = icalparser_parse_string(ical.toUtf8().constData());
    // If libical cannot read the text back, it is returned without a METHOD, still with control
    // characters removed.
    if (!calendar)
        return ExchangeActiveSync::withoutControls(ical);
    icalcomponent_add_property(calendar, icalproperty_new_method(ICAL_METHOD_REQUEST));
    const QString text = serialise(calendar);
    icalcomponent_free(calendar);
    return text;
}

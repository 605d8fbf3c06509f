// Local events to protocol items, for upload.
#include "calendarstorageimpl.h"

#include "calendareventproperties.h"
#include "debugprinters.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "eastimezone.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"

using namespace CalendarEventProperties;
using KCalendarCore::Event;
using KCalendarCore::Incidence;

namespace {

// Two roles have a counterpart in the protocol item. Others, such as the chair or a
// non-participant, are logged and go up with the type unset; the attendee itself is still sent.
EasAttendeeContainer::AttendeeType convertAttendeeRole(const KCalendarCore::Attendee &attendee)
{
    switch (attendee.role()) {
    case KCalendarCore::Attendee::ReqParticipant:
        return EasAttendeeContainer::RequiredAttendeeType;
    case KCalendarCore::Attendee::OptParticipant:
        return EasAttendeeContainer::OptionalAttendeeType;
    default:
        qCWarning(eas) << "Unexpected role:" << attendee.role();
        return EasAttendeeContainer::AttendeeTypeUnSet;
    }
}

// A status with no counterpart here, such as Delegated, is logged and becomes the unknown
// response, so the attendee stays in the list.
EasAttendeeContainer::AttendeeStatus convertAttendeeStatus(const KCalendarCore::Attendee &attendee)
{
    switch (attendee.status()) {
    case KCalendarCore::Attendee::NeedsAction:
        return EasAttendeeContainer::NotRespondedAttendeeStatus;
    case KCalendarCore::Attendee::Accepted:
        return EasAttendeeContainer::AcceptAttendeeStatus;
    case KCalendarCore::Attendee::Declined:
        return EasAttendeeContainer::DeclineAttendeeStatus;
    case KCalendarCore::Attendee::Tentative:
        return EasAttendeeContainer::TentativeAttendeeStatus;
    default:
        qCWarning(eas) << "Unexpected status:" << attendee.status();
        return EasAttendeeContainer::UnknownResponseAttendeeStatus;
    }
}

// The organizer is left out, since convert() sends that person through the item's own organizer
// fields and would otherwise list them twice. An incidence without attendees gives an empty list.
QList<EasAttendeeContainer> convertAttendees(const Incidence::Ptr &incidence)
{
    QList<EasAttendeeContainer> attendees;
    const QString organizer = incidence->organizer().email();
    for (const KCalendarCore::Attendee &attendee : incidence->attendees()) {
        if (attendee.email() == organizer)
            continue;
        EasAttendeeContainer converted;
        converted.setName(attendee.name());
        converted.setEmail(attendee.email());
        converted.setAttendeeType(convertAttendeeRole(attendee));
        converted.setAttendeeStatus(convertAttendeeStatus(attendee));
        attendees.append(converted);
    }
    return attendees;
}

// Minutes before the start of the first enabled alarm that rings before the
// start or within its first minute; -1 for none.
int reminderOf(const Incidence::Ptr &incidence)
{
    for (const KCalendarCore::Alarm::Ptr &alarm : incidence->alarms()) {
        if (!alarm->enabled())
            continue;
        // Offsets are seconds from the start, negative before it.
        const int offset = alarm->startOffset().asSeconds();
        // The integer division drops part minutes: -900 gives 15, -90 gives 1, and 30 gives 0. An
        // offset of 60 must not pass, as it would yield -1, the value that means no reminder.
        if (offset <= 59)
            return -offset / 60;
    }
    return -1;
}

// An invalid modification time gives an empty string. convert() then leaves the item's stamp
// unset, while applyException() hands the empty string on.
QString dtStampOf(const Incidence::Ptr &incidence)
{
    return incidence->lastModified().isValid() ? ExchangeActiveSync::dateTimeToString(incidence->lastModified())
                                               : QString();
}

} // namespace

// The stored protocol number is kept while it still fits the event's status, because the status is
// coarser: 2 and 3 both go with Confirmed, so a stored 3 would otherwise go up as plain busy. Once
// the two disagree, the status wins. For example, a stored 3 on an event now Tentative is cleared
// and BusyStatusTentative is returned.
EasCalendarItemCommon::BusyStatus CalendarStorageImpl::convertBusyStatus(const Event::Ptr &event)
{
    const int stored = number(event, ExchangeActiveSync::CalendarBusyStatusParamName);
    const Incidence::Status status = event->status();
    // Numbers outside -1 to 3 pass through whatever the status is. -1 matches none of these cases,
    // so it leads to the switch on the status below.
    const bool agrees = (stored == 0 && status == Incidence::StatusNone)
            || (stored == 1 && status == Incidence::StatusTentative)
            || ((stored == 2 || stored == 3) && status == Incidence::StatusConfirmed)
            || (stored > 3 || stored < -1);
    if (agrees)
        return static_cast<EasCalendarItemCommon::BusyStatus>(stored);
    set(event, ExchangeActiveSync::CalendarBusyStatusParamName, QString());
    // By now the stored number has been overwritten on the event itself, so a conversion can
    // change the event it reads, and a later call starts from the cleared value.
    switch (status) {
    case Incidence::StatusNone:
        return EasCalendarItemCommon::BusyStatusFree;
    case Incidence::StatusTentative:
        return EasCalendarItemCommon::BusyStatusTentative;
    case Incidence::StatusConfirmed:
        return EasCalendarItemCommon::BusyStatusBusy;
    default:
        return EasCalendarItemCommon::BusyStatusUnset;
    }
}

// Works as convertBusyStatus() does, with the secrecy as the coarser side: 0 and 1 both go with
// public. A stored 1 on a public event is sent as 1, while a stored 2 on an event since made
// public is cleared and goes up as SensitivityNormal.
EasCalendarItemCommon::Sensitivity CalendarStorageImpl::convertSensitivity(const Event::Ptr &event)
{
    const int stored = number(event, ExchangeActiveSync::CalendarSensitivityParamName);
    const Incidence::Secrecy secrecy = event->secrecy();
    const bool agrees = ((stored == 0 || stored == 1) && secrecy == Incidence::SecrecyPublic)
            || (stored == 2 && secrecy == Incidence::SecrecyPrivate)
            || (stored == 3 && secrecy == Incidence::SecrecyConfidential)
            || (stored > 3 || stored < -1);
    if (agrees)
        return static_cast<EasCalendarItemCommon::Sensitivity>(stored);
    set(event, ExchangeActiveSync::CalendarSensitivityParamName, QString());
    switch (secrecy) {
    case Incidence::SecrecyPublic:
        return EasCalendarItemCommon::SensitivityNormal;
    case Incidence::SecrecyPrivate:
        return EasCalendarItemCommon::SensitivityPrivate;
    case Incidence::SecrecyConfidential:
        return EasCalendarItemCommon::SensitivityConfidential;
    default:
        return EasCalendarItemCommon::SensitivityUnset;
    }
}

// Fills the body in place, for the item and for an exception alike. An empty description clears
// it, so no type or size is left behind without data.
void CalendarStorageImpl::applyBody(const Event::Ptr &event, EasBodyContainer &body)
{
    const QString description = event->description();
    if (description.isEmpty()) {
        body.clear();
        return;
    }
    body.setType(event->descriptionIsRich() ? EasBodyContainer::HtmlBody : EasBodyContainer::PlainTextBody);
    body.setData(description);
    body.setEstimatedDataSize(description.size());
    body.setTruncated(false);
}

// Fills the item from the event and, for a series, adds its recurrence and exceptions. On false
// the item must not be used: it may be untouched (no storage), cleared (no UID) or filled without
// its recurrence. The event can change too, through convertBusyStatus() and convertSensitivity().
bool CalendarStorageImpl::convert(const Event::Ptr &event, EasCalendarItem &item, bool withExceptions) const
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    item.clear();
    if (event->uid().isEmpty()) {
        qCCritical(eas) << "No UID";
        return false;
    }
    item.setLocalId(event->uid());
    // A missing server ID is logged but is no failure: the item is still converted, with an empty
    // server ID.
    const QString serverId = EasDatabase::instance()->localToServerCalendarId(mAccount.id(), event->uid());
    if (serverId.isEmpty())
        qCInfo(eas) << "No server ID:" << event->uid();
    item.setServerId(serverId);

    // An empty location or summary is not set, so the field stays as clear() left it.
    if (!event->location().isEmpty())
        item.setLocation(event->location());
    item.setAllDayEvent(event->allDay() ? EasCalendarItemCommon::IsAllDayEvent : EasCalendarItemCommon::NotAllDayEvent);
    if (!event->summary().isEmpty())
        item.setSubject(event->summary());
    item.setBusyStatus(convertBusyStatus(event));
    // Three states: a text that is neither the true nor the false value leaves the field as
    // clear() left it.
    const QString disallow = text(event, ExchangeActiveSync::CalendarDisallowCounterParamName);
    if (disallow == ExchangeActiveSync::CalendarBoolValueTrue)
        item.setDisallowNewTimeProposal(EasItemsCommon::TTrue);
    else if (disallow == ExchangeActiveSync::CalendarBoolValueFalse)
        item.setDisallowNewTimeProposal(EasItemsCommon::TFalse);
    item.setLocalStorageAccountId(mAccount.id());
    item.setOrganizerName(event->organizer().name());
    item.setOrganizerEmail(event->organizer().email());
    item.setAttendees(convertAttendees(event));
    item.setCategories(event->categories());
    // A UID kept from the protocol side takes precedence over the local one, which is the
    // fallback; the local ID set above is the event's own UID in either case.
    const QString easUid = text(event, ExchangeActiveSync::CalendarUidParamName);
    item.setUid(easUid.isEmpty() ? event->uid() : easUid);
    item.setSensitivity(convertSensitivity(event));
    // The flag separates a missing or non-numeric text, sent as undefined, from a real 0, sent as
    // false. toInt() alone returns 0 for both.
    bool requestedIsNumber = false;
    const int responseRequested = text(event, ExchangeActiveSync::CalendarResponseRequestedParamName).toInt(&requestedIsNumber);
    item.setResponseRequested(!requestedIsNumber ? EasItemsCommon::TUndefined
                                                 : (responseRequested != 0 ? EasItemsCommon::TTrue : EasItemsCommon::TFalse));
    // The stored number is cast without a range check, so a value unknown to the enum goes up
    // unchanged.
    item.setMeetingStatus(static_cast<EasCalendarItemCommon::MeetingStatus>(
            number(event, ExchangeActiveSync::CalendarMeetingStatusParamName)));
    item.setResponseType(static_cast<EasCalendarItemCommon::ResponseType>(
            number(event, ExchangeActiveSync::CalendarResponseTypeParamName)));
    item.setAppointmentReplyTime(text(event, ExchangeActiveSync::CalendarAppointmentReplyTimeParamName));
    item.setOnlineMeetingConfLink(text(event, ExchangeActiveSync::CalendarMeetingConfLinkParamName));
    item.setOnlineMeetingExternalLink(text(event, ExchangeActiveSync::CalendarMeetingExtLinkParamName));
    item.setReminder(reminderOf(event));
    applyBody(event, item.body());
    const QString dtStamp = dtStampOf(event);
    if (!dtStamp.isEmpty())
        item.setDtStamp(dtStamp);
    const QString start = ExchangeActiveSync::dateTimeToString(event->dtStart());
    if (!start.isEmpty())
        item.setStartTime(start);
    // KCalendarCore counts the last day of an all-day event as part of it, while the item's end is
    // the midnight after it. An all-day event on 5 May alone has 5 May as its end here and is sent
    // with 6 May.
    if (event->dtEnd().isValid())
        item.setEndTime(ExchangeActiveSync::dateTimeToString(event->allDay() ? event->dtEnd().addDays(1)
                                                                            : event->dtEnd()));
    // Set before the exceptions are built, because applyException() passes this item to itemZone()
    // to find the zone for all-day instances.
    item.setTimezone(EasTimeZone::encode(*event));
    if (!event->recurs())
        return true;
    if (!applyRecurrence(event, item)) {
        qCCritical(eas) << "Failed encoding recurrence";
        return false;
    }
    // The excluded times cover both removed and changed occurrences; the loop below tells them
    // apart. For an all-day series the excluded dates join the list as local midnights, so that
    // one loop handles both kinds.
    QList<QDateTime> occurrences = event->recurrence()->exDateTimes();
    if (event->allDay()) {
        for (const QDate &date : event->recurrence()->exDates())
            occurrences.append(QDateTime(date, QTime(0, 0), Qt::LocalTime));
    }
    for (const QDateTime &occurrence : qAsConst(occurrences)) {
        // The load must come before the lookup. An instance that is not found in mCalendar is
        // taken as a removed occurrence, so a changed one that was not loaded would go up as a
        // deletion.
        mStorage->load(event->uid(), occurrence);
        const Event::Ptr instance = mCalendar->event(event->uid(), occurrence);
        if (!instance) {
            // A removed occurrence needs no more than the flag and its original time.
            EasExceptionContainer exception;
            exception.setDeleted(1);
            exception.setExceptionStartTime(ExchangeActiveSync::dateTimeToString(occurrence));
            item.appendException(exception);
        } else if (withExceptions && !applyException(instance, false, item)) {
            // A changed occurrence that cannot be converted is logged and left out, and the series
            // still counts as converted. With withExceptions false, changed occurrences are passed
            // over without being sent as deleted.
            qCCritical(eas) << "failed to apply exception" << occurrence.toString(Qt::TextDate);
        }
    }
    return true;
}

// Appends one exception for the given instance. A deleted one carries just the flag and the
// original time; a changed one carries its own full set of values. On false nothing has been
// appended to the item.
bool CalendarStorageImpl::applyException(const Event::Ptr &instance, bool deleted, EasCalendarItem &item) const
{
    EasExceptionContainer exception;
    exception.setDeleted(deleted ? 1 : 0);
    if (!instance->recurrenceId().isValid()) {
        qCCritical(eas) << "No recurrence ID:" << instance->uid();
        return false;
    }
    // This is the time the occurrence had in the series, and it identifies the exception even
    // after a move. An occurrence moved from 10:00 to 14:00 keeps 10:00 here and gets 14:00 as its
    // start time below.
    const QString occurrence = ExchangeActiveSync::dateTimeToString(instance->recurrenceId());
    if (occurrence.isEmpty()) {
        qCCritical(eas) << "No recurrence string:" << instance->uid();
        return false;
    }
    // One exception per occurrence: the first applied stays, and a second for the same time counts
    // as success without changing it. Both sides are compared as strings, so they must come from
    // the same formatting.
    for (const EasExceptionContainer &existing : item.exceptions()) {
        if (existing.exceptionStartTime() == occurrence) {
            qCInfo(eas) << "exception" << occurrence << "already applied to the calendar item";
            return true;
        }
    }
    exception.setExceptionStartTime(occurrence);
    if (!deleted) {
        // Unlike in convert(), empty texts are set here as well, so an instance whose summary or
        // location is empty passes that empty value on.
        exception.setSubject(instance->summary());
        if (instance->allDay()) {
            // Its days are the series' zone's, as the server reads them: a
            // timed series may lie in another zone than the phone.
            const QTimeZone zone = itemZone(item, false);
            exception.setStartTime(ExchangeActiveSync::dateTimeToString(
                    QDateTime(instance->dtStart().date(), QTime(0, 0), zone)));
            // The end is the midnight after the last day, as in convert(): an instance on 5 May
            // alone runs from 5 May 00:00 to 6 May 00:00 in that zone.
            exception.setEndTime(ExchangeActiveSync::dateTimeToString(
                    QDateTime(instance->dtEnd().date().addDays(1), QTime(0, 0), zone)));
        } else {
            exception.setStartTime(ExchangeActiveSync::dateTimeToString(instance->dtStart()));
            exception.setEndTime(ExchangeActiveSync::dateTimeToString(instance->dtEnd()));
        }
        exception.setLocation(instance->location());
        exception.setCategories(instance->categories());
        exception.setSensitivity(convertSensitivity(instance));
        exception.setBusyStatus(convertBusyStatus(instance));
        exception.setAllDayEvent(instance->allDay() ? EasCalendarItemCommon::IsAllDayEvent
                                                    : EasCalendarItemCommon::NotAllDayEvent);
        exception.setReminder(reminderOf(instance));
        exception.setDtStamp(dtStampOf(instance));
        // There is no fallback to the local UID here, so the value is whatever text the instance
        // holds, possibly empty.
        exception.setUid(text(instance, ExchangeActiveSync::CalendarUidParamName));
        exception.setMeetingStatus(static_cast<EasCalendarItemCommon::MeetingStatus>(
                number(instance, ExchangeActiveSync::CalendarMeetingStatusParamName)));
        exception.setResponseType(static_cast<EasCalendarItemCommon::ResponseType>(
                number(instance, ExchangeActiveSync::CalendarResponseTypeParamName)));
        exception.setAppointmentReplyTime(text(instance, ExchangeActiveSync::CalendarAppointmentReplyTimeParamName));
        exception.setOnlineMeetingConfLink(text(instance, ExchangeActiveSync::CalendarMeetingConfLinkParamName));
        exception.setOnlineMeetingExternalLink(text(instance, ExchangeActiveSync::CalendarMeetingExtLinkParamName));
        applyBody(instance, exception.body());
        exception.setAttendees(convertAttendees(instance));
    }
    item.appendException(exception);
    return true;
}

// Packs the days into a bit mask and finds the position they share. The second Monday and second
// Tuesday give mask 2 | 4 = 6 and position 2; the first Monday with the second Tuesday fails. Days
// without a position give 0, and an empty list gives mask 0. The position pointer may be null.
bool CalendarStorageImpl::convertDaysOfWeek(const QList<KCalendarCore::RecurrenceRule::WDayPos> &days, int &mask,
                                            int *position)
{
    int bits = 0;
    int fixed = 0;
    for (const KCalendarCore::RecurrenceRule::WDayPos &day : days) {
        // Monday is 1 and Sunday 7 in the library; the remainder moves Sunday to 0, so that its
        // bit is 1 and Saturday's is 64.
        const int weekday = day.day() % 7; // 0 Sunday .. 6 Saturday
        if (fixed == 0 && day.pos() != 0) {
            fixed = day.pos();
        } else if (fixed != 0 && day.pos() != fixed) {
            qCWarning(eas) << "failed to convert daysOfWeek" << weekday << day.pos() << mask
                           << (position ? *position : 0);
            return false;
        }
        bits |= 1 << weekday;
    }
    // The results are written after the loop, so a failed call leaves the caller's mask and
    // position as they were.
    mask = bits;
    if (position)
        *position = fixed;
    return true;
}

// The mask for a single day, with the same bits as convertDaysOfWeek(): a Wednesday gives 1 << 3 =
// 8, a Sunday 1.
void CalendarStorageImpl::convertDateToDayOfWeek(const QDate &date, int &mask)
{
    mask = 1 << (date.dayOfWeek() % 7);
}

// Builds the recurrence apart and puts it into the item as the last step, so a refused rule leaves
// the item without one. Excluded dates are not among the parts refused here, since convert() sends
// them as exceptions.
bool CalendarStorageImpl::applyRecurrence(const Event::Ptr &event, EasCalendarItem &item)
{
    const KCalendarCore::Recurrence *series = event->recurrence();
    const KCalendarCore::RecurrenceRule *rule = series->defaultRRuleConst();
    if (!rule) {
        qCCritical(eas) << "No recurrence rule";
        return false;
    }
    // Only what the protocol says exactly goes up: any other rule would come
    // back from the server as other occurrences.
    if (series->rRules().size() > 1 || !series->exRules().isEmpty() || !series->rDates().isEmpty()
        || !series->rDateTimes().isEmpty() || !rule->bySetPos().isEmpty() || !rule->byYearDays().isEmpty()
        || !rule->byWeekNumbers().isEmpty() || !rule->byHours().isEmpty() || !rule->byMinutes().isEmpty()
        || !rule->bySeconds().isEmpty()) {
        qCWarning(eas) << "The recurrence of event" << event->uid() << "has parts the server cannot carry";
        return false;
    }
    EasRecurrenceContainer recurrence;
    // A positive duration is a count of occurrences, 0 means the rule ends at a date, and -1 that
    // it has no end.
    recurrence.setOccurrences(rule->duration() > 0 ? rule->duration() : 0);
    // For a counted rule endDt() works out the last occurrence, so a valid date does not prove an
    // end date was set. The test on the duration keeps a count and an end date from being sent
    // together.
    if (rule->endDt().isValid() && rule->duration() == 0)
        recurrence.setUntil(ExchangeActiveSync::dateTimeToString(rule->endDt()));
    if (rule->frequency() > 0)
        recurrence.setInterval(rule->frequency());
    // The start supplies what a rule leaves unsaid: the day of the week, the day of the month or
    // the month.
    const QDate start = event->dtStart().date();
    const QList<int> months = rule->byMonths();
    const QList<int> monthDays = rule->byMonthDays();
    const bool byDays = !rule->byDays().isEmpty();
    int mask = 0;
    int position = 0;
    // Logs the reason and returns false, so that a refusal is a single return statement.
    const auto cannot = [&](const char *why) {
        qCWarning(eas) << "The recurrence of event" << event->uid() << "cannot be carried to the server:" << why;
        return false;
    };
    // Days of the week at no position: every such day of the period.
    const auto everyDay = [&]() {
        if (!convertDaysOfWeek(rule->byDays(), mask, &position) || position != 0)
            return cannot("a day of the week at a position in a daily or weekly rule");
        // A weekly rule that names no days repeats on the weekday of its start: begun on a
        // Wednesday, it gets mask 8.
        if (mask == 0)
            convertDateToDayOfWeek(start, mask);
        return true;
    };
    // Days of the week at one position, the first to fourth or the last: a
    // server's rule of several days comes back as it went.
    const auto nthDay = [&]() {
        // Days without a position leave it at 0 and are refused below. The last Friday comes in as
        // -1 and leaves with mask 32 and position 5.
        if (!convertDaysOfWeek(rule->byDays(), mask, &position))
            return cannot("days of the week at several positions in a monthly or yearly rule");
        // The protocol's fifth week is the last one: a fifth one would move.
        if (position == -1)
            position = 5;
        else if (position < 1 || position > 4)
            return cannot("a week of the month other than the first to fourth or the last");
        return true;
    };
    const auto oneMonthDay = [&](int &day) {
        if (monthDays.size() > 1)
            return cannot("several days of the month");
        // Without a named day the start's day is used. Negative days, which count from the end of
        // the month, fall to the range check: -1 is refused, 15 is kept.
        day = monthDays.isEmpty() ? start.day() : monthDays.first();
        if (day < 1 || day > 31)
            return cannot("a day of the month counted from its end");
        return true;
    };
    switch (rule->recurrenceType()) {
    case KCalendarCore::RecurrenceRule::rDaily:
    case KCalendarCore::RecurrenceRule::rWeekly: {
        const bool weekly = rule->recurrenceType() == KCalendarCore::RecurrenceRule::rWeekly;
        if (!months.isEmpty() || !monthDays.isEmpty())
            return cannot("months or days of the month in a daily or weekly rule");
        // A plain daily rule must not go through everyDay(), which would fill the empty mask with
        // the start's weekday. It is sent with mask 0.
        if (!weekly && !byDays)
            mask = 0;
        else if (!everyDay())
            return false;
        recurrence.setType(weekly ? EasRecurrenceContainer::RecursWeekly : EasRecurrenceContainer::RecursDaily);
        recurrence.setDayOfWeek(mask);
        break;
    }
    case KCalendarCore::RecurrenceRule::rMonthly:
        // Days of the week and of the month together mean days that satisfy both, such as a Friday
        // the 13th, and neither type below can hold that.
        if (!months.isEmpty() || (byDays && !monthDays.isEmpty()))
            return cannot("months, or days of the week and of the month together, in a monthly rule");
        if (byDays) {
            if (!nthDay())
                return false;
            recurrence.setType(EasRecurrenceContainer::RecursMonthlyOnNthDay);
            recurrence.setDayOfWeek(mask);
            recurrence.setWeekOfMonth(position);
        } else {
            int day = 0;
            if (!oneMonthDay(day))
                return false;
            recurrence.setType(EasRecurrenceContainer::RecursMonthly);
            recurrence.setDayOfMonth(day);
        }
        break;
    case KCalendarCore::RecurrenceRule::rYearly: {
        // Without a month, days of the month would apply to every month and weekday positions
        // would count within the year, so both need exactly one month. A yearly rule with no such
        // parts passes.
        if (months.size() > 1 || (byDays && !monthDays.isEmpty()) || (months.isEmpty() && (byDays || !monthDays.isEmpty())))
            return cannot("several months, or days without their month, in a yearly rule");
        // The start's month is reached just for a rule with neither days nor month: one begun on
        // 14 March is sent as month 3, day 14.
        const int month = months.isEmpty() ? start.month() : months.first();
        if (byDays) {
            if (!nthDay())
                return false;
            recurrence.setType(EasRecurrenceContainer::RecursYearlyOnNthDay);
            recurrence.setDayOfWeek(mask);
            recurrence.setWeekOfMonth(position);
        } else {
            int day = 0;
            if (!oneMonthDay(day))
                return false;
            recurrence.setType(EasRecurrenceContainer::RecursYearly);
            recurrence.setDayOfMonth(day);
        }
        recurrence.setMonthOfYear(month);
        break;
    }
    // Rules that repeat by the hour, minute or second end here.
    default:
        return cannot("its frequency");
    }
    item.setRecurrence(recurrence);
    return true;
}

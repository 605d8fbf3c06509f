// Server events into the calendar: one event, the device's own event it may be
// a copy of, and the conversions of its fields, recurrence and exceptions.
#include "calendarstorageimpl.h"

#include "calendareventproperties.h"
#include "debugprinters.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "eastimezone.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"

#include <KCalendarCore/CalFormat>
#include <KCalendarCore/ICalFormat>

#include <algorithm>

using namespace CalendarEventProperties;
using KCalendarCore::Event;
using KCalendarCore::Incidence;

namespace {

// An all-day date is the day of the protocol time in the event's zone, kept
// as a floating local midnight.
QDateTime allDayStart(const QDateTime &time)
{
    return QDateTime(time.date(), QTime(0, 0), Qt::LocalTime);
}

// The protocol's all-day end is exclusive, the calendar's inclusive.
QDateTime allDayEnd(const QDateTime &time)
{
    return QDateTime(time.date().addDays(-1), QTime(0, 0), Qt::LocalTime);
}

void applyBusyStatus(const Incidence::Ptr &incidence, int busyStatus)
{
    setNumber(incidence, ExchangeActiveSync::CalendarBusyStatusParamName, busyStatus);
    switch (busyStatus) {
    case EasCalendarItemCommon::BusyStatusFree:
        incidence->setStatus(Incidence::StatusNone);
        break;
    case EasCalendarItemCommon::BusyStatusTentative:
        incidence->setStatus(Incidence::StatusTentative);
        break;
    case EasCalendarItemCommon::BusyStatusBusy:
    case EasCalendarItemCommon::BusyStatusOutOfOffice:
        incidence->setStatus(Incidence::StatusConfirmed);
        break;
    default:
        break;
    }
}

void applyMeetingStatus(const Incidence::Ptr &incidence, int meetingStatus, int busyStatus)
{
    setNumber(incidence, ExchangeActiveSync::CalendarMeetingStatusParamName, meetingStatus);
    // Bit 1 only says the meeting came from elsewhere.
    const int status = meetingStatus < 0 ? meetingStatus : (meetingStatus & ~0x08);
    if (status == EasCalendarItemCommon::MeetingStatusCanceledByOrganizer
            || status == EasCalendarItemCommon::MeetingStatusCanceledReceived)
        incidence->setStatus(Incidence::StatusCanceled);
    else if (busyStatus == EasCalendarItemCommon::BusyStatusUnset)
        incidence->setStatus(Incidence::StatusNone);
}

void applySensitivity(const Incidence::Ptr &incidence, int sensitivity)
{
    setNumber(incidence, ExchangeActiveSync::CalendarSensitivityParamName, sensitivity);
    switch (sensitivity) {
    case EasCalendarItemCommon::SensitivityNormal:
    case EasCalendarItemCommon::SensitivityPersonal:
        incidence->setSecrecy(Incidence::SecrecyPublic);
        break;
    case EasCalendarItemCommon::SensitivityPrivate:
        incidence->setSecrecy(Incidence::SecrecyPrivate);
        break;
    case EasCalendarItemCommon::SensitivityConfidential:
        incidence->setSecrecy(Incidence::SecrecyConfidential);
        break;
    default:
        break;
    }
}

// The occurrence an exception replaces, named as the series names its own,
// by the series' start and kind; invalid when the exception names none.
QDateTime occurrenceOf(const EasExceptionContainer &exception, const QTimeZone &zone, bool seriesAllDay)
{
    if (exception.exceptionStartTime().isEmpty())
        return QDateTime();
    const QDateTime occurrence = ExchangeActiveSync::dateTimeFromString(exception.exceptionStartTime(), &zone);
    return seriesAllDay && occurrence.isValid() ? allDayStart(occurrence) : occurrence;
}

// The server's exception over its occurrence of the series; the calendar is
// not touched, so that a copy may be compared with what the device holds.
bool applyExceptionFields(const Event::Ptr &instance, const Event::Ptr &event, const EasCalendarItem &item,
                          const EasExceptionContainer &exception, const QDateTime &occurrence, bool allDay,
                          const QTimeZone &zone)
{
    const bool exceptionAllDay = exception.allDayEvent() == EasCalendarItemCommon::AllDayEventUnset
            ? item.allDayEvent() == EasCalendarItemCommon::IsAllDayEvent
            : exception.allDayEvent() == EasCalendarItemCommon::IsAllDayEvent;
    instance->setAllDay(exceptionAllDay);
    instance->setSummary(exception.subject().isNull() ? item.subject() : exception.subject());
    // An exception carries what changed: the times it leaves out are its
    // occurrence's own, of the series' length.
    QDateTime start = allDay ? QDateTime(occurrence.date(), QTime(0, 0), zone) : occurrence;
    if (!exception.startTime().isEmpty()) {
        start = ExchangeActiveSync::dateTimeFromString(exception.startTime(), &zone);
        if (!start.isValid()) {
            qCCritical(eas) << "Wrong start time:" << exception.startTime();
            return false;
        }
    }
    // All-day dates are taken in the event's zone, as the series' are.
    instance->setDtStart(exceptionAllDay ? allDayStart(start) : start);
    if (!exception.endTime().isEmpty()) {
        const QDateTime end = ExchangeActiveSync::dateTimeFromString(exception.endTime(), &zone);
        if (!end.isValid()) {
            qCCritical(eas) << "Wrong end time:" << exception.endTime();
            return false;
        }
        instance->setDtEnd(exceptionAllDay ? allDayEnd(end) : end);
    } else if (event->hasEndDate()) {
        // The series' length: its last day counted from its first, or its seconds.
        const int lastDay = allDay ? event->dtStart().date().daysTo(event->dtEnd().date()) : 0;
        if (exceptionAllDay)
            instance->setDtEnd(instance->dtStart().addDays(lastDay));
        else if (allDay)
            instance->setDtEnd(start.addDays(lastDay + 1));
        else
            instance->setDtEnd(start.addSecs(event->dtStart().secsTo(event->dtEnd())));
    }
    set(instance, ExchangeActiveSync::CalendarAppointmentReplyTimeParamName,
        exception.appointmentReplyTime().isEmpty() ? QString() : exception.appointmentReplyTime());
    instance->clearAttendees();
    for (const EasAttendeeContainer &attendee : exception.hasAttendees() ? exception.attendees() : item.attendees()) {
        const KCalendarCore::Attendee converted = CalendarStorageImpl::convertAttendee(attendee);
        if (converted.isNull()) {
            qCCritical(eas) << "Cannot add attendee:" << attendee;
            return false;
        }
        instance->addAttendee(converted, false);
    }
    // What the exception leaves out is the series' as it is now, not what a
    // reused exception held before.
    if (exception.body().type() != EasBodyContainer::BodyTypeUnset)
        CalendarStorageImpl::convertBody(instance, exception.body());
    else
        instance->setDescription(event->description(), event->descriptionIsRich());
    instance->setLocation(exception.location().isNull() ? item.location() : exception.location());
    instance->setCategories(exception.hasCategories() ? exception.categories() : event->categories());
    if (!exception.uid().isEmpty())
        instance->setSchedulingID(exception.uid(), QString());
    CalendarStorageImpl::applyReminder(instance, exception.reminder() >= 0 ? exception.reminder() : item.reminder());
    const int busyStatus = exception.busyStatus() != EasCalendarItemCommon::BusyStatusUnset ? exception.busyStatus()
                                                                                            : item.busyStatus();
    applyBusyStatus(instance, busyStatus);
    applySensitivity(instance, exception.sensitivity() != EasCalendarItemCommon::SensitivityUnset
                                       ? exception.sensitivity()
                                       : item.sensitivity());
    set(instance, ExchangeActiveSync::CalendarMeetingExtLinkParamName,
        exception.onlineMeetingExternalLink().isNull() ? item.onlineMeetingExternalLink()
                                                       : exception.onlineMeetingExternalLink());
    set(instance, ExchangeActiveSync::CalendarMeetingConfLinkParamName,
        exception.onlineMeetingConfLink().isNull() ? item.onlineMeetingConfLink() : exception.onlineMeetingConfLink());
    setNumber(instance, ExchangeActiveSync::CalendarResponseTypeParamName,
              exception.responseType() != EasCalendarItemCommon::ResponseTypeUnset ? exception.responseType()
                                                                                   : item.responseType());
    applyMeetingStatus(instance, exception.meetingStatus() != EasCalendarItemCommon::MeetingStatusUnset
                                         ? exception.meetingStatus()
                                         : item.meetingStatus(),
                       busyStatus);
    // The series' uid properties stay with the series.
    set(instance, ExchangeActiveSync::CalendarUidParamName, QString());
    set(instance, ExchangeActiveSync::CalendarRemoteUidPropertyName, QString());
    set(instance, ExchangeActiveSync::CalendarDisallowCounterParamName, QString());
    set(instance, ExchangeActiveSync::CalendarNativeBodyTypeParamName, QString());
    set(instance, ExchangeActiveSync::CalendarResponseRequestedParamName, QString());
    return true;
}

// Whether the calendar file would hold the two alike. A UTC time is read back
// as such whatever zone it was written in: that alone is no difference.
bool storedAlike(const Event::Ptr &server, const Event::Ptr &held)
{
    const auto utc = [](const QDateTime &time) {
        return time.timeSpec() == Qt::UTC || (time.timeSpec() == Qt::TimeZone && time.timeZone() == QTimeZone::utc());
    };
    const auto asHeld = [&utc](const QDateTime &time, const QDateTime &heldTime) {
        return utc(time) && utc(heldTime) && time == heldTime ? heldTime : time;
    };
    server->setDtStart(asHeld(server->dtStart(), held->dtStart()));
    if (server->hasEndDate())
        server->setDtEnd(asHeld(server->dtEnd(), held->dtEnd()));
    // An attendee's uid is the calendar's, made when it was first stored.
    KCalendarCore::Attendee::List attendees = server->attendees();
    if (!attendees.isEmpty()) {
        KCalendarCore::Attendee::List stored = held->attendees();
        for (KCalendarCore::Attendee &attendee : attendees) {
            const auto same = std::find_if(stored.begin(), stored.end(), [&attendee](const KCalendarCore::Attendee &other) {
                return other.email() == attendee.email();
            });
            if (same == stored.end())
                continue;
            attendee.setUid(same->uid());
            stored.erase(same);
        }
        server->setAttendees(attendees, false);
    }
    if (*server == *held)
        return true;
    KCalendarCore::ICalFormat format;
    return format.toICalString(server) == format.toICalString(held);
}

// Whether the device holds the series' occurrences as the write would leave
// them: the server's exceptions, none of the device's own beside them but
// where the server names none. The copy of the series takes the exception
// dates as the write gives them.
bool exceptionsAlike(const Event::Ptr &server, const Incidence::List &held, const EasCalendarItem &item, bool series,
                     const QTimeZone &zone)
{
    // Without exceptions the write leaves a series' occurrences as they are.
    if (!item.hasExceptions())
        return series || held.isEmpty();
    server->recurrence()->setExDateTimes(QList<QDateTime>());
    server->recurrence()->setExDates(KCalendarCore::DateList());
    if (!series)
        return held.isEmpty();
    const bool allDay = server->allDay();
    int named = 0;
    for (const EasExceptionContainer &exception : item.exceptions()) {
        const QDateTime occurrence = occurrenceOf(exception, zone, allDay);
        if (!occurrence.isValid())
            return false;
        if (allDay)
            server->recurrence()->addExDate(occurrence.date());
        else
            server->recurrence()->addExDateTime(occurrence);
        const auto at = std::find_if(held.cbegin(), held.cend(), [&occurrence](const Incidence::Ptr &instance) {
            return instance->recurrenceId() == occurrence;
        });
        if (exception.deleted()) {
            if (at != held.cend())
                return false;
            continue;
        }
        if (at == held.cend() || (*at)->type() != KCalendarCore::IncidenceBase::TypeEvent)
            return false;
        const Event::Ptr instance = at->staticCast<Event>();
        const Event::Ptr listed(instance->clone());
        if (!applyExceptionFields(listed, server, item, exception, occurrence, allDay, zone)
            || !storedAlike(listed, instance))
            return false;
        ++named;
    }
    return named == held.size();
}

} // namespace

QTimeZone CalendarStorageImpl::itemZone(const EasCalendarItem &item, bool log)
{
    EasTimeZone timeZone;
    const QByteArray bytes = item.timezone().toLatin1();
    if (!timeZone.parse(bytes)) {
        if (log)
            qCWarning(eas) << "Failed parsing MS timezone info:" << bytes;
        return QTimeZone::utc();
    }
    if (!timeZone.hasRealBiases()) {
        if (log) {
            qCWarning(eas) << "Time zone of event" << item.serverId() << "lies beyond any zone, using UTC:"
                           << timeZone.msTimeZoneInformation();
        }
        return QTimeZone::utc();
    }
    const QTimeZone zone = timeZone.timeZone(item.startTime());
    if (log) {
        qCInfo(eas) << "MS TimeZone:" << timeZone.msTimeZoneInformation();
        qCInfo(eas) << "QTimeZone:" << zone;
    }
    return zone;
}

// The echo filter knows the store's own writes by their last-modified second:
// dated a second back, they never equal a user's edit made after them. Set
// after the update group closes, which stamps the present.
QDateTime CalendarStorageImpl::storeWriteTime()
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1, Qt::UTC);
}

QString CalendarStorageImpl::sentContentKey(const EasCalendarItem &item)
{
    const QTimeZone zone = itemZone(item, false);
    const QDateTime start = ExchangeActiveSync::dateTimeFromString(item.startTime(), &zone);
    return item.subject() + QChar(0x1f) + QString::number(start.isValid() ? start.toSecsSinceEpoch() : 0);
}

Event::Ptr CalendarStorageImpl::ownEventOf(const EasCalendarItem &item, const QString &notebookUid) const
{
    // The device's unmapped event of this UID in the notebook, also one
    // removed since it went up. One sent as new to this folder is that
    // event wherever the user has put it since, also when it came from
    // another folder of the account: its move goes up once it is mapped. So
    // it is whenever the server sends it, also before the Add's answer,
    // known by the content it went up with.
    const QList<QString> sentIds = mSentByContent.values();
    const auto unsent = [&](const QString &uid) -> Event::Ptr {
        const bool sentHere = sentIds.contains(uid);
        if (uid.isEmpty() || mKeptOwnIds.contains(uid)
            || EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), uid,
                                                               sentHere ? item.collectionId() : QString())
                    != EasDatabase::TimestampInvalid)
            return Event::Ptr();
        mStorage->load(uid);
        const Event::Ptr own = mCalendar->event(uid);
        if (own
            && (sentHere
                || (mCalendar->notebook(own) == notebookUid
                    && text(own, ExchangeActiveSync::CalendarRemoteUidPropertyName).isEmpty())))
            return own;
        if (!own && mUnsentRemoved.value(uid) == notebookUid) {
            for (const Event::Ptr &removed : mUnsentEvents) {
                if (removed->uid() == uid)
                    return removed;
            }
        }
        return Event::Ptr();
    };
    if (const Event::Ptr own = unsent(item.uid()))
        return own;
    // A server that gives uploads UIDs of its own: the content the event
    // went up with, whatever the user did to it since.
    const QStringList sent = mSentByContent.isEmpty() ? QStringList() : mSentByContent.values(sentContentKey(item));
    for (const QString &uid : sent) {
        if (const Event::Ptr own = unsent(uid))
            return own;
    }
    const QList<Event::Ptr> candidates = mUnsentEvents.values(item.subject());
    if (candidates.isEmpty() || item.startTime().isEmpty())
        return Event::Ptr();
    const QTimeZone zone = itemZone(item, false);
    const QDateTime start = ExchangeActiveSync::dateTimeFromString(item.startTime(), &zone);
    const bool allDay = item.allDayEvent() == EasCalendarItemCommon::IsAllDayEvent;
    for (const Event::Ptr &own : candidates) {
        const QString notebook = mUnsentRemoved.contains(own->uid()) ? mUnsentRemoved.value(own->uid())
                                                                      : mCalendar->notebook(own);
        if (notebook != notebookUid || own->allDay() != allDay)
            continue;
        if (allDay ? own->dtStart().date() == allDayStart(start).date() : own->dtStart() == start)
            return own;
    }
    return Event::Ptr();
}

bool CalendarStorageImpl::storeEvent(EasCalendarItem &item, const QString &notebookUid, bool isNew,
                                     const QMap<QString, QString> &serverToLocal, bool &stale) const
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    Event::Ptr event;
    // The device's own event, uploaded by a request whose answer was lost,
    // comes back from the server: it becomes the server's item rather than a
    // second copy, and the device's version stands, as the user may have
    // changed or removed the event since that upload.
    if (isNew) {
        event = ownEventOf(item, notebookUid);
        if (event) {
            qCInfo(eas) << "Server added item" << item.serverId() << "is the device's own event" << event->uid()
                        << (mUnsentRemoved.contains(event->uid()) ? "removed on the device" : "kept as the device holds it");
            mUnsentEvents.remove(event->summary(), event);
            mKeptOwnIds.insert(event->uid());
            item.setLocalId(event->uid());
            return true;
        }
    }
    if (!event && isNew) {
        event.reset(new Event);
        event->startUpdates();
        event->setUid(KCalendarCore::CalFormat::createUniqueId());
        if (item.createdTimestamp() != 0)
            event->setCreated(QDateTime::fromSecsSinceEpoch(item.createdTimestamp(), Qt::UTC));
        item.setLocalId(event->uid());
    } else if (!event) {
        if (item.serverId().isEmpty()) {
            qCCritical(eas) << "Unable to store item: no serverId associated with item:" << item;
            return false;
        }
        const QString localId = serverToLocal.value(item.serverId());
        if (localId.isEmpty()) {
            qCCritical(eas) << "Unable to store item: mapping (" << serverToLocal.keys() << ") doesn't contain"
                            << item.serverId() << ", no localId associated with item:" << item;
            return false;
        }
        item.setLocalId(localId);
        // The window read its events already.
        if (!mCalendar->event(localId))
            mStorage->load(localId);
        event = mCalendar->event(localId);
        if (!event) {
            if (hasDeletionRecord(localId)) {
                qCInfo(eas) << "Skipping update of already-deleted event:" << item.id() << "with server id:"
                            << item.serverId() << "and local id:" << localId;
                return true;
            }
            qCCritical(eas) << "Cannot update non-existent event:" << item << "with local id:" << localId;
            stale = true;
            return false;
        }
        // Listed again as the device holds it (a folder taken again): nothing
        // is written, so the event's stamp stays and no other process's
        // later edit is met. The same text stored is the same event, with
        // its exceptions alike.
        if (!item.startTime().isNull()) {
            const Event::Ptr server(event->clone());
            bool series = false;
            QTimeZone ruleZone;
            if (applyServerFields(server, item, series, ruleZone, false)
                && exceptionsAlike(server, mCalendar->instances(event), item, series, ruleZone)
                && storedAlike(server, event))
                return true;
        }
        event->startUpdates();
        if (item.startTime().isNull()) {
            event->endUpdates();
            return true;
        }
    }
    // A rule the server cannot carry, held on the device, is the device's
    // own: it stays, held, over a server version that carries no rule.
    const QString held = isNew ? QString() : text(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName);
    Event::Ptr heldRule;
    if (!held.isEmpty() && event->recurs() && item.recurrence().type() == EasRecurrenceContainer::NoRecurrence
        && text(event, ExchangeActiveSync::CalendarUnreadableSeriesPropertyName).isEmpty()) {
        EasCalendarItem probe;
        if (!applyRecurrence(event, probe))
            heldRule.reset(event->clone());
    }

    bool series = false;
    QTimeZone ruleZone;
    if (!applyServerFields(event, item, series, ruleZone, true))
        return false;
    if (heldRule) {
        qCInfo(eas) << "Server item" << item.serverId() << "changes event" << event->uid()
                    << ", its rule the server cannot carry stays on the device";
        KCalendarCore::Recurrence *recurrence = event->recurrence();
        const KCalendarCore::Recurrence *kept = heldRule->recurrence();
        for (const KCalendarCore::RecurrenceRule *rule : kept->rRules()) {
            auto *copy = new KCalendarCore::RecurrenceRule(*rule);
            copy->setStartDt(event->dtStart());
            recurrence->addRRule(copy);
        }
        for (const KCalendarCore::RecurrenceRule *rule : kept->exRules()) {
            auto *copy = new KCalendarCore::RecurrenceRule(*rule);
            copy->setStartDt(event->dtStart());
            recurrence->addExRule(copy);
        }
        recurrence->setRDateTimes(kept->rDateTimes());
        recurrence->setRDates(kept->rDates());
        recurrence->setExDateTimes(kept->exDateTimes());
        recurrence->setExDates(kept->exDates());
    }
    if (item.hasExceptions()) {
        event->recurrence()->setExDateTimes(QList<QDateTime>());
        event->recurrence()->setExDates(KCalendarCore::DateList());
    }
    // The calendar follows one incidence's update group at a time: the
    // exceptions are changed after the series' group is closed.
    event->endUpdates();
    if (series && item.hasExceptions() && !handleExceptions(event, item, notebookUid, ruleZone)) {
        qCCritical(eas) << "Failed handling exceptions";
        return false;
    }
    if (!series && !isNew && !heldRule) {
        for (const Incidence::Ptr &instance : mCalendar->instances(event)) {
            if (mCalendar->deleteIncidence(instance))
                mUpdateDeletions.append(instance);
        }
    }
    event->setLastModified(storeWriteTime());
    if (heldRule) {
        // Held at the version written here, as the next look reads it; the
        // mark is no write of its own.
        const QDateTime written = event->lastModified();
        QMap<QString, unsigned int> stamps;
        mDeviceState.foldStamps(event, stamps);
        set(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName, held);
        set(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName, QString::number(stamps.value(event->uid())));
        event->setLastModified(written);
    }
    if (isNew) {
        if (!mCalendar->addEvent(event, notebookUid)) {
            qCCritical(eas) << "Failed to add event";
            return false;
        }
    }
    return true;
}

bool CalendarStorageImpl::applyServerFields(const Event::Ptr &event, const EasCalendarItem &item, bool &series,
                                            QTimeZone &ruleZone, bool log) const
{
    // The calendar writes an address as it is, into its own file and into the
    // meeting texts made of the event: a line break would begin a property.
    event->setOrganizer(
            KCalendarCore::Person(item.organizerName(), ExchangeActiveSync::singleLine(item.organizerEmail())));
    event->setLocation(item.location());
    const bool allDay = item.allDayEvent() == EasCalendarItemCommon::IsAllDayEvent;
    event->setAllDay(allDay);
    if (item.body().type() != EasBodyContainer::BodyTypeUnset)
        convertBody(event, item.body());

    const QTimeZone zone = itemZone(item, log);
    if (!item.startTime().isEmpty()) {
        const QDateTime start = ExchangeActiveSync::dateTimeFromString(item.startTime(), &zone);
        if (!start.isValid()) {
            if (log)
                qCCritical(eas) << "Wrong start time:" << item.startTime();
            return false;
        }
        event->setDtStart(allDay ? allDayStart(start) : start);
    }
    if (!item.endTime().isEmpty()) {
        const QDateTime end = ExchangeActiveSync::dateTimeFromString(item.endTime(), &zone);
        if (!end.isValid()) {
            if (log)
                qCCritical(eas) << "Wrong end time:" << item.endTime();
            return false;
        }
        event->setDtEnd(allDay ? allDayEnd(end) : end);
    }
    // The exceptions name their occurrences in the zone the series' own
    // times are read in.
    ruleZone = zone;
    set(event, ExchangeActiveSync::CalendarAllDayZonePropertyName, allDay ? QString::fromLatin1(zone.id()) : QString());

    applyBusyStatus(event, item.busyStatus());
    applyReminder(event, item.reminder());
    applySensitivity(event, item.sensitivity());
    event->setSummary(item.subject());
    const QString uid = item.uid().isEmpty() ? QString() : item.uid();
    set(event, ExchangeActiveSync::CalendarUidParamName, uid);
    // One the server sent without a UID is marked as the server's all the same:
    // a resync tells the device's own events by the mark's absence.
    set(event, ExchangeActiveSync::CalendarRemoteUidPropertyName, uid.isEmpty() ? event->uid() : uid);
    set(event, ExchangeActiveSync::CalendarDeviceOnlyPropertyName, QString());
    set(event, ExchangeActiveSync::CalendarDeviceOnlyVersionPropertyName, QString());
    event->setCategories(item.categories());
    event->clearAttendees();
    for (const EasAttendeeContainer &attendee : item.attendees()) {
        const KCalendarCore::Attendee converted = convertAttendee(attendee);
        if (converted.isNull()) {
            if (log)
                qCCritical(eas) << "Cannot add attendee:" << attendee;
            continue;
        }
        event->addAttendee(converted, false);
    }
    set(event, ExchangeActiveSync::CalendarDisallowCounterParamName,
        item.disallowNewTimeProposal() == EasItemsCommon::TUndefined
                ? QString()
                : toICalString(item.disallowNewTimeProposal() == EasItemsCommon::TTrue));
    // A series the calendar cannot read stays one event at its first start,
    // so that the rest of the window is stored; a server item without a
    // recurrence is a single event, whatever the device held before.
    const bool recurs = item.recurrence().type() != EasRecurrenceContainer::NoRecurrence;
    series = recurs && handleRecurrence(event, item.recurrence(), zone);
    if (recurs && !series && log) {
        const char *missing = missingRecurrencePart(item.recurrence());
        qCWarning(eas) << "Keeping server item" << item.serverId() << "as a single event, its recurrence cannot be read:"
                       << (missing ? missing : "unknown type");
    }
    if (!series)
        event->recurrence()->clear();
    set(event, ExchangeActiveSync::CalendarUnreadableSeriesPropertyName,
        recurs && !series ? QStringLiteral("1") : QString());
    set(event, ExchangeActiveSync::CalendarAppointmentReplyTimeParamName,
        item.appointmentReplyTime().isEmpty() ? QString() : item.appointmentReplyTime());
    setNumber(event, ExchangeActiveSync::CalendarNativeBodyTypeParamName, item.nativeBodyType());
    applyMeetingStatus(event, item.meetingStatus(), item.busyStatus());
    setNumber(event, ExchangeActiveSync::CalendarResponseRequestedParamName, item.responseRequested());
    set(event, ExchangeActiveSync::CalendarMeetingExtLinkParamName,
        item.onlineMeetingExternalLink().isEmpty() ? QString() : item.onlineMeetingExternalLink());
    set(event, ExchangeActiveSync::CalendarMeetingConfLinkParamName,
        item.onlineMeetingConfLink().isEmpty() ? QString() : item.onlineMeetingConfLink());
    setNumber(event, ExchangeActiveSync::CalendarResponseTypeParamName, item.responseType());
    return true;
}

KCalendarCore::Attendee CalendarStorageImpl::convertAttendee(const EasAttendeeContainer &attendee)
{
    KCalendarCore::Attendee::PartStat status = KCalendarCore::Attendee::NeedsAction;
    switch (attendee.attendeeStatus()) {
    case EasAttendeeContainer::TentativeAttendeeStatus:
        status = KCalendarCore::Attendee::Tentative;
        break;
    case EasAttendeeContainer::AcceptAttendeeStatus:
        status = KCalendarCore::Attendee::Accepted;
        break;
    case EasAttendeeContainer::DeclineAttendeeStatus:
        status = KCalendarCore::Attendee::Declined;
        break;
    default:
        break;
    }
    const KCalendarCore::Attendee::Role role = attendee.attendeeType() == EasAttendeeContainer::OptionalAttendeeType
            ? KCalendarCore::Attendee::OptParticipant
            : KCalendarCore::Attendee::ReqParticipant;
    return KCalendarCore::Attendee(attendee.name(), ExchangeActiveSync::singleLine(attendee.email()), true, status,
                                   role, QString());
}

void CalendarStorageImpl::convertBody(const Event::Ptr &event, const EasBodyContainer &body)
{
    switch (body.type()) {
    case EasBodyContainer::PlainTextBody:
        event->setDescription(body.data(), false);
        break;
    case EasBodyContainer::HtmlBody:
        event->setDescription(body.data(), true);
        break;
    default:
        event->setDescription(body.data());
        break;
    }
}

void CalendarStorageImpl::applyReminder(const Event::Ptr &event, int minutes)
{
    event->clearAlarms();
    if (minutes < 0)
        return;
    const KCalendarCore::Alarm::Ptr alarm = event->newAlarm();
    alarm->setType(KCalendarCore::Alarm::Display);
    alarm->setEnabled(true);
    alarm->setStartOffset(KCalendarCore::Duration(-minutes * 60, KCalendarCore::Duration::Seconds));
}

QList<KCalendarCore::RecurrenceRule::WDayPos> CalendarStorageImpl::convertDaysOfWeek(int mask, int position)
{
    // Protocol bits from Monday to Sunday, as the calendar numbers the days.
    static const int kBits[] = {2, 4, 8, 16, 32, 64, 1};
    QList<KCalendarCore::RecurrenceRule::WDayPos> days;
    for (int day = 1; day <= 7; ++day) {
        if (mask & kBits[day - 1])
            days.append(KCalendarCore::RecurrenceRule::WDayPos(position, day));
    }
    return days;
}

const char *CalendarStorageImpl::missingRecurrencePart(const EasRecurrenceContainer &recurrence)
{
    switch (recurrence.type()) {
    case EasRecurrenceContainer::RecursWeekly:
        return recurrence.dayOfWeek() == 0 ? "No required day-of-week" : nullptr;
    case EasRecurrenceContainer::RecursMonthly:
        return recurrence.dayOfMonth() == 0 ? "No required day-of-month" : nullptr;
    case EasRecurrenceContainer::RecursMonthlyOnNthDay:
        return recurrence.weekOfMonth() == 0 || recurrence.dayOfWeek() == 0
                ? "No required day-of-week or week-of-month"
                : nullptr;
    case EasRecurrenceContainer::RecursYearly:
        return recurrence.dayOfMonth() == 0 || recurrence.monthOfYear() == 0
                ? "No required day-of-month or month-of-year"
                : nullptr;
    case EasRecurrenceContainer::RecursYearlyOnNthDay:
        return recurrence.weekOfMonth() == 0 || recurrence.monthOfYear() == 0
                ? "No required month-of-year or week-of-month"
                : nullptr;
    default:
        return nullptr;
    }
}

bool CalendarStorageImpl::handleRecurrence(const Event::Ptr &event, const EasRecurrenceContainer &recurrence,
                                           const QTimeZone &zone) const
{
    if (recurrence.firstDayOfWeek() != EasRecurrenceContainer::FirstDayOfWeekUnset)
        qCWarning(eas) << "Unsupported 1st day-of-week:" << recurrence.firstDayOfWeek();
    KCalendarCore::RecurrenceRule::PeriodType period;
    switch (recurrence.type()) {
    case EasRecurrenceContainer::RecursDaily:
        period = KCalendarCore::RecurrenceRule::rDaily;
        break;
    case EasRecurrenceContainer::RecursWeekly:
        period = KCalendarCore::RecurrenceRule::rWeekly;
        break;
    case EasRecurrenceContainer::RecursMonthly:
    case EasRecurrenceContainer::RecursMonthlyOnNthDay:
        period = KCalendarCore::RecurrenceRule::rMonthly;
        break;
    case EasRecurrenceContainer::RecursYearly:
    case EasRecurrenceContainer::RecursYearlyOnNthDay:
        period = KCalendarCore::RecurrenceRule::rYearly;
        break;
    default:
        return false;
    }
    if (missingRecurrencePart(recurrence))
        return false;
    const int week = recurrence.weekOfMonth() == 5 ? -1 : recurrence.weekOfMonth();
    QScopedPointer<KCalendarCore::RecurrenceRule> rule(new KCalendarCore::RecurrenceRule);
    rule->setRecurrenceType(period);
    rule->setAllDay(event->allDay());
    rule->setStartDt(event->dtStart());
    if (recurrence.occurrences() != 0)
        rule->setDuration(recurrence.occurrences());
    if (!recurrence.until().isEmpty()) {
        const QDateTime until = ExchangeActiveSync::dateTimeFromString(recurrence.until(), &zone);
        // In the start's zone: a day of its own for an all-day series.
        if (until.isValid())
            rule->setEndDt(event->allDay() ? allDayStart(until) : until);
        else
            qCCritical(eas) << "Wrong until time:" << recurrence.until();
    }
    rule->setFrequency(recurrence.interval() < 1 ? 1 : recurrence.interval());
    switch (recurrence.type()) {
    case EasRecurrenceContainer::RecursDaily:
    case EasRecurrenceContainer::RecursWeekly:
        if (recurrence.dayOfWeek() != 0)
            rule->setByDays(convertDaysOfWeek(recurrence.dayOfWeek(), 0));
        break;
    case EasRecurrenceContainer::RecursMonthly:
        rule->setByMonthDays({recurrence.dayOfMonth()});
        break;
    case EasRecurrenceContainer::RecursMonthlyOnNthDay:
        rule->setByDays(convertDaysOfWeek(recurrence.dayOfWeek(), week));
        break;
    case EasRecurrenceContainer::RecursYearly:
        rule->setByMonthDays({recurrence.dayOfMonth()});
        rule->setByMonths({recurrence.monthOfYear()});
        break;
    case EasRecurrenceContainer::RecursYearlyOnNthDay:
        rule->setByMonths({recurrence.monthOfYear()});
        if (recurrence.dayOfWeek() != 0)
            rule->setByDays(convertDaysOfWeek(recurrence.dayOfWeek(), week));
        break;
    default:
        break;
    }
    KCalendarCore::Recurrence *eventRecurrence = event->recurrence();
    const KCalendarCore::RecurrenceRule::List oldRules = eventRecurrence->rRules();
    for (KCalendarCore::RecurrenceRule *old : oldRules)
        eventRecurrence->deleteRRule(old);
    eventRecurrence->addRRule(rule.take());
    return true;
}

bool CalendarStorageImpl::handleExceptions(const Event::Ptr &event, const EasCalendarItem &item,
                                           const QString &notebookUid, const QTimeZone &zone) const
{
    // An exception names the occurrence it replaces as the series does, by
    // the series' start and kind; its own all-day flag says only what the
    // occurrence became.
    const bool seriesAllDay = event->allDay();
    QList<QDateTime> occurrences;
    for (const EasExceptionContainer &exception : item.exceptions()) {
        const QDateTime occurrence = occurrenceOf(exception, zone, seriesAllDay);
        if (!occurrence.isValid()) {
            qCCritical(eas) << "No valid exception start time:" << event->uid() << exception.exceptionStartTime();
            return false;
        }
        occurrences.append(occurrence);
        if (exception.deleted()) {
            if (!deleteException(event, occurrence, seriesAllDay)) {
                qCCritical(eas) << "Failed to delete exception:" << event->uid();
                return false;
            }
        } else if (!addException(event, item, exception, notebookUid, occurrence, seriesAllDay, zone)) {
            qCCritical(eas) << "Failed to add exception:" << event->uid();
            return false;
        }
    }
    for (const Incidence::Ptr &instance : mCalendar->instances(event)) {
        if (!occurrences.contains(instance->recurrenceId()) && mCalendar->deleteIncidence(instance))
            mUpdateDeletions.append(instance);
    }
    return true;
}

bool CalendarStorageImpl::deleteException(const Event::Ptr &event, const QDateTime &occurrence, bool allDay) const
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    const Event::Ptr instance = mCalendar->event(event->uid(), occurrence);
    if (instance) {
        qCDebug(eas) << "Deleting exception occurrence";
        if (mCalendar->deleteEvent(instance))
            mUpdateDeletions.append(instance);
    }
    if (allDay) {
        qCDebug(eas) << "Adding exception date:" << occurrence.date();
        event->recurrence()->addExDate(occurrence.date());
    } else {
        qCDebug(eas) << "Adding exception time:" << occurrence;
        event->recurrence()->addExDateTime(occurrence);
    }
    return true;
}

bool CalendarStorageImpl::addException(const Event::Ptr &event, const EasCalendarItem &item,
                                       const EasExceptionContainer &exception, const QString &notebookUid,
                                       const QDateTime &occurrence, bool allDay, const QTimeZone &zone) const
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    Event::Ptr instance = mCalendar->event(event->uid(), occurrence);
    const bool reused = !instance.isNull();
    if (reused) {
        qCInfo(eas) << "Exception found, reusing it";
        // The series' exception dates were cleared for the server's list; the
        // occurrence stays excluded, as dissociating it left it.
        if (allDay && !event->recurrence()->exDates().contains(occurrence.date()))
            event->recurrence()->addExDate(occurrence.date());
        else if (!allDay && !event->recurrence()->exDateTimes().contains(occurrence))
            event->recurrence()->addExDateTime(occurrence);
    } else {
        instance = mCalendar->dissociateSingleOccurrence(event, occurrence).dynamicCast<Event>();
        if (!instance) {
            qCCritical(eas) << "Failed to dissociate exception:" << event->uid();
            return false;
        }
    }
    instance->startUpdates();
    const bool ok = applyExceptionFields(instance, event, item, exception, occurrence, allDay, zone);
    instance->endUpdates();
    if (!ok)
        return false;
    instance->setLastModified(storeWriteTime());
    if (reused)
        return true;
    return mCalendar->addEvent(instance, notebookUid);
}

/*
 * Writes protocol enumerations and item records to a QDebug stream in a compact form for logs. The
 * enumeration operators all go through printEnumeration(), which finds the names by Qt's
 * meta-object data. The record operators write their fields one after another and call the
 * enumeration and record operators for nested values. Copies of a QDebug share one stream and its
 * spacing setting, so an operator that turns automatic blanks off changes them for its caller too;
 * apart from the calendar item's, each operator puts the setting back.
 */
#include "debugprinters.h"

#include "debugtools.h"

#include <QMetaEnum>

namespace {

using Fallback = void (*)(QDebug &debug, int value);

// The default fallback: the bare number between the parentheses.
void printNumber(QDebug &debug, int value)
{
    debug << value;
}

// For command statuses, whose number may be one of the common codes instead. The nested operator
// finds blanks already off, so none gets in before the closing parenthesis.
void printCommonStatus(QDebug &debug, int value)
{
    debug << Eas::CommonStatus(value);
}

// Writes Scope::Key, or Scope::Enumeration(value) for a value without a name.
template<typename Enumeration>
QDebug printEnumeration(QDebug debug, Enumeration value, Fallback fallback = printNumber)
{
    // Saved because the stream is shared with the caller, and needed off so that scope, colons and
    // key are written as one word.
    const bool spaces = debug.autoInsertSpaces();
    debug.setAutoInsertSpaces(false);
    const QMetaEnum metaEnum = QMetaEnum::fromType<Enumeration>();
    // Null when the enumeration has no key for the number, as can happen with a value cast from an
    // int.
    const char *key = metaEnum.valueToKey(value);
    debug << metaEnum.scope() << "::";
    if (key) {
        debug << key;
    } else {
        debug << metaEnum.enumName() << "(";
        // An attendee status of 1 has no key and gives EasAttendeeContainer::AttendeeStatus(1),
        // while 3 gives EasAttendeeContainer::AcceptAttendeeStatus.
        fallback(debug, value);
        debug << ")";
    }
    debug.setAutoInsertSpaces(spaces);
    // Adds the separating blank only if the caller had automatic blanks on, so the setting must be
    // restored first.
    return debug.maybeSpace();
}

} // namespace

// Has to keep the plain number as its fallback. With printCommonStatus a value without a name
// would call this operator again without end.
QDebug operator<<(QDebug debug, Eas::CommonStatus status)
{
    return printEnumeration(debug, status);
}

// A number that SyncStatus doesn't name is tried as a common status. If neither knows 999, the
// result is Eas::SyncStatus(Eas::CommonStatus(999)). The command statuses below work the same way.
QDebug operator<<(QDebug debug, Eas::SyncStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::MeetingResponseStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::MoveItemsStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::FolderSyncStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::ItemOperationsStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::ProvisionStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::SettingsStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

QDebug operator<<(QDebug debug, Eas::SearchStatus status)
{
    return printEnumeration(debug, status, printCommonStatus);
}

// The item enumerations from here on share no codes with CommonStatus, so an unnamed value is
// shown as its number.
QDebug operator<<(QDebug debug, EasItemsCommon::TBoolean value)
{
    return printEnumeration(debug, value);
}

QDebug operator<<(QDebug debug, EasItemsCommon::NativeBodyType value)
{
    return printEnumeration(debug, value);
}

QDebug operator<<(QDebug debug, EasItemsCommon::UserResponseType value)
{
    return printEnumeration(debug, value);
}

QDebug operator<<(QDebug debug, EasAttendeeContainer::AttendeeType value)
{
    return printEnumeration(debug, value);
}

QDebug operator<<(QDebug debug, EasAttendeeContainer::AttendeeStatus value)
{
    return printEnumeration(debug, value);
}

// The type is written as its number, 2 for an HTML body and -1 when unset. A size of 0 and an
// empty preview are left out. Data and preview pass through DebugTools::content() instead of being
// streamed directly.
QDebug operator<<(QDebug debug, const EasBodyContainer &body)
{
    const bool spaces = debug.autoInsertSpaces();
    debug.nospace() << "Body{type:" << int(body.type());
    if (body.estimatedDataSize() != 0)
        debug << ",estimSize:" << body.estimatedDataSize();
    debug << ",trancated:" << (body.truncated() ? "true" : "false") << ",data:" << DebugTools::content(body.data())
          << ",part:" << body.part();
    if (!body.preview().isEmpty())
        debug << ",preview:" << DebugTools::content(body.preview());
    debug << ",smart:" << (body.smartMimeData() ? "true" : "false") << "}";
    // Only the setting is restored; unlike an enumeration, a record adds no blank after itself.
    debug.setAutoInsertSpaces(spaces);
    return debug;
}

// Status and type appear by name through the operators above. These find blanks off and so add
// none before the next comma.
QDebug operator<<(QDebug debug, const EasAttendeeContainer &attendee)
{
    const bool spaces = debug.autoInsertSpaces();
    debug.nospace() << "Attendee{name:" << attendee.name() << ",email:" << attendee.email()
                    << ",status:" << attendee.attendeeStatus() << ",type:" << attendee.attendeeType()
                    << "}";
    debug.setAutoInsertSpaces(spaces);
    return debug;
}

QDebug operator<<(QDebug debug, const EasCalendarItem &item)
{
    // Unset values are left out to keep event logs short.
    debug.nospace() << "CalendarItem{id:" << quint64(item.id());
    if (!item.serverId().isEmpty())
        debug << ",serverId:" << item.serverId();
    if (!item.localId().isEmpty())
        debug << ",locId:" << item.localId();
    if (!item.timezone().isEmpty())
        debug << ",timezone:" << item.timezone();
    // For the number fields -1 means unset, so a 0 is a real value and is printed.
    if (item.allDayEvent() != -1)
        debug << ",allDay:" << int(item.allDayEvent());
    if (item.body().type() != -1)
        debug << ",body:" << item.body();
    if (item.busyStatus() != -1)
        debug << ",busyStatus:" << int(item.busyStatus());
    if (!item.organizerName().isEmpty())
        debug << ",orgName:" << item.organizerName();
    if (!item.organizerEmail().isEmpty())
        debug << ",orgEmail:" << item.organizerEmail();
    if (!item.dtStamp().isEmpty())
        debug << ",dtStamp:" << item.dtStamp();
    // One known end is enough to print the range; the missing one then shows as an empty pair of
    // quotes.
    if (!item.startTime().isEmpty() || !item.endTime().isEmpty())
        debug << ",time:{" << item.startTime() << "..." << item.endTime() << "}";
    if (!item.location().isEmpty())
        debug << ",loc:" << item.location();
    // The reminder, like rspReq and noNewTime below, is printed whatever its value, so its
    // presence doesn't show that it was set.
    debug << ",remind:" << item.reminder();
    if (item.sensitivity() != -1)
        debug << ",sens:" << int(item.sensitivity());
    if (!item.subject().isEmpty())
        debug << ",subj:" << item.subject();
    if (!item.uid().isEmpty())
        debug << ",uid:" << item.uid();
    if (item.meetingStatus() != -1)
        debug << ",mstatus:" << int(item.meetingStatus());
    if (!item.attendees().isEmpty()) {
        debug << ",attendees:[(";
        // The separator comes before every entry but the first, so the list has no trailing comma.
        for (int i = 0; i < item.attendees().size(); ++i)
            debug << (i > 0 ? ", " : "") << item.attendees().at(i);
        debug << ")]";
    }
    // Two categories come out as [("Work", "Home")]; the quotes are added by QDebug for each
    // QString.
    const QStringList categories = item.categories();
    if (!categories.isEmpty()) {
        debug << ",categories:[(";
        for (int i = 0; i < categories.size(); ++i)
            debug << (i > 0 ? ", " : "") << categories.at(i);
        debug << ")]";
    }
    // Only the number of exceptions is given, not their contents.
    if (!item.exceptions().isEmpty())
        debug << ",exceptCount:" << item.exceptions().size();
    debug << ",rspReq:" << item.responseRequested();
    if (!item.appointmentReplyTime().isEmpty())
        debug << ",replTime:" << item.appointmentReplyTime();
    if (item.responseType() != -1)
        debug << ",rspType:" << int(item.responseType());
    debug << ",noNewTime:" << item.disallowNewTimeProposal();
    if (item.nativeBodyType() != -1)
        debug << ",nativeBodyType:" << item.nativeBodyType();
    if (!item.onlineMeetingExternalLink().isEmpty())
        debug << ",extLink:" << item.onlineMeetingExternalLink();
    if (!item.onlineMeetingConfLink().isEmpty())
        debug << ",confLink:" << item.onlineMeetingConfLink();
    if (item.localStorageAccountId() != 0)
        debug << ",locStAccId:" << quint64(item.localStorageAccountId());
    // Left without blanks, unlike the other records.
    debug << "}";
    return debug;
}

// The parts are not padded with zeros: 9:05:07 is written as 9:5:7.
QDebug operator<<(QDebug debug, const MSSystemTime &time)
{
    const bool spaces = debug.autoInsertSpaces();
    debug.nospace() << "MSSystemTime{" << time.year << "-" << time.month << "-" << time.day
                    << ", weekDay(" << time.dayOfWeek << "), " << time.hour << ":" << time.minute
                    << ":" << time.second << "." << time.milliseconds << "}";
    debug.setAutoInsertSpaces(spaces);
    return debug;
}

// The two changeover dates are written by the operator above. It restores the setting it found,
// which is off here, so the rest of the record stays without blanks.
QDebug operator<<(QDebug debug, const MSTimeZoneInformation &info)
{
    const bool spaces = debug.autoInsertSpaces();
    debug.nospace() << "MSTimeZoneInformation{bias:" << info.bias << ",stdName:" << info.stdName
                    << ",stdDate:" << info.stdDate << ",stdBias:" << info.stdBias
                    << ",dltName:" << info.dltName << ",dltTime:" << info.dltTime
                    << ",dltBias:" << info.dltBias << "}";
    debug.setAutoInsertSpaces(spaces);
    return debug;
}

/*
 * Gives the shared names their texts, builds meeting marks and service names, and carries the map
 * of unmet policies over D-Bus. The constants are set at static initialisation, and the functions
 * after them only join a fixed text to their argument. The two map operators mirror each other,
 * and QtDBus uses them once registerEasDBusTypes() has registered the map type, so a change to the
 * layout in one must be made in the other.
 */
#include "exchangeactivesync.h"

#include <QDBusVariant>
#include <QStandardPaths>

namespace ExchangeActiveSync {

// A const at namespace scope stays private to its source file unless it was declared extern first,
// so these definitions need the header included above to be visible elsewhere.
const QLatin1String CalendarRemoteUidParamName("V-IDUVEZAVUZ-IRAVER-ADI");
// The text of CalendarRemoteUidParamName behind "X-". The two are separate literals, so a change
// to one must be made in the other.
const QLatin1String CalendarRemoteUidPropertyName("X-V-IDUVEZAVUZ-IRAVER-ADI");
const QLatin1String CalendarAppointmentReplyTimeParamName("X-EAS-APPOINTMENT-REPLY-TIME");
const QLatin1String CalendarDisallowCounterParamName("X-MICROSOFT-DISALLOW-COUNTER");
const QLatin1String CalendarResponseRequestedParamName("X-EAS-RESPONSE-REQUESTED");
const QLatin1String CalendarNativeBodyTypeParamName("X-EAS-NATIVE-BODY-TYPE");
const QLatin1String CalendarMsAlldayParamName("X-MICROSOFT-CDO-ALLDAYEVENT");
const QLatin1String CalendarMeetingStatusParamName("X-EAS-MEETING-STATUS");
const QLatin1String CalendarResponseTypeParamName("X-EAS-RESPONSE-TYPE");
const QLatin1String CalendarMeetingConfLinkParamName("X-EAS-CONF-LINK");
const QLatin1String CalendarMeetingExtLinkParamName("X-EAS-EXT-LINK");
const QLatin1String CalendarSensitivityParamName("X-EAS-SENSITIVITY");
const QLatin1String CalendarBusyStatusParamName("X-EAS-BUSY-STATUS");
const QLatin1String CalendarUidParamName("X-EAS-UID");
const QLatin1String CalendarDeviceOnlyPropertyName("X-EAS-DEVICE-ONLY");
const QLatin1String CalendarDeviceOnlyVersionPropertyName("X-EAS-DEVICE-ONLY-VERSION");
const QLatin1String CalendarUnreadableSeriesPropertyName("X-EAS-UNREADABLE-SERIES");
const QLatin1String CalendarAllDayZonePropertyName("X-EAS-ALLDAY-ZONE");
const QLatin1String CalendarICalVersion("2.0");
const QLatin1String CalendarBoolValueFalse("FALSE");
const QLatin1String CalendarBoolValueTrue("TRUE");
const QLatin1String ExchangeCalendarPluginName("TessarilInvitationHandler");
const QLatin1String EAS_DBUS_PEER_PATH_NAME("/");
const QLatin1String EAS_DBUS_PATH_NAME("/");
const QLatin1String EAS_DBUS_SERVICE_NAME("diz.ovirevarir.izovorade");
const QLatin1String MESSAGE_CLASS_MEETING_NOTIFICATION("IPM.Notification.Meeting");
const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_CANCELLED("IPM.Schedule.Meeting.Canceled");
const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_DECLINE("IPM.Schedule.Meeting.Resp.Neg");
const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_TENTATIVE("IPM.Schedule.Meeting.Resp.Tent");
const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_ACCEPT("IPM.Schedule.Meeting.Resp.Pos");
const QLatin1String MESSAGE_CLASS_MEETING_REQUEST("IPM.Schedule.Meeting.Request");
const QLatin1String MESSAGE_GLOBAL_OBJ_ID("X-EAS-MESSAGE-GLOBAL-OBJ-ID");
const QLatin1String MESSAGE_CLASS_FIELD("X-EAS-MESSAGE-CLASS");
const QLatin1String MESSAGE_SEND_UNCONFIRMED_FIELD("X-EAS-SEND-UNCONFIRMED");
const QLatin1String MESSAGE_MEETING_ANSWER_FIELD("X-EAS-MEETING-ANSWER");

// GenericDataLocation holds no application name, so the daemon and a client running with the same
// user and environment arrive at the same socket path.
const QString EAS_DBUS_PEER_ADDRESS =
    QStringLiteral("unix:path=%1/system/privileged/eas-tessaril/eas.sock")
        .arg(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));

// Prefixed, so that no event uid reads as a mail's id.
QString meetingAnswerMark(quint64 invitationMessageId)
{
    return QStringLiteral("mail:") + QString::number(invitationMessageId);
}

QString meetingAnswerMark(const QString &eventUid)
{
    // Mail 42 gives "mail:42", while an event whose uid is the text "42" gives "event:42". The
    // type of the argument alone picks the overload.
    return QStringLiteral("event:") + eventUid;
}

// The provider "tessarileas" gives "tessarileas-email"; the provider is taken as it is, without a
// check.
QString emailServiceName(const QString &provider)
{
    return provider + QStringLiteral("-email");
}

QString calendarServiceName(const QString &provider)
{
    return provider + QStringLiteral("-calendar");
}

QString contactsServiceName(const QString &provider)
{
    return provider + QStringLiteral("-contacts");
}

} // namespace ExchangeActiveSync

QDBusArgument &operator<<(QDBusArgument &argument, const ExchangeActiveSync::FailedPolicyMap &map)
{
    // The key and value types are named before any entry, so an empty map also goes out as a{iv}.
    argument.beginMap(QMetaType::Int, qMetaTypeId<QDBusVariant>());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        argument.beginMapEntry();
        // The wrapper gives all entries one D-Bus value type, so a number and a text can stand in
        // the same map.
        argument << it.key() << QDBusVariant(it.value());
        argument.endMapEntry();
    }
    argument.endMap();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ExchangeActiveSync::FailedPolicyMap &map)
{
    // Entries the caller's map already held are dropped, so the result is the message's alone.
    map.clear();
    argument.beginMap();
    while (!argument.atEnd()) {
        int key = 0;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        // The wrapper comes off again here. Should a key come twice, insert() replaces the earlier
        // value and the last one stays.
        map.insert(key, value.variant());
    }
    argument.endMap();
    return argument;
}

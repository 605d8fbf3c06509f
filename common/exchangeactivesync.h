#ifndef EXCHANGEACTIVESYNC_H
#define EXCHANGEACTIVESYNC_H

#include "tessarileascommon_global.h"

#include <QDBusArgument>
#include <QLatin1String>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

// Names every deliverable shares: the daemon's D-Bus addresses, the custom
// properties kept on calendar events, meeting message classes and the custom
// fields of stored mails.
namespace ExchangeActiveSync {

// Custom properties of calendar events.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarRemoteUidParamName;
// The name the remote uid is stored under on an event: the calendar library
// keeps only custom properties named "X-…".
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarRemoteUidPropertyName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarAppointmentReplyTimeParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarDisallowCounterParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarResponseRequestedParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarNativeBodyTypeParamName;
// Written only into the iTIP data of received meeting requests.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarMsAlldayParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarMeetingStatusParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarResponseTypeParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarMeetingConfLinkParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarMeetingExtLinkParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarSensitivityParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarBusyStatusParamName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarUidParamName;
// An event that stays on the device only: why, for the calendar app to show,
// and the version (the stamp of its last change) that was held back.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarDeviceOnlyPropertyName;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarDeviceOnlyVersionPropertyName;
// A server series kept as a single event, its recurrence unreadable here.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarUnreadableSeriesPropertyName;
// The zone whose midnights begin a server all-day event's days: the device
// keeps the days, the server names them by those instants.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarAllDayZonePropertyName;

// iCalendar values.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarICalVersion;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarBoolValueFalse;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String CalendarBoolValueTrue;

// Plug-in name of this service's notebooks; routes their invitations to our handler.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String ExchangeCalendarPluginName;

// D-Bus. The two paths are the same text but belong to different interfaces.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String EAS_DBUS_PEER_PATH_NAME;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String EAS_DBUS_PATH_NAME;
// The daemon's bus name, and also the name of its main interface.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String EAS_DBUS_SERVICE_NAME;

// Message classes of meeting mails.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_CLASS_MEETING_NOTIFICATION;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_CANCELLED;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_DECLINE;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_TENTATIVE;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_CLASS_MEETING_REQUEST_ACCEPT;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_CLASS_MEETING_REQUEST;

// Custom fields of stored mails.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_GLOBAL_OBJ_ID;
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_CLASS_FIELD;
// An outgoing mail that may have gone out, taken out of the Outbox back among
// the drafts rather than sent again unasked (SendUnconfirmedStatus).
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_SEND_UNCONFIRMED_FIELD;
// A reply mail prepared for the answer to one meeting, whose value names the
// meeting as meetingAnswerMark() does. The daemon fills in, sends and removes
// only a mail marked for the meeting its call answers: any app may name any
// draft of the shared store.
extern TESSARIL_EAS_COMMON_EXPORT const QLatin1String MESSAGE_MEETING_ANSWER_FIELD;
// The meeting as the daemon's call names it: the invitation mail of this
// local id (meetingResponse), or the event of this uid
// (meetingResponseCalendar).
TESSARIL_EAS_COMMON_EXPORT QString meetingAnswerMark(quint64 invitationMessageId);
TESSARIL_EAS_COMMON_EXPORT QString meetingAnswerMark(const QString &eventUid);

// Address of the daemon's peer-to-peer server, fixed when the library is
// loaded. The server listens on the path after the "unix:path=" prefix.
extern TESSARIL_EAS_COMMON_EXPORT const QString EAS_DBUS_PEER_ADDRESS;

// The user's answer to a meeting request (userResponse of meetingResponse*).
enum EasMeetingResponseTypes {
    MeetingResponseAccept = 1,
    MeetingResponseTentative = 2,
    MeetingResponseDecline = 3
};

// The status requestFinished gives a sendMail whose mail may have reached the
// server without the daemon learning whether it did: neither sent nor failed.
// Where the server keeps a copy in Sent Items, the daemon looks for it there
// before the message goes again. Where it keeps none, the daemon takes the
// message out of the Outbox, marked with MESSAGE_SEND_UNCONFIRMED_FIELD, at
// once or at the next attempt: it goes again only when the user sends it.
enum SendStatuses {
    SendUnconfirmedStatus = -10
};

// The end of an answer to a meeting (meetingResponse*) that could not go
// now: the daemon keeps it, with its reply mail, and sends it again at the
// account's next synchronisation, also after a restart.
enum AnswerStatuses {
    AnswerKeptStatus = -14
};

// Bit mask of the services a sync covers (service of syncService).
enum SyncServices {
    EmailService = 1,
    CalendarService = 2,
    ContactsService = 4
};

// The accounts database's services of an account, named after its provider
// ("tessarileas" or "tessarileas-oauth"); the engine reads their settings and
// the sync plug-ins their enabled state.
TESSARIL_EAS_COMMON_EXPORT QString emailServiceName(const QString &provider);
TESSARIL_EAS_COMMON_EXPORT QString calendarServiceName(const QString &provider);
TESSARIL_EAS_COMMON_EXPORT QString contactsServiceName(const QString &provider);

// Provisioning policies the device does not meet: policy number to the
// server's value. D-Bus signature a{iv}.
typedef QMap<int, QVariant> FailedPolicyMap;

} // namespace ExchangeActiveSync

// D-Bus form of FailedPolicyMap (a{iv}): each value travels as a variant.
TESSARIL_EAS_COMMON_EXPORT QDBusArgument &operator<<(QDBusArgument &argument,
                                                     const ExchangeActiveSync::FailedPolicyMap &map);
TESSARIL_EAS_COMMON_EXPORT const QDBusArgument &operator>>(const QDBusArgument &argument,
                                                           ExchangeActiveSync::FailedPolicyMap &map);

#endif // EXCHANGEACTIVESYNC_H

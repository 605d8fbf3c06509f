#include "tessarilinvitationhandler.h"

#include "easdaemonwatcher.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"

#include <qmailaccount.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailmessagesortkey.h>
#include <qmailstore.h>
#include <qmailtransmitaction.h>

#include <Accounts/Account>
#include <Accounts/Manager>

#include <KCalendarCore/ICalFormat>

#include <extendedcalendar.h>
#include <extendedstorage.h>

#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QDebug>
#include <QEventLoop>
#include <QMetaEnum>
#include <QTimer>

using namespace ExchangeActiveSync;

namespace {
const int NotSupported = ServiceInterface::ErrorNotSupported;
// The messaging framework's local storage folder, for an account that has
// no folder of the kind.
const QMailFolderId LocalStorageFolder(1);

QString text(const QLatin1String &name)
{
    return QString(name);
}

QByteArray bytes(const QLatin1String &name)
{
    return QByteArray(name.data(), name.size());
}

QMailAccountId accountOf(const QString &accountId)
{
    return QMailAccountId(accountId.toULongLong());
}

QMailFolderId folderOr(const QMailAccount &account, QMailFolder::StandardFolder kind)
{
    const QMailFolderId folder = account.standardFolder(kind);
    return folder.isValid() ? folder : LocalStorageFolder;
}

// A part with no Content-Disposition header at all.
QMailMessagePart partOf(const QString &content, const QByteArray &type, QMailMessageBody::TransferEncoding encoding)
{
    QMailMessagePart part = QMailMessagePart::fromData(
            content, QMailMessageContentDisposition(QMailMessageContentDisposition::None),
            QMailMessageContentType(type), encoding);
    part.removeHeaderField(QStringLiteral("Content-Disposition"));
    return part;
}

// The answer the user gave, as the server takes it; 0 for a status that is
// no answer (needs action, delegated, to-do states).
int responseOf(KCalendarCore::Attendee::PartStat status)
{
    switch (status) {
    case KCalendarCore::Attendee::Accepted:
        return MeetingResponseAccept;
    case KCalendarCore::Attendee::Declined:
        return MeetingResponseDecline;
    case KCalendarCore::Attendee::Tentative:
        return MeetingResponseTentative;
    default:
        return 0;
    }
}

// How long the calendar waits for the daemon to end an answer before it is
// told the answer went.
const int AnswerWaitMs = 5000;
// A request's end when it was cancelled: its answer is kept, or gave way to
// a later one.
const int CancelledStatus = -4;

// Tests run the wait in a fraction of its time.
int scaled(int milliseconds)
{
    bool ok = false;
    const double scale = qEnvironmentVariable("EAS_TIME_SCALE").toDouble(&ok);
    if (!ok || scale <= 0)
        return milliseconds;
    return qMax(1, qRound(milliseconds * scale));
}

const char *const SendResponseName =
        "virtual bool TessarilInvitationHandler::sendResponse(const QString&, const Ptr&, const QString&)";
} // namespace

TessarilInvitationHandler::TessarilInvitationHandler()
    : QObject(nullptr)
    , mProxy(new EasDBusInterfaceProxy(EAS_DBUS_SERVICE_NAME, EAS_DBUS_PATH_NAME, QDBusConnection::sessionBus(), this))
    , mWatcher(new EasDaemonWatcher(QDBusConnection::sessionBus(), this))
    , mManager(new Accounts::Manager(this))
{
    connect(mProxy, &EasDBusInterfaceProxy::requestFinished, this, &TessarilInvitationHandler::onRequestFinished);
    connect(mWatcher, &EasDaemonWatcher::daemonLost, this, &TessarilInvitationHandler::onDaemonLost);
}

TessarilInvitationHandler::~TessarilInvitationHandler() = default;

bool TessarilInvitationHandler::sendInvitation(const QString &accountId, const QString &,
                                               const KCalendarCore::Incidence::Ptr &invitation, const QString &)
{
    qDebug() << "TessarilInvitationHandler::sendInvitation: accountId " << accountId.toULongLong();
    return sendInvitationOrUpdate(accountId, invitation);
}

bool TessarilInvitationHandler::sendUpdate(const QString &accountId, const KCalendarCore::Incidence::Ptr &invitation,
                                           const QString &)
{
    return sendInvitationOrUpdate(accountId, invitation);
}

QString TessarilInvitationHandler::pluginName() const
{
    return text(ExchangeCalendarPluginName);
}

QString TessarilInvitationHandler::icon() const
{
    return QString();
}

QString TessarilInvitationHandler::uiName() const
{
    return QString();
}

bool TessarilInvitationHandler::multiCalendar() const
{
    return true;
}

QString TessarilInvitationHandler::emailAddress(const mKCal::Notebook::Ptr &notebook)
{
    return emailAddress(notebook->account());
}

QString TessarilInvitationHandler::displayName(const mKCal::Notebook::Ptr &) const
{
    return QString();
}

bool TessarilInvitationHandler::downloadAttachment(const mKCal::Notebook::Ptr &, const QString &, const QString &)
{
    mError = NotSupported;
    return false;
}

bool TessarilInvitationHandler::deleteAttachment(const mKCal::Notebook::Ptr &, const KCalendarCore::Incidence::Ptr &,
                                                 const QString &)
{
    mError = NotSupported;
    return false;
}

bool TessarilInvitationHandler::shareNotebook(const mKCal::Notebook::Ptr &, const QStringList &)
{
    mError = NotSupported;
    return false;
}

QStringList TessarilInvitationHandler::sharedWith(const mKCal::Notebook::Ptr &)
{
    mError = NotSupported;
    return QStringList();
}

QString TessarilInvitationHandler::serviceName() const
{
    return text(ExchangeCalendarPluginName);
}

QString TessarilInvitationHandler::defaultNotebook() const
{
    return QString();
}

bool TessarilInvitationHandler::checkProductId(const QString &) const
{
    mError = NotSupported;
    return false;
}

int TessarilInvitationHandler::error() const
{
    return mError;
}

QString TessarilInvitationHandler::emailAddress(const QString &accountId)
{
    Accounts::Account *account = mManager->account(accountId.toUInt());
    if (!account) {
        qCritical() << "QString TessarilInvitationHandler::emailAddress(const QString&)"
                    << "Cannot allocate account object";
        return QString();
    }
    account->selectService(Accounts::Service());
    return account->valueAsString(QStringLiteral("connection/emailaddress"));
}

bool TessarilInvitationHandler::sendInvitationOrUpdate(const QString &accountId,
                                                       const KCalendarCore::Incidence::Ptr &incidence)
{
    qDebug() << "TessarilInvitationHandler::sendInvitationOrUpdate: accountId " << accountId.toULongLong();
    mError = 0;
    if (incidence->attendees().isEmpty()) {
        qDebug() << "No attendees";
        return false;
    }
    const QString remoteUid = incidence->nonKDECustomProperty(bytes(CalendarRemoteUidPropertyName));
    const bool cancellation = incidence->status() == KCalendarCore::Incidence::StatusCanceled;

    // The server knows the meeting by its remote uid; the calendar keeps its own.
    const KCalendarCore::Incidence::Ptr clone(incidence->clone());
    if (!remoteUid.isEmpty())
        clone->setUid(remoteUid);
    // The calendar writes an address as it is: a line break in one would end
    // its property and begin another in the mail's calendar part.
    const KCalendarCore::Person organizer = clone->organizer();
    clone->setOrganizer(KCalendarCore::Person(organizer.name(), singleLine(organizer.email())));
    KCalendarCore::Attendee::List attendees = clone->attendees();
    for (KCalendarCore::Attendee &attendee : attendees)
        attendee.setEmail(singleLine(attendee.email()));
    clone->setAttendees(attendees);
    KCalendarCore::ICalFormat format;
    // Nor may any other control character the calendar holds reach a
    // property raw (a tab may).
    const QString iTip = withoutControls(format.createScheduleMessage(
            clone, cancellation ? KCalendarCore::iTIPCancel : KCalendarCore::iTIPRequest));

    const QString own = emailAddress(accountId);
    QStringList recipients;
    for (const KCalendarCore::Attendee &attendee : clone->attendees()) {
        if (own.isEmpty() || attendee.email().compare(own, Qt::CaseInsensitive) != 0)
            recipients.append(attendee.email());
    }
    // The organizer alone: there is nobody to tell.
    if (recipients.isEmpty())
        return true;
    return sendEmail(accountId.toULongLong(), iTip, recipients, clone->summary(), clone->description(), cancellation);
}

bool TessarilInvitationHandler::sendEmail(quint64 accountId, const QString &iTipText, const QStringList &recipients,
                                          const QString &subject, const QString &bodyText, bool cancellation)
{
    const QMailAccountId id(accountId);
    if (!id.isValid()) {
        qWarning() << "Invalid account id in EAS invitation plugin sendMail:" << accountId;
        return false;
    }
    const QMailAccount account(id);

    QMailMessage message;
    message.setParentAccountId(id);
    message.setParentFolderId(folderOr(account, QMailFolder::OutboxFolder));
    message.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing | QMailMessage::ContentAvailable
                              | QMailMessage::PartialContentAvailable | QMailMessage::Read
                              | QMailMessage::HasAttachments,
                      true);
    message.setStatus(QMailMessage::CalendarInvitation, !cancellation);
    message.setStatus(QMailMessage::CalendarCancellation, cancellation);
    message.setDate(QMailTimeStamp(QDateTime::currentDateTime()));
    QList<QMailAddress> to;
    for (const QString &recipient : recipients)
        to.append(QMailAddress(recipient));
    message.setTo(to);
    message.setFrom(account.fromAddress());
    message.setSubject(subject);
    message.setMessageType(QMailMessage::Email);
    message.setMultipartType(QMailMessagePartContainer::MultipartAlternative);
    message.appendPart(partOf(bodyText, "text/plain;charset=UTF-8", QMailMessageBody::NoEncoding));
    message.appendPart(partOf(iTipText,
                              cancellation ? QByteArray("text/calendar;method=CANCEL;charset=\"utf-8\"")
                                           : QByteArray("text/calendar;method=REQUEST;charset=\"utf-8\""),
                              QMailMessageBody::Base64));
    if (!QMailStore::instance()->addMessage(&message))
        return false;

    // The message server takes the request; releasing the action does not
    // call it back, and a server that is not running finds the mail in the
    // Outbox on its next transmission.
    QMailTransmitAction action;
    action.transmitMessages(id);
    return true;
}

bool TessarilInvitationHandler::sendResponse(const QString &accountId, const KCalendarCore::Incidence::Ptr &invitation,
                                             const QString &)
{
    qDebug() << "TessarilInvitationHandler::sendResponse: accountId " << accountId.toULongLong();
    mError = 0;
    const KCalendarCore::Person organizer = invitation->organizer();
    if (organizer.isEmpty() || organizer.email().isEmpty()) {
        qWarning() << "TessarilInvitationHandler::sendResponse called with wrong invitation: there is no organizer!";
        return false;
    }
    const QMailAccountId id = accountOf(accountId);
    if (!id.isValid()) {
        qWarning() << "Invalid account id in EAS invitation plugin sendResponse:" << accountId;
        return false;
    }
    const QMailAccount account(id);
    const QString own = account.fromAddress().address();
    KCalendarCore::Attendee attendee;
    for (const KCalendarCore::Attendee &candidate : invitation->attendees()) {
        if (!own.isEmpty() && candidate.email().compare(own, Qt::CaseInsensitive) == 0) {
            attendee = candidate;
            break;
        }
    }
    if (attendee.isNull()) {
        qWarning() << SendResponseName << "sendResponse() called with wrong invitation: we are not invited. Address:"
                   << own;
        return false;
    }
    // Only an answer the user gave goes to the organizer.
    const int response = responseOf(attendee.status());
    if (!response) {
        qWarning() << SendResponseName << "unhandled attendee status:"
                   << QMetaEnum::fromType<KCalendarCore::Attendee::PartStat>().valueToKey(attendee.status());
        return false;
    }

    // One occurrence is named by its start in UTC seconds; 0 answers the series.
    const qint64 instanceId = invitation->hasRecurrenceId() ? invitation->recurrenceId().toSecsSinceEpoch() : 0;
    const quint64 requestMessageId = findRequestId(accountId, invitation);
    QMailMessage reply;
    // The daemon takes only a mail prepared for the meeting its call names.
    reply.setCustomField(text(MESSAGE_MEETING_ANSWER_FIELD),
                         requestMessageId ? meetingAnswerMark(requestMessageId) : meetingAnswerMark(invitation->uid()));
    reply.setParentAccountId(id);
    reply.setParentFolderId(folderOr(account, QMailFolder::DraftsFolder));
    reply.setStatus(QMailMessage::Outgoing | QMailMessage::ContentAvailable | QMailMessage::PartialContentAvailable
                            | QMailMessage::Read | QMailMessage::HasAttachments,
                    true);
    reply.setDate(QMailTimeStamp(QDateTime::currentDateTime()));
    reply.setTo(QMailAddress(organizer.email()));
    reply.setFrom(account.fromAddress());
    reply.setSubject(invitation->summary());
    reply.setMessageType(QMailMessage::Email);
    if (!QMailStore::instance()->addMessage(&reply)) {
        qCritical() << SendResponseName << "failed to add a response message to QMF";
        return false;
    }

    QDBusPendingReply<qulonglong> call;
    if (requestMessageId) {
        call = mProxy->meetingResponse(id.toULongLong(), requestMessageId, response, instanceId,
                                       reply.id().toULongLong());
    } else {
        qDebug() << SendResponseName << "No meeting invitation found, using event instead";
        call = mProxy->meetingResponseCalendar(id.toULongLong(), invitation->uid(), response, instanceId,
                                               reply.id().toULongLong());
    }
    call.waitForFinished();
    const quint64 requestId = call.isValid() ? call.value() : 0;
    if (!requestId) {
        qWarning() << SendResponseName << "Meeting response on EAS D-Bus failed";
        removeReplyMail(reply.id());
        return false;
    }
    mProxy->syncService(id.toULongLong(), EmailService | CalendarService);
    // The calendar shows the answer as given once the daemon has it: it
    // goes, or the daemon keeps it and sends it, mail and all, when it can
    // (also a daemon that went away meanwhile finds it on its next start).
    // Only an answer refused for good is told, and the user may give it
    // again. One the daemon still holds (behind a sync, or resending) is
    // not waited for with the user's input held back.
    const Wait end = requestEnd(requestId);
    if (!end.status) {
        if (end.daemonLost)
            qWarning() << SendResponseName << "The daemon went away holding the answer; it keeps it";
        else
            qDebug() << SendResponseName << "The daemon still holds the answer, request:" << requestId;
        mHeld.insert(requestId, {reply.id(), invitation->uid(),
                                 invitation->hasRecurrenceId() ? invitation->recurrenceId() : QDateTime(),
                                 attendee.email(), attendee.status()});
        return true;
    }
    if (*end.status == AnswerKeptStatus || *end.status == CancelledStatus) {
        qWarning() << SendResponseName << "The answer could not go now; the daemon keeps it, status:" << *end.status;
        return true;
    }
    if (*end.status != 0) {
        qWarning() << SendResponseName << "The meeting was not answered, status:" << *end.status;
        removeReplyMail(reply.id());
        return false;
    }
    return true;
}

TessarilInvitationHandler::Wait TessarilInvitationHandler::requestEnd(quint64 requestId)
{
    QEventLoop loop;
    Wait wait{&loop, std::nullopt};
    mWaits.insert(requestId, &wait);
    QTimer::singleShot(scaled(AnswerWaitMs), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    mWaits.remove(requestId);
    return wait;
}

quint64 TessarilInvitationHandler::findRequestId(const QString &accountId,
                                                 const KCalendarCore::Incidence::Ptr &incidence)
{
    const QString uid = incidence->nonKDECustomProperty(bytes(CalendarUidParamName));
    if (uid.isEmpty())
        return 0;
    // An invitation to one occurrence names its day. A series is answered by
    // the series' invitation; an occurrence by its own, else by the series'.
    const QDateTime occurrence = incidence->hasRecurrenceId() ? incidence->recurrenceId() : QDateTime();
    QMailStore *store = QMailStore::instance();
    const QMailMessageIdList ids = store->queryMessages(
            QMailMessageKey::parentAccountId(accountOf(accountId))
                    & QMailMessageKey::customField(text(MESSAGE_GLOBAL_OBJ_ID)),
            QMailMessageSortKey::timeStamp(Qt::DescendingOrder));
    quint64 series = 0;
    for (const QMailMessageId &id : ids) {
        const QMailMessageMetaData mail = store->messageMetaData(id);
        if (mail.customField(text(MESSAGE_CLASS_FIELD)).compare(MESSAGE_CLASS_MEETING_REQUEST, Qt::CaseInsensitive))
            continue;
        const QByteArray globalObjId = mail.customField(text(MESSAGE_GLOBAL_OBJ_ID)).toUtf8();
        const QByteArray derived = getCalendarUidFromGlobalObjId(globalObjId);
        const int end = derived.indexOf('\0');
        if (QString::fromUtf8(end < 0 ? derived : derived.left(end)).compare(uid, Qt::CaseInsensitive) != 0)
            continue;
        const QDate day = getOccurrenceDateFromGlobalObjId(globalObjId);
        if (!day.isValid()) {
            if (!occurrence.isValid())
                return id.toULongLong();
            if (!series)
                series = id.toULongLong();
        } else if (occurrence.isValid() && (day == occurrence.date() || day == occurrence.toUTC().date())) {
            return id.toULongLong();
        }
    }
    return series;
}

void TessarilInvitationHandler::onRequestFinished(quint64, quint64 requestId, int status)
{
    if (Wait *wait = mWaits.value(requestId)) {
        wait->status = status;
        wait->loop->quit();
    }
    // The daemon removes the reply mail of an answer it ended unsent. A
    // cancelled one is kept, or gave way to the user's later answer.
    if (!mHeld.contains(requestId))
        return;
    const HeldAnswer held = mHeld.take(requestId);
    if (status == 0 || status == AnswerKeptStatus || status == CancelledStatus)
        return;
    qWarning() << "A held meeting answer was not sent, status:" << status;
    withdrawAnswer(held);
}

void TessarilInvitationHandler::withdrawAnswer(const HeldAnswer &answer)
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()));
    const mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open() || !storage->load(answer.uid, answer.recurrenceId)) {
        qWarning() << "The calendar could not be told that the answer did not go:" << answer.uid;
        return;
    }
    const KCalendarCore::Incidence::Ptr incidence = calendar->incidence(answer.uid, answer.recurrenceId);
    KCalendarCore::Attendee::List attendees = incidence ? incidence->attendees() : KCalendarCore::Attendee::List();
    bool changed = false;
    for (KCalendarCore::Attendee &attendee : attendees) {
        if (attendee.email().compare(answer.attendee, Qt::CaseInsensitive) == 0 && attendee.status() == answer.given) {
            attendee.setStatus(KCalendarCore::Attendee::NeedsAction);
            changed = true;
        }
    }
    if (changed) {
        incidence->setAttendees(attendees);
        if (!storage->save())
            qWarning() << "The calendar could not be told that the answer did not go:" << answer.uid;
    }
    storage->close();
}

void TessarilInvitationHandler::onDaemonLost()
{
    // A new daemon knows none of the requests; the answers are its to send.
    for (Wait *wait : qAsConst(mWaits)) {
        wait->daemonLost = true;
        wait->loop->quit();
    }
    mHeld.clear();
}

void TessarilInvitationHandler::removeReplyMail(const QMailMessageId &id)
{
    if (QMailStore::instance()->messageMetaData(id).id().isValid())
        QMailStore::instance()->removeMessage(id);
}

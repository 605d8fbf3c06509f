/*
 * Sends the user's answers to meetings in two stages: a MeetingResponse command tells the server,
 * then SendMail commands, one at a time, carry the answer mails to the organizers. Answers are
 * queued while the request is idle and recorded in the engine database at once, so that
 * keptAnswers() can take up what was cut short. mState tells onCommandFinished(), retrySend() and
 * resumeRequest() which stage is running. reportRequestCompleted() settles at the end which
 * records and mails stay. Two process-wide sets, shared by all requests, keep an answer from going
 * twice and an outdated one from going on.
 */
#include "meetingresponserequest.h"

#include "calendarstorage.h"
#include "debugtools.h"
#include "eas.h"
#include "easdatabase.h"
#include "easemailitem.h"
#include "exchangeactivesync.h"
#include "mailstorage.h"
#include "meetingresponsecommand.h"
#include "protocolutils.h"
#include "sendmailcommand.h"
#include "sendmailrequest.h"

#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>

namespace {
// The status of a command whose network reply was aborted. It lies in the range goesAgain()
// accepts, so the answer is kept either way; turning it into RequestStatusCancelled makes the
// request end as cancelled instead of as RequestStatusAnswerKept.
const int kStoppedStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;

// The kept answers a live request holds: no other request takes them, and a
// new answer does not replace them.
QSet<qint64> &heldAnswers()
{
    // One set for the whole process, made on first use and used without a lock: code that reaches
    // it has to run on one thread.
    static QSet<qint64> held;
    return held;
}

// Held answers the user has since answered again: they no longer go, and
// what of them still runs sends no mail.
QSet<qint64> &supersededAnswers()
{
    // An id stays here until the request that holds it is destroyed. Its database record is gone
    // by then, as keep() forgets it in the same pass that adds the id.
    static QSet<qint64> superseded;
    return superseded;
}

// Both sets are cleared together. An id left in the held set would make keptAnswers() pass over
// its record for as long as the process runs. An entry without a record has id 0, which is in
// neither set, so releasing it does nothing.
void release(qint64 keptId)
{
    heldAnswers().remove(keptId);
    supersededAnswers().remove(keptId);
}

// An end that says nothing of the answer itself: the network, a busy
// server, a policy to take first, or a stop; the answer goes again later.
bool goesAgain(int status)
{
    // The statuses listed come from three sources: the request itself, the MeetingResponse reply
    // and the statuses common to all commands. A status that is neither listed nor a network error
    // is final, and settleKeptAnswers() then forgets the record.
    switch (status) {
    case Request::RequestStatusNoProtocolVersion:
    case Request::RequestStatusCancelled:
    case Request::RequestStatusProvisionFailed:
    case Request::RequestStatusNetworkUnavailable:
    case BaseProtocolCommand::NotWbxmlReplyStatus:
    case Eas::MeetingResponseStatusServerMailboxError:
    case Eas::MeetingResponseStatusServerError:
    case Eas::CommonStatusServerError:
    case Eas::CommonStatusServerErrorRetryLater:
    case Eas::CommonStatusMailboxServerOffline:
        return true;
    default:
        // Network errors are numbered upward from NetworkErrorBase, so this one comparison takes
        // them all, kStoppedStatus included.
        return status >= BaseProtocolCommand::NetworkErrorBase;
    }
}
} // namespace

// An answer by invitation mail. eventId stays empty, and that is how the rest of the code tells
// this kind from an answer by calendar event.
MeetingResponseRequest::RequestData::RequestData(quint64 requestMessageId, qint64 instanceId,
                                                 quint64 replyMessageId,
                                                 EasItemsCommon::UserResponseType userResponse)
    : requestMessageId(requestMessageId)
    , instanceId(instanceId)
    , replyMessageId(replyMessageId)
    , userResponse(userResponse)
{
}

// An answer by calendar event. The event id must not be empty, or later steps would look for an
// invitation mail instead.
MeetingResponseRequest::RequestData::RequestData(const QString &eventId, qint64 instanceId,
                                                 quint64 replyMessageId,
                                                 EasItemsCommon::UserResponseType userResponse)
    : instanceId(instanceId)
    , replyMessageId(replyMessageId)
    , userResponse(userResponse)
    , eventId(eventId)
{
}

MeetingResponseRequest::MeetingResponseRequest(quint64 accountId, quint64 requestId, QObject *parent)
    : Request(accountId, requestId, parent)
{
}

// The ids are released here and not when the request completes: a completed request that still
// exists goes on holding its records, and keptAnswers() makes no second request for them until it
// is deleted.
MeetingResponseRequest::~MeetingResponseRequest()
{
    // Unended, as when the daemon stops: the record stays for the next start.
    for (const RequestData &entry : qAsConst(mQueue))
        release(entry.keptId);
}

// Builds one request for each record that no live request holds, so the end of one answer does not
// touch the others. The requests are not started here. They belong to the given parent and have
// request id 0.
QList<MeetingResponseRequest *> MeetingResponseRequest::keptAnswers(quint64 accountId, QObject *parent)
{
    QList<MeetingResponseRequest *> requests;
    for (const EasDatabase::KeptAnswer &kept : EasDatabase::instance()->keptAnswers(accountId)) {
        // The record is already on its way in another request; a second one would send the same
        // answer twice.
        if (heldAnswers().contains(kept.id))
            continue;
        RequestData entry = kept.eventId.isEmpty()
                ? RequestData(kept.requestMessageId, kept.instanceId, kept.replyMessageId,
                              EasItemsCommon::UserResponseType(kept.response))
                : RequestData(kept.eventId, kept.instanceId, kept.replyMessageId,
                              EasItemsCommon::UserResponseType(kept.response));
        // With the id set, the new request updates and forgets the existing record instead of
        // writing another. With taken set, startMeetingResponseCommand() passes over the entry and
        // its mail is all that goes.
        entry.keptId = kept.id;
        entry.taken = kept.taken;
        auto *request = new MeetingResponseRequest(accountId, 0, parent);
        request->mQueue.append(entry);
        // A recorded organizer means the mail was already written for this answer. Putting it in
        // mOrganizers makes writeReply() return at once, without the invitation, which may be gone
        // by now.
        if (!kept.organizer.isEmpty() && entry.replyMessageId)
            request->mOrganizers.insert(entry.replyMessageId, kept.organizer);
        // Marked before the request is handed out, so that another call of keptAnswers() before it
        // starts does not pick up the same record.
        heldAnswers().insert(kept.id);
        qCInfo(eas) << "A kept answer to a meeting goes again:" << kept.id
                    << (kept.taken ? "its mail alone" : "answer and mail");
        requests.append(request);
    }
    return requests;
}

// Gives an empty string when the invitation cannot be found or parsed, or holds no event. keep()
// then matches earlier answers by their ids alone.
QString MeetingResponseRequest::meetingUid(const RequestData &entry)
{
    // The calendar names an event by its meeting's UID.
    if (!entry.eventId.isEmpty())
        return entry.eventId;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : nullptr;
    const QString text = mailStorage ? mailStorage->invitationText(entry.requestMessageId) : QString();
    if (text.isEmpty())
        return QString();
    KCalendarCore::MemoryCalendar::Ptr calendar(new KCalendarCore::MemoryCalendar(QTimeZone::utc()));
    KCalendarCore::ICalFormat format;
    if (!format.fromString(calendar, text))
        return QString();
    const KCalendarCore::Event::List events = calendar->rawEvents();
    // One event is enough: the changed occurrences of a recurring meeting carry the UID of their
    // series.
    return events.isEmpty() ? QString() : events.first()->uid();
}

// Drops earlier answers to the same meeting and occurrence, records this one and queues it. The
// entry is taken by value because it gets its record id here. The search must come before
// keepAnswer(), or the new record would match itself and be forgotten.
void MeetingResponseRequest::keep(RequestData entry)
{
    EasDatabase *database = EasDatabase::instance();
    // An answer by the invitation mail and one by the calendar event are to
    // the same meeting when they name the same UID.
    const QString uid = meetingUid(entry);
    for (const EasDatabase::KeptAnswer &kept : database->keptAnswers(accountId())) {
        // Two answers of the same kind match by their ids, without a UID. An answer by mail 42
        // whose invitation has the UID "Ab1" and a later one by event "AB1" match by the second
        // test. An empty UID is left out, since two unreadable invitations would otherwise count
        // as one meeting.
        const bool sameMeeting = (kept.eventId == entry.eventId && kept.requestMessageId == entry.requestMessageId)
                || (!uid.isEmpty() && kept.meetingUid.compare(uid, Qt::CaseInsensitive) == 0);
        // An answer to one occurrence leaves the answers to other occurrences, and to the meeting
        // as a whole (instance 0), as they are.
        if (kept.instanceId != entry.instanceId || !sameMeeting)
            continue;
        // The organizer reads the last answer only. One a request holds goes
        // no further than it got; where it reached the server already, this
        // one goes after it, as the queue has them.
        if (heldAnswers().contains(kept.id)) {
            qCInfo(eas) << "A new answer supersedes the answer under way" << kept.id;
            // The holder may be this same request, when one meeting is answered twice before the
            // start. The earlier entry then stays in mQueue, and isSuperseded() makes the later
            // steps pass over it.
            supersededAnswers().insert(kept.id);
        } else {
            qCInfo(eas) << "A new answer replaces the kept answer" << kept.id;
        }
        // Built as an answer by mail and then given the event id, which serves both kinds:
        // replyMail() looks at eventId first and uses the message id only when that is empty.
        RequestData replaced(kept.requestMessageId, kept.instanceId, kept.replyMessageId,
                             EasItemsCommon::UserResponseType(kept.response));
        replaced.eventId = kept.eventId;
        removeReplyMail(replaced);
        database->forgetAnswer(accountId(), kept.id);
    }
    EasDatabase::KeptAnswer kept;
    kept.requestMessageId = entry.requestMessageId;
    kept.eventId = entry.eventId;
    kept.instanceId = entry.instanceId;
    kept.response = entry.userResponse;
    kept.replyMessageId = entry.replyMessageId;
    kept.meetingUid = uid;
    // An id of 0 means that no record was made. The entry is queued all the same, and the steps
    // that update or forget a record pass over it.
    entry.keptId = database->keepAnswer(accountId(), kept);
    if (entry.keptId)
        heldAnswers().insert(entry.keptId);
    else
        qCCritical(eas) << "The answer could not be kept: it goes now or not at all";
    mQueue.append(entry);
}

// Takes away the database record only. The id stays in the held set until the request is
// destroyed.
void MeetingResponseRequest::forgetAnswer(const RequestData &entry)
{
    if (entry.keptId)
        EasDatabase::instance()->forgetAnswer(accountId(), entry.keptId);
}

// Only while it is still the mail prepared for the answer: its id may be
// another mail's by now.
void MeetingResponseRequest::removeReplyMail(const RequestData &entry)
{
    // An id of 0 stands for an answer without a mail.
    if (!entry.replyMessageId)
        return;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : nullptr;
    if (mailStorage && holdsCallerMessage(replyMail(entry))
        && !mailStorage->deleteEmailsByLocalIds({entry.replyMessageId}))
        qCCritical(eas) << "The reply mail of an ended answer could not be removed:" << entry.replyMessageId;
}

// Decides what is left of the answers when the request ends. If every entry was superseded, the
// request counts as cancelled. If the end was temporary, the records stay for a later request.
// Otherwise the records are forgotten, and a mail that will not go is removed. It may change the
// status, so it has to run before the end is reported.
void MeetingResponseRequest::settleKeptAnswers()
{
    // A superseded answer's record went when the later one came.
    bool ownAnswers = false;
    for (const RequestData &entry : qAsConst(mQueue)) {
        if (!isSuperseded(entry))
            ownAnswers = true;
        else if (!mSentReplyMails.contains(entry.replyMessageId))
            removeReplyMail(entry);
    }
    if (!ownAnswers) {
        qCInfo(eas) << "Every answer of the request gave way to a later one";
        setStatus(RequestStatusCancelled);
        return;
    }
    const int end = status();
    // For example, an end of NetworkErrorBase + 3 is reported as RequestStatusAnswerKept, and the
    // records stay for keptAnswers() to find.
    if (end != RequestStatusSuccess && goesAgain(end)) {
        qCWarning(eas) << "The answer did not go, status:" << end << "; it is kept and goes again later";
        // A cancelled request ends as cancelled, whatever it kept.
        if (end != RequestStatusCancelled)
            setStatus(RequestStatusAnswerKept);
        // The server removes an invitation once an answer reaches it: the
        // mail is written while the invitation is there, and the answer can
        // go by it alone.
        for (const RequestData &entry : qAsConst(mQueue)) {
            if (entry.replyMessageId && entry.requestMessageId && !isSuperseded(entry)
                && holdsCallerMessage(replyMail(entry)) && !writeReply(entry))
                qCWarning(eas) << "The kept answer's mail could not be written now:" << entry.replyMessageId;
        }
        return;
    }
    for (const RequestData &entry : qAsConst(mQueue)) {
        // The record was forgotten when the later answer came, and the loop above has dealt with
        // the mail.
        if (isSuperseded(entry))
            continue;
        forgetAnswer(entry);
        // Neither sent nor to be sent: it does not wait, half-built, for a
        // transmission of the Outbox.
        if (end != RequestStatusSuccess && end != RequestStatusMessageRefused
            && !mSentReplyMails.contains(entry.replyMessageId))
            removeReplyMail(entry);
    }
}

// Accepted only before the start, since the running stages match results to the queue by position.
// The answer is in the database when this returns, so it outlives a stop of the process before
// startRequest(). A call that is turned down is logged and queues nothing. A replyMessageId of 0
// means that no mail goes to the organizer.
void MeetingResponseRequest::appendRequest(int userResponse, quint64 requestMessageId, qint64 instanceId,
                                           quint64 replyMessageId)
{
    if (mState != Idle) {
        qCCritical(eas) << "Wrong state:" << mState;
        return;
    }
    if (requestMessageId == 0) {
        qCCritical(eas) << "No ID for request message";
        return;
    }
    keep(RequestData(requestMessageId, instanceId, replyMessageId, EasItemsCommon::UserResponseType(userResponse)));
}

void MeetingResponseRequest::appendRequestEvent(int userResponse, const QString &eventId, qint64 instanceId,
                                                quint64 replyMessageId)
{
    if (mState != Idle) {
        qCCritical(eas) << "Wrong state:" << mState;
        return;
    }
    // An empty id would make the entry read as an answer by invitation mail.
    if (eventId.isEmpty()) {
        qCCritical(eas) << "No ID for request event";
        return;
    }
    keep(RequestData(eventId, instanceId, replyMessageId, EasItemsCommon::UserResponseType(userResponse)));
}

QString MeetingResponseRequest::commandName() const
{
    return QString::fromLatin1(ProtocolUtils::CommandMeetingResponse);
}

// Names the mails the request depends on. The invitation may be a message of any kind, but the
// reply mail must still be a meeting answer with the mark of this meeting, which guards against a
// local id that has passed to another mail. Superseded entries are listed too.
QList<Request::CallerMessage> MeetingResponseRequest::callerMessages() const
{
    QList<CallerMessage> messages;
    for (const RequestData &entry : mQueue) {
        if (entry.requestMessageId)
            messages.append({entry.requestMessageId, MailStorage::AnyMessage, QString()});
        if (entry.replyMessageId)
            messages.append(replyMail(entry));
    }
    return messages;
}

// An entry can be superseded at any moment while a command runs, so this is asked anew at each
// step. dropped is set only while a MeetingResponse command is being built and records that the
// entry was left out of it. An entry superseded after that has dropped unset and still counts as
// sent.
bool MeetingResponseRequest::isSuperseded(const RequestData &entry)
{
    return entry.dropped || (entry.keptId && supersededAnswers().contains(entry.keptId));
}

Request::CallerMessage MeetingResponseRequest::replyMail(const RequestData &entry)
{
    // The meeting as the call named it.
    const QString mark = entry.eventId.isEmpty() ? ExchangeActiveSync::meetingAnswerMark(entry.requestMessageId)
                                                 : ExchangeActiveSync::meetingAnswerMark(entry.eventId);
    return {entry.replyMessageId, MailStorage::MeetingAnswerMessage, mark};
}

void MeetingResponseRequest::startRequest()
{
    startMeetingResponseCommand();
}

// Stops the running command and does not end the request itself. Between commands there is nothing
// to stop here.
void MeetingResponseRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

// The answers are settled before the sent mails are deleted, because settleKeptAnswers() reads
// mSentReplyMails and deleteAllResponseEmails() empties it. The check keeps a second call from
// settling again.
void MeetingResponseRequest::reportRequestCompleted()
{
    if (!isCompleted()) {
        settleKeptAnswers();
        deleteAllResponseEmails();
    }
    mState = Idle;
    Request::reportRequestCompleted();
}

// The status has to be set first: settleKeptAnswers() goes by it to keep or forget the answers.
void MeetingResponseRequest::fail(int status)
{
    setStatus(status);
    reportRequestCompleted();
}

// Builds one command from the entries the server has yet to take, and runs again for each resend
// and resume. If one entry cannot be named to the server, the whole request fails before anything
// of this round is sent.
void MeetingResponseRequest::startMeetingResponseCommand()
{
    if (mCommand) {
        qCWarning(eas) << "Cancelling outstanding command";
        // The old command has to go before mCommand is set to a new one, so that its end is not
        // taken for the new one's.
        dropCommand(mCommand);
    }
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account object for account:" << accountId();
        fail(RequestStatusFailed);
        return;
    }
    const QSharedPointer<MailStorage> mailStorage = easAccount->mailStorage();
    if (!mailStorage) {
        qCCritical(eas) << "No email storage for account:" << accountId();
        fail(RequestStatusFailed);
        return;
    }
    const QSharedPointer<CalendarStorage> calendarStorage = easAccount->calendarStorage();
    if (!calendarStorage) {
        qCCritical(eas) << "No calendar storage for account:" << accountId();
        fail(RequestStatusFailed);
        return;
    }
    if (mQueue.isEmpty()) {
        qCCritical(eas) << "No responses";
        fail(RequestStatusInvalidRequest);
        return;
    }

    EasDatabase *database = EasDatabase::instance();
    QList<MeetingResponseRequestContainer> responses;
    for (RequestData &entry : mQueue) {
        // Fixed for this round, so that processMeetingResponseFinished() can rebuild the exact
        // list of entries sent, even if more of them are superseded while the command runs.
        if (isSuperseded(entry)) {
            entry.dropped = true;
            continue;
        }
        // Taken before, as the server said: only its mail is left to go.
        if (entry.taken)
            continue;
        MeetingResponseRequestContainer response;
        response.setUserResponse(entry.userResponse);
        if (!entry.eventId.isEmpty()) {
            // Each calendar numbers its events on its own: the folder is the
            // event's, not whichever holds an event of that server id.
            const EasCalendarItem event = database->calendarItemByLocalId(accountId(), entry.eventId);
            const QString serverId = event.serverId();
            if (serverId.isEmpty()) {
                qCCritical(eas) << "No calendar server-id for:" << entry.eventId;
                fail(RequestStatusFailed);
                return;
            }
            const QString folder = event.collectionId();
            if (folder.isEmpty()) {
                qCCritical(eas) << "No collection server-id for:" << entry.eventId;
                fail(RequestStatusFailed);
                return;
            }
            response.setCollectionId(folder);
            response.setRequestId(serverId);
        } else {
            const QString serverUid = mailStorage->serverUidFromMessageId(entry.requestMessageId);
            // Only an answer whose mail is already written, as its known organizer shows, can do
            // without the invitation. Any other fails just below.
            if (serverUid.isEmpty() && entry.replyMessageId && mOrganizers.contains(entry.replyMessageId)) {
                qCWarning(eas) << "The invitation" << entry.requestMessageId
                               << "is gone: the server can no longer take the answer, its mail goes alone";
                entry.taken = true;
                continue;
            }
            if (serverUid.isEmpty()) {
                qCCritical(eas) << "No server UID for message:" << entry.requestMessageId;
                fail(RequestStatusFailed);
                return;
            }
            // The server may remove the invitation as soon as it takes the
            // answer, also when the daemon stops before hearing so: the mail
            // is written now, and the answer can then go by it alone.
            if (entry.replyMessageId && holdsCallerMessage(replyMail(entry)) && !writeReply(entry))
                qCWarning(eas) << "The answer's mail could not be written now:" << entry.replyMessageId;
            const EasEmailItem request =
                    database->emailItemByLocalId(accountId(), QString::number(entry.requestMessageId));
            const QString serverId = request.serverId();
            if (serverId.isEmpty()) {
                // A mailbox search result: its server uid is the search's long id.
                qCDebug(eas) << "No server ID in cache for:" << entry.requestMessageId
                             << ", UID should be longId:" << serverUid;
                // The long id alone names the invitation here, in place of the pair of folder and
                // server id used below.
                response.setLongId(serverUid);
                responses.append(response);
                continue;
            }
            const QString folder = request.collectionId();
            if (folder.isEmpty()) {
                qCCritical(eas) << "No collection server-id for:" << serverId;
                fail(RequestStatusFailed);
                return;
            }
            response.setCollectionId(folder);
            response.setRequestId(serverId);
        }
        // The server names an occurrence as it writes its start: an all-day
        // one by its day's midnight in the meeting's zone, not the device's.
        if (entry.instanceId != 0) {
            // The name of an occurrence depends on the meeting's own time zone, so the meeting's
            // text is fetched from where the answer came from: the invitation mail or the calendar
            // event.
            const QString meeting = entry.eventId.isEmpty() ? mailStorage->invitationText(entry.requestMessageId)
                                                            : calendarStorage->getEventIcal(entry.eventId,
                                                                                            response.collectionId());
            response.setInstanceId(calendarStorage->occurrenceName(meeting, entry.instanceId));
        }
        responses.append(response);
    }

    // Everything queued was already taken or has been superseded, so the request goes straight to
    // the mails. When startSendMailCommand() returns false it has set the final status, and the
    // caller has to report the end.
    if (responses.isEmpty()) {
        // Cleared where the mail stage begins and not inside startSendMailCommand(), which is
        // called again between mails and must know which have gone.
        mSentReplyMails.clear();
        if (!startSendMailCommand())
            reportRequestCompleted();
        return;
    }

    auto *command = new MeetingResponseCommand(accountId(), this);
    command->appendRequests(responses);
    // Command and state are set before start(), so that onCommandFinished() finds them even if the
    // command ends at once.
    mCommand = command;
    mState = Responding;
    connect(command, &BaseProtocolCommand::finished, this, &MeetingResponseRequest::onCommandFinished);
    command->start();
}

// Takes the end of both kinds of command and passes it on by mState. A signal from a command that
// has been replaced, or one that comes after the request ended, is ignored. Provisioning and the
// common statuses are looked at first; when either takes over, the stage is left as it is, for
// resumeRequest() or retrySend() to go on from.
void MeetingResponseRequest::onCommandFinished(bool success)
{
    auto *command = qobject_cast<BaseProtocolCommand *>(sender());
    if (isCompleted() || (command && command != mCommand))
        return;
    if (provisioningTookOver(mCommand))
        return;
    if (!mCommand) {
        qCCritical(eas) << "command is null";
        fail(RequestStatusFailed);
        return;
    }
    const int status = mCommand->status();
    setStatus(status);
    if (handleCommonStatus(status))
        return;
    switch (mState) {
    case Responding:
        processMeetingResponseFinished(success);
        break;
    case SendingReply:
        processSendMailFinished(success);
        break;
    default:
        qCWarning(eas) << "unexpected state" << mState;
        fail(RequestStatusFailed);
        break;
    }
}

// Matches the server's results to the entries sent. Entries accepted or refused for good become
// taken; those with a temporary error stay untaken and go again. The mails start only when no
// result asks for a resend.
void MeetingResponseRequest::processMeetingResponseFinished(bool success)
{
    qCInfo(eas) << "MeetingResponse command finished: " << (success ? "true" : "false");
    if (!success) {
        qCWarning(eas) << "MeetingResponse command failed";
        // A run that failed before a status was recorded is no answer given.
        if (status() == 0)
            setStatus(RequestStatusFailed);
        else if (status() == kStoppedStatus)
            setStatus(RequestStatusCancelled);
        reportRequestCompleted();
        return;
    }
    auto *command = qobject_cast<MeetingResponseCommand *>(mCommand.data());
    if (!command) {
        qCWarning(eas) << "MeetingResponse command object is not available";
        fail(RequestStatusFailed);
        return;
    }
    // One Result for each answer sent, in their order.
    const QList<MeetingResponseResultContainer> results = command->requestResults();
    // Uses the same conditions as the building of the command, or the results would shift to the
    // wrong entries. With a queue of A (taken earlier), B and C, the first result is B's and the
    // second C's. The pointers stay valid because nothing is added to mQueue meanwhile.
    QList<RequestData *> sent;
    for (RequestData &entry : mQueue) {
        if (!entry.taken && !entry.dropped)
            sent.append(&entry);
    }
    int resendStatus = 0;
    for (int i = 0; i < results.size(); ++i) {
        const int resultStatus = results.at(i).status();
        // value() gives a null pointer when there are more results than entries, hence the checks
        // below.
        RequestData *entry = sent.value(i);
        switch (resultStatus) {
        case Eas::MeetingResponseStatusSuccess:
            break;
        case Eas::MeetingResponseStatusServerMailboxError:
        case Eas::MeetingResponseStatusServerError:
            // Passing over the rest leaves the entry untaken. If B succeeds and C gets a server
            // error, B is marked as taken and the next command carries C alone.
            resendStatus = resultStatus;
            continue;
        default:
            // Refused for good, as for a meeting the server does not know:
            // the organizer still reads the answer by mail, if it can go.
            qCWarning(eas) << "The server refused the answer, status:" << resultStatus;
            // Remembered for the final status. The entry still counts as taken below, so the
            // server is not asked again and its mail can go.
            mRefusal = resultStatus;
            break;
        }
        // Its record is already forgotten, so only the entry in memory is marked; there is nothing
        // to update.
        if (entry && isSuperseded(*entry)) {
            entry->taken = true;
        } else if (entry) {
            entry->taken = true;
            EasDatabase::KeptAnswer kept;
            kept.id = entry->keptId;
            kept.taken = true;
            kept.organizer = mOrganizers.value(entry->replyMessageId);
            // Without a mail the answer is complete and its record can go. Otherwise the record
            // stays, marked as taken, so that after a restart the mail goes without asking the
            // server again.
            if (entry->keptId && !entry->replyMessageId)
                forgetAnswer(*entry);
            else if (entry->keptId)
                EasDatabase::instance()->updateKeptAnswer(accountId(), kept);
        }
    }
    if (resendStatus != 0) {
        // Kept should the resends run out: the server did not take the answer.
        setStatus(resendStatus);
        qCDebug(eas) << "Resending after a timeout";
        // retrySend() goes on from here while mState is still Responding. If no resend is left,
        // the status set above is a temporary one, and the answers are kept.
        startResendTimer();
        return;
    }
    // The mail stage starts with its full number of resends, whatever this stage used up.
    resetResends();
    mSentReplyMails.clear();
    if (!startSendMailCommand())
        reportRequestCompleted();
}

// True means that the organizer should get no mail: the event is gone from the calendar, or the
// meeting was cancelled. Where this cannot be told, as without a calendar storage, the result is
// false and the mail goes.
bool MeetingResponseRequest::meetingWithdrawn(const RequestData &entry)
{
    EasAccount *easAccount = account();
    const QSharedPointer<CalendarStorage> calendar = easAccount ? easAccount->calendarStorage() : nullptr;
    if (!calendar)
        return false;
    if (!entry.eventId.isEmpty()) {
        const EasCalendarItem event = EasDatabase::instance()->calendarItemByLocalId(accountId(), entry.eventId);
        if (event.serverId().isEmpty())
            return true;
        return calendar->meetingCancelled(calendar->getEventIcal(entry.eventId, event.collectionId()),
                                          event.collectionId());
    }
    // The server removes an answered invitation: without it the meeting
    // cannot be named, and the answer goes.
    const QSharedPointer<MailStorage> mail = easAccount->mailStorage();
    const bool invitationThere = mail && !mail->serverUidFromMessageId(entry.requestMessageId).isEmpty();
    return invitationThere && calendar->meetingCancelled(mail->invitationText(entry.requestMessageId), QString());
}

// Starts the SendMail command for the first entry in the queue whose mail is still to go. It
// returns true while a command runs and false when the stage is over; the status is then set, and
// the caller must report the end. It is called again after each mail sent.
bool MeetingResponseRequest::startSendMailCommand()
{
    qCInfo(eas) << "checking SendMail command";
    dropCommand(mCommand);
    const RequestData *next = nullptr;
    for (RequestData &entry : mQueue) {
        if (entry.replyMessageId == 0 || mSentReplyMails.contains(entry.replyMessageId) || isSuperseded(entry)
            || mWithdrawnReplyMails.contains(entry.replyMessageId))
            continue;
        if (meetingWithdrawn(entry)) {
            qCInfo(eas) << "The meeting was removed or cancelled: the answer's mail does not go";
            // Remembered so that later passes do not check the meeting again. The entry is not
            // counted among the sent mails, so it has no part in the final status below.
            mWithdrawnReplyMails.append(entry.replyMessageId);
            removeReplyMail(entry);
            if (entry.taken)
                forgetAnswer(entry);
            continue;
        }
        next = &entry;
        break;
    }
    // With a refusal of 2 and no mail sent, the request ends with status 2; if at least one mail
    // went, it ends as a success.
    if (!next) {
        qCInfo(eas) << "Nothing (more) to send";
        // A refused answer whose mail went is the organizer's all the same.
        setStatus(mRefusal && mSentReplyMails.isEmpty() ? mRefusal : RequestStatusSuccess);
        return false;
    }
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account object for account:" << accountId();
        setStatus(RequestStatusFailed);
        return false;
    }
    if (!easAccount->commandIsSupported(QString::fromLatin1(ProtocolUtils::CommandSendMail))) {
        // The answer stands; no mail goes out.
        qCCritical(eas) << "SendMail command not supported for account:" << accountId();
        setStatus(RequestStatusSuccess);
        return false;
    }
    // The mail may have gone, and its local id to another, while the
    // answer went.
    const CallerMessage reply = replyMail(*next);
    if (!holdsCallerMessage(reply)) {
        // A final end: settleKeptAnswers() forgets the answer but leaves the mail under this id
        // alone, since it is no longer the one prepared.
        setStatus(RequestStatusMessageRefused);
        return false;
    }
    // Does nothing for a mail that was written earlier. When it succeeds, the organizer is in
    // mOrganizers, which the recipient requirement below relies on.
    if (!writeReply(*next)) {
        // Addressed as the user left it, it may go to anyone.
        qCCritical(eas) << "The answer's mail cannot be addressed to the meeting's organizer: it does not go";
        setStatus(mRefusal ? mRefusal : RequestStatusFailed);
        return false;
    }
    // Taken once: every later send is of the mail that carries it.
    if (!mMessageIds.contains(next->replyMessageId)) {
        EasAccount *easAccount = account();
        const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : nullptr;
        const QString messageId = storage ? storage->outgoingMessageId(QString::number(next->replyMessageId))
                                          : QString();
        if (messageId.isEmpty()) {
            qCCritical(eas) << "Mail" << next->replyMessageId << "has no Message-ID: it does not go";
            setStatus(RequestStatusFailed);
            return false;
        }
        // Kept for the life of the request, so a resend asks for the Message-ID of the first
        // attempt and does not take a new one.
        mMessageIds.insert(next->replyMessageId, messageId);
    }
    auto *command = new SendMailCommand(accountId(), next->replyMessageId, true, this);
    // Passes on to the command what was established above: the mail's kind and mark, its
    // Message-ID, and the organizer as its one recipient.
    command->requireHeld(reply.kind, reply.mark);
    command->requireMessageId(mMessageIds.value(next->replyMessageId));
    command->requireRecipients({mOrganizers.value(next->replyMessageId)});
    mCommand = command;
    mState = SendingReply;
    connect(command, &BaseProtocolCommand::finished, this, &MeetingResponseRequest::onCommandFinished);
    command->start();
    return true;
}

// A failed mail ends the whole request. The answers whose mails have not gone keep their records
// if the failure was temporary. After a success the next mail is started, or the end is reported
// if none is left.
void MeetingResponseRequest::processSendMailFinished(bool success)
{
    qCInfo(eas) << "SendMail command finished: " << (success ? "true" : "false");
    auto *command = qobject_cast<SendMailCommand *>(mCommand.data());
    if (!command) {
        qCWarning(eas) << "SendMail command object is not available";
        fail(RequestStatusFailed);
        return;
    }
    const int endStatus = SendMailRequest::sendFailureStatus(command->status(), success);
    if (endStatus != 0) {
        qCWarning(eas) << "SendMail command failed";
        fail(endStatus);
        return;
    }
    // Must be noted before startSendMailCommand() runs again, which would otherwise choose the
    // same mail.
    mSentReplyMails.append(command->clientMessageId());
    // The record is forgotten now and not at the end of the request, so that a stop during a later
    // mail does not make this one go again.
    for (const RequestData &entry : qAsConst(mQueue)) {
        if (entry.replyMessageId == command->clientMessageId())
            forgetAnswer(entry);
    }
    // Each mail gets its own full number of resends.
    resetResends();
    setStatus(RequestStatusSuccess);
    if (!startSendMailCommand())
        reportRequestCompleted();
}

// Writes the calendar part of the mail and learns its organizer, once for each mail: an entry in
// mOrganizers means it is done. False means that the mail must not be sent, since its recipient is
// not settled.
bool MeetingResponseRequest::writeReply(const RequestData &entry)
{
    if (mOrganizers.contains(entry.replyMessageId))
        return true;
    QString organizer;
    if (!updateCalendarPart(entry.replyMessageId, entry, &organizer))
        return false;
    mOrganizers.insert(entry.replyMessageId, organizer);
    // The organizer is stored so that a later request knows the mail is ready. The record of a
    // superseded answer is gone and must not be written to.
    if (entry.keptId && !isSuperseded(entry)) {
        EasDatabase::KeptAnswer kept;
        kept.id = entry.keptId;
        // Passed along with the organizer, so that the update carries the entry's present state
        // and not a default.
        kept.taken = entry.taken;
        kept.organizer = organizer;
        EasDatabase::instance()->updateKeptAnswer(accountId(), kept);
    }
    return true;
}

// Takes the meeting from the invitation mail or from the calendar event, depending on how the
// answer was given, and lets the mail storage fill in organizer. It returns false when the storage
// needed is missing or the part cannot be written.
bool MeetingResponseRequest::updateCalendarPart(quint64 replyMessageId, const RequestData &entry,
                                                QString *organizer)
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage()
                                                               : QSharedPointer<MailStorage>();
    if (!mailStorage) {
        qCCritical(eas) << "No email storage for account:" << accountId()
                        << ". Cannot check/update calendar response part";
        return false;
    }
    if (entry.eventId.isEmpty())
        return mailStorage->updateCalendarResponsePart(replyMessageId, entry.requestMessageId, entry.userResponse,
                                                       entry.instanceId, organizer);
    const QSharedPointer<CalendarStorage> calendarStorage = easAccount->calendarStorage();
    if (!calendarStorage) {
        qCCritical(eas) << "No calendar storage for account:" << accountId()
                        << ". Cannot update calendar response part";
        return false;
    }
    // The copy of the folder the answer named: one UID may be in several calendars.
    const QString folder = EasDatabase::instance()->calendarItemByLocalId(accountId(), entry.eventId).collectionId();
    return mailStorage->updateCalendarResponsePart(replyMessageId, calendarStorage->getEventIcal(entry.eventId, folder),
                                                   folder, entry.userResponse, entry.instanceId, organizer);
}

// Removes the mails that were sent, once the request is over. A removal that fails is only logged
// and does not change the status.
void MeetingResponseRequest::deleteAllResponseEmails()
{
    if (mSentReplyMails.isEmpty())
        return;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage()
                                                               : QSharedPointer<MailStorage>();
    if (!mailStorage) {
        qCCritical(eas) << "No email storage for account:" << accountId()
                        << ". Failed to remove meeting response emails";
        return;
    }
    QList<unsigned long long> ids;
    for (quint64 id : qAsConst(mSentReplyMails))
        ids.append(id);
    // A superseded answer's mail went from the store with it.
    for (const RequestData &entry : qAsConst(mQueue)) {
        if (isSuperseded(entry))
            ids.removeAll(entry.replyMessageId);
    }
    if (ids.isEmpty()) {
        mSentReplyMails.clear();
        return;
    }
    if (!mailStorage->deleteEmailsByLocalIds(ids))
        qCCritical(eas) << "Emails removal failed, ids:" << ids;
    mSentReplyMails.clear();
}

// Repeats the stage that mState names. When no resend is left, the request ends with the status of
// the last attempt, and settleKeptAnswers() decides by it whether the answers are kept.
void MeetingResponseRequest::retrySend()
{
    if (mState != Responding && mState != SendingReply) {
        qCCritical(eas) << "unexpected state" << mState << ". Can't retry last command";
        fail(RequestStatusFailed);
        return;
    }
    if (!takeResend()) {
        qCWarning(eas) << (mState == Responding ? "failed to retry MeetingResponse command, giving up"
                                                 : "failed to retry SendMail command, giving up");
        reportRequestCompleted();
        return;
    }
    if (mState == Responding) {
        // The command is built anew from the queue, so answers taken or superseded in the meantime
        // are left out.
        startMeetingResponseCommand();
    } else if (!startSendMailCommand()) {
        qCCritical(eas) << "failed to start SendMail command";
        reportRequestCompleted();
    }
}

// Goes on after an interruption such as provisioning. In the mail stage it continues with the
// first unsent mail and does not ask the server again. Idle is handled like Responding, for a
// request that was interrupted before its first command. Without success the request ends with the
// status it already has.
void MeetingResponseRequest::resumeRequest(bool success)
{
    if (isCompleted())
        return;
    if (!success) {
        reportRequestCompleted();
        return;
    }
    switch (mState) {
    case SendingReply:
        if (!startSendMailCommand())
            reportRequestCompleted();
        break;
    case Idle:
    case Responding:
        qCInfo(eas) << "resuming MeetingResponse state";
        startMeetingResponseCommand();
        break;
    }
}

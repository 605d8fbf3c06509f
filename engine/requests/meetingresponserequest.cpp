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

namespace {
const int kStoppedStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;
} // namespace

MeetingResponseRequest::RequestData::RequestData(quint64 requestMessageId, qint64 instanceId,
                                                 quint64 replyMessageId,
                                                 EasItemsCommon::UserResponseType userResponse)
    : requestMessageId(requestMessageId)
    , instanceId(instanceId)
    , replyMessageId(replyMessageId)
    , userResponse(userResponse)
{
}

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
    mQueue.append(RequestData(requestMessageId, instanceId, replyMessageId,
                              EasItemsCommon::UserResponseType(userResponse)));
}

void MeetingResponseRequest::appendRequestEvent(int userResponse, const QString &eventId, qint64 instanceId,
                                                quint64 replyMessageId)
{
    if (mState != Idle) {
        qCCritical(eas) << "Wrong state:" << mState;
        return;
    }
    if (eventId.isEmpty()) {
        qCCritical(eas) << "No ID for request event";
        return;
    }
    mQueue.append(RequestData(eventId, instanceId, replyMessageId, EasItemsCommon::UserResponseType(userResponse)));
}

QString MeetingResponseRequest::commandName() const
{
    return QString::fromLatin1(ProtocolUtils::CommandMeetingResponse);
}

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

void MeetingResponseRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

void MeetingResponseRequest::reportRequestCompleted()
{
    if (!isCompleted())
        deleteAllResponseEmails();
    mState = Idle;
    Request::reportRequestCompleted();
}

void MeetingResponseRequest::fail(int status)
{
    setStatus(status);
    reportRequestCompleted();
}

void MeetingResponseRequest::startMeetingResponseCommand()
{
    if (mCommand) {
        qCWarning(eas) << "Cancelling outstanding command";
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
    for (const RequestData &entry : qAsConst(mQueue)) {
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
            if (serverUid.isEmpty()) {
                qCCritical(eas) << "No server UID for message:" << entry.requestMessageId;
                fail(RequestStatusFailed);
                return;
            }
            const EasEmailItem request =
                    database->emailItemByLocalId(accountId(), QString::number(entry.requestMessageId));
            const QString serverId = request.serverId();
            if (serverId.isEmpty()) {
                // A mailbox search result: its server uid is the search's long id.
                qCDebug(eas) << "No server ID in cache for:" << entry.requestMessageId
                             << ", UID should be longId:" << serverUid;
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
        if (entry.instanceId != 0)
            response.setInstanceId(calendarStorage->formatTime(entry.instanceId));
        responses.append(response);
    }

    auto *command = new MeetingResponseCommand(accountId(), this);
    command->appendRequests(responses);
    mCommand = command;
    mState = Responding;
    connect(command, &BaseProtocolCommand::finished, this, &MeetingResponseRequest::onCommandFinished);
    command->start();
}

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
    int resendStatus = 0;
    for (const MeetingResponseResultContainer &result : command->requestResults()) {
        switch (result.status()) {
        case Eas::MeetingResponseStatusSuccess:
            break;
        case Eas::MeetingResponseStatusInvalidMeetingRequest:
            qCCritical(eas) << "Invalid request";
            qCWarning(eas) << "Fatal error:" << result.status();
            fail(result.status());
            return;
        case Eas::MeetingResponseStatusServerMailboxError:
        case Eas::MeetingResponseStatusServerError:
            resendStatus = result.status();
            break;
        default:
            qCCritical(eas) << "unhandled MeetingResponse Result status" << result.status();
            qCWarning(eas) << "Fatal error:" << result.status();
            fail(result.status());
            return;
        }
    }
    if (resendStatus != 0) {
        // Kept should the resends run out: the server did not take the answer.
        setStatus(resendStatus);
        qCDebug(eas) << "Resending after a timeout";
        startResendTimer();
        return;
    }
    resetResends();
    mSentReplyMails.clear();
    if (!startSendMailCommand())
        reportRequestCompleted();
}

bool MeetingResponseRequest::startSendMailCommand()
{
    qCInfo(eas) << "checking SendMail command";
    dropCommand(mCommand);
    const RequestData *next = nullptr;
    for (const RequestData &entry : qAsConst(mQueue)) {
        if (entry.replyMessageId != 0 && !mSentReplyMails.contains(entry.replyMessageId)) {
            next = &entry;
            break;
        }
    }
    if (!next) {
        qCInfo(eas) << "Nothing (more) to send";
        setStatus(RequestStatusSuccess);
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
        setStatus(RequestStatusMessageRefused);
        return false;
    }
    if (!mOrganizers.contains(next->replyMessageId)) {
        QString organizer;
        if (!updateCalendarPart(next->replyMessageId, *next, &organizer)) {
            // Addressed as the user left it, it may go to anyone.
            qCCritical(eas) << "The answer's mail cannot be addressed to the meeting's organizer: it does not go";
            setStatus(RequestStatusFailed);
            return false;
        }
        mOrganizers.insert(next->replyMessageId, organizer);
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
        mMessageIds.insert(next->replyMessageId, messageId);
    }
    auto *command = new SendMailCommand(accountId(), next->replyMessageId, true, this);
    command->requireHeld(reply.kind, reply.mark);
    command->requireMessageId(mMessageIds.value(next->replyMessageId));
    command->requireRecipients({mOrganizers.value(next->replyMessageId)});
    mCommand = command;
    mState = SendingReply;
    connect(command, &BaseProtocolCommand::finished, this, &MeetingResponseRequest::onCommandFinished);
    command->start();
    return true;
}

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
    mSentReplyMails.append(command->clientMessageId());
    resetResends();
    setStatus(RequestStatusSuccess);
    if (!startSendMailCommand())
        reportRequestCompleted();
}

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
                                                   entry.userResponse, entry.instanceId, organizer);
}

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
    if (!mailStorage->deleteEmailsByLocalIds(ids))
        qCCritical(eas) << "Emails removal failed, ids:" << ids;
    mSentReplyMails.clear();
}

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
        startMeetingResponseCommand();
    } else if (!startSendMailCommand()) {
        qCCritical(eas) << "failed to start SendMail command";
        reportRequestCompleted();
    }
}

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

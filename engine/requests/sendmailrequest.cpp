#include "sendmailrequest.h"

#include "baseprotocolcommand.h"
#include "composemailcommand.h"
#include "debugtools.h"
#include "eas.h"
#include "easdatabase.h"
#include "easdbusinterfaceproxy.h"
#include "emailaccountconfiguration.h"
#include "mailstorage.h"
#include "protocolutils.h"
#include "sendmailcommand.h"
#include "smartforwardcommand.h"
#include "smartreplycommand.h"
#include "statustext.h"
#include "syncrequest.h"

#include <QDBusConnection>
#include <QDateTime>

#include <algorithm>
#include <csignal>

static_assert(ComposeMailCommand::MailNotHeldStatus == Request::RequestStatusMessageRefused,
              "a mail no longer held is refused as a message the caller named");
static_assert(ComposeMailCommand::ContentMissingStatus == Request::RequestStatusContentMissing,
              "a mail without its attachments' content ends so");

namespace {
const int kStoppedStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;

// Whether the server may have taken the mail although the run did not say so.
bool outcomeUnknown(const BaseProtocolCommand &command, bool success)
{
    const int status = command.status();
    if (success && status == 0)
        return false;
    // A protocol Status is the server's own word on the mail.
    if (status > 0 && status < BaseProtocolCommand::NetworkErrorBase)
        return false;
    return command.delivery() == BaseProtocolCommand::Delivery::Unknown;
}
} // namespace

bool SendMailRequest::sKillAfterSend = false;
QList<QPair<quint64, QString>> SendMailRequest::sHeldSends;

void SendMailRequest::setKillAfterSend(bool kill)
{
    sKillAfterSend = kill;
}

SendMailRequest::SendMailRequest(quint64 accountId, quint64 requestId, quint64 messageId, QObject *parent)
    : Request(accountId, requestId, parent)
    , mMessageId(messageId)
{
    mCheckTimer.setSingleShot(true);
    connect(&mCheckTimer, &QTimer::timeout, this, &SendMailRequest::startCheck);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        mProxy = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME,
                                           ExchangeActiveSync::EAS_DBUS_PATH_NAME, bus, this);
    else
        qCCritical(eas) << "Cannot connect to Dbus";
}

SendMailRequest::~SendMailRequest()
{
    if (mHoldsSend)
        sHeldSends.removeOne(qMakePair(accountId(), QString::number(mMessageId)));
}

bool SendMailRequest::holdsSend(quint64 accountId, const QString &localId)
{
    return sHeldSends.contains(qMakePair(accountId, localId));
}

QString SendMailRequest::commandName() const
{
    return QString::fromLatin1(ProtocolUtils::CommandSendMail);
}

QList<Request::CallerMessage> SendMailRequest::callerMessages() const
{
    return {heldMail()};
}

Request::CallerMessage SendMailRequest::heldMail() const
{
    return {mMessageId, MailStorage::OutboxMessage, mMessageIdHeader};
}

bool SendMailRequest::mailStillWaits()
{
    if (holdsCallerMessage(heldMail()))
        return true;
    setStatus(RequestStatusMessageRefused);
    reportRequestCompleted();
    return false;
}

void SendMailRequest::startRequest()
{
    dropCommand(mCommand);
    // The request may have waited for the network, the protocol version or
    // provisioning.
    if (!mailStillWaits())
        return;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : nullptr;
    // Without them sendMessage() ends the request.
    if (storage && takeUpEarlierSend(*storage))
        return;
    sendMessage();
}

bool SendMailRequest::takeUpEarlierSend(MailStorage &storage)
{
    const QString localId = QString::number(mMessageId);
    const QList<EasDatabase::SendInFlight> sends = EasDatabase::instance()->sendsInFlight(accountId());
    const auto earlier = std::find_if(sends.cbegin(), sends.cend(),
                                      [&localId](const EasDatabase::SendInFlight &send) { return send.localId == localId; });
    if (earlier == sends.cend())
        return false;
    const QString messageIdHeader =
            mMessageIdHeader.isEmpty() ? storage.outgoingMessageId(localId) : mMessageIdHeader;
    // Unreadable: the record stays, and the send fails for want of it.
    if (messageIdHeader.isEmpty())
        return false;
    if (messageIdHeader != earlier->messageId) {
        // The store gave the id of a removed message to this one.
        qCInfo(eas) << "Mail" << mMessageId << "is not the mail recorded under its id: it is a new send";
        forgetSend();
        return false;
    }
    mMessageIdHeader = messageIdHeader;
    switch (earlier->state) {
    case EasDatabase::SendInFlight::Gone:
        qCInfo(eas) << "Mail" << mMessageId << "went before";
        endSent();
        break;
    case EasDatabase::SendInFlight::AwaitingCopy:
        qCInfo(eas) << "Mail" << mMessageId << "may have gone out before: Sent Items are checked first";
        scheduleCheck(earlier->sentAt);
        break;
    case EasDatabase::SendInFlight::NoCopy:
        qCWarning(eas) << "Mail" << mMessageId << "may have gone out before, and no copy in Sent Items can tell";
        setAsideUnconfirmed();
        break;
    }
    return true;
}

void SendMailRequest::sendMessage()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "account not found";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const QSharedPointer<MailStorage> storage = easAccount->mailStorage();
    if (!storage) {
        qCCritical(eas) << "MailStorage is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const QSharedPointer<EmailAccountConfiguration> config = easAccount->emailConfiguration();
    if (!config) {
        qCCritical(eas) << "EmailConfig is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // Its end would be taken for the new command's.
    dropCommand(mCommand);

    const bool saveInSent = config->saveInSentItems();
    const QString messageId = QString::number(mMessageId);
    // Given before the text is read, so that the server's copy carries it;
    // taken once: every later send is of the mail that carries it.
    if (mMessageIdHeader.isEmpty())
        mMessageIdHeader = storage->outgoingMessageId(messageId);
    if (mMessageIdHeader.isEmpty()) {
        // Its record could not tell this mail from the next of its id.
        qCCritical(eas) << "Mail" << mMessageId << "has no Message-ID: its send cannot be recorded, it does not go";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const bool reply = storage->isReply(messageId);
    if (!reply && !storage->isForward(messageId)) {
        startCommand(new SendMailCommand(accountId(), mMessageId, saveInSent, this));
        return;
    }
    const EasEmailItem item = storage->smartQueryMessage(messageId);
    if (!item.body().smartMimeData()) {
        // A reply that carries the whole answered mail keeps a copy in Sent
        // Items whatever the setting.
        startCommand(new SendMailCommand(accountId(), mMessageId, reply || saveInSent, this));
        return;
    }
    auto *command = reply ? static_cast<SmartMailCommand *>(new SmartReplyCommand(accountId(), mMessageId, this,
                                                                                   saveInSent, false))
                          : new SmartForwardCommand(accountId(), mMessageId, this, saveInSent, false);
    if (!item.longId().isEmpty()) {
        // A search result: the server knows it by nothing else.
        command->setSource(item.longId());
    } else {
        // The source is the folder of the answered mail; the item's own
        // folder is the one the outgoing mail waits in.
        const QString sourceFolder = item.replyToCollectionId();
        command->setSource(sourceFolder.isEmpty() ? item.collectionId() : sourceFolder, item.replyToId(),
                           QDateTime());
    }
    startCommand(command);
}

void SendMailRequest::startCommand(ComposeMailCommand *command)
{
    mCommand = command;
    // Asked again at every run of it, the resends among them.
    command->requireHeld(MailStorage::OutboxMessage, mMessageIdHeader);
    command->requireMessageId(mMessageIdHeader);
    connect(command, &BaseProtocolCommand::finished, this, &SendMailRequest::onCommandFinished);
    if (!recordSend(sendState())) {
        endUnrecorded();
        return;
    }
    command->start();
}

EasDatabase::SendInFlight::State SendMailRequest::sendState() const
{
    const auto *compose = qobject_cast<ComposeMailCommand *>(mCommand.data());
    return compose && compose->savesInSent() ? EasDatabase::SendInFlight::AwaitingCopy
                                             : EasDatabase::SendInFlight::NoCopy;
}

bool SendMailRequest::recordSend(EasDatabase::SendInFlight::State state)
{
    EasDatabase::SendInFlight send;
    send.localId = QString::number(mMessageId);
    send.messageId = mMessageIdHeader;
    send.sentAt = QDateTime::currentMSecsSinceEpoch();
    send.state = state;
    return EasDatabase::instance()->recordSendInFlight(accountId(), send);
}

void SendMailRequest::endUnrecorded()
{
    // A send that nothing recorded would go again unchecked after a lost
    // answer.
    qCCritical(eas) << "The send of mail" << mMessageId << "cannot be recorded: it does not go";
    dropCommand(mCommand);
    mCommand.clear();
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void SendMailRequest::forgetSend()
{
    EasDatabase::instance()->clearSendInFlight(accountId(), QString::number(mMessageId));
}

void SendMailRequest::scheduleCheck(qint64 sentAt)
{
    mChecking = true;
    if (!mHoldsSend) {
        mHoldsSend = true;
        sHeldSends.append(qMakePair(accountId(), QString::number(mMessageId)));
    }
    const qint64 due = sentAt + backOff(FilingTime) - QDateTime::currentMSecsSinceEpoch();
    mCheckTimer.start(int(qBound<qint64>(0, due, backOff(FilingTime))));
}

void SendMailRequest::startCheck()
{
    if (isCompleted())
        return;
    const EasFolderItem sentItems = EasDatabase::instance()
            ->folderItemsByFolderType(accountId(), EasFolderItem::DefaultSentItemsFolder)
            .value(0);
    if (sentItems.localId().isEmpty()) {
        qCWarning(eas) << "No Sent Items folder to look for mail" << mMessageId << "in";
        endUnconfirmed();
        return;
    }
    qCInfo(eas) << "Looking for mail" << mMessageId << "in Sent Items";
    mCheck = new SyncRequest(accountId(), id(), this);
    mCheck->setSyncFolders({sentItems.localId()});
    connect(mCheck.data(), &Request::requestCompleted, this, &SendMailRequest::onCheckCompleted);
    // A long Sent Items listing is no stuck send.
    followProgress(mCheck.data());
    mCheck->start();
}

void SendMailRequest::onCheckCompleted()
{
    SyncRequest *check = mCheck.data();
    mCheck.clear();
    if (!check)
        return;
    const bool synced = check->successfullyFinished();
    const int checkStatus = check->status();
    const QString sentItems = EasDatabase::instance()
            ->folderItemsByFolderType(accountId(), EasFolderItem::DefaultSentItemsFolder)
            .value(0)
            .serverId();
    // An item the listing left out may be the copy: such a listing tells nothing.
    const bool listed = !sentItems.isEmpty() && check->syncedToEnd(sentItems)
            && check->leftOutItems().value(sentItems).isEmpty();
    check->deleteLater();
    if (isCompleted())
        return;

    const QString localId = QString::number(mMessageId);
    bool found = false;
    for (const EasDatabase::SendInFlight &send : EasDatabase::instance()->sendsInFlight(accountId()))
        found = found || (send.localId == localId && send.state == EasDatabase::SendInFlight::Gone);
    if (found) {
        qCInfo(eas) << "Mail" << mMessageId << "is in Sent Items: it went";
        endSent();
        return;
    }
    if (!synced) {
        qCWarning(eas).noquote() << "Sent Items could not be checked for mail" << mMessageId << ":"
                                 << StatusText::describe(checkStatus);
        if (resendsLeft())
            startResendTimer();
        else
            endUnconfirmed();
        return;
    }
    if (!listed) {
        // Switched off meanwhile, without Sent Items, or some of them left
        // out: nothing tells, and the record keeps a later send from going
        // unchecked.
        qCWarning(eas) << "Sent Items were not wholly listed to look for mail" << mMessageId;
        endUnconfirmed();
        return;
    }
    // The server had its time to file the mail: it never took it.
    qCInfo(eas) << "Mail" << mMessageId << "is not in Sent Items: it goes again";
    mChecking = false;
    forgetSend();
    if (!mailStillWaits())
        return;
    if (!takeResend()) {
        setStatus(mUnknownStatus ? mUnknownStatus : int(RequestStatusFailed));
        reportRequestCompleted();
        return;
    }
    sendMessage();
}

void SendMailRequest::endSent()
{
    mChecking = false;
    setStatus(RequestStatusSuccess);
    resetResends();
    reportRequestCompleted();
}

void SendMailRequest::endUnconfirmed()
{
    mChecking = false;
    setStatus(RequestStatusSendUnconfirmed);
    reportRequestCompleted();
}

void SendMailRequest::setAsideUnconfirmed()
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : nullptr;
    if (storage && storage->setAsideUnconfirmedSend(QString::number(mMessageId))) {
        qCWarning(eas) << "Mail" << mMessageId << "leaves the Outbox: it goes again only when the user sends it";
        // A later send of it is the user's.
        forgetSend();
    } else {
        qCCritical(eas) << "Mail" << mMessageId << "stays in the Outbox: its record keeps it from going again";
    }
    endUnconfirmed();
}

void SendMailRequest::cancelRequest()
{
    mCheckTimer.stop();
    if (SyncRequest *check = mCheck.data()) {
        mCheck.clear();
        disconnect(check, nullptr, this, nullptr);
        check->cancel();
        check->deleteLater();
    }
    if (mCommand)
        mCommand->stop();
}

int SendMailRequest::sendFailureStatus(int commandStatus, bool success)
{
    switch (commandStatus) {
    case 0:
        if (success)
            return 0;
        // Nothing went out, or the reply could not be read: no send to report.
        qCCritical(eas) << "command failed without a status, completing request";
        return RequestStatusFailed;
    case Eas::CommonStatusInvalidContent:
        qCCritical(eas) << "invalid body of the request. Sent empty body?";
        return commandStatus;
    case Eas::CommonStatusInvalidWbxml:
    case Eas::CommonStatusInvalidXml:
        qCCritical(eas) << "invalid WBXML/XML. Something really wrong with a request";
        return commandStatus;
    case Eas::CommonStatusInvalidMime:
        qCCritical(eas) << "invalid MIME. Check MIME of the request.";
        return commandStatus;
    case Eas::CommonStatusMailboxQuoteExceeded:
        qCWarning(eas) << "The mailbox has reached its size quota";
        return RequestStatusQuotaExceeded;
    case Eas::CommonStatusSendQuotaExceeded:
        qCCritical(eas) << "The request would exceed the send quota.";
        return commandStatus;
    case kStoppedStatus:
        return RequestStatusCancelled;
    case ComposeMailCommand::MailNotHeldStatus:
        // Nothing went; the command said why.
        return RequestStatusMessageRefused;
    case ComposeMailCommand::ContentMissingStatus:
        // Nothing went; the command said why.
        return RequestStatusContentMissing;
    default:
        qCCritical(eas) << "error status" << commandStatus << "completing request";
        return commandStatus;
    }
}

void SendMailRequest::onCommandFinished(bool success)
{
    auto *command = qobject_cast<BaseProtocolCommand *>(sender());
    qCInfo(eas) << "request" << id() << "finished" << (success ? "true" : "false") << "status"
                << (command ? command->status() : 0);
    if (isCompleted())
        return;
    if (!command || command != mCommand) {
        qCCritical(eas) << "Command is null";
        return;
    }
    const int status = command->status();
    const bool unknown = outcomeUnknown(*command, success);
    if (success && status == 0) {
        // Kept until the message leaves the Outbox: the answer may never
        // reach the one who sent it, who then sends it again.
        if (!recordSend(EasDatabase::SendInFlight::Gone))
            qCCritical(eas) << "The send of mail" << mMessageId << "is not recorded as gone";
        if (sKillAfterSend)
            std::raise(SIGKILL);
    } else if (!unknown) {
        forgetSend();
    }
    if (provisioningTookOver(mCommand))
        return;
    setStatus(status);
    if (unknown && status != kStoppedStatus) {
        if (sendState() == EasDatabase::SendInFlight::NoCopy) {
            // No copy in Sent Items to tell: sent again, it might go twice.
            qCWarning(eas).noquote() << "The send of mail" << mMessageId << "ended with"
                                     << StatusText::describe(status) << "after the request left: it may have gone";
            setAsideUnconfirmed();
            return;
        }
        qCWarning(eas).noquote() << "The send of mail" << mMessageId << "ended with" << StatusText::describe(status)
                                 << "after the request left: Sent Items will tell whether it went";
        mUnknownStatus = status;
        scheduleCheck(QDateTime::currentMSecsSinceEpoch());
        return;
    }
    // The mail may have gone out before the server's page: it is not sent
    // again.
    if (status != BaseProtocolCommand::NotWbxmlReplyStatus && handleCommonStatus(status))
        return;
    // The server no longer has the source: the whole mail goes instead. A
    // plain SendMail answering so ends the request.
    if (status == Eas::CommonStatusItemNotFound && qobject_cast<SmartMailCommand *>(command)) {
        qCCritical(eas) << "Smart Forward/Reply command failed due to invalid ItemId element"
                        << "Trying a simple SendMail command instead";
        sendSendMailCommand();
        return;
    }
    const int endStatus = sendFailureStatus(status, success);
    setStatus(endStatus);
    if (endStatus == 0) {
        resetResends();
        syncSentItemsFolder();
    }
    reportRequestCompleted();
}

void SendMailRequest::sendSendMailCommand()
{
    dropCommand(mCommand);
    startCommand(new SendMailCommand(accountId(), mMessageId, true, this));
}

void SendMailRequest::retrySend()
{
    if (mChecking) {
        if (takeResend())
            startCheck();
        else
            endUnconfirmed();
        return;
    }
    if (mCommand && resendsLeft() && !recordSend(sendState())) {
        endUnrecorded();
        return;
    }
    resendCommand(mCommand);
}

qulonglong SendMailRequest::syncSentItemsFolder() const
{
    const EasFolderItem sentItems = EasDatabase::instance()
            ->folderItemsByFolderType(accountId(), EasFolderItem::DefaultSentItemsFolder)
            .value(0);
    qCInfo(eas) << "Server ID: " << sentItems.serverId() << ", syncKey: " << sentItems.syncKey()
                << ", localId:" << sentItems.localId();
    if (sentItems.localId().isEmpty())
        return 0;
    if (!mProxy) {
        qCWarning(eas) << "No connection to the daemon's service, Sent Items are not synchronised";
        return 0;
    }
    QDBusPendingReply<qulonglong> reply = mProxy->syncFolders(accountId(), QStringList{sentItems.localId()});
    reply.waitForFinished();
    const qulonglong requestId = reply.isValid() ? reply.value() : 0;
    qCInfo(eas) << "Internal request" << requestId;
    return requestId;
}

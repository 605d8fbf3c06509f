/*
 * Works through a list of mail ids one send at a time: a transfer fills the list, each completed
 * send takes the next id, and an empty list ends the transfer as a success. A failed, unconfirmed
 * or cancelled send ends it early through handleTransferCompleted, which fails the ids still
 * listed and then announces the end of the action. One list and one action id serve the running
 * transfer. A cancelled send keeps its own copy of the action id under its request id, so its late
 * outcome still reaches the right action.
 */
#include "activesyncservicesink.h"

#include "activesyncclient.h"
#include "exchangeactivesync_qlog.h"

namespace {
// A send the daemon stopped on a cancel.
const int kCancelledStatus = -4;
// No daemon took the send: as if its connection had closed.
const int kNoDaemonStatus = 10002;

// Keeps a cancel apart from the client's own mapping: -4 becomes ErrCancel, while other statuses,
// 10002 included, are left to ActiveSyncClient::errorCode.
QMailServiceAction::Status::ErrorCode messageCode(int status)
{
    return status == kCancelledStatus ? QMailServiceAction::Status::ErrCancel : ActiveSyncClient::errorCode(status);
}
} // namespace

ActiveSyncServiceSink::ActiveSyncServiceSink(QMailMessageService *service, ActiveSyncClient *client)
    : QMailMessageSink(service)
    , mClient(client)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    connect(mClient, &ActiveSyncClient::messageSendCompleted, this, &ActiveSyncServiceSink::onMessageSendCompleted);
    connect(mClient, &ActiveSyncClient::messageSendFailed, this, &ActiveSyncServiceSink::onMessageSendFailed);
    connect(mClient, &ActiveSyncClient::messageSendUnconfirmed, this,
            &ActiveSyncServiceSink::onMessageSendUnconfirmed);
    connect(mClient, &ActiveSyncClient::messageSendCancelled, this, &ActiveSyncServiceSink::onMessageSendCancelled);
    connect(mClient, &ActiveSyncClient::cancelledSendEnded, this, &ActiveSyncServiceSink::onCancelledSendEnded);
}

bool ActiveSyncServiceSink::transmitMessages(const QMailMessageIdList &ids)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!mClient->hasValidAccount()) {
        EAS_QMF_LOG << "ActiveSyncClient doesn't have valid account";
        return false;
    }
    // A transfer without an action id keeps the last one's id.
    mHasActionId = false;
    return startTransfer(ids);
}

bool ActiveSyncServiceSink::transmitMessages(const QMailMessageIdList &ids, quint64 action)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!mClient->hasValidAccount()) {
        EAS_QMF_LOG << "ActiveSyncClient doesn't have valid account";
        return false;
    }
    // Set before startTransfer, which can already end the action with this id: an empty list does
    // so at once.
    mActionId = action;
    mHasActionId = true;
    return startTransfer(ids);
}

// Returns true even when the first send is refused on the spot: that failure is told by the
// signals, not by the result.
bool ActiveSyncServiceSink::startTransfer(const QMailMessageIdList &ids)
{
    mMessageIds = ids;
    onSendNextMessage();
    return true;
}

ActiveSyncServiceSink::Transfer ActiveSyncServiceSink::currentTransfer() const
{
    Transfer transfer;
    transfer.hasActionId = mHasActionId;
    transfer.actionId = mActionId;
    return transfer;
}

void ActiveSyncServiceSink::onSendNextMessage()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (mMessageIds.isEmpty()) {
        handleTransferCompleted(true);
        return;
    }
    // Off the list before it is sent, so handleTransferCompleted does not report the mail in
    // flight; a handler that wants it failed has to put it back.
    const QMailMessageId next = mMessageIds.takeFirst();
    if (!mClient->sendMessage(next.toULongLong()))
        onMessageSendFailed(next.toULongLong(), kNoDaemonStatus);
}

void ActiveSyncServiceSink::onMessageSendCompleted(qulonglong messageId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // Out of the Outbox at once: a cancel or a failure later in the
    // transfer does not undo it.
    reportTransmitted(QMailMessageId(messageId), currentTransfer());
    onSendNextMessage();
}

void ActiveSyncServiceSink::onMessageSendFailed(qulonglong messageId, int status)
{
    EAS_QMF_LOG << Q_FUNC_INFO << status;
    // The untried messages are not sent after a failure.
    mMessageIds.append(QMailMessageId(messageId));
    handleTransferCompleted(false, messageCode(status));
}

void ActiveSyncServiceSink::onMessageSendUnconfirmed(qulonglong messageId)
{
    EAS_QMF_LOG << Q_FUNC_INFO << messageId;
    // Neither transmitted nor failed. The daemon looks for it in Sent Items
    // before it sends it again, or, where the server keeps no copy, has
    // taken it out of the Outbox for the user to decide.
    handleTransferCompleted(false, messageCode(ExchangeActiveSync::SendUnconfirmedStatus));
}

void ActiveSyncServiceSink::onMessageSendCancelled(qulonglong messageId, qulonglong requestId)
{
    EAS_QMF_LOG << Q_FUNC_INFO << messageId << requestId;
    // The cancelled mail is no longer in the list, so only the untried ones fail with ErrCancel
    // below; its own outcome waits for onCancelledSendEnded.
    mLateSends.insert(requestId, currentTransfer());
    handleTransferCompleted(false, QMailServiceAction::Status::ErrCancel);
}

void ActiveSyncServiceSink::onCancelledSendEnded(qulonglong messageId, qulonglong requestId, int status)
{
    EAS_QMF_LOG << Q_FUNC_INFO << messageId << requestId << status;
    if (!mLateSends.contains(requestId))
        return;
    // Taken whatever the status, so an unconfirmed end, which emits nothing, leaves no entry
    // behind.
    const Transfer transfer = mLateSends.take(requestId);
    if (status == 0)
        reportTransmitted(QMailMessageId(messageId), transfer);
    else if (status != ExchangeActiveSync::SendUnconfirmedStatus)
        reportFailed({QMailMessageId(messageId)}, messageCode(status), transfer);
}

void ActiveSyncServiceSink::reportTransmitted(const QMailMessageId &id, const Transfer &transfer)
{
    if (transfer.hasActionId)
        emit messagesTransmitted({id}, transfer.actionId);
    else
        emit messagesTransmitted({id});
}

void ActiveSyncServiceSink::reportFailed(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code,
                                         const Transfer &transfer)
{
    if (transfer.hasActionId)
        emit messagesFailedTransmission(ids, code, transfer.actionId);
    else
        emit messagesFailedTransmission(ids, code);
}

void ActiveSyncServiceSink::handleTransferCompleted(bool success, QMailServiceAction::Status::ErrorCode code)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // Failures go out before actionCompleted. With mails 1, 2 and 3 and a failure of 1, the list
    // is 2, 3, 1 here and goes out in one signal.
    if (!mMessageIds.isEmpty())
        reportFailed(mMessageIds, code, currentTransfer());
    mMessageIds.clear();
    if (mHasActionId)
        emit actionCompleted(success, mActionId);
    else
        emit actionCompleted(success);
}

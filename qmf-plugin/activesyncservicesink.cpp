#include "activesyncservicesink.h"

#include "activesyncclient.h"
#include "exchangeactivesync_qlog.h"

ActiveSyncServiceSink::ActiveSyncServiceSink(QMailMessageService *service, ActiveSyncClient *client)
    : QMailMessageSink(service)
    , mClient(client)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    connect(mClient, &ActiveSyncClient::messageSendCompleted, this, &ActiveSyncServiceSink::onMessageSendCompleted);
    connect(mClient, &ActiveSyncClient::messageSendFailed, this, &ActiveSyncServiceSink::onMessageSendFailed);
    connect(mClient, &ActiveSyncClient::messageSendUnconfirmed, this,
            &ActiveSyncServiceSink::onMessageSendUnconfirmed);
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
    mActionId = action;
    mHasActionId = true;
    return startTransfer(ids);
}

bool ActiveSyncServiceSink::startTransfer(const QMailMessageIdList &ids)
{
    mMessageIds = ids;
    mTransmittedIds.clear();
    onSendNextMessage();
    return true;
}

void ActiveSyncServiceSink::onSendNextMessage()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (mMessageIds.isEmpty()) {
        handleTransferCompleted(true);
        return;
    }
    const QMailMessageId next = mMessageIds.takeFirst();
    if (!mClient->sendMessage(next.toULongLong()))
        onMessageSendFailed(next.toULongLong());
}

void ActiveSyncServiceSink::onMessageSendCompleted(qulonglong messageId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    mTransmittedIds.append(QMailMessageId(messageId));
    onSendNextMessage();
}

void ActiveSyncServiceSink::onMessageSendFailed(qulonglong messageId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // The untried messages are not sent after a failure.
    mMessageIds.append(QMailMessageId(messageId));
    handleTransferCompleted(false);
}

void ActiveSyncServiceSink::onMessageSendUnconfirmed(qulonglong messageId)
{
    EAS_QMF_LOG << Q_FUNC_INFO << messageId;
    // Neither transmitted nor failed. The daemon looks for it in Sent Items
    // before it sends it again, or, where the server keeps no copy, has
    // taken it out of the Outbox for the user to decide.
    handleTransferCompleted(false);
}

void ActiveSyncServiceSink::handleTransferCompleted(bool success)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!mTransmittedIds.isEmpty()) {
        if (mHasActionId)
            emit messagesTransmitted(mTransmittedIds, mActionId);
        else
            emit messagesTransmitted(mTransmittedIds);
    }
    // One code for every message not sent, whatever the daemon said: its
    // own status went to the framework as the service's status.
    if (!mMessageIds.isEmpty()) {
        if (mHasActionId)
            emit messagesFailedTransmission(mMessageIds, QMailServiceAction::Status::ErrFileSystemFull, mActionId);
        else
            emit messagesFailedTransmission(mMessageIds, QMailServiceAction::Status::ErrFileSystemFull);
    }
    if (mHasActionId)
        emit actionCompleted(success, mActionId);
    else
        emit actionCompleted(success);
}

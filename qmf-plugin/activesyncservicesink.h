#ifndef ACTIVESYNCSERVICESINK_H
#define ACTIVESYNCSERVICESINK_H

#include <qmailmessagesink.h>

#include <QHash>

class ActiveSyncClient;
class QMailMessageService;

// Sends an account's outgoing messages through the daemon, one at a time,
// and stops at the first that fails or whose outcome the daemon does not
// know; the latter is reported neither transmitted nor failed. Each mail's
// end is told as the daemon gives it, also one that comes after a cancel
// ended the transfer.
class ActiveSyncServiceSink : public QMailMessageSink
{
    Q_OBJECT
public:
    ActiveSyncServiceSink(QMailMessageService *service, ActiveSyncClient *client);

public slots:
    bool transmitMessages(const QMailMessageIdList &ids) override;
    bool transmitMessages(const QMailMessageIdList &ids, quint64 action) override;

signals:
    void actionCompleted(bool success);
    void actionCompleted(bool success, qulonglong action);

private slots:
    void onSendNextMessage();
    void onMessageSendCompleted(qulonglong messageId);
    void onMessageSendFailed(qulonglong messageId, int status);
    void onMessageSendUnconfirmed(qulonglong messageId);
    void onMessageSendCancelled(qulonglong messageId, qulonglong requestId);
    void onCancelledSendEnded(qulonglong messageId, qulonglong requestId, int status);

private:
    // The transfer a mail belonged to, for the framework's signals.
    struct Transfer
    {
        bool hasActionId = false;
        quint64 actionId = 0;
    };

    bool startTransfer(const QMailMessageIdList &ids);
    // The untried mails, and the one that failed, are reported with code.
    void handleTransferCompleted(bool success,
                                 QMailServiceAction::Status::ErrorCode code = QMailServiceAction::Status::ErrNoError);
    void reportTransmitted(const QMailMessageId &id, const Transfer &transfer);
    void reportFailed(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code,
                      const Transfer &transfer);
    Transfer currentTransfer() const;

    ActiveSyncClient *mClient;
    QMailMessageIdList mMessageIds;
    // The transfers of the sends a cancel left with the daemon, by the
    // daemon's request id: the same mail may be sent again meanwhile.
    QHash<quint64, Transfer> mLateSends;
    quint64 mActionId = 0;
    bool mHasActionId = false;
};

#endif // ACTIVESYNCSERVICESINK_H

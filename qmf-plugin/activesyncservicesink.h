#ifndef ACTIVESYNCSERVICESINK_H
#define ACTIVESYNCSERVICESINK_H

#include <qmailmessagesink.h>

class ActiveSyncClient;
class QMailMessageService;

// Sends an account's outgoing messages through the daemon, one at a time,
// and stops at the first that fails or whose outcome the daemon does not
// know; the latter is reported neither transmitted nor failed.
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
    void onMessageSendFailed(qulonglong messageId);
    void onMessageSendUnconfirmed(qulonglong messageId);

private:
    bool startTransfer(const QMailMessageIdList &ids);
    void handleTransferCompleted(bool success);

    ActiveSyncClient *mClient;
    QMailMessageIdList mMessageIds;
    QMailMessageIdList mTransmittedIds;
    quint64 mActionId = 0;
    bool mHasActionId = false;
};

#endif // ACTIVESYNCSERVICESINK_H

#ifndef QMAILTRANSMITACTION_H
#define QMAILTRANSMITACTION_H

#include "qmailserviceaction.h"

// Sends the messages waiting in an account's Outbox. The server takes each
// message that went out of the Outbox.
class QMailTransmitAction : public QMailServiceAction
{
    Q_OBJECT
public:
    explicit QMailTransmitAction(QObject *parent = nullptr);

public slots:
    void transmitMessages(const QMailAccountId &accountId);

signals:
    void messagesTransmitted(const QMailMessageIdList &ids);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code);

private slots:
    void onMessagesTransmitted(qulonglong action, const QList<qulonglong> &ids);
    void onMessagesFailedTransmission(qulonglong action, const QList<qulonglong> &ids, int code);
};

#endif // QMAILTRANSMITACTION_H

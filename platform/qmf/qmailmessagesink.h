#ifndef QMAILMESSAGESINK_H
#define QMAILMESSAGESINK_H

#include "qmailserviceaction.h"

#include <QObject>

class QMailMessageService;

// What an account's service does to send messages. It reports which went
// out and which did not, then ends the action through the service's
// actionCompleted. The form with an action id calls the form without.
class QMailMessageSink : public QObject
{
    Q_OBJECT
public:
    ~QMailMessageSink() override;

public slots:
    virtual bool transmitMessages(const QMailMessageIdList &ids);
    virtual bool transmitMessages(const QMailMessageIdList &ids, quint64 action);

signals:
    void messagesTransmitted(const QMailMessageIdList &ids);
    void messagesTransmitted(const QMailMessageIdList &ids, quint64 action);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code,
                                    quint64 action);

protected:
    explicit QMailMessageSink(QMailMessageService *service);
};

#endif // QMAILMESSAGESINK_H

#ifndef SENDMAILREQUEST_H
#define SENDMAILREQUEST_H

#include "request.h"

#include <QPointer>

class BaseProtocolCommand;
class EasDBusInterfaceProxy;

// Sends one outgoing message of the account's mail store: as SmartReply or
// SmartForward when the store holds it with the answered message left out,
// otherwise as SendMail. A smart command whose source the server no longer
// finds (150) is followed by one SendMail of the whole message. After a send
// the daemon is asked, over its own service, to synchronise Sent Items.
//
// The stored message is never changed, moved or deleted; the outcome is the
// status alone.
class SendMailRequest : public Request
{
    Q_OBJECT
public:
    SendMailRequest(quint64 accountId, quint64 requestId, quint64 messageId, QObject *parent = nullptr);

    // The status a request ends with after a SendMail, SmartReply or
    // SmartForward that the common statuses (Request::handleCommonStatus)
    // left: 0 when the mail went out. Logs the failure. Shared with the
    // meeting responses' reply mails.
    static int sendFailureStatus(int commandStatus, bool success);

protected slots:
    void retrySend() override;

protected:
    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;

private slots:
    void onCommandFinished(bool success);

private:
    void startCommand(BaseProtocolCommand *command);
    void sendSendMailCommand();
    // The id of the folder sync asked for; 0 when none was.
    qulonglong syncSentItemsFolder() const;

    QPointer<BaseProtocolCommand> mCommand;
    quint64 mMessageId;
    QPointer<EasDBusInterfaceProxy> mProxy;
};

#endif // SENDMAILREQUEST_H

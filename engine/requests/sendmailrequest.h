#ifndef SENDMAILREQUEST_H
#define SENDMAILREQUEST_H

#include "request.h"

#include <QPointer>
#include <QTimer>

class BaseProtocolCommand;
class EasDBusInterfaceProxy;
class SyncRequest;

// Sends one outgoing message of the account's mail store: as SmartReply or
// SmartForward when the store holds it with the answered message left out,
// otherwise as SendMail. A smart command whose source the server no longer
// finds (150) is followed by one SendMail of the whole message. After a send
// the daemon is asked, over its own service, to synchronise Sent Items.
//
// A send that asks the server for a copy in Sent Items is recorded in the
// engine's database before it leaves, with the mail's Message-ID, and the
// record is cleared once its outcome is known. When the connection breaks
// after the request left, the server may have taken the mail: the request
// waits until the server has had time to file its copy, synchronises Sent
// Items and looks for the Message-ID there. Found: the mail went, once. Not
// found: it goes again, with the same ClientId. A request for a message with
// such a record makes the same check before it sends anything. When the
// check cannot be made, the request ends with RequestStatusSendUnconfirmed
// and the record stays. A send of unknown outcome that leaves no copy to
// look for ends so too, with nothing recorded.
//
// The stored message is never changed, moved or deleted, but for the
// Message-ID it is given when it has none; the outcome is the status alone.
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
    // What the server is given to file a sent mail in Sent Items before the
    // device looks for it there, in unscaled ms.
    static constexpr int FilingTime = 10000;

protected slots:
    void retrySend() override;

protected:
    // Only a message waiting in the account's Outbox is sent.
    QList<CallerMessage> callerMessages() const override;
    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;

private slots:
    void onCommandFinished(bool success);
    void startCheck();
    void onCheckCompleted();

private:
    void sendMessage();
    void startCommand(BaseProtocolCommand *command);
    void sendSendMailCommand();
    // Records the send about to leave, when the server keeps a copy to find.
    void recordSend();
    void forgetSend();
    // Waits until the server has had time to file the last send, then
    // checks Sent Items.
    void scheduleCheck(qint64 sentAt);
    void endSent();
    // The send may have gone: its record stays for the next attempt.
    void endUnconfirmed();
    // The id of the folder sync asked for; 0 when none was.
    qulonglong syncSentItemsFolder() const;

    QPointer<BaseProtocolCommand> mCommand;
    quint64 mMessageId;
    QPointer<EasDBusInterfaceProxy> mProxy;
    // The Message-ID of the send in flight; empty when none is recorded.
    QString mMessageIdHeader;
    // Waiting for, or running, the check whether the last send went.
    bool mChecking = false;
    // The status of the send whose outcome is being checked.
    int mUnknownStatus = 0;
    QTimer mCheckTimer;
    QPointer<SyncRequest> mCheck;
};

#endif // SENDMAILREQUEST_H

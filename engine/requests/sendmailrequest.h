#ifndef SENDMAILREQUEST_H
#define SENDMAILREQUEST_H

#include "easdatabase.h"
#include "request.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QTimer>

class BaseProtocolCommand;
class ComposeMailCommand;
class EasDBusInterfaceProxy;
class MailStorage;
class SyncRequest;

// Sends one outgoing message of the account's mail store: as SmartReply or
// SmartForward when the store holds it with the answered message left out,
// otherwise as SendMail. A smart command whose source the server no longer
// finds (150) is followed by one SendMail of the whole message. After a send
// the daemon is asked, over its own service, to synchronise Sent Items.
//
// Every send is recorded in the engine's database before it leaves, with the
// mail's Message-ID; a send that cannot be recorded does not go. A record
// counts only for the message of that Message-ID: the store gives a freed
// local id to the next message. The record is cleared when the server did
// not take the mail, and kept as gone when it did, until the message has
// left the Outbox: a later request for it, after an answer that never
// reached the one who sent it, ends as sent at once.
//
// When the connection breaks after the request left, the server may have
// taken the mail. Where the server keeps a copy in Sent Items, the request
// waits until the server has had time to file it, synchronises Sent Items
// and looks for the Message-ID there. Found: the mail went, once. Not found:
// it goes again, with the same ClientId. A request for a message with such a
// record makes the same check before it sends anything; when the check
// cannot be made, the request ends with RequestStatusSendUnconfirmed and the
// record stays. Where the server keeps no copy, nothing can tell: the
// message is taken out of the Outbox, marked (MailStorage::
// setAsideUnconfirmedSend), and the request ends so too, at once or at the
// next request for it: only the user sends it again.
//
// Every transmission, a resend or one after the look into Sent Items among
// them, goes only while the account's Outbox still holds the mail with the
// Message-ID of its record: while a send waits, the user may take the mail
// back, change or delete it, and the store gives a freed local id to the
// next message. Otherwise the request ends with RequestStatusMessageRefused
// and nothing goes.
//
// The stored message is never deleted nor moved to another folder; it is
// changed only to give it a Message-ID and to set aside a send that may have
// gone. The outcome is the status.
class SendMailRequest : public Request
{
    Q_OBJECT
public:
    SendMailRequest(quint64 accountId, quint64 requestId, quint64 messageId, QObject *parent = nullptr);
    ~SendMailRequest() override;

    // Whether a living request is checking the send of this message (local
    // id): its record is not stale, whatever its age.
    static bool holdsSend(quint64 accountId, const QString &localId);

    // The status a request ends with after a SendMail, SmartReply or
    // SmartForward that the common statuses (Request::handleCommonStatus)
    // left: 0 when the mail went out. Logs the failure. Shared with the
    // meeting responses' reply mails.
    static int sendFailureStatus(int commandStatus, bool success);
    // What the server is given to file a sent mail in Sent Items before the
    // device looks for it there, in unscaled ms.
    static constexpr int FilingTime = 10000;
    // For tests of a kill at that moment: the process is killed once a
    // send's answer is recorded, before the request reports it.
    static void setKillAfterSend(bool kill);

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
    // A record of an earlier send of this mail ends the request or leads
    // it to Sent Items: whether it did.
    bool takeUpEarlierSend(MailStorage &storage);
    // The mail as the request takes it: in the account's Outbox, with the
    // Message-ID of its send once one was taken.
    CallerMessage heldMail() const;
    // False, the request ended, when the mail no longer waits so.
    bool mailStillWaits();
    void sendMessage();
    void startCommand(ComposeMailCommand *command);
    void sendSendMailCommand();
    // What a record of the held command's send says before its answer.
    EasDatabase::SendInFlight::State sendState() const;
    bool recordSend(EasDatabase::SendInFlight::State state);
    // The send could not be recorded: it does not go.
    void endUnrecorded();
    void forgetSend();
    // Waits until the server has had time to file the last send, then
    // checks Sent Items.
    void scheduleCheck(qint64 sentAt);
    void endSent();
    // The send may have gone: its record stays for the next attempt.
    void endUnconfirmed();
    // The send may have gone, and no copy can tell: the message leaves the
    // Outbox.
    void setAsideUnconfirmed();
    // The id of the folder sync asked for; 0 when none was.
    qulonglong syncSentItemsFolder() const;

    QPointer<BaseProtocolCommand> mCommand;
    quint64 mMessageId;
    QPointer<EasDBusInterfaceProxy> mProxy;
    // The mail's Message-ID, by which its record knows it.
    QString mMessageIdHeader;
    // Waiting for, or running, the check whether the last send went.
    bool mChecking = false;
    // The status of the send whose outcome is being checked.
    int mUnknownStatus = 0;
    QTimer mCheckTimer;
    QPointer<SyncRequest> mCheck;
    // This request checks its record of the send, and holds it.
    bool mHoldsSend = false;
    static bool sKillAfterSend;
    static QList<QPair<quint64, QString>> sHeldSends;
};

#endif // SENDMAILREQUEST_H

#ifndef MEETINGRESPONSEREQUEST_H
#define MEETINGRESPONSEREQUEST_H

#include "easitemscommon.h"
#include "request.h"

#include <QList>
#include <QPointer>
#include <QHash>

class BaseProtocolCommand;

// Answers meeting requests of one account: one MeetingResponse exchange for
// every queued answer, then, for each answer that names a reply mail, the
// mail gets its iTIP REPLY part, is addressed to the meeting's organizer
// alone, and goes out by SendMail with a copy in Sent Items. The reply mails
// that went out leave the local store when the request ends, however it
// ends.
//
// Every answer is kept in the engine's database from the moment it is
// queued, with the steps that went, until it ends: an answer the server
// refuses for good still sends its mail when it can, and ends; one that
// could not go now (network, server busy, provisioning, a stop) ends the
// request with RequestStatusAnswerKept, and keptAnswers() makes the requests
// that send it again, from the step it reached, also after a restart. A new
// answer to the meeting and occurrence of a kept one replaces it, reply mail
// included; one a request holds goes no further than it already went, sends
// no mail, and that request ends as cancelled when nothing else of it went.
class MeetingResponseRequest : public Request
{
    Q_OBJECT
public:
    // One queued answer: to an invitation mail (request message id) or to a
    // calendar event (event id).
    struct RequestData
    {
        RequestData(quint64 requestMessageId, qint64 instanceId, quint64 replyMessageId,
                    EasItemsCommon::UserResponseType userResponse);
        RequestData(const QString &eventId, qint64 instanceId, quint64 replyMessageId,
                    EasItemsCommon::UserResponseType userResponse);

        quint64 requestMessageId = 0;
        // The occurrence answered, in seconds since the epoch; 0 for all.
        qint64 instanceId = 0;
        // 0: no mail goes out.
        quint64 replyMessageId = 0;
        EasItemsCommon::UserResponseType userResponse = EasItemsCommon::UserResponseUndefined;
        QString eventId;
        // Its record in the database (EasDatabase::KeptAnswer).
        qint64 keptId = 0;
        // The server took the answer: only the mail is left.
        bool taken = false;
        // Left out of the exchange under way: a later answer superseded it.
        bool dropped = false;
    };

    MeetingResponseRequest(quint64 accountId, quint64 requestId, QObject *parent = nullptr);
    ~MeetingResponseRequest() override;

    // One request, of id 0, for each kept answer of the account that no
    // request holds.
    static QList<MeetingResponseRequest *> keptAnswers(quint64 accountId, QObject *parent);

    // Only before the start.
    void appendRequest(int userResponse, quint64 requestMessageId, qint64 instanceId, quint64 replyMessageId);
    void appendRequestEvent(int userResponse, const QString &eventId, qint64 instanceId, quint64 replyMessageId);

protected slots:
    void resumeRequest(bool success) override;
    void retrySend() override;
    virtual void onCommandFinished(bool success);

protected:
    // The invitations answered, and the reply mails, which are rewritten,
    // sent and removed: unsent mails of the account prepared for the answer
    // to the meeting named (ExchangeActiveSync::MESSAGE_MEETING_ANSWER_FIELD),
    // also at every send of them.
    QList<CallerMessage> callerMessages() const override;
    void startRequest() override;
    void cancelRequest() override;
    void reportRequestCompleted() override;
    QString commandName() const override;

private:
    enum State { Idle, Responding, SendingReply };

    static CallerMessage replyMail(const RequestData &entry);
    static bool isSuperseded(const RequestData &entry);
    // Removed or cancelled since it was answered: the organizer gets no mail.
    bool meetingWithdrawn(const RequestData &entry);
    QString meetingUid(const RequestData &entry);
    // Records the answer, in place of the kept answers to the same meeting
    // and occurrence that no request holds.
    void keep(RequestData entry);
    // At the end: what went, or was refused for good, is forgotten.
    void settleKeptAnswers();
    void forgetAnswer(const RequestData &entry);
    void removeReplyMail(const RequestData &entry);
    void startMeetingResponseCommand();
    void processMeetingResponseFinished(bool success);
    // False when no mail was started; the status then says why.
    bool startSendMailCommand();
    void processSendMailFinished(bool success);
    // Writes the reply's iTIP part and addresses it to the organizer, whose
    // address organizer receives.
    bool updateCalendarPart(quint64 replyMessageId, const RequestData &entry, QString *organizer);
    // The same, once, with the organizer recorded beside the kept answer.
    bool writeReply(const RequestData &entry);
    void deleteAllResponseEmails();
    void fail(int status);

    State mState = Idle;
    QPointer<BaseProtocolCommand> mCommand;
    QList<quint64> mSentReplyMails;
    // The reply mails of meetings removed or cancelled meanwhile: they went
    // from the store unsent.
    QList<quint64> mWithdrawnReplyMails;
    // The organizers of the reply mails that carry their iTIP part, addressed
    // to them alone: a resend does not add a second part, and every send
    // goes to the organizer only.
    QHash<quint64, QString> mOrganizers;
    // The Message-IDs of the reply mails: every send is of the mail that
    // carries its own.
    QHash<quint64, QString> mMessageIds;
    QList<RequestData> mQueue;
    // The status of a MeetingResponse the server refused for good: the
    // request's, unless the reply mail goes.
    int mRefusal = 0;
};

#endif // MEETINGRESPONSEREQUEST_H

#ifndef REQUEST_H
#define REQUEST_H

#include "baseprotocolcommand.h"
#include "easaccount.h"
#include "easaccountid.h"
#include "exchangeactivesync.h"
#include "mailstorage.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class ProvisionRequest;
class VersionNegotiator;

// The base of every unit of work the request manager queues for an account.
//
// start() ends the request with RequestStatusFailed when the engine serves
// no account of its id; otherwise it checks the account's network session
// and protocol version (a VersionNegotiator settles it when the account has
// none) and that the server offers commandName(), then calls startRequest().
// The subclass drives one command at a time; its handler of the command's
// finished() first asks provisioningTookOver() (true: provisioning took over,
// the command is let go), then maps the command's status and either calls
// startResendTimer() or ends with reportRequestCompleted().
//
// The end: requestCompleted() is emitted exactly once, on every road (success,
// failure, expiry, cancel at any stage, a failed provisioning child), always
// through reportRequestCompleted(). Afterwards status() no longer changes, and
// resends, resumptions and late command outcomes are ignored. A cancelled
// request ends with RequestStatusCancelled.
class Request : public QObject
{
    Q_OBJECT
public:
    enum RequestStatus {
        RequestStatusSuccess = 0,
        RequestStatusNoProtocolVersion = -1,
        RequestStatusFailed = -2,
        RequestStatusInvalidRequest = -3,
        RequestStatusCancelled = -4,
        RequestStatusProvisionFailed = -5,
        RequestStatusQuotaExceeded = -6,
        RequestStatusRemoteWipe = -7,
        RequestStatusCommandNotSupported = -8,
        RequestStatusNetworkUnavailable = -9,
        RequestStatusSendUnconfirmed = ExchangeActiveSync::SendUnconfirmedStatus,
        // A message the caller named is not the account's, or not of the
        // kind the request takes: nothing was done.
        RequestStatusMessageRefused = -11,
        // A mail would have carried attachments that were never downloaded,
        // without their content: it did not go.
        RequestStatusContentMissing = -12,
        // None of the folders the caller named is one of the account's.
        RequestStatusUnknownFolder = -13,
        RequestStatusAnswerKept = ExchangeActiveSync::AnswerKeptStatus,
        // The engine database is refused or damaged (EasDatabase::refusal()):
        // nothing went to the server.
        RequestStatusDatabaseUnusable = -15,
        // The account, or every service the caller named, is switched off
        // on the device: nothing was synchronised.
        RequestStatusSwitchedOff = -16,
    };
    Q_ENUM(RequestStatus)

    Request(unsigned long long accountId, unsigned long long requestId, QObject *parent = nullptr);
    ~Request() override;

    quint64 accountId() const;
    quint64 id() const;
    // 0 until decided; a protocol status, 10000 plus a network error, or a
    // RequestStatus.
    int status() const;
    void setStatus(int status);
    // Null when no account has the id.
    EasAccount *account() const;
    // Expired once expiryInterval() has passed since the start or the last
    // progress reported, also while the request still waits for a connected
    // network session.
    bool isExpired() const;
    // 300 s, the time a server is given: under the exchanges' time scale
    // (BaseProtocolCommand::setTimeScale), not the requests'.
    static int expiryInterval();
    bool isCompleted() const;

    virtual bool successfullyFinished() const;
    virtual bool started() const;
    // The work the request does, as the caller asked for it: two requests
    // of one account with the same text do the same work, so a call that
    // finds one still waiting is answered by it. Empty, the default, for
    // work that is never shared.
    virtual QString workKey() const;

    // Scales the requests' own waits: the resend back-off and the pauses
    // between exchanges. 1 in the daemon; tests run them in milliseconds.
    // What a server is given to answer is not scaled here.
    static void setTimeScale(double scale);
    static int scaled(int milliseconds);
    // Scales the resend back-off alone, on top of the time scale: a daemon
    // under test waits out its tries without cutting its time-outs.
    static void setBackOffScale(double scale);
    // A wait of the back-off's kind, under both scales.
    static int backOff(int milliseconds);
    // The clock of the expiry, of how long the server held a Ping and of the
    // commands' exchanges, in ms on a monotonic clock: the system's, unless a
    // test drives its own (null gives the system's back).
    using Clock = BaseProtocolCommand::Clock;
    static void setClock(Clock clock);
    static qint64 now();

public slots:
    void start();
    void cancel();
    // A cancel that ends the request with this status in place of
    // RequestStatusCancelled, as when the account's wipe stops it.
    void cancelAs(int status);
    void resetTimeoutFactor();

signals:
    void requestCompleted(EasAccountId accountId, qulonglong requestId);
    void requestDownloadProgress(EasAccountId accountId, qulonglong requestId, qlonglong bytesReceived,
                                 qlonglong bytesTotal);

protected slots:
    // After a provisioning child: success sends the command again, now with
    // the renewed policy key; failure ends the request with the child's status.
    virtual void resumeRequest(bool success);
    void onProvisionRequestCompleted(EasAccountId accountId, qulonglong requestId);
    void onResendTimer();
    // Sends the current command again, counting the resends with
    // takeResend().
    virtual void retrySend() = 0;

protected:
    // A message the caller named by its local id, and what it must be
    // (MailStorage::holdsMessage).
    struct CallerMessage
    {
        quint64 localId;
        MailStorage::MessageKind kind;
        QString mark;
    };
    // The messages the caller named, which the request reads, rewrites or
    // sends. start() goes on only when the account's mail store holds each
    // of its kind; otherwise the request ends with RequestStatusMessageRefused
    // before anything is sent or stored.
    virtual QList<CallerMessage> callerMessages() const;
    // Whether the account's mail store still holds the message so; false,
    // the refusal logged, otherwise: the request then ends with
    // RequestStatusMessageRefused before it reads or changes the message.
    bool holdsCallerMessage(const CallerMessage &message) const;

    // Makes the command (with the request as parent), connects its
    // finished() and starts it; start() has checked network and version.
    virtual void startRequest() = 0;
    // Stops the running command, if any.
    virtual void cancelRequest() = 0;
    virtual void protocolVersionConfirmed(EasAccount::ProtocolVersion version);
    virtual void startResendTimer();
    // Ends the request. An override emits its own end signals only while
    // !isCompleted(), then calls this.
    virtual void reportRequestCompleted();
    virtual bool isCommandSupported();
    // The command the server must offer for this request.
    virtual QString commandName() const;

    void checkProtocolVersion();
    // Ends the request with RequestStatusDatabaseUnusable when the engine
    // database is not in use: true when it ended.
    bool endOnUnusableDatabase();
    // Ends the request after a read of the engine database failed: going on
    // would take the failure for an empty answer.
    void endOnFailedRead();
    // Whether the command's status sent the request into provisioning, or
    // into asking the server for its versions again after it refused the
    // agreed one; then the caller drops the command and waits. A command held
    // back by the account's wipe ends the request (RequestStatusRemoteWipe),
    // which is also true.
    bool checkProvisionStatus(BaseProtocolCommand *command);
    // The first step at a command's end: true when its status sent the
    // request into provisioning, and the command is let go.
    template<typename Command>
    bool provisioningTookOver(QPointer<Command> &held)
    {
        if (!held || !checkProvisionStatus(held.data()))
            return false;
        dropCommand(held);
        return true;
    }
    void startProvisionRequest(bool remoteWipe);
    // Counts one more resend of the current command; false, counting
    // nothing, once ProtocolUtils::CommandMaxRetriesCount resends in a row
    // have been made.
    bool takeResend();
    bool resendsLeft() const;
    // The plain resend: the held command runs again, or the whole request
    // when none is held; the request ends once the resends are spent.
    void resendCommand(BaseProtocolCommand *held);
    // A reply that brought the request on: the resends count from none again.
    void resetResends();
    // A request that lives through many exchanges (a Ping answered, sent
    // again) counts the provisioning rounds of each on its own.
    void resetProvisionRounds();
    // Lets go of a command whose end the request no longer waits for: a run
    // still going is stopped, and its end reaches nobody.
    template<typename Command>
    void dropCommand(QPointer<Command> &held)
    {
        Command *command = held.data();
        held.clear();
        dropCommand(command);
    }
    void dropCommand(BaseProtocolCommand *command);
    // The statuses every command may answer that the requests take alike:
    // 106 and 110 end the request, 108 and 109 refresh the device id and
    // send again, 111 sends again later. A reply that is not WBXML is sent
    // again once, after the first back-off step; a second one is left to
    // the caller, which ends the request with it. True when it was taken.
    bool handleCommonStatus(int status);
    // Tells the listeners how far the request is without counting as
    // progress for the expiry: a reply that brought nothing new.
    void reportUncountedProgress(int percent);
    // Progress for the expiry without news for the listeners.
    void noteProgress();
    // Time spent letting other requests go first is no lack of progress:
    // the expiry moves on by it.
    void creditWait(qint64 milliseconds);
    // The counted progress of a request this one runs and waits on is this
    // one's too: it lives while the child still brings something.
    void followProgress(Request *child);


private slots:
    void onVersionNegotiationReady(bool success);

private:
    // False, the request ended, when a message of callerMessages() is not
    // the account's or not of its kind.
    bool callerMessagesHeld();
    bool provisioningAllowed(int status);
    // Forgets the account's protocol version and negotiates it again, once
    // per request; false when that was done already.
    bool renegotiateVersion(int status);
    // One resend after the first back-off step, leaving the back-off as it is.
    void startQuickResend();
    void passProgressOn();
    void armResendTimer(int factor);

    QTimer mResendTimer;
    bool mStarted = false;
    quint64 mAccountId;
    quint64 mId;
    qint64 mStartTime = 0;
    qint64 mLastProgress = 0;
    bool mProgressUncounted = false;
    QPointer<Request> mProgressFollower;
    int mStatus = RequestStatusSuccess;
    int mTimeoutFactor = 1;
    unsigned int mResends = 0;
    // The one quick resend after a reply that was not WBXML is spent.
    bool mUnreadableRetried = false;
    QPointer<VersionNegotiator> mVersionNegotiator;
    QPointer<ProvisionRequest> mProvisionRequest;
    // Online but no connected session: start() is tried again on the timer.
    bool mWaitingForNetwork = false;
    bool mCancelled = false;
    // What a cancelled request ends with.
    int mCancelStatus = RequestStatusCancelled;
    bool mCompleted = false;
    // Times the current exchange went into provisioning; a server that
    // keeps asking is not followed for ever.
    int mProvisionRounds = 0;
    // The version was refused once and asked for again.
    bool mVersionRenegotiated = false;
};

#endif // REQUEST_H

/*
 * Runs one server exchange of an account from start() to a single requestCompleted signal, leaving
 * the actual command to subclasses. Control passes from start() through the checks on account,
 * wipe, database and named messages to the network session, then to the protocol version, and from
 * there to the subclass's startRequest(). Replies come back through checkProvisionStatus() and
 * handleCommonStatus(), which may pause the request under a ProvisionRequest child, ask for the
 * version again or arm the resend timer. reportRequestCompleted() is where these roads end, and it
 * takes effect once. The status has to be set before it is called, because listeners read it from
 * the request during the signal.
 */
#include "request.h"

#include "accountdirectory.h"
#include "baseprotocolcommand.h"
#include "debugtools.h"
#include "deviceinformation.h"
#include "easdatabase.h"
#include "networkmanager.h"
#include "protocolutils.h"
#include "provisionrequest.h"
#include "statustext.h"
#include "versionnegotiator.h"


// QNetworkSession, used in start(), is marked deprecated in late Qt 5 releases; the warnings are
// silenced from here on.
QT_WARNING_DISABLE_DEPRECATED

namespace {
// A request counts as expired this long after its start or its last progress.
const int kExpiryInterval = 300000;
// The back-off triples per resend up to the fifth wait (405 s); later waits
// stay there.
const int kMaxTimeoutFactor = 81;
// Provisioning rounds one exchange follows; a server that asks for more is
// answered with the end of the request.
const int kMaxProvisionRounds = 3;

// Network errors arrive as NetworkErrorBase plus the QNetworkReply code, so one switch can tell
// them from the protocol's own statuses. Qt reports HTTP 403 as ContentAccessDenied (201), which
// makes this NetworkErrorBase + 201.
const int kForbiddenStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::ContentAccessDenied;
// HTTP 449 (retry after provisioning) shares its network error with other
// 4xx answers; the command's HTTP status tells it apart.
const int kRetryWithStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::UnknownContentError;
const int kHttpRetryWith = 449;
// What a negotiation that was stopped reports; onVersionNegotiationReady() turns it into a
// cancelled request.
const int kStoppedStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;
// HTTP 400, the answer of servers that no longer take the version a command
// was sent with.
const int kBadRequestStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::ProtocolInvalidOperationError;
const int kHttpBadRequest = 400;

// Statuses that any command may be answered with. handleCommonStatus() deals with them except
// VersionNotSupported, which checkProvisionStatus() answers by negotiating again.
enum CommonStatus {
    InvalidIds = 106,
    InvalidDeviceId = 108,
    InvalidDeviceType = 109,
    ServerError = 110,
    ServerErrorRetryLater = 111,
    VersionNotSupported = 138,
};

// Statuses that checkProvisionStatus() answers with provisioning, apart from 139, which it leaves
// to its caller, and 141, where the default policy key is put in place and the request sends again
// without a child.
enum ProvisionStatus {
    DeviceNotFullyProvisionable = 139,
    RemoteWipeRequested = 140,
    LegacyDeviceOnStrictPolicy = 141,
    DeviceNotProvisioned = 142,
    PolicyRefresh = 143,
    InvalidPolicyKey = 144,
    ExternallyManagedDevicesNotAllowed = 145,
};

// Shared by all requests of the process. scaled() applies the first factor, backOff() applies
// both.
double gTimeScale = 1.0;
double gBackOffScale = 1.0;
} // namespace

// A command the wipe held back reads as the wipe's end on every road that
// passes its status on.
static_assert(int(Request::RequestStatusRemoteWipe) == BaseProtocolCommand::WipeOrderedStatus,
              "a command held back by a wipe ends its request as wiped");

Request::Request(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : QObject(parent)
    , mAccountId(accountId)
    , mId(requestId)
{
    // Single shot, so each wait has to be armed anew. The interval set here is replaced by the one
    // armResendTimer() passes to start().
    mResendTimer.setSingleShot(true);
    mResendTimer.setInterval(scaled(ProtocolUtils::CommandsRetryTimeout));
    if (!connect(&mResendTimer, &QTimer::timeout, this, &Request::onResendTimer))
        qCCritical(eas) << "failed to connect ResendTimer signal";
    // A request still receiving is alive, however long it has run: its life
    // counts from its last progress. Relayed progress of a child counts too.
    connect(this, &Request::requestDownloadProgress, this, [this] {
        // The flag is up only while reportUncountedProgress() emits, which works because the slot
        // runs directly inside the emit. A queued connection would see the flag already lowered.
        if (!mProgressUncounted)
            noteProgress();
    });
}

// Only the pointers are emptied: nothing is cancelled and requestCompleted is not sent. Whoever
// waits for that signal has to call cancel() before deleting the request.
Request::~Request()
{
    mVersionNegotiator.clear();
    mProvisionRequest.clear();
}

quint64 Request::accountId() const
{
    return mAccountId;
}

quint64 Request::id() const
{
    return mId;
}

int Request::status() const
{
    return mStatus;
}

// The status is frozen once the request has completed, so a late reply cannot change what
// listeners were told.
void Request::setStatus(int status)
{
    // A cancel is what the request ends with, whatever happens on the way.
    if (!mCompleted)
        mStatus = mCancelled ? mCancelStatus : status;
}

// Looked up by id on every call instead of being kept, so the result can be null at any point of
// the request's life and has to be checked after each wait.
EasAccount *Request::account() const
{
    return EasAccount::find(mAccountId);
}

// A request that neither runs nor waits for the network does not expire, which covers a queued and
// a completed one. Otherwise the later of start and last progress counts: started at 1,000,000 ms
// with progress at 1,200,000 ms, an unscaled request expires after 1,500,000 ms.
bool Request::isExpired() const
{
    if (!mStarted && !mWaitingForNetwork)
        return false;
    return now() - qMax(mStartTime, mLastProgress) > expiryInterval();
}

// Tells listeners the percentage without prolonging the request's life.
void Request::reportUncountedProgress(int percent)
{
    mProgressUncounted = true;
    emit requestDownloadProgress(accountId(), id(), percent, 100);
    mProgressUncounted = false;
}

void Request::noteProgress()
{
    mLastProgress = now();
    passProgressOn();
}

// Moves the expiry by exactly the announced wait, so the last progress may lie in the future
// afterwards. A request started at 10,000 ms without progress and credited 5,000 ms counts from
// 15,000 ms. A negative wait counts as none.
void Request::creditWait(qint64 milliseconds)
{
    mLastProgress = qMax(mStartTime, mLastProgress) + qMax<qint64>(0, milliseconds);
    passProgressOn();
}

// From now on the child's progress also keeps this request alive, and whatever follows this
// request in turn. The links must not form a ring, as passProgressOn() walks them recursively to
// the end.
void Request::followProgress(Request *child)
{
    if (child)
        child->mProgressFollower = this;
}

void Request::passProgressOn()
{
    if (Request *follower = mProgressFollower.data()) {
        // The follower may have made later progress of its own, which must not be set back.
        follower->mLastProgress = qMax(follower->mLastProgress, mLastProgress);
        follower->passProgressOn();
    }
}

int Request::expiryInterval()
{
    return BaseProtocolCommand::scaledTimeout(kExpiryInterval);
}

bool Request::isCompleted() const
{
    return mCompleted;
}

// Looks at the status alone, not at whether the request has ended, so it tells something only
// after completion.
bool Request::successfullyFinished() const
{
    return mStatus == RequestStatusSuccess || mStatus == 1;
}

bool Request::started() const
{
    return mStarted;
}

QString Request::workKey() const
{
    return QString();
}

void Request::setTimeScale(double scale)
{
    gTimeScale = scale;
}

void Request::setBackOffScale(double scale)
{
    gBackOffScale = scale;
}

// At least 1 ms, so a small scale cannot turn a wait into none: 300 ms at scale 0.001 rounds to 0
// and becomes 1.
int Request::scaled(int milliseconds)
{
    return qMax(1, qRound(milliseconds * gTimeScale));
}

// Both factors apply, one after the other: 1000 ms at time scale 0.5 and back-off scale 0.1 gives
// 500, then 50 ms.
int Request::backOff(int milliseconds)
{
    return qMax(1, qRound(scaled(milliseconds) * gBackOffScale));
}

void Request::setClock(Clock clock)
{
    BaseProtocolCommand::setClock(clock);
}

qint64 Request::now()
{
    return BaseProtocolCommand::now();
}

// Can end the request before it returns, so requestCompleted has to be connected first. It also
// runs again from onResendTimer() while the request waits for the network, and then all checks are
// repeated, since account, wipe order or database may have changed meanwhile.
void Request::start()
{
    if (mCompleted) {
        qCWarning(eas) << "tried to start a completed request" << mId;
        return;
    }
    if (started()) {
        qCWarning(eas) << "tried to start already started request";
        // The running request is left alone; only its next wait is back at the shortest.
        resetTimeoutFactor();
        return;
    }
    // Any app may name any id: nothing, not even network access, is made for
    // an account the engine does not serve, or no longer does.
    if (!account()) {
        qCWarning(eas) << "Request" << mId << "ended: no account" << mAccountId;
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // The server ordered the account's data off the phone: a call that comes
    // before the wipe is done must not go out with the credentials.
    if (account()->wipeOrdered()) {
        qCWarning(eas) << "Request" << mId << "ended: account" << mAccountId << "is being wiped";
        setStatus(RequestStatusRemoteWipe);
        reportRequestCompleted();
        return;
    }
    // This helper returns true, and the next one false, after having completed the request itself,
    // so nothing may be reported again here.
    if (endOnUnusableDatabase())
        return;
    if (!callerMessagesHeld())
        return;
    // The wait for a session counts toward the expiry.
    if (!mWaitingForNetwork)
        mStartTime = now();
    qCInfo(eas) << "Start request:" << mId << "for account" << mAccountId << "at" << mStartTime;

    AccountDirectory *directory = AccountDirectory::instance();
    NetworkManager *network = directory->networkManager();
    QNetworkSession *session = directory->networkSession(mAccountId);
    if (session && network->isConnected(session)) {
        // Both flags are set first, because checkProtocolVersion() may go straight on to
        // startRequest(), or even to the end of the request, within this call.
        mWaitingForNetwork = false;
        mStarted = true;
        checkProtocolVersion();
        resetTimeoutFactor();
        return;
    }

    if (session) {
        qCWarning(eas) << "Tried to start request, but network is not available. State:" << session->state()
                       << "error:" << session->error() << "error message:" << session->errorString();
    } else {
        qCWarning(eas) << "Tried to start request, but session was nullptr.";
    }
    // Online without a connected session means the session may still come up, so the request waits
    // and tries again. mStarted stays false, which is how onResendTimer() knows to call start()
    // and not retrySend(). An offline device ends the request at once.
    if (network->isOnline()) {
        qCWarning(eas) << "Network is not available yet, but device is in Online state."
                       << "Trying to execute request later.";
        mWaitingForNetwork = true;
        startResendTimer();
        return;
    }
    qCWarning(eas) << "Tried to start request, but network is not available";
    mWaitingForNetwork = false;
    setStatus(RequestStatusNetworkUnavailable);
    reportRequestCompleted();
}

QList<Request::CallerMessage> Request::callerMessages() const
{
    return {};
}

// Returns false only after ending the request. One message that does not belong to the account
// refuses the whole request, so nothing is sent for the others either. A request that names no
// messages passes without needing a mail store.
bool Request::callerMessagesHeld()
{
    const QList<CallerMessage> messages = callerMessages();
    if (messages.isEmpty())
        return true;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!storage) {
        qCCritical(eas) << "Request" << mId << "names messages, but account" << mAccountId << "has no mail store";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return false;
    }
    const auto refuse = [this]() {
        setStatus(RequestStatusMessageRefused);
        reportRequestCompleted();
        return false;
    };
    // Messages of any kind are looked up together, in one query however
    // many were named.
    QList<unsigned long long> anyKind;
    for (const CallerMessage &message : messages) {
        if (message.kind == MailStorage::AnyMessage)
            anyKind.append(message.localId);
        else if (!holdsCallerMessage(message))
            return refuse();
    }
    const QList<unsigned long long> foreign = anyKind.isEmpty() ? anyKind : storage->foreignMessages(anyKind);
    if (foreign.isEmpty())
        return true;
    qCWarning(eas).nospace() << "Request " << mId << " of account " << mAccountId << " refused: " << foreign.size()
                             << " of the messages named, message " << foreign.first() << " first, are not its messages";
    return refuse();
}

// Only checks and logs the reason; ending the request is left to callerMessagesHeld(). A mail
// store that is gone counts as not holding the message.
bool Request::holdsCallerMessage(const CallerMessage &message) const
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (storage && storage->holdsMessage(message.localId, message.kind, message.mark))
        return true;
    const char *what = "is not one of its messages";
    if (!storage)
        what = "cannot be read: the account has no mail store";
    else if (message.kind == MailStorage::OutboxMessage)
        what = message.mark.isEmpty() ? "is not waiting in its Outbox"
                                      : "is not waiting in its Outbox with the Message-ID its send was recorded with";
    else if (message.kind == MailStorage::MeetingAnswerMessage)
        what = "is not an unsent mail of it prepared for this answer";
    qCWarning(eas).nospace() << "Request " << mId << " of account " << mAccountId << " refused: message "
                             << message.localId << " " << what;
    return false;
}

void Request::cancel()
{
    cancelAs(RequestStatusCancelled);
}

// Ends the request with the given status, whatever stage it is in. The cancel flag and status are
// set before anything is stopped, because stopping can call back into this request, and
// setStatus() must then yield the cancel's status and not that of the stopped part.
void Request::cancelAs(int status)
{
    if (mCompleted) {
        qCInfo(eas) << "Cancel of completed request" << mId << "ignored";
        return;
    }
    qCInfo(eas) << "Cancel request" << this;
    mCancelled = true;
    mCancelStatus = status;
    // Already so for the signals a subclass sends as it ends.
    mStatus = status;
    mResendTimer.stop();
    if (VersionNegotiator *negotiator = mVersionNegotiator.data()) {
        // Its conclusion would let the request go on to its command.
        mVersionNegotiator.clear();
        // Disconnected before stop(), so that a finished signal sent while stopping does not reach
        // onVersionNegotiationReady().
        disconnect(negotiator, nullptr, this, nullptr);
        negotiator->stop();
        negotiator->deleteLater();
    } else if (mProvisionRequest) {
        // The child's end ends this request through onProvisionRequestCompleted().
        mProvisionRequest->cancel();
    } else {
        cancelRequest();
    }
    // Without effect when the child's end has already completed the request.
    reportRequestCompleted();
}

void Request::resetTimeoutFactor()
{
    mTimeoutFactor = 1;
}

// Disconnects first, so that stopping is not taken for a reply. Deletion is deferred because the
// caller may be running inside a signal of this very command. Null is accepted.
void Request::dropCommand(BaseProtocolCommand *command)
{
    if (!command)
        return;
    disconnect(command, nullptr, this, nullptr);
    if (command->isActive())
        command->stop();
    command->deleteLater();
}

// Uses up one of the request's resends. The count is separate from the back-off factor:
// resetTimeoutFactor() gives no new attempts, and resetResends() does not shorten the wait.
bool Request::takeResend()
{
    if (!resendsLeft()) {
        qCWarning(eas) << "no more attempts after" << mResends << "resends, request" << mId;
        return false;
    }
    ++mResends;
    qCInfo(eas) << "trying to send command again. Attempt: " << mResends;
    return true;
}

// Without attempts left the request ends with the status last set, so the failure has to be stored
// before this is called. A held command is started as it is; without one, startRequest() begins
// anew.
void Request::resendCommand(BaseProtocolCommand *held)
{
    if (!takeResend()) {
        reportRequestCompleted();
        return;
    }
    if (held) {
        held->start();
        return;
    }
    qCWarning(eas) << "no command held, starting request" << mId << "again";
    startRequest();
}

bool Request::resendsLeft() const
{
    return mResends < unsigned(ProtocolUtils::CommandMaxRetriesCount);
}

void Request::resetResends()
{
    mResends = 0;
}

void Request::resetProvisionRounds()
{
    mProvisionRounds = 0;
}

// Goes on with startRequest() and not start(), which would refuse a request already started. After
// a failure the request ends with the status its caller has set.
void Request::resumeRequest(bool success)
{
    qCInfo(eas) << "Resume request. Provision request successfully finished:" << success;
    if (mCompleted)
        return;
    if (success)
        startRequest();
    else
        reportRequestCompleted();
}

void Request::onProvisionRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    ProvisionRequest *child = mProvisionRequest.data();
    if (!child || child->accountId() != accountId || child->id() != requestId) {
        qCWarning(eas) << "received requestCompleted for unknown request" << requestId;
        return;
    }
    // Emptied before the request goes on, as startRequest() may lead to another child, which must
    // not be taken for this one.
    mProvisionRequest.clear();
    // The child's status becomes this request's, so a failed provisioning is reported as its
    // cause. It is read before the child is given up for deletion.
    setStatus(child->status());
    const bool success = child->successfullyFinished();
    child->deleteLater();
    // A cancel ends the child too, and that end must not send the command again, even if the child
    // reports success.
    if (mCancelled)
        reportRequestCompleted();
    else
        resumeRequest(success);
}

void Request::onResendTimer()
{
    if (mCompleted)
        return;
    // One timer serves two waits: the resend of a started request and the wait for a network
    // session.
    if (mStarted) {
        retrySend();
        return;
    }
    if (mWaitingForNetwork && isExpired()) {
        qCWarning(eas) << "No connected network session before request" << mId << "expired";
        setStatus(RequestStatusNetworkUnavailable);
        reportRequestCompleted();
        return;
    }
    start();
}

void Request::protocolVersionConfirmed(EasAccount::ProtocolVersion version)
{
    if (version == EasAccount::ProtocolVersionUndefined) {
        // Keeps a more precise failure set before, such as the one for a missing account; only a
        // status still at success becomes "no protocol version".
        if (mStatus == RequestStatusSuccess)
            setStatus(RequestStatusNoProtocolVersion);
        reportRequestCompleted();
        return;
    }
    // A false answer means isCommandSupported() has already ended the request.
    if (isCommandSupported())
        startRequest();
}

void Request::startResendTimer()
{
    if (mCompleted)
        return;
    // Arms with the current factor and triples it afterwards, so the first wait is the base one.
    // The factors run 1, 3, 9, 27, 81 and then stay at 81, which is 5, 15, 45, 135 and 405 s
    // unscaled.
    armResendTimer(mTimeoutFactor);
    mTimeoutFactor = qMin(mTimeoutFactor * 3, kMaxTimeoutFactor);
}

// Waits one base interval and leaves the back-off factor as it is, so a later regular resend
// continues its own sequence.
void Request::startQuickResend()
{
    if (!mCompleted)
        armResendTimer(1);
}

void Request::armResendTimer(int factor)
{
    const int interval = backOff(ProtocolUtils::CommandsRetryTimeout * factor);
    qCInfo(eas) << "timer interval:" << interval;
    mResendTimer.start(interval);
}

// Safe to reach by several roads, as only the first call counts. The flags and the timer are
// settled before the signal, so a listener already sees a completed request. A request refused
// before its start time was taken logs 0 ms.
void Request::reportRequestCompleted()
{
    if (mCompleted)
        return;
    if (mCancelled)
        mStatus = mCancelStatus;
    mCompleted = true;
    mStarted = false;
    mWaitingForNetwork = false;
    mResendTimer.stop();
    qCInfo(eas).noquote().nospace() << metaObject()->className() << ' ' << mId << " of account " << mAccountId
                                    << " ended: " << StatusText::describe(mStatus) << ", "
                                    << (mStartTime ? now() - mStartTime : 0) << " ms";
    emit requestCompleted(mAccountId, mId);
}

// True means the request has been ended here and the caller has to return.
bool Request::endOnUnusableDatabase()
{
    const EasDatabase *database = EasDatabase::instance();
    if (database->isUsable())
        return false;
    qCWarning(eas).noquote() << "Request" << mId << "of account" << mAccountId
                             << "ended: the engine database is not used:" << database->refusal();
    setStatus(RequestStatusDatabaseUnusable);
    reportRequestCompleted();
    return true;
}

void Request::endOnFailedRead()
{
    // Asked first, because a refused database has a status of its own that says more than a plain
    // failure.
    if (endOnUnusableDatabase())
        return;
    qCCritical(eas) << "Request" << mId << "of account" << mAccountId << "ended: the engine database cannot be read";
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

// Completes the request whenever it returns false. Relies on commandName(), so a subclass
// overrides either that or this whole check.
bool Request::isCommandSupported()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return false;
    }
    const QString name = commandName();
    if (easAccount->commandIsSupported(name))
        return true;
    qCWarning(eas) << "Command not supported:" << name;
    setStatus(RequestStatusCommandNotSupported);
    reportRequestCompleted();
    return false;
}

QString Request::commandName() const
{
    qCCritical(eas) << "Unexpected call method";
    return QString();
}

// With a version already stored the request goes on within this call. Otherwise it pauses until
// the negotiator's finished signal; one already running is left to conclude.
void Request::checkProtocolVersion()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account object for account:" << mAccountId;
        setStatus(RequestStatusFailed);
        protocolVersionConfirmed(EasAccount::ProtocolVersionUndefined);
        return;
    }
    const EasAccount::ProtocolVersion version = easAccount->protocolVersion();
    if (version != EasAccount::ProtocolVersionUndefined) {
        protocolVersionConfirmed(version);
        return;
    }
    if (mVersionNegotiator)
        return;
    mVersionNegotiator = new VersionNegotiator(mAccountId, this);
    connect(mVersionNegotiator.data(), &VersionNegotiator::finished, this, &Request::onVersionNegotiationReady);
    mVersionNegotiator->start();
}

void Request::onVersionNegotiationReady(bool success)
{
    VersionNegotiator *negotiator = mVersionNegotiator.data();
    EasAccount *easAccount = account();
    if (!negotiator || !easAccount) {
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // Everything needed is copied out before the negotiator is let go. The pointer is emptied so
    // that a later checkProtocolVersion() can start a new one.
    setStatus(negotiator->status());
    const QList<EasAccount::ProtocolVersion> versions = negotiator->versions();
    const QStringList commands = negotiator->supportedCommands();
    negotiator->deleteLater();
    mVersionNegotiator.clear();

    if (!success) {
        if (mStatus == kStoppedStatus)
            setStatus(RequestStatusCancelled);
        reportRequestCompleted();
        return;
    }

    const EasAccount::ProtocolVersion preferred = easAccount->preferredProtocolVersion();
    qCInfo(eas) << "Versions:" << versions << "Supported commands:" << commands;
    EasAccount::ProtocolVersion chosen = EasAccount::ProtocolVersionUndefined;
    // The account's preferred version wins if the server offers it, even over a newer one;
    // otherwise the list is tried from newest to oldest. With 12.0 and 14.0 offered, a preference
    // for 12.0 gives 12.0, and no preference gives 14.0.
    if (preferred != EasAccount::ProtocolVersionUndefined && versions.contains(preferred)) {
        chosen = preferred;
    } else {
        for (EasAccount::ProtocolVersion known : {EasAccount::ProtocolVersion14_1, EasAccount::ProtocolVersion14_0,
                                                  EasAccount::ProtocolVersion12_1, EasAccount::ProtocolVersion12_0}) {
            if (versions.contains(known)) {
                chosen = known;
                break;
            }
        }
    }
    // When no known version is offered nothing is stored, and protocolVersionConfirmed() ends the
    // request. An empty command list likewise leaves the account's former list in place.
    if (chosen != EasAccount::ProtocolVersionUndefined)
        easAccount->setProtocolVersion(chosen);
    if (!commands.isEmpty())
        easAccount->setSupportedCommands(commands);
    protocolVersionConfirmed(chosen);
}

// Counts the round it is asked for: the first three calls return true, the fourth ends the request
// with the server's status. This stops an endless exchange with a server that is never satisfied.
bool Request::provisioningAllowed(int status)
{
    if (++mProvisionRounds <= kMaxProvisionRounds)
        return true;
    qCWarning(eas) << "Server asks for provisioning again after" << kMaxProvisionRounds
                   << "rounds, ending request" << mId << "with status" << status;
    setStatus(status);
    reportRequestCompleted();
    return false;
}

// True means the status has been dealt with: the request has ended, or a child, a new negotiation
// or a repeated send is under way. The caller then only drops its command. False leaves the status
// to the caller, and is also the answer for a null command or a completed request.
bool Request::checkProvisionStatus(BaseProtocolCommand *command)
{
    if (!command) {
        qCCritical(eas) << "Command is null!";
        return false;
    }
    if (mCompleted)
        return false;
    const int status = command->status();
    if (status == BaseProtocolCommand::WipeOrderedStatus) {
        qCWarning(eas) << "Request" << mId << "ended: account" << mAccountId << "is being wiped";
        setStatus(RequestStatusRemoteWipe);
        reportRequestCompleted();
        return true;
    }
    switch (status) {
    case DeviceNotFullyProvisionable:
        qCCritical(eas) << "Device is not fully Provisionable for account" << mAccountId;
        return false;
    case RemoteWipeRequested:
        qCInfo(eas) << "remote wipe is requested for account" << mAccountId;
        if (provisioningAllowed(status))
            startProvisionRequest(true);
        return true;
    case LegacyDeviceOnStrictPolicy: {
        qCInfo(eas) << "server requires policy key to be submitted for" << mAccountId;
        if (!provisioningAllowed(status))
            return true;
        EasAccount *easAccount = account();
        if (!easAccount) {
            qCCritical(eas) << "No account";
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return true;
        }
        // No child is needed here: the default key is stored and the same request is sent again
        // with it.
        easAccount->setPolicyKey(QString::fromLatin1(ProtocolUtils::DefaultPolicyKey));
        // The caller drops its command before the request sends again.
        QMetaObject::invokeMethod(this, [this] { resumeRequest(true); }, Qt::QueuedConnection);
        return true;
    }
    case DeviceNotProvisioned:
    case PolicyRefresh:
    case InvalidPolicyKey:
    case ExternallyManagedDevicesNotAllowed:
        switch (status) {
        case DeviceNotProvisioned:
            qCInfo(eas) << "Provision Policy is in place for account" << mAccountId;
            break;
        case PolicyRefresh:
            qCInfo(eas) << "Policy refresh requested for account" << mAccountId;
            break;
        case InvalidPolicyKey:
            qCInfo(eas) << "Invalid policy key for account" << mAccountId;
            break;
        default:
            qCInfo(eas) << "Exterally managed devices are not allowed for account" << mAccountId;
            break;
        }
        if (provisioningAllowed(status))
            startProvisionRequest(false);
        return true;
    case kRetryWithStatus:
        if (command->httpStatus() != kHttpRetryWith)
            return false;
        qCInfo(eas) << "provisioning error for" << mAccountId << "by http status 449";
        if (provisioningAllowed(status))
            startProvisionRequest(false);
        return true;
    case kBadRequestStatus:
        if (command->httpStatus() != kHttpBadRequest)
            return false;
        // False on a second refusal, since the version is negotiated again only once; the status
        // then falls to the caller.
        return renegotiateVersion(status);
    case VersionNotSupported:
        return renegotiateVersion(status);
    case kForbiddenStatus: {
        EasAccount *easAccount = account();
        // A 403 is followed up as a wipe order only while the account holds no policy key; with a
        // key it stays an ordinary error for the caller.
        if (!easAccount || !easAccount->policyKey().isEmpty())
            return false;
        qCInfo(eas) << "remote wipe is requested for account" << mAccountId << "by http status 403";
        if (provisioningAllowed(status))
            startProvisionRequest(true);
        return true;
    }
    default:
        return false;
    }
}

// The server's offer can change under a running daemon: the version agreed
// is asked for again once per request, and the request goes on at what the
// server offers now.
bool Request::renegotiateVersion(int status)
{
    EasAccount *easAccount = account();
    if (mVersionRenegotiated || !easAccount)
        return false;
    mVersionRenegotiated = true;
    qCWarning(eas).noquote() << "The server refused request" << mId << "of account" << mAccountId << "at version"
                             << QString::fromLatin1(easAccount->encodedProtocolVersion()) << "with"
                             << StatusText::describe(status) << "- asking it for its versions again";
    // Without this, checkProtocolVersion() would find the refused version stored and go on with
    // it.
    easAccount->setProtocolVersion(EasAccount::ProtocolVersionUndefined);
    // The caller drops its command first.
    QMetaObject::invokeMethod(this, [this] {
        // The request can be cancelled or ended between the posting of this call and its delivery.
        if (!mCompleted)
            checkProtocolVersion();
    }, Qt::QueuedConnection);
    return true;
}

void Request::startProvisionRequest(bool remoteWipe)
{
    if (mCompleted)
        return;
    // The old child is forgotten and disconnected before its cancel; otherwise its completion
    // would be handled as the end of the provisioning now starting.
    if (ProvisionRequest *previous = mProvisionRequest.data()) {
        mProvisionRequest.clear();
        disconnect(previous, nullptr, this, nullptr);
        previous->cancel();
        previous->deleteLater();
    }
    // The child carries this request's account and request id, which onProvisionRequestCompleted()
    // compares before accepting its end.
    auto *child = new ProvisionRequest(mAccountId, mId,
                                       remoteWipe ? ProvisionRequest::RemoteWipeProvisioning
                                                  : ProvisionRequest::PolicyProvisioning,
                                       this);
    mProvisionRequest = child;
    connect(child, &Request::requestCompleted, this, &Request::onProvisionRequestCompleted);
    // Skips start(), whose checks this request has passed already. The cast is needed because
    // ProvisionRequest declares startRequest() protected; the call still reaches its override.
    static_cast<Request *>(child)->startRequest();
}

// True means the request has ended or a resend is armed, so the caller must not go on. The status
// passed in is not stored here: where the request ends, it reports what setStatus() was given
// before.
bool Request::handleCommonStatus(int status)
{
    switch (status) {
    case InvalidIds:
    case ServerError:
        qCCritical(eas) << "server error. We shouldn't retry later. Completing request";
        reportRequestCompleted();
        return true;
    case InvalidDeviceId:
    case InvalidDeviceType:
        qCCritical(eas) << "invalid Device ID or Type. Trying to update Device information";
        // The resend waits for the regular back-off, so the command goes out again after the
        // refresh.
        DeviceInformation::refreshDeviceId();
        startResendTimer();
        return true;
    case ServerErrorRetryLater:
        qCWarning(eas) << "we should try to send command again later. Timeout (in mseconds):"
                       << ProtocolUtils::CommandsRetryTimeout;
        startResendTimer();
        return true;
    case BaseProtocolCommand::NotWbxmlReplyStatus:
        // A server that keeps answering so would hold the account's queue
        // for minutes: one quick try, then the request ends, and the
        // account's next synchronisation comes with the push back-off.
        if (mUnreadableRetried || !resendsLeft()) {
            // Here the end of the request is left to the caller.
            qCWarning(eas) << "the server answered with something else than WBXML again, ending request" << mId;
            return false;
        }
        mUnreadableRetried = true;
        qCWarning(eas) << "the server answered with something else than WBXML, trying once more";
        startQuickResend();
        return true;
    default:
        return false;
    }
}

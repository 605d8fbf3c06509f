/*
 * Keeps a Ping running for as long as the server reports no changes. startRequest creates the
 * command, sendPing loads it with the current settings and starts it, and onCommandFinished
 * decides by the answered status: ping again, resend after a back-off, or report completion.
 * mSentAt is set at each send, so that held() can tell a Ping the server kept waiting from one it
 * answered at once. mFolders and mServerAddress record what the last send used, and followSettings
 * compares them with the settings to find a Ping that is outdated.
 */
#include "pingrequest.h"

#include "calendaraccountconfiguration.h"
#include "connectionaccountconfiguration.h"
#include "contactsaccountconfiguration.h"
#include "debugtools.h"
#include "easdatabase.h"
#include "emailaccountconfiguration.h"
#include "mailstorage.h"
#include "pingcommand.h"
#include "protocolutils.h"

namespace {
const int kFirstPauseMs = 1000;
// A server answering at once is asked no more often than one that holds
// each Ping for the shortest heartbeat.
const int kLongestPauseMs = PingCommand::MinHeartbeatInterval * 1000;
} // namespace

PingRequest::PingRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : Request(accountId, requestId, parent)
    , mNextPause(kFirstPauseMs)
{
    mPauseTimer.setSingleShot(true);
    connect(&mPauseTimer, &QTimer::timeout, this, [this] {
        // The request may have ended during the pause, and the QPointer is null once the command
        // is deleted; sendPing would dereference it.
        if (!isCompleted() && mPingCommand)
            sendPing();
    });
}

PingRequest::~PingRequest() = default;

QStringList PingRequest::responseFolders() const
{
    return mResponseFolders;
}

QList<PingFolderItem> PingRequest::getDefaultSynchronizedFolders(bool includeUserFolders) const
{
    // Mail folders come first, then calendar, then contacts. A missing account or configuration
    // object gives an empty list, not a partial one.
    QList<PingFolderItem> result;
    EasAccount *easAccount = account();
    if (!easAccount)
        return result;
    const auto email = easAccount->emailConfiguration();
    const auto calendar = easAccount->calendarConfiguration();
    const auto contacts = easAccount->contactsConfiguration();
    if (!email) {
        qCCritical(eas) << "emailConfig is null";
        return result;
    }
    if (!calendar) {
        qCCritical(eas) << "calendarConfig is null";
        return result;
    }
    if (!contacts) {
        qCCritical(eas) << "contactsConfig is null";
        return result;
    }

    // Under the server's limit the user's own folders come after the
    // defaults, as many as the limit leaves room for.
    QList<PingFolderItem> userFolders;
    auto addTo = [](QList<PingFolderItem> &list, const QString &serverId, PingFolderItem::ClassId classId) {
        if (serverId.isEmpty())
            return;
        PingFolderItem item;
        item.setId(serverId);
        item.setClass(classId);
        list.append(item);
    };
    auto add = [&result, &addTo](const QString &serverId, PingFolderItem::ClassId classId) {
        addTo(result, serverId, classId);
    };
    EasDatabase *database = EasDatabase::instance();
    auto addByType = [&](EasFolderItem::FolderType defaultType, EasFolderItem::FolderType userType,
                         PingFolderItem::ClassId classId) {
        const QList<EasFolderItem> defaults = database->folderItemsByFolderType(accountId(), defaultType);
        // Of several default folders of one type just the first is watched. User folders that are
        // not wanted outright are set aside for the limit step at the end.
        if (!defaults.isEmpty())
            add(defaults.first().serverId(), classId);
        for (const EasFolderItem &folder : database->folderItemsByFolderType(accountId(), userType))
            addTo(includeUserFolders ? result : userFolders, folder.serverId(), classId);
    };

    if (email->enabled()) {
        // The mail folders the synchronisation itself takes.
        if (const QSharedPointer<MailStorage> mailStorage = easAccount->mailStorage()) {
            for (const EasFolderItem &folder : mailStorage->foldersToSynchronize())
                add(folder.serverId(), PingFolderItem::Email);
        }
    }
    if (calendar->enabled())
        addByType(EasFolderItem::DefaultCalendarFolder, EasFolderItem::UserCreatedCalendarFolder,
                  PingFolderItem::Calendar);
    if (contacts->enabled())
        addByType(EasFolderItem::DefaultContactsFolder, EasFolderItem::UserCreatedContactsFolder,
                  PingFolderItem::Contacts);

    // With a limit of 7, three mail folders, two defaults and four user folders make nine, and the
    // cut keeps two of the user folders. A limit of 2 would cut into the mail folders too. At 0
    // the folders set aside are dropped.
    if (mMaxFolders > 0) {
        result += userFolders;
        if (result.size() > mMaxFolders)
            result = result.mid(0, mMaxFolders);
    }
    return result;
}

void PingRequest::followSettings()
{
    // A Ping waiting to go reads them when it goes.
    if (isCompleted() || !mPingCommand || !mPingCommand->isActive())
        return;
    // Held at the old address, it would keep push there until its heartbeat ends.
    if (serverAddress() != mServerAddress)
        qCInfo(eas) << "The server address changed: the Ping is sent again";
    else if (watchedFolders() != mFolders)
        qCInfo(eas) << "The folders to watch changed: the Ping is sent again";
    else
        return;
    startRequest();
}

QString PingRequest::serverAddress() const
{
    const EasAccount *easAccount = account();
    const QSharedPointer<ConnectionAccountConfiguration> connection
            = easAccount ? easAccount->connectionConfiguration() : nullptr;
    if (!connection)
        return QString();
    // Scheme, host and port go into one string, so a change in one of them counts as another
    // address.
    return connection->scheme() + QLatin1String("://") + connection->serverAddress() + QLatin1Char(':')
            + QString::number(connection->portNumber());
}

void PingRequest::limitFolders(int maxFolders)
{
    mUserFolders = false;
    mMaxFolders = maxFolders;
}

void PingRequest::retrySend()
{
    // The corrections made for statuses 5 and 6 reach the server through this update. The clock
    // restarts too, otherwise the back-off wait would count as time the server held the Ping.
    updateCommand();
    mSentAt = now();
    resendCommand(mPingCommand);
}

void PingRequest::startRequest()
{
    qCInfo(eas) << "startRequest";
    if (!account()) {
        // Nothing would ever end it otherwise.
        qCCritical(eas) << "No account";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    dropCommand(mPingCommand);
    mPingCommand = new PingCommand(accountId(), this);
    connect(mPingCommand.data(), &PingCommand::finished, this, &PingRequest::onCommandFinished);
    sendPing();
}

void PingRequest::cancelRequest()
{
    // During a pause the next Ping hangs on the timer, so stopping the command alone would leave
    // it due.
    mPauseTimer.stop();
    if (mPingCommand)
        mPingCommand->stop();
}

QString PingRequest::commandName() const
{
    return QString::fromLatin1(ProtocolUtils::CommandPing);
}

void PingRequest::updateCommand()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCDebug(eas) << "No account";
        return;
    }
    if (!mPingCommand) {
        qCCritical(eas) << "Command is null";
        return;
    }
    // Noted at the moment of sending, for followSettings to check against later. Without an
    // account the method has returned above, and the command keeps its earlier values.
    mFolders = watchedFolders();
    mServerAddress = serverAddress();
    mPingCommand->setHeartbeatInterval(easAccount->heartbeatInterval());
    mPingCommand->setMaxFolders(mMaxFolders);
    mPingCommand->setResponseFolders(mResponseFolders);
    mPingCommand->setFolders(mFolders);
}

QList<PingFolderItem> PingRequest::watchedFolders() const
{
    return getDefaultSynchronizedFolders(mUserFolders);
}

void PingRequest::sendPing()
{
    // mPingCommand must be set by now: updateCommand merely logs a null one, and the start below
    // dereferences it.
    updateCommand();
    mSentAt = now();
    mPingCommand->start();
}

bool PingRequest::held() const
{
    // At a heartbeat of 480 s a Ping counts as held from 240000 ms on. An interval below the
    // minimum is raised to it; with 0 the mark would be 0, and even an instant answer would count
    // as held.
    const int heartbeat = qMax(mPingCommand->heartbeatInterval(), PingCommand::MinHeartbeatInterval);
    return now() - mSentAt >= heartbeat * 1000LL / 2;
}

void PingRequest::pingAgain()
{
    const int heartbeat = qMax(mPingCommand->heartbeatInterval(), PingCommand::MinHeartbeatInterval);
    const qint64 held = now() - mSentAt;
    // The local held, in ms, hides the method of that name, hence this->. A held Ping sets the
    // pause back to its start, so only early answers in a row add up.
    if (this->held()) {
        mNextPause = kFirstPauseMs;
        emit pingHeld();
        sendPing();
        return;
    }
    const int pause = scaled(mNextPause);
    qCInfo(eas) << "Ping answered after" << held << "ms of its" << heartbeat << "s heartbeat, next Ping in" << pause
                << "ms";
    // Early answers in a row wait 1000, 3000, 9000 ms and so on before scaling, unless
    // kLongestPauseMs caps them sooner. The tripled value is for the next early answer, not for
    // this pause.
    mNextPause = qMin(mNextPause * 3, kLongestPauseMs);
    mPauseTimer.start(pause);
}

void PingRequest::onCommandFinished(bool success)
{
    qCInfo(eas) << "ping command finished: " << (success ? "true" : "false");
    if (isCompleted())
        return;
    if (!mPingCommand) {
        qCCritical(eas) << "Command is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    if (checkProvisionStatus(mPingCommand))
        return;
    const int status = mPingCommand->status();
    // Set ahead of the cases, so that a break below ends the request with this status unless the
    // case replaces it.
    setStatus(status);
    qCInfo(eas) << " mPingCommand->status():" << status;
    EasAccount *easAccount = account();

    switch (status) {
    case 1:
        qCInfo(eas) << "We should reping";
        // An answered Ping clears the back-off: the request lives for days,
        // and scattered failures must not add up to hour-long waits, nor
        // policy refreshes weeks apart to the end of push.
        resetResends();
        resetTimeoutFactor();
        resetProvisionRounds();
        pingAgain();
        return;
    case 2:
        qCInfo(eas) << "Changes occurred in at least one of the monitored folders.";
        mResponseFolders = mPingCommand->responseFolders();
        // Worked out before completion is reported, since answeredEarly() may be read as soon as
        // the request ends.
        mAnsweredEarly = !held();
        break;
    case 3:
        qCWarning(eas) << "The Ping command request did not specify all the necessary parameters.";
        qCWarning(eas) << "mHeartbeatInterval:" << (easAccount ? easAccount->heartbeatInterval() : 0)
                       << "mFolders.size:" << mFolders.size();
        startResendTimer();
        return;
    case 4:
        qCWarning(eas) << "Syntax error in Ping command request. We should try to send command again later.";
        startResendTimer();
        return;
    case 5: {
        // The command keeps the last interval when the reply names none and
        // holds it within the protocol's range.
        const int interval = mPingCommand->heartbeatInterval();
        qCWarning(eas) << "heartbeat interval is outside the allowed range. Sending a new Ping with interval:"
                       << interval;
        // updateCommand takes the interval from the account at each send, so the corrected value
        // has to be stored there; otherwise the resend would carry the refused one again.
        if (easAccount && interval > 0)
            easAccount->setHeartbeatInterval(interval);
        startResendTimer();
        return;
    }
    case 6:
        qCWarning(eas) << "Too Many Number Of Folders To Monitor";
        // retrySend rebuilds the folder list with these two values. A maxFolders of 0 drops the
        // user folders but cuts nothing else.
        mMaxFolders = mPingCommand->maxFolders();
        mUserFolders = false;
        startResendTimer();
        return;
    case 7:
        qCWarning(eas) << "The folder hierarchy is out of date; a folder hierarchy sync is required.";
        break;
    case 8:
        qCWarning(eas) << "An error occurred on the server.";
        startResendTimer();
        return;
    case BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError:
        qCWarning(eas) << "Operation was canceled";
        setStatus(RequestStatusCancelled);
        break;
    case BaseProtocolCommand::NetworkErrorBase + QNetworkReply::NetworkSessionFailedError:
        qCInfo(eas) << "Network session failed error (network switch probably happened). Trying to resend Ping.";
        startResendTimer();
        return;
    case RequestStatusCancelled:
        qCWarning(eas) << "Request was canceled";
        break;
    default:
        if (handleCommonStatus(status))
            return;
        qCWarning(eas) << " unhandled error with status:" << status;
        break;
    }
    reportRequestCompleted();
}

/*
 * Drives a synchronisation daemon over D-Bus for one account and turns its answers into signals
 * for the running service action. Each operation goes through callDaemon, which waits for a
 * request id and files it by kind; when the daemon reports the end, the id is looked up, the
 * result emitted and the entry removed. Cancelled ids are kept apart so that their late ends are
 * not taken for live ones. A synchronisation the daemon starts by itself is mirrored as a
 * framework action, matched by a token. Two timers and the daemon watcher end what the daemon
 * leaves unanswered.
 */
#include "activesyncclient.h"

#include "easdaemonwatcher.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync_qlog.h"

#include <qmailfolder.h>

#include <QDBusPendingReply>
#include <QHash>
#include <QUuid>

#include <algorithm>

using ErrorCode = QMailServiceAction::Status::ErrorCode;

namespace {
// The daemon's failure statuses that mean more than "failed".
const QHash<int, ErrorCode> kErrorMap = {
    {-6, QMailServiceAction::Status::ErrFileSystemFull},
    // A forward whose attachments were never downloaded.
    {-12, QMailServiceAction::Status::ErrInvalidData},
    {ExchangeActiveSync::SendUnconfirmedStatus, QMailServiceAction::Status::ErrNoConnection},
    {10001, QMailServiceAction::Status::ErrNoConnection},
    {10002, QMailServiceAction::Status::ErrNoConnection},
    {10003, QMailServiceAction::Status::ErrNoConnection},
    {10004, QMailServiceAction::Status::ErrTimeout},
    {10005, QMailServiceAction::Status::ErrCancel},
    {10006, QMailServiceAction::Status::ErrUntrustedCertificates},
    {10007, QMailServiceAction::Status::ErrConnectionNotReady},
    {10103, QMailServiceAction::Status::ErrNoConnection},
    {10104, QMailServiceAction::Status::ErrTimeout},
    {10105, QMailServiceAction::Status::ErrConfiguration},
    {10201, QMailServiceAction::Status::ErrLoginFailed},
    {10202, QMailServiceAction::Status::ErrConfiguration},
    {10203, QMailServiceAction::Status::ErrNoConnection},
    {10204, QMailServiceAction::Status::ErrLoginFailed},
    {10401, QMailServiceAction::Status::ErrLoginFailed},
    {10403, QMailServiceAction::Status::ErrLoginFailed},
};

// What the daemon reports when the bus connection to it is gone.
const int kRemoteHostClosed = 10002;
// Passed to completeInternalSync by this client itself when the deadline runs out; kErrorMap makes
// it ErrTimeout.
const int kTimedOut = 10004;

// How long a mirrored synchronisation or a send may go without news of it
// before its action ends: the daemon may have stopped. A live daemon is
// heard of well within it: it reports progress, or ends the request when
// the server's time to answer (5 minutes) runs out.
const int kSilenceMs = 10 * 60 * 1000;

// Under the daemon's own time scale, which tests shorten.
int scaled(int milliseconds)
{
    bool ok = false;
    const double scale = qEnvironmentVariable("EAS_TIME_SCALE").toDouble(&ok);
    // A missing, unparsable, zero or negative scale leaves the time as it is. A scale of 0.5 turns
    // the 600000 ms of kSilenceMs into 300000; qMax keeps a tiny scale from giving 0, which would
    // fire the timer at once.
    return ok && scale > 0 ? qMax(1, int(milliseconds * scale)) : milliseconds;
}

// The daemon's folder calls take folder ids as decimal text, while its synchronisation call takes
// them as numbers.
QString folderText(const QMailFolderId &id)
{
    return QString::number(id.toULongLong(), 10);
}
} // namespace

ActiveSyncClient::ActiveSyncClient(QObject *parent)
    : QObject(parent)
    , mAccountId(0)
    , mConnection(QDBusConnection::sessionBus())
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // An action the framework refused never reaches this client to be ended.
    connect(&mProtocolAction, &QMailServiceAction::activityChanged, this,
            [this](QMailServiceAction::Activity activity) {
                // Failing before the mirrored action runs means the request for it was refused.
                // Without this reset mInternalSyncOutstanding would stay true and keep
                // onSyncStarted from mirroring the daemon's next synchronisation.
                if (activity == QMailServiceAction::Failed && !mInternalSyncActionRunning) {
                    mInternalSyncOutstanding = false;
                    mInternalSyncToken.clear();
                }
            });
    mInternalSyncDeadline.setSingleShot(true);
    connect(&mInternalSyncDeadline, &QTimer::timeout, this, &ActiveSyncClient::onInternalSyncDeadline);
    mSendDeadline.setSingleShot(true);
    connect(&mSendDeadline, &QTimer::timeout, this, &ActiveSyncClient::onSendDeadline);
    if (!mConnection.isConnected()) {
        qWarning() << "Cannot connect to Dbus";
        return;
    }
    mProxy = new EasDBusInterfaceProxy(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME, ExchangeActiveSync::EAS_DBUS_PATH_NAME,
                                       mConnection, this);
    connect(mProxy, &EasDBusInterfaceProxy::requestFinished, this, &ActiveSyncClient::onRequestFinished);
    connect(mProxy, &EasDBusInterfaceProxy::requestProgress, this, &ActiveSyncClient::onRequestProgress);
    connect(mProxy, &EasDBusInterfaceProxy::searchMessagesFinished, this, &ActiveSyncClient::onSearchMessagesFinished);
    connect(mProxy, &EasDBusInterfaceProxy::syncStarted, this, &ActiveSyncClient::onSyncStarted);
    connect(mProxy, &EasDBusInterfaceProxy::syncCompleted, this, &ActiveSyncClient::onSyncCompleted);
    // Ids restart with every run of the daemon: a new daemon's id must not
    // end an old request.
    mWatcher = new EasDaemonWatcher(mConnection, this);
    connect(mWatcher, &EasDaemonWatcher::daemonLost, this, &ActiveSyncClient::onDaemonLost);
}

ActiveSyncClient::~ActiveSyncClient()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
}

// Makes one daemon call and files the id it answers with. file runs only for a valid, non-zero id,
// so false means that nothing was filed and no end will be reported. Zero is refused because
// cancelOperation and the mirrored synchronisation use it for "none". Both functions run before
// this returns, which lets callers capture their arguments by reference.
bool ActiveSyncClient::callDaemon(
        const std::function<QDBusPendingCall(EasDBusInterfaceProxy &proxy, qulonglong accountId)> &call,
        const std::function<void(quint64 requestId)> &file)
{
    if (!mProxy)
        return false;
    // Waits for the id: the daemon answers every call at once.
    QDBusPendingCall pending = call(*mProxy, mAccountId.toULongLong());
    pending.waitForFinished();
    if (pending.isError())
        return false;
    bool ok = false;
    // For a reply without arguments value(0) is an invalid QVariant, whose conversion leaves ok
    // false.
    const quint64 id = pending.reply().arguments().value(0).toULongLong(&ok);
    if (!ok || id == 0)
        return false;
    file(id);
    return true;
}

bool ActiveSyncClient::syncMessages()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon([](EasDBusInterfaceProxy &proxy, qulonglong account) { return proxy.sync(account); },
                      [this](quint64 id) { mRequests.insert(id, Sync); });
}

bool ActiveSyncClient::syncFolders()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return syncMessages();
}

bool ActiveSyncClient::syncMessages(const QMailFolderId &folderId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // The message list of no folder in particular is the whole account's.
    if (!folderId.isValid())
        return syncMessages();
    return syncMessages(QMailFolderIdList{folderId});
}

bool ActiveSyncClient::syncMessages(const QMailFolderIdList &folderIds)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    QList<qulonglong> ids;
    for (const QMailFolderId &id : folderIds)
        ids.append(id.toULongLong());
    return callDaemon([&](EasDBusInterfaceProxy &proxy, qulonglong account) { return proxy.syncFolders(account, ids); },
                      [this](quint64 id) { mRequests.insert(id, Sync); });
}

// Filed in mRequests, unlike whole-message downloads, so its progress is passed on. The
// DownloadPart tag keeps it from counting as a pending synchronisation in onSyncStarted.
bool ActiveSyncClient::downloadMessagePart(qulonglong messageId, const QString &location)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                return proxy.downloadMessagePart(account, messageId, location);
            },
            [this](quint64 id) { mRequests.insert(id, DownloadPart); });
}

bool ActiveSyncClient::downloadMessages(const QList<qulonglong> &messageIds, bool fullContentDownload)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                return proxy.downloadMessages(account, messageIds, fullContentDownload);
            },
            [this](quint64 id) { mDownloadRequests.append(id); });
}

// Kept apart from the other requests because its end arrives in onSearchMessagesFinished.
bool ActiveSyncClient::searchMessages(const QString &bodyText, qulonglong limit)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                return proxy.searchMessages(account, bodyText, limit);
            },
            [&](quint64 id) { mSearchRequests.insert(id, bodyText); });
}

bool ActiveSyncClient::sendMessage(qulonglong messageId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) { return proxy.sendMail(account, messageId); },
            [&](quint64 id) {
                // The message id is filed too, since the end of a send is reported by message and
                // not by request.
                mSendRequests.insert(id, messageId);
                armSendDeadline();
            });
}

// One timer serves all pending sends. A new send, progress of one or the end of one restarts it,
// so it fires only after a whole period without such news. Call this after every change to
// mSendRequests: it also stops the timer once none is left.
void ActiveSyncClient::armSendDeadline()
{
    if (mSendRequests.isEmpty())
        mSendDeadline.stop();
    else
        mSendDeadline.start(scaled(kSilenceMs));
}

void ActiveSyncClient::onSendDeadline()
{
    // A copy of the keys, because endSendEarly takes entries out and its signals may lead to new
    // sends. Those are not in the copy and get a full period of their own.
    const QList<quint64> silent = mSendRequests.keys();
    for (quint64 id : silent) {
        EAS_QMF_LOG << "no news of send" << id << "for long: its transfer ends";
        endSendEarly(id, QMailServiceAction::Status::ErrTimeout);
    }
}

bool ActiveSyncClient::sendMeetingResponse(qulonglong messageId, ExchangeActiveSync::EasMeetingResponseTypes response,
                                           qulonglong replyMessageId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                return proxy.meetingResponse(account, messageId, int(response), 0, replyMessageId);
            },
            [this](quint64 id) {
                mMeetingResponseRequests.append(id);
                EAS_QMF_LOG << "meeting response request id is " << id;
            });
}

// Creating, deleting, renaming and moving share one list, as their ends are treated alike; the
// word is only for the log.
void ActiveSyncClient::fileFolderRequest(const char *what, quint64 id)
{
    mFolderRequests.append(id);
    EAS_QMF_LOG << QStringLiteral("folder %1 request id is %2").arg(QLatin1String(what)).arg(id);
}

bool ActiveSyncClient::createFolder(const QString &name, const QMailFolderId &parentId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                return proxy.createFolder(account, name, folderText(parentId), 0);
            },
            [this](quint64 id) { fileFolderRequest("creation", id); });
}

bool ActiveSyncClient::deleteFolder(const QMailFolderId &folderId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                return proxy.deleteFolder(account, folderText(folderId));
            },
            [this](quint64 id) { fileFolderRequest("delete", id); });
}

bool ActiveSyncClient::renameFolder(const QMailFolderId &folderId, const QString &name)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                // updateFolder takes parent and name together, so a rename has to send the present
                // parent along or it would move the folder as well.
                const QMailFolder folder(folderId);
                return proxy.updateFolder(account, folderText(folderId), folderText(folder.parentFolderId()), name);
            },
            [this](quint64 id) { fileFolderRequest("rename", id); });
}

bool ActiveSyncClient::moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return callDaemon(
            [&](EasDBusInterfaceProxy &proxy, qulonglong account) {
                const QMailFolder folder(folderId);
                return proxy.updateFolder(account, folderText(folderId), folderText(newParentId),
                                          folder.displayName());
            },
            [this](quint64 id) { fileFolderRequest("move", id); });
}

bool ActiveSyncClient::hasValidAccount() const
{
    return mAccountId.isValid();
}

bool ActiveSyncClient::isClientAccount(const QMailAccountId &id) const
{
    return id == mAccountId;
}

// Looks only at mProtocolAction, through which mirrored synchronisations are requested; this
// client's ordinary requests do not count.
bool ActiveSyncClient::isExternalActionWorking() const
{
    return mProtocolAction.activity() == QMailServiceAction::InProgress;
}

QMailServiceAction::Status::ErrorCode ActiveSyncClient::errorCode(int status)
{
    // A status the table lacks becomes ErrSystemError, and so would 0: ask only about failures.
    return kErrorMap.value(status, QMailServiceAction::Status::ErrSystemError);
}

void ActiveSyncClient::emitServiceActionError(int status)
{
    emit serviceActionError(errorCode(status));
}

void ActiveSyncClient::onRequestFinished(qulonglong accountId, qulonglong requestId, int status)
{
    EAS_QMF_LOG << Q_FUNC_INFO << "requestId" << requestId << "status" << status;
    if (accountId != mAccountId.toULongLong()) {
        EAS_QMF_LOG << "requestCompleted event ignored, different account id";
        return;
    }
    // Looked up before the pending requests, because a cancelled send still reports its real
    // status, whereas the end of any other cancelled request is dropped below.
    if (mCancelledSends.contains(requestId)) {
        emit cancelledSendEnded(mCancelledSends.take(requestId), requestId, status);
        return;
    }
    if (mCancelledRequests.remove(requestId)) {
        EAS_QMF_LOG << "end of a cancelled request dropped:" << requestId;
        return;
    }
    const bool success = status == 0;
    // The daemon broadcasts every request's end, its own push syncs too: only
    // a request of this client may hand its failure to the running action.
    if (!success && isOwnRequest(requestId))
        emitServiceActionError(status);

    // The error has gone out by now, so a receiver knows the cause before requestCompleted(false)
    // comes. isOwnRequest also had to be asked first, as the branches below remove the id it looks
    // for.
    if (mRequests.contains(requestId)) {
        emit requestCompleted(success);
        mRequests.remove(requestId);
    } else if (mSendRequests.contains(requestId)) {
        // Taken out before the signal, unlike the other kinds, so that a send started by a handler
        // finds the map and timer up to date. When one of two sends ends, the timer restarts for
        // the other; after the last it stops.
        const quint64 messageId = mSendRequests.take(requestId);
        armSendDeadline();
        // The sink sends its next message from within this signal.
        emitSendEnd(messageId, status);
    } else if (mDownloadRequests.contains(requestId)) {
        emit requestCompleted(success);
        mDownloadRequests.removeAll(requestId);
    } else if (mMeetingResponseRequests.contains(requestId)) {
        emit requestCompleted(success);
        mMeetingResponseRequests.removeAll(requestId);
    } else if (mFolderRequests.contains(requestId)) {
        emit requestCompleted(success);
        mFolderRequests.removeAll(requestId);
    } else if (!isExternalActionWorking()) {
        EAS_QMF_LOG << (success ? "request success event ignored, unknown request id:"
                                : "request failed event ignored, unknown request id:")
                    << requestId;
    }
}

// An unconfirmed send is told apart from a failed one because the mail may have left; taken for a
// failure, it could be sent twice.
void ActiveSyncClient::emitSendEnd(quint64 messageId, int status)
{
    if (status == 0)
        emit messageSendCompleted(messageId);
    else if (status == ExchangeActiveSync::SendUnconfirmedStatus)
        emit messageSendUnconfirmed(messageId);
    else
        emit messageSendFailed(messageId, status);
}

// Searches are left out because onSearchMessagesFinished reports their failures itself, and the
// mirrored synchronisation because it ends in onSyncCompleted. A new kind of request that ends in
// onRequestFinished must be added here, or its failures lose their error code.
bool ActiveSyncClient::isOwnRequest(quint64 requestId) const
{
    return mRequests.contains(requestId) || mSendRequests.contains(requestId)
           || mDownloadRequests.contains(requestId) || mMeetingResponseRequests.contains(requestId)
           || mFolderRequests.contains(requestId);
}

// Filters like onRequestFinished: first the account, then cancelled ids, then this client's own.
// The two share mCancelledRequests, so a cancelled search is dropped here and its mark removed.
void ActiveSyncClient::onSearchMessagesFinished(qulonglong accountId, qulonglong requestId, int status,
                                                uint remainingCount, const QList<qulonglong> &matchingIds)
{
    EAS_QMF_LOG << Q_FUNC_INFO << "requestId" << requestId << "status" << status << "remainingCount"
                << remainingCount << matchingIds.size();
    if (accountId != mAccountId.toULongLong())
        return;
    if (mCancelledRequests.remove(requestId)) {
        EAS_QMF_LOG << "end of a cancelled request dropped:" << requestId;
        return;
    }
    if (!mSearchRequests.contains(requestId)) {
        if (!isExternalActionWorking()) {
            EAS_QMF_LOG << "request success event ignored, unknown request id";
        }
        return;
    }
    if (status != 0) {
        emitServiceActionError(status);
        emit requestCompleted(false);
    } else {
        emit searchMessagesCompleted(remainingCount, matchingIds);
        emit requestCompleted(true);
    }
    mSearchRequests.remove(requestId);
}

void ActiveSyncClient::onRequestProgress(qulonglong accountId, qulonglong requestId, qlonglong maxValue,
                                         qlonglong currentValue)
{
    // A total of zero or less is refused because it is the divisor below; such a notice does not
    // restart a deadline either.
    if (accountId != mAccountId.toULongLong() || maxValue <= 0)
        return;
    const bool mirrored = mInternalSyncRequestId && requestId == mInternalSyncRequestId;
    // Before the framework's action has started there is nothing to end, so the deadline is left
    // alone.
    if (mirrored && mInternalSyncActionRunning)
        mInternalSyncDeadline.start(scaled(kSilenceMs));
    if (mSendRequests.contains(requestId))
        armSendDeadline();
    // Whole percent, rounded down: 3 of 8 gives 300 / 8 = 37. Progress of a send only restarts its
    // deadline and is not passed on.
    if (mRequests.contains(requestId) || mirrored)
        emit progressChanged(uint(currentValue * 100 / maxValue), 100);
}

void ActiveSyncClient::onSyncStarted(qulonglong accountId, qulonglong requestId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (accountId != mAccountId.toULongLong()) {
        EAS_QMF_LOG << "syncStarted event ignored, different account id";
        return;
    }
    // A synchronisation while one of ours is pending counts as ours; a part
    // download pending is none.
    const bool ownSyncPending = std::find(mRequests.cbegin(), mRequests.cend(), Sync) != mRequests.cend();
    // One mirror at a time: while an action is outstanding or an id is still followed, a further
    // synchronisation of the daemon goes unmirrored, and onSyncCompleted ignores its end because
    // the id differs.
    if (ownSyncPending || mInternalSyncOutstanding || mInternalSyncRequestId != 0)
        return;
    // All of this is set before protocolRequest, so that a start or a refusal finds it in place,
    // even one that comes within the call.
    mHasEarlyInternalSyncEnd = false;
    mInternalSyncActionRunning = false;
    mInternalSyncOutstanding = true;
    mInternalSyncToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
    mInternalSyncRequestId = requestId;
    mProtocolAction.protocolRequest(mAccountId, QStringLiteral("internalsync"), mInternalSyncToken);
}

void ActiveSyncClient::onSyncCompleted(qulonglong accountId, qulonglong requestId, int status)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (accountId != mAccountId.toULongLong()) {
        EAS_QMF_LOG << "syncCompleted event ignored, different account id";
        return;
    }
    if (mInternalSyncRequestId == 0 || requestId != mInternalSyncRequestId)
        return;
    // Forgotten before any signal goes out, so a repeated end of the same id no longer matches.
    mInternalSyncRequestId = 0;
    if (isExternalActionWorking() || mInternalSyncActionRunning) {
        completeInternalSync(status);
        return;
    }
    // The framework's action has not started yet: it ends as soon as it does.
    mHasEarlyInternalSyncEnd = true;
    mEarlyInternalSyncStatus = status;
}

// The second half of the handshake begun in onSyncStarted: only an action that brings back the
// current token is accepted. If the daemon is still at work, the action is marked as running and
// its deadline starts. If the end came first, the action is completed at once with the status kept
// from onSyncCompleted; that still returns true, since the action was accepted.
bool ActiveSyncClient::internalSyncActionStarted(const QVariant &data)
{
    if (mInternalSyncToken.isEmpty() || data.toString() != mInternalSyncToken) {
        EAS_QMF_LOG << "internalsync request refused: this client did not ask for it";
        return false;
    }
    // A token is good for one start; a second action with the same one is refused.
    mInternalSyncToken.clear();
    if (!mHasEarlyInternalSyncEnd) {
        mInternalSyncActionRunning = true;
        mInternalSyncDeadline.start(scaled(kSilenceMs));
        return true;
    }
    mHasEarlyInternalSyncEnd = false;
    completeInternalSync(mEarlyInternalSyncStatus);
    return true;
}

void ActiveSyncClient::onInternalSyncDeadline()
{
    if (!mInternalSyncActionRunning)
        return;
    EAS_QMF_LOG << "no news of the mirrored synchronisation" << mInternalSyncRequestId << "for long: its action ends";
    // The id goes first, so that a late syncCompleted for it is ignored instead of ending a later
    // action.
    dropInternalSync();
    completeInternalSync(kTimedOut);
}

// Stops following the daemon's synchronisation but leaves the framework's action open; the caller
// has to end that.
void ActiveSyncClient::dropInternalSync()
{
    mInternalSyncRequestId = 0;
    mHasEarlyInternalSyncEnd = false;
}

void ActiveSyncClient::completeInternalSync(int status)
{
    // Timer and flags are reset before the signals, so handlers already see this synchronisation
    // as over and the next one can be mirrored.
    mInternalSyncDeadline.stop();
    mInternalSyncActionRunning = false;
    mInternalSyncOutstanding = false;
    if (status != 0) {
        emitServiceActionError(status);
        emit requestCompleted(false);
    } else {
        emit requestCompleted(true);
    }
}

// Ends one thing per call: the mirrored synchronisation if its action runs, else a single request,
// looked for in the order of the branches below. With search 7 and send 5 pending, the first call
// cancels 7 and the second 5. Maps give up their lowest id first, lists their oldest. With nothing
// pending the code is still emitted; false comes only without a proxy.
bool ActiveSyncClient::cancelOperation(QMailServiceAction::Status::ErrorCode code)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!mProxy)
        return false;
    // The daemon's own synchronisation goes on; only the framework's action
    // that mirrors it ends.
    if (mInternalSyncActionRunning) {
        dropInternalSync();
        mInternalSyncDeadline.stop();
        mInternalSyncActionRunning = false;
        mInternalSyncOutstanding = false;
        emit serviceActionError(code);
        emit requestCompleted(false);
        return true;
    }
    quint64 id = 0;
    if (!mSearchRequests.isEmpty()) {
        id = mSearchRequests.firstKey();
        mSearchRequests.remove(id);
    } else if (!mRequests.isEmpty()) {
        id = mRequests.firstKey();
        mRequests.remove(id);
    } else if (!mSendRequests.isEmpty()) {
        // endSendEarly emits and cancels by itself, so the common end below is skipped. In
        // mCancelledRequests the real outcome of the send would be lost.
        endSendEarly(mSendRequests.firstKey(), code);
        return true;
    } else if (!mDownloadRequests.isEmpty()) {
        id = mDownloadRequests.takeFirst();
    } else if (!mMeetingResponseRequests.isEmpty()) {
        id = mMeetingResponseRequests.takeFirst();
    } else if (!mFolderRequests.isEmpty()) {
        id = mFolderRequests.takeFirst();
    }

    if (id) {
        // The id has left its own container and is now known only as cancelled, until its end
        // arrives or the daemon is lost.
        mCancelledRequests.insert(id);
        emit requestCompleted(false);
        emit serviceActionError(code);
        mProxy->cancelRequest(mAccountId.toULongLong(), id);
        return true;
    }
    EAS_QMF_LOG << "cancel operation event ignored, unknown request id";
    emit serviceActionError(code);
    return true;
}

void ActiveSyncClient::endSendEarly(quint64 requestId, QMailServiceAction::Status::ErrorCode code)
{
    // The mail may go all the same: its end is told when it comes.
    const quint64 messageId = mSendRequests.take(requestId);
    armSendDeadline();
    // Filed with its message id before the signals and the cancel call, so that onRequestFinished
    // can match the end whenever it comes and report it as cancelledSendEnded.
    mCancelledSends.insert(requestId, messageId);
    emit serviceActionError(code);
    if (mProxy)
        mProxy->cancelRequest(mAccountId.toULongLong(), requestId);
    emit messageSendCancelled(messageId, requestId);
}

void ActiveSyncClient::onDaemonLost()
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // The ends will never come; a new daemon gives the same ids again.
    mCancelledRequests.clear();
    // Copied ids, since onRequestFinished removes entries while the loop runs. Each request ends
    // as if the daemon had reported the status itself, which kErrorMap makes ErrNoConnection.
    QList<quint64> ended = mRequests.keys() + mDownloadRequests + mMeetingResponseRequests + mFolderRequests;
    for (quint64 id : qAsConst(ended))
        onRequestFinished(mAccountId.toULongLong(), id, kRemoteHostClosed);
    // A send may have left before the daemon went: the next daemon finds out.
    const QList<quint64> sends = mSendRequests.keys() + mCancelledSends.keys();
    // Pending sends end as messageSendUnconfirmed, cancelled ones as cancelledSendEnded with the
    // same status. That is why mCancelledSends is worked through here and not just cleared like
    // mCancelledRequests.
    for (quint64 id : sends)
        onRequestFinished(mAccountId.toULongLong(), id, ExchangeActiveSync::SendUnconfirmedStatus);
    const QList<quint64> searches = mSearchRequests.keys();
    for (quint64 id : searches)
        onSearchMessagesFinished(mAccountId.toULongLong(), id, kRemoteHostClosed, 0, {});
    // If the framework's action has not started yet, onSyncCompleted keeps this status and the
    // action ends with it on starting.
    if (mInternalSyncRequestId)
        onSyncCompleted(mAccountId.toULongLong(), mInternalSyncRequestId, kRemoteHostClosed);
}

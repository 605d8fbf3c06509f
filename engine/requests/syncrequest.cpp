/*
 * Runs one synchronisation as a chain of commands: FolderSync for the folder list, item moves
 * where there are some, a Sync from key "0" for collections that need a fresh key, then Sync
 * windows until nothing more is asked for. onCommandFinished() steers by mState to the handler of
 * the command that ended, and that handler starts the next one or ends the request. The handlers
 * share lists of collection ids (to sync, to retry, to resync, failed) that decide what goes next.
 * Marks in the database tell a later request which collections were caught halfway.
 */
#include "syncrequest.h"

#include "contactsaccountconfiguration.h"
#include "contactstorage.h"
#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase.h"
#include "foldersynccommand.h"
#include "foldersyncrequest.h"
#include "protocolutils.h"
#include "synccommand.h"

#include <QDateTime>

#include <algorithm>

namespace {
// The Sync statuses this request reacts to. Others reach the default branch of processSyncStatus()
// and end the request with the server's number.
enum SyncStatus {
    SyncSuccess = 1,
    SyncInvalidSyncKey = 3,
    SyncProtocolError = 4,
    SyncServerError = 5,
    SyncFoldersChanged = 12,
    SyncInvalidSync = 15,
    SyncRetry = 16,
};
// Statuses not peculiar to Sync that processSyncStatus() answers with a plain resend, leaving keys
// and local items alone.
enum CommonStatus {
    SyncStateNotFound = 132,
    SyncStateCorrupt = 134,
    InvalidStoreRequest = 149,
};
// The status of a command that was stopped: with a base of 10000 and Qt's 5 for a cancelled
// operation, 10005. onCommandFinished() turns it into RequestStatusCancelled, so that a cancelled
// request does not end as a network failure.
const int kStoppedStatus = BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError;
// Resyncs and FolderSync restarts one request follows before it ends with
// the server's status.
const unsigned int kMaxRestarts = 3;

// Coarse steps, not a measure of the data. They need not rise steadily: a resync at 80 may be
// followed by a normal window at 60. A state without a step gives -1, which the caller takes as
// nothing to report.
int percentOf(unsigned int state)
{
    switch (state) {
    case SyncRequest::InitialFolderSync:
    case SyncRequest::FolderSync:
        return 20;
    case SyncRequest::MoveItems:
        return 40;
    case SyncRequest::InitialSync:
        return 50;
    case SyncRequest::NormalSync:
        return 60;
    case SyncRequest::ResyncSync:
        return 80;
    default:
        return -1;
    }
}
} // namespace

SyncRequest::SyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : Request(accountId, requestId, parent)
{
}

SyncRequest::~SyncRequest() = default;

// Keeps the first of equal ids and the order given; workKey() sorts a copy of its own.
void SyncRequest::setSyncFolders(const QStringList &folderIds)
{
    mSyncFolders = folderIds;
    mSyncFolders.removeDuplicates();
}

void SyncRequest::setSyncService(int services)
{
    mServices = services;
}

// Tells whether the request is under way rather than whether it ever began:
// reportRequestCompleted() puts the state back to Idle.
bool SyncRequest::started() const
{
    return mState != Idle;
}

// Describes the work asked for, so that two requests for the same work give equal texts. Services
// win over folders when both are set. The order of folders does not count: "7, 5" and "5, 7" are
// both sorted to 5 before 7 and give one key.
QString SyncRequest::workKey() const
{
    if (mServices != 0)
        return QStringLiteral("sync services %1").arg(mServices);
    QStringList folders = mSyncFolders;
    folders.sort();
    // No D-Bus text holds a NUL: the ids stay apart.
    return folders.isEmpty() ? QStringLiteral("sync") : QStringLiteral("sync folders ") + folders.join(QChar(0));
}

unsigned int SyncRequest::state() const
{
    return mState;
}

// Names FolderSync and not Sync, as that is the command the request opens with.
QString SyncRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandFolderSync);
}

// Also called by retrySend() for a request that is still Idle, so whatever is done here must bear
// being done twice.
void SyncRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "No account";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    connectSignals();
    startFolderSyncCommand();
    emit syncStarted(accountId(), id());
}

// Lets the contact store know when the sync is over. Without a configuration or a store, or with
// local contacts not synchronised, just this notice is left out; the request itself goes on.
void SyncRequest::connectSignals()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "account object is null";
        return;
    }
    const QSharedPointer<ContactsAccountConfiguration> configuration = easAccount->contactsConfiguration();
    if (!configuration) {
        qCCritical(eas) << "contacts config is null";
        return;
    }
    const QSharedPointer<ContactStorage> contacts = easAccount->contactStorage();
    if (!contacts || !configuration->syncLocalContacts())
        return;
    // Once per request, however often it starts.
    connect(this, &SyncRequest::syncCompleted, contacts.data(), &ContactStorage::onSyncCompleted,
            Qt::UniqueConnection);
}

// Callers start the command after this call and not before: a command may end inside its own
// start(), and its finished signal has to find onCommandFinished() connected.
void SyncRequest::setCommand(BaseProtocolCommand *command)
{
    dropCommand(mCommand);
    mCommand = command;
    connect(command, &BaseProtocolCommand::finished, this, &SyncRequest::onCommandFinished);
}

// Null when there is no command or when the current one is of another kind, such as a FolderSync;
// callers test for that.
SyncCommand *SyncRequest::syncCommand() const
{
    return qobject_cast<SyncCommand *>(mCommand.data());
}

// For failures on the device's side: replaces whatever status the last command left with
// RequestStatusFailed. The request is over afterwards, so a caller must return at once.
void SyncRequest::fail(const char *message)
{
    qCCritical(eas) << message;
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void SyncRequest::startFolderSyncCommand()
{
    // Nothing of an account switched off goes to its server. Its services
    // switched off are found at the choice of the collections.
    if (endIfSwitchedOff(false))
        return;
    // A null key and an empty one differ: null means that the key could not be read and ends the
    // request, empty means that there is none yet and leads to an initial FolderSync. Treating the
    // first as the second would begin the folder list anew over a failed read.
    const QString key = FolderSyncRequest::keyToSend(accountId());
    if (key.isNull()) {
        endOnFailedRead();
        return;
    }
    auto *command = new FolderSyncCommand(accountId(), this);
    setCommand(command);
    command->setSyncKey(key);
    // Set before start(), since the command may end inside it and onCommandFinished() chooses the
    // handler by this state.
    mState = key.isEmpty() || key == QLatin1String(ProtocolUtils::InitialSyncKey) ? InitialFolderSync : FolderSync;
    command->start();
}

// The one place where ended commands arrive, whatever their kind. The checks run from the general
// to the particular: marks, provisioning, cancellation, statuses common to the commands, and last
// the handler for the current state.
void SyncRequest::onCommandFinished(bool success)
{
    // A command may still report after the request has ended; going on would start new commands
    // for it or report its end again.
    if (isCompleted())
        return;
    // A Sync the server never carried out leaves its collections as they
    // were: same keys, and the same changes go with the next one.
    if (!success && mState == NormalSync && mCommand
        && mCommand->delivery() != BaseProtocolCommand::Delivery::Unknown && !clearSentMarks()) {
        fail("failed to clear the marks of collections");
        return;
    }
    if ((mState == InitialFolderSync || mState == FolderSync) && mCommand)
        FolderSyncRequest::replyEnded(accountId(), *mCommand);
    // mState stays as it is meanwhile: resumeRequest() reads it to know where to go on.
    if (provisioningTookOver(mCommand))
        return;
    if (mCommand) {
        const int commandStatus = mCommand->status();
        // The command's status becomes the request's. Handlers that merely call
        // reportRequestCompleted() after a failure rely on this to end with the server's or the
        // network's number.
        setStatus(commandStatus);
        if (commandStatus == kStoppedStatus) {
            setStatus(RequestStatusCancelled);
            reportRequestCompleted();
            return;
        }
        if (handleCommonStatus(commandStatus))
            return;
    }

    const int percent = percentOf(mState);
    // A window is progress only once stored, when it brought an item the
    // request has not had: new keys alone keep no request alive.
    const bool window = mState == InitialSync || mState == NormalSync || mState == ResyncSync;
    if (percent >= 0 && window)
        reportUncountedProgress(percent);
    else if (percent >= 0)
        emit requestDownloadProgress(accountId(), id(), percent, 100);
    // InitialSync and ResyncSync share a handler because both ask for new keys from "0"; they
    // differ in the progress they report.
    switch (mState) {
    case InitialFolderSync:
    case FolderSync:
        processFolderSyncFinished(success);
        break;
    case MoveItems:
        processMoveItemsFinished(success);
        break;
    case InitialSync:
    case ResyncSync:
        processInitialSyncFinished(success);
        break;
    case NormalSync:
        processSyncFinished(success);
        break;
    default:
        qCCritical(eas) << "finished signal received for unhandled state" << mState << ", success=" << success;
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        break;
    }
}

// Stores the new folder list, then decides how the collections begin: from "0" where an earlier
// request was cut short, otherwise with the next Sync. A first FolderSync is followed by a second
// one before any collection is chosen.
void SyncRequest::processFolderSyncFinished(bool success)
{
    qCInfo(eas) << "FolderSync command finished: " << success;
    auto *command = qobject_cast<FolderSyncCommand *>(mCommand.data());
    if (!command) {
        qCWarning(eas) << "FolderSync command object is not available";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    if (!success) {
        if (command->status() == BaseProtocolCommand::NotWbxmlReplyStatus
            && FolderSyncRequest::restartUnreadableHierarchy(account(), mWrongKeyHandled)
                    == FolderSyncRequest::HierarchyRestart::Restarted) {
            // The restarted folder list is a new exchange and does not inherit the resends used up
            // by the unreadable one.
            resetResends();
            startFolderSyncCommand();
            return;
        }
        qCWarning(eas) << "FolderSync command failed";
        reportRequestCompleted();
        return;
    }
    // Here, as in the Sync handlers, a status of 0 counts as success.
    const int commandStatus = command->status();
    switch (commandStatus) {
    case 0:
    case FolderSyncRequest::FolderSyncSuccess:
        break;
    case FolderSyncRequest::FolderSyncServerError:
    case FolderSyncRequest::FolderSyncUnknownError:
        // The timer leads to retrySend(), which sees the state still at a FolderSync and builds
        // the command anew with the key stored then.
        if (resendsLeft()) {
            qCInfo(eas) << "FolderSync command retry";
            startResendTimer();
        } else {
            // Nothing local goes for the server's trouble.
            qCWarning(eas) << "no more attempts, failing request";
            reportRequestCompleted();
        }
        return;
    case FolderSyncRequest::FolderSyncWrongSyncKey:
        qCWarning(eas) << "Wrong sync key, resyncing account" << accountId();
        // mWrongKeyHandled is handed in here and for an unreadable reply alike, so both ways of
        // restarting the folder list share one memory of having been tried.
        switch (FolderSyncRequest::restartHierarchy(account(), mWrongKeyHandled)) {
        case FolderSyncRequest::HierarchyRestart::Restarted:
            startFolderSyncCommand();
            return;
        case FolderSyncRequest::HierarchyRestart::Refused:
            reportRequestCompleted();
            return;
        case FolderSyncRequest::HierarchyRestart::Failed:
            fail("Failed to clear account");
            return;
        }
        return;
    case FolderSyncRequest::FolderSyncWrongRequest:
        qCCritical(eas) << "incorrect FolderSync request. Something wrong with the encoder";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    default:
        qCWarning(eas) << "unhandled status" << commandStatus;
        reportRequestCompleted();
        return;
    }

    resetTimeoutFactor();
    setStatus(RequestStatusSuccess);
    // Resends are counted for one step of the chain: after a good answer the next command has its
    // full number again.
    resetResends();
    if (!FolderSyncRequest::applyResult(account(), *command, FolderSyncRequest::StoreFailure::CallEveryStore)) {
        fail("failed to properly save folders updates");
        return;
    }
    // The second FolderSync goes with the key that applyResult() has just stored, which makes it a
    // plain FolderSync and ends this loop. It must therefore come after the storing.
    if (mState == InitialFolderSync) {
        startFolderSyncCommand();
        return;
    }
    if (!initializeSyncCollections())
        return;
    listMoveDestinations();
    // A reply whose storing was cut short left stores the key does not
    // describe: such collections start again from "0".
    bool interrupted = false;
    for (const QString &serverId : EasDatabase::instance()->applyingCollections(accountId())) {
        // A marked collection that this request does not cover keeps its mark, for a request that
        // does.
        if (!mNeedingSync.contains(serverId))
            continue;
        qCWarning(eas) << "collection" << serverId << "was being stored when the last sync ended, resyncing it";
        // The three lists work together: mResyncIds sends the collection back to "0", mInPlaceIds
        // keeps its items on the device meanwhile, and mLostReplyIds, which wins in retakeOf(),
        // records that the server may already have carried out what was sent.
        appendOnce(mResyncIds, serverId);
        appendOnce(mLostReplyIds, serverId);
        appendOnce(mInPlaceIds, serverId);
        interrupted = true;
    }
    // The call stands on the left on purpose: with the operands swapped, an interrupted collection
    // would short-circuit it and the retaken ones would not be taken up.
    interrupted = resumeRetakenCollections() || interrupted;
    if (interrupted) {
        // When allowRestart() refuses, it has already ended the request; fail() is for a resync
        // that was allowed and could not start.
        if (allowRestart(mResyncs, "resyncs") && !startCollectionsResync())
            fail("failed to start collections resync");
        return;
    }
    startSyncCommand();
}

// Starts the next command for whatever the lists still ask for, and is called again after each
// step until nothing is left. Moves go before any Sync, and collections without a usable key
// before those with one.
void SyncRequest::startSyncCommand()
{
    if (startMoveItemsCommand())
        return;
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account object for account:" << accountId();
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    if (!easAccount->commandIsSupported(QLatin1String(ProtocolUtils::CommandSync))) {
        qCWarning(eas) << "Sync command not supported for account:" << accountId();
        setStatus(RequestStatusCommandNotSupported);
        reportRequestCompleted();
        return;
    }
    QList<SyncCollection> initial;
    QList<SyncCollection> normal;
    queryCollectionsForSync(initial, normal);
    qCInfo(eas) << "initialSync size" << initial.size() << ", sync size" << normal.size();
    dropCommand(mCommand);
    // Ends a request whose collections have all dropped out. With none failed that is a success;
    // otherwise the status of the last failure is kept, so that one refused collection still
    // shows.
    if (initial.isEmpty() && normal.isEmpty()) {
        qCCritical(eas) << "collections lists are empty, nothing to sync";
        setStatus(mFailedIds.isEmpty() ? int(RequestStatusSuccess) : mFailedStatus);
        reportRequestCompleted();
        return;
    }
    auto *command = new SyncCommand(accountId(), this);
    setCommand(command);
    // Collections that need a first key go by themselves. The others are not lost:
    // processInitialSyncFinished() calls this method again, and they go once no collection is left
    // without a key.
    if (!initial.isEmpty()) {
        mState = InitialSync;
        qCInfo(eas) << "Performing initial sync, collections:" << initial.size();
        command->addCollections(initial);
    } else {
        mState = NormalSync;
        qCInfo(eas) << "Performing continue sync, collections:" << normal.size();
        // A server may take the request as answered even when the reply
        // never arrives, and not answer the old key with the same changes
        // again: until the reply's key is stored, the collections count as
        // interrupted.
        for (const SyncCollection &collection : qAsConst(normal)) {
            if (!EasDatabase::instance()->markCollectionApplying(accountId(), collection.id())) {
                // Without its mark, a lost reply could not be recognised later, so the Sync does
                // not go at all.
                fail("failed to mark a collection before its Sync");
                return;
            }
        }
        command->addCollections(normal);
    }
    command->start();
}

// Takes in the new keys and goes on with the windows that bring the items. A collection that got
// no key is given up by itself, and the rest continue. True means that the chain went on.
bool SyncRequest::processInitialSyncFinished(bool success)
{
    qCInfo(eas) << "Initial Sync command finished: " << success;
    SyncCommand *command = syncCommand();
    if (!command) {
        qCWarning(eas) << "Sync command object is not available";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return false;
    }
    if (!success) {
        qCWarning(eas) << "Initial Sync command failed";
        reportRequestCompleted();
        return false;
    }
    const int commandStatus = command->status();
    switch (commandStatus) {
    case 0:
    case SyncSuccess: {
        resetTimeoutFactor();
        resetResends();
        // The keys have to be stored before the next startSyncCommand(), which would otherwise
        // find the same collections without a key and ask for "0" once more.
        if (!updateFolderSyncKeys()) {
            setStatus(RequestStatusFailed);
            qCWarning(eas) << "Initial Sync command failed to update folder sync keys";
            reportRequestCompleted();
            return false;
        }
        // The loop below goes over what was sent and not over what came back, so that a collection
        // the server left out is noticed too.
        const QList<SyncCollection> responses = command->responseCollections();
        for (const SyncCollection &collection : command->collections()) {
            // A resync is over once its collections have been synchronised
            // from "0".
            mResyncIds.removeAll(collection.id());
            // A collection that got no key would ask for "0" again and again.
            const int found = responses.indexOf(collection);
            // 0 stands both for a collection missing from the reply and for one without a status.
            // Missing, it fails with RequestStatusFailed; answered with 12, it fails with 12;
            // answered with 1 but without a key, it fails with 1.
            const unsigned int answer = found < 0 ? 0 : responses.at(found).status();
            if (found >= 0 && (answer == 0 || answer == SyncSuccess) && !responses.at(found).syncKey().isEmpty()) {
                appendOnce(mFreshIds, collection.id());
                // An empty set is not the same as no entry: it says that a listing from the start
                // has begun, while listedOf() gives null for a collection that has none.
                mListedIds.insert(collection.id(), QSet<QString>());
                mStalledWindows.remove(collection.id());
                mBroughtIds.remove(collection.id());
                continue;
            }
            qCWarning(eas) << "No sync key for collection" << collection.id() << "status" << answer;
            // Taken off the lists, or startSyncCommand() would choose it again. mFailedIds
            // remembers it, so the request does not end as a success.
            mNeedingSync.removeAll(collection.id());
            mRetryIds.removeAll(collection.id());
            appendOnce(mFailedIds, collection.id());
            mFailedStatus = answer ? int(answer) : int(RequestStatusFailed);
        }
        qCInfo(eas) << "Initial Sync command succeeded, starting next sync command.";
        setStatus(RequestStatusSuccess);
        startSyncCommand();
        return true;
    }
    default:
        processSyncStatus(commandStatus, true);
        return false;
    }
}

// Checks the reply as a whole, then has its collections stored. To save time the Sync for the next
// window may leave before this one is stored; in that case the storing waits in mHeldSent and
// mHeldResponses until that Sync is on its way.
void SyncRequest::processSyncFinished(bool success)
{
    qCInfo(eas) << "Sync command finished: " << success;
    SyncCommand *command = syncCommand();
    if (!command) {
        qCWarning(eas) << "Sync command object is not available";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // Maps a reply without a status to success, so the switch below needs a single case for it.
    const int commandStatus = command->status() == 0 ? int(SyncSuccess) : command->status();
    setStatus(commandStatus);
    if (!success) {
        qCWarning(eas) << "Sync command failed";
        reportRequestCompleted();
        return;
    }
    switch (commandStatus) {
    case SyncSuccess:
        break;
    default: {
        // The server answered and gave no changes: the keys still hold.
        if (!clearSentMarks()) {
            fail("failed to clear the marks of collections");
            return;
        }
        processSyncStatus(commandStatus, false);
        return;
    }
    }

    resetTimeoutFactor();
    setStatus(RequestStatusSuccess);
    resetResends();
    EasAccount *easAccount = account();
    if (!easAccount || !easAccount->contactStorage()) {
        fail("ContactStorage is null");
        return;
    }

    const QList<SyncCollection> sent = command->collections();
    const QList<SyncCollection> responses = answersWithSettledDeletes(command->responseCollections(), sent);
    // One that ended inside its start (no network, a request that cannot be
    // made) will never report itself sent.
    if (startNextWindowEarly(sent, responses) && mEarlyCommand && !mEarlyFinished
        && !mEarlyCommand->isRequestSent()) {
        // Qt sends the request from the event loop: storing first would
        // hold it back until this window is stored.
        mHeldSent = sent;
        mHeldResponses = responses;
        // The flag makes the storing happen once: storeHeldResults() clears it first and returns
        // at once when it is not set.
        mStoreHeld = true;
        connect(mEarlyCommand, &BaseProtocolCommand::requestSent, this, &SyncRequest::storeHeldResults);
        return;
    }
    storeSyncResults(sent, responses);
}

// Picks up the window that processSyncFinished() put aside, once the early Sync has reported
// itself sent.
void SyncRequest::storeHeldResults()
{
    if (!mStoreHeld)
        return;
    mStoreHeld = false;
    if (mEarlyCommand)
        disconnect(mEarlyCommand, &BaseProtocolCommand::requestSent, this, &SyncRequest::storeHeldResults);
    // Copied out and cleared before the storing starts, because storeSyncResults() may start
    // further commands or end the request, and the held window must not be met a second time.
    const QList<SyncCollection> sent = mHeldSent;
    const QList<SyncCollection> responses = mHeldResponses;
    mHeldSent.clear();
    mHeldResponses.clear();
    if (!isCompleted())
        storeSyncResults(sent, responses);
}

void SyncRequest::storeSyncResults(const QList<SyncCollection> &sent, const QList<SyncCollection> &responses)
{
    // The next window's Sync is out: the time spent storing is not the
    // server's, and its limit starts again once its reply is awaited.
    if (mEarlyCommand)
        mEarlyCommand->deferTimeout();
    EasAccount *easAccount = account();
    // Holds the failures of this window alone, while mFailedIds lasts for the whole request and
    // loses a collection again when a later window succeeds.
    QStringList failed;
    bool moreAvailable = false;
    bool progress = false;
    for (const SyncCollection &collection : responses) {
        if (!collection.leftOutIds().isEmpty()) {
            qCWarning(eas) << "collection" << collection.id() << "had" << collection.leftOutIds().size()
                           << "item(s) left out, their ids cannot go back as they came:" << collection.leftOutIds();
            mLeftOutItems[collection.id()] += collection.leftOutIds();
        }
        // On false nothing of this answer is stored and the collection counts as failed for now.
        // Whether it is asked again depends on its being in mRetryIds or mResyncIds, which is
        // looked at after the loop.
        if (!handleCollectionResults(collection)) {
            mStalledWindows.remove(collection.id());
            if (collection.id().isEmpty())
                qCCritical(eas) << "response had an empty collectionId for the collection";
            else
                failed.append(collection.id());
            if (collection.status() != 0)
                mFailedStatus = int(collection.status());
            continue;
        }
        // Judged before the store forgets the items the window deletes.
        const int asked = sent.indexOf(collection);
        // An answer for a collection that was not asked for has no counterpart to compare with,
        // and so does not count as empty.
        const bool nothing = asked >= 0 && broughtNothing(sent.at(asked), collection, deletionsOfHeldItems(collection));
        // Stores and mappings change from here on: a process that dies
        // before the key below is stored leaves the mark for the next start.
        if (!EasDatabase::instance()->markCollectionApplying(accountId(), collection.id())) {
            fail("failed to mark a collection before storing its changes");
            return;
        }
        // The mappings and the key of one collection are one transaction, so
        // no end leaves the items of a window stored with the key before it.
        // A failed collection keeps what its handler recorded (the uploads'
        // outcome) and its old key.
        const std::unique_ptr<DatabaseTransaction> transaction = EasDatabase::instance()->transaction();
        bool applied = false;
        // The handler is chosen by the folder type in the engine's database, not by the kind of
        // items in the answer. A type without a handler leaves applied false, and the collection
        // fails.
        const EasFolderItem::FolderType type =
                EasDatabase::instance()->folderTypeByServerId(accountId(), collection.id());
        switch (type) {
        case EasFolderItem::DefaultInboxFolder:
        case EasFolderItem::DefaultDraftsFolder:
        case EasFolderItem::DefaultDeletedItemsFolder:
        case EasFolderItem::DefaultSentItemsFolder:
        case EasFolderItem::UserCreatedMailFolder:
            applied = handleEmailResults(collection);
            break;
        case EasFolderItem::DefaultCalendarFolder:
        case EasFolderItem::UserCreatedCalendarFolder:
            applied = handleCalendarResults(collection);
            break;
        case EasFolderItem::DefaultContactsFolder:
        case EasFolderItem::UserCreatedContactsFolder:
            applied = handleContactsResults(collection);
            break;
        default:
            qCCritical(eas) << "unhandled folder type" << type;
            break;
        }
        // The key is written after the items and just for an applied collection: a key ahead of
        // its items would make the server skip changes the device does not have.
        if (applied && !updateFolderSyncKeys({collection})) {
            fail("failed to update sync keys for updated collections");
            return;
        }
        if (!transaction->commit()) {
            fail("failed to store the changes of a collection");
            return;
        }
        // The first empty window already leaves an entry in mStalledWindows, though it does not
        // yet count as stalled. The next line reads that entry, so such a window is stored but is
        // no progress.
        const bool stalled = applied && stalledWindow(collection.id(), nothing);
        progress = progress || (applied && !mStalledWindows.contains(collection.id()));
        // Comes after broughtNothing() was asked; noted earlier, the window's own items would look
        // like old ones and each window would seem empty.
        if (applied)
            noteBroughtItems(collection);
        if (!applied) {
            mStalledWindows.remove(collection.id());
        } else if (stalled) {
            qCWarning(eas) << "collection" << collection.id()
                           << "keeps answering with nothing new and more to come, giving up on it";
            // The window itself is stored with its key. Clearing applied only sends the collection
            // through the failure path below.
            applied = false;
            mFailedStatus = RequestStatusFailed;
            // Not asked again in this request, whatever else goes on in it.
            for (QStringList *ids : {&mNeedingSync, &mRetryIds, &mResyncIds, &mHeldIds})
                ids->removeAll(collection.id());
        }
        // Sent at most once in a request, after the commit, so a listener that reads the stores
        // finds the changes there.
        if (applied && collection.hasServerChanges() && !mServerChangesStored) {
            mServerChangesStored = true;
            emit serverChangesStored(accountId(), id());
        }
        if (applied) {
            mFailedIds.removeAll(collection.id());
        } else {
            failed.append(collection.id());
            // A handler may have set a status that says why it failed. Success is not taken over,
            // as it would hide the failure.
            if (!successfullyFinished())
                mFailedStatus = status();
        }
        // Switched off, it stored nothing and is left as it was, its listing
        // and retake marks for when it is switched on again.
        if (mUnstoredIds.remove(collection.id()) && applied) {
            // Skips the rest of the loop: the collection is neither noted as synchronised nor
            // asked for again, and without its listing nothing can be concluded from items missing
            // in it.
            mListedIds.remove(collection.id());
            continue;
        }
        // A window not stored leaves the listing short of its items.
        if (applied)
            noteListedItems(collection);
        else
            mListedIds.remove(collection.id());
        if (collection.moreAvailable())
            moreAvailable = true;
        else
            collectionSynced(collection);
        // A server may accept uploads and keep back its own changes. Sent with key "5" and
        // answered with "5" and no changes, the collection is asked once more. mAskedAgainIds
        // limits this to one time for each request, or a server that keeps its key could hold the
        // request in a loop.
        if (applied && asked >= 0 && heldBackServerChanges(sent.at(asked), collection)
            && !mAskedAgainIds.contains(collection.id())) {
            qCInfo(eas) << "collection" << collection.id() << "sent changes and got none with its key kept, asking again";
            mAskedAgainIds.append(collection.id());
            appendOnce(mNeedingSync, collection.id());
        }
        // removeAll() stands first so that the entry goes even when the window failed; the extra
        // Sync is asked for just when it was applied.
        if (mFollowedIds.removeAll(collection.id()) > 0 && applied)
            appendOnce(mNeedingSync, collection.id());
    }
    // Whatever asked for a collection again, the Syncs sent for it share one
    // bound: past it those collections stay failed and are not asked again.
    if (!mRetryIds.isEmpty() && mCollectionRetries++ >= unsigned(ProtocolUtils::CommandMaxRetriesCount)) {
        qCWarning(eas) << "no more retries for collections" << mRetryIds;
        // The counter rises once for each stored reply that leaves retries pending, not once for
        // each collection, so many collections failing together use up a single attempt.
        for (const QString &collectionId : qAsConst(mRetryIds)) {
            appendOnce(mFailedIds, collectionId);
            mNeedingSync.removeAll(collectionId);
        }
        mRetryIds.clear();
    }
    if (!failed.isEmpty()) {
        for (const QString &collectionId : qAsConst(failed))
            appendOnce(mFailedIds, collectionId);
        // One collection that will be tried again keeps the whole request going. The others of
        // this window stay in mFailedIds and give the request its status at the end.
        bool retried = false;
        for (const QString &collectionId : qAsConst(failed))
            retried = retried || mRetryIds.contains(collectionId) || mResyncIds.contains(collectionId);
        // With no failed collection to be tried again the request ends here, even if others have
        // more to come; their stored keys let a later request go on from where they are.
        if (!retried) {
            qCCritical(eas) << "can't handle results for collections:" << failed;
            // A failure is never reported as success.
            if (successfullyFinished())
                setStatus(mFailedStatus);
            reportRequestCompleted();
            return;
        }
    }

    // A server may stop at a collection it refuses and leave the rest out:
    // those were not answered. One that carried changes may have had them
    // carried out, as after a lost reply; the others are asked again.
    const bool cutAtRefusal = std::any_of(responses.cbegin(), responses.cend(), [](const SyncCollection &answer) {
        return answer.status() != 0 && answer.status() != SyncSuccess;
    });
    // A collection missing from the reply normally means that nothing changed there. The exception
    // is a reply in which another collection was refused.
    for (const SyncCollection &collection : sent) {
        if (!responses.isEmpty() && responses.contains(collection)) {
            qCInfo(eas) << "Collection:" << collection.id()
                        << "included in response, may need continuation sync request";
            continue;
        }
        if (cutAtRefusal) {
            qCInfo(eas) << "Collection:" << collection.id() << "left out of a reply that refused another, asking again";
            // Without commands there is nothing the server could have carried out, and asking
            // again with the same key is enough. With commands their outcome is unknown: repeating
            // them could create items twice, so the collection starts again from "0" with its
            // items kept.
            if (collection.commands().isEmpty()) {
                appendOnce(mNeedingSync, collection.id());
            } else {
                appendOnce(mResyncIds, collection.id());
                appendOnce(mLostReplyIds, collection.id());
                appendOnce(mInPlaceIds, collection.id());
            }
            continue;
        }
        // No changes: its key still describes the stores.
        if (!EasDatabase::instance()->clearCollectionsApplying(accountId(), {collection.id()})) {
            fail("failed to clear the mark of a collection");
            return;
        }
        collectionSynced(collection);
        progress = true;
    }
    if (progress)
        noteProgress();

    // Comes before the other choices: a Sync that has already left is taken up as the current
    // command where it can be, and starting another beside it would ask for the same collections
    // twice.
    if (mEarlyCommand && takeEarlyCommand())
        return;
    // Goes before further windows. Those are not forgotten, as the handler of the resync calls
    // startSyncCommand() again.
    if (!mResyncIds.isEmpty()) {
        qCInfo(eas) << "Need to resync collections:" << mResyncIds.size();
        if (allowRestart(mResyncs, "resyncs") && !startCollectionsResync())
            fail("failed to start collections resync");
        return;
    }
    // resendHeldMoves() stands last, so held moves are looked at when no collection asks for
    // another Sync.
    if (moreAvailable || !mRetryIds.isEmpty() || !mNeedingSync.isEmpty() || resendHeldMoves()) {
        qCInfo(eas) << "More changes available:" << moreAvailable << mRetryIds.size() << mNeedingSync.size();
        // Between two windows everything received is stored, so the request can pause here. It
        // neither completes nor starts a command: resumeTurn() has to be called for it to go on.
        if (mOthersWaiting) {
            qCInfo(eas) << "Request" << id() << "lets the requests waiting behind it go first";
            dropCommand(mCommand);
            mOthersWaiting = false;
            mTurnGiven = true;
            mTurnGivenAt = now();
            // The keys are remembered so that resumeTurn() can tell whether another request
            // synchronised a collection in between. Collections without a listing need no entry,
            // as there is no listing to protect.
            mKeysAtTurn.clear();
            for (auto listed = mListedIds.cbegin(); listed != mListedIds.cend(); ++listed)
                mKeysAtTurn.insert(listed.key(),
                                   EasDatabase::instance()->folderItemByServerId(accountId(), listed.key()).syncKey());
            emit turnGiven(accountId(), id());
            return;
        }
        qCInfo(eas) << "Starting next sync command request.";
        startSyncCommand();
        return;
    }
    qCInfo(eas) << "Successfully finished sync request!";
    // Stored windows alone do not make a success. The time of the last sync and the mark of the
    // first completed one are set when no collection failed, so an incomplete account is not taken
    // for a finished one.
    if (!mFailedIds.isEmpty()) {
        // A collection failed and was tried again without success: the others
        // are stored, but the account is not complete.
        setStatus(mFailedStatus);
    } else if (successfullyFinished() && easAccount) {
        easAccount->setLastSyncTime(EasAccount::ServiceEmail, QDateTime::currentDateTimeUtc());
        easAccount->setFirstSyncCompleted(true);
    }
    dropCommand(mCommand);
    reportRequestCompleted();
}

// Answers a status given for the Sync as a whole, for initial and normal ones alike; the flag
// changes only the log. Each branch resends, restarts or ends the request, so callers do nothing
// afterwards.
void SyncRequest::processSyncStatus(int status, bool initial)
{
    switch (status) {
    case SyncInvalidSyncKey:
        if (initial)
            qCInfo(eas) << "Initial Sync command failed due to zero sync key, retrying!";
        else
            qCWarning(eas) << "Trying to Resync collections";
        processSyncCommandInvalidSyncKeyError();
        return;
    case SyncProtocolError:
        if (initial)
            qCCritical(eas) << "Protocol error. Something really wrong with the initial sync request";
        processSyncCommandProtocolError();
        return;
    case SyncServerError:
        if (initial)
            qCInfo(eas) << "Initial Sync command failed due to server error, retrying!";
        processSyncCommandServerError();
        return;
    case SyncFoldersChanged:
        if (initial)
            qCInfo(eas) << "Initial Sync command reported remote folders changed, starting folder sync!";
        // Counted apart from the resyncs, so that folder changes do not use up the attempts meant
        // for refused keys. The folder list is fetched first, and the collections are chosen anew
        // from it.
        if (allowRestart(mFolderSyncRestarts, "FolderSync restarts"))
            startFolderSyncCommand();
        return;
    case SyncInvalidSync:
        if (initial)
            qCInfo(eas) << "Initial Sync command failed due to invalid sync status, retrying!";
        processSyncRequestInvalidSyncError();
        startResendTimer();
        return;
    case SyncRetry:
        if (initial)
            qCInfo(eas) << "Initial Sync command reported retry status, retrying!";
        // Started without asking resendsLeft(): when the attempts are used up, takeResend()
        // refuses in retrySend() and the request ends there.
        startResendTimer();
        return;
    case SyncStateNotFound:
    case SyncStateCorrupt:
    case InvalidStoreRequest:
        qCWarning(eas) << "status" << status << ", trying to send request again";
        startResendTimer();
        return;
    default:
        qCWarning(eas) << (initial ? "unhandled Sync status" : "unhandled status") << status;
        reportRequestCompleted();
        return;
    }
}

// Counts first and compares afterwards: with a limit of 3, the calls that raise the counter to 1,
// 2 and 3 pass and the fourth ends the request with the status it has. On false a caller must just
// return.
bool SyncRequest::allowRestart(unsigned int &counter, const char *what)
{
    if (++counter <= kMaxRestarts)
        return true;
    qCWarning(eas) << "server asked for too many" << what << "- ending request" << id() << "with status" << status();
    reportRequestCompleted();
    return false;
}

// The status is for the whole command and does not say which key was refused, so all its
// collections go back to "0". They are retaken in place: items on the device stay and are matched
// with what the server lists.
void SyncRequest::processSyncCommandInvalidSyncKeyError()
{
    qCWarning(eas) << "Trying to send Sync request again";
    if (SyncCommand *command = syncCommand()) {
        for (const SyncCollection &collection : command->collections()) {
            appendOnce(mResyncIds, collection.id());
            appendOnce(mInPlaceIds, collection.id());
        }
    }
    if (!allowRestart(mResyncs, "resyncs"))
        return;
    if (!startCollectionsResync())
        fail("failed to start collections resync");
}

// Local data is never dropped for a server's trouble: after the resends
// the request ends with the server's status.
void SyncRequest::processSyncCommandServerError()
{
    // The state is left alone, so retrySend() goes on through startSyncCommand() with a newly
    // built command. Once no resend is left, keys and items stay as they are for the next request.
    if (resendsLeft()) {
        qCInfo(eas) << "Sync request command retry";
        startResendTimer();
        return;
    }
    qCCritical(eas) << "No more retries, failing request.";
    reportRequestCompleted();
}

void SyncRequest::processSyncCommandProtocolError()
{
    qCCritical(eas) << "Protocol error. Something really wrong with the sync request";
    processSyncCommandServerError();
}

// Only prepares the next attempt by putting the first waiting collection among the retries; the
// caller starts the timer.
void SyncRequest::processSyncRequestInvalidSyncError()
{
    qCWarning(eas) << "Too many collections in SyncRequest";
    if (!mNeedingSync.isEmpty())
        appendOnce(mRetryIds, mNeedingSync.first());
}

// Takes away the marks set before the Sync left, for use when the server is known not to have
// carried it out. Calling it after an unknown outcome would hide a lost reply from the next
// request. With no Sync as the current command the list is empty.
bool SyncRequest::clearSentMarks()
{
    QStringList sent;
    if (SyncCommand *command = syncCommand()) {
        for (const SyncCollection &collection : command->collections())
            sent.append(collection.id());
    }
    return EasDatabase::instance()->clearCollectionsApplying(accountId(), sent);
}

// True when changes went up, the key came back unchanged and the answer holds no server changes.
// Without uploads an unchanged key says nothing special, so such an answer does not count.
bool SyncRequest::heldBackServerChanges(const SyncCollection &sent, const SyncCollection &answer)
{
    return !sent.commands().isEmpty() && answer.syncKey() == sent.syncKey() && !answer.hasServerChanges();
}

namespace {
// Calls take with the server id of every item the window added or changed.
template<typename Take>
void forEachBroughtItem(const SyncCollection &window, Take take)
{
    // A generic lambda, because mails, calendar items and contacts are of different types and
    // share no more here than serverId().
    const auto each = [&take](const auto &items) {
        for (const auto &item : items)
            take(item.serverId());
    };
    each(window.addedEmails());
    each(window.changedEmails());
    each(window.addedCalendarItems());
    each(window.changedCalendarItems());
    each(window.addedContacts());
    each(window.changedContacts());
}

} // namespace

// Picks from the deletions of a window those the device has an item for. An answer deleting "5:1"
// and "5:2" where just "5:1" is mapped gives "5:1". Has to run before the window is stored, as the
// storing may remove the very mappings it looks in.
QSet<QString> SyncRequest::deletionsOfHeldItems(const SyncCollection &answer) const
{
    QSet<QString> held;
    if (answer.deletedIds().isEmpty())
        return held;
    EasDatabase *database = EasDatabase::instance();
    const QStringList &ids = answer.deletedIds();
    // A deletion carries an id and not the kind of item, so all three mappings are asked.
    for (const QMap<QString, QString> &mapped : {database->serverToLocalEmailIds(accountId(), answer.id(), ids),
                                                  database->serverToLocalCalendarIds(accountId(), answer.id(), ids),
                                                  database->serverToLocalContactIds(accountId(), answer.id(), ids)}) {
        for (auto it = mapped.cbegin(); it != mapped.cend(); ++it)
            held.insert(it.key());
    }
    return held;
}

// Progress is counted in items, not keys: a server may hand out a new key
// with every window and still bring nothing, or the same items again. A
// deletion of an item the device never had changes nothing on it.
bool SyncRequest::broughtNothing(const SyncCollection &sent, const SyncCollection &answer,
                                 const QSet<QString> &heldDeletions) const
{
    // The last window may well be empty, and one that settles uploads has done its work: neither
    // is a sign of a server going round in circles.
    if (!answer.moreAvailable() || (!sent.commands().isEmpty() && uploadSettled(sent, answer)))
        return false;
    const QSet<QString> brought = mBroughtIds.value(answer.id());
    const QSet<QString> *listed = listedOf(answer.id());
    const auto known = [&](const QString &serverId) {
        return brought.contains(serverId) || (listed && listed->contains(serverId));
    };
    // Starts as true, so a window without items counts as nothing. If "A" was brought before, a
    // window that adds "A" and deletes an unheld "X" is nothing; one that adds "B" is something.
    bool nothing = true;
    forEachBroughtItem(answer, [&](const QString &serverId) { nothing = nothing && known(serverId); });
    for (const QString &serverId : answer.deletedIds())
        nothing = nothing && (known(serverId) || !heldDeletions.contains(serverId));
    return nothing;
}

// Gathers the ids over all windows of the request. processInitialSyncFinished() forgets them when
// a collection gets a fresh key, since the same items then rightly come again.
void SyncRequest::noteBroughtItems(const SyncCollection &collection)
{
    QSet<QString> &brought = mBroughtIds[collection.id()];
    forEachBroughtItem(collection, [&brought](const QString &serverId) { brought.insert(serverId); });
    for (const QString &serverId : collection.deletedIds())
        brought.insert(serverId);
}

// Counts empty windows in a row: a single one with news sets the count back. The entry a first
// empty window leaves is also read by storeSyncResults(), which does not take such a window as
// progress.
bool SyncRequest::stalledWindow(const QString &collectionId, bool nothing)
{
    if (!nothing) {
        mStalledWindows.remove(collectionId);
        return false;
    }
    return ++mStalledWindows[collectionId] >= StalledWindowLimit;
}

// Makes a string list serve as a set that keeps its order. The order matters where the first entry
// is taken, as for mNeedingSync.
void SyncRequest::appendOnce(QStringList &list, const QString &id)
{
    if (!list.contains(id))
        list.append(id);
}

// A collection taken again from "0" by an earlier request that ended first
// goes on as it was: from "0" again when its first Sync never got a key, or
// when it is taken again in place or still holds server items kept over the
// drop (the listing must be whole before those it leaves out go), otherwise
// with the server's remaining windows met as taken again.
bool SyncRequest::resumeRetakenCollections()
{
    bool fromStart = false;
    using Retake = EasDatabase::Retake;
    const QMap<QString, Retake> retaken = EasDatabase::instance()->retakenCollections(accountId());
    for (auto it = retaken.cbegin(); it != retaken.cend(); ++it) {
        const QString &serverId = it.key();
        if (!mNeedingSync.contains(serverId))
            continue;
        // ItemsDropped is the one kind in which the device gave its items up; the other two kept
        // them and need a full listing to compare with.
        const bool inPlace = it.value() != Retake::ItemsDropped;
        if (inPlace)
            appendOnce(mInPlaceIds, serverId);
        if (it.value() == Retake::AfterLostReply)
            appendOnce(mLostReplyIds, serverId);
        const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId(), serverId);
        const QString key = folder.syncKey();
        if (key.isEmpty() || key == QLatin1String(ProtocolUtils::InitialSyncKey) || inPlace
            || FolderSyncRequest::keepsServerItems(accountId(), folder)) {
            qCWarning(eas) << "collection" << serverId << "was being taken again from the start, resyncing it";
            appendOnce(mResyncIds, serverId);
            fromStart = true;
        } else {
            qCInfo(eas) << "collection" << serverId << "is still being taken again";
            // From here serverAddsOf() answers with RetakenAdds for this collection, so its items
            // are met as taken again, while the stored key lets the remaining windows continue.
            appendOnce(mRetakenIds, serverId);
            appendOnce(mFreshIds, serverId);
        }
    }
    // True when at least one collection has to start from "0"; the caller then resyncs before any
    // normal window goes.
    return fromStart;
}

// A collection may be in both lists, as after an interrupted storing, and the lost reply wins: it
// is the case in which uploads may already exist on the server.
EasDatabase::Retake SyncRequest::retakeOf(const QString &collectionId) const
{
    if (mLostReplyIds.contains(collectionId))
        return EasDatabase::Retake::AfterLostReply;
    return mInPlaceIds.contains(collectionId) ? EasDatabase::Retake::AfterRefusedKey : EasDatabase::Retake::ItemsDropped;
}

// Tells the item handlers how to meet what the server adds. Outside a retake an add is a new item;
// within one it may be an item the device already holds, and after a lost reply also one the
// device itself sent up.
EasItemsCommon::ServerAdds SyncRequest::serverAddsOf(const QString &collectionId) const
{
    if (!mRetakenIds.contains(collectionId))
        return EasItemsCommon::PlainAdds;
    return mLostReplyIds.contains(collectionId) ? EasItemsCommon::RetakenAfterLostReply : EasItemsCommon::RetakenAdds;
}

// The pointer leads into mListedIds and holds only until that map is changed, so it must be used
// at once and not kept. Null means that there is no listing to rely on.
const QSet<QString> *SyncRequest::listedOf(const QString &collectionId) const
{
    const auto listed = mListedIds.constFind(collectionId);
    return listed == mListedIds.cend() ? nullptr : &listed.value();
}

// Runs when the resend timer has gone off. It does not repeat the old command but goes back to the
// step mState names, so the new command carries the keys and collections as they are now.
void SyncRequest::retrySend()
{
    if (!takeResend()) {
        reportRequestCompleted();
        return;
    }
    switch (mState) {
    case Idle:
        startRequest();
        break;
    case InitialFolderSync:
    case FolderSync:
        startFolderSyncCommand();
        break;
    case MoveItems:
        // Set back so that the state no longer claims a running move; startSyncCommand() looks for
        // moves first and sets out again from there.
        mState = Idle;
        startSyncCommand();
        break;
    default:
        startSyncCommand();
        break;
    }
}

// Continues a request that storeSyncResults() paused. mTurnGiven guards against a second call,
// which would start another Sync beside the running one.
void SyncRequest::resumeTurn()
{
    if (isCompleted() || !mTurnGiven)
        return;
    mTurnGiven = false;
    qCInfo(eas) << "Request" << id() << "goes on after the requests that waited";
    // Its end must drop nothing that only the other request's windows named.
    for (auto key = mKeysAtTurn.cbegin(); key != mKeysAtTurn.cend(); ++key) {
        // An unchanged key means that nobody synchronised the collection in the pause, and its
        // listing is still whole.
        if (EasDatabase::instance()->folderItemByServerId(accountId(), key.key()).syncKey() == key.value())
            continue;
        qCInfo(eas) << "collection" << key.key() << "was synchronised meanwhile: its listing here is not whole";
        mListedIds.remove(key.key());
    }
    mKeysAtTurn.clear();
    // The time spent waiting is no lack of progress, nor progress.
    creditWait(now() - mTurnGivenAt);
    // The same 60 that percentOf() gives for a normal Sync, which is the step the request paused
    // in.
    reportUncountedProgress(60);
    startSyncCommand();
}

void SyncRequest::resumeRequest(bool success)
{
    if (isCompleted())
        return;
    if (!success) {
        reportRequestCompleted();
        return;
    }
    // Relies on the order of the states: those up to FolderSync go back to the folder list, later
    // ones straight to the collections. A new state has to be placed in the enumeration with this
    // comparison in mind.
    if (mState <= FolderSync) {
        qCInfo(eas) << "resuming from FolderSync state";
        startFolderSyncCommand();
    } else {
        startSyncCommand();
    }
}

// Does not end the request itself where a command is running: the stopped command comes back
// through onCommandFinished() with kStoppedStatus and is reported as cancelled there.
void SyncRequest::cancelRequest()
{
    dropEarlyCommand();
    if (mCommand)
        mCommand->stop();
}

void SyncRequest::reportRequestCompleted()
{
    // Its collections keep their marks: the next request takes them again.
    dropEarlyCommand();
    mState = Idle;
    // The signal goes out before the base method, after which isCompleted() would be true and hold
    // it back. The same test keeps a repeated call from announcing the end twice.
    if (!isCompleted())
        emit syncCompleted(accountId(), id(), status());
    Request::reportRequestCompleted();
}

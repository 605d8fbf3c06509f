#ifndef SYNCREQUEST_H
#define SYNCREQUEST_H

#include "easdatabase.h"
#include "easfolderitem.h"
#include "easitemscommon.h"
#include "request.h"
#include "synccollection.h"

#include <QHash>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <optional>

class BaseProtocolCommand;
class FolderSyncCommand;
class MoveItemsCommand;
class SyncCommand;

// One two-way synchronisation of an account: of the whole account, of some
// of its folders (setSyncFolders) or of the default folders of some services
// (setSyncService).
//
// The road: FolderSync (two for an account without a hierarchy key), the
// choice of the collections, MoveItems when mails were moved locally, an
// initial Sync of the collections without a key (it only stores their keys),
// then Syncs with the local changes attached while the server has more, and
// a resynchronisation from key "0" of the collections whose key the server
// rejected. A collection's new key is stored only after its server changes
// are in the stores; a collection whose changes could not be stored keeps its
// key, so the server sends them again. The last-sync time and the first-sync
// mark are written only when every collection succeeded.
//
// Every loop the server could keep going (resends, resyncs, FolderSync
// restarts) is bounded per request; the request then ends with the last
// status.
class SyncRequest : public Request
{
    Q_OBJECT
public:
    // Which command is running.
    enum State : unsigned int {
        Idle = 0,
        InitialFolderSync = 1, // sent with key "" or "0", the first of two
        FolderSync = 2,
        InitialSync = 3,
        NormalSync = 4,
        ResyncSync = 5,
        MoveItems = 6,
    };

    SyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent = nullptr);
    ~SyncRequest() override;

    // Local folder ids (decimal text over D-Bus) to synchronise.
    void setSyncFolders(const QStringList &folderIds);
    // EasAccount::Service bits whose default folders to synchronise.
    void setSyncService(int services);

    bool started() const override;
    QString workKey() const override;
    unsigned int state() const;
    // By collection, the items of the server's replies left out because
    // their ids could not go back as they came (cut at the identifier
    // bound); the rest of each reply was taken.
    QMap<QString, QStringList> leftOutItems() const { return mLeftOutItems; }
    // Whether the server's items of this collection (server id) came in to
    // their end in this request.
    bool syncedToEnd(const QString &serverId) const { return mSyncedToEnd.contains(serverId); }

    // Set by the request manager while requests of the account other than
    // synchronisations wait behind this one: between two windows the
    // request then gives them its turn (turnGiven), and goes on with
    // resumeTurn() once they have run. A long listing would otherwise hold
    // back sends for as long as the server has more.
    void setOthersWaiting(bool waiting) { mOthersWaiting = waiting; }
    bool waitsForTurn() const { return mTurnGiven; }
    void resumeTurn();

signals:
    void syncStarted(EasAccountId accountId, qulonglong requestId);
    void syncCompleted(EasAccountId accountId, qulonglong requestId, int status);
    // Once per request, at the first item of the server's stored.
    void serverChangesStored(EasAccountId accountId, qulonglong requestId);
    void turnGiven(EasAccountId accountId, qulonglong requestId);

protected slots:
    void resumeRequest(bool success) override;
    void retrySend() override;
    void onCommandFinished(bool success);
    void startFolderSyncCommand();
    void startSyncCommand();
    bool startMoveItemsCommand();

protected:
    void startRequest() override;
    void cancelRequest() override;
    void reportRequestCompleted() override;
    QString commandName() const override;

private:
    // The road.
    void connectSignals();
    void processFolderSyncFinished(bool success);
    void processMoveItemsFinished(bool success);
    bool processInitialSyncFinished(bool success);
    void processSyncFinished(bool success);
    // The next window asked for before this reply is stored, so the server
    // prepares it meanwhile: only when every collection of the Sync is a
    // calendar or an address book that sent nothing, and the next Sync would
    // take just those being listed from "0" (their device changes wait for
    // the listing anyway). Their marks stay until the early Sync's own reply
    // is stored: a process that ends in between takes them again. False when
    // the Sync goes as usual.
    bool startNextWindowEarly(const QList<SyncCollection> &sent, const QList<SyncCollection> &responses);
    // Once the reply is stored, the early Sync becomes the running one, with
    // the look for the device's changes its start would have made; false,
    // and it is dropped and its collections taken again, when the stored
    // reply or the look left another road than its own.
    bool takeEarlyCommand();
    void dropEarlyCommand();
    void onEarlyCommandFinished(bool success);
    // The reply of the Sync just ended, stored once the early Sync's request
    // has left (or that Sync ended); nothing once the request is over.
    void storeHeldResults();
    void storeSyncResults(const QList<SyncCollection> &sent, const QList<SyncCollection> &responses);
    // A Sync's own status other than success, the same for every Sync.
    void processSyncStatus(int status, bool initial);
    void processSyncCommandInvalidSyncKeyError();
    void processSyncCommandServerError();
    void processSyncCommandProtocolError();
    void processSyncRequestInvalidSyncError();
    bool startCollectionsResync();
    // Counts a resync or a FolderSync restart; false (status kept, request
    // ended) once the server has asked for too many.
    bool allowRestart(unsigned int &counter, const char *what);
    void setCommand(BaseProtocolCommand *command);
    void fail(const char *message);
    SyncCommand *syncCommand() const;

    // Collections. False, the request ended, when the caller named folders
    // and the account has none of them.
    bool initializeSyncCollections();
    // Ends the request, RequestStatusSwitchedOff, when the account is
    // switched off or, servicesToo and a request of services, every one of
    // them is: such a request did none of the work it was asked for.
    bool endIfSwitchedOff(bool servicesToo);
    QList<EasFolderItem> getServiceSynchronizedFolders() const;
    QList<EasFolderItem> getDefaultSynchronizedFolders() const;
    bool configurationsPresent() const;
    void appendDefaultEmailFolders(QList<EasFolderItem> &folders) const;
    void appendDefaultCalendarFolders(QList<EasFolderItem> &folders) const;
    void appendDefaultContactFolders(QList<EasFolderItem> &folders) const;
    void appendSingleFolderByType(QList<EasFolderItem> &folders, EasFolderItem::FolderType type) const;
    void appendAllFoldersByType(QList<EasFolderItem> &folders, EasFolderItem::FolderType type) const;
    void appendNeedingSync(const QList<EasFolderItem> &folders, const char *message);
    void queryCollectionsForSync(QList<SyncCollection> &initial, QList<SyncCollection> &normal);
    // A collection whose service was switched off while the request ran is
    // synchronised no further: a reply that meets it stores nothing of the
    // server's and its key stays as the switch left it. Switched on again, a
    // calendar, emptied by the switch, is taken from "0" once; an address
    // book or a mail folder, whose items stay on the device, goes on from
    // its key.
    bool switchedOff(const QString &serverId) const;
    void leaveSwitchedOff();
    // Decided once as a collection's reply is stored: true when its service
    // is switched off. A switch made while the reply is stored comes too
    // late for it: its items and key are kept together.
    bool leftSwitchedOff(const QString &serverId);
    void setupSyncCollection(SyncCollection &collection, const EasFolderItem &folder);
    void setupEmailChanges(SyncCollection &collection, const EasFolderItem &folder, AirSyncOptions *&options);
    void setupCalendarChanges(SyncCollection &collection, const EasFolderItem &folder, AirSyncOptions *&options);
    void setupContactsChanges(SyncCollection &collection, const EasFolderItem &folder);
    // The device's deletions worth sending: in the Sync after a whole
    // listing from "0", one of an item it did not name is done already, and
    // waits for the collection's results instead.
    QStringList deletionsToSend(const QString &collectionId, const QStringList &deleted,
                                const AirSyncOptions *options = nullptr);

    // Results.
    bool handleCollectionResults(const SyncCollection &collection);
    bool handleEmailResults(const SyncCollection &collection);
    // Marks found the sends in flight whose copy the server added to Sent
    // Items; false when that cannot be recorded.
    bool markSentCopies(const SyncCollection &collection, const QList<EasEmailItem> &added);
    bool handleCalendarResults(const SyncCollection &collection);
    bool handleContactsResults(const SyncCollection &collection);
    // The server's versions asked for in the collection go with its Sync.
    void appendAskedVersions(SyncCollection &collection) const;
    // After a calendar or contacts collection's reply is stored: the
    // versions its Sync asked for are settled, and the changes answered by
    // a conflict the server won (conflicted) without sending its version
    // (serverIds: the items the reply brought) are asked for in its next
    // Sync; until then the device's version stays.
    bool askServerVersions(const SyncCollection &collection, const QStringList &conflicted,
                           const QStringList &fetched, const QStringList &serverIds) const;
    void collectionSynced(const SyncCollection &collection);
    // The server ids of the items a listing from "0" named.
    void noteListedItems(const SyncCollection &collection);
    // A collection taken again loses the server's items its whole listing
    // did not name; false when the listing is not whole or the drop failed.
    bool dropUnlisted(const QString &collectionId);
    // The deletions of the collection done without being sent, with the
    // ones sent: the results treat both alike.
    QStringList deletionsDone(const SyncCollection &collection, const QStringList &sent);
    // The reply's collections, with an empty answer for each sent one it
    // leaves out while deletions done without sending, or moves whose
    // outcome is unknown, wait for its results.
    QList<SyncCollection> answersWithSettledDeletes(QList<SyncCollection> responses,
                                                    const QList<SyncCollection> &sent) const;
    // A store or database step of a collection failed: logged, status -2.
    bool collectionFailed(const char *message);
    bool updateFolderSyncKeys(const QList<SyncCollection> &collections);
    bool updateFolderSyncKeys();
    bool handleMoveItemsResults();
    // The moves whose answer never came, settled by a collection's results:
    // a deletion sent under the old id, whatever its answer, waits for the
    // mail in the destination; the mail the server adds there is the moved
    // one, which keeps its local message or, deleted on the device, is
    // deleted on the server under its new id. Takes the adds it settles from
    // added, into changed when the mail stays.
    // Only a mail that is alone in the listing to fit is taken for the moved
    // one. The source's server Delete of the mail is the move's, not taken
    // from deleted.
    bool settleMovesInFlight(const SyncCollection &collection, const QStringList &uploadedDeletes,
                             QList<EasEmailItem> &added, QList<EasEmailItem> &changed, QStringList &deleted);
    // The device's mail of a move whose outcome is unknown goes, as when its
    // source deletes it; with undo, it goes back to the source instead.
    bool dropMovedMail(const EasDatabase::MoveInFlight &move, bool undo = false);
    // Stores the moves the server made, each on its own; the ones stored.
    QList<EasEmailItem> storeMoves(const QList<EasEmailItem> &moved);
    // A server id the folder maps to no mail yet.
    bool isNewMail(const QString &collectionId, const QString &serverId) const;
    // The destinations of the moves whose outcome is unknown go into this
    // request: a listing of each settles them.
    void listMoveDestinations();
    // A mail moved on before its move settled has that move go in this
    // request once it has; false when none goes.
    bool resendHeldMoves();
    void appendOnce(QStringList &list, const QString &id);
    static bool heldBackServerChanges(const SyncCollection &sent, const SyncCollection &answer);
    // The window, under whatever key, brought no item this request had not
    // had yet and promised more; heldDeletions: the ids it deletes that the
    // device holds, read before they are stored.
    bool broughtNothing(const SyncCollection &sent, const SyncCollection &answer,
                        const QSet<QString> &heldDeletions) const;
    QSet<QString> deletionsOfHeldItems(const SyncCollection &answer) const;
    // The server's answers in the window settled at least one of its uploads.
    bool uploadSettled(const SyncCollection &sent, const SyncCollection &answer) const;
    // True once the collection's windows brought nothing so many times in a
    // row: a server followed so would be followed for ever. More than a
    // server whose keys are times gives windows of one second.
    static const int StalledWindowLimit = 3;
    bool stalledWindow(const QString &collectionId, bool nothing);
    // How the stores meet the server's Adds of this collection.
    EasItemsCommon::ServerAdds serverAddsOf(const QString &collectionId) const;
    // How the collection is being taken again, as the database keeps it.
    EasDatabase::Retake retakeOf(const QString &collectionId) const;
    // What the listing from "0" of this collection has named so far; null
    // when it is not being listed.
    const QSet<QString> *listedOf(const QString &collectionId) const;
    // Takes up the retakes an earlier request left unfinished; true when
    // one must start from "0" again.
    bool resumeRetakenCollections();
    // Clears the interrupted marks of the collections of the Sync just run.
    bool clearSentMarks();

    unsigned int mState = Idle;
    int mServices = 0;
    QPointer<BaseProtocolCommand> mCommand;
    // The next window's Sync while the current reply is being stored, and
    // its end when that came first.
    QPointer<SyncCommand> mEarlyCommand;
    bool mEarlyFinished = false;
    bool mEarlySuccess = false;
    // A reply whose storing waits for the early Sync's request to leave.
    bool mStoreHeld = false;
    QList<SyncCollection> mHeldSent;
    QList<SyncCollection> mHeldResponses;
    QStringList mSyncFolders;
    // Folder and old server id of each mail this request moved away.
    QSet<QPair<QString, QString>> mMovedAwayIds;
    // Moves the server refused for a source it no longer has, or that could
    // not go as stored (the server would refuse them as well): the user's
    // move stands until the source's Sync says whether the server deleted
    // the mail (the store keeps it where the user put it) or still has it
    // there (the move is undone). A whole listing from "0" tells as well:
    // named, the mail is still there and the move goes up again; left out,
    // the server deleted it.
    QList<EasEmailItem> mRefusedMoves;
    bool isRefusedMove(const QString &sourceFolderId, const QString &serverId) const;
    bool settleRefusedMoves(const SyncCollection &collection, const QStringList &deleted);
    // The whole listing from "0" this window ends, if it ends one.
    std::optional<QSet<QString>> wholeListing(const SyncCollection &collection) const;
    void deleteUnlistedRefusedMoves(const SyncCollection &collection, QStringList &deleted);
    // The server's mails of these ids go from the store and their mappings
    // from the database.
    bool removeServerMails(const QString &collectionId, const QStringList &serverIds);
    // Applies first the Deletes of ids the reply adds again, and takes them
    // out of deleted.
    bool removeMailsAddedAgain(const SyncCollection &collection, const QStringList &addedIds, QStringList &deleted);
    QMap<QString, QStringList> mLeftOutItems;
    QSet<QString> mSyncedToEnd;
    bool mServerChangesStored = false;
    bool mOthersWaiting = false;
    bool mTurnGiven = false;
    qint64 mTurnGivenAt = 0;
    // The keys of the collections being listed from "0" as the turn was
    // given: one moved meanwhile was synchronised by another request, and
    // this listing no longer names all the folder holds.
    QHash<QString, QString> mKeysAtTurn;
    // By collection, the server ids the windows of this request brought:
    // a window of none other is no progress, whatever its key.
    QHash<QString, QSet<QString>> mBroughtIds;
    void noteBroughtItems(const SyncCollection &collection);
    QStringList mNeedingSync;
    QStringList mResyncIds;
    QStringList mRetryIds;
    // Collections taken from "0" in this request, until the server's items
    // are in. They hold the device's changes back (in mHeldIds) for a round
    // of their own: a server may answer the first Sync after "0" that
    // carries changes with none of its items, which a resync has dropped.
    QStringList mFreshIds;
    QStringList mHeldIds;
    // What the listings from "0" of this request named, and the device's
    // moves put there since, by collection. A deletion of another item kept
    // over the resync is not sent: the server no longer has it, and a server
    // may fail the deletions that follow one it cannot find.
    QHash<QString, QSet<QString>> mListedIds;
    // The time filter each listing went with: what it cut off is not gone.
    QHash<QString, int> mListedFilters;
    QHash<QString, QStringList> mSettledDeletes;
    // Collections taken again from "0" in this request, or after the
    // hierarchy started again, whose server items are still coming: the
    // stores keep the device's changes over the server's adds. Of those, the
    // ones whose last Sync lost its reply or was cut short while being
    // stored. The database keeps both for the next request, should this one
    // end first.
    QStringList mRetakenIds;
    QStringList mLostReplyIds;
    // Of those, the ones taken again in place, after a lost reply or a
    // refused key: the stores keep every item while the listing from "0"
    // comes, the listing updates those it names by their server ids, and only
    // the server's items it did not name go once it is whole. Only a
    // hierarchy started again drops them first.
    QStringList mInPlaceIds;
    // Collections synchronised once more in this request because a Sync
    // that carried the device's changes brought none of the server's and
    // kept its key: a server may hold its own back from such a Sync, and a
    // later upload from a device that missed them would undo them.
    QStringList mAskedAgainIds;
    // Collections with a deletion that followed a moved mail there: they
    // are synchronised once more in this request to send it.
    QStringList mFollowedIds;
    // Bounds of what the server can make this request repeat.
    unsigned int mResyncs = 0;
    unsigned int mFolderSyncRestarts = 0;
    unsigned int mCollectionRetries = 0;
    bool mWrongKeyHandled = false;
    // The local moves went to the server in this request.
    bool mMovesSent = false;
    // Folder and server id of each move this request sent again after an
    // earlier answer was lost: the server may have made it then, so its
    // "invalid source" is no refusal, and the destination's listing tells.
    QSet<QPair<QString, QString>> mMovesAnswerLost;
    // Of the moves whose outcome is unknown, those whose mail the source no
    // longer has, by the source's listing or the move sent again.
    QSet<QPair<QString, QString>> mLeftSourceIds;
    // A listing settled a move the device still held: the user may have
    // moved the mail on meanwhile. The rounds of moves sent for that.
    bool mMoveSettled = false;
    unsigned int mMoveRounds = 0;
    // Collections whose results failed in this request and have not been
    // stored since: their keys stay, and the request does not end with
    // success. The status to end with then: the collection's or the
    // handler's, -2 when neither said more.
    QStringList mFailedIds;
    int mFailedStatus = RequestStatusFailed;
    // Collections whose reply met their service switched off, until it is
    // stored.
    QSet<QString> mUnstoredIds;
    // Windows in a row that brought nothing, by collection.
    QHash<QString, int> mStalledWindows;
};

#endif // SYNCREQUEST_H

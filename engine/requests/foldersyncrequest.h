#ifndef FOLDERSYNCREQUEST_H
#define FOLDERSYNCREQUEST_H

#include "easfolderitem.h"
#include "foldertreechanges.h"
#include "request.h"

#include <QPointer>
#include <QSet>
#include <QSharedPointer>

class BaseProtocolCommand;
class FolderSyncCommand;
class QFutureWatcherBase;
class QTimer;

// One FolderSync exchange for the account, sent with the hierarchy key the
// engine database holds; the changed folders go to the mail, calendar and
// contacts stores and to the database, then the new key is stored.
//
// Applying a FolderSync result is also the first step of every SyncRequest;
// applyResult() is that one application for both.
class FolderSyncRequest : public Request
{
    Q_OBJECT
public:
    FolderSyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent = nullptr);

    // The FolderSync statuses of its own that the hierarchy road acts on.
    enum FolderSyncStatus {
        FolderSyncSuccess = 1,
        FolderSyncServerError = 6,
        FolderSyncWrongSyncKey = 9,
        FolderSyncWrongRequest = 10,
        FolderSyncUnknownError = 11,
        FolderSyncCodeUnknown = 12,
    };

    // How a store failure is taken: the folder-sync request stops at the
    // first one; the synchronisation request offers the result to every
    // store and to the database before it gives up.
    enum class StoreFailure { StopAtFirst, CallEveryStore };
    // The folder changes of a finished command into the account's stores,
    // the engine database and the new key; false (logged) when any of it
    // failed, and then the caller ends with RequestStatusFailed.
    static bool applyResult(EasAccount *account, const FolderSyncCommand &command, StoreFailure mode);
    // The mail folders the engine synchronises: Inbox, Drafts, Deleted
    // Items, Sent Items and the user's own. The Outbox holds only what the
    // device is sending and is never a collection.
    static bool isSyncedMailFolder(EasFolderItem::FolderType type);
    // Whether the folder still maps server items: those the device changed
    // or removed, or held otherwise, kept over a drop of its server items.
    static bool keepsServerItems(quint64 accountId, const EasFolderItem &folder);
    // Marks the folders the stores keep as saved there: the synchronised
    // mail folders while there is a mail store, and those of no store; a
    // calendar's mark is the calendar store's.
    static void markSavedInStorage(QList<EasFolderItem> &folders, bool mailStore);

    // The key the next FolderSync sends, the hierarchy marked as asked. A
    // server may take a FolderSync as answered though its reply never came,
    // and under the old key no longer lists what that reply carried (a
    // folder removed, made or renamed): while the mark of such a reply is
    // left, the folder list is taken again from "0" and compared with the
    // folders held, whose collections keep their keys.
    static QString keyToSend(quint64 accountId);
    // A reply came to the FolderSync, or its loss is known. The mark of a
    // reply that carries the folder list is cleared by applyResult() once
    // every store took it.
    static void replyEnded(quint64 accountId, const BaseProtocolCommand &command);

    // The server no longer knows the hierarchy key: the hierarchy starts
    // again from "0", once per request (handled says whether it has). What
    // the server held leaves the stores and the database; what the device
    // made and never uploaded stays, and so do the server's items the device
    // changed, removed or moved, to go up once the folders are in step
    // again. A folder that comes again under a new server id keeps its
    // local id (see foldersUnderNewIds).
    enum class HierarchyRestart { Restarted, Refused, Failed };
    static HierarchyRestart restartHierarchy(EasAccount *account, bool &handled);
    // A FolderSync whose replies are still not WBXML after its resends takes
    // the folder list again from "0", once: a server may fail on one key
    // alone. The items stay, as after a lost reply. Refused while the key is
    // "0" already.
    static HierarchyRestart restartUnreadableHierarchy(EasAccount *account, bool &handled);
    // A folder's server items out of its store and the database; the local
    // items the database does not map stay, and with keepLocalChanges the
    // server items changed, removed or moved on the device too, with their
    // mappings. With listed, the server items of those server ids stay as
    // well. False when the folder's store is missing or could not drop
    // them: then every mapping of the folder stays.
    static bool dropServerItems(EasAccount *account, const EasFolderItem &folder, bool keepLocalChanges = false,
                                const QSet<QString> *listed = nullptr);

    QString workKey() const override;

signals:
    void syncStarted(EasAccountId accountId, qulonglong requestId);
    void syncCompleted(EasAccountId accountId, qulonglong requestId, int status);

protected slots:
    void retrySend() override;

protected:
    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;
    void reportRequestCompleted() override;

private slots:
    void handleFinished(bool success);
    void applyNextStep();

private:
    void startApplication();
    struct ReplyApplication;
    struct ReplyChanges;
    // A reply made ready for the stores; null (logged) when it cannot go.
    // Then its steps into the stores and the database, each call at most
    // maxFolders adds and updates of one (0: the whole step), and last the
    // new key, which is stored only after every step.
    static QSharedPointer<ReplyApplication> prepareApplication(EasAccount *account, const FolderSyncCommand &command,
                                                               StoreFailure mode);
    // prepareApplication() in three: what the database and the command
    // give, then the steps worked out from that alone (on any thread), then
    // the application begun with them.
    static QSharedPointer<ReplyApplication> takeReply(EasAccount *account, const FolderSyncCommand &command,
                                                      StoreFailure mode, ReplyChanges &changes);
    static QList<FolderTreeChanges::Step> planSteps(const ReplyChanges &changes);
    static void beginApplication(quint64 accountId, ReplyApplication &application,
                                 const QList<FolderTreeChanges::Step> &steps);
    static bool applyStep(EasAccount *account, ReplyApplication &application, int maxFolders);
    static bool finishApplication(EasAccount *account, ReplyApplication &application);
    static bool keepKnownFolders(quint64 accountId, QList<EasFolderItem> &added, QList<EasFolderItem> &updated,
                                 QStringList &deleted);
    static QMap<QString, QString> foldersUnderNewIds(quint64 accountId, const QList<EasFolderItem> &added,
                                                     const QMap<QString, QString> &known);
    void processServerError();

    QPointer<FolderSyncCommand> mCommand;
    QSharedPointer<ReplyApplication> mApplication;
    // The steps of a large reply being worked out off the main thread.
    QPointer<QFutureWatcherBase> mPlanning;
    // Starts the next step once the event loop has served what came
    // meanwhile: a posted call could run the next step first.
    QTimer *mStepTimer = nullptr;
    int mFoldersPerStep = 0;
    // A wrong hierarchy key wipes the account's folders once per request: a
    // server that keeps answering so is not followed round.
    bool mWrongKeyHandled = false;
};

#endif // FOLDERSYNCREQUEST_H

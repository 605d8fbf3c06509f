#ifndef ALWAYSONMANAGER_H
#define ALWAYSONMANAGER_H

#include "easaccountid.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

class EasDBusInterfaceProxy;
class PingRequest;
class QDBusPendingCall;

// Keeps an always-on account in step with its server between scheduled
// synchronisations: runs its Ping requests one after another, turns what a
// Ping reports into synchronisations and syncs local changes a few seconds
// after the last one. The synchronisations are asked of the daemon's own
// D-Bus service, so they run through the request manager's queues like every
// client's. An account without push gets one when its mail first changes on
// the phone, which then only syncs the local changes.
//
// Push comes back after everything but the account's own end (disabled,
// removed, always-on off) and credentials the server refused, which wait for
// new ones. After a failure it waits, the longer the more failures in a row;
// only a success resets that wait: a Ping the server held, or a
// synchronisation that went through and left the account wholly synced. A
// synchronisation asked for by a Ping answered at once counts only when it
// stored something of the server's: otherwise such a server would be asked
// again and again without pause.
//
// Folders a Ping names that the account lacks bring the folder list first,
// once for each. The server's limit of the folders a Ping may name is kept
// until the folder list changes.
class AlwaysOnManager : public QObject
{
    Q_OBJECT
public:
    // Caps the back-off of a Ping the server keeps failing.
    static constexpr int MaxTimeoutFactor = 243;

    AlwaysOnManager(quint64 accountId, QObject *parent = nullptr);
    ~AlwaysOnManager() override;

    void setAlwaysOnScheduling(bool on);
    bool alwaysOnScheduling() const;

public slots:
    void onConfigAccountChanged(qulonglong accountId);
    void onSyncStarted(EasAccountId accountId, qulonglong requestId);
    void onSyncCompleted(EasAccountId accountId, qulonglong requestId, int status);
    void onServerChangesStored(EasAccountId accountId);
    // Local changes of these folders: synced together a few seconds after
    // the last notice, with push on or off.
    void onChangesAvailable(const QStringList &localFolderIds);

protected slots:
    void onNetworkStateChanged(EasAccountId accountId, bool enabled);

private slots:
    void onPingRequestCompleted(EasAccountId accountId, qulonglong requestId);
    void onPingHeld();
    void onCredentialsChanged(EasAccountId accountId);
    void rePing();
    void onStartInternalSync();

private:
    void connectToSignals();
    // Arms the Ping at the current wait.
    void restartPingTimer();
    // After a failure: arms the Ping at the current wait and makes the next
    // wait longer.
    void backOffPing();
    // No Ping and no synchronisation until the account's credentials are
    // others than those the server refused.
    void waitForNewCredentials();
    // Arms the Ping after this many ms, unless something holds push back.
    void armPing(int interval);
    void stopPingRequest();
    void startFullSyncRequest();
    void startSyncFoldersRequest(const QStringList &folderIds);
    void startFoldersSyncRequest();
    // Logs the request id the daemon answers with; a failed call hands the
    // changed folders back to be synced on the next try.
    void watchCall(const QDBusPendingCall &call, const char *what, const QStringList &changedFolders = {});
    // Puts folders whose sync could not be asked for back with the pending
    // ones, ahead of them.
    void keepChangedFolders(const QStringList &folderIds);
    bool networkConnected() const;
    // The server ids of the account's folder list, sorted.
    QStringList folderList() const;
    // What a Ping request learnt of the server's folder limit, kept for
    // the next, and given to it while the folder list stays the same.
    void keepFolderLimit(const PingRequest *request);
    void applyFolderLimit(PingRequest *request);

    int mTimeoutFactor = 1;
    // Pings in a row the server answered with a stale hierarchy.
    int mHierarchyAnswers = 0;
    // A digest of the credentials the server refused; empty while none were.
    QByteArray mRefusedCredentials;
    bool mAlwaysOn = false;
    bool mNetworkEnabled = false;
    bool mSyncInProgress = false;
    QStringList mChangedFolderIds;
    // The synchronisation running was asked for by a Ping answered at once,
    // and whether it stored anything of the server's so far.
    bool mAwaitingChanges = false;
    bool mChangesStored = false;
    // Folders named by Pings and lacking, for which a folder list is asked
    // (listing) and went through (listed).
    QSet<QString> mListingFor;
    QSet<QString> mListedFor;
    // The folder limit of the server's last status 6 and the folder list it
    // was given for; mFolderLimited false when none holds.
    bool mFolderLimited = false;
    int mMaxPingFolders = 0;
    QStringList mLimitedFolderList;
    quint64 mAccountId;
    QPointer<PingRequest> mPingRequest;
    QTimer mRePingTimer;
    QTimer mInternalSyncTimer;
    EasDBusInterfaceProxy *mDaemonInterface = nullptr;
};

#endif // ALWAYSONMANAGER_H

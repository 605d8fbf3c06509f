#ifndef ALWAYSONMANAGER_H
#define ALWAYSONMANAGER_H

#include "easaccountid.h"

#include <QObject>
#include <QPointer>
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
// synchronisation that went through and left the account wholly synced.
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

    int mTimeoutFactor = 1;
    // Pings in a row the server answered with a stale hierarchy.
    int mHierarchyAnswers = 0;
    // A digest of the credentials the server refused; empty while none were.
    QByteArray mRefusedCredentials;
    bool mAlwaysOn = false;
    bool mNetworkEnabled = false;
    bool mSyncInProgress = false;
    QStringList mChangedFolderIds;
    quint64 mAccountId;
    QPointer<PingRequest> mPingRequest;
    QTimer mRePingTimer;
    QTimer mInternalSyncTimer;
    EasDBusInterfaceProxy *mDaemonInterface = nullptr;
};

#endif // ALWAYSONMANAGER_H

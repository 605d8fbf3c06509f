#ifndef TESSARILEASBUTEOPLUGIN_H
#define TESSARILEASBUTEOPLUGIN_H

#include <clientplugin.h>

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QTimer>

class EasDaemonWatcher;
class EasDBusInterfaceProxy;
class QDBusPendingCallWatcher;

Q_DECLARE_LOGGING_CATEGORY(lcEas)

// A run of a profile is one syncService call of the daemon for the profile's
// account and the leaf's data kind; the daemon's requestFinished for the
// returned request id ends it. One run at a time: a start while one is
// pending is refused. An abort, or the loss of the internet connection,
// cancels that request at the daemon that took it and ends the run, failed,
// when the daemon has not ended it within a few seconds. While a run is
// pending the daemon is pinged now and then; one that does not answer in
// time has stopped, and the run ends failed. Built into each of the three
// plug-ins.
class TessarileasButeoPlugin : public Buteo::ClientPlugin
{
    Q_OBJECT
public:
    TessarileasButeoPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                           Buteo::PluginCbInterface *callbacks, const QString &serviceName);
    ~TessarileasButeoPlugin() override;

    bool init() override;
    bool uninit() override;
    void abortSync(Sync::SyncStatus status = Sync::SyncAborted) override;
    bool cleanUp() override;
    Buteo::SyncResults getSyncResults() const override;
    bool startSync() override;

    // The data kind's bit of the daemon's syncService; -1 here.
    virtual int getService() const;

public Q_SLOTS:
    void connectivityStateChanged(Sync::ConnectivityType type, bool state) override;

private Q_SLOTS:
    void syncStatusChanged(qulonglong accountId, qulonglong requestId, int status);
    void onAbortWaitExpired();

private:
    bool checkAccount(quint32 accountId) const;
    QString accountsServiceName(const QString &provider) const;
    void endRun(bool succeeded);
    void updateResults(const Buteo::SyncResults &results);
    void onDaemonLost();
    bool daemonOwnerPresent() const;
    // The pending request's cancel, sent to the daemon that took it.
    void cancelAtOwner();
    void pingDaemon();
    void onPingAnswered(QDBusPendingCallWatcher *call);
    void stopPinging();

    Buteo::SyncResults mResults;
    QString mServiceName;
    quint64 mAccountId = 0;
    quint64 mRequestId = 0;
    bool mScheduledRun = false;
    // The unique bus name of the daemon that took the pending request.
    QString mDaemonOwner;
    QDBusConnection mConnection;
    EasDBusInterfaceProxy *mProxy = nullptr;
    EasDaemonWatcher *mDaemonWatcher = nullptr;
    // From an abort until the daemon's end of the cancelled request.
    QTimer mAbortWait;
    // Until the next ping of the daemon that took the pending request.
    QTimer mPingWait;
    QDBusPendingCallWatcher *mPing = nullptr;
};

#endif // TESSARILEASBUTEOPLUGIN_H

#ifndef TESSARILEASBUTEOPLUGIN_H
#define TESSARILEASBUTEOPLUGIN_H

#include <clientplugin.h>

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QTimer>

class EasDaemonWatcher;
class EasDBusInterfaceProxy;

Q_DECLARE_LOGGING_CATEGORY(lcEas)

// A run of a profile is one syncService call of the daemon for the profile's
// account and the leaf's data kind; the daemon's requestFinished for the
// returned request id ends it. An abort, or the loss of the internet
// connection, cancels that request and ends the run, failed, when the daemon
// has not ended it within a few seconds. Built into each of the three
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
};

#endif // TESSARILEASBUTEOPLUGIN_H

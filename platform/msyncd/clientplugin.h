#ifndef CLIENTPLUGIN_H
#define CLIENTPLUGIN_H

#include "syncdefinitions.h"
#include "syncprofile.h"
#include "syncresults.h"

#include <QObject>
#include <QString>

namespace Buteo {

class PluginCbInterface;

// The base of a client plug-in: the framework makes one for a profile through
// the plug-in's loader, calls init(), then startSync() for each run, and
// waits for success() or error(). The framework owns the profile and keeps it
// for the plug-in's whole life.
class ClientPlugin : public QObject
{
    Q_OBJECT
public:
    ClientPlugin(const QString &pluginName, const SyncProfile &profile, PluginCbInterface *cbInterface);
    ~ClientPlugin() override;

    QString getPluginName() const;
    QString getProfileName() const;
    const SyncProfile &profile() const;
    PluginCbInterface *cbInterface() const;

    virtual bool init() = 0;
    virtual bool uninit() = 0;
    // True when the run started; its end comes as success() or error().
    virtual bool startSync() = 0;
    virtual void abortSync(Sync::SyncStatus status = Sync::SyncAborted);
    virtual bool cleanUp() = 0;
    virtual SyncResults getSyncResults() const = 0;

public Q_SLOTS:
    virtual void connectivityStateChanged(Sync::ConnectivityType type, bool state) = 0;

Q_SIGNALS:
    void success(const QString &profileName, const QString &message);
    void error(const QString &profileName, const QString &message, int minorCode);

private:
    QString mPluginName;
    const SyncProfile &mProfile;
    PluginCbInterface *mCbInterface;
};

} // namespace Buteo

#endif // CLIENTPLUGIN_H

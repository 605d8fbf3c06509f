#ifndef SYNCPLUGINHOST_H
#define SYNCPLUGINHOST_H

#include "plugincbinterface.h"
#include "syncprofile.h"
#include "syncresults.h"

#include <QList>
#include <QObject>
#include <QPluginLoader>
#include <QSet>
#include <QString>

namespace Buteo {
class ClientPlugin;
}

// Runs one client plug-in as the sync framework does: loads the loader of a
// plug-in file, makes the client plug-in for one profile and initialises it,
// then starts its runs, scheduled or manual, passes on aborts and changes of
// connectivity, and records how each run ended with the results the plug-in
// then gives.
class SyncPluginHost : public QObject, public Buteo::PluginCbInterface
{
    Q_OBJECT
public:
    struct Outcome
    {
        bool succeeded = false;
        QString profileName;
        QString message;
        int minorCode = 0;
        Buteo::SyncResults results;
    };

    explicit SyncPluginHost(QObject *parent = nullptr);
    ~SyncPluginHost() override;

    // Loads the file, makes its client plug-in for the profile and calls
    // init(); false, with the reason, when a step fails. The host keeps its
    // own copy of the profile.
    bool load(const QString &path, const Buteo::SyncProfile &profile, QString *why);
    Buteo::ClientPlugin *plugin() const;

    // A run of the profile, on its schedule or at the user's request: what
    // startSync() answered.
    bool startSync(Buteo::SyncProfile::SyncType type);
    void abortSync(Sync::SyncStatus status = Sync::SyncAborted);
    // The device gained or lost a way to reach its peers.
    void setConnectivity(Sync::ConnectivityType type, bool available);
    bool isConnectivityAvailable(Sync::ConnectivityType type) const override;

    // Waits until the runs have ended this many times in all; false when
    // they have not within the time-out.
    bool waitForOutcomes(int count, int timeout);
    QList<Outcome> outcomes() const;

    // uninit(), then the plug-in is deleted and its file unloaded.
    void unload();

Q_SIGNALS:
    void runEnded();

private:
    void record(bool succeeded, const QString &profileName, const QString &message, int minorCode);

    QPluginLoader mLoader;
    Buteo::SyncProfile mProfile;
    Buteo::ClientPlugin *mPlugin = nullptr;
    QList<Outcome> mOutcomes;
    QSet<int> mUnavailable;
};

#endif // SYNCPLUGINHOST_H

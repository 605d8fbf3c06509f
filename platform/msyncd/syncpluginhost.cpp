/*
 * Loads a plug-in file, makes one client plug-in from it and drives its runs. load() stores the
 * profile, creates the plug-in, connects its end signals and initialises it; startSync() then
 * starts a run, whose end reaches record() and wakes waitForOutcomes(). The plug-in refers to the
 * host's own profile and to the host as its callback, so both must outlive it.
 */
#include "syncpluginhost.h"

#include "clientplugin.h"
#include "syncpluginloader.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

SyncPluginHost::SyncPluginHost(QObject *parent)
    : QObject(parent)
{
}

SyncPluginHost::~SyncPluginHost()
{
    unload();
}

bool SyncPluginHost::load(const QString &path, const Buteo::SyncProfile &profile, QString *why)
{
    unload();
    mLoader.setFileName(path);
    QObject *instance = mLoader.instance();
    auto *loader = qobject_cast<Buteo::SyncPluginLoader *>(instance);
    if (!loader) {
        *why = instance ? QStringLiteral("%1 holds no sync plug-in loader").arg(path) : mLoader.errorString();
        mLoader.unload();
        return false;
    }
    // Stored before the plug-in is made, because the plug-in keeps a reference to this member and
    // sees what startSync() writes to it.
    mProfile = profile;
    // The plug-in's name is the file name without its last suffix: "libmail.so" gives "libmail".
    mPlugin = loader->createClientPlugin(QFileInfo(path).completeBaseName(), mProfile, this);
    if (!mPlugin) {
        *why = QStringLiteral("%1 makes no client plug-in").arg(path);
        mLoader.unload();
        return false;
    }
    connect(mPlugin, &Buteo::ClientPlugin::success, this,
            [this](const QString &profileName, const QString &message) { record(true, profileName, message, 0); });
    connect(mPlugin, &Buteo::ClientPlugin::error, this,
            [this](const QString &profileName, const QString &message, int minorCode) {
                record(false, profileName, message, minorCode);
            });
    // The end signals are connected by now, so an error sent during init() is recorded too.
    if (!mPlugin->init()) {
        *why = QStringLiteral("the client plug-in of %1 does not initialise").arg(path);
        unload();
        return false;
    }
    return true;
}

Buteo::ClientPlugin *SyncPluginHost::plugin() const
{
    return mPlugin;
}

bool SyncPluginHost::startSync(Buteo::SyncProfile::SyncType type)
{
    mProfile.setSyncType(type);
    return mPlugin && mPlugin->startSync();
}

void SyncPluginHost::abortSync(Sync::SyncStatus status)
{
    if (mPlugin)
        mPlugin->abortSync(status);
}

void SyncPluginHost::setConnectivity(Sync::ConnectivityType type, bool available)
{
    if (available)
        mUnavailable.remove(type);
    else
        mUnavailable.insert(type);
    // Told after the set has changed, so a plug-in that asks isConnectivityAvailable() from its
    // slot gets the new state.
    if (mPlugin)
        mPlugin->connectivityStateChanged(type, available);
}

bool SyncPluginHost::isConnectivityAvailable(Sync::ConnectivityType type) const
{
    return !mUnavailable.contains(type);
}

bool SyncPluginHost::waitForOutcomes(int count, int timeout)
{
    // The count covers the host's whole life, reloads included: after two recorded ends, waiting
    // for one more takes a count of 3.
    if (mOutcomes.size() >= count)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &SyncPluginHost::runEnded, &loop, [&] {
        if (mOutcomes.size() >= count)
            loop.quit();
    });
    timer.start(timeout);
    loop.exec();
    return mOutcomes.size() >= count;
}

QList<SyncPluginHost::Outcome> SyncPluginHost::outcomes() const
{
    return mOutcomes;
}

void SyncPluginHost::unload()
{
    // The plug-in goes before its file is unloaded, since its code, destructor included, lives in
    // that file. The cleared pointer makes a second call harmless.
    if (mPlugin) {
        mPlugin->uninit();
        delete mPlugin;
        mPlugin = nullptr;
    }
    if (mLoader.isLoaded())
        mLoader.unload();
}

void SyncPluginHost::record(bool succeeded, const QString &profileName, const QString &message, int minorCode)
{
    Outcome outcome;
    outcome.succeeded = succeeded;
    outcome.profileName = profileName;
    outcome.message = message;
    outcome.minorCode = minorCode;
    // The framework reads the run's results once the plug-in says it ended.
    outcome.results = mPlugin->getSyncResults();
    mOutcomes.append(outcome);
    // Sent after the outcome is stored, because the waiting loop counts the stored outcomes.
    Q_EMIT runEnded();
}

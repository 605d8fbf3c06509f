/*
 * Keeps what a client plug-in was made with and hands it back. The profile is held by reference,
 * so a run type its owner sets later shows through profile(); the default abortSync() does
 * nothing.
 */
#include "clientplugin.h"

namespace Buteo {

ClientPlugin::ClientPlugin(const QString &pluginName, const SyncProfile &profile, PluginCbInterface *cbInterface)
    : mPluginName(pluginName)
    , mProfile(profile)
    , mCbInterface(cbInterface)
{
}

ClientPlugin::~ClientPlugin() = default;

QString ClientPlugin::getPluginName() const
{
    return mPluginName;
}

QString ClientPlugin::getProfileName() const
{
    return mProfile.name();
}

const SyncProfile &ClientPlugin::profile() const
{
    return mProfile;
}

PluginCbInterface *ClientPlugin::cbInterface() const
{
    return mCbInterface;
}

void ClientPlugin::abortSync(Sync::SyncStatus)
{
}

} // namespace Buteo

/*
 * A loader that makes no client plug-in unless a subclass overrides createClientPlugin();
 * SyncPluginHost::load() reports the null as a failure.
 */
#include "syncpluginloader.h"

namespace Buteo {

SyncPluginLoader::SyncPluginLoader(QObject *parent)
    : QObject(parent)
{
}

SyncPluginLoader::~SyncPluginLoader() = default;

ClientPlugin *SyncPluginLoader::createClientPlugin(const QString &, const SyncProfile &, PluginCbInterface *)
{
    return nullptr;
}

} // namespace Buteo

/*
 * Allocates one e-mail plug-in per request and leaves the object to the caller, keeping no
 * pointer.
 */
#include "tessarileasemailpluginloader.h"

#include "tessarileasemailplugin.h"

Buteo::ClientPlugin *TessarileasEmailPluginLoader::createClientPlugin(
        const QString &pluginName, const Buteo::SyncProfile &profile, Buteo::PluginCbInterface *callbacks)
{
    return new TessarileasEmailPlugin(pluginName, profile, callbacks);
}

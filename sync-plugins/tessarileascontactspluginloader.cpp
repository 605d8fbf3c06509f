/*
 * Answers each request for a contacts client with a freshly allocated plug-in, of which no pointer
 * is kept.
 */
#include "tessarileascontactspluginloader.h"

#include "tessarileascontactsplugin.h"

Buteo::ClientPlugin *TessarileasContactsPluginLoader::createClientPlugin(
        const QString &pluginName, const Buteo::SyncProfile &profile, Buteo::PluginCbInterface *callbacks)
{
    return new TessarileasContactsPlugin(pluginName, profile, callbacks);
}

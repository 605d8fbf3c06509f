/*
 * Declares the Qt plug-in root object that produces client plug-ins for e-mail; the metadata makes
 * it loadable from the library, and Q_INTERFACES lets it be cast to Buteo::SyncPluginLoader.
 */
#ifndef TESSARILEASEMAILPLUGINLOADER_H
#define TESSARILEASEMAILPLUGINLOADER_H

#include <syncpluginloader.h>

// What the sync framework finds in libtessarileas-email-client.
class TessarileasEmailPluginLoader : public Buteo::SyncPluginLoader
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "zed.uderuvirav.plugins.sync.TessarileasEmailPluginLoader")
    Q_INTERFACES(Buteo::SyncPluginLoader)
public:
    Buteo::ClientPlugin *createClientPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                                            Buteo::PluginCbInterface *callbacks) override;
};

#endif // TESSARILEASEMAILPLUGINLOADER_H

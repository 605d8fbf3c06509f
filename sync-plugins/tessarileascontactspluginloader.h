/*
 * Declares the Qt plug-in root object that produces client plug-ins for contacts; the metadata
 * makes it loadable from the library, and Q_INTERFACES lets it be cast to Buteo::SyncPluginLoader.
 */
#ifndef TESSARILEASCONTACTSPLUGINLOADER_H
#define TESSARILEASCONTACTSPLUGINLOADER_H

#include <syncpluginloader.h>

// What the sync framework finds in libtessarileas-contacts-client.
class TessarileasContactsPluginLoader : public Buteo::SyncPluginLoader
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "zed.uderuvirav.plugins.sync.TessarileasContactsPluginLoader")
    Q_INTERFACES(Buteo::SyncPluginLoader)
public:
    Buteo::ClientPlugin *createClientPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                                            Buteo::PluginCbInterface *callbacks) override;
};

#endif // TESSARILEASCONTACTSPLUGINLOADER_H

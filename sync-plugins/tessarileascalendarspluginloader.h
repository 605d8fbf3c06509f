/*
 * Declares the Qt plug-in root object that produces client plug-ins for calendars;
 * Q_PLUGIN_METADATA exports it from the library, and Q_INTERFACES lets a qobject_cast to
 * Buteo::SyncPluginLoader succeed.
 */
#ifndef TESSARILEASCALENDARSPLUGINLOADER_H
#define TESSARILEASCALENDARSPLUGINLOADER_H

#include <syncpluginloader.h>

// What the sync framework finds in libtessarileas-calendars-client.
class TessarileasCalendarsPluginLoader : public Buteo::SyncPluginLoader
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "zed.uderuvirav.plugins.sync.TessarileasCalendarsPluginLoader")
    Q_INTERFACES(Buteo::SyncPluginLoader)
public:
    Buteo::ClientPlugin *createClientPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                                            Buteo::PluginCbInterface *callbacks) override;
};

#endif // TESSARILEASCALENDARSPLUGINLOADER_H

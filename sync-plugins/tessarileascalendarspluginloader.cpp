/*
 * Builds a new calendars plug-in at each request and hands it over without keeping a pointer to
 * it.
 */
#include "tessarileascalendarspluginloader.h"

#include "tessarileascalendarsplugin.h"

Buteo::ClientPlugin *TessarileasCalendarsPluginLoader::createClientPlugin(
        const QString &pluginName, const Buteo::SyncProfile &profile, Buteo::PluginCbInterface *callbacks)
{
    return new TessarileasCalendarsPlugin(pluginName, profile, callbacks);
}

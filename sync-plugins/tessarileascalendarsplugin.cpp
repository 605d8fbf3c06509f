/*
 * Ties the run logic of the base class to calendars by giving it the service name "calendars" and
 * the matching bit for syncService.
 */
#include "tessarileascalendarsplugin.h"

#include "exchangeactivesync.h"

TessarileasCalendarsPlugin::TessarileasCalendarsPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                                                      Buteo::PluginCbInterface *callbacks)
    : TessarileasButeoPlugin(pluginName, profile, callbacks, QStringLiteral("calendars"))
{
}

int TessarileasCalendarsPlugin::getService() const
{
    return ExchangeActiveSync::CalendarService;
}

#ifndef TESSARILEASCALENDARSPLUGIN_H
#define TESSARILEASCALENDARSPLUGIN_H

#include "tessarileasbuteoplugin.h"

// The client plug-in of the profiles that synchronise an account's calendars.
class TessarileasCalendarsPlugin : public TessarileasButeoPlugin
{
    Q_OBJECT
public:
    TessarileasCalendarsPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                               Buteo::PluginCbInterface *callbacks);

    int getService() const override;
};

#endif // TESSARILEASCALENDARSPLUGIN_H

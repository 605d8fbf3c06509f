/*
 * Specialises the shared run logic for contacts, with "contacts" as service name and the contacts
 * bit as what syncService is asked for.
 */
#include "tessarileascontactsplugin.h"

#include "exchangeactivesync.h"

TessarileasContactsPlugin::TessarileasContactsPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                                                    Buteo::PluginCbInterface *callbacks)
    : TessarileasButeoPlugin(pluginName, profile, callbacks, QStringLiteral("contacts"))
{
}

int TessarileasContactsPlugin::getService() const
{
    return ExchangeActiveSync::ContactsService;
}

/*
 * Specialises the shared run logic for e-mail: the service name is "email" and getService returns
 * the e-mail bit for syncService.
 */
#include "tessarileasemailplugin.h"

#include "exchangeactivesync.h"

TessarileasEmailPlugin::TessarileasEmailPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                                              Buteo::PluginCbInterface *callbacks)
    : TessarileasButeoPlugin(pluginName, profile, callbacks, QStringLiteral("email"))
{
}

int TessarileasEmailPlugin::getService() const
{
    return ExchangeActiveSync::EmailService;
}

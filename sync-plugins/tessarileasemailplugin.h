#ifndef TESSARILEASEMAILPLUGIN_H
#define TESSARILEASEMAILPLUGIN_H

#include "tessarileasbuteoplugin.h"

// The client plug-in of the profiles that synchronise an account's e-mail.
class TessarileasEmailPlugin : public TessarileasButeoPlugin
{
    Q_OBJECT
public:
    TessarileasEmailPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                           Buteo::PluginCbInterface *callbacks);

    int getService() const override;
};

#endif // TESSARILEASEMAILPLUGIN_H

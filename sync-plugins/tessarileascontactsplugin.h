#ifndef TESSARILEASCONTACTSPLUGIN_H
#define TESSARILEASCONTACTSPLUGIN_H

#include "tessarileasbuteoplugin.h"

// The client plug-in of the profiles that synchronise an account's contacts.
class TessarileasContactsPlugin : public TessarileasButeoPlugin
{
    Q_OBJECT
public:
    TessarileasContactsPlugin(const QString &pluginName, const Buteo::SyncProfile &profile,
                              Buteo::PluginCbInterface *callbacks);

    int getService() const override;
};

#endif // TESSARILEASCONTACTSPLUGIN_H

#ifndef PLUGINCBINTERFACE_H
#define PLUGINCBINTERFACE_H

#include "syncdefinitions.h"

namespace Buteo {

// What a plug-in may ask of the framework that runs it.
class PluginCbInterface
{
public:
    virtual ~PluginCbInterface() = default;

    // Whether the device can reach its peers that way now.
    virtual bool isConnectivityAvailable(Sync::ConnectivityType type) const = 0;
};

} // namespace Buteo

#endif // PLUGINCBINTERFACE_H

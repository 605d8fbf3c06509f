#ifndef EASDBUSTYPES_H
#define EASDBUSTYPES_H

#include "exchangeactivesync.h"
#include "galitem.h"
#include "tessarileascommon_global.h"

// The custom types of the daemon's two interfaces, under the names their XML
// descriptions give them: the proxies and adaptors generated from the
// descriptions declare their signals with these names.
using FailedPolicyMap = ExchangeActiveSync::FailedPolicyMap;

// Makes FailedPolicyMap (a{iv}) and GalItem ((sssssssssss)) known to D-Bus
// under both spellings, so that signals carrying them are relayed. Runs by
// itself when the library is loaded into an application; may run again.
TESSARIL_EAS_COMMON_EXPORT void registerEasDBusTypes();

#endif // EASDBUSTYPES_H

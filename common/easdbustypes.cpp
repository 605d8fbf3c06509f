#include "easdbustypes.h"

#include <QCoreApplication>
#include <QDBusMetaType>

void registerEasDBusTypes()
{
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("FailedPolicyMap");
    qRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>("ExchangeActiveSync::FailedPolicyMap");
    qRegisterMetaType<GalItem>("GalItem");
    qDBusRegisterMetaType<ExchangeActiveSync::FailedPolicyMap>();
    qDBusRegisterMetaType<GalItem>();
    qDBusRegisterMetaType<QList<qulonglong>>();
}

// The generated proxies register nothing themselves; their clients only build
// them, so the types must be known before the first one is.
Q_COREAPP_STARTUP_FUNCTION(registerEasDBusTypes)

#ifndef EXCHANGEACTIVESYNC_QLOG_H
#define EXCHANGEACTIVESYNC_QLOG_H

#include <qlogbase.h>

// The plug-in's category "ExchangeActiveSync" of the messaging framework's
// logging, on unless the framework's settings switch it off.
class ExchangeActiveSync_QLog
{
public:
    static bool enabled();
};

// A debug stream of the category, evaluated only when it is on.
#define EAS_QMF_LOG \
    if (!ExchangeActiveSync_QLog::enabled()) { \
    } else \
        QLogBase::log("ExchangeActiveSync")

#endif // EXCHANGEACTIVESYNC_QLOG_H

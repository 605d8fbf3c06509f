#include "exchangeactivesync_qlog.h"

bool ExchangeActiveSync_QLog::enabled()
{
    // 0 not yet asked; the framework sets it back to 0 when its settings change.
    static char state = 0;
    if (state == 0) {
        qmf_registerLoggingFlag(&state);
        state = qmf_checkLoggingEnabled("ExchangeActiveSync", true) ? 3 : 2;
    }
    return state & 1;
}

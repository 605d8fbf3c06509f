// The time-zone blob of calendar items: decoded, then matched to a zone as the
// calendar store does for an event's start.
#include "eastimezone.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    EasTimeZone blob;
    if (!blob.parse(input))
        return 0;
    (void)blob.hasRealBiases();
    // Whatever the blob holds, the event gets a usable zone.
    if (!blob.timeZone(QStringLiteral("20270115T120000Z")).isValid())
        abort();
    return 0;
}

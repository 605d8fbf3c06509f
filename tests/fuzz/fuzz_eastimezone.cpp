// The time-zone blob of calendar items: decoded, its offsets taken as an
// invitation's VTIMEZONE takes them, then matched to a zone as the calendar
// store does for an event's start.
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
    // Offsets it gives lie within 14 hours of UTC.
    if (const std::optional<MSTimeZoneOffsets> offsets = blob.offsets()) {
        const int limit = 14 * 3600;
        if (qAbs(offsets->standard) > limit || qAbs(offsets->daylight) > limit)
            abort();
    }
    // Whatever the blob holds, the event gets a usable zone.
    if (!blob.timeZone(QStringLiteral("20270115T120000Z")).isValid())
        abort();
    return 0;
}

#ifndef EASTIMEZONE_H
#define EASTIMEZONE_H

#include <QByteArray>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace KCalendarCore {
class Event;
}

// A transition date of the protocol's time-zone blob. In a yearly rule the
// year is 0 and day is the week of the month (5 for the last one).
struct MSSystemTime
{
    qint16 year = 0;
    qint16 month = 0;        // 0: the zone has no such transition
    qint16 dayOfWeek = 0;    // 0 Sunday ... 6 Saturday
    qint16 day = 0;
    qint16 hour = 0;         // local wall-clock time of the switch
    qint16 minute = 0;
    qint16 second = 0;
    qint16 milliseconds = 0;
};

// The decoded blob; biases in minutes, UTC = local time + bias.
struct MSTimeZoneInformation
{
    qint32 bias = 0;
    QString stdName;
    MSSystemTime stdDate;
    qint32 stdBias = 0;
    QString dltName;
    MSSystemTime dltTime;
    qint32 dltBias = 0;
};

// Offsets east of UTC, in seconds, of a record's standard and daylight time.
struct MSTimeZoneOffsets
{
    int standard = 0;
    int daylight = 0;
};

// Codec of the 172-byte time-zone blob that calendar events carry as base64.
class EasTimeZone
{
public:
    EasTimeZone();

    // Takes the raw 172 bytes or their base64 text; false leaves the held
    // record as it was. A date that is no transition (month 0) is held as
    // zeros, whatever the blob has in it.
    bool parse(const QByteArray &data);
    const MSTimeZoneInformation &msTimeZoneInformation() const;

    // The offsets the held biases make, the one place they are computed:
    // none when a bias or an offset lies beyond any zone (more than 14 hours
    // from UTC), as such a record names no zone. Without transitions daylight
    // time is never in force, and its offset is the standard one.
    std::optional<MSTimeZoneOffsets> offsets() const;
    // Whether the biases are a zone's: offsets() has them.
    bool hasRealBiases() const;

    // The system zone that fits the held record best for the year from
    // startTime ("yyyyMMddTHHmmssZ"); at worst a fixed-offset zone, and UTC
    // for a record without real biases.
    QTimeZone timeZone(const QString &startTime) const;

    // Base64 text of the blob for the zone of the event's start, or empty
    // when the start is invalid, in UTC or in an unusable zone.
    static QByteArray encode(const KCalendarCore::Event &event);

private:
    MSTimeZoneInformation mInfo;
};

#endif // EASTIMEZONE_H

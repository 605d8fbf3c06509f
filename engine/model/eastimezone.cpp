#include "eastimezone.h"

#include "debugprinters.h"
#include "debugtools.h"
#include "exchangeactivesyncutils.h"

#include <KCalendarCore/Event>
#include <KCalendarCore/RecurrenceRule>

#include <QCache>
#include <QDataStream>
#include <QLocale>
#include <QMutex>

#include <algorithm>

using KCalendarCore::RecurrenceRule;

namespace {

const int kBlobSize = 172;
const int kNameUnits = 32;
// Long enough for every month to have a fifth of each weekday at least once,
// so that "fourth" and "last" rules can be told apart.
const int kRuleCheckYears = 8;
// No zone lies further from UTC, in minutes.
const qint64 kMaxOffsetMinutes = 14 * 60;
// Records and years whose zone search is remembered; a calendar has few.
const int kCachedSearches = 64;

bool withinAnyZone(qint64 minutes)
{
    return minutes >= -kMaxOffsetMinutes && minutes <= kMaxOffsetMinutes;
}

// Whether the record has a transition, without which its daylight bias is
// never in force.
bool hasTransitions(const MSTimeZoneInformation &info)
{
    return info.stdDate.month != 0 || info.dltTime.month != 0;
}

// The bias of a raw blob of any zone holds a zero or 0xff byte, outside the
// base64 alphabet.
bool isBase64Text(const QByteArray &data)
{
    return std::all_of(data.cbegin(), data.cend(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
}

void readSystemTime(QDataStream &stream, MSSystemTime &time)
{
    stream >> time.year >> time.month >> time.dayOfWeek >> time.day
           >> time.hour >> time.minute >> time.second >> time.milliseconds;
}

void writeSystemTime(QDataStream &stream, const MSSystemTime &time)
{
    stream << time.year << time.month << time.dayOfWeek << time.day
           << time.hour << time.minute << time.second << time.milliseconds;
}

QString readZoneName(QDataStream &stream)
{
    QString name;
    for (int i = 0; i < kNameUnits; ++i) {
        quint16 unit = 0;
        stream >> unit;
        if (stream.status() != QDataStream::Ok)
            return QString();
        // Zero units are padding wherever they stand; what follows still counts.
        if (unit != 0)
            name.append(QChar(unit));
    }
    return name;
}

void writeZoneName(QDataStream &stream, const QString &name)
{
    for (int i = 0; i < kNameUnits; ++i)
        stream << quint16(i < name.size() ? name.at(i).unicode() : 0);
}

// Week of the month (1 to 5) and whether it is the month's last such weekday.
int weekIndex(const QDate &date, bool &last)
{
    if (!date.isValid())
        return 0;
    last = date.addDays(7).month() != date.month();
    return (date.day() + 6) / 7;
}

int weekOfMonth(const QDate &date, bool &last)
{
    const int week = weekIndex(date, last);
    qCInfo(eas) << "Checked date:" << date << ", week-of-month:" << week
                << ", last:" << (last ? "true" : "false");
    return week;
}

bool isDaylight(const QTimeZone::OffsetData &transition)
{
    return transition.daylightTimeOffset != 0;
}

// Whether the yearly rule reproduces every transition of one kind.
bool checkTransitionRule(const QTimeZone::OffsetDataList &transitions,
                         const RecurrenceRule &rule, bool daylight, bool loud)
{
    if (transitions.isEmpty()) {
        qCCritical(eas) << "No transitions";
        return false;
    }
    QDateTime next = transitions.first().atUtc.addSecs(-1);
    for (int i = 0; i < transitions.size(); ++i) {
        const QTimeZone::OffsetData &transition = transitions.at(i);
        if (i > 0 && isDaylight(transition) == isDaylight(transitions.at(i - 1)))
            return false;
        if (isDaylight(transition) != daylight)
            continue;
        next = rule.getNextDate(next);
        if (next != transition.atUtc) {
            if (loud) {
                qCWarning(eas) << "Check failed (rule):" << next
                               << "does not match (expected):" << transition.atUtc;
            } else {
                qCInfo(eas) << "Check failed (rule):" << next
                            << "does not match (expected):" << transition.atUtc;
            }
            return false;
        }
    }
    return true;
}

RecurrenceRule yearlyRule(const QDateTime &wallClock, int week)
{
    RecurrenceRule rule;
    rule.setReadOnly(false);
    rule.setRecurrenceType(RecurrenceRule::rYearly);
    rule.setFrequency(1);
    rule.setStartDt(wallClock);
    rule.setBySeconds({wallClock.time().second()});
    rule.setByMinutes({wallClock.time().minute()});
    rule.setByHours({wallClock.time().hour()});
    rule.setByMonths({wallClock.date().month()});
    rule.setByDays({RecurrenceRule::WDayPos(week, short(wallClock.date().dayOfWeek()))});
    return rule;
}

// Finds the yearly rule of one transition and writes it into date. The rule
// is read at the wall-clock offset in force before the switch, since that is
// the local time in which the blob states it; reading it in UTC gives the
// wrong day east of Greenwich.
bool transitionRule(const QTimeZone::OffsetData &transition, int wallClockOffset,
                    const QTimeZone::OffsetDataList &yearTransitions,
                    const QTimeZone::OffsetDataList &laterTransitions,
                    MSSystemTime &date)
{
    const bool daylight = isDaylight(transition);
    const QDateTime wallClock = transition.atUtc.toOffsetFromUtc(wallClockOffset);
    bool last = false;
    const int week = weekOfMonth(wallClock.date(), last);

    QList<int> weeks;
    if (week == 5)
        weeks << -1;
    else if (last)
        weeks << week << -1;
    else
        weeks << week;

    QList<int> passing;
    for (int i = 0; i < weeks.size(); ++i) {
        const bool loud = i == weeks.size() - 1 && passing.isEmpty();
        if (checkTransitionRule(yearTransitions, yearlyRule(wallClock, weeks.at(i)), daylight, loud))
            passing << weeks.at(i);
    }
    if (passing.isEmpty())
        return false;

    // A fourth weekday that is also the last one fits both rules this year;
    // the years after decide, and the far more common "last" wins a tie.
    int chosen = passing.first();
    if (passing.size() > 1) {
        chosen = -1;
        for (int candidate : qAsConst(passing)) {
            if (checkTransitionRule(laterTransitions, yearlyRule(wallClock, candidate), daylight, false)) {
                chosen = candidate;
                break;
            }
        }
    }

    date.year = 0;
    date.month = qint16(wallClock.date().month());
    date.dayOfWeek = qint16(wallClock.date().dayOfWeek() % 7);
    date.day = qint16(chosen == -1 ? 5 : chosen);
    date.hour = qint16(wallClock.time().hour());
    date.minute = qint16(wallClock.time().minute());
    date.second = qint16(wallClock.time().second());
    date.milliseconds = qint16(wallClock.time().msec());
    return true;
}

// Whether a transition falls on the blob's yearly rule, read at the given
// wall-clock offset.
bool followsRule(const QDateTime &atUtc, int wallClockOffset, const MSSystemTime &rule)
{
    const QDateTime wallClock = atUtc.toOffsetFromUtc(wallClockOffset);
    const QDate date = wallClock.date();
    bool last = false;
    const int week = weekIndex(date, last);
    const bool weekMatches = rule.day == 5 ? last : week == rule.day;
    return date.month() == rule.month && date.dayOfWeek() % 7 == rule.dayOfWeek && weekMatches
        && wallClock.time().hour() == rule.hour && wallClock.time().minute() == rule.minute;
}

// The system's zones, each read from its file once per process: a record
// without a zone name is matched against all of them.
const QList<QPair<QByteArray, QTimeZone>> &systemZones()
{
    static const QList<QPair<QByteArray, QTimeZone>> zones = [] {
        QList<QPair<QByteArray, QTimeZone>> read;
        for (const QByteArray &id : QTimeZone::availableTimeZoneIds())
            read.append({id, QTimeZone(id)});
        return read;
    }();
    return zones;
}

// The record as the 172 bytes of its blob.
QByteArray recordBytes(const MSTimeZoneInformation &info)
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << info.bias;
    writeZoneName(stream, info.stdName);
    writeSystemTime(stream, info.stdDate);
    stream << info.stdBias;
    writeZoneName(stream, info.dltName);
    writeSystemTime(stream, info.dltTime);
    stream << info.dltBias;
    return blob;
}

// The first zone that follows the record's rules; else the first that only
// shares its offsets, in case the server's rules differ from ours; else a
// zone of the record's fixed standard offset. The search stops at the first
// rule match.
QTimeZone searchSystemZones(const MSTimeZoneInformation &info, const MSTimeZoneOffsets &offsets,
                            const QDateTime &from)
{
    // The standard offset is compared rather than the offset at some moment,
    // which would be the daylight one for half of the year.
    const int standardOffset = offsets.standard;
    const int daylightOffset = offsets.daylight;
    const bool hasStandard = info.stdDate.month != 0;
    const bool hasDaylight = info.dltTime.month != 0;
    const QDateTime to = from.addYears(1).addDays(-1);

    QList<QByteArray> offsetMatches;
    for (const auto &[candidateId, candidate] : systemZones()) {
        if (candidate.standardTimeOffset(from) != standardOffset)
            continue;
        const QTimeZone::OffsetDataList transitions = candidate.transitions(from, to);
        if (!hasStandard && !hasDaylight) {
            if (transitions.isEmpty() && !candidate.isDaylightTime(from))
                return candidate;
            continue;
        }
        bool standardSeen = false;
        bool daylightSeen = false;
        bool rulesFollowed = true;
        for (const QTimeZone::OffsetData &transition : transitions) {
            // The blob's offsets, not its biases: the same rules can be
            // written with the standard offset in the bias or in the
            // standard bias, and the daylight bias then differs.
            if (!isDaylight(transition)) {
                if (hasStandard && transition.offsetFromUtc == standardOffset) {
                    standardSeen = true;
                    rulesFollowed = rulesFollowed
                        && followsRule(transition.atUtc, daylightOffset, info.stdDate);
                } else {
                    rulesFollowed = false;
                }
            } else {
                if (hasDaylight && transition.offsetFromUtc == daylightOffset) {
                    daylightSeen = true;
                    rulesFollowed = rulesFollowed
                        && followsRule(transition.atUtc, standardOffset, info.dltTime);
                } else {
                    rulesFollowed = false;
                }
            }
        }
        if ((hasStandard && !standardSeen) || (hasDaylight && !daylightSeen))
            continue;
        if (rulesFollowed)
            return candidate;
        offsetMatches << candidateId;
    }

    if (offsetMatches.isEmpty()) {
        qCInfo(eas) << "No match for named time zone" << info.stdName
                    << ", fall back to offset-based time zone";
        return QTimeZone(standardOffset);
    }
    if (offsetMatches.size() > 1) {
        qCInfo(eas) << "Multiple matches for time zone" << info.stdName
                    << ", using first match" << offsetMatches.first();
    }
    return QTimeZone(offsetMatches.first());
}

// The answers of the search across the system's zones: every event of a
// calendar carries the same blob, and one that names no zone would search
// them all again for each event.
struct ZoneSearchCache
{
    QMutex mutex;
    QCache<QByteArray, QTimeZone> answers{kCachedSearches};
};

ZoneSearchCache &zoneSearchCache()
{
    static ZoneSearchCache cache;
    return cache;
}

} // namespace

EasTimeZone::EasTimeZone()
{
}

bool EasTimeZone::parse(const QByteArray &data)
{
    // Base64 text of a short blob can be as long as the raw one.
    const QByteArray blob = isBase64Text(data) ? QByteArray::fromBase64(data) : data;
    if (blob.size() != kBlobSize) {
        qCCritical(eas).nospace() << "Wrong buffer: a time-zone blob of " << blob.size() << " bytes, not "
                                  << kBlobSize << ": " << blob.toHex();
        return false;
    }

    QDataStream stream(blob);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream >> mInfo.bias;
    mInfo.stdName = readZoneName(stream);
    readSystemTime(stream, mInfo.stdDate);
    stream >> mInfo.stdBias;
    mInfo.dltName = readZoneName(stream);
    readSystemTime(stream, mInfo.dltTime);
    stream >> mInfo.dltBias;

    if (stream.status() != QDataStream::Ok) {
        qCCritical(eas) << "Failed reading:" << blob.toHex();
        return false;
    }
    // Some servers leave stray bytes in a date that is no transition.
    for (MSSystemTime *date : {&mInfo.stdDate, &mInfo.dltTime}) {
        if (date->month == 0)
            *date = MSSystemTime();
    }
    return true;
}

const MSTimeZoneInformation &EasTimeZone::msTimeZoneInformation() const
{
    return mInfo;
}

std::optional<MSTimeZoneOffsets> EasTimeZone::offsets() const
{
    // Each bias on its own too, as two beyond any zone can cancel out. The
    // sums are taken wide: any bias the blob holds fits.
    const qint64 standardMinutes = -(qint64(mInfo.bias) + mInfo.stdBias);
    if (!withinAnyZone(mInfo.bias) || !withinAnyZone(mInfo.stdBias) || !withinAnyZone(standardMinutes))
        return std::nullopt;
    // Zones without daylight time still carry a daylight bias, mostly -60,
    // which 14 hours east of UTC would lie beyond it.
    qint64 daylightMinutes = standardMinutes;
    if (hasTransitions(mInfo)) {
        daylightMinutes = -(qint64(mInfo.bias) + mInfo.dltBias);
        if (!withinAnyZone(mInfo.dltBias) || !withinAnyZone(daylightMinutes))
            return std::nullopt;
    }
    return MSTimeZoneOffsets{int(standardMinutes * 60), int(daylightMinutes * 60)};
}

bool EasTimeZone::hasRealBiases() const
{
    return offsets().has_value();
}

QTimeZone EasTimeZone::timeZone(const QString &startTime) const
{
    const std::optional<MSTimeZoneOffsets> blobOffsets = offsets();
    if (!blobOffsets) {
        qCWarning(eas) << "Offset out of range: bias" << mInfo.bias << "standard" << mInfo.stdBias
                       << "daylight" << mInfo.dltBias << "using UTC";
        return QTimeZone::utc();
    }

    const QByteArray id = mInfo.stdName.toUtf8();
    if (QTimeZone::isTimeZoneIdAvailable(id))
        return QTimeZone(id);

    QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(id, QLocale::system().country());
    if (!iana.isEmpty() && QTimeZone::isTimeZoneIdAvailable(iana))
        return QTimeZone(iana);
    iana = QTimeZone::windowsIdToDefaultIanaId(id);
    if (!iana.isEmpty() && QTimeZone::isTimeZoneIdAvailable(iana))
        return QTimeZone(iana);

    if (id.startsWith("(UTC")) {
        // A display name: "(UTC+01:00) Amsterdam, Berlin, ..."
        const int close = id.indexOf(')');
        const QByteArray rest = (close >= 0 ? id.mid(close + 1) : id).trimmed();
        iana = QTimeZone::windowsIdToDefaultIanaId(rest);
        if (!iana.isEmpty() && QTimeZone::isTimeZoneIdAvailable(iana))
            return QTimeZone(iana);
    }

    QDateTime from = ExchangeActiveSync::dateTimeFromString(startTime);
    if (!from.isValid())
        from = QDateTime::currentDateTimeUtc();

    if (!iana.isEmpty()) {
        for (const auto &[candidateId, candidate] : systemZones()) {
            if (candidateId == iana)
                return candidate;
        }
    }

    // Zones change their rules over the years, so the year is part of the key.
    ZoneSearchCache &cache = zoneSearchCache();
    const QByteArray key = recordBytes(mInfo) + QByteArray::number(from.date().year());
    {
        QMutexLocker locker(&cache.mutex);
        if (const QTimeZone *known = cache.answers.object(key))
            return *known;
    }
    const QTimeZone found = searchSystemZones(mInfo, *blobOffsets, from);
    QMutexLocker locker(&cache.mutex);
    cache.answers.insert(key, new QTimeZone(found));
    return found;
}

QByteArray EasTimeZone::encode(const KCalendarCore::Event &event)
{
    const QDateTime start = event.dtStart();
    if (!start.isValid()) {
        qCInfo(eas) << "No start time";
        return QByteArray();
    }
    const QTimeZone zone = start.timeZone();
    if (!zone.isValid()) {
        qCCritical(eas) << "Unsupported timezone for start time";
        return QByteArray();
    }
    if (zone == QTimeZone::utc()) {
        qCInfo(eas) << "Start time is in UTC";
        return QByteArray();
    }

    MSTimeZoneInformation info;
    info.stdName = QString::fromUtf8(QTimeZone::ianaIdToWindowsId(zone.id()));
    info.dltName = info.stdName;

    const QDateTime startUtc = start.toUTC();
    const QTimeZone::OffsetDataList transitions = zone.transitions(startUtc, startUtc.addYears(1));

    bool rulesFound = false;
    if (transitions.isEmpty()) {
        qCInfo(eas) << "No transitions";
    } else if (transitions.size() == 1) {
        qCWarning(eas) << "Too few transitions";
    } else if (isDaylight(transitions.at(0)) == isDaylight(transitions.at(1))) {
        qCWarning(eas) << "Unexpected transition types";
    } else {
        const QTimeZone::OffsetData &daylight = isDaylight(transitions.at(0)) ? transitions.at(0) : transitions.at(1);
        const QTimeZone::OffsetData &standard = isDaylight(transitions.at(0)) ? transitions.at(1) : transitions.at(0);
        const int stdOffset = standard.offsetFromUtc;
        const int dstOffset = daylight.offsetFromUtc;
        const QTimeZone::OffsetDataList later
            = zone.transitions(startUtc, startUtc.addYears(kRuleCheckYears));

        // Daylight time ends at the daylight wall clock and begins at the
        // standard one.
        if (!transitionRule(standard, dstOffset, transitions, later, info.stdDate)) {
            qCWarning(eas) << "STD transitions check failed";
        } else if (!transitionRule(daylight, stdOffset, transitions, later, info.dltTime)) {
            qCWarning(eas) << "DST transitions check failed";
        } else {
            info.bias = stdOffset / -60;
            info.stdBias = 0;
            info.dltBias = dstOffset / -60 - info.bias;
            rulesFound = true;
        }
    }

    if (!rulesFound) {
        info.bias = zone.offsetFromUtc(startUtc) / -60;
        info.stdDate = MSSystemTime();
        info.dltTime = MSSystemTime();
        info.stdBias = 0;
        info.dltBias = 0;
    }

    qCInfo(eas) << "Encoded timezone:" << info;
    return recordBytes(info).toBase64();
}

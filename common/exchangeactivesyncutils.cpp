/*
 * Converts between the protocol's forms and Qt's: compact UTC times, the meeting UID and
 * occurrence date inside a GlobalObjId, MIME types, certificate fingerprints, and texts cleared of
 * control characters. The functions keep no state between calls and work on copies of their input.
 * Both GlobalObjId readers decode the same bytes and share the offsets below, one blanking the
 * date that the other reads.
 */
#include "exchangeactivesyncutils.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QStandardPaths>
#include <QTimeZone>

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyyMMddTHHmmssZ");

// GlobalObjId layout: instance date at 16..19, data from 40; vCal-Uid data
// carries its UID text from 52. Outlook ends that text with a zero byte,
// other servers do not.
const int kInstanceDateOffset = 16;
const int kInstanceDateSize = 4;
// 16 + 4 = 20 bytes, the least an id needs for its date to be there in full.
const int kMinimumHexSize = kInstanceDateOffset + kInstanceDateSize;
const int kDataOffset = 40;
const int kVCalUidOffset = 52;
const QByteArray kVCalUidMarker = QByteArrayLiteral("vCal-Uid");

// C0 but a tab, DEL and C1.
bool isControl(ushort c)
{
    return (c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f);
}

// Accepts ASCII digits only. The range must lie within the text, which the caller ensures by
// checking the length first.
bool isDigits(const QString &text, int position, int size)
{
    for (int i = position; i < position + size; ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Meant for a range isDigits() has passed, since toInt() alone would also take a sign.
int number(const QString &text, int position, int size)
{
    return text.midRef(position, size).toInt();
}

} // namespace

namespace ExchangeActiveSync {

QString dateTimeToString(const QDateTime &time)
{
    // The Z in the format is plain text and converts nothing, so the time must be in UTC before it
    // is written: 14:00 at UTC+2 becomes 120000Z.
    if (time.timeSpec() == Qt::UTC)
        return time.toString(kDateTimeFormat);
    return time.toUTC().toString(kDateTimeFormat);
}

QDateTime dateTimeFromString(const QString &text, const QTimeZone *zone)
{
    // The fields are read as UTC straight away: going through local time
    // would drop wall-clock times that fall into the device's DST gap.
    QDateTime result;
    // The length of 16 is checked first, which keeps each at() below inside the text.
    if (text.size() == kDateTimeFormat.size() && isDigits(text, 0, 8)
        && text.at(8) == QLatin1Char('T') && isDigits(text, 9, 6)
        && text.at(15) == QLatin1Char('Z')) {
        const QDate date(number(text, 0, 4), number(text, 4, 2), number(text, 6, 2));
        const QTime time(number(text, 9, 2), number(text, 11, 2), number(text, 13, 2));
        // Digits in the right places can still name no real day or time: 20240230T120000Z passes
        // the layout check and fails here.
        if (date.isValid() && time.isValid())
            result = QDateTime(date, time, Qt::UTC);
    }
    if (!result.isValid()) {
        qWarning() << "Cannot read date/time string:" << text;
        return QDateTime();
    }
    if (zone && zone->isValid() && zone->id() != QByteArrayLiteral("UTC"))
        return result.toTimeZone(*zone);
    return result;
}

QByteArray getCalendarUidFromGlobalObjId(const QByteArray &globalObjId)
{
    QByteArray data = QByteArray::fromBase64(globalObjId);
    // The id must be longer than 52 bytes, so that at least one byte of UID text follows the
    // marker; otherwise it is treated as a plain id.
    if (data.size() > kVCalUidOffset
        && data.mid(kDataOffset, kVCalUidMarker.size()) == kVCalUidMarker) {
        // The text runs to its zero byte, or to the end without one.
        QByteArray uid = data.mid(kVCalUidOffset);
        const int zero = uid.indexOf('\0');
        if (zero >= 0)
            uid.truncate(zero);
        return uid;
    }
    if (data.size() < kMinimumHexSize)
        data.append(QByteArray(kMinimumHexSize - data.size(), '\0'));
    // Padding has made sure these bytes exist. A date of 07 E8 03 0F becomes 00 00 00 00, so an
    // occurrence and its whole meeting give the same text.
    data.replace(kInstanceDateOffset, kInstanceDateSize, QByteArray(kInstanceDateSize, '\0'));
    return data.toHex();
}

QDate getOccurrenceDateFromGlobalObjId(const QByteArray &globalObjId)
{
    const QByteArray data = QByteArray::fromBase64(globalObjId);
    if (data.size() < kMinimumHexSize)
        return QDate();
    // Year high byte, year low byte, month, day.
    const auto byte = [&data](int at) { return int(uchar(data.at(kInstanceDateOffset + at))); };
    // The bytes 07 E8 03 0F give 0x07E8 = 2024, month 3, day 15. Four zero bytes give month 0,
    // hence an invalid date. Without the uchar cast, E8 could turn negative.
    return QDate((byte(0) << 8) | byte(1), byte(2), byte(3));
}

void getTypeParts(const QString &mimeType, QString *major, QString *minor)
{
    const int slash = mimeType.indexOf(QLatin1Char('/'));
    // Either pointer may be null when that part is not wanted. "text/plain" gives "text" and
    // "plain"; "/plain" gives an empty major and a null minor.
    if (major)
        *major = slash < 0 ? mimeType : mimeType.left(slash);
    if (minor)
        *minor = slash > 0 ? mimeType.mid(slash + 1) : QString();
}

QString certificatesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/eas");
}

QString certificateFingerprint(const QByteArray &derCertificate)
{
    const QByteArray digest = QCryptographicHash::hash(derCertificate, QCryptographicHash::Sha256);
    // The 32 digest bytes become 64 digits and 31 colons, 95 characters in all.
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString singleLine(const QString &text)
{
    QString line = text;
    // CRLF goes first, as the loop below would make two spaces of it.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar &c : line) {
        if (isControl(c.unicode()))
            c = QLatin1Char(' ');
    }
    return line;
}

QString withoutControls(const QString &text)
{
    QString lines = text;
    for (QChar &c : lines) {
        if (isControl(c.unicode()) && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return lines;
}

} // namespace ExchangeActiveSync

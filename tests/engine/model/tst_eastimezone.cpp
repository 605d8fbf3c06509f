/*
 * Checks how EasTimeZone reads a time zone record of 172 bytes, raw or as base64, picks a
 * QTimeZone that fits it, and writes such a record for a calendar event. Sample blobs are looked
 * up by name and altered by small helpers to build further cases. A test parses the data first and
 * then asks for the decoded record, its offsets or the zone for a start time. Records are compared
 * as text, and zones mostly by their offsets at chosen instants. Biases are minutes added to local
 * time to get UTC, so their sign is opposite to that of the offsets, which are seconds.
 */
#include "eastimezone.h"

#include <KCalendarCore/Event>

#include <QtEndian>
#include <QtTest>

#include <limits>

namespace {

// Blobs as servers send them in the Calendar Timezone element: the registry
// values of the Windows zones, names either as ids or as display names cut
// to 32 units.
const struct {
    // Key for blob(), which takes the first entry that matches, so a second entry under the same
    // key would never be reached.
    const char *name;
    const char *base64;
} kBlobs[] = {
    {"w-europe",
     "xP///1cALgAgAEUAdQByAG8AcABlACAAUwB0AGEAbgBkAGEAcgBkACAAVABpAG0AZQAAAAAAAAAAAAAAAAAAAAAAAAAAAAoA"
     "AAAFAAMAAAAAAAAAAAAAAFcALgAgAEUAdQByAG8AcABlACAARABhAHkAbABpAGcAaAB0ACAAVABpAG0AZQAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAMAAAAFAAIAAAAAAAAAxP///w=="},
    {"eastern",
     "LAEAAEUAYQBzAHQAZQByAG4AIABTAHQAYQBuAGQAYQByAGQAIABUAGkAbQBlAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAsA"
     "AAABAAIAAAAAAAAAAAAAAEUAYQBzAHQAZQByAG4AIABEAGEAeQBsAGkAZwBoAHQAIABUAGkAbQBlAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAMAAAACAAIAAAAAAAAAxP///w=="},
    {"aus-eastern",
     "qP3//0EAVQBTACAARQBhAHMAdABlAHIAbgAgAFMAdABhAG4AZABhAHIAZAAgAFQAaQBtAGUAAAAAAAAAAAAAAAAAAAAAAAQA"
     "AAABAAMAAAAAAAAAAAAAAEEAVQBTACAARQBhAHMAdABlAHIAbgAgAEQAYQB5AGwAaQBnAGgAdAAgAFQAaQBtAGUAAAAAAAAA"
     "AAAAAAAAAAAAAAoAAAABAAIAAAAAAAAAxP///w=="},
    {"w-europe-display",
     "xP///ygAVQBUAEMAKwAwADEAOgAwADAAKQAgAEEAbQBzAHQAZQByAGQAYQBtACwAIABCAGUAcgBsAGkAbgAsACAAQgAAAAoA"
     "AAAFAAMAAAAAAAAAAAAAACgAVQBUAEMAKwAwADEAOgAwADAAKQAgAEEAbQBzAHQAZQByAGQAYQBtACwAIABCAGUAcgBsAGkA"
     "bgAsACAAQgAAAAMAAAAFAAIAAAAAAAAAxP///w=="},
    {"eastern-display",
     "LAEAACgAVQBUAEMALQAwADUAOgAwADAAKQAgAEUAYQBzAHQAZQByAG4AIABUAGkAbQBlACAAKABVAFMAIAAmACAAQwAAAAsA"
     "AAABAAIAAAAAAAAAAAAAACgAVQBUAEMALQAwADUAOgAwADAAKQAgAEUAYQBzAHQAZQByAG4AIABUAGkAbQBlACAAKABVAFMA"
     "IAAmACAAQwAAAAMAAAACAAIAAAAAAAAAxP///w=="},
    {"aus-eastern-display",
     "qP3//ygAVQBUAEMAKwAxADAAOgAwADAAKQAgAEMAYQBuAGIAZQByAHIAYQAsACAATQBlAGwAYgBvAHUAcgBuAGUALAAAAAQA"
     "AAABAAMAAAAAAAAAAAAAACgAVQBUAEMAKwAxADAAOgAwADAAKQAgAEMAYQBuAGIAZQByAHIAYQAsACAATQBlAGwAYgBvAHUA"
     "cgBuAGUALAAAAAoAAAABAAIAAAAAAAAAxP///w=="},
    {"w-europe-german",
     "xP///00AaQB0AHQAZQBsAGUAdQByAG8AcADkAGkAcwBjAGgAZQAgAFoAZQBpAHQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAoA"
     "AAAFAAMAAAAAAAAAAAAAAE0AaQB0AHQAZQBsAGUAdQByAG8AcADkAGkAcwBjAGgAZQAgAFMAbwBtAG0AZQByAHoAZQBpAHQA"
     "AAAAAAAAAAAAAAMAAAAFAAIAAAAAAAAAxP///w=="},
    {"berlin-iana",
     "xP///0UAdQByAG8AcABlAC8AQgBlAHIAbABpAG4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAoA"
     "AAAFAAMAAAAAAAAAAAAAAEUAdQByAG8AcABlAC8AQgBlAHIAbABpAG4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAMAAAAFAAIAAAAAAAAAxP///w=="},
    // A zone without daylight time: no transitions, and the usual daylight
    // bias of -60 that is never in force.
    {"tokyo",
     "5P3//1QAbwBrAHkAbwAgAFMAdABhAG4AZABhAHIAZAAgAFQAaQBtAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAFQAbwBrAHkAbwAgAEQAYQB5AGwAaQBnAGgAdAAgAFQAaQBtAGUAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAxP///w=="},
    // No transitions: +01:00 and an offset no zone has, under a made-up name.
    {"fixed-plus-one",
     "xP///04AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAE4AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
    {"fixed-odd",
     "s/7//04AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAE4AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
    // A bias of 100000 minutes, far beyond any zone.
    {"huge-bias",
     "oIYBAE4AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAE4AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
    // Transition dates no calendar has (month 13, hour 25, month -3).
    {"nonsense-rules",
     "xP///04AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA0A"
     "CQAAABkAPQAAAAAAAAAAAE4AbwB3AGgAZQByAGUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAP3///8HAP7/AAAAAAAAxP///w=="},
    // As a server without the zone's rules sends it: bias 0, no transition,
    // stray bytes in the unused standard date.
    {"no-rules",
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABwKgAA"
     "Cn8AAIBk5yDxVQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
    // "AB", a zero unit, "CD".
    {"zero-in-name",
     "AAAAAEEAQgAAAEMARAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
};

// Returns the base64 text as stored, not the decoded bytes. Callers that cut or patch a record
// have to decode it first.
QByteArray blob(const char *name)
{
    for (const auto &entry : kBlobs) {
        if (qstrcmp(entry.name, name) == 0)
            return QByteArray(entry.base64);
    }
    // A mistyped key ends the run at once. An empty blob returned instead would let a test that
    // expects a refusal pass for the wrong reason.
    qFatal("no blob %s", name);
    return QByteArray();
}

// Overwrites four bytes in place. The record is little-endian whatever the machine is, so -60 is
// written as C4 FF FF FF. Old and new parts have the same length, which keeps the record at 172
// bytes and the later offsets valid.
void putBias(QByteArray &raw, int offset, qint32 bias)
{
    const qint32 little = qToLittleEndian(bias);
    raw.replace(offset, int(sizeof little), reinterpret_cast<const char *>(&little), int(sizeof little));
}

// The raw blob with its three biases replaced.
QByteArray withBiases(const char *name, qint32 bias, qint32 stdBias, qint32 dltBias)
{
    // The result is raw bytes, not base64; parse() takes either. The offsets follow from the
    // layout: a bias of 4 bytes, a name of 64 and a date of 16 put the standard bias at 84, and
    // another 4 + 64 + 16 put the daylight bias at 168, with 4 bytes left to make 172.
    QByteArray raw = QByteArray::fromBase64(blob(name));
    putBias(raw, 0, bias);
    putBias(raw, 84, stdBias);
    putBias(raw, 168, dltBias);
    return raw;
}

// The same with both names left empty, as servers without the zone's names
// send it.
QByteArray withoutNames(const char *name, qint32 bias, qint32 stdBias, qint32 dltBias)
{
    QByteArray raw = withBiases(name, bias, stdBias, dltBias);
    // Each name takes 32 UTF-16 units, that is 64 bytes, right after a bias: 0 + 4 for the
    // standard name and 84 + 4 for the daylight name. With both zeroed no name can be looked up,
    // so the zone has to be found from the biases and dates.
    raw.replace(4, 64, QByteArray(64, '\0'));
    raw.replace(88, 64, QByteArray(64, '\0'));
    return raw;
}

QString text(const MSSystemTime &t)
{
    // Comparing text rather than structs makes a failing QCOMPARE print both records in full.
    return QStringLiteral("%1-%2-%3 dow %4 %5:%6:%7.%8")
        .arg(t.year).arg(t.month).arg(t.day).arg(t.dayOfWeek)
        .arg(t.hour).arg(t.minute).arg(t.second).arg(t.milliseconds);
}

// The numbers of a record and its standard name; the daylight name plays no
// part in the matching.
QString text(const MSTimeZoneInformation &info)
{
    // The brackets make an empty name visible in a failure. The call of arg with two strings fills
    // %2 and %3 in one pass, so the numbering goes on with %4 after it.
    return QStringLiteral("bias %1 std [%2] %3 stdBias %4 dlt %5 dltBias %6")
        .arg(info.bias).arg(info.stdName, text(info.stdDate)).arg(info.stdBias)
        .arg(text(info.dltTime)).arg(info.dltBias);
}

MSTimeZoneInformation record(int bias, const QString &name, const MSSystemTime &stdDate,
                             const MSSystemTime &dltTime, int dltBias)
{
    // The standard bias and the daylight name are not set here and keep their defaults. The
    // standard bias is part of text(), so an expected record made here stands for a blob whose
    // standard bias equals that default.
    MSTimeZoneInformation info;
    info.bias = bias;
    info.stdName = name;
    info.stdDate = stdDate;
    info.dltTime = dltTime;
    info.dltBias = dltBias;
    return info;
}

QDateTime utc(const char *iso)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    // The text has no zone mark, so fromString() reads it as local time. setTimeSpec() keeps the
    // clock reading and only relabels it as UTC, whereas toUTC() would shift it by the offset of
    // the machine running the tests.
    time.setTimeSpec(Qt::UTC);
    return time;
}

// The bias of -60 gives +3600 seconds in winter, and with the daylight bias -60 - 60 = -120 gives
// +7200 in summer. In the dates, year 0 marks a yearly rule and day 5 means the last such weekday,
// so {0, 10, 0, 5, 3} is the last Sunday of October at 03:00, read on the clock in force before
// the switch.
const MSTimeZoneInformation kWEurope = record(-60, QStringLiteral("W. Europe Standard Time"),
                                              MSSystemTime{0, 10, 0, 5, 3}, MSSystemTime{0, 3, 0, 5, 2}, -60);
// West of Greenwich the bias is positive: 300 gives -18000 seconds, and 300 - 60 = 240 gives
// -14400. Standard time returns on the first Sunday of November, daylight time starts on the
// second Sunday of March.
const MSTimeZoneInformation kEastern = record(300, QStringLiteral("Eastern Standard Time"),
                                              MSSystemTime{0, 11, 0, 1, 2}, MSSystemTime{0, 3, 0, 2, 2}, -60);
// In the south the standard date, in April, comes before the daylight date, in October, so
// daylight time runs across the new year. Code that took the daylight date for the earlier one
// would fail on this record.
const MSTimeZoneInformation kAusEastern = record(-600, QStringLiteral("AUS Eastern Standard Time"),
                                                 MSSystemTime{0, 4, 0, 1, 3}, MSSystemTime{0, 10, 0, 1, 2}, -60);

} // namespace

// The slots share no members; each test builds its own EasTimeZone from the data it is given.
class tst_EasTimeZone : public QObject
{
    Q_OBJECT

private slots:
    void decodesServerBlobs_data();
    void decodesServerBlobs();
    void rawAndBase64DecodeAlike();
    void rejectsBlobsOfWrongSize_data();
    void rejectsBlobsOfWrongSize();
    void zeroUnitsInNamesAreSkipped();
    void choosesZoneFollowingBlob_data();
    void choosesZoneFollowingBlob();
    void blobWithoutTransitionsGetsZoneWithoutDaylightTime();
    void nonsenseRulesKeepBlobOffsets();
    // Relies on starts in 2029 being used by no other slot, since an answer already remembered
    // would hide the search. Keep that year free when adding tests.
    void searchedZoneIsRememberedPerBlob_data();
    void searchedZoneIsRememberedPerBlob();
    void searchedZoneFollowsRulesOfItsYear();
    void unknownOffsetGivesFixedZone_data();
    void unknownOffsetGivesFixedZone();
    void biasesBeyondAnyZoneGiveUtc_data();
    void biasesBeyondAnyZoneGiveUtc();
    void offsetsOfRealBiases_data();
    void offsetsOfRealBiases();
    void encodesZoneRules_data();
    void encodesZoneRules();
    void encodedBlobChoosesSameRules();
    void encodesZoneWithoutDaylightTime();
    void encodesNothingWithoutUsableStart_data();
    void encodesNothingWithoutUsableStart();
};

void tst_EasTimeZone::decodesServerBlobs_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("daylightName");

    QTest::newRow("w-europe") << blob("w-europe") << text(kWEurope)
                              << QStringLiteral("W. Europe Daylight Time");
    QTest::newRow("eastern") << blob("eastern") << text(kEastern)
                             << QStringLiteral("Eastern Daylight Time");
    QTest::newRow("aus-eastern") << blob("aus-eastern") << text(kAusEastern)
                                 << QStringLiteral("AUS Eastern Daylight Time");
    // A display name fills all 32 units, without a terminating zero.
    MSTimeZoneInformation display = kWEurope;
    // The text is exactly 32 characters long, with "Berlin, B" showing where the cut falls. A
    // reader that counted on a terminating zero would run on into the date behind the name.
    display.stdName = QStringLiteral("(UTC+01:00) Amsterdam, Berlin, B");
    QTest::newRow("display-name") << blob("w-europe-display") << text(display) << display.stdName;
    MSTimeZoneInformation german = kWEurope;
    german.stdName = QString::fromUtf8("Mitteleuropäische Zeit");
    QTest::newRow("non-ascii-name") << blob("w-europe-german") << text(german)
                                    << QString::fromUtf8("Mitteleuropäische Sommerzeit");
    // The stray bytes of a date that is no transition are not read as one.
    QTest::newRow("no-rules") << blob("no-rules") << text(record(0, QString(), MSSystemTime(), MSSystemTime(), 0))
                              << QString();
}

void tst_EasTimeZone::decodesServerBlobs()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QFETCH(QString, daylightName);

    EasTimeZone zone;
    // parse() is given the base64 text here and has to tell it from a raw record by itself.
    QVERIFY(zone.parse(data));
    QCOMPARE(text(zone.msTimeZoneInformation()), expected);
    // The daylight name gets a comparison of its own because text() leaves it out.
    QCOMPARE(zone.msTimeZoneInformation().dltName, daylightName);
}

void tst_EasTimeZone::rawAndBase64DecodeAlike()
{
    const QByteArray raw = QByteArray::fromBase64(blob("eastern"));
    QCOMPARE(raw.size(), 172);

    EasTimeZone fromRaw;
    QVERIFY(fromRaw.parse(raw));
    EasTimeZone fromText;
    QVERIFY(fromText.parse(blob("eastern")));
    QCOMPARE(text(fromRaw.msTimeZoneInformation()), text(fromText.msTimeZoneInformation()));
    QCOMPARE(fromRaw.msTimeZoneInformation().dltName, fromText.msTimeZoneInformation().dltName);
}

void tst_EasTimeZone::rejectsBlobsOfWrongSize_data()
{
    QTest::addColumn<QByteArray>("data");

    // The raw rows miss the right size by one byte on either side, and the same bytes in base64
    // check that the size is judged after decoding too.
    const QByteArray raw = QByteArray::fromBase64(blob("w-europe"));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("raw-171") << raw.left(171);
    QTest::newRow("raw-173") << QByteArray(raw + '\x01');
    QTest::newRow("base64-of-171") << raw.left(171).toBase64();
    // 173 bytes make 58 groups of four characters, 232 in all, the same length as the text of a
    // correct record. Only the decoded size tells the two apart. For 171 bytes the text is
    // shorter, 57 * 4 = 228.
    QTest::newRow("base64-of-173") << QByteArray(raw + '\x01').toBase64();
    // As long as a raw blob.
    QTest::newRow("base64-of-129") << raw.left(129).toBase64();
    // By default QByteArray::fromBase64 skips characters outside its alphabet, so markup like this
    // can decode to some bytes without an error. It has to be refused all the same.
    QTest::newRow("not-base64") << QByteArray("<Timezone>W. Europe Standard Time</Timezone>");
}

void tst_EasTimeZone::rejectsBlobsOfWrongSize()
{
    QFETCH(QByteArray, data);

    EasTimeZone zone;
    // A good record goes in first, so that the test can see whether a refused one leaves it
    // untouched or overwrites part of it.
    QVERIFY(zone.parse(blob("aus-eastern")));
    const QString before = text(zone.msTimeZoneInformation());

    // Has to be set up before the call that logs. Qt Test also fails the test if the announced
    // message does not come, so this checks the log as well as silencing it.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Wrong buffer:")));
    QVERIFY(!zone.parse(data));
    QCOMPARE(text(zone.msTimeZoneInformation()), before);
    // The record still gives a usable zone.
    QVERIFY(zone.timeZone(QStringLiteral("20270115T120000Z")).isValid());
}

void tst_EasTimeZone::zeroUnitsInNamesAreSkipped()
{
    EasTimeZone zone;
    QVERIFY(zone.parse(blob("zero-in-name")));
    // A zero unit does not end the name: the characters behind it are kept and close up to "ABCD".
    QCOMPARE(zone.msTimeZoneInformation().stdName, QStringLiteral("ABCD"));
    QCOMPARE(zone.msTimeZoneInformation().dltName, QString());
}

void tst_EasTimeZone::choosesZoneFollowingBlob_data()
{
    // The start column is a QString, yet the rows pass plain literals: the test data operator
    // turns a char pointer into a QString.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("standardOffset");
    QTest::addColumn<int>("daylightOffset");
    QTest::addColumn<QDateTime>("daylightBegins");
    QTest::addColumn<QDateTime>("daylightEnds");

    // Daylight time of 2027 as the blobs' rules give it.
    const QDateTime euBegins = utc("2027-03-28T01:00:00");
    const QDateTime euEnds = utc("2027-10-31T01:00:00");
    const QDateTime usBegins = utc("2027-03-14T07:00:00");
    const QDateTime usEnds = utc("2027-11-07T06:00:00");
    // Sydney switches on Sunday local time, which is Saturday in UTC.
    const QDateTime auEnds = utc("2027-04-03T16:00:00");
    const QDateTime auBegins = utc("2027-10-02T16:00:00");

    // The same blob is asked for with a winter and a summer start. The zone must be the same in
    // kind for both, since the start names an occasion and not the offset to match.
    QTest::newRow("w-europe-by-name-winter") << blob("w-europe") << "20270115T090000Z"
                                             << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("w-europe-by-name-summer") << blob("w-europe") << "20270715T090000Z"
                                             << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("iana-name") << blob("berlin-iana") << "20270601T090000Z"
                               << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("eastern-by-name") << blob("eastern") << "20270715T150000Z"
                                     << -18000 << -14400 << usBegins << usEnds;
    QTest::newRow("aus-eastern-by-name") << blob("aus-eastern") << "20270101T000000Z"
                                         << 36000 << 39600 << auBegins << auEnds;
    // Names no look-up resolves: chosen by standard offset and rules, also
    // while daylight time is in force.
    QTest::newRow("w-europe-display-summer") << blob("w-europe-display") << "20270715T090000Z"
                                             << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("w-europe-german-summer") << blob("w-europe-german") << "20270715T090000Z"
                                            << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("eastern-display-summer") << blob("eastern-display") << "20270715T150000Z"
                                            << -18000 << -14400 << usBegins << usEnds;
    QTest::newRow("aus-eastern-display-summer") << blob("aus-eastern-display") << "20270101T000000Z"
                                                << 36000 << 39600 << auBegins << auEnds;
    // The same rules with the standard offset in the standard bias rather
    // than in the bias: the same zone.
    QTest::newRow("w-europe-display-standard-bias-winter") << withBiases("w-europe-display", 0, -60, -120)
                                                           << "20270115T090000Z" << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("w-europe-display-standard-bias-summer") << withBiases("w-europe-display", 0, -60, -120)
                                                           << "20270715T090000Z" << 3600 << 7200 << euBegins << euEnds;
    // The offsets are -(bias + standard bias) * 60 and -(bias + daylight bias) * 60. With 0, -60
    // and -120 in the next row that gives 3600 and 7200, the same as -60, 0 and -60 here.
    QTest::newRow("w-europe-unnamed") << withoutNames("w-europe", -60, 0, -60) << "20270715T090000Z"
                                      << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("w-europe-unnamed-standard-bias") << withoutNames("w-europe", 0, -60, -120) << "20270715T090000Z"
                                                    << 3600 << 7200 << euBegins << euEnds;
    QTest::newRow("eastern-unnamed") << withoutNames("eastern", 300, 0, -60) << "20270715T150000Z"
                                     << -18000 << -14400 << usBegins << usEnds;
    // Here 240 + 60 = 300 gives -18000 and 240 + 0 = 240 gives -14400. A search that looked at the
    // bias alone would take -14400 for the standard offset and choose a zone one hour off.
    QTest::newRow("eastern-unnamed-standard-bias") << withoutNames("eastern", 240, 60, 0) << "20270715T150000Z"
                                                   << -18000 << -14400 << usBegins << usEnds;
    QTest::newRow("aus-eastern-unnamed-standard-bias") << withoutNames("aus-eastern", 0, -600, -660)
                                                       << "20270101T000000Z" << 36000 << 39600 << auBegins << auEnds;
}

void tst_EasTimeZone::choosesZoneFollowingBlob()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, start);
    QFETCH(int, standardOffset);
    QFETCH(int, daylightOffset);
    QFETCH(QDateTime, daylightBegins);
    QFETCH(QDateTime, daylightEnds);

    EasTimeZone blobZone;
    QVERIFY(blobZone.parse(data));
    const QTimeZone zone = blobZone.timeZone(start);
    QVERIFY(zone.isValid());

    // The earlier of the two switches in the year: the start of daylight time for Berlin, its end
    // for Sydney. At the Berlin instant daylight time is already in force, so the last check shows
    // that the standard offset is told apart from the total one.
    const QDateTime before = daylightBegins < daylightEnds ? daylightBegins : daylightEnds;
    // Each switch is probed one second before and at the very instant, so a zone with the right
    // offsets but other dates or hours fails. For Berlin 00:59:59 UTC on 28 March must give 3600
    // and 01:00:00 must give 7200. The zone's id is not compared, as several zones can keep the
    // same rules.
    QCOMPARE(zone.offsetFromUtc(daylightBegins.addSecs(-1)), standardOffset);
    QCOMPARE(zone.offsetFromUtc(daylightBegins), daylightOffset);
    QCOMPARE(zone.offsetFromUtc(daylightEnds.addSecs(-1)), daylightOffset);
    QCOMPARE(zone.offsetFromUtc(daylightEnds), standardOffset);
    QCOMPARE(zone.standardTimeOffset(before), standardOffset);
}

void tst_EasTimeZone::blobWithoutTransitionsGetsZoneWithoutDaylightTime()
{
    EasTimeZone blobZone;
    QVERIFY(blobZone.parse(blob("fixed-plus-one")));
    const QTimeZone zone = blobZone.timeZone(QStringLiteral("20270601T090000Z"));
    QVERIFY(zone.isValid());
    // January and July must agree. A zone such as Berlin's has the same standard offset but would
    // give 7200 in July.
    QCOMPARE(zone.offsetFromUtc(utc("2027-01-15T12:00:00")), 3600);
    QCOMPARE(zone.offsetFromUtc(utc("2027-07-15T12:00:00")), 3600);
}

void tst_EasTimeZone::nonsenseRulesKeepBlobOffsets()
{
    EasTimeZone blobZone;
    QVERIFY(blobZone.parse(blob("nonsense-rules")));
    const QTimeZone zone = blobZone.timeZone(QStringLiteral("20270601T090000Z"));
    QVERIFY(zone.isValid());
    // No zone can follow these dates, so the test asks only for the two offsets of the blob, 3600
    // as standard time and 7200 in July, and leaves open when the zone switches.
    QCOMPARE(zone.standardTimeOffset(utc("2027-01-15T12:00:00")), 3600);
    QCOMPARE(zone.offsetFromUtc(utc("2027-07-15T12:00:00")), 7200);
}

void tst_EasTimeZone::searchedZoneIsRememberedPerBlob_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<int>("summerOffset");

    // A year no other test asks about, so that the first answer is searched.
    QTest::newRow("rules-match") << withoutNames("w-europe", -60, 0, -60) << withoutNames("eastern", 300, 0, -60)
                                 << 7200;
    QTest::newRow("offsets-only") << blob("nonsense-rules") << withoutNames("eastern", 300, 0, -60) << 7200;
    // 333 minutes is +05:33, an offset no zone has, so this row covers a zone made from the offset
    // alone. None of the blobs in the data column appears as the other blob of a row, which would
    // have it searched too early.
    QTest::newRow("fixed-offset") << blob("fixed-odd") << blob("fixed-plus-one") << 333 * 60;
}

void tst_EasTimeZone::searchedZoneIsRememberedPerBlob()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, other);
    QFETCH(int, summerOffset);

    EasTimeZone blobZone;
    QVERIFY(blobZone.parse(data));
    EasTimeZone otherZone;
    QVERIFY(otherZone.parse(other));

    // The first call has to search and the second, for another month of the same year, has to come
    // to the same zone. Comparing ids is right here, since a second zone with equal offsets would
    // count as a different answer.
    const QTimeZone searched = blobZone.timeZone(QStringLiteral("20290301T090000Z"));
    QCOMPARE(searched.offsetFromUtc(utc("2029-07-15T12:00:00")), summerOffset);
    const QTimeZone remembered = blobZone.timeZone(QStringLiteral("20290715T090000Z"));
    QCOMPARE(remembered.id(), searched.id());

    // The other blob is asked about the very same start. An answer remembered by year alone would
    // hand it the first blob's zone.
    const QTimeZone otherAnswer = otherZone.timeZone(QStringLiteral("20290301T090000Z"));
    QVERIFY(otherAnswer.id() != searched.id());
    QVERIFY(otherAnswer.offsetFromUtc(utc("2029-07-15T12:00:00")) != summerOffset);
    // The first blob is asked again after the other one, to show that the other answer has not
    // replaced its own.
    QCOMPARE(blobZone.timeZone(QStringLiteral("20290301T090000Z")).id(), searched.id());
}

void tst_EasTimeZone::searchedZoneFollowsRulesOfItsYear()
{
    // +03:00 with European daylight rules: Moscow's until 2011, no zone's now.
    EasTimeZone blobZone;
    QVERIFY(blobZone.parse(withoutNames("w-europe", -180, 0, -60)));

    // One object is asked about two years and must give two answers, so a remembered zone has to
    // be tied to the year of the start as well. For 2027 the zone stays at +03:00 in July,
    // although the blob's daylight bias would make it -180 - 60 = -240 minutes, or +04:00.
    const QTimeZone now = blobZone.timeZone(QStringLiteral("20270115T090000Z"));
    QCOMPARE(now.offsetFromUtc(utc("2027-07-15T12:00:00")), 3 * 3600);
    const QTimeZone then = blobZone.timeZone(QStringLiteral("20100115T090000Z"));
    QCOMPARE(then.offsetFromUtc(utc("2010-01-15T12:00:00")), 3 * 3600);
    QCOMPARE(then.offsetFromUtc(utc("2010-07-15T12:00:00")), 4 * 3600);
}

void tst_EasTimeZone::unknownOffsetGivesFixedZone_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("offset");

    QTest::newRow("no-zone-has-offset") << blob("fixed-odd") << "20270601T090000Z" << 333 * 60;
    // The dashes, colons and milliseconds make this start unreadable. The offset comes from the
    // blob alone, so the answer must be the same as in the row above.
    QTest::newRow("unreadable-start") << blob("fixed-odd") << "2027-06-01T09:00:00.000Z" << 333 * 60;
    QTest::newRow("offset-out-of-range") << blob("huge-bias") << "20270601T090000Z" << 0;
}

void tst_EasTimeZone::unknownOffsetGivesFixedZone()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, start);
    QFETCH(int, offset);

    EasTimeZone blobZone;
    QVERIFY(blobZone.parse(data));
    // Only the unreadable start, "2027-06...", lacks this prefix. The expected message must not be
    // announced for the other rows, because a message that never comes fails the test.
    if (!start.startsWith(QLatin1String("2027060")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot read date/time string:")));
    const QTimeZone zone = blobZone.timeZone(start);
    QVERIFY(zone.isValid());
    QCOMPARE(zone.offsetFromUtc(utc("2027-01-15T12:00:00")), offset);
    QCOMPARE(zone.offsetFromUtc(utc("2027-07-15T12:00:00")), offset);
}

void tst_EasTimeZone::biasesBeyondAnyZoneGiveUtc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("real");
    QTest::addColumn<int>("winterOffset");
    QTest::addColumn<int>("summerOffset");

    // The extreme values would overflow 32 bits once another bias is added or the sum is turned
    // into seconds, so they show whether the range is checked with enough room.
    const qint32 min = std::numeric_limits<qint32>::min();
    const qint32 max = std::numeric_limits<qint32>::max();

    QTest::newRow("w-europe") << blob("w-europe") << true << 3600 << 7200;
    QTest::newRow("eastern") << blob("eastern") << true << -18000 << -14400;
    QTest::newRow("no-rules") << blob("no-rules") << true << 0 << 0;
    // Zones without daylight time keep the usual -60 as their daylight bias.
    QTest::newRow("plus-9-no-daylight-time") << withBiases("fixed-plus-one", -540, 0, -60) << true << 32400 << 32400;
    // The limit is 14 hours either way, with the limit itself included: 840 minutes are accepted
    // and the 841 of later rows are refused.
    QTest::newRow("plus-14") << withBiases("fixed-plus-one", -840, 0, -60) << true << 50400 << 50400;
    QTest::newRow("minus-14") << withBiases("fixed-plus-one", 840, 0, 0) << true << -50400 << -50400;
    // -780 - 60 = -840 puts daylight time exactly on the limit, so the biases count as real. The
    // zone for this January start still keeps the standard +13:00, 46800 seconds, in July.
    QTest::newRow("daylight-at-plus-14") << withBiases("nonsense-rules", -780, 0, -60) << true << 46800 << 46800;
    // This blob has no transitions, so its daylight bias plays no part and must not make the
    // record unreal, however large it is.
    QTest::newRow("unused-daylight-bias-min") << withBiases("fixed-plus-one", -60, 0, min) << true << 3600 << 3600;
    QTest::newRow("unused-daylight-bias-max") << withBiases("fixed-plus-one", -60, 0, max) << true << 3600 << 3600;
    QTest::newRow("named-zone-unused-daylight-bias-0x33000000") << withBiases("tokyo", -540, 0, 0x33000000) << true
                                                                << 32400 << 32400;

    // 0x33000000 minutes times 60 does not fit into 32 bits. A check made on a 32-bit count of
    // seconds would see a wrapped number instead of the real one.
    QTest::newRow("standard-bias-0x33000000") << withBiases("no-rules", 0, 0x33000000, 0) << false << 0 << 0;
    QTest::newRow("beyond-plus-14") << withBiases("fixed-plus-one", -841, 0, 0) << false << 0 << 0;
    QTest::newRow("beyond-minus-14") << withBiases("fixed-plus-one", 841, 0, 0) << false << 0 << 0;
    // The bias of -780 is within range by itself; the standard bias takes the sum to -841, one
    // minute too far. The sum has to be checked, not the parts alone.
    QTest::newRow("standard-beyond-plus-14") << withBiases("fixed-plus-one", -780, -61, 0) << false << 0 << 0;
    // Unlike the rows with an unused daylight bias, this blob has transition dates, so -780 - 61 =
    // -841 counts and the record is refused.
    QTest::newRow("daylight-beyond-plus-14") << withBiases("nonsense-rules", -780, 0, -61) << false << 0 << 0;
    QTest::newRow("daylight-beyond-minus-14") << withBiases("nonsense-rules", 780, 0, 61) << false << 0 << 0;
    // A name that resolves does not save biases beyond any zone.
    QTest::newRow("named-zone-bias-max") << withBiases("w-europe", max, 0, -60) << false << 0 << 0;
    QTest::newRow("bias-min") << withBiases("nonsense-rules", min, 0, -60) << false << 0 << 0;
    QTest::newRow("bias-max") << withBiases("nonsense-rules", max, 0, -60) << false << 0 << 0;
    QTest::newRow("standard-bias-min") << withBiases("nonsense-rules", -60, min, -60) << false << 0 << 0;
    QTest::newRow("standard-bias-max") << withBiases("nonsense-rules", -60, max, -60) << false << 0 << 0;
    QTest::newRow("daylight-bias-min") << withBiases("nonsense-rules", -60, 0, min) << false << 0 << 0;
    QTest::newRow("daylight-bias-max") << withBiases("nonsense-rules", -60, 0, max) << false << 0 << 0;
    // Their sum is a minute, each of them beyond any zone.
    QTest::newRow("extremes-cancelling") << withBiases("fixed-plus-one", min, max, 0) << false << 0 << 0;
}

void tst_EasTimeZone::biasesBeyondAnyZoneGiveUtc()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, real);
    QFETCH(int, winterOffset);
    QFETCH(int, summerOffset);

    EasTimeZone blobZone;
    // parse() accepts all of these records, because their size is right. Whether the biases make
    // sense is a separate question, answered by hasRealBiases().
    QVERIFY(blobZone.parse(data));
    QCOMPARE(blobZone.hasRealBiases(), real);
    // Announced only where the fallback is expected, and before timeZone() is called, which is
    // what logs it.
    if (!real)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Offset out of range: .* using UTC$")));
    const QTimeZone zone = blobZone.timeZone(QStringLiteral("20270115T120000Z"));
    QVERIFY(zone.isValid());
    // The comparison with utc() is stricter than the offsets below: another zone that also stays
    // at 0 would not do.
    if (!real)
        QCOMPARE(zone, QTimeZone::utc());
    QCOMPARE(zone.offsetFromUtc(utc("2027-01-15T12:00:00")), winterOffset);
    QCOMPARE(zone.offsetFromUtc(utc("2027-07-15T12:00:00")), summerOffset);
}

// The offsets both the calendar store and the invitations' VTIMEZONE take
// from the blob.
void tst_EasTimeZone::offsetsOfRealBiases_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("standard");
    QTest::addColumn<int>("daylight");

    QTest::newRow("w-europe") << blob("w-europe") << 3600 << 7200;
    QTest::newRow("eastern") << blob("eastern") << -18000 << -14400;
    // The daylight offset is -(-780 - 60) * 60 = 50400. It is reported as the blob states it, even
    // though the dates of this blob can be followed by no zone.
    QTest::newRow("daylight-at-plus-14") << withBiases("nonsense-rules", -780, 0, -60) << 46800 << 50400;
    QTest::newRow("minus-14") << withBiases("fixed-plus-one", 840, 0, 0) << -50400 << -50400;
    // Without transitions the daylight bias is never in force, whatever it holds.
    QTest::newRow("named-zone-without-daylight-time") << blob("tokyo") << 32400 << 32400;
    QTest::newRow("named-zone-unused-daylight-bias-0x33000000") << withBiases("tokyo", -540, 0, 0x33000000)
                                                                << 32400 << 32400;
    QTest::newRow("named-zone-unused-daylight-bias-min")
        << withBiases("tokyo", -540, 0, std::numeric_limits<qint32>::min()) << 32400 << 32400;
}

void tst_EasTimeZone::offsetsOfRealBiases()
{
    QFETCH(QByteArray, data);
    QFETCH(int, standard);
    QFETCH(int, daylight);

    EasTimeZone blobZone;
    QVERIFY(blobZone.parse(data));
    const std::optional<MSTimeZoneOffsets> offsets = blobZone.offsets();
    // Must come before the values are read: the result is optional, and a failing QVERIFY returns
    // before an empty one is dereferenced.
    QVERIFY(offsets);
    QCOMPARE(offsets->standard, standard);
    QCOMPARE(offsets->daylight, daylight);
}

// The encoded rule must not depend on the season of the start, so winter and summer rows of a zone
// expect the same record. For Berlin in June 2027 the next switch to daylight time is 26 March
// 2028, the fourth Sunday; an encoder that counted weeks in that month would write 4 where the
// record has 5.
void tst_EasTimeZone::encodesZoneRules_data()
{
    QTest::addColumn<QByteArray>("zoneId");
    QTest::addColumn<QDateTime>("localStart");
    QTest::addColumn<QString>("expected");

    QTest::newRow("berlin-winter") << QByteArray("Europe/Berlin")
                                   << QDateTime(QDate(2027, 1, 15), QTime(9, 0)) << text(kWEurope);
    // March 2028 has four Sundays; the rule must still say "last".
    QTest::newRow("berlin-summer") << QByteArray("Europe/Berlin")
                                   << QDateTime(QDate(2027, 6, 1), QTime(9, 0)) << text(kWEurope);
    QTest::newRow("new-york-winter") << QByteArray("America/New_York")
                                     << QDateTime(QDate(2027, 1, 15), QTime(9, 0)) << text(kEastern);
    QTest::newRow("new-york-summer") << QByteArray("America/New_York")
                                     << QDateTime(QDate(2027, 7, 15), QTime(9, 0)) << text(kEastern);
    QTest::newRow("sydney-winter") << QByteArray("Australia/Sydney")
                                   << QDateTime(QDate(2027, 7, 15), QTime(9, 0)) << text(kAusEastern);
    QTest::newRow("sydney-summer") << QByteArray("Australia/Sydney")
                                   << QDateTime(QDate(2027, 1, 15), QTime(9, 0)) << text(kAusEastern);
}

void tst_EasTimeZone::encodesZoneRules()
{
    QFETCH(QByteArray, zoneId);
    QFETCH(QDateTime, localStart);
    QFETCH(QString, expected);

    KCalendarCore::Event event;
    // Only the date and the clock time of the row are used and are placed in the zone under test.
    // The row's own value is in the machine's local time, which must not leak into the event.
    event.setDtStart(QDateTime(localStart.date(), localStart.time(), QTimeZone(zoneId)));
    const QByteArray encoded = EasTimeZone::encode(event);
    // 172 bytes are 57 groups of three and one byte left over. That makes 58 groups of four
    // characters, 232 in all, the last of them padded with two equal signs.
    QCOMPARE(encoded.size(), 232);
    QVERIFY(encoded.endsWith("=="));

    EasTimeZone decoded;
    QVERIFY(decoded.parse(encoded));
    QCOMPARE(text(decoded.msTimeZoneInformation()), expected);
    // The encoder writes one name into both fields, so the daylight name holds the standard one
    // and not a "Daylight Time" text.
    QCOMPARE(decoded.msTimeZoneInformation().dltName, decoded.msTimeZoneInformation().stdName);
}

void tst_EasTimeZone::encodedBlobChoosesSameRules()
{
    KCalendarCore::Event event;
    event.setDtStart(QDateTime(QDate(2027, 7, 15), QTime(9, 0), QTimeZone("Australia/Sydney")));
    EasTimeZone decoded;
    QVERIFY(decoded.parse(EasTimeZone::encode(event)));

    // The same moment as the event's start: 09:00 on 15 July in Sydney, at +10:00, is 23:00 UTC on
    // the day before.
    const QTimeZone zone = decoded.timeZone(QStringLiteral("20270714T230000Z"));
    const QTimeZone sydney("Australia/Sydney");
    // The instants take in both switches of 2027: Sydney is at 39600 seconds in January and until
    // 15:59:59 on 3 April, at 36000 one second later, and at 39600 again from 2 October at 16:00.
    // The offsets are compared with Qt's own Sydney zone, so the round trip is checked without
    // relying on the zone's id.
    for (const QDateTime &at : {utc("2027-01-15T00:00:00"), utc("2027-04-03T15:59:59"),
                                utc("2027-04-03T16:00:00"), utc("2027-10-02T16:00:00")}) {
        QCOMPARE(zone.offsetFromUtc(at), sydney.offsetFromUtc(at));
    }
}

void tst_EasTimeZone::encodesZoneWithoutDaylightTime()
{
    KCalendarCore::Event event;
    event.setDtStart(QDateTime(QDate(2027, 7, 15), QTime(9, 0), QTimeZone("Asia/Tokyo")));

    EasTimeZone decoded;
    QVERIFY(decoded.parse(EasTimeZone::encode(event)));
    // Nine hours east is -540 minutes. Without daylight time both dates keep their defaults and
    // the daylight bias is 0, not the usual -60 found in the blobs that servers send.
    const MSTimeZoneInformation expected
        = record(-540, QStringLiteral("Tokyo Standard Time"), MSSystemTime(), MSSystemTime(), 0);
    QCOMPARE(text(decoded.msTimeZoneInformation()), text(expected));
    QCOMPARE(decoded.msTimeZoneInformation().dltName, expected.stdName);
}

void tst_EasTimeZone::encodesNothingWithoutUsableStart_data()
{
    QTest::addColumn<QDateTime>("start");

    // An invalid start has no zone to take rules from, and a start in UTC is refused too, although
    // it is a valid time. The empty result tells the caller that there is no record to send.
    QTest::newRow("no-start") << QDateTime();
    QTest::newRow("utc") << utc("2027-07-15T09:00:00");
}

void tst_EasTimeZone::encodesNothingWithoutUsableStart()
{
    QFETCH(QDateTime, start);

    KCalendarCore::Event event;
    event.setDtStart(start);
    QVERIFY(EasTimeZone::encode(event).isEmpty());
}

// Runs the slots under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_EasTimeZone)
#include "tst_eastimezone.moc"

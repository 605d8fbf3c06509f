/*
 * Exercises three groups of free functions: times to and from UTC text, calendar UIDs taken from
 * base64 GlobalObjIds, and MIME type splitting. A _data function feeds the test of the same name,
 * one run per row, so a new case needs a row only. The GlobalObjId inputs are put together from
 * hex pieces by join and then encoded, which lets a row exchange one field of the layout. The time
 * zone set in initTestCase holds for the whole process, and the local-time rows depend on it.
 */
#include "exchangeactivesyncutils.h"

#include <QTimeZone>
#include <QtTest>

#include <ctime>

using namespace ExchangeActiveSync;

namespace {

QByteArray base64OfHex(const char *hex)
{
    return QByteArray::fromHex(hex).toBase64();
}

// A GlobalObjId of the classic form: class id, instance date (2024-01-31),
// creation time, reserved bytes, data size, then the data.
const char kClassId[] = "040000008200e00074c5b7101a82e008";
// Big-endian year, then month and day: 07e8 is 2024, 01 is January, 1f is 31. The field fills
// bytes 16 to 19, right after the 16-byte class id.
const char kInstanceDate[] = "07e8011f";
const char kNoInstanceDate[] = "00000000";
// 8 + 8 + 4 bytes. The size is little-endian, so 10000000 means 16, the length of kData. With
// class id and date the header comes to 40 bytes.
const char kCreatedReservedSize[] = "8021d0ba6a1bda01" "0000000000000000" "10000000";
const char kData[] = "c06a8e5b8f2f9e4f9c2fd0c2f2a1b2c3";
const char kVCalUidMarker[] = "7643616c2d556964" "01000000"; // "vCal-Uid", version 1

QByteArray join(std::initializer_list<const char *> parts)
{
    QByteArray result;
    for (const char *part : parts)
        result += part;
    return result;
}

} // namespace

class tst_ExchangeActiveSyncUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void dateTimeToText_data();
    void dateTimeToText();
    void dateTimeFromText_data();
    void dateTimeFromText();
    void malformedDateTimeTextIsRejected_data();
    void malformedDateTimeTextIsRejected();

    void calendarUidFromGlobalObjId_data();
    void calendarUidFromGlobalObjId();
    void occurrencesShareCalendarUid();

    void mimeTypeSplitsAtFirstSlash_data();
    void mimeTypeSplitsAtFirstSlash();
    void mimeTypeSplitSkipsMissingOutputs();
};

void tst_ExchangeActiveSyncUtils::initTestCase()
{
    // A device zone with a DST gap, so that UTC times inside the local gap
    // are exercised whatever zone the test machine has.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take over the changed variable before any row converts local time.
    tzset();
}

void tst_ExchangeActiveSyncUtils::dateTimeToText_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");

    const QDate day(2024, 1, 31);
    QTest::newRow("utc") << QDateTime(day, QTime(12, 0), Qt::UTC) << QStringLiteral("20240131T120000Z");
    QTest::newRow("zone-one-hour-east") << QDateTime(day, QTime(13, 0), QTimeZone(3600))
                                        << QStringLiteral("20240131T120000Z");
    QTest::newRow("named-zone-in-summer")
        << QDateTime(QDate(2024, 7, 1), QTime(14, 30, 5), QTimeZone("America/New_York"))
        << QStringLiteral("20240701T183005Z");
    QTest::newRow("offset-west") << QDateTime(day, QTime(7, 0), Qt::OffsetFromUTC, -5 * 3600)
                                 << QStringLiteral("20240131T120000Z");
    QTest::newRow("device-local-time") << QDateTime(day, QTime(13, 0), Qt::LocalTime)
                                       << QStringLiteral("20240131T120000Z");
    // Half past midnight one hour east is 23:30 UTC on the day before, which here changes the
    // month and the year too.
    QTest::newRow("day-rolls-back") << QDateTime(QDate(2024, 1, 1), QTime(0, 30), QTimeZone(3600))
                                    << QStringLiteral("20231231T233000Z");
    // The fraction is cut, not rounded: 999 ms would otherwise carry to 120001.
    QTest::newRow("milliseconds-dropped") << QDateTime(day, QTime(12, 0, 0, 999), Qt::UTC)
                                          << QStringLiteral("20240131T120000Z");
    QTest::newRow("invalid") << QDateTime() << QString();
}

void tst_ExchangeActiveSyncUtils::dateTimeToText()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(dateTimeToString(time), text);
}

void tst_ExchangeActiveSyncUtils::dateTimeFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("zoneId"); // empty: no zone
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<Qt::TimeSpec>("spec");
    QTest::addColumn<QTime>("wallClock");

    const QString text = QStringLiteral("20240131T120000Z");
    const QDateTime noon(QDate(2024, 1, 31), QTime(12, 0), Qt::UTC);
    QTest::newRow("no-zone") << text << QByteArray() << noon << Qt::UTC << QTime(12, 0);
    // A UTC zone has to come back as Qt::UTC, not as Qt::TimeZone with a zero offset.
    QTest::newRow("utc-zone") << text << QByteArray("UTC") << noon << Qt::UTC << QTime(12, 0);
    QTest::newRow("offset-zone-one-hour-east") << text << QByteArray("UTC+01:00") << noon
                                               << Qt::TimeZone << QTime(13, 0);
    QTest::newRow("named-zone") << text << QByteArray("Europe/Helsinki") << noon << Qt::TimeZone
                                << QTime(14, 0);
    QTest::newRow("invalid-zone-reads-as-utc") << text << QByteArray("Nowhere/Nothing") << noon
                                               << Qt::UTC << QTime(12, 0);
    // Berlin skips from 02:00 to 03:00 on this day, so 02:30 does not exist there. Reading the
    // digits as local time first and relabelling them as UTC could shift the hour.
    QTest::newRow("inside-device-dst-gap")
        << QStringLiteral("20240331T023000Z") << QByteArray()
        << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC) << Qt::UTC << QTime(2, 30);
    QTest::newRow("leap-day-last-second")
        << QStringLiteral("20240229T235959Z") << QByteArray()
        << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC) << Qt::UTC << QTime(23, 59, 59);
}

void tst_ExchangeActiveSyncUtils::dateTimeFromText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, zoneId);
    QFETCH(QDateTime, instant);
    QFETCH(Qt::TimeSpec, spec);
    QFETCH(QTime, wallClock);

    const QTimeZone zone(zoneId);
    // The pointer is null only for the empty id. An unknown id still passes a pointer, to an
    // invalid zone, which is the case the invalid-zone row needs.
    const QDateTime result = dateTimeFromString(text, zoneId.isEmpty() ? nullptr : &zone);
    QVERIFY(result.isValid());
    // QDateTime equality compares the moment alone, so 12:00 UTC equals 13:00 at UTC+01:00. The
    // checks of spec, zone and wall clock below catch a result given in the wrong zone.
    QCOMPARE(result, instant);
    QCOMPARE(result.timeSpec(), spec);
    if (spec == Qt::TimeZone)
        QCOMPARE(result.timeZone(), zone);
    QCOMPARE(result.time(), wallClock);
    QCOMPARE(dateTimeToString(result), text);
}

void tst_ExchangeActiveSyncUtils::malformedDateTimeTextIsRejected_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("iso-form-with-milliseconds") << QStringLiteral("2024-01-31T12:00:00.000Z");
    QTest::newRow("empty") << QString();
    QTest::newRow("no-zulu") << QStringLiteral("20240131T120000");
    QTest::newRow("lower-case-zulu") << QStringLiteral("20240131T120000z");
    QTest::newRow("space-for-t") << QStringLiteral("20240131 120000Z");
    QTest::newRow("leading-space") << QStringLiteral(" 20240131T120000Z");
    QTest::newRow("trailing-text") << QStringLiteral("20240131T120000Zx");
    // The text still has 16 characters, and its first four, +202, parse as the number 202, so
    // neither a length check nor a number conversion alone rejects it.
    QTest::newRow("signed-year") << QStringLiteral("+2024131T120000Z");
    QTest::newRow("letter-in-date") << QStringLiteral("2024O131T120000Z");
    // From here to year-zero the shape is right and one value is out of range. February 2024 has
    // 29 days, and QDate knows no year 0.
    QTest::newRow("month-13") << QStringLiteral("20241331T120000Z");
    QTest::newRow("february-30") << QStringLiteral("20240230T120000Z");
    QTest::newRow("hour-24") << QStringLiteral("20240131T240000Z");
    QTest::newRow("minute-60") << QStringLiteral("20240131T126000Z");
    QTest::newRow("year-zero") << QStringLiteral("00000131T120000Z");
    QTest::newRow("truncated") << QStringLiteral("20240131T1200Z");
}

void tst_ExchangeActiveSyncUtils::malformedDateTimeTextIsRejected()
{
    QFETCH(QString, text);

    const QTimeZone zone(3600);
    const QString warning = QStringLiteral("Cannot read date/time string: \"") + text + QLatin1Char('"');
    // Must be set before the call. The whole message has to match, and QtTest fails the row if the
    // warning does not come, so its wording and the echoed input are both pinned.
    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    QVERIFY(!dateTimeFromString(text, &zone).isValid());
}

void tst_ExchangeActiveSyncUtils::calendarUidFromGlobalObjId_data()
{
    QTest::addColumn<QByteArray>("globalObjId");
    // Expected is either the UID text that follows the marker or, without such text, lower-case
    // hex of the whole id with its date zeroed.
    QTest::addColumn<QByteArray>("uid");

    // "abc-123" and its terminating zero: 60 bytes in all.
    QTest::newRow("vcal-uid") << base64OfHex(join({kClassId, kInstanceDate, kCreatedReservedSize,
                                                   kVCalUidMarker, "6162632d31323300"}))
                              << QByteArray("abc-123");
    QTest::newRow("vcal-uid-braced-guid")
        << QByteArray(QByteArray::fromHex(join({kClassId, kInstanceDate, kCreatedReservedSize, kVCalUidMarker}))
                      + QByteArray("{81412D3C-2A24-4E9D-B20E-11F7BBE92799}") + '\0').toBase64()
        << QByteArray("{81412D3C-2A24-4E9D-B20E-11F7BBE92799}");
    // As the loopback server sends it: the UID text runs to the end, with no
    // zero byte after it.
    QTest::newRow("vcal-uid-server-capture")
        << QByteArray("BAAAAIIA4AB0xbcQGoLgCAAAAAAAAAAAAAAAAAAAAAAAAAAAKwAAAHZDYWwtVWlkAQAAAG1haWxzdG9yZS1pbnZpdGUtMUBleGFtcGxlLnRlc3Q=")
        << QByteArray("mailstore-invite-1@example.test");
    // 53 bytes, one past header and marker, is the shortest id that carries UID text; the 52-byte
    // row below is the other side of that limit.
    QTest::newRow("vcal-uid-one-character")
        << base64OfHex(join({kClassId, kInstanceDate, kCreatedReservedSize, kVCalUidMarker, "78"}))
        << QByteArray("x");
    // The UID ends at the first zero byte. The size field stays at 16 although marker and text
    // take 20 bytes, so it cannot be what sets the end.
    QTest::newRow("vcal-uid-padding-after-zero")
        << base64OfHex(join({kClassId, kInstanceDate, kCreatedReservedSize, kVCalUidMarker, "6162630000000000"}))
        << QByteArray("abc");
    QTest::newRow("outlook-form")
        << base64OfHex(join({kClassId, kInstanceDate, kCreatedReservedSize, kData}))
        << join({kClassId, kNoInstanceDate, kCreatedReservedSize, kData});
    // Header and marker make 40 + 12 bytes and leave no text, so the id is treated as unmarked
    // instead of giving an empty UID.
    QTest::newRow("vcal-uid-marker-but-only-52-bytes")
        << base64OfHex(join({kClassId, kInstanceDate, kCreatedReservedSize, kVCalUidMarker}))
        << join({kClassId, kNoInstanceDate, kCreatedReservedSize, kVCalUidMarker});
    // Short ids are filled with zero bytes up to the end of the date field: 20 bytes, hence 40 hex
    // digits.
    QTest::newRow("empty") << QByteArray() << QByteArray(40, '0');
    QTest::newRow("shorter-than-instance-date") << QByteArray("abc").toBase64()
                                                << QByteArray("616263") + QByteArray(34, '0');
    // 18 bytes: 10 and 11 at offsets 16 and 17 lie in the date field and are zeroed, and two zero
    // bytes are added to reach 20.
    QTest::newRow("ends-inside-instance-date")
        << base64OfHex("000102030405060708090a0b0c0d0e0f1011")
        << QByteArray("000102030405060708090a0b0c0d0e0f00000000");
    QTest::newRow("truncated-base64") << QByteArray("QUJ") << QByteArray("4142") + QByteArray(36, '0');
    QTest::newRow("not-base64") << QByteArray("!!!*") << QByteArray(40, '0');
}

void tst_ExchangeActiveSyncUtils::calendarUidFromGlobalObjId()
{
    QFETCH(QByteArray, globalObjId);
    QFETCH(QByteArray, uid);
    QCOMPARE(getCalendarUidFromGlobalObjId(globalObjId), uid);
}

void tst_ExchangeActiveSyncUtils::occurrencesShareCalendarUid()
{
    // The first two ids differ in the date alone, 31 January 2024 against 5 December 2025. The
    // third keeps the first date but starts its data with d0 instead of c0, so it shows that
    // zeroing the date does not merge separate meetings.
    const QByteArray first = base64OfHex(join({kClassId, "07e8011f", kCreatedReservedSize, kData}));
    const QByteArray second = base64OfHex(join({kClassId, "07e90c05", kCreatedReservedSize, kData}));
    const QByteArray otherMeeting = base64OfHex(join({kClassId, "07e8011f", kCreatedReservedSize,
                                                      "d06a8e5b8f2f9e4f9c2fd0c2f2a1b2c3"}));
    QCOMPARE(getCalendarUidFromGlobalObjId(first), getCalendarUidFromGlobalObjId(second));
    QVERIFY(getCalendarUidFromGlobalObjId(first) != getCalendarUidFromGlobalObjId(otherMeeting));
}

void tst_ExchangeActiveSyncUtils::mimeTypeSplitsAtFirstSlash_data()
{
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("major");
    QTest::addColumn<QString>("minor");

    QTest::newRow("plain") << QStringLiteral("text/plain") << QStringLiteral("text") << QStringLiteral("plain");
    QTest::newRow("no-slash") << QStringLiteral("text") << QStringLiteral("text") << QString();
    // With nothing before the slash the whole value is refused, so the minor part is empty as well
    // instead of plain.
    QTest::newRow("leading-slash") << QStringLiteral("/plain") << QString() << QString();
    QTest::newRow("second-slash") << QStringLiteral("text/plain/x") << QStringLiteral("text")
                                  << QStringLiteral("plain/x");
    // Parameters stay attached to the minor part, and the slash inside the boundary does not split
    // again.
    QTest::newRow("parameters") << QStringLiteral("multipart/mixed; boundary=\"a/b\"")
                                << QStringLiteral("multipart") << QStringLiteral("mixed; boundary=\"a/b\"");
    QTest::newRow("trailing-slash") << QStringLiteral("image/") << QStringLiteral("image") << QString();
    QTest::newRow("empty") << QString() << QString() << QString();
}

void tst_ExchangeActiveSyncUtils::mimeTypeSplitsAtFirstSlash()
{
    QFETCH(QString, mimeType);
    QFETCH(QString, major);
    QFETCH(QString, minor);

    // Filled beforehand so that the rows with empty parts fail if an output is left unwritten.
    QString readMajor = QStringLiteral("stale");
    QString readMinor = QStringLiteral("stale");
    getTypeParts(mimeType, &readMajor, &readMinor);
    QCOMPARE(readMajor, major);
    QCOMPARE(readMinor, minor);
}

void tst_ExchangeActiveSyncUtils::mimeTypeSplitSkipsMissingOutputs()
{
    QString part;
    getTypeParts(QStringLiteral("text/plain"), nullptr, &part);
    QCOMPARE(part, QStringLiteral("plain"));
    getTypeParts(QStringLiteral("text/plain"), &part, nullptr);
    QCOMPARE(part, QStringLiteral("text"));
}

QTEST_GUILESS_MAIN(tst_ExchangeActiveSyncUtils)
#include "tst_exchangeactivesyncutils.moc"

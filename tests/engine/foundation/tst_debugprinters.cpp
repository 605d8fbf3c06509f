/*
 * Pins down the text that status enumerations and time zone records give when streamed into
 * QDebug. The data functions format each value with printed() while the table is built, so the
 * test functions merely compare two strings. A status with a name of its own prints that name;
 * otherwise its number goes to the common status printer and the result stands inside the type's
 * name. The last test turns to the blank that follows a value in an ordinary log line.
 */
#include "debugprinters.h"

#include <QtTest>

namespace {

// The QDebug temporary writes into text and ends with its statement, so the string is complete
// when it is returned.
template<typename T>
QString printed(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// What a log line shows: blanks between the pieces on, as qDebug() has them.
template<typename T>
QString printedWithBlanks(const T &value)
{
    QString text;
    // The bar makes a blank after the value visible: "X | " when the printer leaves one, "X| "
    // when it does not. The blank after the bar is QDebug's own.
    QDebug(&text) << value << "|";
    return text;
}

} // namespace

class tst_DebugPrinters : public QObject
{
    Q_OBJECT

private slots:
    void printsStatuses_data();
    void printsStatuses();
    void printsTimeZoneRecords_data();
    void printsTimeZoneRecords();
    void blanksFollowEnumerationsOnly();
};

void tst_DebugPrinters::printsStatuses_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    QTest::newRow("common-named") << printed(Eas::CommonStatusHttpServerErrorRetryLater)
                                  << "Eas::CommonStatusHttpServerErrorRetryLater";
    QTest::newRow("common-unknown") << printed(Eas::CommonStatus(999)) << "Eas::CommonStatus(999)";
    QTest::newRow("sync-named") << printed(Eas::SyncStatusSuccess) << "Eas::SyncStatusSuccess";
    QTest::newRow("sync-common-code") << printed(Eas::SyncStatus(110))
                                      << "Eas::SyncStatus(Eas::CommonStatusServerError)";
    // 2 has neither a sync name nor a common one, so both type names wrap the bare number; 110
    // above has a common name and is wrapped once.
    QTest::newRow("sync-unknown") << printed(Eas::SyncStatus(2)) << "Eas::SyncStatus(Eas::CommonStatus(2))";
    QTest::newRow("move-items-named") << printed(Eas::MoveItemsStatus(3)) << "Eas::MoveItemsStatusSuccess";
    QTest::newRow("move-items-unknown") << printed(Eas::MoveItemsStatus(6))
                                        << "Eas::MoveItemsStatus(Eas::CommonStatus(6))";
    QTest::newRow("folder-sync") << printed(Eas::FolderSyncStatus(9)) << "Eas::FolderSyncStatusWrongSyncKey";
    // The command's own name wins over the common status of the same number.
    QTest::newRow("item-operations-own-155") << printed(Eas::ItemOperationsStatus(155))
                                             << "Eas::ItemOperationsStatusProtocolError2";
    QTest::newRow("meeting-response-http") << printed(Eas::MeetingResponseStatus(503))
                                           << "Eas::MeetingResponseStatus(Eas::CommonStatusHttpServerErrorRetryLater)";
    QTest::newRow("provision") << printed(Eas::ProvisionStatusServerError) << "Eas::ProvisionStatusServerError";
    QTest::newRow("settings") << printed(Eas::SettingsStatusServerUnavailible)
                              << "Eas::SettingsStatusServerUnavailible";
    QTest::newRow("search-common") << printed(Eas::SearchStatus(142))
                                   << "Eas::SearchStatus(Eas::CommonStatusDeviceNotProvisioned)";
}

void tst_DebugPrinters::printsStatuses()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void tst_DebugPrinters::printsTimeZoneRecords_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    MSSystemTime negative;
    // Fields not set here start at zero. An unsigned year would print as a large positive number.
    negative.year = -1;
    negative.milliseconds = 999;
    // The initialisers run year, month, weekday, day, hour: 10 is printed as the month, 0 as
    // weekDay and 5 as the day. Numbers are not padded.
    QTest::newRow("system-time") << printed(MSSystemTime{0, 10, 0, 5, 3}) << "MSSystemTime{0-10-5, weekDay(0), 3:0:0.0}";
    QTest::newRow("system-time-signed") << printed(negative) << "MSSystemTime{-1-0-0, weekDay(0), 0:0:0.999}";

    MSTimeZoneInformation info;
    info.bias = -60;
    info.stdName = QStringLiteral("W. Europe Standard Time");
    info.stdDate = MSSystemTime{0, 10, 0, 5, 3};
    info.dltName = QStringLiteral("W. Europe Daylight Time");
    info.dltTime = MSSystemTime{0, 3, 0, 5, 2};
    info.dltBias = -60;
    // stdBias was not set above and prints as 0. The nested dates keep the format of a lone
    // MSSystemTime.
    QTest::newRow("time-zone")
        << printed(info)
        << "MSTimeZoneInformation{bias:-60,stdName:\"W. Europe Standard Time\","
           "stdDate:MSSystemTime{0-10-5, weekDay(0), 3:0:0.0},stdBias:0,"
           "dltName:\"W. Europe Daylight Time\",dltTime:MSSystemTime{0-3-5, weekDay(0), 2:0:0.0},"
           "dltBias:-60}";
}

void tst_DebugPrinters::printsTimeZoneRecords()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void tst_DebugPrinters::blanksFollowEnumerationsOnly()
{
    QCOMPARE(printedWithBlanks(Eas::SyncStatusSuccess), QStringLiteral("Eas::SyncStatusSuccess | "));
    // One blank, after the outer bracket: the nested common status must not leave its own inside.
    QCOMPARE(printedWithBlanks(Eas::SyncStatus(2)), QStringLiteral("Eas::SyncStatus(Eas::CommonStatus(2)) | "));
    QCOMPARE(printedWithBlanks(MSSystemTime()), QStringLiteral("MSSystemTime{0-0-0, weekDay(0), 0:0:0.0}| "));
}

QTEST_GUILESS_MAIN(tst_DebugPrinters)
#include "tst_debugprinters.moc"

/*
 * Pins down, character for character, what the QDebug operators print for the engine's status
 * codes, item enumerations, containers and time zone structures. The row functions print each
 * value while the data table is being filled and store the finished text beside the expected one,
 * so the test slot is left with a plain string comparison. Two further slots look at what a
 * printer does to the stream around it, namely whether blanks still separate the pieces that
 * follow. One switch, the content logging setting, is shared state and has to be off again before
 * later rows are built.
 */
#include "commandfixture.h"
#include "debugprinters.h"

#include <QtTest>

namespace {

// Streams the value into a string in place of the log. The QDebug object is a temporary that is
// gone at the end of its statement, so the text is complete when it is returned. Turning blanks
// off keeps the stream from adding one of its own after the value.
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
    // The bar marks where the value's own output ends: a blank before it came after the value, and
    // the blank behind it comes from the stream itself. That is why the expected texts end in a
    // bar and a blank.
    QString text;
    QDebug(&text) << value << "|";
    return text;
}

// A command status is looked up in three steps, and the rows cover each outcome. A name of its own
// is printed as it is; failing that, the number is shown as a common status inside the command's
// type, as with 110; if that has no name either, the bare number stays in both wrappers, as with
// 2.
void addStatusRows()
{
    QTest::newRow("common-named") << printed(Eas::CommonStatusHttpServerErrorRetryLater)
                                  << "Eas::CommonStatusHttpServerErrorRetryLater";
    QTest::newRow("common-unknown") << printed(Eas::CommonStatus(999)) << "Eas::CommonStatus(999)";
    QTest::newRow("sync-named") << printed(Eas::SyncStatusSuccess) << "Eas::SyncStatusSuccess";
    QTest::newRow("sync-common-code") << printed(Eas::SyncStatus(110))
                                      << "Eas::SyncStatus(Eas::CommonStatusServerError)";
    QTest::newRow("sync-unknown") << printed(Eas::SyncStatus(2)) << "Eas::SyncStatus(Eas::CommonStatus(2))";
    // The numbers are cast on purpose: 3 has a name of its own for this command, while 6 is named
    // neither here nor among the common codes and so falls through to the nested form.
    QTest::newRow("move-items-named") << printed(Eas::MoveItemsStatus(3)) << "Eas::MoveItemsStatusSuccess";
    QTest::newRow("move-items-unknown") << printed(Eas::MoveItemsStatus(6))
                                        << "Eas::MoveItemsStatus(Eas::CommonStatus(6))";
    QTest::newRow("folder-sync") << printed(Eas::FolderSyncStatus(9)) << "Eas::FolderSyncStatusWrongSyncKey";
    // The command's own name wins over the common status of the same number.
    QTest::newRow("item-operations-own-155") << printed(Eas::ItemOperationsStatus(155))
                                             << "Eas::ItemOperationsStatusProtocolError2";
    // 503 is not a meeting response name, but the common table knows it, so the wrapper holds the
    // same name that the first row prints directly.
    QTest::newRow("meeting-response-http") << printed(Eas::MeetingResponseStatus(503))
                                           << "Eas::MeetingResponseStatus(Eas::CommonStatusHttpServerErrorRetryLater)";
    QTest::newRow("provision") << printed(Eas::ProvisionStatusServerError) << "Eas::ProvisionStatusServerError";
    QTest::newRow("settings") << printed(Eas::SettingsStatusServerUnavailible)
                              << "Eas::SettingsStatusServerUnavailible";
    QTest::newRow("search-common") << printed(Eas::SearchStatus(142))
                                   << "Eas::SearchStatus(Eas::CommonStatusDeviceNotProvisioned)";
}

// These enumerations have no common table behind them, so an unnamed number is printed straight
// inside its type: TBoolean(2) stays 2, whereas -1 is a named value and prints as TUndefined.
void addItemEnumerationRows()
{
    QTest::newRow("tboolean-undefined") << printed(EasItemsCommon::TBoolean(-1)) << "EasItemsCommon::TUndefined";
    QTest::newRow("tboolean-unknown") << printed(EasItemsCommon::TBoolean(2)) << "EasItemsCommon::TBoolean(2)";
    QTest::newRow("native-body-type") << printed(EasItemsCommon::HTMLNativeBodyType)
                                      << "EasItemsCommon::HTMLNativeBodyType";
    // An alias shares its number with the name declared first.
    QTest::newRow("user-response-alias") << printed(EasItemsCommon::UserResponseMin)
                                         << "EasItemsCommon::UserResponseAccepted";
    QTest::newRow("attendee-status") << printed(EasAttendeeContainer::AcceptAttendeeStatus)
                                     << "EasAttendeeContainer::AcceptAttendeeStatus";
    QTest::newRow("attendee-status-unknown") << printed(EasAttendeeContainer::AttendeeStatus(1))
                                             << "EasAttendeeContainer::AttendeeStatus(1)";
    QTest::newRow("attendee-type-unknown") << printed(EasAttendeeContainer::AttendeeType(7))
                                           << "EasAttendeeContainer::AttendeeType(7)";
}

// Containers leave out some fields that are unset but keep others. An empty body still shows type,
// truncation, data, part and the smart flag, yet no size and no preview. Keys and their order are
// part of the compared text, so a change in a printer has to be repeated here.
void addItemRows()
{
    QTest::newRow("body-empty") << printed(EasBodyContainer())
                                << "Body{type:-1,trancated:false,data:\"\",part:0,smart:false}";
    // This body serves both body rows and the calendar item further down. Its data has 3 + 6 + 4 =
    // 13 characters and its preview 6, which gives the sizes in the expected texts.
    EasBodyContainer body;
    body.setType(EasBodyContainer::HtmlBody);
    body.setEstimatedDataSize(120);
    body.setTruncated(true);
    body.setData(QStringLiteral("<p>Agenda</p>"));
    body.setPart(1);
    body.setPreview(QStringLiteral("Agenda"));
    body.setSmartMimeData(true);
    // What people wrote shows by its size, unless the setting asks for it.
    QTest::newRow("body-full")
        << printed(body)
        << "Body{type:2,estimSize:120,trancated:true,data:\"(13 bytes)\",part:1,preview:\"(6 bytes)\",smart:true}";
    // The setting takes effect at the moment of printing, and printed() runs right here, so it
    // needs to be on just for this one row. If it stayed on, the calendar item below would show
    // the body's text where its row expects sizes.
    EasTest::setContentLogged(true);
    QTest::newRow("body-full-content-logged")
        << printed(body)
        << "Body{type:2,estimSize:120,trancated:true,data:\"<p>Agenda</p>\",part:1,preview:\"Agenda\",smart:true}";
    EasTest::setContentLogged(false);

    // Used for its own row and twice in the calendar item's list, with one expected text for all
    // three places. Name and email are printed in full even while content logging is off.
    EasAttendeeContainer attendee;
    attendee.setName(QStringLiteral("Ann Lee"));
    attendee.setEmail(QStringLiteral("ann@example.com"));
    attendee.setAttendeeStatus(EasAttendeeContainer::TentativeAttendeeStatus);
    attendee.setAttendeeType(EasAttendeeContainer::OptionalAttendeeType);
    const QString attendeeText = QStringLiteral(
        "Attendee{name:\"Ann Lee\",email:\"ann@example.com\","
        "status:EasAttendeeContainer::TentativeAttendeeStatus,type:EasAttendeeContainer::OptionalAttendeeType}");
    QTest::newRow("attendee") << printed(attendee) << attendeeText;
    QTest::newRow("attendee-unset")
        << printed(EasAttendeeContainer())
        << "Attendee{name:\"\",email:\"\",status:EasAttendeeContainer::AttendeeStatusUnSet,"
           "type:EasAttendeeContainer::AttendeeTypeUnSet}";

    // Of an untouched item, only the id, the reminder and the two three-state answers are printed.
    // The remaining fields appear once they hold a value.
    QTest::newRow("calendar-item-unset")
        << printed(EasCalendarItem())
        << "CalendarItem{id:0,remind:-1,rspReq:EasItemsCommon::TUndefined,noNewTime:EasItemsCommon::TUndefined}";

    EasCalendarItem item;
    item.setServerId(QStringLiteral("2:14"));
    item.setLocalId(QStringLiteral("e7f1"));
    item.setTimezone(QByteArray("xP///w=="));
    // Zero is a real value here and not the unset one, so allDay:0 is printed, although the
    // untouched item above shows no such key. The same holds for the sensitivity.
    item.setAllDayEvent(EasCalendarItemCommon::AllDayEvent(0));
    item.setBody(body);
    item.setBusyStatus(EasCalendarItemCommon::BusyStatus(2));
    item.setOrganizerName(QStringLiteral("Bo"));
    item.setOrganizerEmail(QStringLiteral("bo@example.com"));
    item.setDtStamp(QStringLiteral("20270101T080000Z"));
    // No end time is set. The start alone is enough to bring up the time pair, whose second half
    // is then printed as an empty text.
    item.setStartTime(QStringLiteral("20270102T090000Z"));
    item.setLocation(QStringLiteral("Room 1"));
    item.setReminder(15);
    item.setSensitivity(EasCalendarItemCommon::Sensitivity(0));
    item.setSubject(QStringLiteral("Review"));
    item.setUid(QStringLiteral("uid-1"));
    item.setMeetingStatus(EasCalendarItemCommon::MeetingStatus(3));
    item.setAttendees({attendee, attendee});
    item.setCategories({QStringLiteral("Work"), QStringLiteral("Blue")});
    // Exceptions are shown by their number only, so one default exception gives exceptCount:1 and
    // none of its fields.
    item.setExceptions({EasExceptionContainer()});
    item.setResponseRequested(EasItemsCommon::TTrue);
    item.setAppointmentReplyTime(QStringLiteral("20270101T090000Z"));
    item.setResponseType(EasCalendarItemCommon::ResponseType(3));
    item.setDisallowNewTimeProposal(EasItemsCommon::TFalse);
    item.setNativeBodyType(EasItemsCommon::RTFNativeBodyType);
    item.setOnlineMeetingExternalLink(QStringLiteral("https://meet/x"));
    item.setOnlineMeetingConfLink(QStringLiteral("conf:x"));
    item.setLocalStorageAccountId(7);
    QTest::newRow("calendar-item-full")
        << printed(item)
        << QStringLiteral("CalendarItem{id:0,serverId:\"2:14\",locId:\"e7f1\",timezone:\"xP///w==\",allDay:0,"
           "body:Body{type:2,estimSize:120,trancated:true,data:\"(13 bytes)\",part:1,preview:\"(6 bytes)\",smart:true},"
           "busyStatus:2,orgName:\"Bo\",orgEmail:\"bo@example.com\",dtStamp:\"20270101T080000Z\","
           "time:{\"20270102T090000Z\"...\"\"},loc:\"Room 1\",remind:15,sens:0,subj:\"Review\",uid:\"uid-1\","
           "mstatus:3,attendees:[(")
            + attendeeText + QStringLiteral(", ") + attendeeText
            + QStringLiteral(")],categories:[(\"Work\", \"Blue\")],exceptCount:1,rspReq:EasItemsCommon::TTrue,"
              "replTime:\"20270101T090000Z\",rspType:3,noNewTime:EasItemsCommon::TFalse,"
              "nativeBodyType:EasItemsCommon::RTFNativeBodyType,extLink:\"https://meet/x\",confLink:\"conf:x\","
              "locStAccId:7}");
}

// The initializers are not in printing order: in {0, 10, 0, 5, 3} the 10 and the 5 come out side
// by side in the date as 0-10-5, and the 3 is the hour. Members left out print as 0.
void addTimeZoneRows()
{
    // Shows that the year is printed with its sign, giving -1-0-0 for the date, and that
    // milliseconds follow the seconds after a dot.
    MSSystemTime negative;
    negative.year = -1;
    negative.milliseconds = 999;
    QTest::newRow("system-time") << printed(MSSystemTime{0, 10, 0, 5, 3}) << "MSSystemTime{0-10-5, weekDay(0), 3:0:0.0}";
    QTest::newRow("system-time-signed") << printed(negative) << "MSSystemTime{-1-0-0, weekDay(0), 0:0:0.999}";

    // stdBias is left alone on purpose of the row: unlike an unset calendar field, it is still
    // printed, as 0.
    MSTimeZoneInformation info;
    info.bias = -60;
    info.stdName = QStringLiteral("W. Europe Standard Time");
    info.stdDate = MSSystemTime{0, 10, 0, 5, 3};
    info.dltName = QStringLiteral("W. Europe Daylight Time");
    info.dltTime = MSSystemTime{0, 3, 0, 5, 2};
    info.dltBias = -60;
    QTest::newRow("time-zone")
        << printed(info)
        << "MSTimeZoneInformation{bias:-60,stdName:\"W. Europe Standard Time\","
           "stdDate:MSSystemTime{0-10-5, weekDay(0), 3:0:0.0},stdBias:0,"
           "dltName:\"W. Europe Daylight Time\",dltTime:MSSystemTime{0-3-5, weekDay(0), 2:0:0.0},"
           "dltBias:-60}";
}

} // namespace

class tst_DebugPrinters : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with the one of the same name without the suffix and runs it first,
    // then calls the other once per row.
    void printsExactText_data();
    void printsExactText();
    void blanksFollowEnumerationsOnly();
    void calendarItemLeavesBlanksOff();
};

void tst_DebugPrinters::printsExactText_data()
{
    // Plain literals may be streamed into these QString columns because QTestData converts them;
    // other types have to match the column exactly.
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    addStatusRows();
    addItemEnumerationRows();
    addItemRows();
    addTimeZoneRows();
}

void tst_DebugPrinters::printsExactText()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// An enumeration is followed by a blank like any simple value. The structure is not, so the bar
// touches its closing brace, but the blank after the bar shows that the stream's own setting is
// back in force.
void tst_DebugPrinters::blanksFollowEnumerationsOnly()
{
    QCOMPARE(printedWithBlanks(Eas::SyncStatusSuccess), QStringLiteral("Eas::SyncStatusSuccess | "));
    QCOMPARE(printedWithBlanks(Eas::SyncStatus(2)), QStringLiteral("Eas::SyncStatus(Eas::CommonStatus(2)) | "));
    QCOMPARE(printedWithBlanks(MSSystemTime()), QStringLiteral("MSSystemTime{0-0-0, weekDay(0), 0:0:0.0}| "));
}

// Unlike the structure above, the calendar item leaves blanks off for the rest of the statement,
// so the two letters streamed after it run together as "ab".
void tst_DebugPrinters::calendarItemLeavesBlanksOff()
{
    QString text;
    QDebug(&text) << EasCalendarItem() << "a" << "b";
    QCOMPARE(text, QStringLiteral("CalendarItem{id:0,remind:-1,rspReq:EasItemsCommon::TUndefined,"
                                  "noNewTime:EasItemsCommon::TUndefined}ab"));
}

QTEST_GUILESS_MAIN(tst_DebugPrinters)
#include "tst_debugprinters.moc"

/*
 * Feeds small fixtures of mail elements through EmailAppDataParser and compares the resulting
 * EasEmailItem with expected values. Most tests go through readMail(), which sets up a new parser,
 * drives it over one ApplicationData and hands back the mail. Some look at field values, others at
 * the list of element codes that the parser records while change recording is on. Warnings count
 * as results too: QTest::ignoreMessage() makes a test fail if an announced message does not
 * appear. The last test works without readMail(), because it needs one parser to go through two
 * mails in a row.
 */
#include "appdatadriver.h"
#include "emailappdataparser.h"

#include <QtTest>

namespace {

// Parses one mail with a parser of its own, so nothing carries over between calls. The result is
// copied to mail even when the driver does not end up ready, which is why callers wrap the call in
// QVERIFY: a false return ends the test before any field is compared.
bool readMail(const QByteArray &children, bool recordChanges, EasEmailItem &mail)
{
    EmailAppDataParser parser;
    // Recording has to be chosen before parse(), since the codes are collected while the elements
    // are being read.
    parser.setChangeItem(recordChanges);
    AppDataDriver driver(parser);
    driver.parse(appData(children));
    mail = parser.mailItem();
    return driver.ready();
}

using Codes = QList<unsigned int>;

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data is not a test itself: it
// fills the table for the slot with the same name without the suffix, which then runs once per
// row. The two names must therefore be changed together. Q_OBJECT in a .cpp file is also the
// reason for the moc include at the end.
class tst_EmailAppDataParser : public QObject
{
    Q_OBJECT

private slots:
    void readsMailFields();
    void keepsOpaqueBytes();
    void readsBodyPartAndAttachments();
    void readsMeetingRequest();
    void recordsChangedFieldsInChanges_data();
    void recordsChangedFieldsInChanges();
    void readsFlag_data();
    void readsFlag();
    void convertsNumbers_data();
    void convertsNumbers();
    void logsAndSkipsUnknownElements();
    void resetStartsNextMail();
};

// Sets the plain mail fields in one go with recording off. Numbers with a fixed meaning are
// expected as enum values, for example Importance 2 as HighImportance and body Type 2 as HtmlBody,
// while identifiers that merely look numeric stay text.
void tst_EmailAppDataParser::readsMailFields()
{
    EasEmailItem mail;
    QVERIFY(readMail("<email:To>\"dave\" &lt;dave@example.test&gt;</email:To>"
                     "<email:Cc>carol@example.test</email:Cc>"
                     "<email:DisplayTo>dave</email:DisplayTo>"
                     "<email:From>\"bob\" &lt;bob@example.test&gt;</email:From>"
                     "<email:Subject>Seed message 1 of 5</email:Subject>"
                     "<email:ThreadTopic>Seed message</email:ThreadTopic>"
                     "<email:DateReceived>2024-01-01T00:01:00.000Z</email:DateReceived>"
                     "<email:Importance>2</email:Importance>"
                     "<email:Read>0</email:Read>"
                     "<email:MessageClass>IPM.Note</email:MessageClass>"
                     "<email:ContentClass>urn:content-classes:message</email:ContentClass>"
                     "<email:Reply-To>bob &lt;bob@example.test&gt;</email:Reply-To>"
                     "<email:InternetCPID>65001</email:InternetCPID>"
                     "<base:Body><base:Type>2</base:Type><base:Truncated>1</base:Truncated>"
                     "<base:Preview>Seed</base:Preview><base:Data>&lt;p&gt;Seed&lt;/p&gt;</base:Data>"
                     "<base:EstimatedDataSize>120</base:EstimatedDataSize></base:Body>"
                     "<email:Categories><email:Category>Blue</email:Category><email:Category>Work</email:Category>"
                     "</email:Categories>"
                     "<email2:LastVerbExecuted>2</email2:LastVerbExecuted>"
                     "<email2:LastVerbExecutionTime>2024-01-02T10:00:00.000Z</email2:LastVerbExecutionTime>"
                     "<email2:ReceivedAsBcc>1</email2:ReceivedAsBcc>"
                     "<email2:Sender>assistant@example.test</email2:Sender>"
                     "<email2:AccountId>2</email2:AccountId>"
                     "<email2:UmCallerID>+4930123</email2:UmCallerID>"
                     "<email2:UmUserNotes>call back</email2:UmUserNotes>"
                     "<base:NativeBodyType>2</base:NativeBodyType>",
                     false, mail));

    // The fixture writes the angle brackets as XML entities, so the expected address has the real
    // characters. The quotes around the display name are part of the value and must survive.
    QCOMPARE(mail.recipientsTo(), QStringLiteral("\"dave\" <dave@example.test>"));
    QCOMPARE(mail.recipientsCc(), QStringLiteral("carol@example.test"));
    QCOMPARE(mail.displayTo(), QStringLiteral("dave"));
    QCOMPARE(mail.fromAddress(), QStringLiteral("\"bob\" <bob@example.test>"));
    QCOMPARE(mail.subject(), QStringLiteral("Seed message 1 of 5"));
    QCOMPARE(mail.threadTopic(), QStringLiteral("Seed message"));
    QCOMPARE(mail.dateReceived(), QStringLiteral("2024-01-01T00:01:00.000Z"));
    QCOMPARE(mail.importance(), EasEmailItem::HighImportance);
    QCOMPARE(mail.read(), false);
    QCOMPARE(mail.messageClass(), QStringLiteral("IPM.Note"));
    QCOMPARE(mail.contentClass(), QStringLiteral("urn:content-classes:message"));
    QCOMPARE(mail.replyTo(), QStringLiteral("bob <bob@example.test>"));
    // Kept as a string although it is all digits, as is the AccountId further down; a comparison
    // with a number would not fit these getters.
    QCOMPARE(mail.internetCPID(), QStringLiteral("65001"));
    QCOMPARE(mail.body().type(), EasBodyContainer::HtmlBody);
    QCOMPARE(mail.body().truncated(), true);
    QCOMPARE(mail.body().preview(), QStringLiteral("Seed"));
    QCOMPARE(mail.body().data(), QStringLiteral("<p>Seed</p>"));
    QCOMPARE(mail.body().estimatedDataSize(), 120);
    // The order of the Category elements is kept. The parentheses around the braces keep the comma
    // inside from splitting the macro argument.
    QCOMPARE(mail.categories(), QStringList({QStringLiteral("Blue"), QStringLiteral("Work")}));
    QCOMPARE(mail.lastVerbExecuted(), EasEmailItem::LastVerbReplyToAll);
    QCOMPARE(mail.lastVerbExecutedTime(), QStringLiteral("2024-01-02T10:00:00.000Z"));
    QCOMPARE(mail.receivedAsBcc(), true);
    QCOMPARE(mail.sender(), QStringLiteral("assistant@example.test"));
    QCOMPARE(mail.accountId(), QStringLiteral("2"));
    QCOMPARE(mail.callerId(), QStringLiteral("+4930123"));
    QCOMPARE(mail.userNotes(), QStringLiteral("call back"));
    QCOMPARE(mail.nativeBodyType(), EasItemsCommon::HTMLNativeBodyType);
    // Many fields were read, yet no code is listed, because readMail() was called with recording
    // off.
    QVERIFY(mail.changedFields().isEmpty());
}

// Both values contain zero bytes, the first one at its start, in its middle of sorts and at its
// end. Comparing them as QByteArray against hex checks the full length, which handling them as
// zero-terminated strings would cut short.
void tst_EmailAppDataParser::keepsOpaqueBytes()
{
    // Base64 in the fixture, opaque bytes on the wire.
    EasEmailItem mail;
    QVERIFY(readMail("<email2:ConversationId>AAEC/wA=</email2:ConversationId>"
                     "<email2:ConversationIndex>AdlrqS8A</email2:ConversationIndex>",
                     false, mail));
    QCOMPARE(mail.conversationId(), QByteArray::fromHex("000102ff00"));
    QCOMPARE(mail.conversationIndex(), QByteArray::fromHex("01d96ba92f00"));
}

// BodyPart, Attachment and Body share element names such as Data, Type and EstimatedDataSize. The
// test checks that a value lands in the container that encloses it: 300 goes to the body part and
// 40 to the first attachment.
void tst_EmailAppDataParser::readsBodyPartAndAttachments()
{
    EasEmailItem mail;
    QVERIFY(readMail("<base:BodyPart><base:Status>1</base:Status><base:Type>2</base:Type>"
                     "<base:EstimatedDataSize>300</base:EstimatedDataSize><base:Truncated>1</base:Truncated>"
                     "<base:Data>&lt;p&gt;part&lt;/p&gt;</base:Data><base:Preview>part</base:Preview></base:BodyPart>"
                     "<base:Attachments>"
                     "<base:Attachment><base:DisplayName>notes.txt</base:DisplayName>"
                     "<base:FileReference>mail/INBOX/1/2</base:FileReference><base:Method>1</base:Method>"
                     "<base:EstimatedDataSize>40</base:EstimatedDataSize><base:Data>dropped</base:Data>"
                     "<base:IsInline>1</base:IsInline><base:ContentId>c1</base:ContentId>"
                     "<base:ContentLocation>loc</base:ContentLocation></base:Attachment>"
                     "<base:Attachment><base:DisplayName>photo.jpg</base:DisplayName>"
                     "<base:FileReference>mail/INBOX/1/3</base:FileReference></base:Attachment>"
                     "</base:Attachments>",
                     false, mail));

    const EasBodyPartContainer part = mail.bodyPart();
    QCOMPARE(part.status(), EasBodyPartContainer::BodyPartStatusSuccess);
    QCOMPARE(part.type(), EasBodyContainer::HtmlBody);
    QCOMPARE(part.estimatedDataSize(), 300);
    QCOMPARE(part.truncated(), true);
    QCOMPARE(part.data(), QStringLiteral("<p>part</p>"));
    QCOMPARE(part.preview(), QStringLiteral("part"));
    // Data of an attachment has no target: the body stays untouched.
    QVERIFY(mail.body().data().isNull());

    // The size check comes first because QCOMPARE leaves the test on a mismatch, so at(0) and
    // at(1) below are not reached with a shorter list.
    QCOMPARE(mail.attachments().size(), 2);
    const EasAttachmentContainer first = mail.attachments().at(0);
    QCOMPARE(first.displayName(), QStringLiteral("notes.txt"));
    QCOMPARE(first.fileReference(), QStringLiteral("mail/INBOX/1/2"));
    QCOMPARE(first.method(), EasAttachmentContainer::NormalAttachment);
    QCOMPARE(first.estimatedDataSize(), 40);
    QCOMPARE(first.isInline(), true);
    QCOMPARE(first.contentId(), QStringLiteral("c1"));
    QCOMPARE(first.contentLocation(), QStringLiteral("loc"));
    // The second attachment is compared as a whole with a container that has just these two fields
    // set. Method, IsInline, ContentId or other values left over from the first attachment would
    // make the two differ.
    EasAttachmentContainer second;
    second.setDisplayName(QStringLiteral("photo.jpg"));
    second.setFileReference(QStringLiteral("mail/INBOX/1/3"));
    QCOMPARE(mail.attachments().at(1), second);
}

// Reads a meeting request with a nested recurrence rule. Elements from two code pages are mixed
// inside both containers, and both page prefixes must reach the same object.
void tst_EmailAppDataParser::readsMeetingRequest()
{
    EasEmailItem mail;
    QVERIFY(readMail("<email:MeetingRequest>"
                     "<email:AllDayEvent>257</email:AllDayEvent>"
                     "<email:StartTime>2024-03-04T09:00:00.000Z</email:StartTime>"
                     "<email:DTStamp>2024-03-01T08:00:00.000Z</email:DTStamp>"
                     "<email:EndTime>2024-03-04T10:00:00.000Z</email:EndTime>"
                     "<email:InstanceType>1</email:InstanceType>"
                     "<email:Location>Room 4</email:Location>"
                     "<email:Organizer>dave@example.test</email:Organizer>"
                     "<email:RecurrenceId>20240311T090000Z</email:RecurrenceId>"
                     "<email:Reminder>15</email:Reminder>"
                     "<email:ResponseRequested>1</email:ResponseRequested>"
                     "<email:Recurrences><email:Recurrence>"
                     "<email:Recurrence_Type>1</email:Recurrence_Type>"
                     "<email:Recurrence_Interval>1</email:Recurrence_Interval>"
                     "<email:Recurrence_Occurrences>10</email:Recurrence_Occurrences>"
                     "<email:Recurrence_DayOfWeek>2</email:Recurrence_DayOfWeek>"
                     "<email2:CalendarType>1</email2:CalendarType>"
                     "<email2:IsLeapMonth>0</email2:IsLeapMonth>"
                     "<email2:FirstDayOfWeek>1</email2:FirstDayOfWeek>"
                     "</email:Recurrence></email:Recurrences>"
                     "<email:Sensitivity>0</email:Sensitivity>"
                     "<email:BusyStatus>1</email:BusyStatus>"
                     "<email:TimeZone>xP///wAA</email:TimeZone>"
                     "<email:GlobalObjId>BAAAAIIA4AB0xbcQGoLgCAAAAAA=</email:GlobalObjId>"
                     "<email:DisallowNewTimeProposal>5</email:DisallowNewTimeProposal>"
                     "<email2:MeetingMessageType>1</email2:MeetingMessageType>"
                     "</email:MeetingRequest>",
                     false, mail));

    const EasMeetingRequestContainer request = mail.meetingRequest();
    // Flags are reduced to 0 or 1 whatever number was sent: 257 is expected as 1 here, and the 5
    // in DisallowNewTimeProposal also becomes 1 below. The int casts make the comparison one
    // between plain numbers.
    QCOMPARE(int(request.allDayEvent()), 1);
    QCOMPARE(request.startTime(), QStringLiteral("2024-03-04T09:00:00.000Z"));
    QCOMPARE(request.dtStamp(), QStringLiteral("2024-03-01T08:00:00.000Z"));
    QCOMPARE(request.endTime(), QStringLiteral("2024-03-04T10:00:00.000Z"));
    QCOMPARE(request.instanceType(), EasMeetingRequestContainer::RecurringSeries);
    QCOMPARE(request.location(), QStringLiteral("Room 4"));
    QCOMPARE(request.organizer(), QStringLiteral("dave@example.test"));
    QCOMPARE(request.recurrenceId(), QStringLiteral("20240311T090000Z"));
    QCOMPARE(request.reminder(), 15);
    QCOMPARE(int(request.responseRequested()), 1);
    QCOMPARE(request.sensitivity(), EasCalendarItemCommon::SensitivityNormal);
    QCOMPARE(request.busyStatus(), EasCalendarItemCommon::BusyStatusTentative);
    QCOMPARE(request.timeZone(), QStringLiteral("xP///wAA"));
    // Unlike ConversationId, this value is expected exactly as the Base64 text from the fixture,
    // not as decoded bytes, even though the getter returns a QByteArray. TimeZone above stays text
    // in the same way.
    QCOMPARE(request.globalObjId(), QByteArray("BAAAAIIA4AB0xbcQGoLgCAAAAAA="));
    QCOMPARE(int(request.disallowNewTimeProposal()), 1);
    QCOMPARE(request.meetingMessageType(), EasMeetingRequestContainer::InitialRequestMessage);
    QVERIFY(!request.elementValid());

    // Guards first() below, which must not be called on an empty list.
    QCOMPARE(request.recurrences().size(), 1);
    const EasRecurrenceContainer rule = request.recurrences().first();
    QCOMPARE(rule.type(), EasRecurrenceContainer::RecursWeekly);
    QCOMPARE(rule.interval(), 1);
    QCOMPARE(rule.occurrences(), 10);
    QCOMPARE(rule.dayOfWeek(), 2);
    QCOMPARE(rule.calendarType(), EasRecurrenceContainer::GregorianCalendar);
    QCOMPARE(int(rule.leapMonth()), 0);
    QCOMPARE(rule.firstDayOfWeek(), EasRecurrenceContainer::Monday);
    // The rule belongs to the meeting request, not to the mail.
    QVERIFY(rule.recurrenceId().isNull());
    // A Recurrences element can also stand directly in the mail, as the number conversion rows
    // show, so the parser has to pick the target by the enclosing container.
    QVERIFY(mail.recurrences().isEmpty());
}

// Each row gives the child elements and the codes expected while recording is on. A code stands
// for an element that was sent, not for a value that was stored, so it appears even when the value
// could not be converted or has no place in the mail.
void tst_EmailAppDataParser::recordsChangedFieldsInChanges_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<Codes>("inChange");

    QTest::newRow("read") << QByteArray("<email:Read>1</email:Read>") << Codes{0x0215};
    QTest::newRow("unconverted-importance-still-sent")
        << QByteArray("<email:Importance>x</email:Importance>") << Codes{0x0212};
    // The code of Data is listed although the text is dropped. Attachments and Attachment add no
    // codes of their own, in contrast to Categories and Flag in the rows below.
    QTest::newRow("attachment-data-without-target")
        << QByteArray("<base:Attachments><base:Attachment><base:Data>x</base:Data></base:Attachment></base:Attachments>")
        << Codes{0x110B};
    // Two Category elements yield 0x021C once, and it comes before 0x021B of the enclosing
    // Categories. Read then precedes Subject as in the fixture, so the list follows the document
    // and is not sorted by number.
    QTest::newRow("each-code-once-in-order")
        << QByteArray("<email:Categories><email:Category>a</email:Category><email:Category>b</email:Category>"
                      "</email:Categories><email:Read>0</email:Read><email:Subject>s</email:Subject>")
        << Codes{0x021C, 0x021B, 0x0215, 0x0214};
    QTest::newRow("voice-mail-leaves-recorded")
        << QByteArray("<email2:UmAttOrder>1</email2:UmAttOrder>") << Codes{0x1608};
    // An empty Flag is how the server clears a mail's flag.
    QTest::newRow("cleared-flag") << QByteArray("<email:Flag/>") << Codes{0x023A};
    // As with Categories, the inner FlagStatus is listed before the Flag that contains it.
    QTest::newRow("set-flag")
        << QByteArray("<email:Flag><email:FlagStatus>2</email:FlagStatus></email:Flag>") << Codes{0x023B, 0x023A};
    // Likewise an empty Categories clears the mail's categories.
    QTest::newRow("cleared-categories") << QByteArray("<email:Categories/>") << Codes{0x021B};
}

// Reads the same children twice, first with recording on and then off. The second pass must give
// an empty list, which shows that the codes depend on the switch and not on the content.
void tst_EmailAppDataParser::recordsChangedFieldsInChanges()
{
    QFETCH(QByteArray, children);
    QFETCH(Codes, inChange);

    // An ignoreMessage() call covers a single occurrence, and the Importance row warns in both
    // passes, so the announcement is repeated before the second read.
    if (children.contains("Importance"))
        QTest::ignoreMessage(QtWarningMsg, "Cannot convert to uint: \"x\"");
    EasEmailItem mail;
    QVERIFY(readMail(children, true, mail));
    QCOMPARE(mail.changedFields(), inChange);

    if (children.contains("Importance"))
        QTest::ignoreMessage(QtWarningMsg, "Cannot convert to uint: \"x\"");
    QVERIFY(readMail(children, false, mail));
    QCOMPARE(mail.changedFields(), Codes());
}

// The status column uses -1 for a flag without FlagStatus. An empty container and a missing status
// are separate things: the type-only row has status -1 but is not empty.
void tst_EmailAppDataParser::readsFlag_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("flagType");

    // A mail without any Flag element also reports an empty container. What sets a cleared flag
    // apart is its code 0x023A in changedFields(), which needs recording to be on.
    QTest::newRow("empty") << QByteArray("<email:Flag/>") << true << -1 << QString();
    QTest::newRow("active") << QByteArray("<email:Flag><email:FlagStatus>2</email:FlagStatus></email:Flag>")
                            << false << 2 << QString();
    QTest::newRow("type-only") << QByteArray("<email:Flag><email:FlagType>Follow up</email:FlagType></email:Flag>")
                               << false << -1 << QStringLiteral("Follow up");
    // Task dates are not kept; the flag is still read.
    QTest::newRow("with-task-dates")
        << QByteArray("<email:Flag><email:FlagStatus>1</email:FlagStatus>"
                      "<email:CompleteTime>2024-03-05T10:00:00.000Z</email:CompleteTime>"
                      "<tasks:DateCompleted>2024-03-05T10:00:00.000Z</tasks:DateCompleted></email:Flag>")
        << false << 1 << QString();
}

void tst_EmailAppDataParser::readsFlag()
{
    QFETCH(QByteArray, children);
    QFETCH(bool, empty);
    QFETCH(int, status);
    QFETCH(QString, flagType);

    // DateCompleted is code 2315, which is 9 * 256 + 11. An unhandled element is logged three
    // times, for its start, its text and its end. The pattern is anchored only at the front
    // because the text message lacks the code page and token that follow the number in the other
    // two.
    if (children.contains("tasks:")) {
        for (int event = 0; event < 3; ++event)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^unhandled field: 2315")));
    }
    EasEmailItem mail;
    QVERIFY(readMail(children, false, mail));
    QCOMPARE(mail.flag().isEmptyContainer(), empty);
    QCOMPARE(int(mail.flag().status()), status);
    QCOMPARE(mail.flag().flagType(), flagType);
}

// Covers valid, out-of-range and unreadable numbers. An empty warning means that no message is
// announced. The warning texts have to match to the character: the Body conversions print two
// spaces after the colon, those for Read and Importance one.
void tst_EmailAppDataParser::convertsNumbers_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");

    QTest::newRow("truncated-0") << QByteArray("<base:Body><base:Truncated>0</base:Truncated></base:Body>")
                                 << QString() << "truncated" << 0;
    // A negative number is accepted as input for this flag without a warning and reads as false,
    // unlike "yes" in the next row, which reads as false but warns.
    QTest::newRow("truncated-negative") << QByteArray("<base:Body><base:Truncated>-1</base:Truncated></base:Body>")
                                        << QString() << "truncated" << 0;
    QTest::newRow("truncated-not-a-number")
        << QByteArray("<base:Body><base:Truncated>yes</base:Truncated></base:Body>")
        << "Cannot convert to bool:  \"yes\"" << "truncated" << 0;
    // A failed conversion does not always leave 0 behind: Read is expected as 1 here, and
    // Importance as 1 in the next row.
    QTest::newRow("read-not-a-number") << QByteArray("<email:Read>no</email:Read>")
                                       << "Cannot convert to bool: \"no\"" << "read" << 1;
    QTest::newRow("importance-negative") << QByteArray("<email:Importance>-1</email:Importance>")
                                         << "Cannot convert to uint: \"-1\"" << "importance" << 1;
    QTest::newRow("body-size") << QByteArray("<base:Body><base:EstimatedDataSize>1.5</base:EstimatedDataSize></base:Body>")
                               << "Cannot convert to int:  \"1.5\"" << "size" << 0;
    // The text 6 converts without trouble; it is the recurrence rule that turns the value down, so
    // the message has a different wording and severity, and weekOfMonth stays 0.
    QTest::newRow("week-of-month-refused-by-rule")
        << QByteArray("<email:Recurrences><email:Recurrence><email:Recurrence_WeekOfMonth>6</email:Recurrence_WeekOfMonth>"
                      "</email:Recurrence></email:Recurrences>")
        << "Tried to set WeekOfMonth value to 6" << "weekOfMonth" << 0;
    QTest::newRow("interval") << QByteArray("<email:Recurrences><email:Recurrence><email:Recurrence_Interval>2"
                                            "</email:Recurrence_Interval></email:Recurrence></email:Recurrences>")
                              << QString() << "interval" << 2;
}

void tst_EmailAppDataParser::convertsNumbers()
{
    QFETCH(QByteArray, children);
    QFETCH(QString, warning);
    QFETCH(QString, field);
    QFETCH(int, value);

    // The refusal by the recurrence rule is logged as critical and the conversion failures as
    // warnings. ignoreMessage() matches the type as well as the text, so a new row with another
    // severity needs a change here.
    if (!warning.isEmpty())
        QTest::ignoreMessage(warning.startsWith(QLatin1String("Tried")) ? QtCriticalMsg : QtWarningMsg,
                             qPrintable(warning));
    EasEmailItem mail;
    QVERIFY(readMail(children, false, mail));
    // All fields are collected for each row, though a fixture sets just one. value(0) returns a
    // default rule when the mail has no recurrences, where at(0) would be invalid. The field
    // column must use one of these keys, since looking up an unknown name yields 0.
    const QHash<QString, int> values = {
        {QStringLiteral("truncated"), mail.body().truncated()},
        {QStringLiteral("read"), mail.read()},
        {QStringLiteral("importance"), mail.importance()},
        {QStringLiteral("size"), mail.body().estimatedDataSize()},
        {QStringLiteral("weekOfMonth"), mail.recurrences().value(0).weekOfMonth()},
        {QStringLiteral("interval"), mail.recurrences().value(0).interval()},
    };
    QCOMPARE(values.value(field), value);
}

void tst_EmailAppDataParser::logsAndSkipsUnknownElements()
{
    // The old Email body elements and MIME data are not read; text directly
    // inside a container is no value either.
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 524 , codePage 2 , token 12");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 524");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 524 , codePage 2 , token 12");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 566 , codePage 2 , token 54");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 566");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 566 , codePage 2 , token 54");
    // 4362 is 17 * 256 + 10, the Body of the other code page. That element is known, so its start
    // and end are silent and just the stray text inside it is logged.
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 4362");
    EasEmailItem mail;
    QVERIFY(readMail("<email:Body>old body</email:Body><email:MIMEData>mime</email:MIMEData>"
                     "<base:Body>stray</base:Body><email:Subject>kept</email:Subject>",
                     true, mail));
    QCOMPARE(mail.subject(), QStringLiteral("kept"));
    QVERIFY(mail.body().data().isNull());
    // Recording was on, yet neither the unknown elements nor the Body with stray text left a code.
    // Subject, which follows them, is still read and recorded.
    QCOMPARE(mail.changedFields(), Codes{0x0214});
}

// Runs two ApplicationData elements through one parser. The first mail fills a body part, a flag
// and an attachment, the second has just a subject, so anything that reset() failed to clear would
// show up in the second mail.
void tst_EmailAppDataParser::resetStartsNextMail()
{
    EmailAppDataParser parser;
    QList<EasEmailItem> mails;
    // The callback runs once per finished mail. It has to copy the mail before reset() clears the
    // parser. Parser and list are captured by reference and so must outlive the driver, which
    // their order of declaration ensures.
    AppDataDriver driver(parser, [&] {
        mails << parser.mailItem();
        parser.reset();
    });
    // Set once, before parsing starts. It holds for the first mail, until reset() in the callback
    // switches it off.
    parser.setChangeItem(true);
    driver.parse(appDataDocument(
        "<ApplicationData><email:Subject>one</email:Subject>"
        "<base:BodyPart><base:Data>part of one</base:Data></base:BodyPart>"
        "<email:Flag><email:FlagStatus>2</email:FlagStatus></email:Flag>"
        "<base:Attachments><base:Attachment><base:DisplayName>a</base:DisplayName></base:Attachment></base:Attachments>"
        "</ApplicationData>"
        "<ApplicationData><email:Subject>two</email:Subject></ApplicationData>"));
    QVERIFY(driver.ready());

    QCOMPARE(mails.size(), 2);
    QCOMPARE(mails.at(0).bodyPart().data(), QStringLiteral("part of one"));
    // The extra parentheses keep the commas between the codes from being taken as macro argument
    // separators.
    QCOMPARE(mails.at(0).changedFields(), (Codes{0x0214, 0x110B, 0x023B, 0x023A, 0x1110}));
    const EasEmailItem &second = mails.at(1);
    QCOMPARE(second.subject(), QStringLiteral("two"));
    QVERIFY(second.bodyPart().data().isNull());
    QVERIFY(second.flag().isEmptyContainer());
    QVERIFY(second.attachments().isEmpty());
    // Reset switches recording off until the owner asks again.
    QCOMPARE(second.changedFields(), Codes());
}

// Provides main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_EmailAppDataParser)

#include "tst_emailappdataparser.moc"

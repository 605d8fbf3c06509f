/*
 * Checks the bytes that the Add, Change, Delete and Fetch commands encode to at each protocol
 * version, and the client ids that Add derives from local ids. Data rows pair a factory for a
 * command with the XML expected per version. encodesCommands() builds the command, encodes it
 * below a Commands root through commandsBody() and compares the result with the encoded form of
 * that XML. The small builders at the top make the items, so a row spells out only the fields it
 * is about. Two further tests cover items without a local id and the length limit of client ids.
 */
#include "eastags.h"
#include "requestbodies.h"
#include "synccommandadd.h"
#include "synccommandchange.h"
#include "synccommanddelete.h"
#include "synccommandfetch.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace RequestBodies;

namespace {

using MakeCommand = std::function<SyncCommandBase *()>;

// Encodes one command below a Commands root, as a collection does.
QByteArray commandsBody(const SyncCommandBase &command, EasAccount::ProtocolVersion version)
{
    // The command writes into an encoder that already has a root, and it must leave the insertion
    // point on that root, or the next command would land inside its elements. If it does not, the
    // returned text matches no expected body, so the comparison fails and shows the reason.
    WbxmlEncoder encoder;
    WBXMLTreeNode *root = encoder.appendElement(EasTag::page(EasTag::AirSyncCommands),
                                                EasTag::token(EasTag::AirSyncCommands), true);
    command.encode(encoder, version);
    if (encoder.currentNode() != root)
        return QByteArray("insertion point moved");
    return encoder.encoded();
}

// All namespace prefixes used by the rows are declared here once, so the inner fragments can use
// them freely. A command that writes nothing is not compared with this wrapper but with a bare
// empty Commands element.
QByteArray commands(const QByteArray &inner)
{
    return "<Commands xmlns=\"AirSync:\" xmlns:email=\"Email:\" xmlns:email2=\"Email2:\" xmlns:cal=\"Calendar:\""
           " xmlns:contacts=\"Contacts:\" xmlns:base=\"AirSyncBase:\">"
           + inner + "</Commands>";
}

// The returned command belongs to the caller, as for the other builders of commands;
// encodesCommands() puts it into a unique_ptr.
SyncCommandBase *mailChange(const EasEmailItem &item)
{
    auto *command = new SyncCommandChange;
    command->appendEmailItem(item);
    return command;
}

SyncCommandBase *eventAdd(const EasCalendarItem &item)
{
    auto *command = new SyncCommandAdd;
    command->appendCalendarItem(item);
    return command;
}

SyncCommandBase *contactAdd(const EasContactsItem &item)
{
    auto *command = new SyncCommandAdd;
    command->appendContactsItem(item);
    return command;
}

// The changed fields steer what a Change sends. With EmailRead alone only the read flag goes out,
// while with none, or with a further field, the whole mail does.
EasEmailItem mail(const QString &serverId, std::initializer_list<unsigned int> changed = {})
{
    EasEmailItem item;
    item.setServerId(serverId);
    for (unsigned int code : changed)
        item.appendChangedField(code);
    return item;
}

EasCalendarItem timedEvent(const QString &localId)
{
    EasCalendarItem item;
    item.setLocalId(localId);
    item.setStartTime(QStringLiteral("20240305T100000Z"));
    item.setEndTime(QStringLiteral("20240305T110000Z"));
    return item;
}

// Uses local id 7 because eventAddXml() has that ClientId fixed in its text.
EasCalendarItem recurringEvent(const EasRecurrenceContainer &recurrence)
{
    EasCalendarItem item = timedEvent(QStringLiteral("7"));
    item.setRecurrence(recurrence);
    return item;
}

EasRecurrenceContainer recurrence(EasRecurrenceContainer::RecurrenceType type)
{
    EasRecurrenceContainer rule;
    rule.setType(type);
    return rule;
}

// The data is set to an empty string and not left unset. The rows below show that a mail writes it
// as an empty Data element, while an event leaves Data out.
EasBodyContainer emptyBody()
{
    EasBodyContainer body;
    body.setType(EasBodyContainer::PlainTextBody);
    body.setData(QStringLiteral(""));
    return body;
}

// An Add of the event with local id 7 holding the given application data.
QByteArray eventAddXml(const QByteArray &classElement, const QByteArray &data)
{
    return commands("<Add>" + classElement + "<ClientId>7</ClientId><ApplicationData>" + data
                    + "</ApplicationData></Add>");
}

// The first two versions share one body and have no Class element. From 14.0 on the Add names its
// class, and the two 14.x bodies are passed separately because their data can differ.
PerVersion eventAdds(const QByteArray &data12, const QByteArray &data14_0, const QByteArray &data14_1)
{
    const QByteArray calendarClass = "<Class>Calendar</Class>";
    return {eventAddXml(QByteArray(), data12), eventAddXml(QByteArray(), data12), eventAddXml(calendarClass, data14_0),
            eventAddXml(calendarClass, data14_1)};
}

// The end time stands before the start time, as in the encoded event, and both match the values
// set by timedEvent().
const QByteArray kTimes = "<cal:EndTime>20240305T110000Z</cal:EndTime><cal:StartTime>20240305T100000Z</cal:StartTime>";

} // namespace

// QFETCH and addColumn carry the factory in a QVariant, which needs the type to be known to the
// meta type system. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(MakeCommand)

class tst_SyncCommands : public QObject
{
    Q_OBJECT

private slots:
    void encodesCommands_data();
    void encodesCommands();
    void addWithoutLocalIdIsLeftOut();
    void clientIdKeepsPrefixAndBound_data();
    void clientIdKeepsPrefixAndBound();
};

void tst_SyncCommands::encodesCommands_data()
{
    // The column names and types must match the QFETCH calls in encodesCommands(). The column
    // holds a factory and not a command, so every row and version starts with a fresh object.
    QTest::addColumn<MakeCommand>("make");
    QTest::addColumn<EasAccount::ProtocolVersion>("version");
    QTest::addColumn<QByteArray>("expected");

    // Two ids in one command give two sibling Delete elements, not one element with two ServerIds.
    addVersionRows("delete-one-element-per-id",
                   MakeCommand([] {
                       auto *command = new SyncCommandDelete;
                       command->setServerIds({QStringLiteral("5:1"), QStringLiteral("5:2")});
                       return command;
                   }),
                   sameForAll(commands("<Delete><ServerId>5:1</ServerId></Delete>"
                                       "<Delete><ServerId>5:2</ServerId></Delete>")));
    addVersionRows("fetch",
                   MakeCommand([] {
                       auto *command = new SyncCommandFetch;
                       command->addServerId(QStringLiteral("5:3"));
                       return command;
                   }),
                   sameForAll(commands("<Fetch><ServerId>5:3</ServerId></Fetch>")));
    // An id held from before its characters were checked: "m\x01" would go
    // out as "m", another item's.
    addVersionRows("delete-of-an-id-that-cannot-go-as-stored",
                   MakeCommand([] {
                       auto *command = new SyncCommandDelete;
                       command->setServerIds({QStringLiteral("m\x01"), QStringLiteral("5:2")});
                       return command;
                   }),
                   sameForAll(commands("<Delete><ServerId>5:2</ServerId></Delete>")));
    // With its only id refused the command writes nothing at all, not even an empty Fetch element.
    addVersionRows("fetch-of-an-id-that-cannot-go-as-stored",
                   MakeCommand([] {
                       auto *command = new SyncCommandFetch;
                       command->addServerId(QStringLiteral("5:3\x1f"));
                       return command;
                   }),
                   sameForAll("<Commands xmlns=\"AirSync:\"/>"));
    // For a Change the whole element is dropped along with the id, application data included, and
    // the second mail is encoded as usual.
    addVersionRows("change-of-an-id-that-cannot-go-as-stored",
                   MakeCommand([] {
                       auto *command = new SyncCommandChange;
                       command->appendEmailItem(mail(QStringLiteral("m\x01"), {EasTag::EmailRead}));
                       command->appendEmailItem(mail(QStringLiteral("1:5"), {EasTag::EmailRead}));
                       return command;
                   }),
                   sameForAll(commands("<Change><ServerId>1:5</ServerId><ApplicationData>"
                                       "<email:Read>1</email:Read></ApplicationData></Change>")));
    // Server ids go back exactly as the server gave them, whatever their length. The limit of 64
    // characters holds for client ids only.
    addVersionRows("delete-of-a-long-id",
                   MakeCommand([] {
                       auto *command = new SyncCommandDelete;
                       command->setServerIds({QString(300, QLatin1Char('u'))});
                       return command;
                   }),
                   sameForAll(commands("<Delete><ServerId>" + QByteArray(300, 'u') + "</ServerId></Delete>")));
    // A command without content is valid input and must leave the root empty.
    addVersionRows("delete-without-ids", MakeCommand([] { return new SyncCommandDelete; }),
                   sameForAll("<Commands xmlns=\"AirSync:\"/>"));
    addVersionRows("add-without-items", MakeCommand([] { return new SyncCommandAdd; }),
                   sameForAll("<Commands xmlns=\"AirSync:\"/>"));

    // The mail has a subject and a high importance, but only Read is listed as changed, so neither
    // of them may appear. Read is 1 although it is never set here, because that is the initial
    // value of an item.
    addVersionRows("read-flag-alone",
                   MakeCommand([] {
                       EasEmailItem item = mail(QStringLiteral("1:5"), {EasTag::EmailRead});
                       item.setSubject(QStringLiteral("Not sent"));
                       item.setImportance(EasEmailItem::HighImportance);
                       return mailChange(item);
                   }),
                   sameForAll(commands("<Change><ServerId>1:5</ServerId><ApplicationData>"
                                       "<email:Read>1</email:Read></ApplicationData></Change>")));
    // The versions before 14.0 get no Categories element. Later ones get an empty one whenever the
    // whole mail is sent.
    const QByteArray fullReadAndFlag12 = commands("<Change><ServerId>1:5</ServerId><ApplicationData>"
                                                  "<email:Read>0</email:Read></ApplicationData></Change>");
    const QByteArray fullReadAndFlag14 = commands("<Change><ServerId>1:5</ServerId><ApplicationData>"
                                                  "<email:Read>0</email:Read><email:Categories/>"
                                                  "</ApplicationData></Change>");
    // A second changed field beside Read switches from the short form to the whole mail, which is
    // visible in the Categories element at 14.x. The item carries no flag data, so no Flag element
    // is expected in spite of the changed field.
    addVersionRows("read-and-flag-sends-whole-mail",
                   MakeCommand([] {
                       EasEmailItem item = mail(QStringLiteral("1:5"), {EasTag::EmailRead, EasTag::EmailFlag});
                       item.setRead(false);
                       return mailChange(item);
                   }),
                   {fullReadAndFlag12, fullReadAndFlag12, fullReadAndFlag14, fullReadAndFlag14});
    const QByteArray defaultMail12 = commands("<Change><ServerId>1:6</ServerId><ApplicationData>"
                                              "<email:Read>1</email:Read></ApplicationData></Change>");
    const QByteArray defaultMail14 = commands("<Change><ServerId>1:6</ServerId><ApplicationData>"
                                              "<email:Read>1</email:Read><email:Categories/></ApplicationData></Change>");
    // An empty list of changed fields also means the whole mail, so the result differs from the
    // row for the read flag alone by the Categories element.
    addVersionRows("default-mail", MakeCommand([] { return mailChange(mail(QStringLiteral("1:6"))); }),
                   {defaultMail12, defaultMail12, defaultMail14, defaultMail14});
    const QByteArray emptyData12 = commands("<Change><ServerId>1:6</ServerId><ApplicationData>"
                                            "<email:Read>1</email:Read><base:Body><base:Type>1</base:Type>"
                                            "<base:Data/></base:Body></ApplicationData></Change>");
    // The body goes between Read and Categories, so the 14.x text is not simply the older one with
    // something added at the end.
    const QByteArray emptyData14 = commands("<Change><ServerId>1:6</ServerId><ApplicationData>"
                                            "<email:Read>1</email:Read><base:Body><base:Type>1</base:Type>"
                                            "<base:Data/></base:Body><email:Categories/></ApplicationData></Change>");
    addVersionRows("mail-body-with-empty-data",
                   MakeCommand([] {
                       EasEmailItem item = mail(QStringLiteral("1:6"));
                       item.setBody(emptyBody());
                       return mailChange(item);
                   }),
                   {emptyData12, emptyData12, emptyData14, emptyData14});

    // A mail rule writes its numeric fields even when they are not set: occurrences, week of
    // month, day of month and month of year all appear as 0. Calendar rules further down leave
    // unset fields out.
    const QByteArray mailRules12 = "<email:Recurrences><email:Recurrence>"
                                   "<email:Recurrence_Type>1</email:Recurrence_Type>"
                                   "<email:Recurrence_Interval>2</email:Recurrence_Interval>"
                                   "<email:Recurrence_Until>20240625T100000Z</email:Recurrence_Until>"
                                   "<email:Recurrence_Occurrences>0</email:Recurrence_Occurrences>"
                                   "<email:Recurrence_WeekOfMonth>0</email:Recurrence_WeekOfMonth>"
                                   "<email:Recurrence_DayOfMonth>0</email:Recurrence_DayOfMonth>"
                                   "<email:Recurrence_DayOfWeek>4</email:Recurrence_DayOfWeek>"
                                   "<email:Recurrence_MonthOfYear>0</email:Recurrence_MonthOfYear>"
                                   "<email:RecurrenceId>20240305T100000Z</email:RecurrenceId>";
    // These elements are added to the shared part by version: calendar type and leap month from
    // 14.0 on, the first day of the week only at 14.1.
    const QByteArray mailRules14_0 = "<email2:CalendarType>1</email2:CalendarType><email2:IsLeapMonth>1</email2:IsLeapMonth>";
    const QByteArray mailRules14_1 = "<email2:FirstDayOfWeek>1</email2:FirstDayOfWeek>";
    const QByteArray mailHead = "<Change><ServerId>1:6</ServerId><ApplicationData><email:Read>1</email:Read>";
    // Closes everything that mailHead and mailRules12 leave open, so the version-specific elements
    // can be inserted just before it.
    const QByteArray mailRulesEnd = "</email:Recurrence></email:Recurrences></ApplicationData></Change>";
    const QByteArray mailRulesAt12 = commands(mailHead + mailRules12 + mailRulesEnd);
    // The rule sets all the optional fields for every version, which shows that the encoder and
    // not the caller decides what an older version gets. At 14.x the empty Categories element
    // stands before the recurrences.
    addVersionRows("mail-recurrences",
                   MakeCommand([] {
                       EasRecurrenceContainer rule = recurrence(EasRecurrenceContainer::RecursWeekly);
                       rule.setInterval(2);
                       rule.setUntil(QStringLiteral("20240625T100000Z"));
                       rule.setDayOfWeek(4);
                       rule.setRecurrenceId(QStringLiteral("20240305T100000Z"));
                       rule.setCalendarType(EasRecurrenceContainer::GregorianCalendar);
                       rule.setLeapMonth(1);
                       rule.setFirstDayOfWeek(EasRecurrenceContainer::Monday);
                       EasEmailItem item = mail(QStringLiteral("1:6"));
                       item.setRecurrences({rule});
                       return mailChange(item);
                   }),
                   {mailRulesAt12, mailRulesAt12,
                    commands(mailHead + "<email:Categories/>" + mailRules12 + mailRules14_0 + mailRulesEnd),
                    commands(mailHead + "<email:Categories/>" + mailRules12 + mailRules14_0 + mailRules14_1
                             + mailRulesEnd)});

    // The ClientId is the plain local id "m1" because no prefix is set on the command.
    const QByteArray mailAdd12 = commands("<Add><ClientId>m1</ClientId><ApplicationData>"
                                          "<email:Read>1</email:Read></ApplicationData></Add>");
    const QByteArray mailAdd14 = commands("<Add><Class>Email</Class><ClientId>m1</ClientId><ApplicationData>"
                                          "<email:Read>1</email:Read><email:Categories/></ApplicationData></Add>");
    // The contact and the event are appended before the mail, yet only the mail goes out. The
    // choice follows the kind of item, not the order of the calls.
    addVersionRows("only-the-mails-of-mixed-items",
                   MakeCommand([] {
                       auto *command = new SyncCommandAdd;
                       EasContactsItem contact;
                       contact.setLocalId(QStringLiteral("c1"));
                       contact.setFirstName(QStringLiteral("Dora"));
                       command->appendContactsItem(contact);
                       command->appendCalendarItem(timedEvent(QStringLiteral("e1")));
                       EasEmailItem item;
                       item.setLocalId(QStringLiteral("m1"));
                       command->appendEmailItem(item);
                       return command;
                   }),
                   {mailAdd12, mailAdd12, mailAdd14, mailAdd14});

    // The body keeps its Type but gets no Data element, in contrast to the same body in a mail. It
    // stands before the times at every version.
    addVersionRows("event-body-with-empty-data",
                   MakeCommand([] {
                       EasCalendarItem item = timedEvent(QStringLiteral("7"));
                       item.setBody(emptyBody());
                       return eventAdd(item);
                   }),
                   eventAdds("<base:Body><base:Type>1</base:Type></base:Body>" + kTimes,
                             "<base:Body><base:Type>1</base:Type></base:Body>" + kTimes,
                             "<base:Body><base:Type>1</base:Type></base:Body>" + kTimes));
    // Start and end are written even when they are not set, as empty elements, while an unset uid
    // produces no element.
    const QByteArray untimed = "<cal:EndTime/><cal:StartTime/>";
    addVersionRows("event-without-times-or-uid",
                   MakeCommand([] {
                       EasCalendarItem item;
                       item.setLocalId(QStringLiteral("7"));
                       return eventAdd(item);
                   }),
                   eventAdds(untimed, untimed, untimed));

    // The week of month given in the rule is missing here, since a weekly rule has no use for it.
    // Calendar type and leap month are not expected at any version either.
    const QByteArray weekly = kTimes + "<cal:Recurrence><cal:Recurrence_Type>1</cal:Recurrence_Type>"
                                       "<cal:Recurrence_DayOfWeek>62</cal:Recurrence_DayOfWeek></cal:Recurrence>";
    addVersionRows("weekly-rule-has-no-week-of-month",
                   MakeCommand([] {
                       EasRecurrenceContainer rule = recurrence(EasRecurrenceContainer::RecursWeekly);
                       rule.setDayOfWeek(62);
                       rule.setWeekOfMonth(2);
                       return eventAdd(recurringEvent(rule));
                   }),
                   eventAdds(weekly, weekly, weekly));
    // The rule is given both a count of 10 and an end date, and only the count goes out, because a
    // recurrence ends by one or the other.
    const QByteArray counted = kTimes + "<cal:Recurrence><cal:Recurrence_Type>0</cal:Recurrence_Type>"
                                        "<cal:Recurrence_Occurrences>10</cal:Recurrence_Occurrences>"
                                        "<cal:Recurrence_Interval>2</cal:Recurrence_Interval></cal:Recurrence>";
    addVersionRows("counted-rule-has-no-until",
                   MakeCommand([] {
                       EasRecurrenceContainer rule = recurrence(EasRecurrenceContainer::RecursDaily);
                       rule.setOccurrences(10);
                       rule.setInterval(2);
                       rule.setUntil(QStringLiteral("20240625T100000Z"));
                       return eventAdd(recurringEvent(rule));
                   }),
                   eventAdds(counted, counted, counted));
    // The Recurrence element is left open so that each version can add its own elements before the
    // closing tag.
    const QByteArray nthDay = kTimes + "<cal:Recurrence><cal:Recurrence_Type>3</cal:Recurrence_Type>"
                                       "<cal:Recurrence_WeekOfMonth>2</cal:Recurrence_WeekOfMonth>"
                                       "<cal:Recurrence_DayOfWeek>4</cal:Recurrence_DayOfWeek>";
    // This type is defined by week and weekday, here 2 and 4, so day of month 14 and month 3 are
    // dropped. From 14.0 on calendar type and leap month follow; the calendar type was not set and
    // goes out as 0, the leap month as the given 1.
    addVersionRows("monthly-on-nth-day",
                   MakeCommand([] {
                       EasRecurrenceContainer rule = recurrence(EasRecurrenceContainer::RecursMonthlyOnNthDay);
                       rule.setWeekOfMonth(2);
                       rule.setDayOfWeek(4);
                       rule.setDayOfMonth(14);
                       rule.setMonthOfYear(3);
                       rule.setLeapMonth(1);
                       return eventAdd(recurringEvent(rule));
                   }),
                   eventAdds(nthDay + "</cal:Recurrence>",
                             nthDay + "<cal:CalendarType>0</cal:CalendarType><cal:IsLeapMonth>1</cal:IsLeapMonth>"
                                      "</cal:Recurrence>",
                             nthDay + "<cal:CalendarType>0</cal:CalendarType><cal:IsLeapMonth>1</cal:IsLeapMonth>"
                                      "</cal:Recurrence>"));

    const QByteArray firstNameOnly12 = commands("<Add><ClientId>c1</ClientId><ApplicationData>"
                                                "<contacts:FirstName>Dora</contacts:FirstName>"
                                                "<base:Body><base:Type>1</base:Type></base:Body>"
                                                "</ApplicationData></Add>");
    const QByteArray firstNameOnly14 = commands("<Add><Class>Contacts</Class><ClientId>c1</ClientId><ApplicationData>"
                                                "<contacts:FirstName>Dora</contacts:FirstName>"
                                                "<base:Body><base:Type>1</base:Type></base:Body>"
                                                "</ApplicationData></Add>");
    // Only the body type is set, never its data, so the Body element holds a Type alone. Contact
    // fields that were not set produce no elements, which leaves the first name as the only one.
    addVersionRows("contact-first-name-and-null-body-data",
                   MakeCommand([] {
                       EasContactsItem contact;
                       contact.setLocalId(QStringLiteral("c1"));
                       contact.setFirstName(QStringLiteral("Dora"));
                       contact.setBodyContainerType(EasBodyContainer::PlainTextBody);
                       return contactAdd(contact);
                   }),
                   {firstNameOnly12, firstNameOnly12, firstNameOnly14, firstNameOnly14});
}

void tst_SyncCommands::encodesCommands()
{
    QFETCH(MakeCommand, make);
    QFETCH(EasAccount::ProtocolVersion, version);
    QFETCH(QByteArray, expected);

    // The factory returns a raw pointer, and taking it over at once frees the command even if the
    // comparison below leaves the function early.
    const std::unique_ptr<SyncCommandBase> command(make());
    COMPARE_WBXML(commandsBody(*command, version), document(expected));
}

// An event without a local id cannot be given a ClientId to match the reply of the server with, so
// it is logged and skipped. The event after it still goes out, with ClientId 7, and the subject of
// the skipped one must not appear.
void tst_SyncCommands::addWithoutLocalIdIsLeftOut()
{
    SyncCommandAdd command;
    EasCalendarItem unsaved = timedEvent(QString());
    unsaved.setSubject(QStringLiteral("Not saved yet"));
    command.setCalendarItems({unsaved, timedEvent(QStringLiteral("7"))});

    QTest::ignoreMessage(QtCriticalMsg, "local id shouldn't be empty for Add command");
    COMPARE_WBXML(commandsBody(command, EasAccount::ProtocolVersion14_1),
                  document(eventAddXml("<Class>Calendar</Class>", kTimes)));
}

void tst_SyncCommands::clientIdKeepsPrefixAndBound_data()
{
    QTest::addColumn<QString>("localId");
    QTest::addColumn<QString>("expected"); // empty: only the bounds are known

    // The prefix has 17 characters, which leaves 64 - 17 = 47 for a local id that is used
    // unchanged.
    const QString prefix = QStringLiteral("00c0ffee00c0ffee-");
    QTest::newRow("short") << QStringLiteral("17") << prefix + QStringLiteral("17");
    // The longest id that still fits as it stands: 17 + 47 = 64. It catches a limit that is off by
    // one.
    QTest::newRow("exactly-64") << QString(64 - prefix.size(), QLatin1Char('x'))
                                << prefix + QString(64 - prefix.size(), QLatin1Char('x'));
    // The local id has 72 characters and would make 89 with the prefix, so it has to be shortened.
    // How is not laid down here: the empty expected value makes the test check only the rules that
    // hold for every id.
    QTest::newRow("contact-id-too-long")
            << QStringLiteral("qtcontact:org.example.contacts.engine:datafolder=/home/user/.local:12345") << QString();
}

// Every ClientId of an install starts with its prefix, stays within the 64
// characters servers take, and is the same at every upload of the item.
void tst_SyncCommands::clientIdKeepsPrefixAndBound()
{
    QFETCH(QString, localId);
    QFETCH(QString, expected);

    SyncCommandAdd command;
    command.setClientIdPrefix(QStringLiteral("00c0ffee00c0ffee-"));
    const QString id = command.clientIdOf(localId);
    if (!expected.isEmpty())
        QCOMPARE(id, expected);
    // Shortening may change only the part after the prefix, so both conditions are checked for
    // long ids as well as for short ones.
    QVERIFY2(id.size() <= 64 && id.startsWith(QStringLiteral("00c0ffee00c0ffee-")), qPrintable(id));
    QCOMPARE(command.clientIdOf(localId), id);
    // Simply cutting the id at 64 characters would fail here. In the row "exactly-64" the extra 9
    // would be the 65th character and get lost, and two items would share one ClientId.
    QVERIFY(command.clientIdOf(localId + QLatin1Char('9')) != id);
}

// Runs without a GUI, since encoding needs no more than the core application object.
QTEST_GUILESS_MAIN(tst_SyncCommands)
#include "tst_synccommands.moc"

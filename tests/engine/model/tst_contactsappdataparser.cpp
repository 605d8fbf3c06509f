/*
 * Runs contact cards as XML fragments through AppDataDriver and a ContactsAppDataParser, then
 * checks the resulting EasContactsItem. One test reads a whole card, and two work from tables: one
 * row per text element, and one row per form of the notes, where a complete expected
 * EasBodyContainer is compared. The rest cover elements that are skipped with a log message and
 * the reuse of one parser for two cards, where the item has to be taken before reset() is called.
 */
#include "appdatadriver.h"
#include "contactsappdataparser.h"
#include "contactstexts.h"

#include <QtTest>

// Lets EasBodyContainer be the type of a column in readsNotes_data() and be fetched again in
// readsNotes(). The macro specialises a Qt template, so it has to stand outside the unnamed
// namespace below and before the first use.
Q_DECLARE_METATYPE(EasBodyContainer)

namespace {

// Reads one card with a parser of its own, so that calls do not affect each other. The contact is
// filled in whatever the result; it is the returned value that says whether the driver got
// through, and the tests check it first.
bool readContact(const QByteArray &children, EasContactsItem &contact)
{
    ContactsAppDataParser parser;
    AppDataDriver driver(parser);
    driver.parse(appData(children));
    contact = parser.contactItem();
    return driver.ready();
}

} // namespace

class tst_ContactsAppDataParser : public QObject
{
    Q_OBJECT

private slots:
    void readsContact();
    void storesEveryTextElement_data();
    void storesEveryTextElement();
    void readsNotes_data();
    void readsNotes();
    void logsAndSkipsUnknownElements();
    void resetStartsNextContact();
};

void tst_ContactsAppDataParser::readsContact()
{
    // As the loopback server sends a card; empty elements carry no value.
    EasContactsItem contact;
    QVERIFY(readContact("<contacts:LastName>Mustermann</contacts:LastName>"
                        "<contacts:FirstName>Erika</contacts:FirstName>"
                        "<contacts:MiddleName>Maria</contacts:MiddleName>"
                        "<contacts:Title>Dr.</contacts:Title>"
                        "<contacts:Suffix/>"
                        "<contacts:FileAs>Dr. Erika Mustermann</contacts:FileAs>"
                        "<contacts:CompanyName>Beispiel GmbH</contacts:CompanyName>"
                        "<contacts:Categories><contacts:Category>Kunden</contacts:Category>"
                        "<contacts:Category>VIP</contacts:Category></contacts:Categories>"
                        "<contacts2:NickName>Eri</contacts2:NickName>"
                        "<contacts:Email1Address>erika@example.test</contacts:Email1Address>"
                        "<contacts:BusinessStreet>Hauptstraße 1</contacts:BusinessStreet>"
                        "<contacts:Birthday>1980-05-17T00:00:00.000Z</contacts:Birthday>"
                        "<contacts:Children><contacts:Child>Max</contacts:Child></contacts:Children>"
                        "<contacts:WeightedRank>3</contacts:WeightedRank>"
                        "<contacts:Picture>/9j/4AAQSkZJRgABAQ==</contacts:Picture>"
                        "<base:Body><base:Type>1</base:Type><base:EstimatedDataSize>28</base:EstimatedDataSize>"
                        "<base:Data>Prefers calls in the morning</base:Data></base:Body>",
                        contact));

    QCOMPARE(contact.lastName(), QStringLiteral("Mustermann"));
    QCOMPARE(contact.firstName(), QStringLiteral("Erika"));
    QCOMPARE(contact.middleName(), QStringLiteral("Maria"));
    QCOMPARE(contact.title(), QStringLiteral("Dr."));
    // The card contains an empty Suffix element, and the result is null, as if it had not been
    // sent. This differs from the Location of a calendar exception, where an empty element gives
    // text that is not null.
    QVERIFY(contact.suffix().isNull());
    QCOMPARE(contact.fileAs(), QStringLiteral("Dr. Erika Mustermann"));
    QCOMPARE(contact.companyName(), QStringLiteral("Beispiel GmbH"));
    // Two Category children become two entries, in the order in which they were sent.
    QCOMPARE(contact.categories(), QStringList({QStringLiteral("Kunden"), QStringLiteral("VIP")}));
    QCOMPARE(contact.nickName(), QStringLiteral("Eri"));
    QCOMPARE(contact.email1Address(), QStringLiteral("erika@example.test"));
    // The ß takes two bytes in UTF-8, so this also checks that text is decoded properly. The file
    // itself has to stay in UTF-8 for the comparison to hold.
    QCOMPARE(contact.businessAddressStreet(), QStringLiteral("Hauptstraße 1"));
    QCOMPARE(contact.birthday(), QStringLiteral("1980-05-17T00:00:00.000Z"));
    QCOMPARE(contact.children(), QStringList{QStringLiteral("Max")});
    QCOMPARE(contact.weightedRank(), 3);
    // The picture is handed on as the text that was sent; the parser does not decode it.
    QCOMPARE(contact.picture(), QStringLiteral("/9j/4AAQSkZJRgABAQ=="));
    QCOMPARE(contact.body().type(), EasBodyContainer::PlainTextBody);
    QCOMPARE(contact.body().estimatedDataSize(), 28);
    QCOMPARE(contact.body().data(), QStringLiteral("Prefers calls in the morning"));
    QVERIFY(contact.changedFields().isEmpty());
}

void tst_ContactsAppDataParser::storesEveryTextElement_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("field");

    // Pairs each XML element with the name its field has in kContactTexts. The two often differ:
    // contacts:BusinessCity is stored as businessAddressCity, and
    // contacts:AssistantTelephoneNumber as assistantPhoneNumber. A new text element needs a row
    // here with exactly the name used in that table, as the test finds the field by comparing
    // names.
    const struct {
        const char *element;
        const char *field;
    } rows[] = {
        {"contacts:Anniversary", "anniversary"}, {"contacts:AssistantName", "assistantName"},
        {"contacts:AssistantTelephoneNumber", "assistantPhoneNumber"}, {"contacts:Birthday", "birthday"},
        {"contacts:Business2PhoneNumber", "business2PhoneNumber"}, {"contacts:BusinessCity", "businessAddressCity"},
        {"contacts:BusinessCountry", "businessAddressCountry"},
        {"contacts:BusinessPostalCode", "businessAddressPostalCode"},
        {"contacts:BusinessState", "businessAddressState"}, {"contacts:BusinessStreet", "businessAddressStreet"},
        {"contacts:BusinessFaxNumber", "businessFaxNumber"}, {"contacts:BusinessPhoneNumber", "businessPhoneNumber"},
        {"contacts:CarPhoneNumber", "carPhoneNumber"}, {"contacts:CompanyName", "companyName"},
        {"contacts:Department", "department"}, {"contacts:Email1Address", "email1Address"},
        {"contacts:Email2Address", "email2Address"}, {"contacts:Email3Address", "email3Address"},
        {"contacts:FileAs", "fileAs"}, {"contacts:FirstName", "firstName"},
        {"contacts:Home2PhoneNumber", "home2PhoneNumber"}, {"contacts:HomeCity", "homeAddressCity"},
        {"contacts:HomeCountry", "homeAddressCountry"}, {"contacts:HomePostalCode", "homeAddressPostalCode"},
        {"contacts:HomeState", "homeAddressState"}, {"contacts:HomeStreet", "homeAddressStreet"},
        {"contacts:HomeFaxNumber", "homeFaxNumber"}, {"contacts:HomePhoneNumber", "homePhoneNumber"},
        {"contacts:JobTitle", "jobTitle"}, {"contacts:LastName", "lastName"},
        {"contacts:MiddleName", "middleName"}, {"contacts:MobilePhoneNumber", "mobilePhoneNumber"},
        {"contacts:OfficeLocation", "officeLocation"}, {"contacts:OtherCity", "otherAddressCity"},
        {"contacts:OtherCountry", "otherAddressCountry"}, {"contacts:OtherPostalCode", "otherAddressPostalCode"},
        {"contacts:OtherState", "otherAddressState"}, {"contacts:OtherStreet", "otherAddressStreet"},
        {"contacts:PagerNumber", "pagerNumber"}, {"contacts:RadioPhoneNumber", "radioPhoneNumber"},
        {"contacts:Spouse", "spouse"}, {"contacts:Suffix", "suffix"}, {"contacts:Title", "title"},
        {"contacts:WebPage", "webPage"}, {"contacts:YomiCompanyName", "yomiCompanyName"},
        {"contacts:YomiFirstName", "yomiFirstName"}, {"contacts:YomiLastName", "yomiLastName"},
        {"contacts:Picture", "picture"}, {"contacts:Alias", "alias"},
        {"contacts2:CustomerId", "customerId"}, {"contacts2:GovernmentId", "governmentId"},
        {"contacts2:IMAddress", "imAddress"}, {"contacts2:IMAddress2", "imAddress2"},
        {"contacts2:IMAddress3", "imAddress3"}, {"contacts2:ManagerName", "managerName"},
        {"contacts2:CompanyMainPhone", "companyMainPhone"}, {"contacts2:AccountName", "accountName"},
        {"contacts2:NickName", "nickName"}, {"contacts2:MMS", "mms"},
    };
    // The element name also serves as the row name, so a failure shows directly which element was
    // stored wrongly.
    for (const auto &row : rows)
        QTest::newRow(row.element) << QByteArray(row.element) << QString::fromLatin1(row.field);
}

void tst_ContactsAppDataParser::storesEveryTextElement()
{
    QFETCH(QByteArray, element);
    QFETCH(QString, field);

    EasContactsItem contact;
    // The same word is sent for all elements, including Birthday and Picture. It is neither a date
    // nor an image and still has to come back, so the parser must store these as plain text
    // without checking them.
    QVERIFY(readContact("<" + element + ">value</" + element + ">", contact));

    // Exactly the one field holds the text.
    for (const TextField<EasContactsItem> &text : kContactTexts) {
        // For the row contacts:BusinessCity, the entry businessAddressCity must hold "value" and
        // all other entries must be empty. This catches text that lands in the wrong field as well
        // as text stored in two fields.
        const QString expected = QLatin1String(text.name) == field ? QStringLiteral("value") : QString();
        // text.get is a pointer to a getter. The brackets around contact.*text.get are needed
        // because a call binds more tightly than .* does. The field name is passed as the message,
        // since the row name gives only the element.
        QVERIFY2((contact.*text.get)() == expected, text.name);
    }
}

void tst_ContactsAppDataParser::readsNotes_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<EasBodyContainer>("body");

    // Holds just the three values the row sends: type 2 is HTML, truncated is 1, and the preview.
    // The data stays unset because the XML has no Data element.
    EasBodyContainer truncated;
    truncated.setTruncated(true);
    truncated.setPreview(QStringLiteral("Prefers"));
    truncated.setType(EasBodyContainer::HtmlBody);
    QTest::newRow("truncated-html")
        << QByteArray("<base:Body><base:Type>2</base:Type><base:Truncated>1</base:Truncated>"
                      "<base:Preview>Prefers</base:Preview></base:Body>")
        << QString() << truncated;
    // A Truncated of 0 gives a body equal to a new one, so false is the default and cannot be told
    // from a missing element.
    QTest::newRow("not-truncated") << QByteArray("<base:Body><base:Truncated>0</base:Truncated></base:Body>")
                                   << QString() << EasBodyContainer();
    // Text that is not a number is logged and the flag keeps its default. The two blanks after the
    // colon belong to the message, which is compared character by character.
    QTest::newRow("truncated-not-a-number")
        << QByteArray("<base:Body><base:Truncated>yes</base:Truncated></base:Body>")
        << QStringLiteral("Cannot convert to bool:  \"yes\"") << EasBodyContainer();
    // A BodyPart's own text names the part of a multipart reply that holds the notes.
    EasBodyContainer inPart;
    inPart.setPart(2);
    QTest::newRow("body-part-number") << QByteArray("<base:BodyPart>2</base:BodyPart>") << QString() << inPart;
    // An empty Data element leaves the body equal to one that was never filled.
    QTest::newRow("empty-data-is-no-data") << QByteArray("<base:Body><base:Data/></base:Body>") << QString()
                                           << EasBodyContainer();
}

void tst_ContactsAppDataParser::readsNotes()
{
    QFETCH(QByteArray, children);
    QFETCH(QString, warning);
    QFETCH(EasBodyContainer, body);

    // Only the row with a warning may register one. A registered message that does not arrive
    // counts as a failure, so doing this for the rows with an empty text would make them fail.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    EasContactsItem contact;
    QVERIFY(readContact(children, contact));
    QVERIFY(contact.body() == body);
}

void tst_ContactsAppDataParser::logsAndSkipsUnknownElements()
{
    // The old Contacts body, an attachment element; text directly inside a
    // known container is dropped silently.
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 265 , codePage 1 , token 9");
    // As in the calendar test, the number is code page times 256 plus token: 1 * 256 + 9 = 265 for
    // the old body, and 17 * 256 + 16 = 4368 for the attachment element.
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 265");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 265 , codePage 1 , token 9");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 4368 , codePage 17 , token 16");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 4368");
    QTest::ignoreMessage(QtWarningMsg, "unhandled field: 4368 , codePage 17 , token 16");
    QTest::ignoreMessage(QtWarningMsg, "Cannot convert to int: \"abc\"");
    EasContactsItem contact;
    QVERIFY(readContact("<contacts:Body>old notes</contacts:Body><base:DisplayName>x</base:DisplayName>"
                        "<contacts:Categories>stray</contacts:Categories>"
                        "<contacts:WeightedRank>abc</contacts:WeightedRank>"
                        "<contacts:LastName>kept</contacts:LastName>",
                        contact));
    // LastName comes last in the card, after everything that is skipped or unreadable. Finding it
    // shows that the parser carries on after each of those.
    QCOMPARE(contact.lastName(), QStringLiteral("kept"));
    QVERIFY(contact.body().data().isNull());
    QVERIFY(contact.categories().isEmpty());
    // An unreadable rank leaves 0, whereas an unreadable calendar reminder leaves -1. From the
    // value alone, a rank of 0 does not show whether a number was sent.
    QCOMPARE(contact.weightedRank(), 0);
}

void tst_ContactsAppDataParser::resetStartsNextContact()
{
    ContactsAppDataParser parser;
    QList<EasContactsItem> contacts;
    // The item is copied into the list first and the parser emptied afterwards, which makes it
    // ready for the next ApplicationData in the same document.
    AppDataDriver driver(parser, [&] {
        contacts << parser.contactItem();
        parser.reset();
    });
    driver.parse(appDataDocument(
        "<ApplicationData><contacts:FirstName>Erika</contacts:FirstName>"
        "<contacts:Categories><contacts:Category>VIP</contacts:Category></contacts:Categories>"
        "<contacts:Children><contacts:Child>Max</contacts:Child></contacts:Children>"
        "<base:Body><base:Data>notes</base:Data></base:Body></ApplicationData>"
        "<ApplicationData><contacts:FirstName>Seed</contacts:FirstName>"
        "<contacts:Children><contacts:Child>Ida</contacts:Child></contacts:Children></ApplicationData>"));
    QVERIFY(driver.ready());

    QCOMPARE(contacts.size(), 2);
    // The stored first contact still has its category after the reset, so resetting the parser
    // does not reach into items already taken from it.
    QCOMPARE(contacts.at(0).categories(), QStringList{QStringLiteral("VIP")});
    const EasContactsItem &second = contacts.at(1);
    QCOMPARE(second.firstName(), QStringLiteral("Seed"));
    QVERIFY(second.categories().isEmpty());
    // Both cards have a Children element. The list must be Ida alone; Max followed by Ida would
    // mean that the parser had gone on adding to the list of the first card.
    QCOMPARE(second.children(), QStringList{QStringLiteral("Ida")});
    QVERIFY(second.body().data().isNull());
}

QTEST_GUILESS_MAIN(tst_ContactsAppDataParser)

#include "tst_contactsappdataparser.moc"

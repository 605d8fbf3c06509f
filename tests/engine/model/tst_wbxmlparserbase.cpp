/*
 * Runs WBXML bytes through the parser and compares what comes out with written-down events, states
 * and log messages. RecordingParser turns the callbacks into short strings, while document() and
 * strings() let a row state its input as XML and its expectation as literals. Some tests feed
 * whole bodies to parse(), good, broken or refused by WbxmlCheck beforehand; others call the
 * handlers directly to walk the state machine, or try the number conversions alone. Log messages
 * are part of the expected result, so changing their wording breaks tests here. Tests that install
 * a silent message handler put the previous one back before they check anything.
 */
#include "wbxmlcheck.h"
#include "wbxmlencoder.h"
#include "wbxmlfixtures.h"
#include "wbxmllib_p.h"
#include "wbxmlparserbase.h"
#include "debugtools.h"

#include <QtTest>

namespace {

// Joins page and token into one four-digit hex code, the form the expected events use. Page 22
// with token 10 gives 22 * 256 + 10 = 5642, written "160a"; page 0 with token 5 gives "0005".
QString codeText(unsigned int codePage, unsigned int token)
{
    return QStringLiteral("%1").arg(codePage * 256 + token, 4, 16, QLatin1Char('0'));
}

// Writes down every event after the framework has handled it.
class RecordingParser : public WbxmlParserBase
{
public:
    // Holds the callbacks in the order they came. The tests compare the whole list, so a change to
    // the string formats below has to be made in the expected rows too.
    QStringList events;

    int state() const { return mState; }
    int depth() const { return mStack.size(); }

    // The base class goes first because it puts the element on the stack: the depth after "@" then
    // counts the new element, and a root reads "<0005@1".
    void onStartElement(unsigned int codePage, unsigned int token) override
    {
        WbxmlParserBase::onStartElement(codePage, token);
        events << QStringLiteral("<%1@%2").arg(codeText(codePage, token)).arg(mStack.size());
    }
    // Records no depth. Whether the stack emptied again is checked through depth() once the
    // document is read.
    void onEndElement(unsigned int codePage, unsigned int token) override
    {
        WbxmlParserBase::onEndElement(codePage, token);
        events << QStringLiteral("/%1").arg(codeText(codePage, token));
    }
    // Leaves the base class out, so its "Unhandled content" message does not appear in these
    // tests. Text and raw bytes are both kept, the bytes as hex: the content "1" reads "000b=1
    // [31]".
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override
    {
        events << QStringLiteral("%1=%2 [%3]").arg(codeText(codePage, token), text, QString::fromLatin1(data.toHex()));
    }
};

// Goes in front of the XML snippets in document(), so that the rows need to hold nothing but their
// elements.
const char kDoctype[] = "<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                        "\"http://www.microsoft.com/\">\n";

QByteArray document(const char *xml)
{
    return EasTest::xmlToWbxml(QByteArray(kDoctype) + xml);
}

// Reads the literals as UTF-8, as rows with umlauts need. A literal ends at its first NUL byte, so
// an expected event holding NUL bytes has to be built by length instead.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Swallows the messages of tests whose input makes varying noise. Whoever installs it keeps the
// previous handler and puts it back, or the messages of later tests would be lost as well.
void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

class tst_WbxmlParserBase : public QObject
{
    Q_OBJECT

private slots:
    void emptyBodyIsCompleteReply();
    void readsDocuments_data();
    void readsDocuments();
    void readsFixtureReply();
    void readsBodyWithoutWritingIt();
    void looksUpElementsAsTheLibraryDoes();
    void skipsUnknownElements();
    void rejectsBrokenDocuments_data();
    void rejectsBrokenDocuments();
    void neverReadyWhenTruncated();
    void refusesHostileBodies_data();
    void refusesHostileBodies();
    void acceptsDeepestAllowedNesting();
    void followsEventStateMachine_data();
    void followsEventStateMachine();
    void convertsWholeNumbers_data();
    void convertsWholeNumbers();
    void defaultHandlersOnlyLog();
};

void tst_WbxmlParserBase::emptyBodyIsCompleteReply()
{
    // Asking ready() before parse() shows that the positive answer afterwards comes from the empty
    // body and is not the parser's initial state.
    RecordingParser parser;
    QVERIFY(!parser.ready());
    parser.parse(QByteArray());
    QVERIFY(parser.ready());
    QCOMPARE(parser.state(), int(ParserBase::StateDone));
    QCOMPARE(parser.events, QStringList());
}

void tst_WbxmlParserBase::readsDocuments_data()
{
    QTest::addColumn<QByteArray>("wbxml");
    QTest::addColumn<QStringList>("events");

    // The header is version 1.3, an unknown public id, UTF-8 (0x6a = 106) and an empty string
    // table. The byte 05 lacks the content flag 0x40, so this one byte gives both the start and
    // the end event.
    QTest::newRow("root-without-children")
        << QByteArray::fromHex("03016a0005")
        << strings({"<0005@1", "/0005"});
    QTest::newRow("nested-elements")
        << document("<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>1</SyncKey>"
                    "<GetChanges/></Collection></Collections></Sync>")
        << strings({"<0005@1", "<001c@2", "<000f@3", "<000b@4", "000b=1 [31]", "/000b",
                       "<0013@4", "/0013", "/000f", "/001c", "/0005"});
    // The text itself contains NUL bytes, where strings() would stop. It is therefore converted
    // with its explicit size, less one for the terminator of the literal.
    const char opaque[] = "160a=\x01\x00\x02\x00 [01000200]";
    // The Base64 text AQACAA== stands for the bytes 01 00 02 00, which arrive raw and not as
    // Base64. The events also cover the change to page 0x16 and back to page 0 for the next
    // element.
    QTest::newRow("opaque-bytes-across-pages")
        << document("<Sync xmlns=\"AirSync:\" xmlns:e=\"Email2:\"><e:ConversationIndex>AQACAA==</e:ConversationIndex>"
                    "<SyncKey>2</SyncKey></Sync>")
        << (strings({"<0005@1", "<160a@2"}) << QString::fromUtf8(opaque, sizeof(opaque) - 1)
                                             << strings({"/160a", "<000b@2", "000b=2 [32]", "/000b", "/0005"}));
    // The bytes in brackets are the UTF-8 form of the text: "Ä" shows as c384 and "€" as e282ac.
    // The entity for the ampersand arrives as the single byte 26.
    QTest::newRow("utf8-text")
        << document("<FolderSync xmlns=\"FolderHierarchy:\"><DisplayName>Ärger &amp; Ünterlagen €</DisplayName>"
                    "</FolderSync>")
        << strings({"<0716@1", "<0707@2", "0707=Ärger & Ünterlagen € [c38472676572202620c39c6e7465726c6167656e20e282ac]", "/0707", "/0716"});
    // A server may use the string table even though the client does not.
    QTest::newRow("string-table-reference")
        << QByteArray::fromHex("03016a03616200454b83000101")
        << strings({"<0005@1", "<000b@2", "000b=ab [6162]", "/000b", "/0005"});
    // One element's content may come in pieces.
    QTest::newRow("inline-string-then-entity")
        << QByteArray::fromHex("03016a00454b03616200024101" "01")
        << strings({"<0005@1", "<000b@2", "000b=ab [6162]", "000b=A [41]", "/000b", "/0005"});
}

void tst_WbxmlParserBase::readsDocuments()
{
    QFETCH(QByteArray, wbxml);
    QFETCH(QStringList, events);

    RecordingParser parser;
    parser.parse(wbxml);
    // The events are compared before ready(), so a failing row shows where the events differ and
    // not just that the document was unfinished.
    QCOMPARE(parser.events, events);
    QVERIFY(parser.ready());
    QCOMPARE(parser.depth(), 0);
}

void tst_WbxmlParserBase::readsFixtureReply()
{
    RecordingParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("wbxml/sync-response-email.xml")));
    QVERIFY(parser.ready());
    QVERIFY(parser.events.contains(QStringLiteral("<110b@8"))); // AirSyncBase Data inside Body
    QVERIFY(parser.events.contains(QStringLiteral("110b=Hi Anna,\nsee the attached.\nCarl [")
                                   + QString::fromLatin1(QByteArray("Hi Anna,\nsee the attached.\nCarl").toHex())
                                   + QLatin1Char(']')));
    // These five bytes are not valid UTF-8. The expected text goes through the same conversion as
    // the received one, and the hex in brackets proves that the bytes themselves came through
    // unchanged.
    QVERIFY(parser.events.contains(QStringLiteral("160a=%1 [01d96ba92f]").arg(
        QString::fromUtf8(QByteArray::fromHex("01d96ba92f")))));
    QCOMPARE(parser.events.last(), QStringLiteral("/0005"));
}

// The body goes to the library as the caller holds it: bytes in read-only
// memory must parse, and come out unchanged.
void tst_WbxmlParserBase::readsBodyWithoutWritingIt()
{
    static const char body[] = "\x03\x01\x6a\x00\x45\x4b\x03\x31\x2d\x35\x00\x01\x01";
    // fromRawData() makes no copy, so the parser gets the static array itself. The size is reduced
    // by one to leave out the terminator of the literal, which is not part of the document.
    const QByteArray wbxml = QByteArray::fromRawData(body, int(sizeof(body)) - 1);
    RecordingParser parser;
    parser.parse(wbxml);
    QVERIFY(parser.ready());
    QCOMPARE(parser.events, strings({"<0005@1", "<000b@2", "000b=1-5 [312d35]", "/000b", "/0005"}));
    QCOMPARE(wbxml, QByteArray::fromHex("03016a00454b03312d35000101"));
    QCOMPARE(wbxml.constData(), body);
}

// The library takes the first entry of the table with an element's code: the
// parser's reordered table must hold the same entries and answer each code
// with the entry the library's own table answers it with.
void tst_WbxmlParserBase::looksUpElementsAsTheLibraryDoes()
{
    // Collects the entries in table order up to the one without a name, which ends the table. The
    // pointers lead into the table itself, nothing is copied.
    const auto entries = [](const WBXMLLangEntry *language) {
        QVector<const WBXMLTagEntry *> list;
        for (const WBXMLTagEntry *entry = language->tagTable; entry->xmlName; ++entry)
            list << entry;
        return list;
    };
    // Mimics a linear search: where several entries share page and token, the first one wins. The
    // order among such entries is thus what a reordering must keep, while entries of different
    // codes may change places.
    const auto firstWithCode = [](const QVector<const WBXMLTagEntry *> &list, const WBXMLTagEntry *wanted) {
        for (const WBXMLTagEntry *entry : list) {
            if (entry->wbxmlCodePage == wanted->wbxmlCodePage && entry->wbxmlToken == wanted->wbxmlToken)
                return entry;
        }
        // The cast gives both return statements the same type, which a lambda without a declared
        // return type needs.
        return static_cast<const WBXMLTagEntry *>(nullptr);
    };
    const WBXMLLangEntry *stock = wbxml_tables_get_table(WBXML_LANG_AIRSYNC);
    const WBXMLLangEntry *ordered = WbxmlParserBase::language();
    QVERIFY(ordered);
    // Two distinct tables are required here, otherwise the comparison below would hold a table
    // against itself and prove nothing.
    QVERIFY(ordered->tagTable != stock->tagTable);
    QCOMPARE(ordered->langID, stock->langID);
    const QVector<const WBXMLTagEntry *> stockEntries = entries(stock);
    const QVector<const WBXMLTagEntry *> orderedEntries = entries(ordered);
    QCOMPARE(orderedEntries.size(), stockEntries.size());
    for (const WBXMLTagEntry *entry : stockEntries) {
        const WBXMLTagEntry *libraryFinds = firstWithCode(stockEntries, entry);
        const WBXMLTagEntry *parserFinds = firstWithCode(orderedEntries, entry);
        // A missing entry has to stop the test at this point, as the next lines read through the
        // pointer. The message names the element that got lost.
        QVERIFY2(parserFinds, entry->xmlName);
        QCOMPARE(parserFinds->xmlName, libraryFinds->xmlName);
        QCOMPARE(parserFinds->options, libraryFinds->options);
    }
    // An element of a page the reordering moved back still reads.
    RecordingParser parser;
    parser.parse(document("<Settings xmlns=\"Settings:\"><Status>1</Status></Settings>"));
    QVERIFY(parser.ready());
    QCOMPARE(parser.events, strings({"<1205@1", "<1206@2", "1206=1 [31]", "/1206", "/1205"}));
}

void tst_WbxmlParserBase::skipsUnknownElements()
{
    // Sync holding a token its page does not define (0x3F, with content "x"), then SyncKey 1.
    RecordingParser parser;
    // Expected twice: one call accounts for one message, and the test fails if an announced
    // message does not come.
    QTest::ignoreMessage(QtCriticalMsg, "Unsupported name type, literal: unknown");
    QTest::ignoreMessage(QtCriticalMsg, "Unsupported name type, literal: unknown");
    // 7f is token 0x3f with the content flag 0x40. It gives no start or end event, and its text
    // "x" is reported for the enclosing element 0005. SyncKey then opens at depth 2, so the
    // unknown element left nothing on the stack.
    parser.parse(QByteArray::fromHex("03016a0045" "7f037800" "01" "4b033100" "01" "01"));
    QVERIFY(parser.ready());
    QCOMPARE(parser.events, strings({"<0005@1", "0005=x [78]", "<000b@2", "000b=1 [31]", "/000b", "/0005"}));
}

void tst_WbxmlParserBase::rejectsBrokenDocuments_data()
{
    QTest::addColumn<QByteArray>("wbxml");

    QTest::newRow("not-wbxml") << QByteArray("hello");
    QTest::newRow("header-only") << QByteArray::fromHex("03016a00");
    QTest::newRow("root-not-closed") << QByteArray::fromHex("03016a00454b03300001");
    QTest::newRow("unterminated-string") << QByteArray::fromHex("03016a00454b034142");
    // The length byte 0x10 promises 16 bytes of opaque data, but just two bytes follow. The next
    // row does the same to the string table: 0x7f announces 127 bytes and two are there.
    QTest::newRow("opaque-longer-than-body") << QByteArray::fromHex("03016a0045c3104101");
    QTest::newRow("string-table-longer-than-body") << QByteArray::fromHex("03016a7f6162");
    // The offset 0x40 = 64 points past a table of three bytes.
    QTest::newRow("string-reference-outside-table") << QByteArray::fromHex("03016a0361620045834001");
    QTest::newRow("attributes-not-supported") << QByteArray::fromHex("03016a00c5054401");
    QTest::newRow("processing-instruction") << QByteArray::fromHex("03016a0045430061620001014301");
}

void tst_WbxmlParserBase::rejectsBrokenDocuments()
{
    QFETCH(QByteArray, wbxml);

    const QtMessageHandler previous = qInstallMessageHandler(quietHandler);
    RecordingParser parser;
    parser.parse(wbxml);
    // The handler goes back before the check, because a failing QVERIFY2 leaves the function at
    // once and would skip anything after it.
    qInstallMessageHandler(previous);
    QVERIFY2(!parser.ready(), qPrintable(parser.events.join(QLatin1Char(' '))));
}

void tst_WbxmlParserBase::neverReadyWhenTruncated()
{
    const QByteArray whole = EasTest::fixtureWbxml(QStringLiteral("wbxml/sync-response-email.xml"));
    QVERIFY(!whole.isEmpty());

    const QtMessageHandler previous = qInstallMessageHandler(quietHandler);
    QList<int> readyAt;
    // Starts at length 1, as an empty body counts as a complete reply. The lengths that read as
    // ready are collected and compared after the loop, so a failure leaves the message handler
    // restored and lists the offending lengths.
    for (int length = 1; length <= whole.size(); ++length) {
        RecordingParser parser;
        parser.parse(whole.left(length));
        if (parser.ready())
            readyAt << length;
    }
    qInstallMessageHandler(previous);
    QCOMPARE(readyAt, QList<int>{whole.size()});
}

void tst_WbxmlParserBase::refusesHostileBodies_data()
{
    QTest::addColumn<QByteArray>("wbxml");
    QTest::addColumn<QString>("problem");

    const QByteArray header = QByteArray::fromHex("03016a00");
    // The library would abort the process on these two.
    QTest::newRow("entity-code-2^31") << header + QByteArray::fromHex("4502888080800001")
                                      << QStringLiteral("entity code 2147483648 out of range");
    QTest::newRow("entity-code-beyond-32-bits") << header + QByteArray::fromHex("4502fafdfdfd0201")
                                                << QStringLiteral("multi-byte integer of more than 32 bits");
    QTest::newRow("opaque-length-beyond-32-bits") << header + QByteArray::fromHex("45c3ffffffffff0f01")
                                                  << QStringLiteral("multi-byte integer of more than 32 bits");
    // A public id of "80 00" is no string table index to the library: it
    // reads the charset and the table from the next bytes.
    QTest::newRow("public-id-zero-in-two-bytes") << QByteArray::fromHex("0380000001066802f8fdfdfd06")
                                                 << QStringLiteral("multi-byte integer of more than 32 bits");
    QTest::newRow("nesting-past-stack")
        << header + QByteArray(100000, '\x45') + QByteArray(100000, '\x01')
        << QStringLiteral("elements nested deeper than 100");
    // One level more than is accepted; acceptsDeepestAllowedNesting() covers the other side of the
    // limit. The byte 45 is element 5 with content, so a run of them nests that deep.
    QTest::newRow("nesting-one-too-deep")
        << header + QByteArray(101, '\x45') + QByteArray(101, '\x01')
        << QStringLiteral("elements nested deeper than 100");
    // The character set 87 77 takes two bytes: 7 * 128 + 119 = 1015.
    QTest::newRow("two-byte-charset") << QByteArray::fromHex("0301877700") + QByteArray::fromHex("05")
                                      << QStringLiteral("two-byte character set 1015");
    QTest::newRow("attributes") << header + QByteArray::fromHex("c5054401")
                                << QStringLiteral("unsupported token 0xc5");
    QTest::newRow("literal-element") << QByteArray::fromHex("03016a0361620004000101")
                                     << QStringLiteral("unsupported token 0x04");
    QTest::newRow("processing-instruction-after-root") << header + QByteArray::fromHex("05430501")
                                                       << QStringLiteral("processing instruction after the root element");
    QTest::newRow("end-before-root") << header + QByteArray::fromHex("0105")
                                     << QStringLiteral("end token outside any element");
}

void tst_WbxmlParserBase::refusesHostileBodies()
{
    QFETCH(QByteArray, wbxml);
    QFETCH(QString, problem);

    // The check is asked directly first, then parse() has to log the same text. The empty event
    // list shows that the body is refused before the first element is handed on, and toXml()
    // refuses it too by returning an empty text.
    QCOMPARE(WbxmlCheck::problem(wbxml), problem);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Refusing WBXML body: ") + problem));
    RecordingParser parser;
    parser.parse(wbxml);
    QVERIFY(!parser.ready());
    QCOMPARE(parser.state(), int(ParserBase::StateError));
    QCOMPARE(parser.events, QStringList());
    QCOMPARE(WbxmlEncoder::toXml(wbxml), QString());
}

void tst_WbxmlParserBase::acceptsDeepestAllowedNesting()
{
    const QByteArray wbxml = QByteArray::fromHex("03016a00") + QByteArray(WbxmlCheck::MaxDepth, '\x45')
        + QByteArray(WbxmlCheck::MaxDepth, '\x01');
    QCOMPARE(WbxmlCheck::problem(wbxml), QString());
    RecordingParser parser;
    parser.parse(wbxml);
    QVERIFY(parser.ready());
    QCOMPARE(parser.events.size(), 2 * WbxmlCheck::MaxDepth);
    // Ordinary messages have to pass the check as well, so that its limits do not turn away what
    // the engine really exchanges.
    for (const QString &name : {QStringLiteral("sync-request.xml"), QStringLiteral("foldersync-response.xml"),
                                QStringLiteral("sync-response-email.xml"),
                                QStringLiteral("itemoperations-fetch-credentials.xml")})
        QCOMPARE(WbxmlCheck::problem(EasTest::fixtureWbxml(QStringLiteral("wbxml/") + name)), QString());
}

void tst_WbxmlParserBase::followsEventStateMachine_data()
{
    // D start document, E end document, <x / >x element x start / end (page 0), c characters.
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("messages");

    // The states as the rows show them: 0 before the document, 1 document started, 2 inside an
    // element, 3 error, 4 done. Tokens are hexadecimal, so "<b" opens element 11.
    QTest::newRow("root-without-children") << QStringLiteral("D <5 >5 E") << 4 << QStringList();
    QTest::newRow("open-after-start") << QStringLiteral("D") << 1 << QStringList();
    QTest::newRow("inside-element") << QStringLiteral("D <5 <b") << 2 << QStringList();
    QTest::newRow("end-differs-from-innermost")
        << QStringLiteral("D <5 <b >5") << 3 << strings({"Top element does not match"});
    QTest::newRow("end-without-open-element") << QStringLiteral("D >5") << 3 << strings({"Top element does not match"});
    // Each event after the error logs a message and leaves the state at 3. Starts and document
    // ends say "Unexpected state", element ends say "Incorrect state".
    QTest::newRow("error-is-final")
        << QStringLiteral("D >5 <5 >5 E") << 3
        << strings({"Top element does not match", "Unexpected state: 3", "Incorrect state: 3",
                       "Unexpected state: 3"});
    QTest::newRow("element-before-document") << QStringLiteral("<5") << 3 << strings({"Unexpected state: 0"});
    QTest::newRow("end-before-document") << QStringLiteral(">5") << 3 << strings({"Incorrect state: 0"});
    QTest::newRow("document-ends-inside-element") << QStringLiteral("D <5 E") << 3 << strings({"Unexpected state: 2"});
    QTest::newRow("document-ends-twice") << QStringLiteral("D E E") << 3 << strings({"Unexpected state: 4"});
    QTest::newRow("document-ends-before-start") << QStringLiteral("E") << 3 << strings({"Unexpected state: 0"});
    QTest::newRow("element-after-end") << QStringLiteral("D E <5") << 3 << strings({"Unexpected state: 4"});
    // Text in the wrong place is logged but is no error: the state stays 1, and the document still
    // ends as done.
    QTest::newRow("text-outside-elements") << QStringLiteral("D c <5 >5 E") << 4 << strings({"Wrong state: 1"});
    QTest::newRow("text-before-document") << QStringLiteral("c") << 0 << strings({"Wrong state: 0"});
    // A new document start is the way out of the error state, so one parser can be used again
    // after a failure.
    QTest::newRow("new-document-leaves-error") << QStringLiteral("D >5 D E") << 4 << strings({"Top element does not match"});
}

void tst_WbxmlParserBase::followsEventStateMachine()
{
    QFETCH(QString, events);
    QFETCH(int, state);
    QFETCH(QStringList, messages);

    for (const QString &message : messages)
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));

    RecordingParser parser;
    const QStringList steps = events.split(QLatin1Char(' '));
    for (const QString &step : steps) {
        // Steps without a token, such as "D", give an empty text here, which converts to 0 and is
        // not used by their handlers.
        const unsigned int token = step.mid(1).toUInt(nullptr, 16);
        switch (step.at(0).toLatin1()) {
        case 'D': parser.onStartDocument(); break;
        case 'E': parser.onEndDocument(); break;
        case '<': parser.onStartElement(0, token); break;
        case '>': parser.onEndElement(0, token); break;
        case 'c': parser.onCharacters(QStringLiteral("text"), QByteArray("text")); break;
        }
    }
    QCOMPARE(parser.state(), state);
    QCOMPARE(parser.ready(), state == ParserBase::StateDone);
}

void tst_WbxmlParserBase::convertsWholeNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<bool>("signedOk");
    QTest::addColumn<int>("signedValue");
    QTest::addColumn<bool>("unsignedOk");
    QTest::addColumn<uint>("unsignedValue");

    // Failed conversions leave the value at its previous 77.
    QTest::newRow("decimal") << QStringLiteral("12") << 10 << true << 12 << true << 12u;
    QTest::newRow("hex") << QStringLiteral("ff") << 16 << true << 255 << true << 255u;
    QTest::newRow("negative") << QStringLiteral("-1") << 10 << true << -1 << false << 77u;
    QTest::newRow("not-a-number") << QStringLiteral("x") << 10 << false << 77 << false << 77u;
    QTest::newRow("empty") << QStringLiteral("") << 10 << false << 77 << false << 77u;
    QTest::newRow("blanks") << QStringLiteral("   ") << 10 << false << 77 << false << 77u;
    QTest::newRow("trailing-garbage") << QStringLiteral("12a") << 10 << false << 77 << false << 77u;
    // 2147483648 is one more than a signed 32-bit integer holds and still fits the unsigned one,
    // so the two conversions differ. In the next row 4294967296 is too large for both.
    QTest::newRow("above-int") << QStringLiteral("2147483648") << 10 << false << 77 << true << 2147483648u;
    QTest::newRow("above-uint") << QStringLiteral("4294967296") << 10 << false << 77 << false << 77u;
}

void tst_WbxmlParserBase::convertsWholeNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(bool, signedOk);
    QFETCH(int, signedValue);
    QFETCH(bool, unsignedOk);
    QFETCH(uint, unsignedValue);

    int value = 77;
    QCOMPARE(ParserBase::stringToInt(text, value, base), signedOk);
    QCOMPARE(value, signedValue);
    unsigned int uvalue = 77;
    QCOMPARE(ParserBase::stringToUint(text, uvalue, base), unsignedOk);
    QCOMPARE(uvalue, unsignedValue);
}

void tst_WbxmlParserBase::defaultHandlersOnlyLog()
{
    // The messages below are of info level, which the category has to let through or the expected
    // messages would not come.
    DebugTools::setCategoryLevel(const_cast<QLoggingCategory *>(&eas()), DebugTools::Info);

    WbxmlParserBase parser;
    QTest::ignoreMessage(QtInfoMsg, "Unhandled content, page: 0, token: 11, content: 42");
    parser.onContent(0, 11, QStringLiteral("42"), QByteArray("42"));
    QTest::ignoreMessage(QtInfoMsg, "Unhandled PI: target: xml, data: version");
    parser.onProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version"));
    // Handling single events this way does not complete a document. The empty body parsed next
    // does.
    QCOMPARE(parser.ready(), false);

    QTest::ignoreMessage(QtInfoMsg, "Nothing to parse");
    parser.parse(QByteArray());
    QVERIFY(parser.ready());

    DebugTools::setCategoryLevel(const_cast<QLoggingCategory *>(&eas()), DebugTools::Warning);
}

QTEST_GUILESS_MAIN(tst_WbxmlParserBase)
#include "tst_wbxmlparserbase.moc"

/*
 * Pins down the bytes WbxmlEncoder writes and how it behaves without a usable tree. Elements go
 * below the encoder's current node, which either moves into the new element or stays; encoded()
 * then turns the tree into a document, which the tests compare byte by byte or read back as XML.
 * Commands such as a contact's Add run through the same encoder, to check which characters of a
 * user's text survive. A refused append returns null and leaves the document as it was, so a
 * caller sets up a current root first.
 */
#include "asprotocolitem.h"
#include "eastags.h"
#include "foldercreatecommand.h"
#include "logcapture.h"
#include "synccommandadd.h"
#include "wbxmlencoder.h"
#include "wbxmlfixtures.h"
#include "wbxmllib_p.h"
#include "wbxmltreefailure.h"

#include <QtTest>

#include <functional>
#include <limits>

using namespace EasTag;

namespace {

// WBXML version 1.3, an unknown public id, UTF-8 as the character set and a string table of length
// 0. Texts therefore stand inline in the elements that follow.
const QByteArray kHeader = QByteArray::fromHex("03016a00");

using Build = std::function<void(WbxmlEncoder &)>;
// A whole request body.
using Encode = std::function<QByteArray()>;

// A Sync root (0x45 ... 0x01) around whatever the row writes.
QByteArray syncDocument(const QByteArray &bodyHex)
{
    // 0x45 is token 0x05 with the bit 0x40 that says content follows, and 0x01 closes it.
    // fromHex() skips the blanks that rows put between bytes for reading.
    return kHeader + QByteArray::fromHex("45" + bodyHex + "01");
}

// A document of nothing but an empty Sync root.
QByteArray rootOnly()
{
    // No content bit and no closing byte: an element without content is its bare token.
    return kHeader + QByteArray::fromHex("05");
}

QByteArray hexOf(const QByteArray &text)
{
    return text.toHex();
}

// The Add below a Commands root, as a collection writes it.
QByteArray addBody(const SyncCommandAdd &add)
{
    // add.encode() is given no parent and writes below the current node, so Commands has to be
    // made current first.
    WbxmlEncoder encoder;
    encoder.appendElement(page(AirSyncCommands), token(AirSyncCommands), true);
    add.encode(encoder, EasAccount::ProtocolVersion14_1);
    return encoder.encoded();
}

// The Add of a contact whose note holds the text.
QByteArray contactNote(const QString &note)
{
    EasContactsItem contact;
    contact.setLocalId(QStringLiteral("7"));
    contact.setBodyContainerType(EasBodyContainer::PlainTextBody);
    contact.setBodyContainerData(note);
    SyncCommandAdd add;
    add.appendContactsItem(contact);
    return addBody(add);
}

QByteArray eventSummary(const QString &summary)
{
    EasCalendarItem event;
    event.setLocalId(QStringLiteral("8"));
    event.setSubject(summary);
    SyncCommandAdd add;
    add.appendCalendarItem(event);
    return addBody(add);
}

} // namespace

// Lets the two function types serve as column types, which Qt Test handles through their metatype.
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(Encode)

class tst_WbxmlEncoder : public QObject
{
    Q_OBJECT

private slots:
    void newEncoderEncodesNothing();
    void writesExactBytes_data();
    void writesExactBytes();
    void textGoesWholeWithoutWhatXmlCannotCarry_data();
    void textGoesWholeWithoutWhatXmlCannotCarry();
    void encodesLikeTheFixtureHelper();
    void encodedIsRepeatable();
    void appendWithoutCurrentNodeAddsNothing();
    void currentNodeClimbsToNull();
    void keptNodeServesAsInsertionPoint();
    void refusesUnknownElement();
    void clearedEncoderReportsInvalid();
    void reportsTreeCreationFailure();
    void findsTagEntries_data();
    void findsTagEntries();
    void printsDocumentAsXml();
    void baseItemWritesNothing();
};

void tst_WbxmlEncoder::newEncoderEncodesNothing()
{
    WbxmlEncoder encoder;
    // isValid() tells of a tree to write into and not of content: a new encoder is valid and still
    // encodes to nothing.
    QVERIFY(encoder.isValid());
    QVERIFY(!encoder.currentNode());
    QCOMPARE(encoder.encoded(), QByteArray());
}

void tst_WbxmlEncoder::writesExactBytes_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QByteArray>("expected");

    // 0x4b is token 0x0B with the content bit, 03 opens an inline string and 00 ends it, then 01
    // closes the element.
    QTest::newRow("text-keeps-blanks")
        << Build([](WbxmlEncoder &e) { e.appendTextElement(0, 0x0B, QStringLiteral(" a b ")); })
        << syncDocument("4b 03 2061206220 00 01");
    QTest::newRow("text-utf8")
        << Build([](WbxmlEncoder &e) { e.appendTextElement(0, 0x0B, QStringLiteral("Grüße €")); })
        << syncDocument("4b 03 4772c3bcc39f6520e282ac 00 01");
    // An empty text still counts as content, so the element has its content bit and closing byte,
    // 4b 01. Compare the row empty-element, where the bare token 13 stands alone.
    QTest::newRow("text-empty")
        << Build([](WbxmlEncoder &e) { e.appendTextElement(0, 0x0B, QString()); })
        << syncDocument("4b 01");
    QTest::newRow("int-zero")
        << Build([](WbxmlEncoder &e) { e.appendIntElement(0, 0x0B, 0); })
        << syncDocument("4b 03 30 00 01");
    // The largest unsigned value would turn into -1 if it passed through a signed int.
    QTest::newRow("int-max")
        << Build([](WbxmlEncoder &e) { e.appendIntElement(0, 0x0B, std::numeric_limits<unsigned int>::max()); })
        << syncDocument("4b 03 " + hexOf("4294967295") + " 00 01");
    QTest::newRow("uint64-zero")
        << Build([](WbxmlEncoder &e) { e.appendUInt64Element(0, 0x0B, 0); })
        << syncDocument("4b 03 30 00 01");
    QTest::newRow("uint64-max")
        << Build([](WbxmlEncoder &e) {
               e.appendUInt64Element(0, 0x0B, std::numeric_limits<unsigned long long>::max());
           })
        << syncDocument("4b 03 " + hexOf("18446744073709551615") + " 00 01");
    // Opaque data, marked by c3, has its length in front, so it can hold zero bytes where a string
    // would end. 00 16 switches to code page 0x16 first. The constructor is given the length 3, as
    // it would otherwise stop at the leading zero.
    QTest::newRow("opaque-with-zero-bytes")
        << Build([](WbxmlEncoder &e) { e.appendByteArrayElement(0x16, 0x0A, QByteArray("\0\x01\0", 3)); })
        << syncDocument("00 16 4a c3 03 000100 01");
    const QByteArray longBytes = QByteArray(100, '\0') + QByteArray(100, '\xff');
    // A length above 127 takes several bytes of seven bits each: 200 is 1 * 128 + 72, written as
    // 81 with the continuation bit and then 48.
    QTest::newRow("opaque-multibyte-length")
        << Build([longBytes](WbxmlEncoder &e) { e.appendByteArrayElement(0x16, 0x0A, longBytes); })
        << syncDocument("00 16 4a c3 8148 " + longBytes.toHex() + " 01");
    QTest::newRow("opaque-empty")
        << Build([](WbxmlEncoder &e) { e.appendByteArrayElement(0x16, 0x0A, QByteArray()); })
        << syncDocument("00 16 4a c3 00 01");
    QTest::newRow("empty-element")
        << Build([](WbxmlEncoder &e) { e.appendElement(0, 0x13, false); })
        << syncDocument("13");
    QTest::newRow("nested-containers-across-pages")
        << Build([](WbxmlEncoder &e) {
               e.appendElement(page(AirSyncCollections), token(AirSyncCollections), true);
               e.appendElement(page(AirSyncCollection), token(AirSyncCollection), true);
               e.appendTextElement(0, 0x0B, QStringLiteral("0"));
               e.appendElement(page(AirSyncBaseBodyPreference), token(AirSyncBaseBodyPreference), true);
               e.appendIntElement(page(AirSyncBaseType), token(AirSyncBaseType), 1);
               // Back from BodyPreference to Collection. A page switch is written only where the
               // page differs from that of the tag before: 0011 ahead of BodyPreference and 0000
               // ahead of CollectionId.
               e.setCurrentNodeToParent();
               e.appendTextElement(page(AirSyncCollectionId), token(AirSyncCollectionId), QStringLiteral("5"));
               e.setCurrentNodeToParent();
               // Now at the root, which puts Wait beside Collections: its bare 24 follows the
               // bytes that close CollectionId, Collection and Collections.
               e.setCurrentNodeToParent();
               e.appendElement(page(AirSyncWait), token(AirSyncWait), false);
           })
        << syncDocument("5c 4f 4b 03 30 00 01 0011 45 46 03 31 00 01 01 0000 52 03 35 00 01 01 01 24");
}

void tst_WbxmlEncoder::writesExactBytes()
{
    QFETCH(Build, build);
    QFETCH(QByteArray, expected);

    WbxmlEncoder encoder;
    // The root must become current, as the rows append without naming a parent.
    QVERIFY(encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true));
    build(encoder);
    const QByteArray encoded = encoder.encoded();
    QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
}

void tst_WbxmlEncoder::textGoesWholeWithoutWhatXmlCannotCarry_data()
{
    QTest::addColumn<Encode>("encode");
    QTest::addColumn<QString>("sent"); // the element's text and end tag
    QTest::addColumn<QStringList>("logged");

    // Cut at the zero, the note would lose its second half. The row wants both halves joined with
    // nothing between them.
    const QString zero = QStringLiteral("door code 4711") + QChar(0) + QStringLiteral("alarm code 0815, key under mat");
    QTest::newRow("contact-note-zero")
            << Encode([zero] { return contactNote(zero); })
            << QStringLiteral(">door code 4711alarm code 0815, key under mat</Data>")
            << QStringList{QStringLiteral("The text of Data goes without its 1 zero or control character(s)")};
    const QString surrogate = QStringLiteral("Team ") + QChar(0xD800) + QStringLiteral(" lunch");
    QTest::newRow("event-summary-lone-surrogate")
            << Encode([surrogate] { return eventSummary(surrogate); })
            << QStringLiteral(">Team \uFFFD lunch</Subject>")
            << QStringList{QStringLiteral("The text of Subject goes with 1 lone surrogate(s) replaced by U+FFFD")};
    // U+FFFF is no control character, yet XML has no place for it either, so the log counts three:
    // 1, 0x1F and 0xFFFF.
    const QString controls = QStringLiteral("Bills") + QChar(1) + QChar(0x1F) + QStringLiteral(" 2026") + QChar(0xFFFF);
    QTest::newRow("folder-name-control-characters")
            << Encode([controls] {
                   return FolderCreateCommand::encodeBody(QStringLiteral("1"), QStringLiteral("0"), controls, 12);
               })
            << QStringLiteral(">Bills 2026</DisplayName>")
            << QStringList{QStringLiteral("The text of DisplayName goes without its 3 zero or control character(s)")};
    const QString key = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    QTest::newRow("sync-key-zero")
            << Encode([key] { return FolderCreateCommand::encodeBody(key, QStringLiteral("0"), QStringLiteral("x"), 12); })
            << QStringLiteral(">ab</SyncKey>")
            << QStringList{QStringLiteral("The text of SyncKey goes without its 1 zero or control character(s)")};
    // What XML carries goes as it is, unlogged: white space and a pair of
    // surrogates among it.
    const QString carried = QStringLiteral("a\tb\r\nc \U0001F389 d");
    QTest::newRow("contact-note-carried-as-is")
            << Encode([carried] { return contactNote(carried); })
            << QStringLiteral(">a\tb\r\nc \U0001F389 d</Data>") << QStringList();
}

// A WBXML inline string ends at its first zero byte, and the protocol's XML
// has no place for other control characters nor for lone surrogates: those
// characters alone go, never the text after them, and the log says so.
void tst_WbxmlEncoder::textGoesWholeWithoutWhatXmlCannotCarry()
{
    QFETCH(Encode, encode);
    QFETCH(QString, sent);
    QFETCH(QStringList, logged);

    LogCapture log;
    // The expected texts serve as patterns here, so escape() is needed for the parentheses in
    // "character(s)".
    for (const QString &text : logged)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(text)));
    const QString xml = WbxmlEncoder::toXml(encode());
    QVERIFY2(xml.contains(sent), qPrintable(xml));
    // Counting the warnings makes the row with an empty list a test as well: text that XML can
    // carry must not be logged at all.
    int warnings = 0;
    for (const LogCapture::Message &message : log.messages())
        warnings += message.type == QtWarningMsg ? 1 : 0;
    QCOMPARE(warnings, logged.size());
}

void tst_WbxmlEncoder::encodesLikeTheFixtureHelper()
{
    WbxmlEncoder encoder;
    encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true);
    encoder.appendElement(page(AirSyncCollections), token(AirSyncCollections), true);
    encoder.appendElement(page(AirSyncCollection), token(AirSyncCollection), true);
    encoder.appendTextElement(0, 0x0B, QStringLiteral("0"));
    encoder.appendTextElement(page(AirSyncCollectionId), token(AirSyncCollectionId), QStringLiteral("5"));

    const QByteArray fixture = EasTest::fixtureWbxml(QStringLiteral("wbxml/sync-request.xml"));
    QVERIFY(!fixture.isEmpty());
    // The current node is still the Collection. No climbing is needed before encoded(), which
    // writes the tree and closes the elements itself.
    QCOMPARE(encoder.encoded().toHex(' '), fixture.toHex(' '));
    QCOMPARE(EasTest::wbxmlToXml(encoder.encoded()), EasTest::fixtureXml(QStringLiteral("wbxml/sync-request.xml")));
}

void tst_WbxmlEncoder::encodedIsRepeatable()
{
    WbxmlEncoder encoder;
    encoder.appendElement(page(FolderHierarchyFolderSync), token(FolderHierarchyFolderSync), true);
    encoder.appendTextElement(page(FolderHierarchySyncKey), token(FolderHierarchySyncKey), QStringLiteral(" 0 "));
    const QByteArray first = encoder.encoded();
    // Two empty results would be equal too, so the header check comes first.
    QVERIFY(first.startsWith(kHeader));
    QCOMPARE(encoder.encoded(), first);
}

void tst_WbxmlEncoder::appendWithoutCurrentNodeAddsNothing()
{
    WbxmlEncoder encoder;
    // The last argument is false, so the root is in the tree but is not current. Whatever is
    // appended next has no parent, and a second root is refused as well.
    QVERIFY(encoder.appendElement(page(AirSyncSync), token(AirSyncSync), false));
    QVERIFY(!encoder.currentNode());
    QVERIFY(!encoder.appendTextElement(0, 0x0B, QStringLiteral("1")));
    QVERIFY(!encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true));
    QVERIFY(!encoder.appendText(QStringLiteral("loose")));
    QCOMPARE(encoder.encoded().toHex(' '), rootOnly().toHex(' '));
}

void tst_WbxmlEncoder::currentNodeClimbsToNull()
{
    WbxmlEncoder encoder;
    WBXMLTreeNode *root = encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true);
    WBXMLTreeNode *collections = encoder.appendElement(page(AirSyncCollections), token(AirSyncCollections), true);
    QCOMPARE(encoder.currentNode(), collections);
    encoder.setCurrentNodeToParent();
    QCOMPARE(encoder.currentNode(), root);
    encoder.setCurrentNodeToParent();
    QVERIFY(!encoder.currentNode());
    encoder.setCurrentNodeToParent();
    QVERIFY(!encoder.currentNode());
}

void tst_WbxmlEncoder::keptNodeServesAsInsertionPoint()
{
    WbxmlEncoder encoder;
    WBXMLTreeNode *root = encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true);
    encoder.appendElement(page(AirSyncCollections), token(AirSyncCollections), true);
    WBXMLTreeNode *collection = encoder.appendElement(page(AirSyncCollection), token(AirSyncCollection), true);
    // Climbing is not the only way back: a node kept from an earlier append can be made current
    // again. Wait then follows Collections below the root.
    encoder.setCurrentNode(root);
    encoder.appendIntElement(page(AirSyncWait), token(AirSyncWait), 5);
    // An explicit parent wins over the current node, which stays where it is.
    encoder.appendElement(page(AirSyncGetChanges), token(AirSyncGetChanges), false, collection);
    encoder.appendText(QStringLiteral("x"), collection);
    QCOMPARE(encoder.currentNode(), root);

    // The Collection, 4f, holds 13 and the text 03 78 00 although both were added after Wait,
    // whose 64 comes later: the place in the tree decides, not the order of calls.
    QCOMPARE(encoder.encoded().toHex(' '),
             syncDocument("5c 4f 13 03 78 00 01 01 64 03 35 00 01").toHex(' '));
}

void tst_WbxmlEncoder::refusesUnknownElement()
{
    WbxmlEncoder encoder;
    WBXMLTreeNode *root = encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true);
    QTest::ignoreMessage(QtCriticalMsg, "No element with code page 0, token 63");
    QVERIFY(!encoder.appendElement(0, 0x3F, true));
    // 256 cut to one byte would be page 0, where token 5 is Sync. The number has to be refused
    // whole and not wrapped into a known tag.
    QTest::ignoreMessage(QtCriticalMsg, "No element with code page 256, token 5");
    QVERIFY(!encoder.appendTextElement(256, 5, QStringLiteral("x")));
    QCOMPARE(encoder.currentNode(), root);
    QCOMPARE(encoder.encoded().toHex(' '), rootOnly().toHex(' '));
}

void tst_WbxmlEncoder::clearedEncoderReportsInvalid()
{
    WbxmlEncoder encoder;
    encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true);
    encoder.clear();
    QVERIFY(!encoder.isValid());
    QVERIFY(!encoder.currentNode());
    QVERIFY(!encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true));
    QVERIFY(!encoder.appendByteArrayElement(0x16, 0x0A, QByteArray("x")));
    QVERIFY(!encoder.appendText(QStringLiteral("x")));
    QCOMPARE(encoder.encoded(), QByteArray());
    // Clearing an already cleared encoder must do no harm; it takes resetTree() to make it usable
    // again.
    encoder.clear();

    encoder.resetTree();
    QVERIFY(encoder.isValid());
    QCOMPARE(encoder.encoded(), QByteArray());
    QVERIFY(encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true));
    QCOMPARE(encoder.encoded(), rootOnly());
}

void tst_WbxmlEncoder::reportsTreeCreationFailure()
{
    EasTest::WbxmlTreeFailure failure;
    // The constructor already creates the tree and logs the failure, so the message is announced
    // before the encoder exists, with the failure set up ahead of both.
    QTest::ignoreMessage(QtCriticalMsg, "Cannot create WBXML tree");
    WbxmlEncoder encoder;
    // The caller learns there is no document before it could post an empty body.
    QVERIFY(!encoder.isValid());
    QVERIFY(!encoder.currentNode());
    QVERIFY(!encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true));
    QVERIFY(!encoder.appendTextElement(page(AirSyncSyncKey), token(AirSyncSyncKey), QStringLiteral("0")));
    QCOMPARE(encoder.encoded(), QByteArray());

    QTest::ignoreMessage(QtCriticalMsg, "Cannot create WBXML tree");
    encoder.resetTree();
    QVERIFY(!encoder.isValid());
}

void tst_WbxmlEncoder::findsTagEntries_data()
{
    QTest::addColumn<uint>("codePage");
    QTest::addColumn<uint>("token");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("airsync-sync") << 0u << 5u << QByteArray("Sync");
    QTest::newRow("foldersync") << 7u << 0x16u << QByteArray("FolderSync");
    QTest::newRow("email2-conversation-index") << 22u << 0x0Au << QByteArray("ConversationIndex");
    QTest::newRow("rights-management-last") << 24u << 0x18u << QByteArray("RemoveRightsManagementDistribution");
    // This row and the next would both find Sync if cut to a byte: 256 becomes 0 and 261 becomes
    // 5.
    QTest::newRow("page-above-255") << 256u << 5u << QByteArray();
    QTest::newRow("token-above-255") << 0u << 261u << QByteArray();
    QTest::newRow("token-not-in-page") << 0u << 0x3Fu << QByteArray();
    QTest::newRow("page-not-in-table") << 31u << 5u << QByteArray();
}

void tst_WbxmlEncoder::findsTagEntries()
{
    QFETCH(uint, codePage);
    QFETCH(uint, token);
    QFETCH(QByteArray, name);

    const WBXMLTagEntry *entry = WbxmlEncoder::tagEntry(codePage, token);
    // A null name marks a row that expects no entry; returning here keeps the checks below from
    // reading through a null pointer.
    if (name.isNull()) {
        QVERIFY(!entry);
        return;
    }
    QVERIFY(entry);
    QCOMPARE(QByteArray(entry->xmlName), name);
    QCOMPARE(uint(entry->wbxmlCodePage), codePage);
    QCOMPARE(uint(entry->wbxmlToken), token);
}

void tst_WbxmlEncoder::printsDocumentAsXml()
{
    const QString xml = WbxmlEncoder::toXml(EasTest::fixtureWbxml(QStringLiteral("wbxml/sync-request.xml")));
    QVERIFY2(xml.contains(QLatin1String("\n<Sync xmlns=")), qPrintable(xml));
    // Six blanks are three levels of two: Sync, Collections and Collection stand above SyncKey.
    QVERIFY2(xml.contains(QLatin1String("\n      <SyncKey>0</SyncKey>\n")), qPrintable(xml));
    QCOMPARE(WbxmlEncoder::toXml(QByteArray("not wbxml")), QString());
    QCOMPARE(WbxmlEncoder::toXml(QByteArray()), QString());
}

void tst_WbxmlEncoder::baseItemWritesNothing()
{
    WbxmlEncoder encoder;
    WBXMLTreeNode *root = encoder.appendElement(page(AirSyncSync), token(AirSyncSync), true);
    const QByteArray before = encoder.encoded();

    AsProtocolItem item;
    // The base class has nothing to write and says so with a critical message, while the current
    // node and the document stay as they were.
    QTest::ignoreMessage(QtCriticalMsg, "No implementation");
    item.encode(encoder);
    QCOMPARE(encoder.currentNode(), root);
    QCOMPARE(encoder.encoded(), before);
}

QTEST_GUILESS_MAIN(tst_WbxmlEncoder)
#include "tst_wbxmlencoder.moc"

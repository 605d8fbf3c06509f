/*
 * Checks the text that WbxmlLogger makes of WBXML documents, which come from fixtures or are built
 * with WbxmlEncoder. Most tests go through trace(), which dumps into a string; where log messages
 * matter, MessageCapture redirects Qt's message handler into the global gCaptured, which is read
 * after the capture has ended. Category levels and the content setting are global to the process,
 * so a test that changes one sets it back before its checks, as a failing check leaves the
 * function early.
 */
#include "commandfixture.h"
#include "debugtools.h"
#include "eastags.h"
#include "wbxmlencoder.h"
#include "wbxmlfixtures.h"
#include "wbxmllogger.h"

#include <QtTest>

#include <functional>

using namespace EasTag;

namespace {

// Returns what the logger writes for one document, without going through the message handler.
QString trace(const QByteArray &wbxml)
{
    QString out;
    {
        // The inner scope ends the stream before out is returned, so that all buffered text has
        // reached the string.
        QDebug debug(&out);
        WbxmlLogger::dumpWbxmlData(debug, wbxml);
    }
    return out;
}

// Joins without a newline at the end, which is also how the trace of a complete document ends.
QString lines(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list.join(QLatin1Char('\n'));
}

// The trace of deepTextDocument() with multi-line text: these lines inside SyncKey.
QString deepTextTrace(std::initializer_list<const char *> textLines)
{
    return lines({"WBXML tree:", "[EAS]START_DOCUMENT", "[EAS]<Sync>", "[EAS]  <Collections>",
                  "[EAS]    <Collection>", "[EAS]      <SyncKey>"})
        + QLatin1Char('\n') + lines(textLines) + QLatin1Char('\n')
        + lines({"[EAS]      </SyncKey>", "[EAS]    </Collection>", "[EAS]  </Collections>", "[EAS]</Sync>",
                 "[EAS]END_DOCUMENT"});
}

// The trace of wbxml/sync-request.xml, line by line.
QStringList syncRequestTrace()
{
    return lines({"WBXML tree:",
                  "[EAS]START_DOCUMENT",
                  "[EAS]<Sync>",
                  "[EAS]  <Collections>",
                  "[EAS]    <Collection>",
                  "[EAS]      <SyncKey>0</SyncKey>",
                  "[EAS]      <CollectionId>5</CollectionId>",
                  "[EAS]    </Collection>",
                  "[EAS]  </Collections>",
                  "[EAS]</Sync>",
                  "[EAS]END_DOCUMENT"}).split(QLatin1Char('\n'));
}

// Appends the element and leaves it open, so whatever is appended next becomes its child. The code
// carries both page and token, which page() and token() take apart.
WBXMLTreeNode *open(WbxmlEncoder &encoder, quint32 code)
{
    return encoder.appendElement(page(code), token(code), true);
}

// Puts the text at depth 3, inside Sync, Collections and Collection. None of them is closed here,
// yet deepTextTrace() expects their end tags, so encoded() has to complete the document.
QByteArray deepTextDocument(const QString &text)
{
    WbxmlEncoder encoder;
    open(encoder, AirSyncSync);
    open(encoder, AirSyncCollections);
    open(encoder, AirSyncCollection);
    encoder.appendTextElement(page(AirSyncSyncKey), token(AirSyncSyncKey), text);
    return encoder.encoded();
}

struct Captured {
    QtMsgType type;
    QString category;
    QString message;
};
// Global because a Qt message handler is a plain function without a context argument. It keeps its
// contents until the next MessageCapture starts.
QList<Captured> gCaptured;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    gCaptured << Captured{type, QString::fromLatin1(context.category), message};
}

// Collects every message while it lives, then gives the test framework its handler back.
class MessageCapture
{
public:
    // Starts with an empty list, so messages from an earlier test are not counted. The destructor
    // doesn't clear it, which lets tests look at the messages afterwards.
    MessageCapture() : mPrevious(qInstallMessageHandler(captureHandler)) { gCaptured.clear(); }
    ~MessageCapture() { qInstallMessageHandler(mPrevious); }

private:
    QtMessageHandler mPrevious;
};

// The category functions return const references, while setCategoryLevel() is given a pointer it
// can modify.
QLoggingCategory *writable(const QLoggingCategory &category)
{
    return const_cast<QLoggingCategory *>(&category);
}

} // namespace

// Qt Test runs each slot that has a partner ending in _data once per row of that partner.
class tst_WbxmlLogger : public QObject
{
    Q_OBJECT

private slots:
    void printsElementTree_data();
    void printsElementTree();
    void printsEventsBeforeBreak();
    void neverPrintsPasswords_data();
    void neverPrintsPasswords();
    void contentShownBySizeUnlessAsked_data();
    void contentShownBySizeUnlessAsked();
    void wholeTreeIsOneMessage();
    void dumpsHexSixteenBytesALine();
};

void tst_WbxmlLogger::printsElementTree_data()
{
    QTest::addColumn<QByteArray>("wbxml");
    QTest::addColumn<QString>("expected");

    // Unlike the other rows, this one ends in a newline.
    QTest::newRow("empty-body") << QByteArray() << QStringLiteral("WBXML tree: <empty>\n");
    QTest::newRow("sync-with-one-collection")
        << EasTest::fixtureWbxml(QStringLiteral("wbxml/sync-request.xml"))
        << syncRequestTrace().join(QLatin1Char('\n'));
    // After the four header bytes comes 05, Sync without the content flag 0x40. No end token
    // follows, but the trace still shows both tags, on one line.
    QTest::newRow("single-empty-element")
        << QByteArray::fromHex("03016a0005")
        << lines({"WBXML tree:", "[EAS]START_DOCUMENT", "[EAS]<Sync></Sync>", "[EAS]END_DOCUMENT"});
    // Each text line on a line of its own, one level deeper than the start tag.
    QTest::newRow("multi-line-text-at-depth-3")
        << deepTextDocument(QStringLiteral("a\nb"))
        << deepTextTrace({"[EAS]        a", "[EAS]        b"});
    // Two newlines make three lines. The empty ones keep their indentation of eight blanks.
    QTest::newRow("text-with-empty-lines")
        << deepTextDocument(QStringLiteral("\nÄ\n"))
        << deepTextTrace({"[EAS]        ", "[EAS]        Ä", "[EAS]        "});

    // Byte arrays are printed as lower-case hex in HEX{}. The zero byte in 00ff10 must not cut the
    // value short.
    WbxmlEncoder conversation;
    open(conversation, AirSyncSync);
    conversation.appendByteArrayElement(page(Email2ConversationIndex), token(Email2ConversationIndex),
                                        QByteArray::fromHex("01ab"));
    conversation.appendByteArrayElement(page(Email2ConversationId), token(Email2ConversationId),
                                        QByteArray::fromHex("00ff10"));
    QTest::newRow("conversation-ids-as-hex")
        << conversation.encoded()
        << lines({"WBXML tree:",
                  "[EAS]START_DOCUMENT",
                  "[EAS]<Sync>",
                  "[EAS]  <ConversationIndex>HEX{01ab}</ConversationIndex>",
                  "[EAS]  <ConversationId>HEX{00ff10}</ConversationId>",
                  "[EAS]</Sync>",
                  "[EAS]END_DOCUMENT"});
}

void tst_WbxmlLogger::printsElementTree()
{
    QFETCH(QByteArray, wbxml);
    QFETCH(QString, expected);

    QCOMPARE(trace(wbxml), expected);
}

// A damaged document still shows what was read before the error.
void tst_WbxmlLogger::printsEventsBeforeBreak()
{
    const QByteArray whole = EasTest::fixtureWbxml(QStringLiteral("wbxml/sync-request.xml"));
    // Announces the critical message; the test fails if it doesn't come.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^WBXML parse error: ")));
    // The last three bytes are the end tokens of Collection, Collections and Sync, so CollectionId
    // is still complete.
    const QString out = trace(whole.left(whole.size() - 3));
    // Up to the last complete line, without the closing tags and END_DOCUMENT.
    QCOMPARE(out, (syncRequestTrace().mid(0, 7) << QString()).join(QLatin1Char('\n')));
}

// Covers the password element of three code pages, each at depth 3 and so indented by six blanks.
void tst_WbxmlLogger::neverPrintsPasswords_data()
{
    QTest::addColumn<QByteArray>("wbxml");
    QTest::addColumn<QString>("maskedLine");

    QTest::newRow("item-operations-fetch")
        << EasTest::fixtureWbxml(QStringLiteral("wbxml/itemoperations-fetch-credentials.xml"))
        << QStringLiteral("[EAS]      <Password>***</Password>");

    WbxmlEncoder search;
    open(search, SearchSearch);
    open(search, SearchStore);
    open(search, SearchOptions);
    search.appendTextElement(page(SearchUserName), token(SearchUserName), QStringLiteral("anna"));
    search.appendTextElement(page(SearchPassword), token(SearchPassword), QStringLiteral("s3cret-Passw0rd"));
    QTest::newRow("search-store") << search.encoded() << QStringLiteral("[EAS]      <Password>***</Password>");

    WbxmlEncoder settings;
    open(settings, SettingsSettings);
    open(settings, SettingsDevicePassword);
    open(settings, SettingsSet);
    // A password of two lines must still give a single masked line, not the layout used for
    // multi-line text.
    settings.appendTextElement(page(SettingsPassword), token(SettingsPassword),
                               QStringLiteral("s3cret-Passw0rd\nsecond line"));
    QTest::newRow("settings-device-password")
        << settings.encoded() << QStringLiteral("[EAS]      <Password>***</Password>");
}

// Looks for the password in two places: the trace itself and any message logged while it was made.
void tst_WbxmlLogger::neverPrintsPasswords()
{
    QFETCH(QByteArray, wbxml);
    QFETCH(QString, maskedLine);

    QString out;
    {
        // At Debug level, messages of this category that are normally dropped reach the capture
        // too.
        DebugTools::setCategoryLevel(writable(eas()), DebugTools::Debug);
        MessageCapture capture;
        out = trace(wbxml);
        DebugTools::setCategoryLevel(writable(eas()), DebugTools::Warning);
    }

    // Compares whole lines, so indentation and both tags have to match.
    QVERIFY2(out.split(QLatin1Char('\n')).contains(maskedLine), qPrintable(out));
    // Both passwords built above start with this text, so even a partly printed one is found.
    QVERIFY2(!out.contains(QLatin1String("s3cret")), qPrintable(out));
    for (const Captured &captured : qAsConst(gCaptured))
        QVERIFY2(!captured.message.contains(QLatin1String("s3cret")), qPrintable(captured.message));
}

// What people wrote and sent stays out of a trace, at every level, unless the
// setting asks for it: its size stands in its place.
void tst_WbxmlLogger::contentShownBySizeUnlessAsked_data()
{
    QTest::addColumn<QByteArray>("wbxml");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("maskedLine");

    const QString mail = QStringLiteral("Dear Anna,\nthe plan for Zürich is ready.\nBernd");
    // Counts UTF-8 bytes, not characters: the text has 46 characters, but ü takes two bytes, which
    // gives "(47 bytes)".
    const QString masked = QStringLiteral("(%1 bytes)").arg(mail.toUtf8().size());
    // Builds Sync, the item and the text element. Data and Preview get a Body around them, which
    // is why their expected lines are indented by six blanks and those of the older Body elements
    // by four.
    const auto body = [](quint32 item, quint32 element, const QString &text) {
        WbxmlEncoder encoder;
        open(encoder, AirSyncSync);
        open(encoder, item);
        if (element == AirSyncBaseData || element == AirSyncBasePreview)
            open(encoder, AirSyncBaseBody);
        encoder.appendTextElement(page(element), token(element), text);
        return encoder.encoded();
    };
    QTest::newRow("mail-body-data") << body(AirSyncApplicationData, AirSyncBaseData, mail) << mail
                                    << QStringLiteral("[EAS]      <Data>%1</Data>").arg(masked);
    QTest::newRow("mail-body-preview") << body(AirSyncApplicationData, AirSyncBasePreview, mail) << mail
                                       << QStringLiteral("[EAS]      <Preview>%1</Preview>").arg(masked);
    QTest::newRow("event-description-2.5") << body(AirSyncApplicationData, CalendarBody, mail) << mail
                                           << QStringLiteral("[EAS]    <Body>%1</Body>").arg(masked);
    QTest::newRow("contact-notes-2.5") << body(AirSyncApplicationData, ContactsBody, mail) << mail
                                       << QStringLiteral("[EAS]    <Body>%1</Body>").arg(masked);

    // The header and the blank line add 18 bytes to the 47 of the mail, so the mask reads "(65
    // bytes)".
    const QByteArray mime = "Subject: plans\r\n\r\n" + mail.toUtf8();
    WbxmlEncoder send;
    open(send, ComposeMailSendMail);
    // Sent as a byte array, but once content is shown it has to appear as readable lines, not as
    // hex.
    send.appendByteArrayElement(page(ComposeMailMIME), token(ComposeMailMIME), mime);
    QTest::newRow("sent-mime") << send.encoded() << QString::fromUtf8(mime)
                               << QStringLiteral("[EAS]  <MIME>(%1 bytes)</MIME>").arg(mime.size());

    // A text element inside the elements of the path, outermost first.
    const auto inside = [](std::initializer_list<quint32> path, quint32 element, const QString &text) {
        WbxmlEncoder encoder;
        for (const quint32 each : path)
            open(encoder, each);
        encoder.appendTextElement(page(element), token(element), text);
        return encoder.encoded();
    };
    QTest::newRow("out-of-office-reply")
            << inside({SettingsSettings, SettingsOof, SettingsSet, SettingsOofMessage}, SettingsReplyMessage, mail)
            << mail << QStringLiteral("[EAS]        <ReplyMessage>%1</ReplyMessage>").arg(masked);

    // The size shown is that of the base64 text, not of the decoded data: 47 bytes become 64
    // characters.
    const QString attachment = QString::fromLatin1(mail.toUtf8().toBase64());
    QTest::newRow("attachment-data")
            << inside({ItemOperationsItemOperations, ItemOperationsResponse, ItemOperationsFetch,
                       ItemOperationsProperties},
                      ItemOperationsData, attachment)
            << attachment << QStringLiteral("[EAS]        <Data>(%1 bytes)</Data>").arg(attachment.size());
}

// Traces the same document twice, first with the setting as it stands, then with content switched
// on.
void tst_WbxmlLogger::contentShownBySizeUnlessAsked()
{
    QFETCH(QByteArray, wbxml);
    QFETCH(QString, content);
    QFETCH(QString, maskedLine);

    const QString hidden = trace(wbxml);
    QVERIFY2(hidden.split(QLatin1Char('\n')).contains(maskedLine), qPrintable(hidden));
    // Searches line by line, because the trace indents each line of a text and would never contain
    // the whole content in one piece. The pattern takes a run of line breaks as one, so no empty
    // string is searched for between lines.
    for (const QString &line : content.split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        QVERIFY2(!hidden.contains(line), qPrintable(hidden));

    EasTest::setContentLogged(true);
    const QString shown = trace(wbxml);
    EasTest::setContentLogged(false);
    for (const QString &line : content.split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        QVERIFY2(shown.contains(line), qPrintable(shown));
    // With content shown, no size may be left standing in its place.
    QVERIFY2(!shown.contains(QLatin1String(" bytes)")), qPrintable(shown));
}

// The whole dump has to arrive as one message, so that lines from elsewhere can't get in between.
void tst_WbxmlLogger::wholeTreeIsOneMessage()
{
    const QByteArray wbxml = EasTest::fixtureWbxml(QStringLiteral("wbxml/foldersync-response.xml"));
    // The category must let debug messages through before the stream is created, or nothing would
    // be sent.
    DebugTools::setCategoryLevel(writable(easWbxml()), DebugTools::Debug);
    {
        MessageCapture capture;
        // QDebug sends its message when it is destroyed. Declared after capture, it goes first,
        // while captureHandler is still installed.
        QDebug debug = QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).debug(easWbxml());
        WbxmlLogger::dumpWbxmlData(debug, wbxml);
    }
    DebugTools::setCategoryLevel(writable(easWbxml()), DebugTools::Warning);

    QCOMPARE(gCaptured.size(), 1);
    QCOMPARE(gCaptured.first().type, QtDebugMsg);
    QCOMPARE(gCaptured.first().category, QStringLiteral("Tessaril.easwbxml"));
    const QString &message = gCaptured.first().message;
    QVERIFY2(message.startsWith(QLatin1String("WBXML tree:\n[EAS]START_DOCUMENT\n[EAS]<FolderSync>\n")),
             qPrintable(message));
    // Umlauts and the ampersand appear as they are, without XML escaping.
    QVERIFY2(message.contains(QStringLiteral("\n[EAS]      <DisplayName>Ärger & Ünterlagen</DisplayName>\n")),
             qPrintable(message));
    QVERIFY2(message.endsWith(QLatin1String("\n[EAS]</FolderSync>\n[EAS]END_DOCUMENT")), qPrintable(message));
}

// Seventeen bytes need two lines, sixteen and one. The empty array must log nothing, or there
// would be more than two messages.
void tst_WbxmlLogger::dumpsHexSixteenBytesALine()
{
    QByteArray bytes;
    // The last byte is above 0x7f, so it also shows that a negative char is printed as 0xfe
    // without sign extension.
    for (int i = 0; i < 17; ++i)
        bytes.append(char(i == 16 ? 0xfe : i));
    // The dump is logged at info level, so the category has to be opened that far.
    DebugTools::setCategoryLevel(writable(eas()), DebugTools::Info);
    {
        MessageCapture capture;
        DebugTools::dumpHexData(QByteArray());
        DebugTools::dumpHexData(bytes);
    }
    DebugTools::setCategoryLevel(writable(eas()), DebugTools::Warning);

    QCOMPARE(gCaptured.size(), 2);
    QCOMPARE(gCaptured.at(0).type, QtInfoMsg);
    QCOMPARE(gCaptured.at(0).category, QStringLiteral("Tessaril.eas"));
    // Each line starts with its offset as eight hex digits. A full line ends in a comma without a
    // blank, and the quotes belong to the message.
    QCOMPARE(gCaptured.at(0).message,
             QStringLiteral("\"00000000 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, "
                            "0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,\""));
    // Offset 00000010 is 16 in hex. A line that isn't full keeps the blank after its last comma.
    QCOMPARE(gCaptured.at(1).message, QStringLiteral("\"00000010 0xfe, \""));
}

QTEST_GUILESS_MAIN(tst_WbxmlLogger)
#include "tst_wbxmllogger.moc"

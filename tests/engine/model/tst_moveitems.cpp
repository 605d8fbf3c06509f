/*
 * Covers both directions of a MoveItems exchange. Requests are built by encoding MoveContainer
 * objects under one root and comparing the bytes with a fixture or with XML turned into WBXML.
 * Replies go through MoveItemsResponseParser, which must either deliver its status and responses
 * or end up not ready with a log line that names the cause. The parser keeps state between calls,
 * so a second parse() on the same object is tested as well.
 */
#include "eastags.h"
#include "movecontainer.h"
#include "moveitemsresponseparser.h"
#include "requestbodies.h"

#include <QtTest>

using namespace RequestBodies;

namespace {

MoveContainer move(const QString &message, const QString &from, const QString &to)
{
    MoveContainer container;
    container.setSourceMessageId(message);
    container.setSourceFolderId(from);
    container.setDestinationFolderId(to);
    return container;
}

// For a move that failed the destination is passed as QString(), since the server gives no new id
// then.
MoveItemsResponse response(const QString &source, int status, const QString &destination)
{
    MoveItemsResponse value;
    value.setSourceMessageId(source);
    value.setStatus(status);
    value.setDestinationMessageId(destination);
    return value;
}

// Has to live outside any function: a Qt message handler is a plain function pointer and cannot
// carry a list along with it.
QStringList gMessages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    gMessages.append(message);
}

// The log lines written while the reply is parsed.
QStringList parseLogged(MoveItemsResponseParser &parser, const QByteArray &reply)
{
    // Lines left from an earlier row would otherwise be taken for this reply's.
    gMessages.clear();
    // While this handler is in place QtTest's own does not see the messages, so
    // QTest::ignoreMessage() has no effect on them. The previous handler must be put back straight
    // after the parse, or later messages would end up in the list unseen.
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    parser.parse(reply);
    qInstallMessageHandler(previous);
    return gMessages;
}

QByteArray moveRequest(const QList<MoveContainer> &moves)
{
    WbxmlEncoder encoder;
    WBXMLTreeNode *root = encoder.appendElement(EasTag::page(EasTag::MoveMoveItems),
                                                EasTag::token(EasTag::MoveMoveItems), true);
    for (const MoveContainer &container : moves)
        container.encode(encoder);
    // Every encode() has to leave the encoder where it found it, at the root. If one stayed inside
    // its Move, the next Move would be nested in it. The text returned is no WBXML, so the
    // comparison in the caller fails and shows the reason.
    if (encoder.currentNode() != root)
        return QByteArray("insertion point moved");
    return encoder.encoded();
}

} // namespace

namespace QTest {
// QCOMPARE calls this to print the values when they differ. QtTest frees the result with delete[],
// which is why it comes from qstrdup().
template<>
char *toString(const MoveItemsResponse &value)
{
    return qstrdup(QStringLiteral("{%1, status %2, %3}")
                       .arg(value.sourceMessageId())
                       .arg(value.status())
                       .arg(value.destinationMessageId())
                       .toUtf8()
                       .constData());
}
} // namespace QTest

using Responses = QList<MoveItemsResponse>;
// Lets the type be stored in a QVariant, which test columns and QFETCH depend on. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Responses)
Q_DECLARE_METATYPE(MoveContainer)

class tst_MoveItems : public QObject
{
    Q_OBJECT

private slots:
    void requestCarriesOneMovePerMail();
    void emptyIdsAreStillWritten();
    void movesGoExactlyOrNotAtAll_data();
    void movesGoExactlyOrNotAtAll();
    void readsReplies_data();
    void readsReplies();
    void emptyReplyIsComplete();
    void refusesUnexpectedReplies_data();
    void refusesUnexpectedReplies();
    void nextParseStartsAfresh();
};

void tst_MoveItems::requestCarriesOneMovePerMail()
{
    COMPARE_WBXML(moveRequest({move(QStringLiteral("5:24"), QStringLiteral("5"), QStringLiteral("11")),
                               move(QStringLiteral("5:31"), QStringLiteral("5"), QStringLiteral("11"))}),
                  EasTest::fixtureWbxml(QStringLiteral("moveitems/request.xml")));
}

void tst_MoveItems::emptyIdsAreStillWritten()
{
    // Empty ids still give three empty elements. Only an id that cannot be written exactly makes a
    // Move disappear, as the next test shows.
    COMPARE_WBXML(moveRequest({MoveContainer()}),
                  document("<MoveItems xmlns=\"Move:\"><Move><SrcMsgId/><SrcFldId/><DstFldId/></Move></MoveItems>"));
}

void tst_MoveItems::movesGoExactlyOrNotAtAll_data()
{
    // Goes in front of an ordinary move, so each row also shows that leaving out one Move does not
    // harm the one after it.
    QTest::addColumn<MoveContainer>("odd");
    QTest::addColumn<QByteArray>("request"); // the Moves written, the odd one first

    const QByteArray other = "<Move><SrcMsgId>5:31</SrcMsgId><SrcFldId>5</SrcFldId><DstFldId>11</DstFldId></Move>";
    const QString longId(1024, QLatin1Char('u'));
    QTest::newRow("id-of-1024-characters")
            << move(longId, QStringLiteral("5"), QStringLiteral("11"))
            << "<Move><SrcMsgId>" + longId.toLatin1() + "</SrcMsgId><SrcFldId>5</SrcFldId><DstFldId>11</DstFldId></Move>"
                    + other;
    // Held from before their characters were checked: "5:24\x01" would go
    // out as "5:24", another mail.
    QTest::newRow("control-byte-in-the-mail's-id")
            << move(QStringLiteral("5:24\x01"), QStringLiteral("5"), QStringLiteral("11")) << other;
    // The literal is split because a hex escape takes every hex digit that follows: "\x1f1" would
    // be read as one character and not as \x1f and then a 1.
    QTest::newRow("control-byte-in-the-destination")
            << move(QStringLiteral("5:24"), QStringLiteral("5"), QStringLiteral("1\x1f" "1")) << other;
    // Half of a surrogate pair has no UTF-8 form. With the two rows above, each of the three ids
    // has been the bad one once, and each time the whole Move is left out, not just that id.
    QTest::newRow("lone-surrogate-in-the-source")
            << move(QStringLiteral("5:24"), QString(QChar(0xD800)), QStringLiteral("11")) << other;
}

void tst_MoveItems::movesGoExactlyOrNotAtAll()
{
    QFETCH(MoveContainer, odd);
    QFETCH(QByteArray, request);

    COMPARE_WBXML(moveRequest({odd, move(QStringLiteral("5:31"), QStringLiteral("5"), QStringLiteral("11"))}),
                  document("<MoveItems xmlns=\"Move:\">" + request + "</MoveItems>"));
}

void tst_MoveItems::readsReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<Responses>("responses");

    QTest::newRow("two-moved") << EasTest::fixtureWbxml(QStringLiteral("moveitems/response-moved.xml")) << 0
                               << Responses{response(QStringLiteral("5:24"), 3, QStringLiteral("11:7")),
                                            response(QStringLiteral("5:31"), 3, QStringLiteral("11:8"))};
    // Only a response with status 3 brings a new id in this reply. The other two, with 1 and 4,
    // must leave it null and not repeat the id of the mail before them.
    QTest::newRow("failed-moves-have-no-new-id")
        << EasTest::fixtureWbxml(QStringLiteral("moveitems/response-partly-failed.xml")) << 0
        << Responses{response(QStringLiteral("5:24"), 3, QStringLiteral("11:7")),
                     response(QStringLiteral("5:99"), 1, QString()), response(QStringLiteral("5:31"), 4, QString())};
    // The same Status element counts by its place: the 2 directly under MoveItems becomes the
    // parser's status, and the 3 inside the Response stays with that mail.
    QTest::newRow("status-outside-responses")
        << document("<MoveItems xmlns=\"Move:\"><Status>2</Status><Response><SrcMsgId>5:1</SrcMsgId>"
                    "<Status>3</Status><DstMsgId>6:1</DstMsgId></Response></MoveItems>")
        << 2 << Responses{response(QStringLiteral("5:1"), 3, QStringLiteral("6:1"))};
    // A root element without content is a complete answer with nothing in it, not a failure.
    QTest::newRow("no-responses") << document("<MoveItems xmlns=\"Move:\"/>") << 0 << Responses();
}

void tst_MoveItems::readsReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(Responses, responses);

    // An empty reply is accepted as complete, with status 0 and no responses. If the fixture came
    // back empty, the "no-responses" row would pass without having tested its document.
    QVERIFY(!reply.isEmpty());
    MoveItemsResponseParser parser;
    parser.parse(reply);
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), status);
    QCOMPARE(parser.responses(), responses);
}

void tst_MoveItems::emptyReplyIsComplete()
{
    MoveItemsResponseParser parser;
    parser.parse(QByteArray());
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0);
    QVERIFY(parser.responses().isEmpty());
}

void tst_MoveItems::refusesUnexpectedReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The first line logged. The states in these texts follow the nesting: 1 before the root, 2
    // inside MoveItems, 3 inside a Response, and 4 once parsing has failed.
    QTest::addColumn<QString>("message");

    QTest::newRow("move-in-reply")
        << document("<MoveItems xmlns=\"Move:\"><Move><SrcMsgId>5:1</SrcMsgId></Move></MoveItems>")
        << "Unexpected tag, codePage: 5, token: 6, state: 2";
    QTest::newRow("folder-in-response")
        << document("<MoveItems xmlns=\"Move:\"><Response><SrcFldId>5</SrcFldId></Response></MoveItems>")
        << "Unexpected tag, codePage: 5, token: 8, state: 3";
    // A status that is no number refuses the whole reply, since without it nobody could tell
    // whether the mail was moved.
    QTest::newRow("status-not-a-number")
        << document("<MoveItems xmlns=\"Move:\"><Response><Status>x</Status></Response></MoveItems>")
        << "No conversion to int: x";
    // This Status has the expected name but comes from another namespace, and so from code page 0
    // instead of 5. The page is checked as well as the token.
    QTest::newRow("foreign-element")
        << document("<MoveItems xmlns=\"Move:\" xmlns:as=\"AirSync:\"><Response><as:Status>3</as:Status>"
                    "</Response></MoveItems>")
        << "Wrong code page: 0, token: 14, state: 3";
    QTest::newRow("response-as-root")
        << document("<Response xmlns=\"Move:\"><Status>3</Status></Response>")
        << "Wrong state: 1, codePage: 5, token: 10";
    QTest::newRow("message-id-outside-response")
        << document("<MoveItems xmlns=\"Move:\"><DstMsgId>6:1</DstMsgId></MoveItems>")
        << "Wrong state: 2, codePage: 5, token: 12";
    QTest::newRow("nested-move-items")
        << document("<MoveItems xmlns=\"Move:\"><MoveItems/></MoveItems>")
        << "Wrong state: 2, codePage: 5, token: 5";
    // A Response holds elements only. The token in the message is that of the element around the
    // text: 10 is the Response, as in the "response-as-root" row.
    QTest::newRow("text-in-response")
        << document("<MoveItems xmlns=\"Move:\"><Response>5:1</Response></MoveItems>")
        << "Unexpected content: 5:1, codePage: 5, token: 10, state: 3";
}

void tst_MoveItems::refusesUnexpectedReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);

    QVERIFY(!reply.isEmpty());
    MoveItemsResponseParser parser;
    // Captured with a handler instead of ignoreMessage(), because the order matters: the first
    // line names the cause and the later ones only follow from it.
    const QStringList logged = parseLogged(parser, reply);
    QVERIFY(!parser.ready());
    QVERIFY(!logged.isEmpty());
    QCOMPARE(logged.first(), message);
    // Once failed, every later event of the parser is out of place as well.
    for (const QString &later : logged.mid(1))
        QCOMPARE(later, QStringLiteral("Wrong state: 4"));
}

void tst_MoveItems::nextParseStartsAfresh()
{
    // One parser is used for both replies on purpose: the second parse() must withdraw ready() and
    // drop the responses of the first.
    MoveItemsResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("moveitems/response-moved.xml")));
    QCOMPARE(parser.responses().size(), 2);

    const QByteArray truncated = EasTest::fixtureWbxml(QStringLiteral("moveitems/response-moved.xml")).left(20);
    // Announced only after the good reply was parsed, so an error there would not be swallowed.
    // The pattern leaves open what follows the prefix.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^WBXML parse error: ")));
    parser.parse(truncated);
    QVERIFY(!parser.ready());
    // The cut reply may or may not have delivered a response before it broke off, so only a count
    // of two, the first reply's responses still in place, is ruled out.
    QVERIFY(parser.responses().size() < 2);
}

// No window system is needed here either.
QTEST_GUILESS_MAIN(tst_MoveItems)
#include "tst_moveitems.moc"

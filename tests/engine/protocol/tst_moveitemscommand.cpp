/*
 * Runs a MoveItemsCommand against the scripted server and checks which moves go out, in what
 * order, and what the caller can read afterwards. Moves enter through setMoveItems or
 * appendMoveItem; after a run the tests read moveItems, moveItemsResponses and status. The success
 * flag tells whether a reply could be read, while refusals by the server show in the status and
 * the responses. Unlike the meeting answers, a move with an unfit id is dropped alone, and the run
 * ends unsent only when no move is left.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "moveitemscommand.h"
#include "wbxmlfixtures.h"

#include <QtTest>

Q_DECLARE_METATYPE(QList<MoveContainer>)

namespace {
// The order is message, source folder, destination folder; all three are strings, so swapped
// arguments would still compile.
MoveContainer move(const QString &message, const QString &from, const QString &to)
{
    MoveContainer container;
    container.setSourceMessageId(message);
    container.setSourceFolderId(from);
    container.setDestinationFolderId(to);
    return container;
}

MoveItemsResponse result(int status, const QString &source, const QString &destination = QString())
{
    MoveItemsResponse response;
    response.setStatus(status);
    response.setSourceMessageId(source);
    response.setDestinationMessageId(destination);
    return response;
}

const QList<MoveContainer> kTwoMoves = {move(QStringLiteral("5:24"), QStringLiteral("5"), QStringLiteral("11")),
                                        move(QStringLiteral("5:31"), QStringLiteral("5"), QStringLiteral("11"))};
} // namespace

namespace QTest {
// Lets QCOMPARE print the differing response of a list. The caller frees the result with delete[],
// which is why it comes from qstrdup.
template<>
char *toString(const MoveItemsResponse &response)
{
    return qstrdup(QStringLiteral("(%1 %2 -> %3)")
                           .arg(response.status())
                           .arg(response.sourceMessageId(), response.destinationMessageId())
                           .toUtf8());
}
} // namespace QTest

class tst_MoveItemsCommand : public CommandTestBase
{
    Q_OBJECT

public:
    // The protocol version is fixed here for the whole class, as no row varies it.
    tst_MoveItemsCommand()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void everyMoveIsSentInOrder_data();
    void everyMoveIsSentInOrder();
    void everyResultReachesTheCaller();
    void replyOutcomes_data();
    void replyOutcomes();
    void emptyMoveListEndsUnsent_data();
    void emptyMoveListEndsUnsent();
};

void tst_MoveItemsCommand::everyMoveIsSentInOrder_data()
{
    QTest::addColumn<QList<MoveContainer>>("moves");
    QTest::addColumn<QString>("request");
    // The number of moves the command still holds after the run, not the number handed in.
    QTest::addColumn<int>("sent");

    QTest::newRow("two-messages") << kTwoMoves << QStringLiteral("moveitems/request.xml") << 2;
    // Neither filled in nor merged here: what to send is the caller's choice.
    const MoveContainer unknownSource = move(QStringLiteral("5:24"), QString(), QStringLiteral("11"));
    // Two identical moves must both go out, so the expected count is 2 and not 1.
    QTest::newRow("empty-source-folder-twice") << QList<MoveContainer>{unknownSource, unknownSource}
                                               << QStringLiteral("moveitems/request-odd-moves.xml") << 2;
    // An id held from before its characters were checked would go out as
    // another mail's: its move is left out, and answered by nothing.
    QTest::newRow("a-move-whose-id-cannot-go")
            << QList<MoveContainer>{kTwoMoves.at(0), move(QStringLiteral("5:3\x01"), QStringLiteral("5"),
                                                          QStringLiteral("11")),
                                    kTwoMoves.at(1)}
            << QStringLiteral("moveitems/request.xml") << 2;
}

void tst_MoveItemsCommand::everyMoveIsSentInOrder()
{
    QFETCH(QList<MoveContainer>, moves);
    QFETCH(QString, request);
    QFETCH(int, sent);

    // Every row gets the same reply; its results are not looked at here, only the request and the
    // list that remains.
    mServer->expect(QStringLiteral("MoveItems")).withBody(request).reply(QStringLiteral("moveitems/response-moved.xml"));
    MoveItemsCommand command(mAccount->id(), nullptr);
    command.setMoveItems(moves);
    QVERIFY(runToEnd(command));
    QVERIFY(lastSuccess());
    // A dropped move also leaves the command's own list: in the last row three moves are set and 2
    // remain.
    QCOMPARE(command.moveItems().size(), sent);
}

void tst_MoveItemsCommand::everyResultReachesTheCaller()
{
    mServer->expect(QStringLiteral("MoveItems")).reply(QStringLiteral("moveitems/response-partly-failed.xml"));
    MoveItemsCommand command(mAccount->id(), nullptr);
    // Adds the moves one by one, the other way in besides setMoveItems. Two are asked for but the
    // reply holds three results, one of them for 5:99; it must reach the caller too, so responses
    // are not filtered by the moves sent.
    for (const MoveContainer &container : kTwoMoves)
        command.appendMoveItem(container);
    QVERIFY(runToEnd(command));
    QVERIFY(lastSuccess());
    // One message moved, one unknown to the server, one already there: a
    // reply where some moves failed is still a reply.
    QCOMPARE(command.moveItemsResponses(),
             (QList<MoveItemsResponse>{result(3, QStringLiteral("5:24"), QStringLiteral("11:7")),
                                       result(1, QStringLiteral("5:99")), result(4, QStringLiteral("5:31"))}));
    // The responses carry 3, 1 and 4 in that order; the command's status is expected to equal the
    // last of them.
    QCOMPARE(command.status(), 4);
}

void tst_MoveItemsCommand::replyOutcomes_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");

    // Kept as bytes so that the cut-short row can take three off its end.
    const QByteArray moved = EasTest::fixtureWbxml(QStringLiteral("moveitems/response-moved.xml"));
    QTest::newRow("empty-body") << 200 << QByteArray() << true << 0;
    // A reply that can be read is a success even when its status refuses the whole request, so
    // callers have to look at status() as well.
    QTest::newRow("common-status-of-the-whole-reply")
            << 200 << EasTest::fixtureWbxml(QStringLiteral("moveitems/response-common-status.xml")) << true << 110;
    QTest::newRow("cut-short") << 200 << moved.left(moved.size() - 3) << false << -2;
    QTest::newRow("not-wbxml") << 200 << QByteArray("<html>Service down</html>") << false
                               << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    // 10000 plus the QNetworkReply code; InternalServerError is 401, which makes 10401.
    QTest::newRow("server-error-500") << 500 << QByteArray() << false
                                      << 10000 + int(QNetworkReply::InternalServerError);
}

void tst_MoveItemsCommand::replyOutcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);

    // A first run leaves results behind; the run under test must not show them.
    mServer->expect(QStringLiteral("MoveItems")).reply(QStringLiteral("moveitems/response-moved.xml"));
    mServer->expect(QStringLiteral("MoveItems")).replyStatus(httpStatus).replyBody(body);
    MoveItemsCommand command(mAccount->id(), nullptr);
    command.setMoveItems(kTwoMoves);
    // The first run must leave two responses and status 3 behind, otherwise the checks after the
    // second run would prove nothing about clearing.
    QVERIFY(runToEnd(command));
    QCOMPARE(command.moveItemsResponses().size(), 2);
    QCOMPARE(command.status(), 3);

    QVERIFY(runToEnd(command));
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(command.status(), status);
    // Holds for each row, the successful ones included: none of these replies carries a result for
    // a single move.
    QVERIFY(command.moveItemsResponses().isEmpty());
    // The moves outlive both runs, which is why the second one could start without setting them
    // again.
    QCOMPARE(command.moveItems().size(), 2);
}

void tst_MoveItemsCommand::emptyMoveListEndsUnsent_data()
{
    QTest::addColumn<QList<MoveContainer>>("moves");

    QTest::newRow("no-moves") << QList<MoveContainer>();
    // One move has the control character in its message id, the other in its destination folder.
    // Both are dropped, so this ends like the empty list. "1\x1f" "1" is split because "\x1f1"
    // would be read as a single escape.
    QTest::newRow("only-moves-whose-ids-cannot-go")
            << QList<MoveContainer>{move(QStringLiteral("5:3\x01"), QStringLiteral("5"), QStringLiteral("11")),
                                    move(QStringLiteral("5:4"), QStringLiteral("5"), QStringLiteral("1\x1f" "1"))};
}

void tst_MoveItemsCommand::emptyMoveListEndsUnsent()
{
    QFETCH(QList<MoveContainer>, moves);

    MoveItemsCommand command(mAccount->id(), nullptr);
    command.setMoveItems(moves);
    FinishedSpy finished(&command);
    // Has to come before start(). It also acts as a check: QTest fails the test if this exact
    // message is never logged.
    QTest::ignoreMessage(QtCriticalMsg, "MoveItems is empty, cannot begin");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

QTEST_GUILESS_MAIN(tst_MoveItemsCommand)
#include "tst_moveitemscommand.moc"

/*
 * Runs a MeetingResponseCommand against the scripted server in mServer and checks both directions:
 * the body sent for a list of answers, and the status and results left by the reply. The helpers
 * build the containers, the _data slots put them into table rows, and a test slot feeds each row
 * to a command through appendRequests. Expectations are queued on the server before the run they
 * belong to. Answers that no Result of a read reply names are expected to come back as results
 * too, so results are compared against the whole list of answers and not just the reply.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "meetingresponsecommand.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// QTest columns and QFETCH look types up in Qt's meta-type system, so each container used as a
// column is declared here, ahead of the first addColumn that names it.
Q_DECLARE_METATYPE(QList<MeetingResponseRequestContainer>)
Q_DECLARE_METATYPE(QList<MeetingResponseResultContainer>)
Q_DECLARE_METATYPE(MeetingResponseRequestContainer)

namespace {
// Folder and instance id stay unset here; a test that needs them adds them to the returned
// request, as occurrence() does.
MeetingResponseRequestContainer answer(EasItemsCommon::UserResponseType response, const QString &requestId,
                                       const QString &longId = QString())
{
    MeetingResponseRequestContainer request;
    request.setUserResponse(response);
    request.setRequestId(requestId);
    request.setLongId(longId);
    return request;
}

MeetingResponseResultContainer result(int status, const QString &requestId, const QString &longId = QString(),
                                      const QString &calendarId = QString())
{
    MeetingResponseResultContainer container;
    container.setStatus(status);
    container.setRequestId(requestId);
    container.setLongId(longId);
    container.setCalendarId(calendarId);
    return container;
}

// An invitation in the inbox, answered for one occurrence.
MeetingResponseRequestContainer occurrence()
{
    MeetingResponseRequestContainer request = answer(EasItemsCommon::UserResponseAccepted, QStringLiteral("1042"));
    request.setCollectionId(QStringLiteral("mail%2Finbox"));
    request.setInstanceId(QStringLiteral("2026-12-20T10:00:00.000Z"));
    return request;
}

// The third answer is known by its long id alone, so results have to be matched to answers by
// either kind of id. The expected lists in replyOutcomes_data() depend on these ids and on their
// order.
const QList<MeetingResponseRequestContainer> kThreeAnswers = {
        answer(EasItemsCommon::UserResponseAccepted, QStringLiteral("1042")),
        answer(EasItemsCommon::UserResponseTentativelyAccepted, QStringLiteral("1043")),
        answer(EasItemsCommon::UserResponseDeclined, QString(), QStringLiteral("RgAAAAD3"))};
} // namespace

namespace QTest {
// QCOMPARE prints a differing list element through this. It frees the string with delete[], hence
// qstrdup. The three ids go in with one arg() call, which fills all markers at once; chained calls
// would take the "%2" of an id such as "mail%2Finbox" for a marker.
template<>
char *toString(const MeetingResponseResultContainer &result)
{
    return qstrdup(QStringLiteral("(%1 request %2 long %3 calendar %4)")
                           .arg(int(result.status()))
                           .arg(result.requestId(), result.longId(), result.calendarId())
                           .toUtf8());
}
} // namespace QTest

// For each slot QTest first runs the one of the same name ending in _data, then the slot itself
// once per row.
class tst_MeetingResponseCommand : public CommandTestBase
{
    Q_OBJECT

private slots:
    void requestNamesEachAnswer_data();
    void requestNamesEachAnswer();
    void replyOutcomes_data();
    void replyOutcomes();
    void answerWhoseIdCannotGoEndsTheRunUnsent_data();
    void answerWhoseIdCannotGoEndsTheRunUnsent();
};

void tst_MeetingResponseCommand::requestNamesEachAnswer_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QList<MeetingResponseRequestContainer>>("answers");
    QTest::addColumn<QString>("request");

    const QList<MeetingResponseRequestContainer> one = {occurrence()};
    QTest::newRow("occurrence-at-14.1") << int(EasAccount::ProtocolVersion14_1) << one
                                        << QStringLiteral("meetingresponse/request-occurrence.xml");
    // The same answer as in the row above, instance id included, has another expected body below
    // 14.1. Both older versions share it.
    QTest::newRow("no-occurrence-at-14.0") << int(EasAccount::ProtocolVersion14_0) << one
                                           << QStringLiteral("meetingresponse/request-whole-meeting.xml");
    QTest::newRow("no-occurrence-at-12.1") << int(EasAccount::ProtocolVersion12_1) << one
                                           << QStringLiteral("meetingresponse/request-whole-meeting.xml");

    // A long id stands in for both ids; an id left empty is left out.
    MeetingResponseRequestContainer byLongId = occurrence();
    // The request id 1042 and the folder from occurrence() stay set, so the row would show it if
    // they went out beside the long id.
    byLongId.setUserResponse(EasItemsCommon::UserResponseDeclined);
    byLongId.setInstanceId(QString());
    byLongId.setLongId(QStringLiteral("RgAAAAD3"));
    QTest::newRow("long-id-request-id-nothing")
            << int(EasAccount::ProtocolVersion14_1)
            << QList<MeetingResponseRequestContainer>{byLongId,
                                                      answer(EasItemsCommon::UserResponseTentativelyAccepted,
                                                             QStringLiteral("1042")),
                                                      answer(EasItemsCommon::UserResponseAccepted, QString())}
            << QStringLiteral("meetingresponse/request-ids.xml");
    // An empty list is no error here: the run is expected to match a body of its own and to
    // succeed, while an id that cannot go ends the run unsent.
    QTest::newRow("no-answers") << int(EasAccount::ProtocolVersion14_1) << QList<MeetingResponseRequestContainer>()
                                << QStringLiteral("meetingresponse/request-none.xml");
}

void tst_MeetingResponseCommand::requestNamesEachAnswer()
{
    QFETCH(int, version);
    QFETCH(QList<MeetingResponseRequestContainer>, answers);
    QFETCH(QString, request);

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    // The empty reply body counts as success, as the empty-body row of replyOutcomes shows, so
    // this test turns on the request alone.
    mServer->expect(QStringLiteral("MeetingResponse")).withBody(request).replyBody(QByteArray());
    MeetingResponseCommand command(mAccount->id(), nullptr);
    command.appendRequests(answers);
    QVERIFY(runToEnd(command));
    QVERIFY(lastSuccess());
}

void tst_MeetingResponseCommand::answerWhoseIdCannotGoEndsTheRunUnsent_data()
{
    QTest::addColumn<MeetingResponseRequestContainer>("odd");

    // Held from before their characters were checked, they would go out as
    // another invitation's; left out alone, the answers after it would have
    // its Result taken for theirs.
    QTest::newRow("request-id") << answer(EasItemsCommon::UserResponseAccepted, QStringLiteral("10\x01" "42"));
    // Here the escape ends the literal. In the row above, "\x01" "42" is split because a hex
    // escape takes every hex digit after it, and "\x0142" would be one character.
    QTest::newRow("long-id") << answer(EasItemsCommon::UserResponseDeclined, QString(), QStringLiteral("RgA\x1f"));
    // The request id of this answer is in order and it has no long id, so only the folder id can
    // stop the run.
    MeetingResponseRequestContainer folder = occurrence();
    folder.setCollectionId(QStringLiteral("mail\x02"));
    QTest::newRow("folder") << folder;
}

void tst_MeetingResponseCommand::answerWhoseIdCannotGoEndsTheRunUnsent()
{
    QFETCH(MeetingResponseRequestContainer, odd);

    MeetingResponseCommand command(mAccount->id(), nullptr);
    // The good answer in front shows that one bad id holds back the whole request, not just its
    // own answer.
    command.appendRequests({kThreeAnswers.at(0), odd});
    // Made before start(), so that an end signalled from within that call is still counted.
    FinishedSpy finished(&command);
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
    // Not even unanswered entries are made for a run that sent nothing, whereas an empty reply
    // gives one for each answer.
    QVERIFY(command.requestResults().isEmpty());
}

void tst_MeetingResponseCommand::replyOutcomes_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<MeetingResponseResultContainer>>("results");

    // Expected for an answer that no Result names. In the first row 1043 and RgAAAAD3 have Results
    // and come first, in reply order; 1042 was sent first but has none, so it comes last.
    const int unanswered = MeetingResponseCommand::UnansweredStatus;
    // The server's Results first, then each answer that none of them names:
    // not known to have arrived, so not taken for answered.
    QTest::newRow("results-for-two-of-three")
            << 200 << EasTest::fixtureWbxml(QStringLiteral("meetingresponse/results-two-of-three.xml")) << true << 0
            << QList<MeetingResponseResultContainer>{
                       result(1, QStringLiteral("1043"), QString(), QStringLiteral("vevent%2Fpersonal%2Finvite-7.ics")),
                       result(2, QString(), QStringLiteral("RgAAAAD3")), result(unanswered, QStringLiteral("1042"))};
    // With no Result at all, the three answers are listed as unanswered in the order they were
    // appended.
    QTest::newRow("empty-body") << 200 << QByteArray() << true << 0
                                << QList<MeetingResponseResultContainer>{
                                           result(unanswered, QStringLiteral("1042")),
                                           result(unanswered, QStringLiteral("1043")),
                                           result(unanswered, QString(), QStringLiteral("RgAAAAD3"))};
    // A Status that is no number is read as 0, but the Result still names 1042, so that answer is
    // not listed again as unanswered.
    QTest::newRow("status-not-a-number")
            << 200 << EasTest::fixtureWbxml(QStringLiteral("meetingresponse/result-odd-status.xml")) << true << 0
            << QList<MeetingResponseResultContainer>{result(0, QStringLiteral("1042")),
                                                     result(unanswered, QStringLiteral("1043")),
                                                     result(unanswered, QString(), QStringLiteral("RgAAAAD3"))};
    // A request id the encoder cut in two around a character entity.
    QTest::newRow("request-id-in-pieces")
            << 200 << QByteArray::fromHex("03016a000008474a48033130000234033300014b0331000101" "01") << true << 0
            << QList<MeetingResponseResultContainer>{result(1, QStringLiteral("1043")),
                                                     result(unanswered, QStringLiteral("1042")),
                                                     result(unanswered, QString(), QStringLiteral("RgAAAAD3"))};
    // The server's Status for the whole exchange is the run's.
    QTest::newRow("status-without-result")
            << 200 << EasTest::fixtureWbxml(QStringLiteral("meetingresponse/status-without-result.xml")) << false << 3
            << QList<MeetingResponseResultContainer>();
    // A failed run leaves the list empty instead of marking the three answers unanswered.
    QTest::newRow("not-wbxml") << 200 << QByteArray("<html>Service down</html>") << false
                               << int(BaseProtocolCommand::NotWbxmlReplyStatus)
                               << QList<MeetingResponseResultContainer>();
    // HTTP errors are reported as 10000 plus the QNetworkReply code: ServiceUnavailableError is
    // 403, so 10403 is expected.
    QTest::newRow("server-error-503") << 503 << QByteArray() << false
                                      << 10000 + int(QNetworkReply::ServiceUnavailableError)
                                      << QList<MeetingResponseResultContainer>();
}

void tst_MeetingResponseCommand::replyOutcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);
    QFETCH(QList<MeetingResponseResultContainer>, results);

    // A run before leaves its results; the run under test must not show them.
    mServer->expect(QStringLiteral("MeetingResponse"))
            .reply(QStringLiteral("meetingresponse/results-two-of-three.xml"));
    // Queued second, so it answers the second run; the fixture above answers the first.
    mServer->expect(QStringLiteral("MeetingResponse")).replyStatus(httpStatus).replyBody(body);
    MeetingResponseCommand command(mAccount->id(), nullptr);
    // Appended once for both runs: the second still has to list all three, so the command must
    // keep its answers after a run.
    command.appendRequests(kThreeAnswers);
    QVERIFY(runToEnd(command));
    // Two Results from the fixture and one unanswered entry make 3, so there is something stale
    // for the second run to clear.
    QCOMPARE(command.requestResults().size(), 3);

    QVERIFY(runToEnd(command));
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(command.status(), status);
    QCOMPARE(command.requestResults(), results);
}

QTEST_GUILESS_MAIN(tst_MeetingResponseCommand)
#include "tst_meetingresponsecommand.moc"

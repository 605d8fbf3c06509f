/*
 * Checks how an OofCommand turns an EasOofContainer into a Settings request and a reply back into
 * a container. Request bodies are tested directly through the static encodeBody and also by way of
 * the scripted server; replies are built from XML snippets or fixtures. Most of the cases concern
 * the external reply, which the container holds as one text and two flags but the protocol as two
 * messages, for known and for unknown senders. The container given to setOofState matters for
 * reading as well, because values the reply does not mention are kept from it.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easoofcontainer.h"
#include "fakeeasserver.h"
#include "oofcommand.h"
#include "requestbodies.h"
#include "wbxmlfixtures.h"

#include <QTimeZone>
#include <QtTest>

using namespace RequestBodies;

namespace {

QByteArray settings(const QByteArray &oof)
{
    return document("<Settings xmlns=\"Settings:\"><Oof>" + oof + "</Oof></Settings>");
}

// Both statuses are 1, so the tests using this look only at how the Get part is read.
QByteArray getReply(const QByteArray &get)
{
    return document("<Settings xmlns=\"Settings:\"><Status>1</Status><Oof><Status>1</Status><Get>" + get
                    + "</Get></Oof></Settings>");
}

// The text is pasted in as XML without escaping, so callers must write special characters as
// entities, such as &#13; for a carriage return.
QByteArray message(const char *audience, const char *enabled, const char *text)
{
    return QByteArray("<OofMessage><") + audience + "/><Enabled>" + enabled + "</Enabled><ReplyMessage>" + text
            + "</ReplyMessage><BodyType>Text</BodyType></OofMessage>";
}

// Neither the internal message's own flag nor the times are parameters. They keep the container's
// defaults until a test sets them, which matters wherever whole states are compared.
EasOofContainer oofState(bool enabled, bool timeRange, bool external, bool toAnyone, const QString &internal,
                         const QString &externalText)
{
    EasOofContainer state;
    state.setOofEnabled(enabled);
    state.setTimeRangeEnabled(timeRange);
    state.setExternalMessageEnabled(external);
    state.setExternalMessageToAnyone(toAnyone);
    state.setInternalMessage(internal);
    state.setExternalMessage(externalText);
    return state;
}

// The flags are printed as 0 or 1, the times with milliseconds, so that small differences show in
// the failure text.
QString describe(const EasOofContainer &state)
{
    return QStringLiteral("on %1 range %2 [%3 .. %4] internal %5 \"%6\" external %7 anyone %8 \"%9\"")
            .arg(state.oofEnabled())
            .arg(state.timeRangeEnabled())
            .arg(state.startTime().toString(Qt::ISODateWithMs), state.endTime().toString(Qt::ISODateWithMs))
            .arg(state.internalMessageEnabled())
            .arg(state.internalMessage())
            .arg(state.externalMessageEnabled())
            .arg(state.externalMessageToAnyone())
            .arg(state.externalMessage());
}

} // namespace


// A macro and not a function, so that QVERIFY2 reports the line of the test and returns from it on
// failure. Both arguments are expanded twice and should have no side effects.
#define COMPARE_OOF(actual, expected) \
    QVERIFY2((actual) == (expected), qPrintable(describe(actual) + QLatin1String("\n   != ") + describe(expected)))

class tst_OofCommand : public CommandTestBase
{
    Q_OBJECT

public:
    tst_OofCommand()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void requestBodies_data();
    void requestBodies();
    void setGoesOutAsWritten();
    void getReadsTheServersState_data();
    void getReadsTheServersState();
    void knownSendersReplyReadsBackAsSet_data();
    void knownSendersReplyReadsBackAsSet();
    void replyOutcomes_data();
    void replyOutcomes();
    void unknownActionSendsNothing();
    void stopAfterTheEndSaysNothing();
};

void tst_OofCommand::requestBodies_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<EasOofContainer>("state");
    QTest::addColumn<QByteArray>("expected");

    // Every flag is on and a text is set, yet the body asks for the text format alone: a Get takes
    // nothing from the state.
    QTest::newRow("get") << int(OofCommand::Get) << oofState(true, true, true, true, QStringLiteral("x"), QString())
                         << settings("<Get><BodyType>Text</BodyType></Get>");

    // Texts and times of a state that is off do not go out.
    EasOofContainer off = oofState(false, true, true, true, QStringLiteral("Away"), QStringLiteral("Gone"));
    off.setStartTime(QDateTime(QDate(2024, 6, 1), QTime(8, 30), Qt::UTC));
    QTest::newRow("off") << int(OofCommand::Set) << off << settings("<Set><OofState>0</OofState></Set>");

    // External replies are off although the to-anyone flag is on. Both external messages must then
    // go out with Enabled 0, so the to-anyone flag counts only while external replies are on.
    EasOofContainer on = oofState(true, false, false, true, QStringLiteral("Away"), QStringLiteral("Gone"));
    on.setStartTime(QDateTime(QDate(2024, 6, 1), QTime(8, 30), Qt::UTC));
    // A reply that is off keeps its text on the server.
    QTest::newRow("on-without-range")
        << int(OofCommand::Set) << on
        << settings("<Set><OofState>1</OofState>" + message("AppliesToInternal", "1", "Away")
                    + message("AppliesToExternalKnown", "0", "Gone") + message("AppliesToExternalUnknown", "0", "Gone")
                    + "</Set>");
    // Without a text the external messages lose their ReplyMessage and BodyType elements and carry
    // just the 0.
    on.setExternalMessage(QString());
    QTest::newRow("on-without-external-text")
        << int(OofCommand::Set) << on
        << settings("<Set><OofState>1</OofState>" + message("AppliesToInternal", "1", "Away")
                    + "<OofMessage><AppliesToExternalKnown/><Enabled>0</Enabled></OofMessage>"
                      "<OofMessage><AppliesToExternalUnknown/><Enabled>0</Enabled></OofMessage></Set>");

    // Local time two hours east of UTC goes out as UTC; a missing end as an
    // empty element.
    EasOofContainer range = oofState(true, true, true, false, QStringLiteral("Away"), QStringLiteral("Gone"));
    // 7200 is the offset in seconds: 08:30 at two hours east becomes 06:30 UTC. With a time range
    // OofState is 2 instead of 1. The to-anyone flag is off, so known senders get Enabled 1 and
    // unknown ones 0.
    range.setStartTime(QDateTime(QDate(2024, 6, 1), QTime(8, 30), QTimeZone(7200)));
    QTest::newRow("time-range-known-external-only")
        << int(OofCommand::Set) << range
        << settings("<Set><OofState>2</OofState><StartTime>2024-06-01T06:30:00.000Z</StartTime><EndTime/>"
                    + message("AppliesToInternal", "1", "Away") + message("AppliesToExternalKnown", "1", "Gone")
                    + message("AppliesToExternalUnknown", "0", "Gone") + "</Set>");

    // The internal reply is on with out-of-office, whatever its own flag and
    // however empty its text.
    EasOofContainer everyone = oofState(true, false, true, true, QString(), QStringLiteral("Gone"));
    // An empty internal text still goes out as an empty ReplyMessage with its BodyType, unlike the
    // empty external text two rows above. With both external flags on, both external messages are
    // enabled.
    QTest::newRow("empty-internal-text-external-to-anyone")
        << int(OofCommand::Set) << everyone
        << settings("<Set><OofState>1</OofState>"
                    "<OofMessage><AppliesToInternal/><Enabled>1</Enabled><ReplyMessage/><BodyType>Text</BodyType>"
                    "</OofMessage>"
                    + message("AppliesToExternalKnown", "1", "Gone") + message("AppliesToExternalUnknown", "1", "Gone")
                    + "</Set>");
}

void tst_OofCommand::requestBodies()
{
    QFETCH(int, action);
    QFETCH(EasOofContainer, state);
    QFETCH(QByteArray, expected);
    // encodeBody is called without a command object, so these rows need no server and no run.
    COMPARE_WBXML(OofCommand::encodeBody(action, state), expected);
}

void tst_OofCommand::setGoesOutAsWritten()
{
    mServer->expect(QStringLiteral("Settings"))
            .withBody(QStringLiteral("settings/oof-set-time-range.xml"))
            .reply(QStringLiteral("settings/oof-set-done.xml"));
    EasOofContainer state = oofState(true, true, true, false, QStringLiteral("Away until Monday"),
                                     QStringLiteral("Back on Monday"));
    // Given in local time on purpose; the state is compared again after the run, so encoding it as
    // UTC must not alter the caller's container.
    state.setStartTime(QDateTime(QDate(2024, 6, 1), QTime(8, 30), QTimeZone(7200)));
    OofCommand command(mAccount->id(), OofCommand::Set, nullptr);
    command.setOofState(state);
    QVERIFY(runToEnd(command));
    QVERIFY(lastSuccess());
    QCOMPARE(command.status(), 1);
    // Compares the recorded bytes with the fixture's. value(0) yields an empty entry if nothing
    // was sent, so the test then fails on the comparison and not on a bad index.
    QCOMPARE(mServer->requests().value(0).body, EasTest::fixtureWbxml(QStringLiteral("settings/oof-set-time-range.xml")));
    // A set leaves the state as it was sent.
    COMPARE_OOF(command.getOofState(), state);
}

void tst_OofCommand::getReadsTheServersState_data()
{
    QTest::addColumn<EasOofContainer>("before");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<EasOofContainer>("expected");

    const EasOofContainer none;
    EasOofContainer holiday = oofState(true, true, true, false,
                                       QStringLiteral("I am on holiday until 15 July. Please contact Carl Dahl."),
                                       QStringLiteral("Thank you for your message. I will answer after 15 July."));
    // Set separately because oofState() has no parameter for it; the reply's internal message is
    // expected to turn it on.
    holiday.setInternalMessageEnabled(true);
    holiday.setStartTime(QDateTime(QDate(2024, 7, 1), QTime(7, 0), Qt::UTC));
    holiday.setEndTime(QDateTime(QDate(2024, 7, 15), QTime(7, 0), Qt::UTC));
    QTest::newRow("time-range") << none << EasTest::fixtureWbxml(QStringLiteral("settings/oof-get-time-range.xml"))
                                << holiday;

    // The text of the reply that is on, not one the server merely keeps.
    QTest::newRow("known-enabled-unknown-disabled")
        << none
        << getReply("<OofState>1</OofState>" + message("AppliesToExternalKnown", "1", "A")
                    + message("AppliesToExternalUnknown", "0", "B"))
        << oofState(true, false, true, false, QString(), QStringLiteral("A"));
    // The reply for unknown senders is the one that is on, so the external flag and the to-anyone
    // flag are both expected, with its text "B" and not "A".
    QTest::newRow("known-disabled-unknown-enabled")
        << none
        << getReply("<OofState>1</OofState>" + message("AppliesToExternalKnown", "0", "A")
                    + message("AppliesToExternalUnknown", "1", "B"))
        << oofState(true, false, true, true, QString(), QStringLiteral("B"));
    // Neither reply is on and the text for known senders is empty, so the other text "B" is taken.
    QTest::newRow("both-disabled-known-empty")
        << none
        << getReply("<OofState>1</OofState>" + message("AppliesToExternalKnown", "0", "")
                    + message("AppliesToExternalUnknown", "0", "B"))
        << oofState(true, false, false, false, QString(), QStringLiteral("B"));

    // With no message for unknown senders, the text for known senders is kept even though it is
    // off.
    QTest::newRow("known-disabled-alone")
        << none << getReply("<OofState>1</OofState>" + message("AppliesToExternalKnown", "0", "A"))
        << oofState(true, false, false, false, QString(), QStringLiteral("A"));

    // Without an internal message the internal values stay; the external
    // flags are the reply's.
    EasOofContainer earlier = oofState(false, false, true, true, QStringLiteral("kept"), QStringLiteral("old"));
    earlier.setInternalMessageEnabled(true);
    // Starting from external on and to anyone, a reply without any message switches both flags
    // off, while the text "old" and the internal values stay.
    EasOofContainer kept = oofState(true, false, false, false, QStringLiteral("kept"), QStringLiteral("old"));
    kept.setInternalMessageEnabled(true);
    QTest::newRow("no-internal-message") << earlier << getReply("<OofState>1</OofState>") << kept;

    // An empty reply reads as all off, internal values kept.
    EasOofContainer emptied = oofState(false, false, false, false, QStringLiteral("kept"), QStringLiteral("old"));
    // Differs from the case above only in out-of-office itself, which is off as there is no
    // OofState to read.
    emptied.setInternalMessageEnabled(true);
    QTest::newRow("empty-reply") << earlier << QByteArray() << emptied;
}

void tst_OofCommand::getReadsTheServersState()
{
    QFETCH(EasOofContainer, before);
    QFETCH(QByteArray, reply);
    QFETCH(EasOofContainer, expected);

    mServer->expect(QStringLiteral("Settings"))
            .withBody(QStringLiteral("settings/oof-get.xml"))
            .replyBody(reply);
    OofCommand command(mAccount->id(), OofCommand::Get, nullptr);
    // The earlier state has to be in place before the run, as the command falls back on it for
    // what the reply leaves out.
    command.setOofState(before);
    QVERIFY(runToEnd(command));
    QVERIFY(lastSuccess());
    // The status comes from the reply; an empty one has none and leaves 0, though the run still
    // counts as a success.
    QCOMPARE(command.status(), reply.isEmpty() ? 0 : 1);
    COMPARE_OOF(command.getOofState(), expected);
}

void tst_OofCommand::knownSendersReplyReadsBackAsSet_data()
{
    // The text the server returns for unknown senders, whose reply is off. Whatever it is, the
    // text for known senders must win.
    QTest::addColumn<QByteArray>("unknownKept");

    // The text goes out in a form XML would not keep as it is.
    QTest::newRow("server-keeps-what-was-set") << QByteArray("Back on Monday \xc3\xa9&#13;\nRegards");
    QTest::newRow("server-keeps-an-older-text") << QByteArray("Gone fishing");
    QTest::newRow("server-drops-a-text-that-is-off") << QByteArray();
}

// What the page saved is what it shows again, and what saving it unchanged
// would send.
void tst_OofCommand::knownSendersReplyReadsBackAsSet()
{
    QFETCH(QByteArray, unknownKept);

    EasOofContainer state = oofState(true, false, true, false, QStringLiteral("Away"),
                                     QStringLiteral("Back on Monday \u00e9\r\nRegards"));
    // The reply below has the internal message enabled, so reading it turns this flag on; without
    // this line the final comparison would fail.
    state.setInternalMessageEnabled(true);
    // The same text as in the state, as XML: the accented letter is written as its two UTF-8 bytes
    // and the carriage return as &#13;, because an XML parser turns a plain CR LF into a single
    // LF.
    const QByteArray text = "Back on Monday \xc3\xa9&#13;\nRegards";
    mServer->expect(QStringLiteral("Settings")).reply(QStringLiteral("settings/oof-set-done.xml"));
    mServer->expect(QStringLiteral("Settings"))
            .withBody(QStringLiteral("settings/oof-get.xml"))
            .replyBody(getReply("<OofState>1</OofState>" + message("AppliesToInternal", "1", "Away")
                                + message("AppliesToExternalKnown", "1", text)
                                + message("AppliesToExternalUnknown", "0", unknownKept)));
    OofCommand set(mAccount->id(), OofCommand::Set, nullptr);
    set.setOofState(state);
    QVERIFY(runToEnd(set));
    // Checked only as far as the accented letter, short of the line break.
    QVERIFY(mServer->requests().value(0).bodyXml().contains(QStringLiteral("Back on Monday \u00e9")));

    // A second command with no state set, so all it holds after the run was read from the reply.
    OofCommand get(mAccount->id(), OofCommand::Get, nullptr);
    QVERIFY(runToEnd(get));
    QVERIFY(lastSuccess());
    COMPARE_OOF(get.getOofState(), state);
    // Encodes the state just read and compares it with the body the first command sent, which
    // closes the circle from set to get to set.
    COMPARE_WBXML(OofCommand::encodeBody(OofCommand::Set, get.getOofState()), mServer->requests().value(0).body);
}

void tst_OofCommand::replyOutcomes_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");

    // A server that refuses the whole command sends no Oof part: its
    // Settings status is what the caller must see, not a success.
    QTest::newRow("settings-error-without-oof")
        << 200 << EasTest::fixtureWbxml(QStringLiteral("settings/oof-settings-access-denied.xml")) << true << 3;
    // The error 4 of the outer Settings must not be hidden by the 1 inside Oof.
    QTest::newRow("settings-error-beside-oof-success")
        << 200
        << document("<Settings xmlns=\"Settings:\"><Status>4</Status><Oof><Status>1</Status></Oof></Settings>")
        << true << 4;
    // The other way round: Settings succeeds with 1, so the 5 of the Oof part is what status()
    // shows. Success is true in these rows since the reply itself could be read.
    QTest::newRow("oof-error") << 200
                               << document("<Settings xmlns=\"Settings:\"><Status>1</Status><Oof><Status>5</Status>"
                                           "</Oof></Settings>")
                               << true << 5;
    QTest::newRow("not-wbxml") << 200 << QByteArray("<html>busy</html>") << false
                               << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    // 10000 plus ServiceUnavailableError, which is 403, gives 10403.
    QTest::newRow("server-error") << 503 << QByteArray() << false
                                  << 10000 + int(QNetworkReply::ServiceUnavailableError);
}

void tst_OofCommand::replyOutcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, reply);
    QFETCH(bool, success);
    QFETCH(int, status);

    mServer->expect(QStringLiteral("Settings")).replyStatus(httpStatus).replyBody(reply);
    OofCommand command(mAccount->id(), OofCommand::Get, nullptr);
    // The values differ from a freshly made container, so a state that was reset by a failed read
    // would be noticed.
    const EasOofContainer before = oofState(true, false, true, false, QStringLiteral("in"), QStringLiteral("out"));
    command.setOofState(before);
    QVERIFY(runToEnd(command));
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(command.status(), status);
    // The oof-error row, the one with status 5, is left out, so the tests make no promise about
    // the state after it. In the other rows the state must be as it was set.
    if (status != 5)
        COMPARE_OOF(command.getOofState(), before);
}

void tst_OofCommand::unknownActionSendsNothing()
{
    // The action is a plain integer, so a value that is neither Get nor Set can be passed; it is
    // refused in start(), not in the constructor.
    OofCommand command(mAccount->id(), 2, nullptr);
    FinishedSpy finished(&command);
    // Must be registered before start(). If the message is not logged, QTest fails the test, so
    // the error text is checked as well.
    QTest::ignoreMessage(QtCriticalMsg, "OOF Command type is undefined");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

void tst_OofCommand::stopAfterTheEndSaysNothing()
{
    mServer->expect(QStringLiteral("Settings")).reply(QStringLiteral("settings/oof-set-done.xml"));
    OofCommand command(mAccount->id(), OofCommand::Set, nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    // The run is already over here. A second end signal would raise the count to 2, and a stop
    // treated as a failure would replace the status 1 from the reply.
    command.stop();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(command.status(), 1);
}

// Builds a main() around a QCoreApplication, whose event loop the runs and FinishedSpy can use
// without any GUI.
QTEST_GUILESS_MAIN(tst_OofCommand)
#include "tst_oofcommand.moc"

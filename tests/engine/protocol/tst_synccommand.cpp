/*
 * Runs SyncCommand against a fake server, checking the Sync body it sends and what it makes of the
 * reply. Collections and envelope values go into the command, the server is told what to expect or
 * answer, and a FinishedSpy is attached, all before start(). Only after waitForEnd() are the
 * status, the response collections and the recorded request read.
 */
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "synccommand.h"
#include "synccommanddelete.h"
#include "synccommandfetch.h"
#include "wbxmlfixtures.h"

#include <QtTest>

namespace {
// replyCollectionsArePairedWithTheRequest() compares all three ids with those in
// sync/responses.xml, percent-encoding included, so the constants and that fixture must change
// together.
const QString kInbox = QStringLiteral("mail%2F89b1270329281d6be725000083ecc375");
const QString kCalendar = QStringLiteral("vevent%2Fpersonal");
const QString kContacts = QStringLiteral("vcard%2Fpersonal");

SyncCollection collection(const QString &id, const QString &syncKey)
{
    SyncCollection result;
    result.setId(id);
    result.setSyncKey(syncKey);
    return result;
}

// Returns the base type so that deletes and fetches go through the same appendCommand(). The
// object comes from new and the helper keeps no pointer to it.
template<typename Command>
SyncCommandBase *commandFor(const QString &serverId)
{
    auto *command = new Command;
    command->addServerId(serverId);
    return command;
}
} // namespace

class tst_SyncCommand : public CommandTestBase
{
    Q_OBJECT

public:
    // The body test expects this version as "14.1" in the MS-ASProtocolVersion header, so the two
    // belong together.
    tst_SyncCommand()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void bodyCarriesCollectionsAndEnvelope_data();
    void bodyCarriesCollectionsAndEnvelope();
    void replyCollectionsArePairedWithTheRequest();
    void replyOutcomes_data();
    void replyOutcomes();
    void missingAccountEndsTheRun();
};

void tst_SyncCommand::bodyCarriesCollectionsAndEnvelope_data()
{
    QTest::addColumn<bool>("withCollections");
    QTest::addColumn<bool>("twoCollections");
    QTest::addColumn<uint>("wait");
    QTest::addColumn<uint>("heartbeat");
    QTest::addColumn<uint>("windowSize");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<QString>("fixture");

    // A 0 or false stands for a value the row leaves out, although the test calls the setters even
    // then. The two collection flags add up: this row sends two collections, the next one sends
    // one, the rest none.
    QTest::newRow("collections-only") << true << true << 0u << 0u << 0u << false
                                      << QStringLiteral("sync/command-collections.xml");
    QTest::newRow("every-envelope-value") << true << false << 5u << 60u << 100u << true
                                          << QStringLiteral("sync/command-envelope.xml");
    QTest::newRow("wait-and-partial") << false << false << 5u << 0u << 0u << true
                                      << QStringLiteral("sync/command-wait-partial.xml");
    QTest::newRow("nothing") << false << false << 0u << 0u << 0u << false << QStringLiteral("sync/command-bare.xml");
}

void tst_SyncCommand::bodyCarriesCollectionsAndEnvelope()
{
    QFETCH(bool, withCollections);
    QFETCH(bool, twoCollections);
    QFETCH(uint, wait);
    QFETCH(uint, heartbeat);
    QFETCH(uint, windowSize);
    QFETCH(bool, partial);
    QFETCH(QString, fixture);

    SyncCommand command(mAccount->id(), nullptr);
    if (withCollections)
        command.addCollection(collection(QStringLiteral("5"), QStringLiteral("0")));
    if (twoCollections) {
        SyncCollection mail = collection(QStringLiteral("mail%2F1"), QStringLiteral("1-2"));
        // This window size belongs to the collection and is separate from the one set on the
        // command: in the first row the collection has 25 while the command has 0.
        mail.setWindowSize(25);
        mail.setGetChanges(true);
        mail.appendCommand(commandFor<SyncCommandDelete>(QStringLiteral("9")));
        command.addCollections({mail});
    }
    command.setWait(wait);
    command.setHeartbeatInterval(heartbeat);
    command.setWindowSize(windowSize);
    command.setPartial(partial);

    mServer->expect(QStringLiteral("Sync")).withHeader("MS-ASProtocolVersion", "14.1").withBody(fixture);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    // Compares the decoded XML, so a mismatch can be read in the test output. value(0) yields an
    // empty request instead of asserting when none was recorded.
    QCOMPARE(mServer->requests().value(0).bodyXml(), EasTest::fixtureXml(fixture));
}

void tst_SyncCommand::replyCollectionsArePairedWithTheRequest()
{
    SyncCollection inbox = collection(kInbox, QStringLiteral("6-5"));
    inbox.appendCommand(commandFor<SyncCommandDelete>(QStringLiteral("1")));
    inbox.setQueryTime(111);
    SyncCollection calendar = collection(kCalendar, QStringLiteral("1797075300"));
    calendar.setQueryTime(222);
    // A second request collection of the same id is never used.
    SyncCollection inboxAgain = collection(kInbox, QStringLiteral("6-5"));
    inboxAgain.appendCommand(commandFor<SyncCommandFetch>(QStringLiteral("3")));
    inboxAgain.setQueryTime(333);

    SyncCommand command(mAccount->id(), nullptr);
    // Request and reply differ in their third place: the request has the inbox again, the reply
    // has the contacts. Pairing therefore has to go by id. By position, the contacts would receive
    // the fetch command and the query time 333.
    command.addCollections({inbox, calendar, inboxAgain});
    mServer->expect(QStringLiteral("Sync")).reply(QStringLiteral("sync/responses.xml"));
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(command.status(), 0);

    const QList<SyncCollection> responses = command.responseCollections();
    QCOMPARE(responses.size(), 3);
    QCOMPARE(responses.at(0).id(), kInbox);
    // The sync key is taken from the reply, "6-6" after the "6-5" that was sent, while commands
    // and query time are carried over from the request collection of the same id.
    QCOMPARE(responses.at(0).syncKey(), QStringLiteral("6-6"));
    QCOMPARE(responses.at(0).commands(), inbox.commands());
    QCOMPARE(responses.at(0).queryTime(), qint64(111));
    QCOMPARE(responses.at(0).getDeleteCmdResponses().size(), 1);
    QCOMPARE(responses.at(1).id(), kCalendar);
    QVERIFY(responses.at(1).commands().isEmpty());
    QCOMPARE(responses.at(1).queryTime(), qint64(222));
    // Answered, but not asked for.
    QCOMPARE(responses.at(2).id(), kContacts);
    QVERIFY(responses.at(2).commands().isEmpty());
    QCOMPARE(responses.at(2).queryTime(), qint64(0));
    // The request is as it was.
    QCOMPARE(command.collections().size(), 3);
    QCOMPARE(command.collections().at(2).commands(), inboxAgain.commands());
}

void tst_SyncCommand::replyOutcomes_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");

    // Servers answer "nothing changed" with an empty body.
    QTest::newRow("empty-body") << 200 << QByteArray() << true << 0;
    // success tells whether the exchange worked, status what came of it: this reply is read
    // without trouble and still carries status 14. A network failure gives 10000 plus Qt's error
    // number, so the 503 row ends with 10000 + 403 = 10403.
    QTest::newRow("status-with-limit") << 200 << EasTest::fixtureWbxml(QStringLiteral("sync/status-with-limit.xml"))
                                       << true << 14;
    // The length is passed because the data contains a zero byte. Without it QByteArray would stop
    // there and keep three of the seven bytes.
    QTest::newRow("not-wbxml") << 200 << QByteArray("\x03\x01\x6a\x00\x45\x5c\x4f", 7) << false << -2;
    QTest::newRow("unavailable-503") << 503 << QByteArray() << false
                                     << 10000 + int(QNetworkReply::ServiceUnavailableError);
}

void tst_SyncCommand::replyOutcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);

    SyncCommand command(mAccount->id(), nullptr);
    command.addCollection(collection(kInbox, QStringLiteral("6-6")));
    mServer->expect(QStringLiteral("Sync")).replyStatus(httpStatus).replyBody(body);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(finished.success(), success);
    QCOMPARE(command.status(), status);
    // Holds for the successful rows too, so a caller cannot count on one response collection for
    // each collection it asked about.
    QVERIFY(command.responseCollections().isEmpty());
}

void tst_SyncCommand::missingAccountEndsTheRun()
{
    // The offset leads to an id that has no account here. The command must still report its end,
    // or whoever waits for it would wait for ever.
    SyncCommand command(mAccount->id() + 1000, nullptr);
    command.addCollection(collection(kInbox, QStringLiteral("0")));
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtCriticalMsg, "No account");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

QTEST_GUILESS_MAIN(tst_SyncCommand)
#include "tst_synccommand.moc"

#include "commandtestbase.h"
#include "contactsaccountconfiguration.h"
#include "easaccountimpl.h"
#include "easdatabase.h"
#include "fakeeasserver.h"
#include "foldersyncrequest.h"
#include "logcapture.h"
#include "pingcommand.h"
#include "pingrequest.h"
#include "requestfixture.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// The push request: which Ping statuses end it, which send it again, and what
// the server's corrections change in the next Ping.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
const QByteArray kHierarchy = EasTest::folderAdd("cal", 8, "Calendar") + EasTest::folderAdd("ucal", 13, "Work")
        + EasTest::folderAdd("con", 9, "Contacts") + EasTest::folderAdd("inbox", 2, "Inbox");

ScriptStep ping(const QString &fixture)
{
    return {QStringLiteral("Ping"), EasTest::fixtureWbxml(QStringLiteral("ping/") + fixture)};
}

ScriptStep pingStatus(int status)
{
    return {QStringLiteral("Ping"), EasTest::pingStatusReply(status)};
}
} // namespace

class tst_PingRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_PingRequest() : CommandTestBase(EasAccount::ProtocolVersion14_0) {}

private slots:
    void init();

    void statusOutcomes_data();
    void statusOutcomes();
    void intervalCorrectedFromReply();
    void folderListCutToServerLimit();
    void everyPingNamesTheFoldersOfTheSettings();
    void cancelEndsAsCancelled();
    void backOffGrowsAndIsCapped_data();
    void backOffGrowsAndIsCapped();
    void earlyAnswersPauseTheNextPing_data();
    void earlyAnswersPauseTheNextPing();
    void provisioningRoundsCountPerExchange_data();
    void provisioningRoundsCountPerExchange();
    void wipeOrderedDuringPushIsCarriedOut_data();
    void wipeOrderedDuringPushIsCarriedOut();

private:
    // The Ping requests the server saw, as XML.
    QStringList pingBodies() const;
    QScopedPointer<PingRequest> mRequest;
};

void tst_PingRequest::init()
{
    Request::setTimeScale(0.001);
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Ping")});
    EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"), EasTest::folderSyncReply("F1", kHierarchy)}});
    FolderSyncRequest folderSync(mAccount->id(), 1);
    QCOMPARE(EasTest::runRequest(folderSync), 0);
    mRequest.reset(new PingRequest(mAccount->id(), 0));
}

QStringList tst_PingRequest::pingBodies() const
{
    QStringList bodies;
    for (const FakeEasServer::Request &request : mServer->requests()) {
        if (request.queryItem(QStringLiteral("Cmd")) == QLatin1String("Ping"))
            bodies.append(request.bodyXml());
    }
    return bodies;
}

void tst_PingRequest::statusOutcomes_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("responseFolders");

    const ScriptStep changes = ping(QStringLiteral("changes.xml"));
    const QStringList changed{QStringLiteral("mail%2F89b1270329281d6be725000083ecc375"),
                              QStringLiteral("vevent%2Fpersonal")};
    QTest::newRow("changes-2") << Script{changes} << 2 << changed;
    // An expired heartbeat pings again on the same request.
    QTest::newRow("expired-1-repings") << Script{ping(QStringLiteral("expired.xml")), ping(QStringLiteral("expired.xml")), changes}
                                       << 2 << changed;
    QTest::newRow("hierarchy-7") << Script{ping(QStringLiteral("hierarchy-changed.xml"))} << 7 << QStringList();
    QTest::newRow("invalid-ids-106") << Script{pingStatus(106)} << 106 << QStringList();
    QTest::newRow("server-error-110") << Script{pingStatus(110)} << 110 << QStringList();
    QTest::newRow("unhandled-77") << Script{pingStatus(77)} << 77 << QStringList();
    QTest::newRow("server-error-8-resends") << Script{pingStatus(8), pingStatus(4), pingStatus(111), changes} << 2
                                            << changed;
    // Five resends, then the sixth failure ends it with its status.
    QTest::newRow("server-error-8-gives-up") << EasTest::repeated(pingStatus(8), 6) << 8 << QStringList();
    // A heartbeat answered clears the resend count.
    Script interleaved = EasTest::repeated(pingStatus(8), 5);
    interleaved << ping(QStringLiteral("expired.xml")) << EasTest::repeated(pingStatus(8), 5) << changes;
    QTest::newRow("expired-clears-resend-count") << interleaved << 2 << changed;
}

void tst_PingRequest::statusOutcomes()
{
    QFETCH(Script, script);
    QFETCH(int, status);
    QFETCH(QStringList, responseFolders);

    EasTest::expectScript(*mServer, script);
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), status);
    QCOMPARE(mRequest->responseFolders(), responseFolders);
    QCOMPARE(pingBodies().size(), script.size());
    // Every Ping names the watched folders: mail, calendars, contacts.
    for (const QString &body : pingBodies()) {
        QVERIFY2(body.contains(QLatin1String("<Id>cal</Id>")) && body.contains(QLatin1String("<Id>ucal</Id>"))
                         && body.contains(QLatin1String("<Id>con</Id>")),
                 qPrintable(body));
        QVERIFY2(!body.contains(QLatin1String("<Id></Id>")) && !body.contains(QLatin1String("<Id/>")),
                 qPrintable(body));
    }
}

// Status 5 gives the server's interval to the account and the next Ping; a
// status 5 that names none refuses the interval in force too, and the
// protocol's lowest takes its place, never 0.
void tst_PingRequest::intervalCorrectedFromReply()
{
    mAccount->setHeartbeatInterval(3000);
    EasTest::expectScript(*mServer, {ping(QStringLiteral("interval-out-of-range.xml")),
                                     ping(QStringLiteral("interval-out-of-range-without-limit.xml")),
                                     ping(QStringLiteral("hierarchy-changed.xml"))});
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), 7);
    QCOMPARE(mAccount->heartbeatInterval(), PingCommand::MinHeartbeatInterval);
    const QStringList bodies = pingBodies();
    QCOMPARE(bodies.size(), 3);
    QVERIFY2(bodies.at(0).contains(QLatin1String("<HeartbeatInterval>3000<")), qPrintable(bodies.at(0)));
    QVERIFY2(bodies.at(1).contains(QLatin1String("<HeartbeatInterval>480<")), qPrintable(bodies.at(1)));
    QVERIFY2(bodies.at(2).contains(QLatin1String("<HeartbeatInterval>60<")), qPrintable(bodies.at(2)));
}

// Status 6: the next Ping names at most the server's limit, default folders
// first, no user folders.
void tst_PingRequest::folderListCutToServerLimit()
{
    EasTest::expectScript(*mServer, {ping(QStringLiteral("too-many-folders.xml")), ping(QStringLiteral("hierarchy-changed.xml"))});
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), 7);
    const QStringList bodies = pingBodies();
    QCOMPARE(bodies.size(), 2);
    const QString second = bodies.at(1);
    QCOMPARE(second.count(QLatin1String("<Folder>")), 2);
    QVERIFY2(second.contains(QLatin1String("<Id>cal</Id>")) && second.contains(QLatin1String("<Id>con</Id>")),
             qPrintable(second));
}

// Contacts switched off while the server holds a Ping: the next Ping, after
// the heartbeat, watches them no longer.
void tst_PingRequest::everyPingNamesTheFoldersOfTheSettings()
{
    EasTest::expectScript(*mServer, {ping(QStringLiteral("expired.xml")), ping(QStringLiteral("changes.xml"))});
    QObject holding;
    connect(mServer, &FakeEasServer::requestArrived, &holding, [this] {
        if (pingBodies().size() != 1)
            return;
        accounts().setServiceEnabled(mAccount->id(), QStringLiteral("tessarileas-contacts"), false);
        QVERIFY(QTest::qWaitFor([this] { return !mAccount->contactsConfiguration()->enabled(); }, 20000));
    });
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), 2);
    const QStringList bodies = pingBodies();
    QCOMPARE(bodies.size(), 2);
    QVERIFY2(bodies.at(0).contains(QLatin1String("<Id>con</Id>")), qPrintable(bodies.at(0)));
    QVERIFY2(!bodies.at(1).contains(QLatin1String("<Id>con</Id>")), qPrintable(bodies.at(1)));
    QVERIFY2(bodies.at(1).contains(QLatin1String("<Id>cal</Id>")), qPrintable(bodies.at(1)));
}

void tst_PingRequest::cancelEndsAsCancelled()
{
    mServer->expect(QStringLiteral("Ping")).silent();
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(mServer->waitForRequests(2));
    mRequest->cancel();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), int(Request::RequestStatusCancelled));
}

void tst_PingRequest::backOffGrowsAndIsCapped_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<int>>("waits"); // ms, at a thousandth of the time

    // Five resends, each three times the last, the sixth wait no longer than
    // the fifth.
    QTest::newRow("grows-then-caps") << EasTest::repeated(pingStatus(8), 6) << QList<int>{5, 15, 45, 135, 405, 405};
    QTest::newRow("every-retryable-status-counts")
            << Script{pingStatus(4), pingStatus(111), pingStatus(3), pingStatus(8), pingStatus(4), pingStatus(111)}
            << QList<int>{5, 15, 45, 135, 405, 405};
    // A heartbeat answered starts the back-off afresh: a request that lives
    // for days never adds up scattered failures.
    Script answered{pingStatus(8), pingStatus(8), ping(QStringLiteral("expired.xml")), pingStatus(8),
                    ping(QStringLiteral("changes.xml"))};
    QTest::newRow("answered-ping-resets") << answered << QList<int>{5, 15, 5};
}

void tst_PingRequest::backOffGrowsAndIsCapped()
{
    QFETCH(Script, script);
    QFETCH(QList<int>, waits);

    LogCapture log;
    EasTest::expectScript(*mServer, script);
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QList<int> armed;
    for (const LogCapture::Message &message : log.containing(QStringLiteral("timer interval:")))
        armed.append(message.text.section(QLatin1Char(':'), -1).trimmed().toInt());
    QCOMPARE(armed, waits);
}

// A server that answers each Ping at once with nothing changed is asked
// again after a pause that starts at a second and triples up to a minute: at
// most about a Ping a minute, where it got many a second. A Ping held for at
// least half its heartbeat starts the pauses afresh.
void tst_PingRequest::earlyAnswersPauseTheNextPing_data()
{
    QTest::addColumn<QList<int>>("heldFor"); // s the server holds each Ping answered 1
    QTest::addColumn<QList<int>>("pauses");  // ms, at a thousandth of the time

    // The account's heartbeat is 300 s.
    QTest::newRow("answered-at-once") << QList<int>{0, 0, 0, 0, 0, 0, 0} << QList<int>{1, 3, 9, 27, 60, 60, 60};
    QTest::newRow("held-heartbeat-starts-afresh") << QList<int>{0, 0, 300, 0} << QList<int>{1, 3, 1};
    QTest::newRow("held-half-heartbeat-is-not-early") << QList<int>{100, 149, 150} << QList<int>{1, 3};
}

void tst_PingRequest::earlyAnswersPauseTheNextPing()
{
    QFETCH(QList<int>, heldFor);
    QFETCH(QList<int>, pauses);

    QCOMPARE(mAccount->heartbeatInterval(), 300);
    TestClock clock;
    Script script = EasTest::repeated(ping(QStringLiteral("expired.xml")), heldFor.size());
    script << ping(QStringLiteral("changes.xml"));
    EasTest::expectScript(*mServer, script);
    // The server holds the Ping before it answers.
    QObject holding;
    connect(mServer, &FakeEasServer::requestArrived, &holding,
            [&] { clock.advance(1000LL * heldFor.value(pingBodies().size() - 1)); });
    LogCapture log;
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), 2);
    QList<int> waited;
    for (const LogCapture::Message &message : log.containing(QStringLiteral("next Ping in")))
        waited.append(message.text.section(QStringLiteral("next Ping in "), 1).section(QLatin1Char(' '), 0, 0).toInt());
    QCOMPARE(waited, pauses);
}

void tst_PingRequest::provisioningRoundsCountPerExchange_data()
{
    QTest::addColumn<bool>("answeredBetween"); // a Ping answered after each refresh
    QTest::addColumn<int>("status");

    // A push of weeks goes through many policy refreshes.
    QTest::newRow("refreshes-between-answered-pings") << true << 2;
    // A Ping refused again after each round is followed three rounds.
    QTest::newRow("refreshes-of-one-ping") << false << 143;
}

void tst_PingRequest::provisioningRoundsCountPerExchange()
{
    QFETCH(bool, answeredBetween);
    QFETCH(int, status);

    for (int refresh = 0; refresh < 4; ++refresh) {
        EasTest::expectScript(*mServer, {pingStatus(143)});
        if (!answeredBetween && refresh == 3)
            break;
        mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-policy.xml"));
        mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-acknowledged.xml"));
        if (answeredBetween)
            EasTest::expectScript(*mServer, {ping(QStringLiteral("expired.xml"))});
    }
    if (answeredBetween)
        EasTest::expectScript(*mServer, {ping(QStringLiteral("changes.xml"))});
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), status);
}

void tst_PingRequest::wipeOrderedDuringPushIsCarriedOut_data()
{
    QTest::addColumn<Script>("order"); // up to the Provision answer that orders the wipe

    const ScriptStep wipe{QStringLiteral("Provision"),
                          EasTest::fixtureWbxml(QStringLiteral("provision/response-remote-wipe.xml"))};
    QTest::newRow("status-140") << Script{pingStatus(140), wipe};
    QTest::newRow("http-403") << Script{{QStringLiteral("Ping"), "http:403"}, wipe};
    // The policy refresh push asks for is answered with the order.
    QTest::newRow("policy-refresh-143") << Script{pingStatus(143), wipe};
}

// A phone that only pushes is wiped when the server orders it, and the push
// ends with the wipe rather than ping a server that wants the data gone.
void tst_PingRequest::wipeOrderedDuringPushIsCarriedOut()
{
    QFETCH(Script, order);

    auto *impl = qobject_cast<EasAccountImpl *>(mAccount);
    QVERIFY(impl);
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Ping"), QStringLiteral("Provision")});
    mAccount->setPolicyKey(QString());
    EasTest::expectScript(*mServer, order);
    mServer->expect(QStringLiteral("Provision"))
            .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"))
            .reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"));
    CompletedSpy ended(mRequest.data());
    mRequest->start();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(mRequest->status(), int(Request::RequestStatusRemoteWipe));
    QVERIFY(impl->isRemoteWipeRequested());
    QCOMPARE(pingBodies().size(), 1);
}

QTEST_GUILESS_MAIN(tst_PingRequest)
#include "tst_pingrequest.moc"

/*
 * Checks two ways to learn which protocol versions and commands a server offers: OptionsCommand,
 * which sends OPTIONS, and FolderSyncCustomCommand, which sends a FolderSync under a version of
 * the caller's choice. Both take their answer from the reply's headers, and both leave versions()
 * empty when the server fails the request. The tests queue the server's behaviour and attach a
 * FinishedSpy before start(), then read results once the end is reported.
 */
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "foldersynccustomcommand.h"
#include "optionscommand.h"
#include "wbxmlfixtures.h"

#include <QtTest>

namespace {
const QByteArray kVersions = "2.5,12.0,12.1,14.0,14.1";
}

// No version is passed to the base class, so a test that depends on the account's version sets it
// itself.
class tst_VersionDiscovery : public CommandTestBase
{
    Q_OBJECT

private slots:
    void optionsReadsVersionsAndCommands_data();
    void optionsReadsVersionsAndCommands();
    void optionsRequestCarriesNoProtocolHeaders();
    void optionsFailures_data();
    void optionsFailures();
    void silentServerTimesOut();
    void stopEndsOptionsAndItsTimeout();
    void optionsWithoutAccountStillEnds();
    void optionsWithUnusableCertificateSendsNothing();

    void probeAnnouncesItsOwnVersion();
    void probeReadsOnlyHeaders_data();
    void probeReadsOnlyHeaders();
};

void tst_VersionDiscovery::optionsReadsVersionsAndCommands_data()
{
    QTest::addColumn<QByteArray>("commandsHeader");
    QTest::addColumn<QStringList>("commands");

    // The header is split at every comma and nothing is trimmed or dropped: "Sync,,Ping" gives
    // three names with an empty one in the middle, and in "Sync, Ping" the blank stays part of the
    // second name.
    QTest::newRow("three-commands") << QByteArray("Sync,FolderSync,Ping")
                                    << QStringList{QStringLiteral("Sync"), QStringLiteral("FolderSync"),
                                                   QStringLiteral("Ping")};
    QTest::newRow("adjacent-commas") << QByteArray("Sync,,Ping")
                                     << QStringList{QStringLiteral("Sync"), QString(), QStringLiteral("Ping")};
    QTest::newRow("blank-after-comma") << QByteArray("Sync, Ping")
                                       << QStringList{QStringLiteral("Sync"), QStringLiteral(" Ping")};
    QTest::newRow("no-commands-header") << QByteArray() << QStringList();
}

void tst_VersionDiscovery::optionsReadsVersionsAndCommands()
{
    QFETCH(QByteArray, commandsHeader);
    QFETCH(QStringList, commands);

    // Kept as a reference so that the second header can still be added to the exchange the server
    // has queued; a copy would not reach it.
    FakeEasServer::Exchange &exchange = mServer->expectOptions().replyHeader("MS-ASProtocolVersions", kVersions);
    // A null array means the header is not sent at all, which differs from sending it with an
    // empty value.
    if (!commandsHeader.isNull())
        exchange.replyHeader("MS-ASProtocolCommands", commandsHeader);

    OptionsCommand command(mAccount->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(command.status(), 0);
    // Versions are handed on as the header's unsplit text, whereas the commands become a list.
    QCOMPARE(command.versions(), QString::fromLatin1(kVersions));
    QCOMPARE(command.supportedCommands(), commands);
}

void tst_VersionDiscovery::optionsRequestCarriesNoProtocolHeaders()
{
    // The account is given a version and a policy key on purpose. Their absence from the request
    // then shows that OPTIONS leaves them out, not that there was nothing to send.
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    mAccount->setPolicyKey(QStringLiteral("1234"));
    mServer->expectOptions()
            .withHeader("Connection", "Keep-Alive")
            .withHeader("Host", "127.0.0.1")
            .withHeader("Authorization", "Basic " + QByteArray("jo:s3cret").toBase64())
            .withHeader("User-Agent", "VodaziraZE/2.0-EAS-0.5.18.3")
            .withoutHeader("Content-Type")
            .withoutHeader("MS-ASProtocolVersion")
            .withoutHeader("X-MS-PolicyKey");

    OptionsCommand command(mAccount->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());

    const FakeEasServer::Request request = mServer->requests().value(0);
    // The whole target is compared, so this also shows that OPTIONS goes out without a query
    // string.
    QCOMPARE(request.target, QByteArray("/Microsoft-Server-ActiveSync"));
    QVERIFY(request.body.isEmpty());
}

void tst_VersionDiscovery::optionsFailures_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("status");

    // The status is built on Qt's error number, not on the HTTP one: ServiceUnavailableError is
    // 403 and gives 10403, AuthenticationRequiredError is 204 and gives 10204.
    QTest::newRow("unavailable-503") << 503 << 10000 + int(QNetworkReply::ServiceUnavailableError);
    QTest::newRow("unauthorized-401") << 401 << 10000 + int(QNetworkReply::AuthenticationRequiredError);
}

void tst_VersionDiscovery::optionsFailures()
{
    QFETCH(int, httpStatus);
    QFETCH(int, status);

    // The error replies carry the versions header as well, so the empty versions() below shows
    // that headers of a failed exchange are not used.
    mServer->expectOptions().replyStatus(httpStatus).replyHeader("WWW-Authenticate", "Bearer")
            .replyHeader("MS-ASProtocolVersions", kVersions);
    OptionsCommand command(mAccount->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), status);
    QVERIFY(command.versions().isEmpty());
}

void tst_VersionDiscovery::silentServerTimesOut()
{
    mServer->expectOptions().silent();
    OptionsCommand command(mAccount->id(), nullptr);
    // The server takes the request and never answers, so the command's own timer has to end the
    // run. 300 ms keeps the test short.
    command.setTimeoutInterval(300);
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtWarningMsg, "No whole reply in time, giving up the exchange");
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // 10000 plus 4, the number of QNetworkReply::TimeoutError.
    QCOMPARE(command.status(), 10004);
    QVERIFY(command.versions().isEmpty());
}

void tst_VersionDiscovery::stopEndsOptionsAndItsTimeout()
{
    mServer->expectOptions().silent();
    OptionsCommand command(mAccount->id(), nullptr);
    command.setTimeoutInterval(300);
    FinishedSpy finished(&command);
    command.start();
    // Makes sure the request is under way, so that stop() interrupts a running exchange and not
    // one that has yet to begin.
    QVERIFY(mServer->waitForRequests(1));
    command.stop();
    QVERIFY(finished.waitForEnd());
    // 10000 plus 5, the number of QNetworkReply::OperationCanceledError.
    QCOMPARE(command.status(), 10005);
    // Past the time-out nothing more happens.
    QVERIFY(!finished.wait(600));
    // The wait above is twice the interval of 300 ms. A timer that outlived stop() would have
    // fired by now and could have reported a second end or changed the status to 10004.
    QCOMPARE(command.status(), 10005);
}

void tst_VersionDiscovery::optionsWithoutAccountStillEnds()
{
    OptionsCommand command(mAccount->id() + 1000, nullptr);
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtCriticalMsg, "No account");
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // Below the 10000 range, as no network error lies behind it: the run ends before there is an
    // exchange.
    QCOMPARE(command.status(), -2);
}

void tst_VersionDiscovery::optionsWithUnusableCertificateSendsNothing()
{
    // The account of this test has a broken certificate.
    QVERIFY(restartWith({{QStringLiteral("connection/ssl_certificate_path"),
                          EasTest::fixturePath(QStringLiteral("tls/broken.p12"))}}));

    // Created only after restartWith(), so that the command works with the account whose
    // certificate path points to the broken file.
    OptionsCommand command(mAccount->id(), nullptr);
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtCriticalMsg, "Problem loading certificate/key");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

void tst_VersionDiscovery::probeAnnouncesItsOwnVersion()
{
    // The account is set to 14.1 while the probe is given 12.0, so the header expected below can
    // only come from the constructor argument.
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("MS-ASProtocolVersion", "12.0")
            .withBody(QStringLiteral("foldersync/request-key-0.xml"))
            .reply(QStringLiteral("foldersync/initial.xml"))
            .replyHeader("MS-ASProtocolVersions", kVersions)
            .replyHeader("MS-ASProtocolCommands", "Sync,FolderSync");

    FolderSyncCustomCommand command(mAccount->id(), EasAccount::ProtocolVersion12_0, nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(command.status(), 0);
    QCOMPARE(command.versions(), QString::fromLatin1(kVersions));
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its comma into further macro arguments.
    QCOMPARE(command.supportedCommands(), (QStringList{QStringLiteral("Sync"), QStringLiteral("FolderSync")}));
    // A probe only tries a version out: the account keeps the one it had.
    QCOMPARE(mAccount->protocolVersion(), EasAccount::ProtocolVersion14_1);
}

void tst_VersionDiscovery::probeReadsOnlyHeaders_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");

    // Only the exchange counts: the FolderSync Status in the body does not.
    QTest::newRow("error-status-in-body") << 200 << QStringLiteral("foldersync/invalid-sync-key.xml") << true << 0;
    // Qt's number for InternalServerError is 401, so HTTP 500 ends as 10401. That 401 has nothing
    // to do with the HTTP status of the same number.
    QTest::newRow("server-error-500") << 500 << QString() << false
                                      << 10000 + int(QNetworkReply::InternalServerError);
}

void tst_VersionDiscovery::probeReadsOnlyHeaders()
{
    QFETCH(int, httpStatus);
    QFETCH(QString, fixture);
    QFETCH(bool, success);
    QFETCH(int, status);

    FakeEasServer::Exchange &exchange = mServer->expect(QStringLiteral("FolderSync")).replyStatus(httpStatus)
            .replyHeader("MS-ASProtocolVersions", kVersions);
    // The row without a fixture gets no body, only the status and the versions header.
    if (!fixture.isEmpty())
        exchange.reply(fixture);

    FolderSyncCustomCommand command(mAccount->id(), EasAccount::ProtocolVersion12_1, nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QCOMPARE(finished.success(), success);
    QCOMPARE(command.status(), status);
    // The versions header is sent in both rows, but counts only when the exchange succeeded.
    QCOMPARE(command.versions(), success ? QString::fromLatin1(kVersions) : QString());
    QCOMPARE(mServer->requests().value(0).header("MS-ASProtocolVersion"), QByteArray("12.1"));
}

QTEST_GUILESS_MAIN(tst_VersionDiscovery)
#include "tst_versiondiscovery.moc"

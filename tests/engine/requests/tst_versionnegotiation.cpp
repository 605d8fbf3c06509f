/*
 * Checks how a request agrees with the server on a protocol version and a command list, and what
 * the account remembers of it. A test scripts the fake server's replies, runs a
 * SingleCommandRequest to its end through run(), then compares the returned status with what the
 * account holds and, in several tests, with the number of requests the server saw. The account
 * carries its state from one run() to the next, and cache() can plant that state without a
 * request. Data rows vary the server's answers; two of the tables hold the server's script itself
 * as a function pointer.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easaccount.h"
#include "fakeeasserver.h"
#include "protocolutils.h"
#include "requestfixture.h"
#include "versionnegotiator.h"

#include <QtTest>

#include <utility>

// How a request settles the protocol version and the server's commands
// before its first command: OPTIONS, the cache, the FolderSync probe, the
// built-in list.
using Script = void (*)(FakeEasServer &, EasAccount *);
// Lets a script travel through the test table, since addColumn and QFETCH need a type known to
// Qt's meta-type system. The rows write Script(...) around their lambdas because a column takes
// exactly its declared type, and that conversion works only for a lambda that captures nothing.
Q_DECLARE_METATYPE(Script)

namespace {
// Must contain FolderSync, the command run() sends by default: a request whose command is missing
// from the server's list ends before it is sent.
const QByteArray kCommands = "FolderSync,Sync,Ping";

QStringList list(const char *commaSeparated)
{
    // Empty parts are dropped, so an empty argument gives an empty list and not a list with one
    // empty string. The rows that cache versions without commands depend on this.
    return QString::fromLatin1(commaSeparated).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Plants what an earlier negotiation would have left in the account. Both lists are set, so an
// empty commands argument stands for an account that knows the versions but has no commands on
// record.
void cache(EasAccount *account, const char *versions, const char *commands)
{
    account->setLastKnownVersions(list(versions));
    account->setLastKnownSupportedCommands(list(commands));
}

// No OPTIONS probe runs out of time on a busy machine, only when a row moves
// this clock.
QScopedPointer<TestClock> gClock;
} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row gets its own clock and leaves
// no time scale of its own to the next.
class tst_VersionNegotiation : public CommandTestBase
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionChoice_data();
    void versionChoice();
    void fallbacksKeepTheLastGoodCache_data();
    void fallbacksKeepTheLastGoodCache();
    void commandNotOfferedEndsBeforeSending_data();
    void commandNotOfferedEndsBeforeSending();
    void refusedCredentialsEndAtOnce_data();
    void refusedCredentialsEndAtOnce();
    void refusedVersionIsAskedForAgainOnce_data();
    void refusedVersionIsAskedForAgainOnce();

private:
    // Runs a request for the command to its end; its status.
    int run(const QString &commandName = QStringLiteral("FolderSync"));
};

void tst_VersionNegotiation::init()
{
    Request::setTimeScale(0.1);
    CommandTestBase::init();
    // A new clock for each row, so that the time slow-options-uses-cache lets pass does not count
    // against a later row's OPTIONS.
    gClock.reset(new TestClock);
}

void tst_VersionNegotiation::cleanup()
{
    // Taken down in the reverse order of init(): the clock was made after the base fixture and
    // goes before it.
    gClock.reset();
    // The slow-options-uses-cache row sets this scale to 0.001. Putting it back here keeps that
    // value from the rows that follow.
    BaseProtocolCommand::setTimeScale(1.0);
    CommandTestBase::cleanup();
}

int tst_VersionNegotiation::run(const QString &commandName)
{
    // The request is given the account's id, and a new request is made for each call. What one
    // run() learned is therefore found by the next through the account, not in the request object.
    SingleCommandRequest request(mAccount->id(), commandName);
    return EasTest::runRequest(request);
}

void tst_VersionNegotiation::versionChoice_data()
{
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QByteArray>("chosen");
    // The whole offer as a list, not just the chosen version: a later choice is made from what the
    // server offered.
    QTest::addColumn<QStringList>("cached");

    QTest::newRow("highest-known-without-preference")
            << QByteArray("2.5,12.0,12.1,14.0,14.1") << QString() << QByteArray("14.1")
            << list("2.5,12.0,12.1,14.0,14.1");
    // The offer is not in ascending order here, so taking its last item would give 12.1 instead of
    // 14.0. The cached list keeps the server's order.
    QTest::newRow("highest-known-whatever-the-server-order")
            << QByteArray("14.0,12.1") << QString() << QByteArray("14.0") << list("14.0,12.1");
    // A preference beats a higher version: 12.0 is chosen although 14.0 is on offer.
    QTest::newRow("preferred-offered") << QByteArray("12.0,14.0") << QStringLiteral("12.0") << QByteArray("12.0")
                                       << list("12.0,14.0");
    // A preference the server does not offer is passed over rather than sent: 14.1 is wanted, the
    // offer ends at 14.0, and 14.0 is chosen.
    QTest::newRow("preferred-not-offered") << QByteArray("12.0,14.0") << QStringLiteral("14.1")
                                           << QByteArray("14.0") << list("12.0,14.0");
    // The blanks must be gone from the cached list as well as from the choice, or a later
    // comparison with a known version would miss.
    QTest::newRow("blanks-around-items") << QByteArray("12.0, 14.0 ") << QString() << QByteArray("14.0")
                                         << list("12.0,14.0");
}

void tst_VersionNegotiation::versionChoice()
{
    QFETCH(QByteArray, offered);
    QFETCH(QString, preferred);
    QFETCH(QByteArray, chosen);
    QFETCH(QStringList, cached);

    QVariantMap settings;
    // Without a preference the setting is left out altogether rather than set to an empty text.
    if (!preferred.isEmpty())
        settings.insert(QStringLiteral("connection/preferred_protocol_version"), preferred);
    QVERIFY(restartWith(settings));
    // No version has been agreed when OPTIONS goes out, so it must not name one.
    mServer->expectOptions()
            .withoutHeader("MS-ASProtocolVersion")
            .replyHeader("MS-ASProtocolVersions", offered)
            .replyHeader("MS-ASProtocolCommands", kCommands);
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("MS-ASProtocolVersion", chosen)
            .reply(QStringLiteral("foldersync/initial.xml"));

    QCOMPARE(run(), 1);
    QCOMPARE(mAccount->protocolVersion(), EasAccount::toProtocolVersion(chosen));
    // The agreed values and the last known ones are checked separately. They match here because
    // the server named its commands; the tables below have rows where they differ.
    QCOMPARE(mAccount->supportedCommands(), list(kCommands));
    QCOMPARE(mAccount->lastKnownVersions(), cached);
    QCOMPARE(mAccount->lastKnownSupportedCommands(), list(kCommands));

    // The next request knows both: no OPTIONS.
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("MS-ASProtocolVersion", chosen)
            .reply(QStringLiteral("foldersync/initial.xml"));
    QCOMPARE(run(), 1);
    // One OPTIONS and two FolderSyncs. A second OPTIONS would make it four.
    QCOMPARE(mServer->requests().size(), 3);
}

void tst_VersionNegotiation::fallbacksKeepTheLastGoodCache_data()
{
    // A script queues the server's answers up to the point where the version is settled. The
    // FolderSync at the chosen version is common to the rows and is added by the test function.
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("cachedVersions");
    QTest::addColumn<QStringList>("cachedCommands");

    // Asked of VersionNegotiator rather than written out, so a change to the built-in list does
    // not need a change to these rows.
    const QStringList builtIn = VersionNegotiator::builtInCommands();
    QTest::newRow("options-fails-cache-with-commands") << Script([](FakeEasServer &server, EasAccount *account) {
        cache(account, "12.1,14.0", "FolderSync,Ping");
        server.expectOptions().replyStatus(500);
    }) << QByteArray("14.0") << list("FolderSync,Ping") << list("12.1,14.0") << list("FolderSync,Ping");
    // The cached version is used even though no commands are cached. The built-in list fills in
    // for them but is not written to the cache: the last column stays empty, so the account does
    // not take it for something the server said.
    QTest::newRow("options-fails-cache-without-commands") << Script([](FakeEasServer &server, EasAccount *account) {
        cache(account, "12.1", "");
        server.expectOptions().replyStatus(500);
    }) << QByteArray("12.1") << builtIn << list("12.1") << QStringList();
    QTest::newRow("slow-options-uses-cache") << Script([](FakeEasServer &server, EasAccount *account) {
        // Its time-out looked at every 20 ms, and past once the probe arrived.
        BaseProtocolCommand::setTimeScale(0.001);
        // The cached 14.1 is what the request must fall back to when the OPTIONS gets no answer.
        cache(account, "14.1", "FolderSync");
        server.expectOptions().silent();
        // The clock moves once the probe is at the server, so it is a probe under way that runs
        // out of time. std::exchange returns the old value: false for the OPTIONS, which advances
        // the clock, and true for the FolderSync after it, which leaves the clock alone. The outer
        // lambda reaches the clock as a global, because a script may capture nothing.
        QObject::connect(&server, &FakeEasServer::requestArrived, &server, [advanced = false]() mutable {
            if (!std::exchange(advanced, true))
                gClock->advance(ProtocolUtils::CommandsOptionsTimeout);
        });
    }) << QByteArray("14.1") << list("FolderSync") << list("14.1") << list("FolderSync");
    // An answered OPTIONS that names no versions is treated like a failed one: the cached lists
    // are used and stay as they are.
    QTest::newRow("options-without-headers-keeps-cache") << Script([](FakeEasServer &server, EasAccount *account) {
        cache(account, "14.0", "FolderSync,Sync");
        server.expectOptions();
    }) << QByteArray("14.0") << list("FolderSync,Sync") << list("14.0") << list("FolderSync,Sync");
    // The two headers are handled apart. The versions are replaced, which shows in the choice of
    // 14.1 where the cache had 12.0 alone, while the missing commands header leaves the cached
    // commands in force.
    QTest::newRow("options-without-commands-keeps-cached-commands") << Script([](FakeEasServer &server,
                                                                                 EasAccount *account) {
        cache(account, "12.0", "FolderSync,Sync");
        server.expectOptions().replyHeader("MS-ASProtocolVersions", "12.0,14.1");
    }) << QByteArray("14.1") << list("FolderSync,Sync") << list("12.0,14.1") << list("FolderSync,Sync");
    // With neither a header nor a cache to supply commands, the built-in list is used for the
    // request and the cache of commands stays empty.
    QTest::newRow("options-without-commands-on-a-fresh-account") << Script([](FakeEasServer &server,
                                                                              EasAccount *) {
        server.expectOptions().replyHeader("MS-ASProtocolVersions", "14.1");
    }) << QByteArray("14.1") << builtIn << list("14.1") << QStringList();
    // Neither 2.5 nor 16.0 can be chosen, so the offer must not replace the cache. If it did, the
    // account would lose 14.0, the version it can still work with.
    QTest::newRow("options-with-unknown-versions-only") << Script([](FakeEasServer &server, EasAccount *account) {
        cache(account, "14.0", "FolderSync");
        server.expectOptions().replyHeader("MS-ASProtocolVersions", "2.5,16.0");
    }) << QByteArray("14.0") << list("FolderSync") << list("14.0") << list("FolderSync");
    // With no cache to fall back on, the request sends a FolderSync of its own at 12.0 and reads
    // the offer from the headers of the reply. The server then sees three requests: the failed
    // OPTIONS, the probe at 12.0, and the requested FolderSync at 14.0, the highest version the
    // probe's reply named.
    QTest::newRow("options-fails-no-cache-probe") << Script([](FakeEasServer &server, EasAccount *) {
        server.expectOptions().replyStatus(500);
        server.expect(QStringLiteral("FolderSync"))
                .withHeader("MS-ASProtocolVersion", "12.0")
                .withBody(QStringLiteral("foldersync/request-key-0.xml"))
                .replyHeader("MS-ASProtocolVersions", "12.0,12.1,14.0")
                .replyHeader("MS-ASProtocolCommands", "FolderSync,Sync")
                .reply(QStringLiteral("foldersync/initial.xml"));
    }) << QByteArray("14.0") << list("FolderSync,Sync") << list("12.0,12.1,14.0") << list("FolderSync,Sync");
    // The probe's reply follows the same rule as an OPTIONS reply: versions without commands are
    // cached alone, and the built-in list serves for the request.
    QTest::newRow("probe-without-commands-header") << Script([](FakeEasServer &server, EasAccount *) {
        server.expectOptions().replyStatus(500);
        server.expect(QStringLiteral("FolderSync"))
                .withHeader("MS-ASProtocolVersion", "12.0")
                .replyHeader("MS-ASProtocolVersions", "12.0,12.1")
                .reply(QStringLiteral("foldersync/initial.xml"));
    }) << QByteArray("12.1") << builtIn << list("12.0,12.1") << QStringList();
}

void tst_VersionNegotiation::fallbacksKeepTheLastGoodCache()
{
    QFETCH(Script, script);
    QFETCH(QByteArray, chosen);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, cachedVersions);
    QFETCH(QStringList, cachedCommands);

    // The script goes first because a probe it expects, also a FolderSync, reaches the server
    // before the one at the chosen version.
    script(*mServer, mAccount);
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("MS-ASProtocolVersion", chosen)
            .reply(QStringLiteral("foldersync/initial.xml"));

    QCOMPARE(run(), 1);
    QCOMPARE(mAccount->protocolVersion(), EasAccount::toProtocolVersion(chosen));
    // The commands in force for the account, which may be the built-in ones; the last known
    // commands further down hold just what a server named or cache() planted.
    QCOMPARE(mAccount->supportedCommands(), commands);
    QCOMPARE(mAccount->lastKnownVersions(), cachedVersions);
    QCOMPARE(mAccount->lastKnownSupportedCommands(), cachedCommands);
}

void tst_VersionNegotiation::commandNotOfferedEndsBeforeSending_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("commandName");

    // OPTIONS succeeds here, and the server's own list leaves out FolderSync. The built-in list
    // must not be used to fill the gap.
    QTest::newRow("not-in-the-servers-list") << Script([](FakeEasServer &server, EasAccount *) {
        server.expectOptions()
                .replyHeader("MS-ASProtocolVersions", "14.1")
                .replyHeader("MS-ASProtocolCommands", "Sync,Ping");
    }) << QStringLiteral("FolderSync");
    // The cached version makes a probe needless, so the command is checked against the built-in
    // list straight after the failed OPTIONS.
    QTest::newRow("not-in-the-built-in-list") << Script([](FakeEasServer &server, EasAccount *account) {
        cache(account, "12.1", "");
        server.expectOptions().replyStatus(500);
    }) << QStringLiteral("Settings");
}

void tst_VersionNegotiation::commandNotOfferedEndsBeforeSending()
{
    QFETCH(Script, script);
    QFETCH(QString, commandName);

    script(*mServer, mAccount);
    QCOMPARE(run(commandName), int(Request::RequestStatusCommandNotSupported));
    // The OPTIONS alone: the command itself was not sent.
    QCOMPARE(mServer->requests().size(), 1);
}

// The credentials the OPTIONS carried were refused: neither they nor a probe
// go to the server again, whatever the cache holds.
void tst_VersionNegotiation::refusedCredentialsEndAtOnce_data()
{
    QTest::addColumn<bool>("cached");
    QTest::newRow("no-cache") << false;
    QTest::newRow("cached-versions") << true;
}

void tst_VersionNegotiation::refusedCredentialsEndAtOnce()
{
    QFETCH(bool, cached);
    // A cache like this lets a request go on after a 500, as the fallback rows show. After a 401
    // it must not.
    if (cached)
        cache(mAccount, "14.1", "FolderSync");
    mServer->expectOptions().replyStatus(401).replyHeader("WWW-Authenticate", "Basic realm=\"eas\"");
    // A network failure is reported as NetworkErrorBase plus Qt's error code, which for HTTP 401
    // is AuthenticationRequiredError.
    QCOMPARE(run(), BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::AuthenticationRequiredError));
    QCOMPARE(mServer->requests().size(), 1);
    // The credentials went out with the very first request, so the 401 refuses them and is not a
    // first demand for them.
    QVERIFY(mServer->requests().first().hasHeader("Authorization"));
}

void tst_VersionNegotiation::refusedVersionIsAskedForAgainOnce_data()
{
    // The server's refusal of the agreed version, and what it offers then.
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("offeredAfter");
    QTest::addColumn<int>("status");

    // Qt reports HTTP 400 as ProtocolInvalidOperationError; the request's status is that code
    // added to NetworkErrorBase.
    const int badRequest = BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::ProtocolInvalidOperationError);
    QTest::newRow("http-400-lower-version-offered") << 400 << QString() << QByteArray("12.1,14.0") << 1;
    // The refusal can also come inside a successful HTTP reply, as a status in the body. It must
    // lead to the same second OPTIONS as the 400 does.
    QTest::newRow("version-status-lower-version-offered")
            << 200 << QStringLiteral("foldersync/version-not-supported.xml") << QByteArray("12.1,14.0") << 1;
    // Asked once: the same offer refused again ends the request.
    QTest::newRow("http-400-same-offer-ends") << 400 << QString() << QByteArray("12.1,14.0,14.1") << badRequest;
}

// A server that stops taking the version agreed after a good start is asked
// for its versions again, once, and the account goes on at what it offers.
void tst_VersionNegotiation::refusedVersionIsAskedForAgainOnce()
{
    QFETCH(int, httpStatus);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, offeredAfter);
    QFETCH(int, status);

    mServer->expectOptions()
            .replyHeader("MS-ASProtocolVersions", "12.1,14.0,14.1")
            .replyHeader("MS-ASProtocolCommands", kCommands);
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("MS-ASProtocolVersion", "14.1")
            .reply(QStringLiteral("foldersync/initial.xml"));
    // Leaves 14.1 agreed and cached, so the next run() starts with a FolderSync and has no OPTIONS
    // before it.
    QCOMPARE(run(), 1);

    auto &refused = mServer->expect(QStringLiteral("FolderSync")).withHeader("MS-ASProtocolVersion", "14.1");
    // A row without a refusal file answers with the bare HTTP status; a row with one answers with
    // that file.
    if (refusal.isEmpty())
        refused.replyStatus(httpStatus);
    else
        refused.reply(refusal);
    mServer->expectOptions()
            .replyHeader("MS-ASProtocolVersions", offeredAfter)
            .replyHeader("MS-ASProtocolCommands", kCommands);
    // The highest version of the new offer, which these rows list last: an offer ending in 14.1 is
    // retried at 14.1, the others at 14.0.
    const QByteArray next = offeredAfter.endsWith("14.1") ? QByteArray("14.1") : QByteArray("14.0");
    auto &again = mServer->expect(QStringLiteral("FolderSync")).withHeader("MS-ASProtocolVersion", next);
    if (status == 1)
        again.reply(QStringLiteral("foldersync/initial.xml"));
    else
        again.replyStatus(400);
    // One run() covers the refused FolderSync, the new OPTIONS and the retry. The caller sees just
    // the status of the retry.
    QCOMPARE(run(), status);
    // Two requests from the first run() and three from the second. A request that kept asking
    // after the second refusal would go past five.
    QCOMPARE(mServer->requests().size(), 5);
    if (status != 1)
        return;
    // The lower version replaces 14.1 in the account itself, not just in the request that was
    // refused.
    QCOMPARE(mAccount->protocolVersion(), EasAccount::ProtocolVersion14_0);

    // The next request goes at once at the version now agreed.
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("MS-ASProtocolVersion", "14.0")
            .reply(QStringLiteral("foldersync/initial.xml"));
    QCOMPARE(run(), 1);
    QCOMPARE(mServer->requests().size(), 6);
}

QTEST_MAIN(tst_VersionNegotiation)
#include "tst_versionnegotiation.moc"

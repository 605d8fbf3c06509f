#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easdbusinterfaceproxy.h"
#include "fakeeasserver.h"
#include "requestfixture.h"
#include "scriptedmailstorage.h"
#include "servicesignals.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// The mailbox search through the daemon's interface, against a scripted
// server and a mail store in memory: the range a limit asks for, which
// answers store results, resend or synchronise the folders, and that only
// stored results count as success.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
const QByteArray kMail = "<Result><airsync:Class>Email</airsync:Class><LongId>L1</LongId>"
                         "<airsync:CollectionId>inbox</airsync:CollectionId><Properties>"
                         "<email:Subject>Quarterly numbers</email:Subject></Properties></Result>";

ScriptStep search(int status, int storeStatus = 1, const QByteArray &store = QByteArray())
{
    return {QStringLiteral("Search"), EasTest::searchReply(status, storeStatus, store)};
}

ScriptStep folderSync(int status)
{
    return {QStringLiteral("FolderSync"),
            status == 1 ? EasTest::folderSyncReply("F2") : EasTest::folderSyncStatusReply(status)};
}

const ScriptStep kFound = search(1, 1, kMail + "<Range>0-0</Range><Total>1</Total>");
} // namespace

class tst_SearchRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_SearchRequest() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();
    void cleanup();

    void limitAsksForThatMany_data();
    void limitAsksForThatMany();
    void resultsAreStoredAndCounted_data();
    void resultsAreStoredAndCounted();
    void outcomes_data();
    void outcomes();
    void refusedResultsFail();
    void cancelDuringFolderSyncSendsNoSearch();

private:
    // Runs one search for "numbers" to its end: the arguments of its
    // searchMessagesFinished (status, remaining count, ids), empty when it
    // did not end once.
    QVariantList run(qulonglong limit = 10);
    ScriptedMailStorage *mail() const { return ScriptedMailStorage::of(mAccount); }

    QScopedPointer<ServiceSignals> mService;
};

void tst_SearchRequest::init()
{
    Request::setTimeScale(0.001);
    ScriptedMailStorage::install();
    CommandTestBase::init();
    QVERIFY(mAccount);
    QVERIFY(mail());
    mAccount->setSupportedCommands({QStringLiteral("Search"), QStringLiteral("FolderSync")});
    mService.reset(new ServiceSignals);
    QVERIFY(mService->isValid());
}

void tst_SearchRequest::cleanup()
{
    mService.reset();
    CommandTestBase::cleanup();
    ScriptedMailStorage::uninstall();
}

QVariantList tst_SearchRequest::run(qulonglong limit)
{
    const QList<ServiceSignals::Heard> heard = mService->waitForEnd(
            ServiceSignals::idOf(mService->proxy()->searchMessages(mAccount->id(), QStringLiteral("numbers"), limit)));
    if (heard.size() != 1 || heard.first().signal != QLatin1String("searchMessagesFinished"))
        return {};
    return heard.first().arguments;
}

void tst_SearchRequest::limitAsksForThatMany_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<QString>("range"); // empty: nothing is sent

    QTest::newRow("ten") << 10ULL << "0-9";
    QTest::newRow("one") << 1ULL << "0-0";
    QTest::newRow("none") << 0ULL << "";
    QTest::newRow("beyond-int") << 0x100000000ULL << "0-2147483647";
}

// A limit of N asks for N results, 0 to N - 1; a limit of 0 for none, so
// nothing goes to the server and the search ends empty.
void tst_SearchRequest::limitAsksForThatMany()
{
    QFETCH(qulonglong, limit);
    QFETCH(QString, range);

    if (limit == 10)
        mServer->expect(QStringLiteral("Search")).withBody(QStringLiteral("search/mailbox-request.xml"));
    else if (!range.isEmpty())
        mServer->expect(QStringLiteral("Search"));
    const QVariantList finished = run(limit);
    QVERIFY(!finished.isEmpty());
    if (range.isEmpty()) {
        QCOMPARE(finished.at(0).toInt(), 0);
        QCOMPARE(finished.at(1).toUInt(), 0u);
        QVERIFY(finished.at(2).value<QList<qulonglong>>().isEmpty());
        QVERIFY(mServer->requests().isEmpty());
        return;
    }
    QCOMPARE(mServer->requests().size(), 1);
    const QString body = mServer->requests().first().bodyXml();
    QVERIFY2(body.contains(QStringLiteral("<Range>%1</Range>").arg(range)), qPrintable(body));
}

void tst_SearchRequest::resultsAreStoredAndCounted_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("stored");
    QTest::addColumn<uint>("remaining");

    QTest::newRow("two-mails") << EasTest::fixtureWbxml(QStringLiteral("search/mailbox-two-mails.xml")) << 2 << 0u;
    QTest::newRow("range-0-9-of-25")
            << EasTest::searchReply(1, 1, kMail + "<Range>0-9</Range><Total>25</Total>") << 1 << 15u;
    QTest::newRow("end-of-range-12")
            << EasTest::searchReply(1, 12, kMail + "<Range>0-0</Range><Total>1</Total>") << 1 << 0u;
    QTest::newRow("nothing-found") << EasTest::searchReply(1, 1, "<Total>0</Total>") << 0 << 0u;
    // A real server's answer: one mail with its whole MIME text.
    QTest::newRow("real-server") << EasTest::fixtureWbxml(QStringLiteral("search/mailbox-real-server.xml")) << 1
                                 << 0u;
}

// Success carries the local ids the store gave the results, in its order.
void tst_SearchRequest::resultsAreStoredAndCounted()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, stored);
    QFETCH(uint, remaining);

    EasTest::expectScript(*mServer, {{QStringLiteral("Search"), reply}});
    const QVariantList finished = run();
    QVERIFY(!finished.isEmpty());
    QCOMPARE(finished.at(0).toInt(), 0);
    QCOMPARE(finished.at(1).toUInt(), remaining);
    QCOMPARE(mail()->searchResults.size(), stored);
    QList<qulonglong> ids;
    for (const EasEmailItem &item : qAsConst(mail()->searchResults))
        ids.append(item.localId().toULongLong());
    QCOMPARE(finished.at(2).value<QList<qulonglong>>(), ids);
}

void tst_SearchRequest::outcomes_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");

    const Script fiveResends = EasTest::repeated(search(3), 5);
    QTest::newRow("command-3-five-resends-then-found") << fiveResends + Script{kFound} << 0;
    QTest::newRow("command-3-resends-run-out") << EasTest::repeated(search(3), 6) << 3;
    QTest::newRow("retry-later-111-then-found") << Script{search(111), kFound} << 0;
    QTest::newRow("device-id-108-then-found") << Script{search(108), kFound} << 0;
    QTest::newRow("server-error-110") << Script{search(110)} << 110;
    QTest::newRow("unhandled-command-2") << Script{search(2)} << 2;
    QTest::newRow("store-3-then-found") << Script{search(1, 3), kFound} << 0;
    // Resends for a store status that run out are no success.
    QTest::newRow("store-10-resends-run-out") << EasTest::repeated(search(1, 10), 6) << -2;
    QTest::newRow("store-invalid-2") << Script{search(1, 2)} << -2;
    QTest::newRow("store-denied-5") << Script{search(1, 5)} << -2;
    QTest::newRow("store-blocked-13") << Script{search(1, 13)} << -2;
    // Statuses that bring no results are no success either.
    QTest::newRow("store-none") << Script{search(1, 0)} << -2;
    QTest::newRow("store-9") << Script{search(1, 9)} << -2;
    QTest::newRow("store-14") << Script{search(1, 14)} << -2;
    // The folders are synchronised and the search sent again; the resends
    // count afresh after each synchronisation.
    QTest::newRow("folder-sync-then-found") << Script{search(1, 11), folderSync(1), kFound} << 0;
    QTest::newRow("folder-sync-twice")
            << Script{search(1, 11), folderSync(1), search(1, 11), folderSync(1), kFound} << 0;
    QTest::newRow("resends-count-afresh-after-folder-sync")
            << fiveResends + Script{search(1, 11), folderSync(1)} + fiveResends + Script{kFound} << 0;
    // A server that keeps asking is followed three times.
    QTest::newRow("folder-sync-for-ever")
            << Script{search(1, 11), folderSync(1), search(1, 11), folderSync(1), search(1, 11), folderSync(1),
                      search(1, 11)}
            << -2;
    QTest::newRow("folder-sync-fails") << Script{search(1, 11), folderSync(10)} << 10;
    QTest::newRow("http-500") << Script{{QStringLiteral("Search"), "http:500"}}
                              << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::InternalServerError);
}

void tst_SearchRequest::outcomes()
{
    QFETCH(Script, script);
    QFETCH(int, status);

    EasTest::expectScript(*mServer, script);
    const QVariantList finished = run();
    QVERIFY(!finished.isEmpty());
    QCOMPARE(finished.at(0).toInt(), status);
    QCOMPARE(finished.at(2).value<QList<qulonglong>>().isEmpty(), status != 0);
    QCOMPARE(mServer->requests().size(), script.size());
}

// A store that does not take the results makes the search fail.
void tst_SearchRequest::refusedResultsFail()
{
    mail()->refuseSearchResults = true;
    EasTest::expectScript(*mServer, {kFound});
    const QVariantList finished = run();
    QVERIFY(!finished.isEmpty());
    QCOMPARE(finished.at(0).toInt(), -2);
    QVERIFY(finished.at(2).value<QList<qulonglong>>().isEmpty());
}

// A cancel while the folders are synchronised ends the search with -4 at
// once; the synchronisation stops and no search follows it.
void tst_SearchRequest::cancelDuringFolderSyncSendsNoSearch()
{
    EasTest::expectScript(*mServer, {search(1, 11)});
    mServer->expect(QStringLiteral("FolderSync")).silent();
    const qulonglong id =
            ServiceSignals::idOf(mService->proxy()->searchMessages(mAccount->id(), QStringLiteral("numbers"), 10));
    QVERIFY(id);
    QVERIFY(mServer->waitForRequests(2));
    mService->proxy()->cancelRequest(mAccount->id(), id);
    const QList<ServiceSignals::Heard> heard = mService->waitForEnd(id);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().arguments.first().toInt(), -4);
    // Anything the stopped synchronisation would have led to has had its turn.
    QTest::qWait(100);
    QCOMPARE(mServer->requests().size(), 2);
}

QTEST_GUILESS_MAIN(tst_SearchRequest)
#include "tst_searchrequest.moc"

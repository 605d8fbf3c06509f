#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easdbusinterfaceproxy.h"
#include "fakeeasserver.h"
#include "galitem.h"
#include "logcapture.h"
#include "requestfixture.h"
#include "servicesignals.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// The address-book search through the daemon's interface, against a scripted
// server: entries reach the peer connection with matching ids counted from
// the range's low index, the end carries the server's total, and which
// answers are no success.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
ScriptStep gal(int status, int storeStatus = 1, const QByteArray &store = QByteArray())
{
    return {QStringLiteral("Search"), EasTest::searchReply(status, storeStatus, store)};
}

const ScriptStep kTwoEntries = {QStringLiteral("Search"),
                                EasTest::fixtureWbxml(QStringLiteral("search/gal-two-entries.xml"))};
} // namespace

class tst_GalSearchRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_GalSearchRequest() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();
    void cleanup();

    void entriesReachPeerFromLowIndex_data();
    void entriesReachPeerFromLowIndex();
    void entriesBeyondTheRangeGoNoFurther();
    void entriesKeepTheServersIndex_data();
    void entriesKeepTheServersIndex();
    void outcomes_data();
    void outcomes();
    void cancelWhileSearchingEndsCancelled();
    void searchWordsStayOutOfTheLog();
    void entryTextAddsNoLine();

private:
    // Searches for "smith" in the range and waits for the end and the entries.
    QList<ServiceSignals::Heard> run(int rangeMin = 0, int rangeMax = 1);

    QScopedPointer<ServiceSignals> mService;
};

void tst_GalSearchRequest::init()
{
    Request::setTimeScale(0.001);
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands({QStringLiteral("Search")});
    mService.reset(new ServiceSignals);
    QVERIFY(mService->isValid());
    QVERIFY(mService->listenToPeer());
}

void tst_GalSearchRequest::cleanup()
{
    mService.reset();
    CommandTestBase::cleanup();
}

QList<ServiceSignals::Heard> tst_GalSearchRequest::run(int rangeMin, int rangeMax)
{
    return mService->waitForEnd(ServiceSignals::idOf(
            mService->proxy()->searchGAL(mAccount->id(), QStringLiteral("smith"), rangeMin, rangeMax, false, false)));
}

void tst_GalSearchRequest::entriesReachPeerFromLowIndex_data()
{
    QTest::addColumn<int>("rangeMin");
    QTest::addColumn<QList<qulonglong>>("ids");

    QTest::newRow("from-0") << 0 << QList<qulonglong>{0, 1};
    QTest::newRow("from-10") << 10 << QList<qulonglong>{10, 11};
}

// Each entry reaches the peer once, as its eleven strings without the
// picture; the end lists the same ids and the server's total.
void tst_GalSearchRequest::entriesReachPeerFromLowIndex()
{
    QFETCH(int, rangeMin);
    QFETCH(QList<qulonglong>, ids);

    if (rangeMin == 0) {
        mServer->expect(QStringLiteral("Search"))
                .withBody(QStringLiteral("search/gal-request.xml"))
                .reply(QStringLiteral("search/gal-two-entries.xml"));
    } else {
        // The same two entries, where the server counts them.
        QString reply = EasTest::fixtureXml(QStringLiteral("search/gal-two-entries.xml"));
        reply.replace(QStringLiteral("<Range>0-1</Range>"),
                      QStringLiteral("<Range>%1-%2</Range>").arg(rangeMin).arg(rangeMin + 1));
        EasTest::expectScript(*mServer, {{QStringLiteral("Search"), EasTest::xmlToWbxml(reply.toUtf8())}});
    }
    const QList<ServiceSignals::Heard> heard = run(rangeMin, rangeMin + 1);
    QVERIFY(!heard.isEmpty());
    QList<ServiceSignals::Heard> entries;
    const ServiceSignals::Heard *end = nullptr;
    for (const ServiceSignals::Heard &one : heard) {
        if (one.signal == QLatin1String("galItemReceived"))
            entries.append(one);
        else if (one.signal == QLatin1String("searchGALFinished"))
            end = &one;
    }
    QVERIFY(end);
    QCOMPARE(end->arguments.at(0).toInt(), 0);
    QCOMPARE(end->arguments.at(1).toInt(), 7);
    QCOMPARE(end->arguments.at(2).value<QList<qulonglong>>(), ids);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).arguments.first().toULongLong(), ids.at(0));
    QCOMPARE(entries.at(1).arguments.first().toULongLong(), ids.at(1));
    const GalItem ann = entries.at(0).arguments.at(1).value<GalItem>();
    QCOMPARE(QStringList({ann.displayName(), ann.phone(), ann.office(), ann.title(), ann.company(), ann.alias(),
                          ann.firstName(), ann.lastName(), ann.homePhone(), ann.mobilePhone(), ann.emailAddress()}),
             QString::fromLatin1("Ann Smith|+1 555 0100|2.14|Engineer|Example|ann|Ann|Smith|+1 555 0101|"
                                 "+1 555 0102|ann@example.test")
                     .split(QLatin1Char('|')));
    QVERIFY(ann.pictureData().isEmpty());
    QCOMPARE(entries.at(1).arguments.at(1).value<GalItem>().emailAddress(), QStringLiteral("bob@example.test"));
}

// A server that sends its whole list for a page of two: two entries leave,
// and the end lists their two ids with the server's total.
void tst_GalSearchRequest::entriesBeyondTheRangeGoNoFurther()
{
    QByteArray results;
    for (int i = 0; i < 3000; ++i)
        results += "<Result><Properties><gal:DisplayName>Entry " + QByteArray::number(i)
                + "</gal:DisplayName></Properties></Result>";
    EasTest::expectScript(*mServer, {gal(1, 1, results + "<Range>0-2999</Range><Total>3000</Total>")});
    int entries = 0;
    QList<qulonglong> ids;
    for (const ServiceSignals::Heard &one : run(4, 5)) {
        if (one.signal == QLatin1String("galItemReceived")) {
            ++entries;
            QCOMPARE(one.arguments.at(1).value<GalItem>().displayName(),
                     QStringLiteral("Entry %1").arg(one.arguments.first().toULongLong()));
        } else if (one.signal == QLatin1String("searchGALFinished")) {
            QCOMPARE(one.arguments.at(0).toInt(), 0);
            QCOMPARE(one.arguments.at(1).toInt(), 3000);
            ids = one.arguments.at(2).value<QList<qulonglong>>();
        }
    }
    QCOMPARE(ids, (QList<qulonglong>{4, 5}));
    QCOMPARE(entries, 2);
}

void tst_GalSearchRequest::entriesKeepTheServersIndex_data()
{
    QTest::addColumn<int>("rangeMin");
    QTest::addColumn<int>("rangeMax");
    QTest::addColumn<int>("serverLow");   // the first index of the server's Range
    QTest::addColumn<int>("serverCount"); // entries in the reply
    QTest::addColumn<QStringList>("expected"); // names of the ids from rangeMin on

    QTest::newRow("server-answers-the-page")
            << 4 << 5 << 4 << 2 << QStringList{QStringLiteral("Entry 4"), QStringLiteral("Entry 5")};
    // The reply names its entries 0 to 9: the fifth and sixth are the page.
    QTest::newRow("server-sends-from-its-first")
            << 4 << 5 << 0 << 10 << QStringList{QStringLiteral("Entry 4"), QStringLiteral("Entry 5")};
    QTest::newRow("page-to-the-largest-index")
            << 0 << std::numeric_limits<int>::max() << 0 << 3
            << QStringList{QStringLiteral("Entry 0"), QStringLiteral("Entry 1"), QStringLiteral("Entry 2")};
}

// The entry handed out under an id is the server's entry of that index:
// otherwise a page shows other people than its rows say, and the next page
// repeats the first.
void tst_GalSearchRequest::entriesKeepTheServersIndex()
{
    QFETCH(int, rangeMin);
    QFETCH(int, rangeMax);
    QFETCH(int, serverLow);
    QFETCH(int, serverCount);
    QFETCH(QStringList, expected);

    QByteArray results;
    for (int i = serverLow; i < serverLow + serverCount; ++i)
        results += "<Result><Properties><gal:DisplayName>Entry " + QByteArray::number(i)
                + "</gal:DisplayName></Properties></Result>";
    const QByteArray range = QByteArray::number(serverLow) + "-" + QByteArray::number(serverLow + serverCount - 1);
    EasTest::expectScript(*mServer, {gal(1, 1, results + "<Range>" + range + "</Range><Total>3000</Total>")});
    QMap<qulonglong, QString> names;
    QList<qulonglong> ids;
    for (const ServiceSignals::Heard &one : run(rangeMin, rangeMax)) {
        if (one.signal == QLatin1String("galItemReceived"))
            names.insert(one.arguments.first().toULongLong(), one.arguments.at(1).value<GalItem>().displayName());
        else if (one.signal == QLatin1String("searchGALFinished"))
            ids = one.arguments.at(2).value<QList<qulonglong>>();
    }
    QStringList delivered;
    for (const qulonglong id : qAsConst(ids))
        delivered.append(names.value(id));
    QCOMPARE(delivered, expected);
    QCOMPARE(ids.value(0, 99999), qulonglong(rangeMin));
}

void tst_GalSearchRequest::outcomes_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("entries");

    QTest::newRow("nothing-found") << Script{gal(1, 1)} << 0 << 0;
    QTest::newRow("resent-once-entries-once") << Script{gal(3), kTwoEntries} << 0 << 2;
    QTest::newRow("store-3-resent") << Script{gal(1, 3), kTwoEntries} << 0 << 2;
    QTest::newRow("resends-run-out") << EasTest::repeated(gal(3), 6) << 3 << 0;
    QTest::newRow("server-error-110") << Script{gal(110)} << 110 << 0;
    // No folder synchronisation for the address book.
    QTest::newRow("store-11") << Script{gal(1, 11)} << -2 << 0;
    QTest::newRow("store-denied-5") << Script{gal(1, 5)} << -2 << 0;
    QTest::newRow("store-14") << Script{gal(1, 14)} << 1 << 0;
    QTest::newRow("store-none") << Script{gal(1, 0)} << 1 << 0;
    QTest::newRow("unreadable-reply") << Script{{QStringLiteral("Search"), gal(1, 0).reply.chopped(2)}} << -2 << 0;
    // A server's error page is its trouble: asked again later.
    QTest::newRow("error-page-then-answer") << Script{{QStringLiteral("Search"), EasTest::errorPage()}, gal(1, 0)} << 1
                                            << 0;
    QTest::newRow("http-500") << Script{{QStringLiteral("Search"), "http:500"}}
                              << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::InternalServerError) << 0;
}

// The status leaves as the request holds it: 0 only with the entries delivered.
void tst_GalSearchRequest::outcomes()
{
    QFETCH(Script, script);
    QFETCH(int, status);
    QFETCH(int, entries);

    EasTest::expectScript(*mServer, script);
    int ends = 0;
    int found = 0;
    for (const ServiceSignals::Heard &one : run()) {
        if (one.signal == QLatin1String("galItemReceived")) {
            ++found;
        } else if (one.signal == QLatin1String("searchGALFinished")) {
            ++ends;
            QCOMPARE(one.arguments.first().toInt(), status);
        }
    }
    QCOMPARE(ends, 1);
    QCOMPARE(found, entries);
    QCOMPARE(mServer->requests().size(), script.size());
}

// A cancel while the search is in flight ends it with -4, once.
void tst_GalSearchRequest::cancelWhileSearchingEndsCancelled()
{
    mServer->expect(QStringLiteral("Search")).silent();
    const qulonglong id = ServiceSignals::idOf(
            mService->proxy()->searchGAL(mAccount->id(), QStringLiteral("smith"), 0, 9, false, true));
    QVERIFY(id);
    QVERIFY(mServer->waitForRequests(1));
    mService->proxy()->cancelRequest(mAccount->id(), id);
    const QList<ServiceSignals::Heard> heard = mService->waitForEnd(id);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().signal, QStringLiteral("searchGALFinished"));
    QCOMPARE(heard.first().arguments.first().toInt(), -4);
}

// What the user looks for is the user's: the log says that a search ran and
// what it found, but not the words. Only the protocol trace, a debugging aid
// turned on by hand, shows what was sent.
void tst_GalSearchRequest::searchWordsStayOutOfTheLog()
{
    EasTest::expectScript(*mServer, {kTwoEntries});
    LogCapture log;
    const QString words = QStringLiteral("Quillfeather Ombudsman");
    const QList<ServiceSignals::Heard> heard = mService->waitForEnd(
            ServiceSignals::idOf(mService->proxy()->searchGAL(mAccount->id(), words, 0, 1, false, false)));
    QVERIFY(!heard.isEmpty());
    QVERIFY(log.contains(QStringLiteral("Address-book search")));
    for (const LogCapture::Message &message : log.messages()) {
        if (message.type != QtDebugMsg)
            QVERIFY2(!message.text.contains(QLatin1String("Quillfeather"))
                             && !message.text.contains(QLatin1String("Ombudsman")),
                     qPrintable(message.text));
    }
}

// An entry's address goes into a mail's recipients, its names into the
// screens' one-line rows: a line break of the server's adds a header line.
void tst_GalSearchRequest::entryTextAddsNoLine()
{
    EasTest::expectScript(*mServer, {gal(1, 1, "<Result><Properties><gal:DisplayName>Eve&#10;Admin</gal:DisplayName>"
                                               "<gal:EmailAddress>eve@example.test&#13;&#10;Bcc: mallory@example.org"
                                               "</gal:EmailAddress></Properties></Result>"
                                               "<Range>0-0</Range><Total>1</Total>")});
    GalItem eve;
    int entries = 0;
    for (const ServiceSignals::Heard &one : run(0, 1)) {
        if (one.signal == QLatin1String("galItemReceived")) {
            eve = one.arguments.at(1).value<GalItem>();
            ++entries;
        }
    }
    QCOMPARE(entries, 1);
    const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    QVERIFY2(!eve.emailAddress().contains(lineBreak), eve.emailAddress().toUtf8().toPercentEncoding().constData());
    QVERIFY2(!eve.displayName().contains(lineBreak), eve.displayName().toUtf8().toPercentEncoding().constData());
}

QTEST_GUILESS_MAIN(tst_GalSearchRequest)
#include "tst_galsearchrequest.moc"

#include "scripteddaemon.h"

#include <QtTest>

// The address-book model against a daemon that the test plays, entries and
// ends in the orders a real daemon may send them.
namespace {
enum Status { Idle = 0, Initiating = 1, Searching = 2, Fetching = 3, Error = 4 };
const QList<qulonglong> kPage1{0, 1};
const QList<qulonglong> kPage2{2, 3};
} // namespace

class tst_GalSearchModel : public ScriptedDaemonTest
{
    Q_OBJECT

private slots:
    void pagesFillWhateverTheOrder();
    void lateEntriesOfAnEarlierPageAreKept();
    void pageKeepsTheRangeAskedFor();
    void entriesOfAnEarlierSearchAreDropped();
    void clearDuringAFetchDropsItsPage();
    void pageThatBroughtNothingIsAskedForAgain_data();
    void pageThatBroughtNothingIsAskedForAgain();
    void failuresAreReported_data();
    void failuresAreReported();
    void searchTypedWhileTheLastIsAskedForIsTheOneShown_data();
    void searchTypedWhileTheLastIsAskedForIsTheOneShown();
    void daemonThatNeverAnswersEndsTheSearch();

private:
    // A model of account 7 showing two entries a page.
    QObject *model();
    int rows(QObject *model);
    QString row(QObject *model, int row);
    // Runs the script and waits for the daemon's answer to the call it makes.
    bool call(QObject *model, const QString &script, int searches);
};

QObject *tst_GalSearchModel::model()
{
    return mQml->create(QStringLiteral("GalSearchModel { accountId: 7; range: 2 }"));
}

int tst_GalSearchModel::rows(QObject *model)
{
    return mQml->evaluate(model, QStringLiteral("rowCount()")).toInt();
}

QString tst_GalSearchModel::row(QObject *model, int row)
{
    return mQml->evaluate(model, QStringLiteral("get(%1)").arg(row)).toString();
}

bool tst_GalSearchModel::call(QObject *model, const QString &script, int searches)
{
    mQml->evaluate(model, script);
    return mDaemon->waitForSearches(searches)
            && QTest::qWaitFor([&] { return model->property("status").toInt() != Initiating; }, 10000);
}

// Entries after their page's end show at once; entries before it wait for
// it in the queue.
void tst_GalSearchModel::pagesFillWhateverTheOrder()
{
    QObject *gal = model();
    QVERIFY(gal);
    QSignalSpy changed(gal, SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)));
    QVERIFY(call(gal, QStringLiteral("search('jo')"), 1));
    QCOMPARE(mDaemon->searches().at(0).rangeMin, 0);
    QCOMPARE(mDaemon->searches().at(0).rangeMax, 1);
    QVERIFY(mDaemon->sendEntry(1, 0, QStringLiteral("Ann")));
    QVERIFY(mDaemon->finishSearch(1, 0, 5, kPage1));
    QCOMPARE(rows(gal), 2);
    QCOMPARE(row(gal, 0), QStringLiteral("Ann"));
    QCOMPARE(row(gal, 1), QString());
    QVERIFY(mDaemon->sendEntry(1, 1, QStringLiteral("Bob")));
    QCOMPARE(row(gal, 1), QStringLiteral("Bob"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(gal->property("totalCount").toInt(), 5);
    QCOMPARE(gal->property("hasMore").toBool(), true);

    QVERIFY(call(gal, QStringLiteral("fetchMore()"), 2));
    QCOMPARE(mDaemon->searches().at(1).rangeMin, 2);
    QCOMPARE(mDaemon->searches().at(1).rebuildResults, false);
    QVERIFY(mDaemon->sendEntry(2, 3, QStringLiteral("Dan")));
    QVERIFY(mDaemon->sendEntry(2, 2, QStringLiteral("Cat")));
    QVERIFY(mDaemon->finishSearch(2, 0, 5, kPage2));
    QCOMPARE(rows(gal), 4);
    QCOMPARE(row(gal, 2), QStringLiteral("Cat"));
    QCOMPARE(row(gal, 3), QStringLiteral("Dan"));

    QVERIFY(call(gal, QStringLiteral("fetchMore()"), 3));
    QVERIFY(mDaemon->finishSearch(3, 0, 5, {4}));
    QVERIFY(mDaemon->sendEntry(3, 4, QStringLiteral("Eve")));
    QCOMPARE(rows(gal), 5);
    QCOMPARE(row(gal, 4), QStringLiteral("Eve"));
    QCOMPARE(gal->property("hasMore").toBool(), false);
    QCOMPARE(mQml->evaluate(gal, QStringLiteral("getContact(4).EmailAddress")).toString(),
             QStringLiteral("eve@example.test"));
}

// The first page's entries come while the second is asked for: their rows
// are not left blank.
void tst_GalSearchModel::lateEntriesOfAnEarlierPageAreKept()
{
    QObject *gal = model();
    QVERIFY(gal);
    QVERIFY(call(gal, QStringLiteral("search('jo')"), 1));
    QVERIFY(mDaemon->finishSearch(1, 0, 4, kPage1));
    mQml->evaluate(gal, QStringLiteral("fetchMore()"));
    QVERIFY(mDaemon->sendEntry(1, 0, QStringLiteral("Ann")));
    QVERIFY(mDaemon->waitForSearches(2));
    QTRY_COMPARE_WITH_TIMEOUT(gal->property("status").toInt(), int(Fetching), 20000);
    QVERIFY(mDaemon->sendEntry(1, 1, QStringLiteral("Bob")));
    QVERIFY(mDaemon->finishSearch(2, 0, 4, kPage2));
    QCOMPARE(rows(gal), 4);
    QCOMPARE(row(gal, 0), QStringLiteral("Ann"));
    QCOMPARE(row(gal, 1), QStringLiteral("Bob"));
}

// A daemon that passes on a server's 3,000 entries for a page of two: the
// page makes two rows, and what came beyond them, before or after the end,
// fills no later page.
void tst_GalSearchModel::pageKeepsTheRangeAskedFor()
{
    QObject *gal = model();
    QVERIFY(gal);
    QVERIFY(call(gal, QStringLiteral("search('jo')"), 1));
    QList<qulonglong> all;
    for (qulonglong id = 0; id < 3000; ++id)
        all.append(id);
    for (const qulonglong id : {0, 1, 2, 2999})
        QVERIFY(mDaemon->sendEntry(1, id, QStringLiteral("Early %1").arg(id)));
    QVERIFY(mDaemon->finishSearch(1, 0, 3000, all));
    QVERIFY(mDaemon->sendEntry(1, 3, QStringLiteral("Late")));
    QCOMPARE(rows(gal), 2);
    QCOMPARE(row(gal, 0), QStringLiteral("Early 0"));
    QCOMPARE(row(gal, 1), QStringLiteral("Early 1"));
    QCOMPARE(gal->property("totalCount").toInt(), 3000);
    QCOMPARE(gal->property("hasMore").toBool(), true);

    QVERIFY(call(gal, QStringLiteral("fetchMore()"), 2));
    QCOMPARE(mDaemon->searches().at(1).rangeMin, 2);
    QVERIFY(mDaemon->finishSearch(2, 0, 3000, all.mid(2)));
    QCOMPARE(rows(gal), 4);
    QCOMPARE(row(gal, 2), QString());
    QCOMPARE(row(gal, 3), QString());
}

void tst_GalSearchModel::entriesOfAnEarlierSearchAreDropped()
{
    QObject *gal = model();
    QVERIFY(gal);
    QVERIFY(call(gal, QStringLiteral("search('jo')"), 1));
    QVERIFY(mDaemon->finishSearch(1, 0, 2, kPage1));
    QVERIFY(call(gal, QStringLiteral("search('ann')"), 2));
    QVERIFY(mDaemon->sendEntry(1, 0, QStringLiteral("Jo")));
    QVERIFY(mDaemon->sendEntry(2, 0, QStringLiteral("Ann")));
    QVERIFY(mDaemon->finishSearch(1, 0, 2, kPage1));
    QVERIFY(mDaemon->finishSearch(2, 0, 1, {0}));
    QCOMPARE(rows(gal), 1);
    QCOMPARE(row(gal, 0), QStringLiteral("Ann"));
}

// The rows the page would follow are gone: it adds nothing, and the model
// searches again as before.
void tst_GalSearchModel::clearDuringAFetchDropsItsPage()
{
    QObject *gal = model();
    QVERIFY(gal);
    QVERIFY(call(gal, QStringLiteral("search('jo')"), 1));
    QVERIFY(mDaemon->finishSearch(1, 0, 4, kPage1));
    QSignalSpy inserted(gal, SIGNAL(rowsInserted(QModelIndex, int, int)));
    QVERIFY(call(gal, QStringLiteral("fetchMore(); clear()"), 2));
    QCOMPARE(rows(gal), 0);
    QVERIFY(mDaemon->sendEntry(2, 2, QStringLiteral("Cat")));
    QVERIFY(mDaemon->finishSearch(2, 0, 4, kPage2));
    QCOMPARE(rows(gal), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(gal->property("busy").toBool(), false);

    QVERIFY(call(gal, QStringLiteral("search('jo')"), 3));
    QVERIFY(mDaemon->sendEntry(3, 0, QStringLiteral("Ann")));
    QVERIFY(mDaemon->finishSearch(3, 0, 4, kPage1));
    QCOMPARE(rows(gal), 2);
    QCOMPARE(row(gal, 0), QStringLiteral("Ann"));
}

void tst_GalSearchModel::pageThatBroughtNothingIsAskedForAgain_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("page-failed") << 5;
    QTest::newRow("page-came-back-empty") << 0;
}

// A further page that failed or brought no rows leaves the rows where they
// were: the next fetch asks for the rows that follow them, and its page
// shows.
void tst_GalSearchModel::pageThatBroughtNothingIsAskedForAgain()
{
    QFETCH(int, status);
    QObject *gal = model();
    QVERIFY(gal);
    QVERIFY(call(gal, QStringLiteral("search('jo')"), 1));
    QVERIFY(mDaemon->finishSearch(1, 0, 6, kPage1));
    QCOMPARE(rows(gal), 2);

    QVERIFY(call(gal, QStringLiteral("fetchMore()"), 2));
    QVERIFY(mDaemon->finishSearch(2, status, 6, {}));
    QTRY_VERIFY_WITH_TIMEOUT(!gal->property("busy").toBool(), 20000);
    QCOMPARE(rows(gal), 2);
    QCOMPARE(gal->property("hasMore").toBool(), true);

    QVERIFY(call(gal, QStringLiteral("fetchMore()"), 3));
    QCOMPARE(mDaemon->searches().at(2).rangeMin, 2);
    QVERIFY(mDaemon->sendEntry(3, 2, QStringLiteral("Cat")));
    QVERIFY(mDaemon->finishSearch(3, 0, 6, kPage2));
    QCOMPARE(rows(gal), 4);
    QCOMPARE(row(gal, 2), QStringLiteral("Cat"));
}

void tst_GalSearchModel::failuresAreReported_data()
{
    QTest::addColumn<bool>("callFails");
    QTest::addColumn<int>("status");
    QTest::newRow("call-error") << true << 0;
    QTest::newRow("search-status") << false << 5;
}

void tst_GalSearchModel::failuresAreReported()
{
    QFETCH(bool, callFails);
    QFETCH(int, status);
    QObject *gal = model();
    QVERIFY(gal);
    QSignalSpy failed(gal, SIGNAL(searchFailed()));
    if (callFails)
        mDaemon->failNextCall();
    mQml->evaluate(gal, QStringLiteral("search('jo')"));
    if (!callFails) {
        QVERIFY(mDaemon->waitForSearches(1));
        QTRY_COMPARE_WITH_TIMEOUT(gal->property("status").toInt(), int(Searching), 20000);
        QVERIFY(mDaemon->finishSearch(1, status, 0, {}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    QCOMPARE(gal->property("status").toInt(), int(Error));
    QCOMPARE(gal->property("busy").toBool(), false);
}

void tst_GalSearchModel::searchTypedWhileTheLastIsAskedForIsTheOneShown_data()
{
    QTest::addColumn<QString>("asking"); // the call under way when the words are typed
    QTest::newRow("a-search") << QStringLiteral("search('jo')");
    QTest::newRow("a-further-page") << QStringLiteral("fetchMore()");
}

// The user types on while the daemon has not yet given the id of the last
// call: what the model shows is what the field holds, not the words before
// the last keystroke, and nothing of the call it replaced.
void tst_GalSearchModel::searchTypedWhileTheLastIsAskedForIsTheOneShown()
{
    QFETCH(QString, asking);
    QObject *gal = model();
    QVERIFY(gal);
    QVERIFY(call(gal, QStringLiteral("search('j')"), 1));
    QVERIFY(mDaemon->finishSearch(1, 0, 4, kPage1));
    QVERIFY(call(gal, asking + QStringLiteral("; search('joe')"), 3));
    QCOMPARE(mDaemon->searches().size(), 3);
    const auto latest = mDaemon->searches().at(2);
    QCOMPARE(latest.query, QStringLiteral("joe"));
    QCOMPARE(latest.rangeMin, 0);
    QCOMPARE(latest.rebuildResults, true);
    QCOMPARE(gal->property("status").toInt(), int(Searching));
    QVERIFY(mDaemon->sendEntry(2, 0, QStringLiteral("Jo")));
    QVERIFY(mDaemon->sendEntry(3, 0, QStringLiteral("Joe")));
    QVERIFY(mDaemon->finishSearch(2, 0, 4, kPage1));
    QVERIFY(mDaemon->finishSearch(3, 0, 1, {0}));
    QCOMPARE(rows(gal), 1);
    QCOMPARE(row(gal, 0), QStringLiteral("Joe"));
}

// A daemon that took the search and then hangs still leaves the screen an
// end, not a spinner for good.
void tst_GalSearchModel::daemonThatNeverAnswersEndsTheSearch()
{
    qputenv("EAS_TIME_SCALE", "0.01");
    const auto restore = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    QObject *gal = model();
    QVERIFY(gal);
    QSignalSpy failed(gal, SIGNAL(searchFailed()));
    QVERIFY(call(gal, QStringLiteral("search('jo')"), 1));
    QCOMPARE(gal->property("status").toInt(), int(Searching));
    QVERIFY(failed.wait(20000));
    QCOMPARE(gal->property("busy").toBool(), false);
}

QTEST_GUILESS_MAIN(tst_GalSearchModel)
#include "tst_galsearchmodel.moc"

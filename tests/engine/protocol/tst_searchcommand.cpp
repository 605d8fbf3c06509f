/*
 * Checks SearchCommand from two sides: the request body it encodes for each store and protocol
 * version, and what it makes of the replies of a scripted server. The encoding tests call
 * encodeBody directly and compare with XML put together by the helpers at the top, so they need no
 * exchange. The others queue replies on the fake server first, then run a command and read its
 * status, counts and entries. Success of a run and success of the search are kept apart
 * throughout: a store's error still ends as a successful run, while a broken exchange does not.
 */
#include "airsyncbasepreference.h"
#include "commandtestbase.h"
#include "eastags.h"
#include "fakeeasserver.h"
#include "logcapture.h"
#include "requestbodies.h"
#include "searchcommand.h"
#include "wbxmlfixtures.h"

#include <QtTest>

using namespace RequestBodies;

namespace {

// Declares every namespace prefix that the rows use, so that query and options can be given as
// bare fragments. Both are put in as they stand, query before options; an empty options text
// simply leaves nothing there.
QByteArray search(const char *store, const QByteArray &query, const QByteArray &options)
{
    return document("<Search xmlns=\"Search:\" xmlns:airsync=\"AirSync:\" xmlns:base=\"AirSyncBase:\" "
                    "xmlns:email=\"Email:\" xmlns:doc=\"DocumentLibrary:\" xmlns:rm=\"RightsManagement:\">"
                    "<Store><Name>"
                    + QByteArray(store) + "</Name>" + query + options + "</Store></Search>");
}

// A truncation size of -1 means none: the MIME preference of mailboxOptions goes out with its Type
// alone, the plain text one with a TruncationSize of 255.
AirSyncBasePreference *bodyPreference(EasBodyContainer::BodyType type, int truncationSize = -1)
{
    auto *preference = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPreference));
    preference->setType(type);
    preference->setTruncationSize(truncationSize);
    return preference;
}

// What the mailbox search of the request manager asks for.
SearchOptions mailboxOptions(int limit)
{
    // limit is the last index, not a count, and both ends belong to the range: 24 gives "0-24",
    // which is 25 results.
    SearchOptions options;
    options.setDeepTraversal(true);
    options.setLowIndexRange(0);
    options.setHighIndexRange(limit);
    options.setMimeSupport(SearchOptions::MimeSupportSmimeOnly);
    options.appendBodyPreference(bodyPreference(EasBodyContainer::PlainTextBody, 255));
    options.appendBodyPreference(bodyPreference(EasBodyContainer::MimeBody));
    return options;
}

// Free text and class end up side by side inside the query's And element.
SearchQuery mailboxQuery(const QString &text)
{
    SearchQuery query;
    query.setFreeText(text);
    query.appendClass(QStringLiteral("Email"));
    return query;
}

// For the address list, where the text itself becomes the content of Query, without And or
// FreeText around it.
SearchQuery galQuery(const QString &text)
{
    SearchQuery query;
    query.setGalQuery(text);
    return query;
}

// Takes the bounds unchecked, so that rows can also pass pairs such as -1 and 5 or 3 and 2, for
// which no Range may be sent.
SearchOptions range(int low, int high)
{
    SearchOptions options;
    options.setLowIndexRange(low);
    options.setHighIndexRange(high);
    return options;
}

} // namespace

using SearchType = SearchCommand::SearchType;
// Needed so that these types can be columns of a test table: QTest keeps the cells as QVariants,
// and QFETCH gets them back by type.
Q_DECLARE_METATYPE(SearchQuery)
Q_DECLARE_METATYPE(SearchOptions)
Q_DECLARE_METATYPE(SearchCommand::SearchType)

class tst_SearchCommand : public CommandTestBase
{
    Q_OBJECT

public:
    // The version the account speaks in the tests that run a command; storeOutcomes expects it in
    // the request header. The encoding rows bring their own version instead.
    tst_SearchCommand()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void requestBodies_data();
    void requestBodies();
    void unknownStoreHasNoBody();
    void storeOutcomes_data();
    void storeOutcomes();
    void failedRunKeepsTheResults_data();
    void failedRunKeepsTheResults();
    void passwordStaysOutOfEveryLog();
    void runsThatSendNothingEndOnce_data();
    void runsThatSendNothingEndOnce();
    void stopAfterTheEndSaysNothing();

private:
    SearchCommand *newGalSearch();
    // Owns the command of newGalSearch, so the pointer handed out there holds until the next call
    // or the end of the test object.
    QScopedPointer<SearchCommand> mCommand;
};

void tst_SearchCommand::requestBodies_data()
{
    QTest::addColumn<SearchType>("type");
    QTest::addColumn<SearchQuery>("query");
    QTest::addColumn<SearchOptions>("options");
    QTest::addColumn<EasAccount::ProtocolVersion>("version");
    QTest::addColumn<QByteArray>("expected");

    // One text serves for all versions, as nothing the mailbox search sets depends on the version.
    // Elements follow a fixed order and not that of the setters: Range comes before DeepTraversal,
    // although mailboxOptions sets it later.
    const QByteArray mailboxBody = search("Mailbox",
                                          "<Query><And><FreeText>numbers</FreeText><airsync:Class>Email</airsync:Class>"
                                          "</And></Query>",
                                          "<Options><Range>0-24</Range><DeepTraversal/>"
                                          "<airsync:MIMESupport>1</airsync:MIMESupport>"
                                          "<base:BodyPreference><base:Type>1</base:Type>"
                                          "<base:TruncationSize>255</base:TruncationSize></base:BodyPreference>"
                                          "<base:BodyPreference><base:Type>4</base:Type></base:BodyPreference>"
                                          "</Options>");
    for (EasAccount::ProtocolVersion version : kVersions)
        QTest::newRow(QByteArray(QByteArray("mailbox@") + versionName(version)).constData())
            << SearchCommand::Mailbox << mailboxQuery(QStringLiteral("numbers")) << mailboxOptions(24) << version
            << mailboxBody;

    // Every field: the version decides which go out.
    SearchQuery all;
    // The values are short and differ from each other, so a field written into the wrong element
    // shows up in the comparison.
    all.setFreeText(QStringLiteral("x"));
    all.setLessThan(QStringLiteral("2024-06-30T00:00:00.000Z"));
    all.setGreaterThan(QStringLiteral("2024-06-01T00:00:00.000Z"));
    all.setConversationId(QStringLiteral("conv"));
    all.appendClasses({QStringLiteral("Email"), QStringLiteral("Calendar")});
    all.appendCollectionIds({QStringLiteral("c1"), QStringLiteral("c2")});
    all.setEqualTo(QStringLiteral("link"));
    // Starts at 5 so that a low index other than 0 is seen to go out as well.
    SearchOptions every = range(5, 9);
    every.setUserName(QStringLiteral("jo"));
    every.setPassword(QStringLiteral("pw"));
    every.setDeepTraversal(true);
    every.setRebuildResults(true);
    every.setMaxSizePicture(1024);
    every.setMaxPicture(3);
    every.setMimeSupport(SearchOptions::MimeSupportAlways);
    every.setRightsManagementSupport(true);
    every.appendBodyPreference(bodyPreference(EasBodyContainer::HtmlBody, 100));
    // ConversationId depends on the version, the rest of the query does not. EqualTo stands beside
    // And, not inside it.
    const auto query = [](bool conversation) -> QByteArray {
        return "<Query><And><FreeText>x</FreeText>"
               "<LessThan><email:DateReceived/><Value>2024-06-30T00:00:00.000Z</Value></LessThan>"
               "<GreaterThan><email:DateReceived/><Value>2024-06-01T00:00:00.000Z</Value></GreaterThan>"
               + QByteArray(conversation ? "<ConversationId><![CDATA[conv]]></ConversationId>" : "")
               + "<airsync:Class>Email</airsync:Class><airsync:Class>Calendar</airsync:Class>"
                 "<airsync:CollectionId>c1</airsync:CollectionId><airsync:CollectionId>c2</airsync:CollectionId>"
                 "</And><EqualTo><doc:LinkId/><Value>link</Value></EqualTo></Query>";
    };
    // Two switches for what the versions differ in: user name and password go by the first, while
    // Picture and RightsManagementSupport come and go together by the second.
    const auto options = [](bool credentials, bool picture) -> QByteArray {
        return "<Options><Range>5-9</Range>"
               + QByteArray(credentials ? "<UserName>jo</UserName><Password>pw</Password>" : "")
               + "<DeepTraversal/><RebuildResults/>"
               + QByteArray(picture ? "<Picture><MaxSize>1024</MaxSize><MaxPictures>3</MaxPictures></Picture>" : "")
               + "<airsync:MIMESupport>2</airsync:MIMESupport>"
                 "<base:BodyPreference><base:Type>2</base:Type><base:TruncationSize>100</base:TruncationSize>"
                 "</base:BodyPreference>"
               + QByteArray(picture ? "<rm:RightsManagementSupport>1</rm:RightsManagementSupport>" : "")
               + "</Options>";
    };
    // In the order of kVersions, from the least to the most: the first sends neither credentials
    // nor conversation id, the second adds the credentials, the third the conversation id, the
    // fourth pictures and rights management.
    const PerVersion everyField{search("DocumentLibrary", query(false), options(false, false)),
                                search("DocumentLibrary", query(false), options(true, false)),
                                search("DocumentLibrary", query(true), options(true, false)),
                                search("DocumentLibrary", query(true), options(true, true))};
    // The same index reads both arrays, so a version put into kVersions needs its text at the same
    // place in everyField.
    for (std::size_t i = 0; i < everyField.size(); ++i)
        QTest::newRow(QByteArray(QByteArray("every-field@") + versionName(kVersions[i])).constData())
            << SearchCommand::DocumentLibrary << all << every << kVersions[i] << everyField[i];
    // An undefined version gets the smallest body, the same as the first entry above: fields that
    // depend on the version are left out when it is not known.
    QTest::newRow("every-field@unknown-version")
        << SearchCommand::DocumentLibrary << all << every << EasAccount::ProtocolVersionUndefined
        << search("DocumentLibrary", query(false), options(false, false));

    // A GAL query text is the whole query.
    SearchQuery gal = galQuery(QStringLiteral("ann"));
    // Set to show that they are dropped: neither the free text nor the class may appear in the
    // expected body.
    gal.setFreeText(QStringLiteral("ignored"));
    gal.appendClass(QStringLiteral("Email"));
    SearchOptions galOptions = range(0, 9);
    galOptions.setRebuildResults(true);
    QTest::newRow("gal") << SearchCommand::GAL << gal << galOptions << EasAccount::ProtocolVersion14_1
                         << search("GAL", "<Query>ann</Query>", "<Options><Range>0-9</Range><RebuildResults/></Options>");

    // And and Options are written even when empty, so a command with nothing set still has a body
    // to send.
    QTest::newRow("nothing-set") << SearchCommand::Mailbox << SearchQuery() << SearchOptions()
                                 << EasAccount::ProtocolVersion14_1
                                 << search("Mailbox", "<Query><And/></Query>", "<Options/>");
    // 0 is a real index, not a sign for "unset": the first result alone is asked for as "0-0".
    QTest::newRow("range-0-0") << SearchCommand::GAL << galQuery(QStringLiteral("a")) << range(0, 0)
                               << EasAccount::ProtocolVersion14_1
                               << search("GAL", "<Query>a</Query>", "<Options><Range>0-0</Range></Options>");
    // A low index of -1 drops the whole Range, even though the high one is usable.
    QTest::newRow("range-without-low") << SearchCommand::GAL << galQuery(QStringLiteral("a")) << range(-1, 5)
                                       << EasAccount::ProtocolVersion14_1
                                       << search("GAL", "<Query>a</Query>", "<Options/>");
    // An upside-down range is left out, not swapped or sent as it is.
    QTest::newRow("range-high-below-low") << SearchCommand::GAL << galQuery(QStringLiteral("a")) << range(3, 2)
                                          << EasAccount::ProtocolVersion14_1
                                          << search("GAL", "<Query>a</Query>", "<Options/>");
    // The picture limits are independent: with just the count set, Picture goes out without
    // MaxSize.
    SearchOptions onePicture;
    onePicture.setMaxPicture(2);
    QTest::newRow("picture-count-alone") << SearchCommand::GAL << galQuery(QStringLiteral("a")) << onePicture
                                         << EasAccount::ProtocolVersion14_1
                                         << search("GAL", "<Query>a</Query>",
                                                   "<Options><Picture><MaxPictures>2</MaxPictures></Picture></Options>");
}

void tst_SearchCommand::requestBodies()
{
    QFETCH(SearchType, type);
    QFETCH(SearchQuery, query);
    QFETCH(SearchOptions, options);
    QFETCH(EasAccount::ProtocolVersion, version);
    QFETCH(QByteArray, expected);
    // encodeBody needs no command object, account or server, so what goes out can be checked for
    // versions the test account does not use.
    COMPARE_WBXML(SearchCommand::encodeBody(type, query, options, version), expected);
}

void tst_SearchCommand::unknownStoreHasNoBody()
{
    // A number cast to the enum that names no store gives an empty body, not one with a guessed
    // store name. runsThatSendNothingEndOnce shows what a command does with such a store.
    QVERIFY(SearchCommand::encodeBody(SearchType(3), mailboxQuery(QStringLiteral("a")), SearchOptions(),
                                      EasAccount::ProtocolVersion14_1).isEmpty());
}

SearchCommand *tst_SearchCommand::newGalSearch()
{
    // Asks for "0-1", two entries, in line with the fixture reply that holds two. Any command made
    // by an earlier call is destroyed here.
    mCommand.reset(new SearchCommand(mAccount->id(), nullptr, galQuery(QStringLiteral("smith")), range(0, 1),
                                     SearchCommand::GAL));
    return mCommand.data();
}

void tst_SearchCommand::storeOutcomes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("storeStatus");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<int>("entries");

    // 7 entries in total less the 2 received leaves 5 remaining.
    QTest::newRow("entries-with-range") << EasTest::fixtureWbxml(QStringLiteral("search/gal-two-entries.xml"))
                                        << 1 << 1 << 7 << 5 << 2;
    // The first status is that of the search as a whole, the store brings its own inside its
    // fragment. Rows can so set the two apart.
    const auto reply = [](const QByteArray &status, const QByteArray &store) {
        return document("<Search xmlns=\"Search:\" xmlns:gal=\"Gal:\"><Status>" + status
                        + "</Status><Response><Store>" + store + "</Store></Response></Search>");
    };
    // Without a Range the entries received are not subtracted: one came, yet all 10 of the total
    // count as remaining.
    QTest::newRow("no-range-all-remain")
        << reply("1", "<Status>1</Status><Result><Properties><gal:DisplayName>A</gal:DisplayName></Properties>"
                      "</Result><Total>10</Total>")
        << 1 << 1 << 10 << 10 << 1;
    // The store statuses are the caller's to read, as received.
    QTest::newRow("store-protocol-error") << reply("1", "<Status>2</Status>") << 1 << 2 << 0 << 0 << 0;
    QTest::newRow("store-server-error") << reply("1", "<Status>3</Status>") << 1 << 3 << 0 << 0 << 0;
    QTest::newRow("store-query-too-complex") << reply("1", "<Status>8</Status>") << 1 << 8 << 0 << 0 << 0;
    // A store error does not discard what came along: the entry is kept and the range counted, 1
    // in total less the one in "0-0" leaving 0.
    QTest::newRow("store-hierarchy-out-of-date") << reply("1", "<Status>12</Status><Range>0-0</Range><Total>1</Total>"
                                                               "<Result><Properties><gal:DisplayName>A</gal:DisplayName>"
                                                               "</Properties></Result>")
                                                 << 1 << 12 << 1 << 0 << 1;
    // The search itself fails and the store is empty, so the store status and the counts stay at
    // 0.
    QTest::newRow("search-server-error") << reply("3", "") << 3 << 0 << 0 << 0 << 0;
    // No body at all leaves every value at 0, and storeOutcomes still requires the run to end as a
    // success.
    QTest::newRow("empty-body") << QByteArray() << 0 << 0 << 0 << 0 << 0;
}

void tst_SearchCommand::storeOutcomes()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(int, storeStatus);
    QFETCH(int, total);
    QFETCH(int, remaining);
    QFETCH(int, entries);

    // The expectation has to be in place before the command runs. It checks the request too:
    // whatever the reply of the row, the body sent is the same GAL search.
    mServer->expect(QStringLiteral("Search"))
            .withHeader("MS-ASProtocolVersion", "14.1")
            .withBody(QStringLiteral("search/gal-request.xml"))
            .replyBody(reply);
    SearchCommand *command = newGalSearch();
    QVERIFY(runToEnd(*command));
    // True for every row, store errors included: success says that the exchange was completed, and
    // the caller has to read both statuses to know about the search.
    QVERIFY(lastSuccess());
    QCOMPARE(command->status(), status);
    QCOMPARE(command->storeStatus(), storeStatus);
    QCOMPARE(command->totalCount(), total);
    QCOMPARE(command->remainingCount(), remaining);
    QCOMPARE(command->galItems().size(), entries);
    // GAL entries must not turn up among the mails.
    QVERIFY(command->emailItems().isEmpty());
}

void tst_SearchCommand::failedRunKeepsTheResults_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");

    // Network errors are reported as 10000 plus Qt's error number; InternalServerError is 401
    // there, so the status is 10401.
    QTest::newRow("server-error") << 500 << QByteArray() << 10000 + int(QNetworkReply::InternalServerError);
    const QByteArray whole = EasTest::fixtureWbxml(QStringLiteral("search/gal-two-entries.xml"));
    // The HTTP exchange is fine here, but the WBXML breaks off in the middle, which gives -2.
    // Results read before the break must not replace the old ones.
    QTest::newRow("cut-short") << 200 << whole.left(whole.size() / 2) << -2;
}

void tst_SearchCommand::failedRunKeepsTheResults()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, reply);
    QFETCH(int, status);

    // Two expectations for one command object: the first run gets the good reply, the second the
    // bad one.
    mServer->expect(QStringLiteral("Search")).reply(QStringLiteral("search/gal-two-entries.xml"));
    mServer->expect(QStringLiteral("Search")).replyStatus(httpStatus).replyBody(reply);
    SearchCommand *command = newGalSearch();
    QVERIFY(runToEnd(*command));
    QVERIFY(lastSuccess());
    QCOMPARE(command->galItems().size(), 2);

    // The same command is started again, not a new one, as the point is what survives in it.
    QVERIFY(runToEnd(*command));
    QVERIFY(!lastSuccess());
    QCOMPARE(command->status(), status);
    // Entries, store status and counts still come from the first run; status alone tells of the
    // second. Clearing them at the start of a run would break this.
    QCOMPARE(command->galItems().size(), 2);
    QCOMPARE(command->storeStatus(), 1);
    QCOMPARE(command->totalCount(), 7);
    QCOMPARE(command->remainingCount(), 5);
}

void tst_SearchCommand::passwordStaysOutOfEveryLog()
{
    const QString password = QStringLiteral("Zq7-library-secret");
    mServer->expect(QStringLiteral("Search")).reply(QStringLiteral("search/gal-two-entries.xml"));
    SearchQuery query;
    // Credentials go with a document search, so this test builds its own command instead of using
    // newGalSearch.
    query.setEqualTo(QStringLiteral("\\\\files\\share\\report.docx"));
    SearchOptions options;
    options.setUserName(QStringLiteral("jo"));
    options.setPassword(password);
    SearchCommand command(mAccount->id(), nullptr, query, options, SearchCommand::DocumentLibrary);
    {
        // The capture is confined to this block, so it covers the run and not the checks that
        // follow.
        LogCapture log;
        QVERIFY(runToEnd(command));
        QVERIFY(lastSuccess());
        // The trace of the body was written, with the password masked.
        QVERIFY(log.contains(QStringLiteral("Sending search command via POST:")));
        QVERIFY(log.contains(QStringLiteral("***")));
        // The two checks above matter for this loop: had no trace been written, finding no
        // password would prove nothing. The first message that holds it fails the test with its
        // text.
        for (const LogCapture::Message &message : log.containing(password))
            QFAIL(qPrintable(message.text));
    }
    // Masking concerns the log alone, the server has to get the real password. value(0) gives a
    // default request when none arrived, so the check then fails without reading past the end.
    QVERIFY(mServer->requests().value(0).bodyXml().contains(QStringLiteral("<Password>") + password));
}

void tst_SearchCommand::runsThatSendNothingEndOnce_data()
{
    QTest::addColumn<bool>("knownAccount");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");

    // The type is an int column because 5 is no SearchType; the test casts it. Here the account is
    // fine and the store is at fault, in the next row it is the other way round.
    QTest::newRow("unknown-store") << true << 5 << "Unknown search store 5";
    QTest::newRow("no-account") << false << int(SearchCommand::GAL) << "No account";
}

void tst_SearchCommand::runsThatSendNothingEndOnce()
{
    QFETCH(bool, knownAccount);
    QFETCH(int, type);
    QFETCH(QString, message);

    // 1000 past the known id, a number the fixture's account does not have.
    SearchCommand command(knownAccount ? mAccount->id() : mAccount->id() + 1000, nullptr,
                          galQuery(QStringLiteral("a")), SearchOptions(), SearchType(type));
    // Watched from before start, since a command that sends nothing may end inside start itself.
    FinishedSpy finished(&command);
    // Must be announced before start, as the messages are written during it. QTest also fails the
    // test when an announced message does not come, so these lines check the texts as well.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    // Without an account a second critical message follows the first.
    if (!knownAccount)
        QTest::ignoreMessage(QtCriticalMsg, "failed to setup network request");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

void tst_SearchCommand::stopAfterTheEndSaysNothing()
{
    mServer->expect(QStringLiteral("Search")).reply(QStringLiteral("search/gal-two-entries.xml"));
    SearchCommand *command = newGalSearch();
    FinishedSpy finished(command);
    command->start();
    QVERIFY(finished.waitForEnd());
    // The command has already ended by now, so stop must neither announce a second end nor replace
    // the status 1 of the reply.
    command->stop();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(command->status(), 1);
}

// No GUI is needed; the core application made here provides the event loop in which the commands
// run.
QTEST_GUILESS_MAIN(tst_SearchCommand)
#include "tst_searchcommand.moc"

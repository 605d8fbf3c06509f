/*
 * Checks what SearchResponseParser makes of a Search reply: mails, address book entries, statuses
 * by level and the index range. Replies are either fixtures or XML built inline through store()
 * and document(). A test parses one reply and asks ready() before it reads a value, since ready()
 * is what tells a whole reply from a broken one. The last test covers replies that must not become
 * ready.
 */
#include "parserchecks.h"
#include "requestbodies.h"
#include "searchresponseparser.h"
#include "wbxmlfixtures.h"

#include <QtTest>

using namespace RequestBodies;

namespace {

// Pastes the given XML, unescaped, into the Store of a Search reply and passes it to document().
// The prefixes airsync, email, gal and doc are declared on the root, so the pasted part can use
// them as they are. Only the outer Status is set, to 1; a test that needs a Status inside Store
// has to bring its own.
QByteArray store(const QByteArray &inside)
{
    return document("<Search xmlns=\"Search:\" xmlns:airsync=\"AirSync:\" xmlns:email=\"Email:\" "
                    "xmlns:gal=\"Gal:\" xmlns:doc=\"DocumentLibrary:\"><Status>1</Status><Response><Store>"
                    + inside + "</Store></Response></Search>");
}

} // namespace

// Qt Test runs every private slot as a test, except that a slot named like another plus _data only
// supplies its rows. The pairing is by name alone, so both must be renamed together.
class tst_SearchResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void emptyBodyIsAnEmptyReply();
    void readsAddressBookEntries();
    void readsMailsWithTheirIds();
    void resultsWithoutClassGoByTheirProperties_data();
    void resultsWithoutClassGoByTheirProperties();
    void statusesByPosition();
    void range_data();
    void range();
    void resultWithoutKnownKindIsDropped_data();
    void resultWithoutKnownKindIsDropped();
    void incompleteRepliesAreNotReady_data();
    void incompleteRepliesAreNotReady();
};

// No bytes at all count as a finished reply. The range ends are -1 rather than 0, which keeps "no
// range" apart from a range that starts at the first entry, as in readsAddressBookEntries().
void tst_SearchResponseParser::emptyBodyIsAnEmptyReply()
{
    SearchResponseParser parser;
    parser.parse(QByteArray());
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0);
    QCOMPARE(parser.storeStatus(), 0);
    QCOMPARE(parser.lowIndexRange(), -1);
    QCOMPARE(parser.highIndexRange(), -1);
    QCOMPARE(parser.total(), 0);
    QVERIFY(parser.emailItems().isEmpty());
    QVERIFY(parser.galItems().isEmpty());
}

void tst_SearchResponseParser::readsAddressBookEntries()
{
    SearchResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("search/gal-two-entries.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 1);
    QCOMPARE(parser.storeStatus(), 1);
    // The range 0 to 1 covers the two entries delivered, while total() is 7: it is the number the
    // reply states, not a count of the parsed items.
    QCOMPARE(parser.lowIndexRange(), 0);
    QCOMPARE(parser.highIndexRange(), 1);
    QCOMPARE(parser.total(), 7);
    QVERIFY(parser.emailItems().isEmpty());
    QCOMPARE(parser.galItems().size(), 2);

    const EasGalItem ann = parser.galItems().at(0);
    QCOMPARE(ann.displayName(), QStringLiteral("Ann Smith"));
    QCOMPARE(ann.phone(), QStringLiteral("+1 555 0100"));
    QCOMPARE(ann.office(), QStringLiteral("2.14"));
    QCOMPARE(ann.title(), QStringLiteral("Engineer"));
    QCOMPARE(ann.company(), QStringLiteral("Example"));
    QCOMPARE(ann.alias(), QStringLiteral("ann"));
    QCOMPARE(ann.firstName(), QStringLiteral("Ann"));
    QCOMPARE(ann.lastName(), QStringLiteral("Smith"));
    QCOMPARE(ann.homePhone(), QStringLiteral("+1 555 0101"));
    QCOMPARE(ann.mobilePhone(), QStringLiteral("+1 555 0102"));
    QCOMPARE(ann.emailAddress(), QStringLiteral("ann@example.test"));
    QCOMPARE(ann.pictureStatus(), 1);
    QCOMPARE(ann.pictureData(), QByteArray("PNG-BYTES"));

    // Nothing of the first entry leaks into the second.
    const EasGalItem bob = parser.galItems().at(1);
    QCOMPARE(bob.displayName(), QStringLiteral("Bob Jones"));
    QCOMPARE(bob.emailAddress(), QStringLiteral("bob@example.test"));
    QVERIFY(bob.phone().isEmpty());
    QVERIFY(bob.alias().isEmpty());
    // Ann's picture status was 1, so a 0 here shows that this value too starts anew with each
    // entry.
    QCOMPARE(bob.pictureStatus(), 0);
    QVERIFY(bob.pictureData().isEmpty());
}

void tst_SearchResponseParser::readsMailsWithTheirIds()
{
    SearchResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("search/mailbox-two-mails.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.emailItems().size(), 2);
    const EasEmailItem first = parser.emailItems().at(0);
    QCOMPARE(first.subject(), QStringLiteral("Quarterly numbers"));
    QCOMPARE(first.longId(), QStringLiteral("RgAAAAD1"));
    // Ids are compared with their percent-encoding intact: the parser hands on "mail%2Finbox", not
    // "mail/inbox".
    QCOMPARE(first.collectionId(), QStringLiteral("mail%2Finbox"));
    QCOMPARE(first.body().data(), QStringLiteral("The numbers are in."));
    // The second mail has no LongId of its own, and no body of the first.
    const EasEmailItem second = parser.emailItems().at(1);
    QCOMPARE(second.subject(), QStringLiteral("Re: Quarterly numbers"));
    QVERIFY(second.longId().isEmpty());
    QCOMPARE(second.collectionId(), QStringLiteral("mail%2Fsent"));
    QVERIFY(second.body().data().isEmpty());
}

void tst_SearchResponseParser::resultsWithoutClassGoByTheirProperties_data()
{
    // mails and entries are the expected sizes of the two lists. What text holds depends on the
    // row: the subject of the mail, or the address of the address book entry.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("mails");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("text");

    QTest::newRow("mailbox") << "search/mailbox-real-server.xml" << 1 << 0 << "probe quarterly token";
    QTest::newRow("gal") << "search/gal-real-server.xml" << 0 << 1 << "carol@example.test";
}

// What the loopback server answers: no Class in any result.
void tst_SearchResponseParser::resultsWithoutClassGoByTheirProperties()
{
    QFETCH(QString, fixture);
    QFETCH(int, mails);
    QFETCH(int, entries);
    QFETCH(QString, text);

    SearchResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 1);
    QCOMPARE(parser.storeStatus(), 1);
    QCOMPARE(parser.total(), 1);
    QCOMPARE(parser.emailItems().size(), mails);
    QCOMPARE(parser.galItems().size(), entries);
    // The sizes were compared first because a failed QCOMPARE leaves the test, so first() is never
    // reached on an empty list.
    if (mails) {
        const EasEmailItem mail = parser.emailItems().first();
        QCOMPARE(mail.subject(), text);
        QCOMPARE(mail.longId(), QStringLiteral("mail%2F91c0e62705801d6b5020000083ecc375+1"));
        QCOMPARE(mail.collectionId(), QStringLiteral("mail%2F91c0e62705801d6b5020000083ecc375"));
        QVERIFY(mail.body().data().contains(QStringLiteral("body has quarterly inside")));
    } else {
        QCOMPARE(parser.galItems().first().emailAddress(), text);
    }
}

void tst_SearchResponseParser::statusesByPosition()
{
    SearchResponseParser parser;
    // Has to be announced before parse(). Qt Test also fails the test if the announced warning
    // does not come, so this line checks the warning as well as hiding it.
    QTest::ignoreMessage(QtWarningMsg, "Cannot convert to uint: -1");
    // Status occurs at three levels, with a different value at each: 3 in Search, 12 in Store, 9
    // in Result. A parser that went by the element name alone would end with 9 for both getters.
    // The Total of -1 cannot be read as unsigned and leaves total() at 0.
    parser.parse(document("<Search xmlns=\"Search:\"><Status>3</Status><Response><Store><Status>12</Status>"
                          "<Result><Status>9</Status></Result><Total>-1</Total></Store></Response></Search>"));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 3);
    QCOMPARE(parser.storeStatus(), 12);
    QCOMPARE(parser.total(), 0);
}

void tst_SearchResponseParser::range_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<bool>("warns");

    // Only two numbers joined by one dash make a range. Otherwise both ends stay -1, even where
    // one part is readable: "0-x" does not give a low end of 0.
    QTest::newRow("0-9") << "0-9" << 0 << 9 << false;
    QTest::newRow("one-part") << "7" << -1 << -1 << true;
    QTest::newRow("three-parts") << "0-4-9" << -1 << -1 << true;
    QTest::newRow("not-a-number") << "0-x" << -1 << -1 << true;
}

void tst_SearchResponseParser::range()
{
    QFETCH(QString, text);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(bool, warns);

    if (warns)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot parse range: ") + text));
    SearchResponseParser parser;
    parser.parse(store("<Range>" + text.toUtf8() + "</Range>"));
    // An unreadable range costs only the range: the reply as a whole is still ready.
    QVERIFY(parser.ready());
    QCOMPARE(parser.lowIndexRange(), low);
    QCOMPARE(parser.highIndexRange(), high);
}

void tst_SearchResponseParser::resultWithoutKnownKindIsDropped_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("mails");

    // This result has neither a Class nor a property of a mail or an address book entry, so
    // nothing says which list it belongs to.
    QTest::newRow("first-result") << store("<Result><Properties><doc:LinkId>x</doc:LinkId></Properties></Result>")
                                  << 0;
    // A result of an unknown Class after a mail is not filed as a mail.
    QTest::newRow("after-a-mail")
        << store("<Result><airsync:Class>Email</airsync:Class><Properties><email:Subject>mail</email:Subject>"
                 "</Properties></Result>"
                 "<Result><airsync:Class>Notes</airsync:Class><Properties><email:Subject>note</email:Subject>"
                 "</Properties></Result>")
        << 1;
}

// In the second row the Notes result carries an email:Subject, yet only the first result is kept.
// Neither that property nor the Class of the result before it may decide where a result goes.
void tst_SearchResponseParser::resultWithoutKnownKindIsDropped()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, mails);

    // Silences whatever the parser logs about dropped results. The previous handler is put back
    // before the first check, because a failing check returns at once and would leave the silent
    // handler in place for later tests. The lambda captures nothing, as it must convert to a plain
    // function pointer.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                                const QString &) {});
    SearchResponseParser parser;
    parser.parse(reply);
    qInstallMessageHandler(previous);
    QVERIFY(parser.ready());
    QCOMPARE(parser.emailItems().size(), mails);
    QVERIFY(parser.galItems().isEmpty());
    if (mails)
        QCOMPARE(parser.emailItems().first().subject(), QStringLiteral("mail"));
}

void tst_SearchResponseParser::incompleteRepliesAreNotReady_data()
{
    QTest::addColumn<QByteArray>("reply");

    const QByteArray whole = EasTest::fixtureWbxml(QStringLiteral("search/gal-two-entries.xml"));
    // The same fixture parses fully in readsAddressBookEntries(), so the three bytes cut from its
    // end are what makes the difference. The next two rows are a reply with another root element,
    // and XML text that was never encoded.
    QTest::newRow("cut-off") << whole.left(whole.size() - 3);
    QTest::newRow("other-root") << document("<Settings xmlns=\"Settings:\"><Status>1</Status></Settings>");
    QTest::newRow("not-wbxml") << QByteArray("<Search/>");
}

// The counterpart of emptyBodyIsAnEmptyReply(): bytes that break off or are no Search reply must
// not pass for an empty result.
void tst_SearchResponseParser::incompleteRepliesAreNotReady()
{
    QFETCH(QByteArray, reply);
    QVERIFY(!readyAfterQuietParse<SearchResponseParser>(reply));
}

// Guiless means a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_SearchResponseParser)
#include "tst_searchresponseparser.moc"

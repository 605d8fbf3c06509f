/*
 * Feeds Sync replies to SyncResponseParser and checks what comes out: readiness, the reply's own
 * status and limit, and the items and answers of each collection. Replies are kept as XML fixtures
 * and turned into WBXML before parsing; several tests first swap one text of the XML, or plant a
 * placeholder and put raw bytes in its place. Small helpers flatten the collections into id lists,
 * so that whole replies can be compared in one step. A bad sync key, collection id or file
 * reference spoils the whole reply, while a bad item id costs only that item.
 */
#include "syncresponseparser.h"
#include "parserchecks.h"
#include "wbxmlfixtures.h"

#include <QFile>
#include <QtTest>

namespace {

using Codes = QList<unsigned int>;

// The fixture's XML with one text replaced, as WBXML.
QByteArray edited(const QString &fixture, const QString &from, const QString &to)
{
    QFile file(EasTest::fixturePath(fixture));
    // An unreadable fixture yields empty bytes, and the parser takes an empty body for a complete
    // reply. Callers therefore need a check that fails on it, such as counting the planted
    // placeholder.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // replace() changes every occurrence and leaves the text alone when there is none. Passing the
    // tags along with the value, as in <ServerId>3</ServerId>, keeps a 3 elsewhere in the reply
    // from being touched.
    return EasTest::xmlToWbxml(QString::fromUtf8(file.readAll()).replace(from, to).toUtf8());
}

// Parses an unedited fixture with a parser of its own. Pass ready where the test must tell a
// complete reply without items from a failed one; without it a failed parse goes unnoticed here.
QList<SyncCollection> parsed(const QString &fixture, bool *ready = nullptr)
{
    SyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    if (ready)
        *ready = parser.ready();
    return parser.collections();
}

// Every item id of the reply, of the server's items and of the answers to
// the device's own commands, collection by collection.
QStringList everyItemId(const QList<SyncCollection> &collections)
{
    // Tests compare two of these lists by position, so the order is fixed: for each collection the
    // adds, changes and fetches by item class, then the answers, then the deleted ids.
    QStringList ids;
    const auto take = [&ids](const auto &items) {
        for (const auto &item : items)
            ids << item.serverId();
    };
    for (const SyncCollection &collection : collections) {
        take(collection.addedEmails());
        take(collection.changedEmails());
        take(collection.fetchedEmails());
        take(collection.addedCalendarItems());
        take(collection.changedCalendarItems());
        take(collection.fetchedCalendars());
        take(collection.addedContacts());
        take(collection.changedContacts());
        take(collection.fetchedContacts());
        take(collection.getAddCmdResponses());
        take(collection.getChangeCmdResponses());
        take(collection.getDeleteCmdResponses());
        ids << collection.deletedIds();
    }
    return ids;
}

// Gathers the ids of items the parser dropped. A dropped item is absent from everyItemId(), so a
// test of a bad id needs both lists: one to see the item gone, the other to see it named.
QStringList everyLeftOutId(const QList<SyncCollection> &collections)
{
    QStringList ids;
    for (const SyncCollection &collection : collections)
        ids << collection.leftOutIds();
    return ids;
}

// The server ids of the items, separated by blanks.
template<typename Item>
QString serverIds(const QList<Item> &items)
{
    QStringList ids;
    for (const Item &item : items)
        ids << item.serverId();
    return ids.join(QLatin1Char(' '));
}

} // namespace

// The class has no fields and no test hands a parser on to another, so the tests do not depend on
// one another. Qt Test runs a slot ending in _data before the slot of the same name without it,
// then calls that one once for each row; a new table needs both declared here.
class tst_SyncResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void emptyBodyIsCompleteReply();
    void readsTopLevelStatus_data();
    void readsTopLevelStatus();
    void readsCollectionStatus();
    void readsAddsOfEveryItemClass();
    void readsFullChangesAndDeletes();
    void readsPartialChangesAndDeletes();
    void readsAnswersToClientCommands();
    void deleteAnswerNamingItsItemAsClientId();
    void keepsClassAndStatusAroundAnswers();
    void readsItemsWhoseFirstElementIsNoValue();
    void repeatedMailChangeKeepsBothInOrder();
    void identifiersGoBackAsTheyCame_data();
    void identifiersGoBackAsTheyCame();
    void itemOfAnUnsendableIdIsLeftOut_data();
    void itemOfAnUnsendableIdIsLeftOut();
    void itemIdsAreKeptUpToTheBound_data();
    void itemIdsAreKeptUpToTheBound();
    void brokenReplyIsNotReady_data();
    void brokenReplyIsNotReady();
};

void tst_SyncResponseParser::emptyBodyIsCompleteReply()
{
    // A server with no changes may answer with no body at all.
    SyncResponseParser parser;
    // A parser that has read nothing must not look finished, or a missing reply would pass for one
    // without changes.
    QVERIFY(!parser.ready());
    parser.parse(QByteArray());
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0u);
    QCOMPARE(parser.limit(), 0);
    QVERIFY(parser.collections().isEmpty());
}

void tst_SyncResponseParser::readsTopLevelStatus_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<unsigned int>("status");
    QTest::addColumn<int>("limit");

    QTest::newRow("status-only") << "sync/status-only.xml" << 4u << 0;
    QTest::newRow("status-with-limit") << "sync/status-with-limit.xml" << 14u << 3540;
    // The reply stays usable when its limit is text: the status is still read, and the limit falls
    // back to 0, the same value a reply without one gives.
    QTest::newRow("limit-not-a-number") << "sync/limit-not-a-number.xml" << 14u << 0;
}

void tst_SyncResponseParser::readsTopLevelStatus()
{
    QFETCH(QString, fixture);
    QFETCH(unsigned int, status);
    QFETCH(int, limit);

    // The warning has to be announced before parse() runs, and only for the row that causes it,
    // because Qt Test fails a test whose announced message does not arrive. The text must match
    // exactly, with both blanks before the quoted word.
    if (fixture.contains(QLatin1String("not-a-number")))
        QTest::ignoreMessage(QtWarningMsg, "Cannot convert to int:  \"soon\"");
    SyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), status);
    QCOMPARE(parser.limit(), limit);
    QVERIFY(parser.collections().isEmpty());
}

// An invalid sync key is reported inside the collection. The reply's own status then stays 0 and
// the reply counts as complete, so a caller has to look at both levels to notice the error.
void tst_SyncResponseParser::readsCollectionStatus()
{
    SyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("sync/invalid-sync-key.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0u);
    const QList<SyncCollection> collections = parser.collections();
    QCOMPARE(collections.size(), 1);
    QCOMPARE(collections.first().status(), 3u);
    QCOMPARE(collections.first().syncKey(), QStringLiteral("0"));
    QCOMPARE(collections.first().id(), QStringLiteral("5"));
    QVERIFY(!collections.first().moreAvailable());
}

void tst_SyncResponseParser::readsAddsOfEveryItemClass()
{
    bool ready = false;
    const QList<SyncCollection> collections = parsed(QStringLiteral("sync/adds-mail-calendar-contacts.xml"), &ready);
    QVERIFY(ready);
    QCOMPARE(collections.size(), 3);

    const SyncCollection &inbox = collections.at(0);
    QCOMPARE(inbox.getClass(), QStringLiteral("Email"));
    QCOMPARE(inbox.syncKey(), QStringLiteral("1-2"));
    // The id is kept as the server wrote it, with %2F not decoded to a slash; a decoded form would
    // be a different id.
    QCOMPARE(inbox.id(), QStringLiteral("mail%2F89b1270329281d6be725000083ecc375"));
    QCOMPARE(inbox.status(), 1u);
    QVERIFY(!inbox.moreAvailable());
    QCOMPARE(serverIds(inbox.addedEmails()), QStringLiteral("1 2 3 4 5"));
    QVERIFY(inbox.addedCalendarItems().isEmpty());
    QVERIFY(inbox.addedContacts().isEmpty());
    const EasEmailItem first = inbox.addedEmails().at(0);
    QCOMPARE(first.collectionId(), inbox.id());
    QCOMPARE(first.subject(), QStringLiteral("Seed message 1 of 5"));
    QCOMPARE(first.read(), false);
    QCOMPARE(first.body().data(), QStringLiteral("Seed message 1 with an attachment."));
    QCOMPARE(first.attachments().size(), 1);
    QCOMPARE(first.attachments().first().fileReference(), QStringLiteral("mail/INBOX/1/2"));
    // An added mail is new as a whole, so it lists no changed fields. Mails from a change do carry
    // such codes.
    QCOMPARE(first.changedFields(), Codes());
    const EasEmailItem flagged = inbox.addedEmails().at(2);
    QCOMPARE(flagged.read(), true);
    QCOMPARE(flagged.flag().status(), EasFlagContainer::FlagActive);
    QCOMPARE(flagged.body().data(),
             QStringLiteral("Hello dave,\n\nthis is seed message 3 of 5 (folder INBOX).\n\n-- \nbob@example.test"));
    QCOMPARE(inbox.addedEmails().at(1).body().type(), EasBodyContainer::HtmlBody);

    const SyncCollection &calendar = collections.at(1);
    QCOMPARE(calendar.getClass(), QStringLiteral("Calendar"));
    QCOMPARE(calendar.id(), QStringLiteral("vevent%2Fpersonal"));
    QVERIFY(calendar.addedEmails().isEmpty());
    QCOMPARE(serverIds(calendar.addedCalendarItems()), QStringLiteral("parsers-weekly-review parsers-all-day"));
    const EasCalendarItem review = calendar.addedCalendarItems().at(0);
    QCOMPARE(review.collectionId(), calendar.id());
    QCOMPARE(review.subject(), QStringLiteral("Weekly review"));
    QCOMPARE(review.attendees().size(), 2);
    QCOMPARE(review.recurrence().occurrences(), 10);
    QCOMPARE(review.exceptions().size(), 2);
    QCOMPARE(review.exceptions().at(0).subject(), QStringLiteral("Weekly review (moved)"));
    QCOMPARE(int(review.exceptions().at(1).deleted()), 1);
    const EasCalendarItem allDay = calendar.addedCalendarItems().at(1);
    QCOMPARE(allDay.allDayEvent(), EasCalendarItemCommon::IsAllDayEvent);
    QCOMPARE(allDay.sensitivity(), EasCalendarItemCommon::SensitivityPrivate);
    // Nothing of the first event reaches the second.
    QVERIFY(allDay.attendees().isEmpty());
    QVERIFY(!allDay.hasExceptions());
    // Null and not merely empty: the field was never set for this event, so a value left over from
    // the first one or an empty text in its place would both fail.
    QVERIFY(allDay.location().isNull());

    const SyncCollection &contacts = collections.at(2);
    QCOMPARE(contacts.getClass(), QStringLiteral("Contacts"));
    QCOMPARE(contacts.syncKey(), QStringLiteral("1797075373"));
    QCOMPARE(serverIds(contacts.addedContacts()), QStringLiteral("seed-contact-1-dave.vcf parsers-contact-erika.vcf"));
    const EasContactsItem erika = contacts.addedContacts().at(1);
    QCOMPARE(erika.collectionId(), contacts.id());
    QCOMPARE(erika.firstName(), QStringLiteral("Erika"));
    QCOMPARE(erika.categories(), QStringList({QStringLiteral("Kunden"), QStringLiteral("VIP")}));
    QCOMPARE(erika.body().data(), QStringLiteral("Prefers calls in the morning"));
    QVERIFY(contacts.addedContacts().at(0).categories().isEmpty());
    QVERIFY(contacts.addedEmails().isEmpty());
}

void tst_SyncResponseParser::readsFullChangesAndDeletes()
{
    // The loopback server sends the whole mail in a change.
    bool ready = false;
    const QList<SyncCollection> collections = parsed(QStringLiteral("sync/changes-and-delete.xml"), &ready);
    QVERIFY(ready);
    QCOMPARE(collections.size(), 1);
    const SyncCollection &inbox = collections.first();
    QCOMPARE(inbox.syncKey(), QStringLiteral("6-6"));
    QCOMPARE(inbox.deletedIds().join(QLatin1Char(' ')), QStringLiteral("5"));
    QVERIFY(inbox.addedEmails().isEmpty());
    QCOMPARE(serverIds(inbox.changedEmails()), QStringLiteral("3 4"));

    const EasEmailItem unflagged = inbox.changedEmails().at(0);
    // Here the flag is taken off by a status inside it. A partial change can do the same with an
    // empty flag, which readsPartialChangesAndDeletes() covers.
    QCOMPARE(unflagged.flag().status(), EasFlagContainer::FlagCleared);
    QCOMPARE(unflagged.read(), true);
    const Codes fields = unflagged.changedFields();
    QVERIFY(fields.contains(0x0215));
    QVERIFY(fields.contains(0x023B));
    QVERIFY(fields.contains(0x023A));
    // The collection adds where the mail now is.
    QCOMPARE(fields.mid(fields.size() - 2), (Codes{0x0012, 0x000D}));
    QCOMPARE(inbox.changedEmails().at(1).flag().status(), EasFlagContainer::FlagActive);
}

// A partial change names only the fields that differ, and changedFields() lets a reader tell a
// field that was not sent from one sent empty. The code lists are therefore compared whole and in
// order.
void tst_SyncResponseParser::readsPartialChangesAndDeletes()
{
    // Task dates of a flag are not kept.
    for (int event = 0; event < 6; ++event)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^unhandled field: (2334|2316)\\b")));
    bool ready = false;
    // The six announcements above must be in place before this parse. Each takes up one warning,
    // so a fixture with fewer such dates needs a smaller count.
    const QList<SyncCollection> collections = parsed(QStringLiteral("sync/server-changes-partial.xml"), &ready);
    QVERIFY(ready);
    QCOMPARE(collections.size(), 1);
    const SyncCollection &inbox = collections.first();
    QVERIFY(inbox.moreAvailable());
    QCOMPARE(inbox.deletedIds().join(QLatin1Char(' ')), QStringLiteral("5:3 5:4"));
    QCOMPARE(serverIds(inbox.changedEmails()), QStringLiteral("5:12 5:13 5:14"));

    const EasEmailItem read = inbox.changedEmails().at(0);
    QCOMPARE(read.read(), true);
    // One field was sent, 0x0215, and the collection appends 0x0012 and 0x000D after it. The
    // parentheses keep the preprocessor from splitting the braces at their commas into extra macro
    // arguments.
    QCOMPARE(read.changedFields(), (Codes{0x0215, 0x0012, 0x000D}));
    QCOMPARE(read.collectionId(), QStringLiteral("5"));

    // A change that only clears the flag reaches the model as a flag change.
    const EasEmailItem cleared = inbox.changedEmails().at(1);
    QVERIFY(cleared.flag().isEmptyContainer());
    QCOMPARE(cleared.changedFields(), (Codes{0x023A, 0x0012, 0x000D}));

    const EasEmailItem flagged = inbox.changedEmails().at(2);
    QVERIFY(!flagged.flag().isEmptyContainer());
    QCOMPARE(flagged.flag().status(), EasFlagContainer::FlagActive);
    QCOMPARE(flagged.flag().flagType(), QStringLiteral("Follow up"));
    // The codes of the flag's contents, 0x023B and 0x023D, come before 0x023A, the one code that
    // the cleared flag gave: the container is noted after what it holds.
    QCOMPARE(flagged.changedFields(), (Codes{0x023B, 0x023D, 0x023A, 0x0012, 0x000D}));
}

// Answers to the device's own commands have lists of their own for adds, changes and deletes. They
// must not turn up among the server's commands, or the device's own edit would look like one made
// on the server.
void tst_SyncResponseParser::readsAnswersToClientCommands()
{
    bool ready = false;
    const QList<SyncCollection> collections = parsed(QStringLiteral("sync/responses.xml"), &ready);
    QVERIFY(ready);
    QCOMPARE(collections.size(), 3);

    const SyncCollection &inbox = collections.at(0);
    QCOMPARE(inbox.getChangeCmdResponses().size(), 1);
    QCOMPARE(inbox.getChangeCmdResponses().first().serverId(), QStringLiteral("2"));
    QCOMPARE(inbox.getChangeCmdResponses().first().status(), 1u);
    QCOMPARE(inbox.getDeleteCmdResponses().size(), 1);
    QCOMPARE(inbox.getDeleteCmdResponses().first().serverId(), QStringLiteral("1"));
    QCOMPARE(inbox.getDeleteCmdResponses().first().status(), 1u);
    QVERIFY(inbox.getAddCmdResponses().isEmpty());
    // The client's own delete is an answer, not a server delete.
    QVERIFY(inbox.deletedIds().isEmpty());
    QVERIFY(inbox.changedEmails().isEmpty());
    QCOMPARE(serverIds(inbox.fetchedEmails()), QStringLiteral("3 99"));
    QCOMPARE(inbox.fetchedEmails().first().subject(), QStringLiteral("Seed message 3 of 5"));
    QCOMPARE(inbox.fetchedEmails().first().changedFields(), Codes());

    const SyncCollection &calendar = collections.at(1);
    QCOMPARE(calendar.getAddCmdResponses().size(), 1);
    const AirSyncResponseAddItem added = calendar.getAddCmdResponses().first();
    // An add is answered with both ids. The pair ties the event the device created under
    // clientId() to the id the server gave it.
    QCOMPARE(added.clientId(), QStringLiteral("client-ev-1"));
    QCOMPARE(added.serverId(), QStringLiteral("client-ev-uid-1"));
    QCOMPARE(added.status(), 1u);
    QCOMPARE(calendar.getChangeCmdResponses().size(), 1);
    QCOMPARE(calendar.getChangeCmdResponses().first().serverId(), QStringLiteral("parsers-all-day"));
    QVERIFY(calendar.addedCalendarItems().isEmpty());

    const SyncCollection &contacts = collections.at(2);
    QCOMPARE(contacts.getAddCmdResponses().size(), 1);
    QCOMPARE(contacts.getAddCmdResponses().first().clientId(), QStringLiteral("client-contact-1"));
    QCOMPARE(contacts.getAddCmdResponses().first().serverId(), QStringLiteral("2768-6B1D3200-B-506DD980.vcf"));
    QCOMPARE(contacts.getDeleteCmdResponses().size(), 1);
    QCOMPARE(contacts.getDeleteCmdResponses().first().serverId(), QStringLiteral("seed-contact-1-dave.vcf"));
    // Answers of one collection stay there.
    QVERIFY(contacts.getChangeCmdResponses().isEmpty());
}

// Horde answers a Delete under ClientId: the item is still the one named.
void tst_SyncResponseParser::deleteAnswerNamingItsItemAsClientId()
{
    SyncResponseParser parser;
    // The replaced text spans two elements, so its line break and ten blanks must match the
    // fixture's layout. Were the fixture indented otherwise, nothing would be replaced and the
    // answer would keep status 1; the check for status 8 shows that the edit took hold.
    parser.parse(edited(QStringLiteral("sync/responses.xml"),
                        QStringLiteral("<ServerId>seed-contact-1-dave.vcf</ServerId>\n          <Status>1</Status>"),
                        QStringLiteral("<ClientId>seed-contact-1-dave.vcf</ClientId>\n          <Status>8</Status>")));
    QVERIFY(parser.ready());
    // value() gives an empty collection when there are fewer than three, so a short reply fails at
    // the next check instead of reading past the list.
    const SyncCollection contacts = parser.collections().value(2);
    QCOMPARE(contacts.getDeleteCmdResponses().size(), 1);
    QCOMPARE(contacts.getDeleteCmdResponses().first().serverId(), QStringLiteral("seed-contact-1-dave.vcf"));
    QCOMPARE(contacts.getDeleteCmdResponses().first().status(), 8u);
    QVERIFY(contacts.getAddCmdResponses().first().clientId() == QStringLiteral("client-contact-1"));
}

void tst_SyncResponseParser::keepsClassAndStatusAroundAnswers()
{
    SyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("sync/answers-with-class.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0u);
    const QList<SyncCollection> collections = parser.collections();
    QCOMPARE(collections.size(), 1);
    const SyncCollection &calendar = collections.first();
    QCOMPARE(calendar.getClass(), QStringLiteral("Calendar"));
    // Status follows the answers here and is still the collection's.
    QCOMPARE(calendar.status(), 1u);
    QCOMPARE(calendar.getAddCmdResponses().first().getClass(), QStringLiteral("Calendar"));
    QCOMPARE(calendar.getAddCmdResponses().first().serverId(), QStringLiteral("2:41"));
    QCOMPARE(calendar.getChangeCmdResponses().first().getClass(), QStringLiteral("Calendar"));
    // The answer's 7 and the collection's 1 are statuses of different levels in one reply, so
    // neither may overwrite the other.
    QCOMPARE(calendar.getChangeCmdResponses().first().status(), 7u);
}

// These items open with a container, such as a body or a list of exceptions, so the parser meets
// data before it can know whether a mail, a contact or an event is being read. That data has to
// reach the item once its kind is known.
void tst_SyncResponseParser::readsItemsWhoseFirstElementIsNoValue()
{
    bool ready = false;
    const QList<SyncCollection> collections = parsed(QStringLiteral("sync/body-before-item-kind.xml"), &ready);
    QVERIFY(ready);
    QCOMPARE(collections.size(), 1);
    const SyncCollection &folder = collections.first();

    // A body before the first contact element is kept aside and handed over.
    QCOMPARE(serverIds(folder.addedContacts()), QStringLiteral("9:1"));
    const EasContactsItem contact = folder.addedContacts().first();
    QCOMPARE(contact.firstName(), QStringLiteral("Erika"));
    QCOMPARE(contact.body().type(), EasBodyContainer::PlainTextBody);
    // Size and truncation mark are taken as sent and not worked out from the text: the mark is set
    // although all 28 characters are there.
    QCOMPARE(contact.body().estimatedDataSize(), 28);
    QCOMPARE(contact.body().truncated(), true);
    QCOMPARE(contact.body().data(), QStringLiteral("Prefers calls in the morning"));

    QCOMPARE(serverIds(folder.addedEmails()), QStringLiteral("9:2"));
    QCOMPARE(folder.addedEmails().first().body().type(), EasBodyContainer::HtmlBody);
    QCOMPARE(folder.addedEmails().first().body().data(), QStringLiteral("<p>Hi</p>"));

    // An event that opens with its exceptions keeps them apart from the event.
    QCOMPARE(serverIds(folder.addedCalendarItems()), QStringLiteral("9:3"));
    const EasCalendarItem event = folder.addedCalendarItems().first();
    // Both the event and its exception have a subject. The exception's is met first and must
    // neither become the event's nor be replaced by it.
    QCOMPARE(event.subject(), QStringLiteral("Series"));
    QCOMPARE(event.exceptions().size(), 1);
    QCOMPARE(event.exceptions().first().subject(), QStringLiteral("Moved"));
    QCOMPARE(event.exceptions().first().exceptionStartTime(), QStringLiteral("20240325T090000Z"));

    // Data of no known kind makes no item.
    QCOMPARE(folder.addedEmails().size() + folder.addedContacts().size() + folder.addedCalendarItems().size(), 3);
}

// Two changes of one mail in a reply are not merged. The edit gives mail 4 the id 3, which makes
// the ids 3 3, while the subjects still tell the changes apart: message 3 first, then message 4.
// Swapped, the older state would win for a reader that applies them in turn.
void tst_SyncResponseParser::repeatedMailChangeKeepsBothInOrder()
{
    SyncResponseParser parser;
    parser.parse(edited(QStringLiteral("sync/changes-and-delete.xml"), QStringLiteral("<ServerId>4</ServerId>"),
                        QStringLiteral("<ServerId>3</ServerId>")));
    QVERIFY(parser.ready());
    const QList<EasEmailItem> changed = parser.collections().first().changedEmails();
    QCOMPARE(serverIds(changed), QStringLiteral("3 3"));
    QCOMPARE(changed.first().subject(), QStringLiteral("Seed message 3 of 5"));
    QCOMPARE(changed.last().subject(), QStringLiteral("Seed message 4 of 5"));
}

// The ready column says whether the whole reply is accepted. A sync key of 1024 bytes passes and
// one of 1025 fails, since a shortened key would be a different one. A control character fails
// even in a short text, while an accented letter in UTF-8 is kept.
void tst_SyncResponseParser::identifiersGoBackAsTheyCame_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("to"); // the bytes the server sends
    QTest::addColumn<bool>("ready");

    const QString changes = QStringLiteral("sync/changes-and-delete.xml");
    const QString adds = QStringLiteral("sync/adds-mail-calendar-contacts.xml");
    const QString key = QStringLiteral("6-6");
    const QString collection = QStringLiteral("mail%2F89b1270329281d6be725000083ecc375");
    const QString item = QStringLiteral("3");
    const QString reference = QStringLiteral("mail/INBOX/1/2");
    QTest::newRow("sync-key-of-65") << changes << QStringLiteral("SyncKey") << key << QByteArray(65, 'k') << true;
    QTest::newRow("sync-key-of-1024") << changes << QStringLiteral("SyncKey") << key << QByteArray(1024, 'k') << true;
    QTest::newRow("sync-key-of-1025") << changes << QStringLiteral("SyncKey") << key << QByteArray(1025, 'k')
                                      << false;
    QTest::newRow("collection-id-of-65") << changes << QStringLiteral("CollectionId") << collection
                                         << QByteArray(65, 'k') << true;
    QTest::newRow("collection-id-of-1025") << changes << QStringLiteral("CollectionId") << collection
                                           << QByteArray(1025, 'k') << false;
    QTest::newRow("server-id-in-another-script") << changes << QStringLiteral("ServerId") << item
                                                 << QByteArray("m\xc3\xa9") << true;
    QTest::newRow("sync-key-with-a-control-character") << changes << QStringLiteral("SyncKey") << key
                                                       << QByteArray("6-6\x1b") << false;
    QTest::newRow("collection-id-with-a-control-character") << changes << QStringLiteral("CollectionId")
                                                            << collection << QByteArray("mail\x7f\x02") << false;
    // A file reference has no bound of its own, and goes back in a fetch.
    QTest::newRow("file-reference-of-100") << adds << QStringLiteral("base:FileReference") << reference
                                           << QByteArray(100, 'r') << true;
    QTest::newRow("file-reference-with-a-control-character") << adds << QStringLiteral("base:FileReference")
                                                             << reference << QByteArray("mail/1/\x03") << false;
}

void tst_SyncResponseParser::identifiersGoBackAsTheyCame()
{
    QFETCH(QString, fixture);
    QFETCH(QString, element);
    QFETCH(QString, from);
    QFETCH(QByteArray, to);
    QFETCH(bool, ready);

    // XML cannot hold every byte a server may send: a placeholder goes into
    // the WBXML's inline string, and the bytes in its place.
    const QString tag = QStringLiteral("<%1>%2</%1>");
    QByteArray wbxml = edited(fixture, tag.arg(element, from), tag.arg(element, QStringLiteral("@ID@")));
    // Exactly one placeholder proves that the edit hit its target. With none, the untouched
    // fixture would be parsed and the rows that expect true would pass without testing anything.
    QCOMPARE(wbxml.count("@ID@"), 1);
    // The bytes may be longer or shorter than the placeholder, as an inline string has no length
    // in front and ends at a zero byte. For the same reason a row must not contain a zero byte
    // itself.
    wbxml.replace("@ID@", to);
    QCOMPARE(readyAfterQuietParse<SyncResponseParser>(wbxml), ready);
}

// Each row spoils one item id of a reply that holds changes 3 and 4 and the delete of 5. The last
// two columns are what must remain: spoiling 3 leaves change 4 and delete 5, spoiling 5 leaves
// changes 3 4 and no delete.
void tst_SyncResponseParser::itemOfAnUnsendableIdIsLeftOut_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("to"); // the bytes the server sends
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("deleted");

    QTest::newRow("change-id-of-1025") << QStringLiteral("3") << QByteArray(1025, 'k') << QStringLiteral("4")
                                       << QStringLiteral("5");
    // The encoder drops what XML cannot carry: "m\x01" would go out as "m",
    // another mail's id.
    QTest::newRow("change-id-with-a-control-character") << QStringLiteral("3") << QByteArray("m\x01")
                                                        << QStringLiteral("4") << QStringLiteral("5");
    QTest::newRow("change-id-not-utf8") << QStringLiteral("3") << QByteArray("m\xff") << QStringLiteral("4")
                                        << QStringLiteral("5");
    QTest::newRow("delete-id-with-a-control-character") << QStringLiteral("5") << QByteArray("m\x01")
                                                        << QStringLiteral("3 4") << QString();
}

// The item alone is left out: the others, and the key the reply moves the
// folder on to, stand.
void tst_SyncResponseParser::itemOfAnUnsendableIdIsLeftOut()
{
    QFETCH(QString, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, changed);
    QFETCH(QString, deleted);

    const QString tag = QStringLiteral("<ServerId>%1</ServerId>");
    QByteArray wbxml = edited(QStringLiteral("sync/changes-and-delete.xml"), tag.arg(from),
                              tag.arg(QStringLiteral("@ID@")));
    QCOMPARE(wbxml.count("@ID@"), 1);
    wbxml.replace("@ID@", to);
    SyncResponseParser parser;
    parser.parse(wbxml);
    QVERIFY(parser.ready());
    const SyncCollection folder = parser.collections().first();
    QCOMPARE(folder.syncKey(), QStringLiteral("6-6"));
    QCOMPARE(serverIds(folder.changedEmails()), changed);
    QCOMPARE(folder.deletedIds().join(QLatin1Char(' ')), deleted);
    // The number in the subject follows from the first remaining id: "3 4" gives message 3, "4"
    // gives message 4. So the changed column must not be empty, and the item is seen to keep its
    // own content when its neighbour goes.
    QCOMPARE(folder.changedEmails().first().subject(), QStringLiteral("Seed message %1 of 5").arg(changed.left(1)));
}

// Builds 21 rows: seven ids in each of three places, namely a change by the server, the answer to
// an add and the answer to a delete. The same bound has to hold in all three.
void tst_SyncResponseParser::itemIdsAreKeptUpToTheBound_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("to"); // the bytes the server sends
    QTest::addColumn<bool>("kept");

    const QString commands = QStringLiteral("sync/changes-and-delete.xml");
    const QString answers = QStringLiteral("sync/responses.xml");
    const QString change = QStringLiteral("3");
    const QString addAnswer = QStringLiteral("client-ev-uid-1");
    const QString deleteAnswer = QStringLiteral("seed-contact-1-dave.vcf");
    // A calendar server names an event by its UID, which has no bound.
    const QByteArray uid = QByteArray("20261212161226.") + QByteArray(175, 'u') + QByteArray("@localhost");
    for (const auto &section : {std::make_pair("commands-change", change), std::make_pair("answer-add", addAnswer),
                                std::make_pair("answer-delete", deleteAnswer)}) {
        const QString fixture = section.second == change ? commands : answers;
        // The buffer lives outside the lambda because the lambda returns a pointer into it. The
        // pointer holds until the next call of row(), long enough for newRow() to take the name.
        QByteArray name;
        const auto row = [&](const char *what) {
            name = QByteArray(section.first) + '-' + what;
            return name.constData();
        };
        QTest::newRow(row("64")) << fixture << section.second << QByteArray(64, 'k') << true;
        QTest::newRow(row("65")) << fixture << section.second << QByteArray(65, 'k') << true;
        QTest::newRow(row("uid-of-200")) << fixture << section.second << uid << true;
        QTest::newRow(row("1024")) << fixture << section.second << QByteArray(1024, 'k') << true;
        QTest::newRow(row("1025")) << fixture << section.second << QByteArray(1025, 'k') << false;
        QTest::newRow(row("control-byte")) << fixture << section.second << QByteArray("m\x01") << false;
        // The id is 15 bytes of time stamp and dot, 175 times u and 10 bytes of @localhost, 200 in
        // all. Byte 20 lies within the run of u and is swapped one for one, so the length stays
        // 200 and the control byte alone is why the id is refused. The copy is needed as replace()
        // works in place.
        QTest::newRow(row("uid-of-200-with-a-control-byte"))
                << fixture << section.second << QByteArray(uid).replace(20, 1, "\x1f") << false;
    }
}

// An id that goes back exactly is kept up to the bound, in the server's
// commands as in the answers to the device's own; beyond, or with what XML
// cannot carry, its item or answer alone is left out and named.
void tst_SyncResponseParser::itemIdsAreKeptUpToTheBound()
{
    QFETCH(QString, fixture);
    QFETCH(QString, from);
    QFETCH(QByteArray, to);
    QFETCH(bool, kept);

    const QString tag = QStringLiteral("<ServerId>%1</ServerId>");
    QByteArray wbxml = edited(fixture, tag.arg(from), tag.arg(QStringLiteral("@ID@")));
    QCOMPARE(wbxml.count("@ID@"), 1);
    wbxml.replace("@ID@", to);
    const QList<SyncCollection> before = parsed(fixture);
    QStringList expected = everyItemId(before);
    // indexOf() and removeOne() below act on the first match, so the id must stand in the list
    // just once.
    QCOMPARE(expected.count(from), 1);

    SyncResponseParser parser;
    // Announcing the warning makes it part of the test: if the parser dropped the item in silence,
    // the row would fail.
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Item left out:")));
    parser.parse(wbxml);
    QVERIFY(parser.ready());
    const QList<SyncCollection> after = parser.collections();
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(after.at(i).syncKey(), before.at(i).syncKey());
    // A kept id takes the place of the old one at the same position. A refused one is taken out
    // and the rest close up: with change 3 spoiled, 4 and 5 stay in their order.
    if (kept)
        expected.replace(expected.indexOf(from), QString::fromUtf8(to));
    else
        expected.removeOne(from);
    QCOMPARE(everyItemId(after), expected);
    // A refused id is still reported, cut to MaxIdentifierLength characters: m with its control
    // character comes back whole, while 1025 times k comes back shorter.
    QCOMPARE(everyLeftOutId(after),
             kept ? QStringList() : QStringList{QString::fromUtf8(to).left(ParserBase::MaxIdentifierLength)});
}

void tst_SyncResponseParser::brokenReplyIsNotReady_data()
{
    QTest::addColumn<QByteArray>("wbxml");

    const QByteArray reply = EasTest::fixtureWbxml(QStringLiteral("sync/changes-and-delete.xml"));
    // Only the last three bytes are missing. Much of the reply can be read, and it must still not
    // count as complete. No row here may be empty, since an empty body is a complete reply.
    QTest::newRow("cut-short") << reply.left(reply.size() - 3);
    QTest::newRow("cut-in-item") << reply.left(reply.size() / 2);
    QTest::newRow("not-wbxml") << QByteArray("<Sync/>");
    // Sound WBXML, but with the root of another command: being decodable is not enough.
    QTest::newRow("other-command") << EasTest::fixtureWbxml(QStringLiteral("foldersync/no-changes.xml"));
}

void tst_SyncResponseParser::brokenReplyIsNotReady()
{
    QFETCH(QByteArray, wbxml);

    QVERIFY(!readyAfterQuietParse<SyncResponseParser>(wbxml));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc code is included below
// because the class with Q_OBJECT is declared in a .cpp and not in a header.
QTEST_GUILESS_MAIN(tst_SyncResponseParser)

#include "tst_syncresponseparser.moc"

/*
 * Exercises the tables in which EasDatabase ties server ids of mails, events and contacts to their
 * local ids, each row within an account and a collection. Most tests store rows through the
 * engine's change methods or seed them as SQL, then check both the look-ups and the raw rows;
 * seeding reaches states such as empty or NULL ids. Rules that run through the tests are that
 * accounts do not mix, that a folder narrows a server id when one is given, and that a failed
 * change leaves no partial result. The last two tests read query plans to check index use and
 * follow the list of adds whose answer has not come. As each test gets its own database file, row
 * order by id is the order of insertion within that test.
 */
#include "easdatabase.h"
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easemailitem.h"
#include "eastags.h"
#include "sqlitefile.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QtTest>
#include <sqlite3.h>

namespace {

typedef QMap<QString, QString> IdMap;

// Serves the three item classes, which share these setters but are filled here without a common
// base. Item appears only in the return type, so callers have to name it, as in
// item<EasEmailItem>(...).
template<typename Item>
Item item(const QString &serverId, const QString &collectionId, const QString &localId)
{
    Item value;
    value.setServerId(serverId);
    value.setCollectionId(collectionId);
    value.setLocalId(localId);
    return value;
}

// The local id may be left out where a test finds the mail by its server id or does not store it.
EasEmailItem email(const char *serverId, const char *collectionId, const char *localId = "")
{
    return item<EasEmailItem>(QString::fromUtf8(serverId), QString::fromUtf8(collectionId),
                              QString::fromUtf8(localId));
}

// Describes a mail after its move: the server id and collection are the new ones, and only the
// previous server id leads to the stored row. The local id is left empty because the move does not
// change it.
EasEmailItem moved(const char *previousServerId, const char *serverId, const char *collectionId)
{
    EasEmailItem value = email(serverId, collectionId);
    value.setPreviousServerId(QString::fromUtf8(previousServerId));
    return value;
}

// Without a time the event carries TimestampInvalid, which reaches the table as 4294967295 and
// reads back as "no time known".
EasCalendarItem calendarEvent(const char *serverId, const char *collectionId, const char *localId,
                      quint32 timestamp = EasDatabase::TimestampInvalid)
{
    EasCalendarItem value = item<EasCalendarItem>(QString::fromUtf8(serverId), QString::fromUtf8(collectionId),
                                                  QString::fromUtf8(localId));
    value.setLocalTimestamp(timestamp);
    return value;
}

// A default QUrl stands for a contact without a picture and is stored as an empty avatar column.
EasContactsItem contact(const char *serverId, const char *collectionId, const char *localId,
                        const QUrl &avatar = QUrl())
{
    EasContactsItem value = item<EasContactsItem>(QString::fromUtf8(serverId), QString::fromUtf8(collectionId),
                                                  QString::fromUtf8(localId));
    value.setAvatarUrl(avatar);
    return value;
}

// Makes the database itself refuse a statement, the way a full disk would.
bool refuse(const char *event, const char *table, const char *condition)
{
    // Works through a connection of its own; the trigger is kept in the database file and so binds
    // the engine's connection as well. ABORT undoes only the refused statement, which leaves the
    // rollback of earlier ones to the engine.
    SqliteFile file(engineDatabasePath());
    // The event is part of the trigger's name, so a file can hold one refusal for each kind of
    // statement. The condition has to use NEW for inserts and updates and OLD for deletes, where
    // no new row exists.
    return file.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON %2 WHEN %3 "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                         .arg(QLatin1String(event), QLatin1String(table), QLatin1String(condition)));
}

} // namespace

// Makes QList<EasEmailItem> usable as a test column too, since Qt derives the metatype of a list
// from that of its element.
Q_DECLARE_METATYPE(EasEmailItem)

class tst_DatabaseMappings : public QObject
{
    Q_OBJECT

private slots:
    // Run by Qt Test around each test function and each data row, so the rows of one table start
    // from equal, empty tables.
    void init();
    void cleanup();
    void singleLookupsTellNoRowFromEmptyValue();
    void mailByLocalIdNamesItsOwnCollection();
    void duplicateRowsGiveTheLaterValue();
    void storedEventTime_data();
    void storedEventTime();
    void localIdsOfOneCollection();
    void mapsSkipEmptyIdsAndKeepTheLaterRow();
    void mapsBelongToOneAccount();
    void largeAccountIdsKeepTheirMappings();
    void avatarUrlsOfContacts();
    void clearingCollectionDeletesOnlyItsRows();
    void deletingByServerIdTakesEveryMatchingRow();
    void textValuesRoundTripVerbatim_data();
    void textValuesRoundTripVerbatim();
    void emailChangesAddMoveAndDelete();
    void calendarAndContactUpdatesRewriteEveryColumn();
    void failedStepUndoesTheWholeChange_data();
    void failedStepUndoesTheWholeChange();
    void staleEventMappingsGoEvenWhenChangesFail();
    void mailsOfOneServerIdInTwoFoldersStayApart();
    void eventsAndContactsOfOneServerIdInTwoFoldersStayApart();
    void namedMailIdsOfOneFolder_data();
    void namedMailIdsOfOneFolder();
    void movedEmailsAllOrNothing_data();
    void movedEmailsAllOrNothing();
    void lookUpsByOneIdUseThatIdsIndex();
    void unconfirmedAddsKeepEachContentSentOnce();

private:
    // Borrowed from the engine, valid between init() and cleanup(), and not to be deleted here.
    EasDatabase *mDatabase = nullptr;
};

void tst_DatabaseMappings::init()
{
    // Has to come before any seeding: some tests insert through a connection of their own right
    // away, and the tables they write to exist only once the engine has set up the file.
    mDatabase = EasDatabase::instance();
}

void tst_DatabaseMappings::cleanup()
{
    // Released before the file is removed, so that the next instance() opens a new file and does
    // not go on with a deleted one.
    EasDatabase::releaseInstance();
    QFile::remove(engineDatabasePath());
}

void tst_DatabaseMappings::singleLookupsTellNoRowFromEmptyValue()
{
    // Each table gets a row with an empty collection; calendar and emails get one with a filled
    // collection too. That separates "row found, value empty" from "no row".
    QVERIFY(seedEngineDatabase("INSERT INTO calendar VALUES (NULL, 7, 'c1', '', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c2', 'cal', 'uid-2', 0);"
                 "INSERT INTO emails VALUES (NULL, 7, 'm1', '', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', 'inbox', '102');"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p1', '', 'contact-1', '');"));

    // The calendar look-ups need a non-empty value; the others take an empty one.
    QVERIFY(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c1")).isNull());
    // For c1 a row exists but its collection is empty, and the answer is null just as for the
    // missing c9. A caller of the calendar look-ups cannot tell the two apart.
    QCOMPARE(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c2")), QStringLiteral("cal"));
    QVERIFY(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c9")).isNull());
    QCOMPARE(mDatabase->localToServerCalendarId(7, QStringLiteral("uid-2")), QStringLiteral("c2"));
    QVERIFY(mDatabase->localToServerCalendarId(7, QStringLiteral("uid-9")).isNull());

    const QString emptyCollection = mDatabase->folderServerIdByEmailServerId(7, QStringLiteral("m1"));
    // isEmpty() is true for a null string as well, so both tests are needed to show that the row
    // was found and its value is empty.
    QVERIFY(emptyCollection.isEmpty() && !emptyCollection.isNull());
    QCOMPARE(mDatabase->folderServerIdByEmailServerId(7, QStringLiteral("m2")), QStringLiteral("inbox"));
    // No row gives a null string, unlike the empty one for m1. Code that asks isNull() depends on
    // this difference.
    QVERIFY(mDatabase->folderServerIdByEmailServerId(7, QStringLiteral("m9")).isNull());
    QVERIFY(mDatabase->folderServerIdByEmailServerId(8, QStringLiteral("m2")).isNull());

    // Matched against the contact's server id, whatever the name says.
    QVERIFY(mDatabase->folderServerIdByContactLocalId(7, QStringLiteral("contact-1")).isNull());
    // The collection of p1 is empty, so a result that is not null is the proof that the row was
    // found by its server id.
    QVERIFY(!mDatabase->folderServerIdByContactLocalId(7, QStringLiteral("p1")).isNull());
}

// The server numbers each folder's mails on its own: only the local id tells
// which of two mails of one server id is meant.
void tst_DatabaseMappings::mailByLocalIdNamesItsOwnCollection()
{
    QVERIFY(seedEngineDatabase("INSERT INTO emails VALUES (NULL, 7, '1', 'inbox', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, '1', 'archive', '102');"));
    // Both mails have server id 1; the look-up by local id 102 has to bring the collection of its
    // own row and not that of the first row with this server id.
    QCOMPARE(mDatabase->emailItemByLocalId(7, QStringLiteral("102")).collectionId(), QStringLiteral("archive"));
    QCOMPARE(mDatabase->emailItemByLocalId(7, QStringLiteral("102")).serverId(), QStringLiteral("1"));
    QCOMPARE(mDatabase->emailItemByLocalId(7, QStringLiteral("101")).collectionId(), QStringLiteral("inbox"));
    // An unknown local id gives an item with empty ids and no other sign of failure, so callers
    // have to check the server id.
    QVERIFY(mDatabase->emailItemByLocalId(7, QStringLiteral("103")).serverId().isEmpty());
    QVERIFY(mDatabase->emailItemByLocalId(8, QStringLiteral("101")).collectionId().isEmpty());
}

void tst_DatabaseMappings::duplicateRowsGiveTheLaterValue()
{
    // The ids grow in this order, so "later" means the row inserted last.
    QVERIFY(seedEngineDatabase("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'first', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c1', 'second', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c2', 'third', 'uid-1', 0);"));

    QCOMPARE(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c1")), QStringLiteral("second"));
    // All three rows have uid-1. The last of them is the one of c2, so c2 is the answer although
    // c1 has more rows.
    QCOMPARE(mDatabase->localToServerCalendarId(7, QStringLiteral("uid-1")), QStringLiteral("c2"));
    // The map follows the same rule as the single look-up: the two rows of c1 collapse into one
    // entry holding "second".
    QCOMPARE(mDatabase->serverCalendarIdToCollectionIds(7),
             (IdMap{{QStringLiteral("c1"), QStringLiteral("second")}, {QStringLiteral("c2"), QStringLiteral("third")}}));
}

void tst_DatabaseMappings::storedEventTime_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<uint>("expected");

    // A null string tells the test to insert nothing. It is not the same as the text NULL in the
    // next row, which inserts a row whose time is SQL NULL.
    QTest::newRow("no-row") << QString() << uint(EasDatabase::TimestampInvalid);
    QTest::newRow("null") << "NULL" << uint(EasDatabase::TimestampInvalid);
    // Zero is a stored time like any other and must not be taken for a missing one, which the
    // engine reports as TimestampInvalid.
    QTest::newRow("zero") << "0" << 0u;
    QTest::newRow("time") << "1700000000" << 1700000000u;
    // 4294967295 is the largest unsigned 32-bit value. It has to come back as it was stored, which
    // a conversion through a signed 32-bit number would not allow.
    QTest::newRow("invalid-marker") << "4294967295" << uint(EasDatabase::TimestampInvalid);
}

void tst_DatabaseMappings::storedEventTime()
{
    QFETCH(QString, stored);
    QFETCH(uint, expected);
    // Asks for null and not for empty, in line with the no-row entry of the table.
    if (!stored.isNull()) {
        SqliteFile file(engineDatabasePath());
        // The value goes into the statement without quotes, so that NULL and the numbers are read
        // as SQL literals and not as text.
        QVERIFY(file.exec(QStringLiteral("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', %1);").arg(stored)));
    }

    QCOMPARE(mDatabase->calendarItemUpdateTime(7, QStringLiteral("uid-1")), expected);
    // The event belongs to account 7, so account 8 gets the marker in each data row, even when a
    // time is stored.
    QCOMPARE(mDatabase->calendarItemUpdateTime(8, QStringLiteral("uid-1")), uint(EasDatabase::TimestampInvalid));
}

void tst_DatabaseMappings::localIdsOfOneCollection()
{
    // The seed has a row for each case: an event without a collection, an event without a local
    // id, and a contact of another account in a collection of the same name.
    QVERIFY(seedEngineDatabase("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c2', '', 'uid-2', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c3', 'cal', '', 0);"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p2', 'work', 'contact-2', '');"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 8, 'p3', 'work', 'contact-3', '');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"));

    // c3 lies in the same calendar, but its local id is empty, and a list of local ids leaves it
    // out.
    QCOMPARE(mDatabase->localCalendarIds(7, QStringLiteral("cal")), QStringList{QStringLiteral("uid-1")});
    // An empty collection is matched as such for events, and means all for contacts.
    QCOMPARE(mDatabase->localCalendarIds(7, QString()), QStringList{QStringLiteral("uid-2")});
    // contact-3 is in a collection called work too, but in account 8.
    QCOMPARE(mDatabase->localContactIds(7, QStringLiteral("work")), QStringList{QStringLiteral("contact-2")});
    QCOMPARE(mDatabase->localContactIds(7, QString()),
             (QStringList{QStringLiteral("contact-1"), QStringLiteral("contact-2")}));
    QCOMPARE(mDatabase->localEmailIds(7, QStringLiteral("inbox")), QStringList{QStringLiteral("101")});
    // A collection without mails gives an empty list, the same answer as for a collection that
    // does not exist.
    QCOMPARE(mDatabase->localEmailIds(7, QStringLiteral("sent")), QStringList());
}

void tst_DatabaseMappings::mapsSkipEmptyIdsAndKeepTheLaterRow()
{
    // Covers an empty local id, an empty server id and a NULL local id, none of which may enter a
    // map. The fourth statement needs OR REPLACE because account, folder and server id m1 are
    // already taken; it removes the row with 101 and adds one with 104.
    QVERIFY(seedEngineDatabase("INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', 'inbox', '');"
                 "INSERT INTO emails VALUES (NULL, 7, '', 'inbox', '103');"
                 "INSERT OR REPLACE INTO emails VALUES (NULL, 7, 'm1', 'inbox', '104');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm5', 'inbox', NULL);"));

    // One row per server id of a folder: the later one.
    QCOMPARE(mDatabase->serverToLocalEmailIds(7), (IdMap{{QStringLiteral("m1"), QStringLiteral("104")}}));
    // The reverse map would still list 101 if the replaced row had stayed in the table, which the
    // forward map alone could not show.
    QCOMPARE(mDatabase->localToServerEmailIds(7), (IdMap{{QStringLiteral("104"), QStringLiteral("m1")}}));
}

void tst_DatabaseMappings::mapsBelongToOneAccount()
{
    QVERIFY(seedEngineDatabase("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 8, 'c2', 'cal', 'uid-2', 0);"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p2', 'work', 'contact-2', '');"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 8, 'p3', 'work', 'contact-3', '');"));

    QCOMPARE(mDatabase->serverToLocalCalendarIds(7), (IdMap{{QStringLiteral("c1"), QStringLiteral("uid-1")}}));
    QCOMPARE(mDatabase->localToServerCalendarIds(8), (IdMap{{QStringLiteral("uid-2"), QStringLiteral("c2")}}));
    QCOMPARE(mDatabase->serverToLocalContactIds(8), (IdMap{{QStringLiteral("p3"), QStringLiteral("contact-3")}}));
    // With a collection given, the friends contact of the same account is left out as well as the
    // contact of account 8.
    QCOMPARE(mDatabase->localToServerContactIds(7, QStringLiteral("work")),
             (IdMap{{QStringLiteral("contact-2"), QStringLiteral("p2")}}));
    // An empty collection means the contacts of the whole account, as it does for localContactIds.
    QCOMPARE(mDatabase->localToServerContactIds(7, QString()),
             (IdMap{{QStringLiteral("contact-1"), QStringLiteral("p1")}, {QStringLiteral("contact-2"), QStringLiteral("p2")}}));
    // An account without rows gives an empty map and no error.
    QCOMPARE(mDatabase->serverToLocalEmailIds(9), IdMap());
}

void tst_DatabaseMappings::largeAccountIdsKeepTheirMappings()
{
    // Ids above 2^63 that differ in the last bit only must not share rows.
    const quint64 largest = std::numeric_limits<quint64>::max();
    // The two ids are 18446744073709551615 and 18446744073709551614. SQLite integers are signed
    // 64-bit, and a larger number written into a statement becomes a floating-point value; both of
    // these would round to 2^64 and the two accounts would become one.
    const quint64 next = largest - 1;
    QVERIFY(mDatabase->emailItemsChanges(largest, {email("m1", "inbox", "101")}, {}, {}));
    // Repeats m1 in inbox on purpose: if the accounts fell together, this row would collide with
    // the one just stored for the other account.
    QVERIFY(mDatabase->emailItemsChanges(next, {email("m1", "inbox", "201"), email("m2", "inbox", "202")}, {}, {}));
    QVERIFY(mDatabase->calendarItemsChanges(largest, {calendarEvent("c1", "cal", "uid-1", 1700000000)}, {}, {}, {}));

    // Deletes from one of the two accounts; the maps below then show that the row of m1 is still
    // there in both, each with its own local id.
    QVERIFY(mDatabase->deleteEmailItems(next, {QStringLiteral("m2")}));
    QCOMPARE(mDatabase->serverToLocalEmailIds(largest), (IdMap{{QStringLiteral("m1"), QStringLiteral("101")}}));
    QCOMPARE(mDatabase->serverToLocalEmailIds(next), (IdMap{{QStringLiteral("m1"), QStringLiteral("201")}}));
    QCOMPARE(mDatabase->calendarItemUpdateTime(largest, QStringLiteral("uid-1")), 1700000000u);
    // The event was stored for the other account, so finding its time here would mean that the ids
    // had been rounded.
    QCOMPARE(mDatabase->calendarItemUpdateTime(next, QStringLiteral("uid-1")), uint(EasDatabase::TimestampInvalid));

    QVERIFY(mDatabase->clearEmailFolder(largest, QStringLiteral("inbox")));
    QCOMPARE(mDatabase->serverToLocalEmailIds(largest), IdMap());
    // Clearing the folder of one account has to leave the mail of its neighbour, which is in a
    // folder of the same name.
    QCOMPARE(mDatabase->folderServerIdByEmailServerId(next, QStringLiteral("m1")), QStringLiteral("inbox"));
}

void tst_DatabaseMappings::avatarUrlsOfContacts()
{
    QVERIFY(seedEngineDatabase("INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p1', 'c', 'contact-1', 'file:///home/user/a b.jpg');"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p2', 'c', 'contact-2', '');"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p3', 'c', '', 'file:///home/user/c.jpg');"));

    // One entry is left of three rows: contact-2 has no picture and the last row has no local id
    // to serve as a key. The blank in the file name has to survive the way from stored text to
    // QUrl.
    const QMap<QString, QUrl> expected{
        {QStringLiteral("contact-1"), QUrl::fromLocalFile(QStringLiteral("/home/user/a b.jpg"))}};
    QCOMPARE(mDatabase->localContactIdsToAvatarsUrls(7), expected);
}

void tst_DatabaseMappings::clearingCollectionDeletesOnlyItsRows()
{
    QVERIFY(seedEngineDatabase("INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', '', '102');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm3', 'sent', '103');"
                 "INSERT INTO emails VALUES (NULL, 8, 'm4', 'inbox', '104');"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"));

    // An empty collection id clears nothing, not even rows without a collection.
    QVERIFY(mDatabase->clearEmailFolder(7, QString()));
    // All four rows are still there, including m2, whose collection is itself the empty string and
    // would match a plain comparison.
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM emails"), QStringList{QStringLiteral("4")});

    QVERIFY(mDatabase->clearEmailFolder(7, QStringLiteral("inbox")));
    QVERIFY(mDatabase->clearCalendarFolder(7, QStringLiteral("cal")));
    // No contact is in this collection. Clearing it succeeds and leaves the contact in friends, as
    // the count at the end shows.
    QVERIFY(mDatabase->clearContactsFolder(7, QStringLiteral("other")));
    // m3 stays because it is in another folder and m4 because it belongs to another account.
    QCOMPARE(engineDatabaseRows("SELECT server_id FROM emails ORDER BY id"),
             (QStringList{QStringLiteral("m2"), QStringLiteral("m3"), QStringLiteral("m4")}));
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM calendar"), QStringList{QStringLiteral("0")});
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM contacts"), QStringList{QStringLiteral("1")});
}

void tst_DatabaseMappings::deletingByServerIdTakesEveryMatchingRow()
{
    QVERIFY(seedEngineDatabase("INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm1', 'archive', '102');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', 'inbox', '103');"
                 "INSERT INTO emails VALUES (NULL, 8, 'm1', 'inbox', '104');"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"));

    // No folder is given, so both mails with server id m1 go, from inbox and from archive. The
    // unknown m9 does not turn the result into a failure.
    QVERIFY(mDatabase->deleteEmailItems(7, {QStringLiteral("m1"), QStringLiteral("m9")}));
    QVERIFY(mDatabase->deleteCalendarItems(7, {QStringLiteral("c1")}));
    // An empty list deletes nothing and still succeeds.
    QVERIFY(mDatabase->deleteContactsItems(7, {}));

    QCOMPARE(engineDatabaseRows("SELECT account_id, server_id FROM emails ORDER BY id"),
             (QStringList{QStringLiteral("7|m2"), QStringLiteral("8|m1")}));
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM calendar"), QStringList{QStringLiteral("0")});
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM contacts"), QStringList{QStringLiteral("1")});
}

void tst_DatabaseMappings::textValuesRoundTripVerbatim_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << "it's \"quoted\" ''";
    // The markers would be swallowed or replaced if a value passed through QString::arg a second
    // time, and the doubled percent sign would shrink in a printf-like format.
    QTest::newRow("percent-and-markers") << "100% %1 %2 %L1 %%";
    QTest::newRow("statement-text") << "x'); DELETE FROM emails; --";
    // Holds the bar that also separates the columns in the raw rows, so the test below compares
    // values through the engine's look-ups and takes only a count from the table.
    QTest::newRow("separators") << "a;b|c\\d\n e";
    // The last character lies outside the basic plane: two UTF-16 units in a QString and four
    // bytes in UTF-8, so a cut or a conversion by single units would damage it.
    QTest::newRow("non-ascii") << QStringLiteral("\u00e9t\u00e9 \u4e2d \U0001F600");
}

void tst_DatabaseMappings::textValuesRoundTripVerbatim()
{
    QFETCH(QString, text);
    // Differs from the other text by one character, so an exchange of the server and local id
    // columns cannot pass unnoticed.
    const QString local = text + QLatin1Char('#');
    // fromLocalFile takes the path as plain text and does not read its percent signs as URL
    // escapes, which the row with the markers needs in order to come back equal.
    const QUrl avatar = QUrl::fromLocalFile(QStringLiteral("/home/user/") + text);

    // The same text serves as server id and collection id, so a single item covers both columns
    // and, further down, the conditions that search by them.
    QVERIFY(mDatabase->emailItemsChanges(7, {item<EasEmailItem>(text, text, local)}, {}, {}));
    QVERIFY(mDatabase->calendarItemsChanges(7, {item<EasCalendarItem>(text, text, local)}, {}, {}, {}));
    EasContactsItem person = item<EasContactsItem>(text, text, local);
    person.setAvatarUrl(avatar);
    QVERIFY(mDatabase->contactsItemsChanges(7, {person}, {}, {}));

    QCOMPARE(mDatabase->serverToLocalEmailIds(7), (IdMap{{text, local}}));
    QCOMPARE(mDatabase->localToServerEmailIds(7), (IdMap{{local, text}}));
    QCOMPARE(mDatabase->folderServerIdByEmailServerId(7, text), text);
    QCOMPARE(mDatabase->localEmailIds(7, text), QStringList{local});
    QCOMPARE(mDatabase->serverCalendarIdToCollectionId(7, text), text);
    QCOMPARE(mDatabase->localToServerCalendarId(7, local), text);
    QCOMPARE(mDatabase->localCalendarIds(7, text), QStringList{local});
    QCOMPARE(mDatabase->localToServerContactIds(7, text), (IdMap{{local, text}}));
    QCOMPARE(mDatabase->localContactIdsToAvatarsUrls(7), (QMap<QString, QUrl>{{local, avatar}}));
    // Exactly one mail is left after all the writes and look-ups, so the statement in the data
    // stayed data.
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM emails"), QStringList{QStringLiteral("1")});

    // The text has to work in the conditions of deletions too. If it were changed on the way,
    // nothing would match and the maps below would not be empty.
    QVERIFY(mDatabase->emailItemsChanges(7, {}, {}, {text}));
    QVERIFY(mDatabase->clearCalendarFolder(7, text));
    QCOMPARE(mDatabase->serverToLocalEmailIds(7), IdMap());
    QCOMPARE(mDatabase->serverToLocalCalendarIds(7), IdMap());
}

void tst_DatabaseMappings::emailChangesAddMoveAndDelete()
{
    QVERIFY(mDatabase->emailItemsChanges(7, {email("m1", "inbox", "101"), email("m2", "inbox", "102"),
                                             email("m3", "inbox", "103")}, {}, {}));
    QVERIFY(mDatabase->emailItemsChanges(8, {email("m1", "inbox", "201")}, {}, {}));

    // Only a changed collection reaches the row, named by its local id; a
    // read flag does not.
    EasEmailItem movedAway = email("m1", "archive", "101");
    // Naming the collection is what makes the engine write it; the server id tag named next has no
    // effect on the row here.
    movedAway.appendChangedField(EasTag::AirSyncCollectionId);
    movedAway.appendChangedField(EasTag::AirSyncServerId);
    // Carries the collection "elsewhere" without naming it as changed, so m2 has to stay in inbox.
    // It has no local id either, and that must not blank the stored 102.
    EasEmailItem read = email("m2", "elsewhere");
    read.appendChangedField(EasTag::AirSyncServerId);
    read.appendChangedField(EasTag::EmailRead);
    QVERIFY(mDatabase->emailItemsChanges(7, {email("m4", "inbox", "104")}, {movedAway, read}, {QStringLiteral("m3")}));

    // m1 moved in place and keeps its position, m3 is gone and m4 comes last as the newest row.
    // The m1 of account 8 is still in inbox.
    QCOMPARE(engineDatabaseRows("SELECT account_id, server_id, collection_id, local_id FROM emails ORDER BY id"),
             lines({"7|m1|archive|101", "7|m2|inbox|102", "8|m1|inbox|201", "7|m4|inbox|104"}));
    QVERIFY(mDatabase->emailItemsChanges(7, {}, {}, {}));
}

void tst_DatabaseMappings::calendarAndContactUpdatesRewriteEveryColumn()
{
    // uid-1 gets the time 0 and uid-2 the marker, so the two checks that follow show that neither
    // is turned into the other when stored.
    QVERIFY(mDatabase->calendarItemsChanges(7, {calendarEvent("c1", "cal", "uid-1", 0), calendarEvent("c2", "cal", "uid-2")},
                                            {}, {}, {}));
    QVERIFY(mDatabase->contactsItemsChanges(
        7, {contact("p1", "friends", "contact-1", QUrl(QStringLiteral("file:///a.jpg")))}, {}, {}));
    QCOMPARE(mDatabase->calendarItemUpdateTime(7, QStringLiteral("uid-1")), 0u);
    // A new event's time marker stays the marker.
    QCOMPARE(mDatabase->calendarItemUpdateTime(7, QStringLiteral("uid-2")), uint(EasDatabase::TimestampInvalid));

    // No changed field is named here. Unlike a mail, an event is found by its server id and its
    // collection, local id and time are all replaced.
    QVERIFY(mDatabase->calendarItemsChanges(7, {}, {calendarEvent("c1", "other", "uid-9", 1700000000)}, {}, {}));
    // The new item has no picture, and this too is written: the address stored before is lost
    // unless the caller sends it again.
    QVERIFY(mDatabase->contactsItemsChanges(7, {}, {contact("p1", "work", "contact-9")}, {}));

    QCOMPARE(engineDatabaseRows("SELECT server_id, collection_id, local_id, timestamp FROM calendar ORDER BY id"),
             lines({"c1|other|uid-9|1700000000", "c2|cal|uid-2|4294967295"}));
    // The empty last column is the erased picture, and for that reason the map of pictures below
    // has no entry for contact-9.
    QCOMPARE(engineDatabaseRows("SELECT server_id, collection_id, local_id, avatar_url FROM contacts"),
             lines({"p1|work|contact-9|"}));
    QCOMPARE(mDatabase->localContactIdsToAvatarsUrls(7), (QMap<QString, QUrl>()));
}

void tst_DatabaseMappings::failedStepUndoesTheWholeChange_data()
{
    QTest::addColumn<QString>("refusedEvent");
    QTest::addColumn<QString>("refusedRow");

    // Each data row refuses the second item of its step: m8 can be added before m9 fails, m1
    // changed before m2, m3 deleted before m4. There is then always something of the same step to
    // undo.
    QTest::newRow("add-fails") << "INSERT" << "NEW.server_id = 'm9'";
    QTest::newRow("update-fails") << "UPDATE" << "NEW.server_id = 'm2'";
    QTest::newRow("delete-fails") << "DELETE" << "OLD.server_id = 'm4'";
}

void tst_DatabaseMappings::failedStepUndoesTheWholeChange()
{
    QFETCH(QString, refusedEvent);
    QFETCH(QString, refusedRow);
    QVERIFY(mDatabase->emailItemsChanges(7, {email("m1", "inbox", "101"), email("m2", "inbox", "102"),
                                             email("m3", "inbox", "103"), email("m4", "inbox", "104")}, {}, {}));
    // Selects the ids too, so a row that was deleted and put in again under a new id would count
    // as a difference.
    const QStringList before = engineDatabaseRows("SELECT * FROM emails ORDER BY id");
    // The temporary byte arrays live until the end of the full expression, so the pointers stay
    // valid for the whole call.
    QVERIFY(refuse(refusedEvent.toLatin1().constData(), "emails", refusedRow.toLatin1().constData()));

    static const char *const kChanged[2][2] = {{"m1", "101"}, {"m2", "102"}};
    QList<EasEmailItem> changed;
    // The loop variable points at one pair of the table, with the server id at index 0 and the
    // local id at index 1.
    for (const char *const *mail : {kChanged[0], kChanged[1]}) {
        changed << email(mail[0], "archive", mail[1]);
        // Without this name the engine would not write the collection, no UPDATE would run and the
        // update-fails row would not meet its trigger.
        changed.last().appendChangedField(EasTag::AirSyncCollectionId);
    }
    // One call holds two adds, two changes and two deletes, so whichever step is refused, the
    // others are there to be taken back or not carried out.
    QVERIFY(!mDatabase->emailItemsChanges(7, {email("m8", "inbox", "108"), email("m9", "inbox", "109")}, changed,
                                          {QStringLiteral("m3"), QStringLiteral("m4")}));

    QCOMPARE(engineDatabaseRows("SELECT * FROM emails ORDER BY id"), before);
}

void tst_DatabaseMappings::staleEventMappingsGoEvenWhenChangesFail()
{
    QVERIFY(mDatabase->calendarItemsChanges(7, {calendarEvent("c1", "cal", "uid-1"), calendarEvent("c2", "cal", "uid-2")}, {}, {}, {}));
    // c3 can be inserted and c4 cannot, which makes the call below fail after it has started to
    // change the table.
    QVERIFY(refuse("INSERT", "calendar", "NEW.server_id = 'c4'"));

    // The fourth argument lists ordinary deletions, which share the fate of the whole change; the
    // last one lists stale local mappings to drop in any case, as seen with c2 and c1.
    QVERIFY(!mDatabase->calendarItemsChanges(7, {calendarEvent("c3", "cal", "uid-3"), calendarEvent("c4", "cal", "uid-4")}, {},
                                             {QStringLiteral("c2")}, {QStringLiteral("c1")}));

    // c3 was taken back with the failed change, and so was the deletion of c2. The stale c1 is
    // gone although the call returned false.
    QCOMPARE(engineDatabaseRows("SELECT server_id FROM calendar ORDER BY id"), QStringList{QStringLiteral("c2")});
}

// A server may number each folder's mails on its own: given its folder, a
// server id names one mail.
void tst_DatabaseMappings::mailsOfOneServerIdInTwoFoldersStayApart()
{
    // m1 exists twice, once in each folder, and m2 only in sent. The steps below use these to
    // check reading, changing, moving and deleting by folder.
    QVERIFY(mDatabase->emailItemsChanges(7, {email("m1", "inbox", "101"), email("m1", "sent", "201"),
                                             email("m2", "sent", "202")}, {}, {}));
    QCOMPARE(mDatabase->serverToLocalEmailIds(7, QStringLiteral("sent")),
             (QMap<QString, QString>{{QStringLiteral("m1"), QStringLiteral("201")},
                                     {QStringLiteral("m2"), QStringLiteral("202")}}));

    // A server change of the Sent mail reaches its own row alone.
    EasEmailItem changedInSent = email("m1", "sent", "201");
    changedInSent.appendChangedField(EasTag::AirSyncCollectionId);
    changedInSent.appendChangedField(EasTag::AirSyncServerId);
    // The last argument is the folder the changes came from. Matching by server id alone would
    // write "sent" into the inbox mail as well, and the row with 101 would show it.
    QVERIFY(mDatabase->emailItemsChanges(7, {}, {changedInSent}, {}, QStringLiteral("sent")));
    QCOMPARE(engineDatabaseRows("SELECT server_id, collection_id, local_id FROM emails ORDER BY id"),
             lines({"m1|inbox|101", "m1|sent|201", "m2|sent|202"}));

    EasEmailItem fromInbox = moved("m1", "n1", "archive");
    // The previous server id m1 fits two rows; the source folder picks the one in inbox.
    fromInbox.setSourceFolderId(QStringLiteral("inbox"));
    QVERIFY(mDatabase->updateMovedEmailItems(7, {fromInbox}));
    // m2 is in sent and not in inbox. The deletion finds nothing, succeeds, and m2 is still there
    // at the end.
    QVERIFY(mDatabase->emailItemsChanges(7, {}, {}, {QStringLiteral("m2")}, QStringLiteral("inbox")));
    // By now the inbox mail is called n1, so the only m1 left is the one in sent with local id
    // 201, and it goes.
    QVERIFY(mDatabase->emailItemsChanges(7, {}, {}, {QStringLiteral("m1")}, QStringLiteral("sent")));
    QCOMPARE(engineDatabaseRows("SELECT server_id, collection_id, local_id FROM emails ORDER BY id"),
             lines({"n1|archive|101", "m2|sent|202"}));
}

// A window looks up only the mails it names, in its own folder.
void tst_DatabaseMappings::eventsAndContactsOfOneServerIdInTwoFoldersStayApart()
{
    QVERIFY(mDatabase->calendarItemsChanges(
            7, {calendarEvent("c1", "cal", "uid-1", 5), calendarEvent("c1", "team", "uid-2", 6)}, {}, {}, {}));
    // As with the events, both contacts have the same server id and differ in folder and local id.
    QVERIFY(mDatabase->contactsItemsChanges(
            7, {contact("p1", "friends", "contact-1"), contact("p1", "work", "contact-2")}, {}, {}));
    // With the folder and the wanted server ids given, the answer is uid-2 from team and not uid-1
    // from cal, which has the same c1.
    QCOMPARE(mDatabase->serverToLocalCalendarIds(7, QStringLiteral("team"), {QStringLiteral("c1")}),
             (IdMap{{QStringLiteral("c1"), QStringLiteral("uid-2")}}));
    QCOMPARE(mDatabase->serverToLocalContactIds(7, QStringLiteral("work"), {QStringLiteral("p1")}),
             (IdMap{{QStringLiteral("p1"), QStringLiteral("contact-2")}}));

    // One folder's change and deletion reach its own rows alone.
    QVERIFY(mDatabase->calendarItemsChanges(7, {}, {calendarEvent("c1", "team", "uid-2", 9)}, {}, {},
                                            QStringLiteral("team")));
    // The event in team has the same server id and is not touched, so one row is left of the two.
    QVERIFY(mDatabase->calendarItemsChanges(7, {}, {}, {QStringLiteral("c1")}, {}, QStringLiteral("cal")));
    // Changes the local id in work from contact-2 to contact-3. The contact in friends is then
    // deleted on its own by the next call.
    QVERIFY(mDatabase->contactsItemsChanges(7, {}, {contact("p1", "work", "contact-3")}, {}, QStringLiteral("work")));
    QVERIFY(mDatabase->contactsItemsChanges(7, {}, {}, {QStringLiteral("p1")}, QStringLiteral("friends")));
    // The time 9 replaces the 6 stored at first, which shows that the change reached the row in
    // team before the deletion in cal.
    QCOMPARE(engineDatabaseRows("SELECT server_id, collection_id, local_id, timestamp FROM calendar"),
             lines({"c1|team|uid-2|9"}));
    QCOMPARE(engineDatabaseRows("SELECT server_id, collection_id, local_id FROM contacts"), lines({"p1|work|contact-3"}));
}

void tst_DatabaseMappings::namedMailIdsOfOneFolder_data()
{
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QStringList>("serverIds");
    QTest::addColumn<IdMap>("expected");

    // m3 does exist in a folder named sent, but in account 8, so only m1 is found, and with the
    // local id of sent and not the 101 of inbox.
    QTest::newRow("own-folder-only") << QStringLiteral("sent") << QStringList{QStringLiteral("m1"), QStringLiteral("m3")}
                                     << IdMap{{QStringLiteral("m1"), QStringLiteral("201")}};
    // m2 is stored in sent only. Asking for it in inbox leaves it out of the map and is no error.
    QTest::newRow("other-folder") << QStringLiteral("inbox") << QStringList{QStringLiteral("m1"), QStringLiteral("m2")}
                                  << IdMap{{QStringLiteral("m1"), QStringLiteral("101")}};
    // The empty id among the names must not match anything or spoil the query.
    QTest::newRow("unknown-and-empty") << QStringLiteral("sent") << QStringList{QStringLiteral("m9"), QString()}
                                       << IdMap();
    // An empty collection lifts the limit to one folder, and m2 is found in sent.
    QTest::newRow("every-folder") << QString() << QStringList{QStringLiteral("m2")}
                                  << IdMap{{QStringLiteral("m2"), QStringLiteral("202")}};
    // Naming no ids gives an empty map; it does not mean all mails of the folder.
    QTest::newRow("nothing-named") << QStringLiteral("sent") << QStringList() << IdMap();
}

void tst_DatabaseMappings::namedMailIdsOfOneFolder()
{
    QFETCH(QString, collection);
    QFETCH(QStringList, serverIds);
    QFETCH(IdMap, expected);

    QVERIFY(mDatabase->emailItemsChanges(7, {email("m1", "inbox", "101"), email("m1", "sent", "201"),
                                             email("m2", "sent", "202")}, {}, {}));
    // Puts m3 into a folder of the same name for account 8, for the rows that ask for it in
    // account 7.
    QVERIFY(mDatabase->emailItemsChanges(8, {email("m3", "sent", "301")}, {}, {}));
    QCOMPARE(mDatabase->serverToLocalEmailIds(7, collection, serverIds), expected);
}

void tst_DatabaseMappings::movedEmailsAllOrNothing_data()
{
    QTest::addColumn<QList<EasEmailItem>>("moves");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("rowsAfter");

    // The state stored by the test itself. m2 is there twice, in two folders, for the row that
    // counts on a duplicate.
    const QStringList untouched = lines({"m1|inbox|101", "m2|inbox|102", "m2|drafts|103", "m4|inbox|104"});
    // The server id and collection change while the local ids 101 and 104 stay, although the moved
    // items carry none.
    QTest::newRow("every-mail-found") << QList<EasEmailItem>{moved("m1", "n1", "archive"), moved("m4", "n4", "sent")}
                                      << true
                                      << lines({"n1|archive|101", "m2|inbox|102", "m2|drafts|103", "n4|sent|104"});
    // m9 is not stored. The move of m1 could be done but must not be, because the mails are moved
    // together or not at all.
    QTest::newRow("one-mail-missing") << QList<EasEmailItem>{moved("m1", "n1", "archive"), moved("m9", "n9", "sent")}
                                      << false << untouched;
    // Two row ids for two mails, but not one each.
    QTest::newRow("duplicate-and-missing") << QList<EasEmailItem>{moved("m2", "n2", "archive"), moved("m9", "n9", "sent")}
                                           << false << untouched;
    // No moves at all count as success and leave the rows as they are.
    QTest::newRow("nothing-moved") << QList<EasEmailItem>() << true << untouched;
}

void tst_DatabaseMappings::movedEmailsAllOrNothing()
{
    QFETCH(QList<EasEmailItem>, moves);
    QFETCH(bool, result);
    QFETCH(QStringList, rowsAfter);
    QVERIFY(mDatabase->emailItemsChanges(7, {email("m1", "inbox", "101"), email("m2", "inbox", "102"),
                                             email("m2", "drafts", "103"), email("m4", "inbox", "104")}, {}, {}));
    // Account 8 has an m1 of its own, and the last check makes sure that the move of m1 in account
    // 7 does not rename it.
    QVERIFY(mDatabase->emailItemsChanges(8, {email("m1", "inbox", "201")}, {}, {}));

    QCOMPARE(mDatabase->updateMovedEmailItems(7, moves), result);

    QCOMPARE(engineDatabaseRows("SELECT server_id, collection_id, local_id FROM emails WHERE account_id=7 ORDER BY id"), rowsAfter);
    QCOMPARE(engineDatabaseRows("SELECT server_id FROM emails WHERE account_id=8"), QStringList{QStringLiteral("m1")});
}

namespace {
// Callback for sqlite3_trace_v2. The context is the list to fill and the third argument the
// statement about to run. sqlite3_sql gives its text as prepared, with the question marks still in
// place of the values, so the text can be planned again later.
int keepStatement(unsigned int, void *context, void *statement, void *)
{
    static_cast<QStringList *>(context)->append(
            QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
    // SQLite asks trace callbacks to return zero.
    return 0;
}
} // namespace

// A look-up of one mail, event or contact by its server or local id reads
// that id's index with the account and the id: the index over the account,
// folder and server id fits only the account, and would walk every item of
// the account. The statements are those the engine's connection runs.
void tst_DatabaseMappings::lookUpsByOneIdUseThatIdsIndex()
{
    // Stored before tracing begins, so the inserts do not end up in the list of recorded
    // statements.
    QVERIFY(mDatabase->emailItemsChanges(7, {email("m1", "inbox", "101"), email("m2", "sent", "201")}, {}, {}));
    QVERIFY(mDatabase->calendarItemsChanges(7, {calendarEvent("c1", "cal", "uid-1", 5)}, {}, {}, {}));
    QVERIFY(mDatabase->contactsItemsChanges(7, {contact("p1", "book", "contact-1")}, {}, {}));

    // The name has to be the one the engine opened its connection under; database() then gives
    // that same connection, and the trace sees the engine's own statements.
    const QVariant handle = QSqlDatabase::database(QStringLiteral("tessaril-eas-db")).driver()->handle();
    // The handle is an untyped QVariant. The check of the type name is what allows the cast in the
    // next line.
    QCOMPARE(handle.typeName(), "sqlite3*");
    // data() points at the value held in the variant, and that value is itself a pointer, so it
    // takes one more step to reach the connection.
    sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.data());
    QStringList statements;
    // The list is passed by address and filled while the look-ups run, so it has to outlive the
    // trace.
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, keepStatement, &statements);
    QCOMPARE(mDatabase->folderServerIdByEmailServerId(7, QStringLiteral("m2")), QStringLiteral("sent"));
    QCOMPARE(mDatabase->emailItemByLocalId(7, QStringLiteral("101")).serverId(), QStringLiteral("m1"));
    QCOMPARE(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c1")), QStringLiteral("cal"));
    QCOMPARE(mDatabase->localToServerCalendarId(7, QStringLiteral("uid-1")), QStringLiteral("c1"));
    QCOMPARE(mDatabase->calendarItemUpdateTime(7, QStringLiteral("uid-1")), 5u);
    QCOMPARE(mDatabase->folderServerIdByContactLocalId(7, QStringLiteral("p1")), QStringLiteral("book"));
    // An empty mask and no callback end the tracing, so later statements do not reach the list
    // while it is read below.
    sqlite3_trace_v2(connection, 0, nullptr, nullptr);
    // Six look-ups, six statements: each does its work with a single query, and none went
    // unrecorded.
    QCOMPARE(statements.size(), 6);

    // The plans are read through a separate connection to the same file, which sees the same
    // tables and indexes.
    SqliteFile file(engineDatabasePath());
    for (const QString &statement : qAsConst(statements)) {
        // The question marks have no values here, and EXPLAIN QUERY PLAN does not need them
        // because it only reports how the query would be run.
        const QStringList plan = file.rows(QStringLiteral("EXPLAIN QUERY PLAN ") + statement);
        // A single plan row means one table access and no extra step such as a sort in a temporary
        // tree.
        QCOMPARE(plan.size(), 1);
        // A plan row has three numeric columns before its text, so the description starts at the
        // fourth field.
        const QString detail = plan.first().section(QLatin1Char('|'), 3);
        qInfo().noquote() << statement << "->" << detail;
        // The back reference \\1 ties the index to the column: an index ending in _server_id_idx
        // has to be searched by account_id and server_id, one ending in _local_id_idx by
        // account_id and local_id. A plan that begins with SCAN, or that uses the account alone,
        // does not match.
        static const QRegularExpression fitting(
                QStringLiteral("^SEARCH \\w+ USING INDEX \\w+_(server|local)_id_idx \\(account_id=\\? AND \\1_id=\\?\\)$"));
        // Puts the statement and its plan into the failure message, so it is clear which of the
        // six look-ups lost its index.
        QVERIFY2(fitting.match(detail).hasMatch(), qPrintable(statement + QStringLiteral(" -> ") + detail));
    }
}

// Each content an item went up with is kept once, per folder, until the
// item's answer comes.
void tst_DatabaseMappings::unconfirmedAddsKeepEachContentSentOnce()
{
    const QString book = QStringLiteral("book");
    // Goes in as local id to content, for one account and folder.
    QVERIFY(mDatabase->recordUnconfirmedAdds(7, book, {{QStringLiteral("a"), QStringLiteral("Ann")},
                                                       {QStringLiteral("b"), QStringLiteral("Bob")}}));
    // The same content for the same item again: it must succeed and add nothing, as the single Ann
    // in the expected map shows.
    QVERIFY(mDatabase->recordUnconfirmedAdds(7, book, {{QStringLiteral("a"), QStringLiteral("Ann")}}));
    // a goes up a second time with other content. The earlier Ann is kept beside Anne, because the
    // server may have taken either of them.
    QVERIFY(mDatabase->recordUnconfirmedAdds(7, book, {{QStringLiteral("a"), QStringLiteral("Anne")}}));
    // The same content in another folder and, next, in another account. Neither may appear under
    // book of account 7.
    QVERIFY(mDatabase->recordUnconfirmedAdds(7, QStringLiteral("other"), {{QStringLiteral("c"), QStringLiteral("Ann")}}));
    QVERIFY(mDatabase->recordUnconfirmedAdds(8, book, {{QStringLiteral("d"), QStringLiteral("Ann")}}));
    // What comes back is turned round, from content to local id, so an item can be found by what
    // was sent. A multimap is needed since several items may have sent equal content.
    const QMultiMap<QString, QString> expected{{QStringLiteral("Ann"), QStringLiteral("a")},
                                               {QStringLiteral("Anne"), QStringLiteral("a")},
                                               {QStringLiteral("Bob"), QStringLiteral("b")}};
    QCOMPARE(mDatabase->unconfirmedAdds(7, book), expected);

    // Takes no folder: the entries of a go with both contents, and c goes from the folder other in
    // the same call.
    QVERIFY(mDatabase->clearUnconfirmedAdds(7, {QStringLiteral("a"), QStringLiteral("c")}));
    QCOMPARE(mDatabase->unconfirmedAdds(7, book),
             (QMultiMap<QString, QString>{{QStringLiteral("Bob"), QStringLiteral("b")}}));
    QVERIFY(mDatabase->unconfirmedAdds(7, QStringLiteral("other")).isEmpty());
    // d belongs to account 8 and is not affected by what account 7 clears.
    QCOMPARE(mDatabase->unconfirmedAdds(8, book).size(), 1);

    // The folder taken again found the server's copy of b alone.
    QVERIFY(mDatabase->recordUnconfirmedAdds(7, book, {{QStringLiteral("e"), QStringLiteral("Eve")}}));
    // Stores a mapping whose local id is b, which is how an unconfirmed add counts as matched. No
    // such row is made for e.
    QVERIFY(mDatabase->contactsItemsChanges(7, {contact("s-b", "book", "b")}, {}, {}));
    // Drops the entries of this folder whose local id has no stored contact. Eve goes, while Bob
    // stays although its item is now known, and waits for clearUnconfirmedAdds.
    QVERIFY(mDatabase->clearUnmatchedUnconfirmedAdds(7, book));
    QCOMPARE(mDatabase->unconfirmedAdds(7, book),
             (QMultiMap<QString, QString>{{QStringLiteral("Bob"), QStringLiteral("b")}}));
    // d has no contact either but stays, since the call was made for account 7.
    QCOMPARE(mDatabase->unconfirmedAdds(8, book).size(), 1);
}

// Runs the tests with a QCoreApplication and no display. The moc output follows it because the
// test class is declared in this source file.
QTEST_GUILESS_MAIN(tst_DatabaseMappings)
#include "tst_databasemappings.moc"

/*
 * Checks how EasDatabase creates, reads, resets and removes the rows it keeps per account. Tests
 * act through the engine's singleton and then read the same file over a separate SQLite
 * connection, so they judge what was stored and not what the object remembers. init() fetches the
 * instance and cleanup() releases it and deletes the file, which gives each test a new database.
 * Most removal tests fill in rows for several accounts and compare the row counts of those removed
 * with those kept.
 */
#include "easdatabase.h"
#include "sqlitefile.h"
#include "storagesfactory.h"
#include "storecleaner.h"

#include <QtTest>

namespace {

// One row in each table for the account, the way a synchronised account has them.
QString rowsOfAccount(quint64 id)
{
    // The NULL values for the row ids keep the texts of several accounts from clashing, so they
    // can be joined and run together. There are two collections rows: the one with empty server
    // ids carries the account's folder sync key, 41, and the other is an ordinary folder. Every
    // account built here names the same messaging account, 11.
    return QStringLiteral(
               "INSERT INTO accounts VALUES (%1, 11);"
               "INSERT INTO collections VALUES (NULL, %1, '', '', '', '', '41', 0, '', 0);"
               "INSERT INTO collections VALUES (NULL, %1, '1', '0', '5', '', '17', 2, 'Inbox', 1);"
               "INSERT INTO calendar VALUES (NULL, %1, '2:1', '2', 'uid-1', 1700000000);"
               "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, %1, '3:1', '3', 'contact-1', '');"
               "INSERT INTO emails VALUES (NULL, %1, '1:1', '1', '101');"
               "INSERT INTO sends_in_flight VALUES (%1, '102', '<a@example.test>', 1700000000000, 0);")
        .arg(qint64(id));
}

// Rows per table, in table order accounts, collections, calendar, contacts,
// emails, sends in flight.
QString countsOf(quint64 id)
{
    // Opens its own connection on each call, so the counts come from the file as it stands at that
    // moment.
    SqliteFile file(engineDatabasePath());
    QStringList counts;
    for (const char *table : {"accounts", "collections", "calendar", "contacts", "emails", "sends_in_flight"}) {
        // The query yields one row with one number. A full account reads "1 2 1 1 1 1" and a
        // removed one "0 0 0 0 0 0". An unknown table would put the error text in its place, and
        // the comparison would fail. The cast writes the id as the signed 64-bit integer that
        // SQLite can hold.
        counts << file.rows(QStringLiteral("SELECT count(*) FROM %1 WHERE account_id=%2")
                                .arg(QLatin1String(table)).arg(qint64(id)))
                      .value(0);
    }
    return counts.join(QLatin1Char(' '));
}

} // namespace

class tst_DatabaseAccounts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emailAccountIdCreatesRowOnce();
    void setEmailAccountIdCreatesOneRow();
    void largeAccountIdsRoundTrip();
    void addedAccountGetsRowAndSyncKey();
    void removeAccountDropsOnlyItsRows();
    void removeAccountLeavesNoRowOfItInAnyTable();
    void deletedAccountLosesItsRows();
    void cleanUpRemovesVanishedAccounts();
    void cleanUpGoesOnPastAnAccountThatFails();
    void cleanUpOfEmptyDatabaseSucceeds();
    void cleanUpWithNoAccountToKeepRemovesAll();
    void clearAccountResetsRowsToNewAccount();
    void clearAccountKeepsTheMessagingAccountOfAnOlderBuild();

private:
    // Borrowed from the singleton and not owned here; it is invalid once cleanup() has released
    // the instance.
    EasDatabase *mDatabase = nullptr;
};

void tst_DatabaseAccounts::init()
{
    mDatabase = EasDatabase::instance();
}

void tst_DatabaseAccounts::cleanup()
{
    // One test replaces the store clean-up with a failing one. Restoring both functions here, and
    // not at the end of that test, also covers the case where a check fails and the test returns
    // early.
    StoreCleaner::setCleanUps(&StoragesFactory::cleanUpDeletedAccounts, &StoragesFactory::cleanUpAccounts);
    // The instance is released before its file is deleted, so the next init() gets a new
    // connection to a new file and not one to a deleted file.
    EasDatabase::releaseInstance();
    QFile::remove(engineDatabasePath());
}

void tst_DatabaseAccounts::emailAccountIdCreatesRowOnce()
{
    // Reading an unknown account returns 0 and creates its row as a side effect. The second read
    // must find that row and not add another.
    QCOMPARE(mDatabase->emailAccountId(5), quint64(0));
    QCOMPARE(mDatabase->emailAccountId(5), quint64(0));

    SqliteFile file(engineDatabasePath());
    QCOMPARE(file.rows(QStringLiteral("SELECT * FROM accounts")), QStringList{QStringLiteral("5|0")});
}

void tst_DatabaseAccounts::setEmailAccountIdCreatesOneRow()
{
    // The first call has to create the row and the second to change it in place, which leaves the
    // single row 5|43.
    mDatabase->setEmailAccountId(5, 42);
    QCOMPARE(mDatabase->emailAccountId(5), quint64(42));
    mDatabase->setEmailAccountId(5, 43);
    QCOMPARE(mDatabase->emailAccountId(5), quint64(43));

    SqliteFile file(engineDatabasePath());
    QCOMPARE(file.rows(QStringLiteral("SELECT * FROM accounts")), QStringList{QStringLiteral("5|43")});
}

void tst_DatabaseAccounts::largeAccountIdsRoundTrip()
{
    // Neighbours above 2^63 would collapse into one value if stored as reals.
    const quint64 largest = std::numeric_limits<quint64>::max();
    // Seen as signed 64-bit numbers, the three ids are -1, -2 and -9223372036854775807. They stay
    // distinct and must come back as the same unsigned values.
    const quint64 next = largest - 1;
    const quint64 aboveSigned = (quint64(1) << 63) + 1;

    mDatabase->setEmailAccountId(largest, largest);
    mDatabase->setEmailAccountId(next, 2);
    mDatabase->setEmailAccountId(aboveSigned, 3);
    mDatabase->setFolderSyncKey(largest, QStringLiteral("largest"));
    mDatabase->setFolderSyncKey(next, QStringLiteral("next"));

    QCOMPARE(mDatabase->emailAccountId(largest), largest);
    QCOMPARE(mDatabase->emailAccountId(next), quint64(2));
    QCOMPARE(mDatabase->emailAccountId(aboveSigned), quint64(3));
    QCOMPARE(mDatabase->folderSyncKey(largest), QStringLiteral("largest"));
    QCOMPARE(mDatabase->folderSyncKey(next), QStringLiteral("next"));
    // This account was given a messaging account but no sync key, so it reads the default and not
    // the key of a neighbour.
    QCOMPARE(mDatabase->folderSyncKey(aboveSigned), QStringLiteral("0"));

    // The list names the accounts to keep. The largest id is left out, so its key falls back to
    // "0" while its direct neighbour keeps "next".
    QVERIFY(mDatabase->cleanUp({next, aboveSigned}));
    QCOMPARE(mDatabase->emailAccountId(next), quint64(2));
    QCOMPARE(mDatabase->folderSyncKey(next), QStringLiteral("next"));
    QCOMPARE(mDatabase->folderSyncKey(largest), QStringLiteral("0"));
}

void tst_DatabaseAccounts::addedAccountGetsRowAndSyncKey()
{
    // Announcing the same account twice must not double its rows.
    mDatabase->onAccountAdded(9);
    mDatabase->onAccountAdded(9);

    SqliteFile file(engineDatabasePath());
    QCOMPARE(file.rows(QStringLiteral("SELECT * FROM accounts")), QStringList{QStringLiteral("9|0")});
    // The expected row reads as account 9, four empty ids, sync key 0, type 0, an empty name and 0
    // for not saved. The gaps are empty texts, because a NULL would be printed as "NULL".
    QCOMPARE(file.rows(QStringLiteral("SELECT account_id, server_id, server_parent_id, local_id, local_parent_id, "
                                      "synckey, type, display_name, saved_in_storage FROM collections")),
             QStringList{QStringLiteral("9|||||0|0||0")});
}

void tst_DatabaseAccounts::removeAccountDropsOnlyItsRows()
{
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(rowsOfAccount(5) + rowsOfAccount(7)));

    QVERIFY(mDatabase->removeAccount(7));

    QCOMPARE(countsOf(7), QStringLiteral("0 0 0 0 0 0"));
    QCOMPARE(countsOf(5), QStringLiteral("1 2 1 1 1 1"));
    // Removing an account that has no rows counts as success.
    QVERIFY(mDatabase->removeAccount(8));
}

// A table added later is easily left out of the removal: every table that
// names accounts is emptied of the account's rows, and of no other's.
void tst_DatabaseAccounts::removeAccountLeavesNoRowOfItInAnyTable()
{
    SqliteFile file(engineDatabasePath());
    // The tables are taken from the schema by the text of their CREATE statement, so a table added
    // later is covered without a change here.
    const QStringList tables = file.rows(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND sql LIKE '%account_id%'"));
    // Makes sure the query found real tables. An empty list would let the loops below pass without
    // checking anything.
    QVERIFY(tables.contains(QStringLiteral("kept_answers")));
    for (const QString &table : tables) {
        // Only account_id is given, so the other columns must accept their defaults. A new table
        // with a required column and no default fails here, with SQLite's message.
        QVERIFY2(file.exec(QStringLiteral("INSERT INTO %1 (account_id) VALUES (5); INSERT INTO %1 (account_id) "
                                          "VALUES (7);").arg(table)),
                 qPrintable(file.lastError()));
    }

    QVERIFY(mDatabase->removeAccount(7));

    for (const QString &table : tables) {
        // The table name fills %1 and leaves %2 open, so the same text serves for both accounts in
        // the next lines.
        const QString count = QStringLiteral("SELECT count(*) FROM %1 WHERE account_id=%2").arg(table);
        QVERIFY2(file.rows(count.arg(7)) == QStringList{QStringLiteral("0")}, qPrintable(table));
        QVERIFY2(file.rows(count.arg(5)) == QStringList{QStringLiteral("1")}, qPrintable(table));
    }
}

void tst_DatabaseAccounts::deletedAccountLosesItsRows()
{
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(rowsOfAccount(5) + rowsOfAccount(7)));

    // The notification returns nothing, so the row counts alone show that it removed the account
    // as removeAccount() does.
    mDatabase->onAccountDeleted(7);

    QCOMPARE(countsOf(7), QStringLiteral("0 0 0 0 0 0"));
    QCOMPARE(countsOf(5), QStringLiteral("1 2 1 1 1 1"));
}

void tst_DatabaseAccounts::cleanUpRemovesVanishedAccounts()
{
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(rowsOfAccount(5) + rowsOfAccount(7) + rowsOfAccount(8)));

    // Account 6 has no rows and is named all the same: an account to keep need not be in the
    // database. Accounts 7 and 8 are missing from the list and lose their rows.
    QVERIFY(mDatabase->cleanUp({5, 6}));

    QCOMPARE(countsOf(5), QStringLiteral("1 2 1 1 1 1"));
    QCOMPARE(countsOf(7), QStringLiteral("0 0 0 0 0 0"));
    QCOMPARE(countsOf(8), QStringLiteral("0 0 0 0 0 0"));
}

// An account whose stores cannot be cleaned keeps its rows for the next
// start, which tries again; the others gone beside it go all the same.
void tst_DatabaseAccounts::cleanUpGoesOnPastAnAccountThatFails()
{
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(rowsOfAccount(5) + rowsOfAccount(7) + rowsOfAccount(8)));
    // Fails for any list that contains 7. If 7 and 8 were handed over together, the call would
    // fail for both, so the removal of 8 shows that accounts are cleaned one at a time.
    StoreCleaner::setCleanUps([](const QList<quint64> &ids) { return !ids.contains(7); },
                              &StoragesFactory::cleanUpAccounts);

    // One failure makes the whole result false, even though account 8 was removed.
    QVERIFY(!mDatabase->cleanUp({5}));

    QCOMPARE(countsOf(5), QStringLiteral("1 2 1 1 1 1"));
    QCOMPARE(countsOf(7), QStringLiteral("1 2 1 1 1 1"));
    QCOMPARE(countsOf(8), QStringLiteral("0 0 0 0 0 0"));
}

void tst_DatabaseAccounts::cleanUpOfEmptyDatabaseSucceeds()
{
    // With no rows there is nothing to remove, whether the list of accounts to keep is empty or
    // names an account.
    QVERIFY(mDatabase->cleanUp({}));
    QVERIFY(mDatabase->cleanUp({5}));
}

void tst_DatabaseAccounts::cleanUpWithNoAccountToKeepRemovesAll()
{
    // The accounts database was read whole and lists no account of the service.
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(rowsOfAccount(5) + rowsOfAccount(7)));

    // An empty list means that no account is kept. It is not taken as a missing answer that would
    // leave the rows alone.
    QVERIFY(mDatabase->cleanUp({}));

    QCOMPARE(countsOf(5), QStringLiteral("0 0 0 0 0 0"));
    QCOMPARE(countsOf(7), QStringLiteral("0 0 0 0 0 0"));
}

void tst_DatabaseAccounts::clearAccountResetsRowsToNewAccount()
{
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(rowsOfAccount(5) + rowsOfAccount(7)));

    // The request manager knows no account object yet: the rows are still reset.
    QVERIFY(!mDatabase->clearAccount(7));

    // One collections row remains, the one that holds the sync key, now back at "0". No accounts
    // row is left here, where account 5 names messaging account 11 as well; the next test covers a
    // number that one account has to itself.
    QCOMPARE(countsOf(7), QStringLiteral("0 1 0 0 0 0"));
    QCOMPARE(mDatabase->folderSyncKey(7), QStringLiteral("0"));
    QCOMPARE(countsOf(5), QStringLiteral("1 2 1 1 1 1"));
    QCOMPARE(mDatabase->folderSyncKey(5), QStringLiteral("41"));
}

// Older builds gave an account a messaging account of another number, which
// its mail store took over: a wipe keeps it named, so that it goes when the
// account goes. One that another account names too is no account's alone.
void tst_DatabaseAccounts::clearAccountKeepsTheMessagingAccountOfAnOlderBuild()
{
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(rowsOfAccount(5) + rowsOfAccount(7) + QStringLiteral("UPDATE accounts SET email_account_id=12 "
                                                                           "WHERE account_id=7;")));
    // Account 7 now names 12 and account 5 names 11, so each number belongs to one account and is
    // returned.
    QCOMPARE(mDatabase->formerEmailAccountId(7), quint64(12));
    QCOMPARE(mDatabase->formerEmailAccountId(5), quint64(11));

    QVERIFY(!mDatabase->clearAccount(7));

    // The row survives the reset with its number, while the sync key is reset as for any other
    // account.
    QCOMPARE(file.rows(QStringLiteral("SELECT * FROM accounts WHERE account_id=7")), QStringList{QStringLiteral("7|12")});
    QCOMPARE(mDatabase->folderSyncKey(7), QStringLiteral("0"));
    // Account 12 now names 12 as well, so the number is shared and account 7 gets 0 in its place.
    QVERIFY(file.exec(QStringLiteral("INSERT INTO accounts VALUES (12, 12);")));
    QCOMPARE(mDatabase->formerEmailAccountId(7), quint64(0));
    // Moving account 12 over to 11 makes that number shared with account 5, which now gets 0 in
    // turn.
    QVERIFY(file.exec(QStringLiteral("UPDATE accounts SET email_account_id=11 WHERE account_id=12;")));
    QCOMPARE(mDatabase->formerEmailAccountId(5), quint64(0));
}

QTEST_GUILESS_MAIN(tst_DatabaseAccounts)
#include "tst_databaseaccounts.moc"

/*
 * Exercises the folder side of EasDatabase against a real SQLite file: sync keys, id maps,
 * look-ups, changes to folder rows and the swap of server ids. Tests act through the engine's
 * methods, or put rows in with seedEngineDatabase, and then mostly read the tables back with
 * engineDatabaseRows, so the stored text counts as much as the return value. init() takes the
 * shared instance and cleanup() releases it and removes the file, which keeps tests independent of
 * each other. Failure tests first store a trigger in the file that aborts one chosen statement,
 * then compare the rows before and after. A row of type 0 in the collections table holds an
 * account's own sync key and is not a folder.
 */
#include "easdatabase.h"
#include "eastags.h"
#include "sqlitefile.h"

#include <QtTest>

namespace {

typedef QMap<QString, QString> IdMap;

// Sets server-side values only. Local ids, local parent and the saved flag keep the item's
// defaults, so a stored folder reads back as "1|0|||0|2|Inbox|0" through kFolderRow until an
// update fills them.
EasFolderItem folder(const char *serverId, const char *parentId, EasFolderItem::FolderType type,
                     const char *name, const char *syncKey = "0")
{
    EasFolderItem item;
    item.setServerId(QString::fromUtf8(serverId));
    item.setServerParentId(QString::fromUtf8(parentId));
    item.setType(type);
    item.setDisplayName(QString::fromUtf8(name));
    item.setSyncKey(QString::fromUtf8(syncKey));
    return item;
}

// An update as the stores and requests send it: ids, flag and changed fields.
EasFolderItem update(const char *serverId, const char *localId, bool saved, QList<unsigned int> fields = {})
{
    EasFolderItem item;
    item.setServerId(QString::fromUtf8(serverId));
    item.setLocalId(QString::fromUtf8(localId));
    item.setSavedInStorage(saved);
    // These three values differ from what folder() stores. They go into the item whether or not
    // the caller names their tags, so a column written without being named shows up as new text in
    // the row.
    item.setSyncKey(QStringLiteral("new-key"));
    item.setDisplayName(QStringLiteral("New name"));
    item.setServerParentId(QStringLiteral("new-parent"));
    // The names are added one by one in the given order; with the default empty list the item
    // carries new values but names none of them.
    for (unsigned int field : fields)
        item.appendChangedField(field);
    return item;
}

// Puts the fields in a fixed order so that a whole item compares as one string:
// "2||nb-2||9|13|Mine|1|0" is server id 2, no server parent, local id nb-2, no local parent, sync
// key 9, type 13, the name, saved, account 0. Empty fields stay visible as adjacent bars.
QString describe(const EasFolderItem &item)
{
    return QStringList{item.serverId(), item.serverParentId(), item.localId(), item.localParentId(),
                       item.syncKey(), QString::number(item.type()), item.displayName(),
                       QString::number(item.savedInStorage()), QString::number(item.localStorageAccountId())}
        .join(QLatin1Char('|'));
}

// One text per item in list order, so a comparison checks the order of the result as well as its
// contents.
QStringList describe(const QList<EasFolderItem> &items)
{
    QStringList texts;
    for (const EasFolderItem &item : items)
        texts << describe(item);
    return texts;
}

// The condition type<>0 keeps the account's sync-key row out, and ordering by id gives the order
// of insertion. The columns follow describe() up to the flag, except that the account id is not
// among them.
const char kFolderRow[] = "SELECT server_id, server_parent_id, local_id, local_parent_id, synckey, type, "
                          "display_name, saved_in_storage FROM collections WHERE account_id=7 AND type<>0 ORDER BY id";

// Makes the database itself refuse a statement, the way a full disk would.
bool refuse(const char *event, const char *condition)
{
    // A trigger belongs to the schema in the database file, so one created through this second
    // connection also binds the engine's connection. RAISE(ABORT) takes back the refused statement
    // alone and leaves an open transaction standing; undoing the earlier statements is up to the
    // engine, and that is what the failure tests look at.
    SqliteFile file(engineDatabasePath());
    // The trigger's name is fixed, so one database file takes one call; a second CREATE TRIGGER of
    // that name fails. The condition may use NEW for the row about to be written.
    return file.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON collections WHEN %2 "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                         .arg(QLatin1String(event), QLatin1String(condition)));
}

} // namespace

// Lets an item travel through the test table, where addColumn and QFETCH need a known metatype. It
// specialises a Qt template and therefore has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(EasFolderItem)

class tst_DatabaseFolders : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function and again around each data row,
    // so even two rows of one table do not share a database.
    void init();
    void cleanup();
    void folderSyncKeyStartsAtZero();
    // Qt Test finds the table of a test by its name plus "_data"; renaming one of the pair without
    // the other leaves the test without its rows.
    void syncKeyTextRoundTrips_data();
    void syncKeyTextRoundTrips();
    void folderIdMapsLeaveOutUnmappedFolders();
    void savedInStorageFlagByLocalId();
    void deletedFoldersGoWithoutTheirMappings();
    void folderChangesApplyInOrder();
    void updateWritesOnlyNamedColumns_data();
    void updateWritesOnlyNamedColumns();
    void failedUpdateLeavesEveryFolderAsItWas();
    void failedAddLeavesUpdatesAndDeletesUndone();
    void folderLookUps();
    void missingFolderGivesDefaultItem();
    void folderListsByKind();
    void calendarFolderResetDropsItsMappings();
    void foldersTakeNewServerIds();
    void failedServerIdChangeLeavesEveryRow();

private:
    // Borrowed from EasDatabase::instance() and not deleted here. It is valid from init() until
    // cleanup() releases the instance.
    EasDatabase *mDatabase = nullptr;
};

void tst_DatabaseFolders::init()
{
    mDatabase = EasDatabase::instance();
}

void tst_DatabaseFolders::cleanup()
{
    // The instance goes first, so that the file is no longer in use when it is removed and the
    // next init() does not get back an instance tied to a deleted file.
    EasDatabase::releaseInstance();
    QFile::remove(engineDatabasePath());
}

void tst_DatabaseFolders::folderSyncKeyStartsAtZero()
{
    // No row exists for account 7 yet, and the answer is "0" rather than an empty string.
    QCOMPARE(mDatabase->folderSyncKey(7), QStringLiteral("0"));
    QVERIFY(mDatabase->setFolderSyncKey(7, QStringLiteral("5")));
    QCOMPARE(mDatabase->folderSyncKey(7), QStringLiteral("5"));
    QCOMPARE(mDatabase->folderSyncKey(8), QStringLiteral("0"));

    // Account 8 was only read, yet it has a row now: asking for a missing key stores the starting
    // "0". Account 7 was read and then set and still has one row, so setting the key changes the
    // row the read had made.
    QCOMPARE(engineDatabaseRows("SELECT account_id, synckey, type FROM collections ORDER BY id"),
             (QStringList{QStringLiteral("7|5|0"), QStringLiteral("8|0|0")}));
}

void tst_DatabaseFolders::syncKeyTextRoundTrips_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("quotes") << "{a'b\"c}";
    // Place markers in the key would be replaced, and the text changed, if the statement were put
    // together with QString::arg after the key had been inserted.
    QTest::newRow("percent-and-markers") << "100% %1 %2 %L1";
    // The quote would end a text literal early if the key were pasted into the statement, and the
    // table the test reads next would be gone.
    QTest::newRow("statement-text") << "x'; DROP TABLE collections; --";
    // The escapes keep the characters independent of the source file's encoding; they take two and
    // three bytes in UTF-8.
    QTest::newRow("non-ascii") << QStringLiteral("cl\u00e9-\u4e2d");
}

void tst_DatabaseFolders::syncKeyTextRoundTrips()
{
    QFETCH(QString, key);

    // Nothing has read the key before, so here the setter itself has to create the account's row.
    QVERIFY(mDatabase->setFolderSyncKey(7, key));

    QCOMPARE(mDatabase->folderSyncKey(7), key);
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM collections"), QStringList{QStringLiteral("1")});
}

void tst_DatabaseFolders::folderIdMapsLeaveOutUnmappedFolders()
{
    // The values are id, account, server id, server parent, local id, local parent, sync key,
    // type, name and saved flag. NULL as id lets SQLite number the rows in the order they are
    // inserted.
    QVERIFY(seedEngineDatabase("INSERT INTO collections VALUES (NULL, 7, '', '', '', '', '41', 0, '', 0);"
                 "INSERT INTO collections VALUES (NULL, 7, '1', '0', '5', '', '17', 2, 'Inbox', 1);"
                 "INSERT INTO collections VALUES (NULL, 7, '2', '0', '', '', '0', 8, 'Calendar', 0);"
                 "INSERT INTO collections VALUES (NULL, 7, '3', '0', 'nb-3', '', '0', 13, 'Mine', 1);"
                 "INSERT INTO collections VALUES (NULL, 8, '4', '0', 'nb-4', '', '0', 13, 'Other', 1);"));

    // Two of the five rows remain. The sync-key row and the Calendar folder have an empty local
    // id, and Other belongs to account 8. The saved flag plays no part in the choice.
    QCOMPARE(mDatabase->serverToLocalFolderIds(7),
             (IdMap{{QStringLiteral("1"), QStringLiteral("5")}, {QStringLiteral("3"), QStringLiteral("nb-3")}}));
    QCOMPARE(mDatabase->localToServerFolderIds(7),
             (IdMap{{QStringLiteral("5"), QStringLiteral("1")}, {QStringLiteral("nb-3"), QStringLiteral("3")}}));
}

void tst_DatabaseFolders::savedInStorageFlagByLocalId()
{
    QVERIFY(seedEngineDatabase("INSERT INTO collections VALUES (NULL, 7, '3', '0', 'nb-3', '', '0', 13, 'Mine', 1);"
                 "INSERT INTO collections VALUES (NULL, 8, '3', '0', 'nb-3', '', '0', 13, 'Other', 1);"));

    // Both accounts have a folder with local id nb-3, so a statement that left out the account
    // would also clear the flag of account 8.
    QVERIFY(mDatabase->setSavedInStorage(7, QStringLiteral("nb-3"), false));

    QCOMPARE(engineDatabaseRows("SELECT account_id, saved_in_storage FROM collections ORDER BY id"),
             (QStringList{QStringLiteral("7|0"), QStringLiteral("8|1")}));
}

void tst_DatabaseFolders::deletedFoldersGoWithoutTheirMappings()
{
    QVERIFY(seedEngineDatabase("INSERT INTO collections VALUES (NULL, 7, '1', '0', '5', '', '17', 2, 'Inbox', 1);"
                 "INSERT INTO collections VALUES (NULL, 7, '2', '0', '6', '', '17', 12, 'Mine', 1);"
                 "INSERT INTO collections VALUES (NULL, 8, '1', '0', '7', '', '17', 2, 'Inbox', 1);"
                 "INSERT INTO emails VALUES (NULL, 7, '1:1', '1', '101');"));

    // No folder has server id 9. An id that matches nothing does not make the deletion fail.
    QVERIFY(mDatabase->deleteFolderItems(7, {QStringLiteral("1"), QStringLiteral("9")}));
    // An empty list succeeds and must not be taken as "every folder"; the rows compared below
    // would be missing otherwise.
    QVERIFY(mDatabase->deleteFolderItems(7, {}));

    QCOMPARE(engineDatabaseRows("SELECT account_id, server_id FROM collections ORDER BY id"),
             (QStringList{QStringLiteral("7|2"), QStringLiteral("8|1")}));
    // The mail of the deleted folder 1 keeps its mapping: deleting folder rows does not reach into
    // the emails table.
    QCOMPARE(engineDatabaseRows("SELECT count(*) FROM emails"), QStringList{QStringLiteral("1")});
}

void tst_DatabaseFolders::folderChangesApplyInOrder()
{
    QVERIFY(mDatabase->addFolderItems(7, {folder("1", "0", EasFolderItem::DefaultInboxFolder, "Inbox"),
                                          folder("2", "0", EasFolderItem::UserCreatedMailFolder, "Old")}));

    // The name holds a quote, a semicolon and a percent sign, and the item has local ids, so the
    // added row shows that both text and local values are stored as given.
    EasFolderItem created = folder("3", "1", EasFolderItem::UserCreatedMailFolder, "It's 100%; \"new\"");
    created.setLocalId(QStringLiteral("13"));
    created.setLocalParentId(QStringLiteral("11"));
    created.setSavedInStorage(true);
    // Additions, updates and deletions go in as three lists in one call. Folder 3 is new, folder 1
    // is updated and folder 2 goes.
    QVERIFY(mDatabase->folderItemsChanges(7, {created},
                                          {update("1", "11", true, {EasTag::FolderHierarchyDisplayName})},
                                          {QStringLiteral("2")}));

    // Folder 1 takes the new name, which was named, and also local id 11 and the flag, which are
    // written without being named. Its sync key stays 0 and its parent 0, although the item
    // carried new-key and new-parent.
    QCOMPARE(engineDatabaseRows(kFolderRow), (QStringList{QStringLiteral("1|0|11||0|2|New name|1"),
                                            QStringLiteral("3|1|13|11|0|12|It's 100%; \"new\"|1")}));
    QVERIFY(mDatabase->folderItemsChanges(7, {}, {}, {}));
}

void tst_DatabaseFolders::updateWritesOnlyNamedColumns_data()
{
    QTest::addColumn<EasFolderItem>("item");
    QTest::addColumn<QString>("row");

    // With no field named, new-key, New name and new-parent must all stay out of the row.
    QTest::newRow("flag-only") << update("1", "", false) << "1|0|||0|2|Inbox|0";
    // The local id and the local parent have no tag among the changed fields and are written all
    // the same. The lambda is called on the spot, which lets a table row use an item that needs
    // one more setter.
    QTest::newRow("local-ids") << [] {
        EasFolderItem item = update("1", "11", true);
        item.setLocalParentId(QStringLiteral("10"));
        return item;
    }() << "1|0|11|10|0|2|Inbox|1";
    QTest::newRow("airsync-sync-key") << update("1", "", true, {EasTag::AirSyncSyncKey}) << "1|0|||new-key|2|Inbox|1";
    // Two different tags lead to the same column. Naming both must still give one valid update
    // with the one value.
    QTest::newRow("both-sync-keys") << update("1", "", true, {EasTag::AirSyncSyncKey, EasTag::FolderHierarchySyncKey})
                                    << "1|0|||new-key|2|Inbox|1";
    QTest::newRow("display-name") << update("1", "", true, {EasTag::FolderHierarchyDisplayName})
                                  << "1|0|||0|2|New name|1";
    QTest::newRow("parent") << update("1", "", true, {EasTag::FolderHierarchyParentId}) << "1|new-parent|||0|2|Inbox|1";
    // The number 12 in the expected row is UserCreatedMailFolder, in place of the inbox type 2
    // that was stored.
    QTest::newRow("type") << [] {
        EasFolderItem item = update("1", "", true, {EasTag::FolderHierarchyType});
        item.setType(EasFolderItem::UserCreatedMailFolder);
        return item;
    }() << "1|0|||0|12|Inbox|1";
    // The unknown tag comes first on purpose: skipping it must not end the loop, so the parent
    // named after it is still written.
    QTest::newRow("unknown-field-skipped")
            << update("1", "", true, {EasTag::FolderHierarchyContentClass, EasTag::FolderHierarchyParentId})
            << "1|new-parent|||0|2|Inbox|1";
}

void tst_DatabaseFolders::updateWritesOnlyNamedColumns()
{
    QFETCH(EasFolderItem, item);
    QFETCH(QString, row);
    QVERIFY(mDatabase->addFolderItems(7, {folder("1", "0", EasFolderItem::DefaultInboxFolder, "Inbox")}));

    // The expected warning has to be announced before the call that prints it. Qt Test then fails
    // the test if the warning does not come, so the announcement is limited to the row that has
    // the unknown tag.
    if (item.changedFields().contains(EasTag::FolderHierarchyContentClass))
        QTest::ignoreMessage(QtWarningMsg, "unhandled tag id 1805");

    QVERIFY(mDatabase->updateFolderItems(7, {item}));

    QCOMPARE(engineDatabaseRows(kFolderRow), QStringList{row});
}

void tst_DatabaseFolders::failedUpdateLeavesEveryFolderAsItWas()
{
    QVERIFY(mDatabase->addFolderItems(7, {folder("1", "0", EasFolderItem::DefaultInboxFolder, "Inbox"),
                                          folder("2", "0", EasFolderItem::DefaultDraftsFolder, "Drafts"),
                                          folder("3", "0", EasFolderItem::DefaultSentItemsFolder, "Sent")}));
    const QStringList before = engineDatabaseRows(kFolderRow);
    // Set up after the folders are stored, and for folder 2 alone, so the update of folder 1 can
    // succeed before the refusal.
    QVERIFY(refuse("UPDATE", "NEW.server_id = '2'"));

    const QList<unsigned int> name{EasTag::FolderHierarchyDisplayName};
    // Taken in list order, folder 1 is already rewritten when folder 2 is refused. Without a
    // rollback its row would read "1|0|11||0|2|New name|1" afterwards.
    QVERIFY(!mDatabase->updateFolderItems(7, {update("1", "11", true, name), update("2", "12", true, name),
                                              update("3", "13", true, name)}));

    QCOMPARE(engineDatabaseRows(kFolderRow), before);
}

void tst_DatabaseFolders::failedAddLeavesUpdatesAndDeletesUndone()
{
    QVERIFY(mDatabase->addFolderItems(7, {folder("1", "0", EasFolderItem::DefaultInboxFolder, "Inbox"),
                                          folder("2", "0", EasFolderItem::DefaultDraftsFolder, "Drafts")}));
    const QStringList before = engineDatabaseRows(kFolderRow);
    QVERIFY(refuse("INSERT", "NEW.server_id = '4'"));

    // Folder 3 can be added and folder 4 cannot, so the call fails in the middle of the additions.
    // The new folder 3, the local id of folder 1 and the deletion of folder 2 must leave no trace,
    // wherever in the call they were carried out.
    QVERIFY(!mDatabase->folderItemsChanges(7, {folder("3", "0", EasFolderItem::UserCreatedMailFolder, "A"),
                                               folder("4", "0", EasFolderItem::UserCreatedMailFolder, "B")},
                                           {update("1", "11", true)}, {QStringLiteral("2")}));

    QCOMPARE(engineDatabaseRows(kFolderRow), before);
}

void tst_DatabaseFolders::folderLookUps()
{
    EasFolderItem calendar = folder("2", "1", EasFolderItem::UserCreatedCalendarFolder, "Mine", "9");
    calendar.setLocalId(QStringLiteral("nb-2"));
    calendar.setLocalParentId(QStringLiteral("nb-1"));
    calendar.setSavedInStorage(true);
    QVERIFY(mDatabase->setFolderSyncKey(7, QStringLiteral("41")));
    QVERIFY(mDatabase->addFolderItems(7, {calendar}));

    // The row was stored with parents 1 and nb-1, but the look-up leaves both parent fields empty
    // and the account id at 0. Callers that need parents cannot take them from this item.
    QCOMPARE(describe(mDatabase->folderItemByServerId(7, QStringLiteral("2"))),
             QStringLiteral("2||nb-2||9|13|Mine|1|0"));
    QCOMPARE(describe(mDatabase->folderItemByLocalId(7, QStringLiteral("nb-2"))),
             QStringLiteral("2||nb-2||9|13|Mine|1|0"));
    QCOMPARE(mDatabase->folderTypeByServerId(7, QStringLiteral("2")), EasFolderItem::UserCreatedCalendarFolder);
    // The folder exists in account 7 only; for another account the same server id is an unknown
    // folder.
    QCOMPARE(mDatabase->folderTypeByServerId(8, QStringLiteral("2")), EasFolderItem::UnknownFolderType);

    // An empty server id is the sync-key row's.
    QCOMPARE(int(mDatabase->folderTypeByServerId(7, QString())), 0);
    QCOMPARE(describe(mDatabase->folderItemByServerId(7, QString())), QStringLiteral("||||41|0||0|0"));
}

void tst_DatabaseFolders::missingFolderGivesDefaultItem()
{
    // A default item has type 18, not 0, so the type tells a missing folder from the sync-key row,
    // which is found under the empty server id and has type 0.
    QCOMPARE(describe(mDatabase->folderItemByServerId(7, QStringLiteral("9"))), QStringLiteral("|||||18||0|0"));
    QCOMPARE(describe(mDatabase->folderItemByLocalId(7, QStringLiteral("9"))), QStringLiteral("|||||18||0|0"));
    QCOMPARE(mDatabase->folderTypeByServerId(7, QStringLiteral("9")), EasFolderItem::UnknownFolderType);
}

void tst_DatabaseFolders::folderListsByKind()
{
    QList<EasFolderItem> folders;
    // Stores one folder of each type from 1 to 19, with the type number as server id, so the id
    // lists below can be read as lists of types.
    for (int type = 1; type <= 19; ++type) {
        EasFolderItem item = folder("", "0", EasFolderItem::FolderType(type), "F");
        item.setServerId(QString::number(type));
        item.setServerParentId(QStringLiteral("p"));
        item.setLocalParentId(QStringLiteral("lp"));
        folders << item;
    }
    QVERIFY(mDatabase->addFolderItems(7, folders));
    QVERIFY(mDatabase->addFolderItems(8, {folder("20", "0", EasFolderItem::DefaultInboxFolder, "Other")}));
    // Adds a row of type 0 to the account, which must not turn up in any of the lists.
    mDatabase->setFolderSyncKey(7, QStringLiteral("41"));

    QStringList mail;
    for (const EasFolderItem &item : mDatabase->emailFolderItems(7))
        mail << item.serverId();
    // Types 1 to 6 and 12 count as mail folders. The inbox of account 8 has server id 20 and would
    // show if the account were ignored.
    QCOMPARE(mail, lines({"1", "2", "3", "4", "5", "6", "12"}));

    // Calendar folders come with their parents and the account they belong to.
    QCOMPARE(describe(mDatabase->calendarFolderItems(7)),
             lines({"8|p||lp|0|8|F|0|7", "13|p||lp|0|13|F|0|7"}));
    // This list matches the one type asked for and, unlike the calendar list, leaves parents and
    // account at their defaults: compare "9||||0|9|F|0|0" with "8|p||lp|0|8|F|0|7".
    QCOMPARE(describe(mDatabase->folderItemsByFolderType(7, EasFolderItem::DefaultContactsFolder)),
             lines({"9||||0|9|F|0|0"}));
    QCOMPARE(mDatabase->folderItemsByFolderType(8, EasFolderItem::DefaultContactsFolder).size(), 0);
}

void tst_DatabaseFolders::calendarFolderResetDropsItsMappings()
{
    QVERIFY(mDatabase->addFolderItems(7, {folder("2", "0", EasFolderItem::DefaultCalendarFolder, "Calendar", "33"),
                                          folder("3", "0", EasFolderItem::UserCreatedCalendarFolder, "Mine", "34")}));
    QVERIFY(seedEngineDatabase("INSERT INTO calendar VALUES (NULL, 7, 'c1', '2', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c2', '3', 'uid-2', 0);"));

    // The folder is handed over as an item from the look-up by server id, which has no parent ids,
    // so the reset has to manage without them.
    QVERIFY(mDatabase->resetCalendarFolderSync(7, mDatabase->folderItemByServerId(7, QStringLiteral("2"))));

    // The folder's row stays and only its key goes back from 33 to 0. The other calendar folder
    // keeps its key 34 and its event c2.
    QCOMPARE(engineDatabaseRows("SELECT server_id, synckey FROM collections ORDER BY id"),
             (QStringList{QStringLiteral("2|0"), QStringLiteral("3|34")}));
    QCOMPARE(engineDatabaseRows("SELECT server_id FROM calendar"), QStringList{QStringLiteral("c2")});
}

namespace {
// Two folders of account 7, one under the other, and a folder of account 8
// of the same server id, each with an item of every kind, a mark of a Sync
// being stored and one of a folder being taken again.
const char kFoldersWithItems[] =
        "INSERT INTO collections VALUES (NULL, 7, '1', '0', '11', '', 'k1', 2, 'Inbox', 1);"
        "INSERT INTO collections VALUES (NULL, 7, '2', '1', '12', '11', 'k2', 12, 'Bücher', 1);"
        "INSERT INTO collections VALUES (NULL, 8, '1', '0', '21', '', 'k3', 2, 'Inbox', 1);"
        "INSERT INTO emails VALUES (NULL, 7, 'm1', '1', '101');"
        "INSERT INTO emails VALUES (NULL, 7, 'm1', '2', '102');"
        "INSERT INTO emails VALUES (NULL, 8, 'm1', '1', '103');"
        "INSERT INTO calendar VALUES (NULL, 7, 'e1', '1', 'uid-1', 0);"
        "INSERT INTO contacts (id, account_id, server_id, collection_id, local_id, avatar_url) VALUES (NULL, 7, 'c1', '2', 'ct-1', '');"
        "INSERT INTO applying_collections VALUES (7, '2');"
        "INSERT INTO applying_collections VALUES (8, '1');"
        "INSERT INTO retaken_collections VALUES (7, '1', 1);"
        "INSERT INTO retaken_collections VALUES (8, '1', 0);";

// Collects the id columns of six tables into one list. The letter in front tells the tables apart,
// so a single comparison covers them all, and the fixed order of tables and rows makes the lists
// comparable before and after a change.
QStringList everyFolderIdRow()
{
    QStringList rows;
    for (const char *sql : {"SELECT 'f', account_id, server_id, server_parent_id, local_id FROM collections "
                            "WHERE type<>0 ORDER BY id",
                            "SELECT 'm', account_id, server_id, collection_id, local_id FROM emails ORDER BY id",
                            "SELECT 'e', account_id, server_id, collection_id, local_id FROM calendar ORDER BY id",
                            "SELECT 'c', account_id, server_id, collection_id, local_id FROM contacts ORDER BY id",
                            "SELECT 'a', account_id, server_id FROM applying_collections ORDER BY rowid",
                            "SELECT 'r', account_id, server_id, lost_reply FROM retaken_collections ORDER BY rowid"})
        rows += engineDatabaseRows(sql);
    return rows;
}
} // namespace

// A hierarchy started again under new server ids: the folders' rows, their
// children's parent ids, their items and their marks take the new ids; the
// local ids and another account's rows stay.
void tst_DatabaseFolders::foldersTakeNewServerIds()
{
    QVERIFY(seedEngineDatabase(kFoldersWithItems));

    // The keys are the old server ids and the values the new ones. The second new id is not ASCII,
    // so its way through the text columns is covered too.
    QVERIFY(mDatabase->changeFolderServerIds(7, {{QStringLiteral("1"), QStringLiteral("N1")},
                                                 {QStringLiteral("2"), QStringLiteral("N\u00e4")}}));
    QVERIFY(mDatabase->changeFolderServerIds(7, {}));

    // Folder 2 changes in two columns, its own id to Nä and its parent from 1 to N1. The parent 0
    // of folder 1 is not in the map and stays. Account 8 also has a folder 1, and its folder, mail
    // and marks keep that id.
    QCOMPARE(everyFolderIdRow(), lines({"f|7|N1|0|11", "f|7|Nä|N1|12", "f|8|1|0|21", "m|7|m1|N1|101",
                                        "m|7|m1|Nä|102", "m|8|m1|1|103", "e|7|e1|N1|uid-1",
                                        "c|7|c1|Nä|ct-1", "a|7|Nä", "a|8|1", "r|7|N1|1", "r|8|1|0"}));
}

void tst_DatabaseFolders::failedServerIdChangeLeavesEveryRow()
{
    QVERIFY(seedEngineDatabase(kFoldersWithItems));
    const QStringList before = everyFolderIdRow();
    SqliteFile file(engineDatabasePath());
    // This trigger has no condition and refuses every update of a contact. The one contact lies in
    // folder 2, the folder renamed below, so the call is sure to meet it.
    QVERIFY(file.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON contacts "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;")));

    QVERIFY(!mDatabase->changeFolderServerIds(7, {{QStringLiteral("2"), QStringLiteral("N2")}}));

    // Folder, mail and mark rows of folder 2 have to read 2 again, or still, whichever of them
    // were rewritten before the contact was refused.
    QCOMPARE(everyFolderIdRow(), before);
}

// Provides main() with a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_DatabaseFolders)
#include "tst_databasefolders.moc"

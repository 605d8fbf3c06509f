/*
 * Drives EasDatabase through the life of its file: made fresh, migrated from older schemas,
 * refused when newer or damaged, and closed and reopened as use comes and goes. The tests act on
 * the engine through its single instance and look at the result through SqliteFile or as raw
 * bytes, so what the engine says is held against what the file holds. A fixture must be in place
 * before the first call of instance(), since that call opens and migrates it. cleanup() then
 * releases the instance and deletes the files, as the tests work on the same path.
 */
#include "eascontactsitem.h"
#include "easdatabase.h"
#include "sqlitefile.h"

#include <QSqlDatabase>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

QString databaseFolder()
{
    return QDir::homePath() + QStringLiteral("/.local/share/system/privileged/eas-tessaril/");
}

QString databasePath()
{
    return databaseFolder() + QStringLiteral("tessaril_eas.db");
}

// Page size the damage tests count in: cutting a file to this length leaves its first page and
// loses the rest.
const int kPageSize = 4096;

// The process may not make a file larger than this while it lives, as on a
// full disk: a write past it fails instead of ending the process.
class FileSizeLimit
{
public:
    // SIGXFSZ has to be ignored before the limit applies, as its default action ends the process;
    // ignored, the write fails with an error that SQLite can report.
    explicit FileSizeLimit(qint64 bytes)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &mBefore);
        // The copy keeps the hard limit and lowers just the soft one, which an ordinary process
        // may raise again, so the destructor can restore it.
        rlimit limit = mBefore;
        limit.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &mBefore); }

private:
    rlimit mBefore{};
};

// Passing false stops QSqlDatabase::database() from opening the connection itself, which would
// spoil the answer.
bool connectionOpen()
{
    return QSqlDatabase::database(QStringLiteral("tessaril-eas-db"), false).isOpen();
}

// Columns of every table as "name type" pairs, read from the file itself.
QString schemaOf(SqliteFile &file)
{
    QStringList tables;
    // The name filter drops SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT
    // brings with it.
    const QStringList names = file.rows(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    for (const QString &name : names) {
        // Just name and type are taken, so versions comes out as versions(db_version INTEGER), and
        // a migrated table may differ in spacing or constraints from a new one and still match.
        const QStringList columns = file.rows(
            QStringLiteral("SELECT name || ' ' || type FROM pragma_table_info('%1')").arg(name));
        tables << name + QStringLiteral("(") + columns.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    return tables.join(QLatin1Char('\n'));
}

// What schemaOf() must give for a migrated file, tables in name order. The constant after it holds
// the full statements of a new file, so a change of schema touches both, and the version 11 that
// the tests expect.
const char kCurrentSchema[] =
    "accounts(account_id INTEGER, email_account_id INTEGER)\n"
    "applying_collections(account_id INTEGER, server_id TEXT)\n"
    "asked_server_versions(account_id INTEGER, collection_id TEXT, server_id TEXT)\n"
    "calendar(id INTEGER, account_id INTEGER, server_id TEXT, collection_id TEXT, local_id TEXT, "
    "timestamp INTEGER)\n"
    "calendar_writes(account_id INTEGER, sequence INTEGER, kind INTEGER)\n"
    "collections(id INTEGER, account_id INTEGER, server_id TEXT, server_parent_id TEXT, local_id TEXT, "
    "local_parent_id TEXT, synckey TEXT, type INTEGER, display_name TEXT, saved_in_storage INTEGER)\n"
    "contacts(id INTEGER, account_id INTEGER, server_id TEXT, collection_id TEXT, local_id TEXT, "
    "avatar_url TEXT, confirmed_slots TEXT)\n"
    "emails(id INTEGER, account_id INTEGER, server_id TEXT, collection_id TEXT, local_id TEXT)\n"
    "kept_answers(id INTEGER, account_id INTEGER, request_message INTEGER, event_id TEXT, instance_id INTEGER, "
    "response INTEGER, reply INTEGER, taken INTEGER, organizer TEXT, meeting_uid TEXT)\n"
    "moves_in_flight(account_id INTEGER, collection_id TEXT, destination_id TEXT, server_id TEXT, local_id TEXT, "
    "content TEXT, deleted INTEGER)\n"
    "retaken_collections(account_id INTEGER, server_id TEXT, lost_reply INTEGER)\n"
    "sends_in_flight(account_id INTEGER, local_id TEXT, message_id TEXT, sent_at INTEGER, found INTEGER)\n"
    "unconfirmed_adds(account_id INTEGER, collection_id TEXT, local_id TEXT, content TEXT)\n"
    "versions(db_version INTEGER)";

// Every table of a new file as SQLite keeps it: other readers of the file
// rely on exactly these tables.
const char kNewFileObjects[] =
    "table|accounts|CREATE TABLE accounts ( account_id INTEGER, email_account_id INTEGER )\n"
    "table|applying_collections|CREATE TABLE applying_collections ( account_id INTEGER, server_id TEXT )\n"
    "table|asked_server_versions|CREATE TABLE asked_server_versions ( account_id INTEGER, collection_id TEXT, "
    "server_id TEXT )\n"
    "table|calendar|CREATE TABLE calendar ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
    "server_id TEXT, collection_id TEXT, local_id TEXT , timestamp INTEGER )\n"
    "table|calendar_writes|CREATE TABLE calendar_writes ( account_id INTEGER, sequence INTEGER, kind INTEGER )\n"
    "table|collections|CREATE TABLE collections ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
    "server_id TEXT, server_parent_id TEXT, local_id TEXT, local_parent_id TEXT, synckey TEXT, type INTEGER, "
    "display_name TEXT, saved_in_storage INTEGER )\n"
    "table|contacts|CREATE TABLE contacts ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
    "server_id TEXT, collection_id TEXT, local_id TEXT, avatar_url TEXT, confirmed_slots TEXT )\n"
    "table|emails|CREATE TABLE emails ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
    "server_id TEXT, collection_id TEXT, local_id TEXT )\n"
    "table|kept_answers|CREATE TABLE kept_answers ( id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
    "request_message INTEGER, event_id TEXT, instance_id INTEGER, response INTEGER, reply INTEGER, "
    "taken INTEGER, organizer TEXT, meeting_uid TEXT )\n"
    "table|moves_in_flight|CREATE TABLE moves_in_flight ( account_id INTEGER, collection_id TEXT, "
    "destination_id TEXT, server_id TEXT, local_id TEXT, content TEXT, deleted INTEGER )\n"
    "table|retaken_collections|CREATE TABLE retaken_collections ( account_id INTEGER, server_id TEXT, "
    "lost_reply INTEGER )\n"
    "table|sends_in_flight|CREATE TABLE sends_in_flight ( account_id INTEGER, local_id TEXT, message_id TEXT, "
    "sent_at INTEGER, found INTEGER )\n"
    "table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)\n"
    "table|unconfirmed_adds|CREATE TABLE unconfirmed_adds ( account_id INTEGER, collection_id TEXT, "
    "local_id TEXT, content TEXT )\n"
    "table|versions|CREATE TABLE versions ( db_version INTEGER )";

} // namespace

class tst_DatabaseFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void freshHomeGetsCurrentSchema();
    void olderFileMigratesWithItsData_data();
    void olderFileMigratesWithItsData();
    void laterFileKeepsItsMappings();
    void refusedFileIsLeftAsItIs_data();
    void refusedFileIsLeftAsItIs();
    void unfinishedMigrationIsTakenUpAtNextStart_data();
    void unfinishedMigrationIsTakenUpAtNextStart();
    void damageFoundInUseStopsAllUse();
    void idleConnectionClosesAndReopens();
    void useKeepsIdleConnectionOpen();
};

// Runs after each test and data row. The idle interval is static and would outlast the instance,
// so a test's short value is set back here. The side files go too: a leftover -wal or -journal
// could be applied to the next file made under this name.
void tst_DatabaseFile::cleanup()
{
    EasDatabase::releaseInstance();
    EasDatabase::setIdleInterval(60000);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(databasePath() + QLatin1String(suffix));
}

void tst_DatabaseFile::freshHomeGetsCurrentSchema()
{
    // Shows that nothing is left from another test, or the engine would be opening a file rather
    // than making one.
    QVERIFY(!QFile::exists(databasePath()));

    EasDatabase::instance();

    QVERIFY(QFile::exists(databasePath()));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(databaseFolder()).permissions() & others, QFile::Permissions());
    QVERIFY(QFileInfo(databaseFolder()).isWritable());
    SqliteFile file(databasePath());
    // sqlite_sequence counts here, unlike in schemaOf(), because only indexes are left out. The
    // statements are compared to the letter, spaces included.
    QCOMPARE(file.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE type <> 'index' ORDER BY name"))
                 .join(QLatin1Char('\n')),
             QString::fromLatin1(kNewFileObjects));
    // Look-ups by server id and by local id go through indexes, not whole tables.
    QCOMPARE(file.rows(QStringLiteral("SELECT tbl_name || '(' || name || ')' FROM sqlite_master "
                                      "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name")),
             QStringList({QStringLiteral("calendar(calendar_local_id_idx)"),
                          QStringLiteral("calendar(calendar_server_id_idx)"),
                          QStringLiteral("calendar(calendar_unique_idx)"),
                          QStringLiteral("collections(collections_local_id_idx)"),
                          QStringLiteral("collections(collections_server_id_idx)"),
                          QStringLiteral("contacts(contacts_local_id_idx)"),
                          QStringLiteral("contacts(contacts_server_id_idx)"),
                          QStringLiteral("contacts(contacts_unique_idx)"),
                          QStringLiteral("emails(emails_local_id_idx)"),
                          QStringLiteral("emails(emails_server_id_idx)"),
                          QStringLiteral("emails(emails_unique_idx)")}));
    QCOMPARE(file.rows(QStringLiteral("SELECT db_version FROM versions")), QStringList{QStringLiteral("11")});
    QCOMPARE(file.rows(QStringLiteral("SELECT count(*) FROM collections")), QStringList{QStringLiteral("0")});
}

void tst_DatabaseFile::olderFileMigratesWithItsData_data()
{
    // Each folders entry is server_id|synckey|type|display_name|saved_in_storage. In
    // "3|0|9|Contacts|1" folder 3 of type 9 has key 0, while the entry that starts with a bar has
    // an empty server id and holds the account's own key, 41.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("eventTimestamp");
    QTest::addColumn<QString>("sends");

    // Contacts folders go back to sync key "0"; every other key stays.
    QTest::newRow("version-1") << "version-1.sql"
        << lines({"|41|0|NULL|1", "1|17|2|NULL|1", "2|9|8|NULL|1", "3|0|9|NULL|1", "4|0|14|NULL|1"})
        << "NULL" << "0";
    // From here on folder names come through, while event times are NULL until version 3.
    QTest::newRow("version-2") << "version-2.sql"
        << lines({"|41|0||0", "1|17|2|Inbox|1", "2|9|8|Calendar|0", "3|0|9|Contacts|1", "4|0|14|Friends|1"})
        << "NULL" << "0";
    QTest::newRow("version-3") << "version-3.sql"
        << lines({"|41|0||0", "1|17|2|Inbox|1", "2|9|8|Calendar|0", "3|0|9|Contacts|1", "4|0|14|Friends|1"})
        << "1700000000" << "0";
    QTest::newRow("version-4") << "version-4.sql"
        << lines({"|41|0||0", "1|17|2|Inbox|1", "2|9|8|Calendar|0", "3|0|9|Contacts|1", "4|0|14|Friends|1"})
        << "1700000000" << "0";
    // Version 7 adds the table of sends in flight, empty; version 8 that of
    // moves in flight, empty, the sends kept.
    QTest::newRow("version-6") << "version-6.sql"
        << lines({"|41|0||0", "1|17|2|Inbox|1", "2|9|8|Calendar|0", "3|23|9|Contacts|1", "4|8|14|Friends|1"})
        << "1700000000" << "0";
    // The one fixture with a send in flight: it must still be counted after the migration.
    QTest::newRow("version-7") << "version-7.sql"
        << lines({"|41|0||0", "1|17|2|Inbox|1", "2|9|8|Calendar|0", "3|23|9|Contacts|1", "4|8|14|Friends|1"})
        << "1700000000" << "1";
}

void tst_DatabaseFile::olderFileMigratesWithItsData()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, folders);
    QFETCH(QString, eventTimestamp);
    QFETCH(QString, sends);
    QVERIFY(SqliteFile::buildFromFixture(fixture, databasePath()));

    EasDatabase *database = EasDatabase::instance();

    SqliteFile file(databasePath());
    QCOMPARE(schemaOf(file), QString::fromLatin1(kCurrentSchema));
    QCOMPARE(file.rows(QStringLiteral("SELECT db_version FROM versions")), QStringList{QStringLiteral("11")});
    QCOMPARE(file.rows(QStringLiteral(
                 "SELECT server_id, synckey, type, display_name, saved_in_storage FROM collections ORDER BY id")),
             folders);
    QCOMPARE(file.rows(QStringLiteral("SELECT server_id, collection_id, local_id, timestamp FROM calendar")),
             QStringList{QStringLiteral("2:1|2|uid-1|") + eventTimestamp});
    QCOMPARE(file.rows(QStringLiteral("SELECT count(*) FROM contacts")), QStringList{QStringLiteral("0")});
    QCOMPARE(file.rows(QStringLiteral("SELECT count(*) FROM sends_in_flight")), QStringList{sends});
    QCOMPARE(file.rows(QStringLiteral("SELECT count(*) FROM moves_in_flight")), QStringList{QStringLiteral("0")});
    QCOMPARE(file.rows(QStringLiteral("SELECT count(*) FROM calendar_writes")), QStringList{QStringLiteral("0")});

    // The engine reads the migrated rows like its own.
    QCOMPARE(database->emailAccountId(7), quint64(3));
    QCOMPARE(database->folderSyncKey(7), QStringLiteral("41"));
    // The quote, semicolon and percent sign in the second local id must come through unchanged, as
    // each could upset a statement put together from text.
    const QMap<QString, QString> emails{{QStringLiteral("1:1"), QStringLiteral("101")},
                                        {QStringLiteral("1:2"), QStringLiteral("it's; 100%")}};
    QCOMPARE(database->serverToLocalEmailIds(7), emails);
    // An event without a stored time reads as TimestampInvalid, which is the case for versions 1
    // and 2.
    QCOMPARE(database->calendarItemUpdateTime(7, QStringLiteral("uid-1")),
             eventTimestamp == QLatin1String("NULL") ? uint(EasDatabase::TimestampInvalid) : 1700000000u);
}

// A file made after contacts were last synchronised again from scratch keeps
// its contacts and their folders' keys. One server id of a folder maps to one
// local item: a file holding two rows for one keeps the later, and a batch
// naming one twice stores it once. The fixture is a real file of schema 5,
// made once from the text beside it: sqlite3 version-5.db < version-5.sql
void tst_DatabaseFile::laterFileKeepsItsMappings()
{
    QVERIFY(SqliteFile::copyFixture(QStringLiteral("version-5.db"), databasePath()));
    QCOMPARE(SqliteFile(databasePath()).rows(QStringLiteral("SELECT db_version FROM versions")),
             QStringList{QStringLiteral("5")});

    EasDatabase *database = EasDatabase::instance();

    {
        SqliteFile file(databasePath());
        QCOMPARE(file.rows(QStringLiteral("SELECT db_version FROM versions")), QStringList{QStringLiteral("11")});
        QCOMPARE(file.rows(QStringLiteral("SELECT server_id, synckey FROM collections WHERE type IN (9, 14) ORDER BY id")),
                 (QStringList{QStringLiteral("3|23"), QStringLiteral("4|8")}));
        QCOMPARE(file.rows(QStringLiteral("SELECT server_id, local_id FROM calendar")),
                 QStringList{QStringLiteral("2:1|uid-new")});
        QCOMPARE(file.rows(QStringLiteral("SELECT server_id, local_id FROM contacts ORDER BY server_id")),
                 (QStringList{QStringLiteral("3:1|contact-new"), QStringLiteral("3:2|contact-2")}));
        // Contacts synchronised before the record of the slots the server
        // holds have none.
        QCOMPARE(file.rows(QStringLiteral("SELECT count(*) FROM contacts WHERE confirmed_slots IS NULL")),
                 QStringList{QStringLiteral("2")});
        // The id 1:1 occurs in folders 1 and 5 and stays twice, because a mapping is unique within
        // a folder and not across the account.
        QCOMPARE(file.rows(QStringLiteral("SELECT collection_id, server_id, local_id FROM emails ORDER BY local_id")),
                 (QStringList{QStringLiteral("1|1:1|102"), QStringLiteral("5|1:1|501")}));
    }

    // Both items share server id 3:9 and folder 3 and differ in the local id, so one row can stay:
    // contact-b, the later in the list.
    EasContactsItem first;
    first.setServerId(QStringLiteral("3:9"));
    first.setCollectionId(QStringLiteral("3"));
    first.setLocalId(QStringLiteral("contact-a"));
    EasContactsItem second = first;
    second.setLocalId(QStringLiteral("contact-b"));
    QVERIFY(database->addContactsItems(7, {first, second}));
    SqliteFile file(databasePath());
    QCOMPARE(file.rows(QStringLiteral("SELECT local_id FROM contacts WHERE server_id = '3:9'")),
             QStringList{QStringLiteral("contact-b")});
}

void tst_DatabaseFile::refusedFileIsLeftAsItIs_data()
{
    // fixture is the file to build, damage what is done to its bytes, empty for nothing, and why a
    // piece of text that refusal() must contain.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("why");

    // A later build wrote it: the engine was downgraded since.
    QTest::newRow("newer-version") << "version-12.sql" << QString() << "wrong DB version 12, newer than";
    QTest::newRow("versions-without-row") << "versions-empty.sql" << QString() << "holds no version";
    // An SQLite file opens with a fixed text of 16 bytes; with zeros there it is no longer taken
    // for a database, though the pages after it are whole.
    QTest::newRow("header-overwritten") << "version-7.sql" << "header" << "the file is damaged";
    QTest::newRow("cut-after-a-page") << "version-7.sql" << "cut" << "the file is damaged";
}

// Nothing is read from it, written to it, or taken for an empty account:
// a key that cannot be read is no "0", which would have the server start
// the account over.
void tst_DatabaseFile::refusedFileIsLeftAsItIs()
{
    QFETCH(QString, fixture);
    QFETCH(QString, damage);
    QFETCH(QString, why);
    QVERIFY(SqliteFile::buildFromFixture(fixture, databasePath()));
    QFile file(databasePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    QVERIFY(bytes.size() > 2 * kPageSize);
    if (damage == QLatin1String("header"))
        bytes.replace(0, 16, QByteArray(16, '\0'));
    else if (damage == QLatin1String("cut"))
        bytes.truncate(kPageSize);
    // Emptied first, so that the shortened bytes do not leave the old end of the file behind them.
    QVERIFY(file.resize(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    EasDatabase *database = EasDatabase::instance();

    QVERIFY(!database->isUsable());
    QVERIFY2(database->refusal().contains(why), qPrintable(database->refusal()));
    // Null and not "0": folderSyncKey() gives "0" for an account it has no key for, and the two
    // must stay apart.
    QVERIFY(database->folderSyncKey(7).isNull());
    // This write, and the account set up after it, must leave no trace; the byte comparison at the
    // end would show one.
    QVERIFY(!database->setFolderSyncKey(7, QStringLiteral("42")));
    database->initializeAccount(8);
    QCOMPARE(database->emailAccountId(7), quint64(0));
    // Released before the file is read again, so that anything written on closing would show up as
    // well.
    EasDatabase::releaseInstance();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == bytes);
    // Writes in WAL mode would go to this side file first and leave the main one equal, so its
    // absence is checked too.
    QVERIFY(!QFile::exists(databasePath() + QStringLiteral("-wal")));
}

void tst_DatabaseFile::unfinishedMigrationIsTakenUpAtNextStart_data()
{
    // versionBefore is what the file must say after the failed start. versionAfterRestart is what
    // it says after the second, and 11 there also means that the engine must be usable.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<QString>("versionBefore");
    QTest::addColumn<QString>("versionAfterRestart");

    // A file from before versioning is marked 1 first. Version 2 adds a
    // column this one already has: it stays refused.
    QTest::newRow("column-already-there") << "version-1-display-name.sql" << false << "1" << "1";
    QTest::newRow("disk-full") << "version-7.sql" << true << "7" << "11";
}

// A migration that could not finish leaves the file at the version before
// it, and the engine does not work on a schema it does not know; the next
// start takes the migration up again before anything else.
void tst_DatabaseFile::unfinishedMigrationIsTakenUpAtNextStart()
{
    QFETCH(QString, fixture);
    QFETCH(bool, diskFull);
    QFETCH(QString, versionBefore);
    QFETCH(QString, versionAfterRestart);
    QVERIFY(SqliteFile::buildFromFixture(fixture, databasePath()));

    {
        // The limit is the file's present size, so pages can be rewritten in place but the file
        // cannot grow. Without diskFull the pointer is null and no limit applies.
        QScopedPointer<FileSizeLimit> limit(diskFull ? new FileSizeLimit(QFileInfo(databasePath()).size())
                                                     : nullptr);
        EasDatabase *database = EasDatabase::instance();
        QVERIFY(!database->isUsable());
        QVERIFY2(database->refusal().contains(QLatin1String("could not finish")), qPrintable(database->refusal()));
        QVERIFY(database->folderSyncKey(7).isNull());
        // The engine is released while the limit still holds; the limit goes at the end of the
        // block, so the start further down has room again.
        EasDatabase::releaseInstance();
    }
    {
        SqliteFile file(databasePath());
        QCOMPARE(file.rows(QStringLiteral("SELECT db_version FROM versions")), QStringList{versionBefore});
        QCOMPARE(file.rows(QStringLiteral("SELECT count(*) > 0 FROM collections WHERE account_id = 7")),
                 QStringList{QStringLiteral("1")});
    }

    // The second start, with no limit in place. version-7.sql goes from 7 to 11 now, while the
    // file with the column already there is refused again at 1.
    EasDatabase *database = EasDatabase::instance();

    QCOMPARE(database->isUsable(), versionAfterRestart == QLatin1String("11"));
    SqliteFile file(databasePath());
    QCOMPARE(file.rows(QStringLiteral("SELECT db_version FROM versions")), QStringList{versionAfterRestart});
    if (database->isUsable()) {
        QCOMPARE(schemaOf(file), QString::fromLatin1(kCurrentSchema));
        QCOMPARE(database->folderSyncKey(7), QStringLiteral("41"));
    }
}

// The file is found damaged while the engine uses it: from then on the
// engine says so and leaves it, rather than reading the account as new.
void tst_DatabaseFile::damageFoundInUseStopsAllUse()
{
    EasDatabase *database = EasDatabase::instance();
    QVERIFY(database->setFolderSyncKey(7, QStringLiteral("41")));
    // Away from the engine's connection, as another writer or the disk would.
    EasDatabase::setIdleInterval(0);
    // instance() starts the idle timer again, now with the interval of 0, so the connection closes
    // once events are handled.
    EasDatabase::instance();
    QTRY_VERIFY_WITH_TIMEOUT(!connectionOpen(), 20000);
    QFile file(databasePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The length stays the same and just the first 16 bytes change. The seek to 0 is needed
    // because readAll() left the position at the end.
    bytes.replace(0, 16, QByteArray(16, '\0'));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    // The stored key was 41, so a null here shows that the reopened file was found damaged and not
    // read as a new account.
    QVERIFY(EasDatabase::instance()->folderSyncKey(7).isNull());
    QVERIFY(!database->isUsable());
    QVERIFY2(database->refusal().contains(QLatin1String("the file is damaged")), qPrintable(database->refusal()));
    QVERIFY(!EasDatabase::instance()->setFolderSyncKey(7, QStringLiteral("0")));
    EasDatabase::releaseInstance();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == bytes);
}

void tst_DatabaseFile::idleConnectionClosesAndReopens()
{
    EasDatabase::setIdleInterval(50);
    EasDatabase *database = EasDatabase::instance();
    QVERIFY(connectionOpen());

    // The waiting macro runs the event loop, without which the idle timer could not fire.
    QTRY_VERIFY_WITH_TIMEOUT(!connectionOpen(), 20000);

    // Closing for idleness ends the connection and not the object, so a pointer kept by a caller
    // still names the same instance; a call of instance() reopens the connection.
    QVERIFY(EasDatabase::instance() == database);
    QVERIFY(connectionOpen());
    // An account without a stored key reads as "0", unlike the null of a refused file.
    QCOMPARE(database->folderSyncKey(1), QStringLiteral("0"));
    QTRY_VERIFY_WITH_TIMEOUT(!connectionOpen(), 20000);

    // Adding an account reopens it too.
    database->onAccountAdded(2);
    QVERIFY(connectionOpen());
    QCOMPARE(database->emailAccountId(2), quint64(0));
    QTRY_VERIFY_WITH_TIMEOUT(!connectionOpen(), 20000);
}

void tst_DatabaseFile::useKeepsIdleConnectionOpen()
{
    // A use just before the idle interval runs out starts it again in full,
    // so the connection stays open; left unused to the end, it closes. The
    // test runs the interval out itself, so a slow machine cannot.
    EasDatabase *database = EasDatabase::instance();
    // The timer is found by its object name as a child of the database, so renaming it or giving
    // it another parent breaks this test.
    QTimer *idle = database->findChild<QTimer *>(QStringLiteral("idleRelease"));
    QVERIFY(idle);
    QVERIFY(idle->isActive());

    // Due at once, but no events are handled before the next line, so the call of instance()
    // restarts it before it can fire.
    idle->start(0);
    EasDatabase::instance();
    // With the 60000 ms that cleanup() sets, more than 30000 must remain; a timer still at 0 would
    // fail here.
    QVERIFY(idle->remainingTime() > EasDatabase::idleInterval() / 2);
    QCoreApplication::processEvents();
    QVERIFY(connectionOpen());

    idle->start(0);
    QTRY_VERIFY_WITH_TIMEOUT(!connectionOpen(), 20000);
}

QTEST_GUILESS_MAIN(tst_DatabaseFile)
#include "tst_databasefile.moc"

/*
 * Kills a process in the middle of a database operation and checks that the file holds either the
 * old state or the finished one. The parent seeds the engine's file, runs the operation to its end
 * on a copy to learn the finished state, then starts this same program with arguments that main()
 * sends to runChild(). The child counts changed rows through an SQLite update hook, reports on
 * standard output and waits to be killed. Both sides go through runOperation(), so they do the
 * same work.
 */
#include "easdatabase.h"
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easemailitem.h"
#include "eastags.h"
#include "sqlitefile.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QtTest>

#include <sqlite3.h>
#include <unistd.h>

// A writer killed in the middle of an operation must leave the file as it was
// before the operation or as it is after it, never in between. The test runs
// itself again as a child that performs one operation and stops dead after a
// given number of changed rows; the parent kills it there with SIGKILL.

namespace {

const char kChildArgument[] = "--crash-child";

QString databaseFolder()
{
    return QDir::homePath() + QStringLiteral("/.local/share/system/privileged/eas-tessaril/");
}

QString databasePath()
{
    return databaseFolder() + QStringLiteral("tessaril_eas.db");
}

// One account gets a row in accounts, a collections row with an empty server id and key 41, and
// count rows each in collections, calendar, contacts and emails: with 200 that is 1 + 1 + 4 * 200
// = 802 rows. The recursive query yields 1 before it tests the limit, so a count below 1 still
// gives one row in each of the four.
QString seedRows(quint64 account, int count)
{
    return QStringLiteral(
               "INSERT INTO accounts VALUES (%1, 0);"
               "INSERT INTO collections VALUES (NULL, %1, '', '', '', '', '41', 0, '', 0);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
               "INSERT INTO collections SELECT NULL, %1, 'f' || i, '0', 'l' || i, '', 'k' || i, 12, 'F' || i, 1 FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
               "INSERT INTO calendar SELECT NULL, %1, 'c:' || i, 'f1', 'uid-' || i, i FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
               "INSERT INTO contacts SELECT NULL, %1, 'p:' || i, 'f2', 'contact-' || i, '', NULL FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
               "INSERT INTO emails SELECT NULL, %1, 'm:' || i, 'f3', i FROM n;")
        .arg(account)
        .arg(count);
}

QStringList serverIds(const char *prefix, int count)
{
    QStringList ids;
    for (int i = 1; i <= count; ++i)
        ids << QString::fromLatin1(prefix) + QString::number(i);
    return ids;
}

template<typename Item>
QList<Item> items(const char *prefix, int first, int count, const char *collectionId)
{
    QList<Item> list;
    for (int i = first; i < first + count; ++i) {
        Item item;
        item.setServerId(QString::fromLatin1(prefix) + QString::number(i));
        item.setCollectionId(QString::fromLatin1(collectionId));
        item.setLocalId(QStringLiteral("new-") + QString::number(i));
        item.appendChangedField(EasTag::AirSyncCollectionId);
        list << item;
    }
    return list;
}

// Item i is called moved:i but names m:i as its previous id, so moved:1 points at the seeded email
// m:1.
QList<EasEmailItem> movedEmails(int count)
{
    QList<EasEmailItem> list = items<EasEmailItem>("moved:", 1, count, "archive");
    for (int i = 0; i < count; ++i)
        list[i].setPreviousServerId(QStringLiteral("m:") + QString::number(i + 1));
    return list;
}

QList<EasFolderItem> folders(int first, int count)
{
    QList<EasFolderItem> list;
    for (int i = first; i < first + count; ++i) {
        EasFolderItem folder;
        folder.setServerId(QStringLiteral("f") + QString::number(i));
        folder.setLocalId(QStringLiteral("nl") + QString::number(i));
        folder.setType(EasFolderItem::UserCreatedMailFolder);
        folder.setSavedInStorage(true);
        list << folder;
    }
    return list;
}

// The operations under test, each writing many rows of several statements.
bool runOperation(const QString &name)
{
    EasDatabase *database = EasDatabase::instance();
    if (name == QLatin1String("email-changes")) {
        // Ids 201 to 300 are not in the seed, 1 to 100 are and now name another collection, and
        // mid(100) leaves m:101 to m:200 as bare ids: three lists that share no row. The calendar
        // and contacts cases are split alike.
        return database->emailItemsChanges(7, items<EasEmailItem>("m:", 201, 100, "f3"),
                                           items<EasEmailItem>("m:", 1, 100, "archive"), serverIds("m:", 200).mid(100));
    }
    if (name == QLatin1String("calendar-changes")) {
        return database->calendarItemsChanges(7, items<EasCalendarItem>("c:", 201, 100, "f1"),
                                              items<EasCalendarItem>("c:", 1, 100, "other"),
                                              serverIds("c:", 200).mid(100), {});
    }
    if (name == QLatin1String("contacts-changes")) {
        return database->contactsItemsChanges(7, items<EasContactsItem>("p:", 201, 100, "f2"),
                                              items<EasContactsItem>("p:", 1, 100, "other"),
                                              serverIds("p:", 200).mid(100));
    }
    if (name == QLatin1String("moved-emails"))
        return database->updateMovedEmailItems(7, movedEmails(200));
    if (name == QLatin1String("folder-changes"))
        return database->folderItemsChanges(7, folders(201, 100), folders(1, 100), serverIds("f", 200).mid(100));
    if (name == QLatin1String("remove-account"))
        return database->removeAccount(7);
    if (name == QLatin1String("clean-up"))
        return database->cleanUp({5});
    if (name == QLatin1String("clear-account")) {
        database->clearAccount(7);
        return true;
    }
    if (name == QLatin1String("delete-calendar-items"))
        return database->deleteCalendarItems(7, serverIds("c:", 200));
    if (name == QLatin1String("delete-folders"))
        return database->deleteFolderItems(7, serverIds("f", 200));
    return false;
}

// Every row of every table, so that two states compare as texts.
QString dumpOf(const QString &path)
{
    SqliteFile file(path);
    QStringList dump;
    // Just versions and the five tables that seedRows() fills are compared. Row order is fixed by
    // rowid, so equal contents give equal texts.
    for (const char *table : {"versions", "accounts", "collections", "calendar", "contacts", "emails"}) {
        dump << QString::fromLatin1(table)
             << file.rows(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)));
    }
    return dump.join(QLatin1Char('\n'));
}

int gChangesLeft = 0;

void stopAfterChanges(void *, int, const char *, const char *, sqlite3_int64)
{
    // With 150 the first 149 calls return and the 150th goes on, while its statement is still
    // running.
    if (--gChangesLeft != 0)
        return;
    // Tell the parent where we are, then wait for the kill mid-statement.
    const char line[] = "stopped\n";
    // write() puts the line into the pipe at once, where buffered output could stay in this
    // process and leave the parent waiting; the - 1 drops the closing null byte.
    if (write(STDOUT_FILENO, line, sizeof(line) - 1) < 0)
        _exit(2);
    // pause() returns after a handled signal, hence the loop: the operation must not go on before
    // SIGKILL arrives.
    for (;;)
        pause();
}

// The exit codes tell the parent why no stop came: 2 when the line could not be written, 3 when
// the driver gives no sqlite3 handle, 4 when the operation ended first.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EasDatabase *database = EasDatabase::instance();
    Q_UNUSED(database)
    const QVariant handle = QSqlDatabase::database(QStringLiteral("tessaril-eas-db")).driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return 3;
    gChangesLeft = QByteArray(argv[3]).toInt();
    // An update hook sees only changes made through its own connection, so it goes on the engine's
    // handle. It is set after the engine has opened the file, which keeps rows written while
    // opening out of the count.
    sqlite3_update_hook(*static_cast<sqlite3 *const *>(handle.constData()), stopAfterChanges, nullptr);
    runOperation(QString::fromUtf8(argv[2]));
    // Finishing without having stopped means the operation changed too few rows.
    return 4;
}

} // namespace

class tst_DatabaseCrash : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void killedWriterLeavesBeforeOrAfter_data();
    void killedWriterLeavesBeforeOrAfter();
};

// Runs after each data row. The copy has to go because QFile::copy() does not overwrite, and the
// next row would fail on it.
void tst_DatabaseCrash::cleanup()
{
    EasDatabase::releaseInstance();
    QFile::remove(databasePath());
    QFile::remove(databaseFolder() + QStringLiteral("after.db"));
}

void tst_DatabaseCrash::killedWriterLeavesBeforeOrAfter_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("stopAfter");

    // Rows per table and account: 200; the kill falls well inside the work.
    QTest::newRow("remove-account") << "remove-account" << 450;
    // 900 is more than the 802 rows seeded for one large account, so deleting a single account
    // would not reach the stop.
    QTest::newRow("clean-up") << "clean-up" << 900;
    QTest::newRow("clear-account") << "clear-account" << 450;
    QTest::newRow("delete-calendar-items") << "delete-calendar-items" << 100;
    QTest::newRow("delete-folders") << "delete-folders" << 100;
    QTest::newRow("email-changes") << "email-changes" << 150;
    QTest::newRow("calendar-changes") << "calendar-changes" << 150;
    QTest::newRow("contacts-changes") << "contacts-changes" << 150;
    QTest::newRow("moved-emails") << "moved-emails" << 100;
    QTest::newRow("folder-changes") << "folder-changes" << 150;
}

void tst_DatabaseCrash::killedWriterLeavesBeforeOrAfter()
{
    QFETCH(QString, operation);
    QFETCH(int, stopAfter);

    EasDatabase::instance();
    EasDatabase::releaseInstance();
    {
        SqliteFile file(databasePath());
        QVERIFY2(file.exec(seedRows(5, 20) + seedRows(7, 200) + seedRows(8, 200)), qPrintable(file.lastError()));
    }
    const QString before = dumpOf(databasePath());

    // The state after: the same operation run to its end on a copy.
    const QString copy = databaseFolder() + QStringLiteral("after.db");
    QVERIFY(QFile::copy(databasePath(), copy));
    // In this process the engine now works on the copy; the child opens the original under the
    // default name.
    EasDatabase::initializeInstance(nullptr, EasDatabase::DB_PATH, "after.db");
    QVERIFY(runOperation(operation));
    EasDatabase::releaseInstance();
    const QString after = dumpOf(copy);
    // An operation that changed nothing would pass the last check whatever the kill did.
    QVERIFY(after != before);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(kChildArgument), operation, QString::number(stopAfter)});
    QVERIFY(child.waitForStarted());
    while (!child.canReadLine() && child.state() == QProcess::Running)
        child.waitForReadyRead(20000);
    QVERIFY2(child.canReadLine(), qPrintable(QStringLiteral("the writer ended with %1 before it stopped")
                                                    .arg(child.exitCode())));
    QCOMPARE(child.readLine(), QByteArray("stopped\n"));
    child.kill();
    // The dead child must be gone before the file is read, as its locks last as long as it does.
    // Opening the file then lets SQLite undo what was not committed.
    QVERIFY(child.waitForFinished());

    const QString state = dumpOf(databasePath());
    QVERIFY2(state == before || state == after, "the killed operation left a state between before and after");
}

int main(int argc, char **argv)
{
    // Has to come before QTest::qExec(), which would take the child's arguments for its own
    // options and test names.
    if (argc == 4 && qstrcmp(argv[1], kChildArgument) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_DatabaseCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_databasecrash.moc"

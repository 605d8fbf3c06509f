/*
 * Checks that clearing an account resets both its stored state and the live account object: the
 * test gives an account that the running engine holds a folder sync key, an email row and a
 * finished first sync, clears it, then expects the flag off, the key at "0" and no rows.
 */
#include "easaccount.h"
#include "easdatabase.h"
#include "enginefixture.h"
#include "sqlitefile.h"

#include <QtTest>

// Resetting an account the engine holds: rows go, and its first sync is due again.
class tst_DatabaseClearAccount : public QObject
{
    Q_OBJECT

private slots:
    void clearAccountRestartsFirstSync();
};

void tst_DatabaseClearAccount::clearAccountRestartsFirstSync()
{
    EngineFixture engine;
    QVERIFY(engine.accounts().isValid());
    EasAccount *account = engine.startWith(QStringLiteral("tessarileas"));
    QVERIFY(account);
    const quint64 id = account->id();

    EasDatabase *database = EasDatabase::instance();
    QVERIFY(database->setFolderSyncKey(id, QStringLiteral("41")));
    // The row goes in and is counted through a handle apart from EasDatabase.
    SqliteFile file(engineDatabasePath());
    QVERIFY(file.exec(QStringLiteral("INSERT INTO emails VALUES (NULL, %1, '1:1', '1', '101');").arg(qint64(id))));
    account->setFirstSyncCompleted(true);
    QVERIFY(account->firstSyncCompleted());

    QVERIFY(database->clearAccount(id));

    QVERIFY(!account->firstSyncCompleted());
    QCOMPARE(database->folderSyncKey(id), QStringLiteral("0"));
    QCOMPARE(file.rows(QStringLiteral("SELECT count(*) FROM emails WHERE account_id=%1").arg(qint64(id))),
             QStringList{QStringLiteral("0")});
}

QTEST_GUILESS_MAIN(tst_DatabaseClearAccount)
#include "tst_databaseclearaccount.moc"

#include "easdatabase.h"
#include "sqlitefile.h"

#include <QtTest>

namespace {

QString databasePath()
{
    return QDir::homePath() + QStringLiteral("/.local/share/system/privileged/eas-tessaril/tessaril_eas.db");
}

bool seed(const char *sql)
{
    SqliteFile file(databasePath());
    if (file.exec(QString::fromUtf8(sql)))
        return true;
    qWarning() << file.lastError();
    return false;
}

QStringList rows(const char *sql)
{
    SqliteFile file(databasePath());
    return file.rows(QString::fromUtf8(sql));
}

typedef QMap<QString, QString> IdMap;

} // namespace

class tst_DatabaseFolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void folderSyncKeyStartsAtZero();
    void syncKeyTextRoundTrips_data();
    void syncKeyTextRoundTrips();
    void folderIdMapsLeaveOutUnmappedFolders();
    void savedInStorageFlagByLocalId();
    void deletedFoldersGoWithoutTheirMappings();

private:
    EasDatabase *mDatabase = nullptr;
};

void tst_DatabaseFolders::init()
{
    mDatabase = EasDatabase::instance();
}

void tst_DatabaseFolders::cleanup()
{
    EasDatabase::releaseInstance();
    QFile::remove(databasePath());
}

void tst_DatabaseFolders::folderSyncKeyStartsAtZero()
{
    QCOMPARE(mDatabase->folderSyncKey(7), QStringLiteral("0"));
    QVERIFY(mDatabase->setFolderSyncKey(7, QStringLiteral("5")));
    QCOMPARE(mDatabase->folderSyncKey(7), QStringLiteral("5"));
    QCOMPARE(mDatabase->folderSyncKey(8), QStringLiteral("0"));

    QCOMPARE(rows("SELECT account_id, synckey, type FROM collections ORDER BY id"),
             (QStringList{QStringLiteral("7|5|0"), QStringLiteral("8|0|0")}));
}

void tst_DatabaseFolders::syncKeyTextRoundTrips_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("quotes") << "{a'b\"c}";
    QTest::newRow("percent-and-markers") << "100% %1 %2 %L1";
    QTest::newRow("statement-text") << "x'; DROP TABLE collections; --";
    QTest::newRow("non-ascii") << QStringLiteral("cl\u00e9-\u4e2d");
}

void tst_DatabaseFolders::syncKeyTextRoundTrips()
{
    QFETCH(QString, key);

    QVERIFY(mDatabase->setFolderSyncKey(7, key));

    QCOMPARE(mDatabase->folderSyncKey(7), key);
    QCOMPARE(rows("SELECT count(*) FROM collections"), QStringList{QStringLiteral("1")});
}

void tst_DatabaseFolders::folderIdMapsLeaveOutUnmappedFolders()
{
    QVERIFY(seed("INSERT INTO collections VALUES (NULL, 7, '', '', '', '', '41', 0, '', 0);"
                 "INSERT INTO collections VALUES (NULL, 7, '1', '0', '5', '', '17', 2, 'Inbox', 1);"
                 "INSERT INTO collections VALUES (NULL, 7, '2', '0', '', '', '0', 8, 'Calendar', 0);"
                 "INSERT INTO collections VALUES (NULL, 7, '3', '0', 'nb-3', '', '0', 13, 'Mine', 1);"
                 "INSERT INTO collections VALUES (NULL, 8, '4', '0', 'nb-4', '', '0', 13, 'Other', 1);"));

    QCOMPARE(mDatabase->serverToLocalFolderIds(7),
             (IdMap{{QStringLiteral("1"), QStringLiteral("5")}, {QStringLiteral("3"), QStringLiteral("nb-3")}}));
    QCOMPARE(mDatabase->localToServerFolderIds(7),
             (IdMap{{QStringLiteral("5"), QStringLiteral("1")}, {QStringLiteral("nb-3"), QStringLiteral("3")}}));
}

void tst_DatabaseFolders::savedInStorageFlagByLocalId()
{
    QVERIFY(seed("INSERT INTO collections VALUES (NULL, 7, '3', '0', 'nb-3', '', '0', 13, 'Mine', 1);"
                 "INSERT INTO collections VALUES (NULL, 8, '3', '0', 'nb-3', '', '0', 13, 'Other', 1);"));

    QVERIFY(mDatabase->setSavedInStorage(7, QStringLiteral("nb-3"), false));

    QCOMPARE(rows("SELECT account_id, saved_in_storage FROM collections ORDER BY id"),
             (QStringList{QStringLiteral("7|0"), QStringLiteral("8|1")}));
}

void tst_DatabaseFolders::deletedFoldersGoWithoutTheirMappings()
{
    QVERIFY(seed("INSERT INTO collections VALUES (NULL, 7, '1', '0', '5', '', '17', 2, 'Inbox', 1);"
                 "INSERT INTO collections VALUES (NULL, 7, '2', '0', '6', '', '17', 12, 'Mine', 1);"
                 "INSERT INTO collections VALUES (NULL, 8, '1', '0', '7', '', '17', 2, 'Inbox', 1);"
                 "INSERT INTO emails VALUES (NULL, 7, '1:1', '1', '101');"));

    QVERIFY(mDatabase->deleteFolderItems(7, {QStringLiteral("1"), QStringLiteral("9")}));
    QVERIFY(mDatabase->deleteFolderItems(7, {}));

    QCOMPARE(rows("SELECT account_id, server_id FROM collections ORDER BY id"),
             (QStringList{QStringLiteral("7|2"), QStringLiteral("8|1")}));
    QCOMPARE(rows("SELECT count(*) FROM emails"), QStringList{QStringLiteral("1")});
}

QTEST_GUILESS_MAIN(tst_DatabaseFolders)
#include "tst_databasefolders.moc"

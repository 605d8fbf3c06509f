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

class tst_DatabaseMappings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void singleLookupsTellNoRowFromEmptyValue();
    void duplicateRowsGiveTheLaterValue();
    void storedEventTime_data();
    void storedEventTime();
    void localIdsOfOneCollection();
    void mapsSkipEmptyIdsAndKeepTheLaterRow();
    void mapsBelongToOneAccount();
    void avatarUrlsOfContacts();
    void clearingCollectionDeletesOnlyItsRows();
    void deletingByServerIdTakesEveryMatchingRow();

private:
    EasDatabase *mDatabase = nullptr;
};

void tst_DatabaseMappings::init()
{
    mDatabase = EasDatabase::instance();
}

void tst_DatabaseMappings::cleanup()
{
    EasDatabase::releaseInstance();
    QFile::remove(databasePath());
}

void tst_DatabaseMappings::singleLookupsTellNoRowFromEmptyValue()
{
    QVERIFY(seed("INSERT INTO calendar VALUES (NULL, 7, 'c1', '', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c2', 'cal', 'uid-2', 0);"
                 "INSERT INTO emails VALUES (NULL, 7, 'm1', '', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', 'inbox', '102');"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p1', '', 'contact-1', '');"));

    // The calendar look-ups need a non-empty value; the others take an empty one.
    QVERIFY(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c1")).isNull());
    QCOMPARE(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c2")), QStringLiteral("cal"));
    QVERIFY(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c9")).isNull());
    QCOMPARE(mDatabase->localToServerCalendarId(7, QStringLiteral("uid-2")), QStringLiteral("c2"));
    QVERIFY(mDatabase->localToServerCalendarId(7, QStringLiteral("uid-9")).isNull());

    const QString emptyCollection = mDatabase->folderServerIdByEmailServerId(7, QStringLiteral("m1"));
    QVERIFY(emptyCollection.isEmpty() && !emptyCollection.isNull());
    QCOMPARE(mDatabase->collectionServerIdFromEmailItemId(7, QStringLiteral("m2")), QStringLiteral("inbox"));
    QVERIFY(mDatabase->folderServerIdByEmailServerId(7, QStringLiteral("m9")).isNull());
    QVERIFY(mDatabase->folderServerIdByEmailServerId(8, QStringLiteral("m2")).isNull());

    // Matched against the contact's server id, whatever the name says.
    QVERIFY(mDatabase->folderServerIdByContactLocalId(7, QStringLiteral("contact-1")).isNull());
    QVERIFY(!mDatabase->folderServerIdByContactLocalId(7, QStringLiteral("p1")).isNull());
}

void tst_DatabaseMappings::duplicateRowsGiveTheLaterValue()
{
    QVERIFY(seed("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'first', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c1', 'second', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c2', 'third', 'uid-1', 0);"));

    QCOMPARE(mDatabase->serverCalendarIdToCollectionId(7, QStringLiteral("c1")), QStringLiteral("second"));
    QCOMPARE(mDatabase->localToServerCalendarId(7, QStringLiteral("uid-1")), QStringLiteral("c2"));
    QCOMPARE(mDatabase->serverCalendarIdToCollectionIds(7),
             (IdMap{{QStringLiteral("c1"), QStringLiteral("second")}, {QStringLiteral("c2"), QStringLiteral("third")}}));
}

void tst_DatabaseMappings::storedEventTime_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<uint>("expected");

    QTest::newRow("no-row") << QString() << uint(EasDatabase::TimestampInvalid);
    QTest::newRow("null") << "NULL" << uint(EasDatabase::TimestampInvalid);
    QTest::newRow("zero") << "0" << 0u;
    QTest::newRow("time") << "1700000000" << 1700000000u;
    QTest::newRow("invalid-marker") << "4294967295" << uint(EasDatabase::TimestampInvalid);
}

void tst_DatabaseMappings::storedEventTime()
{
    QFETCH(QString, stored);
    QFETCH(uint, expected);
    if (!stored.isNull()) {
        SqliteFile file(databasePath());
        QVERIFY(file.exec(QStringLiteral("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', %1);").arg(stored)));
    }

    QCOMPARE(mDatabase->calendarItemUpdateTime(7, QStringLiteral("uid-1")), expected);
    QCOMPARE(mDatabase->calendarItemUpdateTime(8, QStringLiteral("uid-1")), uint(EasDatabase::TimestampInvalid));
}

void tst_DatabaseMappings::localIdsOfOneCollection()
{
    QVERIFY(seed("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c2', '', 'uid-2', 0);"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c3', 'cal', '', 0);"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p2', 'work', 'contact-2', '');"
                 "INSERT INTO contacts VALUES (NULL, 8, 'p3', 'work', 'contact-3', '');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"));

    QCOMPARE(mDatabase->localCalendarIds(7, QStringLiteral("cal")), QStringList{QStringLiteral("uid-1")});
    // An empty collection is matched as such for events, and means all for contacts.
    QCOMPARE(mDatabase->localCalendarIds(7, QString()), QStringList{QStringLiteral("uid-2")});
    QCOMPARE(mDatabase->localContactIds(7, QStringLiteral("work")), QStringList{QStringLiteral("contact-2")});
    QCOMPARE(mDatabase->localContactIds(7, QString()),
             (QStringList{QStringLiteral("contact-1"), QStringLiteral("contact-2")}));
    QCOMPARE(mDatabase->localEmailIds(7, QStringLiteral("inbox")), QStringList{QStringLiteral("101")});
    QCOMPARE(mDatabase->localEmailIds(7, QStringLiteral("sent")), QStringList());
}

void tst_DatabaseMappings::mapsSkipEmptyIdsAndKeepTheLaterRow()
{
    QVERIFY(seed("INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', 'inbox', '');"
                 "INSERT INTO emails VALUES (NULL, 7, '', 'inbox', '103');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '104');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm5', 'inbox', NULL);"));

    QCOMPARE(mDatabase->serverToLocalEmailIds(7), (IdMap{{QStringLiteral("m1"), QStringLiteral("104")}}));
    QCOMPARE(mDatabase->localToServerEmailIds(7),
             (IdMap{{QStringLiteral("101"), QStringLiteral("m1")}, {QStringLiteral("104"), QStringLiteral("m1")}}));
}

void tst_DatabaseMappings::mapsBelongToOneAccount()
{
    QVERIFY(seed("INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO calendar VALUES (NULL, 8, 'c2', 'cal', 'uid-2', 0);"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p2', 'work', 'contact-2', '');"
                 "INSERT INTO contacts VALUES (NULL, 8, 'p3', 'work', 'contact-3', '');"));

    QCOMPARE(mDatabase->serverToLocalCalendarIds(7), (IdMap{{QStringLiteral("c1"), QStringLiteral("uid-1")}}));
    QCOMPARE(mDatabase->localToServerCalendarIds(8), (IdMap{{QStringLiteral("uid-2"), QStringLiteral("c2")}}));
    QCOMPARE(mDatabase->serverToLocalContactIds(8), (IdMap{{QStringLiteral("p3"), QStringLiteral("contact-3")}}));
    QCOMPARE(mDatabase->localToServerContactIds(7, QStringLiteral("work")),
             (IdMap{{QStringLiteral("contact-2"), QStringLiteral("p2")}}));
    QCOMPARE(mDatabase->localToServerContactIds(7, QString()),
             (IdMap{{QStringLiteral("contact-1"), QStringLiteral("p1")}, {QStringLiteral("contact-2"), QStringLiteral("p2")}}));
    QCOMPARE(mDatabase->serverToLocalEmailIds(9), IdMap());
}

void tst_DatabaseMappings::avatarUrlsOfContacts()
{
    QVERIFY(seed("INSERT INTO contacts VALUES (NULL, 7, 'p1', 'c', 'contact-1', 'file:///home/user/a b.jpg');"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p2', 'c', 'contact-2', '');"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p3', 'c', '', 'file:///home/user/c.jpg');"));

    const QMap<QString, QUrl> expected{
        {QStringLiteral("contact-1"), QUrl::fromLocalFile(QStringLiteral("/home/user/a b.jpg"))}};
    QCOMPARE(mDatabase->localContactIdsToAvatarsUrls(7), expected);
}

void tst_DatabaseMappings::clearingCollectionDeletesOnlyItsRows()
{
    QVERIFY(seed("INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', '', '102');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm3', 'sent', '103');"
                 "INSERT INTO emails VALUES (NULL, 8, 'm4', 'inbox', '104');"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"));

    // An empty collection id clears nothing, not even rows without a collection.
    QVERIFY(mDatabase->clearEmailFolder(7, QString()));
    QCOMPARE(rows("SELECT count(*) FROM emails"), QStringList{QStringLiteral("4")});

    QVERIFY(mDatabase->clearEmailFolder(7, QStringLiteral("inbox")));
    QVERIFY(mDatabase->clearCalendarFolder(7, QStringLiteral("cal")));
    QVERIFY(mDatabase->clearContactsFolder(7, QStringLiteral("other")));
    QCOMPARE(rows("SELECT server_id FROM emails ORDER BY id"),
             (QStringList{QStringLiteral("m2"), QStringLiteral("m3"), QStringLiteral("m4")}));
    QCOMPARE(rows("SELECT count(*) FROM calendar"), QStringList{QStringLiteral("0")});
    QCOMPARE(rows("SELECT count(*) FROM contacts"), QStringList{QStringLiteral("1")});
}

void tst_DatabaseMappings::deletingByServerIdTakesEveryMatchingRow()
{
    QVERIFY(seed("INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '101');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm1', 'inbox', '102');"
                 "INSERT INTO emails VALUES (NULL, 7, 'm2', 'inbox', '103');"
                 "INSERT INTO emails VALUES (NULL, 8, 'm1', 'inbox', '104');"
                 "INSERT INTO calendar VALUES (NULL, 7, 'c1', 'cal', 'uid-1', 0);"
                 "INSERT INTO contacts VALUES (NULL, 7, 'p1', 'friends', 'contact-1', '');"));

    QVERIFY(mDatabase->deleteEmailItems(7, {QStringLiteral("m1"), QStringLiteral("m9")}));
    QVERIFY(mDatabase->deleteCalendarItems(7, {QStringLiteral("c1")}));
    QVERIFY(mDatabase->deleteContactsItems(7, {}));

    QCOMPARE(rows("SELECT account_id, server_id FROM emails ORDER BY id"),
             (QStringList{QStringLiteral("7|m2"), QStringLiteral("8|m1")}));
    QCOMPARE(rows("SELECT count(*) FROM calendar"), QStringList{QStringLiteral("0")});
    QCOMPARE(rows("SELECT count(*) FROM contacts"), QStringList{QStringLiteral("1")});
}

QTEST_GUILESS_MAIN(tst_DatabaseMappings)
#include "tst_databasemappings.moc"

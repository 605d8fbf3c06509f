/*
 * Checks how a folder's numeric type decides whether it counts as mail, calendar or contacts, and
 * what a new and a cleared folder hold. The classification runs over a table of 20 type numbers,
 * which covers numbers that belong to none of the three classes. New and cleared folders differ in
 * their type, 18 against 0, yet neither falls into a class.
 */
#include "easfolderitem.h"

#include <QtTest>

class tst_EasFolderItem : public QObject
{
    Q_OBJECT

private slots:
    void newFolderIsUnidentified();
    void typeDecidesFolderClass_data();
    void typeDecidesFolderClass();
    void clearLeavesNoType();
};

void tst_EasFolderItem::newFolderIsUnidentified()
{
    const EasFolderItem folder;
    QCOMPARE(folder.type(), EasFolderItem::UnknownFolderType);
    // Pins the number behind the enumerator, so renumbering the enumeration fails here.
    QCOMPARE(int(folder.type()), 18);
    QVERIFY(!folder.isEmail());
    QVERIFY(!folder.isCalendar());
    QVERIFY(!folder.isContacts());
    QVERIFY(folder.serverParentId().isNull());
    QVERIFY(folder.localParentId().isNull());
    QVERIFY(folder.syncKey().isNull());
    QVERIFY(folder.displayName().isNull());
    QVERIFY(!folder.savedInStorage());
}

void tst_EasFolderItem::typeDecidesFolderClass_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("email");
    QTest::addColumn<bool>("calendar");
    QTest::addColumn<bool>("contacts");

    // 0 is what a cleared folder holds; 1 to 19 are the protocol's types.
    const QList<int> email{2, 3, 4, 5, 6, 12};
    const QList<int> calendar{8, 13};
    const QList<int> contacts{9, 14};
    // Type 12 gives the row true, false, false; type 13 gives false, true, false; type 7 is in no
    // list and expects false three times.
    for (int type = 0; type <= 19; ++type) {
        QTest::addRow("type-%d", type) << type << email.contains(type)
                                       << calendar.contains(type) << contacts.contains(type);
    }
}

void tst_EasFolderItem::typeDecidesFolderClass()
{
    QFETCH(int, type);
    QFETCH(bool, email);
    QFETCH(bool, calendar);
    QFETCH(bool, contacts);

    EasFolderItem folder;
    folder.setType(static_cast<EasFolderItem::FolderType>(type));
    QCOMPARE(folder.isEmail(), email);
    // The static overload must agree with the member for the same type.
    QCOMPARE(EasFolderItem::isEmailFolder(folder.type()), email);
    QCOMPARE(folder.isCalendar(), calendar);
    QCOMPARE(folder.isContacts(), contacts);
}

void tst_EasFolderItem::clearLeavesNoType()
{
    EasFolderItem folder;
    folder.setServerId(QStringLiteral("7"));
    folder.setServerParentId(QStringLiteral("0"));
    folder.setLocalParentId(QStringLiteral("12"));
    folder.setSyncKey(QStringLiteral("3"));
    folder.setDisplayName(QStringLiteral("Calendar"));
    folder.setType(EasFolderItem::DefaultCalendarFolder);
    folder.setSavedInStorage(true);

    folder.clear();
    // The cast to int is there because clearing gives 0 and not the UnknownFolderType of a new
    // folder.
    QCOMPARE(int(folder.type()), 0);
    QVERIFY(!folder.isEmail());
    QVERIFY(!folder.isCalendar());
    QVERIFY(!folder.isContacts());
    QVERIFY(folder.serverId().isNull());
    QVERIFY(folder.serverParentId().isNull());
    QVERIFY(folder.localParentId().isNull());
    QVERIFY(folder.syncKey().isNull());
    QVERIFY(folder.displayName().isNull());
    QVERIFY(!folder.savedInStorage());

    // A cleared folder must be usable again: the class follows the newly set type.
    folder.setType(EasFolderItem::UserCreatedContactsFolder);
    QVERIFY(folder.isContacts());
}

QTEST_GUILESS_MAIN(tst_EasFolderItem)
#include "tst_easfolderitem.moc"

/*
 * Checks the ids and the list of changed fields that the item kinds have in common, using the same
 * templates for each kind. Copy construction takes over all ids, while assignment leaves the
 * target its own storage account id and long id. clear() wipes the ids of general, folder and mail
 * items but keeps those of events and contacts. Test rows name a kind as text, and the slots turn
 * that text into a template instantiation. The last test covers the names registered for the
 * shared enumerations.
 */
#include "eascalendaritem.h"
#include "eascontactsitem.h"
#include "easemailitem.h"
#include "easfolderitem.h"
#include "easitemscommon.h"
#include "eastags.h"

#include <QtTest>

#include <type_traits>

using CodeList = QList<unsigned int>;
// The alias gives the list a name without template brackets for the macro and the columns;
// registering it lets QFETCH read the lists back.
Q_DECLARE_METATYPE(CodeList)

namespace {

// One field of each derived item kind's own, to see that it travels with the ids.
template<typename Item>
constexpr bool hasOwnField = !std::is_same_v<Item, EasBaseItem> && !std::is_same_v<Item, EasGeneralItem>;

// These overloads give the templates one spelling for a field that is named differently in each
// kind. The compiler picks the pair by the item's type, so a further derived kind needs both
// functions before filledItem and the checks compile for it.
void setOwnField(EasFolderItem &item, const QString &text) { item.setDisplayName(text); }
QString ownField(const EasFolderItem &item) { return item.displayName(); }
void setOwnField(EasEmailItem &item, const QString &text) { item.setSubject(text); }
QString ownField(const EasEmailItem &item) { return item.subject(); }
void setOwnField(EasCalendarItem &item, const QString &text) { item.setSubject(text); }
QString ownField(const EasCalendarItem &item) { return item.subject(); }
void setOwnField(EasContactsItem &item, const QString &text) { item.setFirstName(text); }
QString ownField(const EasContactsItem &item) { return item.firstName(); }

// Builds an item with a distinct value in each id, so that ids mixed up in a copy don't compare
// equal. The account id and the long id are parameters because they are the two that assignment
// must not touch, and the checks need items that differ in them.
template<typename Item>
Item filledItem(quint64 localStorageAccountId, const QString &longId)
{
    Item item;
    item.setServerId(QStringLiteral("5:12"));
    item.setLocalId(QStringLiteral("310"));
    item.setId(42);
    item.setLocalStorageAccountId(localStorageAccountId);
    // The discarded branch isn't instantiated, so the template also works for an Item without
    // these members. is_base_of_v is true for EasGeneralItem itself too, so that kind gets the ids
    // as well.
    if constexpr (std::is_base_of_v<EasGeneralItem, Item>) {
        item.setCollectionId(QStringLiteral("5"));
        item.setLocalCollectionId(77);
        item.appendChangedField(EasTag::EmailRead);
        item.setLongId(longId);
    }
    // The two plain kinds have no ownField overload; the constexpr condition keeps the call from
    // being compiled for them.
    if constexpr (hasOwnField<Item>)
        setOwnField(item, QStringLiteral("own"));
    return item;
}

// Runs the same source through a copy and an assignment and compares the results. A failing
// QCOMPARE only returns from this function, which is enough as long as the calling slot does
// nothing after it.
template<typename Item>
void verifyCopyAndAssignment()
{
    const Item source = filledItem<Item>(7, QStringLiteral("RgAAAA"));

    const Item copy(source);
    QCOMPARE(copy.localStorageAccountId(), quint64(7));
    QCOMPARE(copy.serverId(), source.serverId());
    QCOMPARE(copy.localId(), source.localId());
    QCOMPARE(copy.id(), source.id());
    if constexpr (hasOwnField<Item>)
        QCOMPARE(ownField(copy), QStringLiteral("own"));

    Item target;
    // Account 3 must survive the assignment from an item with account 7, while the copy made above
    // has taken over the 7.
    target.setLocalStorageAccountId(3);
    target = source;
    QCOMPARE(target.localStorageAccountId(), quint64(3));
    QCOMPARE(target.serverId(), source.serverId());
    QCOMPARE(target.localId(), source.localId());
    QCOMPARE(target.id(), source.id());
    if constexpr (hasOwnField<Item>)
        QCOMPARE(ownField(target), QStringLiteral("own"));

    if constexpr (std::is_base_of_v<EasGeneralItem, Item>) {
        QCOMPARE(copy.longId(), QStringLiteral("RgAAAA"));
        QCOMPARE(copy.collectionId(), source.collectionId());
        QCOMPARE(copy.localCollectionId(), source.localCollectionId());
        QCOMPARE(copy.changedFields(), source.changedFields());

        // The target never had a long id, so it must stay null instead of picking up the source's.
        QVERIFY(target.longId().isNull());
        QCOMPARE(target.collectionId(), source.collectionId());
        QCOMPARE(target.localCollectionId(), source.localCollectionId());
        QCOMPARE(target.changedFields(), source.changedFields());

        // Moving in is assignment too: the target's own ids stay.
        Item moved = filledItem<Item>(9, QStringLiteral("own-long-id"));
        // The right side is a temporary, so a move assignment is chosen if the class has one. An
        // implicitly generated one would bring in 7 and the source's long id; 9 and the own id are
        // expected to remain.
        moved = filledItem<Item>(7, QStringLiteral("RgAAAA"));
        QCOMPARE(moved.localStorageAccountId(), quint64(9));
        QCOMPARE(moved.longId(), QStringLiteral("own-long-id"));
    }
}

// The item's own field must be gone whichever way the ids go. keepsIds is a runtime value, so both
// branches are compiled for each Item and the type has to offer the collection ids, the changed
// fields and the long id.
template<typename Item>
void verifyClear(bool keepsIds)
{
    Item item = filledItem<Item>(7, QStringLiteral("RgAAAA"));
    item.clear();

    if constexpr (hasOwnField<Item>)
        QVERIFY(ownField(item).isNull());
    if (keepsIds) {
        QCOMPARE(item.serverId(), QStringLiteral("5:12"));
        QCOMPARE(item.localId(), QStringLiteral("310"));
        QCOMPARE(item.id(), quint64(42));
        QCOMPARE(item.localStorageAccountId(), quint64(7));
        QCOMPARE(item.collectionId(), QStringLiteral("5"));
        QCOMPARE(item.localCollectionId(), quint64(77));
        // The one code appended by filledItem must still be listed, as clear() leaves the changes
        // recorded for an event or contact in place.
        QCOMPARE(item.changedFields(), CodeList{EasTag::EmailRead});
        QCOMPARE(item.longId(), QStringLiteral("RgAAAA"));
    } else {
        QVERIFY(item.serverId().isNull());
        QVERIFY(item.localId().isNull());
        QCOMPARE(item.id(), quint64(0));
        QCOMPARE(item.localStorageAccountId(), quint64(0));
        QVERIFY(item.collectionId().isNull());
        QCOMPARE(item.localCollectionId(), quint64(0));
        QVERIFY(item.changedFields().isEmpty());
        QVERIFY(item.longId().isNull());
    }
}

} // namespace

class tst_EasGeneralItem : public QObject
{
    Q_OBJECT

private slots:
    void newItemHasNoIds();
    void changedFieldsHoldEachCodeOnce_data();
    void changedFieldsHoldEachCodeOnce();
    void clearedChangedFieldsTakeCodesAgain();
    void copyTakesAllIdsAssignmentKeepsTargetOwn_data();
    void copyTakesAllIdsAssignmentKeepsTargetOwn();
    void clearKeepsIdsOnlyForEventsAndContacts_data();
    void clearKeepsIdsOnlyForEventsAndContacts();
    void commonEnumerationsHaveNames();
};

void tst_EasGeneralItem::newItemHasNoIds()
{
    const EasGeneralItem item;
    QVERIFY(item.serverId().isNull());
    QVERIFY(item.localId().isNull());
    QVERIFY(item.collectionId().isNull());
    QVERIFY(item.longId().isNull());
    QCOMPARE(item.id(), quint64(0));
    QCOMPARE(item.localStorageAccountId(), quint64(0));
    QCOMPARE(item.localCollectionId(), quint64(0));
    QVERIFY(item.changedFields().isEmpty());
}

void tst_EasGeneralItem::changedFieldsHoldEachCodeOnce_data()
{
    QTest::addColumn<CodeList>("appended");
    QTest::addColumn<CodeList>("expected");

    // The expected lists show the rule: a code keeps the place of its first append. In the second
    // row, 0x0707 and 0x0709 come again after 0x000B and change nothing.
    QTest::newRow("repeat-dropped")
            << CodeList{0x0215, 0x0707, 0x0215} << CodeList{0x0215, 0x0707};
    QTest::newRow("first-append-order")
            << CodeList{0x0709, 0x0707, 0x000B, 0x0707, 0x0709} << CodeList{0x0709, 0x0707, 0x000B};
    // All three codes end in 0x15 and differ only in the bits above it, so comparing the low byte
    // alone would keep just the first.
    QTest::newRow("same-token-other-page")
            << CodeList{0x0215, 0x1615, 0x0015} << CodeList{0x0215, 0x1615, 0x0015};
    // 0x10215 cut to 16 bits is 0x0215; a list that compared or stored only 16 bits would drop the
    // second code or change the first.
    QTest::newRow("whole-32-bits-compared")
            << CodeList{0x10215, 0x0215} << CodeList{0x10215, 0x0215};
}

void tst_EasGeneralItem::changedFieldsHoldEachCodeOnce()
{
    QFETCH(CodeList, appended);
    QFETCH(CodeList, expected);

    EasEmailItem item;
    for (unsigned int code : appended)
        item.appendChangedField(code);
    QCOMPARE(item.changedFields(), expected);
}

// The codes go back in the opposite order after clearing. This shows that neither the codes
// already seen nor their old places are remembered.
void tst_EasGeneralItem::clearedChangedFieldsTakeCodesAgain()
{
    EasFolderItem item;
    item.appendChangedField(EasTag::FolderHierarchyDisplayName);
    item.appendChangedField(EasTag::FolderHierarchyParentId);
    item.clearChangedFields();
    QVERIFY(item.changedFields().isEmpty());

    item.appendChangedField(EasTag::FolderHierarchyParentId);
    item.appendChangedField(EasTag::FolderHierarchyDisplayName);
    // The parentheses around the expected list keep the preprocessor from taking its comma as a
    // separator between macro arguments.
    QCOMPARE(item.changedFields(),
             (CodeList{EasTag::FolderHierarchyParentId, EasTag::FolderHierarchyDisplayName}));
}

void tst_EasGeneralItem::copyTakesAllIdsAssignmentKeepsTargetOwn_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"base", "general", "folder", "email", "calendar", "contacts"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Template arguments must be known at compile time, so the row's text is mapped to a type by hand.
// The final else takes whatever isn't matched before it, so a new kind needs its own branch or it
// would be tested as a contact.
void tst_EasGeneralItem::copyTakesAllIdsAssignmentKeepsTargetOwn()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("base"))
        verifyCopyAndAssignment<EasBaseItem>();
    else if (kind == QLatin1String("general"))
        verifyCopyAndAssignment<EasGeneralItem>();
    else if (kind == QLatin1String("folder"))
        verifyCopyAndAssignment<EasFolderItem>();
    else if (kind == QLatin1String("email"))
        verifyCopyAndAssignment<EasEmailItem>();
    else if (kind == QLatin1String("calendar"))
        verifyCopyAndAssignment<EasCalendarItem>();
    else
        verifyCopyAndAssignment<EasContactsItem>();
}

// Only types that have the full set of ids can run through verifyClear, so the table begins with
// the general item.
void tst_EasGeneralItem::clearKeepsIdsOnlyForEventsAndContacts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("keepsIds");
    QTest::newRow("general") << QStringLiteral("general") << false;
    QTest::newRow("folder") << QStringLiteral("folder") << false;
    QTest::newRow("email") << QStringLiteral("email") << false;
    QTest::newRow("calendar") << QStringLiteral("calendar") << true;
    QTest::newRow("contacts") << QStringLiteral("contacts") << true;
}

void tst_EasGeneralItem::clearKeepsIdsOnlyForEventsAndContacts()
{
    QFETCH(QString, kind);
    QFETCH(bool, keepsIds);
    if (kind == QLatin1String("general"))
        verifyClear<EasGeneralItem>(keepsIds);
    else if (kind == QLatin1String("folder"))
        verifyClear<EasFolderItem>(keepsIds);
    else if (kind == QLatin1String("email"))
        verifyClear<EasEmailItem>(keepsIds);
    else if (kind == QLatin1String("calendar"))
        verifyClear<EasCalendarItem>(keepsIds);
    else
        verifyClear<EasContactsItem>(keepsIds);
}

// valueToKey() returns null for a value that isn't registered, and QCOMPARE compares the
// characters of the names here and not the pointers. QMetaEnum::fromType compiles only for
// enumerations known to the meta object system, so removing a registration breaks the build.
void tst_EasGeneralItem::commonEnumerationsHaveNames()
{
    const QMetaObject &scope = EasItemsCommon::staticMetaObject;
    QCOMPARE(scope.className(), "EasItemsCommon");
    QCOMPARE(QMetaEnum::fromType<EasItemsCommon::TBoolean>().valueToKey(-1), "TUndefined");
    QCOMPARE(QMetaEnum::fromType<EasItemsCommon::NativeBodyType>().valueToKey(2),
             "HTMLNativeBodyType");
    QCOMPARE(QMetaEnum::fromType<EasItemsCommon::UserResponseType>().valueToKey(2),
             "UserResponseTentativelyAccepted");
}

QTEST_GUILESS_MAIN(tst_EasGeneralItem)
#include "tst_easgeneralitem.moc"

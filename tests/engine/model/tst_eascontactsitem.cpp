/*
 * Checks the contact item, whose many text fields are driven by a table of names and accessors
 * instead of one test each. The table feeds the row-per-field test, the filling before clear() and
 * the check that everything is unset. The remaining slots cover avatar, categories and the setters
 * that forward to the contact's body.
 */
#include "eascontactsitem.h"

#include "contactstexts.h"
#include "valuechecks.h"

#include <QtTest>

namespace {

// Bound by reference, so the table is not copied and std::size still sees its full extent.
const auto &kTexts = kContactTexts;

// Used for a new contact and for a cleared one, which must look the same here. The ids are left
// out because clear() keeps them.
void verifyContactFieldsUnset(const EasContactsItem &contact)
{
    verifyTextsNull(contact, kTexts);
    QCOMPARE(contact.nativeBodyType(), EasItemsCommon::NativeBodyTypeUnspecified);
    QCOMPARE(contact.weightedRank(), 0);
    QVERIFY(contact.categories().isEmpty());
    QVERIFY(contact.children().isEmpty());
    QVERIFY(contact.avatarUrl().isEmpty());
    QVERIFY(contact.body().isEmpty());
    QCOMPARE(contact.body().type(), EasBodyContainer::BodyTypeUnset);
}

} // namespace

class tst_EasContactsItem : public QObject
{
    Q_OBJECT

private slots:
    void newContactIsEmpty();
    void eachTextHasItsOwnField_data();
    void eachTextHasItsOwnField();
    void clearKeepsIdsAndResetsContact();
    void copyKeepsAvatarUrl();
    void categoriesAppendAndReplace();
    void bodyForwardersChangeOneField();
};

void tst_EasContactsItem::newContactIsEmpty()
{
    const EasContactsItem contact;
    // Guards the table itself: an entry dropped by accident would otherwise just shrink the
    // coverage without a failure.
    QCOMPARE(int(std::size(kTexts)), 59);
    verifyContactFieldsUnset(contact);
}

void tst_EasContactsItem::eachTextHasItsOwnField_data()
{
    addTextRows(kTexts);
}

void tst_EasContactsItem::eachTextHasItsOwnField()
{
    // Only the position in the table travels through the test data; the accessors are looked up
    // again from it.
    QFETCH(int, index);
    verifyTextHasItsOwnField(kTexts, index);
}

void tst_EasContactsItem::clearKeepsIdsAndResetsContact()
{
    EasContactsItem contact;
    contact.setServerId(QStringLiteral("3:9"));
    contact.setCollectionId(QStringLiteral("3"));
    contact.setNativeBodyType(EasItemsCommon::HTMLNativeBodyType);
    contact.setWeightedRank(12);
    contact.setCategories({QStringLiteral("Friends")});
    contact.setChildren({QStringLiteral("Tom")});
    contact.setAvatarUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/avatar.jpg")));
    contact.setBodyContainerData(QStringLiteral("met at the fair"));
    // Calls every setter in the table through its member pointer and stores the field's own name,
    // so no text is still null when clear() is called.
    for (const TextField<EasContactsItem> &text : kTexts)
        (contact.*text.set)(QString::fromLatin1(text.name));

    contact.clear();
    QCOMPARE(contact.serverId(), QStringLiteral("3:9"));
    QCOMPARE(contact.collectionId(), QStringLiteral("3"));
    verifyContactFieldsUnset(contact);
}

void tst_EasContactsItem::copyKeepsAvatarUrl()
{
    const QUrl avatar = QUrl::fromLocalFile(QStringLiteral("/home/user/avatars/3-9.jpg"));
    EasContactsItem contact;
    contact.setAvatarUrl(avatar);

    const EasContactsItem copy(contact);
    QCOMPARE(copy.avatarUrl(), avatar);

    // Storing the contact in a list and appending another must not lose the avatar either.
    QList<EasContactsItem> list;
    list.append(contact);
    list.append(EasContactsItem());
    QCOMPARE(list.first().avatarUrl(), avatar);
}

// Adding does not look for duplicates, so the same category is kept twice, while setting replaces
// the whole list.
void tst_EasContactsItem::categoriesAppendAndReplace()
{
    EasContactsItem contact;
    contact.addCategory(QStringLiteral("Work"));
    contact.addCategory(QStringLiteral("Work"));
    QCOMPARE(contact.categories(), (QStringList{QStringLiteral("Work"), QStringLiteral("Work")}));

    contact.setCategories({QStringLiteral("Home")});
    QCOMPARE(contact.categories(), QStringList{QStringLiteral("Home")});
}

// The expected body is built with the body's own setters and compared as a whole, so a forwarding
// setter that touched a second field would fail as well.
void tst_EasContactsItem::bodyForwardersChangeOneField()
{
    EasContactsItem contact;
    contact.setBodyContainerPart(3);
    EasBodyContainer expected;
    expected.setPart(3);
    QVERIFY(contact.body() == expected);

    contact.setBodyContainerPreview(QStringLiteral("pre"));
    contact.setBodyContainerType(EasBodyContainer::HtmlBody);
    contact.setBodyContainerTruncated(true);
    contact.setBodyContainerEstimatedDataSize(10);
    expected.setPreview(QStringLiteral("pre"));
    expected.setType(EasBodyContainer::HtmlBody);
    expected.setTruncated(true);
    expected.setEstimatedDataSize(10);
    QVERIFY(contact.body() == expected);

    contact.clearBodyContainer();
    QVERIFY(contact.body().isEmpty());
}

QTEST_GUILESS_MAIN(tst_EasContactsItem)
#include "tst_eascontactsitem.moc"

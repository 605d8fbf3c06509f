#include "eascontactsitem.h"

#include "valuechecks.h"

#include <QtTest>

namespace {

const TextField<EasContactsItem> kTexts[] = {
    {"anniversary", &EasContactsItem::anniversary, &EasContactsItem::setAnniversary},
    {"assistantName", &EasContactsItem::assistantName, &EasContactsItem::setAssistantName},
    {"assistantPhoneNumber", &EasContactsItem::assistantPhoneNumber, &EasContactsItem::setAssistantPhoneNumber},
    {"birthday", &EasContactsItem::birthday, &EasContactsItem::setBirthday},
    {"business2PhoneNumber", &EasContactsItem::business2PhoneNumber, &EasContactsItem::setBusiness2PhoneNumber},
    {"businessAddressCity", &EasContactsItem::businessAddressCity, &EasContactsItem::setBusinessAddressCity},
    {"businessPhoneNumber", &EasContactsItem::businessPhoneNumber, &EasContactsItem::setBusinessPhoneNumber},
    {"webPage", &EasContactsItem::webPage, &EasContactsItem::setWebPage},
    {"businessAddressCountry", &EasContactsItem::businessAddressCountry, &EasContactsItem::setBusinessAddressCountry},
    {"department", &EasContactsItem::department, &EasContactsItem::setDepartment},
    {"email1Address", &EasContactsItem::email1Address, &EasContactsItem::setEmail1Address},
    {"email2Address", &EasContactsItem::email2Address, &EasContactsItem::setEmail2Address},
    {"email3Address", &EasContactsItem::email3Address, &EasContactsItem::setEmail3Address},
    {"businessFaxNumber", &EasContactsItem::businessFaxNumber, &EasContactsItem::setBusinessFaxNumber},
    {"fileAs", &EasContactsItem::fileAs, &EasContactsItem::setFileAs},
    {"alias", &EasContactsItem::alias, &EasContactsItem::setAlias},
    {"firstName", &EasContactsItem::firstName, &EasContactsItem::setFirstName},
    {"middleName", &EasContactsItem::middleName, &EasContactsItem::setMiddleName},
    {"homeAddressCity", &EasContactsItem::homeAddressCity, &EasContactsItem::setHomeAddressCity},
    {"homeAddressCountry", &EasContactsItem::homeAddressCountry, &EasContactsItem::setHomeAddressCountry},
    {"homeFaxNumber", &EasContactsItem::homeFaxNumber, &EasContactsItem::setHomeFaxNumber},
    {"homePhoneNumber", &EasContactsItem::homePhoneNumber, &EasContactsItem::setHomePhoneNumber},
    {"home2PhoneNumber", &EasContactsItem::home2PhoneNumber, &EasContactsItem::setHome2PhoneNumber},
    {"homeAddressPostalCode", &EasContactsItem::homeAddressPostalCode, &EasContactsItem::setHomeAddressPostalCode},
    {"homeAddressState", &EasContactsItem::homeAddressState, &EasContactsItem::setHomeAddressState},
    {"homeAddressStreet", &EasContactsItem::homeAddressStreet, &EasContactsItem::setHomeAddressStreet},
    {"mobilePhoneNumber", &EasContactsItem::mobilePhoneNumber, &EasContactsItem::setMobilePhoneNumber},
    {"suffix", &EasContactsItem::suffix, &EasContactsItem::setSuffix},
    {"companyName", &EasContactsItem::companyName, &EasContactsItem::setCompanyName},
    {"otherAddressCity", &EasContactsItem::otherAddressCity, &EasContactsItem::setOtherAddressCity},
    {"otherAddressCountry", &EasContactsItem::otherAddressCountry, &EasContactsItem::setOtherAddressCountry},
    {"carPhoneNumber", &EasContactsItem::carPhoneNumber, &EasContactsItem::setCarPhoneNumber},
    {"otherAddressPostalCode", &EasContactsItem::otherAddressPostalCode, &EasContactsItem::setOtherAddressPostalCode},
    {"otherAddressState", &EasContactsItem::otherAddressState, &EasContactsItem::setOtherAddressState},
    {"otherAddressStreet", &EasContactsItem::otherAddressStreet, &EasContactsItem::setOtherAddressStreet},
    {"pagerNumber", &EasContactsItem::pagerNumber, &EasContactsItem::setPagerNumber},
    {"title", &EasContactsItem::title, &EasContactsItem::setTitle},
    {"businessAddressPostalCode", &EasContactsItem::businessAddressPostalCode, &EasContactsItem::setBusinessAddressPostalCode},
    {"lastName", &EasContactsItem::lastName, &EasContactsItem::setLastName},
    {"spouse", &EasContactsItem::spouse, &EasContactsItem::setSpouse},
    {"businessAddressState", &EasContactsItem::businessAddressState, &EasContactsItem::setBusinessAddressState},
    {"businessAddressStreet", &EasContactsItem::businessAddressStreet, &EasContactsItem::setBusinessAddressStreet},
    {"jobTitle", &EasContactsItem::jobTitle, &EasContactsItem::setJobTitle},
    {"yomiFirstName", &EasContactsItem::yomiFirstName, &EasContactsItem::setYomiFirstName},
    {"yomiLastName", &EasContactsItem::yomiLastName, &EasContactsItem::setYomiLastName},
    {"yomiCompanyName", &EasContactsItem::yomiCompanyName, &EasContactsItem::setYomiCompanyName},
    {"officeLocation", &EasContactsItem::officeLocation, &EasContactsItem::setOfficeLocation},
    {"radioPhoneNumber", &EasContactsItem::radioPhoneNumber, &EasContactsItem::setRadioPhoneNumber},
    {"customerId", &EasContactsItem::customerId, &EasContactsItem::setCustomerId},
    {"governmentId", &EasContactsItem::governmentId, &EasContactsItem::setGovernmentId},
    {"imAddress", &EasContactsItem::imAddress, &EasContactsItem::setImAddress},
    {"imAddress2", &EasContactsItem::imAddress2, &EasContactsItem::setImAddress2},
    {"imAddress3", &EasContactsItem::imAddress3, &EasContactsItem::setImAddress3},
    {"managerName", &EasContactsItem::managerName, &EasContactsItem::setManagerName},
    {"companyMainPhone", &EasContactsItem::companyMainPhone, &EasContactsItem::setCompanyMainPhone},
    {"accountName", &EasContactsItem::accountName, &EasContactsItem::setAccountName},
    {"nickName", &EasContactsItem::nickName, &EasContactsItem::setNickName},
    {"mms", &EasContactsItem::mms, &EasContactsItem::setMms},
    {"picture", &EasContactsItem::picture, &EasContactsItem::setPicture},
};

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
    QCOMPARE(int(std::size(kTexts)), 59);
    verifyContactFieldsUnset(contact);
}

void tst_EasContactsItem::eachTextHasItsOwnField_data()
{
    addTextRows(kTexts);
}

void tst_EasContactsItem::eachTextHasItsOwnField()
{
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

    QList<EasContactsItem> list;
    list.append(contact);
    list.append(EasContactsItem());
    QCOMPARE(list.first().avatarUrl(), avatar);
}

void tst_EasContactsItem::categoriesAppendAndReplace()
{
    EasContactsItem contact;
    contact.addCategory(QStringLiteral("Work"));
    contact.addCategory(QStringLiteral("Work"));
    QCOMPARE(contact.categories(), (QStringList{QStringLiteral("Work"), QStringLiteral("Work")}));

    contact.setCategories({QStringLiteral("Home")});
    QCOMPARE(contact.categories(), QStringList{QStringLiteral("Home")});
}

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

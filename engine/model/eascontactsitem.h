/*
 * Holds one contact as a flat set of independent values, filled through setters and read back
 * through getters. No setter looks at another field: nothing is derived, joined, checked or kept
 * in step, so a caller that changes related values has to set each of them. The notes sit in a
 * nested body container, which can be replaced whole or changed one value at a time. Next to the
 * protocol's values the contact carries an avatar location and a record of confirmed values for
 * the contacts store. A reset empties all of these but leaves the inherited ids in place.
 */
#ifndef EASCONTACTSITEM_H
#define EASCONTACTSITEM_H

#include "easbodycontainer.h"
#include "easgeneralitem.h"
#include "easitemscommon.h"

#include <QStringList>
#include <QUrl>

// One contact as the protocol's Contacts and Contacts2 classes describe it.
// Texts are kept exactly as carried: dates, numbers and the base64 picture
// are neither checked nor converted.
class EasContactsItem : public EasGeneralItem
{
public:
    EasItemsCommon::NativeBodyType nativeBodyType() const { return mNativeBodyType; }
    void setNativeBodyType(EasItemsCommon::NativeBodyType value) { mNativeBodyType = value; }

    // The contact's notes.
    EasBodyContainer body() const { return mBody; }
    // Replaces the whole container, so values set earlier through the single setters below are
    // lost. Call this first and those afterwards.
    void setBody(const EasBodyContainer &body) { mBody = body; }
    // What an emptied body looks like, its type included, is decided by the container's own
    // clear().
    void clearBodyContainer() { mBody.clear(); }
    // body() returns a copy here, so item.body().setType(type) would change just a temporary
    // object. This setter and the next five reach the stored body instead.
    void setBodyContainerType(EasBodyContainer::BodyType type) { mBody.setType(type); }
    void setBodyContainerData(const QString &data) { mBody.setData(data); }
    // Passed on as given; nothing in this class measures the data, so callers set both the data
    // and its size.
    void setBodyContainerEstimatedDataSize(int size) { mBody.setEstimatedDataSize(size); }
    void setBodyContainerTruncated(bool truncated) { mBody.setTruncated(truncated); }
    void setBodyContainerPreview(const QString &preview) { mBody.setPreview(preview); }
    void setBodyContainerPart(int part) { mBody.setPart(part); }

    // A date kept as text. Code that wants to compute with it has to parse it and cope with null,
    // empty or malformed text.
    QString anniversary() const { return mAnniversary; }
    void setAnniversary(const QString &value) { mAnniversary = value; }
    QString assistantName() const { return mAssistantName; }
    void setAssistantName(const QString &value) { mAssistantName = value; }
    QString assistantPhoneNumber() const { return mAssistantPhoneNumber; }
    void setAssistantPhoneNumber(const QString &value) { mAssistantPhoneNumber = value; }
    QString birthday() const { return mBirthday; }
    void setBirthday(const QString &value) { mBirthday = value; }
    // A slot of its own beside businessPhoneNumber. It may be filled while the first one is empty,
    // and neither is moved into the other's place.
    QString business2PhoneNumber() const { return mBusiness2PhoneNumber; }
    void setBusiness2PhoneNumber(const QString &value) { mBusiness2PhoneNumber = value; }
    // Business, home and other addresses each consist of five separate texts: city, country,
    // postal code, state and street. Their accessors are spread over this list, and replacing an
    // address means setting all five, or parts of the old one remain.
    QString businessAddressCity() const { return mBusinessAddressCity; }
    void setBusinessAddressCity(const QString &value) { mBusinessAddressCity = value; }
    // Being text, a phone number such as "0012 34" keeps its leading zeros and its blank. Two
    // spellings of the same number therefore compare as different.
    QString businessPhoneNumber() const { return mBusinessPhoneNumber; }
    void setBusinessPhoneNumber(const QString &value) { mBusinessPhoneNumber = value; }
    QString webPage() const { return mWebPage; }
    void setWebPage(const QString &value) { mWebPage = value; }
    QString businessAddressCountry() const { return mBusinessAddressCountry; }
    void setBusinessAddressCountry(const QString &value) { mBusinessAddressCountry = value; }
    QString department() const { return mDepartment; }
    void setDepartment(const QString &value) { mDepartment = value; }
    // The three mail addresses are fixed slots, not a list. With "a", "b" and "c" stored, emptying
    // the first leaves "b" in the second and "c" in the third; nothing moves up.
    QString email1Address() const { return mEmail1Address; }
    void setEmail1Address(const QString &value) { mEmail1Address = value; }
    QString email2Address() const { return mEmail2Address; }
    void setEmail2Address(const QString &value) { mEmail2Address = value; }
    QString email3Address() const { return mEmail3Address; }
    void setEmail3Address(const QString &value) { mEmail3Address = value; }
    QString businessFaxNumber() const { return mBusinessFaxNumber; }
    void setBusinessFaxNumber(const QString &value) { mBusinessFaxNumber = value; }
    // Not built from the name fields: after setLastName or setCompanyName this still returns the
    // old text until setFileAs is called.
    QString fileAs() const { return mFileAs; }
    void setFileAs(const QString &value) { mFileAs = value; }
    QString alias() const { return mAlias; }
    void setAlias(const QString &value) { mAlias = value; }
    // First, middle and last name, title and suffix are stored separately, and no method here
    // joins them into a display name.
    QString firstName() const { return mFirstName; }
    void setFirstName(const QString &value) { mFirstName = value; }
    QString middleName() const { return mMiddleName; }
    void setMiddleName(const QString &value) { mMiddleName = value; }
    QString homeAddressCity() const { return mHomeAddressCity; }
    void setHomeAddressCity(const QString &value) { mHomeAddressCity = value; }
    QString homeAddressCountry() const { return mHomeAddressCountry; }
    void setHomeAddressCountry(const QString &value) { mHomeAddressCountry = value; }
    QString homeFaxNumber() const { return mHomeFaxNumber; }
    void setHomeFaxNumber(const QString &value) { mHomeFaxNumber = value; }
    QString homePhoneNumber() const { return mHomePhoneNumber; }
    void setHomePhoneNumber(const QString &value) { mHomePhoneNumber = value; }
    QString home2PhoneNumber() const { return mHome2PhoneNumber; }
    void setHome2PhoneNumber(const QString &value) { mHome2PhoneNumber = value; }
    // Text rather than a number, so that leading zeros and letters in postal codes survive.
    QString homeAddressPostalCode() const { return mHomeAddressPostalCode; }
    void setHomeAddressPostalCode(const QString &value) { mHomeAddressPostalCode = value; }
    QString homeAddressState() const { return mHomeAddressState; }
    void setHomeAddressState(const QString &value) { mHomeAddressState = value; }
    QString homeAddressStreet() const { return mHomeAddressStreet; }
    void setHomeAddressStreet(const QString &value) { mHomeAddressStreet = value; }
    QString mobilePhoneNumber() const { return mMobilePhoneNumber; }
    void setMobilePhoneNumber(const QString &value) { mMobilePhoneNumber = value; }
    QString suffix() const { return mSuffix; }
    void setSuffix(const QString &value) { mSuffix = value; }
    // Independent of yomiCompanyName, which has to be updated separately when the company changes.
    QString companyName() const { return mCompanyName; }
    void setCompanyName(const QString &value) { mCompanyName = value; }
    QString otherAddressCity() const { return mOtherAddressCity; }
    void setOtherAddressCity(const QString &value) { mOtherAddressCity = value; }
    QString otherAddressCountry() const { return mOtherAddressCountry; }
    void setOtherAddressCountry(const QString &value) { mOtherAddressCountry = value; }
    QString carPhoneNumber() const { return mCarPhoneNumber; }
    void setCarPhoneNumber(const QString &value) { mCarPhoneNumber = value; }
    QString otherAddressPostalCode() const { return mOtherAddressPostalCode; }
    void setOtherAddressPostalCode(const QString &value) { mOtherAddressPostalCode = value; }
    QString otherAddressState() const { return mOtherAddressState; }
    void setOtherAddressState(const QString &value) { mOtherAddressState = value; }
    QString otherAddressStreet() const { return mOtherAddressStreet; }
    void setOtherAddressStreet(const QString &value) { mOtherAddressStreet = value; }
    QString pagerNumber() const { return mPagerNumber; }
    void setPagerNumber(const QString &value) { mPagerNumber = value; }
    QString title() const { return mTitle; }
    void setTitle(const QString &value) { mTitle = value; }
    QString businessAddressPostalCode() const { return mBusinessAddressPostalCode; }
    void setBusinessAddressPostalCode(const QString &value) { mBusinessAddressPostalCode = value; }
    QString lastName() const { return mLastName; }
    void setLastName(const QString &value) { mLastName = value; }
    QString spouse() const { return mSpouse; }
    void setSpouse(const QString &value) { mSpouse = value; }
    QString businessAddressState() const { return mBusinessAddressState; }
    void setBusinessAddressState(const QString &value) { mBusinessAddressState = value; }
    QString businessAddressStreet() const { return mBusinessAddressStreet; }
    void setBusinessAddressStreet(const QString &value) { mBusinessAddressStreet = value; }
    QString jobTitle() const { return mJobTitle; }
    void setJobTitle(const QString &value) { mJobTitle = value; }
    // This and the two other yomi texts do not follow firstName, lastName and companyName; a
    // renamed contact keeps the old ones until they are set as well.
    QString yomiFirstName() const { return mYomiFirstName; }
    void setYomiFirstName(const QString &value) { mYomiFirstName = value; }
    QString yomiLastName() const { return mYomiLastName; }
    void setYomiLastName(const QString &value) { mYomiLastName = value; }
    QString yomiCompanyName() const { return mYomiCompanyName; }
    void setYomiCompanyName(const QString &value) { mYomiCompanyName = value; }
    QString officeLocation() const { return mOfficeLocation; }
    void setOfficeLocation(const QString &value) { mOfficeLocation = value; }
    QString radioPhoneNumber() const { return mRadioPhoneNumber; }
    void setRadioPhoneNumber(const QString &value) { mRadioPhoneNumber = value; }
    QString customerId() const { return mCustomerId; }
    void setCustomerId(const QString &value) { mCustomerId = value; }
    QString governmentId() const { return mGovernmentId; }
    void setGovernmentId(const QString &value) { mGovernmentId = value; }
    // Three fixed slots, like the mail addresses: emptying one does not move the others.
    QString imAddress() const { return mImAddress; }
    void setImAddress(const QString &value) { mImAddress = value; }
    QString imAddress2() const { return mImAddress2; }
    void setImAddress2(const QString &value) { mImAddress2 = value; }
    QString imAddress3() const { return mImAddress3; }
    void setImAddress3(const QString &value) { mImAddress3 = value; }
    QString managerName() const { return mManagerName; }
    void setManagerName(const QString &value) { mManagerName = value; }
    QString companyMainPhone() const { return mCompanyMainPhone; }
    void setCompanyMainPhone(const QString &value) { mCompanyMainPhone = value; }
    // Reset by clear() like the other texts here, whereas the inherited localStorageAccountId
    // survives it.
    QString accountName() const { return mAccountName; }
    void setAccountName(const QString &value) { mAccountName = value; }
    QString nickName() const { return mNickName; }
    void setNickName(const QString &value) { mNickName = value; }
    QString mms() const { return mMms; }
    void setMms(const QString &value) { mMms = value; }
    // Base64 text, which has to be decoded before it can be used as an image. It is not tied to
    // avatarUrl: setting one leaves the other as it was.
    QString picture() const { return mPicture; }
    void setPicture(const QString &value) { mPicture = value; }


    QStringList categories() const { return mCategories; }
    // Replaces the list, whereas addCategory extends it.
    void setCategories(const QStringList &categories) { mCategories = categories; }
    // Does not look for duplicates: adding "Friends" twice gives two entries. Callers that need
    // each name once have to check before adding.
    void addCategory(const QString &category) { mCategories.append(category); }
    // Returns a copy, and there is no method to add a single child: change the copy and hand it
    // back through setChildren.
    QStringList children() const { return mChildren; }
    void setChildren(const QStringList &children) { mChildren = children; }
    int weightedRank() const { return mWeightedRank; }
    // Takes any int, with no range check.
    void setWeightedRank(int rank) { mWeightedRank = rank; }
    // The avatar image file the contacts store keeps for the contact.
    QUrl avatarUrl() const { return mAvatarUrl; }
    // Stores the location and nothing more: no file is opened, copied or removed, neither here nor
    // when another URL replaces this one.
    void setAvatarUrl(const QUrl &url) { mAvatarUrl = url; }
    // The contacts store's record of the slot values the server's last
    // version of the contact held; null where the store has none to give.
    QString confirmedSlots() const { return mConfirmedSlots; }
    // Null and empty differ here, and a QString keeps that difference when copied. Test with
    // isNull(), since isEmpty() and == treat both alike.
    void setConfirmedSlots(const QString &record) { mConfirmedSlots = record; }

    // Resets the contact's own fields; the ids and collection stay with the item.
    void clear();

private:
    // clear() assigns a newly made contact, so a field added to this list is reset without a
    // change there, provided its default is the state wanted after a reset.
    EasItemsCommon::NativeBodyType mNativeBodyType = EasItemsCommon::NativeBodyTypeUnspecified;
    EasBodyContainer mBody;
    // The texts from here to mPicture start out null. isNull() can thus tell a value never set
    // from one set to "", though the two compare equal.
    QString mAnniversary;
    QString mAssistantName;
    QString mAssistantPhoneNumber;
    QString mBirthday;
    QString mBusiness2PhoneNumber;
    QString mBusinessAddressCity;
    QString mBusinessPhoneNumber;
    QString mWebPage;
    QString mBusinessAddressCountry;
    QString mDepartment;
    QString mEmail1Address;
    QString mEmail2Address;
    QString mEmail3Address;
    QString mBusinessFaxNumber;
    QString mFileAs;
    QString mAlias;
    QString mFirstName;
    QString mMiddleName;
    QString mHomeAddressCity;
    QString mHomeAddressCountry;
    QString mHomeFaxNumber;
    QString mHomePhoneNumber;
    QString mHome2PhoneNumber;
    QString mHomeAddressPostalCode;
    QString mHomeAddressState;
    QString mHomeAddressStreet;
    QString mMobilePhoneNumber;
    QString mSuffix;
    QString mCompanyName;
    QString mOtherAddressCity;
    QString mOtherAddressCountry;
    QString mCarPhoneNumber;
    QString mOtherAddressPostalCode;
    QString mOtherAddressState;
    QString mOtherAddressStreet;
    QString mPagerNumber;
    QString mTitle;
    QString mBusinessAddressPostalCode;
    QString mLastName;
    QString mSpouse;
    QString mBusinessAddressState;
    QString mBusinessAddressStreet;
    QString mJobTitle;
    QString mYomiFirstName;
    QString mYomiLastName;
    QString mYomiCompanyName;
    QString mOfficeLocation;
    QString mRadioPhoneNumber;
    QString mCustomerId;
    QString mGovernmentId;
    QString mImAddress;
    QString mImAddress2;
    QString mImAddress3;
    QString mManagerName;
    QString mCompanyMainPhone;
    QString mAccountName;
    QString mNickName;
    QString mMms;
    QString mPicture;

    QStringList mCategories;
    QStringList mChildren;
    // 0 is also what a contact never given a rank returns, so a missing rank cannot be told from a
    // rank of zero.
    int mWeightedRank = 0;
    // Starts as an empty URL; isEmpty() shows that no avatar was set.
    QUrl mAvatarUrl;
    // Belongs to the contact's own fields, so clear() makes it null again although the ids stay.
    QString mConfirmedSlots;
};

#endif // EASCONTACTSITEM_H

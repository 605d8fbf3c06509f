/*
 * Holds the values of one address-list entry and converts its texts to and from a D-Bus structure.
 * Writing goes through the getters and reading through the setters, in one fixed order that both
 * operators must share. registerEasDBusTypes() makes the operators known to QtDBus.
 */
#include "galitem.h"

#include <QDBusArgument>

GalItem::GalItem() = default;

GalItem::~GalItem() = default;

// The getters return copies, which is cheap because Qt's strings and byte arrays share their data
// until one is changed. The setters store what they get without a check.
QString GalItem::displayName() const { return mDisplayName; }
void GalItem::setDisplayName(const QString &displayName) { mDisplayName = displayName; }
QString GalItem::phone() const { return mPhone; }
void GalItem::setPhone(const QString &phone) { mPhone = phone; }
QString GalItem::office() const { return mOffice; }
void GalItem::setOffice(const QString &office) { mOffice = office; }
QString GalItem::title() const { return mTitle; }
void GalItem::setTitle(const QString &title) { mTitle = title; }
QString GalItem::company() const { return mCompany; }
void GalItem::setCompany(const QString &company) { mCompany = company; }
QString GalItem::alias() const { return mAlias; }
void GalItem::setAlias(const QString &alias) { mAlias = alias; }
QString GalItem::firstName() const { return mFirstName; }
void GalItem::setFirstName(const QString &firstName) { mFirstName = firstName; }
QString GalItem::lastName() const { return mLastName; }
void GalItem::setLastName(const QString &lastName) { mLastName = lastName; }
QString GalItem::homePhone() const { return mHomePhone; }
void GalItem::setHomePhone(const QString &homePhone) { mHomePhone = homePhone; }
QString GalItem::mobilePhone() const { return mMobilePhone; }
void GalItem::setMobilePhone(const QString &mobilePhone) { mMobilePhone = mobilePhone; }
QString GalItem::emailAddress() const { return mEmailAddress; }
void GalItem::setEmailAddress(const QString &emailAddress) { mEmailAddress = emailAddress; }
QByteArray GalItem::pictureData() const { return mPictureData; }
void GalItem::setPictureData(const QByteArray &pictureData) { mPictureData = pictureData; }

QDBusArgument &operator<<(QDBusArgument &argument, const GalItem &item)
{
    // The structure makes the eleven texts one D-Bus value; without it they would be written as
    // eleven separate arguments.
    argument.beginStructure();
    // All members are strings, so the signature cannot reveal a swapped pair: if office and title
    // changed places here alone, the reader would silently mix them up. A field added here changes
    // the signature and needs the same step in the reader.
    argument << item.displayName() << item.phone() << item.office() << item.title()
             << item.company() << item.alias() << item.firstName() << item.lastName()
             << item.homePhone() << item.mobilePhone() << item.emailAddress();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, GalItem &item)
{
    // Takes the texts in exactly the order they were written. D-Bus has no null string, so a text
    // that was null on sending arrives as an empty one.
    QString displayName, phone, office, title, company, alias, firstName, lastName,
        homePhone, mobilePhone, emailAddress;
    argument.beginStructure();
    argument >> displayName >> phone >> office >> title >> company >> alias >> firstName
             >> lastName >> homePhone >> mobilePhone >> emailAddress;
    argument.endStructure();
    // All eleven texts are overwritten, also by empty ones, so a reused item keeps none of its
    // former texts.
    item.setDisplayName(displayName);
    item.setPhone(phone);
    item.setOffice(office);
    item.setTitle(title);
    item.setCompany(company);
    item.setAlias(alias);
    item.setFirstName(firstName);
    item.setLastName(lastName);
    item.setHomePhone(homePhone);
    item.setMobilePhone(mobilePhone);
    item.setEmailAddress(emailAddress);
    return argument;
}

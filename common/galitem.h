/*
 * Declares a plain value type for an address-list entry, with the operators and metatype
 * declaration that let it travel in a QVariant and, once registered, over D-Bus.
 */
#ifndef GALITEM_H
#define GALITEM_H

#include "tessarileascommon_global.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The operators only take references, so this declaration is enough here; code that streams an
// item must include QDBusArgument itself.
class QDBusArgument;

// One entry of a global-address-list search.
class TESSARIL_EAS_COMMON_EXPORT GalItem
{
public:
    GalItem();
    // Declaring a destructor keeps the compiler from adding move operations, so moving an item
    // copies it; the members' shared data keeps that cheap.
    ~GalItem();

    QString displayName() const;
    void setDisplayName(const QString &displayName);
    QString phone() const;
    void setPhone(const QString &phone);
    QString office() const;
    void setOffice(const QString &office);
    QString title() const;
    void setTitle(const QString &title);
    QString company() const;
    void setCompany(const QString &company);
    QString alias() const;
    void setAlias(const QString &alias);
    QString firstName() const;
    void setFirstName(const QString &firstName);
    QString lastName() const;
    void setLastName(const QString &lastName);
    QString homePhone() const;
    void setHomePhone(const QString &homePhone);
    QString mobilePhone() const;
    void setMobilePhone(const QString &mobilePhone);
    QString emailAddress() const;
    void setEmailAddress(const QString &emailAddress);
    QByteArray pictureData() const;
    void setPictureData(const QByteArray &pictureData);

private:
    QString mDisplayName;
    QString mPhone;
    QString mOffice;
    QString mTitle;
    QString mCompany;
    QString mAlias;
    QString mFirstName;
    QString mLastName;
    QString mHomePhone;
    QString mMobilePhone;
    QString mEmailAddress;
    // Stays within the process, as the D-Bus operators pass it over.
    QByteArray mPictureData;
};

// D-Bus form: a structure of the eleven texts (sssssssssss). The picture is
// never sent; reading leaves the receiver's picture as it was.
TESSARIL_EAS_COMMON_EXPORT QDBusArgument &operator<<(QDBusArgument &argument, const GalItem &item);
TESSARIL_EAS_COMMON_EXPORT const QDBusArgument &operator>>(const QDBusArgument &argument, GalItem &item);

// Must follow the complete class, at global scope. It relies on the public default constructor,
// copy constructor and destructor.
Q_DECLARE_METATYPE(GalItem)

#endif // GALITEM_H

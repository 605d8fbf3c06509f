#ifndef CONTACTPHONEONLY_H
#define CONTACTPHONEONLY_H

#include "eascontactsitem.h"

#include <QContact>
#include <QContactDetail>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

// What a contact of the phone holds against the record of the server's last
// version of it, kept beside the contact's mapping. The record holds the
// value of every field and slot the version filled, its picture by digest;
// a detail of a kind the protocol has no field for (a favourite mark, a
// ringtone, a gender, a SIP account, another application's data) is always
// the phone's own, and so is one no slot of an upload takes (a fourth e-mail
// address). A server's version of the contact replaces what the server held
// and leaves the phone's own; whether the contact stays at all is
// ContactAgreement's to say.
class ContactPhoneOnly
{
public:
    // The contact against the record of the server's last version of it.
    // The file the store wrote of that version's picture (serverPicture) is
    // the server's, whatever the record says.
    ContactPhoneOnly(const QtContacts::QContact &contact, const QString &record, const QUrl &serverPicture = QUrl());

    // The details of the kinds a server version fills that stay when this
    // version replaces them: those no slot takes, and those whose values
    // the server never held and this version leaves out. A value the server
    // held, or one this version replaces in its slot, goes.
    QList<QtContacts::QContactDetail> keptOver(const EasContactsItem &version) const;
    // Whether the contact holds what this server version holds: the same
    // names, and each other value of the version in the same slot here, one
    // at least where the contact has any. A server that keeps fewer slots
    // leaves the others empty.
    bool holdsContentOf(const EasContactsItem &version) const;
    // Whether this server item is the version the record holds: the same
    // names, and the same on every slot the record tells; false for a record
    // that holds no names.
    bool isRecordedVersion(const EasContactsItem &version) const;

    // The fields of this contact's server-kind details that no slot takes
    // (a name's prefix, an organization's role, a post-office box) put on
    // the detail that holds the same value or slot in the contact as the
    // server's version made it, or on a detail of their own; those of
    // details kept whole are left out. Returns the details they went on.
    QList<QtContacts::QContactDetail> putOwnFields(QtContacts::QContact &contact,
                                                   const QList<QtContacts::QContactDetail> &kept) const;

    // Whether a server version fills details of this kind (and replaces them).
    static bool isServerKind(const QtContacts::QContactDetail &detail);
    // The record of what this server version of a contact holds.
    static QString record(const EasContactsItem &version);
    // The record of what an upload the server took leaves it holding: what
    // went up into slots the record held already (the server keeps those of
    // this contact), and the alias it held before (an upload writes none);
    // what went up into other slots is left out, untold.
    static QString uploadRecord(const EasContactsItem &uploaded, const QString &record);
    // The details by kind and count, for the log: "2 e-mail address, 1 web page".
    static QString summary(const QList<QtContacts::QContactDetail> &details);

private:
    // Whether the record tells this slot: one from before records held
    // every field tells only the slots it held then.
    bool judges(const QString &slot) const;

    EasContactsItem mPlaced;
    QHash<QString, QString> mSlots;
    // Each detail of a server kind with the value it fills its slot with.
    QList<QPair<QtContacts::QContactDetail, QString>> mCarried;
    QList<QtContacts::QContactDetail> mUncarried;
    // Each server-kind detail holding fields no slot takes, with them alone.
    QList<QPair<QtContacts::QContactDetail, QtContacts::QContactDetail>> mOwnFields;
    QHash<QString, QString> mConfirmed;
    QStringList mRecordedNames;
    bool mWholeRecord = false;
};

#endif // CONTACTPHONEONLY_H

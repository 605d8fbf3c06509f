#include "contactphoneonly.h"

#include "contactstorageimpl.h"
#include "debugtools.h"

#include <QContactAddress>
#include <QContactAnniversary>
#include <QContactAvatar>
#include <QContactExtendedDetail>
#include <QContactName>
#include <QContactOrganization>
#include <QContactOnlineAccount>
#include <QContactPhoneNumber>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <iterator>

QTCONTACTS_USE_NAMESPACE

namespace {

const QStringList ExtendedNames = {QStringLiteral("Title"), QStringLiteral("CustomerId"),
                                   QStringLiteral("GovernmentId"), QStringLiteral("ManagerName"),
                                   QStringLiteral("AccountName"), QStringLiteral("MMS")};

QString joined(const QStringList &fields)
{
    for (const QString &field : fields) {
        if (!field.isEmpty())
            return fields.join(QChar(0x1f));
    }
    return QString();
}

QString raw(const QString &address)
{
    return ContactStorageImpl::getRawEmailAddress(address);
}

QString day(const QString &date)
{
    return date.section(QLatin1Char('T'), 0, 0);
}

// A picture by the digest of its bytes: the record stays small, and the
// base64 text's line breaks do not count.
QString pictureDigest(const QString &base64)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    return bytes.isEmpty() ? QString()
                           : QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The slots of a contact, each of the kind of detail it fills. Records
// from before they held every field name only the legacy ones.
struct SlotField {
    const char *name;
    QContactDetail::DetailType type;
    QString (*value)(const EasContactsItem &);
    bool legacy;
};

template <QString (EasContactsItem::*Get)() const>
QString text(const EasContactsItem &item)
{
    return (item.*Get)();
}

const SlotField SlotFields[] = {
    {"Email1", QContactDetail::TypeEmailAddress, [](const EasContactsItem &i) { return raw(i.email1Address()); }, true},
    {"Email2", QContactDetail::TypeEmailAddress, [](const EasContactsItem &i) { return raw(i.email2Address()); }, true},
    {"Email3", QContactDetail::TypeEmailAddress, [](const EasContactsItem &i) { return raw(i.email3Address()); }, true},
    {"WebPage", QContactDetail::TypeUrl, text<&EasContactsItem::webPage>, true},
    {"NickName", QContactDetail::TypeNickname, text<&EasContactsItem::nickName>, true},
    {"Alias", QContactDetail::TypeNickname, text<&EasContactsItem::alias>, true},
    {"Im1", QContactDetail::TypeOnlineAccount, text<&EasContactsItem::imAddress>, true},
    {"Im2", QContactDetail::TypeOnlineAccount, text<&EasContactsItem::imAddress2>, true},
    {"Im3", QContactDetail::TypeOnlineAccount, text<&EasContactsItem::imAddress3>, true},
    {"HomeAddress", QContactDetail::TypeAddress,
     [](const EasContactsItem &i) {
         return joined({i.homeAddressStreet(), i.homeAddressCity(), i.homeAddressState(), i.homeAddressPostalCode(),
                        i.homeAddressCountry()});
     },
     true},
    {"BusinessAddress", QContactDetail::TypeAddress,
     [](const EasContactsItem &i) {
         return joined({i.businessAddressStreet(), i.businessAddressCity(), i.businessAddressState(),
                        i.businessAddressPostalCode(), i.businessAddressCountry()});
     },
     true},
    {"OtherAddress", QContactDetail::TypeAddress,
     [](const EasContactsItem &i) {
         return joined({i.otherAddressStreet(), i.otherAddressCity(), i.otherAddressState(),
                        i.otherAddressPostalCode(), i.otherAddressCountry()});
     },
     true},
    {"HomePhone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::homePhoneNumber>, true},
    {"Home2Phone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::home2PhoneNumber>, true},
    {"BusinessPhone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::businessPhoneNumber>, true},
    {"Business2Phone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::business2PhoneNumber>, true},
    {"MobilePhone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::mobilePhoneNumber>, true},
    {"HomeFax", QContactDetail::TypePhoneNumber, text<&EasContactsItem::homeFaxNumber>, true},
    {"BusinessFax", QContactDetail::TypePhoneNumber, text<&EasContactsItem::businessFaxNumber>, true},
    {"Pager", QContactDetail::TypePhoneNumber, text<&EasContactsItem::pagerNumber>, true},
    {"Mms", QContactDetail::TypePhoneNumber, text<&EasContactsItem::mms>, true},
    {"CarPhone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::carPhoneNumber>, true},
    {"AssistantPhone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::assistantPhoneNumber>, true},
    {"CompanyMainPhone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::companyMainPhone>, true},
    {"RadioPhone", QContactDetail::TypePhoneNumber, text<&EasContactsItem::radioPhoneNumber>, true},
    {"Name", QContactDetail::TypeName,
     [](const EasContactsItem &i) { return joined({i.firstName(), i.middleName(), i.lastName(), i.suffix()}); },
     false},
    {"YomiName", QContactDetail::TypeName,
     [](const EasContactsItem &i) { return joined({i.yomiFirstName(), i.yomiLastName()}); }, false},
    {"Organization", QContactDetail::TypeOrganization,
     [](const EasContactsItem &i) {
         return joined({i.companyName(), i.jobTitle(), i.department(), i.assistantName(), i.officeLocation()});
     },
     false},
    {"YomiCompany", QContactDetail::TypeOrganization, text<&EasContactsItem::yomiCompanyName>, false},
    {"Family", QContactDetail::TypeFamily,
     [](const EasContactsItem &i) { return joined(QStringList{i.spouse()} + i.children()); }, false},
    {"Note", QContactDetail::TypeNote, [](const EasContactsItem &i) { return i.body().data(); }, false},
    {"Birthday", QContactDetail::TypeBirthday, [](const EasContactsItem &i) { return day(i.birthday()); }, false},
    {"Anniversary", QContactDetail::TypeAnniversary, [](const EasContactsItem &i) { return day(i.anniversary()); },
     false},
    {"Title", QContactDetail::TypeExtendedDetail, text<&EasContactsItem::title>, false},
    {"CustomerId", QContactDetail::TypeExtendedDetail, text<&EasContactsItem::customerId>, false},
    {"GovernmentId", QContactDetail::TypeExtendedDetail, text<&EasContactsItem::governmentId>, false},
    {"ManagerName", QContactDetail::TypeExtendedDetail, text<&EasContactsItem::managerName>, false},
    {"AccountName", QContactDetail::TypeExtendedDetail, text<&EasContactsItem::accountName>, false},
    // Judged in any record: a picture the user set counts as the phone's
    // own unless a record says the server held it.
    {"Picture", QContactDetail::TypeAvatar, [](const EasContactsItem &i) { return pictureDigest(i.picture()); },
     false},
};

const QLatin1String PictureSlot("Picture");
const QLatin1String AliasSlot("Alias");
// Each category is a slot of its own, named after it.
const QLatin1String CategoryPrefix("Category:");

// Beside its slots, a record holds the version's names, company and title
// under this entry, an array (so no slot's), to tell a copy of that version,
// and the mark of a record that holds every field.
const QLatin1String NamesEntry("Names");
const QLatin1String WholeEntry("Whole");

using ItemText = QString (EasContactsItem::*)() const;

const ItemText NameFields[] = {&EasContactsItem::firstName, &EasContactsItem::middleName,
                               &EasContactsItem::lastName,  &EasContactsItem::suffix,
                               &EasContactsItem::companyName, &EasContactsItem::jobTitle};

QStringList namesOf(const EasContactsItem &item)
{
    QStringList names;
    for (ItemText field : NameFields)
        names.append((item.*field)());
    return names;
}

bool sameNames(const EasContactsItem &item, const QStringList &names)
{
    for (int i = 0; i < names.size(); ++i) {
        if ((item.*NameFields[i])() != names.at(i))
            return false;
    }
    return true;
}

const SlotField *fieldOf(const QString &slot)
{
    for (const SlotField &field : SlotFields) {
        if (slot == QLatin1String(field.name))
            return &field;
    }
    return nullptr;
}

QContactDetail::DetailType typeOf(const QString &slot)
{
    if (slot.startsWith(CategoryPrefix))
        return QContactDetail::TypeTag;
    const SlotField *field = fieldOf(slot);
    return field ? field->type : QContactDetail::TypeUndefined;
}

// The slots an item fills, in the order of the table, then its categories.
QList<QPair<QString, QString>> slotsOf(const EasContactsItem &item)
{
    QList<QPair<QString, QString>> filled;
    for (const SlotField &field : SlotFields) {
        const QString value = field.value(item);
        if (!value.isEmpty())
            filled.append({QLatin1String(field.name), value});
    }
    QStringList categories = item.categories();
    categories.removeDuplicates();
    for (const QString &category : qAsConst(categories)) {
        if (!category.isEmpty())
            filled.append({CategoryPrefix + category, category});
    }
    return filled;
}

QHash<QString, QString> slotMap(const EasContactsItem &item)
{
    QHash<QString, QString> map;
    for (const auto &slot : slotsOf(item))
        map.insert(slot.first, slot.second);
    return map;
}

struct Record {
    QHash<QString, QString> values;
    QStringList names;
    bool whole = false;
};

Record readRecord(const QString &text)
{
    Record record;
    const QJsonObject entries = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        if (entry.value().isString())
            record.values.insert(entry.key(), entry.value().toString());
    }
    for (const QJsonValue &name : entries.value(NamesEntry).toArray())
        record.names.append(name.toString());
    record.whole = entries.value(WholeEntry).toBool();
    return record;
}

QString recordText(QJsonObject entries, const EasContactsItem &names)
{
    entries.insert(NamesEntry, QJsonArray::fromStringList(namesOf(names)));
    entries.insert(WholeEntry, true);
    return QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

// Details the engine and the store keep for their own ends: no content of
// the user's. Types past the library's own are the engine's.
bool isBookkeeping(const QContactDetail &detail)
{
    switch (detail.type()) {
    case QContactDetail::TypeSyncTarget:
    case QContactDetail::TypeGuid:
    case QContactDetail::TypeTimestamp:
    case QContactDetail::TypeDisplayLabel:
    case QContactDetail::TypeType:
    case QContactDetail::TypeVersion:
    case QContactDetail::TypeGlobalPresence:
    case QContactDetail::TypePresence:
        return true;
    default:
        return detail.type() > QContactDetail::TypeVersion;
    }
}

// The value a detail of a server kind fills its slot with, read as an
// upload reads it.
QString detailValue(const QContactDetail &detail)
{
    if (detail.type() == QContactDetail::TypePhoneNumber)
        return QContactPhoneNumber(detail).number();
    if (detail.type() == QContactDetail::TypeAddress) {
        const QContactAddress address(detail);
        return joined({address.street(), address.locality(), address.region(), address.postcode(), address.country()});
    }
    EasContactsItem alone;
    ContactStorageImpl::readDetail(detail, alone);
    for (const auto &slot : slotsOf(alone)) {
        if (typeOf(slot.first) == detail.type())
            return slot.second;
    }
    return QString();
}

// Fields of server kinds that no slot takes: the server never holds them.
struct OwnField {
    QContactDetail::DetailType type;
    int field;
};

const OwnField OwnFields[] = {
    {QContactDetail::TypeName, QContactName::FieldPrefix},
    {QContactDetail::TypeName, QContactName::FieldCustomLabel},
    {QContactDetail::TypeOrganization, QContactOrganization::FieldRole},
    {QContactDetail::TypeOrganization, QContactOrganization::FieldLogoUrl},
    {QContactDetail::TypeAddress, QContactAddress::FieldPostOfficeBox},
};

// The detail's fields that no slot takes, as a detail of its type that
// also names its slot (its tag, an address's context); empty without any.
QContactDetail ownFieldsOf(const QContactDetail &detail)
{
    QContactDetail fields(detail.type());
    bool any = false;
    for (const OwnField &own : OwnFields) {
        const QVariant value = detail.value(own.field);
        if (own.type == detail.type() && value.isValid() && !value.toString().isEmpty()) {
            fields.setValue(own.field, value);
            any = true;
        }
    }
    if (!any)
        return QContactDetail();
    if (!detail.detailUri().isEmpty())
        fields.setDetailUri(detail.detailUri());
    if (detail.type() == QContactDetail::TypeAddress)
        fields.setContexts(detail.contexts());
    return fields;
}

QString kindName(QContactDetail::DetailType type)
{
    switch (type) {
    case QContactDetail::TypeEmailAddress:
        return QStringLiteral("e-mail address");
    case QContactDetail::TypeUrl:
        return QStringLiteral("web page");
    case QContactDetail::TypeNickname:
        return QStringLiteral("nickname");
    case QContactDetail::TypeOnlineAccount:
        return QStringLiteral("instant messaging address");
    case QContactDetail::TypeAddress:
        return QStringLiteral("postal address");
    case QContactDetail::TypePhoneNumber:
        return QStringLiteral("phone number");
    case QContactDetail::TypeAvatar:
        return QStringLiteral("picture");
    case QContactDetail::TypeName:
        return QStringLiteral("name");
    case QContactDetail::TypeOrganization:
        return QStringLiteral("organization");
    case QContactDetail::TypeNote:
        return QStringLiteral("note");
    case QContactDetail::TypeTag:
        return QStringLiteral("category");
    default:
        return QStringLiteral("detail of type %1").arg(int(type));
    }
}

} // namespace

bool ContactPhoneOnly::isServerKind(const QContactDetail &detail)
{
    switch (detail.type()) {
    case QContactDetail::TypeSyncTarget:
    case QContactDetail::TypeGuid:
    case QContactDetail::TypeNote:
    case QContactDetail::TypeBirthday:
    case QContactDetail::TypeAddress:
    case QContactDetail::TypeName:
    case QContactDetail::TypeNickname:
    case QContactDetail::TypeEmailAddress:
    case QContactDetail::TypeUrl:
    case QContactDetail::TypeOrganization:
    case QContactDetail::TypeFamily:
    case QContactDetail::TypeTag:
    case QContactDetail::TypeAvatar:
    case QContactDetail::TypePhoneNumber:
        return true;
    case QContactDetail::TypeAnniversary:
        return QContactAnniversary(detail).subType() == QContactAnniversary::SubTypeWedding;
    case QContactDetail::TypeOnlineAccount:
        return QContactOnlineAccount(detail).subTypes().contains(QContactOnlineAccount::SubTypeImpp);
    case QContactDetail::TypeExtendedDetail:
        return ExtendedNames.contains(QContactExtendedDetail(detail).name());
    default:
        return false;
    }
}

// The contact is read as an upload reads it: each detail of a server kind
// placed into its slot, the first of a kind taking it, and what no slot
// takes is left.
ContactPhoneOnly::ContactPhoneOnly(const QContact &contact, const QString &record, const QUrl &serverPicture)
{
    const Record confirmed = readRecord(record);
    mConfirmed = confirmed.values;
    mRecordedNames = confirmed.names;
    mWholeRecord = confirmed.whole;

    QString serverAlias;
    QString picture;
    for (const QContactDetail &detail : contact.details()) {
        if (isBookkeeping(detail))
            continue;
        if (!isServerKind(detail))
            continue;
        const QContactDetail::DetailType type = detail.type();
        const QContactDetail ownFields = ownFieldsOf(detail);
        if (!ownFields.isEmpty())
            mOwnFields.append({detail, ownFields});
        if (type == QContactDetail::TypeAddress || type == QContactDetail::TypePhoneNumber) {
            // Placed below, over the whole contact.
            const QString value = detailValue(detail);
            if (!value.isEmpty())
                mCarried.append({detail, value});
            continue;
        }
        if (type == QContactDetail::TypeAvatar) {
            const QUrl url = QContactAvatar(detail).imageUrl();
            if (!serverPicture.isEmpty() && url == serverPicture)
                continue;
            // As an upload reads pictures, the last one read goes.
            const QString value = detailValue(detail);
            if (!value.isEmpty())
                picture = value;
            mCarried.append({detail, value});
            continue;
        }
        const QString value = detailValue(detail);
        // One that fills no field holds nothing the server could; a tag
        // repeated holds no more than the first.
        if (value.isEmpty()
            || (type == QContactDetail::TypeTag
                && std::any_of(mCarried.cbegin(), mCarried.cend(), [&](const QPair<QContactDetail, QString> &held) {
                       return held.first.type() == type && held.second == value;
                   })))
            continue;
        ContactStorageImpl::readDetail(detail, mPlaced);
        // An upload writes no alias: only the server's own, come down
        // tagged, is the server's.
        if (type == QContactDetail::TypeNickname) {
            EasContactsItem alone;
            ContactStorageImpl::readDetail(detail, alone);
            if (!alone.alias().isEmpty())
                serverAlias = alone.alias();
        }
        mCarried.append({detail, value});
    }
    mPlaced.setAlias(serverAlias);
    QList<QContactAddress> leftAddresses;
    ContactStorageImpl::processDetailAddresses(contact, mPlaced, &leftAddresses);
    QList<QContactPhoneNumber> leftNumbers;
    ContactStorageImpl::processPhoneNumbers(contact, mPlaced, &leftNumbers);
    mSlots = slotMap(mPlaced);
    if (!picture.isEmpty())
        mSlots.insert(PictureSlot, picture);
    // A picture that cannot be read stays as the user's.
    QHash<int, QStringList> placed;
    for (auto slot = mSlots.cbegin(); slot != mSlots.cend(); ++slot)
        placed[typeOf(slot.key())].append(slot.value());
    for (const auto &carried : qAsConst(mCarried)) {
        if (carried.second.isEmpty() || !placed[carried.first.type()].removeOne(carried.second))
            mUncarried.append(carried.first);
    }
}

bool ContactPhoneOnly::judges(const QString &slot) const
{
    if (mWholeRecord || slot == PictureSlot)
        return true;
    const SlotField *field = fieldOf(slot);
    return field && field->legacy;
}

// A value the version holds, in its slot or another of its kind, is the
// server's. One it leaves out goes where the server had confirmed holding it
// in that slot, or holds a value new to the phone there instead (an edit on
// the web, or its own spelling of the value); any other never reached the
// server or was not kept by it, and stays.
QList<QContactDetail> ContactPhoneOnly::keptOver(const EasContactsItem &version) const
{
    const QList<QPair<QString, QString>> serverSlots = slotsOf(version);
    QHash<QString, QString> server;
    QHash<int, QStringList> serverValues;
    for (const auto &slot : serverSlots) {
        server.insert(slot.first, slot.second);
        serverValues[typeOf(slot.first)].append(slot.second);
    }
    QStringList order;
    for (const SlotField &field : SlotFields)
        order.append(QLatin1String(field.name));
    QStringList categories;
    for (auto slot = mSlots.cbegin(); slot != mSlots.cend(); ++slot) {
        if (slot.key().startsWith(CategoryPrefix))
            categories.append(slot.key());
    }
    categories.sort();
    order += categories;

    QStringList unmatched;
    for (const QString &slot : qAsConst(order)) {
        const QString value = mSlots.value(slot);
        if (value.isEmpty())
            continue;
        if (server.value(slot) == value)
            serverValues[typeOf(slot)].removeOne(value);
        else
            unmatched.append(slot);
    }
    for (int i = 0; i < unmatched.size();) {
        if (serverValues[typeOf(unmatched.at(i))].removeOne(mSlots.value(unmatched.at(i))))
            unmatched.removeAt(i);
        else
            ++i;
    }
    QList<QContactDetail> kept = mUncarried;
    QList<QPair<QContactDetail, QString>> candidates;
    for (const auto &carried : mCarried) {
        if (!mUncarried.contains(carried.first))
            candidates.append(carried);
    }
    for (const QString &slot : qAsConst(unmatched)) {
        const QString value = mSlots.value(slot);
        const QString replacement = server.value(slot);
        if (!judges(slot) || mConfirmed.value(slot) == value
            || (!replacement.isEmpty() && serverValues.value(typeOf(slot)).contains(replacement)))
            continue;
        for (int i = 0; i < candidates.size(); ++i) {
            if (candidates.at(i).first.type() == typeOf(slot) && candidates.at(i).second == value) {
                kept.append(candidates.takeAt(i).first);
                break;
            }
        }
    }
    return kept;
}

QList<QContactDetail> ContactPhoneOnly::putOwnFields(QContact &contact, const QList<QContactDetail> &kept) const
{
    QList<QContactDetail> written;
    for (const auto &own : mOwnFields) {
        if (kept.contains(own.first))
            continue;
        const QContactDetail &fields = own.second;
        QList<QContactDetail> candidates;
        for (const QContactDetail &detail : contact.details(fields.type())) {
            if (detail.detailUri() == fields.detailUri())
                candidates.append(detail);
        }
        // The detail of the same value, else of the same context, else the
        // kind's only one where the phone's named none.
        const QString value = detailValue(own.first);
        auto slot = std::find_if(candidates.cbegin(), candidates.cend(),
                                 [&value](const QContactDetail &detail) { return detailValue(detail) == value; });
        if (slot == candidates.cend() && !fields.contexts().isEmpty()) {
            slot = std::find_if(candidates.cbegin(), candidates.cend(), [&fields](const QContactDetail &detail) {
                return detail.contexts() == fields.contexts();
            });
        } else if (slot == candidates.cend() && candidates.size() == 1) {
            slot = candidates.cbegin();
        }
        QContactDetail target = fields;
        if (slot != candidates.cend()) {
            target = *slot;
            const QMap<int, QVariant> values = fields.values();
            for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
                if (entry.key() != QContactDetail::FieldContext && entry.key() != QContactDetail::FieldDetailUri)
                    target.setValue(entry.key(), entry.value());
            }
        }
        if (contact.saveDetail(&target, QContact::IgnoreAccessConstraints))
            written.append(target);
        else
            qCCritical(eas) << "failed to keep a detail's fields the server has no slot for";
    }
    return written;
}

bool ContactPhoneOnly::holdsContentOf(const EasContactsItem &version) const
{
    if (!sameNames(version, namesOf(mPlaced)))
        return false;
    const auto content = [](const QString &slot) {
        return slot != QLatin1String("Name") && slot != QLatin1String("Organization") && slot != PictureSlot
                && slot != AliasSlot;
    };
    bool shared = false;
    for (const auto &slot : slotsOf(version)) {
        if (!content(slot.first))
            continue;
        if (mSlots.value(slot.first) != slot.second)
            return false;
        shared = true;
    }
    if (shared)
        return true;
    for (auto slot = mSlots.cbegin(); slot != mSlots.cend(); ++slot) {
        if (content(slot.key()))
            return false;
    }
    return true;
}

QString ContactPhoneOnly::record(const EasContactsItem &version)
{
    QJsonObject entries;
    for (const auto &slot : slotsOf(version))
        entries.insert(slot.first, slot.second);
    return recordText(entries, version);
}

// What went up into a slot this contact's last server version filled, the
// server holds now. Another slot it may drop without a word, whatever it
// keeps of other contacts: what went up there is left out until the
// server's next version of this contact tells, and one lacking it leaves
// the value on the phone as its own.
QString ContactPhoneOnly::uploadRecord(const EasContactsItem &uploaded, const QString &record)
{
    const Record before = readRecord(record);
    QJsonObject entries;
    for (const auto &slot : slotsOf(uploaded)) {
        if (slot.first != AliasSlot && before.values.contains(slot.first))
            entries.insert(slot.first, slot.second);
    }
    // An upload writes no alias: the server's stays as it was.
    if (before.values.contains(AliasSlot))
        entries.insert(AliasSlot, before.values.value(AliasSlot));
    return recordText(entries, uploaded);
}

bool ContactPhoneOnly::isRecordedVersion(const EasContactsItem &version) const
{
    if (mRecordedNames.size() != int(std::size(NameFields)) || !sameNames(version, mRecordedNames))
        return false;
    const QHash<QString, QString> server = slotMap(version);
    // A slot the record does not tell the web may have filled since.
    bool any = false;
    for (auto entry = mConfirmed.cbegin(); entry != mConfirmed.cend(); ++entry) {
        if (server.value(entry.key()) != entry.value())
            return false;
        any = true;
    }
    for (const QString &name : mRecordedNames)
        any = any || !name.isEmpty();
    return any;
}

QString ContactPhoneOnly::summary(const QList<QContactDetail> &details)
{
    QMap<QString, int> counts;
    for (const QContactDetail &detail : details)
        ++counts[kindName(detail.type())];
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    return parts.join(QStringLiteral(", "));
}

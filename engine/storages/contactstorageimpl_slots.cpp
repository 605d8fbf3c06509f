// Contacts store: the protocol's slots of a contact's phone numbers, addresses and
// other details, and the details that find none.
#include "contactstorageimpl.h"

#include "debugtools.h"

#include <QContact>
#include <QContactAddress>
#include <QContactEmailAddress>
#include <QContactExtendedDetail>
#include <QContactNickname>
#include <QContactOnlineAccount>
#include <QContactPhoneNumber>
#include <QContactUrl>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <iterator>

QTCONTACTS_USE_NAMESPACE

namespace {

// This store's own phone sub-types, past the library's.
const int SubTypeCompanyMain = 1000;
const int SubTypeRadio = 1001;

enum PhoneSlot {
    HomePhone, Home2Phone, BusinessPhone, Business2Phone, MobilePhone, HomeFax, BusinessFax, Pager, Mms, CarPhone,
    AssistantPhone, CompanyMainPhone, RadioPhone, PhoneSlotCount
};

struct PhoneSlotInfo {
    QString (EasContactsItem::*get)() const;
    void (EasContactsItem::*set)(const QString &);
    int context;
    int subType;
};

const PhoneSlotInfo PhoneSlots[PhoneSlotCount] = {
    {&EasContactsItem::homePhoneNumber, &EasContactsItem::setHomePhoneNumber, QContactDetail::ContextHome,
     QContactPhoneNumber::SubTypeLandline},
    {&EasContactsItem::home2PhoneNumber, &EasContactsItem::setHome2PhoneNumber, QContactDetail::ContextOther,
     QContactPhoneNumber::SubTypeLandline},
    {&EasContactsItem::businessPhoneNumber, &EasContactsItem::setBusinessPhoneNumber, QContactDetail::ContextWork,
     QContactPhoneNumber::SubTypeLandline},
    {&EasContactsItem::business2PhoneNumber, &EasContactsItem::setBusiness2PhoneNumber, QContactDetail::ContextWork,
     QContactPhoneNumber::SubTypeMobile},
    {&EasContactsItem::mobilePhoneNumber, &EasContactsItem::setMobilePhoneNumber, QContactDetail::ContextHome,
     QContactPhoneNumber::SubTypeMobile},
    {&EasContactsItem::homeFaxNumber, &EasContactsItem::setHomeFaxNumber, QContactDetail::ContextHome,
     QContactPhoneNumber::SubTypeFax},
    {&EasContactsItem::businessFaxNumber, &EasContactsItem::setBusinessFaxNumber, QContactDetail::ContextWork,
     QContactPhoneNumber::SubTypeFax},
    {&EasContactsItem::pagerNumber, &EasContactsItem::setPagerNumber, QContactDetail::ContextHome,
     QContactPhoneNumber::SubTypePager},
    {&EasContactsItem::mms, &EasContactsItem::setMms, QContactDetail::ContextHome, QContactPhoneNumber::SubTypeVideo},
    {&EasContactsItem::carPhoneNumber, &EasContactsItem::setCarPhoneNumber, QContactDetail::ContextHome,
     QContactPhoneNumber::SubTypeCar},
    {&EasContactsItem::assistantPhoneNumber, &EasContactsItem::setAssistantPhoneNumber, QContactDetail::ContextWork,
     QContactPhoneNumber::SubTypeAssistant},
    {&EasContactsItem::companyMainPhone, &EasContactsItem::setCompanyMainPhone, QContactDetail::ContextWork,
     SubTypeCompanyMain},
    {&EasContactsItem::radioPhoneNumber, &EasContactsItem::setRadioPhoneNumber, QContactDetail::ContextHome,
     SubTypeRadio},
};

// The slots a record names, each of the kind of detail it fills. A record
// is a JSON object of slot name to value, so that any value, separators
// included, reads back as it was written.
struct RecordSlot {
    const char *name;
    QContactDetail::DetailType type;
    QString (*value)(const EasContactsItem &);
};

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

template <int Slot>
QString phoneSlot(const EasContactsItem &item)
{
    return (item.*PhoneSlots[Slot].get)();
}

const RecordSlot RecordSlots[] = {
    {"Email1", QContactDetail::TypeEmailAddress, [](const EasContactsItem &i) { return raw(i.email1Address()); }},
    {"Email2", QContactDetail::TypeEmailAddress, [](const EasContactsItem &i) { return raw(i.email2Address()); }},
    {"Email3", QContactDetail::TypeEmailAddress, [](const EasContactsItem &i) { return raw(i.email3Address()); }},
    {"WebPage", QContactDetail::TypeUrl, [](const EasContactsItem &i) { return i.webPage(); }},
    {"NickName", QContactDetail::TypeNickname, [](const EasContactsItem &i) { return i.nickName(); }},
    {"Alias", QContactDetail::TypeNickname, [](const EasContactsItem &i) { return i.alias(); }},
    {"Im1", QContactDetail::TypeOnlineAccount, [](const EasContactsItem &i) { return i.imAddress(); }},
    {"Im2", QContactDetail::TypeOnlineAccount, [](const EasContactsItem &i) { return i.imAddress2(); }},
    {"Im3", QContactDetail::TypeOnlineAccount, [](const EasContactsItem &i) { return i.imAddress3(); }},
    {"HomeAddress", QContactDetail::TypeAddress,
     [](const EasContactsItem &i) {
         return joined({i.homeAddressStreet(), i.homeAddressCity(), i.homeAddressState(), i.homeAddressPostalCode(),
                        i.homeAddressCountry()});
     }},
    {"BusinessAddress", QContactDetail::TypeAddress,
     [](const EasContactsItem &i) {
         return joined({i.businessAddressStreet(), i.businessAddressCity(), i.businessAddressState(),
                        i.businessAddressPostalCode(), i.businessAddressCountry()});
     }},
    {"OtherAddress", QContactDetail::TypeAddress,
     [](const EasContactsItem &i) {
         return joined({i.otherAddressStreet(), i.otherAddressCity(), i.otherAddressState(),
                        i.otherAddressPostalCode(), i.otherAddressCountry()});
     }},
    {"HomePhone", QContactDetail::TypePhoneNumber, phoneSlot<HomePhone>},
    {"Home2Phone", QContactDetail::TypePhoneNumber, phoneSlot<Home2Phone>},
    {"BusinessPhone", QContactDetail::TypePhoneNumber, phoneSlot<BusinessPhone>},
    {"Business2Phone", QContactDetail::TypePhoneNumber, phoneSlot<Business2Phone>},
    {"MobilePhone", QContactDetail::TypePhoneNumber, phoneSlot<MobilePhone>},
    {"HomeFax", QContactDetail::TypePhoneNumber, phoneSlot<HomeFax>},
    {"BusinessFax", QContactDetail::TypePhoneNumber, phoneSlot<BusinessFax>},
    {"Pager", QContactDetail::TypePhoneNumber, phoneSlot<Pager>},
    {"Mms", QContactDetail::TypePhoneNumber, phoneSlot<Mms>},
    {"CarPhone", QContactDetail::TypePhoneNumber, phoneSlot<CarPhone>},
    {"AssistantPhone", QContactDetail::TypePhoneNumber, phoneSlot<AssistantPhone>},
    {"CompanyMainPhone", QContactDetail::TypePhoneNumber, phoneSlot<CompanyMainPhone>},
    {"RadioPhone", QContactDetail::TypePhoneNumber, phoneSlot<RadioPhone>},
};

// Beside its slots, a record holds the version's names, company and title
// under this entry, an array (so no slot's), to tell a copy of that version.
const QLatin1String NamesEntry("Names");

struct ItemField {
    QString (EasContactsItem::*get)() const;
    void (EasContactsItem::*set)(const QString &);
};

const ItemField NameFields[] = {
    {&EasContactsItem::firstName, &EasContactsItem::setFirstName},
    {&EasContactsItem::middleName, &EasContactsItem::setMiddleName},
    {&EasContactsItem::lastName, &EasContactsItem::setLastName},
    {&EasContactsItem::suffix, &EasContactsItem::setSuffix},
    {&EasContactsItem::companyName, &EasContactsItem::setCompanyName},
    {&EasContactsItem::jobTitle, &EasContactsItem::setJobTitle},
};

// The slots a contact's content is told by, beside its names.
const struct {
    const char *name;
    void (EasContactsItem::*set)(const QString &);
} ContentSlots[] = {
    {"Email1", &EasContactsItem::setEmail1Address},
    {"Email2", &EasContactsItem::setEmail2Address},
    {"Email3", &EasContactsItem::setEmail3Address},
    {"MobilePhone", &EasContactsItem::setMobilePhoneNumber},
    {"HomePhone", &EasContactsItem::setHomePhoneNumber},
    {"BusinessPhone", &EasContactsItem::setBusinessPhoneNumber},
};

QJsonArray namesOf(const EasContactsItem &item)
{
    QJsonArray names;
    for (const ItemField &field : NameFields)
        names.append((item.*field.get)());
    return names;
}

QHash<QString, QString> readRecord(const QString &record)
{
    QHash<QString, QString> values;
    const QJsonObject entries = QJsonDocument::fromJson(record.toUtf8()).object();
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        if (entry.value().isString())
            values.insert(entry.key(), entry.value().toString());
    }
    return values;
}

QString recordText(const QJsonObject &entries)
{
    // Never null: a null record is none at all, which a write leaves as it was.
    return entries.isEmpty() ? QStringLiteral("")
                             : QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

// The value a detail fills its slot with, as RecordSlots read it.
QString slotValue(const QContactDetail &detail)
{
    switch (detail.type()) {
    case QContactDetail::TypeEmailAddress:
        return QContactEmailAddress(detail).emailAddress();
    case QContactDetail::TypeUrl:
        return QContactUrl(detail).url();
    case QContactDetail::TypeNickname:
        return QContactNickname(detail).nickname();
    case QContactDetail::TypeOnlineAccount:
        return QContactOnlineAccount(detail).accountUri();
    case QContactDetail::TypePhoneNumber:
        return QContactPhoneNumber(detail).number();
    case QContactDetail::TypeAddress: {
        const QContactAddress address(detail);
        return joined({address.street(), address.locality(), address.region(), address.postcode(), address.country()});
    }
    default:
        return QString();
    }
}

// The details whose values the slots do not hold, one slot value taking
// one detail.
template <typename Detail>
void addUnplaced(const QList<Detail> &details, QStringList slotValues, QString (Detail::*value)() const,
                 QList<QContactDetail> *unplaced)
{
    for (const Detail &detail : details) {
        const int at = slotValues.indexOf((detail.*value)());
        if (at >= 0)
            slotValues.removeAt(at);
        else
            unplaced->append(detail);
    }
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
    default:
        return QStringLiteral("detail of type %1").arg(int(type));
    }
}

} // namespace

// The upload's own placing tells: each kind is converted as an upload
// converts it, and what no slot took is left.
QList<QContactDetail> ContactStorageImpl::uncarriedDetails(const QContact &contact, EasContactsItem *placed)
{
    EasContactsItem item;
    const QList<QContactEmailAddress> emails = contact.details<QContactEmailAddress>();
    for (const QContactEmailAddress &email : emails)
        processDetailEmailAddress(email, item);
    const QList<QContactUrl> urls = contact.details<QContactUrl>();
    for (const QContactUrl &url : urls)
        processDetailUrl(url, item);
    const QList<QContactNickname> nicknames = contact.details<QContactNickname>();
    for (const QContactNickname &nickname : nicknames)
        processDetailNickname(nickname, item);
    QList<QContactOnlineAccount> accounts;
    for (const QContactOnlineAccount &account : contact.details<QContactOnlineAccount>()) {
        // Others are no slot's: they stay in any case.
        if (account.subTypes().contains(QContactOnlineAccount::SubTypeImpp)) {
            accounts.append(account);
            processDetailAccount(account, item);
        }
    }
    QList<QContactAddress> addresses;
    processDetailAddresses(contact, item, &addresses);
    QList<QContactPhoneNumber> numbers;
    processPhoneNumbers(contact, item, &numbers);

    QList<QContactDetail> unplaced;
    addUnplaced(emails, {item.email1Address(), item.email2Address(), item.email3Address()},
                &QContactEmailAddress::emailAddress, &unplaced);
    addUnplaced(urls, {item.webPage()}, &QContactUrl::url, &unplaced);
    // An upload writes no alias: only the server's own, come down tagged,
    // is the server's; a nickname of the user's the conversion put there
    // reaches no server.
    QString serverAlias;
    for (const QContactNickname &nickname : nicknames) {
        EasContactsItem alone;
        processDetailNickname(nickname, alone);
        if (!alone.alias().isEmpty())
            serverAlias = alone.alias();
    }
    addUnplaced(nicknames, {item.nickName(), serverAlias}, &QContactNickname::nickname, &unplaced);
    addUnplaced(accounts, {item.imAddress(), item.imAddress2(), item.imAddress3()}, &QContactOnlineAccount::accountUri,
                &unplaced);
    for (const QContactAddress &address : qAsConst(addresses))
        unplaced.append(address);
    for (const QContactPhoneNumber &number : qAsConst(numbers))
        unplaced.append(number);
    if (placed)
        *placed = item;
    return unplaced;
}

QSet<QString> ContactStorageImpl::recordSlots(const QString &record)
{
    const QStringList names = readRecord(record).keys();
    return QSet<QString>(names.cbegin(), names.cend());
}

// What went up into a slot the server has been seen to fill it holds now;
// in any other it may have dropped, and a record names only filled slots.
QString ContactStorageImpl::uploadRecord(const EasContactsItem &uploaded, const QString &record,
                                         const QSet<QString> &kept)
{
    const QHash<QString, QString> before = readRecord(record);
    QJsonObject entries;
    for (const RecordSlot &slot : RecordSlots) {
        const QString name = QLatin1String(slot.name);
        // An upload writes no alias: the server's stays as it was.
        const QString value = name == QLatin1String("Alias") ? before.value(name) : slot.value(uploaded);
        if (!value.isEmpty() && (kept.contains(name) || before.contains(name)))
            entries.insert(name, value);
    }
    entries.insert(NamesEntry, namesOf(uploaded));
    return recordText(entries);
}

QString ContactStorageImpl::slotRecord(const EasContactsItem &item)
{
    QJsonObject entries;
    for (const RecordSlot &slot : RecordSlots) {
        const QString value = slot.value(item);
        if (!value.isEmpty())
            entries.insert(QLatin1String(slot.name), value);
    }
    entries.insert(NamesEntry, namesOf(item));
    return recordText(entries);
}

EasContactsItem ContactStorageImpl::confirmedVersion(const EasContactsItem &copy, const QString &record,
                                                     const QSet<QString> &kept)
{
    const QJsonObject entries = QJsonDocument::fromJson(record.toUtf8()).object();
    const QJsonArray names = entries.value(NamesEntry).toArray();
    if (names.size() != int(std::size(NameFields)))
        return EasContactsItem();
    EasContactsItem version = copy;
    for (int i = 0; i < names.size(); ++i)
        (version.*NameFields[i].set)(names.at(i).toString());
    const QHash<QString, QString> values = readRecord(record);
    for (const auto &slot : ContentSlots) {
        const QString name = QLatin1String(slot.name);
        if (values.contains(name) || kept.contains(name))
            (version.*slot.set)(values.value(name));
    }
    return version;
}

// A value the server's version holds, in its slot or another, is the
// server's. One it leaves out goes where the server had confirmed holding it
// in that slot, or holds a value new to the device there instead (an edit on
// the web, or its own spelling of the value); any other never reached the
// server or was not kept by it, and stays.
QList<QContactDetail> ContactStorageImpl::unconfirmedDetails(const QContact &contact, const EasContactsItem &placed,
                                                             const EasContactsItem &server, const QString &record,
                                                             const QList<QContactDetail> &excluded)
{
    const QHash<QString, QString> confirmed = readRecord(record);
    QHash<int, QStringList> serverValues;
    for (const RecordSlot &slot : RecordSlots) {
        const QString value = slot.value(server);
        if (!value.isEmpty())
            serverValues[slot.type].append(value);
    }
    QList<const RecordSlot *> unmatched;
    for (const RecordSlot &slot : RecordSlots) {
        const QString value = slot.value(placed);
        if (value.isEmpty())
            continue;
        if (slot.value(server) == value)
            serverValues[slot.type].removeOne(value);
        else
            unmatched.append(&slot);
    }
    for (int i = 0; i < unmatched.size();) {
        if (serverValues[unmatched.at(i)->type].removeOne(unmatched.at(i)->value(placed)))
            unmatched.removeAt(i);
        else
            ++i;
    }
    QList<QContactDetail> candidates;
    for (const QContactDetail &detail : contact.details()) {
        if (!excluded.contains(detail))
            candidates.append(detail);
    }
    QList<QContactDetail> kept;
    for (const RecordSlot *slot : qAsConst(unmatched)) {
        const QString value = slot->value(placed);
        const QString replacement = slot->value(server);
        if (confirmed.value(QLatin1String(slot->name)) == value
            || (!replacement.isEmpty() && serverValues.value(slot->type).contains(replacement)))
            continue;
        for (int i = 0; i < candidates.size(); ++i) {
            if (candidates.at(i).type() == slot->type && slotValue(candidates.at(i)) == value) {
                kept.append(candidates.takeAt(i));
                break;
            }
        }
    }
    return kept;
}

bool ContactStorageImpl::holdsWhatTheServerLacks(const QContact &contact, const QString &record)
{
    EasContactsItem placed;
    if (!uncarriedDetails(contact, &placed).isEmpty())
        return true;
    // A value in a slot the server's last version did not hold.
    QHash<int, QStringList> held;
    const QHash<QString, QString> confirmed = readRecord(record);
    for (const RecordSlot &slot : RecordSlots) {
        const QString value = confirmed.value(QLatin1String(slot.name));
        if (!value.isEmpty())
            held[slot.type].append(value);
    }
    for (const RecordSlot &slot : RecordSlots) {
        const QString value = slot.value(placed);
        if (!value.isEmpty() && !held[slot.type].removeOne(value))
            return true;
    }
    for (const QContactOnlineAccount &account : contact.details<QContactOnlineAccount>()) {
        if (!account.subTypes().contains(QContactOnlineAccount::SubTypeImpp))
            return true;
    }
    for (const QContactExtendedDetail &extended : contact.details<QContactExtendedDetail>()) {
        EasContactsItem field;
        processDetailExtended(extended, field);
        if (field.title().isEmpty() && field.customerId().isEmpty() && field.governmentId().isEmpty()
            && field.managerName().isEmpty() && field.accountName().isEmpty() && field.mms().isEmpty())
            return true;
    }
    return false;
}

QString ContactStorageImpl::slotlessSummary(const QList<QContactDetail> &details)
{
    QMap<QString, int> counts;
    for (const QContactDetail &detail : details)
        ++counts[kindName(detail.type())];
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    return parts.join(QStringLiteral(", "));
}

void ContactStorageImpl::easPhoneNumbersToContacts(QContact &contact, const EasContactsItem &item) const
{
    QList<QContactPhoneNumber> working = contact.details<QContactPhoneNumber>();
    bool pending[PhoneSlotCount];
    for (int slot = 0; slot < PhoneSlotCount; ++slot)
        pending[slot] = !(item.*PhoneSlots[slot].get)().isEmpty();

    auto place = [&](int slot, QContactPhoneNumber number) {
        const PhoneSlotInfo &info = PhoneSlots[slot];
        if (!number.contexts().contains(info.context))
            number.setContexts(QList<int>{info.context});
        if (!number.subTypes().contains(info.subType))
            number.setSubTypes(QList<int>{info.subType});
        number.setNumber((item.*info.get)());
        if (!contact.saveDetail(&number, QContact::EnforceAccessConstraints))
            qCCritical(eas) << "failed to save contact detail:" << number;
        pending[slot] = false;
    };
    using Match = bool (*)(const QContactPhoneNumber &, const PhoneSlotInfo &);
    const Match passes[] = {
        [](const QContactPhoneNumber &n, const PhoneSlotInfo &s) {
            return n.contexts().contains(s.context) && n.subTypes().contains(s.subType);
        },
        [](const QContactPhoneNumber &n, const PhoneSlotInfo &s) { return n.subTypes().contains(s.subType); },
        [](const QContactPhoneNumber &n, const PhoneSlotInfo &s) { return n.contexts().contains(s.context); },
        [](const QContactPhoneNumber &, const PhoneSlotInfo &) { return true; },
    };
    const int lastPass = int(sizeof(passes) / sizeof(passes[0])) - 1;
    for (int pass = 0; pass <= lastPass; ++pass) {
        for (int slot = 0; slot < PhoneSlotCount; ++slot) {
            if (!pending[slot])
                continue;
            bool placed = false;
            for (int i = 0; i < working.size(); ++i) {
                if (passes[pass](working.at(i), PhoneSlots[slot])) {
                    place(slot, working.takeAt(i));
                    placed = true;
                    break;
                }
            }
            if (!placed && pass == lastPass)
                place(slot, QContactPhoneNumber());
        }
    }
    for (QContactPhoneNumber &old : working) {
        if (!contact.removeDetail(&old, QContact::IgnoreAccessConstraints))
            qCCritical(eas) << "failed to remove (old) phone number detail from contact:" << old;
    }
}

void ContactStorageImpl::processDetailAddresses(const QContact &contact, EasContactsItem &item,
                                                QList<QContactAddress> *left)
{
    enum { Home, Business, Other, SlotCount };
    bool taken[SlotCount] = {false, false, false};
    auto fill = [&](int slot, const QContactAddress &address) {
        switch (slot) {
        case Home:
            item.setHomeAddressCity(address.locality());
            item.setHomeAddressCountry(address.country());
            item.setHomeAddressPostalCode(address.postcode());
            item.setHomeAddressStreet(address.street());
            item.setHomeAddressState(address.region());
            break;
        case Business:
            item.setBusinessAddressCity(address.locality());
            item.setBusinessAddressCountry(address.country());
            item.setBusinessAddressPostalCode(address.postcode());
            item.setBusinessAddressStreet(address.street());
            item.setBusinessAddressState(address.region());
            break;
        default:
            item.setOtherAddressCity(address.locality());
            item.setOtherAddressCountry(address.country());
            item.setOtherAddressPostalCode(address.postcode());
            item.setOtherAddressStreet(address.street());
            item.setOtherAddressState(address.region());
        }
        taken[slot] = true;
    };
    QList<QContactAddress> addresses = contact.details<QContactAddress>();
    for (int i = 0; i < addresses.size();) {
        const QList<int> contexts = addresses.at(i).contexts();
        int slot = -1;
        if (contexts.contains(QContactDetail::ContextHome))
            slot = Home;
        else if (contexts.contains(QContactDetail::ContextWork))
            slot = Business;
        else if (contexts.contains(QContactDetail::ContextOther))
            slot = Other;
        if (slot >= 0 && !taken[slot])
            fill(slot, addresses.takeAt(i));
        else
            ++i;
    }
    while (!addresses.isEmpty()) {
        int slot = 0;
        while (slot < SlotCount && taken[slot])
            ++slot;
        if (slot == SlotCount)
            break;
        fill(slot, addresses.takeFirst());
    }
    if (left)
        *left = addresses;
    else if (!addresses.isEmpty())
        qCWarning(eas) << "we have few unsyncable addresses:" << addresses.size();
}

void ContactStorageImpl::processPhoneNumbers(const QContact &contact, EasContactsItem &item,
                                             QList<QContactPhoneNumber> *left)
{
    bool taken[PhoneSlotCount] = {};
    auto tryPlace = [&](int slot, const QContactPhoneNumber &number) {
        if (taken[slot])
            return false;
        (item.*PhoneSlots[slot].set)(number.number());
        taken[slot] = true;
        return true;
    };
    auto firstOf = [](const QList<int> &values, const QList<int> &candidates) {
        for (int i = 0; i < candidates.size(); ++i) {
            if (values.contains(candidates.at(i)))
                return i;
        }
        return -1;
    };

    QList<QContactPhoneNumber> numbers = contact.details<QContactPhoneNumber>();
    for (int i = 0; i < numbers.size();) {
        const QContactPhoneNumber &number = numbers.at(i);
        const QList<int> contexts = number.contexts();
        const QList<int> subTypes = number.subTypes();
        int slot = -1;
        if (contexts.contains(QContactDetail::ContextHome)) {
            static const QList<int> types = {0, 1, 2, 3, 6, 7, SubTypeRadio};
            static const int targets[] = {HomePhone, MobilePhone, HomeFax, Pager, Mms, CarPhone, RadioPhone};
            const int at = firstOf(subTypes, types);
            slot = at < 0 ? -1 : targets[at];
        } else if (contexts.contains(QContactDetail::ContextWork)) {
            static const QList<int> types = {0, 1, 2, 10, SubTypeCompanyMain};
            static const int targets[] = {BusinessPhone, Business2Phone, BusinessFax, AssistantPhone, CompanyMainPhone};
            const int at = firstOf(subTypes, types);
            slot = at < 0 ? -1 : targets[at];
        } else if (contexts.contains(QContactDetail::ContextOther) && subTypes.contains(0)) {
            slot = Home2Phone;
        }
        if (slot >= 0 && tryPlace(slot, number))
            numbers.removeAt(i);
        else
            ++i;
    }

    static const QList<int> chainG = {HomeFax, Pager, Mms, CarPhone, CompanyMainPhone, BusinessPhone,
                                      Business2Phone, BusinessFax, AssistantPhone};
    static const QList<int> chainN = QList<int>{HomePhone, Home2Phone, MobilePhone} + chainG;
    static const QList<int> byWork = QList<int>{BusinessPhone, CompanyMainPhone, Business2Phone, BusinessFax,
                                                AssistantPhone} + chainN;
    static const QList<int> byHome = QList<int>{HomePhone, MobilePhone, HomeFax, Mms, Pager, CarPhone, RadioPhone,
                                                Home2Phone} + chainG;
    static const QList<int> byOther = QList<int>{Home2Phone, HomePhone, MobilePhone} + chainG;
    while (!numbers.isEmpty()) {
        const QContactPhoneNumber number = numbers.first();
        const QList<int> subTypes = number.subTypes();
        const QList<int> contexts = number.contexts();
        QList<int> candidates;
        switch (firstOf(subTypes, {1, 2, 3, 6, 7, 10})) {
        case 0: candidates = {MobilePhone, Business2Phone}; break;
        case 1: candidates = {HomeFax, BusinessFax}; break;
        case 2: candidates = {Pager}; break;
        case 3: candidates = {Mms}; break;
        case 4: candidates = {CarPhone}; break;
        case 5: candidates = {AssistantPhone}; break;
        default: break;
        }
        if (contexts.contains(QContactDetail::ContextWork))
            candidates += byWork;
        else if (contexts.contains(QContactDetail::ContextHome))
            candidates += byHome;
        else if (contexts.contains(QContactDetail::ContextOther))
            candidates += byOther;
        else
            candidates += chainN;
        bool placed = false;
        for (int slot : qAsConst(candidates)) {
            if (tryPlace(slot, number)) {
                placed = true;
                break;
            }
        }
        if (!placed)
            break;
        numbers.removeFirst();
    }
    if (left)
        *left = numbers;
    else if (!numbers.isEmpty())
        qCInfo(eas) << "we have" << numbers.size() << "more phone numbers that can't be synced:" << numbers;
}

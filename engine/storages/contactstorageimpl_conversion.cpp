// Contacts store: server items to contacts and back, avatars from the server.
#include "contactstorageimpl.h"

#include "contactphoneonly.h"
#include "debugtools.h"
#include "easaccount.h"
#include "qcontactstatusflags.h"

#include <QContact>
#include <QContactAddress>
#include <QContactAnniversary>
#include <QContactAvatar>
#include <QContactBirthday>
#include <QContactCollection>
#include <QContactEmailAddress>
#include <QContactExtendedDetail>
#include <QContactFamily>
#include <QContactGuid>
#include <QContactManager>
#include <QContactName>
#include <QContactNickname>
#include <QContactNote>
#include <QContactOnlineAccount>
#include <QContactOrganization>
#include <QContactPhoneNumber>
#include <QContactSyncTarget>
#include <QContactTag>
#include <QContactUrl>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMimeDatabase>
#include <QTemporaryFile>

#include <optional>

// Turns server contact items into QContact objects for the device store and reads stored contacts
// back into items for upload. On the way down, prepareContact starts from a new or stored contact,
// replaces the details that mirror server fields, merges phone numbers, writes the avatar file and
// then puts back what only the device holds. On the way up, convertContact passes the details one
// by one to readDetail and its helpers, then handles addresses and phone numbers over the whole
// contact. The two directions agree through detail URIs, subtypes and extended detail names, so a
// change to one of these on one side needs the same change on the other.
QTCONTACTS_USE_NAMESPACE

namespace {

// These strings are stored as detail URIs in saved contacts and compared again on the way back.
// Changing one would make details already in the store look untagged, so a second e-mail address,
// for instance, could go up in another slot.
const QString TagEmail2 = QStringLiteral("urn:as:contact:EmailAddress2");
const QString TagEmail3 = QStringLiteral("urn:as:contact:EmailAddress3");
const QString TagIm2 = QStringLiteral("urn:as:contact:ImAddress2");
const QString TagIm3 = QStringLiteral("urn:as:contact:ImAddress3");
const QString TagYomiName = QStringLiteral("urn:as:contact:YomiName");
const QString TagYomiCompany = QStringLiteral("urn:as:contact:YomiCompanyName");
const QString TagAlias = QStringLiteral("urn:as:contact:Alias");

// Status flags go in whatever constraints they carry; the rest as the
// application would save them.
const QContact::AccessConstraintsEnforcement FlagsEnforcement = QContact::IgnoreAccessConstraints;
const QContact::AccessConstraintsEnforcement DetailEnforcement = QContact::EnforceAccessConstraints;

// A detail that cannot be saved is logged and skipped; most callers ignore the result, so one bad
// field does not stop the rest of the contact. writeAvatar does use it, to decide whether the item
// may point at the new file.
template <typename Detail>
bool saveDetail(QContact &contact, Detail &detail, const QString &failure, const QString &value = QString())
{
    if (contact.saveDetail(&detail, DetailEnforcement))
        return true;
    qCCritical(eas) << failure << value;
    return false;
}

// Used for server fields kept as name and value pairs. The name is the only thing
// processDetailExtended has to tell one such detail from another, so both must spell it alike.
void saveExtended(QContact &contact, const QString &name, const QString &value, const char *failure)
{
    if (value.isEmpty())
        return;
    QContactExtendedDetail detail;
    detail.setName(name);
    detail.setData(value);
    saveDetail(contact, detail, QLatin1String(failure), value);
}

// One non-empty part is enough to create the address, and only the parts present are set. With all
// five empty nothing is saved, so the contact gets no blank work, home or other address.
void saveAddress(QContact &contact, int context, const QString &city, const QString &country,
                 const QString &postcode, const QString &street, const QString &state, const char *failure)
{
    if (city.isEmpty() && country.isEmpty() && postcode.isEmpty() && street.isEmpty() && state.isEmpty())
        return;
    QContactAddress address;
    if (!city.isEmpty())
        address.setLocality(city);
    if (!country.isEmpty())
        address.setCountry(country);
    if (!postcode.isEmpty())
        address.setPostcode(postcode);
    if (!street.isEmpty())
        address.setStreet(street);
    if (!state.isEmpty())
        address.setRegion(state);
    // The context is the only mark that tells the three server addresses apart once they are
    // stored.
    address.setContexts(QList<int>{context});
    saveDetail(contact, address, QLatin1String(failure));
}

// An empty tag means the first slot, which is stored without a detail URI; slots two and three
// carry theirs.
void saveOnlineAccount(QContact &contact, const QString &address, const QString &tag, const char *failure)
{
    if (address.isEmpty())
        return;
    QContactOnlineAccount account;
    account.setAccountUri(address);
    // processDetailAccount skips online accounts without this subtype, so an address saved without
    // it would never go back to the server.
    account.setSubTypes(QList<int>{QContactOnlineAccount::SubTypeImpp});
    if (!tag.isEmpty())
        account.setDetailUri(tag);
    saveDetail(contact, account, QLatin1String(failure), address);
}

// Stores only the bare address, while a failure is logged with the text as the server sent it. As
// with online accounts, an empty tag stands for the first slot.
void saveEmail(QContact &contact, const QString &address, const QString &tag, const char *failure)
{
    if (address.isEmpty())
        return;
    QContactEmailAddress email;
    email.setEmailAddress(ContactStorageImpl::getRawEmailAddress(address));
    if (!tag.isEmpty())
        email.setDetailUri(tag);
    saveDetail(contact, email, QLatin1String(failure), address);
}

// A day of the contact's as the server takes it: the wall-clock time read
// as UTC, so that no zone moves it to the day before or after.
QString serverDate(QDateTime time)
{
    // This changes the offset but keeps the clock reading. Midnight on 1980-05-04 in a zone three
    // hours ahead of UTC becomes 1980-05-04T00:00:00.000Z, where a real conversion would give
    // 21:00 on 1980-05-03. The argument is a copy, so the caller's time is untouched.
    time.setOffsetFromUtc(0);
    // The C locale keeps the digits and layout the same whatever language the device is set to.
    return QLocale(QLocale::C).toString(time, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

// Builds the contact to be stored for one server item and also updates the item: its confirmed
// slots and its avatar URL change here. An item whose local id parses to a non-null id updates the
// stored contact; otherwise a new one is started. An empty QContact means failure, so callers must
// check for it before saving. The order of steps matters, since the old slots and avatar URL are
// read before they are overwritten, and the device's own details go back last.
QContact ContactStorageImpl::prepareContact(EasContactsItem &item)
{
    QContact contact;
    const QContactId id = QContactId::fromString(item.localId());
    QContactStatusFlags flags;
    QList<QContactDetail> phoneOnly;
    // Set only for an update. A new contact has no earlier state on the device to preserve, so it
    // stays empty and the later steps that depend on it have nothing to put back.
    std::optional<ContactPhoneOnly> own;
    if (!id.isNull()) {
        if (!mManager) {
            qCCritical(eas) << "manager is null";
            return QContact();
        }
        QContact stored = mManager->contact(id);
        // A null id is how the manager reports that it found no such contact. The item then refers
        // to something no longer stored, and the empty contact goes back to the caller instead of
        // a new one being created.
        if (stored.id().isNull()) {
            qCCritical(eas) << "contact does not exist, cannot prepare: " << item.serverId() << " -> "
                            << id.localId();
            return stored;
        }
        contact = stored;
        flags = contact.detail<QContactStatusFlags>();
        // What the server never held stays, put back after the server's
        // details so that an upload fills the slots with those first;
        // details of kinds the server has no field for are left be.
        own.emplace(contact, item.confirmedSlots(), item.avatarUrl());
        phoneOnly = own->keptOver(item);
        // The loop runs over a copy of the list, so removing details from the contact does not
        // disturb it. Access constraints are ignored because a detail marked read-only would
        // otherwise stay and sit beside its replacement.
        QList<QContactDetail> details = contact.details();
        for (QContactDetail &detail : details) {
            // Numbers are merged into the details they fill, each keeping
            // its identity.
            const bool replaced = ContactPhoneOnly::isServerKind(detail)
                    && detail.type() != QContactDetail::TypePhoneNumber;
            if (replaced || phoneOnly.contains(detail))
                contact.removeDetail(&detail, QContact::IgnoreAccessConstraints);
        }
        // The flags were read from the stored contact, so this adds to what is already set. A new
        // contact starts from blank flags and gets IsAdded instead.
        flags.setFlag(QContactStatusFlags::IsModified, true);
    } else {
        flags.setFlag(QContactStatusFlags::IsAdded, true);
    }
    // Must come after the previous slots were handed to ContactPhoneOnly above. Done earlier, the
    // comparison would run against the new record and the old one would be lost.
    item.setConfirmedSlots(ContactPhoneOnly::record(item));
    contact.saveDetail(&flags, FlagsEnforcement);

    QContactSyncTarget syncTarget;
    syncTarget.setSyncTarget(item.serverId());
    saveDetail(contact, syncTarget, QStringLiteral("Failed to save sync target"));
    QContactGuid guid;
    // The account id is part of the GUID because server ids need not differ between accounts.
    // Account 5 and server id 2:14 give "5-2:14".
    guid.setGuid(QStringLiteral("%1-%2").arg(mAccount.id()).arg(item.serverId()));
    saveDetail(contact, guid, QStringLiteral("Failed to save GUID"));

    // Empty or unreadable text gives an invalid date, and the contact then simply has no
    // anniversary.
    const QDateTime anniversaryDate = QDateTime::fromString(item.anniversary(), Qt::ISODate);
    if (anniversaryDate.isValid()) {
        QContactAnniversary anniversary;
        anniversary.setOriginalDateTime(anniversaryDate);
        // processDetailAnniversary sends back only the wedding subtype, so the round trip depends
        // on it being set here.
        anniversary.setSubType(QContactAnniversary::SubTypeWedding);
        saveDetail(contact, anniversary, QStringLiteral("Failed to save anniversary "), item.anniversary());
    }
    if (!item.body().data().isEmpty()) {
        QContactNote note;
        note.setNote(item.body().data());
        saveDetail(contact, note, QStringLiteral("Failed to save note "), item.body().data());
    }
    if (!item.assistantPhoneNumber().isEmpty()) {
        QContactPhoneNumber assistant;
        assistant.setNumber(item.assistantPhoneNumber());
        assistant.setSubTypes(QList<int>{QContactPhoneNumber::SubTypeAssistant});
        saveDetail(contact, assistant, QStringLiteral("Failed to save assistant phone number "),
                   item.assistantPhoneNumber());
    }
    // Only the part before the T is parsed, so the time and zone cannot shift the day:
    // 1980-05-04T00:00:00.000Z becomes 1980-05-04. Text without a T is used whole.
    const QDate birthdayDate = QDate::fromString(item.birthday().section(QLatin1Char('T'), 0, 0), Qt::ISODate);
    if (birthdayDate.isValid()) {
        QContactBirthday birthday;
        birthday.setDate(birthdayDate);
        saveDetail(contact, birthday, QStringLiteral("Failed to save birthday "), item.birthday());
    }
    saveAddress(contact, QContactDetail::ContextWork, item.businessAddressCity(), item.businessAddressCountry(),
                item.businessAddressPostalCode(), item.businessAddressStreet(), item.businessAddressState(),
                "Failed to save business address");
    saveAddress(contact, QContactDetail::ContextHome, item.homeAddressCity(), item.homeAddressCountry(),
                item.homeAddressPostalCode(), item.homeAddressStreet(), item.homeAddressState(),
                "Failed to save home address");
    saveAddress(contact, QContactDetail::ContextOther, item.otherAddressCity(), item.otherAddressCountry(),
                item.otherAddressPostalCode(), item.otherAddressStreet(), item.otherAddressState(),
                "Failed to save other address");
    if (!item.firstName().isEmpty() || !item.lastName().isEmpty() || !item.middleName().isEmpty()
        || !item.suffix().isEmpty()) {
        QContactName name;
        if (!item.firstName().isEmpty())
            name.setFirstName(item.firstName());
        if (!item.lastName().isEmpty())
            name.setLastName(item.lastName());
        if (!item.middleName().isEmpty())
            name.setMiddleName(item.middleName());
        if (!item.suffix().isEmpty())
            name.setSuffix(item.suffix());
        saveDetail(contact, name, QStringLiteral("Failed to save contact name"));
    }
    if (!item.nickName().isEmpty()) {
        QContactNickname nickname;
        nickname.setNickname(item.nickName());
        saveDetail(contact, nickname, QStringLiteral("Failed to save contact nickname "), item.nickName());
    }
    // The first address is saved before the others and without a tag, because on the way back the
    // first untagged address takes the first slot. The other two find their slots by tag, even
    // when an earlier slot is empty.
    saveEmail(contact, item.email1Address(), QString(), "Failed to save e-mail ");
    saveEmail(contact, item.email2Address(), TagEmail2, "Failed to save e-mail 2 ");
    saveEmail(contact, item.email3Address(), TagEmail3, "Failed to save e-mail 3 ");
    if (!item.webPage().isEmpty()) {
        QContactUrl url;
        url.setUrl(item.webPage());
        saveDetail(contact, url, QStringLiteral("Failed to save contact web page "), item.webPage());
    }
    if (!item.companyName().isEmpty() || !item.jobTitle().isEmpty() || !item.department().isEmpty()
        || !item.assistantName().isEmpty() || !item.officeLocation().isEmpty()) {
        QContactOrganization organization;
        if (!item.companyName().isEmpty())
            organization.setName(item.companyName());
        if (!item.jobTitle().isEmpty())
            organization.setTitle(item.jobTitle());
        // The contact detail holds a list of departments but the server has a single field, so the
        // list gets one entry. processDetailOrganization takes the first entry back.
        if (!item.department().isEmpty())
            organization.setDepartment(QStringList{item.department()});
        if (!item.assistantName().isEmpty())
            organization.setAssistantName(item.assistantName());
        if (!item.officeLocation().isEmpty())
            organization.setLocation(item.officeLocation());
        saveDetail(contact, organization, QStringLiteral("Failed to save contact company"));
    }
    saveOnlineAccount(contact, item.imAddress(), QString(), "Failed to save instant messaging address ");
    saveOnlineAccount(contact, item.imAddress2(), TagIm2, "Failed to save instant messaging address 2 ");
    saveOnlineAccount(contact, item.imAddress3(), TagIm3, "Failed to save instant messaging address ");
    // The reading of the name is a second QContactName on the same contact. Only its detail URI
    // keeps processDetailName from taking it for the main name. The company reading and the alias
    // below rely on the same device.
    if (!item.yomiFirstName().isEmpty() || !item.yomiLastName().isEmpty()) {
        QContactName yomi;
        yomi.setFirstName(item.yomiFirstName());
        yomi.setLastName(item.yomiLastName());
        yomi.setDetailUri(TagYomiName);
        saveDetail(contact, yomi, QStringLiteral("Failed to save yomi contact name"));
    }
    if (!item.yomiCompanyName().isEmpty()) {
        QContactOrganization yomi;
        yomi.setName(item.yomiCompanyName());
        yomi.setDetailUri(TagYomiCompany);
        saveDetail(contact, yomi, QStringLiteral("Failed to save yomi company name "), item.yomiCompanyName());
    }
    if (!item.alias().isEmpty()) {
        QContactNickname alias;
        alias.setNickname(item.alias());
        alias.setDetailUri(TagAlias);
        saveDetail(contact, alias, QStringLiteral("Failed to save contact alias "), item.alias());
    }
    if (!item.spouse().isEmpty() || !item.children().isEmpty()) {
        QContactFamily family;
        if (!item.spouse().isEmpty())
            family.setSpouse(item.spouse());
        if (!item.children().isEmpty())
            family.setChildren(item.children());
        saveDetail(contact, family, QStringLiteral("Failed to save family information"));
    }
    // A category the server names twice is still one: a second tag would
    // count as the phone's own.
    QStringList categories = item.categories();
    categories.removeDuplicates();
    for (const QString &category : qAsConst(categories)) {
        if (category.isEmpty())
            continue;
        QContactTag tag;
        tag.setTag(category);
        saveDetail(contact, tag, QStringLiteral("Failed to save contact category "), category);
    }
    saveExtended(contact, QStringLiteral("Title"), item.title(), "Failed to save contact title ");
    saveExtended(contact, QStringLiteral("CustomerId"), item.customerId(), "Failed to save customer identifier ");
    saveExtended(contact, QStringLiteral("GovernmentId"), item.governmentId(),
                 "Failed to save government identifier ");
    saveExtended(contact, QStringLiteral("ManagerName"), item.managerName(), "Failed to save manager name ");
    saveExtended(contact, QStringLiteral("AccountName"), item.accountName(), "Failed to save account name ");
    // Runs after the stored numbers were left in place above, since it merges the server's numbers
    // into them.
    easPhoneNumbersToContacts(contact, item);
    writeAvatar(contact, item);
    for (QContactDetail &detail : phoneOnly) {
        // These details were taken out of the stored contact with their constraints intact, so
        // saving them again must ignore those constraints, or a read-only one would be lost. A
        // failure is logged and the contact is still returned.
        if (!contact.saveDetail(&detail, QContact::IgnoreAccessConstraints))
            qCCritical(eas) << "failed to keep a detail the server has no slot for";
    }
    // The device's own fields are put back only now, when the server's details are complete. For a
    // new contact both lists are empty and nothing is logged.
    const QList<QContactDetail> ownFields = own ? own->putOwnFields(contact, phoneOnly) : QList<QContactDetail>();
    if (!phoneOnly.isEmpty() || !ownFields.isEmpty())
        qCInfo(eas) << "Contact" << item.serverId() << "keeps on the device only, the server not holding them:"
                    << ContactPhoneOnly::summary(phoneOnly + ownFields);

    if (contact.isEmpty()) {
        qCCritical(eas) << "The contact is empty";
        return QContact();
    }
    return contact;
}

// Brings the avatar file, the contact's avatar detail and the item's avatar URL into line with the
// picture in the item. An unchanged picture keeps its file; a changed one gets a new file, and the
// old one is queued in mReplacedAvatars. An empty picture means no avatar, so the old file is
// queued and nothing new is written.
void ContactStorageImpl::writeAvatar(QContact &contact, EasContactsItem &item)
{
    const QByteArray picture = QByteArray::fromBase64(item.picture().toLatin1());
    const QUrl oldUrl = item.avatarUrl();
    if (oldUrl.isLocalFile()) {
        QFile old(oldUrl.toLocalFile());
        // The file is compared byte for byte with the decoded picture. If it cannot be opened, the
        // picture counts as changed and is written anew.
        if (!picture.isEmpty() && old.open(QIODevice::ReadOnly) && old.readAll() == picture) {
            qCInfo(eas) << "Avatar was not changed " << old.fileName();
            QContactAvatar avatar;
            avatar.setImageUrl(oldUrl);
            saveDetail(contact, avatar, QStringLiteral("Failed to save contact avatar"));
            return;
        }
        // Removed once the batch is stored: until then the stored contact
        // and the mappings still point at it.
        qCInfo(eas) << "Remove old avatar file " << old.fileName();
        mReplacedAvatars.append(old.fileName());
    }
    // Cleared before the new file is tried, so each early return below leaves the item without an
    // avatar URL instead of with one whose file is queued for removal.
    item.setAvatarUrl(QUrl());
    if (picture.isEmpty())
        return;
    const QUrl url = saveAvatar(picture);
    if (url.isEmpty())
        return;
    // Recorded as soon as the file exists, before the detail is saved. If that save fails, the
    // file is still on the list although neither the contact nor the item refers to it.
    mWrittenAvatars.append(url.toLocalFile());
    QContactAvatar avatar;
    avatar.setImageUrl(url);
    if (saveDetail(contact, avatar, QStringLiteral("Failed to save contact avatar")))
        item.setAvatarUrl(url);
}

// Writes the picture to a uniquely named file and returns its local URL, or an empty URL on any
// failure. The directory is relative to the user's home; when none is given, the account's own
// avatar directory is used.
QUrl ContactStorageImpl::saveAvatar(const QByteArray &picture, const QString &directoryInHome) const
{
    if (picture.isEmpty()) {
        qCCritical(eas) << "Decoded picture's data is empty";
        return QUrl();
    }
    // The format is detected from the bytes themselves, because no file name or type comes with
    // the picture. The suffix found ends up in the file name.
    const QString suffix = QMimeDatabase().mimeTypeForData(picture).preferredSuffix().toLower();
    if (suffix.isEmpty()) {
        qCCritical(eas) << "The picture format was not detected";
        return QUrl();
    }
    qCInfo(eas) << "Picture format: " << suffix << ", size: " << picture.size();
    const QString directory = directoryInHome.isEmpty() ? avatarsDirInHome(mAccount.id()) : directoryInHome;
    if (!QDir::home().mkpath(directory)) {
        qCCritical(eas) << "Failed to created avatars directory for account " << directory;
        return QUrl();
    }
    // The run of X characters is replaced with a unique string, so a new picture does not
    // overwrite an existing avatar, including one that stored contacts still use.
    QTemporaryFile file(QDir::homePath() + QDir::separator() + directory + QDir::separator()
                        + QStringLiteral("avatar-XXXXXX.") + suffix);
    if (!file.open()) {
        qCCritical(eas) << "Failed to created avatar file";
        return QUrl();
    }
    if (file.write(picture) < picture.size()) {
        qCCritical(eas) << "Failed write data to avatar file";
        return QUrl();
    }
    // Until this call the file is deleted when the object goes out of scope, so the failed write
    // above leaves no partial file behind. Moving it earlier would lose that.
    file.setAutoRemove(false);
    qCInfo(eas) << "Avatar was saved " << file.fileName();
    return QUrl::fromLocalFile(file.fileName());
}

// Takes the text between the angle brackets: for "Name <x@y>" the brackets are at 5 and 9, so
// three characters from position 6 give "x@y". Text lacking either bracket is returned unchanged.
QString ContactStorageImpl::getRawEmailAddress(const QString &address)
{
    const int open = address.indexOf(QLatin1Char('<'));
    const int close = address.indexOf(QLatin1Char('>'));
    if (open < 0 || close < 0)
        return address;
    return address.mid(open + 1, close - open - 1);
}

// Builds the item to upload from a stored contact. The contact must already have an id; without
// one the item comes back empty, with no local id, after an error is logged.
EasContactsItem ContactStorageImpl::convertContact(const QContact &contact)
{
    EasContactsItem item;
    if (contact.id().isNull()) {
        qCCritical(eas) << "local id of the contact is null";
        return item;
    }
    item.setLocalId(contact.id().toString());
    const auto details = contact.details();
    for (const QContactDetail &detail : details) {
        const int type = detail.type();
        if (type == QContactDetail::TypeSyncTarget) {
            qCInfo(eas) << "The contact sync target" << detail.values().value(0);
        } else if (type == QContactDetail::TypeAddress || type == QContactDetail::TypePhoneNumber) {
            // Skipped here because these are worked out from the contact as a whole after the
            // loop, not one detail at a time.
            continue;
        } else if (!readDetail(detail, item)) {
            // Separates known Qt detail types that have no server field, which are normal and only
            // noted, from type numbers outside the known range, which are logged as errors.
            if (type >= QContactDetail::TypeAddress && type <= QContactDetail::TypeVersion)
                qCInfo(eas) << "The contact detail with type " << type << " is not supported by EAS";
            else
                qCCritical(eas) << "Unknown contact detail type " << type;
        }
    }
    processDetailAddresses(contact, item);
    processPhoneNumbers(contact, item);

    // Read after the loop, since the names and the company may come from details in any order. The
    // company name stands in only when both names are empty.
    const QString first = item.firstName();
    const QString last = item.lastName();
    if (first.isEmpty() && last.isEmpty())
        item.setFileAs(item.companyName());
    else if (first.isEmpty())
        item.setFileAs(last);
    else if (last.isEmpty())
        item.setFileAs(first);
    else
        item.setFileAs(QStringLiteral("%1, %2").arg(first, last));
    return item;
}

// Returns true when the type has a handler, not when a field was set: an anniversary that is not a
// wedding still counts as read. False lets convertContact log the type. Each handler takes the
// specific detail class, so a case must match the class its handler expects.
bool ContactStorageImpl::readDetail(const QContactDetail &detail, EasContactsItem &item)
{
    switch (detail.type()) {
    case QContactDetail::TypeAnniversary:
        processDetailAnniversary(detail, item);
        return true;
    case QContactDetail::TypeAvatar:
        processDetailAvatar(detail, item);
        return true;
    case QContactDetail::TypeBirthday:
        processDetailBirthday(detail, item);
        return true;
    case QContactDetail::TypeEmailAddress:
        processDetailEmailAddress(detail, item);
        return true;
    case QContactDetail::TypeExtendedDetail:
        processDetailExtended(detail, item);
        return true;
    case QContactDetail::TypeFamily:
        processDetailFamily(detail, item);
        return true;
    case QContactDetail::TypeName:
        processDetailName(detail, item);
        return true;
    case QContactDetail::TypeNickname:
        processDetailNickname(detail, item);
        return true;
    case QContactDetail::TypeNote:
        processDetailNote(detail, item);
        return true;
    case QContactDetail::TypeOnlineAccount:
        processDetailAccount(detail, item);
        return true;
    case QContactDetail::TypeOrganization:
        processDetailOrganization(detail, item);
        return true;
    case QContactDetail::TypeTag:
        processDetailTag(detail, item);
        return true;
    case QContactDetail::TypeUrl:
        processDetailUrl(detail, item);
        return true;
    default:
        return false;
    }
}

// The detail URI decides the target. A tagged reading fills only the two yomi fields and must
// return before the main name is overwritten with it.
void ContactStorageImpl::processDetailName(const QContactName &detail, EasContactsItem &item)
{
    if (detail.detailUri() == TagYomiName) {
        item.setYomiFirstName(detail.firstName());
        item.setYomiLastName(detail.lastName());
        return;
    }
    item.setFirstName(detail.firstName());
    item.setLastName(detail.lastName());
    item.setMiddleName(detail.middleName());
    item.setSuffix(detail.suffix());
}

void ContactStorageImpl::processDetailAnniversary(const QContactAnniversary &detail, EasContactsItem &item)
{
    if (detail.subType() == QContactAnniversary::SubTypeWedding && detail.originalDateTime().isValid())
        item.setAnniversary(serverDate(detail.originalDateTime()));
}

// A birthday saved as a plain date reads back as midnight, so 1980-05-04 goes up as
// 1980-05-04T00:00:00.000Z.
void ContactStorageImpl::processDetailBirthday(const QContactBirthday &detail, EasContactsItem &item)
{
    if (detail.dateTime().isValid())
        item.setBirthday(serverDate(detail.dateTime()));
}

// Tagged addresses go to their own slot, while untagged ones take the first free slot. With slot
// one filled and a tagged address in slot three, one added on the device goes to slot two. Once
// all three are taken, a further untagged address is not sent.
void ContactStorageImpl::processDetailEmailAddress(const QContactEmailAddress &detail, EasContactsItem &item)
{
    const QString address = detail.emailAddress();
    if (detail.detailUri() == TagEmail2)
        item.setEmail2Address(address);
    else if (detail.detailUri() == TagEmail3)
        item.setEmail3Address(address);
    else if (item.email1Address().isEmpty())
        item.setEmail1Address(address);
    else if (item.email2Address().isEmpty())
        item.setEmail2Address(address);
    else if (item.email3Address().isEmpty())
        item.setEmail3Address(address);
}

// The first untagged nickname fills the nickname field and a second one falls through to the alias
// if that is still free. Further ones are dropped.
void ContactStorageImpl::processDetailNickname(const QContactNickname &detail, EasContactsItem &item)
{
    if (detail.detailUri() == TagAlias)
        item.setAlias(detail.nickname());
    else if (item.nickName().isEmpty())
        item.setNickName(detail.nickname());
    else if (item.alias().isEmpty())
        item.setAlias(detail.nickname());
}

// Categories have no fixed slots, so each non-empty tag is added to the list.
void ContactStorageImpl::processDetailTag(const QContactTag &detail, EasContactsItem &item)
{
    if (!detail.tag().isEmpty())
        item.addCategory(detail.tag());
}

void ContactStorageImpl::processDetailUrl(const QContactUrl &detail, EasContactsItem &item)
{
    // The first fills the one slot, as for the other kinds: the server's
    // page, stored first, stays the one that goes up.
    if (item.webPage().isEmpty())
        item.setWebPage(detail.url());
}

void ContactStorageImpl::processDetailNote(const QContactNote &detail, EasContactsItem &item)
{
    // An empty note leaves the item's body unset instead of sending a blank one.
    if (detail.note().isEmpty())
        return;
    EasBodyContainer body;
    body.setType(EasBodyContainer::PlainTextBody);
    body.setData(detail.note());
    item.setBody(body);
    qCInfo(eas) << "Body:" << DebugTools::content(detail.note());
}

// Names are matched exactly, including case, against those prepareContact saves. A name not listed
// here is ignored without a log entry, since readDetail still reports the detail as handled.
void ContactStorageImpl::processDetailExtended(const QContactExtendedDetail &detail, EasContactsItem &item)
{
    const QString name = detail.name();
    const QString value = detail.data().toString();
    if (name == QLatin1String("Title"))
        item.setTitle(value);
    else if (name == QLatin1String("CustomerId"))
        item.setCustomerId(value);
    else if (name == QLatin1String("GovernmentId"))
        item.setGovernmentId(value);
    else if (name == QLatin1String("ManagerName"))
        item.setManagerName(value);
    else if (name == QLatin1String("AccountName"))
        item.setAccountName(value);
    else if (name == QLatin1String("MMS"))
        item.setMms(value);
}

void ContactStorageImpl::processDetailFamily(const QContactFamily &detail, EasContactsItem &item)
{
    item.setSpouse(detail.spouse());
    item.setChildren(detail.children());
}

void ContactStorageImpl::processDetailOrganization(const QContactOrganization &detail, EasContactsItem &item)
{
    if (detail.detailUri() == TagYomiCompany) {
        item.setYomiCompanyName(detail.name());
        return;
    }
    item.setCompanyName(detail.name());
    item.setJobTitle(detail.title());
    // The check guards first(), which must not be called on an empty list. Departments after the
    // first have no server field and are not sent.
    if (!detail.department().isEmpty())
        item.setDepartment(detail.department().first());
    item.setAssistantName(detail.assistantName());
    item.setOfficeLocation(detail.location());
}

// Follows the same slot rule as e-mail addresses, but only for accounts marked as instant
// messaging. Other online accounts on the contact are left out of the upload.
void ContactStorageImpl::processDetailAccount(const QContactOnlineAccount &detail, EasContactsItem &item)
{
    if (!detail.subTypes().contains(QContactOnlineAccount::SubTypeImpp))
        return;
    const QString address = detail.accountUri();
    if (detail.detailUri() == TagIm2)
        item.setImAddress2(address);
    else if (detail.detailUri() == TagIm3)
        item.setImAddress3(address);
    else if (item.imAddress().isEmpty())
        item.setImAddress(address);
    else if (item.imAddress2().isEmpty())
        item.setImAddress2(address);
    else if (item.imAddress3().isEmpty())
        item.setImAddress3(address);
}

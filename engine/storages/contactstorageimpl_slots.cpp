// Contacts store: the protocol's slots of a contact's phone numbers and
// addresses, both ways.
#include "contactstorageimpl.h"

#include "debugtools.h"

#include <QContact>
#include <QContactAddress>
#include <QContactPhoneNumber>

// Fits a contact's freely labelled phone numbers and addresses into the fixed, single-value fields
// of an EasContactsItem, and writes the phone fields back onto the contact. Towards the item,
// details whose labels name a free slot go in first; the rest then fill slots still free, and what
// finds none is handed to the caller or logged. Towards the contact, filled phone slots claim the
// existing details that fit them best, and unclaimed details are removed. The PhoneSlots table
// serves both directions for phones. The bookkeeping of taken and pending slots is local to each
// call.
QTCONTACTS_USE_NAMESPACE

namespace {

// This store's own phone sub-types, past the library's.
const int SubTypeCompanyMain = 1000;
// Compared in both directions: through PhoneSlots when writing the contact, and in the type lists
// of processPhoneNumbers when reading it.
const int SubTypeRadio = 1001;

// Each value is an index into PhoneSlots and into the taken and pending arrays, so PhoneSlotCount
// has to stay last. The order also ranks slots in easPhoneNumbersToContacts: within one pass, the
// lower slot claims a detail first.
enum PhoneSlot {
    HomePhone, Home2Phone, BusinessPhone, Business2Phone, MobilePhone, HomeFax, BusinessFax, Pager, Mms, CarPhone,
    AssistantPhone, CompanyMainPhone, RadioPhone, PhoneSlotCount
};

// Reading a contact needs only set; writing one uses get together with the context and sub-type,
// both to find a matching detail and to label it.
struct PhoneSlotInfo {
    QString (EasContactsItem::*get)() const;
    void (EasContactsItem::*set)(const QString &);
    int context;
    int subType;
};

// Rows stand in the order of PhoneSlot; two swapped rows would still compile but send numbers to
// the wrong field. No two rows share a pair of context and sub-type. The first loop of
// processPhoneNumbers spells out the same pairs on its own, so a changed pair has to change there
// too.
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

} // namespace

// Reuses details rather than replacing them, so whatever else a detail holds stays with it. With
// one home mobile number on the contact and only a home fax in the item, the first two passes find
// nothing, the third matches by context, and that detail becomes the fax. An item with no phone
// numbers at all removes every number of the contact.
void ContactStorageImpl::easPhoneNumbersToContacts(QContact &contact, const EasContactsItem &item) const
{
    // Details not yet claimed by a slot; what is left here at the end is removed from the contact.
    QList<QContactPhoneNumber> working = contact.details<QContactPhoneNumber>();
    bool pending[PhoneSlotCount];
    for (int slot = 0; slot < PhoneSlotCount; ++slot)
        pending[slot] = !(item.*PhoneSlots[slot].get)().isEmpty();

    // Takes the number by value, as the detail has already left working. A failed save is logged
    // and the slot still counts as done, so no later pass tries it again.
    auto place = [&](int slot, QContactPhoneNumber number) {
        const PhoneSlotInfo &info = PhoneSlots[slot];
        // A list that already holds the slot's context is kept with its other entries; one that
        // lacks it is replaced whole. Sub-types follow the same rule.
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
    // From strictest to loosest: context and sub-type, sub-type alone, context alone, any detail.
    const Match passes[] = {
        [](const QContactPhoneNumber &n, const PhoneSlotInfo &s) {
            return n.contexts().contains(s.context) && n.subTypes().contains(s.subType);
        },
        [](const QContactPhoneNumber &n, const PhoneSlotInfo &s) { return n.subTypes().contains(s.subType); },
        [](const QContactPhoneNumber &n, const PhoneSlotInfo &s) { return n.contexts().contains(s.context); },
        [](const QContactPhoneNumber &, const PhoneSlotInfo &) { return true; },
    };
    const int lastPass = int(sizeof(passes) / sizeof(passes[0])) - 1;
    // Passes are the outer loop so that a loose match cannot take a detail that fits another slot
    // exactly. With home and mobile numbers pending and one home mobile detail, pass 0 gives the
    // detail to MobilePhone; were slots outermost, HomePhone would get it first, by context.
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
            // The last pass accepts any detail, so finding none means working is empty and a new
            // one is needed.
            if (!placed && pass == lastPass)
                place(slot, QContactPhoneNumber());
        }
    }
    for (QContactPhoneNumber &old : working) {
        if (!contact.removeDetail(&old, QContact::IgnoreAccessConstraints))
            qCCritical(eas) << "failed to remove (old) phone number detail from contact:" << old;
    }
}

// Two home addresses and one without a context end up as Home, Business and Other: the first takes
// its own slot, the others fill the free ones in order. A fourth would be left over.
void ContactStorageImpl::processDetailAddresses(const QContact &contact, EasContactsItem &item,
                                                QList<QContactAddress> *left)
{
    // The order is also the order in which free slots are filled in the second stage.
    enum { Home, Business, Other, SlotCount };
    bool taken[SlotCount] = {false, false, false};
    // Writes all five fields, empty ones included, so parts of two addresses never mix in a slot.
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
    // The index stays put after a removal, since the next address has moved into its place. An
    // address with several contexts counts as home before work, and work before other.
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
    // With a list given, the leftovers are the caller's to handle and nothing is logged; the list
    // is overwritten even when none remain.
    if (left)
        *left = addresses;
    else if (!addresses.isEmpty())
        qCWarning(eas) << "we have few unsyncable addresses:" << addresses.size();
}

// A second home mobile number finds MobilePhone taken in the first loop, waits, and then goes to
// Business2Phone, the next slot for its sub-type. Slots that get no number are not touched in the
// item.
void ContactStorageImpl::processPhoneNumbers(const QContact &contact, EasContactsItem &item,
                                             QList<QContactPhoneNumber> *left)
{
    bool taken[PhoneSlotCount] = {};
    // The one place that sets a number, so the first to claim a slot keeps it. A detail with an
    // empty number claims its slot as well.
    auto tryPlace = [&](int slot, const QContactPhoneNumber &number) {
        if (taken[slot])
            return false;
        (item.*PhoneSlots[slot].set)(number.number());
        taken[slot] = true;
        return true;
    };
    // Returns a position in candidates, not the value found, so the order of candidates is the
    // priority: sub-types {2, 1} against {0, 1, 2} give 1.
    auto firstOf = [](const QList<int> &values, const QList<int> &candidates) {
        for (int i = 0; i < candidates.size(); ++i) {
            if (values.contains(candidates.at(i)))
                return i;
        }
        return -1;
    };

    QList<QContactPhoneNumber> numbers = contact.details<QContactPhoneNumber>();
    // Exact labels go first for all numbers, so that a vaguely labelled one early in the list
    // cannot use up a slot that a later one names.
    for (int i = 0; i < numbers.size();) {
        const QContactPhoneNumber &number = numbers.at(i);
        const QList<int> contexts = number.contexts();
        const QList<int> subTypes = number.subTypes();
        int slot = -1;
        if (contexts.contains(QContactDetail::ContextHome)) {
            // The position found in types picks the entry of targets, so the two must keep the
            // same length and order. No listed sub-type gives -1, and the number waits for the
            // second loop.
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

    // Shared tail of the fallback orders. It has to be defined before the lists built from it, as
    // these statics are initialised in sequence.
    static const QList<int> chainG = {HomeFax, Pager, Mms, CarPhone, CompanyMainPhone, BusinessPhone,
                                      Business2Phone, BusinessFax, AssistantPhone};
    // Three slots and the nine of chainG: all but RadioPhone, which only byHome offers. Slots
    // repeated in the longer lists do no harm, as tryPlace refuses a taken one.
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
        // The cases are positions in this list, not sub-types: sub-type 6 is at position 3 and
        // asks for Mms. Other sub-types add nothing here, and the context alone decides.
        switch (firstOf(subTypes, {1, 2, 3, 6, 7, 10})) {
        case 0: candidates = {MobilePhone, Business2Phone}; break;
        case 1: candidates = {HomeFax, BusinessFax}; break;
        case 2: candidates = {Pager}; break;
        case 3: candidates = {Mms}; break;
        case 4: candidates = {CarPhone}; break;
        case 5: candidates = {AssistantPhone}; break;
        default: break;
        }
        // Work is asked before home here, the reverse of the first loop: a number with both
        // contexts and no sub-type starts at BusinessPhone.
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
        // Ends the loop, which would otherwise retry the same first number forever; it and those
        // behind it become the leftovers.
        if (!placed)
            break;
        numbers.removeFirst();
    }
    if (left)
        *left = numbers;
    else if (!numbers.isEmpty())
        qCInfo(eas) << "we have" << numbers.size() << "more phone numbers that can't be synced:" << numbers;
}

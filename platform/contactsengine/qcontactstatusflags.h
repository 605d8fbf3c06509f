#ifndef QCONTACTSTATUSFLAGS_H
#define QCONTACTSTATUSFLAGS_H

#include <QContactDetail>

// The contacts engine's change state of a contact. The engine fills it in on
// every fetch; in a batch store it tells the engine whether a contact is to
// be added, changed or removed.
class QContactStatusFlags : public QtContacts::QContactDetail
{
public:
    // Past the library's own types, so that no application mistakes it for one.
    static constexpr DetailType Type = static_cast<DetailType>(QtContacts::QContactDetail::TypeVersion + 100);

    enum StatusFlagsField {
        FieldFlags = 0
    };

    enum Flag : quint64 {
        IsAdded = 0x20,
        IsModified = 0x40,
        IsDeleted = 0x80
    };

    QContactStatusFlags() : QContactDetail(Type) {}
    QContactStatusFlags(const QContactDetail &other) : QContactDetail(other, Type) {}
    QContactStatusFlags &operator=(const QContactDetail &other)
    {
        assign(other, Type);
        return *this;
    }

    quint64 flagsValue() const { return value(FieldFlags).toULongLong(); }
    void setFlagsValue(quint64 flags) { setValue(FieldFlags, flags); }
    bool testFlag(Flag flag) const { return flagsValue() & flag; }
    void setFlag(Flag flag, bool on)
    {
        setFlagsValue(on ? (flagsValue() | flag) : (flagsValue() & ~quint64(flag)));
    }
};

#endif // QCONTACTSTATUSFLAGS_H

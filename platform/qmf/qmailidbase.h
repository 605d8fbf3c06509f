/*
 * Wraps a 64-bit number in a separate id type per derived class, with comparison, hashing and
 * debug output; the derived class passes itself as the template argument and supplies TypeName.
 */
#ifndef QMAILIDBASE_H
#define QMAILIDBASE_H

#include <QDebug>
#include <QHash>
#include <QMetaType>

// The numeric row id of a stored object; 0 is no object.
template<class Derived>
class QMailIdBase
{
public:
    QMailIdBase() = default;
    // Explicit, so a plain number does not turn into an id unnoticed.
    explicit QMailIdBase(quint64 value) : mValue(value) {}

    bool isValid() const { return mValue != 0; }
    quint64 toULongLong() const { return mValue; }

    friend bool operator==(const Derived &a, const Derived &b) { return a.mValue == b.mValue; }
    friend bool operator!=(const Derived &a, const Derived &b) { return a.mValue != b.mValue; }
    friend bool operator<(const Derived &a, const Derived &b) { return a.mValue < b.mValue; }
    friend uint qHash(const Derived &id, uint seed = 0) { return ::qHash(id.mValue, seed); }
    friend QDebug operator<<(QDebug debug, const Derived &id)
    {
        // Restores the caller's stream settings on return, since nospace() would otherwise stay in
        // force. Folder id 7 prints as QMailFolderId(7).
        QDebugStateSaver saver(debug);
        debug.nospace() << Derived::TypeName << '(' << id.mValue << ')';
        return debug;
    }

private:
    quint64 mValue = 0;
};

#endif // QMAILIDBASE_H

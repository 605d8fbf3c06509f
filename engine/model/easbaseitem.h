#ifndef EASBASEITEM_H
#define EASBASEITEM_H

#include "eascommonbase.h"

// An item with its identity in the phone's local stores.
class EasBaseItem : public EasCommonBase
{
public:
    EasBaseItem() = default;
    EasBaseItem(const EasBaseItem &other) = default;
    // Keeps the target's own localStorageAccountId: the owning local account
    // belongs to where the item lives, not to where its values came from.
    EasBaseItem &operator=(const EasBaseItem &other);

    QString localId() const { return mLocalId; }
    void setLocalId(const QString &localId) { mLocalId = localId; }
    quint64 id() const { return mId; }
    void setId(quint64 id) { mId = id; }
    quint64 localStorageAccountId() const { return mLocalStorageAccountId; }
    void setLocalStorageAccountId(quint64 accountId) { mLocalStorageAccountId = accountId; }

    void clear();

private:
    QString mLocalId;
    quint64 mId = 0;
    quint64 mLocalStorageAccountId = 0;
};

#endif // EASBASEITEM_H

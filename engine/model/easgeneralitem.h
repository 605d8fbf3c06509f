#ifndef EASGENERALITEM_H
#define EASGENERALITEM_H

#include "easbaseitem.h"

#include <QList>

// An item inside a collection, with the record of which of its elements
// changed. Folders, mails, events and contacts derive from it.
class EasGeneralItem : public EasBaseItem
{
public:
    EasGeneralItem() = default;
    EasGeneralItem(const EasGeneralItem &other) = default;
    // Keeps the target's own longId (and, through the base, its
    // localStorageAccountId); callers that need them set them afterwards.
    EasGeneralItem &operator=(const EasGeneralItem &other);
    ~EasGeneralItem() = default;

    QString collectionId() const { return mCollectionId; }
    void setCollectionId(const QString &collectionId) { mCollectionId = collectionId; }
    quint64 localCollectionId() const { return mLocalCollectionId; }
    void setLocalCollectionId(quint64 collectionId) { mLocalCollectionId = collectionId; }
    QString longId() const { return mLongId; }
    void setLongId(const QString &longId) { mLongId = longId; }

    // Element codes (page * 256 + token), each at most once, in first-append order.
    QList<unsigned int> changedFields() const { return mChangedFields; }
    void appendChangedField(unsigned int code);
    void clearChangedFields() { mChangedFields.clear(); }

    void clear();

private:
    QString mCollectionId;
    QList<unsigned int> mChangedFields;
    quint64 mLocalCollectionId = 0;
    QString mLongId;
};

#endif // EASGENERALITEM_H

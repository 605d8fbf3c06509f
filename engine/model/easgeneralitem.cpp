/*
 * Copies and resets the collection data of an item and keeps its list of changed elements free of
 * duplicates.
 */
#include "easgeneralitem.h"

EasGeneralItem &EasGeneralItem::operator=(const EasGeneralItem &other)
{
    // The base part must be copied explicitly, because a hand-written assignment operator does not
    // do it by itself.
    EasBaseItem::operator=(other);
    mCollectionId = other.mCollectionId;
    mChangedFields = other.mChangedFields;
    mLocalCollectionId = other.mLocalCollectionId;
    return *this;
}

void EasGeneralItem::appendChangedField(unsigned int code)
{
    // Appending 517, 518 and 517 again leaves 517, 518. The search is linear in the number of
    // recorded codes.
    if (!mChangedFields.contains(code))
        mChangedFields.append(code);
}

void EasGeneralItem::clear()
{
    mCollectionId = QString();
    mLocalCollectionId = 0;
    mChangedFields.clear();
    // Cleared by hand here; assigning a new item would leave the old longId, as operator= skips
    // it.
    mLongId = QString();
    EasBaseItem::clear();
}

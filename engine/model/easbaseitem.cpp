/*
 * Assigns and clears items; unlike assignment, clear() also resets the local storage account, to
 * 0.
 */
#include "easbaseitem.h"

EasBaseItem &EasBaseItem::operator=(const EasBaseItem &other)
{
    mId = other.mId;
    EasCommonBase::operator=(other);
    mLocalId = other.mLocalId;
    return *this;
}

void EasBaseItem::clear()
{
    EasCommonBase::clear();
    mLocalId = QString();
    mId = 0;
    mLocalStorageAccountId = 0;
}

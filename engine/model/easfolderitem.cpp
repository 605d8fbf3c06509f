/*
 * Sorts folders into mail, calendar and contacts by their type number, and resets a folder item.
 */
#include "easfolderitem.h"

bool EasFolderItem::isCalendar() const
{
    return mType == DefaultCalendarFolder || mType == UserCreatedCalendarFolder;
}

bool EasFolderItem::isContacts() const
{
    return mType == DefaultContactsFolder || mType == UserCreatedContactsFolder;
}

bool EasFolderItem::isEmailFolder(FolderType type)
{
    // The range 2 to 6 holds Inbox, Drafts, Deleted Items, Sent Items and Outbox; user-created
    // mail folders are 12, outside it. So 4 and 12 pass, while 1 and 7 do not.
    return (type >= DefaultInboxFolder && type <= DefaultOutboxFolder)
            || type == UserCreatedMailFolder;
}

void EasFolderItem::clear()
{
    // The fields are reset singly: assigning a new item would run EasGeneralItem::operator=, which
    // keeps the old longId.
    mServerParentId = QString();
    mLocalParentId = QString();
    mSyncKey = QString();
    mDisplayName = QString();
    mType = static_cast<FolderType>(0);
    mSavedInStorage = false;
    EasGeneralItem::clear();
}

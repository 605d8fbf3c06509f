/*
 * Describes a folder by its place in the hierarchy, its name, its sync key and its type, on top of
 * the identifiers inherited from the general item. The type decides how the folder is classed: the
 * three member tests read the stored type, and the mail test is also offered as a static function.
 * Parent ids are held twice, one for the server and one for the local side, and nothing here keeps
 * the two in step.
 */
#ifndef EASFOLDERITEM_H
#define EASFOLDERITEM_H

#include "easgeneralitem.h"

// One folder of the server's hierarchy and what the engine keeps about it.
class EasFolderItem : public EasGeneralItem
{
public:
    // The protocol's FolderSync Type numbers.
    enum FolderType : int {
        UserCreatedGenericFolder = 1,
        // isEmailFolder() tests 2 to 6 as one range, so these five mail types must stay next to
        // each other with no other kind between them.
        DefaultInboxFolder = 2,
        DefaultDraftsFolder = 3,
        DefaultDeletedItemsFolder = 4,
        DefaultSentItemsFolder = 5,
        DefaultOutboxFolder = 6,
        DefaultTasksFolder = 7,
        DefaultCalendarFolder = 8,
        DefaultContactsFolder = 9,
        DefaultNotesFolder = 10,
        DefaultJournalFolder = 11,
        UserCreatedMailFolder = 12,
        UserCreatedCalendarFolder = 13,
        UserCreatedContactsFolder = 14,
        UserCreatedTasksFolder = 15,
        UserCreatedJournalFolder = 16,
        UserCreatedNotesFolder = 17,
        UnknownFolderType = 18,
        RecipientInformationCacheFolder = 19,
    };

    QString serverParentId() const { return mServerParentId; }
    void setServerParentId(const QString &parentId) { mServerParentId = parentId; }
    QString localParentId() const { return mLocalParentId; }
    void setLocalParentId(const QString &parentId) { mLocalParentId = parentId; }
    QString syncKey() const { return mSyncKey; }
    void setSyncKey(const QString &syncKey) { mSyncKey = syncKey; }
    QString displayName() const { return mDisplayName; }
    void setDisplayName(const QString &displayName) { mDisplayName = displayName; }
    FolderType type() const { return mType; }
    void setType(FolderType type) { mType = type; }
    bool savedInStorage() const { return mSavedInStorage; }
    void setSavedInStorage(bool saved) { mSavedInStorage = saved; }

    bool isEmail() const { return isEmailFolder(mType); }
    bool isCalendar() const;
    bool isContacts() const;
    // Static, so a bare type number can be tested before there is a folder item.
    static bool isEmailFolder(FolderType type);

    // Leaves type 0, which is no folder type at all (a new item has 18).
    void clear();

private:
    QString mServerParentId;
    QString mLocalParentId;
    QString mSyncKey;
    QString mDisplayName;
    // A new item is neither mail, calendar nor contacts until setType() is called, since 18
    // matches none of the tests.
    FolderType mType = UnknownFolderType;
    bool mSavedInStorage = false;
};

#endif // EASFOLDERITEM_H

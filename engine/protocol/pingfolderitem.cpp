/*
 * Keeps a folder's id and content class as plain strings, the class settable as text or through
 * ClassId.
 */
#include "pingfolderitem.h"

QString PingFolderItem::id() const
{
    return mId;
}

void PingFolderItem::setId(const QString &id)
{
    mId = id;
}

QString PingFolderItem::getClass() const
{
    return mClass;
}

void PingFolderItem::setClass(const QString &folderClass)
{
    mClass = folderClass;
}

void PingFolderItem::setClass(ClassId classId)
{
    // Indexed by ClassId, so the names must keep the enum's order: Calendar, 1, picks the second.
    static const char *const names[] = {"Email", "Calendar", "Contacts", "Tasks", "Notes"};
    if (classId >= Email && classId <= Notes)
        mClass = QLatin1String(names[classId]);
}

void PingFolderItem::clear()
{
    mId.clear();
    mClass.clear();
}

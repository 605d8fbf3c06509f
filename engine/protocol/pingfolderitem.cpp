#include "pingfolderitem.h"

void PingFolderItem::setClass(ClassId classId)
{
    static const char *const names[] = {"Email", "Calendar", "Contacts", "Tasks", "Notes"};
    if (classId >= Email && classId <= Notes)
        mClass = QLatin1String(names[classId]);
}

/*
 * Translates between the reply's class names and the numeric classes through one table, joins a
 * parsed mail to its fetch result and empties the result for reuse. The mail must be set after the
 * ids are known, because it takes them over at that moment.
 */
#include "itemoperationsfetchitem.h"

#include "debugtools.h"

namespace {

struct ClassName
{
    int code;
    const char *text;
};

const ClassName kClassNames[] = {
    {ItemOperationsFetchItem::EmailClass, "Email"},
    {ItemOperationsFetchItem::ContactsClass, "Contacts"},
    {ItemOperationsFetchItem::CalendarClass, "Calendar"},
    {ItemOperationsFetchItem::TasksClass, "Tasks"},
    {ItemOperationsFetchItem::SmsClass, "SMS"},
    {ItemOperationsFetchItem::NotesClass, "Notes"},
};

} // namespace

// The table is compared case-sensitively: "Email" gives 1, while "email" matches no row, logs a
// warning and replaces any earlier class with NoClass.
void ItemOperationsFetchItem::setClass(const QString &itemClass)
{
    for (const ClassName &name : kClassNames) {
        if (itemClass == QLatin1String(name.text)) {
            mClass = name.code;
            return;
        }
    }
    mClass = NoClass;
    qCWarning(eas).nospace().noquote() << "Unhandled Class: " << itemClass;
}

// NoClass has no row in the table, so it falls through to the empty text.
QString ItemOperationsFetchItem::getClassStr() const
{
    for (const ClassName &name : kClassNames) {
        if (mClass == name.code)
            return QLatin1String(name.text);
    }
    return QLatin1String("");
}

void ItemOperationsFetchItem::setEmailItem(const EasEmailItem &item)
{
    // The assignment keeps the target's own long id; this result's ids win.
    mEmailItem = item;
    mEmailItem.setLongId(mLongId);
    mEmailItem.setServerId(mServerId);
}

// A field added to the class needs a line here too, or its value passes into the next Fetch.
void ItemOperationsFetchItem::clear()
{
    mStatus = 0;
    mClass = NoClass;
    mLinkId = QString();
    mCollectionId = QString();
    mServerId = QString();
    mPart = 0;
    mTotal = 0;
    mRange = QString();
    mData = QString();
    mLongId = QString();
    mVersion = QString();
    mContentType = QString();
    mFileReference = QString();
    mBody.clear();
    mBodyPart.clear();
    mEmailItem.clear();
    mAttachments.clear();
}

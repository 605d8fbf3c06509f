/*
 * Resets one audience's reply and compares two field by field, so a new item and a cleared one
 * differ.
 */
#include "oofmessageitem.h"

void OofMessageItem::clear()
{
    mMessageType = MessageTypeUnset;
    mEnabled = false;
    mReplyMessage.clear();
    mBodyType.clear();
}

bool OofMessageItem::operator==(const OofMessageItem &other) const
{
    return mMessageType == other.mMessageType && mEnabled == other.mEnabled
            && mReplyMessage == other.mReplyMessage && mBodyType == other.mBodyType;
}

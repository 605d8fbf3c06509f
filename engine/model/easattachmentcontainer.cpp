/*
 * Resets and compares attachments. Resetting assigns a new object, so the defaults in the header
 * apply.
 */
#include "easattachmentcontainer.h"

void EasAttachmentContainer::clear()
{
    *this = EasAttachmentContainer();
}

// Compares every field; a new one has to be added here by hand.
bool EasAttachmentContainer::operator==(const EasAttachmentContainer &other) const
{
    return mDisplayName == other.mDisplayName && mFileReference == other.mFileReference
            && mContentId == other.mContentId && mContentLocation == other.mContentLocation
            && mMethod == other.mMethod && mEstimatedDataSize == other.mEstimatedDataSize
            && mAttachmentDuration == other.mAttachmentDuration
            && mAttachmentOrder == other.mAttachmentOrder && mIsInline == other.mIsInline;
}

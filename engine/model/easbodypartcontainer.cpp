/*
 * Resets and compares a conversation's body part.
 */
#include "easbodypartcontainer.h"

void EasBodyPartContainer::clear()
{
    *this = EasBodyPartContainer();
    // Has to follow the assignment, which brings back the plain-text default.
    mType = EasBodyContainer::BodyTypeUnset;
}

bool EasBodyPartContainer::operator==(const EasBodyPartContainer &other) const
{
    // QString's == counts a null and an empty text as equal.
    return mData == other.mData && mPreview == other.mPreview && mTruncated == other.mTruncated
            && mStatus == other.mStatus && mType == other.mType
            && mEstimatedDataSize == other.mEstimatedDataSize;
}

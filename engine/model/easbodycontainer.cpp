#include "easbodycontainer.h"

bool EasBodyContainer::isEmpty() const
{
    return mType == BodyTypeUnset && mData.isEmpty() && mPreview.isEmpty()
            && mEstimatedDataSize == 0 && mPart == 0 && !mTruncated && !mSmartMimeData;
}

void EasBodyContainer::clear()
{
    *this = EasBodyContainer();
}

bool EasBodyContainer::operator==(const EasBodyContainer &other) const
{
    return mData == other.mData && mPreview == other.mPreview && mType == other.mType
            && mEstimatedDataSize == other.mEstimatedDataSize && mTruncated == other.mTruncated
            && mPart == other.mPart && mSmartMimeData == other.mSmartMimeData;
}

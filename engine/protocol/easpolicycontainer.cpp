/*
 * Resets a policy record to its undefined state and compares two records by status, type, key and
 * document.
 */
#include "easpolicycontainer.h"

void EasPolicyContainer::clear()
{
    mStatus = StatusUndefined;
    mPolicyType.clear();
    mPolicyKey.clear();
    mData.clear();
}

bool EasPolicyContainer::operator==(const EasPolicyContainer &other) const
{
    return mStatus == other.mStatus && mPolicyType == other.mPolicyType && mPolicyKey == other.mPolicyKey
            && !(mData != other.mData);
}

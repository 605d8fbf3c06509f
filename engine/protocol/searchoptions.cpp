/*
 * Writes the Options element of a Search from the values set on the object. Unset values are
 * skipped, and some options also depend on the protocol version passed in. The element itself is
 * written even when nothing is set.
 */
#include "searchoptions.h"

#include "airsyncbasepreference.h"
#include "eastags.h"
#include "requestwriter.h"

void SearchOptions::appendBodyPreference(AirSyncBasePreference *preference)
{
    // Each call starts a new reference count, so the object must be on the heap and owned by no
    // other shared pointer; passing the same pointer twice would delete it twice.
    mBodyPreference.append(QSharedPointer<AirSyncBasePreference>(preference));
}

void SearchOptions::appendBodyPartPreference(AirSyncBasePreference *preference)
{
    mBodyPartPreference.append(QSharedPointer<AirSyncBasePreference>(preference));
}

void SearchOptions::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    writer.open(EasTag::SearchOptions);
    // Both ends must be set: 0 and 49 give "0-49", 0 and 0 ask for one result, and a low of 10
    // with the high still -1 sends no Range.
    if (mLowIndexRange >= 0 && mHighIndexRange >= mLowIndexRange)
        writer.text(EasTag::SearchRange, QStringLiteral("%1-%2").arg(mLowIndexRange).arg(mHighIndexRange));
    if (RequestWriter::since12_1(version)) {
        writer.textIfAny(EasTag::SearchUserName, mUserName);
        writer.textIfAny(EasTag::SearchPassword, mPassword);
    }
    if (mDeepTraversal)
        writer.empty(EasTag::SearchDeepTraversal);
    if (mRebuildResults)
        writer.empty(EasTag::SearchRebuildResults);
    // Either limit alone is enough to open Picture, and 0 counts as set.
    if ((mMaxSizePicture >= 0 || mMaxPicture >= 0) && writer.since14_1()) {
        writer.open(EasTag::SearchPicture);
        if (mMaxSizePicture >= 0)
            writer.number(EasTag::SearchMaxSize, mMaxSizePicture);
        if (mMaxPicture >= 0)
            writer.number(EasTag::SearchMaxPictures, mMaxPicture);
        writer.close();
    }
    // MimeSupportNever is 0 and is sent; only the unset -1 is left out.
    if (mMimeSupport != MimeSupportUnset)
        writer.number(EasTag::AirSyncMIMESupport, mMimeSupport);
    for (const QSharedPointer<AirSyncBasePreference> &preference : mBodyPreference)
        preference->encode(encoder, version);
    for (const QSharedPointer<AirSyncBasePreference> &preference : mBodyPartPreference)
        preference->encode(encoder, version);
    if (mRightsManagementSupport && writer.since14_1())
        writer.number(EasTag::RightsManagementRightsManagementSupport, 1);
    writer.close();
}

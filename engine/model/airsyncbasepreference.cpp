/*
 * Writes one body preference into a WBXML request, leaving out what is unset or what the protocol
 * version does not allow.
 */
#include "airsyncbasepreference.h"

#include "eastags.h"
#include "requestwriter.h"

using namespace EasTag;

namespace {

constexpr unsigned int kLongestPreview = 255;

} // namespace

AirSyncBasePreference::AirSyncBasePreference(unsigned int token, QObject *parent)
    : AsProtocolItem(parent)
    , mToken(token)
{
}

AirSyncBasePreference::~AirSyncBasePreference() = default;

bool AirSyncBasePreference::isEmpty() const
{
    return mType == EasBodyContainer::BodyTypeUnset;
}

void AirSyncBasePreference::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    if (isEmpty())
        return;
    const bool bodyPreference = mToken == token(AirSyncBaseBodyPreference);
    // Both early returns come before open, so no empty or unclosed element is left behind.
    if (!bodyPreference && !writer.since14_1())
        return;

    writer.open(code(AirSyncBasePage, mToken));
    writer.number(AirSyncBaseType, mType);
    // Compared unsigned, so the unset -1 never passes.
    if (unsigned(mPreview) <= kLongestPreview && (!bodyPreference || writer.since14_0()))
        writer.number(AirSyncBasePreview, mPreview);
    // A size of 0 is still sent. AllOrNone goes out only along with a size, so setting it alone
    // has no effect.
    if (mTruncationSize >= 0) {
        if (mAllOrNone)
            writer.number(AirSyncBaseAllOrNone, 1);
        writer.number(AirSyncBaseTruncationSize, mTruncationSize);
    }
    writer.close();
}

/*
 * Collects the settings of one Options element and writes them into a request. The setters and
 * append methods only fill fields; encode() later turns them into elements in a fixed order,
 * leaving out unset values and, through the writer's version checks, elements reserved for later
 * protocol versions.
 */
#include "airsyncoptions.h"

#include "eastags.h"
#include "requestwriter.h"

using namespace EasTag;

namespace {

void encodePreferences(const AirSyncOptions::Preferences &preferences, WbxmlEncoder &encoder,
                       EasAccount::ProtocolVersion version)
{
    for (const QSharedPointer<AirSyncBasePreference> &preference : preferences) {
        // Lists appended whole are not checked for null entries, so those are skipped here.
        if (preference)
            preference->encode(encoder, version);
    }
}

} // namespace

AirSyncOptions::AirSyncOptions(QObject *parent)
    : AsProtocolItem(parent)
{
}

AirSyncOptions::~AirSyncOptions() = default;

void AirSyncOptions::appendBodyPreference(AirSyncBasePreference *preference)
{
    // The new shared pointer starts its own reference count, so the same raw pointer must not be
    // appended twice, neither here nor to the body part list.
    if (preference)
        mBodyPreference.append(QSharedPointer<AirSyncBasePreference>(preference));
}

void AirSyncOptions::appendBodyPartPreference(AirSyncBasePreference *preference)
{
    if (preference)
        mBodyPartPreference.append(QSharedPointer<AirSyncBasePreference>(preference));
}

void AirSyncOptions::appendBodyPreferences(const Preferences &preferences)
{
    mBodyPreference.append(preferences);
}

void AirSyncOptions::appendBodyPartPreferences(const Preferences &preferences)
{
    mBodyPartPreference.append(preferences);
}

void AirSyncOptions::encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const
{
    RequestWriter writer(encoder, version);
    writer.open(EasTag::AirSyncOptions);
    if (mFilter != FilterUnset)
        writer.number(AirSyncFilterType, mFilter);
    if (mMimeTruncation != MimeTruncationUnset)
        writer.number(AirSyncMIMETruncation, mMimeTruncation);
    if (mMimeSupport != MimeSupportUnset)
        writer.number(AirSyncMIMESupport, mMimeSupport);
    // Below 14.0 a class or item limit that was set is left out without a message.
    if (writer.since14_0()) {
        writer.textIfAny(AirSyncClass, mClass);
        if (mMaxItems != 0)
            writer.number(AirSyncMaxItems, mMaxItems);
    }
    // The server's own default is that the server wins; only the opposite is sent.
    if (mConflicts == ClientObjectWinsConflict)
        writer.number(AirSyncConflict, mConflicts);
    encodePreferences(mBodyPreference, encoder, version);
    encodePreferences(mBodyPartPreference, encoder, version);
    if (mRightsManagmentSupport && writer.since14_1())
        writer.number(RightsManagementRightsManagementSupport, 1);
    writer.close();
}

#ifndef SEARCHOPTIONS_H
#define SEARCHOPTIONS_H

#include "easaccount.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class AirSyncBasePreference;
class WbxmlEncoder;

// How a Search answers: the range of results, how bodies come, and the
// options of the other stores. Numbers below 0 and empty texts are left out.
// Copies share the preference objects.
class SearchOptions
{
public:
    enum MimeSupportType : int {
        MimeSupportUnset = -1,
        MimeSupportNever = 0,
        MimeSupportSmimeOnly = 1,
        MimeSupportAlways = 2,
    };
    using Preferences = QList<QSharedPointer<AirSyncBasePreference>>;

    MimeSupportType mimeSupport() const { return mMimeSupport; }
    void setMimeSupport(MimeSupportType support) { mMimeSupport = support; }

    const Preferences &bodyPreference() const { return mBodyPreference; }
    // The options own the preference from then on.
    void appendBodyPreference(AirSyncBasePreference *preference);
    void appendBodyPreferences(const Preferences &preferences) { mBodyPreference.append(preferences); }
    void clearBodyPreference() { mBodyPreference.clear(); }
    const Preferences &bodyPartPreference() const { return mBodyPartPreference; }
    void appendBodyPartPreference(AirSyncBasePreference *preference);
    void appendBodyPartPreferences(const Preferences &preferences) { mBodyPartPreference.append(preferences); }
    void clearBodyPartPreference() { mBodyPartPreference.clear(); }

    bool rightsManagementSupport() const { return mRightsManagementSupport; }
    void setRightsManagementSupport(bool support) { mRightsManagementSupport = support; }
    // The first and the last result (inclusive) the server is to send.
    int lowIndexRange() const { return mLowIndexRange; }
    void setLowIndexRange(int index) { mLowIndexRange = index; }
    int highIndexRange() const { return mHighIndexRange; }
    void setHighIndexRange(int index) { mHighIndexRange = index; }
    // Credentials of a document-library store.
    QString userName() const { return mUserName; }
    void setUserName(const QString &userName) { mUserName = userName; }
    QString password() const { return mPassword; }
    void setPassword(const QString &password) { mPassword = password; }
    bool deepTraversal() const { return mDeepTraversal; }
    void setDeepTraversal(bool deep) { mDeepTraversal = deep; }
    bool rebuildResults() const { return mRebuildResults; }
    void setRebuildResults(bool rebuild) { mRebuildResults = rebuild; }
    // Limits of the address book's pictures: bytes each, and how many.
    int maxSizePicture() const { return mMaxSizePicture; }
    void setMaxSizePicture(int bytes) { mMaxSizePicture = bytes; }
    int maxPicture() const { return mMaxPicture; }
    void setMaxPicture(int count) { mMaxPicture = count; }

    // Writes the Options element at the encoder's current node.
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;

private:
    MimeSupportType mMimeSupport = MimeSupportUnset;
    Preferences mBodyPreference;
    Preferences mBodyPartPreference;
    bool mRightsManagementSupport = false;
    int mLowIndexRange = -1;
    int mHighIndexRange = -1;
    QString mUserName;
    QString mPassword;
    bool mDeepTraversal = false;
    bool mRebuildResults = false;
    int mMaxSizePicture = -1;
    int mMaxPicture = -1;
};

#endif // SEARCHOPTIONS_H

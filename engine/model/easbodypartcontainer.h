#ifndef EASBODYPARTCONTAINER_H
#define EASBODYPARTCONTAINER_H

#include "easbodycontainer.h"

// An AirSyncBase BodyPart: the part of a conversation's body sent with a mail.
class EasBodyPartContainer
{
public:
    // The protocol's BodyPart status numbers.
    enum BodyPartStatus : int {
        BodyPartStatusSuccess = 1,
        BodyPartStatusConversationTooLarge = 176,
    };

    QString data() const { return mData; }
    void setData(const QString &data) { mData = data; }
    QString preview() const { return mPreview; }
    void setPreview(const QString &preview) { mPreview = preview; }
    bool truncated() const { return mTruncated; }
    void setTruncated(bool truncated) { mTruncated = truncated; }
    BodyPartStatus status() const { return mStatus; }
    void setStatus(BodyPartStatus status) { mStatus = status; }
    EasBodyContainer::BodyType type() const { return mType; }
    void setType(EasBodyContainer::BodyType type) { mType = type; }
    int estimatedDataSize() const { return mEstimatedDataSize; }
    void setEstimatedDataSize(int size) { mEstimatedDataSize = size; }

    // Unlike a new container, which says plain text, a cleared one has no type.
    void clear();

    bool operator==(const EasBodyPartContainer &other) const;

private:
    QString mData;
    QString mPreview;
    bool mTruncated = false;
    BodyPartStatus mStatus = BodyPartStatusSuccess;
    EasBodyContainer::BodyType mType = EasBodyContainer::PlainTextBody;
    int mEstimatedDataSize = 0;
};

#endif // EASBODYPARTCONTAINER_H

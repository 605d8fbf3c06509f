#ifndef AIRSYNCBASEPREFERENCE_H
#define AIRSYNCBASEPREFERENCE_H

#include "asprotocolitem.h"
#include "easaccount.h"
#include "easbodycontainer.h"

// One body preference of the AirSyncBase page: the body type the client asks
// for, with its preview length and truncation. The token names the element
// (5 BodyPreference); others are written only from 14.1 on.
class AirSyncBasePreference : public AsProtocolItem
{
    Q_OBJECT

public:
    explicit AirSyncBasePreference(unsigned int token, QObject *parent = nullptr);
    ~AirSyncBasePreference() override;

    // Nothing is written while the type is unset.
    bool isEmpty() const;

    int preview() const { return mPreview; }
    void setPreview(int preview) { mPreview = preview; }
    bool allOrNone() const { return mAllOrNone; }
    void setAllOrNone(bool allOrNone) { mAllOrNone = allOrNone; }
    // Negative: no truncation size is sent.
    int truncationSize() const { return mTruncationSize; }
    void setTruncationSize(int size) { mTruncationSize = size; }
    EasBodyContainer::BodyType type() const { return mType; }
    void setType(EasBodyContainer::BodyType type) { mType = type; }

    using AsProtocolItem::encode;
    // Writes the element at the encoder's current node.
    void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;

private:
    unsigned int mToken;
    int mPreview = -1;
    bool mAllOrNone = false;
    int mTruncationSize = -1;
    EasBodyContainer::BodyType mType = EasBodyContainer::BodyTypeUnset;
};

#endif // AIRSYNCBASEPREFERENCE_H

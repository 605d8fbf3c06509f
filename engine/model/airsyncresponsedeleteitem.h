#ifndef AIRSYNCRESPONSEDELETEITEM_H
#define AIRSYNCRESPONSEDELETEITEM_H

#include "eascommonbase.h"

// The server's answer to one Delete the client sent in a Sync.
class AirSyncResponseDeleteItem : public EasCommonBase
{
public:
    unsigned int status() const { return mStatus; }
    void setStatus(unsigned int status) { mStatus = status; }

    void clear();

private:
    unsigned int mStatus = 0;
};

#endif // AIRSYNCRESPONSEDELETEITEM_H

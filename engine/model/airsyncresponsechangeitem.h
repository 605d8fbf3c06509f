#ifndef AIRSYNCRESPONSECHANGEITEM_H
#define AIRSYNCRESPONSECHANGEITEM_H

#include "eascommonbase.h"

// The server's answer to one Change the client sent in a Sync.
class AirSyncResponseChangeItem : public EasCommonBase
{
public:
    unsigned int status() const { return mStatus; }
    void setStatus(unsigned int status) { mStatus = status; }
    QString getClass() const { return mClass; }
    void setClass(const QString &itemClass) { mClass = itemClass; }

    void clear();

private:
    unsigned int mStatus = 0;
    QString mClass;
};

#endif // AIRSYNCRESPONSECHANGEITEM_H

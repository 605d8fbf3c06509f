#ifndef AIRSYNCRESPONSEADDITEM_H
#define AIRSYNCRESPONSEADDITEM_H

#include "eascommonbase.h"

// The server's answer to one Add the client sent in a Sync: the client id
// pairs the local item with the server id of the item the server created.
class AirSyncResponseAddItem : public EasCommonBase
{
public:
    unsigned int status() const { return mStatus; }
    void setStatus(unsigned int status) { mStatus = status; }
    QString getClass() const { return mClass; }
    void setClass(const QString &itemClass) { mClass = itemClass; }
    QString clientId() const { return mClientId; }
    void setClientId(const QString &clientId) { mClientId = clientId; }

    void clear();

private:
    unsigned int mStatus = 0;
    QString mClass;
    QString mClientId;
};

#endif // AIRSYNCRESPONSEADDITEM_H

#ifndef MEETINGRESPONSEREQUESTCONTAINER_H
#define MEETINGRESPONSEREQUESTCONTAINER_H

#include "easitemscommon.h"

#include <QString>

// One answer to a meeting request: the user's response and the request it
// answers, named by its folder and server id or by a long id.
class MeetingResponseRequestContainer
{
public:
    EasItemsCommon::UserResponseType userResponse() const { return mUserResponse; }
    void setUserResponse(EasItemsCommon::UserResponseType response) { mUserResponse = response; }
    QString collectionId() const { return mCollectionId; }
    void setCollectionId(const QString &id) { mCollectionId = id; }
    // The server id of the meeting request item.
    QString requestId() const { return mRequestId; }
    void setRequestId(const QString &id) { mRequestId = id; }
    // When set, names the request in place of collection and request id.
    QString longId() const { return mLongId; }
    void setLongId(const QString &id) { mLongId = id; }
    // One occurrence of a recurring meeting.
    QString instanceId() const { return mInstanceId; }
    void setInstanceId(const QString &id) { mInstanceId = id; }

private:
    EasItemsCommon::UserResponseType mUserResponse = EasItemsCommon::UserResponseUndefined;
    QString mCollectionId;
    QString mRequestId;
    QString mLongId;
    QString mInstanceId;
};

#endif // MEETINGRESPONSEREQUESTCONTAINER_H

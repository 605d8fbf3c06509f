#ifndef MEETINGRESPONSEREQUESTCONTAINER_H
#define MEETINGRESPONSEREQUESTCONTAINER_H

#include "easitemscommon.h"

#include <QString>

// One answer to a meeting request: the user's response and the request it
// answers, named by its folder and server id or by a long id.
class MeetingResponseRequestContainer
{
public:
    EasItemsCommon::UserResponseType userResponse() const;
    void setUserResponse(EasItemsCommon::UserResponseType response);
    QString collectionId() const;
    void setCollectionId(const QString &id);
    // The server id of the meeting request item.
    QString requestId() const;
    void setRequestId(const QString &id);
    // When set, names the request in place of collection and request id.
    QString longId() const;
    void setLongId(const QString &id);
    // One occurrence of a recurring meeting.
    QString instanceId() const;
    void setInstanceId(const QString &id);

private:
    EasItemsCommon::UserResponseType mUserResponse = EasItemsCommon::UserResponseUndefined;
    QString mCollectionId;
    QString mRequestId;
    QString mLongId;
    QString mInstanceId;
};

#endif // MEETINGRESPONSEREQUESTCONTAINER_H

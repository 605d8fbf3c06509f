/*
 * Keeps the values of one answer just as given: no setter checks an id or touches another, and the
 * choice between them is left to MeetingResponseCommand.
 */
#include "meetingresponserequestcontainer.h"

EasItemsCommon::UserResponseType MeetingResponseRequestContainer::userResponse() const
{
    return mUserResponse;
}

void MeetingResponseRequestContainer::setUserResponse(EasItemsCommon::UserResponseType response)
{
    mUserResponse = response;
}

QString MeetingResponseRequestContainer::collectionId() const
{
    return mCollectionId;
}

void MeetingResponseRequestContainer::setCollectionId(const QString &id)
{
    mCollectionId = id;
}

QString MeetingResponseRequestContainer::requestId() const
{
    return mRequestId;
}

void MeetingResponseRequestContainer::setRequestId(const QString &id)
{
    mRequestId = id;
}

QString MeetingResponseRequestContainer::longId() const
{
    return mLongId;
}

// The collection and request ids stay in place. They are passed over while this id is set and
// count again once it is empty.
void MeetingResponseRequestContainer::setLongId(const QString &id)
{
    mLongId = id;
}

QString MeetingResponseRequestContainer::instanceId() const
{
    return mInstanceId;
}

void MeetingResponseRequestContainer::setInstanceId(const QString &id)
{
    mInstanceId = id;
}

#ifndef MOVEITEMSRESPONSE_H
#define MOVEITEMSRESPONSE_H

#include <QString>

// The server's answer to one Move: its status and the message's server id
// in the destination folder.
class MoveItemsResponse
{
public:
    // The protocol's MoveItems status; 3 is success.
    int status() const { return mStatus; }
    void setStatus(int status) { mStatus = status; }
    QString sourceMessageId() const { return mSourceMessageId; }
    void setSourceMessageId(const QString &id) { mSourceMessageId = id; }
    QString destinationMessageId() const { return mDestinationMessageId; }
    void setDestinationMessageId(const QString &id) { mDestinationMessageId = id; }

    void clear() { *this = MoveItemsResponse(); }

    bool operator==(const MoveItemsResponse &other) const
    {
        return mStatus == other.mStatus && mSourceMessageId == other.mSourceMessageId
                && mDestinationMessageId == other.mDestinationMessageId;
    }

private:
    int mStatus = 0;
    QString mSourceMessageId;
    QString mDestinationMessageId;
};

#endif // MOVEITEMSRESPONSE_H

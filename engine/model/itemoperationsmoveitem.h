#ifndef ITEMOPERATIONSMOVEITEM_H
#define ITEMOPERATIONSMOVEITEM_H

#include <QString>

// The result of one conversation Move of an ItemOperations reply.
class ItemOperationsMoveItem
{
public:
    int status() const { return mStatus; }
    void setStatus(int status) { mStatus = status; }
    QString conversationId() const { return mConversationId; }
    void setConversationId(const QString &conversationId) { mConversationId = conversationId; }

    void clear();

private:
    int mStatus = 0;
    QString mConversationId;
};

#endif // ITEMOPERATIONSMOVEITEM_H

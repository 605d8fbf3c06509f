#ifndef OOFMESSAGEITEM_H
#define OOFMESSAGEITEM_H

#include <QString>

// One OofMessage of a Settings Oof exchange: the reply for one audience.
class OofMessageItem
{
public:
    enum MessageType : int {
        MessageTypeUnset = 0,
        InternalMessage = 1,        // AppliesToInternal
        ExternalKnownMessage = 2,   // AppliesToExternalKnown
        ExternalUnknownMessage = 3, // AppliesToExternalUnknown
    };

    MessageType getMessageType() const { return mMessageType; }
    void setMessageType(MessageType type) { mMessageType = type; }
    bool getEnabled() const { return mEnabled; }
    void setEnabled(bool enabled) { mEnabled = enabled; }
    QString getReplyMessage() const { return mReplyMessage; }
    void setReplyMessage(const QString &message) { mReplyMessage = message; }
    QString getBodyType() const { return mBodyType; }
    void setBodyType(const QString &bodyType) { mBodyType = bodyType; }

    // Unlike a new item, a cleared one has no body type.
    void clear();

    bool operator==(const OofMessageItem &other) const;

private:
    MessageType mMessageType = MessageTypeUnset;
    bool mEnabled = false;
    QString mReplyMessage;
    QString mBodyType = QStringLiteral("Text");
};

#endif // OOFMESSAGEITEM_H

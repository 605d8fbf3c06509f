#ifndef SYNCCOMMANDBASE_H
#define SYNCCOMMANDBASE_H

#include "asprotocolitem.h"
#include "easaccount.h"

// One of the client's commands inside a Sync collection. A collection holds
// its commands through shared pointers and asks each to write itself.
class SyncCommandBase : public AsProtocolItem
{
    Q_OBJECT

public:
    // The numbers type() returns.
    enum CommandType : int {
        AddCommand = 0,
        DeleteCommand = 1,
        ChangeCommand = 2,
        FetchCommand = 3,
    };

    explicit SyncCommandBase(QObject *parent = nullptr);
    ~SyncCommandBase() override;

    virtual int type() const = 0;

    using AsProtocolItem::encode;
    // Writes the command's elements at the encoder's current node (Commands).
    virtual void encode(WbxmlEncoder &encoder, EasAccount::ProtocolVersion version) const;
};

#endif // SYNCCOMMANDBASE_H

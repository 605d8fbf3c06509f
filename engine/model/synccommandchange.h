#ifndef SYNCCOMMANDCHANGE_H
#define SYNCCOMMANDCHANGE_H

#include "synccommandadd.h"

// Uploads changes of items the server knows: one Change element per item,
// named by its server id.
class SyncCommandChange : public SyncCommandAdd
{
    Q_OBJECT

public:
    explicit SyncCommandChange(QObject *parent = nullptr);
    ~SyncCommandChange() override;

    int type() const override { return ChangeCommand; }

    // A mail whose only change is its read flag is sent as that flag alone.
    void encodeEmailItem(const EasEmailItem &item, WbxmlEncoder &encoder,
                         EasAccount::ProtocolVersion version) const override;
};

#endif // SYNCCOMMANDCHANGE_H

#ifndef SYNCCOMMANDDELETE_H
#define SYNCCOMMANDDELETE_H

#include "synccommandbasic.h"

// Deletes items on the server, one Delete element per server id.
class SyncCommandDelete : public SyncCommandBasic
{
    Q_OBJECT

public:
    explicit SyncCommandDelete(QObject *parent = nullptr);
    ~SyncCommandDelete() override;

    int type() const override { return DeleteCommand; }
};

#endif // SYNCCOMMANDDELETE_H

#ifndef SYNCCOMMANDFETCH_H
#define SYNCCOMMANDFETCH_H

#include "synccommandbasic.h"

// Asks the server for whole items, one Fetch element per server id.
class SyncCommandFetch : public SyncCommandBasic
{
    Q_OBJECT

public:
    explicit SyncCommandFetch(QObject *parent = nullptr);
    ~SyncCommandFetch() override;

    int type() const override { return FetchCommand; }
};

#endif // SYNCCOMMANDFETCH_H

#ifndef ACTIVESYNCSERVICE_H
#define ACTIVESYNCSERVICE_H

#include "activesyncclient.h"

#include <qmailmessageservice.h>

class ActiveSyncServiceSink;
class ActiveSyncServiceSource;

// One account's service: its source and sink hand every action to the
// client, which reaches the daemon.
class ActiveSyncService : public QMailMessageService
{
    Q_OBJECT
public:
    explicit ActiveSyncService(const QMailAccountId &id);
    ~ActiveSyncService() override;

    QString service() const override;
    QMailAccountId accountId() const override;
    bool hasSource() const override;
    QMailMessageSource &source() const override;
    bool hasSink() const override;
    QMailMessageSink &sink() const override;
    // Whether or not the daemon runs: its absence shows action by action.
    bool available() const override;

    using QMailMessageService::cancelOperation;

public slots:
    bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text) override;
    void onServiceActionError(QMailServiceAction::Status::ErrorCode code);

private:
    ActiveSyncClient mClient;
    ActiveSyncServiceSource *mSource;
    ActiveSyncServiceSink *mSink;
};

#endif // ACTIVESYNCSERVICE_H

#ifndef SYNCCOMMAND_H
#define SYNCCOMMAND_H

#include "baseprotocolcommand.h"
#include "synccollection.h"

#include <QList>

// One Sync exchange for a list of collections: their sync keys, options and
// local changes go up; the reply's collections come back, each paired with
// the request collection it answers (its client commands and query time).
class SyncCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    SyncCommand(quint64 accountId, QObject *parent);
    ~SyncCommand() override;

    // Envelope values; 0 (false) leaves them out.
    unsigned int wait() const;
    void setWait(unsigned int wait);
    bool partial() const;
    void setPartial(bool partial);
    unsigned int windowSize() const;
    void setWindowSize(unsigned int windowSize);
    unsigned int heartbeatInterval() const;
    void setHeartbeatInterval(unsigned int heartbeatInterval);

    void addCollection(const SyncCollection &collection);
    void addCollections(const QList<SyncCollection> &collections);
    void clearCollections();
    QList<SyncCollection> collections() const;
    // The query time of a collection already sent, and of its answer: the
    // look for the device's changes may end after the Sync went out.
    void setQueryTime(const QString &collectionId, qint64 queryTime);
    // The collections of the last parsed reply.
    QList<SyncCollection> responseCollections() const;

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;
    // A waiting Sync is held for its wait or heartbeat: that and a margin.
    int exchangeTimeout() const override;
    // A Sync that uploads local changes.
    bool sendsOnce() const override;

private:
    void pairResponseCollections();

    unsigned int mWait = 0;
    bool mPartial = false;
    unsigned int mWindowSize = 0;
    unsigned int mHeartbeatInterval = 0;
    QList<SyncCollection> mCollections;
    QList<SyncCollection> mResponseCollections;
};

#endif // SYNCCOMMAND_H

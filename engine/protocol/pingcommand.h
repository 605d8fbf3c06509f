#ifndef PINGCOMMAND_H
#define PINGCOMMAND_H

#include "baseprotocolcommand.h"
#include "pingfolderitem.h"

#include <QList>
#include <QStringList>

// One Ping: asks the server to watch folders for the heartbeat interval and
// hands back its Status with what came with it: the changed folders (2), the
// interval it allows (5), the most folders it watches (6). The caller starts
// the same object again for the next Ping.
//
// Every run ends with a status of its own: the reply's Status (0 for an empty
// reply), 10000 plus the network error, or -2 when nothing was sent or the
// reply cannot be read. The limits the server names are kept within the
// protocol's range, so neither becomes 0 by the server's word; a reply
// without them leaves the values in force.
class PingCommand : public BaseProtocolCommand
{
    Q_OBJECT
public:
    // Seconds: the range of the protocol's heartbeat.
    static constexpr int MinHeartbeatInterval = 60;
    static constexpr int MaxHeartbeatInterval = 3540;
    static constexpr int MinMaxFolders = 1;
    static constexpr int MaxMaxFolders = 300;

    PingCommand(quint64 accountId, QObject *parent);

    // Seconds; sent only when greater than 0.
    int heartbeatInterval() const;
    void setHeartbeatInterval(int seconds);
    // Only kept, never sent: the caller cuts the folder list to it.
    int maxFolders() const;
    void setMaxFolders(int maxFolders);
    QList<PingFolderItem> folders() const;
    void setFolders(const QList<PingFolderItem> &folders);
    // The changed folders of the last parsed reply.
    QStringList responseFolders();
    void setResponseFolders(const QStringList &folders);

    static QByteArray encodeBody(int heartbeatInterval, const QList<PingFolderItem> &folders);

public slots:
    void start() override;

protected:
    void handleFinished(QNetworkReply *reply) override;
    // The server holds a Ping for its heartbeat: that and a margin.
    int exchangeTimeout() const override;

private:
    int mHeartbeatInterval = 0;
    int mMaxFolders = 0;
    QList<PingFolderItem> mFolders;
    QStringList mResponseFolders;
};

#endif // PINGCOMMAND_H

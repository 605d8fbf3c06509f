#ifndef PINGREQUEST_H
#define PINGREQUEST_H

#include "pingfolderitem.h"
#include "request.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

class PingCommand;

// The push of an always-on account: Pings the folders the account
// synchronises, one heartbeat after another, and ends only with changes (2),
// a stale hierarchy (7) or an error it does not retry. Rejected parameters
// (5: heartbeat, 6: number of folders) are corrected from the reply and sent
// again after the back-off. A Ping answered long before its heartbeat with
// nothing changed is followed by the next only after a pause, which grows
// while the server keeps answering so. Started by the always-on manager
// outside the request manager's queues.
class PingRequest : public Request
{
    Q_OBJECT
public:
    PingRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent = nullptr);
    ~PingRequest() override;

    // The server ids of the changed folders, after an end with status 2.
    QStringList responseFolders() const;
    // Folders without a server id are left out: the server refuses a Ping
    // that names one.
    QList<PingFolderItem> getDefaultSynchronizedFolders(bool includeUserFolders) const;

signals:
    // The server answered a Ping (changes or none): it is there again.
    void pingAnswered();

protected slots:
    void retrySend() override;

protected:
    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;

private slots:
    void onCommandFinished(bool success);

private:
    void updateCommand();
    void resend();
    void sendPing();
    // After a Ping with nothing changed: the next at once, or after the
    // pause when the server answered long before the heartbeat.
    void pingAgain();

    QPointer<PingCommand> mPingCommand;
    qint64 mSentAt = 0;
    // Unscaled ms; grows while Pings in a row come back early.
    int mNextPause;
    QTimer mPauseTimer;
    int mMaxFolders = 0;
    QStringList mResponseFolders;
    QList<PingFolderItem> mFolders;
};

#endif // PINGREQUEST_H

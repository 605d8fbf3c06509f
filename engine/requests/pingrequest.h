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
// while the server keeps answering so. Every Ping sent names the folders of
// the account's settings as they are then. Started by the always-on manager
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
    // After a change of the account's settings: a Ping on its way that
    // watches other folders than the settings name now, or went to another
    // server address, is sent again.
    void followSettings();
    // The server's refusal of the number of folders (status 6): the default
    // folders first, then the user's, at most maxFolders of them (0: no
    // number given: the defaults only).
    // Taken over by the next request of the account, so that its Pings do
    // not list every folder again.
    bool foldersLimited() const { return !mUserFolders; }
    int maxFolders() const { return mMaxFolders; }
    void limitFolders(int maxFolders);
    // After an end with changes (2): the server answered long before the
    // heartbeat.
    bool answeredEarly() const { return mAnsweredEarly; }

signals:
    // The server held a Ping for most of its heartbeat and answered that
    // nothing changed: push works.
    void pingHeld();

protected slots:
    void retrySend() override;

protected:
    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;
    QString serverAddress() const;

private slots:
    void onCommandFinished(bool success);

private:
    // Gives the command the account's heartbeat and folders as they are now.
    void updateCommand();
    QList<PingFolderItem> watchedFolders() const;
    void sendPing();
    // After a Ping with nothing changed: the next at once, or after the
    // pause when the server answered long before the heartbeat.
    void pingAgain();
    // The Ping running was held for half its heartbeat or more.
    bool held() const;

    QPointer<PingCommand> mPingCommand;
    qint64 mSentAt = 0;
    // Unscaled ms; grows while Pings in a row come back early.
    int mNextPause;
    QTimer mPauseTimer;
    int mMaxFolders = 0;
    // Off once the server refused the number of folders.
    bool mUserFolders = true;
    QStringList mResponseFolders;
    bool mAnsweredEarly = false;
    QList<PingFolderItem> mFolders;
    // Where the Ping on its way was sent.
    QString mServerAddress;
};

#endif // PINGREQUEST_H

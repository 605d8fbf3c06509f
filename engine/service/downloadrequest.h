#ifndef DOWNLOADREQUEST_H
#define DOWNLOADREQUEST_H

#include "request.h"

#include <QPointer>
#include <QSharedPointer>

class FetchItemCommand;
class MailStorage;

// What the download requests share: the account's mail store, looked up at
// the start, and the one ItemOperations fetch from the mailbox they send and
// resend. The end of each fetch is taken here: provisioning first, then the
// fetch's status; 0 or 1 of a finished run has its content stored by
// storeFetched(), 0 or 1 of a failed run ends with RequestStatusFailed, and
// the statuses every command shares are taken through handleCommonStatus().
class DownloadRequest : public Request
{
    Q_OBJECT
public:
    DownloadRequest(quint64 accountId, quint64 requestId, QObject *parent);

protected slots:
    // Sends the command again, at most CommandMaxRetriesCount times in a row;
    // without a command the request starts over.
    void retrySend() override;

protected:
    QString commandName() const override;
    void cancelRequest() override;

    // The account's mail store; null, once the request has ended with
    // RequestStatusFailed, when there is no account or no store.
    QSharedPointer<MailStorage> mailStorageToStart(const char *noAccount);
    // A fresh fetch in place of the last; its end comes to onCommandFinished()
    // from the event loop, once the command has finished its own work.
    FetchItemCommand *makeCommand();

    // A finished run's reply before its status is looked at: true when it
    // was dealt with there (the next range asked for, or the request ended).
    virtual bool takeReply();
    // The content of a reply with status 0 or 1; sets the status the
    // request ends with. A request that leaves the fetches to a child has
    // none to store.
    virtual void storeFetched();
    // Any other status of the fetch: true when the request goes on elsewhere
    // (a resend, an end), false when the fetch ends with it.
    virtual bool takeOtherStatus(int status);
    // After the fetch's status is settled; ends the request.
    virtual void fetchEnded();

    QPointer<FetchItemCommand> mCommand;

private:
    void onCommandFinished(bool success);
};

#endif // DOWNLOADREQUEST_H

#ifndef DOWNLOADREQUEST_H
#define DOWNLOADREQUEST_H

#include "request.h"

#include <QPointer>
#include <QSharedPointer>

class FetchItemCommand;
class MailStorage;

// What the download requests share: the account's mail store, looked up at
// the start, and the one ItemOperations fetch from the mailbox they send and
// resend.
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
    void releaseCommand();
    // The end of each exchange; a request that leaves the commands to a
    // child has none.
    virtual void onCommandFinished(bool success);

    QPointer<FetchItemCommand> mCommand;
    // Resends since the last reply that brought the download on.
    unsigned int mAttempts = 0;
};

#endif // DOWNLOADREQUEST_H

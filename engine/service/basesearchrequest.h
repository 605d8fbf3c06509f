#ifndef BASESEARCHREQUEST_H
#define BASESEARCHREQUEST_H

#include "request.h"
#include "searchcommand.h"
#include "searchoptions.h"
#include "searchquery.h"

#include <QPointer>

class FolderSyncRequest;

// What the searches of the mailbox and of the global address list share: one
// Search of their store at a time, its resends, and the store's status taken
// alike. Status 3 of the command or of the store sends again later, at most
// CommandMaxRetriesCount times in a row.
//
// The store decides the rest. When the server finds the folder hierarchy out
// of date, a mailbox search runs a folder synchronisation as a child and
// searches again, a bounded number of times; the address book has no folders
// and fails. A mailbox search that ends without results never lets the
// reply's 1 stand as success (RequestStatusFailed); an address-book search
// publishes the status as it is.
class BaseSearchRequest : public Request
{
    Q_OBJECT
protected:
    BaseSearchRequest(quint64 accountId, quint64 requestId, const SearchQuery &query, const SearchOptions &options,
                      SearchCommand::SearchType store, QObject *parent);

    const SearchOptions &options() const;
    // The results of the search that ended with a usable store; the request
    // ends there.
    virtual void takeResults(SearchCommand &command) = 0;

    void startRequest() override;
    void cancelRequest() override;
    QString commandName() const override;
    void fail();

protected slots:
    void retrySend() override;

private slots:
    void onCommandFinished(bool success);
    void onFolderSyncRequestCompleted(EasAccountId accountId, qulonglong requestId);

private:
    void startSearchCommand();
    void dropFolderSyncRequest();
    void handleStore();
    void startFolderSyncRequest();
    void endWithoutResults();

    SearchQuery mQuery;
    SearchOptions mOptions;
    SearchCommand::SearchType mStore;
    QPointer<SearchCommand> mSearchCommand;
    QPointer<FolderSyncRequest> mFolderSyncRequest;
    int mFolderSyncs = 0;
};

#endif // BASESEARCHREQUEST_H

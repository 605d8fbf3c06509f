#ifndef SEARCHREQUEST_H
#define SEARCHREQUEST_H

#include "request.h"
#include "searchoptions.h"
#include "searchquery.h"

#include <QList>
#include <QPointer>

class FolderSyncRequest;
class SearchCommand;

// One Search of the account's mailbox. The mails found are stored in the
// account's mail store as search results; matchingIds() holds their local
// ids and remainingCount() the matches the server holds beyond the range.
// When the server finds the folder hierarchy out of date, a folder
// synchronisation runs as a child and the search is sent again, a bounded
// number of times.
//
// Success (status 1) means the results are stored; a store status that
// finds nothing usable, a refused store and resends that ran out end with
// RequestStatusFailed. A range whose high index is below its low index asks
// for nothing and ends with success at once, unsent.
class SearchRequest : public Request
{
    Q_OBJECT
public:
    SearchRequest(quint64 accountId, quint64 requestId, const SearchQuery &query, const SearchOptions &options,
                  QObject *parent = nullptr);

    int remainingCount() const;
    QList<qulonglong> matchingIds() const;

protected slots:
    void retrySend() override;

protected:
    void startRequest() override;
    void cancelRequest() override;
    void reportRequestCompleted() override;
    QString commandName() const override;

private slots:
    void onCommandFinished(bool success);
    void onFolderSyncRequestCompleted(EasAccountId accountId, qulonglong requestId);

private:
    enum State {
        Idle = 0,
        Searching = 1,
        SynchronisingFolders = 2,
    };

    void startSearchCommand();
    void dropSearchCommand();
    void dropFolderSyncRequest();
    void handleStore();
    void storeResults();
    void startFolderSyncRequest();
    void fail();

    SearchQuery mQuery;
    SearchOptions mOptions;
    QPointer<SearchCommand> mSearchCommand;
    QPointer<FolderSyncRequest> mFolderSyncRequest;
    State mState = Idle;
    int mRemainingCount = 0;
    QList<qulonglong> mMatchingIds;
    quint32 mAttempts = 0;
    int mFolderSyncs = 0;
};

#endif // SEARCHREQUEST_H

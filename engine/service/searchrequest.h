#ifndef SEARCHREQUEST_H
#define SEARCHREQUEST_H

#include "basesearchrequest.h"

#include <QList>

// One Search of the account's mailbox. The mails found are stored in the
// account's mail store as search results; matchingIds() holds their local
// ids and remainingCount() the matches the server holds beyond the range.
//
// Success (status 1) means the results are stored; a store status that
// finds nothing usable, a refused store and resends that ran out end with
// RequestStatusFailed. A range whose high index is below its low index asks
// for nothing and ends with success at once, unsent.
class SearchRequest : public BaseSearchRequest
{
    Q_OBJECT
public:
    SearchRequest(quint64 accountId, quint64 requestId, const SearchQuery &query, const SearchOptions &options,
                  QObject *parent = nullptr);

    int remainingCount() const;
    QList<qulonglong> matchingIds() const;

protected:
    void startRequest() override;
    void takeResults(SearchCommand &command) override;

private:
    int mRemainingCount = 0;
    QList<qulonglong> mMatchingIds;
};

#endif // SEARCHREQUEST_H

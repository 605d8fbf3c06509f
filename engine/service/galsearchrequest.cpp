#include "galsearchrequest.h"

namespace {
SearchQuery galQuery(const QString &queryString)
{
    SearchQuery query;
    query.setGalQuery(queryString);
    return query;
}
} // namespace

GalSearchRequest::GalSearchRequest(quint64 accountId, quint64 requestId, const QString &queryString,
                                   const SearchOptions &options, QObject *parent)
    : BaseSearchRequest(accountId, requestId, galQuery(queryString), options, SearchCommand::GAL, parent)
{
}

int GalSearchRequest::totalItemsCount() const
{
    return mTotalItemsCount;
}

QList<qulonglong> GalSearchRequest::matchingIds() const
{
    return mMatchingIds;
}

void GalSearchRequest::takeResults(SearchCommand &command)
{
    const QList<EasGalItem> entries = command.galItems();
    mTotalItemsCount = command.totalCount();
    // Without a range the server starts at its first match.
    quint64 matchingId = quint64(qMax(0, options().lowIndexRange()));
    for (const EasGalItem &entry : entries) {
        mMatchingIds.append(matchingId);
        emit galItemReceived(matchingId, entry);
        ++matchingId;
    }
    setStatus(RequestStatusSuccess);
    reportRequestCompleted();
}

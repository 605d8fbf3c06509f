#include "galsearchrequest.h"

#include "debugtools.h"

namespace {
// How many results a server sends when no range is asked for.
const int kDefaultRangeSize = 100;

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
    const int low = qMax(0, options().lowIndexRange());
    const int high = options().highIndexRange() >= 0 ? options().highIndexRange() : low + kDefaultRangeSize - 1;
    // What a server sends beyond the range asked for goes no further.
    const int wanted = qMax(0, high - low + 1);
    if (entries.size() > wanted)
        qCWarning(eas) << "Server sent" << entries.size() << "address-book entries for a range of" << wanted;
    quint64 matchingId = quint64(low);
    for (const EasGalItem &entry : entries.mid(0, wanted)) {
        mMatchingIds.append(matchingId);
        emit galItemReceived(matchingId, entry);
        ++matchingId;
    }
    setStatus(RequestStatusSuccess);
    reportRequestCompleted();
}

#include "galsearchrequest.h"

#include "debugtools.h"
#include "exchangeactivesyncutils.h"

namespace {
// How many results a server sends when no range is asked for.
const int kDefaultRangeSize = 100;

SearchQuery galQuery(const QString &queryString)
{
    SearchQuery query;
    query.setGalQuery(queryString);
    return query;
}

// Entries go into mail headers and one-line rows: a line break of the
// server's must not reach either.
EasGalItem singleLineEntry(EasGalItem entry)
{
    using ExchangeActiveSync::singleLine;
    entry.setDisplayName(singleLine(entry.displayName()));
    entry.setPhone(singleLine(entry.phone()));
    entry.setOffice(singleLine(entry.office()));
    entry.setTitle(singleLine(entry.title()));
    entry.setCompany(singleLine(entry.company()));
    entry.setAlias(singleLine(entry.alias()));
    entry.setFirstName(singleLine(entry.firstName()));
    entry.setLastName(singleLine(entry.lastName()));
    entry.setHomePhone(singleLine(entry.homePhone()));
    entry.setMobilePhone(singleLine(entry.mobilePhone()));
    entry.setEmailAddress(singleLine(entry.emailAddress()));
    return entry;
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
    // Without a range the server starts at its first match. Counted wide:
    // the range may reach the largest index.
    const qint64 low = qMax(0, options().lowIndexRange());
    const qint64 high = options().highIndexRange() >= 0 ? qint64(options().highIndexRange())
                                                       : low + kDefaultRangeSize - 1;
    // An entry's id is its index on the server, which the reply's Range
    // counts from; a server may start elsewhere than asked.
    const qint64 first = command.rangeLow() >= 0 ? qint64(command.rangeLow()) : low;
    int handedOut = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const qint64 index = first + i;
        // What a server sends beyond the range asked for goes no further.
        if (index < low || index > high)
            continue;
        mMatchingIds.append(quint64(index));
        emit galItemReceived(quint64(index), singleLineEntry(entries.at(i)));
        ++handedOut;
    }
    if (handedOut < entries.size())
        qCWarning(eas) << "Server sent" << entries.size() << "address-book entries from index" << first
                       << "for the range" << low << "-" << high << ", handing out" << handedOut;
    setStatus(RequestStatusSuccess);
    reportRequestCompleted();
}

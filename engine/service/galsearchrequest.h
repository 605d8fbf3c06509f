#ifndef GALSEARCHREQUEST_H
#define GALSEARCHREQUEST_H

#include "basesearchrequest.h"
#include "galitem.h"

#include <QList>
#include <QString>

// One Search of the server's global address list. Stores nothing: each
// entry leaves as galItemReceived() with its matching id, its place in the
// server's range counted from the low index, no more than the range asked
// for (a hundred without one); the ids and the server's total
// are read once the request has ended. The entries go out just before the
// end, while the request surely still exists: emissions deferred past the
// end would be lost whenever its deletion came first.
//
// Status 0 only when the entries were delivered; the status is published as
// it is.
class GalSearchRequest : public BaseSearchRequest
{
    Q_OBJECT
public:
    GalSearchRequest(quint64 accountId, quint64 requestId, const QString &queryString, const SearchOptions &options,
                     QObject *parent = nullptr);

    int totalItemsCount() const;
    QList<qulonglong> matchingIds() const;

signals:
    void galItemReceived(quint64 matchingId, const GalItem &galItem);

protected:
    void takeResults(SearchCommand &command) override;

private:
    int mTotalItemsCount = 0;
    QList<qulonglong> mMatchingIds;
};

#endif // GALSEARCHREQUEST_H

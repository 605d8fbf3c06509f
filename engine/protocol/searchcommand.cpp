/*
 * Runs one Search from request to results. start() prepares the request, builds the WBXML body
 * from the stored query and options and posts it. handleFinished() reads the reply with a parser
 * that lives only for that call, so it copies the items and counts it needs into the members
 * before the run ends. A run that stops short of that point leaves the earlier items and counts in
 * place.
 */
#include "searchcommand.h"

#include "debugtools.h"
#include "eastags.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "searchresponseparser.h"
#include "wbxmlencoder.h"

#include <QNetworkRequest>

#include <limits>

namespace {

QString storeName(SearchCommand::SearchType type)
{
    switch (type) {
    case SearchCommand::Mailbox:
        return QStringLiteral("Mailbox");
    case SearchCommand::GAL:
        return QStringLiteral("GAL");
    case SearchCommand::DocumentLibrary:
        return QStringLiteral("DocumentLibrary");
    }
    // Reached only by a value outside the enum, such as one cast from an int. The empty name makes
    // encodeBody() return an empty body, which start() takes as the sign not to send.
    return QString();
}

} // namespace

SearchCommand::SearchCommand(quint64 accountId, QObject *parent, const SearchQuery &query,
                             const SearchOptions &options, SearchType type)
    : BaseProtocolCommand(accountId, parent)
    , mQuery(query)
    , mOptions(options)
    , mType(type)
{
}

SearchCommand::~SearchCommand() = default;

QByteArray SearchCommand::encodeBody(SearchType type, const SearchQuery &query, const SearchOptions &options,
                                     EasAccount::ProtocolVersion version)
{
    const QString store = storeName(type);
    if (store.isEmpty())
        return QByteArray();
    WbxmlEncoder encoder;
    RequestWriter writer(encoder, version);
    writer.open(EasTag::SearchSearch);
    writer.open(EasTag::SearchStore);
    writer.text(EasTag::SearchName, store);
    // Query and options write through writers of their own on the same encoder, so both calls must
    // come while Store is still open to land inside it.
    query.encode(encoder, version);
    options.encode(encoder, version);
    writer.close();
    writer.close();
    return encoder.encoded();
}

void SearchCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandSearch)))
        return;
    const QByteArray body = encodeBody(mType, mQuery, mOptions, account()->protocolVersion());
    if (body.isEmpty()) {
        qCCritical(eas) << "Unknown search store" << int(mType);
        endUnsent();
        return;
    }
    // The trace masks a document library's password.
    postBody(request, body, "Sending search command via POST:");
}

void SearchCommand::stop()
{
    if (isActive())
        BaseProtocolCommand::stop();
}

void SearchCommand::handleFinished(QNetworkReply *reply)
{
    SearchResponseParser parser;
    if (!parseReply(reply, "Received search command reply:", parser))
        return;
    mStatus = parser.status();
    mEmailItems = parser.emailItems();
    mGalItems = parser.galItems();
    mTotalCount = parser.total();
    // Counted wide: the server's numbers may be anything.
    const qint64 remaining = qint64(parser.total()) - parser.highIndexRange() - 1;
    // With a total of 120 and a range of 0-49, 120 - 49 - 1 = 70 results remain. Without a Range
    // the high index is -1 and the whole total remains; a range reaching past the total gives a
    // negative number, raised to 0.
    mRemainingCount = int(qBound<qint64>(0, remaining, std::numeric_limits<int>::max()));
    mStoreStatus = parser.storeStatus();
    if (eas().isInfoEnabled()) {
        // The words searched for are the user's: not logged.
        qCInfo(eas) << "Result of Search request:";
        qCInfo(eas) << "Status:" << mStatus << "Store status:" << mStoreStatus << "Range:"
                    << parser.lowIndexRange() << parser.highIndexRange() << "Total:" << mTotalCount
                    << "Result emails count:" << mEmailItems.size() << "Result GAL items count:" << mGalItems.size();
        qCInfo(eas) << "Network error: " << networkErrorName(reply->error());
    }
    // Comes last, so that status, items and counts are in place when the run is reported as
    // finished.
    end(true);
}

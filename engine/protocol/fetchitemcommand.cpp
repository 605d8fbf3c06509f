#include "fetchitemcommand.h"

#include "airsyncbasepreference.h"
#include "debugtools.h"
#include "eas.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "easemailitem.h"
#include "eastags.h"
#include "itemoperationsresponseparser.h"
#include "mailstorage.h"
#include "multipartresponse.h"
#include "protocolutils.h"
#include "requestwriter.h"
#include "wbxmlencoder.h"
#include "wbxmllogger.h"

#include <QNetworkRequest>

using namespace EasTag;

namespace {

const char kReplyTitle[] = "Received fetch item command reply:";

// The Data of a fetched file: base64, perhaps broken into lines. Anything
// else (a server's "(null)" for a file it could not read) is no content.
bool decodeData(const QString &text, QByteArray *bytes)
{
    QByteArray base64 = text.toLatin1();
    base64.replace(' ', QByteArray()).replace('\t', QByteArray()).replace('\r', QByteArray())
          .replace('\n', QByteArray());
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *bytes = decoded.decoded;
    return true;
}

} // namespace

FetchItemCommand::FetchItemCommand(quint64 accountId, QObject *parent)
    : BaseProtocolCommand(accountId, parent)
{
    // Nothing of an earlier run may pass for this one's outcome.
    connect(this, &BaseProtocolCommand::started, this, &FetchItemCommand::clearResults);
}

FetchItemCommand::~FetchItemCommand() = default;

void FetchItemCommand::setStore(const QString &store)
{
    mStore = store;
}

QString FetchItemCommand::store() const
{
    return mStore;
}

void FetchItemCommand::setAcceptMultipart(bool acceptMultipart)
{
    mAcceptMultipart = acceptMultipart;
}

bool FetchItemCommand::acceptMultipart() const
{
    return mAcceptMultipart;
}

void FetchItemCommand::setFileReference(const QString &fileReference)
{
    mFileReference = fileReference;
}

QString FetchItemCommand::fileReference() const
{
    return mFileReference;
}

void FetchItemCommand::setRange(int from, int to)
{
    mRangeFrom = from;
    mRangeTo = to;
}

QString FetchItemCommand::rangeString() const
{
    if (mRangeFrom < 0 || mRangeFrom > mRangeTo)
        return QString();
    return QStringLiteral("%1-%2").arg(mRangeFrom).arg(mRangeTo);
}

void FetchItemCommand::setEstimatedDataSize(int size)
{
    mEstimatedDataSize = size;
}

void FetchItemCommand::setLocalIds(const QList<quint64> &localIds)
{
    mLocalIds = localIds;
}

const QList<quint64> &FetchItemCommand::localIds() const
{
    return mLocalIds;
}

int FetchItemCommand::totalSize() const
{
    return mTotalSize;
}

QString FetchItemCommand::partContentType() const
{
    return mPartContentType;
}

QByteArray FetchItemCommand::partData() const
{
    return mPartData;
}

QList<ItemOperationsFetchItem> FetchItemCommand::fetchItems() const
{
    return mFetchItems;
}

QString FetchItemCommand::getLocalIdByLongId(const QString &longId) const
{
    return mLongIds.value(longId);
}

QString FetchItemCommand::localIdOf(const QString &collectionId, const QString &serverId) const
{
    if (!collectionId.isEmpty())
        return mFolderIds.value(qMakePair(collectionId, serverId));
    QString found;
    for (auto it = mFolderIds.cbegin(); it != mFolderIds.cend(); ++it) {
        if (it.key().second != serverId)
            continue;
        if (!found.isEmpty())
            return QString();
        found = it.value();
    }
    return found;
}

void FetchItemCommand::clearResults()
{
    mStatus = 0;
    mTotalSize = -1;
    mFetchItems.clear();
    mPartContentType.clear();
    mPartData.clear();
    mLongIds.clear();
    mFolderIds.clear();
}

void FetchItemCommand::start()
{
    QNetworkRequest request;
    if (!beginRequest(request, QLatin1String(ProtocolUtils::CommandItemOperations)))
        return;
    const EasAccount *easAccount = account();
    const EasAccount::ProtocolVersion version = easAccount ? easAccount->protocolVersion()
                                                           : EasAccount::ProtocolVersionUndefined;
    if (version < EasAccount::ProtocolVersion12_0) {
        qCCritical(eas) << "Fetch is not supported on protocols < 12.0";
        endUnsent();
        return;
    }
    if (mAcceptMultipart)
        request.setRawHeader(ProtocolUtils::HeaderAsAcceptMultiPart, ProtocolUtils::TrueValue);

    QByteArray body;
    if (!mFileReference.isEmpty()) {
        body = encodeFileFetch(version);
    } else {
        const QSharedPointer<MailStorage> storage = mailStorage();
        if (!storage) {
            qCCritical(eas) << "MailStorage is null";
            endUnsent();
            return;
        }
        body = encodeMessageFetches(*storage, version);
    }
    postBody(request, body, "Sending fetch item command via POST:");
}

QByteArray FetchItemCommand::encodeFileFetch(EasAccount::ProtocolVersion version) const
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder, version);
    writer.open(ItemOperationsItemOperations);
    writer.open(ItemOperationsFetch);
    writer.text(ItemOperationsStore, mStore);
    writer.text(AirSyncBaseFileReference, mFileReference);
    const QString range = rangeString();
    if (!range.isEmpty()) {
        writer.open(ItemOperationsOptions);
        writer.text(ItemOperationsRange, range);
        writer.close();
    }
    writer.close();
    return encoder.encoded();
}

QByteArray FetchItemCommand::encodeMessageFetches(MailStorage &storage, EasAccount::ProtocolVersion version)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder, version);
    writer.open(ItemOperationsItemOperations);
    for (quint64 localId : qAsConst(mLocalIds)) {
        const QString serverUid = storage.serverUidFromMessageId(localId);
        if (serverUid.isEmpty())
            continue;
        writer.open(ItemOperationsFetch);
        writer.text(ItemOperationsStore, mStore);
        const QString collectionId =
                EasDatabase::instance()->emailItemByLocalId(accountId(), QString::number(localId)).collectionId();
        if (!collectionId.isEmpty()) {
            mFolderIds.insert(qMakePair(collectionId, serverUid), QString::number(localId));
            writer.text(AirSyncCollectionId, collectionId);
            writer.text(AirSyncServerId, serverUid);
        } else {
            // A message outside the synchronised folders, such as a search
            // result: the reply names it by the LongId alone.
            mLongIds.insert(serverUid, QString::number(localId));
            writer.text(SearchLongId, serverUid);
        }
        writer.open(ItemOperationsOptions);
        writer.number(AirSyncMIMESupport, 1);
        for (EasBodyContainer::BodyType type : {EasBodyContainer::HtmlBody, EasBodyContainer::PlainTextBody}) {
            AirSyncBasePreference preference(token(AirSyncBaseBodyPreference));
            preference.setType(type);
            preference.encode(encoder, version);
        }
        writer.close();
        writer.close();
    }
    return encoder.encoded();
}

void FetchItemCommand::handleDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    qCDebug(easNetwork) << "Download item:" << bytesReceived << "/" << bytesTotal;
    qint64 total = bytesTotal;
    if (bytesTotal <= 0 && bytesReceived > 0 && mEstimatedDataSize > 0)
        total = mEstimatedDataSize;
    emit downloadProgress(bytesReceived, total);
}

void FetchItemCommand::handleFinished(QNetworkReply *reply)
{
    if (!mAcceptMultipart) {
        ItemOperationsResponseParser parser;
        if (!parseReply(reply, kReplyTitle, parser))
            return;
        qCInfo(eas) << "Treating response as a single response";
        finish(takeResponse(parser));
        return;
    }
    // The body may be binary: traced by size only.
    if (!replyArrived(reply, kReplyTitle))
        return;
    const QByteArray body = reply->readAll();
    qCDebug(easNetwork) << "Length:" << body.size();
    const bool success = processMultiPartResponse(reply, body);
    qCInfo(eas) << "Processed multi part response; succeeded?" << success;
    finish(success);
}

void FetchItemCommand::finish(bool success)
{
    if (!success)
        mStatus = NotSentStatus;
    end(success);
}

bool FetchItemCommand::processMultiPartResponse(const QNetworkReply *reply, const QByteArray &body)
{
    const QByteArray contentType = reply->rawHeader("Content-Type");
    if (contentType == ProtocolUtils::ContentTypeWbxml) {
        ItemOperationsResponseParser parser;
        parser.parse(body);
        if (parser.ready()) {
            qCInfo(eas) << "Treating response as a single response";
            return takeResponse(parser);
        }
        // Some servers label the multipart layout as WBXML.
        qCWarning(eas) << "We failed to handle the response as a webxml response, so trying to handle it as a"
                          " multipart response";
    } else if (contentType != ProtocolUtils::ContentTypeMultiPart) {
        qCCritical(eas) << "Invalid content type for multipart response";
        return false;
    }

    MultipartResponse response(body);
    if (!response.readHeader()) {
        qCCritical(eas).noquote() << response.error();
        return false;
    }
    qCInfo(eas) << "partsCount:" << 2 * response.pairCount();
    // The first pair that names the file wins; a bad entry before it ends
    // the reply.
    for (int pair = 0; pair < response.pairCount(); ++pair) {
        QByteArray wbxml;
        QByteArray data;
        if (!response.readPair(pair, &wbxml, &data)) {
            qCCritical(eas).noquote() << response.error();
            return false;
        }
        if (processPartWbxml(wbxml, data))
            return true;
    }
    qCCritical(eas) << "The part was not found in multipart response";
    return false;
}

bool FetchItemCommand::processPartWbxml(const QByteArray &part, const QByteArray &data)
{
    if (easWbxml().isDebugEnabled())
        WbxmlLogger::dumpWbxmlData(QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug(easWbxml()), part);
    ItemOperationsResponseParser parser;
    parser.parse(part);
    if (!parser.ready()) {
        qCWarning(easNetwork) << "Failed to parse";
        return false;
    }
    const QList<ItemOperationsFetchItem> items = parser.fetchItems();
    const ItemOperationsFetchItem *item = fileResult(items);
    if (!item)
        return false;
    mStatus = parser.status();
    mFetchItems = items;
    takeFileResult(*item);
    if (mStatus == Eas::ItemOperationsStatusSuccess)
        mPartData = data;
    qCDebug(easNetwork) << "The part with content type" << mPartContentType << "and size" << mPartData.size()
                        << "was found";
    return true;
}

bool FetchItemCommand::takeResponse(const ItemOperationsResponseParser &parser)
{
    mStatus = parser.status();
    mFetchItems = parser.fetchItems();
    // A failed reply, or one without a body, is the caller's to judge.
    if (mFileReference.isEmpty() || mStatus != Eas::ItemOperationsStatusSuccess)
        return true;
    const ItemOperationsFetchItem *item = fileResult(mFetchItems);
    if (!item) {
        qCWarning(eas) << "The response has no result for the file asked for";
        return false;
    }
    takeFileResult(*item);
    if (mStatus != Eas::ItemOperationsStatusSuccess)
        return true;
    if (!decodeData(item->data(), &mPartData)) {
        qCWarning(eas) << "The fetched data is not base64";
        return false;
    }
    return true;
}

const ItemOperationsFetchItem *FetchItemCommand::fileResult(const QList<ItemOperationsFetchItem> &items) const
{
    for (const ItemOperationsFetchItem &item : items) {
        if (item.fileReference().compare(mFileReference, Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}

void FetchItemCommand::takeFileResult(const ItemOperationsFetchItem &item)
{
    mTotalSize = item.total();
    mPartContentType = item.contentType();
    // A reply can succeed as a whole and still fail this one fetch.
    if (mStatus == Eas::ItemOperationsStatusSuccess && item.status() != Eas::ItemOperationsStatusSuccess) {
        qCWarning(eas) << "The fetch failed with status" << item.status();
        mStatus = item.status();
    }
}

int FetchItemCommand::exchangeTimeout() const
{
    return ProtocolUtils::DownloadTimeout;
}

qint64 FetchItemCommand::replySizeLimit() const
{
    return ProtocolUtils::DownloadSizeLimit;
}

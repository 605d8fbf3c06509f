/*
 * Fetches either one file by its reference or a list of mails by their local ids, through a single
 * ItemOperations request. start() builds the body and notes which mails it asked for, so that
 * resultLocalIds() can later match the results to them. The reply is one WBXML document or, when
 * multipart is accepted, pairs of a WBXML part and a data part. With a destination set, a
 * multipart reply is spooled to disk as it arrives and the file's bytes are copied out at the end.
 * Each way to the end sets the status and results that callers read afterwards.
 */
#include "fetchitemcommand.h"

#include "airsyncbasepreference.h"
#include "attachmentfile.h"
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

#include <QBuffer>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QVector>

using namespace EasTag;

namespace {

const char kReplyTitle[] = "Received fetch item command reply:";
// The most bytes left waiting in the transport while a reply is taken as it arrives: 1 MiB.
const qint64 kSpoolPiece = 1024 * 1024;

// The Data of a fetched file: base64, perhaps broken into lines. Anything
// else (a server's "(null)" for a file it could not read) is no content.
bool decodeData(const QString &text, QByteArray *bytes)
{
    // The strict decoding below stops at any character outside the alphabet, line breaks included,
    // so white space has to go first: "QUJD\r\nREVG" becomes "QUJDREVG" and decodes to "ABCDEF".
    // The output is written only on success.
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
    // A kept reply goes with the run, however it ended.
    connect(this, &BaseProtocolCommand::finished, this, [this] {
        // Resetting the spool destroys its device, and a temporary file is deleted with it.
        // Status, items and part data stay readable until the next run starts.
        mSpool.reset();
        mHeld.clear();
    });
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

// Settles both sides of the exchange: the request header that asks for multipart, and whether
// handleFinished() reads the reply as parts. It must not change while a run is under way.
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
    // An unset or reversed range gives an empty string, and then no range is sent or checked: 0
    // and 99 give "0-99", 5 and 5 give "5-5", 10 and 9 give nothing.
    if (mRangeFrom < 0 || mRangeFrom > mRangeTo)
        return QString();
    return QStringLiteral("%1-%2").arg(mRangeFrom).arg(mRangeTo);
}

// Used for progress alone, when the reply does not tell its own length; it limits nothing.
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

qint64 FetchItemCommand::partSize() const
{
    return mPartSize;
}

// With a destination the file's bytes are written there and partData() stays empty; without one
// they are kept in memory. partSize() tells their number in both cases.
void FetchItemCommand::setDestination(QIODevice *destination)
{
    mDestination = destination;
}

QList<ItemOperationsFetchItem> FetchItemCommand::fetchItems() const
{
    return mFetchItems;
}

QString FetchItemCommand::getLocalIdByLongId(const QString &longId) const
{
    // Only mails asked for by LongId are compared, so a mail in a synchronised folder whose server
    // id happens to be the same is not taken for it. The result is empty when there is no match.
    for (const AskedMail &mail : mAskedMails) {
        if (mail.byLongId && mail.serverId == longId)
            return mail.localId;
    }
    return QString();
}

// Gives one entry for each result, in the order of the results, empty where no asked mail fits; an
// asked mail answers one result at most. Say mail 7 was asked as id x in folder A and mail 8 as id
// x in folder B, and the results are x without a folder, then x in A. The second result takes 7
// first, the first is left with 8, and the list is "8", "7".
QStringList FetchItemCommand::resultLocalIds(QStringList *unanswered) const
{
    QStringList localIds;
    for (int i = 0; i < mFetchItems.size(); ++i)
        localIds.append(QString());
    QVector<bool> answered(mAskedMails.size(), false);
    const auto take = [&](int result) {
        const ItemOperationsFetchItem &item = mFetchItems.at(result);
        const bool byLongId = !item.longId().isEmpty();
        const QString &id = byLongId ? item.longId() : item.serverId();
        for (int asked = 0; asked < mAskedMails.size(); ++asked) {
            const AskedMail &mail = mAskedMails.at(asked);
            // A LongId and a server id are different kinds of name and must not match each other.
            // The folder is compared only when the result names one.
            if (answered.at(asked) || mail.byLongId != byLongId || mail.serverId != id
                    || (!item.collectionId().isEmpty() && mail.collectionId != item.collectionId()))
                continue;
            answered[asked] = true;
            localIds[result] = mail.localId;
            return;
        }
    };
    // Results naming their folder are certain; the others then take, in
    // the order asked (the order results come in), the first mail of their
    // id still unanswered.
    for (int result = 0; result < mFetchItems.size(); ++result) {
        if (!mFetchItems.at(result).collectionId().isEmpty())
            take(result);
    }
    for (int result = 0; result < mFetchItems.size(); ++result) {
        if (mFetchItems.at(result).collectionId().isEmpty())
            take(result);
    }
    // The mails that could not be put into the request come first, then those sent without getting
    // a result, so a caller can settle each mail it asked for.
    if (unanswered) {
        *unanswered = mLeftOutLocalIds;
        for (int asked = 0; asked < mAskedMails.size(); ++asked) {
            if (!answered.at(asked))
                unanswered->append(mAskedMails.at(asked).localId);
        }
    }
    return localIds;
}

// Drops what a run gathers and leaves the settings alone, so the same command can be started again
// with the same ids, range and destination.
void FetchItemCommand::clearResults()
{
    mStatus = 0;
    mTotalSize = -1;
    mFetchItems.clear();
    mPartContentType.clear();
    mPartData.clear();
    mPartSize = 0;
    mSpool.reset();
    mHeld.clear();
    mAskedMails.clear();
    mLeftOutLocalIds.clear();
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
    // A file reference takes precedence: while one is set, the local ids are ignored.
    if (!mFileReference.isEmpty()) {
        if (!RequestWriter::carriesIds({mFileReference}, "Fetch of an attachment")) {
            endUnsent();
            return;
        }
        body = encodeFileFetch(version);
    } else {
        const QSharedPointer<MailStorage> storage = mailStorage();
        if (!storage) {
            qCCritical(eas) << "MailStorage is null";
            endUnsent();
            return;
        }
        body = encodeMessageFetches(*storage, version);
        // The list is filled while the body is written, so an empty one means that no mail could
        // be named and the body holds no Fetch. The mails left out can still be read from
        // resultLocalIds().
        if (mAskedMails.isEmpty()) {
            qCWarning(eas) << "No mail to fetch, nothing is sent";
            endUnsent();
            return;
        }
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
    // Options is written for the range alone; without a range the element is left out and the file
    // is asked for without bounds.
    if (!range.isEmpty()) {
        writer.open(ItemOperationsOptions);
        writer.text(ItemOperationsRange, range);
        writer.close();
    }
    writer.close();
    return encoder.encoded();
}

// Writes one Fetch for each mail that can be named and notes it in mAskedMails in the same order,
// which resultLocalIds() relies on when results do not name their folder. The other mails go to
// mLeftOutLocalIds.
QByteArray FetchItemCommand::encodeMessageFetches(MailStorage &storage, EasAccount::ProtocolVersion version)
{
    WbxmlEncoder encoder;
    RequestWriter writer(encoder, version);
    writer.open(ItemOperationsItemOperations);
    for (quint64 localId : qAsConst(mLocalIds)) {
        const QString serverUid = storage.serverUidFromMessageId(localId);
        // The mail app waits on every mail it asked for: one that cannot be
        // named is reported, never passed over.
        if (serverUid.isEmpty()) {
            qCWarning(eas) << "Mail" << localId << "has no server id, it cannot be fetched";
            mLeftOutLocalIds.append(QString::number(localId));
            continue;
        }
        const QString collectionId =
                EasDatabase::instance()->emailItemByLocalId(accountId(), QString::number(localId)).collectionId();
        if (!RequestWriter::carriesIds({collectionId, serverUid}, "Fetch")) {
            mLeftOutLocalIds.append(QString::number(localId));
            continue;
        }
        // Opened only after both checks, since a mail skipped later would leave a Fetch that is
        // open and incomplete.
        writer.open(ItemOperationsFetch);
        writer.text(ItemOperationsStore, mStore);
        // The last value says whether the mail is asked for by LongId; it has to agree with the
        // branch below, or the reply could not be matched to the mail.
        mAskedMails.append({collectionId, serverUid, QString::number(localId), collectionId.isEmpty()});
        if (!collectionId.isEmpty()) {
            writer.text(AirSyncCollectionId, collectionId);
            writer.text(AirSyncServerId, serverUid);
        } else {
            // A message outside the synchronised folders, such as a search
            // result: the reply names it by the LongId alone.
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
    // Qt gives a total of -1 when the length is unknown. With an estimate of 5000, progress of
    // 1200 out of -1 is passed on as 1200 out of 5000; without an estimate the total goes on
    // unchanged.
    if (bytesTotal <= 0 && bytesReceived > 0 && mEstimatedDataSize > 0)
        total = mEstimatedDataSize;
    emit downloadProgress(bytesReceived, total);
}

// Takes the bytes that wait in the reply and puts them in the spool or in mHeld. handleFinished()
// calls it once more for the rest. It may end the run itself when the spool cannot be opened or
// written.
void FetchItemCommand::handleReadyRead(QNetworkReply *reply)
{
    if (!takesReplyAsItArrives())
        return;
    const QByteArray piece = reply->readAll();
    // The first piece that is not empty settles where the reply goes. Once mHeld has bytes no
    // spool is opened, so a reply is not split between memory and disk.
    if (!mSpool && mHeld.isEmpty() && !piece.isEmpty()
            && reply->rawHeader("Content-Type") == ProtocolUtils::ContentTypeMultiPart) {
        if (!openSpool()) {
            finish(false);
            return;
        }
    }
    // Anything else stays in memory, under the command's cap.
    if (!mSpool) {
        mHeld.append(piece);
        return;
    }
    // A short write counts as failure too, since the parts are found by their place in the reply
    // and a gap would shift those after it.
    if (mSpool->write(piece) != piece.size()) {
        qCCritical(eas) << "Cannot keep the reply:" << mSpool->errorString();
        finish(false);
    }
}

bool FetchItemCommand::openSpool()
{
    // An attachment's folder is shared with other apps: the spool is made
    // there by the file itself, nameless.
    if (const auto *attachment = qobject_cast<const AttachmentFile *>(mDestination.data())) {
        mSpool.reset(attachment->createSpool(nullptr));
        return bool(mSpool);
    }
    const auto *file = qobject_cast<const QFileDevice *>(mDestination.data());
    // The spool lies beside the destination when that is a file, and in the system's temporary
    // folder for any other device.
    const QString folder = file ? QFileInfo(file->fileName()).absolutePath() : QDir::tempPath();
    // QTemporaryFile puts unique characters in place of the XXXXXX and removes the file when it is
    // destroyed, so resetting mSpool is all the clearing up it needs.
    auto *spool = new QTemporaryFile(folder + QStringLiteral("/.fetch-XXXXXX"));
    mSpool.reset(spool);
    if (!spool->open()) {
        qCCritical(eas) << "Cannot keep the reply in" << folder << ":" << spool->errorString();
        mSpool.reset();
        return false;
    }
    return true;
}

// Both are needed: without a destination the bytes are wanted in memory, and without multipart the
// reply goes whole to a parser. Reading, buffer size and the final step all ask this, so the
// answer must stay the same during a run.
bool FetchItemCommand::takesReplyAsItArrives() const
{
    return mDestination && mAcceptMultipart;
}

// For a QNetworkReply a buffer size of 0 means no limit, so a reply that is read only at the end
// can gather in full.
qint64 FetchItemCommand::readBufferSize() const
{
    // The transport stops reading while this much waits to be taken, rather
    // than gather the reply ahead of us.
    return takesReplyAsItArrives() ? kSpoolPiece : 0;
}

void FetchItemCommand::handleFinished(QNetworkReply *reply)
{
    // Without multipart the whole reply is one WBXML document, and a file's bytes come as base64
    // inside it.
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
    bool success = false;
    handleReadyRead(reply);
    // The call above ends the run when the spool fails; going on would end it a second time.
    if (!isActive())
        return;
    QByteArray body;
    QBuffer buffer(&body);
    QIODevice *device = mSpool.data();
    if (mSpool) {
        qCDebug(easNetwork) << "Length:" << mSpool->size();
        // File writes are buffered, so an error such as a full disk may show only at the flush,
        // before any part is read back.
        success = mSpool->flush() && processMultiPartResponse(reply, mSpool.data());
    } else {
        // When the reply was taken as it arrived, its bytes have already been moved to mHeld and
        // reading it again would give nothing.
        body = takesReplyAsItArrives() ? std::move(mHeld) : reply->readAll();
        qCDebug(easNetwork) << "Length:" << body.size();
        buffer.open(QIODevice::ReadOnly);
        device = &buffer;
        success = processMultiPartResponse(reply, &buffer);
    }
    qCInfo(eas) << "Processed multi part response; succeeded?" << success;
    // Asked only after a failure, so that a reply of some other kind is reported by its content
    // type and not as a failed fetch.
    if (!success && isNotWbxml(reply, device))
        endNotWbxml(QString::fromLatin1(reply->rawHeader("Content-Type")));
    else
        finish(success);
}

// Looks at the first four bytes of the body and then at those of its first part, and is true when
// neither passes for WBXML. An empty body, or one that cannot be rewound, gives false because
// there is nothing to judge. The rewind is needed since the attempt to process the body has moved
// its position.
bool FetchItemCommand::isNotWbxml(const QNetworkReply *reply, QIODevice *body)
{
    const QString contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    if (body->size() == 0 || !body->seek(0) || isWbxmlReply(body->peek(4), contentType))
        return false;
    MultipartResponse response(body);
    MultipartResponse::Place first;
    if (!response.locateFirstPart(&first))
        return true;
    // The first part may be large, and its start is enough to tell.
    first.length = qMin<qint64>(first.length, 4);
    return !isWbxmlReply(response.read(first), contentType);
}

// False replaces any status already taken from the reply. True says only that the reply could be
// read: mStatus then holds the server's answer, which may itself be a failure.
void FetchItemCommand::finish(bool success)
{
    if (!success)
        mStatus = NotSentStatus;
    end(success);
}

bool FetchItemCommand::processMultiPartResponse(const QNetworkReply *reply, QIODevice *body)
{
    const QByteArray contentType = reply->rawHeader("Content-Type");
    // A body labelled WBXML is first tried as a single document and falls through to the multipart
    // reading when that does not parse; a body with any other label than these two is refused.
    if (contentType == ProtocolUtils::ContentTypeWbxml) {
        ItemOperationsResponseParser parser;
        parser.parse(body->readAll());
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
        bool broken = false;
        // False without the broken flag means that this pair is not the one wanted, for example
        // because it names another file, and the search goes on.
        if (processPair(response, pair, &broken))
            return true;
        if (broken) {
            qCCritical(eas).noquote() << response.error();
            return false;
        }
    }
    qCCritical(eas) << "The part was not found in multipart response";
    return false;
}

// Reads the WBXML part of one pair and, if it names the file asked for, takes its result and data.
// It returns true when the file was found, even if the server reports a failure for it. With
// false, the broken flag tells a reply that cannot be used further from a pair that merely does
// not fit.
bool FetchItemCommand::processPair(MultipartResponse &response, int index, bool *broken)
{
    MultipartResponse::Place wbxml;
    MultipartResponse::Place data;
    *broken = !response.locatePair(index, &wbxml, &data);
    if (*broken)
        return false;
    // Only the file's own bytes may be large.
    if (wbxml.length > ProtocolUtils::DownloadSizeLimit) {
        qCCritical(eas) << "A WBXML part of" << wbxml.length << "bytes is beyond the limit";
        *broken = true;
        return false;
    }
    const QByteArray part = response.read(wbxml);
    *broken = part.isEmpty();
    if (*broken)
        return false;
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
    // Set before takeFileResult(), which replaces a success of the whole reply with the status of
    // this one fetch.
    mStatus = parser.status();
    mFetchItems = items;
    takeFileResult(*item);
    if (!holdsRangeAsked(*item))
        return false;
    // After a failure the data part is left alone, so nothing of it reaches the destination or
    // partData().
    if (mStatus == Eas::ItemOperationsStatusSuccess) {
        if (mDestination) {
            if (!response.copy(data, mDestination)) {
                qCCritical(eas).noquote() << response.error();
                *broken = true;
                return false;
            }
            mPartSize = data.length;
        } else if (!takeFileData(response.read(data))) {
            *broken = true;
            return false;
        }
    }
    qCDebug(easNetwork) << "The part with content type" << mPartContentType << "and size" << mPartSize
                        << "was found";
    return true;
}

// Puts the bytes in the destination or, without one, in mPartData. A destination that takes fewer
// bytes than given is a failure, since the file would be cut short.
bool FetchItemCommand::takeFileData(const QByteArray &data)
{
    mPartSize = data.size();
    if (!mDestination) {
        mPartData = data;
        return true;
    }
    if (mDestination->write(data) != data.size()) {
        qCCritical(eas) << "Cannot write the fetched data:" << mDestination->errorString();
        return false;
    }
    return true;
}

// Takes over a reply that came as one WBXML document. True means the caller can judge the outcome
// from the status and the items; false means that the reply does not hold what was asked. A fetch
// of mails ends at the first check, with its items stored.
bool FetchItemCommand::takeResponse(const ItemOperationsResponseParser &parser)
{
    mStatus = parser.status();
    mFetchItems = parser.fetchItems();
    // A failed reply, or one without a body, is the caller's to judge.
    if (mFileReference.isEmpty() || mStatus != Eas::ItemOperationsStatusSuccess)
        return true;
    // The pointer leads into mFetchItems, so the list must not change while it is in use.
    const ItemOperationsFetchItem *item = fileResult(mFetchItems);
    if (!item) {
        qCWarning(eas) << "The response has no result for the file asked for";
        return false;
    }
    takeFileResult(*item);
    // Checked again because takeFileResult() may just have put the item's own failure in place of
    // the reply's success.
    if (mStatus != Eas::ItemOperationsStatusSuccess)
        return true;
    if (!holdsRangeAsked(*item))
        return false;
    QByteArray data;
    if (!decodeData(item->data(), &data)) {
        qCWarning(eas) << "The fetched data is not base64";
        return false;
    }
    return takeFileData(data);
}

// Letter case is ignored, so "ab%3a1" finds "AB%3A1". The pointer returned is valid only as long
// as the list passed in, and is null when no item names the file.
const ItemOperationsFetchItem *FetchItemCommand::fileResult(const QList<ItemOperationsFetchItem> &items) const
{
    for (const ItemOperationsFetchItem &item : items) {
        if (item.fileReference().compare(mFileReference, Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}

// Expects mStatus to hold the status of the whole reply. If that is a success and the item says
// 14, mStatus becomes 14; a reply that failed as a whole keeps its own status.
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

// Guards against joining bytes from the wrong place. With 100-199 asked, a reply of "100-235"
// passes while "0-99" or a start that is no number does not. A reply that failed, a request
// without a range and a reply that names none all pass.
bool FetchItemCommand::holdsRangeAsked(const ItemOperationsFetchItem &item) const
{
    const QString range = item.range();
    if (mStatus != Eas::ItemOperationsStatusSuccess || rangeString().isEmpty() || range.isEmpty())
        return true;
    // Only the start counts: one server gives the length of the bytes'
    // base64 text, and the end of the file may come before the end asked.
    bool number = false;
    const int from = range.section(QLatin1Char('-'), 0, 0).toInt(&number);
    if (number && from == mRangeFrom)
        return true;
    qCWarning(eas).noquote() << "The reply holds the range" << range << "instead of the" << rangeString()
                             << "asked for";
    return false;
}

int FetchItemCommand::exchangeTimeout() const
{
    return ProtocolUtils::DownloadTimeout;
}

// The limit rises within a run once the spool is open: until then the bytes sit in memory and the
// lower cap holds. INT_MAX is 2147483647 bytes, just under 2 GiB.
qint64 FetchItemCommand::replySizeLimit() const
{
    // A reply kept on disk is bounded by what the protocol's sizes can say.
    return mSpool ? qint64(INT_MAX) : ProtocolUtils::DownloadSizeLimit;
}

#include "fetchitemrequest.h"

#include "debugtools.h"
#include "eas.h"
#include "easaccount.h"
#include "exchangeactivesyncutils.h"
#include "fetchitemcommand.h"
#include "mailstorage.h"
#include "protocolutils.h"

#include <QRegularExpression>

FetchItemRequest::FetchItemRequest(quint64 accountId, quint64 requestId, quint64 messageId, const QString &location,
                                   QObject *parent)
    : DownloadRequest(accountId, requestId, parent)
    , mMessageId(messageId)
    , mLocation(location)
{
}

void FetchItemRequest::setPartSize(unsigned int partSize)
{
    mPartSize = partSize;
}

namespace {

// The server's type becomes the part's Content-Type header: only a plain
// type/subtype goes there; anything else counts as no type, and the part's
// name decides it.
QString wellFormedType(const QString &serverType)
{
    static const QRegularExpression mediaType(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$"));
    const QString type = serverType.section(QLatin1Char(';'), 0, 0).trimmed();
    if (type.isEmpty())
        return QString();
    if (!mediaType.match(type).hasMatch()) {
        qCWarning(eas) << "ignoring a malformed content type from the server";
        return QString();
    }
    return type;
}

// The message and the location keep the files of one account's attachments
// apart; nothing of the location reaches beyond the name.
QString fileName(quint64 messageId, const QString &location)
{
    QString name = location;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return QString::number(messageId) + QLatin1Char('-') + name;
}

} // namespace

QString FetchItemRequest::filePath(quint64 accountId, quint64 messageId, const QString &location)
{
    return EasAccount::attachmentsFolder(accountId) + QLatin1Char('/') + fileName(messageId, location);
}

void FetchItemRequest::startRequest()
{
    const QSharedPointer<MailStorage> storage = mailStorageToStart("No account");
    if (!storage)
        return;
    mFileReference = storage->fileReferenceFromLocation(mMessageId, mLocation);
    if (mFileReference.isEmpty()) {
        qCCritical(eas) << "file reference is empty for message" << mMessageId << ", mLocation is" << mLocation;
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // Every start, also the one after provisioning, fetches from byte 0;
    // what an earlier start wrote goes with its temporary file.
    mFile.reset(new AttachmentFile(accountId(), fileName(mMessageId, mLocation)));
    mReceived = 0;
    mTotal = -1;
    if (!mFile->create()) {
        mFile.reset();
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    FetchItemCommand *command = makeCommand();
    command->setDestination(mFile.data());
    command->setFileReference(mFileReference);
    command->setAcceptMultipart(true);
    command->setRange(0, int(qMax(1u, mPartSize)) - 1);
    command->start();
}

bool FetchItemRequest::takeReply()
{
    if (mCommand->status() != Eas::ItemOperationsStatusSuccess)
        return false;
    const qint64 total = mCommand->totalSize();
    const qint64 part = mCommand->partSize();
    if (mReceived > 0 && total != mTotal) {
        // The file changed on the server, or the server lost track of it:
        // the ranges so far and this one are no one file.
        qCCritical(eas) << "A later range names the size" << total << "instead of" << mTotal;
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return true;
    }
    if (total < 0 && part == 0) {
        if (!mCommand->fetchItems().isEmpty()) {
            qCInfo(eas) << "No multipart content, interpreting as a single response";
            return false;
        }
        qCCritical(eas) << "The part of data was not received";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return true;
    }
    mTotal = total;
    mReceived += part;
    const qint64 received = mReceived;
    if (total > 0 && received > total) {
        // More than the whole file: some reply was not the range asked for,
        // such as the whole file again.
        qCCritical(eas) << "The replies hold" << received << "bytes of a file of" << total;
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return true;
    }
    if (received < total) {
        if (part == 0) {
            // The same range again would bring the same nothing.
            qCCritical(eas) << "The reply added no data at" << received << "of" << total;
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return true;
        }
        resetResends();
        onDownloadProgress(received, total);
        const qint64 next = qMin<qint64>(qMax(1u, mPartSize), total - received);
        mCommand->setRange(int(received), int(received + next - 1));
        mCommand->start();
        return true;
    }
    // Complete; a first reply without a Total carries the whole content.
    if (storeFile())
        onDownloadProgress(received, received);
    reportRequestCompleted();
    return true;
}

void FetchItemRequest::storeFetched()
{
    if (mCommand->fetchItems().isEmpty()) {
        // Nothing was stored: not a download.
        qCCritical(eas) << "The reply holds no content for message" << mMessageId;
        setStatus(RequestStatusFailed);
        return;
    }
    // The file's result without content: an empty file.
    storeFile();
}

bool FetchItemRequest::storeFile()
{
    setStatus(RequestStatusFailed);
    // The server may have listed the mail's parts anew while the file came:
    // its bytes go only into the part that holds the file asked for. The
    // server's changes are written on this thread, so the part is still
    // there when the bytes go in.
    const QSharedPointer<MailStorage> storage = currentStorage();
    const QString location = storage ? storage->locationOfFileReference(mMessageId, mLocation, mFileReference)
                                     : QString();
    if (location.isEmpty()) {
        if (storage)
            qCWarning(eas) << "message" << mMessageId << "no longer holds the file asked for at" << mLocation;
        mFile.reset();
        return false;
    }
    if (!mFile->commit(fileName(mMessageId, location))) {
        mFile.reset();
        return false;
    }
    QString major;
    QString minor;
    ExchangeActiveSync::getTypeParts(wellFormedType(mCommand->partContentType()), &major, &minor);
    const bool stored = storage->updateMessagePartFromFile(mMessageId, location, major, mFile->contentPath(), minor);
    if (!stored) {
        qCCritical(eas) << "failed to update attachment";
        // A file the message does not hold is no download.
        mFile->withdraw();
    }
    mFile.reset();
    if (stored)
        setStatus(RequestStatusSuccess);
    return stored;
}

QSharedPointer<MailStorage> FetchItemRequest::currentStorage() const
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!storage)
        qCCritical(eas) << (easAccount ? "MailStorage is null" : "No account");
    return storage;
}

void FetchItemRequest::reportRequestCompleted()
{
    // A file not yet whole goes with its temporary name.
    mFile.reset();
    DownloadRequest::reportRequestCompleted();
}

void FetchItemRequest::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    qCInfo(eas) << "Downloaded" << bytesReceived << "of" << bytesTotal;
    emit requestDownloadProgress(accountId(), id(), bytesReceived, bytesTotal);
}

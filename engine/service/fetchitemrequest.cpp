#include "fetchitemrequest.h"

#include "debugtools.h"
#include "eas.h"
#include "exchangeactivesyncutils.h"
#include "fetchitemcommand.h"
#include "mailstorage.h"
#include "protocolutils.h"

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

void FetchItemRequest::startRequest()
{
    const QSharedPointer<MailStorage> storage = mailStorageToStart("No account");
    if (!storage)
        return;
    const QString fileReference = storage->fileReferenceFromLocation(mMessageId, mLocation);
    if (fileReference.isEmpty()) {
        qCCritical(eas) << "file reference is empty for message" << mMessageId << ", mLocation is" << mLocation;
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // Every start, also the one after provisioning, fetches from byte 0.
    mData.clear();
    FetchItemCommand *command = makeCommand();
    command->setFileReference(fileReference);
    command->setAcceptMultipart(true);
    command->setRange(0, int(qMax(1u, mPartSize)) - 1);
    command->start();
}

bool FetchItemRequest::takeReply()
{
    if (mCommand->status() != Eas::ItemOperationsStatusSuccess)
        return false;
    const qint64 total = mCommand->totalSize();
    const QByteArray part = mCommand->partData();
    if (total < 0 && part.isEmpty()) {
        if (!mCommand->fetchItems().isEmpty()) {
            qCInfo(eas) << "No multipart content, interpreting as a single response";
            return false;
        }
        qCCritical(eas) << "The part of data was not received";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return true;
    }
    mData.append(part);
    const qint64 received = mData.size();
    if (received < total) {
        if (part.isEmpty()) {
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
    // Complete; a reply without a Total carries the whole content.
    QString major;
    QString minor;
    ExchangeActiveSync::getTypeParts(mCommand->partContentType(), &major, &minor);
    if (storeContent(major, mData, minor)) {
        setStatus(RequestStatusSuccess);
        onDownloadProgress(received, received);
    } else {
        setStatus(RequestStatusFailed);
    }
    reportRequestCompleted();
    return true;
}

void FetchItemRequest::storeFetched()
{
    const QList<ItemOperationsFetchItem> results = mCommand->fetchItems();
    if (results.isEmpty()) {
        // Nothing was stored: not a download.
        qCCritical(eas) << "The reply holds no content for message" << mMessageId;
        setStatus(RequestStatusFailed);
        return;
    }
    setStatus(RequestStatusSuccess);
    for (const ItemOperationsFetchItem &result : results) {
        const QByteArray data = QByteArray::fromBase64(result.data().toLatin1());
        QString major;
        QString minor;
        ExchangeActiveSync::getTypeParts(result.contentType(), &major, &minor);
        if (!storeContent(major, data, minor))
            setStatus(RequestStatusFailed);
    }
}

bool FetchItemRequest::storeContent(const QString &major, const QByteArray &data, const QString &minor)
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        return false;
    }
    const QSharedPointer<MailStorage> storage = easAccount->mailStorage();
    if (!storage) {
        qCCritical(eas) << "MailStorage is null";
        return false;
    }
    if (!storage->updateMessagePart(mMessageId, mLocation, major, data, minor)) {
        qCCritical(eas) << "failed to update attachment";
        return false;
    }
    return true;
}

void FetchItemRequest::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    qCInfo(eas) << "Downloaded" << bytesReceived << "of" << bytesTotal;
    emit requestDownloadProgress(accountId(), id(), bytesReceived, bytesTotal);
}

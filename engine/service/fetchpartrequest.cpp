/*
 * Hands the download of one message part to a child request and passes the child's progress and
 * end on as its own. startRequest() gets the child from FetchMessagesRequest::partDownload(), and
 * onRequestCompleted() copies its status before reporting.
 */
#include "fetchpartrequest.h"

#include "debugtools.h"
#include "fetchmessagesrequest.h"
#include "mailstorage.h"

FetchPartRequest::FetchPartRequest(quint64 accountId, quint64 requestId, quint64 messageId, const QString &location,
                                   QObject *parent)
    : DownloadRequest(accountId, requestId, parent)
    , mMessageId(messageId)
    , mLocation(location)
{
}

void FetchPartRequest::setPartSize(unsigned int partSize)
{
    // Must be set before the request starts, since the child receives the value when it is made.
    mPartSize = partSize;
}

quint64 FetchPartRequest::messageId() const
{
    return mMessageId;
}

QString FetchPartRequest::location() const
{
    return mLocation;
}

QList<Request::CallerMessage> FetchPartRequest::callerMessages() const
{
    return {{mMessageId, MailStorage::AnyMessage, QString()}};
}

void FetchPartRequest::startRequest()
{
    const QSharedPointer<MailStorage> storage = mailStorageToStart("Invalid easAccount");
    if (!storage)
        return;
    Request *child = FetchMessagesRequest::partDownload(*storage, accountId(), id(), mMessageId, mLocation,
                                                        mPartSize, this);
    if (!child) {
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    mChild = child;
    // Both connections come before start(), so a child that ends at once is still heard.
    connect(child, &Request::requestCompleted, this, &FetchPartRequest::onRequestCompleted);
    connect(child, &Request::requestDownloadProgress, this, &Request::requestDownloadProgress);
    child->start();
}

void FetchPartRequest::cancelRequest()
{
    if (mChild)
        mChild->cancel();
}

void FetchPartRequest::onRequestCompleted(EasAccountId accountId, qulonglong requestId)
{
    Q_UNUSED(accountId);
    Q_UNUSED(requestId);
    // If the child is already gone, the status stays as it was, but the end is still reported so
    // the caller does not wait for ever.
    if (mChild)
        setStatus(mChild->status());
    reportRequestCompleted();
}

void FetchPartRequest::retrySend()
{
    // There is no command here to send again, so the request ends instead of starting a second
    // child.
    qCCritical(eas) << "Unexpected retrySend";
    setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

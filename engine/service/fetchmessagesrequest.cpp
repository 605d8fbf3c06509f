/*
 * Fetches the content of stored messages with one command, writes each result into the message it
 * answers, and then, for full content, downloads the missing attachments one after another. The
 * second stage is a loop through the event queue: downloadNextAttachment() starts a child request,
 * whose completion reaches onFetchAttachmentCompleted(), which calls downloadNextAttachment()
 * again until nothing is left. mMessageIds serves both stages, first as the list sent to the
 * server and then as the queue the loop empties, so it must stay whole until the reply is stored.
 * An empty mLocation selects the whole-message way in storeFetched(), a filled one the replacement
 * of a single body.
 */
#include "fetchmessagesrequest.h"

#include "debugtools.h"
#include "eas.h"
#include "easdatabase.h"
#include "fetchitemcommand.h"
#include "fetchitemrequest.h"
#include "mailstorage.h"
#include "protocolutils.h"

#include <QSet>

namespace {
// Bytes asked for in one range by the attachment loop below. An attachment of 150000 bytes takes
// three ranges: two of 65536 and a last one of 18928.
const unsigned int kAttachmentPartSize = 65536;

// Children from partDownload() end in two number ranges: a FetchItemRequest with the request's own
// success value, the part form with the server's. Both must count, or the loop would stop after a
// good download.
bool isSuccess(int status)
{
    return status == Request::RequestStatusSuccess || status == Eas::ItemOperationsStatusSuccess;
}

// A message named twice is fetched once.
QList<quint64> withoutRepeats(const QList<quint64> &ids)
{
    // The order of first appearance is kept: {7, 3, 7} becomes {7, 3}. The attachment stage walks
    // the same list, so it visits a repeated message once too.
    QList<quint64> once;
    QSet<quint64> seen;
    for (const quint64 id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            once.append(id);
        }
    }
    return once;
}
} // namespace

FetchMessagesRequest::FetchMessagesRequest(quint64 accountId, quint64 requestId, const QList<quint64> &messageIds,
                                           bool fullContentDownload, QObject *parent)
    : DownloadRequest(accountId, requestId, parent)
    , mFullContent(fullContentDownload)
    , mMessageIds(withoutRepeats(messageIds))
{
}

// The list holds exactly one id, which storeFetched() relies on when it takes mMessageIds.first().
// With mFullContent false the attachment loop never runs and the id is never taken out of the
// list.
FetchMessagesRequest::FetchMessagesRequest(quint64 accountId, quint64 requestId, quint64 messageId,
                                           const QString &location, QObject *parent)
    : DownloadRequest(accountId, requestId, parent)
    , mFullContent(false)
    , mMessageIds({messageId})
    , mLocation(location)
{
}

Request *FetchMessagesRequest::partDownload(MailStorage &storage, quint64 accountId, quint64 requestId,
                                           quint64 messageId, const QString &location, unsigned int partSize,
                                           QObject *parent)
{
    // The store's answer is a number with three outcomes, not a bool: 1 is an attachment, 0 any
    // other part, and everything else, such as -1, leaves the kind unknown and gives null. The
    // request returned is not started, so the caller can connect to it first, and it belongs to
    // parent.
    switch (storage.isAttachmentPart(messageId, location)) {
    case 1: {
        auto *item = new FetchItemRequest(accountId, requestId, messageId, location, parent);
        item->setPartSize(partSize);
        return item;
    }
    case 0:
        return new FetchMessagesRequest(accountId, requestId, messageId, location, parent);
    default:
        qCCritical(eas) << "Undefined type of part";
        return nullptr;
    }
}

QList<Request::CallerMessage> FetchMessagesRequest::callerMessages() const
{
    // downloadNextAttachment() takes ids out of mMessageIds, so once the attachments are under way
    // this names only the messages whose turn has not come.
    QList<CallerMessage> messages;
    for (quint64 id : mMessageIds)
        messages.append({id, MailStorage::AnyMessage, QString()});
    return messages;
}

void FetchMessagesRequest::startRequest()
{
    // The store is only checked here, not kept. storeFetched() and downloadNextAttachment() ask
    // the account for it again, because it can be gone by the time a reply arrives.
    if (!mailStorageToStart("No account"))
        return;
    FetchItemCommand *command = makeCommand();
    command->setLocalIds(mMessageIds);
    command->start();
}

void FetchMessagesRequest::cancelRequest()
{
    // During the message fetch there is no child yet and only this call acts. mAttachmentRequest
    // is a QPointer, so a child that has been deleted reads as null below.
    DownloadRequest::cancelRequest();
    // A running attachment download stops too: nothing goes on after a cancel.
    if (mAttachmentRequest)
        mAttachmentRequest->cancel();
}

bool FetchMessagesRequest::takeOtherStatus(int status)
{
    if (status == Eas::CommonStatusInvalidIds || status == Eas::CommonStatusServerError) {
        // Unlike the other requests, the attachments are still fetched.
        qCCritical(eas) << "server error. We shouldn't retry later. Completing request";
        return false;
    }
    return DownloadRequest::takeOtherStatus(status);
}

void FetchMessagesRequest::fetchEnded()
{
    if (!mFullContent) {
        reportRequestCompleted();
        return;
    }
    // From here on the children decide when the request ends, so a further signal of the fetch
    // command must not reach it.
    disconnect(mCommand.data(), &BaseProtocolCommand::finished, this, nullptr);
    downloadNextAttachment();
}

void FetchMessagesRequest::storeFetched()
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!easAccount || !storage) {
        qCCritical(eas) << (!easAccount ? "No account" : "MailStorage is null");
        setStatus(RequestStatusFailed);
        return;
    }
    const QList<ItemOperationsFetchItem> results = mCommand->fetchItems();
    if (results.isEmpty()) {
        // Nothing was written: not a download.
        qCCritical(eas) << "The reply holds no message";
        setStatus(RequestStatusFailed);
        return;
    }
    QStringList unanswered;
    // localIds runs parallel to results: entry i is the local id of the message that result i
    // answers, or empty when it answers none. The messages without a result come back in
    // unanswered.
    const QStringList localIds = mCommand->resultLocalIds(&unanswered);
    if (!mLocation.isEmpty()) {
        // Local ids are compared as decimal text, so message 42 is looked up as "42".
        const int answer = localIds.indexOf(QString::number(mMessageIds.first()));
        if (answer < 0) {
            qCCritical(eas) << "The reply holds no result for message" << mMessageIds.first();
            setStatus(RequestStatusFailed);
            return;
        }
        const ItemOperationsFetchItem &result = results.at(answer);
        // Each result carries a status of its own, so one message can fail inside a reply that
        // succeeded as a whole.
        if (result.status() != Eas::ItemOperationsStatusSuccess) {
            qCWarning(eas) << "Fetch of message" << mMessageIds.first() << "failed with status" << result.status();
            setStatus(result.status());
            return;
        }
        if (!storage->updateBodyPart(mMessageIds.first(), result.emailItem().body())) {
            qCCritical(eas) << "Failed to update the body of message" << mMessageIds.first();
            setStatus(RequestStatusFailed);
        }
        return;
    }

    QList<EasEmailItem> changed;
    // A bad result is skipped, not fatal: of three results whose second failed, the first and
    // third are still written, while the status set here tells the caller that something is
    // missing.
    for (int i = 0; i < results.size(); ++i) {
        const ItemOperationsFetchItem &result = results.at(i);
        // A message the server could not fetch is not written over.
        if (result.status() != Eas::ItemOperationsStatusSuccess) {
            qCWarning(eas) << "Fetch of" << result.serverId() << result.longId() << "failed with status"
                           << result.status();
            setStatus(result.status());
            continue;
        }
        // Another folder may hold a mail of the same server id: a result
        // is written only into the message it answers.
        if (localIds.at(i).isEmpty()) {
            qCWarning(eas) << "Fetch result" << result.collectionId() << result.serverId() << result.longId()
                           << "names no message asked for";
            setStatus(RequestStatusFailed);
            continue;
        }
        EasEmailItem item = result.emailItem();
        // The item may come without a server id although the result around it names one. A result
        // found by long id is left as it is.
        if (result.longId().isEmpty() && item.serverId().isEmpty())
            item.setServerId(result.serverId());
        item.setLocalId(localIds.at(i));
        changed.append(item);
    }
    if (!unanswered.isEmpty()) {
        qCWarning(eas) << "The reply holds no result for messages" << unanswered;
        setStatus(RequestStatusFailed);
    }
    // A fetch only rewrites messages already stored, so nothing is put into added and the list of
    // deleted ones is empty. The mail store goes first, and its refusal returns before the engine
    // database is told of the change.
    QList<EasEmailItem> added;
    if (!storage->updateEmails(added, changed, QStringList())) {
        qCCritical(eas) << "Failed to update emails";
        setStatus(RequestStatusFailed);
        return;
    }
    if (!EasDatabase::instance()->emailItemsChanges(accountId(), added, changed, QStringList())) {
        qCCritical(eas) << "Failed to update emails in EAS DB";
        setStatus(RequestStatusFailed);
    }
}

void FetchMessagesRequest::downloadNextAttachment()
{
    if (mPendingLocations.isEmpty() && mMessageIds.isEmpty()) {
        qCInfo(eas) << "Nothing more to download, completing FetchMessagesRequest";
        reportRequestCompleted();
        return;
    }
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> storage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!storage) {
        qCCritical(eas) << "MailStorage is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // Messages that lack no attachment are passed over here. With messages 5, 6 and 7 where only 7
    // lacks two files, the first call takes all three ids and starts the first file; the next call
    // finds the second file pending and skips this loop.
    while (mPendingLocations.isEmpty()) {
        if (mMessageIds.isEmpty()) {
            qCInfo(eas) << "Nothing else to download. Completing the FetchMessagesRequest";
            reportRequestCompleted();
            return;
        }
        mCurrentMessageId = mMessageIds.takeFirst();
        mPendingLocations += storage->queryAttachmentsLocations(mCurrentMessageId, false);
    }
    // A request ends once: each attachment gets a download of its own.
    if (mAttachmentRequest) {
        disconnect(mAttachmentRequest.data(), nullptr, this, nullptr);
        mAttachmentRequest->deleteLater();
    }
    mAttachmentRequest = partDownload(*storage, accountId(), id(), mCurrentMessageId, mPendingLocations.takeFirst(),
                                      kAttachmentPartSize, this);
    if (!mAttachmentRequest) {
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    // The queued connection lets the slot run only after the child's signal has returned. A child
    // that ends inside start() therefore does not nest the next download in the same call stack,
    // however many attachments follow.
    connect(mAttachmentRequest.data(), &Request::requestCompleted, this,
            &FetchMessagesRequest::onFetchAttachmentCompleted, Qt::QueuedConnection);
    mAttachmentRequest->start();
}

void FetchMessagesRequest::onFetchAttachmentCompleted(EasAccountId accountId, qulonglong requestId)
{
    Q_UNUSED(accountId);
    // A queued completion can arrive after the request has already ended; it must not start
    // another download or report the end twice.
    if (isCompleted())
        return;
    // partDownload() gave the child this request's own id, so a completion with any other id does
    // not belong to the running download.
    if (requestId != id() || !mAttachmentRequest) {
        qCCritical(eas) << "Unexpected requestId " << requestId << "or fetch part request is NULL";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const int attachmentStatus = mAttachmentRequest->status();
    // A stored attachment ends with 0, a part stored as a body with 1.
    if (isSuccess(attachmentStatus)) {
        // No status is set on success, so a failure storeFetched() noted for one of the messages
        // is not overwritten by the attachments that follow.
        downloadNextAttachment();
        return;
    }
    qCWarning(eas) << "fetch part request failed with status " << attachmentStatus;
    setStatus(attachmentStatus);
    reportRequestCompleted();
}

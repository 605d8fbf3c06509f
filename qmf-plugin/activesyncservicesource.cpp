/*
 * Checks the account, then hands a request of the messaging framework to the client and returns
 * that call's result. Requests that name an account go through isValidAccount, the others through
 * hasValidClient. The end of a request comes back by signal: the client's requestCompleted is
 * passed straight on as actionCompleted, while search results are converted in
 * onSearchMessagesCompleted. Where there is nothing to ask the daemon, the method emits
 * actionCompleted itself and returns true. Nothing but the client pointer is kept between
 * requests.
 */
#include "activesyncservicesource.h"

#include "activesyncclient.h"
#include "exchangeactivesync_qlog.h"

#include <qmailstore.h>

namespace {
// The most results one search asks the daemon for.
const qulonglong kSearchLimit = 99;

const char kNoValidAccount[] = "ActiveSyncClient doesn't have valid account";
} // namespace

ActiveSyncServiceSource::ActiveSyncServiceSource(QMailMessageService *service, ActiveSyncClient *client)
    : QMailMessageSource(service)
    , mClient(client)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // Signal to signal, so the result goes on unchanged. QOverload picks the form without an
    // action id, as the bare name would be ambiguous.
    connect(mClient, &ActiveSyncClient::requestCompleted, this,
            QOverload<bool>::of(&ActiveSyncServiceSource::actionCompleted));
    connect(mClient, &ActiveSyncClient::searchMessagesCompleted, this,
            &ActiveSyncServiceSource::onSearchMessagesCompleted);
}

// Two conditions: the client has a valid account at all, and it is the one the request names. Each
// refusal is logged, and callers add which request they dropped.
bool ActiveSyncServiceSource::isValidAccount(const QMailAccountId &accountId) const
{
    if (!mClient->hasValidAccount()) {
        EAS_QMF_LOG << kNoValidAccount;
        return false;
    }
    if (!mClient->isClientAccount(accountId)) {
        EAS_QMF_LOG << "ActiveSyncClient received command for a wrong account" << accountId.toULongLong();
        return false;
    }
    return true;
}

// For requests that name only messages, folders or a text, where there is no account id to compare
// with the client's.
bool ActiveSyncServiceSource::hasValidClient() const
{
    if (mClient->hasValidAccount())
        return true;
    EAS_QMF_LOG << kNoValidAccount;
    return false;
}

// deleteMessages relies on this option: it looks for the records in the store and, finding none,
// ends without a synchronisation.
QMailStore::MessageRemovalOption ActiveSyncServiceSource::messageRemovalOption() const
{
    return QMailStore::CreateRemovalRecord;
}

bool ActiveSyncServiceSource::retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &, bool)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!isValidAccount(accountId)) {
        EAS_QMF_LOG << "request ignored, different account id";
        return false;
    }
    // The folder and the flag have no counterpart here: a request for one parent folder asks for
    // the same as one for the whole account.
    return mClient->syncFolders();
}

bool ActiveSyncServiceSource::retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint,
                                                  const QMailMessageSortKey &)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!isValidAccount(accountId)) {
        EAS_QMF_LOG << "request ignored, wrong account id";
        return false;
    }
    // Only the folder narrows the request; the minimum count and the sort key are not passed on.
    return mClient->syncMessages(folderId);
}

bool ActiveSyncServiceSource::retrieveMessages(const QMailMessageIdList &messageIds,
                                               QMailRetrievalAction::RetrievalSpecification spec)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!hasValidClient())
        return false;
    EAS_QMF_LOG << "messages" << messageIds << "retrieval" << spec;
    // With no daemon request there is no requestCompleted to wait for, so the action has to be
    // ended here.
    if (messageIds.isEmpty()) {
        emit actionCompleted(true);
        return true;
    }
    QList<qulonglong> ids;
    for (const QMailMessageId &id : messageIds)
        ids.append(id.toULongLong());
    // The second argument is true for Content alone; other specifications, such as MetaData, pass
    // false.
    return mClient->downloadMessages(ids, spec == QMailRetrievalAction::Content);
}

bool ActiveSyncServiceSource::retrieveMessagePart(const QMailMessagePartContainer::Location &partLocation)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!hasValidClient())
        return false;
    // The message id travels as an argument of its own, so the location is written without it.
    return mClient->downloadMessagePart(partLocation.containingMessageId().toULongLong(), partLocation.toString(false));
}

bool ActiveSyncServiceSource::retrieveAll(const QMailAccountId &accountId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!isValidAccount(accountId)) {
        EAS_QMF_LOG << "request ignored, different account id";
        return false;
    }
    // The same call as in exportUpdates and synchronize: without a folder, the request covers the
    // account, and the three differ only in name. A change to one of them does not reach the
    // others.
    return mClient->syncMessages();
}

bool ActiveSyncServiceSource::exportUpdates(const QMailAccountId &accountId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!isValidAccount(accountId)) {
        EAS_QMF_LOG << "request ignored, different account id";
        return false;
    }
    return mClient->syncMessages();
}

bool ActiveSyncServiceSource::synchronize(const QMailAccountId &accountId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!isValidAccount(accountId)) {
        EAS_QMF_LOG << "request ignored, different account id";
        return false;
    }
    return mClient->syncMessages();
}

// The ids are not looked at. What is to be deleted is read from the store's removal records, which
// must have been written before this call.
bool ActiveSyncServiceSource::deleteMessages(const QMailMessageIdList &)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!hasValidClient())
        return false;
    // The store kept removal records: a synchronisation takes them to the
    // server, and the action ends with it. It is the account's: a record
    // names the folder the mail was removed from, while the server may
    // still hold it in the folder it was moved from, which only the daemon
    // knows.
    if (QMailStore::instance()->messageRemovalRecords(mClient->accountId()).isEmpty()) {
        // Mails the server never had.
        emit actionCompleted(true);
        // True although no request was made: the action has already been ended by the signal
        // above.
        return true;
    }
    return mClient->syncMessages();
}

bool ActiveSyncServiceSource::createFolder(const QString &name, const QMailAccountId &accountId,
                                           const QMailFolderId &parentId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    if (!isValidAccount(accountId)) {
        EAS_QMF_LOG << "Cannot create folder for invalid account";
        return false;
    }
    return mClient->createFolder(name, parentId);
}

bool ActiveSyncServiceSource::renameFolder(const QMailFolderId &folderId, const QString &name)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // With no valid account the client is not called and the result is false; deleteFolder,
    // moveFolder and the search work the same way.
    return hasValidClient() && mClient->renameFolder(folderId, name);
}

bool ActiveSyncServiceSource::deleteFolder(const QMailFolderId &folderId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return hasValidClient() && mClient->deleteFolder(folderId);
}

bool ActiveSyncServiceSource::moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return hasValidClient() && mClient->moveFolder(folderId, newParentId);
}

// The form the framework's searches and the count come down to. It passes the limit on as given;
// capping it is the callers' part.
bool ActiveSyncServiceSource::searchMessages(const QString &bodyText, qulonglong limit)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return hasValidClient() && mClient->searchMessages(bodyText, limit);
}

bool ActiveSyncServiceSource::searchMessages(const QMailMessageKey &, const QString &bodyText, quint64 limit,
                                             const QMailMessageSortKey &)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // Cut to the cap, not refused: a limit of 250 becomes 99, one of 20 stays 20. The key and the
    // sort order are not used.
    return searchMessages(bodyText, qMin<qulonglong>(limit, kSearchLimit));
}

bool ActiveSyncServiceSource::searchMessages(const QMailMessageKey &, const QString &bodyText,
                                             const QMailMessageSortKey &)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    return searchMessages(bodyText, kSearchLimit);
}

bool ActiveSyncServiceSource::countMessages(const QMailMessageKey &, const QString &bodyText)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    // A count is run as a search with the full cap, so its answer comes as a search's does: the
    // matching ids, then the remaining count.
    return searchMessages(bodyText, kSearchLimit);
}

bool ActiveSyncServiceSource::protocolRequest(const QMailAccountId &accountId, const QString &request,
                                              const QVariant &data)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    EAS_QMF_LOG << "ActiveSyncServiceSource::protocolRequest: id = " << accountId.toULongLong() << ", req = "
                << request << ", data = " << data;
    if (!hasValidClient())
        return false;

    // Request names are compared in lower case, so MeetingResponse and meetingresponse are the
    // same request.
    const QString lowered = request.toLower();
    if (lowered == QLatin1String("meetingresponse")) {
        const QVariantMap map = data.toMap();
        bool ok = false;
        // A missing key gives an invalid variant, for which ok turns false, so it is refused like
        // a malformed number. A 0 converts well, but isValid() refuses it.
        const QMailMessageId messageId(map.value(QStringLiteral("messageId")).toULongLong(&ok));
        if (!ok || !messageId.isValid()) {
            EAS_QMF_LOG << "request ignored, invalid messageId data " << ok << ", isValid = " << messageId.isValid();
            return false;
        }
        // A missing response gives an empty word, which matches none of the three and ends in the
        // refusal below.
        const QString word = map.value(QStringLiteral("response")).toString().toLower();
        ExchangeActiveSync::EasMeetingResponseTypes response;
        if (word == QLatin1String("accept")) {
            response = ExchangeActiveSync::MeetingResponseAccept;
        } else if (word == QLatin1String("decline")) {
            response = ExchangeActiveSync::MeetingResponseDecline;
        } else if (word == QLatin1String("tentative")) {
            response = ExchangeActiveSync::MeetingResponseTentative;
        } else {
            EAS_QMF_LOG << "request ignored, invalid meeting response code: [" << word << "]";
            return false;
        }
        // Optional: without the key the id stays invalid and goes to the client as 0. With the key
        // there, a bad value refuses the whole request instead of being taken for a missing one.
        QMailMessageId replyMessageId;
        if (map.contains(QStringLiteral("replyMessageId"))) {
            replyMessageId = QMailMessageId(map.value(QStringLiteral("replyMessageId")).toULongLong(&ok));
            if (!ok || !replyMessageId.isValid()) {
                EAS_QMF_LOG << "request ignored, replyMessageId is not specified correctly, ok = " << ok
                            << ", isValid = " << replyMessageId.isValid();
                return false;
            }
        }
        return mClient->sendMeetingResponse(messageId.toULongLong(), response, replyMessageId.toULongLong());
    }
    // The data is handed on unread; checking it is left to the client.
    if (lowered == QLatin1String("internalsync"))
        return mClient->internalSyncActionStarted(data);
    EAS_QMF_LOG << "ActiveSyncClient: unsupported protocol request: " << request;
    return false;
}

void ActiveSyncServiceSource::onSearchMessagesCompleted(uint remainingCount, const QList<qulonglong> &matchingIds)
{
    EAS_QMF_LOG << Q_FUNC_INFO;
    QMailMessageIdList ids;
    for (qulonglong id : matchingIds)
        ids.append(QMailMessageId(id));
    // Both signals go out even for an empty result, ids first. Neither ends the action, and no
    // actionCompleted is emitted here.
    emit matchingMessageIds(ids);
    emit remainingMessagesCount(remainingCount);
}

// SyncRequest: a Sync reply into the stores and the engine database. The
// server's answers to the uploads are recorded before its own changes are
// stored, so a failure there never has the same local changes sent again.

#include "syncrequest.h"

#include "calendarstorage.h"
#include "contactstorage.h"
#include "databasetransaction.h"
#include "debugtools.h"
#include "easdatabase.h"
#include "eastags.h"
#include "foldersyncrequest.h"
#include "mailstorage.h"
#include "protocolutils.h"
#include "smartmailcommand.h"
#include "synccommand.h"
#include "synccommandadd.h"
#include "synccommanddelete.h"

#include <algorithm>
#include <optional>

namespace {
enum ItemStatus {
    ItemSuccess = 1,
    ItemProtocolError = 4,
    ItemConversionError = 6,
    ItemConflict = 7,
    ItemNotFound = 8,
    ItemCannotComplete = 9,
    ItemNotComplete = 13,
};
enum CollectionStatus {
    CollectionSuccess = 1,
    CollectionInvalidSyncKey = 3,
    CollectionProtocolError = 4,
    CollectionQuotaExceeded = 9,
    CollectionNotComplete = 13,
    CollectionInvalidWait = 14,
    CollectionInvalidSync = 15,
    CollectionRetry = 16,
};

bool isSuccess(unsigned int status)
{
    return status == 0 || status == ItemSuccess;
}

// A delete answered "not found" found the item gone on the server already,
// which is what the device asked for: done, for mail, events and contacts.
bool goneAlready(unsigned int status, bool deletion)
{
    return deletion && status == ItemNotFound;
}

// A change answered "not found" names an item the server no longer has, and
// never will again: sending the change once more would be answered the same.
bool goneFromServer(unsigned int status, bool deletion)
{
    return !deletion && status == ItemNotFound;
}

// What the device uploaded in one collection.
template<typename Item>
struct Uploads
{
    QList<Item> added;
    QList<Item> changed;
    QStringList deleted;
    QHash<QString, QString> localIdOfClientId;
    // Server ids whose versions the device asked for.
    QStringList fetched;
};

template<typename Item>
QList<Item> itemsOf(const SyncCommandAdd &command);
template<>
QList<EasCalendarItem> itemsOf(const SyncCommandAdd &command)
{
    return command.calendarItems();
}
template<>
QList<EasContactsItem> itemsOf(const SyncCommandAdd &command)
{
    return command.contactsItems();
}

template<typename Item>
Uploads<Item> uploadsOf(const SyncCollection &collection)
{
    Uploads<Item> uploads;
    for (const QSharedPointer<SyncCommandBase> &command : collection.commands()) {
        if (!command)
            continue;
        const int type = command->type();
        switch (type) {
        case SyncCommandBase::AddCommand:
        case SyncCommandBase::ChangeCommand: {
            const auto *add = qobject_cast<const SyncCommandAdd *>(command.data());
            if (!add) {
                qCCritical(eas) << (type == SyncCommandBase::AddCommand ? "can't cast command to SyncCommandAdd with type"
                                                                         : "can't cast command to SyncCommandChange with type")
                                << type;
                break;
            }
            const QList<Item> items = itemsOf<Item>(*add);
            (type == SyncCommandBase::AddCommand ? uploads.added : uploads.changed).append(items);
            if (type == SyncCommandBase::AddCommand) {
                for (const Item &item : items)
                    uploads.localIdOfClientId.insert(add->clientIdOf(item.localId()), item.localId());
            }
            break;
        }
        case SyncCommandBase::DeleteCommand: {
            const auto *remove = qobject_cast<const SyncCommandDelete *>(command.data());
            if (!remove) {
                qCCritical(eas) << "can't cast command to SyncCommandDelete with type" << type;
                break;
            }
            uploads.deleted.append(remove->serverIds());
            break;
        }
        case SyncCommandBase::FetchCommand:
            if (const auto *fetch = qobject_cast<const SyncCommandBasic *>(command.data()))
                uploads.fetched.append(fetch->serverIds());
            break;
        default:
            qCInfo(eas) << "unhandled SyncCommand with type" << type;
            break;
        }
    }
    return uploads;
}

// The server's answers applied to the uploads of a calendar or contacts
// collection. An upload the server did not answer reached it: servers answer
// only what they could not take, and a reply without answers takes them all.
template<typename Item>
struct Outcome
{
    QList<Item> added;     // with their server ids
    QList<Item> changed;
    QStringList deleted;   // server ids
    QStringList failedLocalIds;
    // Items the server refused, with its status: they stay on the device
    // and wait for the user's next change.
    QList<QPair<Item, unsigned int>> refused;
    // Changed on the device, gone on the server: the device's edit goes up
    // again as a new item, its mapping dropped.
    QList<Item> gone;
    // Changes the server did not take: a conflict it won, or another status.
    QStringList conflicted, untaken;
    bool aborted = false;
};

enum class Kind { Calendar, Contacts };
enum class Upload { Add, Change, Delete };

void logFailure(Kind kind, Upload upload, unsigned int status, const QString &serverId, const QString &localId)
{
    const bool calendar = kind == Kind::Calendar;
    const char *text = nullptr;
    switch (upload) {
    case Upload::Add:
        text = calendar ? "Adding calendar item failed, status:" : "Adding contact item failed, status:";
        break;
    case Upload::Change:
        text = calendar ? "Updating calendar item failed, status:" : "Updating contact item failed, status:";
        break;
    case Upload::Delete:
        text = calendar ? "Deleting calendar item failed, status:" : "Deleting contact item failed, status:";
        break;
    }
    qCCritical(eas) << text << status << ", server ID:" << serverId << ", local ID:" << localId;
}

// What one answer to an uploaded calendar or contacts item means, the same
// for both. A refusal (a conflict, an item the server cannot take) is never
// sent again as it is: a conflict settles with the server's version standing,
// a new event, or an event the server cannot take, stays on the device until
// the user changes it.
enum class Verdict { Done, Refused, Failed, Gone, Abort, Unhandled };

Verdict verdictOf(Upload upload, unsigned int status)
{
    if (goneAlready(status, upload == Upload::Delete))
        return Verdict::Done;
    if (upload == Upload::Change && goneFromServer(status, false))
        return Verdict::Gone;
    switch (status) {
    case 0:
    case ItemSuccess:
        return Verdict::Done;
    case ItemCannotComplete:
        return Verdict::Abort;
    case ItemConflict:
        if (upload == Upload::Change)
            return Verdict::Done;
        return upload == Upload::Delete ? Verdict::Failed : Verdict::Refused;
    case ItemProtocolError:
    case ItemConversionError:
    case ItemNotComplete:
        return upload == Upload::Delete ? Verdict::Failed : Verdict::Refused;
    case ItemNotFound:
        return Verdict::Failed;
    default:
        return Verdict::Unhandled;
    }
}

template<typename Item>
Outcome<Item> applyAnswers(Kind kind, const SyncCollection &collection, const Uploads<Item> &uploads,
                           const QMap<QString, QString> &serverToLocal)
{
    Outcome<Item> outcome;
    const bool contacts = kind == Kind::Contacts;
    // An item that did not reach the server is one the store must know of.
    const auto failed = [&](Upload upload, unsigned int status, const QString &serverId, const QString &localId) {
        logFailure(kind, upload, status, serverId, localId);
        if (!localId.isEmpty())
            outcome.failedLocalIds.append(localId);
    };

    for (const AirSyncResponseAddItem &answer : collection.getAddCmdResponses()) {
        const unsigned int status = answer.status();
        const QString localId = uploads.localIdOfClientId.value(answer.clientId());
        switch (verdictOf(Upload::Add, status)) {
        case Verdict::Done:
            // An item without its server id could never be changed or told
            // apart from the server's copy: it did not arrive.
            if (answer.serverId().isEmpty()) {
                failed(Upload::Add, status, QString(), localId);
                break;
            }
            for (Item item : uploads.added) {
                if (localId.isEmpty() || item.localId() != localId)
                    continue;
                item.setServerId(answer.serverId());
                if (item.collectionId().isEmpty())
                    item.setCollectionId(collection.id());
                outcome.added.append(item);
            }
            qCInfo(eas) << (contacts ? "Contact with client id" : "event with client id") << answer.clientId()
                        << "saved" << "on the server with server id" << answer.serverId();
            break;
        case Verdict::Abort:
            outcome.aborted = true;
            return outcome;
        case Verdict::Refused:
            logFailure(kind, Upload::Add, status, answer.serverId(), localId);
            qCWarning(eas) << "It stays on the device and goes up again once it is changed";
            for (const Item &item : uploads.added) {
                if (!localId.isEmpty() && item.localId() == localId)
                    outcome.refused.append(qMakePair(item, status));
            }
            break;
        case Verdict::Failed:
        case Verdict::Gone:
            failed(Upload::Add, status, answer.serverId(), localId);
            break;
        case Verdict::Unhandled:
            qCCritical(eas) << "Unhandled item status" << status << "for item" << answer.clientId();
            break;
        }
    }

    QSet<QString> answeredChanges;
    for (const AirSyncResponseChangeItem &answer : collection.getChangeCmdResponses()) {
        const unsigned int status = answer.status();
        answeredChanges.insert(answer.serverId());
        switch (verdictOf(Upload::Change, status)) {
        case Verdict::Refused:
            // An event is the user's alone once the server cannot take it:
            // no server version replaces it before the user changes it.
            if (!contacts) {
                logFailure(kind, Upload::Change, status, answer.serverId(), serverToLocal.value(answer.serverId()));
                qCWarning(eas) << "It stays on the device and goes up again once it is changed";
                for (const Item &item : uploads.changed) {
                    if (item.serverId() == answer.serverId())
                        outcome.refused.append(qMakePair(item, status));
                }
                break;
            }
            Q_FALLTHROUGH();
        case Verdict::Done:
            if (status == ItemConflict) {
                qCWarning(eas) << "client-server conflict. Server wins";
                outcome.conflicted.append(answer.serverId());
            } else if (status != 0 && status != ItemSuccess) {
                logFailure(kind, Upload::Change, status, answer.serverId(), serverToLocal.value(answer.serverId()));
                outcome.untaken.append(answer.serverId());
                qCWarning(eas) << "The server's version stands; the device's goes up again once it is changed";
            } else {
                qCInfo(eas) << (contacts ? "Contact with server id" : "Event with server id") << answer.serverId()
                            << "updated successfully";
            }
            for (const Item &item : uploads.changed) {
                if (item.serverId() == answer.serverId())
                    outcome.changed.append(item);
            }
            break;
        case Verdict::Abort:
            outcome.aborted = true;
            return outcome;
        case Verdict::Failed:
            failed(Upload::Change, status, answer.serverId(), serverToLocal.value(answer.serverId()));
            break;
        case Verdict::Gone:
            qCWarning(eas) << (contacts ? "Contact with server id" : "Event with server id") << answer.serverId()
                           << "is gone on the server, it goes up again as a new one";
            for (const Item &item : uploads.changed) {
                if (item.serverId() == answer.serverId() && !item.localId().isEmpty())
                    outcome.gone.append(item);
            }
            break;
        case Verdict::Unhandled:
            qCCritical(eas) << "Unhandled item status" << status << "for item" << answer.serverId();
            break;
        }
    }
    for (const Item &item : uploads.changed) {
        if (!answeredChanges.contains(item.serverId()))
            outcome.changed.append(item);
    }

    QSet<QString> answeredDeletes;
    for (const AirSyncResponseDeleteItem &answer : collection.getDeleteCmdResponses()) {
        const unsigned int status = answer.status();
        answeredDeletes.insert(answer.serverId());
        switch (verdictOf(Upload::Delete, status)) {
        case Verdict::Done:
            qCInfo(eas) << (contacts ? "Contact" : "Calendar event") << answer.serverId()
                        << (status == ItemNotFound ? "was gone on the server already" : "was deleted");
            outcome.deleted.append(answer.serverId());
            break;
        case Verdict::Abort:
            outcome.aborted = true;
            return outcome;
        case Verdict::Refused:
        case Verdict::Failed:
        case Verdict::Gone:
            failed(Upload::Delete, status, answer.serverId(), serverToLocal.value(answer.serverId()));
            break;
        case Verdict::Unhandled:
            qCCritical(eas) << "Unhandled item status" << status;
            break;
        }
    }
    for (const QString &serverId : uploads.deleted) {
        if (!answeredDeletes.contains(serverId))
            outcome.deleted.append(serverId);
    }
    return outcome;
}

// What the server's answer to one uploaded mail change or delete means.
enum class MailAnswer { Done, Kept, Gone, Retry, Abort };

MailAnswer mailVerdict(unsigned int status, bool deletion)
{
    switch (status) {
    case 0:
    case ItemSuccess:
        return MailAnswer::Done;
    case ItemConversionError:
        return deletion ? MailAnswer::Done : MailAnswer::Kept;
    case ItemNotFound:
        return goneFromServer(status, deletion) ? MailAnswer::Gone : MailAnswer::Done;
    case ItemCannotComplete:
        return MailAnswer::Abort;
    case ItemNotComplete:
        return MailAnswer::Retry;
    default:
        return MailAnswer::Kept;
    }
}

MailAnswer mailAnswer(unsigned int status, const QString &serverId, bool deletion)
{
    switch (status) {
    case 0:
    case ItemSuccess:
        break;
    case ItemProtocolError:
        qCCritical(eas) << "protocol error for item" << serverId;
        break;
    case ItemConversionError:
        qCCritical(eas) << "server-client conversation error for item:" << serverId;
        break;
    case ItemConflict:
        qCWarning(eas) << "client-server conflict. Server wins for item:" << serverId;
        break;
    case ItemNotFound:
        qCWarning(eas) << "object not found error for item:" << serverId;
        break;
    case ItemCannotComplete:
        qCCritical(eas) << "sync command can't be completed for item:" << serverId;
        break;
    case ItemNotComplete:
        qCCritical(eas) << "Sync command request is not complete for item:" << serverId;
        break;
    default:
        qCCritical(eas) << "unhandled item status" << status;
        break;
    }
    return mailVerdict(status, deletion);
}

// Whether an answer leaves its upload settled, the same way the handlers
// below take it: one that has the item go again settles nothing.
bool answerSettles(bool mail, Upload upload, unsigned int status, const QString &serverId)
{
    if (mail) {
        const MailAnswer answer = mailVerdict(status, upload == Upload::Delete);
        return answer != MailAnswer::Retry && answer != MailAnswer::Abort;
    }
    switch (verdictOf(upload, status)) {
    case Verdict::Done:
        return upload != Upload::Add || !serverId.isEmpty();
    case Verdict::Refused:
        return true;
    default:
        return false;
    }
}

// Switched off and on again while a request ran, the calendar starts from
// "0" in new notebooks: a reply to the old key would leave them short of the
// items it does not name.
bool calendarStartedAgain(const SyncCommand *command, const SyncCollection &collection, quint64 accountId)
{
    const QList<SyncCollection> sent = command ? command->collections() : QList<SyncCollection>();
    const int asked = sent.indexOf(collection);
    const QLatin1String initial(ProtocolUtils::InitialSyncKey);
    return asked >= 0 && sent.at(asked).syncKey() != initial
           && EasDatabase::instance()->folderItemByServerId(accountId, collection.id()).syncKey() == initial;
}

enum class Id { Local, Server };

template<typename Item>
QStringList idsOf(const QList<Item> &items, Id id)
{
    QStringList ids;
    for (const Item &item : items)
        ids.append(id == Id::Local ? item.localId() : item.serverId());
    return ids;
}
} // namespace

bool SyncRequest::handleCollectionResults(const SyncCollection &collection)
{
    switch (collection.status()) {
    case 0:
    case CollectionSuccess:
        mRetryIds.removeAll(collection.id());
        return true;
    case CollectionInvalidSyncKey:
        appendOnce(mResyncIds, collection.id());
        appendOnce(mInPlaceIds, collection.id());
        return false;
    case CollectionProtocolError:
        qCWarning(eas) << "protocol error. We should check request and send it again";
        return false;
    case CollectionQuotaExceeded:
        setStatus(RequestStatusQuotaExceeded);
        qCWarning(eas) << "user should free disk space on the server before retry";
        return false;
    case CollectionNotComplete:
        qCWarning(eas) << "Sync request command is not complete for collection" << collection.id();
        return false;
    case CollectionInvalidWait:
        qCCritical(eas) << "Invalid Wait or HeartbeatInterval values";
        return false;
    case CollectionInvalidSync:
        processSyncRequestInvalidSyncError();
        return false;
    case CollectionRetry:
        qCWarning(eas) << "we should retry our sync request for collection" << collection.id();
        // Counted per request: the attempt counter returns to 0 with every
        // Sync that succeeds, which this one did.
        if (mCollectionRetries < unsigned(ProtocolUtils::CommandMaxRetriesCount)) {
            appendOnce(mRetryIds, collection.id());
            ++mCollectionRetries;
        } else {
            mRetryIds.removeAll(collection.id());
            mNeedingSync.removeAll(collection.id());
        }
        return false;
    default:
        return false;
    }
}

bool SyncRequest::markSentCopies(const SyncCollection &collection, const QList<EasEmailItem> &added)
{
    EasDatabase *database = EasDatabase::instance();
    const QList<EasDatabase::SendInFlight> sends = database->sendsInFlight(accountId());
    if (sends.isEmpty() || added.isEmpty())
        return true;
    const EasFolderItem sentItems =
            database->folderItemsByFolderType(accountId(), EasFolderItem::DefaultSentItemsFolder).value(0);
    if (sentItems.serverId().isEmpty() || sentItems.serverId() != collection.id())
        return true;
    QSet<QString> awaited;
    for (const EasDatabase::SendInFlight &send : sends) {
        if (send.state != EasDatabase::SendInFlight::Gone && !send.messageId.isEmpty())
            awaited.insert(send.messageId);
    }
    QStringList found;
    const QString fields[] = {QStringLiteral("Message-ID"), QLatin1String(SmartMailCommand::OriginalMessageIdField)};
    for (const EasEmailItem &item : added) {
        for (const QString &field : fields) {
            const QString messageId = item.body().mimeHeader(field);
            if (awaited.contains(messageId)) {
                qCInfo(eas) << "The server's copy of a send whose outcome was unknown is in Sent Items";
                found.append(messageId);
                break;
            }
        }
    }
    return found.isEmpty() || database->markSendsFound(accountId(), found);
}

// A Change or Delete the server does not answer was taken; an Add it does
// not answer goes up again. Sending an item again and again is no progress.
bool SyncRequest::uploadSettled(const SyncCollection &sent, const SyncCollection &answer) const
{
    if (!answer.fetchedEmails().isEmpty() || !answer.fetchedCalendars().isEmpty()
        || !answer.fetchedContacts().isEmpty())
        return true;
    const bool mail = EasFolderItem::isEmailFolder(
            EasDatabase::instance()->folderTypeByServerId(accountId(), answer.id()));
    QSet<QString> answered;
    for (const AirSyncResponseAddItem &response : answer.getAddCmdResponses()) {
        if (answerSettles(mail, Upload::Add, response.status(), response.serverId()))
            return true;
    }
    for (const AirSyncResponseChangeItem &response : answer.getChangeCmdResponses()) {
        if (answerSettles(mail, Upload::Change, response.status(), response.serverId()))
            return true;
        answered.insert(response.serverId());
    }
    for (const AirSyncResponseDeleteItem &response : answer.getDeleteCmdResponses()) {
        if (answerSettles(mail, Upload::Delete, response.status(), response.serverId()))
            return true;
        answered.insert(response.serverId());
    }
    const auto unanswered = [&answered](const auto &items) {
        return std::any_of(items.cbegin(), items.cend(),
                           [&answered](const auto &item) { return !answered.contains(item.serverId()); });
    };
    for (const auto &command : sent.commands()) {
        if (command->type() == SyncCommandBase::ChangeCommand) {
            const auto *change = static_cast<const SyncCommandAdd *>(command.data());
            if (unanswered(change->emailItems()) || unanswered(change->calendarItems())
                || unanswered(change->contactsItems()))
                return true;
        } else if (command->type() == SyncCommandBase::DeleteCommand) {
            const QStringList ids = static_cast<const SyncCommandDelete *>(command.data())->serverIds();
            if (std::any_of(ids.cbegin(), ids.cend(), [&answered](const QString &id) { return !answered.contains(id); }))
                return true;
        }
    }
    return false;
}

bool SyncRequest::handleEmailResults(const SyncCollection &collection)
{
    QList<EasEmailItem> added = collection.addedEmails();
    QList<EasEmailItem> changed = collection.changedEmails();
    QStringList deleted = collection.deletedIds();
    if (!collection.getAddCmdResponses().isEmpty())
        qCCritical(eas) << "unexpected add responses in a sync response for collection" << collection.id();
    if (leftSwitchedOff(collection.id()))
        return true;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!mailStorage)
        return collectionFailed("MailStorage is null");

    QList<EasEmailItem> uploadedChanges;
    QStringList uploadedDeletes;
    for (const QSharedPointer<SyncCommandBase> &command : collection.commands()) {
        if (!command)
            continue;
        if (command->type() == SyncCommandBase::ChangeCommand) {
            if (const auto *change = qobject_cast<const SyncCommandAdd *>(command.data()))
                uploadedChanges.append(change->emailItems());
        } else if (command->type() == SyncCommandBase::DeleteCommand) {
            if (const auto *remove = qobject_cast<const SyncCommandDelete *>(command.data()))
                uploadedDeletes.append(remove->serverIds());
        }
    }

    QList<EasEmailItem> doneChanges;
    QStringList gone;
    QSet<QString> answered;
    for (const AirSyncResponseChangeItem &answer : collection.getChangeCmdResponses()) {
        answered.insert(answer.serverId());
        switch (mailAnswer(answer.status(), answer.serverId(), false)) {
        case MailAnswer::Done:
            for (const EasEmailItem &item : qAsConst(uploadedChanges)) {
                if (item.serverId() == answer.serverId())
                    doneChanges.append(item);
            }
            break;
        case MailAnswer::Gone:
            for (const EasEmailItem &item : qAsConst(uploadedChanges)) {
                if (item.serverId() == answer.serverId())
                    appendOnce(gone, item.serverId());
            }
            break;
        case MailAnswer::Abort:
            setStatus(RequestStatusQuotaExceeded);
            return false;
        case MailAnswer::Retry:
            for (const EasEmailItem &item : qAsConst(uploadedChanges)) {
                if (item.serverId() == answer.serverId())
                    appendOnce(mRetryIds, collection.id());
            }
            break;
        case MailAnswer::Kept:
            break;
        }
    }
    for (const EasEmailItem &item : qAsConst(uploadedChanges)) {
        if (!answered.contains(item.serverId()))
            doneChanges.append(item);
    }
    if (!mailStorage->successfullyUpdatedEmails(doneChanges))
        return collectionFailed("Can't update state of successfully updated items");

    QStringList purge;
    answered.clear();
    for (const AirSyncResponseDeleteItem &answer : collection.getDeleteCmdResponses()) {
        answered.insert(answer.serverId());
        switch (mailAnswer(answer.status(), answer.serverId(), true)) {
        case MailAnswer::Done:
            purge.append(answer.serverId());
            break;
        case MailAnswer::Abort:
            setStatus(RequestStatusQuotaExceeded);
            return false;
        case MailAnswer::Retry:
            appendOnce(mRetryIds, collection.id());
            break;
        case MailAnswer::Kept:
        case MailAnswer::Gone:
            break;
        }
    }
    for (const QString &serverId : deletionsDone(collection, uploadedDeletes)) {
        if (!answered.contains(serverId))
            purge.append(serverId);
    }
    const QString localFolderId = EasDatabase::instance()->serverToLocalFolderIds(accountId()).value(collection.id());
    if (!mailStorage->purgeDeletedEmails(localFolderId, purge)) {
        setStatus(RequestStatusFailed);
        return false;
    }

    // A changed mail the server no longer has goes as if the server had
    // deleted it, which it never will: it does not know the device holds it.
    for (const QString &serverId : qAsConst(gone)) {
        qCInfo(eas) << "Mail" << serverId << "is gone on the server, removing it";
        appendOnce(deleted, serverId);
    }

    if (!markSentCopies(collection, added))
        return collectionFailed("Can't mark the sends found in Sent Items");
    if (!settleMovesInFlight(collection, uploadedDeletes, added, changed, deleted))
        return false;

    // A server add of a mail the collection holds already is its content,
    // never a second message. Another folder's mail of the same server id is
    // another mail.
    QStringList addedIds;
    addedIds.reserve(added.size());
    for (const EasEmailItem &item : qAsConst(added))
        addedIds.append(item.serverId());
    if (!removeMailsAddedAgain(collection, addedIds, deleted))
        return collectionFailed("Failed to remove the mails added again");
    const QMap<QString, QString> known =
            EasDatabase::instance()->serverToLocalEmailIds(accountId(), collection.id(), addedIds);
    std::optional<QStringList> deletedHere;
    for (int i = added.size() - 1; i >= 0; --i) {
        const auto mapped = known.constFind(added.at(i).serverId());
        if (mapped == known.cend())
            continue;
        // A mail that left the store without a removal record has no
        // deletion to send: the server's add brings it back. Its local id
        // may name another mail since.
        const unsigned long long localId = mapped->toULongLong();
        if (!mailStorage->holdsMessage(localId, MailStorage::AnyMessage, QString())
            || mailStorage->serverUidFromMessageId(localId) != mapped.key()) {
            if (!deletedHere)
                deletedHere = mailStorage->deletedEmails(localFolderId);
            if (!deletedHere->contains(mapped.key())) {
                qCInfo(eas) << "mail" << mapped.key() << "is gone from the store without a deletion, adding it again";
                continue;
            }
        }
        EasEmailItem item = added.takeAt(i);
        item.appendChangedField(EasTag::AirSyncBaseFileReference);
        // It goes where the reply had it: a Change after it is newer.
        int at = 0;
        for (int earlier = collection.changesBeforeAdd(item.serverId()) + 1; at < changed.size(); ++at) {
            if (changed.at(at).serverId() == item.serverId() && --earlier == 0)
                break;
        }
        changed.insert(at, item);
    }
    // The old ids of mails this request moved are gone on the server by its
    // own move, not by a delete; another folder's mail of the same id is
    // another mail.
    for (auto it = mMovedAwayIds.begin(); it != mMovedAwayIds.end();) {
        if (it->first == collection.id()) {
            deleted.removeAll(it->second);
            it = mMovedAwayIds.erase(it);
        } else {
            ++it;
        }
    }

    deleteUnlistedRefusedMoves(collection, deleted);
    if (!mailStorage->updateEmails(added, changed, deleted, collection.id()))
        return collectionFailed("Failed to update emails");
    if (!EasDatabase::instance()->emailItemsChanges(accountId(), added, changed, deleted, collection.id()))
        return collectionFailed("Failed to update emails in EAS DB");
    if (!settleRefusedMoves(collection, deleted))
        return collectionFailed("Failed to undo refused moves");
    return true;
}

bool SyncRequest::handleCalendarResults(const SyncCollection &collection)
{
    EasAccount *easAccount = account();
    const QSharedPointer<CalendarStorage> calendarStorage =
            easAccount ? easAccount->calendarStorage() : QSharedPointer<CalendarStorage>();
    if (!calendarStorage)
        return collectionFailed("CalendarStorage is null");
    Uploads<EasCalendarItem> uploads = uploadsOf<EasCalendarItem>(collection);
    qCInfo(eas).noquote() << "handleCalendarResults: sending commands to server:"
                          << QStringLiteral("A/M/R: %1/%2/%3")
                                     .arg(uploads.added.size())
                                     .arg(uploads.changed.size())
                                     .arg(uploads.deleted.size());
    uploads.deleted = deletionsDone(collection, uploads.deleted);
    // A server numbers each folder's items on its own: every answer is of
    // this folder's items alone, and of the items that went up.
    Outcome<EasCalendarItem> outcome = applyAnswers(
            Kind::Calendar, collection, uploads,
            EasDatabase::instance()->serverToLocalCalendarIds(
                    accountId(), collection.id(), idsOf(uploads.changed, Id::Server) + uploads.deleted));
    if (outcome.aborted) {
        setStatus(RequestStatusQuotaExceeded);
        return false;
    }
    if (!calendarStorage->uploadedLocalChanges(collection.id(), outcome.added, outcome.changed, outcome.deleted))
        return collectionFailed("failed to handle uploaded local calendar changes");
    QList<EasCalendarItem> refused;
    QStringList reasons;
    for (const QPair<EasCalendarItem, unsigned int> &entry : qAsConst(outcome.refused)) {
        refused.append(entry.first);
        reasons.append(QStringLiteral("The server refused the event (status %1)").arg(entry.second));
    }
    if (!calendarStorage->keepOnDevice(refused, reasons))
        return collectionFailed("failed to mark the events the server refused");
    if (!EasDatabase::instance()->calendarItemsChanges(accountId(), outcome.added, outcome.changed, outcome.deleted,
                                                       QStringList(), collection.id()))
        return collectionFailed("Failed to update calendar items in EAS DB for response");
    // The events lose the server's mark before their mappings go: a
    // resync in between would take an unmapped event with the mark for the
    // server's, and remove it.
    if (!calendarStorage->readdLocalItems(idsOf(outcome.gone, Id::Local)))
        return collectionFailed("failed to keep the events gone on the server");
    if (!EasDatabase::instance()->deleteCalendarItems(accountId(), idsOf(outcome.gone, Id::Server), collection.id()))
        return collectionFailed("Failed to drop the mappings of the events gone on the server");
    // The uploads' answers count: the device keeps what went up.
    if (leftSwitchedOff(collection.id()))
        return true;
    if (calendarStartedAgain(syncCommand(), collection, accountId())) {
        qCInfo(eas) << "calendar" << collection.id()
                    << "started again while its reply was on its way, storing nothing of the server's";
        return true;
    }

    QList<EasCalendarItem> added = collection.addedCalendarItems();
    QList<EasCalendarItem> changed = collection.changedCalendarItems() + collection.fetchedCalendars();
    const QStringList deleted = collection.deletedIds();
    QStringList stale;
    if (!calendarStorage->updateItems(collection.id(), added, changed, deleted, stale,
                                      serverAddsOf(collection.id()))) {
        EasDatabase::instance()->calendarItemsChanges(accountId(), {}, {}, {}, stale, collection.id());
        qCCritical(eas) << "Failed to update calendar items";
        setStatus(RequestStatusFailed);
        return false;
    }
    if (!EasDatabase::instance()->calendarItemsChanges(accountId(), added, changed, deleted, stale, collection.id()))
        return collectionFailed("Failed to update calendar items in EAS DB");
    if (!askServerVersions(collection, outcome.conflicted, uploads.fetched,
                           idsOf(collection.addedCalendarItems() + collection.changedCalendarItems()
                                         + collection.fetchedCalendars(),
                                 Id::Server)))
        return collectionFailed("Failed to record the server versions to ask for");

    const QString localFolderId = EasDatabase::instance()->serverToLocalFolderIds(accountId()).value(collection.id());
    if (localFolderId.isEmpty())
        qCCritical(eas) << "failed to find local folder id for folder" << collection.id();
    else if (collection.queryTime() > 0 && !calendarStorage->setSyncTime(localFolderId, collection.queryTime()))
        qCCritical(eas) << "failed to set sync date for calendar:" << localFolderId;
    return true;
}

bool SyncRequest::handleContactsResults(const SyncCollection &collection)
{
    EasAccount *easAccount = account();
    const QSharedPointer<ContactStorage> contactStorage =
            easAccount ? easAccount->contactStorage() : QSharedPointer<ContactStorage>();
    if (!contactStorage)
        return collectionFailed("ContactStorage is null");
    Uploads<EasContactsItem> uploads = uploadsOf<EasContactsItem>(collection);
    uploads.deleted = deletionsDone(collection, uploads.deleted);
    const QMap<QString, QString> serverToLocal = EasDatabase::instance()->serverToLocalContactIds(
            accountId(), collection.id(), idsOf(uploads.changed, Id::Server) + uploads.deleted);
    Outcome<EasContactsItem> outcome = applyAnswers(Kind::Contacts, collection, uploads, serverToLocal);
    if (outcome.aborted) {
        setStatus(RequestStatusQuotaExceeded);
        return false;
    }
    for (const QPair<EasContactsItem, unsigned int> &entry : qAsConst(outcome.refused))
        outcome.failedLocalIds.append(entry.first.localId());
    if (!outcome.failedLocalIds.isEmpty())
        contactStorage->setFailedLocalChangesIds(outcome.failedLocalIds);

    // The uploads first: whatever happens to the server's changes below, the
    // contacts that reached the server lose their change marks and get their
    // mappings, so they are never sent again as new ones.
    QStringList deletedLocalIds;
    for (const QString &serverId : qAsConst(outcome.deleted))
        deletedLocalIds.append(serverToLocal.value(serverId));
    deletedLocalIds.removeAll(QString());
    contactStorage->uploadedLocalChanges(idsOf(outcome.added, Id::Local), idsOf(outcome.changed, Id::Local),
                                         deletedLocalIds, collection.id());
    const QStringList versions =
            idsOf(collection.addedContacts() + collection.changedContacts() + collection.fetchedContacts(), Id::Server);
    contactStorage->recordTakenUploads(outcome.added, outcome.changed, outcome.conflicted + outcome.untaken + versions);
    // A contact gone on the server keeps its change marks and loses its
    // mapping: the store then sends it as a new one.
    if (!EasDatabase::instance()->contactsItemsChanges(accountId(), outcome.added, outcome.changed,
                                                       outcome.deleted + idsOf(outcome.gone, Id::Server),
                                                       collection.id()))
        return collectionFailed("Failed to update contacts items in EAS DB for response");
    // The uploads' answers count: the device keeps what went up.
    if (leftSwitchedOff(collection.id()))
        return true;
    QList<EasContactsItem> added = collection.addedContacts();
    QList<EasContactsItem> changed = collection.changedContacts() + collection.fetchedContacts();
    const QStringList deleted = collection.deletedIds();
    if (!contactStorage->updateItems(collection.id(), added, changed, deleted, serverAddsOf(collection.id()),
                                     listedOf(collection.id())))
        return collectionFailed("Failed to update contacts items");
    if (!EasDatabase::instance()->contactsItemsChanges(accountId(), added, changed, deleted, collection.id()))
        return collectionFailed("Failed to update contacts items in EAS DB");
    if (!askServerVersions(collection, outcome.conflicted, uploads.fetched, versions))
        return collectionFailed("Failed to record the server versions to ask for");
    return true;
}

bool SyncRequest::collectionFailed(const char *message)
{
    qCCritical(eas) << message;
    setStatus(RequestStatusFailed);
    return false;
}

void SyncRequest::noteListedItems(const SyncCollection &collection)
{
    const auto listed = mListedIds.find(collection.id());
    if (listed == mListedIds.end())
        return;
    for (const EasEmailItem &item : collection.addedEmails())
        listed->insert(item.serverId());
    for (const EasCalendarItem &item : collection.addedCalendarItems())
        listed->insert(item.serverId());
    for (const EasContactsItem &item : collection.addedContacts())
        listed->insert(item.serverId());
}

namespace {
// The oldest arrival a listing under the filter surely names: the shortest
// month, and hours to spare for the server's clock.
QDateTime listingCutOff(int filter)
{
    static const QHash<int, int> kDays = {
        {AirSyncOptions::OneDayFilter, 1},     {AirSyncOptions::ThreeDaysFilter, 3},
        {AirSyncOptions::OneWeekFilter, 7},    {AirSyncOptions::TwoWeeksFilter, 14},
        {AirSyncOptions::OneMonthFilter, 28},  {AirSyncOptions::ThreeMonthsFilter, 89},
        {AirSyncOptions::SixMonthsFilter, 181},
    };
    const int days = kDays.value(filter);
    return days ? QDateTime::currentDateTimeUtc().addDays(-days).addSecs(6 * 3600) : QDateTime();
}
} // namespace

bool SyncRequest::dropUnlisted(const QString &collectionId)
{
    const auto listed = mListedIds.constFind(collectionId);
    if (listed == mListedIds.cend()) {
        qCWarning(eas) << "the listing of collection" << collectionId << "is not whole, taking it again next time";
        return false;
    }
    const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId(), collectionId);
    EasAccount *easAccount = account();
    QSet<QString> spared = listed.value();
    const QSharedPointer<MailStorage> mailStorage =
            easAccount && folder.isEmail() ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    const QSharedPointer<CalendarStorage> calendarStorage =
            easAccount && folder.isCalendar() ? easAccount->calendarStorage() : QSharedPointer<CalendarStorage>();
    const int filter = mListedFilters.value(collectionId, AirSyncOptions::FilterUnset);
    if (filter != AirSyncOptions::NoFilter && (mailStorage || calendarStorage)) {
        const QDateTime cutOff = listingCutOff(filter);
        // Without a window of its own the server applies one: nothing
        // unlisted is known gone.
        if (!cutOff.isValid()) {
            qCInfo(eas) << "the listing of collection" << collectionId << "was cut by the server's window,"
                        << "keeping what it did not name";
            return true;
        }
        const QStringList older = mailStorage ? mailStorage->serverIdsReceivedBefore(folder.localId(), cutOff)
                                              : calendarStorage->serverIdsEndedBefore(collectionId, cutOff);
        spared.unite(QSet<QString>(older.cbegin(), older.cend()));
    }
    if (!easAccount || folder.serverId().isEmpty()
        || !FolderSyncRequest::dropServerItems(easAccount, folder, true, &spared)) {
        qCWarning(eas) << "failed to drop the items the listing of collection" << collectionId << "did not name";
        return false;
    }
    return true;
}

QStringList SyncRequest::deletionsDone(const SyncCollection &collection, const QStringList &sent)
{
    return sent + mSettledDeletes.take(collection.id());
}

QList<SyncCollection> SyncRequest::answersWithSettledDeletes(QList<SyncCollection> responses,
                                                             const QList<SyncCollection> &sent) const
{
    // A collection the reply leaves out has no changes: it ends as answered
    // without any, under its key, its deletions done without sending end
    // with it instead of going up again, a moved mail it was to show never
    // came, and a mail whose move it refused is still there. One that
    // refuses a collection may have stopped there.
    for (const SyncCollection &answer : qAsConst(responses)) {
        if (!isSuccess(answer.status()))
            return responses;
    }
    QSet<QString> awaited;
    for (const EasDatabase::MoveInFlight &move : EasDatabase::instance()->movesInFlight(accountId()))
        awaited.insert(move.destinationFolderId);
    for (const EasEmailItem &refused : mRefusedMoves)
        awaited.insert(refused.sourceFolderId());
    for (const SyncCollection &collection : sent) {
        if ((!mSettledDeletes.contains(collection.id()) && !awaited.contains(collection.id()))
            || responses.contains(collection))
            continue;
        SyncCollection unchanged;
        unchanged.setId(collection.id());
        unchanged.setSyncKey(collection.syncKey());
        responses.append(unchanged);
    }
    return responses;
}

void SyncRequest::collectionSynced(const SyncCollection &collection)
{
    mSyncedToEnd.insert(collection.id());
    mFreshIds.removeAll(collection.id());
    const bool afterLostReply = mLostReplyIds.removeAll(collection.id()) > 0;
    mInPlaceIds.removeAll(collection.id());
    const bool retaken = mRetakenIds.removeAll(collection.id()) > 0;
    // Taken again in place, or over the items a drop kept (the mails and
    // contacts kept for what only the device holds, every event of a
    // calendar), it loses what its whole listing did not name. A mark left
    // behind only holds the device's changes back for a round; that of a
    // listing not whole, or of a drop that failed, has the next request
    // take it again.
    if (retaken && dropUnlisted(collection.id())) {
        EasDatabase::instance()->clearCollectionRetaken(accountId(), collection.id());
        if (afterLostReply && !EasDatabase::instance()->clearUnmatchedUnconfirmedAdds(accountId(), collection.id()))
            qCWarning(eas) << "failed to clear the records of items the server never got";
    }
    if (mHeldIds.removeAll(collection.id()) > 0) {
        // The server's items are in: the device's changes go next.
        appendOnce(mNeedingSync, collection.id());
        return;
    }
    mRetryIds.removeAll(collection.id());
    mNeedingSync.removeAll(collection.id());
}

bool SyncRequest::updateFolderSyncKeys(const QList<SyncCollection> &collections)
{
    QList<EasFolderItem> updates;
    QStringList described;
    const QList<SyncCollection> early = mEarlyCommand ? mEarlyCommand->collections() : QList<SyncCollection>();
    for (const SyncCollection &collection : collections) {
        // A collection the server refused brings no key to keep.
        if (collection.syncKey().isEmpty() || !isSuccess(collection.status()))
            continue;
        // One whose next Sync is out already stays marked until its reply is in.
        if (!early.contains(collection))
            described.append(collection.id());
        EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId(), collection.id());
        if (folder.serverId().isEmpty() || mUnstoredIds.contains(collection.id())
            || (folder.isCalendar()
                && (switchedOff(collection.id()) || calendarStartedAgain(syncCommand(), collection, accountId()))))
            continue;
        if (folder.syncKey() == collection.syncKey()) {
            qCInfo(eas) << "No need to update folder sync key to:" << collection.syncKey()
                        << "for folder:" << folder.displayName() << "with server id:" << folder.serverId();
            continue;
        }
        qCInfo(eas) << "Updating folder sync key from:" << folder.syncKey() << "to:" << collection.syncKey()
                    << "for folder:" << folder.displayName() << "with server id:" << folder.serverId();
        folder.setSyncKey(collection.syncKey());
        folder.appendChangedField(EasTag::AirSyncSyncKey);
        updates.append(folder);
    }
    EasDatabase *database = EasDatabase::instance();
    const std::unique_ptr<DatabaseTransaction> transaction = database->transaction();
    if (!database->updateFolderItems(accountId(), updates)
        || !database->clearCollectionsApplying(accountId(), described) || !transaction->commit()) {
        qCCritical(eas) << "failed to update folders in EAS DB";
        return false;
    }
    return true;
}

bool SyncRequest::updateFolderSyncKeys()
{
    SyncCommand *command = syncCommand();
    if (!command) {
        qCWarning(eas) << "Sync command object is not available";
        return false;
    }
    return updateFolderSyncKeys(command->responseCollections());
}

bool SyncRequest::startCollectionsResync()
{
    const bool asked = !mResyncIds.isEmpty();
    leaveSwitchedOff();
    if (asked && mResyncIds.isEmpty()) {
        startSyncCommand();
        return true;
    }
    if (mResyncIds.isEmpty()) {
        qCInfo(eas) << "nothing to resync";
        return false;
    }
    EasAccount *easAccount = account();
    const QSharedPointer<CalendarStorage> calendarStorage =
            easAccount ? easAccount->calendarStorage() : QSharedPointer<CalendarStorage>();
    const QSharedPointer<ContactStorage> contactStorage =
            easAccount ? easAccount->contactStorage() : QSharedPointer<ContactStorage>();
    if (!calendarStorage) {
        qCCritical(eas) << "CalendarStorage is null";
        return false;
    }
    if (!contactStorage) {
        qCCritical(eas) << "ContactStorage is null";
        return false;
    }
    EasDatabase *database = EasDatabase::instance();

    QList<SyncCollection> collections;
    for (const QString &serverId : qAsConst(mResyncIds)) {
        EasFolderItem folder = database->folderItemByServerId(accountId(), serverId);
        folder.setSyncKey(QLatin1String(ProtocolUtils::InitialSyncKey));
        // Recorded before anything is dropped: a request that ends before the
        // server's items are in leaves the next one to go on from here.
        folder.appendChangedField(EasTag::AirSyncSyncKey);
        const std::unique_ptr<DatabaseTransaction> transaction = database->transaction();
        if (!database->updateFolderItems(accountId(), {folder})
            || !database->markCollectionRetaken(accountId(), serverId, retakeOf(serverId))
            || !transaction->commit()) {
            qCCritical(eas) << "failed to record the resync of collection" << serverId;
            continue;
        }
        SyncCollection collection;
        setupSyncCollection(collection, folder);
        // What the server held goes; what the device made and never
        // uploaded stays, and so do the server's items the device changed
        // or removed: those changes go up once the folder is in step again.
        // Taken again in place, everything stays until the listing is whole.
        if (!mInPlaceIds.contains(serverId) && !FolderSyncRequest::dropServerItems(easAccount, folder, true))
            continue;
        appendOnce(mRetakenIds, serverId);
        collections.append(collection);
    }
    dropCommand(mCommand);
    qCInfo(eas) << mResyncIds.size() << "collections for resync";
    auto *command = new SyncCommand(accountId(), this);
    setCommand(command);
    command->addCollections(collections);
    mState = ResyncSync;
    command->start();
    return true;
}

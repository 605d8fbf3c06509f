// SyncRequest: mails moved on the device go to the server before the Sync,
// and each move's answer is applied on its own.

#include "syncrequest.h"

#include "debugtools.h"
#include "easdatabase.h"
#include "eastags.h"
#include "mailstorage.h"
#include "moveitemscommand.h"
#include "protocolutils.h"

#include <QHash>

namespace {
enum MoveStatus {
    MoveInvalidSource = 1,
    MoveInvalidDestination = 2,
    MoveSuccess = 3,
    MoveSameFolder = 4,
    MoveMultipleDestinations = 5,
    MoveLocked = 7,
};
const int kFailureInMoveOperation = 154;
// MoveItems exchanges one request sends for moves made after an earlier one
// settled.
const unsigned int kMaxMoveRounds = 3;
} // namespace

bool SyncRequest::startMoveItemsCommand()
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account object for account:" << accountId();
        return false;
    }
    if (!easAccount->commandIsSupported(QLatin1String(ProtocolUtils::CommandMoveItems))) {
        qCWarning(eas) << "MoveItems command not supported for account:" << accountId();
        return false;
    }
    // One MoveItems a request, unless the server asked for it again.
    if (mState == MoveItems || mMovesSent || !mRetryIds.isEmpty())
        return false;
    const QSharedPointer<MailStorage> mailStorage = easAccount->mailStorage();
    if (!mailStorage) {
        qCCritical(eas) << "MailStorage is null";
        return false;
    }
    const QList<EasEmailItem> moved = mailStorage->movedEmails();
    if (moved.isEmpty())
        return false;
    mMovesAnswerLost.clear();
    QHash<QPair<QString, QString>, QString> unsettled;
    for (const EasDatabase::MoveInFlight &move : EasDatabase::instance()->movesInFlight(accountId())) {
        mMovesAnswerLost.insert(qMakePair(move.sourceFolderId, move.serverId));
        unsettled.insert(qMakePair(move.sourceFolderId, move.serverId), move.destinationFolderId);
    }
    QSet<QString> taken;
    QList<EasDatabase::MoveInFlight> records;
    QList<MoveContainer> moves;
    for (const EasEmailItem &mail : moved) {
        if (taken.contains(mail.serverId()) || isRefusedMove(mail.sourceFolderId(), mail.serverId()))
            continue;
        taken.insert(mail.serverId());
        // Moved on before the server's word on its last move came: sent from
        // the old place, the server could answer for another mail, or move
        // nothing. It goes once that move settles, from where it put the mail.
        const auto first = unsettled.constFind(qMakePair(mail.sourceFolderId(), mail.serverId()));
        if (first != unsettled.cend() && *first != mail.destinationFolderId()) {
            qCInfo(eas) << "mail" << mail.serverId() << "moved again before its move to" << *first
                        << "settled: its move to" << mail.destinationFolderId() << "waits";
            continue;
        }
        MoveContainer move;
        move.setSourceMessageId(mail.serverId());
        move.setSourceFolderId(mail.sourceFolderId());
        move.setDestinationFolderId(mail.destinationFolderId());
        // Never sent, so never recorded: the server could not take it, and
        // it is met as a move the server refused. The source's Sync settles
        // it, the mail going back where the server keeps it.
        if (!move.goesExactly()) {
            qCWarning(eas) << "the move of local mail" << mail.localId() << "cannot go as stored, taken as refused";
            if (!mail.sourceFolderId().isEmpty()) {
                appendOnce(mNeedingSync, mail.sourceFolderId());
                EasEmailItem item;
                item.setServerId(mail.serverId());
                item.setSourceFolderId(mail.sourceFolderId());
                mRefusedMoves.append(item);
            }
            continue;
        }
        moves.append(move);
        EasDatabase::MoveInFlight record;
        record.sourceFolderId = mail.sourceFolderId();
        record.destinationFolderId = mail.destinationFolderId();
        record.serverId = mail.serverId();
        record.localId = mail.localId();
        record.identity = mailStorage->mailIdentity(mail.localId());
        records.append(record);
    }
    if (moves.isEmpty())
        return false;
    // Recorded before it leaves: should its answer be lost, the server may
    // have moved the mail, and only its listings tell.
    if (!EasDatabase::instance()->recordMovesInFlight(accountId(), records)) {
        qCCritical(eas) << "failed to record the moves before sending them";
        return false;
    }
    dropCommand(mCommand);
    auto *command = new MoveItemsCommand(accountId(), this);
    for (const MoveContainer &move : qAsConst(moves))
        command->appendMoveItem(move);
    setCommand(command);
    mState = MoveItems;
    mMovesSent = true;
    command->start();
    return true;
}

void SyncRequest::processMoveItemsFinished(bool success)
{
    qCInfo(eas) << "MoveItems command finished: " << success;
    auto *command = qobject_cast<MoveItemsCommand *>(mCommand.data());
    if (!command) {
        setStatus(RequestStatusFailed);
        qCWarning(eas) << "MoveItems command object is not available";
        reportRequestCompleted();
        return;
    }
    const int commandStatus = command->status();
    setStatus(commandStatus);
    if (!success) {
        reportRequestCompleted();
        return;
    }
    if (commandStatus == kFailureInMoveOperation && command->moveItemsResponses().isEmpty()) {
        qCWarning(eas) << "status" << commandStatus << ", trying to send request again";
        startResendTimer();
        return;
    }
    // The reply's status is only that of its last move: every move is
    // judged by its own answer.
    if (command->moveItemsResponses().isEmpty() && commandStatus != 0 && commandStatus != MoveSuccess) {
        qCWarning(eas) << "unhandled MoveItems command status" << commandStatus;
        reportRequestCompleted();
        return;
    }
    setStatus(RequestStatusSuccess);
    if (handleMoveItemsResults()) {
        resetResends();
        startSyncCommand();
    }
}

bool SyncRequest::handleMoveItemsResults()
{
    auto *command = qobject_cast<MoveItemsCommand *>(mCommand.data());
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!mailStorage || !command) {
        qCCritical(eas) << "MailStorage is null";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return false;
    }
    QHash<QString, MoveItemsResponse> answers;
    for (const MoveItemsResponse &answer : command->moveItemsResponses())
        answers.insert(answer.sourceMessageId(), answer);

    QList<EasEmailItem> moved;
    QList<EasEmailItem> refused;
    bool folderSyncNeeded = false;
    bool retryNeeded = false;
    for (const MoveContainer &move : command->moveItems()) {
        const QString sourceId = move.sourceMessageId();
        if (!answers.contains(sourceId)) {
            qCCritical(eas) << "unknown source message id" << sourceId;
            continue;
        }
        const MoveItemsResponse answer = answers.value(sourceId);
        if (answer.status() == MoveInvalidSource
            && mMovesAnswerLost.contains(qMakePair(move.sourceFolderId(), sourceId))) {
            // Most likely the server made it when the answer was lost: the
            // move stays, with its record, until the destination's listing
            // shows the mail or comes whole without it.
            qCInfo(eas) << "mail" << sourceId << "is no longer in" << move.sourceFolderId()
                        << "after a move whose answer never came: waiting for it in" << move.destinationFolderId();
            mLeftSourceIds.insert(qMakePair(move.sourceFolderId(), sourceId));
            continue;
        }
        if (answer.status() == MoveSuccess
            && !isNewMail(move.destinationFolderId(), answer.destinationMessageId())) {
            // Not what was asked: the move stays in doubt, with its record,
            // and the destination's listing tells.
            qCWarning(eas) << "the answer to the move of mail" << sourceId << "names" << answer.destinationMessageId()
                           << ", no new mail of" << move.destinationFolderId() << ": waiting for its listing";
            continue;
        }
        // Its outcome is known now, whatever it is; a move made is, once
        // stored.
        const bool made = answer.status() == MoveSuccess || answer.status() == MoveSameFolder;
        if (!made && !EasDatabase::instance()->clearMoveInFlight(accountId(), move.sourceFolderId(), sourceId))
            qCWarning(eas) << "failed to clear the record of the move of mail" << sourceId;
        switch (answer.status()) {
        case MoveSuccess:
        case MoveSameFolder: {
            if (answer.status() == MoveSameFolder)
                qCWarning(eas) << "same source and destination folder ids for message:" << sourceId;
            EasEmailItem item;
            item.setServerId(answer.status() == MoveSuccess ? answer.destinationMessageId() : sourceId);
            item.setPreviousServerId(sourceId);
            item.setCollectionId(move.destinationFolderId());
            item.setDestinationFolderId(move.destinationFolderId());
            item.setSourceFolderId(move.sourceFolderId());
            item.appendChangedField(EasTag::AirSyncServerId);
            moved.append(item);
            break;
        }
        case MoveInvalidSource:
            qCWarning(eas) << "invalid source message or folder id for message:" << sourceId;
            if (!move.sourceFolderId().isEmpty()) {
                appendOnce(mRetryIds, move.sourceFolderId());
                EasEmailItem item;
                item.setServerId(sourceId);
                item.setSourceFolderId(move.sourceFolderId());
                refused.append(item);
            }
            folderSyncNeeded = true;
            break;
        case MoveInvalidDestination:
            qCWarning(eas) << "invalid destination id for message:" << sourceId;
            folderSyncNeeded = true;
            break;
        case MoveMultipleDestinations:
            qCCritical(eas) << "item can't be moved. Multiple destination folder elements?";
            break;
        case MoveLocked:
            qCWarning(eas) << "source or destination folder is locked for message:" << sourceId;
            retryNeeded = true;
            break;
        default:
            qCWarning(eas) << "received response status" << answer.status() << "for message" << sourceId;
            break;
        }
    }
    for (const EasEmailItem &item : storeMoves(moved)) {
        if (!EasDatabase::instance()->clearMoveInFlight(accountId(), item.sourceFolderId(), item.previousServerId()))
            qCWarning(eas) << "failed to clear the record of the move of mail" << item.previousServerId();
        // The server holds it there now, whether a listing named it or not.
        const auto listed = mListedIds.find(item.collectionId());
        if (listed != mListedIds.end())
            listed->insert(item.serverId());
    }
    listMoveDestinations();
    mRefusedMoves += refused;
    if (folderSyncNeeded) {
        // The hierarchy first; the Sync follows on the same road, without
        // sending the moves again in this request.
        if (allowRestart(mFolderSyncRestarts, "FolderSync restarts"))
            startFolderSyncCommand();
        return false;
    }
    if (retryNeeded && resendsLeft()) {
        mMovesSent = false;
        startResendTimer();
        return false;
    }
    return true;
}

bool SyncRequest::isRefusedMove(const QString &sourceFolderId, const QString &serverId) const
{
    for (const EasEmailItem &refused : mRefusedMoves) {
        if (refused.serverId() == serverId && refused.sourceFolderId() == sourceFolderId)
            return true;
    }
    return false;
}

std::optional<QSet<QString>> SyncRequest::wholeListing(const SyncCollection &collection) const
{
    const auto listed = mListedIds.constFind(collection.id());
    if (collection.moreAvailable() || listed == mListedIds.cend())
        return std::nullopt;
    // This window's names join the listing only once it is stored.
    QSet<QString> names = listed.value();
    for (const EasEmailItem &item : collection.addedEmails())
        names.insert(item.serverId());
    return names;
}

// A mail whose move was refused, left out of a whole listing from "0", is
// one the server deleted: it stays where the user moved it.
void SyncRequest::deleteUnlistedRefusedMoves(const SyncCollection &collection, QStringList &deleted)
{
    const std::optional<QSet<QString>> listed = wholeListing(collection);
    if (!listed)
        return;
    for (const EasEmailItem &refused : mRefusedMoves) {
        if (refused.sourceFolderId() == collection.id() && !listed->contains(refused.serverId()))
            appendOnce(deleted, refused.serverId());
    }
}

bool SyncRequest::settleRefusedMoves(const SyncCollection &collection, const QStringList &deleted)
{
    if (collection.moreAvailable())
        return true;
    const std::optional<QSet<QString>> listed = wholeListing(collection);
    QList<EasEmailItem> undo;
    for (int i = mRefusedMoves.size() - 1; i >= 0; --i) {
        if (mRefusedMoves.at(i).sourceFolderId() != collection.id())
            continue;
        const EasEmailItem refused = mRefusedMoves.takeAt(i);
        if (listed && listed->contains(refused.serverId())) {
            qCInfo(eas) << "mail" << refused.serverId() << "whose move was refused is still in" << collection.id()
                        << ": its move goes up again";
            continue;
        }
        if (!deleted.contains(refused.serverId()))
            undo.append(refused);
    }
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (undo.isEmpty() || (mailStorage && mailStorage->undoRefusedMoves(undo)))
        return true;
    qCCritical(eas) << "refused moves are not undone in MailStorage";
    return false;
}

bool SyncRequest::isNewMail(const QString &collectionId, const QString &serverId) const
{
    return !serverId.isEmpty()
            && EasDatabase::instance()->serverToLocalEmailIds(accountId(), collectionId, {serverId}).isEmpty();
}

QList<EasEmailItem> SyncRequest::storeMoves(const QList<EasEmailItem> &moved)
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    QList<EasEmailItem> stored;
    if (!mailStorage)
        return stored;
    // One by one: a mail the stores refuse stops no other, nor the account's
    // synchronisation.
    for (const EasEmailItem &item : moved) {
        if (!EasDatabase::instance()->updateMovedEmailItems(accountId(), {item})
            || !mailStorage->updateMovedEmails({item})) {
            qCCritical(eas) << "the move of mail" << item.previousServerId() << "to" << item.collectionId() << "as"
                            << item.serverId() << "could not be stored";
            continue;
        }
        mMovedAwayIds.insert(qMakePair(item.sourceFolderId(), item.previousServerId()));
        stored.append(item);
    }
    return stored;
}

void SyncRequest::listMoveDestinations()
{
    for (const EasDatabase::MoveInFlight &move : EasDatabase::instance()->movesInFlight(accountId())) {
        if (mNeedingSync.contains(move.destinationFolderId))
            continue;
        const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId(), move.destinationFolderId);
        if (folder.serverId().isEmpty() || folder.serverId() != move.destinationFolderId)
            continue;
        qCInfo(eas) << "listing" << folder.displayName() << move.destinationFolderId << "for the move of mail"
                    << move.serverId << "whose outcome is unknown";
        mNeedingSync.append(move.destinationFolderId);
    }
}

bool SyncRequest::resendHeldMoves()
{
    if (!mMoveSettled || mMoveRounds >= kMaxMoveRounds)
        return false;
    mMoveSettled = false;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!mailStorage)
        return false;
    QSet<QPair<QString, QString>> unsettled;
    for (const EasDatabase::MoveInFlight &move : EasDatabase::instance()->movesInFlight(accountId()))
        unsettled.insert(qMakePair(move.sourceFolderId, move.serverId));
    bool held = false;
    for (const EasEmailItem &mail : mailStorage->movedEmails()) {
        if (unsettled.contains(qMakePair(mail.sourceFolderId(), mail.serverId()))
            || isRefusedMove(mail.sourceFolderId(), mail.serverId()))
            continue;
        appendOnce(mNeedingSync, mail.destinationFolderId());
        held = true;
    }
    if (held) {
        ++mMoveRounds;
        mMovesSent = false;
    }
    return held;
}

bool SyncRequest::settleMovesInFlight(const SyncCollection &collection, const QStringList &uploadedDeletes,
                                      QList<EasEmailItem> &added, QList<EasEmailItem> &changed,
                                      QStringList &deleted)
{
    EasDatabase *database = EasDatabase::instance();
    QList<EasDatabase::MoveInFlight> moves = database->movesInFlight(accountId());
    if (moves.isEmpty())
        return true;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!mailStorage)
        return collectionFailed("MailStorage is null");

    for (EasDatabase::MoveInFlight &move : moves) {
        if (move.sourceFolderId != collection.id())
            continue;
        // The mail gone from the source is the move's doing as likely as a
        // removal: the destination's listing tells, whatever the order of
        // the folders in the reply.
        if (deleted.removeAll(move.serverId) > 0) {
            qCInfo(eas) << "mail" << move.serverId << "left" << move.sourceFolderId
                        << "during a move whose answer never came: waiting for it in" << move.destinationFolderId;
            mLeftSourceIds.insert(qMakePair(move.sourceFolderId, move.serverId));
        }
        // The device's deletion of a mail it moved, sent under the id before
        // the move: whatever the answer (Horde says "not found", SOGo
        // "done"), the mail may be in the destination now, and the deletion
        // follows it there.
        if (move.deleted || !uploadedDeletes.contains(move.serverId))
            continue;
        qCInfo(eas) << "mail" << move.serverId << "deleted on the device after a move whose answer never came:"
                    << "its deletion follows it to" << move.destinationFolderId << "should it be there";
        move.deleted = true;
        if (!database->markMoveDeleted(accountId(), move.sourceFolderId, move.serverId))
            return collectionFailed("Can't keep the deletion of a moved mail");
    }

    const QString localFolderId = database->serverToLocalFolderIds(accountId()).value(collection.id());
    QStringList addedIds;
    for (const EasEmailItem &item : qAsConst(added))
        addedIds.append(item.serverId());
    // An add of a mail the folder holds already is that mail.
    const QMap<QString, QString> known = database->serverToLocalEmailIds(accountId(), collection.id(), addedIds);
    // Alike mails moved here: a mail that fits may be any of them.
    QHash<QString, int> alike;
    for (const EasDatabase::MoveInFlight &move : qAsConst(moves)) {
        if (move.destinationFolderId == collection.id())
            ++alike[move.identity];
    }
    for (const EasDatabase::MoveInFlight &move : qAsConst(moves)) {
        if (move.destinationFolderId != collection.id())
            continue;
        QList<int> candidates;
        for (int i = 0; i < added.size() && !move.identity.isEmpty(); ++i) {
            if (!known.contains(added.at(i).serverId()) && mailStorage->mailIdentity(added.at(i)) == move.identity)
                candidates.append(i);
        }
        if (candidates.isEmpty() && collection.moreAvailable())
            continue;
        const unsigned long long localId = move.localId.toULongLong();
        const bool stored = mailStorage->holdsMessage(localId, MailStorage::AnyMessage, QString())
                && mailStorage->serverUidFromMessageId(localId) == move.serverId;
        const QString sourceLocalId = database->serverToLocalFolderIds(accountId()).value(move.sourceFolderId);
        const bool deletedHere = move.deleted
                || (!stored && mailStorage->deletedEmails(sourceLocalId).contains(move.serverId));
        const bool ambiguous = candidates.size() > 1 || (!candidates.isEmpty() && alike.value(move.identity) > 1);
        if (candidates.size() != 1 || ambiguous) {
            // Nothing the listing gives tells which of them it is: none is
            // taken for it, nothing is deleted on the server, and the
            // device shows the destination's mails as the server has them;
            // its own goes back where it was, unless the source no longer
            // has it. Without any, a whole listing says the server never
            // moved it there: deleted, the deletion took it where it was;
            // kept, the move goes again, unless the server has it in
            // neither folder.
            const bool left = mLeftSourceIds.contains(qMakePair(move.sourceFolderId, move.serverId));
            const bool gone = candidates.isEmpty() && left;
            if (ambiguous)
                qCWarning(eas) << "mail" << move.serverId << "moved from" << move.sourceFolderId
                               << "cannot be told from alike mails of" << collection.id() << ": none is taken for it";
            else if (gone)
                qCInfo(eas) << "mail" << move.serverId << "is gone from" << move.sourceFolderId << "and never came to"
                            << collection.id() << ": removing it";
            if (stored && (ambiguous || gone) && !dropMovedMail(move, ambiguous && !left))
                return collectionFailed("Can't keep a moved mail as the server holds it");
            if (!database->clearMoveInFlight(accountId(), move.sourceFolderId, move.serverId))
                return collectionFailed("Can't clear the record of a move");
            continue;
        }
        const int found = candidates.first();
        EasEmailItem item = added.at(found);
        if (stored) {
            qCInfo(eas) << "the server's mail" << item.serverId() << "is mail" << move.serverId
                        << "moved there from" << move.sourceFolderId;
            EasEmailItem done;
            done.setServerId(item.serverId());
            done.setPreviousServerId(move.serverId);
            done.setCollectionId(collection.id());
            done.setDestinationFolderId(collection.id());
            done.setSourceFolderId(move.sourceFolderId);
            done.appendChangedField(EasTag::AirSyncServerId);
            // Not stored, the server's mail comes as a new one.
            if (!storeMoves({done}).isEmpty()) {
                // The user may have moved it on meanwhile.
                mMoveSettled = true;
                added.removeAt(found);
                item.setLocalId(move.localId);
                item.appendChangedField(EasTag::AirSyncBaseFileReference);
                changed.append(item);
            }
        } else if (deletedHere) {
            qCInfo(eas) << "the server's mail" << item.serverId() << "is mail" << move.serverId
                        << "deleted on the device after its move: deleting it on the server";
            if (!mailStorage->addDeletion(localFolderId, item.serverId()))
                return collectionFailed("Can't have a moved mail's deletion go to the server");
            added.removeAt(found);
            appendOnce(mFollowedIds, collection.id());
        }
        // Found where the move put it: settled, whatever became of it since.
        if (!database->clearMoveInFlight(accountId(), move.sourceFolderId, move.serverId))
            return collectionFailed("Can't clear the record of a move");
    }
    return true;
}

bool SyncRequest::dropMovedMail(const EasDatabase::MoveInFlight &move, bool undo)
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (undo) {
        EasEmailItem item;
        item.setServerId(move.serverId);
        item.setSourceFolderId(move.sourceFolderId);
        return mailStorage && mailStorage->undoRefusedMoves({item});
    }
    return removeServerMails(move.sourceFolderId, {move.serverId});
}

bool SyncRequest::removeServerMails(const QString &collectionId, const QStringList &serverIds)
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    QList<EasEmailItem> none;
    QList<EasEmailItem> unchanged;
    return mailStorage && mailStorage->updateEmails(none, unchanged, serverIds, collectionId)
            && EasDatabase::instance()->emailItemsChanges(accountId(), none, unchanged, serverIds, collectionId);
}

bool SyncRequest::removeMailsAddedAgain(const SyncCollection &collection, const QStringList &addedIds,
                                        QStringList &deleted)
{
    // A mail deleted and then added again under its id in one reply: the
    // Delete is of the mail held before, and goes first.
    if (deleted.isEmpty() || addedIds.isEmpty())
        return true;
    const QSet<QString> added(addedIds.cbegin(), addedIds.cend());
    QStringList first;
    for (const QString &serverId : qAsConst(deleted)) {
        if (added.contains(serverId) && !mMovedAwayIds.contains(qMakePair(collection.id(), serverId)))
            appendOnce(first, serverId);
    }
    if (first.isEmpty())
        return true;
    if (!removeServerMails(collection.id(), first))
        return false;
    for (const QString &serverId : qAsConst(first))
        deleted.removeAll(serverId);
    return true;
}

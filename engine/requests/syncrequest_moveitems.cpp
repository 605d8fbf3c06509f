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
    dropCommand(mCommand);
    mMovesAnswerLost.clear();
    for (const EasDatabase::MoveInFlight &move : EasDatabase::instance()->movesInFlight(accountId()))
        mMovesAnswerLost.insert(qMakePair(move.sourceFolderId, move.serverId));
    auto *command = new MoveItemsCommand(accountId(), this);
    QSet<QString> taken;
    QList<EasDatabase::MoveInFlight> records;
    for (const EasEmailItem &mail : moved) {
        if (taken.contains(mail.serverId()))
            continue;
        taken.insert(mail.serverId());
        MoveContainer move;
        move.setSourceMessageId(mail.serverId());
        move.setSourceFolderId(mail.sourceFolderId());
        move.setDestinationFolderId(mail.destinationFolderId());
        command->appendMoveItem(move);
        EasDatabase::MoveInFlight record;
        record.sourceFolderId = mail.sourceFolderId();
        record.destinationFolderId = mail.destinationFolderId();
        record.serverId = mail.serverId();
        record.localId = mail.localId();
        record.identity = mailStorage->mailIdentity(mail.localId());
        records.append(record);
    }
    // Recorded before it leaves: should its answer be lost, the server may
    // have moved the mail, and only its listings tell.
    if (!EasDatabase::instance()->recordMovesInFlight(accountId(), records)) {
        delete command;
        qCCritical(eas) << "failed to record the moves before sending them";
        return false;
    }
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
            continue;
        }
        // Its outcome is known now, whatever it is.
        if (!EasDatabase::instance()->clearMoveInFlight(accountId(), move.sourceFolderId(), sourceId))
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
    if (!moved.isEmpty()) {
        if (!EasDatabase::instance()->updateMovedEmailItems(accountId(), moved)) {
            qCCritical(eas) << "items are not updated in Eas DB";
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return false;
        }
        if (!mailStorage->updateMovedEmails(moved)) {
            qCCritical(eas) << "items are not updated in MailStorage";
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return false;
        }
        for (const EasEmailItem &item : qAsConst(moved)) {
            mMovedAwayIds.insert(qMakePair(item.sourceFolderId(), item.previousServerId()));
            // The server holds it there now, whether a listing named it or not.
            const auto listed = mListedIds.find(item.collectionId());
            if (listed != mListedIds.end())
                listed->insert(item.serverId());
        }
    }
    if (!mailStorage->undoRefusedMoves(refused)) {
        qCCritical(eas) << "refused moves are not undone in MailStorage";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return false;
    }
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

bool SyncRequest::settleMovesInFlight(const SyncCollection &collection, const QStringList &uploadedDeletes,
                                      QList<EasEmailItem> &added, QList<EasEmailItem> &changed)
{
    EasDatabase *database = EasDatabase::instance();
    QList<EasDatabase::MoveInFlight> moves = database->movesInFlight(accountId());
    if (moves.isEmpty())
        return true;
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (!mailStorage)
        return collectionFailed("MailStorage is null");

    // The device's deletion of a mail it moved, sent under the id before the
    // move: whatever the answer (Horde says "not found", SOGo "done"), the
    // mail may be in the destination now, and the deletion follows it there.
    for (EasDatabase::MoveInFlight &move : moves) {
        if (move.sourceFolderId != collection.id() || move.deleted || !uploadedDeletes.contains(move.serverId))
            continue;
        qCInfo(eas) << "mail" << move.serverId << "deleted on the device after a move whose answer never came:"
                    << "its deletion follows it to" << move.destinationFolderId << "should it be there";
        move.deleted = true;
        if (!database->markMoveDeleted(accountId(), move.sourceFolderId, move.serverId))
            return collectionFailed("Can't keep the deletion of a moved mail");
    }

    const QString localFolderId = database->serverToLocalFolderIds(accountId()).value(collection.id());
    QList<EasEmailItem> moved;
    for (const EasDatabase::MoveInFlight &move : qAsConst(moves)) {
        if (move.destinationFolderId != collection.id())
            continue;
        int found = -1;
        for (int i = 0; i < added.size() && found < 0 && !move.identity.isEmpty(); ++i) {
            if (mailStorage->mailIdentity(added.at(i)) == move.identity)
                found = i;
        }
        if (found < 0) {
            // A whole listing of the destination without the mail: the
            // server never moved it there. Deleted, the deletion took it
            // where it was; kept, the move goes again and the server's
            // answer, no longer taken for a lost one's, settles it.
            if (!collection.moreAvailable()
                && !database->clearMoveInFlight(accountId(), move.sourceFolderId, move.serverId))
                return collectionFailed("Can't clear the record of a move");
            continue;
        }
        const unsigned long long localId = move.localId.toULongLong();
        const bool stored = mailStorage->holdsMessage(localId, MailStorage::AnyMessage, QString())
                && mailStorage->serverUidFromMessageId(localId) == move.serverId;
        const QString sourceLocalId = database->serverToLocalFolderIds(accountId()).value(move.sourceFolderId);
        const bool deleted = move.deleted
                || (!stored && mailStorage->deletedEmails(sourceLocalId).contains(move.serverId));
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
            moved.append(done);
            added.removeAt(found);
            item.setLocalId(move.localId);
            item.appendChangedField(EasTag::AirSyncBaseFileReference);
            changed.append(item);
        } else if (deleted) {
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
    if (moved.isEmpty())
        return true;
    if (!database->updateMovedEmailItems(accountId(), moved) || !mailStorage->updateMovedEmails(moved))
        return collectionFailed("Can't store the move the server's listing showed");
    for (const EasEmailItem &item : qAsConst(moved))
        mMovedAwayIds.insert(qMakePair(item.sourceFolderId(), item.previousServerId()));
    return true;
}

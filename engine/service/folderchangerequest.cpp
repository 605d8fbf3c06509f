/*
 * Sends one folder change to the server and, once it is accepted, repeats it in the local stores
 * and the engine database. startRequest() lets the subclass build the command through
 * makeCommand(), adds the stored sync key and sends it; handleFinished() sorts the reply's status;
 * processResponse() applies the change that localChanges() describes. The new key is written last,
 * in the same database call as the folders, so a failure on the way leaves the old key in place.
 * The helpers that return false or null have already ended the request, and their callers must
 * simply return, or the end would be reported twice.
 */
#include "folderchangerequest.h"

#include "calendarstorage.h"
#include "contactstorage.h"
#include "debugtools.h"
#include "easdatabase.h"
#include "folderchangecommand.h"
#include "folderstorerecord.h"
#include "foldersyncrequest.h"
#include "mailstorage.h"
#include "protocolutils.h"

namespace {
// Reply statuses handled alike for every kind of change. handleFinished() tests them before it
// looks into mKind.outcomes, so an outcome listed for one of these numbers would never be reached.
enum FolderChangeStatus {
    Undefined = 0,
    Success = 1,
    ServerError = 6,
    WrongSyncKey = 9,
    UnknownError = 11,
};
} // namespace

FolderChangeRequest::FolderChangeRequest(quint64 accountId, quint64 requestId, const Kind &kind,
                                         const QString &localId, const QString &parentLocalId,
                                         const QString &displayName, QObject *parent)
    : Request(accountId, requestId, parent)
    , mLocalId(localId)
    , mParentLocalId(parentLocalId)
    , mDisplayName(displayName)
    , mKind(kind)
{
}

QString FolderChangeRequest::commandName() const
{
    return QLatin1String(mKind.command);
}

QString FolderChangeRequest::describe() const
{
    // Parts that were not given are left out: local id "7" with server id "s7", no name and parent
    // "0" at the top reads: 7 (s7) below 0 (0).
    QStringList parts;
    if (!mLocalId.isEmpty())
        parts << QStringLiteral("%1 (%2)").arg(mLocalId, mFolder.serverId());
    if (!mDisplayName.isEmpty())
        parts << QStringLiteral("\"%1\" type %2").arg(mDisplayName, QString::number(mFolder.type()));
    if (!mParentLocalId.isEmpty())
        parts << QStringLiteral("below %1 (%2)").arg(mParentLocalId, mParentServerId);
    return parts.join(QLatin1Char(' '));
}

void FolderChangeRequest::fail(int status)
{
    // Ends the request, so a caller must do nothing more with it than return.
    setStatus(status);
    reportRequestCompleted();
}

bool FolderChangeRequest::checkName()
{
    if (!mDisplayName.isEmpty())
        return true;
    qCWarning(eas) << "Display name is empty, this is an invalid request data";
    fail(RequestStatusInvalidRequest);
    return false;
}

bool FolderChangeRequest::lookUpFolder()
{
    mFolder = EasDatabase::instance()->folderItemByLocalId(accountId(), mLocalId);
    // A folder found without a server id counts as missing too, because the server knows folders
    // only by that id.
    if (!mLocalId.isEmpty() && !mFolder.serverId().isEmpty())
        return true;
    qCCritical(eas) << "failed to find folder id by local id" << mLocalId;
    fail(RequestStatusFailed);
    return false;
}

bool FolderChangeRequest::lookUpParent()
{
    if (mParentLocalId.isEmpty()) {
        qCCritical(eas) << "failed to find parent folder id by local id" << mParentLocalId;
        fail(RequestStatusInvalidRequest);
        return false;
    }
    // The database is asked first even for "0"; only when it has no folder there is the id taken
    // as the top of the hierarchy.
    mParentServerId = EasDatabase::instance()->folderItemByLocalId(accountId(), mParentLocalId).serverId();
    if (!mParentServerId.isEmpty())
        return true;
    // Only "0" names the top: any other id without a folder is a folder that
    // is gone, and must not put the change at the top instead.
    if (mParentLocalId != QLatin1String("0")) {
        qCCritical(eas) << "failed to find parent folder id by local id" << mParentLocalId;
        fail(RequestStatusFailed);
        return false;
    }
    qCInfo(eas) << "Local folder id is 0, so parent folder is a root folder";
    // The server names the root "0" as well, so the local id can be sent unchanged.
    mParentServerId = mParentLocalId;
    return true;
}

void FolderChangeRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "No account";
        fail(RequestStatusFailed);
        return;
    }
    // This also runs again from retrySend(), when the command of the earlier try may still be
    // there. makeCommand() then repeats its checks and look-ups, so a resend uses the folder ids
    // as they are now.
    dropCommand(mCommand);
    FolderChangeCommand *command = makeCommand();
    if (!command)
        return;
    mCommand = command;
    connect(command, &BaseProtocolCommand::finished, this, &FolderChangeRequest::handleFinished);
    const QString key = EasDatabase::instance()->folderSyncKey(accountId());
    // Null means the key could not be read, which differs from an empty key: an empty one that is
    // not null goes on to the command.
    if (key.isNull()) {
        endOnFailedRead();
        return;
    }
    command->setSyncKey(key);
    command->start();
}

void FolderChangeRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

void FolderChangeRequest::handleFinished(bool success)
{
    qCInfo(eas) << "Success: " << (success ? "true" : "false");
    // Asked before anything else: when provisioning has taken over, this reply must neither set a
    // status nor end the request.
    if (provisioningTookOver(mCommand))
        return;
    if (!mCommand) {
        qCCritical(eas) << "No command object";
        fail(RequestStatusFailed);
        return;
    }
    const int status = mCommand->status();
    // Set before the success check, so that a command that failed ends the request with its own
    // status. It is also the value left standing for a status nobody handles below.
    setStatus(status);
    if (!success) {
        reportRequestCompleted();
        return;
    }

    switch (status) {
    case Success:
        resetTimeoutFactor();
        // The server's 1 is replaced by the request's own success value before the change is
        // applied, so that a fail() inside processResponse() has the last word. When that returns
        // false the end has been reported already.
        setStatus(RequestStatusSuccess);
        if (processResponse(*mCommand))
            reportRequestCompleted();
        return;
    case Undefined:
        qCCritical(eas).nospace() << "Undefined " << commandName() << " status. Something went wrong.";
        break;
    case ServerError:
        qCWarning(eas) << "Server error. Try again later or run sync request first";
        break;
    case WrongSyncKey:
        // No folder synchronisation from here: the key stays for the next one.
        qCCritical(eas) << "wrong sync key, need to resync account" << accountId();
        break;
    case UnknownError:
        qCCritical(eas) << "Unknown error on the server.";
        break;
    default:
        // The kind's own meanings come before the common ones, so a number listed here never
        // reaches handleCommonStatus().
        for (const StatusOutcome &outcome : mKind.outcomes) {
            if (outcome.status == status) {
                qCCritical(eas).noquote() << outcome.message << describe();
                fail(outcome.requestStatus);
                return;
            }
        }
        dropCommand(mCommand);
        if (handleCommonStatus(status))
            return;
        qCCritical(eas) << "Unhandled status: " << status;
        reportRequestCompleted();
        return;
    }
    // The cases that left the switch with break end here, all with the same request status; the
    // server's number does not reach the caller.
    fail(RequestStatusFailed);
}

bool FolderChangeRequest::processResponse(const FolderChangeCommand &command)
{
    EasAccount *easAccount = account();
    if (!easAccount) {
        qCCritical(eas) << "No account";
        fail(RequestStatusFailed);
        return false;
    }
    // Only the store of the folder's kind must be there: a calendar change
    // the server made is not refused for a switched-off mail service.
    const QSharedPointer<MailStorage> mail = easAccount->mailStorage();
    const QSharedPointer<ContactStorage> contacts = easAccount->contactStorage();
    const QSharedPointer<CalendarStorage> calendar = easAccount->calendarStorage();
    // Only the folder's own kind can set a message: a contacts folder without a contact store
    // stops here, while one with it goes on even if mail and calendar are both absent.
    const char *missing = mFolder.isEmail() && !mail ? "MailStorage is null"
            : mFolder.isContacts() && !contacts      ? "ContactStorage is null"
            : mFolder.isCalendar() && !calendar      ? "CalendarStorage is null"
                                                     : nullptr;
    if (missing) {
        qCCritical(eas) << missing;
        fail(RequestStatusFailed);
        return false;
    }

    QList<EasFolderItem> added;
    QList<EasFolderItem> updated;
    QStringList deleted;
    // Filled by the subclass before any store is touched, so a reply that cannot be applied
    // changes nothing locally.
    if (!localChanges(command, added, updated, deleted))
        return false;
    // Each store acts on its own kind of folder and passes over the others.
    const char *failedStore = mail && !mail->updateFolders(added, updated, deleted)              ? "mail"
            : contacts && !contacts->updateFolders(added, updated, deleted)                      ? "contacts"
            : calendar && !calendar->updateFolders(added, updated, deleted)                      ? "calendar"
                                                                                                 : nullptr;
    // The chain above passes over absent stores and stops at the first refusal: if contacts
    // refuses, calendar is not asked. The database is not written then, and the sync key does not
    // move.
    if (failedStore) {
        qCCritical(eas).nospace() << "Failed to " << mKind.action << " " << failedStore << " folder";
        fail(RequestStatusFailed);
        return false;
    }
    // Comes after the stores have accepted the folders and before the same lists go to the
    // database. The second argument is false for an account without a mail store.
    FolderSyncRequest::markSavedInStorage(added, !mail.isNull());
    FolderSyncRequest::markSavedInStorage(updated, !mail.isNull());

    const QString syncKey = command.syncKey();
    if (syncKey.isEmpty())
        qCCritical(eas) << "No FolderSync key in the reply";
    // The empty key is tested first, so the database is not written at all without a new key:
    // folders saved under the old one would no longer match it.
    if (syncKey.isEmpty()
        || !EasDatabase::instance()->folderItemsChanges(accountId(), added, updated, deleted, syncKey)) {
        qCCritical(eas).nospace() << "failed to update " << mKind.changed << " folder in EAS DB";
        // By now the stores hold the change and the database does not. Added and deleted folders
        // are recorded for the next FolderSync; updated ones are not part of the record.
        FolderStoreRecord::record(accountId(), added, deleted);
        fail(RequestStatusFailed);
        return false;
    }
    return true;
}

void FolderChangeRequest::retrySend()
{
    // When no resend is granted, the request ends with the status it already has.
    if (takeResend())
        startRequest();
    else
        reportRequestCompleted();
}

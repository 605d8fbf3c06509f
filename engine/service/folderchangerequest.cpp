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
enum FolderChangeStatus {
    Undefined = 0,
    Success = 1,
    ServerError = 6,
    WrongSyncKey = 9,
    UnknownError = 11,
};
} // namespace

FolderChangeRequest::FolderChangeRequest(quint64 accountId, quint64 requestId, const char *action,
                                         const char *changed, QObject *parent)
    : Request(accountId, requestId, parent)
    , mAction(action)
    , mChanged(changed)
{
}

void FolderChangeRequest::fail(int status)
{
    setStatus(status);
    reportRequestCompleted();
}

bool FolderChangeRequest::checkName(const QString &name)
{
    if (!name.isEmpty())
        return true;
    qCWarning(eas) << "Display name is empty, this is an invalid request data";
    fail(RequestStatusInvalidRequest);
    return false;
}

bool FolderChangeRequest::lookUpFolder(const QString &localId, EasFolderItem &folder)
{
    folder = EasDatabase::instance()->folderItemByLocalId(accountId(), localId);
    if (!localId.isEmpty() && !folder.serverId().isEmpty())
        return true;
    qCCritical(eas) << "failed to find folder id by local id" << localId;
    fail(RequestStatusFailed);
    return false;
}

bool FolderChangeRequest::lookUpParent(const QString &localId, QString &serverId)
{
    if (localId.isEmpty()) {
        qCCritical(eas) << "failed to find parent folder id by local id" << localId;
        fail(RequestStatusInvalidRequest);
        return false;
    }
    serverId = EasDatabase::instance()->folderItemByLocalId(accountId(), localId).serverId();
    if (!serverId.isEmpty())
        return true;
    // Only "0" names the top: any other id without a folder is a folder that
    // is gone, and must not put the change at the top instead.
    if (localId != QLatin1String("0")) {
        qCCritical(eas) << "failed to find parent folder id by local id" << localId;
        fail(RequestStatusFailed);
        return false;
    }
    qCInfo(eas) << "Local folder id is 0, so parent folder is a root folder";
    serverId = localId;
    return true;
}

void FolderChangeRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "No account";
        fail(RequestStatusFailed);
        return;
    }
    releaseCommand();
    FolderChangeCommand *command = makeCommand();
    if (!command)
        return;
    mCommand = command;
    connect(command, &BaseProtocolCommand::finished, this, &FolderChangeRequest::handleFinished);
    command->setSyncKey(EasDatabase::instance()->folderSyncKey(accountId()));
    command->start();
}

void FolderChangeRequest::releaseCommand()
{
    FolderChangeCommand *command = mCommand.data();
    if (!command)
        return;
    mCommand.clear();
    disconnect(command, nullptr, this, nullptr);
    command->stop();
    command->deleteLater();
}

void FolderChangeRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

void FolderChangeRequest::handleFinished(bool success)
{
    qCInfo(eas) << "Success: " << (success ? "true" : "false");
    if (mCommand && checkProvisionStatus(mCommand.data())) {
        qCInfo(eas) << "Provision request required";
        releaseCommand();
        return;
    }
    if (!mCommand) {
        qCCritical(eas) << "No command object";
        fail(RequestStatusFailed);
        return;
    }
    const int status = mCommand->status();
    setStatus(status);
    if (!success) {
        reportRequestCompleted();
        return;
    }

    switch (status) {
    case Success:
        resetTimeoutFactor();
        setStatus(RequestStatusSuccess);
        if (processResponse(*mCommand)) {
            mAttempts = 0;
            reportRequestCompleted();
        }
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
        for (const StatusOutcome &outcome : statusOutcomes()) {
            if (outcome.status == status) {
                qCCritical(eas).noquote() << outcome.message << describe();
                fail(outcome.requestStatus);
                return;
            }
        }
        releaseCommand();
        if (handleCommonStatus(status))
            return;
        qCCritical(eas) << "Unhandled status: " << status;
        reportRequestCompleted();
        return;
    }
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
    EasFolderItem kind;
    kind.setType(folderType());
    const char *missing = kind.isEmail() && !mail ? "MailStorage is null"
            : kind.isContacts() && !contacts      ? "ContactStorage is null"
            : kind.isCalendar() && !calendar      ? "CalendarStorage is null"
                                                  : nullptr;
    if (missing) {
        qCCritical(eas) << missing;
        fail(RequestStatusFailed);
        return false;
    }

    QList<EasFolderItem> added;
    QList<EasFolderItem> updated;
    QStringList deleted;
    if (!localChanges(command, added, updated, deleted))
        return false;
    // Each store acts on its own kind of folder and passes over the others.
    const char *failedStore = mail && !mail->updateFolders(added, updated, deleted)              ? "mail"
            : contacts && !contacts->updateFolders(added, updated, deleted)                      ? "contacts"
            : calendar && !calendar->updateFolders(added, updated, deleted)                      ? "calendar"
                                                                                                 : nullptr;
    if (failedStore) {
        qCCritical(eas).nospace() << "Failed to " << mAction << " " << failedStore << " folder";
        fail(RequestStatusFailed);
        return false;
    }
    FolderSyncRequest::markSavedInStorage(added, !mail.isNull());
    FolderSyncRequest::markSavedInStorage(updated, !mail.isNull());

    const QString syncKey = command.syncKey();
    if (syncKey.isEmpty())
        qCCritical(eas) << "No FolderSync key in the reply";
    if (syncKey.isEmpty()
        || !EasDatabase::instance()->folderItemsChanges(accountId(), added, updated, deleted, syncKey)) {
        qCCritical(eas).nospace() << "failed to update " << mChanged << " folder in EAS DB";
        FolderStoreRecord::record(accountId(), added, deleted);
        fail(RequestStatusFailed);
        return false;
    }
    return true;
}

void FolderChangeRequest::retrySend()
{
    const unsigned int previous = mAttempts++;
    if (previous >= unsigned(ProtocolUtils::CommandMaxRetriesCount)) {
        reportRequestCompleted();
        return;
    }
    qCInfo(eas) << "trying to send command again. Attempt: " << mAttempts;
    startRequest();
}

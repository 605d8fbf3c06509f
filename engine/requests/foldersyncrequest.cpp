#include "foldersyncrequest.h"

#include "calendarstorage.h"
#include "contactstorage.h"
#include "debugtools.h"
#include "easdatabase.h"
#include "folderstorerecord.h"
#include "foldersynccommand.h"
#include "mailstorage.h"
#include "protocolutils.h"

namespace {
enum FolderSyncStatus {
    FolderSyncSuccess = 1,
    FolderSyncServerError = 6,
    FolderSyncWrongSyncKey = 9,
    FolderSyncWrongRequest = 10,
    FolderSyncUnknownError = 11,
    FolderSyncCodeUnknown = 12,
};
} // namespace

FolderSyncRequest::FolderSyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : Request(accountId, requestId, parent)
{
}

bool FolderSyncRequest::isSyncedMailFolder(EasFolderItem::FolderType type)
{
    return type != EasFolderItem::DefaultOutboxFolder && EasFolderItem::isEmailFolder(type);
}

void FolderSyncRequest::markSavedInStorage(QList<EasFolderItem> &folders, bool mailStore)
{
    for (EasFolderItem &folder : folders) {
        if (isSyncedMailFolder(folder.type()))
            folder.setSavedInStorage(mailStore);
        else if (!folder.isCalendar())
            folder.setSavedInStorage(true);
    }
}

bool FolderSyncRequest::applyResult(EasAccount *account, const FolderSyncCommand &command, StoreFailure mode)
{
    if (!account) {
        qCCritical(eas) << "No account";
        return false;
    }
    const QSharedPointer<MailStorage> mailStorage = account->mailStorage();
    const QSharedPointer<CalendarStorage> calendarStorage = account->calendarStorage();
    if (!calendarStorage) {
        qCCritical(eas) << "CalendarStorage is null";
        return false;
    }
    const QSharedPointer<ContactStorage> contactStorage = account->contactStorage();
    if (!contactStorage) {
        qCCritical(eas) << "ContactStorage is null";
        return false;
    }

    // Each store may fill in the items (local ids, marks) for the next one.
    QList<EasFolderItem> added = command.addedItems();
    QList<EasFolderItem> updated = command.updatedItems();
    QStringList deleted = command.deletedItems();
    // What the stores already did for a folder request go to the database only.
    QList<EasFolderItem> made;
    QStringList removed;
    FolderStoreRecord::takeMade(account->id(), added, deleted, made, removed);
    const bool everyStore = mode == StoreFailure::CallEveryStore;
    bool storesUpdated = true;
    if (mailStorage && !mailStorage->updateFolders(added, updated, deleted)) {
        qCCritical(eas) << (everyStore ? "failed to update folders in Mail Storage" : "can't update mail folders");
        storesUpdated = false;
    }
    if ((storesUpdated || everyStore) && !calendarStorage->updateFolders(added, updated, deleted)) {
        qCCritical(eas) << "failed to update folders in Calendar Storage";
        storesUpdated = false;
    }
    if ((storesUpdated || everyStore) && !contactStorage->updateFolders(added, updated, deleted)) {
        qCCritical(eas) << "failed to update folders in Contact Storage";
        storesUpdated = false;
    }
    if (!storesUpdated && !everyStore)
        return false;

    markSavedInStorage(added, !mailStorage.isNull());
    markSavedInStorage(updated, !mailStorage.isNull());
    if (!EasDatabase::instance()->folderItemsChanges(account->id(), added + made, updated, deleted + removed)) {
        qCCritical(eas) << "failed to update folders in EAS DB";
        return false;
    }
    FolderStoreRecord::forget(account->id(), made, removed);
    // The database holds the folders now: the key that describes them goes
    // with them, also when a store failed.
    if (!command.syncKey().isEmpty())
        EasDatabase::instance()->setFolderSyncKey(account->id(), command.syncKey());
    return storesUpdated;
}

void FolderSyncRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "No account";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    if (mCommand) {
        FolderSyncCommand *previous = mCommand.data();
        releaseCommand();
        previous->stop();
    }
    mCommand = new FolderSyncCommand(accountId(), this);
    connect(mCommand.data(), &BaseProtocolCommand::finished, this, &FolderSyncRequest::handleFinished);
    mCommand->setSyncKey(EasDatabase::instance()->folderSyncKey(accountId()));
    mCommand->start();
    emit syncStarted(accountId(), id());
}

void FolderSyncRequest::releaseCommand()
{
    if (!mCommand)
        return;
    disconnect(mCommand.data(), nullptr, this, nullptr);
    mCommand->deleteLater();
    mCommand.clear();
}

void FolderSyncRequest::cancelRequest()
{
    if (mCommand)
        mCommand->stop();
}

void FolderSyncRequest::handleFinished(bool success)
{
    qCInfo(eas) << "Success: " << success;
    if (mCommand && checkProvisionStatus(mCommand.data())) {
        qCInfo(eas) << "Provision request required";
        releaseCommand();
        return;
    }
    if (!mCommand) {
        qCCritical(eas) << "No command object";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const int commandStatus = mCommand->status();
    setStatus(commandStatus);
    if (!success) {
        reportRequestCompleted();
        return;
    }

    switch (commandStatus) {
    case 0:
    case FolderSyncSuccess:
        resetTimeoutFactor();
        setStatus(RequestStatusSuccess);
        if (!applyResult(account(), *mCommand, StoreFailure::StopAtFirst)) {
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return;
        }
        mRetryCount = 0;
        reportRequestCompleted();
        return;
    case FolderSyncServerError:
    case FolderSyncUnknownError:
        processServerError();
        return;
    case FolderSyncWrongSyncKey:
        if (mWrongKeyHandled) {
            qCCritical(eas) << "wrong sync key again after resyncing account" << accountId();
            reportRequestCompleted();
            return;
        }
        mWrongKeyHandled = true;
        qCWarning(eas) << "wrong sync key, resyncing account" << accountId();
        if (!EasDatabase::instance()->clearAccount(accountId())) {
            qCCritical(eas) << "Failed to clear account" << accountId();
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return;
        }
        startRequest();
        return;
    case FolderSyncWrongRequest:
        qCCritical(eas) << "incorrect FolderSync request. Something wrong with the encoder";
        reportRequestCompleted();
        return;
    case FolderSyncCodeUnknown:
        qCCritical(eas) << "Unusual back-end issue on the server.";
        reportRequestCompleted();
        return;
    default:
        if (handleCommonStatus(commandStatus))
            return;
        qCCritical(eas) << "Unhandled status: " << commandStatus;
        reportRequestCompleted();
        return;
    }
}

// A server error is tried again a few times; then the request ends with it.
// Nothing local is dropped for a server's trouble.
void FolderSyncRequest::processServerError()
{
    if (mRetryCount < unsigned(ProtocolUtils::CommandMaxRetriesCount)) {
        startResendTimer();
        return;
    }
    qCWarning(eas) << "server error persists after" << mRetryCount << "resends, ending request" << id();
    reportRequestCompleted();
}

void FolderSyncRequest::retrySend()
{
    const unsigned int attempt = mRetryCount++;
    if (attempt >= unsigned(ProtocolUtils::CommandMaxRetriesCount)) {
        reportRequestCompleted();
        return;
    }
    qCInfo(eas) << "trying to send command again. Attempt: " << mRetryCount;
    startRequest();
}

QString FolderSyncRequest::commandName() const
{
    return QLatin1String(ProtocolUtils::CommandFolderSync);
}

void FolderSyncRequest::reportRequestCompleted()
{
    if (!isCompleted())
        emit syncCompleted(accountId(), id(), status());
    Request::reportRequestCompleted();
}

#include "foldersyncrequest.h"

#include "calendarstorage.h"
#include "contactstorage.h"
#include "debugtools.h"
#include "easdatabase.h"
#include "eastags.h"
#include "folderstorerecord.h"
#include "foldersynccommand.h"
#include "foldertreechanges.h"
#include "mailstorage.h"
#include "protocolutils.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QTimer>
#include <QVector>
#include <QtConcurrent>

FolderSyncRequest::FolderSyncRequest(unsigned long long accountId, unsigned long long requestId, QObject *parent)
    : Request(accountId, requestId, parent), mStepTimer(new QTimer(this))
{
    mStepTimer->setSingleShot(true);
    mStepTimer->setInterval(0);
    connect(mStepTimer, &QTimer::timeout, this, &FolderSyncRequest::applyNextStep);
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

namespace {

// How long a step of a large reply may hold the event loop, in ms: a step
// stores slices of folders until the clock passes this, so a load that
// slows the stores shortens the step rather than lengthening the gap. A
// slice is sized from the pace of the one before to take kSliceMilliseconds,
// the most a step runs over. Both follow the time scale.
const int kStepMilliseconds = 40;
const int kSliceMilliseconds = 10;
const int kFirstFoldersPerStep = 4;
const int kMaxFoldersPerStep = 512;

// Parents before the folders under them, in the order given otherwise, so
// that a folder stored in a later step than its parent finds it made.
QList<EasFolderItem> parentsFirst(const QList<EasFolderItem> &folders)
{
    QHash<QString, int> indexById;
    for (int i = 0; i < folders.size(); ++i)
        indexById.insert(folders.at(i).serverId(), i);
    QList<EasFolderItem> ordered;
    QVector<bool> placed(folders.size(), false);
    for (int i = 0; i < folders.size(); ++i) {
        // The chain of parents not yet placed, the top one first.
        QList<int> chain;
        QSet<int> seen;
        for (int at = i; at >= 0 && !placed.at(at) && !seen.contains(at);
             at = indexById.value(folders.at(at).serverParentId(), -1)) {
            seen.insert(at);
            chain.prepend(at);
        }
        for (int at : qAsConst(chain)) {
            placed[at] = true;
            ordered.append(folders.at(at));
        }
    }
    return ordered;
}

} // namespace

// One reply on its way into the stores and the database, a step at a time.
struct FolderSyncRequest::ReplyApplication
{
    QSharedPointer<MailStorage> mailStorage;
    QSharedPointer<CalendarStorage> calendarStorage;
    QSharedPointer<ContactStorage> contactStorage;
    QList<FolderTreeChanges::Step> steps;
    int next = 0;
    // The adds and updates of the next step already stored, and how many
    // the last call stored.
    int taken = 0;
    int applied = 0;
    QList<EasFolderItem> made;
    QStringList removed;
    QString syncKey;
    StoreFailure mode = StoreFailure::StopAtFirst;
    bool storesUpdated = true;
    // The folders' local ids as the database holds them, read once for
    // the stores and kept by what each step writes there: a large tree is
    // not read again for every step.
    QMap<QString, QString> folderIds;
    // The steps' adds put parents first already, off the main thread.
    bool parentsFirst = false;

    void beginSteps();
    ~ReplyApplication();
    void keepFolderIds(const QList<EasFolderItem> &stored, const QList<EasFolderItem> &updated,
                       const QStringList &gone);
};

void FolderSyncRequest::ReplyApplication::beginSteps()
{
    if (mailStorage)
        mailStorage->beginFolderSteps(&folderIds);
    calendarStorage->beginFolderSteps(&folderIds);
    contactStorage->beginFolderSteps(&folderIds);
}

FolderSyncRequest::ReplyApplication::~ReplyApplication()
{
    if (mailStorage)
        mailStorage->endFolderSteps(&folderIds);
    if (calendarStorage)
        calendarStorage->endFolderSteps(&folderIds);
    if (contactStorage)
        contactStorage->endFolderSteps(&folderIds);
}

void FolderSyncRequest::ReplyApplication::keepFolderIds(const QList<EasFolderItem> &stored,
                                                        const QList<EasFolderItem> &updated, const QStringList &gone)
{
    // As the database takes them: a row's local id is set when given.
    for (const QList<EasFolderItem> *folders : {&stored, &updated}) {
        for (const EasFolderItem &folder : *folders) {
            if (!folder.serverId().isEmpty() && !folder.localId().isEmpty())
                folderIds.insert(folder.serverId(), folder.localId());
        }
    }
    for (const QString &serverId : gone)
        folderIds.remove(serverId);
}

bool FolderSyncRequest::applyResult(EasAccount *account, const FolderSyncCommand &command, StoreFailure mode)
{
    const QSharedPointer<ReplyApplication> application = prepareApplication(account, command, mode);
    if (!application)
        return false;
    while (application->next < application->steps.size()) {
        if (!applyStep(account, *application, 0))
            return false;
    }
    return finishApplication(account, *application);
}

// A reply's changes as the command and the database give them.
struct FolderSyncRequest::ReplyChanges
{
    QList<EasFolderItem> held;
    QList<EasFolderItem> added;
    QList<EasFolderItem> updated;
    QStringList deleted;
};

QSharedPointer<FolderSyncRequest::ReplyApplication>
FolderSyncRequest::prepareApplication(EasAccount *account, const FolderSyncCommand &command, StoreFailure mode)
{
    ReplyChanges changes;
    const QSharedPointer<ReplyApplication> application = takeReply(account, command, mode, changes);
    if (application)
        beginApplication(account->id(), *application, planSteps(changes));
    return application;
}

QSharedPointer<FolderSyncRequest::ReplyApplication>
FolderSyncRequest::takeReply(EasAccount *account, const FolderSyncCommand &command, StoreFailure mode,
                             ReplyChanges &changes)
{
    if (!account) {
        qCCritical(eas) << "No account";
        return {};
    }
    QSharedPointer<ReplyApplication> application(new ReplyApplication);
    application->mailStorage = account->mailStorage();
    application->calendarStorage = account->calendarStorage();
    if (!application->calendarStorage) {
        qCCritical(eas) << "CalendarStorage is null";
        return {};
    }
    application->contactStorage = account->contactStorage();
    if (!application->contactStorage) {
        qCCritical(eas) << "ContactStorage is null";
        return {};
    }

    changes.added = command.addedItems();
    changes.updated = command.updatedItems();
    changes.deleted = command.deletedItems();
    if (!keepKnownFolders(account->id(), changes.added, changes.updated, changes.deleted))
        return {};
    // What the stores already did for a folder request go to the database only.
    FolderStoreRecord::takeMade(account->id(), changes.added, changes.deleted, application->made,
                                application->removed);
    changes.held = EasDatabase::instance()->accountFolderItems(account->id());
    application->syncKey = command.syncKey();
    application->mode = mode;
    return application;
}

QList<FolderTreeChanges::Step> FolderSyncRequest::planSteps(const ReplyChanges &changes)
{
    return FolderTreeChanges::ofReply(changes.held, changes.added, changes.updated, changes.deleted);
}

void FolderSyncRequest::beginApplication(quint64 accountId, ReplyApplication &application,
                                         const QList<FolderTreeChanges::Step> &steps)
{
    application.steps = steps;
    application.folderIds = EasDatabase::instance()->serverToLocalFolderIds(accountId);
    application.beginSteps();
}

bool FolderSyncRequest::applyStep(EasAccount *account, ReplyApplication &application, int maxFolders)
{
    if (!account) {
        qCCritical(eas) << "No account";
        return false;
    }
    const int i = application.next;
    FolderTreeChanges::Step &whole = application.steps[i];
    const int total = whole.added.size() + whole.updated.size();
    const bool first = i == 0 && application.taken == 0;
    FolderTreeChanges::Step step;
    if (maxFolders <= 0 || (application.taken == 0 && total <= maxFolders)) {
        step = whole;
        application.taken = total;
    } else {
        // A part of the step: its adds and updates in order, its removals
        // with the last part, as a store takes a subtree's removal whole.
        if (application.taken == 0 && !application.parentsFirst)
            whole.added = parentsFirst(whole.added);
        const int end = qMin(total, application.taken + maxFolders);
        for (int k = application.taken; k < end; ++k) {
            if (k < whole.added.size())
                step.added.append(whole.added.at(k));
            else
                step.updated.append(whole.updated.at(k - whole.added.size()));
        }
        if (end == total)
            step.deleted = whole.deleted;
        application.taken = end;
    }
    const bool stepDone = application.taken == total;
    const bool last = stepDone && i == application.steps.size() - 1;
    application.applied = step.added.size() + step.updated.size();

    const bool everyStore = application.mode == StoreFailure::CallEveryStore;
    bool &storesUpdated = application.storesUpdated;
    // Each store may fill in the items (local ids, marks) for the next one.
    if (application.mailStorage
        && !application.mailStorage->updateFolders(step.added, step.updated, step.deleted)) {
        qCCritical(eas) << (everyStore ? "failed to update folders in Mail Storage" : "can't update mail folders");
        storesUpdated = false;
    }
    if ((storesUpdated || everyStore)
        && !application.calendarStorage->updateFolders(step.added, step.updated, step.deleted)) {
        qCCritical(eas) << "failed to update folders in Calendar Storage";
        storesUpdated = false;
    }
    if ((storesUpdated || everyStore)
        && !application.contactStorage->updateFolders(step.added, step.updated, step.deleted)) {
        qCCritical(eas) << "failed to update folders in Contact Storage";
        storesUpdated = false;
    }
    if (!storesUpdated && !everyStore)
        return false;

    markSavedInStorage(step.added, !application.mailStorage.isNull());
    markSavedInStorage(step.updated, !application.mailStorage.isNull());
    const QList<EasFolderItem> stored = last ? step.added + application.made : step.added;
    const QStringList gone = first ? step.deleted + application.removed : step.deleted;
    if (!EasDatabase::instance()->folderItemsChanges(account->id(), stored, step.updated, gone)) {
        qCCritical(eas) << "failed to update folders in EAS DB";
        return false;
    }
    application.keepFolderIds(stored, step.updated, gone);
    if (stepDone) {
        // Stored: its folders need not be held any longer.
        whole = FolderTreeChanges::Step();
        application.taken = 0;
        ++application.next;
    }
    return true;
}

bool FolderSyncRequest::finishApplication(EasAccount *account, ReplyApplication &application)
{
    if (!account) {
        qCCritical(eas) << "No account";
        return false;
    }
    FolderStoreRecord::forget(account->id(), application.made, application.removed);
    // The database holds the folders now: the key that describes them goes
    // with them, also when a store failed. The mark of the reply stays then,
    // so that the next list comes from "0" and reaches that store.
    if (!application.syncKey.isEmpty()
        && !EasDatabase::instance()->setFolderSyncKey(account->id(), application.syncKey)) {
        qCCritical(eas) << "failed to store the folder sync key";
        return false;
    }
    if (application.storesUpdated && !EasDatabase::instance()->markHierarchyApplying(account->id(), false))
        qCWarning(eas) << "can't clear the mark of the folder hierarchy";
    return application.storesUpdated;
}

// A hierarchy sent from "0" comes whole, as adds. After a restart the
// database still holds the folders, whose stores keep the device's own
// items: a folder that comes again is the same folder, and one that does not
// is gone.
bool FolderSyncRequest::keepKnownFolders(quint64 accountId, QList<EasFolderItem> &added,
                                         QList<EasFolderItem> &updated, QStringList &deleted)
{
    EasDatabase *database = EasDatabase::instance();
    const QString key = database->folderSyncKey(accountId);
    if (key.isNull())
        return false;
    if (!key.isEmpty() && key != QLatin1String(ProtocolUtils::InitialSyncKey))
        return true;
    QMap<QString, QString> known = database->serverToLocalFolderIds(accountId);
    known.remove(QString());
    if (known.isEmpty())
        return true;
    const QMap<QString, QString> renamed = foldersUnderNewIds(accountId, added, known);
    if (!database->changeFolderServerIds(accountId, renamed)) {
        qCCritical(eas) << "failed to give folders their new server ids";
        return false;
    }
    for (auto it = renamed.cbegin(); it != renamed.cend(); ++it) {
        qCInfo(eas) << "Folder" << it.key() << "comes again as" << it.value();
        known.insert(it.value(), known.take(it.key()));
    }
    for (int i = added.size() - 1; i >= 0; --i) {
        const QString serverId = added.at(i).serverId();
        if (!known.contains(serverId))
            continue;
        EasFolderItem folder = added.takeAt(i);
        folder.setLocalId(known.take(serverId));
        folder.appendChangedField(EasTag::FolderHierarchyDisplayName);
        folder.appendChangedField(EasTag::FolderHierarchyParentId);
        folder.appendChangedField(EasTag::FolderHierarchyType);
        updated.prepend(folder);
    }
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (!deleted.contains(it.key()))
            deleted.append(it.key());
    }
    return true;
}

// Some servers give every folder a new server id when the hierarchy starts
// from "0". A known folder that did not come again under its id is the added
// one of the same type and name under the same parent (the parent found the
// same way, or the top of both); where two known or two added folders read
// alike, neither is taken.
QMap<QString, QString> FolderSyncRequest::foldersUnderNewIds(quint64 accountId, const QList<EasFolderItem> &added,
                                                             const QMap<QString, QString> &known)
{
    // The old server id of each added folder known already.
    QMap<QString, QString> oldIds;
    for (const EasFolderItem &folder : added) {
        if (known.contains(folder.serverId()))
            oldIds.insert(folder.serverId(), folder.serverId());
    }
    QList<EasFolderItem> gone;
    if (oldIds.size() < known.size()) {
        for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(accountId)) {
            if (known.contains(folder.serverId()) && !oldIds.contains(folder.serverId()))
                gone.append(folder);
        }
    }
    const auto isTop = [](const QString &parent) { return parent.isEmpty() || parent == QLatin1String("0"); };
    const auto likeness = [](const EasFolderItem &folder, const QString &oldParent) -> QString {
        return QStringLiteral("%1/%2/%3").arg(int(folder.type())).arg(oldParent.size()).arg(oldParent)
                + folder.displayName();
    };
    QMap<QString, QString> newIdsByOld;
    for (bool found = !gone.isEmpty(); found;) {
        found = false;
        QHash<QString, QStringList> goneByLikeness;
        for (const EasFolderItem &folder : qAsConst(gone)) {
            if (!newIdsByOld.contains(folder.serverId())) {
                const QString parent = isTop(folder.serverParentId()) ? QString() : folder.serverParentId();
                goneByLikeness[likeness(folder, parent)].append(folder.serverId());
            }
        }
        QHash<QString, QStringList> addedByLikeness;
        for (const EasFolderItem &folder : added) {
            if (oldIds.contains(folder.serverId()))
                continue;
            const QString parent = isTop(folder.serverParentId()) ? QString() : oldIds.value(folder.serverParentId());
            if (isTop(folder.serverParentId()) || !parent.isEmpty())
                addedByLikeness[likeness(folder, parent)].append(folder.serverId());
        }
        for (auto it = addedByLikeness.cbegin(); it != addedByLikeness.cend(); ++it) {
            const QStringList old = goneByLikeness.value(it.key());
            if (it.value().size() != 1 || old.size() != 1)
                continue;
            oldIds.insert(it.value().first(), old.first());
            newIdsByOld.insert(old.first(), it.value().first());
            found = true;
        }
    }
    return newIdsByOld;
}

QString FolderSyncRequest::keyToSend(quint64 accountId)
{
    EasDatabase *database = EasDatabase::instance();
    const QLatin1String initial(ProtocolUtils::InitialSyncKey);
    QString key = database->folderSyncKey(accountId);
    if (key.isNull())
        return key;
    if (!key.isEmpty() && key != initial && database->hierarchyApplying(accountId)) {
        qCWarning(eas) << "the last FolderSync reply was lost or not stored whole, taking the folder list again from \"0\"";
        if (database->setFolderSyncKey(accountId, initial))
            key = initial;
    }
    if (!database->markHierarchyApplying(accountId, true))
        qCWarning(eas) << "can't mark the folder hierarchy before its FolderSync";
    return key;
}

void FolderSyncRequest::replyEnded(quint64 accountId, const BaseProtocolCommand &command)
{
    // A request the server may have carried out stays marked until a reply
    // tells what became of it: a lost, cut, unreadable or oversized reply
    // leaves the server's new key unknown. An error page is the server's
    // trouble, no FolderSync carried out. A reply that carries the folder
    // list keeps its mark until applyResult() has stored it.
    const int status = command.status();
    if (status == 0 || status == FolderSyncSuccess)
        return;
    const bool told = (status > 0 && status < BaseProtocolCommand::NetworkErrorBase)
            || status == BaseProtocolCommand::NotWbxmlReplyStatus;
    if (command.delivery() == BaseProtocolCommand::Delivery::Unknown && !told)
        return;
    if (!EasDatabase::instance()->markHierarchyApplying(accountId, false))
        qCWarning(eas) << "can't clear the mark of the folder hierarchy";
}

bool FolderSyncRequest::keepsServerItems(quint64 accountId, const EasFolderItem &folder)
{
    const EasDatabase *database = EasDatabase::instance();
    if (folder.isCalendar())
        return !database->localCalendarIds(accountId, folder.serverId()).isEmpty();
    if (folder.isContacts())
        return !database->localContactIds(accountId, folder.serverId()).isEmpty();
    if (isSyncedMailFolder(folder.type()))
        return !database->serverToLocalEmailIds(accountId, folder.serverId()).isEmpty();
    return false;
}

FolderSyncRequest::HierarchyRestart FolderSyncRequest::restartHierarchy(EasAccount *account, bool &handled)
{
    if (!account) {
        qCCritical(eas) << "No account";
        return HierarchyRestart::Failed;
    }
    if (handled) {
        qCCritical(eas) << "wrong sync key again after resyncing account" << account->id();
        return HierarchyRestart::Refused;
    }
    handled = true;
    EasDatabase *database = EasDatabase::instance();
    QList<EasFolderItem> folders;
    const QStringList serverIds = database->serverToLocalFolderIds(account->id()).keys();
    bool dropped = true;
    for (const QString &serverId : serverIds) {
        EasFolderItem folder = database->folderItemByServerId(account->id(), serverId);
        // A mail folder is taken again in place: the listing from "0" finds
        // its mails by server id, so they keep their local ids, and what a
        // whole listing leaves out goes then.
        if (isSyncedMailFolder(folder.type()) && !database->serverToLocalEmailIds(account->id(), serverId).isEmpty()) {
            if (!database->markCollectionRetaken(account->id(), serverId, EasDatabase::Retake::AfterRefusedKey)) {
                qCCritical(eas) << "Failed to mark folder" << serverId << "of account" << account->id()
                                << "for a listing from the start";
                dropped = false;
                continue;
            }
        } else if (!dropServerItems(account, folder, true)) {
            // A folder whose items could not be dropped keeps its key and
            // every mapping; the restart fails, and comes again.
            qCCritical(eas) << "Failed to drop the items of folder" << serverId << "of account" << account->id();
            dropped = false;
            continue;
        }
        folder.setSyncKey(QLatin1String(ProtocolUtils::InitialSyncKey));
        folder.appendChangedField(EasTag::AirSyncSyncKey);
        folders.append(folder);
    }
    if (!database->updateFolderItems(account->id(), folders) || !dropped
        || !database->setFolderSyncKey(account->id(), QLatin1String(ProtocolUtils::InitialSyncKey))) {
        qCCritical(eas) << "Failed to clear account" << account->id();
        return HierarchyRestart::Failed;
    }
    account->setFirstSyncCompleted(false);
    return HierarchyRestart::Restarted;
}

FolderSyncRequest::HierarchyRestart FolderSyncRequest::restartUnreadableHierarchy(EasAccount *account,
                                                                                 bool &handled)
{
    const QString key = account ? EasDatabase::instance()->folderSyncKey(account->id()) : QString();
    if (key.isEmpty() || key == QLatin1String(ProtocolUtils::InitialSyncKey))
        return HierarchyRestart::Refused;
    if (handled)
        return HierarchyRestart::Refused;
    handled = true;
    // The server may have carried out what it could not answer: as after a
    // lost reply, the folder list comes again from "0" and the folders it
    // names again keep their items, local ids and collection keys.
    qCWarning(eas) << "FolderSync replies stay unreadable, taking the folder list again from \"0\"";
    if (!EasDatabase::instance()->setFolderSyncKey(account->id(), QLatin1String(ProtocolUtils::InitialSyncKey))) {
        qCCritical(eas) << "can't take the folder list again for account" << account->id();
        return HierarchyRestart::Failed;
    }
    return HierarchyRestart::Restarted;
}

bool FolderSyncRequest::dropServerItems(EasAccount *account, const EasFolderItem &folder, bool keepLocalChanges,
                                        const QSet<QString> *listed)
{
    EasDatabase *database = EasDatabase::instance();
    const quint64 accountId = account->id();
    const QString serverId = folder.serverId();
    // The folder's mappings go, but those of the items the store kept.
    QStringList kept;
    QStringList *keep = keepLocalChanges ? &kept : nullptr;
    const auto dropped = [&kept, listed](const QStringList &mapped) {
        QSet<QString> spared(kept.cbegin(), kept.cend());
        if (listed)
            spared.unite(*listed);
        QStringList gone;
        for (const QString &id : mapped) {
            if (!spared.contains(id))
                gone.append(id);
        }
        return gone;
    };
    if (folder.isCalendar()) {
        const QSharedPointer<CalendarStorage> calendarStorage = account->calendarStorage();
        if (!calendarStorage) {
            qCCritical(eas) << "CalendarStorage is null";
            return false;
        }
        // A store that could not drop keeps every mapping, and the road fails.
        if (!calendarStorage->cleanUpFolder(folder, keep, listed)) {
            qCCritical(eas) << "failed to drop the events of folder" << serverId;
            return false;
        }
        if (kept.isEmpty() && !listed)
            database->clearCalendarFolder(accountId, serverId);
        else
            database->deleteCalendarItems(accountId,
                                          dropped(database->serverToLocalCalendarIds(accountId, serverId).keys()),
                                          serverId);
    } else if (folder.isContacts()) {
        const QSharedPointer<ContactStorage> contactStorage = account->contactStorage();
        if (!contactStorage) {
            qCCritical(eas) << "ContactStorage is null";
            return false;
        }
        if (!contactStorage->dropServerContacts(serverId, keep, listed)) {
            qCCritical(eas) << "failed to drop the contacts of folder" << serverId;
            return false;
        }
        if (kept.isEmpty() && !listed)
            database->clearContactsFolder(accountId, serverId);
        else
            database->deleteContactsItems(accountId,
                                          dropped(database->localToServerContactIds(accountId, serverId).values()),
                                          serverId);
    } else if (isSyncedMailFolder(folder.type())) {
        const QSharedPointer<MailStorage> mailStorage = account->mailStorage();
        if (!mailStorage) {
            qCCritical(eas) << "MailStorage is null";
            return false;
        }
        mailStorage->cleanUpFolder(folder, keep, listed);
        if (kept.isEmpty() && !listed)
            database->clearEmailFolder(accountId, serverId);
        else
            database->deleteEmailItems(accountId, dropped(database->serverToLocalEmailIds(accountId, serverId).keys()),
                                       serverId);
    }
    return true;
}

void FolderSyncRequest::startRequest()
{
    if (!account()) {
        qCCritical(eas) << "No account";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    dropCommand(mCommand);
    const QString key = keyToSend(accountId());
    if (key.isNull()) {
        endOnFailedRead();
        return;
    }
    mCommand = new FolderSyncCommand(accountId(), this);
    connect(mCommand.data(), &BaseProtocolCommand::finished, this, &FolderSyncRequest::handleFinished);
    mCommand->setSyncKey(key);
    mCommand->start();
    emit syncStarted(accountId(), id());
}

void FolderSyncRequest::cancelRequest()
{
    // A reply stored in part keeps its mark: the next list comes from "0".
    mApplication.reset();
    mStepTimer->stop();
    if (mPlanning) {
        mPlanning->deleteLater();
        mPlanning.clear();
    }
    if (mCommand)
        mCommand->stop();
}

// The steps are worked out off the main thread, from what the database
// held when the reply came, as they are stored over later turns anyway: for
// a large tree that work takes long.
void FolderSyncRequest::startApplication()
{
    ReplyChanges changes;
    mApplication = takeReply(account(), *mCommand, StoreFailure::StopAtFirst, changes);
    mFoldersPerStep = kFirstFoldersPerStep;
    if (!mApplication) {
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    auto *watcher = new QFutureWatcher<QList<FolderTreeChanges::Step>>(this);
    mPlanning = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher]() {
        watcher->deleteLater();
        // A cancel, or a later reply, left these steps behind.
        if (mPlanning != watcher)
            return;
        mPlanning.clear();
        if (!mApplication || isCompleted())
            return;
        mApplication->parentsFirst = true;
        beginApplication(accountId(), *mApplication, watcher->result());
        applyNextStep();
    });
    watcher->setFuture(QtConcurrent::run([changes]() {
        QList<FolderTreeChanges::Step> steps = planSteps(changes);
        for (FolderTreeChanges::Step &step : steps)
            step.added = parentsFirst(step.added);
        return steps;
    }));
}

// A large reply is stored a step at a time, so that the daemon's other
// requests, pushes and D-Bus calls are served between the steps.
void FolderSyncRequest::applyNextStep()
{
    if (!mApplication || isCompleted())
        return;
    // Held while a slice runs: a cancel from within a store must not free it.
    const QSharedPointer<ReplyApplication> application = mApplication;
    QElapsedTimer step;
    step.start();
    do {
        const qint64 sliceStart = step.nsecsElapsed();
        if (!applyStep(account(), *application, mFoldersPerStep)) {
            mApplication.reset();
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return;
        }
        if (mApplication != application || isCompleted())
            return;
        // The next slice sized to the pace of this one, growing no more
        // than twofold.
        const qint64 took = qMax<qint64>(1, step.nsecsElapsed() - sliceStart);
        if (application->applied > 0) {
            const qint64 fits = application->applied * scaled(kSliceMilliseconds) * 1000000 / took;
            mFoldersPerStep = int(qBound<qint64>(1, qMin<qint64>(fits, 2 * mFoldersPerStep), kMaxFoldersPerStep));
        }
    } while (application->next < application->steps.size() && step.elapsed() < scaled(kStepMilliseconds));
    if (mApplication->next < mApplication->steps.size()) {
        mStepTimer->start();
        return;
    }
    const bool applied = finishApplication(account(), *mApplication);
    mApplication.reset();
    if (!applied)
        setStatus(RequestStatusFailed);
    reportRequestCompleted();
}

void FolderSyncRequest::handleFinished(bool success)
{
    qCInfo(eas) << "Success: " << success;
    if (mCommand)
        replyEnded(accountId(), *mCommand);
    if (provisioningTookOver(mCommand))
        return;
    if (!mCommand) {
        qCCritical(eas) << "No command object";
        setStatus(RequestStatusFailed);
        reportRequestCompleted();
        return;
    }
    const int commandStatus = mCommand->status();
    setStatus(commandStatus);
    if (!success) {
        if (handleCommonStatus(commandStatus))
            return;
        if (commandStatus == BaseProtocolCommand::NotWbxmlReplyStatus
            && restartUnreadableHierarchy(account(), mWrongKeyHandled) == HierarchyRestart::Restarted) {
            resetResends();
            startRequest();
            return;
        }
        reportRequestCompleted();
        return;
    }

    switch (commandStatus) {
    case 0:
    case FolderSyncSuccess:
        resetTimeoutFactor();
        setStatus(RequestStatusSuccess);
        startApplication();
        return;
    case FolderSyncServerError:
    case FolderSyncUnknownError:
        processServerError();
        return;
    case FolderSyncWrongSyncKey:
        qCWarning(eas) << "wrong sync key, resyncing account" << accountId();
        switch (restartHierarchy(account(), mWrongKeyHandled)) {
        case HierarchyRestart::Restarted:
            startRequest();
            return;
        case HierarchyRestart::Refused:
            reportRequestCompleted();
            return;
        case HierarchyRestart::Failed:
            setStatus(RequestStatusFailed);
            reportRequestCompleted();
            return;
        }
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
    if (resendsLeft()) {
        startResendTimer();
        return;
    }
    qCWarning(eas) << "server error persists after" << ProtocolUtils::CommandMaxRetriesCount
                   << "resends, ending request" << id();
    reportRequestCompleted();
}

void FolderSyncRequest::retrySend()
{
    if (takeResend())
        startRequest();
    else
        reportRequestCompleted();
}

QString FolderSyncRequest::workKey() const
{
    return QStringLiteral("folder sync");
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

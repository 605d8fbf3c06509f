/*
 * Keeps a notebook in the device's calendar storage for each calendar folder of an account: it
 * makes, renames, hides and removes notebooks, takes the server's events out of them and records
 * sync times. Changes are staged in mStorage and mCalendar and then saved. A road that drops
 * events notes the storage's write sequence first, asks mDeviceState what the device holds, stages
 * the rest, and is run again by writeAsRead when one of those events was written meanwhile. The
 * engine database holds the folders and the mappings from server ids to local ids, and mEnabled
 * gates the folder and sync time calls, so init() has to come first.
 */
#include "calendarstorageimpl.h"

#include "calendaraccountconfiguration.h"
#include "calendareventproperties.h"
#include "debugtools.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "emailaccountconfiguration.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"
#include "protocolutils.h"

#include <QSet>

#include <algorithm>

namespace {

const int kLocalChangesDelayMs = 500;
// Times a road's removals are stored again when the device keeps writing
// their events meanwhile.
const int kRoadAttempts = 3;
const QByteArray kUserPrincipalEmail("userPrincipalEmail");
// Ties a notebook to its server folder. accountsNotebooks() finds a notebook left behind by it,
// and settleKeptNotebooks() learns from it whose mappings to clear, so it has to follow when a
// folder's server id changes.
const QByteArray kServerIdProperty("serverId");

// Asks by account id alone, which is all cleanUpDeletedAccounts() is given.
QList<EasFolderItem> calendarFoldersByType(quint64 accountId)
{
    return EasDatabase::instance()->folderItemsByFolderType(accountId, EasFolderItem::DefaultCalendarFolder)
            + EasDatabase::instance()->folderItemsByFolderType(accountId, EasFolderItem::UserCreatedCalendarFolder);
}

bool isCalendarType(EasFolderItem::FolderType type)
{
    return type == EasFolderItem::DefaultCalendarFolder || type == EasFolderItem::UserCreatedCalendarFolder;
}

// A notebook this account's calendar service made.
bool isAccountsNotebook(const mKCal::Notebook::Ptr &notebook, quint64 accountId)
{
    // Both the account and the plugin name must match, and a null notebook does not.
    // keepDevicesEvents() clears the two to turn a notebook into the device's own; from then on
    // this is false and the roads that remove the account's notebooks pass it by.
    return notebook && notebook->account() == QString::number(accountId)
           && notebook->pluginName() == ExchangeActiveSync::ExchangeCalendarPluginName;
}

} // namespace

// Opens no storage: enable() or updateVisibilities() does that on first need. mDeviceState keeps a
// reference to this object, which is still being built here.
CalendarStorageImpl::CalendarStorageImpl(EasAccount &account, QObject *parent)
    : CalendarStorage(parent)
    , mAccount(account)
    , mDeviceState(*this)
{
    mLocalChangesTimer.setSingleShot(true);
    mLocalChangesTimer.setInterval(kLocalChangesDelayMs);
    connect(&mLocalChangesTimer, &QTimer::timeout, this, &CalendarStorageImpl::handleLocalUpdates);
    connect(&mAccount, &EasAccount::calendarConfigurationChanged, this, &CalendarStorageImpl::onConfigurationChanged);
    connect(&mAccount, &EasAccount::emailConfigurationChanged, this, &CalendarStorageImpl::onEmailConfigurationChanged);
}

CalendarStorageImpl::~CalendarStorageImpl()
{
    // The observer goes before the close, so that closing cannot call back into an object on its
    // way out, and the storage is let go before the calendar it fills.
    if (mStorage) {
        mStorage->unregisterObserver(this);
        mStorage->close();
    }
    mStorage.reset();
    mCalendar.reset();
}

// Drops what was staged and not saved. Notebooks and events fetched before belong to the storage
// let go here, so a caller that opens it again must fetch them again.
void CalendarStorageImpl::releaseStorage()
{
    if (mStorage) {
        mStorage->unregisterObserver(this);
        mStorage->close();
    }
    mStorage.reset();
    mCalendar.reset();
}

// Empties the calendar in memory, so that the next load brings the events as the storage has them
// now and not as an earlier road read them.
void CalendarStorageImpl::readCalendarAfresh()
{
    if (mCalendar)
        mCalendar->close();
}

bool CalendarStorageImpl::init()
{
    return handleEnabledUpdated();
}

// Starts from a new calendar and storage, even when one is open: writeAsRead() relies on this to
// throw away the staged changes of a failed write. On failure both pointers are null, which is
// what the callers test for.
bool CalendarStorageImpl::initStorage()
{
    releaseStorage();
    mCalendar.reset(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()));
    mStorage = mKCal::ExtendedCalendar::defaultStorage(mCalendar);
    if (!mStorage) {
        qCCritical(eas) << "Cannot create storage object";
        mCalendar.reset();
        return false;
    }
    if (!mStorage->open()) {
        mStorage.reset();
        mCalendar.reset();
        return false;
    }
    mStorage->registerObserver(this);
    readOwnWrites();
    return true;
}

// Runs at the start and at each change of the calendar configuration. enable() and disable()
// return at once when the service is already in that state, so for an account switched off with
// its calendar service still on only the visibility changes.
bool CalendarStorageImpl::handleEnabledUpdated()
{
    const QSharedPointer<CalendarAccountConfiguration> configuration = mAccount.calendarConfiguration();
    if (!configuration) {
        qCCritical(eas) << "No calendar config";
        return false;
    }
    if (configuration->enabled()) {
        if (!enable()) {
            qCCritical(eas) << "Cannot enable";
            return false;
        }
    } else if (!disable()) {
        qCCritical(eas) << "Cannot disable";
        return false;
    }
    // A switched-off service's calendars stay, hidden until it is back.
    updateVisibilities(mAccount.enabled() && configuration->enabled());
    return true;
}

// All or nothing: when a folder gets no notebook, or the database does not take the new local ids,
// the notebooks of this run are removed, their folders go back to the initial sync key, and
// mEnabled stays false, so that the next call tries again.
bool CalendarStorageImpl::enable()
{
    if (mEnabled) {
        qCInfo(eas) << "Already enabled";
        return true;
    }
    if (!mStorage && (!initStorage() || !mStorage)) {
        qCCritical(eas) << "Cannot init the storage";
        return false;
    }
    const quint64 accountId = mAccount.id();
    QList<EasFolderItem> folders = EasDatabase::instance()->calendarFolderItems(accountId);
    QList<EasFolderItem> created;
    bool failed = false;
    // Read once before the loop, so that createNotebook() need not walk all notebooks for each
    // folder.
    const QHash<QString, QString> strays = accountsNotebooks();
    for (EasFolderItem &folder : folders) {
        if (!folder.isCalendar()) {
            qCWarning(eas) << "Non-calendar item:" << folder.serverId();
            continue;
        }
        // A folder recorded as stored gets no second notebook. Only its plugin name is brought up
        // to date, because isAccountsNotebook() goes by it; a failure there is logged and does not
        // stop the service from being enabled.
        if (folder.savedInStorage()) {
            qCWarning(eas) << "Already created item:" << folder.serverId();
            const mKCal::Notebook::Ptr notebook = mStorage->notebook(folder.localId());
            if (!notebook) {
                qCWarning(eas) << "No notebook, cannot check plugin name for notebook" << folder.localId();
            } else if (notebook->pluginName() != ExchangeActiveSync::ExchangeCalendarPluginName) {
                const QString oldName = notebook->pluginName();
                notebook->setPluginName(ExchangeActiveSync::ExchangeCalendarPluginName);
                if (mStorage->updateNotebook(notebook))
                    qCInfo(eas) << "notebook" << folder.localId() << "updated with a new plugin name"
                                << notebook->pluginName();
                else
                    qCCritical(eas) << " failed to update notebook" << folder.localId()
                                    << " pluginName. Old plugin name is" << oldName;
            }
            continue;
        }
        if (!createNotebook(folder, strays)) {
            qCWarning(eas) << "Failed creating notebook:" << folder.serverId();
            failed = true;
            break;
        }
        created.append(folder);
    }
    // The database must know the local ids before settleKeptNotebooks() runs, which looks there
    // for a calendar to move events to. The loop above filled folders in place, so the notebooks
    // just made or taken again count as held by a folder; otherwise they would pass for leftovers
    // and be dropped.
    if (!failed && (created.isEmpty() || EasDatabase::instance()->updateFolderItems(accountId, created))) {
        mEnabled = true;
        settleKeptNotebooks(folders);
        return true;
    }
    for (EasFolderItem &folder : created) {
        if (!removeNotebook(folder.localId()))
            qCCritical(eas) << "Failed to remove notebook:" << folder.localId();
        folder.setSavedInStorage(false);
        folder.setLocalId(QString());
        folder.setSyncKey(QLatin1String(ProtocolUtils::InitialSyncKey));
    }
    if (!EasDatabase::instance()->updateFolderItems(accountId, created))
        qCCritical(eas) << "Failed to roll back EAS-DB";
    return false;
}

bool CalendarStorageImpl::disable()
{
    if (!mEnabled) {
        qCInfo(eas) << "Already disabled";
        return true;
    }
    const quint64 accountId = mAccount.id();
    QList<EasFolderItem> folders = EasDatabase::instance()->calendarFolderItems(accountId);
    for (EasFolderItem &folder : folders) {
        // The notebook stays, hidden, with every event and mapping: the
        // folder takes it again when the service is back, and its listing
        // from "0" updates each event in place, as after a restart of the
        // folders; what that whole listing leaves out goes then.
        QStringList kept;
        // With the last argument true, each event in the folder's server-to-local map is kept.
        // What can go are events that carry the server's uid without having a mapping.
        if (!dropServerEvents(folder, &kept, nullptr, true)) {
            // Nothing may pass for dropped: the folder keeps every mapping.
            qCCritical(eas) << "Failed to clean up notebook" << folder.localId() << ", it stays as it is";
            kept = EasDatabase::instance()->serverToLocalCalendarIds(accountId, folder.serverId()).keys();
        }
        if (!EasDatabase::instance()->resetCalendarFolderSync(accountId, folder, kept))
            qCCritical(eas) << "Failed to reset Calendar folder";
        folder.setSavedInStorage(false);
        folder.setLocalId(QString());
    }
    if (!EasDatabase::instance()->updateFolderItems(accountId, folders))
        qCCritical(eas) << "Failed to Update EAS-DB";
    // mEnabled is cleared only after the loop, because dropServerEvents() returns early without it
    // and would remove nothing.
    releaseStorage();
    mEnabled = false;
    return true;
}

// disable() has closed the storage by the time this runs, so it is opened again here and stays
// open. A folder without a notebook is skipped, the others still change, and one save at the end
// serves them all.
void CalendarStorageImpl::updateVisibilities(bool visible)
{
    if (!mStorage && (!initStorage() || !mStorage)) {
        qCCritical(eas) << "Cannot init the storage";
        return;
    }
    const QList<EasFolderItem> folders = EasDatabase::instance()->calendarFolderItems(mAccount.id());
    for (const EasFolderItem &folder : folders) {
        if (!folder.isCalendar()) {
            qCCritical(eas) << "Non-calendar item:" << folder.serverId();
            continue;
        }
        const mKCal::Notebook::Ptr notebook = mStorage->notebook(folder.localId());
        if (!notebook) {
            qCCritical(eas) << "No notebook:" << folder.localId();
            continue;
        }
        notebook->setIsVisible(visible);
        if (!mStorage->updateNotebook(notebook))
            qCCritical(eas) << "Failed to update notebook:" << folder.localId();
    }
    if (!saveOwnWrite())
        qCCritical(eas) << "Failed to save notebooks";
}

// Maps server folder ids to notebook uids. When two notebooks of the account name the same server
// id, the first one the storage lists wins and the other is left out. Without a storage the map is
// empty.
QHash<QString, QString> CalendarStorageImpl::accountsNotebooks() const
{
    QHash<QString, QString> notebooks;
    if (!mStorage)
        return notebooks;
    for (const mKCal::Notebook::Ptr &notebook : mStorage->notebooks()) {
        const QString serverId = notebook->customProperty(kServerIdProperty, QString());
        if (isAccountsNotebook(notebook, mAccount.id()) && !notebooks.contains(serverId))
            notebooks.insert(serverId, notebook->uid());
    }
    return notebooks;
}

// Gives a folder its notebook in one of three ways, tried in this order: the one its local id
// still names, one left behind that names its server id, or a new one. With pending, a new
// notebook is only queued and the folder stays unchanged: the caller has to add and save it and
// then write the local id, as handleAddedFolders() does. In the first two ways the folder is
// filled in at once.
bool CalendarStorageImpl::createNotebook(EasFolderItem &folder, const QHash<QString, QString> &strays,
                                         mKCal::Notebook::List *pending)
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    if (!isCalendarType(folder.type())) {
        qCCritical(eas) << "Wrong folder type:" << folder.type();
        return false;
    }
    const QString account = QString::number(mAccount.id(), 10);
    // The switched-off service kept the folder's notebook for what only the
    // device held; the folder's server id may have changed meanwhile.
    const mKCal::Notebook::Ptr kept = folder.localId().isEmpty() ? mKCal::Notebook::Ptr()
                                                                 : mStorage->notebook(folder.localId());
    if (isAccountsNotebook(kept, mAccount.id())) {
        qCInfo(eas) << "taking notebook" << kept->uid() << "again for folder" << folder.serverId();
        kept->setCustomProperty(kServerIdProperty, folder.serverId());
        // The notebook may name another server id now, so the map kept between folder steps can no
        // longer be relied on; the next step with a calendar reads it again. A failed write here
        // is only a warning, because the folder still finds its notebook by the local id.
        mStepNotebooksRead = false;
        if (!mStorage->updateNotebook(kept) || !saveOwnWrite())
            qCWarning(eas) << "Failed to name folder" << folder.serverId() << "in notebook" << kept->uid();
        folder.setSavedInStorage(true);
        return true;
    }
    // A process ended between saving the notebook and recording the folder
    // left it behind, empty: it is taken again, not made twice.
    const QString stray = strays.value(folder.serverId());
    if (!stray.isEmpty()) {
        qCInfo(eas) << "taking notebook" << stray << "again for folder" << folder.serverId();
        folder.setSavedInStorage(true);
        folder.setLocalId(stray);
        return true;
    }
    mKCal::Notebook::Ptr notebook(new mKCal::Notebook(folder.displayName(), QString()));
    notebook->setCustomProperty(kServerIdProperty, folder.serverId());
    // An empty list is recorded from the start, so that a later look finds one and need not make
    // it from the events.
    CalendarDeviceState::listHeld(notebook, {});
    notebook->setIsReadOnly(false);
    notebook->setIsVisible(true);
    notebook->setRunTimeOnly(false);
    notebook->setIsMaster(false);
    notebook->setPluginName(ExchangeActiveSync::ExchangeCalendarPluginName);
    notebook->setEventsAllowed(true);
    notebook->setJournalsAllowed(false);
    notebook->setTodosAllowed(false);
    notebook->setAccount(account);
    const QSharedPointer<EmailAccountConfiguration> email = mAccount.emailConfiguration();
    if (email && !email->emailAddress().isEmpty())
        notebook->setCustomProperty(kUserPrincipalEmail, email->emailAddress());
    if (pending) {
        pending->append(notebook);
        return true;
    }
    if (!mStorage->addNotebook(notebook, true)) {
        qCCritical(eas) << "Cannot add new notebook";
        return false;
    }
    if (!saveOwnWrite()) {
        qCCritical(eas) << "Failed saving notebook";
        return false;
    }
    folder.setSavedInStorage(true);
    folder.setLocalId(notebook->uid());
    // Keeps the map of the running folder steps in line with the storage, so that a later step
    // needs no new read.
    if (mStepFolderIds)
        mStepNotebooks.insert(folder.serverId(), notebook->uid());
    return true;
}

// Works in two ways. Without changedElsewhere the notebook is deleted as it stands. With it, an
// event written since readAt stops the removal: the result is false and the list names the events,
// which tells writeAsRead() to try again. An empty list with false means that the storage failed.
bool CalendarStorageImpl::removeNotebook(const QString &uid, quint64 readAt, QStringList *changedElsewhere)
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    const mKCal::Notebook::Ptr notebook = mStorage->notebook(uid);
    if (!notebook) {
        qCCritical(eas) << "No notebook:" << uid;
        return false;
    }
    mStepNotebooksRead = false;
    if (changedElsewhere) {
        // Each event goes as read, so that one written meanwhile stops the write.
        QSet<QString> going;
        // The events are loaded first because only loaded ones can be staged and compared.
        // incidences() returns a list of its own, so deleting from the calendar while walking it
        // does not disturb the loop.
        mStorage->loadNotebookIncidences(uid);
        for (const KCalendarCore::Incidence::Ptr &incidence : mCalendar->incidences(uid)) {
            going.insert(incidence->uid());
            mCalendar->deleteIncidence(incidence);
        }
        *changedElsewhere = mDeviceState.writtenMeanwhile(uid, readAt, going);
        if (!changedElsewhere->isEmpty())
            return false;
    }
    if (!mStorage->deleteNotebook(notebook, false)) {
        qCCritical(eas) << "Failed to update notebook:" << uid;
        return false;
    }
    if (!saveOwnWrite(false, changedElsewhere)) {
        qCCritical(eas) << "Failed to save, notebook:" << uid;
        return false;
    }
    return true;
}

// The map stays the caller's and has to live until endFolderSteps(). Nothing is read here: the
// first step that adds a calendar folder does that. A null map ends the steps.
void CalendarStorageImpl::beginFolderSteps(const QMap<QString, QString> *folderIds)
{
    mStepFolderIds = folderIds;
    mStepNotebooks.clear();
    mStepNotebooksRead = false;
}

void CalendarStorageImpl::endFolderSteps(const QMap<QString, QString> *folderIds)
{
    // Another reply's steps may have begun meanwhile.
    if (mStepFolderIds == folderIds)
        CalendarStorageImpl::beginFolderSteps(nullptr);
}

// The order matters: adds come first, because a changed folder may get a new one as its parent and
// the events of a deleted calendar may move into a new one. When a later step fails, only the
// added notebooks are taken back; renames and deletions already stored stay. With the service off
// the lists come back untouched, and that counts as success.
bool CalendarStorageImpl::updateFolders(QList<EasFolderItem> &added, QList<EasFolderItem> &changed,
                                        const QStringList &deleted)
{
    if (!mEnabled) {
        qCInfo(eas) << "Calendar sync disabled";
        return true;
    }
    QMap<QString, QString> serverToLocal =
            mStepFolderIds ? *mStepFolderIds : EasDatabase::instance()->serverToLocalFolderIds(mAccount.id());
    if (!handleAddedFolders(added, serverToLocal)) {
        qCCritical(eas) << "failed to add calendars";
        rollBackAddedFolderItems(added);
        return false;
    }
    // A folder may move under one the same changes add. Not copied for adds
    // alone: a large tree's map is shared with the caller's.
    for (int i = 0; i < added.size() && !(changed.isEmpty() && deleted.isEmpty()); ++i) {
        const EasFolderItem &folder = added.at(i);
        if (!folder.localId().isEmpty())
            serverToLocal.insert(folder.serverId(), folder.localId());
    }
    if (!handleUpdatedFolders(changed, serverToLocal)) {
        qCCritical(eas) << "failed to update calendars";
        rollBackAddedFolderItems(added);
        return false;
    }
    if (!handleDeletedFolders(deleted, serverToLocal, added)) {
        qCCritical(eas) << "failed to delete calendars";
        rollBackAddedFolderItems(added);
        return false;
    }
    return true;
}

bool CalendarStorageImpl::handleAddedFolders(QList<EasFolderItem> &added, const QMap<QString, QString> &serverToLocal)
{
    const QSharedPointer<CalendarAccountConfiguration> configuration = mAccount.calendarConfiguration();
    if (!configuration) {
        qCCritical(eas) << "No calendar config";
        return false;
    }
    if (!configuration->enabled()) {
        qCInfo(eas) << "Calendar sync disabled";
        return true;
    }
    const bool any = std::any_of(added.cbegin(), added.cend(),
                                 [](const EasFolderItem &folder) { return folder.isCalendar(); });
    QHash<QString, QString> read;
    // Between beginFolderSteps() and endFolderSteps() the reference names the member map, so what
    // one call reads or adds serves the next; outside of them it names the local map, which is
    // read anew at each call. Nothing is read when the added folders hold no calendar.
    QHash<QString, QString> &strays = mStepFolderIds ? mStepNotebooks : read;
    if (any && !(mStepFolderIds && mStepNotebooksRead)) {
        strays = accountsNotebooks();
        mStepNotebooksRead = mStepFolderIds != nullptr;
    }
    QHash<QString, QString> made;
    // New notebooks are saved once for the step: a save commits to disk,
    // which a large tree would pay for each folder.
    mKCal::Notebook::List pending;
    QList<int> pendingIndexes;
    for (int i = 0; i < added.size(); ++i) {
        EasFolderItem &folder = added[i];
        if (!folder.isCalendar())
            continue;
        // createNotebook() lets pending grow only for a new notebook, and the index of its folder
        // is noted alongside. For a mail folder, a new calendar, one taken again and another new
        // one, pending holds two notebooks, pendingIndexes is 1 and 3, and made has the folder at
        // index 2.
        const int before = pending.size();
        if (!createNotebook(folder, strays, &pending)) {
            qCWarning(eas) << "Failed creating notebook:" << folder.serverId();
            return false;
        }
        if (pending.size() > before)
            pendingIndexes.append(i);
        else
            made.insert(folder.serverId(), folder.localId());
    }
    for (int k = 0; k < pending.size(); ++k) {
        const mKCal::Notebook::Ptr &notebook = pending.at(k);
        if (!mStorage->addNotebook(notebook, true)) {
            qCCritical(eas) << "Cannot add new notebook";
            // The notebooks added before this one are saved even so: their folders already carry
            // local ids, and updateFolders() removes them by those ids. At k == 0 there is nothing
            // to save.
            if (k > 0 && !saveOwnWrite())
                qCCritical(eas) << "Failed saving notebooks";
            return false;
        }
        EasFolderItem &folder = added[pendingIndexes.at(k)];
        folder.setSavedInStorage(true);
        folder.setLocalId(notebook->uid());
        if (mStepFolderIds)
            mStepNotebooks.insert(folder.serverId(), notebook->uid());
        made.insert(folder.serverId(), folder.localId());
    }
    if (!pending.isEmpty() && !saveOwnWrite()) {
        qCCritical(eas) << "Failed saving notebooks";
        return false;
    }
    // A second pass, because a parent may come later in the list than its child. Folders made in
    // this call are looked up before those known already; with an unknown parent the local parent
    // id ends up empty.
    for (EasFolderItem &folder : added) {
        if (isCalendarType(folder.type()))
            folder.setLocalParentId(made.value(folder.serverParentId(), serverToLocal.value(folder.serverParentId())));
    }
    return true;
}

// Stops at the first calendar without a known local id or notebook. The storage is written only
// when the name or the server id differs, so a folder that merely moved under another parent costs
// no save; its local ids are filled in either way.
bool CalendarStorageImpl::handleUpdatedFolders(QList<EasFolderItem> &updated,
                                               const QMap<QString, QString> &serverToLocal)
{
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    for (EasFolderItem &folder : updated) {
        if (!isCalendarType(folder.type()))
            continue;
        const QString localId = serverToLocal.value(folder.serverId());
        if (localId.isEmpty()) {
            qCCritical(eas) << "Cannot find folder:" << folder.serverId();
            return false;
        }
        const mKCal::Notebook::Ptr notebook = mStorage->notebook(localId);
        if (!notebook) {
            qCCritical(eas) << "No notebook:" << localId;
            return false;
        }
        // The hierarchy started again may bring the folder under a new id.
        if (notebook->name() != folder.displayName()
            || notebook->customProperty(kServerIdProperty, QString()) != folder.serverId()) {
            notebook->setName(folder.displayName());
            notebook->setCustomProperty(kServerIdProperty, folder.serverId());
            mStepNotebooksRead = false;
            if (!mStorage->updateNotebook(notebook)) {
                qCCritical(eas) << "Failed to update notebook:" << localId;
                return false;
            }
            if (!saveOwnWrite()) {
                qCCritical(eas) << "Failed to save, notebook:" << localId;
                return false;
            }
        }
        folder.setLocalId(localId);
        folder.setLocalParentId(serverToLocal.value(folder.serverParentId()));
    }
    return true;
}

bool CalendarStorageImpl::handleDeletedFolders(const QStringList &serverIds,
                                               const QMap<QString, QString> &serverToLocal,
                                               const QList<EasFolderItem> &added)
{
    for (const QString &serverId : serverIds) {
        if (!isCalendarType(EasDatabase::instance()->folderTypeByServerId(mAccount.id(), serverId)))
            continue;
        const QString localId = serverToLocal.value(serverId);
        if (localId.isEmpty()) {
            qCCritical(eas) << "Folder item not found:" << serverId;
            return false;
        }
        // All folders of this deletion are ruled out as the target, not just the current one.
        // Otherwise events could move into a calendar that the next turn of the loop removes.
        if (!dropFolderNotebook(localId, serverId, remainingNotebook(serverIds, added)))
            return false;
    }
    return true;
}

bool CalendarStorageImpl::dropFolderNotebook(const QString &localId, const QString &serverId, const QString &target)
{
    // The device's own events and its changes since the server last had
    // them outlive the folder, also while it goes; an event held on the
    // device and untouched since goes with it.
    bool read = true;
    const bool stored = writeAsRead([&](QStringList *changedElsewhere) {
        // The write sequence is noted before the events are read. In the other order, a write
        // falling between the two would be neither in what was read nor counted as made meanwhile.
        // Each attempt takes both anew.
        quint64 readAt = 0;
        mStorage->writeSequence(&readAt);
        CalendarDeviceState::Kept kept;
        read = mDeviceState.kept(localId, serverId, true, &kept);
        if (!read)
            return false;
        // Three outcomes: with no events to keep, the notebook is just removed; with events and a
        // target, they are moved and saved first and the notebook is removed after; with events
        // and no target, the notebook stays as the device's own and removeNotebook() is not
        // called.
        const QSet<QString> &uids = kept.events;
        return (uids.isEmpty() || keepDevicesEvents(localId, target, &uids, readAt, changedElsewhere))
                && ((target.isEmpty() && !uids.isEmpty()) || removeNotebook(localId, readAt, changedElsewhere));
    });
    if (!stored) {
        if (read)
            qCCritical(eas) << "Failed to keep the device's events of notebook" << localId;
        else
            qCCritical(eas) << "Failed to read the device's events of notebook" << localId;
    }
    return stored;
}

// Runs write up to three times. It tries again only when the failed write named events changed
// elsewhere, since another try would not help against any other failure: blocked at attempts 1 and
// 2 it goes on, at attempt 3 it returns false. Each failure reopens the storage, so write must
// fetch its notebooks and events itself, and after a false result mStorage may be null.
bool CalendarStorageImpl::writeAsRead(const std::function<bool(QStringList *changedElsewhere)> &write)
{
    for (int attempt = 1;; ++attempt) {
        QStringList changedElsewhere;
        if (write(&changedElsewhere))
            return true;
        // What a failed write staged must not pass for stored at the next
        // try: the storage is read afresh, or let go if it cannot be opened.
        initStorage();
        if (changedElsewhere.isEmpty() || attempt == kRoadAttempts)
            return false;
        qCInfo(eas) << "Events" << changedElsewhere << "were written on the device meanwhile, they stay";
    }
}

// The default calendar wins wherever it stands in the list; without one, the first other calendar
// that has a notebook is taken, and the result is empty when none is left. The added folders are
// joined in so that a calendar of the same changes can take the events.
QString CalendarStorageImpl::remainingNotebook(const QStringList &removed, const QList<EasFolderItem> &added) const
{
    QString any;
    for (const EasFolderItem &folder : EasDatabase::instance()->calendarFolderItems(mAccount.id()) + added) {
        if (!folder.isCalendar() || folder.localId().isEmpty() || removed.contains(folder.serverId()))
            continue;
        if (folder.type() == EasFolderItem::DefaultCalendarFolder)
            return folder.localId();
        if (any.isEmpty())
            any = folder.localId();
    }
    return any;
}

// Moves the named events to the target notebook or, with an empty target, deletes the others and
// cuts the notebook loose from the account. A null uids keeps every event. A false result may
// leave changes staged in memory, which writeAsRead() then throws away.
bool CalendarStorageImpl::keepDevicesEvents(const QString &localId, const QString &target, const QSet<QString> *uids,
                                            quint64 readAt, QStringList *changedElsewhere)
{
    const mKCal::Notebook::Ptr notebook = mStorage->notebook(localId);
    if (!notebook)
        return false;
    // With no calendar to take them the notebook stays, holding only them:
    // every other event of it is read, to go.
    if (uids && !target.isEmpty())
        mStorage->loadNotebookIncidences(localId, uids->values());
    else
        mStorage->loadNotebookIncidences(localId);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int kept = 0;
    QSet<QString> staged;
    for (const KCalendarCore::Incidence::Ptr &incidence : mCalendar->incidences(localId)) {
        if (incidence->type() != KCalendarCore::IncidenceBase::TypeEvent)
            continue;
        // Noted before the events to keep are picked out: one about to be deleted must not have
        // been written meanwhile either.
        staged.insert(incidence->uid());
        // With a target, the other events are left for removeNotebook() to take. Without one they
        // go here, and exceptions are passed over because deleteEventInstances() takes them with
        // their series.
        if (uids && !uids->contains(incidence->uid())) {
            const KCalendarCore::Event::Ptr event = incidence.staticCast<KCalendarCore::Event>();
            if (target.isEmpty() && !incidence->hasRecurrenceId()
                && ((event->recurs() && !mCalendar->deleteEventInstances(event)) || !mCalendar->deleteEvent(event)))
                return false;
            continue;
        }
        // The calendar moves a series' exceptions with it.
        if (!target.isEmpty() && !incidence->hasRecurrenceId() && !mCalendar->setNotebook(incidence, target))
            return false;
        CalendarDeviceState::makeDevicesOwn(incidence.staticCast<KCalendarCore::Event>(), now);
        // Adds 1 for an event and 0 for an exception, so a series with two exceptions counts as
        // one event in the log.
        kept += !incidence->hasRecurrenceId();
    }
    // Written as read, or not at all: the caller reads again.
    QStringList changed;
    QStringList &meanwhile = changedElsewhere ? *changedElsewhere : changed;
    meanwhile = mDeviceState.writtenMeanwhile(localId, readAt, staged);
    if (!meanwhile.isEmpty())
        return false;
    // The deletions are saved before the notebook is cut loose. If they fail, it still belongs to
    // the account and the next attempt finds it as before.
    if (target.isEmpty()) {
        qCWarning(eas) << "No calendar of the account stays: notebook" << localId << "stays as the phone's own with"
                       << kept << "events only the device held";
        if (!saveOwnWrite(false, &meanwhile))
            return false;
        notebook->setAccount(QString());
        notebook->setPluginName(QString());
        notebook->setCustomProperty(kServerIdProperty, QString());
        return mStorage->updateNotebook(notebook);
    }
    // Not a write of the server's: the device's change, to go up.
    if (!mStorage->saveIfUnchanged(&meanwhile))
        return false;
    qCInfo(eas) << "Moved" << kept << "events only the device held in notebook" << localId << "to notebook" << target;
    return true;
}

// Looks after the account's notebooks that none of the given folders names. The list must already
// hold the local ids of this run, because whatever is not in it is treated as a calendar the
// server deleted.
void CalendarStorageImpl::settleKeptNotebooks(const QList<EasFolderItem> &folders)
{
    QSet<QString> held;
    for (const EasFolderItem &folder : folders)
        held.insert(folder.localId());
    QString target;
    bool targetKnown = false;
    for (const mKCal::Notebook::Ptr &kept : mStorage->notebooks()) {
        if (!isAccountsNotebook(kept, mAccount.id()) || held.contains(kept->uid()))
            continue;
        // Looked up at most once, and only when there is such a notebook.
        if (!targetKnown) {
            target = remainingNotebook({}, {});
            targetKnown = true;
        }
        // Its folder went while the service was off: as if it went now.
        const QString serverId = kept->customProperty(kServerIdProperty, QString());
        if (!dropFolderNotebook(kept->uid(), serverId, target)) {
            qCCritical(eas) << "Failed to keep the events of notebook" << kept->uid();
            continue;
        }
        if (!EasDatabase::instance()->clearCalendarFolder(mAccount.id(), serverId))
            qCWarning(eas) << "Failed to clear the mappings of folder" << serverId;
        // The phone's own now, no longer hidden with the service.
        const mKCal::Notebook::Ptr own = mStorage->notebook(kept->uid());
        if (own && !own->isVisible()) {
            own->setIsVisible(true);
            if (!mStorage->updateNotebook(own) || !saveOwnWrite())
                qCCritical(eas) << "Failed to show notebook" << own->uid();
        }
    }
}

// A folder without a local id got no notebook, so there is nothing to undo for it. Where the
// removal fails, the folder keeps its local id and its mark as stored, in step with the notebook
// that is still there.
void CalendarStorageImpl::rollBackAddedFolderItems(QList<EasFolderItem> &added)
{
    for (EasFolderItem &folder : added) {
        if (!folder.isCalendar() || folder.localId().isEmpty())
            continue;
        if (removeNotebook(folder.localId())) {
            folder.setSavedInStorage(false);
            folder.setLocalId(QString());
            folder.setSyncKey(QLatin1String(ProtocolUtils::InitialSyncKey));
        } else {
            qCCritical(eas) << "Failed removing notebook:" << folder.localId();
        }
    }
}

bool CalendarStorageImpl::cleanUpFolder(const EasFolderItem &folder, QStringList *kept, const QSet<QString> *listed)
{
    return dropServerEvents(folder, kept, listed, kept && !listed);
}

// Gathers the folder's mapped events and those with the server's uid but no mapping, takes out
// what has to stay, and removes the rest. listingFollows needs a non-null kept. On failure kept
// may already have been added to, so a caller must not take it as the full list then; disable()
// replaces it.
bool CalendarStorageImpl::dropServerEvents(const EasFolderItem &folder, QStringList *kept, const QSet<QString> *listed,
                                           bool listingFollows)
{
    if (!mEnabled) {
        qCInfo(eas) << "Calendar sync disabled";
        // The switched-off service's calendars stay whole, every event
        // mapped for the listing that comes when it is back.
        if (kept)
            *kept += EasDatabase::instance()->serverToLocalCalendarIds(mAccount.id(), folder.serverId()).keys();
        return true;
    }
    // One let go after a failed write is opened again.
    if (!mStorage && (!initStorage() || !mStorage)) {
        qCCritical(eas) << "No storage";
        return false;
    }
    // A calendar gone from the device holds nothing to drop.
    if (folder.localId().isEmpty() || !mStorage->notebook(folder.localId())) {
        qCInfo(eas) << "No notebook for folder" << folder.serverId() << ", nothing to clean up";
        return true;
    }
    // Taken once, before anything is read, and used for all attempts below. An event written later
    // is not read again but set aside in meanwhile.
    quint64 readAt = 0;
    mStorage->writeSequence(&readAt);
    // What the device holds that the server lacks stays, mapped: a series
    // with the exceptions changed or removed in it, an event held on the
    // device while the server keeps it, and the removals still to go up.
    QSet<QString> keep;
    if (kept) {
        CalendarDeviceState::Kept devices;
        // Unread, the device's changes would go with the server's events.
        if (!mDeviceState.kept(folder.localId(), folder.serverId(), listed != nullptr, &devices)) {
            qCCritical(eas) << "Unable to read the local changes of folder" << folder.serverId();
            return false;
        }
        keep = devices.events;
        for (const QString &uid : qAsConst(keep))
            qCInfo(eas) << "Keeping event" << uid << "changed or held on the device";
        kept->append(devices.serverIds);
    }
    QStringList ids = EasDatabase::instance()->localCalendarIds(mAccount.id(), folder.serverId());
    // Only the events that may go are read, found by the store's index and
    // the mappings; what the query read stays as it was then.
    QStringList stored;
    if (!mStorage->incidenceUids(&stored, folder.localId())) {
        qCCritical(eas) << "Cannot list the events of notebook" << folder.localId();
        return false;
    }
    // Events written from the server carry its uid; one without a mapping
    // was stored by a synchronisation cut short before recording it, and the
    // server sends it again. The device's own events have no such uid, and
    // one the user moved here from another folder of the account, still
    // mapped there or sent here as new, is the user's: it goes up as new.
    const QSet<QString> mapped(ids.cbegin(), ids.cend());
    QStringList unmapped;
    for (const QString &uid : qAsConst(stored)) {
        if (!mapped.contains(uid))
            unmapped.append(uid);
    }
    mStorage->loadNotebookIncidences(folder.localId(), unmapped);
    const QList<QString> sentAsNew =
            EasDatabase::instance()->unconfirmedAdds(mAccount.id(), folder.serverId()).values();
    // With A and B mapped and A, B, C and D stored, only C and D are looked at. If C carries the
    // server's uid and D does not, C joins the events that may go and D stays.
    for (const QString &uid : qAsConst(unmapped)) {
        const KCalendarCore::Incidence::Ptr event = mCalendar->incidence(uid, QDateTime(), folder.localId());
        if (!event || event->type() != KCalendarCore::IncidenceBase::TypeEvent
            || CalendarEventProperties::text(event, ExchangeActiveSync::CalendarRemoteUidPropertyName).isEmpty())
            continue;
        if (sentAsNew.contains(uid)
            || EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), uid) != EasDatabase::TimestampInvalid) {
            qCInfo(eas) << "Event" << uid << "moved into folder" << folder.serverId() << "stays to go up as new";
            continue;
        }
        ids.append(uid);
    }
    const QMap<QString, QString> serverToLocal =
            EasDatabase::instance()->serverToLocalCalendarIds(mAccount.id(), folder.serverId());
    if (listed) {
        for (const QString &serverId : *listed)
            keep.insert(serverToLocal.value(serverId));
    }
    // Before its listing every event of the server is listed again: it
    // stays mapped under its local id, for the listing to update in place
    // or to give way to what the device holds; what a whole listing leaves
    // out goes then.
    if (listingFollows) {
        // The device's own changes may have put some of these server ids into kept above; the set
        // keeps them from being listed twice.
        const QSet<QString> already(kept->cbegin(), kept->cend());
        for (auto it = serverToLocal.cbegin(); it != serverToLocal.cend(); ++it) {
            keep.insert(it.value());
            if (!already.contains(it.key()))
                kept->append(it.key());
        }
    }
    QStringList gone;
    for (const QString &id : qAsConst(ids)) {
        if (!keep.contains(id))
            gone.append(id);
    }
    // An event written on the device after the road read it is the user's
    // edit: it stays, mapped, as one made just before the road would.
    QSet<QString> meanwhile;
    KCalendarCore::Incidence::List removed;
    // Say A, B and C are to go and B is written on the device meanwhile. The first attempt stages
    // all three, fails and names B; the storage is reopened, and the second attempt stages A and C
    // only. Afterwards the server id of B joins kept.
    const bool written = writeAsRead([&](QStringList *changedElsewhere) {
        // What a failed attempt collected was never stored as removed, so it must not reach the
        // purge below.
        removed.clear();
        if (removeFromFolder(folder, gone, meanwhile, kept, readAt, &removed, changedElsewhere))
            return true;
        meanwhile += QSet<QString>(changedElsewhere->cbegin(), changedElsewhere->cend());
        return false;
    });
    if (!written) {
        qCCritical(eas) << "Failed to save changes into the storage";
        return false;
    }
    if (kept) {
        for (auto it = serverToLocal.cbegin(); it != serverToLocal.cend(); ++it) {
            if (meanwhile.contains(it.value()) && !kept->contains(it.key()))
                kept->append(it.key());
        }
    }
    if (removed.isEmpty())
        return true;
    // Taken away for the server to send again, not removed by the user: no
    // record may later pass for the removal of an event whose upload was
    // never answered.
    if (!mStorage->purgeDeletedIncidences(removed))
        qCWarning(eas) << "Failed to purge the records of the events cleaned up";
    return true;
}

QStringList CalendarStorageImpl::serverIdsEndedBefore(const QString &folderServerId, const QDateTime &time)
{
    QStringList ended;
    if (!mEnabled || !mStorage)
        return ended;
    const QString notebookUid = EasDatabase::instance()->serverToLocalFolderIds(mAccount.id()).value(folderServerId);
    const QMap<QString, QString> serverToLocal =
            EasDatabase::instance()->serverToLocalCalendarIds(mAccount.id(), folderServerId);
    if (notebookUid.isEmpty() || serverToLocal.isEmpty())
        return ended;
    // Starts from an emptied calendar and leaves it emptied on each way out from here, so that the
    // events loaded for this question do not linger for a later road.
    readCalendarAfresh();
    if (!mStorage->loadNotebookIncidences(notebookUid, serverToLocal.values())) {
        qCWarning(eas) << "Cannot read the events of notebook" << notebookUid << ", none counts as ended";
        mCalendar->close();
        return ended;
    }
    for (auto it = serverToLocal.cbegin(); it != serverToLocal.cend(); ++it) {
        const KCalendarCore::Incidence::Ptr incidence = mCalendar->incidence(it.value(), QDateTime(), notebookUid);
        if (!incidence || incidence->type() != KCalendarCore::IncidenceBase::TypeEvent)
            continue;
        const KCalendarCore::Event::Ptr event = incidence.staticCast<KCalendarCore::Event>();
        // The length carries the end of a series from the start of its last occurrence to its end;
        // an event without an end counts as ending when it starts.
        const qint64 length = event->dtEnd().isValid() ? event->dtStart().secsTo(event->dtEnd()) : 0;
        // A series without an end never ends; its exceptions may end later.
        QDateTime end = event->recurs() ? event->recurrence()->endDateTime().addSecs(length)
                                        : event->dtEnd().isValid() ? event->dtEnd() : event->dtStart();
        for (const KCalendarCore::Incidence::Ptr &instance : mCalendar->instances(event)) {
            const KCalendarCore::Event::Ptr occurrence = instance.dynamicCast<KCalendarCore::Event>();
            const QDateTime until = occurrence && occurrence->dtEnd().isValid() ? occurrence->dtEnd() : instance->dtStart();
            if (end.isValid() && until > end)
                end = until;
        }
        if (end.isValid() && end < time)
            ended.append(it.key());
    }
    mCalendar->close();
    return ended;
}

// Makes one attempt at removing the events. An event in the folder's notebook is deleted with its
// exceptions and added to removed; one found in another calendar is made the device's own or left
// alone; one found nowhere is skipped. False with names in changedElsewhere asks for another
// attempt.
bool CalendarStorageImpl::removeFromFolder(const EasFolderItem &folder, const QStringList &ids,
                                           const QSet<QString> &meanwhile, const QStringList *kept, quint64 readAt,
                                           KCalendarCore::Incidence::List *removed, QStringList *changedElsewhere)
{
    QStringList going;
    for (const QString &id : ids) {
        if (!meanwhile.contains(id))
            going.append(id);
    }
    mStorage->loadNotebookIncidences(folder.localId(), going);
    // An event the user moved into another calendar is not the server's to
    // take back. Its mapping kept, its removal here goes up after; else it
    // is the device's own, unless the folder of its calendar knows it.
    const QMap<QString, QString> serverToLocal =
            EasDatabase::instance()->serverToLocalCalendarIds(mAccount.id(), folder.serverId());
    QSet<QString> keptMappings;
    for (const QString &serverId : kept ? *kept : QStringList())
        keptMappings.insert(serverToLocal.value(serverId));
    const QMap<QString, QString> folderOfNotebook = EasDatabase::instance()->localToServerFolderIds(mAccount.id());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QSet<QString> staged;
    for (const QString &id : qAsConst(going)) {
        KCalendarCore::Event::Ptr event =
                mCalendar->incidence(id, QDateTime(), folder.localId()).staticCast<KCalendarCore::Event>();
        // The load above brings only what is in this notebook. An event not found there is read by
        // its uid alone, to see whether another calendar holds it now.
        if (!event && !mCalendar->event(id))
            mStorage->load(id);
        const KCalendarCore::Event::Ptr moved = event ? KCalendarCore::Event::Ptr() : mCalendar->event(id);
        if (moved) {
            // Take an event mapped here whose mapping is not kept and which now sits in the
            // notebook of another folder: without an update time recorded for that folder it
            // becomes the device's own, with one it is left to that folder. A notebook of no known
            // folder gives an empty heldFolder and counts as the first case.
            const QString heldFolder = folderOfNotebook.value(mCalendar->notebook(moved));
            if (!keptMappings.contains(id)
                && (heldFolder.isEmpty()
                    || EasDatabase::instance()->calendarItemUpdateTime(mAccount.id(), id, heldFolder)
                            == EasDatabase::TimestampInvalid)) {
                qCInfo(eas) << "Event" << id << "moved into another calendar stays there as the device's own";
                CalendarDeviceState::makeDevicesOwn(moved, now);
                staged.insert(id);
            }
            continue;
        }
        if (event) {
            if (event->recurs()) {
                // The exceptions are listed before they are deleted, since the calendar no longer
                // gives them afterwards and the purge in dropServerEvents() needs them.
                const KCalendarCore::Incidence::List instances = mCalendar->instances(event);
                if (mCalendar->deleteEventInstances(event))
                    *removed += instances;
                else
                    qCWarning(eas) << "Failed deleting event instances, with localId:" << id;
            }
            if (mCalendar->deleteEvent(event))
                removed->append(event);
            else
                qCWarning(eas) << "Failed deleting event, with localId:" << id;
            staged.insert(id);
        } else if (!mCalendar->deletedEvent(id)) {
            qCWarning(eas) << "Event not found, with localId:" << id;
        }
    }
    // With nothing staged there is nothing to save or to compare, and the attempt counts as done.
    if (staged.isEmpty())
        return true;
    *changedElsewhere = mDeviceState.writtenMeanwhile(folder.localId(), readAt, staged);
    return changedElsewhere->isEmpty() && saveOwnWrite(false, changedElsewhere);
}

// Works on a calendar and storage of its own, since the accounts are named only by id. A failure
// makes the result false but does not stop the other folders and accounts. A folder loses its mark
// as stored only once its notebook is gone, so one that failed is found again by a later call.
bool CalendarStorageImpl::cleanUpDeletedAccounts(const QList<unsigned long long> &accountIds)
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()));
    const mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    if (!storage || !storage->open()) {
        qCCritical(eas) << "Cannot open calendar storage";
        return false;
    }
    bool result = true;
    for (const unsigned long long accountId : accountIds) {
        for (const EasFolderItem &folder : calendarFoldersByType(accountId)) {
            if (!folder.savedInStorage())
                continue;
            const mKCal::Notebook::Ptr notebook = storage->notebook(folder.localId());
            if (!notebook) {
                // Another app removed it already: nothing of it is left to remove.
                qCInfo(eas) << "Notebook already gone:" << folder.localId();
                EasDatabase::instance()->setSavedInStorage(accountId, folder.localId(), false);
                continue;
            }
            // The storage stores a deletion only on save: without it the
            // notebook and its events would outlive the account.
            if (storage->deleteNotebook(notebook, false) && storage->save()) {
                qCInfo(eas) << "Notebook deleted" << folder.localId();
                EasDatabase::instance()->setSavedInStorage(accountId, folder.localId(), false);
            } else {
                qCCritical(eas) << "Failed to delete the notebook:" << folder.localId();
                result = false;
            }
        }
        // One the switched-off service kept for what only the device held,
        // of no folder now, goes with its account too.
        for (const mKCal::Notebook::Ptr &kept : storage->notebooks()) {
            if (!isAccountsNotebook(kept, accountId))
                continue;
            if (!storage->deleteNotebook(kept, false) || !storage->save()) {
                qCCritical(eas) << "Failed to delete the notebook:" << kept->uid();
                result = false;
            }
        }
        // An account records its calendar writes under two names, the ones forgetOldOwnWrites()
        // also trims; both have to be forgotten.
        for (const bool echo : {false, true}) {
            if (!storage->forgetWriter(writerName(accountId, echo)))
                qCWarning(eas) << "Failed to forget the record of the calendar writes of account" << accountId;
        }
    }
    storage->close();
    return result;
}

// Gives the notebook's sync date in seconds, or 0 when it has none. False means the time is
// unknown, and time is then left as the caller passed it.
bool CalendarStorageImpl::syncTime(const QString &localFolderId, long long &time)
{
    if (!mEnabled) {
        qCInfo(eas) << "Calendar sync disabled";
        return false;
    }
    if (localFolderId.isEmpty()) {
        qCCritical(eas) << "No calendar ID";
        return false;
    }
    if (!mStorage) {
        qCCritical(eas) << "No storage";
        return false;
    }
    const mKCal::Notebook::Ptr notebook = mStorage->notebook(localFolderId);
    if (!notebook) {
        qCCritical(eas) << "notebook pointer is null for local id" << localFolderId;
        return false;
    }
    const QDateTime date = notebook->syncDate().toUTC();
    time = date.isValid() ? static_cast<quint32>(date.toSecsSinceEpoch()) : 0;
    qCInfo(eas) << "Last sync time for:" << localFolderId << "is" << time;
    return true;
}

bool CalendarStorageImpl::setSyncTime(const QString &localFolderId, long long time)
{
    if (!mEnabled) {
        qCInfo(eas) << "Calendar sync disabled, refusing to setSyncTime";
        return false;
    }
    if (!mStorage) {
        qCCritical(eas) << "No storage, refusing to setSyncTime";
        return false;
    }
    if (localFolderId.isEmpty()) {
        qCCritical(eas) << "No calendar ID, refusing to setSyncTime";
        return false;
    }
    // The hold lasts for one call: remove() takes the entry out, and the next call for this
    // calendar sets the time. The result is true although nothing was written.
    if (mHeldSyncTimes.remove(localFolderId)) {
        qCInfo(eas) << "Keeping the sync time of calendar" << localFolderId
                    << ": the device's own events just mapped there go up next";
        return true;
    }
    const mKCal::Notebook::Ptr notebook = mStorage->notebook(localFolderId);
    if (!notebook) {
        qCCritical(eas) << "notebook pointer is null for local id" << localFolderId << ", refusing to setSyncTime";
        return false;
    }
    notebook->setSyncDate(QDateTime::fromSecsSinceEpoch(static_cast<quint32>(time), Qt::UTC));
    mUploadedFrom.remove(localFolderId);
    // The write sequence is recorded only when the time being set is the one the query gave with
    // it. For a query at time 1000 and sequence 42, setting 1000 records 42, while setting 900
    // records none, and the next look then starts from the time.
    const auto queried = mQueriedAt.constFind(localFolderId);
    CalendarDeviceState::setSynced(notebook, queried != mQueriedAt.cend() && queried->first == time
                                                     ? QString::number(queried->second) : QString());
    if (!mStorage->updateNotebook(notebook)) {
        qCCritical(eas) << " failed to update notebook" << localFolderId << "in setSyncTime";
        return false;
    }
    forgetOldOwnWrites();
    qCInfo(eas) << "Set new sync time:" << time << "for calendar:" << localFolderId;
    return true;
}

// Trims the records of this store's own writes up to the oldest point a look can still start from.
// With notebooks synchronised at 40 and 55 and a query at 60, oldest is 40: writes up to 40 are
// forgotten and 41 stays. Forgetting more would make an own write look like a change of the
// device's.
void CalendarStorageImpl::forgetOldOwnWrites()
{
    // No look starts before a notebook's last query, nor before one whose
    // sync time is still to be set.
    quint64 oldest = std::numeric_limits<quint64>::max();
    for (const EasFolderItem &folder : EasDatabase::instance()->calendarFolderItems(mAccount.id())) {
        quint64 sequence = 0;
        if (CalendarDeviceState::syncedAt(mStorage->notebook(folder.localId()), &sequence))
            oldest = std::min(oldest, sequence);
    }
    for (const QPair<long long, quint64> &queried : qAsConst(mQueriedAt))
        oldest = std::min(oldest, queried.second);
    // Stops when no sequence is known or nothing new can go. The storage is told first, and
    // mWritesFrom and the sets in memory follow only when it took both records, so a failure here
    // is tried again at the next call.
    if (oldest == std::numeric_limits<quint64>::max() || oldest <= mWritesFrom
        || !mStorage->recordWritesFrom(writerName(mAccount.id(), false), oldest)
        || !mStorage->recordWritesFrom(writerName(mAccount.id(), true), oldest))
        return;
    mWritesFrom = oldest;
    const auto forget = [oldest](QSet<quint64> &writes) {
        for (auto it = writes.begin(); it != writes.end();)
            it = *it <= oldest ? writes.erase(it) : std::next(it);
    };
    forget(mOwnWrites);
    forget(mEchoWrites);
}

// Needs an open storage. The mark is written into each notebook, and a notebook that cannot be
// marked does not keep the others from it.
void CalendarStorageImpl::lookAtEveryEvent()
{
    for (const EasFolderItem &folder : EasDatabase::instance()->calendarFolderItems(mAccount.id())) {
        const mKCal::Notebook::Ptr notebook = mStorage->notebook(folder.localId());
        if (!notebook)
            continue;
        CalendarDeviceState::lookAtEveryEvent(notebook);
        if (!mStorage->updateNotebook(notebook))
            qCWarning(eas) << "Failed to mark notebook" << folder.localId() << "for a look at every event";
    }
}

QString CalendarStorageImpl::formatTime(long long time) const
{
    return ExchangeActiveSync::dateTimeToString(QDateTime::fromSecsSinceEpoch(static_cast<quint32>(time), Qt::UTC));
}

QString CalendarStorageImpl::toICalString(bool value)
{
    return value ? QString(ExchangeActiveSync::CalendarBoolValueTrue) : QString(ExchangeActiveSync::CalendarBoolValueFalse);
}

// An invalid time gets the database's own invalid mark and so cannot pass for a real one. The
// seconds are held in 32 bits without a sign, which reaches to the year 2106.
unsigned int CalendarStorageImpl::timeToStamp(const QDateTime &time)
{
    if (!time.isValid())
        return EasDatabase::TimestampInvalid;
    return static_cast<unsigned int>(time.toUTC().toSecsSinceEpoch());
}

void CalendarStorageImpl::onConfigurationChanged(EasAccountId accountId)
{
    if (accountId != mAccount.id())
        return;
    if (!handleEnabledUpdated())
        qCCritical(eas) << "Failed to handle enabled-update";
}

// An empty or missing address changes nothing, so the notebooks keep the last one known. Notebooks
// are matched by account alone, without the plugin name isAccountsNotebook() asks for, and those
// that already hold the address are not written.
void CalendarStorageImpl::onEmailConfigurationChanged(EasAccountId accountId)
{
    if (accountId != mAccount.id() || !mStorage)
        return;
    const QSharedPointer<EmailAccountConfiguration> email = mAccount.emailConfiguration();
    if (!email || email->emailAddress().isEmpty())
        return;
    const QString account = QString::number(mAccount.id(), 10);
    for (const mKCal::Notebook::Ptr &notebook : mStorage->notebooks()) {
        if (notebook->account() != account
                || notebook->customProperty(kUserPrincipalEmail, QString()) == email->emailAddress())
            continue;
        notebook->setCustomProperty(kUserPrincipalEmail, email->emailAddress());
        if (!mStorage->updateNotebook(notebook))
            qCWarning(eas) << "Unable to update notebook email address";
    }
}

// Each change restarts the single-shot timer, so a burst of writes leads to one look: changes at
// 0, 200 and 400 ms are handled together by handleLocalUpdates() at 900 ms, 500 ms after the last.
void CalendarStorageImpl::storageModified(mKCal::ExtendedStorage *, const QString &info)
{
    qCInfo(eas) << "Storage modified:" << info;
    mLocalChangesTimer.start();
}

void CalendarStorageImpl::storageProgress(mKCal::ExtendedStorage *, const QString &info)
{
    qCDebug(eas) << "Storage progress:" << info;
}

// Only logs: the methods that save learn of a failure from the result of the save itself, not from
// this call.
void CalendarStorageImpl::storageFinished(mKCal::ExtendedStorage *, bool error, const QString &info)
{
    qCDebug(eas) << "Storage finished:" << (error ? "true" : "false") << ", info:" << info;
}

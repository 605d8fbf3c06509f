// SyncRequest: which folders one request synchronises, and how each goes
// into a Sync command with its options and the device's local changes.

#include "syncrequest.h"

#include "airsyncbasepreference.h"
#include "airsyncoptions.h"
#include "calendaraccountconfiguration.h"
#include "calendarstorage.h"
#include "contactsaccountconfiguration.h"
#include "contactstorage.h"
#include "debugtools.h"
#include "easdatabase.h"
#include "eastags.h"
#include "emailaccountconfiguration.h"
#include "foldersyncrequest.h"
#include "mailstorage.h"
#include "protocolutils.h"
#include "sendmailrequest.h"
#include "synccommandadd.h"
#include "synccommandchange.h"
#include "synccommanddelete.h"
#include "synccommand.h"
#include "synccommandfetch.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {
// The class picks the account configuration that can switch a folder off and, in
// setupSyncCollection, the options and local changes its Sync carries.
enum FolderClass { EmailClass, CalendarClass, ContactsClass, OtherClass };

// The tests run in order and the first match wins. A mail folder whose type FolderSyncRequest does
// not count as synced falls through to the later tests instead of becoming EmailClass.
FolderClass folderClass(const EasFolderItem &folder)
{
    if (FolderSyncRequest::isSyncedMailFolder(folder.type()))
        return EmailClass;
    if (folder.isCalendar())
        return CalendarClass;
    if (folder.isContacts())
        return ContactsClass;
    return OtherClass;
}

// An empty key and the protocol's initial key mean the same here. setupSyncCollection turns both
// into InitialSyncKey, so later code can compare with that one value.
bool isInitialKey(const QString &key)
{
    return key.isEmpty() || key == QLatin1String(ProtocolUtils::InitialSyncKey);
}

// A server files a sent mail within minutes; a week also covers a device
// kept offline for days after the cut.
constexpr qint64 kSendRecordWait = 7 * 24 * 3600 * qint64(1000);

// A send of the account whose copy in Sent Items has not been seen. The
// records that can no longer serve go first: those whose wait ended, those
// of messages the user threw away, and those of mails that went, or may
// have, once their message left the Outbox: a later send of it is the
// user's. A record a send request holds is that request's to settle,
// however the wall clock moved.
bool awaitsSentCopies(quint64 accountId, const MailStorage &storage)
{
    EasDatabase *database = EasDatabase::instance();
    // The wait is 604,800,000 ms. A record exactly that old is still kept, since the test below is
    // a strict less-than; one millisecond more and it is dropped.
    const qint64 staleBefore = QDateTime::currentMSecsSinceEpoch() - kSendRecordWait;
    bool awaits = false;
    for (const EasDatabase::SendInFlight &send : database->sendsInFlight(accountId)) {
        const bool awaited = send.state == EasDatabase::SendInFlight::AwaitingCopy;
        const char *why = nullptr;
        // This comes before the clearing tests, so a held record is left in the database whatever
        // its age, yet it still counts when it awaits its copy.
        if (SendMailRequest::holdsSend(accountId, send.localId)) {
            awaits = awaits || awaited;
            continue;
        }
        // One reason is enough to clear the record; the order decides just which one is logged. A
        // record awaiting its copy is exempt from the Outbox test, because its mail is expected to
        // have left and clearing it would end the search for the copy.
        if (send.sentAt < staleBefore)
            why = "its wait ended";
        else if (storage.isDiscarded(send.localId))
            why = "the mail was thrown away";
        else if (!awaited && storage.hasLeftOutbox(send.localId))
            why = "the mail left the Outbox";
        if (why) {
            qCInfo(eas) << "The send of mail" << send.localId << "is forgotten:" << why;
            database->clearSendInFlight(accountId, send.localId);
            continue;
        }
        // The loop goes on after the first hit instead of returning, so that one call clears every
        // record that has run out.
        awaits = awaits || awaited;
    }
    return awaits;
}

// Each call adds one more preference, so an options object can offer several body types. The
// callers below add plain text before HTML.
void appendBodyPreference(AirSyncOptions *options, EasBodyContainer::BodyType type, int preview = -1)
{
    auto *preference = new AirSyncBasePreference(EasTag::token(EasTag::AirSyncBaseBodyPreference));
    preference->setType(type);
    // A negative preview, the default, leaves the preview out of the request, while 0 is still
    // passed on.
    if (preview >= 0)
        preference->setPreview(preview);
    options->appendBodyPreference(preference);
}

// The local changes of one collection as its Add, Change and Delete
// commands, in this order, each only when it has something.
template<typename Item>
void appendLocalChanges(SyncCollection &collection, const QList<Item> &added, const QList<Item> &changed,
                        const QStringList &deleted, void (SyncCommandAdd::*setItems)(const QList<Item> &),
                        const QString &clientIdPrefix = QString())
{
    if (!added.isEmpty()) {
        auto *add = new SyncCommandAdd;
        (add->*setItems)(added);
        // The prefix is empty for a caller that gives none, as the mail path does, which has no
        // items to add anyway.
        add->setClientIdPrefix(clientIdPrefix);
        collection.appendCommand(add);
    }
    if (!changed.isEmpty()) {
        // The setter is a member of SyncCommandAdd and is called on this object too, so
        // SyncCommandChange must stay derived from that class.
        auto *change = new SyncCommandChange;
        (change->*setItems)(changed);
        collection.appendCommand(change);
    }
    if (!deleted.isEmpty()) {
        auto *remove = new SyncCommandDelete;
        remove->setServerIds(deleted);
        collection.appendCommand(remove);
    }
}

// A value outside the enum's range is logged and leaves the filter as the options object was made,
// so a bad account setting does not stop the sync.
void setFilter(AirSyncOptions *options, int pastTime)
{
    // The cast further down checks nothing itself, so both ends of the enum are tested here.
    // NoFilter and IncompleteTasksFilter are themselves accepted.
    if (pastTime < AirSyncOptions::NoFilter || pastTime > AirSyncOptions::IncompleteTasksFilter) {
        qCWarning(eas) << "unhandled sync past time value, check account settings";
        return;
    }
    options->setFilter(AirSyncOptions::FilterType(pastTime));
}
} // namespace


// Fills mNeedingSync from one of three sources, tried in this order: the services asked for, the
// folders named by the caller, the account's defaults. False means the request has already been
// given its status and reported complete, so the caller must not go on. True does not promise a
// folder: with services or defaults the list can still be empty.
bool SyncRequest::initializeSyncCollections()
{
    if (mServices != 0) {
        // Chosen first: the choice names each service found switched off.
        const QList<EasFolderItem> folders = getServiceSynchronizedFolders();
        if (endIfSwitchedOff(true))
            return false;
        appendNeedingSync(folders, "adding service synchronised folder for sync:");
        return true;
    }
    // mServices is zero from here on, so this tests just the account's own switch.
    if (endIfSwitchedOff(true))
        return false;
    if (!mSyncFolders.isEmpty()) {
        // One read of the account's folders, however many the caller named.
        QHash<QString, EasFolderItem> byLocalId;
        // Folders lacking either id are kept out of the hash, so a lookup that misses gives a
        // default item with an empty server id, which the loop below reads as unknown.
        for (const EasFolderItem &folder : EasDatabase::instance()->accountFolderItems(accountId())) {
            if (!folder.localId().isEmpty() && !folder.serverId().isEmpty())
                byLocalId.insert(folder.localId(), folder);
        }
        bool known = false;
        QStringList unknown;
        for (const QString &localId : qAsConst(mSyncFolders)) {
            const EasFolderItem folder = byLocalId.value(localId);
            if (folder.serverId().isEmpty()) {
                unknown.append(localId);
                continue;
            }
            qCInfo(eas) << "adding local synchronised folder for sync:" << folder.displayName() << folder.serverId();
            // A request that goes through FolderSync again adds nothing twice.
            appendOnce(mNeedingSync, folder.serverId());
            // One folder found is enough. With three names given and one unknown, the request goes
            // on with two and the third is merely logged.
            known = true;
        }
        if (!unknown.isEmpty())
            qCCritical(eas) << "failed to find local folder ids" << unknown << "in Eas DB for account" << accountId();
        // Nothing synced is no success for a caller who named folders.
        if (!known) {
            setStatus(RequestStatusUnknownFolder);
            reportRequestCompleted();
            return false;
        }
        return true;
    }
    appendNeedingSync(getDefaultSynchronizedFolders(), "adding default synchronised folder for sync:");
    return true;
}

// Keeps the order of the list given and adds no server id twice, which matters because
// takeEarlyCommand compares the size of mNeedingSync with the number of collections sent.
void SyncRequest::appendNeedingSync(const QList<EasFolderItem> &folders, const char *message)
{
    for (const EasFolderItem &folder : folders) {
        // A default folder the server does not have is no collection.
        if (folder.serverId().isEmpty() || mNeedingSync.contains(folder.serverId()))
            continue;
        qCInfo(eas) << message << folder.displayName() << folder.serverId();
        mNeedingSync.append(folder.serverId());
    }
}

// All three configurations must exist, even when a request concerns a single service. Callers rely
// on this and use the configurations without a null check of their own.
bool SyncRequest::configurationsPresent() const
{
    EasAccount *easAccount = account();
    if (!easAccount)
        return false;
    if (!easAccount->emailConfiguration()) {
        qCCritical(eas) << "emailConfig is null";
        return false;
    }
    if (!easAccount->calendarConfiguration()) {
        qCCritical(eas) << "calendarConfig is null";
        return false;
    }
    if (!easAccount->contactsConfiguration()) {
        qCCritical(eas) << "contactsConfig is null";
        return false;
    }
    return true;
}

// Returns true after it has set the status and reported the request complete, so a caller must
// return at once. An account that cannot be found is not treated as switched off and gives false.
bool SyncRequest::endIfSwitchedOff(bool servicesToo)
{
    EasAccount *easAccount = account();
    if (!easAccount)
        return false;
    bool off = !easAccount->enabled();
    if (off) {
        qCInfo(eas) << "Account" << accountId() << "is disabled";
    } else if (servicesToo && mServices != 0 && configurationsPresent()) {
        // True for a service that was both asked for and is enabled. The request ends only when no
        // service passes: asked for mail and calendar with mail switched off, it goes on for the
        // calendar alone.
        const auto named = [this](int service, const auto &configuration) {
            return (mServices & service) && configuration->enabled();
        };
        off = !named(EasAccount::ServiceEmail, easAccount->emailConfiguration())
                && !named(EasAccount::ServiceCalendar, easAccount->calendarConfiguration())
                && !named(EasAccount::ServiceContacts, easAccount->contactsConfiguration());
    }
    if (!off)
        return false;
    setStatus(RequestStatusSwitchedOff);
    reportRequestCompleted();
    return true;
}

// Adds the folders of each service that is both in mServices and enabled. A service asked for but
// switched off is logged and adds nothing, and missing configurations give an empty list.
QList<EasFolderItem> SyncRequest::getServiceSynchronizedFolders() const
{
    QList<EasFolderItem> folders;
    if (!configurationsPresent())
        return folders;
    EasAccount *easAccount = account();
    if (mServices & EasAccount::ServiceEmail) {
        if (easAccount->emailConfiguration()->enabled())
            appendDefaultEmailFolders(folders);
        else
            qCInfo(eas) << "Email service is disabled";
    }
    if (mServices & EasAccount::ServiceCalendar) {
        if (easAccount->calendarConfiguration()->enabled())
            appendDefaultCalendarFolders(folders);
        else
            qCInfo(eas) << "Calendar service is disabled";
    }
    if (mServices & EasAccount::ServiceContacts) {
        if (easAccount->contactsConfiguration()->enabled())
            appendDefaultContactFolders(folders);
        else
            qCInfo(eas) << "Contacts service is disabled";
    }
    return folders;
}

// Takes each enabled service without looking at mServices, for a request that names neither
// services nor folders.
QList<EasFolderItem> SyncRequest::getDefaultSynchronizedFolders() const
{
    QList<EasFolderItem> folders;
    if (!configurationsPresent())
        return folders;
    EasAccount *easAccount = account();
    if (easAccount->emailConfiguration()->enabled())
        appendDefaultEmailFolders(folders);
    if (easAccount->calendarConfiguration()->enabled())
        appendDefaultCalendarFolders(folders);
    if (easAccount->contactsConfiguration()->enabled())
        appendDefaultContactFolders(folders);
    return folders;
}

// The mail storage decides which mail folders belong to the default set. Without an account or a
// storage the list is left as it was.
void SyncRequest::appendDefaultEmailFolders(QList<EasFolderItem> &folders) const
{
    EasAccount *easAccount = account();
    const QSharedPointer<MailStorage> mailStorage = easAccount ? easAccount->mailStorage() : QSharedPointer<MailStorage>();
    if (mailStorage)
        folders.append(mailStorage->foldersToSynchronize());
}

// The default calendar goes in ahead of the user's own ones, and appendNeedingSync keeps that
// order.
void SyncRequest::appendDefaultCalendarFolders(QList<EasFolderItem> &folders) const
{
    appendSingleFolderByType(folders, EasFolderItem::DefaultCalendarFolder);
    appendAllFoldersByType(folders, EasFolderItem::UserCreatedCalendarFolder);
}

void SyncRequest::appendDefaultContactFolders(QList<EasFolderItem> &folders) const
{
    appendSingleFolderByType(folders, EasFolderItem::DefaultContactsFolder);
    appendAllFoldersByType(folders, EasFolderItem::UserCreatedContactsFolder);
}

// Should the database hold several folders of this type, the first is taken and the rest are left
// out. Finding none adds nothing.
void SyncRequest::appendSingleFolderByType(QList<EasFolderItem> &folders, EasFolderItem::FolderType type) const
{
    const QList<EasFolderItem> found = EasDatabase::instance()->folderItemsByFolderType(accountId(), type);
    if (!found.isEmpty())
        folders.append(found.first());
}

void SyncRequest::appendAllFoldersByType(QList<EasFolderItem> &folders, EasFolderItem::FolderType type) const
{
    folders.append(EasDatabase::instance()->folderItemsByFolderType(accountId(), type));
}

// Looks at the service the collection belongs to; the account's own switch is left to
// endIfSwitchedOff. A missing account, a missing configuration and a folder of no known class all
// count as switched on.
bool SyncRequest::switchedOff(const QString &serverId) const
{
    EasAccount *easAccount = account();
    if (!easAccount)
        return false;
    const auto off = [](const auto &configuration) { return configuration && !configuration->enabled(); };
    switch (folderClass(EasDatabase::instance()->folderItemByServerId(accountId(), serverId))) {
    case EmailClass:
        return off(easAccount->emailConfiguration());
    case CalendarClass:
        return off(easAccount->calendarConfiguration());
    case ContactsClass:
        return off(easAccount->contactsConfiguration());
    case OtherClass:
        break;
    }
    return false;
}

// Tells the caller whether to skip storing a reply, and notes the id in mUnstoredIds when it does.
// This covers a service switched off while its Sync was under way.
bool SyncRequest::leftSwitchedOff(const QString &serverId)
{
    if (!switchedOff(serverId))
        return false;
    qCInfo(eas) << "collection" << serverId << "is switched off, storing nothing of the server's from its reply";
    mUnstoredIds.insert(serverId);
    return true;
}

// Takes collections whose service is off out of all three work lists, so no later round picks them
// up from there.
void SyncRequest::leaveSwitchedOff()
{
    for (QStringList *ids : {&mNeedingSync, &mResyncIds, &mRetryIds}) {
        // Goes backwards because removeAt shifts the later entries down; going forwards would skip
        // the one after each removal.
        for (int i = ids->size() - 1; i >= 0; --i) {
            if (!switchedOff(ids->at(i)))
                continue;
            qCInfo(eas) << "collection" << ids->at(i) << "was switched off, leaving it";
            ids->removeAt(i);
        }
    }
}

// Each call serves one work list: resyncs before retries, and retries before the ordinary list.
// With one id to resync and five needing sync, this round holds the one. The collections are split
// by key, as an initial Sync carries neither options nor local changes.
void SyncRequest::queryCollectionsForSync(QList<SyncCollection> &initial, QList<SyncCollection> &normal)
{
    // Must come before the choice of list. A resync list holding nothing but a switched-off
    // collection would otherwise be chosen and hide the retries and ordinary work behind it.
    leaveSwitchedOff();
    const QStringList *source = &mNeedingSync;
    const char *reason = "Marking collection for sync due to needing sync:";
    if (!mResyncIds.isEmpty()) {
        source = &mResyncIds;
        reason = "Marking collection for sync due to resync:";
    } else if (!mRetryIds.isEmpty()) {
        source = &mRetryIds;
        reason = "Marking collection for sync due to retry:";
    }
    const bool resync = source == &mResyncIds;

    QList<EasFolderItem> folders;
    for (const QString &serverId : *source) {
        EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId(), serverId);
        // An id the database no longer knows is dropped from this round without ending the others.
        if (folder.serverId().isEmpty() || folder.serverId() != serverId)
            continue;
        // The key is replaced on this local item, with no write to the database here. It sends the
        // folder into the initial list below.
        if (resync)
            folder.setSyncKey(QLatin1String(ProtocolUtils::InitialSyncKey));
        qCInfo(eas) << reason << folder.displayName() << folder.serverId();
        folders.append(folder);
    }
    for (const EasFolderItem &folder : qAsConst(folders)) {
        SyncCollection collection;
        setupSyncCollection(collection, folder);
        // Comparing with the one constant is enough, because setupSyncCollection has already
        // turned an empty key into it.
        const bool initialSync = collection.syncKey() == QLatin1String(ProtocolUtils::InitialSyncKey);
        qCInfo(eas) << "Have collection:" << collection.id() << "=" << collection.localId()
                    << "with syncKey:" << collection.syncKey()
                    << (initialSync ? "- requires initial sync." : "- requires normal sync.");
        (initialSync ? initial : normal).append(collection);
        // Concerns a folder that stands at the initial key without being in a resync round while
        // items of it are still kept. A mark already in the database is left as it is, not
        // overwritten with ItemsDropped.
        if (initialSync && !resync && FolderSyncRequest::keepsServerItems(accountId(), folder)) {
            appendOnce(mRetakenIds, folder.serverId());
            // A request that ends before this listing is whole leaves the
            // next one to tell what it left out of the items kept.
            if (!EasDatabase::instance()->retakenCollections(accountId()).contains(folder.serverId())
                && !EasDatabase::instance()->markCollectionRetaken(accountId(), folder.serverId(),
                                                                   EasDatabase::Retake::ItemsDropped))
                qCWarning(eas) << "failed to record collection" << folder.serverId() << "as taken again";
        }
    }
}

// Builds what one Sync says about a folder. It is more than a builder: through its helpers it
// updates mHeldIds, mListedIds, mListedFilters and mSettledDeletes and may clear old send records,
// so an extra call can change what the next round sends. takeEarlyCommand calls it on purpose in
// place of the look a normal start would make.
void SyncRequest::setupSyncCollection(SyncCollection &collection, const EasFolderItem &folder)
{
    qCInfo(eas) << "Server ID: " << folder.serverId() << ", syncKey: " << folder.syncKey();
    const bool initial = isInitialKey(folder.syncKey());
    collection.setId(folder.serverId());
    collection.setLocalId(folder.localId());
    collection.setSyncKey(initial ? QLatin1String(ProtocolUtils::InitialSyncKey) : folder.syncKey());
    // With the initial key the server has no state to compare with, so changes are asked for from
    // the next key on. That is also why the function returns early below.
    collection.setGetChanges(!initial);
    collection.setDeletesAsMoves(false);
    if (initial)
        return;

    EasAccount *easAccount = account();
    if (!easAccount)
        return;
    // The mail and calendar helpers take this pointer by reference and may delete the object and
    // set it to null, so it must be tested again after the switch.
    auto *options = new AirSyncOptions;
    options->setConflicts(ServerClientConflictType(easAccount->serverConflictPolicy() ? 1 : 0));
    switch (folderClass(folder)) {
    case EmailClass: {
        // Without a configuration the mail folder is still synchronised; it merely goes without a
        // filter and a preview size set here.
        const QSharedPointer<EmailAccountConfiguration> configuration = easAccount->emailConfiguration();
        int preview = -1;
        if (!configuration) {
            qCCritical(eas) << "Email configuration is null";
        } else {
            setFilter(options, configuration->syncPastTime());
            if (easAccount->protocolVersion() >= EasAccount::ProtocolVersion14_0)
                preview = configuration->previewSize();
        }
        const QSharedPointer<MailStorage> storage = easAccount->mailStorage();
        // The call also clears send records that have run out. The conditions before it keep that
        // to Sent Items of an account with a mail storage.
        if (folder.type() == EasFolderItem::DefaultSentItemsFolder && storage
            && awaitsSentCopies(accountId(), *storage)) {
            // Only the whole text carries the Message-ID that tells a
            // send whose outcome is unknown. The truncation is given: a
            // server may keep the last one given for the folder.
            appendBodyPreference(options, EasBodyContainer::MimeBody);
            options->setMimeTruncation(AirSyncOptions::NoMimeTruncation);
            options->setMimeSupport(AirSyncOptions::AlwaysSendMime);
        } else {
            appendBodyPreference(options, EasBodyContainer::PlainTextBody, preview);
            // Drafts are asked for as plain text alone, other mail folders as plain text and HTML.
            if (folder.type() != EasFolderItem::DefaultDraftsFolder)
                appendBodyPreference(options, EasBodyContainer::HtmlBody, preview);
            options->setMimeTruncation(AirSyncOptions::TruncateAllMime);
            options->setMimeSupport(AirSyncOptions::SendMimeForSMimeOnly);
        }
        setupEmailChanges(collection, folder, options);
        break;
    }
    case CalendarClass:
        appendBodyPreference(options, EasBodyContainer::PlainTextBody);
        // Calendar deletions are moved to the server's Deleted Items folder; the other classes
        // keep the false set above.
        collection.setDeletesAsMoves(true);
        setupCalendarChanges(collection, folder, options);
        break;
    case ContactsClass:
        appendBodyPreference(options, EasBodyContainer::PlainTextBody);
        // Contacts need no filter by time, so their options are not passed on and cannot be
        // dropped by the helper.
        setupContactsChanges(collection, folder);
        break;
    // Such a collection is still sent and asks for changes, but carries no body preference and
    // none of the device's changes.
    case OtherClass:
        break;
    }
    // Null here means a helper found its storage missing; the collection then goes out without
    // options. For the rest, the filter is noted while mListedIds still has the collection.
    // deletionsToSend, which ran before this, takes the id out in the round after the listing.
    if (options) {
        collection.setOptions(options);
        if (mListedIds.contains(collection.id()))
            mListedFilters.insert(collection.id(), options->filter());
    }
    // While the server's items are still coming in, the device's changes are found but not sent.
    // The query time goes back to 0 with them, so that the time of a look whose changes stayed
    // behind is not taken for a finished one. mHeldIds remembers that a round for them is owed.
    if (mFreshIds.contains(collection.id()) && !collection.commands().isEmpty()) {
        qCInfo(eas) << "holding the local changes of" << collection.id() << "until the server's items are in";
        collection.clearCommands();
        collection.setQueryTime(0);
        appendOnce(mHeldIds, collection.id());
    }
    // Must follow the block above, whose clearCommands would throw the Fetch away with the local
    // changes.
    if (folderClass(folder) == CalendarClass || folderClass(folder) == ContactsClass)
        appendAskedVersions(collection);
}

// Sends the ids that askServerVersions recorded after an earlier reply, as one Fetch. They stay
// recorded until a reply to the Fetch is handled there, so a Sync that fails in between asks
// again.
void SyncRequest::appendAskedVersions(SyncCollection &collection) const
{
    const QStringList asked = EasDatabase::instance()->askedServerVersions(accountId(), collection.id());
    if (asked.isEmpty())
        return;
    qCInfo(eas) << "asking the server's versions of" << asked << "in collection" << collection.id();
    auto *fetch = new SyncCommandFetch;
    fetch->setServerIds(asked);
    collection.appendCommand(fetch);
}

// Settles the versions fetched and records those still to fetch. serverIds names the items whose
// versions came with the reply. With conflicted a and b, fetched c, and b alone in serverIds, a is
// recorded for the next Sync, b needs nothing more, and c is cleared with a warning.
bool SyncRequest::askServerVersions(const SyncCollection &collection, const QStringList &conflicted,
                                    const QStringList &fetched, const QStringList &serverIds) const
{
    EasDatabase *database = EasDatabase::instance();
    // Asked once: an item the server no longer has does not come, and its
    // version stays on the device.
    for (const QString &serverId : fetched) {
        if (!serverIds.contains(serverId))
            qCWarning(eas) << "the server sent no version of item" << serverId << "of collection" << collection.id();
    }
    QStringList asked;
    for (const QString &serverId : conflicted) {
        if (!serverIds.contains(serverId))
            asked.append(serverId);
    }
    // Clearing goes first, so an id that was just fetched and is in conflict again stays recorded.
    // If the clearing fails, the new ids are not written, and either failure gives false.
    if (!database->clearAskedServerVersions(accountId(), collection.id(), fetched)
        || !database->askServerVersions(accountId(), collection.id(), asked))
        return false;
    if (!asked.isEmpty())
        qCInfo(eas) << "the server won the conflicts of" << asked << "without its versions, asking for them next";
    return true;
}

// Leaves out deletions of items the server's full listing no longer shows. The list passes through
// whole when there was no listing, when it is still running, or when a time filter cut it.
// Contacts pass no options and count as unfiltered. The listing is used up by the first call after
// it ends, even if a filter then makes it useless.
QStringList SyncRequest::deletionsToSend(const QString &collectionId, const QStringList &deleted,
                                         const AirSyncOptions *options)
{
    // Settled deletions belong to one round, so those of the round before are dropped even when
    // this call returns early.
    mSettledDeletes.remove(collectionId);
    if (!mListedIds.contains(collectionId) || mFreshIds.contains(collectionId))
        return deleted;
    // Only the Sync right after the listing: later ones may delete what
    // came since, by the server's changes or the device's moves.
    const QSet<QString> listed = mListedIds.take(collectionId);
    // A listing cut by time leaves the older items out, and so does one
    // without a filter given: the server applies its own window then.
    if (options && options->filter() != AirSyncOptions::NoFilter)
        return deleted;
    // With deletions a and b and a listing that holds just a, a is sent and b goes to
    // mSettledDeletes, since asking the server to delete what it no longer has would achieve
    // nothing.
    QStringList sent;
    for (const QString &serverId : deleted) {
        if (listed.contains(serverId)) {
            sent.append(serverId);
            continue;
        }
        qCInfo(eas) << "item" << serverId << "of collection" << collectionId
                    << "is gone on the server already, its deletion is done";
        mSettledDeletes[collectionId].append(serverId);
    }
    return sent;
}

// Adds the changed and deleted mails of the folder to the collection. Without a mail storage the
// options are freed and set to null, which the caller must expect.
void SyncRequest::setupEmailChanges(SyncCollection &collection, const EasFolderItem &folder,
                                    AirSyncOptions *&options)
{
    const QSharedPointer<MailStorage> mailStorage = account()->mailStorage();
    if (!mailStorage) {
        qCCritical(eas) << "MailStorage is null";
        delete options;
        options = nullptr;
        return;
    }
    // A mail whose move has an unknown outcome has no server id to name it
    // by: its changes wait until the destination's listing gives it one.
    QSet<QString> waiting;
    for (const EasDatabase::MoveInFlight &move : EasDatabase::instance()->movesInFlight(accountId()))
        waiting.insert(move.localId);
    // Just the changed mails are checked against the moves in flight; deletions are already given
    // by server id and pass on to deletionsToSend.
    QList<EasEmailItem> changed = mailStorage->updatedEmails(folder.localId());
    changed.erase(std::remove_if(changed.begin(), changed.end(),
                                 [&](const EasEmailItem &mail) { return waiting.contains(mail.localId()); }),
                  changed.end());
    // Mails made on the device are not uploaded.
    appendLocalChanges(collection, QList<EasEmailItem>(), changed,
                       deletionsToSend(collection.id(), mailStorage->deletedEmails(folder.localId()), options),
                       &SyncCommandAdd::setEmailItems);
}

// How far this gets decides what the Sync carries. A missing configuration, an unknown local
// folder or a failed query leaves the options in place, so the server's changes still come while
// the device's stay behind. A missing storage also drops the options.
void SyncRequest::setupCalendarChanges(SyncCollection &collection, const EasFolderItem &folder,
                                       AirSyncOptions *&options)
{
    EasAccount *easAccount = account();
    const QSharedPointer<CalendarAccountConfiguration> configuration = easAccount->calendarConfiguration();
    if (!configuration) {
        qCCritical(eas) << "calendar config is null";
        return;
    }
    // The filter has to be set before deletionsToSend runs, which reads it to tell whether the
    // listing was complete.
    setFilter(options, configuration->syncPastTime());
    const QSharedPointer<CalendarStorage> calendarStorage = easAccount->calendarStorage();
    if (!calendarStorage) {
        qCCritical(eas) << "calendarStorage is null";
        delete options;
        options = nullptr;
        return;
    }
    // The sync time is kept under the local folder id, while queryLocalUpdates below takes the
    // server's id, so both are needed.
    const QString localId = EasDatabase::instance()->serverToLocalFolderIds(accountId()).value(folder.serverId());
    if (localId.isEmpty()) {
        qCCritical(eas) << "No local folder for serverId:" << folder.serverId();
        return;
    }
    long long since = 0;
    if (!calendarStorage->syncTime(localId, since))
        return;
    long long queryTime = 0;
    QList<EasCalendarItem> added;
    QList<EasCalendarItem> changed;
    QStringList deleted;
    // The query starts one unit past the last sync time: with 1000 stored it asks from 1001, so a
    // change already covered by the last round is not sent again.
    if (!calendarStorage->queryLocalUpdates(folder.serverId(), since + 1, queryTime, added, changed, deleted)) {
        qCCritical(eas) << "Failed querying local updates";
        return;
    }
    // Reached after a query that worked; the earlier returns set no query time, so a failed look
    // cannot pass for a finished one.
    collection.setQueryTime(queryTime);
    appendLocalChanges(collection, added, changed, deletionsToSend(collection.id(), deleted, options),
                       &SyncCommandAdd::setCalendarItems,
                       easAccount->clientIdPrefix());
}

// Adds the device's contact changes. In contrast to the calendar, the storage is asked without a
// start time and the collection gets no query time.
void SyncRequest::setupContactsChanges(SyncCollection &collection, const EasFolderItem &folder)
{
    EasAccount *easAccount = account();
    const QSharedPointer<ContactsAccountConfiguration> configuration = easAccount->contactsConfiguration();
    if (!configuration) {
        qCCritical(eas) << "contacts config is null";
        return;
    }
    // With this setting off the sync runs one way: the server's contacts still come, the device's
    // changes are not looked for.
    if (!configuration->syncLocalContacts())
        return;
    const QSharedPointer<ContactStorage> contactStorage = easAccount->contactStorage();
    if (!contactStorage) {
        qCCritical(eas) << "ContactStorage is null";
        return;
    }
    QList<EasContactsItem> added;
    QList<EasContactsItem> changed;
    QStringList deleted;
    if (!contactStorage->queryChanges(folder, &added, &changed, &deleted)) {
        qCCritical(eas) << "Failed to retreive changes in local contacts";
        return;
    }
    appendLocalChanges(collection, added, changed, deletionsToSend(collection.id(), deleted),
                       &SyncCommandAdd::setContactItems,
                       easAccount->clientIdPrefix());
}

// Sends the Sync for the next window while the current one is still being stored, to save the wait
// between them. This is allowed only for calendar and contacts listings that carried no commands
// and whose next request can be told in advance. False means nothing was sent and the usual order
// applies; true leaves the command in mEarlyCommand for takeEarlyCommand to adopt or drop.
bool SyncRequest::startNextWindowEarly(const QList<SyncCollection> &sent, const QList<SyncCollection> &responses)
{
    EasAccount *easAccount = account();
    // Anything that would change the next Sync, or put a MoveItems first,
    // keeps the usual order; so do requests waiting for their turn.
    if (!easAccount || sent.isEmpty() || responses.size() > sent.size() || !mResyncIds.isEmpty()
        || !mRetryIds.isEmpty() || mMoveSettled || mOthersWaiting)
        return false;
    const QSharedPointer<MailStorage> mailStorage = easAccount->mailStorage();
    if (!mMovesSent && mailStorage && !mailStorage->movedEmails().isEmpty())
        return false;
    EasDatabase *database = EasDatabase::instance();
    QList<SyncCollection> next;
    QStringList sentIds;
    bool brought = false;
    for (const SyncCollection &collection : sent) {
        sentIds.append(collection.id());
        const EasFolderItem folder = database->folderItemByServerId(accountId(), collection.id());
        // The key in the database must still be the one this Sync went out with, or something else
        // has moved the collection on since. Commands in the Sync mean results to settle first.
        if ((!folder.isCalendar() && !folder.isContacts()) || switchedOff(collection.id())
            || folder.syncKey() != collection.syncKey()
            || !collection.commands().isEmpty())
            return false;
        const int found = responses.indexOf(collection);
        // A collection the reply does not mention is judged by an empty answer.
        const SyncCollection answer = found < 0 ? SyncCollection() : responses.at(found);
        if (answer.status() != 0 && answer.status() != 1)
            return false;
        // One whose listing ends here leaves the next Sync, unless it holds
        // the device's changes for a round of their own.
        if (!answer.moreAvailable()) {
            if (mHeldIds.contains(collection.id()))
                return false;
            continue;
        }
        // Nor one whose window is given up once stored.
        if (!mFreshIds.contains(collection.id()) || answer.syncKey().isEmpty()
            || !database->askedServerVersions(accountId(), collection.id()).isEmpty())
            return false;
        const bool nothing = broughtNothing(collection, answer, deletionsOfHeldItems(answer));
        // Counts this window as if already stored. With a limit of 3 and two empty windows so far,
        // a third empty one reaches it and the early Sync is not sent.
        if (nothing && mStalledWindows.value(collection.id()) + 1 >= StalledWindowLimit)
            return false;
        brought = brought || !nothing;
        // The copy keeps the options of the Sync just answered, so the next window is cut by the
        // same filter, and takes the key from the answer.
        SyncCollection following(collection);
        following.setSyncKey(answer.syncKey());
        // Set by the look once this window is stored.
        following.setQueryTime(0);
        next.append(following);
    }
    // The next Sync would take exactly these collections.
    if (next.isEmpty())
        return false;
    // Another collection waiting in mNeedingSync would belong in the next Sync too, and this early
    // one would leave it out.
    for (const QString &serverId : qAsConst(mNeedingSync)) {
        if (!sentIds.contains(serverId))
            return false;
    }
    // The marks are written before the command leaves, because it uses keys that the stores have
    // not reached yet. If one cannot be written, nothing is sent.
    for (const SyncCollection &collection : qAsConst(next)) {
        if (!database->markCollectionApplying(accountId(), collection.id()))
            return false;
    }
    // The next window may be on its way before this one is stored: what it
    // brought counts now, or its own arrival could find the request expired.
    if (brought)
        noteProgress();
    qCInfo(eas) << "asking for the next window of" << next.size() << "collections while storing this one";
    auto *command = new SyncCommand(accountId(), this);
    command->addCollections(next);
    // A handler of its own keeps this reply apart from that of the current command until the
    // current window is stored.
    connect(command, &BaseProtocolCommand::finished, this, &SyncRequest::onEarlyCommandFinished);
    mEarlyCommand = command;
    // Reset before start(), so that a command which ends at once does not have its outcome
    // overwritten.
    mEarlyFinished = false;
    // Its limit counts while it leaves, for the window waits on that.
    command->start();
    return true;
}

// Keeps the outcome without acting on it, since the window before may still be in storing;
// takeEarlyCommand passes it on later.
void SyncRequest::onEarlyCommandFinished(bool success)
{
    mEarlyFinished = true;
    mEarlySuccess = success;
    // Ended before its body was reported sent: the held window waits no more.
    storeHeldResults();
}

// Makes the early command the current one if the Sync that would start now is the same, or drops
// it and queues its collections for a resync. mEarlyCommand must be set, as it is used without a
// test. False means the caller has to start a Sync itself.
bool SyncRequest::takeEarlyCommand()
{
    SyncCommand *early = mEarlyCommand;
    QStringList ids;
    for (const SyncCollection &collection : early->collections())
        ids.append(collection.id());
    // Equal sizes plus each id found in mNeedingSync make the two sets the same, given that
    // neither holds an id twice. A collection that failed in the meantime breaks the match.
    bool fits = mResyncIds.isEmpty() && mRetryIds.isEmpty() && mNeedingSync.size() == ids.size();
    for (const QString &serverId : qAsConst(ids))
        fits = fits && mNeedingSync.contains(serverId) && !mFailedIds.contains(serverId);
    // The look for the device's changes the Sync's start would have made,
    // while the server prepares the window: changes found hold the
    // collection for a round after the listing, none let the calendar's sync
    // time follow the window. A Sync that would have carried anything goes
    // again instead.
    for (const SyncCollection &collection : early->collections()) {
        if (!fits)
            break;
        const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(accountId(), collection.id());
        SyncCollection looked;
        // If the stored key differs, looked stays empty. Its empty key then fails the comparison
        // below, because startNextWindowEarly accepts no empty key for an early Sync.
        if (folder.syncKey() == collection.syncKey())
            setupSyncCollection(looked, folder);
        // Changes of a fresh collection have been moved to mHeldIds by now and leave no commands.
        // What can remain, such as a Fetch of asked versions, was not in the Sync already sent.
        fits = looked.syncKey() == collection.syncKey() && looked.commands().isEmpty();
        // The command went out with a query time of 0; the time of the look just made replaces it.
        early->setQueryTime(collection.id(), looked.queryTime());
    }
    if (!fits) {
        // It went out under keys the stores may not have reached: its
        // collections are taken again, as after a reply cut short.
        qCWarning(eas) << "the next window was asked for too early, taking" << ids << "again";
        dropEarlyCommand();
        for (const QString &serverId : qAsConst(ids)) {
            // Switched off, it keeps the key of the window it stored, which
            // its next synchronisation goes on from.
            if (switchedOff(serverId)) {
                // A collection left behind is not taken again, so the mark set before the early
                // Sync would otherwise outlast its purpose.
                if (!EasDatabase::instance()->clearCollectionsApplying(accountId(), {serverId}))
                    qCWarning(eas) << "failed to clear the mark of collection" << serverId;
                continue;
            }
            // An id in mResyncIds makes the next queryCollectionsForSync start that collection
            // from the initial key, ahead of retries and ordinary work.
            appendOnce(mResyncIds, serverId);
            appendOnce(mLostReplyIds, serverId);
            appendOnce(mInPlaceIds, serverId);
        }
        return false;
    }
    // From here the command's end belongs to the normal handling. Left connected, it would also
    // set the early flags and call storeHeldResults.
    disconnect(early, &BaseProtocolCommand::finished, this, &SyncRequest::onEarlyCommandFinished);
    // Cleared so that a later dropEarlyCommand cannot drop the command now in use.
    mEarlyCommand.clear();
    setCommand(early);
    mState = NormalSync;
    early->awaitReply();
    // The finished signal has already gone by, so the outcome kept by onEarlyCommandFinished is
    // delivered by hand. It is queued to run after the caller has returned, not in the middle of
    // this handover.
    if (mEarlyFinished) {
        const bool success = mEarlySuccess;
        const QPointer<SyncCommand> taken(early);
        QMetaObject::invokeMethod(
                this, [this, taken, success] {
                    // Before the queued call runs, the command may have been deleted, which
                    // empties the QPointer, or replaced by another; its outcome then no longer
                    // matters.
                    if (taken && mCommand == taken)
                        onCommandFinished(success);
                },
                Qt::QueuedConnection);
    }
    return true;
}

// Does nothing when no early command is out, so it can be called at any end of the request. Marks
// in the database and the resync lists are left to the caller.
void SyncRequest::dropEarlyCommand()
{
    if (!mEarlyCommand)
        return;
    dropCommand(mEarlyCommand);
    mEarlyCommand.clear();
}

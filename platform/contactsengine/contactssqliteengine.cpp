/*
 * Serves Qt Contacts calls from one ContactsDatabase and reports what changed to listeners in this
 * process and in others. A write opens a transaction with beginWrite, gathers its effects in a
 * Change, commits, and only then hands the Change to emitChange for local signals and to announce
 * for the session bus; clearChangeFlags is the exception and reports nothing. onChangeAnnounced
 * turns a notice from another engine back into a Change and emits it. Local saves and removals
 * raise the flags IsAdded, IsModified and IsDeleted, which the fetch methods for changes sort by,
 * storeChanges weighs in conflicts and clearChangeFlags resets.
 */
#include "contactssqliteengine.h"

#include "contactsdatabase.h"
#include "qcontactstatusflags.h"

#include <QContactCollectionFetchRequest>
#include <QContactFetchByIdRequest>
#include <QContactFetchRequest>
#include <QContactIdFetchRequest>
#include <QContactRemoveRequest>
#include <QContactSaveRequest>
#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>

QTCONTACTS_USE_NAMESPACE

const QString ContactsSqliteEngine::EngineName = QStringLiteral("dar.idurozizud.areduvir.ididuv");

namespace {

// Path and signal name are used both to subscribe in the constructor and to send in announce, so
// the two sides meet only while both use the same values.
const QString NoticePath = QStringLiteral("/ContactsEngine");
const QString NoticeSignal = QStringLiteral("contactsChanged");

// Works for contact and collection ids alike. Only the local part travels, without the manager
// URI; the receiver reads it back with toULongLong, so local ids have to be plain decimal numbers.
template <typename Id>
QStringList localIds(const QList<Id> &ids)
{
    QStringList result;
    for (const Id &id : ids)
        result.append(QString::fromLatin1(id.localId()));
    return result;
}

// Reads the flags carried by the contact object itself, which is how a caller of storeChanges asks
// for a deletion. They are distinct from row.flags, the state kept in the database.
quint64 statusFlags(const QContact &contact)
{
    return contact.detail<QContactStatusFlags>().flagsValue();
}

// Callers may pass a null error pointer, so results are written through this helper instead of by
// dereferencing.
void setError(QContactManager::Error *error, QContactManager::Error value)
{
    if (error)
        *error = value;
}

} // namespace

// managerUri() is built from managerName(), which already resolves to this class's override
// because the base class is constructed before mDatabase.
ContactsSqliteEngine::ContactsSqliteEngine(const QString &databasePath)
    : mDatabase(new ContactsDatabase(managerUri(), databasePath))
{
    // The null service name accepts the signal from any sender, since each process with an engine
    // is a sender of its own. The slot signature has to match the arguments streamed in announce,
    // one string and seven string lists, or the notices are not delivered.
    QDBusConnection::sessionBus().connect(QString(), NoticePath, EngineName, NoticeSignal, this,
                                          SLOT(onChangeAnnounced(QString, QStringList, QStringList, QStringList,
                                                                 QStringList, QStringList, QStringList,
                                                                 QStringList)));
}

// Notices leave through the bus connection's own thread: a manager that
// writes and then goes with its process could take them along. A call to
// the bus answers only after everything sent before it.
ContactsSqliteEngine::~ContactsSqliteEngine()
{
    // An engine that sent nothing skips the round trip to the bus.
    if (!mNoticesPending)
        return;
    // The answer itself is of no interest; GetId merely needs a reply, and that reply proves the
    // notices queued earlier have gone out.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // QDBus::Block waits without running an event loop, so no other slots run in the middle of the
    // destruction. The limit of 5000 ms keeps a bus that doesn't answer from holding up the exit
    // for longer.
    QDBusConnection::sessionBus().call(ping, QDBus::Block, 5000);
}

// The constructor has no way to report a database that failed to open, so whoever creates an
// engine has to ask here.
bool ContactsSqliteEngine::isValid() const
{
    return mDatabase->isOpen();
}

QString ContactsSqliteEngine::managerName() const
{
    return EngineName;
}

int ContactsSqliteEngine::managerVersion() const
{
    return 1;
}

// Runs the full contact fetch and keeps just the ids, so it costs as much as contacts() and gives
// the same order.
QList<QContactId> ContactsSqliteEngine::contactIds(const QContactFilter &filter,
                                                   const QList<QContactSortOrder> &sortOrders,
                                                   QContactManager::Error *error) const
{
    QList<QContactId> ids;
    const auto found = contacts(filter, sortOrders, QContactFetchHint(), error);
    for (const QContact &contact : found)
        ids.append(contact.id());
    return ids;
}

// Loads the rows and applies the filter in memory with the base class's testFilter, then lets
// addSorted put each match in its place. The fetch hint is ignored, so contacts come back whole
// and a limit in the hint has no effect.
QList<QContact> ContactsSqliteEngine::contacts(const QContactFilter &filter, const QList<QContactSortOrder> &sortOrders,
                                               const QContactFetchHint &, QContactManager::Error *error) const
{
    setError(error, QContactManager::NoError);
    QList<QContact> sorted;
    // IsDeleted is not tested in the loop below, so keeping tombstones out of the result rests on
    // the false passed here.
    const auto rows = mDatabase->contacts(false);
    for (const ContactsDatabase::ContactRow &row : rows) {
        if (testFilter(filter, row.contact))
            addSorted(&sorted, row.contact, sortOrders);
    }
    return sorted;
}

// Looks the ids up one by one. An id that isn't found still adds an empty contact, so result.at(i)
// belongs to contactIds.at(i). For ids A, X, B with X unknown, the result has three entries,
// errorMap holds index 1, and error is DoesNotExistError even though B succeeded after it.
QList<QContact> ContactsSqliteEngine::contacts(const QList<QContactId> &contactIds, const QContactFetchHint &fetchHint,
                                               QMap<int, QContactManager::Error> *errorMap,
                                               QContactManager::Error *error) const
{
    setError(error, QContactManager::NoError);
    QList<QContact> result;
    for (int i = 0; i < contactIds.size(); ++i) {
        // A separate variable for each id is needed because contact() resets its error to NoError
        // on success, which would wipe out an earlier failure.
        QContactManager::Error one = QContactManager::NoError;
        result.append(contact(contactIds.at(i), fetchHint, &one));
        if (one != QContactManager::NoError) {
            if (errorMap)
                errorMap->insert(i, one);
            setError(error, one);
        }
    }
    return result;
}

// An id of another manager is refused before its local part is looked up, as the same number could
// belong to a contact here. The database does return tombstones for an id, so the IsDeleted test
// is what makes a removed contact look absent.
QContact ContactsSqliteEngine::contact(const QContactId &contactId, const QContactFetchHint &,
                                       QContactManager::Error *error) const
{
    ContactsDatabase::ContactRow row;
    if (contactId.managerUri() != managerUri() || !mDatabase->contact(mDatabase->localId(contactId.localId()), &row)
        || (row.flags & QContactStatusFlags::IsDeleted)) {
        setError(error, QContactManager::DoesNotExistError);
        return QContact();
    }
    setError(error, QContactManager::NoError);
    return row.contact;
}

// Opens the transaction that the caller must end with commit or rollback on each path. On false
// nothing was opened, so the caller returns at once without a rollback, and error tells that the
// database was locked.
bool ContactsSqliteEngine::beginWrite(QContactManager::Error *error)
{
    if (mDatabase->begin())
        return true;
    setError(error, QContactManager::LockedError);
    return false;
}

// Saves a list of one and copies the entry back, so the caller's contact receives its new id and
// the stored details.
bool ContactsSqliteEngine::saveContact(QContact *contact, QContactManager::Error *error)
{
    QList<QContact> list{*contact};
    const bool saved = saveContacts(&list, nullptr, error);
    *contact = list.first();
    return saved;
}

bool ContactsSqliteEngine::removeContact(const QContactId &contactId, QContactManager::Error *error)
{
    return removeContacts({contactId}, nullptr, error);
}

bool ContactsSqliteEngine::saveContacts(QList<QContact> *contacts, QMap<int, QContactManager::Error> *errorMap,
                                        QContactManager::Error *error)
{
    // An empty mask means that whole contacts are stored.
    return saveContacts(contacts, {}, errorMap, error);
}

// Contacts succeed or fail one by one: a failure is noted and the others are still committed. With
// three contacts of which the second was removed meanwhile, the first and third are stored,
// errorMap holds index 1 and error is DoesNotExistError. Only a failing commit undoes the whole
// list.
bool ContactsSqliteEngine::saveContacts(QList<QContact> *contacts, const QList<QContactDetail::DetailType> &typeMask,
                                        QMap<int, QContactManager::Error> *errorMap, QContactManager::Error *error)
{
    setError(error, QContactManager::NoError);
    if (!beginWrite(error))
        return false;
    Change change;
    for (int i = 0; i < contacts->size(); ++i) {
        QContact &contact = (*contacts)[i];
        QContactManager::Error failure = QContactManager::NoError;
        if (contact.id().isNull()) {
            // Work on a copy, so that the caller's contact isn't cut down to the masked details if
            // the insert fails.
            QContact toStore = contact;
            if (!typeMask.isEmpty()) {
                toStore = QContact();
                // The details are copied because saveDetail takes a pointer it can write to.
                // IgnoreAccessConstraints also lets details marked read-only through.
                for (QContactDetail detail : contact.details()) {
                    if (typeMask.contains(detail.type()))
                        toStore.saveDetail(&detail, QContact::IgnoreAccessConstraints);
                }
            }
            // Taken from the caller's contact, not from toStore, which lost its collection if the
            // mask made it start out empty.
            const quint64 collection = mDatabase->localId(contact.collectionId().localId());
            // IsAdded marks the contact as unknown to sync services until clearChangeFlags or a
            // sync batch resets it.
            if (mDatabase->insertContact(&toStore, collection, QContactStatusFlags::IsAdded)) {
                // The id must reach the caller's contact here, because the read after the commit
                // finds the stored row by it.
                contact.setId(toStore.id());
                contact.setCollectionId(toStore.collectionId());
                change.added.append(toStore.id());
                change.editedCollections.append(toStore.collectionId());
            } else {
                failure = QContactManager::DoesNotExistError;
            }
        } else {
            ContactsDatabase::ContactRow row;
            const quint64 id = mDatabase->localId(contact.id().localId());
            if (contact.id().managerUri() != managerUri() || !mDatabase->contact(id, &row)
                || (row.flags & QContactStatusFlags::IsDeleted)) {
                failure = QContactManager::DoesNotExistError;
            } else {
                QContact toStore = contact;
                // With a mask, start from the stored contact and replace only the masked types. If
                // the mask names phone numbers, the row holds name A with number 1 and the caller
                // passes name B with number 2, the result is name A with number 2. A masked type
                // that the caller left out is thereby removed.
                if (!typeMask.isEmpty()) {
                    toStore = row.contact;
                    for (QContactDetail detail : row.contact.details()) {
                        if (typeMask.contains(detail.type()))
                            toStore.removeDetail(&detail, QContact::IgnoreAccessConstraints);
                    }
                    for (QContactDetail detail : contact.details()) {
                        if (typeMask.contains(detail.type()))
                            toStore.saveDetail(&detail, QContact::IgnoreAccessConstraints);
                    }
                }
                // The flag is added to the existing ones, so a contact that is still IsAdded keeps
                // that flag and goes on being reported as added, not as modified.
                if (mDatabase->updateContact(&toStore, row.flags | QContactStatusFlags::IsModified)) {
                    change.changed.append(toStore.id());
                    change.editedCollections.append(toStore.collectionId());
                } else {
                    failure = QContactManager::DoesNotExistError;
                }
            }
        }
        if (failure != QContactManager::NoError) {
            if (errorMap)
                errorMap->insert(i, failure);
            setError(error, failure);
        }
    }
    if (!mDatabase->commit()) {
        mDatabase->rollback();
        setError(error, QContactManager::UnspecifiedError);
        return false;
    }
    // Hand back what was stored: detail identities and flags included.
    for (QContact &contact : *contacts) {
        // This happens after the commit, so the caller sees the final rows. With a type mask it
        // also replaces unmasked details the caller had changed but which weren't stored. Contacts
        // without an id are left as they were passed.
        ContactsDatabase::ContactRow row;
        if (!contact.id().isNull() && mDatabase->contact(mDatabase->localId(contact.id().localId()), &row))
            contact = row.contact;
    }
    // Signals go out after the commit, so a slot that reads the contacts back finds the new state.
    emitChange(change);
    announce(change);
    return !error || *error == QContactManager::NoError;
}

// Like saveContacts, this commits what worked and notes the rest by index. Listing an id twice
// fails for the second one: for the list 7, 7 the first pass removes the contact, the second finds
// it gone and errorMap gets index 1.
bool ContactsSqliteEngine::removeContacts(const QList<QContactId> &contactIds,
                                          QMap<int, QContactManager::Error> *errorMap, QContactManager::Error *error)
{
    setError(error, QContactManager::NoError);
    if (!beginWrite(error))
        return false;
    Change change;
    for (int i = 0; i < contactIds.size(); ++i) {
        ContactsDatabase::ContactRow row;
        const quint64 id = mDatabase->localId(contactIds.at(i).localId());
        bool removed = false;
        // The row read here is needed after the removal too, as it supplies the collection to
        // report as edited.
        if (contactIds.at(i).managerUri() == managerUri() && mDatabase->contact(id, &row)
            && !(row.flags & QContactStatusFlags::IsDeleted)) {
            // A contact no sync service has seen needs no tombstone.
            removed = (row.flags & QContactStatusFlags::IsAdded)
                ? mDatabase->purgeContact(id)
                : mDatabase->setFlags(id, row.flags | QContactStatusFlags::IsDeleted);
        }
        if (removed) {
            change.removed.append(contactIds.at(i));
            change.editedCollections.append(row.contact.collectionId());
        } else {
            if (errorMap)
                errorMap->insert(i, QContactManager::DoesNotExistError);
            setError(error, QContactManager::DoesNotExistError);
        }
    }
    if (!mDatabase->commit()) {
        mDatabase->rollback();
        setError(error, QContactManager::UnspecifiedError);
        return false;
    }
    emitChange(change);
    announce(change);
    return !error || *error == QContactManager::NoError;
}

QContactCollectionId ContactsSqliteEngine::defaultCollectionId() const
{
    // Collection 1 is the one handed out as the default.
    return mDatabase->collectionId(1);
}

QContactCollection ContactsSqliteEngine::collection(const QContactCollectionId &collectionId,
                                                    QContactManager::Error *error) const
{
    const QContactCollection found = mDatabase->collection(mDatabase->localId(collectionId.localId()));
    // The database marks a missing collection by a null id, which becomes the error here.
    setError(error, found.id().isNull() ? QContactManager::DoesNotExistError : QContactManager::NoError);
    return found;
}

QList<QContactCollection> ContactsSqliteEngine::collections(QContactManager::Error *error) const
{
    setError(error, QContactManager::NoError);
    return mDatabase->collections();
}

bool ContactsSqliteEngine::saveCollection(QContactCollection *collection, QContactManager::Error *error)
{
    // Has to be read before the save, which gives a new collection its id. Afterwards both cases
    // would look the same, and an added collection would be reported as changed.
    const bool isNew = collection->id().isNull();
    if (!beginWrite(error))
        return false;
    // If the save fails, the commit isn't tried and the rollback ends the transaction.
    if (!mDatabase->saveCollection(collection) || !mDatabase->commit()) {
        mDatabase->rollback();
        setError(error, isNew ? QContactManager::UnspecifiedError : QContactManager::DoesNotExistError);
        return false;
    }
    setError(error, QContactManager::NoError);
    Change change;
    (isNew ? change.collectionsAdded : change.collectionsChanged).append(collection->id());
    emitChange(change);
    announce(change);
    return true;
}

// Runs as a storeChanges batch holding just this deletion. PreserveRemoteChanges bypasses the
// check for local changes, so contacts not yet synced go with the collection instead of blocking
// its removal.
bool ContactsSqliteEngine::removeCollection(const QContactCollectionId &collectionId, QContactManager::Error *error)
{
    QContactManager::Error failure = QContactManager::NoError;
    storeChanges(nullptr, nullptr, {collectionId}, PreserveRemoteChanges, true, &failure);
    setError(error, failure);
    return failure == QContactManager::NoError;
}

// Does the whole work before returning: the request becomes active, the matching synchronous
// method runs, and the update call stores the results and moves the request to finished. Listeners
// may therefore see it finish while start() is still running. Failures are reported through the
// request's error, not the return value.
bool ContactsSqliteEngine::startRequest(QContactAbstractRequest *request)
{
    updateRequestState(request, QContactAbstractRequest::ActiveState);
    QContactManager::Error error = QContactManager::NoError;
    QMap<int, QContactManager::Error> errors;
    const auto finished = QContactAbstractRequest::FinishedState;
    switch (request->type()) {
    case QContactAbstractRequest::ContactFetchRequest: {
        auto *fetch = static_cast<QContactFetchRequest *>(request);
        const auto found = contacts(fetch->filter(), fetch->sorting(), fetch->fetchHint(), &error);
        updateContactFetchRequest(fetch, found, error, finished);
        return true;
    }
    case QContactAbstractRequest::ContactFetchByIdRequest: {
        auto *fetch = static_cast<QContactFetchByIdRequest *>(request);
        const auto found = contacts(fetch->contactIds(), fetch->fetchHint(), &errors, &error);
        updateContactFetchByIdRequest(fetch, found, error, errors, finished);
        return true;
    }
    case QContactAbstractRequest::ContactIdFetchRequest: {
        auto *fetch = static_cast<QContactIdFetchRequest *>(request);
        const auto found = contactIds(fetch->filter(), fetch->sorting(), &error);
        updateContactIdFetchRequest(fetch, found, error, finished);
        return true;
    }
    case QContactAbstractRequest::ContactSaveRequest: {
        auto *save = static_cast<QContactSaveRequest *>(request);
        QList<QContact> toSave = save->contacts();
        saveContacts(&toSave, save->typeMask(), &errors, &error);
        updateContactSaveRequest(save, toSave, error, errors, finished);
        return true;
    }
    case QContactAbstractRequest::ContactRemoveRequest: {
        auto *remove = static_cast<QContactRemoveRequest *>(request);
        removeContacts(remove->contactIds(), &errors, &error);
        updateContactRemoveRequest(remove, error, errors, finished);
        return true;
    }
    case QContactAbstractRequest::CollectionFetchRequest: {
        auto *fetch = static_cast<QContactCollectionFetchRequest *>(request);
        const auto found = collections(&error);
        updateCollectionFetchRequest(fetch, found, error, finished);
        return true;
    }
    default:
        // Undoes the active state set above, so a request of an unsupported type doesn't seem to
        // be running for ever.
        updateRequestState(request, QContactAbstractRequest::InactiveState);
        return false;
    }
}

bool ContactsSqliteEngine::cancelRequest(QContactAbstractRequest *)
{
    return false; // served already
}

// There is nothing to wait for, so the time limit is ignored. A request that startRequest refused
// is inactive and gives false at once.
bool ContactsSqliteEngine::waitForRequestFinished(QContactAbstractRequest *request, int)
{
    return request->isFinished();
}

namespace {

// Puts a row in one list, the first that fits in the order deleted, added, modified, unmodified. A
// row flagged IsAdded and IsModified thus counts as added, and one flagged IsModified and
// IsDeleted as deleted. A null list means that the caller doesn't want that group, and its rows
// are dropped.
void sortByFlags(const ContactsDatabase::ContactRow &row, QList<QContact> *addedContacts,
                 QList<QContact> *modifiedContacts, QList<QContact> *deletedContacts,
                 QList<QContact> *unmodifiedContacts)
{
    QList<QContact> *target = unmodifiedContacts;
    if (row.flags & QContactStatusFlags::IsDeleted)
        target = deletedContacts;
    else if (row.flags & QContactStatusFlags::IsAdded)
        target = addedContacts;
    else if (row.flags & QContactStatusFlags::IsModified)
        target = modifiedContacts;
    if (target)
        target->append(row.contact);
}

} // namespace

bool ContactsSqliteEngine::fetchCollectionChanges(const QContactCollectionId &collectionId,
                                                  QList<QContact> *addedContacts, QList<QContact> *modifiedContacts,
                                                  QList<QContact> *deletedContacts,
                                                  QList<QContact> *unmodifiedContacts, QContactManager::Error *error)
{
    const quint64 collection = mDatabase->localId(collectionId.localId());
    if (collectionId.managerUri() != managerUri() || !mDatabase->collectionExists(collection)) {
        setError(error, QContactManager::DoesNotExistError);
        return false;
    }
    // Passing true asks for tombstones as well; without them the list of deleted contacts would
    // stay empty.
    const auto rows = mDatabase->contacts(true, collection);
    for (const ContactsDatabase::ContactRow &row : rows)
        sortByFlags(row, addedContacts, modifiedContacts, deletedContacts, unmodifiedContacts);
    setError(error, QContactManager::NoError);
    return true;
}

// Ids of other managers or without a row are passed over and the call still succeeds, so the lists
// together can be shorter than contactIds.
bool ContactsSqliteEngine::fetchContactChanges(const QList<QContactId> &contactIds, QList<QContact> *addedContacts,
                                               QList<QContact> *modifiedContacts, QList<QContact> *deletedContacts,
                                               QList<QContact> *unmodifiedContacts, QContactManager::Error *error)
{
    for (const QContactId &contactId : contactIds) {
        ContactsDatabase::ContactRow row;
        if (contactId.managerUri() == managerUri() && mDatabase->contact(mDatabase->localId(contactId.localId()), &row))
            sortByFlags(row, addedContacts, modifiedContacts, deletedContacts, unmodifiedContacts);
    }
    setError(error, QContactManager::NoError);
    return true;
}

bool ContactsSqliteEngine::holdsLocalChanges(quint64 collectionId) const
{
    const QList<ContactsDatabase::ContactRow> rows = mDatabase->contacts(false, collectionId);
    return std::any_of(rows.cbegin(), rows.cend(), [](const ContactsDatabase::ContactRow &row) {
        return row.flags & (QContactStatusFlags::IsAdded | QContactStatusFlags::IsModified);
    });
}

// Stores one contact of a sync batch inside the caller's transaction. True also covers the cases
// where nothing was written because the local state wins or the contact is already gone; false
// means that the database failed and the whole batch has to be undone. Only real writes enter
// change.
bool ContactsSqliteEngine::storeContact(QContact *contact, quint64 collectionId, ConflictResolutionPolicy policy,
                                        bool clearChangeFlags, Change *change)
{
    const quint64 requested = statusFlags(*contact);
    // An id of another manager becomes 0, which the next lines treat as not stored, so its number
    // can't hit an unrelated contact here.
    const quint64 id = contact->id().managerUri() == managerUri() ? mDatabase->localId(contact->id().localId()) : 0;
    ContactsDatabase::ContactRow row;
    const bool stored = id && mDatabase->contact(id, &row);

    if (requested & QContactStatusFlags::IsDeleted) {
        if (!stored)
            return true; // already gone
        // A contact changed here since the caller read it keeps the change.
        if (policy == PreserveLocalChanges && (row.flags & QContactStatusFlags::IsModified))
            return true;
        // A sync deletion removes the row for good. No tombstone is needed, as the service already
        // knows of it.
        if (!mDatabase->purgeContact(id))
            return false;
        change->removed.append(contact->id());
        return true;
    }
    if (!stored) {
        // New, or a change of a contact removed meanwhile: store it anew.
        if (!mDatabase->insertContact(contact, collectionId, 0))
            return false;
        change->added.append(contact->id());
        return true;
    }
    // IsAdded alone doesn't count as an edit, so such a contact is overwritten under either
    // policy. A local removal does count: under PreserveLocalChanges the tombstone stays,
    // otherwise the update below brings the contact back.
    const bool editedHere = row.flags & (QContactStatusFlags::IsModified | QContactStatusFlags::IsDeleted);
    if (policy == PreserveLocalChanges && editedHere)
        return true;
    contact->setCollectionId(mDatabase->collectionId(collectionId));
    // When flags are kept, IsDeleted still has to go, or the updated contact would stay hidden.
    // Flags IsModified and IsDeleted become IsModified alone. The cast makes the mask as wide as
    // the flags.
    const quint64 flags = clearChangeFlags ? 0 : (row.flags & ~quint64(QContactStatusFlags::IsDeleted));
    if (!mDatabase->updateContact(contact, flags))
        return false;
    change->changed.append(contact->id());
    return true;
}

// Writes a sync batch as a whole: the first failure stops the loops, rolls everything back and
// leaves nothing to signal. This differs from saveContacts, which keeps what succeeded. Added
// collections come first, then modified ones, then deletions. No editedCollections are recorded,
// so the batch doesn't raise collectionContactsChanged.
bool ContactsSqliteEngine::storeChanges(QHash<QContactCollection *, QList<QContact> *> *addedCollections,
                                        QHash<QContactCollection *, QList<QContact> *> *modifiedCollections,
                                        const QList<QContactCollectionId> &deletedCollections,
                                        ConflictResolutionPolicy conflictResolutionPolicy, bool clearChangeFlags,
                                        QContactManager::Error *error)
{
    // Runs before beginWrite, so this call holds no transaction yet.
    storeStarts();
    if (!beginWrite(error))
        return false;
    Change change;
    QContactManager::Error failure = QContactManager::NoError;
    auto storeAll = [&](QContactCollection *collection, QList<QContact> *contacts) {
        // A collection may come without a contact list; that counts as success.
        if (!contacts)
            return true;
        // Read when the lambda runs, because an added collection gets its id only from the
        // saveCollection call just before.
        const quint64 collectionId = mDatabase->localId(collection->id().localId());
        for (QContact &contact : *contacts) {
            if (!storeContact(&contact, collectionId, conflictResolutionPolicy, clearChangeFlags, &change))
                return false;
        }
        return true;
    };
    if (addedCollections) {
        for (auto it = addedCollections->begin(); it != addedCollections->end() && !failure; ++it) {
            // Clearing the id makes saveCollection create a new collection, whatever id the
            // caller's object carried.
            it.key()->setId(QContactCollectionId());
            if (!mDatabase->saveCollection(it.key()) || !storeAll(it.key(), it.value()))
                failure = QContactManager::UnspecifiedError;
            else
                change.collectionsAdded.append(it.key()->id());
        }
    }
    if (modifiedCollections) {
        for (auto it = modifiedCollections->begin(); it != modifiedCollections->end() && !failure; ++it) {
            if (!mDatabase->collectionExists(mDatabase->localId(it.key()->id().localId())))
                failure = QContactManager::DoesNotExistError;
            else if (!storeAll(it.key(), it.value()))
                failure = QContactManager::UnspecifiedError;
        }
    }
    for (const QContactCollectionId &id : deletedCollections) {
        if (failure)
            break;
        // Under PreserveLocalChanges one contact added or modified here is enough to refuse the
        // deletion with LockedError, and with it the rest of the batch. The contacts that vanish
        // with a removed collection are collected in change.removed.
        const quint64 collection = mDatabase->localId(id.localId());
        if (id.managerUri() != managerUri() || !mDatabase->collectionExists(collection))
            failure = QContactManager::DoesNotExistError;
        else if (conflictResolutionPolicy == PreserveLocalChanges && holdsLocalChanges(collection))
            failure = QContactManager::LockedError;
        else if (!mDatabase->removeCollection(collection, &change.removed))
            failure = QContactManager::UnspecifiedError;
        else
            change.collectionsRemoved.append(id);
    }
    // After a failure the commit is skipped by the short circuit. If the commit itself fails,
    // failure is still NoError, so UnspecifiedError is reported instead.
    if (failure || !mDatabase->commit()) {
        mDatabase->rollback();
        setError(error, failure ? failure : QContactManager::UnspecifiedError);
        return false;
    }
    setError(error, QContactManager::NoError);
    emitChange(change);
    announce(change);
    return true;
}

// Ends a sync round for these contacts: tombstones are purged and the others get flags 0. Unknown
// ids are skipped, while a database failure undoes the whole list. No signal is emitted, as the
// contacts visible to users stay the same.
bool ContactsSqliteEngine::clearChangeFlags(const QList<QContactId> &contactIds, QContactManager::Error *error)
{
    if (!beginWrite(error))
        return false;
    bool cleared = true;
    for (const QContactId &contactId : contactIds) {
        ContactsDatabase::ContactRow row;
        const quint64 id = mDatabase->localId(contactId.localId());
        if (contactId.managerUri() != managerUri() || !mDatabase->contact(id, &row))
            continue;
        cleared = (row.flags & QContactStatusFlags::IsDeleted) ? mDatabase->purgeContact(id)
                                                                : mDatabase->setFlags(id, 0);
        if (!cleared)
            break;
    }
    if (!cleared || !mDatabase->commit()) {
        mDatabase->rollback();
        setError(error, QContactManager::UnspecifiedError);
        return false;
    }
    setError(error, QContactManager::NoError);
    return true;
}

// Used for own writes and for those of other processes. New collections are signalled before
// contacts and removed ones after them, so a listener knows the collection of a contact it hears
// about.
void ContactsSqliteEngine::emitChange(const Change &change)
{
    if (!change.collectionsAdded.isEmpty())
        emit collectionsAdded(change.collectionsAdded);
    if (!change.collectionsChanged.isEmpty())
        emit collectionsChanged(change.collectionsChanged);
    if (!change.added.isEmpty())
        emit contactsAdded(change.added);
    if (!change.changed.isEmpty())
        emit contactsChanged(change.changed, {});
    if (!change.removed.isEmpty())
        emit contactsRemoved(change.removed);
    if (!change.collectionsRemoved.isEmpty())
        emit collectionsRemoved(change.collectionsRemoved);
    // Only local edits are news to the sync services: their own batches set
    // no change flags and so must not wake them again.
    QList<QContactCollectionId> edited;
    // The list has an entry for each contact written, so repeats are dropped here: 1, 1, 4, 1
    // becomes 1, 4.
    for (const QContactCollectionId &id : change.editedCollections) {
        if (!edited.contains(id))
            edited.append(id);
    }
    if (!edited.isEmpty())
        emit collectionContactsChanged(edited);
}

void ContactsSqliteEngine::announce(const Change &change)
{
    // editedCollections needs no test, as it is filled only together with added, changed or
    // removed.
    if (change.added.isEmpty() && change.changed.isEmpty() && change.removed.isEmpty()
        && change.collectionsAdded.isEmpty() && change.collectionsChanged.isEmpty()
        && change.collectionsRemoved.isEmpty()) {
        return;
    }
    QDBusMessage notice = QDBusMessage::createSignal(NoticePath, EngineName, NoticeSignal);
    // The order has to match the parameters of onChangeAnnounced. Five of the lists could be
    // swapped without a type error, and the receivers would emit the wrong signals.
    notice << instanceKey() << localIds(change.added) << localIds(change.changed) << localIds(change.removed)
           << localIds(change.editedCollections) << localIds(change.collectionsAdded)
           << localIds(change.collectionsChanged) << localIds(change.collectionsRemoved);
    // send stands first so that it always runs; the other way round, the short circuit would stop
    // sending after the first notice. A later failed send doesn't clear the flag.
    mNoticesPending = QDBusConnection::sessionBus().send(notice) || mNoticesPending;
}

void ContactsSqliteEngine::onChangeAnnounced(const QString &origin, const QStringList &added,
                                             const QStringList &changed, const QStringList &removed,
                                             const QStringList &editedCollections,
                                             const QStringList &collectionsAdded,
                                             const QStringList &collectionsChanged,
                                             const QStringList &collectionsRemoved)
{
    // The bus delivers the signal to its sender too, and emitChange has already run for that
    // change.
    if (origin == instanceKey())
        return;
    // The ids are rebuilt with this engine's own database object, since the notice carries bare
    // numbers.
    auto contactIds = [this](const QStringList &ids) {
        QList<QContactId> result;
        for (const QString &id : ids)
            result.append(mDatabase->contactId(id.toULongLong()));
        return result;
    };
    auto collectionIds = [this](const QStringList &ids) {
        QList<QContactCollectionId> result;
        for (const QString &id : ids)
            result.append(mDatabase->collectionId(id.toULongLong()));
        return result;
    };
    Change change;
    change.added = contactIds(added);
    change.changed = contactIds(changed);
    change.removed = contactIds(removed);
    change.editedCollections = collectionIds(editedCollections);
    change.collectionsAdded = collectionIds(collectionsAdded);
    change.collectionsChanged = collectionIds(collectionsChanged);
    change.collectionsRemoved = collectionIds(collectionsRemoved);
    // Only emits and doesn't call announce; otherwise two engines would send the same change back
    // and forth without end.
    emitChange(change);
}

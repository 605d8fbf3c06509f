/*
 * Declares an engine with two ways into the same database: the plain Qt Contacts calls for
 * applications and a set of calls for sync services. Saves and removals of contacts made the first
 * way leave change flags; a service reads them with fetchCollectionChanges or fetchContactChanges,
 * writes its own batch with storeChanges and resets them with clearChangeFlags. Writes that have
 * something to report describe it in a Change, which feeds both the local signals and the bus
 * notice. Asynchronous requests run through the same synchronous methods.
 */
#ifndef CONTACTSSQLITEENGINE_H
#define CONTACTSSQLITEENGINE_H

#include "contactmanagerengine.h"

#include <QScopedPointer>

// The forward declaration is enough because constructor and destructor are defined in the source
// file, where the class is complete. An inline destructor here would not compile with the
// QScopedPointer below.
class ContactsDatabase;

// The platform's contacts engine: contacts and collections in one SQLite file
// of the user, with change flags for the sync services. Local edits (the
// plain Qt Contacts API) set the flags; deletions leave tombstones until the
// flags are cleared. Every change is announced on the session bus, so that
// managers of other processes emit the same signals.
class ContactsSqliteEngine : public QtContactsSqliteExtensions::ContactManagerEngine
{
    Q_OBJECT
public:
    // Serves as the manager name and as the D-Bus interface of the change notices, so it has to be
    // a valid interface name, and processes using different values wouldn't hear each other.
    static const QString EngineName;

    explicit ContactsSqliteEngine(const QString &databasePath);
    // May block for up to five seconds if this engine has sent notices.
    ~ContactsSqliteEngine() override;

    bool isValid() const;

    QString managerName() const override;
    int managerVersion() const override;

    QList<QtContacts::QContactId> contactIds(const QtContacts::QContactFilter &filter,
                                             const QList<QtContacts::QContactSortOrder> &sortOrders,
                                             QtContacts::QContactManager::Error *error) const override;
    QList<QtContacts::QContact> contacts(const QtContacts::QContactFilter &filter,
                                         const QList<QtContacts::QContactSortOrder> &sortOrders,
                                         const QtContacts::QContactFetchHint &fetchHint,
                                         QtContacts::QContactManager::Error *error) const override;
    // The result has one entry for each id, in the same order, with an empty contact where the id
    // wasn't found.
    QList<QtContacts::QContact> contacts(const QList<QtContacts::QContactId> &contactIds,
                                         const QtContacts::QContactFetchHint &fetchHint,
                                         QMap<int, QtContacts::QContactManager::Error> *errorMap,
                                         QtContacts::QContactManager::Error *error) const override;
    QtContacts::QContact contact(const QtContacts::QContactId &contactId,
                                 const QtContacts::QContactFetchHint &fetchHint,
                                 QtContacts::QContactManager::Error *error) const override;

    bool saveContact(QtContacts::QContact *contact, QtContacts::QContactManager::Error *error) override;
    bool removeContact(const QtContacts::QContactId &contactId, QtContacts::QContactManager::Error *error) override;
    // Contacts without an id are added, the others updated. The list is overwritten with the
    // stored state, so it must not be null.
    bool saveContacts(QList<QtContacts::QContact> *contacts, QMap<int, QtContacts::QContactManager::Error> *errorMap,
                      QtContacts::QContactManager::Error *error) override;
    // Details of types outside typeMask are ignored for a new contact and left as stored for an
    // existing one.
    bool saveContacts(QList<QtContacts::QContact> *contacts,
                      const QList<QtContacts::QContactDetail::DetailType> &typeMask,
                      QMap<int, QtContacts::QContactManager::Error> *errorMap,
                      QtContacts::QContactManager::Error *error) override;
    // Contacts still flagged as added are erased at once; the others stay as tombstones for the
    // sync services.
    bool removeContacts(const QList<QtContacts::QContactId> &contactIds,
                        QMap<int, QtContacts::QContactManager::Error> *errorMap,
                        QtContacts::QContactManager::Error *error) override;

    QtContacts::QContactCollectionId defaultCollectionId() const override;
    QtContacts::QContactCollection collection(const QtContacts::QContactCollectionId &collectionId,
                                              QtContacts::QContactManager::Error *error) const override;
    QList<QtContacts::QContactCollection> collections(QtContacts::QContactManager::Error *error) const override;
    bool saveCollection(QtContacts::QContactCollection *collection, QtContacts::QContactManager::Error *error) override;
    // Also removes contacts with local changes that no service has fetched yet.
    bool removeCollection(const QtContacts::QContactCollectionId &collectionId,
                          QtContacts::QContactManager::Error *error) override;

    // Requests of the asynchronous API are served at once.
    bool startRequest(QtContacts::QContactAbstractRequest *request) override;
    bool cancelRequest(QtContacts::QContactAbstractRequest *request) override;
    bool waitForRequestFinished(QtContacts::QContactAbstractRequest *request, int msecs) override;

    // Each list may be null if the caller has no use for that group. The lists are appended to,
    // not cleared.
    bool fetchCollectionChanges(const QtContacts::QContactCollectionId &collectionId,
                                QList<QtContacts::QContact> *addedContacts,
                                QList<QtContacts::QContact> *modifiedContacts,
                                QList<QtContacts::QContact> *deletedContacts,
                                QList<QtContacts::QContact> *unmodifiedContacts,
                                QtContacts::QContactManager::Error *error) override;
    bool fetchContactChanges(const QList<QtContacts::QContactId> &contactIds,
                             QList<QtContacts::QContact> *addedContacts,
                             QList<QtContacts::QContact> *modifiedContacts,
                             QList<QtContacts::QContact> *deletedContacts,
                             QList<QtContacts::QContact> *unmodifiedContacts,
                             QtContacts::QContactManager::Error *error) override;
    // All or nothing. A contact whose own status flags include IsDeleted is removed rather than
    // stored. Collections and contacts passed in are modified, as they receive their ids.
    bool storeChanges(QHash<QtContacts::QContactCollection *, QList<QtContacts::QContact> *> *addedCollections,
                      QHash<QtContacts::QContactCollection *, QList<QtContacts::QContact> *> *modifiedCollections,
                      const QList<QtContacts::QContactCollectionId> &deletedCollections,
                      ConflictResolutionPolicy conflictResolutionPolicy, bool clearChangeFlags,
                      QtContacts::QContactManager::Error *error) override;
    // To be called once a service has dealt with the changes; after that, removed contacts can no
    // longer be fetched as deleted.
    bool clearChangeFlags(const QList<QtContacts::QContactId> &contactIds,
                          QtContacts::QContactManager::Error *error) override;

private Q_SLOTS:
    // Connected by its text signature in the constructor, so a change of the parameters has to be
    // made there and in announce as well.
    void onChangeAnnounced(const QString &origin, const QStringList &added, const QStringList &changed,
                           const QStringList &removed, const QStringList &editedCollections,
                           const QStringList &collectionsAdded, const QStringList &collectionsChanged,
                           const QStringList &collectionsRemoved);

private:
    // What one write did, announced here and to the other processes.
    struct Change {
        // Filled while the transaction is open, but used only after the commit; on a rollback it
        // is simply dropped.
        QList<QtContacts::QContactId> added, changed, removed;
        // Collections whose contacts were edited locally, with repeats. Sync writes leave it
        // empty, which keeps services from being woken by their own work.
        QList<QtContacts::QContactCollectionId> editedCollections;
        QList<QtContacts::QContactCollectionId> collectionsAdded, collectionsChanged, collectionsRemoved;
    };

    // Another process may hold the file for longer than the busy timeout.
    bool beginWrite(QtContacts::QContactManager::Error *error);
    // Needs an open transaction and leaves commit or rollback to storeChanges.
    bool storeContact(QtContacts::QContact *contact, quint64 collectionId, ConflictResolutionPolicy policy,
                      bool clearChangeFlags, Change *change);
    // Whether a contact of the collection is added or changed here.
    bool holdsLocalChanges(quint64 collectionId) const;
    // Emits this object's signals only; announce is the part that reaches other processes.
    void emitChange(const Change &change);
    void announce(const Change &change);

    QScopedPointer<ContactsDatabase> mDatabase;
    // Set once a notice was handed to the bus connection and not reset afterwards; it tells the
    // destructor to wait for delivery.
    bool mNoticesPending = false;
};

#endif // CONTACTSSQLITEENGINE_H

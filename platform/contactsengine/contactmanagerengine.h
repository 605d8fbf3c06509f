#ifndef CONTACTMANAGERENGINE_H
#define CONTACTMANAGERENGINE_H

#include <QContactCollection>
#include <QContactManager>
#include <QContactManagerEngine>
#include <QHash>

#include <functional>

namespace QtContactsSqliteExtensions {

// What the contacts engine offers beyond the Qt Contacts API: per-contact
// change flags for synchronisation, batches of server changes that leave
// those flags alone, and a notice when contacts of collections are edited.
class ContactManagerEngine : public QtContacts::QContactManagerEngine
{
    Q_OBJECT
public:
    enum ConflictResolutionPolicy {
        PreserveLocalChanges = 0,
        PreserveRemoteChanges = 1
    };

    ContactManagerEngine();
    ~ContactManagerEngine() override;

    // Names this engine object, so that its manager can be told apart from
    // other managers of the same engine (see contactManagerEngine).
    QMap<QString, QString> managerParameters() const override;

    // A collection's contacts by their change flags; deleted ones are the
    // tombstones left until their flags are cleared.
    virtual bool fetchCollectionChanges(const QtContacts::QContactCollectionId &collectionId,
                                        QList<QtContacts::QContact> *addedContacts,
                                        QList<QtContacts::QContact> *modifiedContacts,
                                        QList<QtContacts::QContact> *deletedContacts,
                                        QList<QtContacts::QContact> *unmodifiedContacts,
                                        QtContacts::QContactManager::Error *error) = 0;
    // The same of these contacts only; one not stored is in none.
    virtual bool fetchContactChanges(const QList<QtContacts::QContactId> &contactIds,
                                     QList<QtContacts::QContact> *addedContacts,
                                     QList<QtContacts::QContact> *modifiedContacts,
                                     QList<QtContacts::QContact> *deletedContacts,
                                     QList<QtContacts::QContact> *unmodifiedContacts,
                                     QtContacts::QContactManager::Error *error) = 0;

    // Stores changes that came from elsewhere (a server) in one transaction:
    // each contact's QContactStatusFlags say whether it is added, changed or
    // removed; new collections and contacts get their ids written back. Sets
    // no change flags; clears those of the stored contacts when asked. With
    // PreserveLocalChanges a contact changed here is neither changed nor
    // removed, and a collection holding one added or changed here is not
    // removed (LockedError).
    virtual bool storeChanges(QHash<QtContacts::QContactCollection *, QList<QtContacts::QContact> *> *addedCollections,
                              QHash<QtContacts::QContactCollection *, QList<QtContacts::QContact> *> *modifiedCollections,
                              const QList<QtContacts::QContactCollectionId> &deletedCollections,
                              ConflictResolutionPolicy conflictResolutionPolicy,
                              bool clearChangeFlags,
                              QtContacts::QContactManager::Error *error) = 0;

    // Forgets the changes of these contacts; tombstones go for good.
    virtual bool clearChangeFlags(const QList<QtContacts::QContactId> &contactIds,
                                  QtContacts::QContactManager::Error *error) = 0;

    // For tests: runs as a batch of changes from elsewhere begins, before its
    // transaction, as if another process wrote then.
    static void setStoreStartHook(const std::function<void()> &hook);

    // The engine object that answers for this instance key, if it still lives.
    static ContactManagerEngine *byInstanceKey(const QString &key);

Q_SIGNALS:
    // Contacts of these collections were edited locally (change flags set),
    // in this process or another.
    void collectionContactsChanged(const QList<QtContacts::QContactCollectionId> &collectionIds);

protected:
    QString instanceKey() const { return mInstanceKey; }
    static void storeStarts();

private:
    QString mInstanceKey;
};

// The extension object of the manager's engine, or null when the manager runs
// another engine.
ContactManagerEngine *contactManagerEngine(QtContacts::QContactManager &manager);

} // namespace QtContactsSqliteExtensions

#endif // CONTACTMANAGERENGINE_H

#ifndef CONTACTSDATABASE_H
#define CONTACTSDATABASE_H

#include <QContact>
#include <QContactCollection>
#include <QSqlDatabase>

// The contacts engine's SQLite file, shared by every process of the user:
// collections, contacts with their change flags, and details, each detail a
// row of its own so that it keeps its identity across saves. Every write runs
// in one immediate transaction, so writers of several processes take turns.
class ContactsDatabase
{
public:
    struct ContactRow {
        QtContacts::QContact contact;
        quint64 flags = 0;
    };

    ContactsDatabase(const QString &managerUri, const QString &path);
    ~ContactsDatabase();

    bool isOpen() const;
    // The file in the user's data folder, for managers that give none.
    static QString defaultPath();

    bool begin();
    bool commit();
    void rollback();

    QList<QtContacts::QContactCollection> collections() const;
    QtContacts::QContactCollection collection(quint64 id) const;
    bool collectionExists(quint64 id) const;
    // Inserts a collection without id, updates one with; writes the id back.
    bool saveCollection(QtContacts::QContactCollection *collection);
    // The collection with its contacts, tombstones included.
    bool removeCollection(quint64 id, QList<QtContacts::QContactId> *removedContacts);

    // Live contacts only, unless tombstones are asked for.
    QList<ContactRow> contacts(bool withTombstones, quint64 collectionId = 0) const;
    bool contact(quint64 id, ContactRow *row) const;
    // Inserts the contact into the collection, with its details; writes the
    // new ids (contact, collection, details) back.
    bool insertContact(QtContacts::QContact *contact, quint64 collectionId, quint64 flags);
    // Replaces the stored details by the given ones: a detail that names a
    // stored detail (by its provenance) keeps that row.
    bool updateContact(QtContacts::QContact *contact, quint64 flags);
    bool setFlags(quint64 id, quint64 flags);
    bool purgeContact(quint64 id);

    quint64 localId(const QByteArray &localId) const { return localId.toULongLong(); }
    QtContacts::QContactId contactId(quint64 id) const;
    QtContacts::QContactCollectionId collectionId(quint64 id) const;

private:
    bool exec(const QString &statement, const QVariantList &values = QVariantList(),
              QSqlQuery *result = nullptr) const;
    bool ensureSchema();
    // The contact with its details and its flags as a status-flags detail.
    ContactRow row(quint64 id, quint64 collection, quint64 flags) const;
    bool writeDetails(quint64 contactId, QtContacts::QContact *contact);
    QList<QtContacts::QContactDetail> readDetails(quint64 contactId) const;

    QString mManagerUri;
    QString mConnectionName;
};

#endif // CONTACTSDATABASE_H

/*
 * Stores collections, contacts and details as rows of one SQLite file and turns them back into Qt
 * Contacts objects. Statements run through exec(), which finds the connection by name. Reading
 * builds a contact from its row plus its detail rows; writing goes the other way and puts new ids
 * into the caller's objects. Apart from the schema set-up, writing methods open no transaction:
 * the caller brackets them with begin() and commit(). A false result can leave some rows written,
 * which rollback() undoes.
 */
#include "contactsdatabase.h"

#include "qcontactstatusflags.h"

#include <QContactType>
#include <QDataStream>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QtDebug>

#include <array>

QTCONTACTS_USE_NAMESPACE

namespace {

// The collection every contact without one lands in, made with the file.
const quint64 LocalCollectionId = 1;

QByteArray encodeValues(const QContactDetail &detail)
{
    QMap<int, QVariant> values = detail.values();
    // The provenance is the row id, which a new detail does not have yet; readDetails() sets it
    // from the id column instead.
    values.remove(QContactDetail::FieldProvenance);
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << values;
    return data;
}

QMap<int, QVariant> decodeValues(const QByteArray &data)
{
    // An empty or NULL column leaves this map empty, so the detail comes back without values.
    QMap<int, QVariant> values;
    QDataStream stream(data);
    stream >> values;
    return values;
}

QByteArray encodeMap(const QVariantMap &map)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << map;
    return data;
}

QVariantMap decodeMap(const QByteArray &data)
{
    QVariantMap map;
    QDataStream stream(data);
    stream >> map;
    return map;
}

// Details the engine makes itself or keeps in columns of their own.
bool isStoredDetail(const QContactDetail &detail)
{
    // The status flags live in contacts.changeFlags, and row() makes their detail anew on each
    // read.
    return detail.type() != QContactStatusFlags::Type && detail.type() != QContactDetail::TypeType
        && detail.type() != QContactDetail::TypeDisplayLabel;
}

} // namespace

// The random part of the connection name lets several objects in one process open the same file:
// adding a connection under a name in use would replace the earlier one. A failure here shows only
// through isOpen().
ContactsDatabase::ContactsDatabase(const QString &managerUri, const QString &path)
    : mManagerUri(managerUri)
    , mConnectionName(QStringLiteral("contactsengine-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // Contexts and sub-types are lists of integers, which QVariant only
    // streams once told how.
    qRegisterMetaTypeStreamOperators<QList<int>>("QList<int>");

    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mConnectionName);
    db.setDatabaseName(path);
    // A statement that meets another connection's lock waits up to 10000 ms before it fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        qWarning() << "Cannot open contacts database" << path << db.lastError().text();
        return;
    }
    if (!ensureSchema()) {
        qWarning() << "Cannot prepare contacts database" << path;
        // Closing makes isOpen() false, so a file without its tables does not pass for a usable
        // one.
        db.close();
    }
}

ContactsDatabase::~ContactsDatabase()
{
    {
        // This handle must be gone before removeDatabase() runs, as Qt warns about a connection
        // still in use; hence the inner block. The false keeps the lookup from opening the
        // connection.
        QSqlDatabase db = QSqlDatabase::database(mConnectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(mConnectionName);
}

bool ContactsDatabase::isOpen() const
{
    return QSqlDatabase::database(mConnectionName, false).isOpen();
}

QString ContactsDatabase::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/system/Contacts/tessaril/contacts.db");
}

// Binds the values to the question marks in order. A failure is logged and returns false with
// *result untouched; on success *result stands before the first row, so callers call next() first.
bool ContactsDatabase::exec(const QString &statement, const QVariantList &values, QSqlQuery *result) const
{
    QSqlQuery query(QSqlDatabase::database(mConnectionName, false));
    if (!query.prepare(statement)) {
        qWarning() << "Cannot prepare contacts query" << statement << query.lastError().text();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qWarning() << "Cannot run contacts query" << statement << query.lastError().text();
        return false;
    }
    if (result)
        *result = query;
    return true;
}

bool ContactsDatabase::ensureSchema()
{
    {
        // Readers of other processes go on while one of them writes.
        QSqlQuery pragma(QSqlDatabase::database(mConnectionName, false));
        // SQLite cannot switch to WAL inside a transaction, so this comes before begin().
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    }
    if (!begin())
        return false;
    // Runs at every open and changes nothing that is already there. AUTOINCREMENT keeps the id of
    // a purged row from being given out again, so an old id cannot come to mean another contact.
    // OR IGNORE leaves an existing local collection with its current metadata. The chain stops at
    // the first failure, and the rollback then drops the tables made so far.
    const bool made =
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS collections (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " metaData BLOB, extendedMetaData BLOB)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS contacts (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " collectionId INTEGER NOT NULL, changeFlags INTEGER NOT NULL DEFAULT 0)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS details (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " contactId INTEGER NOT NULL, position INTEGER NOT NULL, type INTEGER NOT NULL,"
                               " accessConstraints INTEGER NOT NULL, detailValues BLOB)"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS detailsByContact ON details (contactId)"))
        && exec(QStringLiteral("CREATE INDEX IF NOT EXISTS contactsByCollection ON contacts (collectionId)"))
        && exec(QStringLiteral("INSERT OR IGNORE INTO collections (id, metaData, extendedMetaData) VALUES (?, ?, ?)"),
                {LocalCollectionId,
                 encodeMap({{QString::number(QContactCollection::KeyName), QStringLiteral("Local")}}),
                 encodeMap(QVariantMap())});
    if (!made) {
        rollback();
        return false;
    }
    return commit();
}

bool ContactsDatabase::begin()
{
    // IMMEDIATE takes the write lock at once. With a plain BEGIN, a transaction that reads first
    // and writes later can fail in WAL mode when another process has written in between.
    return exec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool ContactsDatabase::commit()
{
    return exec(QStringLiteral("COMMIT"));
}

void ContactsDatabase::rollback()
{
    exec(QStringLiteral("ROLLBACK"));
}

QContactId ContactsDatabase::contactId(quint64 id) const
{
    // The local part is the row id as decimal text, so 42 becomes "42" and localId() reads it
    // back. Text that is no number gives 0, an id AUTOINCREMENT does not hand out.
    return QContactId(mManagerUri, QByteArray::number(id));
}

QContactCollectionId ContactsDatabase::collectionId(quint64 id) const
{
    return QContactCollectionId(mManagerUri, QByteArray::number(id));
}

namespace {

// Expects a query standing on a row with the columns id, metaData, extendedMetaData in that order.
QContactCollection collectionFromQuery(const QSqlQuery &query, const QContactCollectionId &id)
{
    QContactCollection collection;
    collection.setId(id);
    const QVariantMap metaData = decodeMap(query.value(1).toByteArray());
    // Metadata keys are stored as the enum's number in text form, as saveCollection() writes them;
    // toInt() turns them back.
    for (auto it = metaData.cbegin(); it != metaData.cend(); ++it)
        collection.setMetaData(QContactCollection::MetaDataKey(it.key().toInt()), it.value());
    const QVariantMap extended = decodeMap(query.value(2).toByteArray());
    for (auto it = extended.cbegin(); it != extended.cend(); ++it)
        collection.setExtendedMetaData(it.key(), it.value());
    return collection;
}

} // namespace

QList<QContactCollection> ContactsDatabase::collections() const
{
    QList<QContactCollection> result;
    QSqlQuery query;
    if (!exec(QStringLiteral("SELECT id, metaData, extendedMetaData FROM collections ORDER BY id"), {}, &query))
        return result;
    while (query.next())
        result.append(collectionFromQuery(query, collectionId(query.value(0).toULongLong())));
    return result;
}

QContactCollection ContactsDatabase::collection(quint64 id) const
{
    QSqlQuery query;
    if (exec(QStringLiteral("SELECT id, metaData, extendedMetaData FROM collections WHERE id = ?"), {id}, &query)
        && query.next()) {
        return collectionFromQuery(query, collectionId(id));
    }
    // The null id of this empty collection is what collectionExists() tests. A failed query ends
    // here too, so it counts as "does not exist".
    return QContactCollection();
}

bool ContactsDatabase::collectionExists(quint64 id) const
{
    return !collection(id).id().isNull();
}

bool ContactsDatabase::saveCollection(QContactCollection *collection)
{
    QVariantMap metaData;
    const auto keys = collection->metaData();
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        // Extended metadata has its own column, so it is kept out of this one.
        if (it.key() != QContactCollection::KeyExtended)
            metaData.insert(QString::number(it.key()), it.value());
    }
    const QByteArray meta = encodeMap(metaData);
    const QByteArray extended = encodeMap(collection->extendedMetaData());
    if (!collection->id().isNull()) {
        const quint64 id = localId(collection->id().localId());
        // An UPDATE that matches no row still succeeds, so without this check saving to a missing
        // collection would be reported as done.
        if (!collectionExists(id))
            return false;
        return exec(QStringLiteral("UPDATE collections SET metaData = ?, extendedMetaData = ? WHERE id = ?"),
                    {meta, extended, id});
    }
    QSqlQuery query;
    if (!exec(QStringLiteral("INSERT INTO collections (metaData, extendedMetaData) VALUES (?, ?)"),
              {meta, extended}, &query)) {
        return false;
    }
    collection->setId(collectionId(query.lastInsertId().toULongLong()));
    return true;
}

bool ContactsDatabase::removeCollection(quint64 id, QList<QContactId> *removedContacts)
{
    QSqlQuery query;
    if (!exec(QStringLiteral("SELECT id FROM contacts WHERE collectionId = ?"), {id}, &query))
        return false;
    // The ids are read to the end first, so that no SELECT is still stepping through contacts
    // while rows are deleted from it.
    QList<quint64> ids;
    while (query.next())
        ids.append(query.value(0).toULongLong());
    // The tables have no cascading deletes, so each contact goes with its details through
    // purgeContact(). When a later step fails, removedContacts already names contacts that a
    // rollback brings back.
    for (quint64 contact : qAsConst(ids)) {
        if (!purgeContact(contact))
            return false;
        if (removedContacts)
            removedContacts->append(contactId(contact));
    }
    return exec(QStringLiteral("DELETE FROM collections WHERE id = ?"), {id});
}

// Returns the details in the order of the last save. A failed query gives an empty list, the same
// as a contact without details.
QList<QContactDetail> ContactsDatabase::readDetails(quint64 contactId) const
{
    QList<QContactDetail> details;
    QSqlQuery query;
    if (!exec(QStringLiteral("SELECT id, type, accessConstraints, detailValues FROM details"
                             " WHERE contactId = ? ORDER BY position"),
              {contactId}, &query)) {
        return details;
    }
    while (query.next()) {
        QContactDetail detail(QContactDetail::DetailType(query.value(1).toInt()));
        const QMap<int, QVariant> values = decodeValues(query.value(3).toByteArray());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            detail.setValue(it.key(), it.value());
        // The row id is the detail's identity across fetches and saves.
        detail.setValue(QContactDetail::FieldProvenance, query.value(0).toString());
        details.append(detail);
    }
    return details;
}

QList<ContactsDatabase::ContactRow> ContactsDatabase::contacts(bool withTombstones, quint64 collectionId) const
{
    QList<ContactRow> rows;
    // WHERE 1 lets each condition below be added with AND, in any combination. Values are appended
    // in the same order as their question marks.
    QString statement = QStringLiteral("SELECT id, collectionId, changeFlags FROM contacts WHERE 1");
    QVariantList values;
    if (!withTombstones) {
        // Tests the one bit, so a tombstone is left out whatever other flags it carries.
        statement += QStringLiteral(" AND (changeFlags & ?) = 0");
        values.append(quint64(QContactStatusFlags::IsDeleted));
    }
    if (collectionId) {
        statement += QStringLiteral(" AND collectionId = ?");
        values.append(collectionId);
    }
    QSqlQuery query;
    if (!exec(statement + QStringLiteral(" ORDER BY id"), values, &query))
        return rows;
    // Holds id, collection and flags of each contact, so the outer query is read to its end before
    // row() runs a details query per contact.
    QList<std::array<quint64, 3>> found;
    while (query.next())
        found.append({query.value(0).toULongLong(), query.value(1).toULongLong(), query.value(2).toULongLong()});
    for (const auto &contact : qAsConst(found))
        rows.append(row(contact[0], contact[1], contact[2]));
    return rows;
}

ContactsDatabase::ContactRow ContactsDatabase::row(quint64 id, quint64 collection, quint64 flags) const
{
    ContactRow result;
    result.flags = flags;
    result.contact.setId(contactId(id));
    result.contact.setCollectionId(collectionId(collection));
    const auto details = readDetails(id);
    for (QContactDetail detail : details)
        result.contact.saveDetail(&detail, QContact::IgnoreAccessConstraints);
    // The flags detail comes from the column alone. writeDetails() skips it, so changing it in a
    // contact does not change the stored flags; those come from the flags argument of the writing
    // methods.
    QContactStatusFlags status;
    status.setFlagsValue(flags);
    result.contact.saveDetail(&status, QContact::IgnoreAccessConstraints);
    return result;
}

// Finds tombstones as well; the caller tells them by row->flags. *row is set only on success.
bool ContactsDatabase::contact(quint64 id, ContactRow *row) const
{
    QSqlQuery query;
    if (!exec(QStringLiteral("SELECT collectionId, changeFlags FROM contacts WHERE id = ?"), {id}, &query)
        || !query.next()) {
        return false;
    }
    const quint64 collection = query.value(0).toULongLong();
    const quint64 flags = query.value(1).toULongLong();
    // Both values are copied out before this, since finish() ends the result set; row() then
    // queries the details.
    query.finish();
    *row = this->row(id, collection, flags);
    return true;
}

// Matches the contact's details to stored rows by provenance. With rows 11, 12 and 13 stored and a
// contact bringing 13, 11 and a new detail, row 13 gets position 0, row 11 position 1, the new one
// is inserted at position 2, and row 12 is deleted.
bool ContactsDatabase::writeDetails(quint64 contactId, QContact *contact)
{
    QSqlQuery query;
    if (!exec(QStringLiteral("SELECT id FROM details WHERE contactId = ?"), {contactId}, &query))
        return false;
    // Starts with every stored row of the contact; rows still in use are taken out below, and what
    // remains is deleted.
    QSet<quint64> stale;
    while (query.next())
        stale.insert(query.value(0).toULongLong());

    QList<QContactDetail> details = contact->details();
    int position = 0;
    for (QContactDetail &detail : details) {
        if (!isStoredDetail(detail))
            continue;
        // A detail without provenance gives 0, which means it is new.
        const quint64 known = detail.value(QContactDetail::FieldProvenance).toULongLong();
        const QVariantList values = {position++, int(detail.type()), int(detail.accessConstraints()),
                                     encodeValues(detail)};
        // remove() succeeds only for a row of this contact not yet claimed in this loop. A
        // provenance that is foreign or used twice therefore leads to an insert and cannot
        // overwrite another row.
        if (known && stale.remove(known)) {
            if (!exec(QStringLiteral("UPDATE details SET position = ?, type = ?, accessConstraints = ?,"
                                     " detailValues = ? WHERE id = ?"),
                      values + QVariantList{known})) {
                return false;
            }
            continue;
        }
        QSqlQuery insert;
        if (!exec(QStringLiteral("INSERT INTO details (contactId, position, type, accessConstraints, detailValues)"
                                 " VALUES (?, ?, ?, ?, ?)"),
                  QVariantList{contactId} + values, &insert)) {
            return false;
        }
        // The loop works on a copy of the details, so the new id must be saved into the contact; a
        // second save of the same object then updates this row.
        detail.setValue(QContactDetail::FieldProvenance, insert.lastInsertId().toString());
        contact->saveDetail(&detail, QContact::IgnoreAccessConstraints);
    }
    for (quint64 id : qAsConst(stale)) {
        if (!exec(QStringLiteral("DELETE FROM details WHERE id = ?"), {id}))
            return false;
    }
    return true;
}

bool ContactsDatabase::insertContact(QContact *contact, quint64 collectionId, quint64 flags)
{
    if (!collectionId)
        collectionId = LocalCollectionId;
    // The schema has no foreign key, so this check is what keeps a contact out of a missing
    // collection.
    if (!collectionExists(collectionId))
        return false;
    QSqlQuery query;
    if (!exec(QStringLiteral("INSERT INTO contacts (collectionId, changeFlags) VALUES (?, ?)"), {collectionId, flags},
              &query)) {
        return false;
    }
    const quint64 id = query.lastInsertId().toULongLong();
    // Details of another contact's copy must not take over its rows.
    QList<QContactDetail> details = contact->details();
    for (QContactDetail &detail : details) {
        if (detail.value(QContactDetail::FieldProvenance).isValid()) {
            detail.removeValue(QContactDetail::FieldProvenance);
            contact->saveDetail(&detail, QContact::IgnoreAccessConstraints);
        }
    }
    // The object carries its new ids from here on, even when writeDetails() fails and the caller
    // rolls back.
    contact->setId(contactId(id));
    contact->setCollectionId(this->collectionId(collectionId));
    return writeDetails(id, contact);
}

bool ContactsDatabase::updateContact(QContact *contact, quint64 flags)
{
    const quint64 id = localId(contact->id().localId());
    QSqlQuery query;
    if (!exec(QStringLiteral("SELECT collectionId FROM contacts WHERE id = ?"), {id}, &query) || !query.next())
        return false;
    quint64 collection = query.value(0).toULongLong();
    // A contact that names no collection stays in its stored one; naming another existing one
    // moves it.
    if (!contact->collectionId().isNull()) {
        collection = localId(contact->collectionId().localId());
        if (!collectionExists(collection))
            return false;
    }
    contact->setCollectionId(collectionId(collection));
    return exec(QStringLiteral("UPDATE contacts SET collectionId = ?, changeFlags = ? WHERE id = ?"),
                {collection, flags, id})
        && writeDetails(id, contact);
}

bool ContactsDatabase::setFlags(quint64 id, quint64 flags)
{
    // Replaces the whole value, so a caller that wants to keep other flags must pass them too. An
    // unknown id changes nothing and still returns true.
    return exec(QStringLiteral("UPDATE contacts SET changeFlags = ? WHERE id = ?"), {flags, id});
}

bool ContactsDatabase::purgeContact(quint64 id)
{
    // Removes the rows for good, unlike a tombstone, whose row stays with IsDeleted set.
    return exec(QStringLiteral("DELETE FROM details WHERE contactId = ?"), {id})
        && exec(QStringLiteral("DELETE FROM contacts WHERE id = ?"), {id});
}

/*
 * Keeps mail accounts, folders, messages and removal records in an SQLite database, with large
 * message bodies in files beside it. open() sets up one connection for writing and a read-only one
 * for whole messages. Writes are meant to run as the body of transaction(), which takes the write
 * lock, then makes the body files agree with the commit or the rollback. readMessage() gathers a
 * message, its fields and its parts from one snapshot of the read connection. Failures leave their
 * reason in mError, and announce() tells this process through queued signals and other processes
 * over the session bus.
 */
#include "qmailstoreprivate.h"

#include "qmailsqlstatement.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDataStream>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUuid>

#include <functional>

// The category lets warnings and worse through by default, so the failures logged below show
// without any logging rules.
Q_LOGGING_CATEGORY(qmfStore, "qmf.store", QtWarningMsg)

namespace {

// announce() sends with these three names and open() subscribes with the same ones, so a change to
// one of them cuts a process off from others that still use the old name.
const QString NoticePath = QStringLiteral("/MessagingStore");
const QString NoticeInterface = QStringLiteral("org.tessaril.MessagingStore");
const QString NoticeSignal = QStringLiteral("changed");

// Shared by all stores of the process, since Qt's table of database connections is process-wide
// too and two stores must not use the same connection name.
QAtomicInt connectionCounter;
// Set to 1 by announce() after a notice was handed to the bus, and taken back to 0 by
// flushNotices().
QAtomicInt noticesPending;

// Bodies larger than this are kept in files: a row is read whole, and
// SQLite reads a large blob no faster than a file.
const qint64 kInlineBodySize = 64 * 1024;
// A reader that finds a body's file gone (replaced by a writer after the
// reader's look-up) reads the message again, this many times.
const int kContentReadAttempts = 4;

// Notices leave through the bus connection's own thread: a process that
// writes and then ends could end before they are out. A call to the bus
// answers only after everything sent before it.
void flushNotices()
{
    // Reads and clears the flag in one step, so a process that has sent nothing since the last
    // flush ends without a round trip to the bus.
    if (!noticesPending.fetchAndStoreRelaxed(0))
        return;
    const QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // The reply itself is ignored, as its arrival is all that counts. The limit of 5000 ms keeps a
    // stuck bus from holding up the end of the process for longer.
    QDBusConnection::sessionBus().call(ping, QDBus::Block, 5000);
}

// open() runs the whole list in order each time. The IF NOT EXISTS and OR IGNORE clauses make that
// harmless for a store that has the tables already, but they also mean that a column added here
// does not reach such a store: it needs an ALTER TABLE in open() as well, as the columns "version"
// and "file" have.
const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '', type INTEGER NOT NULL DEFAULT 0,"
    " status INTEGER NOT NULL DEFAULT 0, fromAddress BLOB, standardFolders TEXT NOT NULL DEFAULT '',"
    " foldersToSync TEXT NOT NULL DEFAULT '', customFields BLOB)",
    "CREATE TABLE IF NOT EXISTS accountConfig ("
    " account INTEGER NOT NULL, service TEXT NOT NULL, name TEXT NOT NULL, value TEXT,"
    " PRIMARY KEY (account, service, name))",
    "CREATE TABLE IF NOT EXISTS folders ("
    " id INTEGER PRIMARY KEY, path TEXT NOT NULL DEFAULT '', displayName TEXT NOT NULL DEFAULT '',"
    " parent INTEGER NOT NULL DEFAULT 0, account INTEGER NOT NULL DEFAULT 0, status INTEGER NOT NULL DEFAULT 0,"
    " customFields BLOB)",
    "CREATE INDEX IF NOT EXISTS foldersByParent ON folders (parent)",
    "CREATE INDEX IF NOT EXISTS foldersByAccount ON folders (account)",
    "CREATE TABLE IF NOT EXISTS messages ("
    " id INTEGER PRIMARY KEY, type INTEGER NOT NULL DEFAULT 0, parentFolder INTEGER NOT NULL DEFAULT 0,"
    " previousFolder INTEGER NOT NULL DEFAULT 0, restoreFolder INTEGER NOT NULL DEFAULT 0,"
    " account INTEGER NOT NULL DEFAULT 0, thread INTEGER NOT NULL DEFAULT 0,"
    " inResponseTo INTEGER NOT NULL DEFAULT 0, responseType INTEGER NOT NULL DEFAULT 0,"
    " serverUid TEXT NOT NULL DEFAULT '', sender TEXT NOT NULL DEFAULT '', addresses BLOB,"
    " subject TEXT NOT NULL DEFAULT '', stamp INTEGER, stampOffset INTEGER, received INTEGER,"
    " receivedOffset INTEGER, status INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,"
    " content INTEGER NOT NULL DEFAULT 0, preview TEXT NOT NULL DEFAULT '',"
    " contentScheme TEXT NOT NULL DEFAULT '', contentIdentifier TEXT NOT NULL DEFAULT '',"
    " version INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS messagesByFolder ON messages (parentFolder)",
    "CREATE INDEX IF NOT EXISTS messagesByAccountUid ON messages (account, serverUid)",
    "CREATE TABLE IF NOT EXISTS customFields ("
    " message INTEGER NOT NULL, name TEXT NOT NULL, value TEXT, PRIMARY KEY (message, name))",
    // One row per part in document order; the message's own content is the
    // row with the empty location. A large body is in the file named,
    // in the folder beside the database.
    "CREATE TABLE IF NOT EXISTS parts ("
    " message INTEGER NOT NULL, ordinal INTEGER NOT NULL, location TEXT NOT NULL, headers BLOB,"
    " multipart INTEGER NOT NULL DEFAULT 0, body BLOB, referenceType INTEGER NOT NULL DEFAULT 0,"
    " reference INTEGER NOT NULL DEFAULT 0, file TEXT NOT NULL DEFAULT '', PRIMARY KEY (message, ordinal))",
    "CREATE TABLE IF NOT EXISTS removalRecords ("
    " id INTEGER PRIMARY KEY, account INTEGER NOT NULL, serverUid TEXT NOT NULL, folder INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS recordsByAccount ON removalRecords (account)",
    // The last stamp a write gave the messages it wrote: one a transaction.
    "CREATE TABLE IF NOT EXISTS writeStamp (id INTEGER PRIMARY KEY CHECK (id = 1), value INTEGER NOT NULL)",
    "INSERT OR IGNORE INTO writeStamp (id, value) VALUES (1, 0)",
};

// A null text binds as NULL; the text columns hold "" for none.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// Turns a value into bytes for a BLOB column. The bytes carry no type name, so unpack() must be
// called with the same T that was packed here.
template<class T>
QByteArray pack(const T &value)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << value;
    return data;
}

// An empty array, as a NULL column gives, makes the lists, maps and pairs used in this code come
// out empty, so callers need no test for it.
template<class T>
T unpack(const QByteArray &data)
{
    T value;
    QDataStream stream(data);
    stream >> value;
    return value;
}

// Name and address of each entry, in that order. This layout is what the database holds, so
// another nesting or order would make stored rows unreadable.
typedef QList<QPair<QString, QString>> AddressRows;

AddressRows addressRows(const QList<QMailAddress> &list)
{
    AddressRows rows;
    for (const QMailAddress &address : list)
        rows.append(qMakePair(address.name(), address.address()));
    return rows;
}

QList<QMailAddress> addresses(const AddressRows &rows)
{
    QList<QMailAddress> list;
    for (const auto &row : rows)
        list.append(QMailAddress(row.first, row.second));
    return list;
}

// One entry per header field: its id, then its content paired with its parameters. Like
// AddressRows, it is a stored layout and not just a helper type.
typedef QList<QPair<QByteArray, QPair<QByteArray, QList<QMailMessageHeaderField::ParameterType>>>> HeaderRows;

// Keeps the order of the fields and any repeated ones, because the rows are a list and not a map
// keyed by id.
QByteArray packHeaders(const QList<QMailMessageHeaderField> &fields)
{
    HeaderRows rows;
    for (const QMailMessageHeaderField &field : fields)
        rows.append(qMakePair(field.id(), qMakePair(field.content(), field.parameters())));
    return pack(rows);
}

QList<QMailMessageHeaderField> unpackHeaders(const QByteArray &data)
{
    QList<QMailMessageHeaderField> fields;
    for (const auto &row : unpack<HeaderRows>(data))
        fields.append(QMailMessageHeaderField(row.first, row.second.first, row.second.second));
    return fields;
}

// Rebuilds a time from the two columns that writeMetaData() fills: milliseconds since the epoch in
// UTC, and the offset in seconds. With 0 and 3600 the result is 01:00 on 1 January 1970 at +01:00.
// A NULL time gives an invalid stamp, which keeps "no date" apart from the epoch itself.
QMailTimeStamp stampOf(const QVariant &ms, const QVariant &offset)
{
    if (ms.isNull())
        return QMailTimeStamp();
    return QMailTimeStamp(QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::OffsetFromUTC, offset.toInt()));
}

// Writes pairs of folder kind and folder id, such as "1:5,2:9", in the key order of the map.
// readAccount() splits at the same two separators.
QString standardFoldersText(const QMap<QMailFolder::StandardFolder, QMailFolderId> &folders)
{
    QStringList items;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        items.append(QString::number(int(it.key())) + QLatin1Char(':') + QString::number(it.value().toULongLong()));
    return items.join(QLatin1Char(','));
}

} // namespace

// Neither connection exists yet; only their names are made here, such as "qmailstore-0" and
// "qmailstore-0-read". mOrigin is new for each object and lets onNotice() recognise the object's
// own notices. The folder for bodies follows from the database path: "/a/mail.db" gets
// "/a/mail.db.content".
QMailStorePrivate::QMailStorePrivate(QMailStore *store, const QString &path)
    : q(store)
    , mPath(path)
    , mConnection(QStringLiteral("qmailstore-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
    , mReadConnection(mConnection + QLatin1String("-read"))
    , mOrigin(QUuid::createUuid().toString())
    , mContentDir(path + QLatin1String(".content"))
{
}

// Once open() has succeeded both connections are registered. After a failed open() mOpen is false
// and the connections are removed already.
QMailStorePrivate::~QMailStorePrivate()
{
    forgetStatements();
    if (mOpen) {
        QSqlDatabase::removeDatabase(mReadConnection);
        QSqlDatabase::removeDatabase(mConnection);
    }
}

// Order matters throughout: write connection, journal mode, schema, added columns, clean-up of
// files, then the read connection. A failure on the way takes down what was set up before it and
// leaves mOpen false, so later calls report StorageInaccessible.
bool QMailStorePrivate::open()
{
    if (!QDir().mkpath(QFileInfo(mPath).absolutePath())) {
        qCWarning(qmfStore) << "Cannot make the folder of" << mPath;
        return false;
    }
    {
        // The block ends the life of the local handle. Qt wants no handle or query left on a
        // connection when removeDatabase() is called for it, which is also why the failure path
        // first assigns an empty handle.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mConnection);
        db.setDatabaseName(mPath);
        // A lock held by another process is waited for up to 10000 ms before a statement fails as
        // busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            qCWarning(qmfStore) << "Cannot open" << mPath << db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(mConnection);
            return false;
        }
    }
    // Set before the schema is made, since exec() refuses to run anything while this is false.
    mOpen = true;
    // The journal mode comes before begin() because SQLite cannot switch to WAL inside a
    // transaction. WAL lets readers keep their snapshot while a writer commits, which
    // readMessage() depends on.
    bool ok = exec(QStringLiteral("PRAGMA journal_mode=WAL")) && begin();
    for (const char *statement : Schema)
        ok = ok && exec(QLatin1String(statement));
    // A store made before messages had versions: every message starts at 0.
    ok = ok && (!ids(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name = 'version'")).value(0)
                ? exec(QStringLiteral("ALTER TABLE messages ADD COLUMN version INTEGER NOT NULL DEFAULT 0"))
                : true);
    // The count is 0 when the column is missing and 1 when it is there, so the ALTER runs once in
    // the life of a store. Rows from before it get '', which means that their body is in the row.
    ok = ok && (!ids(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('parts') WHERE name = 'file'")).value(0)
                ? exec(QStringLiteral("ALTER TABLE parts ADD COLUMN file TEXT NOT NULL DEFAULT ''"))
                : true);
    // Needs the column "file" from the step above, and the write lock that begin() took.
    ok = ok && removeStrayFiles();
    // The local folder has a fixed id, so it must exist before any message is put there. OR IGNORE
    // leaves the row as it is when it has been changed since.
    ok = ok && exec(QStringLiteral("INSERT OR IGNORE INTO folders (id, path, status) VALUES (?, ?, ?)"),
                    {quint64(QMailFolderId::LocalStorageFolderId), QStringLiteral("Local Storage"),
                     qint64(QMailFolder::MessagesPermitted | QMailFolder::LocalOnly)});
    // The schema, the added columns and the local folder are committed together or not at all, so
    // another process never meets a half-made store.
    if (!ok || !commit()) {
        rollback();
        forgetStatements();
        QSqlDatabase::removeDatabase(mConnection);
        mOpen = false;
        return false;
    }
    {
        // Opened after the commit because a read-only connection can create neither the file nor
        // the tables. It stays apart from the write connection so that a read can hold its own
        // snapshot even during a write transaction.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mReadConnection);
        db.setDatabaseName(mPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000;QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            qCWarning(qmfStore) << "Cannot open" << mPath << "to read" << db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(mReadConnection);
            forgetStatements();
            QSqlDatabase::removeDatabase(mConnection);
            mOpen = false;
            return false;
        }
    }
    // The static makes this run once per process, however many stores are opened. The routine is
    // called when the application object is destroyed, while Qt can still reach the bus.
    static const bool flushAtExit = (qAddPostRoutine(flushNotices), true);
    Q_UNUSED(flushAtExit)
    if (!QDBusConnection::sessionBus().connect(QString(), NoticePath, NoticeInterface, NoticeSignal, this,
                                               SLOT(onNotice(QString, QString, int, QStringList)))) {
        // Only a warning: without a bus the store works for this process, whose own signals do not
        // travel over it, and open() still succeeds.
        qCWarning(qmfStore) << "No session bus: changes of other processes go unnoticed";
    }
    return true;
}

// Must precede each removeDatabase() of the write connection, in the destructor as in the failure
// paths of open().
void QMailStorePrivate::forgetStatements()
{
    // Finalised before the connection closes, which they would keep busy.
    mStatements.clear();
    mInsertMessage.reset();
    mUpdateMessage.reset();
    mInsertField.reset();
    mInsertPart.reset();
}

// One hook for all stores of the process, called at the start of each exec(), even when the store
// is not open. Statements sent through run() do not pass there and do not trigger it.
std::function<void()> QMailStorePrivate::queryHook;

// Prepares, binds and runs one statement on the query's own connection. On failure it logs, sets
// mError and returns false; on success it leaves mError alone, so an earlier error stays until
// transaction() or readMessage() clears it.
bool QMailStorePrivate::exec(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (queryHook)
        queryHook();
    if (!mOpen) {
        mError = QMailStore::StorageInaccessible;
        return false;
    }
    // Parsing a statement costs more than running it. Reads are not kept:
    // a kept statement left on a row would hold the connection's snapshot.
    const bool keep = !values.isEmpty() && !statement.startsWith(QLatin1String("SELECT"))
            && !statement.startsWith(QLatin1String("WITH"));
    if (keep ? !prepared(query, statement) : !query.prepare(statement)) {
        qCWarning(qmfStore) << "Cannot prepare" << statement << query.lastError().text();
        mError = QMailStore::FrameworkFault;
        return false;
    }
    // QSqlQuery counts placeholders from 0, unlike the QMailSqlStatement bindings further down,
    // which start at 1.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        qCWarning(qmfStore) << "Cannot execute" << statement << query.lastError().text();
        // 19 is SQLite's code for a broken constraint, such as a duplicate primary key. Callers
        // can thus tell a clash of data from other failures.
        mError = query.lastError().nativeErrorCode() == QLatin1String("19") ? QMailStore::ConstraintFailure
                                                                              : QMailStore::FrameworkFault;
        return false;
    }
    return true;
}

// Copies of a QSqlQuery share one prepared statement, so the caller's query and the kept one are
// the same underneath. A second use of the same text therefore resets whatever the first was
// doing, which is harmless for writes, as they leave no rows to step through.
bool QMailStorePrivate::prepared(QSqlQuery &query, const QString &statement)
{
    const auto found = mStatements.constFind(statement);
    if (found != mStatements.constEnd()) {
        query = found.value();
        return true;
    }
    // A statement that fails to prepare is not kept, so the next call tries again. Clearing the
    // table below does not break a query that a caller still holds, since that copy keeps its
    // share.
    if (!query.prepare(statement))
        return false;
    // Texts come from this library's code, but keys make many: keep a bound.
    if (mStatements.size() >= 64)
        mStatements.clear();
    mStatements.insert(statement, query);
    return true;
}

// For statements whose rows and last id nobody needs. It runs on the write connection.
bool QMailStorePrivate::exec(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    return exec(query, statement, values);
}

// False can mean a failed statement, which sets mError, or simply no row, which does not touch it.
bool QMailStorePrivate::selectRow(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    return exec(query, statement, values) && query.next();
}

// Collects the first column of every row, which open() also uses to fetch a count. A failure gives
// an empty list, the same as no match, and shows only in mError.
QList<quint64> QMailStorePrivate::ids(const QString &statement, const QVariantList &values)
{
    QList<quint64> result;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.setForwardOnly(true);
    if (exec(query, statement, values)) {
        while (query.next())
            result.append(query.value(0).toULongLong());
    }
    return result;
}

// IMMEDIATE takes the write lock at the start and not at the first write, so what the transaction
// reads on this connection cannot be changed by another writer before it commits. The stamp of the
// previous transaction is forgotten here.
bool QMailStorePrivate::begin()
{
    mStamp = 0;
    return exec(QStringLiteral("BEGIN IMMEDIATE"));
}

// The first call in a transaction raises the stored number, later ones reuse it. If 41 is stored,
// all messages written in this transaction get 42 and those of the next one get 43. A rollback
// takes the raised number back too, and begin() clears the cached copy, so no later write works
// with a number that was never committed.
bool QMailStorePrivate::writeStamp(quint64 *stamp)
{
    if (mStamp == 0) {
        QSqlQuery query(QSqlDatabase::database(mConnection, false));
        if (!exec(QStringLiteral("UPDATE writeStamp SET value = value + 1 WHERE id = 1"))
            || !selectRow(query, QStringLiteral("SELECT value FROM writeStamp WHERE id = 1"), {}))
            return false;
        mStamp = query.value(0).toULongLong();
    }
    *stamp = mStamp;
    return true;
}

// Takes pairs of message id and the version the caller read, and returns the ids whose row has
// another version or is gone. With (7, 3), (8, 5), (8, 5) and (9, 1) read, and 7 at 3 and 8 at 6
// stored, the result is 8 and 9: each once, in the order read. If the query fails, nothing counts
// as stored and all ids are returned as changed.
QList<quint64> QMailStorePrivate::changedSince(const QList<QPair<quint64, quint64>> &read)
{
    QList<quint64> readIds;
    for (const auto &message : read)
        readIds.append(message.first);
    QHash<quint64, quint64> stored;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.setForwardOnly(true);
    if (!readIds.isEmpty()
        && exec(query, QStringLiteral("SELECT id, version FROM messages WHERE id IN (%1)").arg(idText(readIds)))) {
        while (query.next())
            stored.insert(query.value(0).toULongLong(), query.value(1).toULongLong());
    }
    QList<quint64> changed;
    QSet<quint64> named;
    for (const auto &message : read) {
        const auto found = stored.constFind(message.first);
        if ((found == stored.cend() || found.value() != message.second) && !named.contains(message.first)) {
            named.insert(message.first);
            changed.append(message.first);
        }
    }
    return changed;
}

bool QMailStorePrivate::commit()
{
    return exec(QStringLiteral("COMMIT"));
}

// Goes through the driver and not through exec(), so a failing rollback cannot overwrite the error
// in mError that led to it.
void QMailStorePrivate::rollback()
{
    if (mOpen)
        QSqlDatabase::database(mConnection, false).rollback();
}

// Runs the body between BEGIN and COMMIT; a body that returns false undoes everything. It cannot
// be nested, as SQLite refuses a BEGIN within a transaction and the two file sets belong to a
// single run. New files exist before the commit and old ones go after it, so at each moment the
// committed rows name files that are on disk.
bool QMailStorePrivate::transaction(const std::function<bool()> &body)
{
    mError = QMailStore::NoError;
    mWrittenFiles.clear();
    mDroppedFiles.clear();
    if (!begin())
        return false;
    if (!body()) {
        rollback();
        removeFiles(mWrittenFiles);
        // A body may return false without giving a reason, as when an UPDATE of an account matches
        // no row. The caller still gets an error then.
        if (mError == QMailStore::NoError)
            mError = QMailStore::FrameworkFault;
        return false;
    }
    // A COMMIT that fails can leave the transaction open, so it is rolled back here before the
    // files written for it are removed.
    if (!commit()) {
        rollback();
        removeFiles(mWrittenFiles);
        return false;
    }
    // A reader that holds one open keeps reading it.
    removeFiles(mDroppedFiles);
    return true;
}

// Failures to delete are passed over: no row names such a file any more, so removeStrayFiles()
// picks it up at a later open(). The set is emptied in any case.
void QMailStorePrivate::removeFiles(QSet<QString> &names)
{
    for (const QString &name : qAsConst(names))
        QFile::remove(contentPath(name));
    names.clear();
}

// Rows hold bare file names; the folder is added only here, so the stored names do not depend on
// where the database lies.
QString QMailStorePrivate::contentPath(const QString &name) const
{
    return mContentDir + QLatin1Char('/') + name;
}

// Notes the files of the given messages for removal after the commit and deletes nothing itself.
// It has to run before the rows in "parts" are deleted, since they are the only record of the
// names. The argument is the inside of an IN list, such as "3,7".
bool QMailStorePrivate::dropFiles(const QString &messages)
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.setForwardOnly(true);
    if (!exec(query, QStringLiteral("SELECT file FROM parts WHERE message IN (%1) AND file <> ''").arg(messages)))
        return false;
    while (query.next())
        mDroppedFiles.insert(query.value(0).toString());
    return true;
}

bool QMailStorePrivate::removeStrayFiles()
{
    // A writer that ended between writing a file and its commit left it
    // behind. Files are written under the write lock this transaction
    // holds: no other writer's file is pending now.
    const QStringList present = QDir(mContentDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // A missing folder gives an empty list too, which is the normal state of a store that never
    // held a large body.
    if (present.isEmpty())
        return true;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.setForwardOnly(true);
    // If the names cannot be read, the method gives up before it touches a file; otherwise each
    // file would look like a stray.
    if (!exec(query, QStringLiteral("SELECT file FROM parts WHERE file <> ''")))
        return false;
    QSet<QString> named;
    while (query.next())
        named.insert(query.value(0).toString());
    // One file that cannot be removed costs a warning and some disk space, but does not stop the
    // store from opening.
    for (const QString &name : present) {
        if (!named.contains(name) && !QFile::remove(contentPath(name)))
            qCWarning(qmfStore) << "Cannot remove" << contentPath(name);
    }
    return true;
}

// Puts a body into the content folder and returns the bare file name for the row. It counts on a
// running transaction(), which removes the file again if the write does not commit.
bool QMailStorePrivate::writeBodyFile(quint64 message, const QMailMessageBody &body, QString *name)
{
    // The message's own file, written again unchanged, stays as it is.
    if (body.mFile) {
        // Holds only for a file of this store that writeContent() has just put on the drop list.
        // Taking the name off that list keeps the file past the commit. Should a second part hold
        // the same file, remove() finds nothing and a new copy is written, so two rows never share
        // a file. A body from another folder is copied as well.
        const QFileInfo held(body.mFile->fileName());
        if (held.absolutePath() == QFileInfo(mContentDir).absoluteFilePath() && mDroppedFiles.remove(held.fileName())) {
            *name = held.fileName();
            return true;
        }
    }
    if (!QDir().mkpath(mContentDir)) {
        qCWarning(qmfStore) << "Cannot make the folder" << mContentDir;
        return false;
    }
    *name = QString::number(message) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The name is the message id and a fresh UUID, so a rewritten body gets a new name and a
    // reader of the old row cannot find the new content under the old name. NewOnly makes the open
    // fail if the name exists, instead of overwriting it.
    QFile file(contentPath(*name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(qmfStore) << "Cannot write" << file.fileName() << file.errorString();
        return false;
    }
    // Noted as soon as the file exists, so that a write that breaks off halfway is cleaned up as
    // well.
    mWrittenFiles.insert(*name);
    // Bodies are stored decoded. The flush brings out errors such as a full disk now, while the
    // transaction can still be undone.
    QDataStream out(&file);
    if (!body.toStream(out, QMailMessageBody::Decoded) || !file.flush()) {
        qCWarning(qmfStore) << "Cannot write" << file.fileName() << file.errorString();
        return false;
    }
    return true;
}

// Gives "3,7,12" for those three ids. As the result holds nothing but digits and commas, it can be
// placed straight into the text of a statement; it is also the stored form of an account's folders
// to sync.
QString QMailStorePrivate::idText(const QList<quint64> &ids)
{
    QStringList items;
    for (quint64 id : ids)
        items.append(QString::number(id));
    return items.join(QLatin1Char(','));
}

// Queues the signals, so receivers run from the event loop and not in the middle of the caller's
// work. It belongs after a successful transaction(), since other processes look for the change as
// soon as they hear of it.
void QMailStorePrivate::announce(Change change, const QList<quint64> &ids)
{
    if (ids.isEmpty())
        return;
    QMetaObject::invokeMethod(this, [this, change, ids] { emitChange(change, ids); }, Qt::QueuedConnection);
    QStringList texts;
    for (quint64 id : ids)
        texts.append(QString::number(id));
    // The arguments must stay in step with the slot signature in open(): text, text, int, list of
    // texts. The change goes out as its number, so the numbers must mean the same in each process
    // using the store.
    QDBusMessage notice = QDBusMessage::createSignal(NoticePath, NoticeInterface, NoticeSignal);
    notice << mOrigin << mPath << int(change) << texts;
    if (QDBusConnection::sessionBus().send(notice))
        noticesPending.storeRelaxed(1);
}

// Drops notices from this very object, whose signals announce() has queued already, and those
// about another database. Comparing QFileInfo objects rather than texts lets two spellings of one
// path match.
void QMailStorePrivate::onNotice(const QString &origin, const QString &path, int change, const QStringList &ids)
{
    if (origin == mOrigin || QFileInfo(path) != QFileInfo(mPath))
        return;
    QList<quint64> values;
    for (const QString &id : ids)
        values.append(id.toULongLong());
    emitChange(Change(change), values);
}

// Turns plain numbers into the id type that each signal expects. A number that fits no case emits
// nothing. The two record changes carry account ids, not record ids.
void QMailStorePrivate::emitChange(Change change, const QList<quint64> &ids)
{
    // The argument is used for its type alone: passing QMailFolderId() yields a list of folder
    // ids.
    auto list = [&ids](auto type) {
        QList<decltype(type)> result;
        for (quint64 id : ids)
            result.append(decltype(type)(id));
        return result;
    };
    switch (change) {
    case AccountsAdded: emit q->accountsAdded(list(QMailAccountId())); break;
    case AccountsUpdated: emit q->accountsUpdated(list(QMailAccountId())); break;
    case AccountsRemoved: emit q->accountsRemoved(list(QMailAccountId())); break;
    case FoldersAdded: emit q->foldersAdded(list(QMailFolderId())); break;
    case FoldersUpdated: emit q->foldersUpdated(list(QMailFolderId())); break;
    case FoldersRemoved: emit q->foldersRemoved(list(QMailFolderId())); break;
    case MessagesAdded: emit q->messagesAdded(list(QMailMessageId())); break;
    case MessagesUpdated: emit q->messagesUpdated(list(QMailMessageId())); break;
    case MessagesRemoved: emit q->messagesRemoved(list(QMailMessageId())); break;
    case RecordsAdded: emit q->messageRemovalRecordsAdded(list(QMailAccountId())); break;
    case RecordsRemoved: emit q->messageRemovalRecordsRemoved(list(QMailAccountId())); break;
    }
}

// Inserts a new row and writes its id back to the account, or updates the row with the account's
// id. An update that matches no row returns false without setting mError.
bool QMailStorePrivate::writeAccount(QMailAccount *account, bool insert)
{
    // The order follows the columns of both statements below; the id is added in front for the
    // INSERT and at the end for the UPDATE. Status is unsigned while SQLite integers are signed,
    // so it is cast here and cast back in readAccount(), which keeps the bits.
    const QVariantList values = {
        text(account->name()), int(account->messageType()), qint64(account->status()),
        pack(qMakePair(account->fromAddress().name(), account->fromAddress().address())),
        text(standardFoldersText(account->standardFolders())),
        text(idText([account] { QList<quint64> ids; for (const QMailFolderId &id : account->foldersToSync()) ids.append(id.toULongLong()); return ids; }())),
        pack(account->customFields())};
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!insert) {
        return exec(query, QStringLiteral("UPDATE accounts SET name = ?, type = ?, status = ?, fromAddress = ?,"
                                          " standardFolders = ?, foldersToSync = ?, customFields = ? WHERE id = ?"),
                    values + QVariantList{account->id().toULongLong()})
            && query.numRowsAffected() == 1;
    }
    // A given id is kept: the account then mirrors one of the accounts
    // database.
    const QVariant id = account->id().isValid() ? QVariant(account->id().toULongLong()) : QVariant(QVariant::LongLong);
    // With a NULL id SQLite picks the number itself. An id that is taken already fails as a broken
    // constraint.
    if (!exec(query, QStringLiteral("INSERT INTO accounts (id, name, type, status, fromAddress, standardFolders,"
                                    " foldersToSync, customFields) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              QVariantList{id} + values)) {
        return false;
    }
    account->setId(QMailAccountId(query.lastInsertId().toULongLong()));
    return true;
}

// Replaces the whole configuration of the account: old rows go first, then all services are
// written anew. A failure in between leaves it incomplete unless a transaction around it is rolled
// back. A service "smtp" with port 25 becomes two rows, one with an empty name and one with "port"
// and "25".
bool QMailStorePrivate::writeConfiguration(const QMailAccountConfiguration &config)
{
    const quint64 account = config.id().toULongLong();
    if (!exec(QStringLiteral("DELETE FROM accountConfig WHERE account = ?"), {account}))
        return false;
    for (const QString &service : config.services()) {
        const QMap<QString, QString> values = config.serviceConfiguration(service);
        // A service without values is still a service of the account.
        if (!exec(QStringLiteral("INSERT INTO accountConfig (account, service, name, value) VALUES (?, ?, '', NULL)"),
                  {account, service}))
            return false;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // An empty key would have the same primary key as the row that marks the service, and
            // the insert would fail.
            if (it.key().isEmpty())
                continue;
            if (!exec(QStringLiteral("INSERT INTO accountConfig (account, service, name, value) VALUES (?, ?, ?, ?)"),
                      {account, service, it.key(), it.value()}))
                return false;
        }
    }
    return true;
}

// An unknown id gives an account whose own id was never set, which is how readConfiguration()
// tells that there is none.
QMailAccount QMailStorePrivate::readAccount(const QMailAccountId &id)
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    QMailAccount account;
    if (!selectRow(query, QStringLiteral("SELECT name, type, status, fromAddress, standardFolders, foldersToSync,"
                                         " customFields FROM accounts WHERE id = ?"), {id.toULongLong()})) {
        return account;
    }
    account.setId(id);
    account.setName(query.value(0).toString());
    account.setMessageType(QMailMessageMetaData::MessageType(query.value(1).toInt()));
    account.setStatus(quint64(query.value(2).toLongLong()));
    const auto from = unpack<QPair<QString, QString>>(query.value(3).toByteArray());
    account.setFromAddress(QMailAddress(from.first, from.second));
    // An item such as "2:9" becomes kind 2 and folder id 9. Empty items are skipped, so an empty
    // column gives no standard folders.
    for (const QString &item : query.value(4).toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList pair = item.split(QLatin1Char(':'));
        account.setStandardFolder(QMailFolder::StandardFolder(pair.value(0).toInt()),
                                  QMailFolderId(pair.value(1).toULongLong()));
    }
    QMailFolderIdList toSync;
    for (const QString &item : query.value(5).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        toSync.append(QMailFolderId(item.toULongLong()));
    account.setFoldersToSync(toSync);
    account.setCustomFields(unpack<QMap<QString, QString>>(query.value(6).toByteArray()));
    return account;
}

QMailAccountConfiguration QMailStorePrivate::readConfiguration(const QMailAccountId &id)
{
    QMailAccountConfiguration config;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!exec(query, QStringLiteral("SELECT service, name, value FROM accountConfig WHERE account = ?"),
              {id.toULongLong()})) {
        return config;
    }
    bool any = false;
    while (query.next()) {
        any = true;
        const QString service = query.value(0).toString();
        config.addServiceConfiguration(service);
        // The row with the empty name only marks the service, which is registered just above, and
        // holds no value.
        if (!query.value(1).toString().isEmpty())
            config.setValue(service, query.value(1).toString(), query.value(2).toString());
    }
    // An account without services gets a valid, empty configuration, while an account that is not
    // there gets one without an id. Any configuration row settles the question without the second
    // look-up.
    if (any || readAccount(id).id().isValid())
        config.setId(id);
    return config;
}

// Works like writeAccount(), except that an insert ignores an id the folder may have and takes the
// one SQLite assigns.
bool QMailStorePrivate::writeFolder(QMailFolder *folder, bool insert)
{
    // A display name equal to the path is stored as empty text.
    const QVariantList values = {text(folder->path()), text(folder->displayName() == folder->path() ? QString() : folder->displayName()),
                                 folder->parentFolderId().toULongLong(), folder->parentAccountId().toULongLong(),
                                 qint64(folder->status()), pack(folder->customFields())};
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!insert) {
        return exec(query, QStringLiteral("UPDATE folders SET path = ?, displayName = ?, parent = ?, account = ?,"
                                          " status = ?, customFields = ? WHERE id = ?"),
                    values + QVariantList{folder->id().toULongLong()})
            && query.numRowsAffected() == 1;
    }
    if (!exec(query, QStringLiteral("INSERT INTO folders (path, displayName, parent, account, status, customFields)"
                                    " VALUES (?, ?, ?, ?, ?, ?)"), values)) {
        return false;
    }
    folder->setId(QMailFolderId(query.lastInsertId().toULongLong()));
    return true;
}

// An unknown id gives a folder without an id. The column numbers below follow the SELECT, so both
// must change together.
QMailFolder QMailStorePrivate::readFolder(const QMailFolderId &id)
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    QMailFolder folder;
    if (!selectRow(query, QStringLiteral("SELECT path, displayName, parent, account, status, customFields"
                                         " FROM folders WHERE id = ?"), {id.toULongLong()})) {
        return folder;
    }
    folder.setId(id);
    folder.setPath(query.value(0).toString());
    folder.setDisplayName(query.value(1).toString());
    folder.setParentFolderId(QMailFolderId(query.value(2).toULongLong()));
    folder.setParentAccountId(QMailAccountId(query.value(3).toULongLong()));
    folder.setStatus(quint64(query.value(4).toLongLong()));
    folder.setCustomFields(unpack<QMap<QString, QString>>(query.value(5).toByteArray()));
    return folder;
}

// Returns the given folders and everything beneath them. UNION drops repeats, so overlapping roots
// show once and a loop of parents cannot run forever. If 5 lies in 2 and 8 in 5, the roots 2 and 5
// give 2, 5 and 8. Roots without a row are left out.
QList<quint64> QMailStorePrivate::folderSubtree(const QList<quint64> &roots)
{
    if (roots.isEmpty())
        return {};
    return ids(QStringLiteral("WITH RECURSIVE tree(id) AS (SELECT id FROM folders WHERE id IN (%1)"
                              " UNION SELECT folders.id FROM folders JOIN tree ON folders.parent = tree.id)"
                              " SELECT id FROM tree").arg(idText(roots)));
}

// Prepares a statement at its first use and keeps it in the slot, which owns it; the pointer is
// good until forgetStatements(). The text counts only when the slot is empty, so each slot must be
// used with one text. A statement that fails to prepare is dropped, and the next call tries again.
QMailSqlStatement *QMailStorePrivate::statement(std::unique_ptr<QMailSqlStatement> &slot, const QString &text)
{
    if (!mOpen) {
        mError = QMailStore::StorageInaccessible;
        return nullptr;
    }
    if (!slot)
        slot = std::make_unique<QMailSqlStatement>(QSqlDatabase::database(mConnection, false), text);
    if (!slot->isValid()) {
        qCWarning(qmfStore) << "Cannot prepare" << text << slot->errorText();
        slot.reset();
        mError = QMailStore::FrameworkFault;
        return nullptr;
    }
    return slot.get();
}

// Does for these statements what exec() does for queries: logs a failure and sets mError. The
// argument "what" appears in the log only.
bool QMailStorePrivate::run(QMailSqlStatement &statement, const char *what)
{
    if (statement.exec())
        return true;
    qCWarning(qmfStore) << "Cannot store" << what << statement.errorText();
    mError = statement.constraintFailed() ? QMailStore::ConstraintFailure : QMailStore::FrameworkFault;
    return false;
}

// Writes the row and the custom fields of a message, but not its parts. Both statements list the
// columns in one order, so bindings 1 to 23 serve either, and the UPDATE has the id as number 24.
// A new column has to be added to both texts and moves the numbers after it.
bool QMailStorePrivate::writeMetaData(QMailMessageMetaData *m, bool insert)
{
    QMailSqlStatement *write = insert
            ? statement(mInsertMessage, QStringLiteral(
                      "INSERT INTO messages (type, parentFolder, previousFolder, restoreFolder, account, thread,"
                      " inResponseTo, responseType, serverUid, sender, addresses, subject, stamp, stampOffset, received,"
                      " receivedOffset, status, size, content, preview, contentScheme, contentIdentifier, version)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
            : statement(mUpdateMessage, QStringLiteral(
                      "UPDATE messages SET type = ?, parentFolder = ?, previousFolder = ?, restoreFolder = ?, account = ?,"
                      " thread = ?, inResponseTo = ?, responseType = ?, serverUid = ?, sender = ?, addresses = ?,"
                      " subject = ?, stamp = ?, stampOffset = ?, received = ?, receivedOffset = ?, status = ?, size = ?,"
                      " content = ?, preview = ?, contentScheme = ?, contentIdentifier = ?, version = ? WHERE id = ?"));
    quint64 stamp = 0;
    if (!write || !writeStamp(&stamp))
        return false;
    // Fills two neighbouring places, which is why the dates start at 13 and 15 and the status
    // follows at 17. A time of 10:00 at +02:00 is stored as 08:00 UTC in milliseconds and 7200. An
    // invalid stamp must be bound as NULL explicitly, or the kept statement could carry over the
    // value of the message before.
    const auto bindStamp = [write](int position, const QMailTimeStamp &stamp) {
        if (stamp.isValid()) {
            write->bind(position, qint64(stamp.toUTC().toMSecsSinceEpoch()));
            write->bind(position + 1, qint64(stamp.dateTime().offsetFromUtc()));
        } else {
            write->bindNull(position);
            write->bindNull(position + 1);
        }
    };
    const QList<QMailAddress> to = m->to(), cc = m->cc(), bcc = m->bcc();
    write->bind(1, qint64(m->messageType()));
    write->bind(2, qint64(m->parentFolderId().toULongLong()));
    write->bind(3, qint64(m->previousParentFolderId().toULongLong()));
    write->bind(4, qint64(m->restoreFolderId().toULongLong()));
    write->bind(5, qint64(m->parentAccountId().toULongLong()));
    write->bind(6, qint64(m->parentThreadId().toULongLong()));
    write->bind(7, qint64(m->inResponseTo().toULongLong()));
    write->bind(8, qint64(m->responseType()));
    write->bind(9, text(m->serverUid()));
    // The bare address has a column of its own; readMetaData() does not read it and takes the
    // sender from the packed list below.
    write->bind(10, text(m->from().address()));
    // The order is from, to, cc, bcc, reply-to; readMetaData() fetches them by the positions 0 to
    // 4.
    write->bind(11, pack(QList<AddressRows>{addressRows({m->from()}), addressRows(to), addressRows(cc),
                                            addressRows(bcc), addressRows({m->replyTo()})}));
    write->bind(12, text(m->subject()));
    bindStamp(13, m->date());
    bindStamp(15, m->receivedDate());
    write->bind(17, qint64(m->status()));
    write->bind(18, qint64(m->size()));
    write->bind(19, qint64(m->content()));
    write->bind(20, text(m->preview()));
    write->bind(21, text(m->contentScheme()));
    write->bind(22, text(m->contentIdentifier()));
    // The same stamp goes to each message of a transaction. changedSince() later compares it with
    // what a caller has read.
    write->bind(23, qint64(stamp));
    if (!insert)
        write->bind(24, qint64(m->id().toULongLong()));
    if (!run(*write, "a message"))
        return false;
    if (insert) {
        // Set before the custom fields below and before writeContent(), as both store rows under
        // this id.
        m->setId(QMailMessageId(quint64(write->lastInsertId())));
    } else {
        // SQLite counts a matched row even if its values stay the same, so anything but 1 means
        // that the message does not exist.
        if (write->rowsAffected() != 1) {
            mError = QMailStore::InvalidId;
            return false;
        }
        // The old fields go entirely, so one that was removed from the message does not linger in
        // the store.
        if (!exec(QStringLiteral("DELETE FROM customFields WHERE message = ?"), {m->id().toULongLong()}))
            return false;
    }
    const QMap<QString, QString> fields = m->customFields();
    if (fields.isEmpty())
        return true;
    QMailSqlStatement *field = statement(mInsertField,
                                         QStringLiteral("INSERT INTO customFields (message, name, value) VALUES (?, ?, ?)"));
    if (!field)
        return false;
    // One prepared statement serves all fields, with its three values bound anew on each round.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        field->bind(1, qint64(m->id().toULongLong()));
        field->bind(2, it.key());
        field->bind(3, text(it.value()));
        if (!run(*field, "a custom field"))
            return false;
    }
    return true;
}

// Writes one row for the message itself and one for each part, at any depth. The message needs its
// id by now, so on insert writeMetaData() comes first.
bool QMailStorePrivate::writeContent(const QMailMessage &message, bool replace)
{
    const quint64 id = message.id().toULongLong();
    // First the file names are noted, then the rows go. The files stay on disk meanwhile, so
    // writeBodyFile() can take back those whose bodies have not changed.
    if (replace && (!dropFiles(QString::number(id)) || !exec(QStringLiteral("DELETE FROM parts WHERE message = ?"), {id})))
        return false;
    QMailSqlStatement *write = statement(mInsertPart, QStringLiteral(
            "INSERT INTO parts (message, ordinal, location, headers, multipart, body, referenceType, reference, file)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!write)
        return false;
    // Counts on through all levels of the recursion, because readContent() sorts by this number
    // alone.
    int ordinal = 0;
    // Pre-order, so a part's container is always read back before it.
    std::function<bool(const QMailMessagePartContainer &, const QString &, const QMailMessagePart *)> store;
    // A message with two parts, the first of them holding two more, gives the locations "", "1",
    // "1.1", "1.2" and "2" with the ordinals 0 to 4. The row of a container is run before its
    // children are visited, since they bind their values to the same statement.
    store = [&](const QMailMessagePartContainer &container, const QString &location, const QMailMessagePart *part) {
        write->bind(1, qint64(id));
        write->bind(2, qint64(ordinal++));
        write->bind(3, text(location));
        write->bind(4, packHeaders(container.headerFields()));
        write->bind(5, qint64(container.multipartType()));
        const QMailMessageBody &body = container.mBody;
        QString file;
        // A body of exactly 65536 bytes still goes into the row; one byte more and it goes to a
        // file.
        if (body.size() > kInlineBodySize) {
            if (!writeBodyFile(id, body, &file)) {
                // writeBodyFile() only logs its failures, so the error for the caller is set here.
                mError = QMailStore::FrameworkFault;
                return false;
            }
            // The statement is reused, so the place of the body has to be emptied, or it could
            // keep the body of the part before.
            write->bind(6, QByteArray());
        } else {
            write->bind(6, body.content());
        }
        // The message's own row has no part behind it and stores 0 for both reference columns.
        write->bind(7, qint64(part ? int(part->referenceType()) : 0));
        write->bind(8, qint64(part ? part->messageReference().toULongLong() : 0));
        write->bind(9, text(file));
        if (!run(*write, "a part"))
            return false;
        for (uint i = 0; i < container.partCount(); ++i) {
            const QString child = location.isEmpty() ? QString::number(i + 1)
                                                     : location + QLatin1Char('.') + QString::number(i + 1);
            if (!store(container.partAt(i), child, &container.partAt(i)))
                return false;
        }
        return true;
    };
    return store(message, QString(), nullptr);
}

// Reads on the write connection, so inside a transaction it sees what that transaction has written
// so far.
QMailMessageMetaData QMailStorePrivate::readMetaData(const QString &where, const QVariantList &values)
{
    return readMetaData(where, values, mConnection);
}

// The condition becomes part of the statement text, with its placeholders filled from "values". If
// several rows match, one of them is returned, in no promised order. Without a match the result
// has no valid id.
QMailMessageMetaData QMailStorePrivate::readMetaData(const QString &where, const QVariantList &values,
                                                     const QString &connection)
{
    QMailMessageMetaData m;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!selectRow(query, QStringLiteral(
            "SELECT id, type, parentFolder, previousFolder, restoreFolder, account, thread, inResponseTo,"
            " responseType, serverUid, addresses, subject, stamp, stampOffset, received, receivedOffset, status,"
            " size, content, preview, contentScheme, contentIdentifier, version FROM messages WHERE ") + where + QLatin1String(" LIMIT 1"),
                   values)) {
        return m;
    }
    m.setId(QMailMessageId(query.value(0).toULongLong()));
    m.setMessageType(QMailMessageMetaData::MessageType(query.value(1).toInt()));
    m.setParentFolderId(QMailFolderId(query.value(2).toULongLong()));
    m.setPreviousParentFolderId(QMailFolderId(query.value(3).toULongLong()));
    m.setRestoreFolderId(QMailFolderId(query.value(4).toULongLong()));
    m.setParentAccountId(QMailAccountId(query.value(5).toULongLong()));
    m.setParentThreadId(QMailThreadId(query.value(6).toULongLong()));
    m.setInResponseTo(QMailMessageId(query.value(7).toULongLong()));
    m.setResponseType(QMailMessageMetaData::ResponseType(query.value(8).toInt()));
    m.setServerUid(query.value(9).toString());
    // value() on a list gives an empty entry where none is stored, so a row without addresses
    // yields empty ones and no fault.
    const QList<AddressRows> rows = unpack<QList<AddressRows>>(query.value(10).toByteArray());
    m.setFrom(addresses(rows.value(0)).value(0));
    m.setTo(addresses(rows.value(1)));
    m.setCc(addresses(rows.value(2)));
    m.setBcc(addresses(rows.value(3)));
    m.setReplyTo(addresses(rows.value(4)).value(0));
    m.setSubject(query.value(11).toString());
    m.setDate(stampOf(query.value(12), query.value(13)));
    m.setReceivedDate(stampOf(query.value(14), query.value(15)));
    m.setStatus(quint64(query.value(16).toLongLong()));
    m.setSize(query.value(17).toUInt());
    m.setContent(QMailMessageMetaData::ContentType(query.value(18).toInt()));
    m.setPreview(query.value(19).toString());
    m.setContentScheme(query.value(20).toString());
    m.setContentIdentifier(query.value(21).toString());
    m.setVersion(query.value(22).toULongLong());
    QSqlQuery fields(QSqlDatabase::database(connection, false));
    // Uses the same connection as the row above, so that within the snapshot of readMessage() both
    // belong to the same state.
    if (exec(fields, QStringLiteral("SELECT name, value FROM customFields WHERE message = ?"), {m.id().toULongLong()})) {
        QMap<QString, QString> custom;
        while (fields.next())
            custom.insert(fields.value(0).toString(), fields.value(1).toString());
        m.setCustomFields(custom);
    }
    return m;
}

// Returns a message with its content, or one without a valid id and no error when nothing matches.
// It uses the read connection and so does not see what a transaction still running on the write
// connection has changed.
QMailMessage QMailStorePrivate::readMessage(const QString &where, const QVariantList &values)
{
    mError = QMailStore::NoError;
    QSqlDatabase db = QSqlDatabase::database(mReadConnection, false);
    QMailMessage message;
    // Each round of an outermost read takes a new snapshot, and that is what makes a retry useful.
    // If the row names file A while a writer commits file B and deletes A, the first round fails
    // to open A and the second finds B in the row.
    for (int attempt = 1; attempt <= kContentReadAttempts; ++attempt) {
        // One snapshot for the row, its fields and its parts: a writer's
        // commit meanwhile shows in none of them or in all.
        // A read within a read (a caller's hook) shares its snapshot.
        const bool outermost = mReadDepth == 0;
        if (outermost && !db.transaction()) {
            qCWarning(qmfStore) << "Cannot begin a read" << db.lastError().text();
            mError = QMailStore::StorageInaccessible;
            return QMailMessage();
        }
        ++mReadDepth;
        // Starts again from an empty message, or the parts of a failed round would stay and be
        // added twice.
        message = QMailMessage();
        static_cast<QMailMessageMetaData &>(message) = readMetaData(where, values, mReadConnection);
        // A message that was not found counts as whole, so the loop ends at once instead of trying
        // again.
        const bool whole = !message.id().isValid() || readContent(&message, mReadConnection);
        --mReadDepth;
        // Nothing was written; the commit only ends the snapshot. Only the outermost read does it,
        // as an inner one would otherwise end the snapshot of the read around it.
        if (outermost)
            db.commit();
        if (whole)
            return message;
    }
    // Sent or shown without its text, the message would pass for whole.
    mError = QMailStore::ContentInaccessible;
    return message;
}

// Rebuilds the tree of parts from its flat rows. A body file that cannot be opened makes the
// result false, but the other parts are still read.
bool QMailStorePrivate::readContent(QMailMessage *message, const QString &connection)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!exec(query, QStringLiteral("SELECT location, headers, multipart, body, referenceType, reference, file"
                                    " FROM parts WHERE message = ? ORDER BY ordinal"), {message->id().toULongLong()})) {
        return false;
    }
    bool whole = true;
    while (query.next()) {
        const QMailMessagePartContainer::Location location(query.value(0).toString());
        QMailMessagePart part;
        // The row with the empty location fills the message directly; other rows fill a local
        // part, which is attached to its parent at the end of the round.
        QMailMessagePartContainer &container = location.isValid(false)
            ? static_cast<QMailMessagePartContainer &>(part) : *message;
        container.mHeaders = unpackHeaders(query.value(1).toByteArray());
        container.mMultipartType = QMailMessagePartContainer::MultipartType(query.value(2).toInt());
        const QString file = query.value(6).toString();
        // The file name decides where the body comes from, not the body column, which is empty for
        // a large body as for one with no content. Containers of further parts get no body at all.
        if (container.mMultipartType == QMailMessagePartContainer::MultipartNone && file.isEmpty()) {
            container.mBody = QMailMessageBody::fromData(query.value(3).toByteArray(), container.contentType(),
                                                         container.transferEncoding());
        } else if (container.mMultipartType == QMailMessagePartContainer::MultipartNone) {
            // The file is opened now and handed over open. A writer may delete it once this read
            // is over, and the message can still read its content.
            QSharedPointer<QFile> content(new QFile(contentPath(file)));
            if (!content->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                qCWarning(qmfStore) << "Cannot read" << content->fileName() << content->errorString();
                whole = false;
            } else {
                container.mBody = QMailMessageBody::fromOpenFile(content, container.contentType(),
                                                                 container.transferEncoding());
            }
        }
        if (!location.isValid(false))
            continue;
        part.mReferenceType = QMailMessagePart::ReferenceType(query.value(4).toInt());
        part.mReference = QMailMessageId(query.value(5).toULongLong());
        QMailMessagePartContainer *parent = message;
        const QList<uint> indices = location.indices();
        // For "2.1.3" this goes to the second part and then to its first one, and the new part is
        // appended there. The last number is not used: rows come in document order, so the end of
        // the list is the right place. The numbers count from 1, the parts from 0.
        for (int i = 0; i + 1 < indices.size() && parent; ++i)
            parent = indices.at(i) <= parent->partCount() ? &parent->partAt(indices.at(i) - 1) : nullptr;
        if (parent)
            parent->mParts.push_back(part);
    }
    message->setId(message->id());  // numbers the parts
    return whole;
}

// Deletes the messages with their fields, parts and body files. The tables have no foreign keys,
// so each one is cleared by its own statement. It has to run within transaction(), which undoes a
// chain that broke off and removes the files after the commit.
bool QMailStorePrivate::removeMessages(const QList<quint64> &messageIds, QMailStore::MessageRemovalOption option,
                                       QList<quint64> *recordAccounts)
{
    if (messageIds.isEmpty())
        return true;
    const QString list = idText(messageIds);
    if (option == QMailStore::CreateRemovalRecord) {
        // Collected while the message rows still exist. Messages without a server uid leave no
        // record, so their accounts are not listed unless another removed message brings them in.
        if (recordAccounts)
            *recordAccounts = ids(QStringLiteral("SELECT DISTINCT account FROM messages WHERE id IN (%1) AND serverUid <> ''").arg(list));
        if (!exec(QStringLiteral("INSERT INTO removalRecords (account, serverUid, folder) SELECT account, serverUid,"
                                 " parentFolder FROM messages WHERE id IN (%1) AND serverUid <> ''").arg(list)))
            return false;
    }
    // The chain stops at the first failure. dropFiles() stands before the DELETE on "parts"
    // because it reads the file names from those rows.
    return exec(QStringLiteral("DELETE FROM customFields WHERE message IN (%1)").arg(list))
        && dropFiles(list)
        && exec(QStringLiteral("DELETE FROM parts WHERE message IN (%1)").arg(list))
        && exec(QStringLiteral("DELETE FROM messages WHERE id IN (%1)").arg(list));
}

// Expects a statement that selects account, server uid and folder in this order. Records are
// appended to what the list holds already; a failure adds nothing and shows in mError.
void QMailStorePrivate::records(const QString &statement, const QVariantList &values,
                                QMailMessageRemovalRecordList *records)
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.setForwardOnly(true);
    if (!exec(query, statement, values))
        return;
    while (query.next()) {
        records->append(QMailMessageRemovalRecord(QMailAccountId(query.value(0).toULongLong()),
                                                  query.value(1).toString(),
                                                  QMailFolderId(query.value(2).toULongLong())));
    }
}

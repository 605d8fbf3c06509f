/*
 * Keeps incidences in an SQLite file and exchanges them with an ExtendedCalendar. Loading adds
 * rows to the calendar; the calendar's notifications then gather edits in mAdded, mChanged and
 * mDeleted, which a save writes in one transaction. Each such save draws a number from
 * writeSequence and stamps it on the rows it touches, so that later queries can ask what was
 * written after a given save. A deleted incidence stays as a row with its deletion time until it
 * is purged. After a commit a stamp file is rewritten, which tells watching storages to look
 * again. open() must succeed first, and close() drops unsaved edits.
 */
#include "extendedstorage.h"

#include "extendedstorageobserver.h"

#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/Recurrence>
#include <KCalendarCore/RecurrenceRule>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

Q_LOGGING_CATEGORY(mkcal, "mkcal", QtWarningMsg)

namespace mKCal {

namespace {

// Connection names are shared by the whole process, so each storage gets a number of its own in
// its name.
QAtomicInt connectionCounter;
// One hook for all storages of the process, run at the start of each save.
std::function<void()> saveStartHook;

// The recurrence id as the key column holds it: UTC seconds, "" for none.
QString recurrenceKey(const QDateTime &recurrenceId)
{
    // The empty literal matters: a null QString would be bound as SQL NULL, which the NOT NULL
    // column refuses and which equals nothing in a WHERE.
    return recurrenceId.isValid() ? QString::number(recurrenceId.toSecsSinceEpoch()) : QStringLiteral("");
}

// A stored incidence: notebook, uid and recurrence id key.
QString rowKey(const QString &notebookUid, const QString &uid, const QString &rid)
{
    // The separator keeps neighbouring parts apart: without it notebook "a" with uid "bc" and
    // notebook "ab" with uid "c" would give one key.
    return notebookUid + QLatin1Char('\x1f') + uid + QLatin1Char('\x1f') + rid;
}

QString rowKey(const QString &notebookUid, const KCalendarCore::Incidence::Ptr &incidence)
{
    return rowKey(notebookUid, incidence->uid(), recurrenceKey(incidence->recurrenceId()));
}

// A pending change: by uid and recurrence id, then the incidence, as twins
// of two notebooks share the rest.
QString pendingKey(const KCalendarCore::Incidence::Ptr &incidence)
{
    return incidence->uid() + QLatin1Char('\x1f') + recurrenceKey(incidence->recurrenceId()) + QLatin1Char('\x1f')
            + QString::number(quintptr(incidence.data()), 16);
}

QDateTime recurrenceIdOf(const QString &key)
{
    return key.isEmpty() ? QDateTime() : QDateTime::fromSecsSinceEpoch(key.toLongLong(), Qt::UTC);
}

// An all-day rule ends on a day. The calendar library reads a date-only
// UNTIL as the phone's midnight, in UTC, and writes back the date of the
// time as it is, so an end read in UTC moves a day east of Greenwich; kept
// as the phone's midnight it stays its day.
QDateTime untilDay(const QDateTime &end)
{
    // On a phone two hours ahead of UTC, an end on 10 March is read as 22:00 UTC on 9 March;
    // converted to local time it is 10 March again. An end at exactly 00:00 UTC is taken as a
    // plain date, since converting it west of Greenwich would give the day before.
    const QDate day = end.timeSpec() == Qt::UTC && end.time() != QTime(0, 0) ? end.toLocalTime().date() : end.date();
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

// Whether an all-day incidence has a rule ending otherwise than at the
// phone's midnight; with apply, its rules are made to.
bool keepUntilDays(const KCalendarCore::Incidence::Ptr &incidence, bool apply)
{
    if (!incidence || !incidence->allDay() || !incidence->recurs())
        return false;
    bool differs = false;
    const KCalendarCore::Recurrence *recurrence = incidence->recurrence();
    for (KCalendarCore::RecurrenceRule *rule : recurrence->rRules() + recurrence->exRules()) {
        // A duration of 0 means that the rule ends at a date. Rules that run for ever or for a
        // number of times have no end to correct.
        if (rule->duration() != 0 || !rule->endDt().isValid())
            continue;
        const QDateTime day = untilDay(rule->endDt());
        // Both must hold: the same instant given in UTC would still be written with the wrong
        // date.
        if (rule->endDt().timeSpec() == Qt::LocalTime && rule->endDt() == day)
            continue;
        differs = true;
        if (apply)
            rule->setEndDt(day);
    }
    return differs;
}

qint64 secondsOf(const QDateTime &time)
{
    // The modified column may not be NULL, so an incidence without a time counts as modified now.
    return time.isValid() ? time.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
}

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS notebooks ("
    " uid TEXT PRIMARY KEY, name TEXT, description TEXT, account TEXT, plugin TEXT,"
    " syncDate INTEGER, flags INTEGER, properties TEXT)";
// The notebook in the key lets twins have a row each. A NULL in deleted marks a live row,
// otherwise it holds the time of deletion. The sequence columns need their default because
// migrate() copies rows without naming them. migrate() also searches the stored statement for the
// text "PRIMARY KEY (notebook,", so rewording that part here would make it rebuild the table at
// every open.
const char kIncidenceSchema[] =
    "CREATE TABLE IF NOT EXISTS incidences ("
    " notebook TEXT NOT NULL, uid TEXT NOT NULL, recurrenceId TEXT NOT NULL,"
    " created INTEGER NOT NULL, modified INTEGER NOT NULL, deleted INTEGER, ical TEXT NOT NULL,"
    " createdSeq INTEGER NOT NULL DEFAULT 0, writtenSeq INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (notebook, uid, recurrenceId))";

} // namespace

// Touches no file yet; the stamp file's path is the database's with ".changed" added.
ExtendedStorage::ExtendedStorage(const ExtendedCalendar::Ptr &calendar, const QString &databasePath, QObject *parent)
    : QObject(parent)
    , mCalendar(calendar)
    , mPath(databasePath)
    , mConnection(QStringLiteral("mkcal-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
    , mStampPath(databasePath + QLatin1String(".changed"))
{
}

ExtendedStorage::~ExtendedStorage()
{
    close();
}

QString ExtendedStorage::defaultDatabasePath()
{
    // A variable that is set but empty counts as not set.
    const QString path = qEnvironmentVariable("TESSARIL_MKCAL_DB");
    if (!path.isEmpty())
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/mkcal/db");
}

bool ExtendedStorage::open()
{
    if (mOpen)
        return true;
    // SQLite creates a missing file but not a missing folder.
    if (!QDir().mkpath(QFileInfo(mPath).absolutePath())) {
        qCWarning(mkcal) << "Cannot make the folder of" << mPath;
        return false;
    }
    {
        // The handle lives in a block of its own, because a connection can only be removed cleanly
        // once no QSqlDatabase refers to it; the failure branch empties the handle for the same
        // reason.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mConnection);
        db.setDatabaseName(mPath);
        // In milliseconds: a statement waits up to 10 seconds for another connection's lock before
        // it fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            qCWarning(mkcal) << "Cannot open" << mPath << db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(mConnection);
            return false;
        }
    }
    // Set before the set-up is done, since exec() refuses to run and close() does nothing while it
    // is false.
    mOpen = true;
    // The journal mode cannot be switched to WAL inside a transaction, so it comes before begin().
    // Everything after that is one transaction, and a failure halfway leaves the file's tables as
    // they were. The order counts: migrate() passes over a new file, whose table the next
    // statement creates, and addWriteSequence() must run before the indexes that name its columns.
    if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !begin()
            || !exec(QLatin1String(kSchema)) || !migrate() || !exec(QLatin1String(kIncidenceSchema))
            // The key leads with the notebook: an index of its own only costs writes.
            || !exec(QStringLiteral("DROP INDEX IF EXISTS incidencesByNotebook"))
            // Look-ups by uid in any notebook.
            || !exec(QStringLiteral("CREATE INDEX IF NOT EXISTS incidencesByUid ON incidences (uid, recurrenceId)"))
            // The deletion records of a notebook without reading its events.
            || !exec(QStringLiteral("CREATE INDEX IF NOT EXISTS deletionsByNotebook ON incidences (notebook, deleted)"))
            || !addWriteSequence()
            // What was written after a write, without reading the rest.
            || !exec(QStringLiteral("CREATE INDEX IF NOT EXISTS writesByNotebook ON incidences (notebook, writtenSeq)"))
            // What was added after a write, likewise.
            || !exec(QStringLiteral("CREATE INDEX IF NOT EXISTS insertsByNotebook ON incidences (notebook, createdSeq)"))
            // Who made which write; files of earlier builds know no writer.
            || !exec(QStringLiteral("CREATE TABLE IF NOT EXISTS writers (name TEXT PRIMARY KEY, fromSeq INTEGER NOT NULL)"))
            || !exec(QStringLiteral("CREATE TABLE IF NOT EXISTS writes (name TEXT NOT NULL, sequence INTEGER NOT NULL,"
                                    " PRIMARY KEY (name, sequence))"))
            || !commit()) {
        rollback();
        close();
        return false;
    }

    // A file system watcher can only watch a file that exists, so the stamp is created empty the
    // first time.
    QFile stamp(mStampPath);
    if (!stamp.exists() && stamp.open(QIODevice::WriteOnly))
        stamp.close();
    mWatcher = new QFileSystemWatcher(this);
    if (!mWatcher->addPath(mStampPath))
        qCWarning(mkcal) << "Cannot watch" << mStampPath << "- changes of other processes go unnoticed";
    connect(mWatcher, &QFileSystemWatcher::fileChanged, this, &ExtendedStorage::onStampChanged, Qt::QueuedConnection);

    // Registered last, so that a storage that failed to open never collects edits. Notebooks the
    // calendar already has are left as they are.
    mCalendar->registerObserver(this);
    for (const Notebook::Ptr &notebook : notebooks()) {
        if (!mCalendar->hasValidNotebook(notebook->uid()))
            (void)mCalendar->addNotebook(notebook->uid(), notebook->isVisible());
    }
    return true;
}

// Files of earlier builds key incidences by uid and recurrence id alone; their
// rows move to the notebook key, in their order.
bool ExtendedStorage::migrate()
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!query.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'incidences'")))
        return false;
    // No row means a new file without the table; a key that starts with the notebook means there
    // is nothing to move.
    if (!query.next() || query.value(0).toString().contains(QLatin1String("PRIMARY KEY (notebook,")))
        return true;
    // Ends the SELECT, as SQLite can refuse to rename or drop a table while a statement is still
    // reading.
    query.finish();
    qCInfo(mkcal) << "Keying the incidences of" << mPath << "by notebook";
    // The row ids are copied because queries list incidences in their order. Dropping the old
    // table also frees the name incidencesByUid, which open() then gives to an index; SQLite does
    // not allow a table and an index of the same name.
    return exec(QStringLiteral("ALTER TABLE incidences RENAME TO incidencesByUid"))
            && exec(QLatin1String(kIncidenceSchema))
            && exec(QStringLiteral("INSERT INTO incidences (rowid, notebook, uid, recurrenceId, created, modified, deleted, ical)"
                                   " SELECT rowid, notebook, uid, recurrenceId, created, modified, deleted, ical"
                                   " FROM incidencesByUid ORDER BY rowid"))
            && exec(QStringLiteral("DROP TABLE incidencesByUid"));
}

// Files of earlier builds have no write sequence: their rows count as
// written before every write to come.
bool ExtendedStorage::addWriteSequence()
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!query.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('incidences') WHERE name = 'writtenSeq'")))
        return false;
    const bool present = query.next();
    query.finish();
    // Both columns come together, so the presence of writtenSeq stands for both. Their default of
    // 0 lies below the number of the first save, which is 1.
    if (!present) {
        qCInfo(mkcal) << "Adding the write sequence to" << mPath;
        if (!exec(QStringLiteral("ALTER TABLE incidences ADD COLUMN createdSeq INTEGER NOT NULL DEFAULT 0"))
                || !exec(QStringLiteral("ALTER TABLE incidences ADD COLUMN writtenSeq INTEGER NOT NULL DEFAULT 0")))
            return false;
    }
    // The counter is a single row. The condition on the INSERT keeps it from being seeded again at
    // a later open, which would add a second row.
    return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS writeSequence (value INTEGER NOT NULL)"))
            && exec(QStringLiteral("INSERT INTO writeSequence (value)"
                                   " SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM writeSequence)"));
}

// Gives the number of the last committed save, 0 before the first. Inside write()'s transaction it
// gives that save's own number, as the counter has just been raised there.
bool ExtendedStorage::writeSequence(quint64 *sequence)
{
    if (!mOpen || !sequence)
        return false;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!query.exec(QStringLiteral("SELECT value FROM writeSequence")) || !query.next()) {
        qCWarning(mkcal) << "Cannot read the write sequence" << query.lastError().text();
        return false;
    }
    *sequence = query.value(0).toULongLong();
    return true;
}

// Gives the save numbers recorded under a name and the number its record starts from. For an
// unknown name begun is false and from is 0, which keeps a writer that was never registered apart
// from one that started at 0.
bool ExtendedStorage::writesOf(const QString &name, QSet<quint64> *sequences, quint64 *from, bool *begun)
{
    if (!mOpen || !sequences || !from || !begun)
        return false;
    sequences->clear();
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(QStringLiteral("SELECT fromSeq FROM writers WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec()) {
        qCWarning(mkcal) << "Cannot read the writer" << name << query.lastError().text();
        return false;
    }
    *begun = query.next();
    *from = *begun ? query.value(0).toULongLong() : 0;
    query.finish();
    query.prepare(QStringLiteral("SELECT sequence FROM writes WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec()) {
        qCWarning(mkcal) << "Cannot read the writes of" << name << query.lastError().text();
        return false;
    }
    while (query.next())
        sequences->insert(query.value(0).toULongLong());
    return true;
}

bool ExtendedStorage::recordWritesFrom(const QString &name, quint64 from, const QSet<quint64> &sequences)
{
    if (!begin())
        return false;
    // Restarts the name's record at from. With from 10 and sequences 8, 11 and 12, recorded
    // numbers up to 10 are deleted, 8 is passed over, and 11 and 12 are added; numbers above 10
    // that were already recorded stay, which is why the INSERT ignores duplicates.
    bool ok = exec(QStringLiteral("INSERT OR REPLACE INTO writers (name, fromSeq) VALUES (?, ?)"), {name, qint64(from)})
            && exec(QStringLiteral("DELETE FROM writes WHERE name = ? AND sequence <= ?"), {name, qint64(from)});
    for (const quint64 sequence : sequences) {
        if (sequence > from)
            ok = ok && exec(QStringLiteral("INSERT OR IGNORE INTO writes (name, sequence) VALUES (?, ?)"),
                            {name, qint64(sequence)});
    }
    if (!ok || !commit()) {
        rollback();
        return false;
    }
    return true;
}

bool ExtendedStorage::forgetWriter(const QString &name)
{
    if (!begin())
        return false;
    // Both tables are cleared in one transaction, so no numbers remain for a name that has no
    // starting point.
    if (!exec(QStringLiteral("DELETE FROM writers WHERE name = ?"), {name})
            || !exec(QStringLiteral("DELETE FROM writes WHERE name = ?"), {name}) || !commit()) {
        rollback();
        return false;
    }
    return true;
}

namespace {

// "(?,?,...)" of count marks.
QString bindMarks(int count)
{
    // A count of 3 gives (?,?,?).
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

} // namespace

// Lists by uid the save numbers above sequence in one notebook, for the given uids or, when there
// are none, for all. Deleted rows are included. A row holds only its latest writtenSeq, so of an
// incidence saved in 5 and again in 9 only 9 is found. What writes already holds is kept and added
// to.
bool ExtendedStorage::writesAfter(QHash<QString, QSet<quint64>> *writes, const QString &notebookUid, quint64 sequence,
                                  const QStringList &uids)
{
    if (!mOpen || !writes)
        return false;
    QString statement = QStringLiteral("SELECT uid, writtenSeq FROM incidences WHERE notebook = ? AND writtenSeq > ?");
    if (!uids.isEmpty())
        statement += QLatin1String(" AND uid IN ") + bindMarks(uids.size());
    QVariantList values{notebookUid, qint64(sequence)};
    for (const QString &uid : uids)
        values << uid;
    return readWrites(writes, statement, values);
}

bool ExtendedStorage::writesAt(QHash<QString, QSet<quint64>> *writes, const QString &notebookUid,
                               const QSet<quint64> &sequences)
{
    if (!mOpen || !writes)
        return false;
    // Within SQLite's least limit of bound values.
    const QList<quint64> all(sequences.cbegin(), sequences.cend());
    // 1200 numbers make three queries of 500, 500 and 200, each with the notebook as one more
    // bound value. An empty set runs no query and succeeds.
    const int chunk = 500;
    for (int from = 0; from < all.size(); from += chunk) {
        const QList<quint64> some = all.mid(from, chunk);
        QVariantList values{notebookUid};
        for (const quint64 sequence : some)
            values << qint64(sequence);
        if (!readWrites(writes,
                        QStringLiteral("SELECT uid, writtenSeq FROM incidences WHERE notebook = ? AND writtenSeq IN ")
                                + bindMarks(some.size()),
                        values))
            return false;
    }
    return true;
}

bool ExtendedStorage::readWrites(QHash<QString, QSet<quint64>> *writes, const QString &statement,
                                 const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qCWarning(mkcal) << "Cannot list the writes" << query.lastError().text();
        return false;
    }
    // A series and its exceptions share a uid, so the numbers of their rows come together in one
    // set.
    while (query.next())
        (*writes)[query.value(0).toString()].insert(query.value(1).toULongLong());
    return true;
}

// The notebook under which the file holds this incidence, which differs from the calendar's after
// an unsaved move. The map is keyed by address, and an address can be used again once an incidence
// is freed; the weak pointer tells whether the entry still belongs to this object. An empty text
// means that the place is not known.
QString ExtendedStorage::storedNotebook(const KCalendarCore::Incidence::Ptr &incidence) const
{
    const auto it = mStoredIn.constFind(incidence.data());
    if (it == mStoredIn.cend() || it->incidence.toStrongRef() != incidence)
        return QString();
    return it->notebook;
}

void ExtendedStorage::remember(const KCalendarCore::Incidence::Ptr &incidence, const QString &notebookUid)
{
    // Held weakly, so that the entry does not keep an incidence alive after the calendar has let
    // it go.
    mStoredIn.insert(incidence.data(), {incidence.toWeakRef(), notebookUid});
}

bool ExtendedStorage::close()
{
    if (!mOpen)
        return true;
    // Edits that were not saved are dropped here without a word, so a caller that wants them must
    // save first. What was read and where it was stored is forgotten too, since it describes this
    // connection's view of the file.
    mCalendar->unregisterObserver(this);
    delete mWatcher;
    mWatcher = nullptr;
    mAdded.clear();
    mChanged.clear();
    mDeleted.clear();
    mDeletedNotebooks.clear();
    mRead.clear();
    mStoredIn.clear();
    QSqlDatabase::removeDatabase(mConnection);
    mOpen = false;
    return true;
}

void ExtendedStorage::registerObserver(ExtendedStorageObserver *observer)
{
    // A second registration of the same observer is ignored, so it is told of a change once.
    if (observer && !mObservers.contains(observer))
        mObservers.append(observer);
}

void ExtendedStorage::unregisterObserver(ExtendedStorageObserver *observer)
{
    mObservers.removeAll(observer);
}

void ExtendedStorage::onStampChanged()
{
    // Rewriting the file may replace it; keep watching whatever is there now.
    if (mWatcher && !mWatcher->files().contains(mStampPath))
        mWatcher->addPath(mStampPath);
    // Goes through a copy, because an observer may unregister itself or another while it is
    // called; the check then skips those that have gone. The stamp's content is not looked at, so
    // a save by this storage is reported like one by another process.
    const QList<ExtendedStorageObserver *> observers = mObservers;
    for (ExtendedStorageObserver *observer : observers) {
        if (mObservers.contains(observer))
            observer->storageModified(this, mPath);
    }
}

// Called after the commit, so that whoever reacts to the stamp finds the new rows. The process id
// and time only serve to change the file. A failure is logged and no more, as the data is already
// stored.
void ExtendedStorage::announce()
{
    QFile stamp(mStampPath);
    if (!stamp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(mkcal) << "Cannot write" << mStampPath;
        return;
    }
    stamp.write(QByteArray::number(QCoreApplication::applicationPid()) + ' '
                + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n');
}

// Runs one statement with values bound to its marks in order. It fails when the storage is not
// open, which makes begin() and the methods that start with it fail too.
bool ExtendedStorage::exec(const QString &statement, const QVariantList &values)
{
    if (!mOpen)
        return false;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    if (!query.prepare(statement)) {
        qCWarning(mkcal) << "Cannot prepare" << statement << query.lastError().text();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qCWarning(mkcal) << "Cannot execute" << statement << query.lastError().text();
        return false;
    }
    return true;
}

// IMMEDIATE takes the write lock at once, so two writers wait for each other
// (busy time-out) instead of failing on a lock upgrade.
bool ExtendedStorage::begin()
{
    return exec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool ExtendedStorage::commit()
{
    return exec(QStringLiteral("COMMIT"));
}

void ExtendedStorage::rollback()
{
    // Does not go through exec(), so a rollback without an open transaction, as after a failed
    // begin(), logs nothing.
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.exec(QStringLiteral("ROLLBACK"));
}

KCalendarCore::Incidence::Ptr ExtendedStorage::parse(const QString &ical) const
{
    qCDebug(mkcal) << "Parsing an incidence of" << ical.size() << "characters";
    KCalendarCore::ICalFormat format;
    const KCalendarCore::Incidence::Ptr incidence = format.fromString(ical);
    // Corrects rule ends as soon as the text is read, so the calendar only gets ends at local
    // midnight. An unreadable text gives null, which this call accepts and the callers check for.
    keepUntilDays(incidence, true);
    return incidence;
}

// Adds to the calendar the live rows that match a condition. The condition is appended to the
// statement as it stands, so changing values belong in values, in the order of their marks. A row
// that cannot be parsed is logged and passed over without failing the load.
bool ExtendedStorage::loadWhere(const QString &where, const QVariantList &values)
{
    if (!mOpen)
        return false;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(QStringLiteral("SELECT notebook, uid, recurrenceId, modified, ical FROM incidences WHERE deleted IS NULL AND ")
                  + where);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qCWarning(mkcal) << "Cannot load incidences" << query.lastError().text();
        return false;
    }
    // Rows whose deletion is not saved yet are still live in the file; without this set a load
    // would bring the incidences back.
    QSet<QString> deleted;
    for (const KCalendarCore::Incidence::Ptr &incidence : qAsConst(mDeleted))
        deleted.insert(rowKey(storedNotebook(incidence), incidence));
    // Adding incidences notifies this storage as well; the flag keeps it from queueing what it has
    // just read as new.
    mLoading = true;
    while (query.next()) {
        const QString notebookUid = query.value(0).toString();
        const QString uid = query.value(1).toString();
        const QString rid = query.value(2).toString();
        // What the calendar holds stays as it is: no need to read it.
        const QString key = rowKey(notebookUid, uid, rid);
        if (deleted.contains(key) || mCalendar->incidence(uid, recurrenceIdOf(rid), notebookUid))
            continue;
        const QString ical = query.value(4).toString();
        KCalendarCore::Incidence::Ptr incidence = parse(ical);
        if (!incidence) {
            qCWarning(mkcal) << "Unreadable incidence" << uid;
            continue;
        }
        // The same test again with the uid and recurrence id found in the text, which need not
        // agree with the row's columns.
        if (mCalendar->incidence(incidence->uid(), incidence->recurrenceId(), notebookUid)
                || deleted.contains(rowKey(notebookUid, incidence)))
            continue;
        const qint64 modified = query.value(3).toLongLong();
        // The column's time replaces the one in the text, so that it agrees with what the queries
        // by time compare.
        incidence->setLastModified(QDateTime::fromSecsSinceEpoch(modified, Qt::UTC));
        if (!mCalendar->hasValidNotebook(notebookUid))
            (void)mCalendar->addNotebook(notebookUid, true);
        if (mCalendar->addIncidence(incidence)) {
            // Directly after the addition: here the calendar decides whether the incidence is a
            // twin of one loaded from another notebook.
            mCalendar->setNotebook(incidence, notebookUid);
            remember(incidence, notebookUid);
            // The version as read, which collectChangedElsewhere() later compares with the file.
            // The time counts whole seconds, so the hash of the text is what reveals a second
            // write within the same second.
            mRead.insert(key, {modified, qHash(ical)});
        }
    }
    mLoading = false;
    return true;
}

bool ExtendedStorage::loadNotebookIncidences(const QString &notebookUid)
{
    return loadWhere(QStringLiteral("notebook = ?"), {notebookUid});
}

bool ExtendedStorage::loadNotebookIncidences(const QString &notebookUid, const QStringList &uids)
{
    // Within SQLite's least limit of bound values.
    const int chunk = 500;
    for (int from = 0; from < uids.size(); from += chunk) {
        const QStringList some = uids.mid(from, chunk);
        QVariantList values{notebookUid};
        for (const QString &uid : some)
            values << uid;
        QString marks = QStringLiteral("?");
        // For three uids this gives ?,?,?. A chunk is never empty, so the count cannot fall below
        // zero.
        marks += QStringLiteral(",?").repeated(some.size() - 1);
        if (!loadWhere(QStringLiteral("notebook = ? AND uid IN (%1)").arg(marks), values))
            return false;
    }
    return true;
}

bool ExtendedStorage::load(const QString &uid, const QDateTime &recurrenceId)
{
    if (!mOpen)
        return false;
    // A series and its exceptions come from one notebook.
    KCalendarCore::Incidence::Ptr held = mCalendar->incidence(uid);
    // An exception can be loaded without its series, and then it decides the notebook.
    if (!held && recurrenceId.isValid())
        held = mCalendar->incidence(uid, recurrenceId);
    const QString notebookUid = held ? mCalendar->notebook(held) : QString();
    // By the uid's index: the notebook's would read the whole notebook.
    QString where = QStringLiteral("uid = ?");
    // Without a recurrence id the condition matches the series together with all its exceptions.
    QVariantList values{uid};
    if (recurrenceId.isValid()) {
        where += QLatin1String(" AND recurrenceId = ?");
        values << recurrenceKey(recurrenceId);
    }
    // The plus sign keeps SQLite from choosing an index by notebook. When nothing of the uid is
    // loaded, the subquery picks one notebook: the ORDER BY expression is 0 for a notebook with an
    // account and 1 for one without, so account notebooks come first, and among equals the lowest
    // row id wins.
    if (!notebookUid.isEmpty()) {
        where += QLatin1String(" AND +notebook = ?");
        values << notebookUid;
    } else {
        where += QLatin1String(" AND +notebook = (SELECT incidences.notebook FROM incidences"
                               " LEFT JOIN notebooks ON notebooks.uid = incidences.notebook"
                               " WHERE incidences.uid = ? AND deleted IS NULL"
                               " ORDER BY COALESCE(notebooks.account, '') = '', incidences.rowid LIMIT 1)");
        values << uid;
    }
    return loadWhere(where, values);
}

bool ExtendedStorage::incidenceUids(QStringList *uids, const QString &notebookUid, const QDateTime &after,
                                    const QSet<quint64> &skipped)
{
    if (!mOpen || !uids)
        return false;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    // With a valid time, rows of exceptions count too, so a series is listed when only one of its
    // exceptions changed. Without one, only rows with an empty recurrence id are listed and
    // skipped is not used.
    if (after.isValid()) {
        query.prepare(QStringLiteral("SELECT uid, writtenSeq FROM incidences WHERE deleted IS NULL AND notebook = ?"
                                     " AND (created > ? OR modified > ?)"));
        query.addBindValue(notebookUid);
        query.addBindValue(after.toSecsSinceEpoch());
        query.addBindValue(after.toSecsSinceEpoch());
    } else {
        query.prepare(QStringLiteral("SELECT uid FROM incidences WHERE deleted IS NULL AND notebook = ? AND recurrenceId = ''"));
        query.addBindValue(notebookUid);
    }
    if (!query.exec()) {
        qCWarning(mkcal) << "Cannot list incidences" << query.lastError().text();
        return false;
    }
    QSet<QString> listed;
    while (query.next()) {
        const QString uid = query.value(0).toString();
        // Skipping goes by row, not by uid: if the series' row is skipped but an exception's is
        // not, the uid is still listed, and listed once.
        if ((after.isValid() && skipped.contains(query.value(1).toULongLong())) || listed.contains(uid))
            continue;
        listed.insert(uid);
        uids->append(uid);
    }
    return true;
}

// The one query behind the inserted, modified and deleted lists. It builds the statement from the
// kind of change and from whether the limit is a time or a save number, then turns each row into
// an incidence, preferring the object the calendar already holds.
bool ExtendedStorage::queryIncidences(Query kind, KCalendarCore::Incidence::List *list, const Since &since,
                                      const QString &notebookUid)
{
    if (!mOpen || !list)
        return false;
    // An invalid time becomes 0, so a list without a starting time reaches back to 1970.
    const QVariant limit = since.bySequence ? QVariant(qint64(since.sequence))
                                            : QVariant(since.after.isValid() ? since.after.toSecsSinceEpoch() : 0);
    QString statement = QStringLiteral("SELECT uid, recurrenceId, modified, ical, notebook, writtenSeq FROM incidences WHERE ");
    switch (kind) {
    case Inserted:
        statement += since.bySequence ? QLatin1String("deleted IS NULL AND createdSeq > ?")
                                      : QLatin1String("deleted IS NULL AND created > ?");
        break;
    // A row added after the limit belongs to the inserted list only. With limit 7, a row created
    // in save 5 and written in 9 is modified, while one created in 8 and written in 9 is inserted.
    case Modified:
        // By the writes' index: the additions' would read every row added
        // before.
        statement += since.bySequence ? QLatin1String("deleted IS NULL AND writtenSeq > ? AND +createdSeq <= ?")
                                      : QLatin1String("deleted IS NULL AND modified > ? AND created <= ?");
        break;
    case Deleted:
        // Marking a row deleted stamps writtenSeq, so for such a row it is the number of the
        // deleting save. By time no test for NULL is needed, as a comparison with NULL selects
        // nothing.
        statement += since.bySequence ? QLatin1String("deleted IS NOT NULL AND writtenSeq > ?")
                                      : QLatin1String("deleted > ?");
        break;
    }
    // The values must follow the marks: the limit, twice for modified, then the notebook, then the
    // skipped numbers.
    QVariantList values{limit};
    if (kind == Modified)
        values << limit;
    if (!notebookUid.isEmpty()) {
        statement += QLatin1String(" AND notebook = ?");
        values << notebookUid;
    }
    // Left out by the query itself: fetched, a skipped row's text would be
    // copied only to be dropped. Within SQLite's least limit of bound values.
    if (!since.skipped.isEmpty() && since.skipped.size() <= 500) {
        statement += QLatin1String(" AND writtenSeq NOT IN ") + bindMarks(since.skipped.size());
        for (const quint64 sequence : since.skipped)
            values << qint64(sequence);
    }
    statement += QLatin1String(" ORDER BY rowid");
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qCWarning(mkcal) << "Cannot query incidences" << query.lastError().text();
        return false;
    }
    while (query.next()) {
        // Does the work when more than 500 numbers are skipped and the statement therefore does
        // not name them.
        if (since.skipped.contains(query.value(5).toULongLong()))
            continue;
        const QString rowNotebook = query.value(4).toString();
        // For a live row the caller gets the calendar's own object, with edits that are not saved
        // yet. A deleted row is always parsed, since a live incidence of the same key would be the
        // wrong answer.
        if (kind != Deleted) {
            const KCalendarCore::Incidence::Ptr loaded = mCalendar->incidence(
                    query.value(0).toString(), recurrenceIdOf(query.value(1).toString()), rowNotebook);
            if (loaded) {
                list->append(loaded);
                continue;
            }
        }
        KCalendarCore::Incidence::Ptr incidence = parse(query.value(3).toString());
        if (!incidence)
            continue;
        if (kind != Deleted) {
            const KCalendarCore::Incidence::Ptr loaded =
                    mCalendar->incidence(incidence->uid(), incidence->recurrenceId(), rowNotebook);
            if (loaded) {
                list->append(loaded);
                continue;
            }
        }
        incidence->setLastModified(QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC));
        // The parsed incidence is not in the calendar, so this is how purgeDeletedIncidences() and
        // incidenceDeletedDate() learn its notebook when the list is handed back to them.
        remember(incidence, rowNotebook);
        list->append(incidence);
    }
    return true;
}

// Times are compared in whole seconds and must be later: with after in second 100, a row created
// in second 100 is not listed and one of second 101 is.
bool ExtendedStorage::insertedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                                         const QString &notebookUid)
{
    return queryIncidences(Inserted, list, {after, false, 0, {}}, notebookUid);
}

// Also leaves out rows whose latest write is one of the skipped saves.
bool ExtendedStorage::insertedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                                         const QString &notebookUid, const QSet<quint64> &skipped)
{
    return queryIncidences(Inserted, list, {after, false, 0, skipped}, notebookUid);
}

bool ExtendedStorage::modifiedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                                         const QString &notebookUid)
{
    return queryIncidences(Modified, list, {after, false, 0, {}}, notebookUid);
}

bool ExtendedStorage::modifiedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                                         const QString &notebookUid, const QSet<quint64> &skipped)
{
    return queryIncidences(Modified, list, {after, false, 0, skipped}, notebookUid);
}

bool ExtendedStorage::deletedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                                        const QString &notebookUid)
{
    return queryIncidences(Deleted, list, {after, false, 0, {}}, notebookUid);
}

bool ExtendedStorage::deletedIncidences(KCalendarCore::Incidence::List *list, const QDateTime &after,
                                        const QString &notebookUid, const QSet<quint64> &skipped)
{
    return queryIncidences(Deleted, list, {after, false, 0, skipped}, notebookUid);
}

// Counts saves instead of seconds, so two saves in one second stay apart: after 7 lists what was
// added from save 8 on.
bool ExtendedStorage::insertedIncidences(KCalendarCore::Incidence::List *list, quint64 afterSequence,
                                         const QString &notebookUid, const QSet<quint64> &skipped)
{
    return queryIncidences(Inserted, list, {QDateTime(), true, afterSequence, skipped}, notebookUid);
}

bool ExtendedStorage::modifiedIncidences(KCalendarCore::Incidence::List *list, quint64 afterSequence,
                                         const QString &notebookUid, const QSet<quint64> &skipped)
{
    return queryIncidences(Modified, list, {QDateTime(), true, afterSequence, skipped}, notebookUid);
}

bool ExtendedStorage::deletedIncidences(KCalendarCore::Incidence::List *list, quint64 afterSequence,
                                        const QString &notebookUid, const QSet<quint64> &skipped)
{
    return queryIncidences(Deleted, list, {QDateTime(), true, afterSequence, skipped}, notebookUid);
}

// Removes deletion records for good, all of the list or none. Live rows are not touched, even with
// the same uid and recurrence id. The notebook is bound twice: when it is not known the first test
// holds and the records of all notebooks match, otherwise only those of its own do.
bool ExtendedStorage::purgeDeletedIncidences(const KCalendarCore::Incidence::List &list)
{
    if (!begin())
        return false;
    for (const KCalendarCore::Incidence::Ptr &incidence : list) {
        const QString notebookUid = storedNotebook(incidence);
        if (!exec(QStringLiteral("DELETE FROM incidences WHERE uid = ? AND recurrenceId = ? AND deleted IS NOT NULL"
                                 " AND (COALESCE(?, '') = '' OR notebook = ?)"),
                  {incidence->uid(), recurrenceKey(incidence->recurrenceId()), notebookUid, notebookUid})) {
            rollback();
            return false;
        }
    }
    if (!commit()) {
        rollback();
        return false;
    }
    announce();
    return true;
}

QDateTime ExtendedStorage::incidenceDeletedDate(const KCalendarCore::Incidence::Ptr &incidence, const QString &notebookUid)
{
    if (!mOpen || !incidence)
        return QDateTime();
    // A notebook given by the caller goes before the one remembered for the incidence. With
    // neither, records in all notebooks match and the one with the lowest row id is used; without
    // a record the result is an invalid time.
    const QString notebook = notebookUid.isEmpty() ? storedNotebook(incidence) : notebookUid;
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(QStringLiteral("SELECT deleted FROM incidences WHERE uid = ? AND recurrenceId = ? AND deleted IS NOT NULL"
                                 " AND (COALESCE(?, '') = '' OR notebook = ?) ORDER BY rowid"));
    query.addBindValue(incidence->uid());
    query.addBindValue(recurrenceKey(incidence->recurrenceId()));
    query.addBindValue(notebook);
    query.addBindValue(notebook);
    if (!query.exec() || !query.next())
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
}

namespace {

void runSaveStartHook()
{
    // A copy: the hook may set another, or none.
    const std::function<void()> hook = saveStartHook;
    if (hook)
        hook();
}

} // namespace

bool ExtendedStorage::save()
{
    // Runs before write() takes the write lock, so a hook can still let another storage write to
    // the same file.
    runSaveStartHook();
    return write(nullptr);
}

// Saves only if no stored incidence among the pending edits was changed by another storage. On a
// conflict nothing is written, the edits stay pending and the list names the uids. The local list
// stands in for a null argument, because write() takes a null list to mean that no check is
// wanted.
bool ExtendedStorage::saveIfUnchanged(QStringList *changedElsewhere)
{
    runSaveStartHook();
    QStringList conflicts;
    return write(changedElsewhere ? changedElsewhere : &conflicts);
}

void ExtendedStorage::setSaveStartHook(const std::function<void()> &hook)
{
    // Replaces the hook set before; an empty function removes it.
    saveStartHook = hook;
}

// Compares the rows behind the pending edits with the versions in mRead. write() calls it inside
// its IMMEDIATE transaction, so no other connection can change a row between this check and the
// writing.
bool ExtendedStorage::collectChangedElsewhere(QStringList *changedElsewhere)
{
    QSqlQuery query(QSqlDatabase::database(mConnection, false));
    query.prepare(QStringLiteral("SELECT modified, ical FROM incidences"
                                 " WHERE notebook = ? AND uid = ? AND recurrenceId = ? AND deleted IS NULL"));
    // A stored incidence another storage wrote (or removed) since this one
    // read it; a removal that is already stored changes nothing.
    auto changed = [&](const QString &notebookUid, const KCalendarCore::Incidence::Ptr &incidence, bool removal, bool *ok) {
        const QString key = rowKey(notebookUid, incidence);
        query.bindValue(0, notebookUid);
        query.bindValue(1, incidence->uid());
        query.bindValue(2, recurrenceKey(incidence->recurrenceId()));
        *ok = query.exec();
        const bool live = *ok && query.next();
        const auto read = mRead.constFind(key);
        // Zeros stand in for a row that is missing or deleted; live decides below whether they are
        // looked at.
        const Version stored{live ? query.value(0).toLongLong() : 0, live ? qHash(query.value(1).toString()) : 0};
        query.finish();
        // A row this storage never read is a conflict if it is live and about to be overwritten.
        // For one it did read, a live row must still be the same version: read as time 100 with
        // one hash and found as time 100 with another, it has changed. A row that has gone is a
        // conflict for an edit but not for a removal.
        if (read == mRead.cend())
            return live && !removal;
        return live ? !(stored == read.value()) : !removal;
    };
    // Only what the calendar still holds is written.
    auto held = [this](const KCalendarCore::Incidence::Ptr &incidence) {
        return mCalendar->incidence(incidence->uid(), incidence->recurrenceId(), mCalendar->notebook(incidence)) == incidence;
    };
    // The row to compare lies where the incidence was stored, which after an unsaved move is not
    // the calendar's notebook.
    auto stored = [this](const KCalendarCore::Incidence::Ptr &incidence) {
        const QString notebookUid = storedNotebook(incidence);
        return notebookUid.isEmpty() ? mCalendar->notebook(incidence) : notebookUid;
    };
    QSet<QString> uids;
    bool ok = true;
    for (auto it = mAdded.cbegin(); ok && it != mAdded.cend(); ++it) {
        if (held(it.value()) && changed(mCalendar->notebook(it.value()), it.value(), false, &ok))
            uids.insert(it.value()->uid());
    }
    for (auto it = mChanged.cbegin(); ok && it != mChanged.cend(); ++it) {
        const QString notebookUid = stored(it.value());
        // Without a version in mRead there is nothing to compare a change with, so only incidences
        // this storage has read or written are checked.
        if (held(it.value()) && mRead.contains(rowKey(notebookUid, it.value()))
                && changed(notebookUid, it.value(), false, &ok))
            uids.insert(it.value()->uid());
    }
    for (auto it = mDeleted.cbegin(); ok && it != mDeleted.cend(); ++it) {
        const QString notebookUid = storedNotebook(it.value());
        if (mRead.contains(rowKey(notebookUid, it.value())) && changed(notebookUid, it.value(), true, &ok))
            uids.insert(it.value()->uid());
    }
    *changedElsewhere = QStringList(uids.cbegin(), uids.cend());
    return ok;
}

// Writes the pending edits in one transaction, checking for conflicts first when a list is given.
// Members that describe the file are updated only after the commit, so after a failure the edits
// are still pending and the next save tries them again.
bool ExtendedStorage::write(QStringList *changedElsewhere)
{
    if (!mOpen)
        return false;
    // Without edits the save succeeds at once, uses no number and does not rewrite the stamp.
    if (mAdded.isEmpty() && mChanged.isEmpty() && mDeleted.isEmpty() && mDeletedNotebooks.isEmpty())
        return true;
    if (!begin())
        return false;
    if (changedElsewhere && (!collectChangedElsewhere(changedElsewhere) || !changedElsewhere->isEmpty())) {
        rollback();
        return false;
    }
    // Raising the counter and reading it inside the transaction gives each save a number of its
    // own. A rollback undoes the increase together with the writer's record, so a failed save
    // leaves no gap.
    quint64 sequence = 0;
    if (!exec(QStringLiteral("UPDATE writeSequence SET value = value + 1")) || !writeSequence(&sequence)
            || (!mWriterName.isEmpty()
                && !exec(QStringLiteral("INSERT INTO writes (name, sequence) VALUES (?, ?)"), {mWriterName, qint64(sequence)}))) {
        rollback();
        return false;
    }
    // One time for the whole save, used as the creation time of new rows and the deletion time of
    // removed ones.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    KCalendarCore::ICalFormat format;
    // Notes for after the commit: the versions written, the keys that moved incidences left, and
    // the notebook where each incidence now lies.
    QHash<QString, Version> written;
    QSet<QString> left;
    QHash<KCalendarCore::Incidence::Ptr, QString> placed;
    // Each statement is prepared once for the save, as SQLite's own users do.
    QSqlQuery update(QSqlDatabase::database(mConnection, false));
    QSqlQuery insert(QSqlDatabase::database(mConnection, false));
    const auto run = [](QSqlQuery &query, const QString &statement, const QVariantList &values) {
        // Preparing again only when the text differs lets a long list of incidences reuse one
        // prepared statement.
        if (query.lastQuery() != statement && !query.prepare(statement)) {
            qCWarning(mkcal) << "Cannot prepare" << statement << query.lastError().text();
            return false;
        }
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        if (!query.exec()) {
            qCWarning(mkcal) << "Cannot execute" << statement << query.lastError().text();
            return false;
        }
        return true;
    };
    auto write = [&](const KCalendarCore::Incidence::Ptr &incidence, bool added) {
        // Dropped from the calendar since (closed): nothing to write.
        const QString calendarNotebook = mCalendar->notebook(incidence);
        if (mCalendar->incidence(incidence->uid(), incidence->recurrenceId(), calendarNotebook) != incidence)
            return true;
        if (!incidence->lastModified().isValid())
            incidence->setLastModified(QDateTime::currentDateTimeUtc());
        const QString storedIn = storedNotebook(incidence);
        // An incidence the calendar has no notebook for stays in the one where it is stored.
        const QString notebookUid = calendarNotebook.isEmpty() ? storedIn : calendarNotebook;
        KCalendarCore::Incidence::Ptr text = incidence;
        // The rule ends are corrected on a copy: changing the calendar's own object during a save
        // would alter what its users hold.
        if (keepUntilDays(incidence, false)) {
            text.reset(incidence->clone());
            keepUntilDays(text, true);
        }
        const QString ical = format.toICalString(text);
        const QString rid = recurrenceKey(incidence->recurrenceId());
        const qint64 modified = secondsOf(incidence->lastModified());
        // Such an incidence does not fail the save; the other edits are still written.
        if (notebookUid.isEmpty()) {
            qCWarning(mkcal) << "Incidence without notebook not stored:" << incidence->uid();
            return true;
        }
        written.insert(rowKey(notebookUid, incidence), {modified, qHash(ical)});
        placed.insert(incidence, notebookUid);
        if (!added) {
            // A move to another notebook takes the stored row along.
            const QString from = storedIn.isEmpty() ? notebookUid : storedIn;
            if (from != notebookUid)
                left.insert(rowKey(from, incidence));
            // Addresses the row by its old notebook and gives it the new one, so the creation time
            // and number survive a move. REPLACE clears a row that already has the new key, such
            // as a deletion record, and setting deleted to NULL makes the row live.
            if (!run(update,
                     QStringLiteral("UPDATE OR REPLACE incidences SET notebook = ?, modified = ?, deleted = NULL, ical = ?,"
                                    " writtenSeq = ? WHERE notebook = ? AND uid = ? AND recurrenceId = ?"),
                     {notebookUid, modified, ical, qint64(sequence), from, incidence->uid(), rid}))
                return false;
            // No row matched, so the incidence is not stored there; it is inserted below instead.
            if (update.numRowsAffected() > 0)
                return true;
        }
        // Both numbers are this save's, which makes the row count as inserted and not as modified.
        // REPLACE overwrites a deletion record of the same key.
        return run(insert,
                   QStringLiteral("INSERT OR REPLACE INTO incidences (notebook, uid, recurrenceId, created, modified, deleted,"
                                  " ical, createdSeq, writtenSeq) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?)"),
                   {notebookUid, incidence->uid(), rid, now, modified, ical, qint64(sequence), qint64(sequence)});
    };
    bool ok = true;
    for (const KCalendarCore::Incidence::Ptr &incidence : qAsConst(mAdded))
        ok = ok && write(incidence, true);
    for (const KCalendarCore::Incidence::Ptr &incidence : qAsConst(mChanged))
        ok = ok && write(incidence, false);
    for (const KCalendarCore::Incidence::Ptr &incidence : qAsConst(mDeleted)) {
        // The row stays, with its time and save number, so that deletedIncidences() can report it.
        // A row already marked keeps its first deletion time.
        ok = ok && exec(QStringLiteral("UPDATE incidences SET deleted = ?, writtenSeq = ?"
                                       " WHERE notebook = ? AND uid = ? AND recurrenceId = ? AND deleted IS NULL"),
                        {now, qint64(sequence), storedNotebook(incidence), incidence->uid(),
                         recurrenceKey(incidence->recurrenceId())});
    }
    // Comes after the incidences, so rows written above for such a notebook are removed as well.
    // These rows go entirely and leave no deletion records.
    for (const QString &uid : qAsConst(mDeletedNotebooks)) {
        ok = ok && exec(QStringLiteral("DELETE FROM incidences WHERE notebook = ?"), {uid})
                && exec(QStringLiteral("DELETE FROM notebooks WHERE uid = ?"), {uid});
    }
    if (!ok || !commit()) {
        rollback();
        return false;
    }
    mLastWrite = sequence;
    // Old keys go before the new versions come in, as another incidence may have been written
    // under a key that a moved one left.
    for (const QString &key : qAsConst(left))
        mRead.remove(key);
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        mRead.insert(it.key(), it.value());
    for (auto it = placed.cbegin(); it != placed.cend(); ++it)
        remember(it.key(), it.value());
    // Must run before mDeleted is cleared. Without a version, a later edit under this key is not
    // compared with what was read before the deletion.
    for (const KCalendarCore::Incidence::Ptr &incidence : qAsConst(mDeleted))
        mRead.remove(rowKey(storedNotebook(incidence), incidence));
    mAdded.clear();
    mChanged.clear();
    mDeleted.clear();
    mDeletedNotebooks.clear();
    announce();
    return true;
}

void ExtendedStorage::calendarModified(bool, KCalendarCore::Calendar *)
{
}

void ExtendedStorage::calendarIncidenceAdded(const KCalendarCore::Incidence::Ptr &incidence)
{
    if (mLoading || mCalendar->isClosing())
        return;
    const QString key = pendingKey(incidence);
    // Clears other pending edits of the same object, so a deleted incidence that is added again is
    // written as an addition and not marked deleted.
    mDeleted.remove(key);
    mChanged.remove(key);
    mAdded.insert(key, incidence);
}

void ExtendedStorage::calendarIncidenceChanged(const KCalendarCore::Incidence::Ptr &incidence)
{
    if (mLoading || mCalendar->isClosing())
        return;
    const QString key = pendingKey(incidence);
    // A pending addition stays one after an edit, since the save writes the incidence's state at
    // that time anyway.
    if (mAdded.contains(key))
        mAdded.insert(key, incidence);
    else
        mChanged.insert(key, incidence);
}

void ExtendedStorage::calendarIncidenceDeleted(const KCalendarCore::Incidence::Ptr &incidence,
                                               const KCalendarCore::Calendar *)
{
    if (mLoading || mCalendar->isClosing())
        return;
    const QString key = pendingKey(incidence);
    mChanged.remove(key);
    // A pending addition is simply dropped and leaves no deletion record; otherwise the deletion
    // is queued.
    if (mAdded.remove(key) == 0) {
        // The row to mark is where the incidence is stored.
        if (storedNotebook(incidence).isEmpty())
            remember(incidence, mCalendar->notebook(incidence));
        mDeleted.insert(key, incidence);
    }
}

// Takes a notebook and its loaded incidences out of memory. The rows in the file go with the next
// save, or stay when onlyMemory is set. It returns false for a notebook this storage does not
// know.
bool ExtendedStorage::deleteNotebook(const Notebook::Ptr &notebook, bool onlyMemory)
{
    if (!mOpen || !notebook || !this->notebook(notebook->uid()))
        return false;
    mNotebooks.remove(notebook->uid());
    if (!onlyMemory)
        mDeletedNotebooks.insert(notebook->uid());
    // Its loaded incidences go without a deletion record: the notebook goes too.
    mLoading = true;
    for (const KCalendarCore::Incidence::Ptr &incidence : mCalendar->incidences(notebook->uid())) {
        // With the flag set the deletion below is not noted, so edits still pending are withdrawn
        // here; otherwise the save would go on holding incidences that have left the calendar.
        mAdded.remove(pendingKey(incidence));
        mChanged.remove(pendingKey(incidence));
        mCalendar->deleteIncidence(incidence);
    }
    mLoading = false;
    return true;
}

} // namespace mKCal

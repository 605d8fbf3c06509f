// Records 10,000 e-mail and calendar mappings the way one large Sync reply
// does, then looks each one up again, one query per id and through the
// per-account map. Runs in a temporary home; prints milliseconds per phase.
// Then writes single items, each in a transaction of its own, beside raw
// prepared SQLite writing the same rows into the same table with the same
// journal mode and synchronous level, alternating so both see the same load
// of the machine; prints the median per write and the ratio.

#include "easdatabase.h"
#include "eascalendaritem.h"
#include "easemailitem.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

#include "rawsqlite.h"

namespace {

// The phase names spell out 10000 and the one-item loop reads the first 1000 e-mails, so a new
// value must be at least 1000 and needs those names changed with it.
const int kItems = 10000;
// The whole-list phases write under 7, the one-item writes under 8, so the same server ids go in
// again as another account's mappings.
const quint64 kAccount = 7;

// Serves both item types, since each has the three setters used here. With prefix "1:", item 25
// gets server id "1:25", folder "folder-5" and local id "100025". Server and local ids are unique
// within a list, while 20 folders share the items, 500 each.
template<typename Item>
QList<Item> makeItems(const char *prefix)
{
    QList<Item> items;
    for (int i = 0; i < kItems; ++i) {
        Item item;
        item.setServerId(QString::fromLatin1(prefix) + QString::number(i));
        item.setCollectionId(QStringLiteral("folder-") + QString::number(i % 20));
        item.setLocalId(QString::number(100000 + i));
        items << item;
    }
    return items;
}

// One row of the printed table; runs gains one time in milliseconds per round.
struct Phase
{
    QString name;
    QList<double> runs;
};

// Sorts its own copy, so the caller's list keeps its order. Needs at least one value; of an even
// count it takes the upper middle, so four values give the third smallest.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// One prepared insert per transaction, as bare as SQLite allows.
class RawWriter
{
public:
    // Preparing the three statements here keeps SQL parsing out of the timed write(). The insert
    // passes NULL for the first column, then account, server id, folder and local id.
    RawWriter(const QString &path, QSqlDatabase engine)
        : mRaw(path, engine, QStringLiteral("emails"))
        , mBegin(mRaw.prepare(QStringLiteral("BEGIN")))
        , mInsert(mRaw.prepare(QStringLiteral("INSERT INTO emails VALUES (NULL, ?, ?, ?, ?)")))
        , mCommit(mRaw.prepare(QStringLiteral("COMMIT")))
    {
    }

    QString settings() const { return mRaw.settings(); }

    // BEGIN, insert and COMMIT run for each mail, so every call pays for a whole transaction, as a
    // one-item call to the engine does.
    void write(quint64 account, const EasEmailItem &item)
    {
        mRaw.step(mBegin);
        // SQLite has no unsigned 64-bit integers, hence the cast. Parameters count from 1.
        sqlite3_bind_int64(mInsert, 1, sqlite3_int64(account));
        RawSqlite::bind(mInsert, 2, item.serverId());
        RawSqlite::bind(mInsert, 3, item.collectionId());
        RawSqlite::bind(mInsert, 4, item.localId());
        mRaw.step(mInsert);
        mRaw.step(mCommit);
    }

private:
    // Must stay declared before the statements: members are initialised in this order, and the
    // statements are prepared through mRaw.
    RawSqlite mRaw;
    sqlite3_stmt *mBegin;
    sqlite3_stmt *mInsert;
    sqlite3_stmt *mCommit;
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the first EasDatabase::instance(), so that the database lands in the temporary
    // home where the clean-up below looks for it.
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;

    const QList<EasEmailItem> emails = makeItems<EasEmailItem>("1:");
    const QList<EasCalendarItem> events = makeItems<EasCalendarItem>("2:");
    // The rounds below fill these by index, 0 to 5, so an entry put in the middle shifts the index
    // of those after it.
    QList<Phase> phases{{QStringLiteral("record 10000 e-mails (one call)"), {}},
                        {QStringLiteral("look up 10000 e-mail folders, one query each"), {}},
                        {QStringLiteral("load e-mail map, look up 10000 local ids"), {}},
                        {QStringLiteral("record 10000 events (one call)"), {}},
                        {QStringLiteral("look up 10000 events by local id, one query each"), {}},
                        {QStringLiteral("record 1000 e-mails, one call each"), {}}};
    QList<double> engineWrites;
    QList<double> rawWrites;
    QString rawSettings;

    // Counts wrong answers over all rounds and look-up phases; one is enough to turn the exit
    // status to 2.
    int misses = 0;
    for (int round = 0; round < rounds; ++round) {
        EasDatabase *database = EasDatabase::instance();
        QElapsedTimer timer;

        timer.start();
        // A refused write ends the run with status 1, as the look-ups after it would time a search
        // for rows that are not there.
        if (!database->emailItemsChanges(kAccount, emails, {}, {}))
            return 1;
        phases[0].runs << timer.nsecsElapsed() / 1e6;

        timer.start();
        for (const EasEmailItem &email : emails) {
            if (database->folderServerIdByEmailServerId(kAccount, email.serverId()) != email.collectionId())
                ++misses;
        }
        phases[1].runs << timer.nsecsElapsed() / 1e6;

        // The clock starts before the map is loaded, so this phase carries the load as well as the
        // 10,000 in-memory look-ups.
        timer.start();
        const QMap<QString, QString> map = database->serverToLocalEmailIds(kAccount);
        for (const EasEmailItem &email : emails) {
            if (map.value(email.serverId()) != email.localId())
                ++misses;
        }
        phases[2].runs << timer.nsecsElapsed() / 1e6;

        timer.start();
        if (!database->calendarItemsChanges(kAccount, events, {}, {}, {}))
            return 1;
        phases[3].runs << timer.nsecsElapsed() / 1e6;

        timer.start();
        for (const EasCalendarItem &event : events) {
            if (database->localToServerCalendarId(kAccount, event.localId()) != event.serverId())
                ++misses;
        }
        phases[4].runs << timer.nsecsElapsed() / 1e6;

        // Made while the engine's connection still exists, as it is handed that connection by
        // name, and outside the timed stretches. Each round needs a new one because raw.db is
        // removed at the end.
        RawWriter raw(home.path() + QStringLiteral("/raw.db"), QSqlDatabase::database(QStringLiteral("tessaril-eas-db")));
        rawSettings = raw.settings();
        double total = 0;
        for (int i = 0; i < 1000; ++i) {
            // Built before the clock starts, so the engine's time holds the call alone.
            const QList<EasEmailItem> one{emails.at(i)};
            timer.start();
            if (!database->emailItemsChanges(kAccount + 1, one, {}, {}))
                return 1;
            engineWrites << timer.nsecsElapsed() / 1e6;
            // Sums the engine's writes only; the raw ones go to their own list and not into phase
            // 5.
            total += engineWrites.last();
            timer.start();
            raw.write(kAccount + 1, emails.at(i));
            rawWrites << timer.nsecsElapsed() / 1e6;
        }
        phases[5].runs << total;

        // Released first, so that instance() in the next round starts again on an empty database
        // once the files are gone.
        EasDatabase::releaseInstance();
        const QString file = home.path() + QStringLiteral("/") + QLatin1String(EasDatabase::DB_PATH)
                             + QStringLiteral("tessaril_eas.db");
        for (const QString &path : {file, QString(home.path() + QStringLiteral("/raw.db"))}) {
            // SQLite may keep a write-ahead log, its shared-memory index or a rollback journal
            // beside the database; left behind, they would not belong to the next round's new
            // file.
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(path + QLatin1String(suffix));
        }
    }

    QTextStream out(stdout);
    out << "phase | median ms | min ms (" << rounds << " rounds)\n";
    for (const Phase &phase : qAsConst(phases)) {
        out << phase.name << " | " << QString::number(median(phase.runs), 'f', 1) << " | "
            << QString::number(*std::min_element(phase.runs.cbegin(), phase.runs.cend()), 'f', 1) << "\n";
    }
    // Taken over single writes, not rounds: 5 rounds give 5,000 values for each side.
    const double engineWrite = median(engineWrites);
    const double rawWrite = median(rawWrites);
    out << "one-item write, median of " << engineWrites.size() << " (" << rawSettings << ")\n";
    out << "  engine:     " << QString::number(engineWrite, 'f', 3) << " ms (goal: at most 0.3)\n";
    out << "  raw SQLite: " << QString::number(rawWrite, 'f', 3) << " ms\n";
    out << "  engine / raw: " << QString::number(engineWrite / rawWrite, 'f', 2) << "\n";
    out << "look-ups that missed: " << misses << "\n";
    return misses == 0 ? 0 : 2;
}

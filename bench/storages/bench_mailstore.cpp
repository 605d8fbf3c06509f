// Stores 1,000 mails of the loopback server's real Sync replies (HTML bodies,
// some attachments) through the mail store's updateEmails, in a temporary
// home. The baseline writes exactly the rows the store wrote in that round
// (messages, custom fields, parts, read back from the store's file) with bare
// prepared SQLite inserts in one transaction, into a file with the store's
// own tables and indexes, journal mode and synchronous level. Prints mails
// per second of both and the ratio of their times (goal: the store takes at
// most 3 times as long), median and best round. Argument: rounds (default 3).

#include "easaccount.h"
#include "stubaccount.h"
#include "easdatabase.h"
#include "mailstorageimpl.h"
#include "syncresponseparser.h"
#include "wbxmlfixtures.h"

#include <qmailstore.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

#include "rawsqlite.h"

namespace {

const int kMails = 1000;
const quint64 kAccount = 7;
const QString kFolder = QStringLiteral("mail%2Fbench");

// Only what the mail store asks of its account.
class BenchAccount : public StubAccount
{
public:
    BenchAccount() : StubAccount(kAccount) {}
    QString userName() const override { return QStringLiteral("bob"); }
};

QList<EasEmailItem> replyMails(const QString &fixture)
{
    SyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    QList<EasEmailItem> items;
    for (const SyncCollection &collection : parser.collections())
        items += collection.addedEmails();
    return items;
}

// 1,000 mails cycled from the captured replies, each with its own server id.
QList<EasEmailItem> benchMails(const QList<EasEmailItem> &captured, int round)
{
    QList<EasEmailItem> items;
    for (int i = 0; i < kMails; ++i) {
        EasEmailItem item = captured.at(i % captured.size());
        item.setServerId(QStringLiteral("r%1-%2").arg(round).arg(i));
        item.setCollectionId(kFolder);
        items.append(item);
    }
    return items;
}

// A row read back from the store, its values as SQLite takes them.
struct Row
{
    QVariantList values;
    qlonglong message = 0;  // the message row a custom field or part belongs to
};

struct Rows
{
    QList<Row> messages;
    QMultiHash<qlonglong, Row> fields;
    QMultiHash<qlonglong, Row> parts;
};

QSqlDatabase storeConnection()
{
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1String("qmailstore-")))
            return QSqlDatabase::database(name, false);
    }
    qFatal("the messaging store has no connection");
    return QSqlDatabase();
}

// The rows of a table whose first column is a message id above the given
// one, each without that id, the message's row first, in order of writing.
QList<Row> rowsAbove(QSqlDatabase db, const QString &table, const QString &idColumn, qlonglong above)
{
    QList<Row> rows;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2 > ? ORDER BY rowid").arg(table, idColumn));
    query.addBindValue(above);
    query.exec();
    while (query.next()) {
        Row row;
        row.message = query.value(0).toLongLong();
        for (int i = 1; i < query.record().count(); ++i)
            row.values << query.value(i);
        rows << row;
    }
    return rows;
}

// What the store wrote for the messages with ids above the given one.
Rows writtenRows(QSqlDatabase db, qlonglong above)
{
    Rows rows;
    rows.messages = rowsAbove(db, QStringLiteral("messages"), QStringLiteral("id"), above);
    // A hash gives the last inserted of a key first: insert in reverse.
    for (const QString &table : {QStringLiteral("customFields"), QStringLiteral("parts")}) {
        const QList<Row> children = rowsAbove(db, table, QStringLiteral("message"), above);
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            (table == QLatin1String("parts") ? rows.parts : rows.fields).insert(it->message, *it);
    }
    return rows;
}

// The rows again, each as one bare insert, in one transaction.
class BareStore
{
public:
    BareStore(const QString &path, QSqlDatabase store)
        : mRaw(path, store)
    {
        const QSqlRecord messages = store.record(QStringLiteral("messages"));
        QStringList columns;
        for (int i = 1; i < messages.count(); ++i)
            columns << messages.fieldName(i);
        mMessage = mRaw.prepare(QStringLiteral("INSERT INTO messages (%1) VALUES (%2)")
                                        .arg(columns.join(QLatin1Char(',')), placeholders(columns.size())));
        mField = mRaw.prepare(QStringLiteral("INSERT INTO customFields VALUES (%1)")
                                      .arg(placeholders(store.record(QStringLiteral("customFields")).count())));
        mPart = mRaw.prepare(QStringLiteral("INSERT INTO parts VALUES (%1)")
                                     .arg(placeholders(store.record(QStringLiteral("parts")).count())));
    }

    QString settings() const { return mRaw.settings(); }

    double insert(const Rows &rows)
    {
        QElapsedTimer timer;
        timer.start();
        mRaw.run(QStringLiteral("BEGIN"));
        for (const Row &message : rows.messages) {
            bindAll(mMessage, 1, message.values);
            mRaw.step(mMessage);
            const sqlite3_int64 id = sqlite3_last_insert_rowid(mRaw.handle());
            for (sqlite3_stmt *statement : {mField, mPart}) {
                const QMultiHash<qlonglong, Row> &children = statement == mField ? rows.fields : rows.parts;
                for (auto it = children.constFind(message.message); it != children.cend() && it.key() == message.message; ++it) {
                    sqlite3_bind_int64(statement, 1, id);
                    bindAll(statement, 2, it->values);
                    mRaw.step(statement);
                }
            }
        }
        mRaw.run(QStringLiteral("COMMIT"));
        return timer.nsecsElapsed() / 1e6;
    }

private:
    static QString placeholders(int count)
    {
        QStringList marks;
        for (int i = 0; i < count; ++i)
            marks << QStringLiteral("?");
        return marks.join(QLatin1Char(','));
    }
    static void bindAll(sqlite3_stmt *statement, int first, const QVariantList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            RawSqlite::bind(statement, first + i, values.at(i));
    }

    RawSqlite mRaw;
    sqlite3_stmt *mMessage = nullptr;
    sqlite3_stmt *mField = nullptr;
    sqlite3_stmt *mPart = nullptr;
};

qlonglong lastMessageId(QSqlDatabase db)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM messages"));
    return query.next() ? query.value(0).toLongLong() : 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double best(QList<double> values)
{
    return *std::min_element(values.cbegin(), values.cend());
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    QTextStream out(stdout);

    QList<EasEmailItem> captured = replyMails(QStringLiteral("mail/sync-14.1-window.xml"))
            + replyMails(QStringLiteral("mail/sync-14.1-html.xml"));
    if (captured.isEmpty()) {
        out << "no captured mails\n";
        return 1;
    }
    int attachments = 0;
    for (const EasEmailItem &item : captured)
        attachments += item.attachments().isEmpty() ? 0 : 1;

    QMailAccount mailAccount;
    mailAccount.setId(QMailAccountId(kAccount));
    mailAccount.setMessageType(QMailMessage::Email);
    if (!QMailStore::instance()->addAccount(&mailAccount)) {
        out << "cannot add the messaging account\n";
        return 1;
    }
    BenchAccount account;
    MailStorageImpl store(&account);
    EasFolderItem folder;
    folder.setServerId(kFolder);
    folder.setServerParentId(QStringLiteral("0"));
    folder.setDisplayName(QStringLiteral("bench"));
    folder.setType(EasFolderItem::DefaultInboxFolder);
    QList<EasFolderItem> added{folder};
    QList<EasFolderItem> none;
    if (!store.updateFolders(added, none, {})
        || !EasDatabase::instance()->folderItemsChanges(kAccount, added, none, {})) {
        out << "cannot add the folder\n";
        return 1;
    }

    const QSqlDatabase storeDb = storeConnection();
    BareStore bare(home.path() + QStringLiteral("/bare.db"), storeDb);

    QList<double> storeMs;
    QList<double> bareMs;
    for (int round = 0; round < rounds; ++round) {
        QList<EasEmailItem> mails = benchMails(captured, round);
        QList<EasEmailItem> changed;
        const qlonglong before = lastMessageId(storeDb);
        QElapsedTimer timer;
        timer.start();
        if (!store.updateEmails(mails, changed, {})) {
            out << "updateEmails failed\n";
            return 1;
        }
        storeMs.append(timer.nsecsElapsed() / 1e6);
        const Rows rows = writtenRows(storeDb, before);
        if (rows.messages.size() != kMails) {
            out << "the store wrote " << rows.messages.size() << " messages\n";
            return 1;
        }
        bareMs.append(bare.insert(rows));
    }
    out << QStringLiteral("%1 mails a round (%2 captured, %3 with attachments), %4 rounds, %5\n")
                   .arg(kMails).arg(captured.size()).arg(attachments).arg(rounds).arg(bare.settings());
    // The best round shows the cost with the least noise of a busy machine.
    const QList<QPair<QString, double (*)(QList<double>)>> figures = {{QStringLiteral("median"), median},
                                                                       {QStringLiteral("best"), best}};
    for (const auto &figure : figures) {
        const double storeTime = figure.second(storeMs);
        const double bareTime = figure.second(bareMs);
        out << QStringLiteral("%1:\n").arg(figure.first);
        out << QStringLiteral("  updateEmails:           %1 ms, %2 mails/s\n")
                       .arg(storeTime, 0, 'f', 1).arg(kMails / storeTime * 1000, 0, 'f', 0);
        out << QStringLiteral("  bare prepared inserts:  %1 ms, %2 mails/s\n")
                       .arg(bareTime, 0, 'f', 1).arg(kMails / bareTime * 1000, 0, 'f', 0);
        out << QStringLiteral("  store / bare:           %1 (goal: at most 3)\n").arg(storeTime / bareTime, 0, 'f', 2);
    }
    return 0;
}

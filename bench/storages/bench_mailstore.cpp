// Stores 1,000 mails of the loopback server's real Sync replies (HTML bodies,
// some attachments) through the mail store's updateEmails, and the same rows
// with bare prepared SQLite inserts in one transaction, in a temporary home.
// Prints mails per second of both and the ratio of their times (goal: the
// store takes at most 3 times as long), median and best round. Argument:
// rounds (default 3).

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
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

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

// The same rows as plain prepared inserts: a message row and a row per
// attachment placeholder.
double bareInserts(QSqlDatabase &db, const QList<EasEmailItem> &items)
{
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    QSqlQuery message(db);
    message.prepare(QStringLiteral("INSERT INTO messages (account, folder, serveruid, sender, recipients, cc, "
                                   "replyto, subject, stamp, status, size, preview, content, mime, klass) "
                                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    QSqlQuery part(db);
    part.prepare(QStringLiteral("INSERT INTO parts (message, location, name, reference, size) VALUES (?,?,?,?,?)"));
    for (const EasEmailItem &item : items) {
        message.addBindValue(kAccount);
        message.addBindValue(1);
        message.addBindValue(item.serverId());
        message.addBindValue(item.fromAddress());
        message.addBindValue(item.recipientsTo());
        message.addBindValue(item.recipientsCc());
        message.addBindValue(item.replyTo());
        message.addBindValue(item.subject());
        message.addBindValue(item.dateReceived());
        message.addBindValue(item.read() ? 1 : 0);
        message.addBindValue(item.body().estimatedDataSize());
        message.addBindValue(item.body().preview());
        message.addBindValue(int(item.body().type()));
        message.addBindValue(item.body().data().toUtf8());
        message.addBindValue(item.messageClass());
        if (!message.exec())
            qFatal("insert failed: %s", qPrintable(message.lastError().text()));
        const qlonglong id = message.lastInsertId().toLongLong();
        int index = 0;
        for (const EasAttachmentContainer &attachment : item.attachments()) {
            part.addBindValue(id);
            part.addBindValue(++index);
            part.addBindValue(attachment.displayName());
            part.addBindValue(attachment.fileReference());
            part.addBindValue(attachment.estimatedDataSize());
            if (!part.exec())
                qFatal("insert failed: %s", qPrintable(part.lastError().text()));
        }
    }
    db.commit();
    return timer.nsecsElapsed() / 1e6;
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

    QSqlDatabase bare = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    bare.setDatabaseName(home.path() + QStringLiteral("/bare.db"));
    bare.open();
    QSqlQuery(bare).exec(QStringLiteral("CREATE TABLE messages (id INTEGER PRIMARY KEY, account INTEGER, folder "
                                        "INTEGER, serveruid TEXT, sender TEXT, recipients TEXT, cc TEXT, replyto "
                                        "TEXT, subject TEXT, stamp TEXT, status INTEGER, size INTEGER, preview "
                                        "TEXT, content INTEGER, mime BLOB, klass TEXT)"));
    QSqlQuery(bare).exec(QStringLiteral("CREATE TABLE parts (message INTEGER, location INTEGER, name TEXT, "
                                        "reference TEXT, size INTEGER)"));

    QList<double> storeMs;
    QList<double> bareMs;
    for (int round = 0; round < rounds; ++round) {
        QList<EasEmailItem> mails = benchMails(captured, round);
        QList<EasEmailItem> changed;
        QElapsedTimer timer;
        timer.start();
        if (!store.updateEmails(mails, changed, {})) {
            out << "updateEmails failed\n";
            return 1;
        }
        storeMs.append(timer.nsecsElapsed() / 1e6);
        bareMs.append(bareInserts(bare, benchMails(captured, round)));
    }
    out << QStringLiteral("%1 mails a round (%2 captured, %3 with attachments), %4 rounds\n")
                   .arg(kMails).arg(captured.size()).arg(attachments).arg(rounds);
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

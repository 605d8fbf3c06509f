// Stores 1,000 mails shaped like a Sync reply's (HTML bodies, every fourth
// with two attachment placeholders) in batches of 50, through the messaging
// store and, as the baseline, as the same rows written with bare prepared
// SQLite inserts. Prints mails per second and the ratio of the two.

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

// The summary line spells out 1000, so it has to change along with this value.
const int kMails = 1000;
// Mails per addMessages() call and per bare transaction. Both sides must use the same size, as the
// cost of a commit is spread over the batch; 1,000 mails make 20 commits on the bare side.
const int kBatch = 50;

// Builds all mails before any clock starts. Both runs take their data from this list, so a field
// added here reaches the bare side only if bareRun() binds it too.
QList<QMailMessage> makeMails(const QMailFolderId &folder)
{
    const QString paragraph = QStringLiteral("<p>Quarterly figures for the north region, with the notes from "
                                             "Tuesday's meeting and the open questions.</p>\n");
    QList<QMailMessage> mails;
    for (int i = 0; i < kMails; ++i) {
        QMailMessage mail;
        mail.setMessageType(QMailMessage::Email);
        mail.setParentAccountId(QMailAccountId(1));
        mail.setParentFolderId(folder);
        mail.setServerUid(QStringLiteral("5:%1").arg(i));
        mail.setFrom(QMailAddress(QStringLiteral("Doe, John"), QStringLiteral("john@example.test")));
        mail.setTo({QMailAddress(QStringLiteral("alice@example.test")), QMailAddress(QStringLiteral("bob@example.test"))});
        mail.setSubject(QStringLiteral("Report %1").arg(i));
        // One second apart, so no two mails share a time: mail 90 is dated 09:01:30 UTC.
        mail.setDate(QMailTimeStamp(QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC).addSecs(i)));
        mail.setReceivedDate(mail.date());
        mail.setStatus(QMailMessage::New | QMailMessage::ContentAvailable | QMailMessage::PartialContentAvailable);
        mail.setCustomField(QStringLiteral("X-EAS-MESSAGE-CLASS"), QStringLiteral("IPM.Note"));
        // The first 100 characters of the HTML source, tags included; it serves as text of a
        // realistic length.
        mail.setPreview(paragraph.left(100));
        mail.setContent(QMailMessage::HtmlContent);
        // Every mail gets an HTML body, which bareRun() relies on: it uses the result of
        // findHtmlContainer() without a null check.
        mail.setBody(QMailMessageBody::fromData(paragraph.repeated(30), QMailMessageContentType("text/html; charset=UTF-8"),
                                                QMailMessageBody::EightBit));
        // Mails 0, 4, 8 and so on: 250 mails with 500 placeholders in all.
        if (i % 4 == 0) {
            QList<QMailMessagePart> attachments;
            for (int a = 0; a < 2; ++a) {
                QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
                disposition.setFilename(QStringLiteral("5:%1:%2").arg(i).arg(a).toUtf8());
                // The disposition states 40,000 bytes while the part is created below from an
                // empty string, so a placeholder costs a row and its headers but no content.
                disposition.setSize(40000);
                QMailMessageContentType type("text/x-as-proxy-attachment");
                // The name is an RFC 2047 encoded word: character set, B for Base64, then the
                // encoded bytes.
                type.setName("=?UTF-8?B?" + QByteArray("figures.xlsx").toBase64() + "?=");
                attachments.append(QMailMessagePart::fromData(QString(), disposition, type, QMailMessageBody::NoEncoding));
            }
            mail.setAttachments(attachments);
            // This overload switches one flag on and leaves the mask set above as it is.
            mail.setStatus(QMailMessage::HasAttachments, true);
        }
        mails.append(mail);
    }
    return mails;
}

// Takes the list by value because addMessages() gets pointers to mails it may change, such as by
// giving them ids. The caller's list stays as built, and each round stores the mails as new ones.
double storeRun(QList<QMailMessage> mails)
{
    QElapsedTimer timer;
    timer.start();
    for (int start = 0; start < mails.size(); start += kBatch) {
        QList<QMailMessage *> batch;
        // The end is capped by the size of the list, so a last batch shorter than kBatch would
        // work too. With 1,000 mails it runs from 950 to 999.
        for (int i = start; i < std::min(start + kBatch, int(mails.size())); ++i)
            batch.append(&mails[i]);
        // Stops the program, since a time over fewer mails could not be compared with the bare
        // run.
        if (!QMailStore::instance()->addMessages(batch))
            qFatal("store failed");
    }
    return timer.nsecsElapsed() / 1e6;
}

// The rows the store writes for these mails (a message row, its custom
// field, one row per part with a small header blob), by bare inserts.
double bareRun(const QString &path, const QList<QMailMessage> &mails)
{
    // The connection stays registered under this name between rounds: the first call adds it,
    // later calls find it again.
    const QString name = QStringLiteral("bare");
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // Opens on the first round only. The path has to be set before that, and it is the same in
    // each round.
    if (!db.isOpen() && !db.open())
        qFatal("cannot open %s", qPrintable(path));
    QSqlQuery setup(db);
    // All set-up comes before the clock starts. IF NOT EXISTS lets later rounds repeat it, and
    // their rows are added to those already in the tables.
    setup.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // The insert below leaves out id: as INTEGER PRIMARY KEY it is SQLite's row id, which is
    // filled in by itself and read back through lastInsertId().
    setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, type INTEGER, parentFolder INTEGER,"
                              " account INTEGER, serverUid TEXT, sender TEXT, addresses BLOB, subject TEXT, stamp INTEGER,"
                              " received INTEGER, status INTEGER, content INTEGER, preview TEXT)"));
    // Both indexes are kept up to date on every insert, so their cost is part of the baseline.
    setup.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS m1 ON messages (parentFolder)"));
    setup.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS m2 ON messages (account, serverUid)"));
    setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS customFields (message INTEGER, name TEXT, value TEXT, PRIMARY KEY (message, name))"));
    setup.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS parts (message INTEGER, ordinal INTEGER, location TEXT, headers BLOB,"
                              " body BLOB, PRIMARY KEY (message, ordinal))"));
    // Prepared once per run and executed again for each row, so the timed loop holds no SQL
    // parsing.
    QSqlQuery message(db), field(db), part(db);
    message.prepare(QStringLiteral("INSERT INTO messages (type, parentFolder, account, serverUid, sender, addresses, subject,"
                                   " stamp, received, status, content, preview) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    field.prepare(QStringLiteral("INSERT INTO customFields (message, name, value) VALUES (?, ?, ?)"));
    part.prepare(QStringLiteral("INSERT INTO parts (message, ordinal, location, headers, body) VALUES (?, ?, ?, ?, ?)"));
    // Filler of a fixed 120 bytes for each part's headers; only the size matters here, as with the
    // 60 bytes bound for the addresses.
    const QByteArray headers(120, 'h');

    QElapsedTimer timer;
    timer.start();
    for (int start = 0; start < mails.size(); start += kBatch) {
        // One transaction per batch. Without it SQLite would commit after each insert, and the
        // baseline would be far slower.
        db.transaction();
        for (int i = start; i < std::min(start + kBatch, int(mails.size())); ++i) {
            const QMailMessage &mail = mails.at(i);
            // Values are bound by position, so these calls must keep the column order of the
            // INSERT above. After exec() the positions start again at the first.
            message.addBindValue(int(mail.messageType()));
            message.addBindValue(mail.parentFolderId().toULongLong());
            message.addBindValue(mail.parentAccountId().toULongLong());
            message.addBindValue(mail.serverUid());
            message.addBindValue(mail.from().address());
            message.addBindValue(QByteArray(60, 'a'));
            message.addBindValue(mail.subject());
            message.addBindValue(mail.date().toUTC().toMSecsSinceEpoch());
            message.addBindValue(mail.receivedDate().toUTC().toMSecsSinceEpoch());
            message.addBindValue(qint64(mail.status()));
            message.addBindValue(int(mail.content()));
            message.addBindValue(mail.preview());
            message.exec();
            // Read before the next inserts: SQLite keeps one last row id per connection, and the
            // customFields row would replace it.
            const QVariant id = message.lastInsertId();
            field.addBindValue(id);
            field.addBindValue(QStringLiteral("X-EAS-MESSAGE-CLASS"));
            field.addBindValue(QStringLiteral("IPM.Note"));
            field.exec();
            // A plain mail gives one row, a multipart mail one for itself and one per part: three
            // parts give 4 rows.
            const int parts = 1 + (mail.multipartType() == QMailMessage::MultipartNone ? 0 : int(mail.partCount()));
            for (int p = 0; p < parts; ++p) {
                part.addBindValue(id);
                part.addBindValue(p);
                part.addBindValue(QString::number(p));
                part.addBindValue(headers);
                // Row 0 holds the decoded HTML body, and the rows after it get an empty one, so
                // the body is written once per mail.
                part.addBindValue(p == 0 || parts == 1 ? mail.findHtmlContainer()->body().data(QMailMessageBody::Decoded)
                                                       : QByteArray());
                part.exec();
            }
        }
        if (!db.commit())
            qFatal("bare insert failed: %s", qPrintable(db.lastError().text()));
    }
    return timer.nsecsElapsed() / 1e6;
}

// Sorts a copy and needs at least one value; the default five rounds give index 2, the true
// middle.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    // Set before the first QMailStore::instance(), so that the store opens its database in the
    // temporary directory, which goes away with dir.
    qputenv("TESSARIL_QMF_DB", (dir.path() + QStringLiteral("/store.db")).toUtf8());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;

    // The folder is stored first because the mails need its id: addFolder() gets a pointer and
    // fills it in.
    QMailFolder folder(QStringLiteral("Inbox"), QMailFolderId(), QMailAccountId(1));
    if (!QMailStore::instance()->addFolder(&folder))
        return 1;
    const QList<QMailMessage> mails = makeMails(folder.id());

    // Store and bare run take turns within a round, so both see much the same load and their
    // tables grow at the same pace.
    QList<double> store, bare;
    for (int round = 0; round < rounds; ++round) {
        store << storeRun(mails);
        bare << bareRun(dir.path() + QStringLiteral("/bare.db"), mails);
        // Outside both timed runs, so delivery of the signals counts for neither side and they do
        // not pile up over the rounds.
        QCoreApplication::processEvents();  // hand out the change signals
    }
    const double storeMs = median(store), bareMs = median(bare);
    QTextStream out(stdout);
    // The rate scales milliseconds to seconds: 250 ms for 1,000 mails prints 4000 mails/s. A ratio
    // above 1 means the store is slower than the bare inserts.
    out << "1000 mails in batches of " << kBatch << ", median of " << rounds << " rounds\n"
        << "messaging store: " << QString::number(storeMs, 'f', 1) << " ms, "
        << QString::number(kMails / storeMs * 1000, 'f', 0) << " mails/s\n"
        << "bare inserts:    " << QString::number(bareMs, 'f', 1) << " ms, "
        << QString::number(kMails / bareMs * 1000, 'f', 0) << " mails/s\n"
        << "ratio store/bare: " << QString::number(storeMs / bareMs, 'f', 2) << "\n";
    return 0;
}

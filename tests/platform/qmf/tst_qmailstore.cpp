/*
 * Runs the message store against a real database, from accounts, folders and messages to content
 * files, change signals and writes by other processes. The tests share one QMailStore and one
 * account with a fixed id, both set up in initTestCase; init empties the store and makes a new
 * Inbox and Archive before each test. The other process is a helper program that takes a command
 * as its first argument and answers on its standard output. Signals come after the call that
 * caused them, so a test that looks for them has to run the event loop. Some tests open the
 * database directly under a connection name of their own, to look at its rows, make an insert fail
 * or hold its lock.
 */
#include <qmaildisconnected.h>
#include <qmailstore.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fixed here and not given out by the store, so helpers and the other process can name the account
// without looking it up.
const QMailAccountId AccountId(42);

// Makes a message in memory without storing it: its id stays invalid until the store adds it. The
// uid doubles as the subject, so a test can tell whether a later write changed the subject. The
// caller owns the result.
QMailMessage *newMessage(const QMailFolderId &folder, const QString &uid, quint64 status = 0)
{
    auto *message = new QMailMessage;
    message->setMessageType(QMailMessage::Email);
    message->setParentAccountId(AccountId);
    message->setParentFolderId(folder);
    message->setServerUid(uid);
    message->setSubject(uid);
    message->setStatus(status);
    return message;
}

// Reads each message's uid back from the store and sorts them, so that tests can compare with a
// fixed list whatever order the query returned.
QStringList uidsOf(const QMailMessageIdList &ids)
{
    QStringList uids;
    for (const QMailMessageId &id : ids)
        uids.append(QMailMessageMetaData(id).serverUid());
    uids.sort();
    return uids;
}

// The files of message content beside the database.
QStringList contentFiles()
{
    // QDir sorts by name unless told otherwise, so two of these lists can be compared directly. A
    // folder that doesn't exist gives an empty list, the same as one without files.
    return QDir(QMailStore::databasePath() + QLatin1String(".content")).entryList(QDir::Files);
}

// Binary content that can be made again from its size and seed. As 251 is prime, steps of 13 pass
// through 251 different values before they repeat: seed 1 gives 1, 14, 27 and so on up to 248,
// then 10. Another seed differs from the first byte on.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) % 251);
    return bytes;
}

// Runs the helper program to its end and returns what it printed. A failure comes back as text, so
// the caller's comparison fails and shows it; "failed: 0" means that it didn't start or didn't
// finish within the minute. The wait doesn't run this process's event loop, so signals caused by
// the peer reach the store's listeners later.
QString runPeer(const QStringList &arguments)
{
    QProcess peer;
    peer.start(QStringLiteral(QMF_PEER), arguments);
    if (!peer.waitForFinished(60000) || peer.exitCode() != 0)
        return QStringLiteral("failed: %1").arg(peer.exitCode());
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

} // namespace

// Qt Test calls initTestCase once and init before each test and each data row, so no test may
// count on what another one left behind.
class tst_QMailStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void accountKeepsGivenIdAndSettings();
    void messageMetaDataAndContentPersist();
    void keysSelectInSql_data();
    void keysSelectInSql();
    void folderRemovalTakesSubtreeAndMessages();
    void movesKeepTheFolderTheServerKnows();
    void removalRecordsOnlyWhenAsked();
    void failedBatchWritesNothing();
    void largeBodiesLiveInFilesBesideTheDatabase();
    void contentFilesNoRowNamesGoAtOpen();
    void conditionalWriteLeavesWritesOfOthersAlone_data();
    void conditionalWriteLeavesWritesOfOthersAlone();
    void referencedMessageIsWrittenIntoTransmission();
    void ownChangesAreSignalledAfterTheCall();
    void otherProcessSeesWritesAndNotices();
    void otherProcessWritesAreSignalledHere();
    void concurrentWritersWaitForEachOther();

private:
    // The shared instance, fetched in initTestCase and not owned here.
    QMailStore *mStore = nullptr;
    // These two ids are new for each test, as init removes the folders and adds them again.
    QMailFolderId mInbox;
    QMailFolderId mArchive;
};

void tst_QMailStore::initTestCase()
{
    mStore = QMailStore::instance();
    QCOMPARE(mStore->initializationState(), QMailStore::Initialized);
    // init removes all messages, so the database must lie beneath the data directory given to the
    // test run. If this check fails, Qt Test skips all the tests and nothing is removed.
    QVERIFY(QMailStore::databasePath().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    QMailAccount account;
    // The id is set before the account is added and has to be kept: the rest of the tests find the
    // account by it.
    account.setId(AccountId);
    account.setName(QStringLiteral("alice"));
    QVERIFY(mStore->addAccount(&account));
}

void tst_QMailStore::init()
{
    // An empty key matches every message. Without the option for it, the removal leaves no removal
    // records.
    QVERIFY(mStore->removeMessages(QMailMessageKey()));
    QVERIFY(mStore->removeFolders(QMailFolderKey::parentAccountId(AccountId)));
    // Records asked for by an earlier test outlive its messages, so they are purged separately.
    QVERIFY(mStore->purgeMessageRemovalRecords(AccountId));
    QMailFolder inbox(QStringLiteral("Inbox"), QMailFolderId(), AccountId);
    inbox.setStatus(QMailFolder::Incoming);
    QVERIFY(mStore->addFolder(&inbox));
    // The folder has a valid id once it has been added, so it is copied after the call.
    mInbox = inbox.id();
    QMailFolder archive(QStringLiteral("Archive"), QMailFolderId(), AccountId);
    QVERIFY(mStore->addFolder(&archive));
    mArchive = archive.id();
    // Delivers the signals of this clean-up now, before a test sets up its spies; otherwise they
    // would be counted as the test's own.
    QCoreApplication::processEvents();
}

void tst_QMailStore::accountKeepsGivenIdAndSettings()
{
    QMailAccount account(AccountId);
    QCOMPARE(account.id(), AccountId);
    QVERIFY(!(account.status() & QMailAccount::CanCreateFolders));
    account.setStatus(QMailAccount::CanCreateFolders, true);
    account.setStandardFolder(QMailFolder::TrashFolder, mArchive);
    account.setFoldersToSync({mInbox, mArchive});
    QVERIFY(mStore->updateAccount(&account, nullptr));

    // A second object read from the store, since the first would show its new values even if
    // nothing had been written.
    const QMailAccount stored(AccountId);
    QVERIFY(stored.status() & QMailAccount::CanCreateFolders);
    QCOMPARE(stored.standardFolder(QMailFolder::TrashFolder), mArchive);
    QCOMPARE(stored.foldersToSync(), (QMailFolderIdList{mInbox, mArchive}));
    // Loading an id the store doesn't have gives an object whose own id is invalid. Other tests
    // use the same check to see whether something still exists.
    QVERIFY(!QMailAccount(QMailAccountId(4242)).id().isValid());
    // The local storage folder can be loaded although neither init nor a test adds it.
    QVERIFY(QMailFolder(QMailFolderId::LocalStorageFolderId).id().isValid());
}

void tst_QMailStore::messageMetaDataAndContentPersist()
{
    QScopedPointer<QMailMessage> message(newMessage(mInbox, QStringLiteral("uid-1"),
                                                    QMailMessage::Read | QMailMessage::CalendarCancellation));
    // The comma in the name would split it into two addresses if it were stored as text without
    // quotes.
    message->setFrom(QMailAddress(QStringLiteral("Doe, John"), QStringLiteral("john@example.test")));
    message->setTo({QMailAddress(QStringLiteral("bob@example.test"))});
    // An hour ahead of UTC. The offset is compared separately below, because a store that kept
    // just the moment in time would lose it.
    message->setDate(QMailTimeStamp(QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::OffsetFromUTC, 3600)));
    message->setPreview(QStringLiteral("preview"));
    message->setCustomField(QStringLiteral("X-EAS-MESSAGE-CLASS"), QStringLiteral("IPM.Note"));
    message->setBody(QMailMessageBody::fromData(QStringLiteral("body ü"), QMailMessageContentType("text/plain"),
                                                QMailMessageBody::EightBit));
    QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
    // The file name holds a reference and not a name to show; the name for display is in the
    // content type, as an encoded word, and has to come back as "a.txt".
    disposition.setFilename("5:1:ref");
    disposition.setSize(99);
    QMailMessageContentType type("text/x-as-proxy-attachment");
    type.setName("=?UTF-8?B?" + QByteArray("a.txt").toBase64() + "?=");
    // The part is made from a null string, which gives it no body: it stands for an attachment
    // that hasn't been downloaded. hasBody() has to be false for it after loading too.
    message->setAttachments({QMailMessagePart::fromData(QString(), disposition, type, QMailMessageBody::NoEncoding)});
    QVERIFY(mStore->addMessage(message.data()));
    QVERIFY(message->id().isValid());

    QMailMessage stored(message->id());
    QCOMPARE(stored.serverUid(), QStringLiteral("uid-1"));
    QCOMPARE(stored.status(), QMailMessage::Read | QMailMessage::CalendarCancellation);
    QCOMPARE(stored.from(), message->from());
    QCOMPARE(stored.to(), message->to());
    QCOMPARE(stored.date().dateTime().offsetFromUtc(), 3600);
    QCOMPARE(stored.date(), message->date());
    QCOMPARE(stored.preview(), QStringLiteral("preview"));
    QCOMPARE(stored.customField(QStringLiteral("X-EAS-MESSAGE-CLASS")), QStringLiteral("IPM.Note"));
    // Adding the attachment turned the message into one with parts, so the text is looked up and
    // not read from the message's own body.
    QCOMPARE(stored.findPlainTextContainer()->body().data(), QStringLiteral("body ü"));
    const QList<QMailMessagePart::Location> attachments = stored.findAttachmentLocations();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(attachments.first().containingMessageId(), message->id());
    const QMailMessagePart &part = stored.partAt(attachments.first());
    QCOMPARE(part.displayName(), QStringLiteral("a.txt"));
    QCOMPARE(part.contentDisposition().filename(), QByteArray("5:1:ref"));
    QCOMPARE(part.contentDisposition().size(), 99);
    QVERIFY(!part.hasBody());
    // Server uid and account together find the same message as its id does.
    QCOMPARE(QMailMessage(QStringLiteral("uid-1"), AccountId).id(), message->id());

    // A downloaded attachment fills its placeholder.
    QMailMessagePart &target = stored.partAt(QMailMessagePart::Location(attachments.first().toString(true)));
    // The part was looked up through the text form of its location, so that form has to lead back
    // to the same part. The length is passed because the data starts with a NUL byte, and
    // AlreadyEncoded keeps the bytes from being converted.
    target.setBody(QMailMessageBody::fromData(QByteArray("\x00\x01binary", 8), QMailMessageContentType("application/octet-stream"),
                                              QMailMessageBody::NoEncoding, QMailMessageBody::AlreadyEncoded));
    QVERIFY(mStore->updateMessage(&stored));
    const QMailMessage downloaded(message->id());
    QCOMPARE(downloaded.partAt(attachments.first()).body().data(QMailMessageBody::Decoded), QByteArray("\x00\x01binary", 8));
    QVERIFY(downloaded.contentAvailable() || downloaded.findPlainTextContainer());

    // A metadata update leaves the content alone.
    QMailMessageMetaData metaData(message->id());
    // This object carries no parts at all, so an update that wrote it as a full message would
    // delete the attachment checked for below.
    metaData.setStatus(QMailMessage::ReadElsewhere, true);
    QVERIFY(mStore->updateMessage(&metaData));
    QCOMPARE(QMailMessage(message->id()).findAttachmentLocations().size(), 1);
    QVERIFY(QMailMessage(message->id()).status() & QMailMessage::ReadElsewhere);
}

// keyCase is an index into the list of keys in the test, so a new key goes at the end of that list
// and its row gets the next number. The uids are in sorted order, as uidsOf returns them.
void tst_QMailStore::keysSelectInSql_data()
{
    QTest::addColumn<int>("keyCase");
    QTest::addColumn<QString>("uids");
    QTest::newRow("account") << 0 << QStringLiteral("a b c d");
    QTest::newRow("folder") << 1 << QStringLiteral("a b");
    QTest::newRow("moved-locally") << 2 << QStringLiteral("c");
    QTest::newRow("uid-list") << 3 << QStringLiteral("b d");
    QTest::newRow("read-state-differs") << 4 << QStringLiteral("a d");
    QTest::newRow("later-than") << 5 << QStringLiteral("c d");
    QTest::newRow("custom-field") << 6 << QStringLiteral("b");
    QTest::newRow("negated-or") << 7 << QStringLiteral("c d");
    QTest::newRow("excludes-and-id-list") << 8 << QStringLiteral("c");
    // An empty string here means that no message may match.
    QTest::newRow("non-matching") << 9 << QStringLiteral("");
    QTest::newRow("empty-uid-list") << 10 << QStringLiteral("");
    QTest::newRow("custom-field-present") << 11 << QStringLiteral("b d");
    QTest::newRow("custom-field-absent") << 12 << QStringLiteral("a c");
}

void tst_QMailStore::keysSelectInSql()
{
    QFETCH(int, keyCase);
    QFETCH(QString, uids);
    using C = QMailDataComparator::EqualityComparator;
    // Read and ReadElsewhere are spread so that all four combinations occur: a has the first, b
    // both, c neither and d the second.
    const quint64 read = QMailMessage::Read, elsewhere = QMailMessage::ReadElsewhere;
    QList<QMailMessage *> messages = {
        newMessage(mInbox, QStringLiteral("a"), read),
        newMessage(mInbox, QStringLiteral("b"), read | elsewhere),
        newMessage(mArchive, QStringLiteral("c")),
        newMessage(mArchive, QStringLiteral("d"), elsewhere | QMailMessage::Temporary)};
    messages[1]->setCustomField(QStringLiteral("X-EAS-MESSAGE-CLASS"), QStringLiteral("IPM.Schedule.Meeting.Request"));
    messages[3]->setCustomField(QStringLiteral("X-EAS-MESSAGE-CLASS"), QStringLiteral("IPM.Note"));
    // This makes c the one message with a previous folder, which the key "moved-locally" looks
    // for.
    messages[2]->setPreviousParentFolderId(mInbox);
    // Noon on 1, 2, 3 and 4 January for a, b, c and d. The "later-than" key asks for times after 2
    // January, 23:00, which leaves c and d.
    for (int i = 0; i < messages.size(); ++i)
        messages[i]->setDate(QMailTimeStamp(QDateTime(QDate(2026, 1, 1 + i), QTime(12, 0), Qt::UTC)));
    QVERIFY(mStore->addMessages(messages));
    // Holds a and c, not the first two by position. The ids are taken before the messages are
    // deleted below.
    const QMailMessageIdList firstTwo{messages[0]->id(), messages[2]->id()};
    qDeleteAll(messages);

    const QMailMessageKey account = QMailMessageKey::parentAccountId(AccountId);
    // The order must match keyCase. Entry 4 joins "read but not elsewhere" (a) and "elsewhere but
    // not read" (d), the messages whose two flags differ. Entry 7 negates "uid a or in the Inbox",
    // which leaves c and d. Entry 8 takes a and c and drops a, because it is read. Entry 10 has an
    // empty list of uids and must match nothing, where an empty key would match everything.
    const QList<QMailMessageKey> keys = {
        account,
        account & QMailMessageKey::parentFolderId(mInbox),
        account & QMailMessageKey::previousParentFolderId(QMailFolderId(), C::NotEqual),
        QMailMessageKey::serverUid(QStringLiteral("b d zz").split(QLatin1Char(' '))),
        account & ((QMailMessageKey::status(read) & QMailMessageKey::status(elsewhere, QMailDataComparator::Excludes))
                   | (QMailMessageKey::status(elsewhere) & QMailMessageKey::status(read, QMailDataComparator::Excludes))),
        QMailMessageKey::timeStamp(QDateTime(QDate(2026, 1, 2), QTime(23, 0), Qt::UTC), QMailDataComparator::GreaterThan),
        QMailMessageKey::customField(QStringLiteral("X-EAS-MESSAGE-CLASS"), QStringLiteral("IPM.Schedule.Meeting.Request")),
        account & ~(QMailMessageKey::serverUid(QStringLiteral("a")) | QMailMessageKey::parentFolderId(mInbox)),
        QMailMessageKey::id(firstTwo) & QMailMessageKey::status(read, QMailDataComparator::Excludes),
        account & QMailMessageKey::nonMatchingKey(),
        QMailMessageKey::serverUid(QStringList()),
        QMailMessageKey::customField(QStringLiteral("X-EAS-MESSAGE-CLASS")),
        account & QMailMessageKey::customField(QStringLiteral("X-EAS-MESSAGE-CLASS"), QMailDataComparator::Absent)};
    // Skipping empty parts turns "" into an empty list; otherwise it would be a list with one
    // empty uid and the size below would be 1.
    const QStringList expected = uids.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(uidsOf(mStore->queryMessages(keys.at(keyCase))), expected);
    // Counting is a separate call on the store and has to agree with the list that the query
    // gives.
    QCOMPARE(mStore->countMessages(keys.at(keyCase)), expected.size());
}

void tst_QMailStore::folderRemovalTakesSubtreeAndMessages()
{
    // A chain of Archive, child and grandchild, with a message in the lowest folder, so removal
    // has to go down more than one level.
    QMailFolder child(QStringLiteral("child"), mArchive, AccountId);
    QVERIFY(mStore->addFolder(&child));
    QMailFolder grandChild(QStringLiteral("grandchild"), child.id(), AccountId);
    QVERIFY(mStore->addFolder(&grandChild));
    QList<QMailMessage *> messages = {newMessage(grandChild.id(), QStringLiteral("deep")),
                                      newMessage(mInbox, QStringLiteral("kept"))};
    QVERIFY(mStore->addMessages(messages));
    qDeleteAll(messages);
    QCoreApplication::processEvents();

    QSignalSpy removed(mStore, &QMailStore::foldersRemoved);
    QSignalSpy messagesRemoved(mStore, &QMailStore::messagesRemoved);
    // Names the child alone; the grandchild and its message have to go with it.
    QVERIFY(mStore->removeFolders(QMailFolderKey::id(child.id())));
    QVERIFY(removed.wait(20000));
    QMailFolderIdList ids = removed.first().first().value<QMailFolderIdList>();
    // The signal doesn't promise an order for the ids, so they are sorted before the comparison.
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, (QMailFolderIdList{child.id(), grandChild.id()}));
    // Checked right after the folder signal without another wait, so the messages' signal has to
    // have come by then, and just once.
    QCOMPARE(messagesRemoved.size(), 1);
    QCOMPARE(uidsOf(mStore->queryMessages()), QStringList{QStringLiteral("kept")});
    QVERIFY(!QMailFolder(grandChild.id()).id().isValid());
    // Inbox and Archive are left: the parent of the removed folder stays.
    QCOMPARE(mStore->queryFolders(QMailFolderKey::parentAccountId(AccountId)).size(), 2);
    // Removing a folder without asking for records must not leave any for the messages in it.
    QVERIFY(mStore->messageRemovalRecords(AccountId).isEmpty());
}

// A message moved on and on keeps the folder it left first, where the
// server still has it; moved back there, it has no move left.
void tst_QMailStore::movesKeepTheFolderTheServerKnows()
{
    // A third folder is needed to move the message twice without going back to where it began.
    QMailFolder spam(QStringLiteral("Spam"), QMailFolderId(), AccountId);
    QVERIFY(mStore->addFolder(&spam));
    QList<QMailMessage *> messages = {newMessage(mInbox, QStringLiteral("m"))};
    QVERIFY(mStore->addMessages(messages));
    const QMailMessageId id = messages.first()->id();
    qDeleteAll(messages);
    // Loads the message again at each call, so the pairs compared below come from the store: the
    // folder it is in, then the one it was moved from.
    const auto folders = [id] {
        const QMailMessageMetaData message(id);
        return qMakePair(message.parentFolderId(), message.previousParentFolderId());
    };

    QMailDisconnected::moveToFolder({id}, mArchive);
    QCOMPARE(folders(), qMakePair(mArchive, mInbox));
    // The second move has to leave the Inbox as the previous folder; a plain "last folder" would
    // now say Archive.
    QMailDisconnected::moveToFolder({id}, spam.id());
    QCOMPARE(folders(), qMakePair(spam.id(), mInbox));
    // Back where the server has it, the message has nothing left to report, so the previous folder
    // becomes invalid.
    QMailDisconnected::moveToFolder({id}, mInbox);
    QCOMPARE(folders(), qMakePair(mInbox, QMailFolderId()));
    // Moving a message to the folder it is already in must not record that folder as the previous
    // one.
    QMailDisconnected::moveToFolder({id}, mInbox);
    QCOMPARE(folders(), qMakePair(mInbox, QMailFolderId()));
}

void tst_QMailStore::removalRecordsOnlyWhenAsked()
{
    QList<QMailMessage *> messages = {newMessage(mInbox, QStringLiteral("gone")),
                                      newMessage(mArchive, QStringLiteral("quiet")),
                                      newMessage(mArchive, QString())};
    QVERIFY(mStore->addMessages(messages));
    qDeleteAll(messages);
    // Asks for a record; the removal of "quiet" after it doesn't. What is left in Archive then is
    // the message without a uid, removed with a record asked for.
    QVERIFY(mStore->removeMessages(QMailMessageKey::serverUid(QStringLiteral("gone")), QMailStore::CreateRemovalRecord));
    QVERIFY(mStore->removeMessages(QMailMessageKey::serverUid(QStringLiteral("quiet"))));
    // A message the server never had leaves nothing to report.
    QVERIFY(mStore->removeMessages(QMailMessageKey::parentFolderId(mArchive), QMailStore::CreateRemovalRecord));

    const QMailMessageRemovalRecordList records = mStore->messageRemovalRecords(AccountId);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().serverUid(), QStringLiteral("gone"));
    // The record names the folder that the message was in, which can no longer be read from the
    // message itself.
    QCOMPARE(records.first().parentFolderId(), mInbox);
    QCOMPARE(mStore->messageRemovalRecords(AccountId, mArchive).size(), 0);
    // Given a list of uids, the purge takes those records alone: "other" matches none and the
    // record for "gone" stays.
    QVERIFY(mStore->purgeMessageRemovalRecords(AccountId, {QStringLiteral("other")}));
    QCOMPARE(mStore->messageRemovalRecords(AccountId).size(), 1);
    QVERIFY(mStore->purgeMessageRemovalRecords(AccountId, {QStringLiteral("gone")}));
    QVERIFY(mStore->messageRemovalRecords(AccountId).isEmpty());
}

void tst_QMailStore::failedBatchWritesNothing()
{
    QList<QMailMessage *> messages = {newMessage(mInbox, QStringLiteral("x")), newMessage(mInbox, QStringLiteral("y"))};
    QVERIFY(mStore->addMessages(messages));
    // The first message is valid and comes before the bad one, so its change may already have been
    // made when the batch fails and has to be undone. Reading the subject back as "x" shows that
    // it was.
    messages[0]->setSubject(QStringLiteral("changed"));
    messages[1]->setId(QMailMessageId(999999));  // gone meanwhile
    QVERIFY(!mStore->updateMessages(messages));
    QCOMPARE(mStore->lastError(), QMailStore::InvalidId);
    QCOMPARE(QMailMessageMetaData(messages[0]->id()).subject(), QStringLiteral("x"));
    qDeleteAll(messages);

    QMailFolder missing(QStringLiteral("missing"));
    missing.setId(QMailFolderId(888888));
    // An update of a folder that doesn't exist fails and doesn't add it.
    QVERIFY(!mStore->updateFolder(&missing));
    QVERIFY(!QMailMessage(QMailMessageId(999999)).id().isValid());

    // An add refused half-way stores none of the batch, and its messages
    // keep no ids of rows that were taken back.
    {
        // A second connection to the same database file under its own name, so the store's
        // connection isn't touched. The block ends the life of the local object; a connection must
        // have no users left when removeDatabase is called on it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
        db.setDatabaseName(QMailStore::databasePath());
        QVERIFY(db.open());
        // The trigger makes SQLite reject the row with this uid, so the second insert of the batch
        // fails after the first has gone through.
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON messages"
                                                  " WHEN NEW.serverUid = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    const int before = mStore->countMessages();
    QList<QMailMessage *> refused = {newMessage(mInbox, QStringLiteral("first")), newMessage(mInbox, QStringLiteral("refused"))};
    // Large enough to be written to a content file, so the failed add has a file to take back as
    // well as rows.
    refused.at(0)->setBody(QMailMessageBody::fromData(pattern(200000, 1), QMailMessageContentType("application/octet-stream"),
                                                      QMailMessageBody::Base64));
    QVERIFY(!mStore->addMessages(refused));
    QCOMPARE(mStore->countMessages(), before);
    // Rolling back the database doesn't touch the file system, so the store has to delete the file
    // itself.
    QCOMPARE(contentFiles(), QStringList());
    // An id left on the message would name a row that doesn't exist, and the second attempt below
    // would no longer be a plain add.
    QVERIFY(!refused.at(0)->id().isValid());
    QVERIFY(!refused.at(1)->id().isValid());
    {
        // Looks up the connection opened above by its name; it stayed open when the local object
        // was gone.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("refuse"));
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TRIGGER refuse")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    // The same two objects go in once the trigger is dropped, which shows that the failed attempt
    // left them fit for use.
    QVERIFY(mStore->addMessages(refused));
    QCOMPARE(mStore->countMessages(), before + 2);
    QCOMPARE(QMailMessage(refused.at(0)->id()).serverUid(), QStringLiteral("first"));
    qDeleteAll(refused);
}

// A large body is kept in a file of its own and read from it when asked
// for: a message read holds it open, so a writer's later change of the
// content leaves what the reader has whole.
void tst_QMailStore::largeBodiesLiveInFilesBesideTheDatabase()
{
    const QByteArray content = pattern(300000, 2);
    QTemporaryDir folder;
    const QString given = folder.filePath(QStringLiteral("given.bin"));
    {
        // The block closes the file, so that all its bytes are written before the message reads
        // from it.
        QFile file(given);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }
    QScopedPointer<QMailMessage> message(newMessage(mInbox, QStringLiteral("large")));
    message->setMultipartType(QMailMessagePartContainer::MultipartMixed);
    message->appendPart(QMailMessagePart::fromData(QByteArray("see the file\n"),
                                                   QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                                                   QMailMessageContentType("text/plain"), QMailMessageBody::EightBit));
    message->appendPart(QMailMessagePart::fromFile(given, QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
                                                   QMailMessageContentType("application/octet-stream"),
                                                   QMailMessageBody::Base64));
    // On a Unix system a removed file can still be read by whoever has it open, so the part must
    // hold the file itself and not just its path.
    QVERIFY(QFile::remove(given));  // held open from here
    QVERIFY(mStore->addMessage(message.data()));
    const QStringList files = contentFiles();
    QCOMPARE(files.size(), 1);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(QMailStore::databasePath());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // For this message's parts, the sum is the length of what the database holds and the
        // second column joins the file names. NULLIF turns an empty name into NULL, which
        // GROUP_CONCAT skips, so the small text part adds nothing.
        QVERIFY(query.exec(QStringLiteral("SELECT COALESCE(SUM(LENGTH(body)), 0), GROUP_CONCAT(NULLIF(file, '')) FROM parts"
                                          " WHERE message = %1").arg(message->id().toULongLong())));
        QVERIFY(query.next());
        // The 300000 bytes can't be in the table if the parts together hold fewer than 1000; the
        // short text part may be.
        QVERIFY(query.value(0).toInt() < 1000);
        // Equal to the one file in the folder, so the large part has a file and the small one
        // doesn't; two names would be joined by a comma.
        QCOMPARE(query.value(1).toString(), files.first());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));

    QMailMessage stored(message->id());
    QCOMPARE(stored.partAt(0).body().data(), QStringLiteral("see the file\n"));
    QCOMPARE(stored.partAt(1).body().data(QMailMessageBody::Decoded), content);
    QByteArray streamed;
    {
        // Read as a stream the content has to be the same as from data(), with no length or other
        // framing added by QDataStream.
        QDataStream out(&streamed, QIODevice::WriteOnly);
        QVERIFY(stored.partAt(1).body().toStream(out, QMailMessageBody::Decoded));
    }
    QCOMPARE(streamed, content);
    // Writes the whole message out as text and parses it again, so the content also passes from
    // the file through base64.
    QCOMPARE(QMailMessage::fromRfc2822(stored.toRfc2822()).partAt(1).body().data(QMailMessageBody::Decoded), content);

    // Written again unchanged: the same file, not a copy.
    stored.setStatus(QMailMessage::Read, true);
    // The status changed but not the content, so the file must keep its name. The message is
    // written in full here, parts included.
    QVERIFY(mStore->updateMessage(&stored));
    QCOMPARE(contentFiles(), files);

    // Another content: a new file, the old one gone, the reader's whole.
    QMailMessage changed(message->id());
    changed.partAt(1).setBody(QMailMessageBody::fromData(pattern(100000, 3), QMailMessageContentType("application/octet-stream"),
                                                         QMailMessageBody::Base64));
    // The message read earlier still has the old file open while this replaces it.
    QVERIFY(mStore->updateMessage(&changed));
    QCOMPARE(contentFiles().size(), 1);
    // The new content gets a new name. Writing over the old file would have changed what the
    // earlier reader sees.
    QVERIFY(contentFiles() != files);
    // The old file is gone from the folder by now, so this content comes from the file that the
    // object has held open.
    QCOMPARE(stored.partAt(1).body().data(QMailMessageBody::Decoded), content);
    QCOMPARE(QMailMessage(message->id()).partAt(1).body().data(QMailMessageBody::Decoded), pattern(100000, 3));

    // Copied into another message: a file of its own.
    QScopedPointer<QMailMessage> copy(new QMailMessage(stored));
    // With its id cleared the copy is added as a new message. Its content is that of the removed
    // file, so the store has to take it from the open file and not from the folder.
    copy->setId(QMailMessageId());
    copy->setServerUid(QStringLiteral("copy"));
    QVERIFY(mStore->addMessage(copy.data()));
    QCOMPARE(contentFiles().size(), 2);
    // The two messages share no file, so removing one takes its own file and leaves the copy's
    // content whole.
    QVERIFY(mStore->removeMessage(message->id()));
    QCOMPARE(contentFiles().size(), 1);
    QCOMPARE(QMailMessage(copy->id()).partAt(1).body().data(QMailMessageBody::Decoded), content);
    QVERIFY(mStore->removeMessage(copy->id()));
    QCOMPARE(contentFiles(), QStringList());
}

// A writer that ended between writing a content file and its commit left
// the file behind: the next store opened removes it. A file that a writer
// in another process has written and not yet committed stays.
void tst_QMailStore::contentFilesNoRowNamesGoAtOpen()
{
    const QByteArray content = pattern(200000, 4);
    QScopedPointer<QMailMessage> message(newMessage(mInbox, QStringLiteral("large")));
    message->setBody(QMailMessageBody::fromData(content, QMailMessageContentType("application/octet-stream"),
                                                QMailMessageBody::Base64));
    QVERIFY(mStore->addMessage(message.data()));
    const QStringList files = contentFiles();
    QCOMPARE(files.size(), 1);
    const QString folder = QMailStore::databasePath() + QLatin1String(".content/");
    // The stray file starts with the id of a message that exists, so the id in a name doesn't
    // prove that the file is in use; the rows that name files do.
    const QString stray = QString::number(message->id().toULongLong()) + QLatin1String("-left-by-a-crash");
    QVERIFY(QFile::copy(folder + files.first(), folder + stray));

    // The peer prints "opening", opens the store and ends, so the clean-up is done by the time
    // runPeer returns.
    QCOMPARE(runPeer({QStringLiteral("open")}), QStringLiteral("opening"));
    // The stray file is gone and the one that a row names is still there.
    QCOMPARE(contentFiles(), files);
    QCOMPARE(QMailMessage(message->id()).body().data(QMailMessageBody::Decoded), content);

    // Another process writes a file and names it in its transaction: the
    // store opened meanwhile waits for the commit and keeps the file.
    const QString pending = QString::number(message->id().toULongLong()) + QLatin1String("-pending");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        db.setDatabaseName(QMailStore::databasePath());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // IMMEDIATE takes SQLite's write lock at once and not at the first write, so the lock is
        // already held when the file appears in the folder.
        QVERIFY(query.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(QFile::copy(folder + files.first(), folder + pending));
        QProcess peer;
        peer.start(QStringLiteral(QMF_PEER), {QStringLiteral("open")});
        // Waits for the peer's first line, so that the short wait below measures the opening of
        // the store and not the start of the process.
        QVERIFY(peer.waitForReadyRead(30000));
        QCOMPARE(peer.readLine().trimmed(), QByteArray("opening"));
        // Held by the lock: given the time to reach its files, it must not.
        QVERIFY(!peer.waitForFinished(300));
        // Within the transaction the row moves from the old file to the pending one. After the
        // commit no row names the old file, so the peer should remove that one instead.
        QVERIFY(query.exec(QStringLiteral("UPDATE parts SET file = '%1' WHERE file = '%2'").arg(pending, files.first())));
        QVERIFY(query.exec(QStringLiteral("COMMIT")));
        // The query has to let go of the connection before removeDatabase below.
        query.finish();
        QVERIFY(peer.waitForFinished(30000));
        QCOMPARE(peer.exitCode(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    // The reverse of the state before the commit: the pending file is named by a row and stays,
    // the first one has gone.
    QCOMPARE(contentFiles(), QStringList{pending});
    QCOMPARE(QMailMessage(message->id()).body().data(QMailMessageBody::Decoded), content);
}

// Pairs a kind of write here with a kind of write there. The last row has no other writer and
// shows that the condition doesn't hinder a write when nothing has changed.
void tst_QMailStore::conditionalWriteLeavesWritesOfOthersAlone_data()
{
    QTest::addColumn<QString>("ours");   // "message", "metadata" (written), "remove"
    QTest::addColumn<QString>("theirs"); // another process's write of "a" after ours read it: "subject", "read", "remove", ""

    QTest::newRow("message-after-their-subject") << "message" << "subject";
    QTest::newRow("message-after-their-read-flag") << "message" << "read";
    QTest::newRow("message-after-their-removal") << "message" << "remove";
    QTest::newRow("metadata-after-their-subject") << "metadata" << "subject";
    QTest::newRow("removal-after-their-read-flag") << "remove" << "read";
    QTest::newRow("message-alone") << "message" << "";
}

// A conditional write leaves a message another process wrote or removed
// since it was read, names it, and writes the others; read again, the same
// write goes.
void tst_QMailStore::conditionalWriteLeavesWritesOfOthersAlone()
{
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QList<QMailMessage *> added = {newMessage(mInbox, QStringLiteral("a")), newMessage(mInbox, QStringLiteral("b"))};
    QVERIFY(mStore->addMessages(added));
    const QMailMessageId a = added.at(0)->id();
    const QMailMessageId b = added.at(1)->id();
    qDeleteAll(added);
    // Both are read before the peer writes, so readA is out of date from then on and readB is not.
    // That difference is what the conditional calls have to notice.
    QMailMessage readA(a);
    QMailMessage readB(b);
    if (!theirs.isEmpty())
        QCOMPARE(runPeer({QStringLiteral("change"), QString::number(a.toULongLong()), theirs}), QString());

    QMailMessageIdList changedElsewhere;
    if (ours == QLatin1String("remove")) {
        // The call succeeds although one message is left alone: a conflict is reported through the
        // list, not through the result.
        QVERIFY(mStore->removeMessagesIfUnchanged({readA, readB}, QMailStore::NoRemovalRecord, &changedElsewhere));
    } else {
        readA.setSubject(QStringLiteral("ours"));
        readB.setSubject(QStringLiteral("ours"));
        // The type of the list picks the overload: pointers to metadata write the metadata alone,
        // pointers to messages write the content as well. The same two objects serve for both.
        if (ours == QLatin1String("metadata"))
            QVERIFY(mStore->updateMessagesIfUnchanged(QList<QMailMessageMetaData *>{&readA, &readB}, &changedElsewhere));
        else
            QVERIFY(mStore->updateMessagesIfUnchanged(QList<QMailMessage *>{&readA, &readB}, &changedElsewhere));
    }
    QCOMPARE(changedElsewhere, theirs.isEmpty() ? QMailMessageIdList() : QMailMessageIdList{a});
    // After a removal the message is gone, and the subject of one that can't be loaded is empty.
    const QString written = ours == QLatin1String("remove") ? QString() : QStringLiteral("ours");
    QCOMPARE(QMailMessageMetaData(b).subject(), written);
    const QMailMessage storedA(a);
    if (theirs.isEmpty()) {
        QCOMPARE(storedA.subject(), written);
        return;
    }
    // What the other process did must still stand: its subject if it set one, the first subject
    // "a" if it just set the flag, and nothing if it removed the message.
    QCOMPARE(storedA.subject(), theirs == QLatin1String("subject") ? QStringLiteral("theirs")
                                : theirs == QLatin1String("read") ? QStringLiteral("a") : QString());
    // Our write came from a copy without the flag, so the flag would be lost had the write gone
    // through.
    QCOMPARE(bool(storedA.status() & QMailMessage::Read), theirs == QLatin1String("read"));
    // In these rows one of the two messages no longer exists, so there is nothing to write again.
    if (theirs == QLatin1String("remove") || ours == QLatin1String("remove"))
        return;
    // Read again, it goes; so does ours of b again, written since as ours.
    QMailMessage again(a);
    again.setSubject(QStringLiteral("ours, on theirs"));
    // readB isn't loaded again: the first write must have brought the object up to date with what
    // it stored, or its own change would now look like someone else's.
    QVERIFY(mStore->updateMessagesIfUnchanged(QList<QMailMessage *>{&again, &readB}, &changedElsewhere));
    // The list still held a from the first call in rows with a conflict, so the call has to clear
    // it and not just add to it.
    QVERIFY(changedElsewhere.isEmpty());
    QCOMPARE(QMailMessageMetaData(a).subject(), QStringLiteral("ours, on theirs"));
}

void tst_QMailStore::referencedMessageIsWrittenIntoTransmission()
{
    QScopedPointer<QMailMessage> original(newMessage(mInbox, QStringLiteral("invite")));
    original->setBody(QMailMessageBody::fromData(QStringLiteral("original text"), QMailMessageContentType("text/plain"),
                                                 QMailMessageBody::EightBit));
    QVERIFY(mStore->addMessage(original.data()));

    QScopedPointer<QMailMessage> reply(newMessage(mInbox, QString()));
    // Links the reply to the original in addition to the reference part added below; the end of
    // the test tells the effects of the two apart.
    reply->setInResponseTo(original->id());
    reply->setResponseType(QMailMessage::Forward);
    reply->setMultipartType(QMailMessage::MultipartMixed);
    reply->appendPart(QMailMessagePart::fromData(QStringLiteral("see below"), QMailMessageContentDisposition(),
                                                 QMailMessageContentType("text/plain"), QMailMessageBody::EightBit));
    // The part holds the id of the original and not its text, so the text has to be fetched when
    // the reply is written for transmission.
    reply->appendPart(QMailMessagePart::fromMessageReference(
        original->id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
        QMailMessageContentType("message/rfc822"), QMailMessageBody::NoEncoding));
    QVERIFY(mStore->addMessage(reply.data()));

    // Loaded again, to show that the reference is stored as a reference and not as a copy of the
    // message.
    const QMailMessage stored(reply->id());
    QCOMPARE(stored.partAt(1).referenceType(), QMailMessagePart::MessageReference);
    QCOMPARE(stored.partAt(1).messageReference(), original->id());
    QCOMPARE(stored.partAt(1).contentType().content(), QByteArray("message/rfc822"));
    QVERIFY(stored.toRfc2822(QMailMessage::TransmissionFormat).contains("original text"));
    QMailMessage withoutReference = stored;
    // With the part gone but the link to the original still set, the text must be gone too. So it
    // came from the part and not from the link.
    withoutReference.removePartAt(1);
    QVERIFY(!withoutReference.toRfc2822(QMailMessage::TransmissionFormat).contains("original text"));
}

void tst_QMailStore::ownChangesAreSignalledAfterTheCall()
{
    // The spies are set up before the changes, each on one kind of change.
    QSignalSpy added(mStore, &QMailStore::foldersAdded);
    QSignalSpy messagesAdded(mStore, &QMailStore::messagesAdded);
    QSignalSpy updated(mStore, &QMailStore::messagesUpdated);
    QMailFolder folder(QStringLiteral("mine"), mInbox, AccountId);
    QVERIFY(mStore->addFolder(&folder));
    QScopedPointer<QMailMessage> message(newMessage(folder.id(), QStringLiteral("m")));
    QVERIFY(mStore->addMessage(message.data()));
    // Sets the flag by key without loading the message.
    QVERIFY(mStore->updateMessagesMetaData(QMailMessageKey::id(message->id()), QMailMessage::Read, true));
    QCOMPARE(added.size(), 0);  // not inside the call
    // The update is the last of the three changes; the signals for the folder and the new message
    // have to have come by the time it does.
    QVERIFY(updated.wait(20000));
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first().first().value<QMailFolderIdList>(), QMailFolderIdList{folder.id()});
    QCOMPARE(messagesAdded.first().first().value<QMailMessageIdList>(), QMailMessageIdList{message->id()});
    QVERIFY(QMailMessageMetaData(message->id()).status() & QMailMessage::Read);
    // Nothing comes twice by the bus: a call made after the notice is
    // answered after the bus has passed the notice on.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    QCoreApplication::processEvents();
    // The store's own notice may come back to it over the bus; it must not be signalled a second
    // time.
    QCOMPARE(added.size(), 1);
}

void tst_QMailStore::otherProcessSeesWritesAndNotices()
{
    QProcess peer;
    peer.start(QStringLiteral(QMF_PEER), {QStringLiteral("watch")});
    // The peer has to be listening before the folder is added, or it could miss the notice and
    // wait in vain.
    QVERIFY(peer.waitForReadyRead(30000));
    QCOMPARE(peer.readLine().trimmed(), QByteArray("ready"));

    QMailFolder folder(QStringLiteral("for the peer"), QMailFolderId(), AccountId);
    QVERIFY(mStore->addFolder(&folder));
    QVERIFY(peer.waitForFinished(30000));
    QCOMPARE(peer.exitCode(), 0);
    // The peer prints the id and the name, so it has both received the notice and found the folder
    // in the database.
    QCOMPARE(peer.readAllStandardOutput().trimmed(),
             "folder " + QByteArray::number(folder.id().toULongLong()) + " for the peer");

    QScopedPointer<QMailMessage> message(new QMailMessage);
    *message = QMailMessage::fromRfc2822("Subject: =?UTF-8?Q?F=C3=BCr?= peer\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                         "Content-Type: text/plain\n\nhi\n--b\nContent-Type: text/plain\nContent-Disposition: attachment;"
                                         " filename*=UTF-8''%C3%A9t%C3%A9.txt\n\nfile\n--b--\n");
    // Set after the assignment from the parsed message, which replaces everything the object held
    // before.
    message->setParentAccountId(AccountId);
    message->setParentFolderId(folder.id());
    message->setStatus(QMailMessage::HasAttachments | QMailMessage::CalendarCancellation);
    QVERIFY(mStore->addMessage(message.data()));
    // The peer prints the decoded subject, the status in hexadecimal and the attachment's name. In
    // the message the name is percent-encoded UTF-8, where %C3%A9 stands for "é", so the encoded
    // forms have to come out as text in the other process too.
    QCOMPARE(runPeer({QStringLiteral("read"), QString::number(message->id().toULongLong())}),
             QStringLiteral("Für peer\n%1\nété.txt")
                 .arg(QString::number(QMailMessage::HasAttachments | QMailMessage::CalendarCancellation, 16)));
}

void tst_QMailStore::otherProcessWritesAreSignalledHere()
{
    QSignalSpy foldersAdded(mStore, &QMailStore::foldersAdded);
    QSignalSpy messagesAdded(mStore, &QMailStore::messagesAdded);
    // The peer prints the id of the folder it added, then that of the message.
    const QStringList ids = runPeer({QStringLiteral("write"), QString::number(AccountId.toULongLong())})
                                .split(QLatin1Char(' '));
    QCOMPARE(ids.size(), 2);
    // The size is tested first because the signal may have come already; wait() looks for a new
    // one and would then run into its time limit.
    QVERIFY(messagesAdded.size() > 0 || messagesAdded.wait(10000));
    // The folder was added before the message, so its signal has to be there once the message's
    // has come.
    QCOMPARE(foldersAdded.size(), 1);
    QCOMPARE(foldersAdded.first().first().value<QMailFolderIdList>(), QMailFolderIdList{QMailFolderId(ids.at(0).toULongLong())});
    QCOMPARE(messagesAdded.first().first().value<QMailMessageIdList>(),
             QMailMessageIdList{QMailMessageId(ids.at(1).toULongLong())});
    // The signal carries the id alone; loading the message shows that the other process's rows can
    // be read here as well.
    const QMailMessage message(QMailMessageId(ids.at(1).toULongLong()));
    QCOMPARE(message.subject(), QStringLiteral("from peer"));
    QCOMPARE(message.parentAccountId(), AccountId);
    QCOMPARE(QMailFolder(message.parentFolderId()).displayName(), QStringLiteral("peer-folder"));
}

// Two processes add 60 messages each to the same database, one message at a time. SQLite lets one
// of them write at a time, so an add that finds the lock taken has to wait and not fail.
void tst_QMailStore::concurrentWritersWaitForEachOther()
{
    QProcess peer;
    peer.start(QStringLiteral(QMF_PEER), {QStringLiteral("add-many"), QString::number(AccountId.toULongLong()),
                                          QString::number(mArchive.toULongLong()), QStringLiteral("60")});
    // Without this the loop could be over before the peer has started, and the two would never
    // meet.
    QVERIFY(peer.waitForStarted());
    for (int i = 0; i < 60; ++i) {
        QScopedPointer<QMailMessage> message(newMessage(mInbox, QStringLiteral("own-%1").arg(i)));
        QVERIFY(mStore->addMessage(message.data()));
    }
    QVERIFY(peer.waitForFinished(60000));
    QCOMPARE(peer.exitCode(), 0);
    // Each writer has a folder of its own, so a lost message can be put down to the process that
    // lost it.
    QCOMPARE(mStore->countMessages(QMailMessageKey::parentFolderId(mInbox)), 60);
    QCOMPARE(mStore->countMessages(QMailMessageKey::parentFolderId(mArchive)), 60);
}

// Creates a QCoreApplication without a GUI; its event loop delivers the signals that the spies
// wait for.
QTEST_GUILESS_MAIN(tst_QMailStore)
#include "tst_qmailstore.moc"

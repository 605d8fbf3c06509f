/*
 * Tests how changes made to mail on the phone are found for upload and how the server's answers
 * are written back. init() gives each test and data row a fresh MailStoreFixture filled from a
 * recorded sync, whose mails the tests name by server id, such as "2". A test plays the mail
 * application by writing through mailStore(), then plays the sync engine by asking store() for
 * pending changes or MIME text and handing it answers. Hooks in QMailStore stage races by running
 * a second write in the middle of the store's own work. Runs with little memory take place in
 * another process, with a FakeEasServer at hand.
 */
#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "mailstorefixture.h"
#include "storedsend.h"

#include <qmailstore.h>

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// 3017 bytes: 9 of header, 3000 of 0x7f and 8 of tail. The tail holds a zero byte and 0xff, so
// content handled as a C string or as text comes out changed. Its length is given because
// QByteArray would otherwise stop at the leading zero. Tests compare against this constant after
// an upload, a download or a forward.
const QByteArray kPdf = QByteArray("%PDF-1.4\n") + QByteArray(3000, '\x7f') + QByteArray("\0\x01\xff tail", 8);

// The store under test takes a folder as its local id written in decimal, while the items it
// returns name folders by server id. Tests go through this wherever they pass a folder in or
// compare one that messagesChanged told of.
QString localFolder(const QMailFolderId &id)
{
    return QString::number(id.toULongLong());
}

// The MIME text of an item's body, after the header lines carried in front.
QByteArray mimeAfterCarriedHeaders(const QString &data, QStringList *carried)
{
    // Splitting at the line feed alone leaves a carriage return at the end of its line, so joining
    // the remaining lines at the end gives back the text after the carried header unchanged.
    QStringList lines = data.split(QLatin1Char('\n'));
    // A line starting with a space or tab belongs to the Bcc header only once a Bcc line has been
    // taken, which the non-empty list stands for. "Bcc: a,", " b", "From: c" gives two carried
    // lines and stops at From. Without that condition a text that merely begins with a blank would
    // lose its first line. The list must come in empty, or a leading blank line start is taken at
    // once.
    while (!lines.isEmpty() && (lines.first().startsWith(QLatin1String("Bcc:"))
                                || (!carried->isEmpty() && (lines.first().startsWith(QLatin1Char(' '))
                                                            || lines.first().startsWith(QLatin1Char('\t')))))) {
        carried->append(lines.takeFirst());
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

} // namespace

// What the user did to mail on the phone, read back for upload: read
// changes, moves, deletions, and messages to send with their attachments;
// downloaded parts and meeting responses written into stored messages.
class tst_MailLocalChanges : public QObject
{
    Q_OBJECT

private:
    // Holds both sides of a test: the mail store the mail application writes to and the storage
    // object under test. It is null between tests, so the helpers below may be called only from a
    // running test.
    QScopedPointer<MailStoreFixture> mFixture;

    // The local id of the folder into which the recorded sync put its mails. It is looked up at
    // each call, since the fixture and with it the local ids are made anew for each test.
    QString folder() const { return localFolder(mFixture->folderId(MailStoreFixture::kFolderId)); }

    // A message the mail application wrote into the account's Outbox.
    QMailMessage outgoing(const QString &subject, const QList<QMailAddress> &bcc = {})
    {
        // Only builds the mail. The caller adjusts it and adds it to the store, and until then its
        // id is invalid. It has no server id, which is how several tests tell a mail of the phone
        // from a synchronised one.
        QMailMessage message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(QMailAccountId(mFixture->accountId()));
        // The mail lies in the local folder of the server's Inbox, and no Outbox flag is set here.
        // Tests about the Outbox set that flag themselves, and the draft in a reused id is later
        // checked to lie in this folder still.
        message.setParentFolderId(mFixture->folderId(MailStoreFixture::kInboxId));
        message.setFrom(QMailAddress(QStringLiteral("Bob"), QStringLiteral("bob@example.test")));
        // The quoted display name holds a closing bracket and a comma. A reader that splits
        // recipients at commas without minding the quotes would make two of this one; the Bcc test
        // compares the whole text and the MIME tests the bare address.
        message.setTo(QMailAddress::fromStringList(QStringLiteral("\")Doe, John\" <john@example.test>")));
        message.setBcc(bcc);
        message.setSubject(subject);
        message.setDate(QMailTimeStamp(QDateTime(QDate(2026, 12, 3), QTime(8, 0), Qt::UTC)));
        message.setStatus(QMailMessage::Outgoing | QMailMessage::ContentAvailable, true);
        // Letters outside ASCII in a quoted-printable body show whether the text survives encoding
        // and decoding. Tests that check an untouched draft, an attachment's mail or a meeting
        // answer compare against this same text.
        message.setPlainTextBody(QMailMessageBody::fromData(QString::fromUtf8("Grüße, Bob"),
                                                            QMailMessageContentType("text/plain; charset=UTF-8"),
                                                            QMailMessageBody::QuotedPrintable));
        return message;
    }

    // The exit code of a mail sender run with its address space held to
    // what it has plus 24 MB, on a home and a bus of its own; -1 when it
    // crashed.
    int runLimited(quint16 port, const QString &version, int megabytes, const QString &kind)
    {
        // Declared before the process object, so it is destroyed after it: the directory is
        // removed only when the QProcess, which ends a program still running in its destructor, is
        // gone. The variables below put the run's data, settings, cache, temporary files and lock
        // there, apart from those of this test process.
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("TMPDIR"), home.path());
        environment.insert(QStringLiteral("EAS_LOCK_FILE"), home.filePath(QStringLiteral("eas.lock")));
        // Threads of their own would each set aside an arena beyond the limit.
        environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("1"));
        // The program is started through a shell, since the stack limit must be set before it
        // runs. The word after the -c text becomes $0 and the rest $@, so MAIL_SENDER is what
        // dbus-run-session starts, with port, version, size in megabytes, "24" and kind as its
        // arguments. Changing their order here changes what that program receives.
        QProcess sender;
        sender.setProcessEnvironment(environment);
        // The program's error output appears in the log of this test, which is the one trace of a
        // failed run: the caller gets no more than an exit code.
        sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A bus of its own, where its engine's service is free; stacks of
        // 2 MB, so that its threads fit in the margin.
        sender.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                            QStringLiteral("ulimit -s 2048 && exec dbus-run-session -- \"$0\" \"$@\""),
                                            QStringLiteral(MAIL_SENDER), QString::number(port), version,
                                            QString::number(megabytes), QStringLiteral("24"), kind});
        // qWaitFor runs this thread's event loop while it waits, which waitForFinished would not,
        // so objects living in the loop go on being served during the run. A program that does not
        // start, or is not done within 120 seconds, counts as -1.
        if (!sender.waitForStarted()
            || !QTest::qWaitFor([&sender] { return sender.state() == QProcess::NotRunning; }, 120000))
            return -1;
        // An exit code means something only after a normal exit, so a crash is mapped to -1 and
        // cannot pass for the 0 that the callers compare with.
        return sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
    }

    // The mail application, another process, marks the mail read or unread.
    bool markFromAnotherProcess(const QString &serverId, bool read)
    {
        // waitForFinished does not run the event loop, so this process has handled no notice of
        // the change when the call returns. Tests rely on that to have the store meet a change it
        // was not yet told of. A failed start, a wait beyond 20 seconds, a crash or a non-zero
        // exit code gives false.
        QProcess peer;
        peer.start(QStringLiteral(MAIL_STORE_PEER), {QStringLiteral("read"), QString::number(mFixture->accountId()),
                                                     serverId, read ? QStringLiteral("1") : QStringLiteral("0")});
        return peer.waitForFinished(20000) && peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the changes of another. A failed check here keeps the test itself from running.
    void init()
    {
        // Of the mails added here, "1" is read and "2" is unread with two attachments waiting to
        // be downloaded, "3" to "5" serve for moves and removals, and "6" is an invitation. Ids
        // such as "9", "30" or "500" are free for mails a test adds itself. Changing the recorded
        // sync touches the expectations of nearly the whole class.
        mFixture.reset(new MailStoreFixture);
        QVERIFY(mFixture->start());
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
    }

    // Drops the fixture before the next init(). Without this, reset(new MailStoreFixture) would
    // construct the new fixture while the old one still exists, since the argument is evaluated
    // first.
    void cleanup() { mFixture.reset(); }

    // Read and ReadElsewhere differ: a read change of the user, and only then.
    void readChangeIsPendingUntilUploaded_data()
    {
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("pending");

        // The server has "2" as unread and "1" as read, so a row is pending exactly when the value
        // written differs from that: "2" set to read is pending, "1" set to read is not, although
        // both are written to the store.
        QTest::newRow("unread-mail-read") << "2" << true << true;
        QTest::newRow("read-mail-unread") << "1" << false << true;
        QTest::newRow("read-mail-read-again") << "1" << true << false;
        QTest::newRow("unread-mail-left-unread") << "2" << false << false;
    }

    // Takes one read change through its whole course: found by updatedEmails() with its folder and
    // the one changed field, absent from another folder's list, and gone once
    // successfullyUpdatedEmails() has confirmed it. Rows that agree with the server end after the
    // first check.
    void readChangeIsPendingUntilUploaded()
    {
        QFETCH(QString, serverId);
        QFETCH(bool, read);
        QFETCH(bool, pending);
        QMailMessage message = mFixture->message(serverId);
        message.setStatus(QMailMessage::Read, read);
        QVERIFY(mFixture->mailStore()->updateMessage(&message));

        QList<EasEmailItem> changed = mFixture->store()->updatedEmails(folder());
        QCOMPARE(changed.size(), pending ? 1 : 0);
        if (!pending)
            return;
        QCOMPARE(changed.first().serverId(), serverId);
        QCOMPARE(changed.first().read(), read);
        // The item names the read state alone as changed. A further field here would be sent to
        // the server as a change the user did not make.
        QCOMPARE(changed.first().changedFields(), QList<unsigned int>{EasTag::EmailRead});
        QCOMPARE(changed.first().collectionId(), MailStoreFixture::kFolderId);
        // Another folder's list does not hold it.
        QVERIFY(mFixture->store()->updatedEmails(localFolder(mFixture->folderId(MailStoreFixture::kInboxId))).isEmpty());

        // The confirmation gets the very items that updatedEmails() returned, as the engine would
        // after a successful answer. It is what ends the pending state; reading the list does not,
        // as changesAfterAnEarlierReadingAreFound() checks.
        QVERIFY(mFixture->store()->successfullyUpdatedEmails(changed));
        QVERIFY(mFixture->store()->updatedEmails(folder()).isEmpty());
    }

    // A read change went up and its answer was lost, the server may hold it:
    // the user's change back to what the server last confirmed goes up too,
    // and only a confirmed answer ends it.
    void changeBackAfterLostAnswerGoesUp()
    {
        QMailMessage message = mFixture->message(QStringLiteral("2"));
        message.setStatus(QMailMessage::Read, true);
        QVERIFY(mFixture->mailStore()->updateMessage(&message));
        // Reading the list stands for the upload. Nothing confirms it, so from here on the store
        // cannot know whether the server holds "read" or still "unread".
        const QList<EasEmailItem> lost = mFixture->store()->updatedEmails(folder());
        QCOMPARE(lost.size(), 1);
        QVERIFY(lost.first().read());

        // The mail is loaded again because updatedEmails() may have written a mark into the stored
        // mail, so the copy taken before it is out of date.
        message = mFixture->message(QStringLiteral("2"));
        message.setStatus(QMailMessage::Read, false);
        QVERIFY(mFixture->mailStore()->updateMessage(&message));
        QList<EasEmailItem> changed = mFixture->store()->updatedEmails(folder());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().serverId(), QStringLiteral("2"));
        // The user's state is now unread, equal to what the server last confirmed. Comparing the
        // two states alone would find nothing to send, and the server could keep "read" for good
        // if the lost upload had reached it.
        QVERIFY(!changed.first().read());
        QVERIFY(mFixture->store()->successfullyUpdatedEmails(changed));
        QVERIFY(mFixture->store()->updatedEmails(folder()).isEmpty());
    }

    // The phone's own sent mail, which the message server moves into a
    // folder of the server's once sent, is read but was never on the server:
    // a change of it would name no server id.
    void ownSentMailIsNoReadChange()
    {
        // Read but with no word of the server about it, this mail looks like one with a pending
        // read change. What sets it apart is that it has no server id.
        QMailMessage sent = outgoing(QStringLiteral("Einladung"));
        sent.setParentFolderId(mFixture->folderId(MailStoreFixture::kFolderId));
        sent.setStatus(QMailMessage::Read | QMailMessage::Sent, true);
        QVERIFY(mFixture->mailStore()->addMessage(&sent));
        // A real read change beside it makes the check sharper: the list must hold this one and
        // leave out the sent mail. An empty list would pass for the wrong reason if nothing were
        // found at all.
        QMailMessage message = mFixture->message(QStringLiteral("2"));
        message.setStatus(QMailMessage::Read, true);
        QVERIFY(mFixture->mailStore()->updateMessage(&message));

        const QList<EasEmailItem> changed = mFixture->store()->updatedEmails(folder());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().serverId(), QStringLiteral("2"));
    }

    // Once read, the changes are read again from what the store announced
    // since: a change made after an earlier reading is found at the next.
    void changesAfterAnEarlierReadingAreFound()
    {
        // The first reading, with nothing pending, is the point of the test: what follows must be
        // found from the store's notices and not from a first look at the mails.
        QVERIFY(mFixture->store()->updatedEmails(folder()).isEmpty());
        QVERIFY(mFixture->store()->movedEmails().isEmpty());

        QSignalSpy announced(mFixture->mailStore(), &QMailStore::messagesUpdated);
        QMailMessage read = mFixture->message(QStringLiteral("2"));
        read.setStatus(QMailMessage::Read, true);
        QMailMessage moved = mFixture->message(QStringLiteral("3"));
        // A move is two fields written together, the new parent folder and the folder the mail
        // came from. Tests set both, as a mail application does, because the previous folder is
        // what the reported source is taken from.
        moved.setPreviousParentFolderId(moved.parentFolderId());
        moved.setParentFolderId(mFixture->folderId(MailStoreFixture::kInboxId));
        // Both mails are written in one call, and the test then waits for the store's notice.
        // Without the wait the readings below could run before the event loop has delivered it.
        QVERIFY(mFixture->mailStore()->updateMessages(QList<QMailMessage *>{&read, &moved}));
        QVERIFY(announced.wait(20000));

        QList<EasEmailItem> changed = mFixture->store()->updatedEmails(folder());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().serverId(), QStringLiteral("2"));
        const QList<EasEmailItem> moves = mFixture->store()->movedEmails();
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().serverId(), QStringLiteral("3"));
        // Pending until uploaded, whatever the store announces meanwhile.
        QCOMPARE(mFixture->store()->updatedEmails(folder()).size(), 1);
        QCOMPARE(mFixture->store()->movedEmails().size(), 1);
        QVERIFY(mFixture->store()->successfullyUpdatedEmails(changed));
        QVERIFY(mFixture->store()->updatedEmails(folder()).isEmpty());
    }

    // Three mails are moved, and two are reported. The first comes from a synchronised folder, the
    // second from a folder the server does not know, and the third is a draft without a server id,
    // which the server could not be asked to move. An answer then ends the first move and leaves
    // the second pending.
    void movesAreReportedUntilTheServerMovedThem()
    {
        const QMailFolderId inbox = mFixture->folderId(MailStoreFixture::kInboxId);
        QMailMessage moved = mFixture->message(QStringLiteral("3"));
        moved.setPreviousParentFolderId(moved.parentFolderId());
        moved.setParentFolderId(inbox);
        QMailMessage fromLocalStorage = mFixture->message(QStringLiteral("4"));
        // This folder id is not one of the server's folders, so the move is still reported but
        // with an empty source folder id, as checked below. Code that uses the items has to expect
        // that.
        fromLocalStorage.setPreviousParentFolderId(QMailFolderId(1));
        fromLocalStorage.setParentFolderId(inbox);
        QMailMessage neverSynced = outgoing(QStringLiteral("Draft moved"));
        neverSynced.setPreviousParentFolderId(mFixture->folderId(MailStoreFixture::kFolderId));
        QVERIFY(mFixture->mailStore()->updateMessages(QList<QMailMessage *>{&moved, &fromLocalStorage}));
        QVERIFY(mFixture->mailStore()->addMessage(&neverSynced));

        QList<EasEmailItem> moves = mFixture->store()->movedEmails();
        QCOMPARE(moves.size(), 2);
        // The order of the reported moves is not part of what is tested, so they are sorted by
        // server id before being looked at by index.
        std::sort(moves.begin(), moves.end(),
                  [](const EasEmailItem &a, const EasEmailItem &b) { return a.serverId() < b.serverId(); });
        QCOMPARE(moves.at(0).serverId(), QStringLiteral("3"));
        QCOMPARE(moves.at(0).sourceFolderId(), MailStoreFixture::kFolderId);
        QCOMPARE(moves.at(0).destinationFolderId(), MailStoreFixture::kInboxId);
        QVERIFY(moves.at(1).sourceFolderId().isEmpty());
        QCOMPARE(moves.at(1).destinationFolderId(), MailStoreFixture::kInboxId);

        // The server moved it under a new id.
        EasEmailItem done = moves.at(0);
        // The answer is shaped as the engine would pass it on: the new id as server id, the old
        // one as previous server id, the target as folder, and the server id as the one changed
        // field. Left-over changed fields would claim that more than the id had changed.
        done.setServerId(QStringLiteral("inbox-3"));
        done.setCollectionId(MailStoreFixture::kInboxId);
        done.clearChangedFields();
        done.appendChangedField(EasTag::AirSyncServerId);
        done.setPreviousServerId(QStringLiteral("3"));
        // The item database gets the answer before the mail store does. The other tests that store
        // a move's answer keep this order too.
        QVERIFY(EasDatabase::instance()->updateMovedEmailItems(mFixture->accountId(), {done}));
        QVERIFY(mFixture->store()->updateMovedEmails({done}));
        // The move of "4" is left, since only "3" was answered. The local mail stays the same one
        // and carries the new server id from now on, which the next check reads through its
        // unchanged local id.
        QCOMPARE(mFixture->store()->movedEmails().size(), 1);
        QCOMPARE(QMailMessage(moved.id()).serverUid(), QStringLiteral("inbox-3"));
    }

    // The server no longer has the mail where it was moved from: the move
    // is undone, once, and no other mail of that server id is touched.
    void refusedMoveIsUndone()
    {
        // Two mails are moved the same way and one move is refused, so the test shows both that
        // the refused one goes back and that the other stays pending.
        const QMailFolderId inbox = mFixture->folderId(MailStoreFixture::kInboxId);
        const QMailFolderId source = mFixture->folderId(MailStoreFixture::kFolderId);
        QMailMessage moved = mFixture->message(QStringLiteral("3"));
        moved.setPreviousParentFolderId(source);
        moved.setParentFolderId(inbox);
        QMailMessage other = mFixture->message(QStringLiteral("4"));
        other.setPreviousParentFolderId(source);
        other.setParentFolderId(inbox);
        QVERIFY(mFixture->mailStore()->updateMessages(QList<QMailMessage *>{&moved, &other}));
        QCOMPARE(mFixture->store()->movedEmails().size(), 2);

        // A refusal is told by the old server id together with the source folder. The id alone
        // would not do, as the same id can occur in several folders.
        EasEmailItem refused;
        refused.setServerId(QStringLiteral("3"));
        refused.setSourceFolderId(MailStoreFixture::kFolderId);
        QVERIFY(mFixture->store()->undoRefusedMoves({refused}));
        const QList<EasEmailItem> left = mFixture->store()->movedEmails();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().serverId(), QStringLiteral("4"));
        // Going back means both fields: the parent is the source folder again and the previous
        // parent is cleared. If the latter stayed, the mail would still look moved.
        const QMailMessageMetaData undone(moved.id());
        QCOMPARE(undone.parentFolderId(), source);
        QVERIFY(!undone.previousParentFolderId().isValid());
    }

    void localChangesAreToldWithTheirFolders_data()
    {
        QTest::addColumn<QString>("change");
        // Server ids of the folders told of; none for a write that agrees
        // with the server.
        QTest::addColumn<QStringList>("folders");
        const QStringList folder{MailStoreFixture::kFolderId};
        QTest::newRow("read") << "read" << folder;
        QTest::newRow("read-by-another-process") << "read-elsewhere" << folder;
        // A move concerns two folders, so both are expected, the target and the source. The rows
        // for reading and removing expect the mail's own folder.
        QTest::newRow("moved-to-the-inbox") << "move" << QStringList{MailStoreFixture::kInboxId, MailStoreFixture::kFolderId};
        QTest::newRow("removed") << "remove" << folder;
        // Mail "1" is already read on the server. Writing "read" again changes the store and
        // brings its notice, yet nothing has to be sent, so no folder may be told.
        QTest::newRow("read-as-on-the-server") << "same" << QStringList();
    }

    // What the user changes on the phone is told with the folders to sync;
    // a write that leaves a mail as the server has it, as the engine's own
    // are, is not.
    void localChangesAreToldWithTheirFolders()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, folders);
        QMailStore *store = mFixture->mailStore();
        // All three spies are set up before the change. This one watches the storage under test;
        // the other two watch the notices of the mail store from which it learns of changes.
        QSignalSpy told(mFixture->store(), &MailStorage::messagesChanged);
        QSignalSpy updated(store, &QMailStore::messagesUpdated);
        QSignalSpy recorded(store, &QMailStore::messageRemovalRecordsAdded);
        if (change == QLatin1String("read-elsewhere")) {
            QVERIFY(markFromAnotherProcess(QStringLiteral("2"), true));
        } else if (change == QLatin1String("remove")) {
            // A removal leaves no mail behind to compare. CreateRemovalRecord makes the store keep
            // a record of it, and it is announced by a signal of its own, which is why the wait
            // below picks its spy by the kind of change.
            QVERIFY(store->removeMessages(QMailMessageKey::serverUid(QStringLiteral("5")), QMailStore::CreateRemovalRecord));
        } else {
            // Chooses the mail by the kind of change: "3" for the move, "1" for the write that
            // agrees with the server, "2" otherwise. In the last two cases the same write follows,
            // setting the mail to read.
            QMailMessage message = mFixture->message(change == QLatin1String("move") ? QStringLiteral("3") : change == QLatin1String("same") ? QStringLiteral("1") : QStringLiteral("2"));
            if (change == QLatin1String("move")) {
                message.setPreviousParentFolderId(message.parentFolderId());
                message.setParentFolderId(mFixture->folderId(MailStoreFixture::kInboxId));
            } else {
                message.setStatus(QMailMessage::Read, true);
            }
            QVERIFY(store->updateMessage(&message));
        }
        // The store's notice reaches the mail store first.
        QVERIFY((change == QLatin1String("remove") ? recorded : updated).wait(20000));
        // Checked only after the store's own notice has come. Looking earlier would find the list
        // empty in the other rows as well and prove nothing.
        if (folders.isEmpty()) {
            QVERIFY(told.isEmpty());
            return;
        }
        // Exactly one notice is expected, also for the move with its two folders: a second one
        // would mean a second synchronisation. first().first() is the first argument of the first
        // notice, the list of local folder ids, and both lists are sorted because their order is
        // left open.
        QCOMPARE(told.size(), 1);
        QStringList expected;
        for (const QString &serverId : qAsConst(folders))
            expected << localFolder(mFixture->folderId(serverId));
        QStringList got = told.first().first().toStringList();
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    // The mark a sync writes on the read change it takes up is no news: it
    // would bring another synchronisation of the folder.
    void syncsOwnReadMarkIsNoNews()
    {
        QMailStore *store = mFixture->mailStore();
        QSignalSpy told(mFixture->store(), &MailStorage::messagesChanged);
        QSignalSpy updated(store, &QMailStore::messagesUpdated);
        QMailMessage message = mFixture->message(QStringLiteral("2"));
        message.setStatus(QMailMessage::Read, true);
        QVERIFY(store->updateMessage(&message));
        QVERIFY(updated.wait(20000));
        QCOMPARE(told.size(), 1);
        // The count taken here marks the point before the sync reads the change. updatedEmails()
        // then writes its mark into the mail, which the store announces like any other write, so a
        // further notice is waited for and messagesChanged must still stand at one.
        const int notices = updated.size();
        QCOMPARE(mFixture->store()->updatedEmails(folder()).size(), 1);
        // Waits on the count and not on the next signal, so the check holds however the notice
        // arrives after updatedEmails(). Without this wait the last comparison could run before
        // the notice had been handled.
        QTRY_VERIFY_WITH_TIMEOUT(updated.size() > notices, 20000);
        QCOMPARE(told.size(), 1);
    }

    // A removal record the engine writes itself goes up with the sync that
    // wrote it: no synchronisation more for it, while a user's removal that
    // follows is still told.
    void enginesOwnDeletionIsNoNews()
    {
        QMailStore *store = mFixture->mailStore();
        QSignalSpy told(mFixture->store(), &MailStorage::messagesChanged);
        QSignalSpy recorded(store, &QMailStore::messageRemovalRecordsAdded);
        // No stored mail has the id "77"; the engine writes a bare removal record for the folder.
        // The store announces such a record in the same way as one left by a user's removal, so
        // the storage has to tell the two apart itself.
        QVERIFY(mFixture->store()->addDeletion(folder(), QStringLiteral("77")));
        QVERIFY(recorded.wait(20000));
        QVERIFY(told.isEmpty());

        // The second half guards against the easy wrong answer of ignoring removal notices
        // altogether. After the engine's record has been passed over, a user's removal in the same
        // folder must still be told, once and with that folder.
        QVERIFY(store->removeMessages(QMailMessageKey::serverUid(QStringLiteral("5")), QMailStore::CreateRemovalRecord));
        QVERIFY(recorded.wait(20000));
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().first().toStringList(), QStringList{folder()});
    }

    // The sync of one folder purges its sent-up record by server id while
    // the user, in the mail app, deletes the mail of the same server id in
    // another folder: that deletion still goes up with its own folder.
    void userDeletionOfATwinDuringAPurgeStillGoesUp()
    {
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("other"), QStringLiteral("0"), QStringLiteral("Other"),
                                                                   EasFolderItem::UserCreatedMailFolder)}));
        // A list of one mail, which is then renamed to "5" and put into the new folder. The store
        // now holds two mails of server id "5" in different folders, so a lookup by server id
        // alone finds both.
        QList<EasEmailItem> twin = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(0, 1);
        twin[0].setServerId(QStringLiteral("5"));
        twin[0].setCollectionId(QStringLiteral("other"));
        QVERIFY(mFixture->applyServerChanges(twin));
        const QMailFolderId otherFolder = mFixture->folderId(QStringLiteral("other"));
        const QString other = localFolder(otherFolder);
        QMailStore *store = mFixture->mailStore();
        // The key joins server id and folder, so one of the two mails is removed and the other
        // stays for the hook below. The two checks that follow confirm that just the first
        // deletion is pending.
        QVERIFY(store->removeMessages(QMailMessageKey::serverUid(QStringLiteral("5"))
                                              & QMailMessageKey::parentFolderId(QMailFolderId(folder().toULongLong())),
                                      QMailStore::CreateRemovalRecord));
        QCOMPARE(mFixture->store()->deletedEmails(folder()), QStringList{QStringLiteral("5")});
        QVERIFY(mFixture->store()->deletedEmails(other).isEmpty());

        // After the purge read the records, before it writes.
        int queries = 0;
        bool deleted = false;
        // The hook refers to local variables of this test, and a failing check returns from the
        // middle of it. The guard takes the hook away on each way out, so that it cannot run later
        // with variables that no longer exist.
        const auto unhook = qScopeGuard([] { QMailStore::setQueryHook({}); });
        // Runs within the purge and removes the twin at its second query. The flag is set before
        // the removal, so queries made by the removal itself return at once and do not start
        // another one.
        QMailStore::setQueryHook([&] {
            if (++queries != 2 || deleted)
                return;
            deleted = true;
            store->removeMessages(QMailMessageKey::serverUid(QStringLiteral("5"))
                                          & QMailMessageKey::parentFolderId(otherFolder),
                                  QMailStore::CreateRemovalRecord);
        });
        QVERIFY(mFixture->store()->purgeDeletedEmails(folder(), {QStringLiteral("5")}));
        // Taken away by hand as well, so that the reads below run without it. The flag checked
        // next proves that the removal took place during the purge; if the purge came to make
        // fewer queries, the test would fail here and not pass unnoticed.
        QMailStore::setQueryHook({});
        QVERIFY(deleted);
        // The twin is gone from the phone and its record is still there under its own folder,
        // while the folder that was purged has nothing pending. A purge going by server id alone
        // would have dropped both records, and the server would keep the twin.
        QCOMPARE(store->countMessages(QMailMessageKey::parentFolderId(otherFolder)), 0);
        QVERIFY(mFixture->store()->deletedEmails(folder()).isEmpty());
        QCOMPARE(mFixture->store()->deletedEmails(other), QStringList{QStringLiteral("5")});
    }

    // The user deletes, in another folder, the mail of the server id that a
    // sync purges right then, before the store's notice of the deletion
    // came: the purge keeps the record, and the notice still brings that
    // folder's sync.
    void userDeletionNoticedAfterThePurgeOfItsTwinIsTold()
    {
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("other"), QStringLiteral("0"), QStringLiteral("Other"),
                                                                   EasFolderItem::UserCreatedMailFolder)}));
        QList<EasEmailItem> twin = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(0, 1);
        twin[0].setServerId(QStringLiteral("5"));
        twin[0].setCollectionId(QStringLiteral("other"));
        QVERIFY(mFixture->applyServerChanges(twin));
        const QMailFolderId otherFolder = mFixture->folderId(QStringLiteral("other"));
        const QString other = localFolder(otherFolder);
        QMailStore *store = mFixture->mailStore();
        QSignalSpy recorded(store, &QMailStore::messageRemovalRecordsAdded);
        QVERIFY(store->removeMessages(QMailMessageKey::serverUid(QStringLiteral("5"))
                                              & QMailMessageKey::parentFolderId(QMailFolderId(folder().toULongLong())),
                                      QMailStore::CreateRemovalRecord));
        // The notice of the first removal is waited for before the second spy exists, so what that
        // spy collects later stems from the second removal or from the purge.
        QVERIFY(recorded.wait(20000));
        QCOMPARE(mFixture->store()->deletedEmails(folder()), QStringList{QStringLiteral("5")});

        QSignalSpy told(mFixture->store(), &MailStorage::messagesChanged);
        // No event loop runs between this removal and the purge below. The record is therefore
        // already in the store, while its notice is still on the way when the purge takes the
        // other record of the same server id.
        QVERIFY(store->removeMessages(QMailMessageKey::serverUid(QStringLiteral("5"))
                                              & QMailMessageKey::parentFolderId(otherFolder),
                                      QMailStore::CreateRemovalRecord));
        QVERIFY(mFixture->store()->purgeDeletedEmails(folder(), {QStringLiteral("5")}));
        QCOMPARE(mFixture->store()->deletedEmails(other), QStringList{QStringLiteral("5")});
        // The notice of the user's second deletion.
        QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 2, 20000);
        // The storage's own notice may be queued behind the store's, so what is pending is
        // delivered first. The folders are then gathered from however many notices came, since the
        // test asks only that the other folder is among them.
        QCoreApplication::processEvents();
        QStringList folders;
        for (const QList<QVariant> &arguments : qAsConst(told))
            folders += arguments.first().toStringList();
        QVERIFY2(folders.contains(other), qPrintable(folders.join(QLatin1Char(','))));
    }

    // The same server id "2" exists in two folders here and both mails are removed at once. Each
    // folder must report its own deletions, and purging those of one must leave the other's in
    // place.
    void deletionsAreReportedPerFolderUntilPurged()
    {
        QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("other"), QStringLiteral("0"), QStringLiteral("Other"),
                                                                   EasFolderItem::UserCreatedMailFolder)}));
        QList<EasEmailItem> elsewhere = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(0, 1);
        // The server numbers each folder's mails on its own.
        elsewhere[0].setServerId(QStringLiteral("2"));
        elsewhere[0].setCollectionId(QStringLiteral("other"));
        QVERIFY(mFixture->applyServerChanges(elsewhere));

        // The key names server ids without a folder, so three mails go: "2" and "5" of the first
        // folder and "2" of the other.
        QVERIFY(mFixture->mailStore()->removeMessages(
                QMailMessageKey::serverUid(QStringList{QStringLiteral("2"), QStringLiteral("5")}), QMailStore::CreateRemovalRecord));
        QStringList deleted = mFixture->store()->deletedEmails(folder());
        deleted.sort();
        QCOMPARE(deleted, (QStringList{QStringLiteral("2"), QStringLiteral("5")}));

        const QString other = localFolder(mFixture->folderId(QStringLiteral("other")));
        // An empty list of ids purges nothing. It must not be read as "no restriction", which
        // would drop the folder's pending deletions without the server ever having heard of them.
        QVERIFY(mFixture->store()->purgeDeletedEmails(folder(), {}));
        QCOMPARE(mFixture->store()->deletedEmails(folder()).size(), 2);
        QVERIFY(mFixture->store()->purgeDeletedEmails(folder(), deleted));
        QVERIFY(mFixture->store()->deletedEmails(folder()).isEmpty());
        QCOMPARE(mFixture->store()->deletedEmails(other), QStringList{QStringLiteral("2")});
    }

    // The store gives a removed message's id to the next message it adds. A
    // mail moved from the folder to the Inbox and removed there before its
    // move went up is still the folder's mail on the server: its removal goes
    // to the folder although a mail arrived since holds its old local id, is
    // done once answered there, and the server's word on the removed mail
    // leaves that mail alone.
    void removalKeepsItsFolderWhenTheLocalIdIsTakenAgain()
    {
        // The case needs the removed mail to be the newest one, since that is the one whose local
        // id is given out again. It is therefore added by the test itself and the next mail is
        // added right after its removal.
        const QMailFolderId inbox = mFixture->folderId(MailStoreFixture::kInboxId);
        const EasEmailItem template_ = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).first();
        EasEmailItem newest = template_;
        newest.setServerId(QStringLiteral("30"));
        newest.setSubject(QStringLiteral("Moved and removed"));
        QVERIFY(mFixture->applyServerChanges({newest}));
        QMailMessage moved = mFixture->message(QStringLiteral("30"));
        // Kept apart because this number means two mails in the course of the test: first "30",
        // then "500".
        const QMailMessageId removedId = moved.id();
        moved.setPreviousParentFolderId(moved.parentFolderId());
        moved.setParentFolderId(inbox);
        QVERIFY(mFixture->mailStore()->updateMessage(&moved));
        QVERIFY(mFixture->mailStore()->removeMessage(removedId, QMailStore::CreateRemovalRecord));

        EasEmailItem arrived = template_;
        arrived.setServerId(QStringLiteral("500"));
        arrived.setCollectionId(MailStoreFixture::kInboxId);
        arrived.setSubject(QStringLiteral("Arrived since"));
        QVERIFY(mFixture->applyServerChanges({arrived}));
        // Checks what the rest of the test stands on. If the store stopped giving out local ids
        // again, the test would fail here and not quietly lose its point.
        QCOMPARE(mFixture->message(QStringLiteral("500")).id(), removedId);

        // The mail went to the Inbox on the phone, but that move was not uploaded. The removal
        // must therefore name the folder the server still has the mail in, and the Inbox must have
        // nothing to delete.
        QCOMPARE(mFixture->store()->deletedEmails(folder()), QStringList{QStringLiteral("30")});
        QVERIFY(mFixture->store()->deletedEmails(localFolder(inbox)).isEmpty());

        // The folder's mails come again, the removed one among them, as after
        // a resync; then the server removes it on the device's word.
        EasEmailItem again = newest;
        // With this field among the changed ones, the item stands for an Add of a mail that is
        // stored already. It is passed in the second list, that of changes; the first list takes
        // new mails and the third the ids of deleted ones.
        again.appendChangedField(EasTag::AirSyncBaseFileReference);
        QVERIFY(mFixture->applyServerChanges({}, {again}));
        // Its removal, answered in the folder it went up in, is done.
        QVERIFY(mFixture->store()->purgeDeletedEmails(folder(), {QStringLiteral("30")}));
        QVERIFY(mFixture->store()->deletedEmails(folder()).isEmpty());
        // The server now reports "30" as deleted. An old link from that id to the local id would
        // lead to "Arrived since", so the checks below look at that mail's subject, folder and
        // server id.
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("30")}));
        const QMailMessage kept(removedId);
        QVERIFY(kept.id().isValid());
        QCOMPARE(kept.subject(), QStringLiteral("Arrived since"));
        QCOMPARE(kept.parentFolderId(), inbox);
        QCOMPARE(kept.serverUid(), QStringLiteral("500"));
    }

    // The user removed a mail, and a folder taken again brings it back as a
    // change of that mail together with a new mail, which the store gives
    // the removed mail's local id: the new mail keeps its own content, and
    // the removal still goes up.
    void removedMailDoesNotOverwriteTheNewMailOfItsBatch()
    {
        const EasEmailItem template_ = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).first();
        EasEmailItem removed = template_;
        removed.setServerId(QStringLiteral("40"));
        removed.setSubject(QStringLiteral("Removed by the user"));
        QVERIFY(mFixture->applyServerChanges({removed}));
        const QMailMessageId removedId = mFixture->message(QStringLiteral("40")).id();
        // "Removed by the user" was the last mail added, so its local id is free for the next one,
        // which comes in the batch below.
        QVERIFY(mFixture->mailStore()->removeMessage(removedId, QMailStore::CreateRemovalRecord));

        EasEmailItem arrived = template_;
        arrived.setServerId(QStringLiteral("600"));
        arrived.setSubject(QStringLiteral("New in the batch"));
        EasEmailItem again = removed;
        again.appendChangedField(EasTag::AirSyncBaseFileReference);
        // Both items are in one batch: the new mail "600" takes the freed local id, and the change
        // of "40" is applied with it. Using the local id once known for "40" would write the
        // removed mail's content over the new one.
        QVERIFY(mFixture->applyServerChanges({arrived}, {again}));

        const QMailMessage stored(removedId);
        QVERIFY(stored.id().isValid());
        QCOMPARE(stored.serverUid(), QStringLiteral("600"));
        QCOMPARE(stored.subject(), QStringLiteral("New in the batch"));
        // The removed mail must not come back either. It is neither stored again nor forgotten:
        // its deletion is still waiting to go up.
        QCOMPARE(mFixture->mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("40"))), 0);
        QCOMPARE(mFixture->store()->deletedEmails(folder()), QStringList{QStringLiteral("40")});
    }

    // A folder taken again keeps the mails the user read, moved or removed,
    // with their local ids, and drops the others; the server's adds of the
    // kept mails, which come as changes of stored mails, leave the user's
    // read state and move to be sent.
    void resyncKeepsTheUsersMailChanges()
    {
        // Sets up the four cases a folder taken again has to tell apart: "1" untouched, "2" read,
        // "3" moved to the Inbox and "4" removed with a record.
        const QMailFolderId inbox = mFixture->folderId(MailStoreFixture::kInboxId);
        const QMailMessageId untouched = mFixture->message(QStringLiteral("1")).id();
        QMailMessage read = mFixture->message(QStringLiteral("2"));
        read.setStatus(QMailMessage::Read, true);
        QMailMessage moved = mFixture->message(QStringLiteral("3"));
        moved.setPreviousParentFolderId(moved.parentFolderId());
        moved.setParentFolderId(inbox);
        QVERIFY(mFixture->mailStore()->updateMessages(QList<QMailMessage *>{&read, &moved}));
        QVERIFY(mFixture->mailStore()->removeMessage(mFixture->message(QStringLiteral("4")).id(),
                                                     QMailStore::CreateRemovalRecord));

        QStringList kept;
        const EasFolderItem folderItem =
                EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), MailStoreFixture::kFolderId);
        // The list is filled with the server ids whose local state the cleaning up kept. "4" is
        // among them although its mail is gone, as its removal is still to be sent.
        mFixture->store()->cleanUpFolder(folderItem, &kept);
        kept.sort();
        QCOMPARE(kept, (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
        QVERIFY(!QMailMessageMetaData(untouched).id().isValid());
        // The same local id shows that the mail was kept and not dropped and stored anew; the
        // user's read state hangs on that stored mail. The moved mail likewise stays in the Inbox,
        // though its source folder was cleaned.
        QCOMPARE(mFixture->message(QStringLiteral("2")).id(), read.id());
        QCOMPARE(mFixture->message(QStringLiteral("3")).parentFolderId(), inbox);

        QList<EasEmailItem> again;
        // Copies each item because it is altered. The three whose ids were kept are turned into
        // Adds of stored mails; the recorded sync still holds them with the server's older read
        // state and folder.
        for (EasEmailItem item : MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))) {
            if (!kept.contains(item.serverId()))
                continue;
            item.appendChangedField(EasTag::AirSyncBaseFileReference);
            again.append(item);
        }
        QCOMPARE(again.size(), 3);
        QVERIFY(mFixture->applyServerChanges({}, again));
        // The server's copy of "2" says unread, and the user's "read" must win and still be
        // pending. The move is checked in the same way, and "4" stays a pending deletion.
        QVERIFY(QMailMessage(read.id()).status() & QMailMessage::Read);
        const QList<EasEmailItem> reads = mFixture->store()->updatedEmails(folder());
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().serverId(), QStringLiteral("2"));
        const QList<EasEmailItem> moves = mFixture->store()->movedEmails();
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().destinationFolderId(), MailStoreFixture::kInboxId);
        QCOMPARE(QMailMessage(moved.id()).parentFolderId(), inbox);
        QCOMPARE(mFixture->store()->deletedEmails(folder()), QStringList{QStringLiteral("4")});
        // Limits the count to the fixture's account, so that a mail of another account with the
        // same server id could not disturb it.
        const QMailMessageKey ownAccount = QMailMessageKey::parentAccountId(QMailAccountId(mFixture->accountId()));
        QCOMPARE(mFixture->mailStore()->countMessages(QMailMessageKey::serverUid(QStringLiteral("4")) & ownAccount), 0);
    }

    // The mail application (another process) changes a mail's read state
    // while a window of the server naming that mail is on its way: the
    // store, loaded before, stores the window after it. Whether the window
    // changes the mail or adds it again (a folder taken again), and whether
    // or not the store had read the mail for an upload before the user's
    // change, the user's read state stays and goes up next.
    void readChangeOfAnotherProcessOutlivesTheServersWindow_data()
    {
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<bool>("readHere");
        QTest::addColumn<bool>("retaken");
        QTest::addColumn<bool>("uploadRead");

        // The first two rows cover both directions, the third the Add of a stored mail. In the
        // last row the mail is first read and uploaded and then set back to unread, so the
        // server's copy says "read" while the user's last word is "unread".
        QTest::newRow("change-of-mail-read-here") << "2" << true << false << false;
        QTest::newRow("change-of-mail-unread-here") << "1" << false << false << false;
        QTest::newRow("add-again-of-mail-read-here") << "2" << true << true << false;
        QTest::newRow("change-after-the-upload-was-read") << "2" << false << false << true;
    }

    // In the end the user's state and the server's must stand side by side: Read holds what the
    // user chose, ReadElsewhere what the server has, and since they differ the change is pending.
    // The steps differ by row only in how the store got to know the mail.
    void readChangeOfAnotherProcessOutlivesTheServersWindow()
    {
        QFETCH(QString, serverId);
        QFETCH(bool, readHere);
        QFETCH(bool, retaken);
        QFETCH(bool, uploadRead);
        QList<EasEmailItem> sent;
        if (uploadRead) {
            // Read here, and read for the upload; unread again before the
            // answer comes.
            QVERIFY(markFromAnotherProcess(serverId, !readHere));
            // The list is held back and confirmed further down, after the user's second change, as
            // happens when the answer to an upload is slow.
            sent = mFixture->store()->updatedEmails(folder());
            QCOMPARE(sent.size(), 1);
        }
        QVERIFY(markFromAnotherProcess(serverId, readHere));
        // The confirmation is for the state that went up, not for the one the mail has now. Taking
        // it as a word on the mail's present state would end the newer change before it was sent.
        if (uploadRead)
            QVERIFY(mFixture->store()->successfullyUpdatedEmails(sent));

        // The server's copy holds the state it had before the user's change
        // (or, after the upload, the state that went up).
        EasEmailItem item;
        for (const EasEmailItem &added : MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))) {
            if (added.serverId() == serverId)
                item = added;
        }
        QCOMPARE(item.serverId(), serverId);
        // For "2" with readHere true the window says unread, the state before the change. For the
        // upload row readHere is false, so it says read, the state that went up. In both cases it
        // is the opposite of what the phone holds.
        item.setRead(!readHere);
        if (retaken) {
            item.appendChangedField(EasTag::AirSyncBaseFileReference);
        } else {
            // A plain change names just the fields the server sent. Here these are the read state
            // and the two ids, so the rest of the item does not count.
            item.clearChangedFields();
            for (unsigned int code : {EasTag::EmailRead, EasTag::AirSyncCollectionId, EasTag::AirSyncServerId})
                item.appendChangedField(code);
        }
        QVERIFY(mFixture->applyServerChanges({}, {item}));

        const QMailMessage message = mFixture->message(serverId);
        QCOMPARE(bool(message.status() & QMailMessage::Read), readHere);
        // The server's word is not thrown away but kept as its side of the comparison. Were it
        // dropped, a later reading could not tell whether the user's state still has to go up.
        QCOMPARE(bool(message.status() & QMailMessage::ReadElsewhere), !readHere);
        const QList<EasEmailItem> changed = mFixture->store()->updatedEmails(folder());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().serverId(), serverId);
        QCOMPARE(changed.first().read(), readHere);
    }

    // The user (the mail application, or a download) writes a mail after
    // the store read it for a server batch and before the batch is written:
    // the write stands, what goes up goes up, and the server's change is
    // applied on what the phone holds now.
    void deviceWriteWhileTheBatchIsStoredStays_data()
    {
        QTest::addColumn<QString>("road"); // the server's batch: "change", "readd" (an Add of a stored mail), "delete"
        QTest::addColumn<QString>("edit"); // the user's write

        QTest::newRow("change-meets-read") << "change" << "read";
        QTest::newRow("change-meets-flag") << "change" << "flag";
        QTest::newRow("change-meets-move") << "change" << "move";
        QTest::newRow("change-meets-deletion") << "change" << "delete";
        QTest::newRow("change-meets-edited-draft") << "change" << "edit";
        QTest::newRow("change-meets-download") << "change" << "download";
        QTest::newRow("readd-meets-download") << "readd" << "download";
        QTest::newRow("delete-meets-new-draft-in-its-id") << "delete" << "reuse";
    }

    // The hook makes the user's write while the store is writing the batch, and the checks then
    // ask for both results on one mail. Each expectation is written as a comparison with the row's
    // edit, so a row also proves that the other edits did not appear.
    void deviceWriteWhileTheBatchIsStoredStays()
    {
        QFETCH(QString, road);
        QFETCH(QString, edit);
        const QList<EasEmailItem> adds = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"));
        // A deleted mail's id goes to the next new one when it is the last.
        const QString serverId = road == QLatin1String("delete") ? adds.last().serverId() : QStringLiteral("2");
        const QMailMessageId id = mFixture->message(serverId).id();
        QVERIFY(id.isValid());
        const QMailFolderId inbox = mFixture->folderId(MailStoreFixture::kInboxId);
        const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id.toULongLong(), false);
        QMailMessageId draft;
        bool edited = false;
        // Runs at the point where the store is about to write what it has worked out from an
        // earlier read. Taking itself away first lets it act once, and the user's own write within
        // it does not call it again.
        QMailStore::setConditionalWriteHook([&] {
            QMailStore::setConditionalWriteHook(nullptr);
            // Loaded inside the hook, so the edit starts from the mail as it is stored at that
            // moment, as another application would see it.
            QMailMessage message(id);
            if (edit == QLatin1String("read")) {
                edited = markFromAnotherProcess(serverId, true);
            } else if (edit == QLatin1String("download")) {
                edited = mFixture->store()->updateMessagePart(id.toULongLong(), waiting.last(), QString(), kPdf, QString());
            } else if (edit == QLatin1String("delete") || edit == QLatin1String("reuse")) {
                edited = mFixture->mailStore()->removeMessage(id, QMailStore::CreateRemovalRecord);
                if (edit == QLatin1String("reuse")) {
                    // The draft is added right after the removal so that it takes the freed local
                    // id. Its id is read after adding, and the checks compare it with the old one.
                    QMailMessage saved = outgoing(QStringLiteral("A draft of the phone"));
                    edited = edited && mFixture->mailStore()->addMessage(&saved);
                    draft = saved.id();
                }
            } else {
                if (edit == QLatin1String("flag")) {
                    message.setStatus(QMailMessage::Important, true);
                } else if (edit == QLatin1String("move")) {
                    message.setPreviousParentFolderId(message.parentFolderId());
                    message.setParentFolderId(inbox);
                } else {
                    message.setSubject(QStringLiteral("Edited on the phone"));
                }
                // The result is kept in a variable and checked after the batch. It also shows that
                // the hook ran at all: were it not called, the variable would still be false.
                edited = mFixture->mailStore()->updateMessage(&message);
            }
        });
        const auto noHook = qScopeGuard([] { QMailStore::setConditionalWriteHook(nullptr); });

        EasEmailItem item;
        for (const EasEmailItem &added : adds) {
            if (added.serverId() == serverId)
                item = added;
        }
        if (road == QLatin1String("readd")) {
            item.appendChangedField(EasTag::AirSyncBaseFileReference);
        } else {
            // The "change" road carries high importance besides the read state. That gives the
            // server's part a visible trace, HighPriority, which none of the user's edits sets, so
            // it can be seen that the change was applied and not just skipped.
            item.clearChangedFields();
            for (unsigned int code : {EasTag::EmailRead, EasTag::EmailImportance, EasTag::AirSyncCollectionId,
                                      EasTag::AirSyncServerId})
                item.appendChangedField(code);
            item.setImportance(EasEmailItem::HighImportance);
        }
        item.setRead(false);
        QList<EasEmailItem> changed;
        QStringList deleted;
        if (road == QLatin1String("delete"))
            deleted.append(serverId);
        else
            changed.append(item);
        QVERIFY(mFixture->applyServerChanges({}, changed, deleted));
        QVERIFY(edited);

        // The server's Delete meant the mail that was removed, not the draft now stored under its
        // id. The draft must stand, and the user's deletion stays recorded under the old server
        // id.
        if (edit == QLatin1String("reuse")) {
            QCOMPARE(draft, id);
            QCOMPARE(QMailMessageMetaData(draft).subject(), QStringLiteral("A draft of the phone"));
            QCOMPARE(mFixture->store()->deletedEmails(folder()), QStringList{serverId});
            return;
        }
        // A change from the server must not bring back a mail the user has just removed; the
        // removal stays pending.
        if (edit == QLatin1String("delete")) {
            QVERIFY(!QMailMessageMetaData(id).id().isValid());
            QCOMPARE(mFixture->store()->deletedEmails(folder()), QStringList{serverId});
            return;
        }
        const QMailMessage message(id);
        // High priority is expected on the "change" road alone, since the item of the "readd" road
        // leaves importance as it was recorded. The checks below go through the user's edits one
        // by one.
        QCOMPARE(bool(message.status() & QMailMessage::HighPriority), road == QLatin1String("change"));
        QCOMPARE(bool(message.status() & QMailMessage::Read), edit == QLatin1String("read"));
        QCOMPARE(bool(message.status() & QMailMessage::Important), edit == QLatin1String("flag"));
        QCOMPARE(message.parentFolderId(), edit == QLatin1String("move") ? inbox : mFixture->folderId(MailStoreFixture::kFolderId));
        QCOMPARE(mFixture->store()->movedEmails().size(), edit == QLatin1String("move") ? 1 : 0);
        QCOMPARE(mFixture->store()->updatedEmails(folder()).size(), edit == QLatin1String("read") ? 1 : 0);
        QCOMPARE(message.subject() == QLatin1String("Edited on the phone"), edit == QLatin1String("edit"));
        QCOMPARE(mFixture->store()->isAttachmentDownloaded(id.toULongLong(), waiting.last()),
                 edit == QLatin1String("download"));
        if (edit == QLatin1String("download"))
            QCOMPARE(message.partAt(QMailMessagePart::Location(waiting.last())).body().data(QMailMessageBody::Decoded), kPdf);
    }

    // The user marks or flags a mail after the store read it to write a
    // server's answer or a download into it: both stand.
    void deviceWriteWhileAnAnswerIsStoredStays_data()
    {
        QTest::addColumn<QString>("road"); // what the store writes
        QTest::addColumn<QString>("edit"); // the user's write meanwhile: "read", "unread", "flag"

        QTest::newRow("move-answer-meets-read") << "move-answer" << "read";
        QTest::newRow("refused-move-meets-flag") << "refused-move" << "flag";
        QTest::newRow("read-confirmed-meets-unread") << "read-confirmed" << "unread";
        QTest::newRow("body-fetch-meets-flag") << "body-fetch" << "flag";
        QTest::newRow("download-meets-read") << "download" << "read";
    }

    // One mail goes through five kinds of answer, and in the middle of storing each the user
    // changes a flag. The preparation comes first, then the hook is set, then the answer is
    // stored, and last both results are checked.
    void deviceWriteWhileAnAnswerIsStoredStays()
    {
        QFETCH(QString, road);
        QFETCH(QString, edit);
        const QMailFolderId source = mFixture->folderId(MailStoreFixture::kFolderId);
        const QMailFolderId inbox = mFixture->folderId(MailStoreFixture::kInboxId);
        const QMailMessageId id = mFixture->message(QStringLiteral("2")).id();
        QList<EasEmailItem> sent;
        // This matches "move-answer" as well as "refused-move", since both need a pending move.
        // The body fetch and the download need no preparation.
        if (road.contains(QLatin1String("move"))) {
            QMailMessage moved(id);
            moved.setPreviousParentFolderId(source);
            moved.setParentFolderId(inbox);
            QVERIFY(mFixture->mailStore()->updateMessage(&moved));
            sent = mFixture->store()->movedEmails();
        } else if (road == QLatin1String("read-confirmed")) {
            QMailMessageMetaData read(id);
            read.setStatus(QMailMessage::Read, true);
            QVERIFY(mFixture->mailStore()->updateMessage(&read));
            sent = mFixture->store()->updatedEmails(folder());
        }
        // Set only after the preparing writes, which might otherwise set it off too early. A
        // failed check inside it ends the hook alone, not the test, but is still recorded as a
        // failure.
        QMailStore::setConditionalWriteHook([&] {
            QMailStore::setConditionalWriteHook(nullptr);
            QMailMessageMetaData message(id);
            if (edit == QLatin1String("flag"))
                message.setStatus(QMailMessage::Important, true);
            else
                message.setStatus(QMailMessage::Read, edit == QLatin1String("read"));
            QVERIFY(mFixture->mailStore()->updateMessage(&message));
        });
        const auto noHook = qScopeGuard([] { QMailStore::setConditionalWriteHook(nullptr); });

        const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id.toULongLong(), false);
        EasBodyContainer body;
        body.setType(EasBodyContainer::PlainTextBody);
        body.setData(QStringLiteral("The whole text"));
        if (road == QLatin1String("move-answer")) {
            QCOMPARE(sent.size(), 1);
            EasEmailItem done = sent.first();
            done.setServerId(QStringLiteral("inbox-2"));
            done.setCollectionId(MailStoreFixture::kInboxId);
            done.clearChangedFields();
            done.appendChangedField(EasTag::AirSyncServerId);
            done.setPreviousServerId(QStringLiteral("2"));
            QVERIFY(EasDatabase::instance()->updateMovedEmailItems(mFixture->accountId(), {done}));
            QVERIFY(mFixture->store()->updateMovedEmails({done}));
        } else if (road == QLatin1String("refused-move")) {
            EasEmailItem refused;
            refused.setServerId(QStringLiteral("2"));
            refused.setSourceFolderId(MailStoreFixture::kFolderId);
            QVERIFY(mFixture->store()->undoRefusedMoves({refused}));
        } else if (road == QLatin1String("read-confirmed")) {
            // Confirms the "read" that was uploaded, while the hook sets the mail to unread during
            // the write. Of the two, ReadElsewhere has to follow the answer and Read the user.
            QVERIFY(mFixture->store()->successfullyUpdatedEmails(sent));
        } else if (road == QLatin1String("body-fetch")) {
            QVERIFY(mFixture->store()->updateBodyPart(id.toULongLong(), body));
        } else {
            QVERIFY(mFixture->store()->updateMessagePart(id.toULongLong(), waiting.last(), QString(), kPdf, QString()));
        }

        const QMailMessage message(id);
        QCOMPARE(bool(message.status() & QMailMessage::Important), edit == QLatin1String("flag"));
        // Holds for the flag rows too: mail "2" starts unread, and neither a flag nor the answer
        // stored with it may change that.
        QCOMPARE(bool(message.status() & QMailMessage::Read), edit == QLatin1String("read"));
        if (road == QLatin1String("move-answer")) {
            QCOMPARE(message.serverUid(), QStringLiteral("inbox-2"));
            QVERIFY(mFixture->store()->movedEmails().isEmpty());
        } else if (road == QLatin1String("refused-move")) {
            QCOMPARE(message.parentFolderId(), source);
            QVERIFY(!message.previousParentFolderId().isValid());
        } else if (road == QLatin1String("read-confirmed")) {
            QVERIFY(message.status() & QMailMessage::ReadElsewhere);
            // Confirmed as read and unread on the phone gives a new pending change, with unread as
            // its value. This is how the user's later word reaches the server.
            const QList<EasEmailItem> next = mFixture->store()->updatedEmails(folder());
            QCOMPARE(next.size(), 1);
            QCOMPARE(next.first().read(), false);
        } else if (road == QLatin1String("body-fetch")) {
            QVERIFY(message.findPlainTextContainer());
            QCOMPARE(message.findPlainTextContainer()->body().data(), QStringLiteral("The whole text"));
        } else {
            QVERIFY(mFixture->store()->isAttachmentDownloaded(id.toULongLong(), waiting.last()));
        }
    }

    // The user takes a mail back out of the Outbox and edits it after the
    // store read it to give it its Message-ID, or to set it aside after a
    // send left in doubt: the withdrawal and the edit stand.
    void withdrawalWhileTheSendIsPreparedStays_data()
    {
        QTest::addColumn<bool>("setAside");
        QTest::newRow("message-id") << false;
        QTest::newRow("set-aside") << true;
    }

    // The user's withdrawal falls into the store's own write to the mail. That write must not
    // bring back the Outbox flag or the old subject, and hasLeftOutbox() must then report the
    // withdrawal to whoever goes on with the send.
    void withdrawalWhileTheSendIsPreparedStays()
    {
        QFETCH(bool, setAside);
        QMailMessage mail = outgoing(QStringLiteral("Going out"));
        mail.setStatus(QMailMessage::Outbox, true);
        QVERIFY(mFixture->mailStore()->addMessage(&mail));
        const QString localId = QString::number(mail.id().toULongLong());
        // Changes three things in one write: the Outbox flag goes, the Draft flag comes, and the
        // subject is edited. The subject shows whether the store wrote its earlier copy of the
        // mail over the edit.
        QMailStore::setConditionalWriteHook([&] {
            QMailStore::setConditionalWriteHook(nullptr);
            QMailMessage withdrawn(mail.id());
            withdrawn.setStatus(QMailMessage::Outbox, false);
            withdrawn.setStatus(QMailMessage::Draft, true);
            withdrawn.setSubject(QStringLiteral("Edited after all"));
            QVERIFY(mFixture->mailStore()->updateMessage(&withdrawn));
        });
        const auto noHook = qScopeGuard([] { QMailStore::setConditionalWriteHook(nullptr); });

        // Both calls succeed although the mail was withdrawn under them: setting aside gives true
        // and the Message-ID is not empty. The caller learns of the withdrawal from
        // hasLeftOutbox(), not from these results.
        if (setAside)
            QVERIFY(mFixture->store()->setAsideUnconfirmedSend(localId));
        else
            QVERIFY(!mFixture->store()->outgoingMessageId(localId).isEmpty());
        const QMailMessage stored(mail.id());
        QCOMPARE(stored.subject(), QStringLiteral("Edited after all"));
        QVERIFY(!(stored.status() & QMailMessage::Outbox));
        QVERIFY(mFixture->store()->hasLeftOutbox(localId));
    }


    // The Message-ID a send records is the one its text carries, byte for
    // byte, whatever the sender's domain is written in.
    void messageIdIsTheOneSent_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("domain");
        QTest::newRow("ascii-domain") << "bob@example.test" << "example.test";
        // A header has to be ASCII, so the domain appears in its encoded form. The recorded id
        // must use the same form as the text, or a later search for the id would not find the
        // mail.
        QTest::newRow("non-ascii-domain") << QString::fromUtf8("anna@bücher.example") << "xn--bcher-kva.example";
        // A sender without a domain still gets a complete id, with "localhost" after the at sign.
        QTest::newRow("no-domain") << "anna" << "localhost";
    }

    void messageIdIsTheOneSent()
    {
        QFETCH(QString, sender);
        QFETCH(QString, domain);
        QMailMessage message = outgoing(QStringLiteral("To go"));
        message.setFrom(QMailAddress(QStringLiteral("Anna"), sender));
        message.setStatus(QMailMessage::Outbox, true);
        QVERIFY(mFixture->mailStore()->addMessage(&message));
        const QString localId = QString::number(message.id().toULongLong());

        // The id comes with its angle brackets, as the check for the closing one shows. The next
        // check finds the mail among the Outbox messages by local id and this mark together, so
        // the mark has been stored with the mail.
        const QString mark = mFixture->store()->outgoingMessageId(localId);
        QVERIFY(mark.endsWith(QLatin1Char('@') + domain + QLatin1Char('>')));
        QVERIFY(mFixture->store()->holdsMessage(message.id().toULongLong(), MailStorage::OutboxMessage, mark));
        // Looks for the header at the start of a line, either after a line break or at the very
        // beginning of the text, so that the id inside some other header would not count. The
        // first 600 bytes are printed on failure.
        const QByteArray mime = mFixture->store()->outgoingMime(localId, false).mime;
        QVERIFY2(mime.contains("\nMessage-ID: " + mark.toLatin1() + "\r\n") || mime.startsWith("Message-ID: " + mark.toLatin1()),
                 mime.left(600).constData());
    }

    // the user removed the newest mail and wrote a draft, which took
    // its local id, before an answer about the removed mail is stored (a
    // fetch of its content, a body download, its confirmed move): the
    // draft stays the user's.
    void answerForARemovedMailLeavesTheDraftInItsId_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("fetched-change") << "fetched-change";
        QTest::newRow("body-fetch") << "body-fetch";
        QTest::newRow("move-answer") << "move-answer";
        QTest::newRow("attachment-download") << "attachment-download";
    }

    // Each road holds an answer that was meant for mail "30" and names its local id, which by then
    // belongs to a draft. Results of the storing calls are not looked at; what counts is that the
    // draft's subject, folder, text and missing server id are as the user left them.
    void answerForARemovedMailLeavesTheDraftInItsId()
    {
        QFETCH(QString, road);
        const QMailFolderId inbox = mFixture->folderId(MailStoreFixture::kInboxId);
        EasEmailItem newest = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).first();
        newest.setServerId(QStringLiteral("30"));
        newest.setSubject(QStringLiteral("Removed by the user"));
        QVERIFY(mFixture->applyServerChanges({newest}));
        QMailMessage mail = mFixture->message(QStringLiteral("30"));
        const QMailMessageId id = mail.id();
        QList<EasEmailItem> sent;
        // The move has to be read before the mail is removed, because the answer is later made
        // from that item, which still refers to the old mail.
        if (road == QLatin1String("move-answer")) {
            mail.setPreviousParentFolderId(mail.parentFolderId());
            mail.setParentFolderId(inbox);
            QVERIFY(mFixture->mailStore()->updateMessage(&mail));
            sent = mFixture->store()->movedEmails();
            QCOMPARE(sent.size(), 1);
        }
        QVERIFY(mFixture->mailStore()->removeMessage(id, QMailStore::CreateRemovalRecord));
        QMailMessage draft = outgoing(QStringLiteral("A draft of the phone"));
        draft.setStatus(QMailMessage::Draft, true);
        // The draft gets a file of its own, so the place named by the late download exists in it
        // too. A check that merely looks whether the message has such a part would therefore not
        // be enough to protect it.
        if (road == QLatin1String("attachment-download")) {
            QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
            disposition.setFilename("report.pdf");
            draft.setAttachments({QMailMessagePart::fromData(kPdf, disposition,
                                                             QMailMessageContentType("application/pdf"),
                                                             QMailMessageBody::Base64)});
        }
        QVERIFY(mFixture->mailStore()->addMessage(&draft));
        // Makes sure the draft really took the removed mail's local id; otherwise the answers
        // below would miss it by chance and the test would say nothing.
        QCOMPARE(draft.id(), id);

        if (road == QLatin1String("fetched-change")) {
            EasEmailItem fetched = newest;
            // The item carries the old local id along with server id "30", as it would when a
            // fetch had begun before the removal. Following the local id alone leads to the draft.
            fetched.setLocalId(QString::number(id.toULongLong()));
            EasBodyContainer body;
            body.setType(EasBodyContainer::PlainTextBody);
            body.setData(QStringLiteral("The server's text"));
            fetched.setBody(body);
            fetched.clearChangedFields();
            for (unsigned int code : {EasTag::AirSyncServerId, EasTag::EmailSubject, EasTag::AirSyncBaseBody})
                fetched.appendChangedField(code);
            QList<EasEmailItem> added;
            QList<EasEmailItem> changed{fetched};
            mFixture->store()->updateEmails(added, changed, {}, MailStoreFixture::kFolderId);
        } else if (road == QLatin1String("body-fetch")) {
            EasBodyContainer body;
            body.setType(EasBodyContainer::PlainTextBody);
            body.setData(QStringLiteral("The server's text"));
            mFixture->store()->updateBodyPart(id.toULongLong(), body);
        } else if (road == QLatin1String("attachment-download")) {
            // With true the list also holds parts whose content is present, such as the draft's
            // own file. With false it would give just those still waiting for a download.
            const QStringList held = mFixture->store()->queryAttachmentsLocations(id.toULongLong(), true);
            QCOMPARE(held.size(), 1);
            mFixture->store()->updateMessagePart(id.toULongLong(), held.first(), QString(), QByteArray("the server's attachment"), QString());
            const QMailMessage kept(id);
            QCOMPARE(kept.partAt(QMailMessagePart::Location(held.first())).body().data(QMailMessageBody::Decoded), kPdf);
        } else {
            EasEmailItem done = sent.first();
            done.setServerId(QStringLiteral("inbox-30"));
            done.setCollectionId(MailStoreFixture::kInboxId);
            done.clearChangedFields();
            done.appendChangedField(EasTag::AirSyncServerId);
            done.setPreviousServerId(QStringLiteral("30"));
            QVERIFY(EasDatabase::instance()->updateMovedEmailItems(mFixture->accountId(), {done}));
            mFixture->store()->updateMovedEmails({done});
        }

        const QMailMessage kept(id);
        QCOMPARE(kept.subject(), QStringLiteral("A draft of the phone"));
        // An empty server id shows that the draft was not taken for the mail the answer was about.
        // With "30" or "inbox-30" it would from then on be treated as a mail of the server.
        QCOMPARE(kept.serverUid(), QString());
        QVERIFY(!kept.previousParentFolderId().isValid());
        QCOMPARE(kept.parentFolderId(), inbox);
        QVERIFY(kept.findPlainTextContainer());
        QCOMPARE(kept.findPlainTextContainer()->body().data(), QString::fromUtf8("Grüße, Bob"));
    }


    // the user removes the mail after the store read it to write a
    // download into it: the download is not reported stored.
    void downloadIntoAMailRemovedMeanwhileIsNotStored_data()
    {
        QTest::addColumn<bool>("body");
        QTest::newRow("body-fetch") << true;
        QTest::newRow("attachment") << false;
    }

    // The mail vanishes between the store's read and its write. The call must return false, so
    // that its caller does not report content as present that is nowhere stored.
    void downloadIntoAMailRemovedMeanwhileIsNotStored()
    {
        QFETCH(bool, body);
        const QMailMessageId id = mFixture->message(QStringLiteral("2")).id();
        const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id.toULongLong(), false);
        QVERIFY(!waiting.isEmpty());
        // The removal runs at the moment the store is about to write the download. Both kinds,
        // text and attachment, are written into an existing mail and so both meet the gap.
        QMailStore::setConditionalWriteHook([&] {
            QMailStore::setConditionalWriteHook(nullptr);
            QVERIFY(mFixture->mailStore()->removeMessage(id, QMailStore::CreateRemovalRecord));
        });
        const auto noHook = qScopeGuard([] { QMailStore::setConditionalWriteHook(nullptr); });
        EasBodyContainer text;
        text.setType(EasBodyContainer::PlainTextBody);
        text.setData(QStringLiteral("The whole text"));
        const bool stored = body ? mFixture->store()->updateBodyPart(id.toULongLong(), text)
                                 : mFixture->store()->updateMessagePart(id.toULongLong(), waiting.last(), QString(), kPdf, QString());
        // The late write must not create the mail again, which would undo the user's removal.
        QVERIFY(!QMailMessageMetaData(id).id().isValid());
        QVERIFY(!stored);
    }

    // One batch naming a mail twice applies both, in order, the later on
    // what the earlier left: a second change of other fields, a change of
    // a mail the batch added, a change of a mail the batch then deletes.
    void sameMailTwiceInABatchAppliesBothInOrder_data()
    {
        QTest::addColumn<QString>("order");
        QTest::newRow("change-then-change") << "change-then-change";
        QTest::newRow("add-then-change") << "add-then-change";
        QTest::newRow("change-then-delete-of-moved-mail") << "change-then-delete";
    }

    // Read and HighPriority serve as traces of the first and second change. Where two changes are
    // passed both must be there afterwards: losing the first means the second was applied on an
    // old copy, losing the second means the repeated id was dropped.
    void sameMailTwiceInABatchAppliesBothInOrder()
    {
        QFETCH(QString, order);
        // The item holds both values, read and high importance, but names one of them as changed.
        // So a change that applied the item as a whole would set both flags and fail the row that
        // passes just one change.
        const auto change = [](const QString &serverId, unsigned int field) {
            EasEmailItem item;
            item.setServerId(serverId);
            item.setCollectionId(MailStoreFixture::kFolderId);
            item.appendChangedField(field);
            item.appendChangedField(EasTag::AirSyncServerId);
            item.setRead(true);
            item.setImportance(EasEmailItem::HighImportance);
            return item;
        };
        // "9" is not among the recorded mails and so is new to the store; "3" is stored already.
        const QString serverId = order == QLatin1String("add-then-change") ? QStringLiteral("9") : QStringLiteral("3");
        QList<EasEmailItem> added;
        QList<EasEmailItem> changed{change(serverId, EasTag::EmailRead)};
        QStringList deleted;
        if (order == QLatin1String("add-then-change")) {
            EasEmailItem mail = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).first();
            mail.setServerId(serverId);
            mail.setRead(false);
            added.append(mail);
            changed.append(change(serverId, EasTag::EmailImportance));
        } else if (order == QLatin1String("change-then-change")) {
            changed.append(change(serverId, EasTag::EmailImportance));
        } else {
            // The user moved it, so the server's Delete leaves it.
            QMailMessage moved = mFixture->message(serverId);
            moved.setPreviousParentFolderId(moved.parentFolderId());
            moved.setParentFolderId(mFixture->folderId(MailStoreFixture::kInboxId));
            QVERIFY(mFixture->mailStore()->updateMessage(&moved));
            deleted.append(serverId);
        }
        const QMailMessageId id = order == QLatin1String("add-then-change") ? QMailMessageId()
                                                                             : mFixture->message(serverId).id();
        // Both flags must be clear at the start, or finding them later would prove nothing. For
        // the added mail the id is still invalid, and its empty status passes as well.
        QVERIFY(!(QMailMessageMetaData(id).status() & (QMailMessage::Read | QMailMessage::HighPriority)));

        QVERIFY(mFixture->applyServerChanges(added, changed, deleted));
        // Looked up by local id where there was one before the batch. In the deletion row a lookup
        // by server id would find nothing, since the mail stays but loses its server id.
        const QMailMessageMetaData stored(id.isValid() ? id : mFixture->message(serverId).id());
        QVERIFY(stored.id().isValid());
        QVERIFY(stored.status() & QMailMessage::Read);
        QVERIFY(stored.status() & QMailMessage::ReadElsewhere);
        // High priority comes with the second change, so it is expected where the list holds two.
        // The deletion row passes one change followed by a Delete.
        QCOMPARE(bool(stored.status() & QMailMessage::HighPriority), changed.size() == 2);
        // After the Delete no mail has this server id any more, though the moved mail itself was
        // found above. The phone keeps the user's mail, and the server no longer knows it.
        QCOMPARE(mFixture->mailStore()->countMessages(QMailMessageKey::serverUid(serverId)), deleted.isEmpty() ? 1 : 0);
    }

    // The Bcc header is not in the MIME text sent; it is carried in front of
    // it, whole, however many lines it takes.
    void bccIsCarriedInFrontOfTheMimeText_data()
    {
        QTest::addColumn<QStringList>("bcc");
        QTest::newRow("none") << QStringList();
        QTest::newRow("one") << QStringList{QStringLiteral("carol@example.test")};
        QStringList many;
        // Eight addresses of 43 characters make 344, far more than one header line takes, so the
        // header is folded over several lines. A reader that carried its first line alone would
        // lose most of the recipients.
        for (int i = 0; i < 8; ++i)
            many.append(QStringLiteral("a-rather-long-recipient-name-%1@example.test").arg(i));
        QTest::newRow("folded") << many;
    }

    void bccIsCarriedInFrontOfTheMimeText()
    {
        QFETCH(QStringList, bcc);
        QMailMessage message = outgoing(QStringLiteral("With Bcc"), QMailAddress::fromStringList(bcc));
        QVERIFY(mFixture->mailStore()->addMessage(&message));

        const EasEmailItem item = mFixture->store()->queryMessage(QString::number(message.id().toULongLong()));
        QStringList carried;
        // Splits the text in two: the Bcc lines in front and the MIME text proper. Both are then
        // checked, the first for each address, the second for having no Bcc at all.
        const QByteArray mime = mimeAfterCarriedHeaders(item.body().data(), &carried);
        const QString carriedText = carried.join(QLatin1Char('\n'));
        for (const QString &address : bcc)
            QVERIFY2(carriedText.contains(address), qPrintable(carriedText));
        // Without Bcc recipients nothing may stand in front, not even an empty header.
        QCOMPARE(carried.isEmpty(), bcc.isEmpty());
        const QMailMessage sent = QMailMessage::fromRfc2822(mime);
        QVERIFY(sent.bcc().isEmpty());
        QVERIFY(!mime.contains("Bcc:"));
        QCOMPARE(sent.subject(), QStringLiteral("With Bcc"));
        QCOMPARE(sent.to().first().address(), QStringLiteral("john@example.test"));
        // The recipients keep their display name here, with the comma inside the quotes; the
        // parsed mail above shows that it is still one recipient.
        QCOMPARE(item.recipientsTo(), QStringLiteral("\")Doe, John\" <john@example.test>"));
        QVERIFY(!item.body().smartMimeData());
    }

    void thrownAwayMailIsDiscarded_data()
    {
        QTest::addColumn<int>("fate");
        QTest::addColumn<bool>("discarded");
        // The number stands for what happens to the mail: 0 leaves it alone, 1 gives it the Trash
        // flag, 2 removes it from the store.
        QTest::newRow("waiting") << 0 << false;
        QTest::newRow("in-the-trash") << 1 << true;
        QTest::newRow("removed") << 2 << true;
    }

    // For the removed mail the question is put with an id that no longer belongs to anything. That
    // counts as discarded, so a send still waiting for such a mail can be dropped.
    void thrownAwayMailIsDiscarded()
    {
        QFETCH(int, fate);
        QFETCH(bool, discarded);
        QMailMessage message = outgoing(QStringLiteral("Maybe not"));
        QVERIFY(mFixture->mailStore()->addMessage(&message));
        if (fate == 1) {
            message.setStatus(QMailMessage::Trash, true);
            QVERIFY(mFixture->mailStore()->updateMessage(&message));
        } else if (fate == 2) {
            QVERIFY(mFixture->mailStore()->removeMessage(message.id()));
        }
        QCOMPARE(mFixture->store()->isDiscarded(QString::number(message.id().toULongLong())), discarded);
    }

    // The whole way of an attachment: built into a mail, stored, read back as text and parsed
    // again. Base64 is what lets the zero byte and 0xff of kPdf pass through the text form in
    // which the item's body is held.
    void outgoingAttachmentArrivesIntact()
    {
        QMailMessage message = outgoing(QStringLiteral("Report attached"));
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename("report.pdf");
        message.setAttachments({QMailMessagePart::fromData(kPdf, disposition,
                                                           QMailMessageContentType("application/pdf"),
                                                           QMailMessageBody::Base64)});
        QVERIFY(mFixture->mailStore()->addMessage(&message));

        const EasEmailItem item = mFixture->store()->queryMessage(QString::number(message.id().toULongLong()));
        const QMailMessage sent = QMailMessage::fromRfc2822(item.body().data().toUtf8());
        const QList<QMailMessagePart::Location> attachments = sent.findAttachmentLocations();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(sent.partAt(attachments.first()).body().data(QMailMessageBody::Decoded), kPdf);
        QCOMPARE(sent.partAt(attachments.first()).displayName(), QStringLiteral("report.pdf"));
        QVERIFY(sent.findPlainTextContainer()->body().data().contains(QString::fromUtf8("Grüße, Bob")));
    }

    // A reply or forward is sent smart when it holds the message it answers
    // (which the server then adds itself), and always when it answers a
    // meeting request.
    void smartMimeDecision_data()
    {
        QTest::addColumn<QString>("answered");
        QTest::addColumn<bool>("withPart");
        QTest::addColumn<bool>("smart");

        QTest::newRow("reply-holding-the-original") << "2" << true << true;
        // The rows differ in two points, whether the reply holds the original and whether that is
        // an invitation. "6" is the invitation, and it makes the reply smart even without the
        // original.
        QTest::newRow("reply-without-the-original") << "2" << false << false;
        QTest::newRow("invitation-reply-without-it") << "6" << false << true;
        QTest::newRow("not-a-reply") << "" << false << false;
    }

    // Checks the decision and whom the reply is said to answer. The second part matters because
    // server ids repeat: a mail of the same id is added to another folder, and the reply must
    // still name the original's folder.
    void smartMimeDecision()
    {
        QFETCH(QString, answered);
        QFETCH(bool, withPart);
        QMailMessage reply = outgoing(QStringLiteral("Re: answer"));
        const QMailMessageId original = answered.isEmpty() ? QMailMessageId() : mFixture->message(answered).id();
        reply.setInResponseTo(original);
        // The type is set to Reply in each row, also in the one without an original, so isReply()
        // holds throughout. What makes "not-a-reply" not smart is that it answers no message.
        reply.setResponseType(QMailMessage::Reply);
        if (withPart) {
            QMailMessage mixed = reply;
            // The part refers to the original by its local id and holds no copy. That reference is
            // what marks the reply as holding the message it answers.
            mixed.appendPart(QMailMessagePart::fromMessageReference(
                    original, QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
                    QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
            reply = mixed;
        }
        QVERIFY(mFixture->mailStore()->addMessage(&reply));
        if (!answered.isEmpty()) {
            // Another folder's mail of the same server id.
            QVERIFY(mFixture->addFolders({MailStoreFixture::folderItem(QStringLiteral("other"), QStringLiteral("0"),
                                                                       QStringLiteral("Other"),
                                                                       EasFolderItem::UserCreatedMailFolder)}));
            // Added after the reply was stored, so the later mail of the same server id is the one
            // a careless lookup would come upon.
            QList<EasEmailItem> namesake = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(0, 1);
            namesake[0].setServerId(answered);
            namesake[0].setCollectionId(QStringLiteral("other"));
            QVERIFY(mFixture->applyServerChanges(namesake));
        }
        const QString id = QString::number(reply.id().toULongLong());
        QVERIFY(mFixture->store()->isReply(id));
        QVERIFY(!mFixture->store()->isForward(id));

        const EasEmailItem item = mFixture->store()->smartQueryMessage(id);
        QTEST(item.body().smartMimeData(), "smart");
        // Its text, with the reply's attachments, is read by the send alone.
        QVERIFY(item.body().data().isEmpty());
        if (!answered.isEmpty()) {
            // The original is named by server id and folder together. For the row without an
            // original both checks are skipped.
            QCOMPARE(item.replyToId(), answered);
            QCOMPARE(item.replyToCollectionId(), MailStoreFixture::kFolderId);
        }
    }

    // What a send posts is the store's MIME text byte for byte: 8-bit text
    // and files with zero bytes whole, and the attachments of a forwarded
    // mail that were never downloaded are counted, not sent empty.
    void outgoingMimeIsWhatTheStoreHolds_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("smart");
        QTest::addColumn<int>("missing");

        QTest::newRow("latin1-text-and-files-with-zero-bytes") << "bytes" << false << 0;
        // The forwarded mail "2" has two attachments that were never downloaded, so two are
        // missing. The smart forward of the same mail misses none, and after downloading them the
        // whole forward misses none either.
        QTest::newRow("forward-of-never-downloaded-attachments") << "forward" << false << 2;
        // The server adds the forwarded mail itself.
        QTest::newRow("smart-forward-leaves-them-to-the-server") << "forward" << true << 0;
        QTest::newRow("forward-after-downloading-them") << "downloaded" << false << 0;
        QTest::newRow("copied-placeholder") << "copied" << false << 1;
        // Its part would be empty.
        QTest::newRow("forward-of-a-mail-since-removed") << "removed" << false << 1;
    }

    void outgoingMimeIsWhatTheStoreHolds()
    {
        QFETCH(QString, content);
        QFETCH(bool, smart);
        QFETCH(int, missing);

        // Sent with CRLF line ends, as the store writes a mail for sending.
        const QByteArray latin1("Gr\xfc\xdf" "e aus K\xf6ln\n");
        // Twelve bytes: three up to 0xdf, five up to the zero, four after it. The literal is cut
        // in pieces on purpose, because "\xdfe" would be read as one longer escape and "\02" as a
        // single byte. The length is given since the zero would otherwise end the text.
        const QByteArray textFile("Ma\xdf" "e: 4\0" "2 cm", 12);
        QMailMessage message = outgoing(QStringLiteral("Bytes"));
        // The parts follow in a fixed order, the text as 0 and the file as 1, with the forwarded
        // mail or placeholder last. The check of the file below relies on index 1.
        message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
        message.appendPart(QMailMessagePart::fromData(
                latin1, QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                QMailMessageContentType("text/plain; charset=iso-8859-1"), QMailMessageBody::EightBit));
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename("notes.txt");
        message.appendPart(QMailMessagePart::fromData(textFile, disposition,
                                                      QMailMessageContentType("text/plain; charset=iso-8859-1"),
                                                      QMailMessageBody::EightBit));
        const QMailMessage forwarded = mFixture->message(QStringLiteral("2"));
        if (content == QLatin1String("downloaded")) {
            const unsigned long long id = forwarded.id().toULongLong();
            for (const QString &location : mFixture->store()->queryAttachmentsLocations(id, false))
                QVERIFY(mFixture->store()->updateMessagePart(id, location, QString(), kPdf, QString()));
        }
        // Leaves "forward", "downloaded" and "removed", the three contents in which mail "2" is
        // carried by reference.
        if (content != QLatin1String("bytes") && content != QLatin1String("copied")) {
            message.setInResponseTo(forwarded.id());
            message.setResponseType(QMailMessage::Forward);
            message.appendPart(QMailMessagePart::fromMessageReference(
                    forwarded.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
                    QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
        }
        if (content == QLatin1String("copied")) {
            // As a mail app copies a part it never had.
            QMailMessagePart placeholder = forwarded.partAt(forwarded.findAttachmentLocations().first());
            message.appendPart(placeholder);
        }
        // The mail is stored first and the forwarded one removed afterwards, so in the "removed"
        // row the stored part refers to a mail that is no longer there.
        QVERIFY(mFixture->mailStore()->addMessage(&message));
        if (content == QLatin1String("removed"))
            QVERIFY(mFixture->mailStore()->removeMessage(forwarded.id()));

        const MailStorage::OutgoingMime outgoing =
                mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()), smart);
        // A non-zero count tells the caller that the text is incomplete. The text is still
        // returned, as the checks below read it in those rows too.
        QCOMPARE(outgoing.missingAttachments, missing);
        QCOMPARE(outgoing.smart, smart);
        QCOMPARE(outgoing.recipients, QStringList{QStringLiteral("john@example.test")});
        // The 8-bit text as it is, and the file with its zero byte whole.
        QVERIFY2(outgoing.mime.contains("\r\n\r\nGr\xfc\xdf" "e aus K\xf6ln\r\n"), outgoing.mime.toHex().constData());
        // The file is compared as hexadecimal, which makes a difference at the zero byte visible
        // in the failure message.
        const QMailMessage sent = QMailMessage::fromRfc2822(outgoing.mime);
        QCOMPARE(sent.partAt(1).body().data(QMailMessageBody::Decoded).toHex(), textFile.toHex());
        // The carried mail appears in the text of a whole forward, also when it was removed in the
        // meantime. It must not appear in a smart one, where it would reach the recipient twice.
        QCOMPARE(outgoing.mime.contains("message/rfc822"), content != QLatin1String("bytes")
                                                                   && content != QLatin1String("copied") && !smart);
        // Sixty characters of base64 stand for the first 45 bytes. That is less than one encoded
        // line of 76, so no line break can fall within the piece searched for.
        if (content == QLatin1String("downloaded"))
            QVERIFY(outgoing.mime.contains(kPdf.toBase64().left(60)));
    }

    // The mail application saves a new version of an outgoing mail (other
    // recipients, subject and text) at some moment of the send's read of
    // it: the send posts one version whole, never one's head with the
    // other's text.
    void sendReadsOneVersionOfAMailChangedMeanwhile_data()
    {
        QTest::addColumn<int>("at");
        // A row for each query at which the change may fall in. The number is an upper bound and
        // not the exact count of queries; rows beyond the last query skip themselves.
        for (int at = 1; at <= 10; ++at)
            QTest::newRow(QByteArray("at-query-" + QByteArray::number(at)).constData()) << at;
    }

    // The two versions differ in recipient, subject and text, and the words of one do not occur in
    // the other's address or text. So a mixture of old head and new text, or the reverse, fails
    // both patterns at the end.
    void sendReadsOneVersionOfAMailChangedMeanwhile()
    {
        QFETCH(int, at);

        QMailStore *store = mFixture->mailStore();
        QMailMessage message = outgoing(QStringLiteral("First version"));
        message.setTo(QMailAddress(QStringLiteral("first@example.test")));
        message.setPlainTextBody(QMailMessageBody::fromData(QByteArray("first text\n"),
                                                            QMailMessageContentType("text/plain; charset=UTF-8"),
                                                            QMailMessageBody::EightBit));
        QVERIFY(store->addMessage(&message));

        int queries = 0;
        bool busy = false;
        bool changed = false;
        const auto unhook = qScopeGuard([] { QMailStore::setQueryHook({}); });
        QMailStore::setQueryHook([&] {
            // While the hook's own update runs, or once it has been made, the test returns before
            // counting. The count therefore covers the queries of the read under test and not
            // those of the edit.
            if (busy || changed || ++queries != at)
                return;
            busy = true;
            QMailMessage edited(message.id());
            edited.setSubject(QStringLiteral("Second version"));
            edited.setTo(QMailAddress(QStringLiteral("second@example.test")));
            edited.setPlainTextBody(QMailMessageBody::fromData(QByteArray("second text\n"),
                                                               QMailMessageContentType("text/plain; charset=UTF-8"),
                                                               QMailMessageBody::EightBit));
            changed = store->updateMessage(&edited);
            busy = false;
        });
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                              false);
        QMailStore::setQueryHook({});
        // Nothing was changed during the read, so the row has no race to judge. It is skipped and
        // not passed, which shows in the log how many queries the read makes.
        if (!changed)
            QSKIP("the read is over before this query");
        QVERIFY(!sent.mime.isEmpty());
        const bool first = sent.mime.contains("First version") && sent.mime.contains("first@example.test")
                && sent.mime.contains("first text") && !sent.mime.contains("second");
        const bool second = sent.mime.contains("Second version") && sent.mime.contains("second@example.test")
                && sent.mime.contains("second text") && !sent.mime.contains("first");
        QVERIFY2(first || second, sent.mime.constData());
    }

    // The mail a forward carries is removed at some moment of the send's
    // read: the send either carries it whole or tells it missing, never
    // posts an empty mail in its place.
    void carriedMailRemovedDuringTheReadIsToldMissing_data()
    {
        QTest::addColumn<int>("at");
        // More rows than in the test before, as the carried mail is read in addition to the mail
        // that carries it.
        for (int at = 1; at <= 24; ++at)
            QTest::newRow(QByteArray("at-query-" + QByteArray::number(at)).constData()) << at;
    }

    // Three results are accepted: the carried text is there, the mail is counted as missing, or no
    // text is given at all. What may not happen is a text that looks complete without the carried
    // words.
    void carriedMailRemovedDuringTheReadIsToldMissing()
    {
        QFETCH(int, at);

        QMailStore *store = mFixture->mailStore();
        QMailMessage inner = outgoing(QStringLiteral("Earlier words"));
        inner.setPlainTextBody(QMailMessageBody::fromData(QByteArray("the carried text\n"),
                                                          QMailMessageContentType("text/plain; charset=UTF-8"),
                                                          QMailMessageBody::EightBit));
        QVERIFY(store->addMessage(&inner));
        QMailMessage message = outgoing(QStringLiteral("Forward"));
        // A fixed boundary; otherwise the writer makes one up.
        message.setMultipartType(QMailMessagePartContainer::MultipartMixed, {{"boundary", "outer-boundary"}});
        message.appendPart(QMailMessagePart::fromData(
                QByteArray("See below.\n"), QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                QMailMessageContentType("text/plain; charset=UTF-8"), QMailMessageBody::EightBit));
        message.appendPart(QMailMessagePart::fromMessageReference(
                inner.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
                QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
        QVERIFY(store->addMessage(&message));

        int queries = 0;
        bool busy = false;
        bool removed = false;
        const auto unhook = qScopeGuard([] { QMailStore::setQueryHook({}); });
        QMailStore::setQueryHook([&] {
            if (busy || removed || ++queries != at)
                return;
            busy = true;
            removed = store->removeMessage(inner.id());
            busy = false;
        });
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                              false);
        QMailStore::setQueryHook({});
        if (!removed)
            QSKIP("the read is over before this query");
        // The text comes in a file or in memory, depending on how the mail was written. The test
        // reads whichever there is and so does not depend on that choice.
        const QByteArray text = sent.file ? sent.file->readAll() : sent.mime;
        if (sent.missingAttachments == 0 && !text.isEmpty())
            QVERIFY2(text.contains("the carried text"), text.constData());
    }

    // The store's file of a mail's large text is gone (removed by another
    // hand): the send does not post the mail without its text.
    void textWhoseFileIsGoneDoesNotGoEmpty()
    {
        QMailMessage message = outgoing(QStringLiteral("Long letter"));
        QByteArray text;
        // About 100000 bytes, enough for the store to keep the text in a file of its own and not
        // in the database, as the single file found below confirms.
        for (int i = 0; text.size() < 100000; ++i)
            text += "line " + QByteArray::number(i) + " of the letter\n";
        message.setPlainTextBody(QMailMessageBody::fromData(text, QMailMessageContentType("text/plain; charset=UTF-8"),
                                                            QMailMessageBody::EightBit));
        QVERIFY(mFixture->mailStore()->addMessage(&message));
        QDir content(QMailStore::databasePath() + QLatin1String(".content"));
        const QStringList files = content.entryList(QDir::Files);
        // Exactly one content file belongs to this test's store, so removing the first one is
        // certain to hit the letter's text.
        QCOMPARE(files.size(), 1);
        QVERIFY(content.remove(files.first()));

        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                              false);
        const QByteArray mime = sent.file ? sent.file->readAll() : sent.mime;
        // Telling the text missing or giving no text at all both keep the mail from going out
        // empty. If neither is the case, the letter's words must be in it.
        if (!mime.isEmpty() && sent.missingAttachments == 0)
            QVERIFY2(mime.contains("line 1 of the letter"), mime.constData());
    }

    // A large 8-bit or quoted-printable text whose edges fall where the
    // store hands its content over in pieces, or where quoted-printable
    // breaks its lines: the file still holds the whole mail's text.
    void largeTextEdgesGoThroughAFileAsWritten_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("content");

        const int piece = 64 * 1024;
        // Cut to the exact size, so the last line can end in the middle of a word or a letter. The
        // rows rely on that size to know which byte lies at the edge of a piece.
        const auto lines = [](int size) {
            QByteArray text;
            for (int i = 0; text.size() < size; ++i)
                text += "Zeile " + QByteArray::number(i) + " gr\xc3\xbc\xc3\x9f" "e\n";
            return text.left(size);
        };
        for (const QByteArray &encoding : {QByteArray("8bit"), QByteArray("quoted-printable")}) {
            const QByteArray e = encoding + '-';
            // Quoted-printable allows 76 characters in a line, so the lengths are crowded around
            // that number, with some well below and one of about two lines.
            for (int last : {70, 73, 74, 75, 76, 77, 78, 80, 150}) {
                // One byte is cut off and a line break put in its place, so that the last line
                // consists of exactly the given number of letters. For 76 the content has 300076
                // bytes.
                QByteArray content = lines(300000);
                content.chop(1);
                content += QByteArray(1, '\n') + QByteArray(last, 'y');
                QTest::newRow(QByteArray(e + "last-line-" + QByteArray::number(last) + "-without-break").constData())
                        << encoding << content;
                // A space at the end of a line has to be encoded and then takes three characters.
                // With a last line of 76 this makes 75 letters and "=20", which is 78 and no
                // longer fits, although the same line of letters alone would.
                QByteArray spaced = content;
                spaced[spaced.size() - 1] = ' ';
                QTest::newRow(QByteArray(e + "last-line-" + QByteArray::number(last) + "-ending-in-a-space").constData())
                        << encoding << spaced;
            }
            // Byte 65535 is the last of the first piece and byte 65536 the first of the second. A
            // line break lying across them must come out as one, not as two.
            QByteArray crlf = lines(piece * 5);
            crlf[piece - 1] = '\r';
            crlf[piece] = '\n';
            QTest::newRow(QByteArray(e + "crlf-across-pieces").constData()) << encoding << crlf;
            // The counterpart of the row before: a carriage return ends the piece but no line feed
            // follows. The writer cannot know this before it sees the next piece.
            QByteArray lone = lines(piece * 5);
            lone[piece - 1] = '\r';
            lone[piece] = 'z';
            QTest::newRow(QByteArray(e + "lone-cr-at-a-piece-end").constData()) << encoding << lone;
            QByteArray equals = lines(piece * 5);
            equals[piece - 1] = '=';
            QTest::newRow(QByteArray(e + "equals-at-a-piece-end").constData()) << encoding << equals;
            // Whether a space has to be encoded depends on the byte after it, which here belongs
            // to the next piece.
            QByteArray space = lines(piece * 5);
            space[piece - 1] = ' ';
            space[piece] = '\n';
            QTest::newRow(QByteArray(e + "space-before-a-break-across-pieces").constData()) << encoding << space;
            QByteArray letter = lines(piece * 5);
            letter[piece - 1] = '\xc3';
            letter[piece] = '\xbc';
            QTest::newRow(QByteArray(e + "utf8-letter-across-pieces").constData()) << encoding << letter;
            // Five full pieces with nothing left over, the case in which a last, empty piece may
            // or may not be handed over.
            QTest::newRow(QByteArray(e + "exactly-pieces").constData()) << encoding << lines(piece * 5);
            QTest::newRow(QByteArray(e + "one-long-line").constData()) << encoding << QByteArray(300000, 'w');
            QTest::newRow(QByteArray(e + "only-breaks").constData()) << encoding << QByteArray(300000, '\n');
            QTest::newRow(QByteArray(e + "two-leading-breaks").constData()) << encoding << QByteArray("\n\n" + lines(300000));
            QTest::newRow(QByteArray(e + "leading-cr-cr-lf").constData()) << encoding << QByteArray("\r\r\n" + lines(300000));
            QTest::newRow(QByteArray(e + "two-trailing-breaks").constData()) << encoding << QByteArray(lines(300000) + "\n\n");
            QTest::newRow(QByteArray(e + "trailing-lone-cr").constData()) << encoding << QByteArray(lines(300000) + "\r");
            QTest::newRow(QByteArray(e + "trailing-crlf-pair").constData()) << encoding << QByteArray(lines(300000) + "\r\n");
            QTest::newRow(QByteArray(e + "trailing-tab-break").constData()) << encoding << QByteArray(lines(300000) + "\t\n");
            QTest::newRow(QByteArray(e + "from-at-line-start").constData()) << encoding << QByteArray("From here\n" + lines(300000));
            // Each generated line begins with "Z", so each one now begins with a zero byte. Text
            // treated as a C string would end at the first.
            QTest::newRow(QByteArray(e + "nul-bytes").constData()) << encoding << lines(300000).replace('Z', '\0');
        }
    }

    // Compares two ways of writing the same stored mail: at once in memory, and through the file
    // that the send uses. The first is taken as right, so the test shows that the two agree and
    // not what the encoding should look like.
    void largeTextEdgesGoThroughAFileAsWritten()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, content);

        QMailMessage message = outgoing(QStringLiteral("Notes"));
        message.setMultipartType(QMailMessagePartContainer::MultipartMixed, {{"boundary", "outer-boundary"}});
        message.appendPart(QMailMessagePart::fromData(
                QByteArray("See the notes.\n"), QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                QMailMessageContentType("text/plain; charset=UTF-8"), QMailMessageBody::EightBit));
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename("notes.txt");
        message.appendPart(QMailMessagePart::fromData(
                content, disposition, QMailMessageContentType("text/plain; charset=UTF-8"),
                encoding == "8bit" ? QMailMessageBody::EightBit : QMailMessageBody::QuotedPrintable));
        QVERIFY(mFixture->mailStore()->addMessage(&message));

        // Read back from the store, so that both texts are made from the stored mail and not from
        // the object built above.
        const QMailMessage stored(message.id());
        const QByteArray whole = stored.toRfc2822(QMailMessage::TransmissionFormat);
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                              false);
        // The size of the content has to lead to a file. Without this check a mail written in
        // memory would pass without touching the code that works in pieces.
        QVERIFY(sent.file);
        const QByteArray written = sent.file->readAll();
        // Finds the first byte that differs, which says more about a large mail than that the two
        // are unequal. Where one text is the beginning of the other, the count stops at the
        // shorter one's end.
        int at = 0;
        while (at < written.size() && at < whole.size() && written.at(at) == whole.at(at))
            ++at;
        // Shows 70 bytes of each text from 30 before the difference on. Percent-encoding makes
        // line breaks and other control bytes visible, while spaces and equals signs stay
        // readable.
        const QByteArray where = "differs at " + QByteArray::number(at) + " of " + QByteArray::number(whole.size())
                + "; written: " + written.mid(qMax(0, at - 30), 70).toPercentEncoding(" =")
                + "; whole: " + whole.mid(qMax(0, at - 30), 70).toPercentEncoding(" =");
        QVERIFY2(written == whole, where.constData());
    }

    // A mail with large attachments is written to a file as it is encoded,
    // also those of a mail it carries and large 8-bit or quoted-printable
    // text: the file holds the same text, byte for byte, as the whole mail
    // written at once with its Bcc lines in front, whatever the base64's
    // last line or the text's line breaks.
    void largeAttachmentsGoThroughAFile_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("carried"); // the attachments of a mail it carries
        QTest::addColumn<QByteArray>("carriedType");
        QTest::addColumn<QString>("text"); // a large text part: its encoding, ends and mail

        // 57 bytes become one base64 line of 76 characters, so 57 * 6000, or 342000 bytes, ends
        // with a full line. One byte more leaves a last line with two padding signs, and two bytes
        // more one with a single sign.
        QTest::newRow("whole-lines") << QList<int>{57 * 6000} << QList<int>{} << QByteArray() << "";
        QTest::newRow("one-byte-over") << QList<int>{57 * 6000 + 1} << QList<int>{} << QByteArray() << "";
        QTest::newRow("two-bytes-over") << QList<int>{57 * 6000 + 2} << QList<int>{} << QByteArray() << "";
        QTest::newRow("two-large-one-small") << QList<int>{400000, 1000, 57 * 7000 + 5} << QList<int>{} << QByteArray()
                                             << "";
        QTest::newRow("carries-a-mail-with-large-attachments")
                << QList<int>{1000} << QList<int>{57 * 6000 + 1, 400000} << QByteArray("message/rfc822") << "";
        QTest::newRow("carries-a-mail-without-a-type") << QList<int>{} << QList<int>{400000} << QByteArray() << "";
        // Three endings for each of the two encodings. The name of the row is also its "text"
        // value, from which the test works out how to build the content.
        for (const char *encoding : {"8bit", "quoted-printable"}) {
            for (const char *ends : {"", "-without-last-break", "-from-a-line-break"}) {
                const QByteArray text = QByteArray(encoding) + ends;
                QTest::newRow(QByteArray("large-" + text + "-text").constData())
                        << QList<int>{} << QList<int>{} << QByteArray() << QString::fromLatin1(text);
            }
        }
        QTest::newRow("large-8bit-text-beside-large-files") << QList<int>{400000} << QList<int>{} << QByteArray()
                                                            << "8bit";
        // The carried mail's 8-bit text makes the carried part 8-bit.
        QTest::newRow("carries-a-mail-with-large-8bit-text")
                << QList<int>{1000} << QList<int>{} << QByteArray("message/rfc822") << "8bit-in-carried";
        QTest::newRow("carries-a-mail-without-a-type-with-large-8bit-text")
                << QList<int>{} << QList<int>{400000} << QByteArray() << "8bit-without-last-break-in-carried";
        QTest::newRow("carries-a-mail-with-large-quoted-printable-text")
                << QList<int>{} << QList<int>{} << QByteArray("message/rfc822") << "quoted-printable-in-carried";
        // Sent as base64 whole, as the writer sends such a part.
        QTest::newRow("carries-8bit-text-as-an-octet-stream")
                << QList<int>{400000} << QList<int>{} << QByteArray("application/octet-stream")
                << "8bit-in-carried";
    }

    // Builds a mail with two Bcc recipients from the row's attachment sizes, adds a carried mail
    // and a large text where asked, and compares the written file with the mail written at once.
    // The Bcc lines are part of the comparison, since they stand in front of the file's text as
    // well.
    void largeAttachmentsGoThroughAFile()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, carried);
        QFETCH(QByteArray, carriedType);
        QFETCH(QString, text);

        // A boundary of its own: one the writer makes up differs at each write.
        const auto withFiles = [](QMailMessage &message, const QByteArray &boundary, const QList<int> &sizes) {
            message.setMultipartType(QMailMessagePartContainer::MultipartMixed, {{"boundary", boundary}});
            message.appendPart(QMailMessagePart::fromData(
                    QByteArray("See the files.\n"), QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                    QMailMessageContentType("text/plain; charset=UTF-8"), QMailMessageBody::EightBit));
            for (int i = 0; i < sizes.size(); ++i) {
                QByteArray content(sizes.at(i), '\0');
                // The pattern repeats after 251 bytes, a length that does not divide evenly into
                // base64 lines or pieces, so shifted or repeated stretches show. The index of the
                // file shifts it, so that swapped files show too.
                for (int k = 0; k < content.size(); ++k)
                    content[k] = char((k * 7 + i) % 251);
                QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
                disposition.setFilename(QByteArray("file") + QByteArray::number(i) + ".bin");
                message.appendPart(QMailMessagePart::fromData(content, disposition,
                                                              QMailMessageContentType("application/octet-stream"),
                                                              QMailMessageBody::Base64));
            }
        };
        QMailMessage message = outgoing(QStringLiteral("Files"),
                                        {QMailAddress(QStringLiteral("Eve"), QStringLiteral("eve@example.test")),
                                         QMailAddress(QStringLiteral("Mallory"), QStringLiteral("mal@example.test"))});
        withFiles(message, "outer-boundary", sizes);
        QMailMessage inner = outgoing(QStringLiteral("Earlier files"));
        withFiles(inner, "inner-boundary", carried);
        const bool textCarried = text.endsWith(QLatin1String("in-carried"));
        if (!text.isEmpty()) {
            // Every kind of line break, 8-bit letters, signs and spaces that
            // quoted-printable encodes, lines longer than it keeps.
            QByteArray content = text.endsWith(QLatin1String("from-a-line-break")) ? "\r\n" : "";
            // Grows to at least 400000 bytes, with the kind of line break changing at each line.
            // The letters are single bytes of Latin-1, which are not valid as UTF-8, so passing
            // the text through a Unicode string would change it.
            for (int i = 0; content.size() < 400000; ++i) {
                content += "Zeile " + QByteArray::number(i) + " gr\xfc\xdf" "e = 3";
                // Five endings in turn: a plain CRLF, blanks before a line feed, a line beyond the
                // 76 characters with two carriage returns, a lone carriage return followed by a
                // letter, and a bare line feed. Each asks for a different treatment.
                const QByteArray breaks[] = {"\r\n", " \t\n", QByteArray(90, 'x') + "\r\r\n", "\rx\n", "\n"};
                content += breaks[i % 5];
            }
            // The last line then ends in a blank without a line break, which quoted-printable has
            // to encode.
            if (text.contains(QLatin1String("without-last-break")))
                content += "last words ";
            QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
            disposition.setFilename("notes.txt");
            (textCarried ? inner : message)
                    .appendPart(QMailMessagePart::fromData(
                            content, disposition, QMailMessageContentType("text/plain; charset=iso-8859-1"),
                            text.startsWith(QLatin1String("8bit")) ? QMailMessageBody::EightBit
                                                                   : QMailMessageBody::QuotedPrintable));
        }
        // The carried mail is complete before it is stored, since the reference needs its local id
        // and later changes to the object would not reach the store.
        if (!carried.isEmpty() || textCarried) {
            QVERIFY(mFixture->mailStore()->addMessage(&inner));
            message.appendPart(QMailMessagePart::fromMessageReference(
                    inner.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
                    QMailMessageContentType(carriedType), QMailMessageBody::SevenBit));
        }
        QVERIFY(mFixture->mailStore()->addMessage(&message));

        const QMailMessage stored(message.id());
        // The reference text: the Bcc lines from getBccHeader() followed by the mail written at
        // once. The mail's own text leaves Bcc out, so without that first part the comparison
        // would fail at the very start.
        const QByteArray whole = MailStorageImpl::getBccHeader(stored) + stored.toRfc2822(QMailMessage::TransmissionFormat);
        QVERIFY(whole.startsWith("Bcc: "));
        // A carried mail sent as base64 shows no boundary.
        QCOMPARE(whole.contains("inner-boundary"),
                 (!carried.isEmpty() || textCarried) && carriedType != "application/octet-stream");
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                              false);
        QVERIFY(sent.file);
        // Whoever posts the file reads from the current position, so it has to be handed over at
        // its beginning and not at the end where writing stopped.
        QCOMPARE(sent.file->pos(), qint64(0));
        const QByteArray written = sent.file->readAll();
        // The sizes are compared first because two numbers say more in a failure than two large
        // texts.
        QCOMPARE(written.size(), whole.size());
        QVERIFY2(written == whole, "the file's text is not the whole mail's");
        // With a file, the text in memory is just the head, up to and including the empty line;
        // the 4 added are the two line breaks that end it.
        QCOMPARE(sent.mime, whole.left(whole.indexOf("\r\n\r\n") + 4));
        // Recipients are bare addresses without names, those of To first and those of Bcc after
        // them.
        QCOMPARE(sent.recipients, (QStringList{QStringLiteral("john@example.test"), QStringLiteral("eve@example.test"),
                                              QStringLiteral("mal@example.test")}));
        QCOMPARE(sent.missingAttachments, 0);
    }

    // A forward typed as something other than a mail, whose text is not
    // 7-bit, goes out as base64 whole, its files within it.
    void forwardSentAsBase64CarriesItsFiles_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("carried");
        QTest::addColumn<QByteArray>("carriedType");
        QTest::addColumn<QString>("text");

        QTest::newRow("octet-stream-with-a-file-and-8bit-text")
                << QList<int>{} << QList<int>{400000} << QByteArray("application/octet-stream") << "8bit-in-carried";
    }

    // Runs the test above with this test's own rows. The values are fetched by column name, so
    // both sets of rows must use the same names and types.
    void forwardSentAsBase64CarriesItsFiles() { largeAttachmentsGoThroughAFile(); }

    // A forward of a forward: the middle mail typed as an octet stream is
    // sent as base64 whole, as the writer sends it, though the innermost
    // mail's large 8-bit text is streamed elsewhere.
    void forwardOfAForwardKeepsTheMiddlesEncoding()
    {
        // Gives each of the three mails a boundary of its own, by which the checks can tell in the
        // written text which mail was written openly.
        const auto withText = [](QMailMessage &message, const QByteArray &boundary) {
            message.setMultipartType(QMailMessagePartContainer::MultipartMixed, {{"boundary", boundary}});
            message.appendPart(QMailMessagePart::fromData(
                    QByteArray("See below.\n"), QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                    QMailMessageContentType("text/plain; charset=UTF-8"), QMailMessageBody::EightBit));
        };
        QMailMessage inner = outgoing(QStringLiteral("Innermost"));
        withText(inner, "inner-boundary");
        QByteArray content;
        for (int i = 0; content.size() < 400000; ++i)
            content += "Zeile " + QByteArray::number(i) + " gr\xfc\xdf" "e\n";
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename("notes.txt");
        inner.appendPart(QMailMessagePart::fromData(content, disposition,
                                                    QMailMessageContentType("text/plain; charset=iso-8859-1"),
                                                    QMailMessageBody::EightBit));
        // The mails are stored from the innermost outwards, because each reference needs the local
        // id of the mail it points to.
        QVERIFY(mFixture->mailStore()->addMessage(&inner));
        QMailMessage middle = outgoing(QStringLiteral("Middle"));
        withText(middle, "middle-boundary");
        middle.appendPart(QMailMessagePart::fromMessageReference(
                inner.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
                QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
        QVERIFY(mFixture->mailStore()->addMessage(&middle));
        QMailMessage message = outgoing(QStringLiteral("Outer"));
        withText(message, "outer-boundary");
        message.appendPart(QMailMessagePart::fromMessageReference(
                middle.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
                QMailMessageContentType("application/octet-stream"), QMailMessageBody::SevenBit));
        QVERIFY(mFixture->mailStore()->addMessage(&message));

        const QMailMessage stored(message.id());
        const QByteArray whole = MailStorageImpl::getBccHeader(stored) + stored.toRfc2822(QMailMessage::TransmissionFormat);
        // Confirms for the text written at once that the middle mail is hidden in base64. The same
        // is then asked of the text the send uses, before the comparison, so that the failure
        // names the likely cause.
        QVERIFY(!whole.contains("middle-boundary"));
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                              false);
        const QByteArray written = sent.file ? sent.file->readAll() : sent.mime;
        QVERIFY2(!written.contains("middle-boundary"), "the middle mail went out as 8-bit, not as base64");
        QCOMPARE(written.size(), whole.size());
        QVERIFY2(written == whole, "the file's text is not the whole mail's");
    }

    // A mail goes out whatever the memory left: a process held to less
    // address space than it has plus its attachment sends it whole, also a
    // reply that carries it, and a forward sent whole with the forwarded
    // mail's, also when that is 8-bit text.
    void mailLargerThanTheMemoryLeftGoesOut_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");

        QTest::newRow("14.1") << "14.1" << "new" << "SendMail";
        QTest::newRow("12.1") << "12.1" << "new" << "SendMail";
        QTest::newRow("14.1-reply") << "14.1" << "reply" << "SmartReply";
        QTest::newRow("12.1-forward-sent-whole") << "12.1" << "forward" << "SendMail";
        QTest::newRow("12.1-forward-of-text-sent-whole") << "12.1" << "forward-text" << "SendMail";
    }

    // The attachment has 64 MB and the process is given 24 MB beyond what it has, so a send that
    // holds the content in memory as a whole cannot succeed. The content is checked on this side,
    // from the request the server received.
    void mailLargerThanTheMemoryLeftGoesOut()
    {
        QFETCH(QString, version);
        QFETCH(QString, kind);
        QFETCH(QString, command);
        const int megabytes = 64;
        FakeEasServer server;
        server.expect(command);
        QCOMPARE(runLimited(server.port(), version, megabytes, kind), 0);
        // One request in all: the mail was not sent a second time.
        QCOMPARE(server.requests().size(), 1);

        // The attachment's content, between its head and the next boundary.
        const QByteArray body = server.requests().first().body;
        if (kind.endsWith(QLatin1String("-text"))) {
            const int named = body.indexOf("archive.txt");
            QVERIFY(named > 0);
            // If no empty line follows, indexOf gives -1 and the sum is 3, which the next check
            // refuses. The same trick serves the binary attachment below.
            const int start = body.indexOf("\r\n\r\n", named) + 4;
            QVERIFY(start > 4);
            QByteArray lines;
            // The expected text is made again line by line until it has at least 64 MB, and its
            // line feeds then become CRLF, as a mail is sent. It is built here and compared as
            // one, since this process is not held to the limit.
            for (qint64 i = 0; lines.size() < megabytes * 1024 * 1024; ++i)
                lines += StoredSend::textLine(i);
            lines.replace("\n", "\r\n");
            QVERIFY(body.size() > start + lines.size());
            QVERIFY2(QByteArray::fromRawData(body.constData() + start, lines.size()) == lines,
                     "the text differs");
            // The boundary must follow at once, so that text added at the end, such as a piece
            // written twice, is noticed.
            QVERIFY(body.mid(start + lines.size()).startsWith("\r\n--"));
            return;
        }
        const int named = body.indexOf("archive.bin");
        QVERIFY(named > 0);
        const int start = body.indexOf("\r\n\r\n", named) + 4;
        const int end = body.indexOf("\r\n--", start);
        QVERIFY(start > 4 && end > start);
        // Refers to the request's bytes without copying them. Decoding passes over the line breaks
        // between the base64 lines.
        const QByteArray content = QByteArray::fromBase64(QByteArray::fromRawData(body.constData() + start, end - start));
        QCOMPARE(content.size(), megabytes * 1024 * 1024);
        // The position of the first wrong byte is reported and the test ends there. It tells
        // whether a piece is missing, doubled or shifted.
        for (int k = 0; k < content.size(); ++k) {
            if (content.at(k) != char((qint64(k) * 7) % 251))
                QFAIL(qPrintable(QStringLiteral("byte %1 differs").arg(k)));
        }
    }

    // A read mark or a move touches a mail's state alone: a mail larger
    // than the memory left is marked read or moved, its change goes up, is
    // answered and comes back from the server.
    void largeMailChangesWhateverTheMemoryLeft_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("read") << "read";
        // Its digest tells whether the phone edited it.
        QTest::newRow("read-server-draft") << "read-draft";
        QTest::newRow("move") << "move";
    }

    // The kind of change is passed on to the program, which does the work and the checking; the
    // test sees its exit code. Here 0 means that all steps went well, and details of a failure
    // stand in its error output.
    void largeMailChangesWhateverTheMemoryLeft()
    {
        QFETCH(QString, change);
        FakeEasServer server;
        QCOMPARE(runLimited(server.port(), QStringLiteral("14.1"), 64, change), 0);
    }

    // A search result is no folder's mail: the server knows it by its long
    // id alone.
    void replyToSearchResultNamesItsLongId()
    {
        QMailMessage result = mFixture->message(QStringLiteral("2"));
        // Clearing the id makes the copy of mail "2" a new mail when it is added, so the original
        // stays in its folder.
        result.setId(QMailMessageId());
        result.setServerUid(QStringLiteral("RgAAAAD4"));
        // The Temporary flag and a long id in place of the server id are what mark this copy as a
        // search result. The reply to it must name the long id and leave the ordinary one empty.
        result.setStatus(QMailMessage::Temporary, true);
        QVERIFY(mFixture->mailStore()->addMessage(&result));
        QMailMessage reply = outgoing(QStringLiteral("Re: found"));
        reply.setInResponseTo(result.id());
        reply.setResponseType(QMailMessage::Reply);
        QVERIFY(mFixture->mailStore()->addMessage(&reply));

        const EasEmailItem item = mFixture->store()->smartQueryMessage(QString::number(reply.id().toULongLong()));
        QCOMPARE(item.longId(), QStringLiteral("RgAAAAD4"));
        QVERIFY(item.replyToId().isEmpty());
    }

    // Fills the two waiting attachments one after the other and checks after the first that the
    // second still waits. The file reference has to outlive the download, or the same file could
    // not be asked for again.
    void downloadedAttachmentFillsItsPlaceholder()
    {
        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        const unsigned long long id = message.id().toULongLong();
        const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id, false);
        QCOMPARE(waiting.size(), 2);
        QCOMPARE(mFixture->store()->fileReferenceFromLocation(id, waiting.at(1)), QStringLiteral("mail/mailstore/2/3"));

        // Type and subtype are passed empty here and the part still ends up as application/pdf.
        // The second download below passes "text" and "plain" and finds that subtype in the part.
        QVERIFY(mFixture->store()->updateMessagePart(id, waiting.at(1), QString(), kPdf, QString()));
        QVERIFY(mFixture->store()->isAttachmentDownloaded(id, waiting.at(1)));
        // With false the list holds what is still to be downloaded, so one is left; with true it
        // holds both, downloaded or not.
        QCOMPARE(mFixture->store()->queryAttachmentsLocations(id, false), QStringList{waiting.at(0)});
        QCOMPARE(mFixture->store()->queryAttachmentsLocations(id, true).size(), 2);
        const QMailMessage stored(message.id());
        QMailMessagePart::Location location(waiting.at(1));
        const QMailMessagePart &part = stored.partAt(location);
        QCOMPARE(part.contentType().type(), QByteArray("application"));
        QCOMPARE(part.contentType().subType(), QByteArray("pdf"));
        QCOMPARE(part.body().data(QMailMessageBody::Decoded), kPdf);
        // The size named in the part's head becomes that of the content now stored, 3017 bytes.
        QCOMPARE(part.contentDisposition().size(), kPdf.size());
        QCOMPARE(part.displayName(), QStringLiteral("report.pdf"));
        // A second download asks the server for the same file.
        QCOMPARE(mFixture->store()->fileReferenceFromLocation(id, waiting.at(1)), QStringLiteral("mail/mailstore/2/3"));

        QVERIFY(mFixture->store()->updateMessagePart(id, waiting.at(0), QStringLiteral("text"), "agenda\n", QStringLiteral("plain")));
        QCOMPARE(QMailMessage(message.id()).partAt(QMailMessagePart::Location(waiting.at(0))).contentType().subType(),
                 QByteArray("plain"));
    }

    void partQueriesTellMissingFromNo_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("knownMessage");
        QTest::addColumn<int>("attachment");
        QTest::addColumn<int>("size");

        // Both rows expect -1 from the two queries that return numbers, which sets "cannot be
        // found" apart from 0, the plain "no".
        QTest::newRow("unknown-message") << "1" << false << -1 << -1;
        QTest::newRow("unknown-part") << "9" << true << -1 << -1;
    }

    // Asks each query about a part that does not exist and expects each to say so in its own way:
    // -1, an empty reference, false. The last two checks show that a known mail is still found
    // though the part is not.
    void partQueriesTellMissingFromNo()
    {
        QFETCH(QString, location);
        QFETCH(bool, knownMessage);
        const unsigned long long id = knownMessage ? mFixture->message(QStringLiteral("2")).id().toULongLong() : 999999;
        // A location is the mail's local id and the part's number joined by a hyphen, such as
        // "999999-1" for the row with the unknown mail.
        const QString text = QStringLiteral("%1-%2").arg(id).arg(location);
        QTEST(mFixture->store()->isAttachmentPart(id, text), "attachment");
        QTEST(mFixture->store()->estimatedDataSizeFromLocation(id, text), "size");
        QVERIFY(mFixture->store()->fileReferenceFromLocation(id, text).isEmpty());
        QVERIFY(!mFixture->store()->isAttachmentDownloaded(id, text));
        QVERIFY(!mFixture->store()->updateMessagePart(id, text, QStringLiteral("text"), "x", QStringLiteral("plain")));
        QCOMPARE(mFixture->store()->serverUidFromMessageId(id), knownMessage ? QStringLiteral("2") : QString());
        QCOMPARE(mFixture->store()->queryMessage(QString::number(id)).localId().isEmpty(), !knownMessage);
    }

    // Turns the user's mail into an answer to an invitation and checks text, recipients, flags and
    // calendar part. The answer is then deleted and must leave no trace that would be uploaded.
    void meetingResponseBecomesAnOutgoingReply()
    {
        const QMailMessage invitation = mFixture->message(QStringLiteral("6"));
        QMailMessage reply = outgoing(QStringLiteral("Accepted: Store check meeting"));
        // Whatever the mail was marked with, the answer's request alone sends it.
        reply.setStatus(QMailMessage::Outbox, true);
        QVERIFY(mFixture->mailStore()->addMessage(&reply));
        QString organizer;
        // Written again, as after a stop before the organizer was recorded:
        // the same mail.
        for (int write = 0; write < 2; ++write)
            QVERIFY(mFixture->store()->updateCalendarResponsePart(reply.id().toULongLong(),
                                                                   invitation.id().toULongLong(),
                                                                   EasItemsCommon::UserResponseAccepted, 0,
                                                                   &organizer));
        const QMailMessage stored(reply.id());
        // Two parts after two writes: the text and one calendar part. Had the second write added
        // to the first, there would be three.
        QCOMPARE(stored.partCount(), 2u);
        QCOMPARE(stored.partAt(0).contentType().subType(), QByteArray("plain"));
        QCOMPARE(stored.partAt(0).body().data(), QString::fromUtf8("Grüße, Bob"));
        // The answer goes to the organizer alone, whoever the mail named.
        QCOMPARE(organizer, QStringLiteral("alice@example.test"));
        QCOMPARE(QMailAddress::toStringList(stored.to()), QStringList{QStringLiteral("alice@example.test")});
        QVERIFY(stored.cc().isEmpty() && stored.bcc().isEmpty());
        QCOMPARE(mFixture->store()->outgoingMime(QString::number(reply.id().toULongLong()), false).recipients,
                 QStringList{QStringLiteral("alice@example.test")});
        // The calendar part is another form of the same message and not an attachment, so a mail
        // program chooses which of the two to show.
        QCOMPARE(stored.multipartType(), QMailMessagePartContainer::MultipartAlternative);
        QVERIFY(!(stored.status() & QMailMessage::Outbox));
        QVERIFY(stored.status() & QMailMessage::Read);
        QString iCalendar;
        for (uint i = 0; i < stored.partCount(); ++i) {
            if (stored.partAt(i).contentType().subType() == "calendar")
                iCalendar = stored.partAt(i).body().data();
        }
        QVERIFY2(iCalendar.contains(QStringLiteral("METHOD:REPLY")) && iCalendar.contains(QStringLiteral("PARTSTAT=ACCEPTED")),
                 qPrintable(iCalendar));
        // The answer was never a mail of the server's folder. Deleting it by local id therefore
        // leaves no removal record, which would otherwise go up as a deletion of something the
        // server does not know.
        QVERIFY(mFixture->store()->deleteEmailsByLocalIds({reply.id().toULongLong()}));
        QVERIFY(!QMailMessageMetaData(reply.id()).id().isValid());
        QVERIFY(mFixture->mailStore()->messageRemovalRecords(QMailAccountId(mFixture->accountId())).isEmpty());
        // A mail without a calendar part has nothing to answer.
        QVERIFY(!mFixture->store()->updateCalendarResponsePart(mFixture->message(QStringLiteral("1")).id().toULongLong(),
                                                                mFixture->message(QStringLiteral("2")).id().toULongLong(),
                                                                EasItemsCommon::UserResponseAccepted, 0, nullptr));
    }

    // An answer to one occurrence of an invitation's series names that
    // occurrence to the organizer, in the meeting's zone.
    void occurrenceReplyNamesTheOccurrence_data()
    {
        QTest::addColumn<QString>("invitation");
        QTest::addColumn<qint64>("instance");
        QTest::addColumn<QStringList>("expected");
        // 08:00 UTC is 10:00 in Berlin during summer time, so the lines name the local hour along
        // with the zone. The end comes one hour later.
        QTest::newRow("thursday-at-ten") << "12" << qint64(1775116800) // 2 April 2026 08:00 UTC
                                         << QStringList{QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20260402T100000"),
                                                        QStringLiteral("DTSTART;TZID=Europe/Berlin:20260402T100000"),
                                                        QStringLiteral("DTEND;TZID=Europe/Berlin:20260402T110000")};
        // This instant is ten hours earlier, 22:00 UTC on the day before, which is midnight in
        // Berlin. Naming the day in UTC would give the wrong one; the end is the midnight after.
        QTest::newRow("all-day-thursday") << "13" << qint64(1775080800) // midnight in Berlin
                                          << QStringList{QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20260402T000000"),
                                                         QStringLiteral("DTEND;TZID=Europe/Berlin:20260403T000000")};
    }

    // Stores the recorded invitations, declines one occurrence and looks into the calendar part
    // that this wrote into the reply. Passing an instance other than 0 is what makes the answer
    // one for a single occurrence.
    void occurrenceReplyNamesTheOccurrence()
    {
        QFETCH(QString, invitation);
        QFETCH(qint64, instance);
        QFETCH(QStringList, expected);
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-meetings.xml"))));
        QMailMessage reply = outgoing(QStringLiteral("Declined: Store check"));
        QVERIFY(mFixture->mailStore()->addMessage(&reply));
        QVERIFY(mFixture->store()->updateCalendarResponsePart(reply.id().toULongLong(),
                                                               mFixture->message(invitation).id().toULongLong(),
                                                               EasItemsCommon::UserResponseDeclined, instance, nullptr));
        const QMailMessage stored(reply.id());
        QString iCalendar;
        for (uint i = 0; i < stored.partCount(); ++i) {
            if (stored.partAt(i).contentType().subType() == "calendar")
                iCalendar = stored.partAt(i).body().data();
        }
        // Compares whole lines, so a time with something added or left out does not pass.
        // Splitting at CRLF also shows that the calendar text uses that line end.
        const QStringList lines = iCalendar.split(QStringLiteral("\r\n"));
        for (const QString &line : expected)
            QVERIFY2(lines.contains(line), qPrintable(iCalendar));
        // The series' rule; the zone's own rules stay.
        QVERIFY2(!iCalendar.contains(QStringLiteral("RRULE:FREQ=WEEKLY")), qPrintable(iCalendar));
    }
};

// Runs the tests with a QCoreApplication and no graphical part, which is enough for the event loop
// that signals and waits need. The class is declared in this source file with Q_OBJECT, so the moc
// output has to be included after it.
QTEST_GUILESS_MAIN(tst_MailLocalChanges)
#include "tst_maillocalchanges.moc"

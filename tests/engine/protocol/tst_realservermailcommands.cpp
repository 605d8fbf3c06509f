/*
 * Runs the sync, ping, move and meeting-response commands against a running ActiveSync server and
 * checks what the server makes of them. startAccount gives a test its account, folderId finds the
 * folder by way of a FolderSync, and syncToEnd then brings a FolderState level with the server, so
 * that whatever a later Sync or Ping reports is news. Commands go through run, which blocks until
 * they end, save where mail must be sent while a Ping is open. Subjects and event ids are noted
 * before the mail is sent, so that cleanup can remove them even after a failed check.
 */
#include "commandfixture.h"
#include "easaccount.h"
#include "enginefixture.h"
#include "foldersynccommand.h"
#include "meetingresponsecommand.h"
#include "moveitemscommand.h"
#include "pingcommand.h"
#include "realserver.h"
#include "synccommand.h"

#include <QDateTime>
#include <QtTest>

// Moves, push and meeting answers against the loopback ActiveSync server.
// The account is dave's, whose inbox and test folder are seeded afresh; every
// test function is a new device to the server. The mails a test delivers go
// again at its end.
namespace {
// At least 2, since the move test looks for "Seed message 2 of 3", a subject built from this
// count.
const int kMails = 3;
const char kTargetFolder[] = "Moved here";
const int kShortHeartbeat = 5; // the least this server waits
const int kLongHeartbeat = 60; // the most it accepts

// A folder's mails as one device has synchronised them so far.
struct FolderState
{
    QString id;
    // "0" asks the server for a fresh start; after that it is the key of the last reply, which the
    // next Sync has to send back.
    QString syncKey = QStringLiteral("0");
    // Grows over the Syncs and is not thinned out by deletions, so a mail that has left the folder
    // is still in here.
    QList<EasEmailItem> added;
    QStringList deleted;

    // The first mail with exactly this subject wins; an empty string means that none came. A hit
    // does not prove that the mail is still in the folder.
    QString serverIdOf(const QString &subject) const
    {
        for (const EasEmailItem &mail : added) {
            if (mail.subject() == subject)
                return mail.serverId();
        }
        return QString();
    }
};
} // namespace

class tst_RealServerMailCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void movedMailLeavesOneFolderForTheOther();
    void pingWaitsOutTheHeartbeat();
    void pingNamesTheInboxWhenMailArrives();
    void meetingInvitationIsAccepted_data();
    void meetingInvitationIsAccepted();

private:
    // Null when the account could not be started, so a test checks it before use.
    EasAccount *startAccount(EasAccount::ProtocolVersion version = EasAccount::ProtocolVersion14_1);
    // The folder's id by type, or by name for user-made folders, from the
    // test's one FolderSync from scratch; empty on failure. Only one: Horde
    // starts the device's folders anew on each, and forgets the ids of the
    // last.
    QString folderId(EasAccount *account, int type, const QString &name = QString());
    // Syncs the folder until the server has nothing more; what came is added
    // to the state. False when an exchange did not end well.
    bool syncToEnd(EasAccount *account, FolderState &folder);
    // True when the command both ended in time and reported success. The status the server gave is
    // a separate matter, left to the caller.
    bool run(BaseProtocolCommand &command);
    // Pings the folder until the server reports a change in it.
    bool waitForChange(EasAccount *account, const FolderState &folder);

    RealServer mServer;
    QString mUser;
    QString mPassword;
    QString mAddress;
    // Made anew for each test function and data row, and gone before cleanup talks to the server.
    QScopedPointer<EngineFixture> mEngine;
    QStringList mEvents;
    QStringList mSubjects;
    // What the test's FolderSync listed. init empties it because the next test is another device,
    // for which these ids don't hold.
    QList<EasFolderItem> mFolders;
};

void tst_RealServerMailCommands::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER4"));
    mPassword = mServer.value(QStringLiteral("EAS_PASSWORD4"));
    mAddress = mServer.value(QStringLiteral("EAS_EMAIL4"));
    QVERIFY(!mUser.isEmpty());
    // seed reports through output, which QVERIFY2 shows when a seeding fails. The second call asks
    // for no mails in the target folder, as the move test has to find it empty.
    QString output;
    QVERIFY2(mServer.seed({QStringLiteral("--user"), mUser, QStringLiteral("--mails"), QString::number(kMails),
                           QStringLiteral("--reset")}, &output), qPrintable(output));
    QVERIFY2(mServer.seed({QStringLiteral("--user"), mUser, QStringLiteral("--mails"), QStringLiteral("0"),
                           QStringLiteral("--folder"), QLatin1String(kTargetFolder), QStringLiteral("--reset")},
                          &output), qPrintable(output));
}

// Qt calls this before each test function and, for a data-driven one, before each row, so the two
// meeting rows are two devices as well. The device changes before the engine is built on it.
void tst_RealServerMailCommands::init()
{
    EasTest::becomeNewDevice();
    mEngine.reset(new EngineFixture);
    mFolders.clear();
}

// Runs after a failed test too, because QVERIFY just returns from the test function. The engine
// goes first, before events and mails are deleted on the server. Emptying the lists keeps the next
// test from deleting the same things again.
void tst_RealServerMailCommands::cleanup()
{
    mEngine.reset();
    mServer.deleteEvents({mUser}, mEvents);
    mEvents.clear();
    mServer.deleteMail({mUser}, mSubjects, {QStringLiteral("INBOX")});
    mSubjects.clear();
}

EasAccount *tst_RealServerMailCommands::startAccount(EasAccount::ProtocolVersion version)
{
    const QUrl url = mServer.url();
    // Port 80 is used when the server's URL names none.
    EasAccount *account = EasTest::startServerAccount(*mEngine, url.host(), url.port(80), false, mUser, mPassword);
    // Set after the start, so the version asked for replaces whatever the start left in the
    // account.
    if (account)
        account->setProtocolVersion(version);
    return account;
}

bool tst_RealServerMailCommands::run(BaseProtocolCommand &command)
{
    // The spy has to exist before start, or a command that ends inside start would go unseen. The
    // limit is 60 * 2000 = 120000, in milliseconds twice the longest heartbeat, so a Ping that
    // waits its full time still ends within it.
    FinishedSpy finished(&command);
    command.start();
    return finished.waitForEnd(kLongHeartbeat * 2000) && finished.success();
}

bool tst_RealServerMailCommands::waitForChange(EasAccount *account, const FolderState &folder)
{
    PingFolderItem item;
    item.setId(folder.id);
    item.setClass(PingFolderItem::Email);
    PingCommand command(account->id(), nullptr);
    command.setFolders({item});
    // Up to three Pings of 60 seconds, so about three minutes for the mail to arrive. A Ping that
    // ends well but without changes, such as by an expired heartbeat, leads to the next round.
    for (int round = 0; round < 3; ++round) {
        // Set again for every round, because the command may have taken over another interval from
        // the server's last answer.
        command.setHeartbeatInterval(kLongHeartbeat);
        if (!run(command))
            return false;
        if (command.status() == Eas::ChangesOccurred)
            return command.responseFolders().contains(folder.id);
    }
    return false;
}

QString tst_RealServerMailCommands::folderId(EasAccount *account, int type, const QString &name)
{
    // The first call does the FolderSync and later calls of the same test read its result, so the
    // move test gets both of its ids from one listing.
    if (mFolders.isEmpty()) {
        FolderSyncCommand command(account->id(), nullptr);
        command.setSyncKey(QStringLiteral("0"));
        if (!run(command))
            return QString();
        mFolders = command.addedItems();
    }
    // Without a name the first folder of the type is taken, which does for the inbox; user-made
    // folders share a type and need the name.
    for (const EasFolderItem &folder : qAsConst(mFolders)) {
        if (folder.type() == type && (name.isEmpty() || folder.displayName() == name))
            return folder.serverId();
    }
    return QString();
}

bool tst_RealServerMailCommands::syncToEnd(EasAccount *account, FolderState &folder)
{
    // Each round sends the key of the reply before. An inbox of three mails may go like this:
    // round 0 sends "0" and gets a key, round 1 asks for changes and gets the mails, round 2
    // brings nothing and ends the loop. Twenty rounds without such an end count as failure.
    for (int round = 0; round < 20; ++round) {
        SyncCollection collection;
        collection.setId(folder.id);
        collection.setSyncKey(folder.syncKey);
        // A Sync with key "0" just opens the folder, so changes are asked for from the next round
        // on.
        collection.setGetChanges(folder.syncKey != QLatin1String("0"));
        SyncCommand command(account->id(), nullptr);
        command.addCollection(collection);
        if (!run(command) || (command.status() != 0 && command.status() != 1))
            return false;
        // This server answers "nothing new" with an empty body.
        if (command.responseCollections().isEmpty())
            return true;
        const SyncCollection reply = command.responseCollections().first();
        if (reply.status() != 1)
            return false;
        // Noted before the key is overwritten. Without this flag an opening reply that carries no
        // mails would be taken for the end, and the folder's mails would never be fetched.
        const bool first = folder.syncKey == QLatin1String("0");
        folder.syncKey = reply.syncKey();
        folder.added.append(reply.addedEmails());
        folder.deleted.append(reply.deletedIds());
        // A reply with mails leads to one more round even when it says that no more are available;
        // the end is a reply with neither additions nor deletions.
        if (!first && !reply.moreAvailable() && reply.addedEmails().isEmpty() && reply.deletedIds().isEmpty())
            return true;
    }
    return false;
}

void tst_RealServerMailCommands::movedMailLeavesOneFolderForTheOther()
{
    EasAccount *account = startAccount();
    QVERIFY(account);
    FolderState inbox;
    FolderState target;
    inbox.id = folderId(account, EasFolderItem::DefaultInboxFolder);
    target.id = folderId(account, EasFolderItem::UserCreatedMailFolder, QLatin1String(kTargetFolder));
    QVERIFY(!inbox.id.isEmpty());
    QVERIFY(!target.id.isEmpty());
    // Both folders are level with the server before the move, so the Syncs after it bring just
    // what the move changed.
    QVERIFY(syncToEnd(account, inbox));
    QVERIFY(syncToEnd(account, target));
    const QString subject = QStringLiteral("Seed message 2 of %1").arg(kMails);
    const QString source = inbox.serverIdOf(subject);
    QVERIFY2(!source.isEmpty(), qPrintable(subject));
    QVERIFY(target.added.isEmpty());

    MoveContainer move;
    move.setSourceMessageId(source);
    move.setSourceFolderId(inbox.id);
    move.setDestinationFolderId(target.id);
    MoveItemsCommand command(account->id(), nullptr);
    command.appendMoveItem(move);
    QVERIFY(run(command));
    // The command has a status and so has the moved item; one does not speak for the other, so
    // both are checked.
    QCOMPARE(command.status(), int(Eas::MoveItemsStatusSuccess));
    QCOMPARE(command.moveItemsResponses().size(), 1);
    const MoveItemsResponse moved = command.moveItemsResponses().first();
    QCOMPARE(moved.status(), int(Eas::MoveItemsStatusSuccess));
    QCOMPARE(moved.sourceMessageId(), source);
    QVERIFY(!moved.destinationMessageId().isEmpty());

    // Both folders tell the same story: gone from one, there in the other
    // under the id the move gave.
    const int addedToInbox = inbox.added.size();
    QVERIFY(syncToEnd(account, inbox));
    QVERIFY(syncToEnd(account, target));
    // An exact list: a further deletion, or the same id twice, fails too. The mail stays in the
    // target folder afterwards, which the other tests don't notice because they look up their own
    // subjects.
    QCOMPARE(inbox.deleted, QStringList{source});
    QCOMPARE(inbox.added.size(), addedToInbox);
    QCOMPARE(target.added.size(), 1);
    QCOMPARE(target.added.first().serverId(), moved.destinationMessageId());
    QCOMPARE(target.added.first().subject(), subject);
}

void tst_RealServerMailCommands::pingWaitsOutTheHeartbeat()
{
    EasAccount *account = startAccount();
    QVERIFY(account);
    FolderState inbox;
    inbox.id = folderId(account, EasFolderItem::DefaultInboxFolder);
    QVERIFY(!inbox.id.isEmpty());
    // Without this the seeded mails would still be pending changes, and the Ping could end at once
    // instead of waiting.
    QVERIFY(syncToEnd(account, inbox));

    PingFolderItem folder;
    folder.setId(inbox.id);
    folder.setClass(PingFolderItem::Email);
    PingCommand command(account->id(), nullptr);
    command.setHeartbeatInterval(kShortHeartbeat);
    command.setFolders({folder});
    // run has to succeed with either kind of server: a refused heartbeat is still a finished
    // exchange, told apart by the status below.
    QVERIFY(run(command));
    QVERIFY(command.responseFolders().isEmpty());
    if (mServer.kind() == RealServer::Horde) {
        // Horde waits no less than the protocol's least heartbeat: it answers
        // a shorter one at once with the least it allows, which the command
        // keeps for the next Ping.
        QCOMPARE(command.status(), int(Eas::HeartbeatIntervalIsOutsideOfRange));
        QCOMPARE(command.heartbeatInterval(), int(PingCommand::MinHeartbeatInterval));
        return;
    }
    QCOMPARE(command.status(), int(Eas::HeartbeatIntervalExpiredBeforeAnyChangesOccurred));
}

void tst_RealServerMailCommands::pingNamesTheInboxWhenMailArrives()
{
    EasAccount *account = startAccount();
    QVERIFY(account);
    FolderState inbox;
    inbox.id = folderId(account, EasFolderItem::DefaultInboxFolder);
    QVERIFY(!inbox.id.isEmpty());
    QVERIFY(syncToEnd(account, inbox));

    PingFolderItem folder;
    folder.setId(inbox.id);
    folder.setClass(PingFolderItem::Email);
    PingCommand command(account->id(), nullptr);
    command.setHeartbeatInterval(kLongHeartbeat);
    command.setFolders({folder});
    // run can't be used here, since it would block until the Ping had ended and the mail could not
    // be sent meanwhile.
    FinishedSpy finished(&command);
    command.start();
    // The mail comes while the Ping waits.
    const QString subject = RealServer::newToken("Pushed ");
    mSubjects.append(subject);
    QString output;
    QVERIFY2(mServer.change({QStringLiteral("mail-send"), QStringLiteral("--from"), mUser, QStringLiteral("--to"), mUser,
                             QStringLiteral("--subject"), subject}, &output), qPrintable(output));
    QVERIFY(finished.waitForEnd(kLongHeartbeat * 2000));
    QVERIFY(finished.success());
    QCOMPARE(command.status(), int(Eas::ChangesOccurred));
    QCOMPARE(command.responseFolders(), QStringList{inbox.id});

    // The Ping names just the folder; the mail itself comes with this Sync, which goes on from the
    // key reached before the Ping.
    QVERIFY(syncToEnd(account, inbox));
    QVERIFY2(!inbox.serverIdOf(subject).isEmpty(), qPrintable(subject));
}

void tst_RealServerMailCommands::meetingInvitationIsAccepted_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("14.1") << int(EasAccount::ProtocolVersion14_1);
    QTest::newRow("12.1") << int(EasAccount::ProtocolVersion12_1);
}

void tst_RealServerMailCommands::meetingInvitationIsAccepted()
{
    QFETCH(int, version);
    EasAccount *account = startAccount(EasAccount::ProtocolVersion(version));
    QVERIFY(account);
    FolderState inbox;
    inbox.id = folderId(account, EasFolderItem::DefaultInboxFolder);
    QVERIFY(!inbox.id.isEmpty());
    QVERIFY(syncToEnd(account, inbox));

    // An organizer's invitation, as a calendar client mails it.
    const QString uid = RealServer::newToken("invite-");
    const QString subject = QStringLiteral("Invitation ") + uid;
    // The uid is used twice: as the event's UID in the calendar data and, inside the subject, as
    // the text by which the mail is found in the inbox.
    mEvents.append(uid);
    mSubjects.append(subject);
    const QString organizer = QStringLiteral("organizer@") + mServer.value(QStringLiteral("EAS_DOMAIN"));
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(3);
    // T and Z are quoted so that QDateTime writes them as plain letters, giving for example
    // 20300105T093000Z. Z marks UTC, so the times formatted with it have to be in UTC already.
    const QString stamp = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
    // One arg call fills the seven places in a single pass, so a percent sign inside a value is
    // not taken for another place. The meeting starts in three days and lasts 3600 seconds.
    const QByteArray ics = QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tessaril tests//EN\r\n"
                                          "METHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:%2\r\n"
                                          "DTSTART:%3\r\nDTEND:%4\r\nSUMMARY:%5\r\n"
                                          "ORGANIZER:mailto:%6\r\n"
                                          "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:%7\r\n"
                                          "END:VEVENT\r\nEND:VCALENDAR\r\n")
                                   .arg(uid, QDateTime::currentDateTimeUtc().toString(stamp), start.toString(stamp),
                                        start.addSecs(3600).toString(stamp), subject, organizer, mAddress)
                                   .toUtf8();
    // Two alternatives of one mail, plain text and calendar data. The calendar part names its
    // method in the header as well as in the data. ics ends with a line break, which puts the
    // closing --b1-- on a line of its own.
    const QByteArray message = "From: " + organizer.toUtf8() + "\r\nTo: " + mAddress.toUtf8() + "\r\nSubject: "
            + subject.toUtf8() + "\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited.\r\n"
            "--b1\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n"
            + ics + "--b1--\r\n";
    QString why;
    QVERIFY2(mServer.sendMail(organizer, mAddress, message, &why), qPrintable(why));

    // A Ping tells when it has been delivered.
    QVERIFY(waitForChange(account, inbox));
    QVERIFY(syncToEnd(account, inbox));
    const QString requestId = inbox.serverIdOf(subject);
    QVERIFY2(!requestId.isEmpty(), qPrintable(subject));

    MeetingResponseRequestContainer accept;
    accept.setUserResponse(EasItemsCommon::UserResponseAccepted);
    accept.setCollectionId(inbox.id);
    accept.setRequestId(requestId);
    MeetingResponseCommand command(account->id(), nullptr);
    command.appendRequest(accept);
    QVERIFY(run(command));
    // The command's own status stays 0 here; how the answer went is told by the result for the
    // request.
    QCOMPARE(command.status(), 0);
    QCOMPARE(command.requestResults().size(), 1);
    const MeetingResponseResultContainer result = command.requestResults().first();
    QCOMPARE(int(result.status()), int(Eas::MeetingResponseStatusSuccess));
    QCOMPARE(result.requestId(), requestId);
    // Accepting has to yield a calendar entry, whose id comes back here.
    QVERIFY(!result.calendarId().isEmpty());
}

QTEST_GUILESS_MAIN(tst_RealServerMailCommands)
#include "tst_realservermailcommands.moc"

#include "airsyncoptions.h"
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easdatabase.h"
#include "emailaccountconfiguration.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "protocolutils.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "sendmailrequest.h"
#include "scriptedmailstorage.h"
#include "syncrequest.h"
#include "wbxmlfixtures.h"

#include <QtTest>

#include <utility>

// Mail on the synchronisation road, against a scripted server and a mail
// store in memory: server mail into the store, local read marks and
// deletions up, and local moves by MoveItems, each move by its own answer.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
const QByteArray kHierarchy = EasTest::folderAdd("inbox", 2, "Inbox") + EasTest::folderAdd("drafts", 3, "Drafts")
        + EasTest::folderAdd("out", 6, "Outbox");

// A server mail; named, it is that mail under another server id.
QByteArray mailAdd(const QByteArray &serverId, const QByteArray &name = QByteArray())
{
    return "<Add><ServerId>" + serverId + "</ServerId><ApplicationData>"
           "<Subject xmlns=\"Email:\">Hello " + (name.isEmpty() ? serverId : name) + "</Subject>"
           "<From xmlns=\"Email:\">bob@example.test</From><Read xmlns=\"Email:\">0</Read>"
           "</ApplicationData></Add>";
}

// A mail that arrived some days ago.
QByteArray datedMailAdd(const QByteArray &serverId, int daysAgo)
{
    const QByteArray received = QDateTime::currentDateTimeUtc().addDays(-daysAgo).toString(Qt::ISODateWithMs).toLatin1();
    return "<Add><ServerId>" + serverId + "</ServerId><ApplicationData>"
           "<Subject xmlns=\"Email:\">Hello " + serverId + "</Subject>"
           "<DateReceived xmlns=\"Email:\">" + received + "</DateReceived>"
           "<From xmlns=\"Email:\">bob@example.test</From><Read xmlns=\"Email:\">0</Read>"
           "</ApplicationData></Add>";
}

QByteArray readMark(const QByteArray &serverId)
{
    return "<Change><ServerId>" + serverId + "</ServerId><ApplicationData><Read xmlns=\"Email:\">1</Read>"
           "</ApplicationData></Change>";
}

ScriptStep folderSync(const QByteArray &reply)
{
    return {QStringLiteral("FolderSync"), reply};
}

ScriptStep sync(const QByteArray &collections)
{
    return {QStringLiteral("Sync"), EasTest::syncReply(0, collections)};
}

// Each mail moved with status 3 gets the new id "new-" and its id, unless
// the answer names another.
ScriptStep moveItems(const QList<QPair<QByteArray, int>> &answers, const QByteArray &newId = QByteArray())
{
    QByteArray content;
    for (const auto &answer : answers) {
        content += "<Response><SrcMsgId>" + answer.first + "</SrcMsgId><Status>" + QByteArray::number(answer.second)
                + "</Status>";
        if (answer.second == 3)
            content += "<DstMsgId>" + (newId.isEmpty() ? "new-" + answer.first : newId) + "</DstMsgId>";
        content += "</Response>";
    }
    return {QStringLiteral("MoveItems"),
            EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                                "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
                                "<MoveItems xmlns=\"Move:\">" + content + "</MoveItems>")};
}

// The first synchronisation: the Inbox brings m1 and m2, the Drafts nothing;
// with an Archive, that folder nothing either.
Script firstSynchronisation(bool archive = false)
{
    const QByteArray folders = kHierarchy + (archive ? EasTest::folderAdd("archive", 12, "Archive") : QByteArray());
    return {folderSync(EasTest::folderSyncReply("F1", folders)), folderSync(EasTest::folderSyncReply("F2")),
            sync(EasTest::syncCollection("inbox", "I1") + EasTest::syncCollection("drafts", "D1")
                 + (archive ? EasTest::syncCollection("archive", "A1") : QByteArray())),
            sync(EasTest::syncCollection("inbox", "I2", 1, "<Commands>" + mailAdd("m1") + mailAdd("m2") + "</Commands>")
                 + EasTest::syncCollection("drafts", "D2")
                 + (archive ? EasTest::syncCollection("archive", "A2") : QByteArray()))};
}

// After the first synchronisation the Inbox is taken again from "0" with
// this listing: after the folder list starts again, else after its key is
// refused. With a last exchange, one more Sync of the Inbox follows.
Script inboxRetaken(bool hierarchy, const QByteArray &listing, const QByteArray &lastKey = QByteArray())
{
    Script script;
    if (hierarchy) {
        script = {folderSync(EasTest::folderSyncStatusReply(9)), folderSync(EasTest::folderSyncReply("N1", kHierarchy)),
                  folderSync(EasTest::folderSyncReply("N2")),
                  sync(EasTest::syncCollection("inbox", "I1") + EasTest::syncCollection("drafts", "D1")),
                  sync(EasTest::syncCollection("inbox", "I2", 1, listing) + EasTest::syncCollection("drafts", "D2"))};
    } else {
        script = {folderSync(EasTest::folderSyncReply("F2")),
                  sync(EasTest::syncCollection("inbox", "I2", 3) + EasTest::syncCollection("drafts", "D3")),
                  sync(EasTest::syncCollection("inbox", "R1")),
                  sync(EasTest::syncCollection("inbox", "R2", 1, listing))};
    }
    if (!lastKey.isEmpty())
        script.append(sync(EasTest::syncCollection("inbox", lastKey)));
    return script;
}

// The server's word that m1 left the Inbox.
const QByteArray kInboxLosesM1 = "<Commands><Delete><ServerId>m1</ServerId></Delete></Commands>";
// The answer to the device's deletion of m1 in the Inbox: not found.
const QByteArray kM1NotFound = "<Responses><Delete><ServerId>m1</ServerId><Status>8</Status></Delete></Responses>";

// After the first synchronisation: m3 comes to the Inbox, in a Sync whose
// storing the test makes fail before the mappings and key are kept.
Script inboxStoringCutShort()
{
    return {folderSync(EasTest::folderSyncReply("F2")),
            sync(EasTest::syncCollection("inbox", "I3", 1, "<Commands>" + mailAdd("m3") + "</Commands>")
                 + EasTest::syncCollection("drafts", "D3"))};
}
} // namespace

class tst_SyncRequestMail : public CommandTestBase
{
    Q_OBJECT
public:
    tst_SyncRequestMail() : CommandTestBase(EasAccount::ProtocolVersion14_0) {}

private slots:
    void init();
    void cleanup();

    void serverMailReachesTheStore();
    void serverAddOfStoredMailIsNoSecondMessage_data();
    void serverAddOfStoredMailIsNoSecondMessage();
    void deleteThenAddOfOneIdKeepsTheAddedMail_data();
    void deleteThenAddOfOneIdKeepsTheAddedMail();
    void localReadMarksAndDeletionsGoUp();
    void readMarkAnswers_data();
    void readMarkAnswers();
    void movesAreJudgedOneByOne_data();
    void movesAreJudgedOneByOne();
    void refusedMoveIsNotSentAgain();
    void moveWhoseIdCannotGoIsNotReportedDone();
    void moveWhoseIdCannotGoIsUndoneWhenTheSourceHasNoChanges_data();
    void moveWhoseIdCannotGoIsUndoneWhenTheSourceHasNoChanges();
    void refusedMoveOfMailDeletedOnServerStands_data();
    void refusedMoveOfMailDeletedOnServerStands();
    void sourceFailingAfterRefusedMoveEndsRequest();
    void refusedMoveOverListingFromZero_data();
    void refusedMoveOverListingFromZero();
    void movedAwayIdNamesAnotherMailElsewhere();
    void deletionAfterLostMoveFollowsTheMail_data();
    void deletionAfterLostMoveFollowsTheMail();
    void deletionAfterMoveNeverMadeIsDone();
    void readMarkAfterLostMoveFollowsTheMail();
    void interruptedStoringResyncsTheFolder();
    void deletionOfMailGoneOverResyncIsNotSent();
    void outboxOutlivesHierarchyRestart();
    void removalOutlivesRetake_data();
    void removalOutlivesRetake();
    void mailKeptForItsContentOverRetake_data();
    void mailKeptForItsContentOverRetake();
    void refusedKeyAfterLostFolderSyncKeepsTheMails();
    void listingCutByTimeKeepsTheOlderMails_data();
    void listingCutByTimeKeepsTheOlderMails();
    void unreadableFolderListUnderNewIdsKeepsTheMails();
    void restartedFolderListKeepsTheMails_data();
    void restartedFolderListKeepsTheMails();
    void lostMoveTakesOnlyTheOneMailItCanBe_data();
    void lostMoveTakesOnlyTheOneMailItCanBe();
    void sourceDeleteOfLostMoveIsItsOutcome_data();
    void sourceDeleteOfLostMoveIsItsOutcome();
    void lostMoveSettlesWithinOneSynchronisation_data();
    void lostMoveSettlesWithinOneSynchronisation();
    void moveAfterLostMoveGoesFromWhereServerHasIt_data();
    void moveAfterLostMoveGoesFromWhereServerHasIt();
    void moveAnswerNamingKnownMailIsNotTaken();
    void alikeMailsMovedAreNotToldApartByGuess();
    void refusedFolderReachesTheStoreNextTime();
    void mailSwitchedOffDuringASyncKeepsNothingOfIt_data();
    void mailSwitchedOffDuringASyncKeepsNothingOfIt();
    void sentCopyCheckDuringAListingsTurnKeepsTheListedMails_data();
    void sentCopyCheckDuringAListingsTurnKeepsTheListedMails();
    void sentCopyIsLookedForInSentItemsReplacedMeanwhile();

private:
    // One request; of these local folders only, when given.
    int run(const QStringList &folders = QStringList());
    ScriptedMailStorage *mail() const { return ScriptedMailStorage::of(mAccount); }
    // The store's mail of this server id moved from the Inbox to the Drafts
    // on the device.
    void moveToDrafts(const QString &serverId);
    // After the first synchronisation: m1 moved to the Drafts, the MoveItems
    // exchange without an answer.
    void loseMoveAnswer(bool archive = false);
    // The same, then m1 deleted on the device.
    void loseMoveAnswerThenDelete();
    // The same, then m1 marked read on the device.
    void loseMoveAnswerThenRead();

    // The account's mail service switched on or off, as the engine sees it.
    bool switchMail(bool on);
    QString key(const char *folder) const
    {
        return EasDatabase::instance()->folderItemByServerId(mAccount->id(), QLatin1String(folder)).syncKey();
    }

    // The progress the last run() reported.
    QList<int> mProgress;
};

void tst_SyncRequestMail::init()
{
    Request::setTimeScale(0.001);
    ScriptedMailStorage::install();
    CommandTestBase::init();
    QVERIFY(mAccount);
    QVERIFY(mail());
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Sync"),
                                    QStringLiteral("MoveItems"), QStringLiteral("Provision")});
}

void tst_SyncRequestMail::cleanup()
{
    CommandTestBase::cleanup();
    ScriptedMailStorage::uninstall();
}

int tst_SyncRequestMail::run(const QStringList &folders)
{
    SyncRequest request(mAccount->id(), 1);
    if (!folders.isEmpty())
        request.setSyncFolders(folders);
    QSignalSpy completed(&request, &SyncRequest::syncCompleted);
    QSignalSpy progress(&request, &Request::requestDownloadProgress);
    CompletedSpy ended(&request);
    request.start();
    mProgress.clear();
    if (!ended.waitForEnd() || completed.size() != 1)
        return INT_MIN;
    for (const QList<QVariant> &signal : qAsConst(progress))
        mProgress.append(signal.at(2).toInt());
    return completed.first().at(2).toInt();
}

bool tst_SyncRequestMail::switchMail(bool on)
{
    accounts().setServiceEnabled(mAccount->id(), ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas")), on);
    return QTest::qWaitFor([this, on] { return mAccount->emailConfiguration()->enabled() == on; }, 20000);
}

void tst_SyncRequestMail::moveToDrafts(const QString &serverId)
{
    EasEmailItem move = mail()->mails.value(serverId);
    move.setSourceFolderId(QStringLiteral("inbox"));
    move.setDestinationFolderId(QStringLiteral("drafts"));
    mail()->moved.append(move);
}

void tst_SyncRequestMail::loseMoveAnswer(bool archive)
{
    EasTest::expectScript(*mServer, firstSynchronisation(archive));
    QCOMPARE(run(), 0);
    moveToDrafts(QStringLiteral("m1"));
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2"))});
    mServer->expect(QStringLiteral("MoveItems")).hangUp();
    QVERIFY(run() != 0);
    QCOMPARE(mServer->requests().last().queryItem(QStringLiteral("Cmd")), QStringLiteral("MoveItems"));
}

void tst_SyncRequestMail::loseMoveAnswerThenDelete()
{
    loseMoveAnswer();
    mail()->moved.clear();
    mail()->mails.remove(QStringLiteral("m1"));
    mail()->deleted.insert(mail()->localFolderId(QStringLiteral("inbox")), {QStringLiteral("m1")});
}

void tst_SyncRequestMail::loseMoveAnswerThenRead()
{
    loseMoveAnswer();
    EasEmailItem &read = mail()->mails[QStringLiteral("m1")];
    read.setRead(true);
    mail()->updated.insert(mail()->localFolderId(QStringLiteral("drafts")), {read});
}

// Mail folders go up with their options (Drafts asks for plain text only),
// the Outbox never; server mail is stored and mapped.
void tst_SyncRequestMail::serverMailReachesTheStore()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    QCOMPARE(mail()->mails.keys(), (QList<QString>{QStringLiteral("m1"), QStringLiteral("m2")}));
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()).size(), 2);
    const QString normal = mServer->requests().at(3).bodyXml();
    QCOMPARE(normal.count(QStringLiteral("<BodyPreference")), 3);
    QVERIFY2(normal.contains(QStringLiteral("<MIMESupport>1</MIMESupport>")), qPrintable(normal));
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(!request.bodyXml().contains(QStringLiteral("<CollectionId>out<")));
    QVERIFY(mAccount->firstSyncCompleted());
}

void tst_SyncRequestMail::serverAddOfStoredMailIsNoSecondMessage_data()
{
    // Of m1 from the store before the server's add: none, silent, or silent
    // with its local id given to a mail of the phone's own.
    QTest::addColumn<QString>("removal");
    QTest::addColumn<bool>("readded");    // the add stores m1 as a new mail
    QTest::addColumn<QByteArray>("after");   // the reply's commands after the add

    QTest::newRow("stored-takes-the-content") << QStringLiteral("none") << false << QByteArray();
    // Nothing waits to go up: the mapping names no mail, the add brings it.
    QTest::newRow("gone-without-record-comes-back") << QStringLiteral("silent") << true << QByteArray();
    // The mapping's local id names another mail: that mail is left be.
    QTest::newRow("local-id-taken-by-another-mail") << QStringLiteral("reused") << true << QByteArray();
    // The content goes first: the later read mark stays.
    QTest::newRow("a-later-change-goes-after-the-content") << QStringLiteral("none") << false << readMark("m1");
}

void tst_SyncRequestMail::serverAddOfStoredMailIsNoSecondMessage()
{
    QFETCH(QString, removal);
    QFETCH(bool, readded);
    QFETCH(QByteArray, after);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    const QString firstId = mail()->mails.value(QStringLiteral("m1")).localId();
    if (removal != QLatin1String("none"))
        mail()->mails.remove(QStringLiteral("m1"));
    if (removal == QLatin1String("reused")) {
        EasEmailItem own;
        own.setLocalId(firstId);
        own.setSubject(QStringLiteral("Mine"));
        mail()->mails.insert(QString(), own);
    }
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I3", 1,
                                                                  "<Commands>" + mailAdd("m1") + after + "</Commands>")
                                          + EasTest::syncCollection("drafts", "D2"))});
    QCOMPARE(run(), 0);
    QCOMPARE(mail()->storedAsChanged.size(), (readded ? 0 : 1) + after.count("<Change>"));
    if (!readded)
        QVERIFY(mail()->storedAsChanged.first().changedFields().contains(0x1111u));
    if (!after.isEmpty())
        QVERIFY(mail()->storedAsChanged.last().read() && mail()->mails.value(QStringLiteral("m1")).read());
    // One mapping for m1, naming the mail the store holds.
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalEmailIds(mAccount->id());
    QCOMPARE(mapped.size(), 2);
    QCOMPARE(mapped.value(QStringLiteral("m1")) == firstId, !readded);
    if (readded)
        QCOMPARE(mail()->mails.value(QStringLiteral("m1")).localId(), mapped.value(QStringLiteral("m1")));
    if (removal == QLatin1String("reused")) {
        QCOMPARE(mail()->mails.value(QString()).localId(), firstId);
        QCOMPARE(mail()->mails.value(QString()).subject(), QStringLiteral("Mine"));
    }
}

void tst_SyncRequestMail::deleteThenAddOfOneIdKeepsTheAddedMail_data()
{
    QTest::addColumn<QByteArray>("before"); // the reply's commands before the Delete

    QTest::newRow("delete-then-add") << QByteArray();
    // The read mark was of the mail deleted, never of the one added.
    QTest::newRow("change-delete-then-add") << readMark("m1");
}

// One reply that deletes a mail and then adds one under the same id: the
// Delete is of the mail held before, the added mail stays, mapped.
void tst_SyncRequestMail::deleteThenAddOfOneIdKeepsTheAddedMail()
{
    QFETCH(QByteArray, before);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    const QString firstId = mail()->mails.value(QStringLiteral("m1")).localId();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I3", 1,
                                                                  "<Commands>" + before + "<Delete><ServerId>m1</ServerId></Delete>"
                                                                          + mailAdd("m1", "again") + "</Commands>")
                                          + EasTest::syncCollection("drafts", "D2"))});
    QCOMPARE(run(), 0);
    const EasEmailItem added = mail()->mails.value(QStringLiteral("m1"));
    QCOMPARE(added.subject(), QStringLiteral("Hello again"));
    QVERIFY(!added.read());
    QCOMPARE(mail()->storedAsChanged.size(), 0);
    QVERIFY(added.localId() != firstId);
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()).value(QStringLiteral("m1")),
             added.localId());
}

// Read marks and deletions go up; with no answer for them the server took
// them, and the store hears so; a Delete answered "not found" is gone too.
void tst_SyncRequestMail::localReadMarksAndDeletionsGoUp()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    const QString inbox = mail()->localFolderId(QStringLiteral("inbox"));
    EasEmailItem read = mail()->mails.value(QStringLiteral("m1"));
    read.setRead(true);
    mail()->updated.insert(inbox, {read});
    mail()->deleted.insert(inbox, {QStringLiteral("m2"), QStringLiteral("m9")});
    EasTest::expectScript(*mServer,
                          {folderSync(EasTest::folderSyncReply("F2")),
                           sync(EasTest::syncCollection("inbox", "I3", 1,
                                                        "<Responses><Delete><ServerId>m9</ServerId><Status>8</Status>"
                                                        "</Delete></Responses>")
                                + EasTest::syncCollection("drafts", "D2"))});
    QCOMPARE(run(), 0);
    const QString body = mServer->requests().last().bodyXml();
    QVERIFY2(body.contains(QStringLiteral("<Change>")) && body.contains(QStringLiteral("<Delete>")), qPrintable(body));
    QCOMPARE(mail()->confirmedUpdates.size(), 1);
    QCOMPARE(mail()->purged.size(), 2);
    QVERIFY(mail()->purged.contains(QStringLiteral("m2")) && mail()->purged.contains(QStringLiteral("m9")));
}

void tst_SyncRequestMail::readMarkAnswers_data()
{
    QTest::addColumn<QByteArray>("reply"); // to the Sync that carries m1's read mark
    QTest::addColumn<bool>("kept");        // m1 still on the device, mapped
    QTest::addColumn<bool>("again");       // the read mark goes up again in the next synchronisation

    const auto answered = [](int status) {
        return EasTest::syncReply(0, EasTest::syncCollection("inbox", "I3", 1,
                                                             "<Responses><Change><ServerId>m1</ServerId><Status>"
                                                                     + QByteArray::number(status)
                                                                     + "</Status></Change></Responses>")
                                             + EasTest::syncCollection("drafts", "D2"));
    };
    QTest::newRow("unanswered-taken")
            << EasTest::syncReply(0, EasTest::syncCollection("inbox", "I3") + EasTest::syncCollection("drafts", "D2"))
            << true << false;
    QTest::newRow("taken-1") << answered(1) << true << false;
    QTest::newRow("protocol-error-4-waits") << answered(4) << true << true;
    // The server has no such mail, and will never say so by a Delete.
    QTest::newRow("not-found-8-removed")
            << EasTest::fixtureWbxml(QStringLiteral("sync/mail-change-not-found.xml")) << false << false;
}

// What the server answers to a mail's read mark decides whether the mark
// goes up again and whether the mail stays.
void tst_SyncRequestMail::readMarkAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, kept);
    QFETCH(bool, again);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    EasEmailItem read = mail()->mails.value(QStringLiteral("m1"));
    read.setRead(true);
    mail()->updated.insert(mail()->localFolderId(QStringLiteral("inbox")), {read});
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), {QStringLiteral("Sync"), reply}});
    QCOMPARE(run(), 0);
    QVERIFY(mServer->requests().last().bodyXml().contains(QStringLiteral("<Change>")));
    QCOMPARE(mail()->mails.contains(QStringLiteral("m1")), kept);
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()).contains(QStringLiteral("m1")), kept);
    QVERIFY(mail()->mails.contains(QStringLiteral("m2")));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I4") + EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run(), 0);
    const QString next = mServer->requests().last().bodyXml();
    QVERIFY2(next.contains(QStringLiteral("<Change>")) == again, qPrintable(next));
    QCOMPARE(mail()->mails.contains(QStringLiteral("m1")), kept);
}

void tst_SyncRequestMail::movesAreJudgedOneByOne_data()
{
    QTest::addColumn<QList<int>>("statuses"); // answers for m1 and m2
    QTest::addColumn<Script>("after");        // what the answers lead to before the Sync
    QTest::addColumn<QStringList>("moved");   // new ids applied

    const QStringList both{QStringLiteral("new-m1"), QStringLiteral("new-m2")};
    const QStringList first{QStringLiteral("new-m1")};
    QTest::newRow("both-moved") << QList<int>{3, 3} << Script{} << both;
    // The reply's last answer failed: the first move still counts, and the
    // Sync still goes.
    QTest::newRow("second-multiple-destinations-5") << QList<int>{3, 5} << Script{} << first;
    QTest::newRow("second-other-status") << QList<int>{3, 153} << Script{} << first;
    QTest::newRow("second-invalid-destination-2")
            << QList<int>{3, 2} << Script{folderSync(EasTest::folderSyncReply("F3"))} << first;
    QTest::newRow("second-invalid-source-1")
            << QList<int>{3, 1} << Script{folderSync(EasTest::folderSyncReply("F3"))} << first;
    QTest::newRow("second-already-there-4") << QList<int>{3, 4} << Script{} << QStringList{QStringLiteral("new-m1"), QStringLiteral("m2")};
    QTest::newRow("second-invalid-destination-156") << QList<int>{3, 156} << Script{} << first;
    QTest::newRow("second-locked-7-sent-again")
            << QList<int>{3, 7} << Script{moveItems({{"m2", 3}})} << both;
}

void tst_SyncRequestMail::movesAreJudgedOneByOne()
{
    QFETCH(QList<int>, statuses);
    QFETCH(Script, after);
    QFETCH(QStringList, moved);

    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    for (const char *id : {"m1", "m2"})
        moveToDrafts(QLatin1String(id));
    Script script{folderSync(EasTest::folderSyncReply("F2")),
                  moveItems({{"m1", statuses.at(0)}, {"m2", statuses.at(1)}})};
    script += after;
    script += sync(EasTest::syncCollection("inbox", "I3") + EasTest::syncCollection("drafts", "D3"));
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run(), 0);
    QCOMPARE(mProgress.mid(0, 2), (QList<int>{20, 40}));
    QCOMPARE(mProgress.last(), 60);
    QStringList applied;
    for (const EasEmailItem &item : mail()->movedOnServer)
        applied.append(item.serverId());
    QCOMPARE(applied, moved);
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalEmailIds(mAccount->id());
    for (const QString &id : moved)
        QVERIFY2(mapped.contains(id), qPrintable(id));
    QVERIFY(mapped.contains(QStringLiteral("new-m1")) && !mapped.contains(QStringLiteral("m1")));
}

// The server has no such mail in the source folder (moved or removed there
// meanwhile): the move is not sent again by the next request.
void tst_SyncRequestMail::refusedMoveIsNotSentAgain()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    moveToDrafts(QStringLiteral("m1"));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), moveItems({{"m1", 1}}),
                                     folderSync(EasTest::folderSyncReply("F3")),
                                     sync(EasTest::syncCollection("inbox", "I3") + EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run(), 0);
    QVERIFY(mail()->moved.isEmpty());
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F3")),
                                     sync(EasTest::syncCollection("inbox", "I4") + EasTest::syncCollection("drafts", "D4"))});
    QCOMPARE(run(), 0);
}

// A move refused for its source: the source's Sync tells why. The server
// deleted the mail: it stays where the user moved it, the device's own;
// the server still has it: the move is undone.
void tst_SyncRequestMail::refusedMoveOfMailDeletedOnServerStands_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("source-deletes-it") << true;
    QTest::newRow("source-still-has-it") << false;
}

void tst_SyncRequestMail::refusedMoveOfMailDeletedOnServerStands()
{
    QFETCH(bool, deleted);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    moveToDrafts(QStringLiteral("m1"));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), moveItems({{"m1", 1}}),
                                     folderSync(EasTest::folderSyncReply("F3")),
                                     sync(EasTest::syncCollection("inbox", "I3", 1, deleted ? kInboxLosesM1 : QByteArray())
                                          + EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run(), 0);
    QVERIFY(mail()->moved.isEmpty());
    QCOMPARE(mail()->keptMoved, deleted ? QStringList{QStringLiteral("m1")} : QStringList());
    QCOMPARE(mail()->mails.contains(QStringLiteral("m1")), !deleted);
}

// A server that fails the source's collection at every Sync after a refused
// move: the request ends failed after the first try and its retries instead
// of asking for ever (a Sync past the scripted ones would get HTTP 500).
void tst_SyncRequestMail::sourceFailingAfterRefusedMoveEndsRequest()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    moveToDrafts(QStringLiteral("m1"));

    const int allowed = 1 + ProtocolUtils::CommandMaxRetriesCount;
    Script script{folderSync(EasTest::folderSyncReply("F2")), moveItems({{"m1", 1}}),
                  folderSync(EasTest::folderSyncReply("F3"))};
    for (int i = 0; i < allowed; ++i)
        script += sync(EasTest::syncCollection("inbox", "I2", 6));
    EasTest::expectScript(*mServer, script);
    const int before = mServer->requests().size();
    QCOMPARE(run(), 6);
    int syncs = 0;
    for (const FakeEasServer::Request &request : mServer->requests().mid(before))
        syncs += request.target.contains("Cmd=Sync") ? 1 : 0;
    QCOMPARE(syncs, allowed);
}

void tst_SyncRequestMail::refusedMoveOverListingFromZero_data()
{
    QTest::addColumn<bool>("hierarchy"); // the folder list starts again, else the Inbox's key is refused
    QTest::addColumn<bool>("listed");    // the Inbox's listing from "0" names m1

    QTest::newRow("refused-key/listed") << false << true;
    QTest::newRow("refused-key/gone") << false << false;
    QTest::newRow("hierarchy-restart/listed") << true << true;
    QTest::newRow("hierarchy-restart/gone") << true << false;
}

// The same, but the Inbox is taken again from "0" before its Sync tells:
// named by the listing, m1 is still on the server and the user's move goes
// up again; left out, the server deleted it, and it stays where the user
// moved it, the device's own.
void tst_SyncRequestMail::refusedMoveOverListingFromZero()
{
    QFETCH(bool, hierarchy);
    QFETCH(bool, listed);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    moveToDrafts(QStringLiteral("m1"));

    const QByteArray listing = "<Commands>" + (listed ? mailAdd("m1") : QByteArray()) + mailAdd("m2") + "</Commands>";
    Script script{folderSync(EasTest::folderSyncReply("F2")), moveItems({{"m1", 1}})};
    if (hierarchy) {
        script += {folderSync(EasTest::folderSyncStatusReply(9)), folderSync(EasTest::folderSyncReply("N1", kHierarchy)),
                   folderSync(EasTest::folderSyncReply("N2")),
                   sync(EasTest::syncCollection("inbox", "I1") + EasTest::syncCollection("drafts", "D1")),
                   sync(EasTest::syncCollection("inbox", "I2", 1, listing) + EasTest::syncCollection("drafts", "D2"))};
    } else {
        script += {folderSync(EasTest::folderSyncReply("F3")),
                   sync(EasTest::syncCollection("inbox", "I2", 3) + EasTest::syncCollection("drafts", "D3")),
                   sync(EasTest::syncCollection("inbox", "R1")), sync(EasTest::syncCollection("inbox", "R2", 1, listing))};
    }
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run(), 0);
    QCOMPARE(mail()->keptMoved, listed ? QStringList() : QStringList{QStringLiteral("m1")});
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id(), QStringLiteral("inbox")).contains(QStringLiteral("m1")),
             listed);
    if (!listed) {
        QVERIFY(mail()->moved.isEmpty());
        return;
    }
    QCOMPARE(mail()->moved.size(), 1);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply(hierarchy ? "N2" : "F3")), moveItems({{"m1", 3}}),
                                     sync(EasTest::syncCollection("inbox", hierarchy ? "I3" : "R3")
                                          + EasTest::syncCollection("drafts", hierarchy ? "D3" : "D4"))});
    QCOMPARE(run(), 0);
    QCOMPARE(mail()->mails.value(QStringLiteral("new-m1")).collectionId(), QStringLiteral("drafts"));
    EAS_VERIFY_SERVER(*mServer);
}

// A server numbers each folder's mails on its own. The old id of a mail this
// request moved is no deletion in the folder it left; in another folder the
// same id is another mail, whose deletion counts.
void tst_SyncRequestMail::movedAwayIdNamesAnotherMailElsewhere()
{
    Script first = firstSynchronisation();
    first.last() = sync(EasTest::syncCollection("inbox", "I2", 1, "<Commands>" + mailAdd("m1") + mailAdd("m2") + "</Commands>")
                        + EasTest::syncCollection("drafts", "D2", 1, "<Commands>" + mailAdd("m1") + "</Commands>"));
    EasTest::expectScript(*mServer, first);
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    QVERIFY(database->serverToLocalEmailIds(mAccount->id(), QStringLiteral("drafts")).contains(QStringLiteral("m1")));

    moveToDrafts(QStringLiteral("m1"));
    const QByteArray removal = "<Commands><Delete><ServerId>m1</ServerId></Delete></Commands>";
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), moveItems({{"m1", 3}}),
                                     sync(EasTest::syncCollection("drafts", "D3", 1, removal)
                                          + EasTest::syncCollection("inbox", "I3", 1, removal))});
    QCOMPARE(run(), 0);
    QCOMPARE(database->serverToLocalEmailIds(mAccount->id(), QStringLiteral("drafts")).keys(),
             QStringList{QStringLiteral("new-m1")});
    QCOMPARE(database->serverToLocalEmailIds(mAccount->id(), QStringLiteral("inbox")).keys(),
             QStringList{QStringLiteral("m2")});
}

void tst_SyncRequestMail::deletionAfterLostMoveFollowsTheMail_data()
{
    QTest::addColumn<bool>("destinationFirst"); // the reply names the destination before the source
    QTest::addColumn<int>("answer");            // to the deletion under the old id

    QTest::newRow("source-first") << false << 8;
    QTest::newRow("destination-first") << true << 8;
    // SOGo says it deleted the mail it no longer has there.
    QTest::newRow("answered-done-1") << false << 1;
}

// The server moved m1 from the Inbox to the Drafts, as new-m1, and its answer
// never came; then the user deleted m1. Its deletion, sent under the old id,
// follows the mail: the server's add of new-m1 is no new mail, and its
// deletion goes up under the new id.
void tst_SyncRequestMail::deletionAfterLostMoveFollowsTheMail()
{
    QFETCH(bool, destinationFirst);
    QFETCH(int, answer);

    loseMoveAnswerThenDelete();
    const QByteArray deletionAnswered = EasTest::syncCollection(
            "inbox", "I3", 1,
            "<Responses><Delete><ServerId>m1</ServerId><Status>" + QByteArray::number(answer)
                    + "</Status></Delete></Responses>");
    const QByteArray added =
            EasTest::syncCollection("drafts", "D2", 1, "<Commands>" + mailAdd("new-m1", "m1") + "</Commands>");
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(destinationFirst ? added + deletionAnswered : deletionAnswered + added),
                                     sync(EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run(), 0);
    const QString body = mServer->requests().last().bodyXml();
    QVERIFY2(body.contains(QRegularExpression(QStringLiteral("<Delete>\\s*<ServerId>new-m1</ServerId>"))),
             qPrintable(body));
    QVERIFY(!mail()->mails.contains(QStringLiteral("new-m1")));
    QVERIFY(mail()->purged.contains(QStringLiteral("new-m1")));
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());
}

// The same, but the server never moved m1: the deletion took it where it
// was, and once a whole listing of the Drafts came without it, a later mail
// like it there is a mail of its own.
void tst_SyncRequestMail::deletionAfterMoveNeverMadeIsDone()
{
    loseMoveAnswerThenDelete();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I3")
                                          + EasTest::syncCollection("drafts", "D2", 1,
                                                                    "<Commands>" + mailAdd("m7") + "</Commands>"))});
    QCOMPARE(run(), 0);
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I4")
                                          + EasTest::syncCollection("drafts", "D3", 1,
                                                                    "<Commands>" + mailAdd("new-m1", "m1")
                                                                            + "</Commands>"))});
    QCOMPARE(run(), 0);
    QVERIFY(mail()->mails.contains(QStringLiteral("new-m1")));
    QVERIFY(!mServer->requests().last().bodyXml().contains(QStringLiteral("<Delete>")));
}

// The server moved m1 from the Inbox to the Drafts, as new-m1, and its answer
// never came; then the user marked m1 read. The move sent again finds no m1
// in the Inbox: no refusal, the server's add of new-m1 is m1, still read,
// and its read mark goes up under the new id.
void tst_SyncRequestMail::readMarkAfterLostMoveFollowsTheMail()
{
    loseMoveAnswerThenRead();

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), moveItems({{"m1", 1}}),
                                     sync(EasTest::syncCollection("inbox", "I3")
                                          + EasTest::syncCollection("drafts", "D2", 1,
                                                                    "<Commands>" + mailAdd("new-m1", "m1")
                                                                            + "</Commands>"))});
    QCOMPARE(run(), 0);
    // Not under the id the server no longer has there.
    QVERIFY(!mServer->requests().last().bodyXml().contains(QStringLiteral("<Change>")));
    QCOMPARE(mail()->mails.keys(), (QStringList{QStringLiteral("m2"), QStringLiteral("new-m1")}));
    QVERIFY(mail()->mails.value(QStringLiteral("new-m1")).read());
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I4") + EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run(), 0);
    const QString body = mServer->requests().last().bodyXml();
    QVERIFY2(body.contains(QRegularExpression(QStringLiteral("<Change>\\s*<ServerId>new-m1</ServerId>"))),
             qPrintable(body));
}

// Mail stored without its mappings or key (the process ended in between):
// the next request takes the folder again from "0", and every server mail
// is in the store once, with its mapping.
void tst_SyncRequestMail::interruptedStoringResyncsTheFolder()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    mail()->failAfterStoring = true;
    EasTest::expectScript(*mServer, inboxStoringCutShort());
    QVERIFY(run() != 0);
    QCOMPARE(mail()->mails.size(), 3);
    QCOMPARE(EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("inbox")).syncKey(),
             QStringLiteral("I2"));

    mail()->failAfterStoring = false;
    int before = mServer->requests().size();
    EasTest::expectScript(*mServer,
                          {folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncCollection("inbox", "R1")),
                           sync(EasTest::syncCollection("inbox", "R2", 1,
                                                        "<Commands>" + mailAdd("m1") + mailAdd("m2") + mailAdd("m3")
                                                                + "</Commands>")
                                + EasTest::syncCollection("drafts", "D4"))});
    QCOMPARE(run(), 0);
    const QString resync = mServer->requests().at(before + 1).bodyXml();
    QVERIFY2(resync.contains(QStringLiteral("<SyncKey>0</SyncKey>")) && !resync.contains(QStringLiteral("drafts")),
             qPrintable(resync));
    QCOMPARE(mail()->mails.keys(), (QStringList{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}));
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()).size(), 3);
    QVERIFY(EasDatabase::instance()->applyingCollections(mAccount->id()).isEmpty());

    // In step again: the next request goes on from the folder's key.
    before = mServer->requests().size();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "R3")
                                          + EasTest::syncCollection("drafts", "D5"))});
    QCOMPARE(run(), 0);
    QVERIFY(mServer->requests().at(before + 1).bodyXml().contains(QStringLiteral("<SyncKey>R2</SyncKey>")));
}

// The device deletes two mails while their folder is taken again from "0";
// the server's listing names one of them: it is not brought back, only its
// deletion goes up, and the other's is done.
void tst_SyncRequestMail::deletionOfMailGoneOverResyncIsNotSent()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    mail()->failAfterStoring = true;
    EasTest::expectScript(*mServer, inboxStoringCutShort());
    QVERIFY(run() != 0);
    mail()->failAfterStoring = false;
    for (const QString &serverId : {QStringLiteral("m1"), QStringLiteral("m2")})
        mail()->mails.remove(serverId);
    mail()->deleted.insert(mail()->localFolderId(QStringLiteral("inbox")), {QStringLiteral("m1"), QStringLiteral("m2")});

    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer,
                          {folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncCollection("inbox", "R1")),
                           sync(EasTest::syncCollection("inbox", "R2", 1,
                                                        "<Commands>" + mailAdd("m1") + mailAdd("m3") + "</Commands>")
                                + EasTest::syncCollection("drafts", "D4")),
                           sync(EasTest::syncCollection("inbox", "R3"))});
    QCOMPARE(run(), 0);
    QCOMPARE(mServer->requests().size(), before + 4);
    const QString upload = mServer->requests().last().bodyXml();
    QVERIFY2(upload.contains(QStringLiteral("<ServerId>m1</ServerId>")), qPrintable(upload));
    QVERIFY2(!upload.contains(QStringLiteral("m2")), qPrintable(upload));
    QVERIFY(mail()->purged.contains(QStringLiteral("m1")) && mail()->purged.contains(QStringLiteral("m2")));
    QCOMPARE(mail()->mails.keys(), QStringList{QStringLiteral("m3")});
}

// The Outbox is no synchronised folder, also when the server starts the
// hierarchy afresh: the mails waiting there to go stay.
void tst_SyncRequestMail::outboxOutlivesHierarchyRestart()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    EasEmailItem waiting;
    waiting.setServerId(QStringLiteral("waiting"));
    waiting.setCollectionId(QStringLiteral("out"));
    mail()->mails.insert(waiting.serverId(), waiting);

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncStatusReply(9)),
                                     folderSync(EasTest::folderSyncReply("N1", kHierarchy)),
                                     folderSync(EasTest::folderSyncReply("N2")),
                                     sync(EasTest::syncCollection("inbox", "I1") + EasTest::syncCollection("drafts", "D1")),
                                     sync(EasTest::syncCollection("inbox", "I2") + EasTest::syncCollection("drafts", "D2"))});
    QCOMPARE(run(), 0);
    QVERIFY(mail()->mails.contains(QStringLiteral("waiting")));
    QVERIFY(!mail()->mails.contains(QStringLiteral("m1")));
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(!request.bodyXml().contains(QStringLiteral("<CollectionId>out<")));
}

void tst_SyncRequestMail::removalOutlivesRetake_data()
{
    QTest::addColumn<bool>("hierarchy"); // the folder list starts again, else the Inbox's key is refused

    QTest::newRow("mail-removed") << true;
    QTest::newRow("mail-removed-refused-key") << false;
}

// The user removes m1 and before the removal goes up the Inbox is taken
// again from "0": the server's listing names m1, which stays away from the
// device, and the removal still goes up.
void tst_SyncRequestMail::removalOutlivesRetake()
{
    QFETCH(bool, hierarchy);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    mail()->mails.remove(QStringLiteral("m1"));
    mail()->deleted.insert(mail()->localFolderId(QStringLiteral("inbox")), {QStringLiteral("m1")});

    const QByteArray listing = "<Commands>" + mailAdd("m1") + mailAdd("m2") + "</Commands>";
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, inboxRetaken(hierarchy, listing, hierarchy ? "I3" : "R3"));
    QCOMPARE(run(), 0);
    QString sent;
    const QList<FakeEasServer::Request> requests = mServer->requests();
    for (int i = before; i < requests.size(); ++i)
        sent += requests.at(i).bodyXml().simplified().remove(QLatin1Char(' '));
    QVERIFY2(sent.contains(QStringLiteral("<Delete><ServerId>m1</ServerId></Delete>")), qPrintable(sent));
    QCOMPARE(mail()->mails.keys(), QStringList{QStringLiteral("m2")});
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequestMail::mailKeptForItsContentOverRetake_data()
{
    QTest::addColumn<bool>("hierarchy");   // the folder list starts again, else the Inbox's key is refused
    QTest::addColumn<bool>("listedAgain"); // the Inbox's listing from "0" names m1 again

    QTest::newRow("hierarchy-restart/listed") << true << true;
    QTest::newRow("hierarchy-restart/gone") << true << false;
    QTest::newRow("refused-key/listed") << false << true;
    QTest::newRow("refused-key/gone") << false << false;
}

// The store keeps m1 for the content the device holds of it when the Inbox
// is taken again from "0": named again, it is the same mail, once; left
// out of the whole listing, it goes.
void tst_SyncRequestMail::mailKeptForItsContentOverRetake()
{
    QFETCH(bool, hierarchy);
    QFETCH(bool, listedAgain);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    mail()->heldContent.insert(QStringLiteral("m1"));
    const QString localId = mail()->mails.value(QStringLiteral("m1")).localId();

    const QByteArray listing = "<Commands>" + (listedAgain ? mailAdd("m1") : QByteArray()) + mailAdd("m2")
            + "</Commands>";
    EasTest::expectScript(*mServer, inboxRetaken(hierarchy, listing));
    QCOMPARE(run(), 0);
    if (listedAgain) {
        QCOMPARE(mail()->mails.keys(), (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
        QCOMPARE(mail()->mails.value(QStringLiteral("m1")).localId(), localId);
    } else {
        QCOMPARE(mail()->mails.keys(), QStringList{QStringLiteral("m2")});
    }
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()).keys(), mail()->mails.keys());
}

// The reply to a FolderSync is lost; the folder list comes again from "0",
// after which the server refuses the Inbox's key and lists it again from
// "0" in two windows that leave m1 out. While that runs the Inbox holds
// every mail it held; after it m2 keeps its local id, m3 is new, and m1,
// which the whole listing left out, is gone.
void tst_SyncRequestMail::refusedKeyAfterLostFolderSyncKeepsTheMails()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    const QString m2 = mail()->mails.value(QStringLiteral("m2")).localId();
    QVERIFY(!m2.isEmpty());
    mServer->expect(QStringLiteral("FolderSync")).drop();
    QVERIFY(run() != 0);

    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("N1", kHierarchy)), folderSync(EasTest::folderSyncReply("N2")),
             sync(EasTest::syncCollection("inbox", "I2", 3) + EasTest::syncCollection("drafts", "D3")),
             sync(EasTest::syncCollection("inbox", "R1")),
             sync(EasTest::syncCollection("inbox", "R2", 1,
                                          "<Commands>" + mailAdd("m2") + "</Commands><MoreAvailable/>")),
             sync(EasTest::syncCollection("inbox", "R3", 1, "<Commands>" + mailAdd("m3") + "</Commands>"))});
    QStringList shown;
    QObject watcher;
    connect(mServer, &FakeEasServer::requestArrived, &watcher, [&] {
        QStringList held = mail()->mails.keys();
        held.removeAll(QStringLiteral("m3"));
        shown.append(held.join(QLatin1Char(',')));
    });
    QCOMPARE(run(), 0);
    QCOMPARE(shown.size(), 6);
    shown.removeDuplicates();
    QCOMPARE(shown, QStringList{QStringLiteral("m1,m2")});
    QCOMPARE(mail()->mails.keys(), (QStringList{QStringLiteral("m2"), QStringLiteral("m3")}));
    QCOMPARE(mail()->mails.value(QStringLiteral("m2")).localId(), m2);
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()).keys(), mail()->mails.keys());
    QCOMPARE(key("inbox"), QStringLiteral("R3"));
    QVERIFY(EasDatabase::instance()->retakenCollections(mAccount->id()).isEmpty());
    EAS_VERIFY_SERVER(*mServer);
}

// The Inbox holds m1 of 60 days ago, m3 of 10 and m2 of 2; its key is
// refused and the listing from "0" names m2 alone. Under a month's window
// the server leaves m1 out for its age: it stays, with its local id, while
// m3, which the window covers, is gone. Without a window both go.
void tst_SyncRequestMail::listingCutByTimeKeepsTheOlderMails_data()
{
    QTest::addColumn<int>("pastTime");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("one-month") << int(AirSyncOptions::OneMonthFilter) << QStringList{QStringLiteral("m1"), QStringLiteral("m2")};
    QTest::newRow("no-filter") << int(AirSyncOptions::NoFilter) << QStringList{QStringLiteral("m2")};
}

void tst_SyncRequestMail::listingCutByTimeKeepsTheOlderMails()
{
    QFETCH(int, pastTime);
    QFETCH(QStringList, after);
    accounts().setValues(mAccount->id(), ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas")),
                         {{QStringLiteral("sync_past_time"), pastTime}});
    QVERIFY(QTest::qWaitFor([&] { return mAccount->emailConfiguration()->syncPastTime() == pastTime; }, 20000));
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F1", kHierarchy)), folderSync(EasTest::folderSyncReply("F2")),
             sync(EasTest::syncCollection("inbox", "I1") + EasTest::syncCollection("drafts", "D1")),
             sync(EasTest::syncCollection("inbox", "I2", 1,
                                          "<Commands>" + datedMailAdd("m1", 60) + datedMailAdd("m2", 2)
                                                  + datedMailAdd("m3", 10) + "</Commands>")
                  + EasTest::syncCollection("drafts", "D2"))});
    QCOMPARE(run(), 0);
    const QString m1 = mail()->mails.value(QStringLiteral("m1")).localId();
    QVERIFY(!m1.isEmpty());

    EasTest::expectScript(*mServer, inboxRetaken(false, "<Commands>" + datedMailAdd("m2", 2) + "</Commands>"));
    QCOMPARE(run(), 0);
    QCOMPARE(mail()->mails.keys(), after);
    if (after.contains(QStringLiteral("m1")))
        QCOMPARE(mail()->mails.value(QStringLiteral("m1")).localId(), m1);
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()).keys(), mail()->mails.keys());
    EAS_VERIFY_SERVER(*mServer);
}

// The server answers FolderSync with its error page twice; the folder list
// comes again from "0" with every folder under a new server id, the Inbox's
// key is refused and its listing from "0" names m1 and m2 again. While that
// runs the Inbox holds both; after it they keep their local ids.
void tst_SyncRequestMail::unreadableFolderListUnderNewIdsKeepsTheMails()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    QMap<QString, QString> localIds;
    for (const QString &serverId : {QStringLiteral("m1"), QStringLiteral("m2")})
        localIds.insert(serverId, mail()->mails.value(serverId).localId());
    QVERIFY(!localIds.values().contains(QString()));
    const QString inboxFolder = mail()->localFolderId(QStringLiteral("inbox"));

    const QByteArray renumbered = QByteArray(kHierarchy)
                                          .replace("<ServerId>inbox<", "<ServerId>I9<")
                                          .replace("<ServerId>drafts<", "<ServerId>D9<")
                                          .replace("<ServerId>out<", "<ServerId>O9<");
    const ScriptStep page = folderSync(EasTest::errorPage());
    EasTest::expectScript(
            *mServer,
            {page, page, folderSync(EasTest::folderSyncReply("N1", renumbered)), folderSync(EasTest::folderSyncReply("N2")),
             sync(EasTest::syncCollection("I9", "I3", 3) + EasTest::syncCollection("D9", "D3")),
             sync(EasTest::syncCollection("I9", "R1")),
             sync(EasTest::syncCollection("I9", "R2", 1, "<Commands>" + mailAdd("m1") + mailAdd("m2") + "</Commands>"))});
    QStringList shown;
    QObject watcher;
    connect(mServer, &FakeEasServer::requestArrived, &watcher,
            [&] { shown.append(QStringList(mail()->mails.keys()).join(QLatin1Char(','))); });
    QCOMPARE(run(), 0);
    shown.removeDuplicates();
    QCOMPARE(shown, QStringList{QStringLiteral("m1,m2")});
    QCOMPARE(mail()->localFolderId(QStringLiteral("I9")), inboxFolder);
    for (auto it = localIds.cbegin(); it != localIds.cend(); ++it)
        QCOMPARE(mail()->mails.value(it.key()).localId(), it.value());
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id(), QStringLiteral("I9")), localIds);
    QCOMPARE(key("I9"), QStringLiteral("R2"));
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequestMail::restartedFolderListKeepsTheMails_data()
{
    QTest::addColumn<bool>("newIds"); // the folders come again under new server ids
    QTest::newRow("same-folder-ids") << false;
    QTest::newRow("new-folder-ids") << true;
}

// The server refuses the folder list's key: the list comes again from "0",
// the Inbox is listed from "0" and names m1 and m2 again. They keep their
// local ids and stay shown all the while; m3, which the listing leaves
// out, goes once the listing is whole.
void tst_SyncRequestMail::restartedFolderListKeepsTheMails()
{
    QFETCH(bool, newIds);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I3", 1,
                                                                  "<Commands>" + mailAdd("m3") + "</Commands>")
                                          + EasTest::syncCollection("drafts", "D2"))});
    QCOMPARE(run(), 0);
    QMap<QString, QString> localIds;
    for (const QString &serverId : {QStringLiteral("m1"), QStringLiteral("m2")})
        localIds.insert(serverId, mail()->mails.value(serverId).localId());
    QVERIFY(!localIds.values().contains(QString()));

    QByteArray hierarchy = kHierarchy;
    const QByteArray inbox = newIds ? "I9" : "inbox";
    const QByteArray drafts = newIds ? "D9" : "drafts";
    if (newIds)
        hierarchy.replace("<ServerId>inbox<", "<ServerId>I9<")
                .replace("<ServerId>drafts<", "<ServerId>D9<")
                .replace("<ServerId>out<", "<ServerId>O9<");
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncStatusReply(9)), folderSync(EasTest::folderSyncReply("N1", hierarchy)),
             folderSync(EasTest::folderSyncReply("N2")),
             sync(EasTest::syncCollection(inbox, "R1") + EasTest::syncCollection(drafts, "E1")),
             sync(EasTest::syncCollection(inbox, "R2", 1, "<Commands>" + mailAdd("m1") + mailAdd("m2") + "</Commands>")
                  + EasTest::syncCollection(drafts, "E2"))});
    QStringList shown;
    QObject watcher;
    connect(mServer, &FakeEasServer::requestArrived, &watcher,
            [&] { shown.append(QStringList(mail()->mails.keys()).join(QLatin1Char(','))); });
    QCOMPARE(run(), 0);
    shown.removeDuplicates();
    QCOMPARE(shown, QStringList{QStringLiteral("m1,m2,m3")});
    QCOMPARE(mail()->mails.keys(), localIds.keys());
    for (auto it = localIds.cbegin(); it != localIds.cend(); ++it)
        QCOMPARE(mail()->mails.value(it.key()).localId(), it.value());
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id(), QString::fromLatin1(inbox)), localIds);
    QCOMPARE(key(inbox.constData()), QStringLiteral("R2"));
    QVERIFY(EasDatabase::instance()->retakenCollections(mAccount->id()).isEmpty());
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequestMail::lostMoveTakesOnlyTheOneMailItCanBe_data()
{
    QTest::addColumn<bool>("deleted"); // the user deleted m1 after the lost answer, else kept it
    QTest::addColumn<bool>("twin");    // the Drafts' listing brings a copy of m1 before new-m1

    QTest::newRow("kept") << false << false;
    QTest::newRow("kept-with-twin") << false << true;
    QTest::newRow("deleted") << true << false;
    QTest::newRow("deleted-with-twin") << true << true;
}

// The server moved m1 to the Drafts as new-m1 and its answer never came.
// Only a mail alone in the Drafts' listing to fit is taken for it; with an
// alike copy beside it, nothing tells them apart: nothing is deleted on the
// server, and the device holds the Drafts' mails as the server does.
void tst_SyncRequestMail::lostMoveTakesOnlyTheOneMailItCanBe()
{
    QFETCH(bool, deleted);
    QFETCH(bool, twin);

    loseMoveAnswer();
    const QString localId = mail()->mails.value(QStringLiteral("m1")).localId();
    if (deleted) {
        mail()->moved.clear();
        mail()->mails.remove(QStringLiteral("m1"));
        mail()->deleted.insert(mail()->localFolderId(QStringLiteral("inbox")), {QStringLiteral("m1")});
    }
    const QByteArray adds = "<Commands>" + (twin ? mailAdd("copy-of-m1", "m1") : QByteArray())
            + mailAdd("new-m1", "m1") + "</Commands>";
    Script script{folderSync(EasTest::folderSyncReply("F2"))};
    if (!deleted)
        script << moveItems({{"m1", 1}});
    script << sync(EasTest::syncCollection("drafts", "D2", 1, adds)
                   + EasTest::syncCollection("inbox", "I3", 1, kInboxLosesM1 + (deleted ? kM1NotFound : QByteArray())));
    const bool followed = deleted && !twin;
    if (followed)
        script << sync(EasTest::syncCollection("drafts", "D3"));
    script << folderSync(EasTest::folderSyncReply("F2"))
           << sync(EasTest::syncCollection("inbox", "I4") + EasTest::syncCollection("drafts", followed ? "D4" : "D3"));
    EasTest::expectScript(*mServer, script);
    const int before = mServer->requests().size();
    QCOMPARE(run(), 0);
    QCOMPARE(run(), 0);
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());

    QStringList removed;
    const QRegularExpression removal(QStringLiteral("<Delete>\\s*<ServerId>([^<]*)</ServerId>"));
    for (int i = before; i < mServer->requests().size(); ++i) {
        for (auto it = removal.globalMatch(mServer->requests().at(i).bodyXml()); it.hasNext();)
            removed.append(it.next().captured(1));
    }
    removed.removeAll(QStringLiteral("m1"));
    QCOMPARE(removed, followed ? QStringList{QStringLiteral("new-m1")} : QStringList());
    QVERIFY(!mail()->mails.contains(QStringLiteral("m1")));
    QCOMPARE(mail()->mails.contains(QStringLiteral("new-m1")), !followed);
    QCOMPARE(mail()->mails.contains(QStringLiteral("copy-of-m1")), twin);
    // No mail of the server is taken for the device's by a guess.
    QCOMPARE(mail()->mails.value(QStringLiteral("new-m1")).localId() == localId, !deleted && !twin);
    QVERIFY(mail()->mails.value(QStringLiteral("copy-of-m1")).localId() != localId);
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalEmailIds(mAccount->id());
    for (const QString &serverId : mail()->mails.keys())
        QCOMPARE(mapped.value(serverId), mail()->mails.value(serverId).localId());
}

void tst_SyncRequestMail::sourceDeleteOfLostMoveIsItsOutcome_data()
{
    QTest::addColumn<bool>("deleted");            // the user deleted m1 after the lost answer, else marked it read
    QTest::addColumn<QString>("order");           // of the folders in the reply: source-first, destination-first
    QTest::addColumn<bool>("sourceOnly");         // the request is for the Inbox alone, as after a Ping

    for (const bool deleted : {false, true}) {
        const char *mark = deleted ? "deleted-" : "read-";
        QTest::newRow(QByteArray(mark + QByteArray("source-first")).constData()) << deleted << "source-first" << false;
        QTest::newRow(QByteArray(mark + QByteArray("destination-first")).constData())
                << deleted << "destination-first" << false;
        QTest::newRow(QByteArray(mark + QByteArray("ping-of-source")).constData()) << deleted << "source-first" << true;
    }
}

// The server moved m1 to the Drafts as new-m1 and its answer never came;
// then the user marked it read, or deleted it. The Inbox's Delete of m1 is
// the move's doing: in whatever order the reply names the folders, and
// also when only the Inbox was asked for, the Drafts' new-m1 is m1, still
// read, or deleted on the server.
void tst_SyncRequestMail::sourceDeleteOfLostMoveIsItsOutcome()
{
    QFETCH(bool, deleted);
    QFETCH(QString, order);
    QFETCH(bool, sourceOnly);

    if (deleted)
        loseMoveAnswerThenDelete();
    else
        loseMoveAnswerThenRead();
    const QString localId = mail()->mails.value(QStringLiteral("m1")).localId();
    const QByteArray inbox =
            EasTest::syncCollection("inbox", "I3", 1, kInboxLosesM1 + (deleted ? kM1NotFound : QByteArray()));
    const QByteArray drafts =
            EasTest::syncCollection("drafts", "D2", 1, "<Commands>" + mailAdd("new-m1", "m1") + "</Commands>");
    Script script{folderSync(EasTest::folderSyncReply("F2"))};
    if (!deleted)
        script << moveItems({{"m1", 1}});
    script << sync(order == QLatin1String("source-first") ? inbox + drafts : drafts + inbox);
    if (deleted)
        script << sync(EasTest::syncCollection("drafts", "D3"));
    EasTest::expectScript(*mServer, script);
    const int first = mServer->requests().size() + (deleted ? 1 : 2);
    QCOMPARE(run(sourceOnly ? QStringList{mail()->localFolderId(QStringLiteral("inbox"))} : QStringList()), 0);
    const QString asked = mServer->requests().at(first).bodyXml();
    QVERIFY2(asked.contains(QStringLiteral("<CollectionId>drafts</CollectionId>")), qPrintable(asked));
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());
    QVERIFY(!mail()->mails.contains(QStringLiteral("m1")));
    if (deleted) {
        const QString body = mServer->requests().last().bodyXml();
        QVERIFY2(body.contains(QRegularExpression(QStringLiteral("<Delete>\\s*<ServerId>new-m1</ServerId>"))),
                 qPrintable(body));
        QVERIFY(!mail()->mails.contains(QStringLiteral("new-m1")));
        return;
    }
    QCOMPARE(mail()->mails.value(QStringLiteral("new-m1")).localId(), localId);
    QVERIFY(mail()->mails.value(QStringLiteral("new-m1")).read());
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I4") + EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run(), 0);
    const QString body = mServer->requests().last().bodyXml();
    QVERIFY2(body.contains(QRegularExpression(QStringLiteral("<Change>\\s*<ServerId>new-m1</ServerId>"))),
             qPrintable(body));
}

void tst_SyncRequestMail::lostMoveSettlesWithinOneSynchronisation_data()
{
    QTest::addColumn<QString>("destination"); // what becomes of the Drafts: unchosen, unchanged, deleted

    // Not among the folders the account synchronises.
    QTest::newRow("destination-not-chosen") << QStringLiteral("unchosen");
    // Asked for, and left out of the reply: the server has nothing new there.
    QTest::newRow("destination-unchanged") << QStringLiteral("unchanged");
    QTest::newRow("destination-deleted-on-server") << QStringLiteral("deleted");
}

// The server may or may not have moved m1 to the Drafts, its answer lost;
// the user marked m1 read. One synchronisation settles the move: the mail
// is new-m1 there, still read, or it is nowhere on the server and goes.
void tst_SyncRequestMail::lostMoveSettlesWithinOneSynchronisation()
{
    QFETCH(QString, destination);

    loseMoveAnswerThenRead();
    const QString localId = mail()->mails.value(QStringLiteral("m1")).localId();
    Script script;
    if (destination == QLatin1String("deleted")) {
        // The store took the folder's mails with it.
        mail()->moved.clear();
        mail()->mails.remove(QStringLiteral("m1"));
        script << folderSync(EasTest::folderSyncReply("F3", "<Delete><ServerId>drafts</ServerId></Delete>"))
               << sync(EasTest::syncCollection("inbox", "I3", 1, kInboxLosesM1));
    } else {
        const bool unchosen = destination == QLatin1String("unchosen");
        if (unchosen)
            mail()->onlyFolder = QStringLiteral("Inbox");
        script << folderSync(EasTest::folderSyncReply("F2")) << moveItems({{"m1", 1}})
               << sync(EasTest::syncCollection("inbox", "I3", 1, kInboxLosesM1)
                       + (unchosen ? EasTest::syncCollection("drafts", "D2", 1,
                                                             "<Commands>" + mailAdd("new-m1", "m1") + "</Commands>")
                                   : QByteArray()));
    }
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run(), 0);
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());
    QVERIFY(!mail()->mails.contains(QStringLiteral("m1")));
    if (destination != QLatin1String("unchosen")) {
        QVERIFY(mail()->moved.isEmpty());
        return;
    }
    QVERIFY(mServer->requests().last().bodyXml().contains(QStringLiteral("<CollectionId>drafts</CollectionId>")));
    QCOMPARE(mail()->mails.value(QStringLiteral("new-m1")).localId(), localId);
    // The read mark goes up under the new id with the Drafts' next Sync.
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run({mail()->localFolderId(QStringLiteral("drafts"))}), 0);
    const QString body = mServer->requests().last().bodyXml();
    QVERIFY2(body.contains(QRegularExpression(QStringLiteral("<Change>\\s*<ServerId>new-m1</ServerId>"))),
             qPrintable(body));
}

void tst_SyncRequestMail::moveAfterLostMoveGoesFromWhereServerHasIt_data()
{
    QTest::addColumn<QByteArray>("destination"); // where the user moved m1 after the lost move to the Drafts

    QTest::newRow("moved-on") << QByteArray("archive");
    QTest::newRow("moved-back") << QByteArray("inbox");
}

// The server moved m1 to the Drafts as new-m1 and its answer never came;
// then the user moved it on. That move waits for the Drafts' listing, and
// goes from there, under new-m1: the mail is once where the user put it, on
// both sides, and the next synchronisation has nothing more to do.
void tst_SyncRequestMail::moveAfterLostMoveGoesFromWhereServerHasIt()
{
    QFETCH(QByteArray, destination);

    loseMoveAnswer(true);
    const QString localId = mail()->mails.value(QStringLiteral("m1")).localId();
    mail()->moved.first().setDestinationFolderId(QString::fromLatin1(destination));
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F2")),
             sync(EasTest::syncCollection("inbox", "I3", 1, kInboxLosesM1)
                  + EasTest::syncCollection("drafts", "D2", 1, "<Commands>" + mailAdd("new-m1", "m1") + "</Commands>")
                  + EasTest::syncCollection("archive", "A3")),
             moveItems({{"new-m1", 3}}),
             sync(EasTest::syncCollection(destination, "X1", 1,
                                          "<Commands>" + mailAdd("new-new-m1", "m1") + "</Commands>"))});
    const int before = mServer->requests().size();
    QCOMPARE(run(), 0);
    QCOMPARE(mServer->requests().at(before + 1).queryItem(QStringLiteral("Cmd")), QStringLiteral("Sync"));
    const QString move = mServer->requests().at(before + 2).bodyXml();
    QVERIFY2(move.contains(QStringLiteral("<SrcMsgId>new-m1</SrcMsgId>"))
                     && move.contains(QStringLiteral("<SrcFldId>drafts</SrcFldId>"))
                     && move.contains(QStringLiteral("<DstFldId>") + QString::fromLatin1(destination)),
             qPrintable(move));
    QCOMPARE(mail()->mails.keys(), (QStringList{QStringLiteral("m2"), QStringLiteral("new-new-m1")}));
    QCOMPARE(mail()->mails.value(QStringLiteral("new-new-m1")).localId(), localId);
    QCOMPARE(mail()->mails.value(QStringLiteral("new-new-m1")).collectionId(), QString::fromLatin1(destination));
    QVERIFY(mail()->moved.isEmpty());
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I4") + EasTest::syncCollection("drafts", "D3")
                                          + EasTest::syncCollection("archive", "A4"))});
    QCOMPARE(run(), 0);
}

// The server answers a move with the id of a mail the Drafts hold already:
// not what was asked. The Drafts' mail keeps its id, the moved one gets the
// id the Drafts' listing gives it, and the account's synchronisation goes on.
void tst_SyncRequestMail::moveAnswerNamingKnownMailIsNotTaken()
{
    Script first = firstSynchronisation();
    first.last() = sync(EasTest::syncCollection("inbox", "I2", 1, "<Commands>" + mailAdd("m1") + mailAdd("m2") + "</Commands>")
                        + EasTest::syncCollection("drafts", "D2", 1, "<Commands>" + mailAdd("d1") + "</Commands>"));
    EasTest::expectScript(*mServer, first);
    QCOMPARE(run(), 0);
    const QString draft = mail()->mails.value(QStringLiteral("d1")).localId();
    const QString localId = mail()->mails.value(QStringLiteral("m1")).localId();
    moveToDrafts(QStringLiteral("m1"));
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), moveItems({{"m1", 3}}, "d1"),
                                     sync(EasTest::syncCollection("inbox", "I3", 1, kInboxLosesM1)
                                          + EasTest::syncCollection("drafts", "D3", 1,
                                                                    "<Commands>" + mailAdd("new-m1", "m1")
                                                                            + "</Commands>"))});
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> drafts = database->serverToLocalEmailIds(mAccount->id(), QStringLiteral("drafts"));
    QCOMPARE(drafts.value(QStringLiteral("d1")), draft);
    QCOMPARE(drafts.value(QStringLiteral("new-m1")), localId);
    QCOMPARE(drafts.size(), 2);
    QVERIFY(database->movesInFlight(mAccount->id()).isEmpty());

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I4") + EasTest::syncCollection("drafts", "D4"))});
    QCOMPARE(run(), 0);
}

// m1 and m2 are alike; both moved to the Drafts, the answer lost, and both
// moved on to the Archive. The server had moved m1 only: the Drafts' new-m1
// may be either, so neither is taken for it. m1, gone from the Inbox, is the
// Drafts' mail; m2 goes back to the Inbox, where the server still has it.
void tst_SyncRequestMail::alikeMailsMovedAreNotToldApartByGuess()
{
    Script first = firstSynchronisation(true);
    first.last() = sync(EasTest::syncCollection("inbox", "I2", 1, "<Commands>" + mailAdd("m1") + mailAdd("m2", "m1") + "</Commands>")
                        + EasTest::syncCollection("drafts", "D2") + EasTest::syncCollection("archive", "A2"));
    EasTest::expectScript(*mServer, first);
    QCOMPARE(run(), 0);
    for (const char *id : {"m1", "m2"})
        moveToDrafts(QLatin1String(id));
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2"))});
    mServer->expect(QStringLiteral("MoveItems")).hangUp();
    QVERIFY(run() != 0);
    const QString kept = mail()->mails.value(QStringLiteral("m2")).localId();
    for (EasEmailItem &move : mail()->moved)
        move.setDestinationFolderId(QStringLiteral("archive"));

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I3", 1, kInboxLosesM1)
                                          + EasTest::syncCollection("drafts", "D3", 1,
                                                                    "<Commands>" + mailAdd("new-m1", "m1")
                                                                            + "</Commands>")
                                          + EasTest::syncCollection("archive", "A3"))});
    QCOMPARE(run(), 0);
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());
    QCOMPARE(mail()->mails.keys(), (QStringList{QStringLiteral("m2"), QStringLiteral("new-m1")}));
    QCOMPARE(mail()->mails.value(QStringLiteral("m2")).localId(), kept);
    QVERIFY(mail()->moved.isEmpty());
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalEmailIds(mAccount->id());
    QCOMPARE(mapped.value(QStringLiteral("m2")), kept);
    QCOMPARE(mapped.value(QStringLiteral("new-m1")), mail()->mails.value(QStringLiteral("new-m1")).localId());
}

// A folder the mail store refused once comes again with the folder list from
// "0", and the store gets it then.
void tst_SyncRequestMail::refusedFolderReachesTheStoreNextTime()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    const QByteArray archive = EasTest::folderAdd("archive", 12, "Archive");
    mail()->refuseFolders = true;
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F3", archive))});
    QCOMPARE(run(), int(Request::RequestStatusFailed));
    QVERIFY(mail()->localFolderId(QStringLiteral("archive")).isEmpty());

    mail()->refuseFolders = false;
    const int sent = mServer->requests().size();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("N1", kHierarchy + archive)),
                                     folderSync(EasTest::folderSyncReply("N2")),
                                     sync(EasTest::syncCollection("archive", "A1")),
                                     sync(EasTest::syncCollection("inbox", "I3") + EasTest::syncCollection("drafts", "D3")
                                          + EasTest::syncCollection("archive", "A2"))});
    QCOMPARE(run(), 0);
    const QString list = mServer->requests().at(sent).bodyXml();
    QVERIFY2(list.contains(QStringLiteral("<SyncKey>0</SyncKey>")), qPrintable(list));
    const QString local = mail()->localFolderId(QStringLiteral("archive"));
    QVERIFY(!local.isEmpty());
    QCOMPARE(EasDatabase::instance()->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("archive")), local);
    EAS_VERIFY_SERVER(*mServer);
}


enum class SwitchMoment { SyncOnItsWay, BetweenWindows, PushAnnounced };
Q_DECLARE_METATYPE(SwitchMoment)

void tst_SyncRequestMail::mailSwitchedOffDuringASyncKeepsNothingOfIt_data()
{
    QTest::addColumn<SwitchMoment>("moment");

    QTest::newRow("sync-on-its-way") << SwitchMoment::SyncOnItsWay;
    QTest::newRow("between-windows-of-a-listing") << SwitchMoment::BetweenWindows;
    QTest::newRow("push-announced-the-folder") << SwitchMoment::PushAnnounced;
}

// Switched off while a Sync is on its way, while the Inbox's listing from
// "0" comes (the window being stored is kept whole), or once a push named a
// folder: the request ends well, storing nothing more and keeping the keys;
// switched on again, the folders go on from their keys and what was missed
// comes.
void tst_SyncRequestMail::mailSwitchedOffDuringASyncKeepsNothingOfIt()
{
    QFETCH(SwitchMoment, moment);

    const ScriptStep m3 = sync(EasTest::syncCollection("inbox", "I3", 1, "<Commands>" + mailAdd("m3") + "</Commands>")
                               + EasTest::syncCollection("drafts", "D3"));
    bool switched = false;
    const auto switchOnce = [&] {
        if (!std::exchange(switched, true))
            QVERIFY(switchMail(false));
    };
    QString draftsKey = QStringLiteral("D2");
    if (moment == SwitchMoment::BetweenWindows) {
        Script listing = firstSynchronisation();
        listing.last() = sync(EasTest::syncCollection("inbox", "I2", 1,
                                                      "<Commands>" + mailAdd("m1") + "</Commands><MoreAvailable/>")
                              + EasTest::syncCollection("drafts", "D2"));
        mail()->beforeStoring = switchOnce;
        EasTest::expectScript(*mServer, listing);
        QCOMPARE(run(), 0);
        // The Drafts' part of the reply came after the switch.
        draftsKey = QStringLiteral("D1");
    } else {
        EasTest::expectScript(*mServer, firstSynchronisation());
        QCOMPARE(run(), 0);
    }
    const QStringList folders{EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("inbox")).localId(),
                              EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("drafts")).localId()};
    const int before = mServer->requests().size();
    if (moment == SwitchMoment::SyncOnItsWay) {
        mail()->beforeQuerying = switchOnce;
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), m3});
        QCOMPARE(run(), 0);
    } else if (moment == SwitchMoment::PushAnnounced) {
        switchOnce();
        EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2"))});
        QCOMPARE(run(folders.mid(0, 1)), 0);
        for (int i = before; i < mServer->requests().size(); ++i)
            QCOMPARE(mServer->requests().at(i).queryItem(QStringLiteral("Cmd")), QStringLiteral("FolderSync"));
    }
    QVERIFY(switched);
    QVERIFY(!mail());
    QCOMPARE(key("inbox"), QStringLiteral("I2"));
    QCOMPARE(key("drafts"), draftsKey);
    EAS_VERIFY_SERVER(*mServer);

    QVERIFY(switchMail(true));
    QVERIFY(mail());
    const int on = mServer->requests().size();
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), m3});
    QCOMPARE(run(folders), 0);
    const QString next = mServer->requests().at(on + 1).bodyXml();
    QVERIFY2(next.contains(QStringLiteral("<SyncKey>I2</SyncKey>"))
                     && next.contains(QStringLiteral("<SyncKey>%1</SyncKey>").arg(draftsKey)),
             qPrintable(next));
    QVERIFY(mail()->mails.contains(QStringLiteral("m3")));
    QCOMPARE(key("inbox"), QStringLiteral("I3"));
    EAS_VERIFY_SERVER(*mServer);
}

// m1's id is held with a control byte, from before ids were checked: its move
// cannot go. Met as a move the server refused, it is never sent and, once
// the Inbox's Sync shows the server keeps the mail there, is undone: the
// mail is not left shown in the Drafts.
void tst_SyncRequestMail::moveWhoseIdCannotGoIsNotReportedDone()
{
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    EasEmailItem move = mail()->mails.value(QStringLiteral("m1"));
    move.setServerId(QStringLiteral("m1\x01"));
    move.setSourceFolderId(QStringLiteral("inbox"));
    move.setDestinationFolderId(QStringLiteral("drafts"));
    mail()->moved.append(move);

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")),
                                     sync(EasTest::syncCollection("inbox", "I3") + EasTest::syncCollection("drafts", "D3"))});
    QCOMPARE(run(), 0);
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("MoveItems"));
    QVERIFY(mail()->moved.isEmpty());
}

namespace {
// A mail of Sent Items as a whole MIME text, with its Message-ID.
QByteArray sentMailAdd(const QByteArray &serverId, const QByteArray &messageId)
{
    return "<Add><ServerId>" + serverId + "</ServerId><ApplicationData>"
           "<Subject xmlns=\"Email:\">Sent " + serverId + "</Subject><Body xmlns=\"AirSyncBase:\"><Type>4</Type>"
           "<Data>Message-ID: &lt;" + messageId + "&gt;\nSubject: Sent " + serverId + "\n\nText.</Data></Body>"
           "</ApplicationData></Add>";
}
} // namespace

void tst_SyncRequestMail::sentCopyCheckDuringAListingsTurnKeepsTheListedMails_data()
{
    // How Sent Items are being listed: taken again from "0" in place after
    // their key was refused, or after the folder list started again, or
    // only going on under their key.
    QTest::addColumn<QString>("listing");
    QTest::newRow("refused-key") << QStringLiteral("refused-key");
    QTest::newRow("hierarchy-restart") << QStringLiteral("hierarchy-restart");
    QTest::newRow("going-on") << QStringLiteral("going-on");
}

// Sent Items hold s1 and s2 and are being listed. While their listing
// gives its turn after its first window (s1, or s3 going on), a send whose
// outcome was lost looks for its copy (s9) in Sent Items: its check
// synchronises the same folder to its end. The listing then goes on from
// the check's key with nothing new. The server has every mail listed: so
// must the device, and the send is told sent. Going on, no key goes twice.
void tst_SyncRequestMail::sentCopyCheckDuringAListingsTurnKeepsTheListedMails()
{
    QFETCH(QString, listing);
    accounts().setValues(mAccount->id(), ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas")),
                         {{QStringLiteral("sync_past_time"), int(AirSyncOptions::NoFilter)}});
    QVERIFY(QTest::qWaitFor([&] { return mAccount->emailConfiguration()->syncPastTime() == AirSyncOptions::NoFilter; },
                            20000));
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Sync"), QStringLiteral("SendMail"),
                                    QStringLiteral("Provision")});
    const QByteArray hierarchy = kHierarchy + EasTest::folderAdd("sent", 5, "Sent Items");
    mail()->onlyFolder = QStringLiteral("Sent Items");
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", hierarchy)),
                                     folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncCollection("sent", "S1")),
                                     sync(EasTest::syncCollection("sent", "S2", 1,
                                                                  "<Commands>" + sentMailAdd("s1", "s1@example.test")
                                                                          + sentMailAdd("s2", "s2@example.test")
                                                                          + "</Commands>"))});
    QCOMPARE(run(), 0);
    QCOMPARE(mail()->mails.keys(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));

    // The mail waits in the Outbox; its send left a minute ago and its
    // answer never came.
    const quint64 messageId = 42;
    mail()->setMime(messageId, QByteArray("Message-ID: <42@double.test>\nTo: carol@example.test\nSubject: Hi\n\nHi.\n"));
    EasEmailItem outgoing;
    outgoing.setLocalId(QString::number(messageId));
    outgoing.setCollectionId(QStringLiteral("out"));
    mail()->mails.insert(QStringLiteral("outbox-42"), outgoing);
    EasDatabase::SendInFlight earlier;
    earlier.localId = QString::number(messageId);
    earlier.messageId = QStringLiteral("<42@double.test>");
    earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
    earlier.state = EasDatabase::SendInFlight::AwaitingCopy;
    QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));

    const QByteArray s1 = sentMailAdd("s1", "s1@example.test");
    const QByteArray s2 = sentMailAdd("s2", "s2@example.test");
    const QByteArray s9 = sentMailAdd("s9", "42@double.test");
    const bool goingOn = listing == QLatin1String("going-on");
    const QByteArray s3 = sentMailAdd("s3", "s3@example.test");
    Script script;
    if (listing == QLatin1String("refused-key")) {
        script = {folderSync(EasTest::folderSyncReply("F3")), sync(EasTest::syncCollection("sent", "S2", 3)),
                  sync(EasTest::syncCollection("sent", "R1"))};
    } else if (!goingOn) {
        script = {folderSync(EasTest::folderSyncStatusReply(9)), folderSync(EasTest::folderSyncReply("F3", hierarchy)),
                  folderSync(EasTest::folderSyncReply("F3b")), sync(EasTest::syncCollection("sent", "R1"))};
    } else {
        script = {folderSync(EasTest::folderSyncReply("F3"))};
    }
    // The listing's first window; the send is queued while it is asked for.
    script << sync(EasTest::syncCollection("sent", "R2", 1,
                                           "<Commands>" + (goingOn ? s3 : s1) + "</Commands><MoreAvailable/>"));
    const int queueAt = mServer->requests().size() + script.size();
    // The check: the folder list, then Sent Items to their end, from "0"
    // when they are being taken again.
    script << folderSync(EasTest::folderSyncReply("F4"));
    if (goingOn)
        script << sync(EasTest::syncCollection("sent", "C2", 1, "<Commands>" + s9 + "</Commands>"));
    else
        script << sync(EasTest::syncCollection("sent", "C1"))
               << sync(EasTest::syncCollection("sent", "C2", 1, "<Commands>" + s1 + s2 + s9 + "</Commands>"));
    // The listing goes on from the check's key: nothing new.
    script << sync(EasTest::syncCollection("sent", "C3"));
    const int before = mServer->requests().size();
    EasTest::expectScript(*mServer, script);

    RequestManager *manager = RequestManager::instance();
    QSignalSpy finished(manager, &RequestManager::requestFinished);
    QObject watch;
    connect(mServer, &FakeEasServer::requestArrived, &watch, [&] {
        if (mServer->requests().size() == queueAt)
            manager->processNewRequest(new SendMailRequest(mAccount->id(), 32, messageId, manager));
    });
    manager->processNewRequest(new SyncRequest(mAccount->id(), 31, manager));
    EAS_TRY_COMPARE(finished.size(), 2, 20000);
    QMap<qulonglong, int> ends;
    for (const QList<QVariant> &end : qAsConst(finished))
        ends.insert(end.at(1).toULongLong(), end.at(2).toInt());
    QCOMPARE(ends.value(32, INT_MIN), 0);
    QCOMPARE(ends.value(31, INT_MIN), 0);
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("SendMail"));

    QStringList sent;
    for (const EasEmailItem &item : qAsConst(mail()->mails)) {
        if (item.collectionId() == QLatin1String("sent"))
            sent.append(item.serverId());
    }
    sent.sort();
    QStringList expected{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s9")};
    if (goingOn)
        expected.insert(2, QStringLiteral("s3"));
    QCOMPARE(sent, expected);
    if (goingOn) {
        QStringList keys;
        const QRegularExpression key(QStringLiteral("<SyncKey>([^<]*)</SyncKey>"));
        for (int i = before; i < mServer->requests().size(); ++i) {
            if (mServer->requests().at(i).queryItem(QStringLiteral("Cmd")) == QLatin1String("Sync"))
                keys.append(key.match(mServer->requests().at(i).bodyXml()).captured(1));
        }
        QCOMPARE(keys, (QStringList{QStringLiteral("S2"), QStringLiteral("R2"), QStringLiteral("C2")}));
    }
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id(), QStringLiteral("sent")).keys(), sent);
    EAS_VERIFY_SERVER(*mServer);
}

// The look into Sent Items for a send whose answer was lost meets a folder
// list that replaced Sent Items by a folder of another server id: the new
// Sent Items are looked into, hold the copy, and the mail does not go again.
void tst_SyncRequestMail::sentCopyIsLookedForInSentItemsReplacedMeanwhile()
{
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Sync"), QStringLiteral("SendMail"),
                                    QStringLiteral("Provision")});
    const QByteArray hierarchy = kHierarchy + EasTest::folderAdd("sent", 5, "Sent Items");
    mail()->onlyFolder = QStringLiteral("Sent Items");
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", hierarchy)),
                                     folderSync(EasTest::folderSyncReply("F2")), sync(EasTest::syncCollection("sent", "S1")),
                                     sync(EasTest::syncCollection("sent", "S2"))});
    QCOMPARE(run(), 0);

    const quint64 messageId = 42;
    mail()->setMime(messageId, QByteArray("Message-ID: <42@double.test>\nTo: carol@example.test\nSubject: Hi\n\nHi.\n"));
    EasEmailItem outgoing;
    outgoing.setLocalId(QString::number(messageId));
    outgoing.setCollectionId(QStringLiteral("out"));
    mail()->mails.insert(QStringLiteral("outbox-42"), outgoing);
    EasDatabase::SendInFlight earlier;
    earlier.localId = QString::number(messageId);
    earlier.messageId = QStringLiteral("<42@double.test>");
    earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
    earlier.state = EasDatabase::SendInFlight::AwaitingCopy;
    QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));

    const QByteArray replaced = "<Delete><ServerId>sent</ServerId></Delete>" + EasTest::folderAdd("sent2", 5, "Sent Items");
    EasTest::expectScript(
            *mServer,
            {folderSync(EasTest::folderSyncReply("F3", replaced)), folderSync(EasTest::folderSyncReply("F4")),
             sync(EasTest::syncCollection("sent2", "T1")),
             sync(EasTest::syncCollection("sent2", "T2", 1,
                                          "<Commands>" + sentMailAdd("s9", "42@double.test") + "</Commands>"))});
    SendMailRequest request(mAccount->id(), 5, messageId);
    QCOMPARE(EasTest::runRequest(request), 0);
    for (const FakeEasServer::Request &sent : mServer->requests())
        QVERIFY(sent.queryItem(QStringLiteral("Cmd")) != QLatin1String("SendMail"));
    EAS_VERIFY_SERVER(*mServer);
}

void tst_SyncRequestMail::moveWhoseIdCannotGoIsUndoneWhenTheSourceHasNoChanges_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("inbox-left-out") << QByteArray(EasTest::syncReply(0, EasTest::syncCollection("drafts", "D3")));
    // No collection has changes: a Sync answered with no body.
    QTest::newRow("empty-reply") << QByteArray();
}

// As above, but the server has nothing new in the Inbox and leaves it out of
// its reply, as servers do: the mail is still there on the server, and the
// move that never went must not leave it shown in the Drafts.
void tst_SyncRequestMail::moveWhoseIdCannotGoIsUndoneWhenTheSourceHasNoChanges()
{
    QFETCH(QByteArray, reply);
    EasTest::expectScript(*mServer, firstSynchronisation());
    QCOMPARE(run(), 0);
    EasEmailItem move = mail()->mails.value(QStringLiteral("m1"));
    move.setServerId(QStringLiteral("m1\x01"));
    move.setSourceFolderId(QStringLiteral("inbox"));
    move.setDestinationFolderId(QStringLiteral("drafts"));
    mail()->moved.append(move);

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2")), {QStringLiteral("Sync"), reply}});
    const int status = run();
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("MoveItems"));
    QVERIFY2(mail()->moved.isEmpty(), qPrintable(QStringLiteral("status %1, moves still pending on the device: %2")
                                                         .arg(status).arg(mail()->moved.size())));
}

QTEST_GUILESS_MAIN(tst_SyncRequestMail)
#include "tst_syncrequestmail.moc"

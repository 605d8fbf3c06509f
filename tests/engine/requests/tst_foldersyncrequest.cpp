#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "contactstorageimpl.h"
#include "easdatabase.h"
#include "eastags.h"
#include "fakeeasserver.h"
#include "foldersyncrequest.h"
#include "requestfixture.h"
#include "scriptedmailstorage.h"
#include "wbxmlfixtures.h"

#include <QContactCollection>
#include <QContactManager>
#include <QtTest>
#include <extendedcalendar.h>
#include <extendedstorage.h>

QTCONTACTS_USE_NAMESPACE

// The folder-hierarchy request: the FolderSync statuses and what each leaves
// of the account's folders and key.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
const QByteArray kHierarchy = EasTest::folderAdd("cal", 8, "Calendar") + EasTest::folderAdd("con", 9, "Contacts")
        + EasTest::folderAdd("inbox", 2, "Inbox") + EasTest::folderAdd("out", 6, "Outbox");

ScriptStep folderSync(const QByteArray &reply)
{
    return {QStringLiteral("FolderSync"), reply};
}

ScriptStep folderSyncStatus(int status)
{
    return folderSync(EasTest::folderSyncStatusReply(status));
}

// A hierarchy with nested mail folders, two of them alike; each folder under
// the server id, name and parent given in place of its first ones.
using Ids = QMap<QByteArray, QByteArray>;
QByteArray nested(const Ids &ids = {}, const Ids &names = {}, const Ids &parents = {})
{
    const auto id = [&](const char *first) { return ids.value(first, first); };
    const auto add = [&](const char *first, int type, const char *name, const char *parent = "0") {
        return EasTest::folderAdd(id(first), type, names.value(first, name),
                                  parents.contains(first) ? id(parents.value(first)) : id(parent));
    };
    return add("cal", 8, "Calendar") + add("con", 9, "Contacts") + add("inbox", 2, "Inbox") + add("out", 6, "Outbox")
            + add("proj", 12, "Projekte", "inbox") + add("books", 12, "Bücher", "proj")
            + add("twin1", 12, "Archiv", "inbox") + add("twin2", 12, "Archiv", "inbox")
            + add("old", 12, "Älter", "twin1");
}
} // namespace

class tst_FolderSyncRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_FolderSyncRequest() : CommandTestBase(EasAccount::ProtocolVersion14_0) {}

private slots:
    void init();
    void cleanup();

    void hierarchyReachesStoresAndDatabase();
    void statusOutcomes_data();
    void statusOutcomes();
    void restartKeepsFoldersUnderNewIds_data();
    void restartKeepsFoldersUnderNewIds();
    void lostReplyTakesTheFolderListAgain_data();
    void lostReplyTakesTheFolderListAgain();
    void refusedFoldersTakeTheFolderListAgain();
    void duplicateAddsOfOneFolderMakeOneFolder_data();
    void duplicateAddsOfOneFolderMakeOneFolder();
    void duplicateAddsThenTheFoldersRemovalLeaveNothing_data();
    void duplicateAddsThenTheFoldersRemovalLeaveNothing();

private:
    // Runs one request to its end; its status, or INT_MIN when it did not end once.
    int run();
    // Folders of the account's store of the type under the server id.
    int storeFolders(int type, const QString &serverId) const;
};

void tst_FolderSyncRequest::init()
{
    Request::setTimeScale(0.001);
    ScriptedMailStorage::install();
    CommandTestBase::init();
    QVERIFY(mAccount);
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("Provision")});
}

void tst_FolderSyncRequest::cleanup()
{
    CommandTestBase::cleanup();
    ScriptedMailStorage::uninstall();
}

int tst_FolderSyncRequest::run()
{
    FolderSyncRequest request(mAccount->id(), 1);
    QSignalSpy completed(&request, &FolderSyncRequest::syncCompleted);
    CompletedSpy ended(&request);
    request.start();
    if (!ended.waitForEnd() || completed.size() != 1)
        return INT_MIN;
    return completed.first().at(2).toInt();
}

int tst_FolderSyncRequest::storeFolders(int type, const QString &serverId) const
{
    int made = 0;
    if (type == 13) {
        mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
        mKCal::ExtendedStorage::Ptr notebooks = mKCal::ExtendedCalendar::defaultStorage(calendar);
        if (!notebooks->open())
            return -1;
        for (const mKCal::Notebook::Ptr &notebook : notebooks->notebooks())
            made += notebook->account() == QString::number(mAccount->id())
                    && notebook->customProperty("serverId", QString()) == serverId;
    } else if (type == 14) {
        QContactManager contacts(ContactStorageImpl::EngineName);
        for (const QContactCollection &collection : contacts.collections())
            made += collection.extendedMetaData(QStringLiteral("AccountId")).toULongLong() == mAccount->id()
                    && collection.extendedMetaData(QStringLiteral("ServerId")).toString() == serverId;
    } else {
        made = ScriptedMailStorage::of(mAccount)->localFolderId(serverId).isEmpty() ? 0 : 1;
    }
    return made;
}

// The stores get their folders, the database the hierarchy and its key; the
// Outbox is no folder of the synchronised mail, with or without a mail store.
void tst_FolderSyncRequest::hierarchyReachesStoresAndDatabase()
{
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", kHierarchy))});
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    QCOMPARE(database->folderSyncKey(mAccount->id()), QStringLiteral("F1"));
    const QMap<QString, QString> local = database->serverToLocalFolderIds(mAccount->id());
    QVERIFY2(!local.value(QStringLiteral("cal")).isEmpty(), "the calendar folder has its notebook");
    QVERIFY2(!local.value(QStringLiteral("con")).isEmpty(), "the contacts folder has its collection");
    QCOMPARE(database->folderItemByServerId(mAccount->id(), QStringLiteral("out")).type(),
             EasFolderItem::DefaultOutboxFolder);
    QVERIFY(FolderSyncRequest::isSyncedMailFolder(EasFolderItem::DefaultInboxFolder));
    QVERIFY(!FolderSyncRequest::isSyncedMailFolder(EasFolderItem::DefaultOutboxFolder));
}

void tst_FolderSyncRequest::statusOutcomes_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("key"); // the hierarchy key afterwards

    const ScriptStep ok = folderSync(EasTest::folderSyncReply("F2"));
    const ScriptStep fresh = folderSync(EasTest::folderSyncReply("N1", kHierarchy));
    const QString kept = QStringLiteral("F1");

    QTest::newRow("success") << Script{ok} << 0 << "F2";
    // Server errors are sent again five times, then end with the status;
    // nothing local is wiped for them.
    QTest::newRow("server-error-6-ends-after-resends") << EasTest::repeated(folderSyncStatus(6), 6) << 6 << kept;
    QTest::newRow("unknown-error-11-ends-after-resends") << EasTest::repeated(folderSyncStatus(11), 6) << 11 << kept;
    QTest::newRow("server-error-6-then-success") << Script{folderSyncStatus(6), ok} << 0 << "F2";
    // A wrong key starts the hierarchy afresh once in a request.
    QTest::newRow("wrong-key-9-starts-afresh") << Script{folderSyncStatus(9), fresh} << 0 << "N1";
    QTest::newRow("wrong-key-9-twice-ends") << Script{folderSyncStatus(9), folderSyncStatus(9)} << 9 << "0";
    QTest::newRow("wrong-request-10") << Script{folderSyncStatus(10)} << 10 << kept;
    QTest::newRow("code-unknown-12") << Script{folderSyncStatus(12)} << 12 << kept;
    QTest::newRow("invalid-ids-106") << Script{folderSyncStatus(106)} << 106 << kept;
    QTest::newRow("server-error-110") << Script{folderSyncStatus(110)} << 110 << kept;
    QTest::newRow("device-id-108-resends") << Script{folderSyncStatus(108), ok} << 0 << "F2";
    QTest::newRow("device-type-109-resends") << Script{folderSyncStatus(109), ok} << 0 << "F2";
    QTest::newRow("retry-later-111-resends") << Script{folderSyncStatus(111), ok} << 0 << "F2";
    QTest::newRow("retry-later-111-for-ever") << EasTest::repeated(folderSyncStatus(111), 6) << 111 << kept;
    QTest::newRow("unhandled-77") << Script{folderSyncStatus(77)} << 77 << kept;
    // An error page with HTTP 200 is sent again once; when that does not
    // help, the hierarchy starts again from "0" once, with the stored
    // folders kept as the same folders, and a page to that ends the request.
    const ScriptStep page = folderSync(EasTest::errorPage());
    QTest::newRow("error-page-then-success") << Script{page, ok} << 0 << "F2";
    QTest::newRow("error-page-twice-starts-afresh") << EasTest::repeated(page, 2) + Script{fresh} << 0 << "N1";
    QTest::newRow("error-page-after-fresh-start-ends")
            << EasTest::repeated(page, 3) << int(BaseProtocolCommand::NotWbxmlReplyStatus) << "0";
    // So is an answer the server broke off with its error page after the
    // WBXML it had written: its type says HTML.
    const ScriptStep brokenOff{QStringLiteral("FolderSync"), EasTest::brokenOffFolderSync(), "text/html; charset=UTF-8"};
    QTest::newRow("broken-off-answer-then-success") << Script{brokenOff, ok} << 0 << "F2";
    QTest::newRow("broken-off-answer-twice-starts-afresh") << EasTest::repeated(brokenOff, 2) + Script{fresh} << 0
                                                              << "N1";
    // The server sends the whole hierarchy again under a key the device
    // holds: the same folders, changed in place.
    QTest::newRow("hierarchy-again-under-a-key") << Script{folderSync(EasTest::folderSyncReply("F2", kHierarchy))} << 0
                                                 << "F2";
    QTest::newRow("http-500-no-resend") << Script{folderSync("http:500")}
                                        << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::InternalServerError)
                                        << kept;
    // Provisioning asked by HTTP 449 or a policy status, then the same
    // FolderSync again.
    const auto provisioned = [&](const ScriptStep &asking) {
        return Script{asking,
                      {QStringLiteral("Provision"), EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"))},
                      {QStringLiteral("Provision"),
                       EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml"))},
                      ok};
    };
    QTest::newRow("http-449-provisions") << provisioned(folderSync("http:449")) << 0 << "F2";
    QTest::newRow("policy-refresh-143-provisions") << provisioned(folderSyncStatus(143)) << 0 << "F2";
    QTest::newRow("invalid-policy-key-144-provisions") << provisioned(folderSyncStatus(144)) << 0 << "F2";
    QTest::newRow("externally-managed-145-provisions") << provisioned(folderSyncStatus(145)) << 0 << "F2";
    // The legacy policy key "0" and the same FolderSync again, a few times.
    QTest::newRow("legacy-device-141-resends") << Script{folderSyncStatus(141), ok} << 0 << "F2";
    QTest::newRow("legacy-device-141-for-ever-ends") << EasTest::repeated(folderSyncStatus(141), 4) << 141 << kept;
    // A remote wipe the server then calls off ends with the Provision status.
    QTest::newRow("remote-wipe-140")
            << Script{folderSyncStatus(140), {QStringLiteral("Provision"), EasTest::provisionStatusReply(2)}} << 2
            << kept;
}

void tst_FolderSyncRequest::statusOutcomes()
{
    QFETCH(Script, script);
    QFETCH(int, status);
    QFETCH(QString, key);

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", kHierarchy))});
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> folders = database->serverToLocalFolderIds(mAccount->id());
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run(), status);
    QCOMPARE(database->folderSyncKey(mAccount->id()), key);
    // The hierarchy stays, also when the server starts it afresh: the
    // folders hold what the device made.
    QCOMPARE(database->serverToLocalFolderIds(mAccount->id()), folders);
    EAS_VERIFY_SERVER(*mServer);
}

void tst_FolderSyncRequest::restartKeepsFoldersUnderNewIds_data()
{
    QTest::addColumn<QByteArray>("again"); // the hierarchy from "0"
    QTest::addColumn<QString>("same");     // "old=new" pairs: one folder under its new server id
    QTest::addColumn<QString>("made");     // server ids of folders made anew

    const QString kept = QStringLiteral("cal=cal con=con inbox=inbox out=out proj=proj books=books");
    const Ids fresh{{"cal", "C"}, {"con", "K"},      {"inbox", "I"},      {"out", "O"},    {"proj", "P"},
                    {"books", "B"}, {"twin1", "T1"}, {"twin2", "T2"}, {"old", "A"}};
    const QString twins = QStringLiteral("T1 T2 A");

    // The server keeps its ids: every folder, the twins too, is the same.
    QTest::newRow("same-ids") << nested() << kept + QStringLiteral(" twin1=twin1 twin2=twin2 old=old") << QString();
    // New ids for all: a folder is the known one of its type, name and
    // parent; twins and what lies under them are made anew.
    QTest::newRow("new-ids") << nested(fresh) << QStringLiteral("cal=C con=K inbox=I out=O proj=P books=B") << twins;
    // A twin whose sibling came under its old id is alike to no other.
    QTest::newRow("new-ids-some-kept")
            << nested({{"proj", "P"}, {"books", "B"}, {"twin1", "T1"}})
            << QStringLiteral("cal=cal con=con inbox=inbox out=out proj=P books=B twin1=T1 twin2=twin2 old=old")
            << QString();
    // Another name, parent or type makes another folder, and so its
    // children too.
    QTest::newRow("renamed-is-another") << nested(fresh, {{"proj", "Projects"}})
                                        << QStringLiteral("cal=C con=K inbox=I out=O") << twins + QStringLiteral(" P B");
    QTest::newRow("moved-is-another") << nested(fresh, {}, {{"books", "inbox"}})
                                      << QStringLiteral("cal=C con=K inbox=I out=O proj=P") << twins + QStringLiteral(" B");
    QTest::newRow("other-type-is-another") << nested(fresh).replace("<Type>9</Type>", "<Type>14</Type>")
                                           << QStringLiteral("cal=C inbox=I out=O proj=P books=B")
                                           << twins + QStringLiteral(" K");
}

// A hierarchy started again from "0" whose server names its folders anew:
// the folders it still has keep their local ids and take the new server ids,
// in the database and in the stores.
void tst_FolderSyncRequest::restartKeepsFoldersUnderNewIds()
{
    QFETCH(QByteArray, again);
    QFETCH(QString, same);
    QFETCH(QString, made);

    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", nested()))});
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    const QMap<QString, QString> before = database->serverToLocalFolderIds(mAccount->id());
    EasTest::expectScript(*mServer, {folderSyncStatus(9), folderSync(EasTest::folderSyncReply("N1", again))});
    QCOMPARE(run(), 0);
    const QMap<QString, QString> after = database->serverToLocalFolderIds(mAccount->id());
    QCOMPARE(after.size(), before.size());

    QContactManager contacts(ContactStorageImpl::EngineName);
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mKCal::ExtendedStorage::Ptr notebooks = mKCal::ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(notebooks->open());
    for (const QString &pair : same.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString oldId = pair.section(QLatin1Char('='), 0, 0);
        const QString newId = pair.section(QLatin1Char('='), 1);
        QVERIFY2(after.contains(newId), qPrintable(pair));
        QCOMPARE(after.value(newId), before.value(oldId));
        QVERIFY2(oldId == newId || !after.contains(oldId), qPrintable(pair));
        const EasFolderItem folder = database->folderItemByServerId(mAccount->id(), newId);
        if (folder.isEmail() && folder.type() != EasFolderItem::DefaultOutboxFolder)
            QCOMPARE(ScriptedMailStorage::of(mAccount)->localFolderId(newId), after.value(newId));
        if (folder.isContacts()) {
            const QContactCollection collection = contacts.collection(QContactCollectionId::fromString(folder.localId()));
            QCOMPARE(collection.extendedMetaData(QStringLiteral("ServerId")).toString(), newId);
        }
        if (folder.isCalendar()) {
            const mKCal::Notebook::Ptr notebook = notebooks->notebook(folder.localId());
            QVERIFY(notebook);
            QCOMPARE(notebook->customProperty("serverId", QString()), newId);
        }
    }
    const QStringList keptLocal = before.values();
    for (const QString &serverId : made.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QVERIFY2(after.contains(serverId), qPrintable(serverId));
        QVERIFY2(!keptLocal.contains(after.value(serverId)), qPrintable(serverId));
    }
    // The parents name the new ids.
    for (const EasFolderItem &folder : database->accountFolderItems(mAccount->id())) {
        QVERIFY2(folder.serverParentId() == QLatin1String("0") || after.contains(folder.serverParentId()),
                 qPrintable(folder.serverId() + QLatin1Char('<') + folder.serverParentId()));
    }
    QCOMPARE(database->folderSyncKey(mAccount->id()), QStringLiteral("N1"));
    EAS_VERIFY_SERVER(*mServer);
}

// The reply to a FolderSync that carried a folder's removal never comes, or
// comes whole but cut short inside its WBXML, and the server took it as
// answered: under the old key it would list the removal no more. The next
// FolderSync takes the folder list again from "0": the folder the list
// leaves out goes, with its subfolder, the others stay with their local ids
// and their collections' keys.
void tst_FolderSyncRequest::lostReplyTakesTheFolderListAgain_data()
{
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("lost") << false;
    QTest::newRow("unreadable") << true;
}

void tst_FolderSyncRequest::lostReplyTakesTheFolderListAgain()
{
    QFETCH(bool, unreadable);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", nested()))});
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    EasFolderItem inbox = database->folderItemByServerId(mAccount->id(), QStringLiteral("inbox"));
    inbox.setSyncKey(QStringLiteral("S7"));
    inbox.appendChangedField(EasTag::AirSyncSyncKey);
    QVERIFY(database->updateFolderItems(mAccount->id(), {inbox}));
    QMap<QString, QString> kept = database->serverToLocalFolderIds(mAccount->id());

    if (unreadable) {
        const QByteArray removal = EasTest::folderSyncReply("F2", QByteArray());
        mServer->expect(QStringLiteral("FolderSync"))
                .replyStatus(200)
                .replyHeader("Content-Type", "application/vnd.ms-sync.wbxml")
                .replyBody(removal.left(removal.size() / 2));
    } else {
        mServer->expect(QStringLiteral("FolderSync")).drop();
    }
    QVERIFY(run() != 0);
    QCOMPARE(database->folderSyncKey(mAccount->id()), QStringLiteral("F1"));

    const QByteArray without = nested().replace(EasTest::folderAdd("proj", 12, "Projekte", "inbox"), QByteArray())
                                       .replace(EasTest::folderAdd("books", 12, "Bücher", "proj"), QByteArray());
    QVERIFY(without.size() < nested().size() - 100);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("N1", without))});
    QCOMPARE(run(), 0);
    const QString sent = mServer->requests().last().bodyXml();
    QVERIFY2(sent.contains(QStringLiteral("<SyncKey>0</SyncKey>")), qPrintable(sent));
    kept.remove(QStringLiteral("proj"));
    kept.remove(QStringLiteral("books"));
    QCOMPARE(database->serverToLocalFolderIds(mAccount->id()), kept);
    QVERIFY(ScriptedMailStorage::of(mAccount)->localFolderId(QStringLiteral("proj")).isEmpty());
    QCOMPARE(ScriptedMailStorage::of(mAccount)->localFolderId(QStringLiteral("inbox")), kept.value(QStringLiteral("inbox")));
    QCOMPARE(database->folderItemByServerId(mAccount->id(), QStringLiteral("inbox")).syncKey(), QStringLiteral("S7"));
    QCOMPARE(database->folderSyncKey(mAccount->id()), QStringLiteral("N1"));

    // Answered, the next goes on from the new key.
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("N2"))});
    QCOMPARE(run(), 0);
    QVERIFY(mServer->requests().last().bodyXml().contains(QStringLiteral("<SyncKey>N1</SyncKey>")));
    EAS_VERIFY_SERVER(*mServer);
}

// A reply the stores could not take is as good as lost: the folder list
// comes again from "0" and its folders reach the stores then.
void tst_FolderSyncRequest::refusedFoldersTakeTheFolderListAgain()
{
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", kHierarchy))});
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    ScriptedMailStorage *mail = ScriptedMailStorage::of(mAccount);
    const QByteArray proj = EasTest::folderAdd("proj", 12, "Projekte", "inbox");

    mail->refuseFolders = true;
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2", proj))});
    QCOMPARE(run(), int(Request::RequestStatusFailed));
    QCOMPARE(database->folderSyncKey(mAccount->id()), QStringLiteral("F1"));

    mail->refuseFolders = false;
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("N1", kHierarchy + proj))});
    QCOMPARE(run(), 0);
    const QString sent = mServer->requests().last().bodyXml();
    QVERIFY2(sent.contains(QStringLiteral("<SyncKey>0</SyncKey>")), qPrintable(sent));
    QVERIFY(!mail->localFolderId(QStringLiteral("proj")).isEmpty());
    QCOMPARE(database->serverToLocalFolderIds(mAccount->id()).value(QStringLiteral("proj")),
             mail->localFolderId(QStringLiteral("proj")));
    QCOMPARE(database->folderSyncKey(mAccount->id()), QStringLiteral("N1"));
    EAS_VERIFY_SERVER(*mServer);
}

// A reply that adds one server id twice (a server's fault, or a Delete and
// Add folded into one): the device holds one folder for it, in the database
// and in its store.
void tst_FolderSyncRequest::duplicateAddsOfOneFolderMakeOneFolder_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("calendar") << 13;
    QTest::newRow("contacts") << 14;
    QTest::newRow("mail") << 12;
}

void tst_FolderSyncRequest::duplicateAddsOfOneFolderMakeOneFolder()
{
    QFETCH(int, type);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", kHierarchy))});
    QCOMPARE(run(), 0);
    const QByteArray twice = EasTest::folderAdd("twin", type, "Team") + EasTest::folderAdd("twin", type, "Team 2");
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2", twice))});
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    int rows = 0;
    for (const EasFolderItem &folder : database->accountFolderItems(mAccount->id()))
        rows += folder.serverId() == QLatin1String("twin");
    // The mail stand-in keeps one folder per server id.
    const int made = storeFolders(type, QStringLiteral("twin"));
    QCOMPARE(QStringLiteral("rows %1, store folders %2").arg(rows).arg(made), QStringLiteral("rows 1, store folders 1"));
    EAS_VERIFY_SERVER(*mServer);
}

// After such a reply the server removes the folder: nothing of it stays,
// in the database or in its store.
void tst_FolderSyncRequest::duplicateAddsThenTheFoldersRemovalLeaveNothing_data()
{
    duplicateAddsOfOneFolderMakeOneFolder_data();
}

void tst_FolderSyncRequest::duplicateAddsThenTheFoldersRemovalLeaveNothing()
{
    QFETCH(int, type);
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F1", kHierarchy))});
    QCOMPARE(run(), 0);
    const QByteArray twice = EasTest::folderAdd("twin", type, "Team") + EasTest::folderAdd("twin", type, "Team 2");
    EasTest::expectScript(*mServer, {folderSync(EasTest::folderSyncReply("F2", twice)),
                                     folderSync(EasTest::folderSyncReply("F3", "<Delete><ServerId>twin</ServerId></Delete>"))});
    QCOMPARE(run(), 0);
    QCOMPARE(run(), 0);
    EasDatabase *database = EasDatabase::instance();
    QCOMPARE(database->folderSyncKey(mAccount->id()), QStringLiteral("F3"));
    int rows = 0;
    for (const EasFolderItem &folder : database->accountFolderItems(mAccount->id()))
        rows += folder.serverId() == QLatin1String("twin");
    const int made = storeFolders(type, QStringLiteral("twin"));
    QCOMPARE(QStringLiteral("rows %1, store folders %2").arg(rows).arg(made), QStringLiteral("rows 0, store folders 0"));
    EAS_VERIFY_SERVER(*mServer);
}

QTEST_GUILESS_MAIN(tst_FolderSyncRequest)
#include "tst_foldersyncrequest.moc"

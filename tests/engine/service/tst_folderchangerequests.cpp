/*
 * Runs the folder requests of the engine against a scripted server and checks both what was sent
 * and what was kept locally. Before each test init() syncs a fixed folder hierarchy, which leaves
 * the key F1, and notes how many requests that took. A test then scripts its replies, builds a
 * request with makeRequest() and lets run() turn its end into one number. Afterwards the helpers
 * read the mail store, the calendar store and the engine database directly, so a change that
 * reached one but not the others shows up. The replies must be scripted before the request starts,
 * and the tests share the account and server held by the base class.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easdatabase.h"
#include "fakeeasserver.h"
#include "foldercreaterequest.h"
#include "folderdeleterequest.h"
#include "foldersyncrequest.h"
#include "folderupdaterequest.h"
#include "requestfixture.h"
#include "sqlitefile.h"
#include "wbxmlfixtures.h"

#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <qmailstore.h>

#include <Accounts/Account>
#include <Accounts/Manager>

#include <QtTest>

// Folder create, rename and delete requests over a scripted server: what is
// sent for local ids, how reply statuses end them, and how the stores, the
// engine database and the FolderSync key stay in step.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
// The key the set-up FolderSync leaves in the database. Scripted replies carry other keys (F2, F3,
// F9), so a comparison with F1 tells whether a request moved the key.
const QString kKey = QStringLiteral("F1");

// Inbox, the default calendar and contacts, a mail folder and a calendar of
// the user's own, all at the top; below the mail folder a child and a
// grandchild.
const QByteArray kHierarchy = EasTest::folderAdd("inbox", 2, "Inbox") + EasTest::folderAdd("cal", 8, "Calendar")
        + EasTest::folderAdd("con", 9, "Contacts") + EasTest::folderAdd("mine", 12, "Mine")
        + EasTest::folderAdd("work", 13, "Work") + EasTest::folderAdd("todo", 7, "Tasks")
        + EasTest::folderAdd("sub", 12, "Sub", "mine") + EasTest::folderAdd("deep", 12, "Deep", "sub");

// Builds the WBXML reply to a folder change. The status is written whatever its value, while an
// empty key or server id leaves its element out, which is how the rows for a success without key
// or without server id are made. Status 1 with F2 and new gives Status, SyncKey and ServerId in
// that order.
QByteArray changeReply(const QByteArray &root, int status, const QByteArray &syncKey = QByteArray(),
                       const QByteArray &serverId = QByteArray())
{
    QByteArray content = "<Status>" + QByteArray::number(status) + "</Status>";
    if (!syncKey.isEmpty())
        content += "<SyncKey>" + syncKey + "</SyncKey>";
    if (!serverId.isEmpty())
        content += "<ServerId>" + serverId + "</ServerId>";
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                               "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n<"
                               + root + " xmlns=\"FolderHierarchy:\">" + content + "</" + root + ">");
}

ScriptStep step(const QString &command, int status, const QByteArray &syncKey = QByteArray(),
                const QByteArray &serverId = QByteArray())
{
    // The command name doubles as the root element of the reply, so it must be spelt as the
    // protocol spells the element.
    return {command, changeReply(command.toLatin1(), status, syncKey, serverId)};
}

// The body's XML without the line breaks and indents between elements.
QString bodyOf(const FakeEasServer::Request &request)
{
    // The tests look for several neighbouring elements as one string, which matches only when
    // nothing stands between a closing and the next opening tag. Text inside an element, such as a
    // display name, is left as it is.
    return request.bodyXml().replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
}

// Makes the engine database refuse a statement on folders, as a full disk would.
// Rows of type 0 hold the FolderSync key.
bool refuseFolders(const QByteArray &event)
{
    // SQLite gives a DELETE trigger only the OLD row and an INSERT trigger only the NEW one. An
    // UPDATE has both, and NEW serves there.
    const QByteArray row = event == "DELETE" ? "OLD" : "NEW";
    // ABORT undoes the refused statement and makes it fail. The trigger is part of the database
    // schema, so it stays in force across connections until it is dropped by its name, refuse.
    const QByteArray sql = "CREATE TRIGGER refuse BEFORE " + event + " ON collections WHEN " + row
            + ".type<>0 BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    return seedEngineDatabase(sql.constData());
}
} // namespace

// QtTest calls a slot ending in _data once to fill the table of the test with the same name, then
// calls init() before each row. So each row syncs the hierarchy again and starts from the key F1,
// and no row may count on what an earlier one left behind.
class tst_FolderChangeRequests : public CommandTestBase
{
    Q_OBJECT
public:
    tst_FolderChangeRequests() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();

    void createdFolderReachesItsStoreAndTheDatabase_data();
    void createdFolderReachesItsStoreAndTheDatabase();
    void renameAndDeleteFollowTheLocalIds();
    void badInputEndsBeforeSending_data();
    void badInputEndsBeforeSending();
    void replyStatusesEndTheRequest_data();
    void replyStatusesEndTheRequest();
    void refusedDatabaseLeavesNothingTwice_data();
    void refusedDatabaseLeavesNothingTwice();
    void calendarChangeNeedsNoMailStore();
    void cancelEndsOnceCancelled_data();
    void cancelEndsOnceCancelled();

private:
    Request *makeRequest(const QString &operation, const QString &folderId, const QString &parentId,
                         const QString &name, uint type);
    // Runs the request to its end: the status the daemon reports for it, or
    // INT_MIN when it did not end exactly once.
    int run(Request *request);
    int runFolderSync(const QByteArray &reply);
    QString localId(const QString &serverId) const;
    // This and notebooksNamed() return a count instead of a yes or no, so that a folder made twice
    // shows as 2.
    int mailFoldersNamed(const QString &name) const;
    int notebooksNamed(const QString &name) const;
    QString serverParentId(const QString &serverId) const;
    // What the server heard after the set-up.
    QList<FakeEasServer::Request> sent() const;

    // Number of requests the server had seen when init() ended; sent() skips that many.
    int mSentBefore = 0;
};

void tst_FolderChangeRequests::init()
{
    // Shrinks the waits of the requests to a thousandth, so that rows which send again after a
    // pause end quickly. It is set for each test because cancelEndsOnceCancelled() raises it to 1.
    Request::setTimeScale(0.001);
    CommandTestBase::init();
    QVERIFY(mAccount);
    // Provision is in the list besides the folder commands because one row has the server demand
    // it in the middle of a create.
    mAccount->setSupportedCommands({QStringLiteral("FolderSync"), QStringLiteral("FolderCreate"),
                                    QStringLiteral("FolderUpdate"), QStringLiteral("FolderDelete"),
                                    QStringLiteral("Provision")});
    // Brings the hierarchy in through a real FolderSync, so the folders get their rows and local
    // ids the way they do in use, and F1 becomes the stored key. A failure here ends init(), and
    // QtTest then does not run the test.
    QCOMPARE(runFolderSync(EasTest::folderSyncReply(kKey.toLatin1(), kHierarchy)), 0);
    mSentBefore = mServer->requests().size();
}

// Takes one argument list for the three operations so that tables can drive them: a create ignores
// folderId, an update ignores type, and a delete uses folderId alone. Any operation other than
// create or update gives a delete.
Request *tst_FolderChangeRequests::makeRequest(const QString &operation, const QString &folderId,
                                               const QString &parentId, const QString &name, uint type)
{
    if (operation == QLatin1String("create"))
        return new FolderCreateRequest(mAccount->id(), parentId, name, type, 1, this);
    if (operation == QLatin1String("update"))
        return new FolderUpdateRequest(mAccount->id(), folderId, parentId, name, 1, this);
    return new FolderDeleteRequest(mAccount->id(), folderId, 1, this);
}

int tst_FolderChangeRequests::run(Request *request)
{
    // Takes the request over and deletes it on return, so a caller must not use the pointer
    // afterwards. The spy is declared later and is therefore destroyed first, while the request
    // still exists.
    QScopedPointer<Request> owned(request);
    // The spy has to exist before start(), or an end reported from within start() would be missed.
    CompletedSpy ended(request);
    request->start();
    if (!ended.waitForEnd())
        return INT_MIN;
    // Success is asked for first and given as 0, whatever status() holds then. A failure gives its
    // own status, such as -2, -3 or a number taken from the reply.
    return request->successfullyFinished() ? 0 : request->status();
}

int tst_FolderChangeRequests::runFolderSync(const QByteArray &reply)
{
    // Scripts exactly one reply, so the synchronisation has to manage with a single FolderSync
    // command. Requests sent this way within a test count in sent() too.
    EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"), reply}});
    return run(new FolderSyncRequest(mAccount->id(), 1));
}

QString tst_FolderChangeRequests::localId(const QString &serverId) const
{
    return EasDatabase::instance()->folderItemByServerId(mAccount->id(), serverId).localId();
}

QList<FakeEasServer::Request> tst_FolderChangeRequests::sent() const
{
    // With n requests in the set-up, index n is the first one of the test itself, and the list is
    // empty when the test sent nothing.
    return mServer->requests().mid(mSentBefore);
}

int tst_FolderChangeRequests::mailFoldersNamed(const QString &name) const
{
    int count = 0;
    // The key selects by account and not by parent folder, so folders below others are counted as
    // well as those at the top.
    const QMailFolderKey account = QMailFolderKey::parentAccountId(QMailAccountId(mAccount->id()));
    for (const QMailFolderId &id : QMailStore::instance()->queryFolders(account))
        count += QMailStore::instance()->folder(id).displayName() == name ? 1 : 0;
    return count;
}

int tst_FolderChangeRequests::notebooksNamed(const QString &name) const
{
    // Opens a new calendar and storage for each call, so the count comes from what is stored and
    // not from objects loaded before the change.
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    storage->open();
    int count = 0;
    // The notebook's account is compared as the decimal text of the account id. Without that test
    // a notebook of the same name from elsewhere would be counted. The conditional binds more
    // loosely than the && before it, so both conditions decide.
    for (const mKCal::Notebook::Ptr &notebook : storage->notebooks())
        count += notebook->name() == name && notebook->account() == QString::number(mAccount->id()) ? 1 : 0;
    return count;
}

QString tst_FolderChangeRequests::serverParentId(const QString &serverId) const
{
    // Reads the column straight from the database, so the check does not depend on how the
    // engine's own classes present a parent.
    const QStringList rows = engineDatabaseRows(
            qPrintable(QStringLiteral("SELECT server_parent_id FROM collections WHERE account_id=%1 AND server_id='%2'")
                           .arg(mAccount->id())
                           .arg(serverId)));
    // Without a matching row this is an empty string, which differs from "0", the parent of a
    // folder at the top.
    return rows.value(0);
}

void tst_FolderChangeRequests::createdFolderReachesItsStoreAndTheDatabase_data()
{
    QTest::addColumn<uint>("type"); // as the client gives it
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("sentParent");
    QTest::addColumn<int>("folderType");

    // The client's types 0, 1 and 2 are sent as 12, 13 and 14: mail, calendar and contacts. Type 0
    // at the top thus has to put ParentId 0 and Type 12 into the body.
    QTest::newRow("mail-at-top") << 0u << "0" << "0" << 12;
    QTest::newRow("calendar-at-top") << 1u << "0" << "0" << 13;
    QTest::newRow("contacts-at-top") << 2u << "0" << "0" << 14;
    QTest::newRow("mail-below-own") << 0u << "local:mine" << "mine" << 12;
}

// The body names the parent by its server id under the stored key; the new
// folder gets a local id from its store, a row with the server's id, and the
// reply's key replaces the old one.
void tst_FolderChangeRequests::createdFolderReachesItsStoreAndTheDatabase()
{
    QFETCH(uint, type);
    QFETCH(QString, parent);
    QFETCH(QString, sentParent);
    QFETCH(int, folderType);
    // The table is filled before init() has synced any folder, so it can only hold a server id
    // behind the prefix. Here "local:mine" loses its six leading characters and becomes the local
    // id of mine.
    if (parent.startsWith(QLatin1String("local:")))
        parent = localId(parent.mid(6));
    // Stops when mine was not found: an empty parent would make the create end with -3 and hide
    // the real cause.
    QVERIFY(!parent.isEmpty());

    EasTest::expectScript(*mServer, {step(QStringLiteral("FolderCreate"), 1, "F2", "new")});
    QCOMPARE(run(makeRequest(QStringLiteral("create"), QString(), parent, QStringLiteral("Fresh"), type)), 0);

    QCOMPARE(sent().size(), 1);
    const QString body = bodyOf(sent().first());
    // One search covers the values and the order of the elements, since the four have to follow
    // each other directly.
    QVERIFY2(body.contains(QStringLiteral("<SyncKey>F1</SyncKey><ParentId>%1</ParentId><DisplayName>Fresh</DisplayName>"
                                          "<Type>%2</Type>")
                                   .arg(sentParent)
                                   .arg(folderType)),
             qPrintable(body));
    const EasFolderItem row = EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("new"));
    QCOMPARE(int(row.type()), folderType);
    QCOMPARE(row.displayName(), QStringLiteral("Fresh"));
    // The row keeps the parent as the server knows it, not the local id the request was given.
    QCOMPARE(serverParentId(QStringLiteral("new")), sentParent);
    QVERIFY2(!row.localId().isEmpty(), "the store made the folder");
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), QStringLiteral("F2"));
    // Mail and calendar folders are counted in their stores. For contacts the local id checked
    // above is the only sign that a store took the folder.
    if (folderType == 12)
        QCOMPARE(mailFoldersNamed(QStringLiteral("Fresh")), 1);
    if (folderType == 13)
        QCOMPARE(notebooksNamed(QStringLiteral("Fresh")), 1);
}

void tst_FolderChangeRequests::renameAndDeleteFollowTheLocalIds()
{
    // The local id is read once, before the rename, and has to find the same folder for the delete
    // that follows.
    const QString mine = localId(QStringLiteral("mine"));
    // The two replies form a chain: the update goes out under F1 and brings F2, the delete has to
    // go out under F2 and brings F3. A key that was not stored in between would show in the second
    // body.
    EasTest::expectScript(*mServer, {step(QStringLiteral("FolderUpdate"), 1, "F2"),
                                     step(QStringLiteral("FolderDelete"), 1, "F3")});
    QCOMPARE(run(makeRequest(QStringLiteral("update"), mine, QStringLiteral("0"), QStringLiteral("Renamed"), 0)), 0);
    QCOMPARE(mailFoldersNamed(QStringLiteral("Renamed")), 1);
    QCOMPARE(mailFoldersNamed(QStringLiteral("Mine")), 0);
    EasFolderItem row = EasDatabase::instance()->folderItemByLocalId(mAccount->id(), mine);
    QCOMPARE(row.displayName(), QStringLiteral("Renamed"));
    QCOMPARE(serverParentId(QStringLiteral("mine")), QStringLiteral("0"));
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), QStringLiteral("F2"));

    QCOMPARE(run(makeRequest(QStringLiteral("delete"), mine, QString(), QString(), 0)), 0);
    QCOMPARE(mailFoldersNamed(QStringLiteral("Renamed")), 0);
    // The lookup gives an item with an empty server id when there is no such row, so this says
    // that the row is gone.
    QVERIFY(EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("mine")).serverId().isEmpty());
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), QStringLiteral("F3"));

    const QList<FakeEasServer::Request> bodies = sent();
    QCOMPARE(bodies.size(), 2);
    QVERIFY2(bodyOf(bodies.at(0)).contains(QStringLiteral("<SyncKey>F1</SyncKey><ServerId>mine</ServerId>"
                                                            "<ParentId>0</ParentId><DisplayName>Renamed</DisplayName>")),
             qPrintable(bodyOf(bodies.at(0))));
    QVERIFY2(bodyOf(bodies.at(1)).contains(QStringLiteral("<SyncKey>F2</SyncKey><ServerId>mine</ServerId>")),
             qPrintable(bodyOf(bodies.at(1))));
}

void tst_FolderChangeRequests::badInputEndsBeforeSending_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("folder"); // "local:<server id>" names a known folder
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<int>("status");

    // Input that is wrong in itself ends with -3: an empty name, a type beyond 2, an empty parent,
    // a move that would loop. An id that matches no folder ends with -2, and for a delete the
    // empty id falls under that as well. The id 77 is a well-formed number, but no folder may have
    // it.
    QTest::newRow("create-empty-name") << "create" << "" << "0" << "" << 0u << -3;
    QTest::newRow("create-unknown-type") << "create" << "" << "0" << "X" << 3u << -3;
    QTest::newRow("create-empty-parent") << "create" << "" << "" << "X" << 0u << -3;
    QTest::newRow("create-unknown-numeric-parent") << "create" << "" << "77" << "X" << 0u << -2;
    // Only "0" is the top: a gone parent does not put the folder there.
    QTest::newRow("create-unknown-text-parent") << "create" << "" << "gone" << "X" << 0u << -2;
    QTest::newRow("update-empty-name") << "update" << "local:mine" << "0" << "" << 0u << -3;
    QTest::newRow("update-unknown-folder") << "update" << "77" << "0" << "X" << 0u << -2;
    QTest::newRow("update-empty-parent") << "update" << "local:mine" << "" << "X" << 0u << -3;
    QTest::newRow("update-unknown-parent") << "update" << "local:mine" << "gone" << "X" << 0u << -2;
    // A folder moved under itself, its child or its grandchild would loop.
    QTest::newRow("update-under-itself") << "update" << "local:mine" << "local:mine" << "X" << 0u << -3;
    QTest::newRow("update-under-own-child") << "update" << "local:mine" << "local:sub" << "X" << 0u << -3;
    QTest::newRow("update-under-own-grandchild") << "update" << "local:mine" << "local:deep" << "X" << 0u << -3;
    QTest::newRow("delete-empty-folder") << "delete" << "" << "" << "" << 0u << -2;
    QTest::newRow("delete-unknown-folder") << "delete" << "77" << "" << "" << 0u << -2;
}

void tst_FolderChangeRequests::badInputEndsBeforeSending()
{
    QFETCH(QString, operation);
    QFETCH(QString, folder);
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(int, status);
    if (folder.startsWith(QLatin1String("local:")))
        folder = localId(folder.mid(6));
    if (parent.startsWith(QLatin1String("local:")))
        parent = localId(parent.mid(6));

    // No reply is scripted, because the request has to end before it reaches the network.
    QCOMPARE(run(makeRequest(operation, folder, parent, name, type)), status);
    QVERIFY(sent().isEmpty());
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), kKey);
    QCOMPARE(serverParentId(QStringLiteral("mine")), QStringLiteral("0"));
    // For a mail folder the local id is the mail store's folder id in decimal digits.
    const QMailFolder mine = QMailStore::instance()->folder(QMailFolderId(localId(QStringLiteral("mine")).toULongLong()));
    // An invalid parent means the top of the account, so mine was not moved under itself, sub or
    // deep in the store either.
    QVERIFY(!mine.parentFolderId().isValid());
}

void tst_FolderChangeRequests::replyStatusesEndTheRequest_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");

    // Failing replies carry a new key too, and those to a create a server id. A request that took
    // them over without looking at the status would leave F9 or a row for new behind, and the test
    // would see it.
    const auto create = [](int status) { return step(QStringLiteral("FolderCreate"), status, "F9", "new"); };
    const auto update = [](int status) { return step(QStringLiteral("FolderUpdate"), status, "F9"); };
    const auto remove = [](int status) { return step(QStringLiteral("FolderDelete"), status, "F9"); };

    // An existing name asks the user for another one; a delete has no such
    // answer and reports it as it is.
    QTest::newRow("create-2-exists") << "create" << Script{create(2)} << -3;
    QTest::newRow("update-2-exists") << "update" << Script{update(2)} << -3;
    QTest::newRow("delete-2-as-is") << "delete" << Script{remove(2)} << 2;
    // A stale key: no folder synchronisation from here, the key stays.
    QTest::newRow("create-9-stale-key") << "create" << Script{create(9)} << -2;
    QTest::newRow("update-9-stale-key") << "update" << Script{update(9)} << -2;
    QTest::newRow("delete-9-stale-key") << "delete" << Script{remove(9)} << -2;
    QTest::newRow("create-0-no-status") << "create" << Script{create(0)} << -2;
    QTest::newRow("create-3-recipient-folder") << "create" << Script{create(3)} << -3;
    QTest::newRow("create-4-as-is") << "create" << Script{create(4)} << 4;
    QTest::newRow("create-5-bad-parent") << "create" << Script{create(5)} << -3;
    QTest::newRow("create-12-backend") << "create" << Script{create(12)} << -2;
    QTest::newRow("update-3-special") << "update" << Script{update(3)} << -3;
    QTest::newRow("update-4-gone") << "update" << Script{update(4)} << -3;
    QTest::newRow("update-5-parent-gone") << "update" << Script{update(5)} << -3;
    QTest::newRow("update-12-as-is") << "update" << Script{update(12)} << 12;
    QTest::newRow("delete-4-gone") << "delete" << Script{remove(4)} << -3;
    QTest::newRow("delete-5-as-is") << "delete" << Script{remove(5)} << 5;
    QTest::newRow("delete-6-server-error") << "delete" << Script{remove(6)} << -2;
    QTest::newRow("delete-10-default-folder") << "delete" << Script{remove(10)} << -2;
    QTest::newRow("delete-11-unknown") << "delete" << Script{remove(11)} << -2;
    // Status 110 ends the request after one attempt, unlike 111 and 108, which have it sent again.
    QTest::newRow("create-110-ends") << "create" << Script{create(110)} << 110;
    QTest::newRow("create-139-as-is") << "create" << Script{create(139)} << 139;
    // Six identical replies are scripted and the test compares the number of requests with the
    // script, so the request has to give up after exactly six attempts and report the last status
    // as it is.
    QTest::newRow("delete-111-for-ever") << "delete" << EasTest::repeated(remove(111), 6) << 111;
    QTest::newRow("update-http-500")
            << "update" << Script{{QStringLiteral("FolderUpdate"), "http:500"}}
            << BaseProtocolCommand::NetworkErrorBase + int(QNetworkReply::InternalServerError);
    // Sent again: the second reply decides.
    QTest::newRow("create-111-then-success") << "create" << Script{create(111), create(1)} << 0;
    QTest::newRow("delete-108-then-success") << "delete" << Script{remove(108), remove(1)} << 0;
    // HTTP 449 makes the request provision first: one exchange fetches the policy, the second
    // acknowledges it, and then the create is repeated. That is four requests in all, and the F9
    // of the last reply is the key that remains.
    QTest::newRow("create-http-449-provisions")
            << "create"
            << Script{{QStringLiteral("FolderCreate"), "http:449"},
                      {QStringLiteral("Provision"), EasTest::fixtureWbxml(QStringLiteral("provision/response-policy.xml"))},
                      {QStringLiteral("Provision"),
                       EasTest::fixtureWbxml(QStringLiteral("provision/response-acknowledged.xml"))},
                      create(1)}
            << 0;
    // Without a server id the new folder could not be found again, so the success counts as a
    // failure: no local folder is made and F1 stays.
    QTest::newRow("create-success-without-server-id")
            << "create" << Script{step(QStringLiteral("FolderCreate"), 1, "F9")} << -2;
    // The stores have renamed it: the next FolderSync brings the rest.
    QTest::newRow("update-success-without-key") << "update" << Script{step(QStringLiteral("FolderUpdate"), 1)} << -2;
}

// Whatever the reply, the key moves only with a change made locally too.
void tst_FolderChangeRequests::replyStatusesEndTheRequest()
{
    QFETCH(QString, operation);
    QFETCH(Script, script);
    QFETCH(int, status);

    EasTest::expectScript(*mServer, script);
    // The local id of mine is passed for all three operations; a create does not use it.
    QCOMPARE(run(makeRequest(operation, localId(QStringLiteral("mine")), QStringLiteral("0"),
                             QStringLiteral("Other"), 0)),
             status);
    // The counts have to match exactly. A missing attempt fails here, and so does an extra command
    // such as a FolderSync sent after a stale key.
    QCOMPARE(sent().size(), script.size());
    // Only 0 stands for a change made. The status 2 of a refused delete is a failure although it
    // is positive.
    const bool changed = status == 0;
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), changed ? QStringLiteral("F9") : kKey);
    if (operation == QLatin1String("create")) {
        QCOMPARE(mailFoldersNamed(QStringLiteral("Other")), changed ? 1 : 0);
        QCOMPARE(EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("new")).serverId(),
                 changed ? QStringLiteral("new") : QString());
    } else if (!changed) {
        // In this one row the mail store already has the new name when the missing key is noticed.
        // The database row below still says Mine, as in the other failed updates.
        if (QByteArray(QTest::currentDataTag()) != "update-success-without-key")
            QCOMPARE(mailFoldersNamed(QStringLiteral("Mine")), 1);
        QCOMPARE(EasDatabase::instance()->folderItemByServerId(mAccount->id(), QStringLiteral("mine")).displayName(),
                 QStringLiteral("Mine"));
    }
}

void tst_FolderChangeRequests::refusedDatabaseLeavesNothingTwice_data()
{
    // Each row pairs an operation with the SQL event that its change to the folder's row triggers,
    // so that the refusal hits just that write.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("folder"); // server id
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<QByteArray>("reported"); // the change as the next FolderSync reports it

    QTest::newRow("create-mail") << "create" << "" << 0u << QByteArray("INSERT")
                                 << QByteArray("<Add><ServerId>new</ServerId><ParentId>0</ParentId><DisplayName>Fresh"
                                               "</DisplayName><Type>12</Type></Add>");
    QTest::newRow("create-calendar") << "create" << "" << 1u << QByteArray("INSERT")
                                     << QByteArray("<Add><ServerId>new</ServerId><ParentId>0</ParentId><DisplayName>"
                                                   "Fresh</DisplayName><Type>13</Type></Add>");
    QTest::newRow("delete-calendar") << "delete" << "work" << 0u << QByteArray("DELETE")
                                     << QByteArray("<Delete><ServerId>work</ServerId></Delete>");
    QTest::newRow("rename-calendar") << "update" << "work" << 0u << QByteArray("UPDATE")
                                     << QByteArray("<Update><ServerId>work</ServerId><ParentId>0</ParentId>"
                                                   "<DisplayName>Fresh</DisplayName><Type>13</Type></Update>");
}

// The stores made the change, the database refused it: the key stays, and
// the next FolderSync, which reports the change again, leaves each folder
// once in the stores and in the database.
void tst_FolderChangeRequests::refusedDatabaseLeavesNothingTwice()
{
    QFETCH(QString, operation);
    QFETCH(QString, folder);
    QFETCH(uint, type);
    QFETCH(QByteArray, refused);
    QFETCH(QByteArray, reported);

    const QString command = operation == QLatin1String("create") ? QStringLiteral("FolderCreate")
            : operation == QLatin1String("update")                ? QStringLiteral("FolderUpdate")
                                                                  : QStringLiteral("FolderDelete");
    // The server accepts the change, so whatever fails from here on fails locally.
    EasTest::expectScript(*mServer, {step(command, 1, "F2", "new")});
    // The trigger goes in only after the set-up, which has to write folder rows itself, and comes
    // out again before the FolderSync below for the same reason.
    QVERIFY(refuseFolders(refused));
    QCOMPARE(run(makeRequest(operation, localId(folder), QStringLiteral("0"), QStringLiteral("Fresh"), type)), -2);
    // The trigger lets rows of type 0 through, so it is not what holds the key back: the request
    // itself has to leave F1 in place.
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), kKey);
    QVERIFY(seedEngineDatabase("DROP TRIGGER refuse;"));

    QCOMPARE(runFolderSync(EasTest::folderSyncReply("F3", reported)), 0);
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), QStringLiteral("F3"));
    const bool removed = operation == QLatin1String("delete");
    // Fresh is the new name of a created or renamed folder and occurs once. A delete is about
    // Work, so there Fresh must not occur at all.
    const int expected = removed ? 0 : 1;
    // The updates and deletes of this table are about work, a calendar; only a create can be about
    // a mail folder, and its type decides.
    const bool calendar = operation != QLatin1String("create") || type == 1;
    QCOMPARE(calendar ? notebooksNamed(QStringLiteral("Fresh")) : mailFoldersNamed(QStringLiteral("Fresh")), expected);
    // Work remains only after a create. After rename-calendar the counts are Fresh 1 and Work 0,
    // after create-mail Fresh 1 in the mail store and Work 1.
    QCOMPARE(notebooksNamed(QStringLiteral("Work")), removed || operation == QLatin1String("update") ? 0 : 1);
    const QStringList rows = engineDatabaseRows(qPrintable(
            QStringLiteral("SELECT server_id FROM collections WHERE account_id=%1 AND display_name='Fresh'")
                    .arg(mAccount->id())));
    // Counted over the rows themselves, because a lookup by server id gives a single item and
    // would not reveal a second row.
    QCOMPARE(rows.size(), expected);
    if (!removed) {
        const EasFolderItem row = EasDatabase::instance()->folderItemByServerId(
                mAccount->id(), operation == QLatin1String("create") ? QStringLiteral("new") : folder);
        QVERIFY2(!row.localId().isEmpty(), "the row names the folder the store made");
    }
}

// A calendar the server made is kept with e-mail switched off: only the
// calendar store is needed for it.
void tst_FolderChangeRequests::calendarChangeNeedsNoMailStore()
{
    Accounts::Manager manager;
    QScopedPointer<Accounts::Account> stored(Accounts::Account::fromId(&manager, mAccount->id()));
    QVERIFY(stored);
    // Enabling applies to the selected service, so the selection has to come first; without it the
    // whole account would be switched off.
    stored->selectService(manager.service(QStringLiteral("tessarileas-email")));
    stored->setEnabled(false);
    QVERIFY(stored->syncAndBlock());
    // The change is written through another manager, and the engine's account hears of it later
    // through the event loop. Until its mail storage is gone the test would not be testing the
    // case it is meant for.
    QTRY_VERIFY_WITH_TIMEOUT(!mAccount->mailStorage(), 20000);

    // The server accepts both folders. The -2 of the second create therefore comes from the local
    // side, and its F3 must not be stored.
    EasTest::expectScript(*mServer, {step(QStringLiteral("FolderCreate"), 1, "F2", "new"),
                                     step(QStringLiteral("FolderCreate"), 1, "F3", "newmail")});
    QCOMPARE(run(makeRequest(QStringLiteral("create"), QString(), QStringLiteral("0"), QStringLiteral("Fresh"), 1)), 0);
    QCOMPARE(notebooksNamed(QStringLiteral("Fresh")), 1);
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), QStringLiteral("F2"));
    // A mail folder has no store to go to: the key stays for the next FolderSync.
    QCOMPARE(run(makeRequest(QStringLiteral("create"), QString(), QStringLiteral("0"), QStringLiteral("Post"), 0)), -2);
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), QStringLiteral("F2"));
}

void tst_FolderChangeRequests::cancelEndsOnceCancelled_data()
{
    QTest::addColumn<bool>("waitingToResend");
    QTest::newRow("while-sending") << false;
    QTest::newRow("while-waiting-to-resend") << true;
}

void tst_FolderChangeRequests::cancelEndsOnceCancelled()
{
    QFETCH(bool, waitingToResend);
    // With 111 the request waits before sending again. At the usual scale that wait could be over
    // before the cancel, and the request would no longer be in the state under test.
    if (waitingToResend) {
        // A long wait: one second is 1000 of the base's.
        Request::setTimeScale(1);
        EasTest::expectScript(*mServer, {step(QStringLiteral("FolderCreate"), 111)});
    } else {
        // The server takes the request but gives no reply, which leaves the request waiting for
        // one.
        mServer->expect(QStringLiteral("FolderCreate")).silent();
    }
    // run() returns only after the end, so the steps are spelt out here to get the cancel in
    // between.
    auto *request = makeRequest(QStringLiteral("create"), QString(), QStringLiteral("0"), QStringLiteral("Fresh"), 0);
    QScopedPointer<Request> owned(request);
    CompletedSpy ended(request);
    request->start();
    QVERIFY(mServer->waitForRequests(mSentBefore + 1));
    // Lets the event loop run so that the 111 reply can arrive and start the wait. In the silent
    // case it merely shows that the request does not end by itself.
    QTest::qWait(50);
    QVERIFY(ended.isEmpty());
    request->cancel();
    // Also fails when the cancel is reported more than once, as the spy accepts exactly one end.
    QVERIFY(ended.waitForEnd());
    QCOMPARE(request->status(), int(Request::RequestStatusCancelled));
    QCOMPARE(mailFoldersNamed(QStringLiteral("Fresh")), 0);
    QCOMPARE(EasDatabase::instance()->folderSyncKey(mAccount->id()), kKey);
}

// A core application without a display is enough, as the tests need only its event loop. The moc
// file is included below because the class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_FolderChangeRequests)
#include "tst_folderchangerequests.moc"

/*
 * Runs the options, provision, folder sync and sync commands end to end against a live server and
 * checks its answers. The server, the credentials and the seeded inbox are set up once, while
 * device and engine are renewed for each run of a test. A test gets its account from
 * startAccount(), attaches a FinishedSpy to a command before starting it, and then reads the
 * results from the command. Sync keys tie the steps together: key 0 starts from scratch, and each
 * later request sends the key from the reply before it. Two tests also search the captured log for
 * credentials.
 */
#include "commandfixture.h"
#include "easaccount.h"
#include "enginefixture.h"
#include "foldersynccommand.h"
#include "logcapture.h"
#include "optionscommand.h"
#include "protocolutils.h"
#include "provisioncommand.h"
#include "realserver.h"
#include "synccommand.h"

#include <QSet>
#include <QtTest>

// The commands against the loopback ActiveSync server, over HTTP and HTTPS.
// The account is carol's, whose inbox is seeded afresh for this test; every
// test function is a new device to the server, so each starts from nothing.
namespace {
// Used for seeding, for the expected subjects and as the upper limit on pages. It must stay above
// kWindowSize, or the mails would fit on one page and paging would go untested.
const int kMails = 25;
const unsigned int kWindowSize = 10;
}

// Tests create their commands on the stack or through inboxId() and sync(), which put theirs on
// the heap and record them in mCommands for cleanup().
class tst_RealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void optionsListsVersionsAndCommands_data();
    void optionsListsVersionsAndCommands();
    void provisionHandsOnTheServersAnswer_data();
    void provisionHandsOnTheServersAnswer();
    void folderSyncFromScratch_data();
    void folderSyncFromScratch();
    void inboxSyncPagesThroughSeededMails_data();
    void inboxSyncPagesThroughSeededMails();
    void wrongPasswordIsRefused();

private:
    void addTransportRows();
    EasAccount *startAccount(bool secure, const QString &password = QString());
    // Runs a FolderSync from scratch; the inbox's id, or empty on failure.
    QString inboxId(EasAccount *account);
    // Runs one Sync of the collection; false when it did not end well.
    bool sync(EasAccount *account, const SyncCollection &collection, SyncCommand **command);

    RealServer mServer;
    QString mUser;
    QString mPassword;
    // Replaced in init() and dropped in cleanup(), so an account must not be kept from one test to
    // the next.
    QScopedPointer<EngineFixture> mEngine;
    // Owns the commands made by the helpers, which have no parent. Tests may read from them until
    // cleanup() but must not delete them.
    QList<QObject *> mCommands;
};

void tst_RealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER3"));
    mPassword = mServer.value(QStringLiteral("EAS_PASSWORD3"));
    QVERIFY(!mUser.isEmpty());
    QString output;
    // The inbox is reset before seeding, so mails from earlier runs cannot upset the exact counts
    // below. The tool's output becomes the failure message.
    QVERIFY2(mServer.seed({QStringLiteral("--user"), mUser, QStringLiteral("--mails"), QString::number(kMails),
                           QStringLiteral("--reset")}, &output), qPrintable(output));
    // Has to happen before the first https row connects.
    QVERIFY(EasTest::trustCertificates(mServer.caCertificatePath()));
}

// QTest calls this before each data row as well, so the http and https rows of one test share
// neither device nor engine.
void tst_RealServer::init()
{
    EasTest::becomeNewDevice();
    mEngine.reset(new EngineFixture);
}

// Runs after a failed check too, so commands are freed even when a test returns early. They go
// before the engine that their account was started with. The list must be cleared because
// qDeleteAll leaves the dangling pointers in it.
void tst_RealServer::cleanup()
{
    qDeleteAll(mCommands);
    mCommands.clear();
    mEngine.reset();
}

void tst_RealServer::addTransportRows()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

// An empty password stands for the configured one. Returns null when the account could not be
// started, which callers must check.
EasAccount *tst_RealServer::startAccount(bool secure, const QString &password)
{
    const QUrl url = secure ? mServer.tlsUrl() : mServer.url();
    // 443 or 80 applies only when the server's URL names no port.
    EasAccount *account = EasTest::startServerAccount(*mEngine, url.host(), url.port(secure ? 443 : 80), secure,
                                                      mUser, password.isEmpty() ? mPassword : password);
    // Fixes the version at 14.1, so the tests need not run OptionsCommand first.
    if (account)
        account->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    return account;
}

QString tst_RealServer::inboxId(EasAccount *account)
{
    auto *command = new FolderSyncCommand(account->id(), nullptr);
    mCommands.append(command);
    command->setSyncKey(QStringLiteral("0"));
    FinishedSpy finished(command);
    command->start();
    // The order matters: success and status mean something only once the command has ended.
    if (!finished.waitForEnd() || !finished.success() || command->status() != 1)
        return QString();
    for (const EasFolderItem &folder : command->addedItems()) {
        if (folder.type() == EasFolderItem::DefaultInboxFolder)
            return folder.serverId();
    }
    // Also reached when the sync succeeded but no folder has the inbox type.
    return QString();
}

bool tst_RealServer::sync(EasAccount *account, const SyncCollection &collection, SyncCommand **command)
{
    *command = new SyncCommand(account->id(), nullptr);
    // Recorded before it runs, so cleanup() frees it whatever the outcome. The caller's pointer is
    // set even when false is returned.
    mCommands.append(*command);
    (*command)->addCollection(collection);
    FinishedSpy finished(*command);
    (*command)->start();
    // A reply without Status is a success as well.
    return finished.waitForEnd() && finished.success() && ((*command)->status() == 0 || (*command)->status() == 1);
}

void tst_RealServer::optionsListsVersionsAndCommands_data()
{
    addTransportRows();
}

void tst_RealServer::optionsListsVersionsAndCommands()
{
    QFETCH(bool, secure);
    EasAccount *account = startAccount(secure);
    QVERIFY(account);

    OptionsCommand command(account->id(), nullptr);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY2(finished.success(), qPrintable(QString::number(command.status())));
    // A successful options command leaves the status at 0, unlike the commands below that report
    // 1.
    QCOMPARE(command.status(), 0);
    // Splitting first makes the check compare whole version numbers instead of parts of the text.
    // Further versions are allowed.
    const QStringList versions = command.versions().split(QLatin1Char(','));
    for (const QString &version : {QStringLiteral("12.0"), QStringLiteral("12.1"), QStringLiteral("14.0"),
                                   QStringLiteral("14.1")})
        QVERIFY2(versions.contains(version), qPrintable(command.versions()));
    for (const QString &name : {QStringLiteral("FolderSync"), QStringLiteral("Sync"), QStringLiteral("Ping")})
        QVERIFY2(command.supportedCommands().contains(name), qPrintable(command.supportedCommands().join(QLatin1Char(','))));
}

void tst_RealServer::provisionHandsOnTheServersAnswer_data()
{
    addTransportRows();
}

void tst_RealServer::provisionHandsOnTheServersAnswer()
{
    QFETCH(bool, secure);
    EasAccount *account = startAccount(secure);
    QVERIFY(account);

    // This server asks for no policy: it answers the request with Status 1
    // and a Policy of status 2 that carries no key; SOGo names the policy
    // type asked for, Horde none.
    ProvisionCommand command(account->id(), nullptr, ProvisionCommand::InitialPolicyKeyCommand);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY2(finished.success(), qPrintable(QString::number(command.status())));
    QCOMPARE(command.status(), 1);
    // Having no policy for this client does not fail the command: it ends well and passes the
    // policy on with its own status, leaving the decision to the caller.
    QCOMPARE(command.policies().size(), 1);
    const EasPolicyContainer policy = command.policies().first();
    QCOMPARE(policy.policyType(), mServer.kind() == RealServer::Horde ? QString()
                                                                      : QString::fromLatin1(ProtocolUtils::PolicyType));
    QCOMPARE(int(policy.status()), int(EasPolicyContainer::StatusNoPolicyForClient));
    QVERIFY(policy.policyKey().isEmpty());
    QVERIFY(!command.remoteWipeTagPresence());
}

void tst_RealServer::folderSyncFromScratch_data()
{
    addTransportRows();
}

void tst_RealServer::folderSyncFromScratch()
{
    QFETCH(bool, secure);
    // Created before the account, so that everything logged from the start of the account on is
    // searched at the end.
    LogCapture log;
    EasAccount *account = startAccount(secure);
    QVERIFY(account);

    FolderSyncCommand first(account->id(), nullptr);
    first.setSyncKey(QStringLiteral("0"));
    FinishedSpy finished(&first);
    first.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY2(finished.success(), qPrintable(QString::number(first.status())));
    QCOMPARE(first.status(), 1);
    QVERIFY(!first.syncKey().isEmpty());
    // Key 0 would mean starting over, so the server must have handed out a different one.
    QVERIFY(first.syncKey() != QStringLiteral("0"));

    // Folders of every kind the server keeps: mail, calendar, tasks, contacts.
    QSet<int> types;
    QSet<QString> ids;
    for (const EasFolderItem &folder : first.addedItems()) {
        types.insert(folder.type());
        ids.insert(folder.serverId());
        QVERIFY(!folder.displayName().isEmpty());
    }
    // The set drops duplicates, so equal sizes prove that no server id occurs twice.
    QCOMPARE(ids.size(), first.addedItems().size());
    // These types must all be present; further folders do no harm.
    for (int type : {EasFolderItem::DefaultInboxFolder, EasFolderItem::DefaultDraftsFolder,
                     EasFolderItem::DefaultDeletedItemsFolder, EasFolderItem::DefaultSentItemsFolder,
                     EasFolderItem::DefaultCalendarFolder, EasFolderItem::DefaultTasksFolder,
                     EasFolderItem::DefaultContactsFolder})
        QVERIFY2(types.contains(type), qPrintable(QString::number(type)));

    // From the new key nothing has changed.
    FolderSyncCommand second(account->id(), nullptr);
    second.setSyncKey(first.syncKey());
    FinishedSpy secondFinished(&second);
    second.start();
    QVERIFY(secondFinished.waitForEnd());
    QVERIFY(secondFinished.success());
    QCOMPARE(second.status(), 1);
    QVERIFY(second.addedItems().isEmpty());
    QVERIFY(second.deletedItems().isEmpty());

    // The traces at debug level never show the credentials.
    QVERIFY(log.contains(QStringLiteral("Received folder sync command reply:")));
    // The check just above proves that the trace was captured; with an empty log this search would
    // pass without meaning anything.
    for (const QString &secret : {mPassword, QString::fromLatin1(account->authenticationCookie()),
                                  QStringLiteral("Authorization")})
        QVERIFY2(log.containing(secret).isEmpty(), qPrintable(secret));
}

void tst_RealServer::inboxSyncPagesThroughSeededMails_data()
{
    addTransportRows();
}

void tst_RealServer::inboxSyncPagesThroughSeededMails()
{
    QFETCH(bool, secure);
    EasAccount *account = startAccount(secure);
    QVERIFY(account);
    const QString inbox = inboxId(account);
    QVERIFY(!inbox.isEmpty());

    SyncCollection collection;
    collection.setId(inbox);
    collection.setSyncKey(QStringLiteral("0"));
    SyncCommand *command = nullptr;
    // The first Sync, with key 0, serves to obtain a key. Its reply is not searched for mails;
    // those are requested in the loop.
    QVERIFY(sync(account, collection, &command));
    QCOMPARE(command->responseCollections().size(), 1);
    QString syncKey = command->responseCollections().first().syncKey();
    QVERIFY(!syncKey.isEmpty());

    // The mails come a window at a time while the server has more.
    QSet<QString> serverIds;
    QSet<QString> subjects;
    int pages = 0;
    bool more = true;
    while (more) {
        // Stops a server that reports more mails forever: the 26th round finds pages at 25 and
        // fails.
        QVERIFY(pages++ < kMails);
        // Each request must carry the key of the previous reply, as that tells the server which
        // mails have already been delivered.
        collection.setSyncKey(syncKey);
        collection.setGetChanges(true);
        collection.setWindowSize(kWindowSize);
        QVERIFY(sync(account, collection, &command));
        QCOMPARE(command->responseCollections().size(), 1);
        const SyncCollection reply = command->responseCollections().first();
        QCOMPARE(reply.id(), inbox);
        QCOMPARE(reply.status(), 1u);
        QVERIFY(reply.addedEmails().size() <= int(kWindowSize));
        for (const EasEmailItem &mail : reply.addedEmails()) {
            // Sets count a mail once even if it is sent twice, so the total below stands for
            // distinct mails.
            serverIds.insert(mail.serverId());
            subjects.insert(mail.subject());
        }
        syncKey = reply.syncKey();
        more = reply.moreAvailable();
    }
    QCOMPARE(serverIds.size(), kMails);
    // Rounds up: (25 + 10 - 1) / 10 is 3, the fewest pages that can hold 25 mails. A server may
    // use more, since a window is only an upper limit.
    QVERIFY(pages >= (kMails + int(kWindowSize) - 1) / int(kWindowSize));
    for (int i = 1; i <= kMails; ++i)
        QVERIFY(subjects.contains(QStringLiteral("Seed message %1 of %2").arg(i).arg(kMails)));

    // From the last key the server has nothing new (at most a new key).
    for (int round = 0; round < 2; ++round) {
        // Two rounds, so that a new key handed out in the first is itself tried in the second.
        collection.setSyncKey(syncKey);
        QVERIFY(sync(account, collection, &command));
        // The reply may hold no collection at all, in which case there is nothing to check and the
        // key stays as it is.
        for (const SyncCollection &reply : command->responseCollections()) {
            QVERIFY(reply.addedEmails().isEmpty());
            QVERIFY(!reply.moreAvailable());
            // An empty key must not replace the last valid one, which the next round still needs.
            if (!reply.syncKey().isEmpty())
                syncKey = reply.syncKey();
        }
    }
}

void tst_RealServer::wrongPasswordIsRefused()
{
    LogCapture log;
    // Built from the real password, so it is certain to differ from it.
    const QString password = QStringLiteral("not-") + mPassword;
    EasAccount *account = startAccount(false, password);
    QVERIFY(account);

    FolderSyncCommand command(account->id(), nullptr);
    command.setSyncKey(QStringLiteral("0"));
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // Network errors are reported as 10000 plus Qt's error number, which keeps them apart from
    // ActiveSync statuses. AuthenticationRequiredError is 204, so 10204 is expected.
    QCOMPARE(command.status(), 10000 + int(QNetworkReply::AuthenticationRequiredError));
    QVERIFY(command.addedItems().isEmpty());

    // Nor does a refusal, traced at every level, show the credentials.
    QVERIFY(log.contains(QStringLiteral("AS Command URL:")));
    // An empty cookie would make the search below pointless, so it is ruled out first.
    QVERIFY(!account->authenticationCookie().isEmpty());
    for (const QString &secret : {password, QString::fromLatin1(account->authenticationCookie()),
                                  QStringLiteral("Authorization")})
        QVERIFY2(log.containing(secret).isEmpty(), qPrintable(secret));
}

QTEST_GUILESS_MAIN(tst_RealServer)
#include "tst_realserver.moc"

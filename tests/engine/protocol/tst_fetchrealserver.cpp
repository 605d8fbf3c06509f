#include "commandfixture.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "enginefixture.h"
#include "fetchitemcommand.h"
#include "foldersynccommand.h"
#include "getattachmentcommand.h"
#include "mailstoragedouble.h"
#include "realserver.h"
#include "synccollection.h"
#include "synccommand.h"

#include <QtTest>

// Fetching from the loopback ActiveSync server: a whole message, its
// attachment by file reference (inline and multipart), a byte range, and
// GetAttachment at 12.1. The account is dave's; the mails are seeded into a
// folder of this test's own, which only grows: any seeded first message
// (it carries the attachment) will do.
namespace {

const char kFolder[] = "FetchCmd";
const QByteArray kNotes("These are the attached notes.\nLine 2.\n");

// The seeded message as the server knows it.
struct SeededMail
{
    QString collectionId;
    QString serverId;
    QString subject;
    QString fileReference;
};


class StoreFetchCommand : public FetchItemCommand
{
public:
    using FetchItemCommand::FetchItemCommand;
    QSharedPointer<MailStorage> storage;

protected:
    QSharedPointer<MailStorage> mailStorage() const override { return storage; }
};

// A fetch of this file, inline or as a multipart reply.
void setUpFileFetch(FetchItemCommand &command, const QString &fileReference, bool multipart)
{
    command.setStore(QStringLiteral("Mailbox"));
    command.setFileReference(fileReference);
    command.setAcceptMultipart(multipart);
}

bool runCommand(BaseProtocolCommand &command)
{
    FinishedSpy finished(&command);
    command.start();
    return finished.waitForEnd() && finished.success();
}

} // namespace

class tst_FetchRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeMessage();
    void attachmentByFileReference_data();
    void attachmentByFileReference();
    void byteRange_data();
    void byteRange();
    void unreadableAttachmentFails_data();
    void unreadableAttachmentFails();
    void getAttachmentAt12_1();

private:
    void addFormRows();
    EasAccount *startAccount(EasAccount::ProtocolVersion version);
    // Finds a seeded first message in the test's folder; false when none.
    bool findSeededMail(EasAccount *account, SeededMail *mail);

    // The attachment as this server hands it over: Horde sends text with the
    // CRLF line ends it has on the wire, SOGo with the file's own.
    QByteArray notes() const;

    RealServer mServer;
    QString mUser;
    QString mPassword;
    QScopedPointer<EngineFixture> mEngine;
    EasAccount *mAccount = nullptr;
    SeededMail mMail;
};

void tst_FetchRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER4"));
    mPassword = mServer.value(QStringLiteral("EAS_PASSWORD4"));
    QVERIFY(!mUser.isEmpty());
    // No reset: that would also clear the account's seeded calendar and
    // contacts, which are not this test's.
    QString output;
    QVERIFY2(mServer.seed({QStringLiteral("--user"), mUser, QStringLiteral("--folder"), QLatin1String(kFolder),
                           QStringLiteral("--mails"), QStringLiteral("1"), QStringLiteral("--events"),
                           QStringLiteral("0"), QStringLiteral("--tasks"), QStringLiteral("0"),
                           QStringLiteral("--contacts"), QStringLiteral("0")}, &output),
             qPrintable(output));
}

QByteArray tst_FetchRealServer::notes() const
{
    return mServer.kind() == RealServer::Horde ? QByteArray(kNotes).replace("\n", "\r\n") : kNotes;
}

void tst_FetchRealServer::init()
{
    // A device the server has never seen, so every sync starts from nothing.
    EasTest::becomeNewDevice();
    mEngine.reset(new EngineFixture);
    mAccount = startAccount(EasAccount::ProtocolVersion14_1);
    QVERIFY(mAccount);
    QVERIFY(findSeededMail(mAccount, &mMail));
}

void tst_FetchRealServer::cleanup()
{
    mAccount = nullptr;
    mEngine.reset();
}

void tst_FetchRealServer::addFormRows()
{
    QTest::addColumn<bool>("multipart");
    QTest::newRow("inline") << false;
    QTest::newRow("multipart") << true;
}

EasAccount *tst_FetchRealServer::startAccount(EasAccount::ProtocolVersion version)
{
    const QUrl url = mServer.url();
    EasAccount *account = EasTest::startServerAccount(*mEngine, url.host(), url.port(80), false, mUser, mPassword);
    if (account)
        account->setProtocolVersion(version);
    return account;
}

bool tst_FetchRealServer::findSeededMail(EasAccount *account, SeededMail *mail)
{
    FolderSyncCommand folders(account->id(), nullptr);
    folders.setSyncKey(QStringLiteral("0"));
    if (!runCommand(folders))
        return false;
    for (const EasFolderItem &folder : folders.addedItems()) {
        if (folder.displayName() == QLatin1String(kFolder))
            mail->collectionId = folder.serverId();
    }
    if (mail->collectionId.isEmpty()) {
        qWarning() << "No folder" << kFolder;
        return false;
    }

    SyncCollection collection;
    collection.setId(mail->collectionId);
    collection.setSyncKey(QStringLiteral("0"));
    for (int round = 0; round < 50; ++round) {
        SyncCommand sync(account->id(), nullptr);
        sync.addCollection(collection);
        if (!runCommand(sync) || sync.responseCollections().isEmpty())
            return false;
        const SyncCollection reply = sync.responseCollections().first();
        for (const EasEmailItem &item : reply.addedEmails()) {
            if (item.subject().startsWith(QStringLiteral("Seed message 1 of")) && !item.attachments().isEmpty()) {
                mail->serverId = item.serverId();
                mail->subject = item.subject();
                mail->fileReference = item.attachments().first().fileReference();
                return true;
            }
        }
        if (round > 0 && !reply.moreAvailable())
            break;
        collection.setSyncKey(reply.syncKey());
        collection.setGetChanges(true);
        collection.setWindowSize(50);
    }
    qWarning() << "No seeded message with an attachment in" << kFolder;
    return false;
}

void tst_FetchRealServer::wholeMessage()
{
    // The engine database knows the message's folder: fetched by folder and
    // server id.
    EasEmailItem known;
    known.setServerId(mMail.serverId);
    known.setCollectionId(mMail.collectionId);
    known.setLocalId(QStringLiteral("42"));
    QVERIFY(EasDatabase::instance()->addEmailItems(mAccount->id(), {known}));

    StoreFetchCommand command(mAccount->id(), nullptr);
    // The store holds one message: the seeded one, as local id 42.
    auto *storage = new MailStorageDouble;
    storage->setServerUid(42, mMail.serverId);
    command.storage.reset(storage);
    command.setStore(QStringLiteral("Mailbox"));
    command.setLocalIds({42});
    QVERIFY(runCommand(command));
    QCOMPARE(command.status(), 1);
    QCOMPARE(command.fetchItems().size(), 1);
    const ItemOperationsFetchItem item = command.fetchItems().first();
    QCOMPARE(item.status(), 1);
    QCOMPARE(item.serverId(), mMail.serverId);
    QCOMPARE(item.collectionId(), mMail.collectionId);
    QCOMPARE(item.emailItem().subject(), mMail.subject);
    QCOMPARE(item.emailItem().attachments().size(), 1);
    QCOMPARE(item.emailItem().attachments().first().fileReference(), mMail.fileReference);
}

void tst_FetchRealServer::attachmentByFileReference_data()
{
    addFormRows();
}

void tst_FetchRealServer::attachmentByFileReference()
{
    QFETCH(bool, multipart);
    FetchItemCommand command(mAccount->id(), nullptr);
    setUpFileFetch(command, mMail.fileReference, multipart);
    QVERIFY(runCommand(command));
    QCOMPARE(command.status(), 1);
    QCOMPARE(command.partData(), notes());
    QCOMPARE(command.partContentType(), QStringLiteral("text/plain"));
    QCOMPARE(command.fetchItems().size(), 1);
}

void tst_FetchRealServer::byteRange_data()
{
    addFormRows();
}

void tst_FetchRealServer::byteRange()
{
    QFETCH(bool, multipart);
    FetchItemCommand command(mAccount->id(), nullptr);
    setUpFileFetch(command, mMail.fileReference, multipart);
    command.setRange(0, 9);
    QVERIFY(runCommand(command));
    QCOMPARE(command.status(), 1);
    // This server accepts a range and sends the whole file all the same.
    QVERIFY2(command.partData().startsWith(notes().left(10)), command.partData().constData());
}

void tst_FetchRealServer::unreadableAttachmentFails_data()
{
    addFormRows();
}

void tst_FetchRealServer::unreadableAttachmentFails()
{
    QFETCH(bool, multipart);
    // This server answers a part it cannot read with a successful Fetch that
    // holds no content.
    // The message's id within the reference: "/" around it (SOGo), ":"
    // (Horde, folder:uid:part).
    QString missing = mMail.fileReference;
    for (const QString &separator : {QStringLiteral("/"), QStringLiteral(":")})
        missing.replace(separator + mMail.serverId + separator, separator + QStringLiteral("999999") + separator);
    QVERIFY(missing != mMail.fileReference);
    FetchItemCommand command(mAccount->id(), nullptr);
    setUpFileFetch(command, missing, multipart);
    FinishedSpy finished(&command);
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // Horde breaks its inline answer off with its HTML error page: a
    // server's error, not an answer.
    const bool errorPage = mServer.kind() == RealServer::Horde && !multipart;
    QCOMPARE(command.status(), errorPage ? int(BaseProtocolCommand::NotWbxmlReplyStatus) : -2);
    QVERIFY(command.partData().isEmpty());
}

void tst_FetchRealServer::getAttachmentAt12_1()
{
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion12_1);
    GetAttachmentCommand command(mAccount->id(), mMail.fileReference, nullptr);
    QVERIFY(runCommand(command));
    QCOMPARE(command.status(), 0);
    QCOMPARE(command.attachmentData(), notes());
}

QTEST_GUILESS_MAIN(tst_FetchRealServer)
#include "tst_fetchrealserver.moc"

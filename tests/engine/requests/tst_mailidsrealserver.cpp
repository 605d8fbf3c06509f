#include "cuttingproxy.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "fetchmessagesrequest.h"
#include "localstores.h"
#include "mailstorage.h"
#include "realserver.h"
#include "realserverengine.h"
#include "requestfixture.h"

#include <qmaildisconnected.h>
#include <qmailstore.h>

#include <QRandomGenerator>
#include <QtTest>

// The loopback server numbers each folder's mails from 1, so the mails of
// two folders share their server ids. Every road that names a mail by its
// server id (a download, a full download, the user's read mark, move and
// removal, another client's change) must reach the mail of its own folder
// and leave the other folder's mail of the same id as it was. Carol's
// account, with two folders of this run's own; message i of a folder has
// the subject "Seed message i of N", message 1 an attachment. A third folder
// of its own takes mails moved on. The engine reaches the server through a
// proxy that can cut a reply.
namespace {
const int kMails = 7;
const int kOtherMails = 8;
const int kTimeout = 120000;

enum class Road { Fetch, FullFetch, ReadMark, ServerChange, Move, Removal, RemovalAfterLostMove };

// The text of the message's body, plain or HTML with its tags left out.
QString bodyText(const QMailMessage &message)
{
    if (const QMailMessagePartContainer *plain = message.findPlainTextContainer())
        return plain->body().data();
    if (const QMailMessagePartContainer *html = message.findHtmlContainer())
        return html->body().data().remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return QString();
}
} // namespace
Q_DECLARE_METATYPE(Road)

class tst_MailIdsRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void roadReachesOnlyItsFolder_data();
    void roadReachesOnlyItsFolder();
    void moveAfterLostMoveLandsOnce_data();
    void moveAfterLostMoveLandsOnce();

private:
    QMailFolderId localFolder(const QString &name) const;
    // The mail of the local folder with this subject; invalid when not one.
    QMailMessageId mailOf(const QMailFolderId &folder, const QString &subject) const;
    // The mail of the local folder with this server id; invalid when not one.
    QMailMessageId mailWithServerId(const QMailFolderId &folder, const QString &serverId) const;
    bool serverChange(const QStringList &arguments) const;
    // A download of the message, with its attachments for full content;
    // true when it succeeded.
    bool fetch(const QMailMessageId &id, bool fullContent);

    RealServer mServer;
    QScopedPointer<CuttingProxy> mProxy;
    QString mUser;
    QString mFolder;
    QString mOtherFolder;
    QString mThirdFolder;
    QScopedPointer<RealServerEngine> mEngine;
    EasAccount *mAccount = nullptr;
};

void tst_MailIdsRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER3"));
    QVERIFY(!mUser.isEmpty());
    mFolder = QStringLiteral("SameIds%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    mOtherFolder = mFolder + QStringLiteral("Other");
    mThirdFolder = mFolder + QStringLiteral("Third");
    for (const auto &folder :
         {qMakePair(mFolder, kMails), qMakePair(mOtherFolder, kOtherMails), qMakePair(mThirdFolder, 1)}) {
        QString output;
        QVERIFY2(mServer.seedMailFolder(mUser, folder.first, folder.second, &output), qPrintable(output));
    }
}

void tst_MailIdsRealServer::cleanupTestCase()
{
    mServer.deleteFolders(mUser, {mFolder, mOtherFolder, mThirdFolder});
}

void tst_MailIdsRealServer::init()
{
    // Not the OPTIONS time-out: Horde needs more than a hundredth of it on a
    // busy machine.
    Request::setBackOffScale(0.01);
    mProxy.reset(new CuttingProxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80))));
    QVERIFY(mProxy->isListening());
    mEngine.reset(new RealServerEngine);
    QString why;
    QVERIFY2(mEngine->start(mServer, mProxy->port(), &why, QStringLiteral("3"), RealServerEngine::WithAllMail),
             qPrintable(why));
    mAccount = mEngine->account();
    QCOMPARE(mEngine->sync(), 0);
    const QMailFolderId folder = localFolder(mFolder);
    const QMailFolderId other = localFolder(mOtherFolder);
    const QMailFolderId third = localFolder(mThirdFolder);
    QVERIFY2(folder.isValid() && other.isValid() && third.isValid(),
             "the seeded folders are not among the account's folders");
    QVERIFY(LocalStores::setFoldersToSync(mAccount->id(), {folder, other, third}));
    QCOMPARE(mEngine->sync(), 0);
}

void tst_MailIdsRealServer::cleanup()
{
    mAccount = nullptr;
    mEngine.reset();
    mProxy.reset();
}

QMailFolderId tst_MailIdsRealServer::localFolder(const QString &name) const
{
    return LocalStores::userMailFolder(mAccount->id(), name);
}

QMailMessageId tst_MailIdsRealServer::mailOf(const QMailFolderId &folder, const QString &subject) const
{
    const QMailMessageIdList ids = QMailStore::instance()->queryMessages(
            QMailMessageKey::parentFolderId(folder) & QMailMessageKey::subject(subject)
            & QMailMessageKey::parentAccountId(QMailAccountId(mAccount->id())));
    return ids.size() == 1 ? ids.first() : QMailMessageId();
}

QMailMessageId tst_MailIdsRealServer::mailWithServerId(const QMailFolderId &folder, const QString &serverId) const
{
    const QMailMessageIdList ids = QMailStore::instance()->queryMessages(
            QMailMessageKey::parentFolderId(folder) & QMailMessageKey::serverUid(serverId)
            & QMailMessageKey::parentAccountId(QMailAccountId(mAccount->id())));
    return ids.size() == 1 ? ids.first() : QMailMessageId();
}

bool tst_MailIdsRealServer::serverChange(const QStringList &arguments) const
{
    QString output;
    const bool changed = mServer.change(arguments, &output);
    if (!changed)
        qWarning() << output;
    return changed;
}

bool tst_MailIdsRealServer::fetch(const QMailMessageId &id, bool fullContent)
{
    FetchMessagesRequest request(mAccount->id(), 1, QList<quint64>{id.toULongLong()}, fullContent);
    return EasTest::runRequest(request, kTimeout) != INT_MIN && request.successfullyFinished();
}

void tst_MailIdsRealServer::roadReachesOnlyItsFolder_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<int>("message"); // the seeded message the road takes
    QTest::addColumn<bool>("inFirst"); // of the first folder, else of the other

    // Each way round: a look-up across folders finds one folder's mail by
    // chance.
    QTest::newRow("fetch") << Road::Fetch << 2 << false;
    QTest::newRow("fetch-in-first-folder") << Road::Fetch << 2 << true;
    QTest::newRow("fetch-full-content") << Road::FullFetch << 1 << false;
    QTest::newRow("fetch-full-content-in-first-folder") << Road::FullFetch << 1 << true;
    QTest::newRow("read-mark") << Road::ReadMark << 4 << false;
    QTest::newRow("server-change") << Road::ServerChange << 5 << false;
    QTest::newRow("move") << Road::Move << 6 << false;
    QTest::newRow("removal") << Road::Removal << 7 << false;
    QTest::newRow("removal-after-lost-move") << Road::RemovalAfterLostMove << 3 << false;
}

void tst_MailIdsRealServer::roadReachesOnlyItsFolder()
{
    QFETCH(Road, road);
    QFETCH(int, message);
    QFETCH(bool, inFirst);

    // The road takes one folder's mail; the other folder's mail of the same
    // server id is the one it must not touch.
    const QString takenFolderName = inFirst ? mFolder : mOtherFolder;
    const QString otherFolderName = inFirst ? mOtherFolder : mFolder;
    const QMailFolderId takenFolder = localFolder(takenFolderName);
    const QMailFolderId folder = localFolder(otherFolderName);
    const QString takenSubject = QStringLiteral("Seed message %1 of %2").arg(message).arg(inFirst ? kMails : kOtherMails);
    const QString subject = QStringLiteral("Seed message %1 of %2").arg(message).arg(inFirst ? kOtherMails : kMails);
    const QMailMessageId taken = mailOf(takenFolder, takenSubject);
    QVERIFY(taken.isValid());
    const QString serverId = QMailMessageMetaData(taken).serverUid();
    const QMailMessageId bystander = mailWithServerId(folder, serverId);
    QVERIFY2(bystander.isValid(), "the folders' mails do not share their server ids");
    QCOMPARE(QMailMessageMetaData(bystander).subject(), subject);
    const QMailMessage before(bystander);
    const quint64 contentFlags = QMailMessage::ContentAvailable | QMailMessage::PartialContentAvailable
            | QMailMessage::Read | QMailMessage::ReadElsewhere;
    QMailStore *store = QMailStore::instance();

    switch (road) {
    case Road::Fetch:
    case Road::FullFetch: {
        QVERIFY(fetch(taken, road == Road::FullFetch));
        const QMailMessage fetched(taken);
        QVERIFY(fetched.status() & QMailMessage::ContentAvailable);
        QCOMPARE(fetched.subject(), takenSubject);
        // The fetch asks for HTML first: a server may hand a plain text
        // body over as HTML (Horde does), so its text is what counts.
        QVERIFY2(bodyText(fetched).contains(QStringLiteral("Seed message %1").arg(message)),
                 qPrintable(bodyText(fetched)));
        if (road == Road::FullFetch) {
            const QList<QMailMessagePart::Location> attachments = fetched.findAttachmentLocations();
            QCOMPARE(attachments.size(), 1);
            QVERIFY(fetched.partAt(attachments.first()).hasBody());
        }
        break;
    }
    case Road::ReadMark: {
        QMailMessageMetaData mail(taken);
        mail.setStatus(QMailMessage::Read, true);
        QVERIFY(store->updateMessage(&mail));
        QCOMPARE(mEngine->sync(), 0);
        QCOMPARE(mEngine->imapFlags(takenFolderName, takenSubject).value(0).contains(QStringLiteral("\\Seen")), true);
        QCOMPARE(mEngine->imapFlags(otherFolderName, subject).value(0).contains(QStringLiteral("\\Seen")), false);
        QVERIFY(mAccount->mailStorage()->updatedEmails(QString::number(takenFolder.toULongLong())).isEmpty());
        break;
    }
    case Road::ServerChange:
        QVERIFY(serverChange({QStringLiteral("mail-flag"), QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                              takenSubject, QStringLiteral("--seen"), QStringLiteral("--folder"), takenFolderName}));
        EAS_TRY_VERIFY(mEngine->sync() == 0 && (QMailMessageMetaData(taken).status() & QMailMessage::Read), 30000);
        break;
    case Road::Move: {
        // Into the folder of the other mail of the same id.
        QMailMessageMetaData mail(taken);
        mail.setPreviousParentFolderId(takenFolder);
        mail.setParentFolderId(folder);
        QVERIFY(store->updateMessage(&mail));
        QCOMPARE(mEngine->sync(), 0);
        QCOMPARE(mEngine->imapCount(takenFolderName, takenSubject), 0);
        QCOMPARE(mEngine->imapCount(otherFolderName, takenSubject), 1);
        QCOMPARE(mEngine->imapCount(otherFolderName, subject), 1);
        // The move is done: nothing is sent again.
        QVERIFY(mAccount->mailStorage()->movedEmails().isEmpty());
        const QMailMessageMetaData moved(taken);
        QCOMPARE(moved.parentFolderId(), folder);
        QVERIFY(!moved.previousParentFolderId().isValid());
        QVERIFY(moved.serverUid() != serverId);
        break;
    }
    case Road::Removal:
        QVERIFY(store->removeMessage(taken, QMailStore::CreateRemovalRecord));
        QCOMPARE(mEngine->sync(), 0);
        QCOMPARE(mEngine->liveOnServer(otherFolderName, subject), 1);
        QCOMPARE(mEngine->liveOnServer(takenFolderName, takenSubject), 0);
        break;
    case Road::RemovalAfterLostMove: {
        // The server moves the mail, its answer never comes; then the user
        // deletes the mail, which the server holds under a new id in the
        // other folder: its deletion follows it there.
        QMailMessageMetaData mail(taken);
        mail.setPreviousParentFolderId(takenFolder);
        mail.setParentFolderId(folder);
        QVERIFY(store->updateMessage(&mail));
        mProxy->cutNextReply(QStringLiteral("MoveItems"), 0);
        QVERIFY(mEngine->sync() != 0);
        QCOMPARE(mProxy->applied(), 1);
        QCOMPARE(mEngine->imapCount(takenFolderName, takenSubject), 0);
        QCOMPARE(mEngine->liveOnServer(otherFolderName, takenSubject), 1);
        QVERIFY(store->removeMessage(taken, QMailStore::CreateRemovalRecord));
        QCOMPARE(mEngine->sync(), 0);
        QCOMPARE(mEngine->liveOnServer(otherFolderName, takenSubject), 0);
        QCOMPARE(mEngine->liveOnServer(takenFolderName, takenSubject), 0);
        QCOMPARE(mailOf(folder, takenSubject), QMailMessageId());
        QCOMPARE(mailOf(takenFolder, takenSubject), QMailMessageId());
        QVERIFY(mAccount->mailStorage()->deletedEmails(QString::number(folder.toULongLong())).isEmpty());
        break;
    }
    }

    // Another synchronisation changes nothing more: the bystander is where
    // and as it was, with its server id.
    QCOMPARE(mEngine->sync(), 0);
    const QMailMessage after(bystander);
    QVERIFY(after.id().isValid());
    QCOMPARE(after.parentFolderId(), folder);
    QCOMPARE(after.serverUid(), serverId);
    QCOMPARE(after.subject(), subject);
    QCOMPARE(after.status() & contentFlags, before.status() & contentFlags);
    QCOMPARE(after.partCount(), before.partCount());
    QCOMPARE(mailWithServerId(folder, serverId), bystander);
    EasDatabase *database = EasDatabase::instance();
    const QString collection = database->localToServerFolderIds(mAccount->id()).value(QString::number(folder.toULongLong()));
    QCOMPARE(database->serverToLocalEmailIds(mAccount->id(), collection).value(serverId),
             QString::number(bystander.toULongLong()));
}

void tst_MailIdsRealServer::moveAfterLostMoveLandsOnce_data()
{
    QTest::addColumn<int>("message"); // the first folder's seeded message moved
    QTest::addColumn<bool>("back");   // moved back where it came from, else on to the third folder

    QTest::newRow("moved-on") << 4 << false;
    QTest::newRow("moved-back") << 5 << true;
}

// The server moves a mail to the other folder and its answer never comes;
// then the user moves it on, or back. The mail is once, where the user put
// it, on both sides, and the synchronisations after succeed.
void tst_MailIdsRealServer::moveAfterLostMoveLandsOnce()
{
    QFETCH(int, message);
    QFETCH(bool, back);

    const QString subject = QStringLiteral("Seed message %1 of %2").arg(message).arg(kMails);
    const QStringList names{mFolder, mOtherFolder, mThirdFolder};
    const QString lastName = back ? mFolder : mThirdFolder;
    const QMailMessageId taken = mailOf(localFolder(mFolder), subject);
    QVERIFY(taken.isValid());
    QMailDisconnected::moveToFolder({taken}, localFolder(mOtherFolder));
    mProxy->cutNextReply(QStringLiteral("MoveItems"), 0);
    QVERIFY(mEngine->sync() != 0);
    QCOMPARE(mProxy->applied(), 1);
    QCOMPARE(mEngine->liveOnServer(mOtherFolder, subject), 1);

    QMailDisconnected::moveToFolder({taken}, localFolder(lastName));
    QCOMPARE(mEngine->sync(), 0);
    QCOMPARE(mEngine->sync(), 0);
    for (const QString &name : names) {
        QCOMPARE(mEngine->liveOnServer(name, subject), name == lastName ? 1 : 0);
        QCOMPARE(mailOf(localFolder(name), subject), name == lastName ? taken : QMailMessageId());
    }
    QCOMPARE(mEngine->storedMails(subject), 1);
    QVERIFY(mAccount->mailStorage()->movedEmails().isEmpty());
    QVERIFY(EasDatabase::instance()->movesInFlight(mAccount->id()).isEmpty());
    // Mapped by the id the server gave it there.
    EasDatabase *database = EasDatabase::instance();
    const QString collection =
            database->localToServerFolderIds(mAccount->id()).value(QString::number(localFolder(lastName).toULongLong()));
    QCOMPARE(database->serverToLocalEmailIds(mAccount->id(), collection).value(QMailMessageMetaData(taken).serverUid()),
             QString::number(taken.toULongLong()));
}

QTEST_GUILESS_MAIN(tst_MailIdsRealServer)
#include "tst_mailidsrealserver.moc"

/*
 * Drives the engine in the test process and checks what is left of an account after a remote wipe.
 * The usual course is to store identities and accounts first, start the engine, take the
 * EasAccount from it, call remoteWipeRequested() and wait for AccountStorage's accountDeleted
 * signal. The account's data must be gone by that signal, while the sign-on identities and the
 * mail may follow later and are therefore polled. Other tests begin with a request saved before
 * the launch, let a credentials fetch collide with the wipe, or restart the engine after a refused
 * removal.
 */
#include "accountstorage.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "enginefixture.h"
#include "identityremoval.h"
#include "plantedlink.h"
#include "signonfixture.h"

#include <QtTest>
#include <qmailstore.h>

namespace {
// Upper limit in milliseconds for one wait. The waits return as soon as their condition holds, so
// a generous value costs time only when a test fails.
const int kTimeout = 20000;
const QString kProvider = QStringLiteral("tessarileas");

// The account's number is the last path component: account 3 gets mail_attachments/3 below
// Downloads. The parent folder is shared between accounts, which is why the link test takes path()
// of this result to reach it.
QString attachmentsOf(quint64 accountId)
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
            + QStringLiteral("/mail_attachments/") + QString::number(accountId);
}
// Takes the list by value, so the caller's list keeps its order. Sorting both sides lets two lists
// be compared as sets, whatever order the identities were noted in.
QList<quint32> sorted(QList<quint32> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}
} // namespace

// Qt Test calls the private slots as tests and takes the rows of a test from the slot of the same
// name ending in _data. init() and cleanup() run around each row, so no engine is carried over
// from one row to the next.
class tst_RemoteWipe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wipeRemovesEveryTraceOfTheAccount_data();
    void wipeRemovesEveryTraceOfTheAccount();
    void wipeRemovesTheAccountsMail();
    void secondRequestJoinsTheFirst();
    void wipeCutShortRunsAtNextStart_data();
    void wipeCutShortRunsAtNextStart();
    void wipeAndCredentialsFetchMeet_data();
    void wipeAndCredentialsFetchMeet();
    void refusedCredentialsRemovalIsAskedAgainAtNextStart();
    void wipeRemovesTheClientCertificateCopy();

private:
    // Owns the running engine. The AccountStorage and EasAccount pointers used in the tests come
    // from it and must not be used once it is reset.
    QScopedPointer<EngineFixture> mEngine;
};

void tst_RemoteWipe::init()
{
    mEngine.reset(new EngineFixture);
}

void tst_RemoteWipe::cleanup()
{
    // Runs after a failed check too, since a failing QVERIFY merely returns from the test
    // function. The engine is thus taken down before the next init().
    mEngine.reset();
}

void tst_RemoteWipe::wipeRemovesEveryTraceOfTheAccount_data()
{
    QTest::addColumn<QString>("planted"); // what another app put into Downloads
    QTest::newRow("attachments-of-its-own") << QString();
    // Any app that may write Downloads: the link goes, its target stays, and
    // the wipe goes on.
    QTest::newRow("link-at-mail_attachments") << QStringLiteral("link");
    // What cannot be removed stays, said so, and the wipe goes on.
    QTest::newRow("folders-nested-too-deep") << QStringLiteral("deep");
}

void tst_RemoteWipe::wipeRemovesEveryTraceOfTheAccount()
{
    QFETCH(QString, planted);
    // The identity has to exist before the account, because its number is stored in the account as
    // CredentialsId. Zero counts as a failed creation.
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    QVERIFY(identity);
    const auto id = mEngine->accounts().createAccount(kProvider, true, {{QStringLiteral("CredentialsId"), identity}});
    // A second account of the same provider serves as the control: its sync key and its account
    // object must survive the wipe.
    const auto other = mEngine->accounts().createAccount(kProvider);
    AccountStorage *storage = mEngine->start();
    QVERIFY(storage);
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    account->setFirstSyncCompleted(true);
    EasDatabase *database = EasDatabase::instance();
    // The keys differ from "0", which is what folderSyncKey() returns for an account without a
    // stored key. After the wipe "0" for one account and "8" for the other therefore shows whose
    // rows went.
    QVERIFY(database->setFolderSyncKey(id, QStringLiteral("7")));
    QVERIFY(database->setFolderSyncKey(other, QStringLiteral("8")));
    QVERIFY(QDir().mkpath(attachmentsOf(id)));
    QFile attachment(attachmentsOf(id) + QStringLiteral("/report.pdf"));
    QVERIFY(attachment.open(QIODevice::WriteOnly));
    attachment.write("%PDF-1.4");
    attachment.close();
    QScopedPointer<PlantedLink> link;
    // Forty folders named d, one inside the other, below the account's own attachment folder. The
    // report lies beside the topmost one, so it can be removed even where the nest cannot.
    const QString deep = attachmentsOf(id) + QStringLiteral("/d").repeated(40);
    if (planted == QLatin1String("link")) {
        // path() drops the account's number, so the link is planted at mail_attachments itself and
        // not at the folder of the account.
        link.reset(new PlantedLink(QFileInfo(attachmentsOf(id)).path(), PlantedLink::Folder));
        QVERIFY(link->planted());
    } else if (planted == QLatin1String("deep")) {
        QVERIFY(QDir().mkpath(deep));
    }

    // The spy is connected before the request so that no emission is missed. wait() below succeeds
    // only on an emission that arrives while it runs, so the wipe has to finish from the event
    // loop and not inside remoteWipeRequested().
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    QVERIFY(account->remoteWipeRequested());
    // No event loop has run since the request, so this shows that the request is stored before the
    // call returns. A wipe cut short depends on that stored value to run at the next start.
    QVERIFY(mEngine->accounts().storedValue(id, QString(), QStringLiteral("remote_wipe_requested")).toBool());
    QVERIFY(deleted.wait(kTimeout));

    QCOMPARE(deleted.first().first().toULongLong(), quint64(id));
    QVERIFY(!mEngine->accounts().accountExists(id));
    // The credentials go once single sign-on answers, after the data.
    QTRY_VERIFY_WITH_TIMEOUT(!SignOnFixture::identityExists(identity), kTimeout);
    // A folder that is too deep must not stop the rest: the nest is still there, yet the report
    // beside it is gone. The test then removes what is left, so that it does not stay in
    // Downloads.
    if (planted == QLatin1String("deep")) {
        QVERIFY(QDir(deep).exists());
        QVERIFY(!QFile::exists(attachmentsOf(id) + QStringLiteral("/report.pdf")));
        QVERIFY(QDir(attachmentsOf(id)).removeRecursively());
    } else {
        QVERIFY(!QDir(attachmentsOf(id)).exists());
    }
    // isSymLink() looks at the link and not at its target, so the two checks are separate: the
    // target kept its content, and the link at mail_attachments is gone.
    if (link) {
        QVERIFY(link->targetUntouched());
        QVERIFY(!QFileInfo(QFileInfo(attachmentsOf(id)).path()).isSymLink());
    }
    QCOMPARE(database->folderSyncKey(id), QStringLiteral("0"));
    // Nothing of the other account is touched.
    QVERIFY(mEngine->account(other));
    QCOMPARE(database->folderSyncKey(other), QStringLiteral("8"));
}

// The mail of a wiped account goes with it: that of its synchronised
// folders and that the device alone holds (a draft in the local folder).
void tst_RemoteWipe::wipeRemovesTheAccountsMail()
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    QVERIFY(identity);
    const auto id = mEngine->accounts().createAccount(kProvider, true, {{QStringLiteral("CredentialsId"), identity}});
    QVERIFY(EngineFixture::addMailAccount(id));
    AccountStorage *storage = mEngine->start();
    QVERIFY(storage);
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    // The mail account carries the same number as the engine's account, so the mail can be looked
    // up by the id that createAccount() returned.
    const QMailAccountId mailAccount(id);
    QMailStore *store = QMailStore::instance();
    QMailFolder inbox(QStringLiteral("Inbox"), QMailFolderId(), mailAccount);
    QVERIFY(store->addFolder(&inbox));
    // Stores a mail that belongs to the wiped account whatever folder it is put in. That is how
    // the draft below can name the account while its folder names none. The result of addMessage()
    // is passed on for the caller to verify.
    const auto addMail = [&](const QMailFolderId &folder, const QString &subject) {
        QMailMessage mail;
        mail.setMessageType(QMailMessage::Email);
        mail.setParentAccountId(mailAccount);
        mail.setParentFolderId(folder);
        mail.setSubject(subject);
        mail.setBody(QMailMessageBody::fromData(QStringLiteral("secret"), QMailMessageContentType("text/plain"),
                                                QMailMessageBody::NoEncoding));
        return store->addMessage(&mail);
    };
    QVERIFY(addMail(inbox.id(), QStringLiteral("Synchronised")));
    // A folder of no account, as the local Drafts or Outbox of the phone.
    QMailFolder local(QStringLiteral("Local"), QMailFolderId(), QMailAccountId());
    QVERIFY(store->addFolder(&local));
    QVERIFY(addMail(local.id(), QStringLiteral("Draft")));
    // Both mails must be found through the account before the wipe, or the count of 0 afterwards
    // would prove nothing.
    QCOMPARE(store->countMessages(QMailMessageKey::parentAccountId(mailAccount)), 2);

    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    QVERIFY(account->remoteWipeRequested());
    QVERIFY(deleted.wait(kTimeout));
    // Polled, because the mail need not be gone yet when accountDeleted is emitted.
    QTRY_COMPARE_WITH_TIMEOUT(store->countMessages(QMailMessageKey::parentAccountId(mailAccount)), 0, kTimeout);
    // Searching by subject also finds a draft that was merely detached from its account, which the
    // count by parent account would miss.
    QCOMPARE(store->countMessages(QMailMessageKey::subject(QStringLiteral("Draft"))), 0);
}

void tst_RemoteWipe::secondRequestJoinsTheFirst()
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    const auto id = mEngine->accounts().createAccount(kProvider, true, {{QStringLiteral("CredentialsId"), identity}});
    AccountStorage *storage = mEngine->start();
    QVERIFY(storage);
    EasAccount *account = mEngine->account(id);
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    // Watches the account object itself, as the wipe destroys it. The pointer must not be used
    // after the second request.
    QSignalSpy destroyed(account, &QObject::destroyed);

    // Both calls must report success, although the second finds a wipe already requested. Nothing
    // runs between them, because control does not return to the event loop until the wait.
    QVERIFY(account->remoteWipeRequested());
    QVERIFY(account->remoteWipeRequested());
    QVERIFY(deleted.wait(kTimeout));
    // The account object goes with its account; no second wipe is left to run.
    QVERIFY(destroyed.wait(kTimeout));
    // Counted only after the account object is destroyed. Counting right after the first signal
    // would leave a second wipe time to come later unnoticed.
    QCOMPARE(deleted.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!SignOnFixture::identityExists(identity), kTimeout);
}

void tst_RemoteWipe::wipeCutShortRunsAtNextStart_data()
{
    QTest::addColumn<int>("identity"); // 0 none, 1 a stored one, 2 one already removed
    QTest::addColumn<bool>("enabled");

    QTest::newRow("stored-identity") << 1 << true;
    QTest::newRow("no-identity") << 0 << true;
    QTest::newRow("identity-already-removed") << 2 << true;
    QTest::newRow("account-disabled-meanwhile") << 1 << false;
}

void tst_RemoteWipe::wipeCutShortRunsAtNextStart()
{
    QFETCH(int, identity);
    QFETCH(bool, enabled);

    // Stays 0 in the row without an identity, so that the account is stored with CredentialsId 0
    // and the wipe has no credentials to remove.
    quint32 credentialsId = 0;
    if (identity == 1)
        credentialsId = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    else if (identity == 2)
        credentialsId = 4242; // the stop came after the credentials were removed
    // The settings are written before the engine is launched and stand for what an interrupted run
    // left: an account that still exists with its request saved.
    const auto id = mEngine->accounts().createAccount(kProvider, enabled, {
        {QStringLiteral("CredentialsId"), credentialsId},
        {QStringLiteral("remote_wipe_requested"), true},
    });
    // The database rows also precede the launch. With key "7" in place, the "0" read at the end
    // can only come from the wipe.
    EasDatabase::instance()->initializeAccount(id);
    QVERIFY(EasDatabase::instance()->setFolderSyncKey(id, QStringLiteral("7")));
    // No call to remoteWipeRequested() follows. The spy can be connected only once launch() has
    // returned the storage, so the wipe must still be pending then.
    AccountStorage *storage = mEngine->launch();
    QVERIFY(storage);
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);

    // No server is asked: the saved request alone wipes the account.
    QVERIFY(deleted.wait(kTimeout));
    QCOMPARE(deleted.first().first().toULongLong(), quint64(id));
    QVERIFY(!mEngine->accounts().accountExists(id));
    QCOMPARE(EasDatabase::instance()->folderSyncKey(id), QStringLiteral("0"));
    // Only this row created an identity that can be seen to disappear. In the other rows it is
    // enough that the wipe finishes without one.
    if (identity == 1)
        QTRY_VERIFY_WITH_TIMEOUT(!SignOnFixture::identityExists(credentialsId), kTimeout);
}

void tst_RemoteWipe::wipeAndCredentialsFetchMeet_data()
{
    QTest::addColumn<bool>("fetchFirst");

    // The wipe falls due while a fetch is under way: it waits for the fetch.
    QTest::newRow("fetch-under-way") << true;
    // A request fails its authentication just as the wipe removes the
    // identity: the fetch is refused and says so.
    QTest::newRow("fetch-during-removal") << false;
}

void tst_RemoteWipe::wipeAndCredentialsFetchMeet()
{
    QFETCH(bool, fetchFirst);

    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    const auto id = mEngine->accounts().createAccount(kProvider, true, {{QStringLiteral("CredentialsId"), identity}});
    AccountStorage *storage = mEngine->start();
    QVERIFY(storage);
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    // The three spies tell the outcomes apart: a fetch that completes emits credentialsChanged, a
    // refused one emits credentialsFailed, and the account is deleted in both rows.
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    QSignalSpy fetched(account, &EasAccount::credentialsChanged);
    QSignalSpy failed(account, &EasAccount::credentialsFailed);

    QVERIFY(account->remoteWipeRequested());
    // The request leaves the wipe to a child timer that is found by its object name. Having the
    // timer lets the test choose the moment at which the wipe falls due.
    QTimer *wipeTimer = account->findChild<QTimer *>(QStringLiteral("remoteWipe"));
    QVERIFY(wipeTimer);
    if (fetchFirst) {
        // A failed authentication makes the account fetch its credentials again. Not being ready
        // shows that the fetch is still open when the timer is started below.
        account->onAuthenticationFailedError();
        QVERIFY(!account->isReady());
    } else {
        // Slots of a signal run in the order in which they were connected. This one therefore runs
        // after those already connected to the timeout, and the authentication fails once the wipe
        // has fallen due.
        connect(wipeTimer, &QTimer::timeout, account, &EasAccount::onAuthenticationFailedError);
        // The warning is required as well as tolerated: Qt Test fails the test if an ignored
        // message never appears. The text contains the account's number, so it must be built from
        // id.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("credentials are being wiped for account %1").arg(id)));
    }
    // Replaces the timer's interval with 0, so that the timeout comes on the next pass of the
    // event loop, inside the wait below.
    wipeTimer->start(0);

    QVERIFY(deleted.wait(kTimeout));
    QVERIFY(!mEngine->accounts().accountExists(id));
    QTRY_VERIFY_WITH_TIMEOUT(!SignOnFixture::identityExists(identity), kTimeout);
    // With the fetch first the counts are 1 fetched and 0 failed. With the fetch during the
    // removal they are 0 and 1, so a refused fetch must not also report new credentials.
    QCOMPARE(fetched.count(), fetchFirst ? 1 : 0);
    QCOMPARE(failed.count(), fetchFirst ? 0 : 1);
}

// Single sign-on cannot remove the credentials and the pass phrase: the data
// goes at once all the same, the two stay noted, and the next start, with
// no account left, removes them.
void tst_RemoteWipe::refusedCredentialsRemovalIsAskedAgainAtNextStart()
{
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    const quint32 passphrase = SignOnFixture::createPasswordIdentity(QStringLiteral("eas-certificate"),
                                                                     QStringLiteral("p12-s3cret"));
    QVERIFY(identity && passphrase);
    const auto id = mEngine->accounts().createAccount(kProvider, true, {
        {QStringLiteral("CredentialsId"), identity},
        {QStringLiteral("SslCertCredentialsId"), passphrase},
    });
    AccountStorage *storage = mEngine->start();
    QVERIFY(storage);
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    QVERIFY(EasDatabase::instance()->setFolderSyncKey(id, QStringLiteral("7")));
    QVERIFY(QDir().mkpath(attachmentsOf(id)));
    const QList<quint32> both = sorted({identity, passphrase});
    // The same pointer is used before and after the engine is rebuilt, so the instance has to
    // outlive the first fixture.
    IdentityRemoval *removal = IdentityRemoval::instance();
    {
        // Holds the sign-on store for as long as the block lasts, which makes the removals fail.
        // Leaving the block releases it, and that must happen before the engine starts again.
        SignOnFixture::StoreWriter writer;
        QVERIFY(writer.isHeld());
        QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
        QSignalSpy answers(removal, &IdentityRemoval::finished);
        QVERIFY(account->remoteWipeRequested());
        QVERIFY(deleted.wait(kTimeout));
        QVERIFY(!mEngine->accounts().accountExists(id));
        QVERIFY(!QDir(attachmentsOf(id)).exists());
        QCOMPARE(EasDatabase::instance()->folderSyncKey(id), QStringLiteral("0"));

        // The daemon gives up once its own wait for the store runs out.
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, kTimeout);
        for (const QList<QVariant> &answer : answers)
            QCOMPARE(answer.at(1).toBool(), false);
        // A refused identity is kept in noted(), which is the only trace of it now that the
        // account that named it is gone.
        QCOMPARE(sorted(removal->noted()), both);
        QVERIFY(SignOnFixture::identityExists(identity));
        QVERIFY(SignOnFixture::identityExists(passphrase));
    }

    // Stands for the next start. The account was deleted above, so the two removals can come only
    // from the identities that were noted.
    mEngine.reset(new EngineFixture);
    QSignalSpy answers(removal, &IdentityRemoval::finished);
    QVERIFY(mEngine->start());
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, kTimeout);
    for (const QList<QVariant> &answer : answers)
        QCOMPARE(answer.at(1).toBool(), true);
    // A removal that succeeds also takes its identity off the list, or each later start would ask
    // for it again.
    QCOMPARE(removal->noted(), QList<quint32>());
    QVERIFY(!SignOnFixture::identityExists(identity));
    QVERIFY(!SignOnFixture::identityExists(passphrase));
}

// The settings screens copy a client certificate with its private key into
// the service's private folder (the generic data location's "eas") and name
// the copy in connection/ssl_certificate_path. A wipe removes the account's
// data and its pass phrase: the copy of the key goes with them, and nothing
// of another account's.
void tst_RemoteWipe::wipeRemovesTheClientCertificateCopy()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/eas");
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/client.p12");
    const QString othersCopy = folder + QStringLiteral("/other.p12");
    // Both copies lie in the same folder, so a wipe that cleared the whole folder would be caught
    // by the check on the other account's file. Each file is closed when its QFile goes out of
    // scope.
    for (const QString &path : {copy, othersCopy}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PKCS#12 with a private key");
    }
    const quint32 identity = SignOnFixture::createPasswordIdentity(QStringLiteral("jo"), QStringLiteral("s3cret"));
    const quint32 passphrase = SignOnFixture::createPasswordIdentity(QStringLiteral("eas-certificate"),
                                                                     QStringLiteral("p12-s3cret"));
    QVERIFY(identity && passphrase);
    const auto id = mEngine->accounts().createAccount(kProvider, true, {
        {QStringLiteral("CredentialsId"), identity},
        {QStringLiteral("SslCertCredentialsId"), passphrase},
        {QStringLiteral("connection/ssl_certificate_path"), copy},
    });
    // Names its own copy but has no identities. Only the path in the settings tells which of the
    // two files belongs to which account.
    const auto other = mEngine->accounts().createAccount(kProvider, true, {
        {QStringLiteral("connection/ssl_certificate_path"), othersCopy},
    });
    AccountStorage *storage = mEngine->start();
    QVERIFY(storage);
    EasAccount *account = mEngine->account(id);
    QVERIFY(account);
    QVERIFY(mEngine->account(other));
    QSignalSpy deleted(storage, &AccountStorage::accountDeleted);
    QVERIFY(account->remoteWipeRequested());
    QVERIFY(deleted.wait(kTimeout));
    QVERIFY(!mEngine->accounts().accountExists(id));
    // Waits for the pass phrase first, as it goes last. The two files are then checked once,
    // without polling.
    QTRY_VERIFY_WITH_TIMEOUT(!SignOnFixture::identityExists(passphrase), kTimeout);
    QVERIFY(QFile::exists(othersCopy));
    QVERIFY2(!QFile::exists(copy), "the wiped account's private key stays on the phone");
    // The wipe rightly leaves this file alone, so the test removes it itself.
    QFile::remove(othersCopy);
}

// Creates a QCoreApplication, which provides the event loop that the timers and signal waits need,
// without requiring a display.
QTEST_GUILESS_MAIN(tst_RemoteWipe)
#include "tst_remotewipe.moc"

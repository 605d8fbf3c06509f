#include "accountsfixture.h"
#include "contactstorageimpl.h"
#include "daemonprocess.h"
#include "easaccount.h"
#include "easdbusinterfaceproxy.h"
#include "enginefixture.h"
#include "extendedcalendar.h"
#include "extendedstorage.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"
#include "sqlitefile.h"

#include <QContactCollectionFilter>
#include <QContactManager>
#include <QContactName>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>
#include <qmailstore.h>

QTCONTACTS_USE_NAMESPACE
using namespace mKCal;

// The daemon program against the loopback server, as dave: an account with
// synchronised mail, events and contacts is switched off, so the daemon
// ends, and deleted; the next start leaves nothing of it, while the data
// of another account of the service and of another service in the same
// stores stays. A start over an accounts database that cannot be read, or
// that another writer keeps locked, keeps everything.
class tst_DaemonAccountRemoval : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void lastAccountDeletedWhileTheDaemonWasDown();

private:
    // Synchronises until the test's mail folder has its mails; false on failure.
    bool synchronise(quint64 account);
    // Starts the daemon over the accounts database in the folder and waits
    // for its end for lack of enabled accounts; its log into output.
    void startUntilItEnds(const QByteArray &accountsFolder, QString *output = nullptr);
    // What is left of the account: its messaging account, folders and mails,
    // notebooks, events, contact collections and contacts, the engine
    // database's rows and the attachment files.
    static QString tracesOf(quint64 account);
    // Mail, an event and a contact of an account of another service.
    static void addOtherAccountsData(quint64 account);

    RealServer mServer;
    RealServerDaemon mDaemon;
    QString mUser;
    QString mToken;
    QString mFolder;
};

namespace {
const int kMails = 3;
const int kSyncTimeout = 180000;
// The daemon's wait for enabled accounts, shortened.
const int kAccountsCheckInterval = 300;
const quint64 kOtherAccount = 900001;
// Long enough for the accounts library to give up on a locked database.
const int kDaemonRunTimeout = 60000;
} // namespace

void tst_DaemonAccountRemoval::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.user(QStringLiteral("4")).name;
    QVERIFY(!mUser.isEmpty());
    mToken = QString::number(QRandomGenerator::global()->generate64(), 36);
    mFolder = QStringLiteral("Tessaril-removal-") + mToken;
    QString output;
    QVERIFY2(mServer.seedMailFolder(mUser, mFolder, kMails, &output), qPrintable(output));
    const QString start = QDateTime::currentDateTimeUtc().addDays(2).toString(QStringLiteral("yyyyMMdd'T'100000'Z'"));
    const QString uid = QStringLiteral("tessaril-removal-") + mToken;
    QVERIFY2(mServer.putEvent(mUser, uid, QStringLiteral("Removal ") + mToken, start, QString(), &output),
             qPrintable(output));
    QVERIFY2(mServer.putNamedContact(mUser, uid, QStringLiteral("Removal%1 Tessaril").arg(mToken), &output),
             qPrintable(output));
    QSettings settings(QStringLiteral("eas-tessaril"), QString());
    settings.clear();
    settings.setValue(QStringLiteral("logging/Tessaril.eas"), QStringLiteral("i"));
}

void tst_DaemonAccountRemoval::cleanupTestCase()
{
    if (mToken.isEmpty())
        return;
    const QString uid = QStringLiteral("tessaril-removal-") + mToken;
    mServer.deleteEvents({mUser}, {uid});
    mServer.deleteContacts({mUser}, {uid});
    QString output;
    QVERIFY2(mServer.deleteFolder(mUser, mFolder, &output), qPrintable(output));
}

void tst_DaemonAccountRemoval::cleanup()
{
    mDaemon.stop();
}

bool tst_DaemonAccountRemoval::synchronise(quint64 account)
{
    ServiceSignals &completions = *mDaemon.service();
    QMailStore *store = QMailStore::instance();
    // The folders come with the first synchronisation, the chosen folder's
    // mails with a later one.
    for (int round = 0; round < 5; ++round) {
        if (completions.finish(completions.proxy()->sync(account), kSyncTimeout) != 0)
            return false;
        const QMailFolderId folder = RealServerDaemon::mailFolder(account, mFolder);
        if (folder.isValid() && store->countMessages(QMailMessageKey::parentFolderId(folder)) >= kMails)
            return true;
        RealServerDaemon::chooseMailFolder(account, mFolder);
    }
    return false;
}

QString tst_DaemonAccountRemoval::tracesOf(quint64 account)
{
    QStringList traces;
    QMailStore *store = QMailStore::instance();
    const QMailAccountId mailAccount(account);
    traces << QStringLiteral("messaging account %1").arg(store->account(mailAccount).id().isValid());
    traces << QStringLiteral("folders %1").arg(store->countFolders(QMailFolderKey::parentAccountId(mailAccount)));
    traces << QStringLiteral("mails %1").arg(store->countMessages(QMailMessageKey::parentAccountId(mailAccount)));

    ExtendedCalendar::Ptr calendar(new ExtendedCalendar(QTimeZone::utc()));
    QSharedPointer<ExtendedStorage> storage = ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open())
        return QStringLiteral("calendar not readable");
    int notebooks = 0;
    for (const Notebook::Ptr &notebook : storage->notebooks()) {
        if (notebook->account() != QString::number(account))
            continue;
        ++notebooks;
        storage->loadNotebookIncidences(notebook->uid());
    }
    traces << QStringLiteral("notebooks %1 events %2").arg(notebooks).arg(calendar->events().size());
    storage->close();

    QContactManager manager(ContactStorageImpl::EngineName);
    int collections = 0;
    int contacts = 0;
    for (const QContactCollection &collection : manager.collections()) {
        if (collection.extendedMetaData(QStringLiteral("AccountId")).toULongLong() != account)
            continue;
        ++collections;
        QContactCollectionFilter filter;
        filter.setCollectionId(collection.id());
        contacts += manager.contactIds(filter).size();
    }
    traces << QStringLiteral("collections %1 contacts %2").arg(collections).arg(contacts);

    SqliteFile database(engineDatabasePath());
    // Every table that keeps rows of an account, those to come too.
    const QStringList tables = database.rows(QStringLiteral(
            "SELECT m.name FROM sqlite_master m JOIN pragma_table_info(m.name) c"
            " WHERE m.type='table' AND c.name='account_id' ORDER BY m.name"));
    for (const QString &table : tables) {
        traces << table + QLatin1Char(' ')
                        + database.rows(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE account_id=%2").arg(table).arg(account))
                                  .join(QLatin1Char(','));
    }
    traces << QStringLiteral("attachment files %1")
                      .arg(QDir(EasAccount::attachmentsFolder(account)).entryList(QDir::Files).size());
    return traces.join(QStringLiteral(", "));
}

void tst_DaemonAccountRemoval::addOtherAccountsData(quint64 account)
{
    QVERIFY(EngineFixture::addMailAccount(account));
    QMailStore *store = QMailStore::instance();
    QMailFolder folder(QStringLiteral("Inbox"), QMailFolderId(), QMailAccountId(account));
    QVERIFY(store->addFolder(&folder));
    QMailMessage mail;
    mail.setParentAccountId(QMailAccountId(account));
    mail.setParentFolderId(folder.id());
    mail.setSubject(QStringLiteral("Kept"));
    QVERIFY(store->addMessage(&mail));

    ExtendedCalendar::Ptr calendar(new ExtendedCalendar(QTimeZone::utc()));
    QSharedPointer<ExtendedStorage> storage = ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(storage->open());
    Notebook::Ptr notebook(new Notebook(QStringLiteral("Other"), QString()));
    notebook->setAccount(QString::number(account));
    QVERIFY(storage->addNotebook(notebook));
    KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
    event->setSummary(QStringLiteral("Kept"));
    event->setDtStart(QDateTime::currentDateTimeUtc());
    QVERIFY(calendar->addEvent(event, notebook->uid()));
    QVERIFY(storage->save());
    storage->close();

    QContactManager manager(ContactStorageImpl::EngineName);
    QContactCollection collection;
    collection.setMetaData(QContactCollection::KeyName, QStringLiteral("Other"));
    collection.setExtendedMetaData(QStringLiteral("AccountId"), account);
    QVERIFY(manager.saveCollection(&collection));
    QContact contact;
    contact.setCollectionId(collection.id());
    QContactName name;
    name.setFirstName(QStringLiteral("Kept"));
    QVERIFY(contact.saveDetail(&name));
    QVERIFY(manager.saveContact(&contact));

    QVERIFY(QDir().mkpath(EasAccount::attachmentsFolder(account)));
    QFile attachment(EasAccount::attachmentsFolder(account) + QStringLiteral("/kept.pdf"));
    QVERIFY(attachment.open(QIODevice::WriteOnly));
    attachment.write("%PDF-1.4");
}

void tst_DaemonAccountRemoval::startUntilItEnds(const QByteArray &accountsFolder, QString *output)
{
    DaemonProcess daemon(kAccountsCheckInterval);
    daemon.setEnvironment(QStringLiteral("ACCOUNTS"), QFile::decodeName(accountsFolder));
    daemon.launch();
    QCOMPARE(daemon.waitForExit(kDaemonRunTimeout), 0);
    const QString log = daemon.errorOutput();
    QVERIFY2(log.contains(QStringLiteral("we don't have any enabled accounts, quiting")), qPrintable(log));
    if (output)
        *output = log;
}

void tst_DaemonAccountRemoval::lastAccountDeletedWhileTheDaemonWasDown()
{
    RealServerDaemon::Options options;
    options.mailSettings.insert(QStringLiteral("sync_past_time"), 0);
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("4"), &why, options), qPrintable(why));
    const quint64 account = mDaemon.accountId();
    QVERIFY(synchronise(account));
    // A downloaded attachment.
    QVERIFY(QDir().mkpath(EasAccount::attachmentsFolder(account)));
    QFile attachment(EasAccount::attachmentsFolder(account) + QStringLiteral("/1-report.pdf"));
    QVERIFY(attachment.open(QIODevice::WriteOnly));
    attachment.write("%PDF-1.4");
    attachment.close();
    addOtherAccountsData(kOtherAccount);
    const QString other = tracesOf(kOtherAccount);

    // Switched off: the daemon ends for lack of enabled accounts.
    mDaemon.accounts()->setEnabled(account, false);
    QCOMPARE(mDaemon.quit(), 0);
    const QByteArray accountsFolder = qgetenv("ACCOUNTS");
    // Another account of the service, switched off, with data of its own.
    const quint64 kept = mDaemon.accounts()->createAccount(QStringLiteral("tessarileas"), false);
    QVERIFY(kept);
    addOtherAccountsData(kept);
    {
        SqliteFile engine(engineDatabasePath());
        QVERIFY2(engine.exec(QStringLiteral("INSERT INTO accounts (account_id, email_account_id) VALUES (%1, 0)").arg(kept)),
                 qPrintable(engine.lastError()));
    }
    const QString keptTraces = tracesOf(kept);
    QVERIFY2(keptTraces.contains(QLatin1String("accounts 1,")), qPrintable(keptTraces));
    startUntilItEnds(accountsFolder);
    const QString synchronised = tracesOf(account);
    for (const char *none : {"mails 0,", "events 0,", "contacts 0,", "emails 0,", "files 0"})
        QVERIFY2(!synchronised.contains(QLatin1String(none)), qPrintable(synchronised));

    // An accounts database that cannot be read names no account: all stays.
    QTemporaryDir unreadable;
    QFile garbage(unreadable.filePath(QStringLiteral("accounts.db")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    startUntilItEnds(QFile::encodeName(unreadable.path()));
    QCOMPARE(tracesOf(account), synchronised);

    // Deleted, while another writer holds the accounts database locked
    // through the whole start: no read answers, nothing goes. The lock is
    // held on a copy, which no manager of this process keeps open.
    mDaemon.accounts()->removeAccount(account);
    QTemporaryDir lockedFolder;
    const QString lockedDatabase = lockedFolder.filePath(QStringLiteral("accounts.db"));
    {
        SqliteFile accounts(QFile::decodeName(accountsFolder) + QStringLiteral("/accounts.db"));
        QVERIFY2(accounts.exec(QStringLiteral("VACUUM INTO '%1'").arg(lockedDatabase)), qPrintable(accounts.lastError()));
    }
    {
        SqliteFile writer(lockedDatabase);
        QVERIFY2(writer.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(writer.lastError()));
        QString log;
        startUntilItEnds(QFile::encodeName(lockedFolder.path()), &log);
        QVERIFY2(log.contains(QStringLiteral("clean-up skipped")), qPrintable(log));
    }
    QCOMPARE(tracesOf(account), synchronised);
    QCOMPARE(tracesOf(kept), keptTraces);
    QCOMPARE(tracesOf(kOtherAccount), other);

    // The lock released, the next start removes the deleted account's data
    // and only that.
    startUntilItEnds(QFile::encodeName(lockedFolder.path()));
    QCOMPARE(tracesOf(account), QStringLiteral("messaging account 0, folders 0, mails 0, notebooks 0 events 0, "
                                               "collections 0 contacts 0, accounts 0, applying_collections 0, "
                                               "asked_server_versions 0, "
                                               "calendar 0, calendar_writes 0, collections 0, contacts 0, emails 0, "
                                               "kept_answers 0, moves_in_flight 0, "
                                               "retaken_collections 0, sends_in_flight 0, unconfirmed_adds 0, "
                                               "attachment files 0"));
    QVERIFY(!QDir(EasAccount::attachmentsFolder(account)).exists());
    QCOMPARE(tracesOf(kept), keptTraces);
    QCOMPARE(tracesOf(kOtherAccount), other);
}

QTEST_GUILESS_MAIN(tst_DaemonAccountRemoval)
#include "tst_daemonaccountremoval.moc"

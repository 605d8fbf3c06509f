#include "contactstorageimpl.h"
#include "daemonprocess.h"
#include "easdatabase.h"
#include "easdbusinterfaceproxy.h"
#include "extendedcalendar.h"
#include "extendedstorage.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <QContactCollectionFilter>
#include <QContactManager>
#include <QContactName>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>
#include <qmailstore.h>

#include <climits>

QTCONTACTS_USE_NAMESPACE
using namespace mKCal;

// The daemon program against the loopback server, as carol: a synchronisation
// asked over D-Bus fills the stores, and a daemon killed at any moment of a
// first synchronisation, then started again, ends with exactly the server's
// items. Other tests write to carol's mailbox, calendar and address book at
// the same time: this one compares over a mail folder of its own and over
// events and contacts that carry its own token.
class tst_DaemonRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void synchronisationLandsInTheStores();
    void killedDuringFirstSynchronisation_data();
    void killedDuringFirstSynchronisation();

private:
    // Synchronises until the test's mail folder was chosen before a
    // synchronisation that succeeded, as the mail app chooses it once the
    // folders are there. False when a synchronisation fails or the time is
    // up first.
    bool synchroniseFully(quint64 account, qint64 timeout);
    QMailFolderId mailFolder(quint64 account) const;
    bool chooseMailFolder(quint64 account);
    // Compares the stores and the engine database with the server's items.
    void verifyStores(quint64 account);

    RealServer mServer;
    RealServerDaemon mDaemon;
    QString mUser;
    // The time scale of each daemon (EAS_TIME_SCALE).
    QString mTimeScale;
    QString mToken;
    QString mFolder;
    QStringList mSubjects;
    QStringList mEventSummaries;
    QStringList mContactNames;
    // How long a whole first synchronisation took, for the moments to kill.
    qint64 mFullSyncMs = 0;
};

namespace {
// Two Sync windows of the server: kills fall between them too.
const int kMails = 150;
const int kItems = 3;
const int kSyncTimeout = 180000;

// The crash moments: EAS_CRASH_MOMENTS of them (10 unless set), spread over
// a whole first synchronisation and a little past it.
int crashMoments()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("EAS_CRASH_MOMENTS", &ok);
    return ok && count > 0 ? count : 10;
}
} // namespace

void tst_DaemonRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.user(QStringLiteral("3")).name;
    QVERIFY(!mUser.isEmpty());
    // A folder another client deletes in carol's mailbox makes Horde answer
    // each FolderSync with its error page until the daemon, after its
    // back-off, starts the hierarchy again: waited out in a fiftieth.
    if (mServer.kind() == RealServer::Horde)
        mTimeScale = QStringLiteral("0.02");

    mToken = QString::number(QRandomGenerator::global()->generate64(), 36);
    mFolder = QStringLiteral("Tessaril-daemon-") + mToken;
    QString output;
    QVERIFY2(mServer.seedMailFolder(mUser, mFolder, kMails, &output), qPrintable(output));
    for (int i = 1; i <= kMails; ++i)
        mSubjects.append(QStringLiteral("Seed message %1 of %2").arg(i).arg(kMails));
    const QString start = QDateTime::currentDateTimeUtc().addDays(2).toString(QStringLiteral("yyyyMMdd'T'100000'Z'"));
    for (int i = 1; i <= kItems; ++i) {
        const QString uid = QStringLiteral("tessaril-daemon-%1-%2").arg(mToken).arg(i);
        mEventSummaries.append(QStringLiteral("Daemon %1 event %2").arg(mToken).arg(i));
        QVERIFY2(mServer.putEvent(mUser, uid, mEventSummaries.last(), start, QString(), &output), qPrintable(output));
        mContactNames.append(QStringLiteral("Daemon%1n%2").arg(mToken).arg(i));
        QVERIFY2(mServer.putNamedContact(mUser, uid, mContactNames.last() + QStringLiteral(" Tessaril"), &output),
                 qPrintable(output));
    }

    // Every level of every category: the secrets must stay out of all of them.
    QSettings settings(QStringLiteral("eas-tessaril"), QString());
    settings.clear();
    settings.beginGroup(QStringLiteral("logging"));
    settings.setValue(QStringLiteral("Tessaril.eas"), QStringLiteral("d"));
    settings.setValue(QStringLiteral("Tessaril.easwbxml"), QStringLiteral("d"));
    settings.setValue(QStringLiteral("Tessaril.easnetwork"), QStringLiteral("d"));
}

void tst_DaemonRealServer::cleanupTestCase()
{
    if (mToken.isEmpty())
        return;
    QStringList uids;
    for (int i = 1; i <= kItems; ++i)
        uids.append(QStringLiteral("tessaril-daemon-%1-%2").arg(mToken).arg(i));
    mServer.deleteEvents({mUser}, uids);
    mServer.deleteContacts({mUser}, uids);
    QString output;
    QVERIFY2(mServer.deleteFolder(mUser, mFolder, &output), qPrintable(output));
}

// A new account of carol's, with its messaging account, as a device the
// server has never seen: each test's daemon loads only its own.
void tst_DaemonRealServer::init()
{
    RealServerDaemon::Options options;
    // Every mail, however old.
    options.mailSettings.insert(QStringLiteral("sync_past_time"), 0);
    options.timeScale = mTimeScale;
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("3"), &why, options), qPrintable(why));
}

void tst_DaemonRealServer::cleanup()
{
    mDaemon.stop();
}

QMailFolderId tst_DaemonRealServer::mailFolder(quint64 account) const
{
    return RealServerDaemon::mailFolder(account, mFolder);
}

bool tst_DaemonRealServer::chooseMailFolder(quint64 account)
{
    return RealServerDaemon::chooseMailFolder(account, mFolder);
}

bool tst_DaemonRealServer::synchroniseFully(quint64 account, qint64 timeout)
{
    QElapsedTimer timer;
    timer.start();
    ServiceSignals &completions = *mDaemon.service();
    // Horde's folders come with new ids when the daemon starts its
    // hierarchy again: the app then chooses the folder again.
    const auto chosenNow = [&] {
        const QMailFolderId id = mailFolder(account);
        return id.isValid()
                && QMailStore::instance()->account(QMailAccountId(account)).foldersToSync().contains(id);
    };
    // Its mails are in once the chosen folder has a key of its own: a
    // hierarchy started again in that round brings the folder anew.
    const auto synchronised = [&] {
        const EasFolderItem folder = EasDatabase::instance()->folderItemByLocalId(
                account, QString::number(mailFolder(account).toULongLong()));
        return !folder.syncKey().isEmpty() && folder.syncKey() != QLatin1String("0");
    };
    bool chosen = chosenNow();
    // The folders come with the first synchronisation, the mails with the
    // next one; a hierarchy started again costs one more round each.
    for (int round = 0; round < 5; ++round) {
        const int status = completions.finish(completions.proxy()->sync(account), int(timeout - timer.elapsed()));
        if (status == INT_MIN)
            return false;
        if (status != 0) {
            qWarning() << "synchronisation ended with" << status;
            return false;
        }
        if (chosen && chosenNow() && synchronised())
            return true;
        chosen = chooseMailFolder(account);
    }
    return false;
}

void tst_DaemonRealServer::verifyStores(quint64 account)
{
    EasDatabase *database = EasDatabase::instance();

    // The mail folder: every seeded mail once, each mapped once.
    QMailStore *store = QMailStore::instance();
    const QMailMessageIdList messages = store->queryMessages(QMailMessageKey::parentAccountId(QMailAccountId(account)));
    QStringList subjects;
    QSet<QString> messageIds;
    for (const QMailMessageId &id : messages) {
        subjects.append(QMailMessageMetaData(id).subject());
        messageIds.insert(QString::number(id.toULongLong()));
    }
    subjects.sort();
    QStringList expected = mSubjects;
    expected.sort();
    QCOMPARE(subjects, expected);
    const QMap<QString, QString> mails = database->localToServerEmailIds(account);
    QCOMPARE(database->serverToLocalEmailIds(account).size(), mails.size());
    QCOMPARE(QSet<QString>(mails.keyBegin(), mails.keyEnd()), messageIds);

    // The calendar: the test's events once each, and every event of the
    // account's notebooks mapped once.
    ExtendedCalendar::Ptr calendar(new ExtendedCalendar(QTimeZone::utc()));
    QSharedPointer<ExtendedStorage> storage = ExtendedCalendar::defaultStorage(calendar);
    QVERIFY(storage->open());
    for (const Notebook::Ptr &notebook : storage->notebooks()) {
        if (notebook->account() == QString::number(account))
            QVERIFY(storage->loadNotebookIncidences(notebook->uid()));
    }
    QStringList summaries;
    QSet<QString> eventIds;
    for (const KCalendarCore::Event::Ptr &event : calendar->events()) {
        if (event->summary().contains(mToken))
            summaries.append(event->summary());
        eventIds.insert(event->uid());
    }
    summaries.sort();
    QCOMPARE(summaries, mEventSummaries);
    const QMap<QString, QString> events = database->localToServerCalendarIds(account);
    QCOMPARE(database->serverToLocalCalendarIds(account).size(), events.size());
    QCOMPARE(QSet<QString>(events.keyBegin(), events.keyEnd()), eventIds);

    // The address book likewise.
    QContactManager manager(ContactStorageImpl::EngineName);
    QStringList names;
    QSet<QString> contactIds;
    for (const QContactCollection &collection : manager.collections()) {
        if (collection.extendedMetaData(QStringLiteral("AccountId")).toULongLong() != account)
            continue;
        QContactCollectionFilter filter;
        filter.setCollectionId(collection.id());
        for (const QContact &contact : manager.contacts(filter)) {
            const QString name = contact.detail<QContactName>().firstName();
            if (name.contains(mToken))
                names.append(name);
            contactIds.insert(contact.id().toString());
        }
    }
    names.sort();
    QCOMPARE(names, mContactNames);
    const QMap<QString, QString> contacts = database->serverToLocalContactIds(account);
    const QStringList mappedContacts = contacts.values();
    QCOMPARE(QSet<QString>(mappedContacts.begin(), mappedContacts.end()).size(), mappedContacts.size());
    QCOMPARE(QSet<QString>(mappedContacts.begin(), mappedContacts.end()), contactIds);
}

// The account's folders, mails, events and contacts arrive through the
// daemon, each synchronisation announced and ended in the fixed order.
void tst_DaemonRealServer::synchronisationLandsInTheStores()
{
    const quint64 account = mDaemon.accountId();
    ServiceSignals &completions = *mDaemon.service();
    QElapsedTimer timer;
    timer.start();

    const qulonglong first = ServiceSignals::idOf(completions.proxy()->sync(account));
    QVERIFY(first);
    QVERIFY(!completions.waitForEnd(first, kSyncTimeout).isEmpty());
    QVERIFY(chooseMailFolder(account));
    const qulonglong second = ServiceSignals::idOf(completions.proxy()->sync(account));
    QVERIFY(!completions.waitForEnd(second, kSyncTimeout).isEmpty());
    mFullSyncMs = timer.elapsed();
    qInfo() << "first synchronisation through the daemon:" << mFullSyncMs << "ms";

    const QStringList order{QStringLiteral("syncStarted"), QStringLiteral("syncCompleted"),
                            QStringLiteral("requestFinished")};
    QCOMPARE(completions.signalsOf(first), order);
    QCOMPARE(completions.signalsOf(second), order);
    for (const ServiceSignals::Heard &heard : completions.heard())
        QCOMPARE(heard.status(), 0);
    verifyStores(account);
}

void tst_DaemonRealServer::killedDuringFirstSynchronisation_data()
{
    QTest::addColumn<double>("moment");   // share of a whole first synchronisation
    const int count = crashMoments();
    for (int i = 0; i < count; ++i) {
        const double moment = 1.1 * (i + 0.5) / count;
        QTest::addRow("moment-%d", i + 1) << moment;
    }
}

// Killed with SIGKILL at one moment and started again, the daemon ends the
// synchronisation with every item once, and its database agrees.
void tst_DaemonRealServer::killedDuringFirstSynchronisation()
{
    QFETCH(double, moment);
    if (!mFullSyncMs)
        QSKIP("needs the length of a whole synchronisation");
    const quint64 account = mDaemon.accountId();
    // A little jitter, so that runs of many moments hit different steps.
    const qint64 killAfter = qint64(moment * mFullSyncMs) + QRandomGenerator::global()->bounded(50);
    QElapsedTimer timer;
    timer.start();
    synchroniseFully(account, killAfter);
    while (timer.elapsed() < killAfter)
        QTest::qWait(5);
    mDaemon.process()->kill();
    qInfo() << "killed after" << timer.elapsed() << "ms, with"
            << QMailStore::instance()->countMessages(QMailMessageKey::parentAccountId(QMailAccountId(account)))
            << "mails stored";
    QString why;
    QVERIFY2(mDaemon.restart(&why, mTimeScale), qPrintable(why));
    QVERIFY(synchroniseFully(account, kSyncTimeout));
    verifyStores(account);
}

QTEST_GUILESS_MAIN(tst_DaemonRealServer)
#include "tst_daemonrealserver.moc"

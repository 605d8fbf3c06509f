#include "cuttingproxy.h"
#include "easdbusinterfaceproxy.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"
#include "sqlitefile.h"

#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <qmailstore.h>

#include <QtTest>

// Folder create, rename and delete through the running daemon against the
// loopback ActiveSync server, as bob. Other tests send bob mail: this one
// touches only folders of its own unique name, and after each step asks the
// daemon for a FolderSync and finds every folder once, in the stores and in
// the engine database alike.
namespace {
const int kTimeout = 60000;

struct Folder
{
    QString serverId;
    QString localId;
    QString localParentId;
};
} // namespace

class tst_DaemonFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createRenameDelete_data();
    void createRenameDelete();
    void lostReplyStillRemovesTheFolder();

private:
    // Calls the method and waits for its requestFinished: the status, or
    // INT_MIN when no id came or no end in time.
    int finish(const QDBusPendingCall &call);
    // The engine database's folders of this name.
    QList<Folder> rows(const QString &name) const;
    // How many folders of this name the store of the kind holds.
    int stored(bool calendar, const QString &name) const;
    // The folders of the account's hierarchy now agree: one row and one
    // store folder for the name, none for the others.
    void verifyOnce(bool calendar, const QString &name, const QStringList &gone);

    RealServer mServer;
    RealServerDaemon mDaemon;
    QString mToken;
    quint64 mAccountId = 0;
    QScopedPointer<CuttingProxy> mProxy;
};

void tst_DaemonFolders::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mToken = RealServer::newToken("tdf");
}

void tst_DaemonFolders::init()
{
    RealServerDaemon::Options options;
    // Horde answers every FolderSync after a folder deletion with its error
    // page: the daemon sends it again after its back-off, in a fiftieth of
    // the time, and then starts the hierarchy again.
    if (mServer.kind() == RealServer::Horde)
        options.timeScale = QStringLiteral("0.02");
    // Through a proxy that can lose a reply.
    mProxy.reset(new CuttingProxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80))));
    options.port = mProxy->port();
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("2"), &why, options), qPrintable(why));
    mAccountId = mDaemon.accountId();
    QCOMPARE(finish(mDaemon.proxy()->foldersSync(mAccountId)), 0);
}

void tst_DaemonFolders::cleanup()
{
    // Folders a failed test left behind go.
    if (mDaemon.service()) {
        const QList<Folder> left = rows(QString());
        for (const Folder &folder : left)
            finish(mDaemon.proxy()->deleteFolder(mAccountId, folder.localId));
    }
    mDaemon.stop();
    mAccountId = 0;
}

int tst_DaemonFolders::finish(const QDBusPendingCall &call)
{
    return mDaemon.service()->finish(call, kTimeout);
}

// An empty name: every folder of this test's token.
QList<Folder> tst_DaemonFolders::rows(const QString &name) const
{
    QList<Folder> found;
    const QStringList lines =
            engineDatabaseRows(qPrintable(QStringLiteral("SELECT server_id, local_id, local_parent_id, display_name "
                                                         "FROM collections WHERE account_id=%1 AND type<>0")
                                                  .arg(mAccountId)));
    for (const QString &line : lines) {
        const QStringList columns = line.split(QLatin1Char('|'));
        if (columns.size() != 4)
            continue;
        const QString displayName = columns.at(3);
        if (name.isEmpty() ? displayName.startsWith(mToken) : displayName == name)
            found.append({columns.at(0), columns.at(1), columns.at(2) == QLatin1String("NULL") ? QString() : columns.at(2)});
    }
    return found;
}

int tst_DaemonFolders::stored(bool calendar, const QString &name) const
{
    int count = 0;
    if (!calendar) {
        QMailStore *store = QMailStore::instance();
        for (const QMailFolderId &id : store->queryFolders(QMailFolderKey::parentAccountId(QMailAccountId(mAccountId))))
            count += store->folder(id).displayName() == name ? 1 : 0;
        return count;
    }
    mKCal::ExtendedCalendar::Ptr events(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()));
    mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(events);
    storage->open();
    for (const mKCal::Notebook::Ptr &notebook : storage->notebooks())
        count += notebook->name() == name ? 1 : 0;
    return count;
}

void tst_DaemonFolders::verifyOnce(bool calendar, const QString &name, const QStringList &gone)
{
    QCOMPARE(finish(mDaemon.proxy()->foldersSync(mAccountId)), 0);
    if (!name.isEmpty()) {
        QCOMPARE(rows(name).size(), 1);
        QVERIFY2(!rows(name).first().localId.isEmpty(), qPrintable(name));
        QCOMPARE(stored(calendar, name), 1);
    }
    for (const QString &other : gone) {
        QCOMPARE(rows(other).size(), 0);
        QCOMPARE(stored(calendar, other), 0);
    }
}

void tst_DaemonFolders::createRenameDelete_data()
{
    QTest::addColumn<uint>("type");
    QTest::newRow("mail") << 0u;
    QTest::newRow("calendar") << 1u;
}

void tst_DaemonFolders::createRenameDelete()
{
    QFETCH(uint, type);
    const bool calendar = type == 1;
    if (calendar)
        EAS_SKIP_ON_SERVER(mServer, RealServer::Horde,
                           "shows a device it does not know all calendars as one folder and refuses to create "
                           "another (Status 147)");
    const QString name = mToken + QStringLiteral(" made ") + QString::number(type);
    const QString renamed = mToken + QStringLiteral(" renamed ") + QString::number(type);

    QCOMPARE(finish(mDaemon.proxy()->createFolder(mAccountId, name, QStringLiteral("0"), type)), 0);
    QCOMPARE(rows(name).size(), 1);
    QCOMPARE(stored(calendar, name), 1);
    verifyOnce(calendar, name, {});

    // The server may file the folder below one of its own: it stays there.
    Folder folder = rows(name).first();
    const QString parent = folder.localParentId.isEmpty() ? QStringLiteral("0") : folder.localParentId;
    QCOMPARE(finish(mDaemon.proxy()->updateFolder(mAccountId, folder.localId, parent, renamed)), 0);
    QCOMPARE(rows(renamed).size(), 1);
    QCOMPARE(stored(calendar, renamed), 1);
    verifyOnce(calendar, renamed, {name});

    folder = rows(renamed).first();
    QCOMPARE(finish(mDaemon.proxy()->deleteFolder(mAccountId, folder.localId)), 0);
    QCOMPARE(rows(renamed).size(), 0);
    QCOMPARE(stored(calendar, renamed), 0);
    verifyOnce(calendar, QString(), {name, renamed});
}

// A folder removed on the server, and the reply to the FolderSync that
// carries the removal is lost: the server took it as answered and lists the
// removal no more under the old key. The folder still leaves the phone.
void tst_DaemonFolders::lostReplyStillRemovesTheFolder()
{
    EAS_SKIP_ON_SERVER(mServer, RealServer::Horde,
                       "answers the FolderSync after a folder deletion with its error page, carrying nothing out");
    const QString name = mToken + QStringLiteral(" seeded");
    QString output;
    QVERIFY2(mServer.seedMailFolder(mDaemon.user().name, name, 1, &output), qPrintable(output));
    verifyOnce(false, name, {});
    QVERIFY2(mServer.deleteFolder(mDaemon.user().name, name, &output), qPrintable(output));
    // Into the headers, so that nothing of the reply reads.
    mProxy->cutNextReply(QStringLiteral("FolderSync"), 50);
    QVERIFY(finish(mDaemon.proxy()->foldersSync(mAccountId)) != 0);
    QCOMPARE(mProxy->applied(), 1);
    mProxy->disarm();
    verifyOnce(false, QString(), {name});
}

QTEST_GUILESS_MAIN(tst_DaemonFolders)
#include "tst_daemonfolders.moc"

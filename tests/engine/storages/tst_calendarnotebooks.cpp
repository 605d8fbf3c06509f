#include "calendarstorefixture.h"

#include "easaccount.h"
#include "easdatabase.h"

#include <QtTest>

namespace {

const QString kCalendarService = QStringLiteral("tessarileas-calendar");

EasFolderItem calendarFolder(const QString &serverId, const QString &parentId, const QString &name)
{
    EasFolderItem folder;
    folder.setServerId(serverId);
    folder.setServerParentId(parentId);
    folder.setDisplayName(name);
    folder.setType(EasFolderItem::UserCreatedCalendarFolder);
    folder.setSyncKey(QStringLiteral("0"));
    return folder;
}

} // namespace

class tst_CalendarNotebooks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folderNotebookHasEveryField();
    void folderChangesReachTheNotebooks();
    void folderAddedAgainTakesItsUnrecordedNotebook();
    void calendarServiceSwitchesNotebooksOffAndOn();
    void syncTimeIsKeptPerNotebook();
    void removedAccountLeavesNoNotebookNorEvents();
    void newEmailAddressReachesTheNotebooks();

private:
    mKCal::Notebook::Ptr notebook(const QString &uid);

    QScopedPointer<CalendarStoreFixture> mFixture;
};

void tst_CalendarNotebooks::init()
{
    mFixture.reset(new CalendarStoreFixture);
    QVERIFY(mFixture->start());
}

void tst_CalendarNotebooks::cleanup()
{
    mFixture.reset();
}

mKCal::Notebook::Ptr tst_CalendarNotebooks::notebook(const QString &uid)
{
    CalendarClient client;
    return client.storage->notebook(uid);
}

void tst_CalendarNotebooks::folderNotebookHasEveryField()
{
    const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(folder.savedInStorage());
    const mKCal::Notebook::Ptr personal = notebook(folder.localId());
    QVERIFY(personal);
    QCOMPARE(personal->name(), QStringLiteral("Personal Calendar"));
    QCOMPARE(personal->description(), QString());
    QCOMPARE(personal->pluginName(), QStringLiteral("TessarilInvitationHandler"));
    QCOMPARE(personal->account(), QString::number(mFixture->accountId()));
    QCOMPARE(personal->customProperty("userPrincipalEmail"), QStringLiteral("carol@example.test"));
    QVERIFY(personal->isVisible());
    QVERIFY(!personal->isReadOnly());
    QVERIFY(!personal->isRunTimeOnly());
    QVERIFY(!personal->isMaster());
    QVERIFY(personal->eventsAllowed());
    QVERIFY(!personal->journalsAllowed());
    QVERIFY(!personal->todosAllowed());
}

void tst_CalendarNotebooks::folderChangesReachTheNotebooks()
{
    CalendarStorage *store = mFixture->store();
    const QString personal = mFixture->notebookUid();
    QList<EasFolderItem> added{calendarFolder(QStringLiteral("team"), CalendarStoreFixture::kFolderId, QStringLiteral("Team")),
                               calendarFolder(QStringLiteral("team-holidays"), QStringLiteral("team"), QStringLiteral("Holidays"))};
    QList<EasFolderItem> changed;
    QVERIFY(store->updateFolders(added, changed, {}));
    QVERIFY(added.at(0).savedInStorage());
    QCOMPARE(added.at(0).localParentId(), personal);
    QCOMPARE(added.at(1).localParentId(), added.at(0).localId());
    QCOMPARE(notebook(added.at(1).localId())->name(), QStringLiteral("Holidays"));
    QVERIFY(EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), added, {}, {}));

    EasFolderItem renamed = added.at(0);
    renamed.setDisplayName(QStringLiteral("Team (all)"));
    QList<EasFolderItem> none;
    changed = {renamed};
    QVERIFY(store->updateFolders(none, changed, {}));
    QCOMPARE(notebook(added.at(0).localId())->name(), QStringLiteral("Team (all)"));

    QVERIFY(store->updateFolders(none, none, {QStringLiteral("team-holidays")}));
    QVERIFY(!notebook(added.at(1).localId()));
    QVERIFY(notebook(added.at(0).localId()));
}

// The process ended after saving the notebook, before the folder was
// recorded: the folder comes as added again and finds its notebook.
void tst_CalendarNotebooks::folderAddedAgainTakesItsUnrecordedNotebook()
{
    CalendarStorage *store = mFixture->store();
    QList<EasFolderItem> none;
    QList<EasFolderItem> first{calendarFolder(QStringLiteral("team"), CalendarStoreFixture::kFolderId, QStringLiteral("Team"))};
    QVERIFY(store->updateFolders(first, none, {}));
    QList<EasFolderItem> again{calendarFolder(QStringLiteral("team"), CalendarStoreFixture::kFolderId, QStringLiteral("Team"))};
    QVERIFY(store->updateFolders(again, none, {}));
    QCOMPARE(again.first().localId(), first.first().localId());
    QVERIFY(again.first().savedInStorage());
    CalendarClient client;
    int named = 0;
    for (const mKCal::Notebook::Ptr &each : client.storage->notebooks())
        named += each->name() == QLatin1String("Team");
    QCOMPARE(named, 1);
}

void tst_CalendarNotebooks::calendarServiceSwitchesNotebooksOffAndOn()
{
    const QString before = mFixture->notebookUid();
    QSignalSpy changed(mFixture->account(), &EasAccount::calendarConfigurationChanged);
    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, false);
    QVERIFY(changed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!notebook(before), 20000);
    EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(!folder.savedInStorage());
    QCOMPARE(folder.syncKey(), QStringLiteral("0"));
    long long time = 0;
    QVERIFY(!mFixture->store()->syncTime(before, time));

    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, true);
    QVERIFY(changed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!mFixture->notebookUid().isEmpty(), 20000);
    QVERIFY(mFixture->notebookUid() != before);
    QVERIFY(notebook(mFixture->notebookUid()));
}

void tst_CalendarNotebooks::syncTimeIsKeptPerNotebook()
{
    CalendarStorage *store = mFixture->store();
    long long time = -1;
    QVERIFY(store->syncTime(mFixture->notebookUid(), time));
    QCOMPARE(time, 0LL);
    QVERIFY(store->setSyncTime(mFixture->notebookUid(), 4294967295LL));
    QVERIFY(store->syncTime(mFixture->notebookUid(), time));
    QCOMPARE(time, 4294967295LL);
    QVERIFY(!store->setSyncTime(QStringLiteral("no-such-notebook"), 1));
    QCOMPARE(store->formatTime(0), QStringLiteral("19700101T000000Z"));
    QCOMPARE(store->formatTime(1781000000), QStringLiteral("20260609T101320Z"));
}

void tst_CalendarNotebooks::removedAccountLeavesNoNotebookNorEvents()
{
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"))));
    const QString uid = mFixture->notebookUid();
    QVERIFY(CalendarStorageImpl::cleanUpDeletedAccounts({mFixture->accountId()}));

    CalendarClient client;
    QVERIFY(!client.storage->notebook(uid));
    QVERIFY(client.storage->loadNotebookIncidences(uid));
    QVERIFY(client.calendar->incidences(uid).isEmpty());
    KCalendarCore::Incidence::List left;
    QVERIFY(client.storage->insertedIncidences(&left, QDateTime::fromSecsSinceEpoch(0), uid));
    QVERIFY(left.isEmpty());
    QVERIFY(!EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId).savedInStorage());
}

void tst_CalendarNotebooks::newEmailAddressReachesTheNotebooks()
{
    QSignalSpy changed(mFixture->account(), &EasAccount::emailConfigurationChanged);
    // The address is global; the settings screen saves a key of the e-mail service with it.
    mFixture->engine().accounts().setValues(mFixture->accountId(), QString(),
                                            {{QStringLiteral("connection/emailaddress"), QStringLiteral("carol.clark@example.test")}});
    mFixture->engine().accounts().setValues(mFixture->accountId(), QStringLiteral("tessarileas-email"),
                                            {{QStringLiteral("signature"), QStringLiteral("Carol")}});
    QVERIFY(changed.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(notebook(mFixture->notebookUid())->customProperty("userPrincipalEmail"),
                 QStringLiteral("carol.clark@example.test"), 20000);
}

QTEST_GUILESS_MAIN(tst_CalendarNotebooks)
#include "tst_calendarnotebooks.moc"

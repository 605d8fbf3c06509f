/*
 * Checks that the notebooks an account owns in the phone's calendar storage follow its folders,
 * its calendar service switch, its e-mail address and its removal. A test changes something either
 * straight through the store's updateFolders() or through the engine's account settings, which the
 * store follows later, so those tests wait for a signal and then poll. Results are read back
 * through a new CalendarClient, through the folder rows of EasDatabase and through the fixture's
 * localChanges(), which lists what would go up. Where the server's listing is replayed,
 * applyServerChanges() has to come before dropServerItems(), which is given the server ids the
 * listing named.
 */
#include "calendarstorefixture.h"

#include "easaccount.h"
#include "easdatabase.h"
#include "foldersyncrequest.h"

#include <QtTest>

namespace {

const QString kCalendarService = QStringLiteral("tessarileas-calendar");
const QString kEvents = QStringLiteral("calendar/sync-14.1-events.xml");

// The sync key "0" marks a folder whose events are still to be listed from the start. Both ids
// passed in are server ids; the local ids stay unset, and the store fills them in when the folder
// goes through updateFolders().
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

// The user's own event in the notebook; its uid, empty when not saved.
QString addOwnEvent(const QString &notebookUid)
{
    CalendarClient app;
    KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
    event->setSummary(QStringLiteral("Hammaslääkäri"));
    event->setDtStart(QDateTime(QDate(2026, 2, 3), QTime(8, 0), QTimeZone("Europe/Helsinki")));
    event->setDtEnd(QDateTime(QDate(2026, 2, 3), QTime(9, 0), QTimeZone("Europe/Helsinki")));
    // Two seconds ahead of the clock, so the stamp is later than any moment the test has passed
    // through so far and the event counts as newer than the last synchronisation.
    event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(2));
    // The whole && chain is the condition of the ?:, so save() is not tried when addEvent() fails,
    // and a failure of either gives the empty string. The uid was generated when the event was
    // constructed, so it needs no reading back.
    return app.calendar->addEvent(event, notebookUid) && app.storage->save() ? event->uid() : QString();
}

// Keeps the order and any duplicates, so one QCOMPARE against an expected list checks both which
// events go up and that none goes up twice.
QStringList localIdsOf(const QList<EasCalendarItem> &items)
{
    QStringList ids;
    for (const EasCalendarItem &item : items)
        ids.append(item.localId());
    return ids;
}

} // namespace

// Qt Test finds the test functions through the meta-object, so they have to be private slots. It
// runs init() and cleanup() around each test function, and around each row where a function of the
// same name ending in _data supplies rows, so no state passes from one row to the next.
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
    void switchedOffAndOnKeepsEveryEvent_data();
    void switchedOffAndOnKeepsEveryEvent();
    void changeMadeWhileOffGoesUpWhenOn_data();
    void changeMadeWhileOffGoesUpWhenOn();
    void folderRenumberedWhileOffListsEachEventOnce();
    void keptNotebookFollowsTheAccountAndItsFolders_data();
    void keptNotebookFollowsTheAccountAndItsFolders();
    void syncTimeIsKeptPerNotebook();
    void removedAccountLeavesNoNotebookNorEvents_data();
    void removedAccountLeavesNoNotebookNorEvents();
    void newEmailAddressReachesTheNotebooks();
    void folderRemovedOnServerKeepsTheDevicesEvents_data();
    void folderRemovedOnServerKeepsTheDevicesEvents();

private:
    mKCal::Notebook::Ptr notebook(const QString &uid);
    // Switches the account's calendar service off and waits until the store
    // followed; false when it did not.
    bool switchCalendarOff(QSignalSpy &changed);

    // Set from init() to cleanup(); the helpers below use it without a null check, so they may be
    // called only from within a test.
    QScopedPointer<CalendarStoreFixture> mFixture;
};

void tst_CalendarNotebooks::init()
{
    mFixture.reset(new CalendarStoreFixture);
    // A failed check in init() makes Qt Test skip the test function, so the tests can rely on a
    // started fixture.
    QVERIFY(mFixture->start());
}

void tst_CalendarNotebooks::cleanup()
{
    // reset() with a new object constructs that object before it deletes the old one. Emptying the
    // pointer here keeps two fixtures from existing at once when the next init() runs.
    mFixture.reset();
}

// Opens a client of its own for each call, so the answer is what is in the storage now and not
// what an earlier client had loaded. Gives a null pointer when there is no such notebook. The
// shared pointer stays valid after the client is closed, but does not follow later changes: call
// again to see them.
mKCal::Notebook::Ptr tst_CalendarNotebooks::notebook(const QString &uid)
{
    CalendarClient client;
    return client.storage->notebook(uid);
}

bool tst_CalendarNotebooks::switchCalendarOff(QSignalSpy &changed)
{
    // The spy must exist before this call. It belongs to the caller, who uses the same one to wait
    // for the signal of switching on again; wait() asks for a new signal each time, so the one
    // consumed here does not satisfy that later wait.
    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, false);
    if (!changed.wait(10000))
        return false;
    // The signal tells only that the configuration changed; the store lets go of the notebook
    // afterwards. The folder row is read anew on each pass until it no longer counts as saved, for
    // at most 20 seconds.
    QDeadlineTimer deadline(20000);
    while (EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId)
                   .savedInStorage()) {
        if (deadline.hasExpired())
            return false;
        // qWait() runs the event loop while it waits. A plain sleep would hold up the very events
        // by which the store follows the switch.
        QTest::qWait(20);
    }
    return true;
}

void tst_CalendarNotebooks::folderNotebookHasEveryField()
{
    const EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(folder.savedInStorage());
    // A folder's local id is the uid of its notebook; the other tests rely on this link too.
    const mKCal::Notebook::Ptr personal = notebook(folder.localId());
    QVERIFY(personal);
    QCOMPARE(personal->name(), QStringLiteral("Personal Calendar"));
    QCOMPARE(personal->description(), QString());
    QCOMPARE(personal->pluginName(), QStringLiteral("TessarilInvitationHandler"));
    // The notebook holds its owner as text, so account id 7 is expected as "7".
    QCOMPARE(personal->account(), QString::number(mFixture->accountId()));
    QCOMPARE(personal->customProperty("userPrincipalEmail"), QStringLiteral("carol@example.test"));
    QVERIFY(personal->isVisible());
    QVERIFY(!personal->isReadOnly());
    QVERIFY(!personal->isRunTimeOnly());
    QVERIFY(!personal->isMaster());
    // Of the three kinds of entry a notebook can hold, a calendar folder's takes events alone.
    QVERIFY(personal->eventsAllowed());
    QVERIFY(!personal->journalsAllowed());
    QVERIFY(!personal->todosAllowed());
}

void tst_CalendarNotebooks::folderChangesReachTheNotebooks()
{
    CalendarStorage *store = mFixture->store();
    const QString personal = mFixture->notebookUid();
    // The second folder's parent is the first one, added in the same call. Its local parent
    // therefore does not exist until the store has made the notebook for "team": "team" must get
    // the personal notebook as its parent, and "team-holidays" the uid just given to "team".
    QList<EasFolderItem> added{calendarFolder(QStringLiteral("team"), CalendarStoreFixture::kFolderId, QStringLiteral("Team")),
                               calendarFolder(QStringLiteral("team-holidays"), QStringLiteral("team"), QStringLiteral("Holidays"))};
    QList<EasFolderItem> changed;
    QVERIFY(store->updateFolders(added, changed, {}));
    QVERIFY(added.at(0).savedInStorage());
    QCOMPARE(added.at(0).localParentId(), personal);
    QCOMPARE(added.at(1).localParentId(), added.at(0).localId());
    QCOMPARE(notebook(added.at(1).localId())->name(), QStringLiteral("Holidays"));
    // updateFolders() made the notebooks and filled in the items of the list, but recording the
    // folders in the database is a separate step. The removal further down names its folder by
    // server id alone, so the link to the notebook has to be on record by then.
    QVERIFY(EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), added, {}, {}));

    // A copy of the stored item, so it carries the local id and the rename reaches the existing
    // notebook instead of making another.
    EasFolderItem renamed = added.at(0);
    renamed.setDisplayName(QStringLiteral("Team (all)"));
    QList<EasFolderItem> none;
    changed = {renamed};
    QVERIFY(store->updateFolders(none, changed, {}));
    QCOMPARE(notebook(added.at(0).localId())->name(), QStringLiteral("Team (all)"));

    QVERIFY(store->updateFolders(none, none, {QStringLiteral("team-holidays")}));
    QVERIFY(!notebook(added.at(1).localId()));
    // Removing the child leaves its parent's notebook in place.
    QVERIFY(notebook(added.at(0).localId()));
}

// The process ended after saving the notebook, before the folder was
// recorded: the folder comes as added again and finds its notebook.
void tst_CalendarNotebooks::folderAddedAgainTakesItsUnrecordedNotebook()
{
    CalendarStorage *store = mFixture->store();
    QList<EasFolderItem> none;
    QList<EasFolderItem> first{calendarFolder(QStringLiteral("team"), CalendarStoreFixture::kFolderId, QStringLiteral("Team"))};
    // Deliberately not followed by folderItemsChanges(): that gap is the state the process would
    // have left behind.
    QVERIFY(store->updateFolders(first, none, {}));
    // Built from nothing, so it has no local id; the store has to recognise the notebook by other
    // means and write its uid into this item.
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

// Switched off, the calendar stays on the phone, hidden, its events mapped;
// switched on, the folder takes the same notebook again, shown, for a
// listing from "0".
void tst_CalendarNotebooks::calendarServiceSwitchesNotebooksOffAndOn()
{
    const QString before = mFixture->notebookUid();
    QSignalSpy changed(mFixture->account(), &EasAccount::calendarConfigurationChanged);
    QVERIFY(switchCalendarOff(changed));
    QVERIFY(notebook(before));
    QVERIFY(!notebook(before)->isVisible());
    EasFolderItem folder = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(!folder.savedInStorage());
    // The folder row outlives the switch, but its key is back at "0", so that the next
    // synchronisation lists every event again and does not carry on from an old state.
    QCOMPARE(folder.syncKey(), QStringLiteral("0"));
    long long time = 0;
    // The notebook still exists, yet the store gives no sync time for it while the service is off.
    // With the service on the same call succeeds, as syncTimeIsKeptPerNotebook() shows.
    QVERIFY(!mFixture->store()->syncTime(before, time));

    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, true);
    QVERIFY(changed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!mFixture->notebookUid().isEmpty(), 20000);
    QCOMPARE(mFixture->notebookUid(), before);
    // Polled on its own, because the folder being recorded again does not prove that the notebook
    // is already shown.
    QTRY_VERIFY_WITH_TIMEOUT(notebook(before)->isVisible(), 20000);
}

void tst_CalendarNotebooks::switchedOffAndOnKeepsEveryEvent_data()
{
    QTest::addColumn<QString>("state");
    // False stands for an event deleted on the web while the service was off. Only an event with
    // nothing unsent on the phone may go for that reason, which is why only an unchanged row has
    // it.
    QTest::addColumn<bool>("listed"); // the server's listing from "0" still names the event

    QTest::newRow("own-event") << "own" << true;
    QTest::newRow("edited-server-event") << "edited" << true;
    QTest::newRow("server-event-removed-on-the-phone") << "removed" << true;
    QTest::newRow("unchanged-server-event") << "unchanged" << true;
    QTest::newRow("unchanged-server-event-deleted-on-the-web") << "unchanged" << false;
}

// The calendar service switched off and on keeps every event under its
// local id: the server's listing from "0" updates each in place, what only
// the phone holds goes up, and what the whole listing leaves out goes then.
void tst_CalendarNotebooks::switchedOffAndOnKeepsEveryEvent()
{
    QFETCH(QString, state);
    QFETCH(bool, listed);

    const QString before = mFixture->notebookUid();
    EasCalendarItem item = CalendarStoreFixture::serverAdds(kEvents).first();
    QVERIFY(mFixture->applyServerChanges({item}));
    const QString serverEvent = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(),
                                                                                  CalendarStoreFixture::kFolderId)
                                        .value(item.serverId());
    QVERIFY(!serverEvent.isEmpty());
    // The event whose fate the row checks: the server's own, except in the "own" row, where it
    // becomes the uid of the user's new event. serverEvent stays as it is, for the checks on the
    // mapping.
    QString uid = serverEvent;
    {
        // The block closes this client before the service is switched, so the store meets the
        // change already saved, as it would after the calendar app was closed.
        CalendarClient app;
        if (state == QLatin1String("own")) {
            uid = addOwnEvent(before);
            QVERIFY(!uid.isEmpty());
        } else if (state != QLatin1String("unchanged")) {
            app.storage->load(uid);
            const KCalendarCore::Event::Ptr event = app.calendar->event(uid);
            QVERIFY(event);
            if (state == QLatin1String("edited")) {
                event->setLocation(QStringLiteral("Room 2"));
                // A server event was just written by the store. The edit needs a later stamp than
                // that write to be told apart from it.
                event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(2));
            } else {
                QVERIFY(app.calendar->deleteIncidence(event));
            }
        }
        QVERIFY(app.storage->save());
    }

    QSignalSpy changed(mFixture->account(), &EasAccount::calendarConfigurationChanged);
    QVERIFY(switchCalendarOff(changed));
    QVERIFY(notebook(before));
    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, true);
    QVERIFY(changed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!mFixture->notebookUid().isEmpty(), 20000);
    QCOMPARE(mFixture->notebookUid(), before);

    // The server lists the folder from "0"; what it left out goes after.
    item.setLocation(QStringLiteral("The server's room"));
    const QList<EasCalendarItem> listing = listed ? QList<EasCalendarItem>{item} : QList<EasCalendarItem>();
    QVERIFY(mFixture->applyServerChanges(listing));
    // The server ids the complete listing contained. dropServerItems() removes the mapped events
    // missing from this set, so an empty set, as in the row deleted on the web, drops the
    // unchanged event.
    const QSet<QString> named = listed ? QSet<QString>{item.serverId()} : QSet<QString>();
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &named));

    CalendarClient app;
    app.storage->loadNotebookIncidences(before);
    const KCalendarCore::Event::Ptr event = app.calendar->event(serverEvent);
    const bool goneWithTheServer = state == QLatin1String("unchanged") && !listed;
    // For "unchanged" and not listed, event must be null; for "removed" it must be null although
    // the server still lists it, so the listing has not brought it back. In the other rows the
    // server's event is there, also beside the user's own.
    QCOMPARE(event.isNull(), state == QLatin1String("removed") || goneWithTheServer);
    if (event && state == QLatin1String("unchanged"))
        QCOMPARE(event->location(), QStringLiteral("The server's room"));
    const QString mapped = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(),
                                                                             CalendarStoreFixture::kFolderId)
                                   .value(item.serverId());
    // A removal still to go up keeps its mapping.
    QCOMPARE(mapped, listed || state == QLatin1String("removed") ? serverEvent : QString());

    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(localIdsOf(changes.added), state == QLatin1String("own") ? QStringList{uid} : QStringList());
    QCOMPARE(localIdsOf(changes.changed), state == QLatin1String("edited") ? QStringList{uid} : QStringList());
    // The edited event must go up with the user's location and not with the one the listing
    // brought.
    for (const EasCalendarItem &up : changes.added + changes.changed) {
        if (state == QLatin1String("edited"))
            QCOMPARE(up.location(), QStringLiteral("Room 2"));
    }
    // Removals are reported by server id, unlike additions and changes, which are compared by
    // local id: after a removal no local event is left to name.
    QCOMPARE(changes.deleted, state == QLatin1String("removed") ? QStringList{item.serverId()} : QStringList());
}

void tst_CalendarNotebooks::changeMadeWhileOffGoesUpWhenOn_data()
{
    QTest::addColumn<QString>("state");

    QTest::newRow("edited-while-off") << "edited";
    QTest::newRow("removed-while-off") << "removed";
    QTest::newRow("added-while-off") << "own";
}

// An edit or removal the user makes in the hidden calendar while the service
// is off is the user's latest word: the listing from "0" leaves it, and it
// goes up once the service is back.
void tst_CalendarNotebooks::changeMadeWhileOffGoesUpWhenOn()
{
    QFETCH(QString, state);

    const QString before = mFixture->notebookUid();
    EasCalendarItem item = CalendarStoreFixture::serverAdds(kEvents).first();
    QVERIFY(mFixture->applyServerChanges({item}));
    const QString serverEvent = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(),
                                                                                  CalendarStoreFixture::kFolderId)
                                        .value(item.serverId());
    QVERIFY(!serverEvent.isEmpty());

    QSignalSpy changed(mFixture->account(), &EasAccount::calendarConfigurationChanged);
    // Switched off first, so the change below is made in a hidden notebook whose folder no longer
    // counts as saved. In switchedOffAndOnKeepsEveryEvent() the change comes before the switch.
    QVERIFY(switchCalendarOff(changed));
    QString own;
    if (state == QLatin1String("own")) {
        own = addOwnEvent(before);
        QVERIFY(!own.isEmpty());
    } else {
        CalendarClient app;
        app.storage->load(serverEvent);
        const KCalendarCore::Event::Ptr event = app.calendar->event(serverEvent);
        QVERIFY(event);
        if (state == QLatin1String("edited")) {
            event->setLocation(QStringLiteral("Room 2"));
            event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(2));
        } else {
            QVERIFY(app.calendar->deleteIncidence(event));
        }
        QVERIFY(app.storage->save());
    }
    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, true);
    QVERIFY(changed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!mFixture->notebookUid().isEmpty(), 20000);
    QCOMPARE(mFixture->notebookUid(), before);

    // The listing still holds the event as the server knew it before the change. It must neither
    // overwrite the edit nor bring back the removed event.
    QVERIFY(mFixture->applyServerChanges({item}));
    const QSet<QString> named{item.serverId()};
    // Read again after switching on, so that the item passed to the drop carries the folder's
    // present state and not the one from before the switch.
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &named));

    CalendarClient app;
    app.storage->loadNotebookIncidences(before);
    const KCalendarCore::Event::Ptr event = app.calendar->event(serverEvent);
    if (state == QLatin1String("edited")) {
        QVERIFY(event);
        QCOMPARE(event->location(), QStringLiteral("Room 2"));
    } else {
        // Covers two rows: with "own" the server's event is still there, with "removed" it is not.
        QCOMPARE(event.isNull(), state == QLatin1String("removed"));
    }
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(localIdsOf(changes.added), own.isEmpty() ? QStringList() : QStringList{own});
    QCOMPARE(localIdsOf(changes.changed), state == QLatin1String("edited") ? QStringList{serverEvent} : QStringList());
    QCOMPARE(changes.deleted, state == QLatin1String("removed") ? QStringList{item.serverId()} : QStringList());
}

// A folder list taken again from "0" while the service was off knew the
// folder under a new id: switched on, its listing from "0" meets each kept
// event once, never beside a second copy.
void tst_CalendarNotebooks::folderRenumberedWhileOffListsEachEventOnce()
{
    const QString before = mFixture->notebookUid();
    EasCalendarItem item = CalendarStoreFixture::serverAdds(kEvents).first();
    QVERIFY(mFixture->applyServerChanges({item}));
    const QString serverEvent = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(),
                                                                                  CalendarStoreFixture::kFolderId)
                                        .value(item.serverId());
    QVERIFY(!serverEvent.isEmpty());

    QSignalSpy changed(mFixture->account(), &EasAccount::calendarConfigurationChanged);
    QVERIFY(switchCalendarOff(changed));
    const QString renamed = QStringLiteral("renamed");
    // Maps the old server id to the new one in the database. From here on the folder answers only
    // to "renamed", so the wait below has to ask for that id.
    QVERIFY(EasDatabase::instance()->changeFolderServerIds(mFixture->accountId(),
                                                           {{CalendarStoreFixture::kFolderId, renamed}}));
    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, true);
    QVERIFY(changed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), renamed)
                                     .savedInStorage(),
                             20000);
    // The same notebook uid under the new server id: the kept notebook was taken again, not
    // replaced by a new one.
    QCOMPARE(EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), renamed).localId(), before);

    // The fixture's item names the old folder. Without this the listing would not be applied to
    // the folder under its new id.
    item.setCollectionId(renamed);
    item.setLocation(QStringLiteral("The server's room"));
    QVERIFY(mFixture->applyServerChanges({item}));
    const QSet<QString> named{item.serverId()};
    QVERIFY(FolderSyncRequest::dropServerItems(
            mFixture->account(), EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), renamed),
            true, &named));

    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(before));
    QStringList found;
    for (const KCalendarCore::Event::Ptr &event : app.calendar->events()) {
        // An edited occurrence shares the uid of its series, so it is left out; otherwise one
        // series would be counted several times.
        if (!event->hasRecurrenceId())
            found.append(event->uid() + QLatin1Char('@') + event->location());
    }
    // One comparison checks three things: a single event, its old local id, and the location from
    // the listing. A second copy would make the list two entries long.
    QCOMPARE(found, QStringList{serverEvent + QStringLiteral("@The server's room")});
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(renamed);
    QVERIFY(changes.queried);
    // What the listing wrote must not pass for the user's work, so nothing goes up.
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.changed.isEmpty());
}

void tst_CalendarNotebooks::keptNotebookFollowsTheAccountAndItsFolders_data()
{
    QTest::addColumn<QString>("road");

    QTest::newRow("account-removed-while-switched-off") << "account";
    QTest::newRow("folder-removed-while-switched-off") << "folder";
    QTest::newRow("folder-given-a-new-id-while-switched-off") << "new-id";
    QTest::newRow("the-only-calendar-removed") << "only";
}

// What only the phone held in a notebook the switched-off service kept goes
// with the account, and to another calendar of the account when its folder
// went meanwhile; with no calendar of the account left, the notebook stays
// as the phone's own.
void tst_CalendarNotebooks::keptNotebookFollowsTheAccountAndItsFolders()
{
    QFETCH(QString, road);

    // Only the "folder" row needs a second calendar, as the place the phone's event moves to.
    const QString team = road == QLatin1String("folder")
            ? mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team")) : QString();
    const QString before = mFixture->notebookUid();
    // The server's event, untouched, goes with its folder, never up as new.
    QVERIFY(mFixture->applyServerChanges({CalendarStoreFixture::serverAdds(kEvents).first()}));
    const QString uid = addOwnEvent(before);
    QVERIFY(!uid.isEmpty());
    QList<EasFolderItem> none;
    // The service stays on in this row; the account's single calendar is removed directly. An
    // empty account on the notebook is what makes it the phone's own, and the user's event has to
    // be in it still.
    if (road == QLatin1String("only")) {
        QVERIFY(mFixture->store()->updateFolders(none, none, {CalendarStoreFixture::kFolderId}));
        const mKCal::Notebook::Ptr own = notebook(before);
        QVERIFY(own);
        QVERIFY(own->account().isEmpty());
        CalendarClient app;
        QVERIFY(app.storage->load(uid));
        QVERIFY(app.calendar->event(uid));
        return;
    }
    QSignalSpy changed(mFixture->account(), &EasAccount::calendarConfigurationChanged);
    QVERIFY(switchCalendarOff(changed));
    QVERIFY(notebook(before));
    if (road == QLatin1String("account")) {
        // A hidden notebook still belongs to its account, so the clean-up has to find and delete
        // it although its folder no longer counts as saved.
        QVERIFY(CalendarStorageImpl::cleanUpDeletedAccounts({mFixture->accountId()}));
        QVERIFY(!notebook(before));
        return;
    }
    if (road == QLatin1String("new-id")) {
        // A folder list taken again from "0" knew the folder under a new id.
        QVERIFY(EasDatabase::instance()->changeFolderServerIds(
                mFixture->accountId(), {{CalendarStoreFixture::kFolderId, QStringLiteral("renamed")}}));
        mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, true);
        QVERIFY(changed.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(EasDatabase::instance()
                                         ->folderItemByServerId(mFixture->accountId(), QStringLiteral("renamed"))
                                         .savedInStorage(),
                                 20000);
        QCOMPARE(EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), QStringLiteral("renamed")).localId(),
                 before);
        const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(QStringLiteral("renamed"));
        QVERIFY(changes.queried);
        // The user's event alone: had the server's event lost its mapping with the change of id,
        // it would be listed here as a second addition.
        QCOMPARE(localIdsOf(changes.added), QStringList{uid});
        return;
    }
    // The store goes first, then the folder's row is removed. After both, the kept notebook has no
    // folder to return to when the service comes back.
    QVERIFY(mFixture->store()->updateFolders(none, none, {CalendarStoreFixture::kFolderId}));
    QVERIFY(EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), {}, {},
                                                        {CalendarStoreFixture::kFolderId}));
    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, true);
    QVERIFY(changed.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(EasDatabase::instance()
                                     ->folderItemByServerId(mFixture->accountId(), QStringLiteral("team"))
                                     .savedInStorage(),
                             20000);
    // The team folder being saved does not yet mean the old notebook was dealt with. Its
    // disappearance does, so localChanges() is asked only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!notebook(before), 20000);
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(QStringLiteral("team"));
    QVERIFY(changes.queried);
    // Exactly one addition: the user's event moved to the team calendar, while the untouched
    // server event did not come along as new.
    QCOMPARE(localIdsOf(changes.added), QStringList{uid});
}

void tst_CalendarNotebooks::syncTimeIsKeptPerNotebook()
{
    CalendarStorage *store = mFixture->store();
    // Starts at -1, so the 0 compared below must have been written by the call.
    long long time = -1;
    QVERIFY(store->syncTime(mFixture->notebookUid(), time));
    QCOMPARE(time, 0LL);
    // Equal to 2^32 - 1 and above 2147483647, the largest signed 32-bit value, so a time narrowed
    // to 32 signed bits on its way would not come back the same.
    QVERIFY(store->setSyncTime(mFixture->notebookUid(), 4294967295LL));
    QVERIFY(store->syncTime(mFixture->notebookUid(), time));
    QCOMPARE(time, 4294967295LL);
    QVERIFY(!store->setSyncTime(QStringLiteral("no-such-notebook"), 1));
    QCOMPARE(store->formatTime(0), QStringLiteral("19700101T000000Z"));
    // Seconds since 1970, written in UTC: 1781000000 is 20613 whole days, which gives 9 June 2026,
    // and 36800 seconds more, which are 10:13:20.
    QCOMPARE(store->formatTime(1781000000), QStringLiteral("20260609T101320Z"));
}

void tst_CalendarNotebooks::removedAccountLeavesNoNotebookNorEvents_data()
{
    QTest::addColumn<bool>("goneBefore");
    QTest::newRow("notebook-there") << false;
    // A clean-up failed for it would keep every row of the account at every start.
    QTest::newRow("notebook-removed-by-another-app") << true;
}

void tst_CalendarNotebooks::removedAccountLeavesNoNotebookNorEvents()
{
    QFETCH(bool, goneBefore);
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(QStringLiteral("calendar/sync-14.1-events.xml"))));
    const QString uid = mFixture->notebookUid();
    // Another program deletes the notebook first, so the clean-up finds the account's folder on
    // record but no notebook for it, and still has to report success.
    if (goneBefore) {
        CalendarClient app;
        const mKCal::Notebook::Ptr gone = app.storage->notebook(uid);
        QVERIFY(gone);
        QVERIFY(app.storage->deleteNotebook(gone, false));
        QVERIFY(app.storage->save());
    }
    QVERIFY(CalendarStorageImpl::cleanUpDeletedAccounts({mFixture->accountId()}));

    CalendarClient client;
    QVERIFY(!client.storage->notebook(uid));
    QVERIFY(client.storage->loadNotebookIncidences(uid));
    QVERIFY(client.calendar->incidences(uid).isEmpty());
    KCalendarCore::Incidence::List left;
    // Asks by uid for whatever was inserted since 1970. This looks at the stored events themselves
    // and would show any left behind although their notebook is gone.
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
    // The signal comes before the store has written the notebook, so the property is polled. Each
    // try opens a new client through notebook().
    QTRY_COMPARE_WITH_TIMEOUT(notebook(mFixture->notebookUid())->customProperty("userPrincipalEmail"),
                 QStringLiteral("carol.clark@example.test"), 20000);
}


void tst_CalendarNotebooks::folderRemovedOnServerKeepsTheDevicesEvents_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("defaultGoes"); // the default calendar's folder is the one removed

    QTest::newRow("own-event") << "own" << false;
    QTest::newRow("edited-server-event") << "edited" << false;
    QTest::newRow("unchanged-server-event") << "unchanged" << false;
    QTest::newRow("own-event, default calendar removed") << "own" << true;
    QTest::newRow("edited-server-event, default calendar removed") << "edited" << true;
}

// What only the phone held in a calendar whose folder the server removed
// goes up, once, in a calendar of the account that stays; what the server
// held unchanged goes with the folder.
void tst_CalendarNotebooks::folderRemovedOnServerKeepsTheDevicesEvents()
{
    QFETCH(QString, state);
    QFETCH(bool, defaultGoes);

    const QString team = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    // Folders are addressed by server id and notebooks by uid, so both are kept for each side.
    // With defaultGoes the fixture's own folder is removed and "team" stays; otherwise the other
    // way round.
    const QString gone = defaultGoes ? CalendarStoreFixture::kFolderId : QStringLiteral("team");
    const QString goneNotebook = defaultGoes ? mFixture->notebookUid() : team;
    const QString stays = defaultGoes ? QStringLiteral("team") : CalendarStoreFixture::kFolderId;
    const QString staysNotebook = defaultGoes ? team : mFixture->notebookUid();

    QString uid;
    QString summary = QStringLiteral("Hammaslääkäri");
    int exceptions = 0;
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(2);
    if (state == QLatin1String("own")) {
        uid = addOwnEvent(goneNotebook);
        QVERIFY(!uid.isEmpty());
    } else {
        EasCalendarItem item = CalendarStoreFixture::serverAdds(kEvents).first();
        // Puts the server's event into the calendar that is about to be removed, whichever of the
        // two that is.
        item.setCollectionId(gone);
        summary = item.subject();
        // Remembered so that the moved series can be checked for having kept all its changed
        // occurrences.
        exceptions = item.exceptions().size();
        QVERIFY(mFixture->applyServerChanges({item}));
        uid = EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), gone).value(item.serverId());
        QVERIFY(!uid.isEmpty());
        if (state == QLatin1String("edited")) {
            CalendarClient app;
            app.storage->load(uid);
            const KCalendarCore::Event::Ptr event = app.calendar->event(uid);
            QVERIFY(event);
            event->setLocation(QStringLiteral("Room 2"));
            event->setLastModified(later);
            QVERIFY(app.storage->save());
        }
    }

    QList<EasFolderItem> none;
    // The store moves what only the phone holds while the folder is still on record; the row is
    // removed afterwards.
    QVERIFY(mFixture->store()->updateFolders(none, none, {gone}));
    QVERIFY(EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), {}, {}, {gone}));
    QVERIFY(!notebook(goneNotebook));

    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(stays);
    QVERIFY(changes.queried);
    // The staying calendar's server has never had the moved event, so it may appear only as an
    // addition, not as a change or a removal.
    QVERIFY(changes.changed.isEmpty() && changes.deleted.isEmpty());
    CalendarClient app;
    app.storage->loadNotebookIncidences(staysNotebook);
    if (state == QLatin1String("unchanged")) {
        QVERIFY(changes.added.isEmpty());
        QVERIFY(!app.calendar->event(uid));
        return;
    }
    QCOMPARE(changes.added.size(), 1);
    const EasCalendarItem added = changes.added.first();
    // The event keeps its local id in the new calendar but has lost its server id, which is what
    // makes it go up as new.
    QCOMPARE(added.localId(), uid);
    QVERIFY(added.serverId().isEmpty());
    QCOMPARE(added.collectionId(), stays);
    QCOMPARE(added.subject(), summary);
    QCOMPARE(added.exceptions().size(), exceptions);
    if (state == QLatin1String("edited"))
        QCOMPARE(added.location(), QStringLiteral("Room 2"));
    QVERIFY(app.calendar->event(uid));

    // Records the upload as accepted by the server. The second look must then be empty, which
    // proves that the moved event goes up once and not at each synchronisation.
    QVERIFY(mFixture->acceptUpload(changes, stays));
    changes = mFixture->localChanges(stays);
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty() && changes.changed.isEmpty() && changes.deleted.isEmpty());
}

// Runs the tests with a QCoreApplication: there is an event loop for the signals and waits above,
// but no display is needed.
QTEST_GUILESS_MAIN(tst_CalendarNotebooks)
#include "tst_calendarnotebooks.moc"

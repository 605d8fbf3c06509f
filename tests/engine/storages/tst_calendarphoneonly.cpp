#include "calendarstorefixture.h"

#include "easaccount.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "foldersyncrequest.h"
#include "sqlitewritelock.h"

#include <extendedstorage.h>

#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>

#include <QScopeGuard>

#include <memory>
#include <QSignalSpy>
#include <QtTest>

using KCalendarCore::Event;

namespace {

const QString kEvents = QStringLiteral("calendar/sync-14.1-events.xml");
const QString kCalendarService = QStringLiteral("tessarileas-calendar");
const QString kTeamId = QStringLiteral("team");
const QString kFriday = QStringLiteral("fixture-last-friday");
const QString kHoliday = QStringLiteral("fixture-all-day");
const QString kMeeting = QStringLiteral("fixture-weekly-meeting");
const QByteArray kDeviceOnly("X-EAS-DEVICE-ONLY");

// What only the phone holds of an event, of the kinds a road that drops or
// replaces the server's events meets.
enum class PhoneOnly {
    Nothing,          // the company holiday, untouched since the last sync
    NewEvent,         // the user's own, never sent
    Edited,           // the month-end review moved to another room, not sent
    Removed,          // the company holiday removed, not sent
    HeldRule,         // the holiday given a rule the protocol cannot say: held since the last sync
    RefusedAdd,       // the user's own, refused by the server at the last sync
    RefusedEdit,      // the review's edit, refused by the server at the last sync
    InPhoneCalendar,  // the holiday moved into a calendar of the phone's own, its removal sent
    OccurrenceEdited, // one occurrence of the weekly planning renamed, not sent
};

// The roads by which the server's events are dropped or replaced.
enum class Road {
    FolderRemoved,     // the server removes the calendar; another of the account stays
    OnlyFolderRemoved, // the server removes the account's only calendar
    HierarchyRestart,  // the folder list started again, the calendar listed from "0"
    RefusedKey,        // the calendar's sync key refused, its server events dropped, listed from "0"
    LostReplyRetake,   // a Sync's reply lost: listed from "0" in place, the unlisted dropped at the end
    SwitchedOffAndOn,  // the calendar service switched off and on, the calendar listed from "0"
    ServerChange,      // the server changes every event it holds
    ServerDelete,      // the server deletes every event it holds
};

// How the state goes up after the road; Gone: the event went with the
// server's copy, nothing goes up.
enum class GoesUp { Nothing, AsNew, AsChange, AsRemoval, Gone };

QStringList localIdsOf(const QList<EasCalendarItem> &items)
{
    QStringList ids;
    for (const EasCalendarItem &item : items)
        ids << item.localId();
    return ids;
}

} // namespace

Q_DECLARE_METATYPE(PhoneOnly)
Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(GoesUp)

// What only the phone holds of its events (new events, edits and removals
// not sent, events the server refused or cannot carry, events in a calendar
// of the phone's own, edited occurrences) outlives every road by which the
// server drops or replaces its events, and goes up where the protocol can
// carry it.
class tst_CalendarPhoneOnly : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void phoneOnlyStateOutlivesEveryRoad_data();
    void phoneOnlyStateOutlivesEveryRoad();
    void editMadeWhileTheRoadIsStoredOutlivesIt_data();
    void editMadeWhileTheRoadIsStoredOutlivesIt();
    void dropThatCannotWriteFailsAndKeepsEveryMapping_data();
    void dropThatCannotWriteFailsAndKeepsEveryMapping();
    void relistingUnderNewServerIdsKeepsOneEventEach();
    void secondRefusedKeyBeforeTheListingIsWhole();
    void switchedOffWhileTheListingIsNotWhole();
    void listingAfterADropSendsOnlyTheUsersChanges_data();
    void listingAfterADropSendsOnlyTheUsersChanges();
    void listingThatMatchesWritesNothing_data();
    void listingThatMatchesWritesNothing();
    void twinsInAnotherCalendarOutliveTheDrop();

private:
    // How many events of the notebook carry each summary, exceptions aside.
    static QMap<QString, int> summariesIn(const QString &notebookUid);
    QString localIdOf(const QString &serverId) const
    {
        return EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId)
                .value(serverId);
    }
    // The event of the uid in the notebook as the calendar app reads it.
    static Event::Ptr eventIn(const QString &notebookUid, const QString &uid);
    static QString ownEvent(const QString &notebookUid);
    // The state made; the local id of its event.
    QString make(PhoneOnly state);
    bool apply(Road road);
    bool switchCalendar(bool on);
    // The server's listing of the calendar from "0" as the road meets it.
    bool listAgain(EasItemsCommon::ServerAdds adds, QSet<QString> *listed = nullptr);

    QScopedPointer<CalendarStoreFixture> mFixture;
    QString mPhoneNotebook;
};

void tst_CalendarPhoneOnly::init()
{
    mFixture.reset(new CalendarStoreFixture);
    QVERIFY(mFixture->start());
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    mPhoneNotebook.clear();
}

void tst_CalendarPhoneOnly::cleanup()
{
    mFixture.reset();
}

Event::Ptr tst_CalendarPhoneOnly::eventIn(const QString &notebookUid, const QString &uid)
{
    CalendarClient app;
    app.storage->loadNotebookIncidences(notebookUid);
    return app.calendar->incidence(uid, QDateTime(), notebookUid).dynamicCast<Event>();
}

QString tst_CalendarPhoneOnly::ownEvent(const QString &notebookUid)
{
    CalendarClient app;
    Event::Ptr event(new Event);
    event->setSummary(QStringLiteral("Dentist"));
    event->setDtStart(QDateTime(QDate(2026, 2, 3), QTime(8, 0), QTimeZone("Europe/Helsinki")));
    event->setDtEnd(QDateTime(QDate(2026, 2, 3), QTime(9, 0), QTimeZone("Europe/Helsinki")));
    event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(2));
    return app.calendar->addEvent(event, notebookUid) && app.storage->save() ? event->uid() : QString();
}

QString tst_CalendarPhoneOnly::make(PhoneOnly state)
{
    const QString notebook = mFixture->notebookUid();
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(2);
    CalendarClient app;
    app.storage->loadNotebookIncidences(notebook);
    QString uid;
    switch (state) {
    case PhoneOnly::Nothing:
        return localIdOf(kHoliday);
    case PhoneOnly::NewEvent:
    case PhoneOnly::RefusedAdd:
        uid = ownEvent(notebook);
        break;
    case PhoneOnly::Edited:
    case PhoneOnly::RefusedEdit: {
        uid = localIdOf(kFriday);
        const Event::Ptr event = app.calendar->event(uid);
        if (!event)
            return QString();
        event->setLocation(state == PhoneOnly::Edited ? QStringLiteral("Room 2") : QStringLiteral("Refused room"));
        event->setLastModified(later);
        break;
    }
    case PhoneOnly::Removed:
        uid = localIdOf(kHoliday);
        if (!app.calendar->deleteIncidence(app.calendar->event(uid)))
            return QString();
        break;
    case PhoneOnly::HeldRule: {
        uid = localIdOf(kHoliday);
        const Event::Ptr event = app.calendar->event(uid);
        auto *rule = new KCalendarCore::RecurrenceRule;
        if (!event || !KCalendarCore::ICalFormat().fromString(rule, QStringLiteral("FREQ=MONTHLY;BYDAY=2TU,4TU;COUNT=8")))
            return QString();
        rule->setStartDt(event->dtStart());
        event->recurrence()->addRRule(rule);
        event->setLastModified(later);
        break;
    }
    case PhoneOnly::InPhoneCalendar: {
        mKCal::Notebook::Ptr own(new mKCal::Notebook(QStringLiteral("On the phone"), QString()));
        if (!app.storage->addNotebook(own))
            return QString();
        mPhoneNotebook = own->uid();
        uid = localIdOf(kHoliday);
        const Event::Ptr event = app.calendar->event(uid);
        if (!event || !app.calendar->setNotebook(event, mPhoneNotebook))
            return QString();
        break;
    }
    case PhoneOnly::OccurrenceEdited: {
        uid = localIdOf(kMeeting);
        const Event::Ptr series = app.calendar->event(uid);
        const QDateTime occurrence(QDate(2026, 4, 20), QTime(9, 30), QTimeZone("Europe/Berlin"));
        const Event::Ptr exception = series ? app.calendar->dissociateSingleOccurrence(series, occurrence).staticCast<Event>()
                                            : Event::Ptr();
        if (!exception)
            return QString();
        exception->setSummary(QStringLiteral("Weekly planning, short"));
        exception->setLastModified(later);
        if (!app.calendar->addEvent(exception, notebook))
            return QString();
        break;
    }
    }
    if (uid.isEmpty() || !app.storage->save())
        return QString();
    // Those of the last synchronisation: the server answered, the sync time
    // moved on.
    if (state == PhoneOnly::RefusedAdd || state == PhoneOnly::RefusedEdit || state == PhoneOnly::HeldRule
        || state == PhoneOnly::InPhoneCalendar) {
        CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
        if (!changes.queried)
            return QString();
        if (state == PhoneOnly::RefusedAdd || state == PhoneOnly::RefusedEdit) {
            const QList<EasCalendarItem> refused = changes.added + changes.changed;
            if (refused.size() != 1
                || !mFixture->store()->keepOnDevice(refused, {QStringLiteral("The server refused the event (status 6)")}))
                return QString();
            changes.added.clear();
            changes.changed.clear();
        }
        if (!mFixture->acceptUpload(changes))
            return QString();
    }
    return uid;
}

bool tst_CalendarPhoneOnly::switchCalendar(bool on)
{
    QSignalSpy changed(mFixture->account(), &EasAccount::calendarConfigurationChanged);
    mFixture->engine().accounts().setServiceEnabled(mFixture->accountId(), kCalendarService, on);
    if (!changed.wait(20000))
        return false;
    return QTest::qWaitFor([this, on]() {
        return EasDatabase::instance()
                       ->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId)
                       .savedInStorage()
                == on;
    }, 20000);
}

bool tst_CalendarPhoneOnly::listAgain(EasItemsCommon::ServerAdds adds, QSet<QString> *listed)
{
    QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    // The holiday's removal went up before.
    if (!mPhoneNotebook.isEmpty())
        listing.erase(std::remove_if(listing.begin(), listing.end(),
                                     [](const EasCalendarItem &item) { return item.serverId() == kHoliday; }),
                      listing.end());
    if (listed) {
        for (const EasCalendarItem &item : qAsConst(listing))
            listed->insert(item.serverId());
    }
    return mFixture->applyServerChanges(listing, {}, {}, adds);
}

bool tst_CalendarPhoneOnly::apply(Road road)
{
    QList<EasFolderItem> none;
    QList<EasFolderItem> unchanged;
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    const QStringList mapped =
            EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId).keys();
    switch (road) {
    case Road::FolderRemoved:
        if (mFixture->addFolder(kTeamId, QStringLiteral("Team")).isEmpty())
            return false;
        Q_FALLTHROUGH();
    case Road::OnlyFolderRemoved:
        return mFixture->store()->updateFolders(none, unchanged, {CalendarStoreFixture::kFolderId})
                && EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), {}, {},
                                                               {CalendarStoreFixture::kFolderId});
    // What the whole listing leaves out goes after it, as after a lost reply.
    case Road::HierarchyRestart: {
        bool handled = false;
        QSet<QString> listed;
        return FolderSyncRequest::restartHierarchy(mFixture->account(), handled)
                       == FolderSyncRequest::HierarchyRestart::Restarted
                && listAgain(EasItemsCommon::PlainAdds, &listed)
                && FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed);
    }
    case Road::RefusedKey: {
        QSet<QString> listed;
        return FolderSyncRequest::dropServerItems(mFixture->account(), folder, true)
                && listAgain(EasItemsCommon::RetakenAdds, &listed)
                && FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed);
    }
    case Road::LostReplyRetake: {
        QSet<QString> listed;
        return listAgain(EasItemsCommon::RetakenAfterLostReply, &listed)
                && FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed);
    }
    case Road::SwitchedOffAndOn: {
        QSet<QString> listed;
        return switchCalendar(false) && switchCalendar(true) && listAgain(EasItemsCommon::PlainAdds, &listed)
                && FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed);
    }
    case Road::ServerChange: {
        QList<EasCalendarItem> changed;
        for (EasCalendarItem item : CalendarStoreFixture::serverAdds(kEvents)) {
            if (!mapped.contains(item.serverId()))
                continue;
            item.setLocation(QStringLiteral("The server's room"));
            changed.append(item);
        }
        return mFixture->applyServerChanges({}, changed);
    }
    case Road::ServerDelete:
        return mFixture->applyServerChanges({}, {}, mapped);
    }
    return false;
}

void tst_CalendarPhoneOnly::phoneOnlyStateOutlivesEveryRoad_data()
{
    QTest::addColumn<PhoneOnly>("state");
    QTest::addColumn<Road>("road");
    QTest::addColumn<GoesUp>("goesUp");
    QTest::addColumn<bool>("syncedSince"); // a synchronisation passed between the state and the road

    const QList<QPair<const char *, Road>> roads = {
        {"folder-removed", Road::FolderRemoved},
        {"only-folder-removed", Road::OnlyFolderRemoved},
        {"hierarchy-restart", Road::HierarchyRestart},
        {"refused-key", Road::RefusedKey},
        {"lost-reply-retake", Road::LostReplyRetake},
        {"switched-off-and-on", Road::SwitchedOffAndOn},
        {"server-change", Road::ServerChange},
        {"server-delete", Road::ServerDelete},
    };
    // Per state, how it goes up after each road, in the order above: a
    // removed calendar's events the device changed go up as new in the
    // calendar that stays, none when none stays; a listing from "0" leaves
    // them as they were; a server's removal leaves the device's newer work
    // to go up as new. A version the server refused or cannot carry, held
    // since and untouched, is no change: it goes with the server's removal,
    // and takes the server's change, a rule the server cannot carry kept.
    const GoesUp gone = GoesUp::Gone;
    const GoesUp no = GoesUp::Nothing;
    const GoesUp added = GoesUp::AsNew;
    const GoesUp change = GoesUp::AsChange;
    const GoesUp removal = GoesUp::AsRemoval;
    const QList<QPair<const char *, QPair<PhoneOnly, QVector<GoesUp>>>> states = {
        {"nothing", {PhoneOnly::Nothing, {gone, gone, no, no, no, no, no, gone}}},
        {"new-event", {PhoneOnly::NewEvent, {added, no, added, added, added, added, added, added}}},
        {"edited", {PhoneOnly::Edited, {added, no, change, change, change, change, change, added}}},
        {"removed", {PhoneOnly::Removed, {no, no, removal, removal, removal, removal, removal, no}}},
        {"held-rule", {PhoneOnly::HeldRule, {gone, gone, no, no, no, no, no, gone}}},
        {"refused-add", {PhoneOnly::RefusedAdd, {added, no, no, no, no, no, no, no}}},
        {"refused-edit", {PhoneOnly::RefusedEdit, {gone, gone, no, no, no, no, no, gone}}},
        {"in-phone-calendar", {PhoneOnly::InPhoneCalendar, {no, no, no, no, no, no, no, no}}},
        {"occurrence-edited", {PhoneOnly::OccurrenceEdited, {added, no, change, change, change, change, change, added}}},
    };
    for (const auto &state : states) {
        // A state held on the phone lasts however many synchronisations
        // pass over it.
        const PhoneOnly kind = state.second.first;
        const bool held = kind == PhoneOnly::HeldRule || kind == PhoneOnly::RefusedAdd || kind == PhoneOnly::RefusedEdit;
        for (const bool syncedSince : {false, true}) {
            if (syncedSince && !held)
                continue;
            for (int i = 0; i < roads.size(); ++i) {
                QTest::addRow("%s%s/%s", state.first, syncedSince ? "-synced-since" : "", roads.at(i).first)
                        << kind << roads.at(i).second << state.second.second.at(i) << syncedSince;
            }
        }
    }
}

void tst_CalendarPhoneOnly::phoneOnlyStateOutlivesEveryRoad()
{
    QFETCH(PhoneOnly, state);
    QFETCH(Road, road);
    QFETCH(GoesUp, goesUp);
    QFETCH(bool, syncedSince);

    const QString before = mFixture->notebookUid();
    const QString uid = make(state);
    QVERIFY(!uid.isEmpty());
    if (syncedSince) {
        const CalendarStoreFixture::LocalChanges nothing = mFixture->localChanges();
        QVERIFY(nothing.queried);
        QVERIFY(nothing.added.isEmpty() && nothing.changed.isEmpty() && nothing.deleted.isEmpty());
        QVERIFY(mFixture->acceptUpload(nothing));
    }
    QVERIFY(apply(road));

    // Where the event is now, and the folder whose look lists it.
    QString notebook = before;
    QString folder = CalendarStoreFixture::kFolderId;
    if (road == Road::FolderRemoved) {
        folder = kTeamId;
        notebook = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), kTeamId).localId();
    } else if (road == Road::OnlyFolderRemoved) {
        folder.clear();
    } else if (road == Road::SwitchedOffAndOn || road == Road::HierarchyRestart) {
        notebook = mFixture->notebookUid();
    }
    if (state == PhoneOnly::InPhoneCalendar)
        notebook = mPhoneNotebook;

    const Event::Ptr event = eventIn(notebook, uid);
    QCOMPARE(event.isNull(), state == PhoneOnly::Removed || goesUp == GoesUp::Gone);
    if (event.isNull() && folder.isEmpty()) {
        // Nor is it left in the calendar that became the phone's own.
        QVERIFY(!eventIn(before, uid));
        return;
    }
    if (event.isNull()) {
        const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(folder);
        QVERIFY(changes.queried);
        QVERIFY(changes.added.isEmpty() && changes.changed.isEmpty());
        QCOMPARE(changes.deleted, state == PhoneOnly::Removed && goesUp == GoesUp::AsRemoval ? QStringList{kHoliday}
                                                                                              : QStringList());
        return;
    }
    switch (event ? state : PhoneOnly::Removed) {
    case PhoneOnly::Nothing:
        QCOMPARE(event->summary(), QStringLiteral("Company holiday"));
        QCOMPARE(event->location() == QStringLiteral("The server's room"), road == Road::ServerChange);
        break;
    case PhoneOnly::NewEvent:
    case PhoneOnly::RefusedAdd:
        QCOMPARE(event->summary(), QStringLiteral("Dentist"));
        break;
    case PhoneOnly::Edited:
        QCOMPARE(event->location(), QStringLiteral("Room 2"));
        break;
    case PhoneOnly::RefusedEdit:
        if (road == Road::ServerChange) {
            QCOMPARE(event->location(), QStringLiteral("The server's room"));
            QVERIFY(event->nonKDECustomProperty(kDeviceOnly).isEmpty());
        } else {
            QCOMPARE(event->location(), QStringLiteral("Refused room"));
        }
        break;
    case PhoneOnly::HeldRule:
        QVERIFY(event->recurs());
        QCOMPARE(event->recurrence()->defaultRRule()->byDays().size(), 2);
        QVERIFY(!event->nonKDECustomProperty(kDeviceOnly).isEmpty());
        QCOMPARE(event->location() == QStringLiteral("The server's room"), road == Road::ServerChange);
        if (road == Road::ServerChange) {
            // Held at the version written: the next change keeps it too.
            QVERIFY(apply(Road::ServerChange));
            QVERIFY(eventIn(notebook, uid)->recurs());
        }
        break;
    case PhoneOnly::InPhoneCalendar:
        QCOMPARE(event->summary(), QStringLiteral("Company holiday"));
        QVERIFY(event->location() != QStringLiteral("The server's room"));
        break;
    case PhoneOnly::OccurrenceEdited: {
        CalendarClient app;
        app.storage->loadNotebookIncidences(notebook);
        const QDateTime occurrence(QDate(2026, 4, 20), QTime(9, 30), QTimeZone("Europe/Berlin"));
        const Event::Ptr exception = app.calendar->event(uid, occurrence);
        QVERIFY(exception);
        QCOMPARE(exception->summary(), QStringLiteral("Weekly planning, short"));
        break;
    }
    case PhoneOnly::Removed:
        break;
    }
    // No calendar of the account stays: the notebook is the phone's own,
    // holding only what the server lacked.
    if (folder.isEmpty()) {
        CalendarClient app;
        app.storage->loadNotebookIncidences(before);
        QStringList left;
        for (const KCalendarCore::Incidence::Ptr &incidence : app.calendar->incidences(before)) {
            if (!incidence->hasRecurrenceId())
                left.append(incidence->uid());
        }
        QCOMPARE(left, event && notebook == before ? QStringList{uid} : QStringList());
        return;
    }

    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(folder);
    QVERIFY(changes.queried);
    QCOMPARE(localIdsOf(changes.added), goesUp == GoesUp::AsNew ? QStringList{uid} : QStringList());
    QCOMPARE(localIdsOf(changes.changed), goesUp == GoesUp::AsChange ? QStringList{uid} : QStringList());
    QCOMPARE(changes.deleted, goesUp == GoesUp::AsRemoval ? QStringList{kHoliday} : QStringList());
    const QList<EasCalendarItem> up = changes.added + changes.changed;
    if (state == PhoneOnly::Edited && !up.isEmpty())
        QCOMPARE(up.first().location(), QStringLiteral("Room 2"));
    if (state == PhoneOnly::RefusedEdit && !up.isEmpty())
        QCOMPARE(up.first().location(), QStringLiteral("Refused room"));
    if (state == PhoneOnly::OccurrenceEdited && !up.isEmpty()) {
        QStringList subjects;
        for (const EasExceptionContainer &exception : up.first().exceptions())
            subjects << exception.subject();
        QVERIFY2(subjects.contains(QStringLiteral("Weekly planning, short")), qPrintable(subjects.join(QLatin1String(", "))));
    }
}

void tst_CalendarPhoneOnly::editMadeWhileTheRoadIsStoredOutlivesIt_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<bool>("ownEvent"); // the edited event is the phone's own, never sent, else the server's
    QTest::newRow("refused-key") << Road::RefusedKey << false;
    QTest::newRow("switched-off-and-on") << Road::SwitchedOffAndOn << false;
    QTest::newRow("hierarchy-restart") << Road::HierarchyRestart << false;
    QTest::newRow("folder-removed") << Road::FolderRemoved << false;
    QTest::newRow("only-folder-removed") << Road::OnlyFolderRemoved << false;
    // The phone's own event is kept and moved: the store writes it as it read it.
    QTest::newRow("own-event/folder-removed") << Road::FolderRemoved << true;
    QTest::newRow("own-event/only-folder-removed") << Road::OnlyFolderRemoved << true;
}

// The store read what only the phone holds and decided which of the
// server's events go; the calendar app saves an edit of one of those before
// the store writes. The edit is the phone's: it stays, as an edit made just
// before the road does, and goes up.
void tst_CalendarPhoneOnly::editMadeWhileTheRoadIsStoredOutlivesIt()
{
    QFETCH(Road, road);
    QFETCH(bool, ownEvent);

    const QString before = mFixture->notebookUid();
    const QString uid = ownEvent ? tst_CalendarPhoneOnly::ownEvent(before) : localIdOf(kFriday);
    QVERIFY(!uid.isEmpty());
    if (road == Road::FolderRemoved)
        QVERIFY(!mFixture->addFolder(kTeamId, QStringLiteral("Team")).isEmpty());
    bool written = false;
    mKCal::ExtendedStorage::setSaveStartHook([&]() {
        mKCal::ExtendedStorage::setSaveStartHook(nullptr);
        CalendarClient app;
        app.storage->loadNotebookIncidences(before);
        const Event::Ptr event = app.calendar->incidence(uid, QDateTime(), before).dynamicCast<Event>();
        if (!event)
            return;
        event->setLocation(QStringLiteral("Edited meanwhile"));
        event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(2));
        written = app.storage->save();
    });
    const auto noHook = qScopeGuard([] { mKCal::ExtendedStorage::setSaveStartHook(nullptr); });
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QList<EasFolderItem> none;
    QList<EasFolderItem> unchanged;
    QString notebook = before;
    QString folderId = CalendarStoreFixture::kFolderId;
    switch (road) {
    // Their drop keeps every event for the listing, which writes them.
    case Road::RefusedKey:
        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
        QVERIFY(listAgain(EasItemsCommon::RetakenAdds));
        QVERIFY(written);
        break;
    case Road::HierarchyRestart: {
        bool handled = false;
        QCOMPARE(FolderSyncRequest::restartHierarchy(mFixture->account(), handled),
                 FolderSyncRequest::HierarchyRestart::Restarted);
        QVERIFY(listAgain(EasItemsCommon::PlainAdds));
        QVERIFY(written);
        notebook = mFixture->notebookUid();
        break;
    }
    case Road::SwitchedOffAndOn:
        QVERIFY(switchCalendar(false));
        QVERIFY(written);
        QVERIFY(switchCalendar(true));
        QVERIFY(listAgain(EasItemsCommon::PlainAdds));
        notebook = mFixture->notebookUid();
        break;
    case Road::FolderRemoved:
    case Road::OnlyFolderRemoved:
        QVERIFY(mFixture->store()->updateFolders(none, unchanged, {CalendarStoreFixture::kFolderId}));
        QVERIFY(EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), {}, {},
                                                            {CalendarStoreFixture::kFolderId}));
        QVERIFY(written);
        if (road == Road::FolderRemoved) {
            folderId = kTeamId;
            notebook = EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), kTeamId).localId();
        } else {
            folderId.clear();
        }
        break;
    default:
        QFAIL("no such road here");
    }

    // Under any local id: the edit is somewhere on the phone.
    QStringList locations;
    {
        CalendarClient app;
        app.storage->loadNotebookIncidences(notebook);
        for (const KCalendarCore::Incidence::Ptr &incidence : app.calendar->incidences(notebook))
            locations << incidence->location();
    }
    QVERIFY2(locations.contains(QStringLiteral("Edited meanwhile")), qPrintable(locations.join(QLatin1String(" | "))));
    const Event::Ptr event = eventIn(notebook, uid);
    QVERIFY2(event, "the event edited while the road was stored is gone");
    QCOMPARE(event->location(), QStringLiteral("Edited meanwhile"));
    if (folderId.isEmpty())
        return;
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(folderId);
    QVERIFY(changes.queried);
    const QList<EasCalendarItem> up = changes.added + changes.changed;
    QCOMPARE(localIdsOf(up), QStringList{uid});
    QCOMPARE(up.first().location(), QStringLiteral("Edited meanwhile"));
}

void tst_CalendarPhoneOnly::dropThatCannotWriteFailsAndKeepsEveryMapping_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("refused-key") << Road::RefusedKey;
    QTest::newRow("hierarchy-restart") << Road::HierarchyRestart;
}

// The drop before the listing from "0" keeps every event, mapped, for the
// listing; the web deleted the company holiday, which the listing leaves
// out. It stays until the listing is whole, and its drop then writes:
// another process holds the calendar file's write lock past the busy
// time-out, so the drop fails and says so, and every event and mapping
// stays; once the file is free the drop goes through, and the other events
// keep their local ids.
void tst_CalendarPhoneOnly::dropThatCannotWriteFailsAndKeepsEveryMapping()
{
    QFETCH(Road, road);
    const QString file = SqliteWriteLock::fileOf(QStringLiteral("mkcal-"));
    QVERIFY(!file.isEmpty());
    const auto mappings = [this]() {
        return EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    };
    const QMap<QString, QString> mapped = mappings();
    QVERIFY(mapped.contains(kHoliday));
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    if (road == Road::RefusedKey) {
        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
    } else {
        bool handled = false;
        QCOMPARE(FolderSyncRequest::restartHierarchy(mFixture->account(), handled),
                 FolderSyncRequest::HierarchyRestart::Restarted);
    }
    QCOMPARE(mappings(), mapped);

    QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    QSet<QString> listed;
    for (auto it = listing.begin(); it != listing.end();) {
        if (it->serverId() == kHoliday) {
            it = listing.erase(it);
            continue;
        }
        listed.insert(it->serverId());
        ++it;
    }
    QVERIFY(mFixture->applyServerChanges(listing, {}, {},
                                         road == Road::RefusedKey ? EasItemsCommon::RetakenAdds
                                                                  : EasItemsCommon::PlainAdds));
    QCOMPARE(mappings(), mapped);
    QVERIFY(eventIn(folder.localId(), mapped.value(kHoliday)));

    std::unique_ptr<SqliteWriteLock> lock;
    mKCal::ExtendedStorage::setSaveStartHook([&]() {
        if (!lock)
            lock = std::make_unique<SqliteWriteLock>(file);
    });
    const auto noHook = qScopeGuard([] { mKCal::ExtendedStorage::setSaveStartHook(nullptr); });
    QVERIFY(!FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));
    QVERIFY(lock && lock->isHeld());
    lock.reset();
    mKCal::ExtendedStorage::setSaveStartHook(nullptr);
    QCOMPARE(mappings(), mapped);
    for (const QString &uid : mapped)
        QVERIFY2(eventIn(folder.localId(), uid), qPrintable(uid));

    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));
    QMap<QString, QString> left = mapped;
    left.remove(kHoliday);
    QCOMPARE(mappings(), left);
    QVERIFY(!eventIn(folder.localId(), mapped.value(kHoliday)));
    for (const QString &uid : qAsConst(left))
        QVERIFY2(eventIn(folder.localId(), uid), qPrintable(uid));
}

QMap<QString, int> tst_CalendarPhoneOnly::summariesIn(const QString &notebookUid)
{
    CalendarClient app;
    app.storage->loadNotebookIncidences(notebookUid);
    QMap<QString, int> counts;
    for (const Event::Ptr &event : app.calendar->events()) {
        if (!event->hasRecurrenceId() && app.calendar->notebook(event) == notebookUid)
            ++counts[event->summary()];
    }
    return counts;
}

// The calendar's key refused, the server lists it again from "0" under new
// item ids (as after the server renumbered it): each event the phone held
// is one event all along, before and after the listing is whole.
void tst_CalendarPhoneOnly::relistingUnderNewServerIdsKeepsOneEventEach()
{
    const QString notebook = mFixture->notebookUid();
    const QMap<QString, int> before = summariesIn(notebook);
    QVERIFY(!before.isEmpty());
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
    QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    QSet<QString> listed;
    for (EasCalendarItem &item : listing) {
        item.setServerId(QStringLiteral("new-") + item.serverId());
        listed.insert(item.serverId());
    }
    QVERIFY(mFixture->applyServerChanges(listing, {}, {}, EasItemsCommon::RetakenAdds));
    QCOMPARE(summariesIn(notebook), before);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));
    QCOMPARE(summariesIn(notebook), before);
}

// A second refused key comes while the first listing is not whole; the web
// deleted the company holiday meanwhile. The events keep their local ids
// over both drops, the holiday goes once the listing is whole, none doubles.
void tst_CalendarPhoneOnly::secondRefusedKeyBeforeTheListingIsWhole()
{
    const QString notebook = mFixture->notebookUid();
    QMap<QString, int> expected = summariesIn(notebook);
    const QMap<QString, QString> mapped =
            EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    const Event::Ptr holiday = eventIn(notebook, mapped.value(kHoliday));
    QVERIFY(holiday);
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
    QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    listing.erase(std::remove_if(listing.begin(), listing.end(),
                                 [](const EasCalendarItem &item) { return item.serverId() == kHoliday; }),
                  listing.end());
    QVERIFY(listing.size() >= 2);
    QVERIFY(mFixture->applyServerChanges(listing.mid(0, listing.size() / 2), {}, {}, EasItemsCommon::RetakenAdds));
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
    QSet<QString> listed;
    for (const EasCalendarItem &item : qAsConst(listing))
        listed.insert(item.serverId());
    QVERIFY(mFixture->applyServerChanges(listing, {}, {}, EasItemsCommon::RetakenAdds));
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));
    QMap<QString, QString> left = mapped;
    left.remove(kHoliday);
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId),
             left);
    if (--expected[holiday->summary()] == 0)
        expected.remove(holiday->summary());
    QCOMPARE(summariesIn(notebook), expected);
}

// The calendar service is switched off while the listing after a refused
// key is not whole, and on again: the user's unsent edit outlives it, and
// after the listing each event is there once.
void tst_CalendarPhoneOnly::switchedOffWhileTheListingIsNotWhole()
{
    const QString edited = make(PhoneOnly::Edited);
    QVERIFY(!edited.isEmpty());
    const QMap<QString, int> before = summariesIn(mFixture->notebookUid());
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
    const QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    QVERIFY(mFixture->applyServerChanges(listing.mid(0, listing.size() / 2), {}, {}, EasItemsCommon::RetakenAdds));
    QVERIFY(switchCalendar(false));
    QVERIFY(switchCalendar(true));
    QVERIFY(listAgain(EasItemsCommon::PlainAdds));
    const QString notebook = mFixture->notebookUid();
    const Event::Ptr event = eventIn(notebook, edited);
    QVERIFY2(event, "the unsent edit is gone");
    QCOMPARE(event->location(), QStringLiteral("Room 2"));
    QCOMPARE(summariesIn(notebook), before);
}

void tst_CalendarPhoneOnly::listingAfterADropSendsOnlyTheUsersChanges_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("refused-key") << Road::RefusedKey;
    QTest::newRow("hierarchy-restart") << Road::HierarchyRestart;
}

// The web moved the company holiday to another room while the calendar's
// key was refused; the user edited the month-end review on the phone. After
// the drop and the listing from "0" the holiday is the web's, under its
// local id, and only the user's edit goes up: no event the listing wrote
// passes for a change of the phone's.
void tst_CalendarPhoneOnly::listingAfterADropSendsOnlyTheUsersChanges()
{
    QFETCH(Road, road);
    const QString edited = make(PhoneOnly::Edited);
    QVERIFY(!edited.isEmpty());
    const QString holiday = localIdOf(kHoliday);
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    if (road == Road::RefusedKey) {
        QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
    } else {
        bool handled = false;
        QCOMPARE(FolderSyncRequest::restartHierarchy(mFixture->account(), handled),
                 FolderSyncRequest::HierarchyRestart::Restarted);
    }
    QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    QSet<QString> listed;
    for (EasCalendarItem &item : listing) {
        if (item.serverId() == kHoliday)
            item.setLocation(QStringLiteral("Web room"));
        listed.insert(item.serverId());
    }
    QVERIFY(mFixture->applyServerChanges(listing, {}, {}, EasItemsCommon::RetakenAdds));
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));

    const Event::Ptr web = eventIn(mFixture->notebookUid(), holiday);
    QVERIFY2(web, "the holiday lost its local id");
    QCOMPARE(web->location(), QStringLiteral("Web room"));
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(localIdsOf(changes.added), QStringList());
    QCOMPARE(localIdsOf(changes.changed), QStringList{edited});
    QCOMPARE(changes.deleted, QStringList());
}

void tst_CalendarPhoneOnly::listingThatMatchesWritesNothing_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("refused-key") << Road::RefusedKey;
    QTest::newRow("hierarchy-restart") << Road::HierarchyRestart;
    QTest::newRow("lost-reply-retake") << Road::LostReplyRetake;
}

// Listed again with nothing changed on either side since the last sync, no
// event of the calendar is written: each keeps the write it had.
void tst_CalendarPhoneOnly::listingThatMatchesWritesNothing()
{
    QFETCH(Road, road);
    quint64 before = 0;
    {
        CalendarClient app;
        QVERIFY(app.storage->writeSequence(&before));
    }
    QVERIFY(apply(road));
    QSet<quint64> earlier;
    for (quint64 sequence = 0; sequence <= before; ++sequence)
        earlier.insert(sequence);
    CalendarClient app;
    KCalendarCore::Incidence::List written;
    QVERIFY(app.storage->insertedIncidences(&written, QDateTime::fromSecsSinceEpoch(0), mFixture->notebookUid(),
                                            earlier));
    QStringList rewritten;
    for (const KCalendarCore::Incidence::Ptr &incidence : qAsConst(written))
        rewritten << incidence->summary();
    QCOMPARE(rewritten, QStringList());
}

// The team calendar holds the same events under the same server ids and
// UIDs. The personal calendar's key is refused and the web deleted its
// holiday: its drop and listing leave the team calendar as it was.
void tst_CalendarPhoneOnly::twinsInAnotherCalendarOutliveTheDrop()
{
    const QString team = mFixture->addFolder(kTeamId, QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    QList<EasCalendarItem> copies = CalendarStoreFixture::serverAdds(kEvents);
    for (EasCalendarItem &item : copies)
        item.setCollectionId(kTeamId);
    QVERIFY(mFixture->applyServerChanges(copies));
    const auto teamMapped = [this]() {
        return EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), kTeamId);
    };
    const QMap<QString, QString> teamBefore = teamMapped();
    QVERIFY(teamBefore.contains(kHoliday));
    const QMap<QString, int> teamEvents = summariesIn(team);

    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true));
    QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    QSet<QString> listed;
    listing.erase(std::remove_if(listing.begin(), listing.end(),
                                 [](const EasCalendarItem &item) { return item.serverId() == kHoliday; }),
                  listing.end());
    for (const EasCalendarItem &item : qAsConst(listing))
        listed.insert(item.serverId());
    QVERIFY(mFixture->applyServerChanges(listing, {}, {}, EasItemsCommon::RetakenAdds));
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));

    QVERIFY(localIdOf(kHoliday).isEmpty());
    QCOMPARE(teamMapped(), teamBefore);
    QCOMPARE(summariesIn(team), teamEvents);
    QVERIFY(eventIn(team, teamBefore.value(kHoliday)));
}

QTEST_GUILESS_MAIN(tst_CalendarPhoneOnly)
#include "tst_calendarphoneonly.moc"

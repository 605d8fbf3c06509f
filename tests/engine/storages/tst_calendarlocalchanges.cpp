#include "calendarstorefixture.h"

#include "databasetransaction.h"
#include "easdatabase.h"
#include "exchangeactivesync.h"
#include "exchangeactivesyncutils.h"
#include "foldersyncrequest.h"
#include "logcapture.h"
#include "phonezone.h"

#include <extendedstorage.h>

#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <optional>

using KCalendarCore::Event;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

const QString kEvents = QStringLiteral("calendar/sync-14.1-events.xml");
const QString kNothingToSend = QStringLiteral("No local updates are valid to upsync.");

QStringList serverIds(const QList<EasCalendarItem> &items)
{
    QStringList ids;
    for (const EasCalendarItem &item : items)
        ids << item.serverId();
    return ids;
}

// An edit stamped later than anything of the same second, as a user's edit a
// moment after the store's write is.
void stampLater(const KCalendarCore::Incidence::Ptr &incidence, int seconds = 2)
{
    incidence->setLastModified(QDateTime::currentDateTimeUtc().addSecs(seconds));
}

// An edit through the calendar app: the event loaded alone, changed by edit,
// stamped as stampLater does with these seconds (its stamp kept as it was
// without them), saved. False when the event is missing or the save fails.
bool editInApp(const QString &localId, const std::function<void(const Event::Ptr &)> &edit,
               std::optional<int> seconds = 2)
{
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr event = app.calendar->event(localId);
    if (!event)
        return false;
    const QDateTime stamp = event->lastModified();
    edit(event);
    if (seconds)
        stampLater(event, *seconds);
    else
        event->setLastModified(stamp);
    return app.storage->save();
}

// Series of the server in a zone other than the phone's, a timed one and
// an all-day one.
const QString kZonedTimed = QStringLiteral("zoned-timed");
const QString kZonedAllDay = QStringLiteral("zoned-all-day");

// A zone far from the phone's, where the days of an all-day event begin at
// another instant.
QTimeZone otherZoneThanThePhones()
{
    return QTimeZone(qgetenv("TZ") == "Pacific/Auckland" ? "Europe/Berlin" : "Pacific/Auckland");
}

QList<EasCalendarItem> zonedSeries()
{
    return {CalendarStoreFixture::zonedSeries(kZonedTimed, false, otherZoneThanThePhones()),
            CalendarStoreFixture::zonedSeries(kZonedAllDay, true, otherZoneThanThePhones())};
}

// The server's version of its event (the month-end review unless named)
// with this location.
QList<EasCalendarItem> serverVersion(const QString &location,
                                     const QString &serverId = QStringLiteral("fixture-last-friday"))
{
    for (EasCalendarItem item : CalendarStoreFixture::serverAdds(kEvents) + zonedSeries()) {
        if (item.serverId() == serverId) {
            item.setLocation(location);
            return {item};
        }
    }
    return {};
}

// Rows of a case in each of the phone's zones, for the month-end review (a
// series of its own zone) and the series of another zone than the phone's,
// timed and all-day: the columns phoneZone and serverId follow the case's.
template<typename Case>
void addZoneRows(const char *name, const Case &addCase)
{
    for (const QByteArray phone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland"}) {
        for (const QString &event : {QStringLiteral("fixture-last-friday"), kZonedTimed, kZonedAllDay}) {
            const QByteArray tag = QByteArray(name) + ", " + phone + " phone, " + event.toLatin1();
            addCase(QTest::newRow(tag.constData()) << phone << event);
        }
    }
}

} // namespace

class tst_CalendarLocalChanges : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ownWritesAnnounceNothing();
    void userEditIsAnnouncedOnceAndListedOnce_data();
    void userEditIsAnnouncedOnceAndListedOnce();
    void lookForChangesReadsOnlyWhatChanged();
    void editElsewhereIsFoundWhateverItsStamp_data();
    void editElsewhereIsFoundWhateverItsStamp();
    void writeWhileTheDaemonIsStoppedIsFound_data();
    void writeWhileTheDaemonIsStoppedIsFound();
    void windowOfAKilledDaemonIsNoEditOfThePhone_data();
    void windowOfAKilledDaemonIsNoEditOfThePhone();
    void calendarPutBackFromABackupIsTakenAsItIs_data();
    void calendarPutBackFromABackupIsTakenAsItIs();
    void recordOfAnEarlierBuildIsTakenOver();
    void newLocalEventIsListedAsAdded();
    void localDeletionsAreListed();
    void changedOccurrenceTravelsWithItsSeries();
    void changedSeriesKeepsItsExceptions();
    void editDuringUploadIsSentAgain();
    void editInTheSecondOfTheUploadedVersionIsSent();
    void refusedEventEditedASecondAfterItsReadGoesUp();
    void editInTheSecondOfTheQueryIsNotLost();
    void editInTheSecondOfTheStoresWriteIsSeen();
    void resyncKeepsOnlyTheDevicesOwnEvents();
    void resyncKeepsTheDevicesChangesOfServerEvents_data();
    void resyncKeepsTheDevicesChangesOfServerEvents();
    void relistedTwinsOfOneUidStayTwo();
    void untouchedSeriesRelistedUnderNewIdsKeepsOneOfEachOccurrence();
    void serverVersionLeavesAnEditReadLateAlone_data();
    void serverVersionLeavesAnEditReadLateAlone();
    void serverWindowLeavesAWriteMadeWhileItIsStoredAlone_data();
    void serverWindowLeavesAWriteMadeWhileItIsStoredAlone();
    void serverCopyOfAnUnsentEventTakesItsPlace_data();
    void serverCopyOfAnUnsentEventTakesItsPlace();
    void ownEventChangedAfterTheLostAnswerGoesUp_data();
    void ownEventChangedAfterTheLostAnswerGoesUp();
    void uploadedEventCleanedUpForAResyncComesBack();
    void rulesGoUpAndComeBackUnchanged_data();
    void rulesGoUpAndComeBackUnchanged();
    void eventMovedToALocalCalendarIsDeletedForTheAccount();
    void editOfAnUnreadableServerSeriesStaysOnThePhone();
    void sameServerIdInTwoFoldersStaysTwoEvents();
    void newIdTwiceInOneWindowMakesOneEvent();
    void removedExceptionSurvivesServerChangeOfSeries();
    void seriesWithAnEndDateComesBackWhole_data();
    void seriesWithAnEndDateComesBackWhole();
    void sameUidInALocalCalendarStaysACopy_data();
    void sameUidInALocalCalendarStaysACopy();
    void serverDeleteLeavesAnUnsentChangeToGoUpAsNew_data();
    void serverDeleteLeavesAnUnsentChangeToGoUpAsNew();
    void uploadedEditTakesTheServersLaterVersions_data();
    void uploadedEditTakesTheServersLaterVersions();
    void serverVersionsWinOverAnEditOfAnUnreadableSeries_data();
    void serverVersionsWinOverAnEditOfAnUnreadableSeries();
    void copyInAnotherCalendarOfTheAccountTakesItsServersVersions_data();
    void copyInAnotherCalendarOfTheAccountTakesItsServersVersions();
    void marksLeaveAnEditMadeMeanwhile_data();
    void marksLeaveAnEditMadeMeanwhile();

    // Moves between calendars.
    void eventMovedToAnotherFolderGoesUpAsDeleteAndAdd_data();
    void eventMovedToAnotherFolderGoesUpAsDeleteAndAdd();
    void serverRoadsLeaveAMovedEventWhereTheUserPutIt_data();
    void serverRoadsLeaveAMovedEventWhereTheUserPutIt();
    void lostAddOfAMovedEventIsNotDoubled_data();
    void lostAddOfAMovedEventIsNotDoubled();
    void eventMovedAwayAfterItsLostAddGoesUpAsDeleted_data();
    void eventMovedAwayAfterItsLostAddGoesUpAsDeleted();
    void newFoldersCopyOfAMovedEventBeforeItsAnswerIsThatEvent_data();
    void newFoldersCopyOfAMovedEventBeforeItsAnswerIsThatEvent();

private:
    // Moves the event of the server id into the notebook as the calendar
    // app does, with an edit or without; its local id, empty on failure.
    QString moveEvent(const QString &serverId, const QString &notebookUid, bool edited);
    // A calendar of the phone's own; its uid, empty on failure.
    static QString addLocalNotebook();
    // The summaries of the events in the notebook.
    static QStringList summariesIn(const QString &notebookUid);

    QString localIdOf(const QString &serverId) const;
    // The user's hour of "Dentist" on 3 February 2026 from start; its UID,
    // empty when it could not be saved.
    QString addDentist(const QDateTime &start);
    // The server's copy of such an event.
    static EasCalendarItem serverDentist(const QString &start, const QString &uid);
    // Waits for the store's check of a burst of storage notices.
    bool waitForCheck();
    // Stores the server's month-end review renamed there, as an Add (of
    // these ServerAdds) or a Change; false when the store fails.
    bool storeServerRename(int adds, bool asChange);
    // Accepts the upload of these changes and stores the server's echo of
    // their first added event, uid; false when either fails.
    bool echoAdded(const CalendarStoreFixture::LocalChanges &changes, const QString &uid);
    // A store of no events in place of init's, made in the phone zone the
    // test set; false when it does not start.
    bool startEmpty();
    // A store in the row's phone zone, the phone's zone till the test ends,
    // holding the fixture's events and the series of another zone; false
    // when it does not start.
    bool startInThePhonesZone();

    QScopedPointer<PhoneZone> mPhone;
    QScopedPointer<CalendarStoreFixture> mFixture;
    QScopedPointer<LogCapture> mLog;
};

void tst_CalendarLocalChanges::init()
{
    mFixture.reset(new CalendarStoreFixture);
    QVERIFY(mFixture->start());
    QVERIFY(mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents)));
    mLog.reset(new LogCapture);
}

bool tst_CalendarLocalChanges::startEmpty()
{
    mLog.reset();
    mFixture.reset(new CalendarStoreFixture);
    if (!mFixture->start())
        return false;
    mLog.reset(new LogCapture);
    return true;
}

bool tst_CalendarLocalChanges::startInThePhonesZone()
{
    QFETCH(QByteArray, phoneZone);
    mPhone.reset(new PhoneZone(phoneZone));
    return startEmpty() && mFixture->applyServerChanges(CalendarStoreFixture::serverAdds(kEvents) + zonedSeries());
}

void tst_CalendarLocalChanges::cleanup()
{
    mLog.reset();
    mFixture.reset();
    mPhone.reset();
}

QString tst_CalendarLocalChanges::addDentist(const QDateTime &start)
{
    CalendarClient app;
    Event::Ptr event(new Event);
    event->setSummary(QStringLiteral("Dentist"));
    event->setDtStart(start);
    event->setDtEnd(start.addSecs(3600));
    if (!app.calendar->addEvent(event, mFixture->notebookUid()) || !app.storage->save())
        return QString();
    return event->uid();
}

EasCalendarItem tst_CalendarLocalChanges::serverDentist(const QString &start, const QString &uid)
{
    EasCalendarItem copy;
    copy.setServerId(QStringLiteral("dentist"));
    copy.setCollectionId(CalendarStoreFixture::kFolderId);
    copy.setSubject(QStringLiteral("Dentist"));
    copy.setStartTime(start);
    copy.setEndTime(QStringLiteral("20260203T100000Z"));
    copy.setUid(uid);
    return copy;
}

QString tst_CalendarLocalChanges::localIdOf(const QString &serverId) const
{
    return EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).value(serverId);
}

bool tst_CalendarLocalChanges::storeServerRename(int adds, bool asChange)
{
    EasCalendarItem server;
    for (const EasCalendarItem &item : CalendarStoreFixture::serverAdds(kEvents)) {
        if (item.serverId() == QLatin1String("fixture-last-friday"))
            server = item;
    }
    server.setSubject(QStringLiteral("Month-end review, there"));
    QList<EasCalendarItem> added;
    QList<EasCalendarItem> changed;
    (asChange ? changed : added).append(server);
    return mFixture->applyServerChanges(added, changed, {}, EasItemsCommon::ServerAdds(adds));
}

bool tst_CalendarLocalChanges::echoAdded(const CalendarStoreFixture::LocalChanges &changes, const QString &uid)
{
    if (changes.added.isEmpty() || !mFixture->acceptUpload(changes))
        return false;
    EasCalendarItem echo = changes.added.first();
    echo.setServerId(EasDatabase::instance()->localToServerCalendarId(mFixture->accountId(), uid));
    return mFixture->applyServerChanges({}, {echo});
}

bool tst_CalendarLocalChanges::waitForCheck()
{
    return QTest::qWaitFor([this]() {
        return mLog->contains(QStringLiteral("Handle local updates"))
                && (mLog->contains(kNothingToSend) || mLog->contains(QStringLiteral("Found local updates in:")));
    }, 10000);
}

void tst_CalendarLocalChanges::ownWritesAnnounceNothing()
{
    QSignalSpy announced(mFixture->store(), &CalendarStorage::changesAvailable);
    QList<EasCalendarItem> again = CalendarStoreFixture::serverAdds(kEvents);
    for (EasCalendarItem &item : again)
        item.setLocation(QStringLiteral("Elsewhere"));
    QVERIFY(mFixture->applyServerChanges({}, again, {QStringLiteral("fixture-all-day")}));
    QVERIFY(waitForCheck());
    QVERIFY(mLog->contains(kNothingToSend));
    QCOMPARE(announced.count(), 0);

    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.added), QStringList());
    QCOMPARE(serverIds(changes.changed), QStringList());
    QCOMPARE(changes.deleted, QStringList());
}

void tst_CalendarLocalChanges::userEditIsAnnouncedOnceAndListedOnce_data()
{
    QTest::addColumn<bool>("readFirst"); // the store read the event before the edit

    QTest::newRow("edit") << false;
    // For a meeting answer's text: the edit is seen all the same.
    QTest::newRow("edit-of-an-event-the-store-read") << true;
}

void tst_CalendarLocalChanges::userEditIsAnnouncedOnceAndListedOnce()
{
    QFETCH(bool, readFirst);

    QSignalSpy announced(mFixture->store(), &CalendarStorage::changesAvailable);
    QVERIFY(waitForCheck());
    mLog->clear();
    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    if (readFirst)
        QVERIFY(!mFixture->store()->getEventIcal(localId, CalendarStoreFixture::kFolderId).isEmpty());
    QVERIFY(editInApp(localId, [](const Event::Ptr &event) {
        event->setSummary(QStringLiteral("Month-end review, longer"));
    }));
    QVERIFY(announced.wait(10000));
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.first().first().toStringList(), QStringList{mFixture->notebookUid()});

    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.deleted.isEmpty());
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("fixture-last-friday")});
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("Month-end review, longer"));
    QCOMPARE(changes.changed.first().collectionId(), CalendarStoreFixture::kFolderId);
    QVERIFY(changes.changed.first().exceptions().isEmpty());

    mLog->clear();
    QVERIFY(mFixture->acceptUpload(changes));
    QVERIFY(waitForCheck());
    QCOMPARE(announced.count(), 1);
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.changed.isEmpty());
    QVERIFY(changes.deleted.isEmpty());
}

// The look for the device's changes, before each window and after each
// notice of the storage, costs what changed, not the calendar: in one of
// 1,000 synchronised events it reads the one the user edited.
void tst_CalendarLocalChanges::lookForChangesReadsOnlyWhatChanged()
{
    QList<EasCalendarItem> many;
    for (int i = 0; i < 1000; ++i) {
        EasCalendarItem item = serverDentist(QStringLiteral("20260203T090000Z"), QStringLiteral("many-%1").arg(i));
        item.setServerId(QStringLiteral("many-%1").arg(i));
        many.append(item);
    }
    QVERIFY(mFixture->applyServerChanges(many));
    QVERIFY(mFixture->store()->setSyncTime(mFixture->notebookUid(), QDateTime::currentSecsSinceEpoch()));
    QSignalSpy announced(mFixture->store(), &CalendarStorage::changesAvailable);
    const QString localId = localIdOf(QStringLiteral("many-500"));
    QVERIFY(editInApp(localId, [](const Event::Ptr &event) { event->setSummary(QStringLiteral("Dentist, moved")); }));
    QVERIFY(announced.wait(10000));

    QLoggingCategory::setFilterRules(QStringLiteral("mkcal.debug=true"));
    const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QStringLiteral("mkcal.debug=false")); });
    mLog->clear();
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("many-500")});
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("Dentist, moved"));
    QCOMPARE(mLog->containing(QStringLiteral("Parsing an incidence")).size(), 1);
}

void tst_CalendarLocalChanges::editElsewhereIsFoundWhateverItsStamp_data()
{
    QTest::addColumn<std::optional<int>>("seconds"); // the app's stamp from now; none: kept as it was
    QTest::addColumn<QString>("serverChange"); // of the event the store then stores, if any

    // The app's clock behind, a backup put back.
    QTest::newRow("stamped an hour back") << std::optional<int>(-3600) << QString();
    QTest::newRow("stamp kept") << std::optional<int>() << QString();
    QTest::newRow("stamped an hour ahead, then a store write")
            << std::optional<int>(3600) << QStringLiteral("fixture-all-day");
    QTest::newRow("stamp kept, then the server's change of the event")
            << std::optional<int>() << QStringLiteral("fixture-last-friday");
}

// What another process writes after the last synchronisation's query is the
// device's change, whatever last-modified time it carries; once gone up, it
// and the store's own writes are not read again.
void tst_CalendarLocalChanges::editElsewhereIsFoundWhateverItsStamp()
{
    QFETCH(std::optional<int>, seconds);
    QFETCH(QString, serverChange);

    QVERIFY(waitForCheck());
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(mFixture->acceptUpload(changes));

    QSignalSpy announced(mFixture->store(), &CalendarStorage::changesAvailable);
    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    QVERIFY(editInApp(localId, [](const Event::Ptr &event) { event->setSummary(QStringLiteral("Edited elsewhere")); },
                      seconds));
    if (!serverChange.isEmpty())
        QVERIFY(mFixture->applyServerChanges({}, serverVersion(QStringLiteral("Elsewhere"), serverChange)));
    QVERIFY(announced.wait(10000));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("fixture-last-friday")});
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("Edited elsewhere"));
    QVERIFY(mFixture->acceptUpload(changes));

    QVERIFY(mFixture->applyServerChanges(
            {}, serverVersion(QStringLiteral("Back home"), QStringLiteral("fixture-all-day"))));
    QLoggingCategory::setFilterRules(QStringLiteral("mkcal.debug=true"));
    const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QStringLiteral("mkcal.debug=false")); });
    mLog->clear();
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.changed.isEmpty());
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.deleted.isEmpty());
    QCOMPARE(mLog->containing(QStringLiteral("Parsing an incidence")).size(), 0);
}

void tst_CalendarLocalChanges::writeWhileTheDaemonIsStoppedIsFound_data()
{
    QTest::addColumn<QString>("write"); // made while the daemon is stopped: edit, delete or none
    QTest::addColumn<std::optional<int>>("seconds"); // the edit's stamp from now; none: kept as it was
    QTest::addColumn<bool>("ownWriteFirst"); // the daemon stores a server version before it stops
    QTest::addColumn<QStringList>("changed"); // what goes up then
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<QString>("location"); // of the event after the server's next change; empty: gone

    const QStringList event{QStringLiteral("fixture-last-friday")};
    QTest::newRow("edit keeping its stamp")
            << QStringLiteral("edit") << std::optional<int>() << true << event << QStringList() << QStringLiteral("Office");
    QTest::newRow("edit stamped an hour back")
            << QStringLiteral("edit") << std::optional<int>(-3600) << false << event << QStringList()
            << QStringLiteral("Office");
    QTest::newRow("deletion") << QStringLiteral("delete") << std::optional<int>() << true << QStringList() << event
                              << QString();
    QTest::newRow("the daemon's own write, nothing else")
            << QString() << std::optional<int>() << true << QStringList() << QStringList()
            << QStringLiteral("Back home");
}

// The daemon knows its own writes again after a stop: what another process
// wrote meanwhile goes up whatever its stamp, and the server's next version
// does not overwrite it; its own writes before the stop do not go up.
void tst_CalendarLocalChanges::writeWhileTheDaemonIsStoppedIsFound()
{
    QFETCH(QString, write);
    QFETCH(std::optional<int>, seconds);
    QFETCH(bool, ownWriteFirst);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, deleted);
    QFETCH(QString, location);

    QVERIFY(waitForCheck());
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(mFixture->acceptUpload(changes));
    if (ownWriteFirst)
        QVERIFY(mFixture->applyServerChanges({}, serverVersion(QStringLiteral("Office"))));

    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    bool written = true;
    QVERIFY(mFixture->restart([&]() {
        if (write == QLatin1String("edit")) {
            written = editInApp(localId, [](const Event::Ptr &event) {
                event->setSummary(QStringLiteral("Edited while stopped"));
                event->setLocation(QStringLiteral("Office"));
            }, seconds);
        } else if (write == QLatin1String("delete")) {
            CalendarClient app;
            app.storage->load(localId);
            const Event::Ptr event = app.calendar->event(localId);
            written = event && app.calendar->deleteEvent(event) && app.storage->save();
        }
    }));
    QVERIFY(written);

    QVERIFY(mFixture->applyServerChanges({}, serverVersion(QStringLiteral("Back home"))));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), changed);
    QCOMPARE(changes.deleted, deleted);
    QVERIFY(changes.added.isEmpty());
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr event = app.calendar->event(localId);
    QCOMPARE(event ? event->location() : QString(), location);
    if (!changed.isEmpty())
        QCOMPARE(changes.changed.first().subject(), QStringLiteral("Edited while stopped"));
}

void tst_CalendarLocalChanges::windowOfAKilledDaemonIsNoEditOfThePhone_data()
{
    QTest::addColumn<bool>("retakenAsAdds"); // the server's next version comes in a listing from "0"
    QTest::addColumn<QString>("editAfter"); // the user's edit while the daemon is stopped, if any
    QTest::addColumn<QStringList>("changed"); // what goes up then
    QTest::addColumn<QString>("location"); // of the event in the end

    const QStringList event{QStringLiteral("fixture-last-friday")};
    QTest::newRow("listing from 0") << true << QString() << QStringList() << QStringLiteral("Back home");
    QTest::newRow("server change") << false << QString() << QStringList() << QStringLiteral("Back home");
    QTest::newRow("edited after, stamp kept")
            << true << QStringLiteral("Edited while stopped") << event << QStringLiteral("Office");
}

// The daemon killed while it stores a window, after the calendar took the
// server's versions and before the window's mappings and key were
// committed: those versions are the server's, not the phone's, and the
// server's newer one replaces them; an edit made after them still goes up.
void tst_CalendarLocalChanges::windowOfAKilledDaemonIsNoEditOfThePhone()
{
    QFETCH(bool, retakenAsAdds);
    QFETCH(QString, editAfter);
    QFETCH(QStringList, changed);
    QFETCH(QString, location);

    QVERIFY(waitForCheck());
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(mFixture->acceptUpload(changes));
    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    {
        // The request's transaction around the window, never committed.
        const std::unique_ptr<DatabaseTransaction> window = EasDatabase::instance()->transaction();
        QVERIFY(mFixture->applyServerChanges({}, serverVersion(QStringLiteral("Office"))));
    }
    // The version before was stored a while before that window.
    EasCalendarItem before = serverVersion(QString()).first();
    before.setLocalId(localId);
    before.setLocalTimestamp(EasDatabase::instance()->calendarItemUpdateTime(mFixture->accountId(), localId) - 3600);
    QVERIFY(EasDatabase::instance()->calendarItemsChanges(mFixture->accountId(), {}, {before}, {}, {},
                                                          CalendarStoreFixture::kFolderId));
    bool written = true;
    QVERIFY(mFixture->restart([&]() {
        if (!editAfter.isEmpty())
            written = editInApp(localId, [&](const Event::Ptr &event) { event->setSummary(editAfter); }, {});
    }));
    QVERIFY(written);

    const QList<EasCalendarItem> next = serverVersion(QStringLiteral("Back home"));
    QVERIFY(retakenAsAdds ? mFixture->applyServerChanges(next, {}, {}, EasItemsCommon::RetakenAfterLostReply)
                          : mFixture->applyServerChanges({}, next));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), changed);
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.deleted.isEmpty());
    if (!changed.isEmpty())
        QCOMPARE(changes.changed.first().subject(), editAfter);
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr event = app.calendar->event(localId);
    QCOMPARE(event ? event->location() : QString(), location);
}

void tst_CalendarLocalChanges::calendarPutBackFromABackupIsTakenAsItIs_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<QString>("serverId"); // of the event the backup and the user change
    QTest::addColumn<bool>("edit"); // the user edits the event once the backup is back
    QTest::addColumn<bool>("laterBackup"); // taken after the server's "Office" was stored
    QTest::addColumn<QString>("location"); // of the event in the end

    addZoneRows("edited with the stamp of the last synced version",
                [](QTestData &row) { row << true << false << QStringLiteral("Office"); });
    addZoneRows("put back only", [](QTestData &row) { row << false << false << QString(); });
    addZoneRows("put back a server version", [](QTestData &row) { row << false << true << QStringLiteral("Office"); });
}

// The calendar file put back from a backup while the daemon is stopped: an
// edit made then goes up whatever its stamp, and so does every event that
// differs from the version last synchronised; the server's next version
// does not overwrite them.
void tst_CalendarLocalChanges::calendarPutBackFromABackupIsTakenAsItIs()
{
    QFETCH(QString, serverId);
    QFETCH(bool, edit);
    QFETCH(bool, laterBackup);
    QFETCH(QString, location);

    QVERIFY(startInThePhonesZone());
    QVERIFY(waitForCheck());
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(mFixture->acceptUpload(changes));
    QStringList later{QStringLiteral("Office"), QStringLiteral("Office, 2nd floor")};
    if (laterBackup)
        QVERIFY(mFixture->applyServerChanges({}, serverVersion(later.takeFirst(), serverId)));
    const QString file = mKCal::ExtendedStorage::defaultDatabasePath();
    const QStringList parts{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    QTemporaryDir backups;
    QVERIFY(backups.isValid());
    const QString backup = backups.filePath(QStringLiteral("backup"));
    QVERIFY(mFixture->restart([&]() {
        for (const QString &part : parts)
            QFile::copy(file + part, backup + part);
    }));
    QVERIFY(QFile::exists(backup));
    // Later versions of the server, stored and synchronised.
    for (const QString &version : qAsConst(later))
        QVERIFY(mFixture->applyServerChanges({}, serverVersion(version, serverId)));

    const QString localId = localIdOf(serverId);
    // They were stored a while after the backup.
    EasCalendarItem last = serverVersion(QStringLiteral("Office, 2nd floor"), serverId).first();
    last.setLocalId(localId);
    last.setLocalTimestamp(EasDatabase::instance()->calendarItemUpdateTime(mFixture->accountId(), localId) + 3600);
    QVERIFY(EasDatabase::instance()->calendarItemsChanges(mFixture->accountId(), {}, {last}, {}, {},
                                                          CalendarStoreFixture::kFolderId));
    const unsigned int synced = last.localTimestamp();
    bool written = true;
    QVERIFY(mFixture->restart([&]() {
        for (const QString &part : parts) {
            QFile::remove(file + part);
            if (QFile::exists(backup + part))
                written = QFile::copy(backup + part, file + part) && written;
        }
        if (edit) {
            CalendarClient app;
            app.storage->load(localId);
            const Event::Ptr event = app.calendar->event(localId);
            written = event && written;
            if (event) {
                event->setSummary(QStringLiteral("Edited after the backup"));
                event->setLocation(QStringLiteral("Office"));
                event->setLastModified(QDateTime::fromSecsSinceEpoch(synced, Qt::UTC));
                written = app.storage->save() && written;
            }
        }
    }));
    QVERIFY(written);

    QVERIFY(mFixture->applyServerChanges({}, serverVersion(QStringLiteral("Back home"), serverId)));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), QStringList{serverId});
    QCOMPARE(changes.changed.first().location(), location);
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.deleted.isEmpty());
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr event = app.calendar->event(localId);
    QVERIFY(event);
    QCOMPARE(event->location(), location);
    // Its days and hours are the server's wherever the phone is.
    const QDateTime serverStart =
            ExchangeActiveSync::dateTimeFromString(serverVersion(location, serverId).first().startTime());
    if (serverId == kZonedAllDay) {
        QVERIFY(event->allDay());
        QCOMPARE(event->dtStart().date(), serverStart.toTimeZone(otherZoneThanThePhones()).date());
    } else {
        QCOMPARE(event->dtStart().toUTC(), serverStart);
    }
}

// Earlier builds kept the record of the daemon's own writes in the engine
// database: an edit made while the daemon is stopped, stamped as the version
// the daemon wrote, is still found once the daemon is a newer build.
void tst_CalendarLocalChanges::recordOfAnEarlierBuildIsTakenOver()
{
    QVERIFY(waitForCheck());
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(mFixture->acceptUpload(changes));
    QList<EasCalendarItem> server;
    for (EasCalendarItem item : CalendarStoreFixture::serverAdds(kEvents)) {
        if (item.serverId() == QLatin1String("fixture-last-friday"))
            server.append(item);
    }
    QCOMPARE(server.size(), 1);
    server.first().setLocation(QStringLiteral("Office"));
    QVERIFY(mFixture->applyServerChanges({}, server));

    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    const quint64 accountId = mFixture->accountId();
    bool written = false;
    QVERIFY(mFixture->restart([&]() {
        QSet<quint64> own;
        QSet<quint64> echoes;
        quint64 from = 0;
        bool begun = false;
        {
            CalendarClient app;
            written = app.storage->writesOf(CalendarStorageImpl::writerName(accountId, false), &own, &from, &begun)
                    && app.storage->writesOf(CalendarStorageImpl::writerName(accountId, true), &echoes, &from, &begun)
                    && begun && !echoes.isEmpty();
        }
        // The files as the earlier build left them.
        const auto run = [](const QString &path, const QStringList &statements) {
            bool ok = true;
            {
                QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
                file.setDatabaseName(path);
                ok = file.open();
                for (const QString &statement : statements)
                    ok = ok && QSqlQuery(file).exec(statement);
            }
            QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
            return ok;
        };
        QStringList rows{QStringLiteral("DELETE FROM calendar_writes"),
                         QStringLiteral("INSERT INTO calendar_writes VALUES (%1, %2, 2)").arg(accountId).arg(from)};
        for (const quint64 sequence : own)
            rows << QStringLiteral("INSERT INTO calendar_writes VALUES (%1, %2, 0)").arg(accountId).arg(sequence);
        for (const quint64 sequence : echoes)
            rows << QStringLiteral("INSERT INTO calendar_writes VALUES (%1, %2, 1)").arg(accountId).arg(sequence);
        written = written
                && run(QDir::homePath() + QStringLiteral("/.local/share/system/privileged/eas-tessaril/tessaril_eas.db"),
                       rows)
                && run(mKCal::ExtendedStorage::defaultDatabasePath(),
                       {QStringLiteral("DROP TABLE writers"), QStringLiteral("DROP TABLE writes")});
        written = written && editInApp(localId, [](const Event::Ptr &event) {
            event->setSummary(QStringLiteral("Edited while stopped"));
        }, {});
    }));
    QVERIFY(written);

    server.first().setLocation(QStringLiteral("Back home"));
    QVERIFY(mFixture->applyServerChanges({}, server));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("fixture-last-friday")});
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("Edited while stopped"));
    QCOMPARE(changes.changed.first().location(), QStringLiteral("Office"));
}

void tst_CalendarLocalChanges::newLocalEventIsListedAsAdded()
{
    QSignalSpy announced(mFixture->store(), &CalendarStorage::changesAvailable);
    {
        CalendarClient app;
        Event::Ptr event(new Event);
        event->setSummary(QStringLiteral("Dentist"));
        event->setDtStart(QDateTime(QDate(2026, 2, 3), QTime(8, 0), QTimeZone("Europe/Helsinki")));
        event->setDtEnd(QDateTime(QDate(2026, 2, 3), QTime(9, 0), QTimeZone("Europe/Helsinki")));
        event->setSecrecy(KCalendarCore::Incidence::SecrecyPrivate);
        // Made before the synchronisation's second: a version read in its own
        // second goes once more.
        event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(-2));
        QVERIFY(app.calendar->addEvent(event, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
    }
    QVERIFY(announced.wait(10000));

    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.changed.isEmpty());
    QCOMPARE(changes.added.size(), 1);
    const EasCalendarItem item = changes.added.first();
    QVERIFY(item.serverId().isEmpty());
    QCOMPARE(item.subject(), QStringLiteral("Dentist"));
    QCOMPARE(item.startTime(), QStringLiteral("20260203T060000Z"));
    QCOMPARE(item.sensitivity(), EasCalendarItemCommon::SensitivityPrivate);
    QVERIFY(!item.timezone().isEmpty());
    QCOMPARE(item.collectionId(), CalendarStoreFixture::kFolderId);

    QVERIFY(mFixture->acceptUpload(changes));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.changed.isEmpty());
}

void tst_CalendarLocalChanges::localDeletionsAreListed()
{
    const QString holiday = localIdOf(QStringLiteral("fixture-all-day"));
    const QString meeting = localIdOf(QStringLiteral("fixture-weekly-meeting"));
    const QDateTime moved(QDate(2026, 4, 6), QTime(9, 30), QTimeZone("Europe/Berlin"));
    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        QVERIFY(app.calendar->deleteEvent(app.calendar->event(holiday)));
        QVERIFY(app.calendar->deleteEvent(app.calendar->event(meeting, moved)));
        QVERIFY(app.storage->save());
    }
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.deleted, QStringList{QStringLiteral("fixture-all-day")});
    QVERIFY(changes.added.isEmpty());
    // The removed changed occurrence travels as a deleted exception of its
    // series, beside the occurrence the server had deleted already.
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("fixture-weekly-meeting")});
    QStringList deletedOccurrences;
    for (const EasExceptionContainer &exception : changes.changed.first().exceptions()) {
        QCOMPARE(int(exception.deleted()), 1);
        deletedOccurrences << exception.exceptionStartTime();
    }
    deletedOccurrences.sort();
    QCOMPARE(deletedOccurrences, QStringList({QStringLiteral("20260330T073000Z"), QStringLiteral("20260406T073000Z")}));
}

void tst_CalendarLocalChanges::changedOccurrenceTravelsWithItsSeries()
{
    const QString meeting = localIdOf(QStringLiteral("fixture-weekly-meeting"));
    const QDateTime occurrence(QDate(2026, 4, 20), QTime(9, 30), QTimeZone("Europe/Berlin"));
    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        const Event::Ptr series = app.calendar->event(meeting);
        const Event::Ptr exception = app.calendar->dissociateSingleOccurrence(series, occurrence).staticCast<Event>();
        QVERIFY(exception);
        exception->setSummary(QStringLiteral("Weekly planning, short"));
        exception->setDtEnd(occurrence.addSecs(1800));
        stampLater(exception);
        QVERIFY(app.calendar->addEvent(exception, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
    }
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("fixture-weekly-meeting")});
    QStringList starts;
    for (const EasExceptionContainer &exception : changes.changed.first().exceptions()) {
        if (exception.exceptionStartTime() == QLatin1String("20260420T073000Z")) {
            QCOMPARE(exception.subject(), QStringLiteral("Weekly planning, short"));
            QCOMPARE(exception.endTime(), QStringLiteral("20260420T080000Z"));
        }
        starts << exception.exceptionStartTime();
    }
    QVERIFY2(starts.contains(QStringLiteral("20260420T073000Z")), qPrintable(starts.join(QLatin1Char(' '))));
    // The occurrence the server had moved goes too: the server takes the
    // change's exceptions for all of them.
    QVERIFY2(starts.contains(QStringLiteral("20260406T073000Z")), qPrintable(starts.join(QLatin1Char(' '))));
}

// The series edited alone: its change still carries the moved occurrence with
// its own fields and the removed one.
void tst_CalendarLocalChanges::changedSeriesKeepsItsExceptions()
{
    const QString meeting = localIdOf(QStringLiteral("fixture-weekly-meeting"));
    // The server's events were stored before the last synchronisation: only
    // what is edited after it counts as changed.
    QVERIFY(mFixture->store()->setSyncTime(mFixture->notebookUid(), QDateTime::currentSecsSinceEpoch() + 1));
    QVERIFY(editInApp(meeting, [](const Event::Ptr &series) {
        series->setSummary(QStringLiteral("Weekly planning, renamed"));
    }, 3));
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("fixture-weekly-meeting")});
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("Weekly planning, renamed"));
    QMap<QString, EasExceptionContainer> exceptions;
    for (const EasExceptionContainer &exception : changes.changed.first().exceptions())
        exceptions.insert(exception.exceptionStartTime(), exception);
    QCOMPARE(exceptions.keys(), QStringList({QStringLiteral("20260330T073000Z"), QStringLiteral("20260406T073000Z")}));
    QCOMPARE(int(exceptions.first().deleted()), 1);
    QCOMPARE(int(exceptions.last().deleted()), 0);
    QCOMPARE(exceptions.last().subject(), QStringLiteral("Weekly planning (moved)"));
}

void tst_CalendarLocalChanges::editDuringUploadIsSentAgain()
{
    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    CalendarClient app;
    app.storage->load(localId);
    Event::Ptr event = app.calendar->event(localId);
    event->setSummary(QStringLiteral("First edit"));
    stampLater(event, 2);
    QVERIFY(app.storage->save());

    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.changed.size(), 1);
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("First edit"));

    // While the upload is on its way.
    event->setSummary(QStringLiteral("Second edit"));
    stampLater(event, 4);
    QVERIFY(app.storage->save());
    QVERIFY(mFixture->acceptUpload(changes));

    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.changed.size(), 1);
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("Second edit"));
}

// The calendar dates an edit by its second: one made after the upload in the
// second the uploaded version was read is sent all the same.
void tst_CalendarLocalChanges::editInTheSecondOfTheUploadedVersionIsSent()
{
    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    CalendarClient app;
    app.storage->load(localId);
    Event::Ptr event = app.calendar->event(localId);
    event->setSummary(QStringLiteral("First edit"));
    event->setLastModified(QDateTime::currentDateTimeUtc());
    QVERIFY(app.storage->save());
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.changed.size(), 1);
    QVERIFY(mFixture->acceptUpload(changes));

    event->setSummary(QStringLiteral("Second edit"));
    event->setLastModified(QDateTime::fromSecsSinceEpoch(changes.queryTime + 1, Qt::UTC));
    QVERIFY(app.storage->save());
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.changed.size(), 1);
    QCOMPARE(changes.changed.first().subject(), QStringLiteral("Second edit"));
}

// A new event the server refused, edited a second after the upload read it:
// the edit is the user's answer to the refusal and goes up.
void tst_CalendarLocalChanges::refusedEventEditedASecondAfterItsReadGoesUp()
{
    const QDateTime read = QDateTime::currentDateTimeUtc().addSecs(-10);
    QString uid;
    {
        CalendarClient app;
        Event::Ptr event(new Event);
        event->setSummary(QStringLiteral("Refused"));
        event->setDtStart(QDateTime(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC));
        event->setDtEnd(QDateTime(QDate(2026, 2, 3), QTime(10, 0), Qt::UTC));
        event->setLastModified(read);
        QVERIFY(app.calendar->addEvent(event, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
        uid = event->uid();
    }
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.added.size(), 1);
    {
        CalendarClient app;
        QVERIFY(app.storage->load(uid));
        const Event::Ptr event = app.calendar->event(uid);
        event->setLocation(QStringLiteral("Fixed"));
        event->setLastModified(read.addSecs(1));
        QVERIFY(app.storage->save());
    }
    QVERIFY(mFixture->store()->keepOnDevice(changes.added, {QStringLiteral("The server refused the event (status 6)")}));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.added.size(), 1);
    QCOMPARE(changes.added.first().location(), QStringLiteral("Fixed"));
}

void tst_CalendarLocalChanges::editInTheSecondOfTheQueryIsNotLost()
{
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty());
    QVERIFY(mFixture->acceptUpload(changes));

    // Made in the second the query ran (or the next), after its reads.
    {
        CalendarClient app;
        Event::Ptr event(new Event);
        event->setSummary(QStringLiteral("Made while querying"));
        event->setDtStart(QDateTime(QDate(2026, 2, 3), QTime(8, 0), Qt::UTC));
        event->setDtEnd(QDateTime(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC));
        QVERIFY(app.calendar->addEvent(event, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
    }
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.added.size(), 1);
    QCOMPARE(changes.added.first().subject(), QStringLiteral("Made while querying"));
}

// The calendar dates an edit by its second: one made in the second the store
// wrote the server's change is the user's all the same, for a series and for
// an occurrence alike.
void tst_CalendarLocalChanges::editInTheSecondOfTheStoresWriteIsSeen()
{
    QList<EasCalendarItem> again = CalendarStoreFixture::serverAdds(kEvents);
    for (EasCalendarItem &item : again)
        item.setLocation(QStringLiteral("Elsewhere"));
    QVERIFY(mFixture->applyServerChanges({}, again));
    const QDateTime edited = QDateTime::currentDateTimeUtc();
    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        const Event::Ptr event = app.calendar->event(localIdOf(QStringLiteral("fixture-last-friday")));
        QVERIFY(event);
        event->setSummary(QStringLiteral("Month-end review, moved"));
        event->setLastModified(edited);
        const QDateTime occurrence(QDate(2026, 4, 20), QTime(9, 30), QTimeZone("Europe/Berlin"));
        const Event::Ptr series = app.calendar->event(localIdOf(QStringLiteral("fixture-weekly-meeting")));
        const Event::Ptr exception = app.calendar->dissociateSingleOccurrence(series, occurrence).staticCast<Event>();
        QVERIFY(exception);
        exception->setSummary(QStringLiteral("Weekly planning, short"));
        exception->setLastModified(edited);
        series->setLastModified(edited);
        QVERIFY(app.calendar->addEvent(exception, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
    }
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QStringList changed = serverIds(changes.changed);
    changed.sort();
    QCOMPARE(changed, QStringList({QStringLiteral("fixture-last-friday"), QStringLiteral("fixture-weekly-meeting")}));
}

// A resync takes the server's events away, also those a synchronisation cut
// short stored without recording them, and keeps the device's own new ones.
void tst_CalendarLocalChanges::resyncKeepsOnlyTheDevicesOwnEvents()
{
    {
        CalendarClient app;
        Event::Ptr event(new Event);
        event->setSummary(QStringLiteral("Dentist"));
        event->setDtStart(QDateTime(QDate(2026, 2, 3), QTime(8, 0), Qt::UTC));
        event->setDtEnd(QDateTime(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC));
        QVERIFY(app.calendar->addEvent(event, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
    }
    QList<EasCalendarItem> unrecorded;
    for (EasCalendarItem item : CalendarStoreFixture::serverAdds(kEvents)) {
        item.setServerId(QStringLiteral("cut-") + item.serverId());
        // The server may send an event without a UID: the first comes so.
        item.setUid(unrecorded.isEmpty() ? QString() : QStringLiteral("cut-") + item.uid());
        unrecorded.append(item);
    }
    QList<EasCalendarItem> none;
    QStringList stale;
    QVERIFY(mFixture->store()->updateItems(CalendarStoreFixture::kFolderId, unrecorded, none, {}, stale));

    mFixture->store()->cleanUpFolder(
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId));
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QStringList left;
    for (const Event::Ptr &event : app.calendar->events())
        left.append(event->summary());
    QCOMPARE(left, QStringList{QStringLiteral("Dentist")});
}

void tst_CalendarLocalChanges::resyncKeepsTheDevicesChangesOfServerEvents_data()
{
    QTest::addColumn<QString>("prefix"); // of the server ids the server gives when taken again
    QTest::addColumn<bool>("twins"); // another calendar holds events of the first ids
    QTest::addColumn<bool>("serverEdit"); // the server changed every event since

    QTest::newRow("same-server-ids") << QString() << false << false;
    QTest::newRow("new-server-ids") << QStringLiteral("again-") << false << false;
    QTest::newRow("new-server-ids, old ids in another calendar") << QStringLiteral("again-") << true << false;
    QTest::newRow("same-server-ids, changed on the server") << QString() << false << true;
    QTest::newRow("new-server-ids, changed on the server") << QStringLiteral("again-") << false << true;
}

// A folder taken again keeps the events changed or removed on the device,
// an exception's removal among them, with their local ids; the server's
// copies, found by server id or else by UID, give way, and the changes are
// listed for upload as before, under the server's ids. An event untouched
// on the device takes the server's version under its local id.
void tst_CalendarLocalChanges::resyncKeepsTheDevicesChangesOfServerEvents()
{
    QFETCH(QString, prefix);
    QFETCH(bool, twins);
    QFETCH(bool, serverEdit);
    const QString remote = localIdOf(QStringLiteral("fixture-all-day-weekly"));
    const QString friday = localIdOf(QStringLiteral("fixture-last-friday"));
    const QString holiday = localIdOf(QStringLiteral("fixture-all-day"));
    const QString meeting = localIdOf(QStringLiteral("fixture-weekly-meeting"));
    if (twins) {
        // The server numbers each folder's items on its own.
        QVERIFY(!mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team")).isEmpty());
        QList<EasCalendarItem> team = CalendarStoreFixture::serverAdds(kEvents);
        for (EasCalendarItem &item : team) {
            item.setCollectionId(QStringLiteral("team"));
            item.setUid(QStringLiteral("team-") + item.uid());
        }
        QVERIFY(mFixture->applyServerChanges(team));
    }
    const QDateTime moved(QDate(2026, 4, 6), QTime(9, 30), QTimeZone("Europe/Berlin"));
    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        const Event::Ptr event = app.calendar->event(friday);
        event->setSummary(QStringLiteral("Month-end review, longer"));
        stampLater(event);
        QVERIFY(app.calendar->deleteEvent(app.calendar->event(holiday)));
        QVERIFY(app.calendar->deleteEvent(app.calendar->event(meeting, moved)));
        QVERIFY(app.storage->save());
    }
    const CalendarStoreFixture::LocalChanges before = mFixture->localChanges();
    QVERIFY(before.queried);

    QStringList kept;
    mFixture->store()->cleanUpFolder(
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId),
            &kept);
    kept.sort();
    // The untouched one too: the listing finds it under its local id.
    const QStringList expected{QStringLiteral("fixture-all-day"), QStringLiteral("fixture-all-day-weekly"),
                               QStringLiteral("fixture-last-friday"), QStringLiteral("fixture-weekly-meeting")};
    QCOMPARE(kept, expected);
    QStringList dropped = EasDatabase::instance()
                                  ->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId)
                                  .keys();
    for (const QString &id : qAsConst(kept))
        dropped.removeAll(id);
    QVERIFY(EasDatabase::instance()->deleteCalendarItems(mFixture->accountId(), dropped,
                                                         CalendarStoreFixture::kFolderId));

    QList<EasCalendarItem> again = CalendarStoreFixture::serverAdds(kEvents);
    for (EasCalendarItem &item : again) {
        item.setServerId(prefix + item.serverId());
        if (serverEdit)
            item.setLocation(QStringLiteral("The server's room"));
    }
    QVERIFY(mFixture->applyServerChanges(again, {}, {}, EasItemsCommon::RetakenAdds));
    QCOMPARE(localIdOf(prefix + QStringLiteral("fixture-last-friday")), friday);
    QCOMPARE(localIdOf(prefix + QStringLiteral("fixture-weekly-meeting")), meeting);
    QCOMPARE(localIdOf(prefix + QStringLiteral("fixture-all-day-weekly")), remote);
    QCOMPARE(EasDatabase::instance()
                     ->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId)
                     .size(),
             again.size());
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QStringList series;
    for (const Event::Ptr &event : app.calendar->events()) {
        if (!event->hasRecurrenceId())
            series.append(event->summary());
    }
    series.sort();
    QCOMPARE(series, QStringList({QStringLiteral("Month-end review, longer"), QStringLiteral("Remote day"),
                                  QStringLiteral("Weekly planning")}));
    QVERIFY(!app.calendar->event(meeting, moved));
    QVERIFY(app.calendar->event(remote));
    QCOMPARE(app.calendar->event(remote)->location() == QStringLiteral("The server's room"), serverEdit);

    const CalendarStoreFixture::LocalChanges after = mFixture->localChanges();
    QVERIFY(after.queried);
    QVERIFY(after.added.isEmpty());
    QCOMPARE(after.deleted, QStringList{prefix + QStringLiteral("fixture-all-day")});
    QStringList changedIds = serverIds(after.changed);
    changedIds.sort();
    QCOMPARE(changedIds, (QStringList{prefix + QStringLiteral("fixture-last-friday"),
                                      prefix + QStringLiteral("fixture-weekly-meeting")}));
    QCOMPARE(after.changed.first().exceptions().size(), before.changed.first().exceptions().size());
}

// Two server events of one UID in one folder, untouched, listed again under
// new server ids: each stays one event, never one taking both.
void tst_CalendarLocalChanges::relistedTwinsOfOneUidStayTwo()
{
    QList<EasCalendarItem> twins;
    for (const QString &name : {QStringLiteral("twin-a"), QStringLiteral("twin-b")}) {
        EasCalendarItem twin = serverDentist(QStringLiteral("20260203T090000Z"), QStringLiteral("one-uid"));
        twin.setServerId(name);
        twin.setSubject(name);
        twins.append(twin);
    }
    QVERIFY(mFixture->applyServerChanges(twins));
    QVERIFY(localIdOf(QStringLiteral("twin-a")) != localIdOf(QStringLiteral("twin-b")));

    QStringList kept;
    mFixture->store()->cleanUpFolder(
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId),
            &kept);
    QStringList dropped = EasDatabase::instance()
                                  ->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId)
                                  .keys();
    for (const QString &id : qAsConst(kept))
        dropped.removeAll(id);
    QVERIFY(EasDatabase::instance()->deleteCalendarItems(mFixture->accountId(), dropped,
                                                         CalendarStoreFixture::kFolderId));

    QList<EasCalendarItem> again = CalendarStoreFixture::serverAdds(kEvents) + twins;
    for (EasCalendarItem &item : again)
        item.setServerId(QStringLiteral("again-") + item.serverId());
    QVERIFY(mFixture->applyServerChanges(again, {}, {}, EasItemsCommon::RetakenAdds));

    // A later server change of one twin reaches that one only.
    EasCalendarItem edit = twins.first();
    edit.setServerId(QStringLiteral("again-twin-a"));
    edit.setLocation(QStringLiteral("The server's room"));
    QVERIFY(mFixture->applyServerChanges({}, {edit}));
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QStringList subjects;
    for (const Event::Ptr &event : app.calendar->events()) {
        if (event->summary().startsWith(QLatin1String("twin-")))
            subjects.append(event->summary() + QLatin1Char('@') + event->location());
    }
    subjects.sort();
    QCOMPARE(subjects.join(QLatin1String(", ")), QStringLiteral("twin-a@The server's room, twin-b@"));

    const QString againA = localIdOf(QStringLiteral("again-twin-a"));
    const QString againB = localIdOf(QStringLiteral("again-twin-b"));
    QVERIFY(!againA.isEmpty());
    QVERIFY(againA != againB);
    QVERIFY(localIdOf(QStringLiteral("twin-a")).isEmpty());
}

// Untouched events, exceptions of series among them, listed again under new
// server ids: each incidence stays once under its local id.
void tst_CalendarLocalChanges::untouchedSeriesRelistedUnderNewIdsKeepsOneOfEachOccurrence()
{
    auto incidences = [this] {
        CalendarClient app;
        QStringList all;
        if (!app.storage->loadNotebookIncidences(mFixture->notebookUid()))
            return all;
        for (const Event::Ptr &event : app.calendar->events()) {
            all.append(event->uid() + QLatin1Char('|') + event->summary() + QLatin1Char('|')
                       + (event->hasRecurrenceId() ? event->recurrenceId().toString(Qt::ISODate) : QString()));
        }
        all.sort();
        return all;
    };
    const QStringList before = incidences();
    QVERIFY(before.size() > 4);

    QStringList kept;
    mFixture->store()->cleanUpFolder(
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId),
            &kept);
    QStringList dropped = EasDatabase::instance()
                                  ->serverToLocalCalendarIds(mFixture->accountId(), CalendarStoreFixture::kFolderId)
                                  .keys();
    for (const QString &id : qAsConst(kept))
        dropped.removeAll(id);
    QVERIFY(EasDatabase::instance()->deleteCalendarItems(mFixture->accountId(), dropped,
                                                         CalendarStoreFixture::kFolderId));
    QList<EasCalendarItem> again = CalendarStoreFixture::serverAdds(kEvents);
    for (EasCalendarItem &item : again)
        item.setServerId(QStringLiteral("again-") + item.serverId());
    QVERIFY(mFixture->applyServerChanges(again, {}, {}, EasItemsCommon::RetakenAdds));

    QCOMPARE(incidences(), before);
    const CalendarStoreFixture::LocalChanges after = mFixture->localChanges();
    QVERIFY(after.queried);
    QVERIFY(after.added.isEmpty());
    QVERIFY(after.changed.isEmpty());
    QVERIFY(after.deleted.isEmpty());
}

void tst_CalendarLocalChanges::serverVersionLeavesAnEditReadLateAlone_data()
{
    QTest::addColumn<int>("adds");     // EasItemsCommon::ServerAdds of the server's item
    QTest::addColumn<bool>("asChange"); // the server's item comes as a Change, else as an Add
    QTest::addColumn<bool>("removed");  // the other process removes the event, else renames it

    const int plain = EasItemsCommon::PlainAdds;
    const int retaken = EasItemsCommon::RetakenAdds;
    QTest::newRow("retake-add-of-renamed") << retaken << false << false;
    QTest::newRow("repeated-add-of-renamed") << plain << false << false;
    QTest::newRow("change-of-renamed") << plain << true << false;
    QTest::newRow("change-of-removed") << plain << true << true;
}

// The store read an event (here for a meeting answer's text), then another
// process renamed or removed it, then a server window naming the event is
// stored: the device's version stays, its stamp where it was, and the edit
// goes up next.
void tst_CalendarLocalChanges::serverVersionLeavesAnEditReadLateAlone()
{
    QFETCH(int, adds);
    QFETCH(bool, asChange);
    QFETCH(bool, removed);

    const QString friday = localIdOf(QStringLiteral("fixture-last-friday"));
    const unsigned int stamp = EasDatabase::instance()->calendarItemUpdateTime(mFixture->accountId(), friday);
    QVERIFY(!mFixture->store()->getEventIcal(friday, CalendarStoreFixture::kFolderId).isEmpty());
    {
        CalendarClient app;
        QVERIFY(app.storage->load(friday));
        const Event::Ptr event = app.calendar->event(friday);
        QVERIFY(event);
        if (removed) {
            QVERIFY(app.calendar->deleteEvent(event));
        } else {
            event->setSummary(QStringLiteral("Month-end review, here"));
        }
        QVERIFY(app.storage->save());
    }

    QVERIFY(storeServerRename(adds, asChange));

    QCOMPARE(localIdOf(QStringLiteral("fixture-last-friday")), friday);
    QCOMPARE(EasDatabase::instance()->calendarItemUpdateTime(mFixture->accountId(), friday), stamp);
    CalendarClient app;
    QVERIFY(app.storage->load(friday));
    const Event::Ptr event = app.calendar->event(friday);
    QCOMPARE(event.isNull(), removed);
    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges();
    QVERIFY(next.queried);
    if (removed) {
        QVERIFY(next.changed.isEmpty());
        QCOMPARE(next.deleted, QStringList{QStringLiteral("fixture-last-friday")});
    } else {
        QCOMPARE(event->summary(), QStringLiteral("Month-end review, here"));
        QCOMPARE(serverIds(next.changed), QStringList{QStringLiteral("fixture-last-friday")});
        QCOMPARE(next.changed.first().subject(), QStringLiteral("Month-end review, here"));
    }
}

void tst_CalendarLocalChanges::serverWindowLeavesAWriteMadeWhileItIsStoredAlone_data()
{
    QTest::addColumn<int>("adds");       // EasItemsCommon::ServerAdds of the server's item
    QTest::addColumn<bool>("asChange");  // the server's item comes as a Change, else as an Add
    QTest::addColumn<QString>("write");  // the other process's write: "rename", "remove", "rename-other"

    const int plain = EasItemsCommon::PlainAdds;
    const int retaken = EasItemsCommon::RetakenAdds;
    QTest::newRow("change-of-renamed") << plain << true << QStringLiteral("rename");
    QTest::newRow("change-of-removed") << plain << true << QStringLiteral("remove");
    QTest::newRow("repeated-add-of-removed") << plain << false << QStringLiteral("remove");
    QTest::newRow("retake-add-of-renamed") << retaken << false << QStringLiteral("rename");
    QTest::newRow("change-beside-another-edit") << plain << true << QStringLiteral("rename-other");
}

// The store read and decided a server window; another process renames or
// removes an event of it before the store writes: the device's version stays,
// its stamp where it was, and the edit goes up next. An edit of an event the
// window does not name lets the window be stored as decided.
void tst_CalendarLocalChanges::serverWindowLeavesAWriteMadeWhileItIsStoredAlone()
{
    QFETCH(int, adds);
    QFETCH(bool, asChange);
    QFETCH(QString, write);

    const QString friday = localIdOf(QStringLiteral("fixture-last-friday"));
    const QString target = write == QLatin1String("rename-other") ? localIdOf(QStringLiteral("fixture-all-day")) : friday;
    QVERIFY(!target.isEmpty());
    const unsigned int stamp = EasDatabase::instance()->calendarItemUpdateTime(mFixture->accountId(), friday);
    bool written = false;
    mKCal::ExtendedStorage::setSaveStartHook([&]() {
        mKCal::ExtendedStorage::setSaveStartHook(nullptr);
        CalendarClient app;
        app.storage->load(target);
        const Event::Ptr event = app.calendar->event(target);
        if (!event)
            return;
        if (write == QLatin1String("remove"))
            app.calendar->deleteEvent(event);
        else
            event->setSummary(QStringLiteral("Edited here"));
        written = app.storage->save();
    });
    const auto noHook = qScopeGuard([] { mKCal::ExtendedStorage::setSaveStartHook(nullptr); });

    QVERIFY(storeServerRename(adds, asChange));
    QVERIFY(written);

    QCOMPARE(localIdOf(QStringLiteral("fixture-last-friday")), friday);
    CalendarClient app;
    QVERIFY(app.storage->load(friday));
    QVERIFY(app.storage->load(target));
    const Event::Ptr event = app.calendar->event(friday);
    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges();
    QVERIFY(next.queried);
    if (write == QLatin1String("rename-other")) {
        QCOMPARE(event->summary(), QStringLiteral("Month-end review, there"));
        QCOMPARE(app.calendar->event(target)->summary(), QStringLiteral("Edited here"));
        QCOMPARE(serverIds(next.changed), QStringList{QStringLiteral("fixture-all-day")});
        return;
    }
    QCOMPARE(EasDatabase::instance()->calendarItemUpdateTime(mFixture->accountId(), friday), stamp);
    QCOMPARE(event.isNull(), write == QLatin1String("remove"));
    if (write == QLatin1String("remove")) {
        QVERIFY(next.changed.isEmpty());
        QCOMPARE(next.deleted, QStringList{QStringLiteral("fixture-last-friday")});
    } else {
        QCOMPARE(event->summary(), QStringLiteral("Edited here"));
        QCOMPARE(serverIds(next.changed), QStringList{QStringLiteral("fixture-last-friday")});
        QCOMPARE(next.changed.first().subject(), QStringLiteral("Edited here"));
    }
}

void tst_CalendarLocalChanges::serverCopyOfAnUnsentEventTakesItsPlace_data()
{
    QTest::addColumn<bool>("sameUid");   // the server kept the device's UID
    QTest::addColumn<QString>("start");  // of the server's copy
    QTest::addColumn<int>("adds");       // EasItemsCommon::ServerAdds
    QTest::addColumn<int>("copies");     // of the summary afterwards

    const int plain = EasItemsCommon::PlainAdds;
    const int afterLostReply = EasItemsCommon::RetakenAfterLostReply;
    QTest::newRow("same-uid") << true << "20260203T080000Z" << plain << 1;
    // A server that gives an uploaded event a UID of its own.
    QTest::newRow("uid-of-the-servers-own") << false << "20260203T080000Z" << afterLostReply << 1;
    QTest::newRow("uid-of-the-servers-own-in-an-ordinary-sync") << false << "20260203T080000Z" << plain << 2;
    QTest::newRow("other-start-is-another-event") << false << "20260203T090000Z" << afterLostReply << 2;
}

// An upload whose answer was lost made the event on the server; the copy a
// resync brings is the device's event, which then goes up no more. Without a
// lost reply only the device's own UID tells that.
void tst_CalendarLocalChanges::serverCopyOfAnUnsentEventTakesItsPlace()
{
    QFETCH(bool, sameUid);
    QFETCH(QString, start);
    QFETCH(int, adds);
    QFETCH(int, copies);

    const QString uid = addDentist(QDateTime(QDate(2026, 2, 3), QTime(9, 0), QTimeZone("Europe/Berlin")));
    QVERIFY(!uid.isEmpty());
    QVERIFY(mFixture->applyServerChanges({serverDentist(start, sameUid ? uid : QStringLiteral("server-made-uid"))},
                                         {}, {}, EasItemsCommon::ServerAdds(adds)));

    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    int named = 0;
    for (const Event::Ptr &event : app.calendar->events())
        named += event->summary() == QLatin1String("Dentist") ? 1 : 0;
    QCOMPARE(named, copies);
    QCOMPARE(localIdOf(QStringLiteral("dentist")) == uid, copies == 1);
    QCOMPARE(serverIds(mFixture->localChanges().added).size(), copies - 1);
}

void tst_CalendarLocalChanges::ownEventChangedAfterTheLostAnswerGoesUp_data()
{
    QTest::addColumn<bool>("removed"); // else renamed
    QTest::addColumn<bool>("sameUid");

    QTest::newRow("renamed") << false << true;
    QTest::newRow("removed") << true << true;
    // A server that gives an uploaded event a UID of its own.
    QTest::newRow("renamed-uid-of-the-servers-own") << false << false;
    QTest::newRow("removed-uid-of-the-servers-own") << true << false;
}

// The device's event went up in a Sync whose answer was lost, and the user
// renamed or removed it before the resync brought the server's copy: the
// copy is mapped to the device's event, which stays as the user left it, and
// the rename or the removal goes up with the server's id.
void tst_CalendarLocalChanges::ownEventChangedAfterTheLostAnswerGoesUp()
{
    QFETCH(bool, removed);
    QFETCH(bool, sameUid);

    const QString uid = addDentist(QDateTime(QDate(2026, 2, 3), QTime(8, 0), Qt::UTC));
    QVERIFY(!uid.isEmpty());
    const CalendarStoreFixture::LocalChanges lost = mFixture->localChanges();
    QCOMPARE(lost.added.size(), 1);
    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        const Event::Ptr event = app.calendar->event(uid);
        QVERIFY(event);
        if (removed) {
            QVERIFY(app.calendar->deleteEvent(event));
        } else {
            event->startUpdates();
            event->setSummary(QStringLiteral("Dentist, later"));
            event->endUpdates();
        }
        QVERIFY(app.storage->save());
    }

    QVERIFY(mFixture->applyServerChanges(
            {serverDentist(QStringLiteral("20260203T080000Z"), sameUid ? uid : QStringLiteral("server-made-uid"))}, {},
            {}, EasItemsCommon::RetakenAfterLostReply));
    // The Sync that brought the copy ends by storing its query time.
    QVERIFY(mFixture->store()->setSyncTime(mFixture->notebookUid(), QDateTime::currentSecsSinceEpoch()));
    QCOMPARE(localIdOf(QStringLiteral("dentist")), uid);

    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QStringList summaries;
    for (const Event::Ptr &event : app.calendar->events()) {
        if (event->summary().startsWith(QLatin1String("Dentist")))
            summaries.append(event->summary());
    }
    QCOMPARE(summaries, removed ? QStringList() : QStringList{QStringLiteral("Dentist, later")});

    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges();
    QVERIFY(next.queried);
    QVERIFY(next.added.isEmpty());
    if (removed) {
        QVERIFY(next.changed.isEmpty());
        QCOMPARE(next.deleted, QStringList{QStringLiteral("dentist")});
    } else {
        QCOMPARE(serverIds(next.changed), QStringList{QStringLiteral("dentist")});
        QCOMPARE(next.changed.first().subject(), QStringLiteral("Dentist, later"));
        QVERIFY(next.deleted.isEmpty());
    }
    // Once accepted, the removal goes up no more. (A version read in the
    // second of its query may go once more, unchanged.)
    QVERIFY(mFixture->acceptUpload(next));
    if (removed)
        QVERIFY(mFixture->localChanges().deleted.isEmpty());
}

// A resync after a cut takes the device's uploaded event away for the server
// to send again, and the next answer is lost too: the copy that comes is the
// event again, not one the user removed, and no removal goes up.
void tst_CalendarLocalChanges::uploadedEventCleanedUpForAResyncComesBack()
{
    const QString uid = addDentist(QDateTime(QDate(2026, 2, 3), QTime(8, 0), Qt::UTC));
    QVERIFY(!uid.isEmpty());
    QVERIFY(mFixture->acceptUpload(mFixture->localChanges()));
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    mFixture->store()->cleanUpFolder(folder);
    QVERIFY(EasDatabase::instance()->clearCalendarFolder(mFixture->accountId(), CalendarStoreFixture::kFolderId));

    QVERIFY(mFixture->applyServerChanges({serverDentist(QStringLiteral("20260203T080000Z"), uid)}, {}, {},
                                         EasItemsCommon::RetakenAfterLostReply));
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    const Event::Ptr back = app.calendar->event(localIdOf(QStringLiteral("dentist")));
    QVERIFY(back);
    QCOMPARE(back->summary(), QStringLiteral("Dentist"));
    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges();
    QVERIFY(next.queried);
    QVERIFY(next.added.isEmpty());
    QVERIFY(next.deleted.isEmpty());
}

void tst_CalendarLocalChanges::rulesGoUpAndComeBackUnchanged_data()
{
    QTest::addColumn<QDate>("start"); // at 09:00 UTC
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("carried"); // the protocol says the rule exactly

    QTest::newRow("weekly-mon-wed-fri") << QDate(2026, 1, 5) << "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=12" << true;
    QTest::newRow("monthly-last-friday") << QDate(2026, 1, 30) << "FREQ=MONTHLY;BYDAY=-1FR;COUNT=6" << true;
    QTest::newRow("yearly-last-sunday-of-october") << QDate(2026, 10, 25) << "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;COUNT=3"
                                                    << true;
    QTest::newRow("daily-count") << QDate(2026, 1, 5) << "FREQ=DAILY;COUNT=5" << true;
    QTest::newRow("weekly-until-with-a-time") << QDate(2026, 1, 6) << "FREQ=WEEKLY;BYDAY=TU;UNTIL=20260317T090000Z"
                                               << true;
    QTest::newRow("monthly-on-the-15th") << QDate(2026, 1, 15) << "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=4" << true;
    QTest::newRow("first-and-fifteenth") << QDate(2026, 1, 1) << "FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=19" << false;
    QTest::newRow("last-day-of-the-month") << QDate(2026, 1, 31) << "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=6" << false;
    QTest::newRow("second-last-friday") << QDate(2026, 1, 23) << "FREQ=MONTHLY;BYDAY=-2FR;COUNT=6" << false;
    QTest::newRow("second-and-fourth-tuesday") << QDate(2026, 1, 13) << "FREQ=MONTHLY;BYDAY=2TU,4TU;COUNT=8" << false;
    // The protocol's fifth week is the last one.
    QTest::newRow("fifth-friday") << QDate(2026, 1, 30) << "FREQ=MONTHLY;BYDAY=5FR;COUNT=4" << false;
    QTest::newRow("fifth-saturday-of-january") << QDate(2026, 1, 31) << "FREQ=YEARLY;BYMONTH=1;BYDAY=5SA;COUNT=3"
                                                << false;
}

// A rule goes up only as the protocol says it exactly, so the server's echo
// leaves the phone's occurrences as they were; one it cannot say stays on
// the phone as the user made it, marked so, and is not listed again.
void tst_CalendarLocalChanges::rulesGoUpAndComeBackUnchanged()
{
    QFETCH(QDate, start);
    QFETCH(QString, rule);
    QFETCH(bool, carried);

    const QDateTime first(start, QTime(9, 0), Qt::UTC);
    QString uid;
    QList<QDateTime> before;
    {
        CalendarClient app;
        Event::Ptr event(new Event);
        event->setSummary(QStringLiteral("Series"));
        event->setDtStart(first);
        event->setDtEnd(first.addSecs(3600));
        auto *recurrence = new KCalendarCore::RecurrenceRule;
        QVERIFY(KCalendarCore::ICalFormat().fromString(recurrence, rule));
        recurrence->setStartDt(first);
        event->recurrence()->addRRule(recurrence);
        event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(-2));
        QVERIFY(app.calendar->addEvent(event, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
        uid = event->uid();
        before = event->recurrence()->timesInInterval(first, first.addYears(3));
    }
    QVERIFY(before.size() > 2);

    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.added.size(), carried ? 1 : 0);
    if (carried)
        QVERIFY(echoAdded(changes, uid));
    CalendarClient app;
    QVERIFY(app.storage->load(uid));
    const Event::Ptr event = app.calendar->event(uid);
    QVERIFY(event);
    QCOMPARE(event->recurrence()->timesInInterval(first, first.addYears(3)), before);
    QCOMPARE(event->nonKDECustomProperty("X-EAS-DEVICE-ONLY").isEmpty(), carried);
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty());
    QVERIFY(changes.changed.isEmpty());
}

// For the account, an event taken into a calendar of no server folder is
// deleted: the deletion goes up, and the event stays in that calendar as
// the user's own.
void tst_CalendarLocalChanges::eventMovedToALocalCalendarIsDeletedForTheAccount()
{
    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    QSignalSpy announced(mFixture->store(), &CalendarStorage::changesAvailable);
    QVERIFY(waitForCheck());
    QString local;
    {
        CalendarClient app;
        mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("On the phone"), QString()));
        QVERIFY(app.storage->addNotebook(notebook));
        local = notebook->uid();
        app.storage->load(localId);
        const Event::Ptr event = app.calendar->event(localId);
        QVERIFY(event);
        QVERIFY(app.calendar->setNotebook(event, local));
        event->setLocation(QStringLiteral("Home"));
        stampLater(event);
        QVERIFY(app.storage->save());
    }
    QVERIFY(announced.wait(10000));

    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.deleted, QStringList{QStringLiteral("fixture-last-friday")});
    QVERIFY(changes.changed.isEmpty());
    QVERIFY(mFixture->acceptUpload(changes));
    QVERIFY(localIdOf(QStringLiteral("fixture-last-friday")).isEmpty());

    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.deleted.isEmpty());
    CalendarClient app;
    QVERIFY(app.storage->load(localId));
    const Event::Ptr event = app.calendar->event(localId);
    QVERIFY(event);
    QCOMPARE(app.calendar->notebook(event), local);
    QCOMPARE(event->location(), QStringLiteral("Home"));
    QVERIFY(event->nonKDECustomProperty(QByteArray(ExchangeActiveSync::CalendarRemoteUidPropertyName.data())).isEmpty());
}

// The server's series the phone could only keep as one event: the user's
// edit stays on the phone, marked, and never goes up as a single event in
// place of the series.
void tst_CalendarLocalChanges::editOfAnUnreadableServerSeriesStaysOnThePhone()
{
    EasCalendarItem item;
    item.setServerId(QStringLiteral("odd-series"));
    item.setCollectionId(CalendarStoreFixture::kFolderId);
    item.setSubject(QStringLiteral("Odd series"));
    item.setStartTime(QStringLiteral("20260203T090000Z"));
    item.setEndTime(QStringLiteral("20260203T100000Z"));
    item.setUid(QStringLiteral("odd-series-uid"));
    EasRecurrenceContainer recurrence;
    recurrence.setType(EasRecurrenceContainer::RecursMonthly);
    recurrence.setInterval(1);
    recurrence.setOccurrences(5);
    item.setRecurrence(recurrence);
    QVERIFY(mFixture->applyServerChanges({item}));
    const QString localId = localIdOf(QStringLiteral("odd-series"));
    QVERIFY(!localId.isEmpty());
    QVERIFY(editInApp(localId, [](const Event::Ptr &event) {
        QVERIFY(!event->recurs());
        event->setLocation(QStringLiteral("Room 2"));
    }));
    const CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY2(!serverIds(changes.changed).contains(QStringLiteral("odd-series")),
             "the edit goes up as a single event and removes the server's series");
    CalendarClient app;
    QVERIFY(app.storage->load(localId));
    QVERIFY(!app.calendar->event(localId)->nonKDECustomProperty("X-EAS-DEVICE-ONLY").isEmpty());
    QCOMPARE(app.calendar->event(localId)->location(), QStringLiteral("Room 2"));
}

// Two calendar folders whose server gave items the same id: the second
// folder's Add is an event of its own, and a Change of the first folder
// lands in the first folder's event.
void tst_CalendarLocalChanges::sameServerIdInTwoFoldersStaysTwoEvents()
{
    const QString teamNotebook = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!teamNotebook.isEmpty());

    EasCalendarItem server;
    for (const EasCalendarItem &item : CalendarStoreFixture::serverAdds(kEvents)) {
        if (item.serverId() == QLatin1String("fixture-last-friday"))
            server = item;
    }
    EasCalendarItem teams = server;
    teams.setCollectionId(QStringLiteral("team"));
    teams.setSubject(QStringLiteral("Team review"));
    teams.setUid(QStringLiteral("team-review-uid"));
    QVERIFY(mFixture->applyServerChanges({teams}));
    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(teamNotebook));
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        QStringList summaries;
        for (const Event::Ptr &event : app.calendar->events())
            summaries << event->summary();
        QVERIFY2(summaries.contains(QStringLiteral("Team review")), qPrintable(summaries.join(QLatin1String(", "))));
        QVERIFY2(summaries.contains(QStringLiteral("Month-end review")), qPrintable(summaries.join(QLatin1String(", "))));
    }
    server.setSubject(QStringLiteral("Month-end review, there"));
    QVERIFY(mFixture->applyServerChanges({}, {server}));
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QStringList personal;
    for (const Event::Ptr &event : app.calendar->events())
        personal << event->summary();
    QVERIFY2(personal.contains(QStringLiteral("Month-end review, there")), qPrintable(personal.join(QLatin1String(", "))));
}

// A window naming one new server id twice makes one event, the later version.
void tst_CalendarLocalChanges::newIdTwiceInOneWindowMakesOneEvent()
{
    EasCalendarItem first = serverDentist(QStringLiteral("20260203T080000Z"), QStringLiteral("server-uid-1"));
    EasCalendarItem second = first;
    second.setSubject(QStringLiteral("Dentist, second chair"));
    QVERIFY(mFixture->applyServerChanges({first, second}));
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QStringList dentists;
    for (const Event::Ptr &event : app.calendar->events()) {
        if (event->summary().startsWith(QLatin1String("Dentist")))
            dentists << event->summary();
    }
    QCOMPARE(dentists, QStringList{QStringLiteral("Dentist, second chair")});
}

// The user removed the moved occurrence of a series (not sent yet); the
// server then changes the series: the removal stands and goes up.
void tst_CalendarLocalChanges::removedExceptionSurvivesServerChangeOfSeries()
{
    const QString meeting = localIdOf(QStringLiteral("fixture-weekly-meeting"));
    const QDateTime moved(QDate(2026, 4, 6), QTime(9, 30), QTimeZone("Europe/Berlin"));
    {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        QVERIFY(app.calendar->event(meeting, moved));
        QVERIFY(app.calendar->deleteEvent(app.calendar->event(meeting, moved)));
        QVERIFY(app.storage->save());
    }
    EasCalendarItem server;
    for (const EasCalendarItem &item : CalendarStoreFixture::serverAdds(kEvents)) {
        if (item.serverId() == QLatin1String("fixture-weekly-meeting"))
            server = item;
    }
    server.setSubject(QStringLiteral("Weekly planning, there"));
    QVERIFY(mFixture->applyServerChanges({}, {server}));
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QVERIFY(!app.calendar->event(meeting, moved));
    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges();
    QCOMPARE(serverIds(next.changed), QStringList{QStringLiteral("fixture-weekly-meeting")});
}

void tst_CalendarLocalChanges::seriesWithAnEndDateComesBackWhole_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<bool>("allDay"); // else at 09:00 floating, ending at the last one

    for (const QByteArray zone : {"UTC", "America/Los_Angeles", "Pacific/Auckland"}) {
        QTest::newRow(QByteArray(zone + " all-day").constData()) << zone << true;
        QTest::newRow(QByteArray(zone + " floating").constData()) << zone << false;
    }
}

// A daily series of 25 to 31 December made on the phone, with an end date:
// it goes up and comes back from the server with its seven days.
void tst_CalendarLocalChanges::seriesWithAnEndDateComesBackWhole()
{
    QFETCH(QByteArray, phoneZone);
    QFETCH(bool, allDay);

    const PhoneZone zone(phoneZone);
    QVERIFY(startEmpty());

    const QDateTime from(QDate(2026, 12, 20), QTime(0, 0), Qt::LocalTime);
    const auto days = [&from](const Event::Ptr &event) {
        QList<QDate> list;
        for (const QDateTime &occurrence : event->recurrence()->timesInInterval(from, from.addDays(20)))
            list.append(occurrence.toLocalTime().date());
        return list;
    };
    QList<QDate> expected;
    for (int day = 25; day <= 31; ++day)
        expected.append(QDate(2026, 12, day));
    QString uid;
    {
        CalendarClient app;
        Event::Ptr event(new Event);
        event->setSummary(QStringLiteral("Holidays"));
        const QDateTime start(QDate(2026, 12, 25), allDay ? QTime(0, 0) : QTime(9, 0), Qt::LocalTime);
        event->setDtStart(start);
        event->setDtEnd(allDay ? start : start.addSecs(3600));
        event->setAllDay(allDay);
        // As a calendar application reads the rule a user picked.
        auto *rule = new KCalendarCore::RecurrenceRule;
        QVERIFY(KCalendarCore::ICalFormat().fromString(
                rule, allDay ? QStringLiteral("FREQ=DAILY;UNTIL=20261231") : QStringLiteral("FREQ=DAILY;UNTIL=20261231T090000")));
        rule->setStartDt(start);
        event->recurrence()->addRRule(rule);
        event->setLastModified(QDateTime::currentDateTimeUtc().addSecs(-5));
        QCOMPARE(days(event), expected);
        QVERIFY(app.calendar->addEvent(event, mFixture->notebookUid()));
        QVERIFY(app.storage->save());
        uid = event->uid();
    }
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QCOMPARE(changes.added.size(), 1);
    QVERIFY(echoAdded(changes, uid));

    CalendarClient app;
    QVERIFY(app.storage->load(uid));
    const Event::Ptr event = app.calendar->event(uid);
    QVERIFY(event);
    QCOMPARE(days(event), expected);
}

// One UID in a calendar of the account and one of the phone's own (a user's
// copy): each stays where it is, no deletion goes up, and the server's
// change reaches the account's event, not the other.
void tst_CalendarLocalChanges::sameUidInALocalCalendarStaysACopy_data()
{
    QTest::addColumn<bool>("localFirst"); // the phone's event came first, copied into the account's calendar

    QTest::newRow("copy-of-the-accounts-event") << false;
    QTest::newRow("copy-into-the-account") << true;
}

void tst_CalendarLocalChanges::sameUidInALocalCalendarStaysACopy()
{
    QFETCH(bool, localFirst);

    QVERIFY(waitForCheck());
    QString uid = localIdOf(QStringLiteral("fixture-last-friday"));
    QString local;
    {
        CalendarClient app;
        mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("On the phone"), QString()));
        QVERIFY(app.storage->addNotebook(notebook));
        local = notebook->uid();
        Event::Ptr original;
        if (localFirst) {
            original.reset(new Event);
            original->setSummary(QStringLiteral("Dentist"));
            original->setDtStart(QDateTime(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC));
            original->setDtEnd(QDateTime(QDate(2026, 2, 3), QTime(10, 0), Qt::UTC));
            QVERIFY(app.calendar->addEvent(original, local));
            QVERIFY(app.storage->save());
            uid = original->uid();
        } else {
            QVERIFY(app.storage->load(uid));
            original = app.calendar->event(uid);
        }
        QVERIFY(original);
        Event::Ptr copy(original->clone());
        copy->setSummary(QStringLiteral("My copy"));
        stampLater(copy);
        QVERIFY(app.calendar->addEvent(copy, localFirst ? mFixture->notebookUid() : local));
        QVERIFY(app.storage->save());
    }
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY2(changes.deleted.isEmpty(), qPrintable(changes.deleted.join(QLatin1Char(' '))));
    QVERIFY(changes.changed.isEmpty());
    QCOMPARE(changes.added.size(), localFirst ? 1 : 0);
    EasCalendarItem rename;
    if (localFirst) {
        QCOMPARE(changes.added.first().subject(), QStringLiteral("My copy"));
        QVERIFY(mFixture->acceptUpload(changes));
        rename = changes.added.first();
        rename.setServerId(EasDatabase::instance()->localToServerCalendarId(mFixture->accountId(), uid));
        rename.setSubject(QStringLiteral("Month-end review, there"));
        QVERIFY(mFixture->applyServerChanges({}, {rename}));
    } else {
        QVERIFY(storeServerRename(0, true));
    }
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId()).values().count(uid), 1);

    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    QVERIFY(app.storage->loadNotebookIncidences(local));
    const auto summaryIn = [&app, &uid](const QString &notebookUid) {
        for (const KCalendarCore::Incidence::Ptr &incidence : app.calendar->incidences(notebookUid)) {
            if (incidence->uid() == uid)
                return incidence->summary();
        }
        return QString();
    };
    QCOMPARE(summaryIn(mFixture->notebookUid()), QStringLiteral("Month-end review, there"));
    QCOMPARE(summaryIn(local), localFirst ? QStringLiteral("Dentist") : QStringLiteral("My copy"));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.deleted.isEmpty());
}

void tst_CalendarLocalChanges::serverDeleteLeavesAnUnsentChangeToGoUpAsNew_data()
{
    QTest::addColumn<QString>("serverId");
    QTest::addColumn<QString>("change"); // the user's, not sent yet
    QTest::addColumn<bool>("goesUp");    // as a new event; else it stays as the user's own

    const QString friday = QStringLiteral("fixture-last-friday");
    const QString meeting = QStringLiteral("fixture-weekly-meeting");
    QTest::newRow("none") << friday << QString() << false;
    QTest::newRow("edit") << friday << QStringLiteral("edit") << true;
    QTest::newRow("rule-the-server-cannot-carry") << friday << QStringLiteral("rule") << false;
    QTest::newRow("occurrence-edited") << meeting << QStringLiteral("occurrence") << true;
    QTest::newRow("occurrence-removed") << meeting << QStringLiteral("removal") << true;
    // Only the user's calendar holds it now.
    QTest::newRow("moved-to-a-local-calendar") << friday << QStringLiteral("move") << false;
}

// The server deletes an event the user changed since the last
// synchronisation: the user's version stays and goes up as a new event.
void tst_CalendarLocalChanges::serverDeleteLeavesAnUnsentChangeToGoUpAsNew()
{
    QFETCH(QString, serverId);
    QFETCH(QString, change);
    QFETCH(bool, goesUp);

    const QString localId = localIdOf(serverId);
    const QDateTime occurrence(QDate(2026, 4, 20), QTime(9, 30), QTimeZone("Europe/Berlin"));
    if (!change.isEmpty()) {
        CalendarClient app;
        QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
        const Event::Ptr event = app.calendar->event(localId);
        QVERIFY(event);
        if (change == QLatin1String("edit")) {
            event->setLocation(QStringLiteral("Elsewhere"));
            stampLater(event);
        } else if (change == QLatin1String("rule")) {
            event->recurrence()->clear();
            auto *rule = new KCalendarCore::RecurrenceRule;
            QVERIFY(KCalendarCore::ICalFormat().fromString(rule, QStringLiteral("FREQ=MONTHLY;BYDAY=2TU,4TU;COUNT=8")));
            rule->setStartDt(event->dtStart());
            event->recurrence()->addRRule(rule);
            stampLater(event);
        } else if (change == QLatin1String("move")) {
            mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("On the phone"), QString()));
            QVERIFY(app.storage->addNotebook(notebook));
            QVERIFY(app.calendar->setNotebook(event, notebook->uid()));
        } else if (change == QLatin1String("occurrence")) {
            const Event::Ptr exception =
                    app.calendar->dissociateSingleOccurrence(event, occurrence).staticCast<Event>();
            QVERIFY(exception);
            exception->setSummary(QStringLiteral("Weekly planning, short"));
            stampLater(exception);
            QVERIFY(app.calendar->addEvent(exception, mFixture->notebookUid()));
        } else {
            const QDateTime moved(QDate(2026, 4, 6), QTime(9, 30), QTimeZone("Europe/Berlin"));
            QVERIFY(app.calendar->deleteEvent(app.calendar->event(localId, moved)));
        }
        QVERIFY(app.storage->save());
    }
    if (change == QLatin1String("rule")) {
        // Held on the phone: the server cannot carry the rule.
        const CalendarStoreFixture::LocalChanges held = mFixture->localChanges();
        QVERIFY(held.queried);
        QVERIFY(held.changed.isEmpty());
    }

    QVERIFY(mFixture->applyServerChanges({}, {}, {serverId}));
    QVERIFY(localIdOf(serverId).isEmpty());
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr event = app.calendar->event(localId);
    // A rule held on the phone since the sync is no change: it goes too.
    QCOMPARE(event.isNull(), change.isEmpty() || change == QLatin1String("rule"));
    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges();
    QVERIFY(next.queried);
    QVERIFY(next.changed.isEmpty());
    QVERIFY(next.deleted.isEmpty());
    if (!goesUp) {
        QVERIFY(next.added.isEmpty());
        if (change == QLatin1String("move"))
            QVERIFY(app.calendar->notebook(event) != mFixture->notebookUid());
        return;
    }
    QCOMPARE(next.added.size(), 1);
    const EasCalendarItem item = next.added.first();
    QVERIFY(item.serverId().isEmpty());
    QCOMPARE(item.localId(), localId);
    QMap<QString, EasExceptionContainer> exceptions;
    for (const EasExceptionContainer &exception : item.exceptions())
        exceptions.insert(exception.exceptionStartTime(), exception);
    if (change == QLatin1String("edit")) {
        QCOMPARE(item.location(), QStringLiteral("Elsewhere"));
    } else if (change == QLatin1String("occurrence")) {
        QVERIFY2(exceptions.contains(QStringLiteral("20260420T073000Z")),
                 qPrintable(QStringList(exceptions.keys()).join(QLatin1Char(' '))));
        QCOMPARE(exceptions.value(QStringLiteral("20260420T073000Z")).subject(), QStringLiteral("Weekly planning, short"));
    } else {
        QVERIFY2(exceptions.contains(QStringLiteral("20260406T073000Z")),
                 qPrintable(QStringList(exceptions.keys()).join(QLatin1Char(' '))));
        QCOMPARE(int(exceptions.value(QStringLiteral("20260406T073000Z")).deleted()), 1);
    }
}

void tst_CalendarLocalChanges::uploadedEditTakesTheServersLaterVersions_data()
{
    QTest::addColumn<int>("adds"); // EasItemsCommon::ServerAdds of the listing from "0"

    QTest::newRow("listed-again-after-a-lost-reply") << int(EasItemsCommon::RetakenAfterLostReply);
    QTest::newRow("listed-again-after-a-refused-key") << int(EasItemsCommon::RetakenAdds);
}

// An edit read for its upload in the second it was made: once the server took
// it, the event is the server's version again, whatever second it was read
// in. A listing from "0" takes the server's versions of it, and the server's
// later removal removes it; nothing goes up.
void tst_CalendarLocalChanges::uploadedEditTakesTheServersLaterVersions()
{
    QFETCH(int, adds);

    const QString localId = localIdOf(QStringLiteral("fixture-last-friday"));
    CalendarStoreFixture::LocalChanges changes;
    QDateTime edited;
    // The edit and its read fall in one second but where a second begins
    // between them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        CalendarClient app;
        QVERIFY(app.storage->load(localId));
        const Event::Ptr event = app.calendar->event(localId);
        QVERIFY(event);
        event->setLocation(QStringLiteral("Room %1").arg(attempt));
        edited = QDateTime::currentDateTimeUtc();
        event->setLastModified(edited);
        QVERIFY(app.storage->save());
        changes = mFixture->localChanges();
        QVERIFY(changes.queried);
        if (changes.queryTime + 1 == edited.toSecsSinceEpoch())
            break;
    }
    QCOMPARE(serverIds(changes.changed), QStringList{QStringLiteral("fixture-last-friday")});
    QVERIFY(mFixture->acceptUpload(changes));
    QCOMPARE(EasDatabase::instance()->calendarItemUpdateTime(mFixture->accountId(), localId),
             CalendarStorageImpl::timeToStamp(edited));

    QList<EasCalendarItem> listing = CalendarStoreFixture::serverAdds(kEvents);
    QSet<QString> listed;
    for (EasCalendarItem &item : listing) {
        listed.insert(item.serverId());
        if (item.serverId() == QLatin1String("fixture-last-friday"))
            item.setSubject(QStringLiteral("Month-end review, listed"));
    }
    QVERIFY(mFixture->applyServerChanges(listing, {}, {}, EasItemsCommon::ServerAdds(adds)));
    const EasFolderItem folder =
            EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
    QVERIFY(FolderSyncRequest::dropServerItems(mFixture->account(), folder, true, &listed));
    {
        CalendarClient app;
        QVERIFY(app.storage->load(localId));
        QVERIFY(app.calendar->event(localId));
        QCOMPARE(app.calendar->event(localId)->summary(), QStringLiteral("Month-end review, listed"));
    }
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty() && changes.changed.isEmpty() && changes.deleted.isEmpty());

    mLog->clear();
    QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("fixture-last-friday")}));
    QVERIFY(!mLog->contains(QStringLiteral("it goes up again as a new one")));
    CalendarClient app;
    app.storage->load(localId);
    QVERIFY(!app.calendar->event(localId));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty() && changes.changed.isEmpty() && changes.deleted.isEmpty());
}

void tst_CalendarLocalChanges::serverVersionsWinOverAnEditOfAnUnreadableSeries_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<bool>("removed"); // the server removes the series, else gives it a readable rule

    for (const QByteArray zone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland"}) {
        QTest::newRow(QByteArray(zone + " readable rule").constData()) << zone << false;
        QTest::newRow(QByteArray(zone + " removed").constData()) << zone << true;
    }
}

// The user edited a server series the phone could only keep as one event:
// the edit can never go up, so the server's later versions win over it, a
// readable rule at the times the server gives, a removal whole; the log
// says so.
void tst_CalendarLocalChanges::serverVersionsWinOverAnEditOfAnUnreadableSeries()
{
    QFETCH(QByteArray, phoneZone);
    QFETCH(bool, removed);

    const PhoneZone zone(phoneZone);
    QVERIFY(startEmpty());

    // Tuesdays at 23:00 UTC: Wednesday in Berlin and Auckland.
    EasCalendarItem item;
    item.setServerId(QStringLiteral("odd-series"));
    item.setCollectionId(CalendarStoreFixture::kFolderId);
    item.setSubject(QStringLiteral("Late call"));
    item.setStartTime(QStringLiteral("20260203T230000Z"));
    item.setEndTime(QStringLiteral("20260203T233000Z"));
    item.setUid(QStringLiteral("odd-series-uid"));
    EasRecurrenceContainer unreadable;
    unreadable.setType(EasRecurrenceContainer::RecursMonthly);
    unreadable.setInterval(1);
    unreadable.setOccurrences(5);
    item.setRecurrence(unreadable);
    QVERIFY(mFixture->applyServerChanges({item}));
    const QString localId = localIdOf(QStringLiteral("odd-series"));
    QVERIFY(!localId.isEmpty());
    QVERIFY(editInApp(localId, [](const Event::Ptr &event) { event->setLocation(QStringLiteral("Room 2")); }));
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.changed.isEmpty());
    QVERIFY(mFixture->acceptUpload(changes));

    if (removed) {
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("odd-series")}));
    } else {
        EasRecurrenceContainer weekly;
        weekly.setType(EasRecurrenceContainer::RecursWeekly);
        weekly.setInterval(1);
        weekly.setDayOfWeek(4); // Tuesday
        weekly.setOccurrences(3);
        item.setRecurrence(weekly);
        item.setLocation(QStringLiteral("The server's room"));
        QVERIFY(mFixture->applyServerChanges({}, {item}));
    }
    QVERIFY(mLog->contains(QStringLiteral("the device could not read")));
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr event = app.calendar->event(localId);
    QCOMPARE(event.isNull(), removed);
    if (!removed) {
        QCOMPARE(event->location(), QStringLiteral("The server's room"));
        QVERIFY(event->nonKDECustomProperty("X-EAS-DEVICE-ONLY").isEmpty());
        QVERIFY(event->nonKDECustomProperty("X-EAS-UNREADABLE-SERIES").isEmpty());
        const QDateTime from(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC);
        QList<QDateTime> times;
        for (const QDateTime &time : event->recurrence()->timesInInterval(from, from.addDays(60)))
            times.append(time.toUTC());
        QCOMPARE(times, (QList<QDateTime>{QDateTime(QDate(2026, 2, 3), QTime(23, 0), Qt::UTC),
                                          QDateTime(QDate(2026, 2, 10), QTime(23, 0), Qt::UTC),
                                          QDateTime(QDate(2026, 2, 17), QTime(23, 0), Qt::UTC)}));
    }
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    QVERIFY(changes.added.isEmpty() && changes.changed.isEmpty() && changes.deleted.isEmpty());
}

void tst_CalendarLocalChanges::copyInAnotherCalendarOfTheAccountTakesItsServersVersions_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<QString>("serverId"); // of the event copied
    QTest::addColumn<bool>("removed"); // the server removes the copy, else renames it

    addZoneRows("renamed", [](QTestData &row) { row << false; });
    addZoneRows("removed", [](QTestData &row) { row << true; });
}

// The user copied an event into another calendar of the account, under the
// same UID, and the copy went up there: the server's change or removal of
// the copy reaches the copy, and the original stays as it was.
void tst_CalendarLocalChanges::copyInAnotherCalendarOfTheAccountTakesItsServersVersions()
{
    QFETCH(QString, serverId);
    QFETCH(bool, removed);

    QVERIFY(startInThePhonesZone());
    const QString team = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    const QString uid = localIdOf(serverId);
    QString summary;
    QDateTime start;
    {
        CalendarClient app;
        QVERIFY(app.storage->load(uid));
        const Event::Ptr original = app.calendar->event(uid);
        QVERIFY(original);
        summary = original->summary();
        start = original->dtStart();
        Event::Ptr copy(original->clone());
        copy->setSummary(QStringLiteral("Team review"));
        stampLater(copy);
        QVERIFY(app.calendar->addEvent(copy, team));
        QVERIFY(app.storage->save());
    }
    CalendarStoreFixture::LocalChanges changes = mFixture->localChanges(QStringLiteral("team"));
    QVERIFY(changes.queried);
    QCOMPARE(serverIds(changes.added), QStringList{QString()});
    QVERIFY(mFixture->acceptUpload(changes, QStringLiteral("team")));
    const QString teamServerId =
            EasDatabase::instance()->localToServerCalendarIds(mFixture->accountId(), QStringLiteral("team"), {uid}).value(uid);
    QVERIFY(!teamServerId.isEmpty());
    QCOMPARE(localIdOf(serverId), uid);

    mLog->clear();
    if (removed) {
        QVERIFY(mFixture->applyServerChanges({}, {}, {teamServerId}, EasItemsCommon::PlainAdds, QStringLiteral("team")));
    } else {
        EasCalendarItem rename = changes.added.first();
        rename.setServerId(teamServerId);
        rename.setCollectionId(QStringLiteral("team"));
        rename.setSubject(QStringLiteral("Team review, there"));
        QVERIFY(mFixture->applyServerChanges({}, {rename}));
    }
    QVERIFY(!mLog->contains(QStringLiteral("is changed on the device")));
    CalendarClient app;
    QVERIFY(app.storage->loadNotebookIncidences(team));
    QVERIFY(app.storage->loadNotebookIncidences(mFixture->notebookUid()));
    const KCalendarCore::Incidence::Ptr copy = app.calendar->incidence(uid, QDateTime(), team);
    const KCalendarCore::Incidence::Ptr original = app.calendar->incidence(uid, QDateTime(), mFixture->notebookUid());
    QVERIFY(original);
    QCOMPARE(original->summary(), summary);
    QCOMPARE(original->dtStart(), start);
    QCOMPARE(copy.isNull(), removed);
    if (!removed) {
        QCOMPARE(copy->summary(), QStringLiteral("Team review, there"));
        // The copy went up and came back at the original's days and hours.
        QCOMPARE(copy->allDay(), original->allDay());
        QCOMPARE(copy->dtStart(), start);
        QCOMPARE(copy.staticCast<Event>()->dtEnd(), original.staticCast<Event>()->dtEnd());
    }
    for (const QString &folder : {CalendarStoreFixture::kFolderId, QStringLiteral("team")}) {
        changes = mFixture->localChanges(folder);
        QVERIFY(changes.queried);
        QVERIFY2(changes.added.isEmpty() && changes.changed.isEmpty() && changes.deleted.isEmpty(), qPrintable(folder));
    }
}

void tst_CalendarLocalChanges::marksLeaveAnEditMadeMeanwhile_data()
{
    QTest::addColumn<QString>("mark"); // "refused", "uncarried", "uploaded"

    QTest::newRow("refused-event-marked") << QStringLiteral("refused");
    QTest::newRow("uncarried-rule-marked") << QStringLiteral("uncarried");
    QTest::newRow("uploaded-event-unmarked") << QStringLiteral("uploaded");
}

// The store writes its marks on events (held on the phone, and no longer)
// while another process may edit them: an edit made between the store's
// read and its write stays, and goes up or is held as any edit.
void tst_CalendarLocalChanges::marksLeaveAnEditMadeMeanwhile()
{
    QFETCH(QString, mark);

    const QString uid = addDentist(QDateTime(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC));
    QVERIFY(!uid.isEmpty());
    // Made a while before it is read.
    QVERIFY(editInApp(uid, [](const Event::Ptr &event) { event->setLocation(QStringLiteral("Clinic")); }, -10));
    const QString refusal = QStringLiteral("The server refused the event (status 6)");
    if (mark == QLatin1String("uncarried")) {
        QVERIFY(editInApp(uid, [](const Event::Ptr &event) {
            auto *rule = new KCalendarCore::RecurrenceRule;
            QVERIFY(KCalendarCore::ICalFormat().fromString(rule, QStringLiteral("FREQ=MONTHLY;BYDAY=2TU,4TU;COUNT=8")));
            rule->setStartDt(event->dtStart());
            event->recurrence()->addRRule(rule);
        }));
    }
    CalendarStoreFixture::LocalChanges changes;
    if (mark != QLatin1String("uncarried")) {
        changes = mFixture->localChanges();
        QVERIFY(changes.queried);
        QCOMPARE(changes.added.size(), 1);
    }
    if (mark == QLatin1String("uploaded")) {
        // Refused once, then changed by the user: it goes up.
        QVERIFY(mFixture->store()->keepOnDevice(changes.added, {refusal}));
        QVERIFY(editInApp(uid, [](const Event::Ptr &event) { event->setSummary(QStringLiteral("Dentist, fixed")); }, 3));
        changes = mFixture->localChanges();
        QVERIFY(changes.queried);
        QCOMPARE(changes.added.size(), 1);
    }

    bool written = false;
    mKCal::ExtendedStorage::setSaveStartHook([&]() {
        mKCal::ExtendedStorage::setSaveStartHook(nullptr);
        written = editInApp(uid, [](const Event::Ptr &event) { event->setLocation(QStringLiteral("Meanwhile")); }, 5);
    });
    const auto noHook = qScopeGuard([] { mKCal::ExtendedStorage::setSaveStartHook(nullptr); });
    if (mark == QLatin1String("refused")) {
        QVERIFY(mFixture->store()->keepOnDevice(changes.added, {refusal}));
    } else if (mark == QLatin1String("uncarried")) {
        changes = mFixture->localChanges();
        QVERIFY(changes.queried);
        QVERIFY(changes.added.isEmpty());
    } else {
        QVERIFY(mFixture->acceptUpload(changes));
    }
    QVERIFY(written);

    CalendarClient app;
    QVERIFY(app.storage->load(uid));
    const Event::Ptr event = app.calendar->event(uid);
    QVERIFY(event);
    QCOMPARE(event->location(), QStringLiteral("Meanwhile"));
    changes = mFixture->localChanges();
    QVERIFY(changes.queried);
    if (mark == QLatin1String("uncarried")) {
        // Held again, at the version of the edit.
        QVERIFY(changes.added.isEmpty());
        CalendarClient again;
        QVERIFY(again.storage->load(uid));
        QVERIFY(!again.calendar->event(uid)->nonKDECustomProperty("X-EAS-DEVICE-ONLY").isEmpty());
        QCOMPARE(again.calendar->event(uid)->location(), QStringLiteral("Meanwhile"));
        return;
    }
    const QList<EasCalendarItem> up = changes.added + changes.changed;
    QCOMPARE(up.size(), 1);
    QCOMPARE(up.first().location(), QStringLiteral("Meanwhile"));
}

QString tst_CalendarLocalChanges::moveEvent(const QString &serverId, const QString &notebookUid, bool edited)
{
    const QString localId = localIdOf(serverId);
    CalendarClient app;
    app.storage->load(localId);
    const Event::Ptr event = app.calendar->event(localId);
    if (!event || !app.calendar->setNotebook(event, notebookUid))
        return QString();
    if (edited) {
        event->setLocation(QStringLiteral("Moved"));
        stampLater(event);
    }
    return app.storage->save() ? localId : QString();
}

QString tst_CalendarLocalChanges::addLocalNotebook()
{
    CalendarClient app;
    mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("On the phone"), QString()));
    return app.storage->addNotebook(notebook) ? notebook->uid() : QString();
}

QStringList tst_CalendarLocalChanges::summariesIn(const QString &notebookUid)
{
    CalendarClient app;
    app.storage->loadNotebookIncidences(notebookUid);
    QStringList summaries;
    for (const KCalendarCore::Incidence::Ptr &incidence : app.calendar->incidences(notebookUid)) {
        if (!incidence->hasRecurrenceId())
            summaries.append(incidence->summary());
    }
    summaries.sort();
    return summaries;
}

void tst_CalendarLocalChanges::eventMovedToAnotherFolderGoesUpAsDeleteAndAdd_data()
{
    QTest::addColumn<QString>("serverId");
    QTest::addColumn<bool>("edited");    // else only moved
    QTest::addColumn<bool>("addFirst");  // the new folder's answer is stored first

    QTest::newRow("edited") << "fixture-last-friday" << true << false;
    QTest::newRow("only-moved") << "fixture-last-friday" << false << false;
    QTest::newRow("series-with-exception") << "fixture-weekly-meeting" << false << true;
    QTest::newRow("add-answered-first") << "fixture-last-friday" << true << true;
}

// ActiveSync moves no calendar item: an event the calendar app moved into
// another folder's calendar leaves the old folder as a Delete and comes to
// the new one as an Add with its whole content, mapped under the new id.
void tst_CalendarLocalChanges::eventMovedToAnotherFolderGoesUpAsDeleteAndAdd()
{
    QFETCH(QString, serverId);
    QFETCH(bool, edited);
    QFETCH(bool, addFirst);

    const QString team = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    EasCalendarItem server;
    for (const EasCalendarItem &item : CalendarStoreFixture::serverAdds(kEvents)) {
        if (item.serverId() == serverId)
            server = item;
    }
    const QString localId = moveEvent(serverId, team, edited);
    QVERIFY(!localId.isEmpty());

    const CalendarStoreFixture::LocalChanges personal = mFixture->localChanges();
    const CalendarStoreFixture::LocalChanges teams = mFixture->localChanges(QStringLiteral("team"));
    QVERIFY(personal.queried && teams.queried);
    QCOMPARE(personal.deleted, QStringList{serverId});
    QVERIFY(personal.added.isEmpty() && personal.changed.isEmpty());
    QCOMPARE(teams.added.size(), 1);
    QVERIFY(teams.changed.isEmpty() && teams.deleted.isEmpty());
    const EasCalendarItem added = teams.added.first();
    QCOMPARE(added.localId(), localId);
    QVERIFY(added.serverId().isEmpty());
    QCOMPARE(added.collectionId(), QStringLiteral("team"));
    QCOMPARE(added.subject(), server.subject());
    QCOMPARE(added.startTime(), server.startTime());
    QCOMPARE(added.exceptions().size(), server.exceptions().size());

    if (addFirst)
        QVERIFY(mFixture->acceptUpload(teams, QStringLiteral("team")));
    QVERIFY(mFixture->acceptUpload(personal));
    if (!addFirst)
        QVERIFY(mFixture->acceptUpload(teams, QStringLiteral("team")));
    QVERIFY(localIdOf(serverId).isEmpty());
    const QMap<QString, QString> teamIds =
            EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), QStringLiteral("team"));
    QCOMPARE(teamIds.values(), QStringList{localId});

    const CalendarStoreFixture::LocalChanges after = mFixture->localChanges();
    const CalendarStoreFixture::LocalChanges teamsAfter = mFixture->localChanges(QStringLiteral("team"));
    QVERIFY(after.added.isEmpty() && after.changed.isEmpty() && after.deleted.isEmpty());
    QVERIFY(teamsAfter.added.isEmpty() && teamsAfter.changed.isEmpty() && teamsAfter.deleted.isEmpty());
    QVERIFY(!summariesIn(mFixture->notebookUid()).contains(server.subject()));
    QCOMPARE(summariesIn(team), QStringList{server.subject()});
}

void tst_CalendarLocalChanges::serverRoadsLeaveAMovedEventWhereTheUserPutIt_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("addAnswered"); // the new folder mapped it before the road

    QTest::newRow("server-change") << "change" << false;
    QTest::newRow("server-delete") << "delete" << false;
    QTest::newRow("server-delete-after-the-add") << "delete" << true;
    QTest::newRow("folder-taken-again") << "resync" << false;
    QTest::newRow("folder-deleted") << "folder" << false;
    QTest::newRow("new-folder-listed-empty") << "listed" << false;
    QTest::newRow("new-folder-listing-others") << "listed-others" << false;
}

// What the server does to the old folder's item (a Change, a Delete, the
// folder taken again) or the new folder listed from "0" neither moves the
// event back nor removes it, and its Add goes up to the new folder unless it
// did already.
void tst_CalendarLocalChanges::serverRoadsLeaveAMovedEventWhereTheUserPutIt()
{
    QFETCH(QString, road);
    QFETCH(bool, addAnswered);

    const QString team = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    const QString localId = moveEvent(QStringLiteral("fixture-last-friday"), team, false);
    QVERIFY(!localId.isEmpty());
    if (addAnswered)
        QVERIFY(mFixture->acceptUpload(mFixture->localChanges(QStringLiteral("team")), QStringLiteral("team")));

    bool removalStays = true;
    QStringList teamAlso; // the new folder's server items the road keeps
    if (road == QLatin1String("change")) {
        QVERIFY(storeServerRename(EasItemsCommon::PlainAdds, true));
    } else if (road == QLatin1String("delete")) {
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("fixture-last-friday")}));
        removalStays = false;
    } else if (road == QLatin1String("folder")) {
        QList<EasFolderItem> none;
        QList<EasFolderItem> unchanged;
        QVERIFY(mFixture->store()->updateFolders(none, unchanged, {CalendarStoreFixture::kFolderId}));
        QVERIFY(EasDatabase::instance()->folderItemsChanges(mFixture->accountId(), {}, {},
                                                            {CalendarStoreFixture::kFolderId}));
        removalStays = false;
    } else if (road.startsWith(QLatin1String("listed"))) {
        // The new folder listed from "0": the moved event is not among its
        // server's items, nor is it one a cut-short listing stored.
        QSet<QString> listed;
        if (road == QLatin1String("listed-others")) {
            EasCalendarItem lunch = CalendarStoreFixture::serverAdds(kEvents).first();
            lunch.setServerId(QStringLiteral("team-lunch"));
            lunch.setCollectionId(QStringLiteral("team"));
            lunch.setUid(QStringLiteral("team-lunch-uid"));
            lunch.setSubject(QStringLiteral("Team lunch"));
            QVERIFY(mFixture->applyServerChanges({lunch}));
            listed.insert(lunch.serverId());
            teamAlso.append(lunch.subject());
        }
        QStringList kept;
        mFixture->store()->cleanUpFolder(
                EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), QStringLiteral("team")), &kept,
                &listed);
    } else {
        const EasFolderItem folder =
                EasDatabase::instance()->folderItemByServerId(mFixture->accountId(), CalendarStoreFixture::kFolderId);
        QStringList kept;
        mFixture->store()->cleanUpFolder(folder, &kept);
        QVERIFY(kept.contains(QStringLiteral("fixture-last-friday")));
    }

    QVERIFY(!summariesIn(mFixture->notebookUid()).contains(QStringLiteral("Month-end review")));
    QCOMPARE(summariesIn(team), QStringList{QStringLiteral("Month-end review")} + teamAlso);
    const CalendarStoreFixture::LocalChanges personal = mFixture->localChanges();
    QCOMPARE(personal.deleted,
             removalStays ? QStringList{QStringLiteral("fixture-last-friday")} : QStringList());
    const CalendarStoreFixture::LocalChanges teams = mFixture->localChanges(QStringLiteral("team"));
    QCOMPARE(teams.added.size(), addAnswered ? 0 : 1);
    if (!addAnswered)
        QCOMPARE(teams.added.first().localId(), localId);
}

void tst_CalendarLocalChanges::lostAddOfAMovedEventIsNotDoubled_data()
{
    QTest::addColumn<bool>("removalAnswered"); // the old folder's answer came

    QTest::newRow("both-answers-lost") << false;
    QTest::newRow("add-answer-lost") << true;
}

// The Add of a moved event reached the server but its answer was lost: the
// server's copy the new folder's resync brings is that event.
void tst_CalendarLocalChanges::lostAddOfAMovedEventIsNotDoubled()
{
    QFETCH(bool, removalAnswered);

    const QString team = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    const QString localId = moveEvent(QStringLiteral("fixture-last-friday"), team, true);
    QVERIFY(!localId.isEmpty());
    const CalendarStoreFixture::LocalChanges personal = mFixture->localChanges();
    const CalendarStoreFixture::LocalChanges lost = mFixture->localChanges(QStringLiteral("team"));
    QCOMPARE(lost.added.size(), 1);
    if (removalAnswered)
        QVERIFY(mFixture->acceptUpload(personal));

    EasCalendarItem copy = lost.added.first();
    copy.setServerId(QStringLiteral("team-copy"));
    QVERIFY(mFixture->applyServerChanges({copy}, {}, {}, EasItemsCommon::RetakenAfterLostReply));
    QCOMPARE(summariesIn(team), QStringList{QStringLiteral("Month-end review")});
    QVERIFY(!summariesIn(mFixture->notebookUid()).contains(QStringLiteral("Month-end review")));
    QCOMPARE(EasDatabase::instance()
                     ->serverToLocalCalendarIds(mFixture->accountId(), QStringLiteral("team"))
                     .value(QStringLiteral("team-copy")),
             localId);
    QVERIFY(mFixture->localChanges(QStringLiteral("team")).added.isEmpty());
    QCOMPARE(mFixture->localChanges().deleted,
             removalAnswered ? QStringList() : QStringList{QStringLiteral("fixture-last-friday")});
}

void tst_CalendarLocalChanges::eventMovedAwayAfterItsLostAddGoesUpAsDeleted_data()
{
    QTest::addColumn<bool>("sameUid");        // the server kept the device's UID
    QTest::addColumn<bool>("intoTheAccount"); // else a calendar of the phone's own

    QTest::newRow("phone-calendar") << true << false;
    QTest::newRow("phone-calendar-uid-of-the-servers-own") << false << false;
    QTest::newRow("another-folder") << true << true;
}

// The device's event went up in a Sync whose answer was lost, then the user
// moved it out of the folder's calendar: the server's copy the resync brings
// is known as that event, and its removal from the folder goes up.
void tst_CalendarLocalChanges::eventMovedAwayAfterItsLostAddGoesUpAsDeleted()
{
    QFETCH(bool, sameUid);
    QFETCH(bool, intoTheAccount);

    const QString uid = addDentist(QDateTime(QDate(2026, 2, 3), QTime(8, 0), Qt::UTC));
    QVERIFY(!uid.isEmpty());
    QCOMPARE(mFixture->localChanges().added.size(), 1);
    const QString target =
            intoTheAccount ? mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team")) : addLocalNotebook();
    QVERIFY(!target.isEmpty());
    {
        CalendarClient app;
        QVERIFY(app.storage->load(uid));
        const Event::Ptr event = app.calendar->event(uid);
        QVERIFY(event);
        QVERIFY(app.calendar->setNotebook(event, target));
        QVERIFY(app.storage->save());
    }

    QVERIFY(mFixture->applyServerChanges(
            {serverDentist(QStringLiteral("20260203T080000Z"), sameUid ? uid : QStringLiteral("server-made-uid"))}, {},
            {}, EasItemsCommon::RetakenAfterLostReply));
    // The Sync that brought the copy ends by storing its query time.
    QVERIFY(mFixture->store()->setSyncTime(mFixture->notebookUid(), QDateTime::currentSecsSinceEpoch()));
    QVERIFY(!summariesIn(mFixture->notebookUid()).contains(QStringLiteral("Dentist")));
    QCOMPARE(summariesIn(target), QStringList{QStringLiteral("Dentist")});
    QCOMPARE(localIdOf(QStringLiteral("dentist")), uid);

    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges();
    QVERIFY(next.queried);
    QVERIFY(next.added.isEmpty() && next.changed.isEmpty());
    QCOMPARE(next.deleted, QStringList{QStringLiteral("dentist")});
    QVERIFY(mFixture->acceptUpload(next));
    QVERIFY(localIdOf(QStringLiteral("dentist")).isEmpty());
    QVERIFY(mFixture->localChanges().deleted.isEmpty());
    QCOMPARE(summariesIn(target), QStringList{QStringLiteral("Dentist")});
    if (intoTheAccount) {
        const CalendarStoreFixture::LocalChanges teams = mFixture->localChanges(QStringLiteral("team"));
        QCOMPARE(teams.added.size(), 1);
        QCOMPARE(teams.added.first().localId(), uid);
    }
}

void tst_CalendarLocalChanges::newFoldersCopyOfAMovedEventBeforeItsAnswerIsThatEvent_data()
{
    QTest::addColumn<int>("adds");            // how the new folder's window came
    QTest::addColumn<bool>("asChange");       // else as an Add
    QTest::addColumn<bool>("serversUid");     // the server gave the copy a UID of its own
    QTest::addColumn<bool>("removalAnswered"); // the old folder's answer came first
    QTest::addColumn<QString>("answer");      // the Add's answer: "before", "after" or "lost"

    const int plain = EasItemsCommon::PlainAdds;
    QTest::newRow("add-before-the-answer") << plain << false << false << false << "after";
    QTest::newRow("add-before-the-answer-removal-answered") << plain << false << false << true << "after";
    QTest::newRow("change-before-the-answer") << plain << true << false << false << "after";
    QTest::newRow("change-then-the-answer-lost") << plain << true << false << true << "lost";
    QTest::newRow("add-with-a-uid-of-the-servers-own") << plain << false << true << true << "after";
    QTest::newRow("new-folder-listed-first") << int(EasItemsCommon::RetakenAdds) << false << false << false
                                             << "after";
    QTest::newRow("change-in-the-answers-reply") << plain << true << false << false << "before";
}

// The server holds the moved event in its new folder before the device has
// the Add's answer (the answer comes in a later round, is lost, or the
// server learned of it another way): its Add or Change there is the moved
// event, which stays one event with the user's version.
void tst_CalendarLocalChanges::newFoldersCopyOfAMovedEventBeforeItsAnswerIsThatEvent()
{
    QFETCH(int, adds);
    QFETCH(bool, asChange);
    QFETCH(bool, serversUid);
    QFETCH(bool, removalAnswered);
    QFETCH(QString, answer);

    const QString team = mFixture->addFolder(QStringLiteral("team"), QStringLiteral("Team"));
    QVERIFY(!team.isEmpty());
    const QString localId = moveEvent(QStringLiteral("fixture-last-friday"), team, true);
    QVERIFY(!localId.isEmpty());
    const CalendarStoreFixture::LocalChanges personal = mFixture->localChanges();
    const CalendarStoreFixture::LocalChanges teams = mFixture->localChanges(QStringLiteral("team"));
    QCOMPARE(teams.added.size(), 1);
    if (removalAnswered)
        QVERIFY(mFixture->acceptUpload(personal));
    // The fixture's first answered Add gets this id.
    EasCalendarItem copy = teams.added.first();
    copy.setServerId(QStringLiteral("uploaded-1"));
    if (serversUid)
        copy.setUid(QStringLiteral("server-made-uid"));
    if (answer == QLatin1String("before"))
        QVERIFY(mFixture->acceptUpload(teams, QStringLiteral("team")));
    QList<EasCalendarItem> added;
    QList<EasCalendarItem> changed;
    (asChange ? changed : added).append(copy);
    QVERIFY(mFixture->applyServerChanges(added, changed, {}, EasItemsCommon::ServerAdds(adds)));
    if (answer == QLatin1String("after"))
        QVERIFY(mFixture->acceptUpload(teams, QStringLiteral("team")));

    QCOMPARE(summariesIn(team), QStringList{QStringLiteral("Month-end review")});
    QVERIFY(!summariesIn(mFixture->notebookUid()).contains(QStringLiteral("Month-end review")));
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mFixture->accountId(), QStringLiteral("team")),
             (QMap<QString, QString>{{QStringLiteral("uploaded-1"), localId}}));
    {
        CalendarClient app;
        QVERIFY(app.storage->load(localId));
        const Event::Ptr event = app.calendar->event(localId);
        QVERIFY(event);
        QCOMPARE(event->location(), QStringLiteral("Moved"));
    }
    const CalendarStoreFixture::LocalChanges next = mFixture->localChanges(QStringLiteral("team"));
    QVERIFY(next.queried);
    QVERIFY(next.added.isEmpty() && next.deleted.isEmpty());
    QCOMPARE(mFixture->localChanges().deleted,
             removalAnswered ? QStringList() : QStringList{QStringLiteral("fixture-last-friday")});
}

QTEST_GUILESS_MAIN(tst_CalendarLocalChanges)
#include "tst_calendarlocalchanges.moc"

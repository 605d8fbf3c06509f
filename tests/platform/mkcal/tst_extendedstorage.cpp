/*
 * Tests the calendar storage against a real file in a temporary directory. A test opens one or
 * more clients on the same path, each a calendar with a storage of its own, changes something in
 * one and checks what another reads, so that the result has gone through the file and not through
 * memory. Changes made to a calendar reach the file when its storage is saved, and a fresh client
 * sees them once its storage is opened and has loaded them. Some tests also run the writer program
 * as a second process, which finds the file through the environment variable set before each test.
 */
#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <extendedstorageobserver.h>

#include "logcapture.h"
#include "phonezone.h"

#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using KCalendarCore::Event;
using KCalendarCore::Incidence;

namespace {

// Counts the notices of a change and ignores the other two calls. The tests set the count to 0 and
// then check whether it is still 0 or above it, so they do not depend on how many notices one save
// gives.
struct Observer : public mKCal::ExtendedStorageObserver
{
    void storageModified(mKCal::ExtendedStorage *, const QString &) override { ++modified; }
    void storageProgress(mKCal::ExtendedStorage *, const QString &) override {}
    void storageFinished(mKCal::ExtendedStorage *, bool, const QString &) override {}
    int modified = 0;
};

// One calendar and its storage over the test's file, as one application has them.
struct Client
{
    // Only builds the pair. The test opens the storage itself, so that a failing open is reported
    // at the test's own line.
    explicit Client(const QString &path)
        : calendar(new mKCal::ExtendedCalendar(QTimeZone::utc()))
        , storage(new mKCal::ExtendedStorage(calendar, path))
    {
    }
    // Declared before storage because members are built in the order of their declaration, and the
    // storage is given this calendar.
    mKCal::ExtendedCalendar::Ptr calendar;
    mKCal::ExtendedStorage::Ptr storage;
};

// Gives an event of one hour (3600 seconds) titled after its uid, so uid a becomes "Meeting a". It
// belongs to no notebook until addEvent names one, and the all-day tests replace its end.
Event::Ptr makeEvent(const QString &uid, const QDateTime &start)
{
    Event::Ptr event(new Event);
    event->setUid(uid);
    event->setSummary(QStringLiteral("Meeting ") + uid);
    event->setDtStart(start);
    event->setDtEnd(start.addSecs(3600));
    return event;
}

} // namespace

class tst_ExtendedStorage : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around each test function, and around each row where a
    // function has data. A slot whose name ends in _data fills the rows for the function of the
    // same name.
    void init();
    void cleanup();

    void notebooksKeepEveryField();
    void notebookDeletionIsStoredOnSave();
    void eventsKeepZoneRecurrenceAndExceptions();
    void lastModifiedIsKeptToTheSecond();
    void queriesAreStrictlyAfter();
    void deletedIncidencesStayListedUntilPurged();
    void loadingKeepsUnsavedChanges();
    void loadingReadsOnlyWhatIsNotHeld_data();
    void loadingReadsOnlyWhatIsNotHeld();
    void conditionalSaveLeavesWritesOfOthersAlone_data();
    void conditionalSaveLeavesWritesOfOthersAlone();
    void changesReachEveryObserverQueued();
    void changesOfAnotherProcessAreAnnounced();
    void twoProcessesWriteAtOnce();
    void writeSequenceOrdersTheWritesOfEveryProcess();
    void queriesLeaveOutTheSkippedWrites_data();
    void queriesLeaveOutTheSkippedWrites();
    void allDayEndDateStaysItsDay_data();
    void allDayEndDateStaysItsDay();
    void occurrenceOfAnAllDaySeriesIsTheDayItShows_data();
    void occurrenceOfAnAllDaySeriesIsTheDayItShows();
    void sameUidInTwoNotebooksStaysTwo();
    void fileOfAnEarlierBuildKeepsItsEvents_data();
    void fileOfAnEarlierBuildKeepsItsEvents();

private:
    mKCal::Notebook::Ptr addNotebook(Client &client);

    // Owns the directory of the running test; resetting it deletes the directory with the calendar
    // file in it.
    QScopedPointer<QTemporaryDir> mDir;
    QString mPath;
};

void tst_ExtendedStorage::init()
{
    // A new directory for each run means that notebooks, events and write numbers of one test or
    // row cannot show up in the next.
    mDir.reset(new QTemporaryDir);
    QVERIFY(mDir->isValid());
    // The calendar directory itself is not made here, so opening a storage has to succeed without
    // it. The test that writes the file through SQLite makes the directory on its own.
    mPath = mDir->filePath(QStringLiteral("calendar/db"));
    // The writer program takes no path on its command line; it inherits this variable when
    // QProcess starts it, so it has to be set before that.
    qputenv("TESSARIL_MKCAL_DB", mPath.toUtf8());
}

void tst_ExtendedStorage::cleanup()
{
    // The clients are locals of the test functions, so they are already destroyed when the
    // directory is deleted.
    mDir.reset();
}

// Returns the very object that was added, so a caller can change it and pass it to updateNotebook,
// or null if the storage refused it. Two calls give two notebooks of the same name, which only
// their uids tell apart.
mKCal::Notebook::Ptr tst_ExtendedStorage::addNotebook(Client &client)
{
    mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("Work"), QString()));
    if (!client.storage->addNotebook(notebook))
        return mKCal::Notebook::Ptr();
    return notebook;
}

// There is no save in this test: addNotebook and updateNotebook have to reach the file by
// themselves, whereas deleteNotebook waits for a save.
void tst_ExtendedStorage::notebooksKeepEveryField()
{
    {
        Client writer(mPath);
        QVERIFY(writer.storage->open());
        mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("Work"), QStringLiteral("Shared")));
        // This is 2^64 - 1, the largest unsigned 64-bit number. It does not fit a signed 64-bit
        // integer, so the account has to be kept as text to come back digit for digit.
        notebook->setAccount(QStringLiteral("18446744073709551615"));
        notebook->setPluginName(QStringLiteral("TessarilInvitationHandler"));
        // This is 4294967295 seconds after the start of 1970, or 2^32 - 1, which a signed 32-bit
        // number could not hold.
        notebook->setSyncDate(QDateTime(QDate(2106, 2, 7), QTime(6, 28, 15), Qt::UTC));
        notebook->setIsVisible(false);
        notebook->setIsReadOnly(true);
        notebook->setRunTimeOnly(true);
        notebook->setIsMaster(true);
        notebook->setEventsAllowed(true);
        notebook->setJournalsAllowed(false);
        notebook->setTodosAllowed(false);
        notebook->setCustomProperty("userPrincipalEmail", QStringLiteral("carol@example.test"));
        QVERIFY(writer.storage->addNotebook(notebook));
        QVERIFY(!writer.storage->addNotebook(notebook)); // the uid is taken
        QCOMPARE(notebook->uid().isEmpty(), false);
        notebook->setName(QStringLiteral("Work (renamed)"));
        // The new name was set after the notebook was added, so a reader can get it only from this
        // update.
        QVERIFY(writer.storage->updateNotebook(notebook));
    }
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    const mKCal::Notebook::List notebooks = reader.storage->notebooks();
    QCOMPARE(notebooks.size(), 1);
    const mKCal::Notebook::Ptr notebook = notebooks.first();
    QCOMPARE(notebook->name(), QStringLiteral("Work (renamed)"));
    QCOMPARE(notebook->description(), QStringLiteral("Shared"));
    QCOMPARE(notebook->account(), QStringLiteral("18446744073709551615"));
    QCOMPARE(notebook->pluginName(), QStringLiteral("TessarilInvitationHandler"));
    QCOMPARE(notebook->syncDate(), QDateTime(QDate(2106, 2, 7), QTime(6, 28, 15), Qt::UTC));
    QCOMPARE(notebook->isVisible(), false);
    QCOMPARE(notebook->isReadOnly(), true);
    QCOMPARE(notebook->isRunTimeOnly(), true);
    QCOMPARE(notebook->isMaster(), true);
    QCOMPARE(notebook->eventsAllowed(), true);
    QCOMPARE(notebook->journalsAllowed(), false);
    QCOMPARE(notebook->todosAllowed(), false);
    QCOMPARE(notebook->customProperty("userPrincipalEmail", QStringLiteral("none")), QStringLiteral("carol@example.test"));
    // A key that was not set gives the caller's default back, so a lost userPrincipalEmail would
    // have shown as "none" in the check before.
    QCOMPARE(notebook->customProperty("other", QStringLiteral("none")), QStringLiteral("none"));
    // Comparing shared pointers compares addresses: the look-up by uid has to return the same
    // object that the list holds, not an equal copy.
    QCOMPARE(reader.storage->notebook(notebook->uid()), notebook);
}

// Deleting a notebook has two stages: the storage that does it forgets the notebook at once, but
// the file keeps it until the next save.
void tst_ExtendedStorage::notebookDeletionIsStoredOnSave()
{
    Client writer(mPath);
    QVERIFY(writer.storage->open());
    const mKCal::Notebook::Ptr notebook = addNotebook(writer);
    QVERIFY(notebook);
    QVERIFY(writer.calendar->addEvent(makeEvent(QStringLiteral("a"), QDateTime::currentDateTimeUtc()), notebook->uid()));
    QVERIFY(writer.storage->save());

    QVERIFY(writer.storage->deleteNotebook(notebook));
    QVERIFY(!writer.storage->notebook(notebook->uid()));
    {
        // Opened between the deletion and the save, so it sees the file as other applications do
        // at that moment, with the notebook still there.
        Client reader(mPath);
        QVERIFY(reader.storage->open());
        QVERIFY(reader.storage->notebook(notebook->uid()));
    }
    QVERIFY(writer.storage->save());
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(!reader.storage->notebook(notebook->uid()));
    // Loading a uid that is not stored is no failure, so load returns true and only the calendar
    // tells that the event is gone.
    QVERIFY(reader.storage->load(QStringLiteral("a")));
    QVERIFY(!reader.calendar->event(QStringLiteral("a")));
    Incidence::List deleted;
    QVERIFY(reader.storage->deletedIncidences(&deleted, QDateTime::fromSecsSinceEpoch(0), QString()));
    // Events that go with their notebook leave no record of a deletion, unlike events deleted one
    // by one. The empty notebook uid in the query covers all notebooks.
    QVERIFY(deleted.isEmpty());
}

void tst_ExtendedStorage::eventsKeepZoneRecurrenceAndExceptions()
{
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime start(QDate(2026, 3, 23), QTime(9, 30), berlin); // the week before summer time
    QString notebookUid;
    {
        Client writer(mPath);
        QVERIFY(writer.storage->open());
        notebookUid = addNotebook(writer)->uid();
        Event::Ptr series = makeEvent(QStringLiteral("series"), start);
        series->recurrence()->setWeekly(1);
        // Four Mondays: 23 and 30 March, 6 and 13 April. The exclusion below takes out 6 April
        // (start + 14 days) and the exception replaces 30 March (start + 7 days), which leaves 23
        // March and 13 April as regular ones.
        series->recurrence()->setDuration(4);
        series->recurrence()->addExDateTime(start.addDays(14));
        series->setNonKDECustomProperty("X-EAS-BUSY-STATUS", QStringLiteral("2"));
        QVERIFY(writer.calendar->addEvent(series, notebookUid));
        // The occurrence comes back as an incidence of its own with the uid of the series, and has
        // to be added to the calendar with addEvent like a new event.
        const Incidence::Ptr exception = writer.calendar->dissociateSingleOccurrence(series, start.addDays(7));
        QVERIFY(exception);
        exception->setSummary(QStringLiteral("Moved"));
        // The start moves from 30 to 31 March, but the occurrence it stands for remains 30 March.
        // That is why the reader below looks it up with start + 7 days and finds a start of start
        // + 8 days.
        exception->setDtStart(start.addDays(8));
        QVERIFY(writer.calendar->addEvent(exception.staticCast<Event>(), notebookUid));
        QVERIFY(writer.storage->save());
    }
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->loadNotebookIncidences(notebookUid));
    const Event::Ptr series = reader.calendar->event(QStringLiteral("series"));
    QVERIFY(series);
    QCOMPARE(series->dtStart(), start);
    // QDateTime compares moments, so the same time in UTC would have passed the line before; the
    // zone needs a check of its own.
    QCOMPARE(series->dtStart().timeZone(), berlin);
    QCOMPARE(series->nonKDECustomProperty("X-EAS-BUSY-STATUS"), QStringLiteral("2"));
    QCOMPARE(reader.calendar->notebook(series), notebookUid);
    // The third week is excluded, the second moved: two regular occurrences
    // left, the fourth at 09:30 summer time.
    QVERIFY(series->recursAt(start.addDays(21)));
    QVERIFY(!series->recursAt(start.addDays(14)));
    // On 13 April Berlin is two hours ahead of UTC, so 09:30 is 07:30 UTC. On 23 March it is one
    // hour ahead and 09:30 is 08:30 UTC. A series repeated in UTC would therefore be an hour late
    // after the change.
    QCOMPARE(start.addDays(21).toUTC().time(), QTime(7, 30));
    const Event::Ptr exception = reader.calendar->event(QStringLiteral("series"), start.addDays(7));
    QVERIFY(exception);
    QCOMPARE(exception->summary(), QStringLiteral("Moved"));
    QCOMPARE(exception->dtStart(), start.addDays(8));
    QCOMPARE(reader.calendar->instances(series).size(), 1);
}

void tst_ExtendedStorage::lastModifiedIsKeptToTheSecond()
{
    const QDateTime modified(QDate(2026, 5, 1), QTime(12, 0, 59), Qt::UTC);
    QString notebookUid;
    {
        Client writer(mPath);
        QVERIFY(writer.storage->open());
        notebookUid = addNotebook(writer)->uid();
        const Event::Ptr event = makeEvent(QStringLiteral("a"), modified);
        QVERIFY(writer.calendar->addEvent(event, notebookUid));
        // Set after addEvent, so that this stamp is the last one given before the save.
        // 12:00:59.999 has to come back as 12:00:59: the milliseconds are cut off, and rounding
        // would give 12:01:00.
        event->setLastModified(modified.addMSecs(999));
        QVERIFY(writer.storage->save());
    }
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->load(QStringLiteral("a")));
    QCOMPARE(reader.calendar->event(QStringLiteral("a"))->lastModified(), modified);
}

void tst_ExtendedStorage::queriesAreStrictlyAfter()
{
    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    // The save happens in a second from before to after, both included. If it ran in second 100 or
    // 101, a query after 99 has to find the event and one after 101 must not.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Event::Ptr event = makeEvent(QStringLiteral("a"), QDateTime::currentDateTimeUtc());
    QVERIFY(client.calendar->addEvent(event, notebookUid));
    QVERIFY(client.storage->save());
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    // Takes the query as a pointer to a member, so one helper serves inserted, modified and
    // deleted; the parameter type picks the overload that takes a time. A failed query gives -1,
    // which cannot be mistaken for an empty list.
    auto count = [&](bool (mKCal::ExtendedStorage::*query)(Incidence::List *, const QDateTime &, const QString &),
                     qint64 limit, const QString &notebook) {
        Incidence::List list;
        if (!(client.storage.data()->*query)(&list, QDateTime::fromSecsSinceEpoch(limit, Qt::UTC), notebook))
            return -1;
        return list.size();
    };
    QCOMPARE(count(&mKCal::ExtendedStorage::insertedIncidences, before - 1, notebookUid), 1);
    QCOMPARE(count(&mKCal::ExtendedStorage::insertedIncidences, after, notebookUid), 0);
    QCOMPARE(count(&mKCal::ExtendedStorage::insertedIncidences, before - 1, QStringLiteral("other")), 0);
    // An empty notebook uid asks for all notebooks, while the unknown uid before it finds nothing.
    QCOMPARE(count(&mKCal::ExtendedStorage::insertedIncidences, before - 1, QString()), 1);

    // Modified at T: listed after T - 1, not after T; and not as inserted.
    const qint64 modified = after + 100;
    event->setSummary(QStringLiteral("changed"));
    // A stamp 100 seconds ahead of the clock lies well clear of the second of creation, so the
    // checks below cannot mix up the two.
    event->setLastModified(QDateTime::fromSecsSinceEpoch(modified, Qt::UTC));
    QVERIFY(client.storage->save());
    QCOMPARE(count(&mKCal::ExtendedStorage::modifiedIncidences, modified - 1, notebookUid), 1);
    QCOMPARE(count(&mKCal::ExtendedStorage::modifiedIncidences, modified, notebookUid), 0);
    // An event also created after the limit counts as inserted only. Created at 1000 and modified
    // at 1100, it is listed as modified after 1099 but not after 999.
    QCOMPARE(count(&mKCal::ExtendedStorage::modifiedIncidences, before - 1, notebookUid), 0);

    const qint64 beforeDelete = QDateTime::currentSecsSinceEpoch();
    QVERIFY(client.calendar->deleteEvent(event));
    QVERIFY(client.storage->save());
    QCOMPARE(count(&mKCal::ExtendedStorage::deletedIncidences, beforeDelete - 1, notebookUid), 1);
    QCOMPARE(count(&mKCal::ExtendedStorage::deletedIncidences, QDateTime::currentSecsSinceEpoch(), notebookUid), 0);
    // Its creation still lies after the limit, but a deleted event is listed as deleted and no
    // longer as inserted.
    QCOMPARE(count(&mKCal::ExtendedStorage::insertedIncidences, before - 1, notebookUid), 0);
}

void tst_ExtendedStorage::deletedIncidencesStayListedUntilPurged()
{
    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    // Both events are saved before they are deleted, so that the file holds rows whose deletion
    // can be recorded.
    QVERIFY(client.calendar->addEvent(makeEvent(QStringLiteral("a"), QDateTime::currentDateTimeUtc()), notebookUid));
    QVERIFY(client.calendar->addEvent(makeEvent(QStringLiteral("b"), QDateTime::currentDateTimeUtc()), notebookUid));
    QVERIFY(client.storage->save());
    QVERIFY(client.calendar->deleteEvent(client.calendar->event(QStringLiteral("a"))));
    QVERIFY(client.calendar->deleteEvent(client.calendar->event(QStringLiteral("b"))));
    QVERIFY(client.storage->save());

    Client other(mPath);
    QVERIFY(other.storage->open());
    Incidence::List deleted;
    QVERIFY(other.storage->deletedIncidences(&deleted, QDateTime::fromSecsSinceEpoch(0), notebookUid));
    QCOMPARE(deleted.size(), 2);
    // An event with nothing but the uid is enough to ask for the date of a deletion; its summary
    // and times need not match.
    Event::Ptr probe(new Event);
    probe->setUid(QStringLiteral("a"));
    QVERIFY(other.storage->incidenceDeletedDate(probe).isValid());
    QVERIFY(other.storage->load(QStringLiteral("a")));
    QVERIFY(!other.calendar->event(QStringLiteral("a")));

    // The order of the two records is not relied on, so the one for a is picked by its uid.
    const KCalendarCore::Incidence::Ptr first = deleted.first()->uid() == QLatin1String("a") ? deleted.first() : deleted.last();
    // Purging works on the file without a save: the query that follows goes through the other
    // storage and already finds one record fewer.
    QVERIFY(other.storage->purgeDeletedIncidences({first}));
    deleted.clear();
    QVERIFY(client.storage->deletedIncidences(&deleted, QDateTime::fromSecsSinceEpoch(0), notebookUid));
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted.first()->uid(), QStringLiteral("b"));
    // With its record purged, a has no date of deletion any more, in whichever storage one asks.
    QVERIFY(!client.storage->incidenceDeletedDate(probe).isValid());
}

void tst_ExtendedStorage::loadingKeepsUnsavedChanges()
{
    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    QVERIFY(client.calendar->addEvent(makeEvent(QStringLiteral("a"), QDateTime::currentDateTimeUtc()), notebookUid));
    QVERIFY(client.storage->save());
    client.calendar->event(QStringLiteral("a"))->setSummary(QStringLiteral("unsaved"));
    // The calendar holds a with a change that is not saved yet. Reading the notebook again must
    // not put the stored "Meeting a" over it, or the user's edit would be lost.
    QVERIFY(client.storage->loadNotebookIncidences(notebookUid));
    QCOMPARE(client.calendar->event(QStringLiteral("a"))->summary(), QStringLiteral("unsaved"));
    QVERIFY(client.storage->save());

    // A closed calendar forgets unsaved changes; the next load reads the file.
    client.calendar->event(QStringLiteral("a"))->setSummary(QStringLiteral("dropped"));
    // Closing empties the calendar and its list of changes, so the save after it has nothing to
    // write and "dropped" does not reach the file. The load then brings back "unsaved", the last
    // summary that was saved.
    client.calendar->close();
    QVERIFY(client.storage->save());
    QVERIFY(client.storage->load(QStringLiteral("a")));
    QCOMPARE(client.calendar->event(QStringLiteral("a"))->summary(), QStringLiteral("unsaved"));
}

void tst_ExtendedStorage::loadingReadsOnlyWhatIsNotHeld_data()
{
    QTest::addColumn<QString>("load"); // "one": one event by uid; "notebook-again": the whole notebook, held
    QTest::addColumn<int>("parsed");   // stored events read for it

    QTest::newRow("one-of-a-thousand") << QStringLiteral("one") << 1;
    QTest::newRow("held-notebook-again") << QStringLiteral("notebook-again") << 0;
}

// A look-up costs what it names, not the calendar: a calendar of 1,000
// events reads one for the look-up of one, none for what it holds already.
void tst_ExtendedStorage::loadingReadsOnlyWhatIsNotHeld()
{
    QFETCH(QString, load);
    QFETCH(int, parsed);

    QString notebookUid;
    {
        Client writer(mPath);
        QVERIFY(writer.storage->open());
        notebookUid = addNotebook(writer)->uid();
        const QDateTime start = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 1000; ++i)
            QVERIFY(writer.calendar->addEvent(makeEvent(QStringLiteral("e%1").arg(i), start.addDays(i)), notebookUid));
        // One save stores all 1,000 events; the reader below starts with an empty calendar.
        QVERIFY(writer.storage->save());
    }
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    // Loaded before the log is captured, so the 1,000 events read here are not counted and only
    // the second load of the same notebook is.
    if (load == QLatin1String("notebook-again"))
        QVERIFY(reader.storage->loadNotebookIncidences(notebookUid));
    LogCapture log;
    // The events read are counted by their debug messages, so the category has to print them, and
    // the text searched for below has to match the one the storage logs.
    QLoggingCategory::setFilterRules(QStringLiteral("mkcal.debug=true"));
    if (load == QLatin1String("one"))
        QVERIFY(reader.storage->load(QStringLiteral("e500")));
    else
        QVERIFY(reader.storage->loadNotebookIncidences(notebookUid));
    QCOMPARE(log.containing(QStringLiteral("Parsing an incidence")).size(), parsed);
    QVERIFY(reader.calendar->event(QStringLiteral("e500")));
    // The look-up of e500 must leave the other 999 events out of the calendar, while the notebook
    // row ends with all 1,000 held.
    QCOMPARE(reader.calendar->events().size(), load == QLatin1String("one") ? 1 : 1000);
}

void tst_ExtendedStorage::conditionalSaveLeavesWritesOfOthersAlone_data()
{
    QTest::addColumn<QString>("ours");   // what this storage does to "a": "change", "delete", "add" (as new)
    QTest::addColumn<QString>("theirs"); // what another does after this one read it: "change", "delete", ""
    QTest::addColumn<bool>("saved");

    QTest::newRow("change-after-their-change") << QStringLiteral("change") << QStringLiteral("change") << false;
    QTest::newRow("change-after-their-deletion") << QStringLiteral("change") << QStringLiteral("delete") << false;
    QTest::newRow("deletion-after-their-change") << QStringLiteral("delete") << QStringLiteral("change") << false;
    // Both sides want the event gone, so nothing of theirs would be overwritten and the save goes
    // through.
    QTest::newRow("deletion-after-their-deletion") << QStringLiteral("delete") << QStringLiteral("delete") << true;
    // Here the other storage has put a in the file and changed it, and this one adds the same uid
    // without having read it.
    QTest::newRow("addition-over-theirs") << QStringLiteral("add") << QStringLiteral("change") << false;
    QTest::newRow("change-alone") << QStringLiteral("change") << QString() << true;
}

// A conditional save writes nothing while an incidence it would overwrite
// was written by another storage since this one read it; read again, the
// same change is saved.
void tst_ExtendedStorage::conditionalSaveLeavesWritesOfOthersAlone()
{
    QFETCH(QString, ours);
    QFETCH(QString, theirs);
    QFETCH(bool, saved);

    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    if (ours != QLatin1String("add")) {
        QVERIFY(client.calendar->addEvent(makeEvent(QStringLiteral("a"), start), notebookUid));
        QVERIFY(client.storage->save());
    }
    Client other(mPath);
    QVERIFY(other.storage->open());
    // For an addition the other client stores a first, so this client has not seen the uid when it
    // adds one of its own.
    if (ours == QLatin1String("add")) {
        QVERIFY(other.calendar->addEvent(makeEvent(QStringLiteral("a"), start), notebookUid));
        QVERIFY(other.storage->save());
    }
    // Ours read the same second as their write; a new one of ours, not at all.
    client.calendar->close();
    if (ours != QLatin1String("add"))
        QVERIFY(client.storage->load(QStringLiteral("a")));
    if (!theirs.isEmpty()) {
        // The other client has to hold the event before it can change or delete it, and its save
        // then comes after our read.
        QVERIFY(other.storage->load(QStringLiteral("a")));
        const Event::Ptr event = other.calendar->event(QStringLiteral("a"));
        if (theirs == QLatin1String("delete"))
            QVERIFY(other.calendar->deleteEvent(event));
        else
            event->setSummary(QStringLiteral("theirs"));
        QVERIFY(other.storage->save());
    }
    // Makes our change in the calendar without saving it, and returns false if a is not held. An
    // addition needs nothing held, since it makes an event of its own with the same uid.
    auto apply = [&]() {
        if (ours == QLatin1String("add"))
            return client.calendar->addEvent(makeEvent(QStringLiteral("a"), start), notebookUid);
        const Event::Ptr event = client.calendar->event(QStringLiteral("a"));
        if (!event)
            return false;
        if (ours == QLatin1String("delete"))
            return client.calendar->deleteEvent(event);
        event->setSummary(QStringLiteral("ours"));
        return true;
    };
    QVERIFY(apply());
    // Nobody else writes b, so it has no conflict of its own. It shows that the save is all or
    // nothing: b is stored only if a could be stored too.
    QVERIFY(client.calendar->addEvent(makeEvent(QStringLiteral("b"), start), notebookUid));
    QStringList changedElsewhere;
    QCOMPARE(client.storage->saveIfUnchanged(&changedElsewhere), saved);
    // Only the uid in conflict is reported; b is held back as well but not named.
    QCOMPARE(changedElsewhere, saved ? QStringList() : QStringList{QStringLiteral("a")});

    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->load(QStringLiteral("a")));
    QVERIFY(reader.storage->load(QStringLiteral("b")));
    QCOMPARE(bool(reader.calendar->event(QStringLiteral("b"))), saved);
    const Event::Ptr stored = reader.calendar->event(QStringLiteral("a"));
    if (saved) {
        // After a deletion there is no stored event, and the empty string stands for that on both
        // sides of the comparison.
        QCOMPARE(stored ? stored->summary() : QString(), ours == QLatin1String("delete") ? QString() : QStringLiteral("ours"));
        return;
    }
    // Nothing of ours went in; read again, a change of what is there now goes.
    if (theirs == QLatin1String("delete"))
        QVERIFY(!stored);
    else
        QCOMPARE(stored->summary(), QStringLiteral("theirs"));
    // With a deleted by the other side there is nothing left to change, so the second attempt is
    // only made where their change is stored.
    if (theirs == QLatin1String("delete"))
        return;
    Client retry(mPath);
    QVERIFY(retry.storage->open());
    QVERIFY(retry.storage->load(QStringLiteral("a")));
    const Event::Ptr again = retry.calendar->event(QStringLiteral("a"));
    QVERIFY(again);
    again->setSummary(QStringLiteral("ours, on theirs"));
    // This client has read their change, so nothing newer stands in the way. The list still holds
    // a from the refused save and has to come back empty, which means a save that succeeds clears
    // it.
    QVERIFY(retry.storage->saveIfUnchanged(&changedElsewhere));
    QVERIFY(changedElsewhere.isEmpty());
}

void tst_ExtendedStorage::changesReachEveryObserverQueued()
{
    Client writer(mPath);
    Client reader(mPath);
    QVERIFY(writer.storage->open());
    QVERIFY(reader.storage->open());
    Observer writerObserver;
    Observer readerObserver;
    writer.storage->registerObserver(&writerObserver);
    reader.storage->registerObserver(&readerObserver);
    const QString notebookUid = addNotebook(writer)->uid();
    // Adding the notebook is announced as well. Waiting for that notice before the counters go
    // back to 0 keeps it from being taken for the notice of the event saved below. The macro runs
    // the event loop while it waits, for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(readerObserver.modified > 0, 20000);
    writerObserver.modified = 0;
    readerObserver.modified = 0;

    QVERIFY(writer.calendar->addEvent(makeEvent(QStringLiteral("a"), QDateTime::currentDateTimeUtc()), notebookUid));
    QVERIFY(writer.storage->save());
    QCOMPARE(writerObserver.modified, 0); // never from inside the call
    // Queued notices are delivered by the event loop, which first runs again in this wait. The
    // storage that made the change tells its own observers too, not just those of others.
    QTRY_VERIFY_WITH_TIMEOUT(writerObserver.modified > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(readerObserver.modified > 0, 20000);
    QVERIFY(reader.storage->load(QStringLiteral("a")));
    QVERIFY(reader.calendar->event(QStringLiteral("a")));

    // The reader's storage stays open and only its observer is taken off, so the 0 checked below
    // comes from unregistering and not from a closed storage.
    reader.storage->unregisterObserver(&readerObserver);
    readerObserver.modified = 0;
    writer.calendar->event(QStringLiteral("a"))->setSummary(QStringLiteral("changed"));
    QVERIFY(writer.storage->save());
    // Resetting after the save loses nothing: the notice is queued and cannot arrive before the
    // wait below runs the event loop.
    writerObserver.modified = 0;
    QTRY_VERIFY_WITH_TIMEOUT(writerObserver.modified > 0, 20000);
    QCOMPARE(readerObserver.modified, 0);

    // Nothing stored, nothing announced.
    writerObserver.modified = 0;
    // The calendar has no change left to store. The wait after this save gives a notice that
    // should not exist 100 milliseconds to arrive.
    QVERIFY(writer.storage->save());
    QTest::qWait(100);
    QCOMPARE(writerObserver.modified, 0);
}

void tst_ExtendedStorage::changesOfAnotherProcessAreAnnounced()
{
    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    Observer observer;
    client.storage->registerObserver(&observer);
    // The observer was registered after the notebook was added, yet the queued notice still
    // reaches it. It has to be used up here, or it would pass for the write of the other process.
    QTRY_VERIFY_WITH_TIMEOUT(observer.modified > 0, 20000);
    observer.modified = 0;

    // execute blocks until the writer ends and returns its exit code, so 0 means that the event is
    // stored before the wait for the notice begins.
    QCOMPARE(QProcess::execute(QStringLiteral(MKCAL_WRITER),
                               {QStringLiteral("add"), notebookUid, QStringLiteral("elsewhere"), QStringLiteral("Lunch")}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(observer.modified > 0, 20000);
    QVERIFY(client.storage->load(QStringLiteral("elsewhere")));
    const Event::Ptr event = client.calendar->event(QStringLiteral("elsewhere"));
    QVERIFY(event);
    QCOMPARE(event->summary(), QStringLiteral("Lunch"));
    QCOMPARE(client.calendar->notebook(event), notebookUid);

    observer.modified = 0;
    QCOMPARE(QProcess::execute(QStringLiteral(MKCAL_WRITER),
                               {QStringLiteral("edit"), QStringLiteral("elsewhere"), QStringLiteral("Dinner")}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(observer.modified > 0, 20000);
    // The calendar still holds the event as "Lunch". Closing makes it forget that copy, so the
    // load has to take the summary from the file.
    client.calendar->close();
    QVERIFY(client.storage->load(QStringLiteral("elsewhere")));
    QCOMPARE(client.calendar->event(QStringLiteral("elsewhere"))->summary(), QStringLiteral("Dinner"));
}

void tst_ExtendedStorage::twoProcessesWriteAtOnce()
{
    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    const int count = 40;
    QProcess other;
    // Started without waiting for its end, so both processes write during the same time: theirs-0
    // to theirs-39 there, ours-0 to ours-39 here.
    other.start(QStringLiteral(MKCAL_WRITER), {QStringLiteral("add"), notebookUid, QStringLiteral("theirs"),
                                               QStringLiteral("Theirs"), QString::number(count)});
    QVERIFY(other.waitForStarted());
    for (int i = 0; i < count; ++i) {
        QVERIFY(client.calendar->addEvent(makeEvent(QStringLiteral("ours-%1").arg(i), QDateTime::currentDateTimeUtc()),
                                          notebookUid));
        // A save that meets a write of the other process has to succeed all the same. The same
        // holds over there, where a failed save would end the writer with exit code 4.
        QVERIFY(client.storage->save());
    }
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);

    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->loadNotebookIncidences(notebookUid));
    QCOMPARE(reader.calendar->incidences(notebookUid).size(), 2 * count);
    // Each save of either took a number of its own.
    QHash<QString, QSet<quint64>> writes;
    QVERIFY(reader.storage->writesAfter(&writes, notebookUid, 0));
    // A set keeps a number once, so 80 entries from 80 saves mean that no two saves were given the
    // same number.
    QSet<quint64> taken;
    for (const QSet<quint64> &sequences : qAsConst(writes))
        taken += sequences;
    QCOMPARE(taken.size(), 2 * count);
    quint64 latest = 0;
    QVERIFY(reader.storage->writeSequence(&latest));
    // 80 different numbers above 0 with 80 as the latest can only be 1 to 80: there are no gaps,
    // and adding the notebook took no number.
    QCOMPARE(latest, quint64(2 * count));
}

// Each save of either process takes the next number, whatever the stamps its
// writer gives: what was written after a point is found by it.
void tst_ExtendedStorage::writeSequenceOrdersTheWritesOfEveryProcess()
{
    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    const Event::Ptr ours = makeEvent(QStringLiteral("ours"), QDateTime::currentDateTimeUtc());
    // Stamped long before the writes that follow.
    ours->setLastModified(QDateTime::currentDateTimeUtc().addDays(-30));
    QVERIFY(client.calendar->addEvent(ours, notebookUid));
    QVERIFY(client.storage->save());
    const quint64 first = client.storage->lastWriteSequence();
    quint64 latest = 0;
    // lastWriteSequence gives the number of this storage's own save and writeSequence the latest
    // in the file. They agree here because nobody else has written yet.
    QVERIFY(client.storage->writeSequence(&latest));
    QCOMPARE(latest, first);

    QCOMPARE(QProcess::execute(QStringLiteral(MKCAL_WRITER),
                               {QStringLiteral("add"), notebookUid, QStringLiteral("theirs"), QStringLiteral("Lunch")}),
             0);
    QCOMPARE(QProcess::execute(QStringLiteral(MKCAL_WRITER),
                               {QStringLiteral("edit"), QStringLiteral("ours"), QStringLiteral("Dinner")}),
             0);
    QVERIFY(client.storage->writeSequence(&latest));
    // The writer ran twice, with one save each. If first is 1, the added event has number 2 and
    // the edit number 3.
    QCOMPARE(latest, first + 2);
    QHash<QString, QSet<quint64>> writes;
    QVERIFY(client.storage->writesAfter(&writes, notebookUid, first));
    QCOMPARE(writes.value(QStringLiteral("theirs")), QSet<quint64>{first + 1});
    QCOMPARE(writes.value(QStringLiteral("ours")), QSet<quint64>{first + 2});
    writes.clear();
    // The limit itself is left out: the one write of theirs has the number first + 1 and is not
    // after it. The write of ours at first + 2 is later, but the list of uids excludes it.
    QVERIFY(client.storage->writesAfter(&writes, notebookUid, first + 1, {QStringLiteral("theirs")}));
    QVERIFY(writes.isEmpty());

    auto uids = [](const Incidence::List &list) {
        QStringList names;
        for (const Incidence::Ptr &incidence : list)
            names << incidence->uid();
        return names;
    };
    Incidence::List list;
    // With a number in place of a time, theirs was first stored after that point and counts as
    // inserted. Ours was stored at the point itself and changed later, so it counts as modified,
    // however old its stamp was when it was added.
    QVERIFY(client.storage->insertedIncidences(&list, first, notebookUid));
    QCOMPARE(uids(list), QStringList{QStringLiteral("theirs")});
    list.clear();
    QVERIFY(client.storage->modifiedIncidences(&list, first, notebookUid));
    QCOMPARE(uids(list), QStringList{QStringLiteral("ours")});
    list.clear();
    QVERIFY(client.storage->modifiedIncidences(&list, first + 2, notebookUid));
    QVERIFY(list.isEmpty());

    // This calendar does not hold theirs yet, and an event has to be held before it can be
    // deleted.
    QVERIFY(client.storage->load(QStringLiteral("theirs")));
    QVERIFY(client.calendar->deleteEvent(client.calendar->event(QStringLiteral("theirs"))));
    QVERIFY(client.storage->save());
    QCOMPARE(client.storage->lastWriteSequence(), first + 3);
    list.clear();
    QVERIFY(client.storage->deletedIncidences(&list, first + 2, notebookUid));
    QCOMPARE(uids(list), QStringList{QStringLiteral("theirs")});
    // The writes a reader knows as its own are left out unread.
    list.clear();
    // The deletion is write first + 3. Naming it in the last argument empties a result that would
    // otherwise hold theirs.
    QVERIFY(client.storage->deletedIncidences(&list, first, notebookUid, {first + 3}));
    QVERIFY(list.isEmpty());
}

void tst_ExtendedStorage::queriesLeaveOutTheSkippedWrites_data()
{
    QTest::addColumn<bool>("bySequence");
    // How many further numbers, belonging to no write of this test, are added to the skipped ones.
    QTest::addColumn<int>("unrelated");

    QTest::newRow("by sequence") << true << 0;
    QTest::newRow("by time") << false << 0;
    // More than one statement may bind: the rest are left out as read.
    QTest::newRow("by sequence, many skipped") << true << 600;
    QTest::newRow("by time, many skipped") << false << 600;
}

void tst_ExtendedStorage::queriesLeaveOutTheSkippedWrites()
{
    QFETCH(bool, bySequence);
    QFETCH(int, unrelated);

    Client client(mPath);
    QVERIFY(client.storage->open());
    const QString notebookUid = addNotebook(client)->uid();
    quint64 start = 0;
    QVERIFY(client.storage->writeSequence(&start));
    // One save each: a, b, c added, then a and c edited.
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QHash<QString, quint64> added;
    for (const QString &name : names) {
        QVERIFY(client.calendar->addEvent(makeEvent(name, QDateTime::currentDateTimeUtc()), notebookUid));
        QVERIFY(client.storage->save());
        added.insert(name, client.storage->lastWriteSequence());
    }
    QHash<QString, quint64> edited;
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("c")}) {
        client.calendar->event(name)->setSummary(QStringLiteral("Edited"));
        QVERIFY(client.storage->save());
        edited.insert(name, client.storage->lastWriteSequence());
    }
    // If start is 0, the saves take 1, 2 and 3 for adding a, b and c, then 4 and 5 for editing a
    // and c. Skipped are 2 and 5, the latest writes of b and c, which leaves a with 4.
    QSet<quint64> skipped{added.value(QStringLiteral("b")), edited.value(QStringLiteral("c"))};
    // These numbers begin at start + 1001, far beyond the five writes made here. They match
    // nothing and only make the set large, up to 602 entries.
    for (int i = 1; i <= unrelated; ++i)
        skipped.insert(start + 1000 + i);
    // Read as another process reads the file.
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // Sorts the uids, so the comparisons do not depend on the order in which a query lists them.
    auto uids = [](const Incidence::List &list) {
        QStringList found;
        for (const Incidence::Ptr &incidence : list)
            found << incidence->uid();
        found.sort();
        return found;
    };
    Incidence::List list;
    QVERIFY(bySequence ? reader.storage->insertedIncidences(&list, start, notebookUid, skipped)
                       : reader.storage->insertedIncidences(&list, epoch, notebookUid, skipped));
    // Their latest writes count: a's is an edit, c's is skipped.
    QCOMPARE(uids(list), QStringList{QStringLiteral("a")});
    list.clear();
    // By number, the limit is the adding of c, 3 in the example: a and c existed by then and were
    // edited at 4 and 5, and 5 is skipped, so a is left. By time, all three were created after the
    // limit and count as inserted, so nothing is listed as modified.
    QVERIFY(bySequence ? reader.storage->modifiedIncidences(&list, added.value(QStringLiteral("c")), notebookUid, skipped)
                       : reader.storage->modifiedIncidences(&list, epoch, notebookUid, skipped));
    QCOMPARE(uids(list), bySequence ? QStringList{QStringLiteral("a")} : QStringList());
    list.clear();
    // The same limits without skipped writes show what was left out above: c comes back among the
    // modified ones, and b and c among the inserted ones.
    QVERIFY(bySequence ? reader.storage->modifiedIncidences(&list, added.value(QStringLiteral("c")), notebookUid)
                       : reader.storage->insertedIncidences(&list, epoch, notebookUid));
    QCOMPARE(uids(list), bySequence ? (QStringList{QStringLiteral("a"), QStringLiteral("c")}) : names);
}

void tst_ExtendedStorage::allDayEndDateStaysItsDay_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<bool>("readFromText"); // the rule as the library reads text, else ending at the phone's midnight

    // One zone at UTC, one behind and one ahead. Midnight of 31 December in Auckland is 11:00 UTC
    // on the 30th, and midnight UTC of the 31st is still the 30th in Los Angeles, so a date
    // carried over through UTC would slip by a day in one of them.
    for (const QByteArray zone : {"UTC", "America/Los_Angeles", "Pacific/Auckland"}) {
        QTest::newRow(QByteArray(zone + " read from text").constData()) << zone << true;
        QTest::newRow(QByteArray(zone + " local midnight").constData()) << zone << false;
    }
}

// A daily all-day series of 25 to 31 December, stored, read, stored again
// and read in another storage: it still ends on the 31st.
void tst_ExtendedStorage::allDayEndDateStaysItsDay()
{
    QFETCH(QByteArray, phoneZone);
    QFETCH(bool, readFromText);

    // Comes before the first Qt::LocalTime value below, since such values are read in the zone
    // that is in force.
    const PhoneZone zone(phoneZone);
    const QDateTime start(QDate(2026, 12, 25), QTime(0, 0), Qt::LocalTime);
    const QDateTime from(QDate(2026, 12, 20), QTime(0, 0), Qt::LocalTime);
    // Counts the occurrences from 20 December to 9 January, a span wider than the series on both
    // sides. From 25 to 31 December there are 7; an end one day early would give 6, one day late
    // 8.
    const auto days = [&from](const Incidence::Ptr &event) {
        return event->recurrence()->timesInInterval(from, from.addDays(20)).size();
    };
    QString notebookUid;
    {
        Client writer(mPath);
        QVERIFY(writer.storage->open());
        notebookUid = addNotebook(writer)->uid();
        Event::Ptr event = makeEvent(QStringLiteral("holidays"), start);
        // An all-day event ends on its last day, so an end equal to the start makes each
        // occurrence one day long.
        event->setDtEnd(start);
        event->setAllDay(true);
        auto *rule = new KCalendarCore::RecurrenceRule;
        if (readFromText) {
            QVERIFY(KCalendarCore::ICalFormat().fromString(rule, QStringLiteral("FREQ=DAILY;UNTIL=20261231")));
        } else {
            rule->setRecurrenceType(KCalendarCore::RecurrenceRule::rDaily);
            rule->setFrequency(1);
            // The end is the moment at which the last occurrence starts, and an occurrence that
            // starts exactly at the end still belongs to the series.
            rule->setEndDt(QDateTime(QDate(2026, 12, 31), QTime(0, 0), Qt::LocalTime));
        }
        rule->setStartDt(start);
        // The recurrence takes ownership of the rule, so it is not deleted here.
        event->recurrence()->addRRule(rule);
        QCOMPARE(days(event), 7);
        QVERIFY(writer.calendar->addEvent(event, notebookUid));
        QVERIFY(writer.storage->save());
    }
    {
        Client editor(mPath);
        QVERIFY(editor.storage->open());
        QVERIFY(editor.storage->load(QStringLiteral("holidays")));
        const Event::Ptr event = editor.calendar->event(QStringLiteral("holidays"));
        QVERIFY(event);
        QCOMPARE(days(event), 7);
        // The edit touches only the summary, but the whole event is written again, with its rule.
        // The end of the series thus goes through the file twice, and a slip in either pass would
        // show in the reader.
        event->setSummary(QStringLiteral("Holidays, edited"));
        QVERIFY(editor.storage->save());
    }
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->load(QStringLiteral("holidays")));
    const Event::Ptr event = reader.calendar->event(QStringLiteral("holidays"));
    QVERIFY(event);
    QCOMPARE(event->summary(), QStringLiteral("Holidays, edited"));
    QCOMPARE(days(event), 7);
    QCOMPARE(event->recurrence()->endDate(), QDate(2026, 12, 31));
}

void tst_ExtendedStorage::occurrenceOfAnAllDaySeriesIsTheDayItShows_data()
{
    QTest::addColumn<QByteArray>("phoneZone");
    QTest::addColumn<int>("given"); // the occurrence as the phone's midnight: 0 floating, 1 in UTC, 2 in the zone

    for (const QByteArray zone : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Pacific/Auckland"}) {
        QTest::newRow(QByteArray(zone + " floating").constData()) << zone << 0;
        QTest::newRow(QByteArray(zone + " in UTC").constData()) << zone << 1;
        QTest::newRow(QByteArray(zone + " in the zone").constData()) << zone << 2;
    }
}

// A conference of five days, its third given an hour: whatever zone the
// occurrence is named in, that day leaves the series and the changed one
// takes its place, stored and read back.
void tst_ExtendedStorage::occurrenceOfAnAllDaySeriesIsTheDayItShows()
{
    QFETCH(QByteArray, phoneZone);
    QFETCH(int, given);

    const PhoneZone zone(phoneZone);
    const QDate first(2026, 6, 10);
    const QDateTime midnight(first.addDays(2), QTime(0, 0), Qt::LocalTime);
    // Three ways to name the same moment. For Auckland, midnight of 12 June is 12:00 UTC on the
    // 11th, for Berlin 22:00 UTC on the 11th, so the date of the UTC form is not the day that the
    // series shows.
    const QDateTime occurrence = given == 0 ? midnight
            : given == 1                    ? midnight.toUTC()
                                            : midnight.toTimeZone(QTimeZone(phoneZone));
    // Lists what a user would see: a plain date for each day left in the series, and date, time
    // and summary for each changed occurrence.
    const auto shown = [&first](const mKCal::ExtendedCalendar::Ptr &calendar) {
        QStringList days;
        const Event::Ptr series = calendar->event(QStringLiteral("conference"));
        // Starts a day before the conference and runs to 19 June, so an occurrence that slipped to
        // either side would be in the list as well.
        const QDateTime from(first.addDays(-1), QTime(0, 0), Qt::LocalTime);
        for (const QDateTime &time : series->recurrence()->timesInInterval(from, from.addDays(10)))
            days << time.date().toString(Qt::ISODate);
        for (const Incidence::Ptr &instance : calendar->instances(series))
            days << instance->dtStart().toLocalTime().toString(Qt::ISODate) + QLatin1Char(' ') + instance->summary();
        // ISO dates sort as text in the order of time, so the changed occurrence lands between the
        // plain days around it.
        days.sort();
        return days;
    };
    // 12 June is there once, as the changed one. If the series still showed that day there would
    // be six entries, and if another day had been taken out, that one would be missing.
    const QStringList expected{QStringLiteral("2026-06-10"), QStringLiteral("2026-06-11"),
                               QStringLiteral("2026-06-12T10:00:00 Keynote"), QStringLiteral("2026-06-13"),
                               QStringLiteral("2026-06-14")};
    QString notebookUid;
    {
        Client writer(mPath);
        QVERIFY(writer.storage->open());
        notebookUid = addNotebook(writer)->uid();
        Event::Ptr series = makeEvent(QStringLiteral("conference"), QDateTime(first, QTime(0, 0), Qt::LocalTime));
        series->setDtEnd(series->dtStart());
        series->setAllDay(true);
        series->recurrence()->setDaily(1);
        series->recurrence()->setDuration(5);
        QVERIFY(writer.calendar->addEvent(series, notebookUid));
        const Incidence::Ptr exception = writer.calendar->dissociateSingleOccurrence(series, occurrence);
        QVERIFY(exception);
        // The occurrence was taken from an all-day series. The flag goes off before the hours are
        // set, so that 10:00 to 11:00 on the phone's clock counts as a time.
        exception->setAllDay(false);
        exception->setSummary(QStringLiteral("Keynote"));
        exception->setDtStart(midnight.addSecs(10 * 3600));
        exception.staticCast<Event>()->setDtEnd(midnight.addSecs(11 * 3600));
        QVERIFY(writer.calendar->addEvent(exception.staticCast<Event>(), notebookUid));
        // Checked before the save as well, which tells a wrong split of the series from a fault in
        // storing or reading it.
        QCOMPARE(shown(writer.calendar), expected);
        QVERIFY(writer.storage->save());
    }
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->loadNotebookIncidences(notebookUid));
    QCOMPARE(shown(reader.calendar), expected);
    // Found again by the occurrence as the series names it.
    QVERIFY(reader.calendar->event(QStringLiteral("conference"), midnight));
}

// One uid in two notebooks, as a user's copy is: each notebook keeps its
// own, a look-up by uid alone reads the account's, and changing or deleting
// one leaves the other as it was.
void tst_ExtendedStorage::sameUidInTwoNotebooksStaysTwo()
{
    const QDateTime start(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC);
    QString phone;
    QString account;
    {
        Client writer(mPath);
        QVERIFY(writer.storage->open());
        phone = addNotebook(writer)->uid();
        mKCal::Notebook::Ptr synced = addNotebook(writer);
        // Having an account is what sets this notebook apart from the first one, which has none.
        // It is set after the notebook was added, so it needs the update below to reach the file.
        synced->setAccount(QStringLiteral("7"));
        QVERIFY(writer.storage->updateNotebook(synced));
        account = synced->uid();
        // The phone's own first: the account's copy is stored after it.
        const Event::Ptr own = makeEvent(QStringLiteral("a"), start);
        own->setSummary(QStringLiteral("phone"));
        QVERIFY(writer.calendar->addEvent(own, phone));
        QVERIFY(writer.storage->save());
        // The clone is an event of its own with the same uid, so the new summary leaves the
        // phone's event as it is.
        Event::Ptr copy(own->clone());
        copy->setSummary(QStringLiteral("account"));
        QVERIFY(writer.calendar->addEvent(copy, account));
        QVERIFY(writer.storage->save());
        // The notebook is asked for by event and not by uid, since the uid now stands for two
        // events.
        QCOMPARE(writer.calendar->notebook(own), phone);
        QCOMPARE(writer.calendar->notebook(copy), account);
    }
    // Looks up by uid and notebook together; the empty date means that no single occurrence is
    // asked for. An event missing from the notebook gives an empty string.
    const auto summaryIn = [](Client &client, const QString &notebookUid) {
        const Incidence::Ptr incidence = client.calendar->incidence(QStringLiteral("a"), QDateTime(), notebookUid);
        return incidence ? incidence->summary() : QString();
    };
    {
        Client byUid(mPath);
        QVERIFY(byUid.storage->open());
        QVERIFY(byUid.storage->load(QStringLiteral("a")));
        // Two events are stored under this uid, but a look-up by uid alone brings in just one.
        QCOMPARE(byUid.calendar->events().size(), 1);
        QCOMPARE(byUid.calendar->event(QStringLiteral("a"))->summary(), QStringLiteral("account"));
    }
    {
        Client both(mPath);
        QVERIFY(both.storage->open());
        QVERIFY(both.storage->loadNotebookIncidences(phone));
        QVERIFY(both.storage->loadNotebookIncidences(account));
        QCOMPARE(summaryIn(both, phone), QStringLiteral("phone"));
        QCOMPARE(summaryIn(both, account), QStringLiteral("account"));
        QCOMPARE(both.calendar->incidences(account).size(), 1);
        // The one of the notebook loaded first answers to its uid.
        QCOMPARE(both.calendar->event(QStringLiteral("a"))->summary(), QStringLiteral("phone"));
        // The change goes to the account's event and the deletion below to the phone's, each with
        // a save of its own. A write that went by uid alone would hit both.
        both.calendar->incidence(QStringLiteral("a"), QDateTime(), account)->setLocation(QStringLiteral("Office"));
        QVERIFY(both.storage->save());
        QVERIFY(both.calendar->deleteIncidence(both.calendar->incidence(QStringLiteral("a"), QDateTime(), phone)));
        QCOMPARE(summaryIn(both, account), QStringLiteral("account"));
        QVERIFY(both.storage->save());
    }
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->loadNotebookIncidences(phone));
    QVERIFY(reader.storage->loadNotebookIncidences(account));
    QVERIFY(reader.calendar->incidences(phone).isEmpty());
    const Incidence::Ptr kept = reader.calendar->incidence(QStringLiteral("a"), QDateTime(), account);
    QVERIFY(kept);
    QCOMPARE(kept->location(), QStringLiteral("Office"));
    Incidence::List deleted;
    QVERIFY(reader.storage->deletedIncidences(&deleted, QDateTime::fromSecsSinceEpoch(0), account));
    QVERIFY(deleted.isEmpty());
    // The list is still empty after the check before, so its size counts the phone's deletion
    // alone.
    QVERIFY(reader.storage->deletedIncidences(&deleted, QDateTime::fromSecsSinceEpoch(0), phone));
    QCOMPARE(deleted.size(), 1);
    // The same event is asked about twice, and only the notebook decides the answer: deleted in
    // the phone's, not in the account's.
    QVERIFY(reader.storage->incidenceDeletedDate(kept, phone).isValid());
    QVERIFY(!reader.storage->incidenceDeletedDate(kept, account).isValid());
}

// A file an earlier build wrote, with incidences keyed by uid and
// recurrence id alone: its events load, in their order, and a same-uid
// event of another notebook can be stored beside them.
void tst_ExtendedStorage::fileOfAnEarlierBuildKeepsItsEvents_data()
{
    QTest::addColumn<QString>("key"); // of its incidences

    QTest::newRow("keyed by uid") << QStringLiteral("uid, recurrenceId");
    // This key already tells notebooks apart, but the table below has no column for write numbers
    // in either row, so both kinds of file have to be brought up to date when opened.
    QTest::newRow("keyed by notebook, without write sequence") << QStringLiteral("notebook, uid, recurrenceId");
}

void tst_ExtendedStorage::fileOfAnEarlierBuildKeepsItsEvents()
{
    QFETCH(QString, key);
    // SQLite creates a missing file but not a missing directory.
    QVERIFY(QDir().mkpath(QFileInfo(mPath).absolutePath()));
    const QDateTime start(QDate(2026, 2, 3), QTime(9, 0), Qt::UTC);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        db.setDatabaseName(mPath);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE notebooks (uid TEXT PRIMARY KEY, name TEXT, description TEXT,"
                                          " account TEXT, plugin TEXT, syncDate INTEGER, flags INTEGER, properties TEXT)")));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE incidences (notebook TEXT NOT NULL, uid TEXT NOT NULL,"
                                          " recurrenceId TEXT NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL,"
                                          " deleted INTEGER, ical TEXT NOT NULL, PRIMARY KEY (%1))").arg(key)));
        QVERIFY(query.exec(QStringLiteral("CREATE INDEX incidencesByNotebook ON incidences (notebook)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO notebooks VALUES ('work', 'Work', '', '', '', NULL, 0, '{}')")));
        KCalendarCore::ICalFormat format;
        // b goes in before a, and both get 100 as created and modified. Neither the times nor the
        // uids can then yield the order b, a; only the order of the rows can.
        for (const QString &uid : {QStringLiteral("b"), QStringLiteral("a")}) {
            QVERIFY(query.prepare(QStringLiteral("INSERT INTO incidences VALUES ('work', ?, '', 100, 100, NULL, ?)")));
            query.addBindValue(uid);
            query.addBindValue(format.toICalString(makeEvent(uid, start)));
            QVERIFY(query.exec());
        }
        // Ends the last statement, so that it does not keep the connection busy when it is closed.
        query.finish();
        db.close();
    }
    // Comes after the block, because Qt wants no QSqlDatabase or QSqlQuery of a connection left
    // when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));

    Client client(mPath);
    QVERIFY(client.storage->open());
    Incidence::List inserted;
    // Both events were created at second 100, which is after the limit of 0.
    QVERIFY(client.storage->insertedIncidences(&inserted, QDateTime::fromSecsSinceEpoch(0), QStringLiteral("work")));
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(inserted.first()->uid(), QStringLiteral("b"));
    QVERIFY(client.storage->load(QStringLiteral("a")));
    const Event::Ptr event = client.calendar->event(QStringLiteral("a"));
    QVERIFY(event);
    QCOMPARE(client.calendar->notebook(event), QStringLiteral("work"));
    QCOMPARE(event->dtStart(), start);

    const QString other = addNotebook(client)->uid();
    Event::Ptr copy(event->clone());
    copy->setSummary(QStringLiteral("Copy"));
    // The uid a now exists in two notebooks. A table keyed by uid and recurrence id alone would
    // refuse the second row, so this save succeeds only if the first kind of file was given the
    // wider key.
    QVERIFY(client.calendar->addEvent(copy, other));
    QVERIFY(client.storage->save());
    Client reader(mPath);
    QVERIFY(reader.storage->open());
    QVERIFY(reader.storage->loadNotebookIncidences(QStringLiteral("work")));
    QVERIFY(reader.storage->loadNotebookIncidences(other));
    QCOMPARE(reader.calendar->incidences(QStringLiteral("work")).size(), 2);
    QCOMPARE(reader.calendar->incidences(other).size(), 1);
    QCOMPARE(reader.calendar->incidences(other).first()->summary(), QStringLiteral("Copy"));
    // Its rows count as written before every write since.
    QHash<QString, QSet<quint64>> writes;
    QVERIFY(reader.storage->writesAfter(&writes, QStringLiteral("work"), 0));
    QVERIFY(writes.isEmpty());
    QVERIFY(reader.storage->writesAfter(&writes, other, 0));
    // The copy has the one number that the save above took, while the two old events of the other
    // notebook have none.
    QCOMPARE(writes.value(copy->uid()), QSet<quint64>{client.storage->lastWriteSequence()});
}

// Runs the tests with a QCoreApplication and no GUI, which is enough for the event loop that
// queued notices and QProcess need.
QTEST_GUILESS_MAIN(tst_ExtendedStorage)
#include "tst_extendedstorage.moc"

#include "baseprotocolcommand.h"
#include "commandfixture.h"
#include "contactstorageimpl.h"
#include "cuttingproxy.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "fetchmessagesrequest.h"
#include "foldersyncrequest.h"
#include "localstores.h"
#include "logcapture.h"
#include "phonezone.h"
#include "realserver.h"
#include "realserverengine.h"
#include "requestfixture.h"
#include "wbxmlfixtures.h"

#include <QContactAvatar>
#include <QContactEmailAddress>
#include <QContactManager>
#include <QContactName>
#include <QContactPhoneNumber>
#include <QRandomGenerator>
#include <QtTest>
#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>
#include <qmailstore.h>

QTCONTACTS_USE_NAMESPACE
using LocalStores::CalendarApp;

namespace {
// Mails the seed writes into the test's folder: message i has the subject
// "Seed message i of N", comes from bob, is dated 2024-01-01 00:00 UTC plus i
// minutes; message 1 has the attachment notes.txt, message 2 is
// multipart/alternative, message 3 is read and flagged.
const int kSeededMails = 120;
} // namespace

// Whole synchronisations of alice's account on the loopback server, mail,
// calendar and contacts together: the first one brings the seeded calendar
// and contacts, changes other clients make to mails, events and contacts
// come down, local contacts go up once, and a connection broken at any point
// of an upload's answer leaves no duplicate and loses nothing. Alice is
// shared with other tests: everything here has its own subject or uid, and
// counts are relative.
class tst_SyncRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstSynchronisationBringsSeededItems();
    void firstSynchronisationBringsSeededMails();
    void serverContactChangesArrive();
    void restartedHierarchyKeepsLocalIds();
    void restartedHierarchyKeepsDownloadedMail();
    void serverMailChangesArrive_data();
    void serverMailChangesArrive();
    void serverEventChangesArrive_data();
    void serverEventChangesArrive();
    void localContactReachesServerOnce();
    void localEventChangesReachServer();
    void localMailChangesReachServer_data();
    void localMailChangesReachServer();
    void localExceptionsReachServer();
    void occurrenceOfTheOtherKindArrives_data();
    void occurrenceOfTheOtherKindArrives();
    void occurrenceOfTheOtherKindReachesServer_data();
    void occurrenceOfTheOtherKindReachesServer();
    void localRulesReachServerExactly_data();
    void localRulesReachServerExactly();
    void localChangeOfItemGoneFromServer_data();
    void localChangeOfItemGoneFromServer();
    void brokenUploadAnswerLosesAndDuplicatesNothing_data();
    void brokenUploadAnswerLosesAndDuplicatesNothing();
    void changeAfterLostAddAnswerReachesServer_data();
    void changeAfterLostAddAnswerReachesServer();
    void unreadAfterLostReadAnswerReachesServer();
    void lostSyncReplyKeepsWhatThePhoneShows_data();
    void lostSyncReplyKeepsWhatThePhoneShows();
    void uploadedEditTakesTheServersRemovalAfterARetake();
    void lostFolderSyncReplyKeepsLocalIds_data();
    void lostFolderSyncReplyKeepsLocalIds();

private:
    // The engine over alice's account reached at host:port, as a device the
    // server has never seen; false when it does not start.
    bool startAccount(quint16 port, RealServerEngine::Mail mail = RealServerEngine::WithMail);
    // The first synchronisation, then the mail folders chosen and their
    // mails brought; false when any of it fails.
    bool firstSync();
    int sync();
    // This server's keys of calendars and address books are the second of
    // their reply, and it sends only changes of later seconds: a change made
    // in that second never comes. Changes on the server wait for the next.
    void waitOutSyncSecond();
    void waitOutSecond(qint64 second);
    QStringList serverItems(const QString &collection);
    // The server's text of one of the user's events, without its DTSTAMP,
    // which Horde sets anew on each answer.
    QByteArray serverEventText(const QString &name);
    int localContactsNamed(const QString &name);
    QContact contactNamed(const QString &name);
    int serverContactsNamed(const QString &name);
    // The server's items of the address book whose text holds the name.
    QStringList serverContactItems(const QString &name);
    // The items of one of the user's collections whose text holds any of
    // the texts, each item read once.
    QStringList serverItemsHolding(const QString &collection, const QStringList &texts);
    bool addLocalContact(const QString &name);
    // A contact another client writes over CardDAV, after the second of the
    // last synchronisation; its first name, empty when it could not be
    // written. Other tests add contacts to the same address book meanwhile:
    // this one is known by a first name of its own.
    QString writeServerContact(QString *uid);
    QMailFolderId localMailFolder(EasFolderItem::FolderType type) const;
    // Messages of the account whose subject is the text.
    QList<QMailMessageMetaData> localMails(const QString &subject) const;
    bool serverChange(const QStringList &arguments);
    // Messages of the mailbox whose subject holds the text, over IMAP; -1
    // when the server cannot be asked.
    int imapCount(const QString &mailbox, const QString &subject) const;
    // The flags of each such message, over IMAP; none when the server cannot
    // be asked.
    QList<QStringList> imapFlags(const QString &mailbox, const QString &subject) const;
    // Those not marked deleted: this server keeps a removed message, so
    // marked, until the mailbox is expunged.
    int liveOnServer(const QString &mailbox, const QString &subject) const;
    // The event of the account's default calendar with this server uid, as
    // the calendar app reads it; null when there is none.
    KCalendarCore::Event::Ptr localEvent(const QString &uid) const;
    // The kinds of a series and of its changed occurrence putEvent writes.
    enum class Shape { Timed, AllDayOccurrence, AllDaySeries };
    // A daily event of five days from tomorrow at 10:00 UTC, without the
    // occurrence exdate names and, when movedSummary is given, with the
    // second occurrence at 14:00 under that summary; of the shape's kinds:
    // the second occurrence made all-day, or an all-day series whose second
    // day is given 14:00.
    bool putEvent(const QString &uid, const QString &summary, const QString &exdate = QString(),
                  const QString &movedSummary = QString(), Shape shape = Shape::Timed);
    // The server's events of the personal calendar whose text holds this.
    QStringList serverEventItems(const QString &text);
    // The server's event with this uid, its series first and then its
    // exceptions, as another CalDAV client reads it; empty when there is none.
    KCalendarCore::Event::List serverEvent(const QString &uid);
    // The device's events with this server uid, the series first; every
    // exception of the series follows it.
    KCalendarCore::Event::List localSeries(const QString &uid) const;
    CalendarApp openCalendar() const;
    // The shapes of a series with an occurrence of the other kind, and the
    // phone's zones, as rows.
    static void addOtherKindRows();
    // The event of such a row, named after its uid.
    struct KindCase
    {
        QString uid;
        QString summary;
        QString changed; // of the changed occurrence
    };
    // The row's account started and synchronised once, and the event it
    // will hold, removed from the server at the end; false when the account
    // does not start.
    bool startKindCase(KindCase *kind);
    // What the device's calendar shows of the series of putEvent's days,
    // one entry a line, timed ones at their UTC time.
    QStringList localDays(const QString &uid) const;
    // The same of putEvent's series of that shape and summary, its second
    // occurrence changed to the other kind under movedSummary.
    QStringList expectedDays(const QString &summary, const QString &movedSummary, Shape shape) const;
    // An hour's event made in the device's calendar, days from today, that
    // the test removes from the server at its end; its UID, empty when it
    // could not be saved.
    QString addLocalEvent(const QString &summary, int days);
    // The seeded recurring event and contacts are on the device as the
    // server holds them.
    void compareSeededRecurringEvent();
    void compareSeededContacts();

    RealServer mServer;
    // The folder of seeded mails, this run's own: another run of this test
    // may be seeding its own at the same time.
    QString mMailFolder;
    // A second folder of seeded mails, made by the test that needs it.
    QString mOtherMailFolder;
    QString mUser;
    QString mPassword;
    QScopedPointer<RealServerEngine> mEngine;
    qint64 mLastSyncSecond = 0;
    QScopedPointer<QContactManager> mAddressBook;
    EasAccount *mAccount = nullptr;
    QStringList mCreatedUids;
    QStringList mCreatedSubjects;
    QStringList mCreatedEvents;
    // The first day of the events putEvent writes, fixed for one test
    // function even when it runs across midnight.
    QDate mEventDay;
    // First names of contacts and summaries of events the device made, to
    // remove from the server.
    QStringList mUploadedNames;
    QStringList mUploadedSummaries;
};

void tst_SyncRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER"));
    mPassword = mServer.value(QStringLiteral("EAS_PASSWORD"));
    QVERIFY(!mUser.isEmpty());
    QString output;
    // Mails in a folder of this run's own: the Inbox is shared.
    mMailFolder = QStringLiteral("SyncRoad%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    QVERIFY2(mServer.seed({QStringLiteral("--user"), mUser, QStringLiteral("--reset"), QStringLiteral("--folder"),
                           mMailFolder, QStringLiteral("--mails"), QString::number(kSeededMails),
                           QStringLiteral("--events"), QStringLiteral("4"), QStringLiteral("--tasks"),
                           QStringLiteral("0"), QStringLiteral("--contacts"), QStringLiteral("3"),
                           QStringLiteral("--recurring"), QStringLiteral("1"), QStringLiteral("--photos")},
                          &output),
             qPrintable(output));
}

void tst_SyncRealServer::cleanupTestCase()
{
    mServer.deleteFolders(mUser, {mMailFolder, mOtherMailFolder});
}

void tst_SyncRealServer::init()
{
    mEventDay = QDate::currentDate().addDays(1);
    // The back-off waits a hundredth. The OPTIONS exchange keeps its whole
    // time-out: Horde logs in to IMAP for each request, and on a busy
    // machine takes longer than a hundredth of it.
    Request::setBackOffScale(0.01);
}

void tst_SyncRealServer::cleanup()
{
    mAccount = nullptr;
    mAddressBook.reset();
    mEngine.reset();
    // Each collection read once, each kind removed in one run of the change
    // script.
    for (const QString &item : serverItemsHolding(QStringLiteral("Contacts/personal"), mUploadedNames))
        mCreatedUids.append(item.chopped(4)); // less ".vcf"
    mUploadedNames.clear();
    for (const QString &item : serverItemsHolding(QStringLiteral("Calendar/personal"), mUploadedSummaries))
        mCreatedEvents.append(item.chopped(4)); // less ".ics"
    mUploadedSummaries.clear();
    mServer.deleteContacts({mUser}, mCreatedUids);
    mCreatedUids.clear();
    mServer.deleteMail({mUser}, mCreatedSubjects, {QStringLiteral("INBOX"), QStringLiteral("Trash")});
    mCreatedSubjects.clear();
    mServer.deleteEvents({mUser}, mCreatedEvents);
    mCreatedEvents.clear();
}

bool tst_SyncRealServer::startAccount(quint16 port, RealServerEngine::Mail mail)
{
    mEngine.reset(new RealServerEngine);
    QString why;
    if (!mEngine->start(mServer, port, &why, QString(), mail)) {
        qWarning() << why;
        return false;
    }
    mAccount = mEngine->account();
    mAddressBook.reset(new QContactManager(ContactStorageImpl::EngineName));
    return true;
}

bool tst_SyncRealServer::firstSync()
{
    return sync() == 0 && LocalStores::chooseInboxAndTrash(mAccount->id()) && sync() == 0;
}

int tst_SyncRealServer::sync()
{
    const int status = mEngine->sync();
    mLastSyncSecond = QDateTime::currentSecsSinceEpoch();
    return status;
}

void tst_SyncRealServer::waitOutSyncSecond()
{
    waitOutSecond(mLastSyncSecond);
}

void tst_SyncRealServer::waitOutSecond(qint64 second)
{
    static_cast<void>(QTest::qWaitFor([second] { return QDateTime::currentSecsSinceEpoch() > second; }, 1100));
}

QStringList tst_SyncRealServer::serverItems(const QString &collection)
{
    QStringList names;
    QString why;
    if (!mServer.davItems(mUser, mPassword, collection, &names, &why))
        qWarning() << why;
    names.removeAll(collection.section(QLatin1Char('/'), -1));
    QStringList items;
    for (const QString &name : qAsConst(names)) {
        if (name.endsWith(QLatin1String(".vcf")) || name.endsWith(QLatin1String(".ics")))
            items.append(name);
    }
    return items;
}

QByteArray tst_SyncRealServer::serverEventText(const QString &name)
{
    const QByteArray text = mServer.davItem(mUser, mPassword, QStringLiteral("Calendar/personal"), name);
    static const QRegularExpression stamp(QStringLiteral("\r?\nDTSTAMP:[^\r\n]*"));
    return QString::fromUtf8(text).remove(stamp).toUtf8();
}

bool tst_SyncRealServer::addLocalContact(const QString &name)
{
    mUploadedNames.append(name);
    QContact contact;
    contact.setCollectionId(QContactCollectionId::fromString(mEngine->defaultFolderLocalId(EasFolderItem::DefaultContactsFolder)));
    QContactName detail;
    detail.setFirstName(name);
    detail.setLastName(QStringLiteral("Tessaril"));
    contact.saveDetail(&detail);
    return mAddressBook->saveContact(&contact);
}

QString tst_SyncRealServer::writeServerContact(QString *uid)
{
    *uid = QStringLiteral("tessaril-sync-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString name = QStringLiteral("Ann%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    QFile vcard(EasTest::fixturePath(QStringLiteral("contacts/ann-smith.vcf")));
    QString why;
    waitOutSyncSecond();
    mCreatedUids.append(*uid);
    if (!vcard.open(QIODevice::ReadOnly)
        || !mServer.putContact(mUser, mPassword, *uid,
                               vcard.readAll().replace("@UID@", uid->toUtf8()).replace("Ann", name.toUtf8()), &why)) {
        qWarning() << "cannot write contact" << *uid << why;
        return QString();
    }
    return name;
}

QMailFolderId tst_SyncRealServer::localMailFolder(EasFolderItem::FolderType type) const
{
    return LocalStores::mailFolder(mAccount->id(), type);
}

QList<QMailMessageMetaData> tst_SyncRealServer::localMails(const QString &subject) const
{
    return LocalStores::mails(mAccount->id(), subject);
}

int tst_SyncRealServer::imapCount(const QString &mailbox, const QString &subject) const
{
    return mEngine->imapCount(mailbox, subject);
}

QList<QStringList> tst_SyncRealServer::imapFlags(const QString &mailbox, const QString &subject) const
{
    return mEngine->imapFlags(mailbox, subject);
}

int tst_SyncRealServer::liveOnServer(const QString &mailbox, const QString &subject) const
{
    return mEngine->liveOnServer(mailbox, subject);
}

bool tst_SyncRealServer::serverChange(const QStringList &arguments)
{
    waitOutSyncSecond();
    return mServer.change(arguments);
}

QString tst_SyncRealServer::addLocalEvent(const QString &summary, int days)
{
    mUploadedSummaries.append(summary);
    CalendarApp app = openCalendar();
    if (!app.calendar)
        return QString();
    KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
    const QDateTime start(QDate::currentDate().addDays(days), QTime(9, 0), Qt::UTC);
    event->setDtStart(start);
    event->setDtEnd(start.addSecs(3600));
    event->setSummary(summary);
    if (!app.calendar->addEvent(event, app.notebook) || !app.storage->save())
        return QString();
    return event->uid();
}

CalendarApp tst_SyncRealServer::openCalendar() const
{
    return LocalStores::openCalendar(mAccount->id());
}

QStringList tst_SyncRealServer::serverEventItems(const QString &text)
{
    return serverItemsHolding(QStringLiteral("Calendar/personal"), {text});
}

KCalendarCore::Event::Ptr tst_SyncRealServer::localEvent(const QString &uid) const
{
    const CalendarApp app = openCalendar();
    if (!app.calendar)
        return {};
    const mKCal::ExtendedCalendar::Ptr calendar = app.calendar;
    // The device gives the event a uid of its own and keeps the server's
    // among its custom properties.
    for (const KCalendarCore::Event::Ptr &event : calendar->events()) {
        const QMap<QByteArray, QString> properties = event->customProperties();
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            if (it.value() == uid && !event->hasRecurrenceId())
                return event;
        }
    }
    return {};
}

KCalendarCore::Event::List tst_SyncRealServer::localSeries(const QString &uid) const
{
    const KCalendarCore::Event::Ptr series = localEvent(uid);
    if (!series)
        return {};
    const CalendarApp app = openCalendar();
    KCalendarCore::Event::List events{series};
    for (const KCalendarCore::Event::Ptr &event : app.calendar->events()) {
        if (event->uid() == series->uid() && event->hasRecurrenceId())
            events.append(event);
    }
    return events;
}

QStringList tst_SyncRealServer::localDays(const QString &uid) const
{
    const KCalendarCore::Event::List events = localSeries(uid);
    if (events.isEmpty())
        return {};
    const auto entry = [](const KCalendarCore::Event::Ptr &event, const QDateTime &start) -> QString {
        const QString when = event->allDay() ? start.date().toString(Qt::ISODate) + QStringLiteral(" all-day")
                                             : start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        return when + QLatin1Char(' ') + event->summary();
    };
    QStringList days;
    const QDateTime from(mEventDay.addDays(-1), QTime(0, 0), Qt::UTC);
    for (const QDateTime &time : events.first()->recurrence()->timesInInterval(from, from.addDays(10)))
        days << entry(events.first(), time);
    for (const KCalendarCore::Event::Ptr &exception : events.mid(1))
        days << entry(exception, exception->dtStart());
    days.sort();
    return days;
}

QStringList tst_SyncRealServer::expectedDays(const QString &summary, const QString &movedSummary, Shape shape) const
{
    QStringList days;
    for (int i = 0; i < 5; ++i) {
        const QString day = mEventDay.addDays(i).toString(Qt::ISODate);
        const bool allDay = (shape == Shape::AllDaySeries) != (i == 1);
        const QString when = allDay ? QStringLiteral(" all-day ")
                                    : i == 1 ? QStringLiteral(" 14:00 ") : QStringLiteral(" 10:00 ");
        days << day + when + (i == 1 ? movedSummary : summary);
    }
    return days;
}

KCalendarCore::Event::List tst_SyncRealServer::serverEvent(const QString &uid)
{
    const QByteArray text =
            mServer.davItem(mUser, mPassword, QStringLiteral("Calendar/personal"), uid + QStringLiteral(".ics"));
    KCalendarCore::MemoryCalendar::Ptr calendar(new KCalendarCore::MemoryCalendar(QTimeZone::utc()));
    if (text.isEmpty() || !KCalendarCore::ICalFormat().fromRawString(calendar, text))
        return {};
    KCalendarCore::Event::List events;
    for (const KCalendarCore::Event::Ptr &event : calendar->events()) {
        if (event->hasRecurrenceId())
            events.append(event);
        else
            events.prepend(event);
    }
    return events;
}

bool tst_SyncRealServer::putEvent(const QString &uid, const QString &summary, const QString &exdate,
                                  const QString &movedSummary, Shape shape)
{
    const QDate day = mEventDay;
    const auto date = [](const QDate &date) { return date.toString(QStringLiteral("yyyyMMdd")); };
    // A day as an all-day property holds it, or its hour in UTC.
    const auto when = [&date](const char *property, const QDate &day, const char *hour) -> QString {
        if (hour)
            return QString::fromLatin1(property) + QLatin1Char(':') + date(day) + QLatin1String(hour);
        return QString::fromLatin1(property) + QStringLiteral(";VALUE=DATE:") + date(day);
    };
    const bool allDaySeries = shape == Shape::AllDaySeries;
    QStringList lines{QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("VERSION:2.0"),
                      QStringLiteral("PRODID:-//tessaril-eas//sync test//EN"), QStringLiteral("BEGIN:VEVENT"),
                      QStringLiteral("UID:") + uid,
                      QStringLiteral("DTSTAMP:") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmssZ")),
                      allDaySeries ? when("DTSTART", day, nullptr) : when("DTSTART", day, "T100000Z"),
                      allDaySeries ? when("DTEND", day.addDays(1), nullptr) : when("DTEND", day, "T110000Z"),
                      QStringLiteral("SUMMARY:") + summary, QStringLiteral("RRULE:FREQ=DAILY;COUNT=5")};
    if (!exdate.isEmpty())
        lines.append(QStringLiteral("EXDATE:") + exdate);
    lines.append(QStringLiteral("END:VEVENT"));
    if (!movedSummary.isEmpty()) {
        const QDate second = day.addDays(1);
        const bool allDayOccurrence = shape == Shape::AllDayOccurrence;
        lines += QStringList{QStringLiteral("BEGIN:VEVENT"), QStringLiteral("UID:") + uid,
                             QStringLiteral("DTSTAMP:") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmssZ")),
                             when("RECURRENCE-ID", second, allDaySeries ? nullptr : "T100000Z"),
                             when("DTSTART", second, allDayOccurrence ? nullptr : "T140000Z"),
                             allDayOccurrence ? when("DTEND", second.addDays(1), nullptr)
                                              : when("DTEND", second, "T150000Z"),
                             QStringLiteral("SUMMARY:") + movedSummary, QStringLiteral("END:VEVENT")};
    }
    lines.append(QStringLiteral("END:VCALENDAR"));
    waitOutSyncSecond();
    QString output;
    const bool put = mServer.putCalendar(mUser, uid, lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n", &output);
    if (!put)
        qWarning() << "event-put" << uid << output;
    return put;
}

QContact tst_SyncRealServer::contactNamed(const QString &name)
{
    for (const QContact &contact : mAddressBook->contacts()) {
        if (contact.detail<QContactName>().firstName() == name)
            return contact;
    }
    return QContact();
}

int tst_SyncRealServer::localContactsNamed(const QString &name)
{
    int found = 0;
    for (const QContact &contact : mAddressBook->contacts()) {
        if (contact.detail<QContactName>().firstName() == name)
            ++found;
    }
    return found;
}

QStringList tst_SyncRealServer::serverContactItems(const QString &name)
{
    return serverItemsHolding(QStringLiteral("Contacts/personal"), {name});
}

QStringList tst_SyncRealServer::serverItemsHolding(const QString &collection, const QStringList &texts)
{
    QStringList found;
    if (texts.isEmpty())
        return found;
    for (const QString &item : serverItems(collection)) {
        const QByteArray text = mServer.davItem(mUser, mPassword, collection, item);
        for (const QString &wanted : texts) {
            if (text.contains(wanted.toUtf8())) {
                found.append(item);
                break;
            }
        }
    }
    return found;
}

int tst_SyncRealServer::serverContactsNamed(const QString &name)
{
    return serverContactItems(name).size();
}

void tst_SyncRealServer::compareSeededRecurringEvent()
{
    const QString uid = QStringLiteral("seed-recurring-1-") + mUser;
    const KCalendarCore::Event::List seeded = serverEvent(uid);
    QCOMPARE(seeded.size(), 2);
    const QDateTime start = seeded.first()->dtStart().toUTC();
    QCOMPARE(start.time(), QTime(9, 0));
    const QDateTime moved = start.addDays(1);
    const QDateTime removed = start.addDays(3);

    const KCalendarCore::Event::List local = localSeries(uid);
    QCOMPARE(local.size(), 2);
    const KCalendarCore::Event::Ptr series = local.first();
    QCOMPARE(series->summary(), QStringLiteral("Seed recurring 1"));
    QCOMPARE(series->location(), QStringLiteral("Room 1"));
    QCOMPARE(series->dtStart(), start);
    QCOMPARE(series->dtEnd(), start.addSecs(3600));
    const KCalendarCore::RecurrenceRule *rule = series->recurrence()->defaultRRuleConst();
    QVERIFY(rule);
    QCOMPARE(rule->recurrenceType(), KCalendarCore::RecurrenceRule::rDaily);
    QCOMPARE(rule->frequency(), 1);
    QCOMPARE(rule->duration(), 5);
    QVERIFY(series->recurrence()->exDateTimes().contains(removed));
    QVERIFY(!series->recursAt(removed));
    QVERIFY(series->recursAt(start.addDays(2)));
    QVERIFY(series->recursAt(start.addDays(4)));
    QVERIFY(!series->recursAt(start.addDays(5)));

    const KCalendarCore::Event::Ptr exception = local.last();
    QCOMPARE(exception->recurrenceId(), moved);
    QCOMPARE(exception->summary(), QStringLiteral("Seed recurring 1 changed"));
    QCOMPARE(exception->location(), QStringLiteral("Annex 1"));
    QCOMPARE(exception->dtStart(), QDateTime(moved.date(), QTime(15, 0), Qt::UTC));
    QCOMPARE(exception->dtEnd(), QDateTime(moved.date(), QTime(16, 30), Qt::UTC));
}

void tst_SyncRealServer::compareSeededContacts()
{
    for (int i = 1; i <= 3; ++i) {
        const QString last = QStringLiteral("Contact%1").arg(i);
        QList<QContact> found;
        for (const QContact &contact : mAddressBook->contacts()) {
            const QContactName name = contact.detail<QContactName>();
            if (name.firstName() == QLatin1String("Seed") && name.lastName() == last)
                found.append(contact);
        }
        QCOMPARE(found.size(), 1);
        const QContact contact = found.first();
        QCOMPARE(contact.detail<QContactEmailAddress>().emailAddress(),
                 QStringLiteral("seed.contact%1@").arg(i) + mServer.value(QStringLiteral("EAS_DOMAIN")));
        QCOMPARE(contact.detail<QContactPhoneNumber>().number(), QStringLiteral("+1555000%1").arg(i, 4, 10, QLatin1Char('0')));

        // The picture's bytes are those of the seeded vCard's PHOTO.
        const QByteArray card = mServer.davItem(mUser, mPassword, QStringLiteral("Contacts/personal"),
                                                QStringLiteral("seed-contact-%1-%2.vcf").arg(i).arg(mUser));
        QByteArray unfolded = card;
        unfolded.replace("\r\n ", "").replace("\n ", "");
        const int at = unfolded.indexOf("PHOTO");
        QVERIFY2(at >= 0, card.constData());
        const int colon = unfolded.indexOf(':', at);
        const int end = unfolded.indexOf('\n', colon);
        const QByteArray seeded = QByteArray::fromBase64(unfolded.mid(colon + 1, end - colon - 1).trimmed());
        QVERIFY(seeded.startsWith("\x89PNG"));
        QFile picture(contact.detail<QContactAvatar>().imageUrl().toLocalFile());
        QVERIFY2(picture.open(QIODevice::ReadOnly), qPrintable(picture.fileName()));
        QCOMPARE(picture.readAll(), seeded);
    }
}

// Every event and contact of the server arrives, and a synchronisation right
// after changes nothing.
void tst_SyncRealServer::firstSynchronisationBringsSeededItems()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QCOMPARE(sync(), 0);
    QVERIFY(mAccount->firstSyncCompleted());
    const QMap<QString, QString> contacts = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    const QMap<QString, QString> events = EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id());
    QCOMPARE(contacts.size(), serverItems(QStringLiteral("Contacts/personal")).size());
    QCOMPARE(events.size(), serverItems(QStringLiteral("Calendar/personal")).size());
    QVERIFY(contacts.size() >= 3);
    QVERIFY(events.size() >= 5);
    compareSeededRecurringEvent();
    if (QTest::currentTestFailed())
        return;
    compareSeededContacts();
    if (QTest::currentTestFailed())
        return;
    const int localContacts = mAddressBook->contacts().size();
    // What the device wrote of the server's events and contacts goes not back.
    const QString recurring = QStringLiteral("seed-recurring-1-%1.ics").arg(mUser);
    const QString card = QStringLiteral("seed-contact-1-%1.vcf").arg(mUser);
    const QByteArray recurringBefore = serverEventText(recurring);
    const QByteArray cardBefore = mServer.davItem(mUser, mPassword, QStringLiteral("Contacts/personal"), card);

    QCOMPARE(sync(), 0);
    QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()), contacts);
    QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()), events);
    QCOMPARE(mAddressBook->contacts().size(), localContacts);
    QCOMPARE(serverEventText(recurring), recurringBefore);
    QCOMPARE(mServer.davItem(mUser, mPassword, QStringLiteral("Contacts/personal"), card), cardBefore);
}

// Every mail seeded into the test's folders arrives once, in its folder, with
// its fields, and a synchronisation right after changes nothing. The server
// numbers the mails of each folder from 1: the two folders' mails have the
// same server ids.
void tst_SyncRealServer::firstSynchronisationBringsSeededMails()
{
    const int otherMails = 3;
    mOtherMailFolder = mMailFolder + QStringLiteral("Next");
    QString output;
    QVERIFY2(mServer.seedMailFolder(mUser, mOtherMailFolder, otherMails, &output), qPrintable(output));
    QVERIFY(startAccount(quint16(mServer.url().port(80)), RealServerEngine::WithAllMail));
    QCOMPARE(sync(), 0);
    const QMailFolderId folder = LocalStores::userMailFolder(mAccount->id(), mMailFolder);
    const QMailFolderId other = LocalStores::userMailFolder(mAccount->id(), mOtherMailFolder);
    QVERIFY2(folder.isValid() && other.isValid(), "the seeded folders are not among the account's folders");
    QVERIFY(LocalStores::setFoldersToSync(mAccount->id(), {folder, other}));
    QCOMPARE(sync(), 0);

    // The mails of a folder by subject, each subject once.
    const auto mailsIn = [this](const QMailFolderId &id, QMailMessageIdList *ids) {
        *ids = QMailStore::instance()->queryMessages(QMailMessageKey::parentFolderId(id)
                                                     & QMailMessageKey::parentAccountId(QMailAccountId(mAccount->id())));
        QMap<QString, QMailMessageId> bySubject;
        for (const QMailMessageId &mail : qAsConst(*ids))
            bySubject.insert(QMailMessageMetaData(mail).subject(), mail);
        return bySubject;
    };
    QMailMessageIdList ids;
    QMailMessageIdList otherIds;
    const QMap<QString, QMailMessageId> bySubject = mailsIn(folder, &ids);
    const QMap<QString, QMailMessageId> otherBySubject = mailsIn(other, &otherIds);
    QCOMPARE(imapCount(mMailFolder, QStringLiteral("Seed message")), kSeededMails);
    QCOMPARE(ids.size(), kSeededMails);
    QCOMPARE(bySubject.size(), kSeededMails);
    QCOMPARE(otherIds.size(), otherMails);
    for (int i = 1; i <= otherMails; ++i)
        QVERIFY(otherBySubject.contains(QStringLiteral("Seed message %1 of %2").arg(i).arg(otherMails)));
    const QDateTime seeded(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 1; i <= kSeededMails; ++i) {
        const QString subject = QStringLiteral("Seed message %1 of %2").arg(i).arg(kSeededMails);
        QVERIFY2(bySubject.contains(subject), qPrintable(subject));
        const QMailMessage mail(bySubject.value(subject));
        QCOMPARE(mail.from().address(), QStringLiteral("bob@%1").arg(mServer.value(QStringLiteral("EAS_DOMAIN"))));
        QCOMPARE(mail.date().toUTC(), seeded.addSecs(60 * i));
        // The store keeps no flag: of message 3 only its read state shows.
        QCOMPARE(bool(mail.status() & QMailMessageMetaData::Read), i == 3);
        QCOMPARE(bool(mail.status() & QMailMessageMetaData::HasAttachments), i == 1);
    }
    const QMailMessage withAttachment(bySubject.value(QStringLiteral("Seed message 1 of %1").arg(kSeededMails)));
    const QList<QMailMessagePart::Location> attachments = withAttachment.findAttachmentLocations();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(withAttachment.partAt(attachments.first()).displayName(), QStringLiteral("notes.txt"));
    const QMailMessage alternative(bySubject.value(QStringLiteral("Seed message 2 of %1").arg(kSeededMails)));
    // Bodies come truncated with the first synchronisation: message 2 keeps
    // no part until its download. Horde sends a text body smaller than the
    // size asked for whole, SOGo none.
    QCOMPARE(bool(alternative.status() & QMailMessageMetaData::ContentAvailable),
             mServer.kind() == RealServer::Horde);
    QCOMPARE(alternative.partCount(), 0u);

    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalEmailIds(mAccount->id());
    QCOMPARE(sync(), 0);
    QCOMPARE(mailsIn(folder, &ids), bySubject);
    QCOMPARE(mailsIn(other, &otherIds), otherBySubject);
    QCOMPARE(EasDatabase::instance()->serverToLocalEmailIds(mAccount->id()), mapped);

    // Removals on the server and on the device take the mails they name, not
    // the other folder's of the same server id.
    QVERIFY(serverChange({QStringLiteral("mail-delete"), QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                          QStringLiteral("Seed message 1 of %1").arg(otherMails), QStringLiteral("--folder"),
                          mOtherMailFolder}));
    EAS_TRY_COMPARE(sync() == 0 ? mailsIn(other, &otherIds).size() : -1, otherMails - 1, 20000);
    QCOMPARE(mailsIn(folder, &ids), bySubject);
    const QMailMessageId removedOther = otherBySubject.value(QStringLiteral("Seed message 2 of %1").arg(otherMails));
    const QString sharedId = QMailMessageMetaData(removedOther).serverUid();
    QMailMessageId removed;
    for (const QMailMessageId &id : qAsConst(ids)) {
        if (QMailMessageMetaData(id).serverUid() == sharedId)
            removed = id;
    }
    QVERIFY2(removed.isValid(), "the folders' mails have other server ids");
    const QString removedSubject = QMailMessageMetaData(removed).subject();
    QVERIFY(QMailStore::instance()->removeMessages(QMailMessageKey::id(QMailMessageIdList{removed, removedOther}),
                                                   QMailStore::CreateRemovalRecord));
    QCOMPARE(sync(), 0);
    QCOMPARE(sync(), 0);
    QCOMPARE(mailsIn(folder, &ids).size(), kSeededMails - 1);
    QCOMPARE(mailsIn(other, &otherIds).keys(), QStringList{QStringLiteral("Seed message 3 of %1").arg(otherMails)});
    QCOMPARE(liveOnServer(mMailFolder, QStringLiteral("Seed message")), kSeededMails - 1);
    QCOMPARE(liveOnServer(mMailFolder, removedSubject), 0);
    QCOMPARE(liveOnServer(mOtherMailFolder, QStringLiteral("Seed message")), 1);
}

// A contact written and removed over CardDAV by another client comes and
// goes with the next synchronisations.
void tst_SyncRealServer::serverContactChangesArrive()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    QString uid;
    const QString name = writeServerContact(&uid);
    QVERIFY(!name.isEmpty());
    QString why;
    const auto namedAfterSync = [this](const QString &first) { return sync() == 0 ? localContactsNamed(first) : -1; };
    EAS_TRY_COMPARE(namedAfterSync(name), 1, 20000);
    const QString localId = contactNamed(name).id().toString();
    const auto mapped = [&] {
        return EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).values().count(localId);
    };
    QCOMPARE(mapped(), 1);
    const QString renamed = QStringLiteral("Road%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    QVERIFY(serverChange({QStringLiteral("contact-put"), QStringLiteral("--user"), mUser, QStringLiteral("--uid"), uid,
                          QStringLiteral("--name"), renamed + QStringLiteral(" Smith")}));
    EAS_TRY_COMPARE(namedAfterSync(renamed), 1, 20000);
    QCOMPARE(localContactsNamed(name), 0);
    waitOutSyncSecond();
    QVERIFY2(mServer.deleteContact(mUser, mPassword, uid, &why), qPrintable(why));
    mCreatedUids.removeAll(uid);
    EAS_TRY_COMPARE(namedAfterSync(renamed), 0, 20000);
    QCOMPARE(mapped(), 0);
}

// The folders start again from "0", as when the server refuses the
// device's hierarchy key: each folder that comes again keeps its local id,
// whether the server keeps its folder ids or names its folders anew, and a
// contact changed on the device meanwhile keeps its local id and its change
// goes up.
void tst_SyncRealServer::restartedHierarchyKeepsLocalIds()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    QString uid;
    const QString name = writeServerContact(&uid);
    QVERIFY(!name.isEmpty());
    EAS_TRY_COMPARE(sync() == 0 ? localContactsNamed(name) : -1, 1, 20000);
    QContact contact = contactNamed(name);
    const QString renamed = QStringLiteral("Restarted%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    QContactName detail = contact.detail<QContactName>();
    detail.setFirstName(renamed);
    QVERIFY(contact.saveDetail(&detail) && mAddressBook->saveContact(&contact));

    EasDatabase *database = EasDatabase::instance();
    // Other tests make and remove mail folders of alice's meanwhile: the
    // folders compared are those of both hierarchies.
    const auto foldersByName = [&] {
        QMap<QString, QString> folders;
        for (const EasFolderItem &folder : database->accountFolderItems(mAccount->id()))
            folders.insert(QString::number(folder.type()) + QLatin1Char('/') + folder.displayName(), folder.localId());
        return folders;
    };
    const QMap<QString, QString> before = foldersByName();
    const QStringList serverIdsBefore = database->serverToLocalFolderIds(mAccount->id()).keys();
    // As on a refused key: SOGo takes a key it never gave as its own.
    bool handled = false;
    QCOMPARE(FolderSyncRequest::restartHierarchy(mAccount, handled), FolderSyncRequest::HierarchyRestart::Restarted);
    QCOMPARE(sync(), 0);
    QVERIFY(database->folderSyncKey(mAccount->id()) != QLatin1String("0"));
    const QMap<QString, QString> after = foldersByName();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.contains(it.key()))
            QCOMPARE(after.value(it.key()), it.value());
    }
    // The Inbox, the calendar, the address book and the test's own folder
    // are among them.
    QStringList compared;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.contains(it.key()))
            compared.append(it.key());
    }
    for (const QString &folder : {QStringLiteral("2/"), QStringLiteral("8/"), QStringLiteral("9/")})
        QVERIFY2(!compared.filter(QRegularExpression(QLatin1Char('^') + folder)).isEmpty(), qPrintable(folder));
    QVERIFY(compared.contains(QStringLiteral("12/") + mMailFolder));
    qInfo() << "folder server ids kept:" << (database->serverToLocalFolderIds(mAccount->id()).keys() == serverIdsBefore);

    const auto changeUp = [&] { return sync() == 0 ? serverContactsNamed(renamed) : -1; };
    EAS_TRY_COMPARE(changeUp(), 1, 20000);
    QCOMPARE(contactNamed(renamed).id().toString(), contact.id().toString());
    QCOMPARE(database->serverToLocalContactIds(mAccount->id()).values().count(contact.id().toString()), 1);
    QCOMPARE(localContactsNamed(renamed), 1);
    QCOMPARE(localContactsNamed(name), 0);
}

// The folders start again from "0" after the user opened two mails, their
// attachments downloaded, and the server removed one of them: the other
// keeps its local id, body and attachment, once; the removed one goes.
void tst_SyncRealServer::restartedHierarchyKeepsDownloadedMail()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    const QString tag = QString::number(QRandomGenerator::global()->generate(), 16);
    QStringList subjects;
    for (int i = 0; i < 2; ++i) {
        subjects.append(QStringLiteral("Opened %1 mail %2").arg(tag).arg(i));
        mCreatedSubjects.append(subjects.last());
        QVERIFY(serverChange({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                              QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subjects.last(),
                              QStringLiteral("--body"), QStringLiteral("The whole text of mail %1.").arg(i),
                              QStringLiteral("--attach"), EasTest::fixturePath(QStringLiteral("contacts/ann-smith.vcf"))}));
    }
    const auto arrived = [&] {
        return sync() == 0 ? localMails(subjects.first()).size() + localMails(subjects.last()).size() : -1;
    };
    EAS_TRY_COMPARE(arrived(), 2, 60000);
    QList<QMailMessageId> opened;
    for (const QString &subject : qAsConst(subjects)) {
        opened.append(localMails(subject).first().id());
        FetchMessagesRequest download(mAccount->id(), 1, {opened.last().toULongLong()}, true);
        CompletedSpy downloaded(&download);
        download.start();
        QVERIFY(downloaded.waitForEnd(60000));
    }
    const auto attachment = [](const QMailMessageId &id) {
        const QMailMessage message(id);
        const QList<QMailMessagePart::Location> attachments = message.findAttachmentLocations();
        return attachments.size() != 1 ? QByteArray()
                                       : message.partAt(attachments.first()).body().data(QMailMessageBody::Decoded);
    };
    const QByteArray downloaded = attachment(opened.first());
    QVERIFY(downloaded.startsWith("BEGIN:VCARD"));
    QVERIFY(serverChange({QStringLiteral("mail-delete"), QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                          subjects.last()}));

    bool handled = false;
    QCOMPARE(FolderSyncRequest::restartHierarchy(mAccount, handled), FolderSyncRequest::HierarchyRestart::Restarted);
    QCOMPARE(sync(), 0);
    QCOMPARE(sync(), 0);
    const QList<QMailMessageMetaData> kept = localMails(subjects.first());
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().id(), opened.first());
    QCOMPARE(attachment(opened.first()), downloaded);
    QVERIFY(localMails(subjects.last()).isEmpty());
}

void tst_SyncRealServer::serverMailChangesArrive_data()
{
    QTest::addColumn<QStringList>("change"); // the change script's command and options, the subject added
    QTest::addColumn<int>("where");          // afterwards: 0 read in the Inbox, 1 in Deleted Items, 2 gone

    QTest::newRow("flag-read") << QStringList{QStringLiteral("mail-flag"), QStringLiteral("--seen")} << 0;
    QTest::newRow("move-to-trash") << QStringList{QStringLiteral("mail-move"), QStringLiteral("--to"),
                                                  QStringLiteral("Trash")}
                                   << 1;
    QTest::newRow("delete") << QStringList{QStringLiteral("mail-delete")} << 2;
}

// A mail flagged, moved or deleted over IMAP by another client is so on the
// device after the next synchronisations, as one message.
void tst_SyncRealServer::serverMailChangesArrive()
{
    QFETCH(QStringList, change);
    QFETCH(int, where);

    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    const QString subject = QStringLiteral("Sync road %1 %2")
                                    .arg(QLatin1String(QTest::currentDataTag()))
                                    .arg(QRandomGenerator::global()->generate64(), 0, 16);
    mCreatedSubjects.append(subject);
    QVERIFY(serverChange({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                          QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subject}));
    const auto mailsAfterSync = [&] { return sync() == 0 ? localMails(subject) : QList<QMailMessageMetaData>(); };
    EAS_TRY_COMPARE(mailsAfterSync().size(), 1, 60000);
    QVERIFY(!(localMails(subject).first().status() & QMailMessageMetaData::Read));

    QVERIFY(serverChange(QStringList{change.first(), QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                                     subject}
                         + change.mid(1)));
    const QMailFolderId inbox = localMailFolder(EasFolderItem::DefaultInboxFolder);
    const QMailFolderId trash = localMailFolder(EasFolderItem::DefaultDeletedItemsFolder);
    const auto arrived = [&] {
        if (sync() != 0)
            return false;
        const QList<QMailMessageMetaData> mails = localMails(subject);
        switch (where) {
        case 0:
            return mails.size() == 1 && mails.first().parentFolderId() == inbox
                   && (mails.first().status() & QMailMessageMetaData::Read);
        case 1:
            return mails.size() == 1 && mails.first().parentFolderId() == trash;
        default:
            return mails.isEmpty();
        }
    };
    EAS_TRY_VERIFY(arrived(), 60000);
    // Nothing more comes of it.
    const int mails = localMails(subject).size();
    QCOMPARE(sync(), 0);
    QCOMPARE(localMails(subject).size(), mails);
}

void tst_SyncRealServer::serverEventChangesArrive_data()
{
    QTest::addColumn<int>("change"); // 0 new summary, 1 one occurrence removed, 2 deleted, 3 one moved
    QTest::addColumn<int>("uidLength"); // 0: a short one

    QTest::newRow("summary-changed") << 0 << 0;
    QTest::newRow("one-occurrence-removed") << 1 << 0;
    QTest::newRow("deleted") << 2 << 0;
    QTest::newRow("one-occurrence-moved") << 3 << 0;
    // Both servers name an event by its UID, which has no bound.
    QTest::newRow("summary-changed-uid-of-200") << 0 << 200;
    QTest::newRow("deleted-uid-of-200") << 2 << 200;
}

// A recurring event written, changed and removed over CalDAV by another
// client is so in the device's calendar after the next synchronisations.
void tst_SyncRealServer::serverEventChangesArrive()
{
    QFETCH(int, change);
    QFETCH(int, uidLength);

    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QCOMPARE(sync(), 0);
    QString uid = QStringLiteral("tessaril-sync-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    if (uidLength > uid.size())
        uid += QLatin1Char('-') + QString(uidLength - uid.size() - 1, QLatin1Char('u'));
    mCreatedEvents.append(uid);
    QVERIFY(putEvent(uid, QStringLiteral("Road planning")));
    const auto eventAfterSync = [&] { return sync() == 0 ? localEvent(uid) : KCalendarCore::Event::Ptr(); };
    EAS_TRY_VERIFY(eventAfterSync(), 20000);
    QCOMPARE(localEvent(uid)->summary(), QStringLiteral("Road planning"));
    // Other tests add events to the same calendar meanwhile: count this one.
    const QString localUid = localEvent(uid)->uid();
    const auto mapped = [&] {
        return EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).values().count(localUid);
    };
    QCOMPARE(mapped(), 1);

    const QDate third = mEventDay.addDays(2);
    const QString exdate = third.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T100000Z");
    switch (change) {
    case 0:
        QVERIFY(putEvent(uid, QStringLiteral("Road review")));
        break;
    case 1:
        QVERIFY(putEvent(uid, QStringLiteral("Road planning"), exdate));
        break;
    case 2:
        QVERIFY(serverChange({QStringLiteral("event-delete"), QStringLiteral("--user"), mUser,
                              QStringLiteral("--uid"), uid}));
        mCreatedEvents.removeAll(uid);
        break;
    default:
        QVERIFY(putEvent(uid, QStringLiteral("Road planning"), QString(), QStringLiteral("Road planning late")));
        break;
    }
    const auto arrived = [&] {
        if (sync() != 0)
            return false;
        const KCalendarCore::Event::Ptr event = localEvent(uid);
        switch (change) {
        case 0:
            return event && event->summary() == QLatin1String("Road review");
        case 1:
            return event && event->recurrence()->exDateTimes().size() + event->recurrence()->exDates().size() == 1;
        case 2:
            return !event;
        default:
            return localSeries(uid).size() == 2;
        }
    };
    EAS_TRY_VERIFY(arrived(), 20000);
    QCOMPARE(mapped(), change == 2 ? 0 : 1);
    if (change == 1) {
        const KCalendarCore::Event::Ptr event = localEvent(uid);
        QVERIFY(!event->recursOn(third, QTimeZone::utc()));
        QVERIFY(event->recursOn(third.addDays(1), QTimeZone::utc()));
    }
    if (change == 3) {
        const QDateTime second(mEventDay.addDays(1), QTime(10, 0), Qt::UTC);
        // One exception, and the series still without a copy of it, after
        // one more synchronisation too.
        QCOMPARE(sync(), 0);
        const KCalendarCore::Event::List local = localSeries(uid);
        QCOMPARE(local.size(), 2);
        QCOMPARE(local.last()->recurrenceId(), second);
        QCOMPARE(local.last()->summary(), QStringLiteral("Road planning late"));
        QCOMPARE(local.last()->dtStart(), second.addSecs(4 * 3600));
        QVERIFY(!local.first()->recursAt(second));
        QCOMPARE(serverEvent(uid).size(), 2);
    }
}

// A contact made on the device reaches the server once, and stays one
// contact on both sides; its change and its removal follow.
void tst_SyncRealServer::localContactReachesServerOnce()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QCOMPARE(sync(), 0);
    const QString name = QStringLiteral("Local%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    QVERIFY(addLocalContact(name));
    QCOMPARE(sync(), 0);
    QCOMPARE(serverContactsNamed(name), 1);
    QCOMPARE(sync(), 0);
    QCOMPARE(serverContactsNamed(name), 1);
    QCOMPARE(localContactsNamed(name), 1);

    // Changed and removed on the device: so on the server.
    const QString renamed = name + QStringLiteral("x");
    QContact contact = contactNamed(name);
    QContactName detail = contact.detail<QContactName>();
    detail.setFirstName(renamed);
    contact.saveDetail(&detail);
    const QString phone = QStringLiteral("+1555%1").arg(QRandomGenerator::global()->bounded(10000000), 7, 10,
                                                        QLatin1Char('0'));
    QContactPhoneNumber number;
    number.setNumber(phone);
    contact.saveDetail(&number);
    QVERIFY(mAddressBook->saveContact(&contact));
    QCOMPARE(sync(), 0);
    QCOMPARE(serverContactsNamed(renamed), 1);
    // The change replaced the server's card: no second one holds the old name.
    QCOMPARE(serverContactsNamed(name), 1);
    QVERIFY(mServer.davItem(mUser, mPassword, QStringLiteral("Contacts/personal"), serverContactItems(renamed).first())
                    .contains(phone.toUtf8()));
    QCOMPARE(sync(), 0);
    QCOMPARE(localContactsNamed(renamed), 1);
    QCOMPARE(localContactsNamed(name), 0);
    QVERIFY(mAddressBook->removeContact(contact.id()));
    QCOMPARE(sync(), 0);
    QCOMPARE(serverContactsNamed(name), 0);
    QCOMPARE(sync(), 0);
    QCOMPARE(localContactsNamed(renamed), 0);
}

void tst_SyncRealServer::brokenUploadAnswerLosesAndDuplicatesNothing_data()
{
    QTest::addColumn<int>("fault");        // 0 cut, 1 answer in the server's place, 2 delay, 3 refuse
    QTest::addColumn<int>("value");        // bytes of the answer that pass, the HTTP status, the delay

    QTest::newRow("answer-503") << 1 << 503;
    QTest::newRow("refused") << 3 << 0;
    QTest::newRow("answer-500") << 1 << 500;
    QTest::newRow("cut-before-headers") << 0 << 0;
    QTest::newRow("cut-inside-headers") << 0 << 40;
    QTest::newRow("cut-inside-body") << 0 << 400;
    QTest::newRow("cut-after-whole-body") << 0 << 1000000;
    QTest::newRow("delay") << 2 << 300;
    // Past the Sync's time-out (scaled to 9 s for this row).
    QTest::newRow("held-past-time-out") << 2 << 12000;
}

// A Sync that uploads a new contact, a change of a contact the server knows,
// a removal of another, a new event, a change of a recurring server event
// with an exception made on the device, a removal of another event, a read
// mark and a mail removal, broken at one point, and a mail moved on the
// device before the next synchronisation: after the next synchronisations
// every item is on each side once with the device's change (the new event
// with its UID), and the changed contact, event and mails keep their local
// ids. The transport never sends the Sync again by itself.
void tst_SyncRealServer::brokenUploadAnswerLosesAndDuplicatesNothing()
{
    QFETCH(int, fault);
    QFETCH(int, value);

    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80)));
    QVERIFY(proxy.isListening());
    QVERIFY(startAccount(proxy.port()));
    QVERIFY(firstSync());

    const QString tag = QString::number(QRandomGenerator::global()->generate(), 16);
    const QString known = QStringLiteral("Known") + tag;
    const QString removed = QStringLiteral("Gone") + tag;
    QVERIFY(addLocalContact(known));
    QVERIFY(addLocalContact(removed));
    const QString seriesUid = QStringLiteral("tessaril-cut-") + tag;
    const QString goneUid = QStringLiteral("tessaril-cut-gone-") + tag;
    mCreatedEvents << seriesUid << goneUid;
    QVERIFY(putEvent(seriesUid, QStringLiteral("Cut series ") + tag));
    QVERIFY(putEvent(goneUid, QStringLiteral("Cut gone ") + tag));
    // Mails to read, to remove and to move.
    const QStringList subjects{QStringLiteral("Cut read ") + tag, QStringLiteral("Cut delete ") + tag,
                               QStringLiteral("Cut move ") + tag};
    for (const QString &subject : subjects) {
        mCreatedSubjects.append(subject);
        QVERIFY(serverChange({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                              QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subject}));
    }
    const auto allArrived = [&] {
        if (sync() != 0 || !localEvent(seriesUid) || !localEvent(goneUid))
            return false;
        for (const QString &subject : subjects) {
            if (localMails(subject).size() != 1)
                return false;
        }
        return true;
    };
    EAS_TRY_VERIFY(allArrived(), 60000);
    QCOMPARE(serverContactsNamed(known), 1);
    QCOMPARE(serverContactsNamed(removed), 1);
    waitOutSyncSecond();

    const QString name = QStringLiteral("Cut") + tag;
    QVERIFY(addLocalContact(name));
    const QString renamed = known + QStringLiteral("r");
    QContact contact = contactNamed(known);
    QContactName detail = contact.detail<QContactName>();
    detail.setFirstName(renamed);
    contact.saveDetail(&detail);
    QVERIFY(mAddressBook->saveContact(&contact));
    QVERIFY(mAddressBook->removeContact(contactNamed(removed).id()));
    const QString summary = QStringLiteral("Cut event ") + tag;
    const QString eventUid = addLocalEvent(summary, 3);
    QVERIFY(!eventUid.isEmpty());
    // The series renamed and its second occurrence given a summary of its
    // own; the other event removed.
    const QString seriesLocalUid = localEvent(seriesUid)->uid();
    const QString seriesRenamed = QStringLiteral("Cut series renamed ") + tag;
    const QString exceptionSummary = QStringLiteral("Cut exception ") + tag;
    const QDateTime second(mEventDay.addDays(1), QTime(10, 0), Qt::UTC);
    {
        CalendarApp app = openCalendar();
        QVERIFY(app.calendar);
        KCalendarCore::Event::Ptr series = app.calendar->event(seriesLocalUid);
        QVERIFY(series);
        KCalendarCore::Incidence::Ptr occurrence = app.calendar->dissociateSingleOccurrence(series, second);
        QVERIFY(occurrence);
        occurrence->setSummary(exceptionSummary);
        QVERIFY(app.calendar->addEvent(occurrence.staticCast<KCalendarCore::Event>(), app.notebook));
        series->startUpdates();
        series->setSummary(seriesRenamed);
        series->endUpdates();
        const KCalendarCore::Event::Ptr gone = app.calendar->event(localEvent(goneUid)->uid());
        QVERIFY(gone);
        QVERIFY(app.calendar->deleteEvent(gone));
        QVERIFY(app.storage->save());
    }
    QMailMessageMetaData readMail = localMails(subjects.at(0)).first();
    readMail.setStatus(QMailMessageMetaData::Read, true);
    QVERIFY(QMailStore::instance()->updateMessage(&readMail));
    QVERIFY(QMailStore::instance()->removeMessage(localMails(subjects.at(1)).first().id(),
                                                  QMailStore::CreateRemovalRecord));

    // The Sync after the FolderSync carries the uploads.
    if (fault == 0)
        proxy.cutNextReply(QStringLiteral("Sync"), value);
    else if (fault == 1)
        proxy.answerNext(QStringLiteral("Sync"), value);
    else if (fault == 3)
        proxy.refuseAfter(QStringLiteral("FolderSync"));
    else
        proxy.delayNext(QStringLiteral("Sync"), value);
    // Only the exchange after the FolderSync, the held Sync, has its time cut
    // (to 9 s): every other one has the whole time the server is given.
    QObject cutting;
    if (fault == 2 && value > 10000) {
        connect(&proxy, &CuttingProxy::exchangeBegun, &cutting, [](const QString &command) {
            BaseProtocolCommand::setTimeScale(command == QLatin1String("FolderSync") ? 0.03 : 1.0);
        });
    }
    const int broken = sync();
    BaseProtocolCommand::setTimeScale(1.0);
    QCOMPARE(proxy.applied(), 1);
    proxy.disarm();
    qInfo() << "synchronisation with the broken answer ended with" << broken;

    // Moved while the folders wait to be taken again.
    const QMailFolderId inbox = localMailFolder(EasFolderItem::DefaultInboxFolder);
    const QMailFolderId trash = localMailFolder(EasFolderItem::DefaultDeletedItemsFolder);
    QMailMessageMetaData movedMail = localMails(subjects.at(2)).first();
    movedMail.setPreviousParentFolderId(inbox);
    movedMail.setParentFolderId(trash);
    QVERIFY(QMailStore::instance()->updateMessage(&movedMail));

    QCOMPARE(sync(), 0);
    QCOMPARE(sync(), 0);
    const int onServer = serverContactsNamed(name);
    const int onDevice = localContactsNamed(name);
    qInfo() << "copies of the new contact on the server:" << onServer << "on the device:" << onDevice
            << "- changed contact on the server:" << serverContactsNamed(renamed) << "on the device:"
            << localContactsNamed(renamed) << "- removed contact on the server:" << serverContactsNamed(removed)
            << "on the device:" << localContactsNamed(removed);
    QCOMPARE(onServer, 1);
    QCOMPARE(onDevice, 1);
    QCOMPARE(serverContactsNamed(renamed), 1);
    QCOMPARE(localContactsNamed(renamed), 1);
    QCOMPARE(contactNamed(renamed).id(), contact.id());
    QCOMPARE(serverContactsNamed(removed), 0);
    QCOMPARE(localContactsNamed(removed), 0);
    QStringList localEvents;
    {
        CalendarApp app = openCalendar();
        for (const KCalendarCore::Event::Ptr &candidate : app.calendar->events()) {
            if (candidate->summary() == summary)
                localEvents.append(candidate->uid());
        }
    }
    qInfo() << "copies of the new event on the server:" << serverEventItems(summary).size()
            << "on the device:" << localEvents.size();
    QCOMPARE(serverEventItems(summary).size(), 1);
    QCOMPARE(localEvents, QStringList{eventUid});

    const KCalendarCore::Event::List seriesOnServer = serverEvent(seriesUid);
    const KCalendarCore::Event::List seriesOnDevice = localSeries(seriesUid);
    qInfo() << "changed series on the server:" << serverEventItems(seriesRenamed).size() << "with"
            << seriesOnServer.size() << "components, on the device:" << seriesOnDevice.size()
            << "- removed event on the server:" << serverEvent(goneUid).size() << "on the device:"
            << bool(localEvent(goneUid));
    QCOMPARE(serverEventItems(seriesRenamed).size(), 1);
    QCOMPARE(seriesOnServer.size(), 2);
    QCOMPARE(seriesOnServer.first()->summary(), seriesRenamed);
    QCOMPARE(seriesOnServer.last()->recurrenceId(), second);
    QCOMPARE(seriesOnServer.last()->summary(), exceptionSummary);
    QCOMPARE(seriesOnDevice.size(), 2);
    QCOMPARE(seriesOnDevice.first()->uid(), seriesLocalUid);
    QCOMPARE(seriesOnDevice.first()->summary(), seriesRenamed);
    QCOMPARE(seriesOnDevice.last()->summary(), exceptionSummary);
    QVERIFY(serverEvent(goneUid).isEmpty());
    QVERIFY(!localEvent(goneUid));
    mCreatedEvents.removeAll(goneUid);

    const QList<QMailMessageMetaData> read = localMails(subjects.at(0));
    const QList<QStringList> readFlags = imapFlags(QStringLiteral("INBOX"), subjects.at(0));
    const QList<QMailMessageMetaData> moved = localMails(subjects.at(2));
    QList<QMailMessageMetaData> deleted = localMails(subjects.at(1));
    qInfo() << "read mail on the server:" << readFlags << "on the device:" << read.size()
            << "- removed mail live in the server's Inbox:" << liveOnServer(QStringLiteral("INBOX"), subjects.at(1))
            << "Trash:" << liveOnServer(QStringLiteral("Trash"), subjects.at(1)) << "on the device:" << deleted.size()
            << "- moved mail in the server's Inbox:" << liveOnServer(QStringLiteral("INBOX"), subjects.at(2))
            << "Trash:" << liveOnServer(QStringLiteral("Trash"), subjects.at(2)) << "on the device:" << moved.size();
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().id(), readMail.id());
    QVERIFY(read.first().status() & QMailMessageMetaData::Read);
    QCOMPARE(readFlags.size(), 1);
    QVERIFY(readFlags.first().contains(QStringLiteral("\\Seen")));
    // This server moves a removed mail to the Trash: the device holds what
    // the server holds.
    QCOMPARE(liveOnServer(QStringLiteral("INBOX"), subjects.at(1)), 0);
    QCOMPARE(deleted.size(), liveOnServer(QStringLiteral("Trash"), subjects.at(1)));
    for (const QMailMessageMetaData &left : qAsConst(deleted))
        QCOMPARE(left.parentFolderId(), trash);
    QCOMPARE(liveOnServer(QStringLiteral("INBOX"), subjects.at(2)), 0);
    QCOMPARE(liveOnServer(QStringLiteral("Trash"), subjects.at(2)), 1);
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved.first().id(), movedMail.id());
    QCOMPARE(moved.first().parentFolderId(), trash);
    // Every local contact is mapped, each to a server item of its own.
    const QMap<QString, QString> mapped = EasDatabase::instance()->serverToLocalContactIds(mAccount->id());
    const QList<QString> values = mapped.values();
    QCOMPARE(QSet<QString>(values.cbegin(), values.cend()).size(), mapped.size());
    int named = 0;
    for (const QContact &candidate : mAddressBook->contacts()) {
        if (candidate.detail<QContactName>().firstName() == name && values.contains(candidate.id().toString()))
            ++named;
    }
    QCOMPARE(named, onDevice);
    // The server's contacts stay on the device, also after a resync.
    compareSeededContacts();
}

void tst_SyncRealServer::changeAfterLostAddAnswerReachesServer_data()
{
    QTest::addColumn<bool>("contact"); // else an event
    QTest::addColumn<bool>("removed"); // else renamed

    QTest::newRow("event-removed") << false << true;
    QTest::newRow("event-renamed") << false << false;
    QTest::newRow("contact-removed") << true << true;
    QTest::newRow("contact-renamed") << true << false;
}

// An event or a contact made on the device goes up in a Sync whose answer is
// lost after the server took it; the user then removes or renames it. The
// resync brings the server's copy, which must not undo the user's change:
// after three synchronisations both sides hold the item as the user left it.
void tst_SyncRealServer::changeAfterLostAddAnswerReachesServer()
{
    QFETCH(bool, contact);
    QFETCH(bool, removed);

    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80)));
    QVERIFY(proxy.isListening());
    QVERIFY(startAccount(proxy.port()));
    QVERIFY(firstSync());
    const QString tag = QString::number(QRandomGenerator::global()->generate(), 16);
    const QString name = contact ? QStringLiteral("Lostadd") + tag : QStringLiteral("Lost add ") + tag;
    const QString renamed = contact ? QStringLiteral("Renamed") + tag : QStringLiteral("Renamed after the lost add ") + tag;
    const auto onServer = [&](const QString &text) {
        return contact ? serverContactsNamed(text) : serverEventItems(text).size();
    };
    waitOutSyncSecond();
    QString localId;
    if (contact) {
        QVERIFY(addLocalContact(name));
        localId = contactNamed(name).id().toString();
        mUploadedNames << renamed;
    } else {
        localId = addLocalEvent(name, 2);
        QVERIFY(!localId.isEmpty());
        mUploadedSummaries << renamed;
    }
    waitOutSecond(QDateTime::currentSecsSinceEpoch());

    proxy.cutNextReply(QStringLiteral("Sync"), 0);
    qInfo() << "synchronisation with the lost answer ended with" << sync();
    QCOMPARE(proxy.applied(), 1);
    proxy.disarm();
    QCOMPARE(onServer(name), 1);

    if (contact) {
        QContact made = contactNamed(name);
        if (removed) {
            QVERIFY(mAddressBook->removeContact(made.id()));
        } else {
            QContactName detail = made.detail<QContactName>();
            detail.setFirstName(renamed);
            made.saveDetail(&detail);
            QVERIFY(mAddressBook->saveContact(&made));
        }
    } else {
        CalendarApp app = openCalendar();
        QVERIFY(app.calendar);
        const KCalendarCore::Event::Ptr event = app.calendar->event(localId);
        QVERIFY(event);
        if (removed) {
            QVERIFY(app.calendar->deleteEvent(event));
        } else {
            event->startUpdates();
            event->setSummary(renamed);
            event->endUpdates();
        }
        QVERIFY(app.storage->save());
    }
    waitOutSecond(QDateTime::currentSecsSinceEpoch());
    for (int round = 0; round < 3; ++round)
        QCOMPARE(sync(), 0);

    QStringList local;
    if (contact) {
        for (const QContact &candidate : mAddressBook->contacts()) {
            const QString first = candidate.detail<QContactName>().firstName();
            if (first == name || first == renamed)
                local.append(candidate.id().toString() + QLatin1Char(' ') + first);
        }
    } else {
        CalendarApp app = openCalendar();
        for (const KCalendarCore::Event::Ptr &event : app.calendar->events()) {
            if (event->summary() == name || event->summary() == renamed)
                local.append(event->uid() + QLatin1Char(' ') + event->summary());
        }
    }
    qInfo() << "on the server:" << onServer(name) << "with the old name," << onServer(renamed)
            << "renamed; on the device:" << local;
    QCOMPARE(onServer(name), 0);
    QCOMPARE(onServer(renamed), removed ? 0 : 1);
    QCOMPARE(local, removed ? QStringList() : QStringList{localId + QLatin1Char(' ') + renamed});
}

// A mail marked read goes up in a Sync whose answer is lost after the server
// applied it; the user then marks it unread. The unread goes up, and neither
// side shows the mail read after three synchronisations.
void tst_SyncRealServer::unreadAfterLostReadAnswerReachesServer()
{
    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80)));
    QVERIFY(proxy.isListening());
    QVERIFY(startAccount(proxy.port()));
    QVERIFY(firstSync());
    const QString subject = QStringLiteral("Unread after a lost answer %1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    mCreatedSubjects.append(subject);
    QVERIFY(serverChange({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                          QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subject}));
    EAS_TRY_COMPARE(sync() == 0 ? localMails(subject).size() : -1, 1, 60000);
    const auto seenOnServer = [&] {
        const QList<QStringList> flags = imapFlags(QStringLiteral("INBOX"), subject);
        return flags.size() == 1 ? int(flags.first().contains(QStringLiteral("\\Seen"))) : -1;
    };

    QMailMessageMetaData mail = localMails(subject).first();
    mail.setStatus(QMailMessageMetaData::Read, true);
    QVERIFY(QMailStore::instance()->updateMessage(&mail));
    proxy.cutNextReply(QStringLiteral("Sync"), 0);
    qInfo() << "synchronisation with the lost answer ended with" << sync();
    QCOMPARE(proxy.applied(), 1);
    proxy.disarm();
    QCOMPARE(seenOnServer(), 1);

    mail = localMails(subject).first();
    mail.setStatus(QMailMessageMetaData::Read, false);
    QVERIFY(QMailStore::instance()->updateMessage(&mail));
    for (int round = 0; round < 3; ++round)
        QCOMPARE(sync(), 0);
    const QList<QMailMessageMetaData> after = localMails(subject);
    qInfo() << "read on the server:" << seenOnServer() << "mails on the device:" << after.size()
            << "read there:" << (after.size() == 1 && (after.first().status() & QMailMessageMetaData::Read));
    QCOMPARE(seenOnServer(), 0);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().id(), mail.id());
    QVERIFY(!(after.first().status() & QMailMessageMetaData::Read));
}

void tst_SyncRealServer::lostSyncReplyKeepsWhatThePhoneShows_data()
{
    QTest::addColumn<bool>("page"); // the reply a page that is not WBXML, else cut

    QTest::newRow("reply-cut") << false;
    QTest::newRow("reply-not-wbxml") << true;
}

// A Sync whose reply is lost has its folders taken again from "0". While the
// retake runs (a watcher counts at each exchange) and after it, the phone
// shows every mail, event and contact it held but those the server removed
// meanwhile; the opened mail keeps its local id, body and attachment; a
// retake cut again changes nothing; the next synchronisation agrees with the
// server.
void tst_SyncRealServer::lostSyncReplyKeepsWhatThePhoneShows()
{
    QFETCH(bool, page);

    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80)));
    QVERIFY(proxy.isListening());
    QVERIFY(startAccount(proxy.port()));
    QVERIFY(firstSync());

    const QString tag = QString::number(QRandomGenerator::global()->generate(), 16);
    const QString subjectStart = QStringLiteral("Kept ") + tag;
    QStringList subjects;
    for (int i = 0; i < 3; ++i) {
        subjects.append(subjectStart + QStringLiteral(" mail %1").arg(i));
        QStringList arguments{QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                              QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subjects.last(),
                              QStringLiteral("--body"), QStringLiteral("The whole text of mail %1.").arg(i)};
        if (i == 0)
            arguments << QStringLiteral("--attach") << EasTest::fixturePath(QStringLiteral("contacts/ann-smith.vcf"));
        mCreatedSubjects.append(subjects.last());
        QVERIFY(serverChange(arguments));
    }
    QStringList eventUids;
    for (int i = 0; i < 3; ++i) {
        eventUids.append(QStringLiteral("tessaril-kept-%1-%2").arg(tag).arg(i));
        mCreatedEvents.append(eventUids.last());
        QVERIFY(putEvent(eventUids.last(), QStringLiteral("Kept event %1 %2").arg(tag).arg(i)));
    }
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        QString uid;
        names.append(writeServerContact(&uid));
        QVERIFY(!names.last().isEmpty());
    }
    const auto counts = [&] {
        int events = 0;
        const CalendarApp app = openCalendar();
        for (const KCalendarCore::Event::Ptr &event : app.calendar ? app.calendar->events() : KCalendarCore::Event::List()) {
            if (!event->hasRecurrenceId() && event->summary().contains(tag))
                ++events;
        }
        int contacts = 0;
        for (const QString &name : qAsConst(names))
            contacts += localContactsNamed(name);
        return QVector<int>{LocalStores::mails(mAccount->id(), subjectStart, LocalStores::SubjectStart).size(), events,
                            contacts};
    };
    EAS_TRY_COMPARE(sync() == 0 ? counts() : QVector<int>(), (QVector<int>{3, 3, 3}), 60000);

    // The first mail opened: its body and attachment downloaded.
    const QMailMessageId opened = localMails(subjects.first()).first().id();
    FetchMessagesRequest download(mAccount->id(), 1, {opened.toULongLong()}, true);
    CompletedSpy downloaded(&download);
    download.start();
    QVERIFY(downloaded.waitForEnd(60000));
    const auto content = [](const QMailMessageId &id) {
        const QMailMessage message(id);
        const QList<QMailMessagePart::Location> attachments = message.findAttachmentLocations();
        const QByteArray attachment =
                attachments.isEmpty() ? QByteArray() : message.partAt(attachments.first()).body().data(QMailMessageBody::Decoded);
        return QStringList{QString::number(bool(message.status() & QMailMessage::ContentAvailable)),
                           QString::number(attachments.size()), QString::fromUtf8(attachment)};
    };
    const QStringList openedContent = content(opened);
    qInfo() << "the opened mail after its download: whole" << openedContent.first() << "attachments"
            << openedContent.at(1) << "bytes of the first" << openedContent.last().size();
    QCOMPARE(openedContent.mid(0, 2), (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
    QVERIFY(openedContent.last().startsWith(QStringLiteral("BEGIN:VCARD")));

    // The watcher: the counts at each exchange, at their lowest.
    QVector<int> lowest = counts();
    const auto watch = [&] {
        const QVector<int> now = counts();
        for (int i = 0; i < now.size(); ++i)
            lowest[i] = qMin(lowest.at(i), now.at(i));
    };
    QObject watcher;
    connect(&proxy, &CuttingProxy::exchangeBegun, &watcher, watch);
    connect(QMailStore::instance(), &QMailStore::messagesRemoved, &watcher, watch);

    // The reply lost, also that of each Sync sent again, then one mail and
    // one event removed on the server.
    const QByteArray notWbxml("<html><body>The service is busy</body></html>");
    const int faults = 8;
    for (int attempt = 0; attempt < faults; ++attempt) {
        if (page)
            proxy.replaceNextReply(QStringLiteral("Sync"), notWbxml);
        else
            proxy.cutNextReply(QStringLiteral("Sync"), 300);
    }
    LogCapture log;
    const int broken = sync();
    qInfo() << "synchronisation with the lost reply ended with" << broken << "faults met:" << proxy.applied();
    QVERIFY(broken != 0);
    proxy.disarm();
    QVERIFY(serverChange({QStringLiteral("mail-delete"), QStringLiteral("--user"), mUser, QStringLiteral("--subject"),
                          subjects.last()}));
    QVERIFY(serverChange({QStringLiteral("event-delete"), QStringLiteral("--user"), mUser, QStringLiteral("--uid"),
                          eventUids.last()}));
    const QVector<int> held = counts();
    QCOMPARE(held, (QVector<int>{3, 3, 3}));

    // The retake cut again from its first window on: nothing changes.
    int syncs = 0;
    QObject cutter;
    connect(&proxy, &CuttingProxy::exchangeBegun, &cutter, [&](const QString &command) {
        if (command == QLatin1String("Sync") && ++syncs == 1) {
            for (int attempt = 0; attempt < faults; ++attempt)
                proxy.cutNextReply(QStringLiteral("Sync"), 0);
        }
    });
    const int cutAgain = sync();
    QObject::disconnect(&proxy, nullptr, &cutter, nullptr);
    proxy.disarm();
    qInfo() << "retake cut again ended with" << cutAgain << "after" << syncs << "Syncs; counts" << counts();
    QVERIFY(log.contains(QStringLiteral("was being stored when the last sync ended, resyncing it")));
    QVERIFY(cutAgain != 0);
    QCOMPARE(counts(), held);
    QCOMPARE(lowest, held);

    // The retake whole: the server's removals go at its end.
    QCOMPARE(sync(), 0);
    QCOMPARE(sync(), 0);
    qInfo() << "lowest counts seen (mails, events, contacts):" << lowest << "after:" << counts();
    QCOMPARE(lowest, (QVector<int>{2, 2, 3}));
    QCOMPARE(counts(), (QVector<int>{2, 2, 3}));
    const QList<QMailMessageMetaData> kept = localMails(subjects.first());
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().id(), opened);
    QCOMPARE(content(opened), openedContent);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(localMails(subjects.at(i)).size(), imapCount(QStringLiteral("INBOX"), subjects.at(i)));
        QVERIFY(localEvent(eventUids.at(i)));
    }
    QCOMPARE(liveOnServer(QStringLiteral("INBOX"), subjects.last()), 0);
    QVERIFY(localMails(subjects.last()).isEmpty());
    QVERIFY(!localEvent(eventUids.last()));
    mCreatedEvents.removeAll(eventUids.last());
    for (const QString &name : qAsConst(names))
        QCOMPARE(localContactsNamed(name), serverContactsNamed(name));
}

void tst_SyncRealServer::lostFolderSyncReplyKeepsLocalIds_data()
{
    QTest::addColumn<bool>("halfWay"); // the reply cut inside its body, else before any byte

    QTest::newRow("reply-lost") << false;
    QTest::newRow("reply-cut-half-way") << true;
}

// A FolderSync whose reply is lost has the folder list taken again, and a
// server may then refuse the keys of every folder. While the folders are
// listed again (a watcher counts at each exchange) and after it, the phone
// shows every mail and contact it held, each under its local id.
void tst_SyncRealServer::lostFolderSyncReplyKeepsLocalIds()
{
    QFETCH(bool, halfWay);

    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80)));
    QVERIFY(proxy.isListening());
    QVERIFY(startAccount(proxy.port()));
    QVERIFY(firstSync());

    const QString subjectStart = QStringLiteral("Hierarchy ") + QString::number(QRandomGenerator::global()->generate(), 16);
    QStringList subjects;
    for (int i = 0; i < 3; ++i) {
        subjects.append(subjectStart + QStringLiteral(" mail %1").arg(i));
        mCreatedSubjects.append(subjects.last());
        QVERIFY(serverChange({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                              QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subjects.last(),
                              QStringLiteral("--body"), QStringLiteral("The text of mail %1.").arg(i)}));
    }
    QStringList names;
    for (int i = 0; i < 2; ++i) {
        QString uid;
        names.append(writeServerContact(&uid));
        QVERIFY(!names.last().isEmpty());
    }
    // Local ids by subject or name: none is held twice.
    const auto localIds = [&] {
        QStringList ids;
        for (const QString &subject : qAsConst(subjects)) {
            for (const QMailMessageMetaData &mail : localMails(subject))
                ids.append(subject + QLatin1Char('=') + QString::number(mail.id().toULongLong()));
        }
        for (const QString &name : qAsConst(names)) {
            if (localContactsNamed(name) > 0)
                ids.append(name + QLatin1Char('=') + contactNamed(name).id().toString());
        }
        return ids;
    };
    EAS_TRY_COMPARE(sync() == 0 ? localIds().size() : -1, 5, 60000);
    const QStringList before = localIds();

    QStringList lowest = before;
    QObject watcher;
    connect(&proxy, &CuttingProxy::exchangeBegun, &watcher, [&] {
        const QStringList now = localIds();
        if (now.size() < lowest.size())
            lowest = now;
    });
    if (halfWay)
        proxy.cutNextReplyHalfWay(QStringLiteral("FolderSync"));
    else
        proxy.cutNextReply(QStringLiteral("FolderSync"), 0);
    const int broken = sync();
    qInfo() << "synchronisation with the FolderSync reply lost ended with" << broken;
    QCOMPARE(proxy.applied(), 1);
    proxy.disarm();
    for (int round = 0; round < 2; ++round)
        QCOMPARE(sync(), 0);
    qInfo() << "exchanges:" << proxy.commands().size() << "held at the lowest:" << lowest.size() << "of" << before.size();
    QCOMPARE(lowest, before);
    QCOMPARE(localIds(), before);
}

// An event made, changed and removed in the device's calendar is so on the
// server, once.
void tst_SyncRealServer::localEventChangesReachServer()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    const QString summary = QStringLiteral("Device event %1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    QVERIFY(!addLocalEvent(summary, 2).isEmpty());
    // The device notes its changes by the second: one made in the second of
    // the last synchronisation goes with the one after.
    const auto onServer = [&](const QString &text) { return sync() == 0 ? serverEventItems(text).size() : -1; };
    EAS_TRY_COMPARE(onServer(summary), 1, 20000);

    const QString changed = summary + QStringLiteral(" moved");
    {
        CalendarApp app = openCalendar();
        KCalendarCore::Event::Ptr event;
        for (const KCalendarCore::Event::Ptr &candidate : app.calendar->events()) {
            if (candidate->summary() == summary)
                event = candidate;
        }
        QVERIFY(event);
        event->startUpdates();
        event->setSummary(changed);
        event->endUpdates();
        QVERIFY(app.storage->save());
    }
    EAS_TRY_COMPARE(onServer(changed), 1, 20000);
    QCOMPARE(serverEventItems(summary).size(), 1);

    {
        CalendarApp app = openCalendar();
        for (const KCalendarCore::Event::Ptr &candidate : app.calendar->events()) {
            if (candidate->summary() == changed)
                QVERIFY(app.calendar->deleteEvent(candidate));
        }
        QVERIFY(app.storage->save());
    }
    EAS_TRY_COMPARE(onServer(summary), 0, 20000);
}

void tst_SyncRealServer::localRulesReachServerExactly_data()
{
    QTest::addColumn<QDate>("start"); // at 09:00 UTC
    QTest::addColumn<QString>("rule");
    QTest::addColumn<bool>("carried"); // the protocol says the rule exactly

    QTest::newRow("weekly-mon-wed-fri") << QDate(2027, 1, 4) << "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=12" << true;
    QTest::newRow("monthly-last-friday") << QDate(2027, 1, 29) << "FREQ=MONTHLY;BYDAY=-1FR;COUNT=6" << true;
    QTest::newRow("yearly-last-sunday-of-october") << QDate(2027, 10, 31) << "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;COUNT=3"
                                                    << true;
    QTest::newRow("daily-count") << QDate(2027, 1, 4) << "FREQ=DAILY;COUNT=5" << true;
    QTest::newRow("weekly-until-with-a-time") << QDate(2027, 1, 5) << "FREQ=WEEKLY;BYDAY=TU;UNTIL=20270316T090000Z"
                                               << true;
    QTest::newRow("monthly-on-the-15th") << QDate(2027, 1, 15) << "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=4" << true;
    QTest::newRow("first-and-fifteenth") << QDate(2027, 1, 1) << "FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=19" << false;
    QTest::newRow("last-day-of-the-month") << QDate(2027, 1, 31) << "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=6" << false;
    QTest::newRow("second-last-friday") << QDate(2027, 1, 22) << "FREQ=MONTHLY;BYDAY=-2FR;COUNT=6" << false;
    QTest::newRow("second-and-fourth-tuesday") << QDate(2027, 1, 12) << "FREQ=MONTHLY;BYDAY=2TU,4TU;COUNT=8" << false;
    QTest::newRow("fifth-friday") << QDate(2027, 1, 29) << "FREQ=MONTHLY;BYDAY=5FR;COUNT=4" << false;
}

// A rule made on the phone reaches the server only as the protocol says it
// exactly: the server's series then has the phone's occurrences, and the
// phone's stay as they were. One the protocol cannot say stays on the phone
// only, marked so.
void tst_SyncRealServer::localRulesReachServerExactly()
{
    QFETCH(QDate, start);
    QFETCH(QString, rule);
    QFETCH(bool, carried);
    if (carried && rule.contains(QLatin1String("BYDAY=-1")))
        EAS_SKIP_ON_SERVER(mServer, RealServer::Horde, "takes week of month 5 for the fifth week, not the last");

    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    const QString summary = QStringLiteral("Device series %1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    mUploadedSummaries.append(summary);
    const QDateTime first(start, QTime(9, 0), Qt::UTC);
    QString uid;
    QList<QDateTime> occurrences;
    {
        CalendarApp app = openCalendar();
        QVERIFY(app.calendar);
        KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
        event->setDtStart(first);
        event->setDtEnd(first.addSecs(3600));
        event->setSummary(summary);
        auto *recurrence = new KCalendarCore::RecurrenceRule;
        QVERIFY(KCalendarCore::ICalFormat().fromString(recurrence, rule));
        recurrence->setStartDt(first);
        event->recurrence()->addRRule(recurrence);
        QVERIFY(app.calendar->addEvent(event, app.notebook) && app.storage->save());
        uid = event->uid();
        occurrences = event->recurrence()->timesInInterval(first, first.addYears(3));
    }
    const auto serverOccurrences = [&]() -> QList<QDateTime> {
        if (sync() != 0)
            return {};
        const QString name = serverEventItems(summary).value(0);
        const QByteArray text = name.isEmpty() ? QByteArray()
                                               : mServer.davItem(mUser, mPassword, QStringLiteral("Calendar/personal"), name);
        KCalendarCore::MemoryCalendar::Ptr calendar(new KCalendarCore::MemoryCalendar(QTimeZone::utc()));
        if (text.isEmpty() || !KCalendarCore::ICalFormat().fromRawString(calendar, text))
            return {};
        for (const KCalendarCore::Event::Ptr &event : calendar->events()) {
            if (!event->hasRecurrenceId()) {
                QList<QDateTime> times;
                for (const QDateTime &time : event->recurrence()->timesInInterval(first, first.addYears(3)))
                    times.append(time.toUTC());
                return times;
            }
        }
        return {};
    };
    QList<QDateTime> expected;
    for (const QDateTime &time : qAsConst(occurrences))
        expected.append(time.toUTC());
    if (carried) {
        EAS_TRY_COMPARE(serverOccurrences(), expected, 20000);
    } else {
        waitOutSecond(QDateTime::currentSecsSinceEpoch());
        QCOMPARE(sync(), 0);
        QCOMPARE(sync(), 0);
        QCOMPARE(serverEventItems(summary).size(), 0);
    }
    QCOMPARE(sync(), 0);
    CalendarApp app = openCalendar();
    app.storage->load(uid);
    const KCalendarCore::Event::Ptr event = app.calendar->event(uid);
    QVERIFY(event);
    QCOMPARE(event->recurrence()->timesInInterval(first, first.addYears(3)), occurrences);
    QCOMPARE(event->nonKDECustomProperty("X-EAS-DEVICE-ONLY").isEmpty(), carried);
}

void tst_SyncRealServer::localChangeOfItemGoneFromServer_data()
{
    QTest::addColumn<int>("kind"); // 0 a mail marked read, 1 a contact renamed, 2 an event renamed

    QTest::newRow("mail") << 0;
    QTest::newRow("contact") << 1;
    QTest::newRow("event") << 2;
}

// An item another client removes from the server while the device changes
// it: the server answers the change "not found". A mail goes from the
// device too; a contact or an event keeps the user's edit and goes up as a
// new item. Either way the change is not sent again.
void tst_SyncRealServer::localChangeOfItemGoneFromServer()
{
    QFETCH(int, kind);
    if (kind != 0)
        EAS_SKIP_ON_SERVER(mServer, RealServer::Horde,
                           "answers the change with status 5 and sends the item's Delete in the same reply");

    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    const QString token = QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString uid = QStringLiteral("tessaril-gone-") + token;
    const QString name = QStringLiteral("Gone") + token.left(8);
    const QString edited = name + QStringLiteral("edited");
    QString why;
    switch (kind) {
    case 0:
        mCreatedSubjects.append(name);
        QVERIFY(serverChange({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                              QStringLiteral("--to"), mUser, QStringLiteral("--subject"), name}));
        EAS_TRY_COMPARE(sync() == 0 ? localMails(name).size() : -1, 1, 60000);
        break;
    case 1:
        waitOutSyncSecond();
        mCreatedUids.append(uid);
        QVERIFY2(mServer.putContact(mUser, mPassword, uid,
                                    QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2 Tessaril\r\n"
                                                   "N:Tessaril;%2;;;\r\nEND:VCARD\r\n")
                                            .arg(uid, name)
                                            .toUtf8(),
                                    &why),
                 qPrintable(why));
        EAS_TRY_COMPARE(sync() == 0 ? localContactsNamed(name) : -1, 1, 20000);
        break;
    default:
        mCreatedEvents.append(uid);
        QVERIFY(putEvent(uid, name));
        EAS_TRY_VERIFY(sync() == 0 && localEvent(uid), 20000);
        break;
    }

    // Changed on the device in a second of its own, removed on the server.
    waitOutSyncSecond();
    QString localId;
    switch (kind) {
    case 0: {
        QMailMessageMetaData mail = localMails(name).first();
        mail.setStatus(QMailMessageMetaData::Read, true);
        QVERIFY(QMailStore::instance()->updateMessage(&mail));
        QVERIFY(serverChange({QStringLiteral("mail-delete"), QStringLiteral("--user"), mUser,
                              QStringLiteral("--subject"), name, QStringLiteral("--folder"), QStringLiteral("INBOX")}));
        break;
    }
    case 1: {
        QContact contact = contactNamed(name);
        localId = contact.id().toString();
        QContactName detail = contact.detail<QContactName>();
        detail.setFirstName(edited);
        contact.saveDetail(&detail);
        QVERIFY(mAddressBook->saveContact(&contact));
        mUploadedNames.append(edited);
        QVERIFY2(mServer.deleteContact(mUser, mPassword, uid, &why), qPrintable(why));
        mCreatedUids.removeAll(uid);
        break;
    }
    default: {
        CalendarApp app = openCalendar();
        QVERIFY(app.calendar);
        const KCalendarCore::Event::Ptr event = app.calendar->event(localEvent(uid)->uid());
        QVERIFY(event);
        localId = event->uid();
        event->startUpdates();
        event->setSummary(edited);
        event->endUpdates();
        QVERIFY(app.storage->save());
        mUploadedSummaries.append(edited);
        QVERIFY(serverChange({QStringLiteral("event-delete"), QStringLiteral("--user"), mUser,
                              QStringLiteral("--uid"), uid}));
        mCreatedEvents.removeAll(uid);
        break;
    }
    }

    LogCapture log;
    QCOMPARE(sync(), 0);
    // Neither server answers a read mark of a removed mail "not found": they
    // pass over it and send the mail's Delete.
    QVERIFY(kind == 0 || log.contains(QStringLiteral("is gone on the server, it goes up again as a new one")));
    log.clear();
    QCOMPARE(sync(), 0);
    QVERIFY2(log.containing(QStringLiteral("object not found")).isEmpty()
                     && log.containing(QStringLiteral("is gone on the server")).isEmpty(),
             "the change went up again");
    switch (kind) {
    case 0:
        QCOMPARE(localMails(name).size(), 0);
        break;
    case 1:
        QCOMPARE(localContactsNamed(edited), 1);
        QCOMPARE(contactNamed(edited).id().toString(), localId);
        QCOMPARE(serverContactsNamed(edited), 1);
        QCOMPARE(EasDatabase::instance()->serverToLocalContactIds(mAccount->id()).values().count(localId), 1);
        break;
    default:
        QCOMPARE(serverEventItems(edited).size(), 1);
        QCOMPARE(EasDatabase::instance()->serverToLocalCalendarIds(mAccount->id()).values().count(localId), 1);
        break;
    }
    // Nothing more goes either way.
    log.clear();
    QCOMPARE(sync(), 0);
    QVERIFY(log.containing(QStringLiteral("not found")).isEmpty());
}

// An event edited on the device and read for its upload in the second of
// the edit, as the calendar app and push mostly make it: once the server
// took the edit, a Sync whose reply is lost has the calendar taken again
// from "0", and the server then removes the event. The removal reaches the
// device and nothing goes up again.
void tst_SyncRealServer::uploadedEditTakesTheServersRemovalAfterARetake()
{
    CuttingProxy proxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80)));
    QVERIFY(proxy.isListening());
    QVERIFY(startAccount(proxy.port()));
    QCOMPARE(sync(), 0);
    const QString uid = QStringLiteral("tessaril-retaken-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString summary = QStringLiteral("Retaken %1").arg(uid);
    const QString edited = summary + QStringLiteral(" edited");
    mCreatedEvents.append(uid);
    mUploadedSummaries.append(edited);
    QVERIFY(putEvent(uid, summary));
    EAS_TRY_VERIFY(sync() == 0 && localEvent(uid), 20000);

    waitOutSyncSecond();
    {
        CalendarApp app = openCalendar();
        QVERIFY(app.calendar);
        const KCalendarCore::Event::Ptr event = app.calendar->event(localEvent(uid)->uid());
        QVERIFY(event);
        event->startUpdates();
        event->setSummary(edited);
        event->endUpdates();
        QVERIFY(app.storage->save());
    }
    QCOMPARE(sync(), 0);
    QCOMPARE(serverEventItems(edited).size(), 1);

    for (int attempt = 0; attempt < 8; ++attempt)
        proxy.cutNextReply(QStringLiteral("Sync"), 300);
    QVERIFY(sync() != 0);
    proxy.disarm();
    LogCapture log;
    EAS_TRY_COMPARE(sync(), 0, 60000);
    QVERIFY(log.contains(QStringLiteral("resyncing it")));
    QVERIFY(localEvent(uid));

    waitOutSyncSecond();
    QVERIFY(serverChange({QStringLiteral("event-delete"), QStringLiteral("--user"), mUser, QStringLiteral("--uid"),
                          uid}));
    log.clear();
    EAS_TRY_VERIFY(sync() == 0 && !localEvent(uid), 20000);
    QCOMPARE(sync(), 0);
    QVERIFY(!log.contains(QStringLiteral("it goes up again as a new one")));
    QVERIFY(!log.contains(QStringLiteral("is changed on the device")));
    QVERIFY(serverEventItems(edited).isEmpty());
    mCreatedEvents.removeAll(uid);
}

// One occurrence of a recurring event moved and renamed on the device and
// another removed there: the server's event has that exception and that
// removed date, and the synchronisations after bring back neither a second
// event nor the removed occurrence.
void tst_SyncRealServer::localExceptionsReachServer()
{
    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QCOMPARE(sync(), 0);
    const QString uid = QStringLiteral("tessaril-exc-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString summary = QStringLiteral("Road exceptions %1").arg(uid);
    const QDate first = mEventDay;
    mCreatedEvents.append(uid);
    QVERIFY(putEvent(uid, summary));
    EAS_TRY_VERIFY(sync() == 0 && localEvent(uid), 20000);

    const QDateTime moved(first.addDays(1), QTime(10, 0), Qt::UTC);
    const QDateTime removed(first.addDays(3), QTime(10, 0), Qt::UTC);
    const QString movedSummary = summary + QStringLiteral(" moved");
    {
        CalendarApp app = openCalendar();
        QVERIFY(app.calendar);
        KCalendarCore::Event::Ptr series = app.calendar->event(localEvent(uid)->uid());
        QVERIFY(series);
        KCalendarCore::Incidence::Ptr occurrence = app.calendar->dissociateSingleOccurrence(series, moved);
        QVERIFY(occurrence);
        occurrence->setSummary(movedSummary);
        occurrence->setDtStart(moved.addSecs(4 * 3600));
        occurrence.staticCast<KCalendarCore::Event>()->setDtEnd(moved.addSecs(5 * 3600));
        QVERIFY(app.calendar->addEvent(occurrence.staticCast<KCalendarCore::Event>(), app.notebook));
        series->startUpdates();
        series->recurrence()->addExDateTime(removed);
        series->endUpdates();
        QVERIFY(app.storage->save());
    }
    // The synchronisation comes after the edits' second, as push asks for it.
    waitOutSecond(QDateTime::currentSecsSinceEpoch());
    const auto serverHas = [&] {
        if (sync() != 0)
            return false;
        const KCalendarCore::Event::List events = serverEvent(uid);
        if (events.size() != 2 || events.first()->hasRecurrenceId())
            return false;
        return events.first()->recurrence()->exDateTimes().contains(removed)
               && events.last()->recurrenceId() == moved && events.last()->summary() == movedSummary
               && events.last()->dtStart() == moved.addSecs(4 * 3600);
    };
    EAS_TRY_VERIFY(serverHas(), 20000);
    QCOMPARE(serverEventItems(summary).size(), 1);

    // Nothing of it comes back, and the device sends nothing again: the
    // server's copy stays as it is.
    const QByteArray uploaded = serverEventText(uid + QStringLiteral(".ics"));
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(sync(), 0);
        QCOMPARE(serverEventText(uid + QStringLiteral(".ics")), uploaded);
        const KCalendarCore::Event::List local = localSeries(uid);
        QCOMPARE(local.size(), 2);
        QVERIFY(!local.first()->recursAt(removed));
        QVERIFY(local.first()->recursAt(removed.addDays(-1)));
        QCOMPARE(local.last()->recurrenceId(), moved);
        QCOMPARE(local.last()->summary(), movedSummary);
        QCOMPARE(local.last()->dtStart(), moved.addSecs(4 * 3600));
        QCOMPARE(serverEvent(uid).size(), 2);
        QCOMPARE(serverEventItems(summary).size(), 1);
    }

    // The series renamed alone on the device keeps its exception and its
    // removed date on the server.
    const QString renamed = summary + QStringLiteral(" renamed");
    {
        CalendarApp app = openCalendar();
        KCalendarCore::Event::Ptr series = app.calendar->event(localEvent(uid)->uid());
        QVERIFY(series);
        series->startUpdates();
        series->setSummary(renamed);
        series->endUpdates();
        QVERIFY(app.storage->save());
    }
    EAS_TRY_VERIFY(sync() == 0 && serverEvent(uid).value(0) && serverEvent(uid).first()->summary() == renamed,
                   20000);
    const KCalendarCore::Event::List onServer = serverEvent(uid);
    QCOMPARE(onServer.size(), 2);
    QVERIFY(onServer.first()->recurrence()->exDateTimes().contains(removed));
    QCOMPARE(onServer.last()->recurrenceId(), moved);
    QCOMPARE(onServer.last()->summary(), movedSummary);
    QCOMPARE(sync(), 0);
    QCOMPARE(localSeries(uid).size(), 2);
    QCOMPARE(localSeries(uid).last()->summary(), movedSummary);

    // The moved occurrence removed on the device: the server drops it and
    // does not give the occurrence back at its old time either.
    {
        CalendarApp app = openCalendar();
        const KCalendarCore::Event::Ptr exception = app.calendar->event(localEvent(uid)->uid(), moved);
        QVERIFY(exception);
        QVERIFY(app.calendar->deleteEvent(exception));
        QVERIFY(app.storage->save());
    }
    EAS_TRY_VERIFY(sync() == 0 && serverEvent(uid).size() == 1, 20000);
    QVERIFY(!serverEvent(uid).first()->recursAt(moved));
    QVERIFY(!serverEvent(uid).first()->recursAt(removed));
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(sync(), 0);
        const KCalendarCore::Event::List local = localSeries(uid);
        QCOMPARE(local.size(), 1);
        QVERIFY(!local.first()->recursAt(moved));
        QVERIFY(!local.first()->recursAt(removed));
        QVERIFY(local.first()->recursAt(removed.addDays(1)));
        QCOMPARE(serverEventItems(summary).size(), 1);
    }
}

void tst_SyncRealServer::addOtherKindRows()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QByteArray>("phoneZone");

    // The server's days are UTC's: a phone west of it sees their midnights
    // on the day before.
    for (const QByteArray zone : {"UTC", "America/Los_Angeles"}) {
        QTest::newRow(QByteArray("timed-series-all-day-occurrence, " + zone + " phone").constData())
                << int(Shape::AllDayOccurrence) << zone;
        QTest::newRow(QByteArray("all-day-series-timed-occurrence, " + zone + " phone").constData())
                << int(Shape::AllDaySeries) << zone;
    }
}

bool tst_SyncRealServer::startKindCase(KindCase *kind)
{
    if (!startAccount(quint16(mServer.url().port(80))) || sync() != 0)
        return false;
    kind->uid = QStringLiteral("tessaril-kind-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    kind->summary = QStringLiteral("Road kinds %1").arg(kind->uid);
    kind->changed = kind->summary + QStringLiteral(" changed");
    mCreatedEvents.append(kind->uid);
    return true;
}

void tst_SyncRealServer::occurrenceOfTheOtherKindArrives_data()
{
    addOtherKindRows();
}

// Another client changes one occurrence to the other all-day kind than its
// series: on the device the changed one replaces it, none is lost or shown
// twice, also after the next synchronisation.
void tst_SyncRealServer::occurrenceOfTheOtherKindArrives()
{
    QFETCH(int, shape);
    QFETCH(QByteArray, phoneZone);
    if (Shape(shape) == Shape::AllDaySeries)
        EAS_SKIP_ON_SERVER(mServer, RealServer::Horde, "gives a timed exception its all-day series' flag");

    const PhoneZone phone(phoneZone);
    KindCase kind;
    QVERIFY(startKindCase(&kind));
    QVERIFY(putEvent(kind.uid, kind.summary, QString(), kind.changed, Shape(shape)));
    const QStringList expected = expectedDays(kind.summary, kind.changed, Shape(shape));
    EAS_TRY_COMPARE(sync() == 0 ? localDays(kind.uid) : QStringList(), expected, 20000);
    QCOMPARE(sync(), 0);
    QCOMPARE(localDays(kind.uid), expected);
}

void tst_SyncRealServer::occurrenceOfTheOtherKindReachesServer_data()
{
    addOtherKindRows();
}

// One occurrence changed on the device to the other all-day kind than its
// series: the server's event has it in place of that occurrence, and its
// copy, sent back when another client renames the series, leaves the
// device's calendar as the user made it.
void tst_SyncRealServer::occurrenceOfTheOtherKindReachesServer()
{
    QFETCH(int, shape);
    QFETCH(QByteArray, phoneZone);
    if (Shape(shape) == Shape::AllDaySeries)
        EAS_SKIP_ON_SERVER(mServer, RealServer::Horde, "gives a timed exception its all-day series' flag");
    const bool allDaySeries = Shape(shape) == Shape::AllDaySeries;

    const PhoneZone phone(phoneZone);
    KindCase kind;
    QVERIFY(startKindCase(&kind));
    QVERIFY(putEvent(kind.uid, kind.summary, QString(), QString(), allDaySeries ? Shape::AllDaySeries : Shape::Timed));
    EAS_TRY_VERIFY(sync() == 0 && localEvent(kind.uid), 20000);

    const QDate second = mEventDay.addDays(1);
    {
        CalendarApp app = openCalendar();
        QVERIFY(app.calendar);
        const KCalendarCore::Event::Ptr series = app.calendar->event(localEvent(kind.uid)->uid());
        QVERIFY(series);
        QDateTime occurrence;
        const QDateTime from(mEventDay, QTime(0, 0), Qt::UTC);
        for (const QDateTime &time : series->recurrence()->timesInInterval(from, from.addDays(5))) {
            if (time.date() == second)
                occurrence = time;
        }
        QVERIFY(occurrence.isValid());
        const KCalendarCore::Incidence::Ptr exception = app.calendar->dissociateSingleOccurrence(series, occurrence);
        QVERIFY(exception);
        exception->setAllDay(!allDaySeries);
        exception->setSummary(kind.changed);
        exception->setDtStart(allDaySeries ? QDateTime(second, QTime(14, 0), Qt::UTC)
                                           : QDateTime(second, QTime(0, 0), Qt::LocalTime));
        exception.staticCast<KCalendarCore::Event>()->setDtEnd(
                allDaySeries ? QDateTime(second, QTime(15, 0), Qt::UTC) : exception->dtStart());
        QVERIFY(app.calendar->addEvent(exception.staticCast<KCalendarCore::Event>(), app.notebook));
        QVERIFY(app.storage->save());
    }
    const Shape changedShape = allDaySeries ? Shape::AllDaySeries : Shape::AllDayOccurrence;
    QCOMPARE(localDays(kind.uid), expectedDays(kind.summary, kind.changed, changedShape));
    waitOutSecond(QDateTime::currentSecsSinceEpoch());
    const auto serverHas = [&] {
        if (sync() != 0)
            return false;
        const KCalendarCore::Event::List events = serverEvent(kind.uid);
        if (events.size() != 2 || events.first()->hasRecurrenceId())
            return false;
        const KCalendarCore::Event::Ptr exception = events.last();
        const bool named = allDaySeries ? exception->recurrenceId().date() == second
                                        : exception->recurrenceId() == QDateTime(second, QTime(10, 0), Qt::UTC);
        return named && exception->allDay() != allDaySeries && exception->summary() == kind.changed
               && exception->dtStart().date() == second;
    };
    EAS_TRY_VERIFY(serverHas(), 20000);

    // Another client renames the series: the server sends its copy back.
    const QString renamed = kind.summary + QStringLiteral(" renamed");
    QString text = QString::fromUtf8(
            mServer.davItem(mUser, mPassword, QStringLiteral("Calendar/personal"), kind.uid + QStringLiteral(".ics")));
    const QString line = QStringLiteral("SUMMARY:") + kind.summary + QLatin1Char('\r');
    QVERIFY(text.contains(line));
    text.replace(line, QStringLiteral("SUMMARY:") + renamed + QLatin1Char('\r'));
    waitOutSyncSecond();
    QString output;
    QVERIFY2(mServer.putCalendar(mUser, kind.uid, text.toUtf8(), &output), qPrintable(output));
    const QStringList expected = expectedDays(renamed, kind.changed, changedShape);
    EAS_TRY_COMPARE(sync() == 0 ? localDays(kind.uid) : QStringList(), expected, 20000);
    QCOMPARE(sync(), 0);
    QCOMPARE(localDays(kind.uid), expected);
}

void tst_SyncRealServer::localMailChangesReachServer_data()
{
    QTest::addColumn<int>("change"); // 0 read, 1 moved to Deleted Items, 2 removed, 3 moved and removed there

    QTest::newRow("read") << 0;
    QTest::newRow("move") << 1;
    QTest::newRow("delete") << 2;
    QTest::newRow("move-then-delete") << 3;
}

// A mail the user reads, moves or removes on the device is so on the server,
// seen over IMAP, and stays so on the device: the change goes up once and
// nothing of it comes back.
void tst_SyncRealServer::localMailChangesReachServer()
{
    QFETCH(int, change);

    QVERIFY(startAccount(quint16(mServer.url().port(80))));
    QVERIFY(firstSync());
    const QString subject = QStringLiteral("Sync road device %1 %2")
                                    .arg(QLatin1String(QTest::currentDataTag()))
                                    .arg(QRandomGenerator::global()->generate64(), 0, 16);
    mCreatedSubjects.append(subject);
    QVERIFY(serverChange({QStringLiteral("mail-send"), QStringLiteral("--from"), QStringLiteral("bob"),
                          QStringLiteral("--to"), mUser, QStringLiteral("--subject"), subject}));
    EAS_TRY_COMPARE(sync() == 0 ? localMails(subject).size() : -1, 1, 60000);

    const QMailFolderId inbox = localMailFolder(EasFolderItem::DefaultInboxFolder);
    const QMailFolderId trash = localMailFolder(EasFolderItem::DefaultDeletedItemsFolder);
    QMailMessageMetaData mail = localMails(subject).first();
    QCOMPARE(mail.parentFolderId(), inbox);
    const QString serverId = mail.serverUid();
    QVERIFY(!serverId.isEmpty());
    // 1 when the one mail of the subject in the server's Inbox is read, 0
    // when not, -1 when there is not one.
    const auto seenOnServer = [&] {
        const QList<QStringList> flags = imapFlags(QStringLiteral("INBOX"), subject);
        return flags.size() == 1 ? int(flags.first().contains(QStringLiteral("\\Seen"))) : -1;
    };
    QCOMPARE(seenOnServer(), 0);
    switch (change) {
    case 0:
        mail.setStatus(QMailMessageMetaData::Read, true);
        QVERIFY(QMailStore::instance()->updateMessage(&mail));
        break;
    case 1:
    case 3:
        mail.setPreviousParentFolderId(inbox);
        mail.setParentFolderId(trash);
        QVERIFY(QMailStore::instance()->updateMessage(&mail));
        // Removed from the Deleted Items before the move went up: the
        // server still holds it in the Inbox.
        if (change == 3)
            QVERIFY(QMailStore::instance()->removeMessage(mail.id(), QMailStore::CreateRemovalRecord));
        break;
    default:
        QVERIFY(QMailStore::instance()->removeMessage(mail.id(), QMailStore::CreateRemovalRecord));
        break;
    }
    QCOMPARE(sync(), 0);
    switch (change) {
    case 0:
        QCOMPARE(seenOnServer(), 1);
        break;
    case 1:
        QCOMPARE(imapCount(QStringLiteral("INBOX"), subject), 0);
        QCOMPARE(imapCount(QStringLiteral("Trash"), subject), 1);
        break;
    case 3:
        QCOMPARE(liveOnServer(QStringLiteral("INBOX"), subject), 0);
        QVERIFY(liveOnServer(QStringLiteral("Trash"), subject) <= 1);
        break;
    default:
        // Gone from the Inbox. This server moves it to the Trash as well,
        // although the Delete asks for no move.
        QCOMPARE(liveOnServer(QStringLiteral("INBOX"), subject), 0);
        QVERIFY(liveOnServer(QStringLiteral("Trash"), subject) <= 1);
        break;
    }

    // The device keeps the mail as the user left it, and has nothing left to
    // send.
    QCOMPARE(sync(), 0);
    const QList<QMailMessageMetaData> after = localMails(subject);
    const QMailAccountId mailAccount(mAccount->id());
    if (change >= 2) {
        // What the server moved to the Trash, and nothing else.
        QCOMPARE(after.size(), liveOnServer(QStringLiteral("Trash"), subject));
        for (const QMailMessageMetaData &left : after)
            QCOMPARE(left.parentFolderId(), trash);
        for (const QMailMessageRemovalRecord &record :
             QMailStore::instance()->messageRemovalRecords(mailAccount, QMailFolderId()))
            QVERIFY2(record.serverUid() != serverId, "the removal is sent again with every synchronisation");
        return;
    }
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().parentFolderId(), change == 1 ? trash : inbox);
    if (change == 0) {
        QVERIFY(after.first().status() & QMailMessageMetaData::Read);
        QCOMPARE(seenOnServer(), 1);
    }
}

QTEST_GUILESS_MAIN(tst_SyncRealServer)
#include "tst_syncrealserver.moc"

#include "calendarstorage.h"
#include "contactstorage.h"
#include "contactstorageimpl.h"
#include "cuttingproxy.h"
#include "easaccount.h"
#include "extendedcalendar.h"
#include "extendedstorage.h"
#include "logcapture.h"
#include "realserver.h"
#include "realserverengine.h"
#include "request.h"
#include "requestmanager.h"

#include <KCalendarCore/Event>

#include <QContactManager>
#include <QContactName>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

QTCONTACTS_USE_NAMESPACE
using namespace mKCal;

// An always-on account of alice on the loopback server: it pings once its
// first synchronisation is done, server changes (a delivered mail, an event
// written over CalDAV) arrive while it waits, local edits another app makes
// go up a moment after the last one, and switching always-on off and on
// stops and starts the pinging. The server looks for changes every few
// seconds; the tests wait for it, never for a fixed time.
class tst_PushRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void alwaysOnAccountPingsAfterFirstSync();
    void deliveredMailArrives();
    void serverEventChangeArrives();
    void localChangeReachesServer_data();
    void localChangeReachesServer();
    void switchingOffStopsPingingAndOnStartsIt();
    void disablingTheAccountStopsPush();

private:
    static QString token(const QString &prefix);
    int pings() const;
    // The server's items of a collection whose text holds the text.
    QStringList serverItemsHolding(const QString &collection, const QString &text) const;
    bool localEventWithSummary(const QString &summary) const;
    bool saveLocalEvent(const QString &summary);
    bool saveLocalContact(const QString &name);
    bool waitForQuietSync();

    RealServer mServer;
    QString mUser;
    QString mPassword;
    QScopedPointer<CuttingProxy> mProxy;
    RealServerEngine mEngine;
    EasAccount *mAccount = nullptr;
    QStringList mSubjects;
    QStringList mEventUids;
    QStringList mTokens;
};

namespace {
// The engine's own timers run ten times faster; the server's do not.
const double kTimeScale = 0.1;
// The heartbeat the loopback server allows at most.
const int kHeartbeat = 60;
// The server looks every 5 s; the synchronisation that follows takes its time,
// a few seconds on a busy machine. Still short of the heartbeat: only push
// brings the change within it.
const int kArrival = 45000;
const int kGenerous = 60000;
} // namespace

void tst_PushRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mUser = mServer.value(QStringLiteral("EAS_USER"));
    mPassword = mServer.value(QStringLiteral("EAS_PASSWORD"));
    Request::setTimeScale(kTimeScale);
    mProxy.reset(new CuttingProxy(QStringLiteral("127.0.0.1"), quint16(mServer.url().port(80))));
    QVERIFY(mProxy->isListening());
    QString why;
    QVERIFY2(mEngine.start(mServer, mProxy->port(), &why), qPrintable(why));
    mAccount = mEngine.account();
    mAccount->setHeartbeatInterval(kHeartbeat);
    QCOMPARE(mEngine.sync(), 0);
    QVERIFY(mAccount->firstSyncCompleted());
    QVERIFY(mEngine.chooseInbox());
}

void tst_PushRealServer::cleanupTestCase()
{
    if (mAccount)
        mAccount->setAlwaysOn(false);
    mServer.deleteMail({mUser}, mSubjects, {QStringLiteral("INBOX")});
    // What the engine uploaded is named by the server or the engine.
    QStringList events = mEventUids;
    QStringList contacts;
    for (const QString &text : qAsConst(mTokens)) {
        for (const QString &item : serverItemsHolding(QStringLiteral("Calendar/personal"), text))
            events.append(item.section(QLatin1Char('.'), 0, -2));
        for (const QString &item : serverItemsHolding(QStringLiteral("Contacts/personal"), text))
            contacts.append(item.section(QLatin1Char('.'), 0, -2));
    }
    mServer.deleteEvents({mUser}, events);
    mServer.deleteContacts({mUser}, contacts);
}

QString tst_PushRealServer::token(const QString &prefix)
{
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 16);
}

int tst_PushRealServer::pings() const
{
    return mProxy->commands().count(QStringLiteral("Ping"));
}

QStringList tst_PushRealServer::serverItemsHolding(const QString &collection, const QString &text) const
{
    QStringList names;
    QString why;
    if (!mServer.davItems(mUser, mPassword, collection, &names, &why))
        qWarning() << why;
    QStringList holding;
    for (const QString &name : qAsConst(names)) {
        if (!name.endsWith(QLatin1String(".ics")) && !name.endsWith(QLatin1String(".vcf")))
            continue;
        if (mServer.davItem(mUser, mPassword, collection, name).contains(text.toUtf8()))
            holding.append(name);
    }
    return holding;
}

bool tst_PushRealServer::localEventWithSummary(const QString &summary) const
{
    ExtendedCalendar::Ptr calendar(new ExtendedCalendar(QTimeZone::utc()));
    QSharedPointer<ExtendedStorage> storage = ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open())
        return false;
    storage->loadNotebookIncidences(mEngine.defaultFolderLocalId(EasFolderItem::DefaultCalendarFolder));
    for (const KCalendarCore::Event::Ptr &event : calendar->events()) {
        if (event->summary() == summary)
            return true;
    }
    return false;
}

// As a calendar app does: a storage object of its own.
bool tst_PushRealServer::saveLocalEvent(const QString &summary)
{
    ExtendedCalendar::Ptr calendar(new ExtendedCalendar(QTimeZone::utc()));
    QSharedPointer<ExtendedStorage> storage = ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open())
        return false;
    KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
    event->setSummary(summary);
    const QDateTime start(QDate::currentDate().addDays(2), QTime(9, 0), Qt::UTC);
    event->setDtStart(start);
    event->setDtEnd(start.addSecs(3600));
    return calendar->addEvent(event, mEngine.defaultFolderLocalId(EasFolderItem::DefaultCalendarFolder))
            && storage->save();
}

// As an address book app does: a contacts manager of its own.
bool tst_PushRealServer::saveLocalContact(const QString &name)
{
    QContactManager addressBook(ContactStorageImpl::EngineName);
    QContact contact;
    contact.setCollectionId(
            QContactCollectionId::fromString(mEngine.defaultFolderLocalId(EasFolderItem::DefaultContactsFolder)));
    QContactName detail;
    detail.setFirstName(name);
    detail.setLastName(QStringLiteral("Tessaril"));
    contact.saveDetail(&detail);
    return addressBook.saveContact(&contact);
}

void tst_PushRealServer::alwaysOnAccountPingsAfterFirstSync()
{
    const int before = pings();
    QSignalSpy synced(RequestManager::instance(), &RequestManager::syncCompleted);
    mAccount->setAlwaysOn(true);
    QVERIFY(mAccount->alwaysOnManager());
    // Switching on synchronises first; the Ping follows its end.
    QVERIFY(synced.wait(kGenerous));
    QCOMPARE(synced.first().at(2).toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(pings() > before, kGenerous);
    QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging(), kGenerous);
}

void tst_PushRealServer::deliveredMailArrives()
{
    QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging(), kGenerous);
    const QString subject = token(QStringLiteral("Push mail "));
    mSubjects.append(subject);
    QElapsedTimer delivery;
    delivery.start();
    QString why;
    QVERIFY2(mEngine.deliverMail(subject, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(mEngine.storedMails(subject), 1, kArrival);
    qInfo() << "delivered to stored in" << delivery.elapsed() << "ms";
}

void tst_PushRealServer::serverEventChangeArrives()
{
    const QString uid = token(QStringLiteral("push-event-"));
    mEventUids.append(uid);
    const QString start = QDateTime::currentDateTimeUtc().addDays(3).toString(QStringLiteral("yyyyMMdd'T'100000'Z'"));
    QString output;
    for (const QString &summary : QStringList{uid + QStringLiteral(" made"), uid + QStringLiteral(" moved")}) {
        QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging(), kGenerous);
        // This server's calendar keys are the second of their reply, and it
        // sends only changes of later seconds: the change waits for the
        // second after every synchronisation so far.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        static_cast<void>(QTest::qWaitFor([now] { return QDateTime::currentSecsSinceEpoch() > now; }, 1100));
        QElapsedTimer change;
        change.start();
        QVERIFY2(mServer.putEvent(mUser, uid, summary, start, QString(), &output), qPrintable(output));
        QTRY_VERIFY_WITH_TIMEOUT(localEventWithSummary(summary), kArrival);
        qInfo() << summary << "arrived in" << change.elapsed() << "ms";
        // The next Ping of the account watches again.
        QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging(), kGenerous);
    }
}

void tst_PushRealServer::localChangeReachesServer_data()
{
    QTest::addColumn<bool>("alwaysOn");
    QTest::addColumn<bool>("contact"); // else an event
    QTest::addColumn<QString>("collection");

    QTest::newRow("event") << true << false << QStringLiteral("Calendar/personal");
    QTest::newRow("contact") << true << true << QStringLiteral("Contacts/personal");
    // The manager goes on sending local changes when pinging is off.
    QTest::newRow("event-always-on-off") << false << false << QStringLiteral("Calendar/personal");
    QTest::newRow("contact-always-on-off") << false << true << QStringLiteral("Contacts/personal");
}

void tst_PushRealServer::localChangeReachesServer()
{
    QFETCH(bool, alwaysOn);
    QFETCH(bool, contact);
    QFETCH(QString, collection);

    mAccount->setAlwaysOn(alwaysOn);
    QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging() == alwaysOn, kGenerous);
    QElapsedTimer clock;
    clock.start();
    qint64 lastNotice = -1;
    const auto noticed = [&] { lastNotice = clock.elapsed(); };
    const QMetaObject::Connection notices = contact
            ? connect(mAccount->contactStorage().data(), &ContactStorage::changesAvailable, noticed)
            : connect(mAccount->calendarStorage().data(), &CalendarStorage::changesAvailable, noticed);
    QVERIFY(notices);
    const QString name = token(QStringLiteral("Push"));
    mTokens.append(name);
    qint64 synced = -1;
    {
        LogCapture log;
        QVERIFY(contact ? saveLocalContact(name) : saveLocalEvent(name));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("starting internal sync for folders:")), kGenerous);
        synced = clock.elapsed();
    }
    disconnect(notices);
    QVERIFY(lastNotice >= 0);
    // The delay after the last notice, give or take a coarse timer's slack.
    const int delay = Request::scaled(3000);
    qInfo() << "local change sent" << synced - lastNotice << "ms after the last change notice";
    QVERIFY2(synced - lastNotice >= delay * 9 / 10, qPrintable(QString::number(synced - lastNotice)));
    QTRY_COMPARE_WITH_TIMEOUT(serverItemsHolding(collection, name).size(), 1, kGenerous);
    if (!alwaysOn) {
        // The sync's end arms no Ping.
        QVERIFY(waitForQuietSync());
        QVERIFY(!mEngine.pinging());
    }
}

// Waits until no synchronisation of the account runs, then a few re-ping
// intervals longer (engine time).
bool tst_PushRealServer::waitForQuietSync()
{
    QSignalSpy started(RequestManager::instance(), &RequestManager::syncStarted);
    QSignalSpy completed(RequestManager::instance(), &RequestManager::syncCompleted);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kGenerous) {
        QTest::qWait(Request::scaled(5000));
        if (started.isEmpty() && completed.isEmpty())
            return true;
        started.clear();
        completed.clear();
    }
    return false;
}

void tst_PushRealServer::switchingOffStopsPingingAndOnStartsIt()
{
    const int before = pings();
    mAccount->setAlwaysOn(true);
    // The Ping is on its way to the server, not only started.
    QTRY_VERIFY_WITH_TIMEOUT(pings() > before && mEngine.pinging(), kGenerous);
    mAccount->setAlwaysOn(false);
    QVERIFY(!mEngine.pinging());
    const int stopped = pings();
    QVERIFY(waitForQuietSync());
    QCOMPARE(pings(), stopped);

    mAccount->setAlwaysOn(true);
    QTRY_VERIFY_WITH_TIMEOUT(pings() > stopped, kGenerous);
    QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging(), kGenerous);
    mAccount->setAlwaysOn(false);
}

// A disabled account sends nothing, a local change made meanwhile
// included; enabled again, it synchronises and pushes as before.
void tst_PushRealServer::disablingTheAccountStopsPush()
{
    mAccount->setAlwaysOn(true);
    QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging(), kGenerous);
    mEngine.setAccountEnabled(false);
    QTRY_VERIFY_WITH_TIMEOUT(!mAccount->enabled(), kGenerous);
    QTRY_VERIFY_WITH_TIMEOUT(!mEngine.pinging(), kGenerous);
    const int sent = mProxy->commands().size();
    const QString name = token(QStringLiteral("Disabled "));
    mTokens.append(name);
    QVERIFY(saveLocalContact(name));
    QVERIFY(waitForQuietSync());
    QCOMPARE(mProxy->commands().mid(sent), QStringList());

    mEngine.setAccountEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(mProxy->commands().mid(sent).contains(QStringLiteral("Ping")), kGenerous);
    QTRY_VERIFY_WITH_TIMEOUT(mEngine.pinging(), kGenerous);
    QTRY_COMPARE_WITH_TIMEOUT(serverItemsHolding(QStringLiteral("Contacts/personal"), name).size(), 1, kGenerous);
    mAccount->setAlwaysOn(false);
}

QTEST_GUILESS_MAIN(tst_PushRealServer)
#include "tst_pushrealserver.moc"

#include "actionwatch.h"
#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "exchangeactivesync.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <invitationpluginhost.h>

#include <qmailaccount.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>
#include <KCalendarCore/ScheduleMessage>

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <memory>

// The calendar's scheduling road end to end: the plug-in loaded by the
// calendar's host, the message-server program with the messaging plug-in, the
// daemon program and the loopback ActiveSync server. alice's calendar
// invites bob; bob invites alice, who answers from her calendar. What
// arrives is read over IMAP and DAV without changing anything there, and
// only the mails and events of the test's tokens are looked at and removed.
namespace {
const int kTimeout = 60000;
const QString kPlugin = QString(ExchangeActiveSync::ExchangeCalendarPluginName);
} // namespace

class tst_InvitationRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void invitationReachesInviteeAsITip_data();
    void invitationReachesInviteeAsITip();
    void answerReachesTheOrganizer_data();
    void answerReachesTheOrganizer();

private:
    int run(const QDBusPendingCall &call);
    // The iTIP part of bob's mail whose subject holds the text, once it came.
    QString bobsInvitation(const QString &subject);
    // Synchronises alice's calendars, and her inbox when asked, until the
    // event whose summary holds the text is in her calendar, and its
    // invitation mail in the store; null when they did not come.
    KCalendarCore::Event::Ptr syncUntilInCalendar(const QString &summary, bool withMail,
                                                  mKCal::Notebook::Ptr *notebook);
    QMailMessageIdList alicesMails(const QString &subject) const;

    RealServer mServer;
    RealServer::User mAlice, mBob;
    QStringList mTokens;
    // bob's meetings with alice: answered by the invitation mail, by the event.
    QStringList mBobsEvents;
    RealServerDaemon mDaemon;
    QProcess mMessageServer;
    std::unique_ptr<mKCal::InvitationPluginHost> mCalendarHost;
    mKCal::ExtendedCalendar::Ptr mCalendar;
    mKCal::ExtendedStorage::Ptr mStorage;
    quint64 mAccount = 0;
};

void tst_InvitationRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mAlice = mServer.user(QStringLiteral("1"));
    mBob = mServer.user(QStringLiteral("2"));
    QVERIFY(!mAlice.name.isEmpty() && !mBob.name.isEmpty() && !mAlice.address.isEmpty());

    // bob's two invitations to alice, one answered by its mail, one by the
    // event: both on the server before alice's first calendar synchronisation.
    for (int i = 0; i < 2; ++i) {
        const QString uid = RealServer::newToken("ianswer");
        mTokens.append(uid);
        mBobsEvents.append(uid);
        const QString start = QDateTime::currentDateTimeUtc().addDays(4 + i).toString(QStringLiteral("yyyyMMddT090000Z"));
        QString output;
        QVERIFY2(mServer.putEvent(mBob.name, uid, QStringLiteral("Review ") + uid, start, mAlice.name, &output),
                 qPrintable(output));
    }

    RealServerDaemon::Options options;
    options.withAddress = true;
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("1"), &why, options), qPrintable(why));
    mAccount = mDaemon.accountId();
    QCOMPARE(run(mDaemon.proxy()->foldersSync(mAccount)), 0);
    // The message server is a process of its own, as on the device.
    mMessageServer.setProcessChannelMode(QProcess::ForwardedChannels);
    mMessageServer.start(QStringLiteral(EAS_MESSAGESERVER_PATH),
                         {QStringLiteral("--plugins"), QStringLiteral(EAS_QMF_PLUGINS_DIR)});
    QVERIFY(mMessageServer.waitForStarted());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QMailServiceAction::serverServiceName()).value(), 20000);
    mCalendarHost.reset(new mKCal::InvitationPluginHost(QStringLiteral(EAS_INVITATION_PLUGINS_DIR)));
    QVERIFY(mCalendarHost->handler(kPlugin));

    mCalendar.reset(new mKCal::ExtendedCalendar(QTimeZone::utc()));
    mStorage = mKCal::ExtendedCalendar::defaultStorage(mCalendar);
    QVERIFY(mStorage->open());
}

void tst_InvitationRealServer::cleanupTestCase()
{
    mCalendarHost.reset();
    mMessageServer.terminate();
    mMessageServer.waitForFinished();
    mDaemon.stop();
    mServer.deleteMail({mAlice.name, mBob.name}, mTokens);
    mServer.deleteEvents({mBob.name, mAlice.name}, mBobsEvents);
}

int tst_InvitationRealServer::run(const QDBusPendingCall &call)
{
    return mDaemon.service()->finish(call, kTimeout);
}

QString tst_InvitationRealServer::bobsInvitation(const QString &subject)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout) {
        QList<QByteArray> mails;
        QString why;
        if (!mServer.imapMessages(mBob.name, mBob.password, QStringLiteral("INBOX"), subject, &mails, &why)) {
            qWarning() << why;
            return QString();
        }
        if (!mails.isEmpty()) {
            const QMailMessage mail = QMailMessage::fromRfc2822(mails.first());
            for (uint i = 0; i < mail.partCount(); ++i) {
                if (mail.partAt(i).contentType().content() == "text/calendar")
                    return mail.partAt(i).body().data();
            }
            return QString();
        }
        QTest::qWait(500);
    }
    return QString();
}

QMailMessageIdList tst_InvitationRealServer::alicesMails(const QString &subject) const
{
    QMailMessageIdList found;
    QMailStore *store = QMailStore::instance();
    for (const QMailMessageId &id : store->queryMessages(QMailMessageKey::parentAccountId(QMailAccountId(mAccount)))) {
        if (store->messageMetaData(id).subject().contains(subject))
            found.append(id);
    }
    return found;
}

KCalendarCore::Event::Ptr tst_InvitationRealServer::syncUntilInCalendar(const QString &summary, bool withMail,
                                                                        mKCal::Notebook::Ptr *notebook)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout) {
        // A synchronisation that fails is tried again: the mailbox holds other tests' mail too.
        const QMailFolderId inbox = QMailAccount(QMailAccountId(mAccount)).standardFolder(QMailFolder::InboxFolder);
        if (withMail && alicesMails(summary).isEmpty())
            run(mDaemon.proxy()->syncFolders(mAccount, QStringList{QString::number(inbox.toULongLong())}));
        run(mDaemon.proxy()->syncService(mAccount, ExchangeActiveSync::CalendarService));
        for (const mKCal::Notebook::Ptr &candidate : mStorage->notebooks()) {
            if (candidate->account() != QString::number(mAccount) || !mStorage->loadNotebookIncidences(candidate->uid()))
                continue;
            for (const KCalendarCore::Event::Ptr &event : mCalendar->events()) {
                if (event->summary().contains(summary) && (!withMail || !alicesMails(summary).isEmpty())) {
                    *notebook = candidate;
                    return event;
                }
            }
        }
        QTest::qWait(500);
    }
    return KCalendarCore::Event::Ptr();
}

void tst_InvitationRealServer::invitationReachesInviteeAsITip_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("request") << false;
    QTest::newRow("cancellation") << true;
}

// The mail carries the server's uid of the meeting; alice's calendar keeps its own.
void tst_InvitationRealServer::invitationReachesInviteeAsITip()
{
    QFETCH(bool, cancelled);
    const QString token = RealServer::newToken(cancelled ? "icancel" : "iinvite");
    mTokens.append(token);
    mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("Kalender"), QString()));
    notebook->setPluginName(kPlugin);
    notebook->setAccount(QString::number(mAccount));
    KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
    event->setUid(QStringLiteral("local-") + token);
    event->setNonKDECustomProperty(QByteArray(ExchangeActiveSync::CalendarRemoteUidPropertyName.data()),
                                   QStringLiteral("remote-") + token);
    event->setSummary(QStringLiteral("Übergabe ") + token);
    event->setDescription(QStringLiteral("Bitte pünktlich"));
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(3);
    event->setDtStart(start);
    event->setDtEnd(start.addSecs(3600));
    event->setOrganizer(KCalendarCore::Person(QStringLiteral("Alice"), mAlice.address));
    event->addAttendee(KCalendarCore::Attendee(QStringLiteral("Alice"), mAlice.address.toUpper()));
    event->addAttendee(KCalendarCore::Attendee(QStringLiteral("Bob"), mBob.address));
    if (cancelled) {
        // A change of the stored meeting: its sequence went up.
        event->setStatus(KCalendarCore::Incidence::StatusCanceled);
        event->setRevision(1);
    }
    QVERIFY(cancelled ? mCalendarHost->sendUpdate(notebook, event) : mCalendarHost->sendInvitation(notebook, event));
    QCOMPARE(event->uid(), QStringLiteral("local-") + token);

    const QString iTip = bobsInvitation(token);
    QVERIFY2(!iTip.isEmpty(), qPrintable(mDaemon.process()->errorOutput().right(3000)));
    KCalendarCore::MemoryCalendar::Ptr parsed(new KCalendarCore::MemoryCalendar(QTimeZone::utc()));
    KCalendarCore::ICalFormat format;
    const KCalendarCore::ScheduleMessage::Ptr message = format.parseScheduleMessage(parsed, iTip);
    QVERIFY2(message, qPrintable(iTip));
    QCOMPARE(message->method(), cancelled ? KCalendarCore::iTIPCancel : KCalendarCore::iTIPRequest);
    const auto sent = message->event().dynamicCast<KCalendarCore::Incidence>();
    QCOMPARE(sent->uid(), QStringLiteral("remote-") + token);
    QCOMPARE(sent->summary(), event->summary());
    // The message server took it out of the Outbox once sent.
    const QMailMessageKey waiting = QMailMessageKey::parentAccountId(QMailAccountId(mAccount))
            & QMailMessageKey::status(QMailMessage::Outbox);
    QTRY_COMPARE_WITH_TIMEOUT(QMailStore::instance()->countMessages(waiting), 0, kTimeout);
}

void tst_InvitationRealServer::answerReachesTheOrganizer_data()
{
    QTest::addColumn<bool>("byMail");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("partStat");
    QTest::newRow("by-invitation-mail") << true << int(KCalendarCore::Attendee::Accepted) << QByteArray("ACCEPTED");
    QTest::newRow("by-event") << false << int(KCalendarCore::Attendee::Declined) << QByteArray("DECLINED");
}

// bob invited alice; she answers in her calendar.
void tst_InvitationRealServer::answerReachesTheOrganizer()
{
    EAS_SKIP_ON_SERVER(mServer, RealServer::Horde,
                       "mails no invitation to the attendees of an event stored over CalDAV, nor puts it in their calendars");
    QFETCH(bool, byMail);
    QFETCH(int, status);
    QFETCH(QByteArray, partStat);
    const QString uid = mBobsEvents.value(byMail ? 0 : 1);
    mKCal::Notebook::Ptr notebook;
    KCalendarCore::Event::Ptr event = syncUntilInCalendar(uid, byMail, &notebook);
    QVERIFY2(event, qPrintable(mDaemon.process()->errorOutput().right(3000)));
    // Without a stored invitation mail the event answers.
    for (const QMailMessageId &id : alicesMails(uid))
        QVERIFY(byMail || QMailStore::instance()->removeMessage(id));

    KCalendarCore::Attendee own = event->attendeeByMail(mAlice.address);
    QVERIFY(!own.isNull());
    own.setStatus(KCalendarCore::Attendee::PartStat(status));
    KCalendarCore::Attendee::List attendees = event->attendees();
    for (KCalendarCore::Attendee &attendee : attendees) {
        if (attendee.email() == own.email())
            attendee = own;
    }
    event->setAttendees(attendees);
    QVERIFY(mCalendarHost->sendResponse(notebook, event));

    // The organizer's copy knows the answer.
    QByteArray stored;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout) {
        stored = mServer.davItem(mBob.name, mBob.password, QStringLiteral("Calendar/personal"),
                                 uid + QStringLiteral(".ics"));
        if (stored.contains("PARTSTAT=" + partStat))
            break;
        QTest::qWait(500);
    }
    QVERIFY2(stored.contains("PARTSTAT=" + partStat), stored.constData());
    // The daemon sent the reply mail and removed it; nothing is left in Drafts.
    const QMailFolderId drafts = QMailAccount(QMailAccountId(mAccount)).standardFolder(QMailFolder::DraftsFolder);
    QTRY_VERIFY_WITH_TIMEOUT(QMailStore::instance()->queryMessages(QMailMessageKey::parentFolderId(drafts)).isEmpty(),
                             kTimeout);
}

QTEST_MAIN(tst_InvitationRealServer)
#include "tst_invitationrealserver.moc"

/*
 * Drives the calendar's invitation plug-in through its host and checks the outcome in three
 * places: the mails in the message store, the calls that reached a scripted daemon, and the
 * attendee status saved in the calendar. Invitations, updates and cancellations end as mail in the
 * Outbox, while an answer leaves a reply in Drafts and a daemon request that names this reply by
 * its id. The account, its folders, the host and the notebook are built once and shared by the
 * tests; the daemon appears before a test and leaves after it, when the account's mails are
 * removed too. Events saved in the calendar stay, and a test that alters the notebook or makes the
 * daemon refuse calls has to undo that itself.
 */
#include "accountsfixture.h"
#include "easdaemonwatcher.h"
#include "enginefixture.h"
#include "exchangeactivesync.h"
#include "mailtexts.h"
#include "scripteddaemon.h"

#include <extendedcalendar.h>
#include <extendedstorage.h>
#include <invitationhandlerinterface.h>
#include <invitationpluginhost.h>
#include <serviceinterface.h>

#include <qmailaccount.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <KCalendarCore/Event>
#include <KCalendarCore/ICalFormat>
#include <KCalendarCore/MemoryCalendar>
#include <KCalendarCore/ScheduleMessage>

#include <QtTest>

#include <memory>

// The invitation plug-in as the calendar loads it, with the messaging store
// of the test and a daemon the test scripts: what each calendar operation
// stores and asks of the daemon, and what is left after a failure.
namespace {
// In lower case on purpose: meeting() and nobodyToTellSendsNothing() write the same address in
// other letter cases, so a comparison that minds the case would take the user for somebody else.
const QString kOwn = QStringLiteral("jo.doe@example.test");
const QString kOrganizer = QStringLiteral("carol@example.test");
const QString kPlugin = QString(ExchangeActiveSync::ExchangeCalendarPluginName);
using PartStat = KCalendarCore::Attendee::PartStat;

// A GlobalObjId of the published layout that carries a vCal-Uid.
QString globalObjId(const QByteArray &uid)
{
    // The fixed front of 40 bytes; the uid's part is appended behind it. With the uid
    // "server-uid-1" the blob has 40 + 8 + 4 + 12 + 1 = 65 bytes before it is turned into base64.
    QByteArray data(40, '\x04');
    // Of the whole meeting: no occurrence's day.
    data.replace(16, 4, QByteArray(4, '\0'));
    data += "vCal-Uid";
    // The length is given because the bytes contain zeros: without it the array would end after
    // the first byte.
    data += QByteArray("\x01\x00\x00\x00", 4);
    data += uid + '\0';
    return QString::fromLatin1(data.toBase64());
}
} // namespace

// Qt Test runs the private slots as test functions in the order they are declared. A function with
// a _data() partner runs once for each row of it, and init() and cleanup() surround each such run,
// so rows do not see each other's mails or daemon calls.
class tst_InvitationHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostHandsNotebooksToTheirPlugin();
    void serviceAnswers();
    void emailAddressOfAccount_data();
    void emailAddressOfAccount();
    void invitationWaitsInOutboxAsITip_data();
    void invitationWaitsInOutboxAsITip();
    void nobodyToTellSendsNothing_data();
    void nobodyToTellSendsNothing();
    void responseMapsStatus_data();
    void responseMapsStatus();
    void responseRefusedBeforeAnythingIsStored_data();
    void responseRefusedBeforeAnythingIsStored();
    void newestInvitationMailIsAnswered();
    void occurrenceIsAnsweredAlone();
    void failedAnswerIsToldOrKept_data();
    void failedAnswerIsToldOrKept();
    void heldAnswerNeverGoesByTheOutbox_data();
    void heldAnswerNeverGoesByTheOutbox();
    void answerTakesTheInvitationOfWhatItAnswers_data();
    void answerTakesTheInvitationOfWhatItAnswers();
    void meetingTextsAddNoHeader_data();
    void meetingTextsAddNoHeader();

private:
    // Builds a new event on each call, so a test may change its copy freely. The status is that of
    // the own attendee; Bob keeps the default one.
    KCalendarCore::Event::Ptr meeting(PartStat status = KCalendarCore::Attendee::Accepted) const;
    QMailMessageIdList messagesIn(const QMailFolderId &folder) const;
    // The meeting in the calendar as the user answered it: stored, or its
    // people as the event has them.
    bool storeInCalendar(const KCalendarCore::Event::Ptr &event);
    // The own attendee's status the calendar shows; -1 without the meeting.
    int ownAnswerInCalendar() const;
    // Stores a meeting mail in the Inbox, dated the given number of days back; gives an invalid id
    // when the store does not take it.
    QMailMessageId addInvitation(const QString &messageClass, const QByteArray &uid, int daysAgo);
    // The mail a calendar operation of the road stores for the meeting, the
    // value in its title, place, description and the people's names.
    QMailMessage mailOf(const QString &road, const QString &value);

    // Declared before mHost and so destroyed after it: the plug-ins are gone before the accounts
    // they work with.
    std::unique_ptr<AccountsFixture> mAccounts;
    std::unique_ptr<mKCal::InvitationPluginHost> mHost;
    ScriptedDaemon mDaemon;
    // Shared by the tests, with the plug-in's name and the account's number set. The host picks
    // the plug-in by the name, and the account tells the plug-in whose mail to write.
    mKCal::Notebook::Ptr mNotebook;
    // One number serves both as the id of the account and as the QMailAccountId of the mail
    // account made for it.
    quint64 mAccount = 0;
    QMailFolderId mOutbox, mDrafts, mInbox;
};

// The order matters: the accounts fixture comes first, then the mail account under the same
// number, then its folders, and the host and notebook last. A failed QVERIFY here ends the whole
// run, as Qt Test skips the tests when initTestCase() fails.
void tst_InvitationHandler::initTestCase()
{
    mAccounts.reset(new AccountsFixture);
    QVERIFY(mAccounts->isValid());
    mAccount = mAccounts->createAccount(QStringLiteral("tessarileas"), true,
                                        {{QStringLiteral("connection/emailaddress"), kOwn}});
    QVERIFY(mAccount);
    QVERIFY(EngineFixture::addMailAccount(mAccount, QStringLiteral("Jo Doe <%1>").arg(kOwn)));
    // The braces are needed: with parentheses inside as well, the line would declare a function
    // instead of loading the account.
    QMailAccount account(QMailAccountId{mAccount});
    for (auto kind : {QMailFolder::OutboxFolder, QMailFolder::DraftsFolder, QMailFolder::InboxFolder}) {
        QMailFolder folder(QString::number(kind), QMailFolderId(), account.id());
        // addFolder() fills in the folder's id, which the next line hands to the account; the
        // other way round, the account would point to an invalid folder.
        QVERIFY(QMailStore::instance()->addFolder(&folder));
        account.setStandardFolder(kind, folder.id());
    }
    // The standard folders were set on the copy in memory. The update writes them to the store,
    // where the plug-in can find them.
    QVERIFY(QMailStore::instance()->updateAccount(&account));
    mOutbox = account.standardFolder(QMailFolder::OutboxFolder);
    mDrafts = account.standardFolder(QMailFolder::DraftsFolder);
    mInbox = account.standardFolder(QMailFolder::InboxFolder);

    mHost.reset(new mKCal::InvitationPluginHost(QStringLiteral(EAS_INVITATION_PLUGINS_DIR)));
    // Compares the whole list, so a second plug-in in the folder fails the run as well as a
    // missing one.
    QCOMPARE(mHost->pluginNames(), QStringList{kPlugin});
    mNotebook.reset(new mKCal::Notebook(QStringLiteral("Work"), QString()));
    mNotebook->setPluginName(kPlugin);
    mNotebook->setAccount(QString::number(mAccount));
}

void tst_InvitationHandler::init()
{
    // The daemon has to be there before a test sends an answer. Calls recorded so far are dropped
    // after that, so a test counts its own calls alone.
    QVERIFY(mDaemon.appear());
    mDaemon.clearCalls();
    // An answer waits for its request's end.
    mDaemon.setEnding(QStringLiteral("meetingResponse"), ScriptedDaemon::Finished, 0);
    // An answer goes by one of two calls, meetingResponse for a stored invitation mail and
    // meetingResponseCalendar for the event itself, so both get a good end here. Tests that need
    // another end set it over this one.
    mDaemon.setEnding(QStringLiteral("meetingResponseCalendar"), ScriptedDaemon::Finished, 0);
}

void tst_InvitationHandler::cleanup()
{
    mDaemon.leave();
    // Runs the event loop for a moment, so that what follows from the daemon's leaving is handled
    // before the mails are taken away.
    QTest::qWait(50);
    // Goes by account and not by folder, so mails in the Inbox, Drafts and Outbox all go.
    QMailStore::instance()->removeMessages(QMailMessageKey::parentAccountId(QMailAccountId(mAccount)));
}

// The event has two uids that the tests tell apart: its own, "local-uid-1", and the server's in a
// custom property. Bob comes first in the list of attendees, which mailOf() relies on when it
// renames the first one.
KCalendarCore::Event::Ptr tst_InvitationHandler::meeting(PartStat status) const
{
    KCalendarCore::Event::Ptr event(new KCalendarCore::Event);
    event->setUid(QStringLiteral("local-uid-1"));
    event->setSummary(QStringLiteral("Planung Süd"));
    event->setDescription(QStringLiteral("Agenda: Räume"));
    event->setDtStart(QDateTime(QDate(2026, 3, 27), QTime(10, 0), Qt::UTC));
    event->setDtEnd(QDateTime(QDate(2026, 3, 27), QTime(11, 0), Qt::UTC));
    event->setOrganizer(KCalendarCore::Person(QStringLiteral("Carol"), kOrganizer));
    event->addAttendee(KCalendarCore::Attendee(QStringLiteral("Bob"), QStringLiteral("bob@example.test")));
    // The server wrote the own address in its own letter case.
    event->addAttendee(KCalendarCore::Attendee(QStringLiteral("Jo"), QStringLiteral("Jo.Doe@Example.TEST"), true,
                                               status));
    // The same uid that the tests pass to addInvitation(). It links the event to a stored
    // invitation mail; without such a mail the answer goes out under the event's own uid.
    event->setNonKDECustomProperty("X-EAS-UID", QStringLiteral("server-uid-1"));
    return event;
}

// Gives false as soon as one step of the storage fails. The calendar object lives for this call
// alone; what counts is what save() wrote.
bool tst_InvitationHandler::storeInCalendar(const KCalendarCore::Event::Ptr &event)
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()));
    const mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open())
        return false;
    // The notebook is added on the first call, and later calls find it by its uid.
    if (!storage->notebook(mNotebook->uid()) && !storage->addNotebook(mNotebook))
        return false;
    // The result is not looked at, since the event may well not be stored yet; the lookup in the
    // next line decides.
    storage->load(event->uid());
    // An earlier data row has left the event behind, for cleanup() removes mails only. Putting the
    // attendees back is enough and is needed: after a row that ended with NeedsAction, the next
    // one has to start from Accepted again.
    if (const KCalendarCore::Event::Ptr before = calendar->event(event->uid())) {
        before->setAttendees(event->attendees());
        return storage->save();
    }
    // A clone goes into the calendar, so the caller's event is not shared with it.
    return calendar->addEvent(KCalendarCore::Event::Ptr(event->clone()), mNotebook->uid()) && storage->save();
}

// Loads the event into a new calendar on each call and so reads what is in the storage at that
// moment, including what the plug-in has written since the last look.
int tst_InvitationHandler::ownAnswerInCalendar() const
{
    mKCal::ExtendedCalendar::Ptr calendar(new mKCal::ExtendedCalendar(QTimeZone::systemTimeZone()));
    const mKCal::ExtendedStorage::Ptr storage = mKCal::ExtendedCalendar::defaultStorage(calendar);
    if (!storage->open() || !storage->load(QStringLiteral("local-uid-1")))
        return -1;
    const KCalendarCore::Event::Ptr event = calendar->event(QStringLiteral("local-uid-1"));
    // Without the event the loop runs over an empty list, and the function ends with -1 as it does
    // when the own address is not among the attendees.
    for (const KCalendarCore::Attendee &attendee : event ? event->attendees() : KCalendarCore::Attendee::List()) {
        if (attendee.email().compare(kOwn, Qt::CaseInsensitive) == 0)
            return int(attendee.status());
    }
    return -1;
}

QMailMessageIdList tst_InvitationHandler::messagesIn(const QMailFolderId &folder) const
{
    return QMailStore::instance()->queryMessages(QMailMessageKey::parentFolderId(folder));
}

QMailMessageId tst_InvitationHandler::addInvitation(const QString &messageClass, const QByteArray &uid, int daysAgo)
{
    QMailMessage mail;
    mail.setMessageType(QMailMessage::Email);
    mail.setParentAccountId(QMailAccountId(mAccount));
    mail.setParentFolderId(mInbox);
    // The date is what ranks the invitations: 9 puts the mail nine days back, 0 dates it now. The
    // order in which the mails are added does not matter to the tests.
    mail.setDate(QMailTimeStamp(QDateTime::currentDateTimeUtc().addDays(-daysAgo)));
    mail.setCustomField(QString(ExchangeActiveSync::MESSAGE_CLASS_FIELD), messageClass);
    // The uid goes in wrapped as a GlobalObjId and not as plain text, so the plug-in has to take
    // it out of the blob to match it.
    mail.setCustomField(QString(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID), globalObjId(uid));
    return QMailStore::instance()->addMessage(&mail) ? mail.id() : QMailMessageId();
}

void tst_InvitationHandler::hostHandsNotebooksToTheirPlugin()
{
    mKCal::Notebook::Ptr other(new mKCal::Notebook(QStringLiteral("Home"), QString()));
    other->setPluginName(QStringLiteral("SomeOtherHandler"));
    other->setAccount(QString::number(mAccount));
    // No plug-in of that name is loaded. The account is the right one, so the name alone is what
    // makes the host turn the notebook down.
    QVERIFY(!mHost->sendInvitation(other, meeting()));
    QVERIFY(messagesIn(mOutbox).isEmpty());
    QVERIFY(mHost->sendInvitation(mNotebook, meeting()));
    QCOMPARE(messagesIn(mOutbox).size(), 1);
}

void tst_InvitationHandler::serviceAnswers()
{
    ServiceInterface *service = mHost->service(kPlugin);
    QVERIFY(service);
    QCOMPARE(service->serviceName(), kPlugin);
    QVERIFY(service->multiCalendar());
    QCOMPARE(service->error(), 0);
    // Sharing is refused with an error that stays readable afterwards. It sets up the next check,
    // which needs an old error to be cleared.
    QVERIFY(!service->shareNotebook(mNotebook, {kOrganizer}));
    QCOMPARE(service->error(), int(ServiceInterface::ErrorNotSupported));
    // The next send starts afresh, even one that fails.
    QVERIFY(!mHost->sendUpdate(mNotebook, KCalendarCore::Event::Ptr(new KCalendarCore::Event)));
    // The update of an empty event failed, yet the error reads 0: the code left by shareNotebook()
    // is gone, and a failed send does not set one of its own here.
    QCOMPARE(service->error(), 0);
    QVERIFY(!service->checkProductId(QStringLiteral("x")));
    QCOMPARE(service->error(), int(ServiceInterface::ErrorNotSupported));
}

// A number without an account and a text that is no number both have to give an empty address, not
// a failure of another kind.
void tst_InvitationHandler::emailAddressOfAccount_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("address");
    QTest::newRow("stored") << QString::number(mAccount) << kOwn;
    QTest::newRow("unknown") << QStringLiteral("9999") << QString();
    QTest::newRow("not-a-number") << QStringLiteral("jo") << QString();
}

void tst_InvitationHandler::emailAddressOfAccount()
{
    QFETCH(QString, account);
    QFETCH(QString, address);
    mKCal::Notebook::Ptr notebook(new mKCal::Notebook(QStringLiteral("n"), QString()));
    notebook->setAccount(account);
    // ignoreMessage() also demands the message: Qt Test fails a test in which an expected one
    // never comes. The two rows without an address therefore have to print it.
    if (address.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Cannot allocate account object")));
    QCOMPARE(mHost->service(kPlugin)->emailAddress(notebook), address);
}

// The remote uid is tried both present and missing for a request, and present for a cancellation.
// The test derives the expected method, mail flag and uid from the two columns.
void tst_InvitationHandler::invitationWaitsInOutboxAsITip_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("remoteUid");
    QTest::newRow("request") << false << false;
    QTest::newRow("request-with-remote-uid") << false << true;
    QTest::newRow("cancellation") << true << true;
}

// No message server runs here: the mail stays in the Outbox for its next
// transmission, and the call does not wait for it.
void tst_InvitationHandler::invitationWaitsInOutboxAsITip()
{
    QFETCH(bool, cancelled);
    QFETCH(bool, remoteUid);
    const KCalendarCore::Event::Ptr event = meeting(KCalendarCore::Attendee::NeedsAction);
    // With this property set, the calendar part has to carry "remote-uid-7" in place of the
    // event's own uid.
    if (remoteUid)
        event->setNonKDECustomProperty(QByteArray(ExchangeActiveSync::CalendarRemoteUidPropertyName.data()),
                                       QStringLiteral("remote-uid-7"));
    if (cancelled) {
        // A change of the stored meeting: its sequence went up.
        event->setStatus(KCalendarCore::Incidence::StatusCanceled);
        event->setRevision(1);
    }
    // The body text is passed to show that it has no effect: the text part checked below holds the
    // event's description instead.
    QVERIFY(cancelled ? mHost->sendUpdate(mNotebook, event, QStringLiteral("ignored body"))
                      : mHost->sendInvitation(mNotebook, event, QStringLiteral("ignored body")));
    // The uid is exchanged in the mail alone. The caller's event has to come back unchanged, or
    // the calendar would lose track of it.
    QCOMPARE(event->uid(), QStringLiteral("local-uid-1"));

    const QMailMessageIdList ids = messagesIn(mOutbox);
    QCOMPARE(ids.size(), 1);
    const QMailMessage mail(ids.first());
    QVERIFY(mail.status() & QMailMessage::Outbox);
    // The two calendar flags exclude each other: a cancellation must not carry the invitation
    // flag, nor an invitation the other. The cast reduces the masked status bits to a bool that
    // can be compared.
    QCOMPARE(bool(mail.status() & QMailMessage::CalendarCancellation), cancelled);
    QCOMPARE(bool(mail.status() & QMailMessage::CalendarInvitation), !cancelled);
    // The own address, written in another letter case, is left out.
    QCOMPARE(mail.to().size(), 1);
    QCOMPARE(mail.to().first().address(), QStringLiteral("bob@example.test"));
    QCOMPARE(mail.from().address(), kOwn);
    QCOMPARE(mail.subject(), QStringLiteral("Planung Süd"));
    // The order of the parts counts in multipart/alternative: the plainest form comes first, and a
    // mail program shows the last one it understands. So the text is part 0 and the calendar part
    // 1.
    QCOMPARE(mail.multipartType(), QMailMessagePartContainer::MultipartAlternative);
    QCOMPARE(mail.partCount(), 2u);
    const QMailMessagePart &text = mail.partAt(0);
    const QMailMessagePart &calendar = mail.partAt(1);
    QCOMPARE(text.contentType().content(), QByteArray("text/plain"));
    QCOMPARE(text.body().data(), QStringLiteral("Agenda: Räume"));
    QCOMPARE(calendar.contentType().content(), QByteArray("text/calendar"));
    // The method stands in the content type as well as inside the calendar data, and the two have
    // to agree; the second is checked through the parsed message below.
    QCOMPARE(calendar.contentType().parameter("method"), cancelled ? QByteArray("CANCEL") : QByteArray("REQUEST"));
    QCOMPARE(calendar.transferEncoding(), QMailMessageBody::Base64);
    // Neither part may carry a disposition, so neither is declared an attachment; both stay
    // alternatives of one text.
    QVERIFY(text.headerFieldText(QStringLiteral("Content-Disposition")).isEmpty());
    QVERIFY(calendar.headerFieldText(QStringLiteral("Content-Disposition")).isEmpty());

    // Parsed into an empty calendar of its own, so the result comes from the mail's data and not
    // from the event the test built.
    KCalendarCore::MemoryCalendar::Ptr parsed(new KCalendarCore::MemoryCalendar(QTimeZone::utc()));
    KCalendarCore::ICalFormat format;
    const KCalendarCore::ScheduleMessage::Ptr message = format.parseScheduleMessage(parsed, calendar.body().data());
    QVERIFY(message);
    QCOMPARE(message->method(), cancelled ? KCalendarCore::iTIPCancel : KCalendarCore::iTIPRequest);
    const auto sent = message->event().dynamicCast<KCalendarCore::Incidence>();
    QCOMPARE(sent->uid(), remoteUid ? QStringLiteral("remote-uid-7") : QStringLiteral("local-uid-1"));
    // Both attendees are listed here although the mail went to Bob alone: the own address is
    // dropped from the recipients, not from the meeting.
    QCOMPARE(sent->attendeeCount(), 2);
}

// A meeting with nobody but its owner counts as sent, since there is nobody left to tell. One
// without attendees, or for an account number that has no account, is a failure. No mail is stored
// in either case.
void tst_InvitationHandler::nobodyToTellSendsNothing_data()
{
    QTest::addColumn<bool>("ownOnly");
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("result");
    QTest::newRow("only-the-owner") << true << QString::number(mAccount) << true;
    QTest::newRow("no-attendees") << false << QString::number(mAccount) << false;
    QTest::newRow("account-zero") << true << QStringLiteral("0") << false;
}

void tst_InvitationHandler::nobodyToTellSendsNothing()
{
    QFETCH(bool, ownOnly);
    QFETCH(QString, account);
    QFETCH(bool, result);
    const KCalendarCore::Event::Ptr event = meeting();
    event->clearAttendees();
    if (ownOnly)
        event->addAttendee(KCalendarCore::Attendee(QStringLiteral("Jo"), kOwn.toUpper()));
    // The notebook is shared, so its account is put back right after the send and before the
    // checks: a failed check leaves the function at once and would pass the wrong account on to
    // later tests.
    mNotebook->setAccount(account);
    if (account == QStringLiteral("0"))
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Cannot allocate account object")));
    const bool sent = mHost->sendInvitation(mNotebook, event);
    mNotebook->setAccount(QString::number(mAccount));
    QCOMPARE(sent, result);
    QVERIFY(messagesIn(mOutbox).isEmpty());
    // Looks through the whole store and not just the Outbox, so a draft left behind would show
    // too.
    QVERIFY(QMailStore::instance()->queryMessages().isEmpty());
}

void tst_InvitationHandler::responseMapsStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("response");
    QTest::newRow("accepted") << int(KCalendarCore::Attendee::Accepted) << int(ExchangeActiveSync::MeetingResponseAccept);
    QTest::newRow("declined") << int(KCalendarCore::Attendee::Declined) << int(ExchangeActiveSync::MeetingResponseDecline);
    QTest::newRow("tentative") << int(KCalendarCore::Attendee::Tentative)
                               << int(ExchangeActiveSync::MeetingResponseTentative);
}

// Without a stored invitation the event answers, by its own uid.
void tst_InvitationHandler::responseMapsStatus()
{
    QFETCH(int, status);
    QFETCH(int, response);
    // No invitation mail is stored, so the answer has to go by meetingResponseCalendar and not by
    // meetingResponse.
    QVERIFY(mHost->sendResponse(mNotebook, meeting(PartStat(status)), QString()));

    const QList<ScriptedDaemon::Call> answers = mDaemon.calls(QStringLiteral("meetingResponseCalendar"));
    QCOMPARE(answers.size(), 1);
    QVERIFY(mDaemon.calls(QStringLiteral("meetingResponse")).isEmpty());
    const QVariantList arguments = answers.first().arguments;
    // The arguments are, in order, the account, the uid or mail id that is answered, the response,
    // the occurrence in UTC seconds and the id of the reply mail. The 0 for the occurrence means
    // the meeting as a whole.
    QCOMPARE(arguments.value(0).toULongLong(), mAccount);
    QCOMPARE(arguments.value(1).toString(), QStringLiteral("local-uid-1"));
    QCOMPARE(arguments.value(2).toInt(), response);
    QCOMPARE(arguments.value(3).toLongLong(), 0);

    // The reply mail waits in Drafts, addressed to the organizer.
    const QMailMessageIdList drafts = messagesIn(mDrafts);
    QCOMPARE(drafts.size(), 1);
    // The call names the very draft found in the store, which is how the daemon learns which mail
    // belongs to the answer.
    QCOMPARE(arguments.value(4).toULongLong(), drafts.first().toULongLong());
    const QMailMessageMetaData reply(drafts.first());
    QCOMPARE(reply.to().value(0).address(), kOrganizer);
    QCOMPARE(reply.subject(), QStringLiteral("Planung Süd"));
    QVERIFY(!(reply.status() & QMailMessage::Outbox));
    // Marked for the meeting the call names: the daemon takes no other mail.
    QCOMPARE(reply.customField(ExchangeActiveSync::MESSAGE_MEETING_ANSWER_FIELD),
             ExchangeActiveSync::meetingAnswerMark(QStringLiteral("local-uid-1")));

    // Then one synchronisation of e-mail and calendars.
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls(QStringLiteral("syncService")).size(), 1, 20000);
    QCOMPARE(mDaemon.calls(QStringLiteral("syncService")).first().arguments,
             (QVariantList{QVariant::fromValue<qulonglong>(mAccount), 3}));
}

// Each row spoils one thing and leaves the rest valid, so the warning tells which check turned the
// answer down.
void tst_InvitationHandler::responseRefusedBeforeAnythingIsStored_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("organizer");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("warning");
    QTest::newRow("needs-action") << int(KCalendarCore::Attendee::NeedsAction) << kOrganizer << kOwn
                                  << QStringLiteral("unhandled attendee status: NeedsAction");
    QTest::newRow("delegated") << int(KCalendarCore::Attendee::Delegated) << kOrganizer << kOwn
                               << QStringLiteral("unhandled attendee status: Delegated");
    QTest::newRow("no-organizer") << int(KCalendarCore::Attendee::Accepted) << QString() << kOwn
                                  << QStringLiteral("there is no organizer!");
    QTest::newRow("not-invited") << int(KCalendarCore::Attendee::Accepted) << kOrganizer
                                 << QStringLiteral("somebody@example.test")
                                 << QStringLiteral("we are not invited. Address: ");
}

void tst_InvitationHandler::responseRefusedBeforeAnythingIsStored()
{
    QFETCH(int, status);
    QFETCH(QString, organizer);
    QFETCH(QString, own);
    QFETCH(QString, warning);
    const KCalendarCore::Event::Ptr event = meeting(PartStat(status));
    event->setOrganizer(KCalendarCore::Person(QString(), organizer));
    // Swaps the attendees for one foreign address that has accepted. The status is fine then, and
    // the missing own address is the sole reason to refuse.
    if (own != kOwn) {
        event->clearAttendees();
        event->addAttendee(KCalendarCore::Attendee(QString(), own, true, KCalendarCore::Attendee::Accepted));
    }
    // The text is escaped because it holds characters with a meaning in a pattern, such as the
    // full stop. The pattern is not anchored, so the address that follows "Address: " in the
    // message need not be given.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QVERIFY(!mHost->sendResponse(mNotebook, event));
    // Asks for calls of any name: a refused answer must not even start a synchronisation.
    QVERIFY(mDaemon.calls().isEmpty());
    QVERIFY(QMailStore::instance()->queryMessages().isEmpty());
}

// Class and uid are told apart without letter case; the newest match wins.
void tst_InvitationHandler::newestInvitationMailIsAnswered()
{
    const QString request(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST);
    // Four mails compete. The one of 9 days ago matches but is older; the one of 3 days ago
    // matches in the opposite letter case and has to win; that of 1 day ago is a cancellation and
    // that of today belongs to another uid, so being newer does not help them.
    QVERIFY(addInvitation(request, "server-uid-1", 9).isValid());
    const QMailMessageId newer = addInvitation(request.toLower(), "SERVER-UID-1", 3);
    QVERIFY(addInvitation(QString(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST_CANCELLED), "server-uid-1", 1)
                    .isValid());
    QVERIFY(addInvitation(request, "server-uid-2", 0).isValid());

    QVERIFY(mHost->sendResponse(mNotebook, meeting()));
    const QList<ScriptedDaemon::Call> answers = mDaemon.calls(QStringLiteral("meetingResponse"));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().arguments.value(1).toULongLong(), newer.toULongLong());
    // With an invitation mail found, the answer goes by that mail alone and not a second time by
    // the event.
    QVERIFY(mDaemon.calls(QStringLiteral("meetingResponseCalendar")).isEmpty());
    const QMailMessageMetaData reply(QMailMessageId(answers.first().arguments.value(4).toULongLong()));
    // The mark is made from what the call names: here the id of the invitation mail, in
    // responseMapsStatus() the uid of the event.
    QCOMPARE(reply.customField(ExchangeActiveSync::MESSAGE_MEETING_ANSWER_FIELD),
             ExchangeActiveSync::meetingAnswerMark(newer.toULongLong()));
}

void tst_InvitationHandler::occurrenceIsAnsweredAlone()
{
    const KCalendarCore::Event::Ptr occurrence = meeting(KCalendarCore::Attendee::Declined);
    // Berlin time: the id is the instant, in UTC seconds.
    const QDateTime start(QDate(2026, 4, 2), QTime(10, 0), QTimeZone("Europe/Berlin"));
    occurrence->setRecurrenceId(start);
    QVERIFY(mHost->sendResponse(mNotebook, occurrence));
    const QList<ScriptedDaemon::Call> answers = mDaemon.calls(QStringLiteral("meetingResponseCalendar"));
    QCOMPARE(answers.size(), 1);
    // Berlin is on summer time on 2 April, two hours ahead of UTC, so 10:00 there is 08:00 UTC.
    // Reading the local time as UTC would be off by 7200 seconds.
    QCOMPARE(answers.first().arguments.value(3).toLongLong(),
             QDateTime(QDate(2026, 4, 2), QTime(8, 0), Qt::UTC).toSecsSinceEpoch());
}

// The second column is what sendResponse() has to give back. It is false when the daemon never
// took the answer or reported it as failed, and true once the daemon holds it, even if it has not
// been sent yet.
void tst_InvitationHandler::failedAnswerIsToldOrKept_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no-daemon") << QStringLiteral("absent") << false
                               << QStringLiteral("Meeting response on EAS D-Bus failed");
    QTest::newRow("call-refused") << QStringLiteral("refusing") << false
                                  << QStringLiteral("Meeting response on EAS D-Bus failed");
    // The calendar is told: it does not show an answer that did not go.
    QTest::newRow("request-failed") << QStringLiteral("finished-failed") << false
                                    << QStringLiteral("The meeting was not answered, status: -2");
    // The daemon took the answer: it sends it, mail and all, when it can.
    QTest::newRow("answer-kept") << QStringLiteral("finished-kept") << true
                                 << QStringLiteral("the daemon keeps it, status: -14");
    // Cancelled by the daemon within the wait: kept, or gave way to a later answer.
    QTest::newRow("request-cancelled") << QStringLiteral("finished-cancelled") << true
                                       << QStringLiteral("the daemon keeps it, status: -4");
    QTest::newRow("daemon-stopped") << QStringLiteral("leaves") << true
                                    << QStringLiteral("The daemon went away holding the answer");
    QTest::newRow("request-succeeded") << QStringLiteral("finished-ok") << true << QString();
}

void tst_InvitationHandler::failedAnswerIsToldOrKept()
{
    QFETCH(QString, failure);
    QFETCH(bool, answered);
    QFETCH(QString, warning);
    // init() has made the daemon appear, so this row takes it away again and lets the event loop
    // run until the loss is known.
    if (failure == QStringLiteral("absent")) {
        mDaemon.leave();
        QTest::qWait(50);
    }
    // Set for each row, so it is off for all but "refusing".
    mDaemon.setRefusing(failure == QStringLiteral("refusing"));
    if (failure == QStringLiteral("finished-failed"))
        mDaemon.setEnding(QStringLiteral("meetingResponseCalendar"), ScriptedDaemon::Finished, -2);
    if (failure == QStringLiteral("finished-kept"))
        mDaemon.setEnding(QStringLiteral("meetingResponseCalendar"), ScriptedDaemon::Finished,
                          int(ExchangeActiveSync::AnswerKeptStatus));
    if (failure == QStringLiteral("finished-cancelled"))
        mDaemon.setEnding(QStringLiteral("meetingResponseCalendar"), ScriptedDaemon::Finished, -4);
    // The daemon takes the call and then disappears without an end to the request, unlike
    // "absent", where there is nobody to take it.
    if (failure == QStringLiteral("leaves"))
        mDaemon.setEnding(QStringLiteral("meetingResponseCalendar"), ScriptedDaemon::Leaves);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QCOMPARE(mHost->sendResponse(mNotebook, meeting()), answered);
    // init() does not reset this, so it is switched off here for the tests that follow.
    mDaemon.setRefusing(false);
    if (!answered) {
        // The reply was stored before the call was made. When the answer fails it has to be
        // removed again, or a draft would be left for an answer the calendar does not show.
        QVERIFY(messagesIn(mDrafts).isEmpty());
        return;
    }
    // The daemon sends or removes the mail; a later loss takes nothing,
    // and nothing goes without its calendar part by the Outbox.
    QCOMPARE(messagesIn(mDrafts).size(), 1);
    // In the "leaves" row the daemon is gone already and there is no second loss to wait for. The
    // other rows let it go now, to see that a loss after the answer changes nothing.
    if (failure != QStringLiteral("leaves")) {
        EasDaemonWatcher watcher;
        // The spy has to be in place before the daemon leaves, or the signal could be missed. Once
        // the watcher has seen the loss, the plug-in has had its chance to notice it too.
        QSignalSpy lost(&watcher, &EasDaemonWatcher::daemonLost);
        mDaemon.leave();
        QVERIFY(lost.wait(20000));
    }
    // Delivers events that are still queued after the loss, so that a late reaction would show in
    // the checks below.
    QCoreApplication::processEvents();
    QCOMPARE(messagesIn(mDrafts).size(), 1);
    QVERIFY(messagesIn(mOutbox).isEmpty());
}

// The series row has an invalid date, and the test then sets no recurrence id. The 9 April row is
// an occurrence for which no mail of its own exists.
void tst_InvitationHandler::answerTakesTheInvitationOfWhatItAnswers_data()
{
    QTest::addColumn<QDateTime>("occurrence");
    QTest::addColumn<bool>("byOccurrenceMail");
    QTest::newRow("series") << QDateTime() << false;
    QTest::newRow("that-occurrence") << QDateTime(QDate(2026, 4, 2), QTime(10, 0), QTimeZone("Europe/Berlin")) << true;
    QTest::newRow("other-occurrence") << QDateTime(QDate(2026, 4, 9), QTime(10, 0), QTimeZone("Europe/Berlin"))
                                      << false;
}

// The organizer changed one occurrence after inviting to the series: its
// invitation, for that occurrence alone (the GlobalObjId names its day), is
// the newest mail of the meeting. It answers that occurrence only; the
// series and its other occurrences go by the series' invitation.
void tst_InvitationHandler::answerTakesTheInvitationOfWhatItAnswers()
{
    QFETCH(QDateTime, occurrence);
    QFETCH(bool, byOccurrenceMail);
    const QString request(ExchangeActiveSync::MESSAGE_CLASS_MEETING_REQUEST);
    const QMailMessageId series = addInvitation(request, "server-uid-1", 9);
    // Differs from the first mail in its date alone until the blob is rewritten below. Choosing by
    // date only would take this mail in all three rows.
    const QMailMessageId changed = addInvitation(request, "server-uid-1", 1);
    QVERIFY(series.isValid() && changed.isValid());
    QMailMessage mail(changed);
    QByteArray blob = QByteArray::fromBase64(mail.customField(QString(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID)).toLatin1());
    // 2 April 2026: year high and low byte, month, day.
    blob.replace(16, 4, QByteArray("\x07\xea\x04\x02", 4));
    mail.setCustomField(QString(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID), QString::fromLatin1(blob.toBase64()));
    QVERIFY(QMailStore::instance()->updateMessage(&mail));

    const KCalendarCore::Event::Ptr answer = meeting(KCalendarCore::Attendee::Declined);
    if (occurrence.isValid())
        answer->setRecurrenceId(occurrence);
    QVERIFY(mHost->sendResponse(mNotebook, answer));
    const QList<ScriptedDaemon::Call> answers = mDaemon.calls(QStringLiteral("meetingResponse"));
    QCOMPARE(answers.size(), 1);
    // For the series and for 9 April the mail of nine days ago has to be named, though one of
    // yesterday has the same uid. For 2 April it is the other way round.
    QCOMPARE(answers.first().arguments.value(1).toULongLong(),
             (byOccurrenceMail ? changed : series).toULongLong());
}

// Here the request ends after sendResponse() has returned, unlike in failedAnswerIsToldOrKept(),
// where the end comes within the wait. One row expects a warning; the others have to pass whatever
// the end is.
void tst_InvitationHandler::heldAnswerNeverGoesByTheOutbox_data()
{
    QTest::addColumn<QString>("later");
    QTest::addColumn<QString>("warning");
    QTest::newRow("sent") << QStringLiteral("finished-ok") << QString();
    QTest::newRow("kept") << QStringLiteral("finished-kept") << QString();
    QTest::newRow("refused") << QStringLiteral("finished-failed")
                             << QStringLiteral("A held meeting answer was not sent, status: 2");
    // The request ended as the user answered again: that answer stands.
    QTest::newRow("superseded") << QStringLiteral("finished-cancelled") << QString();
    QTest::newRow("daemon-stopped") << QStringLiteral("leaves") << QString();
}

// The daemon takes an answer and runs it behind a long sync of the
// account: the calendar is told it went without waiting for the daemon.
// Whatever its end, the plug-in sends no mail of its own: the reply goes
// from the daemon, with its calendar part, or not at all. One that ends in
// failure no longer shows as given in the calendar.
void tst_InvitationHandler::heldAnswerNeverGoesByTheOutbox()
{
    QFETCH(QString, later);
    QFETCH(QString, warning);
    // The calendar has to show the answer beforehand, since the last check is whether it still
    // does.
    QVERIFY(storeInCalendar(meeting()));
    QCOMPARE(ownAnswerInCalendar(), int(KCalendarCore::Attendee::Accepted));
    qputenv("EAS_TIME_SCALE", "0.01");
    // Open leaves the request without an end; the test supplies one itself further down.
    mDaemon.setEnding(QStringLiteral("meetingResponseCalendar"), ScriptedDaemon::Open);
    const bool answered = mHost->sendResponse(mNotebook, meeting());
    // The variable is removed right after the one call it is meant for and before the result is
    // checked, so a failed check cannot leave it set for later tests.
    qunsetenv("EAS_TIME_SCALE");
    QVERIFY(answered);
    const QList<ScriptedDaemon::Call> answers = mDaemon.calls(QStringLiteral("meetingResponseCalendar"));
    QCOMPARE(answers.size(), 1);
    const QMailMessageId reply(answers.first().arguments.value(4).toULongLong());
    // Compares the whole list: there is one draft, and it is the mail the call named.
    QCOMPARE(messagesIn(mDrafts), QMailMessageIdList{reply});

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    if (later == QStringLiteral("leaves")) {
        EasDaemonWatcher watcher;
        QSignalSpy lost(&watcher, &EasDaemonWatcher::daemonLost);
        mDaemon.leave();
        QVERIFY(lost.wait(20000));
    } else {
        // The four ends as status numbers. A cancelled request gives -4 and a refused one 2, the
        // number the expected warning ends with.
        const int status = later == QStringLiteral("finished-ok")     ? 0
                : later == QStringLiteral("finished-kept")             ? int(ExchangeActiveSync::AnswerKeptStatus)
                : later == QStringLiteral("finished-cancelled")        ? -4
                                                                       : 2;
        // Carries the id recorded with the call, so that the plug-in can tie this end to the
        // answer it gave earlier.
        mDaemon.requestFinished(mAccount, answers.first().requestId, status);
    }
    // The plug-in hears of the end through the event loop, so it has to run before the checks.
    // They mostly prove that nothing happened, which would hold trivially if they came at once.
    QTest::qWait(100);
    // The draft stays even after a refusal: once the daemon has taken the answer, removing the
    // mail is up to the daemon.
    QCOMPARE(messagesIn(mDrafts), QMailMessageIdList{reply});
    QVERIFY(messagesIn(mOutbox).isEmpty());
    QVERIFY(!(QMailMessageMetaData(reply).status() & QMailMessage::Outbox));
    // Just the refused answer falls back to NeedsAction. A kept or cancelled one and a daemon that
    // stopped leave Accepted standing, since the answer may still go or a later one has replaced
    // it.
    QCOMPARE(ownAnswerInCalendar(), int(later == QStringLiteral("finished-failed") ? KCalendarCore::Attendee::NeedsAction
                                                                                  : KCalendarCore::Attendee::Accepted));
}

// Runs one meeting through the given road and returns the mail it stored. The result is an invalid
// message if the send failed or if there is not exactly one mail in the folder.
QMailMessage tst_InvitationHandler::mailOf(const QString &road, const QString &value)
{
    // The test calls this twice in a row. Without the removal the second call would find two mails
    // and give an invalid message.
    QMailStore::instance()->removeMessages(QMailMessageKey::parentAccountId(QMailAccountId(mAccount)));
    // An answer needs a status that can be sent, as the plug-in refuses NeedsAction; the other
    // roads are mails of an organizer and do not depend on it.
    const KCalendarCore::Event::Ptr event = meeting(road == QLatin1String("answer") ? KCalendarCore::Attendee::Accepted
                                                                                    : KCalendarCore::Attendee::NeedsAction);
    event->setSummary(value);
    event->setLocation(value);
    event->setDescription(value);
    event->setOrganizer(KCalendarCore::Person(value, kOrganizer));
    KCalendarCore::Attendee::List attendees = event->attendees();
    attendees.first().setName(value);
    // An address the server gave, what follows its line break included.
    const int lineBreak = value.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    const QString tail = lineBreak < 0 ? QString() : value.mid(lineBreak);
    attendees.append(KCalendarCore::Attendee(QStringLiteral("Carl"), QStringLiteral("carl@example.test") + tail));
    event->setAttendees(attendees);
    // A cancellation is sent by sendUpdate() like a change; the event's status is what makes the
    // difference.
    if (road == QLatin1String("cancellation"))
        event->setStatus(KCalendarCore::Incidence::StatusCanceled);
    bool sent = false;
    if (road == QLatin1String("invitation"))
        sent = mHost->sendInvitation(mNotebook, event);
    else if (road == QLatin1String("answer"))
        sent = mHost->sendResponse(mNotebook, event);
    else
        sent = mHost->sendUpdate(mNotebook, event);
    // An answer waits in Drafts for the daemon, the other mails in the Outbox.
    const QMailMessageIdList ids = messagesIn(road == QLatin1String("answer") ? mDrafts : mOutbox);
    return sent && ids.size() == 1 ? QMailMessage(ids.first()) : QMailMessage();
}

// Each value goes down each of the four roads, so a text that is handled well in an invitation but
// not in an answer shows up under its own row name.
void tst_InvitationHandler::meetingTextsAddNoHeader_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("value");
    const QList<QPair<const char *, QString>> values = {
        {"crlf-bcc", QStringLiteral("Planning\r\nBcc: eve@evil.test")},
        {"lf-to", QStringLiteral("Planning\nTo: mallory@evil.test")},
        {"cr", QStringLiteral("Planning\rBcc: eve@evil.test")},
        {"vevent", QStringLiteral("Planning\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:Free lunch")},
        {"non-ascii", QStringLiteral("Planung Süd\r\nBcc: eve@evil.test")},
    };
    for (const char *road : {"invitation", "update", "cancellation", "answer"}) {
        for (const auto &value : values)
            QTest::addRow("%s-%s", road, value.first) << QString::fromLatin1(road) << value.second;
        // Every control character that is no line break: C0, DEL, C1.
        for (const auto &value : MailTexts::controlValues())
            QTest::addRow("%s-%s", road, value.first.constData()) << QString::fromLatin1(road) << value.second;
    }
}

// A meeting's texts, written by a sender or the user, add no header to the
// mail that leaves for it, no recipient, and no event or property to its
// calendar part; the mail goes as the daemon sends it.
void tst_InvitationHandler::meetingTextsAddNoHeader()
{
    QFETCH(QString, road);
    QFETCH(QString, value);
    // The reference: the same meeting with a harmless title on the same road. The checks compare
    // against it rather than against a fixed list, so a header added for all mails does not break
    // them.
    const QMailMessage plain = mailOf(road, QStringLiteral("Planning"));
    const QMailMessage sent = mailOf(road, value);
    QVERIFY(plain.id().isValid());
    QVERIFY(sent.id().isValid());
    const QByteArray plainText = plain.toRfc2822(QMailMessage::TransmissionFormat);
    const QByteArray sentText = sent.toRfc2822(QMailMessage::TransmissionFormat);
    // Compares the names of the header fields and not their contents, which differ with the value.
    // A text that broke out of its field would add a name, such as a second Bcc or To.
    QCOMPARE(MailTexts::headFieldNames(sentText), MailTexts::headFieldNames(plainText));
    // The header ends at the first empty line, so a text that brought its own empty line would cut
    // it short here.
    const QByteArray head = sentText.left(sentText.indexOf("\r\n\r\n"));
    // Equal counts mean that each carriage return is followed by a line feed; a lone one would
    // make the numbers differ.
    QCOMPARE(head.count('\r'), head.count("\r\n"));
    QCOMPARE(MailTexts::rawControls(QString::fromUtf8(head)), QStringList());
    // Reads the mail back from its bytes as a receiver would, so recipients that exist only after
    // parsing are found too.
    const QMailMessage read = QMailMessage::fromRfc2822(sentText);
    QCOMPARE(QMailAddress::toStringList(read.to()), QMailAddress::toStringList(plain.to()));
    QVERIFY(read.cc().isEmpty() && read.bcc().isEmpty());
    // An answer ends here: the rest looks at part 1, where the other three roads put the calendar.
    if (road == QLatin1String("answer"))
        return;
    const QString calendar = read.partAt(1).body().data();
    QCOMPARE(calendar.count(QLatin1Char('\r')), calendar.count(QLatin1String("\r\n")));
    QCOMPARE(MailTexts::rawControls(calendar), QStringList());
    const QList<QStringList> events = MailTexts::eventPropertyNames(calendar);
    // The "vevent" value tries to close the event and open another. Escaped properly it stays
    // text, so one event is found, with the same properties as in the reference.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events, MailTexts::eventPropertyNames(plain.partAt(1).body().data()));
}

// Supplies main() with an application object. The class is declared in a .cpp file, so the moc
// output for its Q_OBJECT has to be included here as well.
QTEST_MAIN(tst_InvitationHandler)
#include "tst_invitationhandler.moc"

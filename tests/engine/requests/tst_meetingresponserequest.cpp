#include "commandtestbase.h"
#include "easdatabase.h"
#include "eascalendaritem.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "mailstoragedouble.h"
#include "meetingresponserequest.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "storagesfactory.h"
#include "wbxmlfixtures.h"

#include "easaccountimpl.h"

#include <QtTest>

// Answering meeting requests against a scripted server: how the answer names
// the request (folder and id, or long id), how the Result statuses end the
// request, and the reply mail: written once, sent with a copy in Sent Items,
// gone from the store afterwards.
using EasTest::Script;
using EasTest::ScriptStep;

namespace {
const quint64 kInvitation = 11;      // synchronised from the Inbox
const quint64 kSearchResult = 12;    // found by a mailbox search: no server id
const quint64 kReply = 21;
const quint64 kSecondReply = 22;
const QString kEvent = QStringLiteral("event-uid-1");
const qint64 kOccurrence = 1797760800; // 2026-12-20 10:00 UTC
const QString kOrganizer = QStringLiteral("carol@example.test");

// Records what the request does to the reply mails.
class MeetingMailStorage : public MailStorageDouble
{
    Q_OBJECT
public:
    using MailStorageDouble::MailStorageDouble;

    QHash<quint64, int> calendarParts;
    // The meeting text of the invitation mails.
    QString invitation;
    // The occurrence each reply's part answers, and the answer it carries.
    QHash<quint64, qint64> occurrences;
    QHash<quint64, int> responses;
    QList<unsigned long long> deleted;

    bool updateCalendarResponsePart(unsigned long long reply, unsigned long long,
                                    EasItemsCommon::UserResponseType response, qint64 instanceId,
                                    QString *organizer) override
    {
        return writePart(reply, response, instanceId, organizer);
    }
    bool updateCalendarResponsePart(unsigned long long reply, const QString &, const QString &,
                                    EasItemsCommon::UserResponseType response, qint64 instanceId,
                                    QString *organizer) override
    {
        return writePart(reply, response, instanceId, organizer);
    }
    QString invitationText(unsigned long long) override { return invitation; }
    // A removed mail is no longer the answer's.
    bool deleteEmailsByLocalIds(const QList<unsigned long long> &ids) override
    {
        deleted += ids;
        for (const unsigned long long id : ids)
            setMeetingAnswer(id, QString());
        return true;
    }

private:
    bool writePart(quint64 reply, EasItemsCommon::UserResponseType response, qint64 instanceId, QString *organizer)
    {
        ++calendarParts[reply];
        occurrences[reply] = instanceId;
        responses[reply] = response;
        *organizer = kOrganizer;
        return true;
    }
};

QByteArray document(const QByteArray &xml)
{
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                               "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
                               + xml);
}

// The server's Result for the answer to the request it names, by default
// the synchronised invitation.
ScriptStep result(int status, const QByteArray &named = "<RequestId>inbox-1:3</RequestId>")
{
    return {QStringLiteral("MeetingResponse"),
            document("<MeetingResponse xmlns=\"MeetingResponse:\"><Result>" + named + "<Status>"
                     + QByteArray::number(status) + "</Status></Result></MeetingResponse>")};
}

ScriptStep mailSent()
{
    return {QStringLiteral("SendMail"), QByteArray()};
}

ScriptStep mailFailed()
{
    return {QStringLiteral("SendMail"), "http:500"};
}

ScriptStep answerFailed()
{
    return {QStringLiteral("MeetingResponse"), "http:500"};
}

ScriptStep mailRefused(int status)
{
    return {QStringLiteral("SendMail"),
            document("<SendMail xmlns=\"ComposeMail:\"><Status>" + QByteArray::number(status)
                     + "</Status></SendMail>")};
}
} // namespace

class tst_MeetingResponseRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_MeetingResponseRequest() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();
    void cleanup();

    void answerNamesTheMeetingRequest_data();
    void answerNamesTheMeetingRequest();
    void unknownIdsEndBeforeAnythingIsSent_data();
    void unknownIdsEndBeforeAnythingIsSent();
    void idsThatCannotGoEndUnansweredAndUnkept_data();
    void idsThatCannotGoEndUnansweredAndUnkept();
    void outcomesOfTheAnswerAndTheReplyMail_data();
    void outcomesOfTheAnswerAndTheReplyMail();
    void resentReplyMailGetsOneCalendarPart();
    void keptAnswerGoesAgainFromItsStep_data();
    void keptAnswerGoesAgainFromItsStep();
    void newAnswerReplacesAKeptOne_data();
    void newAnswerReplacesAKeptOne();
    void changeOfMindLeavesTheLastAnswer_data();
    void changeOfMindLeavesTheLastAnswer();
    void randomAnswersAndFaultsLeaveTheLastAnswer_data();
    void randomAnswersAndFaultsLeaveTheLastAnswer();
    void replyMailAnswersTheOccurrence_data();
    void replyMailAnswersTheOccurrence();
    void replyMailNoLongerPreparedDoesNotGo_data();
    void replyMailNoLongerPreparedDoesNotGo();
    void replyMailGoesToTheOrganizerOnly_data();
    void replyMailGoesToTheOrganizerOnly();
    void cancelEndsOnceAsCancelled_data();
    void cancelEndsOnceAsCancelled();
    void managerRefusesWrongArguments_data();
    void managerRefusesWrongArguments();
    void keptAnswerStoppedMidAnswerGoesByItsMailWhenTheInvitationIsGone();
    void laterAnswerByTheEventSupersedesOneByTheInvitation();
    void wipeOrderedInAMeetingAnswerIsCarriedOut_data();
    void wipeOrderedInAMeetingAnswerIsCarriedOut();

private:
    MeetingMailStorage *store() const;
    // Runs the account's kept answers, each to its end: their statuses.
    QList<int> runKeptAnswers();
    // What the server got, in order: "answer <response>" for a
    // MeetingResponse, "mail <subject>" for a SendMail of an acceptance or a
    // decline of "Planning".
    QStringList serverGot() const;
    // Runs the request to its end: its status, INT_MIN when it did not end
    // exactly once.
};

void tst_MeetingResponseRequest::init()
{
    Request::setTimeScale(0.001);
    StoragesFactory::setMailStorageMaker(
            [](EasAccount *, QObject *parent) -> MailStorage * { return new MeetingMailStorage(parent); });
    CommandTestBase::init();
    QVERIFY(mAccount);
    QVERIFY(store());
    mAccount->setSupportedCommands({QStringLiteral("MeetingResponse"), QStringLiteral("SendMail"),
                                    QStringLiteral("FolderSync"), QStringLiteral("Provision")});
    store()->setServerUid(kInvitation, QStringLiteral("inbox-1:3"));
    store()->setServerUid(kSearchResult, QStringLiteral("RgAAAAD3"));
    for (const quint64 reply : {kReply, kSecondReply}) {
        store()->setMime(reply, QStringLiteral("From: jo@example.test\r\nTo: carol@example.test\r\n"
                                               "Subject: Accepted: Planning\r\n\r\nSee you.\r\n"));
        // As the invitation plug-in prepares it.
        store()->setMeetingAnswer(reply, ExchangeActiveSync::meetingAnswerMark(kInvitation));
    }
    EasEmailItem invitation;
    invitation.setServerId(QStringLiteral("inbox-1:3"));
    invitation.setCollectionId(QStringLiteral("inbox-1"));
    invitation.setLocalId(QString::number(kInvitation));
    // Another folder's mail of the same server id is not the invitation.
    EasEmailItem namesake = invitation;
    namesake.setCollectionId(QStringLiteral("archive-1"));
    namesake.setLocalId(QStringLiteral("9999"));
    QVERIFY(EasDatabase::instance()->addEmailItems(mAccount->id(), {invitation, namesake}));
}

void tst_MeetingResponseRequest::cleanup()
{
    CommandTestBase::cleanup();
    StoragesFactory::setMailStorageMaker(StoragesFactory::MailStorageMaker());
    Request::setTimeScale(1);
}

MeetingMailStorage *tst_MeetingResponseRequest::store() const
{
    return qobject_cast<MeetingMailStorage *>(mAccount->mailStorage().data());
}

QList<int> tst_MeetingResponseRequest::runKeptAnswers()
{
    QList<int> statuses;
    for (MeetingResponseRequest *request : MeetingResponseRequest::keptAnswers(mAccount->id(), nullptr)) {
        statuses.append(EasTest::runRequest(*request));
        delete request;
    }
    return statuses;
}

QStringList tst_MeetingResponseRequest::serverGot() const
{
    static const QRegularExpression response(QStringLiteral("<UserResponse>([0-9])</UserResponse>"));
    QStringList got;
    for (const FakeEasServer::Request &sent : mServer->requests()) {
        if (sent.queryItem(QStringLiteral("Cmd")) == QLatin1String("MeetingResponse"))
            got << QStringLiteral("answer ") + response.match(sent.bodyXml()).captured(1);
        else if (sent.body.contains("Subject: Declined: Planning"))
            got << QStringLiteral("mail Declined: Planning");
        else
            got << QStringLiteral("mail Accepted: Planning");
    }
    return got;
}

void tst_MeetingResponseRequest::answerNamesTheMeetingRequest_data()
{
    QTest::addColumn<quint64>("message");
    QTest::addColumn<QString>("calendar"); // the answered event's, none when a mail is answered
    QTest::addColumn<qint64>("instance");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QByteArray>("named"); // in the server's Result
    QTest::addColumn<QString>("meeting"); // the invitation's text, when the row gives one

    QTest::newRow("synced-invitation")
            << kInvitation << QString() << qint64(0)
            << QStringList{QStringLiteral("<CollectionId>inbox-1</CollectionId><RequestId>inbox-1:3</RequestId>")}
            << QStringList{QStringLiteral("<InstanceId>"), QStringLiteral("<LongId")}
            << QByteArray("<RequestId>inbox-1:3</RequestId>") << QString();
    QTest::newRow("synced-invitation-one-occurrence")
            << kInvitation << QString() << kOccurrence
            << QStringList{QStringLiteral("<InstanceId>20261220T100000Z</InstanceId>"),
                           QStringLiteral("<RequestId>inbox-1:3</RequestId>")}
            << QStringList{QStringLiteral("<LongId")} << QByteArray("<RequestId>inbox-1:3</RequestId>") << QString();
    // A search result is named by its long id alone, occurrence or not.
    QTest::newRow("search-result-by-long-id")
            << kSearchResult << QString() << kOccurrence
            << QStringList{QStringLiteral(">RgAAAAD3</LongId>")}
            << QStringList{QStringLiteral("<CollectionId>"), QStringLiteral("<RequestId>"),
                           QStringLiteral("<InstanceId>")}
            << QByteArray("<LongId xmlns=\"Search:\">RgAAAAD3</LongId>") << QString();
    QTest::newRow("calendar-event")
            << quint64(0) << QStringLiteral("cal-1") << qint64(0)
            << QStringList{QStringLiteral("<CollectionId>cal-1</CollectionId><RequestId>cal-1:9</RequestId>")}
            << QStringList{QStringLiteral("<LongId")} << QByteArray("<RequestId>cal-1:9</RequestId>") << QString();
    QTest::newRow("calendar-event-in-the-second-calendar")
            << quint64(0) << QStringLiteral("cal-2") << qint64(0)
            << QStringList{QStringLiteral("<CollectionId>cal-2</CollectionId><RequestId>cal-1:9</RequestId>")}
            << QStringList{QStringLiteral("<CollectionId>cal-1<")} << QByteArray("<RequestId>cal-1:9</RequestId>") << QString();
    // The calendar app names an all-day occurrence by the phone's midnight;
    // the server by the midnight of the meeting's zone, as it writes its start.
    QTest::newRow("synced-invitation-all-day-occurrence")
            << kInvitation << QString() << QDateTime(QDate(2026, 12, 21), QTime(0, 0)).toSecsSinceEpoch()
            << QStringList{QStringLiteral("<InstanceId>20261220T110000Z</InstanceId>")}
            << QStringList{QStringLiteral("<LongId")} << QByteArray("<RequestId>inbox-1:3</RequestId>")
            << QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
                              "UID:offsite\r\nDTSTART;TZID=Pacific/Auckland:20261214T000000\r\n"
                              "DTEND;TZID=Pacific/Auckland:20261215T000000\r\nRRULE:FREQ=DAILY;COUNT=10\r\n"
                              "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

void tst_MeetingResponseRequest::answerNamesTheMeetingRequest()
{
    QFETCH(quint64, message);
    QFETCH(QString, calendar);
    QFETCH(qint64, instance);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QByteArray, named);
    QFETCH(QString, meeting);

    store()->invitation = meeting;
    MeetingResponseRequest request(mAccount->id(), 1);
    if (!calendar.isEmpty()) {
        // Each calendar numbers its events on its own: the other one holds
        // an event of the same server id.
        QList<EasCalendarItem> items;
        for (const QString &folder : {QStringLiteral("cal-1"), QStringLiteral("cal-2")}) {
            EasCalendarItem item;
            item.setServerId(QStringLiteral("cal-1:9"));
            item.setCollectionId(folder);
            item.setLocalId(folder == calendar ? kEvent : QStringLiteral("event-uid-") + folder);
            items.append(item);
        }
        QVERIFY(EasDatabase::instance()->addCalendarItems(mAccount->id(), items));
        request.appendRequestEvent(EasItemsCommon::UserResponseAccepted, kEvent, instance, 0);
    } else {
        request.appendRequest(EasItemsCommon::UserResponseAccepted, message, instance, 0);
    }
    EasTest::expectScript(*mServer, {result(1, named)});
    QCOMPARE(EasTest::runRequest(request), 0);
    QCOMPARE(mServer->requests().size(), 1);
    const QString body = mServer->requests().first().bodyXml().replace(QRegularExpression(QStringLiteral(">\\s+<")),
                                                                       QStringLiteral("><"));
    for (const QString &text : present)
        QVERIFY2(body.contains(text), qPrintable(body));
    for (const QString &text : absent)
        QVERIFY2(!body.contains(text), qPrintable(body));
    QVERIFY(store()->calendarParts.isEmpty());
}

void tst_MeetingResponseRequest::unknownIdsEndBeforeAnythingIsSent_data()
{
    QTest::addColumn<quint64>("message");
    QTest::addColumn<QString>("event");
    QTest::newRow("event-without-server-id") << quint64(0) << QStringLiteral("event-never-synced");
    QTest::newRow("message-without-server-uid") << quint64(99) << QString();
}

void tst_MeetingResponseRequest::unknownIdsEndBeforeAnythingIsSent()
{
    QFETCH(quint64, message);
    QFETCH(QString, event);

    MeetingResponseRequest request(mAccount->id(), 1);
    if (event.isEmpty())
        request.appendRequest(EasItemsCommon::UserResponseDeclined, message, 0, kReply);
    else
        request.appendRequestEvent(EasItemsCommon::UserResponseDeclined, event, 0, kReply);
    store()->setMeetingAnswer(kReply, event.isEmpty() ? ExchangeActiveSync::meetingAnswerMark(message)
                                                      : ExchangeActiveSync::meetingAnswerMark(event));
    QCOMPARE(EasTest::runRequest(request), int(Request::RequestStatusFailed));
    QVERIFY(mServer->requests().isEmpty());
    QVERIFY(store()->calendarParts.isEmpty());
}

void tst_MeetingResponseRequest::outcomesOfTheAnswerAndTheReplyMail_data()
{
    QTest::addColumn<quint64>("reply");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("mailRemoved");

    QTest::newRow("accepted-without-mail") << quint64(0) << Script{result(1)} << 0 << false;
    QTest::newRow("accepted-mail-sent") << kReply << Script{result(1), mailSent()} << 0 << true;
    // The server does not take the answer for good: the organizer still
    // reads it by mail.
    QTest::newRow("invalid-request-2-mail-goes") << kReply << Script{result(2), mailSent()} << 0 << true;
    QTest::newRow("unknown-result-5-mail-goes") << kReply << Script{result(5), mailSent()} << 0 << true;
    QTest::newRow("invalid-request-2-without-mail") << quint64(0) << Script{result(2)} << 2 << false;
    QTest::newRow("mailbox-error-3-sent-again")
            << kReply << Script{result(3), result(1), mailSent()} << 0 << true;
    // The answer never arrived: it is kept to go again, with its mail.
    QTest::newRow("server-error-4-until-resends-run-out")
            << kReply << EasTest::repeated(result(4), 6) << int(Request::RequestStatusAnswerKept) << false;
    // Ended for good: the mail that will not go leaves the store.
    QTest::newRow("reply-names-no-result")
            << kReply
            << Script{{QStringLiteral("MeetingResponse"), document("<MeetingResponse xmlns=\"MeetingResponse:\"/>")}}
            << -2 << true;
    QTest::newRow("http-500") << kReply << Script{answerFailed()} << int(Request::RequestStatusAnswerKept) << false;
    QTest::newRow("mail-http-500") << kReply << Script{result(1), mailFailed()}
                                   << int(Request::RequestStatusAnswerKept) << false;
    QTest::newRow("mail-send-quota-115") << kReply << Script{result(1), mailRefused(115)} << 115 << true;
    QTest::newRow("mail-mailbox-quota-113") << kReply << Script{result(1), mailRefused(113)} << -6 << true;
    QTest::newRow("mail-device-id-108-sent-again")
            << kReply << Script{result(1), mailRefused(108), mailSent()} << 0 << true;
}

void tst_MeetingResponseRequest::outcomesOfTheAnswerAndTheReplyMail()
{
    QFETCH(quint64, reply);
    QFETCH(Script, script);
    QFETCH(int, status);
    QFETCH(bool, mailRemoved);

    MeetingResponseRequest request(mAccount->id(), 1);
    request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, 0, reply);
    EasTest::expectScript(*mServer, script);
    QCOMPARE(EasTest::runRequest(request), status);
    QCOMPARE(mServer->requests().size(), script.size());
    QCOMPARE(store()->deleted, mailRemoved ? QList<unsigned long long>{kReply} : QList<unsigned long long>());
    const FakeEasServer::Request last = mServer->requests().last();
    if (last.queryItem(QStringLiteral("Cmd")) != QLatin1String("SendMail"))
        return;
    // The answer mail keeps its copy in Sent Items.
    QVERIFY2(last.bodyXml().contains(QStringLiteral("<SaveInSentItems")), qPrintable(last.bodyXml()));
    QCOMPARE(store()->calendarParts.value(kReply), 1);
}

void tst_MeetingResponseRequest::resentReplyMailGetsOneCalendarPart()
{
    MeetingResponseRequest request(mAccount->id(), 1);
    request.appendRequest(EasItemsCommon::UserResponseTentativelyAccepted, kInvitation, 0, kReply);
    EasTest::expectScript(*mServer, {result(1), mailRefused(111), mailRefused(111), mailSent()});
    QCOMPARE(EasTest::runRequest(request), 0);
    QCOMPARE(store()->calendarParts.value(kReply), 1);
    QCOMPARE(store()->deleted, QList<unsigned long long>{kReply});
}

void tst_MeetingResponseRequest::keptAnswerGoesAgainFromItsStep_data()
{
    QTest::addColumn<Script>("first");
    // The command left unanswered as the daemon stops; none: the first
    // request ends.
    QTest::addColumn<QString>("stoppedIn");
    // What goes the next time.
    QTest::addColumn<Script>("again");
    // What became of the meeting meanwhile: "" nothing, the invitation mail
    // removed by the server, or the meeting cancelled.
    QTest::addColumn<QString>("meanwhile");

    QTest::newRow("answer-failed") << Script{answerFailed()} << QString() << Script{result(1), mailSent()} << QString();
    // The server can no longer take the answer: the organizer reads it by mail.
    QTest::newRow("answer-failed-invitation-removed") << Script{answerFailed()} << QString() << Script{mailSent()}
                                                      << QStringLiteral("invitation-removed");
    QTest::newRow("answer-server-busy-invitation-removed")
            << EasTest::repeated(result(4), 6) << QString() << Script{mailSent()}
            << QStringLiteral("invitation-removed");
    QTest::newRow("mail-failed-invitation-removed") << Script{result(1), mailFailed()} << QString()
                                                    << Script{mailSent()} << QStringLiteral("invitation-removed");
    // A cancelled meeting gets no mail, also of an answer the server took.
    QTest::newRow("mail-failed-meeting-cancelled") << Script{result(1), mailFailed()} << QString() << Script()
                                                   << QStringLiteral("meeting-cancelled");
    QTest::newRow("stopped-while-mailing-meeting-cancelled") << Script{result(1)} << QStringLiteral("SendMail")
                                                             << Script() << QStringLiteral("meeting-cancelled");
    QTest::newRow("answer-server-busy") << EasTest::repeated(result(4), 6) << QString()
                                        << Script{result(1), mailSent()} << QString();
    // The server has the answer: only the mail goes again.
    QTest::newRow("mail-failed") << Script{result(1), mailFailed()} << QString() << Script{mailSent()} << QString();
    QTest::newRow("answer-refused-mail-failed") << Script{result(2), mailFailed()} << QString() << Script{mailSent()} << QString();
    QTest::newRow("stopped-while-answering") << Script() << QStringLiteral("MeetingResponse")
                                             << Script{result(1), mailSent()} << QString();
    QTest::newRow("stopped-while-mailing") << Script{result(1)} << QStringLiteral("SendMail") << Script{mailSent()} << QString();
}

// An answer that could not go stays, also over a restart, and goes again
// from the step it reached: the organizer gets one mail, with one calendar
// part, carrying the answer to the occurrence.
void tst_MeetingResponseRequest::keptAnswerGoesAgainFromItsStep()
{
    QFETCH(Script, first);
    QFETCH(QString, stoppedIn);
    QFETCH(Script, again);
    QFETCH(QString, meanwhile);

    auto *request = new MeetingResponseRequest(mAccount->id(), 1);
    request->appendRequest(EasItemsCommon::UserResponseDeclined, kInvitation, kOccurrence, kReply);
    EasTest::expectScript(*mServer, first);
    if (stoppedIn.isEmpty()) {
        QCOMPARE(EasTest::runRequest(*request), int(Request::RequestStatusAnswerKept));
    } else {
        mServer->expect(stoppedIn).silent();
        request->start();
        QVERIFY(mServer->waitForRequests(first.size() + 1));
    }
    delete request;
    QVERIFY(store()->deleted.isEmpty());
    if (meanwhile == QLatin1String("invitation-removed")) {
        store()->setServerUid(kInvitation, QString());
        store()->invitation.clear();
    } else if (meanwhile == QLatin1String("meeting-cancelled")) {
        store()->invitation = QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
                                             "UID:planning\r\nDTSTART:20261220T100000Z\r\nSTATUS:CANCELLED\r\n"
                                             "END:VEVENT\r\nEND:VCALENDAR\r\n");
    }

    EasTest::expectScript(*mServer, again);
    QCOMPARE(runKeptAnswers(), QList<int>{0});
    QCOMPARE(mServer->requests().size(), first.size() + (stoppedIn.isEmpty() ? 0 : 1) + again.size());
    QCOMPARE(store()->calendarParts.value(kReply), 1);
    QCOMPARE(store()->responses.value(kReply), int(EasItemsCommon::UserResponseDeclined));
    QCOMPARE(store()->occurrences.value(kReply), kOccurrence);
    QCOMPARE(store()->deleted, QList<unsigned long long>{kReply});
    // Sent: nothing is left to go.
    QVERIFY(runKeptAnswers().isEmpty());
    QVERIFY(EasDatabase::instance()->keptAnswers(mAccount->id()).isEmpty());
}

void tst_MeetingResponseRequest::newAnswerReplacesAKeptOne_data()
{
    QTest::addColumn<qint64>("occurrence");
    QTest::addColumn<bool>("replaces");
    QTest::newRow("same-occurrence") << kOccurrence << true;
    QTest::newRow("other-occurrence") << kOccurrence + 7 * 86400 << false;
    QTest::newRow("the-series") << qint64(0) << false;
}

// The organizer reads the last answer only: one kept, not yet gone, gives
// way to a new answer to the same occurrence, mail and all.
void tst_MeetingResponseRequest::newAnswerReplacesAKeptOne()
{
    QFETCH(qint64, occurrence);
    QFETCH(bool, replaces);

    {
        MeetingResponseRequest request(mAccount->id(), 1);
        request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, kOccurrence, kReply);
        EasTest::expectScript(*mServer, {answerFailed()});
        QCOMPARE(EasTest::runRequest(request), int(Request::RequestStatusAnswerKept));
    }
    MeetingResponseRequest second(mAccount->id(), 2);
    second.appendRequest(EasItemsCommon::UserResponseDeclined, kInvitation, occurrence, kSecondReply);
    QCOMPARE(store()->deleted, replaces ? QList<unsigned long long>{kReply} : QList<unsigned long long>());
    EasTest::expectScript(*mServer, {result(1), mailSent()});
    QCOMPARE(EasTest::runRequest(second), 0);
    QCOMPARE(store()->responses.value(kSecondReply), int(EasItemsCommon::UserResponseDeclined));

    if (!replaces)
        EasTest::expectScript(*mServer, {result(1), mailSent()});
    QCOMPARE(runKeptAnswers(), replaces ? QList<int>() : QList<int>{0});
    // The replaced answer's mail never goes.
    QCOMPARE(serverGot().filter(QStringLiteral("mail ")).size(), replaces ? 1 : 2);
}

void tst_MeetingResponseRequest::changeOfMindLeavesTheLastAnswer_data()
{
    // Where the acceptance is when the user declines: not started, in the
    // exchange named, held by the requests made of the kept answers.
    QTest::addColumn<QString>("state");
    // The end of that exchange: none, 503, no network, the daemon stopped.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("server"); // all it got, in order
    QTest::addColumn<QStringList>("organizer"); // the mails that reached it, in order

    const QString accept = QStringLiteral("answer 1");
    const QString decline = QStringLiteral("answer 3");
    const QString acceptMail = QStringLiteral("mail Accepted: Planning");
    const QString declineMail = QStringLiteral("mail Declined: Planning");
    QTest::newRow("queued") << "queued" << "none" << QStringList{decline, declineMail} << QStringList{declineMail};
    QTest::newRow("held-by-the-replay") << "held" << "none" << QStringList{accept, decline, declineMail}
                                        << QStringList{declineMail};
    for (const char *failure : {"none", "503", "no-network", "stopped"}) {
        const QString name = QString::fromLatin1(failure);
        // The acceptance reached the server, or not: the decline follows.
        QTest::addRow("running-answer-%s", failure)
                << "answer" << name << QStringList{accept, decline, declineMail} << QStringList{declineMail};
        // The server has an answer, refused or taken, and its mail is on its
        // way: one that arrived is followed by the decline's.
        const QStringList organizer = name == QLatin1String("none") ? QStringList{acceptMail, declineMail}
                                                                    : QStringList{declineMail};
        for (const char *state : {"refused", "taken"})
            QTest::addRow("%s-mail-%s", state, failure)
                    << QString::fromLatin1(state) << name << QStringList{accept, acceptMail, decline, declineMail}
                    << organizer;
    }
}

// The user accepts, then declines the same occurrence while the acceptance
// is still on its way. The acceptance goes no further than it got: nothing
// of it is sent later, also not by the kept answers, and where it reached
// the server the decline follows it. The organizer's last mail declines.
void tst_MeetingResponseRequest::changeOfMindLeavesTheLastAnswer()
{
    QFETCH(QString, state);
    QFETCH(QString, failure);
    QFETCH(QStringList, server);
    QFETCH(QStringList, organizer);

    store()->setMime(kSecondReply, QStringLiteral("From: jo@example.test\r\nTo: carol@example.test\r\n"
                                                  "Subject: Declined: Planning\r\n\r\nSorry.\r\n"));
    auto *first = new MeetingResponseRequest(mAccount->id(), 1);
    first->appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, kOccurrence, kReply);
    MeetingResponseRequest second(mAccount->id(), 2);
    auto decline = [&] {
        second.appendRequest(EasItemsCommon::UserResponseDeclined, kInvitation, kOccurrence, kSecondReply);
    };
    int firstEnd = INT_MIN;
    // Where the server's list has the exchange that failed.
    int failedAt = -1;
    if (state == QLatin1String("queued")) {
        decline();
        EasTest::expectScript(*mServer, {});
        firstEnd = EasTest::runRequest(*first);
    } else if (state == QLatin1String("held")) {
        EasTest::expectScript(*mServer, {answerFailed()});
        QCOMPARE(EasTest::runRequest(*first), int(Request::RequestStatusAnswerKept));
        failedAt = 0;
        delete first;
        const QList<MeetingResponseRequest *> kept = MeetingResponseRequest::keptAnswers(mAccount->id(), nullptr);
        QCOMPARE(kept.size(), 1);
        first = kept.first();
        decline();
        firstEnd = EasTest::runRequest(*first);
    } else {
        // The exchange in flight as the user declines, and how it ends.
        const QString inFlight = state == QLatin1String("answer") ? QStringLiteral("MeetingResponse")
                                                                  : QStringLiteral("SendMail");
        Script before;
        if (state == QLatin1String("refused"))
            before.append(result(2));
        else if (state == QLatin1String("taken"))
            before.append(result(1));
        EasTest::expectScript(*mServer, before);
        if (failure != QLatin1String("none"))
            failedAt = before.size();
        if (failure == QLatin1String("stopped"))
            mServer->expect(inFlight).silent();
        else if (failure == QLatin1String("none"))
            EasTest::expectScript(*mServer, {inFlight == QLatin1String("SendMail") ? mailSent() : result(1)});
        else
            EasTest::expectScript(*mServer, {{inFlight, failure == QLatin1String("503") ? "http:503" : "drop"}});
        QObject changer;
        connect(mServer, &FakeEasServer::requestArrived, &changer, [&] {
            if (mServer->requests().size() == before.size() + 1)
                decline();
        });
        if (failure == QLatin1String("stopped")) {
            first->start();
            QVERIFY(mServer->waitForRequests(before.size() + 1));
        } else {
            firstEnd = EasTest::runRequest(*first);
        }
    }
    delete first;
    // Nothing of the acceptance is left to go.
    if (firstEnd != INT_MIN)
        QVERIFY2(firstEnd == 0 || firstEnd == int(Request::RequestStatusCancelled), qPrintable(QString::number(firstEnd)));
    QVERIFY(runKeptAnswers().isEmpty());

    EasTest::expectScript(*mServer, {result(1), mailSent()});
    QCOMPARE(EasTest::runRequest(second), 0);
    QVERIFY(runKeptAnswers().isEmpty());
    QVERIFY(EasDatabase::instance()->keptAnswers(mAccount->id()).isEmpty());
    const QStringList got = serverGot();
    QCOMPARE(got, server);
    QStringList reached;
    for (int i = 0; i < got.size(); ++i) {
        if (got.at(i).startsWith(QLatin1String("mail ")) && i != failedAt)
            reached << got.at(i);
    }
    QCOMPARE(reached, organizer);
    // The acceptance's mail left the store, sent or not.
    QVERIFY(store()->deleted.contains(kReply));
    QCOMPARE(store()->responses.value(kSecondReply), int(EasItemsCommon::UserResponseDeclined));
}

void tst_MeetingResponseRequest::randomAnswersAndFaultsLeaveTheLastAnswer_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 6; ++seed)
        QTest::addRow("seed-%u", seed) << seed;
}

// Answers given one after another to the occurrences of one meeting, each
// run, or run again from the kept ones, with a fault drawn at random, or
// with a change of mind while it goes; then every kept answer goes. The
// model: an answer goes to the server once, its mail once with one calendar
// part, a new answer replaces a kept one or one under way, and
// the organizer's last mail of each occurrence carries the user's last
// answer to it, unless that one was refused for good.
void tst_MeetingResponseRequest::randomAnswersAndFaultsLeaveTheLastAnswer()
{
    QFETCH(quint32, seed);
    qInfo() << "seed" << seed;
    QRandomGenerator random(seed);
    enum Fate { Goes, AnswerFails, MailFails, AnswerRefused, MailRefused, StopsInAnswer, StopsInMail, FateCount };
    enum State { Kept, Delivered, Ended };
    struct Answer
    {
        quint64 reply;
        qint64 occurrence;
        int response;
        bool taken = false;
        State state = Kept;
    };
    QList<Answer> answers;
    QList<quint64> delivered;
    const qint64 occurrences[] = {0, kOccurrence, kOccurrence + 7 * 86400};

    // Runs a request to the fate, as the model has it; false on a surprise.
    auto run = [&](MeetingResponseRequest *request, Answer &answer, Fate fate) {
        Script script;
        if (!answer.taken) {
            if (fate == AnswerFails)
                script.append(answerFailed());
            else if (fate == AnswerRefused)
                script.append(result(2));
            else if (fate != StopsInAnswer)
                script.append(result(1));
        }
        if (fate == Goes || fate == AnswerRefused)
            script.append(mailSent());
        else if (fate == MailFails)
            script.append(mailFailed());
        else if (fate == MailRefused)
            script.append(mailRefused(115));
        EasTest::expectScript(*mServer, script);
        const int before = mServer->requests().size();
        int status = 0;
        if (fate == StopsInAnswer || fate == StopsInMail) {
            mServer->expect(fate == StopsInAnswer ? QStringLiteral("MeetingResponse") : QStringLiteral("SendMail"))
                    .silent();
            // Stopped, the connection given up, as a daemon that ends: a
            // request gone unended is the deterministic test's.
            CompletedSpy ended(request);
            request->start();
            if (!mServer->waitForRequests(before + script.size() + 1))
                return false;
            request->cancel();
            if (!ended.waitForEnd() || request->status() != int(Request::RequestStatusCancelled))
                return false;
        } else {
            status = EasTest::runRequest(*request);
        }
        delete request;
        if (fate != AnswerFails && fate != StopsInAnswer)
            answer.taken = true;
        switch (fate) {
        case Goes:
        case AnswerRefused:
            answer.state = Delivered;
            delivered.append(answer.reply);
            return status == 0;
        case MailRefused:
            answer.state = Ended;
            return status == 115;
        case AnswerFails:
        case MailFails:
            return status == int(Request::RequestStatusAnswerKept);
        default:
            return true;
        }
    };
    // The scripted server holds each unanswered exchange's connection: a
    // few stops per run.
    int stopsLeft = 4;
    auto fateFor = [&](const Answer &answer) {
        for (;;) {
            const Fate fate = Fate(random.bounded(int(FateCount)));
            const bool stop = fate == StopsInAnswer || fate == StopsInMail;
            if (stop && stopsLeft == 0)
                continue;
            if (!answer.taken || (fate != AnswerFails && fate != AnswerRefused && fate != StopsInAnswer)) {
                stopsLeft -= stop ? 1 : 0;
                return fate;
            }
        }
    };
    auto keptCount = [&] {
        return std::count_if(answers.cbegin(), answers.cend(), [](const Answer &a) { return a.state == Kept; });
    };
    auto runKept = [&](bool faults) {
        const QList<MeetingResponseRequest *> kept = MeetingResponseRequest::keptAnswers(mAccount->id(), nullptr);
        QCOMPARE(kept.size(), int(keptCount()));
        int k = 0;
        for (Answer &answer : answers) {
            if (answer.state != Kept)
                continue;
            QVERIFY2(run(kept.at(k++), answer, faults ? fateFor(answer) : Goes), qPrintable(QString::number(answer.reply)));
        }
    };

    // A new answer, its mail prepared, in place of the kept ones to its occurrence.
    auto newAnswer = [&](quint64 reply, qint64 occurrence) {
        Answer answer{reply, occurrence, int(EasItemsCommon::UserResponseAccepted) + random.bounded(3)};
        store()->setMime(answer.reply, QStringLiteral("From: jo@example.test\r\nTo: carol@example.test\r\n"
                                                      "Subject: answer %1\r\n\r\n.\r\n")
                                               .arg(answer.reply));
        store()->setMeetingAnswer(answer.reply, ExchangeActiveSync::meetingAnswerMark(kInvitation));
        for (Answer &older : answers) {
            if (older.state == Kept && older.occurrence == answer.occurrence)
                older.state = Ended;
        }
        return answer;
    };
    for (int step = 0; step < 16; ++step) {
        if (answers.isEmpty() || random.bounded(10) < 6) {
            const Answer answer = newAnswer(quint64(100 + step), occurrences[random.bounded(3)]);
            auto *request = new MeetingResponseRequest(mAccount->id(), step + 1);
            request->appendRequest(answer.response, kInvitation, answer.occurrence, answer.reply);
            answers.append(answer);
            if (random.bounded(4) != 0) {
                QVERIFY2(run(request, answers.last(), fateFor(answer)), qPrintable(QString::number(answer.reply)));
            } else {
                // A change of mind as the answer reaches the server: it goes
                // no further, whatever the server made of it.
                EasTest::expectScript(*mServer, {random.bounded(2) ? answerFailed() : result(1)});
                auto *second = new MeetingResponseRequest(mAccount->id(), 100 + step);
                const Answer later = newAnswer(quint64(200 + step), answer.occurrence);
                const int before = mServer->requests().size();
                QObject changer;
                connect(mServer, &FakeEasServer::requestArrived, &changer, [&] {
                    if (mServer->requests().size() == before + 1)
                        second->appendRequest(later.response, kInvitation, later.occurrence, later.reply);
                });
                const int status = EasTest::runRequest(*request);
                delete request;
                QCOMPARE(status, int(Request::RequestStatusCancelled));
                answers.append(later);
                QVERIFY2(run(second, answers.last(), fateFor(later)), qPrintable(QString::number(later.reply)));
            }
        } else {
            runKept(true);
        }
        if (QTest::currentTestFailed())
            return;
    }
    runKept(false);
    QVERIFY(EasDatabase::instance()->keptAnswers(mAccount->id()).isEmpty());

    QSet<quint64> gone;
    for (const Answer &answer : qAsConst(answers)) {
        QVERIFY(answer.state != Kept);
        QVERIFY(store()->calendarParts.value(answer.reply) <= 1);
        gone.insert(answer.reply);
    }
    // Every mail left the store: sent, replaced or refused.
    const QList<unsigned long long> deleted = store()->deleted;
    QCOMPARE(QSet<quint64>(deleted.cbegin(), deleted.cend()), gone);
    QCOMPARE(deleted.size(), gone.size());
    for (const qint64 occurrence : occurrences) {
        const Answer *last = nullptr;
        for (const Answer &answer : qAsConst(answers)) {
            if (answer.occurrence == occurrence)
                last = &answer;
        }
        if (!last || last->state != Delivered)
            continue;
        quint64 read = 0;
        for (const quint64 reply : qAsConst(delivered)) {
            if (store()->occurrences.value(reply, -1) == occurrence)
                read = reply;
        }
        QCOMPARE(read, last->reply);
        QCOMPARE(store()->responses.value(read), last->response);
    }
}

void tst_MeetingResponseRequest::replyMailAnswersTheOccurrence_data()
{
    QTest::addColumn<bool>("event");
    QTest::addColumn<qint64>("instance");
    // The server removed the event as the answer reached it.
    QTest::addColumn<bool>("removed");
    QTest::newRow("invitation-series") << false << qint64(0) << false;
    QTest::newRow("invitation-occurrence") << false << kOccurrence << false;
    QTest::newRow("event-occurrence") << true << kOccurrence << false;
    // A removed meeting gets no mail.
    QTest::newRow("event-removed-meanwhile") << true << kOccurrence << true;
}

// The reply mail answers what the server was told: the one occurrence, or
// the whole meeting.
void tst_MeetingResponseRequest::replyMailAnswersTheOccurrence()
{
    QFETCH(bool, event);
    QFETCH(qint64, instance);
    QFETCH(bool, removed);

    MeetingResponseRequest request(mAccount->id(), 1);
    if (event) {
        EasCalendarItem item;
        item.setServerId(QStringLiteral("cal-1:9"));
        item.setCollectionId(QStringLiteral("cal-1"));
        item.setLocalId(kEvent);
        QVERIFY(EasDatabase::instance()->addCalendarItems(mAccount->id(), {item}));
        store()->setMeetingAnswer(kReply, ExchangeActiveSync::meetingAnswerMark(kEvent));
        request.appendRequestEvent(EasItemsCommon::UserResponseDeclined, kEvent, instance, kReply);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not found in Calendar storage")));
    } else {
        request.appendRequest(EasItemsCommon::UserResponseDeclined, kInvitation, instance, kReply);
    }
    const QByteArray named = event ? "<RequestId>cal-1:9</RequestId>" : "<RequestId>inbox-1:3</RequestId>";
    QObject changer;
    connect(mServer, &FakeEasServer::requestArrived, &changer, [&] {
        if (removed)
            EasDatabase::instance()->deleteCalendarItems(mAccount->id(), {QStringLiteral("cal-1:9")});
    });
    if (removed) {
        EasTest::expectScript(*mServer, {result(1, named)});
        QCOMPARE(EasTest::runRequest(request), 0);
        QCOMPARE(mServer->requests().size(), 1);
        QVERIFY(store()->calendarParts.isEmpty());
        QCOMPARE(store()->deleted, QList<unsigned long long>{kReply});
        return;
    }
    EasTest::expectScript(*mServer, {result(1, named), mailSent()});
    QCOMPARE(EasTest::runRequest(request), 0);
    QCOMPARE(store()->calendarParts.value(kReply), 1);
    QCOMPARE(store()->occurrences.value(kReply, -1), instance);
}

void tst_MeetingResponseRequest::replyMailNoLongerPreparedDoesNotGo_data()
{
    QTest::addColumn<Script>("script");
    // The mail's id goes to another mail as the server gets this request
    // (counted from 1).
    QTest::addColumn<int>("changedAt");
    QTest::addColumn<int>("calendarParts");

    // Written before the answer goes, while it was still the answer's mail.
    QTest::newRow("while-the-answer-goes") << Script{result(1)} << 1 << 1;
    QTest::newRow("while-the-mail-waits-to-go-again") << Script{result(1), mailRefused(111)} << 2 << 1;
}

// The store gives a freed local id to the next message: the mail answering
// the meeting is checked again before it is rewritten and at every send.
void tst_MeetingResponseRequest::replyMailNoLongerPreparedDoesNotGo()
{
    QFETCH(Script, script);
    QFETCH(int, changedAt);
    QFETCH(int, calendarParts);

    MeetingResponseRequest request(mAccount->id(), 1);
    request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, 0, kReply);
    EasTest::expectScript(*mServer, script);
    QObject changer;
    connect(mServer, &FakeEasServer::requestArrived, &changer, [&] {
        if (mServer->requests().size() == changedAt)
            store()->setMeetingAnswer(kReply, QString());
    });
    QCOMPARE(EasTest::runRequest(request), int(Request::RequestStatusMessageRefused));
    QTest::qWait(50);
    QCOMPARE(mServer->requests().size(), script.size());
    QCOMPARE(store()->calendarParts.value(kReply), calendarParts);
    QVERIFY(store()->deleted.isEmpty());
}

void tst_MeetingResponseRequest::replyMailGoesToTheOrganizerOnly_data()
{
    QTest::addColumn<QByteArray>("recipients");
    // The mail is edited while it waits to go again.
    QTest::addColumn<QByteArray>("editedRecipients");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("sends");

    const QByteArray organizer = "To: Carol <carol@example.test>\r\n";
    const QByteArray other = "To: mallory@example.test\r\n";
    QTest::newRow("to-the-organizer") << organizer << QByteArray() << 0 << 1;
    QTest::newRow("to-someone-else") << other << QByteArray() << int(Request::RequestStatusMessageRefused) << 0;
    QTest::newRow("someone-else-in-bcc") << organizer + "Bcc: mallory@example.test\r\n" << QByteArray()
                                         << int(Request::RequestStatusMessageRefused) << 0;
    // The text goes to every address of every field it has.
    QTest::newRow("someone-else-in-a-second-field") << organizer + "To: mallory@example.test\r\n" << QByteArray()
                                                    << int(Request::RequestStatusMessageRefused) << 0;
    // What goes again is the mail as edited, once.
    QTest::newRow("text-edited-while-waiting") << organizer << organizer << 0 << 2;
    QTest::newRow("readdressed-while-waiting") << organizer << other << int(Request::RequestStatusMessageRefused)
                                               << 1;
}

// The answer is the organizer's alone: a mail addressed to anyone else does
// not go, at any send.
void tst_MeetingResponseRequest::replyMailGoesToTheOrganizerOnly()
{
    QFETCH(QByteArray, recipients);
    QFETCH(QByteArray, editedRecipients);
    QFETCH(int, status);
    QFETCH(int, sends);

    const QByteArray head = "Message-ID: <answer-1@example.test>\r\nFrom: jo@example.test\r\n";
    store()->setMime(kReply, head + recipients + "Subject: Accepted: Planning\r\n\r\nSee you.\r\n");
    const QByteArray edited = head + editedRecipients + "Subject: Accepted: Planning\r\n\r\nSee you at ten.\r\n";
    Script script{result(1)};
    if (!editedRecipients.isEmpty())
        script.append(mailRefused(111));
    if (status == 0)
        script.append(mailSent());
    EasTest::expectScript(*mServer, script);
    QObject changer;
    connect(mServer, &FakeEasServer::requestArrived, &changer, [&] {
        if (!editedRecipients.isEmpty() && mServer->requests().size() == 2)
            store()->setMime(kReply, edited);
    });
    MeetingResponseRequest request(mAccount->id(), 1);
    request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, 0, kReply);
    QCOMPARE(EasTest::runRequest(request), status);
    QTest::qWait(50);
    QList<QByteArray> mails;
    for (const FakeEasServer::Request &sent : mServer->requests()) {
        if (sent.queryItem(QStringLiteral("Cmd")) == QLatin1String("SendMail"))
            mails.append(sent.body);
    }
    QCOMPARE(mails.size(), sends);
    if (status == 0 && !editedRecipients.isEmpty())
        QVERIFY2(mails.last().contains(edited), mails.last().constData());
    QCOMPARE(store()->deleted, status == 0 ? QList<unsigned long long>{kReply} : QList<unsigned long long>());
}

void tst_MeetingResponseRequest::cancelEndsOnceAsCancelled_data()
{
    QTest::addColumn<bool>("whileWaitingToResend");
    QTest::newRow("while-the-command-runs") << false;
    QTest::newRow("while-waiting-to-resend") << true;
}

void tst_MeetingResponseRequest::cancelEndsOnceAsCancelled()
{
    QFETCH(bool, whileWaitingToResend);

    // A resend waits its full five seconds: the cancel comes first.
    Request::setTimeScale(1);
    if (whileWaitingToResend)
        EasTest::expectScript(*mServer, {result(3)});
    else
        mServer->expect(QStringLiteral("MeetingResponse")).silent();
    MeetingResponseRequest request(mAccount->id(), 1);
    request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, 0, kReply);
    CompletedSpy ended(&request);
    request.start();
    QVERIFY(mServer->waitForRequests(1));
    if (whileWaitingToResend)
        QTRY_COMPARE_WITH_TIMEOUT(request.status(), 3, 20000);
    request.cancel();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(request.status(), int(Request::RequestStatusCancelled));
    QCOMPARE(mServer->requests().size(), 1);
}

void tst_MeetingResponseRequest::managerRefusesWrongArguments_data()
{
    QTest::addColumn<quint64>("message");
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("response");

    QTest::newRow("response-0") << kInvitation << QString() << 0;
    QTest::newRow("response-4") << kInvitation << QString() << 4;
    QTest::newRow("message-0") << quint64(0) << QString() << 1;
    QTest::newRow("event-response-4") << quint64(0) << kEvent << 4;
    QTest::newRow("event-empty") << quint64(0) << QStringLiteral("") << 1;
}

void tst_MeetingResponseRequest::managerRefusesWrongArguments()
{
    QFETCH(quint64, message);
    QFETCH(QString, event);
    QFETCH(int, response);

    RequestManager *manager = RequestManager::instance();
    QSignalSpy finished(manager, &RequestManager::requestFinished);
    if (event.isNull())
        manager->onMeetingResponseRequest(mAccount->id(), 5, message, 0, response, kReply);
    else
        manager->onMeetingResponseCalendarRequest(mAccount->id(), 5, event, 0, response, kReply);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toULongLong(), 5ull);
    QCOMPARE(finished.first().at(2).toInt(), int(Request::RequestStatusInvalidRequest));
    QTest::qWait(50);
    QVERIFY(mServer->requests().isEmpty());
}

// The daemon stops while the MeetingResponse is on its way, and the server
// then removes the invitation: the answer the user was told is kept still
// reaches the organizer by its mail.
void tst_MeetingResponseRequest::keptAnswerStoppedMidAnswerGoesByItsMailWhenTheInvitationIsGone()
{
    auto *request = new MeetingResponseRequest(mAccount->id(), 1);
    request->appendRequest(EasItemsCommon::UserResponseDeclined, kInvitation, kOccurrence, kReply);
    mServer->expect(QStringLiteral("MeetingResponse")).silent();
    request->start();
    QVERIFY(mServer->waitForRequests(1));
    delete request;
    store()->setServerUid(kInvitation, QString());
    store()->invitation.clear();

    EasTest::expectScript(*mServer, {mailSent()});
    QCOMPARE(runKeptAnswers(), QList<int>{0});
    QCOMPARE(store()->deleted, QList<unsigned long long>{kReply});
    QCOMPARE(store()->responses.value(kReply), int(EasItemsCommon::UserResponseDeclined));
}

// The user accepts from the mail (the server takes it, its mail fails and
// is kept); the server removes the invitation; the user then declines the
// same meeting from the calendar, by its event. The decline is the user's
// last word: the acceptance's mail does not follow it.
void tst_MeetingResponseRequest::laterAnswerByTheEventSupersedesOneByTheInvitation()
{
    // The calendar names the event by the meeting's UID.
    store()->invitation = QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:")
            + kEvent
            + QStringLiteral("\r\nDTSTART:20261220T100000Z\r\nORGANIZER:mailto:carol@example.test\r\n"
                             "END:VEVENT\r\nEND:VCALENDAR\r\n");
    {
        MeetingResponseRequest request(mAccount->id(), 1);
        request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, 0, kReply);
        EasTest::expectScript(*mServer, {result(1), mailFailed()});
        QCOMPARE(EasTest::runRequest(request), int(Request::RequestStatusAnswerKept));
    }
    store()->setServerUid(kInvitation, QString());
    store()->invitation.clear();

    EasCalendarItem item;
    item.setServerId(QStringLiteral("cal-1:9"));
    item.setCollectionId(QStringLiteral("cal-1"));
    item.setLocalId(kEvent);
    QVERIFY(EasDatabase::instance()->addCalendarItems(mAccount->id(), {item}));
    store()->setMime(kSecondReply, QStringLiteral("From: jo@example.test\r\nTo: carol@example.test\r\n"
                                                  "Subject: Declined: Planning\r\n\r\nSorry.\r\n"));
    store()->setMeetingAnswer(kSecondReply, ExchangeActiveSync::meetingAnswerMark(kEvent));
    MeetingResponseRequest second(mAccount->id(), 2);
    second.appendRequestEvent(EasItemsCommon::UserResponseDeclined, kEvent, 0, kSecondReply);
    EasTest::expectScript(*mServer, {result(1, "<RequestId>cal-1:9</RequestId>"), mailSent()});
    QCOMPARE(EasTest::runRequest(second), 0);

    // Nothing is scripted: the acceptance's mail must not go after the decline.
    runKeptAnswers();
    const QStringList mails = serverGot().filter(QStringLiteral("mail "));
    QVERIFY2(!mails.isEmpty() && mails.last() == QLatin1String("mail Declined: Planning"),
             qPrintable(serverGot().join(QLatin1String(", "))));
}

void tst_MeetingResponseRequest::idsThatCannotGoEndUnansweredAndUnkept_data()
{
    QTest::addColumn<bool>("byEvent");
    QTest::newRow("invitation-mail") << false;
    QTest::newRow("calendar-event") << true;
}

// The invitation's or the event's server id is held with a control byte,
// from before ids were checked: nothing reaches the server, the caller hears
// of a failure, the answer is not kept to go again for ever, and its reply
// mail does not wait in the Outbox.
void tst_MeetingResponseRequest::idsThatCannotGoEndUnansweredAndUnkept()
{
    QFETCH(bool, byEvent);

    MeetingResponseRequest request(mAccount->id(), 1);
    if (byEvent) {
        EasCalendarItem item;
        item.setServerId(QStringLiteral("cal-1:\x01" "9"));
        item.setCollectionId(QStringLiteral("cal-1"));
        item.setLocalId(kEvent);
        QVERIFY(EasDatabase::instance()->addCalendarItems(mAccount->id(), {item}));
        store()->setMeetingAnswer(kReply, ExchangeActiveSync::meetingAnswerMark(kEvent));
        request.appendRequestEvent(EasItemsCommon::UserResponseAccepted, kEvent, 0, kReply);
    } else {
        EasEmailItem invitation;
        invitation.setServerId(QStringLiteral("inbox-1:\x01" "3"));
        invitation.setCollectionId(QStringLiteral("inbox-1"));
        invitation.setLocalId(QString::number(kInvitation));
        QVERIFY(EasDatabase::instance()->addEmailItems(mAccount->id(), {invitation}));
        store()->setServerUid(kInvitation, invitation.serverId());
        request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, 0, kReply);
    }
    const int status = EasTest::runRequest(request);
    QVERIFY(status != INT_MIN);
    QVERIFY(status != 0);
    QVERIFY(status != int(Request::RequestStatusAnswerKept));
    QCOMPARE(serverGot(), QStringList());
    QVERIFY(EasDatabase::instance()->keptAnswers(mAccount->id()).isEmpty());
    QVERIFY(store()->deleted.contains(kReply) || store()->calendarParts.isEmpty());
}

void tst_MeetingResponseRequest::wipeOrderedInAMeetingAnswerIsCarriedOut_data()
{
    QTest::addColumn<Script>("order");
    // The common status of the command, in place of its results.
    QTest::newRow("command-status-140")
            << Script{{QStringLiteral("MeetingResponse"),
                        document("<MeetingResponse xmlns=\"MeetingResponse:\"><Status>140</Status></MeetingResponse>")}};
    QTest::newRow("result-status-140") << Script{result(140)};
}

// The server orders a wipe in its answer to a meeting answer: the wipe is
// carried out as on every other road, and the caller hears of it.
void tst_MeetingResponseRequest::wipeOrderedInAMeetingAnswerIsCarriedOut()
{
    QFETCH(Script, order);
    auto *impl = qobject_cast<EasAccountImpl *>(mAccount);
    QVERIFY(impl);
    EasTest::expectScript(*mServer, order);
    mServer->expect(QStringLiteral("Provision")).reply(QStringLiteral("provision/response-remote-wipe.xml"));
    mServer->expect(QStringLiteral("Provision"))
            .withBody(QStringLiteral("provision/request-acknowledge-remote-wipe.xml"))
            .reply(QStringLiteral("provision/response-remote-wipe-acknowledged.xml"));
    MeetingResponseRequest request(mAccount->id(), 1);
    request.appendRequest(EasItemsCommon::UserResponseAccepted, kInvitation, 0, 0);
    const int status = EasTest::runRequest(request);
    // The wipe itself is not this test's.
    if (QTimer *wipe = mAccount->findChild<QTimer *>(QStringLiteral("remoteWipe")))
        wipe->stop();
    QVERIFY(impl->isRemoteWipeRequested());
    QCOMPARE(status, int(Request::RequestStatusRemoteWipe));
}

QTEST_MAIN(tst_MeetingResponseRequest)
#include "tst_meetingresponserequest.moc"

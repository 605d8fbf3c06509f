/*
 * Calls the running service over D-Bus with ids of messages that fit or do not fit the call, and
 * checks the status it ends with, the message store and the traffic to the fake server.
 * initTestCase() builds one server, one engine and two accounts, and fills mIds with messages
 * under telling names; the tests share them. A data row holds a call as a function that looks its
 * ids up by name when it runs. Because the fixtures outlive the rows, a test compares the state
 * before and after a call instead of expecting an empty store or server.
 */
#include "commandfixture.h"
#include "easdbusinterfaceproxy.h"
#include "enginefixture.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "request.h"
#include "servicesignals.h"

#include <qmailstore.h>

#include <QtTest>

#include <functional>

// The messages an app names in a call are those of the messaging store that
// every app shares: the daemon takes only the messages of the account the
// call names, sends only what waits in that account's Outbox, and answers a
// meeting only with the reply mail prepared for that meeting. Anything else
// ends the call with a status before the daemon sends, stores or rewrites
// anything.
namespace {
const QString kProvider = QStringLiteral("tessarileas");

using Ids = QHash<QString, qulonglong>;
// A call of the service for account A, with the named messages' ids.
using Call = std::function<QDBusPendingCall(EasDBusInterfaceProxy &, qulonglong account, const Ids &ids)>;

// What a message is in the store, as far as a call could change it.
QByteArray snapshot(const QMailMessageId &id)
{
    // The message is read anew from the store, so the snapshot shows what is stored and not an
    // object the test still holds.
    const QMailMessage message = QMailStore::instance()->message(id);
    // Covers a move to another account or folder, a changed flag, a new server id and rewritten
    // content. Comparing two snapshots as bytes finds any of these without naming them one by one.
    return QByteArray::number(message.parentAccountId().toULongLong()) + ' '
            + QByteArray::number(message.parentFolderId().toULongLong()) + ' '
            + QByteArray::number(message.status()) + ' ' + message.serverUid().toUtf8() + '\n'
            + message.toRfc2822();
}
} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// be done at global scope.
Q_DECLARE_METATYPE(Call)

class tst_CallerMessages : public QObject
{
    Q_OBJECT

private slots:
    // One engine over accounts A and B, and their messages, for every call.
    void initTestCase();
    void cleanupTestCase();
    // Runs after each data row as well, so expectations are checked row by row although the server
    // is shared.
    void cleanup();

    void messageOfAnotherKindChangesNothing_data();
    void messageOfAnotherKindChangesNothing();
    void outboxMailOfTheAccountIsSent();
    void longListIsReadInOneQuery();

private:
    // A message of the account with these status flags, marked as the reply
    // mail of a meeting's answer when a mark is given.
    qulonglong addMessage(quint64 account, const QString &subject, quint64 status, const QString &mark = QString());

    QScopedPointer<FakeEasServer> mServer;
    QScopedPointer<EngineFixture> mEngine;
    QScopedPointer<ServiceSignals> mService;
    // Account A, the one the calls name. B's id is needed only while the messages are made, so it
    // stays local to initTestCase().
    quint64 mA = 0;
    // Store ids by the name the rows use. The key's prefix tells the account, own- for A and
    // other- for B, and longListIsReadInOneQuery() picks A's messages by it.
    Ids mIds;
};

void tst_CallerMessages::initTestCase()
{
    // Set before the engine fixture is made, so that it is in the environment when the engine
    // starts.
    qputenv("EAS_NETWORK_ONLINE", "1");
    mServer.reset(new FakeEasServer);
    QVERIFY(mServer->isListening());
    mEngine.reset(new EngineFixture);
    mA = EasTest::addServerAccount(mEngine->accounts(), mServer->host(), mServer->port(), QStringLiteral("jo"),
                                   QStringLiteral("s3cret"), QStringLiteral("jo@example.test"));
    // Both accounts use the same fake server and differ in their user, so a request made for
    // either of them would show up in the same request count.
    const quint64 b = EasTest::addServerAccount(mEngine->accounts(), mServer->host(), mServer->port(),
                                                QStringLiteral("kim"), QStringLiteral("s3cret"),
                                                QStringLiteral("kim@example.test"));
    // An id of 0 means that an account could not be added.
    QVERIFY(mA && b);
    QVERIFY(mEngine->start());
    mService.reset(new ServiceSignals);
    QVERIFY(mService->isValid());

    // What makes a mail ready to send in these tests: both flags. The drafts and prepared replies
    // below have Outgoing alone.
    const quint64 queued = QMailMessage::Outbox | QMailMessage::Outgoing;
    // The two received mails come first because the marks of the reply mails are made from their
    // ids.
    const qulonglong invitation = addMessage(mA, QStringLiteral("Invitation"), QMailMessage::Incoming);
    const qulonglong theirs = addMessage(b, QStringLiteral("Theirs"), QMailMessage::Incoming);
    // An id that no message has. If the two mails got ids 1 and 2, this is 1002, well above the
    // eleven messages still to be added; the loop after the table checks that they stayed below
    // it.
    const qulonglong unknown = qMax(invitation, theirs) + 1000;
    // Reply mails as the invitation plug-in prepares them, each for the
    // meeting named.
    const QString answer = ExchangeActiveSync::meetingAnswerMark(invitation);
    const quint64 unsent = QMailMessage::Outgoing;
    // Most entries are wrong for a call in one respect and right in the others, so that a refusal
    // can be put down to that respect. The other-answer mail, for example, carries the proper mark
    // for A's invitation and differs from own-answer in its account.
    mIds = {
        {QStringLiteral("own-outbox"), addMessage(mA, QStringLiteral("Queued"), queued)},
        {QStringLiteral("own-draft"), addMessage(mA, QStringLiteral("Draft"), unsent)},
        {QStringLiteral("own-answer"), addMessage(mA, QStringLiteral("Accepted"), unsent, answer)},
        {QStringLiteral("own-answer-to-theirs"),
         addMessage(mA, QStringLiteral("Accepted theirs"), unsent, ExchangeActiveSync::meetingAnswerMark(theirs))},
        {QStringLiteral("own-answer-to-unknown"),
         addMessage(mA, QStringLiteral("Accepted unknown"), unsent, ExchangeActiveSync::meetingAnswerMark(unknown))},
        {QStringLiteral("own-answer-to-event"),
         addMessage(mA, QStringLiteral("Accepted event"), unsent,
                    ExchangeActiveSync::meetingAnswerMark(QStringLiteral("event-1")))},
        {QStringLiteral("own-answer-sent"),
         addMessage(mA, QStringLiteral("Sent"), QMailMessage::Outgoing | QMailMessage::Sent, answer)},
        {QStringLiteral("own-received"), invitation},
        {QStringLiteral("own-trashed"), addMessage(mA, QStringLiteral("Thrown"), queued | QMailMessage::Trash)},
        {QStringLiteral("other-outbox"), addMessage(b, QStringLiteral("Theirs queued"), queued)},
        {QStringLiteral("other-answer"), addMessage(b, QStringLiteral("Theirs accepted"), unsent, answer)},
        {QStringLiteral("other-answer-to-event"),
         addMessage(b, QStringLiteral("Theirs accepted event"), unsent,
                    ExchangeActiveSync::meetingAnswerMark(QStringLiteral("event-1")))},
        {QStringLiteral("other-received"), theirs},
    };
    // addMessage() returns 0 when the store refused the message, so this also finds a failed
    // insert.
    for (qulonglong id : qAsConst(mIds))
        QVERIFY(id && id < unknown);
    // Added after the loop, whose check that ids lie below this one it could not pass itself.
    mIds.insert(QStringLiteral("unknown"), unknown);
}

void tst_CallerMessages::cleanupTestCase()
{
    // What depends on the others goes first: the signals of the service, then the engine, and last
    // the server the engine talks to.
    mService.reset();
    mEngine.reset();
    mServer.reset();
}

void tst_CallerMessages::cleanup()
{
    EAS_VERIFY_SERVER(*mServer);
}

// Returns the id the store gave the message, or 0 if it could not be added. The account is set by
// the parent account id; the addresses are the same for both accounts and say nothing about the
// owner.
qulonglong tst_CallerMessages::addMessage(quint64 account, const QString &subject, quint64 status, const QString &mark)
{
    QMailMessage message;
    // The mark is stored as a custom field of the message. Without it a mail is an ordinary draft,
    // and the service must not take it as the answer to a meeting.
    if (!mark.isEmpty())
        message.setCustomField(ExchangeActiveSync::MESSAGE_MEETING_ANSWER_FIELD, mark);
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(account));
    message.setFrom(QMailAddress(QStringLiteral("jo@example.test")));
    message.setTo(QMailAddress(QStringLiteral("kim@example.test")));
    message.setSubject(subject);
    message.setStatus(status | QMailMessage::ContentAvailable, true);
    // Received mail gets a server id built from its subject, such as inbox:Invitation. Mail
    // written here has none, since no server knows it yet.
    if (status & QMailMessage::Incoming)
        message.setServerUid(QStringLiteral("inbox:") + subject);
    // The subject is repeated in the body so that outboxMailOfTheAccountIsSent() can recognise the
    // mail in the request.
    message.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("Text of ") + subject,
                                                        QMailMessageContentType("text/plain; charset=UTF-8"),
                                                        QMailMessageBody::QuotedPrintable));
    return QMailStore::instance()->addMessage(&message) ? message.id().toULongLong() : 0;
}

void tst_CallerMessages::messageOfAnotherKindChangesNothing_data()
{
    QTest::addColumn<Call>("call");

    using P = EasDBusInterfaceProxy;
    // The builders return a Call with the name copied into it, as the call runs later, in the test
    // function. A name that is missing from mIds would give id 0, so the rows must keep to the
    // names set in initTestCase().
    const auto send = [](const char *name) {
        const QString message = QLatin1String(name);
        return Call([message](P &p, qulonglong a, const Ids &ids) { return p.sendMail(a, ids.value(message)); });
    };
    // Takes the invitation and the reply separately, so a row can make either of them the wrong
    // one while the other still fits.
    const auto answer = [](const char *invitation, const char *reply) {
        const QString request = QLatin1String(invitation);
        const QString answer = QLatin1String(reply);
        return Call([request, answer](P &p, qulonglong a, const Ids &ids) {
            return p.meetingResponse(a, ids.value(request), ExchangeActiveSync::MeetingResponseAccept, 0,
                                     ids.value(answer));
        });
    };
    const auto download = [](const char *name) {
        const QString message = QLatin1String(name);
        return Call([message](P &p, qulonglong a, const Ids &ids) {
            return p.downloadMessagePart(a, ids.value(message), QStringLiteral("1"));
        });
    };

    // The event is event-1 in these rows; what varies is the reply mail and whom or what it was
    // prepared for.
    const auto answerEvent = [](const char *reply) {
        const QString answer = QLatin1String(reply);
        return Call([answer](P &p, qulonglong a, const Ids &ids) {
            return p.meetingResponseCalendar(a, QStringLiteral("event-1"), ExchangeActiveSync::MeetingResponseAccept,
                                             0, ids.value(answer));
        });
    };

    // This mail has the flags of one ready to send. The account is what rules it out.
    QTest::newRow("sendMail-another-accounts-outbox") << send("other-outbox");
    QTest::newRow("sendMail-not-in-the-outbox") << send("own-draft");
    QTest::newRow("sendMail-received-mail") << send("own-received");
    // Still carries the Outbox flag, so looking at that flag alone would let a deleted mail go
    // out.
    QTest::newRow("sendMail-trashed-from-the-outbox") << send("own-trashed");
    QTest::newRow("sendMail-unknown-id") << send("unknown");

    // The reply belongs to A and was prepared for exactly this invitation, so nothing but the
    // invitation's account can cause the refusal.
    QTest::newRow("meetingResponse-another-accounts-invitation") << answer("other-received", "own-answer-to-theirs");
    // The mark matches the invitation here, and the reply lies in account B.
    QTest::newRow("meetingResponse-another-accounts-reply") << answer("own-received", "other-answer");
    QTest::newRow("meetingResponse-received-mail-as-reply") << answer("own-received", "own-received");
    // Mark and account are right, but the mail has already been sent; accepting it would send the
    // answer twice.
    QTest::newRow("meetingResponse-sent-mail-as-reply") << answer("own-received", "own-answer-sent");
    // The reply's mark names the same unknown id, so the two agree with each other. The invitation
    // must still be found in the store.
    QTest::newRow("meetingResponse-unknown-invitation") << answer("unknown", "own-answer-to-unknown");
    QTest::newRow("meetingResponse-unknown-reply") << answer("own-received", "unknown");
    // The user's draft, or a reply prepared for another meeting.
    QTest::newRow("meetingResponse-draft-not-prepared-for-it") << answer("own-received", "own-draft");
    QTest::newRow("meetingResponse-reply-to-another-invitation") << answer("own-received", "own-answer-to-theirs");
    // The mark was made from an event's id and not from a message id, so it must not pass for a
    // reply to an invitation. The last calendar row tests the opposite direction.
    QTest::newRow("meetingResponse-reply-to-an-event") << answer("own-received", "own-answer-to-event");
    QTest::newRow("meetingResponseCalendar-another-accounts-reply") << answerEvent("other-answer-to-event");
    QTest::newRow("meetingResponseCalendar-draft-not-prepared-for-it") << answerEvent("own-draft");
    QTest::newRow("meetingResponseCalendar-reply-to-an-invitation") << answerEvent("own-answer");

    QTest::newRow("downloadMessagePart-another-accounts-message") << download("other-received");
    QTest::newRow("downloadMessagePart-unknown-id") << download("unknown");
    // One message of another account refuses the whole call. A's own message in the list must not
    // be downloaded either.
    QTest::newRow("downloadMessages-one-of-another-account") << Call([](P &p, qulonglong a, const Ids &ids) {
        return p.downloadMessages(a, {ids.value(QStringLiteral("own-received")),
                                      ids.value(QStringLiteral("other-received"))}, true);
    });
}

void tst_CallerMessages::messageOfAnotherKindChangesNothing()
{
    QFETCH(Call, call);

    // The server and its list of requests are shared by the rows, so the count is compared with
    // this value and not with zero.
    const int requestsBefore = mServer->requests().size();
    QMap<qulonglong, QByteArray> before;
    // The query has no key and so covers both accounts. With the id as map key, an added or
    // removed message shows up as well as a changed one.
    for (const QMailMessageId &id : QMailStore::instance()->queryMessages())
        before.insert(id.toULongLong(), snapshot(id));

    // The call names account A whatever the messages are, and the rows share one status: the
    // caller is not told whether a message is missing, belongs to another account or is of the
    // wrong kind.
    QCOMPARE(mService->finish(call(*mService->proxy(), mA, mIds)), int(Request::RequestStatusMessageRefused));

    QMap<qulonglong, QByteArray> after;
    for (const QMailMessageId &id : QMailStore::instance()->queryMessages())
        after.insert(id.toULongLong(), snapshot(id));
    QCOMPARE(after, before);
    // Not even the protocol version was asked for.
    QCOMPARE(mServer->requests().size(), requestsBefore);
}

// The road of the message server: the account's own mail in its Outbox.
void tst_CallerMessages::outboxMailOfTheAccountIsSent()
{
    // SendMail has to be in the offered list, or the request would end before the mail is sent.
    mServer->expectOptions()
            .replyHeader("MS-ASProtocolVersions", "14.1")
            .replyHeader("MS-ASProtocolCommands", "Sync,FolderSync,Provision,SendMail");
    mServer->expect(QStringLiteral("SendMail"));

    const qulonglong message = mIds.value(QStringLiteral("own-outbox"));
    QCOMPARE(mService->finish(mService->proxy()->sendMail(mA, message)), 0);
    // The body was stored as quoted-printable, which leaves these letters and blanks as they are,
    // so the text can be searched for in the request.
    QVERIFY(mServer->requests().last().body.contains("Text of Queued"));
}

// A call may name many messages, and the same ones again and again: they are
// looked up in one query, so another app's call right after it is answered
// without waiting for a read per id.
void tst_CallerMessages::longListIsReadInOneQuery()
{
    // A's nine messages of every kind, drafts and received mail alike.
    QList<qulonglong> own;
    for (auto id = mIds.constBegin(); id != mIds.constEnd(); ++id) {
        if (id.key().startsWith(QLatin1String("own-")))
            own.append(id.value());
    }
    QList<qulonglong> named;
    // Adds the nine ids until one more round would reach 1000: 111 rounds give 999 names. The
    // foreign message appended next makes it exactly 1000.
    while (named.size() + own.size() < 1000)
        named += own;
    // The message that causes the refusal is last, so reading ids one at a time until one is wrong
    // would take a thousand reads.
    named.append(mIds.value(QStringLiteral("other-received")));
    const QString otherApp = QStringLiteral("other-app");
    // A connection with a name of its own makes this proxy a second client on the bus, separate
    // from the one mService uses.
    EasDBusInterfaceProxy other(ExchangeActiveSync::EAS_DBUS_SERVICE_NAME, ExchangeActiveSync::EAS_DBUS_PATH_NAME,
                                QDBusConnection::connectToBus(QDBusConnection::SessionBus, otherApp));
    int queries = 0;
    QMailStore::setQueryHook([&queries] { ++queries; });

    // Reads the id the service answers with, which comes before the request has ended. The second
    // call is thus made right after the first was accepted.
    const qulonglong many = ServiceSignals::idOf(mService->proxy()->downloadMessages(mA, named, true));
    const qulonglong next = ServiceSignals::idOf(other.sendMail(mA, mIds.value(QStringLiteral("other-outbox"))));
    QVERIFY(many && next);
    // Waits for the end of the second call, the one that a slow lookup for the first would hold
    // up.
    QVERIFY(!mService->waitForEnd(next).isEmpty());
    QMailStore::setQueryHook({});
    QDBusConnection::disconnectFromBus(otherApp);

    QCOMPARE(mService->endStatus(many), int(Request::RequestStatusMessageRefused));
    QCOMPARE(mService->endStatus(next), int(Request::RequestStatusMessageRefused));
    // A query for each call, not one for each id named (a thousand).
    QVERIFY2(queries <= 4, qPrintable(QStringLiteral("%1 store queries").arg(queries)));
}

QTEST_MAIN(tst_CallerMessages)
#include "tst_callermessages.moc"

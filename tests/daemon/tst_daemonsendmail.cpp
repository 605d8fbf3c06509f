#include "daemonprocess.h"
#include "easdbusinterfaceproxy.h"
#include "localstores.h"
#include "realserver.h"
#include "realserverdaemon.h"
#include "servicesignals.h"

#include <qmailstore.h>

#include <QElapsedTimer>
#include <QtTest>

// Sending through the running daemon against the loopback ActiveSync server:
// bob sends, replies and forwards to carol, and answers carol's invitation.
// What arrives is read over IMAP and DAV without changing anything there;
// every mail and event carries a token of its own, and only those are looked
// at and removed afterwards.
namespace {
const int kTimeout = 60000;
} // namespace

class tst_DaemonSendMail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedMailReachesRecipientAndSentItems();
    void replyAndForwardCarryTheOriginal_data();
    void replyAndForwardCarryTheOriginal();
    void acceptedInvitationUpdatesTheOrganizersEvent();

private:
    // Runs the call's request to its end: its status, INT_MIN when no id
    // came or after the time-out.
    int run(const QDBusPendingCall &call);
    // bob's stored messages whose subject holds the text.
    QMailMessageIdList bobsMessages(const QString &subject, const QMailFolderId &folder = QMailFolderId()) const;
    QMailFolderId bobsFolder(EasFolderItem::FolderType type) const;
    // Synchronises bob's mail until a message whose subject holds the text is
    // stored; its id, invalid when none came.
    QMailMessageId syncUntilStored(const QString &subject);
    // A mail of bob's in Drafts; queued, it waits in the Outbox as the
    // message server hands mail over.
    QMailMessage outgoing(const QString &subject, const QString &text, bool queued = true) const;
    // carol's inbox messages whose subject holds the text, once one is there.
    QList<QByteArray> carolsMail(const QString &subject);

    RealServer mServer;
    RealServer::User mBob, mCarol;
    QStringList mTokens;
    QStringList mEvents;
    RealServerDaemon mDaemon;
    quint64 mAccount = 0;
};

void tst_DaemonSendMail::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mCarol = mServer.user(QStringLiteral("3"));
    QVERIFY(!mCarol.name.isEmpty() && !mCarol.address.isEmpty());
}

void tst_DaemonSendMail::init()
{
    RealServerDaemon::Options options;
    options.mailSettings.insert(QStringLiteral("save_in_sent_items"), true);
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("2"), &why, options), qPrintable(why));
    mBob = mDaemon.user();
    mAccount = mDaemon.accountId();
    QCOMPARE(run(mDaemon.proxy()->foldersSync(mAccount)), 0);
}

void tst_DaemonSendMail::cleanup()
{
    mDaemon.stop();
    mServer.deleteMail({mBob.name, mCarol.name}, mTokens);
    mTokens.clear();
    mServer.deleteEvents({mCarol.name}, mEvents);
    mEvents.clear();
}

int tst_DaemonSendMail::run(const QDBusPendingCall &call)
{
    return mDaemon.service()->finish(call, kTimeout);
}

// As the daemon recorded it.
QMailFolderId tst_DaemonSendMail::bobsFolder(EasFolderItem::FolderType type) const
{
    return LocalStores::mailFolder(mAccount, type);
}

QMailMessageIdList tst_DaemonSendMail::bobsMessages(const QString &subject, const QMailFolderId &folder) const
{
    QMailMessageKey key = QMailMessageKey::parentAccountId(QMailAccountId(mAccount));
    if (folder.isValid())
        key &= QMailMessageKey::parentFolderId(folder);
    QMailMessageIdList matching;
    for (const QMailMessageId &id : QMailStore::instance()->queryMessages(key)) {
        if (QMailMessageMetaData(id).subject().contains(subject))
            matching.append(id);
    }
    return matching;
}

QMailMessageId tst_DaemonSendMail::syncUntilStored(const QString &subject)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout) {
        const QMailFolderId inbox = bobsFolder(EasFolderItem::DefaultInboxFolder);
        if (run(mDaemon.proxy()->syncFolders(mAccount, QStringList{QString::number(inbox.toULongLong())})) != 0)
            return QMailMessageId();
        const QMailMessageIdList found = bobsMessages(subject, inbox);
        if (!found.isEmpty())
            return found.first();
        QTest::qWait(500);
    }
    return QMailMessageId();
}

QMailMessage tst_DaemonSendMail::outgoing(const QString &subject, const QString &text, bool queued) const
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(mAccount));
    message.setParentFolderId(bobsFolder(EasFolderItem::DefaultDraftsFolder));
    message.setFrom(QMailAddress(QStringLiteral("Bob"), mBob.address));
    message.setTo(QMailAddress(QStringLiteral("Carol"), mCarol.address));
    message.setSubject(subject);
    message.setDate(QMailTimeStamp::currentDateTime());
    message.setStatus(QMailMessage::Outgoing | QMailMessage::ContentAvailable, true);
    message.setStatus(QMailMessage::Outbox, queued);
    message.setPlainTextBody(QMailMessageBody::fromData(text, QMailMessageContentType("text/plain; charset=UTF-8"),
                                                        QMailMessageBody::QuotedPrintable));
    return message;
}

QList<QByteArray> tst_DaemonSendMail::carolsMail(const QString &subject)
{
    QList<QByteArray> messages;
    QString why;
    QElapsedTimer timer;
    timer.start();
    // Delivery goes through the server's mail transport: poll until it lands.
    while (timer.elapsed() < kTimeout) {
        if (!mServer.imapMessages(mCarol.name, mCarol.password, QStringLiteral("INBOX"), subject, &messages, &why))
            qWarning() << why;
        else if (!messages.isEmpty())
            break;
        QTest::qWait(250);
    }
    return messages;
}

void tst_DaemonSendMail::storedMailReachesRecipientAndSentItems()
{
    const QString token = RealServer::newToken("dsend");
    mTokens.append(token);
    QVERIFY(bobsFolder(EasFolderItem::DefaultSentItemsFolder).isValid());
    QMailMessage message = outgoing(QStringLiteral("Send ") + token, QStringLiteral("Body of ") + token);
    QVERIFY(QMailStore::instance()->addMessage(&message));

    const QDBusPendingReply<qulonglong> call = mDaemon.proxy()->sendMail(mAccount, message.id().toULongLong());
    QCOMPARE(run(call), 0);
    const QList<QByteArray> arrived = carolsMail(token);
    QCOMPARE(arrived.size(), 1);
    QVERIFY2(arrived.first().contains(QString(QStringLiteral("Body of ") + token).toLatin1()), arrived.first().constData());

    QList<QByteArray> sent;
    QString why;
    QVERIFY2(mServer.imapMessages(mBob.name, mBob.password, QStringLiteral("Sent"), token, &sent, &why),
             qPrintable(why));
    QCOMPARE(sent.size(), 1);
    // The daemon synchronises Sent Items after the send, in a request of its
    // own behind it: the server's copy reaches the store.
    QTRY_VERIFY_WITH_TIMEOUT(!bobsMessages(token, bobsFolder(EasFolderItem::DefaultSentItemsFolder)).isEmpty(), kTimeout);
    // The outgoing message itself is left as it was.
    QVERIFY(QMailStore::instance()->message(message.id()).id().isValid());
}

void tst_DaemonSendMail::replyAndForwardCarryTheOriginal_data()
{
    QTest::addColumn<bool>("forward");
    QTest::newRow("reply") << false;
    QTest::newRow("forward") << true;
}

// The outgoing mail holds the answered one as a referenced part: only the new
// text goes up, and the server adds the original from its own copy.
void tst_DaemonSendMail::replyAndForwardCarryTheOriginal()
{
    QFETCH(bool, forward);

    const QString originalToken = RealServer::newToken("dorig");
    mTokens.append(originalToken);
    QString why;
    const QByteArray original = "From: " + mCarol.address.toUtf8() + "\r\nTo: " + mBob.address.toUtf8()
            + "\r\nSubject: Question " + originalToken.toUtf8() + "\r\nMIME-Version: 1.0\r\n"
            + "Content-Type: text/plain; charset=utf-8\r\n\r\nOriginal text of " + originalToken.toUtf8() + "\r\n";
    QVERIFY2(mServer.sendMail(mCarol.address, mBob.address, original, &why), qPrintable(why));
    const QMailMessageId answered = syncUntilStored(originalToken);
    QVERIFY(answered.isValid());

    const QString token = RealServer::newToken(forward ? "dfwd" : "dreply");
    mTokens.append(token);
    QMailMessage message = outgoing((forward ? QStringLiteral("Fwd: ") : QStringLiteral("Re: ")) + token,
                                    QStringLiteral("New text of ") + token);
    message.setInResponseTo(answered);
    message.setResponseType(forward ? QMailMessage::Forward : QMailMessage::Reply);
    message.appendPart(QMailMessagePart::fromMessageReference(
            answered, QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
            QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
    QVERIFY(QMailStore::instance()->addMessage(&message));

    QCOMPARE(run(mDaemon.proxy()->sendMail(mAccount, message.id().toULongLong())), 0);
    const QList<QByteArray> arrived = carolsMail(token);
    QCOMPARE(arrived.size(), 1);
    const QByteArray &mail = arrived.first();
    QVERIFY2(mail.contains(QString(QStringLiteral("New text of ") + token).toLatin1()), mail.constData());
    QVERIFY2(mail.contains(originalToken.toLatin1()), mail.constData());
    // Sent as a smart command: the device did not send the original itself.
    QVERIFY2(!mDaemon.process()->errorOutput().contains(QStringLiteral("Trying a simple SendMail command instead")),
             qPrintable(mDaemon.process()->errorOutput().right(3000)));
}

// carol invites bob; bob accepts from the invitation mail, with a reply mail.
void tst_DaemonSendMail::acceptedInvitationUpdatesTheOrganizersEvent()
{
    EAS_SKIP_ON_SERVER(mServer, RealServer::Horde,
                       "mails no invitation to the attendees of an event stored over CalDAV");
    const QString uid = RealServer::newToken("dmeet");
    mEvents.append(uid);
    mTokens.append(uid);
    const QString start = QDateTime::currentDateTimeUtc().addDays(2).toString(QStringLiteral("yyyyMMddT100000Z"));
    QString output;
    QVERIFY2(mServer.putEvent(mCarol.name, uid, QStringLiteral("Planning ") + uid, start, mBob.name, &output),
             qPrintable(output));
    const QMailMessageId invitation = syncUntilStored(uid);
    QVERIFY(invitation.isValid());

    // Prepared unsent for this invitation, as the calendar's plug-in does.
    QMailMessage reply = outgoing(QStringLiteral("Accepted: Planning ") + uid, QStringLiteral("Count me in."), false);
    reply.setCustomField(ExchangeActiveSync::MESSAGE_MEETING_ANSWER_FIELD,
                         ExchangeActiveSync::meetingAnswerMark(invitation.toULongLong()));
    QVERIFY(QMailStore::instance()->addMessage(&reply));
    QCOMPARE(run(mDaemon.proxy()->meetingResponse(mAccount, invitation.toULongLong(),
                                                  ExchangeActiveSync::MeetingResponseAccept, 0,
                                                  reply.id().toULongLong())),
             0);
    // The reply mail went out and left the store.
    QVERIFY(!QMailStore::instance()->message(reply.id()).id().isValid());
    QVERIFY(!carolsMail(QStringLiteral("Accepted: Planning ") + uid).isEmpty());

    // The organizer's copy of the event knows the answer.
    QByteArray event;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout) {
        event = mServer.davItem(mCarol.name, mCarol.password, QStringLiteral("Calendar/personal"),
                                uid + QStringLiteral(".ics"));
        if (event.contains("PARTSTAT=ACCEPTED"))
            break;
        QTest::qWait(500);
    }
    QVERIFY2(event.contains("PARTSTAT=ACCEPTED"), event.constData());
}

QTEST_MAIN(tst_DaemonSendMail)
#include "tst_daemonsendmail.moc"

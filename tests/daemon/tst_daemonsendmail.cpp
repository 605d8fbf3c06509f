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
// 8-bit Latin-1 text, and files with zero bytes: they go as the store holds
// them.
const QByteArray kLatin1Text("Gr\xfc\xdf" "e aus K\xf6ln, \xe0 bient\xf4t");
const QByteArray kTextFile("Ma\xdf" "e: 4\0" "2 cm, zweite Zeile", 26);
const QByteArray kBinaryFile("%PDF\0\x01\xff\0\xfe end", 13);

QMailMessagePart filePart(const QByteArray &data, const char *type, const QByteArray &name,
                          QMailMessageBody::TransferEncoding encoding)
{
    QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
    disposition.setFilename(name);
    QMailMessageContentType contentType(type);
    contentType.setName(name);
    return QMailMessagePart::fromData(data, disposition, contentType, encoding);
}

// The texts of a mail that are no files, read in their charsets.
QString textOf(const QMailMessagePartContainer &container)
{
    if (container.multipartType() == QMailMessagePartContainer::MultipartNone)
        return container.contentType().type() == "text" ? container.body().data() : QString();
    QString text;
    for (uint i = 0; i < container.partCount(); ++i) {
        const QMailMessagePart &part = container.partAt(i);
        if (part.contentDisposition().filename().isEmpty())
            text += textOf(part);
    }
    return text;
}

// The decoded parts of a mail that carry a file name, by name.
QHash<QString, QByteArray> filesOf(const QMailMessagePartContainer &container)
{
    QHash<QString, QByteArray> files;
    for (uint i = 0; i < container.partCount(); ++i) {
        const QMailMessagePart &part = container.partAt(i);
        if (part.multipartType() != QMailMessagePartContainer::MultipartNone)
            files.insert(filesOf(part));
        else if (!part.contentDisposition().filename().isEmpty())
            files.insert(QString::fromUtf8(part.contentDisposition().filename()),
                         part.body().data(QMailMessageBody::Decoded));
    }
    return files;
}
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
    void storedBytesArriveUnchanged_data();
    void storedBytesArriveUnchanged();
    void textArrivesWithItsEmptyLines_data();
    void textArrivesWithItsEmptyLines();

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

void tst_DaemonSendMail::storedBytesArriveUnchanged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sourceGone");
    QTest::addColumn<bool>("sourceAttachment");
    QTest::addColumn<int>("status");

    QTest::newRow("send-mail") << QStringLiteral("send") << false << false << 0;
    QTest::newRow("smart-reply") << QStringLiteral("reply") << false << false << 0;
    QTest::newRow("smart-forward") << QStringLiteral("forward") << false << false << 0;
    // The server no longer has the source: the whole mail goes.
    QTest::newRow("forward-falls-back-to-send-mail") << QStringLiteral("forward") << true << false << 0;
    // The source's attachment was never downloaded: nothing would fill it.
    QTest::newRow("fall-back-without-source-attachment-sends-nothing")
            << QStringLiteral("forward") << true << true << -12;
}

// The recipient gets the 8-bit text and the files with zero bytes as the
// store holds them, whatever command carries them.
void tst_DaemonSendMail::storedBytesArriveUnchanged()
{
    QFETCH(QString, kind);
    QFETCH(bool, sourceGone);
    QFETCH(bool, sourceAttachment);
    QFETCH(int, status);
    if (sourceGone)
        EAS_SKIP_ON_SERVER(mServer, RealServer::Sogo, "answers a smart forward of a mail it no longer has as sent");

    QMailMessageId answered;
    QString originalToken;
    QString why;
    if (kind != QLatin1String("send")) {
        originalToken = RealServer::newToken("dbytesorig");
        mTokens.append(originalToken);
        QByteArray original = "From: " + mCarol.address.toUtf8() + "\r\nTo: " + mBob.address.toUtf8()
                + "\r\nSubject: Question " + originalToken.toUtf8() + "\r\nMIME-Version: 1.0\r\n";
        if (sourceAttachment) {
            original += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\nOriginal text of " + originalToken.toUtf8()
                    + "\r\n--b1\r\nContent-Type: text/plain; name=\"agenda.txt\"\r\n"
                      "Content-Disposition: attachment; filename=\"agenda.txt\"\r\n\r\nAgenda\r\n--b1--\r\n";
        } else {
            original += "Content-Type: text/plain; charset=utf-8\r\n\r\nOriginal text of " + originalToken.toUtf8()
                    + "\r\n";
        }
        QVERIFY2(mServer.sendMail(mCarol.address, mBob.address, original, &why), qPrintable(why));
        answered = syncUntilStored(originalToken);
        QVERIFY(answered.isValid());
        if (sourceGone)
            mServer.deleteMail({mBob.name}, {originalToken});
    }

    const QString token = RealServer::newToken("dbytes");
    mTokens.append(token);
    QMailMessage message = outgoing(QStringLiteral("Bytes ") + token, QString());
    message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
    message.appendPart(QMailMessagePart::fromData(
            kLatin1Text, QMailMessageContentDisposition(QMailMessageContentDisposition::None),
            QMailMessageContentType("text/plain; charset=iso-8859-1"), QMailMessageBody::EightBit));
    message.appendPart(filePart(kTextFile, "text/plain; charset=iso-8859-1", "notes.txt", QMailMessageBody::EightBit));
    message.appendPart(filePart(kBinaryFile, "application/pdf", "report.pdf", QMailMessageBody::Base64));
    if (answered.isValid()) {
        message.setInResponseTo(answered);
        message.setResponseType(kind == QLatin1String("forward") ? QMailMessage::Forward : QMailMessage::Reply);
        message.appendPart(QMailMessagePart::fromMessageReference(
                answered, QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
                QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
    }
    QVERIFY(QMailStore::instance()->addMessage(&message));

    QCOMPARE(run(mDaemon.proxy()->sendMail(mAccount, message.id().toULongLong())), status);
    QCOMPARE(mDaemon.process()->errorOutput().contains(QStringLiteral("Trying a simple SendMail command instead")),
             sourceGone);
    if (status != 0) {
        // Nothing went: no empty file named after the server's reference.
        QList<QByteArray> none;
        QVERIFY2(mServer.imapMessages(mCarol.name, mCarol.password, QStringLiteral("INBOX"), token, &none, &why),
                 qPrintable(why));
        QVERIFY(none.isEmpty());
        return;
    }
    const QList<QByteArray> arrived = carolsMail(token);
    QCOMPARE(arrived.size(), 1);
    // Servers may choose another transfer encoding, and Horde rebuilds a
    // smart reply's text in UTF-8: what must arrive is the same text and
    // each file byte for byte.
    const QMailMessage received = QMailMessage::fromRfc2822(arrived.first());
    const bool sogo = mServer.kind() == RealServer::Sogo;
    if (sogo)
        QEXPECT_FAIL("", "SOGo re-encodes 8-bit Latin-1 text as UTF-8 and keeps the Latin-1 label", Continue);
    QVERIFY2(textOf(received).contains(QString::fromLatin1(kLatin1Text)), arrived.first().constData());
    const QHash<QString, QByteArray> files = filesOf(received);
    if (sogo)
        QEXPECT_FAIL("", "SOGo re-encodes an 8-bit text file as UTF-8, its zero byte as 0x80", Continue);
    QCOMPARE(files.value(QStringLiteral("notes.txt")).toHex(), kTextFile.toHex());
    QCOMPARE(files.value(QStringLiteral("report.pdf")).toHex(), kBinaryFile.toHex());
    if (answered.isValid())
        QVERIFY2(arrived.first().contains(originalToken.toLatin1()), arrived.first().constData());
}

void tst_DaemonSendMail::textArrivesWithItsEmptyLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("encoding");

    QTest::newRow("leading-empty-line-8bit") << QByteArray("\r\nDear Carol,\r\nthe figures\r\n")
                                             << int(QMailMessageBody::EightBit);
    QTest::newRow("leading-empty-line-quoted-printable") << QByteArray("\r\n\r\nDear Carol,\r\n")
                                                         << int(QMailMessageBody::QuotedPrintable);
    QTest::newRow("only-a-line-break-quoted-printable") << QByteArray("\r\n") << int(QMailMessageBody::QuotedPrintable);
}

// The recipient reads the text as the sender wrote it: an empty line it
// starts with, or a text of one line break, is no end of the mail's head.
void tst_DaemonSendMail::textArrivesWithItsEmptyLines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, encoding);

    const QString token = RealServer::newToken("dlines");
    mTokens.append(token);
    QMailMessage message = outgoing(QStringLiteral("Lines ") + token, QString());
    message.setPlainTextBody(QMailMessageBody::fromData(text, QMailMessageContentType("text/plain; charset=UTF-8"),
                                                        QMailMessageBody::TransferEncoding(encoding)));
    QVERIFY(QMailStore::instance()->addMessage(&message));

    QCOMPARE(run(mDaemon.proxy()->sendMail(mAccount, message.id().toULongLong())), 0);
    const QList<QByteArray> arrived = carolsMail(token);
    QCOMPARE(arrived.size(), 1);
    // As it came, not as a reader makes it out; the text is ASCII, so its
    // encoded form is the text itself. Both servers' mail transport ends it
    // with one line break more.
    const QByteArray &mail = arrived.first();
    QCOMPARE(mail.mid(mail.indexOf("\r\n\r\n") + 4), text + "\r\n");
}

QTEST_MAIN(tst_DaemonSendMail)
#include "tst_daemonsendmail.moc"

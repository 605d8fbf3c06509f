/*
 * Drives the real mail-sending commands over the network and judges them by the message that comes
 * out at the other end, not only by the status they report. A test row starts an account at a
 * fixed protocol version, builds MIME by hand, hands it to a command through a storage double and
 * then polls the recipient's mailbox. The reply and forward rows first need a mail the server
 * already knows, so they send one and find its ids through FolderSync and Sync. Commands and
 * tokens are collected in members while a test runs, because a failed check leaves the function at
 * once and only the clean-up after it can still release them.
 */
#include "commandfixture.h"
#include "easaccount.h"
#include "enginefixture.h"
#include "foldersynccommand.h"
#include "mailstoragedouble.h"
#include "realserver.h"
#include "sendmailcommand.h"
#include "smartforwardcommand.h"
#include "smartreplycommand.h"
#include "synccommand.h"

#include <QElapsedTimer>
#include <QtTest>

// Sending against the loopback ActiveSync server: carol sends, and what bob
// gets is read over IMAP without touching his mailbox. Every mail carries a
// token of its own in its subject, and only mails with it are looked at; they
// go again from bob's inbox and carol's, and from carol's Sent.
namespace {
// Only a key that joins the storage double to the command reading from it. Each send fills a new
// storage, so the same id can serve every mail.
const quint64 kMessageId = 4711;
// Milliseconds, compared with QElapsedTimer::elapsed().
const int kDeliveryTimeout = 30000;

// The first part of the message whose headers hold the text, decoded when it
// is base64; null when there is none.
QByteArray partBody(const QByteArray &message, const QByteArray &headerText)
{
    // The match is case-sensitive and takes the first hit, so the text has to be one that first
    // occurs in the headers of the wanted part.
    const int at = message.indexOf(headerText);
    if (at < 0)
        return QByteArray();
    const int bodyStart = message.indexOf("\r\n\r\n", at);
    if (bodyStart < 0)
        return QByteArray();
    // Goes back to the boundary line before the match, so that headers standing above the matched
    // one are seen too. Without a boundary this is -1, and mid() then starts at the beginning of
    // the message: with bodyStart at 200, mid(-1, 201) yields the first 200 bytes.
    const int partStart = message.lastIndexOf("\r\n--", at);
    const QByteArray headers = message.mid(partStart, bodyStart - partStart).toLower();
    // The 4 skips the blank line's "\r\n\r\n". The line break before the next boundary belongs to
    // the boundary, so it is not counted as body; a message without a further boundary is read to
    // its end.
    int bodyEnd = message.indexOf("\r\n--", bodyStart + 4);
    if (bodyEnd < 0)
        bodyEnd = message.size();
    const QByteArray body = message.mid(bodyStart + 4, bodyEnd - bodyStart - 4);
    if (headers.contains("content-transfer-encoding: base64"))
        return QByteArray::fromBase64(QByteArray(body).replace("\r\n", ""));
    return body;
}
} // namespace

// QtTest finds the private slots by name: a slot ending in _data fills the table for the test of
// the same name, and init() and cleanup() run around each row, not just around each function.
class tst_ComposeMailRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sentMailArrivesIntact_data();
    void sentMailArrivesIntact();
    void serverCompletesReplyAndForward_data();
    void serverCompletesReplyAndForward();
    void recipientOutsideTheDomainIsRefused_data();
    void recipientOutsideTheDomainIsRefused();

private:
    void addVersionRows();
    EasAccount *startCarol(EasAccount::ProtocolVersion version);
    // A mail from carol with a text body and one attachment, as a mail client
    // would write it; the texts hold the token.
    QByteArray mailText(const QString &to, const QString &subject, const QString &token) const;
    // Sends carol's mail through the store; false when it did not go out.
    bool sendMail(EasAccount *account, const QByteArray &mime, int *status);
    // The messages of the user's inbox whose subject holds the token, once
    // there is one (empty after the time-out).
    QList<QByteArray> waitForMail(const QString &user, const QString &password, const QString &token);
    // A new token, in the list of subjects the clean-up removes.
    QString newToken(const char *prefix);
    // A mail from carol to herself in her inbox, as the server knows it.
    bool sourceMail(EasAccount *account, QString *collectionId, QString *serverId, QString *token);

    // Lives as long as the test object, while the engine, the commands and the tokens below last
    // for one row.
    RealServer mServer;
    QString mCarol, mCarolPassword, mCarolAddress;
    QString mBob, mBobPassword, mBobAddress;
    QScopedPointer<EngineFixture> mEngine;
    // Owns the commands, which are created without a parent. They stay alive after they finish
    // because their status and results are read afterwards.
    QList<QObject *> mCommands;
    QStringList mTokens;
};

void tst_ComposeMailRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mCarol = mServer.value(QStringLiteral("EAS_USER3"));
    mCarolPassword = mServer.value(QStringLiteral("EAS_PASSWORD3"));
    mCarolAddress = mServer.value(QStringLiteral("EAS_EMAIL3"));
    mBob = mServer.value(QStringLiteral("EAS_USER2"));
    mBobPassword = mServer.value(QStringLiteral("EAS_PASSWORD2"));
    mBobAddress = mServer.value(QStringLiteral("EAS_EMAIL2"));
    QVERIFY(!mCarol.isEmpty() && !mBob.isEmpty() && !mBobAddress.isEmpty());
}

// Every row gets an engine of its own, so no account or sync state is carried from one protocol
// version to the next.
void tst_ComposeMailRealServer::init()
{
    EasTest::becomeNewDevice();
    mEngine.reset(new EngineFixture);
}

void tst_ComposeMailRealServer::cleanup()
{
    // The commands go first, while the engine whose account they were made for still exists. The
    // tokens are cleared only after deleteMail() has used them to find the mails.
    qDeleteAll(mCommands);
    mCommands.clear();
    mEngine.reset();
    mServer.deleteMail({mBob, mCarol}, mTokens);
    mTokens.clear();
}

// Registers the token before anything is sent with it, so the mail is removed even when the test
// fails halfway.
QString tst_ComposeMailRealServer::newToken(const char *prefix)
{
    const QString token = RealServer::newToken(prefix);
    mTokens.append(token);
    return token;
}

void tst_ComposeMailRealServer::addVersionRows()
{
    // The enum travels as a plain int, which QtTest can store without a metatype of its own; the
    // tests cast it back after QFETCH.
    QTest::addColumn<int>("version");
    QTest::newRow("composemail-14.1") << int(EasAccount::ProtocolVersion14_1);
    QTest::newRow("raw-mime-12.1") << int(EasAccount::ProtocolVersion12_1);
}

// Null when the account did not start, which callers must check. The version is set after the
// start, so the row decides which protocol the following commands use. Port 80 applies only when
// the server's URL names none.
EasAccount *tst_ComposeMailRealServer::startCarol(EasAccount::ProtocolVersion version)
{
    const QUrl url = mServer.url();
    EasAccount *account = EasTest::startServerAccount(*mEngine, url.host(), url.port(80), false, mCarol,
                                                      mCarolPassword);
    if (account)
        account->setProtocolVersion(version);
    return account;
}

// Builds a multipart/mixed message with two parts: 8-bit text and a base64 attachment. The token
// is in the boundary, the Message-ID, the body, the file name and the attachment, so no two mails
// share them. The subject is written as raw UTF-8 without header encoding, so callers keep it to
// ASCII.
QByteArray tst_ComposeMailRealServer::mailText(const QString &to, const QString &subject,
                                               const QString &token) const
{
    const QByteArray boundary = "=-" + token.toLatin1();
    // The bare "\n" line ends are covered by base64, so they are not exposed to line-ending
    // conversion on the way and the received bytes can be compared exactly.
    const QByteArray attachment = QByteArrayLiteral("Attached notes of ") + token.toLatin1() + "\nline two\n";
    QByteArray mime;
    mime += "From: " + mCarolAddress.toUtf8() + "\r\n";
    mime += "To: " + to.toUtf8() + "\r\n";
    mime += "Subject: " + subject.toUtf8() + "\r\n";
    mime += "Message-ID: <" + token.toLatin1() + "@example.test>\r\n";
    mime += "MIME-Version: 1.0\r\n";
    mime += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    mime += "--" + boundary + "\r\n";
    mime += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    mime += "Body of " + token.toLatin1() + "\r\n";
    mime += "--" + boundary + "\r\n";
    mime += "Content-Type: text/plain; name=\"notes-" + token.toLatin1() + ".txt\"\r\n";
    mime += "Content-Disposition: attachment; filename=\"notes-" + token.toLatin1() + ".txt\"\r\n";
    mime += "Content-Transfer-Encoding: base64\r\n\r\n";
    mime += attachment.toBase64() + "\r\n";
    // The trailing "--" marks the last boundary; partBody() finds the end of the attachment at
    // this line.
    mime += "--" + boundary + "--\r\n";
    return mime;
}

bool tst_ComposeMailRealServer::sendMail(EasAccount *account, const QByteArray &mime, int *status)
{
    // Must hold the MIME under the id before the command starts, as the command gets only the id
    // and no text.
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    storage->setMime(kMessageId, mime);
    auto *command = new OnMailStorage<SendMailCommand>(storage, account->id(), kMessageId, true, nullptr);
    mCommands.append(command);
    // The spy is attached before start(), so an end that comes early is not missed.
    FinishedSpy finished(command);
    command->start();
    const bool ended = finished.waitForEnd();
    *status = command->status();
    // A time-out and a reported failure both give false; the status, written in either case, is
    // what tells callers more.
    return ended && finished.success();
}

QList<QByteArray> tst_ComposeMailRealServer::waitForMail(const QString &user, const QString &password,
                                                         const QString &token)
{
    QElapsedTimer timer;
    timer.start();
    QList<QByteArray> messages;
    QString why;
    // Delivery goes through the server's mail transport: poll until it lands.
    while (timer.elapsed() < kDeliveryTimeout) {
        // A failed IMAP query is logged and tried again like an empty answer, so a passing
        // connection problem does not end the wait.
        if (!mServer.imapMessages(user, password, QStringLiteral("INBOX"), token, &messages, &why))
            qWarning() << why;
        else if (!messages.isEmpty())
            break;
        // Keeps the event loop running between polls, unlike a plain sleep.
        QTest::qWait(200);
    }
    return messages;
}

// Works in three steps: send and wait for delivery, look up the inbox's id with FolderSync, then
// page through Sync until a subject holds the token. The ids are usable only when it returns true;
// the token is set in any case.
bool tst_ComposeMailRealServer::sourceMail(EasAccount *account, QString *collectionId, QString *serverId,
                                           QString *token)
{
    *token = newToken("source");
    int status = 0;
    // Waiting over IMAP first means that a later miss in Sync is not just a mail still on its way.
    if (!sendMail(account, mailText(mCarolAddress, QStringLiteral("Source ") + *token, *token), &status)
        || waitForMail(mCarol, mCarolPassword, *token).isEmpty()) {
        qWarning() << "no source mail, status" << status;
        return false;
    }

    auto *folderSync = new FolderSyncCommand(account->id(), nullptr);
    mCommands.append(folderSync);
    // Key "0" asks for the whole folder hierarchy, so the inbox is among the added items. Status 1
    // is FolderSync's success value, unlike the 0 the sending commands are checked for.
    folderSync->setSyncKey(QStringLiteral("0"));
    FinishedSpy folderSyncFinished(folderSync);
    folderSync->start();
    if (!folderSyncFinished.waitForEnd() || folderSync->status() != 1)
        return false;
    for (const EasFolderItem &folder : folderSync->addedItems()) {
        if (folder.type() == EasFolderItem::DefaultInboxFolder)
            *collectionId = folder.serverId();
    }

    SyncCollection collection;
    collection.setId(*collectionId);
    collection.setSyncKey(QStringLiteral("0"));
    // The first round, with key "0", fetches a sync key; the later ones ask for up to 100 changes
    // each. The bound of 50 keeps a server that always promises more from looping forever: 49
    // rounds of 100 cover 4900 changes.
    for (int round = 0; round < 50; ++round) {
        auto *sync = new SyncCommand(account->id(), nullptr);
        mCommands.append(sync);
        sync->addCollection(collection);
        FinishedSpy finished(sync);
        sync->start();
        if (!finished.waitForEnd() || !finished.success() || sync->responseCollections().isEmpty())
            return false;
        const SyncCollection reply = sync->responseCollections().first();
        for (const EasEmailItem &mail : reply.addedEmails()) {
            if (mail.subject().contains(*token)) {
                *serverId = mail.serverId();
                return true;
            }
        }
        // An empty first reply is normal, as it only hands out the key, so it must not end the
        // search. Later, the loop stops only when a reply has no mails and announces no more; an
        // empty page with more to come goes on.
        if (round > 0 && !reply.moreAvailable() && reply.addedEmails().isEmpty())
            break;
        // Each round must continue from the key of the last reply, or the server would not move on
        // to the next page.
        collection.setSyncKey(reply.syncKey());
        collection.setGetChanges(true);
        collection.setWindowSize(100);
    }
    qWarning() << "the source mail is not in the inbox's Sync";
    return false;
}

void tst_ComposeMailRealServer::sentMailArrivesIntact_data()
{
    addVersionRows();
}

void tst_ComposeMailRealServer::sentMailArrivesIntact()
{
    QFETCH(int, version);
    EasAccount *account = startCarol(EasAccount::ProtocolVersion(version));
    QVERIFY(account);

    const QString token = newToken("send");
    int status = -1;
    QVERIFY2(sendMail(account, mailText(mBobAddress, QStringLiteral("Send ") + token, token), &status),
             qPrintable(QString::number(status)));
    QCOMPARE(status, 0);

    const QList<QByteArray> arrived = waitForMail(mBob, mBobPassword, token);
    // Also guards first() below, since an empty list after the time-out fails here.
    QCOMPARE(arrived.size(), 1);
    const QByteArray &mail = arrived.first();
    QVERIFY2(mail.contains("Subject: Send " + token.toLatin1()), mail.constData());
    // The text is only searched for, which tolerates line breaks added around it in transport; the
    // attachment below must match byte for byte.
    QVERIFY2(partBody(mail, "charset=utf-8").contains("Body of " + token.toLatin1()), mail.constData());
    QCOMPARE(partBody(mail, "filename=\"notes-" + token.toLatin1() + ".txt\""),
             "Attached notes of " + token.toLatin1() + "\nline two\n");
}

void tst_ComposeMailRealServer::serverCompletesReplyAndForward_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("forward");

    QTest::newRow("reply-14.1") << int(EasAccount::ProtocolVersion14_1) << false;
    QTest::newRow("forward-14.1") << int(EasAccount::ProtocolVersion14_1) << true;
    QTest::newRow("reply-12.1") << int(EasAccount::ProtocolVersion12_1) << false;
    QTest::newRow("forward-12.1") << int(EasAccount::ProtocolVersion12_1) << true;
}

void tst_ComposeMailRealServer::serverCompletesReplyAndForward()
{
    QFETCH(int, version);
    QFETCH(bool, forward);
    EasAccount *account = startCarol(EasAccount::ProtocolVersion(version));
    QVERIFY(account);
    QString collectionId, serverId, sourceToken;
    QVERIFY(sourceMail(account, &collectionId, &serverId, &sourceToken));

    // Only the new text: the server adds the source from its own copy.
    const QString token = newToken(forward ? "forward" : "reply");
    // Differs from the source's token, so the poll of bob's inbox can only match this new mail.
    const QString subject = (forward ? QStringLiteral("Fwd: ") : QStringLiteral("Re: ")) + token;
    QByteArray mime;
    mime += "From: " + mCarolAddress.toUtf8() + "\r\nTo: " + mBobAddress.toUtf8() + "\r\n";
    mime += "Subject: " + subject.toUtf8() + "\r\nMIME-Version: 1.0\r\n";
    mime += "Content-Type: text/plain; charset=utf-8\r\n\r\nNew text of " + token.toLatin1() + "\r\n";
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    storage->setMime(kMessageId, mime);
    // The common base type lets reply and forward share everything after construction.
    SmartMailCommand *command = nullptr;
    if (forward)
        command = new OnMailStorage<SmartForwardCommand>(storage, account->id(), kMessageId, nullptr, false, false);
    else
        command = new OnMailStorage<SmartReplyCommand>(storage, account->id(), kMessageId, nullptr, false, false);
    // Names the original by folder and item id, the pair sourceMail() found through Sync; it has
    // to be set before start().
    command->setSource(collectionId, serverId, QDateTime());
    mCommands.append(command);
    FinishedSpy finished(command);
    command->start();
    QVERIFY(finished.waitForEnd());
    QVERIFY2(finished.success(), qPrintable(QString::number(command->status())));
    QCOMPARE(command->status(), 0);

    const QList<QByteArray> arrived = waitForMail(mBob, mBobPassword, token);
    QCOMPARE(arrived.size(), 1);
    const QByteArray &mail = arrived.first();
    QVERIFY2(mail.contains("New text of " + token.toLatin1()), mail.constData());
    // The source's token is nowhere in the MIME built above, so finding it shows that the server
    // added the original.
    QVERIFY2(mail.contains(sourceToken.toLatin1()), mail.constData());
}

void tst_ComposeMailRealServer::recipientOutsideTheDomainIsRefused_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("status");

    // Below 14.0 there is no ComposeMail reply: SOGo refuses with HTTP 500,
    // Horde answers with a SendMail status all the same.
    QTest::newRow("composemail-14.1") << int(EasAccount::ProtocolVersion14_1) << 120;
    // The 10000 range carries Qt's network error, not the HTTP code:
    // QNetworkReply::InternalServerError is 401 for an HTTP 500, so the expected value is 10401.
    QTest::newRow("raw-mime-12.1") << int(EasAccount::ProtocolVersion12_1)
                                   << (mServer.kind() == RealServer::Horde
                                               ? 120 : 10000 + int(QNetworkReply::InternalServerError));
}

void tst_ComposeMailRealServer::recipientOutsideTheDomainIsRefused()
{
    QFETCH(int, version);
    QFETCH(int, status);
    EasAccount *account = startCarol(EasAccount::ProtocolVersion(version));
    QVERIFY(account);

    // The server's mail transport takes no recipient outside its domain.
    const QString token = newToken("outside");
    int sendStatus = 0;
    // The .invalid domain is reserved and never resolves, so no real mailbox can be reached. A
    // false result alone could also be a time-out; the status compared next ties it to the
    // refusal.
    QVERIFY(!sendMail(account, mailText(QStringLiteral("nobody@elsewhere.invalid"), token, token), &sendStatus));
    QCOMPARE(sendStatus, status);
}

// Runs on a QCoreApplication, which gives network and timers an event loop without needing a
// display. The moc include follows because the Q_OBJECT class is defined in this source file, not
// in a header.
QTEST_GUILESS_MAIN(tst_ComposeMailRealServer)
#include "tst_composemailrealserver.moc"

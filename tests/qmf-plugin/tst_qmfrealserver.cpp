#include "accountsfixture.h"
#include "actionwatch.h"
#include "cuttingproxy.h"
#include "daemonprocess.h"
#include "exchangeactivesync.h"
#include "messageserverhost.h"
#include "realserver.h"
#include "realserverdaemon.h"

#include <qmailretrievalaction.h>
#include <qmailsearchaction.h>
#include <qmailstorageaction.h>
#include <qmailstore.h>
#include <qmailtransmitaction.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The mail apps' road end to end: clients' actions through the message
// server, which loads the built plug-in, to the daemon program and the
// loopback ActiveSync server, as dave (through a proxy that can hold a
// reply back or break an exchange). dave's mailbox holds mail of other
// tests: this one looks only at its own subject tokens, sends only to carol,
// and removes its mail again.
namespace {
const int kTimeout = 90000;
const int kAttachmentSize = 150 * 1024;
} // namespace

class tst_QmfRealServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void retrievesFoldersAndInboxWithProgress();
    void downloadsPartAndMessage();
    void searchKeepsToItsLimit();
    void transmitReachesCarolOnce();
    void brokenSendReachesCarolOnce_data();
    void brokenSendReachesCarolOnce();
    void foldersCreatedRenamedMovedDeleted();
    void daemonStoppedMidActionEndsIt();
    void daemonKilledWithASendSendsOnce_data();
    void daemonKilledWithASendSendsOnce();
    // Last: it runs the daemon without copies in Sent Items for a while.
    void unconfirmedSendWithoutCopyLeavesTheOutbox();

private:
    // Waits for the action's one end: whether it succeeded.
    static bool run(ActionWatch *watch);
    QMailFolderId folderNamed(const QString &name) const;
    QMailMessageIdList messagesWith(const QString &subject) const;
    // Retrieves the inbox until the token's mail is stored, gathering the
    // retrievals' progress.
    QMailMessageId retrieveUntilStored(const QString &subject, QList<QPair<uint, uint>> *progress = nullptr);
    // A message to carol in dave's Outbox, answering or forwarding the
    // message when it is valid.
    QMailMessageId queueForCarol(const QString &subject, QMailMessage::ResponseType response = QMailMessage::NoResponse,
                                 const QMailMessageId &answered = QMailMessageId());
    // How many mails whose subject holds the text are in the mailbox, once
    // there is one.
    int countOnServer(const QString &user, const QString &password, const QString &mailbox, const QString &subject);
    // A new daemon over the account, with the server keeping copies of the
    // sent mails or not.
    bool restartSavingInSent(bool save, QString *why);

    RealServer mServer;
    RealServer::User mDave, mCarol;
    QString mToken;
    // Subjects of the mails sent besides the token's.
    QStringList mSubjects;
    QByteArray mAttachment;
    std::unique_ptr<CuttingProxy> mProxy;
    RealServerDaemon mDaemon;
    std::unique_ptr<MessageServerHost> mHost;
    QMailAccountId mAccount;
};

void tst_QmfRealServer::initTestCase()
{
    EAS_REQUIRE_REAL_SERVER(mServer);
    mDave = mServer.user(QStringLiteral("4"));
    mCarol = mServer.user(QStringLiteral("3"));
    QVERIFY(!mDave.name.isEmpty() && !mCarol.name.isEmpty());
    mToken = RealServer::newToken("tqmf");

    // Two mails that a search finds, one with an attachment.
    mAttachment = QByteArray(kAttachmentSize, '\0');
    QRandomGenerator generator(7);
    for (char &byte : mAttachment)
        byte = char(generator.bounded(256));
    QByteArray lines;
    const QByteArray base64 = mAttachment.toBase64();
    for (int at = 0; at < base64.size(); at += 76)
        lines += base64.mid(at, 76) + "\r\n";
    const QByteArray from = mServer.value(QStringLiteral("EAS_EMAIL1")).toUtf8();
    for (int i = 1; i <= 2; ++i) {
        const QByteArray boundary = "b-" + mToken.toLatin1();
        const QByteArray mime = "From: " + from + "\r\nTo: " + mDave.address.toUtf8() + "\r\nSubject: "
                + mToken.toUtf8() + " Rechnung " + QByteArray::number(i) + "\r\nMessage-ID: <" + mToken.toLatin1()
                + QByteArray::number(i) + "@example.test>\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary
                + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nZahlung " + mToken.toLatin1() + "\r\n--"
                + boundary + "\r\nContent-Type: application/octet-stream; name=\"beleg.bin\"\r\n"
                  "Content-Disposition: attachment; filename=\"beleg.bin\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" + lines + "--" + boundary + "--\r\n";
        QString why;
        QVERIFY2(mServer.sendMail(QString::fromUtf8(from), mDave.address, mime, &why), qPrintable(why));
    }

    mProxy.reset(new CuttingProxy(mServer.url().host(), quint16(mServer.url().port(80))));
    QVERIFY(mProxy->isListening());
    RealServerDaemon::Options options;
    options.port = mProxy->port();
    options.withAddress = true;
    // The server keeps a copy of each sent mail, by which the daemon tells
    // whether a broken send went.
    options.mailSettings.insert(QStringLiteral("save_in_sent_items"), true);
    options.timeScale = QStringLiteral("0.02");
    QString why;
    QVERIFY2(mDaemon.start(mServer, QStringLiteral("4"), &why, options), qPrintable(why));
    mAccount = QMailAccountId(mDaemon.accountId());
    QCOMPARE(QMailAccount(mAccount).fromAddress().address(), mDave.address);
    mHost.reset(new MessageServerHost(QStringLiteral(EAS_QMF_PLUGINS_DIR)));
    QVERIFY(mHost->start());
    QVERIFY(mHost->service(mAccount));
}

void tst_QmfRealServer::cleanupTestCase()
{
    mHost.reset();
    mDaemon.stop();
    mServer.deleteMail({mDave.name, mCarol.name}, QStringList{mToken} + mSubjects);
}

bool tst_QmfRealServer::run(ActionWatch *watch)
{
    return watch->waitForEnd(kTimeout) && watch->succeeded();
}

QMailFolderId tst_QmfRealServer::folderNamed(const QString &name) const
{
    QMailStore *store = QMailStore::instance();
    for (const QMailFolderId &id : store->queryFolders(QMailFolderKey::parentAccountId(mAccount))) {
        if (store->folder(id).displayName() == name)
            return id;
    }
    return QMailFolderId();
}

QMailMessageIdList tst_QmfRealServer::messagesWith(const QString &subject) const
{
    QMailMessageIdList matching;
    for (const QMailMessageId &id : QMailStore::instance()->queryMessages(QMailMessageKey::parentAccountId(mAccount))) {
        if (QMailMessageMetaData(id).subject().contains(subject))
            matching.append(id);
    }
    return matching;
}

QMailMessageId tst_QmfRealServer::retrieveUntilStored(const QString &subject, QList<QPair<uint, uint>> *progress)
{
    const QMailFolderId inbox = QMailAccount(mAccount).standardFolder(QMailFolder::InboxFolder);
    QElapsedTimer timer;
    timer.start();
    // Delivery over SMTP takes a moment.
    while (inbox.isValid() && timer.elapsed() < kTimeout) {
        QMailRetrievalAction action;
        ActionWatch watch(&action);
        action.retrieveMessageList(mAccount, inbox);
        if (!run(&watch))
            return QMailMessageId();
        if (progress)
            *progress += watch.progress();
        // The inbox's mail, not a search's copy of it.
        for (const QMailMessageId &found : messagesWith(subject)) {
            if (QMailMessageMetaData(found).parentFolderId() == inbox)
                return found;
        }
        QTest::qWait(500);
    }
    return QMailMessageId();
}

void tst_QmfRealServer::retrievesFoldersAndInboxWithProgress()
{
    QMailRetrievalAction folders;
    ActionWatch watch(&folders);
    folders.retrieveFolderList(mAccount, QMailFolderId());
    QVERIFY2(run(&watch), qPrintable(mDaemon.process()->errorOutput().right(3000)));
    QVERIFY(!watch.progress().isEmpty());
    for (const auto &progress : watch.progress())
        QVERIFY(progress.first <= 100 && progress.second == 100);
    QVERIFY(QMailAccount(mAccount).standardFolder(QMailFolder::InboxFolder).isValid());

    QList<QPair<uint, uint>> inboxProgress;
    QVERIFY(retrieveUntilStored(mToken + QStringLiteral(" Rechnung 1"), &inboxProgress).isValid());
    QVERIFY(retrieveUntilStored(mToken + QStringLiteral(" Rechnung 2"), &inboxProgress).isValid());
    QVERIFY(!inboxProgress.isEmpty());
    for (const auto &progress : qAsConst(inboxProgress))
        QVERIFY(progress.first <= 100 && progress.second == 100);
}

void tst_QmfRealServer::downloadsPartAndMessage()
{
    const QMailMessageId message = messagesWith(mToken + QStringLiteral(" Rechnung 1")).value(0);
    QVERIFY(message.isValid());
    const QList<QMailMessagePart::Location> attachments = QMailMessage(message).findAttachmentLocations();
    QCOMPARE(attachments.size(), 1);

    QMailRetrievalAction part;
    ActionWatch partWatch(&part);
    part.retrieveMessagePart(attachments.first());
    QVERIFY(run(&partWatch));
    QVERIFY(!partWatch.progress().isEmpty());
    QCOMPARE(partWatch.progress().last(), qMakePair(100u, 100u));
    QCOMPARE(QMailMessage(message).partAt(attachments.first()).body().data(QMailMessageBody::Decoded), mAttachment);

    const QMailMessageId other = messagesWith(mToken + QStringLiteral(" Rechnung 2")).value(0);
    QVERIFY(other.isValid());
    QMailRetrievalAction whole;
    ActionWatch wholeWatch(&whole);
    whole.retrieveMessages({other}, QMailRetrievalAction::Content);
    QVERIFY(run(&wholeWatch));
    const QMailMessage downloaded(other);
    QVERIFY(downloaded.contentAvailable());
    const QList<QMailMessagePart::Location> parts = downloaded.findAttachmentLocations();
    QCOMPARE(parts.size(), 1);
    QCOMPARE(downloaded.partAt(parts.first()).body().data(QMailMessageBody::Decoded), mAttachment);
}

void tst_QmfRealServer::searchKeepsToItsLimit()
{
    // Two mails hold the text. Limit 0 asks for nothing at all; with a limit
    // the daemon asks for a range of that size, which this server answers
    // with every match all the same.
    for (quint64 limit : {quint64(0), quint64(1), quint64(10)}) {
        QMailSearchAction search;
        ActionWatch watch(&search);
        QSignalSpy matched(&search, &QMailSearchAction::messageIdsMatched);
        search.searchMessages(mAccount, mToken, limit);
        QVERIFY2(run(&watch), qPrintable(QString::number(limit)));
        QCOMPARE(matched.size(), 1);
        const QMailMessageIdList ids = matched.first().first().value<QMailMessageIdList>();
        if (limit == 0)
            QCOMPARE(ids.size(), 0);
        else if (limit >= 2)
            QCOMPARE(ids.size(), 2);
        else
            QVERIFY(!ids.isEmpty());
        for (const QMailMessageId &id : ids)
            QVERIFY(QMailMessageMetaData(id).subject().contains(mToken));
    }
}

void tst_QmfRealServer::transmitReachesCarolOnce()
{
    const QMailMessageId message = queueForCarol(mToken + QStringLiteral(" Grüße an Carol"));
    QVERIFY(message.isValid());

    QMailTransmitAction transmit;
    ActionWatch watch(&transmit);
    QSignalSpy transmitted(&transmit, &QMailTransmitAction::messagesTransmitted);
    transmit.transmitMessages(mAccount);
    QVERIFY2(run(&watch), qPrintable(mDaemon.process()->errorOutput().right(3000)));
    QCOMPARE(transmitted.size(), 1);
    QCOMPARE(transmitted.first().first().value<QMailMessageIdList>(), QMailMessageIdList{message});
    QVERIFY(!(QMailMessageMetaData(message).status() & QMailMessage::Outbox));

    // Nothing is left to send the second time.
    watch.clear();
    transmitted.clear();
    transmit.transmitMessages(mAccount);
    QVERIFY(run(&watch));
    QCOMPARE(transmitted.size(), 0);
    QCOMPARE(countOnServer(mCarol.name, mCarol.password, QStringLiteral("INBOX"), mToken), 1);
}

QMailMessageId tst_QmfRealServer::queueForCarol(const QString &subject, QMailMessage::ResponseType response,
                                                const QMailMessageId &answered)
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(mAccount);
    message.setParentFolderId(QMailAccount(mAccount).standardFolder(QMailFolder::DraftsFolder));
    message.setFrom(QMailAccount(mAccount).fromAddress());
    message.setTo(QMailAddress(QStringLiteral("Carol"), mCarol.address));
    message.setSubject(subject);
    message.setDate(QMailTimeStamp::currentDateTime());
    message.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing | QMailMessage::ContentAvailable, true);
    message.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("Text of ") + subject,
                                                        QMailMessageContentType("text/plain; charset=UTF-8"),
                                                        QMailMessageBody::QuotedPrintable));
    if (answered.isValid()) {
        message.setInResponseTo(answered);
        message.setResponseType(response);
        // Held as a reference: the server adds the answered mail itself.
        message.appendPart(QMailMessagePart::fromMessageReference(
                answered, QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
                QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
    }
    if (!QMailStore::instance()->addMessage(&message))
        return QMailMessageId();
    return message.id();
}

int tst_QmfRealServer::countOnServer(const QString &user, const QString &password, const QString &mailbox,
                                     const QString &subject)
{
    int count = 0;
    QString why;
    QElapsedTimer timer;
    timer.start();
    // Delivery goes through the server's mail transport.
    while (count == 0 && timer.elapsed() < kTimeout) {
        if (!mServer.imapCount(user, password, mailbox, subject, &count, &why)) {
            qWarning() << why;
            return -1;
        }
        if (count == 0)
            QTest::qWait(250);
    }
    return count;
}

void tst_QmfRealServer::brokenSendReachesCarolOnce_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("break_");

    enum { Dropped, NoReplyByte, InsideReply, AfterReply };
    const char *const commands[] = {"SendMail", "SmartReply", "SmartForward"};
    const QPair<const char *, int> breaks[] = {
        {"request-never-reaches-the-server", Dropped},
        {"server-took-it-no-reply-byte", NoReplyByte},
        {"cut-inside-the-reply", InsideReply},
        {"cut-after-the-whole-reply", AfterReply},
    };
    for (const char *command : commands) {
        for (const auto &cut : breaks)
            QTest::addRow("%s-%s", command, cut.first) << QString::fromLatin1(command) << cut.second;
    }
}

// However the connection breaks, the mail reaches carol once, dave's Sent
// Items hold one copy, and the message leaves the Outbox as sent.
void tst_QmfRealServer::brokenSendReachesCarolOnce()
{
    QFETCH(QString, command);
    QFETCH(int, break_);

    QMailMessageId answered;
    QMailMessage::ResponseType response = QMailMessage::NoResponse;
    if (command != QLatin1String("SendMail")) {
        answered = retrieveUntilStored(mToken + QStringLiteral(" Rechnung 1"));
        QVERIFY(answered.isValid());
        response = command == QLatin1String("SmartReply") ? QMailMessage::Reply : QMailMessage::Forward;
    }
    const QString subject = RealServer::newToken("tqcut");
    mSubjects.append(subject);
    const QMailMessageId message = queueForCarol(subject, response, answered);
    QVERIFY(message.isValid());

    const int applied = mProxy->applied();
    switch (break_) {
    case 0:
        mProxy->dropNextRequest(command);
        break;
    case 1:
        mProxy->cutNextReply(command, 0);
        break;
    case 2:
        mProxy->cutNextReply(command, 12);
        break;
    default:
        mProxy->cutNextReply(command, 1 << 20);
        break;
    }
    QMailTransmitAction transmit;
    ActionWatch watch(&transmit);
    QSignalSpy transmitted(&transmit, &QMailTransmitAction::messagesTransmitted);
    QSignalSpy failed(&transmit, &QMailTransmitAction::messagesFailedTransmission);
    transmit.transmitMessages(mAccount);
    QVERIFY2(run(&watch), qPrintable(mDaemon.process()->errorOutput().right(4000)));
    QCOMPARE(mProxy->applied(), applied + 1);
    mProxy->disarm();
    QCOMPARE(failed.size(), 0);
    QCOMPARE(transmitted.size(), 1);
    QCOMPARE(transmitted.first().first().value<QMailMessageIdList>(), QMailMessageIdList{message});
    const QMailMessageMetaData stored(message);
    QVERIFY(!(stored.status() & QMailMessage::Outbox));
    QVERIFY(stored.status() & QMailMessage::Sent);

    QCOMPARE(countOnServer(mCarol.name, mCarol.password, QStringLiteral("INBOX"), subject), 1);
    QCOMPARE(countOnServer(mDave.name, mDave.password, QStringLiteral("Sent"), subject), 1);
    // A later look finds no second copy on its way.
    QTest::qWait(1000);
    QCOMPARE(countOnServer(mCarol.name, mCarol.password, QStringLiteral("INBOX"), subject), 1);
}

void tst_QmfRealServer::foldersCreatedRenamedMovedDeleted()
{
    const QString name = mToken + QStringLiteral(" Ablage");
    const QString renamed = mToken + QStringLiteral(" Älteres");
    const QString parent = mToken + QStringLiteral(" Archiv");
    QMailStorageAction action;
    ActionWatch watch(&action);

    for (const QString &folder : {name, parent}) {
        watch.clear();
        action.onlineCreateFolder(folder, mAccount, QMailFolderId());
        QVERIFY2(run(&watch), qPrintable(mDaemon.process()->errorOutput().right(3000)));
        QVERIFY(folderNamed(folder).isValid());
    }

    const QMailFolderId folder = folderNamed(name);
    watch.clear();
    action.onlineRenameFolder(folder, renamed);
    QVERIFY(run(&watch));
    QCOMPARE(QMailFolder(folder).displayName(), renamed);

    watch.clear();
    action.onlineMoveFolder(folder, folderNamed(parent));
    QVERIFY(run(&watch));
    QCOMPARE(QMailFolder(folder).parentFolderId(), folderNamed(parent));
    QCOMPARE(QMailFolder(folder).displayName(), renamed);

    for (const QString &gone : {renamed, parent}) {
        watch.clear();
        action.onlineDeleteFolder(folderNamed(gone));
        QVERIFY(run(&watch));
        QVERIFY(!folderNamed(gone).isValid());
    }
}

void tst_QmfRealServer::daemonStoppedMidActionEndsIt()
{
    // The server's answer is held back until the daemon is gone.
    const int applied = mProxy->applied();
    mProxy->delayNext(QString(), kTimeout);
    QMailRetrievalAction action;
    ActionWatch watch(&action);
    action.retrieveFolderList(mAccount, QMailFolderId());
    QTRY_COMPARE_WITH_TIMEOUT(mProxy->applied(), applied + 1, kTimeout);
    mDaemon.process()->kill();
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(watch.errorCodes().value(0), QMailServiceAction::Status::ErrNoConnection);
    mProxy->disarm();

    // A new daemon's requests start again at 1: they are its own. Horde
    // answers the FolderSyncs after the folder deletions above with its error
    // page until the daemon starts the hierarchy again, after its resends.
    QString why;
    QVERIFY2(mDaemon.restart(&why, QStringLiteral("0.02")), qPrintable(why));
    watch.clear();
    action.retrieveFolderList(mAccount, QMailFolderId());
    QVERIFY2(run(&watch), qPrintable(mDaemon.process()->errorOutput().right(3000)));
    QCOMPARE(mHost->strayCompletions(), 0);
}

void tst_QmfRealServer::daemonKilledWithASendSendsOnce_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("afterAnswer");
    // The server's answer to a send it took is held back.
    QTest::newRow("SendMail-answer-held") << QStringLiteral("SendMail") << false;
    // The daemon has the server's word that the mail went.
    QTest::newRow("SendMail-answer-read") << QStringLiteral("SendMail") << true;
    QTest::newRow("SmartReply-answer-read") << QStringLiteral("SmartReply") << true;
}

// The daemon goes with a send before it tells the plug-in how it ended: the
// message is reported neither sent nor failed, and the platform's next
// transmission, through a new daemon, ends as sent without sending it again.
void tst_QmfRealServer::daemonKilledWithASendSendsOnce()
{
    QFETCH(QString, command);
    QFETCH(bool, afterAnswer);

    QMailMessageId answered;
    QMailMessage::ResponseType response = QMailMessage::NoResponse;
    if (command == QLatin1String("SmartReply")) {
        answered = retrieveUntilStored(mToken + QStringLiteral(" Rechnung 1"));
        QVERIFY(answered.isValid());
        response = QMailMessage::Reply;
    }
    const QString subject = RealServer::newToken("tqkill");
    mSubjects.append(subject);
    const QMailMessageId message = queueForCarol(subject, response, answered);
    QVERIFY(message.isValid());

    QString why;
    if (afterAnswer) {
        mDaemon.quit();
        QVERIFY2(mDaemon.restart(&why, QStringLiteral("0.02"), {QStringLiteral("EAS_KILL_AFTER_SEND=1")}),
                 qPrintable(why));
    }
    const int applied = mProxy->applied();
    const int sends = mProxy->commands().count(command);
    if (!afterAnswer)
        mProxy->delayNext(command, kTimeout);
    QMailTransmitAction transmit;
    ActionWatch watch(&transmit);
    QSignalSpy transmitted(&transmit, &QMailTransmitAction::messagesTransmitted);
    QSignalSpy failed(&transmit, &QMailTransmitAction::messagesFailedTransmission);
    transmit.transmitMessages(mAccount);
    if (!afterAnswer) {
        QTRY_COMPARE_WITH_TIMEOUT(mProxy->applied(), applied + 1, kTimeout);
        // The server took it: carol has it, and only the answer is held.
        QCOMPARE(countOnServer(mCarol.name, mCarol.password, QStringLiteral("INBOX"), subject), 1);
        mDaemon.process()->kill();
    }
    QVERIFY(watch.waitForEnd(kTimeout));
    QVERIFY(!watch.succeeded());
    // Killed, by itself or by the test.
    QCOMPARE(mDaemon.process()->waitForExit(), -1);
    QCOMPARE(mProxy->commands().count(command), sends + 1);
    QCOMPARE(transmitted.size(), 0);
    QCOMPARE(failed.size(), 0);
    QVERIFY(QMailMessageMetaData(message).status() & QMailMessage::Outbox);
    mProxy->disarm();

    QVERIFY2(mDaemon.restart(&why, QStringLiteral("0.02")), qPrintable(why));
    watch.clear();
    transmit.transmitMessages(mAccount);
    QVERIFY2(run(&watch), qPrintable(mDaemon.process()->errorOutput().right(4000)));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(transmitted.size(), 1);
    QCOMPARE(transmitted.first().first().value<QMailMessageIdList>(), QMailMessageIdList{message});
    QVERIFY(!(QMailMessageMetaData(message).status() & QMailMessage::Outbox));
    // The new daemon sent nothing.
    QCOMPARE(mProxy->commands().count(command), sends + 1);
    QTest::qWait(1000);
    QCOMPARE(countOnServer(mCarol.name, mCarol.password, QStringLiteral("INBOX"), subject), 1);
    QCOMPARE(countOnServer(mDave.name, mDave.password, QStringLiteral("Sent"), subject), 1);
}

bool tst_QmfRealServer::restartSavingInSent(bool save, QString *why)
{
    mDaemon.quit();
    mDaemon.accounts()->setValues(Accounts::AccountId(mAccount.toULongLong()),
                                  ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas")),
                                  {{QStringLiteral("save_in_sent_items"), save}});
    return mDaemon.restart(why, QStringLiteral("0.02"));
}

// Without a copy in Sent Items nothing can tell whether a broken send went:
// the message leaves the Outbox, marked for the user to decide, and the
// platform's next transmission does not send it again.
void tst_QmfRealServer::unconfirmedSendWithoutCopyLeavesTheOutbox()
{
    QString why;
    QVERIFY2(restartSavingInSent(false, &why), qPrintable(why));
    const QString subject = RealServer::newToken("tqnocopy");
    mSubjects.append(subject);
    const QMailMessageId message = queueForCarol(subject);
    QVERIFY(message.isValid());

    const int sends = mProxy->commands().count(QStringLiteral("SendMail"));
    // The server takes the mail; its answer never comes.
    mProxy->cutNextReply(QStringLiteral("SendMail"), 0);
    QMailTransmitAction transmit;
    ActionWatch watch(&transmit);
    QSignalSpy transmitted(&transmit, &QMailTransmitAction::messagesTransmitted);
    QSignalSpy failed(&transmit, &QMailTransmitAction::messagesFailedTransmission);
    transmit.transmitMessages(mAccount);
    QVERIFY(watch.waitForEnd(kTimeout));
    mProxy->disarm();
    QVERIFY(!watch.succeeded());
    QCOMPARE(transmitted.size(), 0);
    QCOMPARE(failed.size(), 0);
    const QMailMessage stored(message);
    QVERIFY(!(stored.status() & QMailMessage::Outbox));
    QVERIFY(stored.status() & QMailMessage::Draft);
    QCOMPARE(stored.customField(ExchangeActiveSync::MESSAGE_SEND_UNCONFIRMED_FIELD), QStringLiteral("1"));

    watch.clear();
    transmit.transmitMessages(mAccount);
    QVERIFY(run(&watch));
    QCOMPARE(transmitted.size(), 0);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(mProxy->commands().count(QStringLiteral("SendMail")), sends + 1);
    QTest::qWait(1000);
    QCOMPARE(countOnServer(mCarol.name, mCarol.password, QStringLiteral("INBOX"), subject), 1);

    QVERIFY2(restartSavingInSent(true, &why), qPrintable(why));
}

QTEST_MAIN(tst_QmfRealServer)
#include "tst_qmfrealserver.moc"

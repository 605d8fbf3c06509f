#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "connectionaccountconfiguration.h"
#include "easdatabase.h"
#include "emailaccountconfiguration.h"
#include "exchangeactivesync.h"
#include "fakeeasserver.h"
#include "logcapture.h"
#include "mailstoragedouble.h"
#include "requestfixture.h"
#include "requestmanager.h"
#include "sendmailrequest.h"
#include "sqlitefile.h"
#include "storagesfactory.h"
#include "syncrequest.h"
#include "wallclockshift.h"
#include "wbxmlfixtures.h"

#include <Accounts/Manager>
#include <QtTest>

// Sending a stored message against a scripted server: which command carries
// it, how each answer ends the request, the fall-back from a smart command,
// the resends, cancels, the Sent Items synchronisation after a send, the
// look into Sent Items when the server may have taken a mail, and what the
// record of a send tells a later request for the same message.
using EasTest::Script;
using EasTest::ScriptStep;
using State = EasDatabase::SendInFlight::State;
Q_DECLARE_METATYPE(State)

namespace {
const quint64 kMessageId = 42;
const QString kWholeMime = QStringLiteral("From: jo@example.test\nTo: carol@example.test\nSubject: Re: Lunch\n\n"
                                          "Fine.\n\nOn Monday carol wrote: the whole answered mail\n");
const QString kReducedMime = QStringLiteral("From: jo@example.test\nTo: carol@example.test\n"
                                            "Subject: Re: Lunch\n\nFine.\n");

// The outgoing mail as the messaging store describes it.
class OutgoingMailStorage : public MailStorageDouble
{
    Q_OBJECT
public:
    using MailStorageDouble::MailStorageDouble;

    bool reply = false;
    bool forward = false;
    // Held with the answered mail as a referenced part, which a smart
    // command leaves to the server.
    bool smart = false;

    bool isReply(const QString &) const override { return reply; }
    bool isForward(const QString &) const override { return forward; }
    EasEmailItem smartQueryMessage(const QString &localMessageId) override
    {
        EasEmailItem item = queryMessage(localMessageId);
        EasBodyContainer body = item.body();
        body.setSmartMimeData(smart);
        body.setData(smart ? kReducedMime : kWholeMime);
        item.setBody(body);
        item.setCollectionId(QStringLiteral("outbox-1"));
        if (longId.isEmpty()) {
            item.setReplyToId(QStringLiteral("inbox-1:7"));
            item.setReplyToCollectionId(QStringLiteral("inbox-1"));
        } else {
            item.setLongId(longId);
        }
        return item;
    }
    OutgoingMime outgoingMime(const QString &localMessageId, bool smartRead) override
    {
        OutgoingMime outgoing = MailStorageDouble::outgoingMime(localMessageId, smartRead);
        if (!readInstead.isEmpty())
            outgoing.mime = readInstead;
        outgoing.smart = smartRead && smart;
        if (outgoing.smart) {
            outgoing.mime.replace(kWholeMime.toUtf8(), kReducedMime.toUtf8());
            // Those of the answered mail, which the server adds itself.
            outgoing.missingAttachments = 0;
        }
        return outgoing;
    }
    // Read in place of the mail's text, whatever the store says of it.
    QByteArray readInstead;
    // The answered mail is a search result of this long id.
    QString longId;
};

QByteArray composeStatusReply(const QByteArray &command, int status)
{
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                               "\"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n<"
                               + command + " xmlns=\"ComposeMail:\"><Status>" + QByteArray::number(status)
                               + "</Status></" + command + ">");
}

// The server took the mail: no body at all.
ScriptStep sent(const QString &command = QStringLiteral("SendMail"))
{
    return {command, QByteArray()};
}

ScriptStep refused(int status, const QString &command = QStringLiteral("SendMail"))
{
    return {command, composeStatusReply(command.toLatin1(), status)};
}

// The headers of a copy in Sent Items of the mail as sent, folded as servers
// may write them.
const QByteArray kOwnCopy = "From: jo@example.test\nmessage-id:\n &lt;42@double.test&gt;\n";
// As Horde files a smart reply: a Message-ID of its own, the device's in a
// field of its own.
const QByteArray kRebuiltCopy = "Message-ID: &lt;20261214.Horde.x@localhost&gt;\nX-Original-Message-ID: "
                                "&lt;42@double.test&gt;\nIn-Reply-To: &lt;lunch@example.test&gt;\n";
// Another reply to the same mail, which alone names it the same way.
const QByteArray kOtherReply = "Message-ID: &lt;20261214.Horde.y@localhost&gt;\nX-Original-Message-ID: "
                               "&lt;41@double.test&gt;\nIn-Reply-To: &lt;lunch@example.test&gt;\n";

// Scripts the steps; a step whose reply is "hang-up" closes the connection
// unanswered, as a server that took the request.
void expectSteps(FakeEasServer &server, const Script &script)
{
    for (const ScriptStep &step : script) {
        if (step.reply == "hang-up")
            server.expect(step.command).hangUp();
        else
            EasTest::expectScript(server, {step});
    }
}

// A Synchronisation of Sent Items: the hierarchy unchanged, then the folder's
// new mails, one with the headers given among them when there are any.
Script sentItemsSync(const QByteArray &copyHeaders)
{
    const QByteArray other = "<Add><ServerId>sent-1:8</ServerId><ApplicationData>"
                             "<Subject xmlns=\"Email:\">Older</Subject><Body xmlns=\"AirSyncBase:\"><Type>4</Type>"
                             "<Data>Message-ID: &lt;older@example.test&gt;\nSubject: Older\n\nOld.</Data></Body>"
                             "</ApplicationData></Add>";
    const QByteArray mail = "<Add><ServerId>sent-1:9</ServerId><ApplicationData>"
                            "<Subject xmlns=\"Email:\">Re: Lunch</Subject><Body xmlns=\"AirSyncBase:\"><Type>4</Type>"
                            "<Data>" + copyHeaders + "Subject: Re: Lunch\n\nFine.</Data></Body></ApplicationData></Add>";
    const QByteArray adds = "<Commands>" + other + (copyHeaders.isEmpty() ? QByteArray() : mail) + "</Commands>";
    return {{QStringLiteral("FolderSync"), EasTest::folderSyncReply("42")},
            {QStringLiteral("Sync"), EasTest::syncReply(0, EasTest::syncCollection("sent-1", "6", 1, adds))}};
}
} // namespace

class tst_SendMailRequest : public CommandTestBase
{
    Q_OBJECT
public:
    tst_SendMailRequest() : CommandTestBase(EasAccount::ProtocolVersion14_1) {}

private slots:
    void init();
    void cleanup();

    void commandFollowsTheStoredMessage_data();
    void commandFollowsTheStoredMessage();
    void statusesEndTheRequest_data();
    void statusesEndTheRequest();
    void sentItemsAreSynchronisedAfterASend_data();
    void sentItemsAreSynchronisedAfterASend();
    void cancelEndsOnceAsCancelled_data();
    void cancelEndsOnceAsCancelled();
    void sendsCancelledAsExpiredLeaveTheAccountFree();
    void unknownOutcomeIsLookedUpInSentItems_data();
    void unknownOutcomeIsLookedUpInSentItems();
    void unknownOutcomeWithoutSentCopyIsUnconfirmed_data();
    void unknownOutcomeWithoutSentCopyIsUnconfirmed();
    void spentSendRecordsGo_data();
    void spentSendRecordsGo();
    void sendRecordTellsALaterRequest_data();
    void sendRecordTellsALaterRequest();
    void mailChangedWhileItsSendWaitsDoesNotGo_data();
    void mailChangedWhileItsSendWaitsDoesNotGo();
    void wireCarriesTheStoredBytes_data();
    void wireCarriesTheStoredBytes();
    void editedMailGoesOnceAsEdited_data();
    void editedMailGoesOnceAsEdited();
    void textReadIsComparedWithTheRecord_data();
    void textReadIsComparedWithTheRecord();
    void attachmentsNeverDownloadedAreNotSentEmpty_data();
    void attachmentsNeverDownloadedAreNotSentEmpty();
    void searchResultIsNamedByItsLongId();
    void checkStillListingSentItemsIsNotExpired();
    void earlierSendFoundAfterTheClockMovedForward();
    void sendsCancelledDuringTheirCheckLeaveTheAccountFree();
    void checkThatListedNothingDoesNotSendAgain();
    void checkOfAFailingListing_data();
    void checkOfAFailingListing();
    void checkWithTheCopyLeftOutDoesNotSendAgain();

private:
    OutgoingMailStorage *store() const;
    // Sent Items known to the device, with a sync key of its own.
    void addSentItems();
    void setSaveInSentItems(bool save);
    // Runs a request for kMessageId to its end: its status, INT_MIN when it
    // did not end exactly once.
    int run();
    // The record of kMessageId's send.
    EasDatabase::SendInFlight record() const;

    QScopedPointer<LogCapture> mLog;
};

void tst_SendMailRequest::init()
{
    Request::setTimeScale(0.001);
    StoragesFactory::setMailStorageMaker(
            [](EasAccount *, QObject *parent) -> MailStorage * { return new OutgoingMailStorage(parent); });
    CommandTestBase::init();
    QVERIFY(mAccount);
    QVERIFY(store());
    store()->setMime(kMessageId, kWholeMime);
    mAccount->setSupportedCommands({QStringLiteral("SendMail"), QStringLiteral("SmartReply"),
                                    QStringLiteral("SmartForward"), QStringLiteral("FolderSync"),
                                    QStringLiteral("Sync"), QStringLiteral("Provision")});
}

void tst_SendMailRequest::cleanup()
{
    mLog.reset();
    // The database outlives the test function.
    QVERIFY(seedEngineDatabase("DROP TRIGGER IF EXISTS refuse"));
    CommandTestBase::cleanup();
    StoragesFactory::setMailStorageMaker(StoragesFactory::MailStorageMaker());
    Request::setTimeScale(1);
}

OutgoingMailStorage *tst_SendMailRequest::store() const
{
    return qobject_cast<OutgoingMailStorage *>(mAccount->mailStorage().data());
}

void tst_SendMailRequest::addSentItems()
{
    EasDatabase *database = EasDatabase::instance();
    QVERIFY(database->setFolderSyncKey(mAccount->id(), QStringLiteral("41")));
    EasFolderItem sentItems;
    sentItems.setServerId(QStringLiteral("sent-1"));
    sentItems.setType(EasFolderItem::DefaultSentItemsFolder);
    sentItems.setDisplayName(QStringLiteral("Sent"));
    sentItems.setLocalId(QStringLiteral("77"));
    sentItems.setSyncKey(QStringLiteral("5"));
    QVERIFY(database->folderItemsChanges(mAccount->id(), {sentItems}, {}, {}));
}

// As the settings screen stores it, in the e-mail service; the account
// follows the change.
void tst_SendMailRequest::setSaveInSentItems(bool save)
{
    {
        Accounts::Manager manager;
        Accounts::Account *stored = manager.account(Accounts::AccountId(mAccount->id()));
        QVERIFY(stored);
        stored->selectService(manager.service(QStringLiteral("tessarileas-email")));
        stored->setValue(QStringLiteral("save_in_sent_items"), save);
        QVERIFY(stored->syncAndBlock());
    }
    QTRY_COMPARE_WITH_TIMEOUT(mAccount->emailConfiguration()->saveInSentItems(), save, 20000);
}

int tst_SendMailRequest::run()
{
    SendMailRequest request(mAccount->id(), 1, kMessageId);
    return EasTest::runRequest(request);
}

EasDatabase::SendInFlight tst_SendMailRequest::record() const
{
    const QList<EasDatabase::SendInFlight> sends = EasDatabase::instance()->sendsInFlight(mAccount->id());
    for (const EasDatabase::SendInFlight &send : sends) {
        if (send.localId == QString::number(kMessageId))
            return send;
    }
    return EasDatabase::SendInFlight();
}

void tst_SendMailRequest::commandFollowsTheStoredMessage_data()
{
    QTest::addColumn<bool>("reply");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("saveSetting");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("savedInSent");

    QTest::newRow("smart-reply-follows-setting")
            << true << false << true << false << QStringLiteral("SmartReply") << false;
    // The whole answered mail goes out, and the copy stays whatever the setting.
    QTest::newRow("whole-reply-always-saved")
            << true << false << false << false << QStringLiteral("SendMail") << true;
    QTest::newRow("smart-forward-follows-setting")
            << false << true << true << true << QStringLiteral("SmartForward") << true;
    QTest::newRow("whole-forward-follows-setting")
            << false << true << false << false << QStringLiteral("SendMail") << false;
    QTest::newRow("new-mail-follows-setting")
            << false << false << false << true << QStringLiteral("SendMail") << true;
}

void tst_SendMailRequest::commandFollowsTheStoredMessage()
{
    QFETCH(bool, reply);
    QFETCH(bool, forward);
    QFETCH(bool, smart);
    QFETCH(bool, saveSetting);
    QFETCH(QString, command);
    QFETCH(bool, savedInSent);

    store()->reply = reply;
    store()->forward = forward;
    store()->smart = smart;
    setSaveInSentItems(saveSetting);

    EasTest::expectScript(*mServer, {sent(command)});
    QCOMPARE(run(), 0);
    QCOMPARE(mServer->requests().size(), 1);
    const QString body = mServer->requests().first().bodyXml().replace(QRegularExpression(QStringLiteral(">\\s+<")),
                                                                       QStringLiteral("><"));
    QCOMPARE(body.contains(QStringLiteral("<SaveInSentItems")), savedInSent);
    const bool isSmart = command != QLatin1String("SendMail");
    // The MIME text travels as opaque bytes.
    QCOMPARE(mServer->requests().first().body.contains("the whole answered mail"), !isSmart);
    // Only a copy to be looked for needs the Message-ID kept apart.
    QCOMPARE(mServer->requests().first().body.contains("X-Original-Message-ID: <42@double.test>\r\n"),
             isSmart && savedInSent);
    if (isSmart) {
        // The source is named by the answered mail's folder, never by the
        // one the outgoing mail waits in, and no occurrence is given.
        QVERIFY2(body.contains(QStringLiteral("<Source><FolderId>inbox-1</FolderId><ItemId>inbox-1:7</ItemId>"
                                              "</Source>")),
                 qPrintable(body));
    }
}

void tst_SendMailRequest::statusesEndTheRequest_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");

    const ScriptStep retryLater = refused(111);
    QTest::newRow("sent") << false << Script{sent()} << 0;
    QTest::newRow("status-1-is-sent") << false << Script{refused(1)} << 0;
    QTest::newRow("invalid-content-101") << false << Script{refused(101)} << 101;
    QTest::newRow("invalid-wbxml-102") << false << Script{refused(102)} << 102;
    QTest::newRow("invalid-mime-107") << false << Script{refused(107)} << 107;
    QTest::newRow("server-error-110") << false << Script{refused(110)} << 110;
    QTest::newRow("mailbox-quota-113") << false << Script{refused(113)} << -6;
    QTest::newRow("send-quota-115") << false << Script{refused(115)} << 115;
    QTest::newRow("submission-failed-120") << false << Script{refused(120)} << 120;
    QTest::newRow("http-500") << false << Script{{QStringLiteral("SendMail"), "http:500"}} << 10000 + 401;
    // The mail may have gone before the server's error page: never twice.
    // Without a Sent Items folder to look into, the outcome stays unknown.
    QTest::newRow("error-page-not-sent-again") << false << Script{{QStringLiteral("SendMail"), EasTest::errorPage()}}
                                               << int(Request::RequestStatusSendUnconfirmed);
    QTest::newRow("device-id-108-sent-again") << false << Script{refused(108), sent()} << 0;
    QTest::newRow("retry-later-then-sent") << false << Script{retryLater, retryLater, sent()} << 0;
    // Five resends follow the first send; the last answer stays.
    QTest::newRow("retry-later-six-times") << false << EasTest::repeated(retryLater, 6) << 111;
    QTest::newRow("smart-reply-source-gone-150-whole-mail-sent")
            << true << Script{refused(150, QStringLiteral("SmartReply")), sent()} << 0;
    QTest::newRow("smart-reply-source-gone-150-whole-mail-refused")
            << true << Script{refused(150, QStringLiteral("SmartReply")), refused(115)} << 115;
    // A plain SendMail has no source to drop: it is not sent again.
    QTest::newRow("sendmail-150-ends") << false << Script{refused(150)} << 150;
    QTest::newRow("resends-count-the-fallback")
            << true
            << Script{refused(150, QStringLiteral("SmartReply")), retryLater, retryLater, retryLater, retryLater,
                      retryLater, retryLater}
            << 111;
}

void tst_SendMailRequest::statusesEndTheRequest()
{
    QFETCH(bool, smart);
    QFETCH(Script, script);
    QFETCH(int, status);

    store()->reply = true;
    store()->smart = smart;
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run(), status);
    QCOMPARE(mServer->requests().size(), script.size());
    if (smart && script.size() > 1) {
        // The fall-back carries the whole mail and keeps a copy.
        const FakeEasServer::Request fallback = mServer->requests().at(1);
        QVERIFY(fallback.body.contains("the whole answered mail"));
        QVERIFY2(fallback.bodyXml().contains(QStringLiteral("<SaveInSentItems")), qPrintable(fallback.bodyXml()));
    }
}

void tst_SendMailRequest::sentItemsAreSynchronisedAfterASend_data()
{
    QTest::addColumn<bool>("knownSentItems");
    QTest::newRow("known-sent-items") << true;
    QTest::newRow("no-sent-items-folder") << false;
}

// The synchronisation is asked of the daemon's own service, and queues behind
// the send for the same account.
void tst_SendMailRequest::sentItemsAreSynchronisedAfterASend()
{
    QFETCH(bool, knownSentItems);

    if (knownSentItems) {
        EasFolderItem sentItems;
        sentItems.setServerId(QStringLiteral("sent-1"));
        sentItems.setType(EasFolderItem::DefaultSentItemsFolder);
        sentItems.setDisplayName(QStringLiteral("Sent"));
        sentItems.setLocalId(QStringLiteral("77"));
        QVERIFY(EasDatabase::instance()->folderItemsChanges(mAccount->id(), {sentItems}, {}, {}));
    }
    mLog.reset(new LogCapture);
    RequestManager *manager = RequestManager::instance();
    QSignalSpy finished(manager, &RequestManager::requestFinished);
    auto *request = new SendMailRequest(mAccount->id(), 900, kMessageId, manager);
    Script script{sent()};
    // The folder synchronisation that follows is answered with a server
    // error; only that it was asked matters here.
    if (knownSentItems)
        script.append({QStringLiteral("FolderSync"), EasTest::folderSyncStatusReply(110)});
    EasTest::expectScript(*mServer, script);
    manager->processNewRequest(request);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), knownSentItems ? 2 : 1, EasTest::CommandTimeout);
    QTest::qWait(100);
    QCOMPARE(finished.size(), knownSentItems ? 2 : 1);
    QCOMPARE(finished.at(0).at(1).toULongLong(), 900ull);
    QCOMPARE(finished.at(0).at(2).toInt(), 0);
    const auto asked = mLog->containing(QStringLiteral("Sync folders: account: %1 (77)").arg(mAccount->id()));
    QCOMPARE(asked.size(), knownSentItems ? 1 : 0);
}

void tst_SendMailRequest::cancelEndsOnceAsCancelled_data()
{
    QTest::addColumn<bool>("whileWaitingToResend");
    QTest::newRow("while-the-command-runs") << false;
    QTest::newRow("while-waiting-to-resend") << true;
}

void tst_SendMailRequest::cancelEndsOnceAsCancelled()
{
    QFETCH(bool, whileWaitingToResend);

    // A resend waits its full five seconds: the cancel comes first.
    Request::setTimeScale(1);
    if (whileWaitingToResend)
        EasTest::expectScript(*mServer, {refused(111)});
    else
        mServer->expect(QStringLiteral("SendMail")).silent();
    SendMailRequest request(mAccount->id(), 1, kMessageId);
    CompletedSpy ended(&request);
    request.start();
    QVERIFY(mServer->waitForRequests(1));
    if (whileWaitingToResend)
        QTRY_COMPARE_WITH_TIMEOUT(request.status(), 111, 20000);
    request.cancel();
    QVERIFY(ended.waitForEnd());
    QCOMPARE(request.status(), int(Request::RequestStatusCancelled));
    QCOMPARE(mServer->requests().size(), 1);
}

// Each held send is cancelled by the arrival of the next one; the server
// still hears every later send, and only the held one keeps a connection.
void tst_SendMailRequest::sendsCancelledAsExpiredLeaveTheAccountFree()
{
    TestClock clock;
    RequestManager *manager = RequestManager::instance();
    QSignalSpy finished(manager, &RequestManager::requestFinished);
    const int held = 10;
    for (int i = 0; i <= held; ++i) {
        const quint64 message = kMessageId + 1 + quint64(i);
        store()->setMime(message, kWholeMime);
        if (i < held)
            mServer->expect(QStringLiteral("SendMail")).silent();
        else
            EasTest::expectScript(*mServer, {sent()});
        if (i > 0) {
            clock.advance(Request::expiryInterval() + 1);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The first request in a queue")));
        }
        manager->processNewRequest(new SendMailRequest(mAccount->id(), 900 + quint64(i), message, manager));
        QVERIFY2(mServer->waitForRequests(i + 1), qPrintable(QStringLiteral("send %1 never came").arg(i + 1)));
        QTRY_VERIFY2(mServer->openConnections() <= 1,
                     qPrintable(QStringLiteral("%1 connections open at send %2")
                                        .arg(mServer->openConnections())
                                        .arg(i + 1)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), held + 1, EasTest::CommandTimeout);
    for (int i = 0; i <= held; ++i) {
        QCOMPARE(finished.at(i).at(1).toULongLong(), 900 + quint64(i));
        QCOMPARE(finished.at(i).at(2).toInt(), i < held ? int(Request::RequestStatusCancelled) : 0);
    }
}

void tst_SendMailRequest::unknownOutcomeIsLookedUpInSentItems_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("sentBefore");
    QTest::addColumn<bool>("foundBefore");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("sends");

    const QString sendMail = QStringLiteral("SendMail");
    const QString smartReply = QStringLiteral("SmartReply");
    // The server takes the request and closes the connection unanswered.
    const ScriptStep cut{sendMail, "hang-up"};
    QTest::newRow("cut-then-found") << sendMail << false << false << (Script{cut} + sentItemsSync(kOwnCopy)) << 1;
    QTest::newRow("cut-then-missing-goes-again")
            << sendMail << false << false << (Script{cut} + sentItemsSync(QByteArray()) + Script{sent()}) << 2;
    // A send of an earlier request, or of a daemon before a restart.
    QTest::newRow("earlier-send-found") << sendMail << true << false << sentItemsSync(kOwnCopy) << 0;
    QTest::newRow("earlier-send-missing-goes-again")
            << sendMail << true << false << (sentItemsSync(QByteArray()) + Script{sent()}) << 1;
    // A synchronisation of Sent Items found it already.
    QTest::newRow("earlier-send-found-by-a-sync") << sendMail << true << true << Script{} << 0;
    // The server built the reply anew under a Message-ID of its own.
    const ScriptStep smartCut{smartReply, "hang-up"};
    QTest::newRow("smart-reply-cut-then-found-rebuilt")
            << smartReply << false << false << (Script{smartCut} + sentItemsSync(kRebuiltCopy)) << 1;
    QTest::newRow("smart-reply-cut-other-reply-is-not-it")
            << smartReply << false << false << (Script{smartCut} + sentItemsSync(kOtherReply) + Script{sent(smartReply)})
            << 2;
}

// The connection breaks after the request left: the mail goes once, whether
// the server took it or not.
void tst_SendMailRequest::unknownOutcomeIsLookedUpInSentItems()
{
    QFETCH(QString, command);
    QFETCH(bool, sentBefore);
    QFETCH(bool, foundBefore);
    QFETCH(Script, script);
    QFETCH(int, sends);

    store()->reply = command == QLatin1String("SmartReply");
    store()->smart = store()->reply;
    setSaveInSentItems(true);
    EasDatabase *database = EasDatabase::instance();
    addSentItems();
    if (sentBefore) {
        EasDatabase::SendInFlight earlier;
        earlier.localId = QString::number(kMessageId);
        earlier.messageId = QStringLiteral("<42@double.test>");
        earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
        earlier.state = foundBefore ? State::Gone : State::AwaitingCopy;
        QVERIFY(database->recordSendInFlight(mAccount->id(), earlier));
    }

    // A mail that goes out is followed by the daemon's synchronisation of
    // Sent Items, which the daemon's own service queues; it is answered with
    // a server error here.
    RequestManager::instance();
    if (!script.isEmpty() && script.last().command == command)
        script.append({QStringLiteral("FolderSync"), EasTest::folderSyncStatusReply(110)});
    expectSteps(*mServer, script);
    QCOMPARE(run(), 0);
    QVERIFY(mServer->waitForRequests(script.size()));
    QTest::qWait(50);
    EAS_VERIFY_SERVER(*mServer);

    QStringList clientIds;
    for (const FakeEasServer::Request &request : mServer->requests()) {
        if (request.queryItem(QStringLiteral("Cmd")) == command)
            clientIds.append(request.bodyXml().section(QStringLiteral("<ClientId>"), 1).section(QLatin1Char('<'), 0, 0));
        // Only the whole text tells the sent mail by its Message-ID.
        if (request.queryItem(QStringLiteral("Cmd")) == QLatin1String("Sync")) {
            const QString body = request.bodyXml().remove(QRegularExpression(QStringLiteral("\\s")));
            QVERIFY2(body.contains(QStringLiteral("<MIMETruncation>8</MIMETruncation><MIMESupport>2</MIMESupport>"))
                             && body.contains(QStringLiteral("<Type>4</Type>")),
                     qPrintable(body));
        }
    }
    // Every send carries the same ClientId.
    QCOMPARE(clientIds.size(), sends);
    for (const QString &clientId : qAsConst(clientIds))
        QCOMPARE(clientId, QString::number(kMessageId));
    // It went: a later request for it, after an answer lost on its way to
    // the one who sent it, ends as sent.
    QCOMPARE(database->sendsInFlight(mAccount->id()).size(), 1);
    QCOMPARE(record().state, State::Gone);
    QCOMPARE(record().messageId, QStringLiteral("<42@double.test>"));
}

void tst_SendMailRequest::unknownOutcomeWithoutSentCopyIsUnconfirmed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");

    const int unconfirmed = Request::RequestStatusSendUnconfirmed;
    QTest::newRow("taken-no-reply-byte") << QStringLiteral("hang-up") << unconfirmed;
    QTest::newRow("cut-inside-the-reply") << QStringLiteral("drop") << unconfirmed;
    QTest::newRow("error-page") << QStringLiteral("error-page") << unconfirmed;
    // Known not to have gone: failed as before, for the platform to send again.
    QTest::newRow("connection-refused") << QStringLiteral("refused") << 10000 + int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("http-500") << QStringLiteral("http:500") << 10000 + 401;
}

// No copy in Sent Items can tell whether the mail went: it is not sent again,
// not reported failed for the platform to send it again blindly, and it leaves
// the Outbox for the user to decide.
void tst_SendMailRequest::unknownOutcomeWithoutSentCopyIsUnconfirmed()
{
    QFETCH(QString, answer);
    QFETCH(int, status);

    mLog.reset(new LogCapture);
    setSaveInSentItems(false);
    addSentItems();
    if (answer == QLatin1String("refused"))
        mAccount->connectionConfiguration()->setPortNumber(1);
    else if (answer == QLatin1String("hang-up"))
        mServer->expect(QStringLiteral("SendMail")).hangUp();
    else if (answer == QLatin1String("drop"))
        mServer->expect(QStringLiteral("SendMail")).replyBody(composeStatusReply("SendMail", 1)).drop();
    else if (answer == QLatin1String("error-page"))
        EasTest::expectScript(*mServer, {{QStringLiteral("SendMail"), EasTest::errorPage()}});
    else
        EasTest::expectScript(*mServer, {{QStringLiteral("SendMail"), answer.toLatin1()}});
    QCOMPARE(run(), status);
    QTest::qWait(50);
    QCOMPARE(mServer->requests().size(), answer == QLatin1String("refused") ? 0 : 1);
    const bool unconfirmed = status == Request::RequestStatusSendUnconfirmed;
    QCOMPARE(store()->setAside(), unconfirmed ? QList<quint64>{kMessageId} : QList<quint64>());
    QCOMPARE(mLog->contains(QStringLiteral("leaves the Outbox: it goes again only when the user sends it")),
             unconfirmed);
    // A later send of it is the user's.
    QVERIFY(EasDatabase::instance()->sendsInFlight(mAccount->id()).isEmpty());
}

void tst_SendMailRequest::spentSendRecordsGo_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("ageDays");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<bool>("kept");

    const QString waiting = QStringLiteral("in-the-outbox");
    const QString left = QStringLiteral("left-the-outbox");
    const QString thrownAway = QStringLiteral("thrown-away");
    QTest::newRow("awaited-copy-kept") << State::AwaitingCopy << 0 << waiting << true;
    // The device may have stayed offline since the cut.
    QTest::newRow("awaited-for-days-kept") << State::AwaitingCopy << 6 << waiting << true;
    QTest::newRow("copy-never-came-forgotten") << State::AwaitingCopy << 8 << waiting << false;
    QTest::newRow("mail-thrown-away-forgotten") << State::AwaitingCopy << 0 << thrownAway << false;
    // Its copy still tells the request that sent it.
    QTest::newRow("awaited-copy-of-mail-out-of-outbox-kept") << State::AwaitingCopy << 0 << left << true;
    // It tells the platform's next resend that the mail went.
    QTest::newRow("gone-kept-while-mail-waits") << State::Gone << 6 << waiting << true;
    QTest::newRow("gone-forgotten-once-mail-left-outbox") << State::Gone << 0 << left << false;
    QTest::newRow("gone-of-thrown-away-mail-forgotten") << State::Gone << 0 << thrownAway << false;
    QTest::newRow("gone-forgotten-after-its-wait") << State::Gone << 8 << waiting << false;
    // It keeps the platform from sending the mail again unasked.
    QTest::newRow("no-copy-kept-while-mail-waits") << State::NoCopy << 0 << waiting << true;
    QTest::newRow("no-copy-forgotten-once-mail-left-outbox") << State::NoCopy << 0 << left << false;
}

// A Synchronisation of Sent Items asks for whole mails only while a record
// can still tell a send by its copy; the records that can no longer serve go.
void tst_SendMailRequest::spentSendRecordsGo()
{
    QFETCH(State, state);
    QFETCH(int, ageDays);
    QFETCH(QString, mail);
    QFETCH(bool, kept);

    addSentItems();
    const quint64 otherMessage = kMessageId + 1;
    store()->setMime(otherMessage, kWholeMime);
    if (mail == QLatin1String("left-the-outbox"))
        store()->leaveOutbox(otherMessage);
    EasDatabase *database = EasDatabase::instance();
    EasDatabase::SendInFlight send;
    send.localId = QString::number(mail == QLatin1String("thrown-away") ? kMessageId + 2 : otherMessage);
    send.messageId = QStringLiteral("<43@double.test>");
    send.sentAt = QDateTime::currentMSecsSinceEpoch() - qint64(ageDays) * 24 * 3600 * 1000 - 60000;
    send.state = state;
    QVERIFY(database->recordSendInFlight(mAccount->id(), send));

    const Script script = sentItemsSync(QByteArray());
    EasTest::expectScript(*mServer, script);
    SyncRequest sync(mAccount->id(), 1);
    sync.setSyncFolders({QStringLiteral("77")});
    QCOMPARE(EasTest::runRequest(sync), 0);
    EAS_VERIFY_SERVER(*mServer);

    QCOMPARE(database->sendsInFlight(mAccount->id()).size(), kept ? 1 : 0);
    const QString body = mServer->requests().last().bodyXml().remove(QRegularExpression(QStringLiteral("\\s")));
    const bool wholeMime = body.contains(QStringLiteral("<MIMETruncation>8</MIMETruncation>"));
    QCOMPARE(wholeMime, kept && state == State::AwaitingCopy);
}

void tst_SendMailRequest::sendRecordTellsALaterRequest_data()
{
    QTest::addColumn<int>("recorded");
    QTest::addColumn<QString>("recordedMessageId");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("goes");
    QTest::addColumn<int>("after");

    const int none = -1;
    const QString same = QStringLiteral("<42@double.test>");
    const QString other = QStringLiteral("<41@double.test>");
    const int unconfirmed = Request::RequestStatusSendUnconfirmed;
    // The server's answer never reached the one who sent it, who sends again.
    QTest::newRow("gone-same-mail-ends-sent") << int(State::Gone) << same << 0 << false << int(State::Gone);
    // The store gave the freed id of a mail found in Sent Items and thrown
    // away to a new one.
    QTest::newRow("found-thrown-away-new-mail-of-its-id-goes")
            << int(State::Gone) << other << 0 << true << int(State::Gone);
    QTest::newRow("awaited-other-mail-goes-unchecked") << int(State::AwaitingCopy) << other << 0 << true << int(State::Gone);
    // A daemon killed during a send that keeps no copy: the platform's next
    // run of the Outbox.
    QTest::newRow("no-copy-same-mail-set-aside-unsent") << int(State::NoCopy) << same << unconfirmed << false << none;
    QTest::newRow("no-copy-other-mail-goes") << int(State::NoCopy) << other << 0 << true << int(State::Gone);
    // No record, no send: it could go twice after a lost answer.
    QTest::newRow("record-refused-fails-unsent") << none << QString() << int(Request::RequestStatusFailed) << false
                                                 << none;
}

// A record counts only for the mail of its Message-ID; the store gives a
// freed local id to the next message.
void tst_SendMailRequest::sendRecordTellsALaterRequest()
{
    QFETCH(int, recorded);
    QFETCH(QString, recordedMessageId);
    QFETCH(int, status);
    QFETCH(bool, goes);
    QFETCH(int, after);

    EasDatabase *database = EasDatabase::instance();
    if (recorded >= 0) {
        EasDatabase::SendInFlight earlier;
        earlier.localId = QString::number(kMessageId);
        earlier.messageId = recordedMessageId;
        earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
        earlier.state = recorded == State::Gone ? State::AwaitingCopy : State(recorded);
        QVERIFY(database->recordSendInFlight(mAccount->id(), earlier));
        // Found by a Synchronisation of Sent Items.
        if (recorded == State::Gone)
            QVERIFY(database->markSendsFound(mAccount->id(), {recordedMessageId}));
        QCOMPARE(record().state, State(recorded));
    } else {
        // As a full disk would.
        QVERIFY(SqliteFile(engineDatabasePath())
                        .exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON sends_in_flight "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
    }
    if (goes)
        EasTest::expectScript(*mServer, {sent()});

    QCOMPARE(run(), status);
    QTest::qWait(50);
    QCOMPARE(mServer->requests().size(), goes ? 1 : 0);
    QCOMPARE(store()->setAside(),
             status == Request::RequestStatusSendUnconfirmed ? QList<quint64>{kMessageId} : QList<quint64>());
    QCOMPARE(database->sendsInFlight(mAccount->id()).size(), after == -1 ? 0 : 1);
    if (after != -1) {
        QCOMPARE(record().state, State(after));
        QCOMPARE(record().messageId, goes ? QStringLiteral("<42@double.test>") : recordedMessageId);
    }
}

void tst_SendMailRequest::mailChangedWhileItsSendWaitsDoesNotGo_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<Script>("script");
    // The mail changes as the server gets this request (counted from 1).
    QTest::addColumn<int>("changedAt");
    QTest::addColumn<QString>("change");

    const QString sendMail = QStringLiteral("SendMail");
    const QString smartReply = QStringLiteral("SmartReply");
    // The server asks to be asked again later: the resend waits.
    const Script resendWait{refused(111)};
    // The connection breaks after the request left: Sent Items are looked
    // into, and the mail is not there.
    const Script sentItemsCheck = Script{{sendMail, "hang-up"}} + sentItemsSync(QByteArray());
    const QStringList changes{QStringLiteral("taken-out-of-the-outbox"), QStringLiteral("edited"),
                              QStringLiteral("id-given-to-a-new-mail")};
    for (const QString &change : changes) {
        QTest::addRow("resend-wait-%s", qPrintable(change)) << sendMail << resendWait << 1 << change;
        QTest::addRow("sent-items-check-%s", qPrintable(change)) << sendMail << sentItemsCheck << 3 << change;
    }
    QTest::newRow("smart-reply-resend-wait-edited")
            << smartReply << Script{refused(111, smartReply)} << 1 << QStringLiteral("edited");
}

// The send's record knows the mail by its Message-ID; before each
// transmission the mail must still wait in the Outbox carrying it.
void tst_SendMailRequest::mailChangedWhileItsSendWaitsDoesNotGo()
{
    QFETCH(QString, command);
    QFETCH(Script, script);
    QFETCH(int, changedAt);
    QFETCH(QString, change);

    store()->reply = command == QLatin1String("SmartReply");
    store()->smart = store()->reply;
    setSaveInSentItems(true);
    addSentItems();
    expectSteps(*mServer, script);
    const QString newMail = QStringLiteral("From: jo@example.test\nTo: kim@example.test\nSubject: Draft\n\nNot yet.\n");
    QObject changer;
    connect(mServer, &FakeEasServer::requestArrived, &changer, [&] {
        if (mServer->requests().size() != changedAt)
            return;
        if (change == QLatin1String("taken-out-of-the-outbox"))
            store()->leaveOutbox(kMessageId);
        else if (change == QLatin1String("edited"))
            store()->setMime(kMessageId, QStringLiteral("Message-ID: <42.2@double.test>\n") + kWholeMime);
        else
            store()->setMime(kMessageId, newMail);
    });

    mLog.reset(new LogCapture);
    QCOMPARE(run(), int(Request::RequestStatusMessageRefused));
    QTest::qWait(50);
    EAS_VERIFY_SERVER(*mServer);
    int sends = 0;
    for (const FakeEasServer::Request &request : mServer->requests())
        sends += request.queryItem(QStringLiteral("Cmd")) == command ? 1 : 0;
    QCOMPARE(sends, 1);
    QVERIFY(mLog->contains(QStringLiteral("ended: refused: ")));
    // Nothing went: no record is left to tell a later send.
    QVERIFY(EasDatabase::instance()->sendsInFlight(mAccount->id()).isEmpty());
    QVERIFY(store()->setAside().isEmpty());
    // The new mail keeps what it had: not even a Message-ID was given.
    if (change == QLatin1String("id-given-to-a-new-mail"))
        QVERIFY(!store()->gaveMessageId(kMessageId));
}

void tst_SendMailRequest::wireCarriesTheStoredBytes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("version");
    QTest::addColumn<Script>("script");

    const int v14 = EasAccount::ProtocolVersion14_1;
    const int v12 = EasAccount::ProtocolVersion12_1;
    QTest::newRow("send-mail") << "send" << v14 << Script{sent()};
    QTest::newRow("send-mail-bare-mime") << "send" << v12 << Script{sent()};
    QTest::newRow("smart-reply") << "reply" << v14 << Script{sent(QStringLiteral("SmartReply"))};
    QTest::newRow("smart-forward") << "forward" << v14 << Script{sent(QStringLiteral("SmartForward"))};
    QTest::newRow("smart-forward-bare-mime") << "forward" << v12 << Script{sent(QStringLiteral("SmartForward"))};
    QTest::newRow("smart-forward-falls-back")
            << "forward" << v14 << Script{refused(150, QStringLiteral("SmartForward")), sent()};
}

// 8-bit text and zero bytes, in the body and in an attachment, go as the
// store holds them, whatever command carries them.
void tst_SendMailRequest::wireCarriesTheStoredBytes()
{
    QFETCH(QString, kind);
    QFETCH(int, version);
    QFETCH(Script, script);

    const char raw[] = "Message-ID: <42.8@double.test>\r\nTo: carol@example.test\r\nSubject: Gr\xfc\xdf"
                       "e\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain;"
                       " charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGr\xfc\xdf" "e\0aus K\xf6ln"
                       "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary"
                       "\r\n\r\n\0\x01\xff\xfe\0end\r\n--b--\r\n";
    const QByteArray stored(raw, sizeof(raw) - 1);
    store()->setMime(kMessageId, stored);
    store()->reply = kind == QLatin1String("reply");
    store()->forward = kind == QLatin1String("forward");
    store()->smart = kind != QLatin1String("send");
    // Without a copy in Sent Items, nothing goes in front of the text.
    setSaveInSentItems(false);
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    EasTest::expectScript(*mServer, script);
    QCOMPARE(run(), 0);
    QCOMPARE(mServer->requests().size(), script.size());
    for (const FakeEasServer::Request &request : mServer->requests()) {
        if (version == EasAccount::ProtocolVersion12_1)
            QCOMPARE(request.body.toHex(), stored.toHex());
        else
            QVERIFY2(request.body.contains(stored), request.body.toHex().constData());
    }
}

void tst_SendMailRequest::editedMailGoesOnceAsEdited_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("sentItemsCheck");

    for (const char *command : {"SendMail", "SmartReply", "SmartForward"}) {
        QTest::addRow("%s-edited-during-the-resend-wait", command) << QString::fromLatin1(command) << false;
        QTest::addRow("%s-edited-during-the-sent-items-check", command) << QString::fromLatin1(command) << true;
    }
}

// The user edits the waiting mail; it keeps its Message-ID. What goes next
// is the edited mail, and only once.
void tst_SendMailRequest::editedMailGoesOnceAsEdited()
{
    QFETCH(QString, command);
    QFETCH(bool, sentItemsCheck);

    store()->reply = command == QLatin1String("SmartReply");
    store()->forward = command == QLatin1String("SmartForward");
    store()->smart = command != QLatin1String("SendMail");
    setSaveInSentItems(true);
    addSentItems();
    RequestManager::instance();
    Script script = sentItemsCheck ? Script{{command, "hang-up"}} + sentItemsSync(QByteArray())
                                   : Script{refused(111, command)};
    script.append(sent(command));
    // The daemon's synchronisation of Sent Items after the send.
    script.append({QStringLiteral("FolderSync"), EasTest::folderSyncStatusReply(110)});
    expectSteps(*mServer, script);
    const QByteArray edited = "Message-ID: <42@double.test>\nFrom: jo@example.test\nTo: carol@example.test\n"
                              "Subject: Re: Lunch\n\nEdited: at one, not at noon.\n";
    QObject changer;
    connect(mServer, &FakeEasServer::requestArrived, &changer, [&] {
        if (mServer->requests().size() == 1)
            store()->setMime(kMessageId, edited);
    });

    QCOMPARE(run(), 0);
    QVERIFY(mServer->waitForRequests(script.size()));
    QTest::qWait(50);
    EAS_VERIFY_SERVER(*mServer);
    QList<QByteArray> sends;
    for (const FakeEasServer::Request &request : mServer->requests()) {
        if (request.queryItem(QStringLiteral("Cmd")) == command)
            sends.append(request.body);
    }
    QCOMPARE(sends.size(), 2);
    QVERIFY(sends.first().contains("the whole answered mail") || sends.first().contains("Fine."));
    QVERIFY2(sends.last().contains(edited), sends.last().constData());
    QCOMPARE(record().state, State::Gone);
}

void tst_SendMailRequest::textReadIsComparedWithTheRecord_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("send-mail") << QStringLiteral("SendMail");
    QTest::newRow("smart-reply") << QStringLiteral("SmartReply");
}

// The store says it holds the mail, and the text read then is another's:
// only the Message-ID inside the text read tells.
void tst_SendMailRequest::textReadIsComparedWithTheRecord()
{
    QFETCH(QString, command);

    store()->reply = command == QLatin1String("SmartReply");
    store()->smart = store()->reply;
    store()->readInstead = "Message-ID: <7@other.test>\r\nTo: kim@example.test\r\nSubject: Draft\r\n\r\nNot yet.\r\n";
    mLog.reset(new LogCapture);
    QCOMPARE(run(), int(Request::RequestStatusMessageRefused));
    QTest::qWait(50);
    QVERIFY(mServer->requests().isEmpty());
    QVERIFY(mLog->contains(QStringLiteral("is not the mail its send took: it does not go")));
    QVERIFY(EasDatabase::instance()->sendsInFlight(mAccount->id()).isEmpty());
}

void tst_SendMailRequest::attachmentsNeverDownloadedAreNotSentEmpty_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<Script>("script");

    // The server no longer has the forwarded mail: its files cannot come
    // from there either.
    QTest::newRow("smart-forward-source-gone-150")
            << true << Script{refused(150, QStringLiteral("SmartForward"))};
    QTest::newRow("whole-forward") << false << Script{};
}

// A forward that would carry the placeholders of files never downloaded, as
// empty files named after the server's reference, does not go.
void tst_SendMailRequest::attachmentsNeverDownloadedAreNotSentEmpty()
{
    QFETCH(bool, smart);
    QFETCH(Script, script);

    store()->forward = true;
    store()->smart = smart;
    store()->setMissingAttachments(kMessageId, 2);
    EasTest::expectScript(*mServer, script);
    mLog.reset(new LogCapture);
    QCOMPARE(run(), int(Request::RequestStatusContentMissing));
    QTest::qWait(50);
    QCOMPARE(mServer->requests().size(), script.size());
    QVERIFY(mLog->contains(QStringLiteral("attachment(s) never downloaded, without their content: it does not go")));
    // Nothing went: the user may download them and send again.
    QVERIFY(EasDatabase::instance()->sendsInFlight(mAccount->id()).isEmpty());
}

void tst_SendMailRequest::searchResultIsNamedByItsLongId()
{
    store()->reply = true;
    store()->smart = true;
    store()->longId = QStringLiteral("RgAAAAD4");
    EasTest::expectScript(*mServer, {sent(QStringLiteral("SmartReply"))});
    QCOMPARE(run(), 0);
    const QString body = mServer->requests().first().bodyXml().replace(QRegularExpression(QStringLiteral(">\\s+<")),
                                                                       QStringLiteral("><"));
    QVERIFY2(body.contains(QStringLiteral("<Source><LongId>RgAAAAD4</LongId></Source>")), qPrintable(body));
}

// An earlier send of the mail is looked for in a Sent Items listing of many
// windows, each new mail and each half a request's life apart. A request
// that arrives after the fourth finds the send still receiving: it is not
// cancelled as expired, and the copy in the last window tells it went.
void tst_SendMailRequest::checkStillListingSentItemsIsNotExpired()
{
    TestClock clock;
    setSaveInSentItems(true);
    addSentItems();
    EasDatabase::SendInFlight earlier;
    earlier.localId = QString::number(kMessageId);
    earlier.messageId = QStringLiteral("<42@double.test>");
    earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
    earlier.state = State::AwaitingCopy;
    QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));

    const int windows = 4;
    Script script{{QStringLiteral("FolderSync"), EasTest::folderSyncReply("42")}};
    for (int i = 1; i <= windows; ++i) {
        const QByteArray id = QByteArray::number(i);
        const QByteArray older = "<Commands><Add><ServerId>sent-1:" + id + "</ServerId><ApplicationData>"
                                 "<Subject xmlns=\"Email:\">Older " + id + "</Subject><Body xmlns=\"AirSyncBase:\">"
                                 "<Type>4</Type><Data>Message-ID: &lt;older" + id + "@example.test&gt;\n\nOld.</Data>"
                                 "</Body></ApplicationData></Add></Commands><MoreAvailable/>";
        script.append({QStringLiteral("Sync"),
                       EasTest::syncReply(0, EasTest::syncCollection("sent-1", QByteArray::number(5 + i), 1, older))});
    }
    script.append(sentItemsSync(kOwnCopy).last());
    expectSteps(*mServer, script);

    RequestManager *manager = RequestManager::instance();
    QSignalSpy finished(manager, &RequestManager::requestFinished);
    QObject watch;
    int syncs = 0;
    connect(mServer, &FakeEasServer::requestArrived, &watch, [&] {
        if (mServer->requests().last().queryItem(QStringLiteral("Cmd")) != QLatin1String("Sync"))
            return;
        clock.advance(Request::expiryInterval() / 2 + 1);
        // A mail the store does not hold: it ends at its start.
        if (++syncs == windows)
            manager->processNewRequest(new SendMailRequest(mAccount->id(), 33, 987654, manager));
    });
    manager->processNewRequest(new SendMailRequest(mAccount->id(), 32, kMessageId, manager));
    EAS_TRY_COMPARE(finished.size(), 2, 20000);
    QCOMPARE(finished.at(0).at(1).toULongLong(), 32ull);
    QCOMPARE(finished.at(0).at(2).toInt(), 0);
    QCOMPARE(record().state, State::Gone);
    EAS_VERIFY_SERVER(*mServer);
}

// The send of the mail left just now, its answer lost; then the wall clock
// moves eight days forward, as a network time correcting a wrong date does.
// A request for the mail looks into Sent Items, which hold its copy: it ends
// as sent, and the mail does not go a second time.
void tst_SendMailRequest::earlierSendFoundAfterTheClockMovedForward()
{
    setSaveInSentItems(true);
    addSentItems();
    EasDatabase::SendInFlight earlier;
    earlier.localId = QString::number(kMessageId);
    earlier.messageId = QStringLiteral("<42@double.test>");
    earlier.sentAt = QDateTime::currentMSecsSinceEpoch();
    earlier.state = State::AwaitingCopy;
    QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));

    RequestManager::instance();
    expectSteps(*mServer, sentItemsSync(kOwnCopy));
    WallClockShift shift(qint64(8) * 24 * 3600 * 1000);
    QCOMPARE(run(), 0);
    QTest::qWait(50);
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("SendMail"));
    QCOMPARE(record().state, State::Gone);
    EAS_VERIFY_SERVER(*mServer);
}

// Ten sends whose outcome is unknown are cancelled while their look into
// Sent Items waits for the server; the next send still reaches it, and no
// cancelled look holds a connection.
void tst_SendMailRequest::sendsCancelledDuringTheirCheckLeaveTheAccountFree()
{
    setSaveInSentItems(true);
    addSentItems();
    RequestManager::instance();
    const int held = 10;
    for (int i = 0; i < held; ++i) {
        const quint64 message = kMessageId + 1 + quint64(i);
        store()->setMime(message, kWholeMime);
        EasDatabase::SendInFlight earlier;
        earlier.localId = QString::number(message);
        earlier.messageId = store()->outgoingMessageId(earlier.localId);
        earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
        earlier.state = State::AwaitingCopy;
        QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));
        EasTest::expectScript(*mServer, {{QStringLiteral("FolderSync"), EasTest::folderSyncReply("42")}});
        mServer->expect(QStringLiteral("Sync")).silent();
        const int before = mServer->requests().size();
        SendMailRequest request(mAccount->id(), 100 + quint64(i), message);
        CompletedSpy ended(&request);
        request.start();
        QVERIFY2(mServer->waitForRequests(before + 2), qPrintable(QStringLiteral("check %1 never came").arg(i + 1)));
        request.cancel();
        QVERIFY(ended.waitForEnd());
        QCOMPARE(request.status(), int(Request::RequestStatusCancelled));
        QTRY_VERIFY2(mServer->openConnections() <= 1,
                     qPrintable(QStringLiteral("%1 connections open after cancel %2")
                                        .arg(mServer->openConnections())
                                        .arg(i + 1)));
    }
    expectSteps(*mServer, {sent(), {QStringLiteral("FolderSync"), EasTest::folderSyncStatusReply(110)}});
    QCOMPARE(run(), 0);
    QVERIFY(mServer->waitForRequests(2 * held + 2));
    QTest::qWait(50);
    EAS_VERIFY_SERVER(*mServer);
}

// An earlier send of the mail is looked for in Sent Items, and the
// account's mail is switched off while the check asks for the folder list:
// the check then lists no folder, which tells nothing. The mail does not go
// again, the request does not end as sent, and the record of the send stays
// for the next request.
void tst_SendMailRequest::checkThatListedNothingDoesNotSendAgain()
{
    setSaveInSentItems(true);
    addSentItems();
    EasDatabase::SendInFlight earlier;
    earlier.localId = QString::number(kMessageId);
    earlier.messageId = QStringLiteral("<42@double.test>");
    earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
    earlier.state = State::AwaitingCopy;
    QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));

    RequestManager::instance();
    // Switched off as the check's folder list is asked for, before its
    // answer comes.
    mServer->expect(QStringLiteral("FolderSync"))
            .replyBody(EasTest::folderSyncReply("42"))
            .replyHeader("Content-Type", "application/vnd.ms-sync.wbxml")
            .delay(500);
    QObject watch;
    bool off = false;
    connect(mServer, &FakeEasServer::requestArrived, &watch, [&] {
        if (off)
            return;
        accounts().setServiceEnabled(mAccount->id(),
                                     ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas")), false);
        off = QTest::qWaitFor([this] { return !mAccount->emailConfiguration()->enabled(); }, 20000);
    });
    const int status = run();
    QVERIFY(off);
    QTest::qWait(50);
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("SendMail"));
    QVERIFY2(status != 0, qPrintable(QString::number(status)));
    QCOMPARE(EasDatabase::instance()->sendsInFlight(mAccount->id()).size(), 1);
    QCOMPARE(record().state, State::AwaitingCopy);

    // Switched on again, the mail is sent once more: Sent Items, which hold
    // its copy, are looked into first, and it ends as sent.
    disconnect(mServer, nullptr, &watch, nullptr);
    accounts().setServiceEnabled(mAccount->id(), ExchangeActiveSync::emailServiceName(QStringLiteral("tessarileas")),
                                 true);
    QVERIFY(QTest::qWaitFor([this] { return mAccount->emailConfiguration()->enabled() && store(); }, 20000));
    store()->setMime(kMessageId, kWholeMime);
    expectSteps(*mServer, sentItemsSync(kOwnCopy));
    QCOMPARE(run(), 0);
    QTest::qWait(50);
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("SendMail"));
}

void tst_SendMailRequest::checkOfAFailingListing_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("status");

    const ScriptStep folders{QStringLiteral("FolderSync"), EasTest::folderSyncReply("42")};
    const Script copy = sentItemsSync(kOwnCopy);
    // The key of Sent Items is refused: they are listed again from "0", and
    // the listing holds the copy.
    QTest::newRow("refused-key-listed-again")
            << Script{folders,
                      {QStringLiteral("Sync"), EasTest::syncReply(0, EasTest::syncCollection("sent-1", "5", 3))},
                      {QStringLiteral("Sync"), EasTest::syncReply(0, EasTest::syncCollection("sent-1", "R1"))},
                      {QStringLiteral("Sync"),
                       QByteArray(copy.last().reply)}}
            << 0;
    // The server is unavailable whenever Sent Items are asked for: the send
    // may have gone, and nothing tells.
    Script unavailable;
    for (int i = 0; i < 6; ++i)
        unavailable << folders << ScriptStep{QStringLiteral("Sync"), "http:503"};
    QTest::newRow("unavailable") << unavailable << int(Request::RequestStatusSendUnconfirmed);
}

// An earlier send of the mail is looked for in Sent Items whose listing
// fails: the request ends with what the listing told, the mail does not go
// again, and the record stays until its copy is seen.
void tst_SendMailRequest::checkOfAFailingListing()
{
    QFETCH(Script, script);
    QFETCH(int, status);
    setSaveInSentItems(true);
    addSentItems();
    EasDatabase::SendInFlight earlier;
    earlier.localId = QString::number(kMessageId);
    earlier.messageId = QStringLiteral("<42@double.test>");
    earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
    earlier.state = State::AwaitingCopy;
    QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));

    RequestManager::instance();
    expectSteps(*mServer, script);
    QCOMPARE(run(), status);
    QTest::qWait(50);
    for (const FakeEasServer::Request &request : mServer->requests())
        QVERIFY(request.queryItem(QStringLiteral("Cmd")) != QLatin1String("SendMail"));
    QCOMPARE(EasDatabase::instance()->sendsInFlight(mAccount->id()).size(), 1);
    QCOMPARE(record().state, status == 0 ? State::Gone : State::AwaitingCopy);
}

// An earlier send is looked for in Sent Items; the server's copy comes under
// an id the device could never send back, and is left out of the store. The
// listing cannot tell the mail is not there: it must not go again, and its
// record stays.
void tst_SendMailRequest::checkWithTheCopyLeftOutDoesNotSendAgain()
{
    setSaveInSentItems(true);
    addSentItems();
    EasDatabase::SendInFlight earlier;
    earlier.localId = QString::number(kMessageId);
    earlier.messageId = QStringLiteral("<42@double.test>");
    earlier.sentAt = QDateTime::currentMSecsSinceEpoch() - 60000;
    earlier.state = State::AwaitingCopy;
    QVERIFY(EasDatabase::instance()->recordSendInFlight(mAccount->id(), earlier));

    const QByteArray longId = "sent-1:" + QByteArray(1100, '9');
    const QByteArray copy = "<Commands><Add><ServerId>" + longId + "</ServerId><ApplicationData>"
                            "<Subject xmlns=\"Email:\">Re: Lunch</Subject><Body xmlns=\"AirSyncBase:\"><Type>4</Type>"
                            "<Data>" + kOwnCopy + "Subject: Re: Lunch\n\nFine.</Data></Body></ApplicationData></Add>"
                            "</Commands>";
    RequestManager::instance();
    // A second send would come unexpected.
    expectSteps(*mServer, {{QStringLiteral("FolderSync"), EasTest::folderSyncReply("42")},
                           {QStringLiteral("Sync"), EasTest::syncReply(0, EasTest::syncCollection("sent-1", "6", 1, copy))}});
    const int status = run();
    QTest::qWait(50);
    int sends = 0;
    for (const FakeEasServer::Request &request : mServer->requests())
        sends += request.queryItem(QStringLiteral("Cmd")) == QLatin1String("SendMail") ? 1 : 0;
    QCOMPARE(sends, 0);
    QVERIFY2(status != 0, qPrintable(QString::number(status)));
    QCOMPARE(EasDatabase::instance()->sendsInFlight(mAccount->id()).size(), 1);
    QCOMPARE(record().state, State::AwaitingCopy);
}

QTEST_MAIN(tst_SendMailRequest)
#include "tst_sendmailrequest.moc"

/*
 * Runs the built plug-in in a message server host and drives it with clients' actions while the
 * scripted daemon answers. A typical test starts an action, waits for the daemon call it causes to
 * learn the request id, has the daemon send signals with that id and checks what the client heard.
 * Accounts, folders and host are made once and shared. The daemon appears anew and its call record
 * is emptied before each test, so ids start at 1 again. Spies on the host show also the actions
 * that no client of the test started.
 */
#include "actionwatch.h"
#include "dbusargumenttexts.h"
#include "enginefixture.h"
#include "exchangeactivesync.h"
#include "messageserverhost.h"
#include "scripteddaemon.h"

#include <qmailmessageservice.h>
#include <qmailmessageservicefactory.h>
#include <qmailmessageserviceplugin.h>
#include <qmailprotocolaction.h>
#include <qmailretrievalaction.h>
#include <qmailsearchaction.h>
#include <qmailstorageaction.h>
#include <qmailstore.h>
#include <qmailtransmitaction.h>

#include <QPluginLoader>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The plug-in as the message server loads it, driven by clients' actions,
// against a daemon the test scripts: the moments a real daemon does not
// give on demand (its failures, its own synchronisations, its leaving).
namespace {
const quint64 kAccount = 42;
// Has a service in the host as well, so that signals naming the wrong account can be tried.
const quint64 kOtherAccount = 43;
using ErrorCode = QMailServiceAction::Status::ErrorCode;
} // namespace

class tst_ActiveSyncPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pluginAnswersForItsKey();
    void failedRequestGivesMappedStatus_data();
    void failedRequestGivesMappedStatus();
    void actionHearsOnlyItsOwnEnd_data();
    void actionHearsOnlyItsOwnEnd();
    void messageListOfNoFolderSyncsTheAccount();
    void daemonSyncIsMirrored_data();
    void daemonSyncIsMirrored();
    void everyActionFailsWithoutDaemon_data();
    void everyActionFailsWithoutDaemon();
    void daemonLeavingEndsTheAction();
    void transmitStopsAtFirstFailure();
    void failedSendShowsItsOwnCode_data();
    void failedSendShowsItsOwnCode();
    void cancelledTransferStillTellsEachMailsEnd_data();
    void cancelledTransferStillTellsEachMailsEnd();
    void mailSentAgainAfterCancelEndsWithItsOwnSend_data();
    void mailSentAgainAfterCancelEndsWithItsOwnSend();
    void unconfirmedSendIsNeitherSentNorFailed_data();
    void unconfirmedSendIsNeitherSentNorFailed();
    void sendWhoseDaemonFallsSilentEnds();
    void sendReportingProgressOutlivesTheSilence();
    void meetingResponseRequest_data();
    void meetingResponseRequest();
    void cancelReachesDaemonOnce();
    void foreignInternalSyncIsRefused_data();
    void foreignInternalSyncIsRefused();
    void mirroredSyncEndsWithoutTheDaemon_data();
    void mirroredSyncEndsWithoutTheDaemon();
    void deletionsAndRetrieveAllEndWithTheDaemon();
    void deletionOfMovedMailSyncsTheAccount();
    void searchAsksForCappedLimit_data();
    void searchAsksForCappedLimit();

private:
    // Starts the named action of the account's messages and folders.
    std::unique_ptr<QMailServiceAction> start(const QString &operation);
    // Waits for the daemon's nth call of the method: its request id, 0 when
    // it did not come.
    quint64 waitForCall(const QString &method, int nth = 1);
    QMailMessageId addMessage(const QString &subject, bool outbox);
    // Ids of actions that the server started after the given count of its
    // activity reports.
    QList<quint64> startedSince(int count) const;
    bool inOutbox(const QMailMessageId &id) const;

    ScriptedDaemon mDaemon;
    std::unique_ptr<MessageServerHost> mHost;
    // Rows are the action's id and its activity. The spies are declared after the host and so
    // destroyed before it.
    std::unique_ptr<QSignalSpy> mActivity;
    // Rows are the action's id, the error code, the text, then the account, folder and message
    // concerned.
    std::unique_ptr<QSignalSpy> mStatuses;
    QMailFolderId mInbox;
    // Its name has a slash and an umlaut; the folder operations work on it, and a moved mail
    // starts out in it.
    QMailFolderId mFolder;
    QMailMessageId mMessage;
};

// Builds what all tests share. The accounts and folders are stored before the host starts, so that
// the services find them.
void tst_ActiveSyncPlugin::initTestCase()
{
    QVERIFY(EngineFixture::addMailAccount(kAccount, QStringLiteral("jo@example.test")));
    QVERIFY(EngineFixture::addMailAccount(kOtherAccount, QStringLiteral("ann@example.test")));
    QMailFolder inbox(QStringLiteral("Inbox"), QMailFolderId(), QMailAccountId(kAccount));
    QVERIFY(QMailStore::instance()->addFolder(&inbox));
    // The store fills in the id when it adds the folder, so it can be read only now.
    mInbox = inbox.id();
    QMailFolder folder(QStringLiteral("Projekte/Ärger"), QMailFolderId(), QMailAccountId(kAccount));
    folder.setDisplayName(QStringLiteral("Ärger"));
    QVERIFY(QMailStore::instance()->addFolder(&folder));
    mFolder = folder.id();
    mMessage = addMessage(QStringLiteral("stored"), false);

    mHost.reset(new MessageServerHost(QStringLiteral(EAS_QMF_PLUGINS_DIR)));
    QVERIFY(mHost->start());
    // Both accounts must be served, or a test that sends a signal for the other account would
    // prove little.
    QVERIFY(mHost->service(QMailAccountId(kAccount)));
    QVERIFY(mHost->service(QMailAccountId(kOtherAccount)));
}

void tst_ActiveSyncPlugin::init()
{
    QVERIFY(mDaemon.appear());
    // appear() keeps the old record, so it is emptied here; otherwise waitForCall would find a
    // former test's calls. The new spies below likewise start with no rows.
    mDaemon.clearCalls();
    mActivity.reset(new QSignalSpy(mHost.get(), &MessageServerHost::activityChanged));
    mStatuses.reset(new QSignalSpy(mHost.get(), &MessageServerHost::statusChanged));
}

void tst_ActiveSyncPlugin::cleanup()
{
    // Looked at after each test, so that a stray completion is blamed on the test that caused it.
    QCOMPARE(mHost->strayCompletions(), 0);
    mDaemon.leave();
    // What the client heard of the leaving is over before the next test.
    QTest::qWait(50);
}

// Stores a mail in mInbox and returns its id, or an invalid id when the store refuses it. An
// outgoing mail lies in the same folder as the rest: the two status flags mark it as waiting to be
// sent. Tests that add such a mail remove it again, because a later transmission would take it
// along.
QMailMessageId tst_ActiveSyncPlugin::addMessage(const QString &subject, bool outbox)
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(kAccount));
    message.setParentFolderId(mInbox);
    message.setSubject(subject);
    message.setStatus(QMailMessage::Outbox | QMailMessage::Outgoing, outbox);
    if (!QMailStore::instance()->addMessage(&message))
        return QMailMessageId();
    return message.id();
}

// Polls the record while the event loop runs, so that the client's side can get as far as making
// the call. Calls are counted from the last clearCalls(), also across a new appearance of the
// daemon. With one call recorded and nth 2, value(1) is out of range and gives an empty Call,
// hence id 0. Calls that return no id, such as cancelRequest, are recorded with 0 too, so tests
// look for those with calls() instead.
quint64 tst_ActiveSyncPlugin::waitForCall(const QString &method, int nth)
{
    QElapsedTimer timer;
    timer.start();
    while (mDaemon.calls(method).size() < nth && timer.elapsed() < 10000)
        QTest::qWait(10);
    return mDaemon.calls(method).value(nth - 1).requestId;
}

bool tst_ActiveSyncPlugin::inOutbox(const QMailMessageId &id) const
{
    return QMailStore::instance()->messageMetaData(id).status() & QMailMessage::Outbox;
}

// The count is the size of mActivity noted earlier: with 3 noted and 5 rows now, rows 3 and 4 are
// looked at. Rows of other activities are passed over, so an action's end adds nothing to the
// list.
QList<quint64> tst_ActiveSyncPlugin::startedSince(int count) const
{
    QList<quint64> ids;
    for (int i = count; i < mActivity->size(); ++i) {
        if (mActivity->at(i).at(1).toInt() == QMailServiceAction::InProgress)
            ids.append(mActivity->at(i).at(0).toULongLong());
    }
    return ids;
}

// The names are those used in the test tables. The action is already under way when it is
// returned; an ActionWatch has to be attached before the event loop runs again, or reports would
// go unheard.
std::unique_ptr<QMailServiceAction> tst_ActiveSyncPlugin::start(const QString &operation)
{
    const QMailAccountId account(kAccount);
    if (operation == QLatin1String("retrieveFolderList")) {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->retrieveFolderList(account, QMailFolderId());
        return action;
    }
    if (operation == QLatin1String("retrieveMessageList")) {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->retrieveMessageList(account, mInbox);
        return action;
    }
    if (operation == QLatin1String("retrieveMessages")) {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->retrieveMessages({mMessage}, QMailRetrievalAction::Content);
        return action;
    }
    if (operation == QLatin1String("retrieveMessagePart")) {
        auto action = std::make_unique<QMailRetrievalAction>();
        QMailMessagePartContainer::Location location(QStringLiteral("1.2"));
        // The action gets nothing but the location, so the location has to name its message.
        location.setContainingMessageId(mMessage);
        action->retrieveMessagePart(location);
        return action;
    }
    if (operation == QLatin1String("synchronize")) {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->synchronize(account);
        return action;
    }
    if (operation == QLatin1String("exportUpdates")) {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->exportUpdates(account);
        return action;
    }
    if (operation == QLatin1String("search")) {
        auto action = std::make_unique<QMailSearchAction>();
        action->searchMessages(account, QStringLiteral("Zahlung"), 10);
        return action;
    }
    if (operation == QLatin1String("transmit")) {
        auto action = std::make_unique<QMailTransmitAction>();
        action->transmitMessages(account);
        return action;
    }
    // What is left are the folder operations. An unknown name aborts the run, so a typing error in
    // a table does not show up as an action that never ends.
    auto action = std::make_unique<QMailStorageAction>();
    if (operation == QLatin1String("createFolder"))
        action->onlineCreateFolder(QStringLiteral("Neu"), account, mFolder);
    else if (operation == QLatin1String("renameFolder"))
        action->onlineRenameFolder(mFolder, QStringLiteral("Ärger 2"));
    else if (operation == QLatin1String("moveFolder"))
        action->onlineMoveFolder(mFolder, mInbox);
    else if (operation == QLatin1String("deleteFolder"))
        action->onlineDeleteFolder(mFolder);
    else
        qFatal("no such operation");
    return action;
}

// Checks what the message server reads to find and choose the plug-in, then that the host's
// service for the account carries the same key.
void tst_ActiveSyncPlugin::pluginAnswersForItsKey()
{
    QPluginLoader loader(QStringLiteral(EAS_QMF_PLUGINS_DIR "/libtessaril-qmf.so"));
    // The IID is part of the metadata and can be read without loading the library; instance()
    // below loads it.
    QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(),
             QStringLiteral("com.vorka.TessarilEasPluginHandlerFactoryInterface"));
    auto *plugin = qobject_cast<QMailMessageServicePluginInterface *>(loader.instance());
    QVERIFY(plugin);
    QCOMPARE(plugin->key(), QStringLiteral("tessarileas-email"));
    QCOMPARE(plugin->keys(), QStringList{QStringLiteral("tessarileas-email")});
    QCOMPARE(QMailMessageServiceFactory::keys(QMailMessageServiceFactory::Sink), QStringList{plugin->key()});
    // Of the service types 0 to 3, exactly 1 and 2 must be supported.
    for (int type = 0; type <= 3; ++type)
        QCOMPARE(plugin->supports(QMailMessageServiceFactory::ServiceType(type)), type == 1 || type == 2);
    // The type is compared as a whole, not bit by bit: 12 contains the bit of 8 and must still be
    // refused.
    for (int type : {1, 4, 8, 12, 16, 32})
        QCOMPARE(plugin->supports(QMailMessageMetaDataFwd::MessageType(type)), type == 8);
    QCOMPARE(mHost->service(QMailAccountId(kAccount))->service(), plugin->key());
    QCOMPARE(mHost->service(QMailAccountId(kAccount))->accountId(), QMailAccountId(kAccount));
}

void tst_ActiveSyncPlugin::failedRequestGivesMappedStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<ErrorCode>("code");
    // The daemon's status and the error code expected for it, as a number. Several statuses share
    // a code: 10001, 10002, 10003, 10103 and 10203 all give 1034.
    const QList<QPair<int, int>> map = {
        {-6, 1027}, {10001, 1034}, {10002, 1034}, {10003, 1034}, {10004, 1040}, {10005, 1030},
        {10006, 1043}, {10007, 1036}, {10103, 1034}, {10104, 1040}, {10105, 1037}, {10201, 1029},
        {10202, 1037}, {10203, 1034}, {10204, 1029}, {10401, 1029}, {10403, 1029},
        // Everything else is a system error.
        {-1, 1026}, {-4, 1026}, {-9, 1026}, {2, 1026}, {142, 1026}, {10008, 1026},
    };
    // The row is named after its status, so a failure in the log tells which one was mapped
    // wrongly.
    for (const auto &row : map)
        QTest::addRow("%d", row.first) << row.first << ErrorCode(row.second);
}

// Ends one folder list request with the status under test and checks the one error the client
// hears. The other account's signal goes first and carries the same id with status 0: if the
// plug-in looked at the id alone, the action would succeed and the test fail.
void tst_ActiveSyncPlugin::failedRequestGivesMappedStatus()
{
    QFETCH(int, status);
    QFETCH(ErrorCode, code);
    auto action = start(QStringLiteral("retrieveFolderList"));
    ActionWatch watch(action.get());
    const quint64 id = waitForCall(QStringLiteral("sync"));
    QVERIFY(id);
    // Another account's end changes nothing here.
    mDaemon.requestFinished(kOtherAccount, id, 0);
    mDaemon.requestFinished(kAccount, id, status);
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(watch.errorCodes(), QList<ErrorCode>{code});
    // The account's status, with no text, folder or message of its own.
    const QVariantList reported = mStatuses->last();
    // Columns 2 to 5 are text, account, folder and message.
    QCOMPARE(reported.at(2).toString(), QString());
    QCOMPARE(reported.at(3).toULongLong(), kAccount);
    QCOMPARE(reported.at(4).toULongLong(), 0ull);
    QCOMPARE(reported.at(5).toULongLong(), 0ull);
}

// Each row runs one action beside a foreign request that fails. The statuses differ within a row,
// so an action that took the wrong end shows a wrong result or a wrong code.
void tst_ActiveSyncPlugin::actionHearsOnlyItsOwnEnd_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("method");
    // Another request of the account that fails while the action runs: one
    // of another client, or the daemon's own push synchronisation.
    QTest::addColumn<bool>("pushSync");
    QTest::addColumn<int>("otherStatus");
    QTest::addColumn<int>("ownStatus");
    // What the client's action may report; empty means not a single status, not even a passing
    // one.
    QTest::addColumn<QList<ErrorCode>>("codes");

    const QList<ErrorCode> none;
    QTest::newRow("download-beside-failed-login")
            << "retrieveMessages" << "downloadMessages" << false << 10201 << 0 << none;
    QTest::newRow("download-beside-time-out") << "retrieveMessages" << "downloadMessages" << false << 10004 << 0 << none;
    QTest::newRow("part-beside-cancelled")
            << "retrieveMessagePart" << "downloadMessagePart" << false << -4 << 0 << none;
    QTest::newRow("folder-creation-beside-full-disk") << "createFolder" << "createFolder" << false << -6 << 0 << none;
    QTest::newRow("part-beside-failed-push-sync")
            << "retrieveMessagePart" << "downloadMessagePart" << true << 10004 << 0 << none;
    // The download does not hold the push synchronisation back: it is
    // mirrored, and its failure is the mirror's.
    QTest::newRow("download-beside-failed-push-sync")
            << "retrieveMessages" << "downloadMessages" << true << 10201 << 0 << none;
    // The client's own request is a synchronisation here, so the daemon's gets no mirror; its
    // failure must still not reach the client.
    QTest::newRow("folder-list-beside-failed-push-sync")
            << "retrieveFolderList" << "sync" << true << 10201 << 0 << none;
    // Both requests fail: 10201 belongs to the other one, so only the time-out from 10004 may be
    // heard.
    QTest::newRow("own-failure-beside-another")
            << "createFolder" << "createFolder" << false << 10201 << 10004
            << QList<ErrorCode>{QMailServiceAction::Status::ErrTimeout};
}

// The daemon broadcasts every request's end: an action's result and error
// are those of its own request.
void tst_ActiveSyncPlugin::actionHearsOnlyItsOwnEnd()
{
    QFETCH(QString, operation);
    QFETCH(QString, method);
    QFETCH(bool, pushSync);
    QFETCH(int, otherStatus);
    QFETCH(int, ownStatus);
    QFETCH(QList<ErrorCode>, codes);
    // Well above the ids the scripted daemon gives out, which count up from 1, so the two cannot
    // meet.
    const quint64 other = 100;

    auto action = start(operation);
    ActionWatch watch(action.get());
    const quint64 id = waitForCall(method);
    QVERIFY(id);
    // A synchronisation of the daemon's own is announced and completed by signals of its own,
    // before the requestFinished that follows for either kind of request.
    if (pushSync) {
        mDaemon.syncStarted(kAccount, other);
        mDaemon.syncCompleted(kAccount, other, otherStatus);
    }
    mDaemon.requestFinished(kAccount, other, otherStatus);
    // Gives a wrongly taken end the time to show before the action's real one is sent.
    QTest::qWait(50);
    QCOMPARE(watch.ends(), 0);
    mDaemon.requestFinished(kAccount, id, ownStatus);
    QVERIFY(watch.waitForEnd());
    QCOMPARE(watch.succeeded(), ownStatus == 0);
    QCOMPARE(watch.errorCodes(), codes);
}

// No folder in particular is the whole account, not a folder "0" the daemon
// cannot know.
void tst_ActiveSyncPlugin::messageListOfNoFolderSyncsTheAccount()
{
    // This action is built here and watched before it starts, as start() has no operation without
    // a folder.
    QMailRetrievalAction action;
    ActionWatch watch(&action);
    action.retrieveMessageList(QMailAccountId(kAccount), QMailFolderId());
    const quint64 id = waitForCall(QStringLiteral("sync"));
    QVERIFY(id);
    // The request went out for the account and not also folder by folder.
    QVERIFY(mDaemon.calls(QStringLiteral("syncFolders")).isEmpty());
    mDaemon.requestFinished(kAccount, id, 0);
    QVERIFY(watch.waitForEnd());
    QVERIFY(watch.succeeded());
}

// The rows differ in what the client is doing when the daemon begins a synchronisation of its own:
// nothing, a synchronisation, or something else. Only a client's synchronisation keeps the mirror
// from coming up. The failing rows check that the mirror ends with the daemon's result, also when
// that result came before the mirror ran.
void tst_ActiveSyncPlugin::daemonSyncIsMirrored_data()
{
    QTest::addColumn<QString>("operation"); // the client's action under way, if any
    QTest::addColumn<QString>("method"); // the daemon call it makes
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("mirrored");

    const QString none;
    QTest::newRow("started-while-idle") << none << none << 0 << true;
    QTest::newRow("while-client-sync-pending") << QStringLiteral("retrieveFolderList") << QStringLiteral("sync") << 0
                                               << false;
    QTest::newRow("ended-while-running-failed") << none << none << 10006 << true;
    // A folder action or an attachment download is no synchronisation: the
    // mirror waits behind it.
    QTest::newRow("ended-before-it-starts") << QStringLiteral("createFolder") << QStringLiteral("createFolder") << 0
                                            << true;
    QTest::newRow("ended-before-it-starts-failed") << QStringLiteral("createFolder") << QStringLiteral("createFolder")
                                                   << 10004 << true;
    QTest::newRow("behind-a-part-download-failed") << QStringLiteral("retrieveMessagePart")
                                                   << QStringLiteral("downloadMessagePart") << 10004 << true;
}

// Lets the daemon synchronise by itself and looks for the action that mirrors it in the host's
// activity reports. With a client action under way, the daemon's synchronisation is over before
// that action ends; the mirror then starts late and has to finish with the status kept for it. A
// second synchronisation at the end shows that no state of the first is left behind.
void tst_ActiveSyncPlugin::daemonSyncIsMirrored()
{
    QFETCH(QString, operation);
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(bool, mirrored);
    const quint64 daemonSync = 100;

    std::unique_ptr<QMailServiceAction> client;
    std::unique_ptr<ActionWatch> clientWatch;
    quint64 clientId = 0;
    if (!operation.isEmpty()) {
        client = start(operation);
        clientWatch.reset(new ActionWatch(client.get()));
        clientId = waitForCall(method);
        QVERIFY(clientId);
    }
    // Noted after the client's call has reached the daemon, so that the client's own start is not
    // counted as a mirror.
    const int before = mActivity->size();
    mDaemon.syncStarted(kAccount, daemonSync);
    // Behind a client's action the mirror has not started yet, so its progress can be followed
    // only in the idle case.
    if (mirrored && !client) {
        QTRY_COMPARE_WITH_TIMEOUT(startedSince(before).size(), 1, 20000);
        QSignalSpy progress(mHost.get(), &MessageServerHost::progressChanged);
        // Progress is passed on as a percentage: 50 of 200 arrives as 25 of 100.
        mDaemon.requestProgress(kAccount, daemonSync, 200, 50);
        QVERIFY(progress.wait(20000));
        QCOMPARE(progress.first().at(1).toUInt(), 25u);
        QCOMPARE(progress.first().at(2).toUInt(), 100u);
    }
    mDaemon.syncCompleted(kAccount, daemonSync, status);
    mDaemon.requestFinished(kAccount, daemonSync, status);
    if (client) {
        // The daemon's end has to be taken in while the client's action still runs, which is the
        // case these rows are about.
        QTest::qWait(50);
        mDaemon.requestFinished(kAccount, clientId, 0);
        QVERIFY(clientWatch->waitForEnd());
        // The client's action succeeds even where the daemon's synchronisation failed.
        QVERIFY(clientWatch->succeeded());
    }

    const QList<quint64> mirrors = startedSince(before);
    QCOMPARE(mirrors.size(), mirrored ? 1 : 0);
    if (mirrored) {
        // The mirror succeeds or fails with the daemon's status: 0 gives Successful, 10006 or
        // 10004 gives Failed.
        const int end = status == 0 ? QMailServiceAction::Successful : QMailServiceAction::Failed;
        QTRY_VERIFY_WITH_TIMEOUT(
                mActivity->contains(QVariantList{QVariant::fromValue<qulonglong>(mirrors.first()), end}), 20000);
    }

    // The client mirrors the daemon's next synchronisation as well.
    const int again = mActivity->size();
    // A fresh id, 101 after 100: the mirror that comes up now can only belong to this
    // synchronisation. This runs also after the row that had no mirror.
    mDaemon.syncStarted(kAccount, daemonSync + 1);
    QTRY_COMPARE_WITH_TIMEOUT(startedSince(again).size(), 1, 20000);
    mDaemon.syncCompleted(kAccount, daemonSync + 1, 0);
    mDaemon.requestFinished(kAccount, daemonSync + 1, 0);
    QTRY_VERIFY_WITH_TIMEOUT(mActivity->contains(QVariantList{QVariant::fromValue<qulonglong>(startedSince(again).first()),
                                                              int(QMailServiceAction::Successful)}),
                             20000);
}

void tst_ActiveSyncPlugin::everyActionFailsWithoutDaemon_data()
{
    QTest::addColumn<QString>("operation");
    for (const char *operation : {"retrieveFolderList", "retrieveMessageList", "retrieveMessages",
                                  "retrieveMessagePart", "synchronize", "exportUpdates", "search", "transmit",
                                  "createFolder", "renameFolder", "moveFolder", "deleteFolder"})
        QTest::newRow(operation) << QString::fromLatin1(operation);
}

// Takes the daemon off the bus and starts each operation in turn. All must end as failed, and
// soon, instead of waiting for an answer nobody will send.
void tst_ActiveSyncPlugin::everyActionFailsWithoutDaemon()
{
    QFETCH(QString, operation);
    mDaemon.leave();
    // A transmission needs a mail in the Outbox, or there would be nothing that could fail.
    const QMailMessageId outgoing = operation == QLatin1String("transmit") ? addMessage(QStringLiteral("out"), true)
                                                                           : QMailMessageId();
    auto action = start(operation);
    ActionWatch watch(action.get());
    // At once: a call to a name nobody owns fails without a wait.
    QVERIFY(watch.waitForEnd(3000));
    QVERIFY(!watch.succeeded());
    if (outgoing.isValid()) {
        // The sink reports the message as not sent; no daemon gave a status.
        QVERIFY(QMailStore::instance()->messageMetaData(outgoing).status() & QMailMessage::Outbox);
        // Removed here so that no later transmission picks it up.
        QVERIFY(QMailStore::instance()->removeMessage(outgoing));
    } else {
        QVERIFY(!watch.errorCodes().isEmpty());
    }
}

// Loses the daemon in the middle of a request, then brings it back. Because ids restart at 1, the
// id alone cannot tell an old request from a new one: the plug-in must forget its requests when
// the name goes away.
void tst_ActiveSyncPlugin::daemonLeavingEndsTheAction()
{
    auto action = start(QStringLiteral("retrieveFolderList"));
    ActionWatch watch(action.get());
    // The first id of an appearance is 1; the rest of the test builds on that number coming back.
    QCOMPARE(waitForCall(QStringLiteral("sync")), 1u);
    mDaemon.leave();
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(watch.errorCodes(), QList<ErrorCode>{QMailServiceAction::Status::ErrNoConnection});

    // A new daemon gives id 1 again: its end is not the old request's.
    QVERIFY(mDaemon.appear());
    // Neither count may grow from the signal below, as nobody asked this daemon for request 1 yet.
    const int statuses = mStatuses->size();
    const int activity = mActivity->size();
    mDaemon.requestFinished(kAccount, 1, 0);
    QTest::qWait(100);
    QCOMPARE(mStatuses->size(), statuses);
    QCOMPARE(mActivity->size(), activity);

    auto next = start(QStringLiteral("retrieveFolderList"));
    ActionWatch nextWatch(next.get());
    // It is the second call in the record, which outlives the daemon's leaving, but its id is 1
    // again because appear() resets the counter.
    QCOMPARE(waitForCall(QStringLiteral("sync"), 2), 1u);
    mDaemon.requestFinished(kAccount, 1, 0);
    QVERIFY(nextWatch.waitForEnd());
    QVERIFY(nextWatch.succeeded());
}

// Four mails wait; the first is sent, the second fails. The transfer must end there, without
// trying the third and fourth, and must tell the client exactly which mails went and which did
// not.
void tst_ActiveSyncPlugin::transmitStopsAtFirstFailure()
{
    QMailMessageIdList messages;
    for (const char *subject : {"m1", "m2", "m3", "m4"})
        messages.append(addMessage(QString::fromLatin1(subject), true));
    QMailTransmitAction action;
    ActionWatch watch(&action);
    QSignalSpy transmitted(&action, &QMailTransmitAction::messagesTransmitted);
    QSignalSpy failed(&action, &QMailTransmitAction::messagesFailedTransmission);
    action.transmitMessages(QMailAccountId(kAccount));

    const quint64 first = waitForCall(QStringLiteral("sendMail"));
    QVERIFY(first);
    // One at a time: the second goes only after the first ended.
    QTest::qWait(50);
    QCOMPARE(mDaemon.calls(QStringLiteral("sendMail")).size(), 1);
    mDaemon.requestFinished(kAccount, first, 0);
    // The end of the first send is what sets off the second.
    const quint64 second = waitForCall(QStringLiteral("sendMail"), 2);
    QVERIFY(second);
    mDaemon.requestFinished(kAccount, second, 10004);
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(watch.errorCodes(), QList<ErrorCode>{QMailServiceAction::Status::ErrTimeout});

    const QList<QVariant> sendArguments = mDaemon.calls(QStringLiteral("sendMail")).at(1).arguments;
    // Argument 1 is the mail's id; the mails go in the order they were added.
    QCOMPARE(sendArguments.at(1).toULongLong(), messages.at(1).toULongLong());
    QCOMPARE(mDaemon.calls(QStringLiteral("sendMail")).size(), 2);
    QCOMPARE(transmitted.size(), 1);
    QCOMPARE(transmitted.first().first().value<QMailMessageIdList>(), QMailMessageIdList{messages.at(0)});
    QCOMPARE(failed.size(), 1);
    // The mails not tried come first, the one that failed last: m3, m4, then m2.
    QCOMPARE(failed.first().at(0).value<QMailMessageIdList>(),
             (QMailMessageIdList{messages.at(2), messages.at(3), messages.at(1)}));
    // One code serves the whole list, so m3 and m4 are reported with the time-out of m2.
    QCOMPARE(failed.first().at(1).value<ErrorCode>(), QMailServiceAction::Status::ErrTimeout);

    // What went out left the Outbox; the rest waits there.
    QVERIFY(!(QMailStore::instance()->messageMetaData(messages.at(0)).status() & QMailMessage::Outbox));
    QVERIFY(QMailStore::instance()->messageMetaData(messages.at(0)).status() & QMailMessage::Sent);
    for (int i = 1; i < 4; ++i)
        QVERIFY(QMailStore::instance()->messageMetaData(messages.at(i)).status() & QMailMessage::Outbox);
    // The three unsent mails would otherwise go out with the next test's transmission.
    QVERIFY(QMailStore::instance()->removeMessages(QMailMessageKey::id(messages)));
}

// Two ways to be left without a clear answer: the daemon says it does not know, or it vanishes
// before it says anything. Both must come out the same.
void tst_ActiveSyncPlugin::unconfirmedSendIsNeitherSentNorFailed_data()
{
    QTest::addColumn<bool>("daemonLeaves");
    QTest::newRow("daemon-does-not-know") << false;
    QTest::newRow("daemon-leaves-mid-send") << true;
}

// The mail may have reached the server: it waits in the Outbox as it was,
// for the daemon to find out before it goes again.
void tst_ActiveSyncPlugin::unconfirmedSendIsNeitherSentNorFailed()
{
    QFETCH(bool, daemonLeaves);

    const QMailMessageId message = addMessage(QStringLiteral("m1"), true);
    QMailTransmitAction action;
    ActionWatch watch(&action);
    QSignalSpy transmitted(&action, &QMailTransmitAction::messagesTransmitted);
    QSignalSpy failed(&action, &QMailTransmitAction::messagesFailedTransmission);
    action.transmitMessages(QMailAccountId(kAccount));
    const quint64 send = waitForCall(QStringLiteral("sendMail"));
    QVERIFY(send);
    if (daemonLeaves)
        mDaemon.leave();
    else
        mDaemon.requestFinished(kAccount, send, ExchangeActiveSync::SendUnconfirmedStatus);
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(watch.errorCodes(), QList<ErrorCode>{QMailServiceAction::Status::ErrNoConnection});
    // Neither list is reported: a mail told as sent would be lost if it was not, and one told as
    // failed might be sent twice by the user.
    QCOMPARE(transmitted.size(), 0);
    QCOMPARE(failed.size(), 0);
    QVERIFY(QMailStore::instance()->messageMetaData(message).status() & QMailMessage::Outbox);
    // Taken out of the Outbox for the sake of later tests.
    QVERIFY(QMailStore::instance()->removeMessages(QMailMessageKey::id(message)));
}

// The daemon took the send and is heard of no more, though its name stays
// on the bus (its main thread hangs): the mail app's transfer still ends,
// not as sent, and the mail waits in the Outbox.
void tst_ActiveSyncPlugin::sendWhoseDaemonFallsSilentEnds()
{
    // Set up before the variable is, so that the scale is lifted on each way out, also when a
    // check fails and returns early.
    const auto unscaled = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    // Shortens the plug-in's waiting times. The next test has a span of 600 ms at 0.001; a tenth
    // of that scale makes it about 60 ms.
    qputenv("EAS_TIME_SCALE", "0.0001");
    const QMailMessageId message = addMessage(QStringLiteral("m1"), true);
    // The mail stays in the Outbox here, so it is removed on the way out, after the last check has
    // looked at it.
    const auto removal = qScopeGuard([&] { QMailStore::instance()->removeMessages(QMailMessageKey::id(message)); });
    QMailTransmitAction action;
    ActionWatch watch(&action);
    QSignalSpy transmitted(&action, &QMailTransmitAction::messagesTransmitted);
    action.transmitMessages(QMailAccountId(kAccount));
    QVERIFY(waitForCall(QStringLiteral("sendMail")));
    // The daemon sends nothing after the id, so the end can only come from the plug-in's own limit
    // on silence.
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(transmitted.size(), 0);
    QVERIFY(inOutbox(message));
}

// A large mail: the daemon reports its progress for twice the span of
// silence a send is given, then sends it. The transfer waits for it.
void tst_ActiveSyncPlugin::sendReportingProgressOutlivesTheSilence()
{
    // Lifts the shortened times again for the following tests, whichever way this one ends.
    const auto unscaled = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    // A span of 600 ms.
    qputenv("EAS_TIME_SCALE", "0.001");
    const QMailMessageId message = addMessage(QStringLiteral("m1"), true);
    const auto removal = qScopeGuard([&] { QMailStore::instance()->removeMessages(QMailMessageKey::id(message)); });
    QMailTransmitAction action;
    ActionWatch watch(&action);
    QSignalSpy transmitted(&action, &QMailTransmitAction::messagesTransmitted);
    action.transmitMessages(QMailAccountId(kAccount));
    const quint64 send = waitForCall(QStringLiteral("sendMail"));
    QVERIFY(send);
    // Reports well inside the span: a busy machine delays their delivery.
    for (int percent = 5; percent <= 60; percent += 5) {
        // From 5 to 60 in steps of 5 makes 12 reports, 100 ms apart: 1200 ms, twice the span of
        // 600 ms. A limit counted from the start of the send would have struck halfway.
        mDaemon.requestProgress(kAccount, send, 100, percent);
        QTest::qWait(100);
    }
    // Longer under way than the span of silence, and still not given up.
    QCOMPARE(watch.ends(), 0);
    mDaemon.requestFinished(kAccount, send, 0);
    QVERIFY(watch.waitForEnd());
    QVERIFY(watch.succeeded());
    // The mail is told as sent once, and has left the Outbox, so it needs no check there.
    QCOMPARE(transmitted.size(), 1);
}

void tst_ActiveSyncPlugin::failedSendShowsItsOwnCode_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<ErrorCode>("code");
    QTest::newRow("time-out") << 10004 << QMailServiceAction::Status::ErrTimeout;
    QTest::newRow("credentials-refused") << 10201 << QMailServiceAction::Status::ErrLoginFailed;
    QTest::newRow("host-not-found") << 10003 << QMailServiceAction::Status::ErrNoConnection;
    QTest::newRow("attachments-not-downloaded") << -12 << QMailServiceAction::Status::ErrInvalidData;
    QTest::newRow("quota-exceeded") << -6 << QMailServiceAction::Status::ErrFileSystemFull;
    // For a send, -4 shows as a cancel; the table of failedRequestGivesMappedStatus has the same
    // status as a system error for a folder list.
    QTest::newRow("cancelled") << -4 << QMailServiceAction::Status::ErrCancel;
    QTest::newRow("server-refused") << -2 << QMailServiceAction::Status::ErrSystemError;
}

// The mail that failed, and the one not tried after it, carry the code of
// the daemon's status.
void tst_ActiveSyncPlugin::failedSendShowsItsOwnCode()
{
    QFETCH(int, status);
    QFETCH(ErrorCode, code);
    // The second mail is never sent; it is there to show which code an untried mail gets.
    const QMailMessageIdList messages{addMessage(QStringLiteral("m1"), true), addMessage(QStringLiteral("m2"), true)};
    const auto removal = qScopeGuard([&] { QMailStore::instance()->removeMessages(QMailMessageKey::id(messages)); });
    QMailTransmitAction action;
    ActionWatch watch(&action);
    QSignalSpy failed(&action, &QMailTransmitAction::messagesFailedTransmission);
    action.transmitMessages(QMailAccountId(kAccount));
    const quint64 send = waitForCall(QStringLiteral("sendMail"));
    QVERIFY(send);
    mDaemon.requestFinished(kAccount, send, status);
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(failed.size(), 1);
    // As in transmitStopsAtFirstFailure, the untried mail stands before the failed one.
    QCOMPARE(failed.first().at(0).value<QMailMessageIdList>(), (QMailMessageIdList{messages.at(1), messages.at(0)}));
    QCOMPARE(failed.first().at(1).value<ErrorCode>(), code);
    // A failure leaves both mails waiting, so that they can be sent later.
    QVERIFY(inOutbox(messages.at(0)));
    QVERIFY(inOutbox(messages.at(1)));
}

// The rows are the three answers the daemon can give once the client has already been told of its
// cancel: sent, stopped, or not known.
void tst_ActiveSyncPlugin::cancelledTransferStillTellsEachMailsEnd_data()
{
    // The daemon's end of the mail it had when the cancel came.
    QTest::addColumn<int>("lateStatus");
    QTest::newRow("sent-after-all") << 0;
    QTest::newRow("stopped-by-the-cancel") << -4;
    QTest::newRow("unknown") << int(ExchangeActiveSync::SendUnconfirmedStatus);
}

// A cancel after the first of two mails went: the first has left the
// Outbox, and the second's end is told when the daemon gives it.
void tst_ActiveSyncPlugin::cancelledTransferStillTellsEachMailsEnd()
{
    QFETCH(int, lateStatus);
    const QMailMessageIdList messages{addMessage(QStringLiteral("m1"), true), addMessage(QStringLiteral("m2"), true)};
    const auto removal = qScopeGuard([&] { QMailStore::instance()->removeMessages(QMailMessageKey::id(messages)); });
    // Listens at the host, not at the action, whose end has already come when the late report is
    // made. Rows are the action's id, the mails' ids and the error code.
    QSignalSpy failed(mHost.get(), &MessageServerHost::messagesFailedTransmission);
    QMailTransmitAction action;
    ActionWatch watch(&action);
    action.transmitMessages(QMailAccountId(kAccount));
    const quint64 first = waitForCall(QStringLiteral("sendMail"));
    QVERIFY(first);
    mDaemon.requestFinished(kAccount, first, 0);
    // The cancel must fall into the second send, so the first mail has to be out of the Outbox
    // before the test goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!inOutbox(messages.at(0)), 20000);
    const quint64 second = waitForCall(QStringLiteral("sendMail"), 2);
    QVERIFY(second);

    action.cancelOperation();
    // The client's action ends at the cancel itself; the daemon has not answered yet.
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(watch.errorCodes(), QList<ErrorCode>{QMailServiceAction::Status::ErrCancel});
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls(QStringLiteral("cancelRequest")).size(), 1, 20000);
    // The cancel names the send under way, not the one that is done; argument 1 is the request id.
    QCOMPARE(mDaemon.calls(QStringLiteral("cancelRequest")).first().arguments.at(1).toULongLong(), second);
    QVERIFY(QMailStore::instance()->messageMetaData(messages.at(0)).status() & QMailMessage::Sent);
    QVERIFY(inOutbox(messages.at(1)));
    // The second mail's fate is still open, so nothing may be said of it yet.
    QVERIFY(failed.isEmpty());

    const int statuses = mStatuses->size();
    mDaemon.requestFinished(kAccount, second, lateStatus);
    if (lateStatus == 0) {
        // It went out in spite of the cancel and must leave the Outbox, or it would be sent again.
        QTRY_VERIFY_WITH_TIMEOUT(!inOutbox(messages.at(1)), 20000);
    } else if (lateStatus == -4) {
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QCOMPARE(failed.first().at(1).value<QList<qulonglong>>(), QList<qulonglong>{messages.at(1).toULongLong()});
        // The mail is reported with the cancel's code and stays in the Outbox, ready for another
        // try.
        QCOMPARE(failed.first().at(2).toInt(), int(QMailServiceAction::Status::ErrCancel));
        QVERIFY(inOutbox(messages.at(1)));
    } else {
        // Nothing is expected to happen here, so the test can only give it some time before it
        // looks.
        QTest::qWait(100);
        QVERIFY(failed.isEmpty());
        QVERIFY(inOutbox(messages.at(1)));
    }
    // The transfer's one end and one status stand.
    QCOMPARE(mStatuses->size(), statuses);
    QCOMPARE(watch.ends(), 1);
}

// The order of the two ends is what the rows vary, together with whether the cancelled send is
// known to have been stopped.
void tst_ActiveSyncPlugin::mailSentAgainAfterCancelEndsWithItsOwnSend_data()
{
    QTest::addColumn<bool>("lateEndFirst"); // the cancelled send's end comes before the new one's
    QTest::addColumn<int>("lateStatus");
    QTest::newRow("new-send-ends-first") << false << -4;
    QTest::newRow("cancelled-send-ends-first") << true << -4;
    QTest::newRow("cancelled-send-unconfirmed-first") << true << int(ExchangeActiveSync::SendUnconfirmedStatus);
}

// The user cancels a send and sends the same mail again: the cancelled
// send's late end is told to its own transfer only, and the new transfer
// ends with the new send's answer, whichever comes first.
void tst_ActiveSyncPlugin::mailSentAgainAfterCancelEndsWithItsOwnSend()
{
    // Sends one mail twice, so two requests for the same mail are open at the daemon at once. Ends
    // must be matched by request id, since matching by mail would close the wrong transfer. The
    // host's signals carry the action's id first, which shows whom each end was told to.
    QFETCH(bool, lateEndFirst);
    QFETCH(int, lateStatus);
    const QMailMessageId message = addMessage(QStringLiteral("m1"), true);
    const auto removal = qScopeGuard([&] { QMailStore::instance()->removeMessages(QMailMessageKey::id(message)); });
    QSignalSpy transmitted(mHost.get(), &MessageServerHost::messagesTransmitted);
    QSignalSpy failed(mHost.get(), &MessageServerHost::messagesFailedTransmission);

    const int before = mActivity->size();
    QMailTransmitAction first;
    ActionWatch firstWatch(&first);
    first.transmitMessages(QMailAccountId(kAccount));
    const quint64 cancelled = waitForCall(QStringLiteral("sendMail"));
    QVERIFY(cancelled);
    first.cancelOperation();
    QVERIFY(firstWatch.waitForEnd());
    // The cancel reaches the daemon as a call of its own, possibly after the client's end, so it
    // is waited for before the mail is sent again.
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls(QStringLiteral("cancelRequest")).size(), 1, 20000);

    QMailTransmitAction again;
    ActionWatch againWatch(&again);
    again.transmitMessages(QMailAccountId(kAccount));
    const quint64 resent = waitForCall(QStringLiteral("sendMail"), 2);
    QVERIFY(resent);
    // It is the same mail under a new request id.
    QCOMPARE(mDaemon.calls(QStringLiteral("sendMail")).at(1).arguments.at(1).toULongLong(), message.toULongLong());
    // In order of their start: at(0) is the cancelled transfer, at(1) the new one.
    const QList<quint64> actions = startedSince(before);
    QCOMPARE(actions.size(), 2);

    if (lateEndFirst) {
        mDaemon.requestFinished(kAccount, cancelled, lateStatus);
        // Told to the first transfer, if at all; the new one goes on.
        if (lateStatus == -4)
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        else
            QTest::qWait(100);
        // An end taken for the wrong send would have finished the new transfer or moved the mail
        // out of the Outbox.
        QCOMPARE(againWatch.ends(), 0);
        QVERIFY(inOutbox(message));
        mDaemon.requestFinished(kAccount, resent, 0);
    } else {
        mDaemon.requestFinished(kAccount, resent, 0);
        // The new transfer must be over before the late end is sent, as this row is about that
        // order.
        QTRY_VERIFY_WITH_TIMEOUT(againWatch.ends() > 0, 20000);
        mDaemon.requestFinished(kAccount, cancelled, lateStatus);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    }
    QVERIFY(againWatch.waitForEnd());
    QVERIFY(againWatch.succeeded());
    QTRY_VERIFY_WITH_TIMEOUT(!inOutbox(message), 20000);
    QVERIFY(QMailStore::instance()->messageMetaData(message).status() & QMailMessage::Sent);
    QCOMPARE(transmitted.size(), 1);
    // Told once, and to the new transfer; the cancelled one never claims the mail as sent.
    QCOMPARE(transmitted.first().at(0).toULongLong(), actions.at(1));
    // Any failure told belongs to the first transfer and carries the cancel's code. With an
    // unconfirmed end there is none, and the loop has nothing to check.
    for (const QList<QVariant> &failure : qAsConst(failed)) {
        QCOMPARE(failure.at(0).toULongLong(), actions.at(0));
        QCOMPARE(failure.at(2).toInt(), int(QMailServiceAction::Status::ErrCancel));
    }
    QCOMPARE(failed.size(), lateStatus == -4 ? 1 : 0);
    QCOMPARE(firstWatch.ends(), 1);
    QCOMPARE(againWatch.ends(), 1);
}

// Lists requests that reach the daemon, with the numbers it should get, and requests the plug-in
// must refuse by itself. Accept becomes 1, tentative 2 and decline 3.
void tst_ActiveSyncPlugin::meetingResponseRequest_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QVariantMap>("data");
    // The daemon's response and reply message id; -1 when nothing is sent.
    QTest::addColumn<int>("response");
    QTest::addColumn<qulonglong>("reply");

    // The request's data: an invalid messageId or reply leaves the key out.
    const auto data = [](const QVariant &messageId, const char *response, const QVariant &reply = QVariant()) {
        QVariantMap map{{QStringLiteral("response"), QString::fromLatin1(response)}};
        if (messageId.isValid())
            map.insert(QStringLiteral("messageId"), messageId);
        if (reply.isValid())
            map.insert(QStringLiteral("replyMessageId"), reply);
        return map;
    };
    const QString request = QStringLiteral("MeetingResponse");
    QTest::newRow("accept") << request << data(17, "Accept") << 1 << 0ull;
    // Neither the request's name nor the word of the response depends on upper or lower case.
    QTest::newRow("tentative-any-case") << QStringLiteral("meetingRESPONSE") << data(17, "TENTATIVE") << 2 << 0ull;
    // A message id may come as text: "17" reaches the daemon as the number 17.
    QTest::newRow("decline-with-reply") << request << data(QStringLiteral("17"), "decline", 23) << 3 << 23ull;
    QTest::newRow("unknown-word") << request << data(17, "maybe") << -1 << 0ull;
    QTest::newRow("message-0") << request << data(0, "accept") << -1 << 0ull;
    QTest::newRow("no-message") << request << data(QVariant(), "accept") << -1 << 0ull;
    // A reply id of 0 is refused when it is given, while leaving it out is fine and reaches the
    // daemon as 0, as in the first row.
    QTest::newRow("reply-0") << request << data(17, "accept", 0) << -1 << 0ull;
    QTest::newRow("reply-not-a-number") << request << data(17, "accept", QStringLiteral("x")) << -1 << 0ull;
    QTest::newRow("unsupported-request") << QStringLiteral("frobnicate") << data(17, "accept") << -1 << 0ull;
}

void tst_ActiveSyncPlugin::meetingResponseRequest()
{
    QFETCH(QString, request);
    QFETCH(QVariantMap, data);
    QFETCH(int, response);
    QFETCH(qulonglong, reply);

    QMailProtocolAction action;
    ActionWatch watch(&action);
    action.protocolRequest(QMailAccountId(kAccount), request, data);
    // A refused request ends as failed without a single call to the daemon; the record is empty
    // because init() cleared it.
    if (response < 0) {
        QVERIFY(watch.waitForEnd());
        QVERIFY(!watch.succeeded());
        QVERIFY(mDaemon.calls().isEmpty());
        return;
    }
    const quint64 id = waitForCall(QStringLiteral("meetingResponse"));
    QVERIFY(id);
    const QVariantList arguments = mDaemon.calls(QStringLiteral("meetingResponse")).first().arguments;
    QCOMPARE(arguments.at(0).toULongLong(), kAccount);
    QCOMPARE(arguments.at(1).toULongLong(), 17ull);
    QCOMPARE(arguments.at(2).toInt(), response);
    // Argument 3 is 0 in each of these requests; the reply's id follows it.
    QCOMPARE(arguments.at(3).toLongLong(), 0ll);
    QCOMPARE(arguments.at(4).toULongLong(), reply);
    mDaemon.requestFinished(kAccount, id, 0);
    QVERIFY(watch.waitForEnd());
    QVERIFY(watch.succeeded());
}

// A cancel ends the client's action at once and is passed on to the daemon a single time. The
// daemon's own end of that request, which comes later, must not be reported on top of it.
void tst_ActiveSyncPlugin::cancelReachesDaemonOnce()
{
    auto action = start(QStringLiteral("retrieveFolderList"));
    ActionWatch watch(action.get());
    const quint64 id = waitForCall(QStringLiteral("sync"));
    QVERIFY(id);
    action->cancelOperation();
    QVERIFY(watch.waitForEnd());
    QVERIFY(!watch.succeeded());
    QCOMPARE(watch.errorCodes(), QList<ErrorCode>{QMailServiceAction::Status::ErrCancel});
    // The client may hear of its end before the daemon gets the call, so the call is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(mDaemon.calls(QStringLiteral("cancelRequest")).size(), 1, 20000);
    const QVariantList arguments = mDaemon.calls(QStringLiteral("cancelRequest")).first().arguments;
    QCOMPARE(arguments.at(0).toULongLong(), kAccount);
    QCOMPARE(arguments.at(1).toULongLong(), id);

    // The daemon's own end of the cancelled request is no second status.
    const int statuses = mStatuses->size();
    // The daemon confirms the cancel with -4; for this request nobody is waiting any more.
    mDaemon.requestFinished(kAccount, id, -4);
    QTest::qWait(100);
    QCOMPARE(mStatuses->size(), statuses);
}

// The request once with no data at all and once with a value that an outsider might try.
void tst_ActiveSyncPlugin::foreignInternalSyncIsRefused_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::newRow("without-data") << QVariant();
    QTest::newRow("guessed-data") << QVariant(QStringLiteral("1"));
}

// Another process's "internalsync" ends at once, failed, and holds back no
// action of the account.
void tst_ActiveSyncPlugin::foreignInternalSyncIsRefused()
{
    QFETCH(QVariant, data);
    QMailProtocolAction foreign;
    ActionWatch foreignWatch(&foreign);
    foreign.protocolRequest(QMailAccountId(kAccount), QStringLiteral("internalsync"), data);
    QVERIFY(foreignWatch.waitForEnd());
    QVERIFY(!foreignWatch.succeeded());

    // An ordinary action has to get through to the daemon afterwards; had the refused request been
    // kept as a running synchronisation, this one would wait behind it.
    auto action = start(QStringLiteral("retrieveFolderList"));
    ActionWatch watch(action.get());
    const quint64 id = waitForCall(QStringLiteral("sync"));
    QVERIFY(id);
    mDaemon.requestFinished(kAccount, id, 0);
    QVERIFY(watch.waitForEnd());
    QVERIFY(watch.succeeded());
}

// Two ends that do not come from the daemon's signals, each with its own error code.
void tst_ActiveSyncPlugin::mirroredSyncEndsWithoutTheDaemon_data()
{
    QTest::addColumn<bool>("cancelled"); // else the daemon goes silent
    QTest::addColumn<ErrorCode>("code");
    QTest::newRow("cancelled") << true << QMailServiceAction::Status::ErrCancel;
    QTest::newRow("daemon-silent") << false << QMailServiceAction::Status::ErrTimeout;
}

// The action mirroring the daemon's own synchronisation ends on a cancel, or
// when the daemon is not heard of for long; the account's next action
// reaches the daemon, and the mirrored synchronisation's late end is none of
// its business.
void tst_ActiveSyncPlugin::mirroredSyncEndsWithoutTheDaemon()
{
    QFETCH(bool, cancelled);
    QFETCH(ErrorCode, code);
    const auto unscaled = qScopeGuard([] { qunsetenv("EAS_TIME_SCALE"); });
    if (!cancelled)
        qputenv("EAS_TIME_SCALE", "0.0001");
    // Far from the ids given out from 1 on, so the client's later request cannot have the same
    // number.
    const quint64 daemonSync = 300;
    const int before = mActivity->size();
    mDaemon.syncStarted(kAccount, daemonSync);
    QTRY_COMPARE_WITH_TIMEOUT(startedSince(before).size(), 1, 20000);
    // The mirror has no client object in this test, so it is found by its id in the host's reports
    // and cancelled through the host.
    const quint64 mirror = startedSince(before).first();
    if (cancelled)
        mHost->cancelTransfer(mirror);
    const QVariantList failed{QVariant::fromValue<qulonglong>(mirror), int(QMailServiceAction::Failed)};
    QTRY_VERIFY_WITH_TIMEOUT(mActivity->contains(failed), 20000);
    // The spy also holds statuses of other kinds, so the test looks for one that has both the
    // mirror's id and the expected code.
    bool coded = false;
    for (const QVariantList &status : qAsConst(*mStatuses))
        coded = coded || (status.at(0).toULongLong() == mirror && status.at(1).toInt() == int(code));
    QVERIFY(coded);

    // The ended mirror must not hold the account's queue: this action's call has to arrive
    // although the daemon never finished its synchronisation.
    auto action = start(QStringLiteral("retrieveFolderList"));
    ActionWatch watch(action.get());
    const quint64 id = waitForCall(QStringLiteral("sync"));
    QVERIFY(id);
    // The daemon completes the old synchronisation only now, with the new action running. Status 0
    // would end that action as successful if it were taken for its own.
    mDaemon.syncCompleted(kAccount, daemonSync, 0);
    mDaemon.requestFinished(kAccount, daemonSync, 0);
    QTest::qWait(50);
    QCOMPARE(watch.ends(), 0);
    mDaemon.requestFinished(kAccount, id, 0);
    QVERIFY(watch.waitForEnd());
    QVERIFY(watch.succeeded());
}

// A deletion ends once the daemon synchronised the folders of the removal
// records it left; retrieving everything is a synchronisation of the account.
void tst_ActiveSyncPlugin::deletionsAndRetrieveAllEndWithTheDaemon()
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(kAccount));
    message.setParentFolderId(mInbox);
    // The server uid makes this a mail the server knows, so deleting it leaves a removal record.
    // addMessage() sets none, which is why the mail below leaves no record.
    message.setServerUid(QStringLiteral("5:17"));
    QVERIFY(QMailStore::instance()->addMessage(&message));
    const QMailMessageId phoneOnly = addMessage(QStringLiteral("never on the server"), false);

    QMailStorageAction deletion;
    ActionWatch deletionWatch(&deletion);
    deletion.onlineDeleteMessages({message.id()});
    const quint64 sync = waitForCall(QStringLiteral("sync"));
    QVERIFY(sync);
    // The mail is gone from the store before the daemon has finished; only the record is left to
    // tell the server of it.
    QVERIFY(!QMailStore::instance()->messageMetaData(message.id()).id().isValid());
    const QMailMessageRemovalRecordList records =
            QMailStore::instance()->messageRemovalRecords(QMailAccountId(kAccount), mInbox);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().serverUid(), QStringLiteral("5:17"));
    QTest::qWait(50);
    // The action waits for the synchronisation that carries the deletion up, though the mail has
    // already gone here.
    QCOMPARE(deletionWatch.ends(), 0);
    mDaemon.requestFinished(kAccount, sync, 0);
    QVERIFY(deletionWatch.waitForEnd());
    QVERIFY(deletionWatch.succeeded());
    // The scripted daemon does not use up the record as a synchronisation would, so the test
    // clears it; the next deletion must find none.
    QVERIFY(QMailStore::instance()->purgeMessageRemovalRecords(QMailAccountId(kAccount)));

    // No record, nothing for the server.
    QMailStorageAction localDeletion;
    ActionWatch localWatch(&localDeletion);
    localDeletion.onlineDeleteMessages({phoneOnly});
    QVERIFY(localWatch.waitForEnd());
    QVERIFY(localWatch.succeeded());
    // Still the one call of the first deletion: the local one ended without the daemon.
    QCOMPARE(mDaemon.calls().size(), 1);

    QMailRetrievalAction retrieval;
    ActionWatch retrievalWatch(&retrieval);
    retrieval.retrieveAll(QMailAccountId(kAccount));
    // The second sync call in the record; the first was the deletion's.
    const quint64 all = waitForCall(QStringLiteral("sync"), 2);
    QVERIFY(all);
    QTest::qWait(50);
    QCOMPARE(retrievalWatch.ends(), 0);
    // A failing status shows that the action takes its result from the daemon and does not just
    // end well after the call.
    mDaemon.requestFinished(kAccount, all, 10004);
    QVERIFY(retrievalWatch.waitForEnd());
    QVERIFY(!retrievalWatch.succeeded());
    QCOMPARE(retrievalWatch.errorCodes(), QList<ErrorCode>{QMailServiceAction::Status::ErrTimeout});
}

// A mail moved on the phone and deleted before its move went up is still in
// its old folder on the server: the deletion's synchronisation is the
// account's, not the new folder's alone.
void tst_ActiveSyncPlugin::deletionOfMovedMailSyncsTheAccount()
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(QMailAccountId(kAccount));
    message.setParentFolderId(mFolder);
    message.setServerUid(QStringLiteral("7:3"));
    QVERIFY(QMailStore::instance()->addMessage(&message));
    // The previous folder marks a move that the server has not heard of yet; the uid still belongs
    // to the old folder.
    message.setPreviousParentFolderId(mFolder);
    message.setParentFolderId(mInbox);
    QVERIFY(QMailStore::instance()->updateMessage(&message));

    QMailStorageAction deletion;
    ActionWatch deletionWatch(&deletion);
    deletion.onlineDeleteMessages({message.id()});
    const quint64 sync = waitForCall(QStringLiteral("sync"));
    QVERIFY(sync);
    // The account-wide call is the one that covers both folders.
    QCOMPARE(mDaemon.calls(QStringLiteral("sync")).first().arguments.at(0).toULongLong(), kAccount);
    QVERIFY(mDaemon.calls(QStringLiteral("syncFolders")).isEmpty());
    QCOMPARE(QMailStore::instance()->messageRemovalRecords(QMailAccountId(kAccount)).size(), 1);
    // Clears the record for the tests that follow, as the scripted daemon does not.
    QVERIFY(QMailStore::instance()->purgeMessageRemovalRecords(QMailAccountId(kAccount)));
    mDaemon.requestFinished(kAccount, sync, 0);
    QVERIFY(deletionWatch.waitForEnd());
    QVERIFY(deletionWatch.succeeded());
}

// The daemon is asked for at most 99 results: 99 passes unchanged, 100 and 5000 become 99. A
// search without a limit and a count ask for the same 99, while 0 stays 0.
void tst_ActiveSyncPlugin::searchAsksForCappedLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<qulonglong>("asked");
    // -1: the search without a limit; -2: a count.
    QTest::newRow("0") << 0 << 0ull;
    QTest::newRow("99") << 99 << 99ull;
    QTest::newRow("100") << 100 << 99ull;
    QTest::newRow("5000") << 5000 << 99ull;
    QTest::newRow("no-limit") << -1 << 99ull;
    QTest::newRow("count") << -2 << 99ull;
}

void tst_ActiveSyncPlugin::searchAsksForCappedLimit()
{
    QFETCH(int, limit);
    QFETCH(qulonglong, asked);
    QMailSearchAction action;
    ActionWatch watch(&action);
    QSignalSpy matched(&action, &QMailSearchAction::messageIdsMatched);
    QSignalSpy remaining(&action, &QMailSearchAction::remainingMessagesCount);
    const QMailAccountId account(kAccount);
    // The two negative values choose another call of the action and are never passed on as a
    // limit.
    if (limit == -1)
        action.searchMessages(account, QStringLiteral("Überweisung"));
    else if (limit == -2)
        action.countMessages(account, QStringLiteral("Überweisung"));
    else
        action.searchMessages(account, QStringLiteral("Überweisung"), limit);

    const quint64 id = waitForCall(QStringLiteral("searchMessages"));
    QVERIFY(id);
    const QVariantList arguments = mDaemon.calls(QStringLiteral("searchMessages")).first().arguments;
    QCOMPARE(arguments.at(1).toString(), QStringLiteral("Überweisung"));
    // Argument 1 is the text, with its umlaut intact, and argument 2 the limit after capping.
    QCOMPARE(arguments.at(2).toULongLong(), asked);
    // Status 0, 12 further matches and the mails 5 and 9: the checks below find the ids and the
    // remaining count in separate signals, each sent once.
    mDaemon.searchMessagesFinished(kAccount, id, 0, 12, {5, 9});
    QVERIFY(watch.waitForEnd());
    QVERIFY(watch.succeeded());
    QCOMPARE(matched.size(), 1);
    QCOMPARE(matched.first().first().value<QMailMessageIdList>(), (QMailMessageIdList{QMailMessageId(5),
                                                                                      QMailMessageId(9)}));
    QCOMPARE(remaining.size(), 1);
    QCOMPARE(remaining.first().first().toUInt(), 12u);
}

QTEST_MAIN(tst_ActiveSyncPlugin)
#include "tst_activesyncplugin.moc"

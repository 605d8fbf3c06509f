/*
 * Runs FolderSync against a scripted server and checks the folder changes it reads, the sync key
 * it holds afterwards and how a run ends when it is refused, fails or is stopped. The tests queue
 * the server's replies first, start the command, wait for its end and then read the results from
 * the command object. The reply passes through the global thread pool for parsing, so a run can be
 * stopped between the reply's arrival and its result; the last test holds the pool to reach that
 * moment.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "foldersynccommand.h"
#include "wbxmlfixtures.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

class tst_FolderSyncCommand : public CommandTestBase
{
    Q_OBJECT

public:
    tst_FolderSyncCommand()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void initialSyncReadsTheHierarchy();
    void laterSyncReadsUpdatesAndDeletes();
    void replyOutcomes_data();
    void replyOutcomes();
    void emptyKeySendsNothing();
    void secondStartLeavesTheRunningExchange();
    void stopWhileTheReplyIsParsedLeavesItsResult();

private:
    // Writes to success only if the run ended; after a null result it keeps the caller's value.
    FolderSyncCommand *run(const QString &syncKey, bool *success);

    QScopedPointer<FolderSyncCommand> mCommand;
};

// Runs one FolderSync with the key to its end; null when it did not end once.
FolderSyncCommand *tst_FolderSyncCommand::run(const QString &syncKey, bool *success)
{
    // Destroys the command of an earlier run, so a pointer returned before is no longer valid.
    mCommand.reset(new FolderSyncCommand(mAccount->id(), nullptr));
    mCommand->setSyncKey(syncKey);
    if (!runToEnd(*mCommand))
        return nullptr;
    *success = lastSuccess();
    return mCommand.data();
}

void tst_FolderSyncCommand::initialSyncReadsTheHierarchy()
{
    mServer->expect(QStringLiteral("FolderSync"))
            .withHeader("MS-ASProtocolVersion", "14.1")
            .withBody(QStringLiteral("foldersync/request-key-0.xml"))
            .reply(QStringLiteral("foldersync/initial.xml"));
    bool success = false;
    FolderSyncCommand *command = run(QStringLiteral("0"), &success);
    QVERIFY(command);
    QVERIFY(success);
    QCOMPARE(command->status(), 1);
    QCOMPARE(command->syncKey(), QStringLiteral("vm_2768_30cd6909_4"));

    const QList<EasFolderItem> added = command->addedItems();
    QCOMPARE(added.size(), 9);
    QCOMPARE(added.first().serverId(), QStringLiteral("mail%2F89b1270329281d6be725000083ecc375"));
    QCOMPARE(added.first().displayName(), QStringLiteral("INBOX"));
    QCOMPARE(added.first().serverParentId(), QStringLiteral("0"));
    QList<int> types;
    for (const EasFolderItem &folder : added)
        types.append(folder.type());
    // The order matters as well as the values: items are kept in the order of the reply, and type
    // 12 occurs twice.
    QCOMPARE(types, (QList<int>{2, 3, 5, 4, 12, 12, 8, 7, 9}));
    QVERIFY(command->updatedItems().isEmpty());
    QVERIFY(command->deletedItems().isEmpty());
}

void tst_FolderSyncCommand::laterSyncReadsUpdatesAndDeletes()
{
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/delete-and-update.xml"));
    bool success = false;
    FolderSyncCommand *command = run(QStringLiteral("vm_2768_30cd6909_8"), &success);
    QVERIFY(command);
    QVERIFY(success);
    // The expectation above names no request body, so the key that was sent is checked here.
    QCOMPARE(mServer->requests().value(0).bodyXml().contains(QStringLiteral("<SyncKey>vm_2768_30cd6909_8</SyncKey>")),
             true);
    QCOMPARE(command->syncKey(), QStringLiteral("vm_2768_30cd6909_9"));
    QVERIFY(command->addedItems().isEmpty());
    QCOMPARE(command->updatedItems().size(), 1);
    QCOMPARE(command->updatedItems().first().displayName(), QStringLiteral("Projects 2024"));
    // Deleted folders are reported by server id alone, while added and updated ones are whole
    // items.
    QCOMPARE(command->deletedItems(), QStringList{QStringLiteral("mail%2F7c0fb619d6311d6bac27000083ecc375")});
}

void tst_FolderSyncCommand::replyOutcomes_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");

    const QByteArray initial = EasTest::fixtureWbxml(QStringLiteral("foldersync/initial.xml"));
    // Nothing to parse counts as success with status 0, and the sent key stays.
    QTest::newRow("empty-body") << 200 << QByteArray() << true << 0;
    QTest::newRow("invalid-key-without-new-key") << 200
            << EasTest::fixtureWbxml(QStringLiteral("foldersync/invalid-sync-key.xml")) << true << 9;
    // Whether to provision is the caller's decision.
    QTest::newRow("provisioning-required-142") << 200
            << EasTest::fixtureWbxml(QStringLiteral("foldersync/provisioning-required.xml")) << true << 142;
    QTest::newRow("not-wbxml") << 200 << QByteArray("<html>Service down</html>") << false
                               << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    // Half a document fails with -2. Whatever stood before the cut must not show up among the
    // added items.
    QTest::newRow("cut-short") << 200 << initial.left(initial.size() / 2) << false << -2;
    // 10000 plus Qt's InternalServerError, 401, makes 10401.
    QTest::newRow("server-error-500") << 500 << QByteArray() << false
                                      << 10000 + int(QNetworkReply::InternalServerError);
}

void tst_FolderSyncCommand::replyOutcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);

    mServer->expect(QStringLiteral("FolderSync")).replyStatus(httpStatus).replyBody(body);
    // Starts as the opposite of the expected value, so a run that never wrote it cannot pass.
    bool succeeded = !success;
    FolderSyncCommand *command = run(QStringLiteral("7"), &succeeded);
    QVERIFY(command);
    QCOMPARE(succeeded, success);
    QCOMPARE(command->status(), status);
    // A reply without a key, or none read, leaves the key that was sent.
    QCOMPARE(command->syncKey(), QStringLiteral("7"));
    QVERIFY(command->addedItems().isEmpty());
}

void tst_FolderSyncCommand::emptyKeySendsNothing()
{
    // No key is set, which differs from "0", the key that asks for the whole hierarchy.
    FolderSyncCommand command(mAccount->id(), nullptr);
    FinishedSpy finished(&command);
    QTest::ignoreMessage(QtCriticalMsg, "No sync key");
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

void tst_FolderSyncCommand::secondStartLeavesTheRunningExchange()
{
    // The delay leaves the first exchange open for the second start() to run into.
    mServer->expect(QStringLiteral("FolderSync")).delay(200).reply(QStringLiteral("foldersync/no-changes.xml"));
    FolderSyncCommand command(mAccount->id(), nullptr);
    command.setSyncKey(QStringLiteral("3"));
    FinishedSpy finished(&command);
    command.start();
    QTest::ignoreMessage(QtCriticalMsg, "Cannot begin");
    command.start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(mServer->requests().size(), 1);
}

// The reply is parsed off the main thread. A stop meanwhile ends the run at
// once, and the parse that ends later neither changes its result nor ends the
// command's next run.
void tst_FolderSyncCommand::stopWhileTheReplyIsParsedLeavesItsResult()
{
    // The replies are used in order: the run that is stopped gets the nine folders, the next one
    // gets no changes. Any folder seen at the end would thus come from the stopped run.
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/initial.xml"));
    mServer->expect(QStringLiteral("FolderSync")).reply(QStringLiteral("foldersync/no-changes.xml"));
    // The pool's only thread held: the parse waits for the gate.
    QThreadPool *pool = QThreadPool::globalInstance();
    // The pool is shared by the whole process, so its size is kept to be put back.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    // The semaphore starts at zero, so this task blocks and occupies the pool's one thread until
    // the gate is released.
    pool->start(QRunnable::create([&gate]() { gate.acquire(); }));
    // Runs on every way out, including a failed check that returns early. The release must come
    // before waitForDone(), which would otherwise wait forever for the blocked task. After a
    // normal run it is a second, harmless release.
    const auto restore = qScopeGuard([&]() {
        gate.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    });

    FolderSyncCommand command(mAccount->id(), nullptr);
    command.setSyncKey(QStringLiteral("0"));
    FinishedSpy finished(&command);
    command.start();
    // The reply came (its status is recorded as it does) and waits for its parse.
    QTRY_COMPARE(command.httpStatus(), 200);
    // The reply is in but not parsed, so the run must not have ended yet.
    QVERIFY(finished.isEmpty());
    command.stop();
    // Checked without returning to the event loop: stop() signals the end before it returns.
    QCOMPARE(finished.size(), 1);
    QVERIFY(!finished.success());
    QCOMPARE(command.status(), BaseProtocolCommand::NetworkErrorBase + QNetworkReply::OperationCanceledError);

    // This spy sees the second run alone, while the first spy goes on counting and reaches two.
    FinishedSpy next(&command);
    command.setSyncKey(QStringLiteral("5"));
    command.start();
    // Released only after the second start, so the old parse finishes while the new run is under
    // way, when it could do harm.
    gate.release();
    QVERIFY(next.waitForEnd());
    QVERIFY(next.success());
    QCOMPARE(command.status(), 1);
    QVERIFY(command.addedItems().isEmpty());
    // One end for the stop and one for the second run; a third would mean the old parse had
    // signalled too.
    QCOMPARE(finished.size(), 2);
    QCOMPARE(mServer->requests().size(), 2);
}

QTEST_GUILESS_MAIN(tst_FolderSyncCommand)
#include "tst_foldersynccommand.moc"

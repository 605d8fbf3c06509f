/*
 * Runs the folder create, update and delete commands against a scripted server and checks the
 * bytes they send, what they read from replies, and how they refuse bad input or overlapping
 * calls. Test rows hold factories instead of commands, so a command is built only in the test
 * body, where the account id is at hand. Each test queues its server expectation before it starts
 * the command, then reads status and sync key from the object kept in mCommand. A run's success
 * and its status are separate: a reply that parses counts as success even if its Status reports an
 * error.
 */
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "foldercreatecommand.h"
#include "folderdeletecommand.h"
#include "folderupdatecommand.h"
#include "requestbodies.h"
#include "wbxmlfixtures.h"

#include <QtTest>

#include <functional>

using namespace RequestBodies;

namespace {

// Makes a command for the account, under the sync key.
using MakeCommand = std::function<FolderChangeCommand *(quint64 accountId)>;

// The default key "7" is also the key replyOutcomes expects to find after a failed run, so the two
// must change together. An empty QString gives a command without a key.
MakeCommand create(const QString &parentId, unsigned int type, const QString &syncKey = QStringLiteral("7"))
{
    // The capture by value copies the strings behind the reference parameters. The factory
    // outlives this call, as it is stored in a test row and called later.
    return [=](quint64 accountId) {
        // Made without a parent, so whoever calls the factory owns the command; here that is
        // mCommand.
        auto *command = new FolderCreateCommand(accountId, parentId, QStringLiteral("Work"), type, nullptr);
        command->setSyncKey(syncKey);
        return command;
    };
}

// An empty serverId or parentId is passed on as it is, which is how the invalid input rows reach
// the command's own checks.
MakeCommand update(const QString &serverId, const QString &parentId, const QString &syncKey = QStringLiteral("7"))
{
    return [=](quint64 accountId) {
        auto *command = new FolderUpdateCommand(accountId, serverId, parentId, QStringLiteral("Work 2024"), nullptr);
        command->setSyncKey(syncKey);
        return command;
    };
}

MakeCommand remove(const QString &serverId, const QString &syncKey = QStringLiteral("7"))
{
    return [=](quint64 accountId) {
        auto *command = new FolderDeleteCommand(accountId, serverId, nullptr);
        command->setSyncKey(syncKey);
        return command;
    };
}

// Builds a document with FolderHierarchy as its default namespace: reply("FolderDelete",
// "<Status>1</Status>") starts from <FolderDelete
// xmlns="FolderHierarchy:"><Status>1</Status></FolderDelete>. The inside is pasted in unescaped,
// so it must be well-formed markup. The expected request bodies are built with it too.
QByteArray reply(const char *root, const QByteArray &inside)
{
    return document(QByteArray("<") + root + " xmlns=\"FolderHierarchy:\">" + inside + "</" + root + ">");
}

} // namespace

// Lets a factory be a test data column, since addColumn and QFETCH need a metatype. The macro has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(MakeCommand)

class tst_FolderChangeCommands : public CommandTestBase
{
    Q_OBJECT

public:
    tst_FolderChangeCommands()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void requestBodies_data();
    void requestBodies();
    void createdFolderIsReported();
    void replyOutcomes_data();
    void replyOutcomes();
    void invalidInputsSendNothing_data();
    void invalidInputsSendNothing();
    void secondStartLeavesTheRunningExchange();
    void stopAfterTheEndSaysNothing();

private:
    // The pointer returned stays owned by mCommand and is valid until the next reset.
    FolderChangeCommand *run(const MakeCommand &make);
    QScopedPointer<FolderChangeCommand> mCommand;
};

FolderChangeCommand *tst_FolderChangeCommands::run(const MakeCommand &make)
{
    // The previous command is destroyed here, before the new one starts.
    mCommand.reset(make(mAccount->id()));
    // Null means the command did not end as runToEnd() requires. A run that ended in failure still
    // returns its command, so callers check lastSuccess() themselves.
    return runToEnd(*mCommand) ? mCommand.data() : nullptr;
}

void tst_FolderChangeCommands::requestBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("create-calendar-at-the-top")
        << FolderCreateCommand::encodeBody(QStringLiteral("7"), QStringLiteral("0"), QStringLiteral("Work"), 13)
        << EasTest::fixtureWbxml(QStringLiteral("folders/create-calendar-request.xml"));
    // The id's "%2F" must go out undecoded, and the "ö" checks that a name beyond ASCII is encoded
    // correctly.
    QTest::newRow("update-moves-to-the-top")
        << FolderUpdateCommand::encodeBody(QStringLiteral("12"), QStringLiteral("mail%2Fwork"), QStringLiteral("0"),
                                           QStringLiteral("Wörk 2024"))
        << reply("FolderUpdate", "<SyncKey>12</SyncKey><ServerId>mail%2Fwork</ServerId><ParentId>0</ParentId>"
                                 "<DisplayName>Wörk 2024</DisplayName>");
    QTest::newRow("delete") << FolderDeleteCommand::encodeBody(QStringLiteral("12"), QStringLiteral("mail%2Fwork"))
                            << reply("FolderDelete", "<SyncKey>12</SyncKey><ServerId>mail%2Fwork</ServerId>");
}

void tst_FolderChangeCommands::requestBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    COMPARE_WBXML(body, expected);
}

void tst_FolderChangeCommands::createdFolderIsReported()
{
    mServer->expect(QStringLiteral("FolderCreate"))
            .withHeader("MS-ASProtocolVersion", "14.1")
            .withBody(QStringLiteral("folders/create-calendar-request.xml"))
            .reply(QStringLiteral("folders/create-response.xml"));
    // The cast holds because create() makes nothing but FolderCreateCommand. A null result stays
    // null and is caught by the next check.
    auto *command = static_cast<FolderCreateCommand *>(run(create(QStringLiteral("0"), 13)));
    QVERIFY(command);
    QVERIFY(lastSuccess());
    QCOMPARE(command->status(), 1);
    QCOMPARE(command->syncKey(), QStringLiteral("vm_2236_30cdb829_11"));
    QCOMPARE(command->serverId(), QStringLiteral("mail%2Fbe872d30be831d6b235a000083ecc375"));
    // value(0) yields a default request if none arrived, so this fails as a comparison instead of
    // reading past the end of the list.
    QCOMPARE(mServer->requests().value(0).body,
             EasTest::fixtureWbxml(QStringLiteral("folders/create-calendar-request.xml")));
}

void tst_FolderChangeCommands::replyOutcomes_data()
{
    QTest::addColumn<MakeCommand>("make");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("syncKey");

    // Rows that fail expect this key back: a run without a readable reply must leave the sent key
    // in place.
    const QString sent = QStringLiteral("7");
    const MakeCommand creating = create(QStringLiteral("mail%2Finbox"), 12);
    const MakeCommand updating = update(QStringLiteral("mail%2Fwork"), QStringLiteral("0"));
    const MakeCommand deleting = remove(QStringLiteral("mail%2Fwork"));
    // The caller decides on what a Status means, also on provisioning.
    QTest::newRow("create-exists-2") << creating << "FolderCreate" << 200
                                     << reply("FolderCreate", "<Status>2</Status>") << true << 2 << QString();
    // The run succeeds and the key ends up empty, not "7": a reply that was read replaces the key
    // even when it carries none.
    QTest::newRow("update-stale-key-9") << updating << "FolderUpdate" << 200
                                        << reply("FolderUpdate", "<Status>9</Status>") << true << 9 << QString();
    QTest::newRow("delete-stale-key-9") << deleting << "FolderDelete" << 200
                                        << reply("FolderDelete", "<Status>9</Status>") << true << 9 << QString();
    for (int status : {142, 143, 144}) {
        QTest::addRow("create-provisioning-%d", status)
            << creating << "FolderCreate" << 200
            << reply("FolderCreate", "<Status>" + QByteArray::number(status) + "</Status>") << true << status
            << QString();
    }
    QTest::newRow("delete-deleted") << deleting << "FolderDelete" << 200
                                    << reply("FolderDelete", "<Status>1</Status><SyncKey>8</SyncKey>") << true << 1
                                    << "8";
    // An empty 200 reply is a success with status 0 and no key, unlike a truncated body, which is
    // a failure.
    QTest::newRow("update-empty-body") << updating << "FolderUpdate" << 200 << QByteArray() << true << 0 << QString();
    // Foreign elements are skipped; the page's values still count.
    QTest::newRow("update-foreign-elements")
        << updating << "FolderUpdate" << 200
        << reply("FolderUpdate", "<Status>1</Status><SyncKey xmlns:a=\"AirSync:\">8<a:Status>5</a:Status></SyncKey>")
        << true << 1 << "8";
    // The unreadable number gives status 0, but the key beside it is still taken.
    QTest::newRow("delete-status-not-a-number")
        << deleting << "FolderDelete" << 200 << reply("FolderDelete", "<Status>x1</Status><SyncKey>8</SyncKey>")
        << true << 0 << "8";
    const QByteArray whole = reply("FolderCreate", "<Status>1</Status><SyncKey>8</SyncKey><ServerId>n</ServerId>");
    // Dropping the last two bytes leaves the document unfinished. The run ends with -2 and keeps
    // "7", although the key 8 stands before the cut.
    QTest::newRow("create-cut-short") << creating << "FolderCreate" << 200 << whole.left(whole.size() - 2) << false
                                      << -2 << sent;
    // HTTP failures are reported as 10000 plus Qt's network error. Qt maps 449 to
    // UnknownContentError, 299, so the status is 10299.
    QTest::newRow("delete-http-449") << deleting << "FolderDelete" << 449 << QByteArray() << false
                                     << 10000 + int(QNetworkReply::UnknownContentError) << sent;
}

void tst_FolderChangeCommands::replyOutcomes()
{
    QFETCH(MakeCommand, make);
    QFETCH(QString, command);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);
    QFETCH(QString, syncKey);

    mServer->expect(command).replyStatus(httpStatus).replyBody(body);
    // Silences whatever the failing rows log. The handler is global to the process, so it is
    // swapped for the length of the run only.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &,
                                                                const QString &) {});
    FolderChangeCommand *changed = run(make);
    // Restored before the first check, because a failing QVERIFY or QCOMPARE returns at once and
    // would leave later tests mute.
    qInstallMessageHandler(previous);
    QVERIFY(changed);
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(changed->status(), status);
    QCOMPARE(changed->syncKey(), syncKey);
    // This covers the cut-short row as well: its body holds a ServerId ahead of the cut, and that
    // must not be reported.
    if (auto *created = qobject_cast<FolderCreateCommand *>(changed))
        QVERIFY(created->serverId().isEmpty());
}

void tst_FolderChangeCommands::invalidInputsSendNothing_data()
{
    QTest::addColumn<MakeCommand>("make");
    QTest::addColumn<QString>("message");

    // The sync key is checked first.
    QTest::newRow("create-no-key-bad-type") << create(QStringLiteral("0"), 15, QString()) << "No sync key";
    // Types 15 and 1 are refused, while 12 and 13 are accepted by the tests above.
    QTest::newRow("create-tasks-folder")
        << create(QStringLiteral("0"), 15)
        << "Only creation of UserCreatedMail, UserCreatedCalendar or UserCreatedContacts folders is supported";
    QTest::newRow("create-generic-folder")
        << create(QStringLiteral("0"), 1)
        << "Only creation of UserCreatedMail, UserCreatedCalendar or UserCreatedContacts folders is supported";
    QTest::newRow("create-no-parent") << create(QString(), 12) << "Invalid parent folder id \"\"";
    QTest::newRow("update-no-key") << update(QStringLiteral("a"), QStringLiteral("0"), QString()) << "No sync key";
    QTest::newRow("update-no-folder") << update(QString(), QStringLiteral("0")) << "Invalid folder id \"\"";
    QTest::newRow("update-no-parent") << update(QStringLiteral("a"), QString()) << "Invalid parent folder id \"\"";
    QTest::newRow("delete-no-key") << remove(QStringLiteral("a"), QString()) << "No sync key";
    QTest::newRow("delete-no-folder") << remove(QString()) << "Invalid folder id \"\"";
}

void tst_FolderChangeCommands::invalidInputsSendNothing()
{
    QFETCH(MakeCommand, make);
    QFETCH(QString, message);

    mCommand.reset(make(mAccount->id()));
    FinishedSpy finished(mCommand.data());
    // Has to be set before start(). It also makes the message a requirement, as Qt Test fails a
    // test whose ignored message never comes.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    mCommand->start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // Input refused before sending has its own status, -3, apart from the -2 of an unreadable
    // reply and the 10000 range of network errors.
    QCOMPARE(mCommand->status(), -3);
    QVERIFY(mServer->requests().isEmpty());
}

void tst_FolderChangeCommands::secondStartLeavesTheRunningExchange()
{
    // The delay keeps the first exchange open while start() is called again.
    mServer->expect(QStringLiteral("FolderDelete"))
            .delay(200)
            .replyBody(reply("FolderDelete", "<Status>1</Status><SyncKey>8</SyncKey>"));
    // The factory is made and called in one expression, since no test row is involved.
    mCommand.reset(remove(QStringLiteral("mail%2Fwork"))(mAccount->id()));
    FinishedSpy finished(mCommand.data());
    mCommand->start();
    QTest::ignoreMessage(QtCriticalMsg, "Cannot begin");
    // Refused with the message above. The first exchange must go on to its own end, with the key
    // from its reply and a single request on the server.
    mCommand->start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(mCommand->syncKey(), QStringLiteral("8"));
    QCOMPARE(mServer->requests().size(), 1);
}

void tst_FolderChangeCommands::stopAfterTheEndSaysNothing()
{
    mServer->expect(QStringLiteral("FolderDelete")).replyBody(reply("FolderDelete", "<Status>1</Status>"));
    mCommand.reset(remove(QStringLiteral("mail%2Fwork"))(mAccount->id()));
    FinishedSpy finished(mCommand.data());
    mCommand->start();
    QVERIFY(finished.waitForEnd());
    // With the exchange over there is nothing to cancel, so stop() must neither signal a second
    // end nor replace status 1 with a cancellation error.
    mCommand->stop();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(mCommand->status(), 1);
}

QTEST_GUILESS_MAIN(tst_FolderChangeCommands)
#include "tst_folderchangecommands.moc"

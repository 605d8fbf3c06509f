/*
 * Runs a ping command against a scripted server and checks what it sends, what it keeps from each
 * kind of reply, and how it ends when no reply comes. Where a request is expected, it is queued on
 * mServer before the command starts, which happens through runToEnd or with a FinishedSpy attached
 * beforehand. The table of replies runs one command object twice, because status, interval and
 * folder limit stay with the object and must be right for the next run.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "pingcommand.h"
#include "wbxmlfixtures.h"

#include <QtTest>

// Needed before a list of folders can be the type of a test data column.
Q_DECLARE_METATYPE(QList<PingFolderItem>)

namespace {
PingFolderItem folder(const QString &id, PingFolderItem::ClassId classId)
{
    PingFolderItem item;
    item.setId(id);
    item.setClass(classId);
    return item;
}

// Both differ from the limits the reply rows expect in their place (480, 60 and 3540 for the
// interval, 2 and 1 for the folders), so a value that was kept cannot be mistaken for one that was
// changed.
const int kSentInterval = 300;
const int kSentMaxFolders = 3;
} // namespace

class tst_PingCommand : public CommandTestBase
{
    Q_OBJECT

public:
    tst_PingCommand()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void requestNamesIntervalAndFolders_data();
    void requestNamesIntervalAndFolders();
    void replyOutcomes_data();
    void replyOutcomes();
    void stopEndsTheWaitingPing();
    void unknownAccountEndsUnsent();

private:
    PingCommand *newCommand();

    QScopedPointer<PingCommand> mCommand;
};

// Replaces the command of the row before and deletes it. mCommand keeps ownership, so the pointer
// handed out is good only until the next call.
PingCommand *tst_PingCommand::newCommand()
{
    mCommand.reset(new PingCommand(mAccount->id(), nullptr));
    mCommand->setHeartbeatInterval(kSentInterval);
    mCommand->setMaxFolders(kSentMaxFolders);
    mCommand->setFolders({folder(QStringLiteral("5"), PingFolderItem::Email)});
    return mCommand.data();
}

void tst_PingCommand::requestNamesIntervalAndFolders_data()
{
    QTest::addColumn<int>("heartbeat");
    QTest::addColumn<QList<PingFolderItem>>("folders");
    QTest::addColumn<QString>("request");

    QTest::newRow("two-folders") << 480
                                 << QList<PingFolderItem>{folder(QStringLiteral("5"), PingFolderItem::Email),
                                                          folder(QStringLiteral("6"), PingFolderItem::Calendar)}
                                 << QStringLiteral("ping/request-two-folders.xml");
    // The server then reuses what the device's last Ping named.
    QTest::newRow("no-interval-no-folders") << 0 << QList<PingFolderItem>() << QStringLiteral("ping/request-bare.xml");
    // A negative interval gives the same request as 0: no interval is written at all.
    QTest::newRow("negative-interval") << -1 << QList<PingFolderItem>() << QStringLiteral("ping/request-bare.xml");
}

void tst_PingCommand::requestNamesIntervalAndFolders()
{
    QFETCH(int, heartbeat);
    QFETCH(QList<PingFolderItem>, folders);
    QFETCH(QString, request);

    mServer->expect(QStringLiteral("Ping")).withBody(request).reply(QStringLiteral("ping/expired.xml"));
    PingCommand command(mAccount->id(), nullptr);
    command.setHeartbeatInterval(heartbeat);
    command.setFolders(folders);
    QVERIFY(runToEnd(command));
    QVERIFY(lastSuccess());
    QCOMPARE(command.status(), 1);
}

void tst_PingCommand::replyOutcomes_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("heartbeat");
    QTest::addColumn<int>("maxFolders");
    QTest::addColumn<QStringList>("changed");

    // Returns the encoded bytes, not the fixture's name, so that rows can also carry bodies that
    // are shortened or written by hand.
    auto reply = [](const char *name) {
        return EasTest::fixtureWbxml(QStringLiteral("ping/%1.xml").arg(QLatin1String(name)));
    };
    const QStringList none;
    QTest::newRow("changes-in-two-folders")
            << 200 << reply("changes") << true << 2 << kSentInterval << kSentMaxFolders
            << QStringList{QStringLiteral("mail%2F89b1270329281d6be725000083ecc375"), QStringLiteral("vevent%2Fpersonal")};
    QTest::newRow("interval-expired") << 200 << reply("expired") << true << 1 << kSentInterval << kSentMaxFolders << none;
    // The limit from the reply, 480, replaces the 300 that was sent, so the same object would next
    // ask for 480.
    QTest::newRow("interval-refused-with-limit")
            << 200 << reply("interval-out-of-range") << true << 5 << 480 << kSentMaxFolders << none;
    // A limit of 0, or none at all, would be sent as no interval; one past
    // the protocol's range would be refused again.
    QTest::newRow("interval-refused-with-limit-0")
            << 200 << reply("interval-out-of-range-zero") << true << 5 << 60 << kSentMaxFolders << none;
    QTest::newRow("interval-refused-without-limit")
            << 200 << reply("interval-out-of-range-without-limit") << true << 5 << 60 << kSentMaxFolders << none;
    // Too long a limit is cut to 3540, while a missing or zero limit gives 60.
    QTest::newRow("interval-refused-with-limit-of-a-day")
            << 200 << reply("interval-out-of-range-too-long") << true << 5 << 3540 << kSentMaxFolders << none;
    QTest::newRow("too-many-folders-with-limit")
            << 200 << reply("too-many-folders") << true << 6 << kSentInterval << 2 << none;
    // With no limit in the reply the folder limit drops from 3 to 1 instead of staying as it was.
    QTest::newRow("too-many-folders-without-limit")
            << 200 << reply("too-many-folders-without-limit") << true << 6 << kSentInterval << 1 << none;
    QTest::newRow("hierarchy-changed") << 200 << reply("hierarchy-changed") << true << 7 << kSentInterval
                                       << kSentMaxFolders << none;
    // An empty body counts as success with status 0. The run before left 1, so a status that was
    // not reset would show here.
    QTest::newRow("empty-body") << 200 << QByteArray() << true << 0 << kSentInterval << kSentMaxFolders << none;
    QTest::newRow("status-not-a-number-and-unknown-element")
            << 200 << reply("odd-values") << true << 0 << kSentInterval << kSentMaxFolders
            << QStringList{QStringLiteral("5")};
    // A text the encoder cut in two around a character entity is one id.
    QTest::newRow("folder-id-in-pieces")
            << 200
            << QByteArray::fromHex("03016a00000d45470332000149" "4a0361620002260363640001" "0101")
            << true << 2 << kSentInterval << kSentMaxFolders << QStringList{QStringLiteral("ab&cd")};
    // Not the Status 1 of the run before, which would have the caller ping
    // again at once, for ever.
    const QByteArray changes = reply("changes");
    // Losing the last two bytes makes the whole reply fail: the folders that stood before the cut
    // are not reported.
    QTest::newRow("cut-short") << 200 << changes.left(changes.size() - 2) << false << -2 << kSentInterval
                               << kSentMaxFolders << none;
    QTest::newRow("not-wbxml") << 200 << QByteArray("<html>Service down</html>") << false
                               << int(BaseProtocolCommand::NotWbxmlReplyStatus) << kSentInterval
                               << kSentMaxFolders << none;
    // Network errors are reported as 10000 plus Qt's error code. HTTP 500 maps to
    // InternalServerError, which is 401, so the status is 10401 and not 10500.
    QTest::newRow("server-error-500") << 500 << QByteArray() << false
                                      << 10000 + int(QNetworkReply::InternalServerError) << kSentInterval
                                      << kSentMaxFolders << none;
}

void tst_PingCommand::replyOutcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);
    QFETCH(int, heartbeat);
    QFETCH(int, maxFolders);
    QFETCH(QStringList, changed);

    // The caller starts the same command again after a Status 1.
    mServer->expect(QStringLiteral("Ping")).reply(QStringLiteral("ping/expired.xml"));
    mServer->expect(QStringLiteral("Ping")).replyStatus(httpStatus).replyBody(body);
    PingCommand *command = newCommand();
    QVERIFY(runToEnd(*command));
    QCOMPARE(command->status(), 1);

    QVERIFY(runToEnd(*command));
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(command->status(), status);
    QCOMPARE(command->heartbeatInterval(), heartbeat);
    QCOMPARE(command->maxFolders(), maxFolders);
    QCOMPARE(command->responseFolders(), changed);
}

void tst_PingCommand::stopEndsTheWaitingPing()
{
    mServer->expect(QStringLiteral("Ping")).silent();
    PingCommand *command = newCommand();
    // Attached before start, so that an end reported at once is not missed.
    FinishedSpy finished(command);
    command->start();
    // stop must meet a Ping that is already with the server; without this wait it could act before
    // the request had gone out.
    QVERIFY(mServer->waitForRequests(1));
    command->stop();
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // OperationCanceledError is 5, so a stopped Ping ends as a failure with status 10005.
    QCOMPARE(command->status(), 10000 + int(QNetworkReply::OperationCanceledError));
}

void tst_PingCommand::unknownAccountEndsUnsent()
{
    PingCommand command(mAccount->id() + 1000, nullptr);
    FinishedSpy finished(&command);
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
}

QTEST_GUILESS_MAIN(tst_PingCommand)
#include "tst_pingcommand.moc"

/*
 * Each test scripts the server's answer, runs the command and compares the reply body, which
 * attachmentData() hands over byte for byte. The account's protocol version is set before the
 * command is made and decides whether a request goes out at all. A successful download ends with
 * status 0, and an HTTP failure with a value derived from Qt's network error.
 */
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "getattachmentcommand.h"

#include <QtTest>

// GetAttachment against a scripted server: the bodiless request that names
// the attachment, the versions that know it, and the replies.
namespace {
// Characters that must survive the query as they are.
const char kName[] = "mail/Fetch Cmd/1/2+%41";
} // namespace

// The fixture's account speaks 12.1, because from 14.0 on the command refuses to run.
class tst_GetAttachmentCommand : public CommandTestBase
{
    Q_OBJECT

public:
    tst_GetAttachmentCommand()
        : CommandTestBase(EasAccount::ProtocolVersion12_1)
    {
    }

private slots:
    void requestNamesTheAttachment();
    void protocolVersions_data();
    void protocolVersions();
    void replyOutcomes_data();
    void replyOutcomes();
};

void tst_GetAttachmentCommand::requestNamesTheAttachment()
{
    // The length is given because the data holds a zero byte, where a plain conversion would stop.
    // The 16 bytes are the 15 written out plus the literal's closing zero.
    const QByteArray content("\x89PNG\r\n\x1a\n\0binary", 16);
    mServer->expect(QStringLiteral("GetAttachment"))
            .withQuery(QStringLiteral("AttachmentName"), QLatin1String(kName))
            .withHeader("Content-Type", "message/rfc822")
            .withHeader("Content-Length", "0")
            .withHeader("MS-ASProtocolVersion", "12.1")
            .replyHeader("Content-Type", "image/png")
            .replyBody(content);
    GetAttachmentCommand command(mAccount->id(), QLatin1String(kName), nullptr);
    // Connected before the start so that no progress is missed.
    QSignalSpy progress(&command, &GetAttachmentCommand::downloadProgress);
    QVERIFY(runToEnd(command));
    QVERIFY(lastSuccess());
    QCOMPARE(command.status(), 0);
    QCOMPARE(command.attachmentData(), content);
    QVERIFY(!progress.isEmpty());
    // The first argument counts the bytes received, so the last signal must report all 16.
    QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(content.size()));

    const FakeEasServer::Request sent = mServer->requests().value(0);
    // Compares the whole list, so an extra, missing or reordered query key fails the test.
    QCOMPARE(sent.queryKeys(), (QStringList{QStringLiteral("Cmd"), QStringLiteral("User"), QStringLiteral("DeviceId"),
                                            QStringLiteral("DeviceType"), QStringLiteral("AttachmentName")}));
    QCOMPARE(sent.queryItem(QStringLiteral("Cmd")), QStringLiteral("GetAttachment"));
    QVERIFY(sent.body.isEmpty());
}

void tst_GetAttachmentCommand::protocolVersions_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("sent");

    // An account without a negotiated version is treated like the old ones: the request is sent.
    QTest::newRow("none-negotiated") << int(EasAccount::ProtocolVersionUndefined) << true;
    QTest::newRow("12.0") << int(EasAccount::ProtocolVersion12_0) << true;
    QTest::newRow("12.1") << int(EasAccount::ProtocolVersion12_1) << true;
    QTest::newRow("14.0") << int(EasAccount::ProtocolVersion14_0) << false;
    QTest::newRow("14.1") << int(EasAccount::ProtocolVersion14_1) << false;
}

void tst_GetAttachmentCommand::protocolVersions()
{
    QFETCH(int, version);
    QFETCH(bool, sent);

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    GetAttachmentCommand command(mAccount->id(), QLatin1String(kName), nullptr);
    FinishedSpy finished(&command);
    if (sent) {
        mServer->expect(QStringLiteral("GetAttachment")).replyBody("data");
        command.start();
        QVERIFY(finished.waitForEnd());
        QVERIFY(finished.success());
        QCOMPARE(command.attachmentData(), QByteArray("data"));
    } else {
        // Must precede start(), which logs this as it refuses.
        QTest::ignoreMessage(QtCriticalMsg, "This command is not supported on > 12.1 protocols");
        command.start();
        EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
    }
}

void tst_GetAttachmentCommand::replyOutcomes_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");

    // An empty 200 reply is a valid, empty attachment: it replaces the "earlier" data instead of
    // leaving it.
    QTest::newRow("zero-bytes") << 200 << true << 0 << QByteArray();
    // A failed run keeps what the one before it downloaded.
    QTest::newRow("not-found-404") << 404 << false << 10000 + int(QNetworkReply::ContentNotFoundError)
                                   << QByteArray("earlier");
    // Qt's InternalServerError is 401, so the status is 10401; the 404 row gives 10203 in the same
    // way.
    QTest::newRow("server-error-500") << 500 << false << 10000 + int(QNetworkReply::InternalServerError)
                                      << QByteArray("earlier");
}

void tst_GetAttachmentCommand::replyOutcomes()
{
    QFETCH(int, httpStatus);
    QFETCH(bool, success);
    QFETCH(int, status);
    QFETCH(QByteArray, data);

    // One command object is used for both runs, since the test is about what the second does to
    // the first one's data.
    GetAttachmentCommand command(mAccount->id(), QLatin1String(kName), nullptr);
    mServer->expect(QStringLiteral("GetAttachment")).replyBody("earlier");
    QVERIFY(runToEnd(command));
    // Makes sure there is something to keep or replace before the second run.
    QCOMPARE(command.attachmentData(), QByteArray("earlier"));

    mServer->expect(QStringLiteral("GetAttachment")).replyStatus(httpStatus);
    // Asks only that the run ended; whether it succeeded is compared with the row next.
    QVERIFY(runToEnd(command));
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(command.status(), status);
    QCOMPARE(command.attachmentData(), data);
}

QTEST_GUILESS_MAIN(tst_GetAttachmentCommand)
#include "tst_getattachmentcommand.moc"

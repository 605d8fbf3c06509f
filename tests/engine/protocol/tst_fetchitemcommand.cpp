/*
 * Queues an expected request with its scripted answer on the fake server, runs a fetch command to
 * its end, then compares the success flag, the status, the fetched data and the log with what a
 * table row says. The account and the server come from CommandTestBase, so an expectation has to
 * be queued before the command it belongs to is started. The helpers at the top build multipart
 * bodies byte by byte, broken ones included. Success and status are separate results here: a run
 * can succeed while its status reports that the fetch failed. Runs that must end before anything
 * is sent, and the progress calculation, are tested without a scripted reply.
 */
#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "easdatabase.h"
#include "easemailitem.h"
#include "fakeeasserver.h"
#include "fetchitemcommand.h"
#include "logcapture.h"
#include "mailstoragedouble.h"
#include "wbxmlfixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// The ItemOperations fetch against a scripted server: the bodies it sends,
// and every form of reply a server may give, well formed or not.
namespace {

const char kFileReference[] = "mail/FetchCmd/1/2";
const char kCollection[] = "mail%2F4cba1128de801d6b9559000083ecc375";
const char kLongId[] = "RgAAAAAaXNo%2fHq0KQZb5uxbP1sSBBwBm0ACAAAAB";
// 38 bytes, 30 in the first line and 8 in the second. The total of 38, the first ten bytes and the
// range 10-37 used below all rest on this length, and the attachment fixtures are compared with
// this text, so a change here needs matching changes there.
const QByteArray kNotes("These are the attached notes.\nLine 2.\n");
const QByteArray kMultipartType("application/vnd.ms-sync.multipart");
const QByteArray kWbxmlType("application/vnd.ms-sync.wbxml");

QString fixture(const char *name)
{
    return QStringLiteral("itemoperations/") + QLatin1String(name);
}

QByteArray wbxml(const char *name)
{
    return EasTest::fixtureWbxml(fixture(name));
}

QByteArray binaryFixture(const char *name)
{
    QFile file(EasTest::fixturePath(fixture(name)));
    // A fixture that cannot be opened gives an empty body, not an error. The row using it then
    // fails in its comparisons; for multipart-missing.bin only the expected log line differs from
    // that of an empty multipart reply.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Four bytes, least significant first, whatever the byte order of the machine: 20 becomes 14 00 00
// 00. Negative values pass through unchanged, which the rows with bad counts and offsets need.
QByteArray int32(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A multipart body with this part count and table, the parts following.
QByteArray layout(qint32 count, const QList<QPair<qint32, qint32>> &table, const QByteArray &parts = QByteArray())
{
    // The count is written as given and not checked against the table, so a test can announce more
    // entries than follow, or a negative number of them.
    QByteArray body = int32(count);
    for (const auto &entry : table)
        body += int32(entry.first) + int32(entry.second);
    return body + parts;
}

// A well-formed multipart body holding these parts in order.
QByteArray multipart(const QList<QByteArray> &parts)
{
    QList<QPair<qint32, qint32>> table;
    // Offsets count from the start of the body, so the first part begins after the four count
    // bytes and eight bytes for each entry. With two parts that is 4 + 8 * 2 = 20; a first part of
    // 50 bytes would put the second at 70.
    qint32 offset = 4 + 8 * parts.size();
    for (const QByteArray &part : parts) {
        table.append({offset, qint32(part.size())});
        offset += part.size();
    }
    QByteArray bytes;
    for (const QByteArray &part : parts)
        bytes += part;
    return layout(parts.size(), table, bytes);
}

// The command over a mail store of the test's choice (none by default).
class TestFetchCommand : public FetchItemCommand
{
public:
    using FetchItemCommand::FetchItemCommand;
    using FetchItemCommand::handleDownloadProgress;

    // Null until a test sets it. Fetches by file reference run without a store, while a fetch by
    // local ids ends with "MailStorage is null".
    QSharedPointer<MailStorage> storage;

protected:
    // Hands out whatever the member holds at the time of the call, so a test can give the same
    // command another store between two runs, as nothingIsSent does.
    QSharedPointer<MailStorage> mailStorage() const override { return storage; }
};

} // namespace

// Each slot with a _data partner runs once for every row that partner adds, and the column names
// there must match the names given to QFETCH. The account starts at protocol version 14.1; tests
// that need another version set it themselves.
class tst_FetchItemCommand : public CommandTestBase
{
    Q_OBJECT

public:
    tst_FetchItemCommand()
        : CommandTestBase(EasAccount::ProtocolVersion14_1)
    {
    }

private slots:
    void requestBodies_data();
    void requestBodies();
    void nothingIsSent_data();
    void nothingIsSent();
    void idsThatCannotGoEndTheRunUnsent_data();
    void idsThatCannotGoEndTheRunUnsent();
    void singleReplies_data();
    void singleReplies();
    void everyMessageResultReachesTheCaller();
    void multipartReplies_data();
    void multipartReplies();
    void cutReplyLeavesNothing();
    void resultsOfAnEarlierRunAreCleared();
    void progressTotal_data();
    void progressTotal();

private:
    // Prepares a command for the one attachment named by kFileReference. It replaces the command
    // of the previous call, so a pointer obtained earlier must not be used after calling this
    // again.
    TestFetchCommand *fileCommand(bool multipart);

    // Owns the command that fileCommand() returns, keeping it alive while a test reads its
    // results.
    QScopedPointer<TestFetchCommand> mCommand;
};

TestFetchCommand *tst_FetchItemCommand::fileCommand(bool multipart)
{
    mCommand.reset(new TestFetchCommand(mAccount->id(), nullptr));
    mCommand->setStore(QStringLiteral("Mailbox"));
    mCommand->setFileReference(QLatin1String(kFileReference));
    mCommand->setAcceptMultipart(multipart);
    return mCommand.data();
}

// From and to of -1 mean that no range is set. The expected column names one fixture that serves
// both as XML and as WBXML.
void tst_FetchItemCommand::requestBodies_data()
{
    QTest::addColumn<QString>("fileReference");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<QString>("expected");

    const QString file = QLatin1String(kFileReference);
    QTest::newRow("file") << file << -1 << -1 << false << fixture("request-file.xml");
    QTest::newRow("file-range") << file << 0 << 65535 << true << fixture("request-file-range.xml");
    // A range that ends before it starts, or starts below zero, is dropped whole: the body is that
    // of a plain file request. This row also asks for multipart and still expects the same body,
    // since that wish travels in a header.
    QTest::newRow("file-range-reversed") << file << 10 << 5 << true << fixture("request-file.xml");
    QTest::newRow("file-range-negative") << file << -1 << 5 << false << fixture("request-file.xml");
    // Local ids 1 (its folder known), 2 (no server id) and 3 (a search result).
    QTest::newRow("messages") << QString() << -1 << -1 << false << fixture("request-messages.xml");
}

// Sends the same request at four protocol versions and compares the body each time. The reply is a
// protocol error throughout, because only what goes out matters here.
void tst_FetchItemCommand::requestBodies()
{
    QFETCH(QString, fileReference);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, multipart);
    QFETCH(QString, expected);

    // Another folder holds a mail of the same server id: the fetch names the
    // folder of the mail asked for.
    auto mapped = [](const QString &collection, const QString &localId) {
        // Builds a mail with the fixed server id "1"; only the folder and the local id differ
        // between the two made below.
        EasEmailItem mail;
        mail.setServerId(QStringLiteral("1"));
        mail.setCollectionId(collection);
        mail.setLocalId(localId);
        return mail;
    };
    QVERIFY(EasDatabase::instance()->addEmailItems(
            mAccount->id(), {mapped(QLatin1String(kCollection), QStringLiteral("1")),
                             mapped(QStringLiteral("other-folder"), QStringLiteral("9"))}));
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    // Local id 2 is left without an entry on purpose: it is asked for below and must not appear in
    // the body.
    storage->setServerUid(1, QStringLiteral("1"));
    storage->setServerUid(3, QLatin1String(kLongId));
    // Held from before its characters were checked: "5:7\x01" would go out
    // as "5:7", another mail. Left out, and unanswered.
    storage->setServerUid(4, QStringLiteral("5:7\x01"));

    // The body is the same at every version the command runs at.
    for (EasAccount::ProtocolVersion version : {EasAccount::ProtocolVersion12_0, EasAccount::ProtocolVersion12_1,
                                                EasAccount::ProtocolVersion14_0, EasAccount::ProtocolVersion14_1}) {
        mAccount->setProtocolVersion(version);
        // The expectation is queued anew for each version, as every pass sends its own request,
        // and it also ties the version header to the version just set on the account.
        mServer->expect(QStringLiteral("ItemOperations"))
                .withHeader("MS-ASProtocolVersion", EasAccount::encodedProtocolVersion(version))
                .reply(fixture("protocol-error.xml"));
        TestFetchCommand command(mAccount->id(), nullptr);
        command.storage = storage;
        command.setStore(QStringLiteral("Mailbox"));
        command.setFileReference(fileReference);
        command.setRange(from, to);
        command.setAcceptMultipart(multipart);
        // Set for the file rows too. There the file reference decides, so the mails are neither
        // requested nor counted as unanswered.
        command.setLocalIds({1, 2, 3, 4});
        QVERIFY(runToEnd(command));
        // The run counts as a success because the reply could be read; the server's refusal shows
        // only in the status, 2.
        QVERIFY(lastSuccess());
        QCOMPARE(command.status(), 2);
        QStringList unanswered;
        command.resultLocalIds(&unanswered);
        // Mail 4 is reported back as unanswered only when mails were asked for; a caller could not
        // otherwise tell that it was left out of the request.
        QCOMPARE(unanswered.contains(QStringLiteral("4")), fileReference.isEmpty());

        const FakeEasServer::Request sent = mServer->requests().last();
        // The decoded form is compared first, so a difference shows as readable text; the next
        // line then holds the encoding to the exact bytes.
        QCOMPARE(sent.bodyXml(), EasTest::fixtureXml(expected));
        QCOMPARE(sent.body, EasTest::fixtureWbxml(expected));
        QCOMPARE(sent.header("MS-ASAcceptMultiPart"), multipart ? QByteArray("T") : QByteArray());
        if (fileReference.isEmpty()) {
            // Long ids lead back to the local id that was asked for. Mail 1 was asked for by its
            // folder and server id, so "1" is no long id and finds nothing.
            QCOMPARE(command.getLocalIdByLongId(QLatin1String(kLongId)), QStringLiteral("3"));
            QVERIFY(command.getLocalIdByLongId(QStringLiteral("1")).isEmpty());
        }
    }
}

// Each row breaks one condition only: the first has a store but no protocol version, the second a
// usable version but no store. The message therefore shows which check ended the run.
void tst_FetchItemCommand::nothingIsSent_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("withMailStorage");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("no-protocol-version") << int(EasAccount::ProtocolVersionUndefined) << true
                                         << QByteArray("Fetch is not supported on protocols < 12.0");
    QTest::newRow("messages-without-mail-store") << int(EasAccount::ProtocolVersion14_1) << false
                                                 << QByteArray("MailStorage is null");
}

void tst_FetchItemCommand::nothingIsSent()
{
    QFETCH(int, version);
    QFETCH(bool, withMailStorage);
    QFETCH(QByteArray, message);

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    TestFetchCommand command(mAccount->id(), nullptr);
    if (withMailStorage)
        command.storage.reset(new MailStorageDouble);
    command.setStore(QStringLiteral("Mailbox"));
    command.setLocalIds({1});
    // Attached before start(), so an end that is signalled from within start() is not missed.
    FinishedSpy finished(&command);
    // Must stand before start(). It silences the critical message and also makes the test fail if
    // that message does not come.
    QTest::ignoreMessage(QtCriticalMsg, message.constData());
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);

    // The run is over: the command can start again.
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    // A long id needs no folder, so no entry in EasDatabase has to be made for this mail.
    storage->setServerUid(1, QLatin1String(kLongId));
    command.storage = storage;
    mServer->expect(QStringLiteral("ItemOperations")).reply(fixture("protocol-error.xml"));
    QVERIFY(runToEnd(command));
    // Status 2 can only come from the scripted reply, which proves that the second run did reach
    // the server.
    QCOMPARE(command.status(), 2);
}

// The requests here hold nothing that may be sent: a control character in the id, no server id at
// all, or an empty list. The last column names the mails that must be reported as unanswered.
void tst_FetchItemCommand::idsThatCannotGoEndTheRunUnsent_data()
{
    QTest::addColumn<QString>("fileReference");
    QTest::addColumn<QList<quint64>>("localIds");
    QTest::addColumn<QStringList>("unanswered");

    const QList<quint64> held{4};
    // The bad file reference ends the run by itself. Mail 4 is given as well, yet the unanswered
    // list stays empty, since local ids play no part in a file fetch.
    QTest::newRow("file-reference") << QStringLiteral("att\x01ment") << held << QStringList();
    QTest::newRow("every-message") << QString() << held << QStringList{QStringLiteral("4")};
    // A mail the store holds without a server id cannot be asked for either.
    QTest::newRow("no-server-id") << QString() << QList<quint64>{2, 4}
                                  << QStringList{QStringLiteral("2"), QStringLiteral("4")};
    // A run for nothing is no exchange.
    QTest::newRow("no-mail") << QString() << QList<quint64>() << QStringList();
}

// Local id 2 has no entry in this store, which makes it the mail without a server id. The list is
// compared whole, so its order must follow the ids asked for: 2, then 4.
void tst_FetchItemCommand::idsThatCannotGoEndTheRunUnsent()
{
    QFETCH(QString, fileReference);
    QFETCH(QList<quint64>, localIds);
    QFETCH(QStringList, unanswered);

    TestFetchCommand command(mAccount->id(), nullptr);
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    storage->setServerUid(4, QStringLiteral("5:7\x01"));
    command.storage = storage;
    command.setStore(QStringLiteral("Mailbox"));
    command.setFileReference(fileReference);
    command.setLocalIds(localIds);
    FinishedSpy finished(&command);
    command.start();
    EAS_VERIFY_ENDED_UNSENT(finished, command, *mServer);
    QStringList leftOut;
    command.resultLocalIds(&leftOut);
    QCOMPARE(leftOut, unanswered);
}

// The status is the file's own fetch status when there is one, such as 6. Otherwise it is that of
// the whole reply, such as 2, or 0 for an empty body. It is -2 when the reply was readable but
// gave no usable data for the file. The results column counts the fetch results read, including
// those for something else.
void tst_FetchItemCommand::singleReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<int>("results");
    QTest::addColumn<QString>("log");

    QTest::newRow("attachment") << wbxml("file-attachment.xml") << true << 1 << kNotes << QStringLiteral("text/plain")
                                << 1 << QString();
    // The server's answer for a part it cannot read: a success with "(null)".
    QTest::newRow("unreadable-attachment") << wbxml("file-missing.xml") << false << -2 << QByteArray()
                                           << QStringLiteral("(null)/(null)") << 1
                                           << QStringLiteral("The fetched data is not base64");
    QTest::newRow("fetch-failed-in-successful-reply") << wbxml("file-fetch-failed.xml") << true << 6
                                                      << QByteArray() << QString() << 1
                                                      << QStringLiteral("The fetch failed with status 6");
    QTest::newRow("no-result-for-the-file") << wbxml("fetch-by-long-id.xml") << false << -2 << QByteArray()
                                            << QString() << 2
                                            << QStringLiteral("The response has no result for the file asked for");
    QTest::newRow("protocol-error") << wbxml("protocol-error.xml") << true << 2 << QByteArray() << QString() << 0
                                    << QString();
    // An empty body is a successful run without any result, so callers must look at the status or
    // the data and not at success alone.
    QTest::newRow("empty-body") << QByteArray() << true << 0 << QByteArray() << QString() << 0 << QString();
    QTest::newRow("not-wbxml") << QByteArray("<html>busy</html>") << false
                               << int(BaseProtocolCommand::NotWbxmlReplyStatus) << QByteArray() << QString() << 0
                               << QString();
}

void tst_FetchItemCommand::singleReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(QString, contentType);
    QFETCH(int, results);
    QFETCH(QString, log);

    LogCapture capture;
    // A command that does not accept multipart must leave the header out altogether; the
    // expectation covers this along with the reply.
    mServer->expect(QStringLiteral("ItemOperations")).withoutHeader("MS-ASAcceptMultiPart")
            .replyHeader("Content-Type", kWbxmlType).replyBody(body);
    TestFetchCommand *command = fileCommand(false);
    QVERIFY(runToEnd(*command));
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(command->status(), status);
    QCOMPARE(command->partData(), data);
    QCOMPARE(command->partContentType(), contentType);
    QCOMPARE(command->fetchItems().size(), results);
    // An empty log column means that the log is not checked, not that nothing was logged.
    if (!log.isEmpty())
        QVERIFY2(capture.contains(log), qPrintable(log));
}

// Asks for two mails and gets one of them. The status of the run stays 1 although the second
// result failed with 6, so a caller has to look at the status of each item.
void tst_FetchItemCommand::everyMessageResultReachesTheCaller()
{
    mServer->expect(QStringLiteral("ItemOperations")).reply(fixture("fetch-by-long-id.xml"));
    mCommand.reset(new TestFetchCommand(mAccount->id(), nullptr));
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    storage->setServerUid(3, QLatin1String(kLongId));
    storage->setServerUid(4, QStringLiteral("5:99"));
    mCommand->storage = storage;
    mCommand->setStore(QStringLiteral("Mailbox"));
    mCommand->setLocalIds({3, 4});
    QVERIFY(runToEnd(*mCommand));
    QVERIFY(lastSuccess());
    QCOMPARE(mCommand->status(), 1);

    // One result fetched, one failed: each says so itself.
    const QList<ItemOperationsFetchItem> items = mCommand->fetchItems();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).status(), 1);
    QCOMPARE(items.at(0).longId(), QLatin1String(kLongId));
    // This is how a result by long id finds its way back to the mail in the store: the reply
    // carries the long id, and the command remembers which local id it was asked under.
    QCOMPARE(mCommand->getLocalIdByLongId(items.at(0).longId()), QStringLiteral("3"));
    QCOMPARE(items.at(0).emailItem().subject(), QStringLiteral("Quarterly numbers"));
    QCOMPARE(items.at(1).status(), 6);
    QCOMPARE(items.at(1).serverId(), QStringLiteral("5:99"));
}

// Parts come in pairs, a WBXML part followed by its data. Status -2 stands for a reply that was
// partly readable, was empty, or came with an unaccepted content type; notWbxml for a body of
// which nothing could be read. Total is -1 when the run ends without a usable result, and 0 when a
// result was taken without a total size.
void tst_FetchItemCommand::multipartReplies_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("log");

    const QByteArray part = wbxml("file-part.xml");
    const QByteArray other = wbxml("file-part-other.xml");
    const QByteArray notFound("The part was not found in multipart response");
    // Only the end of the message, so that it matches whichever table entry is named in front of
    // it.
    const QString outOfData = QStringLiteral("is out of data");
    // Where the first part begins in a body of two parts: 4 bytes of count and two entries of 8,
    // so 20.
    const qint32 head = 4 + 2 * 8;
    // Nothing of the reply can be read, as with stray bytes.
    const int notWbxml = BaseProtocolCommand::NotWbxmlReplyStatus;

    // The server's own replies: the file, and the same for a part it cannot read.
    QTest::newRow("server-reply") << kMultipartType << binaryFixture("multipart-attachment.bin") << true << 1
                                  << kNotes << 0 << QString();
    QTest::newRow("server-reply-missing-part") << kMultipartType << binaryFixture("multipart-missing.bin") << false
                                               << -2 << QByteArray() << -1
                                               << QStringLiteral("The meta data at 1 is out of data.");
    // Ten bytes arrive while the total is 38, the size of the whole attachment: totalSize() speaks
    // of the file and partSize() of what was fetched.
    QTest::newRow("name-differs-in-case-with-range")
            << kMultipartType << multipart({wbxml("file-part-range.xml"), kNotes.left(10)}) << true << 1
            << kNotes.left(10) << 38 << QString();
    // Pairs are searched in order until one names the file; the data of the first pair, "png",
    // must not end up in the result.
    QTest::newRow("second-pair-names-the-file") << kMultipartType << multipart({other, "png", part, kNotes}) << true
                                                << 1 << kNotes << 0 << QString();
    // The length is given because the bytes contain zeros, at which the literal would otherwise
    // end. A WBXML part that cannot be parsed costs only its own pair: the failure is logged and
    // the search goes on.
    QTest::newRow("unreadable-wbxml-part-skipped")
            << kMultipartType << multipart({QByteArray("\x03\x01\x6a\x00\x00\x14", 6), "junk", part, kNotes}) << true << 1 << kNotes
            << 0 << QStringLiteral("Failed to parse");
    QTest::newRow("no-pair-names-the-file") << kMultipartType << multipart({other, "png"}) << false << -2
                                            << QByteArray() << -1 << QString::fromLatin1(notFound);
    // The pair names the file but reports status 8. The run succeeds, and the "x" that follows
    // must not be handed out as data.
    QTest::newRow("fetch-failed-in-successful-part") << kMultipartType << multipart({wbxml("file-part-failed.xml"), "x"})
                                                     << true << 8 << QByteArray() << 0 << QString();

    // The last part may leave its length open, and no other.
    QTest::newRow("last-length-zero-runs-to-end")
            << kMultipartType << layout(2, {{head, part.size()}, {head + part.size(), 0}}, part + kNotes) << true << 1
            << kNotes << 0 << QString();
    // The open length starts exactly at the end of the body, so nothing is left to take. This has
    // to fail and not pass for an empty attachment.
    QTest::newRow("last-length-zero-at-the-end")
            << kMultipartType << layout(2, {{head, part.size()}, {head + part.size(), 0}}, part) << false << -2
            << QByteArray() << -1 << outOfData;
    // Four entries put the first part at 4 + 4 * 8 = 36. The zero length is in the second entry,
    // not the last, so it may not run to the end although the notes do lie there. The later pair
    // must not rescue the run either, even though its offsets are valid.
    QTest::newRow("first-pair-data-length-zero")
            << kMultipartType
            << layout(4, {{36, part.size()}, {36 + part.size(), 0}, {36, part.size()}, {36, part.size()}}, part + kNotes)
            << false << -2 << QByteArray() << -1 << outOfData;
    // With the first length at zero no WBXML part can be read at all, hence notWbxml here and not
    // -2.
    QTest::newRow("first-part-length-zero") << kMultipartType << layout(2, {{head, 0}, {head, kNotes.size()}}, kNotes)
                                            << false << notWbxml << QByteArray() << -1 << outOfData;

    // Tables that do not hold.
    QTest::newRow("three-bytes") << kMultipartType << QByteArray("\x02\x00\x00", 3) << false << notWbxml << QByteArray()
                                 << -1 << QStringLiteral("The data size is less than required response header");
    // There is no table behind the count, yet the message is about pairs: an odd count is refused
    // before any entry is read.
    QTest::newRow("count-3") << kMultipartType << layout(3, {}) << false << notWbxml << QByteArray() << -1
                             << QStringLiteral("The parts should be in pairs: 3");
    QTest::newRow("count-minus-1") << kMultipartType << layout(-1, {}) << false << notWbxml << QByteArray() << -1
                                   << QStringLiteral("The parts should be in pairs: -1");
    QTest::newRow("count-0") << kMultipartType << layout(0, {}) << false << notWbxml << QByteArray() << -1
                             << QString::fromLatin1(notFound);
    // -2 is even and so passes the check for pairs that stops -1. It then yields no pair to look
    // at and ends like a count of 0.
    QTest::newRow("count-minus-2") << kMultipartType << layout(-2, {}) << false << notWbxml << QByteArray() << -1
                                   << QString::fromLatin1(notFound);
    // Eight bytes in all: the count and the first offset, with the body ending where the first
    // length should be.
    QTest::newRow("table-cut-in-first-entry") << kMultipartType << int32(2) + int32(head) << false << notWbxml
                                              << QByteArray() << -1
                                              << QStringLiteral("Failed to read length of first item in pair");
    // Twelve bytes in all: the first entry is complete and the second is missing from its offset
    // on.
    QTest::newRow("table-cut-in-second-entry")
            << kMultipartType << layout(2, {{0, 4}}) << false << notWbxml << QByteArray() << -1
            << QStringLiteral("Failed to read offset of second item in pair");
    // The count is even and close to the largest 32-bit value, while only two entries exist. The
    // first pair points at bytes 12 to 15, inside the table itself, which do not parse. The search
    // then runs out of table at the second pair and must stop there, not trust the count.
    QTest::newRow("count-far-beyond-table")
            << kMultipartType << layout(0x7ffffffe, {{12, 4}, {12, 4}}) << false << notWbxml << QByteArray() << -1
            << QStringLiteral("Failed to read offset of first item in pair");
    // One byte more than the body holds. The WBXML part was read by then, so the status is -2.
    QTest::newRow("length-past-the-body")
            << kMultipartType << layout(2, {{head, part.size()}, {head + part.size(), kNotes.size() + 1}}, part + kNotes)
            << false << -2 << QByteArray() << -1 << outOfData;
    // 0x7ffffff0 + 0x20 is 0x80000010, which no longer fits a signed 32-bit number. A sum that
    // wrapped to a negative value would pass for lying inside the body.
    QTest::newRow("offset-plus-length-overflows")
            << kMultipartType << layout(2, {{head, part.size()}, {0x7ffffff0, 0x20}}, part + kNotes) << false << -2
            << QByteArray() << -1 << outOfData;
    // -4 + 8 is 4, an end well inside the body, so a check of the end alone would let this entry
    // through; the offset has to be checked too.
    QTest::newRow("negative-offset") << kMultipartType << layout(2, {{-4, 8}, {head, 4}}, kNotes) << false << notWbxml
                                     << QByteArray() << -1 << outOfData;

    QTest::newRow("random-bytes") << kMultipartType << QByteArray::fromHex("8c3e09f7a15d22b06e4471c9d3f80a5b")
                                  << false << notWbxml << QByteArray() << -1 << QString();
    QTest::newRow("html-page") << QByteArray("text/html") << QByteArray("<html><body>Busy</body></html>") << false
                               << notWbxml << QByteArray() << -1 << QString();

    // What the content type says.
    QTest::newRow("wbxml-reply-when-multipart-asked") << kWbxmlType << wbxml("file-attachment.xml") << true << 1
                                                      << kNotes << 0 << QString();
    // The label says WBXML but the body holds a multipart table. The command logs the mismatch and
    // still finds the file.
    QTest::newRow("multipart-labelled-wbxml") << kWbxmlType << multipart({part, kNotes}) << true << 1 << kNotes << 0
                                              << QStringLiteral("trying to handle it as a multipart response");
    // An empty body is a success when labelled as WBXML, but a failure in the next row, where a
    // multipart reply must at least hold its count.
    QTest::newRow("empty-wbxml-reply") << kWbxmlType << QByteArray() << true << 0 << QByteArray() << -1 << QString();
    QTest::newRow("empty-multipart-reply") << kMultipartType << QByteArray() << false << -2 << QByteArray() << -1
                                           << QStringLiteral("The data size is less than required response header");
    // The body is well formed; the added parameter alone makes the reply fail, since the content
    // type does not match as a whole.
    QTest::newRow("content-type-with-parameter") << kMultipartType + "; charset=utf-8" << multipart({part, kNotes})
                                                 << false << -2 << QByteArray() << -1
                                                 << QStringLiteral("Invalid content type for multipart response");
}

// Runs each row twice, with the same expectations for status, size and log, so that memory and
// file delivery cannot drift apart.
void tst_FetchItemCommand::multipartReplies()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(int, total);
    QFETCH(QString, log);

    // Held in memory, then written to a file: a multipart reply waits in a
    // file beside it, which goes with the run.
    for (const bool toFile : {false, true}) {
        LogCapture capture;
        mServer->expect(QStringLiteral("ItemOperations")).withHeader("MS-ASAcceptMultiPart", "T")
                .replyHeader("Content-Type", contentType).replyBody(body);
        TestFetchCommand *command = fileCommand(true);
        QTemporaryDir folder;
        QFile destination(folder.filePath(QStringLiteral("attachment")));
        if (toFile) {
            QVERIFY(destination.open(QIODevice::WriteOnly));
            command->setDestination(&destination);
        }
        QVERIFY(runToEnd(*command));
        QCOMPARE(lastSuccess(), success);
        QCOMPARE(command->status(), status);
        // Data written to a destination is not kept in memory as well; partSize() still tells how
        // much arrived.
        QCOMPARE(command->partData(), toFile ? QByteArray() : data);
        QCOMPARE(command->partSize(), qint64(data.size()));
        QCOMPARE(command->totalSize(), total);
        // Checked only where a file was really fetched, as the other rows leave no content type to
        // compare.
        if (success && status == 1)
            QCOMPARE(command->partContentType(), QStringLiteral("text/plain"));
        if (!log.isEmpty())
            QVERIFY2(capture.contains(log), qPrintable(log));
        if (toFile) {
            // Closed first, so that buffered data is on disk before the file is read again, and
            // because it was opened for writing only.
            destination.close();
            // Hidden files are listed too, so a leftover working file with a leading dot would be
            // noticed. Only the destination may remain, and it is there, though empty, after a
            // failed run as well.
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{QStringLiteral("attachment")});
            QVERIFY(destination.open(QIODevice::ReadOnly));
            QCOMPARE(destination.readAll(), data);
        }
    }
}

// A multipart reply broken on its way leaves no file of it and nothing in
// the destination.
void tst_FetchItemCommand::cutReplyLeavesNothing()
{
    // The reply announces 524288 bytes of data and the connection is then dropped, so the command
    // fails after it was promised a complete part.
    mServer->expect(QStringLiteral("ItemOperations")).replyHeader("Content-Type", kMultipartType)
            .replyBody(multipart({wbxml("file-part.xml"), QByteArray(512 * 1024, 'x')})).drop();
    TestFetchCommand *command = fileCommand(true);
    QTemporaryDir folder;
    QFile destination(folder.filePath(QStringLiteral("attachment")));
    QVERIFY(destination.open(QIODevice::WriteOnly));
    command->setDestination(&destination);
    QVERIFY(runToEnd(*command));
    QVERIFY(!lastSuccess());
    // Network failures are reported as 10000 plus Qt's error number, which keeps them apart from
    // the statuses a server sends. RemoteHostClosedError is 2, so this is 10002.
    QCOMPARE(command->status(), 10000 + int(QNetworkReply::RemoteHostClosedError));
    QCOMPARE(command->partSize(), qint64(0));
    QCOMPARE(destination.size(), qint64(0));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("attachment")});
}

// Uses one command for two ranges. The first run fills data, content type and total; the second
// fails, so any of these still set afterwards would be left over from the first.
void tst_FetchItemCommand::resultsOfAnEarlierRunAreCleared()
{
    const QByteArray part = wbxml("file-part-range.xml");
    mServer->expect(QStringLiteral("ItemOperations"))
            .replyHeader("Content-Type", kMultipartType).replyBody(multipart({part, kNotes.left(10)}));
    TestFetchCommand *command = fileCommand(true);
    // Both ends are included: 0 to 9 are the ten bytes the reply carries.
    command->setRange(0, 9);
    QVERIFY(runToEnd(*command));
    QCOMPARE(command->status(), 1);
    QCOMPARE(command->partData(), kNotes.left(10));

    // The next range on the same object; its reply does not arrive whole.
    mServer->expect(QStringLiteral("ItemOperations")).replyStatus(503);
    // The remaining 28 of the 38 bytes, 10 to 37. The new range must replace the old one in the
    // request, which the last check looks for.
    command->setRange(10, 37);
    FinishedSpy finished(command);
    command->start();
    // Read before the event loop has run, so the reply cannot have been handled yet: the old
    // status 1 has to be cleared by start() itself and not only when the run ends.
    QCOMPARE(command->status(), 0);
    QVERIFY(finished.waitForEnd());
    QVERIFY(!finished.success());
    // ServiceUnavailableError is 403 in Qt's numbering, so a reply of HTTP 503 shows as 10403.
    QCOMPARE(command->status(), 10000 + int(QNetworkReply::ServiceUnavailableError));
    QVERIFY(command->partData().isEmpty());
    QVERIFY(command->partContentType().isEmpty());
    QCOMPARE(command->totalSize(), -1);
    QVERIFY(mServer->requests().last().bodyXml().contains(QStringLiteral("<Range>10-37</Range>")));
}

// The estimate stands in for the total only if the network reports none (-1), some bytes have
// arrived and the estimate is above zero. For example, 100 bytes with an unknown total and an
// estimate of 5000 are reported as 100 of 5000. In the other rows the reported total passes
// through unchanged.
void tst_FetchItemCommand::progressTotal_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("reported");
    QTest::addColumn<int>("estimate");
    QTest::addColumn<qint64>("total");

    QTest::newRow("unknown-total-takes-the-estimate") << qint64(100) << qint64(-1) << 5000 << qint64(5000);
    QTest::newRow("nothing-received-yet") << qint64(0) << qint64(-1) << 5000 << qint64(-1);
    QTest::newRow("known-total-wins") << qint64(100) << qint64(4000) << 5000 << qint64(4000);
    QTest::newRow("no-estimate") << qint64(100) << qint64(-1) << 0 << qint64(-1);
}

void tst_FetchItemCommand::progressTotal()
{
    QFETCH(qint64, received);
    QFETCH(qint64, reported);
    QFETCH(int, estimate);
    QFETCH(qint64, total);

    TestFetchCommand command(mAccount->id(), nullptr);
    command.setEstimatedDataSize(estimate);
    QSignalSpy progress(&command, &FetchItemCommand::downloadProgress);
    // Called directly, with no request running. The signal is counted right after the call, so it
    // must be emitted within it, and exactly once.
    command.handleDownloadProgress(received, reported);
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.first().at(0).toLongLong(), received);
    QCOMPARE(progress.first().at(1).toLongLong(), total);
}

// Creates a QCoreApplication, so the tests need no display. The moc output has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FetchItemCommand)
#include "tst_fetchitemcommand.moc"

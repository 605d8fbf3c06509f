#include "baseprotocolcommand.h"
#include "commandtestbase.h"
#include "fakeeasserver.h"
#include "logcapture.h"
#include "mailstoragedouble.h"
#include "sendmailcommand.h"
#include "smartforwardcommand.h"
#include "smartreplycommand.h"
#include "wbxmlfixtures.h"

#include <QTemporaryFile>
#include <QtTest>

// Sending mail: SendMail, SmartReply and SmartForward, in the ComposeMail
// document from 14.0 and as bare MIME below it.
namespace {
// The message id also travels in the request: the byte test below shows id 7 sent as ClientId 7.
// Changing this number therefore means changing the request fixtures that hold it.
const quint64 kMessageId = 42;
// As the fixtures hold it: XML keeps no carriage returns.
const QString kMime = QStringLiteral("From: jo@example.test\nTo: bob@example.test\nSubject: Lunch\n\n"
                                     "See you at noon.");
// The order matters: verifyRequest compares the first four query keys with this list in sequence,
// and ownQueryItems drops as many items as the list has.
const QStringList kCommonQuery = {QStringLiteral("Cmd"), QStringLiteral("User"), QStringLiteral("DeviceId"),
                                  QStringLiteral("DeviceType")};

// The values are indexes into the name table in commandName and pass through int columns in the
// test data, so the order here and there must stay the same.
enum Kind { SendMail, SmartReply, SmartForward };

QString fixture(const QString &name)
{
    return QStringLiteral("composemail/") + name;
}

const char *commandName(int kind)
{
    // The index is not checked, so kind must be 0, 1 or 2.
    static const char *const names[] = {"SendMail", "SmartReply", "SmartForward"};
    return names[kind];
}

// The query items after the common ones, as they were sent.
QStringList ownQueryItems(const FakeEasServer::Request &request)
{
    const QByteArray target = request.target;
    // The items are cut from the raw target and never decoded, so the tests see percent escapes
    // just as they were sent. With no '?' indexOf gives -1 and the cut starts at 0.
    const QString query = QString::fromLatin1(target.mid(target.indexOf('?') + 1));
    // Four common items followed by SaveInSent=T leave the one-item list SaveInSent=T. When
    // nothing follows the common items the result is an empty list, which is what the rows with
    // QStringList() expect.
    return query.split(QLatin1Char('&')).mid(kCommonQuery.size());
}

// A store that hands its text over in a file, as it does for a mail with
// large attachments: the head alone in memory.
class FileMailStorage : public MailStorageDouble
{
public:
    // Takes the result of the base double and moves the whole text into a temporary file, so both
    // kinds of storage start from the same bytes. An unknown message or a failed write gives a
    // default OutgoingMime.
    OutgoingMime outgoingMime(const QString &localMessageId, bool smart) override
    {
        OutgoingMime outgoing = MailStorageDouble::outgoingMime(localMessageId, smart);
        // The temporary file is deleted with its object. The shared pointer handed on in
        // outgoing.file keeps it on disk for as long as somebody still reads from it.
        QSharedPointer<QTemporaryFile> file(new QTemporaryFile);
        // The checks run from left to right, so no file is opened for an empty text. The final
        // seek matters: after the write the position is at the end, and a reader would get nothing
        // without the rewind.
        if (outgoing.mime.isEmpty() || !file->open() || file->write(outgoing.mime) != outgoing.mime.size()
            || !file->seek(0))
            return OutgoingMime();
        // The 4 keeps the blank line that ends the headers in the part held in memory. The text
        // must contain a CRLF blank line for this cut to find the end of the head.
        outgoing.mime = outgoing.mime.left(outgoing.mime.indexOf("\r\n\r\n") + 4);
        outgoing.file = file;
        return outgoing;
    }
};
} // namespace

// Qt Test runs a slot once per row of the slot with the same name and the suffix _data. The
// server, the account and the run helpers are inherited from CommandTestBase.
class tst_ComposeMailCommands : public CommandTestBase
{
    Q_OBJECT

private slots:
    void sendMailFormFollowsVersion_data();
    void sendMailFormFollowsVersion();
    void composeMailBodyIsExactBytes();
    void textInAFileGoesOutAlike_data();
    void textInAFileGoesOutAlike();
    void smartCommandsNameTheirSource_data();
    void smartCommandsNameTheirSource();
    void serverVerdictDecidesSent_data();
    void serverVerdictDecidesSent();
    void nothingSentIsAFailure_data();
    void nothingSentIsAFailure();
    void secondStartWhileRunningIsRefused();
    void newRunReadsStoreAndVersionAgain();
    void mailTextStaysOutOfTheLog_data();
    void mailTextStaysOutOfTheLog();

private:
    // A command of that kind over the account, reading the store's message
    // kMessageId, kMime.
    BaseProtocolCommand *makeCommand(int kind, bool saveInSent = true, bool replaceMime = false);
    // The one request the server got; an empty one when it got more or none.
    FakeEasServer::Request onlyRequest();
    // The one request held these own query items and this body: the
    // fixture's document to the byte, or (no fixture) the bare MIME text.
    void verifyRequest(const QString &bodyFixture, const QStringList &query);

    // Shared with the command that makeCommand builds, so a test can change the stored text or
    // count the queries after the command exists.
    QSharedPointer<MailStorageDouble> mStorage;
    // Owns the command. The raw pointer that makeCommand returns stays valid until the next
    // makeCommand call or the end of the test object.
    QScopedPointer<BaseProtocolCommand> mCommand;
};

BaseProtocolCommand *tst_ComposeMailCommands::makeCommand(int kind, bool saveInSent, bool replaceMime)
{
    // The storage is replaced together with the command, so a text set by an earlier call is not
    // carried over into the new one.
    mStorage.reset(new MailStorageDouble);
    mStorage->setMime(kMessageId, kMime);
    const quint64 accountId = mAccount->id();
    switch (kind) {
    // SendMail has no source mail, so replaceMime is ignored for this kind.
    case SendMail:
        mCommand.reset(new OnMailStorage<SendMailCommand>(mStorage, accountId, kMessageId, saveInSent, nullptr));
        break;
    case SmartReply:
        mCommand.reset(new OnMailStorage<SmartReplyCommand>(mStorage, accountId, kMessageId, nullptr, saveInSent,
                                                            replaceMime));
        break;
    default:
        mCommand.reset(new OnMailStorage<SmartForwardCommand>(mStorage, accountId, kMessageId, nullptr, saveInSent,
                                                              replaceMime));
        break;
    }
    return mCommand.data();
}

FakeEasServer::Request tst_ComposeMailCommands::onlyRequest()
{
    const QList<FakeEasServer::Request> requests = mServer->requests();
    // A wrong count is not reported as a failure here, since the function has to return a value.
    // The empty request makes the caller's comparison fail, and the warning says how many requests
    // there were.
    if (requests.size() != 1) {
        qWarning() << "requests:" << requests.size();
        return FakeEasServer::Request();
    }
    return requests.first();
}

void tst_ComposeMailCommands::verifyRequest(const QString &bodyFixture, const QStringList &query)
{
    // A failing QCOMPARE returns from this helper alone, not from the test that called it. Callers
    // therefore put verifyRequest last, so that nothing goes on after a failure.
    const FakeEasServer::Request request = onlyRequest();
    // This looks at the keys, not at their values. A test that cares about the value of Cmd has to
    // check it itself.
    QCOMPARE(request.queryKeys().mid(0, kCommonQuery.size()), kCommonQuery);
    QCOMPARE(ownQueryItems(request), query);
    if (bodyFixture.isEmpty()) {
        QCOMPARE(request.header("Content-Type"), QByteArray("message/rfc822"));
        QCOMPARE(request.body, kMime.toUtf8());
    } else {
        QCOMPARE(request.header("Content-Type"), QByteArray("application/vnd.ms-sync.wbxml"));
        // The decoded XML is compared first because a difference there is readable. The byte
        // comparison after it also catches two encodings that decode to the same document.
        QCOMPARE(request.bodyXml(), EasTest::fixtureXml(bodyFixture));
        QCOMPARE(request.body, EasTest::fixtureWbxml(bodyFixture));
    }
}

void tst_ComposeMailCommands::sendMailFormFollowsVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("saveInSent");
    QTest::addColumn<QString>("body"); // empty: the bare MIME text
    QTest::addColumn<QStringList>("query");

    const QStringList saved = {QStringLiteral("SaveInSent=T")};
    // With saving off there is no SaveInSent item at all, rather than one with another value.
    QTest::newRow("12.0") << int(EasAccount::ProtocolVersion12_0) << false << QString() << QStringList();
    QTest::newRow("12.1-saved") << int(EasAccount::ProtocolVersion12_1) << true << QString() << saved;
    // An account whose version is not known yet is treated like one below 14.0: bare MIME, with
    // the option in the query.
    QTest::newRow("no-version-saved") << int(EasAccount::ProtocolVersionUndefined) << true << QString() << saved;
    // From 14.0 on the option is part of the document, so the query holds nothing but the common
    // items even though saving is on.
    QTest::newRow("14.0-saved") << int(EasAccount::ProtocolVersion14_0) << true
                                << fixture(QStringLiteral("request-sendmail-saved.xml")) << QStringList();
    QTest::newRow("14.1") << int(EasAccount::ProtocolVersion14_1) << false
                          << fixture(QStringLiteral("request-sendmail.xml")) << QStringList();
}

void tst_ComposeMailCommands::sendMailFormFollowsVersion()
{
    QFETCH(int, version);
    QFETCH(bool, saveInSent);
    QFETCH(QString, body);
    QFETCH(QStringList, query);

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    mServer->expect(QStringLiteral("SendMail"));
    QVERIFY(runToEnd(*makeCommand(SendMail, saveInSent)));
    QVERIFY(lastSuccess());
    QCOMPARE(mCommand->status(), 0);

    verifyRequest(body, query);
}

// Spells out the expected WBXML by hand instead of using a fixture, so it does not depend on the
// XML converter, and it can hold the carriage returns that the fixtures cannot.
void tst_ComposeMailCommands::composeMailBodyIsExactBytes()
{
    // Line ends and non-ASCII text go out as they are, in one opaque value.
    const QString mime = QStringLiteral("Subject: Caf\u00e9\r\n\r\nGr\u00fc\u00dfe\r\n");
    const QByteArray utf8 = mime.toUtf8();
    // WBXML lengths hold seven bits per byte, so a single char works as the length below 0x80
    // alone. This text has 27 bytes, because each of its three non-ASCII letters takes two, and
    // the length byte is 0x1b.
    QVERIFY(utf8.size() < 0x80); // one byte of length

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    mServer->expect(QStringLiteral("SmartForward"));
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    storage->setMime(7, mime);
    // The two flags are saveInSent and replaceMime, so the document below has SaveInSentItems and
    // no ReplaceMime.
    OnMailStorage<SmartForwardCommand> command(storage, mAccount->id(), 7, nullptr, true, false);
    // The invalid date stands for no particular occurrence, and no element for one appears in the
    // expected bytes.
    command.setForwardSource(QStringLiteral("5"), QStringLiteral("5:1"), QDateTime());
    QVERIFY(runToEnd(command));

    // A tag byte is its token plus 0x40 when the element has content: 0x46 is token 0x06 with
    // content, while 0x08 lacks the bit and is an empty element without an end mark. Inline
    // strings start with 03 and end with 00, and 01 closes an element. The two 01 bytes after the
    // text close Mime and SmartForward.
    const QByteArray expected = QByteArray::fromHex("03016a00" // WBXML 1.3, anonymous, UTF-8, no string table
                                                    "0015"     // code page 21, ComposeMail
                                                    "46"       // <SmartForward>
                                                    "5103" "37" "0001" // <ClientId>7</ClientId>
                                                    "08"       // <SaveInSentItems/>
                                                    "4b"       // <Source>
                                                    "4c03" "35" "0001" // <FolderId>5</FolderId>
                                                    "4d03" "353a31" "0001" // <ItemId>5:1</ItemId>
                                                    "01"       // </Source>
                                                    "50c3")    // <Mime> opaque
        + char(utf8.size()) + utf8 + QByteArray::fromHex("01" "01");
    // Compared as hex so that a mismatch prints readable text for both sides.
    QCOMPARE(onlyRequest().body.toHex(), expected.toHex());
}

void tst_ComposeMailCommands::textInAFileGoesOutAlike_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("kind");

    // The rows cover both request forms, the document at 14.1 and the bare body at 12.1, each with
    // SendMail and one smart command.
    QTest::newRow("14.1-send") << int(EasAccount::ProtocolVersion14_1) << int(SendMail);
    QTest::newRow("14.1-smart-forward") << int(EasAccount::ProtocolVersion14_1) << int(SmartForward);
    QTest::newRow("12.1-send") << int(EasAccount::ProtocolVersion12_1) << int(SendMail);
    QTest::newRow("12.1-smart-reply") << int(EasAccount::ProtocolVersion12_1) << int(SmartReply);
}

// The body read from the store's file as it goes out is the body posted
// from the text in memory, byte for byte: with Bcc lines in front, an
// attachment whose length takes a multi-byte WBXML length, and the header
// a smart command puts in front.
void tst_ComposeMailCommands::textInAFileGoesOutAlike()
{
    QFETCH(int, version);
    QFETCH(int, kind);

    QByteArray mime = "Bcc: eve@example.test\r\nFrom: jo@example.test\r\nTo: bob@example.test\r\n"
                      "Message-ID: <7@example.test>\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // 300000 bytes become 400000 base64 characters. In lines of 76 that is 5263 full lines and one
    // of 12, or 410528 bytes with the line ends. This lies between 2^14 and 2^21, so the WBXML
    // length takes three bytes.
    QByteArray content(300000, '\0');
    // The period of 253 is odd, so the pattern does not line up with blocks whose size is a power
    // of two. A block read twice, skipped or swapped would change the bytes.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i % 253);
    const QByteArray encoded = content.toBase64();
    for (int i = 0; i < encoded.size(); i += 76)
        mime += encoded.mid(i, 76) + "\r\n";
    mime += "--b--\r\n";

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    // Sends the same text through the given storage and returns the posted body, or an empty array
    // if the run failed. Storage is the one thing that differs between the two calls, so any
    // difference in the bodies comes from there.
    const auto send = [&](const QSharedPointer<MailStorageDouble> &storage) -> QByteArray {
        storage->setMime(kMessageId, mime);
        QScopedPointer<ComposeMailCommand> command;
        if (kind == SendMail) {
            command.reset(new OnMailStorage<SendMailCommand>(storage, mAccount->id(), kMessageId, true, nullptr));
        } else if (kind == SmartReply) {
            command.reset(new OnMailStorage<SmartReplyCommand>(storage, mAccount->id(), kMessageId, nullptr, true,
                                                               false));
        } else {
            // Kept as its own type until the source is set, because the scoped pointer above knows
            // it only as a ComposeMailCommand.
            auto *forward = new OnMailStorage<SmartForwardCommand>(storage, mAccount->id(), kMessageId, nullptr,
                                                                   true, false);
            forward->setForwardSource(QStringLiteral("5"), QStringLiteral("5:1"), QDateTime());
            command.reset(forward);
        }
        // The id is the one in the Message-ID header of the text above, so the two have to be
        // changed together.
        command->requireMessageId(QStringLiteral("<7@example.test>"));
        mServer->expect(QString::fromLatin1(commandName(kind)));
        // The test for an empty list comes last but is needed: last() must not be called on an
        // empty list.
        if (!runToEnd(*command) || !lastSuccess() || mServer->requests().isEmpty())
            return QByteArray();
        return mServer->requests().last().body;
    };
    const QByteArray inMemory = send(QSharedPointer<MailStorageDouble>(new MailStorageDouble));
    // Two failed runs would both return empty arrays and compare equal. This check rules that out
    // before the bodies are compared.
    QVERIFY(inMemory.size() >= mime.size());
    const QByteArray fromFile = send(QSharedPointer<MailStorageDouble>(new FileMailStorage));
    // One request per run, so the two bodies really come from two separate posts.
    QCOMPARE(mServer->requests().size(), 2);
    // The sizes go first because they show at once whether bytes are missing or merely different.
    // The contents are then compared without printing several hundred thousand bytes.
    QCOMPARE(fromFile.size(), inMemory.size());
    QVERIFY2(fromFile == inMemory, "the body read from the file is not the one from memory");
}

void tst_ComposeMailCommands::smartCommandsNameTheirSource_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("saveInSent");
    QTest::addColumn<bool>("replaceMime");
    QTest::addColumn<QString>("longId");
    QTest::addColumn<QString>("collectionId");
    QTest::addColumn<QString>("itemId");
    QTest::addColumn<QDateTime>("instanceId");
    QTest::addColumn<QString>("body"); // empty: the bare MIME text
    // Items are listed in the order sent and already encoded. A valid escape in an id passes
    // unchanged, as in mail%2F91c0, while in a b&c%zz the space, the ampersand and the percent
    // sign are encoded, since %zz is not an escape: a%20b%26c%25zz.
    QTest::addColumn<QStringList>("query");

    const QString longId = QStringLiteral("RgAAAAD4");
    const QString folder = QStringLiteral("5");
    const QString item = QStringLiteral("5:17");
    // 10:00 UTC, as the calendar of a user an hour east of it holds it.
    const QDateTime instance(QDate(2026, 12, 20), QTime(11, 0), Qt::OffsetFromUTC, 3600);
    QTest::newRow("reply-14.0-every-option")
        << int(SmartReply) << int(EasAccount::ProtocolVersion14_0) << true << true << longId << folder << item
        << QDateTime() << fixture(QStringLiteral("request-smartreply-options.xml")) << QStringList();
    // The occurrence is 11:00 at an offset of 3600 seconds, thus 10:00 UTC. This row and the next
    // name the same fixture, so 14.1 and 14.0 must produce identical documents.
    QTest::newRow("reply-14.1-occurrence")
        << int(SmartReply) << int(EasAccount::ProtocolVersion14_1) << false << false << longId << folder << item
        << instance << fixture(QStringLiteral("request-smartreply-instance.xml")) << QStringList();
    // The ComposeMail document names an occurrence from 14.0 on.
    QTest::newRow("reply-14.0-occurrence")
        << int(SmartReply) << int(EasAccount::ProtocolVersion14_0) << false << false << longId << folder << item
        << instance << fixture(QStringLiteral("request-smartreply-instance.xml")) << QStringList();
    // Both ids, the long id and the date are empty, and the command is still expected to succeed,
    // with a document that names no source.
    QTest::newRow("forward-14.0-no-source")
        << int(SmartForward) << int(EasAccount::ProtocolVersion14_0) << false << false << QString() << QString()
        << QString() << QDateTime() << fixture(QStringLiteral("request-smartforward-no-source.xml"))
        << QStringList();
    // Below 14.0 neither the client id, nor ReplaceMime, nor the occurrence
    // can be sent.
    QTest::newRow("reply-12.1-source-in-query")
        << int(SmartReply) << int(EasAccount::ProtocolVersion12_1) << true << true << longId << folder << item
        << instance << QString()
        << QStringList({QStringLiteral("SaveInSent=T"), QStringLiteral("CollectionId=5"),
                        QStringLiteral("ItemId=5%3A17"), QStringLiteral("LongId=RgAAAAD4")});
    // Ids go as the server issued them: its own escapes stay, and only what
    // a query item cannot hold is encoded.
    QTest::newRow("forward-12.1-ids-as-issued")
        << int(SmartForward) << int(EasAccount::ProtocolVersion12_1) << false << false
        << QStringLiteral("a b&c%zz") << QStringLiteral("mail%2F91c0") << QStringLiteral("12") << QDateTime()
        << QString()
        << QStringList({QStringLiteral("CollectionId=mail%2F91c0"), QStringLiteral("ItemId=12"),
                        QStringLiteral("LongId=a%20b%26c%25zz")});
    // Empty folder and item ids are left out of the query instead of being sent as items without a
    // value.
    QTest::newRow("forward-12.0-long-id-only")
        << int(SmartForward) << int(EasAccount::ProtocolVersion12_0) << false << false << longId << QString()
        << QString() << QDateTime() << QString() << QStringList({QStringLiteral("LongId=RgAAAAD4")});
    QTest::newRow("forward-12.1-no-source")
        << int(SmartForward) << int(EasAccount::ProtocolVersion12_1) << false << false << QString() << QString()
        << QString() << QDateTime() << QString() << QStringList();
}

void tst_ComposeMailCommands::smartCommandsNameTheirSource()
{
    QFETCH(int, kind);
    QFETCH(int, version);
    QFETCH(bool, saveInSent);
    QFETCH(bool, replaceMime);
    QFETCH(QString, longId);
    QFETCH(QString, collectionId);
    QFETCH(QString, itemId);
    QFETCH(QDateTime, instanceId);
    QFETCH(QString, body);
    QFETCH(QStringList, query);

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    mServer->expect(QString::fromLatin1(commandName(kind)));
    // Builds the command into mCommand; the sources are set on it afterwards and before the run.
    makeCommand(kind, saveInSent, replaceMime);
    // Each setter keeps what the other set.
    if (kind == SmartReply) {
        // The cast relies on makeCommand having built this very type for the same kind. The rows
        // use SmartReply and SmartForward alone, so the else branch below is a forward.
        auto *reply = static_cast<SmartReplyCommand *>(mCommand.data());
        // The long id goes in first and the folder and item second. Rows that expect both in one
        // request fail if the second call clears what the first one stored.
        reply->setReplySource(longId);
        reply->setReplySource(collectionId, itemId, instanceId);
    } else {
        auto *forward = static_cast<SmartForwardCommand *>(mCommand.data());
        forward->setForwardSource(longId);
        forward->setForwardSource(collectionId, itemId, instanceId);
    }
    QVERIFY(runToEnd(*mCommand));
    QVERIFY(lastSuccess());
    QCOMPARE(mCommand->status(), 0);

    // Needed in addition to verifyRequest, which checks that Cmd is present and in its place but
    // not which command it names.
    QCOMPARE(onlyRequest().queryItem(QStringLiteral("Cmd")), QString::fromLatin1(commandName(kind)));
    verifyRequest(body, query);
}

void tst_ComposeMailCommands::serverVerdictDecidesSent_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    // The value expected from status() after the run: 0 for a sent mail, the server's own number
    // for a refusal, and other values when no verdict could be read.
    QTest::addColumn<int>("status");

    const int v14 = EasAccount::ProtocolVersion14_1;
    const int v12 = EasAccount::ProtocolVersion12_1;
    const QByteArray refused = EasTest::fixtureWbxml(fixture(QStringLiteral("response-refused.xml")));
    // Builds a WBXML reply with the given root element and content. An empty status string gives a
    // root without children, which is how the row without a status is made.
    auto reply = [](const char *root, const char *status) {
        return EasTest::xmlToWbxml(QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                              "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                                              "\"http://www.microsoft.com/\">\n<")
                                   + root + " xmlns=\"ComposeMail:\">" + status + "</" + root + '>');
    };

    // An empty body with HTTP 200 counts as sent, and it is the usual answer in the other tests,
    // which set no reply body.
    QTest::newRow("sent-empty-reply") << int(SendMail) << v14 << 200 << QByteArray() << true << 0;
    // The protocol's success value 1 is not passed on: the command reports 0.
    QTest::newRow("sent-status-1") << int(SendMail) << v14 << 200 << reply("SendMail", "<Status>1</Status>")
                                   << true << 0;
    // A missing Status is taken as success, unlike one that is present but empty or not a number,
    // which gives -2 further down.
    QTest::newRow("sent-no-status") << int(SmartReply) << v14 << 200 << reply("SmartReply", "") << true << 0;
    QTest::newRow("refused-recipient") << int(SendMail) << v14 << 200 << refused << false << 120;
    // The request went out as bare MIME here, yet a WBXML reply is still read and its refusal
    // honoured.
    QTest::newRow("refused-raw-form") << int(SendMail) << v12 << 200 << refused << false << 120;
    QTest::newRow("reply-source-gone") << int(SmartReply) << v14 << 200
                                       << reply("SmartReply", "<Status>150</Status>") << false << 150;
    QTest::newRow("forward-refused") << int(SmartForward) << v12 << 200
                                     << reply("SmartForward", "<Status>113</Status>") << false << 113;
    // Unknown to the reader, yet no reason to doubt the verdict beside it.
    QTest::newRow("refusal-beside-unknown-element")
        << int(SendMail) << v14 << 200 << reply("SendMail", "<AccountId>x</AccountId><Status>120</Status>")
        << false << 120;
    // Whatever cannot be read is not a sent mail.
    QTest::newRow("html") << int(SendMail) << v14 << 200 << QByteArray("<html>Mail not sent</html>") << false
                          << int(BaseProtocolCommand::NotWbxmlReplyStatus);
    // One byte less makes the reply incomplete. It then ends with -2 and not with 120, so a
    // verdict is not taken from a document that breaks off.
    QTest::newRow("cut-reply") << int(SmartForward) << v14 << 200 << refused.left(refused.size() - 1) << false
                               << -2;
    QTest::newRow("status-not-a-number") << int(SendMail) << v14 << 200
                                         << reply("SendMail", "<Status>x</Status>") << false << -2;
    QTest::newRow("status-empty") << int(SmartReply) << v12 << 200 << reply("SmartReply", "<Status/>") << false
                                  << -2;
    // The Status of 1 would mean success under the right root. Under the root of another command
    // it must not count as a sent mail.
    QTest::newRow("other-root") << int(SendMail) << v14 << 200
                                << EasTest::xmlToWbxml("<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC "
                                                       "\"-//MICROSOFT//DTD ActiveSync//EN\" "
                                                       "\"http://www.microsoft.com/\">\n<Sync xmlns=\"AirSync:\">"
                                                       "<Status>1</Status></Sync>")
                                << false << -2;
    // Transport errors are reported as 10000 plus Qt's network error code. InternalServerError is
    // 401 in Qt, so the expected status is 10401, not 10500.
    QTest::newRow("http-500") << int(SmartReply) << v12 << 500 << QByteArray() << false
                              << 10000 + int(QNetworkReply::InternalServerError);
}

void tst_ComposeMailCommands::serverVerdictDecidesSent()
{
    QFETCH(int, kind);
    QFETCH(int, version);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(int, status);

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    mServer->expect(QString::fromLatin1(commandName(kind))).replyStatus(httpStatus).replyBody(body);
    QVERIFY(runToEnd(*makeCommand(kind)));
    // Flag and status are checked separately, so a run that ends with the right number but the
    // wrong verdict still fails.
    QCOMPARE(lastSuccess(), success);
    QCOMPARE(mCommand->status(), status);
}

void tst_ComposeMailCommands::nothingSentIsAFailure_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("hasAccount");
    QTest::addColumn<bool>("hasStorage");
    QTest::addColumn<quint64>("messageId");
    // The critical log message that the run has to write for this cause.
    QTest::addColumn<QString>("message");

    QTest::newRow("sendmail-no-account") << int(SendMail) << int(EasAccount::ProtocolVersion14_1) << false << true
                                         << kMessageId << QStringLiteral("No account");
    // hasStorage has an effect in the SendMail branch of the test alone; the other two kinds
    // always get the storage.
    QTest::newRow("mail-service-off") << int(SendMail) << int(EasAccount::ProtocolVersion14_1) << true << false
                                      << kMessageId << QStringLiteral("No mail storage");
    // The storage holds a text for id 42 and is asked for 43, so the account and the store are
    // both there and just the mail is missing.
    QTest::newRow("unknown-message") << int(SendMail) << int(EasAccount::ProtocolVersion12_1) << true << true
                                     << kMessageId + 1 << QStringLiteral("No MIME");
    QTest::newRow("reply-no-account") << int(SmartReply) << int(EasAccount::ProtocolVersion14_1) << false << true
                                      << kMessageId << QStringLiteral("No account");
    // A bare POST without a body would ask the server something else.
    QTest::newRow("forward-raw-unknown-message") << int(SmartForward) << int(EasAccount::ProtocolVersion12_1) << true
                                                 << true << kMessageId + 1 << QStringLiteral("No MIME");
}

void tst_ComposeMailCommands::nothingSentIsAFailure()
{
    QFETCH(int, kind);
    QFETCH(int, version);
    QFETCH(bool, hasAccount);
    QFETCH(bool, hasStorage);
    QFETCH(quint64, messageId);
    QFETCH(QString, message);

    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    // Moves well away from the id of the test's account, to one for which the command must find no
    // account.
    const quint64 accountId = hasAccount ? mAccount->id() : mAccount->id() + 1000;
    QSharedPointer<MailStorageDouble> storage(new MailStorageDouble);
    storage->setMime(kMessageId, kMime);
    QScopedPointer<BaseProtocolCommand> command;
    if (kind == SendMail)
        command.reset(new OnMailStorage<SendMailCommand>(hasStorage ? storage : QSharedPointer<MailStorageDouble>(),
                                                         accountId, messageId, true, nullptr));
    else if (kind == SmartReply)
        command.reset(new OnMailStorage<SmartReplyCommand>(storage, accountId, messageId, nullptr, true, false));
    else
        command.reset(new OnMailStorage<SmartForwardCommand>(storage, accountId, messageId, nullptr, true, false));

    // This is a check as well as a filter: Qt Test fails the test if an announced message does not
    // appear. It has to be set before start().
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    if (!hasAccount)
        QTest::ignoreMessage(QtCriticalMsg, "failed to setup network request");
    // Created before start(), because a command that fails while setting up may end inside that
    // call, and a later spy would miss it.
    FinishedSpy finished(command.data());
    command->start();
    // No request was announced to the server with expect(), since the command has to end without
    // sending one.
    EAS_VERIFY_ENDED_UNSENT(finished, *command, *mServer);
}

void tst_ComposeMailCommands::secondStartWhileRunningIsRefused()
{
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    // The delayed reply keeps the first run open, so the second start() meets a command that is
    // still waiting.
    mServer->expect(QStringLiteral("SendMail")).delay(200);
    BaseProtocolCommand *command = makeCommand(SendMail);
    FinishedSpy finished(command);
    command->start();
    // Announced between the two calls, so it belongs to the second start and fails the test if
    // that start is accepted without a word.
    QTest::ignoreMessage(QtCriticalMsg, "Cannot begin");
    command->start();
    QVERIFY(finished.waitForEnd());
    QVERIFY(finished.success());
    QCOMPARE(command->status(), 0);
    QCOMPARE(mServer->requests().size(), 1);
    // The refused start must leave the running one alone: one request went out, and the store was
    // asked for the text once.
    QCOMPARE(mStorage->queries(), 1);
}

void tst_ComposeMailCommands::newRunReadsStoreAndVersionAgain()
{
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion14_1);
    // Two requests are announced, the first answered with a refusal and the second with the
    // default reply, one for each run of the same command object.
    mServer->expect(QStringLiteral("SendMail")).replyBody(
        EasTest::fixtureWbxml(fixture(QStringLiteral("response-refused.xml"))));
    mServer->expect(QStringLiteral("SendMail"));
    BaseProtocolCommand *command = makeCommand(SendMail);
    QVERIFY(runToEnd(*command));
    QVERIFY(!lastSuccess());
    QCOMPARE(command->status(), 120);

    // The user mends the mail; the account meanwhile speaks 12.1.
    const QString mended = kMime + QStringLiteral("\nP.S. with the right address");
    // Replaces the text under the same id in the storage the command already holds. Nothing is
    // passed to the command itself, so it has to ask again.
    mStorage->setMime(kMessageId, mended);
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion12_1);
    QVERIFY(runToEnd(*command));
    QVERIFY(lastSuccess());
    // Sent now: an earlier refusal must not linger in the status.
    QCOMPARE(command->status(), 0);
    QCOMPARE(mServer->requests().size(), 2);
    // The bare text proves both things at once: a remembered version would have sent a ComposeMail
    // document, and a remembered text would lack the last line.
    QCOMPARE(mServer->requests().at(1).body, mended.toUtf8());
}

void tst_ComposeMailCommands::mailTextStaysOutOfTheLog_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("version");

    // The rows cover each command and both request forms, since the mail text takes a different
    // way into the body in each form.
    QTest::newRow("sendmail-14.1") << int(SendMail) << int(EasAccount::ProtocolVersion14_1);
    QTest::newRow("sendmail-12.1") << int(SendMail) << int(EasAccount::ProtocolVersion12_1);
    QTest::newRow("reply-14.0") << int(SmartReply) << int(EasAccount::ProtocolVersion14_0);
    QTest::newRow("forward-12.0") << int(SmartForward) << int(EasAccount::ProtocolVersion12_0);
}

void tst_ComposeMailCommands::mailTextStaysOutOfTheLog()
{
    QFETCH(int, kind);
    QFETCH(int, version);

    // Every level on: nothing at debug means nothing at the default level.
    LogCapture log;
    mAccount->setProtocolVersion(EasAccount::ProtocolVersion(version));
    mServer->expect(QString::fromLatin1(commandName(kind)));
    QVERIFY(runToEnd(*makeCommand(kind)));
    QVERIFY(lastSuccess());
    // Shows that the capture really received the command's output. Without this, the searches
    // below would also pass on an empty log.
    QVERIFY(log.contains(QStringLiteral("command via POST:")));
    // One fragment comes from the body and one from the headers, so a leak of either part is
    // found. On failure the first offending log entry is printed; value(0) gives a default entry
    // when the list is empty.
    for (const QString &text : {QStringLiteral("See you at noon"), QStringLiteral("Subject: Lunch")})
        QVERIFY2(log.containing(text).isEmpty(), qPrintable(log.containing(text).value(0).text));
}

// Starts the tests with an event loop but without a GUI. The moc file has to be included here
// because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(tst_ComposeMailCommands)
#include "tst_composemailcommands.moc"

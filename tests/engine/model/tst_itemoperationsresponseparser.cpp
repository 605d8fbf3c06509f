/*
 * Checks how ItemOperationsResponseParser sorts a reply into fetched items, moves and emptied
 * folders. A fetched item has fields of its own, such as ids, file reference and data, and carries
 * a mail that is filled only when the item is an e-mail. The tests parse a fixture or a small
 * reply built in place, ask ready() first, and then check which side each value landed on and that
 * nothing leaks from one fetch into the next.
 */
#include "itemoperationsresponseparser.h"
#include "parserchecks.h"
#include "wbxmlfixtures.h"

#include <QtTest>

class tst_ItemOperationsResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void emptyBodyIsCompleteReply();
    void readsAttachmentAndMailOfRealServer();
    void readsMailFetchedByLongId();
    void keepsAttachmentPropertiesOfFetch();
    void readsMoveAndEmptyFolder();
    void readsTopLevelStatus();
    void readsClassTexts_data();
    void readsClassTexts();
    void unclosedReplyIsNotReady_data();
    void unclosedReplyIsNotReady();
};

void tst_ItemOperationsResponseParser::emptyBodyIsCompleteReply()
{
    ItemOperationsResponseParser parser;
    QVERIFY(!parser.ready());
    parser.parse(QByteArray());
    QVERIFY(parser.ready());
    // Zero stands for no status read; the replies with a status below give 1 or 2.
    QCOMPARE(parser.status(), 0);
    QVERIFY(parser.fetchItems().isEmpty());
    QVERIFY(parser.moveItems().isEmpty());
    QVERIFY(parser.emptyFolderItems().isEmpty());
}

void tst_ItemOperationsResponseParser::readsAttachmentAndMailOfRealServer()
{
    // The loopback server names no Class for a fetched mail: a fetch of an
    // item by its server id is read as a mail all the same.
    ItemOperationsResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("itemoperations/fetch-attachment-and-mail.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 1);
    QCOMPARE(parser.fetchItems().size(), 3);

    const ItemOperationsFetchItem attachment = parser.fetchItems().at(0);
    QCOMPARE(attachment.status(), 1);
    // The answer for a file reference stays without a class, while the second fetch, which has a
    // server id and no Class either, is taken for a mail.
    QCOMPARE(attachment.getClass(), int(ItemOperationsFetchItem::NoClass));
    QCOMPARE(attachment.fileReference(), QStringLiteral("mail/INBOX/6/2"));
    QCOMPARE(attachment.contentType(), QStringLiteral("text/plain"));
    // The parser hands the data on as the base64 text it received. Decoding it is left to the
    // caller.
    QCOMPARE(QByteArray::fromBase64(attachment.data().toLatin1()), QByteArray("These are the attached notes.\nLine 2.\n"));
    // A null subject is how these tests tell that nothing was read into the item's mail.
    QVERIFY(attachment.emailItem().subject().isNull());

    const ItemOperationsFetchItem fetched = parser.fetchItems().at(1);
    QCOMPARE(fetched.status(), 1);
    QCOMPARE(fetched.getClass(), int(ItemOperationsFetchItem::EmailClass));
    QCOMPARE(fetched.collectionId(), QStringLiteral("mail%2F89b1270329281d6be725000083ecc375"));
    QCOMPARE(fetched.serverId(), QStringLiteral("6"));
    // The data field belongs to fetched files. A mail's text is found in the body of its
    // emailItem() instead.
    QVERIFY(fetched.data().isNull());
    const EasEmailItem mail = fetched.emailItem();
    // The server id is found twice, on the fetch and on the mail inside it, so the mail can be
    // used without the fetch it came in.
    QCOMPARE(mail.serverId(), QStringLiteral("6"));
    QCOMPARE(mail.subject(), QStringLiteral("Seed message 1 of 1"));
    QCOMPARE(mail.fromAddress(), QStringLiteral("\"bob\" <bob@example.test>"));
    QCOMPARE(mail.body().data(), QStringLiteral("Seed message 1 with an attachment."));
    QCOMPARE(mail.attachments().size(), 1);
    QCOMPARE(mail.attachments().first().fileReference(), QStringLiteral("mail/INBOX/6/2"));
    QCOMPARE(mail.attachments().first().displayName(), QStringLiteral("notes.txt"));
    // A mail's conversation id is held as bytes, so the expected value is written in base64 and
    // decoded for the comparison. The id of a move, further down, is plain text.
    QCOMPARE(mail.conversationId(),
             QByteArray::fromBase64("PHNlZWQtMS1vZi0xLjE3OTcwNzU0MDAuSU5CT1guZGF2ZUBleGFtcGxlLnRlc3Q+"));
    // Every element the server sent is recorded.
    QVERIFY(mail.changedFields().contains(0x0215));
    // Looking for single codes keeps the check free of the order of the fields and of whatever
    // else the mail recorded.
    QVERIFY(mail.changedFields().contains(0x110B));
    QVERIFY(mail.changedFields().contains(0x1111));

    // A file the server cannot find still comes with status 1 from this server.
    QCOMPARE(parser.fetchItems().at(2).fileReference(), QStringLiteral("mail/INBOX/77/2"));
    // The fetch just before this one had a subject, so a mail that was not reset between fetches
    // would show up here.
    QVERIFY(parser.fetchItems().at(2).emailItem().subject().isNull());
}

void tst_ItemOperationsResponseParser::readsMailFetchedByLongId()
{
    ItemOperationsResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("itemoperations/fetch-by-long-id.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.fetchItems().size(), 2);

    const ItemOperationsFetchItem found = parser.fetchItems().at(0);
    QCOMPARE(found.status(), 1);
    QCOMPARE(found.getClassStr(), QStringLiteral("Email"));
    // The long id keeps its "%2f" undecoded, since it has to go back to the server just as it
    // came.
    QCOMPARE(found.longId(), QStringLiteral("RgAAAAAaXNo%2fHq0KQZb5uxbP1sSBBwBm0ACAAAAB"));
    const EasEmailItem mail = found.emailItem();
    // A mail found by its long id has no server id, so the long id is handed to the mail as its
    // only handle.
    QCOMPARE(mail.longId(), found.longId());
    QVERIFY(mail.serverId().isNull());
    QCOMPARE(mail.subject(), QStringLiteral("Quarterly numbers"));
    // With a MIME body the data is the whole message, headers included, where the mail of the test
    // above has only its text there.
    QCOMPARE(mail.body().type(), EasBodyContainer::MimeBody);
    QCOMPARE(mail.body().data(), QStringLiteral("Subject: Quarterly numbers\nContent-Type: text/plain\n\nSee the attached."));
    QCOMPARE(mail.attachments().size(), 1);
    QCOMPARE(mail.attachments().first().estimatedDataSize(), 18211);
    QCOMPARE(mail.messageClass(), QStringLiteral("IPM.Note"));
    // The fetch's own fields hold nothing of the mail's body.
    QVERIFY(found.body().data().isNull());
    // Both the attachment and its file details sit on the mail. The fetch has fields of the same
    // kind, and they must stay empty for a mail.
    QVERIFY(found.fileReference().isNull());
    QVERIFY(found.attachments().isEmpty());

    // The next fetch starts from an empty mail.
    const ItemOperationsFetchItem missing = parser.fetchItems().at(1);
    // A failed fetch still gives its ids, so the caller can tell which item the error is about.
    QCOMPARE(missing.status(), 6);
    QCOMPARE(missing.serverId(), QStringLiteral("5:99"));
    QCOMPARE(missing.collectionId(), QStringLiteral("5"));
    // The item before had a long id and this one has none: a value carried over would be seen
    // here.
    QVERIFY(missing.longId().isNull());
    QVERIFY(missing.emailItem().subject().isNull());
}

void tst_ItemOperationsResponseParser::keepsAttachmentPropertiesOfFetch()
{
    ItemOperationsResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("itemoperations/fetch-attachment-in-parts.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.fetchItems().size(), 1);

    const ItemOperationsFetchItem fetched = parser.fetchItems().first();
    QCOMPARE(fetched.getClass(), int(ItemOperationsFetchItem::NoClass));
    QCOMPARE(fetched.fileReference(), QStringLiteral("5%3a12%3a0"));
    // The range is kept as text. It names the slice that was sent, here the first 10,000 bytes,
    // while the total below is the size of the whole file, 18,211.
    QCOMPARE(fetched.range(), QStringLiteral("0-9999"));
    QCOMPARE(fetched.total(), 18211);
    QCOMPARE(fetched.version(), QStringLiteral("2024-03-01T09:15:00.000Z"));
    QCOMPARE(fetched.contentType(), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
    QCOMPARE(fetched.part(), 1);
    // No mail was fetched: mail elements of the properties are dropped.
    QVERIFY(fetched.emailItem().subject().isNull());
}

void tst_ItemOperationsResponseParser::readsMoveAndEmptyFolder()
{
    ItemOperationsResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("itemoperations/move-and-empty-folder.xml")));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 1);
    QVERIFY(parser.fetchItems().isEmpty());
    QCOMPARE(parser.moveItems().size(), 1);
    QCOMPARE(parser.moveItems().first().status(), 1);
    QCOMPARE(parser.moveItems().first().conversationId(), QStringLiteral("CID:1234"));
    QCOMPARE(parser.emptyFolderItems().size(), 1);
    // Each operation has its own status. Emptying the folder gives 3 although the reply as a whole
    // gives 1, so the top-level status alone does not tell whether an operation went through.
    QCOMPARE(parser.emptyFolderItems().first().status(), 3);
    QCOMPARE(parser.emptyFolderItems().first().collectionId(), QStringLiteral("7"));
}

void tst_ItemOperationsResponseParser::readsTopLevelStatus()
{
    ItemOperationsResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("itemoperations/protocol-error.xml")));
    // Ready means that the reply was read to its end, not that the server did what was asked. A
    // reply that holds only an error status is complete too.
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 2);
    QVERIFY(parser.fetchItems().isEmpty());
}

void tst_ItemOperationsResponseParser::readsClassTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");

    QTest::newRow("email") << "Email" << 1 << "Email";
    QTest::newRow("contacts") << "Contacts" << 2 << "Contacts";
    QTest::newRow("calendar") << "Calendar" << 3 << "Calendar";
    QTest::newRow("tasks") << "Tasks" << 4 << "Tasks";
    QTest::newRow("sms") << "SMS" << 5 << "SMS";
    QTest::newRow("notes") << "Notes" << 6 << "Notes";
    // Class names match only in their exact case. An unknown name gives code 0 and an empty name,
    // not the text that was sent. It also differs from no Class at all: with a server id that
    // would be read as a mail, but here the Subject is dropped.
    QTest::newRow("lower-case") << "email" << 0 << "";
}

void tst_ItemOperationsResponseParser::readsClassTexts()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(QString, name);

    // The line is announced for the unknown name only, because QtTest fails a test whose announced
    // message never comes.
    if (code == 0)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unhandled Class: ") + text));
    // The Class stands ahead of the Properties, so it is already known when the Subject arrives
    // and it is decided whether the mail takes it.
    const QByteArray reply = EasTest::xmlToWbxml(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
        "\"http://www.microsoft.com/\">\n<ItemOperations xmlns=\"ItemOperations:\" xmlns:airsync=\"AirSync:\" "
        "xmlns:email=\"Email:\"><Status>1</Status><Response><Fetch><Status>1</Status>"
        "<airsync:ServerId>5:1</airsync:ServerId><airsync:Class>" + text.toUtf8() + "</airsync:Class>"
        "<Properties><email:Subject>s</email:Subject></Properties></Fetch></Response></ItemOperations>");
    ItemOperationsResponseParser parser;
    parser.parse(reply);
    QVERIFY(parser.ready());
    // value(0) gives a default item when the list is empty, where at(0) would stop the program on
    // an assertion.
    const ItemOperationsFetchItem fetched = parser.fetchItems().value(0);
    QCOMPARE(fetched.getClass(), code);
    QCOMPARE(fetched.getClassStr(), name);
    // Only an e-mail's properties are read into the mail.
    QCOMPARE(fetched.emailItem().subject(), code == 1 ? QStringLiteral("s") : QString());
}

void tst_ItemOperationsResponseParser::unclosedReplyIsNotReady_data()
{
    QTest::addColumn<QByteArray>("wbxml");

    const QByteArray reply = EasTest::fixtureWbxml(QStringLiteral("itemoperations/fetch-by-long-id.xml"));
    // Two bytes less are enough: the outer element is then never closed, although nearly all the
    // content was read.
    QTest::newRow("cut-short") << reply.left(reply.size() - 2);
    QTest::newRow("cut-in-body") << reply.left(reply.size() / 2);
    // This reply is well formed and complete, but it answers another command, so its root element
    // must be refused.
    QTest::newRow("other-command") << EasTest::fixtureWbxml(QStringLiteral("foldersync/no-changes.xml"));
}

void tst_ItemOperationsResponseParser::unclosedReplyIsNotReady()
{
    QFETCH(QByteArray, wbxml);

    QVERIFY(!readyAfterQuietParse<ItemOperationsResponseParser>(wbxml));
}

// As in the other parser tests, a core application is enough here.
QTEST_GUILESS_MAIN(tst_ItemOperationsResponseParser)

#include "tst_itemoperationsresponseparser.moc"

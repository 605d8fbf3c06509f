/*
 * Feeds FolderSyncResponseParser whole WBXML replies and checks what it then holds. Most replies
 * start as XML fixtures that the EasTest helpers turn into WBXML; the bytes go through parse(),
 * and ready() is asked before the status, the sync key and the lists of added, updated and deleted
 * folders are compared. Some replies must be refused as a whole, others lose a single value or a
 * single folder and still count as complete, and the tests keep these outcomes apart.
 */
#include "foldersyncresponseparser.h"
#include "parserchecks.h"
#include "wbxmlfixtures.h"

#include <QFile>
#include <QtTest>

namespace {

using Codes = QList<unsigned int>;

// A folder as "serverId parentId type displayName" for compact comparisons.
QString describe(const EasFolderItem &folder)
{
    // The display name goes last because it may hold spaces itself: "15 2 12 Receipts" is folder
    // 15 under parent 2 with type 12, and in "0 12 Projects 2024" all that follows the 12 is the
    // name.
    return folder.serverId() + QLatin1Char(' ') + folder.serverParentId() + QLatin1Char(' ')
            + QString::number(int(folder.type())) + QLatin1Char(' ') + folder.displayName();
}

QStringList describe(const QList<EasFolderItem> &folders)
{
    QStringList lines;
    for (const EasFolderItem &folder : folders)
        lines << describe(folder);
    return lines;
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data is not a test: it fills the
// table for the slot of the same name without the suffix, which then runs once per row, so the two
// names must be kept in step.
class tst_FolderSyncResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void emptyBodyIsCompleteReply();
    void readsFolderHierarchy();
    void readsReplyWithoutChanges_data();
    void readsReplyWithoutChanges();
    void recordsUpdatedFieldsAndDeletes();
    void skipsOddValues();
    void brokenReplyIsNotReady_data();
    void brokenReplyIsNotReady();
    void folderOfAnUnsendableIdIsLeftOut_data();
    void folderOfAnUnsendableIdIsLeftOut();
};

void tst_FolderSyncResponseParser::emptyBodyIsCompleteReply()
{
    FolderSyncResponseParser parser;
    // A new parser must start out not ready; otherwise the check after parse() would pass without
    // the empty body having been accepted.
    QVERIFY(!parser.ready());
    parser.parse(QByteArray());
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), 0);
    // Null and not just empty: a caller can tell that no key came at all and keep the one it has.
    QVERIFY(parser.syncKey().isNull());
    QVERIFY(parser.addedItems().isEmpty());
    QVERIFY(parser.updatedItems().isEmpty());
    QVERIFY(parser.deletedItems().isEmpty());
}

void tst_FolderSyncResponseParser::readsFolderHierarchy()
{
    FolderSyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("foldersync/initial.xml")));
    QVERIFY(parser.ready());

    QCOMPARE(parser.status(), 1);
    QCOMPARE(parser.syncKey(), QStringLiteral("vm_2768_30cd6909_4"));
    // The lists are compared as a whole, so the order of the folders counts too. The ids keep
    // their "%2F" as the server wrote it: they are opaque and are not decoded.
    QCOMPARE(describe(parser.addedItems()),
             QStringList({QStringLiteral("mail%2F89b1270329281d6be725000083ecc375 0 2 INBOX"),
                          QStringLiteral("mail%2Fc2beb90229281d6be725000083ecc375 0 3 Drafts"),
                          QStringLiteral("mail%2F88b1270329281d6be725000083ecc375 0 5 Sent"),
                          QStringLiteral("mail%2F30d9840329281d6be725000083ecc375 0 4 Trash"),
                          QStringLiteral("mail%2F9066d30329281d6be725000083ecc375 0 12 Junk"),
                          QStringLiteral("mail%2F386b210429281d6be725000083ecc375 0 12 Templates"),
                          QStringLiteral("vevent%2Fpersonal 0 8 Personal Calendar"),
                          QStringLiteral("vtodo%2Fpersonal 0 7 Personal Calendar"),
                          QStringLiteral("vcard%2Fpersonal 0 9 Personal Address Book")}));
    // Added folders record no changed fields, whatever was read into them. Only updates do, as
    // recordsUpdatedFieldsAndDeletes shows.
    for (const EasFolderItem &folder : parser.addedItems())
        QCOMPARE(folder.changedFields(), Codes());
    QVERIFY(parser.updatedItems().isEmpty());
    QVERIFY(parser.deletedItems().isEmpty());
}

void tst_FolderSyncResponseParser::readsReplyWithoutChanges_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("syncKey");

    QTest::newRow("no-changes") << "foldersync/no-changes.xml" << 1 << "vm_2768_30cd6909_4";
    // QString() is a null string. The test slot checks that too, so this row says that no key was
    // read, not that an empty one was.
    QTest::newRow("invalid-sync-key") << "foldersync/invalid-sync-key.xml" << 9 << QString();
}

void tst_FolderSyncResponseParser::readsReplyWithoutChanges()
{
    QFETCH(QString, fixture);
    QFETCH(int, status);
    QFETCH(QString, syncKey);

    FolderSyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(fixture));
    QVERIFY(parser.ready());
    QCOMPARE(parser.status(), status);
    QCOMPARE(parser.syncKey(), syncKey);
    // QString's == treats null and empty strings as equal, so the comparison above would let an
    // empty key pass for a missing one. This line tells them apart.
    QCOMPARE(parser.syncKey().isNull(), syncKey.isNull());
    QVERIFY(parser.addedItems().isEmpty());
    QVERIFY(parser.updatedItems().isEmpty());
    QVERIFY(parser.deletedItems().isEmpty());
}

void tst_FolderSyncResponseParser::recordsUpdatedFieldsAndDeletes()
{
    FolderSyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("foldersync/delete-and-update.xml")));
    QVERIFY(parser.ready());

    QCOMPARE(parser.syncKey(), QStringLiteral("vm_2768_30cd6909_9"));
    QCOMPARE(parser.deletedItems(), QList<QString>{QStringLiteral("mail%2F7c0fb619d6311d6bac27000083ecc375")});
    QVERIFY(parser.addedItems().isEmpty());
    QCOMPARE(parser.updatedItems().size(), 1);
    const EasFolderItem updated = parser.updatedItems().first();
    // The text from describe() leaves out the changed fields, so they need a comparison of their
    // own below.
    QCOMPARE(describe(updated), QStringLiteral("mail%2F7021020cd6311d6b9b27000083ecc375 0 12 Projects 2024"));
    // In the order the server sent them.
    QCOMPARE(updated.changedFields(), (Codes{0x0708, 0x0709, 0x0707, 0x070A}));
}

void tst_FolderSyncResponseParser::skipsOddValues()
{
    // Each of these lines must be registered before parse() and must then really be logged, or
    // QtTest fails the test. They therefore check the warnings as well as hide them, and the text
    // has to match to the character, down to the two spaces after "int:".
    QTest::ignoreMessage(QtWarningMsg, "Unknown folder type: \"20\"");
    QTest::ignoreMessage(QtWarningMsg, "Unknown folder type: \"-1\"");
    QTest::ignoreMessage(QtWarningMsg, "Cannot convert to int:  \"mail\"");
    // One foreign element is reported three times: when it opens, for its text, and when it
    // closes.
    QTest::ignoreMessage(QtWarningMsg, "Unexpected element, page: 0, token: 16");
    QTest::ignoreMessage(QtWarningMsg, "Unexpected page: 0, token: 16, content: Email");
    QTest::ignoreMessage(QtWarningMsg, "Unhandled end element, page: 0, token: 16");
    FolderSyncResponseParser parser;
    parser.parse(EasTest::fixtureWbxml(QStringLiteral("foldersync/odd-values.xml")));
    QVERIFY(parser.ready());

    const QList<EasFolderItem> updated = parser.updatedItems();
    // QCOMPARE leaves the function when it fails, so the at() calls below never reach past the end
    // of a shorter list.
    QCOMPARE(updated.size(), 3);
    // An out-of-range type leaves the folder's type alone but was still sent.
    QCOMPARE(int(updated.at(0).type()), int(EasFolderItem::UnknownFolderType));
    QCOMPARE(updated.at(0).changedFields(), (Codes{0x0708, 0x070A}));
    QCOMPARE(int(updated.at(1).type()), 0);
    QCOMPARE(updated.at(1).changedFields(), (Codes{0x0708, 0x070A}));
    QCOMPARE(updated.at(2).changedFields(), Codes{0x0708});
    // The folder added in the same reply is still read in full: an odd value costs that value or
    // element, not the reply around it.
    QCOMPARE(describe(parser.addedItems()), QStringList{QStringLiteral("15 2 12 Receipts")});
}

void tst_FolderSyncResponseParser::brokenReplyIsNotReady_data()
{
    QTest::addColumn<QByteArray>("wbxml");

    // recordsUpdatedFieldsAndDeletes reads this same reply without trouble, so a refusal in the
    // rows built from it comes from the change made here.
    const QByteArray reply = EasTest::fixtureWbxml(QStringLiteral("foldersync/delete-and-update.xml"));
    QTest::newRow("cut-short") << reply.left(reply.size() - 6);
    // Written out as bytes because XML text has no way to hold an element that is never closed.
    QTest::newRow("folder-sync-never-closed") << QByteArray::fromHex("03016a000007564c03310001");
    // Sync is not FolderSync, however well formed.
    QTest::newRow("other-command") << EasTest::fixtureWbxml(QStringLiteral("wbxml/sync-request.xml"));
    // Keys and ids are kept up to 1,024 characters, far above what servers use.
    QFile file(EasTest::fixturePath(QStringLiteral("foldersync/delete-and-update.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    // One character over the limit, so that a comparison off by one would show.
    const QString longText(1025, QLatin1Char('k'));
    // A key that is too long refuses the whole reply, whereas an id that is too long costs only
    // its own folder, as folderOfAnUnsendableIdIsLeftOut shows. Without its key the reply could
    // not be followed by the next sync.
    QTest::newRow("sync-key-of-1025")
        << EasTest::xmlToWbxml(QString(xml).replace(QStringLiteral("vm_2768_30cd6909_9"), longText).toUtf8());
}

void tst_FolderSyncResponseParser::brokenReplyIsNotReady()
{
    QFETCH(QByteArray, wbxml);

    QVERIFY(!readyAfterQuietParse<FolderSyncResponseParser>(wbxml));
}

void tst_FolderSyncResponseParser::folderOfAnUnsendableIdIsLeftOut_data()
{
    // A whole element as it stands in the fixture, tags included. It must occur there exactly
    // once, because the test swaps what lies between the tags.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("to"); // the bytes the server sends
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<int>("updated");

    const QString deletedId = QStringLiteral("<ServerId>mail%2F7c0fb619d6311d6bac27000083ecc375</ServerId>");
    // The untouched fixture has one deleted and one updated folder. The last two columns say what
    // is left of those two after the swap.
    const QStringList deleted{QStringLiteral("mail%2F7c0fb619d6311d6bac27000083ecc375")};
    QTest::newRow("delete-id-of-1025") << deletedId << QByteArray(1025, 'k') << QStringList() << 1;
    // The counterpart to the row above: an id of 65 characters must come back whole, neither cut
    // nor refused.
    QTest::newRow("delete-id-of-65") << deletedId << QByteArray(65, 'k') << QStringList{QString(65, QLatin1Char('k'))} << 1;
    // The encoder would drop the control character: the id could not go back
    // as it came.
    QTest::newRow("delete-id-with-a-control-character") << deletedId << QByteArray("mail\x01") << QStringList()
                                                        << 1;
    // The byte 0xff occurs nowhere in valid UTF-8. The parent id belongs to the updated folder, so
    // here the update goes missing and the deletion stays.
    QTest::newRow("parent-id-not-utf8") << QStringLiteral("<ParentId>0</ParentId>") << QByteArray("\xff")
                                        << deleted << 0;
}

// That folder alone is left out: the others and the new key stand.
void tst_FolderSyncResponseParser::folderOfAnUnsendableIdIsLeftOut()
{
    QFETCH(QString, from);
    QFETCH(QByteArray, to);
    QFETCH(QStringList, deleted);
    QFETCH(int, updated);

    QFile file(EasTest::fixturePath(QStringLiteral("foldersync/delete-and-update.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(file.readAll());
    QCOMPARE(xml.count(from), 1);
    // XML cannot hold every byte a server may send: a placeholder goes into
    // the WBXML's inline string, and the bytes in its place.
    const QString placeholder = QString(from).replace(QRegularExpression(QStringLiteral(">.*<")),
                                                      QStringLiteral(">@ID@<"));
    // The pattern keeps the tags and swaps what is between them: "<ParentId>0</ParentId>" becomes
    // "<ParentId>@ID@</ParentId>".
    QByteArray wbxml = EasTest::xmlToWbxml(xml.replace(from, placeholder).toUtf8());
    // Without a placeholder in the encoded bytes the replacement below would do nothing, and the
    // parser would be given an ordinary id in place of the odd one.
    QCOMPARE(wbxml.count("@ID@"), 1);
    // An inline string in WBXML has no length in front and ends at a zero byte. So 1,025 bytes can
    // take the place of these four with nothing else to adjust, as long as the new bytes hold no
    // zero.
    wbxml.replace("@ID@", to);
    FolderSyncResponseParser parser;
    parser.parse(wbxml);
    QVERIFY(parser.ready());
    QCOMPARE(parser.syncKey(), QStringLiteral("vm_2768_30cd6909_9"));
    QCOMPARE(parser.deletedItems(), deleted);
    QCOMPARE(parser.updatedItems().size(), updated);
    QVERIFY(parser.addedItems().isEmpty());
}

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_FolderSyncResponseParser)

#include "tst_foldersyncresponseparser.moc"

/*
 * Feeds captured or composed ActiveSync replies into a messaging store and compares what the store
 * then holds with what the reply said. The fixture parses a reply into EasEmailItem lists,
 * applyServerChanges or applyFetched writes them, and message(serverId) loads the result. Tests of
 * later changes first add the mails of a captured Sync, then apply a second item for one of them.
 * init builds a new fixture for each data row and cleanup drops it, so no row sees mails that
 * another one stored. The free functions compose WBXML documents and read parts out of a loaded
 * message.
 */
#include "calendarstorage.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "exchangeactivesync.h"
#include "logcapture.h"
#include "mailstorefixture.h"
#include "wbxmlfixtures.h"

#include <qmailstore.h>

#include <QTest>
#include <QTextCodec>

namespace {

// The text of the message's body: its plain-text part, else its HTML part.
QString bodyText(const QMailMessage &message)
{
    // A missing container comes back as null, so control falls through to the next form. A mail
    // with both forms yields its plain text, which is why the first mail is expected as "Plain
    // part of the mail." from the MIME fixture and as markup from the HTML ones.
    if (const QMailMessagePartContainer *text = message.findPlainTextContainer())
        return text->body().data();
    if (const QMailMessagePartContainer *html = message.findHtmlContainer())
        return html->body().data();
    // With neither part the result is a null string, so a contains() check on it fails cleanly.
    return QString();
}

// The names keep the order of the parts, so comparing the result with a list checks the order as
// well, and two attachments of one name give two entries.
QStringList attachmentNames(const QMailMessage &message)
{
    QStringList names;
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations())
        names.append(message.partAt(location).displayName());
    return names;
}

// Searches depth first and tests a part before that part's own children; the container passed in
// is not tested itself. The pointer leads into that container, so it may be used only while the
// message it came from lives and is not changed. Null means that no text/calendar part was found
// at any depth.
const QMailMessagePartContainer *calendarPart(const QMailMessagePartContainer &container)
{
    for (uint i = 0; i < container.partCount(); ++i) {
        const QMailMessagePart &part = container.partAt(i);
        if (part.contentType().type() == "text" && part.contentType().subType() == "calendar")
            return &part;
        // Reaches a calendar part that sits in a nested multipart. A part without children has a
        // count of 0, which ends the recursion.
        if (const QMailMessagePartContainer *found = calendarPart(part))
            return found;
    }
    return nullptr;
}

// Returns a copy of the first match, so a test can alter the item and leave the list as it was. An
// unknown id gives a default item and no failure here; the caller's later checks have to catch it.
EasEmailItem itemOf(const QList<EasEmailItem> &items, const QString &serverId)
{
    for (const EasEmailItem &item : items) {
        if (item.serverId() == serverId)
            return item;
    }
    return EasEmailItem();
}

// Mail "9" of the captured folder, added by a Sync reply or fetched by an
// ItemOperations reply; @BODY@ stands for the Body's children.
const char kAddXml[] = "<Sync xmlns=\"AirSync:\"><Collections><Collection><Class>Email</Class>"
                       "<SyncKey>2</SyncKey><CollectionId>c</CollectionId><Status>1</Status><Commands><Add>"
                       "<ServerId>9</ServerId><ApplicationData><Subject xmlns=\"Email:\">Bytes</Subject>"
                       "<Body xmlns=\"AirSyncBase:\">@BODY@</Body></ApplicationData></Add></Commands>"
                       "</Collection></Collections></Sync>";
// Names mail "9" of collection "c" just as kAddXml does, so that the fetched body lands on the
// mail which a Sync stored before. Its Properties hold the body and nothing else, no Subject
// either.
const char kFetchXml[] = "<ItemOperations xmlns=\"ItemOperations:\"><Status>1</Status><Response><Fetch>"
                         "<Status>1</Status><CollectionId xmlns=\"AirSync:\">c</CollectionId>"
                         "<ServerId xmlns=\"AirSync:\">9</ServerId><Class xmlns=\"AirSync:\">Email</Class>"
                         "<Properties><Body xmlns=\"AirSyncBase:\">@BODY@</Body></Properties></Fetch>"
                         "</Response></ItemOperations>";

// The body goes in as ready markup without escaping, so the caller passes complete elements. The
// replacement works on a copy of the template, which leaves the constants usable for the next row.
QByteArray mailDocument(const char *xml, const QByteArray &body)
{
    return "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">"
            + QByteArray(xml).replace("@BODY@", body);
}

// The document with a whole body of the type whose Data is these bytes, as
// an inline string or as opaque data. XML cannot carry such bytes: the
// converter gets a stand-in of the same length, overwritten in the WBXML.
QByteArray wireDocument(const char *xml, int type, const QByteArray &data, bool opaque)
{
    // The length has to match because opaque data carries its length in front of the bytes: after
    // an overwrite with more or fewer bytes, the length already written would no longer fit.
    const QByteArray standIn(data.size(), 'Z');
    // The CDATA section is what makes the converter write opaque data; plain character data
    // becomes an inline string. Both forms carry the same filler, so the lines below treat them
    // alike.
    const QByteArray body = "<Type>" + QByteArray::number(type) + "</Type><Truncated>0</Truncated><Data>"
            + (opaque ? "<![CDATA[" + standIn + "]]>" : standIn) + "</Data>";
    QByteArray wbxml = EasTest::xmlToWbxml(mailDocument(xml, body));
    const int at = wbxml.indexOf(standIn);
    // The filler must occur exactly once, or the overwrite could hit other bytes of the document.
    // For the one-byte text "\n" the filler is a single "Z", so one more byte of that value
    // anywhere in the WBXML gives an empty result, as does a failed conversion. The second search
    // starts at at + 1 and so finds overlapping matches too.
    if (at < 0 || wbxml.indexOf(standIn, at + 1) >= 0)
        return QByteArray();
    return wbxml.replace(at, standIn.size(), data);
}

// The decoded content of each attachment, by name.
QMap<QString, QByteArray> attachmentContents(const QMailMessage &message)
{
    // A map sorts by name, so keys() gives agenda.txt before report.pdf whatever the order of the
    // parts. Of two attachments with one name only the later stays, so tests with equal names walk
    // the parts themselves.
    QMap<QString, QByteArray> contents;
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations()) {
        const QMailMessagePart &part = message.partAt(location);
        // A placeholder has no body and maps to an empty array. Tests tell downloaded content from
        // a placeholder by that. Decoded undoes the transfer encoding, so the bytes compare
        // directly with the attachment's own.
        contents.insert(part.displayName(), part.hasBody() ? part.body().data(QMailMessageBody::Decoded) : QByteArray());
    }
    return contents;
}

} // namespace

// The server's mails (real Sync replies of the loopback server) land in the
// messaging store exactly; its changes, re-adds and deletions apply only what
// they say.
class tst_MailServerEmails : public QObject
{
    Q_OBJECT

private:
    // Owns the store and the account of the running data row; it is null between cleanup and the
    // next init.
    QScopedPointer<MailStoreFixture> mFixture;

private Q_SLOTS:
    // Qt Test calls this before every data row, not once per test function. If start() fails, the
    // row's test body is not run.
    void init()
    {
        mFixture.reset(new MailStoreFixture);
        QVERIFY(mFixture->start());
    }

    // Destroys the old fixture before the next init constructs one. Without this, reset(new ...)
    // in init would build the new fixture while the old one still exists.
    void cleanup() { mFixture.reset(); }

    // Three fixtures times five mails make 15 rows, each comparing one stored mail field by field.
    // The replies differ in protocol version and body type but describe the same mails, so apart
    // from the text of the first mail the expected values are shared.
    void realMailLandsExactly_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QStringList>("cc");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("attachments");

        // The dates are written as offsets from 09:00 UTC: 15 * 60 seconds make the first mail
        // 09:15, and the fifth is from 09:35.
        const QDateTime day(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
        for (const char *fixture : {"mail/sync-14.1-html.xml", "mail/sync-14.1-mime.xml", "mail/sync-12.1-html.xml"}) {
            // Cuts "mail/sync-", which is 10 characters, and the suffix: "mail/sync-14.1-html.xml"
            // becomes "14.1-html" and the row is called "14.1-html/text-and-html". The html flag
            // below is taken from this short name.
            const QByteArray name = QByteArray(fixture).mid(10).replace(".xml", "");
            const bool html = !name.contains("mime");
            QTest::newRow(QByteArray(name + "/text-and-html").constData())
                    << fixture << "1" << "Store check: text and HTML" << "john@example.test"
                    << QStringList{QStringLiteral("bob@example.test"), QStringLiteral("ann@example.test")} << QStringList{QStringLiteral("carol@example.test")}
                    << day.addSecs(15 * 60) << true
                    << (html ? "HTML <b>part</b> of the mail." : "Plain part of the mail.") << QStringList();
            // The file names are listed in the order of the parts, since the comparison later is
            // one of lists.
            QTest::newRow(QByteArray(name + "/two-attachments").constData())
                    << fixture << "2" << "Store check: two attachments" << "carol@example.test"
                    << QStringList{QStringLiteral("bob@example.test")} << QStringList() << day.addSecs(20 * 60) << false
                    << "See the two files." << QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")};
            // Subject, text and file name hold characters outside ASCII, so a header or body
            // decoded in the wrong charset shows up as a different string.
            QTest::newRow(QByteArray(name + "/encoded-names").constData())
                    << fixture << "3" << QString::fromUtf8("Grüße aus München €") << "juergen@example.test"
                    << QStringList{QStringLiteral("bob@example.test")} << QStringList() << day.addSecs(25 * 60) << false
                    << QString::fromUtf8("Anbei die Übersicht.")
                    << QStringList{QString::fromUtf8("Übersicht März.txt")};
            QTest::newRow(QByteArray(name + "/latin-1").constData())
                    << fixture << "4" << "Store check: Latin-1 quoted-printable" << "francois@example.test"
                    << QStringList{QStringLiteral("bob@example.test")} << QStringList() << day.addSecs(30 * 60) << false
                    << QString::fromUtf8("Grüße aus Köln, à bientôt.") << QStringList();
            QTest::newRow(QByteArray(name + "/flagged-and-read").constData())
                    << fixture << "5" << "Store check: flagged and read" << "dave@example.test"
                    << QStringList{QStringLiteral("bob@example.test")} << QStringList() << day.addSecs(35 * 60) << true
                    << "Already read, and flagged for follow-up." << QStringList();
        }
    }

    // Applies all the mails of the reply and then checks the one mail of the row. The others are
    // in the store at that time, so a field that slipped over from a neighbour in the batch would
    // be noticed.
    void realMailLandsExactly()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, serverId);
        const QList<EasEmailItem> added = MailStoreFixture::serverAdds(fixture);
        // Each captured reply holds six mails, one more than has rows here. The sixth of the HTML
        // fixture is the invitation, which has a test of its own.
        QCOMPARE(added.size(), 6);
        QVERIFY(mFixture->applyServerChanges(added));

        const QMailMessage message = mFixture->message(serverId);
        // message() may find nothing for the server id. Checking the id first makes that case fail
        // here and not as a puzzling mismatch of the subject.
        QVERIFY(message.id().isValid());
        QTEST(message.subject(), "subject");
        QTEST(message.from().address(), "from");
        // Compares bare addresses in their order. Display names are left out here;
        // quotedCommaInANameDoesNotSplit covers them.
        QStringList to;
        for (const QMailAddress &address : message.to())
            to.append(address.address());
        QTEST(to, "to");
        QStringList cc;
        for (const QMailAddress &address : message.cc())
            cc.append(address.address());
        QTEST(cc, "cc");
        QTEST(message.date().toUTC(), "date");
        QFETCH(bool, read);
        // The mask gives an integer, so the cast to bool is needed for QCOMPARE to accept both
        // sides. Read and ReadElsewhere have to agree, because this read state came from the
        // server and is no local change.
        QCOMPARE(bool(message.status() & QMailMessage::Read), read);
        QCOMPARE(bool(message.status() & QMailMessage::ReadElsewhere), read);
        QFETCH(QString, text);
        // Looks for the text inside the body and not for equality, as an HTML body holds markup
        // around it. The second argument prints the whole body on failure.
        QVERIFY2(bodyText(message).contains(text), qPrintable(bodyText(message)));
        QTEST(attachmentNames(message), "attachments");
        QFETCH(QStringList, attachments);
        // The flag has to follow the attachment list in both directions: set for mails 2 and 3,
        // clear for the other rows.
        QCOMPARE(bool(message.status() & QMailMessage::HasAttachments), !attachments.isEmpty());
        QCOMPARE(message.parentFolderId(), mFixture->folderId(MailStoreFixture::kFolderId));
        QCOMPARE(message.serverUid(), serverId);
        QCOMPARE(message.parentAccountId(), QMailAccountId(mFixture->accountId()));
    }

    // "Doe, John" <john@example.test> is one address, not two broken ones.
    void quotedCommaInANameDoesNotSplit()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailMessage message = mFixture->message(QStringLiteral("1"));
        QCOMPARE(message.from().name(), QStringLiteral("Doe, John"));
        QCOMPARE(message.to().size(), 2);
        QCOMPARE(message.to().at(1).name(), QStringLiteral("Smith, Ann"));
        QCOMPARE(message.to().at(1).address(), QStringLiteral("ann@example.test"));
        // The server leaves the Reply-To's name unquoted.
        QCOMPARE(message.replyTo(), QMailAddress(QStringLiteral("Doe, John"), QStringLiteral("john@example.test")));
        // Writes the mail out and parses it again. This shows that the stored headers are quoted
        // well enough to survive a second parse, which reading the names from the store alone
        // would not prove.
        const QMailMessage again = QMailMessage::fromRfc2822(message.toRfc2822(QMailMessage::TransmissionFormat));
        QCOMPARE(again.replyTo(), message.replyTo());
        QCOMPARE(again.from(), message.from());
        QCOMPARE(again.to(), message.to());
    }

    // An attachment of an HTML mail arrives as a description without content. The store has to
    // keep what a later download needs: the file reference, the estimated size and the fact that
    // the content is still absent.
    void placeholdersCarryTheServersHandles()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailMessage message = mFixture->message(QStringLiteral("3"));
        const unsigned long long id = message.id().toULongLong();
        // With false the query lists attachments that still wait for their download. The locations
        // it returns are the keys for the calls below.
        const QStringList locations = mFixture->store()->queryAttachmentsLocations(id, false);
        QCOMPARE(locations.size(), 1);
        QCOMPARE(mFixture->store()->fileReferenceFromLocation(id, locations.first()),
                 QStringLiteral("mail/mailstore/3/2"));
        QCOMPARE(mFixture->store()->estimatedDataSizeFromLocation(id, locations.first()), 28);
        QCOMPARE(mFixture->store()->isAttachmentPart(id, locations.first()), 1);
        QVERIFY(!mFixture->store()->isAttachmentDownloaded(id, locations.first()));
        // What the upload reads back: the name from the encoded word.
        const EasEmailItem item = mFixture->store()->queryMessage(QString::number(id));
        QCOMPARE(item.attachments().size(), 1);
        QCOMPARE(item.attachments().first().displayName(), QString::fromUtf8("Übersicht März.txt"));
        // The message's size includes the attachment that is not downloaded yet: 28 of the 53 are
        // its estimated size.
        QCOMPARE(message.size(), uint(25 + 28));
    }

    // An invitation has to be marked as such, and its calendar part has to be added beside the
    // text, so the message becomes multipart/alternative and the readable body remains available.
    void invitationGetsItsCalendarPart()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailMessage message = mFixture->message(QStringLiteral("6"));
        QVERIFY(message.status() & QMailMessage::CalendarInvitation);
        QVERIFY(!(message.status() & QMailMessage::CalendarCancellation));
        QCOMPARE(message.customField(ExchangeActiveSync::MESSAGE_CLASS_FIELD),
                 QStringLiteral("IPM.Schedule.Meeting.Request"));
        // Compares only the first 16 characters of the id; that the rest arrived is checked
        // through the UID in the calendar part.
        QCOMPARE(message.customField(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID).left(16),
                 QStringLiteral("BAAAAIIA4AB0xbcQ"));
        QCOMPARE(message.multipartType(), QMailMessagePartContainer::MultipartAlternative);
        const QMailMessagePartContainer *invitation = calendarPart(message);
        QVERIFY(invitation);
        const QString iCalendar = invitation->body().data();
        // The generated calendar text is shown on failure, since a bare "not true" would not tell
        // which of the two properties is missing.
        QVERIFY2(iCalendar.contains(QStringLiteral("METHOD:REQUEST")) && iCalendar.contains(QStringLiteral("LOCATION:Room 4")),
                 qPrintable(iCalendar));
        // The server's GlobalObjId carries the event's UID whole.
        QVERIFY2(iCalendar.contains(QStringLiteral("\r\nUID:mailstore-invite-1@example.test\r\n")), qPrintable(iCalendar));
        QVERIFY(bodyText(message).contains(QStringLiteral("Alice invites you")));
    }

    // A cancellation's calendar part cancels: nothing in it offers the
    // meeting to accept.
    void cancellationGetsACancellingPart()
    {
        // The cancellation must show in three places that agree: the status flags, the method
        // parameter of the part's content type, and the METHOD and STATUS lines inside the
        // calendar text.
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-meetings.xml"))));
        const QMailMessage message = mFixture->message(QStringLiteral("11"));
        QVERIFY(message.status() & QMailMessage::CalendarCancellation);
        QVERIFY(!(message.status() & QMailMessage::CalendarInvitation));
        const QMailMessagePartContainer *cancellation = calendarPart(message);
        QVERIFY(cancellation);
        QCOMPARE(cancellation->contentType().parameter("method"), QByteArray("CANCEL"));
        const QString iCalendar = cancellation->body().data();
        // The line breaks on both sides are part of the search, so the property has to fill a
        // whole line. METHOD:CANCEL as the beginning of a longer value would not match.
        QVERIFY2(iCalendar.contains(QStringLiteral("\r\nMETHOD:CANCEL\r\n"))
                         && iCalendar.contains(QStringLiteral("\r\nSTATUS:CANCELLED\r\n")),
                 qPrintable(iCalendar));
        // Searches the entire text and not just the METHOD line, so a leftover from the invitation
        // form anywhere in the part fails the test.
        QVERIFY2(!iCalendar.contains(QStringLiteral("REQUEST")) && !iCalendar.contains(QStringLiteral("CONFIRMED")),
                 qPrintable(iCalendar));
        QVERIFY2(iCalendar.contains(QStringLiteral("\r\nUID:mailstore-cancel-1@example.test\r\n")),
                 qPrintable(iCalendar));
    }

    // A missing calendar store costs the invitation its calendar part, not
    // the batch: the folder's key moves on and the mails are there.
    void invitationWithoutCalendarStoreIsStoredWithoutItsPart()
    {
        // This store is used directly, not through applyServerChanges, which belongs to the
        // fixture's regular one. It has to report itself as initialized although its calendar is
        // absent.
        MailStorageImpl *store = mFixture->storeWithoutCalendar();
        QVERIFY(store->initialized());
        // updateEmails takes the lists by reference and writes the local ids into the added items,
        // so they have to be named variables. The ids are read from the same list afterwards.
        QList<EasEmailItem> added = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"));
        QList<EasEmailItem> changed;
        QVERIFY(store->updateEmails(added, changed, {}));
        // Looked up after updateEmails has run, because the copy would otherwise be taken without
        // a local id.
        const EasEmailItem invitation = itemOf(added, QStringLiteral("6"));
        const QMailMessage message(QMailMessageId(invitation.localId().toULongLong()));
        QVERIFY(message.id().isValid());
        QVERIFY(message.status() & QMailMessage::CalendarInvitation);
        QVERIFY(!calendarPart(message));
        QVERIFY(bodyText(message).contains(QStringLiteral("Alice invites you")));
        // Checks the whole batch, as one mail without its part must not stop the mails before or
        // after it from being stored.
        for (const EasEmailItem &item : qAsConst(added))
            QVERIFY2(!item.localId().isEmpty(), qPrintable(item.serverId()));
    }

    // An empty code list applies the captured change as it is. A filled one replaces the list of
    // changed fields, so only those fields may reach the stored mail.
    void changeAppliesOnlyWhatItLists_data()
    {
        QTest::addColumn<QList<unsigned int>>("codes");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("attachments");

        // The captured change: the server sends the whole mail, read now.
        QTest::newRow("whole-mail") << QList<unsigned int>() << true << "Store check: two attachments" << 2;
        QTest::newRow("read-alone") << QList<unsigned int>{EasTag::EmailRead, EasTag::AirSyncCollectionId,
                                                          EasTag::AirSyncServerId}
                                    << true << "Store check: two attachments" << 2;
        // Content without attachments keeps the placeholders.
        QTest::newRow("subject-alone") << QList<unsigned int>{EasTag::EmailSubject, EasTag::AirSyncCollectionId,
                                                             EasTag::AirSyncServerId}
                                       << false << "Renamed" << 2;
    }

    void changeAppliesOnlyWhatItLists()
    {
        QFETCH(QList<unsigned int>, codes);
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        // A fresh parse for each row; the row may then alter the item at will. It describes mail
        // "2", which is stored unread with two attachments.
        QList<EasEmailItem> changed = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml"));
        QCOMPARE(changed.size(), 1);
        // The item gets a new subject, no attachments and a read mark while just one of them is
        // listed as changed. In "read-alone" the subject "Renamed" is present but unlisted, so the
        // old subject must stay; in "subject-alone" the empty attachment list is unlisted, so both
        // placeholders must stay.
        if (!codes.isEmpty()) {
            changed.first().clearChangedFields();
            for (unsigned int code : codes)
                changed.first().appendChangedField(code);
            changed.first().setSubject(QStringLiteral("Renamed"));
            changed.first().setAttachments({});
            // Only the row that lists the read field sets it, so "subject-alone" expects the mail
            // to be still unread.
            changed.first().setRead(codes.contains(EasTag::EmailRead));
        }
        QVERIFY(mFixture->applyServerChanges({}, changed));

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        QFETCH(bool, read);
        QCOMPARE(bool(message.status() & QMailMessage::Read), read);
        QCOMPARE(bool(message.status() & QMailMessage::ReadElsewhere), read);
        QTEST(message.subject(), "subject");
        // The cast makes the type equal to that of the int column, as QTEST compares values of the
        // same type.
        QTEST(int(message.findAttachmentLocations().size()), "attachments");
        QVERIFY(bodyText(message).contains(QStringLiteral("See the two files.")));
        // A server change is no local read change to upload.
        QVERIFY(mFixture->store()->updatedEmails(QString::number(message.parentFolderId().toULongLong())).isEmpty());
    }

    // Applies a change that holds nothing but the server id and the date, in ISO form with
    // milliseconds and a Z for UTC. Mail "4" is stored at 09:30 first, so an unread date would
    // leave that time and fail the comparison.
    void dateReceivedChangeReadsTheProtocolsForm()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        EasEmailItem change;
        change.setServerId(QStringLiteral("4"));
        change.setDateReceived(QStringLiteral("2026-12-02T18:45:30.000Z"));
        // Setting the value alone does not count as a change; the field has to be listed too.
        change.appendChangedField(EasTag::EmailDateReceived);
        QVERIFY(mFixture->applyServerChanges({}, {change}));
        QCOMPARE(mFixture->message(QStringLiteral("4")).date().toUTC(), QDateTime(QDate(2026, 12, 2), QTime(18, 45, 30), Qt::UTC));
    }

    // After a resync the server adds mails the store holds: they take the
    // server's flags and content, and nothing is stored twice.
    void readdedMailTakesEveryFieldOnce()
    {
        const QList<EasEmailItem> added = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"));
        QVERIFY(mFixture->applyServerChanges(added));
        // Counted after the first apply, so an equal count later means that the second one updated
        // a mail and inserted none.
        const int before = mFixture->mailStore()->countMessages();

        // Parsed anew, so the item comes as the server sends it. Four values are then altered, to
        // see that the stored mail takes them.
        EasEmailItem again = itemOf(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")), QStringLiteral("2"));
        again.setRead(true);
        again.setSubject(QStringLiteral("Store check: renamed on the server"));
        again.setImportance(EasEmailItem::HighImportance);
        again.setLastVerbExecuted(EasEmailItem::LastVerbForward);
        // Lists the attachments as changed, so the second pass goes over parts that are already
        // there. The file names have to be found once each afterwards.
        again.appendChangedField(EasTag::AirSyncBaseFileReference);
        // The item goes in as a change although the server sent it as an add, because the store
        // holds this mail already.
        QVERIFY(mFixture->applyServerChanges({}, {again}));

        QCOMPARE(mFixture->mailStore()->countMessages(), before);
        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        QCOMPARE(message.subject(), QStringLiteral("Store check: renamed on the server"));
        QVERIFY(message.status() & QMailMessage::Read);
        QVERIFY(message.status() & QMailMessage::ReadElsewhere);
        QVERIFY(message.status() & QMailMessage::HighPriority);
        QVERIFY(message.status() & QMailMessage::Forwarded);
        QCOMPARE(attachmentNames(message), (QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")}));
        QVERIFY(bodyText(message).contains(QStringLiteral("See the two files.")));
    }

    // A mail the server adds again (a folder taken again from "0") keeps the
    // body and the attachments downloaded since it came, and takes the
    // server's read state.
    void readdedMailKeepsDownloadedContent()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailMessageId id = mFixture->message(QStringLiteral("2")).id();
        const EasEmailItem mime = itemOf(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-mime.xml")), QStringLiteral("2"));
        // Replaces the placeholders with the full MIME content, which stands for everything
        // downloaded since the mail came.
        QVERIFY(mFixture->store()->updateBodyPart(id.toULongLong(), mime.body()));
        const QMailMessage downloaded = mFixture->message(QStringLiteral("2"));

        // Describes the attachments without content again. If this description were taken over as
        // it is, the downloaded files would turn back into placeholders.
        EasEmailItem again = itemOf(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")), QStringLiteral("2"));
        again.setRead(true);
        again.appendChangedField(EasTag::AirSyncBaseFileReference);
        QVERIFY(mFixture->applyServerChanges({}, {again}));

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        // An equal id shows that the stored mail was updated in place. Removing it and adding it
        // again would give another id and lose the content.
        QCOMPARE(message.id(), id);
        QVERIFY(message.status() & QMailMessage::Read);
        QCOMPARE(bool(message.status() & QMailMessage::ContentAvailable),
                 bool(downloaded.status() & QMailMessage::ContentAvailable));
        // Compared with the snapshot taken between the download and the second add, so it is the
        // MIME content that has to survive and not the body first stored.
        QCOMPARE(bodyText(message), bodyText(downloaded));
        QCOMPARE(attachmentNames(message), (QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")}));
        const QList<QMailMessagePart::Location> locations = message.findAttachmentLocations();
        // Index 1 is report.pdf, as the list of names just above confirms. A placeholder would
        // have no data to start with this prefix.
        QVERIFY(message.partAt(locations.at(1)).body().data(QMailMessageBody::Decoded).startsWith("%PDF-1.4"));
    }

    // The MIME text replaces the content, never the message's place,
    // identity or flags.
    void mimeReparseKeepsIdentityPlaceAndFlags()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        // The copy is changed and written back, then serves as the reference for all later
        // comparisons. Important is a flag that the MIME text does not carry, so it can survive
        // only if it is taken over from the stored mail.
        QMailMessage stored = mFixture->message(QStringLiteral("2"));
        stored.setStatus(QMailMessage::Read | QMailMessage::Important, true);
        QVERIFY(mFixture->mailStore()->updateMessage(&stored));

        const EasEmailItem mime = itemOf(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-mime.xml")), QStringLiteral("2"));
        // A precondition of the test: with a body of another type, updateBodyPart would not have
        // to parse any MIME text.
        QCOMPARE(mime.body().type(), EasBodyContainer::MimeBody);
        QVERIFY(mFixture->store()->updateBodyPart(stored.id().toULongLong(), mime.body()));

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        // The parsed message comes without a local id, folder or account, so these have to be
        // brought over from the stored one before it is saved.
        QCOMPARE(message.id(), stored.id());
        QCOMPARE(message.parentFolderId(), stored.parentFolderId());
        QCOMPARE(message.parentAccountId(), stored.parentAccountId());
        QCOMPARE(message.serverUid(), QStringLiteral("2"));
        QVERIFY(message.status() & QMailMessage::Read);
        QVERIFY(message.status() & QMailMessage::Important);
        QCOMPARE(message.customField(ExchangeActiveSync::MESSAGE_CLASS_FIELD), QStringLiteral("IPM.Note"));
        QCOMPARE(attachmentNames(message), (QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")}));
        // The attachments are real now: their content is there.
        const QList<QMailMessagePart::Location> locations = message.findAttachmentLocations();
        QVERIFY(message.partAt(locations.at(1)).body().data(QMailMessageBody::Decoded).startsWith("%PDF-1.4"));
    }

    // One call deletes a known and an unknown id. The unknown one is logged and skipped and the
    // call still succeeds, so the rest of the batch is not lost over it.
    void serverDeletionsRemoveAndUnknownIdsAreSkipped()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        // The local id has to be noted beforehand, since the server id leads nowhere once the mail
        // is gone.
        const QMailMessageId removed = mFixture->message(QStringLiteral("1")).id();
        // Created before the deletion, because it has to be in place when the message about the
        // unknown id is written.
        LogCapture log;
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("1"), QStringLiteral("no-such-mail")}));
        // Loading metadata for a removed id gives an object with an invalid id, which is how the
        // removal shows.
        QVERIFY(!QMailMessageMetaData(removed).id().isValid());
        QVERIFY(mFixture->message(QStringLiteral("2")).id().isValid());
        QVERIFY(log.contains(QStringLiteral("local id is not found for a server id")));
        // A server deletion is no local deletion to upload.
        QVERIFY(mFixture->mailStore()->messageRemovalRecords(QMailAccountId(mFixture->accountId())).isEmpty());
    }

    // A body's Data is bytes, in whatever charset its MIME names, or none:
    // what the server sent is what the store holds, whether a Sync adds the
    // mail or a fetch brings its body.
    void incomingBodyKeepsItsBytes_data()
    {
        // One row is one way for a text to arrive: body type, bytes on the wire, string or opaque,
        // add or fetch. content is what the store has to hold in the end, the same for all ways of
        // one sample.
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("opaque");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("charset");

        // Samples that leave out the last two values take the defaults. encoded copies bytes, so
        // it has to be declared after it: members are initialized in the order of their
        // declaration.
        struct Sample {
            const char *name;
            QByteArray charset;
            QByteArray bytes;
            // As the MIME text carries them, when not as they are in 8 bits.
            QByteArray transfer = "8bit";
            QByteArray encoded = bytes;
        };
        // Some literals are split, as in "\xe9" "e". A hex escape takes in all hex digits that
        // follow, so an unsplit "\xe9e" would be read as one number and not as two characters.
        const QList<Sample> samples = {
            {"iso-8859-1", "ISO-8859-1", QByteArray("Caf\xe9 cr\xe8me br\xfbl\xe9" "e")},
            {"windows-1252", "windows-1252", QByteArray("\x93Quoted\x94 \x80 5 \x96 na\xefve")},
            {"shift-jis", "Shift_JIS", QByteArray::fromHex("93fa967b8cea82cc8365834c83588367")},
            {"utf-8", "UTF-8", QByteArray("Gr\xc3\xbc\xc3\x9f\xc3\xa9 \xe2\x82\xac")},
            {"binary", QByteArray(), QByteArray::fromHex("0001fffe00207a65726f00")},
            // An empty line the text starts with is the text's.
            {"leading-empty-line", "UTF-8", "\nDear Bo,\nthe figures\n"},
            {"only-a-line-break", "UTF-8", "\n"},
            {"only-blanks", "UTF-8", " \t \n"},
            {"quoted-printable-only-a-line-break", "UTF-8", "\n", "quoted-printable"},
            {"quoted-printable-leading-empty-line", "UTF-8", "\nGr\xc3\xbc\xc3\x9f" "e\n", "quoted-printable",
             "\nGr=C3=BC=C3=9Fe\n"},
        };
        for (const Sample &sample : samples) {
            // The empty line after the headers ends them, and whatever follows is content. A text
            // that starts with "\n" therefore gives two line breaks in a row, of which just the
            // first belongs to the header.
            const QByteArray mime = "From: carol@example.test\r\nSubject: Bytes\r\nMIME-Version: 1.0\r\n"
                                    "Content-Type: "
                    + (sample.charset.isEmpty() ? QByteArray("application/octet-stream\r\nContent-Transfer-Encoding: binary")
                                                : "text/plain; charset=" + sample.charset
                                                          + "\r\nContent-Transfer-Encoding: " + sample.transfer)
                    + "\r\n\r\n" + sample.encoded;
            // An ordinary sample gives 8 rows: two types, string or opaque, add or fetch. A
            // quoted-printable one gives 4, as it has no plain form, and the binary one gives 4,
            // as it has no string form. The ten samples make 68 rows together.
            for (const int type : {int(EasBodyContainer::PlainTextBody), int(EasBodyContainer::MimeBody)}) {
                // A transfer encoding is the MIME text's alone.
                if (type == EasBodyContainer::PlainTextBody && sample.transfer != "8bit")
                    continue;
                // An inline string ends at a zero byte: such bytes come as opaque data only.
                for (const bool opaque : {false, true}) {
                    if (!opaque && sample.bytes.contains('\0'))
                        continue;
                    for (const bool fetched : {false, true}) {
                        // Yields names such as "utf-8/mime/opaque/fetch", from which a failed row
                        // can be told without looking at its bytes.
                        const QByteArray row = QByteArray(sample.name) + (type == 1 ? "/plain" : "/mime")
                                + (opaque ? "/opaque" : "/string") + (fetched ? "/fetch" : "/add");
                        // The plain type sends the sample's bytes themselves, the MIME type the
                        // text composed above. Both expect sample.bytes in the store, so headers
                        // and transfer encoding must be gone by then.
                        QTest::newRow(row.constData()) << type << (type == 1 ? sample.bytes : mime) << opaque
                                                       << fetched << sample.bytes << sample.charset;
                    }
                }
            }
        }
    }

    // Sends the bytes through the add or the fetch and compares the decoded body byte by byte. A
    // plain body does not say which charset it is in, so its reading as text is compared for UTF-8
    // alone; a MIME body names its charset and is compared for each sample that has one.
    void incomingBodyKeepsItsBytes()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, data);
        QFETCH(bool, opaque);
        QFETCH(bool, fetched);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, charset);
        const QByteArray wbxml = wireDocument(fetched ? kFetchXml : kAddXml, type, data, opaque);
        // An empty document means that the filler was not found exactly once. Stopping here keeps
        // this from looking like a parsing error.
        QVERIFY(!wbxml.isEmpty());
        if (fetched) {
            // Stored first with its body cut, as a Sync brings it.
            const QByteArray cut = mailDocument(
                    kAddXml, "<Type>" + QByteArray::number(type) + "</Type><Truncated>1</Truncated>");
            // This document holds markup only and no raw bytes, so it can be converted directly.
            QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(EasTest::xmlToWbxml(cut))));
            // Proves that the content is absent before the fetch; otherwise the final check of
            // ContentAvailable would say nothing about the fetch.
            QVERIFY(!(mFixture->message(QStringLiteral("9")).status() & QMailMessage::ContentAvailable));
            const QList<EasEmailItem> fetchedMails = MailStoreFixture::fetchedMails(wbxml);
            QCOMPARE(fetchedMails.size(), 1);
            QVERIFY(mFixture->applyFetched(fetchedMails));
        } else {
            QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(wbxml)));
        }

        const QMailMessage message = mFixture->message(QStringLiteral("9"));
        QVERIFY(message.id().isValid());
        QVERIFY(message.status() & QMailMessage::ContentAvailable);
        // Decoded removes the transfer encoding but leaves the charset alone: "=C3=BC" in
        // quoted-printable compares as the two bytes C3 BC.
        QCOMPARE(message.body().data(QMailMessageBody::Decoded), content);
        // Where the charset is named, the text reads in it.
        if (!charset.isEmpty() && (type == EasBodyContainer::MimeBody || charset == "UTF-8"))
            QCOMPARE(message.body().data(), QTextCodec::codecForName(charset)->toUnicode(content));
    }

    // The attachments a whole MIME body carries are stored with it, with
    // nothing left to download.
    void mimeAddKeepsTheAttachmentsItCarries()
    {
        // No download takes place in between, so all the content found below came with the Sync
        // reply itself.
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-mime.xml"))));
        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        QVERIFY(message.status() & QMailMessage::ContentAvailable);
        QVERIFY(message.status() & QMailMessage::HasAttachments);
        const QMap<QString, QByteArray> contents = attachmentContents(message);
        QCOMPARE(contents.keys(), (QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")}));
        QVERIFY(contents.value(QStringLiteral("agenda.txt")).startsWith("1. Plans"));
        QVERIFY(contents.value(QStringLiteral("report.pdf")).startsWith("%PDF-1.4"));
        // The query for attachments that wait for a download has to be empty, or a download would
        // be offered for content that is there.
        QVERIFY(mFixture->store()->queryAttachmentsLocations(message.id().toULongLong(), false).isEmpty());
    }

    // What the phone holds of a mail (attachments downloaded or brought by
    // MIME, a whole body) survives the server's Change of the mail (the
    // captured one sends the whole mail for a read mark) and the fetch of
    // its body.
    void serverContentLeavesWhatThePhoneHolds_data()
    {
        // The columns give the reply that stores the mails, whether mail 2 is stored with its body
        // cut, whether its last attachment is downloaded, what then arrives, and which attachments
        // must keep their content.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("cutBody");
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("incoming");
        QTest::addColumn<QStringList>("held");

        const QString html = QStringLiteral("mail/sync-14.1-html.xml");
        const QString mime = QStringLiteral("mail/sync-14.1-mime.xml");
        // With an HTML fixture only the last attachment is downloaded, so only report.pdf can be
        // held. With the MIME fixture both files came in the mail, so both have to stay.
        const QStringList pdf{QStringLiteral("report.pdf")};
        const QStringList both{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")};
        QTest::newRow("downloaded/captured-change") << html << false << true << "change" << pdf;
        QTest::newRow("downloaded/truncated-change") << html << false << true << "truncated-change" << pdf;
        QTest::newRow("downloaded/body-fetch") << html << true << true << "fetch" << pdf;
        QTest::newRow("downloaded-cut-body/captured-change") << html << true << true << "change" << pdf;
        QTest::newRow("whole-body/truncated-change") << html << false << false << "truncated-change" << QStringList();
        QTest::newRow("mime/captured-change") << mime << false << false << "change" << both;
        QTest::newRow("mime/body-fetch") << mime << false << false << "fetch" << both;
        // A part the server's list leaves out is still the mail's.
        QTest::newRow("mime/change-listing-one") << mime << false << false << "change-listing-one" << both;
    }

    void serverContentLeavesWhatThePhoneHolds()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, cutBody);
        QFETCH(bool, download);
        QFETCH(QString, incoming);
        QFETCH(QStringList, held);
        // A list that can be altered, since a row may mark the body of mail 2 as cut before it is
        // stored. Index 1 is mail "2".
        QList<EasEmailItem> added = MailStoreFixture::serverAdds(fixture);
        if (cutBody) {
            EasBodyContainer body = added[1].body();
            body.setTruncated(true);
            // body() gave a copy, so the change takes effect only when it is set back.
            added[1].setBody(body);
        }
        QVERIFY(mFixture->applyServerChanges(added));
        const QMailMessage stored = mFixture->message(QStringLiteral("2"));
        const unsigned long long id = stored.id().toULongLong();
        if (download) {
            // The last waiting location is report.pdf, the file that these rows list as held.
            const QString location = mFixture->store()->queryAttachmentsLocations(id, false).last();
            QVERIFY(mFixture->store()->updateMessagePart(id, location, QStringLiteral("application"),
                                                         "%PDF-1.4 downloaded", QStringLiteral("pdf")));
        }
        // Loaded again after the download; stored was read before it and would show the attachment
        // as empty.
        const QMailMessage before = mFixture->message(QStringLiteral("2"));
        const QMap<QString, QByteArray> contents = attachmentContents(before);

        // The fetch has a reply of its own. It says nothing of the read mark, so the check for
        // Read is left to the other branch.
        if (incoming == QLatin1String("fetch")) {
            QVERIFY(mFixture->applyFetched(MailStoreFixture::fetchedMails(
                    EasTest::fixtureWbxml(QStringLiteral("mail/fetch-14.1-two-attachments.xml")))));
        } else {
            QList<EasEmailItem> changed = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml"));
            QCOMPARE(changed.size(), 1);
            if (incoming == QLatin1String("truncated-change")) {
                // Shortens the body to "See the" and marks it as cut. If it replaced the whole
                // body, the check for "See the two files." at the end would fail.
                EasBodyContainer body = changed.first().body();
                body.setTruncated(true);
                body.setData(QStringLiteral("See the"));
                changed.first().setBody(body);
            } else if (incoming == QLatin1String("change-listing-one")) {
                // Keeps just the first attachment in the list, so the content of the second must
                // outlast a list that does not name it.
                changed.first().setAttachments(changed.first().attachments().mid(0, 1));
            }
            QVERIFY(mFixture->applyServerChanges({}, changed));
            // Shows that the change was in fact applied. A store that protected its content by
            // ignoring the change would fail here.
            QVERIFY(mFixture->message(QStringLiteral("2")).status() & QMailMessage::Read);
        }

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        QVERIFY(message.status() & QMailMessage::ContentAvailable);
        QVERIFY(bodyText(message).contains(QStringLiteral("See the two files.")));
        const QMap<QString, QByteArray> after = attachmentContents(message);
        QCOMPARE(after.keys(), (QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")}));
        for (const QString &name : held) {
            // Guards the next comparison: if the content had been empty before, empty would equal
            // empty and the row would pass without proving anything.
            QVERIFY2(!contents.value(name).isEmpty(), qPrintable(name));
            QCOMPARE(after.value(name), contents.value(name));
        }
        // What is not held still waits for its download: 2 - 1 = 1 with report.pdf held, 2 - 0 = 2
        // with nothing downloaded, and 2 - 2 = 0 for the MIME mail.
        QCOMPARE(mFixture->store()->queryAttachmentsLocations(id, false).size(), 2 - held.size());
    }

    // Two attachments of one name keep each its own content over a server
    // Change: a part is matched by its file reference alone. A server that
    // names them anew leaves no way to tell which is which: the content
    // the user downloaded stays as it is, beside the server's list.
    void sameNamedAttachmentsKeepTheirOwnContent_data()
    {
        // The two rows differ in whether the change repeats the file references or brings other
        // ones for the same two files.
        QTest::addColumn<bool>("newReferences");
        QTest::newRow("same-references") << false;
        QTest::newRow("new-references") << true;
    }

    void sameNamedAttachmentsKeepTheirOwnContent()
    {
        QFETCH(bool, newReferences);
        // Gives both attachments one display name and appends the suffix to each file reference.
        // An empty suffix keeps the references. The list is changed as a copy and set back,
        // without which the item would stay as it was.
        const auto sameName = [](EasEmailItem &item, const QString &suffix) {
            QList<EasAttachmentContainer> attachments = item.attachments();
            for (EasAttachmentContainer &attachment : attachments) {
                attachment.setDisplayName(QStringLiteral("notes.txt"));
                attachment.setFileReference(attachment.fileReference() + suffix);
            }
            item.setAttachments(attachments);
        };
        // Mail 2 with its body cut, so that a Change lists its attachments anew.
        QList<EasEmailItem> added = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"));
        EasBodyContainer cut = added[1].body();
        cut.setTruncated(true);
        added[1].setBody(cut);
        // The references stay as the server sent them, which makes them the ones that the later
        // change has to match.
        sameName(added[1], QString());
        QVERIFY(mFixture->applyServerChanges(added));
        const unsigned long long id = mFixture->message(QStringLiteral("2")).id().toULongLong();
        const QStringList waiting = mFixture->store()->queryAttachmentsLocations(id, false);
        // Both attachments must be stored in spite of their equal names, or the second would have
        // nowhere to put its content.
        QCOMPARE(waiting.size(), 2);
        // Downloads only the second attachment. Matching by name would then be able to give its
        // text to the first one, which is what the loop below looks for.
        QVERIFY(mFixture->store()->updateMessagePart(id, waiting.last(), QStringLiteral("text"), "the second's text",
                                                     QStringLiteral("plain")));

        QList<EasEmailItem> changed = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml"));
        sameName(changed.first(), newReferences ? QStringLiteral("-new") : QString());
        QVERIFY(mFixture->applyServerChanges({}, changed));

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        QStringList references;
        QByteArray downloadedUnder;
        for (const QMailMessagePart::Location &location : message.findAttachmentLocations()) {
            const QMailMessagePart &part = message.partAt(location);
            QCOMPARE(part.displayName(), QStringLiteral("notes.txt"));
            // The file reference is kept as the file name of the content disposition, so it can be
            // read from the part itself.
            references.append(QString::fromUtf8(part.contentDisposition().filename()));
            if (part.hasBody()) {
                // Fails if a second part has content, which would mean that the downloaded text
                // was copied to both attachments.
                QVERIFY(downloadedUnder.isEmpty());
                QCOMPARE(part.body().data(QMailMessageBody::Decoded), QByteArray("the second's text"));
                downloadedUnder = part.contentDisposition().filename();
            }
        }
        // Holds for both rows: the content stays under the reference it was downloaded with, even
        // when the server now uses others.
        QCOMPARE(downloadedUnder, QByteArray("mail/mailstore/2/3"));
        // With new references the list has three entries: the two from the server, then the
        // downloaded part. The old placeholder "mail/mailstore/2/2" had no content to keep and is
        // gone. With the same references the two parts are matched and no third one appears.
        const QStringList expected = newReferences
                ? QStringList{QStringLiteral("mail/mailstore/2/2-new"), QStringLiteral("mail/mailstore/2/3-new"),
                              QStringLiteral("mail/mailstore/2/3")}
                : QStringList{QStringLiteral("mail/mailstore/2/2"), QStringLiteral("mail/mailstore/2/3")};
        QCOMPARE(references, expected);
    }

    // A search result is no mail of the folder it names: reading or
    // removing it sends nothing up under its LongId.
    void searchResultIsKeptApartFromItsFolder()
    {
        // Takes mail "2" and turns it into a search result by giving it a LongId and no server id.
        // Its collection is still the captured folder, so it is stored as if it belonged there.
        QList<EasEmailItem> found = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(1, 1);
        found.first().setLongId(QStringLiteral("long-2"));
        found.first().setServerId(QString());
        QCOMPARE(found.first().collectionId(), MailStoreFixture::kFolderId);
        QList<unsigned long long> ids;
        QVERIFY(mFixture->store()->addSearchResults(found, ids));
        QCOMPARE(ids.size(), 1);

        QMailMessage result{QMailMessageId(ids.first())};
        // The result has to start as unread, otherwise setting Read would be no change and the
        // empty list below would prove nothing.
        QVERIFY(!(result.status() & QMailMessage::Read));
        result.setStatus(QMailMessage::Read, true);
        QVERIFY(mFixture->mailStore()->updateMessage(&result));
        // updatedEmails and deletedEmails take the folder's local id as a string.
        const QString folder = QString::number(mFixture->folderId(MailStoreFixture::kFolderId).toULongLong());
        QVERIFY(mFixture->store()->updatedEmails(folder).isEmpty());
        // Nor does a move: MoveItems knows no LongId.
        result.setPreviousParentFolderId(result.parentFolderId());
        // The previous folder has to be recorded first, since this call overwrites the current
        // one. Together they make the result look like a mail moved by the user.
        result.setParentFolderId(mFixture->folderId(MailStoreFixture::kInboxId));
        QVERIFY(mFixture->mailStore()->updateMessage(&result));
        QVERIFY(mFixture->store()->movedEmails().isEmpty());

        // Asks for a removal record, the trace by which a local deletion is found later. The
        // deleted list has to stay empty in spite of it.
        QVERIFY(mFixture->mailStore()->removeMessages(QMailMessageKey::id(result.id()), QMailStore::CreateRemovalRecord));
        QVERIFY(mFixture->store()->deletedEmails(folder).isEmpty());
    }

    // Adds the same two results twice. The second call has to clear away the first one's mails, so
    // the store holds two results in the end and not four.
    void searchResultsReplaceEarlierOnes()
    {
        QList<EasEmailItem> found = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(0, 2);
        for (EasEmailItem &item : found) {
            item.setLongId(QStringLiteral("long-") + item.serverId());
            item.setServerId(QString());
            // No folder of the store has this collection id, so the results cannot be filed by it;
            // the end of the test checks where they go.
            item.setCollectionId(QStringLiteral("unknown-collection"));
        }
        // addSearchResults takes its list by reference, so the first call works on a copy and
        // found reaches the second call as it was made here.
        QList<EasEmailItem> first = found;
        QList<unsigned long long> ids;
        QVERIFY(mFixture->store()->addSearchResults(first, ids));
        QList<unsigned long long> again;
        QVERIFY(mFixture->store()->addSearchResults(found, again));
        QCOMPARE(again.size(), 2);
        // Counts by the Temporary flag, which marks search results in the store, so mails from a
        // Sync would not disturb the number.
        const QMailMessageIdList temporary = mFixture->mailStore()->queryMessages(
                QMailMessageKey::status(QMailMessage::Temporary, QMailDataComparator::Includes));
        QCOMPARE(temporary.size(), 2);
        const QMailMessage result(QMailMessageId(again.first()));
        QCOMPARE(result.parentFolderId(), QMailFolderId(1));
        // With no server id of its own, the result is stored under its LongId.
        QVERIFY(result.serverUid().startsWith(QStringLiteral("long-")));
    }
};

// Runs with a QCoreApplication and so needs no display. The moc file is included after the class
// because it holds the code for the Q_OBJECT class declared in this source.
QTEST_GUILESS_MAIN(tst_MailServerEmails)
#include "tst_mailserveremails.moc"

#include "calendarstorage.h"
#include "easaccount.h"
#include "easdatabase.h"
#include "eastags.h"
#include "exchangeactivesync.h"
#include "logcapture.h"
#include "mailstorefixture.h"

#include <qmailstore.h>

#include <QTest>

namespace {

// The text of the message's body: its plain-text part, else its HTML part.
QString bodyText(const QMailMessage &message)
{
    if (const QMailMessagePartContainer *text = message.findPlainTextContainer())
        return text->body().data();
    if (const QMailMessagePartContainer *html = message.findHtmlContainer())
        return html->body().data();
    return QString();
}

QStringList attachmentNames(const QMailMessage &message)
{
    QStringList names;
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations())
        names.append(message.partAt(location).displayName());
    return names;
}

const QMailMessagePartContainer *calendarPart(const QMailMessagePartContainer &container)
{
    for (uint i = 0; i < container.partCount(); ++i) {
        const QMailMessagePart &part = container.partAt(i);
        if (part.contentType().type() == "text" && part.contentType().subType() == "calendar")
            return &part;
        if (const QMailMessagePartContainer *found = calendarPart(part))
            return found;
    }
    return nullptr;
}

EasEmailItem itemOf(const QList<EasEmailItem> &items, const QString &serverId)
{
    for (const EasEmailItem &item : items) {
        if (item.serverId() == serverId)
            return item;
    }
    return EasEmailItem();
}

} // namespace

// The server's mails (real Sync replies of the loopback server) land in the
// messaging store exactly; its changes, re-adds and deletions apply only what
// they say.
class tst_MailServerEmails : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<MailStoreFixture> mFixture;

private Q_SLOTS:
    void init()
    {
        mFixture.reset(new MailStoreFixture);
        QVERIFY(mFixture->start());
    }

    void cleanup() { mFixture.reset(); }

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

        const QDateTime day(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
        for (const char *fixture : {"mail/sync-14.1-html.xml", "mail/sync-14.1-mime.xml", "mail/sync-12.1-html.xml"}) {
            const QByteArray name = QByteArray(fixture).mid(10).replace(".xml", "");
            const bool html = !name.contains("mime");
            QTest::newRow(QByteArray(name + "/text-and-html").constData())
                    << fixture << "1" << "Store check: text and HTML" << "john@example.test"
                    << QStringList{QStringLiteral("bob@example.test"), QStringLiteral("ann@example.test")} << QStringList{QStringLiteral("carol@example.test")}
                    << day.addSecs(15 * 60) << true
                    << (html ? "HTML <b>part</b> of the mail." : "Plain part of the mail.") << QStringList();
            QTest::newRow(QByteArray(name + "/two-attachments").constData())
                    << fixture << "2" << "Store check: two attachments" << "carol@example.test"
                    << QStringList{QStringLiteral("bob@example.test")} << QStringList() << day.addSecs(20 * 60) << false
                    << "See the two files." << QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")};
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

    void realMailLandsExactly()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, serverId);
        const QList<EasEmailItem> added = MailStoreFixture::serverAdds(fixture);
        QCOMPARE(added.size(), 6);
        QVERIFY(mFixture->applyServerChanges(added));

        const QMailMessage message = mFixture->message(serverId);
        QVERIFY(message.id().isValid());
        QTEST(message.subject(), "subject");
        QTEST(message.from().address(), "from");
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
        QCOMPARE(bool(message.status() & QMailMessage::Read), read);
        QCOMPARE(bool(message.status() & QMailMessage::ReadElsewhere), read);
        QFETCH(QString, text);
        QVERIFY2(bodyText(message).contains(text), qPrintable(bodyText(message)));
        QTEST(attachmentNames(message), "attachments");
        QFETCH(QStringList, attachments);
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
        const QMailMessage again = QMailMessage::fromRfc2822(message.toRfc2822(QMailMessage::TransmissionFormat));
        QCOMPARE(again.replyTo(), message.replyTo());
        QCOMPARE(again.from(), message.from());
        QCOMPARE(again.to(), message.to());
    }

    void placeholdersCarryTheServersHandles()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailMessage message = mFixture->message(QStringLiteral("3"));
        const unsigned long long id = message.id().toULongLong();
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
        QCOMPARE(message.size(), uint(25 + 28));
    }

    void invitationGetsItsCalendarPart()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailMessage message = mFixture->message(QStringLiteral("6"));
        QVERIFY(message.status() & QMailMessage::CalendarInvitation);
        QVERIFY(!(message.status() & QMailMessage::CalendarCancellation));
        QCOMPARE(message.customField(ExchangeActiveSync::MESSAGE_CLASS_FIELD),
                 QStringLiteral("IPM.Schedule.Meeting.Request"));
        QCOMPARE(message.customField(ExchangeActiveSync::MESSAGE_GLOBAL_OBJ_ID).left(16),
                 QStringLiteral("BAAAAIIA4AB0xbcQ"));
        QCOMPARE(message.multipartType(), QMailMessagePartContainer::MultipartAlternative);
        const QMailMessagePartContainer *invitation = calendarPart(message);
        QVERIFY(invitation);
        const QString iCalendar = invitation->body().data();
        QVERIFY2(iCalendar.contains(QStringLiteral("METHOD:REQUEST")) && iCalendar.contains(QStringLiteral("LOCATION:Room 4")),
                 qPrintable(iCalendar));
        // The server's GlobalObjId carries the event's UID whole.
        QVERIFY2(iCalendar.contains(QStringLiteral("\r\nUID:mailstore-invite-1@example.test\r\n")), qPrintable(iCalendar));
        QVERIFY(bodyText(message).contains(QStringLiteral("Alice invites you")));
    }

    // A missing calendar store costs the invitation its calendar part, not
    // the batch: the folder's key moves on and the mails are there.
    void invitationWithoutCalendarStoreIsStoredWithoutItsPart()
    {
        MailStorageImpl *store = mFixture->storeWithoutCalendar();
        QVERIFY(store->initialized());
        QList<EasEmailItem> added = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"));
        QList<EasEmailItem> changed;
        QVERIFY(store->updateEmails(added, changed, {}));
        const EasEmailItem invitation = itemOf(added, QStringLiteral("6"));
        const QMailMessage message(QMailMessageId(invitation.localId().toULongLong()));
        QVERIFY(message.id().isValid());
        QVERIFY(message.status() & QMailMessage::CalendarInvitation);
        QVERIFY(!calendarPart(message));
        QVERIFY(bodyText(message).contains(QStringLiteral("Alice invites you")));
        for (const EasEmailItem &item : qAsConst(added))
            QVERIFY2(!item.localId().isEmpty(), qPrintable(item.serverId()));
    }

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
        QList<EasEmailItem> changed = MailStoreFixture::serverChanges(QStringLiteral("mail/sync-14.1-change.xml"));
        QCOMPARE(changed.size(), 1);
        if (!codes.isEmpty()) {
            changed.first().clearChangedFields();
            for (unsigned int code : codes)
                changed.first().appendChangedField(code);
            changed.first().setSubject(QStringLiteral("Renamed"));
            changed.first().setAttachments({});
            changed.first().setRead(codes.contains(EasTag::EmailRead));
        }
        QVERIFY(mFixture->applyServerChanges({}, changed));

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        QFETCH(bool, read);
        QCOMPARE(bool(message.status() & QMailMessage::Read), read);
        QCOMPARE(bool(message.status() & QMailMessage::ReadElsewhere), read);
        QTEST(message.subject(), "subject");
        QTEST(int(message.findAttachmentLocations().size()), "attachments");
        QVERIFY(bodyText(message).contains(QStringLiteral("See the two files.")));
        // A server change is no local read change to upload.
        QVERIFY(mFixture->store()->updatedEmails(QString::number(message.parentFolderId().toULongLong())).isEmpty());
    }

    void dateReceivedChangeReadsTheProtocolsForm()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        EasEmailItem change;
        change.setServerId(QStringLiteral("4"));
        change.setDateReceived(QStringLiteral("2026-12-02T18:45:30.000Z"));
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
        const int before = mFixture->mailStore()->countMessages();

        EasEmailItem again = itemOf(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")), QStringLiteral("2"));
        again.setRead(true);
        again.setSubject(QStringLiteral("Store check: renamed on the server"));
        again.setImportance(EasEmailItem::HighImportance);
        again.setLastVerbExecuted(EasEmailItem::LastVerbForward);
        again.appendChangedField(EasTag::AirSyncBaseFileReference);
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
        QVERIFY(mFixture->store()->updateBodyPart(id.toULongLong(), mime.body()));
        const QMailMessage downloaded = mFixture->message(QStringLiteral("2"));

        EasEmailItem again = itemOf(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")), QStringLiteral("2"));
        again.setRead(true);
        again.appendChangedField(EasTag::AirSyncBaseFileReference);
        QVERIFY(mFixture->applyServerChanges({}, {again}));

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
        QCOMPARE(message.id(), id);
        QVERIFY(message.status() & QMailMessage::Read);
        QCOMPARE(bool(message.status() & QMailMessage::ContentAvailable),
                 bool(downloaded.status() & QMailMessage::ContentAvailable));
        QCOMPARE(bodyText(message), bodyText(downloaded));
        QCOMPARE(attachmentNames(message), (QStringList{QStringLiteral("agenda.txt"), QStringLiteral("report.pdf")}));
        const QList<QMailMessagePart::Location> locations = message.findAttachmentLocations();
        QVERIFY(message.partAt(locations.at(1)).body().data(QMailMessageBody::Decoded).startsWith("%PDF-1.4"));
    }

    // The MIME text replaces the content, never the message's place,
    // identity or flags.
    void mimeReparseKeepsIdentityPlaceAndFlags()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        QMailMessage stored = mFixture->message(QStringLiteral("2"));
        stored.setStatus(QMailMessage::Read | QMailMessage::Important, true);
        QVERIFY(mFixture->mailStore()->updateMessage(&stored));

        const EasEmailItem mime = itemOf(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-mime.xml")), QStringLiteral("2"));
        QCOMPARE(mime.body().type(), EasBodyContainer::MimeBody);
        QVERIFY(mFixture->store()->updateBodyPart(stored.id().toULongLong(), mime.body()));

        const QMailMessage message = mFixture->message(QStringLiteral("2"));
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

    void serverDeletionsRemoveAndUnknownIdsAreSkipped()
    {
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
        const QMailMessageId removed = mFixture->message(QStringLiteral("1")).id();
        LogCapture log;
        QVERIFY(mFixture->applyServerChanges({}, {}, {QStringLiteral("1"), QStringLiteral("no-such-mail")}));
        QVERIFY(!QMailMessageMetaData(removed).id().isValid());
        QVERIFY(mFixture->message(QStringLiteral("2")).id().isValid());
        QVERIFY(log.contains(QStringLiteral("local id is not found for a server id")));
        // A server deletion is no local deletion to upload.
        QVERIFY(mFixture->mailStore()->messageRemovalRecords(QMailAccountId(mFixture->accountId())).isEmpty());
    }

    void searchResultsReplaceEarlierOnes()
    {
        QList<EasEmailItem> found = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml")).mid(0, 2);
        for (EasEmailItem &item : found) {
            item.setLongId(QStringLiteral("long-") + item.serverId());
            item.setServerId(QString());
            item.setCollectionId(QStringLiteral("unknown-collection"));
        }
        QList<EasEmailItem> first = found;
        QList<unsigned long long> ids;
        QVERIFY(mFixture->store()->addSearchResults(first, ids));
        QList<unsigned long long> again;
        QVERIFY(mFixture->store()->addSearchResults(found, again));
        QCOMPARE(again.size(), 2);
        const QMailMessageIdList temporary = mFixture->mailStore()->queryMessages(
                QMailMessageKey::status(QMailMessage::Temporary, QMailDataComparator::Includes));
        QCOMPARE(temporary.size(), 2);
        const QMailMessage result(QMailMessageId(again.first()));
        QCOMPARE(result.parentFolderId(), QMailFolderId(1));
        QVERIFY(result.serverUid().startsWith(QStringLiteral("long-")));
    }
};

QTEST_GUILESS_MAIN(tst_MailServerEmails)
#include "tst_mailserveremails.moc"

#include "easaccount.h"
#include "mailstorefixture.h"
#include "mailtexts.h"

#include <qmailstore.h>

#include <QTest>
#include <QUrl>

#include <functional>

// What a sender or the user wrote into a mail's header values, or into a
// meeting it answers, adds no header and no recipient on any road out: a
// send, a smart reply, a smart forward and a meeting answer each go with
// the fields their mail has, to the addresses it names.
namespace {

// The iCalendar text of the first text/calendar part of a MIME text.
QString calendarText(const QByteArray &mime)
{
    const QMailMessage message = QMailMessage::fromRfc2822(mime);
    for (uint i = 0; i < message.partCount(); ++i) {
        if (message.partAt(i).contentType().subType() == "calendar")
            return message.partAt(i).body().data();
    }
    return QString();
}

} // namespace

class tst_MailOutgoingHead : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<MailStoreFixture> mFixture;

    // A mail of the road the user wrote in the Outbox, the value in every
    // header field a user or a sender can fill.
    QMailMessage outgoing(const QString &road, const QString &value)
    {
        QMailMessage message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(QMailAccountId(mFixture->accountId()));
        message.setParentFolderId(mFixture->folderId(MailStoreFixture::kInboxId));
        message.setFrom(QMailAddress(value, QStringLiteral("bob@example.test")));
        message.setTo(QList<QMailAddress>{QMailAddress(value, QStringLiteral("john@example.test"))});
        message.setCc(QList<QMailAddress>{QMailAddress(value, QStringLiteral("ann@example.test"))});
        message.setBcc(QList<QMailAddress>{QMailAddress(value, QStringLiteral("carol@example.test"))});
        message.setSubject(value);
        message.setHeaderField(QStringLiteral("X-Mailer"), value);
        message.setDate(QMailTimeStamp(QDateTime(QDate(2026, 12, 3), QTime(8, 0), Qt::UTC)));
        message.setStatus(QMailMessage::Outgoing | QMailMessage::Outbox | QMailMessage::ContentAvailable, true);
        message.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("See you."),
                                                            QMailMessageContentType("text/plain; charset=UTF-8"),
                                                            QMailMessageBody::QuotedPrintable));
        if (road == QLatin1String("reply") || road == QLatin1String("forward")) {
            const QMailMessageId answered = mFixture->message(QStringLiteral("2")).id();
            message.setInResponseTo(answered);
            message.setResponseType(road == QLatin1String("reply") ? QMailMessage::Reply : QMailMessage::Forward);
            message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
            message.appendPart(QMailMessagePart::fromMessageReference(
                    answered, QMailMessageContentDisposition(QMailMessageContentDisposition::Inline),
                    QMailMessageContentType("message/rfc822"), QMailMessageBody::SevenBit));
        }
        return message;
    }

    // The invitation of server id 6 as a sender wrote it, with the value in
    // its title, place and organizer's name, stored under serverId.
    QMailMessageId invitation(const QString &serverId, const QString &value,
                              const QString &organizer = QStringLiteral("alice@example.test"))
    {
        QList<EasEmailItem> items = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"));
        EasEmailItem item = items.at(5);
        item.setServerId(serverId);
        item.setSubject(value);
        EasMeetingRequestContainer meeting = item.meetingRequest();
        meeting.setLocation(value);
        meeting.setOrganizer(QStringLiteral("\"%1\" <%2>").arg(value, organizer));
        item.setMeetingRequest(meeting);
        if (!mFixture->applyServerChanges({item}))
            return QMailMessageId();
        return mFixture->message(serverId).id();
    }

    // The invitation of server id 6 as its whole MIME text brings it, the
    // sender's text edited, stored under serverId.
    QMailMessageId mimeInvitation(const QString &serverId, const std::function<void(QString &)> &edit,
                                  const QList<EasRecurrenceContainer> &recurrences = {})
    {
        QList<EasEmailItem> items = MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-mime.xml"));
        EasEmailItem item = items.at(5);
        item.setServerId(serverId);
        EasBodyContainer body = item.body();
        QString text = body.data();
        edit(text);
        body.setData(text);
        item.setBody(body);
        EasMeetingRequestContainer meeting = item.meetingRequest();
        meeting.setRecurrences(recurrences);
        item.setMeetingRequest(meeting);
        if (!mFixture->applyServerChanges({item}))
            return QMailMessageId();
        return mFixture->message(serverId).id();
    }

    // What goes out of an acceptance of the invitation mail answered, or
    // else of the meeting text; the organizer it names goes to organizer.
    MailStorage::OutgoingMime accept(const QMailMessageId &answered, const QString &meetingText, QString *organizer)
    {
        QMailMessage message = outgoing(QStringLiteral("meeting-answer"), QStringLiteral("Accepted: Store check"));
        if (!mFixture->mailStore()->addMessage(&message))
            return {};
        const unsigned long long id = message.id().toULongLong();
        const bool written = answered.isValid()
                ? mFixture->store()->updateCalendarResponsePart(id, answered.toULongLong(),
                                                                EasItemsCommon::UserResponseAccepted, 0, organizer)
                : mFixture->store()->updateCalendarResponsePart(id, meetingText, QString(),
                                                                EasItemsCommon::UserResponseAccepted, 0, organizer);
        if (!written)
            return {};
        return mFixture->store()->outgoingMime(QString::number(id), false);
    }

    // What goes out of a mail of the road written with the value.
    MailStorage::OutgoingMime send(const QString &road, const QString &value, const QString &serverId)
    {
        QMailMessage message = outgoing(road, value);
        if (!mFixture->mailStore()->addMessage(&message))
            return {};
        const unsigned long long id = message.id().toULongLong();
        if (road == QLatin1String("meeting-answer")) {
            const QMailMessageId answered = invitation(serverId, value);
            QString organizer;
            if (!answered.isValid()
                || !mFixture->store()->updateCalendarResponsePart(id, answered.toULongLong(),
                                                                  EasItemsCommon::UserResponseAccepted, 0, &organizer)
                || organizer != QLatin1String("alice@example.test"))
                return {};
        }
        return mFixture->store()->outgoingMime(QString::number(id), road != QLatin1String("send")
                                                                            && road != QLatin1String("meeting-answer"));
    }

private Q_SLOTS:
    void init()
    {
        mFixture.reset(new MailStoreFixture);
        QVERIFY(mFixture->start());
        QVERIFY(mFixture->applyServerChanges(MailStoreFixture::serverAdds(QStringLiteral("mail/sync-14.1-html.xml"))));
    }

    void cleanup() { mFixture.reset(); }

    // The addresses a meeting answer's text goes to are those the send
    // allows: the organizer, however the address is written.
    void answerGoesToTheOrganizerItNames_data()
    {
        QTest::addColumn<QString>("organizer");
        QTest::newRow("plain") << QStringLiteral("alice@example.test");
        QTest::newRow("upper-case") << QStringLiteral("Alice@Example.TEST");
        QTest::newRow("non-ascii-domain") << QStringLiteral("alice@b\u00fccher.example");
    }

    void answerGoesToTheOrganizerItNames()
    {
        QFETCH(QString, organizer);
        QMailMessage message = outgoing(QStringLiteral("meeting-answer"), QStringLiteral("Planning"));
        QVERIFY(mFixture->mailStore()->addMessage(&message));
        const QMailMessageId answered = invitation(QStringLiteral("6-organizer"), QStringLiteral("Planning"), organizer);
        QVERIFY(answered.isValid());
        QString named;
        QVERIFY(mFixture->store()->updateCalendarResponsePart(message.id().toULongLong(), answered.toULongLong(),
                                                              EasItemsCommon::UserResponseAccepted, 0, &named));
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                               false);
        QVERIFY(!sent.mime.isEmpty());
        // One mailbox, its domain written in letters or in its ASCII form.
        const auto mailbox = [](const QString &address) {
            const int at = address.trimmed().lastIndexOf(QLatin1Char('@'));
            return (address.trimmed().left(at + 1) + QUrl::fromAce(address.trimmed().mid(at + 1).toLatin1())).toLower();
        };
        QStringList recipients;
        for (const QString &recipient : sent.recipients)
            recipients << mailbox(recipient);
        QCOMPARE(recipients, QStringList{mailbox(named)});
        QCOMPARE(named.toLower(), organizer.toLower());
    }

    // An address goes out as one a server can deliver to: a domain of other
    // letters in its ASCII form, never as an encoded word, on every road.
    void addressesGoDeliverable_data()
    {
        QTest::addColumn<QString>("road");
        for (const char *road : {"send", "reply", "forward"})
            QTest::newRow(road) << QString::fromLatin1(road);
    }

    void addressesGoDeliverable()
    {
        QFETCH(QString, road);
        QMailMessage message = outgoing(road, QStringLiteral("Planning"));
        message.setTo(QList<QMailAddress>{QMailAddress(QStringLiteral("Alice"), QStringLiteral("alice@b\u00fccher.example"))});
        QVERIFY(mFixture->mailStore()->addMessage(&message));
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                               road != QLatin1String("send"));
        QVERIFY(!sent.mime.isEmpty());
        const QByteArray head = sent.mime.left(sent.mime.indexOf("\r\n\r\n"));
        QVERIFY2(!head.contains("@=?"), head.constData());
        QVERIFY2(sent.recipients.contains(QStringLiteral("alice@xn--bcher-kva.example"))
                         || sent.recipients.contains(QStringLiteral("alice@b\u00fccher.example")),
                 qPrintable(sent.recipients.join(QLatin1Char(' '))));
    }

    // An invitation to a weekly series whose sender's own text, brought
    // whole, lists a moved occurrence after the series: the answer to the
    // series answers the series.
    void answerToASendersSeriesAnswersTheSeries()
    {
        EasRecurrenceContainer weekly;
        weekly.setType(EasRecurrenceContainer::RecursWeekly);
        weekly.setInterval(1);
        weekly.setOccurrences(4);
        weekly.setDayOfWeek(4); // Tuesdays
        const QMailMessageId answered = mimeInvitation(QStringLiteral("6-series"), [](QString &text) {
            const QString series = QStringLiteral("DTEND:20261215T110000Z\n");
            text.replace(series, series + QStringLiteral("RRULE:FREQ=WEEKLY;COUNT=4\n"));
            const QString eventEnd = QStringLiteral("END:VEVENT\n");
            text.replace(eventEnd, eventEnd + QStringLiteral(
                    "BEGIN:VEVENT\nUID:mailstore-invite-1@example.test\nDTSTAMP:20261201T094000Z\n"
                    "RECURRENCE-ID:20261222T100000Z\nDTSTART:20261223T140000Z\nDTEND:20261223T150000Z\n"
                    "SUMMARY:Store check meeting\nORGANIZER;CN=Alice:mailto:alice@example.test\n"
                    "ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:bob@example.test\n"
                    "SEQUENCE:0\nEND:VEVENT\n"));
        }, {weekly});
        QVERIFY(answered.isValid());
        const QString reply = calendarText(accept(answered, QString(), nullptr).mime);
        QVERIFY2(reply.contains(QStringLiteral("RRULE:FREQ=WEEKLY")), qPrintable(reply));
        QVERIFY2(!reply.contains(QStringLiteral("RECURRENCE-ID")), qPrintable(reply));
        QVERIFY2(reply.contains(QStringLiteral("DTSTART:20261215T100000Z")), qPrintable(reply));
    }

    // An invitation that carries another meeting's calendar text ahead of
    // its own, as a mail with an event attached does: the answer is to the
    // meeting the server named, and goes to its organizer alone.
    void answerIsToTheMeetingTheServerNamed()
    {
        const QMailMessageId answered = mimeInvitation(QStringLiteral("6-attached"), [](QString &text) {
            const QString first = QStringLiteral("--alt-6\n");
            text.replace(text.indexOf(first), first.size(), first + QStringLiteral(
                    "Content-Type: text/calendar; charset=UTF-8; method=REQUEST\n"
                    "Content-Disposition: attachment; filename=\"other.ics\"\n\n"
                    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//Other//EN\nMETHOD:REQUEST\nBEGIN:VEVENT\n"
                    "UID:other-meeting@example.test\nDTSTAMP:20261201T094000Z\nDTSTART:20261216T100000Z\n"
                    "DTEND:20261216T110000Z\nSUMMARY:Other\nORGANIZER;CN=Mallory:mailto:mallory@evil.test\n"
                    "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:bob@example.test\nEND:VEVENT\nEND:VCALENDAR\n"
                    "--alt-6\n"));
        });
        QVERIFY(answered.isValid());
        QString named;
        const MailStorage::OutgoingMime sent = accept(answered, QString(), &named);
        QCOMPARE(named, QStringLiteral("alice@example.test"));
        QCOMPARE(sent.recipients, QStringList{QStringLiteral("alice@example.test")});
        const QString reply = calendarText(sent.mime);
        QVERIFY2(reply.contains(QStringLiteral("UID:mailstore-invite-1@example.test")), qPrintable(reply));
    }

    // A meeting text folds its lines with a space or a tab: the answer goes
    // to the organizer's whole address either way.
    void answerGoesToAFoldedOrganizer_data()
    {
        QTest::addColumn<QString>("fold");
        QTest::newRow("space") << QStringLiteral("\n ");
        QTest::newRow("tab") << QStringLiteral("\n\t");
        QTest::newRow("crlf-tab") << QStringLiteral("\r\n\t");
    }

    void answerGoesToAFoldedOrganizer()
    {
        QFETCH(QString, fold);
        const QString text = QStringLiteral(
                "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//Sender//EN\nMETHOD:REQUEST\nBEGIN:VEVENT\n"
                "UID:folded@example.test\nDTSTAMP:20261201T094000Z\nDTSTART:20261216T100000Z\n"
                "DTEND:20261216T110000Z\nSUMMARY:Folded\nORGANIZER;CN=Alice:mailto:alice@exam%1ple.test\n"
                "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:bob@example.test\nEND:VEVENT\nEND:VCALENDAR\n")
                                     .arg(fold);
        QString named;
        const MailStorage::OutgoingMime sent = accept(QMailMessageId(), text, &named);
        QCOMPARE(named, QStringLiteral("alice@example.test"));
        QCOMPARE(sent.recipients, QStringList{QStringLiteral("alice@example.test")});
    }

    void replyToAndFileNameAddNoControl_data()
    {
        QTest::addColumn<QString>("value");
        for (const auto &value : MailTexts::controlValues())
            QTest::addRow("%s", value.first.constData()) << value.second;
    }

    // The answer address and an attachment's name are header text too.
    void replyToAndFileNameAddNoControl()
    {
        QFETCH(QString, value);
        QMailMessage message = outgoing(QStringLiteral("send"), QStringLiteral("Planning"));
        message.setReplyTo(QMailAddress(value, QStringLiteral("reply@example.test")));
        message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
        QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
        disposition.setFilename((value + QStringLiteral(".txt")).toUtf8());
        QMailMessageContentType type("text/plain");
        type.setName((value + QStringLiteral(".txt")).toUtf8());
        message.appendPart(QMailMessagePart::fromData(QByteArray("notes"), disposition, type,
                                                      QMailMessageBody::Base64));
        QVERIFY(mFixture->mailStore()->addMessage(&message));
        const MailStorage::OutgoingMime sent = mFixture->store()->outgoingMime(QString::number(message.id().toULongLong()),
                                                                               false);
        QVERIFY(!sent.mime.isEmpty());
        QVERIFY2(sent.mime.contains("reply@example.test") && sent.mime.contains("filename"), sent.mime.constData());
        QCOMPARE(MailTexts::rawControls(QString::fromUtf8(sent.mime)), QStringList());
    }

    void headerValuesAddNoHeader_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("value");

        QStringList words;
        for (int i = 0; i < 120; ++i)
            words.append(QStringLiteral("word%1").arg(i));
        const QList<QPair<const char *, QString>> values = {
            {"cr", QStringLiteral("Planning\rBcc: eve@evil.test")},
            {"lf", QStringLiteral("Planning\nBcc: eve@evil.test")},
            {"crlf-bcc", QStringLiteral("Accepted: Planning\r\nBcc: eve@evil.test")},
            {"lf-to", QStringLiteral("Planning\nTo: mallory@evil.test")},
            {"nul", QString::fromLatin1("Planning\0Bcc: eve@evil.test", 28)},
            {"empty-line", QStringLiteral("Planning\r\n\r\nEND:VEVENT\r\nBEGIN:VEVENT")},
            {"long", words.join(QLatin1Char(' ')) + QStringLiteral("\r\nBcc: eve@evil.test")},
            {"non-ascii", QStringLiteral("Planung Süd\r\nBcc: eve@evil.test")},
            // One word longer than a line may be, as a pasted link is.
            {"long-word", QStringLiteral("https://example.test/") + QString(1200, QLatin1Char('x'))},
        };
        for (const char *road : {"send", "reply", "forward", "meeting-answer"}) {
            for (const auto &value : values)
                QTest::addRow("%s-%s", road, value.first) << QString::fromLatin1(road) << value.second;
            // Every control character that is no line break: C0, DEL, C1.
            for (const auto &value : MailTexts::controlValues())
                QTest::addRow("%s-%s", road, value.first.constData()) << QString::fromLatin1(road) << value.second;
        }
    }

    void headerValuesAddNoHeader()
    {
        QFETCH(QString, road);
        QFETCH(QString, value);

        // The same mail written with a plain value: its fields are the
        // mail's own.
        const MailStorage::OutgoingMime plain = send(road, QStringLiteral("Planning"), QStringLiteral("6-plain"));
        const MailStorage::OutgoingMime sent = send(road, value, QStringLiteral("6-sent"));
        QVERIFY(!plain.mime.isEmpty());
        QVERIFY(!sent.mime.isEmpty());
        QCOMPARE(MailTexts::headFieldNames(sent.mime), MailTexts::headFieldNames(plain.mime));
        const QStringList recipients = road == QLatin1String("meeting-answer")
                ? QStringList{QStringLiteral("alice@example.test")}
                : QStringList{QStringLiteral("john@example.test"), QStringLiteral("ann@example.test"),
                              QStringLiteral("carol@example.test")};
        QCOMPARE(sent.recipients, recipients);
        QCOMPARE(plain.recipients, recipients);
        for (const QByteArray &line : sent.mime.split('\n'))
            QVERIFY2(line.size() <= 998, line.left(80).constData());
        // A bare CR ends a line for some readers; a NUL ends the text for others.
        const QByteArray head = sent.mime.left(sent.mime.indexOf("\r\n\r\n"));
        QCOMPARE(head.count('\r'), head.count("\r\n"));
        // Every line ends CRLF, the Bcc lines ahead of the rest too.
        QCOMPARE(head.count('\n'), head.count("\r\n"));
        QVERIFY(!head.contains('\0'));
        QCOMPARE(MailTexts::rawControls(QString::fromUtf8(head)), QStringList());
        if (road != QLatin1String("meeting-answer"))
            return;
        const QString calendar = calendarText(sent.mime);
        QCOMPARE(MailTexts::rawControls(calendar), QStringList());
        const QList<QStringList> events = MailTexts::eventPropertyNames(calendar);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events, MailTexts::eventPropertyNames(calendarText(plain.mime)));
    }
};

QTEST_GUILESS_MAIN(tst_MailOutgoingHead)
#include "tst_mailoutgoinghead.moc"

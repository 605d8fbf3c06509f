/*
 * Parses mail text into QMailMessage objects, writes them out in storage, transmission or
 * header-only form, and parses the result again to see what survives. Input comes from two
 * sources: address strings listed in a data table, and mail files read from a fixtures directory;
 * other tests build their messages in code. The comparisons cover decoded names, bodies,
 * attachment order and file names, besides which headers appear in which form. The tests share
 * only the small helpers in the unnamed namespace, and each builds its own message.
 */
#include <qmailmessage.h>

#include <QFile>
#include <QTest>

namespace {

// EAS_FIXTURES_DIR must be a string literal, because it is joined to "/mime/" by literal
// concatenation. A file that can't be opened yields an empty array, so a wrong path shows up as
// failed comparisons in the calling test and not as a file error.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(EAS_FIXTURES_DIR "/mime/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names come in the order of findAttachmentLocations(), so comparing two of these lists also
// checks that the attachments kept their order.
QStringList attachmentNames(const QMailMessage &message)
{
    QStringList names;
    for (const QMailMessagePart::Location &location : message.findAttachmentLocations())
        names.append(message.partAt(location).displayName());
    return names;
}

// Builds a part that describes an attachment without holding its content: the body data is a null
// string and the size is only a stated 2048. The disposition's file name carries the reference, so
// the name meant for the reader has to travel in the content type instead.
QMailMessagePart placeholder(QMailMessageContentDisposition::DispositionType disposition, const QByteArray &reference,
                             const QByteArray &type)
{
    QMailMessageContentDisposition cd(disposition);
    cd.setFilename(reference);
    cd.setSize(2048);
    QMailMessageContentType ct(type);
    // The encoded word is put together by hand, so the stored name is the raw text while
    // displayName() has to decode it. "Größe.txt" is 11 bytes in UTF-8, since ö and ß take two
    // each, which makes 16 base64 characters.
    ct.setName("=?UTF-8?B?" + QStringLiteral("Größe.txt").toUtf8().toBase64() + "?=");
    return QMailMessagePart::fromData(QString(), cd, ct, QMailMessageBody::NoEncoding);
}

} // namespace

// There are no fields and no init or cleanup steps, so a test can be run alone or in another
// order. Qt Test pairs the slot ending in _data with the one of the same name and runs that test
// once for each row.
class tst_QMailMessage : public QObject
{
    Q_OBJECT
private slots:
    void addressesSurviveRoundTrips_data();
    void addressesSurviveRoundTrips();
    void realMailIsReadWhole();
    void latin1QuotedPrintableBody();
    void transmissionFormRoundTrips();
    void bccOnlyInHeaderForm();
    void placeholdersKeepNameAndReference();
    void attachmentsAreReplacedNotAdded();
    void textBodyOfMultipartIsReplacedInPlace();
    void binaryBodiesAreSentSafely();
};

// In each row the two lists run in parallel: names[i] belongs to addresses[i]. A bare address has
// an empty name at its place, so both lists keep the same length.
void tst_QMailMessage::addressesSurviveRoundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("addresses");
    // The text has two commas but only the second separates addresses; the first is inside quotes.
    QTest::newRow("quoted-comma") << QStringLiteral("\"Doe, John\" <john@example.test>, bob@example.test")
                                  << QStringList{QStringLiteral("Doe, John"), QString()}
                                  << QStringList{QStringLiteral("john@example.test"), QStringLiteral("bob@example.test")};
    QTest::newRow("encoded-name") << QStringLiteral("=?UTF-8?Q?J=C3=B6rg?= <joerg@example.test>")
                                  << QStringList{QStringLiteral("Jörg")} << QStringList{QStringLiteral("joerg@example.test")};
    // The group's name is dropped and its members come out as a flat list. The closing semicolon
    // must not stick to the last address.
    QTest::newRow("group") << QStringLiteral("Team: a@example.test, b@example.test;")
                           << QStringList{QString(), QString()}
                           << QStringList{QStringLiteral("a@example.test"), QStringLiteral("b@example.test")};
    // Empty text must give no entries at all, not one empty address.
    QTest::newRow("empty") << QString() << QStringList() << QStringList();
    QTest::newRow("quotes-inside") << QStringLiteral("\"John \\\"JJ\\\" Doe\" <jj@example.test>")
                                   << QStringList{QStringLiteral("John \"JJ\" Doe")}
                                   << QStringList{QStringLiteral("jj@example.test")};
    // KF5 Mime shows a name wholly in quotes without them, as mail readers do.
    QTest::newRow("quoted-nickname-only") << QStringLiteral("\"\\\"JJ\\\"\" <jj@example.test>")
                                          << QStringList{QStringLiteral("JJ")}
                                          << QStringList{QStringLiteral("jj@example.test")};
    // As the real server writes a Reply-To.
    QTest::newRow("unquoted-name-with-comma") << QStringLiteral("Doe, John <john@example.test>")
                                              << QStringList{QStringLiteral("Doe, John")}
                                              << QStringList{QStringLiteral("john@example.test")};
    // One address is expected, not two: "Müller" before the comma has no address of its own, so it
    // belongs to the name that follows.
    QTest::newRow("unquoted-non-ascii-name-with-comma") << QString::fromUtf8("Müller, Anna <anna@example.test>")
                                                        << QStringList{QString::fromUtf8("Müller, Anna")}
                                                        << QStringList{QStringLiteral("anna@example.test")};
    // Four backslashes here are two in the mail text and one in the name. Inside quotes the
    // parentheses are plain text, not a mail comment, and the apostrophe opens no quote.
    QTest::newRow("backslash-and-parentheses")
        << QStringLiteral("\"IT \\\\ Ops (night)\" <ops@example.test>, \"O'Brien, Pat\" <pat@example.test>")
        << QStringList{QStringLiteral("IT \\ Ops (night)"), QStringLiteral("O'Brien, Pat")}
        << QStringList{QStringLiteral("ops@example.test"), QStringLiteral("pat@example.test")};
    QTest::newRow("non-ascii-with-comma") << QString::fromUtf8("\"Müller, Anna\" <anna@example.test>, \"Doe, John\" <john@example.test>")
                                          << QStringList{QString::fromUtf8("Müller, Anna"), QStringLiteral("Doe, John")}
                                          << QStringList{QStringLiteral("anna@example.test"), QStringLiteral("john@example.test")};
    // =2C is a comma that appears only once the word is decoded, so the list has to be split
    // before decoding. Written back, the decoded name needs protection again or its comma would
    // split it.
    QTest::newRow("encoded-word-with-comma")
        << QStringLiteral("=?ISO-8859-1?Q?M=FCller=2C_Anna?= <anna@example.test>, =?UTF-8?B?5bGx55Sw?= <yamada@example.test>")
        << QStringList{QString::fromUtf8("Müller, Anna"), QString::fromUtf8("山田")}
        << QStringList{QStringLiteral("anna@example.test"), QStringLiteral("yamada@example.test")};
    // The address after the semicolon is outside the group and must come out as an entry of its
    // own.
    QTest::newRow("group-with-quoted-comma")
        << QStringLiteral("Team: \"Doe, John\" <john@example.test>, b@example.test;, c@example.test")
        << QStringList{QStringLiteral("Doe, John"), QString(), QString()}
        << QStringList{QStringLiteral("john@example.test"), QStringLiteral("b@example.test"), QStringLiteral("c@example.test")};
    QTest::newRow("empty-group") << QStringLiteral("Undisclosed recipients:;") << QStringList() << QStringList();
    QStringList many, manyNames, manyAddresses;
    for (int i = 0; i < 8; ++i) {
        manyNames.append(QStringLiteral("Doe %1, John").arg(i));
        manyAddresses.append(QStringLiteral("john%1@example.test").arg(i));
        many.append(QStringLiteral("\"%1\" <%2>").arg(manyNames.last(), manyAddresses.last()));
    }
    QTest::newRow("folded-long-list") << many.join(QLatin1String(", ")) << manyNames << manyAddresses;
}

// Takes each row through four stages: parsing the list, writing and parsing the list again, doing
// the same for single addresses, and passing them through a whole message. The first stage is
// checked against the row, the later ones against the list it gave.
void tst_QMailMessage::addressesSurviveRoundTrips()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, addresses);
    const QList<QMailAddress> list = QMailAddress::fromStringList(text);
    QStringList gotNames, gotAddresses;
    for (const QMailAddress &address : list) {
        gotNames.append(address.name());
        gotAddresses.append(address.address());
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotAddresses, addresses);
    // Written back and read again, nothing is split or lost.
    QCOMPARE(QMailAddress::fromStringList(QMailAddress::toStringList(list).join(QLatin1String(", "))), list);
    for (const QMailAddress &address : list)
        QCOMPARE(QMailAddress(address.toString()), address);

    // Nor through a message's text, in every address header.
    QMailMessage message;
    message.setTo(list);
    message.setCc(list);
    message.setBcc(list);
    // value(0) returns a default-constructed address when the list is empty, as in the rows
    // "empty" and "empty-group", where first() would not be allowed.
    message.setFrom(list.value(0));
    message.setReplyTo(list.value(0));
    message.setSubject(QStringLiteral("addresses"));
    message.setBody(QMailMessageBody::fromData(QStringLiteral("hi"), QMailMessageContentType("text/plain"),
                                               QMailMessageBody::EightBit));
    const QByteArray stored = message.toRfc2822(QMailMessage::StorageFormat);
    // The storage form ends its lines with a bare line feed, so the header stops at two of them in
    // a row. The transmission form needs "\r\n\r\n" instead.
    const QByteArray head = stored.left(stored.indexOf("\n\n"));
    // The cast matters where char is signed: the first UTF-8 byte of ü, 0xC3, would be -61 there
    // and pass as less than 0x80.
    for (char c : head)
        QVERIFY2(uchar(c) < 0x80, head.constData());
    const QMailMessage again = QMailMessage::fromRfc2822(stored);
    QCOMPARE(again.to(), list);
    QCOMPARE(again.cc(), list);
    // Bcc is expected back because this is the storage form; the transmission form leaves it out,
    // so only To is compared for that one below.
    QCOMPARE(again.bcc(), list);
    QCOMPARE(again.from(), list.value(0));
    QCOMPARE(again.replyTo(), list.value(0));
    QCOMPARE(QMailMessage::fromRfc2822(message.toRfc2822(QMailMessage::TransmissionFormat)).to(), list);
    // The header's text must read as decoded and unfolded, equal to the list joined by hand.
    QCOMPARE(again.headerFieldText(QStringLiteral("To")), QMailAddress::toStringList(list).join(QLatin1String(", ")));
}

void tst_QMailMessage::realMailIsReadWhole()
{
    const QMailMessage message = QMailMessage::fromRfc2822(fixture("alternative-attachments.eml"));
    QCOMPARE(message.subject(), QStringLiteral("Übersicht – Quartal"));
    QCOMPARE(message.from(), QMailAddress(QStringLiteral("Anna Müller"), QStringLiteral("anna@example.test")));
    QCOMPARE(message.to().size(), 2);
    QCOMPARE(message.to().first().name(), QStringLiteral("Doe, John"));
    QCOMPARE(message.cc().first().name(), QStringLiteral("Jörg"));
    // Compared in UTC, so neither the offset in the mail nor the time zone of the machine affects
    // the result.
    QCOMPARE(message.date().toUTC(), QDateTime(QDate(2026, 12, 1), QTime(8, 15, 30), Qt::UTC));
    QCOMPARE(message.headerFieldText(QStringLiteral("Message-ID")), QStringLiteral("<7d1f.4411@example.test>"));
    QCOMPARE(message.multipartType(), QMailMessagePartContainer::MultipartMixed);
    QCOMPARE(message.content(), QMailMessageMetaData::MultipartContent);

    // QVERIFY leaves the test on a null pointer, so the next line can dereference the container.
    // The same holds for the HTML part.
    QVERIFY(message.findPlainTextContainer());
    QCOMPARE(message.findPlainTextContainer()->body().data(), QStringLiteral("Grüße aus München"));
    QVERIFY(message.findHtmlContainer());
    QCOMPARE(message.findHtmlContainer()->body().data(), QStringLiteral("<p>Grüße aus München</p>"));

    // The extra parentheses keep the preprocessor from taking the commas within the braces as
    // separators of macro arguments.
    QCOMPARE(attachmentNames(message), (QStringList{QStringLiteral("report.pdf"), QStringLiteral("Übersicht Q1.txt")}));
    const QMailMessagePart &pdf = message.partAt(message.findAttachmentLocations().first());
    // Decoded asks for the bytes with the transfer encoding removed. The part itself still reports
    // Base64 below, so decoding happens on reading and doesn't change the part.
    QVERIFY(pdf.body().data(QMailMessageBody::Decoded).startsWith("%PDF-1.4"));
    QCOMPARE(pdf.contentDisposition().type(), QMailMessageContentDisposition::Attachment);
    QCOMPARE(pdf.transferEncoding(), QMailMessageBody::Base64);
}

void tst_QMailMessage::latin1QuotedPrintableBody()
{
    const QMailMessage message = QMailMessage::fromRfc2822(fixture("latin1-qp.eml"));
    QCOMPARE(message.subject(), QStringLiteral("Café crème"));
    QCOMPARE(message.content(), QMailMessageMetaData::PlainTextContent);
    // Both layers must be undone: quoted-printable to bytes, then ISO-8859-1 to text. The final
    // line break belongs to the body and is kept.
    QCOMPARE(message.body().data(), QStringLiteral("Un café crème, s'il vous plaît, à 10 h.\n"));
    // Charset names are case-insensitive, so the spelling in the mail doesn't matter.
    QCOMPARE(message.contentType().charset().toLower(), QByteArray("iso-8859-1"));
}

// Compares the second parse with the first, so the expected values aren't repeated here;
// realMailIsReadWhole() checks the first parse of the same mail.
void tst_QMailMessage::transmissionFormRoundTrips()
{
    const QMailMessage original = QMailMessage::fromRfc2822(fixture("alternative-attachments.eml"));
    const QByteArray sent = original.toRfc2822(QMailMessage::TransmissionFormat);
    // Non-ASCII header text goes out encoded, file names with their charset.
    const QByteArray head = sent.left(sent.indexOf("\r\n\r\n"));
    for (char c : head)
        QVERIFY2(uchar(c) < 0x80, head.constData());
    // %C3%9C is Ü as UTF-8 bytes. The pattern stops before the space in "Übersicht Q1.txt", so it
    // doesn't depend on how that is written.
    QVERIFY(sent.contains("filename*=UTF-8''%C3%9Cbersicht"));
    const QMailMessage again = QMailMessage::fromRfc2822(sent);
    QCOMPARE(again.subject(), original.subject());
    QCOMPARE(again.from(), original.from());
    QCOMPARE(again.to(), original.to());
    QCOMPARE(again.cc(), original.cc());
    QCOMPARE(again.date(), original.date());
    QCOMPARE(again.findPlainTextContainer()->body().data(), original.findPlainTextContainer()->body().data());
    QCOMPARE(again.findHtmlContainer()->body().data(), original.findHtmlContainer()->body().data());
    QCOMPARE(attachmentNames(again), attachmentNames(original));
    // Compared as decoded bytes, because the base64 text may be wrapped differently after
    // rewriting.
    QCOMPARE(again.partAt(again.findAttachmentLocations().first()).body().data(QMailMessageBody::Decoded),
             original.partAt(original.findAttachmentLocations().first()).body().data(QMailMessageBody::Decoded));
}

void tst_QMailMessage::bccOnlyInHeaderForm()
{
    QMailMessage message;
    message.setFrom(QMailAddress(QStringLiteral("alice@example.test")));
    message.setTo(QMailAddress(QStringLiteral("bob@example.test")));
    QList<QMailAddress> bcc;
    // Six named recipients of about 40 characters each make the header long enough to need
    // folding, which is checked below.
    for (int i = 0; i < 6; ++i)
        bcc.append(QMailAddress(QStringLiteral("Hidden Recipient %1").arg(i), QStringLiteral("hidden%1@example.test").arg(i)));
    message.setBcc(bcc);
    message.setSubject(QStringLiteral("hello"));
    message.setBody(QMailMessageBody::fromData(QStringLiteral("hi"), QMailMessageContentType("text/plain"),
                                               QMailMessageBody::EightBit));

    const QByteArray head = message.toRfc2822(QMailMessage::HeaderOnlyFormat);
    QVERIFY(head.contains("Bcc: "));
    QVERIFY(head.contains(",\n "));  // long lists are folded
    QVERIFY(!head.contains("\n\n"));
    // The header-only form has no blank line at its end, as the check above shows, so one is added
    // before parsing.
    QCOMPARE(QMailMessage::fromRfc2822(head + "\n\n").bcc(), bcc);
    const QByteArray sent = message.toRfc2822(QMailMessage::TransmissionFormat);
    QVERIFY(!sent.contains("Bcc"));
    // Looks for an address too, which would catch a hidden recipient written under another header.
    QVERIFY(!sent.contains("hidden0"));
    QVERIFY(sent.contains("\r\n\r\nhi"));
}

void tst_QMailMessage::placeholdersKeepNameAndReference()
{
    QMailMessage message;
    message.setBody(QMailMessageBody::fromData(QStringLiteral("text"), QMailMessageContentType("text/plain; charset=UTF-8"),
                                               QMailMessageBody::EightBit));
    // The image is set before the document, and the locations below are expected in that order:
    // index 0 is ref-img, index 1 is ref-doc.
    message.setInlineImages({placeholder(QMailMessageContentDisposition::Inline, "ref-img", "image/x-as-proxy-attachment")});
    message.setAttachments({placeholder(QMailMessageContentDisposition::Attachment, "ref-doc", "text/x-as-proxy-attachment")});

    const QList<QMailMessagePart::Location> locations = message.findAttachmentLocations();
    QCOMPARE(locations.size(), 2);
    for (const QMailMessagePart::Location &location : locations) {
        const QMailMessagePart &part = message.partAt(location);
        QVERIFY(part.contentType().name().startsWith("=?UTF-8?B?"));  // kept as given
        QCOMPARE(part.displayName(), QStringLiteral("Größe.txt"));
        QCOMPARE(part.contentDisposition().size(), 2048);
        QVERIFY(!part.hasBody());
        // A location written as text and read back must still find a part in this message.
        QVERIFY(message.contains(QMailMessagePart::Location(location.toString(false))));
    }
    QCOMPARE(message.partAt(locations.at(0)).contentDisposition().filename(), QByteArray("ref-img"));
    QCOMPARE(message.partAt(locations.at(1)).contentDisposition().filename(), QByteArray("ref-doc"));
    // Both parts count as attachments, but only the one with inline disposition counts as an
    // inline image.
    QCOMPARE(message.findInlineImageLocations(), QList<QMailMessagePart::Location>{locations.at(0)});
    QCOMPARE(message.findPlainTextContainer()->body().data(), QStringLiteral("text"));
    // The text is there, yet parts without a body are enough to make the message count as
    // incomplete.
    QVERIFY(!message.contentAvailable());

    // Through text and back, the placeholders stay what they were.
    const QMailMessage again = QMailMessage::fromRfc2822(message.toRfc2822(QMailMessage::StorageFormat));
    QCOMPARE(attachmentNames(again), attachmentNames(message));
    QCOMPARE(again.partAt(again.findAttachmentLocations().at(1)).contentDisposition().filename(), QByteArray("ref-doc"));
}

void tst_QMailMessage::attachmentsAreReplacedNotAdded()
{
    QMailMessage message;
    message.setBody(QMailMessageBody::fromData(QStringLiteral("<b>x</b>"), QMailMessageContentType("text/html"),
                                               QMailMessageBody::EightBit));
    for (int round = 0; round < 3; ++round) {
        message.setInlineImages({placeholder(QMailMessageContentDisposition::Inline, "img", "image/x-as-proxy-attachment")});
        message.setAttachments({placeholder(QMailMessageContentDisposition::Attachment, "a", "text/x-as-proxy-attachment"),
                                placeholder(QMailMessageContentDisposition::Attachment, "b", "text/x-as-proxy-attachment")});
        // One image and two attachments make 3 in every round. If the setters appended, the count
        // would be 6 in the second round and 9 in the third.
        QCOMPARE(message.findAttachmentLocations().size(), 3);
    }
    message.setInlineImages({});
    message.setAttachments({});
    // With both lists emptied, the multipart wrapping has to go as well, leaving the HTML as the
    // message's own body again.
    QCOMPARE(message.multipartType(), QMailMessagePartContainer::MultipartNone);
    QCOMPARE(message.body().data(), QStringLiteral("<b>x</b>"));
    QVERIFY(!message.hasAttachments());
}

void tst_QMailMessage::textBodyOfMultipartIsReplacedInPlace()
{
    QMailMessage message = QMailMessage::fromRfc2822(fixture("alternative-attachments.eml"));
    // The message is already multipart here, so the new text has to replace the plain text inside
    // it. The checks below make sure that the HTML version and both attachments are left alone.
    message.setPlainTextBody(QMailMessageBody::fromData(QStringLiteral("neu"), QMailMessageContentType("text/plain"),
                                                        QMailMessageBody::EightBit));
    QCOMPARE(message.findPlainTextContainer()->body().data(), QStringLiteral("neu"));
    QCOMPARE(message.findAttachmentLocations().size(), 2);
    QCOMPARE(message.findHtmlContainer()->body().data(), QStringLiteral("<p>Grüße aus München</p>"));
}

void tst_QMailMessage::binaryBodiesAreSentSafely()
{
    QMailMessage message;
    message.setBody(QMailMessageBody::fromData(QStringLiteral("häh"), QMailMessageContentType(),
                                               QMailMessageBody::EightBit));
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once. The eight bytes include 0xFF and a CR LF pair, which a plain text transfer
    // could alter.
    const QByteArray binary("\x00\xff\r\nPK\x03\x04", 8);
    // The bytes are handed over as they are, with no transfer encoding, so base64 has to be chosen
    // when the message is written for sending.
    message.setAttachments({QMailMessagePart::fromData(binary, QMailMessageContentDisposition("attachment; filename=a.zip"),
                                                       QMailMessageContentType("application/zip"),
                                                       QMailMessageBody::NoEncoding, QMailMessageBody::AlreadyEncoded)});
    const QByteArray sent = message.toRfc2822(QMailMessage::TransmissionFormat);
    QVERIFY(sent.contains("Content-Transfer-Encoding: base64"));
    const QMailMessage again = QMailMessage::fromRfc2822(sent);
    QCOMPARE(again.partAt(again.findAttachmentLocations().first()).body().data(QMailMessageBody::Decoded), binary);
    // Text with no type but a charset stays readable.
    QCOMPARE(again.findPlainTextContainer()->body().data(), QStringLiteral("häh"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_QMailMessage)
#include "tst_qmailmessage.moc"

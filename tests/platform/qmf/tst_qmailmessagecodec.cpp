/*
 * Checks how mail turns into RFC 2822 text and back: line breaks, quoted-printable bodies, leading
 * empty lines, forwarded messages and header values. Tests that build a message write it with
 * toRfc2822 and look at the bytes or at what fromRfc2822 makes of them; two others parse text
 * given as literals or as a fixture. A function ending in _data fills the table for the test it is
 * named after, which Qt Test then runs once per row. The helpers strayLineBreak and partText work
 * on the raw bytes, so a mistake shared by writer and reader can't cancel itself out. The
 * forwarding test also writes to the message store, as it refers to a stored message by id.
 */
#include "mailtexts.h"

#include <qmailaccount.h>
#include <qmailmessage.h>
#include <qmailstore.h>

#include <QFile>
#include <QTest>

namespace {

// A file that can't be opened gives an empty array, not a failure here; the test that uses it then
// fails at its first comparison, the subject.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(EAS_FIXTURES_DIR "/mime/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the wire breaks a line other than with one CR and one LF.
int strayLineBreak(const QByteArray &wire)
{
    for (int i = 0; i < wire.size(); ++i) {
        // An LF at the very start, or with no CR before it: "a\nb" gives 1. The test for i == 0
        // has to come first, as it keeps at(i - 1) inside the array.
        if (wire.at(i) == '\n' && (i == 0 || wire.at(i - 1) != '\r'))
            return i;
        // A doubled CR: "a\r\r\nb" gives 3, the place of the LF. Such a break passes the check
        // above, since one CR does stand before the LF.
        if (wire.at(i) == '\n' && i > 1 && wire.at(i - 2) == '\r')
            return i;
    }
    // A CR with no LF after it isn't reported, as the loop stops at LFs alone; a caller that minds
    // bare CRs has to count them itself.
    return -1;
}

// The text of the n-th part (from 1) of a multipart text with this boundary.
QByteArray partText(const QByteArray &text, const QByteArray &boundary, int n)
{
    // Splitting at LF leaves the CR at the end of each line, so adding the LF back below restores
    // the part's bytes as they were on the wire.
    const QList<QByteArray> pieces = text.split('\n');
    QByteArray part;
    int index = 0;
    for (const QByteArray &line : pieces) {
        // What comes before the first delimiter, the head included, has index 0. The closing
        // "--b--" matches as well and raises the index, so the last part ends there and doesn't
        // run on into what follows it.
        if (line.startsWith("--" + boundary))
            ++index;
        else if (index == n)
            part += line + '\n';
    }
    return part;
}

} // namespace

class tst_QMailMessageCodec : public QObject
{
    Q_OBJECT
private slots:
    void lineBreaksGoOutAsOneCrLf_data();
    void lineBreaksGoOutAsOneCrLf();
    void quotedPrintableKeepsEveryByte_data();
    void quotedPrintableKeepsEveryByte();
    void textFromTheServerReadsAsItIs_data();
    void textFromTheServerReadsAsItIs();
    void forwardedMessageGoesOutAsItIs();
    void mailSentByEarlierBuildsReadsAsBefore();
    void headerValuesStayInTheirField_data();
    void headerValuesStayInTheirField();
};

// Crosses 8 texts with 6 encodings, 48 rows in all, named such as "crlf-7bit".
void tst_QMailMessageCodec::lineBreaksGoOutAsOneCrLf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("encoding");
    // The body as read back: line breaks as LF, but base64 keeps every byte.
    QTest::addColumn<QByteArray>("read");

    // A lone CR is no line break here: "net\r12" is expected back unchanged under each encoding,
    // whereas CRLF and LF are two spellings of one break.
    const QList<QPair<const char *, QByteArray>> texts = {
        {"lf", "Dear Bo,\nthe figures\nfollow"},
        {"crlf", "Dear Bo,\r\nthe figures\r\nfollow"},
        {"lone-cr", "net\r12\rgross"},
        {"mixed", "Dear Bo,\r\nthe figures:\nnet\r12"},
        // The first empty line is the body's, not the end of the head.
        {"leading-empty-line", "\r\nDear Bo,\r\nthe figures"},
        {"leading-empty-lines", "\n\nDear Bo,\nthe figures\n"},
        {"only-a-line-break", "\r\n"},
        {"only-blanks", " \t"},
    };
    const QList<QPair<const char *, QMailMessageBody::TransferEncoding>> encodings = {
        {"none", QMailMessageBody::NoEncoding},      {"7bit", QMailMessageBody::SevenBit},
        {"8bit", QMailMessageBody::EightBit},        {"base64", QMailMessageBody::Base64},
        {"quoted-printable", QMailMessageBody::QuotedPrintable}, {"binary", QMailMessageBody::Binary},
    };
    for (const auto &text : texts) {
        for (const auto &encoding : encodings) {
            QByteArray read = text.second;
            // "Dear Bo,\r\nthe figures:\nnet\r12" is expected as "Dear Bo,\nthe
            // figures:\nnet\r12": the CRLF shrinks to LF, the lone CR stays. Base64 rows skip this
            // and compare with the original bytes.
            if (encoding.second != QMailMessageBody::Base64)
                read.replace("\r\n", "\n");
            // The encoding travels as an int because the column is declared as one; the test casts
            // it back to the enum.
            QTest::addRow("%s-%s", text.first, encoding.first) << text.second << int(encoding.second) << read;
        }
    }
}

void tst_QMailMessageCodec::lineBreaksGoOutAsOneCrLf()
{
    QFETCH(QByteArray, text);
    QFETCH(int, encoding);
    QFETCH(QByteArray, read);

    QMailMessage message;
    message.setSubject(QStringLiteral("Figures"));
    message.setBody(QMailMessageBody::fromData(text, QMailMessageContentType("text/plain; charset=utf-8"),
                                               QMailMessageBody::TransferEncoding(encoding)));

    const QByteArray sent = message.toRfc2822(QMailMessage::TransmissionFormat);
    const int stray = strayLineBreak(sent);
    // On failure this shows up to 40 bytes from around the bad break, percent-encoded so that CR
    // and LF can be seen as %0D and %0A. qMax keeps the start at 0 when the break lies within the
    // first 20 bytes.
    QVERIFY2(stray < 0, sent.mid(qMax(stray - 20, 0), 40).toPercentEncoding().constData());
    QCOMPARE(QMailMessage::fromRfc2822(sent).body().data(QMailMessageBody::Decoded), read);
    // The storage form is held to the round trip alone; its line breaks aren't checked, as it
    // isn't what goes over the wire.
    const QByteArray stored = message.toRfc2822(QMailMessage::StorageFormat);
    QCOMPARE(QMailMessage::fromRfc2822(stored).body().data(QMailMessageBody::Decoded), read);
}

// The rows give the input alone; the test works out the expected text itself by turning CRLF into
// LF.
void tst_QMailMessageCodec::quotedPrintableKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("final-crlf") << QByteArray("Dear Bo,\r\nthe figures\r\n");
    QTest::newRow("final-lf") << QByteArray("Dear Bo,\nthe figures\n");
    QTest::newRow("two-final-breaks") << QByteArray("Dear Bo,\r\n\r\n");
    QTest::newRow("no-final-break") << QByteArray("Dear Bo,\r\nthe figures");
    // Longer than a line may be: broken with soft line breaks.
    QTest::newRow("soft-line-breaks") << QByteArray("net " + QByteArray(90, 'x') + " gross " + QByteArray(80, 'y')
                                                    + "\r\n" + QByteArray(100, 'z'));
    // 150 characters don't fit in one line of 76, so at least one soft break is needed, and the
    // real break at the end must not be mistaken for another.
    QTest::newRow("soft-line-breaks-final-break") << QByteArray(QByteArray(150, 'x') + "\r\n");
    // An unescaped "=" at the end of a line would read as a soft line break and vanish together
    // with the break after it, so it has to go out as =3D.
    QTest::newRow("equals-at-the-end") << QByteArray("net=12\r\ngross=");
    QTest::newRow("equals-before-the-final-break") << QByteArray("gross=\r\n");
    // A quoted-printable decoder drops blanks at the end of a line as padding added in transit, so
    // a space or tab before a break has to be encoded to survive.
    QTest::newRow("space-before-a-break") << QByteArray("net \r\ngross\t\nend \r\n");
    QTest::newRow("space-at-the-end") << QByteArray("regards ");
    QTest::newRow("non-ascii") << QByteArray("Grüße aus München\r\n€ 12\r\n");
    QTest::newRow("only-crlf") << QByteArray("\r\n");
    QTest::newRow("only-lf") << QByteArray("\n");
    QTest::newRow("only-line-breaks") << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("leading-empty-line") << QByteArray("\r\nDear Bo,\r\n");
    QTest::newRow("only-blanks") << QByteArray(" \t \r\n \r\n");
}

// The body comes back as it was given, its final line break too, through
// its own encoding and through a whole message; line breaks read back as
// LF, as every text's do.
void tst_QMailMessageCodec::quotedPrintableKeepsEveryByte()
{
    QFETCH(QByteArray, text);
    const QMailMessageContentType type("text/plain; charset=utf-8");
    // The expected text, with the same rule as in the line break test: CRLF reads back as LF, all
    // else byte for byte.
    QByteArray read = text;
    read.replace("\r\n", "\n");

    const QMailMessageBody body = QMailMessageBody::fromData(text, type, QMailMessageBody::QuotedPrintable);
    const QByteArray encoded = body.data(QMailMessageBody::Encoded);
    // Quoted-printable allows 76 characters in a line, the "=" of a soft break included. The split
    // is at LF, so a CR before it would count towards the 76 here.
    for (const QByteArray &line : encoded.split('\n'))
        QVERIFY2(line.size() <= 76, encoded.constData());
    // AlreadyEncoded says that the bytes are in quoted-printable form. Without it they would be
    // encoded a second time, "=3D" becoming "=3D3D", and decoding would give back the encoded text
    // instead of the original.
    QCOMPARE(QMailMessageBody::fromData(encoded, type, QMailMessageBody::QuotedPrintable,
                                        QMailMessageBody::AlreadyEncoded).data(QMailMessageBody::Decoded),
             read);

    QMailMessage message;
    message.setSubject(QStringLiteral("Figures"));
    message.setBody(body);
    // One message is written in both forms in turn, so the first writing must not alter the body
    // that the second one reads.
    for (const auto format : {QMailMessage::TransmissionFormat, QMailMessage::StorageFormat}) {
        const QByteArray written = message.toRfc2822(format);
        QCOMPARE(QMailMessage::fromRfc2822(written).body().data(QMailMessageBody::Decoded), read);
    }
}

void tst_QMailMessageCodec::textFromTheServerReadsAsItIs_data()
{
    QTest::addColumn<QByteArray>("mime");
    // The decoded body of each leaf, in order.
    QTest::addColumn<QList<QByteArray>>("bodies");

    // The head is left open, without its closing empty line, so that each row can add its own
    // content fields and decide what follows them.
    const QByteArray head("From: carol@example.test\r\nSubject: Figures\r\nMIME-Version: 1.0\r\n");
    const QByteArray plain("Content-Type: text/plain; charset=utf-8\r\n");
    const QByteArray qp(plain + "Content-Transfer-Encoding: quoted-printable\r\n");
    // Unlike plain and qp, this ends with the empty line that closes the head, so a row goes
    // straight on with "--b".
    const QByteArray mixed("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n");

    // The first CRLF after the fields closes the head and the second is the body's own empty line,
    // hence "\nDear Bo,\n".
    QTest::newRow("leading-empty-line") << head + plain + "\r\n\r\nDear Bo,\r\n" << QList<QByteArray>{"\nDear Bo,\n"};
    // Of the four LFs, one ends the field and one closes the head; the two left over belong to the
    // body.
    QTest::newRow("lf-line-breaks") << QByteArray("Subject: Figures\nContent-Type: text/plain\n\n\n\nDear Bo")
                                    << QList<QByteArray>{"\n\nDear Bo"};
    QTest::newRow("empty") << head + plain + "\r\n" << QList<QByteArray>{""};
    QTest::newRow("only-a-line-break") << head + plain + "\r\n\r\n" << QList<QByteArray>{"\n"};
    QTest::newRow("quoted-printable-only-a-line-break") << head + qp + "\r\n\r\n" << QList<QByteArray>{"\n"};
    // The body ends with "=" and a line break, a soft break, so no LF is expected at the end. The
    // expected literal is cut in two before the "e", which would otherwise be read as one more
    // digit of the escape \x9f.
    QTest::newRow("quoted-printable-leading-empty-line")
            << head + qp + "\r\n\r\nGr=C3=BC=C3=9Fe=\r\n" << QList<QByteArray>{"\nGr\xc3\xbc\xc3\x9f" "e"};
    // A delimiter's line break is its own, not the part's.
    QTest::newRow("parts-of-empty-lines")
            << head + mixed + "--b\r\n" + plain + "\r\n\r\n\r\n--b\r\n" + plain + "\r\n\r\nDear Bo\r\n--b\r\n" + qp
                       + "\r\n\r\n\r\n--b--\r\n"
            << QList<QByteArray>{"\n", "\nDear Bo", "\n"};
    // The first empty line after the delimiter closes a head with no fields, the second is the
    // body's, and the CRLF before "--b--" belongs to the delimiter.
    QTest::newRow("part-without-head") << head + mixed + "--b\r\n\r\n\r\nDear Bo\r\n--b--\r\n"
                                       << QList<QByteArray>{"\nDear Bo"};
}

// What the server sent is what the body holds: an empty line it starts with
// is the body's own.
void tst_QMailMessageCodec::textFromTheServerReadsAsItIs()
{
    QFETCH(QByteArray, mime);
    QFETCH(QList<QByteArray>, bodies);

    const QMailMessage message = QMailMessage::fromRfc2822(mime);
    // All rows carry this subject, so a head that was cut short or read as body shows up before
    // the bodies are compared.
    QCOMPARE(message.subject(), QStringLiteral("Figures"));
    QList<QByteArray> read;
    // A message without parts is its own single leaf. Parts are read one level deep, which is as
    // far as the rows nest them.
    if (message.partCount() == 0)
        read.append(message.body().data(QMailMessageBody::Decoded));
    for (uint i = 0; i < message.partCount(); ++i)
        read.append(message.partAt(i).body().data(QMailMessageBody::Decoded));
    QCOMPARE(read, bodies);
}

// A message forwarded whole is written out in transmission form inside the
// forwarding one: its lines stay as they are.
void tst_QMailMessageCodec::forwardedMessageGoesOutAsItIs()
{
    QMailStore *store = QMailStore::instance();
    QMailAccount account;
    account.setName(QStringLiteral("codec"));
    // Adding the account gives it the id which the original needs as its parent below.
    QVERIFY(store->addAccount(&account));
    QMailMessage original;
    original.setParentAccountId(account.id());
    original.setSubject(QStringLiteral("Figures"));
    original.setBody(QMailMessageBody::fromData(QByteArray("Dear Bo,\r\nthe figures\r\n"),
                                                QMailMessageContentType("text/plain; charset=utf-8"),
                                                QMailMessageBody::EightBit));
    // The original has to be stored before the forward is built, since the reference part is made
    // from the id it gets here.
    QVERIFY(store->addMessage(&original));

    QMailMessage forward;
    forward.setSubject(QStringLiteral("Fwd: Figures"));
    forward.setMultipartType(QMailMessagePartContainer::MultipartMixed);
    forward.appendPart(QMailMessagePart::fromMessageReference(
            original.id(), QMailMessageContentDisposition(QMailMessageContentDisposition::Attachment),
            QMailMessageContentType("message/rfc822"), QMailMessageBody::EightBit));
    const QByteArray sent = forward.toRfc2822(QMailMessage::TransmissionFormat);

    // The inner text already has CRLF breaks. Were they converted once more with the outer
    // message, they would come out as CR CR LF, which strayLineBreak reports.
    const int stray = strayLineBreak(sent);
    QVERIFY2(stray < 0, sent.mid(qMax(stray - 20, 0), 40).toPercentEncoding().constData());
    // The original's own transmission form has to appear in the forward as one unbroken run of
    // bytes, head and body alike.
    QVERIFY(sent.contains(original.toRfc2822(QMailMessage::TransmissionFormat)));
}

// Earlier builds sent a line break that was already CRLF with a second CR;
// such mail, as the server keeps it, reads as it did then.
void tst_QMailMessageCodec::mailSentByEarlierBuildsReadsAsBefore()
{
    const QMailMessage message = QMailMessage::fromRfc2822(fixture("doubled-cr-sent.eml"));
    QCOMPARE(message.subject(), QStringLiteral("Line breaks"));
    QCOMPARE(message.partCount(), 3u);
    // The first and third parts keep their CRLFs and the middle one reads with LF, so the expected
    // texts are spelled out and not derived by one rule as in the other tests.
    const QByteArray text("Dear Bo,\r\nthe figures:\nnet\r12\r\nKind regards\r\n");
    QCOMPARE(message.partAt(0).body().data(QMailMessageBody::Decoded), text);
    QCOMPARE(message.partAt(1).body().data(QMailMessageBody::Decoded),
             QByteArray("Dear Bo,\nthe figures:\nnet\r12\nKind regards\n"));
    QCOMPARE(message.partAt(2).body().data(QMailMessageBody::Decoded), text);
}

// Each value tries to end its field early and start another, or to end the head. A field that got
// through would show up as a Bcc, a second To or a body.
void tst_QMailMessageCodec::headerValuesStayInTheirField_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("cr") << QStringLiteral("Planning\rBcc: eve@evil.test");
    QTest::newRow("lf") << QStringLiteral("Planning\nBcc: eve@evil.test");
    QTest::newRow("crlf-bcc") << QStringLiteral("Accepted: Planning\r\nBcc: eve@evil.test");
    QTest::newRow("lf-to") << QStringLiteral("Planning\nTo: mallory@evil.test");
    // The length has to be passed, because a conversion from a plain C string would stop at the
    // NUL and leave just "Planning".
    QTest::newRow("nul") << QString::fromLatin1("Planning\0Bcc: eve@evil.test", 28);
    QTest::newRow("empty-line-ends-the-head") << QStringLiteral("Planning\r\n\r\nA body of the sender's");
    QTest::newRow("non-ascii") << QStringLiteral("Planung Süd\r\nBcc: eve@evil.test");
    // The words and the spaces between them come to 849 characters, long enough to show what
    // folding does to a value that also holds a line break.
    QStringList words;
    for (int i = 0; i < 120; ++i)
        words.append(QStringLiteral("word%1").arg(i));
    QTest::newRow("long") << words.join(QLatin1Char(' ')) + QStringLiteral("\nBcc: eve@evil.test");
}

// A header value with line breaks stays one field of its own: the head
// holds the fields the message has, no line longer than the limit, and
// reads back with each line break as a space.
void tst_QMailMessageCodec::headerValuesStayInTheirField()
{
    QFETCH(QString, value);
    QMailMessage message;
    message.setFrom(QMailAddress(value, QStringLiteral("jo@example.test")));
    message.setTo(QList<QMailAddress>{QMailAddress(value, QStringLiteral("carol@example.test"))});
    message.setSubject(value);
    // setHeaderField and appendHeaderField are two ways into the head, so the value goes through
    // both.
    message.setHeaderField(QStringLiteral("X-Note"), value);
    message.appendHeaderField(QStringLiteral("X-Trace"), value);
    message.setMultipartType(QMailMessagePartContainer::MultipartMixed);
    message.appendPart(QMailMessagePart::fromData(QByteArray("Agenda\r\n"),
                                                  QMailMessageContentDisposition(QMailMessageContentDisposition::None),
                                                  QMailMessageContentType("text/plain; charset=utf-8"),
                                                  QMailMessageBody::SevenBit));
    QMailMessageContentDisposition disposition(QMailMessageContentDisposition::Attachment);
    // The file name is a value in the head of a part, not of the message, and is checked
    // separately below.
    disposition.setFilename(value.toUtf8());
    message.appendPart(QMailMessagePart::fromData(QByteArray("1,2\r\n"), disposition,
                                                  QMailMessageContentType("text/csv"), QMailMessageBody::Base64));

    const QByteArray sent = message.toRfc2822(QMailMessage::TransmissionFormat);
    // The whole list is compared, so an extra field fails the test as surely as a missing or
    // misplaced one.
    QCOMPARE(MailTexts::headFieldNames(sent), (QList<QByteArray>{"From", "To", "Subject", "MIME-Version", "X-Note",
                                                                 "X-Trace", "Content-Type"}));
    const QMailMessage read = QMailMessage::fromRfc2822(sent);
    // The writer chooses the boundary, so it is taken from the message read back. partText counts
    // from 1: its part 2 is partAt(1), the attachment.
    QCOMPARE(MailTexts::headFieldNames(partText(sent, read.contentType().boundary(), 2)),
             (QList<QByteArray>{"Content-Disposition", "Content-Type", "Content-Transfer-Encoding"}));
    // 998 is the standard's limit for a line without its CRLF; the CR left over from the split is
    // counted here too, which makes the check stricter by one.
    for (const QByteArray &line : sent.split('\n'))
        QVERIFY2(line.size() <= 998, line.left(80).constData());
    const int stray = strayLineBreak(sent);
    QVERIFY2(stray < 0, sent.mid(qMax(stray - 20, 0), 40).toPercentEncoding().constData());
    // A bare CR ends a line for some readers.
    QCOMPARE(sent.count('\r'), sent.count("\r\n"));

    // CRLF is replaced first so that it becomes one space, not two: "Planning\r\nBcc: x" turns
    // into "Planning Bcc: x". The NUL needs its own step because simplified() doesn't treat it as
    // white space. Both sides are simplified, so extra blanks from folding don't matter.
    const QString oneLine = QString(value).replace(QLatin1String("\r\n"), QLatin1String(" "))
                                    .replace(QLatin1Char('\r'), QLatin1Char(' '))
                                    .replace(QLatin1Char('\n'), QLatin1Char(' '))
                                    .replace(QChar(0), QLatin1Char(' '))
                                    .simplified();
    QCOMPARE(read.subject().simplified(), oneLine);
    QCOMPARE(read.from().name().simplified(), oneLine);
    // The name is copied from the result, so this checks that there is one recipient and that its
    // address is right; a second one taken from the value would fail it.
    QCOMPARE(read.to(), QList<QMailAddress>{QMailAddress(read.to().value(0).name(), QStringLiteral("carol@example.test"))});
    QCOMPARE(read.bcc(), QList<QMailAddress>());
    QCOMPARE(read.partCount(), 2u);
    QCOMPARE(QString::fromUtf8(read.partAt(1).contentDisposition().filename()).simplified(), oneLine);
}

// The moc output is included below because the class with Q_OBJECT is declared in this .cpp and
// not in a header.
QTEST_GUILESS_MAIN(tst_QMailMessageCodec)
#include "tst_qmailmessagecodec.moc"

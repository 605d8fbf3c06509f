// Parses a Sync reply of 500 mails with bodies into the item model and sets
// the time beside libwbxml2's bare pass over the same bytes: the library's
// parser with callbacks that do nothing. The bare pass runs twice: with the
// library's own ActiveSync table, the library as it comes, and with the
// table the parser gives it, whose order makes the library's element
// look-ups shorter; the second is the floor under the parser's own work.
// Prints the median of each over the rounds (argument 1, default 30), items
// per second, and the ratios.

#include "eastags.h"
#include "syncresponseparser.h"
#include "wbxmlparserbase.h"
#include "wbxmlencoder.h"
#include "wbxmllib_p.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

using namespace EasTag;

namespace {

// Sets both the number of mails encoded and the number main() demands back from the parser.
const int kMails = 500;

// A tag constant holds code page and token in one number; page() and token() take it apart for the
// encoder. The current node stays as it was, so calls in a row write siblings.
void text(WbxmlEncoder &encoder, quint32 tag, const QString &value)
{
    encoder.appendTextElement(page(tag), token(tag), value);
}

// Passing true makes the new element the current node: what follows goes inside it until
// setCurrentNodeToParent() is called. Each open() within a mail therefore needs its own step back.
void open(WbxmlEncoder &encoder, quint32 tag)
{
    encoder.appendElement(page(tag), token(tag), true);
}

// A reply shaped like a real server's first window of an inbox.
QByteArray syncReply()
{
    // Twelve paragraphs, built once and used as the body of every mail, so the mails differ in
    // their short fields and attachments only.
    QString paragraph;
    for (int i = 0; i < 12; ++i)
        paragraph += QStringLiteral("<p>Line %1 of the report: numbers, plans and the next steps for the team.</p>\n").arg(i);
    const QString html = QStringLiteral("<html><body>") + paragraph + QStringLiteral("</body></html>");

    WbxmlEncoder encoder;
    // These outer elements and Commands get no step back: nothing follows them, and encoded() is
    // called with Commands still the current node.
    open(encoder, AirSyncSync);
    open(encoder, AirSyncCollections);
    open(encoder, AirSyncCollection);
    text(encoder, AirSyncClass, QStringLiteral("Email"));
    text(encoder, AirSyncSyncKey, QStringLiteral("1-501"));
    text(encoder, AirSyncCollectionId, QStringLiteral("mail%2F89b1270329281d6be725000083ecc375"));
    text(encoder, AirSyncStatus, QStringLiteral("1"));
    // An empty element: with false it does not become the current node, so Commands below is its
    // sibling and not its child.
    encoder.appendElement(page(AirSyncMoreAvailable), token(AirSyncMoreAvailable), false);
    open(encoder, AirSyncCommands);
    for (int i = 1; i <= kMails; ++i) {
        open(encoder, AirSyncAdd);
        text(encoder, AirSyncServerId, QString::number(i));
        open(encoder, AirSyncApplicationData);
        text(encoder, EmailTo, QStringLiteral("\"Dave Dunn\" <dave@example.test>"));
        text(encoder, EmailDisplayTo, QStringLiteral("Dave Dunn"));
        text(encoder, EmailFrom, QStringLiteral("\"Bob Berg\" <bob@example.test>"));
        text(encoder, EmailSubject, QStringLiteral("Report %1 of %2").arg(i).arg(kMails));
        text(encoder, EmailThreadTopic, QStringLiteral("Report %1").arg(i));
        // The minute wraps at 60 and is padded to two digits: mail 7 gets 00:07, mail 60 gets
        // 00:00 and mail 61 gets 00:01.
        text(encoder, EmailDateReceived, QStringLiteral("2024-01-01T00:%1:00.000Z").arg(i % 60, 2, 10, QLatin1Char('0')));
        text(encoder, EmailImportance, QStringLiteral("1"));
        text(encoder, EmailRead, QString::number(i % 2));
        text(encoder, EmailMessageClass, QStringLiteral("IPM.Note"));
        text(encoder, EmailContentClass, QStringLiteral("urn:content-classes:message"));
        text(encoder, EmailInternetCPID, QStringLiteral("65001"));
        open(encoder, AirSyncBaseBody);
        text(encoder, AirSyncBaseType, QStringLiteral("2"));
        text(encoder, AirSyncBaseTruncated, QStringLiteral("0"));
        text(encoder, AirSyncBaseData, html);
        // Counted in UTF-8 bytes, the form the text has on the wire, not in QString's UTF-16
        // units.
        text(encoder, AirSyncBaseEstimatedDataSize, QString::number(html.toUtf8().size()));
        encoder.setCurrentNodeToParent();
        // One attachment in every fifth mail, 100 among the 500.
        if (i % 5 == 0) {
            open(encoder, AirSyncBaseAttachments);
            open(encoder, AirSyncBaseAttachment);
            text(encoder, AirSyncBaseDisplayName, QStringLiteral("notes-%1.txt").arg(i));
            text(encoder, AirSyncBaseFileReference, QStringLiteral("mail/INBOX/%1/2").arg(i));
            text(encoder, AirSyncBaseMethod, QStringLiteral("1"));
            text(encoder, AirSyncBaseEstimatedDataSize, QStringLiteral("4096"));
            // Two steps back, out of Attachment and then Attachments, so that the flag below is
            // again a child of ApplicationData.
            encoder.setCurrentNodeToParent();
            encoder.setCurrentNodeToParent();
        }
        open(encoder, EmailFlag);
        // Every third mail carries status 2, the others 0, so the element is there in each mail.
        text(encoder, EmailFlagStatus, QString::number(i % 3 == 0 ? 2 : 0));
        encoder.setCurrentNodeToParent();
        // Written as bytes and not as text, always 16 of them: mail 42 gives fourteen '0'
        // characters followed by "42".
        encoder.appendByteArrayElement(page(Email2ConversationId), token(Email2ConversationId),
                                       QByteArray::number(i).rightJustified(16, '0'));
        text(encoder, Email2LastVerbExecuted, QStringLiteral("0"));
        text(encoder, AirSyncBaseNativeBodyType, QStringLiteral("2"));
        encoder.setCurrentNodeToParent(); // ApplicationData
        encoder.setCurrentNodeToParent(); // Add
    }
    return encoder.encoded();
}

// libwbxml2's parser over the bytes with this table, every callback empty.
bool barePass(const QByteArray &wbxml, const WBXMLLangEntry *table)
{
    // The slots are, in order, start and end of document, start and end of element, characters,
    // and processing instruction. Empty functions instead of null pointers keep the cost of the
    // calls in the measured time. Lambdas without captures convert to the plain function pointers
    // the C library wants.
    static WBXMLContentHandler handler = {
        [](void *, WBXMLCharsetMIBEnum, const WBXMLLangEntry *) {},
        [](void *) {},
        [](void *, WBXMLTag *, WBXMLAttribute **) {},
        [](void *, WBXMLTag *) {},
        [](void *, WB_UTINY *, WB_ULONG, WB_ULONG) {},
        [](void *, const WB_UTINY *, WB_UTINY *) {},
    };
    // Creating and destroying the parser belongs to the measured pass, just as main() times the
    // construction of SyncResponseParser.
    WBXMLParser *parser = wbxml_parser_create();
    if (!parser)
        return false;
    wbxml_parser_set_language(parser, WBXML_LANG_AIRSYNC);
    // The table is the one thing in which the two bare passes differ, so the gap between their
    // times comes from element look-ups.
    wbxml_parser_set_main_table(parser, table);
    wbxml_parser_set_content_handler(parser, &handler);
    // The caller's bytes, as the parser hands them: the library copies them itself.
    const bool ok = wbxml_parser_parse(parser, reinterpret_cast<WB_UTINY *>(const_cast<char *>(wbxml.constData())),
                                       static_cast<WB_ULONG>(wbxml.size())) == WBXML_OK;
    // Reached whether parsing worked or not; the result is already in ok, so the parser can go.
    wbxml_parser_destroy(parser);
    return ok;
}

// Works on a copy and needs at least one value. The default 30 rounds give index 15, the 16th
// smallest time.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    QTextStream out(stdout);

    // Encoded once, outside the clock, so that all passes of all rounds read the same bytes.
    const QByteArray reply = syncReply();
    QList<double> parseRuns;
    QList<double> bareRuns;
    QList<double> orderedRuns;
    const WBXMLLangEntry *stockTable = wbxml_tables_get_table(WBXML_LANG_AIRSYNC);
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // A new parser each round, so no collections carry over from the round before. The time
        // covers its construction, the parse and fetching the collections.
        SyncResponseParser parser;
        parser.parse(reply);
        const QList<SyncCollection> collections = parser.collections();
        parseRuns << timer.nsecsElapsed() / 1e6;
        // Checked after the time is taken. A reply read only in part would look fast, so anything
        // but one collection with all 500 mails ends the run.
        if (!parser.ready() || collections.size() != 1 || collections.first().addedEmails().size() != kMails) {
            out << "the reply was not read whole\n";
            return 1;
        }

        // The bare passes run in the same round as the full parse, so a change in the machine's
        // load touches all three lists alike.
        timer.restart();
        const bool stockRead = barePass(reply, stockTable);
        bareRuns << timer.nsecsElapsed() / 1e6;
        timer.restart();
        const bool orderedRead = barePass(reply, WbxmlParserBase::language());
        orderedRuns << timer.nsecsElapsed() / 1e6;
        // Both results are looked at only after both times are stored, which keeps the check out
        // of them.
        if (!stockRead || !orderedRead) {
            out << "libwbxml2 could not parse the reply\n";
            return 1;
        }
    }

    const double parseMs = median(parseRuns);
    const double bareMs = median(bareRuns);
    const double orderedMs = median(orderedRuns);
    out << "Sync reply: " << kMails << " mails with bodies, " << reply.size() << " bytes of WBXML, "
        << rounds << " rounds (medians)\n";
    // The rate divides by seconds: a median of 25 ms for 500 mails prints 20000 items/s.
    out << QStringLiteral("parse into items:         %1 ms, %2 items/s\n")
               .arg(parseMs, 0, 'f', 2)
               .arg(kMails / (parseMs / 1000.0), 0, 'f', 0);
    out << QStringLiteral("libwbxml2 bare pass:      %1 ms with its own table, %2 ms with the parser's\n")
               .arg(bareMs, 0, 'f', 2)
               .arg(orderedMs, 0, 'f', 2);
    // The first ratio is against the library with its own table, the second against the same table
    // the parser uses; 1.30 means 30 percent on top of the bare pass.
    out << QStringLiteral("parse / bare pass:        %1 (goal: at most 1.3)\n").arg(parseMs / bareMs, 0, 'f', 2);
    out << QStringLiteral("parse / same-table pass:  %1\n").arg(parseMs / orderedMs, 0, 'f', 2);
    return 0;
}

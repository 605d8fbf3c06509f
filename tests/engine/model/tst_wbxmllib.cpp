// Proves the codec's own declarations of libwbxml2 (wbxmllib_p.h) against the
// installed library: documents built through them must read back through the
// library's public conversion functions, and the other way round.

#include "wbxmlfixtures.h"
#include "wbxmllib_p.h"

#include <QtTest>

namespace {

const WBXMLLangEntry *airSync()
{
    return wbxml_tables_get_table(WBXML_LANG_AIRSYNC);
}

// Matches on name and code page together, since ActiveSync reuses element names across pages. The
// table ends at the entry whose xmlName is null. Returns nullptr when no entry fits.
const WBXMLTagEntry *entryNamed(const char *name, int codePage)
{
    for (const WBXMLTagEntry *entry = airSync()->tagTable; entry->xmlName; ++entry) {
        if (qstrcmp(entry->xmlName, name) == 0 && entry->wbxmlCodePage == codePage)
            return entry;
    }
    return nullptr;
}

// Serializes the tree and leaves it with the caller, who still has to destroy it. An empty array
// means the library reported an error.
QByteArray toWbxml(WBXMLTree *tree)
{
    WBXMLGenWBXMLParams params;
    params.wbxml_version = WBXML_VERSION_13;
    // Keeps the blanks around text, so " 7 " is written as 20 37 20.
    params.keep_ignorable_ws = TRUE;
    // Without a string table the header's fourth byte is 00 and text is written inline.
    params.use_strtbl = FALSE;
    // Writes the public id as 01 (unknown), so the header reads 03 01 6a 00 and doesn't name the
    // document type.
    params.produce_anonymous = TRUE;
    WB_UTINY *output = nullptr;
    WB_ULONG length = 0;
    if (wbxml_tree_to_wbxml(tree, &output, &length, &params) != WBXML_OK)
        return QByteArray();
    // Copied by length, because WBXML contains zero bytes, and before the buffer is freed on the
    // next line.
    const QByteArray result(reinterpret_cast<const char *>(output), int(length));
    wbxml_free(output);
    return result;
}

// Records the library parser's callbacks as text.
struct Recorder {
    QStringList events;
};

// The tag's type decides which union member may be read: a literal holds its name in a buffer, any
// other tag points to a table entry. The latter gives name, page and token in decimal, such as
// "SyncKey 0/11".
QString tagText(const WBXMLTag *tag)
{
    if (tag->type == WBXML_VALUE_LITERAL) {
        return QStringLiteral("literal:")
            + QString::fromUtf8(reinterpret_cast<const char *>(wbxml_buffer_get_cstr(tag->u.literal)),
                                int(wbxml_buffer_len(tag->u.literal)));
    }
    return QStringLiteral("%1 %2/%3")
        .arg(QString::fromLatin1(tag->u.token->xmlName))
        .arg(tag->u.token->wbxmlCodePage)
        .arg(tag->u.token->wbxmlToken);
}

// A document without a known language is recorded with 0 as its language id.
void recordStartDocument(void *context, WBXMLCharsetMIBEnum charset, const WBXMLLangEntry *lang)
{
    static_cast<Recorder *>(context)->events
        << QStringLiteral("start-document %1 %2").arg(int(charset)).arg(lang ? int(lang->langID) : 0);
}

void recordEndDocument(void *context)
{
    static_cast<Recorder *>(context)->events << QStringLiteral("end-document");
}

void recordStartElement(void *context, WBXMLTag *tag, WBXMLAttribute **)
{
    static_cast<Recorder *>(context)->events << QStringLiteral("<") + tagText(tag);
}

void recordEndElement(void *context, WBXMLTag *tag)
{
    static_cast<Recorder *>(context)->events << QStringLiteral("/") + tagText(tag);
}

// The text begins at the start offset within chars, not at chars itself. Hex keeps control and
// zero bytes visible in the comparison: the text "4" becomes "chars 34".
void recordCharacters(void *context, WB_UTINY *chars, WB_ULONG start, WB_ULONG length)
{
    const QByteArray bytes(reinterpret_cast<const char *>(chars) + start, int(length));
    static_cast<Recorder *>(context)->events << QStringLiteral("chars ") + QString::fromLatin1(bytes.toHex());
}

void recordPi(void *context, const WB_UTINY *, WB_UTINY *)
{
    static_cast<Recorder *>(context)->events << QStringLiteral("pi");
}

} // namespace

class tst_WbxmlLib : public QObject
{
    Q_OBJECT

private slots:
    void tagTableHasActiveSyncElements();
    void treeEncodesWhatTheConverterReads();
    void parserReadsWhatTheConverterWrites();
};

// Reads the installed library's table through the local struct declarations, so a field of the
// wrong size or in the wrong place shows up as a wrong value.
void tst_WbxmlLib::tagTableHasActiveSyncElements()
{
    const WBXMLLangEntry *language = airSync();
    QVERIFY(language);
    QCOMPARE(int(language->langID), 2401);
    // Compares pointers: both language ids must lead to the same table, not just to equal entries.
    QCOMPARE(wbxml_tables_get_table(WBXML_LANG_ACTIVESYNC)->tagTable, language->tagTable);

    const WBXMLTagEntry *first = language->tagTable;
    QCOMPARE(first->xmlName, "Sync");
    QCOMPARE(int(first->wbxmlCodePage), 0);
    QCOMPARE(int(first->wbxmlToken), 5);

    // A wrong entry size would walk into garbage long before the end.
    int count = 0;
    for (const WBXMLTagEntry *entry = first; entry->xmlName; ++entry, ++count) {
        QVERIFY2(entry->wbxmlCodePage <= 24, entry->xmlName);
        // Tokens 0 to 4 are global in WBXML, and the two top bits of a tag byte flag attributes
        // and content, which leaves 5 to 0x3F for elements.
        QVERIFY2(entry->wbxmlToken >= 5 && entry->wbxmlToken <= 0x3F, entry->xmlName);
        QVERIFY2(entry->options <= 1, entry->xmlName);
    }
    // Catches a walk that meets a null name too early and would otherwise pass with few entries
    // checked.
    QVERIFY(count > 500);

    const WBXMLTagEntry *conversationIndex = entryNamed("ConversationIndex", 22);
    QVERIFY(conversationIndex);
    QCOMPARE(int(conversationIndex->wbxmlToken), 0x0A);
    QCOMPARE(conversationIndex->options, 1u);
}

// Builds a FolderSync tree by hand, checking the node links after each step, then compares the
// encoded bytes and the converter's XML.
void tst_WbxmlLib::treeEncodesWhatTheConverterReads()
{
    WBXMLTree *tree = wbxml_tree_create(WBXML_LANG_AIRSYNC, WBXML_CHARSET_UTF_8);
    QVERIFY(tree);
    QCOMPARE(tree->lang, airSync());
    QVERIFY(!tree->root);

    WBXMLTag *tag = wbxml_tag_create_token(entryNamed("FolderSync", 7));
    QVERIFY(tag);
    // A null parent makes the element the root of the tree.
    WBXMLTreeNode *root = wbxml_tree_add_elt(tree, nullptr, tag);
    // The node keeps its own copy of the tag: root->name is still read below, after this call.
    wbxml_tag_destroy(tag);
    QVERIFY(root);
    QCOMPARE(tree->root, root);
    QCOMPARE(int(root->type), int(WBXML_TREE_ELEMENT_NODE));
    QCOMPARE(root->name->u.token, entryNamed("FolderSync", 7));
    QVERIFY(!root->parent);

    tag = wbxml_tag_create_token(entryNamed("SyncKey", 7));
    WBXMLTreeNode *syncKey = wbxml_tree_add_elt(tree, root, tag);
    wbxml_tag_destroy(tag);
    QCOMPARE(syncKey->parent, root);
    QCOMPARE(root->children, syncKey);
    WBXMLTreeNode *text = wbxml_tree_add_text(tree, syncKey, reinterpret_cast<const WB_UTINY *>(" 7 "), 3);
    QCOMPARE(text->parent, syncKey);
    QCOMPARE(int(text->type), int(WBXML_TREE_TEXT_NODE));
    QCOMPARE(wbxml_buffer_len(text->content), 3u);

    tag = wbxml_tag_create_token(entryNamed("ConversationIndex", 22));
    WBXMLTreeNode *opaque = wbxml_tree_add_elt(tree, root, tag);
    wbxml_tag_destroy(tag);
    QCOMPARE(syncKey->next, opaque);
    QCOMPARE(opaque->prev, syncKey);
    // Content under a CDATA node is written as OPAQUE with a length. An inline string would end at
    // the zero byte in 01 00 ab.
    WBXMLTreeNode *cdata = wbxml_tree_add_cdata(tree, opaque);
    QCOMPARE(int(cdata->type), int(WBXML_TREE_CDATA_NODE));
    wbxml_tree_add_text(tree, cdata, reinterpret_cast<const WB_UTINY *>("\x01\x00\xab"), 3);

    const QByteArray wbxml = toWbxml(tree);
    // Takes all nodes with it, so root, syncKey and the other node pointers are invalid from here
    // on.
    wbxml_tree_destroy(tree);

    // FolderSync 0x56 holding SyncKey 0x52 " 7 ", then page 22 ConversationIndex 0x4A with OPAQUE 3 bytes.
    QCOMPARE(wbxml.toHex(' '),
             QByteArray("03 01 6a 00 00 07 56 52 03 20 37 20 00 01 00 16 4a c3 03 01 00 ab 01 01"));
    const QString xml = EasTest::wbxmlToXml(wbxml);
    QVERIFY2(xml.contains(QLatin1String("<FolderSync xmlns=\"FolderHierarchy:\">")), qPrintable(xml));
    // The bytes hold " 7 " with its blanks; the converter trims them when it writes XML.
    QVERIFY2(xml.contains(QLatin1String("<SyncKey>7</SyncKey>")), qPrintable(xml));
    // Binary content appears as base64 in the XML: 01 00 ab is AQCr.
    QVERIFY2(xml.contains(QLatin1String("<ConversationIndex xmlns=\"Email2:\">AQCr</ConversationIndex>")),
             qPrintable(xml));
}

// Goes the other way: the converter encodes XML, and the parser's callbacks must report the same
// elements in document order.
void tst_WbxmlLib::parserReadsWhatTheConverterWrites()
{
    const QByteArray wbxml = EasTest::xmlToWbxml(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" \"http://www.microsoft.com/\">\n"
        "<Sync xmlns=\"AirSync:\" xmlns:e=\"Email2:\"><SyncKey>4</SyncKey>"
        "<e:ConversationId>AQAC</e:ConversationId><GetChanges/></Sync>");
    QVERIFY(wbxml.startsWith(QByteArray::fromHex("03016a00")));

    // Filled by position, so the callbacks must stand in the order of the struct's fields.
    WBXMLContentHandler handler = {recordStartDocument, recordEndDocument, recordStartElement,
                                   recordEndElement, recordCharacters, recordPi};
    Recorder recorder;
    WBXMLParser *parser = wbxml_parser_create();
    QVERIFY(parser);
    // The header's public id is 01 and names no language, so the parser has to be told before it
    // parses.
    QVERIFY(wbxml_parser_set_language(parser, WBXML_LANG_AIRSYNC));
    wbxml_parser_set_main_table(parser, airSync());
    wbxml_parser_set_user_data(parser, &recorder);
    wbxml_parser_set_content_handler(parser, &handler);
    // The parser wants a non-const buffer; data() detaches this copy and leaves wbxml untouched.
    QByteArray input = wbxml;
    const WBXMLError result = wbxml_parser_parse(parser, reinterpret_cast<WB_UTINY *>(input.data()),
                                                 static_cast<WB_ULONG>(input.size()));
    // Destroyed before the checks, because a failing QCOMPARE returns from the function at once.
    wbxml_parser_destroy(parser);

    QCOMPARE(int(result), int(WBXML_OK));
    // 106 is the charset number of UTF-8. AQAC arrives decoded as 01 00 02, and the empty
    // GetChanges gives a start and an end with no characters between them.
    const QStringList expected = {
        QStringLiteral("start-document 106 2401"),
        QStringLiteral("<Sync 0/5"),
        QStringLiteral("<SyncKey 0/11"),
        QStringLiteral("chars 34"),
        QStringLiteral("/SyncKey 0/11"),
        QStringLiteral("<ConversationId 22/9"),
        QStringLiteral("chars 010002"),
        QStringLiteral("/ConversationId 22/9"),
        QStringLiteral("<GetChanges 0/19"),
        QStringLiteral("/GetChanges 0/19"),
        QStringLiteral("/Sync 0/5"),
        QStringLiteral("end-document"),
    };
    QCOMPARE(recorder.events, expected);
}

QTEST_GUILESS_MAIN(tst_WbxmlLib)
#include "tst_wbxmllib.moc"

/*
 * Builds a libwbxml2 tree for one ActiveSync document, serialises it to WBXML bytes, and turns
 * such bytes back into indented XML. The element appends all go through appendElement(), which
 * resolves the code page and token with tagEntry() and hangs the new node below the given parent
 * or mCurrentNode. Text passes through carriableUtf8() first, while byte arrays bypass it and
 * travel in a CDATA node. The tree and the current node are the only state: resetTree() sets up
 * both, clear() nulls both, and after clear() nothing can be appended until resetTree() runs
 * again.
 */
#include "wbxmlencoder.h"

#include "debugtools.h"
#include "wbxmlcheck.h"
#include "wbxmllib_p.h"

namespace {

// The pointer is borrowed from the array, so the array must outlive the library call and stay
// unchanged during it.
const WB_UTINY *utiny(const QByteArray &bytes)
{
    return reinterpret_cast<const WB_UTINY *>(bytes.constData());
}

// Surrogates (0xD800 to 0xDFFF) and the noncharacters 0xFFFE and 0xFFFF fall between the ranges.
// The callers pass single UTF-16 units and must deal with surrogate pairs first, or both halves of
// a valid pair would be refused.
bool xmlCarries(uint code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
            || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The text as UTF-8 that the protocol's XML can carry whole: an inline
// string ends at its first zero byte, and XML has no place for other control
// characters nor for a lone surrogate. Those characters alone go (a lone
// surrogate becomes U+FFFD), never the text after them, and the log says so.
QByteArray carriableUtf8(const QString &text, const char *element)
{
    // Text that needs no change is converted directly, without a rebuilt copy or a log line.
    if (WbxmlEncoder::carriesExactly(text))
        return text.toUtf8();
    QString carried;
    int dropped = 0;
    int replaced = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is copied as two units, and ++i skips its low half, which the next round
        // would otherwise take for a lone surrogate. For example 'A', 0x0, 0xD83D, 'B' becomes
        // 'A', U+FFFD, 'B' with one character dropped and one replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            carried.append(c);
            carried.append(text.at(++i));
        } else if (c.isSurrogate()) {
            carried.append(QChar::ReplacementCharacter);
            ++replaced;
        } else if (!xmlCarries(c.unicode())) {
            ++dropped;
        } else {
            carried.append(c);
        }
    }
    // The log names the element and the counts but not the text itself.
    if (dropped > 0)
        qCWarning(easWbxml).nospace() << "The text of " << element << " goes without its " << dropped
                                      << " zero or control character(s), which the protocol cannot carry";
    if (replaced > 0)
        qCWarning(easWbxml).nospace() << "The text of " << element << " goes with " << replaced
                                      << " lone surrogate(s) replaced by U+FFFD";
    return carried.toUtf8();
}

// The type is tested before u.token is read, because a literal name keeps a buffer pointer in the
// same union. Nodes without a token name get the general wording.
const char *elementName(const WBXMLTreeNode *node)
{
    if (node && node->name && node->name->type == WBXML_VALUE_TOKEN && node->name->u.token)
        return node->name->u.token->xmlName;
    return "an element";
}

} // namespace

// These tests must match those in carriableUtf8(), which skips its own loop when this returns
// true: a character accepted only here would reach the library unfiltered. Empty text is carried
// exactly.
bool WbxmlEncoder::carriesExactly(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate() || !xmlCarries(c.unicode()))
            return false;
    }
    return true;
}

WbxmlEncoder::WbxmlEncoder(QObject *parent)
    : QObject(parent)
{
    resetTree();
}

WbxmlEncoder::~WbxmlEncoder()
{
    clear();
}

// The current node moves only when the element was really added. After a failed append with
// makeCurrent it still points at the previous container, so a caller that ignores the null result
// adds the following children there.
WBXMLTreeNode *WbxmlEncoder::appendElement(unsigned int codePage, unsigned int token, bool makeCurrent,
                                           WBXMLTreeNode *parentNode)
{
    if (!mTree)
        return nullptr;
    // Without any parent the element becomes the root; the library refuses a second one.
    if (!parentNode)
        parentNode = mCurrentNode;

    const WBXMLTagEntry *entry = tagEntry(codePage, token);
    if (!entry) {
        qCCritical(eas).nospace() << "No element with code page " << codePage << ", token " << token;
        return nullptr;
    }
    WBXMLTag *tag = wbxml_tag_create_token(entry);
    if (!tag)
        return nullptr;
    WBXMLTreeNode *node = wbxml_tree_add_elt(mTree, parentNode, tag);
    // The tag is released whether or not the element was added, since the tree holds its own copy.
    wbxml_tag_destroy(tag);

    if (node && makeCurrent)
        mCurrentNode = node;
    return node;
}

// The element is created without becoming current, and the text is attached to it explicitly, so
// the current node changes only at the end and only on request.
WBXMLTreeNode *WbxmlEncoder::appendContentElement(unsigned int codePage, unsigned int token,
                                                  const QByteArray &utf8, bool makeCurrent,
                                                  WBXMLTreeNode *parentNode)
{
    WBXMLTreeNode *node = appendElement(codePage, token, false, parentNode);
    if (!node)
        return nullptr;
    wbxml_tree_add_text(mTree, node, utiny(utf8), utf8.size());
    if (makeCurrent)
        mCurrentNode = node;
    return node;
}

WBXMLTreeNode *WbxmlEncoder::appendTextElement(unsigned int codePage, unsigned int token, const QString &text,
                                               bool makeCurrent, WBXMLTreeNode *parentNode)
{
    // This lookup only supplies a name for the log; appendElement() looks the element up again and
    // reports an unknown one.
    const WBXMLTagEntry *entry = tagEntry(codePage, token);
    return appendContentElement(codePage, token, carriableUtf8(text, entry ? entry->xmlName : "an element"),
                                makeCurrent, parentNode);
}

WBXMLTreeNode *WbxmlEncoder::appendIntElement(unsigned int codePage, unsigned int token, unsigned int value,
                                              bool makeCurrent, WBXMLTreeNode *parentNode)
{
    return appendContentElement(codePage, token, QByteArray::number(value), makeCurrent, parentNode);
}

// The value goes out as decimal digits, as in appendIntElement(), but without being cut to an
// unsigned int: 4294967296 stays "4294967296" instead of becoming "0".
WBXMLTreeNode *WbxmlEncoder::appendUInt64Element(unsigned int codePage, unsigned int token,
                                                 unsigned long long value, bool makeCurrent,
                                                 WBXMLTreeNode *parentNode)
{
    return appendContentElement(codePage, token, QByteArray::number(qulonglong(value)), makeCurrent,
                                parentNode);
}

WBXMLTreeNode *WbxmlEncoder::appendByteArrayElement(unsigned int codePage, unsigned int token,
                                                    const QByteArray &bytes, bool makeCurrent,
                                                    WBXMLTreeNode *parentNode)
{
    WBXMLTreeNode *node = appendElement(codePage, token, false, parentNode);
    if (!node)
        return nullptr;
    // The library writes the text of a CDATA node as one OPAQUE value with its length.
    WBXMLTreeNode *cdata = wbxml_tree_add_cdata(mTree, node);
    if (cdata)
        wbxml_tree_add_text(mTree, cdata, utiny(bytes), bytes.size());
    // The element becomes current, not its CDATA node, so later appends do not land inside the
    // opaque value.
    if (makeCurrent)
        mCurrentNode = node;
    return node;
}

// Adds to an existing element and leaves the current node where it is. Without a node and a
// current node there is nothing to hold the text, so null is returned.
WBXMLTreeNode *WbxmlEncoder::appendText(const QString &text, WBXMLTreeNode *node)
{
    if (!mTree)
        return nullptr;
    if (!node)
        node = mCurrentNode;
    if (!node)
        return nullptr;
    const QByteArray utf8 = carriableUtf8(text, elementName(node));
    return wbxml_tree_add_text(mTree, node, utiny(utf8), utf8.size());
}

WBXMLTreeNode *WbxmlEncoder::currentNode()
{
    return mCurrentNode;
}

const WBXMLTreeNode *WbxmlEncoder::currentNode() const
{
    return mCurrentNode;
}

void WbxmlEncoder::setCurrentNode(WBXMLTreeNode *node)
{
    mCurrentNode = node;
}

// Climbing from the root leaves no current node. An append without a parent would then count as a
// second root, which the library refuses.
void WbxmlEncoder::setCurrentNodeToParent()
{
    if (mCurrentNode)
        mCurrentNode = mCurrentNode->parent;
}

bool WbxmlEncoder::isValid() const
{
    return mTree != nullptr;
}

QByteArray WbxmlEncoder::encoded() const
{
    if (!mTree || !mTree->root)
        return QByteArray();

    // Whitespace is kept because it can be part of a value, and without a string table each text
    // is written inline where it occurs.
    WBXMLGenWBXMLParams params;
    params.wbxml_version = WBXML_VERSION_13;
    params.keep_ignorable_ws = TRUE;
    params.use_strtbl = FALSE;
    params.produce_anonymous = TRUE;

    WB_UTINY *output = nullptr;
    WB_ULONG length = 0;
    if (wbxml_tree_to_wbxml(mTree, &output, &length, &params) != WBXML_OK)
        return QByteArray();
    // The library allocated the output, so it is copied and then released with wbxml_free(). The
    // length must be passed along because WBXML contains zero bytes, such as the end of each
    // inline string.
    const QByteArray result(reinterpret_cast<const char *>(output), int(length));
    wbxml_free(output);
    return result;
}

// Destroys the nodes along with the tree, so node pointers handed out earlier are invalid
// afterwards. A second call does nothing, which lets the destructor follow an explicit clear().
void WbxmlEncoder::clear()
{
    if (!mTree)
        return;
    wbxml_tree_destroy(mTree);
    mTree = nullptr;
    mCurrentNode = nullptr;
}

void WbxmlEncoder::resetTree()
{
    clear();
    mTree = wbxml_tree_create(WBXML_LANG_AIRSYNC, WBXML_CHARSET_UTF_8);
    if (!mTree) {
        qCCritical(eas) << "Cannot create WBXML tree";
        return;
    }
    // A new tree has no root yet, so this is null and the first element appended becomes the root.
    mCurrentNode = mTree->root;
}

QString WbxmlEncoder::toXml(const QByteArray &wbxml)
{
    // The check has to come before the library sees the bytes, just as in
    // WbxmlParserBase::parse(); a refused body gives an empty text.
    if (!WbxmlCheck::problem(wbxml).isEmpty())
        return QString();
    WBXMLConvWBXML2XML *converter = nullptr;
    if (wbxml_conv_wbxml2xml_create(&converter) != WBXML_OK || !converter)
        return QString();
    wbxml_conv_wbxml2xml_set_gen_type(converter, WBXML_GEN_XML_INDENT);
    wbxml_conv_wbxml2xml_set_indent(converter, 2);
    wbxml_conv_wbxml2xml_set_language(converter, WBXML_LANG_AIRSYNC);
    wbxml_conv_wbxml2xml_set_charset(converter, WBXML_CHARSET_UNKNOWN);

    // The library takes its input as writable memory; give it a copy of its own.
    QByteArray input(wbxml.constData(), wbxml.size());
    WB_UTINY *xml = nullptr;
    WB_ULONG length = 0;
    QString result;
    if (wbxml_conv_wbxml2xml_run(converter, reinterpret_cast<WB_UTINY *>(input.data()), input.size(), &xml,
                                 &length) == WBXML_OK) {
        result = QString::fromUtf8(reinterpret_cast<const char *>(xml), int(length));
        wbxml_free(xml);
    }
    // Reached whether or not the conversion succeeded, so the converter is released on both paths.
    wbxml_conv_wbxml2xml_destroy(converter);
    return result;
}

// Walks the library's own table up to the entry with a null name and returns the first match,
// which the library owns. The arguments are wider than the table's one-byte fields and are
// compared unshortened: token 0x105 finds nothing rather than matching 0x05.
const WBXMLTagEntry *WbxmlEncoder::tagEntry(unsigned int codePage, unsigned int token)
{
    const WBXMLLangEntry *language = wbxml_tables_get_table(WBXML_LANG_AIRSYNC);
    if (!language || !language->tagTable)
        return nullptr;
    for (const WBXMLTagEntry *entry = language->tagTable; entry->xmlName; ++entry) {
        if (entry->wbxmlCodePage == codePage && entry->wbxmlToken == token)
            return entry;
    }
    return nullptr;
}

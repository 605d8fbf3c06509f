#ifndef WBXMLLIB_P_H
#define WBXMLLIB_P_H

// The parts of libwbxml2 (0.11 series) that the codec uses but that the
// library's development package does not declare: its headers cover only the
// conversion functions, while the tree, tag-table and parser functions below
// are exported by the shared library. The layouts follow the library's ABI;
// tst_wbxmllib checks them against the installed library.

#include <wbxml/wbxml.h>

extern "C" {

typedef struct WBXMLBuffer_s WBXMLBuffer;
typedef struct WBXMLList_s WBXMLList;
typedef struct WBXMLAttribute_s WBXMLAttribute;
typedef struct WBXMLParser_s WBXMLParser;

// One element of a language's tag table; a table ends with a null name.
typedef struct WBXMLTagEntry_s {
    const WB_TINY *xmlName;
    WB_UTINY wbxmlCodePage;
    WB_UTINY wbxmlToken;
    WB_ULONG options;
} WBXMLTagEntry;

typedef struct WBXMLLangEntry_s {
    WBXMLLanguage langID;
    const void *publicID;
    const WBXMLTagEntry *tagTable;
    const void *nsTable;
    const void *attrTable;
    const void *attrValueTable;
    const void *extValueTable;
} WBXMLLangEntry;

typedef enum WBXMLValueType_e {
    WBXML_VALUE_TOKEN = 0,
    WBXML_VALUE_LITERAL
} WBXMLValueType;

typedef struct WBXMLTag_s {
    WBXMLValueType type;
    union {
        const WBXMLTagEntry *token;
        WBXMLBuffer *literal;
    } u;
} WBXMLTag;

typedef enum WBXMLTreeNodeType_e {
    WBXML_TREE_ELEMENT_NODE = 0,
    WBXML_TREE_TEXT_NODE,
    WBXML_TREE_CDATA_NODE,
    WBXML_TREE_PI_NODE,
    WBXML_TREE_TREE_NODE
} WBXMLTreeNodeType;

typedef struct WBXMLTreeNode_s {
    WBXMLTreeNodeType type;
    WBXMLTag *name;
    WBXMLList *attrs;
    WBXMLBuffer *content;
    struct WBXMLTree_s *tree;
    struct WBXMLTreeNode_s *parent;
    struct WBXMLTreeNode_s *children;
    struct WBXMLTreeNode_s *next;
    struct WBXMLTreeNode_s *prev;
} WBXMLTreeNode;

typedef struct WBXMLTree_s {
    const WBXMLLangEntry *lang;
    WBXMLTreeNode *root;
    WBXMLCharsetMIBEnum orig_charset;
} WBXMLTree;

// Parser callbacks; this version passes no "empty element" flag.
typedef void (*WBXMLStartDocumentHandler)(void *ctx, WBXMLCharsetMIBEnum charset, const WBXMLLangEntry *lang);
typedef void (*WBXMLEndDocumentHandler)(void *ctx);
typedef void (*WBXMLStartElementHandler)(void *ctx, WBXMLTag *localName, WBXMLAttribute **atts);
typedef void (*WBXMLEndElementHandler)(void *ctx, WBXMLTag *localName);
typedef void (*WBXMLCharactersHandler)(void *ctx, WB_UTINY *ch, WB_ULONG start, WB_ULONG length);
typedef void (*WBXMLProcessingInstructionHandler)(void *ctx, const WB_UTINY *target, WB_UTINY *data);

typedef struct WBXMLContentHandler_s {
    WBXMLStartDocumentHandler start_document_clb;
    WBXMLEndDocumentHandler end_document_clb;
    WBXMLStartElementHandler start_element_clb;
    WBXMLEndElementHandler end_element_clb;
    WBXMLCharactersHandler characters_clb;
    WBXMLProcessingInstructionHandler pi_clb;
} WBXMLContentHandler;

void wbxml_free(void *memblock);

const WB_UTINY *wbxml_buffer_get_cstr(WBXMLBuffer *buffer);
WB_ULONG wbxml_buffer_len(WBXMLBuffer *buffer);

const WBXMLLangEntry *wbxml_tables_get_table(WBXMLLanguage lang);

WBXMLTag *wbxml_tag_create_token(const WBXMLTagEntry *value);
void wbxml_tag_destroy(WBXMLTag *tag);

WBXMLTree *wbxml_tree_create(WBXMLLanguage lang, WBXMLCharsetMIBEnum orig_charset);
void wbxml_tree_destroy(WBXMLTree *tree);
// The tree keeps a copy of the tag.
WBXMLTreeNode *wbxml_tree_add_elt(WBXMLTree *tree, WBXMLTreeNode *parent, WBXMLTag *tag);
WBXMLTreeNode *wbxml_tree_add_text(WBXMLTree *tree, WBXMLTreeNode *parent, const WB_UTINY *text, WB_ULONG len);
WBXMLTreeNode *wbxml_tree_add_cdata(WBXMLTree *tree, WBXMLTreeNode *parent);
WBXMLError wbxml_tree_to_wbxml(WBXMLTree *tree, WB_UTINY **wbxml, WB_ULONG *wbxml_len, WBXMLGenWBXMLParams *params);

WBXMLParser *wbxml_parser_create(void);
void wbxml_parser_destroy(WBXMLParser *parser);
WB_BOOL wbxml_parser_set_language(WBXMLParser *parser, WBXMLLanguage lang);
void wbxml_parser_set_main_table(WBXMLParser *parser, const WBXMLLangEntry *main_table);
void wbxml_parser_set_user_data(WBXMLParser *parser, void *user_data);
void wbxml_parser_set_content_handler(WBXMLParser *parser, WBXMLContentHandler *content_handler);
WBXMLError wbxml_parser_parse(WBXMLParser *parser, WB_UTINY *wbxml, WB_ULONG wbxml_len);

} // extern "C"

#endif // WBXMLLIB_P_H

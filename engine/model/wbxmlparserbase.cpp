#include "wbxmlparserbase.h"

#include "debugtools.h"
#include "wbxmlcheck.h"
#include "wbxmllib_p.h"

namespace {

// The context is always the WbxmlParserBase that started the parse.
ParserBase *parserOf(void *context)
{
    return static_cast<ParserBase *>(context);
}

QString literalName(const WBXMLTag *tag)
{
    if (!tag->u.literal)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(wbxml_buffer_get_cstr(tag->u.literal)),
                             int(wbxml_buffer_len(tag->u.literal)));
}

// The element's table entry, or null (and a message) for a literal name.
const WBXMLTagEntry *tokenOf(const WBXMLTag *tag)
{
    if (!tag)
        return nullptr;
    if (tag->type != WBXML_VALUE_TOKEN) {
        qCCritical(eas).noquote() << "Unsupported name type, literal:" << literalName(tag);
        return nullptr;
    }
    return tag->u.token;
}

void startDocument(void *context, WBXMLCharsetMIBEnum, const WBXMLLangEntry *)
{
    if (ParserBase *parser = parserOf(context))
        parser->onStartDocument();
}

void endDocument(void *context)
{
    if (ParserBase *parser = parserOf(context))
        parser->onEndDocument();
}

void startElement(void *context, WBXMLTag *tag, WBXMLAttribute **)
{
    ParserBase *parser = parserOf(context);
    const WBXMLTagEntry *entry = tokenOf(tag);
    if (parser && entry)
        parser->onStartElement(entry->wbxmlCodePage, entry->wbxmlToken);
}

void endElement(void *context, WBXMLTag *tag)
{
    ParserBase *parser = parserOf(context);
    const WBXMLTagEntry *entry = tokenOf(tag);
    if (parser && entry)
        parser->onEndElement(entry->wbxmlCodePage, entry->wbxmlToken);
}

void characters(void *context, WB_UTINY *chars, WB_ULONG start, WB_ULONG length)
{
    ParserBase *parser = parserOf(context);
    if (!parser)
        return;
    // The bytes are lent for the call only: a handler that keeps them copies them.
    const char *begin = reinterpret_cast<const char *>(chars) + start;
    const QByteArray data = QByteArray::fromRawData(begin, int(length));
    parser->onCharacters(QString::fromUtf8(begin, int(length)), data);
}

void processingInstruction(void *context, const WB_UTINY *target, WB_UTINY *data)
{
    if (ParserBase *parser = parserOf(context)) {
        parser->onProcessingInstruction(QString::fromUtf8(reinterpret_cast<const char *>(target)),
                                        QString::fromUtf8(reinterpret_cast<const char *>(data)));
    }
}

WBXMLContentHandler contentHandler = {
    startDocument, endDocument, startElement, endElement, characters, processingInstruction,
};

} // namespace

WbxmlParserBase::WbxmlParserBase(QObject *parent)
    : ParserBase(parent)
{
}

WbxmlParserBase::~WbxmlParserBase() = default;

void WbxmlParserBase::parse(const QByteArray &data)
{
    ParserBase::parse(data);
    if (data.isEmpty())
        return;

    const QString problem = WbxmlCheck::problem(data);
    if (!problem.isEmpty()) {
        qCCritical(eas).noquote() << "Refusing WBXML body:" << problem;
        mState = StateError;
        return;
    }

    WBXMLParser *parser = wbxml_parser_create();
    if (!parser) {
        qCCritical(eas) << "Cannot create WBXML parser";
        return;
    }
    if (!wbxml_parser_set_language(parser, WBXML_LANG_AIRSYNC)) {
        wbxml_parser_destroy(parser);
        qCCritical(eas) << "Cannot set AS language";
        return;
    }
    const WBXMLLangEntry *table = wbxml_tables_get_table(WBXML_LANG_AIRSYNC);
    if (!table) {
        wbxml_parser_destroy(parser);
        qCCritical(eas) << "Cannot get AS table";
        return;
    }
    // With the language's own table as the main table the anonymous public id
    // of ActiveSync documents does not matter.
    wbxml_parser_set_main_table(parser, table);
    wbxml_parser_set_user_data(parser, static_cast<ParserBase *>(this));
    wbxml_parser_set_content_handler(parser, &contentHandler);

    // The library takes writable memory; it gets a copy of its own.
    QByteArray input(data.constData(), data.size());
    const WBXMLError result = wbxml_parser_parse(parser, reinterpret_cast<WB_UTINY *>(input.data()),
                                                 static_cast<WB_ULONG>(input.size()));
    wbxml_parser_destroy(parser);

    // A document the library rejects is never a success, whatever events came before.
    if (result != WBXML_OK && mState != StateError) {
        qCCritical(eas).nospace() << "WBXML parse error: "
                                  << reinterpret_cast<const char *>(wbxml_errors_string(result));
        mState = StateError;
    }
}

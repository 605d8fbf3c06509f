#include "wbxmlparserbase.h"

#include "debugtools.h"
#include "eastags.h"
#include "wbxmlcheck.h"
#include "wbxmllib_p.h"

#include <QVector>

#include <algorithm>
#include <cstring>

namespace {

// Short texts recur from item to item (numbers, classes, addresses): the
// last text of each slot is kept, and a text equal to it is shared instead
// of decoded and allocated again. The text lent stays valid until the next
// call.
class RecentTexts
{
public:
    const QString &text(const char *bytes, int size)
    {
        if (size > MaxSize) {
            mLong = QString::fromUtf8(bytes, size);
            return mLong;
        }
        Slot &slot = mSlots[slotOf(bytes, size)];
        if (slot.size != size || std::memcmp(slot.bytes, bytes, size_t(size)) != 0) {
            slot.size = size;
            std::memcpy(slot.bytes, bytes, size_t(size));
            slot.text = QString::fromUtf8(bytes, size);
        }
        return slot.text;
    }

private:
    static constexpr int MaxSize = 32;
    static constexpr quint32 Slots = 64;

    // The slot from the length and the first, middle and last eight bytes:
    // texts that share a slot only cost a decode, as the bytes are compared.
    static quint32 slotOf(const char *bytes, int size)
    {
        quint64 head = 0;
        quint64 middle = 0;
        quint64 tail = 0;
        if (size >= 8) {
            std::memcpy(&head, bytes, 8);
            std::memcpy(&middle, bytes + size / 2 - 4, 8);
            std::memcpy(&tail, bytes + size - 8, 8);
        } else {
            for (int i = 0; i < size; ++i)
                head = (head << 8) | quint8(bytes[i]);
        }
        const quint64 mixed = (head * 0x9E3779B97F4A7C15ull) ^ (middle * 0xC2B2AE3D27D4EB4Full)
                ^ (tail * 0x165667B19E3779F9ull) ^ quint64(size);
        return quint32(mixed >> 40) % Slots;
    }

    struct Slot {
        int size = -1;
        char bytes[MaxSize];
        QString text;
    };
    Slot mSlots[Slots];
    QString mLong;
};

// What the callbacks get: the parser that started the parse, one array that
// lends each text's bytes without an allocation of its own, and the recent
// short texts.
struct Context {
    ParserBase *parser;
    QByteArray lent;
    RecentTexts recent;
};

ParserBase *parserOf(void *context)
{
    return static_cast<Context *>(context)->parser;
}

QString literalName(const WBXMLTag *tag)
{
    if (!tag->u.literal)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(wbxml_buffer_get_cstr(tag->u.literal)),
                             int(wbxml_buffer_len(tag->u.literal)));
}

// The message for an element named by a literal, which ActiveSync never uses.
const WBXMLTagEntry *literalToken(const WBXMLTag *tag)
{
    if (tag)
        qCCritical(eas).noquote() << "Unsupported name type, literal:" << literalName(tag);
    return nullptr;
}

// The element's table entry, or null (and a message) for a literal name.
inline const WBXMLTagEntry *tokenOf(const WBXMLTag *tag)
{
    if (Q_LIKELY(tag && tag->type == WBXML_VALUE_TOKEN))
        return tag->u.token;
    return literalToken(tag);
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
    auto *state = static_cast<Context *>(context);
    // The bytes are lent for the call only: a handler that keeps them copies
    // them. A handler that shares the array instead makes the next call
    // allocate an array of its own.
    const char *begin = reinterpret_cast<const char *>(chars) + start;
    state->lent.setRawData(begin, length);
    state->parser->onCharacters(state->recent.text(begin, int(length)), state->lent);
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

const WBXMLLangEntry *WbxmlParserBase::language()
{
    // The library finds each element by walking the tag table from the top,
    // and its own table has the pages of mail bodies and conversations far
    // down: the pages that make up items first keep that walk short. Within
    // a page the entries keep their order, so each code finds the entry it
    // found before.
    static const EasTag::Page firstPages[] = {
        EasTag::AirSyncPage, EasTag::AirSyncBasePage, EasTag::EmailPage, EasTag::Email2Page,
        EasTag::CalendarPage, EasTag::ContactsPage, EasTag::Contacts2Page, EasTag::TasksPage,
    };
    static const WBXMLLangEntry *const stock = wbxml_tables_get_table(WBXML_LANG_AIRSYNC);
    if (!stock || !stock->tagTable)
        return nullptr;
    static const QVector<WBXMLTagEntry> tags = [] {
        const auto rank = [](const WBXMLTagEntry &entry) {
            return int(std::find(std::begin(firstPages), std::end(firstPages), entry.wbxmlCodePage)
                       - std::begin(firstPages));
        };
        QVector<WBXMLTagEntry> ordered;
        for (const WBXMLTagEntry *entry = stock->tagTable; entry->xmlName; ++entry)
            ordered.append(*entry);
        std::stable_sort(ordered.begin(), ordered.end(), [&](const WBXMLTagEntry &a, const WBXMLTagEntry &b) {
            return rank(a) < rank(b);
        });
        ordered.append(WBXMLTagEntry{nullptr, 0, 0, 0});
        return ordered;
    }();
    static const WBXMLLangEntry ordered = [] {
        WBXMLLangEntry entry = *stock;
        entry.tagTable = tags.constData();
        return entry;
    }();
    return &ordered;
}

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
    const WBXMLLangEntry *table = language();
    if (!table) {
        wbxml_parser_destroy(parser);
        qCCritical(eas) << "Cannot get AS table";
        return;
    }
    // With the language's table as the main table the anonymous public id of
    // ActiveSync documents does not matter.
    wbxml_parser_set_main_table(parser, table);
    Context context{this, QByteArray(), RecentTexts()};
    wbxml_parser_set_user_data(parser, &context);
    wbxml_parser_set_content_handler(parser, &contentHandler);

    // The library copies the body into a buffer of its own before it reads
    // it: the caller's bytes are only read, never written.
    const WBXMLError result = wbxml_parser_parse(
            parser, reinterpret_cast<WB_UTINY *>(const_cast<char *>(data.constData())),
            static_cast<WB_ULONG>(data.size()));
    wbxml_parser_destroy(parser);

    // A document the library rejects is never a success, whatever events came before.
    if (result != WBXML_OK && mState != StateError) {
        qCCritical(eas).nospace() << "WBXML parse error: "
                                  << reinterpret_cast<const char *>(wbxml_errors_string(result));
        mState = StateError;
    }
}

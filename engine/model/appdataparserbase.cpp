/*
 * Fallback handlers for item content: an event that a derived parser does not override is logged
 * and dropped. The text conversions forward to ParserBase.
 */
#include "appdataparserbase.h"

#include "debugtools.h"
#include "eastags.h"
#include "parserbase.h"

AppDataParserBase::AppDataParserBase(QObject *parent)
    : QObject(parent)
{
}

AppDataParserBase::~AppDataParserBase() = default;

void AppDataParserBase::onStartElement(unsigned int codePage, unsigned int token)
{
    qCInfo(eas).nospace() << "Unhandled content, page: " << codePage << ", token: " << token;
}

void AppDataParserBase::onEndElement(unsigned int codePage, unsigned int token)
{
    // The qualified call bypasses virtual dispatch; a plain onStartElement() would run a derived
    // parser's start handling for an end event.
    AppDataParserBase::onStartElement(codePage, token);
}

void AppDataParserBase::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                  const QByteArray &data)
{
    // Text of elements marked as holding content passes through DebugTools::content() before it is
    // logged; other text is logged as it came.
    Q_UNUSED(data)
    qCInfo(eas).nospace().noquote() << "Unhandled content, page: " << codePage << ", token: " << token
                                    << ", content: "
                                    << (EasTag::holdsContent(EasTag::code(codePage, token)) ? DebugTools::content(text) : text);
}

bool AppDataParserBase::stringToInt(const QString &text, int &value, int base)
{
    return ParserBase::stringToInt(text, value, base);
}

bool AppDataParserBase::stringToUint(const QString &text, unsigned int &value, int base)
{
    return ParserBase::stringToUint(text, value, base);
}

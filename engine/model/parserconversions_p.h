#ifndef PARSERCONVERSIONS_P_H
#define PARSERCONVERSIONS_P_H

#include "debugtools.h"
#include "parserbase.h"

// Number conversions of the reply parsers: the whole text in base 10; a text
// that is no number is logged as a warning with the given message and the
// value is left alone, so the parse goes on without it.
namespace ParserConversions {

inline bool toInt(const QString &text, int &value, const char *message)
{
    if (ParserBase::stringToInt(text, value, 10))
        return true;
    qCWarning(eas) << message << text;
    return false;
}

inline bool toUint(const QString &text, unsigned int &value, const char *message)
{
    if (ParserBase::stringToUint(text, value, 10))
        return true;
    qCWarning(eas) << message << text;
    return false;
}

} // namespace ParserConversions

#endif // PARSERCONVERSIONS_P_H

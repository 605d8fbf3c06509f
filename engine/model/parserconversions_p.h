#ifndef PARSERCONVERSIONS_P_H
#define PARSERCONVERSIONS_P_H

#include "debugtools.h"
#include "parserbase.h"

// Number conversions of the reply parsers: the whole text in base 10; a text
// that is no number is logged as a warning with the given message and the
// value is left alone, so the parse goes on without it.
namespace ParserConversions {

// Content bytes are lent for one call; a value that outlives it owns a copy.
inline QByteArray ownedBytes(const QByteArray &data)
{
    return QByteArray(data.constData(), data.size());
}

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

// Converts the text and hands the number to the setter in the setter's own
// type: an enumeration gets the number unchanged, an unsigned char its low
// eight bits.
template<typename Target, typename Value>
void setInt(Target &target, void (Target::*setter)(Value), const QString &text, const char *message)
{
    int number = 0;
    if (toInt(text, number, message))
        (target.*setter)(static_cast<Value>(number));
}

template<typename Target, typename Value>
void setUint(Target &target, void (Target::*setter)(Value), const QString &text, const char *message)
{
    unsigned int number = 0;
    if (toUint(text, number, message))
        (target.*setter)(static_cast<Value>(number));
}

// A protocol boolean: true when the number is greater than 0.
template<typename Target>
void setBool(Target &target, void (Target::*setter)(bool), const QString &text, const char *message)
{
    int number = 0;
    if (toInt(text, number, message))
        (target.*setter)(number > 0);
}

} // namespace ParserConversions

#endif // PARSERCONVERSIONS_P_H

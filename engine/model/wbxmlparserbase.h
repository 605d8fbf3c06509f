#ifndef WBXMLPARSERBASE_H
#define WBXMLPARSERBASE_H

#include "parserbase.h"

struct WBXMLLangEntry_s;

// Drives the ParserBase events with libwbxml2's parser over an ActiveSync
// WBXML document. Strings and opaque data both arrive through onContent():
// text for strings, the bytes for opaque values; one element's content may
// come in several calls.
class WbxmlParserBase : public ParserBase
{
    Q_OBJECT

public:
    explicit WbxmlParserBase(QObject *parent = nullptr);
    ~WbxmlParserBase() override;

    // Parses the whole document before it returns; ready() tells the outcome.
    void parse(const QByteArray &data) override;

    // The ActiveSync language as the parser gives it to libwbxml2: the
    // library's own entries, in an order that makes look-ups short.
    static const WBXMLLangEntry_s *language();
};

#endif // WBXMLPARSERBASE_H

// The parser framework and the trace printer over arbitrary bytes.
#include "debugtools.h"
#include "wbxmlencoder.h"
#include "wbxmllogger.h"
#include "wbxmlparserbase.h"

#include <QDebug>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Checks that a parser that calls itself ready has closed every element.
class CheckingParser : public WbxmlParserBase
{
public:
    void onContent(unsigned int codePage, unsigned int token, const QString &text,
                   const QByteArray &data) override
    {
        if (mStack.isEmpty() || mStack.last().codePage != codePage || mStack.last().token != token)
            abort();
        mContent += text.size() + data.size();
    }
    bool balanced() const { return mStack.isEmpty(); }

private:
    qint64 mContent = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));

    CheckingParser parser;
    parser.parse(body);
    if (parser.ready() && !parser.balanced())
        abort();

    QString trace;
    {
        QDebug debug(&trace);
        WbxmlLogger::dumpWbxmlData(debug, body);
    }
    (void)WbxmlEncoder::toXml(body);
    return 0;
}

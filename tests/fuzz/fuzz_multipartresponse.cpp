// The multipart splitter over arbitrary bytes, and the parser over each WBXML
// part it hands out.
#include "itemoperationsresponseparser.h"
#include "multipartresponse.h"
#include "wbxmlencoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    MultipartResponse response(body);
    if (!response.readHeader())
        return 0;
    for (int pair = 0; pair < response.pairCount(); ++pair) {
        QByteArray wbxml;
        QByteArray content;
        if (!response.readPair(pair, &wbxml, &content))
            break;
        // Every part handed out is a non-empty slice of the body.
        if (wbxml.isEmpty() || content.isEmpty() || wbxml.size() > body.size() || content.size() > body.size())
            abort();
        ItemOperationsResponseParser parser;
        parser.parse(wbxml);
        (void)parser.ready();
        (void)WbxmlEncoder::toXml(wbxml);
    }
    return 0;
}

#ifndef WBXMLCHECK_H
#define WBXMLCHECK_H

#include <QByteArray>
#include <QString>

// A walk over a WBXML body before libwbxml2 sees it. The library aborts the
// process on an entity code of 2^31 or more and recurses once per nesting
// level, so a hostile body could crash the engine; such bodies, and tokens
// ActiveSync never uses (attributes, literals, extensions, processing
// instructions, two-byte character sets), are refused here.
class WbxmlCheck
{
public:
    // Deeper nesting than any ActiveSync document has.
    static constexpr int MaxDepth = 100;

    // Why the body must not be parsed, or an empty text when it may be.
    // A body that merely ends early passes: the library reports that itself.
    static QString problem(const QByteArray &wbxml);
};

#endif // WBXMLCHECK_H

#ifndef REQUESTBODIES_H
#define REQUESTBODIES_H

// Builds request bodies from request items and compares them with expected
// WBXML, first as XML lines (a mismatch names the first differing line), then
// byte for byte.

#include "easaccount.h"
#include "wbxmlencoder.h"
#include "wbxmlfixtures.h"

#include <QtTest>

#include <array>
#include <functional>

namespace RequestBodies {

const EasAccount::ProtocolVersion kVersions[] = {
    EasAccount::ProtocolVersion12_0,
    EasAccount::ProtocolVersion12_1,
    EasAccount::ProtocolVersion14_0,
    EasAccount::ProtocolVersion14_1,
};

inline QByteArray versionName(EasAccount::ProtocolVersion version)
{
    return EasAccount::encodedProtocolVersion(version);
}

// What a row expects at 12.0, 12.1, 14.0 and 14.1.
using PerVersion = std::array<QByteArray, 4>;

inline PerVersion sameForAll(const QByteArray &expected)
{
    return {expected, expected, expected, expected};
}

// One row "name@version" per protocol version, with the columns build,
// version, the version's expected value and then any further values.
template<typename Build, typename... More>
void addVersionRows(const char *name, const Build &build, const PerVersion &expected, const More &...more)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QByteArray row = QByteArray(name) + '@' + versionName(kVersions[i]);
        QTestData &data = QTest::newRow(row.constData()) << build << kVersions[i] << expected[i];
        ((data << more), ...);
    }
}

// Whatever a row writes into the encoder, as a whole document.
using Write = std::function<void(WbxmlEncoder &, EasAccount::ProtocolVersion)>;

inline QByteArray encode(const Write &write, EasAccount::ProtocolVersion version)
{
    WbxmlEncoder encoder;
    write(encoder, version);
    return encoder.encoded();
}

// XML text as a whole ActiveSync document, encoded as WBXML.
inline QByteArray document(const QByteArray &xml)
{
    return EasTest::xmlToWbxml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD ActiveSync//EN\" "
                               "\"http://www.microsoft.com/\">\n"
                               + xml);
}

} // namespace RequestBodies

Q_DECLARE_METATYPE(RequestBodies::Write)

#define COMPARE_WBXML(actual, expected)                                                  \
    do {                                                                                 \
        const QByteArray actualBody_ = (actual);                                         \
        const QByteArray expectedBody_ = (expected);                                     \
        QVERIFY2(!expectedBody_.isEmpty(), "the expected document does not encode");     \
        QCOMPARE(EasTest::wbxmlToXml(actualBody_).split(QLatin1Char('\n')),             \
                 EasTest::wbxmlToXml(expectedBody_).split(QLatin1Char('\n')));           \
        QCOMPARE(actualBody_.toHex(' '), expectedBody_.toHex(' '));                      \
    } while (false)

#endif // REQUESTBODIES_H

/*
 * Converts test documents between XML and WBXML with libwbxml. A fixture name becomes a path, the
 * file's XML is encoded, and fixtureXml() decodes the result again. Failures come back as empty
 * values, with a warning on some paths, so callers should check for empty.
 */
#include "wbxmlfixtures.h"

#include <QFile>
#include <QtDebug>

#include "wbxmllib_p.h"

namespace EasTest {

// The macro must be a string literal, as it is joined to the slash at compile time.
QString fixturePath(const QString &name)
{
    return QStringLiteral(EAS_FIXTURES_DIR "/") + name;
}

QByteArray fixtureWbxml(const QString &name)
{
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot read fixture" << file.fileName();
        return QByteArray();
    }
    const QByteArray wbxml = xmlToWbxml(file.readAll());
    if (wbxml.isEmpty())
        qWarning() << "Cannot encode fixture" << file.fileName();
    return wbxml;
}

QByteArray xmlToWbxml(const QByteArray &xml)
{
    WBXMLConvXML2WBXML *converter = nullptr;
    if (wbxml_conv_xml2wbxml_create(&converter) != WBXML_OK)
        return QByteArray();
    wbxml_conv_xml2wbxml_set_version(converter, WBXML_VERSION_13);
    // Without a string table the strings stand inline in the body, and the header names no public
    // id.
    wbxml_conv_xml2wbxml_disable_string_table(converter);
    wbxml_conv_xml2wbxml_disable_public_id(converter);

    // A copy, because the converter takes a non-const pointer.
    QByteArray input(xml.constData(), xml.size());
    WB_UTINY *output = nullptr;
    WB_ULONG length = 0;
    const WBXMLError result = wbxml_conv_xml2wbxml_run(converter, reinterpret_cast<WB_UTINY *>(input.data()),
                                                       static_cast<WB_ULONG>(input.size()), &output, &length);
    // Destroyed before the result is checked, so both paths release it. The output buffer is
    // separate and is freed on its own.
    wbxml_conv_xml2wbxml_destroy(converter);
    if (result != WBXML_OK) {
        qWarning() << "XML to WBXML failed:" << reinterpret_cast<const char *>(wbxml_errors_string(result));
        return QByteArray();
    }
    // Copied by length, since WBXML may contain zero bytes, and before the library's buffer is
    // freed.
    const QByteArray wbxml(reinterpret_cast<const char *>(output), int(length));
    wbxml_free(output);
    return wbxml;
}

QString wbxmlToXml(const QByteArray &wbxml)
{
    WBXMLConvWBXML2XML *converter = nullptr;
    if (wbxml_conv_wbxml2xml_create(&converter) != WBXML_OK)
        return QString();
    wbxml_conv_wbxml2xml_set_gen_type(converter, WBXML_GEN_XML_INDENT);
    wbxml_conv_wbxml2xml_set_indent(converter, 2);
    // Names the language outright, since documents from xmlToWbxml() carry no public id to tell
    // it.
    wbxml_conv_wbxml2xml_set_language(converter, WBXML_LANG_ACTIVESYNC);

    QByteArray input(wbxml.constData(), wbxml.size());
    WB_UTINY *output = nullptr;
    WB_ULONG length = 0;
    const WBXMLError result = wbxml_conv_wbxml2xml_run(converter, reinterpret_cast<WB_UTINY *>(input.data()),
                                                       static_cast<WB_ULONG>(input.size()), &output, &length);
    wbxml_conv_wbxml2xml_destroy(converter);
    if (result != WBXML_OK)
        return QString();
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(output), int(length));
    wbxml_free(output);
    return xml;
}

// The round trip gives a fixture the same layout as other wbxmlToXml() output, so the two can be
// compared as text.
QString fixtureXml(const QString &name)
{
    return wbxmlToXml(fixtureWbxml(name));
}

} // namespace EasTest

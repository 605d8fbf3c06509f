/*
 * Turns the events of a WBXML parse into an indented tree on a debug stream. Two members carry the
 * layout from event to event: mDepth gives the indentation, and mLineEnded tells whether the last
 * line is still open. A start tag leaves its line open, so short content and the end tag join it,
 * while a child element first closes it. Each handler must therefore keep mLineEnded in step with
 * what it wrote.
 */
#include "wbxmllogger.h"

#include "debugtools.h"
#include "eastags.h"
#include "wbxmlencoder.h"
#include "wbxmllib_p.h"

namespace {

const char kMarker[] = "[EAS]";

// A code without a table entry is printed as at least four hex digits, so 0x205 appears as 0x0205.
QString elementName(unsigned int codePage, unsigned int token)
{
    if (const WBXMLTagEntry *entry = WbxmlEncoder::tagEntry(codePage, token))
        return QString::fromLatin1(entry->xmlName);
    // Only reachable through direct calls: the library resolves every parsed tag.
    return QStringLiteral("0x%1").arg(EasTag::code(codePage, token), 4, 16, QLatin1Char('0'));
}

// The content of these elements is printed as hex.
bool isOpaqueId(quint32 code)
{
    return code == EasTag::Email2ConversationId || code == EasTag::Email2ConversationIndex;
}

bool isSecret(quint32 code)
{
    return code == EasTag::SearchPassword || code == EasTag::SettingsPassword
        || code == EasTag::ItemOperationsPassword;
}

} // namespace

WbxmlLogger::WbxmlLogger(const QDebug &debug)
    : WbxmlParserBase(nullptr)
    , mDebug(debug)
{
    // Without these settings the stream would put spaces between the pieces and quotes around each
    // QString.
    mDebug.nospace().noquote();
    mDebug << "WBXML tree:";
    endLine();
}

WbxmlLogger::~WbxmlLogger() = default;

// Two spaces per level, so depth 3 gives six. The depth is kept from going below zero in case an
// end arrives without its start.
QString WbxmlLogger::wsPrefix() const
{
    return QString(2 * qMax(0, mDepth), QLatin1Char(' '));
}

void WbxmlLogger::dumpWbxmlData(const QDebug &debug, const QByteArray &wbxml)
{
    if (wbxml.isEmpty()) {
        QDebug stream(debug);
        stream.nospace() << "WBXML tree: <empty>" << '\n';
        return;
    }
    WbxmlLogger logger(debug);
    logger.parse(wbxml);
}

void WbxmlLogger::endLine()
{
    mDebug << '\n';
    mLineEnded = true;
}

void WbxmlLogger::onStartDocument()
{
    if (!mLineEnded)
        endLine();
    mDebug << kMarker << "START_DOCUMENT";
    endLine();
    WbxmlParserBase::onStartDocument();
}

void WbxmlLogger::onEndDocument()
{
    if (!mLineEnded)
        endLine();
    mDebug << kMarker << "END_DOCUMENT";
    mLineEnded = true;
    WbxmlParserBase::onEndDocument();
}

void WbxmlLogger::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    if (!mLineEnded)
        endLine();
    mDebug << kMarker << wsPrefix() << '<' << elementName(codePage, token) << '>';
    mLineEnded = false;
    // Raised after the start tag is printed and lowered before the end tag, so both stand at the
    // same indentation and the children two spaces further in.
    ++mDepth;
}

void WbxmlLogger::onEndElement(unsigned int codePage, unsigned int token)
{
    --mDepth;
    WbxmlParserBase::onEndElement(codePage, token);
    // The line has ended when the element had children or multi-line content; the end tag then
    // needs a marker and indentation of its own.
    if (mLineEnded)
        mDebug << kMarker << wsPrefix();
    mDebug << "</" << elementName(codePage, token) << '>';
    endLine();
}

void WbxmlLogger::onContent(unsigned int codePage, unsigned int token, const QString &text,
                            const QByteArray &data)
{
    mLineEnded = false;
    const quint32 code = EasTag::code(codePage, token);
    // The password test comes first, so no later branch and no logging setting can print that
    // content.
    if (isSecret(code)) {
        mDebug << "***";
    } else if (EasTag::holdsContent(code) && !DebugTools::logsContent()) {
        mDebug << DebugTools::contentSize(data.size());
    } else if (isOpaqueId(code)) {
        // Hex is taken from the raw bytes, because decoding them as UTF-8 could lose some.
        mDebug << "HEX{" << QString::fromLatin1(data.toHex()) << '}';
    } else if (!text.contains(QLatin1Char('\n'))) {
        mDebug << text;
    } else {
        // Closes the start tag's line, then gives each line of text its own marker and
        // indentation: "a\nb" at depth 2 becomes two lines indented by four spaces. The last
        // endLine() leaves mLineEnded true, so the end tag goes on a separate line.
        endLine();
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            mDebug << kMarker << wsPrefix() << line;
            endLine();
        }
    }
}

/*
 * Walks the WBXML events of a reply to a sent mail and keeps one number from it, the Status. A
 * position moves from before the root to inside it and on to after its end, and the event handlers
 * both read and change it. A wrong root, an element after the root or an unreadable Status moves
 * it to Failed, which only the next parse() leaves. A caller runs parse(), then asks ready()
 * before it uses status().
 */
#include "composemailresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

using namespace EasTag;

namespace {

bool isRoot(quint32 element)
{
    return element == ComposeMailSendMail || element == ComposeMailSmartReply
        || element == ComposeMailSmartForward;
}

} // namespace

ComposeMailResponseParser::ComposeMailResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

ComposeMailResponseParser::~ComposeMailResponseParser() = default;

bool ComposeMailResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mPosition == RootEnded;
}

void ComposeMailResponseParser::parse(const QByteArray &data)
{
    // Without this reset a second parse would start from the end position of the first and could
    // show its Status.
    mPosition = BeforeRoot;
    mStatus = 0;
    mStatusText.clear();
    WbxmlParserBase::parse(data);
}

void ComposeMailResponseParser::fail(const char *why, unsigned int codePage, unsigned int token)
{
    qCWarning(eas).nospace() << why << ", codePage: " << codePage << ", token: " << token;
    mPosition = Failed;
}

void ComposeMailResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    const quint32 element = code(codePage, token);
    switch (mPosition) {
    case BeforeRoot:
        if (isRoot(element))
            mPosition = InRoot;
        else
            fail("Unexpected root", codePage, token);
        break;
    case InRoot:
        // Elements a later protocol version may add are no reason to fail.
        if (element != ComposeMailStatus)
            qCWarning(eas).nospace() << "Unknown element, codePage: " << codePage << ", token: " << token;
        break;
    case RootEnded:
        fail("Element after the root", codePage, token);
        break;
    case Failed:
        break;
    }
}

void ComposeMailResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    // Worked out before the base class pops the stack: a size of 2 is the root plus the Status
    // itself, so one nested deeper does not count.
    const bool status = mPosition == InRoot && mStack.size() == 2 && code(codePage, token) == ComposeMailStatus;
    WbxmlParserBase::onEndElement(codePage, token);
    // A Status of 0 is refused like one that is no number, because status() gives 0 for a reply
    // without any.
    if (status) {
        // Text may come in pieces: the number is read once it is whole.
        if (!stringToInt(mStatusText.trimmed(), mStatus, 10) || mStatus == 0) {
            qCWarning(eas).noquote() << "Unreadable Status:" << mStatusText;
            mPosition = Failed;
        }
        mStatusText.clear();
    } else if (mPosition == InRoot && mStack.isEmpty() && isRoot(code(codePage, token))) {
        // The stack is empty only at the root's own end, so a reply cut off earlier leaves ready()
        // false.
        mPosition = RootEnded;
    }
}

void ComposeMailResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                          const QByteArray &data)
{
    Q_UNUSED(data)
    if (mPosition == InRoot && mStack.size() == 2 && code(codePage, token) == ComposeMailStatus)
        mStatusText += text;
}

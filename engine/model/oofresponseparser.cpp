/*
 * Turns the parser events of a Settings reply into Oof results. parse() resets the numbers and
 * messages, then the base class drives the events: onStartElement() tracks whether the position is
 * in Settings or Oof, onContent() files the text by element, and onEndElement() closes messages
 * and levels. One current message collects the fields until its OofMessage ends. The results are
 * complete once ready() is true, which takes the end of Settings or an empty body.
 */
#include "oofresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

using namespace EasTag;

namespace {

void warnUnexpectedElement(unsigned int codePage, unsigned int token)
{
    qCWarning(eas).nospace() << "Unexpected element, page: " << codePage << ", token: " << token;
}

// A text such as "abc" leaves the value as it was, so a status reset by parse() stays 0.
void readNumber(const QString &text, int &value)
{
    if (!ParserBase::stringToInt(text, value, 10))
        qCWarning(eas).nospace().noquote() << "Cannot convert to int: " << text;
}

} // namespace

OofResponseParser::OofResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

OofResponseParser::~OofResponseParser() = default;

void OofResponseParser::parse(const QByteArray &data)
{
    // An empty body has no closing Settings to set this state, and ready() would otherwise wait
    // for it.
    if (data.isEmpty())
        mParseState = ParseDone;
    mStatus = 0;
    mSettingsStatus = 0;
    mOofState = 0;
    mMessages.clear();
    mCurrentMessage.clear();
    WbxmlParserBase::parse(data);
}

bool OofResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mParseState == ParseDone;
}

bool OofResponseParser::takeAudience(quint32 element)
{
    switch (element) {
    case SettingsAppliesToInternal:
        mCurrentMessage.setMessageType(OofMessageItem::InternalMessage);
        return true;
    case SettingsAppliesToExternalKnown:
        mCurrentMessage.setMessageType(OofMessageItem::ExternalKnownMessage);
        return true;
    case SettingsAppliesToExternalUnknown:
        mCurrentMessage.setMessageType(OofMessageItem::ExternalUnknownMessage);
        return true;
    default:
        return false;
    }
}

void OofResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    // The base pushes the element even on a foreign page, since the end event pops it there too.
    WbxmlParserBase::onStartElement(codePage, token);
    if (codePage != SettingsPage) {
        warnUnexpectedElement(codePage, token);
        return;
    }
    const quint32 element = code(codePage, token);
    if (element == SettingsSettings)
        mParseState = InSettings;
    else if (element == SettingsOof)
        mParseState = InOof;
}

void OofResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    if (codePage != SettingsPage) {
        warnUnexpectedElement(codePage, token);
    } else {
        const quint32 element = code(codePage, token);
        if (element == SettingsSettings) {
            mParseState = ParseDone;
        } else if (element == SettingsOof) {
            // A Status after the Oof part counts for Settings again.
            mParseState = InSettings;
        } else if (element == SettingsOofMessage) {
            // Clearing keeps the fields of one message out of the next; it also leaves the body
            // type empty, so a message without BodyType does not report Text.
            mMessages.append(mCurrentMessage);
            mCurrentMessage.clear();
        } else {
            // The audience elements come empty, so their end names the audience.
            takeAudience(element);
        }
    }
    WbxmlParserBase::onEndElement(codePage, token);
}

void OofResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                  const QByteArray &data)
{
    Q_UNUSED(data)
    if (codePage != SettingsPage) {
        qCWarning(eas).nospace().noquote() << "Unexpected page: " << codePage << ", token: " << token
                                           << ", content: " << text;
        return;
    }
    const quint32 element = code(codePage, token);
    if (takeAudience(element))
        return;
    switch (element) {
    // The same token serves both levels: with 1 directly in Settings and 2 inside Oof,
    // settingsStatus() gives 1 and status() gives 2. Elsewhere it is ignored.
    case SettingsStatus:
        if (mParseState == InOof)
            readNumber(text, mStatus);
        else if (mParseState == InSettings)
            readNumber(text, mSettingsStatus);
        break;
    case SettingsOofState:
        readNumber(text, mOofState);
        break;
    case SettingsStartTime:
        mStartTime = text;
        break;
    case SettingsEndTime:
        mEndTime = text;
        break;
    case SettingsEnabled:
        // Exactly "1" enables; "true" or "01" counts as disabled.
        mCurrentMessage.setEnabled(text == QLatin1String("1"));
        break;
    case SettingsReplyMessage:
        mCurrentMessage.setReplyMessage(text);
        break;
    case SettingsBodyType:
        mCurrentMessage.setBodyType(text);
        break;
    default:
        break;
    }
}

/*
 * Reads a MoveItems reply with a small state machine driven by the base parser's events. The usual
 * path is ParseStarted, InMoveItems, InResponse and back for each Response, then ParseDone at the
 * closing tag. Every event passes accepts() first, and standsIn() then checks the place of the
 * single element. Fields gather in mResponse, which is appended when its Response closes.
 */
#include "moveitemsresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

using namespace EasTag;

namespace {

// Gives each state its own bit so that a set of states fits in one int: InMoveItems is 4 and
// InResponse 8, so kInside is 12.
constexpr int bit(int state)
{
    return 1 << state;
}

} // namespace

MoveItemsResponseParser::MoveItemsResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

MoveItemsResponseParser::~MoveItemsResponseParser() = default;

void MoveItemsResponseParser::parse(const QByteArray &data)
{
    // State and results are reset before the base parser runs, so an instance can be used again
    // without keeping responses of an earlier reply.
    mParseState = data.isEmpty() ? ParseDone : ParseStarted;
    mResponses.clear();
    mResponse.clear();
    mStatus = 0;
    WbxmlParserBase::parse(data);
}

bool MoveItemsResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mParseState == ParseDone;
}

bool MoveItemsResponseParser::accepts(unsigned int codePage, unsigned int token, int states)
{
    // ParseFailed is in none of the sets passed in, so a failure is final: later events are
    // refused too. ParseDone is missing as well, which makes any element after the closing
    // MoveItems a failure.
    if (!(bit(mParseState) & states)) {
        qCCritical(eas).nospace() << "Wrong state: " << mParseState;
        mParseState = ParseFailed;
        return false;
    }
    if (codePage != MovePage) {
        qCCritical(eas).nospace() << "Wrong code page: " << codePage << ", token: " << token
                                  << ", state: " << mParseState;
        mParseState = ParseFailed;
        return false;
    }
    return true;
}

bool MoveItemsResponseParser::standsIn(int states, unsigned int token)
{
    if (bit(mParseState) & states)
        return true;
    qCCritical(eas).nospace() << "Wrong state: " << mParseState << ", codePage: " << MovePage
                              << ", token: " << token;
    mParseState = ParseFailed;
    return false;
}

void MoveItemsResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    if (!accepts(codePage, token, bit(ParseStarted) | kInside))
        return;

    switch (code(codePage, token)) {
    case MoveMoveItems:
        // Accepted only as the first element; a second MoveItems nested in the first finds
        // InMoveItems and fails the parse.
        if (standsIn(bit(ParseStarted), token))
            mParseState = InMoveItems;
        break;
    case MoveResponse:
        if (standsIn(bit(InMoveItems), token))
            mParseState = InResponse;
        break;
    // Leaves the state unchanged, so onContent can still tell from it whether the Status belongs
    // to a Response or to the whole reply.
    case MoveStatus:
        standsIn(kInside, token);
        break;
    case MoveSrcMsgId:
    case MoveDstMsgId:
        standsIn(bit(InResponse), token);
        break;
    default:
        qCCritical(eas).nospace() << "Unexpected tag, codePage: " << codePage << ", token: " << token
                                  << ", state: " << mParseState;
        mParseState = ParseFailed;
        break;
    }
}

void MoveItemsResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onEndElement(codePage, token);
    if (!accepts(codePage, token, kInside))
        return;

    switch (code(codePage, token)) {
    case MoveMoveItems:
        if (standsIn(bit(InMoveItems), token))
            mParseState = ParseDone;
        break;
    case MoveResponse:
        if (standsIn(bit(InResponse), token)) {
            mResponses.append(mResponse);
            mResponse.clear();
            mParseState = InMoveItems;
        }
        break;
    // Needs no check of its own, as accepts() has already limited end tags to the two inside
    // states.
    case MoveStatus:
        break;
    case MoveSrcMsgId:
    case MoveDstMsgId:
        standsIn(bit(InResponse), token);
        break;
    default:
        qCCritical(eas).nospace() << "Unexpected codePage: " << codePage << ", token: " << token
                                  << ", state: " << mParseState;
        mParseState = ParseFailed;
        break;
    }
}

void MoveItemsResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                        const QByteArray &data)
{
    Q_UNUSED(data)
    if (!accepts(codePage, token, kInside))
        return;

    const quint32 element = code(codePage, token);
    if (element == MoveStatus) {
        int status = 0;
        if (!stringToInt(text, status, 10)) {
            qCCritical(eas).nospace().noquote() << "No conversion to int: " << text;
            // A status that is not a number fails the whole reply, not just this Response.
            mParseState = ParseFailed;
        } else if (mParseState == InResponse) {
            mResponse.setStatus(status);
        } else {
            mStatus = status;
        }
        return;
    }
    if (mParseState == InResponse && element == MoveSrcMsgId) {
        mResponse.setSourceMessageId(text);
        return;
    }
    if (mParseState == InResponse && element == MoveDstMsgId) {
        // A refused id is not stored and mParseState stays as it is, so the Response is still
        // appended when it closes.
        if (acceptIdentifier(text, "destination id"))
            mResponse.setDestinationMessageId(text);
        return;
    }
    // Reached by text in any other place, for example directly inside Response, and this fails the
    // parse.
    qCCritical(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << codePage
                                        << ", token: " << token << ", state: " << mParseState;
    mParseState = ParseFailed;
}

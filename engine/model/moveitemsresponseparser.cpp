#include "moveitemsresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

using namespace EasTag;

MoveItemsResponseParser::MoveItemsResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

MoveItemsResponseParser::~MoveItemsResponseParser() = default;

void MoveItemsResponseParser::parse(const QByteArray &data)
{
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

void MoveItemsResponseParser::failWrongState()
{
    qCCritical(eas).nospace() << "Wrong state: " << mParseState;
    mParseState = ParseFailed;
}

void MoveItemsResponseParser::failWrongState(unsigned int token)
{
    qCCritical(eas).nospace() << "Wrong state: " << mParseState << ", codePage: " << MovePage
                              << ", token: " << token;
    mParseState = ParseFailed;
}

void MoveItemsResponseParser::failWrongCodePage(unsigned int codePage, unsigned int token)
{
    qCCritical(eas).nospace() << "Wrong code page: " << codePage << ", token: " << token
                              << ", state: " << mParseState;
    mParseState = ParseFailed;
}

void MoveItemsResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    if (mParseState != ParseStarted && mParseState != InMoveItems && mParseState != InResponse) {
        failWrongState();
        return;
    }
    if (codePage != MovePage) {
        failWrongCodePage(codePage, token);
        return;
    }

    switch (code(codePage, token)) {
    case MoveMoveItems:
        if (mParseState != ParseStarted)
            return failWrongState(token);
        mParseState = InMoveItems;
        break;
    case MoveResponse:
        if (mParseState != InMoveItems)
            return failWrongState(token);
        mParseState = InResponse;
        break;
    case MoveStatus:
        if (mParseState != InMoveItems && mParseState != InResponse)
            return failWrongState(token);
        break;
    case MoveSrcMsgId:
    case MoveDstMsgId:
        if (mParseState != InResponse)
            return failWrongState(token);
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
    if (mParseState != InMoveItems && mParseState != InResponse) {
        failWrongState();
        return;
    }
    if (codePage != MovePage) {
        failWrongCodePage(codePage, token);
        return;
    }

    switch (code(codePage, token)) {
    case MoveMoveItems:
        if (mParseState != InMoveItems)
            return failWrongState(token);
        mParseState = ParseDone;
        break;
    case MoveResponse:
        if (mParseState != InResponse)
            return failWrongState(token);
        mResponses.append(mResponse);
        mResponse.clear();
        mParseState = InMoveItems;
        break;
    case MoveStatus:
        break;
    case MoveSrcMsgId:
    case MoveDstMsgId:
        if (mParseState != InResponse)
            return failWrongState(token);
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
    if (mParseState != InMoveItems && mParseState != InResponse) {
        failWrongState();
        return;
    }
    if (codePage != MovePage) {
        failWrongCodePage(codePage, token);
        return;
    }

    const quint32 element = code(codePage, token);
    if (element == MoveStatus) {
        int status = 0;
        if (!stringToInt(text, status, 10)) {
            qCCritical(eas).nospace().noquote() << "No conversion to int: " << text;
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
        mResponse.setDestinationMessageId(text);
        return;
    }
    qCCritical(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << codePage
                                        << ", token: " << token << ", state: " << mParseState;
    mParseState = ParseFailed;
}

#include "meetingresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

namespace {
bool isPassive(quint32 code)
{
    switch (code) {
    case EasTag::MeetingResponseCalendarId:
    case EasTag::MeetingResponseMeetingResponse:
    case EasTag::MeetingResponseRequestId:
    case EasTag::MeetingResponseStatus:
    case EasTag::SearchLongId:
        return true;
    default:
        return false;
    }
}

// The warning for a value outside any Result.
const char *misplacedValue(quint32 code)
{
    switch (code) {
    case EasTag::MeetingResponseCalendarId:
        return "received calendar id element content in wrong state";
    case EasTag::MeetingResponseRequestId:
        return "received request id element content in wrong state";
    case EasTag::MeetingResponseStatus:
        return "received status element content in wrong state";
    case EasTag::SearchLongId:
        return "received long id element content in wrong state";
    default:
        return nullptr;
    }
}
} // namespace

MeetingResponseParser::MeetingResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

MeetingResponseParser::~MeetingResponseParser() = default;

bool MeetingResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mResultState == ResultEnded;
}

void MeetingResponseParser::parse(const QByteArray &data)
{
    mResults.clear();
    mCurrentResult.clear();
    mResultState = data.isEmpty() ? ResultEnded : NoResultYet;
    WbxmlParserBase::parse(data);
}

QList<MeetingResponseResultContainer> MeetingResponseParser::results() const
{
    return mResults;
}

void MeetingResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    const quint32 code = EasTag::code(codePage, token);
    if (code == EasTag::MeetingResponseResult) {
        mCurrentResult.clear();
        mResultState = InResult;
    } else if (!isPassive(code)) {
        qCWarning(eas) << "unexpected element started. cpage:" << codePage << "token:" << token;
    }
}

void MeetingResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onEndElement(codePage, token);
    const quint32 code = EasTag::code(codePage, token);
    if (code == EasTag::MeetingResponseResult) {
        mResults.append(mCurrentResult);
        mCurrentResult.clear();
        mResultState = ResultEnded;
    } else if (!isPassive(code)) {
        qCWarning(eas) << "unexpected element ended. cpage:" << codePage << "token:" << token;
    }
}

void MeetingResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                      const QByteArray &data)
{
    const quint32 code = EasTag::code(codePage, token);
    if (code == EasTag::MeetingResponseMeetingResponse || code == EasTag::MeetingResponseResult)
        return;
    if (const char *warning = misplacedValue(code)) {
        if (mResultState != InResult) {
            qCWarning(eas) << warning << mResultState << "content:" << text << "buffer:" << data;
            return;
        }
    } else {
        qCWarning(eas) << "unexpected element content. cpage:" << codePage << "token:" << token
                       << "content:" << text << "buffer:" << data;
        return;
    }

    switch (code) {
    case EasTag::MeetingResponseCalendarId:
        mCurrentResult.setCalendarId(text);
        break;
    case EasTag::MeetingResponseRequestId:
        mCurrentResult.setRequestId(text);
        break;
    case EasTag::SearchLongId:
        mCurrentResult.setLongId(text);
        break;
    case EasTag::MeetingResponseStatus: {
        int status = 0;
        if (stringToInt(text, status, 10))
            mCurrentResult.setStatus(Eas::MeetingResponseStatus(status));
        else
            qCWarning(eas).noquote() << "Cannot convert to int: " << text;
        break;
    }
    }
}

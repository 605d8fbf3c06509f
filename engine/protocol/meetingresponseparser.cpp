/*
 * Turns the elements of a reply into results by gathering the text of a value and storing it when
 * its element ends. Where a value goes depends on mResultState: inside a Result it fills
 * mCurrentResult, while a Status outside one becomes the reply's own. The table in resultFields()
 * drives the storing, the warnings and the check for known elements, so these stay in step when a
 * value is added there.
 */
#include "meetingresponseparser.h"

#include "debugtools.h"
#include "eastags.h"
#include "parserconversions_p.h"

#include <QHash>

namespace {
using Result = MeetingResponseResultContainer;

// A value of a Result: where it goes, and the warning when it stands outside
// any Result.
struct ResultField {
    // A plain function pointer: the lambdas in the table can convert to it because they capture
    // nothing.
    void (*store)(Result &, const QString &);
    const char *misplaced;
};

// Built on the first call and shared by all parsers from then on.
const QHash<quint32, ResultField> &resultFields()
{
    static const QHash<quint32, ResultField> fields = {
        {EasTag::MeetingResponseCalendarId,
         {[](Result &r, const QString &text) { r.setCalendarId(text); },
          "received calendar id element content in wrong state"}},
        {EasTag::MeetingResponseRequestId,
         {[](Result &r, const QString &text) { r.setRequestId(text); },
          "received request id element content in wrong state"}},
        {EasTag::MeetingResponseStatus,
         {[](Result &r, const QString &text) {
              ParserConversions::setInt(r, &Result::setStatus, text, "Cannot convert to int: ");
          },
          "received status element content in wrong state"}},
        {EasTag::SearchLongId,
         {[](Result &r, const QString &text) { r.setLongId(text); },
          "received long id element content in wrong state"}},
    };
    return fields;
}

// Known elements that need no step of their own at start or end. Result is not among them, so
// callers must test for it first.
bool isPassive(quint32 code)
{
    return code == EasTag::MeetingResponseMeetingResponse || resultFields().contains(code);
}
} // namespace

MeetingResponseParser::MeetingResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

MeetingResponseParser::~MeetingResponseParser() = default;

// A Result still open does not count, nor does a reply Status of 0, which cannot be told from
// none.
bool MeetingResponseParser::ready() const
{
    return WbxmlParserBase::ready() && (mResultState == ResultEnded || mStatus != 0);
}

void MeetingResponseParser::parse(const QByteArray &data)
{
    mResults.clear();
    mCurrentResult.clear();
    mStatus = 0;
    // Empty data starts in the state ready() accepts, since no Result will come to set it.
    mResultState = data.isEmpty() ? ResultEnded : NoResultYet;
    WbxmlParserBase::parse(data);
}

QList<MeetingResponseResultContainer> MeetingResponseParser::results() const
{
    return mResults;
}

int MeetingResponseParser::status() const
{
    return mStatus;
}

void MeetingResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    // parse() does not reset this text, so what an earlier element or document left is dropped
    // here.
    mText.clear();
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
    // Text may come in pieces: a value is stored once it is whole.
    const auto field = resultFields().constFind(code);
    // The state decides between two meanings of Status: before a Result ends it belongs to that
    // Result, after it to the reply. An empty value leaves the field as it was.
    if (field != resultFields().cend() && mResultState == InResult && !mText.isEmpty())
        field->store(mCurrentResult, mText);
    else if (code == EasTag::MeetingResponseStatus && !mText.isEmpty())
        ParserConversions::toInt(mText, mStatus, "Cannot convert to int: ");
    mText.clear();
    if (code == EasTag::MeetingResponseResult) {
        // A Result without any values is added too, with its fields at their defaults.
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
    // Text directly inside the enclosing elements belongs to no value and is dropped without a
    // warning.
    if (code == EasTag::MeetingResponseMeetingResponse || code == EasTag::MeetingResponseResult)
        return;
    const auto field = resultFields().constFind(code);
    if (field == resultFields().cend()) {
        qCWarning(eas) << "unexpected element content. cpage:" << codePage << "token:" << token
                       << "content:" << text << "buffer:" << data;
    } else if (mResultState != InResult && code != EasTag::MeetingResponseStatus) {
        // Status never lands here, as it has a meaning outside a Result too.
        qCWarning(eas) << field->misplaced << mResultState << "content:" << text << "buffer:" << data;
    } else {
        // Pieces "14" and "2" join to "142", which onEndElement() stores once.
        mText += text;
    }
}

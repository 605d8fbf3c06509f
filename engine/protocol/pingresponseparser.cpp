#include "pingresponseparser.h"

#include "debugtools.h"
#include "eastags.h"
#include "parserconversions_p.h"

namespace {
// Elements of a Ping reply that need nothing at their start or end.
bool isPassive(quint32 code)
{
    switch (code) {
    case EasTag::PingStatus:
    case EasTag::PingHeartbeatInterval:
    case EasTag::PingFolders:
    case EasTag::PingFolder:
    case EasTag::PingId:
    case EasTag::PingClass:
    case EasTag::PingMaxFolders:
        return true;
    default:
        return false;
    }
}

void warnUnexpected(unsigned int codePage, unsigned int token)
{
    qCWarning(eas).nospace() << "Unexpected codePage: " << codePage << ", token: " << token;
}

const char kNotInt[] = "Cannot convert to int: ";
} // namespace

PingResponseParser::PingResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

PingResponseParser::~PingResponseParser() = default;

bool PingResponseParser::ready() const
{
    return WbxmlParserBase::ready() && mState == PingClosed;
}

void PingResponseParser::parse(const QByteArray &data)
{
    reset();
    if (data.isEmpty())
        mState = PingClosed;
    WbxmlParserBase::parse(data);
}

int PingResponseParser::state() const
{
    return mState;
}

int PingResponseParser::status() const
{
    return mStatus;
}

int PingResponseParser::heartbeatInterval() const
{
    return mHeartbeatInterval;
}

int PingResponseParser::maxFolders() const
{
    return mMaxFolders;
}

QStringList PingResponseParser::folders() const
{
    return mFolders;
}

void PingResponseParser::reset()
{
    mState = BeforePing;
    mStatus = 0;
    mHeartbeatInterval = 0;
    mMaxFolders = 0;
    mFolders.clear();
    mText.clear();
}

void PingResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    WbxmlParserBase::onStartElement(codePage, token);
    mText.clear();
    const quint32 code = EasTag::code(codePage, token);
    if (code == EasTag::PingPing)
        mState = InPing;
    else if (!isPassive(code))
        warnUnexpected(codePage, token);
}

void PingResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    // Text may come in pieces: a value is read once it is whole.
    switch (EasTag::code(codePage, token)) {
    case EasTag::PingPing:
        mState = PingClosed;
        break;
    case EasTag::PingStatus:
        ParserConversions::toInt(mText, mStatus, kNotInt);
        break;
    case EasTag::PingHeartbeatInterval:
        ParserConversions::toInt(mText, mHeartbeatInterval, kNotInt);
        break;
    case EasTag::PingMaxFolders:
        ParserConversions::toInt(mText, mMaxFolders, kNotInt);
        break;
    case EasTag::PingFolder:
        if (!mText.isEmpty())
            mFolders.append(mText);
        break;
    default:
        if (!isPassive(EasTag::code(codePage, token)))
            warnUnexpected(codePage, token);
        break;
    }
    mText.clear();
    WbxmlParserBase::onEndElement(codePage, token);
}

void PingResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                   const QByteArray &data)
{
    Q_UNUSED(data)
    switch (EasTag::code(codePage, token)) {
    case EasTag::PingStatus:
    case EasTag::PingHeartbeatInterval:
    case EasTag::PingMaxFolders:
    case EasTag::PingFolder:
        mText += text;
        break;
    case EasTag::PingPing:
    case EasTag::PingFolders:
    case EasTag::PingId:
    case EasTag::PingClass:
        break;
    default:
        qCWarning(eas).nospace().noquote() << "Unexpected content: " << text << ", codePage: " << codePage
                                           << ", token: " << token;
        break;
    }
}

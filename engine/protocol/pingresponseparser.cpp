/*
 * Collects the values of a Ping reply while the WBXML base class walks through it. parse() clears
 * the old results and hands the bytes to the base, whose element callbacks move mState from
 * BeforePing through InPing to PingClosed, and onContent() files each text under the element it
 * belongs to. The accessors just return what was gathered, so their values are complete once
 * ready() is true.
 */
#include "pingresponseparser.h"

#include "debugtools.h"
#include "eastags.h"

namespace {
// Elements of a Ping reply that need nothing at their start or end.
bool isPassive(quint32 code)
{
    // Adding an element here only silences the start and end warnings; its text is handled in
    // onContent().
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

void readInt(const QString &text, int &value)
{
    if (!ParserBase::stringToInt(text, value, 10))
        qCWarning(eas).noquote() << "Cannot convert to int: " << text;
}
} // namespace

PingResponseParser::PingResponseParser(QObject *parent)
    : WbxmlParserBase(parent)
{
}

PingResponseParser::~PingResponseParser() = default;

bool PingResponseParser::ready() const
{
    // Both must hold: the base class's own condition and a closed Ping element.
    return WbxmlParserBase::ready() && mState == PingClosed;
}

void PingResponseParser::parse(const QByteArray &data)
{
    // Has to come before the empty check, since it puts mState back to BeforePing.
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
}

void PingResponseParser::onStartElement(unsigned int codePage, unsigned int token)
{
    // The base runs first at a start and last at an end, so this class's handling is enclosed by
    // the base's.
    WbxmlParserBase::onStartElement(codePage, token);
    const quint32 code = EasTag::code(codePage, token);
    if (code == EasTag::PingPing)
        mState = InPing;
    else if (!isPassive(code))
        warnUnexpected(codePage, token);
}

void PingResponseParser::onEndElement(unsigned int codePage, unsigned int token)
{
    const quint32 code = EasTag::code(codePage, token);
    if (code == EasTag::PingPing)
        mState = PingClosed;
    else if (!isPassive(code))
        warnUnexpected(codePage, token);
    WbxmlParserBase::onEndElement(codePage, token);
}

void PingResponseParser::onContent(unsigned int codePage, unsigned int token, const QString &text,
                                   const QByteArray &data)
{
    Q_UNUSED(data)
    switch (EasTag::code(codePage, token)) {
    case EasTag::PingStatus:
        readInt(text, mStatus);
        break;
    case EasTag::PingHeartbeatInterval:
        readInt(text, mHeartbeatInterval);
        break;
    case EasTag::PingMaxFolders:
        readInt(text, mMaxFolders);
        break;
    // A Folder's own text is taken as its id; repeats are kept, so texts 5, 9, 5 give a list of
    // three.
    case EasTag::PingFolder:
        mFolders.append(text);
        break;
    // Known elements whose text is dropped without a warning.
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

/*
 * Keeps the nesting of a reply in step with its parser events and converts the numbers in it. A
 * start event pushes its element, an end event must match the top one, and text goes to
 * onContent() with the element it belongs to. A start, an end or a document end out of order turns
 * mState to StateError, while an unusable identifier sets mMalformed; either keeps ready() false.
 * onStartDocument() lifts both, so identifiers must be checked after it.
 */
#include "parserbase.h"

#include "debugtools.h"
#include "eastags.h"
#include "wbxmlencoder.h"

ParserBase::ParserBase(QObject *parent)
    : QObject(parent)
{
}

ParserBase::~ParserBase() = default;

bool ParserBase::ready() const
{
    return mState == StateDone && !mMalformed;
}

bool ParserBase::sendableIdentifier(const QString &text, const char *what, const char *outcome, int maxLength)
{
    // The length counts UTF-16 units: 1024 pass at the default bound and 1025 do not.
    if (maxLength > 0 && text.size() > maxLength) {
        qCWarning(eas).noquote() << outcome << what << "of" << text.size() << "characters, starting"
                                 << DebugTools::content(text.left(maxLength));
        return false;
    }
    // The device names the item with these very characters later: one the
    // encoder would drop, or a byte that was no UTF-8 (now U+FFFD), would
    // name another item.
    if (WbxmlEncoder::carriesExactly(text) && !text.contains(QChar::ReplacementCharacter))
        return true;
    qCWarning(eas).noquote() << outcome << what
                             << "holds characters that cannot be sent back as they came:" << DebugTools::content(text);
    return false;
}

bool ParserBase::acceptIdentifier(const QString &text, const char *what, int maxLength)
{
    if (sendableIdentifier(text, what, "Malformed reply:", maxLength))
        return true;
    // The flag outlives a proper end of the document: mState may reach StateDone, yet ready()
    // stays false until the next document starts.
    mMalformed = true;
    return false;
}

void ParserBase::parse(const QByteArray &data)
{
    // An empty body is a complete, empty reply; the driver parses anything else.
    if (data.isEmpty()) {
        qCInfo(eas) << "Nothing to parse";
        mState = StateDone;
    }
}

void ParserBase::onStartDocument()
{
    mState = StateDocument;
    mMalformed = false;
}

void ParserBase::onEndDocument()
{
    // An element still open leaves StateElement here, so a truncated document ends in error.
    if (mState == StateDocument) {
        mState = StateDone;
        return;
    }
    qCritical().nospace() << "Unexpected state: " << mState;
    mState = StateError;
}

void ParserBase::onStartElement(unsigned int codePage, unsigned int token)
{
    if (mState != StateDocument && mState != StateElement) {
        qCritical().nospace() << "Unexpected state: " << mState;
        mState = StateError;
        return;
    }
    TokenId id;
    // Both halves must fit a byte: 256 would be stored as 0, and onEndElement(), which compares
    // the full value, would not match it.
    id.codePage = quint8(codePage);
    id.token = quint8(token);
    mStack.append(id);
    mState = StateElement;
}

void ParserBase::onEndElement(unsigned int codePage, unsigned int token)
{
    if (mState != StateDocument && mState != StateElement) {
        qCCritical(eas).nospace() << "Incorrect state: " << mState;
        mState = StateError;
        return;
    }
    if (mStack.isEmpty() || mStack.last().codePage != codePage || mStack.last().token != token) {
        qCCritical(eas) << "Top element does not match";
        mState = StateError;
        return;
    }
    mStack.removeLast();
    // Closing the outermost element goes back to StateDocument, the one state from which
    // onEndDocument() reaches StateDone.
    mState = mStack.isEmpty() ? StateDocument : StateElement;
}

void ParserBase::onCharacters(const QString &text, const QByteArray &data)
{
    // Text outside the elements is dropped but leaves the state alone, so it does not spoil the
    // reply.
    if (mState != StateElement) {
        qCCritical(eas).nospace() << "Wrong state: " << mState;
        return;
    }
    if (mStack.isEmpty()) {
        qCCritical(eas) << "Empty element stack";
        return;
    }
    const TokenId &top = mStack.last();
    onContent(top.codePage, top.token, text, data);
}

void ParserBase::onContent(unsigned int codePage, unsigned int token, const QString &text,
                           const QByteArray &data)
{
    Q_UNUSED(data)
    qCInfo(eas).nospace().noquote() << "Unhandled content, page: " << codePage << ", token: " << token
                                    << ", content: "
                                    << (EasTag::holdsContent(EasTag::code(codePage, token)) ? DebugTools::content(text) : text);
}

void ParserBase::onProcessingInstruction(const QString &target, const QString &data)
{
    qCInfo(eas).nospace().noquote() << "Unhandled PI: target: " << target << ", data: " << data;
}

namespace {

// A short decimal number of ASCII digits, the usual form of a protocol
// number, without the general conversion; anything else is left to it.
bool shortDecimal(const QString &text, int base, quint32 &value)
{
    const int size = text.size();
    // Nine digits give 999999999 at most, which fits an int; longer texts need the overflow check
    // of the general conversion.
    if (base != 10 || size == 0 || size > 9)
        return false;
    const QChar *digits = text.constData();
    quint32 number = 0;
    for (int i = 0; i < size; ++i) {
        // The difference wraps for characters below '0', so one comparison covers both sides: '-'
        // gives 65533 and ':' gives 10.
        const ushort digit = digits[i].unicode() - ushort('0');
        if (digit > 9)
            return false;
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

} // namespace

bool ParserBase::stringToInt(const QString &text, int &value, int base)
{
    quint32 number = 0;
    if (shortDecimal(text, base, number)) {
        value = int(number);
        return true;
    }
    bool ok = false;
    // toInt() returns 0 on failure, so its result goes through a local and the caller's value
    // survives.
    const int converted = text.toInt(&ok, base);
    if (ok)
        value = converted;
    return ok;
}

bool ParserBase::stringToUint(const QString &text, unsigned int &value, int base)
{
    quint32 number = 0;
    if (shortDecimal(text, base, number)) {
        value = number;
        return true;
    }
    bool ok = false;
    // Accepts up to 4294967295, so 3000000000 converts here and fails in stringToInt(), while -5
    // fails here and converts there.
    const unsigned int converted = text.toUInt(&ok, base);
    if (ok)
        value = converted;
    return ok;
}

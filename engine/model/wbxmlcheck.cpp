#include "wbxmlcheck.h"

#include <cstring>

namespace {

// Global tokens of WBXML 1.3.
enum : quint8 {
    SwitchPage = 0x00,
    End = 0x01,
    Entity = 0x02,
    StrI = 0x03,
    Pi = 0x43,
    StrT = 0x83,
    Opaque = 0xC3,
};

// Reads the body once.
class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : mBegin(data.constData()), mSize(data.size())
    {
    }

    bool atEnd() const { return mPos >= mSize; }
    qint64 remaining() const { return mSize - mPos; }

    bool peek(quint8 &value) const
    {
        if (atEnd())
            return false;
        value = quint8(mBegin[mPos]);
        return true;
    }

    bool byte(quint8 &value)
    {
        if (atEnd())
            return false;
        value = quint8(mBegin[mPos++]);
        return true;
    }

    // A multi-byte integer; false when the body ends inside it. One of more
    // than 32 bits sets tooLarge(): the library would cut it silently.
    bool mbUint32(quint64 &value)
    {
        value = 0;
        for (int i = 0; i < 5; ++i) {
            quint8 b;
            if (!byte(b))
                return false;
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                mTooLarge = mTooLarge || value > 0xFFFFFFFFu;
                return true;
            }
        }
        mTooLarge = true;
        return true;
    }

    bool skip(quint64 count)
    {
        if (count > quint64(remaining()))
            return false;
        mPos += int(count);
        return true;
    }

    // Past the next zero byte.
    bool skipTerminated()
    {
        const void *zero = std::memchr(mBegin + mPos, 0, size_t(mSize - mPos));
        if (!zero)
            return false;
        mPos = int(static_cast<const char *>(zero) - mBegin) + 1;
        return true;
    }

    bool tooLarge() const { return mTooLarge; }

private:
    const char *mBegin;
    int mSize;
    int mPos = 0;
    bool mTooLarge = false;
};

bool isTwoByteCharset(quint64 mib)
{
    // ISO-10646-UCS-2, UTF-16BE, UTF-16LE, UTF-16
    return mib == 1000 || mib == 1013 || mib == 1014 || mib == 1015;
}

// The walk itself. A body cut short passes: the library stops on it safely.
QString walk(Reader &reader)
{
    static const QString tooLargeProblem = QStringLiteral("multi-byte integer of more than 32 bits");

    quint8 version;
    quint8 token;
    quint64 value;
    if (!reader.byte(version) || !reader.peek(token))
        return QString();
    // The library takes a zero byte, not a zero value ("80 00"), for a
    // public id given as a string table index.
    if (token == 0 && !reader.byte(token))
        return QString();
    if (!reader.mbUint32(value))
        return QString();
    if (version != 0) {
        if (!reader.mbUint32(value))
            return QString();
        if (isTwoByteCharset(value))
            return QStringLiteral("two-byte character set %1").arg(value);
    }
    if (!reader.mbUint32(value))
        return QString();
    if (reader.tooLarge())
        return tooLargeProblem;
    if (!reader.skip(value))
        return QStringLiteral("string table longer than the body");

    int depth = 0;
    while (reader.byte(token)) {
        switch (token) {
        case SwitchPage:
            if (!reader.byte(token))
                return QString();
            continue;
        case End:
            if (depth == 0)
                return QStringLiteral("end token outside any element");
            --depth;
            break;
        case StrI:
            if (depth == 0)
                return QStringLiteral("text outside any element");
            if (!reader.skipTerminated())
                return QString();
            continue;
        case Entity:
        case StrT:
        case Opaque:
            if (depth == 0)
                return QStringLiteral("content outside any element");
            if (!reader.mbUint32(value))
                return QString();
            if (reader.tooLarge())
                return tooLargeProblem;
            if (token == Entity && value >= 0x80000000u)
                return QStringLiteral("entity code %1 out of range").arg(value);
            if (token == Opaque && !reader.skip(value))
                return QString();
            continue;
        default:
            // The other global tokens (literals, extensions, processing
            // instructions) and elements with attributes.
            if ((token & 0x3F) <= 0x04 || (token & 0x80))
                return QStringLiteral("unsupported token 0x%1").arg(token, 2, 16, QLatin1Char('0'));
            if (token & 0x40) {
                if (++depth > WbxmlCheck::MaxDepth)
                    return QStringLiteral("elements nested deeper than %1").arg(WbxmlCheck::MaxDepth);
                continue;
            }
            break; // an element without content
        }
        // An element just ended; the document ends with its root.
        if (depth == 0) {
            if (reader.byte(token) && token == Pi)
                return QStringLiteral("processing instruction after the root element");
            return QString();
        }
    }
    return QString();
}

} // namespace

QString WbxmlCheck::problem(const QByteArray &wbxml)
{
    Reader reader(wbxml);
    return walk(reader);
}

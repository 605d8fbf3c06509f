#include "qmailmessagebody.h"

#include <KCodecs>

#include <QFile>
#include <QTextCodec>

namespace {

const char *codecName(QMailMessageBody::TransferEncoding encoding)
{
    switch (encoding) {
    case QMailMessageBody::Base64: return "base64";
    case QMailMessageBody::QuotedPrintable: return "quoted-printable";
    default: return nullptr;
    }
}

QTextCodec *textCodec(const QMailMessageContentType &type)
{
    const QByteArray charset = type.charset();
    QTextCodec *codec = charset.isEmpty() ? nullptr : QTextCodec::codecForName(charset);
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

QByteArray decodeTransfer(const QByteArray &input, QMailMessageBody::TransferEncoding encoding)
{
    const char *name = codecName(encoding);
    if (!name)
        return input;
    KCodecs::Codec *codec = KCodecs::Codec::codecForName(name);
    return codec ? codec->decode(input) : input;
}

QByteArray encodeTransfer(const QByteArray &input, QMailMessageBody::TransferEncoding encoding)
{
    const char *name = codecName(encoding);
    if (!name)
        return input;
    KCodecs::Codec *codec = KCodecs::Codec::codecForName(name);
    return codec ? codec->encode(input) : input;
}

} // namespace

QMailMessageBody QMailMessageBody::fromData(const QString &input, const QMailMessageContentType &type,
                                            TransferEncoding encoding, EncodingStatus status)
{
    QMailMessageContentType textType = type;
    if (textType.charset().isEmpty() && (textType.type() == "text" || textType.type().isEmpty()))
        textType.setCharset("UTF-8");
    if (status == AlreadyEncoded)
        return fromData(input.toLatin1(), textType, encoding, status);
    return fromData(textCodec(textType)->fromUnicode(input), textType, encoding, status);
}

QMailMessageBody QMailMessageBody::fromData(const QByteArray &input, const QMailMessageContentType &type,
                                            TransferEncoding encoding, EncodingStatus status)
{
    QMailMessageBody body;
    body.mType = type;
    body.mEncoding = encoding;
    body.mData = status == AlreadyEncoded ? decodeTransfer(input, encoding) : input;
    return body;
}

QMailMessageBody QMailMessageBody::fromFile(const QString &fileName, const QMailMessageContentType &type,
                                            TransferEncoding encoding, EncodingStatus status)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QMailMessageBody();
    return fromData(file.readAll(), type, encoding, status);
}

QString QMailMessageBody::data() const
{
    return textCodec(mType)->toUnicode(mData);
}

QByteArray QMailMessageBody::data(EncodingFormat format) const
{
    return format == Encoded ? encodeTransfer(mData, mEncoding) : mData;
}

bool QMailMessageBody::operator==(const QMailMessageBody &other) const
{
    return mType == other.mType && mEncoding == other.mEncoding && mData == other.mData;
}

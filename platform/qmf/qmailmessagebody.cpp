/*
 * Holds the content of a message part in decoded form, either as bytes in memory or as an open
 * file read on demand. The factory functions undo a transfer encoding that is already applied, and
 * data() and toStream() apply it again when encoded output is asked for. The encoding kept in a
 * body thus tells how to write the content, not how it is held. Conversion between text and bytes
 * follows the charset of the content type, with UTF-8 as the fallback.
 */
#include "qmailmessagebody.h"

#include <KCodecs>

#include <QDataStream>
#include <QFile>
#include <QTextCodec>

#include <limits>

#include <unistd.h>

namespace {

const qint64 kPieceSize = 64 * 1024;

// Read at an offset, leaving the file's position alone: copies of a body
// share one open file.
bool readAt(QFile &file, qint64 offset, char *data, qint64 size)
{
    // pread may return fewer bytes than asked, so the loop goes on until size is reached. End of
    // file before that counts as failure, just like an error.
    while (size > 0) {
        const ssize_t got = ::pread(file.handle(), data, size_t(size), off_t(offset));
        if (got <= 0)
            return false;
        offset += got;
        data += got;
        size -= got;
    }
    return true;
}

const char *codecName(QMailMessageBody::TransferEncoding encoding)
{
    switch (encoding) {
    case QMailMessageBody::Base64: return "base64";
    case QMailMessageBody::QuotedPrintable: return "quoted-printable";
    // No name means that the bytes need no conversion, so encoding and decoding return their input
    // unchanged.
    default: return nullptr;
    }
}

QTextCodec *textCodec(const QMailMessageContentType &type)
{
    const QByteArray charset = type.charset();
    QTextCodec *codec = charset.isEmpty() ? nullptr : QTextCodec::codecForName(charset);
    // A missing charset and one that Qt does not know both end up as UTF-8.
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
    // The charset is written into the type so that data() later decodes with the one used here.
    // Types other than text stay without one, though their text is converted as UTF-8 too.
    if (textType.charset().isEmpty() && (textType.type() == "text" || textType.type().isEmpty()))
        textType.setCharset("UTF-8");
    // Encoded text is already a run of transfer characters, so it must not pass through the
    // charset: "SGk=" with Base64 becomes those four bytes and is then decoded to "Hi".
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
    // mData holds decoded bytes in either case, which size(), content() and operator== rely on.
    body.mData = status == AlreadyEncoded ? decodeTransfer(input, encoding) : input;
    return body;
}

QMailMessageBody QMailMessageBody::fromFile(const QString &fileName, const QMailMessageContentType &type,
                                            TransferEncoding encoding, EncodingStatus status)
{
    QSharedPointer<QFile> file(new QFile(fileName));
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QMailMessageBody();
    // A file-backed body treats the file's bytes as decoded content, so a Base64 or
    // quoted-printable file has to be read and decoded into memory. Other files stay open and are
    // read when needed.
    if (status == AlreadyEncoded && codecName(encoding))
        return fromData(file->readAll(), type, encoding, status);
    return fromOpenFile(file, type, encoding);
}

// The file must already be open, because readAt() works on its handle. The shared pointer keeps it
// open for as long as a copy of the body refers to it.
QMailMessageBody QMailMessageBody::fromOpenFile(const QSharedPointer<QFile> &file, const QMailMessageContentType &type,
                                                TransferEncoding encoding)
{
    QMailMessageBody body;
    body.mType = type;
    body.mEncoding = encoding;
    body.mFile = file;
    // Taken once: bytes added to the file later are not read, and a file that shrinks makes reads
    // fail.
    body.mFileSize = file->size();
    return body;
}

// Counts decoded bytes, so Base64 output is longer than this.
qint64 QMailMessageBody::size() const
{
    return mFile ? mFileSize : mData.size();
}

QByteArray QMailMessageBody::content() const
{
    if (!mFile)
        return mData;
    // A QByteArray is sized by an int, so a larger file cannot be returned in one piece;
    // toStream() can still write it unencoded.
    if (mFileSize >= std::numeric_limits<int>::max()) {
        qWarning("The content of a message part is too large to hold: %s", qPrintable(mFile->fileName()));
        return QByteArray();
    }
    QByteArray content(int(mFileSize), Qt::Uninitialized);
    if (!readAt(*mFile, 0, content.data(), mFileSize)) {
        qWarning("Cannot read the content of a message part from %s", qPrintable(mFile->fileName()));
        return QByteArray();
    }
    return content;
}

// Writes raw bytes without a length in front. Encoded output and content in memory go out as one
// array, while an unencoded file is copied in pieces to keep memory use small.
bool QMailMessageBody::toStream(QDataStream &out, EncodingFormat format) const
{
    if (format == Encoded || !mFile) {
        const QByteArray whole = data(format);
        return out.writeRawData(whole.constData(), whole.size()) == whole.size() && out.status() == QDataStream::Ok;
    }
    QByteArray piece(int(qMin(kPieceSize, mFileSize)), Qt::Uninitialized);
    for (qint64 at = 0; at < mFileSize; at += piece.size()) {
        // The last piece may be shorter: a file of 150000 bytes goes out as 65536, 65536 and
        // 18928. An empty file skips the loop.
        const int size = int(qMin(qint64(piece.size()), mFileSize - at));
        if (!readAt(*mFile, at, piece.data(), size) || out.writeRawData(piece.constData(), size) != size)
            return false;
    }
    return out.status() == QDataStream::Ok;
}

QString QMailMessageBody::data() const
{
    return textCodec(mType)->toUnicode(content());
}

QByteArray QMailMessageBody::data(EncodingFormat format) const
{
    return format == Encoded ? encodeTransfer(content(), mEncoding) : content();
}

bool QMailMessageBody::operator==(const QMailMessageBody &other) const
{
    // The cheap comparisons come first, so file contents are read only when type, encoding and
    // size already agree.
    return mType == other.mType && mEncoding == other.mEncoding && size() == other.size()
        && content() == other.content();
}

/*
 * Finds the parts of a multipart body through its table and reads them on demand. readHeader() has
 * to succeed first, since pairCount() and through it locatePair() rest on the count it stores;
 * locateFirstPart() reads the count itself and needs no such call. A located Place then goes to
 * read() for bytes in memory or to copy() for a transfer to a device. The reads share one device
 * and seek before they start, so pairs can be taken in any order. error() gives the last text
 * stored, which a later success does not clear.
 */
#include "multipartresponse.h"

#include <QIODevice>
#include <QtEndian>

namespace {
const int kIntSize = 4;
const int kEntrySize = 2 * kIntSize; // offset, length
const qint64 kCopyPiece = 256 * 1024;
} // namespace

// The buffer works on the member copy of the body, not on the caller's array. Buffer and device
// pointer refer to members of this same object, which are built in their declared order: bytes,
// buffer, pointer.
MultipartResponse::MultipartResponse(const QByteArray &body)
    : mBytes(body)
    , mBuffer(&mBytes)
    , mBody(&mBuffer)
    , mSize(body.size())
{
    mBuffer.open(QIODevice::ReadOnly);
}

// The size is taken once, here; bytes added to the device later lie outside every bound check.
// mBytes and mBuffer stay unused.
MultipartResponse::MultipartResponse(QIODevice *body)
    : mBody(body)
    , mSize(body->size())
{
}

bool MultipartResponse::readHeader()
{
    if (!readInt(0, &mPartCount)) {
        mError = QStringLiteral("The data size is less than required response header");
        return false;
    }
    // A negative odd count leaves a remainder of -1 and is caught as well; -2 passes, and
    // pairCount() makes 0 pairs of it.
    if (mPartCount % 2 != 0) {
        mError = QStringLiteral("The parts should be in pairs: %1").arg(mPartCount);
        return false;
    }
    return true;
}

int MultipartResponse::pairCount() const
{
    return mPartCount > 0 ? mPartCount / 2 : 0;
}

// The two places are written only after both entries passed, so on false the caller's values are
// unchanged.
bool MultipartResponse::locatePair(int index, Place *wbxml, Place *data)
{
    if (index < 0 || index >= pairCount()) {
        mError = QStringLiteral("No pair %1 in %2 parts").arg(index).arg(mPartCount);
        return false;
    }
    // Each part has 8 bytes of table after the 4-byte count. For pair 1, first is 2 and entry is 4
    // + 2 * 8 = 20: the WBXML's offset and length are at 20 and 24, those of the data at 28 and
    // 32.
    const qint64 first = 2 * qint64(index);
    const qint64 entry = kIntSize + first * kEntrySize;
    qint32 offset1 = 0;
    qint32 length1 = 0;
    qint32 offset2 = 0;
    qint32 length2 = 0;
    if (!readInt(entry, &offset1)) {
        mError = QStringLiteral("Failed to read offset of first item in pair");
        return false;
    }
    if (!readInt(entry + kIntSize, &length1)) {
        mError = QStringLiteral("Failed to read length of first item in pair");
        return false;
    }
    if (!checkBound(mSize, offset1, length1)) {
        mError = QStringLiteral("The meta data at %1 is out of data: dataSize %2 offset1 %3 length1 %4")
                     .arg(first).arg(mSize).arg(offset1).arg(length1);
        return false;
    }
    if (!readInt(entry + kEntrySize, &offset2)) {
        mError = QStringLiteral("Failed to read offset of second item in pair");
        return false;
    }
    if (!readInt(entry + kEntrySize + kIntSize, &length2)) {
        mError = QStringLiteral("Failed to read length of second item in pair");
        return false;
    }
    // In a body of 500 bytes, a last data part at 420 with length 0 gets 500 - 420 = 80 bytes. An
    // offset at or past the end gives 0 or less, which checkBound() refuses, as it does a length
    // of 0 in an earlier pair.
    qint64 dataLength = length2;
    // Only the body's last part may leave its length open.
    if (index == pairCount() - 1 && dataLength == 0)
        dataLength = qint64(mSize) - offset2;
    if (!checkBound(mSize, offset2, dataLength)) {
        mError = QStringLiteral("The meta data at %1 is out of data. dataSize %2 offset2 %3 length2 %4")
                     .arg(first + 1).arg(mSize).arg(offset2).arg(dataLength);
        return false;
    }
    *wbxml = {offset1, length1};
    *data = {offset2, dataLength};
    return true;
}

QByteArray MultipartResponse::read(const Place &place)
{
    QByteArray bytes;
    if (mBody->seek(place.offset))
        bytes = mBody->read(place.length);
    // A device that gives fewer bytes than the table promised counts as a failure; the partial
    // bytes are dropped.
    if (bytes.size() != place.length) {
        mError = QStringLiteral("Failed to read %1 bytes at %2").arg(place.length).arg(place.offset);
        return QByteArray();
    }
    return bytes;
}

bool MultipartResponse::copy(const Place &place, QIODevice *to)
{
    if (!mBody->seek(place.offset)) {
        mError = QStringLiteral("Failed to read at %1").arg(place.offset);
        return false;
    }
    // Each round subtracts what was really read, so short reads do no harm. A part of 600000 bytes
    // goes in pieces of at most 262144, 262144 and 75712. On failure, the pieces already written
    // stay on the target.
    for (qint64 left = place.length; left > 0;) {
        const QByteArray piece = mBody->read(qMin(left, kCopyPiece));
        // Without this test a body that ends early would leave the remainder unchanged and the
        // loop would not end.
        if (piece.isEmpty()) {
            mError = QStringLiteral("Failed to read at %1").arg(place.offset + place.length - left);
            return false;
        }
        if (to->write(piece) != piece.size()) {
            mError = QStringLiteral("Failed to write the data part: %1").arg(to->errorString());
            return false;
        }
        left -= piece.size();
    }
    return true;
}

bool MultipartResponse::readPair(int index, QByteArray *wbxml, QByteArray *data)
{
    Place first;
    Place second;
    if (!locatePair(index, &first, &second))
        return false;
    *wbxml = read(first);
    *data = read(second);
    // A located part has at least one byte, so an empty array here means that its read failed.
    return !wbxml->isEmpty() && !data->isEmpty();
}

QString MultipartResponse::error() const
{
    return mError;
}

// Leaves mPartCount and the error text alone, and accepts an odd count. The first entry has its
// offset at byte 4 and its length at byte 8; a length of 0 is refused here even for a sole part.
bool MultipartResponse::locateFirstPart(Place *place)
{
    qint32 count = 0;
    qint32 offset = 0;
    qint32 length = 0;
    if (!readInt(0, &count) || count < 1 || !readInt(kIntSize, &offset)
        || !readInt(2 * kIntSize, &length) || !checkBound(mSize, offset, length))
        return false;
    *place = {offset, length};
    return true;
}

// For 100 bytes and offset 90, length 10 passes and 11 fails. The offset is compared first, so the
// subtraction cannot go below 0.
bool MultipartResponse::checkBound(qint64 dataSize, qint64 offset, qint64 length)
{
    // Never offset + length: the sum could overflow.
    return offset >= 0 && length > 0 && offset <= dataSize && length <= dataSize - offset;
}

// Stores no error text, which is left to the callers, and leaves *value untouched on failure.
bool MultipartResponse::readInt(qint64 offset, qint32 *value)
{
    if (offset < 0 || offset + kIntSize > mSize || !mBody->seek(offset))
        return false;
    const QByteArray bytes = mBody->read(kIntSize);
    if (bytes.size() != kIntSize)
        return false;
    *value = qFromLittleEndian<qint32>(bytes.constData());
    return true;
}

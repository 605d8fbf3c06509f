#include "multipartresponse.h"

#include <QtEndian>

namespace {
const int kIntSize = 4;
const int kEntrySize = 2 * kIntSize; // offset, length
} // namespace

MultipartResponse::MultipartResponse(const QByteArray &body)
    : mBody(body)
{
}

bool MultipartResponse::readHeader()
{
    if (!readInt(0, &mPartCount)) {
        mError = QStringLiteral("The data size is less than required response header");
        return false;
    }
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

bool MultipartResponse::readPair(int index, QByteArray *wbxml, QByteArray *data)
{
    if (index < 0 || index >= pairCount()) {
        mError = QStringLiteral("No pair %1 in %2 parts").arg(index).arg(mPartCount);
        return false;
    }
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
    if (!checkBound(mBody.size(), offset1, length1)) {
        mError = QStringLiteral("The meta data at %1 is out of data: dataSize %2 offset1 %3 length1 %4")
                     .arg(first).arg(mBody.size()).arg(offset1).arg(length1);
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
    qint64 dataLength = length2;
    // Only the body's last part may leave its length open.
    if (index == pairCount() - 1 && dataLength == 0)
        dataLength = qint64(mBody.size()) - offset2;
    if (!checkBound(mBody.size(), offset2, dataLength)) {
        mError = QStringLiteral("The meta data at %1 is out of data. dataSize %2 offset2 %3 length2 %4")
                     .arg(first + 1).arg(mBody.size()).arg(offset2).arg(dataLength);
        return false;
    }
    *wbxml = mBody.mid(offset1, length1);
    *data = mBody.mid(offset2, int(dataLength));
    return true;
}

QString MultipartResponse::error() const
{
    return mError;
}

bool MultipartResponse::checkBound(qint64 dataSize, qint64 offset, qint64 length)
{
    // Never offset + length: the sum could overflow.
    return offset >= 0 && length > 0 && offset <= dataSize && length <= dataSize - offset;
}

bool MultipartResponse::readInt(qint64 offset, qint32 *value) const
{
    if (offset < 0 || offset + kIntSize > mBody.size())
        return false;
    *value = qFromLittleEndian<qint32>(mBody.constData() + offset);
    return true;
}

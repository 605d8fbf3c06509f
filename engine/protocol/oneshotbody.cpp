#include "oneshotbody.h"

#include <cstring>

OneShotBody::OneShotBody(const QByteArray &data, QObject *parent)
    : QIODevice(parent)
    , mData(data)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool OneShotBody::isSequential() const
{
    // Random access keeps Qt from copying the body into a buffer of its own,
    // which it would rewind at will.
    return false;
}

qint64 OneShotBody::size() const
{
    return mData.size();
}

bool OneShotBody::seek(qint64 pos)
{
    // Moving on is fine; going back once a byte went out is a second send.
    if (pos < 0 || pos > mData.size() || (mRead && pos < mOffset))
        return false;
    mOffset = pos;
    return QIODevice::seek(pos);
}

bool OneShotBody::atEnd() const
{
    return mOffset >= mData.size();
}

qint64 OneShotBody::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, qint64(mData.size()) - mOffset);
    if (count <= 0)
        return mOffset >= mData.size() ? -1 : 0;
    std::memcpy(data, mData.constData() + mOffset, size_t(count));
    mOffset += count;
    mRead = true;
    return count;
}

qint64 OneShotBody::writeData(const char *, qint64)
{
    return -1;
}

#include "oneshotbody.h"

#include <cstring>

OneShotBody::OneShotBody(const QByteArray &data, QObject *parent)
    : QIODevice(parent)
    , mData(data)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

OneShotBody::OneShotBody(const QByteArray &head, const QSharedPointer<QIODevice> &file, const QByteArray &tail,
                         QObject *parent)
    : QIODevice(parent)
    , mData(head)
    , mFile(file)
    , mFileSize(file ? file->size() : 0)
    , mTail(tail)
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
    return mData.size() + mFileSize + mTail.size();
}

bool OneShotBody::seek(qint64 pos)
{
    // Moving on is fine; going back once a byte went out is a second send.
    if (pos < 0 || pos > size() || (mRead && pos < mOffset))
        return false;
    mOffset = pos;
    return QIODevice::seek(pos);
}

bool OneShotBody::atEnd() const
{
    return mOffset >= size();
}

qint64 OneShotBody::readData(char *data, qint64 maxSize)
{
    const qint64 fileStart = mData.size();
    const qint64 tailStart = fileStart + mFileSize;
    qint64 done = 0;
    while (done < maxSize && mOffset < size()) {
        qint64 count = 0;
        if (mOffset < fileStart) {
            count = qMin(maxSize - done, fileStart - mOffset);
            std::memcpy(data + done, mData.constData() + mOffset, size_t(count));
        } else if (mOffset < tailStart) {
            if (mFile->pos() != mOffset - fileStart && !mFile->seek(mOffset - fileStart))
                return done > 0 ? done : -1;
            count = mFile->read(data + done, qMin(maxSize - done, tailStart - mOffset));
            // A file cut short would send a body of another length than announced.
            if (count <= 0)
                return done > 0 ? done : -1;
        } else {
            count = qMin(maxSize - done, size() - mOffset);
            std::memcpy(data + done, mTail.constData() + (mOffset - tailStart), size_t(count));
        }
        done += count;
        mOffset += count;
        mRead = true;
    }
    if (done == 0)
        return mOffset >= size() ? -1 : 0;
    return done;
}

qint64 OneShotBody::writeData(const char *, qint64)
{
    return -1;
}

#ifndef ONESHOTBODY_H
#define ONESHOTBODY_H

#include <QByteArray>
#include <QIODevice>
#include <QSharedPointer>

// A request body that can be read through once. Qt's HTTP layer sends a
// request again by itself when a connection closes before the reply, after
// rewinding the body; this body refuses the rewind, so a request the server
// may already have carried out goes only when its sender decides.
//
// A large body is read from a file as it goes out, between the bytes written
// in front of it and after it, rather than held in memory.
class OneShotBody : public QIODevice
{
    Q_OBJECT
public:
    explicit OneShotBody(const QByteArray &data, QObject *parent = nullptr);
    // file open for reading, read whole from its start.
    OneShotBody(const QByteArray &head, const QSharedPointer<QIODevice> &file, const QByteArray &tail,
                QObject *parent = nullptr);

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray mData;
    QSharedPointer<QIODevice> mFile;
    qint64 mFileSize = 0;
    QByteArray mTail;
    qint64 mOffset = 0;
    bool mRead = false;
};

#endif // ONESHOTBODY_H

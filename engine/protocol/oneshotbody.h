#ifndef ONESHOTBODY_H
#define ONESHOTBODY_H

#include <QByteArray>
#include <QIODevice>

// A request body that can be read through once. Qt's HTTP layer sends a
// request again by itself when a connection closes before the reply, after
// rewinding the body; this body refuses the rewind, so a request the server
// may already have carried out goes only when its sender decides.
class OneShotBody : public QIODevice
{
    Q_OBJECT
public:
    explicit OneShotBody(const QByteArray &data, QObject *parent = nullptr);

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray mData;
    qint64 mOffset = 0;
    bool mRead = false;
};

#endif // ONESHOTBODY_H

#include "qmailmessagecodec.h"

QMailMessage QMailMessageCodec::parse(const QByteArray &text)
{
    Q_UNUSED(text)
    return QMailMessage();
}

QByteArray QMailMessageCodec::write(const QMailMessage &message, QMailMessage::EncodingFormat format)
{
    Q_UNUSED(message)
    Q_UNUSED(format)
    return QByteArray();
}

QByteArray QMailMessageCodec::standardHeader(const QMailMessage &message, const QByteArray &name)
{
    Q_UNUSED(message)
    Q_UNUSED(name)
    return QByteArray();
}

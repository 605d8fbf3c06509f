#ifndef QMAILMESSAGECODEC_H
#define QMAILMESSAGECODEC_H

#include "qmailmessage.h"

namespace KMime {
class Content;
}

// Between messages and RFC 2822 text, through KMime.
class QMailMessageCodec
{
public:
    static QMailMessage parse(const QByteArray &text);
    static QByteArray write(const QMailMessage &message, QMailMessage::EncodingFormat format);
    // The encoded value of one of the headers a message keeps in its
    // metadata; a null array when the message has none.
    static QByteArray standardHeader(const QMailMessage &message, const QByteArray &name);

private:
    static void read(QMailMessagePartContainer *container, KMime::Content *content, bool topLevel);
    static void write(KMime::Content *content, const QMailMessagePartContainer &container,
                      const QMailMessagePart *part, bool transmission);
};

#endif // QMAILMESSAGECODEC_H
